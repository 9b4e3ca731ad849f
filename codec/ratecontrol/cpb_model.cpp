/*
 * Simulates a coded picture buffer on a 90 kHz clock. AddUnit gives each unit an arrival interval
 * at the input rate and a removal time; removal minus final arrival is the scaled time, negative
 * when the unit comes too late. Units are stored while there is room, and the leakage-window sums,
 * the underflow scans and ReplayUnits work on that store. The scans report runs of units in a
 * segment list whose slot 0 is reserved, so segment i lives at entries[i + 1]. Init must run
 * before units are added.
 */
#include "codec/ratecontrol/cpb_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/status.h"

namespace {

// Truncation toward zero with the result held inside the type: a value out
// of range saturates and NaN gives 0.
int32_t S_TruncToI32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Ticks of one frame at fps frames per second, rounded; 0 for a rate that
// is not positive.
int32_t S_FrameTicks(double fps) { return fps > 0.0 ? S_TruncToI32(90000.0 / fps + 0.5) : 0; }

int64_t S_TruncToI64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Sums and differences of tick values wrap like the 32-bit registers they
// model instead of overflowing.
int32_t S_Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t S_Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// (amount x 90000 + rate / 2) / rate in 64 bits, -1 without a rate.
int32_t S_TransferTicks(uint64_t amount, uint32_t rate) {
  if (rate == 0) return -1;
  // Both callers pass 32-bit amounts, so the product cannot overflow 64 bits. 1,000,000 bits at
  // 2,000,000 bits per second give 45000 ticks, half a second.
  const uint64_t ticks = (amount * 90000u + rate / 2) / rate;
  return ticks > uint64_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(ticks);
}

}  // namespace

int64_t CpbIdrGroup::ExcessBits(double bitsPerTick) const {
  // Positive when the group holds more bits than arrive during its own duration: 1,200,000 bits
  // over 45000 ticks at 20 bits per tick exceed the 900,000 delivered by 300,000.
  return totalBits - S_TruncToI64(static_cast<double>(totalDuration) * bitsPerTick);
}

void UnderflowSegment::Clear() { *this = UnderflowSegment{}; }

uint32_t CpbLeakageWindowTicks(uint32_t milliseconds) {
  const uint64_t ticks = (uint64_t(milliseconds) * 90000u + 500u) / 1000u;
  return ticks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ticks);
}

// ---------------------------------------------------------------------------
// Segment list

int UnderflowSegmentList::Init(uint32_t fillStart, uint32_t fillEnd) {
  // An array from an earlier use is freed here, so entries must already be null or the list's own
  // array on the first call.
  Release();
  entries = static_cast<UnderflowSegment *>(AlignedCalloc16(10 * sizeof(UnderflowSegment)));
  if (!entries) return kMemFullErr;
  capacity = 10;
  // Slot 0 is left zeroed. GetStart and GetEnd fall back to it for an index past the end, and
  // MoveSegmentStartBack takes its endUnit as the limit for the first segment.
  for (uint32_t i = 1; i < capacity; ++i) {
    entries[i].startUnit = fillStart;
    entries[i].endUnit = fillEnd;
  }
  return kNoErr;
}

void UnderflowSegmentList::Release() {
  AlignedFree16(entries);
  entries = nullptr;
  capacity = 0;
  count = 0;
}

int UnderflowSegmentList::Append(const UnderflowSegment *segment) {
  if (count >= 1) {
    // Segments must stay in order without overlap, as MergeClose and the backward moves of a start
    // rely on the end of the segment before.
    if (segment->startUnit <= entries[count].endUnit || segment->startUnit > segment->endUnit)
      return kErrMissingRecord;
  }
  // The reserved slot costs one place, so a capacity of 10 holds nine segments and the tenth
  // doubles the array.
  if (count + 1 >= capacity) {
    const uint32_t grown = capacity ? capacity * 2 : 10;
    if (grown <= capacity) return kMemFullErr;
    auto *bigger = static_cast<UnderflowSegment *>(AlignedCalloc16(size_t(grown) * sizeof(UnderflowSegment)));
    if (!bigger) return kMemFullErr;
    if (entries) std::memcpy(bigger, entries, size_t(capacity) * sizeof(UnderflowSegment));
    // The old array goes before *segment is read below, so segment must not point into entries.
    // InsertAt passes a local copy for this reason.
    AlignedFree16(entries);
    entries = bigger;
    capacity = grown;
  }
  ++count;
  entries[count] = *segment;
  return kNoErr;
}

