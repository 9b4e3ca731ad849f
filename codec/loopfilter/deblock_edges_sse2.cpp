// SSE2 forms of the macroblock edge filters. They mirror S_FilterMacroblockLuma
// and S_FilterMacroblockChroma for macroblocks of frame and field pictures
// without MBAFF (both MBAFF arguments 0). They rely on the strength record's
// flags for picture edges (they do not test mbx or mby) and need 16-byte
// aligned src, dst and rowBytes.
//
// Every edge is filtered as 16 lines in byte lanes: the rows themselves for
// horizontal edges, and for vertical edges the columns around the filtered
// edges: for luma the eight columns around each edge, or the whole rows when
// all three internal edges are filtered; for chroma (Cb, Cr) pairs. Which
// lines pass the alpha/beta tests is decided on the bytes, and the normal and
// the strong filter both stay in bytes. Parameters are derived only for
// edges that are filtered.

#include <emmintrin.h>

#include <cstring>

#include "codec/loopfilter/deblock_edges.h"

// The helpers work on many vectors at once; inlining them keeps the vectors in
// registers instead of arrays on the stack.
#define LF_INLINE inline __attribute__((always_inline))

namespace {

LF_INLINE __m128i Load(const uint8_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }
LF_INLINE void Store(uint8_t *p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }
LF_INLINE __m128i Load32(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

LF_INLINE __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Which edges of a direction are filtered, from its 16 entries: bit e for
// edge e when its first entry is below 32 and one of its four entries is
// nonzero; 0 for the whole direction when the first entry is 64 or more.
LF_INLINE unsigned ActiveEdges(const uint8_t *entries) {
  if (entries[0] >= 64) return 0;
  // One dword per edge, its first entry in the low byte: all ones where the
  // edge has a nonzero entry and its first entry carries no flag (32 or more).
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries));
  const __m128i zero = _mm_setzero_si128();
  const __m128i none = _mm_cmpeq_epi32(v, zero);
  const __m128i unflagged = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0xE0)), zero);
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(none, unflagged))));
}

// Edge parameters as byte lanes: Cb in the even lanes and Cr in the odd ones
// for chroma, one value in all lanes for luma; tcN is tC0 for bS N.
struct alignas(16) EdgeVectors {
  __m128i alpha, beta, tc1, tc2, tc3;
};

// The thresholds as byte vectors, a row per index: alpha and tC0 for bS
// 1..3 by indexA, beta by indexB. Built once from the scalar tables, so that
// a macroblock whose quantisers change takes its parameters with loads. The
// rows cover every sum of a byte QP and a signed byte offset, qp + offset +
// kIndexBias: those below index 0 repeat row 0 and those above 51 repeat row
// 51, so no index is clipped.
constexpr int kIndexBias = 128;
constexpr int kIndexRows = 255 + 127 + kIndexBias + 1;
struct ThresholdVectors {
  __m128i byIndexA[kIndexRows][4];  // alpha, tc1, tc2, tc3
  __m128i byIndexB[kIndexRows];     // beta
  ThresholdVectors() {
    for (int row = 0; row < kIndexRows; row++) {
      const int i = row < kIndexBias ? 0 : (row > kIndexBias + 51 ? 51 : row - kIndexBias);
      byIndexA[row][0] = _mm_set1_epi8(static_cast<char>(kAlphaTable[i]));
      for (int bS = 1; bS < 4; bS++) byIndexA[row][bS] = _mm_set1_epi8(static_cast<char>(kTc0Table[i][bS]));
      byIndexB[row] = _mm_set1_epi8(static_cast<char>(kBetaTable[i]));
    }
  }
};
const ThresholdVectors kThresholdVectors;

// The row of a QP (0..255) and a slice offset (-128..127).
LF_INLINE int IndexRow(int qp, int offset) { return qp + offset + kIndexBias; }

// Luma: every lane takes the parameters of quantiser qp.
LF_INLINE void FillEdgeVectors(EdgeVectors *v, int qp, int offsetA, int offsetB) {
  const __m128i *a = kThresholdVectors.byIndexA[IndexRow(qp, offsetA)];
  v->alpha = a[0];
  v->beta = kThresholdVectors.byIndexB[IndexRow(qp, offsetB)];
  v->tc1 = a[1];
  v->tc2 = a[2];
  v->tc3 = a[3];
}

// Chroma: Cb's parameters in the even lanes, Cr's in the odd ones.
LF_INLINE void FillEdgeVectors(EdgeVectors *v, int qpCb, int qpCr, int offsetA, int offsetB) {
  const __m128i *cb = kThresholdVectors.byIndexA[IndexRow(qpCb, offsetA)];
  const __m128i *cr = kThresholdVectors.byIndexA[IndexRow(qpCr, offsetA)];
  v->alpha = _mm_unpacklo_epi8(cb[0], cr[0]);
  v->beta = _mm_unpacklo_epi8(kThresholdVectors.byIndexB[IndexRow(qpCb, offsetB)],
                              kThresholdVectors.byIndexB[IndexRow(qpCr, offsetB)]);
  v->tc1 = _mm_unpacklo_epi8(cb[1], cr[1]);
  v->tc2 = _mm_unpacklo_epi8(cb[2], cr[2]);
  v->tc3 = _mm_unpacklo_epi8(cb[3], cr[3]);
}

