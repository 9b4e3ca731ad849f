// The intra prediction kernels against a scalar model of the standard's
// predictions, over random neighbourhoods, every availability and every mode,
// at both SIMD levels; the residual addition and its clipping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"
#include "codec/intra/intra_plane_sse2.h"
#include "codec/intra/intra_search_sse2.h"
#include "tests/common/twin.h"
#include "tests/intra/support/intra_model.h"

namespace {

using twin::Pattern;
using twin::Rng;

// A picture with wide borders; the block under test sits at (64, 64).
struct Picture {
  static constexpr int kPitch = 192;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kPitch * 160);
  uint8_t *At(int x, int y) { return buf.data() + (64 + y) * kPitch + 64 + x; }
  void Fill(Rng &rng, Pattern p) { twin::Fill(rng, p, buf.data(), buf.size()); }
  model::Sample Sampler(int pitchScale = 1) {
    return [this, pitchScale](int x, int y) { return static_cast<int>(*At(x, y * pitchScale)); };
  }
};

void RandomResidual(Rng &rng, Pattern p, int16_t *r, int n) {
  // Wide enough to exercise the clip in both directions and the 16-bit wrap.
  twin::Fill(rng, p, r, static_cast<size_t>(n), -600, 600);
  if (rng.Range(0, 9) == 0) r[rng.Range(0, n - 1)] = static_cast<int16_t>(rng.Bit() ? 32767 : -32768);
}

int Expected(int pred, int16_t residual) {
  const int16_t s = static_cast<int16_t>(pred + residual);
  return s < 0 ? 0 : s > 255 ? 255 : s;
}

TEST(IntraKernels, Intra4x4EqualsModel) {
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    twin::ForEachCase(40, [&](Rng &rng, Pattern pattern, int) {
      for (int code = 0; code < 8; ++code)
        for (int mode = 0; mode < 9; ++mode) {
          Picture pic;
          pic.Fill(rng, pattern);
          const uint8_t av[4] = {static_cast<uint8_t>(code & 1), static_cast<uint8_t>((code >> 1) & 1),
                                 static_cast<uint8_t>((code >> 2) & 1), static_cast<uint8_t>(code & (code >> 1) & 1)};
          int pred[16];
          const bool defined = model::Intra4x4(pic.Sampler(), av[0], av[1], av[2], av[3], mode, pred);
          alignas(16) int16_t res[16];
          RandomResidual(rng, pattern, res, 16);
          Picture copy = pic;
          IntraPred4x4ByMode(pic.At(0, 0), Picture::kPitch, res, av, static_cast<uint32_t>(mode));
          if (!defined) continue;
          for (int y = -1; y < 5; ++y)
            for (int x = -1; x < 9; ++x) {
              const bool inside = x >= 0 && x < 4 && y >= 0 && y < 4;
              const int want = inside ? Expected(pred[4 * y + x], res[4 * y + x]) : *copy.At(x, y);
              ASSERT_EQ(*pic.At(x, y), want) << "mode " << mode << " code " << code << " at " << x << "," << y;
            }
        }
    });
  }
}

// With neighbours marked unavailable the block's own first row or column
// stands in for them; both forms agree there as well.
TEST(IntraKernels, Intra4x4TwinsOnEveryRecord) {
  twin::ForEachCase(40, [](Rng &rng, Pattern pattern, int) {
    for (int code = 0; code < 8; ++code)
      for (uint32_t mode = 0; mode < 9; ++mode) {
        Picture a;
        a.Fill(rng, pattern);
        Picture b = a;
        const uint8_t av[4] = {static_cast<uint8_t>(code & 1), static_cast<uint8_t>((code >> 1) & 1),
                               static_cast<uint8_t>((code >> 2) & 1), 1};
        alignas(16) int16_t res[16];
        RandomResidual(rng, pattern, res, 16);
        IntraPred4x4(a.At(0, 0), Picture::kPitch, res, av, mode);
        kIntraPred4x4Kernels_SSE2[mode](b.At(0, 0), Picture::kPitch, res, av);
        ASSERT_TRUE(twin::SameBytes(a.buf.data(), b.buf.data(), a.buf.size())) << "mode " << mode << " code " << code;
      }
  });
}

