// Filling the picture motion field (codec/core/motion_storage.h) with the
// final partition entries of each inter macroblock.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

// Copies n (1..16) entries of an inter macroblock into the arena of the
// worker, points the slot and the 16 block-grid pointers of the macroblock
// (column x, row m) at them and returns the stored entries; entry 0's field
// byte becomes mbFieldMode. Null when the address, column or worker is out
// of range, n is not 1..16, or the arena has no room; nothing is changed
// then.
MbPartEntry *PicMotionFieldStoreMb(PicMotionField *field, uint32_t CurrMbAddr, uint32_t x, uint32_t m,
                                   uint32_t worker, const MbPartEntry *src, uint32_t n, const MbPartEntry **grid,
                                   uint8_t mbFieldMode);
// The same, copying in the encoder's order (first entry first).
MbPartEntry *PicMotionFieldStoreMbForEncoder(PicMotionField *field, uint32_t CurrMbAddr, uint32_t x, uint32_t m,
                                             uint32_t worker, const MbPartEntry *src, uint32_t n,
                                             const MbPartEntry **grid, uint8_t mbFieldMode);

