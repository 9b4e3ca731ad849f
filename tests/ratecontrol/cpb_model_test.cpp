#include "codec/ratecontrol/cpb_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "tests/common/annex_c_hrd.h"

namespace {

using annexc::FullnessAt;
using annexc::HrdUnit;
using annexc::RunHrd;

struct AnnexCCase {
  const char *name;
  uint32_t bitRate;
  uint32_t cpbSizeInBits;
  uint8_t cbr;
  int moreFramesBeforeStart;
  bool lowDelay;
  bool randomDurations;
};

class CpbAnnexC : public ::testing::TestWithParam<AnnexCCase> {};

TEST_P(CpbAnnexC, TimesLevelsAndFullnessMatchTheReferenceDecoder) {
  const AnnexCCase c = GetParam();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed * 7919 + c.bitRate);
    const size_t count = 300;
    std::vector<uint32_t> bits(count);
    std::vector<int32_t> durations(count);
    std::exponential_distribution<double> size(1.0);
    std::uniform_int_distribution<int> dur(1500, 4500);
    for (size_t i = 0; i < count; ++i) {
      durations[i] = c.randomDurations ? dur(rng) : 3003;
      // Stretches of pictures larger and smaller than the channel carries in
      // their time, so that the buffer drains and fills again; every 30th
      // picture is a large intra picture.
      const double channelBits = double(c.bitRate) * durations[i] / 90000.0;
      const double phase = (i / 40) % 2 ? 1.8 : 0.45;
      bits[i] = uint32_t(std::min(size(rng) * channelBits * phase * (i % 30 == 0 ? 3.0 : 1.0), 4.0e7)) + 1;
    }
    CPB cpb{};
    ASSERT_EQ(kNoErr, cpb.Init(c.bitRate, c.cpbSizeInBits, c.cbr, 90000.0 / 3003, count, 0, 0));
    cpb.SetBoundaryConditions(c.moreFramesBeforeStart, 0);
    // The buffer's initial removal delay as the encoder's buffering period
    // carries it: the whole buffer, or 60 % of it when frames precede.
    const int64_t bufferTicks = (int64_t(c.cpbSizeInBits) * 90000 + c.bitRate / 2) / c.bitRate;
    const int64_t delay = c.moreFramesBeforeStart ? int64_t(std::floor(0.6 * bufferTicks + 0.5)) : bufferTicks;
    const int64_t offset = bufferTicks - delay;
    ASSERT_EQ(delay, cpb.initialCpbRemovalDelay_);
    ASSERT_EQ(offset, cpb.initialCpbRemovalDelayOffset_);

    const std::vector<HrdUnit> hrd = RunHrd(bits, durations, c.bitRate, c.cbr, delay, offset, c.lowDelay);
    size_t lateUnits = 0;
    for (const HrdUnit &u : hrd) lateUnits += u.late;
    // Every setting sees units on time and units late.
    EXPECT_GT(lateUnits, 0u) << c.name;
    EXPECT_LT(lateUnits, count) << c.name;
    const double r = c.bitRate;
    for (size_t n = 0; n < count; ++n) {
      int32_t scaled = 0, removal = 0;
      const bool underflow = cpb.AddUnit(bits[n], durations[n], n % 30 == 0, 1, &scaled, &removal);
      const CpbStoredUnit &u = cpb.storedUnits_[n];
      // Each unit's transfer time is rounded to a tick: the model may drift
      // from the exact times by half a tick per unit of an arrival chain.
      const double tolerance = 0.5 * double(n + 1) + 1e-9;
      ASSERT_EQ(hrd[n].trn / c.bitRate, removal) << c.name << " unit " << n;
      ASSERT_EQ(removal, u.removalTime);
      ASSERT_NEAR(hrd[n].tai / r, u.initialArrival, tolerance) << c.name << " unit " << n;
      ASSERT_NEAR(hrd[n].taf / r, u.finalArrival, tolerance) << c.name << " unit " << n;
      ASSERT_EQ(scaled, u.removalTime - u.finalArrival);
      const double exactLevel = (hrd[n].trn - hrd[n].taf) / r;
      if (std::fabs(exactLevel) > tolerance) {
        ASSERT_EQ(hrd[n].late, underflow) << c.name << " unit " << n;
        if (c.lowDelay && hrd[n].late) {
          // A late unit waits for its last bit, to the next clock tick.
          ASSERT_NEAR(double(hrd[n].tr - hrd[n].trn) / r, -scaled, tolerance + 1.0);
        }
      }
      if (!c.lowDelay || !hrd[n].late) {
        // Bits in the buffer just before the unit's removal, integrated from
        // the model's arrival times and from the exact ones.
        std::vector<HrdUnit> model(n + 1);
        for (size_t k = 0; k <= n; ++k) {
          const CpbStoredUnit &s = cpb.storedUnits_[k];
          model[k] = {int64_t(s.initialArrival) * c.bitRate, int64_t(s.finalArrival) * c.bitRate,
                      int64_t(s.removalTime) * c.bitRate, int64_t(s.removalTime) * c.bitRate, false};
        }
        const std::vector<uint32_t> head(bits.begin(), bits.begin() + n + 1);
        const std::vector<HrdUnit> exact(hrd.begin(), hrd.begin() + n + 1);
        const double fullnessExact = FullnessAt(exact, head, hrd[n].trn);
        const double fullnessModel = FullnessAt(model, head, hrd[n].trn);
        ASSERT_NEAR(fullnessExact, fullnessModel, (tolerance + 1.0) * r / 90000.0 + 1.0)
            << c.name << " unit " << n;
      }
    }
    cpb.Release();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CpbAnnexC,
    ::testing::Values(AnnexCCase{"cbr_full", 2000000, 2000000, 1, 0, false, false},
                      AnnexCCase{"cbr_before_start", 2000000, 2000000, 1, 1, false, false},
                      AnnexCCase{"cbr_low_delay", 1000000, 500000, 1, 0, true, false},
                      AnnexCCase{"vbr_full", 3000000, 1500000, 0, 0, false, false},
                      AnnexCCase{"vbr_before_start", 3000000, 1500000, 0, 1, false, true},
                      AnnexCCase{"vbr_low_delay", 768000, 400000, 0, 1, true, true},
                      AnnexCCase{"vbr_odd_rate", 999983, 777777, 0, 0, false, true},
                      AnnexCCase{"cbr_odd_rate", 123457, 100001, 1, 1, true, true}),
    [](const ::testing::TestParamInfo<AnnexCCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Single-unit rules

TEST(CpbUnits, FirstUnitAndUnderflowBoundary) {
  const uint32_t rate = 90000, size = 90000;  // one bit per tick, 90000 ticks
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(rate, size, 1, 30.0, 0, 0, 0));
  EXPECT_EQ(90000, cpb.cpbSizeInTicks_);
  EXPECT_EQ(3000, cpb.frameDuration_);
  int32_t scaled, removal;
  EXPECT_FALSE(cpb.AddUnit(90000, 3000, 0, 0, &scaled, &removal));  // level exactly 0
  EXPECT_EQ(0, scaled);
  EXPECT_EQ(90000, removal);
  EXPECT_TRUE(cpb.AddUnit(90001, 3000, 0, 0, &scaled, &removal));  // level -1
  EXPECT_EQ(-1, scaled);
  // Transfer times round to the nearest tick.
  CPB odd{};
  ASSERT_EQ(kNoErr, odd.Init(7, 1, 0, 25.0, 0, 0, 0));
  EXPECT_EQ((uint64_t(1) * 90000 + 3) / 7, uint64_t(odd.cpbSizeInTicks_));
  EXPECT_EQ(int32_t((uint64_t(10) * 90000 + 3) / 7), odd.BitsToTicks(10));
  odd.Release();
}

TEST(CpbUnits, NoRateGivesMinusOneTicks) {
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(0, 1000, 1, 30.0, 4, 0, 0));
  EXPECT_EQ(-1, cpb.cpbSizeInTicks_);
  EXPECT_EQ(-1, cpb.BitsToTicks(12345));
  int32_t scaled, removal;
  cpb.AddUnit(100, 3000, 0, 1, &scaled, &removal);  // runs, no crash
  cpb.Release();
}

