/*
 * Queues source pictures in GOPs and picks the next one to code, holding a picture back until the
 * future references it waits for are coded. PushFrameForOrdering, or PushFieldPairForOrdering for
 * two fields, gives order counts and clears the state; GetNextFrameToEncode then chooses a ready
 * picture, numbers it and builds its reference lists. Both sides share the BufMgt: pushes fill
 * inputGop, picks come from outputGop, which follows along the ring. Selection and readiness rest
 * on isComplete, which has to be set once a picture is coded.
 */
#include "codec/encoder/frame_ordering.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_pool.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/ratecontrol/texture_analysis.h"
#include "codec/syntax/param_sets.h"

int CompBufMgtInit(const SeqParamSet *sps, int bFrames, BufMgt *b) {
  if (!sps || !b) return kParamErr;
  const int status = BufMgtInit(sps, b);
  // Stored after BufMgtInit, so that the init cannot overwrite it.
  b->encoderWord = bFrames;
  return status;
}

int PushFrameForOrdering(const SeqParamSet *sps, Frame *frame, FramePool *pool, BufMgt *b) {
  (void)sps;
  (void)pool;
  if (!frame || !b) return kParamErr;
  // An IDR picture has to open its GOP before it is queued. inputGop is read only after both
  // calls, since they may change it.
  int status = BufMgtStartNewGop(frame->isIdr, b, 0, 0);
  if (status != kNoErr) return status;
  status = BufMgtPushFrame(frame, b);
  if (status != kNoErr) return status;
  // Order counts run in field units. Frame 3 gets 6; if it is split, its fields have display
  // indices 6 and 7 already and keep them undoubled.
  const int32_t poc = frame->isFieldPicture ? int32_t(frame->displayIndex) : 2 * int32_t(frame->displayIndex);
  Gop *gop = b->inputGop;
  gop->POC = gop->TopFieldOrderCnt = gop->BottomFieldOrderCnt = poc;
  frame->PicOrderCnt = frame->TopFieldOrderCnt = frame->BottomFieldOrderCnt = poc;
  // A field has the order count of its own parity only, as the reference
  // lists of fields read it.
  if (frame->isFieldPicture) {
    if (frame->pixels.isBottomField) frame->TopFieldOrderCnt = kFrameNoFieldOrderCnt;
    else frame->BottomFieldOrderCnt = kFrameNoFieldOrderCnt;
  }
  // The real frame number depends on coding order and is given in GetNextFrameToEncode. Clearing
  // isComplete is what makes the picture eligible there.
  frame->FrameNum = 0;
  frame->FrameNumWrap = 0;
  frame->isComplete = 0;
  frame->isDisplayed = 0;
  frame->notForOutput = 0;
  return kNoErr;
}

