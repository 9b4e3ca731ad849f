// Deblocking shared by decoder and encoder: the per-picture state, boundary
// strengths, the edge filters, the row drivers and the threaded schedule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/core/os_services.h"
#include "codec/mb/mb_context.h"

struct FramePixels;
struct PicMotionField;

// One record per slice of a picture, indexed by slice index.
struct SliceLoopFilterParams {
  uint32_t qpSum;   // running sum of the QPs of the slice's macroblocks
  uint32_t qpCount;
  uint8_t sliceType;      // slice_type, 0..9
  uint8_t filterMode;     // disable_deblocking_filter_idc: 0 all, 1 none, 2 not across slices
  int8_t filterOffsetA;   // slice_alpha_c0_offset_div2 * 2
  int8_t filterOffsetB;   // slice_beta_offset_div2 * 2
  uint8_t refPicIdsL0[64];
  uint8_t refPicIdsL1[64];
};

typedef void (*LoopFilterRowOutputFn)(const uint8_t *lumaRows, const uint8_t *chromaRows, int widthSamples,
                                      int firstRow, int endRow, int yRowBytes, int uvRowBytes, uint8_t *out,
                                      int outRowBytes);
typedef void (*LoopFilterRowOutputTableFn)(const uint8_t *lumaRows, const uint8_t *chromaRows, int widthSamples,
                                           int firstRow, int endRow, int yRowBytes, int uvRowBytes, uint8_t *out,
                                           int outRowBytes, const uint8_t *lumaTable);

// Schedule states of a macroblock.
enum : uint8_t {
  kLfMbNotReconstructed = 0,
  kLfMbReconstructed = 10,
  kLfMbBsInProgress = 11,
  kLfMbBsDone = 20,
  kLfMbFilterInProgress = 21,
  kLfMbFiltered = 30,
};

// Per-picture deblocking state. Per-macroblock arrays have one element per
// macroblock of the largest picture, indexed y * numberOfMbCols + x. The owner
// zero-fills the record before LoopFilter_Init.
struct LoopFilterInfo {
  const MbPartEntry **blockMotionGrid;  // 16 pointers per macroblock, in block rows of 4 * numberOfMbCols
  uint32_t numberOfMbRows;
  uint32_t numberOfMbCols;
  uint32_t numberOfBlockCols;
  uint32_t numberOfMbs;  // of the current picture; 0 when it is not filtered
  uint32_t *mbCodedMask;
  SliceLoopFilterParams *sliceParams;
  uint32_t sliceParamsCapacity;
  MutexRecord *sliceParamsLock;
  uint32_t *mbSliceIndex;
  FramePixels *framePixels;
  uint8_t *mbQpY;
  uint8_t *mbQpCb;
  uint8_t *mbQpCr;
  uint8_t *mbTransform8x8;
  uint8_t *mbPairKind;  // 0 without MBAFF, 1 frame pair, 2 field pair
  uint8_t *mbBs;        // 48 bytes per macroblock, 64-byte aligned
  MutexRecord *mbStateLock;
  uint8_t *mbState;
  uint8_t *outBase;
  int32_t outRowBytes;
  // Nonzero while a picture's output is pending: the pull leaves the
  // destination alone and the pull-and-output wrapper copies the finished
  // picture from the frame's planes.
  uint32_t pendingOutput;
  uint32_t fieldPicFlag;
  uint32_t cropLeft;
  uint32_t cropRight;
  uint32_t cropTop;
  uint32_t cropBottom;
  uint32_t frameMbsOnlyFlag;
  uint8_t filterToOutput;
  uint8_t forceIntraBs;
  uint8_t outputOption;
  uint8_t *outRowBuffer;
  const uint8_t *outLumaTable;
  LoopFilterRowOutputFn rowOutputFn;
  LoopFilterRowOutputTableFn rowOutputTableFn;
  int32_t postFilterQpThreshold;

  // Slice-record arrays replaced by growth. Threads of the current picture
  // may still read through an old array, so they are kept until dispose.
  SliceLoopFilterParams **retiredSliceParams;
  uint32_t retiredSliceParamsCount;
  // Capacity of the large per-macroblock arrays, in macroblocks.
  uint32_t mbCapacity;
  // Bytes allocated for outRowBuffer.
  size_t outRowBufferBytes;
};

constexpr int kLfBsRecordBytes = 48;

// Allocates the arrays for a picture of widthMbs x heightMbs macroblocks.
// Returns 0, or -108 with everything released when memory runs out.
int LoopFilter_Init(LoopFilterInfo *info, uint32_t widthMbs, uint32_t heightMbs);
void LoopFilter_Dispose(LoopFilterInfo *info);

// Zero-fills the coded-block masks of the current picture's macroblocks.
void LoopFilter_ResetMbArray(LoopFilterInfo *loopFilterInfo);

// True when any of the picture's slices 0..sliceCount-1 is deblocked at all
// (its record's filterMode, disable_deblocking_filter_idc, other than 1); a
// slice beyond the record array reads as the zero record, which is.
bool AnySliceNeedsDeblocking(const LoopFilterInfo *lfi, uint32_t sliceCount);

// Sets the schedule state of macroblocks [first, end) under the state lock.
void LF_SetMbStates(LoopFilterInfo *info, uint32_t first, uint32_t end, uint8_t state);

