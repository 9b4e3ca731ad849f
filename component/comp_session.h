// Preparation of a compression session: the session and its options kept in
// the instance, the colour parameters of the image description, the session
// options read into the settings, and the pixel-buffer attributes the
// compressor asks the host for.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"

// Selector 55. 0, or the failing host status; on success *attributes holds a
// dictionary the host owns.
int32_t JVTCompPrepareToCompressFrames(JVTCompGlob *glob, HostRef session, HostRef sessionOptions,
                                       HostRef imageDescription, HostRef reserved, HostRef *attributes);
// Reads the twelve session options in order; the status of the last read.
int32_t GetDRXCompressionSessionOptions(JVTCompGlob *glob);
// 0, or -108 when a host object cannot be made (nothing is left behind).
int32_t BuildPixelBufferAttributes(int32_t width, int32_t height, int32_t colourClass, const uint32_t *formats,
                                   int32_t formatCount, HostRef *dictionary);
int32_t CodedFrameBufferSize(int32_t width, int32_t height);
// 2 (BT.709) for a width of 840 or more, else 1 (BT.601).
int32_t ColorClassForWidth(int32_t width);
