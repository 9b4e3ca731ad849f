// Decoder pull and output.
#include "codec/api/decoder_output.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/output_rows.h"
#include "codec/core/status.h"
#include "codec/core/thread_pool.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/loopfilter/loop_filter.h"
#include "jvtlib/decoder.h"

namespace {

bool IsAlphaMode(uint32_t mode) { return mode == 1 || mode == 3; }

// The caller's gamma tables (outputArgB): 256 luma entries, then 256 chroma
// entries. The output rows map luma only; chroma keeps its samples.
const uint8_t *LumaTableOf(const void *gammaTables) { return static_cast<const uint8_t *>(gammaTables); }

void WriteGeometry(PixelData *d, const PictureGeometry &g) {
  d->width = g.width;
  d->height = g.height;
  d->cropLeft = g.cropLeft;
  d->cropRight = g.cropRight;
  d->cropTop = g.cropTop;
  d->cropBottom = g.cropBottom;
  d->croppedWidth = g.cropRight - g.cropLeft;
  d->rows = g.height;
  d->croppedRows = g.cropBottom - g.cropTop;
}

// Deblocks the frame into the destination while converting it, with the
// deblocking data the frame kept from its decoding.
int DeblockIntoDestination(JVTLibDecoHandle *handle, Frame *frame, PixelData *dst, const uint8_t *lumaTable) {
  DecoContext *ctx = handle->decoContext;
  if (!ctx->outputLfiPtr) {
    LoopFilterInfo *lfi = static_cast<LoopFilterInfo *>(AlignedCalloc16(sizeof(LoopFilterInfo)));
    if (!lfi) return kMemFullErr;
    const int status = LoopFilter_Init(lfi, ctx->PicWidthInMbs, ctx->FrameHeightInMbs);
    if (status != kNoErr) {
      AlignedFree16(lfi);
      return status;
    }
    ctx->outputLfiPtr = lfi;
  }
  LoopFilterInfo *out = ctx->outputLfiPtr;
  for (int k = 0; k < kFrameDeblockBuffers; ++k)
    if (!frame->deblockBuffers[k]) return kErrBadInput;
  out->postFilterQpThreshold = ctx->lfiPtr->postFilterQpThreshold;
  out->filterToOutput = 1;
  out->forceIntraBs = 1;
  out->outBase = dst->base;
  out->outRowBytes = dst->rowBytes;
  out->outputOption = frame->outputLayout == 1;
  out->outLumaTable = lumaTable;
  uint8_t **arrays[kFrameDeblockBuffers] = {&out->mbQpY, &out->mbQpCb, &out->mbQpCr, &out->mbTransform8x8,
                                            reinterpret_cast<uint8_t **>(&out->mbSliceIndex)};
  auto exchange = [&]() {
    for (int k = 0; k < kFrameDeblockBuffers; ++k) {
      void *t = *arrays[k];
      *arrays[k] = static_cast<uint8_t *>(frame->deblockBuffers[k]);
      frame->deblockBuffers[k] = t;
    }
  };
  exchange();
  const uint32_t taskCount = ctx->numSliceDecs < 2 ? ctx->numSliceDecs : 2;
  LfTaskDispatchArg args[2];
  ThreadTask tasks[2];
  for (uint32_t i = 0; i < taskCount; ++i) {
    args[i] = LfTaskDispatchArg{0, out, &frame->pixels, frame->motionField};
    tasks[i] = ThreadTask{[](void *a) { LF_Threading2_TaskDispatch(a); }, &args[i]};
  }
  LF_SetMbStatesCopy(0, out, out->mbCapacity, kLfMbReconstructed);
  ThreadedBatchProcess(ctx->threadPool, tasks, taskCount ? taskCount : 1);
  exchange();
  int status = kNoErr;
  for (uint32_t i = 0; i < taskCount; ++i)
    if (args[i].result != kNoErr) status = args[i].result;
  return status;
}

// Copies the cropped picture of the planes into the destination as '2vuy'
// rows, each sample where the ordinary output puts it (the crop window's
// place in the coded picture), the luma through the table when there is one.
// parity -1 copies every row; 0 or 1 only the rows of that field. Rows are
// cut to what the destination's row bytes hold. -1 without planes.
int CopyCroppedPicture(const FramePixels *fp, PixelData *dst, const uint8_t *lumaTable, int parity) {
  if (!fp || !fp->buffer) return kErrBadInput;
  if (!dst->base || dst->rowBytes <= 0) return kNoErr;
  const uint8_t *luma = fp->yOriginOwn ? fp->yOriginOwn : fp->yOrigin;
  const uint8_t *chroma = fp->uvOriginOwn ? fp->uvOriginOwn : fp->uvOrigin;
  const uint32_t left = dst->cropLeft, top = dst->cropTop;
  // A record in field form gives field heights; its planes hold the frame.
  const uint64_t frameRows = fp->heightsAreField ? 2 * uint64_t(fp->yHeightZ) : fp->yHeightZ;
  if (dst->cropRight <= left || dst->cropBottom <= top || dst->cropRight > fp->yWidthZ ||
      dst->cropBottom > frameRows || uint64_t(dst->cropBottom) * fp->yRowBytes > fp->bufferBytes || (left | top) & 1)
    return kNoErr;
  const uint64_t rowBytes = uint64_t(dst->rowBytes);
  if (rowBytes < 4 * uint64_t(1 + left / 2)) return kNoErr;
  uint32_t width = dst->cropRight - left;
  const uint64_t fits = (rowBytes - 2 * uint64_t(left)) / 4 * 2;
  if (width > fits) width = uint32_t(fits);
  width &= ~1u;
  uint32_t rows = dst->cropBottom - top;
  const int yR = int(fp->yRowBytes), uvR = int(fp->uvRowBytes);
  const uint8_t *y = luma + intptr_t(top) * yR + left;
  const uint8_t *uv = chroma + intptr_t(top / 2) * uvR + left;
  uint8_t *out = dst->base + intptr_t(top) * intptr_t(rowBytes) + 2 * intptr_t(left);
  int step = 1;
  if (parity >= 0) {
    // One field: its rows are every second row of the frame's planes.
    y += intptr_t(parity) * yR;
    uv += intptr_t(parity) * uvR;
    out += intptr_t(parity) * intptr_t(rowBytes);
    rows /= 2;
    step = 2;
  }
  rows &= ~1u;
  if (lumaTable)
    InterleaveRowsMapped(y, uv, int(width), 0, int(rows), step * yR, step * uvR, out, step * int(rowBytes), lumaTable);
  else
    InterleaveRows(y, uv, int(width), 0, int(rows), step * yR, step * uvR, out, step * int(rowBytes));
  return kNoErr;
}

}  // namespace