void UnderflowSegmentList::MergeClose() {
  if (count < 2) return;
  uint32_t cur = 1;
  for (uint32_t j = 2; j <= count; ++j) {
    const UnderflowSegment next = entries[j];
    UnderflowSegment &c = entries[cur];
    // Segments with at most one unit between them are joined: 5..9 and 11..14 become 5..14, while
    // a start at 12 stays separate. maxWindowBits is not combined, so it has to be measured after
    // merging.
    if (next.startUnit >= 2 && next.startUnit <= c.endUnit + 2) {
      c.endUnit = next.endUnit;
      c.lowestScaledTime = std::min(c.lowestScaledTime, next.lowestScaledTime);
    } else {
      ++cur;
      entries[cur] = next;
    }
  }
  for (uint32_t j = cur + 1; j <= count; ++j) entries[j].Clear();
  count = cur;
}

int UnderflowSegmentList::Get(uint32_t i, UnderflowSegment *out) const {
  if (i >= count) {
    out->Clear();
    return kErrMissingRecord;
  }
  *out = entries[i + 1];
  return kNoErr;
}

uint32_t UnderflowSegmentList::GetStart(uint32_t i) const {
  if (!entries) return 0;
  return i < count ? entries[i + 1].startUnit : entries[0].startUnit;
}

uint32_t UnderflowSegmentList::GetEnd(uint32_t i) const {
  if (!entries) return 0;
  return i < count ? entries[i + 1].endUnit : entries[0].endUnit;
}

int UnderflowSegmentList::SetStart(uint32_t i, uint32_t v) {
  // Only the segment's own end is checked. A start moved back into the preceding segment is
  // accepted, so the caller has to respect that segment's end.
  if (i >= count || v > entries[i + 1].endUnit) return kErrMissingRecord;
  entries[i + 1].startUnit = v;
  return kNoErr;
}

void UnderflowSegmentList::SetMaxWindowBits(uint32_t i, uint32_t v) {
  if (i < count) entries[i + 1].maxWindowBits = v;
}

void UnderflowSegmentList::RemoveAt(uint32_t k) {
  // k counts from 1 and addresses the slot directly, unlike the zero-based index of Get, SetStart
  // and InsertAt.
  if (k < 1 || k > count) return;
  for (uint32_t j = k; j < count; ++j) entries[j] = entries[j + 1];
  entries[count].Clear();
  --count;
}

void UnderflowSegmentList::RemoveWithinLimit(uint32_t limit) {
  // Runs from the end because RemoveAt moves later segments down by one; those have been checked
  // by then, and none is skipped.
  for (uint32_t i = count; i >= 1; --i)
    if (entries[i].maxWindowBits <= limit) RemoveAt(i);
}

void UnderflowSegmentList::Truncate(uint32_t k) {
  if (k >= count) return;
  for (uint32_t j = k + 1; j <= count; ++j) entries[j].Clear();
  count = k;
}

int UnderflowSegmentList::InsertAt(uint32_t i, const UnderflowSegment *segment) {
  if (i == count) return Append(segment);
  if (i > count) return kErrMissingRecord;
  // The last segment is taken out, the ones from i on move up, and Append puts the last back,
  // which brings in its growth and order check. Inserting at 1 in a list of three turns a, b, c
  // into a, new, b, c. Whether the new segment fits between its neighbours is left to the caller.
  const UnderflowSegment last = entries[count];
  for (uint32_t j = count; j > i + 1; --j) entries[j] = entries[j - 1];
  entries[i + 1] = *segment;
  return Append(&last);
}

// ---------------------------------------------------------------------------
// Set-up

int CPB::New(CPB **out, uint32_t maxInputBitRate, uint32_t cpbSizeInBits, uint8_t isCBR, double fps,
             uint32_t unitsToKeep, uint32_t nFramesToSkipB4Encode, uint32_t numberOfCpbLeakageRates) {
  *out = static_cast<CPB *>(AlignedCalloc16(sizeof(CPB)));
  if (!*out) return kMemFullErr;
  // If Init runs out of memory, *out still holds the model, and DisposeCPB is needed to free it.
  return (*out)->Init(maxInputBitRate, cpbSizeInBits, isCBR, fps, unitsToKeep, nFramesToSkipB4Encode,
                      numberOfCpbLeakageRates);
}

