/*
 * Supplies inputs, buffers and comparisons for tests that run two forms of a routine side by side.
 * ForEachCase derives a seed for each case and hands the check a fresh generator and a pattern,
 * which the check can pass on to Fill. GuardedBuffer surrounds the data with known bytes, so a
 * stray write shows up in GuardsIntact. The comparison helpers stop at the first difference.
 */
#include "tests/common/twin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace twin {

const char *PatternName(Pattern p) {
  switch (p) {
    case Pattern::kRandom: return "random";
    case Pattern::kMin: return "min";
    case Pattern::kMax: return "max";
    case Pattern::kAlternate: return "alternate";
    case Pattern::kOutlier: return "outlier";
    case Pattern::kSmall: return "small";
  }
  return "?";
}

template <class T>
static void FillT(Rng &rng, Pattern p, T *dst, size_t n, int lo, int hi) {
  // Drawn before the loop for every pattern; an empty fill skips the draw and so avoids a
  // remainder by zero.
  size_t outlier = n ? rng.Next() % n : 0;
  for (size_t i = 0; i < n; i++) {
    int v;
    switch (p) {
      case Pattern::kMin: v = lo; break;
      case Pattern::kMax: v = hi; break;
      // The phase flips every 16 values: 15 and 16 both give hi, so in rows of 16 vertical
      // neighbours differ as well as horizontal ones.
      case Pattern::kAlternate: v = ((i + (i / 16)) & 1) ? hi : lo; break;
      case Pattern::kOutlier: v = i == outlier ? (rng.Bit() ? hi : lo) : (lo + hi) / 2; break;
      case Pattern::kSmall: {
        // A range without zero is filled near lo instead: for 16 to 235, the draws 13 to 19 are
        // clamped to 16 to 19.
        int mid = lo <= 0 && hi >= 0 ? 0 : lo;
        v = mid + rng.Range(-3, 3);
        if (v < lo) v = lo;
        if (v > hi) v = hi;
        break;
      }
      default: v = rng.Range(lo, hi); break;
    }
    dst[i] = static_cast<T>(v);
  }
}

void Fill(Rng &rng, Pattern p, uint8_t *dst, size_t n, int lo, int hi) { FillT(rng, p, dst, n, lo, hi); }
void Fill(Rng &rng, Pattern p, int16_t *dst, size_t n, int lo, int hi) { FillT(rng, p, dst, n, lo, hi); }
void Fill(Rng &rng, Pattern p, int32_t *dst, size_t n, int lo, int hi) { FillT(rng, p, dst, n, lo, hi); }

GuardedBuffer::GuardedBuffer(size_t size, size_t misalign, uint8_t fill)
    : storage_(size + 2 * kGuard + 64 + misalign, kGuardByte), size_(size) {
  uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
  // Rounding up skips at most 63 bytes, and the 64 spare bytes in storage_ pay for that, so both
  // guards keep at least kGuard bytes.
  base = (base + 63) & ~static_cast<uintptr_t>(63);
  data_ = reinterpret_cast<uint8_t *>(base + misalign);
  std::memset(data_, fill, size_);
}

// Checks all of storage_ outside the data, including the alignment slack.
bool GuardedBuffer::GuardsIntact() const {
  const uint8_t *begin = storage_.data();
  const uint8_t *end = begin + storage_.size();
  for (const uint8_t *p = begin; p < data_; p++)
    if (*p != kGuardByte) return false;
  for (const uint8_t *p = data_ + size_; p < end; p++)
    if (*p != kGuardByte) return false;
  return true;
}

::testing::AssertionResult SameBytes(const void *a, const void *b, size_t n) {
  const uint8_t *x = static_cast<const uint8_t *>(a);
  const uint8_t *y = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < n; i++)
    if (x[i] != y[i])
      return ::testing::AssertionFailure() << "first difference at byte " << i << ": " << int(x[i]) << " vs "
                                           << int(y[i]);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameValues(const int16_t *a, const int16_t *b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i])
      return ::testing::AssertionFailure() << "first difference at index " << i << ": " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

void ForEachCase(int iterations, const std::function<void(Rng &, Pattern, int)> &check) {
  uint64_t base = 0x1234567ull;
  if (const char *s = std::getenv("JVT_TWIN_SEED")) base = std::strtoull(s, nullptr, 0);
  for (Pattern p : kAllPatterns) {
    // Random gets the full count, the other patterns an eighth rounded up: 10 iterations give 2.
    int n = p == Pattern::kRandom ? iterations : (iterations + 7) / 8;
    for (int i = 0; i < n; i++) {
      // For the first random case i and p are both 0, so the seed is base itself.
      uint64_t seed = base + static_cast<uint64_t>(i) * 0x9E3779B9ull + static_cast<uint64_t>(p) * 7919;
      Rng rng(seed);
      SCOPED_TRACE(::testing::Message() << "pattern " << PatternName(p) << ", case " << i << ", seed 0x" << std::hex
                                        << seed);
      check(rng, p, i);
      if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
  }
}

}  // namespace twin