void LF_SetMbStatesCopy(uint32_t first, LoopFilterInfo *lfi, uint32_t last, uint8_t value) {
  LF_SetMbStates(lfi, first, last, value);
}

const FramePixels *FrameGetOutputPixels(const Frame *frame) {
  if (!frame) return nullptr;
  // A second field (or the bottom-field record of an interlaced frame)
  // lives in its first field's planes.
  if (frame->pixels.hasPairedField) return frame->pairedField ? &frame->pairedField->pixels : nullptr;
  return &frame->pixels;
}

int JVTLibDecoPullDecodedFrame(PixelData *destination, JVTLibDecoHandle *handle, uint32_t sampleId, uint32_t byId,
                               int32_t alphaRowBytes, uint32_t *outDelivered, uint32_t outputArgA,
                               const void *outputArgB, uint32_t mode, uint32_t auxFlag, Frame **outFrame,
                               uint32_t searchMode, uint32_t frameGeometry) {
  if (outFrame) *outFrame = nullptr;
  if (!handle || !handle->decoContext) return kParamErr;
  DecoContext *ctx = handle->decoContext;
  PictureGeometry g;
  ComputePictureGeometryFromSPS(&handle->store.sps[0], &g, frameGeometry);
  if (destination) WriteGeometry(destination, g);
  if (destination && !outDelivered) return kErrBadInput;
  if (outDelivered) *outDelivered = 0;
  const bool alpha = IsAlphaMode(mode);
  Frame *frame = BufMgtGetDecodedPicturePtr(&handle->bufMgt, sampleId, byId, alpha ? mode : 0, alpha ? auxFlag : 0,
                                            searchMode);
  if (!frame) return kNoErr;
  if (frame->notForOutput) {
    // Marked displayed as well, so that the store can recycle it instead of
    // offering it again at every pull.
    frame->isDisplayed = 1;
    return kErrNoFrameToOutput;
  }
  int status = kNoErr;
  // The reference lists leave a record in the form the last picture that
  // referred to it needed: a frame may stand as a field, a field pair as a
  // frame. What counts for output is how the picture was coded.
  const uint32_t codedAsFields = frame->pixels.heightsAreField;
  if (destination) {
    destination->fieldFlag = codedAsFields && frameGeometry;
    destination->parity = frame->pixels.isBottomField;
    destination->secondField = frame->pixels.hasPairedField;
    if (destination->fieldFlag) {
      destination->rows /= 2;
      destination->croppedRows /= 2;
    }
    // Deblocking wrote the picture into the destination already, or the
    // wrapper copies it out of the planes afterwards.
    const LoopFilterInfo *lfi = ctx->lfiPtr;
    const bool leaveDestination = lfi->outRowBytes != 0 || lfi->pendingOutput != 0;
    if (!leaveDestination && frame->isFieldPicture != codedAsFields) {
      status = codedAsFields ? makeItAField(frame) : makeItAFrame(frame);
      if (status != kNoErr) return status;
    }
    if (!leaveDestination) {
      if (alpha && auxFlag) {
        // The auxiliary picture's luma is the alpha plane: one row per
        // destination row, alphaRowBytes apart.
        const LumaPlaneBuffer plane{destination->base, alphaRowBytes, alphaRowBytes, int32_t(g.height)};
        CopyLumaPlaneOut(&frame->pixels, &plane, alphaRowBytes);
      } else {
        destination->layout4 = frame->outputLayout == 4;
        const bool slowOrNormalRate = frame->postProcessingRate <= 0x10000;
        const int fieldShift = frameGeometry && frame->pixels.isFieldForm ? 1 : 0;
        const uint8_t *lumaTable = LumaTableOf(outputArgB);
        if (frame->postProcessingOn && frame->deblockingMode == 1 && slowOrNormalRate) {
          status = DeblockIntoDestination(handle, frame, destination, lumaTable);
        } else if (frame->postProcessingOn && frame->outputLayout == 1 && slowOrNormalRate) {
          S_OutputDecodedFrameDithered(&frame->pixels, destination->base, destination->rowBytes, lumaTable, fieldShift,
                                       int(g.width), int(g.height), outputArgA, outputArgB);
        } else {
          S_OutputDecodedFrame(&frame->pixels, destination->base, destination->rowBytes, lumaTable, fieldShift,
                               int(g.width), int(g.height), outputArgA, outputArgB);
        }
      }
    }
  }
  if (destination && !(alpha && auxFlag)) {
    destination->concealed = uint8_t(JVTLibDecoGetFrameConcealment(handle, frame, &destination->concealedMbs, nullptr));
    destination->lostReferences = JVTLibDecoGetFrameLostReferences(handle, frame, &destination->frameNumBeforeGap,
                                                                   &destination->frameNumAfterGap);
  }
  if (outDelivered) *outDelivered = 1;
  if (outFrame) *outFrame = frame;
  frame->isDisplayed = 1;
  if ((!codedAsFields || !destination) && frame->pairedField) frame->pairedField->isDisplayed = 1;
  return status;
}

