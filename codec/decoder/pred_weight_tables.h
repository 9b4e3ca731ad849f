// Per-slice services of the slice decoder: the weighted-prediction tables of
// the macroblock context, and the zero-motion groups that predict runs of
// skipped 16x16 macroblocks with whole-row copies or averages.
#pragma once

#include <cstdint>

#include "codec/mb/mb_context.h"

struct PicParamSet;
struct SliceHeader;

// Fills ctx->mbPredInfoPtr->predWeightTables for the slice: explicit weights
// and offsets of the header, or implicit bi-prediction weights from picture
// order counts (weighted_bipred_idc 2).
void SetUpWeightedPrediction(const PicParamSet *pps, const SliceHeader *sliceHeader, MacroBlockCtx *ctx);
void FillWeightTables(const PicParamSet *pps, const SliceHeader *sliceHeader, MacroBlockCtx *ctx);

// A pending run of skipped macroblocks with one 16x16 partition, zero motion
// and the same reference indices (32 = list not used). Positions are
// macroblock column and row.
struct ZeroMvGroup {
  uint8_t refIdx[2];
  int32_t startX, startY;
  int32_t endX, endY;
  uint32_t length;  // 0 when no group is pending
};

// 1 when the current macroblock can join a group; refIdx receives its two
// reference indices (32, 32 when it returns 0).
int IsZeroMv16x16Mb(const MacroBlockCtx *ctx, uint8_t refIdx[2]);
// Predicts macroblocks start..end (column, row) of the current picture.
// 0, or -1 for a group that cannot be predicted this way.
int MotionCompGroupOfZeroMv16x16Mbs(MacroBlockCtx *ctx, const int32_t start[2], const int32_t end[2],
                                    const uint8_t refIdx[2]);
int MotionCompGroupOfZeroMv16x16Mbs_BiHelper(MacroBlockCtx *ctx, const uint8_t refIdx[2], const int32_t start[2],
                                             const int32_t end[2]);
int MotionCompGroupOfZeroMv16x16Mbs_OneRefHelper(MacroBlockCtx *ctx, const int32_t start[2], const int32_t end[2],
                                                 const uint8_t refIdx[2], uint32_t list);

// Adds a groupable skipped macroblock to the group, finishing a pending
// group of other references first. 0 or the error of the finish.
int ZeroMvGroupAdd(ZeroMvGroup *group, MacroBlockCtx *ctx, const uint8_t refIdx[2]);
// Predicts a pending group and empties it. 0 or -1.
int ZeroMvGroupFinish(ZeroMvGroup *group, MacroBlockCtx *ctx);

// dst = (a + b + 1) >> 1 over rows x width bytes, one stride for all three.
// The portable form takes width a multiple of 4, the SSE2 form a multiple of
// 16 (unaligned pointers allowed).
void AverageRows(uint8_t *dst, const uint8_t *a, const uint8_t *b, int32_t width, int32_t rows, int32_t stride);
void AverageRows_SSE2(uint8_t *dst, const uint8_t *a, const uint8_t *b, int32_t width, int32_t rows,
                      int32_t stride);
// 16 or 8 rows of width bytes.
void CopyRows16(uint8_t *dst, int32_t dstStride, const uint8_t *src, int32_t srcStride, int32_t width);
void CopyRows8(uint8_t *dst, int32_t dstStride, const uint8_t *src, int32_t srcStride, int32_t width);
