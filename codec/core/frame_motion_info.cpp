#include "codec/core/frame_motion_info.h"

#include "codec/core/memory.h"
#include "codec/core/status.h"

static uint32_t S_MbCount(uint32_t samples) { return static_cast<uint32_t>((static_cast<uint64_t>(samples) + 15) >> 4); }

int FrameMotionInfo::Init(uint32_t widthInSamples, uint32_t heightInSamples) {
  widthInMbs = S_MbCount(widthInSamples);
  heightInMbs = S_MbCount(heightInSamples);
  uint64_t count = static_cast<uint64_t>(widthInMbs) * heightInMbs;
  numMbs = static_cast<uint32_t>(count);
  mbMotion = nullptr;
  mbDecision = nullptr;
  if (count > (1u << 24)) return kMemFullErr;
  mbMotion = static_cast<MbMotionInfo *>(AlignedAlloc16(count * sizeof(MbMotionInfo)));
  mbDecision = static_cast<MbDecisionInfo *>(AlignedAlloc16(count * sizeof(MbDecisionInfo)));
  if (!mbMotion || !mbDecision) {
    Release();
    return kMemFullErr;
  }
  for (uint64_t n = 0; n < count; n++) {
    MbMotionInfo &m = mbMotion[n];
    m.refIdxL0 = m.refIdxL1 = kMotionRefIdxUnused;
    m.mvL0 = m.mvL1 = kMotionNoMv;
    m.predMode = 0;
    for (MbMotionCost &c : m.cost) {
      c.total = 0xFFFFFFFFu;
      c.sad = c.mvCost = 0xFFFF;
    }
  }
  mvSpread = 0;
  sceneMotionMbCount = 0;
  ResetCosts();
  return kNoErr;
}

void FrameMotionInfo::Release() {
  AlignedFree16(mbMotion);
  AlignedFree16(mbDecision);
  mbMotion = nullptr;
  mbDecision = nullptr;
}

void FrameMotionInfo::ResetCosts() {
  costSum = 0xFFFFFFFFu;
  costAverage = 0xFFFF;
  precompCostAverage = 0xFFFF;
}

void ResetRecord(MbMotionCandidates *record) {
  record->cost = kMotionCandidateCostNone;
  record->numPartitions = 0;
  for (PartitionCandidate &p : record->partitions) {
    p.cost = kMotionCandidateCostNone;
    p.refIdxL0 = p.refIdxL1 = kMotionRefIdxUnused;
  }
}

int FrameMbMotionCandidates::Init(uint32_t widthInSamples, uint32_t heightInSamples) {
  uint32_t w = S_MbCount(widthInSamples);
  uint32_t h = S_MbCount(heightInSamples);
  uint64_t count = static_cast<uint64_t>(w) * h;
  records = nullptr;
  if (count > (1u << 24)) return kMemFullErr;
  records = static_cast<MbMotionCandidates *>(AlignedCalloc16(count * sizeof(MbMotionCandidates)));
  if (!records) return kMemFullErr;
  widthInMbs = w;
  heightInMbs = h;
  maxRefIdxL0 = maxRefIdxL1 = 0;
  costSum = 0xFFFFFFFFu;
  costAverage = -1;
  Reset();
  return kNoErr;
}

void FrameMbMotionCandidates::Reset() {
  analysed = 0;
  costSum = 0xFFFFFFFFu;
  uint64_t count = static_cast<uint64_t>(widthInMbs) * heightInMbs;
  if (records)
    for (uint64_t n = 0; n < count; n++) ResetRecord(&records[n]);
}

void FrameMbMotionCandidates::Release() {
  AlignedFree16(records);
  records = nullptr;
}
