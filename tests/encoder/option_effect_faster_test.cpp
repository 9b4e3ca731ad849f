// Settings that change what the faster mode decision (-160) codes: each row
// codes a small clip twice, once with the setting and once without, in a
// configuration where the setting has its effect; the streams must differ
// (or, where the setting has no effect in that configuration, be equal), and
// the stream with the setting decodes in ffmpeg and h264dec to the
// reconstruction. Option codes as in encode_check_test.cpp: -101 i the
// video-chat usage, whose pictures of 176x288 and 176x432 are stacks of two
// and three 176x144 sub-pictures (-30 0: at a fixed QP, without its rate
// control); -105 the largest vector component; -06 B pictures; -08 QP; -34
// slices; -37 1 CABAC; -27 and -28 the I and P QPs of the video-chat usage;
// -16 the intra pruning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/api/enc_handle.h"
#include "codec/core/frame.h"
#include "codec/core/motion_storage.h"
#include "codec/encoder/encoder_core.h"
#include "codec/mb/mb_context.h"
#include "jvtlib/params.h"
#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::EncodeResult;
using encodetest::HaveFfmpeg;
using encodetest::MakeSyntheticClip;

// The record the options give; with noComposite the usage is changed after
// the parse, so that every other setting stays the video-chat usage's own
// while the picture is no longer taken for a stack of sub-pictures.
// bFrames: B pictures between reference pictures, set in the record (the
// option text refuses them with the video-chat usage; the library takes a
// record that holds them).
jvtLibParams Record(const Clip &clip, const std::vector<std::string> &options, bool noComposite, uint8_t bFrames) {
  int status = 0;
  jvtLibParams p = encodetest::ParamsFor(clip, options, &status);
  EXPECT_EQ(status, 0);
  if (noComposite) p.usage = 0;
  if (bFrames) p.numBframes = p.numNonRefFrames = bFrames;
  return p;
}

struct EffectRow {
  const char *name;
  int width, height, frames;
  std::vector<std::string> without;  // both encodes take -160 first
  std::vector<std::string> with;     // empty: `without`, coded as a composite
  bool differs;                      // false: the setting has no effect here
  uint8_t bFrames = 0;               // B pictures set in both records
};

void PrintTo(const EffectRow &r, std::ostream *os) { *os << r.name; }

class OptionEffectFaster : public ::testing::TestWithParam<EffectRow> {};

TEST_P(OptionEffectFaster, ChangesTheStreamThatStillDecodes) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const EffectRow &row = GetParam();
  const Clip clip = MakeSyntheticClip(row.width, row.height, row.frames);
  std::vector<std::string> without = {"-160"}, with = {"-160"};
  without.insert(without.end(), row.without.begin(), row.without.end());
  const bool composite = row.with.empty();
  with.insert(with.end(), (composite ? row.without : row.with).begin(), (composite ? row.without : row.with).end());
  const EncodeResult a = encodetest::EncodeWithParams(clip, Record(clip, without, composite, row.bFrames));
  const EncodeResult b = encodetest::EncodeWithParams(clip, Record(clip, with, false, row.bFrames));
  ASSERT_EQ(a.status, 0) << row.name;
  ASSERT_EQ(b.status, 0) << row.name;
  ASSERT_EQ(b.pictures, row.frames) << row.name;
  if (row.differs)
    EXPECT_NE(a.stream, b.stream) << row.name << ": the setting left the stream as it was";
  else
    EXPECT_EQ(a.stream, b.stream) << row.name << ": the setting should have no effect here";
  CheckDecoders(clip, b, std::string("option_effect_faster_") + row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OptionEffectFaster,
    ::testing::Values(
        // A stack of two sub-pictures: skips and searched vectors stay in
        // their sub-picture (the vectors themselves are checked below).
        EffectRow{"composite_ippp", 176, 288, 6, {"-101", "i", "-30", "0", "-28", "30"}, {}, true},
        EffectRow{"composite_three_slices_cabac", 176, 432, 5, {"-101", "i", "-30", "0", "-34", "3", "-37", "1"}, {},
                  true},
        EffectRow{"composite_ibbp", 176, 288, 7, {"-101", "i", "-30", "0", "-28", "30"}, {}, true, 2},
        // 176x272 is no sub-picture stack: the usage alone changes nothing.
        EffectRow{"not_a_composite_size", 176, 272, 5, {"-101", "i", "-30", "0"}, {}, false},
        // The search takes a small range as it is given instead of
        // widening it to 16 samples.
        EffectRow{"search_range_8", 176, 144, 6, {"-105", "16", "-06", "1"}, {"-105", "8", "-06", "1"}, true},
        EffectRow{"search_range_12_cabac", 176, 144, 6, {"-105", "16", "-37", "1", "-06", "0"},
                  {"-105", "12", "-37", "1", "-06", "0"}, true},
        EffectRow{"search_range_2", 176, 144, 5, {"-105", "16", "-06", "0"}, {"-105", "2", "-06", "0"}, true},
        // The contextual intra pruning (-16 2, and -16 3 that also tries
        // every macroblock with a quiet 8x8 block) drops the intra try of a
        // macroblock whose 16x16 result moves like a neighbour's: in B
        // pictures from the skip and direct test or the search, in P
        // pictures from the 16x16 search, which runs before the intra try.
        EffectRow{"intra_pruning_contextual_b", 176, 144, 7, {"-16", "0", "-06", "2"}, {"-16", "2", "-06", "2"}, true},
        EffectRow{"intra_pruning_contextual_hd_b", 176, 144, 7, {"-16", "0", "-06", "2", "-37", "1"},
                  {"-16", "3", "-06", "2", "-37", "1"}, true},
        EffectRow{"intra_pruning_contextual_p", 176, 144, 5, {"-16", "0", "-06", "0"}, {"-16", "2", "-06", "0"},
                  true}),
    [](const ::testing::TestParamInfo<EffectRow> &info) { return std::string(info.param.name); });

