// CABAC writers of the macroblock header elements: binarisations, context
// selection from the neighbours' records, and the mb_pred() and
// sub_mb_pred() drivers.
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/mb/block_neighbours.h"
#include "codec/mb/mb_types.h"

namespace {

// The context index comes before the bin here, the reverse of CabacEncodeBin. Both are uint32_t,
// so a swapped pair compiles without complaint.
inline void S_Bin(CabacEncoder *enc, uint32_t ctxIdx, uint32_t bin) { CabacEncodeBin(enc, bin, ctxIdx); }

// The bins of an I macroblock type t (1..25) after the bins that announce
// it: the terminating I_PCM bin, then luma, chroma and prediction mode of
// the Intra_16x16 type on the five given contexts.
void S_IntraMbTypeSuffix(CabacEncoder *enc, uint32_t t, uint32_t ctxLuma, uint32_t ctxChroma, uint32_t ctxChroma2,
                         uint32_t ctxMode1, uint32_t ctxMode0) {
  // I_PCM has no bins after the terminating 1. CabacEncodeTerminate leaves the engine renormalised
  // but not flushed; the flush that must come before the PCM samples is up to the caller.
  if (t == kMBTypeIndex_I_PCM) {
    CabacEncodeTerminate(enc, 1);
    return;
  }
  CabacEncodeTerminate(enc, 0);
  // t - 1 packs 12 * luma flag + 4 * chroma + prediction mode. For t = 18, u = 17: luma 17 / 12 =
  // 1, chroma 5 / 4 = 1, mode 17 & 3 = 1, so the bins after the terminating 0 are 1, 1 0, 0 1.
  const uint32_t u = t - 1;
  const uint32_t chroma = (u % 12) / 4;
  S_Bin(enc, ctxLuma, u / 12);
  S_Bin(enc, ctxChroma, chroma != 0);
  if (chroma) S_Bin(enc, ctxChroma2, chroma == 2);
  S_Bin(enc, ctxMode1, (u >> 1) & 1);
  S_Bin(enc, ctxMode0, u & 1);
}

// The bins of a B macroblock type after bin 0 (mbType 1..48).
void S_BMbTypeBins(CabacEncoder *enc, uint32_t mbType) {
  // Types 1 and 2 end after a 0 and one more bin. That last bin sits on ctxIdx 32 here, while
  // after a 1 in the same position the next bin moves to ctxIdx 31.
  if (mbType <= 2) {
    S_Bin(enc, 30, 0);
    S_Bin(enc, 32, mbType - 1);
    return;
  }
  S_Bin(enc, 30, 1);
  // The bins after bin 2 as (value, count), all on ctxIdx 32.
  uint32_t value, count;
  // Types 3..10 are a 0 and three bits of mbType - 3: type 6 gives 0, then 0 1 1.
  if (mbType <= 10) {
    S_Bin(enc, 31, 0);
    value = mbType - 3;
    count = 3;
  } else {
    S_Bin(enc, 31, 1);
    // Types 11 and 22 take the three-bit strings 110 and 111. The four-bit values below run from 0
    // to 11 (1011), so none of them starts with 11 and the code stays prefix-free.
    if (mbType == 11) {
      value = 6, count = 3;
    } else if (mbType == 22) {
      value = 7, count = 3;
    } else if (mbType <= 21) {
      value = mbType - 12, count = 4;
    } else {
      value = mbType == 23 ? 0xA : 0xB, count = 4;  // I_NxN, or the prefix of an intra type
    }
  }
  for (uint32_t i = count; i-- > 0;) S_Bin(enc, 32, (value >> i) & 1);
  // The intra suffix in B slices sits on ctxIdx 33..35.
  if (mbType >= 24) S_IntraMbTypeSuffix(enc, mbType - 23, 33, 34, 34, 35, 35);
}

// Each call comes before the first bin of the element, so a rejected type leaves the engine and
// its contexts as they were.
int S_BadMbType(uint32_t slice_type, uint32_t mbType) {
  DebugFprintf(stderr, "{MbType_AE_Push} ERROR: mb_type %u beyond the range of slice_type %u, will bail ...\n",
               mbType, slice_type);
  return kParamErr;
}

// With a single active reference the index is not written and the decoder infers 0, unless
// mbFieldMode is 2, which forces it out whatever the list length. The callers record 0 for a list
// in use whose index was not written.
inline bool S_RefIdxCoded(const MbPredInfo *predInfo, uint32_t list, uint32_t mbFieldMode) {
  return (list ? predInfo->num_ref_idx_l1_active_minus1 : predInfo->num_ref_idx_l0_active_minus1) > 0 ||
         mbFieldMode == 2;
}

inline uint8_t &S_RecordRefIdx(CABACSEInfo *info, uint32_t list, uint32_t slot) {
  return list ? info->ref_idx_l1[slot] : info->ref_idx_l0[slot];
}

// A layout beyond the table falls back to the 16x16 record, which keeps the lookup in bounds.
const PartitionLayoutRecord &S_LayoutRecord(uint32_t layout) {
  return PartitionLayoutTable[layout < kPartitionLayoutRecords ? layout : kLayout16x16];
}

}  // namespace

