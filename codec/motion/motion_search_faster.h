// The motion-search object of the faster mode decision: per macroblock a
// small list of predictor candidates per partition and list, an integer
// hexagon walk with edge steps and a closing square, half-sample passes and
// quarter-sample passes with SATD, all sharing one cost and acceptance rule
// (strictly lower cost wins) with an optional decode-complexity bias.
//
// Only reference index 0 of each list is searched. Vectors are PackedMv
// values in quarter samples. The search runs on the SSE2 kernels only.
//
// Every point the walk evaluates keeps its block, plus the one sample the
// sub-sample kernels read beyond it, inside the region of the reference whose
// half-sample planes are computed; points beyond it are refused, so the walk
// never reads outside the planes whatever the iteration limits.
#pragma once

#include <cstdint>

#include "codec/core/decode_complexity.h"
#include "codec/mb/mb_context.h"
#include "codec/motion/search_kernels.h"

struct Frame;

constexpr int kFasterSlots = 12;
// Integer square around a centre, in the order of the square kernel:
// (0,-4), (0,4), (-4,0), (4,0), (-4,-4), (-4,4), (4,-4), (4,4). The hexagon
// and the two diamonds are the kernels' own tables (search_kernels.h).
extern const PackedMv kFasterSquarePoints[8];
// Reachable block positions: the half-sample planes are computed over rows
// -19 .. H + 18 (columns reach further), so a block's first sample may start
// at -19 and the sample after its last must be at most H + 18.
constexpr int32_t kFasterRegionMargin = 19;

// What the caller hands over for one macroblock.
struct FasterSearchMbSetup {
  Frame *curPicture;
  Frame *reference[2];        // entry 0 of each list; null when the list is absent
  int32_t mbX, mbY;
  uint32_t mbAddr;
  uint32_t sliceFirstMbAddr;
  uint32_t searchRange;       // whole samples
  uint32_t lambda;            // integer motion lambda
  const uint32_t *mvCostTable;  // middle entry of the table of `lambda`
  uint8_t *outputBuf;         // null: the object's own predBuf
  const DecodeComplexityOptions *dc;  // null: no decode-complexity bias
  uint32_t qpelIterations, hpelIterations, hexIterations;
  uint8_t isBPicture;
  // The level's vertical vector limit in whole samples (vertical components
  // in [-limit, limit - 1/4]); 0: 512.
  int32_t levelMvLimitY;
  // Vertical restriction: the displaced macroblock's rows stay inside
  // [rowMin, rowMax] (sub-sample pair when vertical sub-sample positions are
  // allowed, whole-sample pair else); integerOnly allows only whole-sample
  // positions for the rest of the macroblock.
  uint8_t verticalLimit;
  uint8_t integerOnly;
  int32_t subPelRowMin, subPelRowMax;
  int32_t fullPelRowMin, fullPelRowMax;
};

// The 16x16 outcome of one macroblock, kept per picture by macroblock
// address; later macroblocks and pictures take candidates from it.
struct Mb16x16MotionResult {
  PackedMv mvL0;
  PackedMv mvL1;
  uint8_t refIdxL0, refIdxL1;  // 0 used, 0x20 not
  uint8_t predMode;            // kPredMode_Pred_L0, _Pred_L1 or _BiPred
  uint32_t costL0, costL1;     // result cost minus motion cost, at least 0
  int32_t refDistance;         // display distance to the list-0 reference
  int32_t picPosition;         // display position of the picture
  uint32_t notSearched;        // 1: skip or direct motion stored by the mode decision
};

// Where the neighbour and temporal candidates of a 16x16 search come from.
struct FasterCandidateSources {
  const Mb16x16MotionResult *current;     // this picture's records
  const Mb16x16MotionResult *reference[2];  // the list references' records, null: not usable
  uint32_t picWidthInMbs;
  int32_t picPosition;  // this picture's display position
};

// B mb_type of a 16x8 (shape 1) or 8x16 (shape 2) macroblock from the lists
// of its two partitions (0 list 0, 1 list 1, 2 bi): [shape - 1][first][second].
extern const uint8_t kBMbTypeByPartitionLists[2][3][3];

