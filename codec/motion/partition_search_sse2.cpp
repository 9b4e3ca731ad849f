// SSE2 forms of the window evaluation (mirror partition_search.cpp): the
// partition SADs of eight macroblock positions at once, and the cheapest of a
// list of window positions.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "codec/inter/inter.h"
#include "codec/motion/inter_search.h"
#include "codec/transform/transform_sse2.h"

namespace {

// The cost terms of one evaluation that do not change from position to
// position.
struct OffsetCostModel {
  int16_t cx, cy;  // centre
  int16_t px, py;  // predictor of the list
  uint32_t refBits;
  uint32_t lambda;
  bool withLength;
};

// A position's cost and, for the length tie-break, its distance to the
// predictor in one ordered key: cost << 12 | length (cost below 2^17,
// length below 4095).
constexpr int kOffsetKeyLengthBits = 12;
constexpr int32_t kOffsetKeyLengthMask = (1 << kOffsetKeyLengthBits) - 1;

OffsetCostModel OffsetCostModelOf(const InterSearchParams *params, PackedMv centre, bool withLength) {
  const uint32_t list = params->list & 1;
  const PackedMv p = params->mvp[list];
  return OffsetCostModel{PackedMvX(centre), PackedMvY(centre), PackedMvX(p), PackedMvY(p),
                         kRefIdxCodeBits[params->numRefs[list] & 127], params->lambdaInt, withLength};
}

int32_t ClampMvd(int32_t d) { return d < -2047 ? -2047 : (d > 2047 ? 2047 : d); }

int32_t OffsetKey(const OffsetCostModel &m, uint16_t sad, int16_t xOffset, int16_t yOffset) {
  const int32_t dx = ClampMvd(static_cast<int16_t>(m.cx + xOffset) - m.px);
  const int32_t dy = ClampMvd(static_cast<int16_t>(m.cy + yOffset) - m.py);
  const uint32_t bits = kSignedExpGolombBits[dx] + kSignedExpGolombBits[dy] + m.refBits;
  const uint32_t cost = sad + ((bits * m.lambda) >> 16);
  const int32_t length = m.withLength ? (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) : 0;
  return static_cast<int32_t>(cost << kOffsetKeyLengthBits) | length;
}

// Takes the position `at` with the smallest key when it beats the caller's
// best, then clamps the best vector.
void FinishOffsetCandidates(const OffsetCostModel &m, const int16_t *xOffsets, const int16_t *yOffsets,
                            PackedMv centre, int32_t at, int32_t key, PackedMv *best, uint32_t *bestCost,
                            uint32_t *bestLength) {
  PackedMv b = *best;
  if (at >= 0) {
    const uint32_t cost = static_cast<uint32_t>(key) >> kOffsetKeyLengthBits;
    const uint32_t length = static_cast<uint32_t>(key) & kOffsetKeyLengthMask;
    if (cost < *bestCost || (m.withLength && cost == *bestCost && length < *bestLength)) {
      b = PackMv(static_cast<int16_t>(PackedMvX(centre) + xOffsets[at]),
                 static_cast<int16_t>(PackedMvY(centre) + yOffsets[at]));
      *bestCost = cost;
      if (bestLength) *bestLength = length;
    }
  }
  const int32_t x = PackedMvX(b), y = PackedMvY(b);
  *best = PackMv(static_cast<int16_t>(x < -2048 ? -2048 : (x > 2047 ? 2047 : x)),
                 static_cast<int16_t>(y < -2048 ? -2048 : (y > 2047 ? 2047 : y)));
}

inline __m128i Load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void Store(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// Rows y and y + 1 of a block, 32-bit columns interleaved: the first vector
// holds columns 0-3 and 4-7 of both rows (y then y + 1 in each 8-byte
// half), the second columns 8-11 and 12-15.
inline void PairRows(const uint8_t *row, intptr_t stride, __m128i *left, __m128i *right) {
  const __m128i a = Load(row), b = Load(row + stride);
  *left = _mm_unpacklo_epi32(a, b);
  *right = _mm_unpackhi_epi32(a, b);
}

// floor(log2(n)) of eight 16-bit values 1 .. 4095, from the exponent of
// their single-precision form (exact below 2^24).
inline __m128i Log2Of(__m128i n) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi32(127);
  const __m128i lo = _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(n, zero))), 23), bias);
  const __m128i hi = _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(n, zero))), 23), bias);
  return _mm_packs_epi32(lo, hi);
}

