// Reference marking (sliding window and the memory-management operations),
// stale references, non-existing frames of a frame_num gap, the made-up
// reference of a P or B picture without one, and the recycling that keeps
// the GOP lists short.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codec/core/frame_planes.h"
#include "codec/core/frame_pool.h"
#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"

namespace {

bool IsDummy(const Frame *f) { return f->pixels.isDummyPairedField != 0; }
bool IsSecondField(const Frame *f) { return f->pixels.hasPairedField != 0; }
bool CodedAsFields(const Frame *f) { return f->pixels.heightsAreField != 0; }
bool IsShortRef(const Frame *f) { return f->isReference && f->isComplete && !f->isLongTerm; }
bool IsLongRef(const Frame *f) { return f->isReference && f->isComplete && f->isLongTerm; }
uint32_t BottomOf(const Frame *f) { return f->pixels.isBottomField; }

// The larger of num_ref_frames and 1: a stream without references still
// keeps its latest reference picture until the next one.
int32_t MaxRefFrames(const BufMgt *bm) { return bm->num_ref_frames > 1 ? bm->num_ref_frames : 1; }

void MarkLongTerm(Frame *f, int32_t idx) {
  f->isLongTerm = 1;
  f->LongTermFrameIdx = idx;
  Frame *d = f->pairedField;
  if (d && IsDummy(d)) {
    d->isLongTerm = 1;
    d->LongTermFrameIdx = idx;
  }
}

// A picture of the marking commands: the frame (both fields of a pair) when
// the current picture is a frame, else the one field.
void UnmarkPicture(Frame *f, bool currIsField) {
  Frame *pair = f->pairedField;
  BufMgtUnmarkRef(f);
  if (!currIsField && pair && !IsDummy(pair)) BufMgtUnmarkRef(pair);
}

void MarkPictureLongTerm(Frame *f, int32_t idx, bool currIsField) {
  MarkLongTerm(f, idx);
  Frame *pair = f->pairedField;
  if (!currIsField && pair && !IsDummy(pair)) MarkLongTerm(pair, idx);
}

// The records a marking command may name: frames (first records) for a
// frame picture, every field record for a field picture.
bool Addressable(const Frame *f, bool currIsField) {
  if (currIsField) return true;
  return !IsSecondField(f) && !IsDummy(f);
}

// Parity of a record when it stands for a field.
uint32_t RecordParity(const Frame *f) { return CodedAsFields(f) || IsDummy(f) ? BottomOf(f) : 0; }

int64_t PicNumOf(const Frame *f, bool currIsField, uint32_t currParity) {
  if (!currIsField) return f->FrameNumWrap;
  return RecordParity(f) == currParity ? 2 * static_cast<int64_t>(f->FrameNumWrap) + 1
                                       : 2 * static_cast<int64_t>(f->FrameNumWrap);
}

int64_t LongTermPicNumOf(const Frame *f, bool currIsField, uint32_t currParity) {
  if (!currIsField) return f->LongTermFrameIdx;
  return RecordParity(f) == currParity ? 2 * static_cast<int64_t>(f->LongTermFrameIdx) + 1
                                       : 2 * static_cast<int64_t>(f->LongTermFrameIdx);
}

// Long-term pictures with the given index stop being references, except the
// other field of `keep`'s frame (a field pair keeps its index).
void FreeLongTermFrameIdx(Gop *g, int32_t idx, const Frame *keep) {
  for (uint32_t i = 0; i < g->numFrames; i++) {
    Frame *f = g->frames[i];
    if (!f || !IsLongRef(f) || f->LongTermFrameIdx != idx) continue;
    if (keep && (f == keep || f == keep->pairedField)) continue;
    BufMgtUnmarkRef(f);
  }
}

// A reference counted against num_ref_frames: a frame or pair counts once,
// by its first record, or by its second field when only that one is left a
// reference.
bool CountsAsRefFrame(const Frame *f) {
  if (!f->isReference || !f->isComplete) return false;
  const Frame *first = IsSecondField(f) ? f->pairedField : nullptr;
  return !(first && first->isReference && first->isComplete);
}

int32_t CountRefFrames(const Gop *g) {
  int32_t n = 0;
  for (uint32_t i = 0; i < g->numFrames; i++)
    if (g->frames[i] && CountsAsRefFrame(g->frames[i])) n++;
  return n;
}

int TooManyRefFrames(const BufMgt *bm, const Gop *g) {
  if (CountRefFrames(g) > MaxRefFrames(bm)) {
    DebugFprintf(stderr, "Too many long term refs, or other logical error\n");
    return 1;
  }
  return 0;
}

// inputGop moves on; the GOP it lands on starts afresh.
int AdvanceInputGop(BufMgt *bm) { return BufMgtStartNewGop(1, bm, 0, 0); }

// The first picture of the input GOP that has not completed.
Frame *CurrentOfGop(Gop *g) {
  for (uint32_t i = 0; i < g->numFrames; i++)
    if (g->frames[i] && !g->frames[i]->isComplete && !IsDummy(g->frames[i])) return g->frames[i];
  return nullptr;
}

// Whether recycling takes a record out of its GOP.
bool Goes(const Frame *f, uint32_t all) { return all || (f->isDisplayed && !f->isReference); }

bool InList(const Frame *f, Frame *const *list, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (list[i] == f) return true;
  return false;
}

}  // namespace

