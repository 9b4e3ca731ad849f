// The quarter-sample rule on the separate planes, shared by the location
// functions of the search kernels and the quadrant SATD.
#pragma once

#include <cstdint>

// For phase (mvy & 3) << 2 | (mvx & 3), the sample or the two samples whose
// rounded average give the prediction: each quarter position averages its
// two nearest full or half samples. The planes G, b, h, j are addressed at
// `at`; `right` is the offset of the sample one column right and `down` of
// the one a row down (smaller where the caller clamps). Returns 1 when the
// prediction is the average; *second is then set, else left alone.
inline int PickPhaseSamples(uint32_t phase, const uint8_t *G, const uint8_t *b, const uint8_t *h, const uint8_t *j,
                            intptr_t at, intptr_t right, intptr_t down, const uint8_t **first,
                            const uint8_t **second) {
  G += at, b += at, h += at, j += at;
  const uint8_t *f, *s = nullptr;
  switch (phase & 15) {
    case 0x0: f = G; break;
    case 0x1: f = G, s = b; break;
    case 0x2: f = b; break;
    case 0x3: f = b, s = G + right; break;
    case 0x4: f = G, s = h; break;
    case 0x5: f = h, s = b; break;
    case 0x6: f = j, s = b; break;
    case 0x7: f = b, s = h + right; break;
    case 0x8: f = h; break;
    case 0x9: f = h, s = j; break;
    case 0xA: f = j; break;
    case 0xB: f = j, s = h + right; break;
    case 0xC: f = h, s = G + down; break;
    case 0xD: f = h, s = b + down; break;
    case 0xE: f = j, s = b + down; break;
    default: f = b + down, s = h + right; break;
  }
  *first = f;
  if (!s) return 0;
  *second = s;
  return 1;
}
