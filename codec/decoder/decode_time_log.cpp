/*
 * Collects the decode complexity of slices and turns it into one estimated time per logged
 * picture. Each slice fills the record in its own SliceDec, and finishing the slice adds that
 * record to the context's complexityInfo, from which the log step takes its estimate. The set-up
 * must run first, since the steps from slice start to log return at once while decodeTimeFps is
 * zero.
 */
#include "codec/decoder/decode_time_log.h"

#include <mutex>

#include "codec/core/decode_complexity.h"
#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/decoder/deco_context.h"

void DecoInitDecodeTimeModel(DecoContext *context, uint8_t frameRate) {
  context->dpbModelFlag = frameRate;
  context->decodeTimeFps = frameRate;
  context->decodeTimePictures = 0;
  if (frameRate) {
    context->complexityInfo.Reset();
    context->decodeTimeModel.Reset();
  } else {
    context->decodeTimeModel.Init(0);
  }
}

void DecoReleaseDecodeTimeModel(DecoContext *context) {
  // A set-up with frame rate 0 leaves dpbModelFlag at 0, so the neutral model is not freed here.
  if (context->dpbModelFlag && context->decodeTimeModel.dpbSizeInFrames_ > 1) context->decodeTimeModel.FreeStorage();
}

void DecoStartSliceComplexity(DecoContext *context, SliceDec *dec, uint32_t unitBytes) {
  if (!context->decodeTimeFps) return;
  dec->sliceComplexity.Reset();
  dec->sliceComplexity.SetHeaderBits(unitBytes * 8);
}

void DecoAddSliceHeaderBits(DecoContext *context, SliceDec *dec, uint64_t headerBits) {
  if (context->decodeTimeFps) dec->sliceComplexity.AddFrameBits(static_cast<uint32_t>(headerBits));
}

void DecoFinishSliceComplexity(DecoContext *context, SliceDec *dec) {
  if (!context->decodeTimeFps) return;
  // Slices run on pool threads and share this sum, while the slice's own record needs no lock.
  MutexLock(context->mutex);
  context->complexityInfo.Add(dec->sliceComplexity);
  MutexUnlock(context->mutex);
}

void DecoAccumulateMbComplexity(DecoContext *context, SliceDec *dec, const MacroBlockCtx &mb, uint32_t mbBits) {
  if (context->decodeTimeFps) dec->sliceComplexity.AccumulateMb(mb, mbBits);
}

void DecoLogDecodeTime(DecoContext *context, const Frame *frame) {
  if (!context->decodeTimeFps || !frame) return;
  static std::once_flag headerPrinted;
  std::call_once(headerPrinted, [] { PrintDecodeTimeHeader(0); });
  // Whole microseconds: 30 frames per second give 33333. The return above rules out a zero
  // divisor.
  const uint32_t durationUsec = 1000000u / context->decodeTimeFps;
  const uint8_t sliceType = frame->sliceType;
  const uint32_t estimate = frame->isReference ? context->complexityInfo.EstimateDecodeTimeInUsec(sliceType) : 1000;
  // The model learns I pictures from the slice type; the pictures are
  // counted per decoder.
  context->decodeTimeModel.AddFrame(estimate, durationUsec, sliceType, context->decodeTimePictures++);
  context->decodeTimeModel.LogFrame();
}