bool LoneFieldPairing(const LoneFieldPairingInput &in, uint32_t *otherSampleId) {
  if (in.lastOutputSampleId == 0 || in.sampleId == 1) return false;
  const bool odd = (in.sampleId & 1) != 0;
  const int64_t poc = in.poc, largest = in.largestPoc, second = in.secondLargestPoc;
  bool accepted;
  if (in.idr) {
    accepted = in.sampleId == in.largestPocSampleID + 1;
  } else {
    accepted = !odd || poc == largest || poc == largest + 1 || poc == largest + 2 ||
               (poc < largest && (poc == second + 1 || poc == second + 2));
  }
  if (!accepted) return false;
  if (in.sampleId == in.lastOutputSampleId) {
    *otherSampleId = in.sampleId - 1;
  } else if (odd && poc < largest) {
    *otherSampleId = in.secondLargestPocSampleID;
  } else if (!odd) {
    if (!in.hasPairedField) return false;
    *otherSampleId = in.pairedFieldSampleID;
  } else {
    *otherSampleId = in.lastOutputSampleId;
  }
  return true;
}

int JVTLibDecoPullAndOutputFrame(JVTLibDecoHandle *handle, uint32_t sampleId, uint32_t byId, PixelData *destination,
                                 uint32_t *outDelivered, uint32_t structureCode, uint32_t outputArgA,
                                 const void *outputArgB, uint32_t frameGeometry, uint32_t ratePositive) {
  if (!handle || !handle->decoContext) return kParamErr;
  if (handle->loneFieldMarker && (sampleId & 1) && ratePositive) return kErrLoneFieldOddSample;
  uint32_t delivered = 0;
  Frame *frame = nullptr;
  uint32_t searchMode = 0;
  int status = JVTLibDecoPullDecodedFrame(destination, handle, sampleId, byId, 0, &delivered, outputArgA, outputArgB,
                                          0, 0, &frame, 0, frameGeometry);
  if (status == kNoErr && !delivered && handle->loneFieldMarker) {
    searchMode = 1;
    status = JVTLibDecoPullDecodedFrame(destination, handle, sampleId, byId, 0, &delivered, outputArgA, outputArgB,
                                        0, 0, &frame, 1, frameGeometry);
  }
  if (outDelivered) *outDelivered = delivered;
  if (status != kNoErr && structureCode != kStructure_FramesOnly) return status;
  LoopFilterInfo *lfi = handle->decoContext->lfiPtr;
  if (delivered && destination && !destination->fieldFlag && lfi->pendingOutput && !frame->pixels.heightsAreField) {
    const int copied = CopyCroppedPicture(FrameGetOutputPixels(frame), destination, LumaTableOf(outputArgB), -1);
    return copied != kNoErr ? copied : status;
  }
  if (!delivered || !destination || !destination->fieldFlag) return status;

  // A field was delivered into a frame: the other field of the pair is
  // pulled into the same destination, or the delivered one is repeated.
  const bool lone = handle->loneFieldMarker != 0;
  const uint32_t firstParity = destination->parity;
  uint32_t otherId = sampleId;
  bool paired = true;
  if (lone) {
    const BufMgt &bm = handle->bufMgt;
    LoneFieldPairingInput in{};
    in.sampleId = sampleId;
    in.lastOutputSampleId = handle->lastOutputSampleId;
    in.idr = frame->isIdr != 0;
    in.poc = frame->PicOrderCnt;
    in.largestPoc = bm.largestPoc;
    in.secondLargestPoc = bm.secondLargestPoc;
    in.largestPocSampleID = bm.largestPocSampleID;
    in.secondLargestPocSampleID = bm.secondLargestPocSampleID;
    in.hasPairedField = frame->pairedField != nullptr;
    in.pairedFieldSampleID = frame->pairedField ? frame->pairedField->sampleID : 0;
    paired = LoneFieldPairing(in, &otherId);
    handle->lastOutputSampleId = sampleId;
  }
  uint32_t otherDelivered = 0;
  Frame *other = nullptr;
  if (paired) {
    const int second = JVTLibDecoPullDecodedFrame(destination, handle, otherId, 1, 0, &otherDelivered, outputArgA,
                                                  outputArgB, 0, 0, &other, searchMode ? 0 : 1, frameGeometry);
    if (second != kNoErr && structureCode != kStructure_FramesOnly) return second;
  }
  int result = kNoErr;
  const uint8_t *lumaTable = LumaTableOf(outputArgB);
  const bool pending = lfi->pendingOutput != 0;
  if (paired && otherDelivered && destination->parity != firstParity) {
    destination->fieldFlag = 0;
    if (lone) result = TossDanglingFieldsAndSetNonRef(&handle->bufMgt, handle->loneFieldMarker, sampleId);
    if (pending) {
      // The pulls left the destination alone: each field comes from its
      // planes into the rows of its parity (the other one may be a field of
      // another frame).
      const int copied = CopyCroppedPicture(FrameGetOutputPixels(frame), destination, lumaTable, int(firstParity));
      if (copied != kNoErr) return copied;
      CopyCroppedPicture(FrameGetOutputPixels(other), destination, lumaTable, int(destination->parity));
    }
  } else {
    if (lone && (sampleId & 1)) {
      result = TossDanglingFieldsAndSetNonRef(&handle->bufMgt, handle->loneFieldMarker, sampleId);
      if (result != kNoErr) return result;
    }
    if (paired && !otherDelivered) {
      frame->isDisplayed = 0;
      if (!lone) {
        if (outDelivered) *outDelivered = 0;
        return kErrNoFrameToOutput;
      }
      if (outDelivered) *outDelivered = 1;
    }
    if (pending) {
      const int copied = CopyCroppedPicture(FrameGetOutputPixels(frame), destination, lumaTable, int(firstParity));
      if (copied != kNoErr) return copied;
    }
    // Repeat the delivered field's rows into the rows of the other parity.
    uint8_t *base = destination->base;
    const intptr_t rb = destination->rowBytes;
    const uint32_t rows = destination->height;
    const uint32_t bytes = uint32_t(rb > 0 ? rb : 0);
    if (base && (lfi->outRowBytes == 0 || pending)) {
      for (uint32_t r = 0; r + 1 < rows; r += 2) {
        if (firstParity) std::memcpy(base + intptr_t(r) * rb, base + intptr_t(r + 1) * rb, bytes);
        else std::memcpy(base + intptr_t(r + 1) * rb, base + intptr_t(r) * rb, bytes);
      }
    }
    destination->fieldFlag = 0;
  }
  if (lone) {
    // The delivered field stays for a later pairing; the one pulled beside
    // it has been shown.
    frame->isDisplayed = 0;
    if (other) other->isDisplayed = 1;
  }
  return result;
}

