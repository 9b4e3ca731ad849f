/*
 * Divides a picture into slice jobs, each with its own output buffer, and lends them coding
 * contexts from a pool. PrepareSliceJobs lays out the jobs, SliceJobBatch joins their tasks with
 * the half-pel band tasks, and EncodeSliceJob runs on each slice task, waiting for the bands
 * before it takes a context and leaving the result in its job. The pool's inUse bytes are shared
 * by the running tasks, so they are taken and given back under its mutex. Jobs and buffers are
 * kept between calls and replaced when more room is needed.
 */
#include "codec/encoder/slice_jobs.h"

#include <cstring>
#include <new>

#include "jvtlib/params.h"
#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/decision/faster_decision.h"
#include "codec/encoder/picture_driver.h"
#include "codec/encoder/slice_encode.h"
#include "codec/loopfilter/loop_filter.h"

namespace {

// The largest macroblock either coder writes: 384 levels at the longest
// level code (under 48 bits with CABAC's bypass escapes at QP 0, less with
// CAVLC) plus the header and the vectors, rounded up. The writers are
// bounded by the buffer in any case: a slice that would not fit fails its
// picture instead of writing past the buffer.
constexpr uint32_t kMaxBytesPerMb = 3072;
constexpr uint32_t kSliceHeaderBytes = 4096;

}  // namespace

uint32_t SliceBufferBytesFor(uint32_t numMbs) { return numMbs * kMaxBytesPerMb + kSliceHeaderBytes; }

// A failure returns with whatever was allocated still in the pool; Dispose releases it.
int EncoderSliceContextPool::Create(EncoderSliceContextPool *pool, int count, EncoderCore *core,
                                    jvtLibParams *params) {
  if (!pool || count < 1) return kParamErr;
  pool->count = 0;
  pool->inUse = static_cast<uint8_t *>(JvtCalloc(size_t(count) + 1, 1));
  pool->mutex = MutexCreate();
  pool->contexts = static_cast<EncoderSliceContext *>(AlignedCalloc16(size_t(count) * sizeof(EncoderSliceContext)));
  if (!pool->inUse || !pool->mutex || !pool->contexts) return kMemFullErr;
  for (int i = 0; i < count; ++i) {
    const int status = InitEncoderSliceContext(&pool->contexts[i], core, params);
    // Counted before the status is checked, so that Dispose also reaches a context whose setup
    // stopped halfway.
    pool->count = i + 1;
    if (status != kNoErr) return status;
  }
  return kNoErr;
}

void EncoderSliceContextPool::Dispose(EncoderSliceContextPool *pool, EncoderCore *core) {
  if (!pool) return;
  JvtFree(pool->inUse);
  pool->inUse = nullptr;
  if (pool->contexts) {
    for (int i = 0; i < pool->count; ++i)
      DisposeEncoderSliceContext(&pool->contexts[i], core ? core->interDecision : 0);
    AlignedFree16(pool->contexts);
    pool->contexts = nullptr;
  }
  if (pool->mutex) MutexDispose(pool->mutex);
  pool->mutex = nullptr;
  pool->count = 0;
}

// Takes the first free context and does not wait: when all are in use it returns null and leaves
// index unwritten.
EncoderSliceContext *AcquireEncoderSliceContext(EncoderSliceContextPool *pool, int *index) {
  MutexLock(pool->mutex);
  for (int i = 0; i < pool->count; ++i) {
    if (!pool->inUse[i]) {
      pool->inUse[i] = 1;
      MutexUnlock(pool->mutex);
      *index = i;
      return &pool->contexts[i];
    }
  }
  MutexUnlock(pool->mutex);
  return nullptr;
}

void ReleaseEncoderSliceContext(EncoderSliceContextPool *pool, int index) {
  MutexLock(pool->mutex);
  // An index outside the pool is ignored.
  if (index >= 0 && index < pool->count) pool->inUse[index] = 0;
  MutexUnlock(pool->mutex);
}