TEST(CpbUnits, ZeroOrNonFiniteFrameRateKeepsTheDurationInRange) {
  for (double fps : {0.0, -1.0, std::nan(""), 1e-300}) {
    CPB cpb{};
    ASSERT_EQ(kNoErr, cpb.Init(1000000, 1000000, 1, fps, 0, 0, 0));
    EXPECT_GE(cpb.frameDuration_, 0) << fps;
  }
}

TEST(CpbUnits, BoundaryConditions) {
  struct Case {
    int before, after;
    int32_t delay, offset, end;
  } cases[] = {
      {0, 0, 90000, 0, 0},
      {1, 0, 54000, 36000, 0},
      {0, 1, 90000, 0, 54000},
      {1, 1, 54000, 36000, 54000},
  };
  for (const Case &c : cases) {
    CPB cpb{};
    ASSERT_EQ(kNoErr, cpb.Init(1000000, 1000000, 1, 30.0, 0, 0, 0));
    cpb.SetBoundaryConditions(c.before, c.after);
    EXPECT_EQ(c.delay, cpb.initialCpbRemovalDelay_);
    EXPECT_EQ(c.offset, cpb.initialCpbRemovalDelayOffset_);
    EXPECT_EQ(c.end, cpb.endScaledTimeInCPB_);
  }
  // 0.6 x 33333 = 19999.8 rounds up for the start, truncates for the end.
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(2700000, 999990, 1, 30.0, 0, 0, 0));
  ASSERT_EQ(33333, cpb.cpbSizeInTicks_);
  cpb.SetBoundaryConditions(1, 1);
  EXPECT_EQ(20000, cpb.initialCpbRemovalDelay_);
  EXPECT_EQ(19999, cpb.endScaledTimeInCPB_);
}

TEST(CpbUnits, CbrArrivesBackToBackVbrNotBeforeItsEarliestTime) {
  for (uint8_t cbr : {uint8_t(1), uint8_t(0)}) {
    CPB cpb{};
    ASSERT_EQ(kNoErr, cpb.Init(90000, 90000, cbr, 30.0, 4, 0, 0));
    int32_t scaled, removal;
    cpb.AddUnit(1000, 3000, 1, 1, &scaled, &removal);
    cpb.AddUnit(1000, 3000, 0, 1, &scaled, &removal);
    const CpbStoredUnit &second = cpb.storedUnits_[1];
    if (cbr) {
      EXPECT_EQ(1000, second.initialArrival);
    } else {
      // Removal at 93000 minus delay 90000 and offset 0: 3000.
      EXPECT_EQ(3000, second.initialArrival);
    }
    EXPECT_EQ(second.initialArrival,
              cpb.EarliestInitialArrival(1, cpb.storedUnits_[0].finalArrival, second.removalTime));
    cpb.Release();
  }
}

