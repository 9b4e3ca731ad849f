// Records of the macroblock layer, shared by the decoder's slice decoders and
// the encoder's slice contexts: the per-thread macroblock context, the
// per-macroblock header, prediction and neighbour records, and the partition
// layout table.
//
// Motion vectors are in quarter samples. A reference index of 32 marks a list
// that a partition does not use (in a neighbour cache also a neighbour that
// is not available); valid indices are 0..31, or 0..63 in a field macroblock
// of an MBAFF frame before it is halved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/core/motion_storage.h"

struct Frame;
struct LoopFilterInfo;
struct CabacDecInfo;
struct MutexRecord;

// ---------------------------------------------------------------------------
// Macroblock types and prediction modes

// mb_type_table values.
enum : uint8_t {
  kMBType_I = 0,
  kMBType_SI = 1,
  kMBType_P_SP = 2,
  kMBType_B = 3,
  kMBType_P_Skip = 4,
  kMBType_B_Skip = 5,
};

constexpr uint32_t kNumberOf_MBTypesTable_I_is25 = 25;  // indices 0..25: I_NxN, 24 Intra16x16, I_PCM
constexpr uint32_t kNumberOf_MBTypeTable_SI_is1 = 1;
constexpr uint32_t kNumberOf_MBTypeTable_P_and_SP_is5 = 5;
constexpr uint32_t kNumberOf_MBTypesTable_B_is23 = 23;
constexpr uint8_t kMBTypeIndex_I_NxN = 0;
constexpr uint8_t kMBTypeIndex_I_PCM = 25;
constexpr uint8_t kMBTypeIndex_P_and_SP_L0_16x16 = 0;
constexpr uint8_t kMBTypeIndex_P_8x8ref0 = 4;
constexpr uint8_t kMBTypeIndex_B_Direct_16x16 = 0;
constexpr uint8_t kMBTypeIndex_B_8x8 = 22;

// mbPartPredMode and mbPredMode values.
enum : uint8_t {
  kPredMode_NA = 0,
  kPredMode_Intra_4x4 = 1,
  kPredMode_Intra_16x16 = 2,
  kPredMode_Direct = 3,
  kPredMode_Pred_L0 = 4,
  kPredMode_Pred_L1 = 5,
  kPredMode_BiPred = 6,
  kPredMode_Intra_8x8 = 7,
};


// Picture ids are bytes; id 0 means no picture. Every map indexed by a
// picture id has one entry per possible id.
constexpr int kNumPicIds = 256;
// Reference-list arrays of a slice hold 34 entries.
constexpr int kRefPicListSlots = 34;
// refIdxToPicId: list 0 at 0..32, list 1 at 33..65; entry 32 of each half is 0.
constexpr int kRefIdxToPicIdL1Base = 33;

// A motion vector in one 32-bit word: x in the low 16 bits, y in the high 16
// bits, both signed, in quarter samples.
typedef uint32_t PackedMv;
inline PackedMv PackMv(int16_t x, int16_t y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}
inline int16_t PackedMvX(PackedMv mv) { return static_cast<int16_t>(mv & 0xFFFF); }
inline int16_t PackedMvY(PackedMv mv) { return static_cast<int16_t>(mv >> 16); }

// ---------------------------------------------------------------------------
// Partition entries

// map4x4ToPartIdx: 256 one 16x16 partition, 257 two 8x16 (left, right), 258
// two 16x8 (top, bottom); 0..255 four 8x8 sub-macroblocks with 2 bits each
// (sub-macroblock k in bits 2k, 2k+1: 0 one 8x8, 1 two 4x8, 2 two 8x4, 3 four
// 4x4). 259 is the layout of the stored entry of an intra macroblock and
// behaves as 256.
constexpr uint16_t kLayout16x16 = 256;
constexpr uint16_t kLayout8x16 = 257;
constexpr uint16_t kLayout16x8 = 258;
constexpr uint16_t kLayoutDirect8x8 = 0;    // four 8x8
constexpr uint16_t kLayoutDirect4x4 = 255;  // sixteen 4x4
// Masks that clear the 2 bits of sub-macroblock k in a layout word.
constexpr uint16_t kSubMbLayoutMask[4] = {0x00FC, 0x00F3, 0x00CF, 0x003F};

struct InterMbParts {
  typedef MbPartEntry mvd_l01_and_stuff_type;
  alignas(16) mvd_l01_and_stuff_type uu[16];
};

// ---------------------------------------------------------------------------
// Per-macroblock records

