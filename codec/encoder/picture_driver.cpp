#include "codec/encoder/picture_driver.h"

#include <algorithm>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/core/frame_stats.h"
#include "codec/core/motion_storage.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/decision/faster_decision.h"
#include "codec/encoder/frame_ordering.h"
#include "codec/encoder/multipass_picture.h"
#include "codec/encoder/precompute_motion.h"
#include "codec/encoder/rate_control_glue.h"
#include "codec/encoder/slice_jobs.h"
#include "codec/inter/half_pel_build.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/loopfilter/mb_store.h"
#include "codec/ratecontrol/mb_class_map.h"
#include "codec/ratecontrol/multipass_data.h"
#include "codec/mb/mb_types.h"
#include "codec/syntax/nal_units.h"

namespace {

int ClipQp(int qp) { return qp < 0 ? 0 : (qp > 51 ? 51 : qp); }

bool IsInQpRange(int qp) { return qp >= 0 && qp <= 51; }

// The record describes the coded frame: a field pair's percentages are
// over the macroblocks of both fields (second: the pair's second field).
// Nothing coded: no macroblock counts.
void FillInfo(EncoderCore *core, const Frame *pic, const Frame *second, EncoderOutputRecord *out, uint32_t bytes) {
  EncodedFrameInfo &i = out->info;
  std::memset(&i, 0, sizeof(i));
  i.flags = pic->encoderByte0;
  i.sliceType = pic->sliceType;
  i.isIdr = pic->isIdr;
  i.descriptorByte = pic->auxByte0;
  i.syncSample = (IsISliceType(pic->sliceType) && pic->isReference && pic->auxByte1 == 0 && pic->layerByte == 0) ? 1 : 0;
  i.isReference = pic->isReference;
  i.nonIdrReference = pic->isReference && !pic->isIdr ? 1 : 0;
  i.averageQp = int8_t(core->averageQp + 0.5f);
  i.pictureQp = core->pictureQp;
  i.duration = pic->encoderWord0;
  i.elapsedTime = pic->encoderWord1;
  i.presentationTime = pic->presentationTime;
  i.bits = bytes * 8;
  i.poc = pic->PicOrderCnt;
  i.frameIndex = pic->pictureId;
  i.frameRate = pic->sourceFrameRate;
  i.bitRate = pic->sourceBitRate;
  if (out->coded) {
    const FrameMotionInfo *otherField = second ? &second->motionInfo : nullptr;
    i.percentSkipped = uint16_t(pic->motionInfo.GetPercentSkippedMbs(otherField));
    i.percentIntra = uint16_t(pic->motionInfo.GetPercentIntraMbs(otherField));
  }
}

}  // namespace

int CompPreparePicture(EncoderCore *core, const MultiPassFrameTable *table) {
  if (CompPreparePictureFromTable(core, table)) return kNoErr;
  Frame *pic = core->currPic;
  int qp;
  if (IsISliceType(pic->sliceType)) qp = core->iQp;
  else if (IsBSliceType(pic->sliceType)) qp = core->bQp;
  else qp = core->pQp;
  qp = ClipQp(qp);
  // Masking without a multipass table: the picture's complexity against the
  // reference level moves the QP, and hierarchical-B layers add their step.
  if (core->refLumaSadForQpAdjustment > 0)
    qp = AdjustQpForRefLumaSad(qp, core->refLumaSadForQpAdjustment, pic->textureStats.complexity,
                               LayerOfLayerByte(pic->layerByte), core->dhbfQpMod);
  // The active rate controller chooses; without one the precompressor's
  // per-picture offset applies to the fixed QP.
  core->pictureQp = int8_t(RcPictureQp(core, qp));
  return kNoErr;
}

