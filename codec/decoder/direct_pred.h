// Direct-mode motion of B_Skip, B_Direct_16x16 and direct 8x8
// sub-macroblocks: the set-up of the direct partitions, the colocated
// picture, macroblock and block, and the spatial and temporal derivations.
#pragma once

#include <cstdint>

#include "codec/decoder/mb_context.h"

// Direct partitions of a B_Skip or B_Direct_16x16 macroblock: 4 (8x8) with
// direct_8x8_inference_flag, else 16 (4x4); mode Direct, both indices 32,
// zero vectors. Returns 0, or -1 when predInfo is not 16-byte aligned.
int SetDirect16x16B_MbParts(MbPredInfo *predInfo);
// Same result with 16-byte stores.
int SetDirect16x16B_MbParts_SSE2(MbPredInfo *predInfo);
