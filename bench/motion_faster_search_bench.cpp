// The faster motion search over a picture: per macroblock the set-up and the
// search of every partition of the four shapes in list 0, predictors from
// the macroblock's left neighbour and the zero vector. SSE2 only (the search
// has no portable form).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/core/os_services.h"
#include "codec/motion/motion_search_faster.h"
#include "codec/motion/mv_cost_table.h"

namespace {

// Times the faster motion search over a whole 640x368 picture, 40 by 23 macroblocks per iteration.
// Pics() builds the two pictures and the cost table once, on first use. For each macroblock the
// loop fills a set-up, calls InitForMb, then searches the shapes in order, handing over predictor
// and candidates before each SearchPartition. The vector found for one macroblock becomes the
// predictor of the next, so the macroblocks depend on their order.
constexpr uint32_t kWidth = 640, kHeight = 368;

// A smooth picture and the same picture moved by (3.25, -1.5) samples.
struct Pictures {
  Frame ref, cur;
  MvCostTableSlots slots;
  const uint32_t *table = nullptr;
  Pictures() {
    DetectSimdLevel();
    for (Frame *f : {&ref, &cur}) {
      // Clears every field before FramePixelsAlloc fills in the planes.
      std::memset(static_cast<void *>(f), 0, sizeof(*f));
      FramePixelsAlloc(kWidth, kHeight, &f->pixels, kStructure_Encoder);
    }
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const double u = x, v = y;
        ref.pixels.yOrigin[y * ref.pixels.yRowBytes + x] =
            static_cast<uint8_t>(128 + 60 * std::sin(0.11 * u + 0.05 * v) * std::cos(0.09 * v - 0.03 * u));
        const double mu = u + 3.25, mv = v - 1.5;
        // Samples stay within 128 +/- 60, that is 68 to 188, so the cast cannot wrap. cur at (x,
        // y) shows ref at (x + 3.25, y - 1.5), a true motion of (13, -6) in quarter samples.
        cur.pixels.yOrigin[y * cur.pixels.yRowBytes + x] =
            static_cast<uint8_t>(128 + 60 * std::sin(0.11 * mu + 0.05 * mv) * std::cos(0.09 * mv - 0.03 * mu));
      }
    MvCostTableSlots_Init(&slots);
    // Uses the same 8 as setup.lambda below; the two should change together. table starts out
    // null, and the benchmark tests it before searching.
    GetMvCostTable(&slots, 8, &table);
  }
  ~Pictures() {
    MvCostTableSlots_Dispose(&slots);
    FramePixelsFree(&ref.pixels);
    FramePixelsFree(&cur.pixels);
  }
};

Pictures &Pics() {
  static Pictures p;
  return p;
}

void BM_FasterSearchPicture(benchmark::State &state) {
  // Has to come before the SimdLevel test, since the Pictures constructor is what calls
  // DetectSimdLevel.
  Pictures &p = Pics();
  if (SimdLevel != 1 || !p.table) {
    state.SkipWithError("needs SSE2 and a cost table");
    return;
  }
  std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
  const int cols = kWidth / 16, rows = kHeight / 16;
  for (auto _ : state) {
    // Reset once per picture and not per row, so the first macroblock of a row takes over the
    // vector of the last one in the row above.
    PackedMv left = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        FasterSearchMbSetup setup{};
        setup.curPicture = &p.cur;
        setup.reference[0] = &p.ref;
        setup.mbX = x, setup.mbY = y, setup.searchRange = 64, setup.lambda = 8, setup.mvCostTable = p.table;
        setup.qpelIterations = 2, setup.hpelIterations = 1, setup.hexIterations = 8;
        s->InitForMb(setup);
        for (uint32_t shape = 0; shape < 4; ++shape) {
          s->shape = shape;
          for (uint32_t part = 0; part < kPartitionsPerShape[shape]; ++part) {
            const uint32_t slot = static_cast<uint32_t>(kShapeResultOffset[shape]) + part;
            s->mvp[0][slot] = left;
            s->candidates[0][0] = left;
            // Read again for each partition, so what an earlier search left in slot 0 seeds the
            // later ones.
            s->candidates[0][1] = s->resultMv[0][0];
            s->numCandidates[0] = 2;
            s->SearchPartition(0, part, true);
          }
        }
        left = s->resultMv[0][0];
        benchmark::DoNotOptimize(s->resultCost[0][0]);
      }
  }
  // Counts 920 macroblocks per iteration, which makes the reported rate macroblocks per second.
  state.SetItemsProcessed(state.iterations() * cols * rows);
}
BENCHMARK(BM_FasterSearchPicture);

}  // namespace
