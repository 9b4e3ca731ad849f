#include "codec/loopfilter/boundary_strength.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kSkipEdge = 0x20;
constexpr uint8_t kNoEdgeInDirection = 0x40;
constexpr uint8_t kMbNotFiltered = 0x80;

inline bool UsesList0(const MbPartEntry *e) { return e->refIdxL0 != kRefIdxNone; }
inline bool UsesList1(const MbPartEntry *e) { return e->refIdxL1 != kRefIdxNone; }
inline uint16_t IdWord(const MbPartEntry *e) { return static_cast<uint16_t>(e->picIdL0 | (e->picIdL1 << 8)); }

// Intra macroblocks store a default entry that uses neither list.
inline bool IsIntraEntry(const MbPartEntry *e) { return !e || (!UsesList0(e) && !UsesList1(e)); }

inline bool VectorsDiffer(const int16_t *a, const int16_t *b, int yLimit) {
  return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= yLimit;
}

// Coded 4x4 blocks of a macroblock as a 16-bit map, bit 4r + c for block
// (column c, row r), widened to whole 8x8 quadrants for the 8x8 transform.
// The stored mask keeps columns in its first two bytes: column c in the
// high nibble of byte c/2 for even c, the low nibble for odd c, row 0 in bit 3.
// kColumnPairBits[b] places the two columns of byte b at columns 0 and 1 of
// the map; byte 1 lands two columns further.
constexpr uint16_t ColumnPairBits(int b) {
  uint16_t map = 0;
  for (int r = 0; r < 4; r++) {
    if ((b >> 4) & (8 >> r)) map = static_cast<uint16_t>(map | (1u << (4 * r)));
    if (b & (8 >> r)) map = static_cast<uint16_t>(map | (1u << (4 * r + 1)));
  }
  return map;
}
struct ColumnPairTable {
  uint16_t bits[256];
  constexpr ColumnPairTable() : bits() {
    for (int b = 0; b < 256; b++) bits[b] = ColumnPairBits(b);
  }
};
constexpr ColumnPairTable kColumnPairBits;

uint16_t CodedMap(uint32_t mask, bool transform8x8) {
  uint8_t bytes[4];
  std::memcpy(bytes, &mask, 4);
  uint32_t map = kColumnPairBits.bits[bytes[0]] | (kColumnPairBits.bits[bytes[1]] << 2);
  if (transform8x8) {
    // Any block of a quadrant marks the whole quadrant: fold each 2 x 2
    // group onto its top-left bit, then spread that bit over the group.
    uint32_t corner = map | (map >> 1);
    corner = (corner | (corner >> 4)) & 0x0505;
    corner |= corner << 1;
    map = corner | (corner << 4);
  }
  return static_cast<uint16_t>(map);
}

// The coded map of macroblock m of the record.
inline __attribute__((always_inline)) uint16_t MbCodedMap(const LoopFilterInfo *info, int m) {
  const uint32_t mask = info->mbCodedMask[m];
  return mask ? CodedMap(mask, info->mbTransform8x8[m] != 0) : 0;
}
inline bool Coded(uint16_t map, int c, int r) { return map & (1u << (4 * r + c)); }

int MotionTestScalar(const MbPartEntry *q, const MbPartEntry *p, int yLimit, bool pSlice) {
  if (pSlice)
    return VectorsDiffer(q->mvL0, p->mvL0, yLimit) || IdWord(q) != IdWord(p);
  const bool q0 = UsesList0(q), q1 = UsesList1(q);
  if (q0 && q1 && UsesList0(p) && UsesList1(p) && q->picIdL0 == p->picIdL1 && q->picIdL1 == p->picIdL0)
    return MotionDiffersForBs(q, p, yLimit, 0, 0);
  bool differ;
  if (q->picIdL0 == p->picIdL0) {
    differ = (q0 && VectorsDiffer(q->mvL0, p->mvL0, yLimit)) || (q1 && VectorsDiffer(q->mvL1, p->mvL1, yLimit)) ||
             ((q0 || q1) && IdWord(q) != IdWord(p));
  } else {
    const uint16_t pExchanged = static_cast<uint16_t>(p->picIdL1 | (p->picIdL0 << 8));
    differ = (q0 && VectorsDiffer(q->mvL0, p->mvL1, yLimit)) || (q1 && VectorsDiffer(q->mvL1, p->mvL0, yLimit)) ||
             ((q0 || q1) && IdWord(q) != pExchanged);
  }
  return differ;
}