int CPB::Init(uint32_t maxInputBitRate, uint32_t cpbSizeInBits, uint8_t isCBR, double fps, uint32_t unitsToKeep,
              uint32_t nFramesToSkipB4Encode, uint32_t numberOfCpbLeakageRates) {
  // A model set up again keeps no history of its earlier life.
  if (isInitialised_) Release();
  // The rate and size come first, because the removal delay, ticksForNextUnit_ and the boundary
  // levels below are derived from cpbSizeInTicks_.
  SetRateAndSize(maxInputBitRate, cpbSizeInBits, isCBR, nFramesToSkipB4Encode);
  frameDuration_ = S_FrameTicks(fps);
  initialCpbRemovalDelay_ = cpbSizeInTicks_;
  initialCpbRemovalDelayOffset_ = 0;
  ticksForNextUnit_ = cpbSizeInTicks_;
  SetBoundaryConditions(0, 0);
  // Reset walks and frees the IDR group chain, so on a first Init the object must have been
  // zeroed, as New does.
  Reset();
  storedUnits_ = nullptr;
  if (unitsToKeep > 0) {
    // The spare entry past the last unit keeps ReplayUnits within the array when it reads the
    // removal time that follows the last unit of a full store.
    storedUnits_ = static_cast<CpbStoredUnit *>(AlignedCalloc16((size_t(unitsToKeep) + 1) * sizeof(CpbStoredUnit)));
    if (!storedUnits_) return kMemFullErr;
  }
  maxNumStoredUnits_ = unitsToKeep;
  isInitialised_ = 1;
  numberOfCpbLeakageRates_ = numberOfCpbLeakageRates;
  std::memset(leakageBits_, 0, sizeof leakageBits_);
  std::memset(leakageWindowTicks_, 0, sizeof leakageWindowTicks_);
  return kNoErr;
}

void CPB::SetRateAndSize(uint32_t maxInputBitRate, uint32_t cpbSizeInBits, uint8_t isCBR,
                         uint32_t nFramesToSkipB4Encode) {
  maxInputBitRate_ = maxInputBitRate;
  cpbSizeInBits_ = cpbSizeInBits;
  isCBR_ = isCBR;
  nFramesToSkipB4Encode_ = nFramesToSkipB4Encode;
  bitsPerTick_ = static_cast<double>(maxInputBitRate) / 90000.0;
  // With a rate of 0 this becomes -1 instead of a division by zero, and BitsToTicks gives -1
  // likewise.
  cpbSizeInTicks_ = S_TransferTicks(cpbSizeInBits, maxInputBitRate);
  underflowMargin_ = 0;
}

int CPB::SetBoundaryConditions(int32_t moreFramesBeforeStart, int32_t moreFramesAfterEnd) {
  const double ticks = static_cast<double>(cpbSizeInTicks_);
  const double startFactor = std::clamp(moreFramesBeforeStart ? 0.6 : 1.0, 0.05, 1.0);
  // Delay and offset always add up to the buffer size, which EarliestInitialArrival depends on. A
  // buffer of 90000 ticks with frames before the start gets a delay of 54000 and an offset of
  // 36000; without them it starts full, with 90000 and 0.
  initialCpbRemovalDelay_ = S_TruncToI32(startFactor * ticks + 0.5);
  initialCpbRemovalDelayOffset_ = S_Sub(cpbSizeInTicks_, initialCpbRemovalDelay_);
  const double endFactor = std::clamp(moreFramesAfterEnd ? 0.6 : 0.0, 0.0, 0.95);
  endScaledTimeInCPB_ = S_TruncToI32(endFactor * ticks);
  return kNoErr;
}

void CPB::SetFrameRate(double fps) {
  initialCpbRemovalDelay_ = cpbSizeInTicks_;
  initialCpbRemovalDelayOffset_ = 0;
  frameDuration_ = S_FrameTicks(fps);
  ticksForNextUnit_ = cpbSizeInTicks_;
  // A change of frame rate also drops the boundary conditions set earlier, so a caller that needs
  // others must set them again afterwards.
  SetBoundaryConditions(0, 0);
}

void CPB::FreeIdrGroups() {
  for (CpbIdrGroup *g = idrGroupHead_; g;) {
    CpbIdrGroup *next = g->next;
    AlignedFree16(g);
    g = next;
  }
  idrGroupHead_ = idrGroupTail_ = nullptr;
  numIdrGroups_ = 0;
}