void BufMgtUnmarkRef(Frame *f) {
  f->isReference = 0;
  if (f->isLongTerm) {
    f->isLongTerm = 0;
    f->LongTermFrameIdx = -1;
  }
  Frame *d = f->pairedField;
  if (d && IsDummy(d) && !IsDummy(f)) {
    d->isReference = 0;
    d->isLongTerm = 0;
    d->LongTermFrameIdx = -1;
    d->isDisplayed = 1;
    d->pairedField = nullptr;
    f->pairedField = nullptr;
  }
}

int SlidingWindowRefFrames(BufMgt *bm, Gop *gop) {
  if (!gop) return kErrBadInput;
  int32_t count = 0;
  const Frame *oldest = nullptr;
  for (uint32_t i = 0; i < gop->numFrames; i++) {
    const Frame *f = gop->frames[i];
    if (!f || !CountsAsRefFrame(f)) continue;
    count++;
    if (!f->isLongTerm && (!oldest || f->FrameNumWrap < oldest->FrameNumWrap)) oldest = f;
  }
  if (count <= MaxRefFrames(bm)) return kNoErr;
  if (!oldest) return kErrBadStream;
  const int32_t wrap = oldest->FrameNumWrap;
  for (uint32_t i = 0; i < gop->numFrames; i++) {
    Frame *f = gop->frames[i];
    // Long-term frames are never slid out, whatever their FrameNumWrap.
    if (f && f->isComplete && f->isReference && !f->isLongTerm && f->FrameNumWrap == wrap) BufMgtUnmarkRef(f);
  }
  if (count != MaxRefFrames(bm) + 1) {
    DebugFprintf(stderr, "SlidingWindowRefFrames:  too many ref frames\n");
    return kErrBadStream;
  }
  return kNoErr;
}

