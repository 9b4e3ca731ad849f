// SSE2 luma prediction kernels of the inter-macroblock fast path: one kernel
// per quarter-sample position and block kind, each giving the six-tap
// interpolation of the standard bit for bit. One row of eight predicted
// samples is formed at a time in 16-bit lanes; the centre-based positions
// take their second filter pass in 32-bit lanes.

#include <emmintrin.h>

#include <cstring>

#include "codec/inter/inter_mb_sse2.h"

namespace {

inline __m128i Load8(const uint8_t *p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

// Six-tap sum t0 - 5 t1 + 20 t2 + 20 t3 - 5 t4 + t5 in 16-bit lanes; every
// partial sum stays within -2550 .. 10710.
inline __m128i SixTap(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4, __m128i t5) {
  const __m128i u = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(t2, t3), 2), _mm_add_epi16(t1, t4));
  return _mm_add_epi16(_mm_add_epi16(u, _mm_slli_epi16(u, 2)), _mm_add_epi16(t0, t5));
}

// b1 of the eight columns x .. x + 7 of the row at p (p addresses column x).
inline __m128i HorizontalSum(const uint8_t *p) {
  const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - 2));
  const __m128i z = _mm_setzero_si128();
  return SixTap(_mm_unpacklo_epi8(row, z), _mm_unpacklo_epi8(_mm_srli_si128(row, 1), z),
                _mm_unpacklo_epi8(_mm_srli_si128(row, 2), z), _mm_unpacklo_epi8(_mm_srli_si128(row, 3), z),
                _mm_unpacklo_epi8(_mm_srli_si128(row, 4), z), _mm_unpacklo_epi8(_mm_srli_si128(row, 5), z));
}

// h1 of the eight columns from p, down the column.
inline __m128i VerticalSum(const uint8_t *p, intptr_t stride) {
  return SixTap(Load8(p - 2 * stride), Load8(p - stride), Load8(p), Load8(p + stride), Load8(p + 2 * stride),
                Load8(p + 3 * stride));
}

// Clip1((v + 16) >> 5), kept in 16-bit lanes.
inline __m128i RoundHalf(__m128i v) {
  const __m128i r = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5);
  return _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_setzero_si128());
}

// j of the eight columns from the b1 values of six consecutive rows: the
// vertical six-tap in 32-bit lanes, then Clip1((j1 + 512) >> 10).
inline __m128i CentreOf(const __m128i *b) {
  const __m128i k05 = _mm_set_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
  const __m128i k2020 = _mm_set1_epi16(20);
  const __m128i k50 = _mm_set_epi16(1, -5, 1, -5, 1, -5, 1, -5);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b[0], b[1]), k05),
                             _mm_madd_epi16(_mm_unpacklo_epi16(b[2], b[3]), k2020));
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(b[4], b[5]), k50));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b[0], b[1]), k05),
                             _mm_madd_epi16(_mm_unpackhi_epi16(b[2], b[3]), k2020));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(b[4], b[5]), k50));
  const __m128i r512 = _mm_set1_epi32(512);
  lo = _mm_srai_epi32(_mm_add_epi32(lo, r512), 10);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, r512), 10);
  const __m128i words = _mm_packs_epi32(lo, hi);
  return _mm_unpacklo_epi8(_mm_packus_epi16(words, words), _mm_setzero_si128());
}

// j of the eight columns of the row at p.
inline __m128i Centre(const uint8_t *p, intptr_t stride) {
  const __m128i b[6] = {HorizontalSum(p - 2 * stride), HorizontalSum(p - stride), HorizontalSum(p),
                        HorizontalSum(p + stride),     HorizontalSum(p + 2 * stride), HorizontalSum(p + 3 * stride)};
  return CentreOf(b);
}

