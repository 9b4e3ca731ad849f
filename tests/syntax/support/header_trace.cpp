/*
 * Turns the text of a header trace into sections of syntax elements and finds where the elements
 * of a section end. Parse opens a section at each title line and passes lines that start with a
 * digit to S_ParseElement, adding the result to the section opened last, so a title has to come
 * before its elements. EndPosition then works on one such section alone.
 */
#include "tests/syntax/support/header_trace.h"

#include <cstdlib>
#include <sstream>

namespace trace {

namespace {

bool S_ParseElement(const std::string &line, Element *e) {
  std::istringstream in(line);
  std::string name, bits, eq, value;
  // The line "40 a[1][2] 00101 = 4" gives pos 40, name a, index {1, 2}, bits 5 and value 4.
  if (!(in >> e->pos >> name >> bits >> eq >> value) || eq != "=") return false;
  e->index[0] = e->index[1] = -1;
  size_t b = name.find('[');
  if (b != std::string::npos) {
    std::string rest = name.substr(b);
    name = name.substr(0, b);
    int n = 0;
    size_t p = 0;
    // Two indices are kept at most; a third is dropped without an error.
    while (p < rest.size() && rest[p] == '[' && n < 2) {
      size_t close = rest.find(']', p);
      if (close == std::string::npos) return false;
      e->index[n++] = std::atoi(rest.substr(p + 1, close - p - 1).c_str());
      p = close + 1;
    }
  }
  e->name = name;
  e->bits = uint32_t(bits.size());
  e->value = std::strtoll(value.c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool Parse(const std::string &text, std::vector<Section> *sections, std::string *error) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty()) continue;
    if (line == "Sequence Parameter Set") sections->push_back({Kind::kSPS, {}});
    else if (line == "Picture Parameter Set") sections->push_back({Kind::kPPS, {}});
    else if (line == "Supplemental Enhancement Information") sections->push_back({Kind::kSEI, {}});
    else if (line == "Slice Header") sections->push_back({Kind::kSlice, {}});
    else if (line[0] >= '0' && line[0] <= '9') {
      Element e;
      if (sections->empty() || !S_ParseElement(line, &e)) {
        *error = "line " + std::to_string(lineNo) + ": " + line;
        return false;
      }
      sections->back().elements.push_back(e);
    }
    // Other lines (the NAL unit listing, SEI payload titles) carry no element.
  }
  return true;
}

uint64_t EndPosition(const Section &section, const std::vector<std::string> &skip) {
  uint64_t end = 0;
  for (const Element &e : section.elements) {
    bool skipped = false;
    for (const std::string &s : skip) skipped = skipped || e.name == s;
    // Takes the largest end, so the order of the elements does not matter.
    if (!skipped && e.pos + e.bits > end) end = e.pos + e.bits;
  }
  return end;
}

}  // namespace trace
