// An independent hypothetical reference decoder for one buffering period
// starting at access unit 0, written from the arrival and removal equations
// of the standard's buffer model (Annex C). Times are exact: one time unit
// is 1 / (90000 x BitRate) seconds, so a removal delay of d ticks is
// d x BitRate units and b bits take b x 90000 units to arrive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace annexc {

struct HrdUnit {
  int64_t tai;  // initial arrival
  int64_t taf;  // final arrival
  int64_t trn;  // nominal removal
  int64_t tr;   // removal with low_delay_hrd_flag (delayed when late)
  bool late;    // taf > trn: an underflow without the low-delay rule
};

inline std::vector<HrdUnit> RunHrd(const std::vector<uint32_t> &bits, const std::vector<int32_t> &durations,
                                   int64_t bitRate, bool cbr, int64_t initialDelayTicks, int64_t initialOffsetTicks,
                                   bool lowDelay) {
  std::vector<HrdUnit> out(bits.size());
  int64_t removalDelayTicks = 0;  // cpb_removal_delay of unit n, ticks from unit 0
  for (size_t n = 0; n < bits.size(); ++n) {
    HrdUnit &u = out[n];
    u.trn = (initialDelayTicks + removalDelayTicks) * bitRate;
    if (n == 0) {
      u.tai = 0;
    } else if (cbr) {
      u.tai = out[n - 1].taf;
    } else {
      const int64_t earliest = u.trn - (initialDelayTicks + initialOffsetTicks) * bitRate;
      u.tai = std::max(out[n - 1].taf, earliest);
    }
    u.taf = u.tai + int64_t(bits[n]) * 90000;
    u.late = u.taf > u.trn;
    const int64_t tc = bitRate;  // one clock tick
    u.tr = u.trn;
    if (lowDelay && u.late) u.tr = u.trn + tc * ((u.taf - u.trn + tc - 1) / tc);
    removalDelayTicks += durations[n];
  }
  return out;
}

// Bits in the buffer at time t (in the calculator's units): every bit that
// has arrived minus the units removed before t.
inline double FullnessAt(const std::vector<HrdUnit> &hrd, const std::vector<uint32_t> &bits, int64_t t) {
  double arrived = 0, removed = 0;
  for (size_t k = 0; k < hrd.size(); ++k) {
    if (t >= hrd[k].taf)
      arrived += bits[k];
    else if (t > hrd[k].tai)
      arrived += double(bits[k]) * double(t - hrd[k].tai) / double(hrd[k].taf - hrd[k].tai);
    if (hrd[k].tr < t) removed += bits[k];
  }
  return arrived - removed;
}

}  // namespace annexc