// One list decision: the choice (its meaning depends on the shape), the
// partition's prediction mode and its cost with the penalties.
struct FasterListChoice {
  uint8_t choice;
  uint8_t predMode;
  uint32_t cost;
};
// Costs are added with saturation: a list whose search refused every point
// keeps an all-ones cost, which must never wrap into a winner.
// B 16x16: choice 1 list 0, 2 list 1, 3 bi (the B mb_type).
FasterListChoice DecideFasterB16x16(uint32_t c0, uint32_t c1, uint32_t cB, uint32_t lambda);
// B 16x8 / 8x16 partition: choice 0 list 0, 1 list 1, 2 bi.
FasterListChoice DecideFasterBPartition(uint32_t c0, uint32_t c1, uint32_t cB, uint32_t lambda);
// B 8x8 block: choice 0 direct (mode kPredMode_Direct), 1 list 0, 2 list 1,
// 3 bi (the sub_mb_type); directCost 0xFFFFFFFF: direct unavailable.
FasterListChoice DecideFasterB8x8(uint32_t c0, uint32_t c1, uint32_t cB, uint32_t directCost, uint32_t lambda);

// The searched shape of a P or B mb_type index: 0 16x16, 1 16x8, 2 8x16,
// 3 8x8; 6 for B_Direct_16x16, which has no searched shape.
uint32_t FasterShapeOfMbType(bool bTable, uint32_t mbType);

// The 16x16 results of the macroblocks of one picture (W x H records, in
// macroblock address order), prediction mode 0 and reference bytes 0x20 once
// cleared.
void ClearMb16x16MotionResults(Mb16x16MotionResult *records, uint32_t count);

struct alignas(16) MotionSearchFasterSP {
  PackedMv resultMv[2][kFasterSlots];
  PackedMv mvp[2][kFasterSlots];
  uint32_t resultCost[2][kFasterSlots];
  uint32_t biCost[kFasterSlots];
  uint8_t subMbChoice[4];
  const uint32_t *mvCostTable;
  const uint32_t *mvCostX;
  const uint32_t *mvCostY;
  uint32_t lambda;
  uint32_t mbAddr;
  const uint8_t *srcMbInPicture;
  Frame *curPicture;
  Frame *reference[2];
  uint32_t srcRowBytes;
  int32_t mbX, mbY;
  int32_t picWidth, picHeight;  // luma samples, multiples of 16
  uint32_t sliceFirstMbAddr;
  uint8_t isBPicture;
  alignas(16) uint8_t srcMb[256];
  alignas(16) uint8_t srcMbBlocks[256];
  alignas(16) uint8_t predBuf[2][256];
  uint8_t *outputBuf;
  uint8_t predAtMvpWritten[2];
  uint16_t zeroMvSad[2][16];  // index 4 x shape + partition
  uint16_t directSad[2][16];
  PackedMv candidates[2][kFasterSlots];
  uint32_t numCandidates[2];
  uint32_t listCost[2];
  PackedMv listMv[2];
  uint32_t bestCost;
  PackedMv bestMv;
  uint32_t hexIterations, qpelIterations, hpelIterations;
  uint32_t searchRange, searchRangeQpel;
  int16_t windowMin[2], windowMax[2];
  SearchKernelParams kernelParams;
  uint32_t shape;
  int32_t bestDirection;
  PackedMv directMv[4][2];
  uint32_t directRef[4][2];
  uint32_t directCost[4];
  uint8_t directMode[4];
  uint8_t directUniform;
  uint8_t qpelCutoffPart[7][2];
  uint8_t planesFailed;  // a reference's half-sample planes could not be built
  uint32_t weightIntPel1024, weightMediumHard1024, invWeightIntPel1024, invWeightMediumHard1024;
  uint8_t dcEnable, preferIntPel, preferFastSubPel, forceNoMediumAndHardSubPel;
  float weightIntPel, weightSubPelMediumHard;
  uint8_t verticalLimit, integerOnly;
  int32_t subPelRowMin, subPelRowMax, fullPelRowMin, fullPelRowMax;
  int32_t mvYMin, mvYMax;  // the level's vertical vector range, quarter samples
  int32_t patternOffsets[16];
  int32_t patternOffsetsRowBytes = 0;  // the row bytes patternOffsets were set for; 0: not yet set
  int32_t reachMin[2], reachMax[2];  // the vectors Reachable accepts, quarter samples
  // The SATD of each 8x8 block of the macroblock displaced by a vector, per
  // list, as far as the searches of this macroblock measured it (bit k of
  // `known`: block k measured, by SatdOfDifferences8x8_SSE2 or
  // Satd8x8_SSE2): the SATD of a partition at a vector is the sum of its
  // blocks', so a block that another shape's search, or the winner's
  // refinement, meets again at the same vector costs no second
  // measurement. Slots are picked by a hash of the vector; a vector that
  // meets another's slot replaces it. Entries of earlier macroblocks carry an
  // older generation.
  struct SatdMemo {
    PackedMv mv;
    uint32_t generation;
    uint16_t blocks[4];
    uint8_t known;
  };
  static constexpr uint32_t kSatdMemoSlotBits = 8;
  SatdMemo satdMemo[2][1u << kSatdMemoSlotBits] = {};
  uint32_t satdGeneration = 1;
  // The list and the 8x8 blocks of the partition set up last: its first
  // block and the bits of its blocks.
  uint32_t searchList = 0;
  uint8_t partFirstBlock = 0, partBlockBits = 15;
  // Macroblock drivers: the macroblock whose header names the mb_type that
  // is searched, where candidates come from, and per shape the summed cost
  // and (B pictures) the mb_type that won the list decision.
  MacroBlockCtx *mbCtx;
  FasterCandidateSources sources;
  Mb16x16MotionResult *currentRecord;  // this macroblock's record, or null
  int32_t refDistance, picPosition;
  uint32_t shapeCost[4];
  uint32_t chosenMbType[4];
  uint8_t partListChoice[2];