int BufMgtAdaptiveMarking(const Gop *words, uint32_t frame_num, const SeqParamSet *sps, BufMgt *bm,
                          Frame *current) {
  (void)sps;
  Gop *g = bm->inputGop;
  if (!g || !current || !words) return kErrBadInput;
  const bool field = current->isFieldPicture != 0;
  const uint32_t parity = field ? BottomOf(current) : 0;
  const int64_t currPicNum = field ? 2 * static_cast<int64_t>(frame_num) + 1 : frame_num;
  for (int c = 0; c < kMaxNumMMCOs_is8; c++) {
    const int32_t op = words->memory_management_control_operation[c];
    if (op == 0) break;
    const int64_t picNumX = currPicNum - (static_cast<int64_t>(words->difference_of_pic_nums_minus1[c]) + 1);
    switch (op) {
      case 1:
      case 3: {
        if (op == 3) {
          AssignLongTermFrameIdx(g, current, picNumX, words->long_term_frame_idx[c]);
          break;
        }
        for (uint32_t i = 0; i < g->numFrames; i++) {
          Frame *f = g->frames[i];
          if (f && IsShortRef(f) && Addressable(f, field) && PicNumOf(f, field, parity) == picNumX) {
            UnmarkPicture(f, field);
            break;
          }
        }
        break;
      }
      case 2:
        for (uint32_t i = 0; i < g->numFrames; i++) {
          Frame *f = g->frames[i];
          if (f && IsLongRef(f) && Addressable(f, field) &&
              LongTermPicNumOf(f, field, parity) == words->long_term_pic_num[c])
            UnmarkPicture(f, field);
        }
        break;
      case 4:
        // 0 means no long-term index; values past 16 cannot occur in a
        // stream and are kept from overflowing.
        g->MaxLongTermFrameIdx = std::clamp(words->max_long_term_frame_idx_plus1[c], 0, 64) - 1;
        for (uint32_t i = 0; i < g->numFrames; i++) {
          Frame *f = g->frames[i];
          if (f && IsLongRef(f) && f->LongTermFrameIdx > g->MaxLongTermFrameIdx) BufMgtUnmarkRef(f);
        }
        break;
      case 5:
        // current is the GOP's first picture that has not completed, the
        // one BufMgtMmco5 takes.
        g->mmco5Flag = 1;
        return BufMgtMmco5(bm);
      case 6: {
        if (!current->isReference) {
          DebugFprintf(stderr, "MMCO error: trying to make a nonref pix long term\n");
          return kErrBadStream;
        }
        const int32_t idx = words->long_term_frame_idx[c];
        FreeLongTermFrameIdx(g, idx, field ? current : nullptr);
        MarkLongTerm(current, idx);
        if (g->MaxLongTermFrameIdx < idx) g->MaxLongTermFrameIdx = idx;
        break;
      }
      default:
        DebugFprintf(stderr, "invalid MMCO\n");
        return kErrBadStream;
    }
  }
  return TooManyRefFrames(bm, g);
}

int AssignLongTermFrameIdx(Gop *gop, const Frame *current, int64_t picNumX, int32_t longTermFrameIdx) {
  if (!gop || !current) return kErrBadInput;
  const bool field = current->isFieldPicture != 0;
  const uint32_t parity = field ? BottomOf(current) : 0;
  // The index is freed first, except from the other field of the picture
  // that takes it.
  Frame *target = nullptr;
  for (uint32_t i = 0; i < gop->numFrames && !target; i++) {
    Frame *f = gop->frames[i];
    if (f && IsShortRef(f) && Addressable(f, field) && PicNumOf(f, field, parity) == picNumX) target = f;
  }
  FreeLongTermFrameIdx(gop, longTermFrameIdx, field ? target : nullptr);
  if (target) MarkPictureLongTerm(target, longTermFrameIdx, field);
  return kNoErr;
}

int MarkAllFramesComplete(BufMgt *bm) {
  if (!bm) return kErrBadInput;
  for (Gop *g : {bm->inputGop, bm->outputGop}) {
    if (!g) continue;
    for (uint32_t i = 0; i < g->numFrames; i++)
      if (g->frames[i]) g->frames[i]->isComplete = 1;
  }
  return kNoErr;
}