TEST(CpbUnits, TrialAddChangesNothing) {
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(500000, 400000, 0, 25.0, 8, 0, 2));
  int32_t scaled, removal;
  cpb.AddUnit(50000, 3600, 1, 1, &scaled, &removal);
  cpb.AddUnit(20000, 3600, 0, 1, &scaled, &removal);
  CPB before;
  std::memcpy(static_cast<void *>(&before), &cpb, sizeof cpb);
  const CpbIdrGroup groupBefore = *cpb.idrGroupHead_;
  int32_t trialScaled, trialRemoval;
  cpb.AddUnit(80000, 3600, 1, 0, &trialScaled, &trialRemoval);
  EXPECT_EQ(0, std::memcmp(&before, &cpb, sizeof cpb));
  EXPECT_EQ(0, std::memcmp(&groupBefore, cpb.idrGroupHead_, sizeof groupBefore));
  cpb.AddUnit(80000, 3600, 1, 1, &scaled, &removal);
  EXPECT_EQ(trialRemoval, removal);
  EXPECT_EQ(trialScaled, scaled);
  EXPECT_EQ(2u, cpb.numIdrGroups_);
  cpb.Release();
}

TEST(CpbUnits, FullHistoryStoresNothingMore) {
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(500000, 400000, 1, 25.0, 2, 0, 0));
  int32_t scaled, removal;
  for (int i = 0; i < 5; ++i) cpb.AddUnit(1000, 3600, 0, 1, &scaled, &removal);
  EXPECT_EQ(2u, cpb.numStoredUnits_);
  EXPECT_EQ(5u, cpb.NumUnitsAdded());
  cpb.Release();
}

TEST(CpbUnits, OutOfMemoryIsReported) {
  CPB *cpb = reinterpret_cast<CPB *>(1);
  MemoryTestHook_FailAfter(0);
  EXPECT_EQ(kMemFullErr, CPB::New(&cpb, 1000, 1000, 1, 30.0, 10, 0, 0));
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(nullptr, cpb);
  MemoryTestHook_FailAfter(1);  // the record, then not the history
  EXPECT_EQ(kMemFullErr, CPB::New(&cpb, 1000, 1000, 1, 30.0, 10, 0, 0));
  MemoryTestHook_FailAfter(-1);
  DisposeCPB(&cpb);
  EXPECT_EQ(nullptr, cpb);
  DisposeCPB(&cpb);  // an empty slot is fine
}

// ---------------------------------------------------------------------------
// Leakage windows

// A model with units removed every 1000 ticks and the given sizes.
void FillUnits(CPB *cpb, const std::vector<uint32_t> &bits) {
  ASSERT_EQ(kNoErr, cpb->Init(100000000, 100000000, 1, 90.0, uint32_t(bits.size()) + 2, 0, 1));
  int32_t scaled, removal;
  for (uint32_t b : bits) cpb->AddUnit(b, 1000, 0, 1, &scaled, &removal);
}

TEST(CpbLeakage, WindowEdgeAndRoom) {
  CPB cpb{};
  FillUnits(&cpb, {100, 200, 300, 400, 500});
  cpb.leakageBits_[0] = 1000;
  cpb.leakageWindowTicks_[0] = 2000;  // units 2 and 3 removals back from unit 4
  uint32_t bits, room;
  // Backward from unit 4: units 4, 3, 2 (2000 ticks away counts), not 1.
  EXPECT_EQ(1u, cpb.CheckLeakageWindow(4, &bits, &room, 0, 0));
  EXPECT_EQ(1200u, bits);
  EXPECT_EQ(300u, room);  // 1000 - (400 + 300)
  // One tick less of window leaves unit 2 out.
  cpb.leakageWindowTicks_[0] = 1999;
  EXPECT_EQ(0u, cpb.CheckLeakageWindow(4, &bits, &room, 0, 0));
  EXPECT_EQ(900u, bits);
  // Forward from unit 0 over 2000 ticks: units 0, 1, 2.
  cpb.leakageWindowTicks_[0] = 2000;
  cpb.CheckLeakageWindow(0, &bits, &room, 0, 1);
  EXPECT_EQ(600u, bits);
  // Other units already past the limit leave no room, never a wrapped huge one.
  cpb.leakageBits_[0] = 500;
  cpb.CheckLeakageWindow(4, &bits, &room, 0, 0);
  EXPECT_EQ(0u, room);
  // The unit that comes next is anchored at its removal time and weighs 0.
  cpb.leakageBits_[0] = 2000;
  cpb.CheckLeakageWindow(5, &bits, &room, 0, 0);
  EXPECT_EQ(900u, bits);  // units 4 and 3 lie within 2000 ticks of its removal
  EXPECT_EQ(1100u, room);
  EXPECT_EQ(1100u, cpb.CheckLeakageWindow(cpb.NumUnitsAdded(), 0));
  EXPECT_EQ(0xFFFFFFFFu, cpb.CheckLeakageWindow(cpb.NumUnitsAdded(), 1));  // window 1 not set
  EXPECT_EQ(1200u, cpb.GetMaxWindowBits(0, 0, 4));  // the window of unit 4: 300 + 400 + 500
  EXPECT_EQ(0u, cpb.GetMaxWindowBits(0, 3, 2));
  cpb.Release();
}

