/*
 * Codes one slice of the current picture from its header to its trailing bits, on a context that a
 * slice job brings along. EncodeSlice prepares the bit writer, the reference lists, the header and
 * the slice's loop-filter record, and EncodeSliceMbs then decides, reconstructs, writes and
 * records one macroblock after another. The running QP and the skip run carry state between
 * macroblocks and have to follow what a decoder derives from the stream. Slices share the core,
 * the picture and the loop filter's arrays, in which a slice fills the entries of its own
 * macroblocks. EncodeSlice gives the context back to the pool on success and on failure.
 */
#include "codec/encoder/slice_encode.h"

#include <atomic>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_pool.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/slice_decode.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/decision/faster_decision.h"
#include "codec/encoder/frame_ordering.h"
#include "codec/encoder/context/mb_slice_ctx.h"
#include "codec/encoder/entropy/mb_writer.h"
#include "codec/encoder/picture_driver.h"
#include "codec/encoder/slice_feedback.h"
#include "codec/encoder/slice_scaling_lists.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/loopfilter/mb_store.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/slice_writer.h"

namespace {

// Logs the condition and hands the status back, so that a caller can report and return in one
// expression.
int Fail(const char *function, const char *condition, int status) {
  DebugFprintf(stderr, "{%s} ERROR: %s, will bail ... \n", function, condition);
  return status;
}

bool IsSkippedKind(const MbHeader *h) {
  return h->mb_type_table == kMBType_P_Skip || h->mb_type_table == kMBType_B_Skip;
}

// The decoder reads mb_qp_delta only where the syntax carries it: never for
// a skipped macroblock, and for a non-Intra16x16 one only with a coded
// block pattern.
bool CarriesQpDelta(const MbHeader *h) {
  if (IsSkippedKind(h)) return false;
  const bool intra16x16 = h->mb_type_table == kMBType_I && h->mb_type != kMBTypeIndex_I_NxN &&
                          h->mb_type != kMBTypeIndex_I_PCM;
  return intra16x16 || h->CodedBlockPatternLuma != 0 || h->CodedBlockPatternChroma != 0;
}

}  // namespace

void SetLoopFilterMbStates(LoopFilterInfo *lfi, int first, int end, uint8_t value) {
  // The range excludes end. An empty range or a missing loop filter is no error and changes
  // nothing.
  if (!lfi || first >= end) return;
  LF_SetMbStates(lfi, uint32_t(first), uint32_t(end), value);
}

// Raises the QP of macroblocks with more texture than the picture's average and lowers it for
// smoother ones, by at most a quarter of the picture QP. Without texture data for the macroblock
// the picture QP is used, still held to the range at the end.
int8_t GetMbQp(const EncoderCore *core, int mbAddr, int8_t pictureQp) {
  // Without adaptive quantisation the picture QP goes through untouched, so it may be below 12.
  if (core->adaptiveQuant == 0) return pictureQp;
  int qp = pictureQp;
  const TextureStats *t = core->currPic ? &core->currPic->textureStats : nullptr;
  // n: the picture's average texture root, v: the macroblock's; the scale
  // (at most 1) narrows the swing of pictures that a multipass run marked
  // as less complex than its reference.
  const int n = t ? t->textureRoot : 0;
  // The test for n above 0 also protects the division below, and the address is checked against
  // the number of entries in the texture map.
  if (n > 0 && t->mbTextureRoot && mbAddr >= 0 && uint32_t(mbAddr) < t->numMbs) {
    const float f = t->scale;
    // m is the largest change allowed. At QP 32 and scale 1 it is 8; with an average root of 100,
    // a macroblock at 150 gets +2 and QP 34, while one at 400 would get +12 and is held to +8 and
    // QP 40.
    int m = f >= 1.0f ? qp / 4 : int(qp * 0.25 * double(f));
    // A negative picture QP would make m negative and turn the two limits below around.
    if (m < 0) m = 0;
    const int v = t->mbTextureRoot[mbAddr];
    int delta = int(double(f) * 4.0 * double(v - n) / double(n));
    if (delta < -m) delta = -m;
    if (delta > m) delta = m;
    qp = qp + delta < 0 ? 0 : (qp + delta > 51 ? 51 : qp + delta);
  }
  // The adaptive path keeps QPs at 12 and above.
  if (qp < 12) qp = 12;
  if (qp > 51) qp = 51;
  return int8_t(qp);
}