void CPB::Reset() {
  // Clears the history but keeps the rate, the boundary levels and the unit array, so the model
  // can run again from its first unit without a new Init.
  current_ = CpbStoredUnit{};
  numStoredUnits_ = 0;
  FreeIdrGroups();
  lastUnitDuration_ = 0;
}

void CPB::Release() {
  AlignedFree16(storedUnits_);
  storedUnits_ = nullptr;
  numStoredUnits_ = 0;
  maxNumStoredUnits_ = 0;
  FreeIdrGroups();
}

void DisposeCPB(CPB **slot) {
  if (*slot) {
    (*slot)->Release();
    AlignedFree16(*slot);
  }
  *slot = nullptr;
}

// ---------------------------------------------------------------------------
// Units

int32_t CPB::BitsToTicks(uint32_t bits) const { return S_TransferTicks(bits, maxInputBitRate_); }

uint32_t CPB::TicksToBits(uint32_t ticks) const {
  return static_cast<uint32_t>(static_cast<uint64_t>(S_TruncToI64(static_cast<double>(ticks) * bitsPerTick_)));
}

int32_t CPB::GetUnitScaledTime(uint32_t i) const { return i < numStoredUnits_ ? Level(i) : 0; }

int32_t CPB::EarliestInitialArrival(int32_t n, int32_t previousFinalArrival, int32_t removalTime) const {
  if (n < 1) return 0;
  if (isCBR_) return previousFinalArrival;
  // Offset and delay together are the buffer size, so a unit starts to arrive no earlier than one
  // buffer length before its removal. With 90000 ticks and removal at 120000 that is 30000, even
  // if the previous unit was complete at 25000. At constant rate there is no such wait.
  return std::max(previousFinalArrival,
                  S_Sub(S_Sub(removalTime, initialCpbRemovalDelayOffset_), initialCpbRemovalDelay_));
}

int32_t CPB::NextUnitInitialRemovalDelay() const {
  // Repeats the timing steps of AddUnit for a unit whose bits are not known yet. The index is
  // capped because a value above INT32_MAX would turn negative and be taken for the first unit.
  const uint32_t n = current_.decodeOdrIdx;
  if (n == 0) return initialCpbRemovalDelay_;
  const int32_t removal = S_Add(current_.removalTime, lastUnitDuration_);
  const int32_t initial =
      EarliestInitialArrival(static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX)), current_.finalArrival, removal);
  return S_Sub(removal, initial);
}

bool CPB::AddUnit(uint32_t bits, int32_t duration, uint8_t startsIdrGroup, uint8_t commit, int32_t *scaledTimeInCPB,
                  int32_t *removalTime) {
  // The unit's own duration only sets the removal of the one after it; its own removal uses
  // lastUnitDuration_. With a delay of 90000, a first unit that takes 100000 ticks to arrive has
  // scaled time -10000. The result is true when the scaled time is below the margin.
  const uint32_t n = current_.decodeOdrIdx;
  const int32_t removal = n == 0 ? initialCpbRemovalDelay_ : S_Add(current_.removalTime, lastUnitDuration_);
  const int32_t initial =
      n == 0 ? 0 : EarliestInitialArrival(static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX)),
                                          current_.finalArrival, removal);
  const int32_t final = S_Add(initial, BitsToTicks(bits));
  const int32_t nextRemoval = S_Add(removal, duration);
  const int32_t nextEarliest =
      isCBR_ ? final
             : std::max(final, S_Sub(S_Sub(nextRemoval, initialCpbRemovalDelayOffset_), initialCpbRemovalDelay_));
  const int32_t scaled = S_Sub(removal, final);
  if (scaledTimeInCPB) *scaledTimeInCPB = scaled;
  if (removalTime) *removalTime = removal;
  // Without commit the call is a trial: the outputs are filled in, but the clock, the store and
  // the IDR groups stay as they were.
  if (!commit) return scaled < underflowMargin_;

  ticksForNextUnit_ = S_Sub(nextRemoval, nextEarliest);
  // Once the store is full, further units still advance the clock and the groups but leave no
  // record, so the window sums and scans do not see them.
  if (maxNumStoredUnits_ > 0 && numStoredUnits_ < maxNumStoredUnits_)
    storedUnits_[numStoredUnits_++] = CpbStoredUnit{n, final, initial, removal, bits};
  if (startsIdrGroup) {
    StartIdrGroup(bits, duration, n);
  } else if (idrGroupTail_) {
    idrGroupTail_->numUnits += 1;
    idrGroupTail_->totalBits += bits;
    idrGroupTail_->totalDuration = S_Add(idrGroupTail_->totalDuration, duration);
  }
  // decodeOdrIdx is already that of the next unit, while the times and bits are those of the unit
  // just added. An index of 0 therefore means that nothing has been added.
  current_ = CpbStoredUnit{n + 1, final, initial, removal, bits};
  lastUnitDuration_ = duration;
  return scaled < underflowMargin_;
}

