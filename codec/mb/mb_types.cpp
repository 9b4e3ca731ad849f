// Macroblock types and partitions.
#include "codec/mb/mb_types.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/direct_pred.h"

namespace {
// Short names for the table rows below. NA fills the second slot of a type with one partition, and
// both slots of the 8x8 types, whose modes come from sub_mb_type.
constexpr uint8_t NA = kPredMode_NA;
constexpr uint8_t L0 = kPredMode_Pred_L0;
constexpr uint8_t L1 = kPredMode_Pred_L1;
constexpr uint8_t BI = kPredMode_BiPred;
constexpr uint8_t DI = kPredMode_Direct;
}  // namespace

// Indexed by mb_type 0..4. Rows 3 and 4 are equal because the two 8x8 types differ only in how
// reference indices are coded; DecodeMotionVectors sets index 0 itself for kMBTypeIndex_P_8x8ref0.
const MbTypeRow kMbTypeTableP[kNumberOf_MBTypeTable_P_and_SP_is5] = {
    {{L0, NA}, 1, 16, 16}, {{L0, L0}, 2, 16, 8}, {{L0, L0}, 2, 8, 16}, {{NA, NA}, 4, 8, 8}, {{NA, NA}, 4, 8, 8},
};

// B_Direct_16x16 counts as 16 direct 4x4 partitions.
const MbTypeRow kMbTypeTableB[kNumberOf_MBTypesTable_B_is23] = {
    {{DI, NA}, 16, 4, 4},  {{L0, NA}, 1, 16, 16}, {{L1, NA}, 1, 16, 16}, {{BI, NA}, 1, 16, 16},
    {{L0, L0}, 2, 16, 8},  {{L0, L0}, 2, 8, 16},  {{L1, L1}, 2, 16, 8},  {{L1, L1}, 2, 8, 16},
    {{L0, L1}, 2, 16, 8},  {{L0, L1}, 2, 8, 16},  {{L1, L0}, 2, 16, 8},  {{L1, L0}, 2, 8, 16},
    {{L0, BI}, 2, 16, 8},  {{L0, BI}, 2, 8, 16},  {{L1, BI}, 2, 16, 8},  {{L1, BI}, 2, 8, 16},
    {{BI, L0}, 2, 16, 8},  {{BI, L0}, 2, 8, 16},  {{BI, L1}, 2, 16, 8},  {{BI, L1}, 2, 8, 16},
    {{BI, BI}, 2, 16, 8},  {{BI, BI}, 2, 8, 16},  {{NA, NA}, 4, 8, 8},
};

// Indexed by sub_mb_type; the sizes are those of one part inside the 8x8 block, so parts times
// area is 64 in each row.
const SubMbTypeRow kSubMbTypeTableP[kNumberOf_SubMbTypesP_is4] = {
    {L0, 1, 8, 8}, {L0, 2, 8, 4}, {L0, 2, 4, 8}, {L0, 4, 4, 4},
};

// Row 0 is the direct type as four 4x4 parts. SetSubMbPredInfo swaps it for a single 8x8 part when
// direct_8x8_inference_flag is set.
const SubMbTypeRow kSubMbTypeTableB[kNumberOf_SubMbTypesB_is13] = {
    {DI, 4, 4, 4}, {L0, 1, 8, 8}, {L1, 1, 8, 8}, {BI, 1, 8, 8}, {L0, 2, 8, 4}, {L0, 2, 4, 8}, {L1, 2, 8, 4},
    {L1, 2, 4, 8}, {BI, 2, 8, 4}, {BI, 2, 4, 8}, {L0, 4, 4, 4}, {L1, 4, 4, 4}, {BI, 4, 4, 4},
};

// Types 1..24 step through the four modes fastest, then the chroma pattern, then the luma pattern.
// Index 18 gives 17 % 4 = mode 1; DecodeCodedBlockPatternChromaLuma reads the other two parts from
// the same index.
uint32_t Intra16x16PredModeOfIndex(uint32_t index) {
  if (index == 0 || index > 24) return 0;
  return (index - 1) % 4;
}

