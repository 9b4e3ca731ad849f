// Slice feedback of the video-chat usage: the far end tells the encoder, per
// frame, which slices it received, which it skipped and which it got twice
// (each slice named by its first macroblock). The slice loop and the mode
// decisions act on the lists: a picture with slices lost is refreshed, a
// skipped slice is coded with skipped macroblocks only, and a duplicated
// slice gets no intra refresh. Also kept here: the frame-size guard of the
// mode decisions, and the per-slice statistics words.
#pragma once

#include <cstdint>

#include "jvtlib/params.h"

struct EncoderCore;
struct Frame;
struct MbHeader;
struct SliceSizeLimit;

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

// The frame-size guard: once the picture has written more bits than its
// limit, the rest of its macroblocks are coded at twice their QP (at most
// 51). A macroblock is decided from the picture's running total as one
// thread coding the slices in order has it: the macroblock bits of the
// slices before its own and of its own slice so far. A slice on another
// thread cannot know the bits before it until those slices end, so every
// slice is first coded as if none came before; SliceSizeLimitHolds then
// says whether a slice's decisions are those of the real total, and the
// picture driver codes again, in slice order, those that are not. The
// stream is that of one thread whatever the number of threads. The slice's
// record of it (SliceSizeLimit) is kept with the slice context, where the
// decisions read it.
//
// Whether the picture in coding has a size limit.
bool PictureHasSizeLimit(const EncoderCore *core);
// A slice starts: its own counts are cleared, bitsBefore stays.
void BeginSliceSizeLimit(SliceSizeLimit *limit);
// Before each macroblock: whether it is past the picture's limit.
void CheckSliceSizeLimit(const EncoderCore *core, SliceSizeLimit *limit);
// After each macroblock: its bits.
void AddSliceSizeLimitBits(SliceSizeLimit *limit, uint32_t bits);
// Whether the slice, coded with limit.bitsBefore, decided every macroblock
// as it would have with bitsBefore bits before it.
bool SliceSizeLimitHolds(const EncoderCore *core, const SliceSizeLimit &limit, uint64_t bitsBefore);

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