int CompFinishPicture(EncoderCore *core, const NaluPositionList *nalus) {
  Frame *pic = core->currPic;
  const int qp = core->pictureQp;
  core->averageQp = RcAfterPicture(core, uint32_t(nalus->dataSize) * 8, qp);
  pic->pictureQp = int8_t(qp);
  if (IsBSliceType(pic->sliceType)) {
    core->lastBQp = qp;
  } else if (IsISliceType(pic->sliceType)) {
    core->lastIQp = qp;
    if (!IsInQpRange(core->lastPQp)) core->lastPQp = qp;
  } else {
    core->lastPQp = qp;
    if (!IsInQpRange(core->lastBQp)) core->lastBQp = qp;
  }
  return kNoErr;
}

bool CompPictureIsDeblocked(const EncoderCore *core) {
  return !(core->noLoopFiltB && !core->currPic->isReference);
}

int CompSliceFilterMode(const EncoderCore *core) {
  // A non-reference picture that is left undeblocked says so in its slice
  // headers, so that decoders leave it undeblocked too.
  if (!CompPictureIsDeblocked(core)) return 1;
  if (core->lfdMode > 1 && core->lfdQp > core->pictureQp) return 1;
  return core->lfdMode;
}

// The slices of a picture with a size limit, when several threads code
// them at once, are coded as if no bits came before them and may be coded
// again after the others (SettleSliceSizeLimits); one thread codes them in
// order, each told the bits of those before it.
bool CompSlicesMayBeCodedAgain(const EncoderCore *core) {
  return core->numSlices > 1 && PictureHasSizeLimit(core) && ThreadPoolGetThreadCount(core->threadPool) > 1;
}

// Per-slice deblocking takes column ranges of boundary strengths, which only
// the SSE2 forms compute; without them the picture is deblocked whole. It
// also needs slices that are final when they end. Slices that start with
// the filter off stay so (a sub-picture's first slice only changes a mode
// that is on), so then no slice of the picture is deblocked.
bool CompSlicesDeblockPicture(const EncoderCore *core) {
  return core->encThreading == 1 && SimdLevel == 1 && CompSliceFilterMode(core) != 1 &&
         !CompSlicesMayBeCodedAgain(core);
}

