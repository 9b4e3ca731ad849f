/*
 * Parses one macroblock's syntax from an H.264 slice, with either CAVLC or CABAC entropy coding,
 * and leaves the result in the header, prediction info, neighbour record and level buffer that the
 * context points to. Both paths run in stream order: type, transform flag, prediction, coded block
 * pattern, second transform flag, QP delta, residual. Each step decides whether later ones are
 * present, so they cannot be reordered. I_PCM leaves early and copies raw bytes instead. The CAVLC
 * drivers share one template, specialised by slice kind, while CABAC works on a local copy of the
 * arithmetic engine that must be handed back before the reader is used again.
 */
#include "codec/mb/mb_layer.h"

#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/cabac_residual.h"
#include "codec/mb/cavlc_residual.h"
#include "codec/mb/cavlc_syntax.h"
#include "codec/mb/cavlc_tables.h"
#include "codec/mb/mb_types.h"
#include "codec/syntax/bit_reader.h"

namespace {

// An auxiliary picture of the alpha passes: monochrome, no chroma syntax.
inline bool IsAuxPass(int32_t decodeAlpha, uint32_t isAuxPicture) {
  // Both conditions count: an alpha mode of 1 or 3 with isAuxPicture 0 is still parsed as an
  // ordinary picture with chroma.
  return (decodeAlpha == 1 || decodeAlpha == 3) && isAuxPicture;
}

// Indices 1 to 24 carry their coded block pattern inside the type, so these macroblocks have no
// pattern element and still have a QP delta and residual when the parsed pattern value is 0.
inline bool IsIntra16x16(const MbHeader *h) { return h->mb_type_table == kMBType_I && h->mb_type >= 1 && h->mb_type <= 24; }
inline bool IsINxN(const MbHeader *h) { return h->mb_type_table == kMBType_I && h->mb_type == kMBTypeIndex_I_NxN; }
inline bool IsIPCM(const MbHeader *h) { return h->mb_type_table == kMBType_I && h->mb_type == kMBTypeIndex_I_PCM; }

// The second transform_size_8x8_flag is present for inter macroblocks with a
// luma pattern and no sub-macroblock partition below 8x8.
bool SecondTransformFlagPresent(const MacroBlockCtx *ctx, uint32_t codedValue) {
  // Call this only after the prediction has been parsed, because it relies on the partition count
  // and the pattern together. The low four bits of the pattern are luma: a value of 16 is chroma
  // only, 16 & 15 is 0, and no flag is read. Intra types are refused because I_NxN has its flag
  // earlier, ahead of the prediction.
  const MbHeader *h = ctx->mbHeaderPtr;
  const MbPredInfo *p = ctx->mbPredInfoPtr;
  if (!(codedValue & 15) || !ctx->transform_8x8_mode_flag || h->mb_type_table == kMBType_I) return false;
  if (h->mb_type_table == kMBType_B && h->mb_type == kMBTypeIndex_B_Direct_16x16) return p->direct_8x8_inference_flag;
  return p->numMbPart <= 4;
}

// Must be asked before SetSubMbPredInfo runs, while numMbPart still holds what SetMbPredInfo
// derived from the macroblock type. Direct macroblocks are excluded because they have no
// sub-macroblock types in the stream.
bool IsEightByEightType(const MbHeader *h, const MbPredInfo *p) {
  return h->mb_type_table != kMBType_I && p->mbPredMode != kPredMode_Direct && p->numMbPart == 4;
}

// I_PCM samples fill the level buffer: the next parse clears all of it.
void MarkPcmSamples(MacroBlockCtx *ctx) {
  // Called before the samples are read, so the buffer is also marked when that read fails.
  ctx->levelsDirtyBuf = ctx->mbSampleBuf;
  ctx->levelsDirtyGroups = kLevelGroupsAll;
}

int QpDeltaOutOfRange(const char *who) {
  DebugFprintf(stderr, "{%s} ERROR: mb_qp_delta outside -26..25, will bail ...\n", who);
  return kErrBadInput;
}

// Reads are not checked one by one; the drivers test for an overrun once the elements are parsed
// and report it here.
int Overrun(const char *who) {
  DebugFprintf(stderr, "{%s} ERROR: macroblock data beyond the end of the slice, will bail ...\n", who);
  return kErrBadInput;
}

// How a CAVLC driver maps mb_type and which prediction parsers it calls.
enum class CavlcVariant { kGeneric, kIntraSlice, kPredSlice, kBipredSlice };

constexpr const char *NameOf(CavlcVariant v) {
  switch (v) {
    case CavlcVariant::kIntraSlice: return "PullMacroblockLayer_Frame_CAVLC_IntraSlice";
    case CavlcVariant::kPredSlice: return "PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_PredSlice";
    case CavlcVariant::kBipredSlice: return "PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice";
    default: return "PullMacroblockLayer_CAVLC";
  }
}

// mb_type to its class and index, into locals: the header bytes are written
// afterwards, so that later tests read registers, not freshly stored bytes.
// The routines of one driver take its variant as a template argument, so that
// each driver is compiled with its own tests and messages folded in.
template <CavlcVariant v>
int CavlcMbType(uint32_t slice_type, uint32_t mbType, uint8_t *table, uint8_t *index) {
  // For the three frame variants, types below interCount are inter types and the rest are intra
  // types shifted up by that count. The limit is interCount plus 25, the last intra index: 25, 5 +
  // 25 = 30 and 23 + 25 = 48.
  uint32_t limit = 0, interCount = 0;
  uint8_t interTable = kMBType_P_SP;
  switch (v) {
    case CavlcVariant::kGeneric:
      return DecodeMacroBlockType(slice_type, mbType, table, index);
    case CavlcVariant::kIntraSlice:
      limit = 25;
      break;
    case CavlcVariant::kPredSlice:
      // Slice types 5 to 9 repeat 0 to 4, so 0 and 5 are both P, and 1 and 6 below are both B.
      if (!(slice_type == 0 || slice_type == 5)) {
        DebugFprintf(stderr,
                     "{PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_PredSlice} ERROR: !( IS_P_SLICE( "
                     "mbPtr->slice_type ) ), will bail ... \n");
        return kErrBadInput;
      }
      limit = 30;
      interCount = 5;
      break;
    case CavlcVariant::kBipredSlice:
      if (!(slice_type == 1 || slice_type == 6)) {
        DebugFprintf(stderr,
                     "{PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice} ERROR: !( IS_B_SLICE( "
                     "mbPtr->slice_type ) ), will bail ... \n");
        return kErrBadInput;
      }
      limit = 48;
      interCount = 23;
      interTable = kMBType_B;
      break;
  }
  // Checked before the value is narrowed to the index byte.
  if (mbType > limit) {
    // Without this test a large value could wrap into a valid index: 256 would become 0 in the
    // index byte.
    DebugFprintf(stderr, "{%s} ERROR: mb_type out of range, will bail ...\n", NameOf(v));
    return kErrBadInput;
  }
  // In a P slice, type 3 stays inter index 3, while type 7 becomes intra index 7 - 5 = 2, an
  // Intra16x16 type. In an intra slice interCount is 0, so every type goes to the intra table
  // unchanged.
  if (mbType < interCount) {
    *table = interTable;
    *index = uint8_t(mbType);
  } else {
    *table = kMBType_I;
    *index = uint8_t(mbType - interCount);
  }
  return kNoErr;
}

template <CavlcVariant v>
int CavlcPrediction(Bitstream *bs, MacroBlockCtx *ctx, int32_t decodeAlpha, uint32_t isAuxPicture) {
  MbHeader *h = ctx->mbHeaderPtr;
  MbPredInfo *p = ctx->mbPredInfoPtr;
  // Direct macroblocks carry no reference indices or vectors, so the next element in the stream is
  // already the coded block pattern.
  if (p->mbPredMode == kPredMode_Direct) return kNoErr;
  if (IsEightByEightType(h, p)) {
    if (v == CavlcVariant::kIntraSlice) return kErrBadInput;
    // The four sub-types come first in the stream. SetSubMbPredInfo turns them into modes and
    // partition counts for all four quarters (0 to 3), and the partition parsers below need those
    // to know how many indices and vectors to read.
    PullSubMbTypesCAVLC(bs, h->sub_mb_type);
    int status = SetSubMbPredInfo(p->direct_8x8_inference_flag, h->mb_type_table, h->sub_mb_type, h->subMbPredMode,
                                  h->numSubMbPart, p, 0, 3);
    if (status != kNoErr) return status;
    if (v == CavlcVariant::kPredSlice)
      return PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_PredSlice(p, h->numSubMbPart, bs, h->mb_type_table,
                                                                            h->subMbPredMode);
    if (v == CavlcVariant::kBipredSlice)
      return PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_BipredSlice(h->subMbPredMode, p, bs,
                                                                              h->mb_type_table, h->sub_mb_type,
                                                                              h->numSubMbPart);
    return PullMbLayerSubMbPartitionDetails(p, bs, h->mb_type_table, h->mb_type, h->sub_mb_type, h->subMbPredMode,
                                            h->numSubMbPart, ctx->mbFieldMode);
  }
  // Handles whole-macroblock partitions as well as the intra prediction modes. Of these parsers
  // only the generic one receives mbFieldMode.
  switch (v) {
    case CavlcVariant::kIntraSlice: return PullMbLayerMbPartitionDetails_IntraSlice(p, decodeAlpha, isAuxPicture, bs);
    case CavlcVariant::kPredSlice:
      return PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_PredSlice(0, bs, p, 0);
    case CavlcVariant::kBipredSlice:
      return PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_BipredSlice(decodeAlpha, bs, p, isAuxPicture);
    default: return PullMbLayerMbPartitionDetails(decodeAlpha, bs, ctx->mbFieldMode, isAuxPicture, p);
  }
}

// coded_block_pattern codeNum to its value; -1 beyond the column in use.
template <CavlcVariant v>
int MapCodedBlockPattern(const MacroBlockCtx *ctx, uint32_t codeNum, bool aux, bool isINxN, uint32_t *value) {
  // Monochrome and auxiliary pictures use the second table, where only 16 code numbers are valid
  // because there is no chroma part. A codeNum of 20 is therefore accepted in a colour picture and
  // rejected here; the check has to precede the table lookup. On failure *value is left unwritten.
  const bool mono = ctx->mbPredInfoPtr->chroma_format_idc == 0 || aux;
  if (codeNum > 47 || (mono && codeNum > 15)) {
    DebugFprintf(stderr,
                 v == CavlcVariant::kBipredSlice ? "{%s} ERROR: codeNum_ue_pull > 47 and should be <= 47), will bail ...\n"
                                                 : "{%s} ERROR: codeNum_ue_pull > 47 and should be <= 47, will bail ...\n",
                 NameOf(v));
    return kErrBadInput;
  }
  *value = kCodedBlockPatternOfCodeNum[mono ? 1 : 0][isINxN ? 0 : 1][codeNum];
  return kNoErr;
}

// The message of a failed split names the driver as the drivers always have.
const char *SplitFailureMessage(CavlcVariant v, bool cabac) {
  if (cabac) return "{PullMacroblockLayer_Frame_CAVLC_IntraSlice} Will bail on err ...\n";
  switch (v) {
    case CavlcVariant::kGeneric: return "{PullMacroblockLayer_Frame_CAVLC_IntraSlice} Will bail on err...\n";
    case CavlcVariant::kBipredSlice:
      return "{PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice} ERROR from "
             "DecodeCodedBlockPatternChromaLuma, will bail ...\n";
    default: return "{PullMacroblockLayer_Frame_CAVLC_IntraSlice} Will bail on err ...\n";
  }
}

// Returns null for the generic driver, which then passes the residual error on without printing
// anything.
const char *ResidualFailureMessage(CavlcVariant v) {
  switch (v) {
    case CavlcVariant::kIntraSlice: return "{PullMacroblockLayer_Frame_CAVLC_IntraSlice} Will bail on err ...\n";
    case CavlcVariant::kPredSlice:
      return "{PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_PredSlice} ERROR: from PullMbLayerResidualCAVLC, will "
             "bail ...\n";
    case CavlcVariant::kBipredSlice:
      return "{PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice} ERROR from PullMbLayerResidualCAVLC, will "
             "bail ...\n";
    default: return nullptr;
  }
}

int SplitCodedBlockPattern(MacroBlockCtx *ctx, uint32_t codedValue, int32_t decodeAlpha, uint32_t isAuxPicture,
                           const char *failureMessage) {
  // For Intra16x16 the callers pass codedValue 0, and the pattern has to come from the type, which
  // is why the table and index are handed over too. The alpha arguments are zeroed unless the mode
  // is 1 or 3.
  MbHeader *h = ctx->mbHeaderPtr;
  bool alpha = decodeAlpha == 1 || decodeAlpha == 3;
  int status = DecodeCodedBlockPatternChromaLuma(h->mb_type_table, h->mb_type, codedValue, &h->CodedBlockPatternChroma,
                                                 &h->CodedBlockPatternLuma, alpha ? uint32_t(decodeAlpha) : 0,
                                                 alpha ? isAuxPicture : 0);
  if (status != kNoErr) DebugFprintf(stderr, "%s", failureMessage);
  return status;
}

// Kept out of line: inlined into the slice loop, a driver takes the inlining
// room that the CABAC macroblock layer there needs.
template <CavlcVariant v>
__attribute__((noinline)) int PullCavlc(Bitstream *bs, int32_t decodeAlpha, uint32_t isAuxPicture, MacroBlockCtx *ctx) {
  MbHeader *h = ctx->mbHeaderPtr;
  MbPredInfo *p = ctx->mbPredInfoPtr;
  MbInfo *cur = ctx->currMbInfo;
  constexpr const char *who = NameOf(v);
  // The alpha arguments are reduced to a consistent pair: both are zero unless this really is an
  // auxiliary pass. Mode 1 with isAuxPicture 0 gives 0 and 0, so the prediction and residual
  // parsers treat it as an ordinary picture.
  const bool aux = IsAuxPass(decodeAlpha, isAuxPicture);
  const int32_t alphaArg = aux ? decodeAlpha : 0;
  const uint32_t auxArg = aux ? 1 : 0;

  // Stays zero on each early return, so a macroblock without a residual, or one that fails, leaves
  // no delta from an earlier macroblock. The parsed value is stored only at the very end.
  h->mb_qp_delta = 0;
  const uint32_t mbType = BitstreamReadUe(bs);
  uint8_t mbTable = 0, mbIndex = 0;
  int status = CavlcMbType<v>(ctx->slice_type, mbType, &mbTable, &mbIndex);
  if (status != kNoErr) return status;
  h->mb_type_coded = uint8_t(mbType);
  h->mb_type_table = mbTable;
  h->mb_type = mbIndex;
  h->transform_size_8x8_flag = 0;
  const bool isINxN = mbTable == kMBType_I && mbIndex == kMBTypeIndex_I_NxN;
  const bool isIntra16x16 = mbTable == kMBType_I && mbIndex >= 1 && mbIndex <= 24;

  // I_PCM has no prediction, pattern or QP delta, so it is finished here. The partition counts are
  // zeroed in both places because SetMbPredInfo is skipped. No overrun test follows, since the
  // sample reader checks the remaining size itself.
  if (mbTable == kMBType_I && mbIndex == kMBTypeIndex_I_PCM) {
    p->numMbPart = 0;
    cur->cabacSEInfo.numMbPart = 0;
    MarkPcmSamples(ctx);
    status = PullMbLayerPCMSamples(bs, ctx->mbSampleBuf, decodeAlpha, isAuxPicture);
    if (status != kNoErr) return status;
    SetPcmNonZeroCounts(cur->nonZeroCount, decodeAlpha, isAuxPicture);
    return kNoErr;
  }
  uint8_t transform8x8 = 0;
  // Read before SetMbPredInfo, which needs the flag to set up the prediction of an I_NxN
  // macroblock.
  if (ctx->transform_8x8_mode_flag && isINxN) transform8x8 = uint8_t(BitstreamReadBits(bs, 1));
  h->transform_size_8x8_flag = transform8x8;
  status = SetMbPredInfo(mbTable, mbIndex, transform8x8, p, ctx->mbFieldMode);
  if (status != kNoErr) return status;
  cur->cabacSEInfo.numMbPart = uint8_t(p->numMbPart);
  status = CavlcPrediction<v>(bs, ctx, alphaArg, auxArg);
  if (status != kNoErr) return status;

  uint32_t codedValue = 0;
  // Intra16x16 has no pattern element; reading one would take bits that belong to the QP delta.
  if (p->mbPredMode != kPredMode_Intra_16x16) {
    status = MapCodedBlockPattern<v>(ctx, BitstreamReadUe(bs), aux, isINxN, &codedValue);
    if (status != kNoErr) return status;
    // For inter macroblocks the flag follows the pattern, because it exists only when luma is
    // coded.
    if (SecondTransformFlagPresent(ctx, codedValue)) h->transform_size_8x8_flag = uint8_t(BitstreamReadBits(bs, 1));
  }
  status = SplitCodedBlockPattern(ctx, codedValue, decodeAlpha, isAuxPicture, SplitFailureMessage(v, false));
  if (status != kNoErr) return status;

  // Nothing coded means that neither a QP delta nor a residual is in the stream. Intra16x16 goes
  // on regardless, because its delta and DC levels are present even with an empty pattern.
  if (codedValue == 0 && !isIntra16x16) return BitstreamOverrun(bs) ? Overrun(who) : kNoErr;
  // Needs the split pattern to know which level groups will be used, and must run before the
  // residual parser writes into the buffer.
  PrepareLevelBuffer(ctx, LevelGroupsOfPattern(isIntra16x16, h->CodedBlockPatternLuma, h->CodedBlockPatternChroma));
  const int32_t delta = BitstreamReadSe(bs);
  // Tested on the full 32-bit value, before the narrowing to int8_t below: 260 would otherwise be
  // stored as 4.
  if (delta < kMin_mb_qp_delta_isminus26 || delta > kMax_mb_qp_delta_is25) return QpDeltaOutOfRange(who);
  // The counts of the upper and left neighbours select the coefficient tables, with null where a
  // neighbour is absent; the macroblock's own counts are written for those that come after it.
  status = PullMbLayerResidualCAVLC(ctx->mbB ? ctx->mbB->nonZeroCount : nullptr, ctx->mbSampleBuf, bs,
                                    isIntra16x16, h->transform_size_8x8_flag, ctx, cur->nonZeroCount,
                                    ctx->mbA ? ctx->mbA->nonZeroCount : nullptr, h->CodedBlockPatternLuma,
                                    h->CodedBlockPatternChroma, alphaArg, auxArg);
  if (status != kNoErr) {
    if (const char *message = ResidualFailureMessage(v)) DebugFprintf(stderr, "%s", message);
    return status;
  }
  if (BitstreamOverrun(bs)) return Overrun(who);
  h->mb_qp_delta = int8_t(delta);
  return kNoErr;
}

}  // namespace

