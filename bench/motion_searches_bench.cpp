// Motion searches at both SIMD levels: the frame motion analysis of a
// picture, and the window and sub-sample search of one macroblock's
// partitions (every shape sharing one slot's window SADs); and, SSE2 only,
// the faster search over a picture (every partition of the four shapes in
// list 0, predictors from the left neighbour and the 16x16 result).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/core/os_services.h"
#include "codec/motion/frame_motion.h"
#include "codec/motion/inter_search.h"
#include "codec/motion/motion_search_faster.h"
#include "codec/motion/mv_cost_table.h"

namespace {

// Times three motion search entry points on one synthetic pair of pictures. Pics() builds the pair
// on first use and the three benchmarks share it, so its content and size bear on each result.
// Buffers and tables are set up outside the timed loops, while the per-macroblock resets stay
// inside because they are part of what a macroblock costs. The size gives 40 by 23 macroblocks,
// 920 in all.
constexpr uint32_t kWidth = 640, kHeight = 368;

// A smooth picture and the same picture moved by (3.25, -1.5) samples.
struct Pictures {
  Frame ref, cur;
  Pictures() {
    DetectSimdLevel();
    for (Frame *f : {&ref, &cur}) {
      // Cleared before the allocation fills in the pixels record; the cast to void * keeps
      // compilers from warning about memset on a class type.
      std::memset(static_cast<void *>(f), 0, sizeof(*f));
      FramePixelsAlloc(kWidth, kHeight, &f->pixels, kStructure_Encoder);
    }
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const double u = x, v = y;
        // The wave stays within 128 - 60 = 68 and 128 + 60 = 188, so the cast cannot wrap. Only
        // luma is written.
        ref.pixels.yOrigin[y * ref.pixels.yRowBytes + x] =
            static_cast<uint8_t>(128 + 60 * std::sin(0.11 * u + 0.05 * v) * std::cos(0.09 * v - 0.03 * u));
        // The sample of cur at (x, y) is the pattern at (x + 3.25, y - 1.5), so the matching
        // vector into ref is (13, -6) in quarter samples and no whole-sample position matches
        // exactly.
        const double mu = u + 3.25, mv = v - 1.5;
        cur.pixels.yOrigin[y * cur.pixels.yRowBytes + x] =
            static_cast<uint8_t>(128 + 60 * std::sin(0.11 * mu + 0.05 * mv) * std::cos(0.09 * mv - 0.03 * mu));
      }
    cur.motionInfo.Init(kWidth, kHeight);
  }
  ~Pictures() {
    cur.motionInfo.Release();
    FramePixelsFree(&ref.pixels);
    FramePixelsFree(&cur.pixels);
  }
};

Pictures &Pics() {
  // A function-local static is built once, at the first call, which each benchmark makes before
  // its timed loop.
  static Pictures p;
  return p;
}

void BM_AnalyseFrameMotion(benchmark::State &state) {
  const int saved = SimdLevel;
  SimdLevel = static_cast<int>(state.range(0));
  Pictures &p = Pics();
  for (auto _ : state) AnalyseFrameMotion(nullptr, 16, &p.ref, nullptr, 20 << 16, &p.cur, &p.cur.motionInfo);
  state.SetItemsProcessed(state.iterations() * p.cur.motionInfo.numMbs);
  SimdLevel = saved;
}
BENCHMARK(BM_AnalyseFrameMotion)->Arg(0)->Arg(1);

