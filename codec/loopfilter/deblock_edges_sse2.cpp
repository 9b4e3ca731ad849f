// SSE2 forms of the macroblock edge filters. They mirror S_FilterMacroblockLuma
// and S_FilterMacroblockChroma for macroblocks of frame and field pictures
// without MBAFF (both MBAFF arguments 0), filtering 16 lines of an edge at
// once. They rely on the strength record's flags for picture edges (they do
// not test mbx or mby) and need 16-byte aligned src, dst and rowBytes.

#include <emmintrin.h>

#include <cstring>

#include "codec/loopfilter/deblock_edges.h"

namespace {

// Transposes a 16 x 16 byte block: four rounds of interleaving row i with row
// i + 8 leave column j in row j.
void Transpose16x16(__m128i r[16]) {
  for (int round = 0; round < 4; round++) {
    __m128i t[16];
    for (int i = 0; i < 8; i++) {
      t[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
      t[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
    }
    for (int i = 0; i < 16; i++) r[i] = t[i];
  }
}

// Transposes an 8 x 8 block of 16-bit units: three rounds of the same kind.
void Transpose8x8Words(__m128i r[8]) {
  for (int round = 0; round < 3; round++) {
    __m128i t[8];
    for (int i = 0; i < 4; i++) {
      t[2 * i] = _mm_unpacklo_epi16(r[i], r[i + 4]);
      t[2 * i + 1] = _mm_unpackhi_epi16(r[i], r[i + 4]);
    }
    for (int i = 0; i < 8; i++) r[i] = t[i];
  }
}

inline __m128i AbsDiff16(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a)); }
inline __m128i Clip3_16(__m128i lo, __m128i hi, __m128i v) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Per-lane parameters of 16 lines, as bytes.
struct LaneParams {
  __m128i bS, alpha, beta, tc0;
};

// Filters eight lines held in 16-bit lanes (one half of the 16 lines).
// v[0..3] are p0..p3, v[4..7] q0..q3.
void FilterHalf(__m128i v[8], __m128i bS, __m128i alpha, __m128i beta, __m128i tc0, bool chroma) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p0 = v[0], p1 = v[1], p2 = v[2], p3 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
  const __m128i d0 = AbsDiff16(p0, q0);
  __m128i filter = _mm_and_si128(_mm_cmplt_epi16(d0, alpha), _mm_cmplt_epi16(AbsDiff16(p1, p0), beta));
  filter = _mm_and_si128(filter, _mm_cmplt_epi16(AbsDiff16(q1, q0), beta));
  filter = _mm_andnot_si128(_mm_cmpeq_epi16(bS, zero), filter);
  if (_mm_movemask_epi8(filter) == 0) return;
  const __m128i strong = _mm_cmpeq_epi16(bS, _mm_set1_epi16(4));
  const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  const __m128i ap = chroma ? zero : _mm_cmplt_epi16(AbsDiff16(p2, p0), beta);
  const __m128i aq = chroma ? zero : _mm_cmplt_epi16(AbsDiff16(q2, q0), beta);

  // Each filter is computed only when some line to be filtered takes it.
  const bool anyStrong = _mm_movemask_epi8(_mm_and_si128(filter, strong)) != 0;
  const bool anyNormal = _mm_movemask_epi8(_mm_andnot_si128(strong, filter)) != 0;
  __m128i np0 = p0, nq0 = q0, np1 = p1, nq1 = q1, np2 = p2, nq2 = q2;