int JVTLibDecoPullAndOutputFrameWithAlpha(JVTLibDecoHandle *handle, uint32_t sampleId, uint32_t byId,
                                          PixelData *destination, PixelData *alphaDestination, int32_t alphaRowBytes,
                                          uint32_t *outDelivered, uint32_t structureCode, uint32_t outputArgA,
                                          const void *outputArgB, uint32_t mode) {
  if (!handle || !handle->decoContext) return kParamErr;
  uint32_t delivered = 0;
  Frame *frame = nullptr;
  const bool byOrder = mode == 1;
  int status = JVTLibDecoPullDecodedFrame(destination, handle, byOrder ? 0 : sampleId, byOrder ? 0 : byId, 0,
                                          &delivered, outputArgA, outputArgB, mode, 0, &frame, 0, 1);
  if (outDelivered) *outDelivered = delivered;
  if (status != kNoErr && structureCode != kStructure_FramesOnly) return status;
  PixelData *alphaTarget = mode == 1 ? destination : alphaDestination;
  uint32_t alphaDelivered = 0;
  status = JVTLibDecoPullDecodedFrame(alphaTarget, handle, sampleId, byId, alphaRowBytes, &alphaDelivered, outputArgA,
                                      outputArgB, mode, 1, nullptr, 0, 1);
  if (status != kNoErr && structureCode != kStructure_FramesOnly) return status;
  if (destination && destination->fieldFlag) {
    uint32_t again = 0;
    status = JVTLibDecoPullDecodedFrame(destination, handle, sampleId, byId, 0, &again, outputArgA, outputArgB, 0, 0,
                                        nullptr, 0, 1);
    destination->fieldFlag = 0;
    if (status != kNoErr && structureCode != kStructure_FramesOnly) return status;
  }
  if (!destination || !destination->base || destination->rowBytes <= 0) return status;
  if (handle->decoContext->lfiPtr->pendingOutput) {
    // The pulls left the destination alone: the cropped picture comes from
    // the primary picture's planes.
    if (!delivered) return status;
    const int copied = CopyCroppedPicture(FrameGetOutputPixels(frame), destination, LumaTableOf(outputArgB), -1);
    return copied != kNoErr ? copied : status;
  }
  // Black in '2vuy' terms (Cb/Cr 128, Y 0) outside the crop window.
  const uint32_t rowPairs = uint32_t(destination->rowBytes) / 4;
  const uint32_t widthPairs = destination->width / 2 < rowPairs ? destination->width / 2 : rowPairs;
  for (uint32_t r = 0; r < destination->height; ++r) {
    uint8_t *row = destination->base + intptr_t(r) * destination->rowBytes;
    const bool outsideRow = r < destination->cropTop || r >= destination->cropBottom;
    for (uint32_t p = 0; p < widthPairs; ++p) {
      const uint32_t x = 2 * p;
      if (outsideRow || x < destination->cropLeft || x >= destination->cropRight) {
        row[4 * p] = 128;
        row[4 * p + 1] = 0;
        row[4 * p + 2] = 128;
        row[4 * p + 3] = 0;
      }
    }
  }
  return status;
}