// Eight predicted samples of the row at p for position (DX, DY).
template <int DX, int DY>
inline __m128i LumaRow(const uint8_t *p, intptr_t stride) {
  if constexpr (DX == 0 && DY == 0) {
    return Load8(p);
  } else if constexpr (DX == 0) {
    const __m128i h = RoundHalf(VerticalSum(p, stride));
    if constexpr (DY == 2) return h;
    return _mm_avg_epu16(h, Load8(DY == 1 ? p : p + stride));
  } else if constexpr (DY == 0) {
    const __m128i b = RoundHalf(HorizontalSum(p));
    if constexpr (DX == 2) return b;
    return _mm_avg_epu16(b, Load8(DX == 1 ? p : p + 1));
  } else if constexpr (DX == 2 && DY == 2) {
    return Centre(p, stride);
  } else if constexpr (DX == 2) {
    // f and q: j with b of this row or of the row below.
    return _mm_avg_epu16(Centre(p, stride), RoundHalf(HorizontalSum(DY == 1 ? p : p + stride)));
  } else if constexpr (DY == 2) {
    // i and k: j with h of this column or of the column to the right.
    return _mm_avg_epu16(Centre(p, stride), RoundHalf(VerticalSum(DX == 1 ? p : p + 1, stride)));
  } else {
    // e, g, p, r: b of row y or y + 1 with h of column x or x + 1.
    const __m128i b = RoundHalf(HorizontalSum(DY == 1 ? p : p + stride));
    const __m128i h = RoundHalf(VerticalSum(DX == 1 ? p : p + 1, stride));
    return _mm_avg_epu16(b, h);
  }
}

// Six consecutive rows of eight samples of one column strip, widened to
// 16 bits: the taps of h1 for one output row. Advance moves the window one
// row down, so that each source row is loaded once per block.
struct VerticalWindow {
  __m128i v0, v1, v2, v3, v4, v5;
  // p addresses the strip's sample of the block's first output row.
  VerticalWindow(const uint8_t *p, intptr_t stride)
      : v1(Load8(p - 2 * stride)), v2(Load8(p - stride)), v3(Load8(p)), v4(Load8(p + stride)),
        v5(Load8(p + 2 * stride)) {}
  // Loads the row three below output row p (p as above, one row on per call).
  void Advance(const uint8_t *p, intptr_t stride) {
    v0 = v1;
    v1 = v2;
    v2 = v3;
    v3 = v4;
    v4 = v5;
    v5 = Load8(p + 3 * stride);
  }
  __m128i Sum() const { return SixTap(v0, v1, v2, v3, v4, v5); }
};

// Eight-wide blocks. Every position that filters down a column (d, h, n, the
// diagonal ones, i and k) slides a window of six source rows down the block,
// and the positions built on j also keep the b1 sums of six consecutive
// rows: each output row loads one new row and forms the sums of one new row,
// so that every row's vertical taps are loaded and its horizontal pass runs
// once. The positions on the row alone load each row once anyway.
template <int DX, int DY>
void Block8(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows) {
  constexpr bool kCentre = DX != 0 && DY != 0 && (DX == 2 || DY == 2);
  const intptr_t step = stride;
  auto out = [dst, pitch](int r) { return reinterpret_cast<__m128i *>(reinterpret_cast<uint8_t *>(dst) + r * pitch); };
  if constexpr (DY == 0) {
    for (int r = 0; r < rows; r++) _mm_store_si128(out(r), LumaRow<DX, DY>(src + r * step, step));
  } else if constexpr (DX == 0) {
    // d, h, n: h with G of this row (d) or of the row below (n).
    VerticalWindow w(src, step);
    for (int r = 0; r < rows; r++) {
      w.Advance(src + r * step, step);
      const __m128i h = RoundHalf(w.Sum());
      if constexpr (DY == 2)
        _mm_store_si128(out(r), h);
      else
        _mm_store_si128(out(r), _mm_avg_epu16(h, DY == 1 ? w.v2 : w.v3));
    }
  } else if constexpr (!kCentre) {
    // e, g, p, r: b of row y or y + 1 with h of column x or x + 1.
    const uint8_t *hCol = DX == 1 ? src : src + 1;
    VerticalWindow w(hCol, step);
    for (int r = 0; r < rows; r++) {
      w.Advance(hCol + r * step, step);
      const __m128i b = RoundHalf(HorizontalSum(src + (DY == 1 ? r : r + 1) * step));
      _mm_store_si128(out(r), _mm_avg_epu16(b, RoundHalf(w.Sum())));
    }
  } else {
    // Named registers rather than an array, which the compiler would keep
    // in memory across the rotation.
    __m128i b0, b1 = HorizontalSum(src - 2 * step), b2 = HorizontalSum(src - step), b3 = HorizontalSum(src),
                b4 = HorizontalSum(src + step), b5 = HorizontalSum(src + 2 * step);
    // i and k: the column of h, x or x + 1 (unused at j, f and q).
    const uint8_t *hCol = DX == 3 ? src + 1 : src;
    VerticalWindow w(hCol, step);
    for (int r = 0; r < rows; r++) {
      const uint8_t *p = src + r * step;
      b0 = b1;
      b1 = b2;
      b2 = b3;
      b3 = b4;
      b4 = b5;
      b5 = HorizontalSum(p + 3 * step);
      const __m128i b[6] = {b0, b1, b2, b3, b4, b5};
      const __m128i j = CentreOf(b);
      __m128i o;
      if constexpr (DX == 2 && DY == 2) {
        o = j;
      } else if constexpr (DX == 2) {
        // f and q: j with b of this row or of the row below.
        o = _mm_avg_epu16(j, RoundHalf(DY == 1 ? b2 : b3));
      } else {
        // i and k: j with h of this column or of the column to the right.
        w.Advance(hCol + r * step, step);
        o = _mm_avg_epu16(j, RoundHalf(w.Sum()));
      }
      _mm_store_si128(out(r), o);
    }
  }
}