void PullSubMbTypesCAVLC(Bitstream *bs, uint32_t sub_mb_type[4]) {
  // These are the raw code numbers; CavlcPrediction passes them to SetSubMbPredInfo and stops on
  // its status.
  for (int i = 0; i < 4; ++i) sub_mb_type[i] = BitstreamReadUe(bs);
}

int PullMbLayerPCMSamples(Bitstream *bs, int16_t *sampleBuf, int32_t decodeAlpha, uint32_t isAuxPicture) {
  // PCM samples start on a byte boundary, so aligning first makes the shift below give an exact
  // byte offset.
  BitstreamByteAlign(bs);
  // 256 luma samples, plus two 8x8 chroma blocks of 64 unless the picture is auxiliary.
  const uint32_t count = IsAuxPass(decodeAlpha, isAuxPicture) ? 256 : 384;
  const uint64_t pos = BitstreamBitPosition(bs) >> 3;
  // With 1000 bytes in the stream and the samples at byte 700, a full macroblock needs 1084 and
  // fails, while an auxiliary one needs 956 and passes. The sum is 64-bit, so it does not wrap.
  if (BitstreamOverrun(bs) || pos + count > bs->size) {
    DebugFprintf(stderr, "{PullMbLayerPCMSamples} ERROR: fewer bytes left than the PCM samples need, will bail ...\n");
    return kErrBadInput;
  }
  const uint8_t *src = bs->start + pos;
  // Samples begin at index 16, leaving the first sixteen entries untouched; a full macroblock ends
  // at index 399.
  for (uint32_t i = 0; i < count; ++i) sampleBuf[16 + i] = int16_t(src[i]);
  // The bytes were taken straight from memory, so the reader still has to be moved past them.
  BitstreamSkipBits(bs, uint64_t(count) * 8);
  return kNoErr;
}

