// Picture motion field: storage of each macroblock's final motion.
#include "codec/mb/motion_field.h"

#include <cstring>

#include "codec/core/block_pool.h"

namespace {

MbPartEntry *TakeUnits(PicMotionField *field, uint32_t CurrMbAddr, uint32_t x, uint32_t worker, uint32_t n) {
  if (CurrMbAddr >= field->numMbSlots || x >= field->widthMbs || n == 0 || n > 16) return nullptr;
  if (worker >= field->arenaCount) return nullptr;
  return static_cast<MbPartEntry *>(BlockArenaAllocAt(field->arenas, worker, n));
}

void PointSlotAndGrid(PicMotionField *field, uint32_t CurrMbAddr, uint32_t x, uint32_t m, MbPartEntry *dst,
                      uint32_t n, const MbPartEntry **grid, uint8_t mbFieldMode) {
  dst[0].fieldFlag = mbFieldMode;
  field->mbParts[CurrMbAddr] = dst;
  if (grid == nullptr) return;
  const size_t rowStride = 4 * size_t(field->widthMbs);
  const MbPartEntry **row = grid + 4 * size_t(m) * rowStride + 4 * size_t(x);
  if (n == 1) {
    // Most macroblocks (skipped, 16x16, merged direct): one entry for all
    // 16 blocks.
    for (uint32_t r = 0; r < 4; ++r, row += rowStride) row[0] = row[1] = row[2] = row[3] = dst;
    return;
  }
  // The layout gives each block's entry as a byte offset from the first
  // entry; an entry beyond the n stored ones falls back to the first.
  static_assert(sizeof(MbPartEntry) == 16, "entry offsets count 16-byte entries");
  const PartitionLayoutRecord &layout =
      PartitionLayoutTable[dst[0].u.map4x4ToPartIdx < kPartitionLayoutRecords ? dst[0].u.map4x4ToPartIdx : kLayout16x16];
  const uint8_t *offset = layout.entryOffsetRaster;
  const uint8_t *base = reinterpret_cast<const uint8_t *>(dst);
  if (n >= 16 || layout.firstBlockOfPart[n] == 255) {
    // All of the layout's partitions are stored (the usual case): no block
    // needs the fallback.
    for (uint32_t r = 0; r < 4; ++r, row += rowStride, offset += 4)
      for (uint32_t c = 0; c < 4; ++c) row[c] = reinterpret_cast<const MbPartEntry *>(base + offset[c]);
    return;
  }
  const uint32_t limit = 16 * n;
  for (uint32_t r = 0; r < 4; ++r, row += rowStride, offset += 4)
    for (uint32_t c = 0; c < 4; ++c)
      row[c] = reinterpret_cast<const MbPartEntry *>(base + (offset[c] < limit ? offset[c] : 0));
}

}  // namespace

MbPartEntry *PicMotionFieldStoreMb(PicMotionField *field, uint32_t CurrMbAddr, uint32_t x, uint32_t m, uint32_t worker,
                                     const MbPartEntry *src, uint32_t n, const MbPartEntry **grid,
                                     uint8_t mbFieldMode) {
  MbPartEntry *dst = TakeUnits(field, CurrMbAddr, x, worker, n);
  if (dst == nullptr) return nullptr;
  // The decoder builds a macroblock's entries in the units that the arena
  // hands out next (BlockArenaReserve), so source and destination are
  // usually the same units and there is nothing to copy.
  if (dst != src)
    for (uint32_t i = n; i-- > 0;) dst[i] = src[i];
  PointSlotAndGrid(field, CurrMbAddr, x, m, dst, n, grid, mbFieldMode);
  return dst;
}

MbPartEntry *PicMotionFieldStoreMbForEncoder(PicMotionField *field, uint32_t CurrMbAddr, uint32_t x, uint32_t m, uint32_t worker,
                                               const MbPartEntry *src, uint32_t n, const MbPartEntry **grid,
                                               uint8_t mbFieldMode) {
  MbPartEntry *dst = TakeUnits(field, CurrMbAddr, x, worker, n);
  if (dst == nullptr) return nullptr;
  for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  PointSlotAndGrid(field, CurrMbAddr, x, m, dst, n, grid, mbFieldMode);
  return dst;
}
