// Block-cost kernels of the motion searches: SAD of a block against a
// prediction (with an optional motion-vector cost), the sixteen 4x4 SADs and
// the four 8x8 SADs of a macroblock, the 16x16 SAD of two work images, the
// bi-prediction average and a plain sample sum.
//
// Work images and prediction buffers have rows 16 bytes apart. A packed block
// size is (height << 8) | width in samples, widths and heights 4, 8 or 16.
#pragma once

#include <cstdint>

// dst = (a + b + 1) >> 1 over the block; all three with rows 16 bytes apart.
// A width or height of 0 writes nothing.
void AverageBlock(uint8_t *dst, const uint8_t *a, const uint8_t *b, uint16_t size);

// Sum of the 256 absolute differences of two 16x16 blocks, rows 16 bytes
// apart (16-byte aligned for the SSE2 form).
uint32_t Sad16x16(const uint8_t *a, const uint8_t *b);
uint32_t Sad16x16_SSE2(const uint8_t *a, const uint8_t *b);

// SAD of the source block (rows sourceRowBytes apart) against the prediction
// (rows 16 bytes apart), plus MvCostBits(lambda, mvd[0], mvd[1], refCode)
// when lambda (16.16) is non-zero; mvd is read only then. Each form reads the
// block's own samples only.
uint32_t SadPlusMvCost(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction, const int16_t *mvd,
                       uint32_t lambda, uint16_t size, int32_t refCode);
uint32_t SadPlusMvCost_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                            const int16_t *mvd, uint32_t lambda, uint16_t size, int32_t refCode);

// The SADs of the sixteen 4x4 blocks of a macroblock, in the 4x4 block scan
// order (each 0..4080). The prediction has rows 16 bytes apart; the SSE2 form
// needs both blocks 16-byte aligned.
void SadSubBlocks16x16(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction, int16_t sads[16]);
void SadSubBlocks16x16_SSE2(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                            int16_t sads[16]);

// SADs of the four 8x8 quadrants (top-left, top-right, bottom-left,
// bottom-right) of two 16x16 blocks with rows 16 bytes apart: the quadrant
// costs of a prediction formed without SSE2 (with SSE2 the search forms and
// measures the prediction in one pass, MotionCompSad16x16Quadrants_SSE2).
void SadQuadrants16x16(const uint8_t *a, const uint8_t *b, uint16_t sads[4]);

// 1 when a partition uses the list of this reference-index byte (0x20 marks
// a list it does not use), else 0.
inline uint32_t IsRefListUsed(uint8_t refIdx) { return refIdx != 0x20 ? 1 : 0; }

// Sum of rows x width samples, rows `rowBytes` apart.
uint32_t SumOfRectangle(uint32_t rows, const uint8_t *p, uint32_t width, int32_t rowBytes);