  // bS 1..3.
  if (anyNormal) {
    const __m128i tc = chroma ? _mm_add_epi16(tc0, one) : _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = _mm_srai_epi16(_mm_add_epi16(delta, four), 3);
    delta = Clip3_16(_mm_sub_epi16(zero, tc), tc, delta);
    const __m128i max255 = _mm_set1_epi16(255);
    np0 = Clip3_16(zero, max255, _mm_add_epi16(p0, delta));
    nq0 = Clip3_16(zero, max255, _mm_sub_epi16(q0, delta));
    if (!chroma) {
      const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
      const __m128i ntc0 = _mm_sub_epi16(zero, tc0);
      __m128i dp1 = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1);
      __m128i dq1 = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1);
      np1 = Select(ap, _mm_add_epi16(p1, Clip3_16(ntc0, tc0, dp1)), p1);
      nq1 = Select(aq, _mm_add_epi16(q1, Clip3_16(ntc0, tc0, dq1)), q1);
    }
  }

  // bS 4.
  if (anyStrong) {
    __m128i sp0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    __m128i sq0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
    __m128i sp1 = p1, sq1 = q1, sp2 = p2, sq2 = q2;
    if (!chroma) {
      const __m128i small = _mm_cmplt_epi16(d0, _mm_add_epi16(_mm_srai_epi16(alpha, 2), two));
      const __m128i useP = _mm_and_si128(ap, small), useQ = _mm_and_si128(aq, small);
      const __m128i pq = _mm_add_epi16(p0, q0);
      // p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3, p1' = (p2 + p1 + p0 + q0 + 2) >> 2,
      // p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3, and the mirror for q.
      __m128i fp0 = _mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(_mm_add_epi16(p1, pq), 1)), _mm_add_epi16(q1, four));
      __m128i fp1 = _mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq, two));
      __m128i fp2 = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)),
                                  _mm_add_epi16(_mm_add_epi16(p1, pq), four));
      __m128i fq0 = _mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(_mm_add_epi16(q1, pq), 1)), _mm_add_epi16(p1, four));
      __m128i fq1 = _mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq, two));
      __m128i fq2 = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)),
                                  _mm_add_epi16(_mm_add_epi16(q1, pq), four));
      sp0 = Select(useP, _mm_srai_epi16(fp0, 3), sp0);
      sp1 = Select(useP, _mm_srai_epi16(fp1, 2), p1);
      sp2 = Select(useP, _mm_srai_epi16(fp2, 3), p2);
      sq0 = Select(useQ, _mm_srai_epi16(fq0, 3), sq0);
      sq1 = Select(useQ, _mm_srai_epi16(fq1, 2), q1);
      sq2 = Select(useQ, _mm_srai_epi16(fq2, 3), q2);
    }
    np0 = Select(strong, sp0, np0);
    nq0 = Select(strong, sq0, nq0);
    np1 = Select(strong, sp1, np1);
    nq1 = Select(strong, sq1, nq1);
    np2 = Select(strong, sp2, np2);
    nq2 = Select(strong, sq2, nq2);
  }
  v[0] = Select(filter, np0, p0);
  v[1] = Select(filter, np1, p1);
  v[2] = Select(filter, np2, p2);
  v[4] = Select(filter, nq0, q0);
  v[5] = Select(filter, nq1, q1);
  v[6] = Select(filter, nq2, q2);
}

// Filters 16 lines across one edge. lines[0..3] are p0..p3, lines[4..7]
// q0..q3, one byte per line.
void FilterLines16(__m128i lines[8], const LaneParams &lp, bool chroma) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo[8], hi[8];
  for (int i = 0; i < 8; i++) {
    lo[i] = _mm_unpacklo_epi8(lines[i], zero);
    hi[i] = _mm_unpackhi_epi8(lines[i], zero);
  }
  FilterHalf(lo, _mm_unpacklo_epi8(lp.bS, zero), _mm_unpacklo_epi8(lp.alpha, zero), _mm_unpacklo_epi8(lp.beta, zero),
             _mm_unpacklo_epi8(lp.tc0, zero), chroma);
  FilterHalf(hi, _mm_unpackhi_epi8(lp.bS, zero), _mm_unpackhi_epi8(lp.alpha, zero), _mm_unpackhi_epi8(lp.beta, zero),
             _mm_unpackhi_epi8(lp.tc0, zero), chroma);
  for (int i = 0; i < 8; i++) lines[i] = _mm_packus_epi16(lo[i], hi[i]);
}

