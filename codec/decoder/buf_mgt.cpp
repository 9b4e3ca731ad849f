// Decoded-picture store: the GOP ring, the per-picture step of the decoder,
// picture set-up with field pairing, and the choice of the next picture to
// output.
#include "codec/decoder/buf_mgt.h"

#include <cstdio>
#include <cstring>

#include "codec/core/frame_pool.h"
#include "codec/core/status.h"

namespace {

bool IsISliceType(int32_t s) { return s == 2 || s == 7; }
bool IsPOrBSliceType(int32_t s) { return s == 0 || s == 5 || s == 1 || s == 6; }

// The POC state of a GOP that starts.
void ResetGopState(Gop *g) {
  // The pointer array, the ring index and the stored marking commands are left alone. Both callers
  // clear the pointer array themselves.
  g->POC = 0;
  g->prevPicOrderCntLsb = 0;
  g->prevPicOrderCntMsb = 0;
  g->numFrames = 0;
  g->PrevRefFrameNum = 0;
  g->BottomFieldOrderCnt = 0;
  g->TopFieldOrderCnt = 0;
  g->prevFrameNumOffset = 0;
  g->prevFrameNum = 0;
  g->adaptive_ref_pic_marking_mode_flag = 0;
  g->mmco5Flag = 0;
  g->MaxLongTermFrameIdx = -1;
}

// A frame that output still has to deliver.
bool AwaitsOutput(const Frame *f) {
  // Narrower than GopHasUndisplayedFrame, which also counts frames that are incomplete or not
  // meant for output.
  return f->isComplete && !f->isDisplayed && !f->notForOutput && !f->pixels.isDummyPairedField;
}

}  // namespace

// Puts the store back to its state before the first picture. The mutex, the values taken from the
// SPS and the recovery fields keep their contents, and the Frame records themselves are not
// touched.
int BufMgtReset(BufMgt *bm) {
  for (int i = 0; i < kNumGopsInRing; i++) {
    Gop *g = &bm->gops[i];
    ResetGopState(g);
    g->index = static_cast<uint32_t>(i);
    std::memset(g->frames, 0, sizeof(g->frames));
  }
  // A null inputGop is what makes BufMgtDecoPerPic treat the next picture as the first one: it
  // then has to be an IDR or intra picture, and GopRingNext hands out ring slot 0.
  bm->inputGop = nullptr;
  bm->outputGop = nullptr;
  std::memset(&bm->bufMgtRefLists, 0, sizeof(bm->bufMgtRefLists));
  bm->lastRefPic = nullptr;
  bm->lastRefFrameNum = 0;
  bm->picturePending = 0;
  bm->prevRefFrameNumKnown = 0;
  bm->lostRefFrameNum = -1;
  return kNoErr;
}

// The mutex has to exist before BufMgtDecoPerPic or BufMgtGetDecodedPicturePtr runs, since both
// lock it. The two SPS values set here are refreshed by BufMgtDecoPerPic for each pending picture.
int BufMgtInit(const SeqParamSet *sps, BufMgt *bm) {
  if (!bm || !sps) return kParamErr;
  bm->mutex = MutexCreate();
  if (!bm->mutex) return kMemFullErr;
  bm->num_ref_frames = sps->num_ref_frames;
  bm->maxFrameNumMinus1 = static_cast<uint32_t>(sps->MaxFrameNum) - 1;
  bm->recoveryFlag = 0;
  bm->recoveryPoc = kBufMgtNoPoc;
  return BufMgtReset(bm);
}

// Gives up the mutex and nothing else; frames still listed in the ring are not returned here. A
// second call finds a null mutex and does nothing.
int BufMgtDispose(BufMgt *bm) {
  if (bm && bm->mutex) {
    MutexDispose(bm->mutex);
    bm->mutex = nullptr;
  }
  return kNoErr;
}

// Appends at the end, which keeps the list in decoding order; FindComplementaryField relies on
// that when it looks for the latest field. A full GOP is refused with the list and the frame's
// inGop flag unchanged.
int PushFrameToGop(Gop *gop, Frame *frame) {
  if (!gop || !frame) return kErrBadInput;
  if (gop->numFrames >= kMaxNumPicturesInGop) {
    DebugFprintf(stderr, "{PushFrameToGop} ERROR: num >= kMaxNumPicturesInGop (GOP overflow), will bail ... \n");
    return kErrBadInput;
  }
  gop->frames[gop->numFrames++] = frame;
  frame->inGop = 1;
  return kNoErr;
}

