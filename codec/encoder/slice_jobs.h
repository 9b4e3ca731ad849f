// Slice jobs: a picture is coded as a batch of jobs on the library's thread
// pool, one per slice, each in a slice context taken from a pool that holds
// exactly one context per thread, writing into its own output buffer.
#pragma once

#include <cstdint>

#include "codec/core/decode_complexity.h"
#include "codec/core/thread_pool.h"
#include "codec/encoder/context/slice_context.h"
#include "codec/encoder/slice_feedback.h"
#include "codec/inter/half_pel_build.h"

struct EncoderCore;
struct Mb16x16MotionResult;
struct jvtLibParams;

struct EncoderSliceContextPool {
  int32_t count;
  uint8_t *inUse;  // count + 1 bytes; the last is never set
  MutexRecord *mutex;
  EncoderSliceContext *contexts;

  // 0, or -108 when anything cannot be allocated (what was made is freed).
  static int Create(EncoderSliceContextPool *pool, int count, EncoderCore *core, jvtLibParams *params);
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
  SliceSizeLimit sizeLimit;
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
  // The picture's per-macroblock records that the mode decisions refine as
  // they code (motion and decision records, the faster path's 16x16
  // records) as the last batch found them, kept while its slices may be
  // coded again; savedCapacity records each. savedFasterMade: the faster
  // records were made (else the slices found them cleared).
  MbMotionInfo *savedMotion;
  MbDecisionInfo *savedDecisions;
  Mb16x16MotionResult *savedFaster;
  uint32_t savedCapacity;
  uint8_t savedFasterMade;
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

int InitEncoderSliceContext(EncoderSliceContext *ctx, EncoderCore *core, jvtLibParams *params);
void DisposeEncoderSliceContext(EncoderSliceContext *ctx, int interDecision);

// Bytes a slice output buffer of numMbs macroblocks is given: enough for the
// header and for the largest macroblock the writers can produce.
uint32_t SliceBufferBytesFor(uint32_t numMbs);

// Makes the list hold sliceCount jobs and assigns their macroblock ranges (with
// split, and six or more slices, the first four share 80 percent of the
// picture). 0, or -108 when the list cannot grow.
int PrepareSliceJobs(SliceJobList *list, EncoderCore *core, int sliceCount, bool split, bool alpha);
void FreeSliceJobs(SliceJobList *list);
// Frees the saved records of the list (FreeSliceJobs does too).
void FreeSavedSliceRecords(SliceJobList *list);

// First macroblock and count of slice `index` of `count` over `total`
// macroblocks.
void SliceRange(uint32_t total, int count, int index, bool split, int32_t *first, int32_t *numMbs);

// The thread-pool task of one job.
void EncodeSliceJob(void *job);
