/*
 * Delays frames in a row of stages and does their filtering and analysis in batches. Each push
 * fills stage 0, takes the frame out of the last stage and moves the rest up by one. Work starts
 * only when an unprocessed frame has reached the last stage; Run then handles it together with the
 * waiting frames right behind it. With depth 4 the fourth push processes frames 1 to 4, the next
 * three pushes only hand out finished frames, and the eighth processes 5 to 8. The pipe keeps
 * pointers to frames but does not release them.
 */
#include "codec/ratecontrol/precomp_pipe.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/inter/half_pel_build.h"
#include "codec/inter/inter.h"
#include "codec/motion/frame_motion.h"
#include "codec/ratecontrol/texture_analysis.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"

// With 8 threads and no configured depth the result is 8; 0 and 0 give 1, and a configured 300
// gives 255.
uint32_t PrecompPipeDepth(uint32_t threadCount, uint32_t configuredDepth) {
  const uint32_t depth = configuredDepth > 0 ? configuredDepth : threadCount;
  return depth < 1 ? 1 : depth > 255 ? 255 : depth;
}

int PrecompPipe::Init(uint32_t threadCount, const jvtLibParams *params, ThreadPool *threadPool,
                      const FramePixels *framePixels) {
  Release();
  depth_ = PrecompPipeDepth(threadCount, params->precompPipeDepth);
  threadPool_ = threadPool;
  stages_ = static_cast<PrecompPipeStage *>(AlignedCalloc16(sizeof(PrecompPipeStage) * depth_));
  filters_ = static_cast<DiffusionFilter *>(AlignedCalloc16(sizeof(DiffusionFilter) * depth_));
  preprocessingTasks_ = static_cast<ThreadTask *>(AlignedCalloc16(sizeof(ThreadTask) * depth_));
  analysisTasks_ = static_cast<ThreadTask *>(AlignedCalloc16(sizeof(ThreadTask) * depth_));
  jobs_ = static_cast<PrecompJob *>(AlignedCalloc16(sizeof(PrecompJob) * depth_));
  if (!stages_ || !filters_ || !preprocessingTasks_ || !analysisTasks_ || !jobs_) {
    Release();
    return kMemFullErr;
  }
  // The work planes serve only frames that are filtered.
  if ((params->diffusionFilter || params->blurFilterIterations) && framePixels) {
    // Rounds the height up to whole macroblock rows of 16 lines: 1080 becomes 1088.
    const uint32_t height16 = (framePixels->yHeight + 15) & ~15u;
    for (uint32_t j = 0; j < depth_; ++j) {
      if (DiffusionFilter::Init(&filters_[j], framePixels->yRowBytes, height16) != kNoErr) {
        Release();
        return kMemFullErr;
      }
    }
  }
  return kNoErr;
}

// The filters go first, while depth_ still tells how many there are. Pointers and counts are then
// cleared, so the pipe can be released again or initialised anew.
void PrecompPipe::Release() {
  if (filters_)
    for (uint32_t j = 0; j < depth_; ++j) DiffusionFilter::Release(&filters_[j]);
  AlignedFree16(stages_);
  AlignedFree16(filters_);
  AlignedFree16(preprocessingTasks_);
  AlignedFree16(analysisTasks_);
  AlignedFree16(jobs_);
  stages_ = nullptr;
  filters_ = nullptr;
  preprocessingTasks_ = analysisTasks_ = nullptr;
  jobs_ = nullptr;
  depth_ = inFlight_ = lastWasSkipped_ = 0;
  lastPushed_ = lastKept_ = nullptr;
}