// The same test on the entries' vector words at once: masked absolute word
// differences against per-word thresholds (3 for x, yLimit - 1 for y, 0 for
// the id word), p's lists exchanged when the list-0 ids differ.
inline __attribute__((always_inline)) int MotionTestSse2(const MbPartEntry *q, const MbPartEntry *p, int yLimit,
                                                         bool pSlice) {
  if (!pSlice && UsesList0(q) && UsesList1(q) && UsesList0(p) && UsesList1(p) && q->picIdL0 == p->picIdL1 &&
      q->picIdL1 == p->picIdL0)
    return MotionDiffersForBs(q, p, yLimit, 0, 0);
  // Words: 0..3 the vectors, 4 the reference indices, 5 the layout, 6 the ids.
  __m128i vq = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
  __m128i vp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  if (!pSlice && q->picIdL0 != p->picIdL0) {
    vp = _mm_shuffle_epi32(vp, _MM_SHUFFLE(3, 2, 0, 1));
    const __m128i ids = _mm_and_si128(vp, _mm_set_epi16(0, -1, 0, 0, 0, 0, 0, 0));
    const __m128i swapped = _mm_or_si128(_mm_slli_epi16(ids, 8), _mm_srli_epi16(ids, 8));
    vp = _mm_or_si128(_mm_andnot_si128(_mm_set_epi16(0, -1, 0, 0, 0, 0, 0, 0), vp), swapped);
  }
  // Saturating differences: vectors of damaged streams can lie 32768 or more
  // apart, which a wrapping difference would turn small or negative; the
  // clamped magnitude still exceeds every threshold, as the portable form's
  // full difference does.
  const __m128i diff = _mm_subs_epi16(vq, vp);
  const __m128i absDiff = _mm_max_epi16(diff, _mm_subs_epi16(_mm_setzero_si128(), diff));
  const bool q0 = pSlice || UsesList0(q), q1 = !pSlice && UsesList1(q);
  const short l0 = q0 ? -1 : 0, l1 = q1 ? -1 : 0, id = (q0 || q1) ? -1 : 0;
  const __m128i mask = _mm_set_epi16(0, id, 0, 0, l1, l1, l0, l0);
  const short ty = static_cast<short>(yLimit - 1);
  const __m128i thresholds = _mm_set_epi16(0, 0, 0, 0, ty, 3, ty, 3);
  // The id word compares unsigned: any difference counts.
  const __m128i idDiff = _mm_andnot_si128(_mm_cmpeq_epi16(vq, vp), _mm_set_epi16(0, -1, 0, 0, 0, 0, 0, 0));
  __m128i over = _mm_or_si128(_mm_cmpgt_epi16(absDiff, thresholds), idDiff);
  over = _mm_and_si128(over, mask);
  return _mm_movemask_epi8(over) != 0;
}

struct BsContext {
  LoopFilterInfo *info;
  BsMotion motion;  // a copy: the entries are read for every macroblock and its neighbours
  bool field;
  BsForm form;
  int W;
  int yLimit;
  bool mbaffFieldMb;  // references are fields told apart by parity
  // Of the picture, for the frame and field forms: forced intra strengths,
  // and whether they take precedence over the slice's filter mode and the
  // 8x8 transform (the SSE2 frame form).
  bool forced = false;
  bool sse2Forced = false;
};

int MbaffMotionTest(const MbPartEntry *q, const MbPartEntry *p, bool fieldMb, bool pSlice);

const MbPartEntry *EntryOf(const BsContext &c, uint32_t mbAddr) {
  return mbAddr < c.motion.mbEntryCount ? c.motion.mbEntries[mbAddr] : nullptr;
}

// Inline at its four call sites: the form tests fold into each.
inline __attribute__((always_inline)) int MotionTest(const BsContext &c, const MbPartEntry *q, const MbPartEntry *p,
                                                     bool pSlice) {
  if (c.mbaffFieldMb) return MbaffMotionTest(q, p, true, pSlice);
  return c.form != BsForm::kPortable ? MotionTestSse2(q, p, c.yLimit, pSlice)
                                      : MotionTestScalar(q, p, c.yLimit, pSlice);
}

// Segment masks of a macroblock in the byte order of its strength record:
// bit 4e + k is segment k of vertical edge e, bit 16 + 4e + k segment k of
// horizontal edge e.
constexpr uint32_t kInternalSegments = 0xFFF0FFF0u;

