// The encoder handle's passes: beginning a pass with the encoder made again
// for its options, the decision between passes, the progress and flags the
// caller reads, the per-frame cache of coded data, and the record of every
// picture a pass produced in the multipass controller.
#include <cmath>
#include <cstring>

#include "codec/api/enc_handle.h"
#include "codec/config/profile_level.h"
#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/rate_control_glue.h"
#include "codec/mb/mb_types.h"
#include "codec/ratecontrol/multipass_passes.h"
#include "codec/ratecontrol/precompressor.h"
#include "jvtlib/encoder.h"

namespace {

// A picture's duration in 90 kHz ticks from its frame rate, or the buffer
// model's own duration for a rate that is not positive.
int32_t DurationTicks(float frameRate, const CPB *cpb) {
  if (frameRate > 0.0f && std::isfinite(frameRate)) {
    const double ticks = std::floor(90000.0 / frameRate + 0.5);
    return ticks < 2147483647.0 ? int32_t(ticks) : 2147483647;
  }
  return cpb ? cpb->frameDuration_ : 3000;
}

// The QP a picture kept from the pass before also stands as the last QP of
// its picture type, as if the core had coded it.
void KeepLastQp(EncoderCore *core, uint8_t pixType, int qp) {
  const auto inRange = [](int q) { return q >= 0 && q <= 51; };
  if (pixType >= 8 && pixType <= 15) {
    core->lastBQp = qp;
  } else if (pixType >= 4 && pixType <= 7) {
    core->lastPQp = qp;
    if (!inRange(core->lastBQp)) core->lastBQp = qp;
  } else {
    core->lastIQp = qp;
    if (!inRange(core->lastPQp)) core->lastPQp = qp;
  }
}

}  // namespace

const MultiPassFrameTable *MultipassTableOf(const JVTLibCompHandle *handle) {
  return handle->multiPass ? &handle->multiPass->frameTable : nullptr;
}

bool MultipassIsNotInitialPass(const JVTLibCompHandle *handle) {
  return MultiPassComp::IsNotInitialPass(handle->multiPass) == 1;
}

int MultipassRecordFrame(JVTLibCompHandle *handle, int status, int outcome, uint32_t *outSkipped, uint8_t *outInfo) {
  MultiPassComp *mpc = handle->multiPass;
  if (!mpc || status != kNoErr) return status;
  MPMetaData &meta = mpc->metaData;
  meta.precompOnly = handle->params.precompOnly;
  if (outcome == kCompressCoded) {
    const EncodedFrameInfo &info = handle->output.info;
    MPFrameReport r{};
    r.isReference = info.isReference;
    r.qp = info.pictureQp;
    r.duration = DurationTicks(info.frameRate, mpc->cpbPtr);
    r.bitsByDisplay = int32_t(info.bits);
    r.bits = info.bits;
    r.displayOdrIdx = info.frameIndex;
    r.frameRate = info.frameRate;
    r.skipPercent = info.percentSkipped;
    r.intraPercent = uint8_t(info.percentIntra);
    // The encoder core has added the coded picture to the controller's
    // buffer and decode-time models, which it checks its trials against.
    meta.AddFrameMetaData(&r);
  } else if (outcome == kCompressTakenNotCoded) {
    if (outSkipped) *outSkipped = 1;
    ReplayFramesNotCodedAgain(handle, 1, outInfo);
  }
  return kNoErr;
}

