// Access-unit and picture decoding.
#include "codec/decoder/decode_time_log.h"
#include "codec/decoder/decode_picture.h"

#include <algorithm>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/core/thread_pool.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/decoder/slice_decode.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/mb/motion_field.h"
#include "codec/syntax/bit_reader.h"

namespace {

// Raster position (x, y) of macroblock address a.
void MbPosition(uint32_t a, uint32_t widthMbs, bool mbaff, uint32_t *x, uint32_t *y) {
  // With MBAFF, addresses run in pairs, top then bottom macroblock, and the pairs run in raster
  // order. At width 10, address 23 is pair 11, so x is 1 and y is 2 * 1 + 1 = 3. Without MBAFF the
  // same address gives x 3, y 2.
  if (mbaff) {
    const uint32_t pair = a / 2;
    *x = pair % widthMbs;
    *y = 2 * (pair / widthMbs) + (a & 1);
  } else {
    *x = a % widthMbs;
    *y = a / widthMbs;
  }
}

// The five per-macroblock arrays of the loop filter that a frame keeps for
// deblocking at output, in the frame's buffer order.
uint8_t **LoopFilterPictureArray(LoopFilterInfo *lfi, int k) {
  // The index order is fixed: ExchangeDeblockBuffers allocates entry 4 with uint32_t elements, so
  // mbSliceIndex has to stay there, and the byte arrays have to stay at 0 to 3.
  switch (k) {
    case 0: return &lfi->mbQpY;
    case 1: return &lfi->mbQpCb;
    case 2: return &lfi->mbQpCr;
    case 3: return &lfi->mbTransform8x8;
    default: return reinterpret_cast<uint8_t **>(&lfi->mbSliceIndex);
  }
}

// Gives the frame this picture's deblocking arrays and the loop filter the
// frame's old ones. Buffers are sized for the largest picture, so that
// either side can serve any later picture. -108 when one cannot be made.
int ExchangeDeblockBuffers(Frame *frame, LoopFilterInfo *lfi) {
  const size_t n = lfi->mbCapacity;
  // All missing buffers are made before anything is swapped. A failed allocation therefore leaves
  // the loop filter with its own arrays, and buffers already made stay with the frame for a later
  // call.
  for (int k = 0; k < kFrameDeblockBuffers; ++k) {
    if (!frame->deblockBuffers[k]) {
      frame->deblockBuffers[k] = AlignedCalloc16(k == 4 ? sizeof(uint32_t) * n : n);
      if (!frame->deblockBuffers[k]) return kMemFullErr;
    }
  }
  // The swap moves pointers without copying. The loop filter gets whatever the frame held, so the
  // contents of its arrays are stale until the next picture fills them.
  for (int k = 0; k < kFrameDeblockBuffers; ++k) {
    uint8_t **array = LoopFilterPictureArray(lfi, k);
    void *old = *array;
    *array = static_cast<uint8_t *>(frame->deblockBuffers[k]);
    frame->deblockBuffers[k] = old;
  }
  return kNoErr;
}

// Lists the first macroblock address of each slice whose refreshed or skipped mark is set, in unit
// order. A disabled report leaves the list and its count untouched.
void FillReport(uint32_t enabled, uint32_t count, const SliceDecoParam *params, bool refreshed, uint16_t **list,
                uint32_t *capacity, uint32_t *reportCount) {
  if (!enabled) return;
  *reportCount = 0;
  // The old entries are not needed, so the list is freed and made anew instead of being grown. If
  // that fails, capacity and count are both 0: the report is empty and the picture still goes on.
  if (*capacity < count) {
    JvtFree(*list);
    *list = static_cast<uint16_t *>(JvtMalloc(sizeof(uint16_t) * count));
    *capacity = *list ? count : 0;
    if (!*list) return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (refreshed ? params[i].refreshed : params[i].skipped)
      (*list)[(*reportCount)++] = static_cast<uint16_t>(params[i].firstMbIdx);
  }
}

// The frame is finished whatever happened to its slices, so that output by
// picture order count never waits for it.
int FinishPictureMarking(JVTLibDecoHandle *handle, DecoContext *ctx, Frame *frame, int32_t frame_num,
                         int32_t long_term_reference_flag, const SeqParamSet *sps, uint32_t decodeAlpha) {
  BufMgt *bm = &handle->bufMgt;
  int status = kNoErr;
  // This frame becomes the concealment source for later pictures. DecodePicture has already run
  // its own recovery by now, so that recovery still saw the value from before this call.
  if (frame->isReference) bm->lastRefPic = frame;
  Gop *gop = bm->inputGop;
  if (gop && gop->adaptive_ref_pic_marking_mode_flag) {
    // Status 1 is not an error but a request for the sliding window, whose own result then
    // replaces it.
    status = BufMgtAdaptiveMarking(gop, uint32_t(frame_num), sps, bm, frame);
    if (status == 1) {
      // More references than the SPS allows remain: the sliding window
      // brings the store back within num_ref_frames.
      status = SlidingWindowRefFrames(bm, gop);
    }
  }
  // In an alpha pass, an auxiliary picture stops being a reference. This comes after the marking
  // above, which reads the frame with its flag still set.
  if ((decodeAlpha == 1 || decodeAlpha == 3) && ctx->firstSliceIsAux) frame->isReference = 0;
  frame->isComplete = 1;
  // A dummy paired field gets no picture of its own here, so it is completed together with its
  // partner.
  if (frame->pairedField && frame->pairedField->pixels.isDummyPairedField) frame->pairedField->isComplete = 1;
  if (long_term_reference_flag && gop) gop->MaxLongTermFrameIdx = 0;
  // Recycling comes after the frame is marked complete and runs even when the marking failed. Of
  // two errors, the marking's is the one returned.
  const int recycle = BufMgtRecycleDisplayedFrames(bm);
  return status != kNoErr ? status : recycle;
}

}  // namespace

