// The decoder control's small operations: hole subtraction of the picture
// recovery, picture geometry, the deblocking skip of non-reference slices,
// implicit weights, the zero-motion row kernels, the frame-type query and
// the handle's options and creation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/decoder/decode_picture.h"
#include "codec/decoder/pred_weight_tables.h"
#include "codec/decoder/slice_decode.h"
#include "codec/loopfilter/loop_filter.h"
#include "jvtlib/decoder.h"
#include "tests/common/twin.h"

namespace {

// ---------------------------------------------------------------------------
// Hole list

struct HoleCase {
  // Both ends are inclusive macroblock indexes, and -1, -1 stands for a slice that decoded no
  // macroblocks.
  int32_t first, last;
  // The hole lists before and after the subtraction, as inclusive pairs in ascending order. A hole
  // that is used up completely is not removed: it stays in the list as -1, -1, so the first case
  // still expects a count of 1.
  std::vector<std::pair<int32_t, int32_t>> before, after;
};

// Each case loads a hole list into plain arrays, subtracts one decoded range in place and compares
// the result. Only a hole that contains the whole range changes. Taking 20..29 out of 0..98 leaves
// 0..19 and 30..98, while 15..35 touches two holes and alters neither.
TEST(RecoverPictureHoles, SubtractingARangeShrinksOrSplitsTheHoleThatHoldsIt) {
  const HoleCase cases[] = {
      {0, 98, {{0, 98}}, {{-1, -1}}},                  // whole picture decoded
      {0, 10, {{0, 98}}, {{11, 98}}},                  // front
      {50, 98, {{0, 98}}, {{0, 49}}},                  // back
      {20, 29, {{0, 98}}, {{0, 19}, {30, 98}}},        // middle: split
      {40, 49, {{0, 19}, {30, 98}}, {{0, 19}, {30, 39}, {50, 98}}},
      {15, 35, {{0, 19}, {30, 98}}, {{0, 19}, {30, 98}}},  // spans two holes: no hole holds it
      {-1, -1, {{0, 98}}, {{0, 98}}},                  // an undecoded slice
  };
  for (const HoleCase &c : cases) {
    // The arrays need room beyond the starting count, because a split adds an entry; the largest
    // case here ends with three holes.
    int32_t starts[8], ends[8];
    uint32_t count = uint32_t(c.before.size());
    for (uint32_t i = 0; i < count; ++i) starts[i] = c.before[i].first, ends[i] = c.before[i].second;
    // The count goes in as the number of holes and comes back updated, so the loops below must
    // read it after the call.
    SubtractRangeFromHoles(c.first, c.last, starts, ends, &count);
    // This has to stop the test on a mismatch, since the loop below indexes the expected list by
    // the returned count.
    ASSERT_EQ(count, c.after.size()) << c.first << ".." << c.last;
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(starts[i], c.after[i].first) << c.first << ".." << c.last << " hole " << i;
      EXPECT_EQ(ends[i], c.after[i].second) << c.first << ".." << c.last << " hole " << i;
    }
  }
}

TEST(RecoverPictureHoles, CountsOnlyRangesOfDecodedSlices) {
  // The middle slice is undecoded. Counting it as last - first + 1 would add -1 - (-1) + 1 = 1
  // macroblock, so the sum is right only if it is left out.
  SliceDecoParam p[3] = {};
  p[0].firstMbIdx = 0, p[0].lastMbIdx = 32;
  p[1].firstMbIdx = -1, p[1].lastMbIdx = -1;
  p[2].firstMbIdx = 66, p[2].lastMbIdx = 98;
  // Inclusive ranges: 0..32 and 66..98 hold 33 macroblocks each.
  EXPECT_EQ(GetNumMbsProcessedInPic(p, 3), 33u + 33u);
}

// ---------------------------------------------------------------------------
// Picture geometry

