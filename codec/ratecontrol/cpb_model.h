// Coded-picture-buffer model of the encoder: arrival and removal of every
// access unit in 90-kHz ticks, leakage-rate windows, IDR groups, and the
// underflow segments that multipass buffer control corrects.
#pragma once

#include <cstdint>

// One access unit of a pass; all times in 90-kHz ticks.
struct CpbStoredUnit {
  uint32_t decodeOdrIdx;
  int32_t finalArrival;    // the last bit has arrived
  int32_t initialArrival;  // the first bit starts to arrive
  int32_t removalTime;
  uint32_t bits;
};

// The units from one IDR picture up to the next.
struct CpbIdrGroup {
  uint32_t numUnits;
  uint32_t firstUnit;  // decodeOdrIdx of the group's IDR unit
  int64_t totalBits;
  int32_t totalDuration;  // ticks
  CpbIdrGroup *next;

  // Bits beyond what the channel delivers in the group's duration.
  int64_t ExcessBits(double bitsPerTick) const;
};

struct UnderflowSegment {
  uint32_t startUnit;
  uint32_t endUnit;
  int32_t lowestScaledTime;  // ticks, negative
  uint32_t maxWindowBits;    // largest window-0 total over the segment; 0 = not computed
  float factor;              // set by the multipass controller

  void Clear();
};

// Ordered, disjoint segments. Entry 0 is a sentinel (start 0, end 0);
// segment i is entry i + 1, and reads beyond the count answer the sentinel.
struct UnderflowSegmentList {
  uint32_t capacity;  // entries, sentinel included
  uint32_t count;
  UnderflowSegment *entries;

  int Init(uint32_t fillStart, uint32_t fillEnd);
  void Release();
  int Append(const UnderflowSegment *segment);
  void MergeClose();
  int Get(uint32_t i, UnderflowSegment *out) const;
  uint32_t GetStart(uint32_t i) const;
  uint32_t GetEnd(uint32_t i) const;
  int SetStart(uint32_t i, uint32_t v);
  void SetMaxWindowBits(uint32_t i, uint32_t v);
  void RemoveAt(uint32_t k);
  void RemoveWithinLimit(uint32_t limit);
  void Truncate(uint32_t k);
  int InsertAt(uint32_t i, const UnderflowSegment *segment);
};

constexpr uint32_t kCpbMaxLeakageWindows = 8;

// Ticks of a leakage window given in milliseconds, rounded, in 64-bit
// arithmetic (a window of 47,722 ms or more does not fit a 32-bit product);
// saturates at the largest u32.
uint32_t CpbLeakageWindowTicks(uint32_t milliseconds);

class CPB {
 public:
  static int New(CPB **out, uint32_t maxInputBitRate, uint32_t cpbSizeInBits, uint8_t isCBR, double fps,
                 uint32_t unitsToKeep, uint32_t nFramesToSkipB4Encode, uint32_t numberOfCpbLeakageRates);
  int Init(uint32_t maxInputBitRate, uint32_t cpbSizeInBits, uint8_t isCBR, double fps, uint32_t unitsToKeep,
           uint32_t nFramesToSkipB4Encode, uint32_t numberOfCpbLeakageRates);
  void SetRateAndSize(uint32_t maxInputBitRate, uint32_t cpbSizeInBits, uint8_t isCBR,
                      uint32_t nFramesToSkipB4Encode);
  int SetBoundaryConditions(int32_t moreFramesBeforeStart, int32_t moreFramesAfterEnd);
  void SetFrameRate(double fps);
  void Reset();
  void Release();
  void Dispose() { Release(); }

  // Adds one unit in decode order. duration: ticks from this unit's removal
  // to the next one's. commit 0 tries the unit and leaves the model as it
  // was. Returns true on underflow (*scaledTimeInCPB below the margin).
  bool AddUnit(uint32_t bits, int32_t duration, uint8_t startsIdrGroup, uint8_t commit, int32_t *scaledTimeInCPB,
               int32_t *removalTime);
  int32_t BitsToTicks(uint32_t bits) const;
  uint32_t TicksToBits(uint32_t ticks) const;
  int32_t GetUnitScaledTime(uint32_t i) const;
  int32_t EarliestInitialArrival(int32_t n, int32_t previousFinalArrival, int32_t removalTime) const;

