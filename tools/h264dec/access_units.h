// Splitting an H.264 file into the samples that the decoder is pushed: one
// access unit (one coded picture or field) each, in the file's own framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class StreamFraming { kAnnexB, kLength1, kLength2, kLength4, kAtom };

// The library's JVTLibCompressedDataFormat of a framing.
uint32_t FramingFormatCode(StreamFraming framing);
// "annexb", "len1", "len2", "len4", "atom"; false for any other text.
bool ParseFraming(const std::string &text, StreamFraming *framing);

struct ByteRange {
  size_t offset;
  size_t size;
};

struct NalUnitRef {
  ByteRange whole;        // prefix and unit
  const uint8_t *unit;    // the NAL header byte
  size_t unitSize;
};

// The NAL units of the file in order; false with a message for framing that
// does not hold (a length beyond the file, a bad atom head).
bool SplitNalUnits(const uint8_t *data, size_t size, StreamFraming framing, std::vector<NalUnitRef> *units,
                   std::string *error);
// Groups the units into access units: a new one begins at a slice whose
// first_mb_in_slice is 0, and at an SEI, SPS, PPS or access-unit delimiter
// that follows a slice.
std::vector<ByteRange> GroupAccessUnits(const std::vector<NalUnitRef> &units);
// The bytes of one unit with emulation prevention removed.
std::vector<uint8_t> UnitRbsp(const NalUnitRef &unit, StreamFraming framing);

// The parameter sets a decoder is created from: the first SPS and every PPS
// before the first slice, back to back as RBSPs with their sizes, as
// JVTLibDecoNew takes them. No SPS leaves spsSizes empty.
struct StreamParamSets {
  std::vector<uint8_t> spsBytes, ppsBytes;
  std::vector<uint32_t> spsSizes, ppsSizes;
};
StreamParamSets CollectParamSets(const std::vector<NalUnitRef> &units, StreamFraming framing);
