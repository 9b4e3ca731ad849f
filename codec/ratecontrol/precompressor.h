// The precompressor: between the library's encode-frame operation and the
// encoder core's frame ordering. Source frames pass the pipe (pre-filters
// and low-level analysis), enter the frame window, get their scene-change
// decision as its newest entry and their complexity and picture type at its
// current position; pictures whose later reference was taken away (an IDR
// picture, a reference request, the end of the input) are retyped as P.
// Frames leave group by group, in display order.
#pragma once

#include <cstdint>

#include "codec/core/thread_pool.h"
#include "codec/ratecontrol/frame_container_window.h"
#include "codec/ratecontrol/frame_type_decision.h"
#include "codec/ratecontrol/precomp_pipe.h"
#include "codec/ratecontrol/scene_change.h"

struct Frame;
struct FramePixels;
class MultiPassComp;
struct jvtLibParams;

struct Precompressor {
  SceneChangeDetector *detector;
  FrameTypeDecider decider;
  uint16_t *motionCostHistory;     // lookAhead + lookBehind entries
  uint16_t *motionCostCurrent;     // element lookBehind - 1
  uint8_t *sceneFlagHistory;
  uint8_t *sceneFlagCurrent;
  uint32_t lookAhead;
  uint32_t lookBehind;  // frames of past motion that enter a complexity, 1..255
  ThreadPool *threadPool;
  FrameContainerWindow window;
  PrecompPipe *pipe;

  // 0, 1 (out of memory) or the frame-type decider's failure; on failure
  // everything is released again.
  int Init(uint32_t threadCount, const jvtLibParams *params, ThreadPool *pool, const FramePixels *framePixels);
  void Release();
  // Pushes one source frame (null at the end of the input, to drain) and
  // returns in out[0 .. *count - 1], oldest first, the frames that became
  // ready, at most capacity of them (capacity: PrecompGroupSize, which can
  // exceed one byte). mpc is the multipass controller, null in
  // single-pass encoding. Returns 0.
  int PushFrame(MultiPassComp *mpc, const jvtLibParams *params, Frame *frame, Frame **out, uint32_t capacity,
                uint32_t *count);
  // Frames held: in the window and in flight in the pipe.
  uint32_t HeldFrames() const;

  // notInitial: -1 without a multipass controller, 0 in its initial pass
  // (which records what it decides), 1 in later passes (which take the
  // recorded scene flags, complexities and types).
  void AnalyseMotion(MultiPassComp *mpc, const jvtLibParams *params, int32_t notInitial);
  void DecideSceneChangeAndFrameType(MultiPassComp *mpc, const jvtLibParams *params, int32_t notInitial);
  void SetAutoBlurStrength(MultiPassComp *mpc, const jvtLibParams *params);
  void RetypeFramesAsP(MultiPassComp *mpc);
  void RetypeRecordedAsP(MultiPassComp *mpc);
};

// 0 and *out, or -108 (no memory, also Init's 1) or Init's failure with
// *out null.
// framePixels sizes the pipe's filter planes.
int PrecompressorNew(uint32_t threadCount, const jvtLibParams *params, Precompressor **out, ThreadPool *pool,
                     const FramePixels *framePixels);
void PrecompressorDispose(Precompressor *precompressor);

// The window sizes of the parameters: the group of a reference picture and
// the non-reference pictures before it (one more with field coding).
uint32_t PrecompGroupSize(const jvtLibParams *params);
// The automatic blur strength for a frame's motion measure.
uint16_t AutoBlurStrength(uint32_t motionMeasure);