int BufMgtPushFrame(Frame *frame, BufMgt *bm) { return PushFrameToGop(bm->inputGop, frame); }

// Advances *gop in place: null becomes slot 0, and the last slot wraps to the first, so with 30
// slots 29 is followed by 0. A pointer outside the ring becomes null and gives an error.
int GopRingNext(Gop **gop, Gop *ring, int32_t ringSize) {
  Gop *g = *gop;
  if (!g) {
    *gop = ring;
    return kNoErr;
  }
  if (g < ring || g >= ring + ringSize) {
    *gop = nullptr;
    return kErrBadStream;
  }
  *gop = (g == ring + ringSize - 1) ? ring : g + 1;
  return kNoErr;
}

// A dummy record is shown with its frame, so it never holds a GOP back.
int GopHasUndisplayedFrame(const Gop *gop) {
  // Incomplete frames count as undisplayed, so output does not move past a GOP while one of its
  // pictures is still being decoded. Frames marked notForOutput count too, until
  // BufMgtGetDecodedPicturePtr marks them displayed.
  if (!gop) return 0;
  for (uint32_t i = 0; i < gop->numFrames && i < kMaxNumPicturesInGop; i++) {
    const Frame *f = gop->frames[i];
    if (f && !f->isDisplayed && !f->pixels.isDummyPairedField) return 1;
  }
  return 0;
}

// Moves at least one slot before testing, so `from` itself comes back only after a full round.
// With from at slot 3, stop at 6 and undisplayed frames only in slot 5, the result is 5; if slots
// 4 and 5 have none, it is 6, whether or not that GOP holds anything.
Gop *NextGopWithUndisplayedFrame(Gop *from, Gop *stop, Gop *ring) {
  Gop *g = from;
  for (int i = 0; i < kNumGopsInRing; i++) {
    if (GopRingNext(&g, ring, kNumGopsInRing) != kNoErr) return nullptr;
    if (g == stop || g == from || GopHasUndisplayedFrame(g)) return g;
  }
  return g;
}

// Subtracts MaxFrameNum from each frame without comparing: with 16, FrameNum 14 becomes -2 and 3
// becomes -13. A null entry ends the loop with an error after the entries before it have changed.
int BufMgtWrapAllFrameNumbers(uint32_t maxFrameNum, uint32_t count, Frame **frames) {
  for (uint32_t i = 0; i < count; i++) {
    if (!frames[i]) return kErrBadInput;
    frames[i]->FrameNumWrap = static_cast<int32_t>(frames[i]->FrameNum) - static_cast<int32_t>(maxFrameNum);
  }
  return kNoErr;
}

int BufMgtUpdateFrameNumWrap(uint32_t maxFrameNum, uint32_t currFrameNum, uint32_t count, Frame **frames) {
  for (uint32_t i = 0; i < count; i++) {
    Frame *f = frames[i];
    if (!f) return kErrBadInput;
    // The 64-bit signed copy lets the subtraction go below zero instead of wrapping as unsigned.
    // With MaxFrameNum 16 and a current frame_num of 2, FrameNum 14 becomes -2, as it was decoded
    // before the wrap, while FrameNum 1 stays 1.
    const int64_t n = f->FrameNum;
    f->FrameNumWrap = static_cast<int32_t>(f->FrameNum > currFrameNum ? n - maxFrameNum : n);
  }
  return kNoErr;
}

// Reads yHeightZ and uvHeightZ, so both must be set first. For a luma height of 1088 the limits
// become 1090 and 1087.
int BufMgtRefreshPixelTables(FramePixels *fp) {
  fp->clampMax[2] = static_cast<int32_t>(fp->yHeightZ) + 2;
  fp->clampMax[3] = static_cast<int32_t>(fp->yHeightZ) - 1;
  HalfPelPlanes_MarkPending(fp->halfPelPlanes);
  HalfPelPlanes_MarkPending(fp->halfPelPlanesTop);
  HalfPelPlanes_MarkPending(fp->halfPelPlanesBottom);
  // Checked before the tables are written: a uvHeightZ of 544 needs 4 * 544 + 76 = 2252 bytes. On
  // failure the limits and the pending marks above have already changed.
  if (fp->uvRowOffsetsFrameBytes < 4 * fp->uvHeightZ + 76) return kErrRowTableTooSmall;
  InitFramePixelsMbTables(fp, fp->uvRowBytes);
  return kNoErr;
}

