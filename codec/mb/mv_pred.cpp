// Luma motion-vector prediction.
#include "codec/mb/mv_pred.h"

#include <cstddef>
#include <cstring>

#include "codec/mb/mv_pred_internal.h"

namespace {

// Neighbour blocks of each 4x4 block (scan order): block index << 1, bit 0
// set when the block lies inside the current macroblock.
constexpr uint8_t I(int b) { return static_cast<uint8_t>((b << 1) | 1); }
constexpr uint8_t O(int b) { return static_cast<uint8_t>(b << 1); }

constexpr uint8_t kFrameA[16] = {O(5), I(0), O(7), I(2), I(1), I(4), I(3), I(6),
                                 O(13), I(8), O(15), I(10), I(9), I(12), I(11), I(14)};
constexpr uint8_t kFrameB[16] = {O(10), O(11), I(0), I(1), O(14), O(15), I(4), I(5),
                                 I(2), I(3), I(8), I(9), I(6), I(7), I(12), I(13)};
constexpr uint8_t kFrameD[16] = {O(15), O(10), O(5), I(0), O(11), O(14), I(1), I(4),
                                 O(7), I(2), O(13), I(8), I(3), I(6), I(9), I(12)};

// MBAFF macroblocks whose left pair has the other field mode differ only in
// the outside A and D entries of blocks 0, 2, 8 and 10.
struct LeftOverride {
  uint8_t a[4];
  uint8_t d[4];
};
constexpr LeftOverride kFieldMbFrameLeft = {{5, 13, 5, 13}, {15, 7, 15, 7}};
constexpr LeftOverride kTopFrameMbFieldLeft = {{5, 5, 7, 7}, {15, 5, 5, 7}};
constexpr LeftOverride kBottomFrameMbFieldLeft = {{13, 13, 15, 15}, {7, 13, 13, 15}};

int LeftColumnSlot(uint32_t block) {
  switch (block) {
    case 0: return 0;
    case 2: return 1;
    case 8: return 2;
    case 10: return 3;
    default: return -1;
  }
}

constexpr uint32_t ScanOfRaster(uint32_t col, uint32_t row) {
  return (row / 2) * 8 + (col / 2) * 4 + (row % 2) * 2 + (col % 2);
}

void ClearSlot(MbPartEntry *e) {
  memset(e, 0, sizeof(*e));
  e->refIdxL0 = kRefIdxNone;
  e->refIdxL1 = kRefIdxNone;
}

// A copied neighbour entry: the vector of an unused list counts as zero.
// Which lists a neighbour uses varies from block to block, so the vectors
// are masked rather than cleared behind a branch: the first 8 bytes hold
// mvL0 (low half) and mvL1, bytes 8 and 9 the two reference indices.
static_assert(offsetof(MbPartEntry, mvL1) == 4 && offsetof(MbPartEntry, refIdxL0) == 8,
              "vectors in the first 8 bytes of an entry");
void CopySlot(MbPartEntry *dst, const MbPartEntry &src) {
  uint64_t mvs, rest;
  memcpy(&mvs, &src, sizeof(mvs));
  memcpy(&rest, reinterpret_cast<const uint8_t *>(&src) + 8, sizeof(rest));
  const uint64_t keepL0 = src.refIdxL0 != kRefIdxNone ? 0x00000000FFFFFFFFull : 0;
  const uint64_t keepL1 = src.refIdxL1 != kRefIdxNone ? 0xFFFFFFFF00000000ull : 0;
  mvs &= keepL0 | keepL1;
  memcpy(dst, &mvs, sizeof(mvs));
  memcpy(reinterpret_cast<uint8_t *>(dst) + 8, &rest, sizeof(rest));
}

struct FetchState {
  const MacroBlockCtx *ctx;
  const MbPartEntry *own;  // the current macroblock's partitions
  uint16_t ownLayout;
  uint32_t partIdx;
};

bool ReadInside(const FetchState &s, uint32_t block, MbPartEntry *out) {
  const uint32_t idx = PartitionLayoutTable[s.ownLayout].partIdxOfBlock[block];
  if (idx >= s.partIdx) return false;  // not decoded yet
  CopySlot(out, s.own[idx]);
  return true;
}

uint16_t ValidLayout(uint16_t layout) { return layout < kPartitionLayoutRecords ? layout : kLayout16x16; }

// Block b of an outside macroblock known to exist: a macroblock without
// stored motion gives a cleared slot (intra).
inline void ReadPresentOutside(const MbInfo &mb, uint32_t block, MbPartEntry *out) {
  if (mb.mbParts == nullptr) {
    ClearSlot(out);
    return;
  }
  const uint16_t layout = ValidLayout(mb.mbParts[0].u.map4x4ToPartIdx);
  CopySlot(out, mb.mbParts[PartitionLayoutTable[layout].partIdxOfBlock[block]]);
}

bool ReadOutside(const MbInfo *mb, uint32_t block, MbPartEntry *out) {
  if (mb == nullptr) return false;
  ReadPresentOutside(*mb, block, out);
  return true;
}

// One neighbour of a frame macroblock (no MBAFF pair rules): code from the
// block tables (bit 0: inside), outside the macroblock `mb`. A failed read
// leaves the slot as it was.
inline bool ReadFrameNeighbour(const FetchState &s, uint8_t code, const MbInfo *mb, MbPartEntry *out,
                               const MbInfo **source) {
  if (code & 1) return ReadInside(s, code >> 1, out);
  if (mb == nullptr) return false;
  ReadPresentOutside(*mb, code >> 1, out);
  *source = mb;
  return true;
}

// One slot of the whole-macroblock fetch: block `block` of the outside
// macroblock `mb`, a cleared slot without it.
inline void FetchWholeMbSlot(const MbInfo *mb, uint32_t block, uint32_t slot, CachedMvpInfo *cache) {
  cache->source[slot] = mb;
  cache->available[slot] = mb != nullptr;
  if (mb != nullptr)
    ReadPresentOutside(*mb, block, &cache->slot[slot]);
  else
    ClearSlot(&cache->slot[slot]);
}

// The neighbours of the whole macroblock (16x16 partitions, skipped and
// direct macroblocks), all outside it: block 5 of A, block 10 of B, block 10
// of C or, without C, block 15 of D.
inline void FetchWholeMbNeighbours(const MacroBlockCtx *ctx, CachedMvpInfo *cache) {
  FetchWholeMbSlot(ctx->mbA, 5, kMvpA, cache);
  FetchWholeMbSlot(ctx->mbB, 10, kMvpB, cache);
  const MbInfo *c = ctx->mbC;
  if (c != nullptr)
    FetchWholeMbSlot(c, 10, kMvpC, cache);
  else
    FetchWholeMbSlot(ctx->mbD, 15, kMvpC, cache);
}

// The fetch of a macroblock outside MBAFF pairs: the plain tables, and no
// field scaling. Block b is the partition's first block, w its width.
inline void FetchFrameNeighbours(const FetchState &s, uint32_t b, uint32_t w, CachedMvpInfo *cache) {
  const MacroBlockCtx *ctx = s.ctx;
  if (b == 0 && w == 16) {
    FetchWholeMbNeighbours(ctx, cache);
    return;
  }
  for (int i = 0; i < 3; ++i) cache->source[i] = nullptr;
  // Each slot is cleared only where no entry is read into it.
  cache->available[kMvpA] = ReadFrameNeighbour(s, kFrameA[b], ctx->mbA, &cache->slot[kMvpA], &cache->source[kMvpA]);
  if (!cache->available[kMvpA]) ClearSlot(&cache->slot[kMvpA]);
  cache->available[kMvpB] = ReadFrameNeighbour(s, kFrameB[b], ctx->mbB, &cache->slot[kMvpB], &cache->source[kMvpB]);
  if (!cache->available[kMvpB]) ClearSlot(&cache->slot[kMvpB]);

  // C: the block holding (x + w, y - 1); the top row reads the macroblock
  // above (or above right past the edge), a block to the right of the
  // macroblock below the top row is never available.
  const uint32_t x = kBlockScanX[b], y = kBlockScanY[b];
  const bool inRow = x + w < 16;
  bool found = false;
  if (y == 0) {
    const MbInfo *mb = inRow ? ctx->mbB : ctx->mbC;
    const uint8_t code = static_cast<uint8_t>((inRow ? ScanOfRaster((x + w) / 4, 3) : ScanOfRaster(0, 3)) << 1);
    found = ReadFrameNeighbour(s, code, mb, &cache->slot[kMvpC], &cache->source[kMvpC]);
  } else if (inRow) {
    found = ReadInside(s, ScanOfRaster((x + w) / 4, (y - 1) / 4), &cache->slot[kMvpC]);
  }
  if (!found) {
    // D in C's place.
    const MbInfo *mb = b == 0 ? ctx->mbD : (b == 1 || b == 4 || b == 5) ? ctx->mbB : ctx->mbA;
    found = ReadFrameNeighbour(s, kFrameD[b], mb, &cache->slot[kMvpC], &cache->source[kMvpC]);
    if (!found) ClearSlot(&cache->slot[kMvpC]);
  }
  cache->available[kMvpC] = found;
}

// The partition's first block and width (the whole macroblock for a direct
// partition).
inline void PartitionOrigin(const FetchState &s, bool directPart, uint32_t *b, uint32_t *w) {
  const PartitionLayoutRecord &rec = PartitionLayoutTable[s.ownLayout];
  *b = s.partIdx < 16 ? rec.firstBlockOfPart[s.partIdx] : 0;
  *w = s.partIdx < 16 ? rec.partSize[s.partIdx][0] : 16;
  if (*b >= 16 || directPart) {
    *b = 0;
    *w = 16;
  }
}

inline bool IsMbaffMb(const MacroBlockCtx *ctx) { return ctx->mbFieldMode == 1 || ctx->mbFieldMode == 2; }

}  // namespace