int DecodeMacroBlockType(uint32_t slice_type, uint32_t mb_type, uint8_t *table, uint8_t *index) {
  uint32_t t, i;
  if (IsISliceType(slice_type)) {
    t = kMBType_I;
    i = mb_type;
  } else if (IsPSliceType(slice_type)) {
    if (mb_type < 5) {
      t = kMBType_P_SP;
      i = mb_type;
    } else {
      t = kMBType_I;
      i = mb_type - 5;
    }
  } else if (IsBSliceType(slice_type)) {
    if (mb_type < 23) {
      t = kMBType_B;
      i = mb_type;
    } else {
      t = kMBType_I;
      i = mb_type - 23;
    }
  } else if (slice_type == 4 || slice_type == 9) {
    if (mb_type == 0) {
      t = kMBType_SI;
      i = 0;
    } else {
      t = kMBType_I;
      i = mb_type - 1;
    }
  } else {
    // Slice types 0..9 are all handled above, so only a larger value arrives here; table and index
    // are left unwritten.
    DebugFprintf(stderr, "{DecodeMacroBlockType} ERROR: !( IS_SI_SLICE( slice_type ) ), will bail ...\n");
    return kErrBadInput;
  }
  // The index is a byte; the per-table limits are checked where it is used.
  *table = static_cast<uint8_t>(t);
  *index = static_cast<uint8_t>(i > 255 ? 255 : i);
  return kNoErr;
}

int DecodeCodedBlockPatternChromaLuma(uint32_t table, uint32_t index, uint32_t codedValue, uint8_t *chroma,
                                      uint8_t *luma, uint32_t decodeAlpha, uint32_t isAuxPicture) {
  uint32_t l, c;
  // Only indices 1..24 imply a pattern. I_NxN (0) and I_PCM (25) take the coded value like the
  // inter types.
  if (table == kMBType_I && index >= 1 && index <= 24) {
    // The upper twelve types have all luma coded, the lower twelve none; within each half the
    // chroma pattern rises every four types. Index 18 gives luma 15 and chroma (18 - 13) >> 2 = 1.
    l = index >= 13 ? 15 : 0;
    c = index >= 13 ? (index - 13) >> 2 : (index - 1) >> 2;
  } else {
    // The low four bits hold one flag per 8x8 luma block and the rest is chroma: 47 splits into
    // luma 15 and chroma 2.
    l = codedValue & 15;
    c = codedValue >> 4;
  }
  const bool alphaPass = decodeAlpha == 1 || (decodeAlpha == 3 && isAuxPicture);
  // Only a coded value can fail here, since the pattern implied by an Intra16x16 type is at most
  // 2. Neither output has been written at this point.
  if (c > 2 && !alphaPass) {
    DebugFprintf(stderr, "{DecodeCodedBlockPatternChromaLuma} ERROR: CodedBlockPatternChroma > 2, will bail ... \n");
    return kErrBadInput;
  }
  *luma = static_cast<uint8_t>(l);
  // For an auxiliary picture in an alpha pass the caller's chroma value stays as it was, so the
  // caller must not take it for a result of this call.
  if (!(isAuxPicture && (decodeAlpha == 1 || decodeAlpha == 3))) *chroma = static_cast<uint8_t>(c > 255 ? 255 : c);
  return kNoErr;
}

