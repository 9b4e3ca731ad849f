// The record behind the library's encoder handle: the working parameter
// record, the encoder core, the precompressor that analyses and types the
// source frames ahead of coding, and the core's output for the last coded
// picture.
#pragma once

#include <cstdint>

#include "codec/encoder/encoder_core.h"
#include "codec/encoder/picture_driver.h"
#include "codec/ratecontrol/multipass_comp.h"
#include "jvtlib/encoder.h"

struct Precompressor;

struct JVTLibCompHandle {
  jvtLibParams params;
  EncoderCore *encoderCore;
  MultiPassComp *multiPass;  // null in single-pass encoding
  EncoderOutputRecord output;
  jvtLibParams savedParams;
  uint32_t outputBufferSize;  // bytes one coded picture can need
  // The handle's own buffers: one coded picture's output (outputBufferSize
  // bytes, and at least width x height x 3) and a 64-byte work buffer that
  // holds an information record.
  uint8_t *outputBuffer;
  uint32_t outputBufferCapacity;
  uint8_t *workBuffer;
  uint32_t workBufferCapacity;
  // Field input: the frame whose first field waits for the second, the
  // first field's parity and its record.
  Frame *pendingField;
  uint8_t pendingFieldParity;
  PixelData pendingFieldRecord;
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
// Worker threads of the encoder core: numberOfThreads, or else as many as
// processors (one more unless a decision option keeps the caller busy).
int EncoderThreadCount(const jvtLibParams *params);
// Makes the encoder core from the working record, with the output record and
// the precompressor of a new sequence.
int CreateEncoderCore(JVTLibCompHandle *handle);

// Multipass side of frame submission: the frame table the core codes from
// (null in single pass), and the record of each picture that came out of
// the core (outcome of CompressFrame) in the controller's buffer model and
// metadata. A picture the pass keeps from the pass before sets *outSkipped,
// and its QP of that pass goes into byte 8 of outInfo (when not null).
const MultiPassFrameTable *MultipassTableOf(const JVTLibCompHandle *handle);
bool MultipassIsNotInitialPass(const JVTLibCompHandle *handle);
int MultipassRecordFrame(JVTLibCompHandle *handle, int status, int outcome, uint32_t *outSkipped, uint8_t *outInfo);
// The next `count` frames in coding order, which this pass does not code
// again, keep their result of the pass before: each enters the buffer model
// with its recorded bits and frame rate, the encoder's last P or B QP follows
// its planned QP, and the metadata counts it; the output's byte count and
// byte 8 of outInfo (when not null) take the last one's size and QP. Stops at
// the last frame.
void ReplayFramesNotCodedAgain(JVTLibCompHandle *handle, uint32_t count, uint8_t *outInfo = nullptr);