void ReplayFramesNotCodedAgain(JVTLibCompHandle *handle, uint32_t count, uint8_t *outInfo) {
  MultiPassComp *mpc = handle->multiPass;
  if (!mpc) return;
  MPMetaData &meta = mpc->metaData;
  for (uint32_t k = 0; k < count; ++k) {
    // The pass keeps this picture's result of the pass before: its size and
    // QP come from the metadata, in the same coding position.
    const uint32_t d = meta.nextDecodeOdrIdx;
    if (d >= meta.nFrames_) return;
    const uint32_t i = meta.decodeToDisplay[d] < meta.nFrames_ ? meta.decodeToDisplay[d] : meta.nFrames_ - 1;
    const uint8_t pixType = meta.pixTypeByDisplay[i];
    MPFrameReport r{};
    r.isReference = IsReferencePixType(pixType) ? 1 : 0;
    r.displayOdrIdx = i;
    r.duration = DurationTicks(meta.fpsByDecode[d], mpc->cpbPtr);
    KeepLastQp(handle->encoderCore, pixType, int8_t(meta.qpByDecode[d]));
    // The caller reads the kept picture's size and QP as if it came out now.
    handle->output.nalus.dataSize = int32_t(meta.bitsByDecode[d] / 8);
    if (outInfo) outInfo[8] = meta.qpByDecode[d];
    if (mpc->cpbPtr) {
      int32_t scaled = 0, removal = 0;
      mpc->cpbPtr->AddUnit(meta.bitsByDecode[d], r.duration, IsIdrPixType(pixType) ? 1 : 0, 1, &scaled, &removal);
    }
    meta.AddSkippedFrameMetaData(&r);
  }
}

int JVTLibCompBeginPass(JVTLibCompHandle *handle, uint32_t /*reserved*/, uint32_t passType) {
  if (!handle) return kParamErr;
  jvtLibParams &p = handle->params;
  JVTLibCompDetermineProfileAndLevel(&p, &p.profileLevel);
  int changed = 0;
  ValidateEncOptionsBasedOnProfileAndLevel(&p.profileLevel, &p, &changed);
  if (passType == 0) return kNoErr;
  int status = MultipassBeginPassOptions(handle->multiPass, &p, &handle->savedParams, passType);
  if (status != kNoErr) return status;
  // Every pass starts from a new encoder and analysis stage: no picture,
  // reference or model state of the pass before carries over.
  JVTLibCompDisposePrecompressor(handle);
  if (handle->multiPass) RcReleaseControllerModels(handle->encoderCore);
  CompDispose(handle->encoderCore);
  handle->encoderCore = nullptr;
  status = CreateEncoderCore(handle);
  if (status != kNoErr) return status;
  if (handle->multiPass)
    RcTakeControllerModels(handle->encoderCore, handle->multiPass->cpbPtr, handle->multiPass->dpbPtr);
  return MultipassBeginPassModels(handle->multiPass, passType);
}

namespace {

// A pass that coded only the reference pictures kept the others from a pass
// whose reference pictures they were predicted from.
bool KeptNonReferencePictures(const MultiPassComp &mpc) {
  const MultipassFrameTable &table = mpc.frameTable;
  if (!mpc.metaData.HasTargetSumRefFrameBits() || !table.records) return false;
  for (uint32_t i = 0; i < table.nFrames; ++i)
    if (table.records[i].skipEncoding) return true;
  return false;
}

}  // namespace

int JVTLibCompBetweenPass(int32_t /*framesEncoded*/, JVTLibCompHandle *handle, uint32_t *passType) {
  if (!handle || !passType) return kParamErr;
  MultiPassComp *mpc = handle->multiPass;
  if (handle->params.maxPasses < 1 || !mpc) return kNoErr;
  // No frame of the pass stays held by the analysis stage.
  if (handle->precompressor) FrameContainerWindow::Clear(&handle->precompressor->window);
  handle->readyCount = 0;
  if (!handle->params.precompOnly && handle->encoderCore) BufMgtRecycleAll(&handle->encoderCore->bufMgt);
  const bool referenceOnly = KeptNonReferencePictures(*mpc);
  const int status = MultipassBetweenPass(mpc, &handle->params, &handle->savedParams, passType);
  if (status != kNoErr || !referenceOnly) return status;
  // Such a pass cannot give the final stream: its kept pictures would be
  // decoded from reference pictures that changed. The last pass codes every
  // picture, at the QPs planned for the pass that ended.
  if (*passType == kJVTLibPassType_MultiPass_NoFurtherPass ||
      *passType == kJVTLibPassType_MultiPass_LastCpbControlPass) {
    mpc->frameTable.ClearAllSkipEncoding();
    mpc->metaData.amqpState.targetSumRefFrameBitsU64_ = 0;
    if (*passType == kJVTLibPassType_MultiPass_NoFurtherPass) *passType = kJVTLibPassType_MultiPass_FileSizePass;
    mpc->passType = uint8_t(*passType);
  }
  return kNoErr;
}

