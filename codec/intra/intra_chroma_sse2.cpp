// SSE2 forms of the chroma reconstruction (mirror IntraReconChroma_* of
// intra_chroma.cpp). Both components are handled in one pass over the
// interleaved rows: a row of 16 predicted bytes (Cb, Cr alternating) is
// formed in 16-bit lanes, the 16 residual values are added with wrapping
// 16-bit adds and the sums packed with unsigned saturation (the clip). The DC
// form takes one left flag for all four blocks. Picture rows and the residual
// are accessed with unaligned loads and stores. Also the SSE2 sum of absolute
// chroma residuals, the residual of the encoder's prediction entry and the
// split of interleaved rows for the chroma SATD and the plane parameter a in
// vector form.
#include <emmintrin.h>

#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"
#include "codec/intra/intra_plane_sse2.h"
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

// The eight DC values in 16-bit lanes: Cb, Cr of block 0, then of 1, 2, 3
// (IntraPredChromaDc with one left flag for both halves). The sums above
// come from one row load, its even and odd bytes summed by psadbw in each
// half; only available neighbours are read.
__m128i IntraPredChromaDc_SSE2(const uint8_t *p, int32_t rowBytes, uint32_t top, uint32_t left) {
  const intptr_t R = rowBytes;
  // [component][0: columns 0..3 or rows 0..3, 1: columns 4..7 or rows 4..7]
  int st[2][2] = {{0, 0}, {0, 0}}, sl[2][2] = {{0, 0}, {0, 0}};
  if (top) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - R));
    const __m128i cb = _mm_sad_epu8(_mm_and_si128(row, _mm_set1_epi16(0x00FF)), zero);
    const __m128i cr = _mm_sad_epu8(_mm_srli_epi16(row, 8), zero);
    st[0][0] = _mm_cvtsi128_si32(cb);
    st[0][1] = _mm_extract_epi16(cb, 4);
    st[1][0] = _mm_cvtsi128_si32(cr);
    st[1][1] = _mm_extract_epi16(cr, 4);
  }
  if (left) {
    for (int i = 0; i < 4; ++i) {
      sl[0][0] += p[i * R - 2];
      sl[1][0] += p[i * R - 1];
      sl[0][1] += p[(4 + i) * R - 2];
      sl[1][1] += p[(4 + i) * R - 1];
    }
  }
  int16_t dc[8];
  for (int c = 0; c < 2; ++c) {
    const int t0 = st[c][0], t1 = st[c][1], l0 = sl[c][0], l1 = sl[c][1];
    int v[4] = {128, 128, 128, 128};
    if (top && left) {
      v[0] = (t0 + l0 + 4) >> 3;
      v[1] = (t1 + 2) >> 2;
      v[2] = (l1 + 2) >> 2;
      v[3] = (t1 + l1 + 4) >> 3;
    } else if (left) {
      v[0] = v[1] = (l0 + 2) >> 2;
      v[2] = v[3] = (l1 + 2) >> 2;
    } else if (top) {
      v[0] = v[2] = (t0 + 2) >> 2;
      v[1] = v[3] = (t1 + 2) >> 2;
    }
    for (int k = 0; k < 4; ++k) dc[2 * k + c] = static_cast<int16_t>(v[k]);
  }
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(dc));
}

// The predictor and the loops that use it are forced inline into each mode's
// entry point, so that the mode is a constant there and the choice of Row
// leaves the loop.
#define CHROMA_INLINE inline __attribute__((always_inline))

// Row y of the prediction of a chroma mode, Cb and Cr interleaved.
struct ChromaRowPredictor {
  const uint8_t *p;
  intptr_t R;
  uint32_t mode;
  __m128i fixed[2];  // vertical: the row above; DC: the rows of blocks 0-1 and 2-3
  __m128i col[2], c; // plane: a + b (x - 3) in 16-bit lanes (Cb, Cr alternating), c

  CHROMA_INLINE __m128i Row(int y) const {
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

CHROMA_INLINE ChromaRowPredictor MakeChromaPredictor(const uint8_t *p, int32_t rowBytes, uint32_t mode, uint32_t top,
                                                     uint32_t left) {
  ChromaRowPredictor r{p, rowBytes, mode, {}, {}, {}};
  const intptr_t R = rowBytes;
  if (mode == 2) r.fixed[0] = LoadRow(p - R);
  if (mode == 0) {
    // Rows 0..3: blocks 0 and 1; rows 4..7: blocks 2 and 3 (32-bit pairs).
    const __m128i dc = IntraPredChromaDc_SSE2(p, rowBytes, top, left);
    r.fixed[0] = _mm_packus_epi16(_mm_shuffle_epi32(dc, 0x00), _mm_shuffle_epi32(dc, 0x55));
    r.fixed[1] = _mm_packus_epi16(_mm_shuffle_epi32(dc, 0xAA), _mm_shuffle_epi32(dc, 0xFF));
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

// The prediction is complete before the first row is written: horizontal
// reads only the column left of the macroblock.
CHROMA_INLINE void ReconChromaSse2(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t mode,
                                   uint32_t top, uint32_t left) {
  const ChromaRowPredictor predictor = MakeChromaPredictor(p, rowBytes, mode, top, left);
  for (int y = 0; y < 8; ++y)
    StoreRow(p + static_cast<intptr_t>(y) * rowBytes, predictor.Row(y), residual + 16 * y);
}

#undef CHROMA_INLINE

}  // namespace

__m128i IntraPredPlaneAChroma_SSE2(const uint8_t *p, int32_t rowBytes) {
  const intptr_t R = rowBytes;
  uint16_t left, top;  // the Cb, Cr pairs p[-1, 7] and p[7, -1]
  __builtin_memcpy(&left, p + 7 * R - 2, 2);
  __builtin_memcpy(&top, p - R + 14, 2);
  // Lanes 0, 1: the left pair; lanes 2, 3: the upper pair, widened.
  const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(left | (uint32_t(top) << 16))), _mm_setzero_si128());
  const __m128i a = _mm_slli_epi16(_mm_add_epi16(v, _mm_srli_si128(v, 4)), 4);
  return _mm_shuffle_epi32(a, 0x00);
}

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
