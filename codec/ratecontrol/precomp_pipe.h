// The precompressor pipe: a shift register of stages that delays the source
// frames by its depth, so that the pre-filters and the low-level analysis
// (texture and flatness statistics, zero-motion costs, similarity to the
// previous frame, frame motion analysis) of several frames run side by side
// on the thread pool. Every frame leaves the pipe processed, depth - 1
// pushes after it entered.
#pragma once

#include <cstdint>

#include "codec/core/thread_pool.h"
#include "codec/ratecontrol/prefilter.h"

struct Frame;
struct FramePixels;
struct jvtLibParams;

// The pipe depth: the configured depth, else the thread count, within
// 1..255.
uint32_t PrecompPipeDepth(uint32_t threadCount, uint32_t configuredDepth);

struct PrecompPipeStage {
  Frame *frame;
  Frame *previous;             // the frame pushed before it: similarity and motion reference
  Frame *zeroMotionReference;  // the last frame pushed without the skip mark before it
  uint8_t processed;
  uint8_t fSkipEncoding;
  uint8_t fInitialPass;
  uint8_t motionOn;
  uint16_t searchRange;
};

// The argument of both job bodies.
struct PrecompJob {
  Frame *framePtr;
  Frame *previous;
  Frame *zeroMotionReference;
  DiffusionFilter *diffusionFilterPtr;
  uint8_t fSkipEncoding;
  uint8_t fInitialPass;
  uint8_t diffusionIterations;
  uint16_t blurStrength;
  uint8_t blurIterations;
  uint8_t motionOn;
  uint16_t searchRange;
  uint8_t dense;
  uint8_t useFasterSP;
};

class PrecompPipe {
 public:
  PrecompPipe() = default;
  PrecompPipe(const PrecompPipe &) = delete;
  PrecompPipe &operator=(const PrecompPipe &) = delete;
  ~PrecompPipe() { Release(); }

  // 0, or -108 with nothing left allocated. The filter work planes are
  // sized from framePixels and exist only when the parameters ask for a
  // filter.
  int Init(uint32_t threadCount, const jvtLibParams *params, ThreadPool *threadPool, const FramePixels *framePixels);
  void Release();
  // Pushes a frame (null: none) and returns the processed frame that leaves
  // the pipe, or null. settings and passType give the frames' filter
  // settings (null and -1 in single-pass encoding).
  Frame *PushPullOneFrame(Frame *frame, Frame *newestWindowFrame, uint8_t skip, uint8_t initialPass,
                          PreprocessSettingsRecord *settings, int32_t passType, const jvtLibParams *params);
  uint32_t inFlight() const { return inFlight_; }
  uint32_t depth() const { return depth_; }

 private:
  void Run(PreprocessSettingsRecord *settings, int32_t passType, const jvtLibParams *params);

  PrecompPipeStage *stages_ = nullptr;
  uint32_t depth_ = 0;
  uint32_t inFlight_ = 0;
  Frame *lastPushed_ = nullptr;
  Frame *lastKept_ = nullptr;
  uint32_t lastWasSkipped_ = 0;
  DiffusionFilter *filters_ = nullptr;
  ThreadPool *threadPool_ = nullptr;
  ThreadTask *preprocessingTasks_ = nullptr;
  ThreadTask *analysisTasks_ = nullptr;
  PrecompJob *jobs_ = nullptr;
};

// The job bodies: the pre-filters of a frame, and its low-level analysis.
void S_ThreadedPrecompPipe_Preprocessing(void *job);
void S_ThreadedPrecompPipe_LowLevelAnalysis(void *job);
