// Per-picture motion records of the encoder: the frame-level motion analysis
// and mode-decision outcome of every macroblock (FrameMotionInfo), and the
// frame-level 16x16 search candidates (FrameMbMotionCandidates).
#pragma once

#include <cstdint>

// Reference index byte of a list that is not used.
constexpr uint8_t kMotionRefIdxUnused = 0x20;
// PackedMv of "no motion vector".
constexpr uint32_t kMotionNoMv = 0x7FFF7FFFu;
// Cost of a candidate that was not evaluated.
constexpr uint32_t kMotionCandidateCostNone = 0x7FFFFFFFu;

// Rate-distortion cost of a coding candidate: J = D + trunc(lambda x R),
// modulo 2^32. Candidates are compared on `cost` alone.
struct RdCost {
  uint32_t rate;        // R, bits
  uint32_t distortion;  // D, sum of squared differences
  uint32_t cost;        // J
  uint32_t spare;
  double lambda;
};

struct MbMotionCost {
  uint32_t total;   // sad + mvCost; all ones when not evaluated
  uint16_t sad;     // 16x16 luma SAD
  uint16_t mvCost;  // motion-vector cost in the same units
};

struct MbMotionInfo {
  uint8_t refIdxL0;  // 0 when list-0 motion is present, else kMotionRefIdxUnused
  uint8_t refIdxL1;
  uint32_t mvL0;     // PackedMv, quarter samples
  uint32_t mvL1;
  uint8_t predMode;  // 0 none, 4 list 0, 5 list 1, 6 bi-predicted
  MbMotionCost cost[3];
};

struct MbDecisionInfo {
  uint8_t isIntra;
  uint8_t isIntra16x16;
  uint8_t isIntraNxN;
  uint8_t isInter;
  uint8_t hasSubMbPartitions;
  uint8_t isSkipped;
  uint8_t usesList0;
  uint8_t usesList1;
  uint32_t zeroMotionSadL0;
};

struct FrameMotionInfo {
  uint32_t widthInMbs;
  uint32_t heightInMbs;
  uint32_t numMbs;
  MbMotionInfo *mbMotion;      // numMbs records, raster order
  MbDecisionInfo *mbDecision;  // numMbs records
  int32_t mvSpread;
  uint32_t costSum;            // all ones until computed
  uint16_t costAverage;        // 0xFFFF until computed
  uint16_t precompCostAverage; // 0xFFFF until the precompressor stores it
  uint32_t sceneMotionMbCount;

  // Sizes from the picture in samples ((n + 15) >> 4 macroblocks) and
  // allocates both arrays. 0, or -108 with both pointers null.
  int Init(uint32_t widthInSamples, uint32_t heightInSamples);
  // Frees both arrays; a second call does nothing.
  void Release();
  // The sentinels of a picture whose analysis has not run yet.
  void ResetCosts();
};

struct PartitionCandidate {
  uint32_t cost;  // kMotionCandidateCostNone when none
  uint16_t size;  // width in the low byte, height in the high byte
  uint32_t x;
  uint32_t y;
  uint32_t mvL0;
  uint32_t mvL1;
  uint8_t refIdxL0;
  uint8_t refIdxL1;
};

struct MbMotionCandidates {
  uint32_t cost;
  uint32_t sad;
  uint32_t mvCost;
  uint32_t numPartitions;
  PartitionCandidate partitions[16];
};

struct FrameMbMotionCandidates {
  uint32_t widthInMbs;
  uint32_t heightInMbs;
  MbMotionCandidates *records;
  uint32_t maxRefIdxL0;
  uint32_t maxRefIdxL1;
  uint32_t analysed;
  uint32_t costSum;
  int32_t costAverage;

  // 0, or -108 with nothing else set.
  int Init(uint32_t widthInSamples, uint32_t heightInSamples);
  void Reset();
  void Release();
};

// cost = kMotionCandidateCostNone, no partitions, every partition unused.
void ResetRecord(MbMotionCandidates *record);