int BufMgtMmco5(BufMgt *bm) {
  if (!bm || !bm->inputGop) return kErrBadInput;
  Gop *g = bm->inputGop;
  // The picture being marked: the first of the GOP that has not completed
  // (picture decoding sets its complete flag after the marking).
  Frame *current = CurrentOfGop(g);
  if (!current) return kErrBadInput;
  for (uint32_t i = 0; i < g->numFrames; i++) {
    Frame *f = g->frames[i];
    if (f && f->isReference && f->isComplete) BufMgtUnmarkRef(f);
  }
  // The current picture and its dummy leave the old GOP; so do pictures
  // that never completed, which go back to the pool.
  Frame *dummy = current->pairedField && IsDummy(current->pairedField) ? current->pairedField : nullptr;
  uint32_t n = 0;
  for (uint32_t i = 0; i < g->numFrames; i++) {
    Frame *f = g->frames[i];
    if (!f) continue;
    if (f == current || f == dummy) continue;
    if (!f->isComplete) {
      f->inGop = 0;
      continue;
    }
    g->frames[n++] = f;
  }
  for (uint32_t i = n; i < g->numFrames; i++) g->frames[i] = nullptr;
  g->numFrames = n;

  // Counts relative to the picture's own POC.
  const int32_t temp = current->PicOrderCnt;
  const bool bottomField = current->isFieldPicture && BottomOf(current);
  if (current->TopFieldOrderCnt != kFrameNoFieldOrderCnt) current->TopFieldOrderCnt -= temp;
  if (current->BottomFieldOrderCnt != kFrameNoFieldOrderCnt) current->BottomFieldOrderCnt -= temp;
  const int32_t prevLsb = bottomField ? 0 : current->TopFieldOrderCnt;

  int status = AdvanceInputGop(bm);
  if (status != kNoErr) {
    // The picture stays in the old GOP rather than being lost.
    PushFrameToGop(g, current);
    if (dummy) PushFrameToGop(g, dummy);
    return status;
  }
  Gop *ng = bm->inputGop;
  if (bm->outputGop != ng) {
    Gop *og = bm->outputGop;
    for (uint32_t i = 0; i < og->numFrames; i++)
      if (og->frames[i]) og->frames[i]->isReference = 0;
    status = GopRecycle(0, og);
    if (status != kNoErr) return status;
  }
  current->FrameNumWrap = 0;
  current->FrameNum = 0;
  current->PicOrderCnt = 0;
  status = PushFrameToGop(ng, current);
  if (status != kNoErr) return status;
  if (dummy) {
    dummy->FrameNumWrap = 0;
    dummy->FrameNum = 0;
    dummy->PicOrderCnt = current->BottomFieldOrderCnt;
    dummy->BottomFieldOrderCnt = current->BottomFieldOrderCnt;
    status = PushFrameToGop(ng, dummy);
    if (status != kNoErr) return status;
  }
  ng->PrevRefFrameNum = 0;
  ng->prevPicOrderCntLsb = prevLsb;
  ng->POC = 0;
  return kNoErr;
}

void DropStaleShortTermRefs(const Frame *current, Gop *gop) {
  if (!current->isReference || current->fieldPosition != 0) return;
  const bool field = current->isFieldPicture != 0;
  for (uint32_t i = 0; i < gop->numFrames; i++) {
    Frame *f = gop->frames[i];
    if (!f) break;
    if (!IsShortRef(f)) continue;
    if (field && RecordParity(f) != BottomOf(current)) continue;
    if (f->FrameNumWrap < current->FrameNumWrap) continue;
    BufMgtUnmarkRef(f);
    f->isDisplayed = 1;
  }
}

namespace {

// The frame_num values missing between a reference picture's frame_num
// `prev` and this picture's, modulo MaxFrameNum: 0 when the picture repeats
// that frame_num (a second field, or the stream goes on without a new
// reference) or takes the next one.
uint32_t FrameNumGap(uint32_t frameNum, uint32_t prev, uint32_t mask) {
  frameNum &= mask;
  prev &= mask;
  const uint32_t next = (prev + 1) & mask;
  if (frameNum == prev || frameNum == next) return 0;
  return (frameNum - next) & mask;
}

}  // namespace