namespace {

// Keeps the picture's per-macroblock records that the mode decisions refine
// as they code, as the batch finds them, when its slices may be coded
// again. 0, or -108.
int SaveSliceRecords(EncoderCore *core) {
  if (!CompSlicesMayBeCodedAgain(core)) return kNoErr;
  SliceJobList &list = core->sliceJobs;
  const FrameMotionInfo &fmi = core->currPic->motionInfo;
  const uint32_t numMbs = core->widthInMbs * core->heightInMbs;
  const uint32_t need = std::max(fmi.numMbs, numMbs);
  if (list.savedCapacity < need) {
    FreeSavedSliceRecords(&list);
    list.savedMotion = static_cast<MbMotionInfo *>(JvtCalloc(need, sizeof(MbMotionInfo)));
    list.savedDecisions = static_cast<MbDecisionInfo *>(JvtCalloc(need, sizeof(MbDecisionInfo)));
    list.savedFaster = static_cast<Mb16x16MotionResult *>(JvtCalloc(need, sizeof(Mb16x16MotionResult)));
    list.savedCapacity = list.savedMotion && list.savedDecisions && list.savedFaster ? need : 0;
    if (!list.savedCapacity) return kMemFullErr;
  }
  if (fmi.mbMotion) std::memcpy(list.savedMotion, fmi.mbMotion, fmi.numMbs * sizeof(MbMotionInfo));
  if (fmi.mbDecision) std::memcpy(list.savedDecisions, fmi.mbDecision, fmi.numMbs * sizeof(MbDecisionInfo));
  const Mb16x16MotionResult *faster =
      FasterRecordsOfPictureInCoding(core->fasterStore, core->currPic, core->picturesCoded);
  list.savedFasterMade = faster ? 1 : 0;
  if (faster) std::memcpy(list.savedFaster, faster, numMbs * sizeof(Mb16x16MotionResult));
  return kNoErr;
}

// What a slice's first coding changed in the picture, back as it found it,
// so that the slice can be coded again as it was coded first: the source of
// its macroblocks, their coded-coefficient masks (cleared) and the records
// that SaveSliceRecords keeps.
void RestoreSlice(EncoderCore *core, const SliceJob &job) {
  FramePixels *pixels = &core->currPic->pixels;
  const FramePixels *source = &core->sourceCopy->pixels;
  const uint8_t noCoefficients[24] = {};
  const uint32_t w = core->widthInMbs;
  const uint32_t first = uint32_t(job.firstMb), end = uint32_t(job.firstMb + job.numMbs), n = end - first;
  for (uint32_t addr = first; addr < end; ++addr) {
    const uint32_t mbx = addr % w, mby = addr / w;
    for (uint32_t r = 0; r < 16; ++r)
      std::memcpy(pixels->yOrigin + size_t(16 * mby + r) * pixels->yRowBytes + 16 * mbx,
                  source->yOrigin + size_t(16 * mby + r) * source->yRowBytes + 16 * mbx, 16);
    for (uint32_t r = 0; r < 8; ++r)
      std::memcpy(pixels->uvOrigin + size_t(8 * mby + r) * pixels->uvRowBytes + 16 * mbx,
                  source->uvOrigin + size_t(8 * mby + r) * source->uvRowBytes + 16 * mbx, 16);
    StoreMbNonZeroCoefMask(core->lfi, mbx, mby, noCoefficients);
  }
  const SliceJobList &list = core->sliceJobs;
  if (end > list.savedCapacity) return;
  FrameMotionInfo &fmi = core->currPic->motionInfo;
  if (fmi.mbMotion && end <= fmi.numMbs)
    std::memcpy(fmi.mbMotion + first, list.savedMotion + first, n * sizeof(MbMotionInfo));
  if (fmi.mbDecision && end <= fmi.numMbs)
    std::memcpy(fmi.mbDecision + first, list.savedDecisions + first, n * sizeof(MbDecisionInfo));
  if (Mb16x16MotionResult *faster =
          FasterRecordsOfPictureInCoding(core->fasterStore, core->currPic, core->picturesCoded)) {
    if (list.savedFasterMade) std::memcpy(faster + first, list.savedFaster + first, n * sizeof(Mb16x16MotionResult));
    else ClearMb16x16MotionResults(faster + first, n);
  }
}

// The frame-size guard after the batch: the slices were coded as if no bits
// came before them. In slice order, a slice whose decisions the bits before
// it would have changed is coded again with them; once those bits are past
// the limit, every later slice is coarser from its first macroblock, and
// they are coded again together.
int SettleSliceSizeLimits(EncoderCore *core, int count) {
  if (!CompSlicesMayBeCodedAgain(core)) return kNoErr;
  SliceJob *jobs = core->sliceJobs.jobs;
  uint64_t before = 0;
  for (int i = 0; i < count;) {
    if (SliceSizeLimitHolds(core, jobs[i].sizeLimit, before)) {
      before += jobs[i].sizeLimit.bits;
      ++i;
      continue;
    }
    const bool past = before > uint64_t(core->rateControl.sizeLimitBits);
    const int n = past ? count - i : 1;
    for (int k = i; k < i + n; ++k) {
      RestoreSlice(core, jobs[k]);
      jobs[k].sizeLimit.bitsBefore = before;
    }
    ThreadedBatchProcess(core->threadPool, core->sliceJobs.tasks + kSliceBatchBandRoom + i, uint32_t(n));
    for (int k = i; k < i + n; ++k)
      if (jobs[k].status != kNoErr) return jobs[k].status;
    if (past) break;
    before += jobs[i].sizeLimit.bits;
    ++i;
  }
  return kNoErr;
}

// One trial of the picture: every slice coded and the payloads assembled.
int CompressSlicesOnce(EncoderCore *core, NaluPositionList *nalus, int alpha) {
  const int count = int(core->numSlices);
  int status = PrepareSliceJobs(&core->sliceJobs, core, count, core->slicesPerProcessor != 0, alpha != 0);
  if (status != kNoErr) return status;
  LoopFilterInfo *lfi = core->lfi;
  LF_SetMbStates(lfi, 0, lfi->mbCapacity, kLfMbNotReconstructed);
  std::memset(lfi->mbPairKind, 0, lfi->mbCapacity);
  // Per-picture state is set here, before the jobs share the record.
  lfi->fieldPicFlag = core->currPic->isFieldPicture ? 1 : 0;
  // Slice records are reserved before the batch, so that no job grows the
  // array while others read it.
  SliceLoopFilterParams reserve{};
  status = StoreSliceLoopFilterParams(lfi, uint32_t(count - 1), &reserve);
  if (status != kNoErr) return status;
  status = SaveSliceRecords(core);
  if (status != kNoErr) return status;
  uint32_t taskCount = 0;
  ThreadTask *batch = SliceJobBatch(&core->sliceJobs, count, &taskCount);
  SliceJob *jobs = core->sliceJobs.jobs;
  for (int i = 0; i < count; ++i) jobs[i].sizeLimit.bitsBefore = 0;
  if (PictureHasSizeLimit(core) && ThreadPoolGetThreadCount(core->threadPool) <= 1) {
    // One thread codes the slices in order, each told the bits of those
    // before it: its decisions need no second coding.
    ThreadedBatchProcess(core->threadPool, batch, taskCount - uint32_t(count));
    uint64_t before = 0;
    for (int i = 0; i < count; ++i) {
      jobs[i].sizeLimit.bitsBefore = before;
      EncodeSliceJob(&jobs[i]);
      before += jobs[i].sizeLimit.bits;
    }
  } else {
    ThreadedBatchProcess(core->threadPool, batch, taskCount);
  }
  // The bands are done: a trial again finds the planes built.
  HalfPelPlaneBands_Reset(&core->sliceJobs.planeBands);
  // A slice that failed fails its picture: nothing stale or partial goes out.
  for (int i = 0; i < count; ++i) {
    const SliceJob &job = core->sliceJobs.jobs[i];
    if (job.status != kNoErr) {
      DebugFprintf(stderr, "{CompressSlices} ERROR: slice %d failed (%d), will bail ... \n", i, job.status);
      return job.status;
    }
    if (job.bytes == 0) return kErrBadInput;
  }
  status = SettleSliceSizeLimits(core, count);
  if (status != kNoErr) return status;
  // The second field of a frame follows the first one's slices.
  const int base = core->appendToPicture ? nalus->count : 0;
  uint32_t at = core->appendToPicture ? uint32_t(nalus->dataSize) : 0;
  status = base ? NaluPositionList::Grow(nalus, base + count) : NaluPositionList::Reserve(nalus, count);
  if (status != kNoErr) return status;
  // Each slice is kept as an RBSP atom (its size and tag, then the unit), so
  // that the picture's bytes are its atom-framed output as they stand.
  for (int i = 0; i < count; ++i) {
    const SliceJob &job = core->sliceJobs.jobs[i];
    if (at > core->pictureCapacity) return kMemFullErr;
    const int32_t n = WriteRBSPAtom(core->pictureData + at, core->pictureCapacity - at, job.buffer, job.bytes);
    if (n < 0) return kMemFullErr;
    nalus->starts[base + i] = core->pictureData + at + kRBSPAtomHeadBytes;
    nalus->sizes[base + i] = int32_t(job.bytes);
    at += uint32_t(n);
  }
  // The picture's decode complexity is that of its slices.
  core->currPic->decodeComplexityInfo.Reset();
  for (int i = 0; i < count; ++i) core->currPic->decodeComplexityInfo.Add(core->sliceJobs.jobs[i].decodeComplexityInfo);
  nalus->data = core->pictureData;
  nalus->dataSize = int32_t(at);
  nalus->count = base + count;
  return kNoErr;
}

}  // namespace

