/*
 * Turns one decided macroblock into macroblock_layer() syntax, either as Exp-Golomb codes and
 * plain bits or through the CABAC encoder. WriteMacroblockLayer derives the coded mb_type, stores
 * it in the header and then branches: the CABAC path has a function of its own, the CAVLC path
 * runs on with the element writers above it. Both paths follow the same order, which the syntax
 * fixes: type, prediction, coded block pattern, transform flag, QP delta, residual.
 * SetIntra16x16MbTypeIndex has to run before the writer for an Intra16x16 macroblock, because its
 * pattern travels inside mb_type and is not written separately.
 */
#include "codec/encoder/entropy/mb_writer.h"

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/mb/cavlc_tables.h"
#include "codec/mb/mb_types.h"
#include "codec/syntax/bit_writer.h"

namespace {

// BiPred answers yes for both lists, so such a partition sends one reference index and one vector
// difference per list.
inline bool UsesL0(uint32_t mode) { return mode == kPredMode_Pred_L0 || mode == kPredMode_BiPred; }
inline bool UsesL1(uint32_t mode) { return mode == kPredMode_Pred_L1 || mode == kPredMode_BiPred; }

// ref_idx spans both fields of the reference frames in a field macroblock of
// a frame, so its te(v) range is 2n + 1 there.
inline uint32_t RefIdxRange(uint32_t num_ref_idx_active_minus1, uint32_t mbFieldMode) {
  // Two active frames (minus1 = 1) are four fields in a field macroblock, so the largest index is
  // 2 * 1 + 1 = 3.
  return mbFieldMode == 2 ? 2 * num_ref_idx_active_minus1 + 1 : num_ref_idx_active_minus1;
}

// With a single active frame a frame macroblock has nothing to choose, but a field macroblock
// still picks one of that frame's two fields, so the index is sent there with range 1.
inline bool RefIdxPresent(uint32_t num_ref_idx_active_minus1, uint32_t mbFieldMode) {
  return num_ref_idx_active_minus1 > 0 || mbFieldMode == 2;
}

inline void WriteMvd(BitWriter *writer, const int16_t *mvd) {
  WriteSE(writer, mvd[0]);
  WriteSE(writer, mvd[1]);
}

// codeNum of a coded_block_pattern: the inverse of the parser's table,
// [monochrome][inter][cbp].
struct CbpCodeNums {
  // The middle index is 0 for Intra_4x4 and Intra_8x8 and 1 for the other prediction modes.
  uint8_t codeNum[2][2][48];
};

// Walks the parser's table by codeNum and stores each codeNum at the pattern it decodes to, so
// that the writer needs one lookup and cannot drift from the parser.
CbpCodeNums BuildCbpCodeNums() {
  CbpCodeNums t{};
  // Monochrome has only the 16 luma patterns; with chroma there are 16 * 3 = 48. Monochrome
  // entries from 16 up stay zero and are not looked up.
  for (uint32_t mono = 0; mono < 2; ++mono)
    for (uint32_t inter = 0; inter < 2; ++inter)
      for (uint32_t codeNum = 0; codeNum < (mono ? 16u : 48u); ++codeNum)
        t.codeNum[mono][inter][kCodedBlockPatternOfCodeNum[mono][inter][codeNum]] = uint8_t(codeNum);
  return t;
}

// The parser's table is constant-initialised before this runs.
const CbpCodeNums kCbpCodeNums = BuildCbpCodeNums();

// These types carry four sub-macroblock types and go through the sub_mb_pred() writers; the rest
// use mb_pred() or, for B_Direct_16x16, no prediction syntax.
inline bool IsEightByEightType(uint32_t table, uint32_t index) {
  return (table == kMBType_P_SP && (index == 3 || index == kMBTypeIndex_P_8x8ref0)) ||
         (table == kMBType_B && index == kMBTypeIndex_B_8x8);
}

// A bounded writer that ran out of room holds a truncated macroblock.
int32_t Finish(const BitWriter *writer) {
  // The element writers report no overflow of their own, so this one test at the end stands for
  // every write of the macroblock.
  if (!writer->overflow) return kNoErr;
  DebugFprintf(stderr, "{WriteMacroblockLayer} ERROR: output buffer too small, will bail ...\n");
  return kParamErr;
}

}  // namespace

