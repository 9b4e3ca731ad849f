// SSE2 forms of the motion-compensation leaf kernels on the tiled reference
// and of the macroblock residual kernels.
#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "codec/inter/chroma_rows.h"
#include "codec/inter/inter.h"
#include "codec/inter/plane_correlation.h"
#include "codec/inter/sse2_rows.h"
#include "codec/inter/tiles.h"

namespace {

inline __m128i Load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void Store(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// Bytes N .. N + 15 of the 32 bytes lo:hi, N a constant in 0 .. 16.
template <int N>
inline __m128i ShiftPairBy(__m128i lo, __m128i hi) {
  if constexpr (N == 0) {
    return lo;
  } else if constexpr (N == 16) {
    return hi;
  } else {
    return _mm_or_si128(_mm_srli_si128(lo, N), _mm_slli_si128(hi, 16 - N));
  }
}

// The rows of one plane that a tiled fetch reads from column x and row y0
// on: the first aligned tile row, the step from a tile's last row to the
// first row of the tile below, and whether the columns cross into the next
// tile column (the same plane's tile 1,024 bytes on).
struct TileWalk {
  const uint8_t *first;
  ptrdiff_t down;
  int y0;  // y0 & 15
  bool crosses;
};

inline TileWalk TileWalkOf(const HalfPelPlanes *planes, int plane, int x, int y0, int w) {
  TileWalk t;
  t.first = TiledSampleAddress(planes, plane, x & ~15, y0);
  t.down = static_cast<ptrdiff_t>(planes->tileRowStride) - 256;
  t.y0 = y0 & 15;
  t.crosses = (x & 15) + w > 16;
  return t;
}

// The 16 samples from column x (x & 15 = S) of the walk's row r: the aligned
// tile row and, when the columns cross, the same row of its right
// neighbour, shifted into place.
template <int S>
inline __m128i TileRowAt(const TileWalk &t, int r) {
  const uint8_t *row = t.first + 16 * r + ((t.y0 + r) >> 4) * t.down;
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i *>(row));
  if constexpr (S == 0) {
    return lo;
  } else {
    const __m128i hi = t.crosses ? _mm_load_si128(reinterpret_cast<const __m128i *>(row + 1024)) : _mm_setzero_si128();
    return ShiftPairBy<S>(lo, hi);
  }
}

template <int S>
void FetchRows(uint8_t *dst, int32_t dstPitch, const TileWalk &t, int h, int w) {
  for (int r = 0; r < h; r++) StoreWidth(dst + r * dstPitch, TileRowAt<S>(t, r), w);
}

// Entry I of the quarter-sample row loops: first plane at offset I / 3,
// second plane at the offset I % 3 - 1 columns from it.
template <int I>
void FetchRowsQpel(uint8_t *dst, int32_t dstPitch, const TileWalk &a, const TileWalk &b, int h, int w) {
  constexpr int s1 = I / 3, s2 = (I / 3 + I % 3 - 1) & 15;
  for (int r = 0; r < h; r++) StoreWidth(dst + r * dstPitch, _mm_avg_epu8(TileRowAt<s1>(a, r), TileRowAt<s2>(b, r)), w);
}

using RowsFn = void (*)(uint8_t *, int32_t, const TileWalk &, int, int);
using QpelRowsFn = void (*)(uint8_t *, int32_t, const TileWalk &, const TileWalk &, int, int);

template <size_t... I>
constexpr std::array<RowsFn, sizeof...(I)> RowsTable(std::index_sequence<I...>) {
  return {&FetchRows<static_cast<int>(I)>...};
}
template <size_t... I>
constexpr std::array<QpelRowsFn, sizeof...(I)> QpelRowsTable(std::index_sequence<I...>) {
  return {&FetchRowsQpel<static_cast<int>(I)>...};
}

// Row loops by sub-tile offset (and, for two planes, by the second plane's
// column step of -1, 0 or 1 from the first).
constexpr std::array<RowsFn, 16> kFetchRows = RowsTable(std::make_index_sequence<16>());
constexpr std::array<QpelRowsFn, 48> kFetchRowsQpel = QpelRowsTable(std::make_index_sequence<48>());

}  // namespace

