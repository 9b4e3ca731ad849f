// The encoder's predictors equal the decoder's motion-vector decoding on
// random frame macroblocks, direct partitions included; the per-shape
// predictors equal the decoded motion of zero-difference macroblocks and
// leave the macroblock's shape as it was.
#include "codec/mb/mv_pred_enc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codec/core/frame.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/mv_decode.h"
#include "tests/common/twin.h"
#include "tests/mb/support/mb_motion_world.h"
#include "tests/mb/support/mb_record.h"

namespace {

using Mb = mbtest::MbRecord;

// Supplies the reference pictures and colocated motion that direct partitions read. Init stores
// pointers to this object's own field, slots and colMb, so an instance must not be copied or moved
// after Init and must outlive each record passed to Attach.
struct Pictures {
  std::unique_ptr<Frame> ref0{new Frame()}, ref1{new Frame()};
  PicMotionField field{};
  std::vector<MbPartEntry *> slots;
  // One 16x16 macroblock shared by each slot that points here. With that layout only entry 0 needs
  // filling.
  MbPartEntry colMb[16] = {};

  void Init(twin::Rng &rng, int count) {
    PicMotionFieldSetDefaults(&field);
    // Copies a pointer out of field, so PicMotionFieldSetDefaults has to run first. Each slot
    // starts on the default entry, and the loop at the end of Init moves about half of them to
    // colMb.
    slots.assign(count, field.defaultEntryPtrs[0]);
    field.mbParts = slots.data();
    field.numMbSlots = count;
    ref1->motionField = &field;
    // Attach sets the current picture's order count to 0, so ref0 lies at or before it and ref1
    // after it. The distance between the two is 1 to 16, never zero, which matters because
    // temporal direct scaling divides by it.
    ref0->PicOrderCnt = rng.Range(-8, 0);
    ref1->PicOrderCnt = rng.Range(1, 8);
    // About one picture in five is long-term. Spatial direct must then not force a vector to zero
    // on account of a still colocated block.
    ref1->isLongTerm = static_cast<uint8_t>(rng.Range(0, 4) == 0);
    colMb[0].u.map4x4ToPartIdx = kLayout16x16;
    // List 0 is used or not at random while list 1 always holds index 0, so the colocated block
    // has motion either way. The picture ids follow the indices: 1 for a used list, 0 for none.
    colMb[0].refIdxL0 = static_cast<uint8_t>(rng.Bit() ? 0 : kRefIdxNone);
    colMb[0].refIdxL1 = 0;
    colMb[0].picIdL0 = colMb[0].refIdxL0 == 0 ? 1 : 0;
    colMb[0].picIdL1 = 1;
    for (int c = 0; c < 2; ++c) {
      // The small range makes vectors with both components within -1 to 1 common. Spatial direct
      // counts those as not moving, so both outcomes of that test occur.
      colMb[0].mvL0[c] = static_cast<int16_t>(rng.Range(-3, 3));
      colMb[0].mvL1[c] = static_cast<int16_t>(rng.Range(-3, 3));
    }
    for (auto &s : slots)
      if (rng.Bit()) s = colMb;
  }
  // Needs Init to have run, because colPic leads to the motion field set up there. Entries after
  // the first are ref0 in both lists: with refs 2, list 0 is ref0, ref0 and list 1 is ref1, ref0.
  void Attach(Mb &m, int refs) {
    m.list0[0] = ref0.get();
    m.list1[0] = ref1.get();
    for (int i = 1; i < refs; ++i) m.list0[i] = m.list1[i] = ref0.get();
    m.ctx.refPicList0 = m.list0;
    m.ctx.refPicList1 = m.list1;
    m.ctx.numRefIdxL0 = m.ctx.numRefIdxL1 = refs;
    m.ctx.colPic = ref1.get();
    m.ctx.currPicPOC = 0;
    // Index i of list 0 gets id i + 1, and list 1 starts at entry 33, so its index 0 gets id 34.
    // Entries 32 and 65 stand for no reference and must give 0.
    for (int i = 0; i < 66; ++i) m.ctx.refIdxToPicId[i] = static_cast<uint8_t>(i + 1);
    m.ctx.refIdxToPicId[32] = m.ctx.refIdxToPicId[65] = 0;
    // Id 1 is the one colMb stores, so temporal direct can get from the colocated block back to
    // ref0 and to index 0 of list 0.
    m.ctx.picIdToFrame[1] = ref0.get();
    m.ctx.picIdToRefIdxL0[1] = 0;
  }
};

// Ties a record to macroblock n of the world. mbParts is set after world.Attach so that results
// land in the record's own store, which the tests read.
void Bind(Mb &m, oracle::MotionWorld &world, int n) {
  m.ctx.mbHeaderPtr = &m.header;
  m.ctx.mbPredInfoPtr = m.predInfo.get();
  world.Attach(n, &m.ctx, &m.current);
  m.current.mbParts = m.store;
}

// Runs the decoder and the encoder's predictor on byte-identical parsed records with the same
// neighbours and pictures. The parsed vectors are differences, and both stores must end with the
// same indices, picture ids and final vectors.
TEST(MoVecDeco, EqualsDecoderOnFrameMacroblocks) {
  twin::Rng rng(909);
  int directParts = 0;
  for (int iter = 0; iter < 2000; ++iter) {
    // Neighbours of the same slice use the same lists.
    const int refs = rng.Range(1, 2);
    oracle::MotionWorld world;
    world.Randomise(rng, false, refs - 1);
    const int n = rng.Range(world.pic.firstMbAddress, static_cast<int>(world.info.size()) - 1);
    Pictures pics;
    pics.Init(rng, static_cast<int>(world.info.size()));
    Mb parsed;
    // Kind 0 is P_Skip, 1 a coded P macroblock, 2 and 3 a coded B type. Kind 4 forces B_8x8, whose
    // sub-macroblock type 0 is direct, so that direct partitions turn up often enough for the
    // count at the end.
    const int kind = rng.Range(0, 4);
    MbHeader &h = parsed.header;
    parsed.predInfo->num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(refs - 1);
    parsed.predInfo->num_ref_idx_l1_active_minus1 = static_cast<uint8_t>(refs - 1);
    parsed.predInfo->direct_spatial_mv_pred_flag = static_cast<uint8_t>(rng.Bit());
    if (kind == 0) {
      h.mb_type_table = kMBType_P_Skip;
    } else if (kind == 1) {
      h.mb_type_table = kMBType_P_SP;
      h.mb_type = static_cast<uint8_t>(rng.Range(0, 4));
    } else {
      h.mb_type_table = kMBType_B;
      h.mb_type = static_cast<uint8_t>(kind == 4 ? kMBTypeIndex_B_8x8 : rng.Range(1, 22));
    }
    for (int i = 0; i < 4; ++i) h.sub_mb_type[i] = static_cast<uint32_t>(h.mb_type_table == kMBType_B ? rng.Range(0, 12) : rng.Range(0, 3));
    ASSERT_EQ(0, SetPredInfo(1, 1, &h, parsed.predInfo.get()));
    // Written again after SetPredInfo so that the counts are refs - 1 whatever that call leaves in
    // the record. The indices drawn below depend on this bound.
    parsed.predInfo->num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(refs - 1);
    parsed.predInfo->num_ref_idx_l1_active_minus1 = static_cast<uint8_t>(refs - 1);
    for (uint32_t i = 0; i < parsed.predInfo->numMbPart; ++i) {
      MbPartEntry &e = parsed.predInfo->interMbParts.uu[i];
      // Direct partitions carry neither index nor difference; both sides must derive their motion.
      if (e.mbPartPredMode == kPredMode_Direct) continue;
      // P_Skip is treated as list 0 whatever mode its entry has. It gets an index but no
      // differences, because the loop moves on before they are drawn.
      const uint8_t mode = h.mb_type_table == kMBType_P_Skip ? static_cast<uint8_t>(kPredMode_Pred_L0) : e.mbPartPredMode;
      e.refIdxL0 = (mode == kPredMode_Pred_L0 || mode == kPredMode_BiPred) ? static_cast<uint8_t>(rng.Range(0, refs - 1)) : kRefIdxNone;
      e.refIdxL1 = (mode == kPredMode_Pred_L1 || mode == kPredMode_BiPred) ? static_cast<uint8_t>(rng.Range(0, refs - 1)) : kRefIdxNone;
      if (h.mb_type_table == kMBType_P_Skip) continue;
      for (int c = 0; c < 2; ++c) {
        e.mvL0[c] = static_cast<int16_t>(rng.Range(-20, 20));
        e.mvL1[c] = static_cast<int16_t>(rng.Range(-20, 20));
      }
    }
    Mb dec, enc;
    for (Mb *m : {&dec, &enc}) {
      memcpy(m->predInfo.get(), parsed.predInfo.get(), sizeof(MbPredInfo));
      m->header = parsed.header;
      m->ctx.slice_type = h.mb_type_table == kMBType_B ? 1 : 0;
      Bind(*m, world, n);
      // Comes after Bind so that these lists, the colocated picture and the id tables replace
      // anything world.Attach may have set.
      pics.Attach(*m, refs);
    }
    ASSERT_EQ(0, DecodeMotionVectorDecoderOnly(&dec.ctx)) << iter;
    ASSERT_EQ(0, MoVecDecoPrepareMb(&enc.ctx));
    ASSERT_EQ(0, MoVecDecoGetMvpsOfMb(&enc.ctx)) << iter;
    for (uint32_t p = 0; p < dec.predInfo->numMbPart; ++p) {
      const MbPartEntry &d = dec.store[p], &e = enc.store[p];
      const std::string where = "iter " + std::to_string(iter) + " p " + std::to_string(p) + " kind " + std::to_string(kind);
      EXPECT_EQ(d.refIdxL0, e.refIdxL0) << where;
      EXPECT_EQ(d.refIdxL1, e.refIdxL1) << where;
      EXPECT_EQ(d.picIdL0, e.picIdL0) << where;
      EXPECT_EQ(d.picIdL1, e.picIdL1) << where;
      // Vectors are compared only for lists in use; what either side leaves in an unused list's
      // vector is not checked.
      if (d.refIdxL0 != kRefIdxNone) {
        EXPECT_EQ(d.mvL0[0], e.mvL0[0]) << where;
        EXPECT_EQ(d.mvL0[1], e.mvL0[1]) << where;
      }
      if (d.refIdxL1 != kRefIdxNone) {
        EXPECT_EQ(d.mvL1[0], e.mvL1[0]) << where;
        EXPECT_EQ(d.mvL1[1], e.mvL1[1]) << where;
      }
      // Reads the mode from parsed, which neither run touches, since decoding replaces the direct
      // mode in the stored entry with the lists actually used.
      directParts += parsed.predInfo->interMbParts.uu[p].mbPartPredMode == kPredMode_Direct;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(directParts, 50);
}

// Neighbour B alone, for every partition of a table of layouts in random
// frame pictures, against the test picture's own neighbour rule: inside the
// macroblock (a partition before the current one), in the macroblock above,
// or not available (reference index 32 and zero vectors).
TEST(MoVecDeco, FetchNeighbourBFindsTheBlockAbove) {
  // Values 256 to 258 are whole-macroblock shapes. Smaller ones hold two bits per sub-macroblock:
  // 0xE4 read from the low end gives 0, 1, 2, 3, the four shapes in its name, or 1 + 2 + 2 + 4 = 9
  // partitions.
  struct Case {
    const char *name;
    int layout;
  } cases[] = {{"16x16", 256}, {"8x16", 257}, {"16x8", 258}, {"four 8x8", 0x00},
               {"sixteen 4x4", 0xFF}, {"8x8, 4x8, 8x4, 4x4", 0xE4}};
  twin::Rng rng(4711);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<oracle::Rect> rects = oracle::PartitionRects(c.layout);
    int inside = 0, above = 0, none = 0;
    for (int iter = 0; iter < 150; ++iter) {
      oracle::MotionWorld world;
      world.Randomise(rng, false, 2);
      const int n = rng.Range(world.pic.firstMbAddress, static_cast<int>(world.info.size()) - 1);
      Mb m;
      Bind(m, world, n);
      for (size_t p = 0; p < rects.size(); ++p) {
        MbPartEntry &e = m.store[p];
        m.predInfo->interMbParts.uu[p].mbPartPredMode = kPredMode_Pred_L0;
        e.refIdxL0 = static_cast<uint8_t>(rng.Range(0, 2));
        e.refIdxL1 = rng.Bit() ? kRefIdxNone : static_cast<uint8_t>(rng.Range(0, 2));
        for (int k = 0; k < 2; ++k) {
          e.mvL0[k] = static_cast<int16_t>(rng.Range(-30, 30));
          e.mvL1[k] = e.refIdxL1 == kRefIdxNone ? 0 : static_cast<int16_t>(rng.Range(-30, 30));
        }
      }
      // Both records carry the layout in entry 0, so the fetch sees the same shape whichever one
      // it consults.
      m.store[0].u.map4x4ToPartIdx = static_cast<uint16_t>(c.layout);
      m.predInfo->interMbParts.uu[0].u.map4x4ToPartIdx = static_cast<uint16_t>(c.layout);
      for (size_t p = 0; p < rects.size(); ++p) {
        const oracle::Rect &r = rects[p];
        // The block above is found from the sample over the partition's top left corner. The lower
        // 16x8 partition starts at y 8 and looks at y 7, inside partition 0; a partition at y 0
        // looks at -1, in the macroblock above.
        const oracle::Motion want = world.Neighbour(n, m.store, c.layout, int(p), r.x, r.y - 1);
        MbPartEntry got;
        // The fill exposes fields the fetch fails to write: an index of 0x5A is 90, neither a real
        // index here nor 32.
        std::memset(&got, 0x5A, sizeof(got));
        const bool available = MoVecDecoFetchNeighbourB(&m.ctx, uint32_t(p), &got);
        const std::string where = "iter " + std::to_string(iter) + " partition " + std::to_string(p);
        ASSERT_EQ(available, want.avail) << where;
        if (!want.avail) ++none;
        else if (r.y > 0) ++inside;
        else ++above;
        const uint8_t refs[2] = {got.refIdxL0, got.refIdxL1};
        const int16_t *mvs[2] = {got.mvL0, got.mvL1};
        for (int l = 0; l < 2; ++l) {
          ASSERT_EQ(refs[l], want.ref[l] < 0 ? kRefIdxNone : want.ref[l]) << where << " list " << l;
          ASSERT_EQ(mvs[l][0], want.mv[l][0]) << where << " list " << l;
          ASSERT_EQ(mvs[l][1], want.mv[l][1]) << where << " list " << l;
        }
      }
    }
    EXPECT_GT(above, 0);
    EXPECT_GT(none, 0);
    // Only layouts with a partition starting below y 0 can have B inside the macroblock. 16x16 and
    // 8x16 have none, so the check is left out for them.
    if (rects.size() > 2 || c.layout == 258) {
      EXPECT_GT(inside, 0);
    }
  }
}

// The signed minima: the smaller value by signed order, the extremes of
// each width included.
TEST(MoVecDeco, SignedMinima) {
  // The mixed-sign pairs fail under an unsigned comparison, and the extreme pairs fail if the
  // order is taken from a difference that wraps.
  struct Case32 {
    int32_t a, b, min;
  } cases32[] = {{1, 2, 1},   {2, 1, 1},   {-1, 1, -1},           {1, -1, -1},          {-5, -5, -5},
                 {0, -1, -1}, {INT32_MIN, INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN, INT32_MIN}};
  for (const Case32 &c : cases32) EXPECT_EQ(MoVecDecoMinSigned(c.a, c.b), c.min) << c.a << ", " << c.b;
  struct Case16 {
    int16_t a, b, min;
  } cases16[] = {{1, 2, 1},     {-1, 1, -1},        {1, -1, -1},       {-7, -7, -7},
                 {0, -1, -1},   {INT16_MIN, INT16_MAX, INT16_MIN},   {INT16_MAX, INT16_MIN, INT16_MIN},
                 {-2048, 2047, -2048}};
  for (const Case16 &c : cases16) EXPECT_EQ(MoVecDecoMinSigned16(c.a, c.b), c.min) << c.a << ", " << c.b;
}

// Each shape predictor is called on a record set up as another shape, which must come back
// unchanged. Its output is then compared with a decode of that shape with zero differences, where
// the final vector equals the prediction.
TEST(MoVecDeco, ShapePredictorsMatchZeroDifferenceMacroblocks) {
  twin::Rng rng(1001);
  for (int iter = 0; iter < 600; ++iter) {
    oracle::MotionWorld world;
    world.Randomise(rng, false, 0);
    const int n = rng.Range(world.pic.firstMbAddress, static_cast<int>(world.info.size()) - 1);
    const bool b = rng.Bit();
    const int shape = rng.Range(0, 3);  // 16x16, 16x8, 8x16, 8x8
    Mb enc;
    enc.ctx.slice_type = b ? 1 : 0;
    Bind(enc, world, n);
    // Some unrelated shape before the call.
    enc.header.mb_type_table = kMBType_P_SP;
    // P type 2 is 8x16: two partitions, layout 257. These are the values expected again after the
    // call.
    enc.header.mb_type = 2;
    enc.header.sub_mb_type[0] = 2;
    SetPredInfo(1, 1, &enc.header, enc.predInfo.get());
    enc.store[0].u.map4x4ToPartIdx = 257;
    // Indices 1 and 2 differ from the index 0 used for prediction, so a call that did not put them
    // back would be noticed.
    for (int p = 0; p < 2; ++p) enc.predInfo->interMbParts.uu[p].refIdxL0 = uint8_t(1 + p);
    const MbHeader headerBefore = enc.header;
    const InterMbParts partsBefore = enc.predInfo->interMbParts;
    // Output order is list 0 x, y, then list 1 x, y. The 77s mark untouched elements: in a P slice
    // the list 1 half must still hold them.
    int16_t out0[4] = {77, 77, 77, 77}, out1[4] = {77, 77, 77, 77};
    switch (shape) {
      case 0: MoVecDecoGetMvp16x16(&enc.ctx, out0); break;
      case 1: MoVecDecoGetMvp16x8(&enc.ctx, out0, out1); break;
      case 2: MoVecDecoGetMvp8x16(&enc.ctx, out0, out1); break;
      default: MoVecDecoGetMvp8x8(&enc.ctx, out0); break;
    }
    EXPECT_EQ(kMBType_P_SP, enc.header.mb_type_table);
    EXPECT_EQ(2, enc.header.mb_type);
    EXPECT_EQ(2u, enc.predInfo->numMbPart);
    EXPECT_EQ(257, enc.predInfo->interMbParts.uu[0].u.map4x4ToPartIdx);
    EXPECT_EQ(257, enc.store[0].u.map4x4ToPartIdx);
    // The sub-macroblock fields and the partitions (reference indices too)
    // are as before.
    EXPECT_EQ(0, std::memcmp(headerBefore.sub_mb_type, enc.header.sub_mb_type, sizeof(headerBefore.sub_mb_type)))
        << "shape " << shape;
    EXPECT_EQ(0, std::memcmp(headerBefore.subMbPredMode, enc.header.subMbPredMode, sizeof(headerBefore.subMbPredMode)))
        << "shape " << shape;
    EXPECT_EQ(0, std::memcmp(headerBefore.numSubMbPart, enc.header.numSubMbPart, sizeof(headerBefore.numSubMbPart)))
        << "shape " << shape;
    EXPECT_EQ(0, std::memcmp(&partsBefore, &enc.predInfo->interMbParts, sizeof(InterMbParts))) << "shape " << shape;
    if (!b) {
      EXPECT_EQ(77, out0[2]);
    }

    // The decoder on the same shape with zero differences and index 0.
    Mb dec;
    dec.ctx.slice_type = enc.ctx.slice_type;
    Bind(dec, world, n);
    // The B types 3, 20 and 21 are the 16x16, 16x8 and 8x16 shapes with both lists in every
    // partition. Sub-type 3 does the same for 8x8, so one decode checks both lists.
    const uint8_t pIdx[4] = {0, 1, 2, 3}, bIdx[4] = {3, 20, 21, kMBTypeIndex_B_8x8};
    dec.header.mb_type_table = b ? kMBType_B : kMBType_P_SP;
    dec.header.mb_type = b ? bIdx[shape] : pIdx[shape];
    for (int i = 0; i < 4; ++i) dec.header.sub_mb_type[i] = b ? 3 : 0;
    ASSERT_EQ(0, SetPredInfo(1, 1, &dec.header, dec.predInfo.get()));
    dec.predInfo->num_ref_idx_l0_active_minus1 = dec.predInfo->num_ref_idx_l1_active_minus1 = 0;
    ASSERT_EQ(0, DecodeMotionVectorDecoderOnly(&dec.ctx));
    const int lists = b ? 2 : 1;
    for (int l = 0; l < lists; ++l) {
      const int16_t *d0 = l == 0 ? dec.store[0].mvL0 : dec.store[0].mvL1;
      EXPECT_EQ(d0[0], out0[2 * l]) << iter << " shape " << shape;
      EXPECT_EQ(d0[1], out0[2 * l + 1]) << iter << " shape " << shape;
      // Only the two-partition shapes fill out1. For 8x8 just the first sub-macroblock's predictor
      // is returned and compared.
      if (shape == 1 || shape == 2) {
        // Partition 1 may take partition 0 as a neighbour, so the two sides agree only if the
        // encoder treats partition 0's predictor as its final motion, as a decode with zero
        // differences does.
        const int16_t *d1 = l == 0 ? dec.store[1].mvL0 : dec.store[1].mvL1;
        EXPECT_EQ(d1[0], out1[2 * l]) << iter << " shape " << shape;
        EXPECT_EQ(d1[1], out1[2 * l + 1]) << iter << " shape " << shape;
        // The store holds partition 0's predictor as its motion.
        EXPECT_EQ(out0[2 * l], (l == 0 ? enc.store[0].mvL0 : enc.store[0].mvL1)[0]);
      }
    }
    if (HasFailure()) return;
  }
}

}  // namespace
