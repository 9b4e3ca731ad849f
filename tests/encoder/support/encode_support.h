// Helpers of the encoder's end-to-end tests: synthetic moving clips, and a
// whole encode through the library interface that keeps the stream and the
// reconstruction of every picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/core/decode_complexity.h"
#include "jvtlib/params.h"

namespace encodetest {

struct Clip {
  int width;
  int height;
  int frames;
  std::vector<uint8_t> i420;  // frames pictures back to back
  size_t PictureBytes() const { return size_t(width) * height + 2 * size_t(width / 2) * (height / 2); }
};

// Moving content: a textured background that pans, a bright block that moves
// across it and a slowly changing colour wash, so that intra, inter and
// skipped macroblocks all occur.
Clip MakeSyntheticClip(int width, int height, int frames);

// A second scene unlike MakeSyntheticClip's: a coarse high-contrast
// pattern of other colours that drifts the other way.
Clip MakeOtherScene(int width, int height, int frames);
// The two clips one after the other: a scene cut on picture a.frames.
Clip JoinClips(const Clip &a, const Clip &b);

struct EncodeResult {
  int status = 0;
  std::vector<uint8_t> stream;
  std::vector<uint8_t> recon;  // cropped I420 of every coded picture, in display order
  int pictures = 0;
  std::vector<int> sliceTypes;  // in coding order
  std::vector<int> pocs;        // in coding order
  std::vector<int> idr;         // in coding order: 1 for an IDR picture
  std::vector<int> reference;   // in coding order: 1 for a reference picture
  std::vector<DecodeComplexityInfo> complexity;  // the encoder's record of every picture, in coding order
};

// What the caller asks for one source picture: the request byte (an IDR
// picture, a reference picture) and the per-picture QP offset.
struct FrameRequest {
  uint8_t request = 0;
  int8_t qpOffset = 0;
};

// Options by their numeric codes. knownLength: the frame count is given to
// the handle; otherwise the end of the input is known only when the caller
// drains. requests: per source picture, in input order (none past its end).
EncodeResult Encode(const Clip &clip, const std::vector<std::string> &options, bool knownLength = true,
                    const std::vector<FrameRequest> &requests = {});

// The same from a filled parameter record (a copy is handed to the handle).
EncodeResult EncodeWithParams(const Clip &clip, jvtLibParams params, bool knownLength = true,
                              const std::vector<FrameRequest> &requests = {});

// The first `frames` pictures of a shared conformance stream, decoded to
// I420 by ffmpeg; an empty clip when the stream or ffmpeg is missing.
Clip DecodeSharedClip(const std::string &stream, int width, int height, int frames);

bool HaveFfmpeg();

// The encoder's proof, as gtest expectations: ffmpeg decodes the stream of
// `r` without a message to as many pictures as the clip holds, each equal
// byte for byte to the reconstruction, and h264dec gives the same pictures.
// `name` keeps the scratch files of concurrent checks apart.
void CheckDecoders(const Clip &clip, const EncodeResult &r, const std::string &name);

}  // namespace encodetest
