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
};

// The frame types of the fixed pattern for the picture with input number n:
// IDR at the start and every idrPeriod pictures, I every iPeriod pictures
// (counted from the last IDR or I), P otherwise; every picture a reference.
void DecideFixedPatternFrameType(JVTLibCompHandle *handle, Frame *frame);
