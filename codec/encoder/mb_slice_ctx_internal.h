// What the two forms of StoreMbInfo share.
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

int32_t StoreMbInfoWith(MacroBlockCtx *mbCtx, MbInfo *row, uint32_t arenaIndex, RecordCopy copy, MotionStore store);

}  // namespace mbslice
