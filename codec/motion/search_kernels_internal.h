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
// Per phase: the plane of the first sample, of the second (kNoSecond when
// the prediction is the first alone) and, in bits 0 and 1 of each, whether
// that sample lies one column right or one row down.
struct PhaseSamples {
  uint8_t first;
  uint8_t second;
};
constexpr uint8_t kPhaseG = 0 << 2, kPhaseB = 1 << 2, kPhaseH = 2 << 2, kPhaseJ = 3 << 2;
constexpr uint8_t kPhaseRight = 1, kPhaseDown = 2, kNoSecond = 0xFF;
inline constexpr PhaseSamples kPhaseSamples[16] = {
    {kPhaseG, kNoSecond},           {kPhaseG, kPhaseB},
    {kPhaseB, kNoSecond},           {kPhaseB, kPhaseG | kPhaseRight},
    {kPhaseG, kPhaseH},             {kPhaseH, kPhaseB},
    {kPhaseJ, kPhaseB},             {kPhaseB, kPhaseH | kPhaseRight},
    {kPhaseH, kNoSecond},           {kPhaseH, kPhaseJ},
    {kPhaseJ, kNoSecond},           {kPhaseJ, kPhaseH | kPhaseRight},
    {kPhaseH, kPhaseG | kPhaseDown}, {kPhaseH, kPhaseB | kPhaseDown},
    {kPhaseJ, kPhaseB | kPhaseDown}, {kPhaseB | kPhaseDown, kPhaseH | kPhaseRight},
};

// The address of one sample of kPhaseSamples, without a branch on the phase.
inline const uint8_t *PhaseSampleAt(uint8_t code, const uint8_t *const planes[4], intptr_t at, intptr_t right,
                                    intptr_t down) {
  return planes[(code >> 2) & 3] + at + (code & kPhaseRight ? right : 0) + (code & kPhaseDown ? down : 0);
}

inline int PickPhaseSamples(uint32_t phase, const uint8_t *G, const uint8_t *b, const uint8_t *h, const uint8_t *j,
                            intptr_t at, intptr_t right, intptr_t down, const uint8_t **first,
                            const uint8_t **second) {
  const uint8_t *const planes[4] = {G, b, h, j};
  const PhaseSamples e = kPhaseSamples[phase & 15];
  *first = PhaseSampleAt(e.first, planes, at, right, down);
  if (e.second == kNoSecond) return 0;
  *second = PhaseSampleAt(e.second, planes, at, right, down);
  return 1;
}
