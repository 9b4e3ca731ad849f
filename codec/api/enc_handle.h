// The record behind the library's encoder handle: the working parameter
// record, the encoder core, the precompressor that analyses and types the
// source frames ahead of coding, and the core's output for the last coded
// picture.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_core.h"
#include "codec/encoder/picture_driver.h"
#include "jvtlib/encoder.h"

struct Precompressor;

struct JVTLibCompHandle {
  jvtLibParams params;
  EncoderCore *encoderCore;
  EncoderOutputRecord output;
  jvtLibParams savedParams;
  uint32_t outputBufferSize;  // bytes one coded picture can need
  uint32_t threadCount;       // of the encoder core; also the default pipe depth
  uint32_t framesSubmitted;   // source frames taken so far: the next display index
  // The analysis stage. Frames leave it ready to code, oldest first, into
  // readyFrames (the first readyCount entries). With waitForSuccessor a
  // frame stays there until the frame after it has been analysed too: that
  // analysis measures motion against it, and coding overwrites its pixels
  // with the reconstruction. Only without look-ahead can a frame be ready
  // that early, and only the motion analysis reads it in a way that
  // matters.
  Precompressor *precompressor;
  Frame **readyFrames;
  uint32_t readyCapacity;  // entries: one hand-out plus the frame that waits
  uint32_t readyCount;
  uint8_t waitForSuccessor;
};

// Creates the handle's precompressor for the working parameters (and its
// ready-frame array, once): 0, or -108 without memory, or the
// precompressor's failure. Used at creation and at the start of every pass.
int JVTLibCompCreatePrecompressor(JVTLibCompHandle *handle);
void JVTLibCompDisposePrecompressor(JVTLibCompHandle *handle);
