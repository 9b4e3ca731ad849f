// The encoder's intra 4x4 search kernels (portable): prediction and residual of
// one block in one mode, without writing the picture.
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"

// Copies a 4x4 block and its neighbouring samples into one structure, from which the second
// function predicts a mode and subtracts, so one gathering serves many modes. Availability must
// match between the two calls.
void PrepareIntraNeighbourSamples(const uint8_t *samples, uint32_t rowBytes, const uint8_t *availability,
                                  IntraNeighbourSamples &out) {
  // Only the pointer and stride are set here; the arrays that GetIntra4x4PredictionAndResidual
  // reads stay unfilled.
  if (SimdLevel == 1) {
    out.samples = samples;
    out.rowBytes = rowBytes;
    return;
  }
  const intptr_t R = static_cast<intptr_t>(rowBytes);
  // An offset of 0 makes a missing neighbour read the block's own first column or row instead.
  const intptr_t cL = availability[0] ? -1 : 0, rT = availability[1] ? -1 : 0;
  for (int y = 0; y < 4; ++y) out.leftColumn[y] = samples[(3 - y) * R + cL];
  for (int i = 4; i < 16; ++i) out.leftColumn[i] = samples[cL];
  const uint8_t *row = samples + rT * R;
  out.topRow[0] = row[-1];
  for (int x = 0; x < 4; ++x) out.topRow[1 + x] = row[x];
  for (int x = 4; x < 8; ++x) out.topRow[1 + x] = availability[2] ? row[x] : row[3];
  for (int i = 9; i < 16; ++i) out.topRow[i] = row[-1];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) out.source[4 * y + x] = samples[y * R + x];
}

void GetIntra4x4PredictionAndResidual(const IntraNeighbourSamples &nbr, uint8_t pred[16], int16_t residual[16],
                                      const uint8_t *availability, uint32_t mode) {
  if (mode > 8) return;
  Edge4x4 e;
  // leftColumn runs bottom to top, so L[0] comes from leftColumn[3], row 0.
  for (int y = 0; y < 4; ++y) e.L[y] = nbr.leftColumn[3 - y];
  for (int x = 0; x < 8; ++x) e.T[x] = nbr.topRow[1 + x];
  e.Q = nbr.topRow[0];
  e.left = availability[0] ? 1 : 0;
  e.top = availability[1] ? 1 : 0;
  Predict4x4(e, mode, pred);
  // Differences span -255..255, hence 16 bits: 10 - 200 gives -190.
  for (int k = 0; k < 16; ++k) residual[k] = static_cast<int16_t>(nbr.source[k] - pred[k]);
}

