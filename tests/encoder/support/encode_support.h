// Helpers of the encoder's end-to-end tests: synthetic moving clips, and a
// whole encode through the library interface that keeps the stream and the
// reconstruction of every picture.
#pragma once

#include <cstdint>
#include <functional>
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
// Half the frames of MakeSyntheticClip, then a cut to MakeOtherScene, which
// costs far more bits: a tight buffer underflows after the cut.
Clip MakeCutClip(int width, int height, int frames);

struct EncodeResult {
  int status = 0;
  std::vector<uint8_t> stream;
  std::vector<uint8_t> recon;  // cropped I420 of every coded picture, in display order
  int pictures = 0;
  std::vector<int> sliceTypes;  // in coding order
  std::vector<int> pocs;        // in coding order
  std::vector<int> idr;         // in coding order: 1 for an IDR picture
  std::vector<int> reference;   // in coding order: 1 for a reference picture
  std::vector<int> percentIntra;    // in coding order: intra macroblocks of the picture, percent
  std::vector<int> percentSkipped;  // in coding order: skipped macroblocks of the picture, percent
  std::vector<DecodeComplexityInfo> complexity;  // the encoder's record of every picture, in coding order
  // In coding order: the decode-complexity options each picture was coded
  // with last and, with decode-time control, the state of the encoder's
  // decode-ahead model after it (microseconds ahead of display).
  std::vector<DecodeComplexityOptions> restriction;
  std::vector<int32_t> decodeAheadUsec;
  std::vector<std::vector<uint8_t>> frameInfo;   // the 64-byte frame-info record of every picture, in coding order
};

// What the caller asks for one source picture: the request byte (an IDR
// picture, a reference picture), a key frame, and the far end's slice lists
// (first macroblocks of the received, skipped and duplicate slices; more
// than eight entries make a record the encoder refuses).
struct FrameRequest {
  uint8_t request = 0;
  uint8_t forceKeyFrame = 0;
  std::vector<uint16_t> receivedSlices = {};
  std::vector<uint16_t> skippedSlices = {};
  std::vector<uint16_t> duplicateSlices = {};
};

// Options by their numeric codes. knownLength: the frame count is given to
// the handle; otherwise the end of the input is known only when the caller
// drains. requests: per source picture, in input order (none past its end).
EncodeResult Encode(const Clip &clip, const std::vector<std::string> &options, bool knownLength = true,
                    const std::vector<FrameRequest> &requests = {});
// The same with a parameter record made by the caller.
EncodeResult EncodeWithParams(const Clip &clip, const jvtLibParams &params, bool knownLength = true,
                              const std::vector<FrameRequest> &requests = {});
// Called after each coded picture with the handle, whose encoder core's
// current picture is the one just coded.
using PictureObserver = std::function<void(const JVTLibCompHandle *)>;
// The same with the parameter record of `options` changed by `edit` first
// (a setting the option text refuses; null: none); the parser's status
// when it refuses the options.
EncodeResult EncodeWithEditedParams(const Clip &clip, const std::vector<std::string> &options,
                                    void (*edit)(jvtLibParams *));
// The whole encode on a handle made by the caller, which it disposes.
EncodeResult EncodeWith(JVTLibCompHandle *handle, const Clip &clip, const std::vector<FrameRequest> &requests = {},
                        const PictureObserver &observe = nullptr);

// The first `frames` pictures of a shared conformance stream, decoded to
// I420 by ffmpeg; an empty clip when the stream or ffmpeg is missing.
Clip DecodeSharedClip(const std::string &stream, int width, int height, int frames);

bool HaveFfmpeg();

// Y-PSNR in dB of a reconstruction (cropped I420 pictures in display order)
// against the clip, over all its pictures; 99 for identical luma.
double LumaPsnr(const Clip &clip, const std::vector<uint8_t> &recon);

// The pieces of an encode through the library interface. The parameter
// record for the clip's size from options by their numeric codes (the
// parser's status in *status). A handle for the
// clip's size from options by their numeric codes, told `frames` (0: the
// length is not known): null on failure, with the status in *status.
jvtLibParams ParamsFor(const Clip &clip, const std::vector<std::string> &options, int *status);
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

// A video+alpha encode: the primary pictures by a handle made from
// `options`, the alpha planes (one cropped width x height plane per source
// picture, in input order) by a second handle with the same options and
// alphaOrMonoEncode 1, its auxiliary pictures put behind their primary
// picture in each access unit; the SPS carries its extension. alphaRecon
// holds the alpha handle's reconstruction of every picture, in display
// order; alphaPocs and alphaIdr the POC and IDR flag of each auxiliary
// picture, in coding order.
struct AlphaEncodeResult : EncodeResult {
  std::vector<uint8_t> alphaRecon;
  std::vector<int> alphaPocs;
  std::vector<int> alphaIdr;
  int alphaPictures = 0;
};
AlphaEncodeResult EncodeWithAlpha(const Clip &clip, const std::vector<std::string> &options,
                                  const std::vector<uint8_t> &alphaPlanes);
// The same on two handles made by the caller, which it disposes; requests
// go to both source records.
AlphaEncodeResult EncodeWithAlphaHandles(JVTLibCompHandle *video, JVTLibCompHandle *alpha, const Clip &clip,
                                         const std::vector<uint8_t> &alphaPlanes,
                                         const std::vector<FrameRequest> &requests = {});

// h264dec's alpha decoding of a stream (pass mode 1 or 3): its exit code,
// and the auxiliary pictures' planes in *planes.
int DecodeAlphaWithH264dec(const std::vector<uint8_t> &stream, int mode, const std::string &name,
                           std::vector<uint8_t> *planes);

// The coded sizes in bits of the stream's access units in decoding order:
// the VCL NAL units of each picture (the unit a picture's first slice
// opens), as the buffer model of the standard's VCL conformance counts them.
std::vector<uint32_t> AccessUnitBits(const std::vector<uint8_t> &stream);

struct BufferRun {
  bool underflow = false;
  double worstFullness = 1.0;  // the lowest share of the buffer left just after a removal
};

// The access units through a CBR buffer of `seconds` at `bitRate` (pictures
// at `fps`), removal of the first picture at a full buffer, by the
// independent calculation of tests/common/annex_c_hrd.h.
BufferRun CheckBuffer(const std::vector<uint32_t> &bits, uint32_t bitRate, double seconds, double fps);

}  // namespace encodetest
