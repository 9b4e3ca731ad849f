// SSE2 kernels of the Intra 16x16 luma prediction (each mirrors its portable
// kernel of intra16x16.cpp). A row of 16 predicted bytes is formed per step;
// the residual is added in two halves of eight 16-bit lanes with wrapping
// adds and narrowed with unsigned saturation, which is the clip to 0..255.
// Picture rows are read and written with unaligned accesses.
#include <emmintrin.h>

#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"
#include "codec/intra/intra_plane_sse2.h"

namespace {

inline __m128i LoadRow(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

__m128i DcVector(const uint8_t *p, int32_t rowBytes, uint32_t top, uint32_t left) {
  // Only available neighbours are read (see IntraPred16x16Dc).
  int st = 0, sl = 0;
  if (top) {
    const __m128i sad = _mm_sad_epu8(LoadRow(p - rowBytes), _mm_setzero_si128());
    st = _mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4);
  }
  if (left)
    for (int y = 0; y < 16; ++y) sl += p[static_cast<intptr_t>(y) * rowBytes - 1];
  int dc = 128;
  if (top && left) dc = (st + sl + 16) >> 5;
  else if (top) dc = (st + 8) >> 4;
  else if (left) dc = (sl + 8) >> 4;
  return _mm_set1_epi8(static_cast<char>(dc));
}

// Plane: column terms a + b (x - 7) of both halves, c, and the row term base.
struct PlaneTerms {
  __m128i col0, col1, c;
};

PlaneTerms PlaneSetup(const uint8_t *p, int32_t rowBytes) {
  int16_t a, bc[8];
  IntraPredPlaneParams16x16(p, rowBytes, &a, bc);
  const __m128i b = _mm_set1_epi16(bc[0]);
  const __m128i x0 = _mm_setr_epi16(-7, -6, -5, -4, -3, -2, -1, 0);
  const __m128i x1 = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  const __m128i av = _mm_set1_epi16(a);
  return {_mm_add_epi16(av, _mm_mullo_epi16(b, x0)), _mm_add_epi16(av, _mm_mullo_epi16(b, x1)),
          _mm_set1_epi16(bc[1])};
}

inline __m128i PlaneRow(const PlaneTerms &t, int y) {
  const __m128i row = _mm_add_epi16(_mm_mullo_epi16(t.c, _mm_set1_epi16(static_cast<int16_t>(y - 7))),
                                    _mm_set1_epi16(16));
  const __m128i v0 = _mm_srai_epi16(_mm_add_epi16(t.col0, row), 5);
  const __m128i v1 = _mm_srai_epi16(_mm_add_epi16(t.col1, row), 5);
  return _mm_packus_epi16(v0, v1);
}

// The predicted row y of a mode.
struct RowPredictor {
  const uint8_t *p;
  int32_t rowBytes;
  uint32_t mode;
  __m128i fixed;
  PlaneTerms plane;
  __m128i Row(int y) const {
    switch (mode) {
      case 1: return _mm_set1_epi8(static_cast<char>(p[static_cast<intptr_t>(y) * rowBytes - 1]));
      case 3: return PlaneRow(plane, y);
      default: return fixed;
    }
  }
};

// The row loops below are forced inline into each mode's entry point, so
// that the mode is a constant there and the choice of Row leaves the loop,
// and unrolled, so that the predicted rows need not go through memory.
#define I16_INLINE inline __attribute__((always_inline))

I16_INLINE RowPredictor MakePredictor(const uint8_t *p, int32_t rowBytes, uint32_t mode, uint32_t top,
                                      uint32_t left) {
  RowPredictor r{p, rowBytes, mode, _mm_setzero_si128(), {}};
  if (mode == 0) r.fixed = LoadRow(p - rowBytes);
  if (mode == 2) r.fixed = DcVector(p, rowBytes, top, left);
  if (mode == 3) r.plane = PlaneSetup(p, rowBytes);
  return r;
}

I16_INLINE void ReconSse2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t mode, uint32_t top,
                          uint32_t left) {
  const RowPredictor pr = MakePredictor(p, rowBytes, mode, top, left);
  const __m128i zero = _mm_setzero_si128();
  // Every row is predicted before the first is written: the horizontal mode
  // reads only column -1, which lies outside the macroblock.
  __m128i rows[16];
#pragma GCC unroll 16
  for (int y = 0; y < 16; ++y) rows[y] = pr.Row(y);
#pragma GCC unroll 16
  for (int y = 0; y < 16; ++y) {
    const int16_t *res = residual + 16 * y;
    const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(rows[y], zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(res)));
    const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(rows[y], zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(res + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + static_cast<intptr_t>(y) * rowBytes), _mm_packus_epi16(s0, s1));
  }
}