// ---------------------------------------------------------------------------
// Binarisations

void EncodeTruncatedUnary(CabacEncoder *enc, uint32_t firstContext, uint32_t restContext, uint32_t value,
                          uint32_t cMax) {
  // Writes `value` ones and a closing zero, which is dropped at cMax because the decoder stops
  // there by itself. With cMax 2 the strings are 0, 10 and 11.
  if (value > cMax) value = cMax;
  for (uint32_t i = 0; i < value; ++i) S_Bin(enc, i ? restContext : firstContext, 1);
  if (value < cMax) S_Bin(enc, value ? restContext : firstContext, 0);
}

// There is no upper bound, so the closing zero is always needed. It falls on firstContext when
// value is 0, being the first bin then.
void EncodeUnary(CabacEncoder *enc, uint32_t firstContext, uint32_t restContext, uint32_t value) {
  for (uint32_t i = 0; i < value; ++i) S_Bin(enc, i ? restContext : firstContext, 1);
  S_Bin(enc, value ? restContext : firstContext, 0);
}

// Exp-Golomb code of order k: each prefix 1 takes 2^k off the value and raises k, then a 0 and k
// remainder bits follow. For k = 3 and value 10: 1 leaves 2 with k = 4, then 0 and 0010.
void EncodeExpGolombBypass(CabacEncoder *enc, uint32_t k, uint32_t value) {
  // k stays below 32 for any 32-bit value: the prefix consumes 2^k per one.
  while (k < 31 && value >= (1u << k)) {
    CabacEncodeBypass(enc, 1);
    value -= 1u << k;
    ++k;
  }
  CabacEncodeBypass(enc, 0);
  while (k-- > 0) CabacEncodeBypass(enc, (value >> k) & 1);
}

// Codes |mvd| - 1, the first bin having been written by Mvd_AE_Push. Up to eight context-coded
// ones form the prefix; from 8 on the closing zero is dropped and the excess follows as
// third-order Exp-Golomb. Value 9 gives eight ones, then the bypass bins 0 001.
void EncodeMvdRest(CabacEncoder *enc, uint32_t firstContext, uint32_t value) {
  static const uint8_t kBinCtx[9] = {0, 1, 2, 3, 3, 3, 3, 3, 3};
  const uint32_t ones = value < 8 ? value : 8;
  for (uint32_t i = 0; i < ones; ++i) S_Bin(enc, firstContext + kBinCtx[i], 1);
  if (value < 8)
    S_Bin(enc, firstContext + kBinCtx[ones], 0);
  else
    EncodeExpGolombBypass(enc, 3, value - 8);
}

void CabacEngineBins::ExpGolombBypass(uint32_t k, uint32_t value) { EncodeExpGolombBypass(enc, k, value); }