// The search kernels on every availability, the top-left neighbour apart
// from the others: each mode the availability allows predicts, in both forms
// and through the faster search's all-modes prediction, what the per-mode
// kernel writes with a zero residual, and none of them touches the picture.
TEST(IntraKernels, SearchKernelsOnEveryAvailability) {
  twin::ForEachCase(40, [](Rng &rng, Pattern pattern, int) {
    for (int code = 0; code < 16; ++code) {
      Picture pic;
      pic.Fill(rng, pattern);
      const Picture before = pic;
      const uint8_t l = code & 1, t = (code >> 1) & 1, tr = (code >> 2) & 1, tl = (code >> 3) & 1;
      const uint8_t av[6] = {l, t, tr, tl, 1, static_cast<uint8_t>(l & t & tl)};
      IntraNeighbourSamples nbr;
      {
        twin::SimdLevelScope scope(0);
        PrepareIntraNeighbourSamples(pic.At(0, 0), Picture::kPitch, av, nbr);
      }
      alignas(16) int16_t src[32], out[32];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src[8 * y + x] = src[8 * y + 4 + x] = *pic.At(x, y);
      alignas(16) static const int16_t kZero[16] = {};
      uint32_t allowed[9];
      int count = 0;
      for (uint32_t mode = 0; mode < 9; ++mode) {
        if (!av[IntraNxNModeRequirement[mode]]) continue;
        Picture one = before;
        IntraPred4x4(one.At(0, 0), Picture::kPitch, kZero, av, mode);
        uint8_t written[16];
        for (int y = 0; y < 4; ++y) std::memcpy(written + 4 * y, one.At(0, y), 4);
        alignas(16) uint8_t pa[16], pb[9][16];
        alignas(16) int16_t ra[16], rb[9][16];
        GetIntra4x4PredictionAndResidual(nbr, pa, ra, av, mode);
        GetIntra4x4PredictionAndResidual_SSE2(pic.At(0, 0), Picture::kPitch, pb, rb, av, 1u << mode);
        ASSERT_TRUE(twin::SameBytes(written, pa, 16)) << "mode " << mode << " code " << code;
        ASSERT_TRUE(twin::SameBytes(written, pb[mode], 16)) << "mode " << mode << " code " << code;
        ASSERT_TRUE(twin::SameValues(ra, rb[mode], 16)) << "mode " << mode << " code " << code;
        allowed[count++] = mode;
      }
      // All allowed modes from one gathering, as the searches ask for them,
      // then ranked in pairs: each half of a strip is its mode's residual.
      alignas(16) uint8_t all[9][16], alone[9][16];
      alignas(16) int16_t allResidual[9][16];
      uint32_t mask = 0;
      for (int i = 0; i < count; ++i) mask |= 1u << allowed[i];
      GetIntra4x4PredictionAndResidual_SSE2(pic.At(0, 0), Picture::kPitch, all, allResidual, av, mask);
      GetIntra4x4PredictionAndResidual_SSE2(pic.At(0, 0), Picture::kPitch, alone, nullptr, av, mask);
      for (int i = 0; i < count; ++i) {
        const uint32_t m = allowed[i];
        alignas(16) uint8_t p[16];
        alignas(16) int16_t r[16];
        GetIntra4x4PredictionAndResidual(nbr, p, r, av, m);
        ASSERT_TRUE(twin::SameBytes(p, all[m], 16)) << "mode " << m << " code " << code;
        ASSERT_TRUE(twin::SameBytes(p, alone[m], 16)) << "mode " << m << " code " << code;
        ASSERT_TRUE(twin::SameValues(r, allResidual[m], 16)) << "mode " << m << " code " << code;
        const uint32_t j = allowed[i + 1 < count ? i + 1 : 0];
        Get4x4ResidualOfTwoModes_SSE2(all[m], all[j], src, out);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(out[8 * (k >> 2) + (k & 3)], r[k]) << "mode " << m;
      }
      ASSERT_TRUE(twin::SameBytes(before.buf.data(), pic.buf.data(), pic.buf.size())) << "code " << code;
    }
  });
}

