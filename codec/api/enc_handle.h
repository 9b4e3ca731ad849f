// The record behind the library's encoder handle: the working parameter
// record, the encoder core, the core's output for the last coded picture,
// and the state of the frame-type pattern that stands in for the analysis
// stage.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_core.h"
#include "codec/encoder/picture_driver.h"
#include "jvtlib/encoder.h"

struct JVTLibCompHandle {
  jvtLibParams params;
  EncoderCore *encoderCore;
  EncoderOutputRecord output;
  jvtLibParams savedParams;
  uint32_t outputBufferSize;  // bytes one coded picture can need
  // Frame types: frames submitted so far, and the counters of the periodic
  // IDR and I pictures.
  uint32_t framesSubmitted;
  uint32_t sinceIdr;
  uint32_t sinceI;
  uint32_t idrPeriod;  // 0: none after the first picture
  uint32_t iPeriod;    // 0: none
  uint32_t bFrames;    // B pictures between reference pictures
  uint32_t sinceAnchor;  // pictures since the last I or P picture
  uint32_t dhbfLayers;   // dyadic hierarchical B: 2^layers pictures per group
};

// The frame types of the fixed pattern for the next submitted picture: a
// reference picture every bFrames + 1 pictures (and the last one when the
// frame count is known), B pictures between them that predict from the
// reference pictures on both sides; among the reference pictures IDR at the
// start and every idrPeriod pictures (only right after a reference picture,
// so that no B picture waits across it), I every iPeriod pictures, P
// otherwise. With dyadic hierarchical B the group of 2^layers pictures ends
// in the P picture, and a B picture at position p of the group is a
// reference picture unless p is odd; it predicts from the reference picture
// 2^(trailing zeros of p) positions ahead.
void DecideFixedPatternFrameType(JVTLibCompHandle *handle, Frame *frame);
// When the input ends, the uncoded B pictures at its end lose their future
// reference: the last of them becomes a P reference picture, and no uncoded
// B picture waits for more reference pictures than follow it.
void RetypeTrailingBPictures(JVTLibCompHandle *handle);
