// The slice task and the per-slice set-up of the macroblock context.
#include "codec/decoder/decode_time_log.h"
#include "codec/decoder/slice_decode.h"

#include <atomic>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_pool.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/decoder/decode_picture.h"
#include "codec/decoder/pred_weight_tables.h"
#include "codec/decoder/slice_body.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/mb/mb_types.h"

namespace {

// Id 0 is kept for a missing frame, so a frame that exists but is not in the pool needs a value of
// its own.
constexpr uint8_t kPicIdOutsidePool = 255;  // 511 kept in 8 bits

// A linear search by pointer; the index is moved up by one, so the frame in pool slot 0 gets id 1
// and id 0 stays free for a null list entry.
uint8_t PicIdOf(const Frame *frame, const FramePool *pool) {
  if (!frame) return 0;
  for (uint32_t i = 0; i < pool->numFrames && i < kFramePoolMaxFrames; ++i) {
    if (pool->allFrames[i] == frame) return uint8_t(i + 1);
  }
  return kPicIdOutsidePool;
}

// Brings a signed list length into 0..kMaxNumRefIdxActive_is32, so that a negative count cannot
// turn into a huge unsigned loop bound.
uint32_t ListCount(int32_t n) {
  if (n < 0) return 0;
  return n > kMaxNumRefIdxActive_is32 ? kMaxNumRefIdxActive_is32 : uint32_t(n);
}

// Relaxed order is enough, as no other data is published through this flag.
std::atomic<bool> gForceGenericSliceBody{false};

}  // namespace

void SliceBodies_ForceGenericForTest(bool on) { gForceGenericSliceBody.store(on, std::memory_order_relaxed); }

// The order of the tests decides. Field pictures leave first, so neither CABAC nor the test hook
// moves them to the generic body. The specialised bodies need CAVLC, no MBAFF and both active
// counts at one: a P slice with num_ref_idx_l0_active_minus1 = 0 takes kSliceBodyCavlcPred, with 1
// it takes the generic body. The L1 count is tested for every slice type, even where the slice has
// no list 1.
SliceBodyKind ChooseSliceBody(uint32_t fieldPicFlag, uint32_t isCABAC, uint32_t numRefIdxL0ActiveMinus1,
                              uint32_t numRefIdxL1ActiveMinus1, uint32_t mbAdaptiveFrameFieldFlag,
                              uint32_t sliceType) {
  if (fieldPicFlag) return kSliceBodyFieldPic;
  if (isCABAC || numRefIdxL0ActiveMinus1 || numRefIdxL1ActiveMinus1 || mbAdaptiveFrameFieldFlag ||
      gForceGenericSliceBody.load(std::memory_order_relaxed))
    return kSliceBodyGeneric;
  if (IsBSliceType(sliceType)) return kSliceBodyCavlcBipred;
  if (sliceType == 0 || sliceType == 5) return kSliceBodyCavlcPred;
  if (IsISliceType(sliceType)) return kSliceBodyCavlcIntra;
  return kSliceBodyGeneric;
}

void SetMbCtxSliceParams(const PicParamSet *pps, const SliceHeader *sh, MbPredInfo *predInfo) {
  predInfo->constrained_intra_pred_flag = uint8_t(pps->constrained_intra_pred_flag);
  predInfo->direct_spatial_mv_pred_flag = uint8_t(sh->direct_spatial_mv_pred_flag);
  predInfo->num_ref_idx_l0_active_minus1 = uint8_t(sh->num_ref_idx_l0_active_minus1);
  predInfo->num_ref_idx_l1_active_minus1 = uint8_t(sh->num_ref_idx_l1_active_minus1);
}