// Writes only the mode bytes of the entries; the layout word, vectors and reference indices stay
// untouched. B_Skip is not accepted, so SetPredInfo handles it before coming here.
int Set_mb_part_pred_model(uint32_t table, uint32_t index, uint32_t transform_size_8x8_flag, InterMbParts *uu) {
  if (uu == nullptr) {
    DebugFprintf(stderr, "{Set_mb_part_pred_model} ERROR: uu == NULL, will bail ...\n");
    return kErrBadInput;
  }
  MbPartEntry *e = uu->uu;
  switch (table) {
    case kMBType_I:
    case kMBType_SI:
      if (index > kNumberOf_MBTypesTable_I_is25) {
        DebugFprintf(stderr, "{Set_mb_part_pred_model} ERROR: mb_type_value > kNumberOf_MBTypesTable_I_is25, will bail ...\n");
        return kErrBadInput;
      }
      if (table == kMBType_I && index == kMBTypeIndex_I_NxN)
        e[0].mbPartPredMode = transform_size_8x8_flag ? kPredMode_Intra_8x8 : kPredMode_Intra_4x4;
      else
        e[0].mbPartPredMode = kPredMode_Intra_16x16;
      return kNoErr;
    case kMBType_P_SP:
    case kMBType_P_Skip:
      // P_Skip borrows row 0, the 16x16 L0 type, and so is valid with index 0 only.
      if (index >= kNumberOf_MBTypeTable_P_and_SP_is5 || (table == kMBType_P_Skip && index != 0)) {
        DebugFprintf(stderr, "{Set_mb_part_pred_model} ERROR: mb_type_value >= kNumberOf_MBTypeTable_P_and_SP_is5, will bail ...\n");
        return kErrBadInput;
      }
      e[0].mbPartPredMode = kMbTypeTableP[index].partPredMode[0];
      e[1].mbPartPredMode = kMbTypeTableP[index].partPredMode[1];
      // The 8x8 types use four entries but a row holds two modes, so the last two are cleared here
      // until SetSubMbPredInfo fills in the real modes.
      if (index >= 3) e[2].mbPartPredMode = e[3].mbPartPredMode = kPredMode_NA;
      return kNoErr;
    case kMBType_B:
      if (index >= kNumberOf_MBTypesTable_B_is23) {
        DebugFprintf(stderr, "{Set_mb_part_pred_model} ERROR: mb_type_value >= kNumberOf_MBTypesTable_B_is23, will bail ...\n");
        return kErrBadInput;
      }
      e[0].mbPartPredMode = kMbTypeTableB[index].partPredMode[0];
      e[1].mbPartPredMode = kMbTypeTableB[index].partPredMode[1];
      return kNoErr;
    default:
      DebugFprintf(stderr, "{Set_mb_part_pred_model} ERROR: Invalid mb_type_value, will bail on err.\n");
      return kErrBadInput;
  }
}

// Zero is a normal answer for intra types, so a bad index needs the separate marker value, which
// callers must test before using the count as a loop limit.
uint32_t Get_num_mb_part(uint32_t table, uint32_t index) {
  switch (table) {
    case kMBType_I:
      if (index > kNumberOf_MBTypesTable_I_is25) {
        DebugFprintf(stderr, "{Get_num_mb_part} ERROR: mb_type_idx > kNumberOf_MBTypesTable_I_is25, will bail ...\n");
        return kInvalidValueUsedInErrHandling;
      }
      return 0;
    case kMBType_SI:
      if (index >= kNumberOf_MBTypeTable_SI_is1) {
        DebugFprintf(stderr, "{Get_num_mb_part} ERROR: mb_type_idx >= kNumberOf_MBTypeTable_SI_is1, will bail ...\n");
        return kInvalidValueUsedInErrHandling;
      }
      return 0;
    case kMBType_P_SP:
      if (index >= kNumberOf_MBTypeTable_P_and_SP_is5) {
        DebugFprintf(stderr, "{Get_num_mb_part} ERROR: mb_type_idx >= kNumberOf_MBTypeTable_P_and_SP_is5, will bail ...\n");
        return kInvalidValueUsedInErrHandling;
      }
      return kMbTypeTableP[index].numMbPart;
    case kMBType_B:
      if (index >= kNumberOf_MBTypesTable_B_is23) {
        DebugFprintf(stderr, "{Get_num_mb_part} ERROR:  mb_type_idx >= kNumberOf_MBTypesTable_B_is23 , will bail ...\n");
        return kInvalidValueUsedInErrHandling;
      }
      return kMbTypeTableB[index].numMbPart;
    case kMBType_P_Skip:
      return 1;
    case kMBType_B_Skip:
      return 16;
    // An unknown table yields 0 and not the error marker. SetMbPredInfo still fails for it,
    // because Set_mb_part_pred_model rejects the table.
    default:
      return 0;
  }
}

