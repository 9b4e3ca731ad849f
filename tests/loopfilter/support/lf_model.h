// A plain model of the deblocking of one line, written from the standard's
// filter equations, for checking the library's edge filters.
#pragma once

#include <cstdint>

namespace lfmodel {

// Alpha, beta and tC0 by index 0..51.
int Alpha(int indexA);
int Beta(int indexB);
int Tc0(int indexA, int bS);

// Filters p[0..3] (p0 first) and q[0..3] in place, as one line across an edge.
void FilterLine(int *p, int *q, int bS, int indexA, int indexB, bool chroma);

}  // namespace lfmodel