// tC0 per lane from per-lane strengths: tcN where bS is N, 0 for bS 0 and 4.
LF_INLINE __m128i Tc0Bytes(__m128i bS, const EdgeVectors &v) {
  __m128i tc = _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8(1)), v.tc1);
  tc = _mm_or_si128(tc, _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8(2)), v.tc2));
  return _mm_or_si128(tc, _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8(3)), v.tc3));
}

// Strengths of the 16 lines of an edge as bytes: lanes 4k .. 4k + 3 take
// entry k. For an edge whose first entry is not 4 (one that is 4 is strong
// throughout and takes no strengths by line).
LF_INLINE __m128i EdgeStrengthBytes(const uint8_t *entries) {
  __m128i b = Load32(entries);
  b = _mm_unpacklo_epi8(b, b);
  b = _mm_unpacklo_epi16(b, b);
  return _mm_and_si128(b, _mm_set1_epi8(7));
}

// Sixteen lines across an edge, one byte lane per line.
struct ByteLines {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// The normal filter (bS 1..3) of 16 lines held as bytes; `filter` marks the
// lines to filter. The arithmetic stays in bytes:
//   delta = (4 (q0 - p0) + (p1 - q1) + 4) >> 3 = (u + G) >> 1 with u = q0 - p0
//   and G = ((p1 - q1) >> 2) + 1, which is floor(u / 2) + floor(G / 2) plus
//   the carry of their low bits; both halves come biased from rounding
//   averages (pavgb(q0, ~p0) = 128 + floor(u / 2), pavgb(pavgb(p1, ~q1), 129)
//   = 128 + G), and the clipped positive and negative parts of delta fall out
//   of saturating differences against the bias 192 (a saturated sum means a
//   delta above any tc);
//   p1' = p1 + Clip3(-tc0, tc0, (p2 + avg - 2 p1) >> 1) = Clip3(p1 - tc0,
//   p1 + tc0, floor((p2 + avg) / 2)), avg = (p0 + q0 + 1) >> 1.

LF_INLINE void FilterNormalBytes(ByteLines &l, __m128i filter, __m128i tc0, __m128i beta, bool chroma) {
  const __m128i ones = _mm_set1_epi8(-1), low = _mm_set1_epi8(1), zero = _mm_setzero_si128();
  const __m128i p2 = l.p2, p1 = l.p1, p0 = l.p0, q0 = l.q0, q1 = l.q1, q2 = l.q2;
  __m128i ap = zero, aq = zero;
  if (!chroma) {
    const __m128i dp = _mm_or_si128(_mm_subs_epu8(p2, p0), _mm_subs_epu8(p0, p2));
    const __m128i dq = _mm_or_si128(_mm_subs_epu8(q2, q0), _mm_subs_epu8(q0, q2));
    ap = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(beta, dp), zero), filter);
    aq = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(beta, dq), zero), filter);
  }
  const __m128i tc = _mm_and_si128(filter, chroma ? _mm_add_epi8(tc0, low) : _mm_sub_epi8(_mm_sub_epi8(tc0, ap), aq));
  const __m128i halfU = _mm_avg_epu8(q0, _mm_xor_si128(p0, ones));                              // 128 + floor(u / 2)
  const __m128i g = _mm_avg_epu8(_mm_avg_epu8(p1, _mm_xor_si128(q1, ones)), _mm_set1_epi8(-127));  // 128 + G
  const __m128i halfG = _mm_and_si128(_mm_srli_epi16(g, 1), _mm_set1_epi8(0x7F));               // 64 + floor(G / 2)
  const __m128i carry = _mm_and_si128(_mm_and_si128(_mm_xor_si128(q0, p0), g), low);
  const __m128i sum = _mm_adds_epu8(_mm_adds_epu8(halfU, halfG), carry);  // 192 + delta, saturated
  const __m128i bias = _mm_set1_epi8(-64);                                // 192
  const __m128i up = _mm_min_epu8(_mm_subs_epu8(sum, bias), tc), down = _mm_min_epu8(_mm_subs_epu8(bias, sum), tc);
  l.p0 = _mm_subs_epu8(_mm_adds_epu8(p0, up), down);
  l.q0 = _mm_subs_epu8(_mm_adds_epu8(q0, down), up);
  if (!chroma) {
    const __m128i avg = _mm_avg_epu8(p0, q0);
    const __m128i tp = _mm_sub_epi8(_mm_avg_epu8(p2, avg), _mm_and_si128(_mm_xor_si128(p2, avg), low));
    const __m128i tq = _mm_sub_epi8(_mm_avg_epu8(q2, avg), _mm_and_si128(_mm_xor_si128(q2, avg), low));
    const __m128i tcP = _mm_and_si128(tc0, ap), tcQ = _mm_and_si128(tc0, aq);
    l.p1 = _mm_min_epu8(_mm_max_epu8(tp, _mm_subs_epu8(p1, tcP)), _mm_adds_epu8(p1, tcP));
    l.q1 = _mm_min_epu8(_mm_max_epu8(tq, _mm_subs_epu8(q1, tcQ)), _mm_adds_epu8(q1, tcQ));
  }
}

