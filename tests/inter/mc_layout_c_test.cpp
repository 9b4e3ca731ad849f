// The third-layout kernels against their first-layout twins: the same
// weighting, fetches and chroma from a MacroBlockCtxC that carries the same
// field bytes and weighting state.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/inter/half_pel_build.h"
#include "codec/inter/inter.h"
#include "codec/inter/mc_layout_c.h"
#include "codec/mb/mb_context_c.h"
#include "tests/inter/support/test_picture.h"

using namespace intertest;

namespace {

// Weights, offsets and denominators of every index, and the pair tables.
void RandomWeights(twin::Rng &rng, PredWeightTables &t) {
  // The denominators are set through the helper, before the tables are filled directly.
  SetWeightDenominators(t, rng.Range(0, 7), rng.Range(0, 7));
  for (int i = 0; i < 32; i++)
    for (int c = 0; c < 3; c++) {
      t.weightL0[i][c] = rng.Range(-128, 127);
      t.weightL1[i][c] = rng.Range(-128, 127);
      t.offsetL0[i][c] = rng.Range(-128, 127);
      t.offsetL1[i][c] = rng.Range(-128, 127);
    }
  // 1024 entries are 32 * 32, one for each pair of a list-0 and a list-1 index. They are drawn on
  // their own, not derived from the single-list weights above, so the two sets of tables do not
  // agree with each other.
  for (int k = 0; k < 1024; k++)
    for (int c = 0; c < 3; c++) {
      t.w0[k][c] = rng.Range(-128, 127);
      t.w1[k][c] = rng.Range(-128, 127);
    }
}

// A first-layout fixture and a third-layout record with the same field
// bytes and weighting state.
struct Twins {
  WeightFixture a;
  // Zeroed first, so fields the constructor does not set have a known value.
  MacroBlockCtxC c{};
  Twins(twin::Rng &rng, uint8_t fieldMode, uint8_t bottom) {
    RandomWeights(rng, a.t());
    a.ctx.mbFieldMode = c.mbFieldMode = fieldMode;
    a.ctx.bottom_field_flag = c.bottomField = bottom;
    // The record points into the fixture of the same object. A copied Twins would still point at
    // the info of its source, so build each one in place, as the tests do.
    c.mbPredInfo = &a.info;
    a.part.part[0].predKind = rng.Range(kPredMode_Pred_L0, kPredMode_Pred_L1);
    // 0 to 31 covers all the 32 entries that RandomWeights fills and stays inside the tables.
    a.part.part[0].refIdx = rng.Range(0, 31);
    a.part.part[1].predKind = kPredMode_BiPred;
    a.part.part[1].refIdx = rng.Range(0, 31);
  }
};

// Field mode 0, and 2 (a field macroblock of a pair), both parities.
constexpr uint8_t kFieldBytes[][2] = {{0, 0}, {0, 1}, {2, 0}, {2, 1}};

// For each of the four field byte pairs, 40 fresh sets of weights are tried, and each set is used
// for a luma row and then a chroma row from the same input bytes.
TEST(ThirdLayoutKernels, WeightingEqualsTheFirstLayout) {
  twin::Rng rng(301);
  for (const auto &fb : kFieldBytes)
    for (int i = 0; i < 40; i++) {
      Twins t(rng, fb[0], fb[1]);
      const int bi = rng.Bit();
      const int count = rng.Range(1, 16);
      uint8_t src[16], base[32];
      for (uint8_t &v : src) v = static_cast<uint8_t>(rng.Next());
      for (uint8_t &v : base) v = static_cast<uint8_t>(rng.Next());
      for (int chroma = 0; chroma < 2; chroma++) {
        uint8_t want[32], got[32];
        // Both outputs start from the same bytes because the list-0 row is an input that lies in
        // the same array. It also makes the bytes past count comparable.
        std::memcpy(want, base, sizeof base);
        std::memcpy(got, base, sizeof base);
        // In bi mode the list-0 row lies 16 bytes after the destination.
        if (chroma) {
          WeightBlockExplicitChroma(want, src, count, bi, &t.a.ctx, &t.a.part, 16);
          WeightBlockExplicitChromaC(got, src, count, bi, &t.c, &t.a.part, 16);
        } else {
          WeightBlockExplicit(want, src, count, bi, &t.a.ctx, &t.a.part, 16);
          WeightBlockExplicitC(got, src, count, bi, &t.c, &t.a.part, 16);
        }
        // All 32 bytes are compared, so a write past count or into the list-0 row by just one of
        // the kernels fails too.
        ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "chroma " << chroma << " field mode " << int(fb[0]);
      }
    }
}

// Goes through 4 field byte pairs, 16 phases and 7 block sizes, 448 combinations, each with one
// random position for luma and one for chroma. Both layouts share the planes, the rect and the
// partition record; only the context differs.
TEST(ThirdLayoutKernels, FetchesAndChromaEqualTheFirstLayout) {
  TestPicture pic(48, 32, kStructure_Mbaff, true);
  twin::Rng rng(302);
  pic.FillRandom(rng);
  HalfPelPlanes *planes = pic.fp()->halfPelPlanes;
  // The tiles are computed from the picture, so this has to follow FillRandom.
  ASSERT_EQ(HalfPelPlanes_EnsureTiled(planes), 0);
  const int sizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
  for (const auto &fb : kFieldBytes)
    for (int phase = 0; phase < 16; phase++)
      for (const auto &size : sizes) {
        Twins t(rng, fb[0], fb[1]);
        McBlockRect rect = {};
        rect.left = rng.Range(-19, 50);
        rect.top = rng.Range(-19, 34);
        rect.right = rect.left + size[0] - 1;
        rect.bottom = rect.top + size[1] - 1;
        rect.chromaLeft = rng.Range(-16, 47);
        rect.chromaTop = rng.Range(-16, 31);
        rect.chromaRight = rect.chromaLeft + size[0] - 1;
        rect.chromaBottom = rect.chromaTop + size[1] - 1;
        // bi is set only together with weighted, so the kernels are never asked for bi-prediction
        // without weighting.
        const int weighted = rng.Bit(), bi = weighted && rng.Bit();
        const int slot = rng.Bit();
        alignas(16) uint8_t want[2][512], got[2][512];
        // All four arrays get the same ramp. The first half serves as the list-0 rows, and
        // comparing all 512 bytes also catches a kernel that writes in front of its destination.
        for (int k = 0; k < 512; k++) want[0][k] = want[1][k] = got[0][k] = got[1][k] = static_cast<uint8_t>(k * 7);
        const uint8_t e = QuarterPelPlaneTable[phase];
        // Destination in the second half, list-0 rows 256 bytes before it.
        if ((phase & 5) == 0) {
          FetchTiledBlock(want[0] + 256, 16, planes, &rect, e & 3, weighted, bi, &t.a.ctx, &t.a.part, -256);
          FetchTiledBlockC(got[0] + 256, 16, planes, &rect, e & 3, weighted, bi, &t.c, &t.a.part, -256);
        } else {
          FetchTiledBlockQpel(&t.a.ctx, &rect, planes, e, want[0] + 256, 16, weighted, bi, &t.a.part, -256);
          FetchTiledBlockQpelC(&t.c, &rect, planes, e, got[0] + 256, 16, weighted, bi, &t.a.part, -256);
        }
        MotionCompChromaBilinear(want[1] + 256, 16, pic.fp(), &rect, phase, 7 - phase / 2, weighted, bi, &t.a.ctx,
                                 &t.a.part, -256, slot);
        MotionCompChromaBilinearC(got[1] + 256, 16, pic.fp(), &rect, phase, 7 - phase / 2, weighted, bi, &t.c,
                                  &t.a.part, -256, slot);
        ASSERT_EQ(std::memcmp(want[0], got[0], 512), 0) << "luma phase " << phase << " " << size[0] << "x" << size[1];
        ASSERT_EQ(std::memcmp(want[1], got[1], 512), 0) << "chroma " << size[0] << "x" << size[1];
      }
}

}  // namespace
