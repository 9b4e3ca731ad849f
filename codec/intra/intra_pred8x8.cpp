// Intra 8x8 prediction with [1, 2, 1] filtering of the reference samples.
#include <cstring>

#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"

namespace {

// The references a caller reads: the row above when top, with the samples
// p[8..needed - 2, -1] from the top-right neighbour when it exists (p[7, -1]
// stands in for the rest), the left column when left, the filtered corner
// when corner.
void GatherReferences(const uint8_t *s, intptr_t R, const uint8_t *av, bool top, bool left, bool corner, int needed,
                      Reference8x8 *ref) {
  const int topRight = av[2] ? 1 : 0, topLeft = av[3] ? 1 : 0;
  ref->top = top;
  ref->left = left;
  ref->corner = corner;
  if (ref->top) {
    const uint8_t *row = s - R;
    for (int x = 0; x < 8; ++x) ref->t[1 + x] = row[x];
    for (int x = 8; x < 16; ++x) ref->t[1 + x] = (topRight && x < needed) ? row[x] : row[7];
    ref->t[0] = topLeft ? row[-1] : row[0];
    ref->t[17] = ref->t[16];
  }
  if (ref->left) {
    for (int y = 0; y < 8; ++y) ref->l[1 + y] = s[y * R - 1];
    ref->l[0] = topLeft ? s[-R - 1] : ref->l[1];
    ref->l[9] = ref->l[8];
  }
  if (ref->corner) ref->cornerValue = static_cast<uint8_t>((s[-R] + 2 * s[-R - 1] + s[-1] + 2) >> 2);
}

}  // namespace

// The unfiltered reference samples a mode reads: the row above with a
// neighbour on each side for the filter (the corner, or p[0, -1] again without
// it; p[15, -1] again at the end), and the left column likewise.
void GatherReference8x8(const uint8_t *s, intptr_t R, const uint8_t *av, uint8_t mode, Reference8x8 *ref) {
  const bool useTop = mode == 0 || (mode >= 3 && mode <= 7);
  const bool useLeft = mode == 1 || mode == 8 || mode == 4 || mode == 5 || mode == 6;
  // The mode reads p[8..] only when the top-right samples exist.
  const int needed = (mode == 3) ? 16 : (mode == 7 ? 14 : 9);
  GatherReferences(s, R, av, useTop || (mode == 2 && av[1]), useLeft || (mode == 2 && av[0]),
                   mode == 4 || mode == 5 || mode == 6, needed, ref);
}

namespace {

// Filters only the groups the mode reads; unused groups stay untouched.
void Filter(const Reference8x8 &ref, Edge8x8 *e) {
  if (ref.top)
    for (int x = 0; x < 16; ++x) e->top[x] = (ref.t[x] + 2 * ref.t[x + 1] + ref.t[x + 2] + 2) >> 2;
  if (ref.left)
    for (int y = 0; y < 8; ++y) e->left[y] = (ref.l[y] + 2 * ref.l[y + 1] + ref.l[y + 2] + 2) >> 2;
  if (ref.corner) e->corner = ref.cornerValue;
}

}  // namespace

void IntraPred8x8AllModes(const uint8_t *samples, uint32_t rowBytes, const uint8_t *availability, uint8_t mode,
                          uint8_t prediction[64]) {
  if (mode > 8) return;
  Reference8x8 ref;
  GatherReference8x8(samples, static_cast<intptr_t>(rowBytes), availability, mode, &ref);
  Edge8x8 e{};
  Filter(ref, &e);
  Predict8x8(e, availability, mode, prediction);
}

void GatherEdge8x8(const uint8_t *samples, intptr_t rowBytes, const uint8_t availability[4], Edge8x8 *e) {
  const uint8_t *av = availability;
  Reference8x8 ref;
  GatherReferences(samples, rowBytes, av, av[1] != 0, av[0] != 0, av[0] && av[1] && av[3], 16, &ref);
  *e = Edge8x8{};
  Filter(ref, e);
}