struct GeometryWords {
  // Sizes and crop edges in luma samples. The right and bottom values are positions measured from
  // the left and top, not amounts cut off: 13 units of 2 samples on a width of 352 give 352 - 26 =
  // 326.
  uint32_t width, height, cropLeft, cropRight, cropTop, cropBottom;
};
struct GeometryCase {
  // The four offsets are in the crop units of the SPS, not in samples.
  int32_t frameMbsOnly, crop, left, right, top, bottom;
  // 1 asks for the geometry of the whole frame, 0 for that of a single field.
  uint32_t fullFrame;
  GeometryWords expected;
};

// Horizontal units are 2 samples throughout. Vertical units are 2 rows for frames-only streams, 4
// frame rows when fields are allowed, and 2 rows when the same stream is seen as one field. A
// bottom offset of 2 therefore cuts 8 rows from 1088 to 1080, or 4 from 544 to 540.
TEST(PictureGeometry, CropUnitsFollowTheFrameStructure) {
  const GeometryCase cases[] = {
      {1, 0, 0, 0, 0, 0, 1, {352, 288, 0, 352, 0, 288}},
      {1, 1, 13, 13, 30, 30, 1, {352, 288, 26, 326, 60, 228}},
      {1, 1, 0, 0, 0, 4, 1, {1920, 1088, 0, 1920, 0, 1080}},
      // Field coding: the vertical crop unit is 4 rows of the frame.
      {0, 1, 0, 0, 0, 2, 1, {1920, 1088, 0, 1920, 0, 1080}},
      // The same SPS seen as one field.
      {0, 1, 0, 0, 0, 2, 0, {1920, 544, 0, 1920, 0, 540}},
  };
  for (const GeometryCase &c : cases) {
    auto sps = std::make_unique<SeqParamSet>();
    std::memset(sps.get(), 0, sizeof(SeqParamSet));
    sps->pic_width_in_mbs_minus1 = int32_t(c.expected.width / 16 - 1);
    sps->frame_mbs_only_flag = c.frameMbsOnly;
    // The SPS describes the frame, so a field's expected height is doubled first. With fields
    // allowed a map unit covers two macroblock rows: 2 x 544 / 16 / 2 - 1 = 33. For the 288-row
    // frames-only picture it is 288 / 16 / 1 - 1 = 17.
    sps->pic_height_in_map_units_minus1 =
        int32_t((c.fullFrame ? c.expected.height : 2 * c.expected.height) / 16 / (2 - c.frameMbsOnly) - 1);
    sps->frame_cropping_flag = c.crop;
    sps->frame_crop_left_offset = c.left;
    sps->frame_crop_right_offset = c.right;
    sps->frame_crop_top_offset = c.top;
    sps->frame_crop_bottom_offset = c.bottom;
    PictureGeometry g;
    ComputePictureGeometryFromSPS(sps.get(), &g, c.fullFrame);
    EXPECT_EQ(g.width, c.expected.width);
    EXPECT_EQ(g.height, c.expected.height);
    EXPECT_EQ(g.cropLeft, c.expected.cropLeft);
    EXPECT_EQ(g.cropRight, c.expected.cropRight);
    EXPECT_EQ(g.cropTop, c.expected.cropTop);
    EXPECT_EQ(g.cropBottom, c.expected.cropBottom);
    // Without VUI the video-signal words keep their defaults.
    EXPECT_EQ(g.video_format, 5u);
    // In H.264, 5 and 2 are the "unspecified" codes of these two fields, which is why zero would
    // be the wrong default.
    EXPECT_EQ(g.matrix_coefficients, 2u);
  }
}

// ---------------------------------------------------------------------------
// Deblocking skip of non-reference slices

