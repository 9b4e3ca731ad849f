// The Lagrange multiplier of the encoder's rate-distortion decisions.
//
// Decision stage: the normal and the faster mode decision with their
// candidates and searches; above the slice context, below the picture level.
#pragma once

#include <cstdint>

// Lambda of a QP: 0.68 x 2^((qp - 12) / 3), raised by a factor of
// (qp - 12) / 6 clamped to 2..4 for a non-reference picture with texture
// activity. activity is the picture's or the macroblock's 16-bit texture
// activity.
double ComputeModeDecisionLambda(int8_t qp, uint32_t activity, bool nonReference);

// The QP of a macroblock that follows its picture past the picture's size
// limit: twice its own, at most 51.
uint8_t CoarserQp(uint8_t qp);

