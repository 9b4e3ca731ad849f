// The compressor's per-frame path: the host's encode-frame and
// complete-frame requests, the worker both use, and the emission of an
// encoded picture to the session with its sample flags and frame type.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"

// Sample flags of an emitted frame.
constexpr uint32_t kSampleFlagNotSync = 0x1;
constexpr uint32_t kSampleFlagPartialSync = 0x10000;
constexpr uint32_t kSampleFlagNonReference = 0x8000000;
constexpr uint32_t kSampleFlagEncoderMark = 0x40000000;

// Selector 56: queues the frame and codes it (the first frame creates the
// encoder). The status, 16-bit.
int32_t JVTCompEncodeFrame(JVTCompGlob *glob, HostRef sourceFrame, uint32_t flags);
// Selector 57: has the encoder give out pictures until the frame's has been
// emitted (at most 255 steps); a frame that does not come out is dropped.
int32_t JVTCompCompleteFrame(JVTCompGlob *glob, HostRef sourceFrame, uint32_t flags);
// One step: with a frame, submits it; without, asks for a held picture.
// *pending (when given) tells whether the encoder still holds frames;
// *emitted names the source frame of an emitted picture.
int32_t EncodeAFrame(JVTCompGlob *glob, HostRef sourceFrame, uint32_t *pending, HostRef *emitted);
// Emits one coded picture (info record of 64 bytes) as an encoded frame of
// the session and releases its source frame. 0 without a picture.
int32_t EmmitAFrame(JVTCompGlob *glob, const uint8_t *info, const uint8_t *bytes, uint32_t count,
                    uint32_t infoSize, HostRef *emitted);
int32_t EmmitAFrameWithAlpha(JVTCompGlob *glob, const uint8_t *info, const uint8_t *videoBytes, uint32_t videoCount,
                             const uint8_t *alphaBytes, uint32_t alphaCount, uint32_t infoSize, HostRef *emitted);

// The sample flags and frame type of a coded picture's information record;
// -1 for a slice type that is none of I, P, B.
int32_t SampleFlagsAndFrameType(const uint8_t *info, uint32_t *flags, uint32_t *frameType);
