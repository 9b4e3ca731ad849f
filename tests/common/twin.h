// Twin tests: a routine with a portable form and an _SSE2 form is run on the
// same random and edge inputs and must give the same output. A failing case
// prints the seed and pattern so it can be replayed with JVT_TWIN_SEED.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/core/os_services.h"

namespace twin {

// Small deterministic generator (xorshift64*).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  uint64_t Next64() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  uint32_t Next() { return static_cast<uint32_t>(Next64() >> 32); }
  // Uniform in [lo, hi].
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
  bool Bit() { return Next() & 1; }

 private:
  uint64_t state_;
};

// How a case fills its inputs: random values, or one of the extremes that
// SIMD forms get wrong (all minimum, all maximum, alternating min/max, a
// single outlier, small random values near zero).
enum class Pattern { kRandom, kMin, kMax, kAlternate, kOutlier, kSmall };
const char *PatternName(Pattern p);
constexpr Pattern kAllPatterns[] = {Pattern::kRandom, Pattern::kMin,     Pattern::kMax,
                                    Pattern::kAlternate, Pattern::kOutlier, Pattern::kSmall};

// Fills n values in [lo, hi] after the pattern.
void Fill(Rng &rng, Pattern p, uint8_t *dst, size_t n, int lo = 0, int hi = 255);
void Fill(Rng &rng, Pattern p, int16_t *dst, size_t n, int lo = -32768, int hi = 32767);
void Fill(Rng &rng, Pattern p, int32_t *dst, size_t n, int lo, int hi);

// A byte buffer whose data starts `misalign` bytes past a 64-byte boundary,
// with guard bytes on both sides that the routine under test must not touch.
class GuardedBuffer {
 public:
  GuardedBuffer(size_t size, size_t misalign = 0, uint8_t fill = 0);
  uint8_t *data() { return data_; }
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  bool GuardsIntact() const;

 private:
  std::vector<uint8_t> storage_;
  uint8_t *data_;
  size_t size_;
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;
};

// Compares two byte ranges; the failure message names the first difference.
::testing::AssertionResult SameBytes(const void *a, const void *b, size_t n);
// The same for 16-bit values.
::testing::AssertionResult SameValues(const int16_t *a, const int16_t *b, size_t n);

// Runs check(rng, pattern, iteration) for `iterations` seeds per pattern. The
// check runs both forms of the routine on the same inputs and asserts equal
// output. The first failing case stops the run and reports its seed.
void ForEachCase(int iterations, const std::function<void(Rng &, Pattern, int)> &check);

// Sets SimdLevel for the lifetime of the guard and restores the old value.
class SimdLevelScope {
 public:
  explicit SimdLevelScope(int level) : saved_(SimdLevel.load()) { SimdLevel.store(level); }
  ~SimdLevelScope() { SimdLevel.store(saved_); }

 private:
  int saved_;
};

}  // namespace twin
