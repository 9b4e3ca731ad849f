// Hand-made streams of the encoder's writers: NAL units built in a bit
// writer, the parameter sets of a small progressive picture, the slice
// headers of an IDR I picture (POC 0), a P picture (POC 4) and a
// non-reference B picture (POC 2) between them, and the two decoders that
// read such a stream back (the library's and ffmpeg).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/mb/mb_context.h"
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

// A random coded macroblock type of a slice (slice_type 0..9) for a
// macroblock with or without upper and left neighbours: intra in I slices
// and one in three elsewhere, of which one in nxnOneIn is I_NxN and the
// others Intra16x16 with a prediction mode that the neighbours allow; P and
// B types with random sub_mb_type values. Fills table, index and
// sub_mb_type and returns the coded block pattern (16 x chroma + luma).
uint32_t RandomMbType(std::mt19937 &rng, uint32_t slice_type, bool top, bool left, uint32_t nxnOneIn, MbHeader *h);
// The prediction syntax that such a stream keeps decodable: an intra
// macroblock takes the predicted 4x4 and 8x8 modes and an
// intra_chroma_pred_mode that the neighbours allow; an inter macroblock
// small motion-vector differences, which keep its vectors near the picture.
void RandomPredictionSyntax(std::mt19937 &rng, bool intra, bool top, bool left, MbPredInfo *p);

}  // namespace handmade
