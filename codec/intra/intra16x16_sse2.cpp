// SSE2 kernels of the Intra 16x16 luma prediction (each mirrors its portable
// kernel of intra16x16.cpp). A row of 16 predicted bytes is formed per step;
// the residual is added in two halves of eight 16-bit lanes with wrapping
// adds and narrowed with unsigned saturation, which is the clip to 0..255.
// Picture rows are read and written with unaligned accesses.
#include <emmintrin.h>

#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"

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

RowPredictor MakePredictor(const uint8_t *p, int32_t rowBytes, uint32_t mode, uint32_t top, uint32_t left) {
  RowPredictor r{p, rowBytes, mode, _mm_setzero_si128(), {}};
  if (mode == 0) r.fixed = LoadRow(p - rowBytes);
  if (mode == 2) r.fixed = DcVector(p, rowBytes, top, left);
  if (mode == 3) r.plane = PlaneSetup(p, rowBytes);
  return r;
}

void ReconSse2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t mode, uint32_t top, uint32_t left) {
  const RowPredictor pr = MakePredictor(p, rowBytes, mode, top, left);
  const __m128i zero = _mm_setzero_si128();
  // Every row is predicted before the first is written: the horizontal mode
  // reads only column -1, which lies outside the macroblock.
  __m128i rows[16];
  for (int y = 0; y < 16; ++y) rows[y] = pr.Row(y);
  for (int y = 0; y < 16; ++y) {
    const int16_t *res = residual + 16 * y;
    const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(rows[y], zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(res)));
    const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(rows[y], zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(res + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + static_cast<intptr_t>(y) * rowBytes), _mm_packus_epi16(s0, s1));
  }
}

void PredResidualSse2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual, uint32_t mode,
                      uint32_t top, uint32_t left) {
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

}  // namespace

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