uint32_t BufMgtLostRefFrames(const SliceHeader *sh, const SeqParamSet *sps, BufMgt *bm, uint32_t *frameNumBefore) {
  *frameNumBefore = 0;
  if (sh->nal_unit_type == 5 || sps->gaps_in_frame_num_value_allowed_flag || !bm->prevRefFrameNumKnown ||
      !bm->inputGop)
    return 0;
  const uint32_t mask = bm->maxFrameNumMinus1;
  const uint32_t frameNum = static_cast<uint32_t>(sh->frame_num) & mask;
  const uint32_t from =
      (bm->lostRefFrameNum >= 0 ? static_cast<uint32_t>(bm->lostRefFrameNum) : bm->inputGop->PrevRefFrameNum) & mask;
  const uint32_t gap = FrameNumGap(frameNum, from, mask);
  if (!gap) return 0;
  // The pictures up to the next reference picture repeat this frame_num:
  // they go from the lost reference picture this one follows.
  if (sh->nal_ref_idc == 0) bm->lostRefFrameNum = static_cast<int32_t>((frameNum - 1) & mask);
  *frameNumBefore = from;
  // A gap that passes frame_num 0 may as well be a restart at a lost IDR
  // picture (or one that reset frame_num), which loses only the pictures
  // numbered 0 to frame_num - 1: the smaller count is the one known lost.
  if (frameNum > 0 && frameNum < from) return frameNum;
  return gap;
}

int fixNormalGapsInframe_num(const SliceHeader *sh, const SeqParamSet *sps, FramePool *pool, BufMgt *bm) {
  if (sh->nal_unit_type == 5 || bm->recoveryFlag || !bm->inputGop) return kNoErr;
  Gop *g = bm->inputGop;
  const uint32_t mask = bm->maxFrameNumMinus1;
  const uint32_t maxFrameNum = mask + 1;
  const uint32_t frameNum = static_cast<uint32_t>(sh->frame_num) & mask;
  uint32_t gapLength = FrameNumGap(frameNum, g->PrevRefFrameNum, mask);
  if (gapLength == 0) return kNoErr;

  if (!sps->gaps_in_frame_num_value_allowed_flag) {
    if ((sh->slice_type == 2 || sh->slice_type == 7) && sh->nal_ref_idc > 0) {
      const int status = DecodePicOrderCount(sps, g, sh);
      bm->recoveryFlag = 1;
      bm->recoveryPoc = g->POC;
      return status;
    }
    return kNoErr;
  }

  SliceHeader *scratch = static_cast<SliceHeader *>(JvtCalloc(1, sizeof(SliceHeader)));
  if (!scratch) {
    DebugFprintf(stderr, "out of memory\n");
    return kErrBadStream;
  }
  scratch->nal_ref_idc = 1;
  scratch->nal_unit_type = 0;

  // Only the last references of a long gap can stay references: the
  // sliding window would slide every earlier one out again, and with them
  // every short-term reference from before the gap.
  uint32_t first = (frameNum - gapLength) & mask;
  const uint32_t keep = static_cast<uint32_t>(MaxRefFrames(bm));
  if (gapLength > keep) {
    for (uint32_t i = 0; i < g->numFrames; i++)
      if (g->frames[i] && IsShortRef(g->frames[i])) BufMgtUnmarkRef(g->frames[i]);
    if (sps->pic_order_cnt_type != 0) {
      // The skipped frame numbers still advance the POC state's offset.
      scratch->frame_num = static_cast<int32_t>((frameNum - keep - 1) & mask);
      if (DecodePicOrderCount(sps, g, scratch) != kNoErr) {
        JvtFree(scratch);
        return kErrBadStream;
      }
    }
    first = (frameNum - keep) & mask;
    gapLength = keep;
  }

  const uint32_t fields = sh->field_pic_flag ? 2 : 1;
  int status = kNoErr;
  for (uint32_t k = 0, unused = first; k < gapLength && status == kNoErr; k++, unused = (unused + 1) & mask) {
    if (sps->pic_order_cnt_type != 0) {
      scratch->frame_num = static_cast<int32_t>(unused);
      status = DecodePicOrderCount(sps, g, scratch);
      if (status != kNoErr) break;
    }
    Frame *firstField = nullptr;
    for (uint32_t fi = 0; fi < fields && status == kNoErr; fi++) {
      Frame *d = FramePoolGetFreeFrame(pool, 1);
      if (!d) {
        DebugFprintf(stderr, "{fixNormalGapsInframe_num} ERROR: dummyFramePtr == NULL, will bail ... \n");
        status = kErrBadInput;
        break;
      }
      d->FrameNumWrap = static_cast<int32_t>(unused);
      d->FrameNum = unused;
      d->isReference = d->isComplete = d->isDisplayed = d->notForOutput = 1;
      d->isLongTerm = 0;
      d->LongTermFrameIdx = -1;
      d->isIdr = 0;
      d->isFieldPicture = static_cast<uint8_t>(fields == 2);
      d->pixels.isFieldForm = d->pixels.heightsAreField = static_cast<uint8_t>(fields == 2);
      d->pixels.isDummyPairedField = 0;
      d->pixels.fieldParity = d->pixels.isBottomField = static_cast<uint8_t>(fi);
      d->pixels.hasPairedField = static_cast<uint8_t>(fi);
      d->PicOrderCnt = g->POC;
      d->TopFieldOrderCnt = g->TopFieldOrderCnt;
      d->BottomFieldOrderCnt = g->BottomFieldOrderCnt;
      d->pairedField = nullptr;
      if (fi == 1 && firstField) {
        d->pairedField = firstField;
        firstField->pairedField = d;
      }
      firstField = d;
      // FrameNumWrap of the store as seen from the missing frame.
      BufMgtUpdateFrameNumWrap(maxFrameNum, unused, g->numFrames, g->frames);
      status = BufMgtRecycleDisplayedFrames(bm);
      if (status == kNoErr) status = BufMgtPushFrame(d, bm);
      if (status == kNoErr) status = BufMgtRecycleDisplayedFrames(bm);
    }
    g->PrevRefFrameNum = unused;
  }
  JvtFree(scratch);
  return status;
}