// Stores the record of slice `sliceIndex`, growing the array when needed.
// Returns 0, -50 for an index beyond the picture, -108 when memory runs out.
int StoreSliceLoopFilterParams(LoopFilterInfo *info, uint32_t sliceIndex, const SliceLoopFilterParams *params);

// The record that the filter uses for a macroblock's slice: a zero record
// (filter mode 0, no offsets) for an index beyond the array. Inline: the
// strength derivation and both filters look it up for every macroblock.
inline const SliceLoopFilterParams *LoopFilter_SliceParamsOf(const LoopFilterInfo *info, uint32_t sliceIndex) {
  static const SliceLoopFilterParams kZeroRecord = {};
  if (sliceIndex >= info->sliceParamsCapacity) return &kZeroRecord;
  return &info->sliceParams[sliceIndex];
}

// Deblocking thresholds by index 0..63; entries 52..63 repeat entry 51.
extern const uint8_t kAlphaTable[64];
extern const uint8_t kBetaTable[64];
extern const uint8_t kTc0Table[64][4];  // [indexA][bS], bS 0 gives 0

// Boundary strengths of macroblock rows [rowStart, rowEnd) (MBAFF: macroblock
// rows, two per pair row). The SSE2 forms also take a column range, valid for
// a single row when narrower than the picture.
int LoopFilter_ComputeBsMbRows(LoopFilterInfo *info, const PicMotionField *motion, int rowStart, int rowEnd);
void LoopFilter_ComputeBsMbRows_SSE2(LoopFilterInfo *info, const PicMotionField *motion, int colStart, int colEnd,
                                     int rowStart, int rowEnd);
// The SSE2 frame form with the portable form's forced intra strengths.
void LoopFilter_ComputeBsMbRows2_SSE2(LoopFilterInfo *info, const PicMotionField *motion, int colStart, int colEnd,
                                      int rowStart, int rowEnd);
int LoopFilter_ComputeBsMbRows_FieldPic(LoopFilterInfo *info, const PicMotionField *motion, int rowStart, int rowEnd);
void LoopFilter_ComputeBsMbRows_FieldPic_SSE2(LoopFilterInfo *info, const PicMotionField *motion, int colStart,
                                              int colEnd, int rowStart, int rowEnd);
int LoopFilter_ComputeBsMbRows_Mbaff(LoopFilterInfo *info, const PicMotionField *motion, int rowStart, int rowEnd);

// Row drivers: filter macroblocks [mbx0, mbx1) x [mby0, mby1) of the current
// picture (framePixels) in decoding order. rowBytes is the plane's row bytes.
// 0, or the first nonzero status of an SSE2 edge filter.
int LoopFilter_FilterLumaMbRows(LoopFilterInfo *lfi, int32_t rowBytes, int mbx0, int mbx1, int mby0, int mby1);
int LoopFilter_FilterChromaMbRows(LoopFilterInfo *lfi, int32_t rowBytes, int mbx0, int mbx1, int mby0, int mby1);
// MBAFF frames: the pair row of macroblocks [firstMb, endMb).
int LoopFilter_FilterLumaMbRows_Mbaff(LoopFilterInfo *lfi, int32_t rowBytes, uint32_t firstMb, uint32_t endMb);
int LoopFilter_FilterChromaMbRows_Mbaff(LoopFilterInfo *lfi, int32_t rowBytes, uint32_t firstMb, uint32_t endMb);

// The threaded schedule over whole macroblock rows.
struct LfTask {
  uint32_t type;  // 10 boundary strengths, 20 filtering
  uint32_t MB_min;
  uint32_t MB_maxPlus1;
};
bool LF_Threading2_GetNextTask(LoopFilterInfo *info, LfTask *task);
int LF_Threading2_ProcessTasks(LoopFilterInfo *info, FramePixels *pixels, const PicMotionField *motion, int auxMode,
                               int isAuxPicture);
struct LfTaskDispatchArg {
  int32_t result;
  LoopFilterInfo *info;
  FramePixels *pixels;
  const PicMotionField *motion;
};
void *LF_Threading2_TaskDispatch(void *arg);
struct ThreadPool;
int LoopFilter_FilterFrame(LoopFilterInfo *info, FramePixels *pixels, const PicMotionField *motion, ThreadPool *pool,
                           int auxMode, int isAuxPicture);
int LoopFilter_FilterMbGroup(LoopFilterInfo *info, FramePixels *pixels, const PicMotionField *motion, ThreadPool *pool,
                             uint32_t firstMb, uint32_t mbCount, int auxMode, int isAuxPicture);

// Output path: deblocks macroblock rows [mby0, mby1) (columns [mbx0, mbx1))
// of framePixels into the row buffer and converts each finished window of
// rows into outBase; heightMbs is the picture height in macroblocks. Rows go
// in increasing order, a picture starting with row 0. 0, or the first
// nonzero status of an edge filter.
int LoopFilter_FilterMbRowsToOutput(LoopFilterInfo *lfi, int mbx0, int mbx1, int mby0, int mby1, int heightMbs);
int LoopFilter_FilterMbRowsToOutput_SSE2(LoopFilterInfo *lfi, int mbx0, int mbx1, int mby0, int mby1, int heightMbs);
// The schedule's output task: makes sure the row buffer exists, then runs
// the output driver for macroblock rows [r0, r1). -108 when the buffer
// cannot be allocated.
int LoopFilter_FilterToOutputRows(LoopFilterInfo *info, uint32_t r0, uint32_t r1);