int BufMgtStartNewGop(uint32_t idr, BufMgt *bm, uint32_t sampleFieldMode, uint32_t fieldPosition) {
  const bool perSample = IsFieldPerSampleMode(sampleFieldMode);
  // An IDR opens a GOP, but with one field per sample only its field at position 0 does. The field
  // at position 1 joins the GOP its partner opened.
  const bool start = !bm->inputGop || (idr && (!perSample || fieldPosition == 0));
  if (!start) return kNoErr;
  Gop *next = bm->inputGop;
  if (GopRingNext(&next, bm->gops, kNumGopsInRing) != kNoErr) return kErrBadStream;
  if (next->numFrames > 0) {
    // The ring has come round to a GOP that still lists frames. Pictures
    // that output has yet to deliver are not given up: the new GOP is
    // refused until they are pulled. The rest go back to the pool.
    for (uint32_t i = 0; i < next->numFrames && i < kMaxNumPicturesInGop; i++) {
      const Frame *f = next->frames[i];
      if (f && AwaitsOutput(f)) {
        DebugFprintf(stderr, "{BufMgtStartNewGop} ERROR: GOP ring full of pictures to output, will bail ... \n");
        return kErrBadInput;
      }
    }
    // Recycling has to come before ResetGopState, which zeroes numFrames; after that the old
    // frames could no longer be found to clear their inGop flags.
    const int status = GopRecycle(1, next);
    if (status != kNoErr) return status;
  }
  bm->inputGop = next;
  // The input has caught up with the slot output was reading, so output moves on to the next GOP
  // with undisplayed frames. Start and stop are the same GOP here, so the search settles on it
  // only after a full round.
  if (bm->inputGop == bm->outputGop) bm->outputGop = NextGopWithUndisplayedFrame(bm->outputGop, bm->inputGop, bm->gops);
  // Position 1 gets here only when there was no input GOP, because an IDR opens a GOP at position
  // 0 alone.
  if (!(perSample && fieldPosition == 1)) {
    ResetGopState(next);
    std::memset(next->frames, 0, sizeof(next->frames));
  }
  if (!bm->outputGop) bm->outputGop = bm->inputGop;
  return kNoErr;
}

