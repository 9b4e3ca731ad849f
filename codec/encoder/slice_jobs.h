// Slice contexts and slice jobs: a picture is coded as a batch of jobs on the
// library's thread pool, one per slice, each in a slice context taken from a
// pool that holds exactly one context per thread, writing into its own
// output buffer.
#pragma once

#include <cstdint>

#include "codec/core/decode_complexity.h"
#include "codec/core/thread_pool.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/encoder/decision/mode_decision.h"
#include "codec/inter/half_pel_build.h"
#include "codec/mb/mb_context.h"
#include "codec/motion/inter_search.h"
#include "codec/syntax/bit_writer.h"
#include "codec/syntax/param_sets.h"

struct EncoderCore;
struct jvtLibParams;

struct alignas(16) EncoderSliceContext {
  ModeDecisionState modeDecision;
  uint8_t fasterSP;
  BitWriter bitWriter;
  SliceHeader sliceHeader;
  BufMgtRefLists refLists;
  int32_t direct_spatial_mv_pred_flag;
  int32_t filterMode;
  int32_t filterOffsetA;
  int32_t filterOffsetB;
  // Work records of the macroblock context.
  MbHeader mbHeader;
  MbPredInfo mbPredInfo;
  MbInfo mbInfo;
  alignas(16) MbPartEntry motionArea[16];
  alignas(16) int16_t sampleBuf[kMbCoefLevelsCount];
  alignas(16) int16_t coefBuf[kMbCoefBufCount];  // residual work area; entries 384 on stay zero
  int8_t sliceQp;
  uint32_t *statistics;
  MacroBlockCtx mbCtx;
  MbInfo *mbInfoRow;  // PicWidthInMbs + 1 records
  DecodeComplexityInfo decodeComplexityInfo;
  // The running QP and the pending CAVLC skip run of the slice.
  int32_t runningQp;
  uint32_t skipRun;
  // The slice's arithmetic encoder with CABAC, else null.
  CabacEncoder *cabacEncoder;
  // The sub-picture of the current macroblock in a composite picture
  // (composite 0 otherwise).
  MeSubPictureWindow subPicture;
  // The current macroblock lies neither in the first nor in the last
  // macroblock row of its slice (its eight neighbours are in the slice).
  uint32_t interior;
};

// Whether a skipped (or direct) macroblock in macroblock row mbRow whose
// first partition has the vertical list-0 vector mvY (quarter samples)
// predicts from inside its own sub-picture: whole vectors may reach the
// sub-picture's edge rows, fractional ones stay clear of the interpolation
// taps. Always true outside composite pictures.
inline bool SkipStaysInSubPicture(const MeSubPictureWindow &w, int32_t mvY, int32_t mbRow) {
  return !w.composite || VectorStaysInSubPicture(w, mvY, 16 * mbRow, 16);
}

// The sub-picture window of macroblock row mbRow in a stack of sub-pictures
// subPictureRows macroblock rows high.
MeSubPictureWindow SubPictureWindowOf(uint32_t subPictureRows, uint32_t mbRow);

// The interior flag of macroblock addr in the slice of numMbs macroblocks
// from firstMb, in a picture widthInMbs wide.
inline uint32_t MbIsInteriorOfSlice(uint32_t addr, uint32_t firstMb, uint32_t numMbs, uint32_t widthInMbs) {
  return int64_t(addr) > int64_t(firstMb) + widthInMbs &&
                 int64_t(addr) < int64_t(firstMb) - widthInMbs + int64_t(numMbs) - 1
             ? 1
             : 0;
}

struct EncoderSliceContextPool {
  int32_t count;
  uint8_t *inUse;  // count + 1 bytes; the last is never set
  MutexRecord *mutex;
  EncoderSliceContext *contexts;

  // 0, or -108 when anything cannot be allocated (what was made is freed).
  static int Create(EncoderSliceContextPool *pool, int count, EncoderCore *core, const jvtLibParams *params);
  static void Dispose(EncoderSliceContextPool *pool, EncoderCore *core);
};

constexpr int kSliceStatisticsWords = 9;

struct SliceJob {
  EncoderCore *core;
  int32_t sliceIndex;
  int32_t firstMb;
  int32_t numMbs;
  uint32_t statistics[kSliceStatisticsWords];
  uint8_t alpha;
  uint32_t bytes;      // the slice's NAL unit (header byte and RBSP) in buffer
  int32_t status;      // 0, or the failure of the slice's last run
  uint8_t *buffer;     // bufferCapacity bytes
  uint32_t bufferCapacity;
  DecodeComplexityInfo decodeComplexityInfo;
};

struct SliceJobList {
  int32_t capacity;
  // kSliceBatchBandRoom entries for the band tasks of planeBands, then one
  // task per job: a picture's batch is the bands right before the jobs.
  ThreadTask *tasks;
  SliceJob *jobs;
  // Reference planes the jobs of the next batch read, made by the batch's
  // first tasks; each job waits for them before it codes.
  HalfPelPlaneBands planeBands;
};

constexpr int kSliceBatchBandRoom = HalfPelPlaneBands::kMaxBands;

// The list's batch for count jobs, with the band tasks of planeBands in
// front of them; the count of tasks in *taskCount.
ThreadTask *SliceJobBatch(SliceJobList *list, int count, uint32_t *taskCount);

struct SliceJobParams {
  EncoderCore *core;
  EncoderSliceContext *context;
  int32_t contextSlot;
  SliceJob *job;
  int32_t firstMb;
  int32_t numMbs;
};

EncoderSliceContext *AcquireEncoderSliceContext(EncoderSliceContextPool *pool, int *index);
void ReleaseEncoderSliceContext(EncoderSliceContextPool *pool, int index);

int InitEncoderSliceContext(EncoderSliceContext *ctx, EncoderCore *core, const jvtLibParams *params);
void DisposeEncoderSliceContext(EncoderSliceContext *ctx, int interDecision);

// Bytes a slice output buffer of numMbs macroblocks is given: enough for the
// header and for the largest macroblock the writers can produce.
uint32_t SliceBufferBytesFor(uint32_t numMbs);

// Makes the list hold sliceCount jobs and assigns their macroblock ranges (with
// split, and six or more slices, the first four share 80 percent of the
// picture). 0, or -108 when the list cannot grow.
int PrepareSliceJobs(SliceJobList *list, EncoderCore *core, int sliceCount, bool split, bool alpha);
void FreeSliceJobs(SliceJobList *list);

// First macroblock and count of slice `index` of `count` over `total`
// macroblocks.
void SliceRange(uint32_t total, int count, int index, bool split, int32_t *first, int32_t *numMbs);

// The thread-pool task of one job.
void EncodeSliceJob(void *job);
