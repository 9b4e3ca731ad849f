// Comparing and starting the cost records of the rate-distortion decisions.
//
// Context stage: what the decisions work on, the macroblock records and
// the slice context; above the writers, below the decisions.
#pragma once

#include <cstdint>

#include "codec/motion/rd_cost.h"

// The value every best-so-far starts with.
inline RdCost RdCostWorst() { return RdCost{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0.0}; }