namespace {

void FrameSetPicInfo(Frame *f, const Gop *g, const SliceHeader *sh, uint32_t notForOutput, uint32_t sampleID,
                     uint32_t sampleFieldMode, uint32_t fieldPosition) {
  // The order counts are copied from the GOP, so DecodePicOrderCount must already have run for
  // this picture.
  f->PicOrderCnt = g->POC;
  f->TopFieldOrderCnt = g->TopFieldOrderCnt;
  f->BottomFieldOrderCnt = g->BottomFieldOrderCnt;
  f->isLongTerm = sh->long_term_reference_flag ? 1 : 0;
  // A picture that is long-term from the start, through long_term_reference_flag, takes
  // LongTermFrameIdx 0; -1 means it has none.
  f->LongTermFrameIdx = sh->long_term_reference_flag ? 0 : -1;
  f->isReference = sh->nal_ref_idc > 0 ? 1 : 0;
  f->isIdr = sh->nal_unit_type == 5 ? 1 : 0;
  f->notForOutput = static_cast<uint8_t>(notForOutput);
  f->isDisplayed = 0;
  // Until this flag is set, GetMinPocUndisplayedFrame returns null when this frame has the lowest
  // POC, so no half-decoded picture is delivered in POC order.
  f->isComplete = 0;
  f->sliceType = static_cast<uint8_t>(sh->slice_type);
  f->FrameNumWrap = sh->frame_num;
  f->FrameNum = static_cast<uint32_t>(sh->frame_num);
  f->idrFlagB = static_cast<uint8_t>(sh->nal_unit_type == 5);
  // Records are reused, so a link from an earlier picture must go before BufMgtSetUpPicture looks
  // for a partner.
  f->pairedField = nullptr;
  f->sampleID = sampleID;
  // Outside the per-sample modes the old value stays in the record; the lookups below compare
  // fieldPosition only in those modes.
  if (IsFieldPerSampleMode(sampleFieldMode)) f->fieldPosition = static_cast<uint8_t>(fieldPosition);
}

// Field and frame heights of a record from the picture's frame height.
int SetUpHeights(Frame *f, uint32_t height, uint32_t structureCode) {
  // `height` is that of the record itself, so a field passes half the frame height. Chroma gets
  // half the luma rows: 1088 gives 544.
  FramePixels *fp = &f->pixels;
  fp->yHeight = fp->yHeightZ = fp->yHeightStored = fp->yHeightZStored = height;
  fp->uvHeight = fp->uvHeightZ = fp->uvHeightStored = fp->uvHeightZStored = height / 2;
  // Without pixels there are no row tables to rebuild, so only the two vertical limits are set, to
  // the same values BufMgtRefreshPixelTables would give.
  if (structureCode == kStructure_NoPixels) {
    fp->clampMax[2] = static_cast<int32_t>(height) + 2;
    fp->clampMax[3] = static_cast<int32_t>(height) - 1;
    return kNoErr;
  }
  return BufMgtRefreshPixelTables(fp);
}

// The first field of the current field picture: the latest unpaired field
// of the GOP with the same FrameNum and reference flag and the other parity.
Frame *FindComplementaryField(const Frame *cur, uint32_t count, Frame **list) {
  // Walks from the newest entry back. The decrement inside the test makes the unsigned index run
  // from count - 1 to 0, and a count of 0 skips the loop.
  for (uint32_t i = count; i-- > 0;) {
    Frame *f = list[i];
    // The current field is already in the GOP list and must not pair with itself. Dummy records
    // and fields that have a partner are taken.
    if (!f || f == cur || f->pixels.isDummyPairedField || f->pairedField) continue;
    if (!f->pixels.heightsAreField || !f->isComplete) continue;
    // nal_ref_idc may differ between two fields of a frame, but here both must be references or
    // both must not be.
    if (f->FrameNum != cur->FrameNum || (f->isReference != 0) != (cur->isReference != 0)) continue;
    if (f->pixels.isBottomField == cur->pixels.isBottomField) continue;
    return f;
  }
  return nullptr;
}

}  // namespace