// `context` is an index into enc->contexts, not a context itself; the shared binarisation gets the
// address of that entry.
void EncodeAbsLevelRest(CabacEncoder *enc, uint32_t context, uint32_t value) {
  CabacEngineBins bins{enc};
  EncodeAbsLevelRestOn(bins, &enc->contexts[context], value);
}

// ---------------------------------------------------------------------------
// Elements

void MbSkipFlag_AE_Push(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t slice_type, uint32_t flag) {
  // ab[0] and ab[1] are the records of the left and the above neighbour, ab[2] that of the
  // macroblock in coding. Each neighbour adds its condition to the context, so the flag uses three
  // contexts from the base on.
  const uint32_t base = IsBSliceType(slice_type) ? 24 : 11;
  S_Bin(enc, base + CabacMbSkipFlagCond(ab[0]) + CabacMbSkipFlagCond(ab[1]), flag);
  // Recorded because later macroblocks choose their skip contexts from this one.
  ab[2]->mb_skip_flag = uint8_t(flag != 0);
}

// Slice types 5..9 mean the same as 0..4, hence the modulo. Unlike the skip flag, the type is not
// stored in ab[2] here.
int MbType_AE_Push(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t slice_type, uint32_t mbType) {
  switch (slice_type % 5) {
    case 2:  // I
      if (mbType > kMBTypeIndex_I_PCM) return S_BadMbType(slice_type, mbType);
      S_Bin(enc, 3 + CabacMbTypeCondI(ab[0]) + CabacMbTypeCondI(ab[1]), mbType != 0);
      if (mbType) S_IntraMbTypeSuffix(enc, mbType, 6, 7, 8, 9, 10);
      return kNoErr;
    case 0:
    case 3:  // P, SP
      // In P slices 0..4 are the inter types and 5..30 the intra types 0..25 moved up by 5.
      if (mbType > 30) return S_BadMbType(slice_type, mbType);
      if (mbType < 5) {
        // P_8x8ref0 has no bin string of its own: it goes as P_8x8, and its
        // sub_mb_pred then codes the reference indices of P_8x8.
        static const uint8_t kBins[5][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}};
        S_Bin(enc, 14, 0);
        S_Bin(enc, 15, kBins[mbType][1]);
        // The context of the third bin depends on the second. Type 1 is 0 1 1 with its last bin on
        // ctxIdx 17; type 3 is 0 0 1 with its last bin on 16.
        S_Bin(enc, kBins[mbType][1] ? 17 : 16, kBins[mbType][2]);
        return kNoErr;
      }
      S_Bin(enc, 14, 1);
      // ctxIdx 17 is shared with the third bin of the inter types above, so both uses adapt the
      // same state.
      S_Bin(enc, 17, mbType != 5);
      if (mbType > 5) S_IntraMbTypeSuffix(enc, mbType - 5, 18, 19, 19, 20, 20);
      return kNoErr;
    case 1:  // B
      // In B slices 0 is direct, 1..22 are the inter types and 23..48 the intra types 0..25 moved
      // up by 23.
      if (mbType > 48) return S_BadMbType(slice_type, mbType);
      S_Bin(enc, 27 + CabacMbTypeCondB(ab[0]) + CabacMbTypeCondB(ab[1]), mbType != 0);
      if (mbType) S_BMbTypeBins(enc, mbType);
      return kNoErr;
    default:
      DebugFprintf(stderr, "{MbType_AE_Push} ERROR: SI slices are not supported, will bail ...\n");
      return kErrUnsupported;
  }
}