struct MbHeader {
  uint8_t mb_type_coded;  // mb_type as parsed, before the split into table and index
  uint8_t mb_type_table;
  uint8_t mb_type;  // index within the table
  uint8_t transform_size_8x8_flag;
  uint32_t sub_mb_type[4];
  uint32_t subMbPredMode[4];
  uint32_t numSubMbPart[4];
  uint8_t CodedBlockPatternLuma;
  uint8_t CodedBlockPatternChroma;
  int8_t mb_qp_delta;
  uint8_t QPY;
  int8_t chroma_qp_index_offset;
  int8_t second_chroma_qp_index_offset;
};

// The weighting of one component of one partition, looked up once:
// v = clip(((p0 * w0 + p1 * w1 + round) >> shift) + offset) for
// bi-prediction (p0 list 0, p1 list 1), clip(((p * w0 + round) >> shift) +
// offset) for a single list (w1 = 0). shift is logWD + 1 for bi-prediction.
struct WeightParams {
  int32_t w0, w1, offset, round, shift;
};

// The weighting of one partition: which planes need it and with what
// parameters (planes whose parameters give the unweighted samples need
// none).
struct PartWeights {
  bool luma, chroma;
  WeightParams y, cb, cr;
};

// Weighted-prediction tables of a slice, all 32-bit. Per-index tables are
// index-major ([refIdx][component], components Y, Cb, Cr); the pair tables
// are indexed by refIdxL0 * 32 + refIdxL1.
struct PredWeightTables {
  int32_t luma_log2_weight_denom;  // logWD in use; 5 in implicit mode
  int32_t chroma_log2_weight_denom;
  int32_t lumaRound;    // 2^(logWD - 1), 0 for logWD 0
  int32_t chromaRound;
  int32_t lumaBiRound;  // 2^logWD
  int32_t chromaBiRound;
  int32_t weighted_pred_flag;   // in use: P slices only
  int32_t weighted_bipred_idc;  // in use: B slices only
  int32_t weightL0[32][3];
  int32_t weightL1[32][3];
  int32_t offsetL0[32][3];
  int32_t offsetL1[32][3];
  int32_t w0[1024][3];
  int32_t w1[1024][3];
  // The last partition weighting the inter routine looked up in these
  // tables, for the partitions after it with the same prediction mode,
  // indices and field mode: most of a slice's partitions repeat a few of
  // them. Its key is 0 (none) after every set-up of the tables.
  uint32_t lastPartKey;
  PartWeights lastPart;
};

struct alignas(16) MbPredInfo {
  uint8_t direct_8x8_inference_flag;
  uint8_t chroma_format_idc;
  uint8_t num_ref_idx_l0_active_minus1;
  uint8_t num_ref_idx_l1_active_minus1;
  uint8_t constrained_intra_pred_flag;
  uint8_t direct_spatial_mv_pred_flag;
  uint32_t mbPredMode;  // partition 0's mode; kPredMode_NA for the 8x8 types
  InterMbParts interMbParts;
  uint32_t numMbPart;   // used entries; 16 for a 16-partition direct macroblock
  // Intra prediction syntax, in luma4x4BlkIdx / luma8x8BlkIdx order.
  uint8_t Intra16x16PredMode;
  uint8_t intra_chroma_pred_mode;
  uint8_t prev_intra4x4_pred_mode_flag[16];
  uint8_t prev_intra8x8_pred_mode_flag[4];
  uint8_t rem_intra4x4_pred_mode[16];
  uint8_t rem_intra8x8_pred_mode[4];
  PredWeightTables predWeightTables;
};

struct CABACSEInfo {
  uint8_t mb_skip_flag;
  uint8_t mb_type_table;  // 255 = unset
  uint8_t mb_type;        // 255
  uint8_t intra_chroma_pred_mode;   // 255
  uint8_t CodedBlockPatternLuma;    // 255
  uint8_t CodedBlockPatternChroma;  // 255
  uint8_t numMbPart;  // written for skipped and coded macroblocks alike; 0 intra
  uint8_t partPredMode[16];
  uint8_t transform_size_8x8_flag;
  uint8_t mb_field_decoding_flag;
  uint32_t cb_flag_bits[2];  // one set of coded_block_flag bits
  int16_t mvd_l0[16][2];
  int16_t mvd_l1[16][2];
  uint8_t ref_idx_l0[16];  // 32 = none
  uint8_t ref_idx_l1[16];
  MbPartEntry *mbPartsEnc;  // the macroblock's partition entries; entry 0 holds the layout word
  int32_t mb_qp_delta;
};

