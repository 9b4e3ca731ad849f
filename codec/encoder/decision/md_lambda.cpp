#include "codec/encoder/decision/md_lambda.h"

#include <cmath>

#include "codec/core/round_to_1024ths.h"

namespace {

// The multiplier of one QP, raised as for a non-reference picture with
// texture when raised is set.
double S_Lambda(int8_t qp, bool raised) {
  // Computed in 8 bits, as the QP arrives.
  const int8_t d = static_cast<int8_t>(qp - 12);
  // The single-precision 0.68 widened to double, as the multiplier has it.
  const double base = RoundTo1024ths(std::pow(2.0, d / 3.0)) * static_cast<double>(0.68f);
  double factor = 1.0;
  if (raised) {
    factor = RoundTo1024ths(d / 6.0);
    if (factor < 2.0) factor = 2.0;
    if (factor > 4.0) factor = 4.0;
  }
  return RoundTo1024ths(factor * base);
}

// Every QP byte's multiplier, plain and raised, formed once: the mode
// decisions ask for one per macroblock.
struct LambdaTable {
  double byQp[2][256];
};

const LambdaTable &S_LambdaTable() {
  static const LambdaTable table = [] {
    LambdaTable t{};
    for (int raised = 0; raised < 2; ++raised)
      for (int q = 0; q < 256; ++q) t.byQp[raised][q] = S_Lambda(static_cast<int8_t>(q), raised != 0);
    return t;
  }();
  return table;
}

}  // namespace

double ComputeModeDecisionLambda(int8_t qp, uint32_t activity, bool nonReference) {
  return S_LambdaTable().byQp[nonReference && activity > 0 ? 1 : 0][static_cast<uint8_t>(qp)];
}

uint8_t CoarserQp(uint8_t qp) { return qp > 25 ? 51 : uint8_t(2 * qp); }