// The slice takes the QP of its first macroblock, so with adaptive quantisation that macroblock
// starts with a delta of 0 as long as the decision keeps its QP.
int8_t GetSliceQp(const EncoderCore *core, int firstMb, int8_t pictureQp) {
  return GetMbQp(core, firstMb, pictureQp);
}

// Fills the header from the parameter sets, the lists and the context. The context's sliceQp,
// filterMode, filter offsets and direct-prediction flag are read here, so they have to be set
// before the call. Syntax that the encoder does not produce is refused with kErrUnsupported.
int SetUpSliceHeader(EncoderSliceContext *ctx, const SeqParamSet *sps, const PicParamSet *pps,
                     const BufMgtRefLists *lists, int sliceType, int frameNum, int poc, int nalUnitType, int firstMb,
                     int fieldPic, int bottomField, int frameIndex, bool auxOfIdrPicture) {
  SliceHeader *sh = &ctx->sliceHeader;
  // Fields not assigned below count as 0, which several branches rely on, such as the filter
  // offsets for modes 1 and 2.
  std::memset(sh, 0, sizeof(*sh));
  sh->pic_parameter_set_id = 0;
  sh->frame_num = frameNum;
  // A stream of frames only has no field syntax, so the two field arguments are dropped rather
  // than written.
  sh->field_pic_flag = sps->frame_mbs_only_flag ? 0 : fieldPic;
  sh->bottom_field_flag = sps->frame_mbs_only_flag ? 0 : bottomField;
  sh->first_mb_in_slice = firstMb;
  sh->firstMbAddress = firstMb;
  sh->nal_unit_type = nalUnitType;
  sh->slice_type = sliceType;
  // Consecutive IDR pictures must differ in idr_pic_id; the low two bits of the frame index make
  // neighbours differ, as 3, 4 and 5 give 3, 0 and 1.
  if (nalUnitType == kNalUnitTypeIdrSlice || (nalUnitType == kNalUnitTypeAuxSlice && auxOfIdrPicture))
    sh->idr_pic_id = frameIndex & 3;
  sh->auxOfIdrPicture = nalUnitType == kNalUnitTypeAuxSlice && auxOfIdrPicture ? 1 : 0;
  if (sps->pic_order_cnt_type != 0) return Fail("SetUpSliceHeader", "pic_order_cnt_type != 0", kErrUnsupported);
  // MaxPicOrderCntLsb is a power of two, so the mask keeps the low bits: with 16, a count of 18 is
  // sent as 2 and -2 as 14.
  sh->pic_order_cnt_lsb = poc & (sps->MaxPicOrderCntLsb - 1);
  sh->delta_pic_order_cnt_bottom = 0;
  if (pps->redundant_pic_cnt_present_flag)
    return Fail("SetUpSliceHeader", "redundant_pic_cnt_present_flag", kErrUnsupported);
  if (IsBSliceType(uint32_t(sliceType))) sh->direct_spatial_mv_pred_flag = ctx->direct_spatial_mv_pred_flag;
  // The syntax stores the count minus one and cannot express an empty list, so an empty list is
  // written as one entry.
  const int32_t n0 = lists->numRefIdxL0 > 0 ? lists->numRefIdxL0 : 1;
  const int32_t n1 = lists->numRefIdxL1 > 0 ? lists->numRefIdxL1 : 1;
  sh->num_ref_idx_l0_active_minus1 = n0 - 1;
  sh->num_ref_idx_l1_active_minus1 = n1 - 1;
  // The counts are sent only where they differ from the defaults in the picture parameter set; a P
  // slice looks at list 0 alone.
  if (IsPSliceType(uint32_t(sliceType)) || IsBSliceType(uint32_t(sliceType)))
    sh->num_ref_idx_active_override_flag =
        (sh->num_ref_idx_l0_active_minus1 != pps->num_ref_idx_l0_active_minus1) ||
        (IsBSliceType(uint32_t(sliceType)) && sh->num_ref_idx_l1_active_minus1 != pps->num_ref_idx_l1_active_minus1);
  // 3 is the command that ends the reordering, so both lists keep their default order.
  for (int l = 0; l < 2; ++l) sh->reordering_of_pic_nums_idc[l][0] = 3;
  // The syntax counts from 26 plus the picture parameter set's offset: a slice QP of 30 with an
  // offset of 0 gives a delta of 4.
  const int32_t qpDelta = ctx->sliceQp - 26 - pps->pic_init_qp_minus26;
  sh->slice_qp_delta = qpDelta;
  if (sliceType == 3 || sliceType == 8 || sliceType == 4 || sliceType == 9)
    return Fail("SetUpSliceHeader", "SP and SI slices", kErrUnsupported);
  // Modes 3 and 4 are the ones that carry the alpha and beta offsets. Modes 2 and 4 both become
  // idc 2, which filters inside the slice but not across its edges to other slices.
  switch (ctx->filterMode) {
    case 1: sh->disable_deblocking_filter_idc = 1; break;
    case 2: sh->disable_deblocking_filter_idc = 2; break;
    case 3:
    case 4:
      sh->disable_deblocking_filter_idc = ctx->filterMode == 3 ? 0 : 2;
      sh->slice_alpha_c0_offset_div2 = ctx->filterOffsetA;
      sh->slice_beta_offset_div2 = ctx->filterOffsetB;
      break;
    default: sh->disable_deblocking_filter_idc = 0; break;
  }
  // These map types need a slice_group_change_cycle in the header, which is not filled in here.
  if (pps->num_slice_groups_minus1 > 0 && pps->mb_slice_group_map_type >= 3 && pps->mb_slice_group_map_type <= 5)
    return Fail("SetUpSliceHeader", "slice group map types 3 to 5", kErrUnsupported);
  sh->isCABAC = uint8_t(pps->entropy_coding_mode_flag);
  sh->numRefFrames = uint8_t(sps->num_ref_frames);
  return kNoErr;
}