int BufMgtErrorResilience(const SeqParamSet *sps, const SliceHeader *sh, Frame *current, FramePool *pool,
                          uint32_t structureCode, BufMgt *bm) {
  BufMgtRefLists *lists = &bm->bufMgtRefLists;
  if (numberOfRefIdxInL0_of(lists) > 0) return BufMgtPatchRefLists(lists);
  Frame *fake = FramePoolGetFreeFrame(pool, 1);
  if (!fake) {
    DebugFprintf(stderr, "{BufMgtErrorResilience} ERROR: NULL==fakeReferenceFramePtr, will bail ... \n");
    return kMemFullErr;
  }
  fake->sampleID = 0xFFFFFFFFu;
  int status = BufMgtPushFrame(fake, bm);
  if (status != kNoErr) return status;
  fake->sampleID = current->sampleID < 2 ? 1 : current->sampleID - 1;
  fake->PicOrderCnt = fake->TopFieldOrderCnt = fake->BottomFieldOrderCnt = 0;
  fake->isLongTerm = 0;
  fake->LongTermFrameIdx = -1;
  fake->isReference = 1;
  fake->isIdr = 0;
  fake->notForOutput = 0;
  fake->isDisplayed = 1;
  fake->isComplete = 1;
  fake->sliceType = 2;
  fake->FrameNumWrap = 0;
  fake->FrameNum = 0;
  fake->pairedField = nullptr;
  fake->idrFlagB = current->idrFlagB;
  if (pool->numFrames >= kFramePoolMaxFrames) {
    DebugFprintf(stderr, "{BufMgtErrorResilience} ERROR: No more free frames, will bail ... \n");
    return kMemFullErr;
  }
  Gop *g = bm->inputGop;
  status = BufMgtSetUpPicture(fake, 0, 0, sps, sh, g->numFrames, g->frames, pool, bm, structureCode);
  if (status != kNoErr) return status;
  if (fake->pairedField) fake->pairedField->isComplete = 1;
  if (structureCode != kStructure_NoPixels) FillFramePixelsGrey(&fake->pixels);
  DebugFprintf(stderr, "{BufMgtErrorResilience} (%lx) sampleID=%d was created to supply a ref pic in list 0\n",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(fake)), static_cast<int>(fake->sampleID));
  status = BufMgtRefLists::MakeRefLists(lists, sh->slice_type, current, g, bm->num_ref_frames, bm->maxFrameNumMinus1,
                                        nullptr);
  if (status != kNoErr) return status;
  if (numberOfRefIdxInL0_of(lists) <= 0) {
    DebugFprintf(stderr,
                 "{BufMgtErrorResilience} ERROR: numberOfRefIdxInL0_of(&bufMgtPtr->bufMgtRefLists) <= 0, will bail "
                 "... \n");
    return kErrBadInput;
  }
  return BufMgtPatchRefLists(lists);
}

