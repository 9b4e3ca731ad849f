// Motion-vector decoding of one inter macroblock: the generic, SSE2 and
// P-slice forms on a 16x8 P macroblock with inter neighbours, and a B_Skip
// macroblock in spatial direct mode.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "codec/decoder/direct_pred.h"
#include "codec/decoder/mb_types.h"
#include "codec/decoder/mv_decode.h"

namespace {

// Builds one macroblock with its four neighbours and times a motion-vector routine on it over and
// over. The constructor prepares the parsed syntax once in parsed; Reset copies it to predInfo,
// which the routine works on through ctx, and Run repeats that pair of steps. The context points
// into the Scene itself, so a Scene must stay where it was built.
struct Scene {
  std::unique_ptr<MbPredInfo> predInfo{new MbPredInfo()};
  std::unique_ptr<MbPredInfo> parsed{new MbPredInfo()};
  MbHeader header{};
  MbInfo current{}, left{}, above{}, aboveRight{}, aboveLeft{};
  alignas(16) MbPartEntry store[16] = {};
  alignas(16) MbPartEntry neighbour[16] = {};
  MacroBlockCtx ctx{};

  explicit Scene(bool bSkip) {
    for (int i = 0; i < 4; ++i) {
      // Reference indices alternate and the vectors differ, (-4, 5), (-1, 4), (2, 3), (5, 2), so
      // the neighbouring partitions do not all agree.
      neighbour[i].refIdxL0 = static_cast<uint8_t>(i & 1);
      neighbour[i].refIdxL1 = 0;
      neighbour[i].mvL0[0] = static_cast<int16_t>(3 * i - 4);
      neighbour[i].mvL0[1] = static_cast<int16_t>(5 - i);
      neighbour[i].mvL1[0] = static_cast<int16_t>(i);
    }
    neighbour[0].u.map4x4ToPartIdx = 0;  // four 8x8
    // The four neighbours share one partition array; a change to it shows in all of them.
    for (MbInfo *m : {&left, &above, &aboveRight, &aboveLeft}) {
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
      // Two active references make index 1, given to the second partition below, a valid choice.
      parsed->num_ref_idx_l0_active_minus1 = 1;
      parsed->interMbParts.uu[1].refIdxL0 = 1;
    }
  }
  // Copies just the members ahead of predWeightTables, which keeps the tables out of the timed
  // work. The first call matters too: the constructor fills only parsed.
  void Reset() { memcpy(predInfo.get(), parsed.get(), offsetof(MbPredInfo, predWeightTables)); }
};

void Run(benchmark::State &state, int (*fn)(MacroBlockCtx *), bool bSkip) {
  Scene s(bSkip);
  for (auto _ : state) {
    // Must come before each call, so that no run starts from what the previous one left in
    // predInfo.
    s.Reset();
    benchmark::DoNotOptimize(fn(&s.ctx));
    benchmark::DoNotOptimize(s.store[0]);
  }
}

void BM_PMb_Generic(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly, false); }
void BM_PMb_SSE2(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly_SSE2, false); }
// The P-slice forms are run on the P scene only; the B_Skip scene goes to the two general forms.
void BM_PMb_PredSlice(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly_Frame_PredSlice, false); }
void BM_PMb_PredSlice_SSE2(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly_Frame_PredSlice_SSE2, false); }
void BM_BSkip_Generic(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly, true); }
void BM_BSkip_SSE2(benchmark::State &st) { Run(st, DecodeMotionVectorDecoderOnly_SSE2, true); }

BENCHMARK(BM_PMb_Generic);
BENCHMARK(BM_PMb_SSE2);
BENCHMARK(BM_PMb_PredSlice);
BENCHMARK(BM_PMb_PredSlice_SSE2);
BENCHMARK(BM_BSkip_Generic);
BENCHMARK(BM_BSkip_SSE2);

}  // namespace
