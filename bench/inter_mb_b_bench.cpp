// The inter-macroblock routine on the second context layout against the
// live first-layout routine: a bi-predicted 16x16 macroblock inside the
// reference, and one whose vectors leave it (the edge path: clamped 4x4
// pieces on the second layout, gathered windows on the first).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/inter/inter_mb_b_sse2.h"
#include "codec/inter/inter_mb_sse2.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/mb_context_b.h"
#include "bench/reference_picture.h"

namespace {

using Picture = benchref::RandomReferencePicture;

struct Scene {
  Picture cur, ref0, ref1;
  Frame *lists[2][34] = {{&ref0.frame}, {&ref1.frame}};
  Frame *const *pair[2] = {lists[0], lists[1]};
  std::unique_ptr<MacroBlockCtx> a = std::make_unique<MacroBlockCtx>();
  MbPredInfo pred{};
  MbInfo info{};
  MbPartEntry finalMvs[16]{};
  MacroBlockCtxB b{};
  MbDecodeStateB state{};
  // mv: quarter-sample vector of both lists; a macroblock at (1, 1).
  explicit Scene(int16_t mvx, int16_t mvy) {
    MbPartEntry e{};
    e.mbPartPredMode = kPredMode_BiPred;
    e.mvL0[0] = mvx;
    e.mvL0[1] = mvy;
    e.mvL1[0] = static_cast<int16_t>(-mvx + 5);
    e.mvL1[1] = static_cast<int16_t>(mvy + 7);
    e.u.map4x4ToPartIdx = kLayout16x16;
    pred.interMbParts.uu[0] = finalMvs[0] = b.mbParts.uu[0] = e;
    pred.numMbPart = b.numMbParts = 1;
    a->mbx = a->mby = 1;
    a->currPic = &cur.frame;
    a->refPicList0 = lists[0];
    a->refPicList1 = lists[1];
    a->mbPredInfoPtr = &pred;
    a->currMbInfo = &info;
    info.mbParts = finalMvs;
    b.mbX = b.mbY = 1;
    state.refPicLists = pair;
    state.curPicPixels = &cur.frame.pixels;
  }
};

// Arg 0: first layout, 1: second; arg 1: 0 inside, 1 vectors leaving the picture.
void BM_InterMacroblock16x16Bi(benchmark::State &s) {
  const bool layoutB = s.range(0) != 0;
  Scene scene(s.range(1) ? -4 * 30 + 1 : 4 * 9 + 2, s.range(1) ? -4 * 24 + 3 : 4 * 5 + 1);
  for (auto _ : s) {
    if (layoutB)
      benchmark::DoNotOptimize(ReconstructInterMacroBlockB_Frame_SSE2(&scene.b, &scene.state));
    else
      benchmark::DoNotOptimize(ReconstructInterMacroBlock_Frame_SSE2(scene.a.get(), nullptr, nullptr));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InterMacroblock16x16Bi)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

}  // namespace
