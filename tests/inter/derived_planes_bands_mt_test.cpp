// The separate half-sample planes made in bands on a thread pool: the same
// bytes as the two halves built on demand, for any pool and picture height,
// and a request arriving meanwhile waits for the bands instead of building.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "codec/core/frame_pixels.h"
#include "codec/core/thread_pool.h"
#include "codec/inter/half_pel_build.h"
#include "tests/inter/support/test_picture.h"

using namespace intertest;

namespace {

struct BandCase {
  uint32_t width, height;
  int threads;
};

void PrintTo(const BandCase &c, std::ostream *os) { *os << c.width << "x" << c.height << " on " << c.threads; }

// Every sample of b, h and j the planes hold (rows -19 .. H + 18, columns
// -24 .. W + 23) equal in both records.
void ExpectSamePlanes(const HalfPelPlanes *a, const HalfPelPlanes *b, int w, int h, int pitch) {
  for (int p = kPlane_b; p <= kPlane_j; p++)
    for (int y = -19; y < h + 19; y++)
      for (int x = -24; x < w + 24; x++) {
        const int at = (y + 32) * pitch + x + 32;
        ASSERT_EQ(a->plane[p][at], b->plane[p][at]) << "plane " << p << " at " << x << "," << y;
      }
}

class PlaneBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(PlaneBands, GiveTheBytesOfTheHalves) {
  const BandCase &c = GetParam();
  ThreadPool *pool = ThreadPoolNew(c.threads);
  ASSERT_NE(pool, nullptr);
  for (int level = 0; level < 2; level++) {
    twin::SimdLevelScope simd(level);
    TestPicture banded(c.width, c.height, kStructure_Encoder, false);
    TestPicture halves(c.width, c.height, kStructure_Encoder, false);
    twin::Rng rngA(7 + level), rngB(7 + level);
    banded.FillRandom(rngA);
    halves.FillRandom(rngB);
    HalfPelPlanes *r = banded.fp()->halfPelPlanes;
    const long built = HalfPelPlanes_TestHook_HalvesBuilt();
    ASSERT_EQ(HalfPelPlanes_ComputeInBands(r, pool), 0);
    EXPECT_EQ(HalfPelPlanes_TestHook_HalvesBuilt() - built, 2);
    EXPECT_EQ(r->planesPending.load(), 0u);
    EXPECT_EQ(r->planeTopPending.load(), 0u);
    EXPECT_EQ(r->planeBottomPending.load(), 0u);
    EXPECT_EQ(r->borderPending.load(), 0u);
    // Built planes are not built again.
    ASSERT_EQ(HalfPelPlanes_ComputeInBands(r, pool), 0);
    EXPECT_EQ(HalfPelPlanes_TestHook_HalvesBuilt() - built, 2);
    ASSERT_EQ(HalfPelPlanes_ReadyPlanes(halves.fp()->halfPelPlanes), 0);
    ExpectSamePlanes(r, halves.fp()->halfPelPlanes, int(c.width), int(c.height), int(banded.fp()->yRowBytes));
    for (int y = -32; y < int(c.height) + 32; y += 5)
      for (int x = -32; x < int(c.width) + 32; x += 3) ASSERT_EQ(banded.Luma(x, y), halves.Luma(x, y));
  }
  ThreadPoolDispose(pool);
}

INSTANTIATE_TEST_SUITE_P(PoolsAndHeights, PlaneBands,
                         ::testing::Values(BandCase{48, 16, 4},      // one row: the top half has none
                                           BandCase{64, 48, 2},      // fewer bands than rows
                                           BandCase{64, 80, 15},     // more threads than rows
                                           BandCase{112, 144, 3},    // uneven bands
                                           BandCase{96, 1088, 40}),  // more bands than one batch takes per half
                         [](const ::testing::TestParamInfo<BandCase> &i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) + "_t" +
                                  std::to_string(i.param.threads);
                         });

TEST(PlaneBandsThreads, ARequestDuringTheBandsWaitsForThem) {
  ThreadPool *pool = ThreadPoolNew(4);
  ASSERT_NE(pool, nullptr);
  for (int round = 0; round < 10; round++) {
    twin::SimdLevelScope simd(round & 1);
    TestPicture pic(64, 96, kStructure_Encoder, false);
    TestPicture model(64, 96, kStructure_Encoder, false);
    twin::Rng rngA(90 + round), rngB(90 + round);
    pic.FillRandom(rngA);
    model.FillRandom(rngB);
    const HalfPelPlanes *m = model.fp()->halfPelPlanes;
    ASSERT_EQ(HalfPelPlanes_ReadyPlanes(model.fp()->halfPelPlanes), 0);
    HalfPelPlanes *r = pic.fp()->halfPelPlanes;
    ASSERT_EQ(HalfPelPlanes_EnsureAllocated(r), 0);
    const int P = static_cast<int>(pic.fp()->yRowBytes);
    const long built = HalfPelPlanes_TestHook_HalvesBuilt();
    std::atomic<bool> go{false};
    std::atomic<int> status{-1};
    std::atomic<int> mismatches{0};
    std::thread asker([&] {
      while (!go.load()) std::this_thread::yield();
      status.store(HalfPelPlanes_ReadyPlanes(r));
      // On return the asker sees both halves' planes, edge bands included.
      for (int y : {-19, 0, 47, 48, 95, 95 + 18})
        for (int x = -24; x < 64 + 24; x++)
          for (int p = kPlane_b; p <= kPlane_j; p++)
            if (r->plane[p][(y + 32) * P + x + 32] != m->plane[p][(y + 32) * P + x + 32]) mismatches.fetch_add(1);
    });
    go.store(true);
    ASSERT_EQ(HalfPelPlanes_ComputeInBands(r, pool), 0);
    asker.join();
    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(HalfPelPlanes_TestHook_HalvesBuilt() - built, 2);
    ExpectSamePlanes(r, m, 64, 96, P);
  }
  ThreadPoolDispose(pool);
}

}  // namespace