TEST(NonRefDeblockSkip, SkipsOnlyNonReferenceSlicesBelowTheThreshold) {
  struct Case {
    // The average QP is sum / count. In the first row 20 * 63 / 64 is 19 in integer arithmetic, so
    // the sum is 19 + 40 = 59 and 59 / 5 gives 11.
    uint32_t sum, count, threshold, isReference;
    // Filter modes follow the slice header's numbering: 0 filters, 1 is off, 2 filters but not
    // across slice edges. The last row has an average of 100, far above the threshold, so its 1
    // must come from leaving the mode alone.
    uint8_t filterMode, expected;
  } cases[] = {
      {20 * 63 / 64 + 10 * 4, 5, 20, 0, 0, 1},  // average 11 below 20: skipped
      {20 * 63 / 64 + 30 * 4, 5, 20, 0, 0, 0},  // average 27: filtered
      {20 * 63 / 64 + 10 * 4, 5, 20, 1, 0, 0},  // reference slices are always filtered
      {0, 1, 0, 0, 0, 0},                        // threshold 0: off
      {0, 1, 20, 0, 2, 1},                       // mode 2 (not across slices) becomes skip too
      {100, 1, 20, 0, 1, 1},                     // already off stays off
  };
  for (const Case &c : cases) {
    SliceLoopFilterParams r{};
    r.qpSum = c.sum;
    r.qpCount = c.count;
    r.filterMode = c.filterMode;
    DecideNonRefDeblockSkip(&r, c.threshold, c.isReference);
    EXPECT_EQ(r.filterMode, c.expected) << c.sum << "/" << c.count << " threshold " << c.threshold;
  }
}

// ---------------------------------------------------------------------------
// Implicit weights

struct WeightFixture {
  // The context keeps raw pointers into this object and to the info block it owns, so a fixture
  // must stay where it was built for as long as the context is in use.
  MacroBlockCtx ctx{};
  std::unique_ptr<MbPredInfo> info = std::make_unique<MbPredInfo>();
  // These own the frames; the two reference lists below only borrow them, and their slots stay
  // null until a test fills them.
  std::unique_ptr<Frame> frames[4];
  Frame *list0[kRefPicListSlots] = {};
  Frame *list1[kRefPicListSlots] = {};
  WeightFixture() {
    std::memset(info.get(), 0, sizeof(MbPredInfo));
    ctx.mbPredInfoPtr = info.get();
    ctx.refPicList0 = list0;
    ctx.refPicList1 = list1;
    for (auto &f : frames) {
      f = std::make_unique<Frame>();
      std::memset(f.get(), 0, sizeof(Frame));
    }
  }
};

// With tb = cur - poc0 and td = poc1 - poc0, w1 is DistScaleFactor >> 2 and w0 is 64 - w1. For POC
// 2 between 0 and 8 the factor is 64, giving w1 = 16 and w0 = 48, so the nearer picture weighs
// more. Equal POCs, a long-term reference or an out-of-range w1 give 32 and 32.
TEST(ImplicitWeights, FollowThePictureDistances) {
  struct Case {
    int32_t cur, poc0, poc1;
    uint8_t longTerm;
    int32_t w0, w1;
  } cases[] = {
      {4, 0, 8, 0, 32, 32},   // halfway
      {4, 4, 4, 0, 32, 32},   // both references at one POC
      {2, 0, 8, 0, 48, 16},   // tb 2, td 8: DistScaleFactor 64
      {6, 0, 8, 0, 16, 48},   // DistScaleFactor 192
      {2, 0, 8, 1, 32, 32},   // long-term reference
      {-60, 0, 2, 0, 32, 32}, // w1 below -64 falls back
  };
  for (const Case &c : cases) {
    WeightFixture f;
    f.frames[0]->PicOrderCnt = c.poc0;
    f.frames[1]->PicOrderCnt = c.poc1;
    // Only the list 1 frame is marked, so one long-term reference of the pair is enough to turn
    // distance weighting off.
    f.frames[1]->isLongTerm = c.longTerm;
    f.list0[0] = f.frames[0].get();
    f.list1[0] = f.frames[1].get();
    f.ctx.currPicPOC = c.cur;
    PicParamSet pps{};
    // 2 selects implicit weights, derived from the POCs rather than read from the slice header.
    pps.weighted_bipred_idc = 2;
    auto sh = std::make_unique<SliceHeader>();
    std::memset(sh.get(), 0, sizeof(SliceHeader));
    // Slice type 1 is B; implicit weights exist only for B slices.
    sh->slice_type = 1;
    sh->predOffset[0][0][0] = 9;  // must not survive in implicit mode
    SetUpWeightedPrediction(&pps, sh.get(), &f.ctx);
    const PredWeightTables &t = f.info->predWeightTables;
    EXPECT_EQ(t.weighted_bipred_idc, 2);
    // With a denominator of 2^5 a weight of 32 means 1.0, and the matching rounding term is 1 << 4
    // = 16.
    EXPECT_EQ(t.luma_log2_weight_denom, 5);
    for (int comp = 0; comp < 3; ++comp) {
      EXPECT_EQ(t.w0[0][comp], c.w0) << c.cur << " " << c.poc0 << " " << c.poc1;
      EXPECT_EQ(t.w1[0][comp], c.w1) << c.cur << " " << c.poc0 << " " << c.poc1;
    }
    EXPECT_EQ(t.offsetL0[0][0], 0);
    // Single-list partitions predict unweighted.
    EXPECT_EQ(t.weightL0[0][0], 32);
    EXPECT_EQ(t.weightL1[0][2], 32);
    EXPECT_EQ(t.lumaRound, 16);
  }
}

