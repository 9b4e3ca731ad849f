// The SSE2 inter-macroblock routine on the second macroblock-context layout
// (MacroBlockCtxB with MbDecodeStateB), frame and field builds, and its luma
// step for one partition and list. Default (unweighted) prediction only:
// the two lists of a bi-predicted partition are combined by the rounding
// average.
#pragma once

#include <cstdint>

struct FramePixels;
struct MacroBlockCtxB;
struct MbDecodeStateB;

// The seven partition sizes.
enum InterPartShape : uint8_t {
  kPartShape16x16,
  kPartShape16x8,
  kPartShape8x16,
  kPartShape8x8,
  kPartShape8x4,
  kPartShape4x8,
  kPartShape4x4,
};
extern const uint8_t kInterPartShapeSize[7][2];  // (width, height) in luma samples

// Reconstructs the macroblock's partitions into the current picture: frame
// rows, or with the field build every second row starting on the current
// field's. Returns kNoErr; kErrBadInput, with nothing written, for a missing
// record, a field build on a picture whose record is not in field form, a
// macroblock outside the picture, more than 16 partitions or a layout word
// outside the table, a partition mode other than list 0, list 1 or
// bi-prediction, or a reference index without a picture; kErrBadInput
// after the layout's partitions when the count asks for more than the
// layout has.
int ReconstructInterMacroBlockB_Frame_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state);
int ReconstructInterMacroBlockB_Field_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state);

// The luma of one partition whose top-left sample is (X, Y) of the frame,
// predicted from ref at the quarter-sample vector (mvx, mvy), into dst
// (16-byte aligned, width values per row, each 0..255): every reference
// coordinate clamped into the reference's width and height.
void MotionCompPartitionLumaB_SSE2(const FramePixels *ref, int32_t X, int32_t Y, InterPartShape shape, int16_t mvx,
                                   int16_t mvy, uint16_t *dst);
