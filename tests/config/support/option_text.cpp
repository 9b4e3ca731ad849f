/*
 * Compares what the library makes of an option text with expected fields, both as text.
 * CheckFieldCases drives it: ParseLibrary fills a fresh default record, Describe and
 * ParseOverrides build the actual and expected maps, and Mismatches lists the differences. Parsed
 * texts stay in a static list that only grows.
 */
#include "tests/config/support/option_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <sstream>

#include "codec/core/status.h"

namespace optiontest {

OptionText::OptionText(const std::string &text) {
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  // Filled only once words is complete: a push_back that reallocates words can move short strings
  // and leave earlier c_str() pointers dangling.
  for (const std::string &w : words) argv.push_back(w.c_str());
}

jvtLibParams Defaults() {
  jvtLibParams p;
  memset(&p, 0, sizeof p);
  JVTLibCompSetDefaultParams(&p);
  return p;
}

int ParseLibrary(const std::string &text, jvtLibParams *params, JVTLibCompParseReport *report) {
  *params = Defaults();
  // The record keeps pointers into the words (file names), so they stay
  // alive for the whole test run.
  static std::list<OptionText> kept;
  // List nodes never move, and building in place matters: a copied OptionText would have an argv
  // still pointing into the original's words.
  kept.emplace_back(text);
  OptionText &args = kept.back();
  return JVTLibCompParseArgsWithReport(0, 0, 0, args.argc(), args.argv.data(), params, report);
}

std::map<std::string, std::string> Describe(const jvtLibParams &params) {
  std::map<std::string, std::string> out;
  int count = 0;
  const JVTLibParamField *fields = JVTLibCompParamFields(&count);
  for (int i = 0; i < count; i++) {
    char value[512];
    JVTLibCompFormatParamField(&params, &fields[i], value, sizeof value);
    out[fields[i].name] = value;
  }
  return out;
}

std::map<std::string, std::string> ParseOverrides(const std::string &overrides) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < overrides.size()) {
    size_t end = overrides.find(';', start);
    if (end == std::string::npos) end = overrides.size();
    std::string item = overrides.substr(start, end - start);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      std::string name = item.substr(0, eq);
      while (!name.empty() && name.front() == ' ') name.erase(name.begin());
      while (!name.empty() && name.back() == ' ') name.pop_back();
      out[name] = item.substr(eq + 1);
    }
    // For "slices=1;intraRefresh=0" the first ';' is at 8, so the next item starts at 9. Items
    // without '=' are dropped.
    start = end + 1;
  }
  return out;
}

std::string Mismatches(const std::map<std::string, std::string> &expected,
                       const std::map<std::string, std::string> &actual) {
  std::string out;
  for (const auto &[name, value] : expected) {
    auto it = actual.find(name);
    if (it == actual.end())
      out += name + ": no such field\n";
    else if (it->second != value)
      out += name + ": expected " + value + ", got " + it->second + "\n";
  }
  return out;
}

void CheckFieldCases(const FieldCase *cases, size_t count) {
  for (size_t k = 0; k < count; k++) {
    jvtLibParams p;
    JVTLibCompParseReport report;
    // ASSERT_EQ returns from this function, so a refused text ends the whole table, while a field
    // mismatch lets the loop go on.
    ASSERT_EQ(ParseLibrary(cases[k].text, &p, &report), kNoErr) << cases[k].text << ": " << report.message;
    EXPECT_EQ(Mismatches(ParseOverrides(cases[k].fields), Describe(p)), "") << "option text: " << cases[k].text;
  }
}

}  // namespace optiontest