// The body is a loop that runs once, so that a failure can break out to the shared clean-up at the
// end.
int EncodeSlice(const SliceJobParams *p) {
  EncoderCore *core = p->core;
  EncoderSliceContext *ctx = p->context;
  SliceJob *job = p->job;
  Frame *pic = core->currPic;
  int status = kNoErr;
  // Cleared first and set only after the last check, so a slice that fails reports 0 bytes.
  job->bytes = 0;
  do {
    if (!pic) {
      status = Fail("EncodeSlice", "no picture in coding", kErrBadInput);
      break;
    }
    int nalUnitType = kNalUnitTypeSlice;
    // The alpha test comes first: an alpha slice of an IDR picture is still an auxiliary slice,
    // and the header learns about the IDR picture through auxOfIdrPicture.
    if (job->alpha) nalUnitType = kNalUnitTypeAuxSlice;
    else if (pic->isIdr) nalUnitType = kNalUnitTypeIdrSlice;
    if (job->bufferCapacity == 0 || !job->buffer) {
      status = Fail("EncodeSlice", "slice without an output buffer", kMemFullErr);
      break;
    }
    BitWriter::Init(job->buffer, job->bufferCapacity, &ctx->bitWriter);
    MacroBlockCtx *mb = &ctx->mbCtx;
    InitMacroBlockCtxForSlice(core->widthInMbs, mb);
    mb->lfiPtr = core->lfi;
    mb->isCABAC = uint8_t(core->pps.entropy_coding_mode_flag == 1);
    AttachMacroBlockBuffers(&ctx->mbHeader, &ctx->mbPredInfo, &ctx->mbInfo, ctx->sampleBuf, mb);
    mb->mbCoefBuf = ctx->coefBuf;
    // Has to be known before the header is set up, as slice_qp_delta is derived from it.
    ctx->sliceQp = GetSliceQp(core, p->firstMb, core->pictureQp);
    if (IsBSliceType(pic->sliceType))
      ctx->direct_spatial_mv_pred_flag = core->useThisDirSpatialPredFlag ? 1 : 0;
    ctx->filterMode = CompSliceFilterMode(core);
    ctx->filterOffsetA = core->filterOffsetA;
    ctx->filterOffsetB = core->filterOffsetB;
    // A slice that starts a sub-picture of a composite is not deblocked
    // across its top edge. A slice left undeblocked stays so: the picture
    // driver does not deblock a non-reference picture it leaves as
    // reconstructed, and -lfd 1 or -lfdQp switched the filter off.
    const uint32_t subPictureRows = core->composite ? core->subPictureHeight / 16 : 0;
    // With sub-pictures 544 lines high there are 34 rows to each, so slices starting in row 0, 34
    // or 68 match. Mode 4 keeps the filter offsets that lfdMode 3 uses, and mode 2 goes without
    // them.
    if (subPictureRows && ctx->filterMode != 1 && (uint32_t(p->firstMb) / core->widthInMbs) % subPictureRows == 0)
      ctx->filterMode = core->lfdMode == 3 ? 4 : 2;
    // The lists are put into the context, so shortening them below touches this slice only.
    status = CompGetRefLists(nullptr, &core->bufMgt, &ctx->refLists);
    if (status != kNoErr) break;
    // The fast inter decision keeps only the references up to the largest
    // index that its frame search chose for the picture.
    if (core->interDecision == 1 && !core->fasterSP && !IsISliceType(pic->sliceType)) {
      const FrameMbMotionCandidates &searched = pic->motionCandidates;
      BufMgtRefLists &l = ctx->refLists;
      // With four references and a largest chosen index of 1, two remain. The comparison is done
      // in 64 bits so that adding 1 cannot wrap.
      if (int64_t(l.numRefIdxL0) > int64_t(searched.maxRefIdxL0) + 1) l.numRefIdxL0 = int32_t(searched.maxRefIdxL0 + 1);
      if (int64_t(l.numRefIdxL1) > int64_t(searched.maxRefIdxL1) + 1) l.numRefIdxL1 = int32_t(searched.maxRefIdxL1 + 1);
    }
    // A field picture's POC is its own field's; idr_pic_id follows the frame.
    const int fieldPic = pic->isFieldPicture ? 1 : 0;
    status = SetUpSliceHeader(ctx, &core->sps, &core->pps, &ctx->refLists, pic->sliceType, int(pic->FrameNum),
                              pic->PicOrderCnt, nalUnitType, p->firstMb, fieldPic, pic->pixels.isBottomField,
                              int(fieldPic ? pic->displayIndex / 2 : pic->displayIndex), pic->isIdr != 0);
    if (status != kNoErr) break;
    status = WriteSliceHeader(&ctx->sliceHeader, &core->sps, &core->pps, uint32_t(nalUnitType), pic->isReference,
                              &ctx->bitWriter);
    if (status != kNoErr) break;
    // Taken now because the writer's count goes on growing with the macroblocks.
    const uint32_t headerBits = uint32_t(BitWriterBitsWritten(&ctx->bitWriter));
    ctx->statistics = job->statistics;
    std::memset(job->statistics, 0, sizeof(job->statistics));
    // The guard lives in the job and is only borrowed; the pointer is cleared again before the
    // context is released.
    ctx->sizeLimit = &job->sizeLimit;
    BeginSliceSizeLimit(ctx->sizeLimit);
    SliceLoopFilterParams record{};
    record.sliceType = uint8_t(pic->sliceType);
    record.filterMode = uint8_t(ctx->sliceHeader.disable_deblocking_filter_idc);
    // The header holds half the offset, while the loop filter's record takes the full value.
    record.filterOffsetA = int8_t(2 * ctx->sliceHeader.slice_alpha_c0_offset_div2);
    record.filterOffsetB = int8_t(2 * ctx->sliceHeader.slice_beta_offset_div2);
    // The slice's lists feed the picture ids of the loop filter's records:
    // the context's maps are built first.
    mb->currPic = pic;
    mb->refPicList0 = ctx->refLists.refFrameList0;
    mb->refPicList1 = ctx->refLists.refFrameList1;
    mb->slice_type = uint8_t(pic->sliceType);
    const bool inter = !IsISliceType(pic->sliceType);
    mb->numRefIdxL0 = inter ? uint32_t(ctx->sliceHeader.num_ref_idx_l0_active_minus1 + 1) : 0;
    mb->numRefIdxL1 = IsBSliceType(pic->sliceType) ? uint32_t(ctx->sliceHeader.num_ref_idx_l1_active_minus1 + 1) : 0;
    mb->field_pic_flag = uint8_t(pic->isFieldPicture ? 1 : 0);
    mb->bottom_field_flag = uint8_t(pic->isFieldPicture ? pic->pixels.isBottomField : 0);
    // Needs the lists, counts, slice type and field flags set above, and the loop below copies its
    // result.
    BuildRefIdxToPicIdMaps(mb, CodedPicturePool(core));
    for (uint32_t i = 0; i < 32; ++i) {
      record.refPicIdsL0[i] = mb->refIdxToPicId[i];
      record.refPicIdsL1[i] = mb->refIdxToPicId[kRefIdxToPicIdL1Base + i];
    }
    // Stored under the same slice index that EncodeSliceMbs writes for each macroblock, which is
    // how a macroblock's record leads to its slice's parameters.
    status = StoreSliceLoopFilterParams(core->lfi, uint32_t(job->sliceIndex), &record);
    if (status != kNoErr) break;
    // A decoder parses the header before the first macroblock: its bits
    // count as the decoder counts them.
    ctx->decodeComplexityInfo.Reset();
    ctx->decodeComplexityInfo.AddFrameBits(headerBits);
    status = EncodeSliceMbs(p, job->sliceIndex, p->contextSlot);
    if (status != kNoErr) break;
    if (CompSlicesDeblockPicture(core)) {
      // The slice is final: its macroblocks are deblocked on this thread as
      // far as their neighbours are, while later slices still code.
      SetLoopFilterMbStates(core->lfi, p->firstMb, p->firstMb + p->numMbs, kLfMbReconstructed);
      // The macroblocks have to be marked as reconstructed before this call, since it filters only
      // what is ready.
      status = LoopFilter_FilterMbGroup(core->lfi, &pic->pixels, pic->motionField, core->threadPool,
                                        uint32_t(p->firstMb), uint32_t(p->numMbs), 0, 0);
      if (status != kNoErr) break;
    }
    // Copied into the job because the context goes back to the pool and may serve another slice.
    job->decodeComplexityInfo = ctx->decodeComplexityInfo;
    // Tested before the size is taken, so a truncated slice never reports a length.
    if (ctx->bitWriter.overflow) {
      status = Fail("EncodeSlice", "slice data beyond its buffer", kMemFullErr);
      break;
    }
    job->bytes = uint32_t(BitWriterBytesWritten(&ctx->bitWriter));
  } while (false);
  // The job's guard is the job's: the context keeps no pointer to it.
  ctx->sizeLimit = nullptr;
  // Reached on every path. Nothing of the context may be used after this, as another thread can
  // take the slot.
  ReleaseEncoderSliceContext(&core->sliceContextPool, p->contextSlot);
  return status;
}