// Every partition array of one macroblock searched in one slot, after the
// reset that starts each macroblock: the window of radius range(1).
void BM_SearchPartitionsOfMb(benchmark::State &state) {
  const int saved = SimdLevel;
  SimdLevel = static_cast<int>(state.range(0));
  Pictures &p = Pics();
  uint32_t radius, count, padded;
  int16_t *xs = nullptr, *ys = nullptr;
  BuildFullSearchOffsets(0, static_cast<uint32_t>(state.range(1)), 0, &radius, &count, &padded, &xs, &ys);
  std::unique_ptr<SliceMeSlot[]> l0(new SliceMeSlot[kSliceMeSlotsPerList]), l1(new SliceMeSlot[kSliceMeSlotsPerList]);
  InitSliceMeBuffers(l0.get(), l1.get(), 0, count, padded, xs, ys);
  PrepareSliceMeSlots(l0.get(), l1.get(), kSliceMeSlotsPerList, kSliceMeSlotsPerList);
  MbHeader header{};
  header.mb_type_table = kMBType_P_SP;
  MacroBlockCtx mb{};
  mb.mbHeaderPtr = &header;
  InterSearchParams params{};
  params.refPicture = &p.ref;
  params.mbX = 10, params.mbY = 8;
  params.rowBytes = p.cur.pixels.yRowBytes;
  // Macroblock (10, 8) starts at sample (160, 128), far enough inside the picture that a window of
  // radius 16 crosses no edge.
  params.mbSource = p.cur.pixels.yOrigin + 16 * params.mbY * params.rowBytes + 16 * params.mbX;
  params.lambdaInt = 4 << 16;
  params.windowCount[0] = static_cast<uint16_t>(count);
  params.numRefs[0] = 1;
  params.mbCtx = &mb;
  params.rangeMaxQpel = 4 * 64;
  static const uint8_t kSize[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  for (auto _ : state) {
    // Timed on purpose: one iteration is one macroblock, a reset followed by seven searches in the
    // same slot.
    ResetSliceMeBuffers(l0.get(), l1.get());
    for (uint8_t shape = 0; shape < 7; ++shape) {
      params.shape = shape;
      params.width = kSize[shape][0], params.height = kSize[shape][1];
      // Only partition 0 of each shape is searched; it starts at the macroblock's corner, so its
      // source is mbSource.
      params.partIndex = 0;
      params.partSource = params.mbSource;
      PackedMv mv;
      benchmark::DoNotOptimize(SearchPartitionInSlot(&params, &l0[0], &mv));
    }
  }
  DisposeSliceMeBuffers(l0.get(), l1.get(), 0);
  FreeFullSearchOffsets(xs, ys);
  SimdLevel = saved;
}
BENCHMARK(BM_SearchPartitionsOfMb)->Args({0, 4})->Args({1, 4})->Args({1, 16});

void BM_FasterSearchPicture(benchmark::State &state) {
  Pictures &p = Pics();
  static MvCostTableSlots slots;
  // Runs once for the process. The pointer stays null if the set-up fails, which the check below
  // turns into a skipped benchmark; slots is static too, so it lives as long as the pointer.
  static const uint32_t *table = [] {
    const uint32_t *t = nullptr;
    if (MvCostTableSlots_Init(&slots) == 0) GetMvCostTable(&slots, 8, &t);
    return t;
  }();
  if (SimdLevel != 1 || !table) {
    state.SkipWithError("needs SSE2 and a cost table");
    return;
  }
  std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
  const int cols = kWidth / 16, rows = kHeight / 16;
  for (auto _ : state) {
    // Cleared once per picture and not per row: the first macroblock of a row takes its predictor
    // from the last one of the row above.
    PackedMv left = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        FasterSearchMbSetup setup{};
        setup.curPicture = &p.cur;
        setup.reference[0] = &p.ref;
        setup.mbX = x, setup.mbY = y, setup.searchRange = 64, setup.lambda = 8, setup.mvCostTable = table;
        setup.qpelIterations = 2, setup.hpelIterations = 1, setup.hexIterations = 8;
        s->InitForMb(setup);
        // Shape 0 has to come first, since its result in resultMv[0][0] is the second candidate of
        // the later shapes.
        for (uint32_t shape = 0; shape < 4; ++shape) {
          s->shape = shape;
          for (uint32_t part = 0; part < kPartitionsPerShape[shape]; ++part) {
            const uint32_t slot = static_cast<uint32_t>(kShapeResultOffset[shape]) + part;
            s->mvp[0][slot] = left;
            s->candidates[0][0] = left;
            s->candidates[0][1] = s->resultMv[0][0];
            s->numCandidates[0] = 2;
            s->SearchPartition(0, part, true);
          }
        }
        left = s->resultMv[0][0];
        benchmark::DoNotOptimize(s->resultCost[0][0]);
      }
  }
  state.SetItemsProcessed(state.iterations() * cols * rows);
}
BENCHMARK(BM_FasterSearchPicture);

}  // namespace
