// Option texts of the usage presets and their parse.
#include "component/usage_presets.h"

#include <cstdio>
#include <cstring>

#include "jvtlib/options.h"

int SplitOptionWords(const char *text, size_t length, int *count, OptionWords words) {
  int n = 0;
  size_t i = 0;
  while (text != nullptr && n < kOptionWordCount) {
    while (i < length && text[i] == ' ') i++;
    if (i >= length) break;
    // A word over 63 characters is not dropped but continued as the next word: 70 characters give
    // one word of 63 and one of 7. Only blanks separate words, so a tab stays inside its word.
    int k = 0;
    while (i < length && text[i] != ' ' && k < kOptionWordSize - 1) words[n][k++] = text[i++];
    words[n][k] = '\0';
    n++;
  }
  if (count != nullptr) *count = n;
  return 0;
}

int GetSettingsClassForDimensions(int32_t width, int32_t height) {
  // Only these exact upright sizes have classes of their own: 320 x 480 gives 9. Other upright
  // sizes fall through to the area, so 480 x 640 gives 4, the same as 640 x 480.
  if (height > width) {
    if (width == 80 && (height == 128 || height == 192 || height == 256)) return 7;
    if (width == 160 && (height == 256 || height == 384 || height == 512)) return 8;
    if (width == 320 && (height == 480 || height == 720 || height == 960)) return 9;
  }
  // Widened before multiplying so that large dimensions cannot overflow 32 bits.
  const int64_t area = int64_t(width) * height;
  if (area <= 4800) return 1;
  if (area <= 25344) return 2;
  if (area <= 101376) return 3;
  if (area <= 307200) return 4;
  if (area <= 921600) return 5;
  return 6;
}

int GetSettingsClassForBitRate(int32_t bitsPerSec) {
  // Upper bounds are inclusive: 500000 gives class 3 and 500001 gives class 4. Rates above the
  // last bound share class 9 with rates of 0 or less.
  static const int32_t kBounds[] = {100000, 200000, 500000, 1000000, 1500000, 2000000, 6000000, 8000000};
  if (bitsPerSec <= 0) return 9;
  for (int i = 0; i < 8; i++)
    if (bitsPerSec <= kBounds[i]) return i + 1;
  return 9;
}

namespace {

// The bit-rate word of the default single-pass, broadcasting and multipass
// texts. The blanks at the end are part of the words as the presets have
// always written them.
const char *DefaultBitRateWord(int sizeClass) {
  switch (sizeClass) {
    case 1: case 2: case 7: return "-20 200000  ";
    case 3: case 8: return "-20 500000  ";
    case 5: return "-20 6000000 ";
    case 6: return "-20 8000000 ";
    default: return "-20 1500000 ";
  }
}

const char *VenkuBitRateWord(int sizeClass) {
  // Classes 4 and 9 carry the same rate; the extra blank changes the text but not the words
  // SplitOptionWords makes of it.
  if (sizeClass == 4) return "-20 1500000 ";
  if (sizeClass == 9) return "-20 1500000  ";
  return "-20 800000  ";
}

const char *MultiPassFormat(int32_t usage) {
  switch (usage) {
    case 6: return " %d %d -160 -128 %s";
    case 7: return " %d %d -61 1 -140 -137 1 -160";
    case 8: return " %d %d -61 1 -142 -137 1 -160";
    default: return " %d %d -133 1 -160 -30 2 -74 -101 m %s";
  }
}

constexpr const char *kDefaultSinglePassFormat = " %d %d -61 1 -133 1 -160 -30 2 -74 -101 s %s";

}  // namespace

// Chooses a format and a bit-rate word, then prints once. Every format must take width and height
// as %d, in that order, and at most one %s after them, because the argument list is fixed. For
// example, 640 x 480 with DefaultSinglePass ends in "-101 s -20 1500000 ".
int BuildOptionText(OptionTextKind kind, int32_t width, int32_t height, int32_t usage, char *text,
                    size_t capacity) {
  if (text == nullptr || capacity == 0) return -1;
  const int sizeClass = GetSettingsClassForDimensions(width, height);
  const char *format = kDefaultSinglePassFormat;
  const char *word = DefaultBitRateWord(sizeClass);
  switch (kind) {
    case OptionTextKind::DefaultSinglePass: break;
    case OptionTextKind::Broadcasting: format = " %d %d -68 -160 -101 b %s"; break;
    case OptionTextKind::Venku:
      format = " %d %d -68 -160 -101 i %s";
      word = VenkuBitRateWord(sizeClass);
      break;
    case OptionTextKind::Capture:
      format = " %d %d -68 -160 -101 c %s";
      word = "-20 0  ";
      break;
    case OptionTextKind::MultiPass: format = MultiPassFormat(usage); break;
    case OptionTextKind::ZintBuffered: {
      // 320 x 240 is 76800 and still takes the first format; 640 x 480 is 307200 and takes the
      // second. Larger pictures keep the default single-pass format with its bit-rate word.
      const int64_t area = int64_t(width) * height;
      if (area <= 76800) format = " %d %d -61 1 -116";
      else if (area <= 307200) format = " %d %d -61 1 -129";
      break;
    }
    case OptionTextKind::BrevantBuffered: format = " %d %d -61 1 -139 -160"; break;
    case OptionTextKind::CaldraBuffered: format = " %d %d -61 1 -141 -160"; break;
  }
  // Formats without %s leave the word unused.
  const int n = std::snprintf(text, capacity, format, int(width), int(height), word);
  // snprintf returns the length it needed, so a result equal to the capacity already means a lost
  // character. The buffer then holds the shortened text, which must not be used.
  if (n < 0 || size_t(n) >= capacity) return -1;
  return n;
}

int AppendExtraOptions(char *text, size_t capacity, const char *extra) {
  if (text == nullptr || extra == nullptr || extra[0] == '\0') return 0;
  const size_t length = std::strlen(text), extraLength = std::strlen(extra);
  // The 2 covers the joining blank and the final zero: lengths 10 and 5 need a capacity of 17.
  if (length + extraLength + 2 > capacity) return 0;
  text[length] = ' ';
  std::memcpy(text + length + 1, extra, extraLength + 1);
  return 1;
}

namespace {

int ParseText(const char *text, size_t length, int skipFlag, jvtLibParams *params) {
  OptionWords words;
  int count = 0;
  SplitOptionWords(text, length, &count, words);
  const char *argv[kOptionWordCount];
  // These pointers lead into the local `words` and are valid only until this function returns.
  for (int i = 0; i < count; i++) argv[i] = words[i];
  return JVTLibCompParseArgs(0, 0, skipFlag, count, argv, params);
}

}  // namespace

int GetJVTLibCompParametersFromTextSettingsAnySize(const char *text, size_t length, jvtLibParams *params) {
  return ParseText(text, length, 0, params);
}

int GetJVTLibCompParametersFromTextSettingsDimensionRequired(const char *text, size_t length,
                                                             jvtLibParams *params) {
  // Differs from the any-size entry only in passing 1 as the skip flag.
  return ParseText(text, length, 1, params);
}
