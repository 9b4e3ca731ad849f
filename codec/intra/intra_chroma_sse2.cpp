// SSE2 forms of the chroma reconstruction (mirror IntraReconChroma_* of
// intra_chroma.cpp). Both components are handled in one pass over the
// interleaved rows: a row of 16 predicted bytes (Cb, Cr alternating) is
// formed in 16-bit lanes, the 16 residual values are added with wrapping
// 16-bit adds and the sums packed with unsigned saturation (the clip). The DC
// form takes one left flag for all four blocks. Picture rows and the residual
// are accessed with unaligned loads and stores. Also the SSE2 sum of absolute
// chroma residuals, the residual of the encoder's prediction entry and the
// split of interleaved rows for the chroma SATD.
#include <emmintrin.h>

#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"
#include "codec/transform/satd.h"

namespace {

inline __m128i LoadRow(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Adds residual row y to the 16 predicted bytes and stores the clipped row.
inline void StoreRow(uint8_t *dst, __m128i pred, const int16_t *residual) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(pred, zero),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual)));
  const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(pred, zero),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(s0, s1));
}

// The eight DC values in 16-bit lanes: Cb, Cr of block 0, then of 1, 2, 3.
__m128i IntraPredChromaDc_SSE2(const uint8_t *p, int32_t rowBytes, uint32_t top, uint32_t left) {
  uint8_t dc[8];
  IntraPredChromaDc(p, rowBytes, top, left, left, dc);
  return _mm_setr_epi16(dc[0], dc[4], dc[1], dc[5], dc[2], dc[6], dc[3], dc[7]);
}

// Plane parameters of Cb and Cr in alternating 16-bit lanes.
void PlaneParams(const uint8_t *p, int32_t rowBytes, __m128i *a, __m128i *b, __m128i *c) {
  const intptr_t R = rowBytes;
  int av[2], bv[2], cv[2];
  for (int k = 0; k < 2; ++k) {
    auto t = [&](int x) { return static_cast<int>(p[-R + 2 * x + k]); };
    auto l = [&](int y) { return static_cast<int>(p[y * R - 2 + k]); };
    int H = 0, V = 0;
    for (int i = 0; i < 4; ++i) {
      H += (i + 1) * (t(4 + i) - t(2 - i));
      V += (i + 1) * (l(4 + i) - l(2 - i));
    }
    av[k] = 16 * (l(7) + t(7));
    bv[k] = (17 * H + 16) >> 5;
    cv[k] = (17 * V + 16) >> 5;
  }
  *a = _mm_set1_epi32((av[1] << 16) | (av[0] & 0xFFFF));
  *b = _mm_set1_epi32((bv[1] << 16) | (bv[0] & 0xFFFF));
  *c = _mm_set1_epi32((cv[1] << 16) | (cv[0] & 0xFFFF));
}

void ReconChromaSse2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t mode, uint32_t top,
                     uint32_t left) {
  const intptr_t R = rowBytes;
  switch (mode) {
    case 0: {
      const __m128i dc = IntraPredChromaDc_SSE2(p, rowBytes, top, left);
      // Rows 0..3: blocks 0 and 1; rows 4..7: blocks 2 and 3 (32-bit pairs).
      const __m128i upper = _mm_packus_epi16(_mm_shuffle_epi32(dc, 0x00), _mm_shuffle_epi32(dc, 0x55));
      const __m128i lower = _mm_packus_epi16(_mm_shuffle_epi32(dc, 0xAA), _mm_shuffle_epi32(dc, 0xFF));
      for (int y = 0; y < 8; ++y) StoreRow(p + y * R, y < 4 ? upper : lower, residual + 16 * y);
      break;
    }
    case 1:
      for (int y = 0; y < 8; ++y) {
        const uint8_t *l = p + y * R - 2;
        StoreRow(p + y * R, _mm_set1_epi16(static_cast<int16_t>(l[0] | (l[1] << 8))), residual + 16 * y);
      }
      break;
    case 2: {
      const __m128i above = LoadRow(p - R);
      for (int y = 0; y < 8; ++y) StoreRow(p + y * R, above, residual + 16 * y);
      break;
    }
    default: {
      __m128i a, b, c;
      PlaneParams(p, rowBytes, &a, &b, &c);
      const __m128i x0 = _mm_setr_epi16(-3, -3, -2, -2, -1, -1, 0, 0);
      const __m128i x1 = _mm_setr_epi16(1, 1, 2, 2, 3, 3, 4, 4);
      const __m128i col0 = _mm_add_epi16(_mm_add_epi16(a, _mm_mullo_epi16(b, x0)), _mm_set1_epi16(16));
      const __m128i col1 = _mm_add_epi16(_mm_add_epi16(a, _mm_mullo_epi16(b, x1)), _mm_set1_epi16(16));
      for (int y = 0; y < 8; ++y) {
        const __m128i row = _mm_mullo_epi16(c, _mm_set1_epi16(static_cast<int16_t>(y - 3)));
        const __m128i v0 = _mm_srai_epi16(_mm_add_epi16(col0, row), 5);
        const __m128i v1 = _mm_srai_epi16(_mm_add_epi16(col1, row), 5);
        StoreRow(p + y * R, _mm_packus_epi16(v0, v1), residual + 16 * y);
      }
      break;
    }
  }
}

}  // namespace

