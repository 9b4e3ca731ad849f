// SSE2 forms of the macroblock store: the same results as StoreMbInfo and
// PicMotionFieldStoreMbForEncoder, with the records, the partition entries
// and the grid rows moved in 16-byte pieces. Unaligned loads and stores, so
// no alignment is assumed of the caller's row.

#include <emmintrin.h>

#include <cstring>

#include "codec/core/block_pool.h"
#include "codec/mb/motion_field.h"
#include "codec/encoder/context/mb_slice_ctx.h"
#include "codec/encoder/context/mb_slice_ctx_internal.h"

namespace {

// Copies the whole 16-byte pieces first and leaves the rest to memcpy, so no byte past the record
// is touched: a 40-byte record would take two vector moves and an 8-byte tail.
void CopyRecord_SSE2(MbInfo *dst, const MbInfo *src) {
  constexpr size_t kWhole = sizeof(MbInfo) / 16 * 16;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(src);
  uint8_t *d = reinterpret_cast<uint8_t *>(dst);
  for (size_t i = 0; i < kWhole; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
  if (kWhole < sizeof(MbInfo)) memcpy(d + kWhole, s + kWhole, sizeof(MbInfo) - kWhole);
}

// Four grid pointers (one block row of the macroblock) in two stores.
inline void StoreGridRow(const MbPartEntry **row, const MbPartEntry *p0, const MbPartEntry *p1,
                         const MbPartEntry *p2, const MbPartEntry *p3) {
  static_assert(sizeof(void *) == 8, "two pointers per 16-byte store");
  // The intrinsic takes its high half first, so p1 comes before p0 to put p0 at the lower address.
  const __m128i lo = _mm_set_epi64x(int64_t(reinterpret_cast<uintptr_t>(p1)), int64_t(reinterpret_cast<uintptr_t>(p0)));
  const __m128i hi = _mm_set_epi64x(int64_t(reinterpret_cast<uintptr_t>(p3)), int64_t(reinterpret_cast<uintptr_t>(p2)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(row), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 2), hi);
}

}  // namespace

// Copies the partitions into the arena, publishes them under the macroblock address, then points
// the 16 grid cells at the copies. Null means nothing was published; a null grid only skips the
// last step.
MbPartEntry *StoreMbMotion_SSE2(PicMotionField *field, uint32_t CurrMbAddr, uint32_t mbx, uint32_t mby,
                                uint32_t arenaIndex, const MbPartEntry *partitions, uint32_t count,
                                const MbPartEntry **grid, uint8_t fieldByte) {
  if (CurrMbAddr >= field->numMbSlots || mbx >= field->widthMbs || count == 0 || count > 16) return nullptr;
  if (arenaIndex >= field->arenaCount) return nullptr;
  MbPartEntry *dst = static_cast<MbPartEntry *>(BlockArenaAllocAt(field->arenas, arenaIndex, count));
  if (dst == nullptr) return nullptr;
  // One 16-byte move per entry, which relies on MbPartEntry being exactly that size.
  for (uint32_t i = 0; i < count; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&dst[i]),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(&partitions[i])));
  // Must follow the copy, which would overwrite it; only the first entry carries the flag.
  dst[0].fieldFlag = fieldByte;
  field->mbParts[CurrMbAddr] = dst;
  if (grid == nullptr) return dst;
  const uint64_t rowStride = 4ull * field->widthMbs;
  const PartitionLayoutRecord &rec =
      PartitionLayoutTable[dst[0].u.map4x4ToPartIdx < kPartitionLayoutRecords ? dst[0].u.map4x4ToPartIdx : kLayout16x16];
  for (uint32_t r = 0; r < 4; ++r) {
    // The grid has four cells per macroblock in each direction: with widthMbs 10, mbx 3, mby 2 and
    // r 1 the row starts at 9 * 40 + 12 = 372.
    const MbPartEntry **row = grid + (4ull * mby + r) * rowStride + 4ull * mbx;
    if (count == 1) {
      StoreGridRow(row, dst, dst, dst, dst);
      continue;
    }
    const MbPartEntry *p[4];
    for (uint32_t c = 0; c < 4; ++c) {
      // The table holds byte offsets into 16-byte entries, so 32 means partition 2. An index at or
      // beyond count falls back to the first entry, keeping the pointer inside the allocation.
      const uint32_t part = rec.entryOffsetRaster[r * 4 + c] / 16u;
      p[c] = dst + (part < count ? part : 0);
    }
    StoreGridRow(row, p[0], p[1], p[2], p[3]);
  }
  return dst;
}

int32_t StoreMbInfo_SSE2(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex) {
  return mbslice::StoreMbInfoWith(mbCtx, row, arenaIndex, CopyRecord_SSE2, StoreMbMotion_SSE2,
                                  mbslice::StoreSlot::kColumn);
}

int32_t StoreMbInfoKeepCabacMotion_SSE2(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex) {
  return mbslice::StoreMbInfoWith(mbCtx, row, arenaIndex, CopyRecord_SSE2, StoreMbMotion_SSE2,
                                  mbslice::StoreSlot::kKeepCabacMotion);
}
