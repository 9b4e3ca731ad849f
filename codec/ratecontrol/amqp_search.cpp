// The search of the nominal QP and reference luma SAD whose average masked
// QP meets the target rate, from the measured points of earlier passes.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codec/core/numeric_helpers.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/ratecontrol/multipass_data.h"

namespace {

bool S_Positive(double err) { return err >= 0.0; }  // an error of 0 counts as positive

int32_t S_Trunc(double v) {
  // NaN compares unequal to itself and gives 0. Clamping comes before the cast because converting
  // a double outside the int32_t range is undefined.
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

struct Point {
  double err, amqp;
  int32_t qp, refLumaSad;
};

Point S_Get(const AmqpSearchState &s, int k) {
  return k == 0 ? Point{s.err0, s.amqp0, s.qp0, s.refLumaSad0} : Point{s.err1, s.amqp1, s.qp1, s.refLumaSad1};
}

void S_Put(AmqpSearchState *s, int k, const Point &p) {
  if (k == 0) {
    s->err0 = p.err, s->amqp0 = p.amqp, s->qp0 = p.qp, s->refLumaSad0 = p.refLumaSad;
  } else {
    s->err1 = p.err, s->amqp1 = p.amqp, s->qp1 = p.qp, s->refLumaSad1 = p.refLumaSad;
  }
}

// A positive error means too many bits, so its QP bounds the QP from below.
// A point not measured yet (QP 99) bounds nothing.
void S_SetQpBounds(AmqpSearchState *s) {
  const bool have0 = s->qp0 >= 0 && s->qp0 <= 51;
  const bool have1 = s->qp1 >= 0 && s->qp1 <= 51;
  if (!have0) {
    if (have1) (s->err1 < 0 ? s->qpMax : s->qpMin) = s->qp1;
    return;
  }
  if (s->err0 < 0) {
    s->qpMax = s->qp0;
    if (!have1) return;
    // With errors of the same sign the one nearer zero gives the tighter bound: -8 at QP 30 and -3
    // at QP 28 leave qpMax at 28. A side that no point speaks for keeps its earlier value.
    if (s->err1 > 0)
      s->qpMin = s->qp1;
    else if (s->err0 < s->err1)
      s->qpMax = s->qp1;
  } else {
    s->qpMin = s->qp0;
    if (!have1) return;
    if (s->err1 < 0)
      s->qpMax = s->qp1;
    else if (s->err0 > s->err1)
      s->qpMin = s->qp1;
  }
}

// The pair (q, s) improved over the QPs q - 10 .. q + 10 within 1 .. 50: a
// reference found for a QP (above 0) replaces the pair when it lies nearer
// the reference wanted; on equal distances the earlier pair stays.
template <typename Search>
void S_ImproveQpAndRefLumaSad(int32_t q, int32_t s, int32_t wanted, Search search, int32_t *outQp,
                              int32_t *outRefLumaSad) {
  int32_t bestQp = q, best = s;
  for (int32_t k = std::max(q - 10, 1); k <= std::min(q + 10, 50); ++k) {
    const int32_t candidate = search(k);
    if (candidate > 0 && std::abs(candidate - wanted) < std::abs(best - wanted)) {
      best = candidate;
      bestQp = k;
    }
  }
  *outQp = bestQp;
  *outRefLumaSad = best;
}

}  // namespace

int MPMetaData::SaveStatsForAmQpInterpExtrap(double err, double amqp, uint32_t forceExtrapolation) {
  AmqpSearchState &s = amqpState;
  const Point n{err, amqp, s.nominalQp, s.refLumaSad};
  // An average of 99 marks an empty slot. The first point goes to slot 1, and the second pushes it
  // down to slot 0.
  if (s.amqp1 == 99.0) {
    S_Put(&s, 1, n);
  } else if (s.amqp0 == 99.0 || forceExtrapolation) {
    S_Put(&s, 0, S_Get(s, 1));
    S_Put(&s, 1, n);
  } else if (S_Positive(s.err0) == S_Positive(s.err1)) {
    if (S_Positive(err) == S_Positive(s.err1)) {
      S_Put(&s, 0, S_Get(s, 1));
    } else {
      // The new point lies across zero from both stored ones, so the nearer of those becomes its
      // partner: errors 12 and 5 followed by -3 keep 5 and -3.
      S_Put(&s, 0, std::fabs(s.err1) > std::fabs(s.err0) ? S_Get(s, 0) : S_Get(s, 1));
    }
    S_Put(&s, 1, n);
  } else {
    // The slots already enclose zero, and this must stay so: the new point can replace only the
    // one of its own sign, and only if its error is no larger. Errors 6 and -4 followed by -2
    // leave -2 in slot 0 and 6 in slot 1.
    const int own = S_Positive(err) == S_Positive(s.err0) ? 0 : 1;
    Point mine = S_Get(s, own);
    const Point other = S_Get(s, 1 - own);
    if (std::fabs(err) <= std::fabs(mine.err)) mine = n;
    S_Put(&s, 0, mine);
    S_Put(&s, 1, other);
  }
  S_SetQpBounds(&s);
  s.chosenQp = 99;
  // The new average is missing from both slots when the bracket kept its older point. The search
  // then falls back to the stored QP with the smaller error, and chosenQp makes CoarseAdjustment
  // settle.
  if (amqp == s.amqp0 || amqp == s.amqp1) return 0;
  if (s.nominalQp == s.qp0 || s.nominalQp == s.qp1) return -1;
  s.nominalQp = s.chosenQp = std::fabs(s.err1) <= std::fabs(s.err0) ? s.qp1 : s.qp0;
  return 0;
}

int32_t MPMetaData::FindNominalQpForAmqp(int32_t qp, double t, int32_t refLumaSad, uint32_t start,
                                         uint32_t end) const {
  double a = GetSegmentAvgMaskedQp(qp, refLumaSad, start, end);
  if (t > a) {
    // Walks one QP at a time, for at most seven steps, until the target lies between two
    // neighbouring averages, then takes the nearer. Averages of 26 and 27 around a target of 26.3
    // keep the lower QP, as 52.6 is not above 53.
    int steps = 0;
    while (qp < 51) {
      const double next = GetSegmentAvgMaskedQp(qp + 1, refLumaSad, start, end);
      if (t <= next) return 2 * t > a + next ? qp + 1 : qp;
      ++qp;
      a = next;
      if (++steps == 7) return qp;
    }
    return qp;
  }
  int steps = 0;
  while (qp > 12) {
    const double next = GetSegmentAvgMaskedQp(qp - 1, refLumaSad, start, end);
    if (t >= next) return 2 * t < a + next ? qp - 1 : qp;
    --qp;
    a = next;
    if (++steps == 7) return qp;
  }
  return qp;
}

int32_t MPMetaData::searchRefLumaSad(int32_t q, double t) const {
  const uint32_t last = nFrames_ ? nFrames_ - 1 : 0;
  auto f = [&](int32_t s) { return GetSegmentAvgMaskedQp(q, s, 0, last) - t; };
  int32_t lo = 1000, hi = 1000;
  bool ok = false;
  // The masked average falls as the reference grows: widen one end until
  // the target lies between them.
  if (f(1000) > 0) {
    for (int k = 1; k <= 20; ++k) {
      hi = static_cast<int32_t>(hi * 1.2);
      if (f(hi) <= 0) {
        ok = k < 20;
        break;
      }
    }
  } else {
    for (int k = 1; k <= 30; ++k) {
      lo = static_cast<int32_t>(lo * 0.8);
      if (f(lo) >= 0) {
        ok = k < 30;
        break;
      }
    }
  }
  if (!ok) return -1;
  // From here the average at lo is not below the target and the one at hi is not above it. Each
  // halving keeps that, and the loop ends after 14 rounds or within 1/30 of a QP.
  int32_t m = lo;
  for (int k = 0; k < 14; ++k) {
    m = (lo + hi) / 2;
    const double fm = f(m);
    if (fm > 0)
      lo = m;
    else
      hi = m;
    if (std::fabs(fm) <= 1.0 / 30) break;
  }
  return m;
}

int32_t MPMetaData::interpRefLumaSad(int32_t q) const {
  const AmqpSearchState &s = amqpState;
  // The average wanted is the one where the line through both points crosses error 0: errors 10
  // and -10 at averages 28 and 32 give 30. Equal errors have no such crossing, so slot 0's average
  // serves.
  double t = s.err0 == s.err1 ? s.amqp0 : LinearInterp(0.0, s.err0, s.err1, s.amqp0, s.amqp1);
  t = std::clamp(t, 0.0, 51.0);
  return searchRefLumaSad(q, t);
}

int32_t MPMetaData::AdjustRefLumaSad(double e, int32_t r, double amqp) const {
  const AmqpSearchState &s = amqpState;
  const int32_t q = s.nominalQp;
  const double target = amqp + AmqpDeltaFromPercentError(avgSkipPercent, e);
  // More bits than the target lower the reference, which raises the masked
  // QPs.
  const int32_t proportional = r - S_Trunc(2.0 * r * e / 100.0 + 0.5);
  int32_t next;
  if (s.refLumaSad0 > 0 && s.refLumaSad0 != s.refLumaSad1) {
    if (s.err1 == s.err0) {
      next = searchRefLumaSad(q, target);
      if (next <= 0) next = proportional;
    } else {
      next = interpRefLumaSad(q);
      if (next <= 0) next = S_Trunc(LinearInterp(0.0, s.err0, s.err1, s.refLumaSad0, s.refLumaSad1) + 0.5);
    }
  } else {
    next = s.amqp0 != 99.0 && s.err1 != s.err0 ? interpRefLumaSad(q) : searchRefLumaSad(q, target);
    if (next <= 0) next = proportional;
  }
  // A pair of QP and reference that was already measured would only repeat a pass, so -1 reports
  // that there is nothing new to try.
  if (next < 0 || (next == s.refLumaSad0 && q == s.qp0) || (next == s.refLumaSad1 && q == s.qp1)) return -1;
  return next;
}

void MPMetaData::CoarseAdjustment(double err, double amqp, uint32_t forceExtrapolation) {
  AmqpSearchState &s = amqpState;
  const int32_t r0 = s.refLumaSad;
  const uint32_t last = nFrames_ ? nFrames_ - 1 : 0;
  int32_t q;
  bool decided = false;  // q = 99 settles the pass at once
  if (s.qp0 >= 0 && s.qp0 <= 51 && !forceExtrapolation) {
    S_SetQpBounds(&s);
    const double t = LinearInterp(0.0, s.err0, s.err1, s.amqp0, s.amqp1);
    const int32_t span = s.qpMax - s.qpMin;
    if (s.chosenQp != 99) {
      q = 99;
    } else if (span > 2) {
      q = FindNominalQpForAmqp(S_Trunc(t + 0.5), t, s.refLumaSad, 0, last);
      // The latest QP has been measured already, so the search goes one further in the direction
      // its error asks for: up when it spent too many bits.
      if (q == s.qp1) q = s.err1 > 0 ? s.qp1 + 1 : s.qp1 - 1;
    } else if (span == 2) {
      q = s.qpMax - 1;
    } else if (S_Positive(s.err0) == S_Positive(s.err1) && std::fabs(s.err1) > 12.0 && s.nominalQp > 12) {
      q = s.err0 < 0 ? s.nominalQp - 1 : s.nominalQp + 1;
    } else {
      q = span == 1 ? 99 : s.nominalQp;
    }
    decided = q == 99;
  } else {
    const double a = std::clamp(amqp + AmqpDeltaFromPercentError(avgSkipPercent, err), 0.0, 51.0);
    q = S_Trunc(a + 0.5);
    if (s.refLumaSad > 0) {
      int32_t best = searchRefLumaSad(q, a);
      if (best <= 0) {
        // No reference reaches the wanted average at this QP, so only the QP changes; the
        // reference and the saved pair stay as they were.
        s.nominalQp = q;
        return;
      }
      S_ImproveQpAndRefLumaSad(q, best, r0, [&](int32_t k) { return searchRefLumaSad(k, a); }, &q, &s.refLumaSad);
    }
    s.savedQp = q;
    s.savedRefLumaSad = s.refLumaSad;
  }
  if (!decided) {
    // Lower bound first, as two bounds that cross leave the upper one.
    if (q < s.qpMin) q = s.qpMin;
    if (q > s.qpMax) q = s.qpMax;
    if (q == s.qp0 || q == s.qp1) q = 99;
  }
  if (q != 99 && s.passCount >= 2 && !forceExtrapolation && s.amqp0 >= 0 && s.amqp0 <= 51 && s.refLumaSad > 0) {
    int32_t best = interpRefLumaSad(q);
    if (best > 0)
      S_ImproveQpAndRefLumaSad(q, best, s.refLumaSad, [&](int32_t k) { return interpRefLumaSad(k); }, &q,
                               &s.refLumaSad);
  }
  s.nominalQp = q;
  // The reference may have been replaced above before the QP turned out to be measured already, so
  // a settled pass takes back the one it began with.
  if (q == 99) s.refLumaSad = r0;
}
