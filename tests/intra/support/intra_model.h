// A scalar model of the standard's intra predictions (clauses 8.3.1.2,
// 8.3.2.2, 8.3.3 and 8.3.4 of H.264), written from the clauses. A neighbour
// sample p(x, y) is read through a callback; the model returns false when the
// mode needs a sample the availability marks "not available for Intra
// prediction".
#pragma once

#include <cstdint>
#include <functional>

namespace model {

using Sample = std::function<int(int x, int y)>;  // x, y relative to the block, -1 for neighbours

bool Intra4x4(const Sample &p, bool left, bool top, bool topRight, bool topLeft, int mode, int pred[16]);
bool Intra8x8(const Sample &p, bool left, bool top, bool topRight, bool topLeft, int mode, int pred[64]);
bool Intra16x16(const Sample &p, bool left, bool top, bool topLeft, int mode, int pred[256]);
// One chroma component of 8x8 samples (4:2:0); leftLower marks the lower
// half of the left column separately.
bool IntraChroma(const Sample &p, bool left, bool leftLower, bool top, bool topLeft, int mode, int pred[64]);

}  // namespace model