void SetPcmNonZeroCounts(uint8_t *nonZeroCount, int32_t decodeAlpha, uint32_t isAuxPicture) {
  // 16 is the largest count a 4x4 block can have, so neighbours see each block as full. Sixteen
  // luma entries come first, then eight for chroma, which an auxiliary picture leaves as they
  // were.
  memset(nonZeroCount, 16, 16);
  if (!IsAuxPass(decodeAlpha, isAuxPicture)) memset(nonZeroCount + 16, 16, 8);
}

int PullMbLayerPCMBytesCABAC(Bitstream *bs, int16_t *sampleBuf, uint32_t isAuxPicture, CabacDecInfo *cabac,
                             CabacSEInfoSet ab, MacroBlockCtx *ctx, int32_t decodeAlpha) {
  // The dirty marking describes only the context's own level buffer, so another destination does
  // not touch it.
  if (sampleBuf == ctx->mbSampleBuf) MarkPcmSamples(ctx);
  int status = PullMbLayerPCMSamples(bs, sampleBuf, decodeAlpha, isAuxPicture);
  if (status != kNoErr) return status;
  SetPcmNonZeroCounts(ctx->currMbInfo->nonZeroCount, decodeAlpha, isAuxPicture);
  ab[2]->transform_size_8x8_flag = 0;
  ab[2]->numMbPart = 0;
  ctx->mbPredInfoPtr->numMbPart = 0;
  // Arithmetic decoding restarts right after the samples, so this has to follow the copy that
  // moves the reader past them.
  InitCabacDecodingEngine(cabac, bs);
  return kNoErr;
}