TEST(IntraKernels, Intra8x8EqualsModel) {
  twin::ForEachCase(30, [](Rng &rng, Pattern pattern, int) {
    for (int code = 0; code < 16; ++code)
      for (int mode = 0; mode < 9; ++mode) {
        Picture pic;
        pic.Fill(rng, pattern);
        const uint8_t av[6] = {static_cast<uint8_t>(code & 1),        static_cast<uint8_t>((code >> 1) & 1),
                               static_cast<uint8_t>((code >> 2) & 1), static_cast<uint8_t>((code >> 3) & 1), 1,
                               static_cast<uint8_t>(code & (code >> 1) & (code >> 3) & 1)};
        int want[64];
        if (!model::Intra8x8(pic.Sampler(), av[0], av[1], av[2], av[3], mode, want)) continue;
        uint8_t pred[64];
        IntraPred8x8AllModes(pic.At(0, 0), Picture::kPitch, av, static_cast<uint8_t>(mode), pred);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(pred[i], want[i]) << "mode " << mode << " code " << code << " at " << i;
      }
  });
  uint8_t pred[64];
  std::memset(pred, 7, sizeof(pred));
  Picture pic;
  const uint8_t av[6] = {1, 1, 1, 1, 1, 1};
  IntraPred8x8AllModes(pic.At(0, 0), Picture::kPitch, av, 9, pred);
  for (uint8_t v : pred) EXPECT_EQ(v, 7);
}

// The vertical, horizontal and DC SATDs of the one-transform form equal the
// plain prediction-then-SATD form for every availability and subset of the
// modes, at the extremes of the sample range too, and leave the SATDs of
// modes not asked for alone.
TEST(IntraKernels, Intra16x16EdgeModeSatdTwins) {
  twin::ForEachCase(20, [&](Rng &rng, Pattern pattern, int) {
    for (int avail = 0; avail < 4; ++avail) {
      Picture pic;
      pic.Fill(rng, pattern);
      const uint32_t left = avail & 1, top = (avail >> 1) & 1;
      for (uint32_t modes = 0; modes < 8; ++modes) {
        if (((modes & 1) && !top) || ((modes & 2) && !left)) continue;
        uint32_t a[3] = {7, 7, 7}, b[3] = {7, 7, 7};
        Intra16x16EdgeModeSatds(pic.At(0, 0), Picture::kPitch, top, left, modes, a);
        Intra16x16EdgeModeSatds_SSE2(pic.At(0, 0), Picture::kPitch, top, left, modes, b);
        for (uint32_t m = 0; m < 3; ++m) {
          ASSERT_EQ(a[m], b[m]) << "mode " << m << " modes " << modes << " avail " << avail;
          if (!(modes & (1u << m))) {
            ASSERT_EQ(b[m], 7u);
          }
        }
      }
    }
  });
}

// The largest coefficients the transform holds: a white macroblock under a
// black edge and the reverse.
TEST(IntraKernels, Intra16x16EdgeModeSatdAtTheRangeEnds) {
  for (int inside : {0, 255}) {
    Picture pic;
    std::memset(pic.buf.data(), 255 - inside, pic.buf.size());
    for (int y = 0; y < 16; ++y) std::memset(pic.At(0, y), inside, 16);
    uint32_t a[3], b[3];
    Intra16x16EdgeModeSatds(pic.At(0, 0), Picture::kPitch, 1, 1, 7, a);
    Intra16x16EdgeModeSatds_SSE2(pic.At(0, 0), Picture::kPitch, 1, 1, 7, b);
    // Every residual sample is +-255 against the edge modes, and DC sits
    // halfway: only the DC coefficient of each block is left.
    for (int m = 0; m < 2; ++m) EXPECT_EQ(a[m], 16u * 16 * 255 / 2) << m;
    for (int m = 0; m < 3; ++m) EXPECT_EQ(a[m], b[m]) << m;
  }
}

