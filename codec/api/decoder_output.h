// Decoded pictures out of the decoder: the next picture in output order (or
// the picture of a sample id) into the caller's pixel record, with the
// handling of lone fields and of the alpha plane of video+alpha streams.
#pragma once

#include <cstdint>

#include "jvtlib/decoder.h"

struct Frame;
struct FramePixels;
struct LoopFilterInfo;

// The loop filter's destination row bytes that tell the next pull to leave
// the destination alone.
constexpr int32_t kLoopFilterKeepDestination = -13579246;

// The planes that hold a frame's output: its own, or its paired field's for
// the second field of a pair; null when that paired field is missing.
const FramePixels *FrameGetOutputPixels(const Frame *frame);
// What the lone-field mode knows when a pull delivered one field into a frame
// destination and the other field of the frame is wanted: the sample ids,
// the delivered field's picture, and the largest picture order counts the
// store has seen with the samples that brought them.
struct LoneFieldPairingInput {
  uint32_t sampleId;            // of the pull
  uint32_t lastOutputSampleId;  // of the pull before, 0 for none
  bool idr;                     // the delivered field is of an IDR picture
  int32_t poc;                  // its picture order count
  int32_t largestPoc, secondLargestPoc;
  uint32_t largestPocSampleID, secondLargestPocSampleID;
  bool hasPairedField;
  uint32_t pairedFieldSampleID;
};
// True, with the sample id of the field to pull into the other rows, when
// the delivered field is paired; false when it is shown on its own.
bool LoneFieldPairing(const LoneFieldPairingInput &in, uint32_t *otherSampleId);

// Splits `pairs` interleaved Cb, Cr sample pairs into a Cb row and a Cr row,
// for the planar copy of a picture. Twins.
void SplitInterleavedChromaRow(const uint8_t *src, uint8_t *cb, uint8_t *cr, uint32_t pairs);
void SplitInterleavedChromaRow_SSE2(const uint8_t *src, uint8_t *cb, uint8_t *cr, uint32_t pairs);

void LF_SetMbStatesCopy(uint32_t first, LoopFilterInfo *lfi, uint32_t last, uint8_t value);