// The strong filter (bS 4) in bytes. Every output is a rounded sum of
// samples divided by 4 or 8, formed from rounding averages (pavgb, which
// rounds up) minus a correction bit that the low bits of the summands decide:
//   (a + b + c + d + 2) >> 2 = avg(avg(a, b), avg(c, d)) - 1 exactly when
//   avg(a, b) + avg(c, d) is odd and a + b or c + d is odd;
//   (2 p1 + p0 + q1 + 2) >> 2 = avg(p1, avg(p0, q1)) - 1 exactly when
//   p1 + avg(p0, q1) is odd and p0 + q1 is odd;
//   (X + Y + 4) >> 3 for X = 4 x + e - 2, Y = 4 y + f - 2 (x = (X + 2) >> 2,
//   e = (X + 2) & 3, likewise y and f) = avg(x, y) - 1 exactly when x + y is
//   odd and e + f < 4; the same with Y = 2 (p3 + p2) = 4 avg(p3, p2) - 2 r
//   (r the low bit of p3 + p2), whose rounding term e + 2 - 2 r reaches 4
//   only for r = 0 and e >= 2.
// One side of an edge: x3 .. x0 on it, y0, y1 across; useX marks the lines
// whose side takes the full filter (|x2 - x0| < beta and |p0 - q0| <
// (alpha >> 2) + 2), the other strong lines take the weak form for x0.
LF_INLINE __m128i StrongWeakBytes(__m128i x1, __m128i x0, __m128i y1) {
  const __m128i u = _mm_avg_epu8(x0, y1);
  const __m128i odd = _mm_and_si128(_mm_xor_si128(x1, u), _mm_xor_si128(x0, y1));
  return _mm_sub_epi8(_mm_avg_epu8(x1, u), _mm_and_si128(odd, _mm_set1_epi8(1)));
}

LF_INLINE void StrongSideBytes(__m128i x3, __m128i x2, __m128i x1, __m128i x0, __m128i y0, __m128i y1,
                               __m128i strong, __m128i useX, __m128i *out2, __m128i *out1, __m128i *out0) {
  const __m128i one = _mm_set1_epi8(1), three = _mm_set1_epi8(3), two = _mm_set1_epi8(2);
  const __m128i b = _mm_avg_epu8(x0, y0), rb = _mm_xor_si128(x0, y0);
  const __m128i a = _mm_avg_epu8(x2, x1), c = _mm_avg_epu8(x1, y1);
  // h1 = (x2 + x1 + x0 + y0 + 2) >> 2, h2 = (x1 + x0 + y0 + y1 + 2) >> 2.
  const __m128i h1 = _mm_sub_epi8(_mm_avg_epu8(a, b),
                                  _mm_and_si128(_mm_and_si128(_mm_xor_si128(a, b), _mm_or_si128(_mm_xor_si128(x2, x1), rb)), one));
  const __m128i h2 = _mm_sub_epi8(_mm_avg_epu8(c, b),
                                  _mm_and_si128(_mm_and_si128(_mm_xor_si128(c, b), _mm_or_si128(_mm_xor_si128(x1, y1), rb)), one));
  // Their remainders: (sum + 2) & 3 from the summands' low two bits.
  const __m128i shared =
      _mm_add_epi8(_mm_add_epi8(_mm_and_si128(x1, three), _mm_and_si128(x0, three)), _mm_add_epi8(_mm_and_si128(y0, three), two));
  const __m128i e1 = _mm_and_si128(_mm_add_epi8(shared, _mm_and_si128(x2, three)), three);
  const __m128i e2 = _mm_and_si128(_mm_add_epi8(shared, _mm_and_si128(y1, three)), three);
  // x0' = (h1 + h2 terms) >> 3.
  const __m128i low = _mm_cmpgt_epi8(_mm_set1_epi8(4), _mm_add_epi8(e1, e2));
  const __m128i f0 = _mm_sub_epi8(_mm_avg_epu8(h1, h2), _mm_and_si128(_mm_and_si128(_mm_xor_si128(h1, h2), low), one));
  // x2' = (2 x3 + 3 x2 + x1 + x0 + y0 + 4) >> 3.
  const __m128i m = _mm_avg_epu8(x3, x2);
  const __m128i keep = _mm_andnot_si128(_mm_xor_si128(x3, x2), _mm_srli_epi16(e1, 1));
  const __m128i f2 = _mm_sub_epi8(_mm_avg_epu8(m, h1), _mm_and_si128(_mm_andnot_si128(keep, _mm_xor_si128(m, h1)), one));
  *out0 = Select(strong, Select(useX, f0, StrongWeakBytes(x1, x0, y1)), *out0);
  *out1 = Select(useX, h1, *out1);
  *out2 = Select(useX, f2, *out2);
}

