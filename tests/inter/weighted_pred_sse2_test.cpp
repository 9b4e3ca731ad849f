// SSE2 weighting of 16-bit predictions against the portable row kernels,
// and the default-weight shortcut that lets partitions skip weighting.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/inter/inter.h"
#include "tests/common/twin.h"
#include "tests/inter/support/test_picture.h"

using intertest::Clip255;
using intertest::SetWeightDenominators;
using twin::Pattern;
using twin::Rng;

namespace {

using Fixture = intertest::WeightFixture;

// A weight or offset: the extremes for the min / max patterns, else random.
int Pick(Rng &rng, Pattern pattern, int lo, int hi) {
  if (pattern == Pattern::kMin) return lo;
  if (pattern == Pattern::kMax) return hi;
  if (pattern == Pattern::kAlternate) return rng.Bit() ? lo : hi;
  return rng.Range(lo, hi);
}

// Random tables around the indices in use: explicit weights -128..127 or
// implicit pair weights -64..128, offsets -128..127, and now and then the
// default weight 2^logWD with offset 0.
void FillTables(Rng &rng, Pattern pattern, PredWeightTables &t, int i0, int i1) {
  const bool implicit = rng.Range(0, 3) == 0;
  for (int c = 0; c < 3; c++) {
    const int logWD = c == 0 ? t.luma_log2_weight_denom : t.chroma_log2_weight_denom;
    const bool defaults = rng.Range(0, 4) == 0;
    t.weightL0[i0][c] = defaults ? 1 << logWD : Pick(rng, pattern, -128, 127);
    t.weightL1[i1][c] = defaults ? 1 << logWD : Pick(rng, pattern, -128, 127);
    t.offsetL0[i0][c] = defaults ? 0 : Pick(rng, pattern, -128, 127);
    t.offsetL1[i1][c] = defaults ? 0 : Pick(rng, pattern, -128, 127);
    const int k = 32 * i0 + i1;
    if (implicit) {
      t.w1[k][c] = Pick(rng, pattern, -64, 128);
      t.w0[k][c] = 64 - t.w1[k][c];
    } else {
      t.w0[k][c] = t.weightL0[i0][c];
      t.w1[k][c] = t.weightL1[i1][c];
    }
  }
}

}  // namespace

// Both kernels, single list and bi-prediction, every denominator, the
// halved indices of MBAFF field macroblocks and the field-implicit weights,
// counts that are and are not whole vectors, dst in place of either input.
TEST(WeightedPredictionSse2, EqualsThePortableRowKernels) {
  twin::ForEachCase(400, [](Rng &rng, Pattern pattern, int) {
    Fixture f;
    SetWeightDenominators(f.t(), rng.Range(0, 7), rng.Range(0, 7));
    f.ctx.mbFieldMode = static_cast<uint8_t>(rng.Range(0, 2));
    const bool chroma = rng.Bit();
    const int bi = rng.Bit();
    const int predKind = bi ? kPredMode_BiPred : rng.Range(kPredMode_Pred_L0, kPredMode_Pred_L1);
    f.part.part[0].predKind = f.part.part[1].predKind = predKind;
    f.part.part[0].refIdx = rng.Range(0, 31);
    f.part.part[1].refIdx = rng.Range(0, 31);
    const int half = f.ctx.mbFieldMode == 2 ? 1 : 0;
    const int i0 = f.part.part[0].refIdx >> half, i1 = f.part.part[1].refIdx >> half;
    // A single list reads either list's tables at the first slot's index.
    FillTables(rng, pattern, f.t(), i0, bi ? i1 : i0);
    const bool fieldImplicit = bi && rng.Range(0, 4) == 0;
    if (fieldImplicit) {
      f.part.fieldImplicit = 1;
      f.part.fieldImplicitW1 = Pick(rng, pattern, -64, 128);
      f.part.fieldImplicitW0 = 64 - f.part.fieldImplicitW1;
    }
    const int count = chroma ? 2 * rng.Range(1, 32) : rng.Range(1, 64);

    uint8_t l0[64], l1[64];
    twin::Fill(rng, pattern, l0, 64);
    twin::Fill(rng, pattern, l1, 64);
    // Portable: the list-0 row sits 64 bytes before the row being weighted.
    uint8_t rows[128], want[64];
    std::memcpy(rows, l0, 64);
    std::memcpy(rows + 64, l1, 64);
    (chroma ? WeightBlockExplicitChroma : WeightBlockExplicit)(rows + 64, rows + 64, count, bi, &f.ctx, &f.part, -64);
    std::memcpy(want, rows + 64, 64);

    WeightParams p[2];
    for (int c = 0; c < 2; c++) {
      const int component = chroma ? 1 + c : 0;
      if (fieldImplicit)
        p[c] = {f.part.fieldImplicitW0, f.part.fieldImplicitW1, 0, 32, 6};
      else if (bi)
        p[c] = BiPredWeightParams(&f.ctx, f.part.part[0].refIdx, f.part.part[1].refIdx, component);
      else
        p[c] = SingleListWeightParams(&f.ctx, predKind, f.part.part[0].refIdx, component);
    }
    uint16_t a[72], b[72];
    for (int i = 0; i < 64; i++) {
      a[i] = l0[i];
      b[i] = l1[i];
    }
    for (int i = 64; i < 72; i++) a[i] = b[i] = 0xBEEF;
    // Weighted in place of list 0 (bi) or of the source (single list).
    uint16_t *dst = bi ? a : b;
    if (chroma)
      WeightBlockExplicitChroma_SSE2(dst, b, count, bi, p[0], p[1], a);
    else
      WeightBlockExplicit_SSE2(dst, b, count, bi, p[0], a);
    for (int i = 0; i < count; i++)
      ASSERT_EQ(dst[i], want[i]) << "sample " << i << " of " << count << (chroma ? " chroma" : " luma")
                                 << (bi ? " bi" : " single") << " pattern " << twin::PatternName(pattern);
    for (int i = count; i < 72; i++) {
      const int untouched = i >= 64 ? 0xBEEF : (bi ? l0[i] : l1[i]);
      ASSERT_EQ(dst[i], untouched) << "wrote past the count at " << i;
    }
  });
}