TEST(CpbLeakage, UnsetOrOutOfRangeWindows) {
  CPB cpb{};
  FillUnits(&cpb, {100, 200});
  uint32_t bits = 7, room = 7;
  EXPECT_EQ(0u, cpb.CheckLeakageWindow(1, &bits, &room, 8, 0));
  EXPECT_EQ(0u, bits);
  EXPECT_EQ(0xFFFFFFFFu, room);
  EXPECT_FALSE(cpb.IsLeakageWindowSet(0));
  EXPECT_FALSE(cpb.IsLeakageWindowSet(8));
  cpb.leakageBits_[0] = 10;
  cpb.leakageWindowTicks_[0] = 10;
  EXPECT_TRUE(cpb.IsLeakageWindowSet(0));
  cpb.GatherLeakageRateStats(&bits, &room, 100, 0, 0);  // beyond the history
  EXPECT_EQ(0u, bits);
  EXPECT_EQ(0xFFFFFFFFu, room);
  cpb.numberOfCpbLeakageRates_ = 0;
  EXPECT_EQ(0u, cpb.CheckLeakageWindow(1, &bits, &room, 0, 0));
  EXPECT_EQ(0u, cpb.GetMaxWindowBits(0, 0, 1));
  cpb.Release();
}

TEST(CpbLeakage, LongWindowsDoNotWrap) {
  EXPECT_EQ(90u, CpbLeakageWindowTicks(1));
  EXPECT_EQ(0u, CpbLeakageWindowTicks(0));
  // 47,722 ms: the product 4,294,980,000 passes 2^32.
  EXPECT_EQ(4294980u, CpbLeakageWindowTicks(47722));
  EXPECT_EQ(0xFFFFFFFFu, CpbLeakageWindowTicks(0xFFFFFFFFu));
}

// Window totals against a direct sum, for several windows and random sizes.
TEST(CpbLeakage, RandomWindowsAgainstDirectSums) {
  std::mt19937 rng(99);
  for (uint32_t windowTicks : {1u, 999u, 1000u, 2500u, 7000u, 50000u}) {
    std::vector<uint32_t> bits(60);
    for (uint32_t &b : bits) b = rng() % 40000 + 1;
    CPB cpb{};
    FillUnits(&cpb, bits);
    cpb.leakageBits_[3] = 60000;
    cpb.leakageWindowTicks_[3] = windowTicks;
    for (uint32_t n = 0; n < bits.size(); ++n) {
      for (int direction : {0, 1}) {
        uint64_t sum = 0;
        for (uint32_t k = 0; k < bits.size(); ++k) {
          const int64_t d = (int64_t(k) - n) * 1000 * (direction == 1 ? 1 : -1);
          if (d >= 0 && d <= windowTicks) sum += bits[k];
        }
        uint32_t total, room;
        const uint32_t over = cpb.CheckLeakageWindow(n, &total, &room, 3, direction);
        ASSERT_EQ(sum, total) << windowTicks << " " << n << " " << direction;
        ASSERT_EQ(sum > 60000 ? 1u : 0u, over);
        ASSERT_EQ(sum - bits[n] >= 60000 ? 0u : uint32_t(60000 - (sum - bits[n])), room);
      }
    }
    cpb.Release();
  }
}

// ---------------------------------------------------------------------------
// IDR groups

TEST(CpbIdrGroups, OversizedGroups) {
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(90000, 900000, 1, 30.0, 16, 0, 0));  // one bit per tick
  int32_t scaled, removal;
  // Group 0: 3 units of 3000 ticks, 10000 bits (over by 1000).
  cpb.AddUnit(8000, 3000, 1, 1, &scaled, &removal);
  cpb.AddUnit(1000, 3000, 0, 1, &scaled, &removal);
  cpb.AddUnit(1000, 3000, 0, 1, &scaled, &removal);
  // Group 1: 2 units, 5000 bits in 6000 ticks (fits).
  cpb.AddUnit(4000, 3000, 1, 1, &scaled, &removal);
  cpb.AddUnit(1000, 3000, 0, 1, &scaled, &removal);
  // Group 2, the last: 1 unit, 4000 bits in 3000 ticks (over by 1000).
  cpb.AddUnit(4000, 3000, 1, 1, &scaled, &removal);
  ASSERT_EQ(3u, cpb.numIdrGroups_);
  EXPECT_EQ(1000, cpb.idrGroupHead_->ExcessBits(cpb.bitsPerTick_));
  EXPECT_TRUE(cpb.HasOversizedIdrGroup(cpb.bitsPerTick_, 1));

  UnderflowSegmentList list{};
  ASSERT_EQ(kNoErr, list.Init(0, 0));
  ASSERT_EQ(kNoErr, cpb.FindOversizedIdrGroups(cpb.bitsPerTick_, &list, 0));
  ASSERT_EQ(2u, list.count);
  UnderflowSegment s;
  list.Get(0, &s);
  EXPECT_EQ(0u, s.startUnit);
  EXPECT_EQ(2u, s.endUnit);
  EXPECT_EQ(-1000, s.lowestScaledTime);
  list.Get(1, &s);
  EXPECT_EQ(5u, s.startUnit);
  EXPECT_EQ(5u, s.endUnit);
  // A list that holds a segment is refused.
  EXPECT_EQ(kErrMissingRecord, cpb.FindOversizedIdrGroups(cpb.bitsPerTick_, &list, 0));
  EXPECT_EQ(2u, list.count);
  ASSERT_EQ(kNoErr, list.Init(0, 0));
  ASSERT_EQ(kNoErr, cpb.FindOversizedIdrGroups(cpb.bitsPerTick_, &list, 1));  // skips the last group
  EXPECT_EQ(1u, list.count);
  list.Release();
  cpb.Reset();
  EXPECT_EQ(nullptr, cpb.idrGroupHead_);
  EXPECT_FALSE(cpb.HasOversizedIdrGroup(cpb.bitsPerTick_, 0));
  cpb.Release();
}