// Expects FrameSetPicInfo to have filled in `frame`, whose FrameNum and isReference are read here,
// and bm->inputGop to be set. It gives the record its form and heights, then either pairs a field
// with its first field or gives an interlaced reference frame a dummy bottom field.
int BufMgtSetUpPicture(Frame *frame, int32_t field_pic_flag, int32_t bottom_field_flag, const SeqParamSet *sps,
                       const SliceHeader *sh, uint32_t gopCount, Frame **gopList, FramePool *pool, BufMgt *bm,
                       uint32_t structureCode) {
  FramePixels *fp = &frame->pixels;
  fp->fieldParity = static_cast<uint8_t>(bottom_field_flag != 0);
  fp->isBottomField = fp->fieldParity;
  // Keeps the forms apart by thousands: for FrameNum 7 a frame gets 1007, a field 2007, and the
  // dummy field made below 5007.
  frame->pictureId = 1000u * (field_pic_flag ? 2u : 1u) + frame->FrameNum;
  frame->isFieldPicture = static_cast<uint8_t>(field_pic_flag != 0);
  fp->isFieldForm = frame->isFieldPicture;
  fp->heightsAreField = frame->isFieldPicture;
  fp->isDummyPairedField = 0;
  // Map units cover two macroblock rows when frame_mbs_only_flag is 0. A
  // pic_height_in_map_units_minus1 of 33 then gives 34 * 2 * 16 = 1088 rows, and a field picture
  // gets 544.
  const uint32_t frameHeight = static_cast<uint32_t>(sps->pic_height_in_map_units_minus1 + 1) *
                               static_cast<uint32_t>(2 - sps->frame_mbs_only_flag) * 16u;
  const uint32_t height = field_pic_flag ? frameHeight / 2 : frameHeight;
  int status = SetUpHeights(frame, height, structureCode);
  if (status != kNoErr) return status;

  fp->hasPairedField = 0;
  if (field_pic_flag) {
    Frame *first = FindComplementaryField(frame, gopCount, gopList);
    if (first) {
      // Linked both ways, so either field leads to the other, and the link keeps
      // FindComplementaryField from choosing the first field again. hasPairedField is set on the
      // second field alone.
      first->pairedField = frame;
      frame->pairedField = first;
      fp->hasPairedField = 1;
      // Both fields live in the first field's planes.
      fp->yOrigin = first->pixels.yOrigin;
      fp->uvOrigin = first->pixels.uvOrigin;
    }
    // A field without a match is itself a first field: it keeps its own planes and waits for its
    // partner.
    return kNoErr;
  }
  if (sps->frame_mbs_only_flag || !frame->isReference) return kNoErr;

  // A reference frame of an interlaced stream gets a record for its bottom
  // field, so that field lists can address it.
  Frame *dummy = pool ? FramePoolGetFreeFrame(pool, 1) : nullptr;
  // Lacking a suitable record is not an error; the picture goes on without a bottom-field entry.
  if (!dummy || dummy->pixTypeClass != frame->pixTypeClass) return kNoErr;
  // The dummy occupies a slot of its own, so an interlaced reference frame uses two of the GOP's
  // 48 places.
  status = BufMgtPushFrame(dummy, bm);
  if (status != kNoErr) return status;
  FramePixels *dp = &dummy->pixels;
  dp->isFieldForm = dp->heightsAreField = dp->isDummyPairedField = 1;
  dp->fieldParity = dp->isBottomField = dp->hasPairedField = 1;
  dummy->isFieldPicture = 1;
  dummy->pictureId = frame->FrameNum + 5000u;
  // The dummy stands for the bottom field alone, so its own POC is the bottom count and its top
  // count is marked as absent.
  dummy->PicOrderCnt = bm->inputGop->BottomFieldOrderCnt;
  dummy->BottomFieldOrderCnt = bm->inputGop->BottomFieldOrderCnt;
  dummy->TopFieldOrderCnt = kFrameNoFieldOrderCnt;
  dummy->isLongTerm = static_cast<uint8_t>(sh->long_term_reference_flag != 0);
  dummy->LongTermFrameIdx = sh->long_term_reference_flag ? 0 : -1;
  dummy->sliceType = static_cast<uint8_t>(sh->slice_type);
  dummy->idrFlagB = frame->idrFlagB;
  dummy->FrameNumWrap = frame->FrameNumWrap;
  dummy->FrameNum = static_cast<uint32_t>(sh->frame_num);
  dummy->isReference = frame->isReference;
  dummy->sampleID = frame->sampleID;
  dummy->isIdr = dummy->isComplete = dummy->isDisplayed = dummy->notForOutput = 0;
  status = SetUpHeights(dummy, frameHeight / 2, structureCode);
  if (status != kNoErr) return status;
  // The dummy points at the frame's planes and holds no picture data of its own. Its parity flags,
  // set above, tell that it is the bottom field.
  dp->yOrigin = fp->yOrigin;
  dp->uvOrigin = fp->uvOrigin;
  dummy->pairedField = frame;
  frame->pairedField = dummy;
  return kNoErr;
}