// Fills the context from the parameter sets, the slice header and the reference lists. The
// prediction info and macroblock header that ctx points to must be attached beforehand, since they
// are written through here. SetUpWeightedPrediction gets the context only after the lists, their
// counts and currPicPOC are in place.
int SetUpSliceDecoding(MacroBlockCtx *ctx, DecoContext *context, const BufMgtRefLists *lists, Frame *currFrame,
                       const SeqParamSet *sps, const PicParamSet *pps, const SliceHeader *sh, uint32_t decodeAlpha,
                       uint32_t isAuxPicture) {
  ctx->lfiPtr = context->lfiPtr;
  ctx->colPic = lists->colocatedPic;
  ctx->currPic = currFrame;
  // 1 means a field slice whose colocated picture is a frame, 2 a frame slice whose colocated
  // picture is a field picture, 0 that both have the same structure or that there is no colocated
  // picture. BuildRefIdxToPicIdMaps chooses its final remapping by this value.
  if (sh->field_pic_flag) ctx->colocatedStructure = ctx->colPic && !ctx->colPic->isFieldPicture ? 1 : 0;
  else ctx->colocatedStructure = ctx->colPic && ctx->colPic->isFieldPicture ? 2 : 0;
  // The lists are read-only for the slice; the context's pointers are not
  // const because the encoder shares the record.
  ctx->refPicList0 = const_cast<Frame **>(lists->refFrameList0);
  ctx->refPicList1 = const_cast<Frame **>(lists->refFrameList1);
  ctx->field_pic_flag = uint8_t(sh->field_pic_flag);
  ctx->inferredMbFieldMode = ctx->mbFieldMode = 0;
  // An auxiliary slice in an alpha pass runs with empty lists whatever the reference counts say,
  // which also leaves its picture id maps without entries.
  const bool auxSlice = (decodeAlpha == 1 || decodeAlpha == 3) && isAuxPicture;
  ctx->numRefIdxL0 = auxSlice ? 0 : ListCount(lists->numRefIdxL0);
  ctx->numRefIdxL1 = auxSlice ? 0 : ListCount(lists->numRefIdxL1);
  ctx->slice_type = uint8_t(sh->slice_type);
  ctx->bottom_field_flag = uint8_t(sh->bottom_field_flag);
  ctx->isCABAC = uint8_t(pps->entropy_coding_mode_flag == 1);
  ctx->PicWidthInMbs = context->PicWidthInMbs;
  MbPredInfo *predInfo = ctx->mbPredInfoPtr;
  predInfo->direct_8x8_inference_flag = uint8_t(sps->direct_8x8_inference_flag);
  predInfo->chroma_format_idc = sps->chroma_format_idc;
  SetMbCtxSliceParams(pps, sh, predInfo);
  ctx->currPicPOC = currFrame->PicOrderCnt;
  SetUpWeightedPrediction(pps, sh, ctx);
  ctx->mbHeaderPtr->chroma_qp_index_offset = int8_t(pps->chroma_qp_index_offset);
  ctx->mbHeaderPtr->second_chroma_qp_index_offset = pps->second_chroma_qp_index_offset;
  ctx->transform_8x8_mode_flag = pps->transform_8x8_mode_flag;
  // The SPS flag only permits MBAFF; a field picture of the same sequence still decodes without
  // macroblock pairs.
  ctx->MbaffFrameFlag = uint8_t(sps->mb_adaptive_frame_field_flag && !sh->field_pic_flag);
  SetUpScalingLists(sps, pps, sh, ctx);
  ctx->PicHeightInMbs = context->PicHeightInMbs;
  if (ctx->isCABAC) {
    ctx->keepCabacSEInfo = 0;
    if (!ctx->nonOptCabacDecInfoPtr) return kMemFullErr;
  }
  return kNoErr;
}

