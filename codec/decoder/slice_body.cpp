// Slice bodies. One engine runs every body; a body is the engine with its own
// macroblock parser, skip set-up, motion derivation and entry checks.
#include "codec/decoder/decode_time_log.h"
#include "codec/decoder/slice_body.h"
#include "codec/loopfilter/mb_store.h"

#include <atomic>
#include <cstring>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/mb_recon.h"
#include "codec/decoder/pred_weight_tables.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/mb/cabac_engine.h"
#include "codec/mb/cabac_syntax.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_layer.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/mv_decode.h"
#include "codec/mb/neighbours.h"

namespace {

// Decodes the macroblocks of one slice, from the first address in its header until the data ends,
// the picture is full or a step fails. Each DecodeSliceBody function fills a Body on its stack
// with SetUpBody, tests what its kind demands and hands over to RunBody. For each macroblock,
// RunBody selects position and neighbours, claims the address, decodes syntax and motion,
// reconstructs, and last stores QPs, slice index and motion for the loop filter. Body carries what
// one macroblock leaves for the next: the running QP, the open group of zero-motion skips and the
// flags read ahead for an MBAFF pair.
enum class BodyKind { kGeneric, kFieldPic, kCavlcBipred, kCavlcPred, kCavlcIntra };

// Lives for one slice body call and owns nothing: its pointers borrow from the context, the
// SliceDec and the parameter sets, which must outlive the call.
struct Body {
  BodyKind kind;
  const char *name;
  DecoContext *context;
  const SeqParamSet *sps;
  const PicParamSet *pps;
  SliceDec *dec;
  MacroBlockCtx *ctx;
  const SliceHeader *sh;
  LoopFilterInfo *lfi;
  // Entry sliceIndex of the loop filter's slice parameters; collects the QP sum and count of this
  // slice.
  SliceLoopFilterParams *record;
  uint32_t sliceIndex;
  uint32_t threadIndex;
  uint32_t decodeAlpha;
  uint32_t isAux;
  bool auxSlice;  // an auxiliary slice in the alpha passes
  bool mbaff;
  bool cabac;
  uint32_t total;  // macroblocks of the picture
  // Running luma QP, 0..51. Coded macroblocks change it by mb_qp_delta, skipped ones inherit it.
  int32_t qp;
  // Set by skipped and inter macroblocks; RunBody reports its inverse as *refreshed, and the
  // inverse of sawCoded as *skipped.
  bool sawInter;
  bool sawCoded;
  // Skipped macroblocks with zero motion that still wait for reconstruction. It has to be finished
  // before a macroblock outside the group is reconstructed, and at the end of the slice.
  ZeroMvGroup group;
  // MBAFF state of the current pair.
  bool prefetchedValid;
  // Field flag read ahead of its macroblock; ReadFieldFlag hands it out once, guarded by
  // prefetchedValid.
  uint32_t prefetchedFlag;
  // CABAC only: the bottom macroblock's skip flag was consumed while its skipped top was handled,
  // and must not be read from the stream again.
  bool bottomSkipKnown;
  uint32_t bottomSkip;
  uint64_t complexityBitPos;  // reader position after the last macroblock, for the decode-time log
  // A skipped top carries no field flag, so a coded bottom after it has to read the pair's flag
  // itself.
  bool topSkipped;
  // Chroma QPs of the last stored macroblock, for the luma QP and offsets
  // they were mapped from; QP changes rarely within a slice.
  bool chromaQpValid;
  int8_t chromaQpOfY;
  int8_t chromaOffsets[2];
  uint8_t chromaQp[2];
};

// The caller has already made the test; the condition is only text for the log. Returning the
// status lets a check log and leave in one statement.
int Fail(const Body &b, const char *condition, int status = kErrBadInput) {
  DebugFprintf(stderr, "{%s} ERROR: %s, will bail ... \n", b.name, condition);
  return status;
}

bool UsesGrouping(const Body &b) { return b.kind != BodyKind::kFieldPic && !b.mbaff; }

// Needs the row pointers and currMbInfo that SetCurrentMb selects. Only the MBAFF variant takes x,
// which there counts macroblocks along a row of pairs, two for each column.
void SetUpNeighbours(Body &b, uint32_t x) {
  SliceDec *dec = b.dec;
  if (b.mbaff)
    SetNeighbourMbPtrs_Mbaff(uint32_t(b.sh->firstMbAddress), dec->mbInfoRowAbove, dec->mbInfoRowCur, b.ctx, x);
  else if (b.kind == BodyKind::kFieldPic)
    SetNeighbourMbPtrs_FieldPic(uint32_t(b.sh->firstMbAddress), dec->mbInfoRowAbove, dec->mbInfoRowCur, b.ctx);
  else
    SetNeighbourMbPtrs_Frame(uint32_t(b.sh->firstMbAddress), dec->mbInfoRowAbove, dec->mbInfoRowCur, b.ctx);
}

// The field mode settled for the current macroblock of an MBAFF pair: the
// MbInfo keeps the flag, a field macroblock addresses its pair's top row.
void ApplyFieldMode(Body &b, uint32_t x) {
  MacroBlockCtx *ctx = b.ctx;
  // Written before the neighbour set-up, so that it runs with the settled mode in place, and again
  // afterwards so that the mode stands whatever the set-up leaves in the field.
  ctx->currMbInfo->cabacSEInfo.mb_field_decoding_flag = ctx->mbFieldMode == 2;
  // The bottom macroblock of a field pair in row 5 gets mby 4, while mbyOwn stays 5 for everything
  // stored per macroblock.
  if (ctx->mbFieldMode == 2) ctx->mby &= ~1;
  SetUpNeighbours(b, x);
  ctx->currMbInfo->cabacSEInfo.mb_field_decoding_flag = ctx->mbFieldMode == 2;
}

int DecodeMotion(Body &b) {
  MacroBlockCtx *ctx = b.ctx;
  // mbFieldMode is 0 outside MBAFF, 1 for a frame pair and 2 for a field pair, so MBAFF
  // macroblocks take the plain versions.
  const bool simd = SimdLevel == 1 && ctx->mbFieldMode == 0;
  if (b.kind == BodyKind::kCavlcPred)
    return simd ? DecodeMotionVectorDecoderOnly_Frame_PredSlice_SSE2(ctx)
                : DecodeMotionVectorDecoderOnly_Frame_PredSlice(ctx);
  return simd ? DecodeMotionVectorDecoderOnly_SSE2(ctx) : DecodeMotionVectorDecoderOnly(ctx);
}

bool IsFieldMacroblock(const Body &b) { return b.sh->field_pic_flag || b.ctx->mbFieldMode == 2; }

// Values of the macroblock that the loop filter needs, and its motion.
int StoreMacroblock(Body &b, bool isPcm) {
  MacroBlockCtx *ctx = b.ctx;
  PicMotionField *motion = ctx->currPic->motionField;
  // Checked before the store, which writes into the slot of this address.
  if (!motion || uint32_t(ctx->CurrMbAddr) >= motion->numMbSlots) return kErrMbAddrBeyondField;
  int status = b.mbaff ? StoreMbMotionToMotionField_Mbaff(ctx, b.threadIndex)
                       : StoreMbMotionToMotionField(ctx, b.threadIndex);
  if (status != kNoErr) return status;
  LoopFilterInfo *lfi = b.lfi;
  // Uses mbyOwn, not mby: ApplyFieldMode moves mby to the top row of a field pair, and both
  // macroblocks would then share one entry. With 10 columns, mbx 3 and mbyOwn 5 give index 53. The
  // product is 64 bits wide so that it cannot wrap ahead of the capacity test.
  const uint64_t index = uint64_t(lfi->numberOfMbCols) * uint32_t(ctx->mbyOwn) + uint32_t(ctx->mbx);
  if (index >= lfi->mbCapacity) return kErrMbAddrBeyondField;
  const MbHeader *h = ctx->mbHeaderPtr;
  // Only the stored value becomes 0 for I_PCM; b.qp keeps running for the next mb_qp_delta.
  const int8_t qp = int8_t(isPcm ? 0 : b.qp);
  lfi->mbSliceIndex[index] = b.sliceIndex;
  lfi->mbQpY[index] = uint8_t(qp);
  // An I_PCM macroblock filters with QP 0, and its chroma with the chroma QP
  // that QP 0 maps to.
  if (!b.chromaQpValid || b.chromaQpOfY != qp || b.chromaOffsets[0] != h->chroma_qp_index_offset ||
      b.chromaOffsets[1] != h->second_chroma_qp_index_offset) {
    // Both offsets belong to the key with the QP, since either one alone changes a mapped chroma
    // value.
    b.chromaQpValid = true;
    b.chromaQpOfY = qp;
    b.chromaOffsets[0] = h->chroma_qp_index_offset;
    b.chromaOffsets[1] = h->second_chroma_qp_index_offset;
    b.chromaQp[0] = GetChromaQp(qp, h->chroma_qp_index_offset);
    b.chromaQp[1] = GetChromaQp(qp, h->second_chroma_qp_index_offset);
  }
  lfi->mbQpCb[index] = b.chromaQp[0];
  lfi->mbQpCr[index] = b.chromaQp[1];
  lfi->mbTransform8x8[index] = h->transform_size_8x8_flag;
  // Byte 0 also tells other threads' deblocking whether the picture is
  // MBAFF: it is set before the slices run and written only when it changes.
  if (lfi->mbPairKind[index] != ctx->mbFieldMode) lfi->mbPairKind[index] = ctx->mbFieldMode;
  return kNoErr;
}

// Does nothing for bodies that never group. A grouped skip returns without reconstruction of its
// own, so later macroblocks rely on this call.
int FinishGroup(Body &b) {
  if (!UsesGrouping(b)) return kNoErr;
  return ZeroMvGroupFinish(&b.group, b.ctx);
}

// A skipped macroblock after its neighbours are set up.
int DecodeSkippedMb(Body &b) {
  MacroBlockCtx *ctx = b.ctx;
  b.sawInter = true;
  int status;
  if (b.kind == BodyKind::kCavlcPred)
    status = DecodeSkippedMacroBlockLayer_Frame_CAVLC_PredSlice(ctx->mbHeaderPtr, ctx->mbPredInfoPtr);
  else if (b.kind == BodyKind::kCavlcBipred)
    status = DecodeSkippedMacroBlockLayer_Frame_CAVLC_BipredSlice(ctx->mbHeaderPtr, ctx->mbPredInfoPtr,
                                                                   SimdLevel != 1);
  else
    status = DecodeSkippedMacroBlockLayer(ctx);
  if (status != kNoErr) return status;
  // A skipped macroblock has no mb_qp_delta, so it takes the running QP unchanged.
  ctx->mbHeaderPtr->QPY = uint8_t(b.qp);
  ctx->mbHeaderPtr->CodedBlockPatternLuma = ctx->mbHeaderPtr->CodedBlockPatternChroma = 0;
  status = DecodeMotion(b);
  if (status != kNoErr) return status;
  if (UsesGrouping(b)) {
    uint8_t refIdx[2];
    // A zero-motion macroblock joins the group and leaves here without being reconstructed on its
    // own. Any other one closes the group first and is then reconstructed directly.
    if (IsZeroMv16x16Mb(ctx, refIdx)) return ZeroMvGroupAdd(&b.group, ctx, refIdx);
    status = ZeroMvGroupFinish(&b.group, ctx);
    if (status != kNoErr) return status;
  }
  return IsFieldMacroblock(b) ? DecodeOneInterMacroBlockNoResidual(ctx) : DecodeOneInterMacroBlockNoResidual_Frame(ctx);
}

int ParseMacroblock(Body &b) {
  MacroBlockCtx *ctx = b.ctx;
  Bitstream *bs = &b.dec->bitstream;
  // Only passes 1 and 3 reach the parser as alpha passes. A decodeAlpha of 2 becomes 0, and the
  // auxiliary flag then drops to 0 with it.
  const int32_t alpha = (b.decodeAlpha == 1 || b.decodeAlpha == 3) ? int32_t(b.decodeAlpha) : 0;
  const uint32_t aux = alpha ? b.isAux : 0;
  switch (b.kind) {
    case BodyKind::kCavlcIntra: return PullMacroblockLayer_Frame_CAVLC_IntraSlice(bs, ctx, alpha, aux);
    case BodyKind::kCavlcPred: return PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_PredSlice(bs, ctx, 0, 0);
    case BodyKind::kCavlcBipred:
      return PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice(bs, ctx, alpha, aux);
    default: return PullMacroblockLayer(bs, b.sh->field_pic_flag ? 0 : 1, alpha, aux, ctx);
  }
}

int DecodeCodedMb(Body &b) {
  MacroBlockCtx *ctx = b.ctx;
  MbHeader *h = ctx->mbHeaderPtr;
  // Comes before parsing and reconstruction, so the skipped macroblocks ahead of this one are
  // complete when it is decoded.
  int status = FinishGroup(b);
  if (status != kNoErr) return status;
  b.sawCoded = true;
  status = ParseMacroblock(b);
  if (status != kNoErr) return status;
  // Boils down to the P and B CAVLC bodies: they refuse a slice whose type is intra.
  if (b.kind != BodyKind::kGeneric && b.kind != BodyKind::kFieldPic && IsIntraSliceType(ctx->slice_type) &&
      b.kind != BodyKind::kCavlcIntra)
    return Fail(b, "IS_INTRA_SLICE(mbPtr->slice_type)");
  if (h->mb_qp_delta < kMin_mb_qp_delta_isminus26 || h->mb_qp_delta > kMax_mb_qp_delta_is25)
    return Fail(b, "mb_qp_delta < kMin_mb_qp_delta_isminus26 || mb_qp_delta > kMax_mb_qp_delta_is25");
  // Wraps within 0..51: QP 50 with delta 5 gives 107 % 52 = 3, and QP 2 with delta -5 gives 49.
  // Adding 52 keeps the dividend positive, since the delta is at least -26.
  b.qp = (b.qp + h->mb_qp_delta + 52) % 52;
  h->QPY = uint8_t(b.qp);
  const bool isPcm = h->mb_type_table == kMBType_I && h->mb_type == kMBTypeIndex_I_PCM;
  // I_PCM macroblocks stay out of the slice's QP statistics, as do skipped ones, which never come
  // through here.
  if (!isPcm) {
    b.record->qpSum += uint32_t(b.qp);
    b.record->qpCount += 1;
  }
  if (b.kind == BodyKind::kCavlcIntra && h->mb_type_table != kMBType_I)
    return Fail(b, "kMBType_I != mbHeaderPtr->mb_type_table");
  if (h->mb_type_table == kMBType_I) {
    // I_PCM carries its samples directly, so there is no prediction or residual and a copy is
    // enough.
    if (isPcm) return CopyMbReconstructionToPicture(ctx);
    if (b.auxSlice) {
      // Auxiliary pictures of field pictures are parsed but not reconstructed.
      if (b.kind == BodyKind::kFieldPic) return kNoErr;
      return DecodeOneIntraMacroBlock_AuxPic(ctx);
    }
    return IsFieldMacroblock(b) ? DecodeOneIntraMacroBlock_FieldPic(ctx) : DecodeOneIntraMacroBlock(ctx);
  }
  if (h->mb_type_table < kMBType_P_SP || h->mb_type_table > kMBType_B_Skip)
    return Fail(b, "currenly only support I, P, and B macroblock types");
  b.sawInter = true;
  status = DecodeMotion(b);
  if (status != kNoErr) return status;
  // Three outcomes: the failure code ends the slice, 1 also stores the mask of nonzero
  // coefficients for the loop filter, and any other value is plain success.
  const int r = IsFieldMacroblock(b) ? DecodeOneInterMacroBlock(ctx) : DecodeOneInterMacroBlock_Frame(ctx);
  if (r == kInterMbPredictionFailed) return kErrBadInput;
  if (r == 1) {
    // The macroblock's own row again, for the same reason as in StoreMacroblock.
    const uint32_t row = uint32_t(ctx->mbyOwn);
    if (SimdLevel == 1 && ctx->mbFieldMode == 0)
      StoreMbNonZeroCoefMask_SSE2(ctx->lfiPtr, uint32_t(ctx->mbx), row, ctx->currMbInfo->nonZeroCount);
    else
      StoreMbNonZeroCoefMask(ctx->lfiPtr, uint32_t(ctx->mbx), row, ctx->currMbInfo->nonZeroCount);
  }
  return kNoErr;
}

// Gives a prefetched flag first, else reads one bit for CAVLC or decodes a bin for CABAC. A second
// read of the same flag would shift all the syntax that follows.
uint32_t ReadFieldFlag(Body &b) {
  if (b.prefetchedValid) {
    b.prefetchedValid = false;
    return b.prefetchedFlag;
  }
  if (!b.cabac) return BitstreamReadFlag(&b.dec->bitstream);
  MacroBlockCtx *ctx = b.ctx;
  CABACSEInfo *ab[4] = {ctx->mbA ? &ctx->mbA->cabacSEInfo : nullptr, nullptr, &ctx->currMbInfo->cabacSEInfo,
                        nullptr};
  // 2 * mbx is the position of the pair's top macroblock along the pair row, so top and bottom
  // macroblocks ask with the same position.
  SetTopPairCabacSEInfo(uint32_t(b.sh->firstMbAddress), b.dec->mbInfoRowAbove, b.dec->mbInfoRowCur, ctx,
                        2 * uint32_t(ctx->mbx), ab);
  return MbFieldDecodingFlag_AE_Pull(ctx->nonOptCabacDecInfoPtr, ab);
}

// After every macroblock: storage, the end-of-slice test and the next
// address. *more receives whether slice data follows.
int AfterMacroblock(Body &b, bool isPcm, uint32_t *more, int32_t *lastMbIdx) {
  MacroBlockCtx *ctx = b.ctx;
  int status = StoreMacroblock(b, isPcm);
  if (status != kNoErr) return status;
  Bitstream *bs = &b.dec->bitstream;
  // Charges the macroblock with the bits read since the previous one; the position is tracked only
  // while decode times are wanted.
  if (b.context->decodeTimeFps) {
    const uint64_t pos = BitstreamBitPosition(bs);
    DecoAccumulateMbComplexity(b.context, b.dec, *ctx, uint32_t(pos - b.complexityBitPos));
    b.complexityBitPos = pos;
  }
  // Tested after storage but before *lastMbIdx moves, so a macroblock that overran the data fails
  // the slice and is not reported as its last.
  if (BitstreamOverrun(bs)) return Fail(b, "slice data read past the end of the unit");
  if (b.kind != BodyKind::kGeneric && b.kind != BodyKind::kFieldPic && b.pps->entropy_coding_mode_flag)
    return Fail(b, "picParamSetPtr->entropy_coding_mode_flag != kEntropyCodingMode_CAVLC_is0");
  *lastMbIdx = ctx->CurrMbAddr;
  if (b.cabac) {
    // A pair is never split between slices, so CABAC codes no end-of-slice flag after a top
    // macroblock; decoding one would eat a bin of the bottom one. For CAVLC, *more stays as the
    // caller set it.
    if (b.mbaff && !(ctx->CurrMbAddr & 1)) *more = 1;
    else *more = !CabacDecodeTerminate(ctx->nonOptCabacDecInfoPtr);
  }
  return kNoErr;
}

// Takes macroblock `address` for this slice; -1 when another slice of the
// picture has it already (overlapping slices of a damaged picture).
int ClaimMb(Body &b, uint32_t address) {
  // Guards the index into mbClaimed and the limits below.
  if (address >= b.context->totalMbs) return kErrBadInput;
  if (b.context->sliceMbLimits && address >= b.context->sliceMbLimits[b.sliceIndex])
    return Fail(b, "slice runs into the next slice of the picture");
  std::atomic_ref<uint8_t> claim(b.context->mbClaimed[address]);
  // When threads share the claims, the exchange lets exactly one of two rivals see 0. Relaxed
  // order is enough for that, as the atomicity alone decides the winner. Unshared claims make do
  // with a load here and a store after the test.
  const bool taken = b.context->mbClaimsShared ? claim.exchange(1, std::memory_order_relaxed) != 0
                                               : claim.load(std::memory_order_relaxed) != 0;
  if (taken) return Fail(b, "macroblock already decoded by another slice");
  if (!b.context->mbClaimsShared) claim.store(1, std::memory_order_relaxed);
  return kNoErr;
}

// Passes both row widths: 2 * w addresses for a row of MBAFF pairs, w for a plain row.
// SetCurrentMb picks by MbaffFrameFlag.
int PositionMb(Body &b, uint32_t address, uint32_t *x, uint32_t *y) {
  b.ctx->CurrMbAddr = int32_t(address);
  const uint32_t w = b.context->PicWidthInMbs;
  return SetCurrentMb(2 * w, w, x, y, b.dec, b.threadIndex);
}

// Each turn of the main loop is one pass: a run of skipped macroblocks, possibly empty, then at
// most one coded one. CAVLC gives the run as a number; CABAC gives a flag per macroblock, so its
// run is 0 or 1. Returns made before the loop leave the three outputs untouched, so callers must
// initialise them.
int RunBody(Body &b, int32_t *lastMbIdx, uint32_t *refreshed, uint32_t *skipped) {
  MacroBlockCtx *ctx = b.ctx;
  const SliceHeader *sh = b.sh;
  Bitstream *bs = &b.dec->bitstream;
  b.total = b.context->PicWidthInMbs * b.context->PicHeightInMbs;
  uint32_t addr = uint32_t(sh->firstMbAddress);
  if (addr >= b.total) return kNoErr;
  // For example, pic_init_qp_minus26 of 2 and slice_qp_delta of -5 start the slice at QP 23. The
  // range test precedes the CABAC contexts, which are derived from this value.
  b.qp = 26 + b.pps->pic_init_qp_minus26 + sh->slice_qp_delta;
  if (b.qp < 0 || b.qp > 51) return Fail(b, "SliceQPY outside 0..51", kErrBadStream);
  if (b.cabac) {
    if (!ctx->nonOptCabacDecInfoPtr) {
      DebugFprintf(stderr, "{DecodeSliceBody} ERROR: nonOptCabacDecInfoPtr == NULL, will bail ... \n");
      return kErrBadInput;
    }
    // Starts at the reader's current position, so it has to run before any CABAC flag of the slice
    // is decoded.
    InitCabacDecodingEngine(ctx->nonOptCabacDecInfoPtr, bs);
    InitCabacContextsForSlice(ctx->nonOptCabacDecInfoPtr, uint32_t(sh->slice_type), sh->cabac_init_idc,
                              int8_t(b.qp));
  }
  // Seeds the statistics with one entry just below the skip threshold: a threshold of 32 gives
  // 2016 / 64 = 31. The count is thus at least 1, and a slice of skipped macroblocks alone
  // averages to the seed.
  b.record->qpSum = b.context->nonRefDeblockSkipQp * 63 / 64;
  b.record->qpCount = 1;
  const bool intraSlice = IsIntraSliceType(uint32_t(sh->slice_type));
  uint32_t more = 1;
  int status = kNoErr;
  while (more && addr < b.total && status == kNoErr) {
    uint32_t x, y;
    status = PositionMb(b, addr, &x, &y);
    if (status != kNoErr) break;
    // An even address opens a new pair, whose mode is not settled yet. An odd one keeps what its
    // top macroblock decided.
    if (!(addr & 1)) {
      ctx->mbFieldMode = 0;
      b.topSkipped = false;
    }
    bool neighboursReady = false;
    uint32_t skipRun = 0;  // skipped macroblocks before the coded one of this pass
    bool coded = true;
    if (!intraSlice && b.cabac) {
      SetUpNeighbours(b, x);
      neighboursReady = true;
      uint32_t skip;
      // This flag was already decoded during the top macroblock's pass, so only its value is put
      // in place.
      if (b.mbaff && (addr & 1) && b.bottomSkipKnown) {
        skip = b.bottomSkip;
        ctx->currMbInfo->cabacSEInfo.mb_skip_flag = uint8_t(skip);
      } else {
        CABACSEInfo *ab[4] = {ctx->mbA ? &ctx->mbA->cabacSEInfo : nullptr,
                              ctx->mbB ? &ctx->mbB->cabacSEInfo : nullptr, &ctx->currMbInfo->cabacSEInfo, nullptr};
        skip = MbSkipFlag_AE_Pull(ctx->nonOptCabacDecInfoPtr, ab, uint32_t(sh->slice_type));
      }
      b.bottomSkipKnown = false;
      if (b.mbaff && !(addr & 1) && skip) {
        // The top macroblock is skipped: the bottom one's skip flag, and its
        // field flag when it is coded, decide the pair's field mode now.
        const uint8_t inferred = ctx->inferredMbFieldMode;
        uint32_t bx, by;
        // Steps onto the bottom macroblock for a moment, because its skip flag must be decoded
        // with its own neighbours.
        status = PositionMb(b, addr + 1, &bx, &by);
        if (status != kNoErr) break;
        SetUpNeighbours(b, bx);
        CABACSEInfo *ab[4] = {ctx->mbA ? &ctx->mbA->cabacSEInfo : nullptr,
                              ctx->mbB ? &ctx->mbB->cabacSEInfo : nullptr, &ctx->currMbInfo->cabacSEInfo, nullptr};
        b.bottomSkip = MbSkipFlag_AE_Pull(ctx->nonOptCabacDecInfoPtr, ab, uint32_t(sh->slice_type));
        b.bottomSkipKnown = true;
        if (!b.bottomSkip) {
          b.prefetchedFlag = ReadFieldFlag(b);
          b.prefetchedValid = true;
          // Flag 0 becomes mode 1 (frame) and flag 1 becomes mode 2 (field).
          ctx->mbFieldMode = uint8_t(b.prefetchedFlag + 1);
        } else {
          // Neither macroblock carries a field flag, so the pair takes the mode inferred from its
          // neighbours, or frame mode without one.
          ctx->mbFieldMode = inferred ? inferred : 1;
        }
        // Back to the top macroblock. Positioning again reselects currMbInfo and resets its
        // fields, so neighbours and skip flag have to be set once more.
        status = PositionMb(b, addr, &x, &y);
        if (status != kNoErr) break;
        SetUpNeighbours(b, x);
        ctx->currMbInfo->cabacSEInfo.mb_skip_flag = 1;
      }
      if (skip) {
        skipRun = 1;
        coded = false;
      }
    } else if (!intraSlice) {
      skipRun = BitstreamReadUe(bs);
      // addr is below the total here, so the subtraction cannot wrap. With 396 macroblocks and
      // addr 390, a run of 6 just fits and 7 fails.
      if (BitstreamOverrun(bs) || skipRun > b.total - addr) {
        status = Fail(b, "mb_skip_run beyond the picture");
        break;
      }
      // A run may end the slice; then no coded macroblock follows it.
      more = more_rbsp_data(bs);
      coded = more != 0;
      // The coded macroblock after a run is either a top one or a bottom one whose top was
      // skipped, so its field flag comes next in both cases. Reading it now lets a skipped top of
      // the same pair use it.
      if (b.mbaff && skipRun >= 1 && more) {
        b.prefetchedFlag = BitstreamReadFlag(bs);
        b.prefetchedValid = true;
      }
    }
    // Skipped macroblocks of the pass.
    for (uint32_t k = 0; k < skipRun; ++k) {
      // The first macroblock of the run was positioned at the start of the pass.
      if (k > 0) {
        status = PositionMb(b, addr, &x, &y);
        if (status != kNoErr) break;
        if (!(addr & 1)) ctx->mbFieldMode = 0;
        neighboursReady = false;
      }
      // Claimed before reconstruction, so an address that another slice holds is not decoded over.
      status = ClaimMb(b, addr);
      if (status != kNoErr) break;
      if (!neighboursReady) SetUpNeighbours(b, x);
      neighboursReady = false;
      if (b.kind == BodyKind::kCavlcBipred && addr >= b.context->PicWidthInMbs * b.context->FrameHeightInMbs) {
        status = kErrSkipRunBeyondFrame;
        break;
      }
      if (b.mbaff) {
        if (ctx->mbFieldMode == 0) {
          // True for a skipped top whose bottom is the coded macroblock of this pass. With a run
          // of 3 from address 4, macroblock 6 is such a top: 7 is coded, and its prefetched flag
          // rules the pair. Other undecided pairs fall back on inference.
          const bool lastBeforeCodedBottom = !b.cabac && k + 1 == skipRun && more && !(addr & 1);
          if (lastBeforeCodedBottom && b.prefetchedValid) {
            ctx->mbFieldMode = uint8_t(b.prefetchedFlag + 1);
            ctx->inferredMbFieldMode = 0;
          } else {
            ctx->mbFieldMode = ctx->inferredMbFieldMode ? ctx->inferredMbFieldMode : 1;
          }
        }
        ApplyFieldMode(b, x);
        if (b.cabac) ctx->currMbInfo->cabacSEInfo.mb_skip_flag = 1;
        // A skipped bottom macroblock clears the flag again, so it never carries over into the
        // next pair.
        b.topSkipped = !(addr & 1);
      }
      status = DecodeSkippedMb(b);
      if (status != kNoErr) break;
      status = AfterMacroblock(b, false, &more, lastMbIdx);
      if (status != kNoErr) break;
      addr = NextMbAddress(addr, b.context->PicWidthInMbs);
      if (b.cabac && !more) break;
    }
    // The loop condition sorts these cases out: an error or the end of data stops it, while a
    // CABAC skip goes on with the next address.
    if (status != kNoErr || !coded || !more || addr >= b.total) continue;
    // The coded macroblock of the pass.
    if (skipRun > 0) {
      status = PositionMb(b, addr, &x, &y);
      if (status != kNoErr) break;
      if (!(addr & 1)) ctx->mbFieldMode = 0;
      neighboursReady = false;
    }
    status = ClaimMb(b, addr);
    if (status != kNoErr) break;
    if (!neighboursReady) SetUpNeighbours(b, x);
    if (b.mbaff) {
      // A bottom macroblock after a coded top has no flag of its own and keeps the top's mode.
      if (!(addr & 1) || b.topSkipped) ctx->mbFieldMode = uint8_t(ReadFieldFlag(b) + 1);
      ApplyFieldMode(b, x);
      b.topSkipped = false;
    }
    status = DecodeCodedMb(b);
    if (status != kNoErr) break;
    const MbHeader *h = ctx->mbHeaderPtr;
    const bool isPcm = h->mb_type_table == kMBType_I && h->mb_type == kMBTypeIndex_I_PCM;
    // Tested right after parsing, when the reader stands behind this macroblock. CABAC gets its
    // answer in AfterMacroblock instead.
    if (!b.cabac) more = more_rbsp_data(bs);
    status = AfterMacroblock(b, isPcm, &more, lastMbIdx);
    if (status != kNoErr) break;
    addr = NextMbAddress(addr, b.context->PicWidthInMbs);
  }
  // Runs after a failure too, so skips already accepted into the group are still completed. The
  // first error takes precedence over one from here.
  const int finish = FinishGroup(b);
  if (status == kNoErr) status = finish;
  *refreshed = !b.sawInter;
  *skipped = !b.sawCoded;
  return status;
}

int SetUpBody(Body &b, BodyKind kind, const char *name, DecoContext *context, const SeqParamSet *sps,
              const PicParamSet *pps, SliceDec *dec, uint32_t sliceIndex, uint32_t threadIndex, uint32_t decodeAlpha,
              uint32_t isAuxPicture) {
  // Whatever is not assigned below starts as zero or false, including the group, the prefetch
  // state and the chroma QP cache.
  std::memset(&b, 0, sizeof(b));
  b.kind = kind;
  b.name = name;
  b.context = context;
  b.sps = sps;
  b.pps = pps;
  b.dec = dec;
  b.ctx = &dec->macroBlock;
  b.sh = &dec->sliceHeader;
  b.lfi = context->lfiPtr;
  b.sliceIndex = sliceIndex;
  b.threadIndex = threadIndex;
  b.decodeAlpha = decodeAlpha;
  b.isAux = isAuxPicture;
  b.auxSlice = (decodeAlpha == 1 || decodeAlpha == 3) && isAuxPicture;
  b.mbaff = b.ctx->MbaffFrameFlag != 0;
  b.cabac = b.ctx->isCABAC != 0;
  // Starts the count behind the slice header, so the first macroblock is not charged with the
  // header's bits.
  b.complexityBitPos = BitstreamBitPosition(&dec->bitstream);
  if (sliceIndex >= b.lfi->sliceParamsCapacity) return kParamErr;
  b.record = &b.lfi->sliceParams[sliceIndex];
  return kNoErr;
}

}  // namespace