TEST(IntraKernels, Intra16x16EqualsModel) {
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    twin::ForEachCase(20, [&](Rng &rng, Pattern pattern, int) {
      for (int avail = 0; avail < 4; ++avail)
        for (uint8_t mode = 0; mode < 4; ++mode) {
          Picture pic;
          pic.Fill(rng, pattern);
          const bool left = avail & 1, top = (avail >> 1) & 1;
          int pred[256];
          if (!model::Intra16x16(pic.Sampler(), left, top, left && top, mode, pred)) continue;
          alignas(16) int16_t res[256];
          RandomResidual(rng, pattern, res, 256);
          // Encoder entry: prediction and residual of the source block.
          alignas(16) uint8_t p16[256];
          alignas(16) int16_t r16[256];
          ASSERT_EQ((simd ? MyIntraPredFwd_SSE2 : MyIntraPredFwd)(pic.At(0, 0), Picture::kPitch, p16, r16, top,
                                                                  left, mode),
                    0);
          for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(p16[i], pred[i]) << "mode " << int(mode) << " at " << i;
            ASSERT_EQ(r16[i], *pic.At(i % 16, i / 16) - pred[i]);
          }
          if (simd) {
            alignas(16) uint8_t po[256];
            ASSERT_EQ(MyIntraPredFwdPredOnly_SSE2(pic.At(0, 0), Picture::kPitch, po, top, left, mode), 0);
            ASSERT_TRUE(twin::SameBytes(po, p16, 256));
          }
          Picture copy = pic;
          ASSERT_EQ(ReconstructIntra16x16Luma(pic.At(0, 0), Picture::kPitch, res, top, left, mode), 0);
          for (int y = -1; y < 17; ++y)
            for (int x = -1; x < 17; ++x) {
              const bool inside = x >= 0 && x < 16 && y >= 0 && y < 16;
              const int want = inside ? Expected(pred[16 * y + x], res[16 * y + x]) : *copy.At(x, y);
              ASSERT_EQ(*pic.At(x, y), want) << "mode " << int(mode) << " at " << x << "," << y;
            }
        }
    });
  }
}

// The prediction-only 16x16 kernels against the portable encoder entry's
// prediction, in every mode and availability.
TEST(IntraKernels, Intra16x16PredictionOnlyTwins) {
  using Kernel = void (*)(const uint8_t *, int32_t, uint8_t *, uint32_t, uint32_t);
  const Kernel kernels[4] = {
      [](const uint8_t *p, int32_t r, uint8_t *pred, uint32_t, uint32_t) { IntraPred16x16_Vertical_SSE2(p, r, pred); },
      [](const uint8_t *p, int32_t r, uint8_t *pred, uint32_t, uint32_t) {
        IntraPred16x16_Horizontal_SSE2(p, r, pred);
      },
      [](const uint8_t *p, int32_t r, uint8_t *pred, uint32_t top, uint32_t left) {
        IntraPred16x16_DC_SSE2(p, r, pred, top, left);
      },
      [](const uint8_t *p, int32_t r, uint8_t *pred, uint32_t, uint32_t) { IntraPred16x16_Plane_SSE2(p, r, pred); },
  };
  twin::ForEachCase(20, [&](Rng &rng, Pattern pattern, int) {
    Picture pic;
    pic.Fill(rng, pattern);
    for (uint32_t avail = 0; avail < 4; ++avail)
      for (uint32_t mode = 0; mode < 4; ++mode) {
        const uint32_t left = avail & 1, top = avail >> 1;
        alignas(16) uint8_t want[256], got[256];
        alignas(16) int16_t residual[256];
        ASSERT_EQ(MyIntraPredFwd(pic.At(0, 0), Picture::kPitch, want, residual, top, left, mode), 0);
        kernels[mode](pic.At(0, 0), Picture::kPitch, got, top, left);
        ASSERT_TRUE(twin::SameBytes(got, want, 256)) << "mode " << mode << " avail " << avail;
      }
  });
}

// The vector plane parameter a against the portable parameters, for luma in
// all eight lanes and for chroma Cb, Cr alternating.
TEST(IntraKernels, PlaneParameterATwins) {
  twin::ForEachCase(40, [](Rng &rng, Pattern pattern, int) {
    Picture pic;
    pic.Fill(rng, pattern);
    int16_t a, bc[8];
    IntraPredPlaneParams16x16(pic.At(0, 0), Picture::kPitch, &a, bc);
    alignas(16) int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), IntraPredPlaneA16x16_SSE2(pic.At(0, 0), Picture::kPitch));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(lanes[i], a) << "luma lane " << i;
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), IntraPredPlaneAChroma_SSE2(pic.At(0, 0), Picture::kPitch));
    for (int c = 0; c < 2; ++c) {
      const int want = ChromaPlaneTermsOf(pic.At(0, 0), Picture::kPitch, c).a;
      for (int k = 0; k < 4; ++k) ASSERT_EQ(lanes[2 * k + c], want) << "chroma lane " << 2 * k + c;
    }
  });
}

