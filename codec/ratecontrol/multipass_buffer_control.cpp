// Buffer-control passes of multipass encoding: each underflow segment's
// masking is raised until its average masked QP removes its excess bits,
// and only the groups of pictures holding a segment are coded again.
#include <algorithm>
#include <cmath>

#include "codec/core/numeric_helpers.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "codec/ratecontrol/multipass_comp.h"
#include "jvtlib/params.h"

uint32_t CPB::GetSegmentBitBudget(const UnderflowSegment *segment) const {
  const int32_t t = endScaledTimeInCPB_;
  const uint32_t u = segment->endUnit;
  // Only the last stored unit passes this test. For a segment ending there, the level left at the
  // end matters as well as the depth of the underflow.
  if (t > 0 && numStoredUnits_ > 0 && u >= numStoredUnits_ - 1 && u < numStoredUnits_) {
    const int64_t level = static_cast<int64_t>(storedUnits_[u].removalTime) - storedUnits_[u].finalArrival;
    // The end target is used when it asks for at least as much as the underflow itself. With t
    // 1000, level 200 and lowest time -300, filling the underflow would end at 500, short of 1000,
    // so the budget is 800 ticks of bits instead of 300.
    if (segment->lowestScaledTime >= 0 || level - segment->lowestScaledTime <= t) {
      const double bits = (t - level) * bitsPerTick_;
      return static_cast<uint32_t>(static_cast<int64_t>(std::clamp(bits, -2147483648.0, 4294967295.0)));
    }
  }
  const double depth = -static_cast<double>(static_cast<int64_t>(segment->lowestScaledTime * bitsPerTick_));
  return depth > 0 ? static_cast<uint32_t>(std::min(depth, 4294967295.0)) : 0;
}

// Both ends are inclusive and in decode order. A range running past the last frame gives 0 instead
// of being shortened.
uint32_t MPMetaData::GetSegmentBits(uint32_t start, uint32_t end) const {
  if (!bitsByDecode || end >= nFrames_ || start > end) return 0;
  uint32_t sum = 0;  // wraps like the per-pass 32-bit sums
  for (uint32_t d = start; d <= end; d++) sum += bitsByDecode[d];
  return sum;
}

// The fraction of the segment's bits to remove. It starts at budget / a for k = 0 and moves
// towards halfway between that and 1 as k grows. With a = 1000 and budget = 200, h is 400, so k =
// 0 gives 0.2, k = 1 gives 0.4 and k = 2 gives 0.5.
double MultiPassComp::GetSegmentRateReductionFactor(uint32_t budget, uint32_t start, uint32_t end, int32_t k) const {
  if (k < 0) return 0.0;
  const uint32_t a = metaData.GetSegmentBits(start, end);
  if (budget > a) return 1.0;
  if (a == 0) return 0.0;
  const uint32_t h = (a - budget) >> 1;
  // Shifting a 32-bit value by 32 or more is undefined, hence the explicit 0.
  const uint32_t shifted = k >= 32 ? 0 : h >> k;
  return (static_cast<double>(budget) + h - shifted) / a;
}

// Predicts the segment's average QP for a trial complexity multiplier and QP delta without
// touching the records, so the search can call it repeatedly.
double MPMetaData::GetSegmentAvgMaskedQpScaled(int32_t q, int32_t delta, double mult, int32_t r, uint32_t start,
                                               uint32_t end) const {
  if (r < 1 || r > 65534) return q;
  if (start > end) return 0.0;
  if (nFrames_ == 0 || !complexityByDisplay || !decodeToDisplay) return q;
  end = std::min(end, nFrames_ - 1);
  if (start > end) return 0.0;
  double sum = 0.0;
  for (uint32_t d = start; d <= end; d++) {
    // Segments are in decode order but the complexity, offset and layer arrays are in display
    // order, so each index goes through the map.
    const uint32_t i = std::min(decodeToDisplay[d], nFrames_ - 1);
    const double scaled = (complexityByDisplay[i] + static_cast<double>(extraComplexity ? extraComplexity[i] : 0)) * mult;
    const int32_t c = scaled >= 32766.0 ? 32766 : (scaled > 0 ? static_cast<int32_t>(scaled) : 0);
    const int32_t offset = qpOffset ? qpOffset[i] : 0;
    // The masking adjustment is worked out at q, then the clipped shift from delta and offset is
    // added. When ClipQp does not limit it, a delta of 2 and an offset of 1 add 3.
    const int32_t v = AdjustQpForRefLumaSad(q, r, c, LayerOfLayerByte(layerByDisplay ? layerByDisplay[i] : 0), dhbfQpMod) +
                      ClipQp(q + delta + offset) - q;
    sum += v;
  }
  return RoundTo1024ths(sum / (static_cast<double>(end) - start + 1));
}