// The generic driver hands mbFieldMode to the partition parsers, which the three frame variants
// below do not. framePicture has no effect here.
int PullMacroblockLayer_CAVLC(Bitstream *bs, uint32_t framePicture, int32_t decodeAlpha, uint32_t isAuxPicture,
                              MacroBlockCtx *ctx) {
  (void)framePicture;
  return PullCavlc<CavlcVariant::kGeneric>(bs, decodeAlpha, isAuxPicture, ctx);
}

int PullMacroblockLayer_Frame_CAVLC_IntraSlice(Bitstream *bs, MacroBlockCtx *ctx, int32_t decodeAlpha,
                                               uint32_t isAuxPicture) {
  return PullCavlc<CavlcVariant::kIntraSlice>(bs, decodeAlpha, isAuxPicture, ctx);
}

int PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_PredSlice(Bitstream *bs, MacroBlockCtx *ctx, int32_t decodeAlpha,
                                                            uint32_t isAuxPicture) {
  return PullCavlc<CavlcVariant::kPredSlice>(bs, decodeAlpha, isAuxPicture, ctx);
}

int PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice(Bitstream *bs, MacroBlockCtx *ctx, int32_t decodeAlpha,
                                                              uint32_t isAuxPicture) {
  return PullCavlc<CavlcVariant::kBipredSlice>(bs, decodeAlpha, isAuxPicture, ctx);
}