int SelectMbInfoRows(SliceDec *dec, uint32_t threadIndex, uint32_t x, uint32_t y) {
  // Two rows swap roles by parity. Row 4 is kept in mbInfoRows[1]; for row 5 that one becomes the
  // row above and mbInfoRows[0] is overwritten. In MBAFF, y counts rows of pairs.
  dec->mbInfoRowCur = dec->mbInfoRows[1 - (y % 2)];
  dec->mbInfoRowAbove = dec->mbInfoRows[y % 2];
  // In MBAFF, x runs to twice the picture width in macroblocks, so the rows must be long enough
  // for both macroblocks of each pair.
  if (x >= dec->mbInfoRowLen) return kErrBadInput;
  MacroBlockCtx *ctx = &dec->macroBlock;
  ctx->currMbInfo = &dec->mbInfoRowCur[x];
  PicMotionField *motion = ctx->currPic ? ctx->currPic->motionField : nullptr;
  if (!motion || threadIndex >= motion->arenaCount || !motion->arenas[threadIndex]) return kErrBadInput;
  // The partition entries come from the arena of this thread's index. Running out of memory is
  // reported apart from the bad-input cases above.
  void *unit = BlockArenaReserve(motion->arenas[threadIndex]);
  if (!unit) return kMemFullErr;
  ctx->currMbInfo->mbParts = static_cast<MbPartEntry *>(unit);
  return kNoErr;
}