namespace {

// The other field of a field pair, a picture of its own record; null for a
// frame (the dummy bottom-field record of a frame is never decoded).
const Frame *OtherDecodedField(const Frame *frame) {
  const Frame *other = frame->pairedField;
  return frame->pixels.heightsAreField && other && !other->pixels.isDummyPairedField ? other : nullptr;
}

}  // namespace

uint32_t JVTLibDecoGetFrameConcealment(const JVTLibDecoHandle *handle, const Frame *frame, uint32_t *outConcealedMbs,
                                       uint32_t *outTotalMbs) {
  if (outConcealedMbs) *outConcealedMbs = 0;
  if (outTotalMbs) *outTotalMbs = 0;
  if (!handle || !frame) return 0;
  uint32_t concealed = frame->isConcealed, mbs = frame->concealedMbs;
  if (const Frame *other = OtherDecodedField(frame)) {
    concealed |= other->isConcealed;
    mbs += other->concealedMbs;
  }
  if (outConcealedMbs) *outConcealedMbs = concealed ? mbs : 0;
  // The frame's own coded size (a field record stores a field's height), not
  // that of whichever sequence parameter set came first.
  if (outTotalMbs)
    *outTotalMbs = (frame->pixels.yWidthZ / 16) * (frame->pixels.yHeightZStored / 16) *
                   (frame->pixels.heightsAreField ? 2u : 1u);
  return concealed ? 1 : 0;
}