void SetIntra16x16MbTypeIndex(MacroBlockCtx *mbCtx) {
  MbHeader *h = mbCtx->mbHeaderPtr;
  if (h->mb_type == kMBTypeIndex_I_NxN) return;
  // The type can only say all luma or none, so a pattern other than 15 counts as none. Mode 2 with
  // chroma pattern 1 and luma 15 gives 1 + 2 + 4 + 12 = 19.
  const uint32_t luma = h->CodedBlockPatternLuma == 15 ? 12 : 0;
  h->mb_type = uint8_t(1 + mbCtx->mbPredInfoPtr->Intra16x16PredMode + 4 * h->CodedBlockPatternChroma + luma);
}

// Intra types are numbered after the slice's own types: 5 in P slices, 23 in B slices, 1 in SI
// slices (slice_type 4 or 9). I_NxN, index 0, is thus coded as 23 in a B slice. Types of the other
// tables are already in their slice's numbering.
uint32_t GetMbTypeCode(uint32_t slice_type, uint32_t mb_type_table, uint32_t mb_type) {
  if (mb_type_table != kMBType_I) return mb_type;
  if (IsPSliceType(slice_type)) return mb_type + 5;  // P and SP slices alike
  if (IsBSliceType(slice_type)) return mb_type + 23;
  if (slice_type == 4 || slice_type == 9) return mb_type + 1;
  return mb_type;
}

// The syntax groups by element, not by partition: the reference indices of list 0, those of list
// 1, then the vector differences of list 0 and those of list 1. Merging the loops would change the
// bitstream.
int32_t WriteMbPred_CAVLC(const MbPredInfo *p, uint32_t mbFieldMode, BitWriter *writer) {
  const uint32_t mode = p->mbPredMode;
  if (mode == kPredMode_Intra_4x4 || mode == kPredMode_Intra_8x8 || mode == kPredMode_Intra_16x16) {
    if (mode != kPredMode_Intra_16x16) {
      const bool is4x4 = mode == kPredMode_Intra_4x4;
      const uint8_t *flags = is4x4 ? p->prev_intra4x4_pred_mode_flag : p->prev_intra8x8_pred_mode_flag;
      const uint8_t *rem = is4x4 ? p->rem_intra4x4_pred_mode : p->rem_intra8x8_pred_mode;
      for (uint32_t i = 0; i < (is4x4 ? 16u : 4u); ++i) {
        // A set flag takes the predicted mode and costs one bit. Otherwise the mask keeps the
        // remainder below 8, so the top bit of the four is the zero flag: remainder 5 goes out as
        // 0101.
        if (flags[i])
          PutBits(writer, 1, 1);
        else
          PutBits(writer, rem[i] & 7, 4);  // the flag 0, then three bits
      }
    }
    // Without chroma the element is absent, not sent as zero.
    if (p->chroma_format_idc != 0) WriteUE(writer, p->intra_chroma_pred_mode);
    return kNoErr;
  }
  if (mode == kPredMode_Direct) return kNoErr;

  // The cap keeps the loops within 16 partition entries, one for each 4x4 block.
  const uint32_t numParts = p->numMbPart > 16 ? 16 : p->numMbPart;
  const MbPartEntry *parts = p->interMbParts.uu;
  for (uint32_t list = 0; list < 2; ++list) {
    const uint32_t n = list ? p->num_ref_idx_l1_active_minus1 : p->num_ref_idx_l0_active_minus1;
    // A decoder infers index 0 when none is sent, so the partitions must refer to index 0 in that
    // case.
    if (!RefIdxPresent(n, mbFieldMode)) continue;
    const uint32_t range = RefIdxRange(n, mbFieldMode);
    for (uint32_t i = 0; i < numParts; ++i) {
      if (!(list ? UsesL1(parts[i].mbPartPredMode) : UsesL0(parts[i].mbPartPredMode))) continue;
      WriteTE(writer, list ? parts[i].refIdxL1 : parts[i].refIdxL0, range);
    }
  }
  // The differences do not depend on the test above: a partition whose reference index was left
  // out still sends its vector.
  for (uint32_t i = 0; i < numParts; ++i)
    if (UsesL0(parts[i].mbPartPredMode)) WriteMvd(writer, parts[i].mvL0);
  for (uint32_t i = 0; i < numParts; ++i)
    if (UsesL1(parts[i].mbPartPredMode)) WriteMvd(writer, parts[i].mvL1);
  return kNoErr;
}