void IntraReconChroma_DC_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t top, uint32_t left) {
  ReconChromaSse2(p, rowBytes, residual, 0, top, left);
}
void IntraReconChroma_Horizontal_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconChromaSse2(p, rowBytes, residual, 1, 0, 0);
}
void IntraReconChroma_Vertical_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconChromaSse2(p, rowBytes, residual, 2, 0, 0);
}
void IntraReconChroma_Plane_SSE2(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconChromaSse2(p, rowBytes, residual, 3, 0, 0);
}

uint32_t SadChromaResidual_SSE2(const int16_t *residual) {
  // Column sums in 16-bit lanes (at most 8 x 32768), then widened.
  __m128i sum0 = _mm_setzero_si128(), sum1 = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 16 * y));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 16 * y + 8));
    const __m128i s0 = _mm_srai_epi16(r0, 15), s1 = _mm_srai_epi16(r1, 15);
    sum0 = _mm_add_epi16(sum0, _mm_sub_epi16(_mm_xor_si128(r0, s0), s0));
    sum1 = _mm_add_epi16(sum1, _mm_sub_epi16(_mm_xor_si128(r1, s1), s1));
  }
  const __m128i zero = _mm_setzero_si128();
  __m128i wide = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(sum0, zero), _mm_unpackhi_epi16(sum0, zero)),
                               _mm_add_epi32(_mm_unpacklo_epi16(sum1, zero), _mm_unpackhi_epi16(sum1, zero)));
  wide = _mm_add_epi32(wide, _mm_srli_si128(wide, 8));
  wide = _mm_add_epi32(wide, _mm_srli_si128(wide, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(wide));
}

namespace {

// Row y of the prediction of a chroma mode, Cb and Cr interleaved.
struct ChromaRowPredictor {
  const uint8_t *p;
  intptr_t R;
  uint32_t mode;
  __m128i fixed[2];  // vertical: the row above; DC: the rows of blocks 0-1 and 2-3
  __m128i col[2], c; // plane: a + b (x - 3) in 16-bit lanes (Cb, Cr alternating), c

  __m128i Row(int y) const {
    switch (mode) {
      case 0: return fixed[y >> 2];
      case 1: {
        uint16_t pair;
        __builtin_memcpy(&pair, p + y * R - 2, 2);
        return _mm_set1_epi16(static_cast<int16_t>(pair));
      }
      case 2: return fixed[0];
      default: {
        const __m128i row = _mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(static_cast<int16_t>(y - 3))),
                                          _mm_set1_epi16(16));
        return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(col[0], row), 5),
                                _mm_srai_epi16(_mm_add_epi16(col[1], row), 5));
      }
    }
  }
};

