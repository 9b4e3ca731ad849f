// Scaling-list tables of the macroblock layer. SetUpScalingLists itself is
// declared with the context in mb_context.h.
#pragma once

#include <cstdint>

struct MacroBlockCtx;

// Default lists, zigzag order.
extern const uint8_t kDefault4x4Intra[16];
extern const uint8_t kDefault4x4Inter[16];
extern const uint8_t kDefault8x8Intra[64];
extern const uint8_t kDefault8x8Inter[64];
// Field-scan position of each zigzag index.
extern const uint8_t kZigzagToField4x4[16];
extern const uint8_t kZigzagToField8x8[64];

// Scaling-list weights of the current macroblock in the scan of its levels
// (weight k belongs to level k), read by the residual entries when the
// scaling path is on: intra lists for class I, the field-scan copies for
// field pictures and field macroblocks. component 0 Y, 1 Cb, 2 Cr.
const uint8_t *ResidualWeights4x4(const MacroBlockCtx *ctx, uint32_t component);
const uint8_t *ResidualWeights8x8(const MacroBlockCtx *ctx);
