// The inter 4x4 driver's elimination on residuals built from single basis
// functions: at QP 40 a flat 4x4 block of 20 quantises to a lone DC level 1
// (cost 3) and the horizontal basis pattern 10 x (2, 1, -1, -2) to a lone 1 at
// scan index 1 (cost 2).
#include <gtest/gtest.h>

#include <cstring>

#include "codec/transform/transform.h"
#include "tests/common/twin.h"

namespace {

constexpr int kQp = 40;

// Puts the pattern into 4x4 block (bx, by) of a macroblock residual (4x4 units).
void Flat(int16_t *r, int bx, int by) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) r[16 * (4 * by + y) + 4 * bx + x] = 20;
}
void Horizontal(int16_t *r, int bx, int by) {
  const int16_t basis[4] = {20, 10, -10, -20};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) r[16 * (4 * by + y) + 4 * bx + x] = basis[x];
}

bool AnyLevel(const int16_t *levels, int block8) {
  for (int i = 0; i < 64; ++i)
    if (levels[64 * block8 + i]) return true;
  return false;
}

TEST(Elimination, InterLuma4x4Rules) {
  struct Case {
    const char *name;
    void (*build)(int16_t *);
    uint32_t cbp;
    bool levels0, levels1;  // levels left in 8x8 blocks 0 and 1
  };
  const Case cases[] = {
      {"lone DC, cost 3: 8x8 rule drops it", [](int16_t *r) { Flat(r, 0, 0); }, 0, false, false},
      {"DC and index 1, cost 5: kept by the 8x8 rule, cleared by the macroblock rule",
       [](int16_t *r) {
         Flat(r, 0, 0);
         Horizontal(r, 1, 0);
       },
       0, true, false},
      {"two 8x8 blocks of cost 5: both kept",
       [](int16_t *r) {
         Flat(r, 0, 0);
         Horizontal(r, 1, 0);
         Flat(r, 2, 0);
         Horizontal(r, 3, 0);
       },
       3, true, true},
      {"cost 3 and cost 5: the first dropped, then the total 5 clears the second",
       [](int16_t *r) {
         Flat(r, 0, 0);
         Flat(r, 2, 0);
         Horizontal(r, 3, 0);
       },
       0, false, true},
  };
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    for (const Case &c : cases) {
      alignas(16) int16_t residual[256] = {}, recon[256], levels[256];
      c.build(residual);
      const uint32_t cbp =
          TransformQuantReconInterLuma4x4(residual, MakePackedQp(kQp), recon, levels, 0, 0, nullptr);
      EXPECT_EQ(cbp, c.cbp) << c.name;
      EXPECT_EQ(AnyLevel(levels, 0), c.levels0) << c.name;
      EXPECT_EQ(AnyLevel(levels, 1), c.levels1) << c.name;
      if (cbp == 0) {
        for (int v : recon) ASSERT_EQ(v, 0) << c.name;
      }
    }
  }
}

// The 8x8 transform keeps a lone level the 4x4 path drops.
TEST(Elimination, EightByEightKeepsLoneLevels) {
  alignas(16) int16_t residual[64] = {}, recon[64], levels[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) residual[8 * y + x] = 20;
  EXPECT_EQ(TransformQuantReconLuma8x8(residual, MakePackedQp(kQp), recon, levels, 0, 0, nullptr), 1u);
  EXPECT_NE(levels[0], 0);
}

// Chroma AC: a horizontal pattern in one Cb block costs 3 from index 1 on
// (start index 1): eliminated, the DC kept.
TEST(Elimination, ChromaAcOfOneComponent) {
  ChromaWorkRecord rec{};
  rec.sliceType = 0;
  rec.chromaQp = MakePackedQp(kQp);
  const int16_t basis[4] = {20, 10, -10, -20};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) rec.residual[y][2 * x] = static_cast<int16_t>(basis[x] + 40);
  TransformQuantReconChromaMb(rec, 0, 0, nullptr);
  EXPECT_EQ(rec.codedBlockPatternChroma, 1u);
  for (int v : rec.cbAcLevels) EXPECT_EQ(v, 0);
  EXPECT_NE(rec.dcLevels[0], 0);
}

}  // namespace