// A reference pair is stored at 32 * list 0 index + list 1 index, each weight taken from its own
// list. The second half runs a P slice through the same context to show that the B slice's state
// is reset.
TEST(ExplicitWeights, CopyTheHeaderTablesAndPairTheListWeights) {
  WeightFixture f;
  PicParamSet pps{};
  pps.weighted_bipred_idc = 1;
  auto sh = std::make_unique<SliceHeader>();
  std::memset(sh.get(), 0, sizeof(SliceHeader));
  // Types 5 to 9 mean the same as 0 to 4, so 6 is a B slice, and the 5 used further down is a P
  // slice.
  sh->slice_type = 6;
  // The header stores counts minus one: two active references in list 0 and three in list 1.
  sh->num_ref_idx_l0_active_minus1 = 1;
  sh->num_ref_idx_l1_active_minus1 = 2;
  sh->luma_log2_weight_denom = 3;
  sh->chroma_log2_weight_denom = 0;
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) {
      // Weights differ by list and by index, so a swapped list or index shows in the values: pair
      // (1, 2) must give 10 + 1 = 11 and 20 + 2 = 22.
      sh->predWeight[0][i][c] = 10 + i;
      sh->predWeight[1][i][c] = 20 + i;
      sh->predOffset[1][i][c] = -i;
    }
  SetUpWeightedPrediction(&pps, sh.get(), &f.ctx);
  // A reference, not a copy, so the checks after the second call see the rewritten tables.
  const PredWeightTables &t = f.info->predWeightTables;
  // Single-list rounding is half of 2^3, which is 4; two-list prediction shifts one bit more, so
  // its rounding is 8.
  EXPECT_EQ(t.lumaRound, 4);
  EXPECT_EQ(t.lumaBiRound, 8);
  // A denominator of 0 means no shift, so the rounding must be 0 instead of coming from a shift by
  // -1.
  EXPECT_EQ(t.chromaRound, 0);
  EXPECT_EQ(t.offsetL1[2][1], -2);
  EXPECT_EQ(t.w0[32 * 1 + 2][0], 11);
  EXPECT_EQ(t.w1[32 * 1 + 2][0], 22);
  // P slices never weight through the B-slice switch; a partition weighting
  // kept from the slice before is forgotten.
  f.info->predWeightTables.lastPartKey = 0x10000D;
  sh->slice_type = 5;
  SetUpWeightedPrediction(&pps, sh.get(), &f.ctx);
  EXPECT_EQ(t.weighted_bipred_idc, 0);
  EXPECT_EQ(t.weighted_pred_flag, 0);
  EXPECT_EQ(t.lastPartKey, 0u);
}

