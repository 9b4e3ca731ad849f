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
  const uint64_t rowStride = 4ull * field->widthMbs;
  if (n == 1) {
    // Most macroblocks (skipped, 16x16, merged direct): one entry for all
    // 16 blocks.
    for (uint32_t r = 0; r < 4; ++r) {
      const MbPartEntry **row = grid + (4ull * m + r) * rowStride + 4ull * x;
      row[0] = row[1] = row[2] = row[3] = dst;
    }
    return;
  }
  const PartitionLayoutRecord &rec =
      PartitionLayoutTable[dst[0].u.map4x4ToPartIdx < kPartitionLayoutRecords ? dst[0].u.map4x4ToPartIdx : kLayout16x16];
  for (uint32_t r = 0; r < 4; ++r) {
    const MbPartEntry **row = grid + (4ull * m + r) * rowStride + 4ull * x;
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t part = rec.entryOffsetRaster[r * 4 + c] / 16;
      row[c] = dst + (part < n ? part : 0);
    }
  }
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