int EncodeSubMbTypeBins(CabacEncoder *enc, uint32_t isB, uint32_t subMbType) {
  if (!isB) {
    if (subMbType > 3) {
      DebugFprintf(stderr, "{EncodeSubMbTypeBins} ERROR: P sub_mb_type %u > 3, will bail ...\n", subMbType);
      return kErrMissingRecord;
    }
    // The P strings for types 0 to 3 are 1, 00, 011 and 010; type 2 has the larger last bin.
    S_Bin(enc, 21, subMbType == 0);
    if (subMbType == 0) return kNoErr;
    S_Bin(enc, 22, subMbType != 1);
    if (subMbType != 1) S_Bin(enc, 23, subMbType == 2);
    return kNoErr;
  }
  if (subMbType > 12) {
    DebugFprintf(stderr, "{EncodeSubMbTypeBins} ERROR: B sub_mb_type %u > 12, will bail ...\n", subMbType);
    return kErrMissingRecord;
  }
  // The B strings are 0 for direct, 10x for types 1 and 2, 110xx for 3..6, 1110xx for 7..10 and
  // 1111x for 11 and 12. Type 8 gives 1 1 1 0 0 1. The bins after the third share ctxIdx 39, and
  // so does the last bin of types 1 and 2.
  S_Bin(enc, 36, subMbType != 0);
  if (subMbType == 0) return kNoErr;
  S_Bin(enc, 37, subMbType >= 3);
  if (subMbType < 3) {
    S_Bin(enc, 39, subMbType - 1);
    return kNoErr;
  }
  S_Bin(enc, 38, subMbType >= 7);
  if (subMbType < 7) {
    S_Bin(enc, 39, (subMbType - 3) >> 1);
    S_Bin(enc, 39, (subMbType - 3) & 1);
    return kNoErr;
  }
  S_Bin(enc, 39, subMbType >= 11);
  if (subMbType >= 11) {
    S_Bin(enc, 39, subMbType - 11);
    return kNoErr;
  }
  S_Bin(enc, 39, (subMbType - 7) >> 1);
  S_Bin(enc, 39, (subMbType - 7) & 1);
  return kNoErr;
}

// A bad type stops the loop after the earlier ones have been written, so on failure the engine has
// already moved on and the macroblock cannot simply be retried with it.
int SubMbType_AE_Push(CabacEncoder *enc, uint32_t slice_type, const uint32_t subMbType[4]) {
  const uint32_t isB = IsBSliceType(slice_type) ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    const int status = EncodeSubMbTypeBins(enc, isB, subMbType[i]);
    if (status != kNoErr) return status;
  }
  return kNoErr;
}

void PrevIntraPredMode_AE_Push(CabacEncoder *enc, uint32_t prevFlag, uint32_t remMode) {
  CabacEngineBins bins{enc};
  PrevIntraPredModeOn(bins, &enc->contexts[68], &enc->contexts[69], prevFlag, remMode);
}

void IntraChromaPredMode_AE_Push(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t mode) {
  S_Bin(enc, 64 + CabacChromaPredModeCond(ab[0]) + CabacChromaPredModeCond(ab[1]), mode != 0);
  // Together with the first bin this is truncated unary with a maximum of 3: modes 1, 2 and 3
  // become 10, 110 and 111.
  if (mode) EncodeTruncatedUnary(enc, 67, 67, mode - 1, 2);
}

void RefIdx_AE_Push(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t currentLayout, uint32_t list, uint32_t refIdx,
                    uint32_t block) {
  // `ab` goes to the condition as a whole because the left or above block can lie in the current
  // macroblock. Earlier partitions must therefore be in ab[2] already; this function does not
  // store the index, its callers do.
  block &= 15;
  const uint32_t condA = CabacRefIdxCond(ab, LumaLeftBlock(block, kLeftSameKind), list, currentLayout);
  const uint32_t condB = CabacRefIdxCond(ab, LumaAboveBlock(block), list, currentLayout);
  S_Bin(enc, 54 + condA + 2 * condB, refIdx != 0);
  // Index 3 is a 1 on the neighbour context, then 1 on ctxIdx 58, 1 on 59 and the closing 0 on 59.
  if (refIdx) EncodeUnary(enc, 58, 59, refIdx - 1);
}