uint32_t GopCompactList(Frame **frames, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++)
    if (frames[i]) frames[n++] = frames[i];
  for (uint32_t i = n; i < count; i++) frames[i] = nullptr;
  return n;
}

int GopRecycle(uint32_t all, Gop *gop) {
  if (!gop) {
    DebugFprintf(stderr, "{GopRecycle} ERROR: NULL == aGopPtr, will bail ... \n");
    return kErrBadInput;
  }
  const uint32_t count = gop->numFrames < kMaxNumPicturesInGop ? gop->numFrames : kMaxNumPicturesInGop;
  bool go[kMaxNumPicturesInGop];
  for (uint32_t i = 0; i < count; i++) {
    const Frame *f = gop->frames[i];
    if (!f) {
      DebugFprintf(stderr, "{GopRecycle} ERROR: thisPicturePtr == NULL, will bail ... \n");
      return kErrBadInput;
    }
    go[i] = Goes(f, all);
  }
  // Records that share planes leave together: a dummy with its frame, the
  // two fields of a pair only when both may go, since the second field
  // addresses the first one's planes.
  for (uint32_t i = 0; i < count; i++) {
    const Frame *f = gop->frames[i];
    const Frame *p = f->pairedField;
    if (!p || !InList(p, gop->frames, count)) continue;
    if (IsDummy(f)) {
      go[i] = Goes(p, all);
    } else if (!IsDummy(p)) {
      go[i] = go[i] && Goes(p, all);
    }
  }
  for (uint32_t i = 0; i < count; i++) {
    if (!go[i]) continue;
    Frame *f = gop->frames[i];
    f->inGop = 0;
    // A record that stays never points at one that goes.
    if (f->pairedField && f->pairedField->pairedField == f) f->pairedField->pairedField = nullptr;
    f->pairedField = nullptr;
    gop->frames[i] = nullptr;
  }
  gop->numFrames = GopCompactList(gop->frames, count);
  return kNoErr;
}

namespace {

// Recycling after a picture; the encoder also slides the old output GOP's
// window first, since it keeps coding from that GOP.
int RecycleDisplayedFrames(BufMgt *bm, bool slideOutputGop) {
  if (bm->outputGop && bm->outputGop != bm->inputGop) {
    int status = slideOutputGop ? SlidingWindowRefFrames(bm, bm->outputGop) : kNoErr;
    if (status != kNoErr) return status;
    const uint32_t all = GopHasUndisplayedFrame(bm->outputGop) ? 0 : 1;
    status = GopRecycle(all, bm->outputGop);
    if (status != kNoErr) return status;
    if (all) {
      status = GopRingNext(&bm->outputGop, bm->gops, kNumGopsInRing);
      if (status != kNoErr) return status;
    }
  }
  if (!bm->inputGop) return kNoErr;
  const int status = SlidingWindowRefFrames(bm, bm->inputGop);
  if (status != kNoErr) return status;
  return GopRecycle(0, bm->inputGop);
}

}  // namespace