// The strong lines of an edge, from the unfiltered samples `in` into `l`
// (whose other lines are left as they are).
LF_INLINE void FilterStrongBytes(const ByteLines &in, ByteLines &l, __m128i strong, const EdgeVectors &v,
                                 bool chroma) {
  if (chroma) {
    l.p0 = Select(strong, StrongWeakBytes(in.p1, in.p0, in.q1), l.p0);
    l.q0 = Select(strong, StrongWeakBytes(in.q1, in.q0, in.p1), l.q0);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  // |p0 - q0| < (alpha >> 2) + 2, |p2 - p0| < beta, |q2 - q0| < beta.
  const __m128i alpha4 = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(v.alpha, 2), _mm_set1_epi8(0x3F)), _mm_set1_epi8(2));
  const __m128i d0 = _mm_or_si128(_mm_subs_epu8(in.p0, in.q0), _mm_subs_epu8(in.q0, in.p0));
  const __m128i dp = _mm_or_si128(_mm_subs_epu8(in.p2, in.p0), _mm_subs_epu8(in.p0, in.p2));
  const __m128i dq = _mm_or_si128(_mm_subs_epu8(in.q2, in.q0), _mm_subs_epu8(in.q0, in.q2));
  const __m128i small = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(alpha4, d0), zero), strong);
  const __m128i useP = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(v.beta, dp), zero), small);
  const __m128i useQ = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(v.beta, dq), zero), small);
  StrongSideBytes(in.p3, in.p2, in.p1, in.p0, in.q0, in.q1, strong, useP, &l.p2, &l.p1, &l.p0);
  StrongSideBytes(in.q3, in.q2, in.q1, in.q0, in.p0, in.p1, strong, useQ, &l.q2, &l.q1, &l.q0);
}

// What FilterByteLines changed.
enum LinesChanged { kNoLine, kNormalLines, kStrongLines };

// Filters the 16 lines of an edge held as bytes (lane j is line j; chroma
// reads p1..q1 only). Which lines pass the alpha/beta tests is decided on
// the bytes (x < limit exactly when limit - x does not saturate to 0); the
// normal and the strong lines are filtered in bytes alike.
LF_INLINE LinesChanged FilterByteLines(ByteLines &l, const uint8_t *entries, const EdgeVectors &v, bool chroma) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d0 = _mm_or_si128(_mm_subs_epu8(l.p0, l.q0), _mm_subs_epu8(l.q0, l.p0));
  const __m128i d1 = _mm_or_si128(_mm_subs_epu8(l.p1, l.p0), _mm_subs_epu8(l.p0, l.p1));
  const __m128i d2 = _mm_or_si128(_mm_subs_epu8(l.q1, l.q0), _mm_subs_epu8(l.q0, l.q1));
  if (entries[0] == 4) {
    // A strong edge throughout: no line takes the normal filter.
    __m128i skip = _mm_cmpeq_epi8(_mm_subs_epu8(v.alpha, d0), zero);
    skip = _mm_or_si128(skip, _mm_cmpeq_epi8(_mm_subs_epu8(v.beta, d1), zero));
    skip = _mm_or_si128(skip, _mm_cmpeq_epi8(_mm_subs_epu8(v.beta, d2), zero));
    if (static_cast<unsigned>(_mm_movemask_epi8(skip)) == 0xFFFF) return kNoLine;
    const ByteLines in = l;
    FilterStrongBytes(in, l, _mm_andnot_si128(skip, _mm_set1_epi8(-1)), v, chroma);
    return kStrongLines;
  }
  const __m128i bS = EdgeStrengthBytes(entries);
  __m128i skip = _mm_or_si128(_mm_cmpeq_epi8(_mm_subs_epu8(v.alpha, d0), zero), _mm_cmpeq_epi8(bS, zero));
  skip = _mm_or_si128(skip, _mm_cmpeq_epi8(_mm_subs_epu8(v.beta, d1), zero));
  skip = _mm_or_si128(skip, _mm_cmpeq_epi8(_mm_subs_epu8(v.beta, d2), zero));
  const unsigned skipped = static_cast<unsigned>(_mm_movemask_epi8(skip));
  if (skipped == 0xFFFF) return kNoLine;
  const __m128i filter = _mm_andnot_si128(skip, _mm_set1_epi8(-1));
  const __m128i tc0 = Tc0Bytes(bS, v);
  const __m128i strong = _mm_and_si128(filter, _mm_cmpeq_epi8(bS, _mm_set1_epi8(4)));
  if (!_mm_movemask_epi8(strong)) {
    FilterNormalBytes(l, filter, tc0, v.beta, chroma);
    return kNormalLines;
  }
  const ByteLines in = l;
  const __m128i normal = _mm_andnot_si128(strong, filter);
  if (_mm_movemask_epi8(normal)) FilterNormalBytes(l, normal, tc0, v.beta, chroma);
  FilterStrongBytes(in, l, strong, v, chroma);
  return kStrongLines;
}

