#include "codec/encoder/decision/md_lambda.h"

#include <cmath>

#include "codec/core/round_to_1024ths.h"

double ComputeModeDecisionLambda(int8_t qp, uint32_t activity, bool nonReference) {
  // Computed in 8 bits, as the QP arrives.
  const int8_t d = static_cast<int8_t>(qp - 12);
  // The single-precision 0.68 widened to double, as the multiplier has it.
  const double base = RoundTo1024ths(std::pow(2.0, d / 3.0)) * static_cast<double>(0.68f);
  double factor = 1.0;
  if (nonReference && activity > 0) {
    factor = RoundTo1024ths(d / 6.0);
    if (factor < 2.0) factor = 2.0;
    if (factor > 4.0) factor = 4.0;
  }
  return RoundTo1024ths(factor * base);
}

uint8_t CoarserQp(uint8_t qp) { return qp > 25 ? 51 : uint8_t(2 * qp); }
