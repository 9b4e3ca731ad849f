// Writing refinement records into the macroblock layer: the motion-vector
// differences it leaves, decoded by the decoder's motion-vector decoding
// on random neighbourhoods, give back the record's motion, and the
// predictors it reports are those of the record's own shape. The whole
// refinement of one macroblock on a picture moved by a known vector, its
// skip decision priced by trial coding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/encoder/decision/md_refinement.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/mv_decode.h"
#include "codec/motion/mb_refinement.h"
#include "tests/common/twin.h"
#include "tests/inter/support/test_frame.h"
#include "tests/mb/support/mb_motion_world.h"
#include "tests/mb/support/mb_record.h"

namespace {

using Mb = mbtest::MbRecord;

PackedMv Mv(int x, int y) { return PackMv(static_cast<int16_t>(x), static_cast<int16_t>(y)); }

// Reference pictures and the colocated motion field of a B picture.
struct Pictures {
  std::unique_ptr<Frame> ref0{new Frame()}, ref1{new Frame()};
  PicMotionField field{};
  std::vector<MbPartEntry *> slots;
  MbPartEntry colMb[16] = {};

  void Init(int count) {
    PicMotionFieldSetDefaults(&field);
    colMb[0].u.map4x4ToPartIdx = kLayout16x16;
    colMb[0].refIdxL0 = 0, colMb[0].refIdxL1 = 0, colMb[0].picIdL0 = colMb[0].picIdL1 = 1;
    slots.assign(count, colMb);
    field.mbParts = slots.data();
    field.numMbSlots = count;
    ref1->motionField = &field;
    ref0->PicOrderCnt = -2;
    ref1->PicOrderCnt = 2;
  }
  void Attach(Mb &m, int refs) {
    m.list0[0] = ref0.get();
    m.list1[0] = ref1.get();
    for (int i = 1; i < refs; ++i) m.list0[i] = m.list1[i] = ref0.get();
    m.ctx.refPicList0 = m.list0;
    m.ctx.refPicList1 = m.list1;
    m.ctx.numRefIdxL0 = m.ctx.numRefIdxL1 = refs;
    m.ctx.colPic = ref1.get();
    for (int i = 0; i < 66; ++i) m.ctx.refIdxToPicId[i] = static_cast<uint8_t>(i + 1);
    m.ctx.refIdxToPicId[32] = m.ctx.refIdxToPicId[65] = 0;
    m.ctx.picIdToFrame[1] = ref0.get();
    m.ctx.picIdToRefIdxL0[1] = 0;
  }
};

void Bind(Mb &m, oracle::MotionWorld &world, int n, bool isB, int refs) {
  m.ctx.slice_type = isB ? 1 : 0;
  m.predInfo->num_ref_idx_l0_active_minus1 = m.predInfo->num_ref_idx_l1_active_minus1 = static_cast<uint8_t>(refs - 1);
  m.predInfo->direct_8x8_inference_flag = 1;
  m.ctx.mbHeaderPtr = &m.header;
  m.ctx.mbPredInfoPtr = m.predInfo.get();
  world.Attach(n, &m.ctx, &m.current);
  m.current.mbParts = m.store;
}

PartitionCandidate Part(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int lists, twin::Rng &rng, int refs) {
  PartitionCandidate p{};
  p.x = x, p.y = y, p.size = static_cast<uint16_t>(w | h << 8);
  p.refIdxL0 = (lists & 1) ? static_cast<uint8_t>(rng.Range(0, refs - 1)) : kMotionRefIdxUnused;
  p.refIdxL1 = (lists & 2) ? static_cast<uint8_t>(rng.Range(0, refs - 1)) : kMotionRefIdxUnused;
  p.mvL0 = (lists & 1) ? Mv(rng.Range(-40, 40), rng.Range(-40, 40)) : 0;
  p.mvL1 = (lists & 2) ? Mv(rng.Range(-40, 40), rng.Range(-40, 40)) : 0;
  return p;
}

// A random record of shape 0 16x16, 1 16x8, 2 8x16, 3 8x8 blocks (P: each
// block split at random into 8x8, 8x4, 4x8 or 4x4).
MbMotionCandidates RandomRecord(twin::Rng &rng, int shape, bool isB, int refs) {
  MbMotionCandidates r{};
  auto lists = [&]() { return isB ? rng.Range(1, 3) : 1; };
  if (shape == 0) r.partitions[r.numPartitions++] = Part(0, 0, 16, 16, lists(), rng, refs);
  for (uint32_t i = 0; shape == 1 && i < 2; ++i) r.partitions[r.numPartitions++] = Part(0, 8 * i, 16, 8, lists(), rng, refs);
  for (uint32_t i = 0; shape == 2 && i < 2; ++i) r.partitions[r.numPartitions++] = Part(8 * i, 0, 8, 16, lists(), rng, refs);
  for (uint32_t b = 0; shape == 3 && b < 4; ++b) {
    const uint32_t bx = 8 * (b & 1), by = 8 * (b >> 1);
    const int sub = isB ? 0 : rng.Range(0, 3);
    const uint32_t w = (sub == 0 || sub == 1) ? 8 : 4, h = (sub == 0 || sub == 2) ? 8 : 4;
    for (uint32_t y = 0; y < 8; y += h)
      for (uint32_t x = 0; x < 8; x += w) r.partitions[r.numPartitions++] = Part(bx + x, by + y, w, h, lists(), rng, refs);
  }
  return r;
}

TEST(WriteRecordToMb, DifferencesDecodeToTheRecordsMotion) {
  twin::Rng rng(124);
  for (int iter = 0; iter < 600; ++iter) {
    const bool isB = iter % 2 == 1;
    const int refs = rng.Range(1, 3);
    const int shape = (iter / 2) % 4;
    oracle::MotionWorld world;
    world.Randomise(rng, false, refs - 1);
    const int n = rng.Range(world.pic.firstMbAddress, static_cast<int>(world.info.size()) - 1);
    Pictures pics;
    pics.Init(static_cast<int>(world.info.size()));
    const MbMotionCandidates rec = RandomRecord(rng, shape, isB, refs);
    Mb enc;
    Bind(enc, world, n, isB, refs);
    pics.Attach(enc, refs);
    PackedMv preds[16][2];
    const std::string where = "iter " + std::to_string(iter);
    ASSERT_EQ(WriteRecordToMb(&enc.ctx, rec, kRecordAsSearched, preds), kNoErr) << where;

    Mb dec;
    Bind(dec, world, n, isB, refs);
    pics.Attach(dec, refs);
    dec.header = enc.header;
    std::memcpy(dec.predInfo.get(), enc.predInfo.get(), sizeof(MbPredInfo));
    ASSERT_EQ(DecodeMotionVectorDecoderOnly(&dec.ctx), 0) << where;
    for (uint32_t q = 0; q < rec.numPartitions; ++q) {
      const PartitionCandidate &p = rec.partitions[q];
      const MbPartEntry &d = dec.store[q], &e = enc.store[q];
      const MbPartEntry &mvd = enc.predInfo->interMbParts.uu[q];
      EXPECT_EQ(d.refIdxL0, p.refIdxL0 == kMotionRefIdxUnused ? kRefIdxNone : p.refIdxL0) << where << " q " << q;
      EXPECT_EQ(d.refIdxL1, p.refIdxL1 == kMotionRefIdxUnused ? kRefIdxNone : p.refIdxL1) << where << " q " << q;
      for (int list = 0; list < 2; ++list) {
        if ((list ? p.refIdxL1 : p.refIdxL0) == kMotionRefIdxUnused) continue;
        const PackedMv mv = list ? p.mvL1 : p.mvL0;
        const int16_t *dv = list ? d.mvL1 : d.mvL0, *ev = list ? e.mvL1 : e.mvL0, *dd = list ? mvd.mvL1 : mvd.mvL0;
        EXPECT_EQ(dv[0], PackedMvX(mv)) << where << " q " << q << " list " << list;
        EXPECT_EQ(dv[1], PackedMvY(mv)) << where << " q " << q << " list " << list;
        EXPECT_EQ(ev[0], PackedMvX(mv)) << where << " q " << q << " list " << list;
        EXPECT_EQ(ev[1], PackedMvY(mv)) << where << " q " << q << " list " << list;
        EXPECT_EQ(PackedMvX(preds[q][list]) + dd[0], PackedMvX(mv)) << where << " q " << q;
        EXPECT_EQ(PackedMvY(preds[q][list]) + dd[1], PackedMvY(mv)) << where << " q " << q;
      }
    }
    // The predictors reported for the record are those just written.
    PackedMv again[16][2];
    GetRecordMvPredictors(&enc.ctx, rec, again);
    for (uint32_t q = 0; q < rec.numPartitions; ++q) {
      EXPECT_EQ(again[q][0], preds[q][0]) << where;
      EXPECT_EQ(again[q][1], preds[q][1]) << where;
    }
  }
}

// Skip and direct take the decoder's skipped-macroblock motion; records no
// macroblock type describes, or with partitions out of order, are refused.
TEST(WriteRecordToMb, SkipDirectAndRefusedRecords) {
  twin::Rng rng(5);
  oracle::MotionWorld world;
  world.Randomise(rng, false, 0);
  const int n = static_cast<int>(world.info.size()) - 1;
  Pictures pics;
  pics.Init(static_cast<int>(world.info.size()));
  struct Case {
    bool isB;
    uint32_t decision;
    uint8_t table, type;
  };
  const Case cases[] = {{false, kRecordAsSkip, kMBType_P_Skip, 0},
                        {true, kRecordAsSkip, kMBType_B_Skip, 0},
                        {true, kRecordAsDirect, kMBType_B, kMBTypeIndex_B_Direct_16x16}};
  for (const Case &c : cases) {
    Mb m;
    Bind(m, world, n, c.isB, 1);
    pics.Attach(m, 1);
    MbMotionCandidates none{};
    ASSERT_EQ(WriteRecordToMb(&m.ctx, none, c.decision, nullptr), kNoErr);
    EXPECT_EQ(m.header.mb_type_table, c.table);
    if (c.table == kMBType_B) {
      EXPECT_EQ(m.header.mb_type, c.type);
    }
  }
  Mb m;
  Bind(m, world, n, false, 1);
  pics.Attach(m, 1);
  MbMotionCandidates none{};
  EXPECT_EQ(WriteRecordToMb(&m.ctx, none, kRecordAsDirect, nullptr), kParamErr);
  MbMotionCandidates r = RandomRecord(rng, 1, false, 1);
  std::swap(r.partitions[0], r.partitions[1]);
  EXPECT_EQ(WriteRecordToMb(&m.ctx, r, kRecordAsSearched, nullptr), kParamErr);
  r = RandomRecord(rng, 3, false, 1);
  r.numPartitions = 3;
  EXPECT_EQ(WriteRecordToMb(&m.ctx, r, kRecordAsSearched, nullptr), kParamErr);
  EXPECT_EQ(WriteRecordToMb(&m.ctx, none, kRecordAsSearched, nullptr), kParamErr);
  PackedMv preds[16][2];
  r = RandomRecord(rng, 1, false, 1);
  std::swap(r.partitions[0], r.partitions[1]);
  preds[0][0] = preds[1][0] = Mv(9, 9);
  GetRecordMvPredictors(&m.ctx, r, preds);
  EXPECT_EQ(preds[0][0], 0u);
  EXPECT_EQ(preds[1][0], 0u);
}

// A macroblock of a picture that is its reference moved by a quarter-sample
// vector, its frame-search record one sample off: the refinement finds the
// vector exactly, codes P_L0_16x16 with a zero residual; with skip allowed
// on a picture moved by the skip motion, P_Skip, whose trial cost (no bits,
// no distortion) is below the coded macroblock's (a bit for each empty
// block at lambda 10), and at lambda 0, where the two costs tie, the
// searched motion (the same vector, coded). B pictures likewise with list
// 0, B_Skip, and B_Direct_16x16 when the skip's chroma DC refuses it and the
// searched record lies too far off for the refinement to mend.
TEST(RefineMbFromFrameSearch, KnownShiftAndSkip) {
  struct Case {
    bool isB;
    int tx, ty;  // true motion, quarter samples; (0, 0): the skip motion
    uint32_t skipFlag;
    double lambda;
    bool chromaDc;   // the current chroma 50 above the reference's
    int recordOffset;  // added to the frame-search record's horizontal vector
    uint8_t table, type;
  };
  const Case cases[] = {{false, 5, -3, 0, 10.0, false, 0, kMBType_P_SP, 0},
                        {false, -6, 7, 1, 10.0, false, 0, kMBType_P_SP, 0},
                        {false, 0, 0, 1, 10.0, false, 0, kMBType_P_Skip, 0},
                        {false, 0, 0, 1, 0.0, false, 0, kMBType_P_SP, 0},
                        {true, 3, -5, 0, 10.0, false, 0, kMBType_B, 1},
                        {true, 0, 0, 1, 10.0, true, 16, kMBType_B, kMBTypeIndex_B_Direct_16x16},
                        {true, 0, 0, 1, 10.0, false, 0, kMBType_B_Skip, 0}};
  for (const Case &c : cases) {
    twin::Rng rng(77);
    oracle::MotionWorld world;
    world.Randomise(rng, false, 0);
    const int n = static_cast<int>(world.info.size()) - 1;
    Pictures pics;
    pics.Init(static_cast<int>(world.info.size()));
    Mb m;
    Bind(m, world, n, c.isB, 1);
    pics.Attach(m, 1);
    intertest::TestFrame ref(64, 64, 0, false), cur(64, 64, 0, false);
    m.list0[0] = ref.frame.get();
    if (c.isB) m.list1[0] = ref.frame.get(), ref.frame->motionField = &pics.field;
    m.ctx.picIdToFrame[1] = ref.frame.get();
    m.ctx.currPic = cur.frame.get();
    m.ctx.mbx = 1, m.ctx.mby = 1;
    int tx = c.tx, ty = c.ty;
    if (c.tx == 0 && c.ty == 0) {
      // The picture moves by the skip motion of this neighbourhood.
      MbMotionCandidates none{};
      ASSERT_EQ(WriteRecordToMb(&m.ctx, none, c.isB ? kRecordAsDirect : kRecordAsSkip, nullptr), kNoErr);
      tx = m.store[0].mvL0[0], ty = m.store[0].mvL0[1];
    }
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        ref.pic->Luma(x, y) = static_cast<uint8_t>(128 + 60 * std::sin(0.45 * x + 0.2 * y) * std::cos(0.3 * y - 0.1 * x));
    HalfPelPlanes_MarkPending(ref.frame->pixels.halfPelPlanes);
    const intertest::RefView view = intertest::FrameView(&ref.frame->pixels);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        cur.pic->Luma(x, y) =
            static_cast<uint8_t>(intertest::ModelLumaSample(view, x + (tx >> 2), y + (ty >> 2), tx & 3, ty & 3));
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        ref.pic->Chroma(x, y) = 100;
        cur.pic->Chroma(x, y) = c.chromaDc ? 150 : 100;
      }
    HalfPelPlanes_MarkPending(cur.frame->pixels.halfPelPlanes);

    FrameMbMotionCandidates &set = cur.frame->motionCandidates;
    ASSERT_EQ(set.Init(16 * m.ctx.PicWidthInMbs, 16 * (static_cast<uint32_t>(n) / m.ctx.PicWidthInMbs + 1)), 0);
    set.analysed = 1;
    MbMotionCandidates &stored = set.records[n];
    ResetRecord(&stored);
    stored.numPartitions = 1;
    PartitionCandidate &p = stored.partitions[0];
    p.size = 0x1010, p.x = p.y = 0;
    p.refIdxL0 = 0, p.refIdxL1 = kMotionRefIdxUnused;
    p.mvL0 = Mv((tx & ~3) + c.recordOffset, ty & ~3), p.mvL1 = 0;

    FrameSearchParams params{};
    params.Reset();
    (c.isB ? params.skipDirectFlagB : params.skipFlagP) = c.skipFlag;
    params.lambdaDouble = c.lambda;
    m.header.QPY = 28;
    alignas(16) int16_t residual[16 * 24];
    uint32_t partCosts[16] = {};
    const std::string where = "case " + std::to_string(tx) + "," + std::to_string(ty) + " lambda " +
                              std::to_string(c.lambda);
    EXPECT_EQ(RefineMbFromFrameSearch(&params, &m.ctx, partCosts, residual, 24, 0, n + 1), 0u) << where;
    EXPECT_EQ(m.header.mb_type_table, c.table) << where;
    EXPECT_EQ(m.header.mb_type, c.type) << where;
    EXPECT_EQ(m.store[0].mvL0[0], tx) << where;
    EXPECT_EQ(m.store[0].mvL0[1], ty) << where;
    EXPECT_EQ(partCosts[0], 0u) << where;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(residual[24 * y + x], 0) << where << " at " << x << "," << y;
    set.Release();
  }
}

}  // namespace