// A 4x4 bit matrix (bit 4r + c) transposed: a coded map taken by columns
// becomes a vertical edge mask.
inline uint32_t Transpose4x4Bits(uint32_t x) {
  uint32_t t = (x ^ (x >> 3)) & 0x0A0A;
  x ^= t ^ (t << 3);
  t = (x ^ (x >> 6)) & 0x00CC;
  return x ^ t ^ (t << 6);
}

// Segments whose blocks on either side are coded; codedLeft and codedTop
// are the neighbours' maps (0 where there is none).
inline uint32_t CodedSegments(uint16_t codedQ, uint16_t codedLeft, uint16_t codedTop) {
  const uint32_t byColumns = codedQ | ((codedQ << 1) & 0xEEEE) | ((codedLeft >> 3) & 0x1111);
  const uint32_t byRows = (codedQ | (codedQ << 4) | (codedTop >> 12)) & 0xFFFF;
  return Transpose4x4Bits(byColumns) | (byRows << 16);
}

// The segments of the internal edges named in `edges` whose two blocks share
// one motion entry.
inline uint32_t SharedEntrySegments(const MbPartEntry *const *grid, intptr_t gridRow, uint32_t edges) {
  uint32_t shared = 0;
  for (int e = 1; e < 4; e++) {
    if (edges & (0xFu << (4 * e))) {
      const MbPartEntry *const *q = grid + e;  // down the column
      shared |= (uint32_t(q[0] == q[-1]) | (uint32_t(q[gridRow] == q[gridRow - 1]) << 1) |
                 (uint32_t(q[2 * gridRow] == q[2 * gridRow - 1]) << 2) |
                 (uint32_t(q[3 * gridRow] == q[3 * gridRow - 1]) << 3))
                << (4 * e);
    }
    if (edges & (0xFu << (16 + 4 * e))) {
      const MbPartEntry *const *q = grid + e * gridRow, *const *p = q - gridRow;  // along the row
      shared |= (uint32_t(q[0] == p[0]) | (uint32_t(q[1] == p[1]) << 1) | (uint32_t(q[2] == p[2]) << 2) |
                 (uint32_t(q[3] == p[3]) << 3))
                << (16 + 4 * e);
    }
  }
  return shared;
}

// Four bytes of value 0 or 1 from the bits of a nibble, bit k to byte k.
struct NibbleBytesTable {
  uint32_t bytes[16];
  constexpr NibbleBytesTable() : bytes() {
    for (int n = 0; n < 16; n++)
      for (int k = 0; k < 4; k++)
        if (n & (1 << k)) bytes[n] |= 1u << (8 * k);
  }
};
constexpr NibbleBytesTable kNibbleBytes;

// The last pair of entries tested and its result: the segments of one edge
// usually meet the same two partitions.
struct LastPair {
  const MbPartEntry *q = nullptr, *p = nullptr;
  uint32_t moved = 0;
};

// The segments named in `bits` (bit 4e + k) of one direction whose motion
// differs. Segment s is block k along and e across the grid, its p block the
// one across before it: vertical edges step one block across and a grid row
// along, horizontal edges the other way round. A macroblock edge whose four
// segments meet the same two entries (a partition on each side spanning the
// edge) takes one test for all four.
template <bool kVertical>
inline __attribute__((always_inline)) uint32_t MovedSegments(const BsContext &c, const MbPartEntry *const *grid,
                                                             intptr_t gridRow, uint32_t bits, bool pSlice,
                                                             LastPair &last) {
  const intptr_t along = kVertical ? gridRow : 1, across = kVertical ? 1 : gridRow;
  uint32_t moved = 0;
  if ((bits & 0xF) == 0xF) {
    const MbPartEntry *q = grid[0], *p = grid[-across];
    if (grid[along] == q && grid[2 * along] == q && grid[3 * along] == q && grid[along - across] == p &&
        grid[2 * along - across] == p && grid[3 * along - across] == p) {
      bits &= ~0xFu;
      if (q != p && MotionTest(c, q, p, pSlice)) moved = 0xF;
    }
  }
  for (; bits; bits &= bits - 1) {
    const int s = __builtin_ctz(bits);
    const MbPartEntry *const *qBlock = grid + (s & 3) * along + (s >> 2) * across;
    const MbPartEntry *q = *qBlock, *p = qBlock[-across];
    if (q == p) continue;
    if (q != last.q || p != last.p) {
      last.moved = static_cast<uint32_t>(MotionTest(c, q, p, pSlice));
      last.q = q;
      last.p = p;
    }
    moved |= last.moved << s;
  }
  return moved;
}