// Intra mode byte of a block that is unavailable or not intra NxN, and of
// the first 16 bytes after an Intra16x16 macroblock.
constexpr uint8_t kIntraModeUnavailable = 0x22;
constexpr uint8_t kIntraModeAfterIntra16x16 = 0x12;

struct MbInfo {
  uint32_t mbAddr;
  uint8_t intraPredModes[32];  // 16 4x4 modes, then 16 8x8 mode bytes
  uint8_t transform8x8;        // intra NxN coded with the 8x8 transform
  uint8_t nonZeroCount[24];    // total coefficients: 16 luma 4x4 (scan order), 4 Cb, 4 Cr
  MbPartEntry *mbParts;        // the stored partitions (picture motion field once stored)
  CABACSEInfo cabacSEInfo;
};

// ---------------------------------------------------------------------------
// Partition layout table

struct PartitionLayoutRecord {
  uint8_t partIdxOfBlock[16];      // per 4x4 block in macroblock scan order
  uint8_t entryOffsetRaster[16];   // per 4x4 block in raster order: partition index * 16
  uint8_t firstBlockOfPart[16];    // scan-order block; 255 after the last partition
  uint8_t partSize[16][2];         // (width, height) in samples; (0, 0) after the last
};

constexpr int kPartitionLayoutRecords = 260;
// Indexed by map4x4ToPartIdx, 0..259.
extern const PartitionLayoutRecord *const PartitionLayoutTable;

// Partition index of a 4x4 block (scan order) under a layout word; 0 for a
// word or block out of range. Inline: the CABAC context derivations ask it
// for every neighbouring block.
inline uint32_t MacroblockOrderIndexToPartition(uint32_t map4x4ToPartIdx, uint32_t the4x4BlkIdx) {
  if (map4x4ToPartIdx >= static_cast<uint32_t>(kPartitionLayoutRecords) || the4x4BlkIdx >= 16) return 0;
  return PartitionLayoutTable[map4x4ToPartIdx].partIdxOfBlock[the4x4BlkIdx];
}

// Sample position of the 4x4 blocks in macroblock scan order.
extern const uint8_t kBlockScanX[16];
extern const uint8_t kBlockScanY[16];

// ---------------------------------------------------------------------------
// Macroblock context

struct MbScalingListGroup {
  uint8_t useScalingPath;        // weighted dequantisation path: some scaling list is not flat
  uint8_t scalingMatrixPresent;  // seq_ or pic_scaling_matrix_present_flag
  uint8_t ScalingList4x4[6][16]; // zigzag order: Intra Y, Cb, Cr, Inter Y, Cb, Cr
  uint8_t ScalingList8x8[2][64]; // zigzag order: Intra Y, Inter Y
  uint8_t ScalingList4x4Field[6][16];  // the same lists in field-scan order
  uint8_t ScalingList8x8Field[2][64];
};

constexpr uint32_t kEncSearchLimitAtSliceStart = 9999999;

struct MacroBlockCtx {
  int32_t mbx;
  int32_t mby;     // sample row of the macroblock; a field MB of an MBAFF pair uses the pair's top row
  int32_t mbyOwn;  // the macroblock's own row
  int32_t CurrMbAddr;
  uint32_t PicWidthInMbs;
  uint32_t mbSearchParam;  // encoder
  uint8_t slice_type;
  uint8_t field_pic_flag;
  uint8_t bottom_field_flag;  // per macroblock inside an MBAFF frame
  uint8_t mbFieldMode;        // 0 no MBAFF, 1 frame MB of a pair, 2 field MB of a pair
  uint8_t inferredMbFieldMode;
  MbHeader *mbHeaderPtr;
  MbPredInfo *mbPredInfoPtr;
  int16_t *mbSampleBuf;  // 408 levels (MbCoefLevels) or I_PCM samples
  int16_t *mbCoefBuf;    // 640 values, 16-byte aligned
  void *frameMotionInfoRows;  // encoder
  uint32_t hasFrameMotionInfo;  // encoder
  int32_t currPicPOC;
  uint32_t encSearchLimit;  // encoder
  uint32_t PicHeightInMbs;  // field height for a field picture
  void *mvCostTables;       // encoder
  MutexRecord *mvCostTablesLock;  // encoder
  MbInfo *mbA;
  MbInfo *mbB;
  MbInfo *mbC;
  MbInfo *mbD;
  MbInfo *mbPrev;
  MbInfo *mbA2;
  MbInfo *currMbInfo;
  uint8_t transform_8x8_mode_flag;
  uint8_t MbaffFrameFlag;
  uint8_t colocatedStructure;  // 0 same, 1 field picture / frame colPic, 2 frame picture / field-coded colPic
  uint8_t isCABAC;
  uint8_t keepCabacSEInfo;
  void *encCandidateInfo;  // encoder
  CabacDecInfo *optCabacDecInfoPtr;
  CabacDecInfo *nonOptCabacDecInfoPtr;
  Frame *currPic;
  Frame **refPicList0;  // 34 entries
  Frame **refPicList1;
  uint32_t numRefIdxL0;
  uint32_t numRefIdxL1;
  uint8_t encFlagA;  // encoder
  uint8_t encFlagB;  // encoder
  uint8_t refIdxToPicId[66];
  uint8_t picIdToRefIdxL0[kNumPicIds];  // 32 when the id is in no list-0 entry
  Frame *picIdToFrame[kNumPicIds];
  uint8_t pairIdToRefIdxL0Frame[kNumPicIds];
  uint8_t pairIdToRefIdxL0Field[kNumPicIds];
  Frame *colPic;
  LoopFilterInfo *lfiPtr;
  double lambda;             // encoder
  void *meListState[2];      // encoder: per-list motion-search state
  uint32_t encMbWord;        // encoder
  MbScalingListGroup MbScalingLists;
  uintptr_t encCandidatePtrs[6];  // encoder
  const MbPartEntry *colocatedMbParts;
  int32_t encMvRange[7];     // encoder
  // The parts of levelsDirtyBuf that the last macroblock parse may have left
  // non-zero (kLevelGroup* bits); the rest of that buffer is zero. A parse
  // into any other buffer clears all of it first.
  int16_t *levelsDirtyBuf;
  uint32_t levelsDirtyGroups;
};