I16_INLINE void PredResidualSse2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual,
                                 uint32_t mode, uint32_t top, uint32_t left) {
  const RowPredictor pr = MakePredictor(p, rowBytes, mode, top, left);
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y) {
    const __m128i pv = pr.Row(y);
    const __m128i src = LoadRow(p + static_cast<intptr_t>(y) * rowBytes);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pred + 16 * y), pv);
    if (residual) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(residual + 16 * y),
                       _mm_sub_epi16(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(pv, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(residual + 16 * y + 8),
                       _mm_sub_epi16(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(pv, zero)));
    }
  }
}

// The 4-point transform of each group of four 16-bit lanes, in the order
// (c0+c1)+(c2+c3), (c0-c1)+(c2-c3), (c0+c1)-(c2+c3), (c0-c1)-(c2-c3).
inline __m128i Hadamard4Lanes(__m128i v) {
  const __m128i even = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i odd = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i s = _mm_add_epi16(even, _mm_mullo_epi16(odd, _mm_setr_epi16(1, -1, 1, -1, 1, -1, 1, -1)));
  const __m128i lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(1, 0, 1, 0)), _MM_SHUFFLE(1, 0, 1, 0));
  const __m128i hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 2, 3, 2)), _MM_SHUFFLE(3, 2, 3, 2));
  return _mm_add_epi16(lo, _mm_mullo_epi16(hi, _mm_setr_epi16(1, 1, -1, -1, 1, 1, -1, -1)));
}

// |a - b| in 16-bit lanes (the values stay inside +-8160), summed in pairs
// into 32-bit lanes of acc.
inline __m128i AddAbsDiff(__m128i acc, __m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi16(a, b);
  const __m128i m = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
  return _mm_add_epi32(acc, _mm_madd_epi16(m, _mm_set1_epi16(1)));
}

inline uint32_t LaneSum32(__m128i v) {
  alignas(16) uint32_t l[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(l), v);
  return l[0] + l[1] + l[2] + l[3];
}

}  // namespace

#undef I16_INLINE