// Looks for a complexity multiplier that brings the predicted average to target. It first brackets
// target between lo (below it) and hi (at or above it), then bisects. When 14 trial multipliers
// can't reach one side, delta shifts by one and the bracket is sought afresh, because every
// prediction depends on delta.
int MPMetaData::FindSegmentMaskingFactor(double target, uint32_t start, uint32_t end, int32_t q, int32_t r,
                                         double *mult, int32_t *qpDelta, double cur) const {
  const double kShrink = 0.8f, kShrinkStep = 0.85f, kGrow = 1.2f;
  double hi = 1.0, lo = 0.0, m = 1.0;
  int32_t delta = 0;
  bool found = false;
  auto A = [&](double mm) { return GetSegmentAvgMaskedQpScaled(q, delta, mm, r, start, end); };
  // The caller ignores the return code and uses these outputs, so a failed search still raises the
  // segment's QP by one.
  auto fail = [&]() {
    *mult = 1.0;
    *qpDelta = 1;
    return -1;
  };
  if (!(cur > 0) || !std::isfinite(target)) return fail();
  // Each phase moves delta one way only, so the search ends within the
  // 10 .. 45 window of q + delta.
  for (;;) {
    bool phaseDone = false;
    for (;;) {  // shrink
      if (q + delta < 10 || q + delta > 45) return fail();
      found = false;
      m = kShrink * target / cur;
      bool below = false;
      for (int t = 0; t < 14; t++) {
        if (A(m) < target) {
          lo = m;
          below = true;
          break;
        }
        hi = m;
        found = true;
        m = kShrinkStep * m;
      }
      if (below) break;
      // A positive delta means the grow phase has already raised it; lowering it now would make
      // the two phases undo each other forever.
      if (delta > 0) return fail();
      delta -= 1;
    }
    // Shrinking gave both bounds. Otherwise the very first trial was already below target and an
    // upper bound must still be found.
    if (found) break;
    // grow
    if (q + delta < 10 || q + delta > 45) return fail();
    m = kGrow * target / cur;
    for (int t = 0; t < 14; t++) {
      if (A(m) >= target) {
        hi = m;
        found = true;
        phaseDone = true;
        break;
      }
      lo = m;
      m = kGrow * m;
    }
    if (phaseDone) break;
    if (delta < 0) return fail();
    delta += 1;
  }
  // Bisection keeps hi at or above target, so if no midpoint comes within 0.1 percent, the result
  // is the side that meets the target.
  m = hi;
  for (int t = 0; t < 14; t++) {
    const double mid = (hi + lo) * 0.5;
    const double a = A(mid);
    const double e = std::fabs(a - target) / target;
    if (a >= target) {
      hi = mid;
    } else {
      lo = mid;
    }
    if (e <= 0.001) {
      m = mid;
      break;
    }
    m = hi;
  }
  *mult = m;
  *qpDelta = delta;
  return kNoErr;
}