// a where mask is set, else b.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The byte-SADs of eight rows of a block, ps apart, against eight source
// rows: the left and right 8x8 halves in the two 64-bit lanes.
inline __attribute__((always_inline)) __m128i SadsOf8Rows(const uint8_t *p, intptr_t ps, const __m128i *src) {
  const uint8_t *q = p + 4 * ps;
  const intptr_t ps3 = 3 * ps;
  const __m128i s01 = _mm_add_epi64(_mm_sad_epu8(Load(p), src[0]), _mm_sad_epu8(Load(p + ps), src[1]));
  const __m128i s23 = _mm_add_epi64(_mm_sad_epu8(Load(p + 2 * ps), src[2]), _mm_sad_epu8(Load(p + ps3), src[3]));
  const __m128i s45 = _mm_add_epi64(_mm_sad_epu8(Load(q), src[4]), _mm_sad_epu8(Load(q + ps), src[5]));
  const __m128i s67 = _mm_add_epi64(_mm_sad_epu8(Load(q + 2 * ps), src[6]), _mm_sad_epu8(Load(q + ps3), src[7]));
  return _mm_add_epi64(_mm_add_epi64(s01, s23), _mm_add_epi64(s45, s67));
}

// Entries j .. j + 7 of the 16x16, 16x8, 8x16 and 8x8 arrays of eight
// blocks, from one byte-SAD per 16-byte row; blockOf(k, &p, &ps) gives block
// k and its row pitch.
template <typename BlockOf>
inline __attribute__((always_inline)) void GroupTo8x8(const __m128i src[16], BlockOf blockOf,
                                                      uint16_t *const arrays[kNumPartitionArrays], uint32_t j) {
  __m128i rows[8];
  for (int k = 0; k < 8; ++k) {
    const uint8_t *p;
    intptr_t ps;
    blockOf(k, &p, &ps);
    const __m128i upper = SadsOf8Rows(p, ps, src), lower = SadsOf8Rows(p + 8 * ps, ps, src + 8);
    // 16-bit lanes 0-3: the four 8x8 SADs (then repeated).
    const __m128i quadrants = _mm_packs_epi32(upper, lower);
    rows[k] = _mm_packs_epi32(quadrants, quadrants);
  }
  Transpose8x8(rows);
  for (int b = 0; b < 4; ++b) Store(arrays[5 + b] + j, rows[b]);
  Store(arrays[1] + j, _mm_add_epi16(rows[0], rows[1]));
  Store(arrays[2] + j, _mm_add_epi16(rows[2], rows[3]));
  Store(arrays[3] + j, _mm_add_epi16(rows[0], rows[2]));
  Store(arrays[4] + j, _mm_add_epi16(rows[1], rows[3]));
  Store(arrays[0] + j, _mm_add_epi16(_mm_add_epi16(rows[0], rows[1]), _mm_add_epi16(rows[2], rows[3])));
}

// Entries j .. j + 7 of all 41 arrays of eight blocks, from the source rows
// paired as PairRows gives them.
template <typename BlockOf>
inline __attribute__((always_inline)) void GroupTo4x4(const __m128i srcLeft[8], const __m128i srcRight[8],
                                                      BlockOf blockOf, uint16_t *const arrays[kNumPartitionArrays],
                                                      uint32_t j) {
  // Per position, the sixteen 4x4 SADs in raster order: rows 0-1 of 4x4
  // blocks in upper[k], rows 2-3 in lower[k].
  __m128i upper[8], lower[8];
  for (int k = 0; k < 8; ++k) {
    const uint8_t *p;
    intptr_t ps;
    blockOf(k, &p, &ps);
    __m128i rows[4];
    for (int by = 0; by < 4; ++by) {
      __m128i l0, r0, l1, r1;
      PairRows(p + 4 * by * ps, ps, &l0, &r0);
      PairRows(p + (4 * by + 2) * ps, ps, &l1, &r1);
      const __m128i left = _mm_add_epi64(_mm_sad_epu8(l0, srcLeft[2 * by]), _mm_sad_epu8(l1, srcLeft[2 * by + 1]));
      const __m128i right =
          _mm_add_epi64(_mm_sad_epu8(r0, srcRight[2 * by]), _mm_sad_epu8(r1, srcRight[2 * by + 1]));
      // 32-bit lanes: columns 0, 1, 2, 3 of this row of 4x4 blocks.
      rows[by] = _mm_packs_epi32(left, right);
    }
    upper[k] = _mm_packs_epi32(rows[0], rows[1]);
    lower[k] = _mm_packs_epi32(rows[2], rows[3]);
  }
  // t[r]: the SAD of raster 4x4 block r at the eight positions.
  __m128i t[16];
  Transpose8x8(upper);
  Transpose8x8(lower);
  for (int r = 0; r < 8; ++r) {
    t[r] = upper[r];
    t[8 + r] = lower[r];
  }
  auto put = [&](int a, __m128i v) { Store(arrays[a] + j, v); };
  __m128i e[4];
  for (int b = 0; b < 4; ++b) {
    // The four 4x4 blocks of 8x8 block b, in scan order.
    const int r0 = 8 * (b >> 1) + 2 * (b & 1);
    const __m128i s0 = t[r0], s1 = t[r0 + 1], s2 = t[r0 + 4], s3 = t[r0 + 5];
    const __m128i top = _mm_add_epi16(s0, s1), bottom = _mm_add_epi16(s2, s3);
    put(25 + 4 * b, s0);
    put(26 + 4 * b, s1);
    put(27 + 4 * b, s2);
    put(28 + 4 * b, s3);
    put(9 + 2 * b, top);
    put(10 + 2 * b, bottom);
    put(17 + 2 * b, _mm_add_epi16(s0, s2));
    put(18 + 2 * b, _mm_add_epi16(s1, s3));
    e[b] = _mm_add_epi16(top, bottom);
    put(5 + b, e[b]);
  }
  put(1, _mm_add_epi16(e[0], e[1]));
  put(2, _mm_add_epi16(e[2], e[3]));
  put(3, _mm_add_epi16(e[0], e[2]));
  put(4, _mm_add_epi16(e[1], e[3]));
  put(0, _mm_add_epi16(_mm_add_epi16(e[0], e[1]), _mm_add_epi16(e[2], e[3])));
}