// Filters the 16 lines of an edge between rows: p_i at row -1-i, q_i at row i
// of `edge`, the rows `step` bytes apart; lane j of each row is line j.
LF_INLINE void FilterRows(uint8_t *edge, intptr_t step, const uint8_t *entries, const EdgeVectors &v, bool chroma) {
  ByteLines l;
  l.p1 = Load(edge - 2 * step);
  l.p0 = Load(edge - step);
  l.q0 = Load(edge);
  l.q1 = Load(edge + step);
  l.p3 = chroma ? l.p1 : Load(edge - 4 * step);
  l.p2 = chroma ? l.p1 : Load(edge - 3 * step);
  l.q2 = chroma ? l.q1 : Load(edge + 2 * step);
  l.q3 = chroma ? l.q1 : Load(edge + 3 * step);
  const LinesChanged changed = FilterByteLines(l, entries, v, chroma);
  if (changed == kNoLine) return;
  Store(edge - step, l.p0);
  Store(edge, l.q0);
  if (chroma) return;
  Store(edge - 2 * step, l.p1);
  Store(edge + step, l.q1);
  if (changed == kStrongLines) {
    Store(edge - 3 * step, l.p2);
    Store(edge + 2 * step, l.q2);
  }
}

// A 4 x 4 matrix of dwords transposed: dword j of c[i] is dword i of b[j].
// The last steps of turning rows into columns (of bytes or of byte pairs).
LF_INLINE void TransposeDwords4x4(const __m128i b[4], __m128i c[4]) {
  const __m128i d0 = _mm_unpacklo_epi32(b[0], b[1]), d1 = _mm_unpackhi_epi32(b[0], b[1]);  // rows 0..7
  const __m128i d2 = _mm_unpacklo_epi32(b[2], b[3]), d3 = _mm_unpackhi_epi32(b[2], b[3]);  // rows 8..15
  c[0] = _mm_unpacklo_epi64(d0, d2);
  c[1] = _mm_unpackhi_epi64(d0, d2);
  c[2] = _mm_unpacklo_epi64(d1, d3);
  c[3] = _mm_unpackhi_epi64(d1, d3);
}

// The first step back: four byte columns c[0..3] (lane y is row y) as y[j],
// whose dword r holds the four bytes of row 4j + r.
LF_INLINE void ColumnsToDwordQuads(const __m128i c[4], __m128i y[4]) {
  const __m128i lo01 = _mm_unpacklo_epi8(c[0], c[1]), hi01 = _mm_unpackhi_epi8(c[0], c[1]);
  const __m128i lo23 = _mm_unpacklo_epi8(c[2], c[3]), hi23 = _mm_unpackhi_epi8(c[2], c[3]);
  y[0] = _mm_unpacklo_epi16(lo01, lo23);
  y[1] = _mm_unpackhi_epi16(lo01, lo23);
  y[2] = _mm_unpacklo_epi16(hi01, hi23);
  y[3] = _mm_unpackhi_epi16(hi01, hi23);
}

// All 16 bytes of 16 rows as byte columns: c[x] lane y is byte x of row y.
// Whole-row loads take fewer steps than four groups of four columns.
LF_INLINE void RowsToColumns16(const uint8_t *rows, intptr_t rowBytes, __m128i c[16]) {
  __m128i lo[8], hi[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; i++) {  // words: bytes x (lo) or 8 + x (hi) of rows 2i, 2i + 1
    const __m128i r0 = Load(rows + 2 * i * rowBytes), r1 = Load(rows + (2 * i + 1) * rowBytes);
    lo[i] = _mm_unpacklo_epi8(r0, r1);
    hi[i] = _mm_unpackhi_epi8(r0, r1);
  }
  #pragma GCC unroll 8
  for (int g = 0; g < 4; g++) {  // the four-byte group g of every row quad
    const __m128i *src = g < 2 ? lo : hi;
    __m128i b[4];
    #pragma GCC unroll 8
    for (int j = 0; j < 4; j++)
      b[j] = (g & 1) ? _mm_unpackhi_epi16(src[2 * j], src[2 * j + 1]) : _mm_unpacklo_epi16(src[2 * j], src[2 * j + 1]);
    TransposeDwords4x4(b, c + 4 * g);
  }
}