int32_t WriteSubMbPred_CAVLC(const MbPredInfo *p, uint32_t mb_type_table, uint32_t mb_type,
                             const uint32_t sub_mb_type[4], const uint32_t subMbPredMode[4],
                             const uint32_t numSubMbPart[4], uint32_t mbFieldMode, BitWriter *writer) {
  for (uint32_t i = 0; i < 4; ++i) WriteUE(writer, sub_mb_type[i]);
  const bool isB = mb_type_table == kMBType_B;
  // P_8x8ref0 itself says that all four reference indices are 0, so none is written even with
  // several active references.
  const bool ref0 = mb_type_table == kMBType_P_SP && mb_type == kMBTypeIndex_P_8x8ref0;
  // Partition entries run on over the four sub-macroblocks.
  uint32_t first[5];
  // first[i] is where sub-macroblock i starts and first[i + 1] where it ends: counts 1, 2, 4, 1
  // give 0, 1, 3, 7, 8. The cap of 4 holds the total to 16 entries.
  first[0] = 0;
  for (uint32_t i = 0; i < 4; ++i) first[i + 1] = first[i] + (numSubMbPart[i] > 4 ? 4 : numSubMbPart[i]);
  auto takesPart = [&](uint32_t i, uint32_t list) {
    // The decoder derives direct motion itself, so nothing is sent. The entries of a direct
    // sub-macroblock still count in first[], which keeps the later ones in place.
    if (isB && sub_mb_type[i] == 0) return false;  // B_Direct_8x8
    if (subMbPredMode[i] == kPredMode_Direct) return false;
    // Each list is closed only to the mode that uses just the other one, so BiPred passes for
    // both.
    return subMbPredMode[i] != (list ? kPredMode_Pred_L0 : kPredMode_Pred_L1);
  };
  const MbPartEntry *parts = p->interMbParts.uu;
  for (uint32_t list = 0; list < 2; ++list) {
    const uint32_t n = list ? p->num_ref_idx_l1_active_minus1 : p->num_ref_idx_l0_active_minus1;
    if (!RefIdxPresent(n, mbFieldMode) || ref0) continue;
    const uint32_t range = RefIdxRange(n, mbFieldMode);
    for (uint32_t i = 0; i < 4; ++i) {
      if (!takesPart(i, list)) continue;
      // All partitions of one sub-macroblock share a reference index, so the first entry speaks
      // for them; the vector differences below go out for each partition.
      const MbPartEntry &e = parts[first[i]];
      WriteTE(writer, list ? e.refIdxL1 : e.refIdxL0, range);
    }
  }
  for (uint32_t list = 0; list < 2; ++list)
    for (uint32_t i = 0; i < 4; ++i) {
      if (!takesPart(i, list)) continue;
      for (uint32_t s = first[i]; s < first[i + 1]; ++s) WriteMvd(writer, list ? parts[s].mvL1 : parts[s].mvL0);
    }
  return kNoErr;
}

