// Test helpers of the CABAC writers: a slice's output with its engine, and
// the comparison of a writer against the bins it should produce, written one
// by one on their contexts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "codec/encoder/entropy/cabac_writer.h"

namespace cabactest {

// One expected bin: a decision on ctxIdx, a bypass bin or a terminating bin.
struct BinSpec {
  int ctxIdx;  // >= 0, kBypass or kTerminate
  uint32_t bin;
};
constexpr int kBypass = -1;
constexpr int kTerminate = -2;

std::vector<BinSpec> Ones(int ctxIdx, int n);
std::vector<BinSpec> Join(std::initializer_list<std::vector<BinSpec>> parts);

// A reset record of the given mb_type table and index (skip tables with
// mb_skip_flag set).
CABACSEInfo Record(uint8_t table, uint8_t index);

// An output buffer with a writer and an engine started on it for a slice.
struct SliceOut {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 17, 0);
  BitWriter writer{};
  CabacEncoder enc{};
  SliceOut(uint32_t sliceType, int qp);
  // end_of_slice_flag 1, the flush and the trailing bits; the slice data.
  std::vector<uint8_t> Finish();
};

// One case of a table: a write on a slice of sliceType and the bins it makes.
struct BinCase {
  const char *name;
  uint32_t sliceType;
  std::function<void(CabacEncoder *)> write;
  std::vector<BinSpec> bins;
};

// The writer's bits and context states equal those of the bins written one
// by one (both on a slice of sliceType at QP 29).
::testing::AssertionResult WritesBins(uint32_t sliceType, const std::function<void(CabacEncoder *)> &write,
                                      const std::vector<BinSpec> &bins);

}  // namespace cabactest