// The source macroblock read once for any number of groups, in the form
// that the kind of arrays wanted needs.
template <typename Groups>
void WithSource(const uint8_t *source, intptr_t ss, uint32_t noSub8x8, Groups groups) {
  if (noSub8x8) {
    __m128i src[16];
    for (int y = 0; y < 16; ++y) src[y] = Load(source + y * ss);
    groups([&](auto blockOf, uint16_t *const *arrays, uint32_t j) { GroupTo8x8(src, blockOf, arrays, j); });
    return;
  }
  __m128i srcLeft[8], srcRight[8];
  for (int pair = 0; pair < 8; ++pair) PairRows(source + 2 * pair * ss, ss, &srcLeft[pair], &srcRight[pair]);
  groups([&](auto blockOf, uint16_t *const *arrays, uint32_t j) { GroupTo4x4(srcLeft, srcRight, blockOf, arrays, j); });
}

}  // namespace

void PartitionSadsOf8Blocks_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *const blocks[8],
                                 const int32_t blockRowBytes[8], uint32_t noSub8x8,
                                 uint16_t *const arrays[kNumPartitionArrays], uint32_t j) {
  auto blockOf = [&](int k, const uint8_t **p, intptr_t *ps) {
    *p = blocks[k];
    *ps = blockRowBytes[k];
  };
  WithSource(source, sourceRowBytes, noSub8x8, [&](auto group) { group(blockOf, arrays, j); });
}

void PartitionSadsOfOffsets_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *base,
                                 int32_t rowBytes, const int32_t *offsets, uint32_t groups, uint32_t noSub8x8,
                                 uint16_t *const arrays[kNumPartitionArrays], uint32_t j) {
  WithSource(source, sourceRowBytes, noSub8x8, [&](auto group) {
    for (uint32_t g = 0; g < groups; ++g) {
      const int32_t *o = offsets + 8 * g;
      auto blockOf = [&](int k, const uint8_t **p, intptr_t *ps) {
        *p = base + o[k];
        *ps = rowBytes;
      };
      group(blockOf, arrays, j + 8 * g);
    }
  });
}