// Examines the edges of a macroblock named in `edges` (whole edges, as
// segment masks) at once: a coded segment gets 2; an uncoded one 0 when its
// blocks share a motion entry, else the motion test. Which segments are
// coded and which share an entry is known before any entry is read, so only
// the segments between different partitions reach the motion test, and a
// pair of entries met again reuses its result. `sharedByLayout` names
// internal segments that the macroblock's partition layout keeps inside one
// partition, dropped without reading the grid.
inline __attribute__((always_inline)) void ExamineEdges(const BsContext &c, uint8_t *bs, int mbx, int mby,
                                                        uint32_t edges, uint32_t coded, bool pSlice,
                                                        uint32_t sharedByLayout) {
  const intptr_t gridRow = 4 * static_cast<intptr_t>(c.W);
  const MbPartEntry *const *grid = c.info->blockMotionGrid + 4 * mby * gridRow + 4 * mbx;
  uint32_t test = edges & ~coded & ~sharedByLayout;
  if (test & kInternalSegments) test &= ~SharedEntrySegments(grid, gridRow, test);
  LastPair last;
  const uint32_t movedV = (test & 0xFFFF) ? MovedSegments<true>(c, grid, gridRow, test & 0xFFFF, pSlice, last) : 0;
  const uint32_t movedH = (test >> 16) ? MovedSegments<false>(c, grid, gridRow, test >> 16, pSlice, last) : 0;
  const uint32_t moved = movedV | (movedH << 16);
  for (uint32_t edgeBits = edges & 0x11111111u; edgeBits; edgeBits &= edgeBits - 1) {
    const int i = __builtin_ctz(edgeBits) >> 2;
    const uint32_t bytes =
        2 * kNibbleBytes.bytes[(coded >> (4 * i)) & 0xF] + kNibbleBytes.bytes[(moved >> (4 * i)) & 0xF];
    std::memcpy(bs + 4 * i, &bytes, 4);
  }
}

// The internal segments that a macroblock's partition layout keeps inside
// one partition, known without reading the grid: every one of a 16x16
// macroblock; of two 8x16 partitions the horizontal edges and vertical edges
// 1 and 3, of two 16x8 the other way round; of 8x8 sub-macroblocks the
// segments of edges 1 and 3 inside each one that is not split across them.
// The grid points the blocks of one partition at one entry, so these
// segments are a part of those SharedEntrySegments finds.
struct SharedByLayoutTable {
  uint32_t segments[kPartitionLayoutRecords];
  SharedByLayoutTable() : segments() {
    for (int layout = 0; layout < kPartitionLayoutRecords; layout++) {
      const uint8_t *offset = PartitionLayoutTable[layout].entryOffsetRaster;  // raster block 4 row + column
      uint32_t shared = 0;
      for (int e = 1; e < 4; e++)
        for (int k = 0; k < 4; k++) {
          if (offset[4 * k + e] == offset[4 * k + e - 1]) shared |= 1u << (4 * e + k);             // vertical
          if (offset[4 * e + k] == offset[4 * (e - 1) + k]) shared |= 1u << (16 + 4 * e + k);  // horizontal
        }
      segments[layout] = shared;
    }
  }
};
const SharedByLayoutTable kSharedByLayout;
inline uint32_t SharedByLayout(uint16_t layout) {
  return layout < kPartitionLayoutRecords ? kSharedByLayout.segments[layout] : 0;
}

// The three internal edges of one direction: skipped when the partitions
// do not cross them (all their segments shared by the layout) and nothing is
// coded, kept at the preset strength 2 when all their segments are coded,
// else added to the edges to examine (the odd ones of an 8x8-transform
// macroblock are skipped).
inline __attribute__((always_inline)) void InternalEdges(uint8_t *edges, int dir, uint16_t codedQ,
                                                         uint32_t sharedByLayout, bool t8, uint32_t *examine,
                                                         bool *examined, bool *allInternalCoded) {
  const uint16_t internalMask = dir == 0 ? 0xEEEE : 0xFFF0;  // blocks right of / below an internal edge
  const uint16_t internalCoded =
      static_cast<uint16_t>((codedQ & internalMask) | ((dir == 0 ? codedQ << 1 : codedQ << 4) & internalMask));
  const bool sameShape = ((sharedByLayout >> (16 * dir)) & 0xFFF0u) == 0xFFF0u;
  if (codedQ == 0 && sameShape) {
    std::memset(edges + 4, kSkipEdge, 12);
  } else if (internalCoded == internalMask) {
    *allInternalCoded = true;  // the presets stand
  } else {
    if (t8) {
      edges[4] = edges[12] = kSkipEdge;
      *examine |= 0x0F00u << (16 * dir);
    } else {
      *examine |= 0xFFF0u << (16 * dir);
    }
    *examined = true;
  }
}