namespace {

// The picture-type and per-frame words of a source frame, for the fields
// coded from it.
void CopyFrameWords(Frame *dst, const Frame *src) {
  dst->pictureId = src->pictureId;
  dst->sampleID = src->sampleID;
  dst->encoderWord0 = src->encoderWord0;
  dst->encoderWord1 = src->encoderWord1;
  dst->encoderByte0 = src->encoderByte0;
  dst->encoderByte1 = src->encoderByte1;
  dst->encoderByte2 = src->encoderByte2;
  dst->auxByte0 = src->auxByte0;
  dst->auxByte1 = src->auxByte1;
  dst->auxByte2 = src->auxByte2;
  dst->picTypeSpare = src->picTypeSpare;
  dst->sliceType = src->sliceType;
  dst->idrFlagB = src->idrFlagB;
  dst->isIdr = src->isIdr;
  dst->isReference = src->isReference;
  dst->plainFlag = src->plainFlag;
  dst->frameClass = src->frameClass;
  dst->layerByte = src->layerByte;
  // These are set rather than copied: a new field starts as a short-term picture, whatever the
  // source frame's state.
  dst->isLongTerm = 0;
  dst->LongTermFrameIdx = -1;
  dst->notForOutput = 0;
  dst->sourceBitRate = src->sourceBitRate;
  dst->sourceFrameRate = src->sourceFrameRate;
  dst->forcedIdrRequest = src->forcedIdrRequest;
  dst->referenceRequest = src->referenceRequest;
  dst->textureLevel = src->textureLevel;
  dst->distanceToIdr = src->distanceToIdr;
  dst->sceneChange = src->sceneChange;
  dst->planeSimilarity = src->planeSimilarity;
  dst->frameMotionCost = src->frameMotionCost;
  dst->fieldCoding = 1;
}

// A field's texture statistics are its own rows'; the frame-level values
// that weigh the motion of neighbouring frames are the frame's.
void MeasureFieldTexture(Frame *field, const Frame *frame) {
  TextureStats &t = field->textureStats;
  // Without a macroblock texture buffer the measurement is skipped, but the frame's values below
  // are still taken over.
  if (t.mbTextureRoot && t.numMbs) {
    if (SimdLevel == 1) TextureStats_Compute_SSE2(&t, field->pixels.yOrigin, field->pixels.yRowBytes);
    else TextureStats_Compute(&t, field->pixels.yOrigin, field->pixels.yRowBytes);
  }
  const TextureStats &s = frame->textureStats;
  // Copied after the measurement, so that the frame's values stand over whatever it left in these
  // fields.
  t.motionMeasure = s.motionMeasure;
  t.complexity = s.complexity;
  t.futureMotion = s.futureMotion;
  t.nextMotion = s.nextMotion;
  t.scale = s.scale;
  t.frameByte = s.frameByte;
}

// Rows of one parity of a plane: field row r is frame row 2r + parity, the
// last row of that parity standing in below the frame's rows.
void CopyFieldRows(uint8_t *dst, uint32_t dstRowBytes, uint32_t dstRows, const uint8_t *src, uint32_t srcRowBytes,
                   uint32_t srcRows, uint32_t parity, uint32_t bytes) {
  // The last field row that the source can supply. Five frame rows give parity 0 the rows 0, 2, 4,
  // so (5 - 1 - 0) / 2 = 2, and parity 1 the rows 1, 3, so (5 - 1 - 1) / 2 = 1. Field row 2 of
  // parity 1 then repeats frame row 3.
  const uint32_t lastOfParity = srcRows > parity ? (srcRows - 1 - parity) / 2 : 0;
  for (uint32_t r = 0; r < dstRows; ++r) {
    const uint32_t fr = r < lastOfParity ? r : lastOfParity;
    std::memcpy(dst + size_t(r) * dstRowBytes, src + (size_t(2) * fr + parity) * srcRowBytes, bytes);
  }
}

void SplitField(const Frame *frame, uint32_t parity, Frame *field) {
  const FramePixels &s = frame->pixels;
  FramePixels &d = field->pixels;
  // The narrower of the two widths is copied, which keeps each row copy inside both planes.
  const uint32_t lumaBytes = d.yWidthZ < s.yWidthZ ? d.yWidthZ : s.yWidthZ;
  const uint32_t chromaBytes = d.uvWidthZ < s.uvWidthZ ? d.uvWidthZ : s.uvWidthZ;
  CopyFieldRows(d.yOrigin, d.yRowBytes, d.yHeightZ, s.yOrigin, s.yRowBytes, s.yHeightZ, parity, lumaBytes);
  CopyFieldRows(d.uvOrigin, d.uvRowBytes, d.uvHeightZ, s.uvOrigin, s.uvRowBytes, s.uvHeightZ, parity, chromaBytes);
  d.isFieldForm = 1;
  d.heightsAreField = 1;
  d.isBottomField = uint8_t(parity);
  d.fieldParity = uint8_t(parity);
  d.isDummyPairedField = 0;
  d.hasPairedField = 0;
  field->isFieldPicture = 1;
  // The link to the other field is made later, when the second field of the pair exists.
  field->pairedField = nullptr;
}

// A first field whose second could not be queued is never coded.
void GiveUpLoneField(Frame *first) {
  // The field is already queued in its GOP, so it is marked as finished instead of being taken
  // out: selection passes over complete pictures, and as a non-reference it is no step in another
  // picture's reference chain.
  first->isReference = 0;
  first->isComplete = first->isDisplayed = 1;
  first->pairedField = nullptr;
}

}  // namespace

// Splits the frame into two fields from fieldPool and queues them in coding order. The source
// frame is only read. A failure at the second field also gives up the first, so that half a pair
// is not coded.
int PushFieldPairForOrdering(const SeqParamSet *sps, Frame *frame, FramePool *fieldPool, BufMgt *b,
                             bool bottomFirst) {
  if (!frame || !fieldPool || !b) return kParamErr;
  Frame *fields[2] = {nullptr, nullptr};
  for (uint32_t k = 0; k < 2; ++k) {
    Frame *f = FramePoolGetFreeFrame(fieldPool, 0);
    if (!f) {
      if (k == 1) GiveUpLoneField(fields[0]);
      return kMemFullErr;
    }
    FrameReset(f);
    // With bottomFirst false the parities are 0 then 1, top before bottom; with it true they are 1
    // then 0.
    const uint32_t parity = (k == 0) == bottomFirst ? 1 : 0;
    SplitField(frame, parity, f);
    // Comes before the changes to the second field below, which it would otherwise overwrite with
    // the frame's type and IDR flag.
    CopyFrameWords(f, frame);
    MeasureFieldTexture(f, frame);
    // Numbered in coding order, whichever parity comes first: frame 3 gives 6 and 7.
    f->displayIndex = 2 * frame->displayIndex + k;
    if (k == 1) {
      // The second field of an intra frame predicts from the first; it is
      // never an IDR picture, and shares the pair's frame_num.
      if (f->isIdr || f->sliceType == 2 || f->sliceType == 7) {
        // Slice types 2 and 7 are I, 0 is P. Class 0 means that the field waits for no future
        // reference.
        f->sliceType = 0;
        f->frameClass = 0;
      }
      f->isIdr = 0;
      f->idrFlagB = 0;
      f->pairedField = fields[0];
      fields[0]->pairedField = f;
      // Set on the second field only; GetNextFrameToEncode takes it as the sign to keep the first
      // field's frame number.
      f->pixels.hasPairedField = 1;
    }
    const int status = PushFrameForOrdering(sps, f, fieldPool, b);
    if (status != kNoErr) {
      if (k == 1) GiveUpLoneField(fields[0]);
      f->pairedField = nullptr;
      return status;
    }
    fields[k] = f;
  }
  return kNoErr;
}

