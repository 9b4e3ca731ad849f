// Decoding a stream picture by picture through the library's decoder with
// its decode-time log on: what the log and the decode-ahead model hold
// after each delivered picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/core/decode_complexity.h"

namespace encodetest {

struct DecodedPictureLog {
  std::vector<uint8_t> i420;
  uint32_t sliceBits = 0;   // 8 x the bytes of the picture's slice units
  uint32_t sliceCount = 0;
  DecodeComplexityInfo complexity{};
  uint8_t sliceType = 0;
  uint32_t framesAdded = 0, lastIFrame = 0;
  int32_t uSecAhead = 0;  // the model's state after the picture
  uint8_t broken = 0;     // the model fell behind by more than it tolerates
};

// Decodes an Annex B stream access unit by access unit, the log at
// logFrameRate (0: off); one record per delivered picture. False when the
// stream cannot be split or the decoder not made.
bool DecodeWithLog(const std::vector<unsigned char> &bytes, uint8_t logFrameRate, std::vector<DecodedPictureLog> *out);
// The same for a shared conformance stream, by file name.
bool DecodeWithLog(const std::string &file, uint8_t logFrameRate, std::vector<DecodedPictureLog> *out);

}  // namespace encodetest