TEST(IntraKernels, ChromaEqualsModel) {
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    twin::ForEachCase(20, [&](Rng &rng, Pattern pattern, int) {
      for (int avail = 0; avail < 8; ++avail)
        for (uint8_t mode = 0; mode < 4; ++mode) {
          Picture pic;
          pic.Fill(rng, pattern);
          const uint32_t left = avail & 1, top = (avail >> 1) & 1;
          // The SSE2 form takes one left flag; the lower half differs only for the portable form.
          const uint32_t leftLower = simd ? left : (avail >> 2) & 1;
          int pred[2][64];
          bool ok = true;
          for (int c = 0; c < 2; ++c) {
            auto sample = [&pic, c](int x, int y) { return static_cast<int>(*pic.At(2 * x + c, y)); };
            ok = ok && model::IntraChroma(sample, left, leftLower, top, left && top, mode, pred[c]);
          }
          if (!ok) continue;
          alignas(16) int16_t res[128];
          RandomResidual(rng, pattern, res, 128);
          alignas(16) uint8_t pp[128];
          alignas(16) int16_t pr[128];
          if (leftLower == left) {
            ASSERT_EQ(MyIntraPredFwdUV(pic.At(0, 0), Picture::kPitch, pp, pr, top, left, mode), 0);
            for (int y = 0; y < 8; ++y)
              for (int x = 0; x < 16; ++x) {
                ASSERT_EQ(pp[16 * y + x], pred[x & 1][8 * y + x / 2]);
                ASSERT_EQ(pr[16 * y + x], *pic.At(x, y) - pred[x & 1][8 * y + x / 2]);
              }
          }
          Picture copy = pic;
          const int32_t st =
              simd ? CalculateMacroblockFromPredictionAndResidual_ChromaIntraAt_SSE2(pic.At(0, 0), Picture::kPitch,
                                                                                     res, top, left, mode)
                   : CalculateMacroblockFromPredictionAndResidual_ChromaIntraAt(pic.At(0, 0), Picture::kPitch, res,
                                                                                top, left, leftLower, mode);
          ASSERT_EQ(st, 0);
          for (int y = -1; y < 9; ++y)
            for (int x = -2; x < 18; ++x) {
              const bool inside = x >= 0 && x < 16 && y >= 0 && y < 8;
              const int want =
                  inside ? Expected(pred[x & 1][8 * y + x / 2], res[16 * y + x]) : *copy.At(x, y);
              ASSERT_EQ(*pic.At(x, y), want) << "mode " << int(mode) << " avail " << avail << " at " << x << "," << y;
            }
        }
    });
  }
}

TEST(IntraKernels, DispatchersRejectModesOutOfRange) {
  Picture pic;
  Picture copy = pic;
  alignas(16) int16_t res[256] = {};
  alignas(16) uint8_t pred[256] = {};
  alignas(16) int16_t r[256] = {};
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    EXPECT_EQ(ReconstructIntra16x16Luma(pic.At(0, 0), Picture::kPitch, res, 1, 1, 4), -1);
    EXPECT_EQ(MyIntraPredFwd(pic.At(0, 0), Picture::kPitch, pred, r, 1, 1, 4), -1);
    EXPECT_EQ(MyIntraPredFwd_SSE2(pic.At(0, 0), Picture::kPitch, pred, r, 1, 1, 4), -1);
    EXPECT_EQ(MyIntraPredFwdUV(pic.At(0, 0), Picture::kPitch, pred, r, 1, 1, 4), -1);
    EXPECT_EQ(MyIntraPredFwdUV_SSE2(pic.At(0, 0), Picture::kPitch, pred, r, 1, 1, 4), -1);
    EXPECT_EQ(CalculateMacroblockFromPredictionAndResidual_ChromaIntraAt(pic.At(0, 0), Picture::kPitch, res, 1, 1, 1,
                                                                          4),
              -1);
    IntraPred4x4ByMode(pic.At(0, 0), Picture::kPitch, res, pred, 9);
  }
  EXPECT_TRUE(twin::SameBytes(pic.buf.data(), copy.buf.data(), pic.buf.size()));
  for (uint8_t v : pred) EXPECT_EQ(v, 0);
}