// Adds up the inclusive address ranges the slices reported: 0..9 and 10..24 give 10 + 15 = 25. A
// slice with a negative or reversed range adds nothing.
uint32_t GetNumMbsProcessedInPic(const SliceDecoParam *params, uint32_t count) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].firstMbIdx >= 0 && params[i].lastMbIdx >= 0 && params[i].lastMbIdx >= params[i].firstMbIdx)
      total += uint32_t(params[i].lastMbIdx - params[i].firstMbIdx + 1);
  }
  return total;
}

// Removes the inclusive range first..last from the one hole that contains it. The holes start out
// disjoint and stay so, hence the return after the first match. A range that does not lie wholly
// inside one hole changes nothing. The caller must leave room for one more entry, because a cut in
// the middle appends a hole.
void SubtractRangeFromHoles(int32_t first, int32_t last, int32_t *holeStarts, int32_t *holeEnds, uint32_t *count) {
  for (uint32_t i = 0; i < *count; ++i) {
    const int32_t s = holeStarts[i], e = holeEnds[i];
    if (s < 0 || s > first || last > e) continue;
    if (first == s && last == e) {
      // A hole that is used up keeps its slot with -1 in it, so the other entries do not move;
      // readers of the list skip negative starts.
      holeStarts[i] = holeEnds[i] = -1;
    } else if (first == s) {
      holeStarts[i] = last + 1;
    } else if (last == e) {
      holeEnds[i] = first - 1;
    } else {
      // Cutting 10..19 out of 0..99 shortens this entry to 0..9 and appends 20..99 at the end.
      holeEnds[i] = first - 1;
      holeStarts[*count] = last + 1;
      holeEnds[*count] = e;
      ++*count;
    }
    return;
  }
}

