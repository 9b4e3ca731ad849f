// Slice feedback of the video-chat usage: the far end tells the encoder, per
// frame, which slices it received, which it skipped and which it got twice
// (each slice named by its first macroblock). The slice loop and the mode
// decisions act on the lists: a picture with slices lost is refreshed, a
// skipped slice is coded with skipped macroblocks only, and a duplicated
// slice gets no intra refresh. Also kept here: the running bit count of the
// picture in coding, behind the frame-size guard of the mode decisions, and
// the per-slice statistics words.
#pragma once

#include <cstdint>

#include "jvtlib/params.h"

struct EncoderCore;
struct Frame;
struct MbHeader;

// One list: its switch (from the parameter record), the count taken with
// the last frame and the first macroblocks of the slices.
struct SliceFeedbackList {
  uint32_t setting;
  uint32_t count;
  uint16_t entries[kMaxNumSlicesForVenku];
};

struct SliceFeedback {
  SliceFeedbackList received;
  SliceFeedbackList skipped;
  SliceFeedbackList duplicate;
  // Mark i is set by the slice whose first macroblock is duplicate entry i,
  // at its start; the frame options clear the marks of the entries they take.
  uint32_t duplicateMarks[kMaxNumSlicesForVenku];
  uint16_t frameValue;  // the 16-bit value of the last frame's options
  // Bits written so far in the picture in coding (with a frame-size limit
  // only); raised by every slice job, read by the mode decisions.
  uint32_t pictureBits;
};

// The switches from the parameter record (its three real-time settings:
// received, skipped, duplicate slices), every count 0.
void InitSliceFeedback(SliceFeedback *feedback, const jvtLibParams *params);

// What the slice starting at firstMb of the picture in coding is told before
// its first macroblock. Also sets the duplicate marks of the slice.
struct SliceFeedbackFlags {
  uint8_t refresh;   // every macroblock intra
  uint8_t skipOnly;  // every macroblock skipped
};
SliceFeedbackFlags TakeSliceFeedback(EncoderCore *core, const Frame *pic, uint32_t sliceType, uint32_t firstMb);

// Whether the macroblock at addr of a slice starting at firstMb is at an
// intra-refresh position (P slices only); a slice the far end got twice is
// not refreshed.
bool IsIntraRefreshMb(const EncoderCore *core, uint32_t sliceType, uint32_t addr, uint32_t firstMb);
bool IsRefreshCancelledByDuplicate(const SliceFeedback &feedback, uint32_t firstMb);
// The mark of entry i of the duplicate list: 0 unless the list is switched
// on, holds 1 to kMaxNumSlicesForVenku - 1 entries and i is one of them.
uint32_t GetDuplicateSliceMark(const SliceFeedback &feedback, uint32_t i);

// The running bit count of the picture in coding: cleared before every trial,
// raised by the macroblock loop (atomically: the slice jobs share it).
void ResetPictureBits(EncoderCore *core);
void AddPictureBits(EncoderCore *core, uint32_t bits);
// The frame-size guard: once the picture has written more bits than its
// limit, the rest of its macroblocks are coded at twice their QP (at most
// 51).
bool PictureExceedsSizeLimit(const EncoderCore *core);

// The nine statistics words of a slice, counted by the macroblock loop for
// every macroblock by the way it was coded.
enum SliceStatisticsWord {
  kSliceStatPSkip = 0,        // P_Skip
  kSliceStatBSkip = 1,        // B_Skip
  kSliceStatInter8x8 = 4,     // coded inter, 8x8 transform
  kSliceStatInter4x4 = 5,     // coded inter, 4x4 transform
  kSliceStatIntra4x4 = 6,
  kSliceStatIntra8x8 = 7,
  kSliceStatIntra16x16 = 8,
};
void CountSliceMb(uint32_t *words, const MbHeader *h);
uint32_t SkippedMbsOfSlice(const uint32_t *words);
uint32_t IntraMbsOfSlice(const uint32_t *words);