int SetCurrentMb(uint32_t pairRowWidth, uint32_t width, uint32_t *x, uint32_t *y, SliceDec *dec,
                 uint32_t threadIndex) {
  MacroBlockCtx *ctx = &dec->macroBlock;
  const uint32_t addr = uint32_t(ctx->CurrMbAddr);
  // MBAFF addresses go down each pair before moving right. With 10 columns pairRowWidth is 20, so
  // address 23 gives y 1 and x 3, hence mbx 1 and mby 2 * 1 + 1 = 3.
  if (ctx->MbaffFrameFlag) {
    *y = addr / pairRowWidth;
    *x = addr % pairRowWidth;
    ctx->mbx = int32_t(*x / 2);
    ctx->mby = int32_t(2 * *y + (*x % 2));
  } else {
    // Macroblocks mostly follow the previous one: step from its position
    // and keep the step only when it lands on the address (which makes the
    // position unique); otherwise divide.
    uint32_t nx = uint32_t(ctx->mbx) + 1, ny = uint32_t(ctx->mby);
    if (nx >= width) {
      nx = 0;
      ++ny;
    }
    if (nx < width && uint64_t(ny) * width + nx == addr) {
      *x = nx;
      *y = ny;
    } else {
      *y = addr / width;
      *x = addr % width;
    }
    ctx->mbx = int32_t(*x);
    ctx->mby = int32_t(*y);
  }
  // Keeps the true row, because ApplyFieldMode may clear the low bit of mby later.
  ctx->mbyOwn = ctx->mby;
  const int status = SelectMbInfoRows(dec, threadIndex, *x, *y);
  if (status != kNoErr) return status;
  ctx->currMbInfo->mbAddr = addr;
  // The entry is reused every second row, so a flag left by an earlier macroblock must not
  // survive.
  ctx->currMbInfo->cabacSEInfo.mb_field_decoding_flag = 0;
  ctx->mbHeaderPtr->transform_size_8x8_flag = 0;
  return kNoErr;
}