// Builds the forward map (reference index to picture id) first and then derives the inverse maps
// of list 0 from it. It reads field_pic_flag, bottom_field_flag and colocatedStructure, so
// SetUpSliceDecoding has to run before it.
void BuildRefIdxToPicIdMaps(MacroBlockCtx *ctx, const FramePool *pool) {
  Frame *const *lists[2] = {ctx->refPicList0, ctx->refPicList1};
  const uint32_t counts[2] = {ListCount(int32_t(ctx->numRefIdxL0)), ListCount(int32_t(ctx->numRefIdxL1))};
  std::memset(ctx->refIdxToPicId, 0, sizeof(ctx->refIdxToPicId));
  for (int X = 0; X < 2; ++X) {
    // Both lists share one array, list 1 starting at kRefIdxToPicIdL1Base. Entries past a list's
    // count keep the 0 of the memset.
    for (uint32_t i = 0; i < counts[X]; ++i)
      ctx->refIdxToPicId[kRefIdxToPicIdL1Base * X + i] = PicIdOf(lists[X] ? lists[X][i] : nullptr, pool);
  }
  std::memset(ctx->picIdToRefIdxL0, kRefIdxNone, sizeof(ctx->picIdToRefIdxL0));
  // Runs from the last index down so that the lowest index wins when a frame is listed twice: with
  // id 5 at indices 0 and 2, first 2 and then 0 is written. Id 0 is skipped, so missing entries
  // never become a target.
  for (uint32_t i = counts[0]; i-- > 0;) {
    const uint8_t id = ctx->refIdxToPicId[i];
    if (id) ctx->picIdToRefIdxL0[id] = uint8_t(i);
  }
  // The inverse of PicIdOf: id k leads to pool frame k - 1, and ids beyond the pool's current size
  // give null.
  ctx->picIdToFrame[0] = nullptr;
  for (int k = 1; k < kNumPicIds; ++k)
    ctx->picIdToFrame[k] = uint32_t(k) <= pool->numFrames ? pool->allFrames[k - 1] : nullptr;
  // Copied before the last loop changes picIdToRefIdxL0, so the remapping for the colocated
  // picture does not reach this map.
  std::memcpy(ctx->pairIdToRefIdxL0Frame, ctx->picIdToRefIdxL0, sizeof(ctx->pairIdToRefIdxL0Frame));
  ctx->pairIdToRefIdxL0Frame[0] = kRefIdxNone;
  // Rebuilt for every slice, so that no id keeps what an earlier slice left.
  std::memset(ctx->pairIdToRefIdxL0Field, kRefIdxNone, sizeof(ctx->pairIdToRefIdxL0Field));
  // A field slice adds its pairs to the field map and leaves the frame map as the plain copy; a
  // frame slice adds to the frame map and leaves the field map at kRefIdxNone.
  uint8_t *pairMap = ctx->field_pic_flag ? ctx->pairIdToRefIdxL0Field : ctx->pairIdToRefIdxL0Frame;
  // Runs upwards, so here the highest index wins: if entries 1 and 3 have the same paired field,
  // its id ends at 3.
  for (uint32_t i = 0; i < counts[0]; ++i) {
    const Frame *entry = lists[0] ? lists[0][i] : nullptr;
    if (!entry || !entry->pairedField) continue;
    const uint8_t pairId = PicIdOf(entry->pairedField, pool);
    pairMap[pairId] = uint8_t(i);
  }
  for (uint32_t i = 0; i < counts[0]; ++i) {
    const Frame *entry = lists[0] ? lists[0][i] : nullptr;
    if (!entry || !entry->pairedField) continue;
    const uint8_t pairId = PicIdOf(entry->pairedField, pool);
    // For a field slice with a frame as colocated picture, an entry of the opposite parity takes
    // over the index of its paired field. In a top field slice with the top field at index 0 and
    // its bottom field at index 1, the bottom field's id then gives 0. If the paired field is not
    // in the list, the id becomes kRefIdxNone.
    if (ctx->colocatedStructure == 1) {
      if (entry->pixels.isBottomField != ctx->bottom_field_flag)
        ctx->picIdToRefIdxL0[ctx->refIdxToPicId[i]] = ctx->picIdToRefIdxL0[pairId];
    } else if (ctx->colocatedStructure == 2) {
      // For a frame slice with a colocated field picture, the id of the paired field also leads to
      // entry i.
      ctx->picIdToRefIdxL0[pairId] = uint8_t(i);
    }
  }
}