int CompressSlices(EncoderCore *core, const MultiPassFrameTable *table, NaluPositionList *nalus, int alpha) {
  // A picture that the buffer cannot take is coded again at a higher QP
  // until it fits or no QP is left; the source is restored for each trial.
  ReencodeChecks checks;
  RcDecideReencodeChecks(core, table, &checks);
  Frame *pic = core->currPic;
  // A second field's slices follow the first field's, which stay.
  const int32_t baseCount = core->appendToPicture ? nalus->count : 0;
  const int32_t baseBytes = core->appendToPicture ? nalus->dataSize : 0;
  for (;;) {
    checks.trial += 1;
    if (checks.trial > 1) {
      nalus->count = baseCount;
      nalus->dataSize = baseBytes;
      // Skipped macroblocks write no coefficient mask: the last trial's
      // masks must not reach the deblocking.
      CopyFramePixels(&pic->pixels, &core->sourceCopy->pixels);
      BlockArenaRelease(pic->motionField);
      LoopFilter_ResetMbArray(core->lfi);
    }
    pic->allSkipped = checks.allSkippedTried ? 1 : 0;
    const int status = CompressSlicesOnce(core, nalus, alpha);
    if (status != kNoErr) {
      pic->allSkipped = 0;
      return status;
    }
    int32_t qp = core->pictureQp;
    if (!RcEvaluateTrial(core, &checks, uint32_t(nalus->dataSize - baseBytes) * 8, &qp)) break;
    core->pictureQp = int8_t(qp);
  }
  pic->allSkipped = 0;
  const int count = int(core->numSlices);
  // Intra refresh moves on in P pictures: one macroblock per picture (mode
  // 1), per slice within the slice (mode 2), or over half the picture with
  // its twin in the other half (mode 3).
  const uint32_t total = core->widthInMbs * core->heightInMbs;
  if (core->intraRefresh && IsPSliceType(pic->sliceType)) {
    if (core->intraRefresh == 2) {
      for (int i = 0; i < count && uint32_t(i) < core->sliceRefreshCapacity; ++i) {
        const SliceJob &job = core->sliceJobs.jobs[i];
        uint32_t &at = core->sliceRefreshPositions[i];
        at += 1;
        if (at >= uint32_t(job.firstMb + job.numMbs) || at < uint32_t(job.firstMb)) at = uint32_t(job.firstMb);
      }
    } else {
      const uint32_t span = core->intraRefresh == 3 ? (total / 2 ? total / 2 : 1) : total;
      core->refreshPosition = (core->refreshPosition + 1) % span;
    }
  }
  return kNoErr;
}