TEST(CpbIdrGroups, TicksToBits) {
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(1000000, 1000000, 1, 30.0, 0, 0, 0));
  EXPECT_EQ(11111u, cpb.TicksToBits(1000));  // 1000 x 11.111...
  EXPECT_EQ(1000000u, cpb.TicksToBits(90000));
}

// ---------------------------------------------------------------------------
// Segment lists

UnderflowSegment Seg(uint32_t start, uint32_t end, int32_t level) { return UnderflowSegment{start, end, level, 0, 0.0f}; }

std::vector<std::pair<uint32_t, uint32_t>> Ranges(const UnderflowSegmentList &list) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t i = 0; i < list.count; ++i) out.push_back({list.GetStart(i), list.GetEnd(i)});
  return out;
}

TEST(CpbSegmentList, MergeClose) {
  using R = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::vector<UnderflowSegment> in;
    R out;
    int32_t firstLevel;
  } cases[] = {
      {{Seg(3, 5, -10), Seg(7, 9, -20)}, R{{3, 9}}, -20},           // one unit between
      {{Seg(3, 5, -10), Seg(8, 9, -20)}, R{{3, 5}, {8, 9}}, -10},   // two units between
      {{Seg(0, 0, -10), Seg(1, 4, -20)}, R{{0, 0}, {1, 4}}, -10},   // a start at 1 never merges
      {{Seg(2, 3, -5), Seg(4, 4, -1), Seg(6, 8, -9), Seg(20, 21, -3)}, R{{2, 8}, {20, 21}}, -9},
      {{Seg(4, 6, -5)}, R{{4, 6}}, -5},
  };
  for (const Case &c : cases) {
    UnderflowSegmentList list{};
    ASSERT_EQ(kNoErr, list.Init(0, 0));
    for (const UnderflowSegment &s : c.in) ASSERT_EQ(kNoErr, list.Append(&s));
    list.MergeClose();
    EXPECT_EQ(c.out, Ranges(list));
    UnderflowSegment first;
    list.Get(0, &first);
    EXPECT_EQ(c.firstLevel, first.lowestScaledTime);
    list.Release();
  }
}

TEST(CpbSegmentList, AccessorsAndOrder) {
  UnderflowSegmentList list{};
  ASSERT_EQ(kNoErr, list.Init(7, 3));
  EXPECT_EQ(0u, list.GetStart(0));  // the sentinel
  UnderflowSegment a = Seg(5, 8, -1), b = Seg(8, 9, -1), c = Seg(10, 9, -1), d = Seg(1, 3, -2);
  ASSERT_EQ(kNoErr, list.Append(&a));
  EXPECT_EQ(kErrMissingRecord, list.Append(&b));  // not after the last end
  EXPECT_EQ(kErrMissingRecord, list.Append(&c));  // start after its end
  // Growth beyond the first ten entries keeps every segment.
  for (uint32_t i = 0; i < 30; ++i) {
    UnderflowSegment s = Seg(20 + 3 * i, 21 + 3 * i, -1);
    ASSERT_EQ(kNoErr, list.Append(&s));
  }
  EXPECT_EQ(31u, list.count);
  EXPECT_EQ(20u + 3 * 29, list.GetStart(30));
  EXPECT_EQ(0u, list.GetEnd(31));
  UnderflowSegment out;
  EXPECT_EQ(kErrMissingRecord, list.Get(31, &out));
  EXPECT_EQ(0u, out.endUnit);
  EXPECT_EQ(kErrMissingRecord, list.SetStart(0, 9));  // after its end
  EXPECT_EQ(kNoErr, list.SetStart(0, 6));
  list.Truncate(1);
  EXPECT_EQ(1u, list.count);
  ASSERT_EQ(kNoErr, list.InsertAt(0, &d));  // d becomes segment 0, a is appended again
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {6, 8}}), Ranges(list));
  EXPECT_EQ(kErrMissingRecord, list.InsertAt(5, &d));
  list.Release();

  ASSERT_EQ(kNoErr, list.Init(0, 0));
  for (uint32_t i = 0; i < 4; ++i) {
    UnderflowSegment s = Seg(10 * i, 10 * i + 2, -1);
    s.maxWindowBits = i % 2 ? 500 : 100;
    list.Append(&s);
  }
  list.RemoveWithinLimit(100);
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{10, 12}, {30, 32}}), Ranges(list));
  list.RemoveAt(1);
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{30, 32}}), Ranges(list));
  list.Release();
}

// ---------------------------------------------------------------------------
// Underflow segments on a history of given levels

// A history whose unit u has level levels[u] (removal every 1000 ticks).
void SetLevels(CPB *cpb, const std::vector<int32_t> &levels, uint32_t bufferTicks = 100000) {
  ASSERT_EQ(kNoErr, cpb->Init(90000, bufferTicks, 0, 90.0, uint32_t(levels.size()) + 1, 0, 1));
  for (uint32_t u = 0; u < levels.size(); ++u) {
    CpbStoredUnit &s = cpb->storedUnits_[u];
    s.decodeOdrIdx = u;
    s.removalTime = int32_t(1000 * (u + 1));
    s.finalArrival = s.removalTime - levels[u];
    s.initialArrival = s.finalArrival - 100;
    s.bits = 100;
  }
  cpb->numStoredUnits_ = uint32_t(levels.size());
}