  void InitForMb(const FasterSearchMbSetup &setup);
  void ResetResults();
  void SetSearchWindow();
  // 0, or -108 when the reference's planes cannot be built (nothing is then
  // searched for the partition).
  int SetUpPartition(uint32_t list, uint32_t partition);
  // Address offsets in the reference planes of the integer pattern points
  // for rows of rowBytes: entries 0..7 the hexagon table, 8..15 the square.
  void SetKernelOffsets(int32_t rowBytes);
  void EvaluatePredictors(uint32_t list, uint32_t partition);
  void IntegerSearch(uint32_t list);
  void HalfPelRefine(uint32_t list);
  // The quarter-sample diamond around bestMv: up to qpelIterations passes
  // over the four points around the centre, each pass after one that moved
  // the best point centred on it; with skipPrevious a pass leaves out the
  // centre of the pass before. bestDirection stays -2 unless the last pass
  // moved. Whether the first pass moved.
  bool QuarterPelPasses(bool skipPrevious);
  // The quarter-sample refinement of partition p in `list` (QuarterPelPasses
  // leaving out each pass's previous centre); when its last pass still moved,
  // the first such partition of the shape and list is where the refinement
  // of the chosen type starts.
  void QuarterPelRefine(uint32_t list, uint32_t partition);
  // Always inline: every searched point goes through it.
  __attribute__((always_inline)) void AcceptCandidate(PackedMv v, uint16_t distortion, int32_t direction) {
    const int32_t x = PackedMvX(v), y = PackedMvY(v);
    if (dcEnable && (static_cast<uint32_t>(x < 0 ? -x : x) > searchRangeQpel ||
                     static_cast<uint32_t>(y < 0 ? -y : y) > searchRangeQpel))
      return;
    const uint32_t cost = mvCostY[y] + mvCostX[x] + distortion;
    if (cost < bestCost) bestMv = v, bestCost = cost, bestDirection = direction;
  }
  void AcceptCandidateWithDecodeBias(PackedMv v, uint16_t distortion, int32_t direction);
  void RescaleBestCost();
  // The whole search of one partition of the current `shape` in one list, the
  // result stored into its slot; withQpel false leaves out the
  // quarter-sample passes. 0 or -108.
  int SearchPartition(uint32_t list, uint32_t partition, bool withQpel);
  // The direct motion of the four 8x8 blocks: vectors and reference words
  // per list, the prediction mode and cost of each block (0xFFFFFFFF:
  // unavailable); sets directUniform when all four are bi-predicted with one
  // list-0 and one list-1 vector.
  void SetDirectCandidates(const PackedMv mv[4][2], const uint32_t ref[4][2], const uint8_t mode[4],
                           const uint32_t cost[4]);