// ---------------------------------------------------------------------------
// Leakage windows

bool CPB::IsLeakageWindowSet(uint32_t w) const {
  return w < kCpbMaxLeakageWindows && leakageBits_[w] > 0 && leakageWindowTicks_[w] > 0;
}

void CPB::GatherLeakageRateStats(uint32_t *windowBits, uint32_t *room, uint32_t n, uint32_t w,
                                 int32_t direction) const {
  *windowBits = 0;
  *room = 0xFFFFFFFF;
  // An early return leaves 0 bits and the largest room, which callers read as no limit.
  if (w >= kCpbMaxLeakageWindows || n >= maxNumStoredUnits_ || leakageWindowTicks_[w] == 0) return;
  // The anchor is a stored unit, or the unit that comes next: that one is
  // not stored yet, weighs nothing and gets the removal time it will have.
  int32_t anchorRemoval;
  uint32_t anchorBits;
  if (n < numStoredUnits_) {
    anchorRemoval = storedUnits_[n].removalTime;
    anchorBits = storedUnits_[n].bits;
  } else if (n == numStoredUnits_ && n == current_.decodeOdrIdx) {
    anchorRemoval = n == 0 ? initialCpbRemovalDelay_ : S_Add(current_.removalTime, lastUnitDuration_);
    anchorBits = 0;
  } else {
    return;
  }
  const int64_t window = leakageWindowTicks_[w];
  uint64_t total = anchorBits;
  // Distances are measured between removal times. A unit exactly one window away still counts,
  // while one further off is taken out again and ends the sum. For an anchor at 12000 and a window
  // of 9000, the unit removed at 3000 is included and one at 2000 is not.
  if (direction == 1) {
    for (uint32_t i = n + 1; i < numStoredUnits_; ++i) {
      const int64_t distance = int64_t(storedUnits_[i].removalTime) - anchorRemoval;
      total += storedUnits_[i].bits;
      if (distance >= window) {
        if (distance > window) total -= storedUnits_[i].bits;
        break;
      }
    }
  } else {
    for (uint32_t i = std::min(n, numStoredUnits_); i-- > 0;) {
      const int64_t distance = int64_t(anchorRemoval) - storedUnits_[i].removalTime;
      total += storedUnits_[i].bits;
      if (distance >= window) {
        if (distance > window) total -= storedUnits_[i].bits;
        break;
      }
    }
  }
  // An empty sum keeps the unlimited room set above, even when the window has a limit.
  if (total == 0) return;
  *windowBits = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  // The bits unit n could have without the window passing its limit; none
  // when the other units of the window already pass it.
  const uint64_t others = total - anchorBits;
  *room = others >= leakageBits_[w] ? 0 : static_cast<uint32_t>(leakageBits_[w] - others);
}

uint32_t CPB::CheckLeakageWindow(uint32_t n, uint32_t *windowBits, uint32_t *room, uint32_t w,
                                 int32_t direction) const {
  if (numberOfCpbLeakageRates_ == 0 || w >= kCpbMaxLeakageWindows) {
    *windowBits = 0;
    *room = 0xFFFFFFFF;
    return 0;
  }
  GatherLeakageRateStats(windowBits, room, n, w, direction);
  // A window filled exactly to its limit passes.
  return leakageBits_[w] < *windowBits ? 1 : 0;
}

uint32_t CPB::CheckLeakageWindow(uint32_t n, uint32_t w) const {
  uint32_t bits, room;
  // This form looks backward and returns the room left for unit n, not the verdict of the other
  // form.
  CheckLeakageWindow(n, &bits, &room, w, 0);
  return room;
}

uint32_t CPB::GetMaxWindowBits(uint32_t w, uint32_t from, uint32_t to) const {
  if (from > to || numberOfCpbLeakageRates_ == 0 || w >= kCpbMaxLeakageWindows) return 0;
  uint32_t best = 0;
  // Each window ends at a unit of the range but may reach back to units before from, so the
  // maximum can include bits from outside the segment.
  for (uint32_t u = from; u <= to && u < numStoredUnits_; ++u) {
    uint32_t bits, room;
    GatherLeakageRateStats(&bits, &room, u, w, 0);
    best = std::max(best, bits);
  }
  return best;
}

