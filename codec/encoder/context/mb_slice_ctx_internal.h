// What the two forms of StoreMbInfo share.
//
// Context stage: what the decisions work on, the macroblock records and
// the slice context; above the writers, below the decisions.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

struct PicMotionField;

namespace mbslice {

// The current picture's motion field, or null.
PicMotionField *MotionFieldOf(const MacroBlockCtx *ctx);
// The block-motion grid of the current picture where it covers the
// macroblock, else null.
const MbPartEntry **GridOf(const MacroBlockCtx *ctx, const PicMotionField *field);

using RecordCopy = void (*)(MbInfo *dst, const MbInfo *src);
using MotionStore = MbPartEntry *(*)(PicMotionField *field, uint32_t CurrMbAddr, uint32_t mbx, uint32_t mby,
                                     uint32_t arenaIndex, const MbPartEntry *partitions, uint32_t count,
                                     const MbPartEntry **grid, uint8_t fieldByte);

// Where the record goes: the row at the macroblock's column (the upper
// neighbour's record moving to the upper-left slot), the same while the
// CABACSEInfo's motion pointer is left alone, or a row of macroblock pairs
// at the address modulo twice the picture width.
enum class StoreSlot { kColumn, kKeepCabacMotion, kPairRow };

// The macroblock's partitions into the picture's motion field; *stored is
// the stored copy (the shared intra entry for an intra macroblock), or null.
// 0, or kMemFullErr when the arena has no room.
int32_t StoreMbMotionWith(MacroBlockCtx *mbCtx, uint32_t arenaIndex, MotionStore store, MbPartEntry **stored);
int32_t StoreMbInfoWith(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex, RecordCopy copy, MotionStore store,
                        StoreSlot slot);

}  // namespace mbslice