  // The 16x16 list-0 result is good enough to stop: its cost without the
  // motion cost is below 300 lambda (a negative difference wraps and fails).
  bool IsGoodEnough16x16() const;
  // cand >= best + the list-0 motion costs of 8x8 partitions 1 and 2.
  bool ExceedsPartitionPairMvCost(uint32_t best, uint32_t cand) const;
  // Appends the direct, spatial and temporal candidates of the 16x16
  // search of macroblock `currMbAddr` to the candidate lists. A temporal
  // record whose reference distance is 0 or less is skipped.
  void AddNeighbourCandidates16x16(const FasterCandidateSources &src, uint32_t currMbAddr);
  // The macroblock's 16x16 outcome into `record` (B pictures: predMode from
  // chosenMbB16x16 + 3; refDistance and picPosition left alone).
  void StoreBest16x16(Mb16x16MotionResult *record, uint8_t chosenMbB16x16, int32_t refDistance,
                      int32_t picPosition) const;

  // The macroblock drivers. Attach names the macroblock context and the
  // candidate sources of the macroblock (after InitForMb).
  void AttachMb(MacroBlockCtx *mb, const FasterCandidateSources &src, Mb16x16MotionResult *record,
                int32_t refDist, int32_t picPos);
  // 16x16 list-0 search without quarter-sample passes; the record is written.
  void Search16x16();
  // The shape of the macroblock's mb_type; false for a B mb_type that is not
  // searched (only B_L0_16x16, B_L0_L0_16x8, B_L0_L0_8x16 and B_8x8 are).
  bool SetShapeFromMbType();
  // The whole search of the shape of the macroblock's mb_type.
  void Search();
  void GetMvPredictors();
  void StorePartitionResult(uint32_t list, uint32_t partition);
  void EvaluateBiPred(uint32_t partition);
  void FinishPartition(uint32_t partition);
  void RefineSubPel16x16();
  void RefineSubPelForMbType();
  // The winner's sub-macroblock types and prediction modes into the
  // macroblock's header; 0.
  int WriteMbMotion();
  // The motion cost of v against predictor m.
  uint32_t MvCost(PackedMv v, PackedMv m) const;

  // Whether the block of the current partition displaced by v lies in the
  // reachable region of the reference, with v's vertical component inside
  // the level's range (bounds set by SetReachableRegion from the partition's
  // position and shape).
  void SetReachableRegion();
  bool Reachable(PackedMv v) const {
    const int32_t x = PackedMvX(v), y = PackedMvY(v);
    return x >= reachMin[0] && x <= reachMax[0] && y >= reachMin[1] && y <= reachMax[1];
  }

 private:
  void AcceptSubPel(PackedMv v, uint16_t distortion, int32_t direction) {
    if (dcEnable)
      AcceptCandidateWithDecodeBias(v, distortion, direction);
    else
      AcceptCandidate(v, distortion, direction);
  }
  uint16_t SadAt(PackedMv v) const;
  // The SATD of the current partition at v: the sum of its 8x8 blocks' as
  // the memo holds them.
  uint16_t SatdAt(PackedMv v);
  // SatdAt of shape S.
  template <int S>
  uint16_t SatdAtShape(PackedMv v);
  // QuarterPelPasses of shape S.
  template <int S>
  bool QuarterPelDiamond(bool skipPrevious);
};
