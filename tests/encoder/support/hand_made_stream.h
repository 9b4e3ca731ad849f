// Hand-made streams of the encoder's writers: NAL units built in a bit
// writer, the parameter sets of a small progressive picture, the slice
// headers of an IDR I picture (POC 0), a P picture (POC 4) and a
// non-reference B picture (POC 2) between them, and the two decoders that
// read such a stream back (the library's and ffmpeg).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/syntax/bit_writer.h"
#include "tools/h264dec/decode_session.h"

namespace handmade {

// One RBSP in a bit writer, after its NAL header byte.
struct Unit {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 18, 0);
  BitWriter w{};
  Unit(uint32_t nal_ref_idc, uint32_t nal_unit_type);
  // The unit with its start code and emulation prevention.
  void AppendTo(std::vector<uint8_t> *stream);
};

struct StreamKind {
  bool cabac;
  bool high;  // High profile with the 8x8 transform, else Main
  uint32_t widthMbs, heightMbs;
  int sliceQp;
};

void WriteSps(std::vector<uint8_t> *stream, const StreamKind &kind);
void WritePps(std::vector<uint8_t> *stream, const StreamKind &kind);

// Writes the slice data of one picture (slice_type 7, 5 or 6) into the unit,
// after its header; it ends the slice with its trailing bits.
using SliceDataWriter = std::function<void(uint32_t slice_type, Unit *unit)>;

// Parameter sets and the three pictures, each one slice from macroblock 0
// without deblocking.
std::vector<uint8_t> MakeThreePictureStream(const StreamKind &kind, const SliceDataWriter &writeSliceData);

// The pictures of the library's decoder, in output order, as I420.
std::vector<uint8_t> DecodeWithLibrary(const std::vector<uint8_t> &stream, DecodeResult *result);
// The pictures of ffmpeg, and what it said on its error stream; dir holds
// the stream file while ffmpeg reads it.
std::vector<uint8_t> DecodeWithFfmpeg(const std::vector<uint8_t> &stream, const std::string &dir,
                                      std::string *errors);
bool HaveFfmpeg();

}  // namespace handmade