void Mvd_AE_Push(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t block, uint32_t currentLayout, uint32_t list,
                 uint32_t component, int32_t mvd) {
  block &= 15;
  component &= 1;
  // The context comes from the summed magnitudes of the same component in the left and above
  // blocks, so it follows how irregular the motion around the block is.
  const uint32_t sum = CabacAbsMvdComp(ab, LumaLeftBlock(block, kLeftSameKind), list, component, currentLayout) +
                       CabacAbsMvdComp(ab, LumaAboveBlock(block), list, component, currentLayout);
  const uint32_t base = component ? 47 : 40;
  // Negated in 64 bits, since the most negative int32_t has no positive counterpart in 32.
  const uint32_t absMvd = uint32_t(mvd < 0 ? -int64_t(mvd) : mvd);
  S_Bin(enc, base + CabacMvdCtxInc(sum), absMvd != 0);
  // The sign is written last, in bypass mode, and a zero difference has none. For mvd = -3 the
  // bins are 1, then 1 1 0 from base + 3 on, then sign 1.
  if (absMvd) {
    EncodeMvdRest(enc, base + 3, absMvd - 1);
    CabacEncodeBypass(enc, mvd < 0);
  }
  // Stored at once under the partition's slot, so that the next partition of this macroblock finds
  // it when its own context is derived.
  const uint32_t slot = CabacPartitionSlot(ab[2], block, true, currentLayout);
  (list ? ab[2]->mvd_l1 : ab[2]->mvd_l0)[slot][component] = int16_t(mvd);
}

void CodedBlockPattern_AE_Push(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t cbp, uint32_t chromaPresent) {
  const uint32_t luma = cbp & 15, chroma = (cbp >> 4) & 3;
  uint32_t coded = 0;  // the luma bits written so far
  for (uint32_t b8 = 0; b8 < 4; ++b8) {
    // A neighbouring 8x8 block may lie inside this macroblock, and then its bit is taken from
    // `coded`. Block 3 has both neighbours inside, blocks 2 and 1, so the bits must be written in
    // ascending order.
    const uint32_t inc = CabacCbpLumaCond(ab, Luma8x8LeftBlock(b8, kLeftSameKind), coded) +
                         2 * CabacCbpLumaCond(ab, Luma8x8AboveBlock(b8), coded);
    const uint32_t bit = (luma >> b8) & 1;
    S_Bin(enc, 73 + inc, bit);
    coded |= bit << b8;
  }
  if (!chromaPresent) return;  // monochrome: the prefix alone
  S_Bin(enc, 77 + CabacCbpChromaCond(ab[0], 1) + 2 * CabacCbpChromaCond(ab[1], 1), chroma != 0);
  if (chroma) S_Bin(enc, 81 + CabacCbpChromaCond(ab[0], 2) + 2 * CabacCbpChromaCond(ab[1], 2), chroma == 2);
}

void TransformSize8x8Flag_AE_Push(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t flag) {
  // A missing neighbour counts as a flag of 0.
  const uint32_t condA = ab[0] && ab[0]->transform_size_8x8_flag;
  const uint32_t condB = ab[1] && ab[1]->transform_size_8x8_flag;
  S_Bin(enc, 399 + condA + condB, flag != 0);
  ab[2]->transform_size_8x8_flag = uint8_t(flag != 0);
}

int MbQpDelta_AE_Push(CabacEncoder *enc, const CABACSEInfo *previous, CABACSEInfo *current, int32_t mbQpDelta) {
  // This is the range the syntax allows for 8-bit video. It is tested before the first bin, so a
  // rejected delta changes neither the stream nor the record.
  if (mbQpDelta < -26 || mbQpDelta > 25) {
    DebugFprintf(stderr, "{MbQpDelta_AE_Push} ERROR: mb_qp_delta %d outside -26..25, will bail ...\n", mbQpDelta);
    return kParamErr;
  }
  // Signed values map to 0, 1, -1, 2, -2 ... as 0, 1, 2, 3, 4 ... A delta of -1 becomes 2 and is
  // written as 1, then 1 on ctxIdx 62 and 0 on 63.
  const uint32_t codeNum = mbQpDelta > 0 ? uint32_t(2 * int64_t(mbQpDelta) - 1) : uint32_t(-2 * int64_t(mbQpDelta));
  S_Bin(enc, 60 + CabacMbQpDeltaCond(previous), codeNum != 0);
  if (codeNum) EncodeUnary(enc, 62, 63, codeNum - 1);
  current->mb_qp_delta = mbQpDelta;
  return kNoErr;
}