// Each round finds the reference with the smallest order count above the last one found, so array
// order does not matter. With references at 4, 8 and 12, poc 2 and distance 2, it finds 4 and then
// 8. The result is null when the chain is shorter than the distance. Pictures with equal counts
// make a single step.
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

// Looks at non-reference pictures only; of equal order counts the first in the array wins.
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

// A field's future references pass over the other field of its own frame,
// which is never one of them: the chain runs over the GOP without it.
bool IsReady(Gop *gop, const Frame *candidate) {
  const int d = candidate->frameClass;
  // frameClass says how many references ahead the picture must wait for; with 0 it can be coded at
  // once.
  if (d == 0) return true;
  // A reference frame makes two steps in a chain of fields. Class 1 gives k = 2, and the tests of
  // k and k - 1 below cover both fields of that frame; class 2 tests steps 4 and 3.
  const int k = candidate->isFieldPicture ? 2 * d : d;
  const uint32_t n = gop->numFrames < uint32_t(kMaxNumPicturesInGop) ? gop->numFrames : uint32_t(kMaxNumPicturesInGop);
  Frame **frames = gop->frames;
  int count = int(n);
  Frame *others[kMaxNumPicturesInGop];
  if (candidate->isFieldPicture && candidate->pairedField) {
    // Left in, a reference field with the next order count would take the first step and shift the
    // rest of the chain.
    count = 0;
    for (uint32_t i = 0; i < n; ++i)
      if (gop->frames[i] != candidate->pairedField) others[count++] = gop->frames[i];
    frames = others;
  }
  const Frame *ref = GetRefPicSomeDistanceIntoTheFuture(k, candidate->PicOrderCnt, count, frames);
  // A reference that has not arrived yet counts the same as one not yet coded: the picture waits.
  if (!ref || !ref->isComplete) return false;
  if (candidate->isFieldPicture) {
    const Frame *other = GetRefPicSomeDistanceIntoTheFuture(k - 1, candidate->PicOrderCnt, count, frames);
    if (!other || !other->isComplete) return false;
  }
  return true;
}

}  // namespace

// Returns null when nothing is ready. The pick itself is not recorded in the picture, so
// isComplete must be set before the next call; otherwise the same picture can come back and a
// reference would take another frame number.
Frame *GetNextFrameToEncode(BufMgt *b, FramePool *pool) {
  (void)pool;
  if (!b || !b->outputGop) return nullptr;
  // Once the output GOP is fully displayed, it is recycled. The output moves one place along the
  // ring only if pictures wait in the input GOP; otherwise it stays where it is.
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
  // Starts at the lowest order count and gives way to later arrivals with higher ones. A class 1
  // picture at 2 that needs the reference at 4 is not ready, so the reference is picked first;
  // once that is complete, the next call picks 2.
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
      // Reference pictures advance the number by one, except a second field, which shares the
      // first's: after 5 a frame gets 6 and a second field stays at 5.
      frameNum = b->lastRefFrameNum + (picture->pixels.hasPairedField ? 0 : 1);
      // With maxFrameNumMinus1 = 15, a reference after number 15 would get 16 and restarts at 0.
      // The pictures in the input GOP are then adjusted for the wrap.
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
    // lastRefFrameNum stays as it is, so non-reference pictures in a row share a number: after
    // reference 3 they get 4, and so does the next reference frame.
    frameNum = b->lastRefFrameNum + 1;
    if (frameNum >= maxFrameNum) frameNum = 0;
  }
  picture->FrameNum = frameNum;
  picture->FrameNumWrap = int32_t(frameNum);
  // Comes last, when the picture already has its frame number.
  if (BufMgtRefLists::MakeRefLists(&b->bufMgtRefLists, picture->sliceType, picture, gop, b->num_ref_frames,
                                   b->maxFrameNumMinus1, nullptr) != kNoErr)
    return nullptr;
  return picture;
}

int CompGetRefLists(const SliceHeader *sh, const BufMgt *b, BufMgtRefLists *out) {
  (void)sh;
  if (!b || !out) return kParamErr;
  // A snapshot of the lists for the picture picked last. The next pick builds its lists in the
  // same place, so the copy has to be taken before it.
  std::memcpy(static_cast<void *>(out), &b->bufMgtRefLists, sizeof(BufMgtRefLists));
  return kNoErr;
}