// True when the edge starting at `entries` (four entries) is to be filtered.
inline bool EdgeActive(const uint8_t *entries) {
  return entries[0] < 32 && (entries[0] | entries[1] | entries[2] | entries[3]) != 0;
}

// True when some edge of the direction (16 entries) is to be filtered.
bool DirectionActive(const uint8_t *entries) {
  if (entries[0] >= 64) return false;
  for (int i = 0; i < 16; i++)
    if (entries[i] != 0 && entries[i] < 32) return true;
  return false;
}

// Edge parameters as the 16 lanes use them: alpha and beta per lane (Cb in
// the even lanes and Cr in the odd ones for chroma, one value for luma) and
// the two indexA that select tC0.
struct alignas(16) EdgeVectors {
  __m128i alpha, beta;
  int indexA[2];  // even lanes, odd lanes
};

void FillEdgeVectors(EdgeVectors *v, const LfEdgeParams &cbOrLuma, const LfEdgeParams &cr) {
  v->alpha = _mm_set1_epi16(static_cast<short>(cbOrLuma.alpha | (cr.alpha << 8)));
  v->beta = _mm_set1_epi16(static_cast<short>(cbOrLuma.beta | (cr.beta << 8)));
  v->indexA[0] = cbOrLuma.indexA;
  v->indexA[1] = cr.indexA;
}

// The per-line bS and tC0 of one edge: lanes 4k .. 4k + 3 belong to segment
// k; an edge whose first entry is 4 is strong throughout.
void EdgeLaneParams(LaneParams *lp, const uint8_t *entries, const EdgeVectors &v) {
  const bool strong = entries[0] == 4;
  uint32_t bS[4], tc[4];
  for (int k = 0; k < 4; k++) {
    const uint32_t b = strong ? 4 : entries[k] & 7;
    const uint32_t t = b < 4 ? b : 0;
    bS[k] = b * 0x01010101u;
    const uint32_t even = kTc0Table[v.indexA[0]][t], odd = kTc0Table[v.indexA[1]][t];
    tc[k] = (even | (odd << 8)) * 0x00010001u;
  }
  lp->bS = _mm_set_epi32(static_cast<int>(bS[3]), static_cast<int>(bS[2]), static_cast<int>(bS[1]),
                         static_cast<int>(bS[0]));
  lp->tc0 = _mm_set_epi32(static_cast<int>(tc[3]), static_cast<int>(tc[2]), static_cast<int>(tc[1]),
                          static_cast<int>(tc[0]));
  lp->alpha = v.alpha;
  lp->beta = v.beta;
}