void Predict8x8(const Edge8x8 &e, const uint8_t *availability, uint8_t mode, uint8_t prediction[64]) {
  const int *T = e.top, *L = e.left;
  const int Q = e.corner;
  auto Tx = [&](int i) { return i < 0 ? Q : T[i]; };
  auto Ly = [&](int i) { return i < 0 ? Q : L[i]; };
  // Each mode forms its rows from one line of values, so that no pixel pays
  // for the choice of mode.
  switch (mode) {
    case 0: {
      uint8_t row[8];
      for (int x = 0; x < 8; ++x) row[x] = static_cast<uint8_t>(T[x]);
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, row, 8);
      return;
    }
    case 1:
      for (int y = 0; y < 8; ++y) std::memset(prediction + 8 * y, L[y], 8);
      return;
    case 3: {
      // Down-left: the value depends on x + y only.
      int d[15];
      for (int k = 0; k < 14; ++k) d[k] = (T[k] + 2 * T[k + 1] + T[k + 2] + 2) >> 2;
      d[14] = (T[14] + 3 * T[15] + 2) >> 2;
      uint8_t b[15];
      for (int k = 0; k < 15; ++k) b[k] = static_cast<uint8_t>(d[k]);
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, b + y, 8);
      return;
    }
    case 4: {
      // Down-right: the value depends on x - y only. line holds p'[-1, 7..0],
      // the corner, then p'[0..7, -1].
      int line[17], d[15];
      for (int k = 0; k < 8; ++k) {
        line[7 - k] = L[k];
        line[9 + k] = T[k];
      }
      line[8] = Q;
      for (int k = 0; k < 15; ++k) d[k] = (line[k] + 2 * line[k + 1] + line[k + 2] + 2) >> 2;
      uint8_t b[15];
      for (int k = 0; k < 15; ++k) b[k] = static_cast<uint8_t>(d[k]);
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, b + 7 - y, 8);
      return;
    }
    case 5: {
      // Vertical-right: the value depends on z = 2x - y only, v[z + 7].
      int v[22];
      for (int z = -7; z <= 14; ++z) {
        int r;
        if (z >= 0 && !(z & 1)) r = (Tx(z / 2 - 1) + T[z / 2] + 1) >> 1;
        else if (z >= 0) r = (Tx((z + 1) / 2 - 2) + 2 * Tx((z + 1) / 2 - 1) + T[(z + 1) / 2] + 2) >> 2;
        else if (z == -1) r = (L[0] + 2 * Q + T[0] + 2) >> 2;
        else r = (Ly(-z - 1) + 2 * Ly(-z - 2) + Ly(-z - 3) + 2) >> 2;
        v[z + 7] = r;
      }
      // Row y reads every other value from v[7 - y]: the odd rows those of
      // even index, the even rows those of odd index.
      uint8_t evenIndex[11], oddIndex[11];
      for (int i = 0; i < 11; ++i) {
        evenIndex[i] = static_cast<uint8_t>(v[2 * i]);
        oddIndex[i] = static_cast<uint8_t>(v[2 * i + 1]);
      }
      for (int y = 0; y < 8; ++y)
        std::memcpy(prediction + 8 * y, (y & 1) ? evenIndex + (7 - y) / 2 : oddIndex + (6 - y) / 2, 8);
      return;
    }
    case 6: {
      // Horizontal-down: the value depends on z = 2y - x only, v[z + 7].
      int v[22];
      for (int z = -7; z <= 14; ++z) {
        int r;
        if (z >= 0 && !(z & 1)) r = (Ly(z / 2 - 1) + L[z / 2] + 1) >> 1;
        else if (z >= 0) r = (Ly((z + 1) / 2 - 2) + 2 * Ly((z + 1) / 2 - 1) + L[(z + 1) / 2] + 2) >> 2;
        else if (z == -1) r = (L[0] + 2 * Q + T[0] + 2) >> 2;
        else r = (Tx(-z - 1) + 2 * Tx(-z - 2) + Tx(-z - 3) + 2) >> 2;
        v[z + 7] = r;
      }
      // Reversed, so that each row is a run: b[x + 14 - 2y] = v[2y - x + 7].
      uint8_t b[22];
      for (int k = 0; k < 22; ++k) b[k] = static_cast<uint8_t>(v[21 - k]);
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, b + 14 - 2 * y, 8);
      return;
    }
    case 7: {
      // Vertical-left: the even rows a run of averages along the top, the odd
      // rows a run of filtered values, each starting y / 2 further on.
      uint8_t even[11], odd[11];
      for (int i = 0; i < 11; ++i) {
        even[i] = static_cast<uint8_t>((T[i] + T[i + 1] + 1) >> 1);
        odd[i] = static_cast<uint8_t>((T[i] + 2 * T[i + 1] + T[i + 2] + 2) >> 2);
      }
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, ((y & 1) ? odd : even) + (y >> 1), 8);
      return;
    }
    case 8: {
      // Horizontal-up: the value depends on x + 2y only.
      int d[22];
      for (int z = 0; z < 22; ++z) {
        const int i = z >> 1;
        if (z > 13) d[z] = L[7];
        else if (z == 13) d[z] = (L[6] + 3 * L[7] + 2) >> 2;
        else if (!(z & 1)) d[z] = (L[i] + L[i + 1] + 1) >> 1;
        else d[z] = (L[i] + 2 * L[i + 1] + L[i + 2] + 2) >> 2;
      }
      uint8_t b[22];
      for (int k = 0; k < 22; ++k) b[k] = static_cast<uint8_t>(d[k]);
      for (int y = 0; y < 8; ++y) std::memcpy(prediction + 8 * y, b + 2 * y, 8);
      return;
    }
    default:
      break;
  }
  // DC, and the value 128 for a mode outside 0..8.
  int dc = 128;
  if (mode == 2) {
    int st = 0, sl = 0;
    for (int i = 0; i < 8; ++i) {
      st += T[i];
      sl += L[i];
    }
    if (availability[0] && availability[1]) dc = (st + sl + 8) >> 4;
    else if (availability[0]) dc = (sl + 4) >> 3;
    else if (availability[1]) dc = (st + 4) >> 3;
  }
  std::memset(prediction, dc, 64);
}