void FetchMvpNeighboursFrom(const MacroBlockCtx *ctx, const MbPartEntry *own, uint32_t partIdx, CachedMvpInfo *cache,
                            bool fieldScaling, bool directPart) {
  FetchState s{ctx, own, ValidLayout(own[0].u.map4x4ToPartIdx), partIdx};
  uint32_t b, w;
  PartitionOrigin(s, directPart, &b, &w);

  const bool mbaff = IsMbaffMb(ctx);
  if (!mbaff) {
    FetchFrameNeighbours(s, b, w, cache);
    return;
  }

  // Table choice for MBAFF macroblocks.
  const LeftOverride *override = nullptr;
  bool aFromA2ForLowerBlocks = false;  // field MB, frame left pair
  bool dFromA2 = false;                // D of blocks 2, 8, 10 (or 10 only) from mbA2
  if (mbaff && ctx->mbA != nullptr) {
    const bool curField = ctx->mbFieldMode == 2;
    const bool leftField = ctx->mbA->cabacSEInfo.mb_field_decoding_flag != 0;
    if (curField && !leftField) {
      override = &kFieldMbFrameLeft;
      aFromA2ForLowerBlocks = true;
    } else if (!curField && leftField) {
      override = (ctx->CurrMbAddr & 1) ? &kBottomFrameMbFieldLeft : &kTopFrameMbFieldLeft;
      dFromA2 = true;
    }
  }
  const MbInfo *a2 = ctx->mbA2 != nullptr ? ctx->mbA2 : ctx->mbA;

  for (int i = 0; i < 3; ++i) {
    ClearSlot(&cache->slot[i]);
    cache->available[i] = 0;
    cache->source[i] = nullptr;
  }

  // A
  {
    const uint8_t code = kFrameA[b];
    uint32_t blk = code >> 1;
    if (code & 1) {
      cache->available[kMvpA] = ReadInside(s, blk, &cache->slot[kMvpA]);
    } else {
      const MbInfo *mb = ctx->mbA;
      const int slot = LeftColumnSlot(b);
      if (override != nullptr && slot >= 0) {
        blk = override->a[slot];
        if (aFromA2ForLowerBlocks && b >= 8) mb = a2;
      }
      cache->available[kMvpA] = ReadOutside(mb, blk, &cache->slot[kMvpA]);
      cache->source[kMvpA] = cache->available[kMvpA] ? mb : nullptr;
    }
  }
  // B
  {
    const uint8_t code = kFrameB[b];
    if (code & 1) {
      cache->available[kMvpB] = ReadInside(s, code >> 1, &cache->slot[kMvpB]);
    } else {
      cache->available[kMvpB] = ReadOutside(ctx->mbB, code >> 1, &cache->slot[kMvpB]);
      cache->source[kMvpB] = cache->available[kMvpB] ? ctx->mbB : nullptr;
    }
  }
  // C: the block holding (x + w, y - 1).
  {
    const uint32_t x = kBlockScanX[b], y = kBlockScanY[b];
    bool found = false;
    const MbInfo *mb = nullptr;
    if (y == 0) {
      mb = x + w < 16 ? ctx->mbB : ctx->mbC;
      const uint32_t blk = x + w < 16 ? ScanOfRaster((x + w) / 4, 3) : ScanOfRaster(0, 3);
      found = ReadOutside(mb, blk, &cache->slot[kMvpC]);
    } else if (x + w < 16) {
      found = ReadInside(s, ScanOfRaster((x + w) / 4, (y - 1) / 4), &cache->slot[kMvpC]);
      mb = nullptr;
    }
    if (!found) {
      // D in C's place.
      ClearSlot(&cache->slot[kMvpC]);
      mb = nullptr;
      const uint8_t code = kFrameD[b];
      uint32_t blk = code >> 1;
      if (code & 1) {
        found = ReadInside(s, blk, &cache->slot[kMvpC]);
      } else {
        if (b == 0) {
          mb = ctx->mbD;
        } else if (b == 1 || b == 4 || b == 5) {
          mb = ctx->mbB;
        } else {
          mb = ctx->mbA;
          const int slot = LeftColumnSlot(b);
          if (override != nullptr && slot >= 0) {
            if ((dFromA2 && b != 0) || (aFromA2ForLowerBlocks && b == 10)) mb = a2;
          }
        }
        if (override != nullptr) {
          const int slot = LeftColumnSlot(b);
          if (slot >= 0) blk = override->d[slot];
        }
        found = ReadOutside(mb, blk, &cache->slot[kMvpC]);
      }
    }
    cache->available[kMvpC] = found;
    cache->source[kMvpC] = found ? mb : nullptr;
  }

  if (!fieldScaling || !mbaff) return;
  for (int i = 0; i < 3; ++i) {
    const MbInfo *n = cache->source[i];
    if (n == nullptr || n->cabacSEInfo.numMbPart == 0) continue;
    const bool nField = n->cabacSEInfo.mb_field_decoding_flag != 0;
    int div = 1, mul = 1;
    if (ctx->mbFieldMode == 1 && nField) div = 2;
    if (ctx->mbFieldMode == 2 && !nField) mul = 2;
    if (div == 1 && mul == 1) continue;
    MbPartEntry &e = cache->slot[i];
    if (e.refIdxL0 != kRefIdxNone) e.refIdxL0 = static_cast<uint8_t>((e.refIdxL0 / div) * mul);
    if (e.refIdxL1 != kRefIdxNone) e.refIdxL1 = static_cast<uint8_t>((e.refIdxL1 / div) * mul);
    e.mvL0[1] = static_cast<int16_t>((e.mvL0[1] * div) / mul);
    e.mvL1[1] = static_cast<int16_t>((e.mvL1[1] * div) / mul);
  }
}