// Mirrors AddResidualClip: 16-bit wrapping sums, packed with unsigned
// saturation; rows in pairs.
void AddResidualClip_SSE2(int32_t rows, uint8_t *dst, int32_t pitch, const int16_t *residual) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t r = 0; r < (rows >> 1) * 2; r++) {
    uint8_t *d = dst + static_cast<intptr_t>(r) * pitch;
    const __m128i p = Load(d);
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), Load(residual + 16 * r));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), Load(residual + 16 * r + 8));
    Store(d, _mm_packus_epi16(lo, hi));
  }
}

// Mirrors CopyOrAverageBlock with copySecond 0.
void AverageBlockRows_SSE2(uint8_t *lumaDst, uint8_t *chromaDst, int32_t lumaPitch, int32_t chromaPitch,
                           const uint8_t *lumaPredA, const uint8_t *lumaPredB, const uint8_t *chromaPredA,
                           const uint8_t *chromaPredB) {
  for (int r = 0; r < 16; r++)
    Store(lumaDst + r * lumaPitch, _mm_avg_epu8(Load(lumaPredA + 16 * r), Load(lumaPredB + 16 * r)));
  for (int r = 0; r < 8; r++)
    Store(chromaDst + r * chromaPitch, _mm_avg_epu8(Load(chromaPredA + 16 * r), Load(chromaPredB + 16 * r)));
}