// Takes CAVLC and CABAC, MBAFF or not, and makes no check of slice type or coding mode on entry.
int DecodeSliceBody(JVT_SLICE_BODY_ARGS) {
  Body b;
  int status = SetUpBody(b, BodyKind::kGeneric, "DecodeSliceBody", context, sps, pps, dec, sliceIndex, threadIndex,
                         decodeAlpha, isAuxPicture);
  if (status != kNoErr) return status;
  return RunBody(b, lastMbIdx, refreshed, skipped);
}

int DecodeSliceBody_FieldPic(JVT_SLICE_BODY_ARGS) {
  Body b;
  int status = SetUpBody(b, BodyKind::kFieldPic, "DecodeSliceBody_FieldPic", context, sps, pps, dec, sliceIndex,
                         threadIndex, decodeAlpha, isAuxPicture);
  if (status != kNoErr) return status;
  // Keeps RunBody out of its pair handling, as the macroblocks of a field picture form no pairs.
  b.mbaff = false;
  return RunBody(b, lastMbIdx, refreshed, skipped);
}

namespace {

// The entry checks of the three frame CAVLC bodies.
int CheckCavlcFrameBody(const Body &b) {
  if (b.cabac) return Fail(b, "mbPtr->isCABAC");
  // Looks at the sequence flag rather than b.mbaff, so even a picture without pairs is refused
  // when its sequence permits them.
  if (b.sps->mb_adaptive_frame_field_flag) return Fail(b, "seqParamSetPtr->mb_adaptive_frame_field_flag");
  if (b.sh->field_pic_flag) return Fail(b, "sliceHeaderPtr->field_pic_flag");
  return kNoErr;
}

}  // namespace

