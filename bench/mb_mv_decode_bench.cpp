// Motion-vector decoding of one inter macroblock: the generic, SSE2 and
// P-slice forms on a 16x8 P macroblock with inter neighbours, a B_Skip
// macroblock in spatial direct mode, and B_Skip macroblocks in temporal
// direct mode over a colocated 16x16 macroblock, with 4 and 16 direct
// partitions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "codec/core/frame.h"
#include "codec/mb/direct_pred.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/mv_decode.h"

namespace {

// Builds the state around one macroblock and times a motion-vector decoder on it. The constructor
// fills the neighbours, links them into ctx and prepares the prediction info in parsed;
// UseTemporalDirect then optionally turns a B_Skip scene into a temporal direct one. Before each
// decode, Reset copies parsed into predInfo, the copy that ctx points to, so every iteration
// starts from the same input. ctx and the lists hold pointers to members of the scene, so it must
// stay where it was built.
struct Scene {
  std::unique_ptr<MbPredInfo> predInfo{new MbPredInfo()};
  std::unique_ptr<MbPredInfo> parsed{new MbPredInfo()};
  MbHeader header{};
  MbInfo current{}, left{}, above{}, aboveRight{}, aboveLeft{};
  alignas(16) MbPartEntry store[16] = {};
  alignas(16) MbPartEntry neighbour[16] = {};
  MacroBlockCtx ctx{};

  // Temporal direct: list-0 and list-1 pictures, the list-1 one holding a
  // 16x16 colocated macroblock at address 0 that points into list 0.
  std::unique_ptr<Frame> pic0{new Frame()}, pic1{new Frame()};
  Frame *list0[kRefPicListSlots] = {}, *list1[kRefPicListSlots] = {};
  PicMotionField colField{};
  MbPartEntry *colSlot = nullptr;
  alignas(16) MbPartEntry colEntry[1] = {};

  // Needs a scene built with bSkip true, since the macroblock type is set only by the constructor.
  // The current picture, at order count 2, lies 2 after the list-0 picture and 6 before the list-1
  // picture, so the two temporal distances differ.
  void UseTemporalDirect(bool inference8x8) {
    pic0->PicOrderCnt = 0;
    pic1->PicOrderCnt = 8;
    ctx.currPicPOC = 2;
    list0[0] = pic0.get();
    list1[0] = pic1.get();
    ctx.refPicList0 = list0;
    ctx.refPicList1 = list1;
    ctx.numRefIdxL0 = ctx.numRefIdxL1 = 1;
    // These ids have to agree with each other: index 0 of list 0 is picture id 1, id 1 maps back
    // to index 0, and the colocated entry below names id 1 as its reference.
    ctx.refIdxToPicId[0] = 1;
    ctx.refIdxToPicId[kRefIdxToPicIdL1Base] = 2;
    ctx.picIdToRefIdxL0[1] = 0;
    ctx.picIdToFrame[1] = pic0.get();
    ctx.PicWidthInMbs = 1;
    colEntry[0].refIdxL0 = 0;
    colEntry[0].refIdxL1 = kRefIdxNone;
    colEntry[0].picIdL0 = 1;
    colEntry[0].mvL0[0] = 13;
    colEntry[0].mvL0[1] = -7;
    colEntry[0].mbPartPredMode = kPredMode_Pred_L0;
    colEntry[0].u.map4x4ToPartIdx = kLayout16x16;
    // The defaults go in first, because the assignments after this call replace some of them.
    PicMotionFieldSetDefaults(&colField);
    // mbParts is a table of pointers, one per macroblock slot. colSlot serves as a table with a
    // single slot, in line with numMbSlots and widthMbs of 1.
    colSlot = colEntry;
    colField.mbParts = &colSlot;
    colField.numMbSlots = 1;
    colField.widthMbs = 1;
    pic1->motionField = &colField;
    ctx.colPic = pic1.get();
    parsed->direct_spatial_mv_pred_flag = 0;
    parsed->direct_8x8_inference_flag = inference8x8 ? 1 : 0;
    // The constructor has already made this call with the spatial flag set, so it is repeated once
    // the new flags are in place.
    SetDirect16x16B_MbParts(parsed.get());
  }