int CompressPicture(EncoderCore *core, const MultiPassFrameTable *table, EncoderOutputRecord *out, bool alpha) {
  Frame *pic = core->currPic;
  // The source is kept for the PSNR and for coding the picture, or some of
  // its slices, again.
  if ((core->calPSNR || core->allowFrameReencode || core->rateControl.limitFrameSizeInBits) && core->sourceCopy)
    CopyFramePixels(&core->sourceCopy->pixels, &pic->pixels);
  int status = CompPreparePicture(core, table);
  if (status != kNoErr) return status;
  if (core->intraDecision == 1)
    ComputeMbClasses(core->mbClassMap, pic->pixels.yOrigin, pic->pixels.yRowBytes, core->pictureQp, &pic->textureStats);
  status = CompressSlices(core, table, &out->nalus, alpha ? 1 : 0);
  if (status != kNoErr) return status;
  LoopFilterInfo *lfi = core->lfi;
  // A picture none of whose slices is deblocked (-noLoopFiltB, -lfd 1, or
  // -lfdQp above the picture QP) only has its coded-block masks cleared.
  if (!CompPictureIsDeblocked(core) || !AnySliceNeedsDeblocking(lfi, core->numSlices)) {
    LoopFilter_ResetMbArray(lfi);
  } else {
    // The slice jobs have deblocked what was ready when they finished; the
    // macroblocks left are done here. The frame pass then finds every one
    // filtered, or says which were not, and clears the coded-block masks.
    const uint32_t total = core->widthInMbs * core->heightInMbs;
    if (CompSlicesDeblockPicture(core)) {
      status = LoopFilter_FilterMbGroup(lfi, &pic->pixels, pic->motionField, core->threadPool, 0, total, 0, 0);
      if (status != kNoErr) return status;
    } else {
      LF_SetMbStates(lfi, 0, total, kLfMbReconstructed);
    }
    status = LoopFilter_FilterFrame(lfi, &pic->pixels, pic->motionField, core->threadPool, 0, 0);
    if (status != kNoErr) return status;
  }
  // The reconstruction is final: derived planes are built from it on first
  // use as a reference.
  HalfPelPlanes_MarkPending(pic->pixels.halfPelPlanes);
  status = CompFinishPicture(core, &out->nalus);
  if (status != kNoErr) return status;
  core->picturesCoded += 1;
  if (core->calPSNR && core->sourceCopy) {
    // The report's P and B averages are over the pictures of their type.
    if (IsPSliceType(pic->sliceType)) core->statistics.countP += 1;
    else if (IsBSliceType(pic->sliceType)) core->statistics.countB += 1;
    AccumulatePerFrameStatistics(pic->PicOrderCnt, pic->pictureId, pic->sliceType, uint32_t(out->nalus.dataSize) * 8,
                                 uint8_t(core->pictureQp), pic->layerByte, &pic->pixels, &core->sourceCopy->pixels,
                                 core->picturesCoded, &core->lastPsnr, &core->statistics);
  }
  return kNoErr;
}

