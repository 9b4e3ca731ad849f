// Helpers shared by the files of the intra subsystem.
#pragma once

#include <cstddef>
#include <cstdint>

// The edge of a 4x4 block: left column, row above (8 with the top-right
// substitution), corner, and which neighbours were available.
struct Edge4x4 {
  uint8_t L[4];
  uint8_t T[8];
  int Q;
  int left, top;
};

void GatherEdge4x4(const uint8_t *s, uint32_t R, const uint8_t *availability, Edge4x4 *e);
void Predict4x4(const Edge4x4 &e, uint32_t mode, uint8_t pred[16]);
// The modes of modeMask (bit m: mode m) of the 4x4 block at samples from one
// gathering of its edge, each into prediction[m].
void PredictModes4x4_SSE2(const uint8_t *samples, uint32_t rowBytes, const uint8_t *availability, uint32_t modeMask,
                          uint8_t prediction[9][16]);

// The 16-bit sum of prediction and residual, read as signed, clipped to 0..255.
inline uint8_t ClipSum(int pred, int16_t residual) {
  const int16_t s = static_cast<int16_t>(pred + residual);
  return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}
inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// SSE2: adds a 16-bit residual row of n (4, 8 or 16) values to n predicted
// bytes and stores the clipped sums.
void AddResidualRow_SSE2(const uint8_t *pred, const int16_t *residual, uint8_t *dst, int n);

// The Intra16x16 prediction of a mode (0..3) into 256 bytes, rows of 16.
void Predict16x16(const uint8_t *p, int32_t rowBytes, uint32_t mode, uint32_t top, uint32_t left, uint8_t pred[256]);

// The prediction of a chroma mode into 8 rows of 16 interleaved bytes.
void PredictChroma(const uint8_t *p, int32_t rowBytes, uint32_t mode, uint32_t top, uint32_t left, uint32_t leftLower,
                   uint8_t pred[128]);

// Intra 8x8: the unfiltered reference samples of a block (t[0] and l[0] the
// left neighbours of p[0, -1] and p[-1, 0] for the filter, t[17] and l[9] the
// repeated last samples) and the filtered edge.
struct Reference8x8 {
  uint8_t t[18];
  uint8_t l[10];
  uint8_t cornerValue;  // p'[-1, -1]
  bool top, left, corner;
};
void GatherReference8x8(const uint8_t *s, intptr_t R, const uint8_t *av, uint8_t mode, Reference8x8 *ref);
// SSE2: the [1, 2, 1] filter of the gathered references in 16 byte lanes.
void FilterReference8x8_SSE2(const Reference8x8 &ref, Edge8x8 *e);

// Chroma plane prediction of one component of an interleaved Cb/Cr block (c
// 0 or 1) whose first sample is p: the terms a, b and c of
// (a + b * (x - 3) + c * (y - 3) + 16) >> 5.
struct ChromaPlaneTerms {
  int a, b, c;
};
inline ChromaPlaneTerms ChromaPlaneTermsOf(const uint8_t *p, intptr_t R, int c) {
  auto t = [&](int x) { return static_cast<int>(p[-R + 2 * x + c]); };  // t(-1) is the corner
  auto l = [&](int y) { return static_cast<int>(p[y * R - 2 + c]); };   // l(-1) is the corner
  int H = 0, V = 0;
  for (int k = 0; k < 4; ++k) {
    H += (k + 1) * (t(4 + k) - t(2 - k));
    V += (k + 1) * (l(4 + k) - l(2 - k));
  }
  return {16 * (l(7) + t(7)), (34 * H + 32) >> 6, (34 * V + 32) >> 6};
}
