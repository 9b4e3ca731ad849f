// Reader of the header traces of the conformance streams: one section per SPS,
// PPS, SEI and slice header, each a list of syntax elements with their bit
// position in the NAL unit (header byte included), bit string and value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trace {

enum class Kind { kSPS, kPPS, kSEI, kSlice };

struct Element {
  uint64_t pos;      // bit position of the first bit
  std::string name;  // without indices
  int index[2];      // -1 when absent
  uint32_t bits;     // length of the code
  int64_t value;
};

struct Section {
  Kind kind;
  std::vector<Element> elements;
};

// False when a line cannot be read.
bool Parse(const std::string &text, std::vector<Section> *sections, std::string *error);

// The bit position right after the last element whose name is not in skip.
uint64_t EndPosition(const Section &section, const std::vector<std::string> &skip);

}  // namespace trace