int BufMgtRecycleDisplayedFrames(BufMgt *bm) { return RecycleDisplayedFrames(bm, false); }

int BufMgtRecycleDisplayedFrames_Comp(BufMgt *bm) { return RecycleDisplayedFrames(bm, true); }

int BufMgtRecycleAll(BufMgt *bm) {
  if (!bm) {
    DebugFprintf(stderr, "{BufMgtRecycleAll} ERROR: NULL == bufMgtPtr, will bail ... \n");
    return kErrBadInput;
  }
  if (bm->inputGop) {
    const int status = GopRecycle(1, bm->inputGop);
    if (status != kNoErr) return status;
  }
  if (bm->outputGop && bm->outputGop != bm->inputGop) return GopRecycle(1, bm->outputGop);
  return kNoErr;
}

Frame *BufMgtReinstate(BufMgt *bm, uint32_t sampleID) {
  if (!bm) return nullptr;
  MutexGuard guard(bm->mutex);
  Frame *a = GetFramePtrBySampleIDFromAllNonEmptyGops(bm, sampleID, 0, 0, 0);
  Frame *b = GetFramePtrBySampleIDFromAllNonEmptyGops(bm, sampleID, 0, 0, 1);
  if (b) b->isDisplayed = 0;
  Frame *r = a ? a : b;
  if (r) r->isDisplayed = 0;
  return r;
}

int GopMarkDisplayedOutsideWindow(Gop *gop, uint32_t sampleID) {
  for (uint32_t i = 0; i < gop->numFrames; i++) {
    Frame *f = gop->frames[i];
    if (f && sampleID - f->sampleID > 32u) f->isDisplayed = 1;
  }
  return kNoErr;
}

int TossDanglingFieldsAndSetNonRef(BufMgt *bm, uint32_t loneFieldMarker, uint32_t sampleID) {
  if (!loneFieldMarker) {
    DebugFprintf(stderr, "{TossDanglingFieldsAndSetNonRef} not OneFieldPerSampleL, will bail ... \n");
    return kErrBadInput;
  }
  if (!bm->inputGop) {
    DebugFprintf(stderr, "{TossDanglingFieldsAndSetNonRef} ERROR: startGopPtr == NULL, will bail ... \n");
    return kErrBadInput;
  }
  Gop *start = NextGopWithUndisplayedFrame(bm->inputGop, bm->inputGop, bm->gops);
  Gop *end = bm->inputGop;
  if (!start) {
    DebugFprintf(stderr, "{TossDanglingFieldsAndSetNonRef} ERROR: startGopPtr == NULL, will bail ... \n");
    return kErrBadInput;
  }
  if (start == end) return GopMarkDisplayedOutsideWindow(start, sampleID);
  Gop *g = start;
  for (int i = 0; i < kNumGopsInRing && g != end; i++) {
    for (uint32_t k = 0; k < g->numFrames; k++)
      if (g->frames[k]) g->frames[k]->isReference = 0;
    GopMarkDisplayedOutsideWindow(g, sampleID);
    const int status = GopRecycle(g->numFrames == 1 ? 1 : 0, g);
    if (status != kNoErr) return status;
    g = NextGopWithUndisplayedFrame(g, end, bm->gops);
    if (!g) {
      DebugFprintf(stderr, "{TossDanglingFieldsAndSetNonRef} ERROR: aGopPtr == NULL, will bail ... \n");
      return kErrBadInput;
    }
  }
  return kNoErr;
}