// The inverse of RowsToColumns16.
LF_INLINE void ColumnsToRows16(const __m128i c[16], uint8_t *rows, intptr_t rowBytes) {
  __m128i y[4][4];  // y[g][j]: dword r holds group g of row 4j + r
  #pragma GCC unroll 8
  for (int g = 0; g < 4; g++) ColumnsToDwordQuads(c + 4 * g, y[g]);
  #pragma GCC unroll 8
  for (int j = 0; j < 4; j++) {
    const __m128i a01 = _mm_unpacklo_epi32(y[0][j], y[1][j]), b01 = _mm_unpackhi_epi32(y[0][j], y[1][j]);
    const __m128i a23 = _mm_unpacklo_epi32(y[2][j], y[3][j]), b23 = _mm_unpackhi_epi32(y[2][j], y[3][j]);
    Store(rows + (4 * j) * rowBytes, _mm_unpacklo_epi64(a01, a23));
    Store(rows + (4 * j + 1) * rowBytes, _mm_unpackhi_epi64(a01, a23));
    Store(rows + (4 * j + 2) * rowBytes, _mm_unpacklo_epi64(b01, b23));
    Store(rows + (4 * j + 3) * rowBytes, _mm_unpackhi_epi64(b01, b23));
  }
}

// Filters the luma edge between c[3] and c[4] of eight byte columns p3 .. q3;
// false when no line changed.
LF_INLINE bool FilterEdgeColumns(__m128i *c, const uint8_t *entries, const EdgeVectors &v) {
  ByteLines l = {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
  if (FilterByteLines(l, entries, v, false) == kNoLine) return false;
  c[1] = l.p2;
  c[2] = l.p1;
  c[3] = l.p0;
  c[4] = l.q0;
  c[5] = l.q1;
  c[6] = l.q2;
  return true;
}

// The macroblock's 16 luma rows as byte columns, for its three internal
// vertical edges at once: c[x] is byte column x, and the edge at byte 4e
// has columns c[4e - 4] .. c[4e - 1] before it and c[4e] .. c[4e + 3] after.
struct LumaColumns {
  __m128i c[16];

  LF_INLINE LumaColumns(const uint8_t *rows, intptr_t rowBytes) { RowsToColumns16(rows, rowBytes, c); }
  LF_INLINE void StoreTo(uint8_t *rows, intptr_t rowBytes) const { ColumnsToRows16(c, rows, rowBytes); }
};

// Bytes x0 .. x0 + 7 of 16 rows as eight byte columns: c[i] lane y is byte
// x0 + i of row y.
LF_INLINE void EightColumnsOfRows(const uint8_t *rows, intptr_t rowBytes, int x0, __m128i c[8]) {
  __m128i a[8], lo[4], hi[4];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; i++)  // word k: column k of rows 2i, 2i + 1
    a[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows + 2 * i * rowBytes + x0)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows + (2 * i + 1) * rowBytes + x0)));
  #pragma GCC unroll 8
  for (int j = 0; j < 4; j++) {  // dword k: column k (lo) or 4 + k (hi) of rows 4j .. 4j + 3
    lo[j] = _mm_unpacklo_epi16(a[2 * j], a[2 * j + 1]);
    hi[j] = _mm_unpackhi_epi16(a[2 * j], a[2 * j + 1]);
  }
  TransposeDwords4x4(lo, c);
  TransposeDwords4x4(hi, c + 4);
}

// The inverse of EightColumnsOfRows.
LF_INLINE void EightColumnsToRows(const __m128i c[8], uint8_t *rows, intptr_t rowBytes, int x0) {
  __m128i lo[4], hi[4];  // dword r: columns 0..3 (lo) or 4..7 (hi) of row 4j + r
  ColumnsToDwordQuads(c, lo);
  ColumnsToDwordQuads(c + 4, hi);
  #pragma GCC unroll 8
  for (int j = 0; j < 4; j++) {
    const __m128i r01 = _mm_unpacklo_epi32(lo[j], hi[j]), r23 = _mm_unpackhi_epi32(lo[j], hi[j]);
    uint8_t *row = rows + 4 * j * rowBytes + x0;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(row), r01);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(row + rowBytes), _mm_unpackhi_epi64(r01, r01));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(row + 2 * rowBytes), r23);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(row + 3 * rowBytes), _mm_unpackhi_epi64(r23, r23));
  }
}

// One vertical luma edge on its own: the eight columns p3 .. q3 around byte
// 4e are transposed in, filtered and, when a line changed, transposed back.
// With one or two edges to filter this moves fewer bytes than the whole rows
// and keeps the columns in registers.
LF_INLINE void FilterLumaEdgeColumns(uint8_t *rows, intptr_t rowBytes, int e, const uint8_t *entries,
                                     const EdgeVectors &v) {
  __m128i c[8];
  EightColumnsOfRows(rows, rowBytes, 4 * e - 4, c);
  if (FilterEdgeColumns(c, entries, v)) EightColumnsToRows(c, rows, rowBytes, 4 * e - 4);
}