int InitEncoderSliceContext(EncoderSliceContext *ctx, EncoderCore *core, jvtLibParams *params) {
  ctx->mbInfoRow = static_cast<MbInfo *>(AlignedCalloc16((core->widthInMbs + 1) * sizeof(MbInfo)));
  if (!ctx->mbInfoRow) return kMemFullErr;
  ctx->fasterSP = core->fasterSP;
  const int status = ctx->fasterSP
                         ? InitModeDecision_FasterSP(&ctx->modeDecision, int(core->widthInMbs), int(core->heightInMbs), params)
                         : InitModeDecision(&ctx->modeDecision, int(core->widthInMbs), int(core->heightInMbs), params);
  if (status != kNoErr) return status;
  // The CABAC coder is allocated only if the picture parameter set selects it; otherwise the
  // pointer stays null from the pool's zeroed memory, and the mode decision receives that null.
  if (core->pps.entropy_coding_mode_flag) {
    ctx->cabacEncoder = static_cast<CabacEncoder *>(AlignedCalloc16(sizeof(CabacEncoder)));
    if (!ctx->cabacEncoder) return kMemFullErr;
  }
  ctx->modeDecision.cabacEngine = ctx->cabacEncoder;
  ctx->mbInfo.mbParts = ctx->motionArea;
  AttachMacroBlockBuffers(&ctx->mbHeader, &ctx->mbPredInfo, &ctx->mbInfo, ctx->sampleBuf, &ctx->mbCtx);
  ctx->mbCtx.mbCoefBuf = ctx->coefBuf;
  return kNoErr;
}

void DisposeEncoderSliceContext(EncoderSliceContext *ctx, int interDecision) {
  (void)interDecision;
  AlignedFree16(ctx->mbInfoRow);
  ctx->mbInfoRow = nullptr;
  AlignedFree16(ctx->cabacEncoder);
  ctx->cabacEncoder = nullptr;
  DisposeModeDecision(&ctx->modeDecision);
}

// Each slice's end is computed by the same expression as the next slice's start, so rounding
// leaves neither gap nor overlap. An even split of 100 macroblocks into 3 gives 0-32, 33-65 and
// 66-99, that is 33, 33 and 34. count must not be zero.
void SliceRange(uint32_t total, int count, int index, bool split, int32_t *first, int32_t *numMbs) {
  const uint64_t T = total;
  if (count >= 6 && split) {
    // The first four slices share 80 percent of the macroblocks and the others the rest. For 3600
    // macroblocks and 8 slices, X is 2880 and R is 720: slice 1 starts at 720 with 720
    // macroblocks, slice 5 at 2880 + 180 = 3060 with 180.
    const uint64_t X = T * 80 / 100, R = T - X;
    if (index < 4) {
      const uint64_t a = uint64_t(index) * X / 4, b = uint64_t(index + 1) * X / 4;
      *first = int32_t(a);
      *numMbs = int32_t(b - a);
    } else {
      const uint64_t n = uint64_t(count - 4), j = uint64_t(index - 4);
      const uint64_t a = j * R / n, b = (j + 1) * R / n;
      *first = int32_t(X + a);
      *numMbs = int32_t(b - a);
    }
    return;
  }
  const uint64_t a = uint64_t(index) * T / uint64_t(count), b = uint64_t(index + 1) * T / uint64_t(count);
  *first = int32_t(a);
  *numMbs = int32_t(b - a);
}

void FreeSliceJobs(SliceJobList *list) {
  if (!list) return;
  if (list->jobs) {
    // The buffers belong to the jobs, so they go before the job array. Capacity is still 0 when
    // PrepareSliceJobs cleans up after a failed array allocation.
    for (int i = 0; i < list->capacity; ++i) AlignedFree16(list->jobs[i].buffer);
  }
  JvtFree(list->tasks);
  JvtFree(list->jobs);
  list->tasks = nullptr;
  list->jobs = nullptr;
  list->capacity = 0;
  FreeSavedSliceRecords(list);
}

// The three arrays share one capacity, so they are released together and it returns to 0.
void FreeSavedSliceRecords(SliceJobList *list) {
  auto release = [](auto *&records) {
    JvtFree(records);
    records = nullptr;
  };
  release(list->savedMotion);
  release(list->savedDecisions);
  release(list->savedFaster);
  list->savedCapacity = 0;
}