// ---------------------------------------------------------------------------
// IDR groups

int CPB::StartIdrGroup(uint32_t bits, int32_t duration, uint32_t firstUnit) {
  auto *group = static_cast<CpbIdrGroup *>(AlignedCalloc16(sizeof(CpbIdrGroup)));
  if (!group) return kMemFullErr;
  *group = CpbIdrGroup{1, firstUnit, int64_t(bits), duration, nullptr};
  int status = kNoErr;
  // A head without a tail, or the reverse, is reported to the caller, yet the new group is still
  // linked in and counted.
  if ((idrGroupHead_ == nullptr) != (idrGroupTail_ == nullptr)) status = kErrMissingRecord;
  if (!idrGroupTail_) {
    // A head without a tail: the new group goes after the last one the
    // head leads to, so that no group is lost.
    CpbIdrGroup *last = idrGroupHead_;
    while (last && last->next) last = last->next;
    if (last)
      last->next = group;
    else
      idrGroupHead_ = group;
  } else {
    idrGroupTail_->next = group;
    if (!idrGroupHead_) idrGroupHead_ = idrGroupTail_;
  }
  idrGroupTail_ = group;
  ++numIdrGroups_;
  return status;
}

int CPB::FindOversizedIdrGroups(double bitsPerTick, UnderflowSegmentList *list, uint32_t skipLastGroup) const {
  // The list must be empty, and bitsPerTick must be above 0 because the excess is divided by it
  // below.
  if (list->count != 0) return kErrMissingRecord;
  for (const CpbIdrGroup *g = idrGroupHead_; g; g = g->next) {
    if (skipLastGroup && !g->next) break;
    const int64_t excess = g->ExcessBits(bitsPerTick);
    if (excess <= 0) continue;
    UnderflowSegment segment{};
    segment.startUnit = g->firstUnit;
    segment.endUnit = g->firstUnit + g->numUnits - 1;
    // The excess is expressed as the time its bits take to arrive, negated to match the sign of an
    // underflow: 300,000 bits at 20 bits per tick become -15000.
    segment.lowestScaledTime = -S_TruncToI32(static_cast<double>(excess) / bitsPerTick + 0.5);
    const int status = list->Append(&segment);
    if (status) return status;
  }
  return kNoErr;
}

