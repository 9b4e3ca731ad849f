// Status codes of the codec library (jvtlib/status.h) and the internal ones.
#pragma once

#include "jvtlib/status.h"

// Counting routines of the macroblock layer return this for invalid input.
constexpr int kInvalidValueUsedInErrHandling = 999;
