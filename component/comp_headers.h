// The compressor's stream headers in the session's image description: the
// 'avcC' record of the encoder's parameter sets, and the complexity 'uuid'
// extension.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"

// Installs the 'avcC' of glob->encoder's SPS and PPS in glob->imageDescription,
// replacing any earlier one. 0, or the first failing step's status (-50
// without an encoder); the description keeps its previous record on failure.
int32_t CreateAndSetHeaders(JVTCompGlob *glob);
// The same with the SPS extension of the alpha channel in the SPS entry; 0
// without doing anything when no alpha is encoded.
int32_t CreateAndSetHeadersWithAlpha(JVTCompGlob *glob);

// 1 when the usage (6 or 8) and a picture of at most 640 x 480 call for the
// complexity extension.
int NeedsComplexityLevelUUID(uint32_t width, uint32_t height, int32_t usage);
// Appends the 20-byte extension with `level` to the description.
void WriteComplexityLevelUUID(uint32_t level, HostRef description);