void FetchMvpNeighbours(const MacroBlockCtx *ctx, uint32_t partIdx, CachedMvpInfo *cache, InsideSource inside,
                        bool fieldScaling) {
  const MbPartEntry *parsed = ctx->mbPredInfoPtr->interMbParts.uu;
  const MbPartEntry *own = inside == InsideSource::kPredInfo ? parsed : ctx->currMbInfo->mbParts;
  const bool direct = parsed[partIdx < 16 ? partIdx : 0].mbPartPredMode == kPredMode_Direct;
  if (!IsMbaffMb(ctx)) {
    // The common case without the call: frame tables, no field scaling.
    const uint16_t layout = ValidLayout(own[0].u.map4x4ToPartIdx);
    if (direct || (partIdx == 0 && (layout == kLayout16x16 || layout == kLayoutIntraStored))) {
      // Skipped, 16x16 and direct partitions: the whole macroblock's
      // neighbours, with no partition origin to look up.
      FetchWholeMbNeighbours(ctx, cache);
      return;
    }
    const FetchState s{ctx, own, layout, partIdx};
    uint32_t b, w;
    PartitionOrigin(s, direct, &b, &w);
    FetchFrameNeighbours(s, b, w, cache);
    return;
  }
  FetchMvpNeighboursFrom(ctx, own, partIdx, cache, fieldScaling, direct);
}

