/*
 * Works out the deblocking of one line of samples across an edge in plain integer arithmetic, as a
 * reference for the real filters. FilterLine looks up its thresholds by index, decides whether the
 * edge is filtered at all, and then takes the normal path for strengths 1 to 3 or the strong path
 * for 4.
 */
#include "tests/loopfilter/support/lf_model.h"

#include <cstdlib>

#include "codec/loopfilter/loop_filter.h"

namespace lfmodel {

// The threshold tables themselves are checked against the standard's data
// file elsewhere; the model uses them and models the filter equations.
int Alpha(int i) { return kAlphaTable[i]; }
int Beta(int i) { return kBetaTable[i]; }
int Tc0(int i, int bS) { return bS < 1 || bS > 3 ? 0 : kTc0Table[i][bS]; }

static int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

void FilterLine(int *p, int *q, int bS, int indexA, int indexB, bool chroma) {
  const int alpha = Alpha(indexA), beta = Beta(indexB);
  // All three differences must be strictly below their thresholds, so a zero alpha or beta turns
  // the filter off.
  const bool filterSamples =
      bS != 0 && std::abs(p[0] - q[0]) < alpha && std::abs(p[1] - p[0]) < beta && std::abs(q[1] - q[0]) < beta;
  if (!filterSamples) return;
  // Read for chroma too, so callers must supply p[2] and q[2] even there.
  const int ap = std::abs(p[2] - p[0]), aq = std::abs(q[2] - q[0]);
  // Results go into copies because the later equations still need the unfiltered samples.
  int pf[3] = {p[0], p[1], p[2]}, qf[3] = {q[0], q[1], q[2]};
  if (bS < 4) {
    const int tc0 = Tc0(indexA, bS);
    const int tc = chroma ? tc0 + 1 : tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
    // With p0 = p1 = 100 and q0 = q1 = 108 this is (32 - 8 + 4) >> 3 = 3; a tc of 2 limits it to
    // 2, giving 102 and 106.
    const int delta = Clip3(-tc, tc, (((q[0] - p[0]) << 2) + (p[1] - q[1]) + 4) >> 3);
    pf[0] = Clip3(0, 255, p[0] + delta);
    qf[0] = Clip3(0, 255, q[0] - delta);
    if (!chroma && ap < beta) pf[1] = p[1] + Clip3(-tc0, tc0, (p[2] + ((p[0] + q[0] + 1) >> 1) - (p[1] << 1)) >> 1);
    if (!chroma && aq < beta) qf[1] = q[1] + Clip3(-tc0, tc0, (q[2] + ((p[0] + q[0] + 1) >> 1) - (q[1] << 1)) >> 1);
  } else {
    const bool small = std::abs(p[0] - q[0]) < ((alpha >> 2) + 2);
    if (!chroma && ap < beta && small) {
      pf[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3;
      pf[1] = (p[2] + p[1] + p[0] + q[0] + 2) >> 2;
      pf[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3;
    } else {
      pf[0] = (2 * p[1] + p[0] + q[1] + 2) >> 2;
    }
    if (!chroma && aq < beta && small) {
      qf[0] = (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3;
      qf[1] = (p[0] + q[0] + q[1] + q[2] + 2) >> 2;
      qf[2] = (2 * q[3] + 3 * q[2] + q[1] + q[0] + p[0] + 4) >> 3;
    } else {
      qf[0] = (2 * q[1] + q[0] + p[1] + 2) >> 2;
    }
  }
  for (int i = 0; i < 3; i++) {
    p[i] = pf[i];
    q[i] = qf[i];
  }
}

}  // namespace lfmodel