// The parameter caches: vectors for the internal, left and top edges.
struct EdgeCache {
  EdgeVectors own, left, top;
};
typedef EdgeCache LumaCache;
static_assert(sizeof(LumaCache) <= sizeof(LumaFilterScratch::bytes), "cache fits the scratch");

}  // namespace

int S_FilterMacroblockLuma_SSE2(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                                int32_t rowBytes, uint8_t *bs, LumaFilterScratch *scratch) {
  if (dst != src)
    for (int y = 0; y < 16; y++) Store(dst + y * rowBytes, Load(src + y * rowBytes));

  const unsigned vertical = ActiveEdges(bs), horizontal = ActiveEdges(bs + 16);
  if (!(vertical | horizontal)) return 0;

  // Parameters of the internal, left and top edges, kept in the scratch for
  // the next macroblock of the same slice and quantisers. The key holds the
  // slice index above the byte QPs of the macroblock and its left and top
  // neighbours, so it names them exactly and never reaches the empty key.
  const int cols = static_cast<int>(lfi->numberOfMbCols);
  const int index = mby * cols + mbx;
  const uint32_t sliceIndex = lfi->mbSliceIndex[index];
  const uint32_t qp = lfi->mbQpY[index];
  const uint32_t qpLeftMb = lfi->mbQpY[mbx > 0 ? index - 1 : index];
  const uint32_t qpTopMb = lfi->mbQpY[mby > 0 ? index - cols : index];
  const uint64_t key = (uint64_t(sliceIndex) << 24) | (qp << 16) | (qpLeftMb << 8) | qpTopMb;
  LumaCache *cache = reinterpret_cast<LumaCache *>(scratch->bytes);
  if (key != scratch->key) {
    scratch->key = key;
    const uint32_t qpLeft = (qp + qpLeftMb + 1) >> 1, qpTop = (qp + qpTopMb + 1) >> 1;
    const SliceLoopFilterParams *slice = LoopFilter_SliceParamsOf(lfi, sliceIndex);
    const int a = slice->filterOffsetA, b = slice->filterOffsetB;
    FillEdgeVectors(&cache->own, static_cast<int>(qp), a, b);
    FillEdgeVectors(&cache->left, static_cast<int>(qpLeft), a, b);
    FillEdgeVectors(&cache->top, static_cast<int>(qpTop), a, b);
  }
  const EdgeVectors &own = cache->own, &left = cache->left, &top = cache->top;

  // Vertical edges left to right, as an edge reads what the edge before it
  // wrote: each on its own eight columns, except that all three internal
  // edges are filtered in the whole rows at once.
  if (vertical & 1) FilterLumaEdgeColumns(dst, rowBytes, 0, bs, left);
  if ((vertical & 0xE) == 0xE) {
    LumaColumns cols(dst, rowBytes);
    for (int e = 1; e < 4; e++) FilterEdgeColumns(cols.c + 4 * e - 4, bs + 4 * e, own);
    cols.StoreTo(dst, rowBytes);
  } else {
    for (unsigned edges = vertical & 0xE; edges; edges &= edges - 1) {
      const int e = __builtin_ctz(edges);
      FilterLumaEdgeColumns(dst, rowBytes, e, bs + 4 * e, own);
    }
  }

  if (horizontal & 1) FilterRows(dst, rowBytes, bs + 16, top, false);
  for (unsigned edges = horizontal & 0xE; edges; edges &= edges - 1) {
    const int e = __builtin_ctz(edges);
    FilterRows(dst + 4 * e * rowBytes, rowBytes, bs + 16 + 4 * e, own, false);
  }
  return 0;
}

void LoopFilter_ResetChromaCache(ChromaFilterScratch *scratch) {
  scratch->keyCb = ~uint64_t(0);
  scratch->keyCr = ~uint64_t(0);
}

namespace {

typedef EdgeCache ChromaCache;
static_assert(sizeof(ChromaCache) <= sizeof(ChromaFilterScratch::params), "cache fits the scratch");

// Four (Cb, Cr) pairs, bytes x0 .. x0 + 7, of eight rows as four pair
// columns: c[k] holds pair k of row r in bytes 2r (Cb) and 2r + 1 (Cr), the
// lane layout of the horizontal edges' rows.
LF_INLINE void RowsToPairColumns(const uint8_t *rows, intptr_t rowBytes, int x0, __m128i c[4]) {
  __m128i a[4];
  #pragma GCC unroll 8
  for (int i = 0; i < 4; i++) {
    const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows + 2 * i * rowBytes + x0));
    const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows + (2 * i + 1) * rowBytes + x0));
    a[i] = _mm_unpacklo_epi16(r0, r1);  // dword k: pair k of rows 2i, 2i + 1
  }
  TransposeDwords4x4(a, c);
}