namespace {
int SetDirect16x16(MbPredInfo *predInfo, bool useSSE2) {
  return useSSE2 ? SetDirect16x16B_MbParts_SSE2(predInfo) : SetDirect16x16B_MbParts(predInfo);
}
}  // namespace

// Sets count, modes and layout for one mb_type. The 8x8 types are left half done, with mode NA and
// no layout, and need SetSubMbPredInfo afterwards. On failure predInfo may already be partly
// changed.
int SetMbPredInfo(uint32_t table, uint32_t index, uint32_t transform_size_8x8_flag, MbPredInfo *predInfo,
                  uint32_t noSSE2) {
  // Direct 16x16 must leave first: its row has 16 partitions of 4x4, which matches none of the
  // layouts chosen below. A non-zero noSSE2 forces the plain routine.
  if (table == kMBType_B && index == kMBTypeIndex_B_Direct_16x16)
    return SetDirect16x16(predInfo, SimdLevel == 1 && noSSE2 == 0);

  const uint32_t numMbPart = Get_num_mb_part(table, index);
  if (numMbPart == kInvalidValueUsedInErrHandling) {
    DebugFprintf(stderr, "{SetMbPredInfo} ERROR: num_mb_part == kInvalidValueUsedInErrHandling, will bail ...\n");
    return kErrBadInput;
  }
  predInfo->numMbPart = numMbPart;
  const int status = Set_mb_part_pred_model(table, index, transform_size_8x8_flag, &predInfo->interMbParts);
  if (status != kNoErr) return status;
  MbPartEntry *e = predInfo->interMbParts.uu;
  predInfo->mbPredMode = e[0].mbPartPredMode;

  // Intra macroblocks have no motion partitions, so the layout word of entry 0 is not set for
  // them.
  if (table == kMBType_I || table == kMBType_SI) return kNoErr;
  const bool inter = table == kMBType_P_SP || table == kMBType_B;
  // A macroblock split into four has no single mode; each sub-macroblock brings its own. NA in
  // both places keeps the mode of entry 0 from being taken for the whole macroblock.
  if (!inter || numMbPart == 4) {
    predInfo->mbPredMode = kPredMode_NA;
    e[0].mbPartPredMode = kPredMode_NA;
    return kNoErr;
  }
  const MbTypeRow &row = table == kMBType_P_SP ? kMbTypeTableP[index] : kMbTypeTableB[index];
  // The layout word tells later code which entry covers each 4x4 block, so it must agree with the
  // partition count stored above.
  if (row.width == 16 && row.height == 16) {
    e[0].u.map4x4ToPartIdx = kLayout16x16;
  } else if (numMbPart == 2 && row.width == 16 && row.height == 8) {
    e[0].u.map4x4ToPartIdx = kLayout16x8;
  } else if (numMbPart == 2) {
    e[0].u.map4x4ToPartIdx = kLayout8x16;
  } else {
    // No row of the two tables arrives here: one partition is always 16x16, two are 16x8 or 8x16,
    // and the other counts have returned already.
    DebugFprintf(stderr, "{SetMbPredInfo} ERROR: 2 != num_mb_part, will bail ...\n");
    return kErrBadInput;
  }
  return kNoErr;
}

