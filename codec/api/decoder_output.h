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
void LF_SetMbStatesCopy(uint32_t first, LoopFilterInfo *lfi, uint32_t last, uint8_t value);