// Turns the fraction f of bits to remove into a target average QP, then into a multiplier and
// delta. The first pass relies on the percent-error model; later passes use the bits and average
// QP of the last two passes, provided the QP moved between them.
void MPMetaData::CorrectBufferSegment(uint32_t start, uint32_t end, double f, int32_t q, int32_t r, uint32_t passCount,
                                      double *mult, int32_t *qpDelta) {
  const double pct = 100.0 * f;
  const double cur = GetSegmentAvgQp(start, end);
  const double all = GetSegmentAvgQp(0, nFrames_ ? nFrames_ - 1 : 0);
  const double bits = GetSegmentBits(start, end);
  const uint32_t p = avgSkipPercent;
  double target;
  const double prevAmqp = GetSegmentAvgQpPrevPass(start, end);
  if (passCount > 1 && prevAmqp != cur) {
    const double t = RoundTo1024ths(bits * (1.0 - f));
    target = LinearInterp(t, bits, GetSegmentBitsPrevPass(start, end), cur, prevAmqp);
    // A rise of more than 30 percent is distrusted and the model is used instead: from an average
    // of 30, anything above 39 is rejected.
    if (!(cur > 0) || static_cast<float>((target - cur) / cur) > 0.3f || !std::isfinite(target))
      target = cur + AmqpDeltaFromPercentError(p, pct);
  } else {
    target = cur + AmqpDeltaFromPercentError(p, pct);
  }
  if (target <= cur || target > 46.0) target = cur + AmqpDeltaFromPercentError(p, pct);
  target = std::clamp(target, 0.0, 51.0);
  // Once the whole sequence averages above 46, a cut of 5 percent or more ends the multipass run;
  // from 49 on, any cut does.
  if (all > 46.0 && (pct >= 5.0 || all >= 49.0)) terminateMultipass = 1;
  if (target > cur) {
    FindSegmentMaskingFactor(target, start, end, q, r, mult, qpDelta, cur);
  } else {
    *mult = 1.0;
    *qpDelta = 0;
  }
}

uint32_t MultiPassComp::ProcessBufferControl(const jvtLibParams *params, double /*err*/, uint32_t passCount) {
  AmqpSearchState &a = metaData.amqpState;
  a.bufferControlStarted += 1;
  const int32_t q = a.nominalQp, r = a.refLumaSad;
  bool changed = false;
  for (uint32_t i = 0; i < underflowSegments.count; i++) {
    // Segments are read from slot 1 upwards, here and in the other loops.
    UnderflowSegment &s = underflowSegments.entries[i + 1];
    const uint32_t S = s.startUnit, E = s.endUnit;
    // Segments of up to five units skip the search and get a fixed QP step of one.
    if (E - S < 5) {
      metaData.ScaleSegmentMasking(S, E, 1.0, 1, q);
      changed = true;
      continue;
    }
    const uint32_t budget = cpbPtr ? cpbPtr->GetSegmentBitBudget(&s) : 0;
    // Depth in steps of 18000, truncated: a lowest time of -40000 gives k = 2, which makes the cut
    // deeper than the bare excess.
    const int32_t k = s.lowestScaledTime / -18000;
    double f = GetSegmentRateReductionFactor(budget, S, E, k);
    // At least 3.5 percent of the bits are taken off, even when the computed excess is smaller.
    f = std::max(f, static_cast<double>(0.035f));
    f = std::min(RoundTo1024ths(f), 1.0);
    s.factor = static_cast<float>(f);
    double mult = 1.0;
    int32_t delta = 0;
    metaData.CorrectBufferSegment(S, E, f, q, r, passCount, &mult, &delta);
    metaData.ScaleSegmentMasking(S, E, mult, delta, q);
    // Must follow ScaleSegmentMasking, since it checks whether the new masking really raises the
    // average; if no segment gains, another pass is not requested.
    if (metaData.GetSegmentAvgMaskedQp(q, r, S, E) > metaData.GetSegmentAvgQp(S, E)) changed = true;
  }
  int32_t deepest = 0;
  for (uint32_t i = 0; i < underflowSegments.count; i++)
    deepest = std::min(deepest, underflowSegments.entries[i + 1].lowestScaledTime);
  // A deepest underflow of -9000 still earns another pass, -8999 does not. The counter was already
  // raised at the top of this call.
  if (!changed || underflowSegments.count == 0 || deepest > -9000 ||
      (params->lowComplexityDecode && a.bufferControlStarted > 3))
    return kJVTLibPassType_MultiPass_NoFurtherPass;
  ChooseFramesToEncodeAgainForBufferControl_(0);
  return kJVTLibPassType_MultiPass_CpbControlPass;
}