// Number of 16-bit values in the level buffer and in the coefficient block.
constexpr int kMbCoefLevelsCount = 408;
constexpr int kMbCoefBufCount = 640;
typedef int16_t MbCoefLevels[kMbCoefLevelsCount];

// Parts of the level buffer, as bits of MacroBlockCtx::levelsDirtyGroups:
// the Intra16x16 DC block, the four luma 8x8 quadrants (64 values each, the
// four 4x4 blocks of the quadrant or its 8x8 block), the Cb and Cr AC blocks
// and the chroma DC values.
enum : uint32_t {
  kLevelGroupLumaDc = 1u << 0,
  kLevelGroupLuma8x8First = 1u << 1,  // quadrant k is kLevelGroupLuma8x8First << k
  kLevelGroupCbAc = 1u << 5,
  kLevelGroupCrAc = 1u << 6,
  kLevelGroupChromaDc = 1u << 7,
  kLevelGroupsAll = (1u << 8) - 1,
};

// The groups a residual of these coded block patterns may write.
inline uint32_t LevelGroupsOfPattern(bool intra16x16, uint32_t cbpLuma, uint32_t cbpChroma) {
  uint32_t groups = (intra16x16 ? uint32_t(kLevelGroupLumaDc) : 0u) | ((cbpLuma & 15) * kLevelGroupLuma8x8First);
  if (cbpChroma) groups |= kLevelGroupChromaDc;
  if (cbpChroma > 1) groups |= kLevelGroupCbAc | kLevelGroupCrAc;
  return groups;
}

// Makes ctx->mbSampleBuf all zero before a parse that may write `groups`:
// only the groups the last parse into the same buffer marked are cleared.
void PrepareLevelBuffer(MacroBlockCtx *ctx, uint32_t groups);

// ---------------------------------------------------------------------------
// Context set-up

struct SeqParamSet;
struct PicParamSet;
struct SliceHeader;

// Encoder slice start: clears the per-slice fields, flat scaling lists.
void InitMacroBlockCtxForSlice(uint32_t picWidthInMbs, MacroBlockCtx *ctx);
void AttachMacroBlockBuffers(MbHeader *mbHeader, MbPredInfo *mbPredInfo, MbInfo *currMbInfo, int16_t *sampleBuf,
                             MacroBlockCtx *ctx);
// Slice start in the decoder: the scaling lists in use after the fall-back
// rules, with field-scan copies for field pictures and MBAFF streams.
// Returns 0, or -50 for a null record.
int SetUpScalingLists(const SeqParamSet *sps, const PicParamSet *pps, const SliceHeader *sliceHeader,
                      MacroBlockCtx *ctx);

// Rewrite 16 coefficients from field-scan order into zigzag order, for one
// block and for a set laid out as DC block, 16 luma, 4 Cb and 4 Cr blocks.
void ReorderCoefsFieldToZigzag(int16_t *block);
void ReorderMbCoefsFieldToZigzag(int16_t *blockSet);
