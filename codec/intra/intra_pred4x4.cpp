// Intra 4x4 prediction plus residual into the picture, for the nine modes.
#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"

// Gathers the edge of a 4x4 block: L(0..3), the row above T(0..7) with the
// top-right substitution, and the corner. Unavailable neighbours take the
// block's own first column or row, as the picture holds them before the block
// is written. Nothing else outside the block is read: the top-right samples
// only beside an available top (without it, row[4..7] would be the next
// block's or the next macroblock's samples), the corner only when it is
// available itself. Those samples may belong to another slice, which a slice
// thread may be reconstructing at this moment; the modes that would use them
// need them available, so no conforming block changes.
void GatherEdge4x4(const uint8_t *s, uint32_t R, const uint8_t *availability, Edge4x4 *e) {
  const int left = availability[0] ? 1 : 0, top = availability[1] ? 1 : 0;
  const intptr_t r = static_cast<intptr_t>(R);
  for (int y = 0; y < 4; ++y) e->L[y] = s[y * r - left];
  const uint8_t *row = s - top * r;
  for (int x = 0; x < 4; ++x) e->T[x] = row[x];
  for (int x = 4; x < 8; ++x) e->T[x] = (top && availability[2]) ? row[x] : row[3];
  e->Q = (left && top && availability[3]) ? s[-r - 1] : 0;
  e->left = left;
  e->top = top;
}

// pred[4y + x] of the mode from the edge.
void Predict4x4(const Edge4x4 &e, uint32_t mode, uint8_t pred[16]) {
  const uint8_t *T = e.T, *L = e.L;
  const int Q = e.Q;
  auto E = [&](int i) -> int { return i < 0 ? Q : T[i]; };
  auto F = [&](int i) -> int { return i < 0 ? Q : L[i]; };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      int v = 128;
      switch (mode) {
        case 0: v = T[x]; break;
        case 1: v = L[y]; break;
        case 2:
          if (e.left && e.top)
            v = (T[0] + T[1] + T[2] + T[3] + L[0] + L[1] + L[2] + L[3] + 4) >> 3;
          else if (e.left)
            v = (L[0] + L[1] + L[2] + L[3] + 2) >> 2;
          else if (e.top)
            v = (T[0] + T[1] + T[2] + T[3] + 2) >> 2;
          break;
        case 3:
          v = (x == 3 && y == 3) ? (T[6] + 3 * T[7] + 2) >> 2 : (T[x + y] + 2 * T[x + y + 1] + T[x + y + 2] + 2) >> 2;
          break;
        case 4:
          if (x > y)
            v = (E(x - y - 2) + 2 * E(x - y - 1) + E(x - y) + 2) >> 2;
          else if (x < y)
            v = (F(y - x - 2) + 2 * F(y - x - 1) + F(y - x) + 2) >> 2;
          else
            v = (T[0] + 2 * Q + L[0] + 2) >> 2;
          break;
        case 5: {
          const int z = 2 * x - y;
          if (z >= 0 && (z & 1) == 0)
            v = (E(x - (y >> 1) - 1) + E(x - (y >> 1)) + 1) >> 1;
          else if (z >= 0)
            v = (E(x - (y >> 1) - 2) + 2 * E(x - (y >> 1) - 1) + E(x - (y >> 1)) + 2) >> 2;
          else if (z == -1)
            v = (L[0] + 2 * Q + T[0] + 2) >> 2;
          else
            v = (F(y - 1) + 2 * F(y - 2) + F(y - 3) + 2) >> 2;
          break;
        }
        case 6: {
          const int z = 2 * y - x;
          if (z >= 0 && (z & 1) == 0)
            v = (F(y - (x >> 1) - 1) + F(y - (x >> 1)) + 1) >> 1;
          else if (z >= 0)
            v = (F(y - (x >> 1) - 2) + 2 * F(y - (x >> 1) - 1) + F(y - (x >> 1)) + 2) >> 2;
          else if (z == -1)
            v = (L[0] + 2 * Q + T[0] + 2) >> 2;
          else
            v = (E(x - 1) + 2 * E(x - 2) + E(x - 3) + 2) >> 2;
          break;
        }
        case 7:
          if ((y & 1) == 0)
            v = (T[x + (y >> 1)] + T[x + (y >> 1) + 1] + 1) >> 1;
          else
            v = (T[x + (y >> 1)] + 2 * T[x + (y >> 1) + 1] + T[x + (y >> 1) + 2] + 2) >> 2;
          break;
        case 8: {
          const int z = x + 2 * y;
          if (z > 5)
            v = L[3];
          else if (z == 5)
            v = (L[2] + 3 * L[3] + 2) >> 2;
          else if ((z & 1) == 0)
            v = (L[y + (x >> 1)] + L[y + (x >> 1) + 1] + 1) >> 1;
          else
            v = (L[y + (x >> 1)] + 2 * L[y + (x >> 1) + 1] + L[y + (x >> 1) + 2] + 2) >> 2;
          break;
        }
        default: break;
      }
      pred[4 * y + x] = static_cast<uint8_t>(v);
    }
}

void IntraPred4x4(uint8_t *samples, uint32_t rowBytes, const int16_t *residual, const uint8_t *availability,
                  uint32_t mode) {
  if (mode > 8) return;
  Edge4x4 e;
  GatherEdge4x4(samples, rowBytes, availability, &e);
  uint8_t pred[16];
  Predict4x4(e, mode, pred);
  const intptr_t r = static_cast<intptr_t>(rowBytes);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) samples[y * r + x] = ClipSum(pred[4 * y + x], residual[4 * y + x]);
}

void IntraPred4x4ByMode(uint8_t *samples, uint32_t rowBytes, const int16_t *residual, const uint8_t *availability,
                        uint32_t mode) {
  if (SimdLevel == 1) {
    if (mode <= 8) kIntraPred4x4Kernels_SSE2[mode](samples, rowBytes, residual, availability);
    return;
  }
  IntraPred4x4(samples, rowBytes, residual, availability, mode);
}

void AddResidual4x4(uint8_t *dst, uint32_t rowBytes, const uint8_t prediction[16], const int16_t residual[16]) {
  const intptr_t r = static_cast<intptr_t>(rowBytes);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) dst[y * r + x] = ClipSum(prediction[4 * y + x], residual[4 * y + x]);
}
