// Helpers of the encoder's end-to-end tests: synthetic moving clips, and a
// whole encode through the library interface that keeps the stream and the
// reconstruction of every picture.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec/core/decode_complexity.h"
#include "jvtlib/encoder.h"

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
  std::vector<std::vector<uint8_t>> frameInfo;   // the 64-byte frame-info record of every picture, in coding order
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
// The same with a parameter record made by the caller.
EncodeResult EncodeWithParams(const Clip &clip, const jvtLibParams &params, bool knownLength = true,
                              const std::vector<FrameRequest> &requests = {});
// The whole encode on a handle made by the caller, which it disposes.
EncodeResult EncodeWith(JVTLibCompHandle *handle, const Clip &clip, const std::vector<FrameRequest> &requests = {});

// The first `frames` pictures of a shared conformance stream, decoded to
// I420 by ffmpeg; an empty clip when the stream or ffmpeg is missing.
Clip DecodeSharedClip(const std::string &stream, int width, int height, int frames);

bool HaveFfmpeg();

// The pieces of an encode through the library interface. A handle for the
// clip's size from options by their numeric codes, told `frames` (0: the
// length is not known): null on failure, with the status in *status.
JVTLibCompHandle *NewEncoder(const Clip &clip, const std::vector<std::string> &options, int frames, int *status);
JVTLibCompHandle *NewEncoderWithParams(jvtLibParams params, int frames, int *status);
// Appends the handle's SPS and PPS units with start codes; the status.
int AppendParameterSets(JVTLibCompHandle *h, std::vector<uint8_t> *stream);
// The planar source record of picture f (an empty one past the clip's end).
PixelData SourcePicture(const Clip &clip, int f);
// The reconstruction of the picture the handle coded last, cropped I420.
void CopyReconstruction(const JVTLibCompHandle *h, const Clip &clip, std::vector<uint8_t> *picture);

// The encoder's proof, as gtest expectations: ffmpeg decodes the stream of
// `r` without a message to as many pictures as the clip holds, each equal
// byte for byte to the reconstruction, and h264dec gives the same pictures.
// `name` keeps the scratch files of concurrent checks apart.
void CheckDecoders(const Clip &clip, const EncodeResult &r, const std::string &name);

// One configuration of the encoder's check: a synthetic clip of the given
// size and length, coded with the options.
struct Configuration {
  const char *name;
  int width, height, frames;
  std::vector<std::string> options;
};
void PrintTo(const Configuration &c, std::ostream *os);
// Codes the configuration's clip, expects success and one picture per
// frame, and runs CheckDecoders on the result.
void EncodeAndCheck(const Configuration &cfg);

}  // namespace encodetest