// Fills every macroblock that no slice range covers, with pixels from concealSource or with grey,
// and gives it intra-like motion and loop filter data so that deblocking and later pictures read
// defined values. The uncovered area is found by starting from one hole over the whole picture and
// subtracting each slice's range.
int RecoverPicture(DecoContext *ctx, uint32_t count, const SliceDecoParam *params, Frame *concealSource,
                   Frame *frame) {
  const uint32_t total = ctx->totalPicMbs;
  if (total == 0) return kNoErr;
  LoopFilterInfo *lfi = ctx->lfiPtr;
  // Set before the allocations, so the frame counts as concealed even when the hole lists cannot
  // be made.
  frame->isConcealed = 1;
  // Each subtraction adds at most one hole, so count + 1 entries suffice.
  const uint32_t capacity = count + 1;
  int32_t *starts = static_cast<int32_t *>(JvtMalloc(sizeof(int32_t) * capacity));
  int32_t *ends = static_cast<int32_t *>(JvtMalloc(sizeof(int32_t) * capacity));
  if (!starts || !ends) {
    JvtFree(starts);
    JvtFree(ends);
    return kMemFullErr;
  }
  uint32_t holes = 1;
  starts[0] = 0;
  ends[0] = int32_t(total - 1);
  for (uint32_t i = 0; i < count; ++i) {
    // Slices that decoded nothing still hold their invalid indices and must not cut into the
    // holes.
    if (params[i].firstMbIdx < 0 || params[i].lastMbIdx < params[i].firstMbIdx) continue;
    SubtractRangeFromHoles(params[i].firstMbIdx, params[i].lastMbIdx, starts, ends, &holes);
  }
  // The concealed area gets a record of its own, one past the slices, with
  // deblocking off, so that the last decoded slice keeps its own filtering.
  uint32_t concealId = count;
  SliceLoopFilterParams concealRecord{};
  concealRecord.sliceType = 2;
  concealRecord.filterMode = 1;
  // If the extra record cannot be stored, the concealed area borrows the last slice's record, or
  // record 0 when there are no slices.
  if (StoreSliceLoopFilterParams(lfi, concealId, &concealRecord) != kNoErr) concealId = count ? count - 1 : 0;
  // Read once before the loop: DecodePicture puts the MBAFF mark in entry 0, and the loop clears
  // the entries of concealed macroblocks, possibly that one too, while addresses still have to be
  // mapped.
  const bool mbaff = lfi->mbPairKind[0] != 0;
  const uint32_t w = ctx->PicWidthInMbs;
  PicMotionField *motion = frame->motionField;
  // The copy uses the same raster position in both pictures, so the source must have the same row
  // length and at least this picture's height. A frame is never used to conceal itself.
  const bool sourceUsable = concealSource && concealSource != frame &&
                            concealSource->pixels.yRowBytes == frame->pixels.yRowBytes &&
                            concealSource->pixels.yHeightZ >= frame->pixels.yHeightZ;
  for (uint32_t h = 0; h < holes; ++h) {
    if (starts[h] < 0) continue;
    const uint32_t s = uint32_t(starts[h]);
    const uint32_t e = uint32_t(ends[h]) < total ? uint32_t(ends[h]) : total - 1;
    if (s <= e) frame->concealedMbs += e - s + 1;
    // Macroblocks are handled one at a time because consecutive addresses need not be neighbours
    // in raster order. With MBAFF and width 10, addresses 0 and 1 are raster positions 0 and 10.
    for (uint32_t a = s; a <= e; ++a) {
      uint32_t x, y;
      MbPosition(a, w, mbaff, &x, &y);
      const int32_t raster = int32_t(y * w + x);
      if (sourceUsable) ConcealMbRangeFromFrame(raster, raster, int32_t(w), &concealSource->pixels, &frame->pixels);
      else ConcealMbRangeGrey(raster, raster, int32_t(w), &frame->pixels);
      // The motion field is indexed by macroblock address, while the loop filter arrays below are
      // indexed by raster position; the two differ with MBAFF.
      if (motion && a < motion->numMbSlots) motion->mbParts[a] = motion->defaultEntryPtrs[0];
      if (uint32_t(raster) < lfi->mbCapacity) {
        lfi->mbSliceIndex[raster] = concealId;
        lfi->mbQpY[raster] = lfi->mbQpCb[raster] = lfi->mbQpCr[raster] = 0;
        lfi->mbTransform8x8[raster] = 0;
        lfi->mbPairKind[raster] = 0;
        lfi->mbCodedMask[raster] = 0;
        // The strengths of a concealed macroblock read the intra entry.
        const MbPartEntry *intraEntry = motion ? motion->defaultEntryPtrs[0] : nullptr;
        // The grid has one entry per 4x4 block. Macroblock x 2, y 1 starts at row 4, column 8 and
        // covers four rows and four columns from there.
        for (uint32_t r = 0; r < 4; ++r)
          for (uint32_t c = 0; c < 4; ++c)
            lfi->blockMotionGrid[(4 * y + r) * lfi->numberOfBlockCols + 4 * x + c] = intraEntry;
      }
    }
    // The end of the state range is exclusive, hence e + 1. The states change after the pixels and
    // records of the whole hole are in place.
    LF_SetMbStates(lfi, s, e + 1, kLfMbReconstructed);
  }
  JvtFree(starts);
  JvtFree(ends);
  return kNoErr;
}