// Entries are packed without gaps: the parts of one sub-macroblock follow those of the one before.
// On an error the count and layout word keep their old values, but modes, part counts and entries
// handled so far are already overwritten.
int SetSubMbPredInfo(uint32_t direct_8x8_inference_flag, uint32_t table, const uint32_t *sub_mb_type,
                     uint32_t *subMbPredMode, uint32_t *numSubMbPart, MbPredInfo *predInfo, uint32_t first,
                     uint32_t last) {
  if (table != kMBType_P_SP && table != kMBType_B) return kErrBadInput;
  if (last > 3 || first > last) return kErrBadInput;
  uint32_t count = 0;
  // Finds the first free entry when starting past sub-macroblock 0, so numSubMbPart must already
  // be valid for those before it. With counts 1, 4 and first = 2, writing starts at entry 5.
  for (uint32_t i = 0; i < first; ++i) count += numSubMbPart[i];
  MbPartEntry *e = predInfo->interMbParts.uu;
  // Starting from the stored word lets a call for a partial range build on the codes of
  // sub-macroblocks set earlier.
  uint16_t layout = e[0].u.map4x4ToPartIdx;

  for (uint32_t i = first; i <= last; ++i) {
    const uint32_t t = sub_mb_type[i];
    SubMbTypeRow row;
    if (table == kMBType_P_SP) {
      if (t >= kNumberOf_SubMbTypesP_is4) return kErrBadInput;
      row = kSubMbTypeTableP[t];
    } else {
      if (t >= kNumberOf_SubMbTypesB_is13) return kErrBadInput;
      row = kSubMbTypeTableB[t];
      // With 8x8 inference the whole 8x8 block shares one motion, so one entry replaces four. Four
      // direct sub-macroblocks then take 4 entries instead of 16.
      if (row.subMbPredMode == kPredMode_Direct && direct_8x8_inference_flag) row = {kPredMode_Direct, 1, 8, 8};
    }
    subMbPredMode[i] = row.subMbPredMode;
    numSubMbPart[i] = row.numSubMbPart;
    if (row.numSubMbPart > 4) {
      DebugFprintf(stderr, "{SetSubMbPredInfo} ERROR: numSubMbParts[blk8x8Idx] > 4, will bail ...\n");
      return kErrBadInput;
    }
    // Guards the 16 entries of the macroblock. Four sub-macroblocks of four 4x4 parts fill them
    // exactly; the sum also includes caller-supplied counts before first.
    if (count + row.numSubMbPart > 16) {
      DebugFprintf(stderr, "{SetSubMbPredInfo} ERROR: accumulatedNumberOfParts > 16, will bail ...\n");
      return kErrBadInput;
    }
    uint16_t code;
    // Each shape has a two-bit code: 0 for 8x8, 1 for 4x8, 2 for 8x4 and 3 for 4x4.
    if (row.width == 8 && row.height == 8) {
      if (row.numSubMbPart != 1) {
        DebugFprintf(stderr, "{SetSubMbPredInfo} ERROR: numSubMbParts[blk8x8Idx] != 1, will bail ...\n");
        return kErrBadInput;
      }
      code = 0;
    } else if (row.width == 4 && row.height == 4) {
      if (row.numSubMbPart != 4) {
        DebugFprintf(stderr, "{SetSubMbPredInfo} ERROR: numSubMbParts[blk8x8Idx] != 4, will bail ...\n");
        return kErrBadInput;
      }
      code = 3;
    } else {
      if (row.numSubMbPart != 2) {
        DebugFprintf(stderr, "{SetSubMbPredInfo} ERROR: numSubMbParts[blk8x8Idx] != 2, will bail ...\n");
        return kErrBadInput;
      }
      code = row.width == 8 ? 2 : 1;  // 8x4 : 4x8
    }
    // The code of sub-macroblock i sits at bits 2i and 2i + 1. Codes 0, 3, 2, 1 for the four
    // blocks contribute 0 + 12 + 32 + 64 = 108.
    layout = static_cast<uint16_t>((layout & kSubMbLayoutMask[i]) | (code << (2 * i)));
    for (uint32_t j = 0; j < row.numSubMbPart; ++j) {
      MbPartEntry &p = e[count + j];
      p.mbPartPredMode = row.subMbPredMode;
      // The zero vectors matter because DecodeMotionVectors adds the derived vector to what the
      // entry holds; a leftover would be added in. Other modes keep their reference indices and
      // vectors.
      if (row.subMbPredMode == kPredMode_Direct) {
        // Direct partitions carry no motion until the derivation fills them.
        memset(p.mvL0, 0, sizeof(p.mvL0));
        memset(p.mvL1, 0, sizeof(p.mvL1));
        p.refIdxL0 = kRefIdxNone;
        p.refIdxL1 = kRefIdxNone;
      }
    }
    count += row.numSubMbPart;
  }
  // Entry 0's layout word survives writes to entry 0's other bytes.
  e[0].u.map4x4ToPartIdx = layout;
  // From here numMbPart counts entries, not 8x8 blocks, so it can be anything from 4 to 16 after a
  // full range. After a partial range it covers only the blocks up to last.
  predInfo->numMbPart = count;
  return kNoErr;
}