int JVTLibCompGetPassType(const JVTLibCompHandle *handle, uint8_t *out) {
  if (!handle || !out) return kParamErr;
  *out = MultipassGetPassType(handle->multiPass);
  return kNoErr;
}

int JVTLibCompGetMultiPassFlag(const JVTLibCompHandle *handle, uint8_t *out) {
  if (!handle || !out) return kParamErr;
  if (handle->multiPass) *out = handle->multiPass->multiPassFlag;
  return kNoErr;
}

int JVTLibCompSetMultiPassFlag(JVTLibCompHandle *handle, const uint8_t *value) {
  if (!handle || !value) return kParamErr;
  if (handle->multiPass) handle->multiPass->multiPassFlag = *value;
  return kNoErr;
}

int JVTLibCompEndPasses(JVTLibCompHandle *handle) {
  if (!handle) return kErrBadInput;
  return MultipassEndPasses(handle->multiPass);
}

int JVTLibCompGetPassEndReason(const JVTLibCompHandle *handle, uint8_t *reason, int32_t *nominalQp) {
  if (!handle) return kParamErr;
  const MultiPassComp *mpc = handle->multiPass;
  // A decision that the library's level check or the reference-only rule
  // turned into another pass is no end.
  const bool ended = mpc && mpc->passType == kJVTLibPassType_MultiPass_NoFurtherPass;
  if (reason) *reason = ended ? mpc->passEndReason : uint8_t(kJVTLibPassEnd_None);
  if (nominalQp) *nominalQp = ended ? mpc->passEndQp : 0;
  return kNoErr;
}

int JVTLibCompGetProgressStatus(const JVTLibCompHandle *handle, JVTLibCompProgressStatus *status) {
  if (!handle) return kParamErr;
  return MultipassGetProgressStatus(handle->multiPass, status);
}

int JVTLibCompIsNonZero(int32_t value) { return value != 0 ? 1 : 0; }

uint32_t JVTLibCompGetNextFrameIndex(const JVTLibCompHandle *handle) {
  if (!handle || !handle->multiPass) return 0;
  const MultiPassComp &mpc = *handle->multiPass;
  const MultipassFrameTable &table = mpc.frameTable;
  uint32_t i = uint32_t(mpc.frameCursor + 1);
  while (i < table.nFrames && table.GetSkipEncoding(i)) ++i;
  return i < table.nFrames ? i : table.nFrames;
}

int JVTLibMultipassCachePerFrameData(JVTLibCompHandle *handle, uint32_t index, int32_t size, const uint8_t *data,
                                     uint32_t /*ignored*/, const uint8_t *record) {
  if (!handle) return kParamErr;
  if (!handle->params.multipassCacheInLibrary || !handle->multiPass) return kErrMissingRecord;
  if (size > 0 && !data) return kParamErr;
  uint32_t words[kFrameRecordBytes / 4];
  if (record) std::memcpy(words, record, kFrameRecordBytes);
  return handle->multiPass->frameCache.Store(index, data, size, record ? words : nullptr);
}

int JVTLibMultipassGetCachedPerFrameData(const JVTLibCompHandle *handle, uint32_t index, uint32_t *size,
                                         uint8_t *data, uint32_t *recordSize, uint8_t *record) {
  if (!handle || !size) return 0;
  const uint32_t capacity = *size;
  *size = 0;
  if (recordSize) *recordSize = 0;
  if (!handle->params.multipassCacheInLibrary || !handle->multiPass) return 0;
  const MultipassFrameCache &cache = handle->multiPass->frameCache;
  // The caller's buffer must hold the stored block.
  if (data && cache.enabled && index < cache.count && index < cache.capacity && cache.blocks[index] &&
      cache.blockSizes[index] > capacity)
    return 0;
  uint32_t words[kFrameRecordBytes / 4];
  uint32_t got = 0;
  const int result = cache.Fetch(index, data, size, record ? words : nullptr, &got);
  if (record && got) std::memcpy(record, words, kFrameRecordBytes);
  if (recordSize) *recordSize = got;
  return result;
}