// Coefficient layout: for each row of 4x4 blocks, register i (vertical
// frequency 0..3) and half h (blocks 2h, 2h + 1) holds in lane 4g + j the
// horizontal frequency j of block 2h + g. A vertical prediction (every row
// the samples t above) transforms to 4 x the 4-point transform of t in the
// registers of vertical frequency 0; a horizontal one (every column the
// samples l to the left) to 4 x the transform of l at horizontal frequency 0;
// the DC value d to 16 d at frequency (0, 0). The transforms are exact in
// 16 bits (at most 16 x 255 per coefficient), so each SATD is exactly the
// one of the predicted residual.
void Intra16x16EdgeModeSatds_SSE2(const uint8_t *p, int32_t rowBytes, uint32_t topAvailable, uint32_t leftAvailable,
                                  uint32_t modes, uint32_t satd[3]) {
  const intptr_t R = rowBytes;
  const __m128i zero = _mm_setzero_si128();
  const bool vertical = (modes & 1) != 0, horizontal = (modes & 2) != 0, dc = (modes & 4) != 0;
  __m128i vertK[2] = {zero, zero};
  if (vertical) {
    const __m128i t = LoadRow(p - R);
    vertK[0] = _mm_slli_epi16(Hadamard4Lanes(_mm_unpacklo_epi8(t, zero)), 2);
    vertK[1] = _mm_slli_epi16(Hadamard4Lanes(_mm_unpackhi_epi8(t, zero)), 2);
  }
  __m128i dcK = zero;
  if (dc) {
    const int d = _mm_cvtsi128_si32(DcVector(p, rowBytes, topAvailable, leftAvailable)) & 0xFF;
    dcK = _mm_setr_epi16(int16_t(16 * d), 0, 0, 0, int16_t(16 * d), 0, 0, 0);
  }
  __m128i accV = zero, accH = zero, accD = zero, accCommon = zero;
  for (int by = 0; by < 16; by += 4) {
    __m128i lo[4], hi[4];
    for (int r = 0; r < 4; ++r) {
      const __m128i row = LoadRow(p + (by + r) * R);
      lo[r] = _mm_unpacklo_epi8(row, zero);
      hi[r] = _mm_unpackhi_epi8(row, zero);
    }
    __m128i coef[4][2];
    for (int h = 0; h < 2; ++h) {
      const __m128i *x = h ? hi : lo;
      const __m128i a = _mm_add_epi16(x[0], x[1]), b = _mm_sub_epi16(x[0], x[1]);
      const __m128i c = _mm_add_epi16(x[2], x[3]), e = _mm_sub_epi16(x[2], x[3]);
      coef[0][h] = Hadamard4Lanes(_mm_add_epi16(a, c));
      coef[1][h] = Hadamard4Lanes(_mm_add_epi16(b, e));
      coef[2][h] = Hadamard4Lanes(_mm_sub_epi16(a, c));
      coef[3][h] = Hadamard4Lanes(_mm_sub_epi16(b, e));
    }
    // Vertical frequencies 1..3 are the same for the vertical and DC
    // predictions: those of the source.
    for (int i = 1; i < 4; ++i)
      for (int h = 0; h < 2; ++h) accCommon = AddAbsDiff(accCommon, coef[i][h], zero);
    for (int h = 0; h < 2; ++h) {
      if (vertical) accV = AddAbsDiff(accV, coef[0][h], vertK[h]);
      if (dc) accD = AddAbsDiff(accD, coef[0][h], dcK);
    }
    if (horizontal) {
      const int l0 = p[by * R - 1], l1 = p[(by + 1) * R - 1], l2 = p[(by + 2) * R - 1], l3 = p[(by + 3) * R - 1];
      const int a = l0 + l1, b = l0 - l1, c = l2 + l3, e = l2 - l3;
      const int k[4] = {4 * (a + c), 4 * (b + e), 4 * (a - c), 4 * (b - e)};
      for (int i = 0; i < 4; ++i) {
        // k in lanes 0 and 4, zero elsewhere.
        const __m128i hk = _mm_shuffle_epi32(_mm_cvtsi32_si128(k[i] & 0xFFFF), _MM_SHUFFLE(1, 0, 1, 0));
        for (int h = 0; h < 2; ++h) accH = AddAbsDiff(accH, coef[i][h], hk);
      }
    }
  }
  const uint32_t common = LaneSum32(accCommon);
  if (vertical) satd[0] = (common + LaneSum32(accV)) >> 1;
  if (horizontal) satd[1] = LaneSum32(accH) >> 1;
  if (dc) satd[2] = (common + LaneSum32(accD)) >> 1;
}

__m128i IntraPredPlaneA16x16_SSE2(const uint8_t *p, int32_t rowBytes) {
  return _mm_set1_epi16(static_cast<int16_t>(16 * (p[15 * static_cast<intptr_t>(rowBytes) - 1] + p[15 - rowBytes])));
}

void IntraRecon16x16_Vertical_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconSse2(p, rowBytes, residual, 0, 0, 0);
}
void IntraRecon16x16_Horizontal_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconSse2(p, rowBytes, residual, 1, 0, 0);
}
void IntraRecon16x16_DC_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t topAvailable,
                             uint32_t leftAvailable) {
  ReconSse2(p, rowBytes, residual, 2, topAvailable, leftAvailable);
}
void IntraRecon16x16_Plane_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconSse2(p, rowBytes, residual, 3, 0, 0);
}
void IntraPredResidual16x16_Vertical_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual) {
  PredResidualSse2(p, rowBytes, pred, residual, 0, 0, 0);
}
void IntraPredResidual16x16_Horizontal_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual) {
  PredResidualSse2(p, rowBytes, pred, residual, 1, 0, 0);
}
void IntraPredResidual16x16_DC_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual,
                                    uint32_t topAvailable, uint32_t leftAvailable) {
  PredResidualSse2(p, rowBytes, pred, residual, 2, topAvailable, leftAvailable);
}
void IntraPredResidual16x16_Plane_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual) {
  PredResidualSse2(p, rowBytes, pred, residual, 3, 0, 0);
}
void IntraPred16x16_Vertical_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred) {
  PredResidualSse2(p, rowBytes, pred, nullptr, 0, 0, 0);
}
void IntraPred16x16_Horizontal_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred) {
  PredResidualSse2(p, rowBytes, pred, nullptr, 1, 0, 0);
}
void IntraPred16x16_DC_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, uint32_t topAvailable,
                            uint32_t leftAvailable) {
  PredResidualSse2(p, rowBytes, pred, nullptr, 2, topAvailable, leftAvailable);
}
void IntraPred16x16_Plane_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred) {
  PredResidualSse2(p, rowBytes, pred, nullptr, 3, 0, 0);
}
