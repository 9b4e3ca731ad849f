/*
 * Forms rate-distortion records and sums squares over residual blocks. The cost joins distortion
 * with a truncated lambda-weighted rate, and records are then added field by field. The four sums
 * share one template that takes the per-element square as a callable, and their arithmetic wraps
 * modulo 2^32.
 */
#include "codec/motion/rd_cost.h"

#include <cmath>

namespace {

// Four partial sums, 32 values per step.
template <int N, typename F>
uint32_t SumOf(F square) {
  uint32_t s[4] = {};
  // N must be a multiple of 32, or the inner loop would run past the arrays.
  for (int i = 0; i < N; i += 32)
    for (int k = 0; k < 32; ++k) s[k & 3] += square(i + k);
  return s[0] + s[1] + s[2] + s[3];
}

}  // namespace

RdCost MakeRdCost(uint32_t rate, uint32_t distortion, double lambda) {
  // A product beyond the 64-bit range (or not a number) cannot come from a
  // sensible lambda; it saturates instead of being undefined.
  const double product = std::trunc(static_cast<double>(rate) * lambda);
  uint64_t term = 0;
  // The literal rounds to 2^64 as a double, so the cast below sees only products that fit.
  // Negative products leave the term 0.
  if (product >= 18446744073709551615.0)
    term = ~0ull;
  else if (product > 0)
    term = static_cast<uint64_t>(product);
  RdCost r;
  r.rate = rate;
  r.distortion = distortion;
  // With rate 10, lambda 2.55 and distortion 100, the term is 25 and the cost 125.
  r.cost = distortion + static_cast<uint32_t>(term);
  r.spare = 0;
  r.lambda = lambda;
  return r;
}

RdCost AddRdCosts(const RdCost &a, const RdCost &b) {
  RdCost r = a;
  r.rate = a.rate + b.rate;
  r.distortion = a.distortion + b.distortion;
  // Costs are added, not formed again from the summed rate, so each part keeps its own truncation.
  r.cost = a.cost + b.cost;
  return r;
}

uint32_t SumSquaresLuma(const int16_t values[256]) {
  return SumOf<256>([&](int i) { return static_cast<uint32_t>(values[i] * values[i]); });
}

uint32_t SumSquaresChroma(const int16_t values[128]) {
  return SumOf<128>([&](int i) { return static_cast<uint32_t>(values[i] * values[i]); });
}

uint32_t SsdLuma(const int16_t a[256], const int16_t b[256]) {
  return SumOf<256>([&](int i) {
    // Narrowing wraps the difference as 16-bit SIMD lanes do, and keeps the square within int:
    // 40000 becomes -25536.
    const int32_t d = static_cast<int16_t>(a[i] - b[i]);
    return static_cast<uint32_t>(d * d);
  });
}

uint32_t SsdChroma(const int16_t a[128], const int16_t b[128]) {
  return SumOf<128>([&](int i) {
    const int32_t d = static_cast<int16_t>(a[i] - b[i]);
    return static_cast<uint32_t>(d * d);
  });
}