int DecodeSliceBody_Frame_CAVLC_OneActiveL0L1_BipredSlice(JVT_SLICE_BODY_ARGS) {
  Body b;
  int status = SetUpBody(b, BodyKind::kCavlcBipred, "DecodeSliceBody_Frame_CAVLC_OneActiveL0L1_BipredSlice", context,
                         sps, pps, dec, sliceIndex, threadIndex, decodeAlpha, isAuxPicture);
  if (status != kNoErr) return status;
  if (!IsBSliceType(uint32_t(b.sh->slice_type))) return Fail(b, "!( IS_B_SLICE(sliceHeaderPtr->slice_type) )");
  status = CheckCavlcFrameBody(b);
  if (status != kNoErr) return status;
  return RunBody(b, lastMbIdx, refreshed, skipped);
}

int DecodeSliceBody_Frame_CAVLC_OneActiveL0L1_PredSlice(JVT_SLICE_BODY_ARGS) {
  Body b;
  int status = SetUpBody(b, BodyKind::kCavlcPred, "DecodeSliceBody_Frame_CAVLC_OneActiveL0L1_PredSlice", context, sps,
                         pps, dec, sliceIndex, threadIndex, decodeAlpha, isAuxPicture);
  if (status != kNoErr) return status;
  const uint32_t t = uint32_t(b.sh->slice_type);
  // H.264 gives P slices two values: 0, and 5 when all slices of the picture are P.
  if (t != 0 && t != 5) return Fail(b, "!( IS_P_SLICE(sliceHeaderPtr->slice_type)        )");
  status = CheckCavlcFrameBody(b);
  if (status != kNoErr) return status;
  return RunBody(b, lastMbIdx, refreshed, skipped);
}

int DecodeSliceBody_Frame_CAVLC_IntraSlice(JVT_SLICE_BODY_ARGS) {
  Body b;
  int status = SetUpBody(b, BodyKind::kCavlcIntra, "DecodeSliceBody_Frame_CAVLC_IntraSlice", context, sps, pps, dec,
                         sliceIndex, threadIndex, decodeAlpha, isAuxPicture);
  if (status != kNoErr) return status;
  if (!IsISliceType(uint32_t(b.sh->slice_type))) return Fail(b, "!( IS_I_SLICE(sliceHeaderPtr->slice_type) )");
  status = CheckCavlcFrameBody(b);
  if (status != kNoErr) return status;
  // The two results are then replaced by 1 and 0 whatever the status, so an intra slice counts as
  // refreshed and not skipped even if it failed early.
  status = RunBody(b, lastMbIdx, refreshed, skipped);
  *refreshed = 1;
  *skipped = 0;
  return status;
}