// The average is an integer division and the comparison is strict: qpSum 1000 over qpCount 40
// gives 25, so a threshold of 26 skips the filter and 25 does not. A threshold of 0 turns the
// decision off, and a qpCount of 0 leaves before the division.
void DecideNonRefDeblockSkip(SliceLoopFilterParams *record, uint32_t threshold, uint32_t isReference) {
  if (isReference || threshold == 0 || record->filterMode == 1 || record->qpCount == 0) return;
  if (threshold > record->qpSum / record->qpCount) record->filterMode = 1;
}

namespace {

// The bodies share one argument list, so the kind changes only the function called and the text of
// the message. The body reports its progress through lastMbIdx, refreshed and skipped of the
// slice's record, which stay readable after a failure.
int RunSliceBody(SliceBodyKind kind, DecoContext *context, const SeqParamSet *sps, const PicParamSet *pps,
                 SliceDec *dec, SliceDecoParam *p, uint32_t threadIndex, uint32_t isAux) {
  int32_t *last = &p->lastMbIdx;
  switch (kind) {
    case kSliceBodyCavlcBipred: {
      const int s = DecodeSliceBody_Frame_CAVLC_OneActiveL0L1_BipredSlice(
          context, sps, pps, dec, p->sliceIndex, threadIndex, last, &p->refreshed, &p->skipped, p->decodeAlpha, isAux);
      if (s) DebugPrintf("{DecodeSlice} after DecodeSliceBody_Frame_CAVLC_BipredSlice, err=%3d\n", s);
      return s;
    }
    case kSliceBodyCavlcPred: {
      const int s = DecodeSliceBody_Frame_CAVLC_OneActiveL0L1_PredSlice(
          context, sps, pps, dec, p->sliceIndex, threadIndex, last, &p->refreshed, &p->skipped, p->decodeAlpha, isAux);
      if (s) DebugPrintf("{DecodeSlice} after DecodeSliceBody_Frame_CAVLC_PredSlice, err=%3d\n", s);
      return s;
    }
    case kSliceBodyCavlcIntra: {
      const int s = DecodeSliceBody_Frame_CAVLC_IntraSlice(context, sps, pps, dec, p->sliceIndex, threadIndex, last,
                                                           &p->refreshed, &p->skipped, p->decodeAlpha, isAux);
      if (s) DebugPrintf("{DecodeSlice} after DecodeSliceBody_Frame_CAVLC_IntraSlice, err=%3d\n", s);
      return s;
    }
    case kSliceBodyFieldPic: {
      const int s = DecodeSliceBody_FieldPic(context, sps, pps, dec, p->sliceIndex, threadIndex, last, &p->refreshed,
                                             &p->skipped, p->decodeAlpha, isAux);
      if (s) DebugPrintf("{DecodeSlice} err=%3d from DecodeSliceBody_FieldPic\n", s);
      return s;
    }
    default: {
      const int s = DecodeSliceBody(context, sps, pps, dec, p->sliceIndex, threadIndex, last, &p->refreshed,
                                    &p->skipped, p->decodeAlpha, isAux);
      if (s) DebugPrintf("{DecodeSlice} err=%3d from DecodeSliceBody\n", s);
      return s;
    }
  }
}

// Decodes one slice with a slice decoder that the caller has claimed and will release, so every
// early return may simply hand back its status. The order is fixed by data: header, parameter
// sets, reference lists, context, id maps, deblocking record, body, loop filter.
int DecodeSliceClaimed(SliceDecoParam *p, SliceDec *dec, uint32_t threadIndex) {
  DecoContext *context = p->decoContext;
  JVTLibDecoHandle *handle = p->handle;
  LoopFilterInfo *lfi = context->lfiPtr;
  Frame *frame = context->currFrame;
  SliceHeader *sh = &dec->sliceHeader;
  const bool alphaPass = p->decodeAlpha == 1 || p->decodeAlpha == 3;

  Bitstream::Init(p->data, p->size, &dec->bitstream);
  DecoStartSliceComplexity(context, dec, p->size);
  const uint64_t headerStart = BitstreamBitPosition(&dec->bitstream);
  // Stays 0 outside the alpha passes, where the parser is given no place to report an auxiliary
  // slice.
  int32_t isAux = 0;
  // The parser records the active SPS in the shared store: one slice task
  // at a time.
  MutexLock(context->mutex);
  int status = alphaPass ? PullSliceHeader(&dec->bitstream, &handle->store, sh, int32_t(p->decodeAlpha), &isAux, 0,
                                           reinterpret_cast<int32_t *>(&context->prevPrimaryWasIdr),
                                           lfi->forceIntraBs, nullptr)
                         : PullSliceHeader(&dec->bitstream, &handle->store, sh, 0, nullptr, 0, nullptr,
                                           lfi->forceIntraBs, nullptr);
  // Released before the status is looked at, so that a bad header does not leave the mutex held.
  MutexUnlock(context->mutex);
  if (status != kNoErr) return status;
  DecoAddSliceHeaderBits(context, dec, BitstreamBitPosition(&dec->bitstream) - headerStart);
  // Pass 1 decodes auxiliary slices alone: a primary slice ends here with success and no
  // macroblock touched. Pass 3 goes on with both kinds.
  if (p->decodeAlpha == 1 && !isAux) return kNoErr;

  PicParamSet *pps = nullptr;
  SeqParamSet *sps = nullptr;
  // The PPS comes first because it names the SPS.
  status = FindPPS_ByID(&handle->store, sh->pic_parameter_set_id, &pps);
  if (status == kNoErr) status = FindSPS_ByID(&handle->store, pps->seq_parameter_set_id, &sps);
  if (status != kNoErr) return status;
  if (!DecoContextAcceptsSPS(context, sps)) {
    DebugFprintf(stderr, "{DecodeSlice} ERROR: SPS geometry differs from the decoder's, will bail ...\n");
    return kErrBadStream;
  }
  // Without this test, a type outside the three would fall through ChooseSliceBody to the generic
  // body.
  if (!IsISliceType(uint32_t(sh->slice_type)) && !IsPSliceType(uint32_t(sh->slice_type)) &&
      !IsBSliceType(uint32_t(sh->slice_type))) {
    DebugFprintf(stderr, "{DecodeSlice} ERROR: !( IS_I_SLICE(sliceHeaderPtr->slice_type) ) && (!( "
                         "IS_P_SLICE(sliceHeaderPtr->slice_type) ) ) && (!( IS_B_SLICE(sliceHeaderPtr->slice_type) ) "
                         "), will  bail ... \n");
    return kErrBadInput;
  }
  status = BufMgtDecoPerSlice(sh, &handle->bufMgt, &dec->refListsPerSlice, frame);
  if (status != kNoErr) return status;
  const bool auxSlice = alphaPass && isAux;
  if (!IsISliceType(uint32_t(sh->slice_type)) && !auxSlice) {
    // Inter slices need references: a P or B slice in an IDR picture, or
    // one whose lists came out empty, cannot be predicted.
    const BufMgtRefLists &l = dec->refListsPerSlice;
    const bool bSlice = IsBSliceType(uint32_t(sh->slice_type));
    // Just the first entry of each list is required; a null further down gets picture id 0 in the
    // maps.
    if (l.numRefIdxL0 <= 0 || !l.refFrameList0[0] || (bSlice && (l.numRefIdxL1 <= 0 || !l.refFrameList1[0]))) {
      DebugFprintf(stderr, "{DecodeSlice} ERROR: inter slice without reference pictures, will bail ...\n");
      return kErrBadStream;
    }
  }

  MacroBlockCtx *ctx = &dec->macroBlock;
  // Has to precede SetUpSliceDecoding, which writes through the context's mbPredInfoPtr and
  // mbHeaderPtr.
  AttachMacroBlockBuffers(&dec->mbHeader, &dec->mbPredInfo, &dec->scratchMbInfo, dec->mbSamples, ctx);
  dec->scratchMbInfo.mbParts = dec->scratchMbParts.uu;
  status = SetUpSliceDecoding(ctx, context, &dec->refListsPerSlice, frame, sps, pps, sh, p->decodeAlpha,
                              uint32_t(isAux));
  if (status != kNoErr) return status;
  BuildRefIdxToPicIdMaps(ctx, &handle->framePool);

  SliceLoopFilterParams record{};
  record.sliceType = uint8_t(sh->slice_type);
  record.filterMode = uint8_t(sh->disable_deblocking_filter_idc);
  // The header carries half the offset: slice_alpha_c0_offset_div2 = -3 is stored as -6. The
  // standard's range of -6..6 gives at most 12 either way, which fits in int8_t.
  record.filterOffsetA = int8_t(2 * sh->slice_alpha_c0_offset_div2);
  record.filterOffsetB = int8_t(2 * sh->slice_beta_offset_div2);
  for (uint32_t i = 0; i < 32; ++i) {
    record.refPicIdsL0[i] = ctx->refIdxToPicId[i];
    record.refPicIdsL1[i] = ctx->refIdxToPicId[kRefIdxToPicIdL1Base + i];
  }
  // Stored before the body runs. From here on the record in lfi->sliceParams counts, and the skip
  // decision below works on that one, not on this local variable.
  status = StoreSliceLoopFilterParams(lfi, p->sliceIndex, &record);
  if (status != kNoErr) return status;
  p->firstMbIdx = sh->firstMbAddress;

  // The plain SPS flag serves here in place of ctx->MbaffFrameFlag, as ChooseSliceBody has already
  // taken field pictures out before it tests the flag.
  const SliceBodyKind kind =
      ChooseSliceBody(uint32_t(sh->field_pic_flag), ctx->isCABAC, uint32_t(sh->num_ref_idx_l0_active_minus1),
                      uint32_t(sh->num_ref_idx_l1_active_minus1), uint32_t(sps->mb_adaptive_frame_field_flag),
                      uint32_t(sh->slice_type));
  status = RunSliceBody(kind, context, sps, pps, dec, p, threadIndex, uint32_t(isAux));
  // Only a fully decoded slice may have its filter mode changed, since the average QP is known
  // only after the body; the index is checked against the array's capacity before it is used.
  if (status == kNoErr && p->sliceIndex < lfi->sliceParamsCapacity)
    DecideNonRefDeblockSkip(&lfi->sliceParams[p->sliceIndex], context->nonRefDeblockSkipQp,
                            uint32_t(sh->nal_ref_idc > 0));
  // The macroblocks decoded before a failure stay decoded: they are marked
  // for the loop filter as well, so that the schedule never waits for them.
  if (p->lastMbIdx >= p->firstMbIdx && p->firstMbIdx >= 0)
    LF_SetMbStates(lfi, uint32_t(p->firstMbIdx), uint32_t(p->lastMbIdx) + 1, kLfMbReconstructed);
  // A failed slice leaves after the marking and runs no filter tasks itself.
  if (status != kNoErr) return status;
  // A failure in the loop filter becomes the status of the slice.
  return LF_Threading2_ProcessTasks(lfi, &frame->pixels, frame->motionField, int(p->decodeAlpha), isAux);
}

}  // namespace

// The claimed index also serves as the thread index, so per-thread resources go with the slice
// decoder and not with the pool's thread.
void DecodeSlice(void *argument) {
  SliceDecoParam *p = static_cast<SliceDecoParam *>(argument);
  DecoContext *context = p->decoContext;
  const int32_t index = ClaimSliceDec(context);
  if (index < 0) {
    DebugFprintf(stderr, "{DecodeSlice} ERROR: no free slice decoder, will bail ...\n");
    p->result = kErrBadInput;
    return;
  }
  p->result = DecodeSliceClaimed(p, context->sliceDecs[index], uint32_t(index));
  // The slice decoder is still read here, so this comes before the release, after which another
  // task may claim it.
  DecoFinishSliceComplexity(context, context->sliceDecs[index]);
  ReleaseSliceDec(context, index);
}
