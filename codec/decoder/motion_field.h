// The picture motion field: the final partition entries of every inter
// macroblock of a picture, the per-macroblock table that points at them and
// the default entries of intra macroblocks. PicMotionFieldInit and friends
// (codec/api/block_pool.h) create and free it; the operations here fill it.
#pragma once

#include <cstdint>

#include "codec/decoder/mb_context.h"

struct BlockArena;

struct PicMotionField {
  BlockArena **arenas;  // one per worker; an entry may be null
  uint32_t arenaCount;
  uint32_t numMbSlots;  // macroblocks, twice that for the structures that hold two fields
  uint32_t widthMbs;
  // Intra entries by mbFieldMode 0, 1, 2: all zero except both reference
  // indices 32, layout 259 and the field byte.
  alignas(16) MbPartEntry defaultEntries[3];
  MbPartEntry *defaultEntryPtrs[3];
  // Per macroblock address: its stored entries, or a default entry.
  MbPartEntry **mbParts;

  // Copies n (1..16) entries of an inter macroblock into the arena of the
  // worker, points the slot and the 16 block-grid pointers of the macroblock
  // (column x, row m) at them and returns the stored entries; entry 0's field
  // byte becomes mbFieldMode. Null when the address, column or worker is out
  // of range, n is not 1..16, or the arena has no room; nothing is changed
  // then.
  MbPartEntry *StoreMb(uint32_t CurrMbAddr, uint32_t x, uint32_t m, uint32_t worker, const MbPartEntry *src,
                       uint32_t n, const MbPartEntry **grid, uint8_t mbFieldMode);
  // The same, copying in the encoder's order (first entry first).
  MbPartEntry *StoreMbForEncoder(uint32_t CurrMbAddr, uint32_t x, uint32_t m, uint32_t worker,
                                 const MbPartEntry *src, uint32_t n, const MbPartEntry **grid, uint8_t mbFieldMode);
  // The stored entries of a macroblock; the first default entry for an
  // address beyond the slots. Inline: direct prediction looks up the
  // colocated macroblock for every direct partition.
  const MbPartEntry *GetMbParts(uint32_t mbAddr) const {
    if (mbAddr >= numMbSlots || mbParts == nullptr) return &defaultEntries[0];
    return mbParts[mbAddr];
  }
  // True for the address of one of the three default entries.
  bool IsDefaultEntry(const MbPartEntry *entry) const {
    return entry >= &defaultEntries[0] && entry <= &defaultEntries[2];
  }
};

// Fills the three default entries and their pointers.
void PicMotionFieldSetDefaults(PicMotionField *field);