void ComputeMb(const BsContext &c, int mbx, int mby) {
  LoopFilterInfo *info = c.info;
  const int m = mby * c.W + mbx;
  uint8_t *bs = info->mbBs + kLfBsRecordBytes * m;
  const SliceLoopFilterParams *slice = LoopFilter_SliceParamsOf(info, info->mbSliceIndex[m]);
  const bool t8 = info->mbTransform8x8[m] != 0;
  const bool sse2Forced = c.sse2Forced;

  std::memset(bs, 2, 32);
  if (t8)
    for (int dir = 0; dir < 2; dir++)
      for (int e = 1; e < 4; e += 2) std::memset(bs + 16 * dir + 4 * e, 0, 4);

  const bool forced = c.forced;
  if (!sse2Forced && slice->filterMode == 1) {
    bs[0] = kMbNotFiltered;
    return;
  }
  const MbPartEntry *entry = EntryOf(c, static_cast<uint32_t>(m));
  const bool hasLeft = mbx > 0, hasTop = mby > 0;
  const bool mode2 = slice->filterMode == 2 && !sse2Forced;
  const bool leftOtherSlice = hasLeft && info->mbSliceIndex[m - 1] != info->mbSliceIndex[m];
  const bool topOtherSlice = hasTop && info->mbSliceIndex[m - c.W] != info->mbSliceIndex[m];
  const uint8_t intraTop = c.field ? 3 : 4;

  if (forced || IsIntraEntry(entry)) {
    for (int dir = 0; dir < 2; dir++)
      for (int e = 1; e < 4; e++) std::memset(bs + 16 * dir + 4 * e, (t8 && (e & 1) && !sse2Forced) ? 0 : 3, 4);
    std::memset(bs, 4, 4);
    std::memset(bs + 16, intraTop, 4);
    if (!hasLeft) bs[0] = kSkipEdge;
    if (!hasTop) bs[16] = kSkipEdge;
    if (mode2 && leftOtherSlice) bs[0] += kSkipEdge;
    if (mode2 && topOtherSlice) bs[16] += kSkipEdge;
    return;
  }

  const bool pSlice = slice->sliceType == 0 || slice->sliceType == 5;
  const uint16_t codedQ = MbCodedMap(info, m);
  const uint32_t sharedByLayout = SharedByLayout(entry->u.map4x4ToPartIdx);
  uint32_t examine = 0;
  uint16_t codedNeighbour[2] = {0, 0};
  for (int dir = 0; dir < 2; dir++) {
    uint8_t *edges = bs + 16 * dir;
    bool examined = false, allInternalCoded = false;
    InternalEdges(edges, dir, codedQ, sharedByLayout, t8, &examine, &examined, &allInternalCoded);
    // The macroblock edge.
    const bool has = dir == 0 ? hasLeft : hasTop;
    const bool otherSlice = dir == 0 ? leftOtherSlice : topOtherSlice;
    if (mode2 && otherSlice) {
      edges[0] = kSkipEdge;
    } else if (!has) {
      edges[0] = kSkipEdge;
    } else {
      const int n = dir == 0 ? m - 1 : m - c.W;
      const MbPartEntry *neighbour = EntryOf(c, static_cast<uint32_t>(n));
      if (IsIntraEntry(neighbour)) {
        std::memset(edges, dir == 0 ? 4 : intraTop, 4);
      } else {
        codedNeighbour[dir] = MbCodedMap(info, n);
        examine |= 0xFu << (16 * dir);
      }
      examined = true;
    }
    if (!examined && !allInternalCoded) edges[0] |= kNoEdgeInDirection;
  }
  if (examine)
    ExamineEdges(c, bs, mbx, mby, examine, CodedSegments(codedQ, codedNeighbour[0], codedNeighbour[1]), pSlice,
                 sharedByLayout);
}

}  // namespace

