// The encoder's frame pool hands the derived data of a reset picture to the
// next picture that needs it: what that picture builds must equal what a
// picture with buffers of its own builds, whatever the buffers held before.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/frame_pool.h"
#include "codec/core/memory.h"
#include "codec/inter/half_pel_build.h"
#include "tests/common/twin.h"
#include "tests/inter/support/test_picture.h"

namespace {

constexpr uint32_t kWidth = 48, kHeight = 32;

size_t PlaneBytes(const HalfPelPlanes *r) { return size_t(r->allocRows16 + 64) * (r->allocWidth16 + 64); }
size_t TileBytes(const HalfPelPlanes *r) {
  return size_t(r->allocRows16 / 16 + 4) * (r->allocWidth16 / 16 + 4) * 1024;
}

void FillPicture(Frame *f, twin::Rng &rng) {
  for (uint32_t i = 0; i < f->pixels.bufferBytes; i++) f->pixels.buffer[i] = static_cast<uint8_t>(rng.Next());
}

void Build(HalfPelPlanes *r) {
  ASSERT_EQ(HalfPelPlanes_EnsureComputed(r), 0);
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(r), 0);
}

class DerivedPlanesReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = MemoryTestHook_LiveBlocks();
    ASSERT_EQ(BlockPoolInit(&blockPool_), 0);
  }
  void TearDown() override {
    FramePoolDispose(&pool_);
    BlockPoolFree(&blockPool_);
    EXPECT_EQ(MemoryTestHook_LiveBlocks(), live_) << "leak";
  }
  int Init(uint32_t structureCode, uint32_t frames = 2) {
    return FramePoolInit(&pool_, frames, kWidth, kHeight, structureCode, 1, structureCode ? 1 : 0, &blockPool_);
  }
  // Takes both frames, builds the derived data of the first, releases it and
  // takes it back through the pool's collection (which resets it).
  Frame *BuildReleaseAndRetake(twin::Rng &rng, Frame **other) {
    Frame *first = FramePoolGetFreeFrame(&pool_, 0);
    first->consumerHold = 1;
    *other = FramePoolGetFreeFrame(&pool_, 0);
    (*other)->consumerHold = 1;
    FillPicture(first, rng);
    Build(first->pixels.halfPelPlanes);
    first->consumerHold = 0;
    Frame *again = FramePoolGetFreeFrame(&pool_, 0);
    EXPECT_EQ(again, first);
    return again;
  }
  BlockPool blockPool_;
  FramePool pool_{};
  long live_ = 0;
};

TEST_F(DerivedPlanesReuse, TheNextPictureBuildsInTheReturnedBuffersWhatOwnBuffersGive) {
  ASSERT_EQ(Init(kStructure_Encoder), 0);
  twin::Rng rng(11);
  Frame *other = nullptr;
  Frame *reset = BuildReleaseAndRetake(rng, &other);
  HalfPelPlanes *returned = reset->pixels.halfPelPlanes;
  EXPECT_EQ(returned->isAllocated.load(), 0);
  ASSERT_NE(pool_.halfPelStore, nullptr);
  EXPECT_EQ(pool_.halfPelStore->count, 1u);
  const uint8_t *tiles = pool_.halfPelStore->sets[0].tileBuffer;

  // Another picture takes the set over and builds from different samples.
  FillPicture(other, rng);
  HalfPelPlanes *r = other->pixels.halfPelPlanes;
  Build(r);
  EXPECT_EQ(r->tileBuffer, tiles);
  EXPECT_EQ(pool_.halfPelStore->count, 0u);
  EXPECT_EQ(r->plane[kPlane_G], other->pixels.yOrigin);

  intertest::TestPicture fresh(kWidth, kHeight, kStructure_Encoder, false);
  ASSERT_EQ(fresh.fp()->bufferBytes, other->pixels.bufferBytes);
  std::memcpy(fresh.fp()->buffer, other->pixels.buffer, other->pixels.bufferBytes);
  HalfPelPlanes *own = fresh.fp()->halfPelPlanes;
  Build(own);
  ASSERT_EQ(PlaneBytes(own), PlaneBytes(r));
  for (int p = kPlane_b; p <= kPlane_j; p++)
    EXPECT_EQ(std::memcmp(own->plane[p], r->plane[p], PlaneBytes(r)), 0) << "plane " << p;
  EXPECT_EQ(std::memcmp(own->tileBuffer, r->tileBuffer, TileBytes(r)), 0);

  // The reset picture, used again, gets buffers of its own.
  FillPicture(reset, rng);
  Build(returned);
  EXPECT_NE(returned->tileBuffer, tiles);
}

TEST_F(DerivedPlanesReuse, ALetGoPictureReturnsItsBuffersAtTheNextRequestOnlyWhenUnheld) {
  ASSERT_EQ(Init(kStructure_Encoder, 3), 0);
  twin::Rng rng(14);
  Frame *a = FramePoolGetFreeFrame(&pool_, 0), *b = FramePoolGetFreeFrame(&pool_, 0);
  a->consumerHold = 1;
  b->inGop = 1;
  FillPicture(a, rng);
  FillPicture(b, rng);
  Build(a->pixels.halfPelPlanes);
  Build(b->pixels.halfPelPlanes);
  a->consumerHold = 0;
  // The free list still has a frame: that one is handed out, and the let-go
  // picture's set goes to the store, marked stale.
  Frame *c = FramePoolGetFreeFrame(&pool_, 0);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(a->pixels.halfPelPlanes->isAllocated.load(), 0);
  EXPECT_EQ(a->pixels.halfPelPlanes->planesPending.load(), 1u);
  EXPECT_EQ(a->pixels.halfPelPlanes->tilesPending.load(), 1u);
  EXPECT_EQ(pool_.halfPelStore->count, 1u);
  EXPECT_EQ(b->pixels.halfPelPlanes->isAllocated.load(), 1);
  EXPECT_EQ(b->pixels.halfPelPlanes->planesPending.load(), 0u);
}

TEST_F(DerivedPlanesReuse, DecoderPicturesKeepTheirBuffersOverAReset) {
  ASSERT_EQ(Init(kStructure_FramesOnly), 0);
  EXPECT_EQ(pool_.halfPelStore, nullptr);
  twin::Rng rng(12);
  Frame *other = nullptr;
  Frame *reset = BuildReleaseAndRetake(rng, &other);
  HalfPelPlanes *r = reset->pixels.halfPelPlanes;
  EXPECT_EQ(r->isAllocated.load(), 1);
  EXPECT_NE(r->tileBuffer, nullptr);
  EXPECT_EQ(r->tilesPending.load(), 1u);
}

TEST_F(DerivedPlanesReuse, BuffersLeftInTheStoreAreFreedWithThePool) {
  ASSERT_EQ(Init(kStructure_Encoder), 0);
  twin::Rng rng(13);
  Frame *other = nullptr;
  BuildReleaseAndRetake(rng, &other);
  EXPECT_EQ(pool_.halfPelStore->count, 1u);
  // TearDown disposes the pool and finds no block left.
}

}  // namespace
