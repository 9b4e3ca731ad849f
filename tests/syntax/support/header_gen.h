// Test support for the header writers: expected bit strings, and random
// parameter sets and slice headers within the ranges of H.264 and the subset
// that the writers code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/syntax/bit_writer.h"
#include "codec/syntax/param_sets.h"
#include "tests/common/twin.h"

namespace headergen {

// Expected stream as text of '0' and '1', built element by element.
class Bits {
 public:
  Bits &u(uint64_t value, int n);
  Bits &ue(uint64_t codeNum);
  Bits &se(int64_t value);
  Bits &trailing();  // stop bit and zero bits up to the byte boundary
  const std::string &str() const { return bits_; }

 private:
  std::string bits_;
};

// Bits from..to (bit offsets from the first byte's top bit) of a buffer.
std::string BitsOf(const uint8_t *data, size_t from, size_t to);
// The bits from the writer's start to its position.
std::string WrittenBits(const BitWriter &writer);

// A writer over a buffer of its own.
struct Unit {
  uint8_t buffer[4096];
  BitWriter writer;
  Unit() {
    std::fill(buffer, buffer + sizeof buffer, uint8_t{0xEE});
    BitWriter::Init(buffer, sizeof buffer, &writer);
  }
  uint32_t bytes() const { return static_cast<uint32_t>(BitWriterBytesWritten(&writer)); }
};

// A zero-filled parameter-set store, as the decoder starts with.
std::unique_ptr<ParamSetStore> EmptyStore();

struct SpsShape {
  int32_t profile_idc;  // 66, 77, 88 or a high profile
  bool frameMbsOnly;
  bool vui;             // VUI with the writable parts (HRD included)
  bool scalingLists;    // high profiles only
};

// Fields are set only where the writer writes them (everything else 0), and
// the derived MaxFrameNum, MaxPicOrderCntLsb and MaxMBAddress are filled.
// 8x8 scaling lists are in raster order, as the encoder keeps them.
void RandomSPS(twin::Rng &rng, const SpsShape &shape, SeqParamSet *sps);
void RandomPPS(twin::Rng &rng, const SeqParamSet &sps, PicParamSet *pps);

struct SliceShape {
  int32_t slice_type;  // 0..2 or 5..7
  uint32_t nal_unit_type;
  int isReference;
  int auxOfIdr = 1;  // nal_unit_type 19: the primary picture is an IDR picture
};

// A slice header for the parameter sets, with values the parser accepts:
// reordering commands no more than the active references, at most 8 memory
// management operations, weights when the PPS asks for them.
void RandomSliceHeader(twin::Rng &rng, const SeqParamSet &sps, const PicParamSet &pps,
                       const SliceShape &shape, SliceHeader *sh);

// Field-by-field differences between two records ("" when equal): one line
// per differing field, with both values.
std::string DiffSPS(const SeqParamSet &expected, const SeqParamSet &actual);
std::string DiffPPS(const PicParamSet &expected, const PicParamSet &actual);
std::string DiffSliceHeader(const SliceHeader &expected, const SliceHeader &actual);

}  // namespace headergen