namespace {

// The elements of a macroblock on one engine copy, from mb_type to the
// residual. *pcm is set for I_PCM, whose samples follow once the engine is
// handed back; *delta receives mb_qp_delta.
int PullCabacElements(MacroBlockCtx *ctx, CabacLocalEngine *engine, CabacContext *contexts, CABACSEInfo *const *ab,
                      uint32_t framePicture, int32_t decodeAlpha, uint32_t isAuxPicture, bool *pcm, int32_t *delta) {
  MbHeader *h = ctx->mbHeaderPtr;
  MbPredInfo *p = ctx->mbPredInfoPtr;
  // Slot 2 is the current macroblock's own record. It is filled in step by step, because the
  // element parsers receive it through ab together with the neighbours' records.
  CABACSEInfo *cur = ab[2];
  const CABACSEInfo *prev = ctx->mbPrev ? &ctx->mbPrev->cabacSEInfo : nullptr;
  // In an MBAFF frame the odd address is the lower macroblock of a pair: address 7 gives 1 and
  // address 6 gives 0. Without MBAFF the result is 0.
  const uint32_t bottom = ctx->MbaffFrameFlag && (ctx->CurrMbAddr & 1);
  const bool aux = IsAuxPass(decodeAlpha, isAuxPicture);

  uint32_t mbType = 0;
  int status = MbType_AE_Pull(engine, contexts, ab, ctx->slice_type, &mbType);
  if (status != kNoErr) return status;
  status = DecodeMacroBlockType(ctx->slice_type, mbType, &h->mb_type_table, &h->mb_type);
  if (status != kNoErr) return status;
  h->mb_type_coded = uint8_t(mbType);
  // Later macroblocks choose their contexts from this record, so it has to mirror the header,
  // including for I_PCM.
  cur->mb_type_table = h->mb_type_table;
  cur->mb_type = h->mb_type;
  h->transform_size_8x8_flag = 0;

  if (IsIPCM(h)) {
    // The next macroblock's QP delta context looks at this value, so it is cleared when no delta
    // is coded.
    cur->mb_qp_delta = 0;
    *pcm = true;
    return kNoErr;
  }
  // The flag is read only in some of the cases below, so a value left in the record would
  // otherwise survive.
  cur->transform_size_8x8_flag = 0;
  if (IsINxN(h) && ctx->transform_8x8_mode_flag)
    h->transform_size_8x8_flag = uint8_t(TransformSize8x8Flag_AE_Pull(engine, contexts, ab));
  status = SetMbPredInfo(h->mb_type_table, h->mb_type, h->transform_size_8x8_flag, p, ctx->mbFieldMode);
  if (status != kNoErr) return status;
  cur->numMbPart = uint8_t(p->numMbPart);

  // Copies the partition count and all sixteen modes into the record. It has to run once the modes
  // are final, which for 8x8 types is after SetSubMbPredInfo, and before the prediction parsers,
  // which get the record through ab.
  auto copyModes = [&] {
    cur->numMbPart = uint8_t(p->numMbPart);
    // Unrolled: sixteen strided byte moves without a loop around them.
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) cur->partPredMode[i] = p->interMbParts.uu[i].mbPartPredMode;
  };
  if (p->mbPredMode == kPredMode_Direct) {
    // Direct macroblocks have no motion syntax, but their modes are still recorded for the
    // neighbours.
    copyModes();
  } else if (IsEightByEightType(h, p)) {
    SubMbType_AE_Pull(engine, contexts, ctx->slice_type, h->sub_mb_type);
    status = SetSubMbPredInfo(p->direct_8x8_inference_flag, h->mb_type_table, h->sub_mb_type, h->subMbPredMode,
                              h->numSubMbPart, p, 0, 3);
    if (status != kNoErr) return status;
    copyModes();
    status = SubMbPred_AE_Pull(engine, contexts, ab, h->mb_type_table, h->mb_type, h->sub_mb_type, h->subMbPredMode,
                               h->numSubMbPart, ctx->mbFieldMode, p, bottom);
    if (status != kNoErr) return status;
  } else {
    copyModes();
    status = MbPred_AE_Pull(engine, contexts, ab, ctx->mbFieldMode, p, aux ? 1 : 0, bottom);
    if (status != kNoErr) return status;
  }