TEST(IntraKernels, SixteenBitWrapBeforeTheClip) {
  Picture pic;
  std::memset(pic.buf.data(), 255, pic.buf.size());
  alignas(16) int16_t res[256];
  for (auto &v : res) v = 32767;  // 255 + 32767 wraps negative: 0
  for (int simd = 0; simd < 2; ++simd) {
    twin::SimdLevelScope scope(simd);
    ReconstructIntra16x16Luma(pic.At(0, 0), Picture::kPitch, res, 1, 1, 2);
    EXPECT_EQ(*pic.At(5, 5), 0);
    std::memset(pic.buf.data(), 255, pic.buf.size());
  }
}

TEST(IntraKernels, SearchKernelsMatchPrediction) {
  twin::ForEachCase(30, [](Rng &rng, Pattern pattern, int) {
    for (int code = 0; code < 8; ++code) {
      Picture pic;
      pic.Fill(rng, pattern);
      const uint8_t av[6] = {static_cast<uint8_t>(code & 1), static_cast<uint8_t>((code >> 1) & 1),
                             static_cast<uint8_t>((code >> 2) & 1), static_cast<uint8_t>(code & (code >> 1) & 1), 1,
                             static_cast<uint8_t>(code & (code >> 1) & 1)};
      IntraNeighbourSamples nbr;
      {
        twin::SimdLevelScope scope(0);
        PrepareIntraNeighbourSamples(pic.At(0, 0), Picture::kPitch, av, nbr);
      }
      for (uint32_t mode = 0; mode < 9; ++mode) {
        if (!av[IntraNxNModeRequirement[mode]]) continue;
        alignas(16) uint8_t pa[16], pb[9][16];
        alignas(16) int16_t ra[16], rb[9][16];
        GetIntra4x4PredictionAndResidual(nbr, pa, ra, av, mode);
        GetIntra4x4PredictionAndResidual_SSE2(pic.At(0, 0), Picture::kPitch, pb, rb, av, 1u << mode);
        ASSERT_TRUE(twin::SameBytes(pa, pb[mode], 16)) << mode;
        ASSERT_TRUE(twin::SameValues(ra, rb[mode], 16)) << mode;
        // The prediction is the one IntraPred4x4 reconstructs with a zero residual.
        Picture copy = pic;
        alignas(16) int16_t zero[16] = {};
        IntraPred4x4(copy.At(0, 0), Picture::kPitch, zero, av, mode);
        for (int k = 0; k < 16; ++k) {
          ASSERT_EQ(pa[k], *copy.At(k & 3, k >> 2)) << mode;
          ASSERT_EQ(ra[k], *pic.At(k & 3, k >> 2) - pa[k]);
        }
        // The two-mode residual beside a zero prediction passes the source.
        alignas(16) int16_t src[32], out[32];
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) src[8 * y + x] = src[8 * y + 4 + x] = *pic.At(x, y);
        alignas(16) static const uint8_t kNone[16] = {};
        Get4x4ResidualOfTwoModes_SSE2(pa, kNone, src, out);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(out[8 * (k >> 2) + (k & 3)], ra[k]);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(out[8 * (k >> 2) + 4 + (k & 3)], src[8 * (k >> 2) + 4 + (k & 3)]);
      }
    }
  });
  // The 8x8 search helpers.
  uint8_t source[16 * 8];
  for (int i = 0; i < 128; ++i) source[i] = static_cast<uint8_t>(i);
  Intra8x8SearchBlock block;
  CopyBlock8x8(source, block);
  std::memcpy(block.prediction, block.source, 64);
  int16_t residual[64];
  GetResidual8x8(block, residual);
  for (int v : residual) EXPECT_EQ(v, 0);
  EXPECT_EQ(block.source[9], source[17]);
}

