#include "codec/encoder/frame_ordering.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/syntax/param_sets.h"

int CompBufMgtInit(const SeqParamSet *sps, int bFrames, BufMgt *b) {
  if (!sps || !b) return kParamErr;
  const int status = BufMgtInit(sps, b);
  b->encoderWord = bFrames;
  return status;
}

int PushFrameForOrdering(const SeqParamSet *sps, Frame *frame, FramePool *pool, BufMgt *b) {
  (void)sps;
  (void)pool;
  if (!frame || !b) return kParamErr;
  int status = BufMgtStartNewGop(frame->isIdr, b, 0, 0);
  if (status != kNoErr) return status;
  status = BufMgtPushFrame(frame, b);
  if (status != kNoErr) return status;
  const int32_t poc = frame->isFieldPicture ? int32_t(frame->displayIndex) : 2 * int32_t(frame->displayIndex);
  Gop *gop = b->inputGop;
  gop->POC = gop->TopFieldOrderCnt = gop->BottomFieldOrderCnt = poc;
  frame->PicOrderCnt = frame->TopFieldOrderCnt = frame->BottomFieldOrderCnt = poc;
  frame->FrameNum = 0;
  frame->FrameNumWrap = 0;
  frame->isComplete = 0;
  frame->isDisplayed = 0;
  frame->notForOutput = 0;
  return kNoErr;
}

Frame *GetRefPicSomeDistanceIntoTheFuture(int distance, int poc, int count, Frame **frames) {
  if (distance < 1 || !frames) return nullptr;
  Frame *found = nullptr;
  int32_t from = poc;
  for (int k = 0; k < distance; ++k) {
    found = nullptr;
    for (int i = 0; i < count; ++i) {
      Frame *f = frames[i];
      if (!f || !f->isReference || f->PicOrderCnt <= from) continue;
      if (!found || f->PicOrderCnt < found->PicOrderCnt) found = f;
    }
    if (!found) return nullptr;
    from = found->PicOrderCnt;
  }
  return found;
}

Frame *GetMinPocUncodedFrame(int count, Frame **frames) {
  if (!frames) return nullptr;
  Frame *best = nullptr;
  for (int i = 0; i < count; ++i) {
    Frame *f = frames[i];
    if (!f || f->isComplete || f->isReference) continue;
    if (!best || f->PicOrderCnt < best->PicOrderCnt) best = f;
  }
  return best;
}

namespace {

// The uncoded frame of the GOP with the smallest POC greater than `above`
// (any POC when none is given); ties: the earlier in arrival order.
Frame *MinPocUncoded(Gop *gop, const int32_t *above) {
  Frame *best = nullptr;
  for (uint32_t i = 0; i < gop->numFrames && i < kMaxNumPicturesInGop; ++i) {
    Frame *f = gop->frames[i];
    if (!f || f->isComplete) continue;
    if (above && f->PicOrderCnt <= *above) continue;
    if (!best || f->PicOrderCnt < best->PicOrderCnt) best = f;
  }
  return best;
}

// The first uncoded frame in arrival order whose POC is greater than poc.
Frame *NextUncodedInArrival(Gop *gop, int32_t poc) {
  for (uint32_t i = 0; i < gop->numFrames && i < kMaxNumPicturesInGop; ++i) {
    Frame *f = gop->frames[i];
    if (f && !f->isComplete && f->PicOrderCnt > poc) return f;
  }
  return nullptr;
}

bool IsReady(Gop *gop, const Frame *candidate) {
  const int d = candidate->frameClass;
  if (d == 0) return true;
  const int k = candidate->isFieldPicture ? 2 * d : d;
  Frame **frames = gop->frames;
  const int count = int(gop->numFrames < uint32_t(kMaxNumPicturesInGop) ? gop->numFrames : kMaxNumPicturesInGop);
  const Frame *ref = GetRefPicSomeDistanceIntoTheFuture(k, candidate->PicOrderCnt, count, frames);
  if (!ref || !ref->isComplete) return false;
  if (candidate->isFieldPicture) {
    const Frame *other = GetRefPicSomeDistanceIntoTheFuture(k - 1, candidate->PicOrderCnt, count, frames);
    if (!other || !other->isComplete) return false;
  }
  return true;
}

}  // namespace

Frame *GetNextFrameToEncode(BufMgt *b, FramePool *pool) {
  (void)pool;
  if (!b || !b->outputGop) return nullptr;
  if (!GopHasUndisplayedFrame(b->outputGop)) {
    if (GopHasUndisplayedFrame(b->inputGop)) {
      if (GopRecycle(1, b->outputGop) != kNoErr) return nullptr;
      if (b->outputGop == b->inputGop) return nullptr;
      if (GopRingNext(&b->outputGop, b->gops, kNumGopsInRing) != kNoErr) return nullptr;
    } else {
      if (GopRecycle(0, b->outputGop) != kNoErr) return nullptr;
    }
  }
  Gop *gop = b->outputGop;
  Frame *candidate = MinPocUncoded(gop, nullptr);
  if (!candidate) return nullptr;
  const uint32_t n = gop->numFrames;
  Frame *picture = nullptr;
  for (uint32_t tries = 0; tries < n && candidate; ++tries) {
    if (IsReady(gop, candidate)) {
      picture = candidate;
      break;
    }
    candidate = NextUncodedInArrival(gop, candidate->PicOrderCnt);
  }
  if (!picture) return nullptr;

  const uint32_t maxFrameNum = b->maxFrameNumMinus1 + 1;
  uint32_t frameNum;
  if (picture->isReference) {
    if (picture->isIdr) {
      frameNum = 0;
    } else {
      frameNum = b->lastRefFrameNum + (picture->pixels.hasPairedField ? 0 : 1);
      if (frameNum >= maxFrameNum) {
        frameNum = 0;
        if (b->inputGop)
          BufMgtWrapAllFrameNumbers(maxFrameNum, b->inputGop->numFrames < uint32_t(kMaxNumPicturesInGop)
                                                     ? b->inputGop->numFrames
                                                     : kMaxNumPicturesInGop,
                                    b->inputGop->frames);
      }
    }
    b->lastRefFrameNum = frameNum;
    gop->PrevRefFrameNum = frameNum;
  } else {
    frameNum = b->lastRefFrameNum + 1;
    if (frameNum >= maxFrameNum) frameNum = 0;
  }
  picture->FrameNum = frameNum;
  picture->FrameNumWrap = int32_t(frameNum);
  if (BufMgtRefLists::MakeRefLists(&b->bufMgtRefLists, picture->sliceType, picture, gop, b->num_ref_frames,
                                   b->maxFrameNumMinus1, nullptr) != kNoErr)
    return nullptr;
  return picture;
}

int CompGetRefLists(const SliceHeader *sh, const BufMgt *b, BufMgtRefLists *out) {
  (void)sh;
  if (!b || !out) return kParamErr;
  std::memcpy(static_cast<void *>(out), &b->bufMgtRefLists, sizeof(BufMgtRefLists));
  return kNoErr;
}