bool PSkipPredictsZero(const CachedMvpInfo *cache) {
  if (!cache->available[kMvpA] || !cache->available[kMvpB]) return true;
  const MbPartEntry &a = cache->slot[kMvpA], &b = cache->slot[kMvpB];
  if (a.refIdxL0 == 0 && a.mvL0[0] == 0 && a.mvL0[1] == 0) return true;
  if (b.refIdxL0 == 0 && b.mvL0[0] == 0 && b.mvL0[1] == 0) return true;
  return false;
}

namespace {
int16_t Median3(int16_t a, int16_t b, int16_t c) {
  const int16_t lo = a < b ? a : b, hi = a < b ? b : a;
  const int16_t m = hi < c ? hi : c;
  return lo > m ? lo : m;
}
}  // namespace

void SelectMvp(const CachedMvpInfo *cache, uint32_t partIdx, uint32_t width, uint32_t height, const MvpRefIdx &ref,
               bool predictL1, bool directional, int16_t *out, uint32_t skipL0, uint32_t skipL1) {
  static_assert(int(kMvpChoiceA) == int(kMvpA) && int(kMvpChoiceB) == int(kMvpB) && int(kMvpChoiceC) == int(kMvpC),
                "a single choice names its slot");
  for (int list = 0; list < (predictL1 ? 2 : 1); ++list) {
    if (list == 0 ? skipL0 : skipL1) continue;
    const uint32_t choice = MvpChoice(cache, partIdx, width, height, ref.refIdx[list], list, directional);
    auto mvOf = [&](uint32_t n) { return list == 0 ? cache->slot[n].mvL0 : cache->slot[n].mvL1; };
    int16_t *dst = out + 2 * list;
    if (choice == kMvpChoiceMedian) {
      const int16_t *va = mvOf(kMvpA), *vb = mvOf(kMvpB), *vc = mvOf(kMvpC);
      dst[0] = Median3(va[0], vb[0], vc[0]);
      dst[1] = Median3(va[1], vb[1], vc[1]);
    } else {
      const int16_t *v = mvOf(choice);
      dst[0] = v[0];
      dst[1] = v[1];
    }
  }
}

