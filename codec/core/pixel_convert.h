// 32-bit source pixels into planar 4:2:0 Y'CbCr (the interface is the
// library's, in jvtlib/stream_support.h).
#pragma once

#include <cstdint>

#include "jvtlib/stream_support.h"

// Entries of each chroma weight table: the sums of four gamma-mapped samples
// run 0..1024 (the sum gamma table may yield 1024 itself).
constexpr int kChromaWeightEntries = 1025;
