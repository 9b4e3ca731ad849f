// Intra 8x8 prediction for the encoder's mode search: the filtered edge of a
// block is gathered once, then each of the nine modes is predicted from it.
// The predictions are those of IntraPred8x8AllModes.
#pragma once

#include <cstdint>

// The [1, 2, 1] filtered references of one 8x8 block: p'[0..15, -1],
// p'[-1, 0..7] and p'[-1, -1], each present when its neighbours are.
struct Intra8x8Edge {
  uint8_t top[16];
  uint8_t left[8];
  uint8_t corner;
  uint8_t hasTop, hasLeft, hasCorner;
};

// availability: left, top, top-right, top-left (as IntraPred8x8AllModes).
// Reads only the neighbours that availability allows.
void GatherIntra8x8Edge(const uint8_t *samples, intptr_t rowBytes, const uint8_t availability[4], Intra8x8Edge *e);

// The prediction of mode 0..8 into 64 bytes, rows of 8. The caller passes
// only modes whose neighbours are available; DC uses what is there.
void PredictIntra8x8FromEdge(const Intra8x8Edge &e, uint32_t mode, uint8_t prediction[64]);