TEST(CpbSegments, RawSegmentsAndStartCorrection) {
  struct Case {
    const char *name;
    std::vector<int32_t> levels;
    std::vector<std::pair<uint32_t, uint32_t>> segments;
  } cases[] = {
      // Deepest unit ends the segment; the start moves back over the rise
      // to the highest level before it.
      {"one_run", {500, 900, 400, 100, -50, -200, -100, 300}, {{1, 5}}},
      // Equal depth: the earlier unit ends it.
      {"tie", {500, 100, -20, -20, 10}, {{1, 2}}},
      // Two runs give two segments; the second start stops at the first end.
      {"two_runs", {800, -10, -30, 200, 100, 50, -40, -5}, {{0, 2}, {3, 6}}},
      // A start at unit 0 stays.
      {"from_zero", {-5, -10, 50}, {{0, 1}}},
      // A level above 90 % of the buffer (90000 ticks) ends the walk.
      {"stops_high", {1000, 95000, 2000, 1000, -1}, {{1, 4}}},
  };
  for (const Case &c : cases) {
    CPB cpb{};
    SetLevels(&cpb, c.levels);
    UnderflowSegmentList list{};
    ASSERT_EQ(kNoErr, list.Init(0, 0));
    EXPECT_EQ(kNoErr, cpb.FindUnderflowSegments_Helper(&list, 0, uint32_t(c.levels.size()) - 1, 0, 0)) << c.name;
    EXPECT_EQ(c.segments, Ranges(list)) << c.name;
    list.Release();
    cpb.Release();
  }
}

TEST(CpbSegments, StartWalkLimits) {
  // Levels fall going back from the underflow at unit 59, so the walk keeps
  // its first point (58) unless a higher level lies within 30 units of the
  // best point, and stops at once on a level above 90 % of the buffer.
  struct Case {
    int highUnit;
    int32_t highLevel;
    uint32_t start;
  } cases[] = {
      {-1, 0, 58},        // nothing higher: one unit back
      {27, 50000, 27},    // 31 units past: the unit 30 past was lower, but not beyond 30
      {26, 50000, 58},    // 32 units past: the lower unit 31 past ended the walk
      {40, 95000, 40},    // above 90 %: taken, then the walk ends
  };
  for (const Case &c : cases) {
    std::vector<int32_t> levels(60);
    for (int u = 0; u < 59; ++u) levels[u] = 100 + u;
    levels[59] = -1;
    if (c.highUnit >= 0) levels[c.highUnit] = c.highLevel;
    if (c.highUnit == 40) levels[30] = 99000;  // beyond the stop
    CPB cpb{};
    SetLevels(&cpb, levels);
    UnderflowSegmentList list{};
    ASSERT_EQ(kNoErr, list.Init(0, 0));
    ASSERT_EQ(kNoErr, cpb.FindUnderflowSegments_Helper(&list, 0, 59, 0, 0));
    ASSERT_EQ(1u, list.count);
    EXPECT_EQ(c.start, list.GetStart(0)) << c.highUnit;
    list.Release();
    cpb.Release();
  }
}

TEST(CpbSegments, HelperRefusesInconsistentIndices) {
  CPB cpb{};
  SetLevels(&cpb, {10, -1, 10});
  UnderflowSegmentList list{};
  ASSERT_EQ(kNoErr, list.Init(0, 0));
  EXPECT_EQ(kErrBadInput, cpb.FindUnderflowSegments_Helper(&list, 2, 2, 0, 0));
  EXPECT_EQ(kErrBadInput, cpb.FindUnderflowSegments_Helper(&list, 0, 3, 0, 0));
  UnderflowSegment s = Seg(0, 0, -1);
  list.Append(&s);
  EXPECT_EQ(kErrBadInput, cpb.FindUnderflowSegments_Helper(&list, 0, 2, 0, 0));
  list.Release();
  cpb.Release();
}

TEST(CpbSegments, EndCondition) {
  CPB cpb{};
  SetLevels(&cpb, {9000, 8000, 4000, 3000, 2000, 2500, 1000, 1500});
  cpb.endScaledTimeInCPB_ = 5000;
  UnderflowSegmentList list{};
  ASSERT_EQ(kNoErr, list.Init(0, 0));
  ASSERT_EQ(kNoErr, cpb.FindUnderflowSegments_Helper(&list, 0, 7, 0, 1));
  ASSERT_EQ(1u, list.count);
  UnderflowSegment s;
  list.Get(0, &s);
  EXPECT_EQ(6u, s.endUnit);  // the lowest level of the final run
  EXPECT_EQ(1000, s.lowestScaledTime);
  EXPECT_EQ(0u, s.startUnit);  // 1 (8000) was the run's start, moved back to 0
  list.Release();
  // With the last level above the target no segment results.
  cpb.endScaledTimeInCPB_ = 1500;
  ASSERT_EQ(kNoErr, list.Init(0, 0));
  cpb.FindUnderflowSegments_Helper(&list, 0, 7, 0, 1);
  EXPECT_EQ(0u, list.count);
  list.Release();
  cpb.Release();
}

TEST(CpbSegments, ReplayTakesTheEarlierUnitAsOnTime) {
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(90000, 30000, 0, 30.0, 10, 0, 0));
  int32_t scaled, removal;
  const uint32_t sizes[] = {20000, 8000, 2000, 2000, 2000, 2000, 2000};
  for (uint32_t b : sizes) cpb.AddUnit(b, 3000, 0, 1, &scaled, &removal);
  std::vector<int32_t> removalBefore;
  for (uint32_t u = 0; u < 7; ++u) removalBefore.push_back(cpb.storedUnits_[u].removalTime);
  ASSERT_EQ(kNoErr, cpb.ReplayUnits(2, 4));
  EXPECT_EQ(0, cpb.GetUnitScaledTime(1));
  for (uint32_t u = 0; u < 7; ++u) EXPECT_EQ(removalBefore[u], cpb.storedUnits_[u].removalTime);
  // Unit 2 starts when unit 1 was removed (its earliest time is earlier).
  EXPECT_EQ(cpb.storedUnits_[1].removalTime, cpb.storedUnits_[2].initialArrival);
  EXPECT_EQ(7u, cpb.numStoredUnits_);
  // Out-of-range replays do nothing.
  EXPECT_EQ(kNoErr, cpb.ReplayUnits(0, 3));
  EXPECT_EQ(kNoErr, cpb.ReplayUnits(3, 7));
  cpb.Release();
}

