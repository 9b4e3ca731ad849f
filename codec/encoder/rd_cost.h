// Comparing and starting the cost records of the rate-distortion decisions.
#pragma once

#include <cstdint>

#include "codec/core/frame_motion_info.h"

// The value every best-so-far starts with.
inline RdCost RdCostWorst() { return RdCost{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0.0}; }

// Strictly lower J: on a tie the record already held stays.
inline bool RdCostIsLower(const RdCost &a, const RdCost &b) { return a.cost < b.cost; }
