// The usage presets' option texts: which text each preset hands the codec
// library's option parser for a picture size, and the splitting of a text
// into the parser's words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jvtlib/params.h"

constexpr size_t kOptionTextSize = 4096;
constexpr int kOptionWordCount = 64;
constexpr int kOptionWordSize = 64;  // 63 characters and a terminator

using OptionWords = char[kOptionWordCount][kOptionWordSize];

// Only blanks (0x20) separate words. A word over 63 characters fills its slot
// and its rest begins the next word; words past the 64th are ignored. 0.
int SplitOptionWords(const char *text, size_t length, int *count, OptionWords words);

// 1..6 by area (4,800, 25,344, 101,376, 307,200, 921,600, above); portrait
// 80 x 128/192/256 is 7, 160 x 256/384/512 is 8, 320 x 480/720/960 is 9.
int GetSettingsClassForDimensions(int32_t width, int32_t height);
// 1..8 by upper bound (100,000, 200,000, 500,000, 1,000,000, 1,500,000,
// 2,000,000, 6,000,000, 8,000,000 bits a second), 9 above and for 0 or less.
int GetSettingsClassForBitRate(int32_t bitsPerSec);

enum class OptionTextKind : uint8_t {
  DefaultSinglePass,
  Broadcasting,
  Venku,
  Capture,
  MultiPass,  // chosen by usage
  ZintBuffered,
  BrevantBuffered,
  CaldraBuffered,
};

// Writes the preset's text for the picture into `text` (capacity bytes, at
// least 64) and returns its length, or -1 when it does not fit. `usage`
// chooses the multipass text. The buffered Zint text of a picture above
// 307,200 pixels is the default single-pass one.
int BuildOptionText(OptionTextKind kind, int32_t width, int32_t height, int32_t usage, char *text,
                    size_t capacity);

// Appends a blank and `extra` when length(text) + length(extra) + 2 fits
// `capacity`; else leaves the text. 1 when appended.
int AppendExtraOptions(char *text, size_t capacity, const char *extra);

// Splits the text and has the library parse it in its library form (width
// and height first). The dimension-required form passes the parser's
// skip flag 1. Returns the parser's status.
int GetJVTLibCompParametersFromTextSettingsAnySize(const char *text, size_t length, jvtLibParams *params);
int GetJVTLibCompParametersFromTextSettingsDimensionRequired(const char *text, size_t length,
                                                             jvtLibParams *params);
