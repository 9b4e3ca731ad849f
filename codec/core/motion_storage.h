// Motion storage of a picture: the 16-byte partition entry that the picture
// motion field stores and the loop filter reads, and the field itself (the
// arenas of the workers, the per-macroblock table and the default entries of
// intra macroblocks). The macroblock layer fills it (codec/mb/motion_field.h).
#pragma once

#include <cstdint>

#include "codec/core/block_pool.h"

// The reference index of an unused list (the space character).
constexpr uint8_t kRefIdxNone = 32;
inline bool isValidRefIdx(uint32_t refIdx) { return refIdx != kRefIdxNone; }

// Partition layout of a stored intra macroblock.
constexpr uint16_t kLayoutIntraStored = 259;

// One partition: 16 bytes, also the unit that the picture motion field
// stores and the loop filter reads.
struct MbPartEntry {
  int16_t mvL0[2];  // (x, y); the mvd while parsing
  int16_t mvL1[2];
  uint8_t refIdxL0;
  uint8_t refIdxL1;
  union {
    uint16_t map4x4ToPartIdx;  // meaningful in entry 0
  } u;
  uint8_t picIdL0;   // picture id of the list-0 reference, 0 when unused
  uint8_t picIdL1;
  uint8_t fieldFlag; // entry 0 of a stored macroblock: its mbFieldMode
  uint8_t mbPartPredMode;
};
static_assert(sizeof(MbPartEntry) == 16, "partition entries are 16-byte units");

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

// Motion storage of one picture (the picture motion field): one arena per
// worker with the slot count as refill base, the per-macroblock entry table
// with every slot on the first default entry. Slots: width x height in
// macroblocks, twice that for structure codes 3 and 4. 0 and *storage, or
// -108 with *storage null. An arena that cannot be allocated is left null.
int PicMotionFieldInit(PicMotionField **storage, uint32_t width16, uint32_t height16, uint32_t arenaCount,
                       uint32_t structureCode, BlockPool *pool);
// Returns every arena's chunks to the pool and points every slot back at the
// first default entry, so that no slot refers to released storage.
void BlockArenaRelease(PicMotionField *storage);
// Frees the table, the arenas and the record; nothing for null.
void PicMotionFieldFree(PicMotionField *storage);
// Fills the three default entries and their pointers.
void PicMotionFieldSetDefaults(PicMotionField *field);