void WriteCodedBlockPattern_CAVLC(uint32_t cbp, uint32_t PredMode, BitWriter *writer, uint32_t chromaPresent) {
  // With chroma the pattern must not exceed 47 (chroma part 0 to 2), the end of the table. For
  // monochrome the chroma bits are dropped before the lookup.
  const bool intraNxN = PredMode == kPredMode_Intra_4x4 || PredMode == kPredMode_Intra_8x8;
  const uint32_t mono = chromaPresent ? 0 : 1;
  WriteUE(writer, kCbpCodeNums.codeNum[mono][intraNxN ? 0 : 1][mono ? (cbp & 15) : (cbp & 63)]);
}

namespace {

// The CABAC form: the element writers store what they code into the current
// CABACSEInfo, which the next macroblocks' contexts read.
int32_t WriteMacroblockLayer_CABAC(MacroBlockCtx *mbCtx, CabacEncoder *enc, uint32_t mbFieldMode,
                                   uint32_t framePicture, int32_t *residualBits) {
  static const char kWho[] = "WriteMacroblockLayer";
  MbHeader *h = mbCtx->mbHeaderPtr;
  MbPredInfo *p = mbCtx->mbPredInfoPtr;
  CABACSEInfo *cur = &mbCtx->currMbInfo->cabacSEInfo;
  // Left neighbour, upper neighbour and the current record, in this order; a null entry means
  // there is no such neighbour.
  CABACSEInfo *const ab[3] = {mbCtx->mbA ? &mbCtx->mbA->cabacSEInfo : nullptr,
                              mbCtx->mbB ? &mbCtx->mbB->cabacSEInfo : nullptr, cur};
  const uint32_t table = h->mb_type_table, index = h->mb_type;
  const uint32_t predMode = p->mbPredMode;
  const bool intraNxN = predMode == kPredMode_Intra_4x4 || predMode == kPredMode_Intra_8x8;
  const bool intra16x16 = predMode == kPredMode_Intra_16x16;
  const bool bDirect16x16 = table == kMBType_B && index == kMBTypeIndex_B_Direct_16x16;
  // Refused before a bin is coded or the current record is touched.
  if (mbFieldMode != 0) {
    DebugFprintf(stderr, "{WriteMacroblockLayer} ERROR: CABAC macroblock pairs not supported, will bail ...\n");
    return kErrUnsupported;
  }

  // The type goes into the record before anything is coded, as the element writers see the record
  // through ab. The transform flag is cleared because it may not be coded at all, and later
  // macroblocks would then read an old value.
  cur->mb_type_table = uint8_t(table);
  cur->mb_type = uint8_t(index);
  cur->transform_size_8x8_flag = 0;
  int32_t status = MbType_AE_Push(enc, ab, mbCtx->slice_type, h->mb_type_coded);
  if (status != kNoErr) return status;
  if (table == kMBType_I && index == kMBTypeIndex_I_PCM) {
    DebugFprintf(stderr, "{WriteMacroblockLayer} ERROR: I_PCM not supported, will bail ...\n");
    return kErrUnsupported;
  }
  // All 16 modes are copied whatever the partition count. Both prediction branches do this before
  // they code reference indices and vectors, which work from the same record.
  auto copyModes = [&] {
    cur->numMbPart = uint8_t(p->numMbPart);
    for (int i = 0; i < 16; ++i) cur->partPredMode[i] = p->interMbParts.uu[i].mbPartPredMode;
  };
  bool noSubMbPartSizeLessThan8x8 = true;
  if (bDirect16x16) {
    copyModes();
  } else if (IsEightByEightType(table, index)) {
    status = SubMbType_AE_Push(enc, mbCtx->slice_type, h->sub_mb_type);
    if (status != kNoErr) return status;
    copyModes();
    status = SubMbPred_AE_Push(enc, ab, table, index, h->sub_mb_type, h->subMbPredMode, h->numSubMbPart, mbFieldMode,
                               framePicture, p);
    if (status != kNoErr) return status;
    for (uint32_t i = 0; i < 4; ++i) {
      const bool direct = table == kMBType_B && h->sub_mb_type[i] == 0;
      // A direct sub-macroblock may have motion per 4x4 block unless direct_8x8_inference_flag is
      // set, so without that flag it counts as split.
      if (direct ? !p->direct_8x8_inference_flag : h->numSubMbPart[i] > 1) noSubMbPartSizeLessThan8x8 = false;
    }
  } else {
    // Intra NxN sends the flag ahead of its modes, since it decides whether 16 or 4 of them
    // follow. Inter macroblocks send it only after the coded block pattern.
    if (mbCtx->transform_8x8_mode_flag && intraNxN) TransformSize8x8Flag_AE_Push(enc, ab, h->transform_size_8x8_flag);
    copyModes();
    status = MbPred_AE_Push(enc, ab, mbFieldMode, framePicture, p);
    if (status != kNoErr) return status;
  }

  const uint32_t cbpLuma = h->CodedBlockPatternLuma;
  const uint32_t cbpChroma = p->chroma_format_idc != 0 ? h->CodedBlockPatternChroma : 0;
  cur->CodedBlockPatternLuma = uint8_t(cbpLuma);
  cur->CodedBlockPatternChroma = uint8_t(cbpChroma);
  // Intra16x16 skips the early exit as well: its luma DC block is coded whatever the pattern says,
  // so QP delta and residual follow.
  if (!intra16x16) {
    CodedBlockPattern_AE_Push(enc, ab, 16 * cbpChroma + cbpLuma, p->chroma_format_idc != 0 ? 1 : 0);
    // The flag is sent only where an 8x8 transform is possible: luma is coded, the mode is enabled
    // and no motion block is smaller than 8x8.
    if (cbpLuma > 0 && mbCtx->transform_8x8_mode_flag && !intraNxN && noSubMbPartSizeLessThan8x8 &&
        (!bDirect16x16 || p->direct_8x8_inference_flag))
      TransformSize8x8Flag_AE_Push(enc, ab, h->transform_size_8x8_flag);
    if (cbpLuma == 0 && cbpChroma == 0) {
      // No delta is coded here, yet the next macroblock takes its context from this record through
      // mbPrev, so the field must read zero.
      cur->mb_qp_delta = 0;
      return CabacEncoderStatus(enc, kWho);
    }
  }

  // The context comes from the previous macroblock in coding order, not from the left or upper
  // neighbour.
  status = MbQpDelta_AE_Push(enc, mbCtx->mbPrev ? &mbCtx->mbPrev->cabacSEInfo : nullptr, cur, h->mb_qp_delta);
  if (status != kNoErr) return status;
  const uint32_t bitsBefore = CabacEncoderBitsWritten(enc);
  status = Residual_AE_Push(enc, ab, framePicture, -1, mbCtx->currMbInfo->nonZeroCount, mbCtx->mbSampleBuf);
  if (status != kNoErr) return status;
  *residualBits = int32_t(CabacEncoderBitsWritten(enc) - bitsBefore);
  return CabacEncoderStatus(enc, kWho);
}

}  // namespace

