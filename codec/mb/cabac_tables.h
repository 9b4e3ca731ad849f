// Constant tables of CABAC decoding: context initialisation values, the
// range table and state transitions of the arithmetic decoder, and the
// context numbers of the residual syntax elements. The values live in the
// generated cabac_tables.cpp.
#pragma once

#include <cstdint>

// Context variables of a 4:2:0 8-bit stream: ctxIdx 0..459.
constexpr int kNumCabacContexts = 460;

// (m, n) per ctxIdx and column: 0 = I and SI slices, 1 + cabac_init_idc for
// P, SP and B slices. ctxIdx 0..10 and 60..69 carry the same pair in every
// column; unused entries (for example 11..59 in the I column, and 276) hold
// (0, 0).
extern const int8_t kCabacInitMN[kNumCabacContexts][4][2];

// rangeTabLPS[pStateIdx][qCodIRangeIdx] and the state transitions.
extern const uint8_t rangeTabLPS[64][4];
extern const uint8_t transIdxLPS[64];
extern const uint8_t transIdxMPS[64];

// The same for the decoder, by the state word of a context: its two bytes
// read as one little-endian word, pStateIdx | valMPS << 8 (0..63 and
// 256..319). By state word, one row that holds all a decision looks up:
// the state word after a most probable symbol in bytes 0..1 (its high byte
// is valMPS, which that transition keeps), after a least probable one in
// bytes 2..3, both little-endian, and codIRangeLPS by codIRange >> 6 in
// bytes 4..7 (4..7 for the ranges 256..511 the engine holds before a
// decision).
constexpr uint32_t kCabacStateWords = 320;
extern const uint8_t kCabacRangeLPSByState[kCabacStateWords][8];

// ctxIdxInc of significant_coeff_flag ([0] frame, [1] field coded) and of
// last_significant_coeff_flag in 8x8 blocks, by scan position 0..62.
extern const uint8_t kSigCoeffFlagInc8x8[2][63];
extern const uint8_t kLastCoeffFlagInc8x8[63];

// First context of each element for ctxBlockCat 0..5; [0] frame, [1] field
// coded macroblocks for the significance map.
extern const uint16_t kCodedBlockFlagCtxBase[6];
extern const uint16_t kSigCoeffFlagCtxBase[2][6];
extern const uint16_t kLastCoeffFlagCtxBase[2][6];
extern const uint16_t kCoeffAbsLevelCtxBase[6];