// The inverse of RowsToPairColumns.
LF_INLINE void PairColumnsToRows(const __m128i c[4], uint8_t *rows, intptr_t rowBytes, int x0) {
  const __m128i t0 = _mm_unpacklo_epi16(c[0], c[1]), t1 = _mm_unpackhi_epi16(c[0], c[1]);  // pairs 0, 1
  const __m128i t2 = _mm_unpacklo_epi16(c[2], c[3]), t3 = _mm_unpackhi_epi16(c[2], c[3]);  // pairs 2, 3
  const __m128i u[4] = {_mm_unpacklo_epi32(t0, t2), _mm_unpackhi_epi32(t0, t2), _mm_unpacklo_epi32(t1, t3),
                        _mm_unpackhi_epi32(t1, t3)};  // rows 2j, 2j + 1
  #pragma GCC unroll 8
  for (int j = 0; j < 4; j++) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + 2 * j * rowBytes + x0), u[j]);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + (2 * j + 1) * rowBytes + x0), _mm_unpackhi_epi64(u[j], u[j]));
  }
}

// A vertical chroma edge whose Cb q0 is byte x of the rows: pairs p1, p0,
// q0, q1 are bytes x - 4 .. x + 3.
LF_INLINE void FilterChromaColumns(uint8_t *rows, intptr_t rowBytes, int x, const uint8_t *entries,
                                   const EdgeVectors &v) {
  __m128i c[4];
  RowsToPairColumns(rows, rowBytes, x - 4, c);
  ByteLines l = {c[0], c[0], c[0], c[1], c[2], c[3], c[3], c[3]};
  if (FilterByteLines(l, entries, v, true) == kNoLine) return;
  c[1] = l.p0;
  c[2] = l.q0;
  PairColumnsToRows(c, rows, rowBytes, x - 4);
}

}  // namespace

int S_FilterMacroblockChroma_SSE2(LoopFilterInfo *lfi, const uint8_t *src, uint8_t *dst, int mbx, int mby,
                                  int32_t rowBytes, uint8_t *bs, ChromaFilterScratch *scratch) {
  const int cols = static_cast<int>(lfi->numberOfMbCols);
  const int index = mby * cols + mbx;
  const uint32_t sliceIndex = lfi->mbSliceIndex[index];
  if (dst != src)
    for (int y = 0; y < 8; y++) Store(dst + y * rowBytes, Load(src + y * rowBytes));

  // Chroma edges sit at luma edges 0 and 2 of each direction.
  const unsigned vertical = ActiveEdges(bs) & 5, horizontal = ActiveEdges(bs + 16) & 5;
  if (!(vertical | horizontal)) return 0;

  const int left = mbx > 0 ? index - 1 : index, top = mby > 0 ? index - cols : index;
  const uint32_t qpCb = lfi->mbQpCb[index], qpCr = lfi->mbQpCr[index];
  const uint32_t cbLeft = lfi->mbQpCb[left], cbTop = lfi->mbQpCb[top];
  const uint32_t crLeft = lfi->mbQpCr[left], crTop = lfi->mbQpCr[top];
  // Exact keys: the slice index and the Cb QPs of the macroblock and its
  // neighbours in one, the Cr QPs in the other, 8 bits each; the averages
  // of the edges are taken only when a key changes.
  const uint64_t keyCb = (uint64_t(sliceIndex) << 24) | (qpCb << 16) | (cbLeft << 8) | cbTop;
  const uint64_t keyCr = (qpCr << 16) | (crLeft << 8) | crTop;
  ChromaCache *cache = reinterpret_cast<ChromaCache *>(scratch->params);
  if (keyCb != scratch->keyCb || keyCr != scratch->keyCr) {
    scratch->keyCb = keyCb;
    scratch->keyCr = keyCr;
    const uint32_t leftCb = (qpCb + cbLeft + 1) >> 1, topCb = (qpCb + cbTop + 1) >> 1;
    const uint32_t leftCr = (qpCr + crLeft + 1) >> 1, topCr = (qpCr + crTop + 1) >> 1;
    const SliceLoopFilterParams *slice = LoopFilter_SliceParamsOf(lfi, sliceIndex);
    const int a = slice->filterOffsetA, b = slice->filterOffsetB;
    FillEdgeVectors(&cache->own, int(qpCb), int(qpCr), a, b);
    FillEdgeVectors(&cache->left, int(leftCb), int(leftCr), a, b);
    FillEdgeVectors(&cache->top, int(topCb), int(topCr), a, b);
  }

  if (vertical & 1) FilterChromaColumns(dst, rowBytes, 0, bs, cache->left);
  if (vertical & 4) FilterChromaColumns(dst, rowBytes, 8, bs + 8, cache->own);

  if (horizontal & 1) FilterRows(dst, rowBytes, bs + 16, cache->top, true);
  if (horizontal & 4) FilterRows(dst + 4 * rowBytes, rowBytes, bs + 24, cache->own, true);
  return 0;
}
