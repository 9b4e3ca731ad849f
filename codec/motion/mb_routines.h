// Whole-macroblock routines of the searches and of trial coding: the 16x16
// SAD against a motion-compensated prediction at one or two vectors, the
// copies of a source macroblock out of a picture and of a reconstruction into
// it, the rate-distortion cost of a trial-coded macroblock and the storing of
// a partition's motion-vector differences.
//
// Work images have 16-byte rows and are 16-byte aligned: luma 16 rows of 16
// samples, chroma 8 rows of 16 with Cb and Cr alternating.
#pragma once

#include <cstdint>

#include "codec/core/frame_motion_info.h"
#include "codec/mb/mb_context.h"

struct Frame;

// A macroblock position in one word: column in the low 16 bits, row in the
// high 16 bits (both signed).
inline int32_t MbPositionColumn(uint32_t position) { return static_cast<int16_t>(position & 0xFFFF); }
inline int32_t MbPositionRow(uint32_t position) { return static_cast<int16_t>(position >> 16); }

// SAD of the 16x16 source image against the reference predicted at mv for the
// macroblock at `position`. A prediction that cannot be formed (its planes
// cannot be allocated) gives 0xFFFF, so that it never wins.
uint16_t MotionCompSad16x16AtMv(const uint8_t *source, uint32_t position, Frame *reference, PackedMv mv);
// The same against the rounded average of two predictions.
uint16_t MotionCompBiSad16x16AtMvs(const uint8_t *source, uint32_t position, Frame *reference0, PackedMv mv0,
                                   Frame *reference1, PackedMv mv1);

// Copies the macroblock's luma and, when chromaOut is not null, its chroma out
// of the picture into the work images.
void LoadSourceMb(const Frame *picture, int32_t mbX, int32_t mbY, uint8_t *lumaOut, uint8_t *chromaOut);
void LoadSourceMb_SSE2(const Frame *picture, int32_t mbX, int32_t mbY, uint8_t *lumaOut, uint8_t *chromaOut);
// The reverse copy into the current picture of the context at its macroblock
// position (chroma skipped when null).
void StoreReconMb(const MacroBlockCtx *ctx, const uint8_t *luma, const uint8_t *chroma);
void StoreReconMb_SSE2(const MacroBlockCtx *ctx, const uint8_t *luma, const uint8_t *chroma);

// Sum of squared differences of `rows` rows of 16 samples (16-byte rows);
// above 0xFFFFFFFF the portable form returns 0xFFFFFFFF.
uint32_t ComputeSSD16xN(const uint8_t *a, const uint8_t *b, uint32_t rows);
uint32_t ComputeSSD16xN_SSE2(const uint8_t *a, const uint8_t *b, uint32_t rows);
// Sum of squared differences of 16 (64) residual values, each difference
// taken as a 16-bit value (it wraps); the portable forms sum in 64 bits and
// return 0xFFFFFFFF above that, the SSE2 form sums in 32 bits.
uint32_t ComputeSSD4x4(const int16_t a[16], const int16_t b[16]);
uint32_t ComputeSSD4x4_SSE2(const int16_t a[16], const int16_t b[16]);
uint32_t ComputeSSD8x8(const int16_t a[64], const int16_t b[64]);
uint32_t ComputeSSD8x8_SSE2(const int16_t a[64], const int16_t b[64]);

// D = SSD of the two luma images + SSD of the two chroma images, J = D +
// trunc(lambda x rate); the result holds rate, D, J and lambda.
void ComputeRdCost(double lambda, uint32_t rate, const uint8_t *lumaA, const uint8_t *chromaA, const uint8_t *lumaB,
                   const uint8_t *chromaB, RdCost *result);

// Stores mv[k] - mvp[k] (list-0 x, y, list-1 x, y; 16-bit wrapping) as the
// motion-vector differences of partition `partition` of the current
// macroblock's prediction record.
void SetPartitionMvd(uint32_t partition, const int16_t mvp[4], const int16_t mv[4], MacroBlockCtx *ctx);