// Runs the macroblock loop of a slice whose header is already in the bit writer. The order within
// a round matters: the decision fixes the type and QP, the delta follows from the running QP,
// reconstruction uses the final QP, and storing comes last so that later macroblocks find their
// neighbours.
int EncodeSliceMbs(const SliceJobParams *p, int sliceIndex, int contextSlot) {
  EncoderCore *core = p->core;
  EncoderSliceContext *ctx = p->context;
  MacroBlockCtx *mb = &ctx->mbCtx;
  ModeDecisionState *state = &ctx->modeDecision;
  Frame *pic = core->currPic;
  const SliceHeader *sh = &ctx->sliceHeader;
  const uint32_t w = core->widthInMbs;
  const uint32_t firstMb = uint32_t(p->firstMb);
  mb->slice_type = uint8_t(sh->slice_type);
  const uint8_t fieldPic = sh->field_pic_flag ? 1 : 0;
  mb->field_pic_flag = fieldPic;
  mb->bottom_field_flag = uint8_t(fieldPic ? sh->bottom_field_flag : 0);
  mb->PicWidthInMbs = w;
  mb->PicHeightInMbs = core->heightInMbs;
  mb->currPicPOC = pic->PicOrderCnt;
  mb->colPic = ctx->refLists.colocatedPic;
  mb->transform_8x8_mode_flag = core->pps.transform_8x8_mode_flag;

  // Slice start: rolling row reset, slice parameters into the candidates.
  ResetMBContextArray(int32_t(w + 1), ctx->mbInfoRow);
  ctx->mbHeader.chroma_qp_index_offset = int8_t(core->pps.chroma_qp_index_offset);
  ctx->mbHeader.second_chroma_qp_index_offset = core->pps.second_chroma_qp_index_offset;
  SetMbCtxSliceParams(&core->pps, sh, &ctx->mbPredInfo);
  const SliceFeedbackFlags feedback = TakeSliceFeedback(core, pic, uint32_t(sh->slice_type), firstMb);
  // A picture marked as all skipped, as in the last resort of the re-encode checks, restricts the
  // candidates just as the feedback's skipOnly does.
  SetMbCandidatesSliceParams(feedback.skipOnly || pic->allSkipped, feedback.refresh, &core->pps, sh, state);
  const int listStatus = SetUpSliceScalingLists(core, sh, mb, state);
  if (listStatus != kNoErr) return listStatus;
  DecisionInputs &inputs = ctx->decisionInputs;
  inputs.sps = &core->sps;
  inputs.pps = &core->pps;
  inputs.usage = core->usage;
  inputs.lowComplexityDecode = core->lowComplexityDecode;
  inputs.fasterStore = core->fasterStore;
  inputs.mvRange = core->mvRange;
  inputs.mvRangeMax = core->mvRangeMax;
  inputs.mbClassMap = core->mbClassMap;
  inputs.picturesCoded = core->picturesCoded;
  // The decoder predicts the first macroblock's QP from the slice QP, so the running value has to
  // start there.
  ctx->runningQp = ctx->sliceQp;
  ctx->skipRun = 0;
  const bool intraSlice = IsISliceType(uint32_t(sh->slice_type));
  LoopFilterInfo *lfi = core->lfi;
  CabacEncoder *cabac = mb->isCABAC ? ctx->cabacEncoder : nullptr;
  if (mb->isCABAC && !cabac) return Fail("EncodeSliceMbs", "CABAC slice without an encoder", kMemFullErr);
  if (cabac) {
    // The arithmetic coder continues in the same writer right behind the header, and its contexts
    // start from the slice type, cabac_init_idc and slice QP, as a decoder starts them.
    CabacEncoderInit(cabac, &ctx->bitWriter);
    InitCabacEncoderContexts(cabac, uint32_t(sh->slice_type), sh->cabac_init_idc, ctx->sliceQp);
  }
  // Null for a CAVLC slice; it is set for each slice because the context is reused.
  state->cabacEngine = cabac;

  const uint32_t end = firstMb + uint32_t(p->numMbs);
  for (uint32_t addr = firstMb; addr < end; addr = NextMbAddress(addr, w)) {
    mb->CurrMbAddr = int32_t(addr);
    mb->mbx = int32_t(addr % w);
    mb->mby = mb->mbyOwn = int32_t(addr / w);
    ctx->subPicture = core->composite ? SubPictureWindowOf(core->subPictureHeight / 16, addr / w) : MeSubPictureWindow{};
    ctx->interior = MbIsInteriorOfSlice(addr, firstMb, uint32_t(p->numMbs), w);
    // The neighbour set-up clears the work record it is given.
    AttachMacroBlockBuffers(&ctx->mbHeader, &ctx->mbPredInfo, &ctx->mbInfo, ctx->sampleBuf, mb);
    SetNeighbourMbPtrs_Comp(firstMb, ctx->mbInfoRow, mb);
    // The flag belongs to the macroblock before this one: only now is it certain that another
    // follows. The last macroblock gets its flag, with the value 1, after the loop.
    if (cabac && addr != firstMb) EndOfSliceFlag_AE_Push(cabac, 0);
    // With adaptive quantisation every macroblock takes its own QP; the
    // others carry the running QP on.
    const int8_t qp = core->adaptiveQuant ? GetMbQp(core, int(addr), core->pictureQp) : int8_t(ctx->runningQp);
    ctx->intraRefreshMb = IsIntraRefreshMb(core, mb->slice_type, addr, uint32_t(sh->first_mb_in_slice)) ? 1 : 0;
    CheckSliceSizeLimit(core, ctx->sizeLimit);
    const int decided = ctx->fasterSP ? DecideMbMode_FasterSP(qp, ctx, state, mb) : DecideMbMode(qp, ctx, state, mb);
    if (decided != kNoErr) return decided;
    MbHeader *h = mb->mbHeaderPtr;
    const bool skipped = IsSkippedKind(h);
    // mb_qp_delta is coded against the running QP; a macroblock that
    // carries none is reconstructed and deblocked with the running QP.
    if (CarriesQpDelta(h)) {
      // With a running QP of 28 and a decided QP of 30, the delta is 2.
      h->mb_qp_delta = int8_t(int(h->QPY) - ctx->runningQp);
    } else {
      h->mb_qp_delta = 0;
      // The decoder would use the running QP here, so another value would make the two
      // reconstructions differ. It has to be replaced before the macroblock is reconstructed.
      h->QPY = uint8_t(ctx->runningQp);
    }
    int status = ReconstructDecidedMb(mb, state);
    if (status != kNoErr) return status;
    // Taken before the skip flag is written, so the flag counts towards this macroblock.
    const size_t bitsBefore = cabac ? CabacEncoderBitsWritten(cabac) : BitWriterBitsWritten(&ctx->bitWriter);
    if (cabac && !intraSlice) {
      CABACSEInfo *nb[4];
      CabacNeighboursOf(mb, nb);
      MbSkipFlag_AE_Push(cabac, nb, mb->slice_type, skipped ? 1 : 0);
    }
    if (skipped) {
      ctx->skipRun += 1;
    } else {
      // The run goes in front of every coded macroblock of a P or B CAVLC slice, even when it is
      // 0: three skipped macroblocks and then a coded one give a single codeword for 3.
      if (!intraSlice && !cabac) {
        WriteUE(&ctx->bitWriter, ctx->skipRun);
        ctx->skipRun = 0;
      }
      int32_t residualBits = 0;
      status = WriteMacroblockLayer(mb, &ctx->bitWriter, 0, fieldPic ? 0 : 1, &residualBits, state->levelPrefixRule,
                                    cabac);
      if (status != kNoErr) return status;
      // Intra macroblocks need no coefficient mask, because the deblocking strength at their edges
      // does not depend on coefficients.
      if (h->mb_type_table != kMBType_I) {
        if (SimdLevel == 1)
          StoreMbNonZeroCoefMask_SSE2(lfi, uint32_t(mb->mbx), uint32_t(mb->mby), mb->currMbInfo->nonZeroCount);
        else
          StoreMbNonZeroCoefMask(lfi, uint32_t(mb->mbx), uint32_t(mb->mby), mb->currMbInfo->nonZeroCount);
      }
    }
    // Checked for each macroblock, so that coding stops soon after the buffer is full.
    if (ctx->bitWriter.overflow) return Fail("EncodeSliceMbs", "slice data beyond its buffer", kMemFullErr);
    // Keeps the macroblock in the context's row, where the neighbour set-up of later macroblocks
    // finds it.
    status = SimdLevel == 1 ? StoreMbInfo_SSE2(mb, ctx->mbInfoRow, uint32_t(contextSlot))
                            : StoreMbInfo(mb, ctx->mbInfoRow, uint32_t(contextSlot));
    if (status != kNoErr) return status;
    // In CAVLC a skipped macroblock counts 0 bits, and the skip run is charged to the coded
    // macroblock that ends it.
    const uint32_t bits = uint32_t((cabac ? CabacEncoderBitsWritten(cabac) : BitWriterBitsWritten(&ctx->bitWriter)) -
                                   bitsBefore);
    CountSliceMb(ctx->statistics, h);
    AddSliceSizeLimitBits(ctx->sizeLimit, bits);
    ctx->decodeComplexityInfo.AccumulateMb(*mb, bits);
    // Loop-filter records of the macroblock.
    const uint64_t index = uint64_t(lfi->numberOfMbCols) * uint32_t(mb->mby) + uint32_t(mb->mbx);
    // Guards the array writes that follow, which are indexed by picture position and not by
    // position in the slice.
    if (index >= lfi->mbCapacity) return Fail("EncodeSliceMbs", "macroblock beyond the loop filter's arrays", kParamErr);
    lfi->mbSliceIndex[index] = uint16_t(sliceIndex);
    lfi->mbQpY[index] = h->QPY;
    // Cb and Cr have offsets of their own, so the chroma QPs are derived separately from the final
    // luma QP.
    lfi->mbQpCb[index] = GetChromaQp(int8_t(h->QPY), h->chroma_qp_index_offset);
    lfi->mbQpCr[index] = GetChromaQp(int8_t(h->QPY), h->second_chroma_qp_index_offset);
    lfi->mbTransform8x8[index] = h->transform_size_8x8_flag;
    // The pair kinds stay as the picture driver cleared them (no MBAFF): the
    // loop filter's schedule reads the first one while slices still code.
    ctx->runningQp = h->QPY;
  }
  // The slice ends; a pending skip run is written only when it is not empty.
  if (cabac) {
    EndOfSliceFlag_AE_Push(cabac, 1);
    // The coder still holds bits back at this point; without the flush the end of the slice would
    // be lost.
    const int status = CabacEncoderFlush(cabac);
    if (status != kNoErr) return status;
  } else if (!intraSlice && ctx->skipRun > 0) {
    // Macroblocks skipped at the very end have no coded one after them, so their run is written
    // here.
    WriteUE(&ctx->bitWriter, ctx->skipRun);
  }
  ctx->skipRun = 0;
  WriteTrailingBits(&ctx->bitWriter);
  return kNoErr;
}