  explicit Scene(bool bSkip) {
    for (int i = 0; i < 4; ++i) {
      // Reference indices alternate between 0 and 1 and the vectors differ: entry 0 has list-0
      // vector (-4, 5), entry 3 has (5, 2).
      neighbour[i].refIdxL0 = static_cast<uint8_t>(i & 1);
      neighbour[i].refIdxL1 = 0;
      neighbour[i].mvL0[0] = static_cast<int16_t>(3 * i - 4);
      neighbour[i].mvL0[1] = static_cast<int16_t>(5 - i);
      neighbour[i].mvL1[0] = static_cast<int16_t>(i);
    }
    neighbour[0].u.map4x4ToPartIdx = 0;  // four 8x8
    for (MbInfo *m : {&left, &above, &aboveRight, &aboveLeft}) {
      // All four neighbours share one partition array, so a change to an entry shows up in A, B, C
      // and D alike.
      m->mbParts = neighbour;
      m->cabacSEInfo.numMbPart = 4;
    }
    ctx.mbA = &left;
    ctx.mbB = &above;
    ctx.mbC = &aboveRight;
    ctx.mbD = &aboveLeft;
    ctx.mbHeaderPtr = &header;
    ctx.mbPredInfoPtr = predInfo.get();
    ctx.currMbInfo = &current;
    // The current macroblock's partitions live in store, which is why the loops pass store[0] to
    // DoNotOptimize.
    current.mbParts = store;
    if (bSkip) {
      header.mb_type_table = kMBType_B_Skip;
      parsed->direct_spatial_mv_pred_flag = 1;
      parsed->direct_8x8_inference_flag = 1;
      SetDirect16x16B_MbParts(parsed.get());
    } else {
      header.mb_type_table = kMBType_P_SP;
      header.mb_type = 1;
      SetPredInfo(1, 1, &header, parsed.get());
      // Two active references, which makes index 1, given to the second partition on the next
      // line, a valid one.
      parsed->num_ref_idx_l0_active_minus1 = 1;
      parsed->interMbParts.uu[1].refIdxL0 = 1;
    }
  }
  // Copies only the bytes before predWeightTables. A field that must be restored for each
  // iteration has to be declared ahead of that member.
  void Reset() { memcpy(predInfo.get(), parsed.get(), offsetof(MbPredInfo, predWeightTables)); }
};

void Run(benchmark::State &state, int (*fn)(MacroBlockCtx *), bool bSkip) {
  Scene s(bSkip);
  for (auto _ : state) {
    // Inside the timed loop, so the cost of the copy is part of every result.
    s.Reset();
    benchmark::DoNotOptimize(fn(&s.ctx));
    benchmark::DoNotOptimize(s.store[0]);
  }
}

void RunTemporal(benchmark::State &state, int (*fn)(MacroBlockCtx *), bool inference8x8) {
  Scene s(true);
  s.UseTemporalDirect(inference8x8);
  for (auto _ : state) {
    s.Reset();
    benchmark::DoNotOptimize(fn(&s.ctx));
    benchmark::DoNotOptimize(s.store[0]);
  }
}

void BM_PMb_Generic(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly, false); }
void BM_PMb_SSE2(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly_SSE2, false); }
void BM_PMb_PredSlice(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly_Frame_PredSlice, false); }
void BM_PMb_PredSlice_SSE2(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly_Frame_PredSlice_SSE2, false); }
void BM_BSkip_Generic(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly, true); }
void BM_BSkip_SSE2(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly_SSE2, true); }
void BM_BSkipTemporal4_SSE2(benchmark::State &st) { RunTemporal(st, DecodeMotionVectorDecoderOnly_SSE2, true); }
// Without 8x8 inference the macroblock has 16 direct partitions instead of 4.
void BM_BSkipTemporal16_SSE2(benchmark::State &st) { RunTemporal(st, DecodeMotionVectorDecoderOnly_SSE2, false); }

BENCHMARK(BM_PMb_Generic);
BENCHMARK(BM_PMb_SSE2);
BENCHMARK(BM_PMb_PredSlice);
BENCHMARK(BM_PMb_PredSlice_SSE2);
BENCHMARK(BM_BSkip_Generic);
BENCHMARK(BM_BSkip_SSE2);
BENCHMARK(BM_BSkipTemporal4_SSE2);
BENCHMARK(BM_BSkipTemporal16_SSE2);

}  // namespace