// The steps depend on their order: the GOP must be open before a frame is pushed, the POC known
// before it is copied to the frame, and FrameNumWrap current before the lists are built. The lock
// is held until return. After an error past the push, the frame stays in the GOP and in
// *currentOut.
int BufMgtDecoPerPic(const SeqParamSet *sps, const SliceHeader *sh, FramePool *pool, BufMgt *bm,
                     Frame **currentOut, uint32_t structureCode, uint32_t sampleFieldMode, uint32_t fieldPosition,
                     uint32_t sampleID) {
  *currentOut = nullptr;
  if (!sps || !sh || !bm || !pool) return kErrBadInput;
  MutexGuard guard(bm->mutex);
  if (!bm->picturePending) return kNoErr;
  // Cleared before any check that can fail, so a further call for the same picture returns without
  // doing the work twice.
  bm->picturePending = 0;
  const bool idr = sh->nal_unit_type == 5;
  const bool perSample = IsFieldPerSampleMode(sampleFieldMode);
  if (!perSample) fieldPosition = 0;
  const bool secondOfSample = perSample && fieldPosition == 1;
  // Taken again for each picture, since a new SPS may have become active.
  bm->num_ref_frames = sps->num_ref_frames;
  bm->maxFrameNumMinus1 = static_cast<uint32_t>(sps->MaxFrameNum) - 1;

  // 1-2. Recovery state of a stream that does not start at an IDR.
  if (idr) {
    bm->recoveryFlag = 0;
    bm->recoveryPoc = 0;
  } else if (!bm->inputGop) {
    bm->recoveryFlag = 1;
    bm->recoveryPoc = kBufMgtNoPoc;
    // Returning here leaves inputGop null, so the next pending picture is tested as a possible
    // start in the same way.
    if (!IsISliceType(sh->slice_type)) {
      DebugFprintf(stderr, "{BufMgtDecoPerPic}Error: First useable slice is not intra.  Will bail.\n");
      return kErrNotIntraStart;
    }
    DebugFprintf(stderr, "{BufMgtDecoPerPic}Warning: First useable slice is not IDR\n");
  }
  if (!bm->inputGop) {
    bm->largestPoc = bm->secondLargestPoc = bm->thirdPoc = kBufMgtNoPoc;
    bm->pocWord = 0;
    bm->largestPocSampleID = bm->secondLargestPocSampleID = 0;
  }

  // 3-4. A new GOP, and the old output GOP's references retired.
  int status = BufMgtStartNewGop(idr ? 1 : 0, bm, perSample ? sampleFieldMode : 0, perSample ? fieldPosition : 0);
  if (status != kNoErr) return status;
  // Once decoding has moved to a newer GOP, pictures of this older one no longer serve as
  // references. It may still hold pictures to output, hence the 0 for `all`. The step repeats for
  // each picture while output lags behind.
  if (bm->outputGop && bm->outputGop != bm->inputGop) {
    Gop *og = bm->outputGop;
    for (uint32_t i = 0; i < og->numFrames; i++)
      if (og->frames[i]) og->frames[i]->isReference = 0;
    status = GopRecycle(0, og);
    if (status != kNoErr) return status;
  }

  // 5. frame_num gaps; their failure does not stop the picture. A gap the
  // SPS does not allow is counted for the picture after it.
  uint32_t frameNumBeforeGap = 0;
  const uint32_t lostRefFrames = BufMgtLostRefFrames(sh, sps, bm, &frameNumBeforeGap);
  (void)fixNormalGapsInframe_num(sh, sps, pool, bm);

  // 6. The current frame.
  Frame *cur = FramePoolGetFreeFrame(pool, 1);
  if (!cur) {
    DebugFprintf(stderr, "{BufMgtDecoPerPic} ERROR: currentPicPtr == NULL, will bail ... \n");
    return kErrBadInput;
  }
  status = BufMgtPushFrame(cur, bm);
  if (status != kNoErr) return status;
  *currentOut = cur;
  // If the last reference had frame_num 5 and this picture has 8, with gaps not allowed by the
  // SPS, then 6 and 7 are lost: the count is 2, before is 5 and after is 8.
  cur->lostRefFrames = lostRefFrames;
  cur->frameNumBeforeGap = frameNumBeforeGap;
  cur->frameNumAfterGap = lostRefFrames ? static_cast<uint32_t>(sh->frame_num) : 0;
  Gop *g = bm->inputGop;

  // 7. Marking commands and POC.
  uint32_t notForOutput = 0;
  if (!secondOfSample) {
    // The commands are kept in the GOP because BufMgtAdaptiveMarking reads them from there. When
    // the flag is 0 the arrays still hold those of an earlier picture, so the flag must be tested
    // first.
    g->adaptive_ref_pic_marking_mode_flag = sh->adaptive_ref_pic_marking_mode_flag ? 1 : 0;
    if (g->adaptive_ref_pic_marking_mode_flag) {
      for (int i = 0; i < kMaxNumMMCOs_is8; i++) {
        g->memory_management_control_operation[i] = sh->memory_management_control_operation[i];
        g->difference_of_pic_nums_minus1[i] = sh->difference_of_pic_nums_minus1[i];
        g->long_term_pic_num[i] = sh->mmco_long_term_pic_num[i];
        g->long_term_frame_idx[i] = sh->long_term_frame_idx[i];
        g->max_long_term_frame_idx_plus1[i] = sh->max_long_term_frame_idx_plus1[i];
      }
    }
    status = DecodePicOrderCount(sps, g, sh);
    // After a start without an IDR, the first picture's POC becomes the recovery point. An IDR has
    // set 0 already, which is not kBufMgtNoPoc and so stays.
    if (bm->recoveryPoc == kBufMgtNoPoc) bm->recoveryPoc = g->POC;
    if (bm->recoveryFlag && g->POC < bm->recoveryPoc && !IsISliceType(sh->slice_type)) notForOutput = 1;
    if (status != kNoErr) {
      // Filled in even on failure, because the frame is already in the GOP and the caller holds
      // it; otherwise it would carry the data of its previous use.
      FrameSetPicInfo(cur, g, sh, notForOutput, sampleID, sampleFieldMode, fieldPosition);
      return status;
    }
    if (idr) {
      bm->largestPoc = bm->secondLargestPoc = kBufMgtNoPoc;
    } else if ((sampleID & 1) == 0) {
      // From an empty state, POC 8 becomes the largest and the second stays at none. POC 4 then
      // becomes the second; POC 12 after that becomes the largest and moves 8 to second.
      if (bm->largestPoc != kBufMgtNoPoc && g->POC <= bm->largestPoc) {
        bm->secondLargestPoc = g->POC;
        bm->secondLargestPocSampleID = sampleID;
      } else {
        bm->secondLargestPoc = bm->largestPoc;
        bm->secondLargestPocSampleID = bm->largestPocSampleID;
        bm->largestPoc = g->POC;
        bm->largestPocSampleID = sampleID;
      }
    }
  }

  // 8-10. FrameNumWrap of the GOP's frames as seen from this picture.
  const uint32_t maxFrameNum = bm->maxFrameNumMinus1 + 1;
  FrameSetPicInfo(cur, g, sh, notForOutput, sampleID, sampleFieldMode, fieldPosition);
  // The current frame is in the list too, so FrameSetPicInfo must have replaced its old FrameNum
  // first.
  BufMgtUpdateFrameNumWrap(maxFrameNum, static_cast<uint32_t>(sh->frame_num), g->numFrames, g->frames);
  // Updated after step 5, which measures the gap from the previous reference picture.
  // Non-reference pictures do not move this starting point.
  if (sh->nal_ref_idc > 0 && !secondOfSample) {
    g->PrevRefFrameNum = static_cast<uint32_t>(sh->frame_num);
    bm->lastRefFrameNum = static_cast<uint32_t>(sh->frame_num);
    bm->prevRefFrameNumKnown = 1;
    bm->lostRefFrameNum = -1;
  }

  // 11. Set-up, stale references, lists and a made-up reference.
  status = BufMgtSetUpPicture(cur, sh->field_pic_flag, sh->bottom_field_flag, sps, sh, g->numFrames, g->frames, pool,
                              bm, structureCode);
  if (status != kNoErr) return status;
  // An IDR picture refers to no other picture, so it needs no lists. For the rest, stale
  // references go first so that MakeRefLists cannot enter them.
  if (!idr) {
    DropStaleShortTermRefs(cur, g);
    status = BufMgtRefLists::MakeRefLists(&bm->bufMgtRefLists, sh->slice_type, cur, g, bm->num_ref_frames,
                                          bm->maxFrameNumMinus1, nullptr);
    if (status == kNoErr && IsPOrBSliceType(sh->slice_type))
      status = BufMgtErrorResilience(sps, sh, cur, pool, structureCode, bm);
  }
  return status;
}