int SetSkippedP_MbParts(void *unused, MbPredInfo *predInfo) {
  (void)unused;
  if (predInfo == nullptr) {
    DebugFprintf(stderr, "{SetSkippedP_MbParts} mbPartsPtr == NULL, will bail on err ... \n");
    return kErrBadInput;
  }
  MbPartEntry &e = predInfo->interMbParts.uu[0];
  // Clearing comes before the assignments below, or it would wipe them. The zero vector is the
  // start value to which DecodeMotionVectors adds the skip prediction.
  memset(&e, 0, sizeof(e));
  e.refIdxL0 = 0;
  e.refIdxL1 = kRefIdxNone;
  e.u.map4x4ToPartIdx = kLayout16x16;
  e.mbPartPredMode = kPredMode_Pred_L0;
  predInfo->numMbPart = 1;
  predInfo->mbPredMode = kPredMode_Pred_L0;
  return kNoErr;
}

// The skip types are resolved first, as they need no parsed syntax; the others go through
// SetMbPredInfo and, when split into four, through SetSubMbPredInfo with the sub_mb_type values
// already in the header.
int SetPredInfo(uint32_t direct_8x8_inference_flag, uint32_t chroma_format_idc, MbHeader *header,
                MbPredInfo *predInfo) {
  if (header == nullptr || predInfo == nullptr) return kParamErr;
  predInfo->direct_8x8_inference_flag = static_cast<uint8_t>(direct_8x8_inference_flag);
  predInfo->chroma_format_idc = static_cast<uint8_t>(chroma_format_idc);
  const uint32_t table = header->mb_type_table;
  const uint32_t index = header->mb_type;
  if (table == kMBType_B_Skip) {
    if (index != kMBTypeIndex_B_Direct_16x16) {
      DebugFprintf(stderr, "{SetPredInfo} ERROR: mb_type_value != kMBTypeIndex_B_Direct_16x16, will bail ...\n");
      return kErrBadInput;
    }
    return SetDirect16x16(predInfo, SimdLevel == 1);
  }
  if (table == kMBType_P_Skip) {
    if (index != kMBTypeIndex_P_and_SP_L0_16x16) {
      DebugFprintf(stderr, "{SetPredInfo} ERROR: mb_type_value != kMBTypeIndex_P_and_SP_L0_16x16, will bail ...\n");
      return kErrBadInput;
    }
    return SetSkippedP_MbParts(nullptr, predInfo);
  }
  int status = SetMbPredInfo(table, index, header->transform_size_8x8_flag, predInfo, 0);
  if (status != kNoErr) return status;
  if (table == kMBType_P_SP || table == kMBType_B) {
    // This must precede SetSubMbPredInfo, which marks direct partitions with kRefIdxNone;
    // resetting afterwards would turn them into references to index 0.
    for (MbPartEntry &e : predInfo->interMbParts.uu) e.refIdxL0 = e.refIdxL1 = 0;
  }
  // Only types split into four go on to the sub-macroblocks. Intra types have count 0, and a 16x8
  // type with count 2 is complete already.
  if ((table == kMBType_I && index == kMBTypeIndex_I_NxN) || predInfo->mbPredMode == kPredMode_Intra_16x16 ||
      predInfo->numMbPart != 4)
    return kNoErr;
  return SetSubMbPredInfo(direct_8x8_inference_flag, table, header->sub_mb_type, header->subMbPredMode,
                          header->numSubMbPart, predInfo, 0, 3);
}

