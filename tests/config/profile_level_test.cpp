/*
 * Checks how the encoder settles on an H.264 level and profile record and then fits its options to
 * them. Most tests start from a default parameter set, let JVTLibCompDetermineProfileAndLevel
 * derive the record from picture size, rates, buffer and layers, and then hand record and
 * parameters to ValidateEncOptionsBasedOnProfileAndLevel, which rewrites the options in place.
 * That order matters, because validation reads the constraint flags and the level that the first
 * call stores. The remaining tests compare the static limit table with text files, the timing code
 * that feeds the frame rates, and the notes a text parse leaves for dropped options.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "codec/config/profile_level.h"
#include "codec/core/status.h"
#include "tests/common/test_data.h"
#include "tests/config/support/option_text.h"

namespace {

using optiontest::Defaults;

// The library's level table against H.264 Table A-1 (and the slice rates of
// Table A-4). Level 4.2 keeps a smaller MaxMBPS and MaxFS on purpose.
TEST(LevelTable, MatchesTheRecommendation) {
  JVT_REQUIRE_SHARED();
  std::ifstream limits(testdata::SharedPath("h264-tables/level_limits.txt"));
  ASSERT_TRUE(limits.good());
  std::string line;
  int row = 0;
  // Rows are matched by position, so the text file and kJVTLibLevelLimits must list the levels in
  // the same order. Only data lines advance row, which keeps blank and # lines from shifting the
  // comparison; the count after the loop catches a file that ends too early.
  while (std::getline(limits, line) && row < kNumLevels) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string level, idc;
    uint32_t mbps, fs, dpb, br, cpb;
    in >> level >> idc >> mbps >> fs >> dpb >> br >> cpb;
    const JVTLibLevelLimits &l = kJVTLibLevelLimits[row];
    // The row whose idc text begins with 11+cs3 is stored under the number 11, just like level
    // 1.1. The table therefore holds two entries with level_idc 11, and constraint_set3_flag has
    // to tell them apart elsewhere.
    const int expectedIdc = idc.rfind("11+cs3", 0) == 0 ? 11 : std::stoi(idc);
    EXPECT_EQ(l.level_idc, expectedIdc) << level;
    // Both sides of the difference are pinned: the library's numbers and the file's. Each pair
    // still means 60 full frames a second, as 491520 / 8192 = 60 and 522240 / 8704 = 60. A change
    // to either the table or the file shows up here.
    if (level == "4.2") {
      EXPECT_EQ(l.maxMBPS, 491520u);
      EXPECT_EQ(l.maxFS, 8192u);
      EXPECT_EQ(mbps, 522240u);
      EXPECT_EQ(fs, 8704u);
    } else {
      EXPECT_EQ(l.maxMBPS, mbps) << level;
      EXPECT_EQ(l.maxFS, fs) << level;
    }
    EXPECT_EQ(l.maxBR, br) << level;
    EXPECT_EQ(l.maxCPB, cpb) << level;
    EXPECT_EQ(l.maxDpbMbs, dpb) << level;
    row++;
  }
  EXPECT_EQ(row, kNumLevels);

  std::ifstream profiles(testdata::SharedPath("h264-tables/cpb_factors_and_profile_level_limits.txt"));
  ASSERT_TRUE(profiles.good());
  // The second file is walked against the same table from its first entry again, so row has to
  // restart at 0.
  row = 0;
  while (std::getline(profiles, line) && row < kNumLevels) {
    if (line.rfind("LIM ", 0) != 0) continue;
    std::istringstream in(line);
    std::string tag, level, rect, sliceRate;
    in >> tag >> level >> rect >> sliceRate;
    // A dash in the file means the level has no slice limit, and the table stores that as 0. Code
    // that uses sliceRate must treat 0 as unlimited, not as a divisor or as zero slices.
    const uint32_t expected = sliceRate == "-" ? 0 : static_cast<uint32_t>(std::stoul(sliceRate));
    EXPECT_EQ(kJVTLibLevelLimits[row].sliceRate, expected) << level;
    row++;
  }
  EXPECT_EQ(row, kNumLevels);
}

// One row of inputs and the record they must lead to. A zero in the inputs means not given: bps 0
// selects the automatic rate, where qp decides how far the level is raised, and minLevelIdc 0 sets
// no floor.
struct LevelCase {
  const char *name;
  int profile, width, height;
  float fps;
  uint32_t bps;
  int qp, slices, fieldEncode, maxPasses;
  double cpbSeconds;
  uint32_t cpbRate;
  // The floor is a level number plus its flag, because 11 alone does not say whether 1b or 1.1 is
  // meant. The 1b floor lifts a level 1 stream to 1b, while a plain 11 ranks above 1b and clears
  // the flag.
  int minLevelIdc, minLevelCs3;
  int level, cs3;
  uint32_t maxCpbBits;
  // Baseline gives B, and both Main and Extended give M. Other profiles keep their own number,
  // which the table writes as a character: d is 100 and c is 99.
  char profileCode;
};

// CIF has 22 x 18 = 396 macroblocks, so 30 fps makes 11880 a second: too many for the 6000 of 1.2,
// just right for 1.3. The 4 second buffer at 100000 bit/s needs 400000 bits, more than the 350000
// of 1b. Slices at 3.1 stop at 108000 / 30 / 60 = 60. An automatic rate with qp 10 climbs three
// levels from 1.3, over 2.0 and 2.1 to 2.2. The floor of 33 is kept as a number and gets the same
// buffer as 3.2.
const LevelCase kLevelCases[] = {
    // name, profile, w, h, fps, bps, qp, slices, field, passes, cpb s, cpb rate, min, minCs3 -> level, cs3, cpb, code
    {"CIF fails 1.2 on MaxMBPS", 77, 352, 288, 30, 200000, 26, 1, 0, 0, 0, 0, 0, 0, 13, 0, 2000000, 'M'},
    {"QCIF at 15 fps is 1.1", 77, 176, 144, 15, 150000, 26, 1, 0, 0, 0, 0, 0, 0, 11, 0, 500000, 'M'},
    {"sub-QCIF at 15 fps is 1", 66, 128, 96, 15, 60000, 26, 1, 0, 0, 0, 0, 0, 0, 10, 0, 175000, 'B'},
    {"1b on the bit rate", 66, 128, 96, 15, 100000, 26, 1, 0, 0, 0, 0, 0, 0, 11, 1, 350000, 'B'},
    {"the buffer lifts 1b to 1.1", 66, 128, 96, 15, 100000, 26, 1, 0, 0, 4.0, 0, 0, 0, 11, 0, 500000, 'B'},
    {"1080p is 4.0", 77, 1920, 1080, 30, 20000000, 26, 1, 0, 0, 0, 0, 0, 0, 40, 0, 25000000, 'M'},
    {"1080p above 20 Mbit/s is 4.1", 77, 1920, 1080, 30, 20000001, 26, 1, 0, 0, 0, 0, 0, 0, 41, 0, 62500000, 'M'},
    {"the buffer rate counts before the target", 77, 1920, 1080, 30, 1000000, 26, 1, 0, 0, 1.0, 30000000, 0, 0, 41,
     0, 62500000, 'M'},
    {"60 slices at 3.1", 77, 1280, 720, 30, 5000000, 26, 60, 0, 0, 0, 0, 0, 0, 31, 0, 14000000, 'M'},
    {"61 slices move to 3.2", 77, 1280, 720, 30, 5000000, 26, 61, 0, 0, 0, 0, 0, 0, 32, 0, 20000000, 'M'},
    {"baseline has no slice limit", 66, 1280, 720, 30, 5000000, 26, 61, 0, 0, 0, 0, 0, 0, 31, 0, 14000000, 'B'},
    {"high counts slices too", 100, 1280, 720, 30, 5000000, 26, 61, 0, 0, 0, 0, 0, 0, 32, 0, 20000000, 'd'},
    {"auto rate, qp 10: +3", 77, 352, 288, 30, 0, 10, 1, 0, 0, 0, 0, 0, 0, 22, 0, 4000000, 'M'},
    {"auto rate, qp 20: +1 and once more", 77, 352, 576, 25, 0, 20, 1, 0, 0, 0, 0, 0, 0, 30, 0, 10000000, 'M'},
    {"auto rate, qp 7: +4", 77, 352, 288, 30, 0, 7, 1, 0, 0, 0, 0, 0, 0, 30, 0, 10000000, 'M'},
    {"auto rate, qp 24: no raise", 77, 352, 288, 30, 0, 24, 1, 0, 0, 0, 0, 0, 0, 13, 0, 2000000, 'M'},
    {"auto rate, qp 18: +2", 77, 352, 288, 30, 0, 18, 1, 0, 0, 0, 0, 0, 0, 21, 0, 4000000, 'M'},
    {"auto rate, qp 14: +3", 77, 352, 288, 30, 0, 14, 1, 0, 0, 0, 0, 0, 0, 22, 0, 4000000, 'M'},
    {"auto rate in multipass: no raise", 77, 352, 288, 30, 0, 10, 1, 0, 2, 0, 0, 0, 0, 13, 0, 2000000, 'M'},
    {"auto rate at 4.1 and above: no raise", 77, 1920, 1080, 60, 0, 10, 1, 0, 0, 0, 0, 0, 0, 42, 0, 62500000, 'M'},
    {"auto rate raise stops at 5.1", 77, 3840, 2160, 30, 0, 5, 1, 0, 0, 0, 0, 0, 0, 51, 0, 240000000, 'M'},
    {"beyond 5.1 ends at 5.1", 77, 8192, 4320, 30, 300000000, 26, 1, 0, 0, 0, 0, 0, 0, 51, 0, 240000000, 'M'},
    {"field coding lifts CIF to 3.0", 77, 352, 288, 30, 200000, 26, 1, 1, 0, 0, 0, 0, 0, 30, 0, 10000000, 'M'},
    {"field coding lifts 1b to 3.0 without cs3", 66, 128, 96, 15, 100000, 26, 1, 1, 0, 0, 0, 0, 0, 30, 0, 10000000,
     'B'},
    {"a level floor", 77, 352, 288, 30, 200000, 26, 1, 0, 0, 0, 0, 31, 0, 31, 0, 14000000, 'M'},
    {"a 1b floor", 66, 128, 96, 15, 60000, 26, 1, 0, 0, 0, 0, 11, 1, 11, 1, 350000, 'B'},
    {"an equal 1.1 floor clears cs3", 66, 128, 96, 15, 100000, 26, 1, 0, 0, 0, 0, 11, 0, 11, 0, 500000, 'B'},
    {"a floor that is no level", 77, 352, 288, 30, 200000, 26, 1, 0, 0, 0, 0, 33, 0, 33, 0, 20000000, 'M'},
    {"extended", 88, 352, 288, 30, 200000, 26, 1, 0, 0, 0, 0, 0, 0, 13, 0, 2000000, 'M'},
    {"an unknown profile keeps its number", 99, 352, 288, 30, 200000, 26, 1, 0, 0, 0, 0, 0, 0, 13, 0, 2000000, 'c'},
};

TEST(ProfileLevel, LevelChoices) {
  for (const LevelCase &c : kLevelCases) {
    // Each row starts from fresh defaults, so nothing a previous row set or derived can influence
    // the next one.
    jvtLibParams p = Defaults();
    p.profile_idc = static_cast<uint8_t>(c.profile);
    p.width = static_cast<int16_t>(c.width);
    p.height = static_cast<int16_t>(c.height);
    p.framesPerSec = c.fps;
    p.targetBitsPerSec = c.bps;
    p.qp = static_cast<uint8_t>(c.qp);
    p.slices = c.slices;
    p.fieldEncode = static_cast<uint8_t>(c.fieldEncode);
    p.maxPasses = static_cast<uint8_t>(c.maxPasses);
    // The buffer size is this time multiplied by a rate. When
    // cpbMaxSustainableTransmissionBandWidthInBitPerSec is given it takes the place of the target:
    // 1 second at 30 Mbit/s needs 30000000 bits and passes the 25000000 of level 4.0, although the
    // target of 1 Mbit/s would fit.
    p.cpbSizeInSecOfPlaybackTime = c.cpbSeconds;
    p.cpbMaxSustainableTransmissionBandWidthInBitPerSec = c.cpbRate;
    p.minLevelIdc = static_cast<uint8_t>(c.minLevelIdc);
    p.minLevelConstraintSet3 = static_cast<uint8_t>(c.minLevelCs3);
    // The record is written into the same parameter set that supplies the inputs. A failing call
    // ends the test at once, whereas the checks below report the row by name and let the later
    // rows run.
    ASSERT_EQ(JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel), kNoErr);
    EXPECT_EQ(p.profileLevel.level_idc, c.level) << c.name;
    EXPECT_EQ(p.profileLevel.constraint_set3_flag, c.cs3) << c.name;
    EXPECT_EQ(p.profileLevel.levelMaxCpbBits, c.maxCpbBits) << c.name;
    EXPECT_EQ(p.profileLevel.profileCode, static_cast<uint8_t>(c.profileCode)) << c.name;
  }
}

// Level 1b (QCIF at 15 fps and 100 kbit/s) is 11 with constraint_set3_flag
// in the record for every profile, with level 1b's buffer; the SPS spells it
// so in Baseline, Main and Extended and as 9 without the flag in the High
// profiles. Other levels pass through, and the High profiles never carry
// the flag.
TEST(ProfileLevel, TheSpsSpellsLevel1bAsTheProfileDoes) {
  struct Case {
    int profile;
    uint32_t bps;
    int level, cs3;        // the record
    int spsLevel, spsCs3;  // the SPS
  };
  // QCIF at 15 fps is 99 x 15 = 1485 macroblocks a second, exactly what level 1 allows, so the bit
  // rate alone picks the level here: 50000 gives 1, 100000 gives 1b and 150000 gives 1.1.
  const Case cases[] = {
      {66, 100000, 11, 1, 11, 1},  {77, 100000, 11, 1, 11, 1}, {88, 100000, 11, 1, 11, 1},
      {100, 100000, 11, 1, 9, 0},  {110, 100000, 11, 1, 9, 0}, {66, 150000, 11, 0, 11, 0},
      {100, 150000, 11, 0, 11, 0}, {100, 50000, 10, 0, 10, 0}, {77, 50000, 10, 0, 10, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " at " << c.bps);
    jvtLibParams p = Defaults();
    p.profile_idc = static_cast<uint8_t>(c.profile);
    p.width = 176;
    p.height = 144;
    p.framesPerSec = 15;
    p.targetBitsPerSec = c.bps;
    // One second of buffer equals the bit rate in bits, which stays below the limit of the level
    // the rate picks (100000 against 350000 for 1b). The buffer therefore lifts no row to a higher
    // level.
    p.cpbSizeInSecOfPlaybackTime = 1;
    ASSERT_EQ(JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel), kNoErr);
    EXPECT_EQ(p.profileLevel.level_idc, c.level);
    EXPECT_EQ(p.profileLevel.constraint_set3_flag, c.cs3);
    EXPECT_EQ(p.profileLevel.levelMaxCpbBits, c.cs3 ? 350000u : c.level == 10 ? 175000u : 500000u);
    // The conversion returns a separate pair and leaves the record as it is, so the record can
    // keep one spelling for every profile. The store check further down uses 99, the 11 x 9
    // macroblocks of QCIF: level 1b holds 396 / 99 = 4 frames, while 11 read without its flag
    // would give the 9 frames of level 1.1.
    const SpsLevelSyntax sps = SpsLevelOfProfile(p.profile_idc, p.profileLevel);
    EXPECT_EQ(sps.level_idc, c.spsLevel);
    EXPECT_EQ(sps.constraint_set3_flag, c.spsCs3);
    // Both spellings size the same picture store.
    EXPECT_EQ(LevelMaxDpbFrames(sps.level_idc, sps.constraint_set3_flag, 99),
              LevelMaxDpbFrames(p.profileLevel.level_idc, p.profileLevel.constraint_set3_flag, 99));
  }
}

TEST(ProfileLevel, ConstraintFlagsFollowTheProfile) {
  struct Flags {
    int profile, set0, set1, set2;
  };
  // Baseline sets all three flags, Main only flag 1, Extended flags 1 and 2. The High profiles and
  // a number that is no known profile, such as 42, set none.
  const Flags cases[] = {{66, 1, 1, 1}, {77, 0, 1, 0}, {88, 0, 1, 1}, {100, 0, 0, 0},
                         {110, 0, 0, 0}, {122, 0, 0, 0}, {144, 0, 0, 0}, {42, 0, 0, 0}};
  for (const Flags &f : cases) {
    jvtLibParams p = Defaults();
    p.profile_idc = static_cast<uint8_t>(f.profile);
    // Two flags start out set, so the profiles that expect 0 show that the call clears old values
    // and does not merely add new ones.
    p.profileLevel.constraint_set0_flag = p.profileLevel.constraint_set1_flag = 1;
    ASSERT_EQ(JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel), kNoErr);
    EXPECT_EQ(p.profileLevel.constraint_set0_flag, f.set0) << f.profile;
    EXPECT_EQ(p.profileLevel.constraint_set1_flag, f.set1) << f.profile;
    EXPECT_EQ(p.profileLevel.constraint_set2_flag, f.set2) << f.profile;
  }
}

TEST(ProfileLevel, LevelFrameRateWinsOverTheNominalRate) {
  jvtLibParams p = Defaults();
  p.framesPerSec = 30;
  // With the nominal 30 fps the answer would be 1.3. Level 2.2 allows 20250 macroblocks a second,
  // so 23760 needs 3.0.
  p.levelFrameRate = 60;  // CIF at 60 fps: 23760 MB/s, beyond 2.2
  JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel);
  EXPECT_EQ(p.profileLevel.level_idc, 30);
  p.levelFrameRate = 0;
  // The same parameter set is used again, which also shows that the level 3.0 from the first call
  // does not act as a floor for the second. At 30 fps CIF reaches the 11880 of level 1.3 exactly,
  // so a higher fallback rate would end above it.
  p.framesPerSec = 0;  // neither: 30 fps
  JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel);
  EXPECT_EQ(p.profileLevel.level_idc, 13);
}

// The macroblock rate and the buffer size are products that leave the range of their types with
// these inputs, and converting such a value to an integer is undefined in C++. The result has to
// be the top level, 5.1, rather than a low one from a wrapped number.
TEST(ProfileLevel, ExtremeRatesSaturateInsteadOfOverflowing) {
  jvtLibParams p = Defaults();
  p.framesPerSec = 3.0e38f;
  p.cpbSizeInSecOfPlaybackTime = 1.0e300;
  // 4294967295 bit/s for 1.0e300 seconds is about 4.3e309 bits, beyond the largest double of about
  // 1.8e308, so the buffer size becomes infinite before it is compared.
  p.targetBitsPerSec = 0xFFFFFFFFu;
  ASSERT_EQ(JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel), kNoErr);
  EXPECT_EQ(p.profileLevel.level_idc, 51);
  EXPECT_EQ(JVTLibCompDetermineProfileAndLevel(nullptr, &p.profileLevel), kParamErr);
}

// A profile and level, the options going in, and the same options after validation. numB feeds
// both numBframes and numNonRefFrames, and outNumB is expected in both.
struct ValidateCase {
  const char *name;
  int profile, level, cs3;
  // options in
  int cabac, numB, mvRange, mvRefine, mvMax, t8x8, scaling, onlyP, onlyB, direct8x8, spatial;
  // options out
  int outCabac, outNumB, outMvRange, outMvMax, outT8x8, outScaling, outOnlyP, outOnlyB, outDirect8x8, outRect;
  // Expected to be 1 when validation overrides an option. Filling in an mvMax of 0 with the
  // level's bound does not count: the Main row at 2.2 goes from 0 to 255 and still reports 0.
  int changed;
};

const ValidateCase kValidateCases[] = {
    // Baseline sets constraint flags 0, 1 and 2, so the main and extended rules apply too.
    {"baseline drops CABAC and B-frames", 66, 13, 0, 1, 1, 16, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 16, 127, 0, 0, 0, 1, 1,
     576, 1},
    {"baseline at 3.1 keeps the rect size", 66, 31, 0, 0, 0, 16, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 16, 511, 0, 0, 1, 1, 1,
     0, 1},
    {"main at 3.0: 8x8 B partitions, direct inference", 77, 30, 0, 1, 1, 16, 2, 0, 1, 1, 0, 0, 0, 1, 1, 1, 16, 255, 0,
     0, 0, 1, 1, 0, 1},
    {"main at 2.2 keeps its options", 77, 22, 0, 1, 1, 16, 2, 0, 0, 0, 0, 0, 0, 1, 1, 1, 16, 255, 0, 0, 0, 0, 0, 0, 0},
    {"high keeps the 8x8 transform", 100, 22, 0, 1, 1, 16, 2, 0, 1, 1, 0, 0, 0, 1, 1, 1, 16, 255, 1, 1, 0, 0, 0, 0, 0},
    {"mvRange clipped to the level", 77, 30, 0, 0, 0, 500, 2, 0, 0, 0, 1, 1, 0, 1, 0, 0, 253, 255, 0, 0, 1, 1, 1, 0,
     1},
    {"level 1 vector range", 77, 10, 0, 0, 0, 100, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 61, 63, 0, 0, 0, 0, 0, 0, 1},
    {"level 1b vector range", 77, 11, 1, 0, 0, 16, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 16, 63, 0, 0, 0, 0, 0, 0, 0},
    {"a given range bound stays", 77, 30, 0, 0, 0, 16, 2, 26, 0, 0, 1, 1, 0, 1, 0, 0, 16, 26, 0, 0, 1, 1, 1, 0, 1},
    {"a given range beyond the level's vertical limit is bent to it", 77, 20, 0, 1, 1, 16, 2, 511, 0, 0, 0, 0, 0, 1, 1,
     1, 16, 127, 0, 0, 0, 0, 0, 0, 1},
    {"extended: direct inference, no CABAC", 88, 22, 0, 1, 0, 16, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 16, 255, 0, 0, 0, 1, 1,
     576, 1},
    {"temporal direct with inference: 8x8 P too", 77, 30, 0, 0, 0, 16, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 255, 0, 0, 1,
     1, 1, 0, 1},
};

TEST(ProfileLevel, ValidationBendsOptionsToProfileAndLevel) {
  for (const ValidateCase &c : kValidateCases) {
    jvtLibParams p = Defaults();
    p.profile_idc = static_cast<uint8_t>(c.profile);
    // This call is here for the constraint flags of the profile, which validation relies on. The
    // level of the row must be stored after it, since the call writes its own level and flag 3
    // into the record.
    JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel);
    p.profileLevel.level_idc = static_cast<uint8_t>(c.level);
    p.profileLevel.constraint_set3_flag = static_cast<uint8_t>(c.cs3);
    p.cabac = static_cast<uint8_t>(c.cabac);
    p.numBframes = p.numNonRefFrames = static_cast<uint8_t>(c.numB);
    p.mvRange = c.mvRange;
    p.mvRangeRefinement = c.mvRefine;
    p.mvRangeMax = c.mvMax;
    p.transform_8x8_mode_flag = static_cast<uint8_t>(c.t8x8);
    p.seq_scaling_matrix_present_flag = static_cast<uint8_t>(c.scaling);
    p.onlySubMbIs8x8InP = static_cast<uint8_t>(c.onlyP);
    p.onlySubMbIs8x8InB = static_cast<uint8_t>(c.onlyB);
    p.direct_8x8_inference_flag = static_cast<uint8_t>(c.direct8x8);
    p.direct_spatial_mv_pred_flag = static_cast<uint8_t>(c.spatial);
    // The start value is neither 0 nor 1, so a call that forgets to write the result fails in
    // either kind of row.
    int changed = -1;
    ASSERT_EQ(ValidateEncOptionsBasedOnProfileAndLevel(&p.profileLevel, &p, &changed), kNoErr);
    EXPECT_EQ(p.cabac, c.outCabac) << c.name;
    EXPECT_EQ(p.numBframes, c.outNumB) << c.name;
    EXPECT_EQ(p.numNonRefFrames, c.outNumB) << c.name;
    EXPECT_EQ(p.mvRange, c.outMvRange) << c.name;
    EXPECT_EQ(p.mvRangeMax, c.outMvMax) << c.name;
    EXPECT_EQ(p.transform_8x8_mode_flag, c.outT8x8) << c.name;
    EXPECT_EQ(p.seq_scaling_matrix_present_flag, c.outScaling) << c.name;
    EXPECT_EQ(p.onlySubMbIs8x8InP, c.outOnlyP) << c.name;
    EXPECT_EQ(p.onlySubMbIs8x8InB, c.outOnlyB) << c.name;
    EXPECT_EQ(p.direct_8x8_inference_flag, c.outDirect8x8) << c.name;
    EXPECT_EQ(p.maxSubMbRectSize, c.outRect) << c.name;
    EXPECT_EQ(changed, c.changed) << c.name;
  }
  int changed = 0;
  jvtLibParams p = Defaults();
  // A missing record is refused with an error before anything can be derived from it.
  EXPECT_EQ(ValidateEncOptionsBasedOnProfileAndLevel(nullptr, &p, &changed), kParamErr);
}

TEST(ProfileLevel, BaselineDropsHierarchicalBFramesWithTheBFrames) {
  // Layers whose B-frames are gone would hold every picture back for a
  // B-frame that never comes.
  for (int profile : {66, 77}) {
    jvtLibParams p = Defaults();
    p.profile_idc = static_cast<uint8_t>(profile);
    p.dhbfLayers = 2;
    // Two layers go with 2^1 - 1 = 1 B-frame between references, so the three fields agree before
    // the calls.
    p.numBframes = p.numNonRefFrames = 1;
    JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel);
    int changed = -1;
    ASSERT_EQ(ValidateEncOptionsBasedOnProfileAndLevel(&p.profileLevel, &p, &changed), kNoErr);
    // Main must come through with both its layers and its B-frame, which shows that it is the
    // profile that removes them. Baseline has to clear the two together and report the change.
    EXPECT_EQ(p.dhbfLayers, profile == 66 ? 0 : 2) << profile;
    EXPECT_EQ(p.numBframes, profile == 66 ? 0 : 1) << profile;
    if (profile == 66) {
      EXPECT_EQ(changed, 1);
    }
  }
}

// Hierarchical B-frames keep the references of a group, and with
// non-reference P pictures in the top layer those P pictures wait in the
// store too; the level is raised until its picture store holds them (field
// pictures up to level 4.1, the last that allows them), and where no level
// does, validation codes fewer layers.
TEST(ProfileLevel, ThePictureStoreHoldsTheLayers) {
  // The store holds MaxDpbMbs divided by the frame size, rounded down. 1080p has 8160 macroblocks,
  // so level 4.0 holds 32768 / 8160 = 4 frames, enough for 4 layers but not for the 8 frames of 5
  // layers. Field coding rounds 720p up to 46 macroblock rows, and 32768 / 3680 still gives 8.
  // With P pictures CIF needs 7 + 7 = 14 frames: level 2.1 holds 12 and 2.2 holds 20.
  struct Case {
    const char *name;
    int profile, width, height, field, layers, nonRefP;
    // level is what the first call picks, the other three are what validation leaves. Where level
    // 4.1 or 5.1 ends the search, the level stays at what the other limits need and the layers
    // shrink instead, and the B-frames with them: 4 layers keep 7, 3 layers keep 3.
    int level, outLayers, outBframes, changed;
  } cases[] = {
      {"1080p, 4 layers: 4 frames at 4.0", 77, 1920, 1080, 0, 4, 0, 40, 4, 7, 0},
      {"1080p, 5 layers: 8 frames from 5.0", 77, 1920, 1080, 0, 5, 0, 50, 5, 15, 0},
      {"720p, 5 layers: 8 frames from 4.0", 77, 1280, 720, 0, 5, 0, 40, 5, 15, 0},
      {"720p, 4 layers fit 3.1", 77, 1280, 720, 0, 4, 0, 31, 4, 7, 0},
      {"CIF, 5 layers: 8 frames from 2.1", 77, 352, 288, 0, 5, 0, 21, 5, 15, 0},
      {"CIF, 4 layers fit 2.0", 77, 352, 288, 0, 4, 0, 20, 4, 7, 0},
      {"no layers keep the level", 77, 1920, 1080, 0, 0, 0, 40, 0, 0, 0},
      {"baseline drops the layers, not the level", 66, 1920, 1080, 0, 5, 0, 40, 0, 0, 1},
      {"720p fields, 5 layers: 8 frames of 2 x 23 rows at 4.0", 77, 1280, 720, 1, 5, 0, 40, 5, 15, 0},
      {"1080i, 5 layers: none up to 4.1, 4 layers at 4.0", 77, 1920, 1080, 1, 5, 0, 40, 4, 7, 1},
      {"2160p, 5 layers: 4 layers at 5.1", 77, 3840, 2160, 0, 5, 0, 51, 4, 7, 1},
      {"CIF, 5 layers, P pictures: 7 references and 7 waiting from 2.2", 77, 352, 288, 0, 5, 1, 22, 5, 15, 0},
      {"720p, 4 layers, P pictures: 3 references and 3 waiting from 4.0", 77, 1280, 720, 0, 4, 1, 40, 4, 7, 0},
      {"1080p, 3 layers, P pictures: 2 references and 1 waiting at 4.0", 77, 1920, 1080, 0, 3, 1, 40, 3, 3, 0},
      {"1080i, 5 layers, P pictures: 3 layers at 4.0", 77, 1920, 1080, 1, 5, 1, 40, 3, 3, 1},
  };
  for (const Case &c : cases) {
    jvtLibParams p = Defaults();
    p.profile_idc = static_cast<uint8_t>(c.profile);
    p.width = static_cast<int16_t>(c.width);
    p.height = static_cast<int16_t>(c.height);
    p.framesPerSec = 30;
    // A low target leaves the choice to picture size and layers for the large formats and, being
    // nonzero, keeps the automatic raise out. For CIF it already asks for level 2.0, because 1.3
    // ends at 768 kbit/s.
    p.targetBitsPerSec = 1000000;
    p.fieldEncode = static_cast<uint8_t>(c.field);
    p.useNonRefP = static_cast<uint8_t>(c.nonRefP);
    p.dhbfLayers = static_cast<uint8_t>(c.layers);
    // n layers span 2^(n-1) - 1 B-frames: 5 layers give 16 - 1 = 15 and 3 give 3. Zero layers are
    // handled apart, since the shift count would otherwise be -1.
    p.numBframes = p.numNonRefFrames = static_cast<uint8_t>(c.layers ? (1u << (c.layers - 1)) - 1 : 0);
    ASSERT_EQ(JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel), kNoErr);
    EXPECT_EQ(p.profileLevel.level_idc, c.level) << c.name;
    int changed = -1;
    ASSERT_EQ(ValidateEncOptionsBasedOnProfileAndLevel(&p.profileLevel, &p, &changed), kNoErr);
    EXPECT_EQ(p.dhbfLayers, c.outLayers) << c.name;
    EXPECT_EQ(p.numBframes, c.outBframes) << c.name;
    EXPECT_EQ(p.numNonRefFrames, c.outBframes) << c.name;
    // Other options of 1080p and 2160p change too (the vector limits).
    if (c.changed) {
      EXPECT_EQ(changed, 1) << c.name;
    }
  }
}

// The rate comes from time scale over duration, else from frames times time scale over elapsed
// time, else from the record. It goes into both the record and currentFrameRate.
TEST(ProfileLevel, RateParamsFollowTheSourceTiming) {
  struct Case {
    // The values stand for duration, elapsed time, time scale and frame number, in that order.
    JVTLibFrameTiming timing;
    float recordRate, current, level;
    float outRate, outCurrent, outLevel;
  };
  // 30000 / 1001 gives 29.97003, and 30 frames x 90000 / 90000 gives 30. The level rate rises to
  // the current rate from before the call, not to the new one: the first row moves from 24 to 25,
  // not to 29.97. It does not fall either, as the second row keeps 25 against a previous 24.
  const Case cases[] = {
      {{1001, 0, 30000, 5}, 30, 25, 24, 29.97003f, 29.97003f, 25},  // from the duration
      {{0, 90000, 90000, 30}, 30, 24, 25, 30, 30, 25},              // from elapsed time and frame count
      {{0, 0, 600, 3}, 12, 50, 25, 12, 12, 50},                     // the record's own rate
      {{1000, 0, 24000, 0}, 30, 50, 25, 24, 24, 25},                // frame 0 does not lift the level rate
      {{1, 5, 0, 5}, 25, 24, 24, 25, 25, 24},                       // no time scale: the record's rate
      {{0, -4, 600, 3}, 12, 50, 25, 12, 12, 50},                    // a negative elapsed time gives no rate
  };
  for (const Case &c : cases) {
    jvtLibParams p = Defaults();
    FrameRateRecord r{};
    // The record is input and output at once: its rate is the fallback when the timing yields
    // none, and it is then overwritten with the rate in use.
    r.framesPerSec = c.recordRate;
    p.currentFrameRate = c.current;
    p.levelFrameRate = c.level;
    ASSERT_EQ(JVTLibCompSetRateParams(&c.timing, &p, &r), kNoErr);
    EXPECT_FLOAT_EQ(r.framesPerSec, c.outRate);
    EXPECT_FLOAT_EQ(p.currentFrameRate, c.outCurrent);
    EXPECT_FLOAT_EQ(p.levelFrameRate, c.outLevel);
  }
  jvtLibParams p = Defaults();
  FrameRateRecord r{};
  JVTLibFrameTiming t{1, 1, 1, 1};
  // Without timing there is nothing to do, and the call succeeds even though the other two
  // pointers are null. Once timing is given, both of them are required.
  EXPECT_EQ(JVTLibCompSetRateParams(nullptr, nullptr, nullptr), kNoErr);
  EXPECT_EQ(JVTLibCompSetRateParams(&t, nullptr, &r), kErrMissingRecord);
  EXPECT_EQ(JVTLibCompSetRateParams(&t, &p, nullptr), kErrMissingRecord);
}

}  // namespace

namespace {

// Each option of the text that the profile or level takes away leaves one
// note that names it, its value and the profile; what the defaults, presets
// and usages set is dropped without a note.
TEST(ProfileLevel, TheParseNotesEachGivenOptionTheValidationDrops) {
  // The texts start with width and height, followed by the options. One option can leave two
  // notes: -118 3 first replaces the given B picture count with 2^2 - 1 = 3, and then Baseline
  // drops the layers. An empty string means that the parse must stay silent.
  const struct {
    const char *text;
    const char *notes;
  } cases[] = {
      {"352 288 -152 1", "-152 1 (8x8 transform) is dropped: the Main profile has no 8x8 transform; -153 100 selects "
                         "High\n"},
      {"352 288 -153 66 -152 1", "-152 1 (8x8 transform) is dropped: the Baseline profile has no 8x8 transform; -153 "
                                 "100 selects High\n"},
      {"352 288 -156 1", "-156 1 (scaling matrices) is dropped: the Main profile has no scaling matrices; -153 100 "
                         "selects High\n"},
      {"352 288 -153 66 -37 1", "-37 1 (CABAC) is dropped: the Baseline profile has no CABAC, the stream is CAVLC; "
                                "-153 77 selects Main\n"},
      {"352 288 -153 88 -37 1", "-37 1 (CABAC) is dropped: the Extended profile has no CABAC, the stream is CAVLC; "
                                "-153 77 selects Main\n"},
      {"352 288 -153 66 -06 2", "-06 2 (B pictures between reference pictures) is dropped: the Baseline profile has "
                                "no B pictures; -153 77 selects Main\n"},
      {"352 288 -153 66 -06 2 -118 3", "-118 3 (-dhbfLayers) replaces -06 (-numBframes): 3 B pictures between "
                                       "reference pictures\n"
                                       "-118 3 (hierarchical B layers) is dropped: the Baseline profile has no B "
                                       "pictures; -153 77 selects Main\n"},
      {"1920 1088 -150 1 -118 5", "-118 5 (hierarchical B layers) is lowered to 4: the picture store of level 4.0 "
                                  "holds 4 frames of this size, too few for 5 layers\n"},
      {"352 288 -93", "-93 (intra 8x8 only) has no effect without the 8x8 transform: there is no Intra 8x8 "
                      "prediction; -153 100 -152 1 gives it\n"},
      // -95 switches the transform on (and the profile to High), which also
      // gives -152 and -93 their effect; the faster decision ignores -95.
      {"352 288 -153 100 -95", "-95 (8x8 transform only for inter macroblocks) switches the 8x8 transform on (-152 "
                               "1): inter macroblocks have no other transform\n"},
      {"352 288 -95", "-95 (8x8 transform only for inter macroblocks) switches the 8x8 transform on and the profile "
                      "from Main to High (-153 100 -152 1): inter macroblocks have no other transform\n"},
      {"352 288 -152 1 -93 -95", "-95 (8x8 transform only for inter macroblocks) switches the 8x8 transform on and "
                                 "the profile from Main to High (-153 100 -152 1): inter macroblocks have no other "
                                 "transform\n"},
      {"352 288 -153 66 -95", "-95 (8x8 transform only for inter macroblocks) switches the 8x8 transform on and the "
                              "profile from Baseline to High (-153 100 -152 1): inter macroblocks have no other "
                              "transform\n"},
      {"352 288 -160 -95", "-95 (8x8 transform only for inter macroblocks) has no effect with -160: only the normal "
                           "mode decision keeps inter macroblocks to the 8x8 transform\n"},
      // Not given, or allowed: no note.
      {"352 288", ""},
      {"352 288 -37 1 -118 3", ""},
      {"352 288 -153 100 -152 1 -156 1 -93 -95", ""},
      {"352 288 -153 66", ""},
      {"352 288 -153 66 -101 s", ""},
      {"352 288 -117", ""},
  };
  for (const auto &c : cases) {
    jvtLibParams p;
    JVTLibCompParseReport report;
    ASSERT_EQ(optiontest::ParseLibrary(c.text, &p, &report), kNoErr) << c.text << ": " << report.message;
    // The whole text is compared, with its order and line ends, so an extra note fails as surely
    // as a missing one, and a change of wording has to be repeated in the table above.
    EXPECT_STREQ(report.notes, c.notes) << c.text;
  }
  // One line each when several are dropped.
  jvtLibParams p;
  JVTLibCompParseReport report;
  ASSERT_EQ(optiontest::ParseLibrary("352 288 -153 66 -37 1 -06 2 -152 1 -156 1", &p, &report), kNoErr);
  const std::string notes = report.notes;
  // Equal first and last positions mean that a code occurs at most once. A code that is absent
  // would pass as well, as both searches then return npos, so the count of four lines below is
  // needed to notice a missing note. The opening bracket ties the match to the start of a note,
  // because other notes may mention the same option in their advice.
  for (const char *code : {"-37 1 (", "-06 2 (", "-152 1 (", "-156 1 ("})
    EXPECT_EQ(notes.find(code), notes.rfind(code)) << code << "\n" << notes;
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 4) << notes;
}

}  // namespace
