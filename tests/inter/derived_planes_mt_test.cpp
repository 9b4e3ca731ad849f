// Many threads asking for the same reference's derived planes at once: each
// half is built once, every caller returns only when both halves are done.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "codec/core/frame_pixels.h"
#include "codec/inter/half_pel_build.h"
#include "codec/inter/tiles.h"
#include "tests/inter/support/test_picture.h"

using namespace intertest;

namespace {

// Runs `call` on n threads released together; each thread then checks a
// sample of the built data as soon as its call returned.
template <typename Call, typename Check>
void RaceOn(int n, Call call, Check check) {
  // Threads report in here and spin until `go`, so that the calls overlap instead of running one
  // by one as the threads start.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < n; t++)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      // A failed call skips the check, which would read data that was not built. Failures are
      // counted atomically and judged after the joins.
      if (call() != 0 || !check(t)) failures.fetch_add(1);
    });
  while (ready.load() < n) std::this_thread::yield();
  go.store(true);
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

TEST(DerivedPlanesThreads, TilesBuiltOnceUnderConcurrentRequests) {
  for (int level = 0; level < 2; level++) {
    twin::SimdLevelScope simd(level);
    TestPicture pic(64, 64, kStructure_Encoder, false);
    twin::Rng rng(21);
    pic.FillRandom(rng);
    const RefView v = FrameView(pic.fp());
    HalfPelPlanes *r = pic.fp()->halfPelPlanes;
    for (int round = 0; round < 20; round++) {
      // Marking the record stale makes each round build again. The build counter runs on, so the
      // test uses its difference.
      HalfPelPlanes_MarkPending(r);
      const long built = HalfPelPlanes_TestHook_HalvesBuilt();
      RaceOn(
          6, [&] { return HalfPelPlanes_ReadyTiles(r); },
          [&](int t) {
            // Top and bottom rows of the picture, both halves.
            const int y = (t & 1) ? 63 : 0;
            // Odd threads look at row 63 and even ones at row 0, so a call that returns with one
            // half unfinished can be caught. Columns below 0 and above 63 take in the border.
            for (int x = -32; x < 96; x += 7)
              if (*TiledSampleAddress(r, kPlane_j, x, y) != ModelHalfJ(v, x, y)) return false;
            return true;
          });
      // One top and one bottom half for all six callers together.
      EXPECT_EQ(HalfPelPlanes_TestHook_HalvesBuilt() - built, 2);
      EXPECT_EQ(r->tilesPending.load(), 0u);
      EXPECT_EQ(r->tileTopPending.load(), 0u);
      EXPECT_EQ(r->tileBottomPending.load(), 0u);
    }
  }
}

TEST(DerivedPlanesThreads, SeparatePlanesAndAllocationUnderConcurrentRequests) {
  for (int round = 0; round < 10; round++) {
    twin::SimdLevelScope simd(round & 1);
    // Nothing allocates the planes before the race, so a new picture per round puts the allocation
    // under concurrent calls too.
    TestPicture pic(48, 48, kStructure_Encoder, false);
    twin::Rng rng(40 + round);
    pic.FillRandom(rng);
    // The model reads a private copy, since the call under test writes to the border of the live
    // picture.
    std::vector<uint8_t> copy;
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 48; x++) copy.push_back(pic.Luma(x, y));
    HalfPelPlanes *r = pic.fp()->halfPelPlanes;
    const int P = static_cast<int>(pic.fp()->yRowBytes);
    const long built = HalfPelPlanes_TestHook_HalvesBuilt();
    RaceOn(
        5, [&] { return HalfPelPlanes_ReadyPlanes(r); },
        [&](int t) {
          // The border and both halves are complete when the call returns.
          const int y = (t & 1) ? 47 + 18 : -19;
          // Rows -19 and 65 are the first and last the planes hold. Luma(-1, 67) lies in the lower
          // left border and must repeat picture sample (0, 47), which is copy[47 * 48].
          const int want = ModelHalfB(RefView{copy.data(), 48, 48, 48, nullptr, 0, 0, 0}, 5, y);
          return r->plane[kPlane_b][(y + 32) * P + 5 + 32] == want && pic.Luma(-1, 47 + 20) == copy[47 * 48];
        });
    EXPECT_EQ(HalfPelPlanes_TestHook_HalvesBuilt() - built, 2);
    EXPECT_EQ(r->isAllocated.load(), 1);
    EXPECT_EQ(r->planesPending.load(), 0u);
  }
}

TEST(DerivedPlanesThreads, TilesAndPlanesOfOneRecordAtOnce) {
  TestPicture pic(64, 32, kStructure_Encoder, false);
  twin::Rng rng(77);
  pic.FillRandom(rng);
  HalfPelPlanes *r = pic.fp()->halfPelPlanes;
  const long built = HalfPelPlanes_TestHook_HalvesBuilt();
  // The bitwise or runs both requests even if one fails, and is zero when both succeed.
  RaceOn(
      4, [&] { return HalfPelPlanes_ReadyPlanes(r) | HalfPelPlanes_ReadyTiles(r); },
      [&](int) { return r->tilesPending.load() == 0 && r->planesPending.load() == 0; });
  // Two halves of the separate planes plus two of the tiles.
  EXPECT_EQ(HalfPelPlanes_TestHook_HalvesBuilt() - built, 4);
  const int P = static_cast<int>(pic.fp()->yRowBytes);
  // The two builds are checked against each other, within the rows and columns that the separate
  // planes hold.
  for (int y = -19; y < 32 + 19; y += 3)
    for (int x = -24; x < 64 + 24; x += 5)
      ASSERT_EQ(*TiledSampleAddress(r, kPlane_h, x, y), r->plane[kPlane_h][(y + 32) * P + x + 32]);
}