// Fills in what a skipped macroblock does not code, with the type inferred from the slice type.
// The vectors are not final here; DecodeMotionVectors derives them later from the entries.
int DecodeSkippedMacroBlockLayer(MacroBlockCtx *ctx) {
  MbHeader *header = ctx->mbHeaderPtr;
  MbPredInfo *predInfo = ctx->mbPredInfoPtr;
  int status = kNoErr;
  if (IsBSliceType(ctx->slice_type)) {
    header->mb_type_table = kMBType_B_Skip;
    header->mb_type = kMBTypeIndex_B_Direct_16x16;
    // Only macroblocks with mbFieldMode 0 may use the SSE2 routine.
    status = SetDirect16x16(predInfo, SimdLevel == 1 && ctx->mbFieldMode == 0);
  } else if (IsPSliceType(ctx->slice_type)) {
    header->mb_type_table = kMBType_P_Skip;
    header->mb_type = kMBTypeIndex_P_and_SP_L0_16x16;
    status = SetSkippedP_MbParts(nullptr, predInfo);
  }
  MbInfo *info = ctx->currMbInfo;
  if (info != nullptr) {
    // Recorded for CAVLC as well as CABAC. DecodeMotionVectors lowers it to 1 if the direct
    // partitions merge.
    info->cabacSEInfo.numMbPart = static_cast<uint8_t>(predInfo->numMbPart);
    // CABAC picks contexts from neighbouring macroblocks, so a skipped one must leave a full
    // record, or later macroblocks would read that of an earlier one.
    if (ctx->isCABAC) {
      CABACSEInfo &se = info->cabacSEInfo;
      se.mb_skip_flag = 1;
      se.mb_type_table = header->mb_type_table;
      se.mb_type = header->mb_type;
      se.transform_size_8x8_flag = 0;
      // Each entry's two indices as one word, split into the two arrays.
      static_assert(offsetof(MbPartEntry, refIdxL1) == offsetof(MbPartEntry, refIdxL0) + 1);
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        uint16_t refs;
        memcpy(&refs, &predInfo->interMbParts.uu[i].refIdxL0, sizeof refs);
        // On a little-endian machine the low byte is the one at the lower address, refIdxL0.
        // Indices 0 and 32 load as 0x2000 and split back into 0 and 32.
        se.ref_idx_l0[i] = uint8_t(refs);
        se.ref_idx_l1[i] = uint8_t(refs >> 8);
      }
      // A skipped macroblock codes no vector differences, so its neighbours must see zeros when
      // they sum them for context selection.
      memset(se.mvd_l0, 0, sizeof(se.mvd_l0));
      memset(se.mvd_l1, 0, sizeof(se.mvd_l1));
    }
  }
  header->transform_size_8x8_flag = 0;
  predInfo->mbPredMode = predInfo->interMbParts.uu[0].mbPartPredMode;
  return status;
}

// Short form for frame CAVLC P slices: transform_size_8x8_flag and the stored macroblock record
// stay as the caller left them. SetSkippedP_MbParts sets mbPredMode itself.
int DecodeSkippedMacroBlockLayer_Frame_CAVLC_PredSlice(MbHeader *header, MbPredInfo *predInfo) {
  header->mb_type_table = kMBType_P_Skip;
  header->mb_type = kMBTypeIndex_P_and_SP_L0_16x16;
  return SetSkippedP_MbParts(nullptr, predInfo);
}

int DecodeSkippedMacroBlockLayer_Frame_CAVLC_BipredSlice(MbHeader *header, MbPredInfo *predInfo, uint32_t noSSE2) {
  header->mb_type_table = kMBType_B_Skip;
  header->mb_type = kMBTypeIndex_B_Direct_16x16;
  const int status = SetDirect16x16(predInfo, SimdLevel == 1 && noSSE2 == 0);
  // The mode is copied from entry 0 only after success, since a failed set-up need not have filled
  // that entry.
  if (status == kNoErr) predInfo->mbPredMode = predInfo->interMbParts.uu[0].mbPartPredMode;
  return status;
}
