// Decode-time control through the encoder's check: a stream too complex for
// a decoder that decodes a few frames ahead of display is coded again,
// picture by picture, until the decoder's own decode-time log finds it in
// time; the restriction levels on the way shape the motion searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/test_data.h"
#include "tests/encoder/support/decode_log.h"
#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::Clip;
using encodetest::DecodedPictureLog;
using encodetest::EncodeResult;

// The decode-ahead model tolerates this much delay behind the display.
constexpr int32_t kAllowedDeficitUsec = 100000;

// What the decoder's log at `fps` finds of a stream: the state after the
// worst picture it delivered and whether the model ever fell too far behind.
struct LogSummary {
  int32_t worstUsecAhead = 0;
  bool broken = false;
};

LogSummary DecodeLog(const EncodeResult &r, uint8_t fps) {
  std::vector<DecodedPictureLog> log;
  LogSummary s;
  EXPECT_TRUE(encodetest::DecodeWithLog(r.stream, fps, &log));
  EXPECT_FALSE(log.empty());
  for (const DecodedPictureLog &p : log) {
    s.worstUsecAhead = std::min(s.worstUsecAhead, p.uSecAhead);
    s.broken = s.broken || p.broken;
  }
  return s;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct BudgetCase {
  const char *name;
  std::vector<std::string> options;
};

void PrintTo(const BudgetCase &c, std::ostream *os) { *os << c.name; }

class DecodeBudget : public ::testing::TestWithParam<BudgetCase> {};

// At 240 pictures a second and a low QP a QCIF clip takes the modelled decoder
// longer than its display time: coded once, the decoder falls behind by
// more than the model tolerates. Under decode-time control the pictures
// that would take too long are coded again with stronger restrictions.
TEST_P(DecodeBudget, TooSlowToDecodeIsCodedAgainUntilItFits) {
  const BudgetCase &bc = GetParam();
  const Clip clip = encodetest::MakeSyntheticClip(176, 144, 16);
  const std::vector<std::string> base = Joined({"-21", "240"}, bc.options);
  const EncodeResult once = encodetest::Encode(clip, Joined({"-121", "0"}, base));
  ASSERT_EQ(0, once.status);
  const LogSummary onceLog = DecodeLog(once, 240);
  ASSERT_TRUE(onceLog.broken) << "the clip fits without control (" << onceLog.worstUsecAhead << " us at worst, " << once.stream.size() << " bytes): no case";

  const EncodeResult r = encodetest::Encode(clip, Joined({"-121", "1"}, base));
  ASSERT_EQ(0, r.status);
  ASSERT_EQ(clip.frames, r.pictures);
  ASSERT_EQ(size_t(r.pictures), r.decodeAheadUsec.size());
  for (size_t k = 0; k < r.decodeAheadUsec.size(); ++k)
    EXPECT_GE(r.decodeAheadUsec[k], -kAllowedDeficitUsec) << "picture " << k;
  const LogSummary s = DecodeLog(r, 240);
  EXPECT_FALSE(s.broken);
  EXPECT_GE(s.worstUsecAhead, -kAllowedDeficitUsec);
  EXPECT_LT(r.stream.size(), once.stream.size());
  encodetest::CheckDecoders(clip, r, std::string("dpb_budget_") + bc.name);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeBudget,
                         ::testing::Values(BudgetCase{"cavlc_ippp", {"-06", "0", "-08", "8"}},
                                           BudgetCase{"cabac_ippp_search_5", {"-06", "0", "-37", "1", "-15", "5", "-08", "2"}},
                                           BudgetCase{"cavlc_ibp_search_4", {"-06", "1", "-15", "4", "-08", "1"}},
                                           BudgetCase{"cavlc_slices_search_4", {"-06", "0", "-34", "3", "-15", "4", "-08", "8"}},
                                           BudgetCase{"cabac_slices", {"-06", "0", "-37", "1", "-34", "2", "-08", "4"}},
                                           BudgetCase{"faster_cabac", {"-06", "0", "-160", "-37", "1", "-08", "2"}}),
                         [](const ::testing::TestParamInfo<BudgetCase> &info) { return info.param.name; });

struct SearchCase {
  const char *name;
  std::vector<std::string> options;
  bool searchObject;  // the search object of -15 4 and 5, which honours the 16x16 restriction
};

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

class DecodeRestriction : public ::testing::TestWithParam<SearchCase> {};

bool IsPSlice(int sliceType) { return sliceType == 0 || sliceType == 5; }

uint32_t HardSubPelVectors(const DecodeComplexityInfo &c) {
  uint32_t n = 0;
  for (int s = 0; s < 4; ++s) n += c.inter.subPelClass[s][2] + c.inter.subPelClass[s][3];
  return n;
}

// Real motion at 60 pictures a second and QP 12: the control climbs the
// restriction levels. Every restricted picture of the search object keeps
// to 16x16 partitions; from the level that refuses them on, no partition
// vector of a P picture has both components at quarter or mixed phases.
TEST_P(DecodeRestriction, LevelsShapeTheSearch) {
  JVT_REQUIRE_SHARED();
  if (!encodetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const SearchCase &sc = GetParam();
  const Clip clip = encodetest::DecodeSharedClip("main_cabac_b.264", 352, 288, 6);
  ASSERT_FALSE(clip.i420.empty());
  const std::vector<std::string> base = Joined({"-06", "0", "-21", "60", "-08", "12"}, sc.options);
  const EncodeResult free = encodetest::Encode(clip, Joined({"-121", "0"}, base));
  ASSERT_EQ(0, free.status);
  uint32_t freeHard = 0;
  for (size_t k = 0; k < free.complexity.size(); ++k)
    if (IsPSlice(free.sliceTypes[k])) freeHard += HardSubPelVectors(free.complexity[k]);
  ASSERT_GT(freeHard, 0u) << "no hard sub-sample vectors to refuse: no case";

  const EncodeResult r = encodetest::Encode(clip, Joined({"-121", "1"}, base));
  ASSERT_EQ(0, r.status);
  ASSERT_EQ(clip.frames, r.pictures);
  int refusing = 0;
  for (size_t k = 0; k < r.complexity.size(); ++k) {
    SCOPED_TRACE(k);
    const DecodeComplexityOptions &o = r.restriction[k];
    const DecodeComplexityInfo &c = r.complexity[k];
    EXPECT_EQ(1, o.enable);
    if (!IsPSlice(r.sliceTypes[k])) continue;
    if (sc.searchObject && o.force16x16) {
      for (int s = 1; s < 4; ++s)
        for (int cls = 0; cls < 4; ++cls) EXPECT_EQ(0u, c.inter.subPelClass[s][cls]) << s << " " << cls;
    }
    if (o.preferFastSubPel && o.forceNoMediumAndHardSubPel) {
      ++refusing;
      EXPECT_EQ(0u, HardSubPelVectors(c)) << "level " << int(o.restrictionLevel);
    }
  }
  EXPECT_GT(refusing, 0);
  encodetest::CheckDecoders(clip, r, std::string("dpb_search_") + sc.name);
}

INSTANTIATE_TEST_SUITE_P(Searches, DecodeRestriction,
                         ::testing::Values(SearchCase{"search_4", {"-15", "4"}, true},
                                           SearchCase{"search_5_cabac", {"-15", "5", "-37", "1"}, true},
                                           SearchCase{"faster", {"-160"}, false},
                                           SearchCase{"faster_cabac", {"-160", "-37", "1"}, false}),
                         [](const ::testing::TestParamInfo<SearchCase> &info) { return info.param.name; });

}  // namespace
