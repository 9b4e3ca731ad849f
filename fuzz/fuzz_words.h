// Option words of a fuzz input: its bytes split at blanks and NUL bytes, at
// most maxWords of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> SplitFuzzWords(const uint8_t *data, size_t size, size_t maxWords) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size && words.size() < maxWords; i++) {
    const char ch = static_cast<char>(data[i]);
    if (ch == ' ' || ch == 0) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back().push_back(ch);
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}