// ---------------------------------------------------------------------------
// Row kernels of the zero-motion groups

TEST(ZeroMotionRows, AverageRowsTwinsAgree) {
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern p, int) {
    const int width = 16 * rng.Range(1, 12);
    const int rows = rng.Range(1, 16);
    // Rows may be followed by up to 48 bytes of padding, which the kernels have to leave alone.
    const int stride = width + 16 * rng.Range(0, 3);
    const size_t bytes = size_t(stride) * rows;
    const size_t misalign = size_t(rng.Range(0, 15));
    // Adding 5 modulo 16 gives the second source a different misalignment from the first in every
    // case.
    twin::GuardedBuffer a(bytes, misalign), b(bytes, (misalign + 5) % 16), portable(bytes, misalign),
        simd(bytes, misalign);
    twin::Fill(rng, p, a.data(), bytes);
    twin::Fill(rng, p, b.data(), bytes);
    // Both destinations start with the same bytes, so the comparison over the full stride also
    // catches a kernel that writes into the padding between rows.
    std::memcpy(simd.data(), portable.data(), bytes);
    AverageRows(portable.data(), a.data(), b.data(), width, rows, stride);
    AverageRows_SSE2(simd.data(), a.data(), b.data(), width, rows, stride);
    ASSERT_TRUE(twin::SameBytes(portable.data(), simd.data(), bytes));
    ASSERT_TRUE(portable.GuardsIntact() && simd.GuardsIntact());
    // Agreement alone would let both twins share a mistake, so one byte is checked against the
    // formula, which rounds halves up: 1 and 2 average to 2.
    ASSERT_EQ(portable.data()[0], uint8_t((a.data()[0] + b.data()[0] + 1) >> 1));
  });
}

// ---------------------------------------------------------------------------
// Frame-type query

TEST(CheckFrameType, ReportsTheFirstSliceOfTheSample) {
  struct Case {
    std::vector<uint8_t> sample;
    // 0 is start-code framing and 5 is a 4-byte length before each unit.
    uint32_t format;
    int status;
    // refBits is nal_ref_idc left in its place in the NAL header, the header byte & 0x60: 0x65
    // gives 0x60 and 0x41 gives 0x40.
    uint32_t isIdr, refBits;
  } cases[] = {
      {{0, 0, 1, 0x06, 0x05, 0x80, 0, 0, 1, 0x21, 0x88}, 0, 0, 0, 0x20},
      {{0, 0, 0, 1, 0x41, 0x9a}, 0, 0, 0, 0x40},
      {{0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65, 0x88}, 0, 0, 1, 0x60},
      {{0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xce}, 0, 0, 0, 0},  // parameter sets only
      {{0, 0, 0, 2, 0x01, 0x9a}, 5, 0, 0, 0},                    // non-reference slice, 4-byte prefix
      {{0, 0, 0, 9, 0x01, 0x9a}, 5, -1, 0, 0},                   // first prefix beyond the sample
      {{0, 0, 1, 0x65}, 7, -1, 0, 0},                            // unknown framing
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> sample = c.sample;
    // Preset to a value no case expects, so the zeros prove that the outputs are written on
    // failure as well.
    uint32_t isIdr = 9, refBits = 9;
    EXPECT_EQ(JVTLibDecoCheckFrameType(22, 18, c.format, uint32_t(sample.size()), sample.data(), &isIdr, &refBits),
              c.status);
    EXPECT_EQ(isIdr, c.isIdr);
    EXPECT_EQ(refBits, c.refBits);
  }
  uint32_t isIdr = 5, refBits = 5;
  // An empty sample with a null pointer counts as success and reports zeros, like a sample without
  // slices.
  EXPECT_EQ(JVTLibDecoCheckFrameType(22, 18, 0, 0, nullptr, &isIdr, &refBits), 0);
  EXPECT_EQ(isIdr + refBits, 0u);
}