TEST(CpbSegments, ReplayKeepsIdrGroupTotals) {
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(90000, 30000, 0, 30.0, 10, 0, 0));
  int32_t scaled, removal;
  for (int i = 0; i < 6; ++i) cpb.AddUnit(5000, 3000, i == 0, 1, &scaled, &removal);
  const CpbIdrGroup before = *cpb.idrGroupTail_;
  cpb.ReplayUnits(2, 5);
  EXPECT_EQ(before.numUnits, cpb.idrGroupTail_->numUnits);
  EXPECT_EQ(before.totalBits, cpb.idrGroupTail_->totalBits);
  cpb.Release();
}

TEST(CpbSegments, WithFixesIPictureRules) {
  // Units 0..11, I pictures at 0 and 9 (pixType 2), a forced IDR (18) at 2.
  std::vector<uint8_t> pixTypes = {2, 6, 18, 6, 6, 6, 6, 6, 6, 2, 6, 6};
  std::vector<uint32_t> unitFrame(12), unitBits(12, 1000);
  for (uint32_t u = 0; u < 12; ++u) unitFrame[u] = u;
  CPB cpb{};
  // One underflow at unit 8: the short segment holds no I picture, so it
  // does not move beyond the start correction.
  SetLevels(&cpb, {5000, 100, 200, 300, 3000, 1000, 900, 800, -50, 3000, 3000, 3000});
  UnderflowSegmentList list{};
  double excess = 0;
  ASSERT_EQ(kNoErr, cpb.FindUnderflowSegmentsWithFixes(&list, pixTypes.data(), unitBits.data(), unitFrame.data(),
                                                       &excess, 0, 12));
  ASSERT_EQ(1u, list.count);
  EXPECT_EQ(4u, list.GetStart(0));  // back over the rise to the level 3000 of unit 4
  EXPECT_EQ(-1.0, excess);
  list.Release();
  cpb.Release();

  // An underflowing I picture at 9: its segment begins right after the I
  // picture at 0, passing the forced IDR at 2.
  SetLevels(&cpb, {5000, 100, 200, 300, 3000, 1000, 900, 800, 700, -50, 3000, 3000});
  ASSERT_EQ(kNoErr, cpb.FindUnderflowSegmentsWithFixes(&list, pixTypes.data(), unitBits.data(), unitFrame.data(),
                                                       &excess, 0, 12));
  ASSERT_EQ(1u, list.count);
  EXPECT_EQ(1u, list.GetStart(0));
  EXPECT_EQ(9u, list.GetEnd(0));
  list.Release();
  cpb.Release();
}

TEST(CpbSegments, WithFixesIPictureExcess) {
  // Two of three I pictures underflow with a mean size of 120 % of the buffer.
  std::vector<uint8_t> pixTypes = {0, 6, 6, 2, 6, 6, 2, 6};
  std::vector<uint32_t> unitFrame = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint32_t buffer = 100000;
  std::vector<uint32_t> unitBits = {1000, 1000, 1000, 120000, 1000, 1000, 120000, 1000};
  CPB cpb{};
  SetLevels(&cpb, {5000, 4000, 3000, -100, 4000, 3000, -80, 3000}, buffer);
  cpb.cpbSizeInBits_ = buffer;
  UnderflowSegmentList list{};
  double excess = 0;
  cpb.FindUnderflowSegmentsWithFixes(&list, pixTypes.data(), unitBits.data(), unitFrame.data(), &excess, 0, 8);
  EXPECT_DOUBLE_EQ(25.0, excess);
  list.Release();
  // 99 % gives the lower clamp of 10 % beyond 95 %... 4 %, clamped up to 10.
  unitBits[3] = unitBits[6] = 99000;
  SetLevels(&cpb, {5000, 4000, 3000, -100, 4000, 3000, -80, 3000}, buffer);
  cpb.cpbSizeInBits_ = buffer;
  cpb.FindUnderflowSegmentsWithFixes(&list, pixTypes.data(), unitBits.data(), unitFrame.data(), &excess, 0, 8);
  EXPECT_DOUBLE_EQ(10.0, excess);
  list.Release();
  // Frames beyond the table are no I pictures, and are not read.
  std::vector<uint32_t> farFrames = {0, 1, 2, 300, 4, 5, 400, 7};
  cpb.FindUnderflowSegmentsWithFixes(&list, pixTypes.data(), unitBits.data(), farFrames.data(), &excess, 0, 8);
  EXPECT_EQ(-1.0, excess);
  list.Release();
  cpb.Release();
}