  uint32_t codedValue = 0;
  if (p->mbPredMode != kPredMode_Intra_16x16)
    codedValue = CodedBlockPattern_AE_Pull(engine, contexts, ab, p->chroma_format_idc, aux ? 1 : 0, bottom);
  status = SplitCodedBlockPattern(ctx, codedValue, decodeAlpha, isAuxPicture,
                                  SplitFailureMessage(CavlcVariant::kGeneric, true));
  if (status != kNoErr) return status;
  cur->CodedBlockPatternLuma = h->CodedBlockPatternLuma;
  // An auxiliary picture is recorded as having no chroma, whatever the split stored in the header.
  cur->CodedBlockPatternChroma = aux ? 0 : h->CodedBlockPatternChroma;
  if (SecondTransformFlagPresent(ctx, codedValue))
    h->transform_size_8x8_flag = uint8_t(TransformSize8x8Flag_AE_Pull(engine, contexts, ab));

  if (codedValue == 0 && !IsIntra16x16(h)) {
    // Cleared for the same reason as for I_PCM: no delta is coded, and the next macroblock's
    // context depends on it.
    cur->mb_qp_delta = 0;
    return kNoErr;
  }
  PrepareLevelBuffer(ctx, LevelGroupsOfPattern(IsIntra16x16(h), h->CodedBlockPatternLuma, h->CodedBlockPatternChroma));
  *delta = MbQpDelta_AE_Pull(engine, contexts, prev, cur);
  // The caller narrows the delta to int8_t only when this function succeeds, so an out-of-range
  // value does not reach the header.
  if (*delta < kMin_mb_qp_delta_isminus26 || *delta > kMax_mb_qp_delta_is25) return QpDeltaOutOfRange(
      "PullMacroblockLayer_CABAC");
  // mbFieldMode is shifted down by one for the residual parser: 0 (no MBAFF) becomes -1, a frame
  // macroblock of a pair becomes 0 and a field macroblock becomes 1.
  return Residual_AE_Pull(engine, contexts, ab, framePicture, int32_t(ctx->mbFieldMode) - 1,
                          ctx->currMbInfo->nonZeroCount, ctx->mbSampleBuf, h->transform_size_8x8_flag, ctx);
}

}  // namespace