template <int DX, int DY>
void Block4(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride) {
  for (int r = 0; r < 4; r++)
    _mm_storel_epi64(reinterpret_cast<__m128i *>(reinterpret_cast<uint8_t *>(dst) + r * pitch),
                     LumaRow<DX, DY>(src + r * stride, stride));
}

// The edge kernels copy the reference window of one 4 x 4 piece with every
// coordinate clamped into the picture, then filter it as an interior block.
// The window covers columns x - 2 .. x + 13 and rows y - 2 .. y + 6, all that
// the interior code reads for a 4 x 4 block.
template <int DX, int DY>
void Block4Edge(uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride, int32_t x, int32_t y, int32_t W,
                int32_t H) {
  constexpr int kCols = 16, kRows = 9, kStride = 32;
  alignas(16) uint8_t window[kRows * kStride];
  int cols[kCols];
  for (int c = 0; c < kCols; c++) {
    const int u = x - 2 + c;
    cols[c] = u < 0 ? 0 : u > W - 1 ? W - 1 : u;
  }
  for (int k = 0; k < kRows; k++) {
    int v = y - 2 + k;
    v = v < 0 ? 0 : v > H - 1 ? H - 1 : v;
    const uint8_t *row = origin + static_cast<intptr_t>(v) * stride;
    for (int c = 0; c < kCols; c++) window[k * kStride + c] = row[cols[c]];
  }
  Block4<DX, DY>(dst, pitch, window + 2 * kStride + 2, kStride);
}

}  // namespace

#define JVT_DEFINE_LUMA_PHASE(XY, DX, DY)                                                                       \
  void PredLumaQpel##XY##_4x4_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride) {        \
    Block4<DX, DY>(dst, pitch, src, stride);                                                                  \
  }                                                                                                           \
  void PredLumaQpel##XY##_4x4Edge_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride,   \
                                       int32_t x, int32_t y, int32_t W, int32_t H) {                          \
    Block4Edge<DX, DY>(dst, pitch, origin, stride, x, y, W, H);                                               \
  }
JVT_DEFINE_LUMA_PHASE(00, 0, 0)
JVT_DEFINE_LUMA_PHASE(01, 0, 1)
JVT_DEFINE_LUMA_PHASE(02, 0, 2)
JVT_DEFINE_LUMA_PHASE(03, 0, 3)
JVT_DEFINE_LUMA_PHASE(10, 1, 0)
JVT_DEFINE_LUMA_PHASE(11, 1, 1)
JVT_DEFINE_LUMA_PHASE(12, 1, 2)
JVT_DEFINE_LUMA_PHASE(13, 1, 3)
JVT_DEFINE_LUMA_PHASE(20, 2, 0)
JVT_DEFINE_LUMA_PHASE(21, 2, 1)
JVT_DEFINE_LUMA_PHASE(22, 2, 2)
JVT_DEFINE_LUMA_PHASE(23, 2, 3)
JVT_DEFINE_LUMA_PHASE(30, 3, 0)
JVT_DEFINE_LUMA_PHASE(31, 3, 1)
JVT_DEFINE_LUMA_PHASE(32, 3, 2)
JVT_DEFINE_LUMA_PHASE(33, 3, 3)
#undef JVT_DEFINE_LUMA_PHASE