Frame *GetMinPocUndisplayedFrame(Gop *gop, uint32_t sampleFieldMode, uint32_t fieldPosition) {
  Frame *best = nullptr;
  for (uint32_t i = 0; i < gop->numFrames && i < kMaxNumPicturesInGop; i++) {
    Frame *f = gop->frames[i];
    if (!f || f->isDisplayed || f->pixels.isDummyPairedField) continue;
    if (!best || f->PicOrderCnt < best->PicOrderCnt) best = f;
  }
  // The lowest POC is chosen among incomplete frames as well, and output waits for it. If POC 4 is
  // still being decoded and POC 8 is complete, the result is null, since returning 8 would break
  // the display order.
  if (!best || !best->isComplete) return nullptr;
  // The wrong field position also means waiting; no other frame is tried in its place.
  if (IsFieldPerSampleMode(sampleFieldMode) && best->fieldPosition != fieldPosition) return nullptr;
  return best;
}

Frame *GetFramePtrBySampleID(Gop *gop, uint32_t sampleID, uint32_t sampleFieldMode, uint32_t fieldPosition,
                             uint32_t parity) {
  if (!gop) return nullptr;
  Frame *found = nullptr;
  for (uint32_t i = 0; i < gop->numFrames && i < kMaxNumPicturesInGop; i++) {
    Frame *f = gop->frames[i];
    if (!f || f->sampleID != sampleID) continue;
    // Parity separates field pictures only; a frame picture matches either value.
    if (f->isFieldPicture && f->pixels.fieldParity != parity) continue;
    if (IsFieldPerSampleMode(sampleFieldMode) && f->fieldPosition != fieldPosition) continue;
    // The search goes on after a match, so the most recently decoded one wins. isComplete and
    // isDisplayed are not tested.
    found = f;
  }
  return found;
}