// The 8x8 search's residual (source rows of 16 copied beside the prediction
// rows of 8) on random and extreme samples, including differences of +-255
// and sources off a 16-byte boundary.
TEST(IntraKernels, Intra8x8SearchBlockResidual) {
  twin::ForEachCase(40, [](Rng &rng, Pattern p, int) {
    alignas(16) uint8_t srcStorage[128 + 16];
    uint8_t *src = srcStorage + rng.Range(0, 15);
    twin::Fill(rng, p, src, 128);
    Intra8x8SearchBlock block;
    CopyBlock8x8(src, block);
    // The prediction sometimes the opposite extreme of the source.
    if (rng.Bit()) {
      for (int i = 0; i < 64; ++i) block.prediction[i] = uint8_t(255 - src[16 * (i / 8) + i % 8]);
    } else {
      twin::Fill(rng, rng.Bit() ? p : Pattern::kRandom, block.prediction, 64);
    }
    alignas(16) int16_t residual[64];
    GetResidual8x8(block, residual);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(residual[i], src[16 * (i / 8) + i % 8] - block.prediction[i]) << i;
  });
  // Columns 8..15 of the source rows are not part of the block.
  uint8_t src[128];
  for (int i = 0; i < 128; ++i) src[i] = (i % 16) < 8 ? 0 : 255;
  Intra8x8SearchBlock block;
  CopyBlock8x8(src, block);
  std::memset(block.prediction, 255, 64);
  alignas(16) int16_t out[64];
  GetResidual8x8(block, out);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], -255) << i;
}

TEST(IntraKernels, ChromaModeChoice) {
  Picture pic;
  Rng rng(3);
  pic.Fill(rng, Pattern::kRandom);
  // A source equal to the horizontal prediction: horizontal wins at cost 0.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) *pic.At(x, y) = *pic.At(-2 + (x & 1), y);
  ChromaModeChoice choice;
  EXPECT_EQ(ChooseIntraChromaPredMode(pic.At(0, 0), Picture::kPitch, 1, 1, 1, choice), 1);
  EXPECT_EQ(choice.slot[choice.winner].cost, 0u);
  EXPECT_EQ(choice.slot[choice.winner].chromaPredMode, 1);
  EXPECT_NE(ChooseIntraChromaPredMode(pic.At(0, 0), Picture::kPitch, 1, 0, 0, choice), 1);
  // A flat neighbourhood and source: every mode costs 0 and DC stays, in slot 1.
  std::memset(pic.buf.data(), 90, pic.buf.size());
  EXPECT_EQ(ChooseIntraChromaPredMode(pic.At(0, 0), Picture::kPitch, 1, 1, 1, choice), 0);
  EXPECT_EQ(choice.winner, 1);
  EXPECT_EQ(ChooseIntraChromaPredModeBiased(pic.At(0, 0), Picture::kPitch, 1, 1, 1, choice, 4), 0);
  // The winning slot holds the returned mode's prediction.
  alignas(16) uint8_t pred[128];
  alignas(16) int16_t res[128];
  MyIntraPredFwdUV(pic.At(0, 0), Picture::kPitch, pred, res, 1, 1, 0);
  EXPECT_TRUE(twin::SameBytes(pred, choice.slot[choice.winner].prediction, 128));
}

// The encoder's chroma prediction entry and the chroma SATD, SSE2 against
// portable, over every availability and mode.
TEST(IntraKernels, ChromaEncoderEntryTwins) {
  twin::ForEachCase(20, [](Rng &rng, Pattern pattern, int) {
    for (int avail = 0; avail < 4; ++avail)
      for (uint8_t mode = 0; mode < 4; ++mode) {
        Picture pic;
        pic.Fill(rng, pattern);
        const uint32_t left = avail & 1, top = (avail >> 1) & 1;
        alignas(16) uint8_t pa[128], pb[128];
        alignas(16) int16_t ra[128], rb[128];
        ASSERT_EQ(MyIntraPredFwdUV(pic.At(0, 0), Picture::kPitch, pa, ra, top, left, mode), 0);
        ASSERT_EQ(MyIntraPredFwdUV_SSE2(pic.At(0, 0), Picture::kPitch, pb, rb, top, left, mode), 0);
        ASSERT_TRUE(twin::SameBytes(pa, pb, sizeof(pa))) << "mode " << int(mode) << " avail " << avail;
        ASSERT_TRUE(twin::SameBytes(ra, rb, sizeof(ra))) << "mode " << int(mode) << " avail " << avail;
        // Against its own prediction and against another area of the picture.
        for (const uint8_t *q : {static_cast<const uint8_t *>(pa), static_cast<const uint8_t *>(pic.At(-40, 20))}) {
          const int32_t stride = q == pa ? 16 : Picture::kPitch;
          ASSERT_EQ(ChromaSatd8x8UV(pic.At(0, 0), Picture::kPitch, q, stride),
                    ChromaSatd8x8UV_SSE2(pic.At(0, 0), Picture::kPitch, q, stride));
        }
      }
  });
}