const PredLuma4x4Fn kPredLuma4x4_SSE2[16] = {
    PredLumaQpel00_4x4_SSE2, PredLumaQpel01_4x4_SSE2, PredLumaQpel02_4x4_SSE2, PredLumaQpel03_4x4_SSE2,
    PredLumaQpel10_4x4_SSE2, PredLumaQpel11_4x4_SSE2, PredLumaQpel12_4x4_SSE2, PredLumaQpel13_4x4_SSE2,
    PredLumaQpel20_4x4_SSE2, PredLumaQpel21_4x4_SSE2, PredLumaQpel22_4x4_SSE2, PredLumaQpel23_4x4_SSE2,
    PredLumaQpel30_4x4_SSE2, PredLumaQpel31_4x4_SSE2, PredLumaQpel32_4x4_SSE2, PredLumaQpel33_4x4_SSE2};
const PredLumaEdgeFn kPredLumaEdge_SSE2[16] = {
    PredLumaQpel00_4x4Edge_SSE2, PredLumaQpel01_4x4Edge_SSE2, PredLumaQpel02_4x4Edge_SSE2,
    PredLumaQpel03_4x4Edge_SSE2, PredLumaQpel10_4x4Edge_SSE2, PredLumaQpel11_4x4Edge_SSE2,
    PredLumaQpel12_4x4Edge_SSE2, PredLumaQpel13_4x4Edge_SSE2, PredLumaQpel20_4x4Edge_SSE2,
    PredLumaQpel21_4x4Edge_SSE2, PredLumaQpel22_4x4Edge_SSE2, PredLumaQpel23_4x4Edge_SSE2,
    PredLumaQpel30_4x4Edge_SSE2, PredLumaQpel31_4x4Edge_SSE2, PredLumaQpel32_4x4Edge_SSE2,
    PredLumaQpel33_4x4Edge_SSE2};

#define JVT_DEFINE_LUMA_8XN(XY, DX, DY)                                                                    \
  void PredLumaQpel##XY##_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride,      \
                                   int32_t rows) {                                                       \
    Block8<DX, DY>(dst, pitch, src, stride, rows);                                                       \
  }
JVT_DEFINE_LUMA_8XN(00, 0, 0)
JVT_DEFINE_LUMA_8XN(01, 0, 1)
JVT_DEFINE_LUMA_8XN(02, 0, 2)
JVT_DEFINE_LUMA_8XN(03, 0, 3)
JVT_DEFINE_LUMA_8XN(10, 1, 0)
JVT_DEFINE_LUMA_8XN(20, 2, 0)
JVT_DEFINE_LUMA_8XN(30, 3, 0)
#undef JVT_DEFINE_LUMA_8XN

void PredLumaQpelDiag_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                               int32_t bRow, int32_t hCol) {
  if (bRow == 2 && hCol == 2) Block8<1, 1>(dst, pitch, src, stride, rows);
  else if (bRow == 2) Block8<3, 1>(dst, pitch, src, stride, rows);
  else if (hCol == 2) Block8<1, 3>(dst, pitch, src, stride, rows);
  else Block8<3, 3>(dst, pitch, src, stride, rows);
}

#define JVT_DEFINE_LUMA_FIXED(XY, DX, DY, ROWS)                                                              \
  void PredLumaQpel##XY##_8x##ROWS##_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride) { \
    Block8<DX, DY>(dst, pitch, src, stride, ROWS);                                                           \
  }
JVT_DEFINE_LUMA_FIXED(12, 1, 2, 16)
JVT_DEFINE_LUMA_FIXED(12, 1, 2, 8)
JVT_DEFINE_LUMA_FIXED(21, 2, 1, 16)
JVT_DEFINE_LUMA_FIXED(21, 2, 1, 8)
JVT_DEFINE_LUMA_FIXED(22, 2, 2, 16)
JVT_DEFINE_LUMA_FIXED(22, 2, 2, 8)
JVT_DEFINE_LUMA_FIXED(22, 2, 2, 4)
JVT_DEFINE_LUMA_FIXED(23, 2, 3, 16)
JVT_DEFINE_LUMA_FIXED(23, 2, 3, 8)
JVT_DEFINE_LUMA_FIXED(32, 3, 2, 16)
JVT_DEFINE_LUMA_FIXED(32, 3, 2, 8)
#undef JVT_DEFINE_LUMA_FIXED