int MotionDiffersForBs(const MbPartEntry *q, const MbPartEntry *p, int yLimit, int fieldMb, int mixedEdge) {
  const bool parity = fieldMb && !mixedEdge;
  const int qId0 = q->picIdL0 | (parity ? (q->refIdxL0 & 1) << 8 : 0);
  const int pId0 = p->picIdL0 | (parity ? (p->refIdxL0 & 1) << 8 : 0);
  const int pId1 = p->picIdL1 | (parity ? (p->refIdxL1 & 1) << 8 : 0);
  const bool straight = VectorsDiffer(q->mvL0, p->mvL0, yLimit) || VectorsDiffer(q->mvL1, p->mvL1, yLimit);
  const bool exchanged = VectorsDiffer(q->mvL0, p->mvL1, yLimit) || VectorsDiffer(q->mvL1, p->mvL0, yLimit);
  if (pId0 != pId1) return pId0 != qId0 ? exchanged : straight;
  return straight && exchanged;
}

void LoopFilter_ComputeBsRows(LoopFilterInfo *info, const BsMotion &motion, bool fieldPicture, BsForm form,
                              int colStart, int colEnd, int rowStart, int rowEnd) {
  const bool forced = info->forceIntraBs != 0;
  const BsContext c = {info, motion, fieldPicture, form, static_cast<int>(info->numberOfMbCols),
                       fieldPicture ? 2 : 4, false, forced, form == BsForm::kSse2 && !fieldPicture && forced};
  const intptr_t gridRow = 4 * static_cast<intptr_t>(c.W);
  for (int y = rowStart; y < rowEnd; y++) {
    for (int x = colStart; x < colEnd; x++) {
      // The motion grid and entries of a row were stored by the slice
      // decoder a while ago; fetch those of a macroblock a few ahead. A cache
      // line holds the grid pointers of two macroblocks' block row.
      const int ahead = x + 4;
      if (ahead < colEnd) {
        if (!(ahead & 1))
          #pragma GCC unroll 4
          for (int r = 0; r < 4; r++)
            _mm_prefetch(reinterpret_cast<const char *>(info->blockMotionGrid + (4 * y + r) * gridRow + 4 * ahead),
                         _MM_HINT_T0);
        const uint32_t m = static_cast<uint32_t>(y * c.W + ahead);
        if (m < motion.mbEntryCount && motion.mbEntries[m])
          _mm_prefetch(reinterpret_cast<const char *>(motion.mbEntries[m]), _MM_HINT_T0);
      }
      ComputeMb(c, x, y);
    }
  }
}


// ---------------------------------------------------------------------------
// MBAFF frames: every pair is a frame pair or a field pair; macroblock (x, y)
// is in column x of macroblock row y, top of its pair when y is even.