// The chroma SATD of known differences, both forms: a difference d over a whole 4x4 block leaves only its DC
// coefficient, 16 d, so the block costs 8 |d|; a single sample's difference
// spreads +-d over all 16 coefficients, again 8 |d|. Cb and Cr are costed
// apart and summed.
TEST(IntraKernels, ChromaSatdOfKnownDifferences) {
  struct Case {
    const char *what;
    int cbBlocks, crBlocks;  // whole 4x4 blocks of each component that differ
    bool oneSample;          // a single differing Cb sample
    int base, d;             // the prediction, and source - prediction where they differ
    int32_t satd;
  } cases[] = {
      {"equal", 0, 0, false, 128, 0, 0},
      {"Cb all +255", 4, 0, false, 0, 255, 4 * 8 * 255},
      {"Cr all -255", 0, 4, false, 255, -255, 4 * 8 * 255},
      {"two blocks of each", 2, 2, false, 128, 10, 4 * 8 * 10},
      {"one Cb sample", 0, 0, true, 128, -77, 8 * 77},
  };
  for (const Case &c : cases) {
    alignas(16) uint8_t src[8 * 32], pred[8 * 16];
    std::memset(pred, c.base, sizeof(pred));
    std::memset(src, c.base, sizeof(src));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int block = 2 * (y / 4) + x / 4;
        if (block < c.cbBlocks) src[32 * y + 2 * x] = uint8_t(c.base + c.d);
        if (block < c.crBlocks) src[32 * y + 2 * x + 1] = uint8_t(c.base + c.d);
      }
    if (c.oneSample) src[32 * 5 + 2 * 6] = uint8_t(c.base + c.d);
    EXPECT_EQ(ChromaSatd8x8UV(src, 32, pred, 16), c.satd) << c.what;
    EXPECT_EQ(ChromaSatd8x8UV_SSE2(src, 32, pred, 16), c.satd) << c.what;
  }
}

// Prediction plus residual of a 4x4 block, both forms: the clip at both ends
// and the 16-bit sum, and nothing written outside the block.
TEST(IntraKernels, AddResidual4x4Twins) {
  twin::ForEachCase(60, [](Rng &rng, Pattern pattern, int) {
    Picture a;
    a.Fill(rng, pattern);
    Picture b = a;
    alignas(16) uint8_t pred[16];
    twin::Fill(rng, pattern, pred, sizeof(pred));
    alignas(16) int16_t res[16];
    RandomResidual(rng, pattern, res, 16);
    AddResidual4x4(a.At(0, 0), Picture::kPitch, pred, res);
    AddResidual4x4_SSE2(b.At(0, 0), Picture::kPitch, pred, res);
    ASSERT_TRUE(twin::SameBytes(a.buf.data(), b.buf.data(), a.buf.size()));
    for (int k = 0; k < 16; ++k) ASSERT_EQ(*a.At(k & 3, k >> 2), Expected(pred[k], res[k])) << k;
  });
}

TEST(IntraKernels, SadTwins) {
  twin::ForEachCase(100, [](Rng &rng, Pattern p, int) {
    alignas(16) int16_t r[128];
    twin::Fill(rng, p, r, 128, -255, 255);
    ASSERT_EQ(SadChromaResidual(r), SadChromaResidual_SSE2(r));
  });
}

}  // namespace