// A null frame still moves the stages by one, which is how the last frames are drained. The return
// value is null as long as the last stage is empty.
Frame *PrecompPipe::PushPullOneFrame(Frame *frame, Frame *newestWindowFrame, uint8_t skip, uint8_t initialPass,
                                     PreprocessSettingsRecord *settings, int32_t passType,
                                     const jvtLibParams *params) {
  if (depth_ == 0) return nullptr;
  PrecompPipeStage &first = stages_[0];
  first.frame = frame;
  first.processed = 0;
  first.fSkipEncoding = skip;
  first.fInitialPass = initialPass;
  first.motionOn = params->precompMotion;
  first.searchRange = uint16_t(params->mvRange);
  // With nothing in flight the preceding frame has already left for the window, so the caller's
  // newest window frame takes its place. At depth 1 that is the case on every push.
  first.previous = inFlight_ > 0 ? lastPushed_ : newestWindowFrame;
  // After a skipped frame the reference falls back to the last kept one: for A kept, B skipped,
  // then C, previous is B but the zero-motion reference is A. Both fields are read before
  // lastPushed_ and lastKept_ move on, or a frame would become its own reference.
  first.zeroMotionReference = (lastWasSkipped_ && first.previous) ? lastKept_ : first.previous;
  if (frame) lastPushed_ = frame;
  if (!skip && frame) {
    lastWasSkipped_ = 0;
    lastKept_ = frame;
  } else {
    lastWasSkipped_ = 1;
  }
  if (frame) inFlight_++;
  // At depth 1 this is the stage just filled, so the frame is processed and returned in the same
  // push.
  PrecompPipeStage &last = stages_[depth_ - 1];
  if (last.frame && !last.processed) Run(settings, passType, params);
  Frame *out = last.frame;
  if (out) inFlight_--;
  // Copies from the end downwards, so that no stage is overwritten before it has moved on. Stage 0
  // is cleared afterwards, or its frame would remain in the pipe twice.
  for (uint32_t k = depth_ - 1; k > 0; --k) stages_[k] = stages_[k - 1];
  std::memset(&stages_[0], 0, sizeof(PrecompPipeStage));
  return out;
}

void PrecompPipe::Run(PreprocessSettingsRecord *settings, int32_t passType, const jvtLibParams *params) {
  uint32_t jobCount = 0;
  bool anyFilter = false;
  for (uint32_t j = 0; j < depth_; ++j) {
    // Job 0 is the oldest frame, in the last stage. The walk ends at the first empty or finished
    // stage, so a null push splits a batch.
    PrecompPipeStage &stage = stages_[depth_ - 1 - j];
    if (!stage.frame || stage.processed) break;
    PreprocessSettings s{};
    // The settings are looked up when the batch runs, not when the frame was pushed.
    GetFramePreprocessSettings(settings, passType, params, stage.frame->displayIndex, &s);
    anyFilter = anyFilter || s.diffusionIterations || s.blurIterations;
    PrecompJob &job = jobs_[j];
    job.framePtr = stage.frame;
    job.previous = stage.previous;
    job.zeroMotionReference = stage.zeroMotionReference;
    // Each job gets its own work planes, so jobs filtering side by side do not share scratch
    // memory.
    job.diffusionFilterPtr = &filters_[j];
    job.fSkipEncoding = stage.fSkipEncoding;
    job.fInitialPass = stage.fInitialPass;
    job.diffusionIterations = s.diffusionIterations;
    job.blurIterations = s.blurIterations;
    job.blurStrength = s.blurStrength;
    job.motionOn = stage.motionOn;
    job.searchRange = stage.searchRange;
    job.dense = params->precompDenseFieldFlag;
    job.useFasterSP = params->useFasterSP;
    preprocessingTasks_[j] = {S_ThreadedPrecompPipe_Preprocessing, &job};
    analysisTasks_[j] = {S_ThreadedPrecompPipe_LowLevelAnalysis, &job};
    stage.processed = 1;
    jobCount++;
  }
  if (jobCount == 0) return;
  // All filtering is done before any analysis: a job's previous frame is
  // another job's frame.
  if (anyFilter) {
    // A single job runs on the calling thread and does not involve the pool.
    if (jobCount == 1) S_ThreadedPrecompPipe_Preprocessing(&jobs_[0]);
    else ThreadedBatchProcess(threadPool_, preprocessingTasks_, jobCount);
  }
  if (jobCount == 1) S_ThreadedPrecompPipe_LowLevelAnalysis(&jobs_[0]);
  else ThreadedBatchProcess(threadPool_, analysisTasks_, jobCount);
}