int PullMacroblockLayer_CABAC(MacroBlockCtx *ctx, Bitstream *bs, uint32_t framePicture, int32_t decodeAlpha,
                              uint32_t isAuxPicture) {
  CabacDecInfo *cabac = ctx->nonOptCabacDecInfoPtr;
  if (!cabac) {
    DebugFprintf(stderr, "{PullMacroblockLayer_CABAC} ERROR: nonOptCabacDecInfoPtr == NULL, will bail ... \n");
    return kErrBadInput;
  }
  CABACSEInfo *cur = &ctx->currMbInfo->cabacSEInfo;
  // The order is fixed by how the parsers index it: left, upper, current, then mbA2. A missing
  // neighbour is null; the current entry is set in every case.
  CABACSEInfo *ab[4] = {ctx->mbA ? &ctx->mbA->cabacSEInfo : nullptr, ctx->mbB ? &ctx->mbB->cabacSEInfo : nullptr, cur,
                        ctx->mbA2 ? &ctx->mbA2->cabacSEInfo : nullptr};
  ctx->mbHeaderPtr->mb_qp_delta = 0;
  // One engine copy for the whole macroblock, handed back to the engine and
  // the reader before anything else reads the stream.
  CabacLocalEngine engine;
  CabacLocalBegin(&engine, cabac);
  bool pcm = false;
  int32_t delta = 0;
  const int status =
      PullCabacElements(ctx, &engine, cabac->contexts, ab, framePicture, decodeAlpha, isAuxPicture, &pcm, &delta);
  // Runs on failure too, ahead of the status test, so the shared engine gets its state back on
  // every path. The PCM reader and the overrun test below depend on it, because they use the
  // stream position.
  CabacLocalEnd(&engine, cabac);
  if (status != kNoErr) return status;
  if (pcm) return PullMbLayerPCMBytesCABAC(bs, ctx->mbSampleBuf, isAuxPicture, cabac, ab, ctx, decodeAlpha);
  if (BitstreamOverrun(bs)) return Overrun("PullMacroblockLayer_CABAC");
  // Stored only after the overrun test, so a truncated macroblock keeps the zero written at the
  // start. It is also zero when no residual was coded.
  ctx->mbHeaderPtr->mb_qp_delta = int8_t(delta);
  return kNoErr;
}

int PullMacroblockLayer(Bitstream *bs, uint32_t framePicture, int32_t decodeAlpha, uint32_t isAuxPicture,
                        MacroBlockCtx *ctx) {
  // CAVLC streams take the generic driver from here; the three frame variants are separate entry
  // points.
  if (ctx->isCABAC) return PullMacroblockLayer_CABAC(ctx, bs, framePicture, decodeAlpha, isAuxPicture);
  return PullMacroblockLayer_CAVLC(bs, framePicture, decodeAlpha, isAuxPicture, ctx);
}