TEST(CpbSegments, WithFixesEndConditionAndWindows) {
  std::vector<uint8_t> pixTypes(8, 6);
  std::vector<uint32_t> unitFrame = {0, 1, 2, 3, 4, 5, 6, 7}, unitBits(8, 1000);
  CPB cpb{};
  SetLevels(&cpb, {9000, 8000, 6000, 7000, 4000, 3000, 2000, 2500});
  cpb.endScaledTimeInCPB_ = 5000;
  UnderflowSegmentList list{};
  double excess;
  cpb.FindUnderflowSegmentsWithFixes(&list, pixTypes.data(), unitBits.data(), unitFrame.data(), &excess, 0, 8);
  ASSERT_EQ(1u, list.count);
  EXPECT_EQ(6u, list.GetEnd(0));
  EXPECT_EQ(1u, list.GetStart(0));  // run start 3 (7000), moved back over the rise to 1
  list.Release();

  // Window statistics: with keepOnlyWindowViolations the segments whose
  // window-0 total stays within the limit go.
  SetLevels(&cpb, {900, -10, 900, 900, 900, -10, 900, 900});
  cpb.storedUnits_[5].bits = 5000;
  cpb.leakageBits_[0] = 3000;
  cpb.leakageWindowTicks_[0] = 1000;
  cpb.FindUnderflowSegmentsWithFixes(&list, pixTypes.data(), unitBits.data(), unitFrame.data(), &excess, 1, 8);
  ASSERT_EQ(1u, list.count);
  UnderflowSegment s;
  list.Get(0, &s);
  EXPECT_EQ(5u, s.endUnit);
  EXPECT_EQ(5100u, s.maxWindowBits);
  list.Release();
  cpb.Release();
}

TEST(CpbSegments, WithFixesRefindsLaterSegmentsAfterReplay) {
  // Two underflows; once the first is taken as fixed, the buffer recovers
  // and the second one vanishes.
  CPB cpb{};
  ASSERT_EQ(kNoErr, cpb.Init(90000, 12000, 0, 30.0, 20, 0, 0));
  int32_t scaled, removal;
  const uint32_t sizes[] = {5000, 3000, 12000, 3000, 3000, 2900, 3000, 3200, 3000, 3000};
  for (uint32_t b : sizes) cpb.AddUnit(b, 3000, 0, 1, &scaled, &removal);
  std::vector<int32_t> levels;
  for (uint32_t u = 0; u < 10; ++u) levels.push_back(cpb.GetUnitScaledTime(u));
  std::vector<uint8_t> pixTypes(10, 6);
  std::vector<uint32_t> unitFrame(10), unitBits(sizes, sizes + 10);
  for (uint32_t u = 0; u < 10; ++u) unitFrame[u] = u;
  UnderflowSegmentList list{};
  double excess;
  ASSERT_EQ(kNoErr, cpb.FindUnderflowSegmentsWithFixes(&list, pixTypes.data(), unitBits.data(), unitFrame.data(),
                                                       &excess, 0, 10));
  // Every segment found lies on units that underflowed.
  for (uint32_t s = 0; s < list.count; ++s) EXPECT_LT(levels[list.GetEnd(s)], 0);
  EXPECT_GE(list.count, 1u);
  list.Release();
  cpb.Release();
}

}  // namespace

namespace {

// The encoder's use of the model before it commits a picture: a trial add
// that underflows sends the picture back to be coded at a higher QP, within
// a bound on trials, and only the picture that fits is committed. With a
// synthetic coder whose sizes halve every 6 QPs, a sequence that would
// underflow a small buffer at its nominal QP never underflows.
TEST(CpbTrialAdds, CodingAgainAtHigherQpsKeepsTheBuffer) {
  struct Case {
    uint8_t cbr;
    int moreFramesBeforeStart;
  } cases[] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
  for (const Case &c : cases) {
    CPB cpb{};
    const uint32_t rate = 500000, size = 250000;
    ASSERT_EQ(kNoErr, cpb.Init(rate, size, c.cbr, 25.0, 200, 0, 0));
    cpb.SetBoundaryConditions(c.moreFramesBeforeStart, 0);
    std::mt19937 rng(11);
    auto bitsAt = [](double complexity, int qp) { return uint32_t(complexity * std::pow(2.0, -qp / 6.0)); };
    int nominalUnderflows = 0, maxTrials = 0;
    for (int n = 0; n < 200; ++n) {
      // Every 25th picture is an intra picture several times the channel's
      // share; complex stretches come and go.
      const double complexity = (n % 25 == 0 ? 5.0 : 1.0) * ((n / 40) % 2 ? 2.5 : 1.0) * (1.0 + (rng() % 100) / 100.0) *
                                20000.0 * 16.0;
      int qp = 24, trials = 0;
      int32_t scaled, removal;
      nominalUnderflows += CPB(cpb).AddUnit(bitsAt(complexity, qp), cpb.frameDuration_, 0, 0, &scaled, &removal);
      while (cpb.AddUnit(bitsAt(complexity, qp), cpb.frameDuration_, n % 25 == 0, 0, &scaled, &removal) && qp < 51 &&
             trials < 16) {
        qp = std::min(qp + 2, 51);
        ++trials;
      }
      maxTrials = std::max(maxTrials, trials);
      const bool underflow = cpb.AddUnit(bitsAt(complexity, qp), cpb.frameDuration_, n % 25 == 0, 1, &scaled, &removal);
      ASSERT_FALSE(underflow) << "picture " << n << " at QP " << qp;
      ASSERT_GE(cpb.GetUnitScaledTime(uint32_t(n)), 0);
    }
    EXPECT_GT(nominalUnderflows, 0);  // the sequence does need the QP raised
    EXPECT_LE(maxTrials, 16);
    // The history then holds no underflow segment.
    UnderflowSegmentList list{};
    ASSERT_EQ(kNoErr, list.Init(0, 0));
    EXPECT_EQ(kNoErr, cpb.FindUnderflowSegments_Helper(&list, 0, 199, 0, 0));
    EXPECT_EQ(0u, list.count);
    list.Release();
    cpb.Release();
  }
}

}  // namespace