inline __m128i Load(const uint8_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store(uint8_t *p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }

// Filters the 16 lines of an edge between rows: p_i at row -1-i, q_i at row i
// of `edge`, the rows `step` bytes apart.
void FilterRows(uint8_t *edge, intptr_t step, const LaneParams &lp, bool chroma) {
  __m128i lines[8];
  const int reach = chroma ? 2 : 4;
  for (int i = 0; i < 4; i++) {
    const int k = i < reach ? i : reach - 1;
    lines[i] = Load(edge - (k + 1) * step);
    lines[4 + i] = Load(edge + k * step);
  }
  FilterLines16(lines, lp, chroma);
  for (int i = 0; i < (chroma ? 1 : 3); i++) {
    Store(edge - (i + 1) * step, lines[i]);
    Store(edge + i * step, lines[4 + i]);
  }
}

// Transposes the 4 x 4 bytes of each dword group: byte 4i + j of v goes to
// byte 4j + i.
inline __m128i Transpose4x4Bytes(__m128i v) {
  v = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
  return _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
}

// Columns -4 .. -1 left of the macroblock as four lines, lane y of line x
// being row y of column x - 4: the rows' last four bytes of the aligned
// 16 bytes before the macroblock, gathered four rows at a time.
void LoadLeftColumns(const uint8_t *dst, intptr_t rowBytes, __m128i cols[4]) {
  __m128i q[4];
  for (int k = 0; k < 4; k++) {
    const uint8_t *row = dst + 4 * k * rowBytes - 16;
    const __m128i u0 = _mm_unpackhi_epi32(Load(row), Load(row + rowBytes));
    const __m128i u1 = _mm_unpackhi_epi32(Load(row + 2 * rowBytes), Load(row + 3 * rowBytes));
    q[k] = Transpose4x4Bytes(_mm_unpackhi_epi64(u0, u1));  // dword x: column x of rows 4k .. 4k + 3
  }
  const __m128i a = _mm_unpacklo_epi32(q[0], q[1]), b = _mm_unpacklo_epi32(q[2], q[3]);
  const __m128i c = _mm_unpackhi_epi32(q[0], q[1]), d = _mm_unpackhi_epi32(q[2], q[3]);
  cols[0] = _mm_unpacklo_epi64(a, b);
  cols[1] = _mm_unpackhi_epi64(a, b);
  cols[2] = _mm_unpacklo_epi64(c, d);
  cols[3] = _mm_unpackhi_epi64(c, d);
}

// The inverse of LoadLeftColumns: writes the four lines back into the last
// four bytes of each row's aligned 16 bytes before the macroblock.
void StoreLeftColumns(uint8_t *dst, intptr_t rowBytes, const __m128i cols[4]) {
  const __m128i lo01 = _mm_unpacklo_epi32(cols[0], cols[1]), lo23 = _mm_unpacklo_epi32(cols[2], cols[3]);
  const __m128i hi01 = _mm_unpackhi_epi32(cols[0], cols[1]), hi23 = _mm_unpackhi_epi32(cols[2], cols[3]);
  const __m128i q[4] = {_mm_unpacklo_epi64(lo01, lo23), _mm_unpackhi_epi64(lo01, lo23),
                        _mm_unpacklo_epi64(hi01, hi23), _mm_unpackhi_epi64(hi01, hi23)};
  const __m128i last = _mm_set_epi32(-1, 0, 0, 0);
  auto merge = [&last](uint8_t *row, __m128i dword3) {
    Store(row, _mm_or_si128(_mm_andnot_si128(last, Load(row)), _mm_and_si128(last, dword3)));
  };
  for (int k = 0; k < 4; k++) {
    const __m128i rows = Transpose4x4Bytes(q[k]);  // dword i: row 4k + i
    uint8_t *row = dst + 4 * k * rowBytes - 16;
    merge(row, _mm_shuffle_epi32(rows, _MM_SHUFFLE(0, 0, 0, 0)));
    merge(row + rowBytes, _mm_shuffle_epi32(rows, _MM_SHUFFLE(1, 1, 1, 1)));
    merge(row + 2 * rowBytes, _mm_shuffle_epi32(rows, _MM_SHUFFLE(2, 2, 2, 2)));
    merge(row + 3 * rowBytes, _mm_shuffle_epi32(rows, _MM_SHUFFLE(3, 3, 3, 3)));
  }
}

}  // namespace