namespace {

// The separate half-sample planes of the references that the picture's
// searches read are made in bands over the whole pool instead of in two
// halves by the first slices that ask for them while the others wait. The
// faster path reads the first reference of each list only, and its bands
// run in front of the slice jobs in their batch; the normal path's frame
// motion search reads them before the slices, so there they are a batch of
// their own. Field pictures keep building on demand: their references share
// frame buffers with the picture in coding.
int PrepareReferencePlanes(EncoderCore *core, const BufMgtRefLists &lists, const Frame *pic) {
  HalfPelPlaneBands *bands = &core->sliceJobs.planeBands;
  HalfPelPlaneBands_Reset(bands);
  const int threads = ThreadPoolGetThreadCount(core->threadPool);
  if (SimdLevel != 1 || threads <= 1) return kNoErr;
  if (pic->isFieldPicture || IsISliceType(pic->sliceType)) return kNoErr;
  // A lone faster-path slice makes the planes itself: waking the whole pool
  // for the bands of each picture costs it more than they save.
  if (core->fasterSP && core->numSlices <= 1) return kNoErr;
  const bool b = IsBSliceType(pic->sliceType);
  const struct {
    Frame *const *refs;
    int32_t count;
  } listsUsed[2] = {{lists.refFrameList0, lists.numRefIdxL0}, {lists.refFrameList1, b ? lists.numRefIdxL1 : 0}};
  for (const auto &list : listsUsed) {
    const int32_t count = core->fasterSP && list.count > 1 ? 1 : list.count;
    for (int32_t i = 0; i < count; ++i) {
      Frame *ref = list.refs[i];
      if (!ref || ref->isFieldPicture || !ref->pixels.halfPelPlanes) continue;
      const int status = core->fasterSP ? HalfPelPlaneBands_Add(bands, ref->pixels.halfPelPlanes, threads)
                                        : HalfPelPlanes_ComputeInBands(ref->pixels.halfPelPlanes, core->threadPool);
      if (status != kNoErr) return status;
    }
  }
  return kNoErr;
}

// One picture with the active list lengths of the picture parameter set.
int CompressPictureWithLists(EncoderCore *core, const MultiPassFrameTable *table, EncoderOutputRecord *out,
                             bool alpha, Frame *pic) {
  BufMgtRefLists &lists = core->bufMgt.bufMgtRefLists;
  const int32_t activeL0 = core->pps.num_ref_idx_l0_active_minus1 + 1;
  const int32_t activeL1 = core->pps.num_ref_idx_l1_active_minus1 + 1;
  if (lists.numRefIdxL0 > activeL0) lists.numRefIdxL0 = activeL0;
  if (lists.numRefIdxL1 > activeL1) lists.numRefIdxL1 = activeL1;
  core->currPic = pic;
  // Auxiliary pictures are read as intra pictures by decoders of alpha: each
  // is coded as an I picture in the place (order, frame_num, POC, marking)
  // that frame ordering gave it, which is the primary picture's.
  if (alpha) pic->sliceType = 7;
  const int status = PrepareReferencePlanes(core, lists, pic);
  if (status != kNoErr) return status;
  CompPrecomputeMotion(core, &lists);
  return CompressPicture(core, table, out, alpha);
}

}  // namespace

