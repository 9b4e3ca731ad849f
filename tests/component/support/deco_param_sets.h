// Parameter sets of a given picture shape, made in a bit writer, and the
// 'avcC' records that carry them.
#pragma once

#include <cstdint>
#include <vector>

struct SpsShape {
  uint32_t widthMbs, heightMapUnits;
  bool frameMbsOnly;
  uint32_t cropLeft, cropRight, cropTop, cropBottom;  // in crop units
  // A VUI with these when aspectRatioIdc or colour is set.
  uint32_t aspectRatioIdc = 0;
  bool colour = false;
  uint32_t primaries = 2, transfer = 2, matrix = 2;
  bool fullRange = false;
};

// The units as NAL header byte and RBSP (emulation prevention still to add).
std::vector<uint8_t> SpsUnit(const SpsShape &shape);
std::vector<uint8_t> PpsUnit();
// An SPS extension announcing an 8-bit alpha channel.
std::vector<uint8_t> SpsExtensionUnit();
// The record with 4-byte sample lengths, with the SPS extension behind the
// SPS when alpha is set.
std::vector<uint8_t> MakeAvcC(const SpsShape &shape, bool alpha = false);