// ---------------------------------------------------------------------------
// mb_pred() and sub_mb_pred()

int MbPred_AE_Push(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t mbFieldMode, uint32_t framePicture,
                   MbPredInfo *predInfo) {
  (void)framePicture;
  CABACSEInfo *cur = ab[2];
  const uint32_t mode = predInfo->mbPredMode;
  // Intra 16x16 writes no luma mode here, because its macroblock type already carries it.
  if (mode == kPredMode_Intra_4x4 || mode == kPredMode_Intra_8x8 || mode == kPredMode_Intra_16x16) {
    if (mode == kPredMode_Intra_4x4) {
      for (int i = 0; i < 16; ++i)
        PrevIntraPredMode_AE_Push(enc, predInfo->prev_intra4x4_pred_mode_flag[i], predInfo->rem_intra4x4_pred_mode[i]);
    } else if (mode == kPredMode_Intra_8x8) {
      for (int i = 0; i < 4; ++i)
        PrevIntraPredMode_AE_Push(enc, predInfo->prev_intra8x8_pred_mode_flag[i], predInfo->rem_intra8x8_pred_mode[i]);
    }
    // Monochrome pictures carry no chroma mode.
    if (predInfo->chroma_format_idc != 0) {
      IntraChromaPredMode_AE_Push(enc, ab, predInfo->intra_chroma_pred_mode);
      cur->intra_chroma_pred_mode = predInfo->intra_chroma_pred_mode;
    }
    return CabacEncoderStatus(enc, "MbPred_AE_Push");
  }
  // A direct macroblock has no prediction syntax at all; nothing is written and the record is left
  // untouched.
  if (mode == kPredMode_Direct) return kNoErr;

  const MbPartEntry *parts = predInfo->interMbParts.uu;
  // The first entry's layout stands for the whole macroblock and picks the table that gives each
  // partition's first 4x4 block.
  const uint32_t layout = parts[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = S_LayoutRecord(layout);
  const uint32_t numParts = predInfo->numMbPart > 16 ? 16 : predInfo->numMbPart;
  // The syntax wants the reference indices of list 0, those of list 1, then the differences of
  // list 0 and of list 1. Merging these loops would produce a stream that decoders misread.
  for (uint32_t list = 0; list < 2; ++list) {
    const bool coded = S_RefIdxCoded(predInfo, list, mbFieldMode);
    for (uint32_t p = 0; p < numParts; ++p) {
      // Three outcomes are recorded: kRefIdxNone when the partition does not use the list, 0 when
      // the index is inferred, else the index written.
      uint32_t value = kRefIdxNone;
      if (CabacPredModeUsesList(parts[p].mbPartPredMode, list)) {
        value = 0;
        const uint32_t blk = rec.firstBlockOfPart[p];
        if (coded && blk < 16) {
          value = list ? parts[p].refIdxL1 : parts[p].refIdxL0;
          RefIdx_AE_Push(enc, ab, layout, list, value, blk);
        }
      }
      // Done before the next partition, whose context may depend on this index.
      S_RecordRefIdx(cur, list, p) = uint8_t(value);
    }
  }
  for (uint32_t list = 0; list < 2; ++list) {
    for (uint32_t p = 0; p < numParts; ++p) {
      const uint32_t blk = rec.firstBlockOfPart[p];
      if (!CabacPredModeUsesList(parts[p].mbPartPredMode, list) || blk >= 16) continue;
      // The mvL0 and mvL1 fields are written as they stand, so they must already hold differences
      // from the predicted vectors, not the vectors themselves.
      const int16_t *mvd = list ? parts[p].mvL1 : parts[p].mvL0;
      for (uint32_t c = 0; c < 2; ++c) Mvd_AE_Push(enc, ab, blk, layout, list, c, mvd[c]);
    }
  }
  // The element writers do not report a full buffer, so the writer's flag is read after them.
  // Bytes the engine still holds back can overflow later and show up in a later status.
  return CabacEncoderStatus(enc, "MbPred_AE_Push");
}

int SubMbPred_AE_Push(CabacEncoder *enc, CabacSEInfoSet ab, uint32_t mbTypeTable, uint32_t mbTypeIndex,
                      const uint32_t subMbType[4], const uint32_t subPredMode[4], const uint32_t numSubMbPart[4],
                      uint32_t mbFieldMode, uint32_t framePicture, MbPredInfo *predInfo) {
  (void)framePicture;
  (void)mbTypeIndex;  // P_8x8ref0 is written as P_8x8 (see MbType_AE_Push), reference indices included
  CABACSEInfo *cur = ab[2];
  const MbPartEntry *parts = predInfo->interMbParts.uu;
  const uint32_t layout = parts[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = S_LayoutRecord(layout);
  const bool isB = mbTypeTable == kMBType_B;

  // Partition entries run consecutively over the four sub-macroblocks.
  uint32_t firstSlot[5] = {0};
  // For partition counts 1, 2, 4, 1 the first slots are 0, 1, 3, 7 and the end is 8. Capping each
  // count at 4 keeps the total within 16.
  for (int i = 0; i < 4; ++i) firstSlot[i + 1] = firstSlot[i] + (numSubMbPart[i] > 4 ? 4 : numSubMbPart[i]);
  // Type 0 is direct in B macroblocks only; in P it is the undivided 8x8 block, which does carry
  // motion.
  auto isDirect = [&](int i) { return isB && subMbType[i] == 0; };
  auto takesList = [&](int i, uint32_t list) { return !isDirect(i) && CabacPredModeUsesList(subPredMode[i], list); };

  // Direct slots are marked before the loops below, because a direct neighbour is treated as
  // having no reference index or difference when contexts are derived.
  for (int i = 0; i < 4; ++i)
    if (isDirect(i))
      for (uint32_t s = firstSlot[i]; s < firstSlot[i + 1]; ++s) cur->partPredMode[s] = kPredMode_Direct;
  for (uint32_t list = 0; list < 2; ++list) {
    const bool coded = S_RefIdxCoded(predInfo, list, mbFieldMode);
    for (int i = 0; i < 4; ++i) {
      uint32_t value = kRefIdxNone;
      if (takesList(i, list)) {
        value = 0;
        if (coded && firstSlot[i] < 16) {
          value = list ? parts[firstSlot[i]].refIdxL1 : parts[firstSlot[i]].refIdxL0;
          // One index is coded per sub-macroblock, at its first 4x4 block.
          RefIdx_AE_Push(enc, ab, layout, list, value, uint32_t(4 * i));
        }
      }
      // The index is copied to each partition slot of the sub-macroblock, as later context lookups
      // go by slot. Direct ones get kRefIdxNone.
      for (uint32_t s = firstSlot[i]; s < firstSlot[i + 1]; ++s) S_RecordRefIdx(cur, list, s) = uint8_t(value);
    }
  }
  for (uint32_t list = 0; list < 2; ++list) {
    for (int i = 0; i < 4; ++i) {
      if (!takesList(i, list)) continue;
      // Unlike the reference index, the difference is coded for each partition of the
      // sub-macroblock.
      for (uint32_t s = firstSlot[i]; s < firstSlot[i + 1]; ++s) {
        const uint32_t blk = rec.firstBlockOfPart[s];
        if (blk >= 16) continue;
        const int16_t *mvd = list ? parts[s].mvL1 : parts[s].mvL0;
        for (uint32_t c = 0; c < 2; ++c) Mvd_AE_Push(enc, ab, blk, layout, list, c, mvd[c]);
      }
    }
  }
  return CabacEncoderStatus(enc, "SubMbPred_AE_Push");
}