// ---------------------------------------------------------------------------
// Handle creation

// A PPS (id 0, SPS 0, CAVLC) for the SPS below.
const uint8_t kPps[] = {0x68, 0xce, 0x38, 0x80};

// A Baseline SPS (id 0) of 22 x 18 macroblocks, frames only.
std::vector<uint8_t> CifSps() { return {0x67, 0x42, 0x00, 0x1e, 0xf4, 0x0b, 0x04, 0xb2}; }

// The options are both input and output. Word 4 becomes 2 when given as 0, is limited to 16 when
// given as 40, and keeps 7; words 0, 5 and 6 go in as zero and come back filled.
TEST(DecoderHandle, OptionDefaultsAreWrittenBack) {
  const std::vector<uint8_t> sps = CifSps();
  const uint32_t spsSize = uint32_t(sps.size()), ppsSize = sizeof(kPps);
  struct Case {
    int32_t word4, expected4;
  } cases[] = {{0, 2}, {40, 16}, {7, 7}};
  for (const Case &c : cases) {
    JVTLibDecoOptions o{};
    o.words[4] = c.word4;
    JVTLibDecoHandle *h = nullptr;
    // Parameter sets are passed as bytes, an array of sizes and a count, SPS first and then PPS.
    ASSERT_EQ(JVTLibDecoNew(&h, sps.data(), &spsSize, 1, kPps, &ppsSize, 1, 0, &o, 0, 0), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_GE(o.words[0], 1);
    EXPECT_EQ(o.words[4], c.expected4);
    EXPECT_EQ(o.words[5], 1);
    EXPECT_EQ(o.words[6], 8);
    EXPECT_EQ(JVTLibDecoGetWidthInMbs(h), 22u);
    EXPECT_EQ(JVTLibDecoGetHeightInMapUnits(h), 18u);
    EXPECT_EQ(JVTLibDecoGetFrameMbsOnlyFlag(h), 1u);
    EXPECT_EQ(JVTLibDecoGetStructureCode(h), 1u);
    // Report bits off: no report list, empty getters.
    EXPECT_EQ(DecoGetRefreshedSliceCount(h), 0u);
    EXPECT_EQ(DecoGetSkippedSliceList(h), nullptr);
    JVTLibDecoDispose(h);
  }
  JVTLibDecoDispose(nullptr);
  EXPECT_EQ(DecoDispose(nullptr), 0);
  EXPECT_EQ(JVTLibDecoGetFrameMbsOnlyFlag(nullptr), 0u);
}

// Each setter sets its bit and no other; each test reads its own bit out of
// any word; the decoder context takes the switches from the bits through
// them.
TEST(DecoderHandle, OptionBitsAreSetTestedAndTakenByTheContext) {
  using Setter = void (*)(uint32_t *);
  struct Case {
    const char *name;
    Setter set;
    uint32_t bit;
    bool refreshed, skipped, bit16;
  } cases[] = {{"none", nullptr, 0, false, false, false},
               {"refreshed slices", DecoOptionsSetReportRefreshedSlices, 4, true, false, false},
               {"skipped slices", DecoOptionsSetReportSkippedSlices, 8, false, true, false},
               {"no complexity tag", DecoOptionsSetBit16, 16, false, false, true}};
  const std::vector<uint8_t> sps = CifSps();
  const uint32_t spsSize = uint32_t(sps.size()), ppsSize = sizeof(kPps);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from 0 and from all the other bits set catches a setter that overwrites the word
    // and a test that looks at more than its own bit.
    for (const uint32_t others : {0u, ~(4u | 8u | 16u)}) {
      uint32_t bits = others;
      if (c.set) c.set(&bits);
      EXPECT_EQ(bits, others | c.bit);
      EXPECT_EQ(DecoOptionsTestReportRefreshedSlices(bits), c.refreshed ? 1u : 0u);
      EXPECT_EQ(DecoOptionsTestReportSkippedSlices(bits), c.skipped ? 1u : 0u);
      EXPECT_EQ(DecoOptionsTestBit16(bits), c.bit16 ? 1u : 0u);
    }
    JVTLibDecoOptions o{};
    JVTLibDecoHandle *h = nullptr;
    // The report bits travel as a separate argument after the options structure, not inside it.
    ASSERT_EQ(JVTLibDecoNew(&h, sps.data(), &spsSize, 1, kPps, &ppsSize, 1, 0, &o, c.bit, 0), 0);
    EXPECT_EQ(h->decoContext->fReportRefreshedSlices, c.refreshed ? 1u : 0u);
    EXPECT_EQ(h->decoContext->fReportSkippedSlices, c.skipped ? 1u : 0u);
    EXPECT_EQ(h->decoContext->optionBit16, c.bit16 ? 1u : 0u);
    JVTLibDecoDispose(h);
  }
}