  bool IsLeakageWindowSet(uint32_t w) const;
  void GatherLeakageRateStats(uint32_t *windowBits, uint32_t *room, uint32_t n, uint32_t w, int32_t direction) const;
  uint32_t CheckLeakageWindow(uint32_t n, uint32_t *windowBits, uint32_t *room, uint32_t w, int32_t direction) const;
  // The form the encoder asks before it commits unit n (the next unit): the
  // largest size in bits unit n may have within window w, 0xFFFFFFFF when no
  // window limits it.
  uint32_t CheckLeakageWindow(uint32_t n, uint32_t w) const;
  uint32_t GetMaxWindowBits(uint32_t w, uint32_t from, uint32_t to) const;

  int StartIdrGroup(uint32_t bits, int32_t duration, uint32_t firstUnit);
  int FindOversizedIdrGroups(double bitsPerTick, UnderflowSegmentList *list, uint32_t skipLastGroup) const;
  bool HasOversizedIdrGroup(double bitsPerTick, uint32_t skipLastGroup) const;
  // The bits an underflow segment must lose.
  uint32_t GetSegmentBitBudget(const UnderflowSegment *segment) const;

  int FindUnderflowSegments_Helper(UnderflowSegmentList *list, uint32_t from, uint32_t to,
                                   uint8_t keepOnlyWindowViolations, uint8_t testEndBufferCondition);
  int ReplayUnits(uint32_t from, uint32_t to);
  // unitFrame[u] is the frame of stored unit u, pixTypes[] the picture
  // types of the numFrames frames (a unit of a frame beyond them counts as
  // no I picture).
  int FindUnderflowSegmentsWithFixes(UnderflowSegmentList *list, const uint8_t *pixTypes, const uint32_t *unitBits,
                                     const uint32_t *unitFrame, double *iPictureExcess,
                                     uint8_t keepOnlyWindowViolations, uint32_t numFrames);

  uint32_t NumUnitsAdded() const { return current_.decodeOdrIdx; }
  // Ticks the first bit of the next unit waits in the buffer before that
  // unit is removed: its initial_cpb_removal_delay when it starts a
  // buffering period (the model's initial delay for the first unit).
  int32_t NextUnitInitialRemovalDelay() const;

  uint8_t isInitialised_;
  uint32_t maxInputBitRate_;  // bits per second; 0 = no rate
  double bitsPerTick_;
  uint32_t cpbSizeInBits_;
  int32_t cpbSizeInTicks_;  // -1 without a rate
  uint8_t isCBR_;
  int32_t underflowMargin_;
  uint32_t nFramesToSkipB4Encode_;
  int32_t initialCpbRemovalDelay_;
  int32_t initialCpbRemovalDelayOffset_;
  int32_t endScaledTimeInCPB_;
  int32_t ticksForNextUnit_;
  int32_t frameDuration_;
  int32_t lastUnitDuration_;
  // The last committed unit; decodeOdrIdx holds the number of units
  // committed since the last reset.
  CpbStoredUnit current_;
  CpbStoredUnit *storedUnits_;  // maxNumStoredUnits_ + 1 slots
  uint32_t numStoredUnits_;
  uint32_t maxNumStoredUnits_;
  uint32_t numberOfCpbLeakageRates_;
  uint32_t leakageBits_[kCpbMaxLeakageWindows];
  uint32_t leakageWindowTicks_[kCpbMaxLeakageWindows];
  CpbIdrGroup *idrGroupHead_;
  CpbIdrGroup *idrGroupTail_;
  uint32_t numIdrGroups_;

 private:
  void FreeIdrGroups();
  int32_t Level(uint32_t u) const { return storedUnits_[u].removalTime - storedUnits_[u].finalArrival; }
  void ScanRawSegments(UnderflowSegmentList *list, uint32_t from, uint32_t to, int *status) const;
  void SearchEndCondition(UnderflowSegmentList *list, uint32_t from, uint32_t to, int *status) const;
  int MoveSegmentStartBack(UnderflowSegmentList *list, uint32_t i) const;
};

void DisposeCPB(CPB **slot);