uint32_t JVTLibDecoGetFrameLostReferences(const JVTLibDecoHandle *handle, const Frame *frame,
                                          uint32_t *outFrameNumBefore, uint32_t *outFrameNumAfter) {
  if (outFrameNumBefore) *outFrameNumBefore = 0;
  if (outFrameNumAfter) *outFrameNumAfter = 0;
  if (!handle || !frame) return 0;
  // The gap comes before the first field of a pair; one before the second
  // field (its first field lost with it) counts too.
  const Frame *gapAt = frame;
  uint32_t lost = frame->lostRefFrames;
  if (const Frame *other = OtherDecodedField(frame)) {
    if (!lost) gapAt = other;
    lost += other->lostRefFrames;
  }
  if (!lost) return 0;
  if (outFrameNumBefore) *outFrameNumBefore = gapAt->frameNumBeforeGap;
  if (outFrameNumAfter) *outFrameNumAfter = gapAt->frameNumAfterGap;
  return lost;
}

void SplitInterleavedChromaRow(const uint8_t *src, uint8_t *cb, uint8_t *cr, uint32_t pairs) {
  for (uint32_t c = 0; c < pairs; ++c) {
    cb[c] = src[2 * c];
    cr[c] = src[2 * c + 1];
  }
}

uint32_t JVTLibDecoCopyFrameI420(const JVTLibDecoHandle *handle, const Frame *frame, uint8_t *out, uint32_t capacity,
                                 uint32_t *outWidth, uint32_t *outHeight) {
  if (!handle || !frame || handle->store.numSPS < 1) return 0;
  const FramePixels *fp = FrameGetOutputPixels(frame);
  if (!fp || !fp->buffer) return 0;
  PictureGeometry g;
  ComputePictureGeometryFromSPS(&handle->store.sps[0], &g, 1);
  const uint32_t w = g.cropRight - g.cropLeft, h = g.cropBottom - g.cropTop;
  const uint32_t need = w * h + 2 * ((w / 2) * (h / 2));
  if (outWidth) *outWidth = w;
  if (outHeight) *outHeight = h;
  if (!out || capacity < need || w == 0 || h == 0) return 0;
  // Frame rows start at the own origin whatever form the record is in; both
  // fields of a pair are rows of that buffer.
  const uint8_t *luma = fp->yOriginOwn ? fp->yOriginOwn : fp->yOrigin;
  const uint8_t *chroma = fp->uvOriginOwn ? fp->uvOriginOwn : fp->uvOrigin;
  const intptr_t yR = fp->yRowBytes, uvR = fp->uvRowBytes;
  if (g.cropRight > yR || uint64_t(g.cropBottom) * yR > fp->bufferBytes) return 0;
  uint8_t *y = out, *cb = out + w * h, *cr = cb + (w / 2) * (h / 2);
  for (uint32_t r = 0; r < h; ++r) std::memcpy(y + r * w, luma + intptr_t(g.cropTop + r) * yR + g.cropLeft, w);
  for (uint32_t r = 0; r < h / 2; ++r) {
    const uint8_t *src = chroma + intptr_t(g.cropTop / 2 + r) * uvR + g.cropLeft;
    if (SimdLevel == 1) SplitInterleavedChromaRow_SSE2(src, cb + r * (w / 2), cr + r * (w / 2), w / 2);
    else SplitInterleavedChromaRow(src, cb + r * (w / 2), cr + r * (w / 2), w / 2);
  }
  return need;
}