// A stack of two 176x144 sub-pictures: the upper one pans down by two rows
// a picture, so that its vectors point across the sub-picture edges; the
// lower one stands still, so that it is mostly skipped.
Clip PanAboveStillBelow(int frames) {
  const int w = 176, h = 288;
  const Clip tall = MakeSyntheticClip(w, h + 2 * frames, 1);
  Clip c{w, h, frames, {}};
  c.i420.resize(c.PictureBytes() * size_t(frames));
  const size_t tallY = size_t(w) * tall.height, tallC = size_t(w / 2) * (tall.height / 2);
  for (int f = 0; f < frames; ++f) {
    uint8_t *dst = c.i420.data() + c.PictureBytes() * size_t(f);
    for (int plane = 0; plane < 3; ++plane) {
      const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h, shift = plane ? f : 2 * f;
      const uint8_t *src = tall.i420.data() + (plane == 0 ? 0 : tallY + (plane - 1) * tallC);
      uint8_t *out = dst + (plane == 0 ? 0 : size_t(w) * h + (plane - 1) * size_t(pw) * ph);
      for (int y = 0; y < ph; ++y) {
        const int from = y < ph / 2 ? y + shift : y;
        std::memcpy(out + size_t(y) * pw, src + size_t(from) * pw, size_t(pw));
      }
    }
  }
  return c;
}

// In a composite P picture of the faster path every skipped macroblock
// predicts from its own sub-picture (whole vertical vectors up to its edge
// rows, fractional ones 4 rows inside its top and 6 inside its bottom), and
// a searched macroblock on the first or last macroblock row of a
// sub-picture moves by whole samples only, all its 16 rows inside the
// sub-picture.
TEST(OptionEffectFaster, CompositeVectorsStayInTheirSubPicture) {
  const Clip clip = PanAboveStillBelow(8);
  const int subRows = 9, subHeight = 144;
  int skips = 0, edgeSearched = 0;
  const auto check = [&](const JVTLibCompHandle *h) {
    const Frame *pic = h->encoderCore->currPic;
    if (pic->sliceType != 0 || !pic->motionInfo.mbDecision || !pic->motionField) return;
    const uint32_t w = pic->motionField->widthMbs;
    for (uint32_t n = 0; n < pic->motionInfo.numMbs; ++n) {
      const MbDecisionInfo &d = pic->motionInfo.mbDecision[n];
      if (!d.isInter) continue;
      const int row = int(n / w), index = row / subRows;
      const int top = subHeight * index, bottom = subHeight * (index + 1) - 1;
      const MbPartEntry *e = pic->motionField->GetMbParts(n);
      if (d.isSkipped) {
        ++skips;
        const int y = e[0].mvL0[1], pos = (y >> 2) + 16 * row;
        const bool whole = (y & 3) == 0;
        EXPECT_GE(pos, whole ? top : top + 4) << "skipped macroblock " << n;
        EXPECT_LE(pos + 15, whole ? bottom : bottom - 6) << "skipped macroblock " << n;
        continue;
      }
      if (row % subRows != 0 && row % subRows != subRows - 1) continue;
      ++edgeSearched;
      const PartitionLayoutRecord &layout = PartitionLayoutTable[e[0].u.map4x4ToPartIdx % kPartitionLayoutRecords];
      for (int p = 0; p < 16 && layout.firstBlockOfPart[p] != 255; ++p) {
        if (e[p].refIdxL0 == kRefIdxNone) continue;
        EXPECT_EQ(e[p].mvL0[0] & 3, 0) << "macroblock " << n << " partition " << p;
        EXPECT_EQ(e[p].mvL0[1] & 3, 0) << "macroblock " << n << " partition " << p;
        const int pos = (e[p].mvL0[1] >> 2) + 16 * row;
        EXPECT_GE(pos, top) << "macroblock " << n << " partition " << p;
        EXPECT_LE(pos + 15, bottom) << "macroblock " << n << " partition " << p;
      }
    }
  };
  int status = 0;
  JVTLibCompHandle *h = encodetest::NewEncoder(clip, {"-160", "-101", "i", "-30", "0", "-27", "30", "-28", "30"}, clip.frames,
                                              &status);
  ASSERT_NE(h, nullptr) << status;
  const EncodeResult r = encodetest::EncodeWith(h, clip, {}, check);
  ASSERT_EQ(r.status, 0);
  EXPECT_GT(skips, 0);
  EXPECT_GT(edgeSearched, 0);
}

}  // namespace