bool CPB::HasOversizedIdrGroup(double bitsPerTick, uint32_t skipLastGroup) const {
  for (const CpbIdrGroup *g = idrGroupHead_; g; g = g->next) {
    if (skipLastGroup && !g->next) return false;
    if (g->ExcessBits(bitsPerTick) > 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Underflow segments

void CPB::ScanRawSegments(UnderflowSegmentList *list, uint32_t from, uint32_t to, int *status) const {
  bool inside = false, pending = false;
  UnderflowSegment segment{};
  for (uint32_t u = from; u <= to; ++u) {
    const int32_t level = Level(u);
    // A run ends at its lowest level, not at its last negative unit: levels 5, -2, -7, -3, 4 give
    // the segment 1..2 with -7. The segment is held back until the next run begins or the scan
    // ends, as its end may still move.
    if (level >= 0) {
      inside = false;
    } else if (!inside) {
      inside = true;
      if (pending) *status = list->Append(&segment);
      segment = UnderflowSegment{u, u, level, 0, 0.0f};
      pending = true;
    } else if (level < segment.lowestScaledTime) {
      segment.endUnit = u;
      segment.lowestScaledTime = level;
    }
  }
  if (pending) *status = list->Append(&segment);
}

void CPB::SearchEndCondition(UnderflowSegmentList *list, uint32_t from, uint32_t to, int *status) const {
  if (Level(to) >= endScaledTimeInCPB_) return;
  UnderflowSegment segment{to, to, Level(to), 0, 0.0f};
  // Walks back from the last unit to the nearest one that meets the end level, which becomes the
  // start, while the end moves to the lowest level seen. With a target of 54000 and levels 60000,
  // 50000, 40000, 45000 the segment is 0..2.
  for (uint32_t u = to; u-- > from;) {
    segment.startUnit = u;
    const int32_t level = Level(u);
    if (level >= endScaledTimeInCPB_) break;
    if (level < segment.lowestScaledTime) {
      segment.lowestScaledTime = level;
      segment.endUnit = u;
    }
  }
  *status = list->Append(&segment);
}

int CPB::MoveSegmentStartBack(UnderflowSegmentList *list, uint32_t i) const {
  const uint32_t start = list->GetStart(i);
  const int64_t previousEnd = i == 0 ? list->entries[0].endUnit : list->GetEnd(i - 1);
  // The start moves back to the fullest point before the underflow. The walk accepts equal or
  // rising levels, and it crosses dips until they lie more than 30 units before the best one. It
  // stops early once the buffer is above 90 percent full, and it never steps onto the end of the
  // preceding segment.
  const int32_t limit = S_TruncToI32(0.9 * cpbSizeInTicks_ + 0.5);
  int64_t best = start == 0 ? 0 : int64_t(start) - 1;
  int32_t bestLevel = Level(static_cast<uint32_t>(best));
  for (int64_t u = best - 1; u > previousEnd; --u) {
    const int32_t level = Level(static_cast<uint32_t>(u));
    if (level >= bestLevel) {
      best = u;
      bestLevel = level;
      if (bestLevel > limit) break;
    } else if (best - u > 30 || level > limit) {
      break;
    }
  }
  return list->SetStart(i, static_cast<uint32_t>(best));
}

int CPB::FindUnderflowSegments_Helper(UnderflowSegmentList *list, uint32_t from, uint32_t to,
                                      uint8_t /*keepOnlyWindowViolations*/, uint8_t testEndBufferCondition) {
  // A scan from unit 0 is allowed only into an empty list, since its segments could not follow
  // those already stored.
  if ((list->count > 0 && from == 0) || from >= to || to >= numStoredUnits_) return kErrBadInput;
  const uint32_t before = list->count;
  int status = kNoErr;
  if (testEndBufferCondition)
    SearchEndCondition(list, from, to, &status);
  else
    ScanRawSegments(list, from, to, &status);
  if (list->count == before) return status;
  for (uint32_t i = before; i < list->count; ++i) {
    const int corrected = MoveSegmentStartBack(list, i);
    if (corrected) return corrected;
  }
  return kNoErr;
}

int CPB::ReplayUnits(uint32_t from, uint32_t to) {
  if (from < 1 || to >= numStoredUnits_ || from > to) return kNoErr;
  CpbStoredUnit &anchor = storedUnits_[from - 1];
  // Puts the unit before the range at level zero, as though the underflow up to there had been
  // repaired to just fit. The units after it are then simulated from that state.
  anchor.finalArrival = anchor.removalTime;
  current_ = anchor;
  current_.decodeOdrIdx = anchor.decodeOdrIdx + 1;
  lastUnitDuration_ = S_Sub(storedUnits_[from].removalTime, anchor.removalTime);
  // Lowering the count makes AddUnit write each replayed unit back into its own slot. The full
  // count is restored at the end, because the units after the replayed part are still valid
  // entries.
  const uint32_t saved = numStoredUnits_;
  numStoredUnits_ = from;
  // The replayed units are units of the groups counted already.
  CpbIdrGroup *tail = idrGroupTail_;
  const CpbIdrGroup tailBefore = tail ? *tail : CpbIdrGroup{};
  auto replay = [&](uint32_t u) {
    // Copied before AddUnit overwrites the slot. The next entry has not been rewritten yet, so its
    // stored removal time still gives this unit's duration.
    const CpbStoredUnit unit = storedUnits_[u];
    const int32_t duration = S_Sub(storedUnits_[u + 1].removalTime, unit.removalTime);
    int32_t scaled, removal;
    AddUnit(unit.bits, duration, 0, 1, &scaled, &removal);
  };
  for (uint32_t u = from; u <= to; ++u) replay(u);
  for (uint32_t u = to + 1; u < saved; ++u) {
    if (storedUnits_[u - 1].finalArrival >= storedUnits_[to].removalTime) break;
    replay(u);
  }
  numStoredUnits_ = saved;
  if (tail) *tail = tailBefore;
  return kNoErr;
}

namespace {

bool S_IsIPicture(const uint8_t *pixTypes, const uint32_t *unitFrame, uint32_t numFrames, uint32_t u) {
  const uint32_t frame = unitFrame[u];
  if (frame >= numFrames) return false;
  switch (pixTypes[frame]) {
    case 0: case 1: case 2: case 3: case 16: case 17:
      return true;
    default:
      return false;
  }
}

}  // namespace

int CPB::FindUnderflowSegmentsWithFixes(UnderflowSegmentList *list, const uint8_t *pixTypes,
                                        const uint32_t *unitBits, const uint32_t *unitFrame, double *iPictureExcess,
                                        uint8_t keepOnlyWindowViolations, uint32_t numFrames) {
  const uint32_t n = numStoredUnits_;
  // Start n and end 0 make the slots not yet used read as empty ranges.
  if (list->Init(n, 0) != kNoErr) return kMemFullErr;
  int result = kNoErr;
  int appendStatus = kNoErr;
  if (n >= 2) {
    ScanRawSegments(list, 0, n - 1, &appendStatus);
    for (uint32_t i = 0; i < list->count; ++i)
      if (MoveSegmentStartBack(list, i) != kNoErr) break;
  }

  *iPictureExcess = -1.0;
  if (list->count > 0) {
    uint32_t numI = 0, numUnderI = 0;
    uint64_t sumBits = 0;
    // These levels are read before any replay, because ReplayUnits rewrites the stored arrival
    // times.
    for (uint32_t u = 0; u < n; ++u) numI += S_IsIPicture(pixTypes, unitFrame, numFrames, u);
    for (uint32_t s = 0; s < list->count; ++s)
      for (uint32_t u = list->GetStart(s); u <= list->GetEnd(s) && u < n; ++u)
        if (S_IsIPicture(pixTypes, unitFrame, numFrames, u) && Level(u) < 0) {
          ++numUnderI;
          sumBits += unitBits[u];
        }
    if (numI >= 2 && numUnderI * 100.0 / numI >= 40.0) {
      const double m = 100.0 * static_cast<double>(sumBits / numUnderI) / cpbSizeInBits_;
      // The value is the average size as a percentage of the buffer, less 95, held within 10..30:
      // 100 gives 10, 118 gives 23 and 140 gives 30. At 95 or below the -1 stays.
      if (m > 95.0) *iPictureExcess = std::clamp(m - 95.0, 10.0, 30.0);
    }
  }

  if (list->count >= 2) {
    // Treats each segment as repaired before looking for the next one. The units after segment k -
    // 1 are replayed, the segments found from the old levels are dropped, and the rest is scanned
    // again. An underflow that was only carried over from an earlier one disappears this way. The
    // loop ends when a scan adds nothing.
    for (uint32_t k = 1; k < list->count;) {
      const uint32_t from = list->GetEnd(k - 1) + 1;
      const int replayed = ReplayUnits(from, n - 1);
      if (replayed) return replayed;
      list->Truncate(k);
      FindUnderflowSegments_Helper(list, from, n - 1, keepOnlyWindowViolations, 0);
      if (list->count > k) ++k;
    }
    list->MergeClose();
  }

  if (list->count > 0) {
    for (uint32_t s = 0; s < list->count; ++s) {
      const uint32_t start = list->GetStart(s), end = list->GetEnd(s);
      if (end - start >= 20) continue;
      bool hasI = false;
      for (uint32_t u = start; u <= end && u < n && !hasI; ++u) hasI = S_IsIPicture(pixTypes, unitFrame, numFrames, u);
      if (!hasI) continue;
      const int64_t previousEnd = s == 0 ? -1 : int64_t(list->GetEnd(s - 1));
      uint32_t moved = start;
      while (int64_t(moved) - 1 > previousEnd && !S_IsIPicture(pixTypes, unitFrame, numFrames, moved - 1)) --moved;
      const int stored = list->SetStart(s, moved);
      if (stored) return stored;
    }
    list->MergeClose();
  }

  // The fullness wanted at the end is looked at only when no underflow was found.
  if (list->count == 0 && n >= 2) {
    SearchEndCondition(list, 0, n - 1, &appendStatus);
    if (list->count > 0) MoveSegmentStartBack(list, list->count - 1);
  }

  if (leakageBits_[0] > 0 && leakageWindowTicks_[0] > 0) {
    // Measured after the merges and start moves, since both change the units a segment covers.
    // Only window 0 takes part, and a segment exactly at the limit is removed when only violations
    // are to be kept.
    for (uint32_t s = 0; s < list->count; ++s)
      list->SetMaxWindowBits(s, GetMaxWindowBits(0, list->GetStart(s), list->GetEnd(s)));
    if (keepOnlyWindowViolations) list->RemoveWithinLimit(leakageBits_[0]);
  }
  // A segment that could not be stored for want of memory is no success.
  if (result == kNoErr && appendStatus == kMemFullErr) result = kMemFullErr;
  return result;
}
