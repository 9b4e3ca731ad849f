// Creation and release of a picture's motion storage: the arenas of the
// workers, the per-macroblock table and the default entries.
#include "codec/core/motion_storage.h"

#include <cstring>

#include "codec/core/frame_pixels.h"
#include "codec/core/memory.h"
#include "codec/core/status.h"

// Builds the field in a local record and sets *storage just before the successful return, so a
// caller sees either null or a complete field.
int PicMotionFieldInit(PicMotionField **storage, uint32_t width16, uint32_t height16, uint32_t arenaCount,
                       uint32_t structureCode, BlockPool *pool) {
  if (!storage) return kParamErr;
  *storage = nullptr;
  // Slots are whole macroblocks, with any remainder below 16 dropped: 1920 x 1088 gives 120 x 68 =
  // 8160, or 16320 when two fields are held.
  const uint64_t twoFields = structureCode == kStructure_FieldPictures || structureCode == kStructure_Mbaff ? 2 : 1;
  const uint64_t slots = static_cast<uint64_t>(width16 / 16) * (height16 / 16) * twoFields;
  if (arenaCount == 0) arenaCount = 1;
  // The upper bound keeps the count within the 32-bit numMbSlots and the table size far from
  // overflow.
  if (slots == 0 || slots > (1u << 24) || arenaCount > 1024) {
    DebugFprintf(stderr, "{PicMotionFieldInit} ERROR: %llu slots or %u arenas out of range, will bail ...\n",
                 static_cast<unsigned long long>(slots), arenaCount);
    return kParamErr;
  }
  // The record must start zeroed, because PicMotionFieldFree may run on it before both tables
  // exist.
  PicMotionField *field = static_cast<PicMotionField *>(AlignedCalloc16(sizeof(PicMotionField)));
  if (!field) return kMemFullErr;
  field->numMbSlots = static_cast<uint32_t>(slots);
  field->widthMbs = width16 / 16;
  field->arenaCount = arenaCount;
  field->arenas = static_cast<BlockArena **>(JvtCalloc(arenaCount, sizeof(BlockArena *)));
  field->mbParts = static_cast<MbPartEntry **>(JvtMalloc(slots * sizeof(MbPartEntry *)));
  if (!field->arenas || !field->mbParts) {
    DebugFprintf(stderr, "{PicMotionFieldInit} ERROR: tables not allocated, will bail ...\n");
    PicMotionFieldFree(field);
    return kMemFullErr;
  }
  // An arena record that cannot be allocated stays null; its worker then
  // stores nothing.
  for (uint32_t i = 0; i < arenaCount; i++) {
    BlockArena *arena = static_cast<BlockArena *>(JvtMalloc(sizeof(BlockArena)));
    if (arena) BlockArenaInit(arena, pool, field->numMbSlots);
    field->arenas[i] = arena;
  }
  // Has to precede the loop below, which copies defaultEntryPtrs[0] into a table that JvtMalloc
  // left uninitialised.
  PicMotionFieldSetDefaults(field);
  for (uint64_t s = 0; s < slots; s++) field->mbParts[s] = field->defaultEntryPtrs[0];
  *storage = field;
  return kNoErr;
}

// The record, its tables and the arena records stay allocated, so the field can be filled again.
void BlockArenaRelease(PicMotionField *storage) {
  if (!storage) return;
  for (uint32_t i = 0; i < storage->arenaCount; i++) BlockArenaEmpty(storage->arenas[i]);
  // Slots of macroblocks that the next picture does not store again must not
  // point into released chunks.
  if (storage->mbParts)
    for (uint32_t s = 0; s < storage->numMbSlots; s++) storage->mbParts[s] = storage->defaultEntryPtrs[0];
}

// Table entries are not freed one by one: they point into arena chunks or at the defaults inside
// the record, which therefore goes last.
void PicMotionFieldFree(PicMotionField *storage) {
  if (!storage) return;
  JvtFree(storage->mbParts);
  if (storage->arenas) {
    for (uint32_t i = 0; i < storage->arenaCount; i++) BlockArenaDelete(storage->arenas[i], 1);
    JvtFree(storage->arenas);
  }
  AlignedFree16(storage);
}

// The pointers refer to entries inside this same record, so a byte copy of the record would still
// point into the old one.
void PicMotionFieldSetDefaults(PicMotionField *field) {
  for (int mode = 0; mode < 3; ++mode) {
    MbPartEntry &e = field->defaultEntries[mode];
    memset(&e, 0, sizeof(e));
    // Zero from the memset would count as a valid reference index, so both lists need the explicit
    // unused mark.
    e.refIdxL0 = kRefIdxNone;
    e.refIdxL1 = kRefIdxNone;
    e.u.map4x4ToPartIdx = kLayoutIntraStored;
    e.fieldFlag = static_cast<uint8_t>(mode);
    field->defaultEntryPtrs[mode] = &e;
  }
}