Frame *GetFramePtrBySampleIDFromAllNonEmptyGops(BufMgt *bm, uint32_t sampleID, uint32_t sampleFieldMode,
                                                uint32_t fieldPosition, uint32_t parity) {
  if (!bm->outputGop || !bm->inputGop) return nullptr;
  const bool perSample = IsFieldPerSampleMode(sampleFieldMode);
  const uint32_t par = perSample ? 0 : parity;
  Frame *found = GetFramePtrBySampleID(bm->outputGop, sampleID, sampleFieldMode, fieldPosition, par);
  Gop *g = bm->outputGop;
  // Goes from the output GOP to the input GOP, passing over GOPs with nothing undisplayed; the
  // input GOP is searched in any case. A match in a later GOP replaces an earlier one.
  for (int i = 0; i < kNumGopsInRing && g != bm->inputGop; i++) {
    Gop *next = NextGopWithUndisplayedFrame(g, bm->inputGop, bm->gops);
    if (!next || next == g) break;
    g = next;
    Frame *f = GetFramePtrBySampleID(g, sampleID, sampleFieldMode, fieldPosition, par);
    if (f) found = f;
  }
  return found;
}

Frame *BufMgtGetDecodedPicturePtr(BufMgt *bm, uint32_t sampleID, uint32_t method, uint32_t sampleFieldMode,
                                  uint32_t fieldPosition, uint32_t parity) {
  if (!bm) return nullptr;
  MutexGuard guard(bm->mutex);
  if (!bm->outputGop) return nullptr;
  // Finished GOPs are recycled and passed, as many as there are, so that a
  // picture waiting behind them is not held back a pull per GOP.
  for (int i = 0; i < kNumGopsInRing && bm->outputGop != bm->inputGop && !GopHasUndisplayedFrame(bm->outputGop); i++) {
    if (GopRecycle(1, bm->outputGop) != kNoErr) return nullptr;
    if (GopRingNext(&bm->outputGop, bm->gops, kNumGopsInRing) != kNoErr) return nullptr;
  }
  Frame *f = nullptr;
  if (method == 0) {
    if (IsFieldPerSampleMode(sampleFieldMode)) {
      f = GetMinPocUndisplayedFrame(bm->outputGop, sampleFieldMode, fieldPosition);
    } else {
      f = GetMinPocUndisplayedFrame(bm->outputGop, 0, 0);
    }
  } else if (method == 1) {
    f = IsFieldPerSampleMode(sampleFieldMode)
            ? GetFramePtrBySampleIDFromAllNonEmptyGops(bm, sampleID, sampleFieldMode, fieldPosition, 0)
            : GetFramePtrBySampleIDFromAllNonEmptyGops(bm, sampleID, 0, 0, parity);
  }
  // Such a picture is marked displayed at once, with its paired field, so that it cannot be chosen
  // by POC again or hold its GOP back. It is still returned, so the caller has to look at
  // notForOutput. Other pictures are returned unmarked and come up again by POC until something
  // sets isDisplayed.
  if (f && f->notForOutput) {
    f->isDisplayed = 1;
    f->isComplete = 1;
    if (f->isFieldPicture && f->pairedField) {
      f->pairedField->isDisplayed = 1;
      f->pairedField->isComplete = 1;
    }
  }
  return f;
}