int CompressFrame(EncoderCore *core, const MultiPassFrameTable *table, EncoderOutputRecord *out, bool notInitialPass,
                  uint32_t frameFlags, bool codingOff, bool allowSkipEncoding, int *outcome, bool alpha) {
  (void)notInitialPass;
  if (!core || !out || !outcome) return kParamErr;
  out->coded = 0;
  out->nalus.dataSize = 0;
  out->nalus.count = 0;
  Frame *pic = GetNextFrameToEncode(&core->bufMgt, CodedPicturePool(core));
  if (!pic) {
    *outcome = kCompressNoPicture;
    return kNoErr;
  }
  // A frame the pass keeps from the pass before is taken but not coded.
  if (allowSkipEncoding && MultipassSkipsPicture(table, pic)) {
    *outcome = kCompressTakenNotCoded;
    // A field goes with the other field of its frame.
    for (Frame *f : {pic, pic->isFieldPicture ? pic->pairedField : nullptr}) {
      if (!f) continue;
      f->isComplete = 1;
      f->isDisplayed = 1;
    }
    return BufMgtRecycleDisplayedFrames_Comp(&core->bufMgt);
  }
  Frame *second = nullptr;
  if (!codingOff) {
    core->pendingFrameFlags |= frameFlags;
    if (IsPSliceType(pic->sliceType)) {
      pic->encoderByte0 = uint8_t(core->pendingFrameFlags);
      core->pendingFrameFlags = 0;
    }
    BufMgt &b = core->bufMgt;
    core->appendToPicture = 0;
    core->currFirstField = nullptr;
    int status = CompressPictureWithLists(core, table, out, alpha, pic);
    // A first field is followed at once by its second: the frame goes out
    // whole, its fields' slices one after the other.
    if (status == kNoErr && pic->isFieldPicture && !pic->pixels.hasPairedField) {
      // The first field is a reference of the second once the marking has
      // run after it, as a decoder's does.
      pic->isComplete = 1;
      status = BufMgtRecycleDisplayedFrames_Comp(&b);
      second = status == kNoErr ? GetNextFrameToEncode(&b, CodedPicturePool(core)) : nullptr;
      if (!second || second != pic->pairedField) {
        DebugFprintf(stderr, "{CompressFrame} ERROR: the second field is not ready, will bail ... \n");
        status = kErrBadInput;
      } else {
        core->appendToPicture = 1;
        core->currFirstField = pic;
        status = CompressPictureWithLists(core, table, out, alpha, second);
        core->appendToPicture = 0;
      }
    }
    if (status != kNoErr) {
      // The picture (or field pair) is given up: it must not stay a
      // reference that the decoder never saw, nor leave a gap in frame_num.
      if (pic->isReference && !pic->isIdr) {
        const uint32_t maxFrameNum = b.maxFrameNumMinus1 + 1;
        b.lastRefFrameNum = (pic->FrameNum + maxFrameNum - 1) % maxFrameNum;
      }
      core->currFirstField = nullptr;
      for (Frame *f : {pic, pic->isFieldPicture ? pic->pairedField : nullptr}) {
        if (!f) continue;
        f->isReference = 0;
        f->isComplete = 1;
        f->isDisplayed = 1;
      }
      return status;
    }
    out->coded = 1;
    if (second) {
      second->isComplete = 1;
      second->isDisplayed = 1;
    }
  }
  FillInfo(core, pic, second, out, out->coded ? uint32_t(out->nalus.dataSize) : 0);
  *outcome = kCompressCoded;
  pic->isComplete = 1;
  pic->isDisplayed = 1;
  return BufMgtRecycleDisplayedFrames_Comp(&core->bufMgt);
}