// Filters the frame's pixels in place. A frame marked as skipped is passed over even when its
// settings ask for a filter.
void S_ThreadedPrecompPipe_Preprocessing(void *argument) {
  PrecompJob *job = static_cast<PrecompJob *>(argument);
  if (job->fSkipEncoding || !(job->diffusionIterations || job->blurIterations)) return;
  // A slot without work planes (no filter configured) filters nothing.
  if (!job->diffusionFilterPtr || !job->diffusionFilterPtr->conductance) return;
  DiffuseAndBlurFrame(job->diffusionFilterPtr, &job->framePtr->pixels, job->diffusionIterations, job->blurIterations,
                      job->blurStrength);
}

// Texture and flatness are computed for frames that are not skipped, whatever the pass. Similarity
// and motion follow only with fInitialPass set, which Precompressor also does for single-pass
// encoding.
void S_ThreadedPrecompPipe_LowLevelAnalysis(void *argument) {
  PrecompJob *job = static_cast<PrecompJob *>(argument);
  Frame *f = job->framePtr;
  Frame *p = job->previous;
  FramePixels &fp = f->pixels;
  const bool sse2 = SimdLevel == 1;
  if (!job->fSkipEncoding) {
    if (sse2) TextureStats_Compute_SSE2(&f->textureStats, fp.yOrigin, fp.yRowBytes);
    else TextureStats_Compute(&f->textureStats, fp.yOrigin, fp.yRowBytes);
    if (job->useFasterSP) {
      (sse2 ? FlatnessInfo_Compute_SSE2 : FlatnessInfo_Compute)(&f->flatnessInfo, fp.yOrigin, fp.yRowBytes, fp.uvOrigin,
                                                                fp.uvRowBytes, f->displayIndex);
      if (sse2) CalculateZeroMotionCostL0(job->zeroMotionReference, f, &f->motionInfo);
    }
  }
  if (job->fInitialPass != 1) return;
  f->planeSimilarity = 0.0f;
  if (p) {
    const int32_t w = int32_t(fp.yWidth), h = int32_t(fp.yHeight), rb = int32_t(fp.yRowBytes);
    // One row stride serves both planes, so the two frames must have the same layout.
    f->planeSimilarity = sse2 ? ComputePlaneCorrelation_SSE2(fp.yOrigin, p->pixels.yOrigin, w, h, rb)
                              : ComputePlaneCorrelation(fp.yOrigin, p->pixels.yOrigin, w, h, rb);
  }
  if (!job->motionOn) return;
  if (!p) {
    // With no frame to search against, the texture measure serves as the motion cost.
    f->frameMotionCost = f->textureStats.textureMeasure;
    return;
  }
  HalfPelPlanes *planes = p->pixels.halfPelPlanes;
  // Each branch pairs a search with the averaging that belongs to it; the two have to be changed
  // together.
  if (job->useFasterSP && sse2) {
    HalfPelPlanes_EnsureAllocated(planes);
    if (planes) {
      // Set before the pending planes are computed, so that the computation finds the flag in
      // place.
      planes->borderOnly.store(1);
      if (planes->planesPending.load()) HalfPelPlanes_EnsureComputed(planes);
    }
    AnalyseMotionMbRangeSubsampled(job->searchRange, p, nullptr, 0, f->motionInfo.numMbs, 0, job->dense, f,
                                   &f->motionInfo);
    f->motionInfo.ComputeAverageCostSubsampled(job->dense);
  } else {
    AnalyseMotionMbRange(job->searchRange, p, nullptr, 0, f->motionInfo.numMbs, 0, f, &f->motionInfo);
    f->motionInfo.ComputeAverageCost();
  }
  f->frameMotionCost = f->motionInfo.costAverage;
  HalfPelPlanes_MarkPending(planes);
}
