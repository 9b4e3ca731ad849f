/*
 * Pins the text side of the presets: an option kind, a picture size and a usage go into
 * BuildOptionText, and the resulting string is compared character by character with stored rows.
 * The size and bit-rate classifiers are checked apart from that, at the edges of their ranges. The
 * word splitter and the appending of extra options are tested on hand-made strings, mostly at
 * their capacity limits. The texts are then fed to the library's parser, which shows that width,
 * height and target rate survive the trip into a jvtLibParams record. The tests share no state
 * beyond the constant table, so they can run in any order.
 */
#include "component/usage_presets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jvtlib/params.h"

namespace {

// A row holds the inputs (kind, usage, width, height) and two expected results, the size class and
// the text. Usage is an input of its own because it changes the text within one kind: MultiPass at
// 80x60 has separate rows for usages 0, 6, 7 and 8. The class does not settle the text either:
// 352x288 and 320x240 are both class 3, yet ZintBuffered ends in -129 for the first and in -116
// for the second.
struct GoldenText {
  OptionTextKind kind;
  int32_t usage;
  int sizeClass;
  int32_t width, height;
  const char *text;
};

// Every preset's text for one picture of every size class, blanks and all.
const GoldenText kGoldenTexts[] = {
    {OptionTextKind::DefaultSinglePass, 0, 1, 80, 60, " 80 60 -61 1 -133 1 -160 -30 2 -74 -101 s -20 200000  "},
    {OptionTextKind::Broadcasting, 0, 1, 80, 60, " 80 60 -68 -160 -101 b -20 200000  "},
    {OptionTextKind::Venku, 0, 1, 80, 60, " 80 60 -68 -160 -101 i -20 800000  "},
    {OptionTextKind::Capture, 0, 1, 80, 60, " 80 60 -68 -160 -101 c -20 0  "},
    {OptionTextKind::MultiPass, 0, 1, 80, 60, " 80 60 -133 1 -160 -30 2 -74 -101 m -20 200000  "},
    {OptionTextKind::MultiPass, 6, 1, 80, 60, " 80 60 -160 -128 -20 200000  "},
    {OptionTextKind::MultiPass, 7, 1, 80, 60, " 80 60 -61 1 -140 -137 1 -160"},
    {OptionTextKind::MultiPass, 8, 1, 80, 60, " 80 60 -61 1 -142 -137 1 -160"},
    {OptionTextKind::ZintBuffered, 6, 1, 80, 60, " 80 60 -61 1 -116"},
    {OptionTextKind::BrevantBuffered, 7, 1, 80, 60, " 80 60 -61 1 -139 -160"},
    {OptionTextKind::CaldraBuffered, 8, 1, 80, 60, " 80 60 -61 1 -141 -160"},
    {OptionTextKind::DefaultSinglePass, 0, 2, 176, 144, " 176 144 -61 1 -133 1 -160 -30 2 -74 -101 s -20 200000  "},
    {OptionTextKind::Broadcasting, 0, 2, 176, 144, " 176 144 -68 -160 -101 b -20 200000  "},
    {OptionTextKind::Venku, 0, 2, 176, 144, " 176 144 -68 -160 -101 i -20 800000  "},
    {OptionTextKind::Capture, 0, 2, 176, 144, " 176 144 -68 -160 -101 c -20 0  "},
    {OptionTextKind::MultiPass, 0, 2, 176, 144, " 176 144 -133 1 -160 -30 2 -74 -101 m -20 200000  "},
    {OptionTextKind::MultiPass, 6, 2, 176, 144, " 176 144 -160 -128 -20 200000  "},
    {OptionTextKind::MultiPass, 7, 2, 176, 144, " 176 144 -61 1 -140 -137 1 -160"},
    {OptionTextKind::MultiPass, 8, 2, 176, 144, " 176 144 -61 1 -142 -137 1 -160"},
    {OptionTextKind::ZintBuffered, 6, 2, 176, 144, " 176 144 -61 1 -116"},
    {OptionTextKind::BrevantBuffered, 7, 2, 176, 144, " 176 144 -61 1 -139 -160"},
    {OptionTextKind::CaldraBuffered, 8, 2, 176, 144, " 176 144 -61 1 -141 -160"},
    {OptionTextKind::DefaultSinglePass, 0, 3, 352, 288, " 352 288 -61 1 -133 1 -160 -30 2 -74 -101 s -20 500000  "},
    {OptionTextKind::Broadcasting, 0, 3, 352, 288, " 352 288 -68 -160 -101 b -20 500000  "},
    {OptionTextKind::Venku, 0, 3, 352, 288, " 352 288 -68 -160 -101 i -20 800000  "},
    {OptionTextKind::Capture, 0, 3, 352, 288, " 352 288 -68 -160 -101 c -20 0  "},
    {OptionTextKind::MultiPass, 0, 3, 352, 288, " 352 288 -133 1 -160 -30 2 -74 -101 m -20 500000  "},
    {OptionTextKind::MultiPass, 6, 3, 352, 288, " 352 288 -160 -128 -20 500000  "},
    {OptionTextKind::MultiPass, 7, 3, 352, 288, " 352 288 -61 1 -140 -137 1 -160"},
    {OptionTextKind::MultiPass, 8, 3, 352, 288, " 352 288 -61 1 -142 -137 1 -160"},
    {OptionTextKind::ZintBuffered, 6, 3, 352, 288, " 352 288 -61 1 -129"},
    {OptionTextKind::BrevantBuffered, 7, 3, 352, 288, " 352 288 -61 1 -139 -160"},
    {OptionTextKind::CaldraBuffered, 8, 3, 352, 288, " 352 288 -61 1 -141 -160"},
    {OptionTextKind::DefaultSinglePass, 0, 4, 640, 480, " 640 480 -61 1 -133 1 -160 -30 2 -74 -101 s -20 1500000 "},
    {OptionTextKind::Broadcasting, 0, 4, 640, 480, " 640 480 -68 -160 -101 b -20 1500000 "},
    {OptionTextKind::Venku, 0, 4, 640, 480, " 640 480 -68 -160 -101 i -20 1500000 "},
    {OptionTextKind::Capture, 0, 4, 640, 480, " 640 480 -68 -160 -101 c -20 0  "},
    {OptionTextKind::MultiPass, 0, 4, 640, 480, " 640 480 -133 1 -160 -30 2 -74 -101 m -20 1500000 "},
    {OptionTextKind::MultiPass, 6, 4, 640, 480, " 640 480 -160 -128 -20 1500000 "},
    {OptionTextKind::MultiPass, 7, 4, 640, 480, " 640 480 -61 1 -140 -137 1 -160"},
    {OptionTextKind::MultiPass, 8, 4, 640, 480, " 640 480 -61 1 -142 -137 1 -160"},
    {OptionTextKind::ZintBuffered, 6, 4, 640, 480, " 640 480 -61 1 -129"},
    {OptionTextKind::BrevantBuffered, 7, 4, 640, 480, " 640 480 -61 1 -139 -160"},
    {OptionTextKind::CaldraBuffered, 8, 4, 640, 480, " 640 480 -61 1 -141 -160"},
    {OptionTextKind::DefaultSinglePass, 0, 5, 1280, 720, " 1280 720 -61 1 -133 1 -160 -30 2 -74 -101 s -20 6000000 "},
    {OptionTextKind::Broadcasting, 0, 5, 1280, 720, " 1280 720 -68 -160 -101 b -20 6000000 "},
    {OptionTextKind::Venku, 0, 5, 1280, 720, " 1280 720 -68 -160 -101 i -20 800000  "},
    {OptionTextKind::Capture, 0, 5, 1280, 720, " 1280 720 -68 -160 -101 c -20 0  "},
    {OptionTextKind::MultiPass, 0, 5, 1280, 720, " 1280 720 -133 1 -160 -30 2 -74 -101 m -20 6000000 "},
    {OptionTextKind::MultiPass, 6, 5, 1280, 720, " 1280 720 -160 -128 -20 6000000 "},
    {OptionTextKind::MultiPass, 7, 5, 1280, 720, " 1280 720 -61 1 -140 -137 1 -160"},
    {OptionTextKind::MultiPass, 8, 5, 1280, 720, " 1280 720 -61 1 -142 -137 1 -160"},
    {OptionTextKind::ZintBuffered, 6, 5, 1280, 720, " 1280 720 -61 1 -133 1 -160 -30 2 -74 -101 s -20 6000000 "},
    {OptionTextKind::BrevantBuffered, 7, 5, 1280, 720, " 1280 720 -61 1 -139 -160"},
    {OptionTextKind::CaldraBuffered, 8, 5, 1280, 720, " 1280 720 -61 1 -141 -160"},
    {OptionTextKind::DefaultSinglePass, 0, 6, 1920, 1080, " 1920 1080 -61 1 -133 1 -160 -30 2 -74 -101 s -20 8000000 "},
    {OptionTextKind::Broadcasting, 0, 6, 1920, 1080, " 1920 1080 -68 -160 -101 b -20 8000000 "},
    {OptionTextKind::Venku, 0, 6, 1920, 1080, " 1920 1080 -68 -160 -101 i -20 800000  "},
    {OptionTextKind::Capture, 0, 6, 1920, 1080, " 1920 1080 -68 -160 -101 c -20 0  "},
    {OptionTextKind::MultiPass, 0, 6, 1920, 1080, " 1920 1080 -133 1 -160 -30 2 -74 -101 m -20 8000000 "},
    {OptionTextKind::MultiPass, 6, 6, 1920, 1080, " 1920 1080 -160 -128 -20 8000000 "},
    {OptionTextKind::MultiPass, 7, 6, 1920, 1080, " 1920 1080 -61 1 -140 -137 1 -160"},
    {OptionTextKind::MultiPass, 8, 6, 1920, 1080, " 1920 1080 -61 1 -142 -137 1 -160"},
    {OptionTextKind::ZintBuffered, 6, 6, 1920, 1080, " 1920 1080 -61 1 -133 1 -160 -30 2 -74 -101 s -20 8000000 "},
    {OptionTextKind::BrevantBuffered, 7, 6, 1920, 1080, " 1920 1080 -61 1 -139 -160"},
    {OptionTextKind::CaldraBuffered, 8, 6, 1920, 1080, " 1920 1080 -61 1 -141 -160"},
    {OptionTextKind::DefaultSinglePass, 0, 7, 80, 128, " 80 128 -61 1 -133 1 -160 -30 2 -74 -101 s -20 200000  "},
    {OptionTextKind::Broadcasting, 0, 7, 80, 128, " 80 128 -68 -160 -101 b -20 200000  "},
    {OptionTextKind::Venku, 0, 7, 80, 128, " 80 128 -68 -160 -101 i -20 800000  "},
    {OptionTextKind::Capture, 0, 7, 80, 128, " 80 128 -68 -160 -101 c -20 0  "},
    {OptionTextKind::MultiPass, 0, 7, 80, 128, " 80 128 -133 1 -160 -30 2 -74 -101 m -20 200000  "},
    {OptionTextKind::MultiPass, 6, 7, 80, 128, " 80 128 -160 -128 -20 200000  "},
    {OptionTextKind::MultiPass, 7, 7, 80, 128, " 80 128 -61 1 -140 -137 1 -160"},
    {OptionTextKind::MultiPass, 8, 7, 80, 128, " 80 128 -61 1 -142 -137 1 -160"},
    {OptionTextKind::ZintBuffered, 6, 7, 80, 128, " 80 128 -61 1 -116"},
    {OptionTextKind::BrevantBuffered, 7, 7, 80, 128, " 80 128 -61 1 -139 -160"},
    {OptionTextKind::CaldraBuffered, 8, 7, 80, 128, " 80 128 -61 1 -141 -160"},
    {OptionTextKind::DefaultSinglePass, 0, 8, 160, 256, " 160 256 -61 1 -133 1 -160 -30 2 -74 -101 s -20 500000  "},
    {OptionTextKind::Broadcasting, 0, 8, 160, 256, " 160 256 -68 -160 -101 b -20 500000  "},
    {OptionTextKind::Venku, 0, 8, 160, 256, " 160 256 -68 -160 -101 i -20 800000  "},
    {OptionTextKind::Capture, 0, 8, 160, 256, " 160 256 -68 -160 -101 c -20 0  "},
    {OptionTextKind::MultiPass, 0, 8, 160, 256, " 160 256 -133 1 -160 -30 2 -74 -101 m -20 500000  "},
    {OptionTextKind::MultiPass, 6, 8, 160, 256, " 160 256 -160 -128 -20 500000  "},
    {OptionTextKind::MultiPass, 7, 8, 160, 256, " 160 256 -61 1 -140 -137 1 -160"},
    {OptionTextKind::MultiPass, 8, 8, 160, 256, " 160 256 -61 1 -142 -137 1 -160"},
    {OptionTextKind::ZintBuffered, 6, 8, 160, 256, " 160 256 -61 1 -116"},
    {OptionTextKind::BrevantBuffered, 7, 8, 160, 256, " 160 256 -61 1 -139 -160"},
    {OptionTextKind::CaldraBuffered, 8, 8, 160, 256, " 160 256 -61 1 -141 -160"},
    {OptionTextKind::DefaultSinglePass, 0, 9, 320, 480, " 320 480 -61 1 -133 1 -160 -30 2 -74 -101 s -20 1500000 "},
    {OptionTextKind::Broadcasting, 0, 9, 320, 480, " 320 480 -68 -160 -101 b -20 1500000 "},
    {OptionTextKind::Venku, 0, 9, 320, 480, " 320 480 -68 -160 -101 i -20 1500000  "},
    {OptionTextKind::Capture, 0, 9, 320, 480, " 320 480 -68 -160 -101 c -20 0  "},
    {OptionTextKind::MultiPass, 0, 9, 320, 480, " 320 480 -133 1 -160 -30 2 -74 -101 m -20 1500000 "},
    {OptionTextKind::MultiPass, 6, 9, 320, 480, " 320 480 -160 -128 -20 1500000 "},
    {OptionTextKind::MultiPass, 7, 9, 320, 480, " 320 480 -61 1 -140 -137 1 -160"},
    {OptionTextKind::MultiPass, 8, 9, 320, 480, " 320 480 -61 1 -142 -137 1 -160"},
    {OptionTextKind::ZintBuffered, 6, 9, 320, 480, " 320 480 -61 1 -129"},
    {OptionTextKind::BrevantBuffered, 7, 9, 320, 480, " 320 480 -61 1 -139 -160"},
    {OptionTextKind::CaldraBuffered, 8, 9, 320, 480, " 320 480 -61 1 -141 -160"},
    {OptionTextKind::ZintBuffered, 6, 3, 320, 240, " 320 240 -61 1 -116"},
    {OptionTextKind::ZintBuffered, 6, 5, 720, 480, " 720 480 -61 1 -133 1 -160 -30 2 -74 -101 s -20 6000000 "},
};

TEST(UsagePresets, GoldenOptionTexts) {
  for (const GoldenText &g : kGoldenTexts) {
    // The rows share the same assertion lines, so the trace is what tells which size, kind and
    // usage a failure belongs to.
    SCOPED_TRACE(std::to_string(g.width) + "x" + std::to_string(g.height) + " kind " + std::to_string(int(g.kind)) +
                 " usage " + std::to_string(g.usage));
    // A wrong class is recorded without ending the row, so the text is still built and compared;
    // the two results are looked up independently here.
    EXPECT_EQ(GetSettingsClassForDimensions(g.width, g.height), g.sizeClass);
    char text[kOptionTextSize];
    const int length = BuildOptionText(g.kind, g.width, g.height, g.usage, text, sizeof text);
    // The returned length leaves out the terminator: " 80 60 -61 1 -116" must give 17. A mismatch,
    // including the -1 of a refused build, ends the whole test, so the buffer is not read after a
    // failed build and later rows are not reached.
    ASSERT_EQ(length, int(std::strlen(g.text)));
    // Both sides become std::string so that contents are compared, not pointers. Blanks count:
    // Venku ends in one blank after 1500000 at 640x480 but in two at 320x480, so tidying the
    // spacing of a preset breaks its row.
    EXPECT_EQ(std::string(text), std::string(g.text));
  }
}

TEST(UsagePresets, SizeAndBitRateClasses) {
  // The sizes sit on edges or swap the sides. 320x480 is class 9 while 480x320, with the same
  // number of pixels, is class 4, so orientation matters. One more column moves 1280x720 from 5 to
  // 6, and one more row moves 320x960 from 9 to 5. A height of 127 instead of 128 takes a width of
  // 80 from class 7, seen in the table above, to class 2. Zero and negative sides land in class 1
  // instead of failing.
  const struct {
    int32_t width, height;
    int sizeClass;
  } sizes[] = {
      {320, 480, 9}, {480, 320, 4}, {90, 128, 2},   {1280, 720, 5}, {1281, 720, 6}, {80, 127, 2},
      {160, 384, 8}, {320, 960, 9}, {320, 961, 5},  {0, 0, 1},      {-5, 10, 1},    {60, 80, 1},
  };
  for (const auto &s : sizes)
    EXPECT_EQ(GetSettingsClassForDimensions(s.width, s.height), s.sizeClass) << s.width << "x" << s.height;
  // The upper bound of a class belongs to it: 100000 is still class 1 and 100001 is class 2. Class
  // 9 has two sources, rates above 8000000 and rates of zero or less, so a caller cannot read it
  // as "very high rate" alone.
  const struct {
    int32_t bps;
    int rateClass;
  } rates[] = {{1, 1},       {100000, 1},  {100001, 2},  {200000, 2},  {500000, 3},  {1000000, 4}, {1500000, 5},
               {2000000, 6}, {6000000, 7}, {8000000, 8}, {8000001, 9}, {0, 9},       {-1, 9}};
  for (const auto &r : rates) EXPECT_EQ(GetSettingsClassForBitRate(r.bps), r.rateClass) << r.bps;
}

TEST(UsagePresets, SplittingIntoWords) {
  OptionWords words;
  // Starts at a value no split can produce, so a call that leaves the count unwritten is noticed.
  int count = -1;
  const char *text = " -61  1 ";
  // Leading, doubled and trailing blanks must not produce empty words; this text has all three and
  // still yields two.
  SplitOptionWords(text, std::strlen(text), &count, words);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(words[0], "-61");
  EXPECT_STREQ(words[1], "1");
  // Only blanks separate; the length bounds the text.
  SplitOptionWords("a\tb c", 3, &count, words);
  // Length 3 covers only a, the tab and b. The blank and the c lie beyond it, so one word comes
  // out, with the tab kept inside.
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(words[0], "a\tb");
  // 70 words: 64 stored.
  std::string many;
  // Builds " w0 w1 ... w69", numbered from zero so that a word's text shows its position.
  for (int i = 0; i < 70; i++) many += " w" + std::to_string(i);
  SplitOptionWords(many.c_str(), many.size(), &count, words);
  // The count is of words stored, not words found, so a caller may use it directly as the bound
  // when walking the array. The six surplus words are dropped without any sign in the count.
  EXPECT_EQ(count, 64);
  EXPECT_STREQ(words[63], "w63");
  // A 70-character word fills its slot with 63 and its rest begins the next.
  const std::string longWord(70, 'x');
  SplitOptionWords(longWord.c_str(), longWord.size(), &count, words);
  // The split makes 63 + 7 characters out of 70, so one overlong word uses up two entries and the
  // count no longer equals the number of blank-separated words.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::string(words[0]), std::string(63, 'x'));
  EXPECT_EQ(std::string(words[1]), std::string(7, 'x'));
  // The count still holds 2 from the call before, so this also shows that empty input writes a
  // zero and does not just return early.
  SplitOptionWords("", 0, &count, words);
  EXPECT_EQ(count, 0);
}

TEST(UsagePresets, ExtraOptionsOnlyWhenTheyFit) {
  char text[32] = " 640 480";
  // The function puts the separating blank in itself: 8 characters, one blank and 5 more make the
  // 14 that the next cases start from. The result 1 means the text was changed.
  EXPECT_EQ(AppendExtraOptions(text, sizeof text, "-61 1"), 1);
  EXPECT_STREQ(text, " 640 480 -61 1");
  // length 14 + 16 + 2 = 32 fits exactly; one more does not.
  char exact[32] = " 640 480 -61 1";
  EXPECT_EQ(AppendExtraOptions(exact, sizeof exact, "0123456789abcdef"), 1);
  char over[32] = " 640 480 -61 1";
  // Here the sum is 14 + 17 + 2 = 33 against a capacity of 32, the 2 being the separating blank
  // and the terminator.
  EXPECT_EQ(AppendExtraOptions(over, sizeof over, "0123456789abcdefg"), 0);
  // A refusal is all or nothing. The old text stays whole, since an option cut in the middle could
  // still parse, with another meaning.
  EXPECT_STREQ(over, " 640 480 -61 1");
  // A null or empty extra gives the same 0 as one that is too long, so the result tells only
  // whether something was appended, not why nothing was.
  EXPECT_EQ(AppendExtraOptions(over, sizeof over, nullptr), 0);
  EXPECT_EQ(AppendExtraOptions(over, sizeof over, ""), 0);
}

// What the library's parser makes of the presets' texts.
TEST(UsagePresets, TextsParseIntoTheRecord) {
  // The flag picks which of the two parser entry points reads the text; the MultiPass rows go
  // through the one that requires dimensions. The last column is the number after -20 in the
  // preset's text, so Capture expects 0 and Venku at 320x240 expects 800000 whatever the picture
  // size would give other kinds.
  const struct {
    OptionTextKind kind;
    int32_t usage, width, height;
    bool dimensionRequired;
    uint32_t targetBitsPerSec;
  } cases[] = {
      {OptionTextKind::DefaultSinglePass, 0, 640, 480, false, 1500000},
      {OptionTextKind::Broadcasting, 2, 1920, 1080, false, 8000000},
      {OptionTextKind::Venku, 1, 320, 240, false, 800000},
      {OptionTextKind::Capture, 4, 640, 480, false, 0},
      {OptionTextKind::MultiPass, 0, 1280, 720, true, 6000000},
      {OptionTextKind::MultiPass, 6, 176, 144, true, 200000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.kind));
    char text[kOptionTextSize];
    const int length = BuildOptionText(c.kind, c.width, c.height, c.usage, text, sizeof text);
    // Must come before the casts below: a -1 turned into size_t would become a huge length for the
    // parser.
    ASSERT_GT(length, 0);
    jvtLibParams params{};
    // The zeroed record gets the library's defaults first and the text is parsed over it, the same
    // order the setter tests keep.
    ASSERT_EQ(JVTLibCompSetDefaultParams(&params), 0);
    const int status = c.dimensionRequired
                           ? GetJVTLibCompParametersFromTextSettingsDimensionRequired(text, size_t(length), &params)
                           : GetJVTLibCompParametersFromTextSettingsAnySize(text, size_t(length), &params);
    EXPECT_EQ(status, 0) << text;
    // Width and height have no option number; they are the first two words of the text, which is
    // why the presets begin with them.
    EXPECT_EQ(params.width, c.width);
    EXPECT_EQ(params.height, c.height);
    EXPECT_EQ(params.targetBitsPerSec, c.targetBitsPerSec);
  }
}

TEST(UsagePresets, TextThatDoesNotFitIsRefused) {
  char small[16];
  // The full text for this case is 56 characters long, so 16 bytes cannot hold it. The result is
  // -1 and not a shortened length, which lets callers test for a positive value.
  EXPECT_EQ(BuildOptionText(OptionTextKind::DefaultSinglePass, 640, 480, 0, small, sizeof small), -1);
  // A null buffer of size 0 gets the same answer, so the size has to be checked before anything is
  // written through the pointer.
  EXPECT_EQ(BuildOptionText(OptionTextKind::DefaultSinglePass, 640, 480, 0, nullptr, 0), -1);
}

}  // namespace
