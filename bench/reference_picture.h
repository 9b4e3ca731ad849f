// A 640x368 encoder picture of pseudo-random samples with its derived
// planes built, the reference of the kernel benchmarks.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/inter/half_pel_build.h"

namespace benchref {

constexpr uint32_t kWidth = 640, kHeight = 368;

struct RandomReferencePicture {
  Frame frame;
  RandomReferencePicture() {
    std::memset(static_cast<void *>(&frame), 0, sizeof(frame));
    FramePixelsAlloc(kWidth, kHeight, &frame.pixels, kStructure_Encoder);
    uint32_t seed = 12345;
    FramePixels &fp = frame.pixels;
    for (uint32_t i = 0; i < fp.bufferBytes; i++) {
      seed = seed * 1103515245u + 12345u;
      fp.buffer[i] = static_cast<uint8_t>(seed >> 16);
    }
    HalfPelPlanes_EnsureTiled(fp.halfPelPlanes);
    HalfPelPlanes_EnsureComputed(fp.halfPelPlanes);
  }
  ~RandomReferencePicture() { FramePixelsFree(&frame.pixels); }
  RandomReferencePicture(const RandomReferencePicture &) = delete;
  RandomReferencePicture &operator=(const RandomReferencePicture &) = delete;
};

}  // namespace benchref
