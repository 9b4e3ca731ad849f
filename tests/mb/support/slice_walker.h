// Test-side walk over the slices of an H.264 byte stream: parameter sets
// are parsed, and every slice is parsed macroblock by macroblock with the
// macroblock-layer drivers (skip runs and skip flags, MBAFF pair field flags
// and their inference included), with the frame or MBAFF neighbour links. It
// checks only the syntax: that each slice's data ends exactly where its last
// macroblock ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace entropytest {

struct SliceWalkResult {
  int slices = 0;        // slices walked
  int skippedSlices = 0; // slices not walked (auxiliary, unsupported)
  int macroblocks = 0;   // coded and skipped macroblocks walked
  int pcm = 0;           // I_PCM macroblocks
  int specialisedCompared = 0;  // macroblocks also parsed by a frame CAVLC specialisation
  std::vector<std::string> failures;  // one line per failing slice
};

// With compareSpecialised, every macroblock of a frame CAVLC slice with one
// active reference per list is also parsed by the specialised driver of its
// slice type, which must leave the same records and reader position.
SliceWalkResult WalkSlices(const std::vector<uint8_t> &stream, int maxSlices, bool compareSpecialised = false);

}  // namespace entropytest
