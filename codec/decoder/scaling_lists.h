// Scaling-list tables of the macroblock layer. SetUpScalingLists itself is
// declared with the context in mb_context.h.
#pragma once

#include <cstdint>

// Default lists, zigzag order.
extern const uint8_t kDefault4x4Intra[16];
extern const uint8_t kDefault4x4Inter[16];
extern const uint8_t kDefault8x8Intra[64];
extern const uint8_t kDefault8x8Inter[64];
// Field-scan position of each zigzag index.
extern const uint8_t kZigzagToField4x4[16];
extern const uint8_t kZigzagToField8x8[64];