void EvaluateOffsetCandidates_SSE2(const InterSearchParams *params, const uint16_t *sads, const int16_t *xOffsets,
                                   const int16_t *yOffsets, const uint16_t *groupReach, PackedMv centre,
                                   uint32_t count, PackedMv *best, uint32_t *bestCost, uint32_t *bestLength) {
  const OffsetCostModel model = OffsetCostModelOf(params, centre, bestLength != nullptr);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i cx = _mm_set1_epi16(model.cx), cy = _mm_set1_epi16(model.cy);
  const __m128i px = _mm_set1_epi16(model.px), py = _mm_set1_epi16(model.py);
  const __m128i hiLimit = _mm_set1_epi16(2047), loLimit = _mm_set1_epi16(-2047);
  const __m128i lambdaLo = _mm_set1_epi16(static_cast<int16_t>(model.lambda & 0xFFFF));
  const __m128i lambdaHi = _mm_set1_epi16(static_cast<int16_t>(model.lambda >> 16));
  // Two for the leading one of both codes, plus the reference bits.
  const __m128i fixedBits = _mm_set1_epi16(static_cast<int16_t>(2 + model.refBits));
  const __m128i lengthMask = _mm_set1_epi32(model.withLength ? kOffsetKeyLengthMask : 0);
  // Lane-wise best key and its position; the key orders cost, then length.
  __m128i bestKey = _mm_set1_epi32(INT32_MAX), bestAt = _mm_set1_epi32(-1);
  const __m128i lanesLo = _mm_set_epi32(3, 2, 1, 0), lanesHi = _mm_set_epi32(7, 6, 5, 4);
  // A position whose SAD plus the least motion cost of any position exceeds
  // the best cost so far (the caller's or one of the positions before)
  // cannot be taken: groups of eight such positions are passed over. The
  // least motion cost is that of the fixed bits; it is a floor while the
  // 16-bit products below cannot wrap (a lambda high half below 512 and at
  // most 64 bits).
  const bool floors = model.lambda >> 16 < 512;
  const uint32_t leastMvCost = floors ? ((2 + model.refBits) * model.lambda) >> 16 : 0;
  // With the reach of the groups, a tighter floor for groups far from the
  // predictor: a position whose offset reaches r (quarter samples, larger
  // component) lies r - |centre - predictor| or more from the predictor in
  // one component, whose code is then at least 2 floor(log2(2 m)) + 1 bits
  // long (m clamped to 2047 as the differences are). It holds while no
  // position wraps to near the predictor: centre and predictor within +-8192
  // make every wrapped difference larger than 16384, past the clamp.
  const bool reachFloors = floors && groupReach && model.cx >= -8192 && model.cx <= 8192 && model.cy >= -8192 &&
                           model.cy <= 8192 && model.px >= -8192 && model.px <= 8192 && model.py >= -8192 &&
                           model.py <= 8192;
  const int32_t centreToPredictor =
      std::max(std::abs(int32_t(model.cx) - model.px), std::abs(int32_t(model.cy) - model.py));
  auto leastCostAt = [&](int32_t reach) {
    const int32_t m = reach - centreToPredictor;
    if (m <= 0) return leastMvCost;
    const uint32_t twice = 2 * static_cast<uint32_t>(m < 2047 ? m : 2047);
    const uint32_t bits = 2 + model.refBits + 2 * static_cast<uint32_t>(31 - __builtin_clz(twice));
    return (bits * model.lambda) >> 16;
  };
  uint32_t bound = *bestCost;
  // The SAD from which a position with motion cost `least` or more is
  // passed over, or above 0xFFFF for none.
  auto passOverFrom = [&](uint32_t b, uint32_t least) {
    if (b >= 0xFFFF) return 0x10000u;
    return b + 1 > least ? b + 1 - least : 0u;
  };
  // The floor in use, made for a group reach (-1: the fixed bits alone) at
  // the bound; it is made again whenever either changes.
  int32_t floorReach = -1;
  uint32_t from = 0;
  __m128i passOver = zero;
  auto refloor = [&](int32_t reach) {
    floorReach = reach;
    from = passOverFrom(bound, leastCostAt(reach));
    passOver = _mm_set1_epi16(static_cast<int16_t>(from));
  };
  refloor(-1);
  // Whether the n groups from position `at` are all priced out.
  auto pricedOut = [&](uint32_t at, uint32_t n) {
    __m128i over = zero;
    for (uint32_t k = 0; k < 8 * n; k += 8) over = _mm_or_si128(over, _mm_subs_epu16(passOver, Load(sads + at + k)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(over, zero)) == 0xFFFF;
  };
  uint32_t j = 0;
  for (;; j += 8) {
    // Pass over groups until one may hold a cheaper position.
    if (from <= 0xFFFF) {
      if (reachFloors) {
        // The reach of a whole group holds for every whole group after it:
        // once its floor alone exceeds the bound, none of them can be
        // taken. Sixteen groups at a time on the floor of the first, then
        // eight, four, two and one.
        const uint32_t wholeEnd = count & ~7u;
        auto passOverBy = [&](auto groups) {
          constexpr uint32_t n = decltype(groups)::value;
          for (; j + 8 * n <= count; j += 8 * n) {
            const int32_t reach = groupReach[j >> 3];
            if (reach != floorReach) refloor(reach);
            if (from == 0) j = wholeEnd - 8 * n;
            else if (!pricedOut(j, n)) break;
          }
        };
        passOverBy(std::integral_constant<uint32_t, 16>{});
        passOverBy(std::integral_constant<uint32_t, 8>{});
        passOverBy(std::integral_constant<uint32_t, 4>{});
        passOverBy(std::integral_constant<uint32_t, 2>{});
        passOverBy(std::integral_constant<uint32_t, 1>{});
      } else {
        while (j + 8 <= count && pricedOut(j, 1)) j += 8;
      }
    }
    if (j + 8 > count) break;
    const __m128i sad = Load(sads + j);
    // Differences to the predictor, saturated, then clamped to +-2047.
    __m128i dx = _mm_subs_epi16(_mm_add_epi16(cx, Load(xOffsets + j)), px);
    __m128i dy = _mm_subs_epi16(_mm_add_epi16(cy, Load(yOffsets + j)), py);
    dx = _mm_min_epi16(_mm_max_epi16(dx, loLimit), hiLimit);
    dy = _mm_min_epi16(_mm_max_epi16(dy, loLimit), hiLimit);
    const __m128i ax = _mm_max_epi16(dx, _mm_sub_epi16(zero, dx));
    const __m128i ay = _mm_max_epi16(dy, _mm_sub_epi16(zero, dy));
    // se(v) is 2 floor(log2(2|v| + (v <= 0))) + 1 bits long.
    const __m128i nx = _mm_add_epi16(_mm_add_epi16(ax, ax), _mm_andnot_si128(_mm_cmpgt_epi16(dx, zero), one));
    const __m128i ny = _mm_add_epi16(_mm_add_epi16(ay, ay), _mm_andnot_si128(_mm_cmpgt_epi16(dy, zero), one));
    const __m128i logs = _mm_add_epi16(Log2Of(nx), Log2Of(ny));
    const __m128i bits = _mm_add_epi16(_mm_add_epi16(logs, logs), fixedBits);
    // (bits * lambda) >> 16 in 32-bit arithmetic, from the two lambda halves.
    const __m128i mvCost = _mm_add_epi16(_mm_mullo_epi16(bits, lambdaHi), _mm_mulhi_epu16(bits, lambdaLo));
    const __m128i length = _mm_add_epi16(ax, ay);
    const __m128i costLo = _mm_add_epi32(_mm_unpacklo_epi16(sad, zero), _mm_unpacklo_epi16(mvCost, zero));
    const __m128i costHi = _mm_add_epi32(_mm_unpackhi_epi16(sad, zero), _mm_unpackhi_epi16(mvCost, zero));
    const __m128i keyLo = _mm_or_si128(_mm_slli_epi32(costLo, kOffsetKeyLengthBits),
                                       _mm_and_si128(_mm_unpacklo_epi16(length, zero), lengthMask));
    const __m128i keyHi = _mm_or_si128(_mm_slli_epi32(costHi, kOffsetKeyLengthBits),
                                       _mm_and_si128(_mm_unpackhi_epi16(length, zero), lengthMask));
    const __m128i at = _mm_set1_epi32(static_cast<int32_t>(j));
    __m128i better = _mm_cmplt_epi32(keyLo, bestKey);
    bestKey = Select(better, keyLo, bestKey);
    bestAt = Select(better, _mm_add_epi32(at, lanesLo), bestAt);
    better = _mm_cmplt_epi32(keyHi, bestKey);
    bestKey = Select(better, keyHi, bestKey);
    bestAt = Select(better, _mm_add_epi32(at, lanesHi), bestAt);
    // The bound: the smallest cost of the four lanes.
    __m128i m = bestKey, o = _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2));
    m = Select(_mm_cmplt_epi32(o, m), o, m);
    o = _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1));
    m = Select(_mm_cmplt_epi32(o, m), o, m);
    const uint32_t laneBound = static_cast<uint32_t>(_mm_cvtsi128_si32(m)) >> kOffsetKeyLengthBits;
    if (laneBound < bound) {
      bound = laneBound;
      refloor(floorReach);
    }
  }
  // The lanes in position order: the smallest key, the earliest position
  // among equal keys.
  alignas(16) int32_t keys[4], ats[4];
  Store(keys, bestKey);
  Store(ats, bestAt);
  int32_t key = INT32_MAX, at = -1;
  for (int l = 0; l < 4; ++l)
    if (ats[l] >= 0 && (keys[l] < key || (keys[l] == key && ats[l] < at))) {
      key = keys[l];
      at = ats[l];
    }
  for (; j < count; ++j) {
    const int32_t k = OffsetKey(model, sads[j], xOffsets[j], yOffsets[j]);
    if (k < key) {
      key = k;
      at = static_cast<int32_t>(j);
    }
  }
  FinishOffsetCandidates(model, xOffsets, yOffsets, centre, at, key, best, bestCost, bestLength);
}