ChromaRowPredictor MakeChromaPredictor(const uint8_t *p, int32_t rowBytes, uint32_t mode, uint32_t top,
                                       uint32_t left) {
  ChromaRowPredictor r{p, rowBytes, mode, {}, {}, {}};
  const intptr_t R = rowBytes;
  if (mode == 2) r.fixed[0] = LoadRow(p - R);
  if (mode == 0) {
    uint8_t dc[8];
    IntraPredChromaDc(p, rowBytes, top, left, left, dc);
    // Byte 2x + c of a row in blocks k, k + 1: dc[4c + k + (x >> 2)].
    for (int half = 0; half < 2; ++half) {
      const int k = 2 * half;
      const int16_t first = static_cast<int16_t>(dc[k] | (dc[4 + k] << 8));
      const int16_t second = static_cast<int16_t>(dc[k + 1] | (dc[4 + k + 1] << 8));
      r.fixed[half] = _mm_setr_epi16(first, first, first, first, second, second, second, second);
    }
  }
  if (mode == 3) {
    int16_t a[2], b[2], cc[2];
    for (int c = 0; c < 2; ++c) {
      const ChromaPlaneTerms terms = ChromaPlaneTermsOf(p, R, c);
      a[c] = static_cast<int16_t>(terms.a);
      b[c] = static_cast<int16_t>(terms.b);
      cc[c] = static_cast<int16_t>(terms.c);
    }
    // Lane 2x + c (x = 0..3, then 4..7 in the second register).
    alignas(16) int16_t col[16];
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 2; ++c) col[2 * x + c] = static_cast<int16_t>(a[c] + b[c] * (x - 3));
    r.col[0] = _mm_load_si128(reinterpret_cast<const __m128i *>(col));
    r.col[1] = _mm_load_si128(reinterpret_cast<const __m128i *>(col + 8));
    r.c = _mm_setr_epi16(cc[0], cc[1], cc[0], cc[1], cc[0], cc[1], cc[0], cc[1]);
  }
  return r;
}

}  // namespace

// The prediction is formed a row of 16 interleaved bytes at a time; plane
// keeps its sums in 16-bit lanes, where they fit (at most 16 x 510 + 2 x
// 4 x 1,355 + 16 in magnitude), and packs with unsigned saturation, the clip.
int32_t MyIntraPredFwdUV_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual,
                              uint32_t topAvailable, uint32_t leftAvailable, uint32_t predictionMode) {
  if (predictionMode > 3) {
    DebugFprintf(stderr, "{MyIntraPredFwdUV_SSE2} ERROR:  predictionMode != kIntraPredPlane_Chroma_is3, will bail ...\n");
    return -1;
  }
  const ChromaRowPredictor predictor = MakeChromaPredictor(p, rowBytes, predictionMode, topAvailable, leftAvailable);
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    const __m128i src = LoadRow(p + static_cast<intptr_t>(y) * rowBytes);
    const __m128i pv = predictor.Row(y);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pred + 16 * y), pv);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(residual + 16 * y),
                     _mm_sub_epi16(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(pv, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(residual + 16 * y + 8),
                     _mm_sub_epi16(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(pv, zero)));
  }
  return 0;
}

namespace {

// Rows y and y + 1 of an interleaved 8x8 area split into their Cb and Cr
// bytes (16 each: row y, then row y + 1).
void SplitRowPair(const uint8_t *row, intptr_t rowBytes, uint8_t *cb, uint8_t *cr) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i a = LoadRow(row), b = LoadRow(row + rowBytes);
  _mm_store_si128(reinterpret_cast<__m128i *>(cb), _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
  _mm_store_si128(reinterpret_cast<__m128i *>(cr), _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
}

}  // namespace

int32_t ChromaSatd8x8UV_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                             int32_t predictionRowBytes) {
  alignas(16) uint8_t s[2][64], q[2][64];
  for (int y = 0; y < 8; y += 2) {
    SplitRowPair(source + static_cast<intptr_t>(y) * sourceRowBytes, sourceRowBytes, s[0] + 8 * y, s[1] + 8 * y);
    SplitRowPair(prediction + static_cast<intptr_t>(y) * predictionRowBytes, predictionRowBytes, q[0] + 8 * y,
                 q[1] + 8 * y);
  }
  return Satd8x8_SSE2(s[0], 8, q[0], 8) + Satd8x8_SSE2(s[1], 8, q[1], 8);
}