int S_FilterMacroblockLuma_SSE2(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                                int32_t rowBytes, uint8_t *bs, LumaFilterScratch *scratch) {
  if (dst != src)
    for (int y = 0; y < 16; y++) Store(dst + y * rowBytes, Load(src + y * rowBytes));

  const int cols = static_cast<int>(lfi->numberOfMbCols);
  const int index = mby * cols + mbx;
  const SliceLoopFilterParams *slice = LoopFilter_SliceParamsOf(lfi, lfi->mbSliceIndex[index]);
  const int qp = lfi->mbQpY[index];
  const int qpLeft = mbx > 0 ? lfi->mbQpY[index - 1] : qp;
  const int qpTop = mby > 0 ? lfi->mbQpY[index - cols] : qp;
  EdgeVectors own, left, top;
  const LfEdgeParams ownParams = LoopFilter_EdgeParams(qp, slice->filterOffsetA, slice->filterOffsetB);
  const LfEdgeParams leftParams = LoopFilter_EdgeParams((qp + qpLeft + 1) >> 1, slice->filterOffsetA, slice->filterOffsetB);
  const LfEdgeParams topParams = LoopFilter_EdgeParams((qp + qpTop + 1) >> 1, slice->filterOffsetA, slice->filterOffsetB);
  FillEdgeVectors(&own, ownParams, ownParams);
  FillEdgeVectors(&left, leftParams, leftParams);
  FillEdgeVectors(&top, topParams, topParams);

  if (DirectionActive(bs)) {
    // Scratch rows 0..3 hold columns -4..-1, rows 4..19 columns 0..15.
    uint8_t *t = scratch->bytes;
    const bool leftEdge = EdgeActive(bs);
    __m128i r[16];
    for (int y = 0; y < 16; y++) r[y] = Load(dst + y * rowBytes);
    Transpose16x16(r);
    for (int x = 0; x < 16; x++) Store(t + 16 * (4 + x), r[x]);
    if (leftEdge) {
      __m128i cols[4];
      LoadLeftColumns(dst, rowBytes, cols);
      for (int x = 0; x < 4; x++) Store(t + 16 * x, cols[x]);
    }
    for (int e = 0; e < 4; e++) {
      const uint8_t *entries = bs + 4 * e;
      if (!EdgeActive(entries) ) continue;
      LaneParams lp;
      const EdgeVectors &v = e == 0 ? left : own;
      EdgeLaneParams(&lp, entries, v);
      FilterRows(t + 16 * (4 + 4 * e), 16, lp, false);
    }
    for (int x = 0; x < 16; x++) r[x] = Load(t + 16 * (4 + x));
    Transpose16x16(r);
    for (int y = 0; y < 16; y++) Store(dst + y * rowBytes, r[y]);
    if (leftEdge) {
      __m128i cols[4];
      for (int x = 0; x < 4; x++) cols[x] = Load(t + 16 * x);
      StoreLeftColumns(dst, rowBytes, cols);
    }
  }

  if (DirectionActive(bs + 16)) {
    for (int e = 0; e < 4; e++) {
      const uint8_t *entries = bs + 16 + 4 * e;
      if (!EdgeActive(entries)) continue;
      LaneParams lp;
      const EdgeVectors &v = e == 0 ? top : own;
      EdgeLaneParams(&lp, entries, v);
      FilterRows(dst + 4 * e * rowBytes, rowBytes, lp, false);
    }
  }
  return 0;
}

void LoopFilter_ResetChromaCache(ChromaFilterScratch *scratch) {
  scratch->keyCb = 0xFFFFFFFFu;
  scratch->keyCr = 0xFFFFFFFFu;
}

namespace {

// The chroma parameter cache: vectors for the internal, left and top edges.
struct ChromaCache {
  EdgeVectors own, left, top;
};
static_assert(sizeof(ChromaCache) <= sizeof(ChromaFilterScratch::params), "cache fits the scratch");

}  // namespace

