// Test helpers for the encoder configuration: option texts split into
// arguments, records described as field -> value maps.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "jvtlib/options.h"
#include "jvtlib/params.h"

namespace optiontest {

// Splits on blanks; the words stay alive as long as the OptionText.
struct OptionText {
  explicit OptionText(const std::string &text);
  std::vector<std::string> words;
  std::vector<const char *> argv;
  int argc() const { return static_cast<int>(argv.size()); }
};

// A zero-filled record with the defaults.
jvtLibParams Defaults();

// Parses `text` in the library form into a fresh default record.
int ParseLibrary(const std::string &text, jvtLibParams *params, JVTLibCompParseReport *report = nullptr);

// field name -> formatted value, for every field.
std::map<std::string, std::string> Describe(const jvtLibParams &params);

// "name=value;name=value" -> map. Values may hold blanks and commas.
std::map<std::string, std::string> ParseOverrides(const std::string &overrides);

// Fields whose value differs from `expected`, one "name: expected X, got Y"
// line each; "" when they agree.
std::string Mismatches(const std::map<std::string, std::string> &expected,
                       const std::map<std::string, std::string> &actual);

// An option text in the library form and fields that must hold after it.
struct FieldCase {
  const char *text;
  const char *fields;  // name=value;... that must hold afterwards
};

// Parses each case's text and expects its fields; every other field may take
// any value.
void CheckFieldCases(const FieldCase *cases, size_t count);

}  // namespace optiontest