namespace {

// Sorting record: unit remembers the slice's place in the access unit, so that the limits can be
// written back in the callers' order.
struct SliceStart {
  uint32_t address;
  uint32_t unit;
  uint32_t group;  // 1 for an auxiliary slice, whose addresses are its own
};

}  // namespace

// Reads just the start of each unit, sorts the slices by first macroblock and stops each one where
// the next begins. With 100 macroblocks and starts 0, 40 and 20, the limits are 20, 100 and 40. It
// has to run before the slice tasks, which read the limits through the context.
int FindSliceMbLimits(uint8_t *const *starts, const SliceDecoParam *params, uint32_t count, bool mbaffFrame,
                      uint32_t totalMbs, uint32_t *limits) {
  if (count == 0) return kNoErr;
  SliceStart *s = static_cast<SliceStart *>(JvtMalloc(count * sizeof(SliceStart)));
  if (!s) return kMemFullErr;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t address = totalMbs;  // a unit without a readable start decodes nothing
    uint32_t group = 0;
    // The header byte and at least one byte of slice header are needed; an empty unit, or one
    // whose size was not positive, keeps the end address.
    if (params[i].size >= 2) {
      Bitstream bs;
      Bitstream::Init(starts[i], params[i].size, &bs);
      const uint32_t header = BitstreamReadBits(&bs, 8);
      // The low five bits are the NAL unit type, and 19 is an auxiliary coded picture slice. Its
      // addresses cover the same area as the primary slices', so the two kinds must not limit each
      // other.
      group = (header & 31) == 19 ? 1 : 0;
      const uint64_t first = BitstreamReadUe(&bs);
      // In an MBAFF frame, first_mb_in_slice counts pairs, so 15 means address 30. The 64-bit type
      // keeps the doubling of a huge code from wrapping into the valid range.
      const uint64_t scaled = mbaffFrame ? 2 * first : first;
      // A start that runs past the data or lies outside the picture leaves the address at
      // totalMbs. Such a unit sorts to the end of its group, where it does not shorten any other
      // slice.
      if (!BitstreamOverrun(&bs) && scaled < totalMbs) address = uint32_t(scaled);
    }
    s[i] = SliceStart{address, i, group};
  }
  // In address order; of two slices with one start, the earlier unit keeps
  // it and the later one decodes nothing.
  std::sort(s, s + count, [](const SliceStart &a, const SliceStart &b) {
    if (a.group != b.group) return a.group < b.group;
    return a.address != b.address ? a.address < b.address : a.unit < b.unit;
  });
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t limit = totalMbs;
    // The last slice of each group runs to the end of the picture.
    if (k + 1 < count && s[k + 1].group == s[k].group) limit = s[k + 1].address;
    limits[s[k].unit] = limit;
  }
  JvtFree(s);
  return kNoErr;
}

int DecodeAccessUnit(uint8_t *const *starts, const int32_t *sizes, uint32_t count, uint32_t sampleId,
                     uint32_t structureCode, DecoContext *context, JVTLibDecoHandle *handle,
                     uint32_t *outFieldPicFlag, uint32_t decodeAlpha, uint32_t auxFlag, uint8_t postProcessing,
                     uint8_t deblocking, uint8_t dithering, int32_t rate) {
  // DecodePicture reads the first unit without checking, so an empty access unit has to end here.
  // It succeeds and leaves the outputs and the context as they were.
  if (count == 0) return kNoErr;
  context->decodeAlpha = decodeAlpha;
  return DecodePicture(starts, sizes, count, sampleId, structureCode, context, handle, outFieldPicFlag, decodeAlpha,
                       auxFlag, postProcessing, deblocking, dithering, rate);
}