namespace {

struct MbaffContext {
  LoopFilterInfo *info;
  const BsMotion *motion;
  int W;
};

// Decoding-order address of macroblock (x, y).
inline uint32_t MbaffAddress(int W, int x, int y) { return static_cast<uint32_t>((y / 2) * 2 * W + 2 * x + (y & 1)); }

const MbPartEntry *MbaffEntry(const MbaffContext &c, int x, int y) {
  const uint32_t a = MbaffAddress(c.W, x, y);
  return a < c.motion->mbEntryCount ? c.motion->mbEntries[a] : nullptr;
}

const MbPartEntry *MbaffBlock(const MbaffContext &c, int x, int y, int col, int row) {
  return c.info->blockMotionGrid[(4 * y + row) * 4 * c.W + 4 * x + col];
}

inline int Parity(uint8_t refIdx) { return refIdx & 1; }

// Motion test of an uncoded segment on an edge that is not mixed. Field
// macroblocks tell fields apart by the parity of the reference index.
int MbaffMotionTest(const MbPartEntry *q, const MbPartEntry *p, bool fieldMb, bool pSlice) {
  const int yLimit = fieldMb ? 2 : 4;
  if (!fieldMb) return MotionTestScalar(q, p, yLimit, pSlice);
  if (pSlice) {
    if (MotionTestScalar(q, p, yLimit, true)) return 1;
    return Parity(q->refIdxL0) != Parity(p->refIdxL0);
  }
  if (MotionDiffersForBs(q, p, yLimit, 1, 0)) return 1;
  const bool straight = Parity(q->refIdxL0) == Parity(p->refIdxL0) && Parity(q->refIdxL1) == Parity(p->refIdxL1) &&
                        q->picIdL0 == p->picIdL0 && q->picIdL1 == p->picIdL1;
  const bool exchanged = Parity(q->refIdxL0) == Parity(p->refIdxL1) && Parity(q->refIdxL1) == Parity(p->refIdxL0) &&
                         q->picIdL0 == p->picIdL1 && q->picIdL1 == p->picIdL0;
  return straight || exchanged ? 0 : 1;
}

// One segment against a neighbouring block: coded 2; on a mixed edge 1
// (frame and field motion are never compared); else the motion test.
uint8_t MbaffSegment(bool coded, const MbPartEntry *q, const MbPartEntry *p, bool mixed, bool fieldMb, bool pSlice) {
  if (coded) return 2;
  if (mixed) return 1;
  if (q == p) return 0;
  return static_cast<uint8_t>(MbaffMotionTest(q, p, fieldMb, pSlice));
}

// The macroblock above whose bottom block row meets the top edge, and the
// second one of a frame macroblock under a field pair (-1 when none).
void UpperNeighbours(const LoopFilterInfo *info, int W, int x, int y, int *first, int *second) {
  const int K = info->mbPairKind[y * W + x];
  *first = *second = -1;
  if (y == 0 || (y == 1 && K == 2)) return;
  if (y & 1) {
    *first = K == 1 ? y - 1 : y - 2;
    return;
  }
  const int above = info->mbPairKind[(y - 1) * W + x];
  if (K == 2) {
    *first = above == 2 ? y - 2 : y - 1;
  } else if (above == 1) {
    *first = y - 1;
  } else {
    *first = y - 2;
    *second = y - 1;
  }
}

void ComputeMbaffMb(const MbaffContext &c, int x, int y) {
  LoopFilterInfo *info = c.info;
  const int W = c.W;
  const int m = y * W + x;
  uint8_t *bs = info->mbBs + kLfBsRecordBytes * m;
  const SliceLoopFilterParams *slice = LoopFilter_SliceParamsOf(info, info->mbSliceIndex[m]);
  const bool t8 = info->mbTransform8x8[m] != 0;
  const int K = info->mbPairKind[m];
  const bool fieldMb = K == 2;

  std::memset(bs, 2, 32);
  std::memset(bs + 32, 3, 16);
  if (t8)
    for (int dir = 0; dir < 2; dir++)
      for (int e = 1; e < 4; e += 2) std::memset(bs + 16 * dir + 4 * e, 0, 4);
  if (slice->filterMode == 1) {
    bs[0] = kMbNotFiltered;
    return;
  }

  const bool mode2 = slice->filterMode == 2;
  const bool hasLeft = x > 0;
  const bool leftMixed = hasLeft && info->mbPairKind[m - 1] != K;
  // Rows of the left macroblocks of sets A and B.
  const int leftRowA = leftMixed ? (y & ~1) : y, leftRowB = y | 1;
  const bool leftOtherSlice = hasLeft && info->mbSliceIndex[leftRowA * W + x - 1] != info->mbSliceIndex[m];
  int upper, upper2;
  UpperNeighbours(info, W, x, y, &upper, &upper2);
  const bool topMixed = upper >= 0 && info->mbPairKind[upper * W + x] != K;
  const bool topOtherSlice = upper >= 0 && info->mbSliceIndex[upper * W + x] != info->mbSliceIndex[m];
  const uint8_t T = fieldMb || topMixed ? 3 : 4;

  const MbPartEntry *entry = MbaffEntry(c, x, y);
  if (info->forceIntraBs || IsIntraEntry(entry)) {
    for (int dir = 0; dir < 2; dir++)
      for (int e = 1; e < 4; e++) std::memset(bs + 16 * dir + 4 * e, (t8 && (e & 1)) ? 0 : 3, 4);
    std::memset(bs, 4, 4);
    if (leftMixed) std::memset(bs + 32, 4, 4);
    if (!hasLeft) bs[0] = kSkipEdge;
    if (upper >= 0) {
      std::memset(bs + 16, T, 4);
      std::memset(bs + 36, T, 4);
    } else {
      bs[16] = kSkipEdge;
    }
    if (mode2 && leftOtherSlice) bs[0] += kSkipEdge;
    if (mode2 && topOtherSlice) bs[16] += kSkipEdge;
    return;
  }

  const bool pSlice = slice->sliceType == 0 || slice->sliceType == 5;
  const uint16_t codedQ = MbCodedMap(info, m);
  const uint32_t sharedByLayout = SharedByLayout(entry->u.map4x4ToPartIdx);
  const BsContext internal = {info, *c.motion, fieldMb, BsForm::kPortable, W, fieldMb ? 2 : 4, fieldMb};
  for (int dir = 0; dir < 2; dir++) {
    uint8_t *edges = bs + 16 * dir;
    bool examined = false, allInternalCoded = false;
    uint32_t examine = 0;
    InternalEdges(edges, dir, codedQ, sharedByLayout, t8, &examine, &examined, &allInternalCoded);
    if (examine) ExamineEdges(internal, bs, x, y, examine, CodedSegments(codedQ, 0, 0), pSlice, 0);

    if (dir == 0) {
      // The left macroblock edge, one set against each left macroblock when
      // the pairs differ in kind.
      if (mode2 && leftOtherSlice) {
        edges[0] = kSkipEdge;
      } else if (!hasLeft) {
        edges[0] = kSkipEdge;
      } else {
        for (int set = 0; set < (leftMixed ? 2 : 1); set++) {
          uint8_t *out = set == 0 ? bs : bs + 32;
          const int leftRow = set == 0 ? leftRowA : leftRowB;
          const int n = leftRow * W + x - 1;
          if (IsIntraEntry(MbaffEntry(c, x - 1, leftRow))) {
            std::memset(out, 4, 4);
            continue;
          }
          const uint16_t codedP = MbCodedMap(info, n);
          for (int k = 0; k < 4; k++) {
            int qRow = k, pRow = k;
            if (leftMixed && !fieldMb) pRow = k / 2 + 2 * (y & 1);  // frame beside field
            if (leftMixed && fieldMb) qRow = 2 * set + k / 2;       // field beside frame
            const bool coded = Coded(codedQ, 0, qRow) || Coded(codedP, 3, pRow);
            out[k] = MbaffSegment(coded, MbaffBlock(c, x, y, 0, qRow), MbaffBlock(c, x - 1, leftRow, 3, pRow),
                                  leftMixed, fieldMb, pSlice);
          }
        }
        examined = true;
      }
    } else {
      // The top macroblock edge, and the second pass of a frame macroblock
      // under a field pair into bytes 36..39.
      if (mode2 && topOtherSlice) {
        edges[0] = kSkipEdge;
      } else if (upper < 0) {
        edges[0] = kSkipEdge;
      } else {
        for (int pass = 0; pass < (upper2 >= 0 ? 2 : 1); pass++) {
          uint8_t *out = pass == 0 ? edges : bs + 36;
          const int row = pass == 0 ? upper : upper2;
          const bool mixed = pass == 0 ? topMixed : true;
          if (IsIntraEntry(MbaffEntry(c, x, row))) {
            std::memset(out, T, 4);
            continue;
          }
          const int n = row * W + x;
          const uint16_t codedP = MbCodedMap(info, n);
          for (int k = 0; k < 4; k++) {
            const bool coded = Coded(codedQ, k, 0) || Coded(codedP, k, 3);
            out[k] = MbaffSegment(coded, MbaffBlock(c, x, y, k, 0), MbaffBlock(c, x, row, k, 3), mixed, fieldMb,
                                  pSlice);
          }
        }
        examined = true;
      }
    }
    if (!examined && !allInternalCoded) edges[0] |= kNoEdgeInDirection;
  }
}

}  // namespace

void LoopFilter_ComputeBsRowsMbaff(LoopFilterInfo *info, const BsMotion &motion, int rowStart, int rowEnd) {
  const MbaffContext c = {info, &motion, static_cast<int>(info->numberOfMbCols)};
  for (int y = rowStart; y < rowEnd; y++)
    for (int x = 0; x < c.W; x++) ComputeMbaffMb(c, x, y);
}

namespace {

uint32_t WidenTwoBits(uint32_t nibble, int upperHalf) {
  const uint32_t two = (upperHalf ? nibble >> 2 : nibble) & 3;
  return ((two & 1) ? 0x3u : 0u) | ((two & 2) ? 0xCu : 0u);
}

}  // namespace

uint32_t LoopFilter_WidenMixedLeftMask(uint32_t mask, int upperHalf) {
  return (WidenTwoBits(mask >> 28, upperHalf) << 28) | (mask & 0x0FFFFFFFu);
}

uint32_t LoopFilter_WidenMixedLeftMaskFrom16(uint32_t mask, int upperHalf) {
  return WidenTwoBits(mask >> 16, upperHalf) << 28;
}