TEST(WeightedPredictionSse2, ZeroCountWritesNothing) {
  uint16_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const WeightParams p = {3, 5, 7, 1, 2};
  WeightBlockExplicit_SSE2(v, v, 0, 1, p, v);
  WeightBlockExplicitChroma_SSE2(v, v, 1, 0, p, p, v);  // taken even: 0
  for (int i = 0; i < 8; i++) EXPECT_EQ(v[i], i + 1);
}

// The shortcut is sound: parameters that pass as the identity give every
// sample (single list) or every pair of samples (bi-prediction) its
// unweighted result, for weights, rounding terms and offsets on and around
// the defaults of every denominator. (It is not complete: a rounding term
// that an offset cancels, or 255 / 256, also leave 8-bit samples alone,
// and still take the weighting kernels.)
TEST(WeightedPrediction, IdentityShortcutMatchesEverySample) {
  int identities = 0;
  for (int bi = 0; bi < 2; bi++)
    for (int shift = 0; shift <= 8; shift++) {
      const int s = bi ? (shift > 0 ? shift - 1 : 0) : shift;
      const int weights[] = {(1 << s) - 1, 1 << s, (1 << s) + 1, 1 << (s > 0 ? s - 1 : 0), 32};
      const int rounds[] = {-1, 0, (1 << shift) / 2 - 1, (1 << shift) / 2, (1 << shift) - 1, 1 << shift, 32};
      for (int w0 : weights)
        for (int j = 0; j < (bi ? 5 : 1); j++)
          for (int round : rounds)
            for (int offset : {-1, 0, 1}) {
              const WeightParams p = {w0, bi ? weights[j] : 0, offset, round, shift};
              bool same = true;
              for (int a = 0; a < 256 && same; a++)
                for (int b = 0; b < (bi ? 256 : 1) && same; b++) {
                  const int v = Clip255(((a * p.w0 + b * p.w1 + p.round) >> p.shift) + p.offset);
                  same = v == (bi ? (a + b + 1) >> 1 : a);
                }
              const bool identity = WeightParamsAreIdentity(p, bi);
              if (identity) {
                ASSERT_TRUE(same) << (bi ? "bi" : "single") << " w " << p.w0 << "," << p.w1 << " offset " << offset
                                  << " round " << round << " shift " << shift;
              }
              identities += identity;
            }
    }
  EXPECT_GT(identities, 0);  // the sweep reaches the shortcut
}

// The tables' own defaults: a flag-0 entry (weight 2^logWD, offset 0) for a
// single list, explicit pairs of default weights whose offsets average to
// 0, and the implicit 32 / 32.
TEST(WeightedPrediction, DefaultTableEntriesTakeTheShortcut) {
  struct Case {
    int logWD, w0, w1, o0, o1, bi;
    bool identity;
  } cases[] = {
      {0, 1, 0, 0, 0, 0, true},     {5, 32, 0, 0, 0, 0, true},   {7, 128, 0, 0, 0, 0, true},
      {3, 8, 0, 1, 0, 0, false},    {3, 9, 0, 0, 0, 0, false},   {0, 1, 1, 0, 0, 1, true},
      {4, 16, 16, 3, -3, 1, true},  {4, 16, 16, -1, 0, 1, true}, {4, 16, 16, 1, 0, 1, false},
      {4, 16, 17, 0, 0, 1, false},  {5, 32, 32, 0, 0, 1, true},  {5, 40, 24, 0, 0, 1, false},
  };
  for (const Case &c : cases) {
    Fixture f;
    SetWeightDenominators(f.t(), c.logWD, c.logWD);
    f.t().weightL0[2][0] = f.t().w0[2 * 32 + 3][0] = c.w0;
    f.t().weightL1[3][0] = f.t().w1[2 * 32 + 3][0] = c.w1;
    f.t().offsetL0[2][0] = c.o0;
    f.t().offsetL1[3][0] = c.o1;
    const WeightParams p =
        c.bi ? BiPredWeightParams(&f.ctx, 2, 3, 0) : SingleListWeightParams(&f.ctx, kPredMode_Pred_L0, 2, 0);
    EXPECT_EQ(WeightParamsAreIdentity(p, c.bi), c.identity) << c.logWD << " " << c.w0 << " " << c.w1;
  }
}