// Takes a picture from its first slice header to a finished frame: choose the frame, set up the
// state shared by the slices, run the slice tasks, conceal, deblock, report and mark. Errors
// before a frame is obtained return at once. After that, errors are recorded and the function runs
// on to the marking, so that the frame is completed.
int DecodePicture(uint8_t *const *starts, const int32_t *sizes, uint32_t count, uint32_t sampleId,
                  uint32_t structureCode, DecoContext *ctx, JVTLibDecoHandle *handle, uint32_t *outFieldPicFlag,
                  uint32_t decodeAlpha, uint32_t /*auxFlag*/, uint8_t postProcessing, uint8_t deblocking,
                  uint8_t dithering, int32_t rate) {
  const bool alphaPass = decodeAlpha == 1 || decodeAlpha == 3;
  LoopFilterInfo *lfi = ctx->lfiPtr;
  // The loop filter keeps one slice record per macroblock: units beyond the
  // picture's macroblock count cannot be slices of their own and are left
  // out (their area is concealed if nothing else covers it).
  if (count > ctx->totalMbs) count = ctx->totalMbs;
  SliceDecoParam *params = static_cast<SliceDecoParam *>(JvtCalloc(count, sizeof(SliceDecoParam)));
  ThreadTask *tasks = static_cast<ThreadTask *>(JvtCalloc(count, sizeof(ThreadTask)));
  uint32_t *limits = static_cast<uint32_t *>(JvtCalloc(count, sizeof(uint32_t)));
  // The context points into limits while the batch runs, so that pointer is cleared along with the
  // memory.
  auto freeBatch = [&] {
    JvtFree(params);
    JvtFree(tasks);
    JvtFree(limits);
    ctx->sliceMbLimits = nullptr;
  };
  if (!params || !tasks || !limits) {
    freeBatch();
    return kMemFullErr;
  }
  if (ctx->decodeTimeFps) ctx->complexityInfo.Reset();
  for (uint32_t i = 0; i < count; ++i) {
    // A slice that never gets to report a range keeps these indices, so it adds no macroblocks to
    // the count and cuts nothing out of the holes.
    params[i].firstMbIdx = params[i].lastMbIdx = kInvalidMbIndex;
    params[i].decoContext = ctx;
    params[i].handle = handle;
    params[i].data = starts[i];
    params[i].size = sizes[i] > 0 ? uint32_t(sizes[i]) : 0;
    params[i].sliceIndex = i;
    params[i].decodeAlpha = decodeAlpha;
    tasks[i] = ThreadTask{DecodeSlice, &params[i]};
  }

  // The first slice decoder is free: no slice task runs outside a picture.
  SliceHeader *sh = &ctx->sliceDecs[0]->sliceHeader;
  // The first header is parsed here, ahead of the tasks, because choosing the parameter sets and
  // the frame depends on it.
  Bitstream bs;
  Bitstream::Init(starts[0], params[0].size, &bs);
  int32_t isAux = 0;
  int status = alphaPass ? PullSliceHeader(&bs, &handle->store, sh, int32_t(decodeAlpha), &isAux, 0,
                                           reinterpret_cast<int32_t *>(&ctx->prevPrimaryWasIdr), deblocking, nullptr)
                         : PullSliceHeader(&bs, &handle->store, sh, 0, nullptr, 0, nullptr, deblocking, nullptr);
  SeqParamSet *sps = nullptr;
  PicParamSet *pps = nullptr;
  if (status == kNoErr) status = FindPPS_ByID(&handle->store, sh->pic_parameter_set_id, &pps);
  if (status == kNoErr) status = FindSPS_ByID(&handle->store, pps->seq_parameter_set_id, &sps);
  // The context's buffers were sized from one geometry, so a different one is refused before any
  // frame is taken.
  if (status == kNoErr && !DecoContextAcceptsSPS(ctx, sps)) {
    DebugFprintf(stderr, "{DecodePicture} ERROR: SPS geometry differs from the decoder's, will bail ...\n");
    status = kErrBadStream;
  }
  if (status != kNoErr) {
    freeBatch();
    return status;
  }
  ctx->firstSliceIsAux = uint32_t(isAux);
  ctx->auSliceCount = count;
  if (structureCode == kStructure_FieldPictures) sh->disable_deblocking_filter_idc = 1;

  BufMgt *bm = &handle->bufMgt;
  Frame *frame = nullptr;
  bm->picturePending = 1;
  status = BufMgtDecoPerPic(&handle->store.sps[0], sh, &handle->framePool, bm, &frame, structureCode, decodeAlpha,
                            uint32_t(isAux), sampleId);
  ctx->currFrame = frame;
  // Status and frame are separate results: without a frame there is nothing to conceal or mark,
  // while a frame with an error still goes through the rest.
  if (!frame) {
    freeBatch();
    return status;
  }
  if (status != kNoErr) {
    // The frame was taken: finish it as a concealed picture below.
    for (uint32_t i = 0; i < count; ++i) params[i].result = status;
  }
  const SeqParamSet &firstSps = handle->store.sps[0];
  // With MBAFF, a zero row length makes defer false below, so the loop filter does not write to
  // the output.
  if (!firstSps.frame_mbs_only_flag && firstSps.mb_adaptive_frame_field_flag) lfi->outRowBytes = 0;
  if (outFieldPicFlag) *outFieldPicFlag = uint32_t(sh->field_pic_flag);

  const bool defer = postProcessing && rate <= 0x10000 && lfi->outRowBytes > 0;
  lfi->filterToOutput = defer ? 1 : 0;
  lfi->forceIntraBs = defer ? deblocking : 0;
  lfi->outputOption = defer ? uint8_t(dithering == 1) : 0;
  frame->postProcessingOn = postProcessing;
  frame->deblockingMode = deblocking;
  frame->outputLayout = dithering;
  frame->postProcessingRate = uint32_t(rate);

  // Per-picture values shared by every slice task are set once here.
  ctx->PicHeightInMbs = frame->pixels.yHeightZ / 16;
  // For a picture 1088 lines high and 120 macroblocks wide, this is 68 rows and 8160 macroblocks.
  ctx->totalPicMbs = ctx->PicWidthInMbs * ctx->PicHeightInMbs;
  // The loop filter arrays bound the picture. The height is cut to whole rows: with capacity 8160
  // and width 120, 69 rows become 68.
  if (ctx->totalPicMbs > lfi->mbCapacity) {
    ctx->PicHeightInMbs = lfi->mbCapacity / ctx->PicWidthInMbs;
    ctx->totalPicMbs = ctx->PicWidthInMbs * ctx->PicHeightInMbs;
  }
  lfi->fieldPicFlag = uint32_t(sh->field_pic_flag);
  // The cropping flag is 0 or 1, so multiplying by it drops the offsets when cropping is off.
  lfi->cropLeft = uint32_t(sps->frame_crop_left_offset * sps->frame_cropping_flag);
  lfi->cropRight = uint32_t(sps->frame_crop_right_offset * sps->frame_cropping_flag);
  lfi->cropTop = uint32_t(sps->frame_crop_top_offset * sps->frame_cropping_flag);
  lfi->cropBottom = uint32_t(sps->frame_crop_bottom_offset * sps->frame_cropping_flag);
  lfi->frameMbsOnlyFlag = uint32_t(sps->frame_mbs_only_flag);
  LF_SetMbStates(lfi, 0, lfi->mbCapacity, kLfMbNotReconstructed);
  std::memset(lfi->mbPairKind, 0, lfi->mbCapacity);
  // Entry 0 doubles as the picture's MBAFF mark, which RecoverPicture reads. It must be set after
  // the clearing above, and field pictures do not get it.
  if (sps->mb_adaptive_frame_field_flag && !sh->field_pic_flag) lfi->mbPairKind[0] = 1;
  // Slice records are reserved before the batch, so that no task grows the
  // array while others read it.
  SliceLoopFilterParams reserve{};
  // Index count is the record RecoverPicture uses for the concealed area. If there is no room for
  // it, the slices' own records are still reserved.
  if (StoreSliceLoopFilterParams(lfi, count, &reserve) != kNoErr) StoreSliceLoopFilterParams(lfi, count - 1, &reserve);

  std::memset(ctx->mbClaimed, 0, ctx->totalMbs);
  if (status == kNoErr)
    status = FindSliceMbLimits(starts, params, count,
                               !sps->frame_mbs_only_flag && sps->mb_adaptive_frame_field_flag && !sh->field_pic_flag,
                               ctx->totalPicMbs, limits);
  // Any setup error is given to every slice and the batch is skipped. No range is reported then,
  // so the recovery below finds the whole picture uncovered.
  if (status != kNoErr)
    for (uint32_t i = 0; i < count; ++i) params[i].result = status;
  ctx->sliceMbLimits = limits;
  ctx->mbClaimsShared = count > 1 && ThreadPoolGetThreadCount(ctx->threadPool) > 1;
  // The first slice decoder's header is rewritten by the slice task that
  // claims it: keep what the marking after the picture needs.
  const int32_t frame_num = sh->frame_num;
  const int32_t long_term_reference_flag = sh->long_term_reference_flag;
  frame->sampleID = sampleId;
  if (status == kNoErr) ThreadedBatchProcess(ctx->threadPool, tasks, count);

  int recorded = kNoErr;
  // The first error in unit order is kept, so the result does not depend on which task finished
  // first.
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].result != kNoErr) {
      DebugPrintf("{DecodePicture} got error from ThreadedBatchProcess(), err=%3d\n", params[i].result);
      recorded = params[i].result;
      break;
    }
  }
  // Mode 1, and mode 3 on an auxiliary picture, skip the completeness check and with it the
  // concealment.
  const bool checkComplete = !(decodeAlpha == 1 || (decodeAlpha == 3 && ctx->firstSliceIsAux));
  if (checkComplete) {
    const uint32_t processed = GetNumMbsProcessedInPic(params, count);
    // A slice error leads to recovery even when the macroblock count is right; the frame is then
    // flagged as concealed although no hole may be left.
    if (processed != ctx->totalPicMbs || recorded != kNoErr) {
      DebugPrintf("Before recovering picture err=%3d numMbProcessedInFrame=%3d decPtr->totalMbs=%3d\n", recorded,
                  processed, ctx->totalPicMbs);
      // Overlapping slices can count more macroblocks than the picture has;
      // the hole computation conceals whatever none of them covers.
      const int recover = RecoverPicture(ctx, count, params, bm->lastRefPic, frame);
      if (recover != kNoErr && recorded == kNoErr) recorded = recover;
      DebugPrintf("Done recovering picture err=%3d\n", recorded);
    }
  }
  // Deblocking follows the recovery, so that it sees the concealed pixels and their records
  // instead of gaps.
  const int filter = LoopFilter_FilterFrame(lfi, &frame->pixels, frame->motionField, ctx->threadPool,
                                            int(decodeAlpha), isAux);
  LoopFilter_ResetMbArray(lfi);
  int deferStatus = kNoErr;
  // The swap has to follow recovery and filtering, as both work on this picture's arrays through
  // the loop filter. Afterwards the frame owns them.
  if (postProcessing) deferStatus = ExchangeDeblockBuffers(frame, lfi);
  // The earliest failure wins: slices or recovery first, then the filter, then the buffer
  // exchange.
  if (recorded == kNoErr && filter != kNoErr) recorded = filter;
  if (recorded == kNoErr && deferStatus != kNoErr) recorded = deferStatus;

  FillReport(ctx->fReportRefreshedSlices, count, params, true, &ctx->refreshedSliceList, &ctx->refreshedSliceCapacity,
             &ctx->refreshedSliceCount);
  FillReport(ctx->fReportSkippedSlices, count, params, false, &ctx->skippedSliceList, &ctx->skippedSliceCapacity,
             &ctx->skippedSliceCount);

  status = FinishPictureMarking(handle, ctx, frame, frame_num, long_term_reference_flag, sps, decodeAlpha);
  // For frame-only streams, recorded slice and filter errors are not returned, and the result is
  // that of the marking. For other structures, the recorded error replaces it.
  if (structureCode != kStructure_FramesOnly && recorded != kNoErr) status = recorded;
  DecoLogDecodeTime(ctx, frame);
  freeBatch();
  return status;
}
