// Per-picture motion records of the encoder: the frame-level motion analysis
// and mode-decision outcome of every macroblock (FrameMotionInfo), and the
// frame-level 16x16 search candidates (FrameMbMotionCandidates).
#pragma once

#include <cstdint>
#include <cstdio>

// Reference index byte of a list that is not used.
constexpr uint8_t kMotionRefIdxUnused = 0x20;
// PackedMv of "no motion vector".
constexpr uint32_t kMotionNoMv = 0x7FFF7FFFu;
// Cost of a candidate that was not evaluated.
constexpr uint32_t kMotionCandidateCostNone = 0x7FFFFFFFu;

// Partition shapes: 0 16x16, 1 16x8, 2 8x16, 3 8x8, 4 8x4, 5 4x8, 6 4x4.
constexpr int kNumShapes = 7;
// Partitions of each shape.
extern const uint8_t kPartitionsPerShape[kNumShapes];
// (height << 8) | width of each shape.
extern const uint16_t kShapeSize[kNumShapes];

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
  RdCost interCost;  // the best inter candidate's cost as the mode decision passed it
  RdCost intraCost;
  uint32_t zeroMotionSadL0;  // 16x16 SAD against the first list-0 reference at zero motion

  // Stores the two costs and derives the flags from the mb_type table code
  // and index.
  void Set(uint8_t mbTypeTable, uint8_t mbTypeIndex, const RdCost &intra, const RdCost &inter);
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

  // Records of macroblock n (0 <= n < numMbs, not checked).
  MbMotionInfo *GetMbMotionInfo(uint32_t n) { return &mbMotion[n]; }
  MbDecisionInfo *GetMbDecisionInfo(uint32_t n) { return &mbDecision[n]; }
  // Copies the reference bytes, vectors, the three costs as six words (total,
  // then sad | mvCost << 16) and the prediction mode of macroblock n.
  void GetMbMotion(uint32_t n, uint8_t refIdx[2], uint32_t mv[2], uint32_t cost[6], uint32_t *predMode) const;
  void SetMbDecisionInfo(uint32_t n, uint8_t mbTypeTable, uint8_t mbTypeIndex, const RdCost &intraCost,
                         const RdCost &interCost) {
    mbDecision[n].Set(mbTypeTable, mbTypeIndex, intraCost, interCost);
  }
  // The left, top, top-right and top-left records of macroblock n at column
  // x, row y (null when outside the picture or outside [first, last)), and
  // the same two macroblocks apart.
  void GetNeighbourMbMotionInfos(uint32_t n, int32_t first, int32_t last, uint32_t x, uint32_t y,
                                 MbMotionInfo *out[4]);
  void GetNeighbourMbMotionInfosAtDistance2(uint32_t n, int32_t first, int32_t last, uint32_t x, uint32_t y,
                                            MbMotionInfo *out[4]);
  // Rounded percentages 0..100 of the macroblocks coded skipped, intra, with
  // list 0 and with list 1. The first two take the other field of a field
  // pair, whose macroblocks then count as well: the percentage of the frame.
  uint32_t GetPercentSkippedMbs(const FrameMotionInfo *otherField = nullptr) const;
  uint32_t GetPercentIntraMbs(const FrameMotionInfo *otherField = nullptr) const;
  uint32_t GetPercentList0Mbs() const;
  uint32_t GetPercentList1Mbs() const;
  // 3 skipped, 2 inter, 1 intra, 0 neither.
  uint32_t GetMbClass(uint32_t n) const;
  // costSum and costAverage from the SAD of each macroblock's chosen list
  // (macroblocks without motion left out; an average over none is 0), over
  // every macroblock or, subsampled, rows and columns 0, 2, 4, ...
  void ComputeAverageCost();
  void ComputeAverageCostSubsampled(uint8_t everyMb);
  // mvSpread: the spread of the list-0 vectors.
  void ComputeMvSpread();
  // Lists a widthInMbs x heightInMbs array of SADs to `out` (nothing when
  // out is null): a header line, then each row with five values to a line.
  void DebugDumpSad(const int32_t *sads, int32_t analysed, std::FILE *out) const;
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
  // The picture records' form: the sizes and sums as Init sets them, but
  // the records are obtained only when a search first needs them
  // (EnsureRecords), so that pictures which are never searched at frame
  // level carry no records. Always 0.
  int InitDeferred(uint32_t widthInSamples, uint32_t heightInSamples);
  // Allocates and resets the records of a deferred set; 0 when they exist,
  // -108 when they cannot be obtained. Not for concurrent callers.
  int EnsureRecords();
  void Reset();
  void Release();
  // Nothing unless analysed: costSum = the sum of the records' SADs and
  // costAverage its rounded mean.
  void ComputeAverageCost();
};

// cost = kMotionCandidateCostNone, no partitions, every partition unused.
void ResetRecord(MbMotionCandidates *record);
// ResetRecord, then the partitions of shape 0..6 with their size and (for
// shapes 0..3) their position in the macroblock.
void SetShape(uint32_t shape, MbMotionCandidates *record);
// The whole record, or with countedOnly cost, sad, numPartitions and the
// first numPartitions partitions (mvCost of the destination kept).
void CopyRecord(bool countedOnly, const MbMotionCandidates *source, MbMotionCandidates *destination);