// Marks every frame as skipped, then clears the mark for whole IDR groups holding a segment. With
// IDR pictures at decode positions 0, 30 and 60, a segment 35 to 40 has 30 to 59 coded again.
// Group bounds are read from pixTypeByDisplay, which ChangeFrameTypesForLastBufferControlPass_
// rewrites, so the order of the two calls matters.
int MultiPassComp::ChooseFramesToEncodeAgainForBufferControl_(uint8_t lastPass) {
  const MPMetaData &m = metaData;
  if (!m.decodeToDisplay) return kErrNoOrderMap;
  if (underflowSegments.count == 0) return kNoErr;
  if (frameTable.SetAllSkipEncoding() != kNoErr) return kErrBadInput;
  frameTable.ClearAllAllowFrameReencode();
  const uint32_t n = std::min(nFrames, m.nFrames_);
  if (n == 0) return kErrBadInput;
  auto isIdr = [&](uint32_t d) { return m.pixTypeByDisplay && IsIdrPixType(m.pixTypeByDisplay[std::min(m.decodeToDisplay[d], n - 1)]); };
  int result = kNoErr;
  for (uint32_t i = 0; i < underflowSegments.count; i++) {
    const UnderflowSegment &s = underflowSegments.entries[i + 1];
    uint32_t a = 0;
    // Walks down to and including 0 without the unsigned index wrapping; with no IDR picture found
    // the group starts at 0.
    for (uint32_t d = std::min(s.startUnit, n - 1) + 1; d-- > 0;) {
      if (isIdr(d)) {
        a = d;
        break;
      }
    }
    uint32_t b = n - 1;
    // Later pictures of the group may predict from changed ones, so the range runs up to the next
    // IDR picture or the last frame.
    for (uint32_t d = s.endUnit + 1; d < n; d++) {
      if (isIdr(d)) {
        b = d - 1;
        break;
      }
    }
    // Before the last pass, only segments no deeper than -9000 allow their frames to be
    // re-encoded.
    const bool allow = lastPass || s.lowestScaledTime >= -9000;
    for (uint32_t d = a; d <= b; d++) {
      const uint32_t disp = m.decodeToDisplay[d];
      result = frameTable.ClearSkipEncoding(disp);
      if (allow && result == kNoErr) result = frameTable.SetAllowFrameReencode(disp);
    }
  }
  return result;
}

int MultiPassComp::ChangeFrameTypesForLastBufferControlPass_() {
  MPMetaData &m = metaData;
  if (underflowSegments.count == 0) return kNoErr;
  if (!m.decodeToDisplay) return kErrMissingRecord;
  if (!m.pixTypeByDisplay) return kNoErr;
  for (uint32_t i = 0; i < underflowSegments.count; i++) {
    const UnderflowSegment &s = underflowSegments.entries[i + 1];
    // Decode position 0 keeps its type, since the first picture has nothing to predict from.
    for (uint32_t d = std::max<uint32_t>(s.startUnit, 1); d <= s.endUnit && d < m.nFrames_; d++) {
      const uint32_t disp = m.decodeToDisplay[d];
      if (disp >= m.nFrames_) continue;
      uint8_t &t = m.pixTypeByDisplay[disp];
      // Codes 0, 1 and 2 become 4, which also counts as a reference for PixTypeCountsAsReference,
      // while 3 becomes 6 and neither does. Codes not listed stay as they are.
      if (t == 0 || t == 1 || t == 2 || t == 16) {
        t = 4;
      } else if (t == 3 || t == 17) {
        t = 6;
      }
    }
  }
  return kNoErr;
}
