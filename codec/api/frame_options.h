// The per-frame options of frame submission that reach the encoder core:
// the far end's slice lists (received, skipped and duplicate slices, taken
// over when the core's switches ask for them) and the 16-bit frame value.
#pragma once

#include "jvtlib/params.h"

struct EncoderCore;

// Each copies one list of the record into the core: nothing and 0 without a
// record; -8969 with the core's count 0 for a list longer than
// kMaxNumSlicesForVenku. The duplicate list also clears the mark of every
// entry it takes.
int SetUpReadReceivedSlices(const FrameRateRecord *frameOptions, EncoderCore *core);
int SetUpReadSkippedSlices(const FrameRateRecord *frameOptions, EncoderCore *core);
int SetUpReadDuplicateSlices(const FrameRateRecord *frameOptions, EncoderCore *core);

// The lists whose switch is on, then the frame value. 0, or the first
// list's failure (the later lists are still taken).
int TakeFrameOptions(const FrameRateRecord *frameOptions, EncoderCore *core);

// Whether the record asks for the frame to be coded as a key frame.
inline bool IsKeyFrameRequested(const FrameRateRecord *frameOptions) {
  return frameOptions && frameOptions->forceKeyFrame != 0;
}