void PartitionShapeForMvp(const MacroBlockCtx *ctx, const MbPartEntry *own, uint32_t partIdx, uint32_t *w,
                          uint32_t *h) {
  (void)ctx;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[ValidLayout(own[0].u.map4x4ToPartIdx)];
  *w = partIdx < 16 ? rec.partSize[partIdx][0] : 16;
  *h = partIdx < 16 ? rec.partSize[partIdx][1] : 16;
  if (partIdx >= 16 || own[partIdx].mbPartPredMode == kPredMode_Direct) *w = *h = 16;
}

namespace {
MvpRefIdx OwnRefIdx(const MacroBlockCtx *ctx, uint32_t partIdx) {
  const MbPartEntry &e = ctx->mbPredInfoPtr->interMbParts.uu[partIdx < 16 ? partIdx : 0];
  return MvpRefIdx{{e.refIdxL0, e.refIdxL1}};
}
}  // namespace

typedef void (*SelectFn)(const CachedMvpInfo *, uint32_t, uint32_t, uint32_t, const MvpRefIdx &, bool, bool, int16_t *,
                         uint32_t, uint32_t);

namespace {
// The partition's own reference indices and, with directional rules, its
// shape from the layout.
void SelectForPartition(SelectFn select, const CachedMvpInfo *cache, uint32_t partIdx, const MacroBlockCtx *ctx,
                        bool directional, int16_t *out, uint32_t skipL0, uint32_t skipL1) {
  uint32_t w = 16, h = 16;
  if (directional) PartitionShapeForMvp(ctx, ctx->mbPredInfoPtr->interMbParts.uu, partIdx, &w, &h);
  select(cache, partIdx, w, h, OwnRefIdx(ctx, partIdx), PredictsList1(ctx), directional, out, skipL0, skipL1);
}
}  // namespace

void GetMvpMedian(const CachedMvpInfo *cache, uint32_t partIdx, const MacroBlockCtx *ctx, const uint32_t *,
                  int16_t *out, uint32_t skipL0, uint32_t skipL1) {
  SelectForPartition(SelectMvp, cache, partIdx, ctx, false, out, skipL0, skipL1);
}

void GetMvpOfPartition(const CachedMvpInfo *cache, uint32_t partIdx, const MacroBlockCtx *ctx, const uint32_t *,
                       int16_t *out) {
  SelectForPartition(SelectMvp, cache, partIdx, ctx, true, out, 0, 0);
}

void GetMvpMedian_SSE2(const CachedMvpInfo *cache, uint32_t partIdx, const MacroBlockCtx *ctx, const uint32_t *,
                       int16_t *out, uint32_t skipL0, uint32_t skipL1) {
  SelectForPartition(SelectMvp_SSE2, cache, partIdx, ctx, false, out, skipL0, skipL1);
}

void GetMvpOfPartition_SSE2(const CachedMvpInfo *cache, uint32_t partIdx, const MacroBlockCtx *ctx, const uint32_t *,
                            int16_t *out) {
  SelectForPartition(SelectMvp_SSE2, cache, partIdx, ctx, true, out, 0, 0);
}
