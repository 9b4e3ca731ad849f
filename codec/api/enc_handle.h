// The record behind the library's encoder handle: the working parameter
// record, the encoder core, the core's output for the last coded picture,
// and the state of the frame-type pattern that stands in for the analysis
// stage.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_core.h"
#include "codec/encoder/picture_driver.h"
#include "codec/ratecontrol/multipass_comp.h"
#include "jvtlib/encoder.h"

struct JVTLibCompHandle {
  jvtLibParams params;
  EncoderCore *encoderCore;
  MultiPassComp *multiPass;  // null in single-pass encoding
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

// Worker threads of the encoder core: numberOfThreads, or else as many as
// processors (one more unless a decision option keeps the caller busy).
int EncoderThreadCount(const jvtLibParams *params);
// Makes the encoder core from the working record, with the output record and
// the frame-type pattern of a new sequence.
int CreateEncoderCore(JVTLibCompHandle *handle);

// Multipass side of frame submission: the frame table the core codes from
// (null in single pass), and the record of each picture that came out of
// the core (outcome of CompressFrame) in the controller's buffer model and
// metadata. A picture the pass keeps from the pass before sets *outSkipped.
const MultiPassFrameTable *MultipassTableOf(const JVTLibCompHandle *handle);
bool MultipassIsNotInitialPass(const JVTLibCompHandle *handle);
int MultipassRecordFrame(JVTLibCompHandle *handle, int status, int outcome, uint32_t *outSkipped);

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