// Mirrors GetResidualFromPrediction.
void GetResidualFromPrediction_SSE2(const MbPredDest *source, const MbPredDest *pred, int16_t *lumaResidual,
                                    int16_t *chromaResidual) {
  const __m128i zero = _mm_setzero_si128();
  auto row = [&zero](const uint8_t *s, const uint8_t *p, int16_t *out) {
    const __m128i a = Load(s), b = Load(p);
    Store(out, _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
    Store(out + 8, _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
  };
  for (int r = 0; r < 16; r++)
    row(source->luma + r * source->lumaPitch, pred->luma + r * pred->lumaPitch, lumaResidual + 16 * r);
  for (int r = 0; r < 8; r++)
    row(source->chroma + r * source->chromaPitch, pred->chroma + r * pred->chromaPitch, chromaResidual + 16 * r);
}

// Mirrors FetchTiledBlock without weighting. Rows come from the aligned
// tile rows by byte shifts; the sub-tile offset picks the block's row loop.
void FetchTiledBlock_SSE2(const HalfPelPlanes *planes, uint8_t *dst, const McBlockRect *rect, int plane,
                          int32_t dstPitch) {
  const int w = StoredBlockWidth(rect->left, rect->right);
  const int h = rect->bottom - rect->top + 1;
  const TileWalk t = TileWalkOf(planes, plane & 3, rect->left, rect->top, w);
  kFetchRows[rect->left & 15](dst, dstPitch, t, h, w);
}

// Mirrors FetchTiledBlockQpel without weighting. The first plane's offset
// and the second plane's column step from it pick the block's row loop.
void FetchTiledBlockQpel_SSE2(uint8_t *dst, const McBlockRect *rect, const HalfPelPlanes *planes, uint8_t phase,
                              int32_t dstPitch) {
  const int p1 = phase & 3, p2 = (phase >> 2) & 3;
  const int c1 = (phase >> 4) & 1, c2 = (phase >> 6) & 1;
  const int x1 = rect->left + c1, x2 = rect->left + c2;
  const int d2 = (phase >> 7) & 1;
  const int w = StoredBlockWidth(rect->left, rect->right);
  const int h = rect->bottom - rect->top + 1;
  const TileWalk a = TileWalkOf(planes, p1, x1, rect->top, w);
  const TileWalk b = TileWalkOf(planes, p2, x2, rect->top + d2, w);
  kFetchRowsQpel[3 * (x1 & 15) + (c2 - c1 + 1)](dst, dstPitch, a, b, h, w);
}

namespace {

// What the row loop of one chroma block needs.
struct ChromaPass {
  ChromaRowSource s;
  int32_t column;  // 16-byte column of the first byte, -1 left of the plane
  bool left, last;
  int32_t r0, rows;
  int width;
  __m128i wA, wB, wC, wD;
  uint8_t *dst;
  int32_t dstPitch;
};

// The 32 bytes L:R of one source row for the block's column class.
inline void ChromaColumns(const ChromaPass &p, const uint8_t *row, __m128i *lo, __m128i *hi) {
  if (p.left) {
    uint16_t pair;
    std::memcpy(&pair, row, 2);
    *lo = _mm_set1_epi16(static_cast<int16_t>(pair));
    *hi = Load(row);
  } else if (p.last) {
    uint16_t pair;
    std::memcpy(&pair, row + 16 * p.column + 14, 2);
    *lo = Load(row + 16 * p.column);
    *hi = _mm_set1_epi16(static_cast<int16_t>(pair));
  } else {
    *lo = Load(row + 16 * p.column);
    *hi = Load(row + 16 * p.column + 16);
  }
}

// The row loop for the byte offset Off (even, 0 .. 14) of the block inside
// its column: windows A and B are L:R shifted by Off and Off + 2.
template <int Off>
void ChromaRowsAt(const ChromaPass &p) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(32);
  auto window = [&](const uint8_t *row, __m128i *a, __m128i *b) {
    __m128i lo, hi;
    ChromaColumns(p, row, &lo, &hi);
    const __m128i va = ShiftPairBy<Off>(lo, hi);
    const __m128i vb = ShiftPairBy<Off + 2>(lo, hi);
    a[0] = _mm_unpacklo_epi8(va, zero);
    a[1] = _mm_unpackhi_epi8(va, zero);
    b[0] = _mm_unpacklo_epi8(vb, zero);
    b[1] = _mm_unpackhi_epi8(vb, zero);
  };
  uint8_t *dst = p.dst;
  __m128i upperA[2], upperB[2], lowerA[2], lowerB[2];
  window(ChromaRow(p.s, p.r0), upperA, upperB);
  for (int32_t j = 0; j < p.rows; j++) {
    window(ChromaRow(p.s, p.r0 + j + 1), lowerA, lowerB);
    __m128i out[2];
    for (int k = 0; k < 2; k++) {
      __m128i sum = _mm_add_epi16(_mm_mullo_epi16(upperA[k], p.wA), _mm_mullo_epi16(upperB[k], p.wB));
      sum = _mm_add_epi16(sum, _mm_mullo_epi16(lowerA[k], p.wC));
      sum = _mm_add_epi16(sum, _mm_mullo_epi16(lowerB[k], p.wD));
      out[k] = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
    }
    StoreWidth(dst, _mm_packus_epi16(out[0], out[1]), p.width);
    for (int k = 0; k < 2; k++) {
      upperA[k] = lowerA[k];
      upperB[k] = lowerB[k];
    }
    dst += p.dstPitch;
  }
}

}  // namespace

// Mirrors MotionCompChromaBilinear without weighting. Each source row gives
// 32 bytes of clamped columns from at most two 16-byte column loads,
// selected by the column class; the windows are byte shifts of those, the
// offset chosen once per block by a jump to its own row loop.
void MotionCompChromaBilinear_SSE2(const FramePixels *ref, const McBlockRect *rect, int32_t dx, int32_t dy,
                                   uint8_t *dst, int32_t dstPitch, const MacroBlockCtx *ctx, int32_t refIdx) {
  ChromaPass p;
  p.s = ChromaRowsOf(ref, ctx, refIdx);
  const ChromaBlockGeometry g =
      ChromaGeometryOf(rect->chromaLeft, rect->chromaTop, rect->chromaRight, rect->chromaBottom);
  p.r0 = g.r0;
  p.rows = g.rows;
  p.width = g.width;
  dx &= 7;
  dy &= 7;
  p.wA = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  p.wB = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  p.wC = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  p.wD = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  p.dst = dst;
  p.dstPitch = dstPitch;
  // Column class of the block's first byte column (x0 lies in -16 .. W - 1).
  const int32_t cols = p.s.widthBytes / 16;
  int32_t column = (g.x0 >> 4);
  if (column < -1) column = -1;
  if (column > cols - 1) column = cols - 1;
  p.column = column;
  p.left = column < 0;
  p.last = column == cols - 1;
  switch ((g.x0 - 16 * column) & 14) {
    case 0: ChromaRowsAt<0>(p); break;
    case 2: ChromaRowsAt<2>(p); break;
    case 4: ChromaRowsAt<4>(p); break;
    case 6: ChromaRowsAt<6>(p); break;
    case 8: ChromaRowsAt<8>(p); break;
    case 10: ChromaRowsAt<10>(p); break;
    case 12: ChromaRowsAt<12>(p); break;
    default: ChromaRowsAt<14>(p); break;
  }
}

// Mirrors ComputePlaneCorrelation; groups of 16 samples, then one of 8, and
// the columns left over are added one by one.
float ComputePlaneCorrelation_SSE2(const uint8_t *planeA, const uint8_t *planeB, int32_t width, int32_t height,
                                   int32_t pitch) {
  PlaneCorrelationSums s = {0, 0, 0, 0, 0};
  const __m128i zero = _mm_setzero_si128();
  const int32_t groups = width / 16;
  const bool half = width % 16 >= 8;
  // A 32-bit lane of a product sum gains at most 4 * 255 * 255 per group of
  // sixteen samples, so the lanes are emptied into the 64-bit sums every
  // 4096 groups, well before they could overflow.
  constexpr int32_t kGroupsPerFlush = 4096;
  auto add4 = [](__m128i v) {
    alignas(16) int32_t q[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(q), v);
    return static_cast<int64_t>(q[0]) + q[1] + q[2] + q[3];
  };
  auto add2 = [](__m128i v) {
    alignas(16) int64_t q[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(q), v);
    return q[0] + q[1];
  };
  for (int32_t y = 0; y < height; y++) {
    const uint8_t *a = planeA + static_cast<intptr_t>(y) * pitch;
    const uint8_t *b = planeB + static_cast<intptr_t>(y) * pitch;
    __m128i sumA = zero, sumB = zero;  // 64-bit lanes
    for (int32_t g0 = 0; g0 < groups; g0 += kGroupsPerFlush) {
      const int32_t g1 = groups - g0 < kGroupsPerFlush ? groups : g0 + kGroupsPerFlush;
      __m128i aa = zero, bb = zero, ab = zero;
      for (int32_t g = g0; g < g1; g++) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16 * g));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * g));
        sumA = _mm_add_epi64(sumA, _mm_sad_epu8(va, zero));
        sumB = _mm_add_epi64(sumB, _mm_sad_epu8(vb, zero));
        const __m128i aLo = _mm_unpacklo_epi8(va, zero), aHi = _mm_unpackhi_epi8(va, zero);
        const __m128i bLo = _mm_unpacklo_epi8(vb, zero), bHi = _mm_unpackhi_epi8(vb, zero);
        aa = _mm_add_epi32(aa, _mm_add_epi32(_mm_madd_epi16(aLo, aLo), _mm_madd_epi16(aHi, aHi)));
        bb = _mm_add_epi32(bb, _mm_add_epi32(_mm_madd_epi16(bLo, bLo), _mm_madd_epi16(bHi, bHi)));
        ab = _mm_add_epi32(ab, _mm_add_epi32(_mm_madd_epi16(aLo, bLo), _mm_madd_epi16(aHi, bHi)));
      }
      s.saa += add4(aa);
      s.sbb += add4(bb);
      s.sab += add4(ab);
    }
    int32_t done = 16 * groups;
    if (half) {
      const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + done));
      const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + done));
      sumA = _mm_add_epi64(sumA, _mm_sad_epu8(va, zero));
      sumB = _mm_add_epi64(sumB, _mm_sad_epu8(vb, zero));
      const __m128i aLo = _mm_unpacklo_epi8(va, zero), bLo = _mm_unpacklo_epi8(vb, zero);
      s.saa += add4(_mm_madd_epi16(aLo, aLo));
      s.sbb += add4(_mm_madd_epi16(bLo, bLo));
      s.sab += add4(_mm_madd_epi16(aLo, bLo));
      done += 8;
    }
    s.sa += add2(sumA);
    s.sb += add2(sumB);
    AddCorrelationSamples(s, a, b, done, width);
  }
  return PlaneCorrelationFromSums(s, width, height);
}
