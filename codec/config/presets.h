// Device presets (Brevant, Caldra and Zint, single-pass and multipass) and
// the -fastRd, -realTime and -offline setting combos. The option parser only
// records that one was given; after the last argument it runs them here, in
// a fixed order, before the usage settings.
#pragma once

#include <cstdint>

#include "jvtlib/params.h"

// Runs every preset and combo whose option is marked in `given`, in order:
// Brevant/Caldra, Zint single pass, Zint multipass, Zint multipass for larger
// sizes, -fastRd, -realTime, -offline. Presets mark the slots of the values
// they must keep; lookBehindFrames is the parse's look-behind (in and out).
// Returns -50 for a null argument, else 0.
int JVTLibCompRunPresetsAndCombos(jvtLibParams *params, uint8_t *given, int *lookBehindFrames);