int32_t WriteMacroblockLayer(MacroBlockCtx *mbCtx, BitWriter *writer, uint32_t mbFieldMode, uint32_t framePicture,
                             int32_t *residualBits, CavlcLevelPrefixRule prefixRule, CabacEncoder *cabacEncoder) {
  MbHeader *h = mbCtx->mbHeaderPtr;
  const MbPredInfo *p = mbCtx->mbPredInfoPtr;
  const uint32_t table = h->mb_type_table, index = h->mb_type;
  const uint32_t code = GetMbTypeCode(mbCtx->slice_type, table, index);
  // Stored before the branch, because the CABAC path reads the coded type from the header.
  h->mb_type_coded = uint8_t(code);
  if (mbCtx->isCABAC) {
    if (cabacEncoder == nullptr) {
      DebugFprintf(stderr, "{WriteMacroblockLayer} ERROR: CABAC without an encoder, will bail ...\n");
      return kParamErr;
    }
    return WriteMacroblockLayer_CABAC(mbCtx, cabacEncoder, mbFieldMode, framePicture, residualBits);
  }
  WriteUE(writer, code);
  // mb_type is already in the writer at this point, so a refusal leaves bits behind for the caller
  // to rewind.
  if (table == kMBType_I && index == kMBTypeIndex_I_PCM) {
    DebugFprintf(stderr, "{WriteMacroblockLayer} ERROR: I_PCM not supported, will bail ...\n");
    return kErrUnsupported;
  }

  const uint32_t predMode = p->mbPredMode;
  const bool intraNxN = predMode == kPredMode_Intra_4x4 || predMode == kPredMode_Intra_8x8;
  const bool intra16x16 = predMode == kPredMode_Intra_16x16;
  const bool bDirect16x16 = table == kMBType_B && index == kMBTypeIndex_B_Direct_16x16;
  bool noSubMbPartSizeLessThan8x8 = true;

  if (bDirect16x16) {
    // no prediction syntax
  } else if (IsEightByEightType(table, index)) {
    WriteSubMbPred_CAVLC(p, table, index, h->sub_mb_type, h->subMbPredMode, h->numSubMbPart, mbFieldMode, writer);
    for (uint32_t i = 0; i < 4; ++i) {
      const bool direct = table == kMBType_B && h->sub_mb_type[i] == 0;
      // Counts 1, 1, 4, 1 rule out the 8x8 transform, since the third sub-macroblock has 4x4
      // motion; four counts of 1 allow it.
      if (direct ? !p->direct_8x8_inference_flag : h->numSubMbPart[i] > 1) noSubMbPartSizeLessThan8x8 = false;
    }
  } else {
    if (mbCtx->transform_8x8_mode_flag && intraNxN) PutBits(writer, h->transform_size_8x8_flag ? 1 : 0, 1);
    WriteMbPred_CAVLC(p, mbFieldMode, writer);
  }

  const uint32_t cbpLuma = h->CodedBlockPatternLuma, cbpChroma = h->CodedBlockPatternChroma;
  const uint32_t chromaPresent = p->chroma_format_idc != 0 ? 1 : 0;
  if (!intra16x16) {
    const uint32_t cbp = 16 * cbpChroma + cbpLuma;
    WriteCodedBlockPattern_CAVLC(cbp, predMode, writer, chromaPresent);
    if (cbpLuma > 0 && mbCtx->transform_8x8_mode_flag && !intraNxN && noSubMbPartSizeLessThan8x8 &&
        (!bDirect16x16 || p->direct_8x8_inference_flag))
      PutBits(writer, h->transform_size_8x8_flag ? 1 : 0, 1);
    // With no levels there is no QP delta either. Luma 0 with chroma 1 gives 16 and goes on.
    if (cbp == 0) return Finish(writer);
  }

  // Checked only here, as a macroblock that ended above sends no delta.
  if (h->mb_qp_delta < -26 || h->mb_qp_delta > 25) {
    DebugFprintf(stderr, "{WriteMacroblockLayer} ERROR: mb_qp_delta %d outside -26..25, will bail ...\n",
                 int(h->mb_qp_delta));
    return kParamErr;
  }
  WriteSE(writer, h->mb_qp_delta);
  {
    // The neighbours' counts of non-zero levels select the coeff_token tables; a null pointer
    // stands for a missing neighbour.
    const MbInfo *a = mbCtx->mbA, *b = mbCtx->mbB;
    const int32_t bits = WriteMbResidual_CAVLC(
        a ? a->nonZeroCount : nullptr, b ? b->nonZeroCount : nullptr, writer, mbCtx->currMbInfo->nonZeroCount,
        intra16x16 ? 1 : 0, cbpLuma, cbpChroma, h->transform_size_8x8_flag, chromaPresent, mbCtx->mbSampleBuf,
        mbCtx, prefixRule);
    // A negative result is a status and is passed on unchanged; otherwise it is the bit count.
    if (bits < 0) {
      DebugFprintf(stderr,
                   "{WriteMacroblockLayer} ERROR: level needs level_prefix > 15 in this profile, will bail ...\n");
      return bits;
    }
    *residualBits = bits;
  }
  return Finish(writer);
}
