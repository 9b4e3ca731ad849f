// A decompression as the host runs it through the stand-in: an H.264 stream
// made into an 'avcC' (its first SPS and PPS) and samples (one access unit
// each, NAL units after 4-byte lengths), a decompressor instance opened,
// preflighted and initialised, then every sample through begin, draw and
// end band into a destination of the announced size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/deco_records.h"
#include "morvatine/morvatine_harness.h"

struct DecoStream {
  std::vector<uint8_t> avcC;
  std::vector<std::vector<uint8_t>> samples;
};

// false with a message for data that is no H.264 stream with parameter sets.
bool MakeDecoStream(const uint8_t *data, size_t size, DecoStream *stream, std::string *error);

class DecoSession {
 public:
  explicit DecoSession(const MorvatineHarness *harness) : harness_(harness) {}
  ~DecoSession() { Close(); }
  DecoSession(const DecoSession &) = delete;
  DecoSession &operator=(const DecoSession &) = delete;

  // Each step answers "" or what failed.
  std::string Open();
  // argb: the caller wants 32-bit pixels, which the decompressor gives for a
  // stream with an alpha channel (and only then).
  std::string Preflight(const std::vector<uint8_t> &avcC, bool argb);
  // On success *drawn tells whether the sample's picture reached the
  // destination.
  std::string Decode(uint32_t frameNumber, std::vector<uint8_t> &sample, bool *drawn);
  // Whether the decompressor marked the last decoded sample failed: the
  // decoder refused it (the decompressor keeps no status of that refusal).
  bool SampleFailed() const { return sampleFailed_; }
  // Whether the last Decode failed because the decompressor asked the host
  // to skip the sample: the first field of a pair in a stream of one field
  // a sample, whose frame the next sample draws with both fields.
  bool SkipAsked() const { return skipAsked_; }
  // Whether the decompressor drew the last sample's picture with part of it
  // concealed (the decoder filled in macroblocks that its slices did not
  // give), with the macroblocks filled in and those of the whole picture.
  bool Concealed(uint32_t *concealedMbs, uint32_t *totalMbs) const;
  // The reference pictures lost right before the last sample's drawn
  // picture (a frame_num gap the stream does not allow), 0 for none, with
  // the frame_num before and after the gap.
  uint32_t LostReferences(uint32_t *frameNumBefore, uint32_t *frameNumAfter) const;
  // The destination's picture cropped to the display rectangle: rows of
  // '2vuy' or of 32-bit pixels.
  std::vector<uint8_t> CroppedPicture() const;
  // The begin-band requests ask for the decompressor's gamma tables.
  void AskForGammaTables(bool ask) { askForGammaTables_ = ask; }
  // Closes the instance and gives back what the session made in the host.
  void Close();

  const DecoDecompressParams &params() const { return params_; }
  const DecoCapabilities &capabilities() const { return caps_; }
  void *instanceStorage() const;
  HostRef instance() const { return instance_; }
  HostRef description() const { return description_; }

 private:
  uint8_t *Base() const;

  const MorvatineHarness *harness_;
  HostRef instance_ = 0;
  bool opened_ = false;
  HostRef description_ = 0;
  DecoDecompressParams params_{};
  DecoCapabilities caps_{};
  bool argb_ = false;
  bool askForGammaTables_ = false;
  bool sampleFailed_ = false;
  bool skipAsked_ = false;
  bool concealed_ = false;
  uint32_t concealedMbs_ = 0;
  uint32_t lostReferences_ = 0, frameNumBeforeGap_ = 0, frameNumAfterGap_ = 0;
  size_t rowBytes_ = 0;
  std::vector<uint8_t> destination_;
};