int PrepareSliceJobs(SliceJobList *list, EncoderCore *core, int sliceCount, bool split, bool alpha) {
  if (!list || !core || sliceCount < 1) return kParamErr;
  bool rebuilt = false;
  // The arrays only grow; a smaller count reuses the front of them. Tasks hold pointers into the
  // job array, so both are replaced together.
  if (sliceCount > list->capacity) {
    FreeSliceJobs(list);
    list->tasks = static_cast<ThreadTask *>(JvtCalloc(size_t(kSliceBatchBandRoom + sliceCount), sizeof(ThreadTask)));
    list->jobs = static_cast<SliceJob *>(JvtCalloc(size_t(sliceCount), sizeof(SliceJob)));
    if (!list->tasks || !list->jobs) {
      FreeSliceJobs(list);
      return kMemFullErr;
    }
    list->capacity = sliceCount;
    for (int i = 0; i < sliceCount; ++i) {
      SliceJob &job = list->jobs[i];
      job.core = core;
      job.sliceIndex = i;
      job.alpha = alpha ? 1 : 0;
      list->tasks[kSliceBatchBandRoom + i] = ThreadTask{EncodeSliceJob, &job};
    }
    rebuilt = true;
  }
  const uint32_t total = core->widthInMbs * core->heightInMbs;
  for (int i = 0; i < sliceCount; ++i) {
    SliceJob &job = list->jobs[i];
    SliceRange(total, sliceCount, i, split, &job.firstMb, &job.numMbs);
    // Output buffers are sized from the slice and grow with it.
    const uint32_t need = SliceBufferBytesFor(uint32_t(job.numMbs));
    if (job.bufferCapacity < need) {
      // The old contents are not carried over. A failed allocation leaves capacity 0, so a later
      // call tries again instead of trusting the old size.
      AlignedFree16(job.buffer);
      job.buffer = static_cast<uint8_t *>(AlignedAlloc16(need));
      job.bufferCapacity = job.buffer ? need : 0;
      if (!job.buffer) return kMemFullErr;
    }
  }
  if (rebuilt && core->intraRefresh == 2) {
    if (core->sliceRefreshCapacity < uint32_t(sliceCount)) {
      // The new array is obtained before the old one is freed, so a failure leaves the positions
      // and their capacity matching.
      uint32_t *grown = static_cast<uint32_t *>(JvtCalloc(size_t(sliceCount), sizeof(uint32_t)));
      if (!grown) return kMemFullErr;
      JvtFree(core->sliceRefreshPositions);
      core->sliceRefreshPositions = grown;
      core->sliceRefreshCapacity = uint32_t(sliceCount);
    }
    // Each slice's refresh restarts at its own first macroblock, and only when the job array was
    // rebuilt; otherwise the positions reached so far are kept.
    for (int i = 0; i < sliceCount; ++i) core->sliceRefreshPositions[i] = uint32_t(list->jobs[i].firstMb);
  }
  return kNoErr;
}

ThreadTask *SliceJobBatch(SliceJobList *list, int count, uint32_t *taskCount) {
  // Slice tasks sit at a fixed offset, and the band tasks are placed right before them so that
  // both form one unbroken run. With 3 bands the run starts 3 entries before the first slice task.
  // bandCount must not exceed kSliceBatchBandRoom.
  ThreadTask *bands = list->tasks + kSliceBatchBandRoom - list->planeBands.bandCount;
  const uint32_t n = HalfPelPlaneBands_Tasks(&list->planeBands, bands);
  *taskCount = n + uint32_t(count);
  return bands;
}

void EncodeSliceJob(void *argument) {
  SliceJob *job = static_cast<SliceJob *>(argument);
  EncoderCore *core = job->core;
  // Waiting comes before the context is taken, so a task held up by the bands does not keep a
  // context from others.
  if (core->sliceJobs.planeBands.bandCount > 0) HalfPelPlaneBands_Wait(&core->sliceJobs.planeBands);
  int slot = 0;
  EncoderSliceContext *ctx = AcquireEncoderSliceContext(&core->sliceContextPool, &slot);
  if (!ctx) {
    job->status = kErrBadInput;
    return;
  }
  // There is no release here because EncodeSlice gives the context back itself. A second release
  // could free a slot that another task has taken in the meantime.
  SliceJobParams p{core, ctx, slot, job, job->firstMb, job->numMbs};
  // The status stays with the job: the picture driver refuses a picture
  // whose slices did not all succeed.
  job->status = EncodeSlice(&p);
}