TEST(DecoderHandle, BrokenParameterSetFailsCreationWithANullHandle) {
  const std::vector<uint8_t> sps = CifSps();
  // Two PPS units back to back, divided only by the sizes below: the first is the good one, the
  // second is broken.
  const uint8_t pps[] = {0x68, 0xce, 0x38, 0x80, 0x68, 0xff, 0xff, 0xff};
  const uint32_t spsSize = uint32_t(sps.size());
  const uint32_t ppsSizes[2] = {4, 4};
  JVTLibDecoOptions o{};
  // A non-null marker that is never dereferenced; it shows that the failing call itself clears the
  // handle.
  JVTLibDecoHandle *h = reinterpret_cast<JVTLibDecoHandle *>(1);
  EXPECT_NE(JVTLibDecoNew(&h, sps.data(), &spsSize, 1, pps, ppsSizes, 2, 0, &o, 0, 0), 0);
  EXPECT_EQ(h, nullptr);
  // No SPS at all.
  h = reinterpret_cast<JVTLibDecoHandle *>(1);
  // The PPS count is 1 here, so the broken unit is not passed and the absent SPS is what makes
  // creation fail.
  EXPECT_NE(JVTLibDecoNew(&h, nullptr, nullptr, 0, pps, ppsSizes, 1, 0, &o, 0, 0), 0);
  EXPECT_EQ(h, nullptr);
}

// Creation is repeated with the failure moved one allocation later each round, until a round
// succeeds. Every failing round must return a null handle and bring the live block count back to
// where it started.
TEST(DecoderHandle, EveryFailedAllocationLeavesNothingBehind) {
  const std::vector<uint8_t> sps = CifSps();
  const uint32_t spsSize = uint32_t(sps.size()), ppsSize = sizeof(kPps);
  // Taken before the first round, so blocks already alive at that point are not counted as leaks.
  const long baseline = MemoryTestHook_LiveBlocks();
  bool succeeded = false;
  // 400 is only a ceiling; the loop normally ends at the first k that creation never reaches.
  for (long k = 0; k < 400 && !succeeded; ++k) {
    JVTLibDecoOptions o{};
    o.words[0] = 2;
    JVTLibDecoHandle *h = nullptr;
    MemoryTestHook_FailAfter(k);
    const int status = JVTLibDecoNew(&h, sps.data(), &spsSize, 1, kPps, &ppsSize, 1, 0, &o, 0, 0);
    // Switched off before anything else runs, so the failure cannot strike outside the creation
    // call.
    MemoryTestHook_FailAfter(-1);
    if (status == 0) {
      ASSERT_NE(h, nullptr);
      succeeded = true;
      JVTLibDecoDispose(h);
    } else {
      EXPECT_EQ(h, nullptr) << "allocation " << k;
    }
    // Checked after both outcomes, so it covers the cleanup of a failed creation and the disposal
    // of a finished handle.
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), baseline) << "allocation " << k;
  }
  // Without this, a creation that failed in all 400 rounds would still pass.
  EXPECT_TRUE(succeeded);
}

}  // namespace