int S_FilterMacroblockChroma_SSE2(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                                  int32_t rowBytes, uint8_t *bs, ChromaFilterScratch *scratch) {
  const int cols = static_cast<int>(lfi->numberOfMbCols);
  const int index = mby * cols + mbx;
  const uint32_t sliceIndex = lfi->mbSliceIndex[index];
  if (sliceIndex >= (1u << 14)) {
    DebugFprintf(stderr, "{S_FilterMacroblockChroma_SSE2} ERROR: sliceID >= (1<<14), will bail ... \n");
    return -1;
  }
  if (dst != src)
    for (int y = 0; y < 8; y++) Store(dst + y * rowBytes, Load(src + y * rowBytes));

  const int left = mbx > 0 ? index - 1 : index, top = mby > 0 ? index - cols : index;
  const uint32_t qpCb = lfi->mbQpCb[index], qpCr = lfi->mbQpCr[index];
  const uint32_t leftCb = (qpCb + lfi->mbQpCb[left] + 1) >> 1, topCb = (qpCb + lfi->mbQpCb[top] + 1) >> 1;
  const uint32_t leftCr = (qpCr + lfi->mbQpCr[left] + 1) >> 1, topCr = (qpCr + lfi->mbQpCr[top] + 1) >> 1;
  const uint32_t keyCb = (sliceIndex << 18) | (qpCb << 12) | (leftCb << 6) | topCb;
  const uint32_t keyCr = (sliceIndex << 18) | (qpCr << 12) | (leftCr << 6) | topCr;
  ChromaCache *cache = reinterpret_cast<ChromaCache *>(scratch->params);
  if (keyCb != scratch->keyCb || keyCr != scratch->keyCr) {
    scratch->keyCb = keyCb;
    scratch->keyCr = keyCr;
    const SliceLoopFilterParams *slice = LoopFilter_SliceParamsOf(lfi, sliceIndex);
    const int a = slice->filterOffsetA, b = slice->filterOffsetB;
    FillEdgeVectors(&cache->own, LoopFilter_EdgeParams(qpCb, a, b), LoopFilter_EdgeParams(qpCr, a, b));
    FillEdgeVectors(&cache->left, LoopFilter_EdgeParams(leftCb, a, b), LoopFilter_EdgeParams(leftCr, a, b));
    FillEdgeVectors(&cache->top, LoopFilter_EdgeParams(topCb, a, b), LoopFilter_EdgeParams(topCr, a, b));
  }

  if (DirectionActive(bs)) {
    // Eight rows of eight (Cb, Cr) pairs plus the two pairs left of the
    // macroblock: transposed as 16-bit units, a row of the result holds one
    // pair column, lanes 2r and 2r + 1 being Cb and Cr of row r.
    __m128i r[8], cols8[8];
    const bool leftEdge = EdgeActive(bs);
    for (int y = 0; y < 8; y++) r[y] = Load(dst + y * rowBytes);
    for (int y = 0; y < 8; y++) cols8[y] = r[y];
    Transpose8x8Words(cols8);
    __m128i leftCols[8];
    if (leftEdge) {
      for (int y = 0; y < 8; y++) leftCols[y] = Load(dst + y * rowBytes - 16);
      Transpose8x8Words(leftCols);
    }
    for (int e = 0; e < 2; e++) {
      const uint8_t *entries = bs + 8 * e;
      if (!EdgeActive(entries)) continue;
      LaneParams lp;
      const EdgeVectors &v = e == 0 ? cache->left : cache->own;
      EdgeLaneParams(&lp, entries, v);
      // Lines: p1 p0 | q0 q1 are pair columns -2 -1 | 0 1 of the edge.
      const int c = 4 * e;
      __m128i lines[8];
      lines[0] = c == 0 ? leftCols[7] : cols8[c - 1];
      lines[1] = c == 0 ? leftCols[6] : cols8[c - 2];
      lines[2] = lines[3] = lines[1];
      lines[4] = cols8[c];
      lines[5] = lines[6] = lines[7] = cols8[c + 1];
      FilterLines16(lines, lp, true);
      if (c == 0) leftCols[7] = lines[0]; else cols8[c - 1] = lines[0];
      cols8[c] = lines[4];
    }
    Transpose8x8Words(cols8);
    for (int y = 0; y < 8; y++) Store(dst + y * rowBytes, cols8[y]);
    if (leftEdge) {
      Transpose8x8Words(leftCols);
      for (int y = 0; y < 8; y++) Store(dst + y * rowBytes - 16, leftCols[y]);
    }
  }

  if (DirectionActive(bs + 16)) {
    for (int e = 0; e < 2; e++) {
      const uint8_t *entries = bs + 16 + 8 * e;
      if (!EdgeActive(entries)) continue;
      LaneParams lp;
      const EdgeVectors &v = e == 0 ? cache->top : cache->own;
      EdgeLaneParams(&lp, entries, v);
      FilterRows(dst + 4 * e * rowBytes, rowBytes, lp, true);
    }
  }
  return 0;
}
