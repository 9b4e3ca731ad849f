// The decompressor's frames: begin, decode, draw and end band, the sample
// copy, the slice reports, the compressed size and the description check.
#include <cstring>

#include "component/avcc_record.h"
#include "component/deco_glob.h"
#include "component/four_char_code.h"
#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "host/pixel_buffer_routines.h"
#include "jvtlib/system.h"

namespace {

// Takes a frame through the H.264 decoder in the order begin, decode, draw, end. Begin-band fills
// the frame record, makes the decoder on first use and finds the frame type; decode-band pushes
// the sample without output; draw-band pushes it if that is still to be done and pulls the picture
// into the destination. End-band removes a picture that was decoded but not drawn. The steps share
// the record's skip, decoded and drawn flags, and the instance's decoder, sample block and
// lastFailedFrame.
constexpr uint32_t kPropertyClassH264 = FourCC('h', '2', '6', '4');
constexpr uint32_t kPropertyUsage = FourCC('u', 's', 'a', 'g');
constexpr uint32_t kPropertyRefreshedSlices = FourCC('f', 'm', 'b', 's');
constexpr uint32_t kPropertySkippedSlices = FourCC('f', 'm', 's', 's');
constexpr uint32_t kPixelFormat2vuy = FourCC('2', 'v', 'u', 'y');
// Slices the clients of usages 1 and 3 take at most in a report.
constexpr uint32_t kMaxNumSlicesForVenku = 8;
constexpr int32_t kSampleLoadStep = 32768;
constexpr int32_t kSampleLoadLow = 16384;
constexpr uint32_t kSlowProcessorMHz = 1250;

bool HasAlpha(const JVTDecoGlob *glob) { return glob->alphaMode == 1 || glob->alphaMode == 3; }

// The skip flag makes decode-band and draw-band return at once for this frame. The stored number
// makes begin-band skip the frame again if the host offers it a second time.
void MarkFailed(JVTDecoGlob *glob, JVTDecoFrameRecord *rec) {
  rec->skip = 1;
  glob->lastFailedFrame = int32_t(rec->frameNumber);
}

// The callers keep the "once": they compare cpuMHz with kDecoCpuInfoNotRead before calling, so
// cpuMHz must be filled in together with the other three.
void ReadCpuInfoOnce(JVTDecoGlob *glob) {
  glob->cpuArchitecture = uint32_t(GetCpuArchitecture());
  glob->hasSSE2 = uint32_t(IsSSE2Supported());
  glob->processorCount = uint32_t(GetNumberOfProcessors());
  glob->cpuMHz = uint32_t(GetCpuMHz());
}

// A time of 0 or less leaves the record's time value as it was.
void SetTimeRecord(const DecoBandRecord *band, JVTDecoFrameRecord *rec) {
  if (band->timeValue > 0) rec->timeRecord.timeValue = uint32_t(band->timeValue);
  rec->timeRecord.rate = int32_t(rec->rate);
}

// Sizes are in bytes at two per slice, so the cap of 8 slices limits a list to 16 bytes for usages
// 1 and 3. The results of the property calls are dropped, so a client that refuses a list does not
// fail the frame.
int32_t ReportSliceMaps(int32_t status, const JVTDecoFrameRecord *rec, const JVTDecoGlob *glob) {
  if (rec->client == 0) return status;
  uint32_t refreshed = DecoGetRefreshedSliceCount(glob->decoder);
  uint32_t skipped = DecoGetSkippedSliceCount(glob->decoder);
  if (glob->usage == 1 || glob->usage == 3) {
    if (refreshed > kMaxNumSlicesForVenku) refreshed = kMaxNumSlicesForVenku;
    if (skipped > kMaxNumSlicesForVenku) skipped = kMaxNumSlicesForVenku;
  }
  DRXComponentPropertySetOnOwner(rec->client, kPropertyClassH264, kPropertyRefreshedSlices, 2 * refreshed,
                                 DecoGetRefreshedSliceList(glob->decoder));
  DRXComponentPropertySetOnOwner(rec->client, kPropertyClassH264, kPropertySkippedSlices, 2 * skipped,
                                 DecoGetSkippedSliceList(glob->decoder));
  return 0;
}

// Makes the decoder from the description's parameter sets.
int32_t CreateDecoder(JVTDecoGlob *glob, const DecoDecompressParams *params) {
  uint8_t sps[kDecoSpsBufferSize], pps[kDecoPpsBufferSize];
  uint16_t spsSizes16[16], ppsSizes16[32];
  uint32_t spsCount = 0, ppsCount = 0, cleared = 0;
  // Besides the parameter sets this fills compressedDataFormat in the instance, which the later
  // pushes and the frame type check pass to the library.
  int32_t status = JVTDecoReadAvcC(params->imageDescription, sps, pps, &cleared, &glob->compressedDataFormat,
                                   spsSizes16, &spsCount, ppsSizes16, &ppsCount);
  if (status != 0) return status;
  glob->usage = 0;
  if (params->client != 0) {
    uint32_t size = 0;
    // An owner that does not answer is treated as usage 0, which turns the slice reports off
    // below.
    if (DRXComponentPropertyGetFromOwner(params->client, kPropertyClassH264, kPropertyUsage, 4, &glob->usage,
                                         &size) != 0)
      glob->usage = 0;
  }
  uint32_t optionBits = 0;
  if (glob->usage == 1 || glob->usage == 3) {
    DecoOptionsSetReportRefreshedSlices(&optionBits);
    DecoOptionsSetReportSkippedSlices(&optionBits);
  }
  // Must come before the test below, which needs hasSSE2 and cpuMHz.
  if (glob->cpuMHz == kDecoCpuInfoNotRead) ReadCpuInfoOnce(glob);
  // At complexity level 1 the option is set when either SSE2 is missing or the clock is below 1250
  // MHz; a 2000 MHz processor without SSE2 still gets it.
  if (glob->complexityLevel == 1 && (glob->hasSSE2 == 0 || glob->cpuMHz < kSlowProcessorMHz))
    DecoOptionsSetBit16(&optionBits);
  uint32_t spsSizes[16], ppsSizes[32];
  for (uint32_t i = 0; i < spsCount; ++i) spsSizes[i] = spsSizes16[i];
  for (uint32_t i = 0; i < ppsCount; ++i) ppsSizes[i] = ppsSizes16[i];
  JVTLibDecoOptions options{};
  options.words[8] = 1;
  options.words[9] = 2;
  options.words[10] = -1;
  return JVTLibDecoNew(&glob->decoder, sps, spsSizes, spsCount, pps, ppsSizes, ppsCount, 0, &options, optionBits, 0);
}

// The sample's size from the description of the frame.
int32_t DescriptionDataSize(HostRef description, uint32_t *dataSize) {
  // The size is checked before the data pointer is used, so a short or missing description ends in
  // a parameter error.
  if (description == 0 || HostHandleGetSize(description) < int32_t(kImageDescriptionMinSize))
    return kComponentParamErr;
  std::memcpy(dataSize, HostHandleData(description) + kImageDescriptionDataSizeOffset, 4);
  return 0;
}

// Pushes the frame's sample into the decoder.
int32_t PushSample(JVTDecoGlob *glob, DecoBandRecord *band) {
  JVTDecoFrameRecord *rec = band->frameRecord;
  const uint32_t frameOnly = JVTLibDecoGetFrameMbsOnlyFlag(glob->decoder);
  int32_t status = JVTDecoReadSampleData(band, rec->dataSize, &glob->sampleBlock, &glob->sampleBlockCapacity);
  if (status != 0) return status;
  SetTimeRecord(band, rec);
  const uint32_t structure = JVTLibDecoGetStructureCode(glob->decoder);
  uint32_t fieldPicture = 0;
  // With alpha the same sample goes in twice, the last two arguments being 0 the first time and 1
  // the second. The second push is made only if the first succeeded.
  if (HasAlpha(glob)) {
    status = JVTLibDecoPushCompressedPicture(rec->frameNumber, glob->compressedDataFormat, rec->dataSize,
                                             &rec->timeRecord, glob->sampleBlock, glob->decoder, structure,
                                             &fieldPicture, 3, 0, 0);
    if (status == 0)
      status = JVTLibDecoPushCompressedPicture(rec->frameNumber, glob->compressedDataFormat, rec->dataSize,
                                               &rec->timeRecord, glob->sampleBlock, glob->decoder, structure,
                                               &fieldPicture, 3, 1, 1);
  } else if (frameOnly) {
    status = JVTLibDecoPushCompressedPicture(rec->frameNumber, glob->compressedDataFormat, rec->dataSize,
                                             &rec->timeRecord, glob->sampleBlock, glob->decoder, structure,
                                             &fieldPicture, 0, 0, 0);
  } else {
    status = JVTLibDecoPushSample(rec->frameNumber, glob->compressedDataFormat, rec->dataSize, &rec->timeRecord,
                                  glob->sampleBlock, glob->decoder, structure);
  }
  if (status != 0) {
    MarkFailed(glob, rec);
    return status;
  }
  // From here on draw-band pulls the picture instead of pushing the sample a second time.
  rec->decoded = 1;
  return ReportSliceMaps(0, rec, glob);
}

// Result of a failed push or pull in the draw: the host hears of the odd
// sample of a one-field-a-sample stream (which it skips) and nothing else.
int32_t DrawFailure(JVTDecoGlob *glob, JVTDecoFrameRecord *rec, int status, bool marksOddSample) {
  // A lone odd field is not treated as a decoding failure, so skip is cleared instead of set.
  // Where the caller asks for it, the number is still remembered, and a repeated begin-band then
  // skips the frame.
  if (status == kErrLoneFieldOddSample) {
    if (marksOddSample) glob->lastFailedFrame = int32_t(rec->frameNumber);
    rec->skip = 0;
    return kDecoHostFieldOrderErr;
  }
  MarkFailed(glob, rec);
  return 0;
}

// The destination must hold the rows the library writes: '2vuy' rows of the
// coded width, the coded height of them when the pixel buffer tells its size.
bool DestinationHolds(const JVTDecoGlob *glob, const DecoBandRecord *band, uint32_t bytesPerPixel) {
  // Row bytes must be positive before the cast to unsigned, or a negative value would pass as a
  // huge one. The product is taken in 64 bits; a width of 1920 at 2 bytes per pixel needs rows of
  // at least 3840 bytes.
  if (band->baseAddr == nullptr || band->rowBytes <= 0 || uint64_t(band->rowBytes) < uint64_t(bytesPerPixel) * glob->width)
    return false;
  if (band->pixelBuffer != 0) {
    if (WVPixelBufferQueryHeight(band->pixelBuffer) < glob->height) return false;
    if (WVPixelBufferQueryRowBytes(band->pixelBuffer) < uint32_t(band->rowBytes)) return false;
  }
  return true;
}

// Byte 2x + 1 of a '2vuy' row is the luma of pixel x, so pixel cropRight takes the luma of pixel
// cropRight - 2. With cropRight = 1084, byte 2169 is copied from byte 2165. A multiple of 16 needs
// no patch, and a value below 2 would read before the row.
void PatchRightEdge(const PixelData &v) {
  if (v.cropRight % 16 == 0 || v.cropRight < 2 || v.base == nullptr) return;
  // The byte written must lie inside the row, which matters when the crop edge is also the end of
  // the buffer's row.
  if (uint64_t(2) * v.cropRight + 1 >= uint64_t(v.rowBytes)) return;
  for (uint32_t r = 0; r < v.cropBottom && r < v.height; ++r) {
    uint8_t *row = v.base + intptr_t(r) * v.rowBytes;
    row[2 * v.cropRight + 1] = row[2 * v.cropRight - 3];
  }
}

}  // namespace

// Factors with 15 fraction bits, in the order WritePixel reads them: luma, Cb to green, Cr to
// green, Cb to blue, Cr to red. 38155 / 32768 is about 1.164, which stretches luma 16..235 to
// 0..255.
const int32_t kDecoCoefficientsBT709[5] = {38155, -6987, -17461, 69219, 58745};
const int32_t kDecoCoefficientsBT601[5] = {38155, -12836, -26638, 66101, 52299};

// Copies one sample into a block that is reused from frame to frame, and leaves the band ready for
// the same sample to be read again. Callers pass the instance's block and capacity, which are
// updated together. A size of 0 succeeds without touching the block, which may then still be null.
int32_t JVTDecoReadSampleData(DecoBandRecord *band, uint32_t dataSize, uint8_t **block, int32_t *capacity) {
  if (dataSize == 0) return 0;
  if (*block == nullptr || *capacity < 0 || uint32_t(*capacity) < dataSize) {
    // The old contents are not carried over, since the whole sample is copied below. Pointer and
    // capacity are cleared before anything can fail, so an error return leaves no pointer to freed
    // memory.
    if (*block != nullptr) HostFreeZeroedBlock(*block);
    *block = nullptr;
    *capacity = 0;
    // Five times the size leaves room for larger samples to come: one of 100000 bytes allocates
    // 500000, and a later one of 400000 needs no new block. The 64-bit product is tested before it
    // is narrowed, so sizes above 429496729 are refused.
    const uint64_t wanted = uint64_t(dataSize) * 5;
    if (wanted > uint64_t(INT32_MAX)) return kDecoSizeOverflowErr;
    *block = static_cast<uint8_t *>(HostBlockOfSize(uint32_t(wanted)));
    if (*block == nullptr) return kComponentMemFullErr;
    *capacity = int32_t(wanted);
  }
  if (band->data == nullptr) return kComponentParamErr;
  if (band->dataLoadingRoutine == nullptr) {
    HostCopyBytes(band->data, *block, dataSize);
    return 0;
  }
  // Streamed: the host's routine refills its buffer before each step that
  // would run low.
  const DecoDataLoadingRoutine load = band->dataLoadingRoutine;
  uint8_t *data = band->data;
  // The first 32768 bytes are taken to be loaded already, so the routine is not called before the
  // first step.
  int32_t loaded = kSampleLoadStep;
  uint32_t copied = 0, advanced = 0;
  while (copied < dataSize) {
    // A sample of 70000 bytes copies 32768, refills, copies 32768, refills and copies the last
    // 4464. The routine gets the address of the pointer because it may move the data when it
    // refills.
    if (loaded < kSampleLoadLow) {
      const int16_t r = load(&data, kSampleLoadStep, band->dataLoadingRefCon);
      // Reaching the end of the data is normal near the end of a sample and does not stop the
      // copy.
      if (r != 0 && r != kDecoDataLoadingEndOfData) return r;
      loaded = kSampleLoadStep;
    }
    const uint32_t left = dataSize - copied;
    if (left >= uint32_t(kSampleLoadStep)) {
      HostCopyBytes(data, *block + copied, kSampleLoadStep);
      data += kSampleLoadStep;
      advanced += kSampleLoadStep;
      copied += kSampleLoadStep;
      loaded -= kSampleLoadStep;
    } else {
      // The last part is not added to the advance, because the data pointer does not move past it.
      HostCopyBytes(data, *block + copied, left);
      copied = dataSize;
    }
  }
  // Takes the stream back to the start of the sample: the 70000-byte case steps back 65536 and
  // then loads one step again. Without this the second read of the frame, made for the push, would
  // start in the middle. A sample shorter than one step never moved the pointer and needs no
  // return.
  if (advanced > 0) {
    int16_t r = load(&data, 0, band->dataLoadingRefCon);
    if (r == 0 || r == kDecoDataLoadingEndOfData) r = load(nullptr, -int32_t(advanced), band->dataLoadingRefCon);
    if (r == 0 || r == kDecoDataLoadingEndOfData) r = load(&data, kSampleLoadStep, band->dataLoadingRefCon);
    if (r != 0 && r != kDecoDataLoadingEndOfData) return r;
    // The routine may have placed the reloaded data elsewhere, so the band takes the new address
    // for the next read.
    band->data = data;
  }
  return 0;
}

int32_t JVTDecoBeginBand(JVTDecoGlob *glob, DecoDecompressParams *params, DecoBandRecord *band, uint32_t) {
  if (glob == nullptr || params == nullptr || band == nullptr || band->frameRecord == nullptr)
    return kComponentParamErr;
  JVTDecoFrameRecord *rec = band->frameRecord;
  rec->frameNumber = params->frameNumber;
  // A frame that just failed is not tried again. The host gets 0, and neither the sample nor the
  // decoder is touched.
  if (glob->lastFailedFrame == int32_t(rec->frameNumber)) {
    rec->skip = 1;
    return 0;
  }
  const DecoFrameTime *t = params->frameTime;
  // The host says only that the frame may have been decoded; the reinstatement below confirms or
  // clears this.
  rec->decoded = t != nullptr && (t->flags & kDecoFrameTime_MayHaveBeenDecoded) ? 1 : 0;
  rec->drawn = 0;
  rec->rate = t != nullptr ? uint32_t(t->rate) : kDecoGammaRatioOne;
  if (t != nullptr && (t->flags & kDecoFrameTime_RateZero)) rec->rate = 0;
  rec->skip = 0;
  rec->concealed = 0;
  rec->concealedMbs = 0;
  rec->lostReferences = rec->frameNumBeforeGap = rec->frameNumAfterGap = 0;
  // The tables are built on request and only for a ratio other than one. Draw-band therefore
  // checks that they were built before it hands them to the library.
  if ((params->flags & kDecoParams_WantsGammaTables) && glob->gammaRatio != kDecoGammaRatioOne)
    JVTDecoSetUpGamma(glob);
  // The decoder outlives the frame and is made once. It must exist before the frame type check,
  // which asks it for the picture size.
  if (glob->decoder == nullptr) {
    const int32_t status = CreateDecoder(glob, params);
    if (status != 0) return status;
  }
  glob->destinationPixelFormat =
      params->dstPixelFormat != 0 ? params->dstPixelFormat : uint32_t(int32_t(params->pixelDepth));
  // The reference is kept as the current description for JVTDecoIsImageDescriptionEquivalent to
  // compare with.
  glob->imageDescription = params->imageDescription;
  int32_t status = DescriptionDataSize(params->imageDescription, &rec->dataSize);
  if (status != 0) return status;
  rec->client = params->client;

  // The frame's type, from a copy of its sample.
  status = JVTDecoReadSampleData(band, rec->dataSize, &glob->sampleBlock, &glob->sampleBlockCapacity);
  if (status != 0) return status;
  uint32_t isIdr = 0, refBits = 0;
  status = JVTLibDecoCheckFrameType(JVTLibDecoGetWidthInMbs(glob->decoder), JVTLibDecoGetHeightInMapUnits(glob->decoder),
                                    glob->compressedDataFormat, rec->dataSize, glob->sampleBlock, &isIdr, &refBits);
  if (status != 0) {
    // Unlike a failed push in decode-band, this failure is also returned to the host.
    MarkFailed(glob, rec);
    return status;
  }
  // An IDR frame is reported as such whatever its reference bits; otherwise nonzero bits make it a
  // reference frame.
  rec->frameType = isIdr ? kDecoFrameType_Idr : refBits != 0 ? kDecoFrameType_Reference : kDecoFrameType_NonReference;
  band->frameType = rec->frameType;

  int32_t result = 0;
  if (rec->frameNumber > 0 && rec->decoded) {
    // If the decoder cannot bring the frame back, decoded is cleared so that draw-band pushes the
    // sample afresh. The error is returned only after the rest of the set-up has run, so the
    // record is complete.
    if (JVTLibDecoReinstatePossiblyAlreadyDisplayedFrame(glob->decoder, rec->frameNumber) != 0) {
      result = kDecoReinstateErr;
      rec->decoded = 0;
    }
  }
  InitTimeRecord(&rec->timeRecord);
  if (params->hostFeatureLevel < kDecoHostFeatureLevelTiming) rec->timeRecord.flags = 0;
  // Three bytes per pixel hold the '2vuy' picture and the alpha plane behind it: 720 x 480 takes
  // 1036800 bytes, with alpha starting at 691200. The buffer is kept for later frames. If it
  // cannot be had, its size is 0 and draw-band writes nothing.
  if (HasAlpha(glob) && glob->destinationPixelFormat == kDecoPixelFormat32ARGB && glob->alphaBuffer == nullptr) {
    const uint64_t bytes = uint64_t(glob->width) * glob->height * 3;
    glob->alphaBuffer = static_cast<uint8_t *>(AlignedAlloc16(size_t(bytes)));
    glob->alphaBufferSize = glob->alphaBuffer ? bytes : 0;
    if (glob->alphaBuffer == nullptr) result = kDecoAlphaBufferErr;
  }
  return result;
}

int32_t JVTDecoDecodeBand(JVTDecoGlob *glob, DecoBandRecord *band, uint32_t) {
  if (glob == nullptr || band == nullptr || band->frameRecord == nullptr || glob->decoder == nullptr) return 0;
  if (band->frameRecord->skip) return 0;
  // The status is dropped on purpose of the return value alone: a failed push has already set
  // skip, which stops draw-band.
  PushSample(glob, band);
  return 0;
}

// Chooses its route by two questions: whether the sample is already in the decoder, and whether
// there is alpha. Without alpha the library writes straight into the host's buffer; with alpha it
// writes into the internal buffer, which is then packed into the destination.
int32_t JVTDecoDrawBand(JVTDecoGlob *glob, DecoBandRecord *band) {
  if (glob == nullptr || band == nullptr || band->frameRecord == nullptr) return kComponentParamErr;
  JVTDecoFrameRecord *rec = band->frameRecord;
  if (rec->skip) return 0;
  if (glob->decoder == nullptr) return kComponentParamErr;
  const bool alpha = HasAlpha(glob);
  const uint32_t frameOnly = JVTLibDecoGetFrameMbsOnlyFlag(glob->decoder);
  const uint32_t structure = JVTLibDecoGetStructureCode(glob->decoder);
  PixelData v{}, a{};
  if (alpha) {
    // Without the internal buffer (a destination that is not 32-bit, or one
    // that could not be allocated) the frame is decoded and left for the
    // end-band to take out of the output queue; nothing is written.
    if (glob->alphaBuffer == nullptr || glob->alphaBufferSize < uint64_t(glob->width) * glob->height * 3) {
      if (!rec->decoded) PushSample(glob, band);
      return 0;
    }
    v.base = glob->alphaBuffer;
    v.rowBytes = int32_t(2 * glob->width);
    v.pixFormat = kPixelFormat2vuy;
    a.base = glob->alphaBuffer + uint64_t(2) * glob->width * glob->height;
    a.rowBytes = int32_t(glob->width);
    a.pixFormat = 0;
    if (glob->destinationPixelFormat == kDecoPixelFormat32ARGB && !DestinationHolds(glob, band, 4))
      return kComponentParamErr;
  } else {
    // The check must come before any library call that writes, since here the rows are the host's
    // own memory.
    if (!DestinationHolds(glob, band, 2)) return kComponentParamErr;
    v.base = band->baseAddr;
    v.rowBytes = band->rowBytes;
    v.pixFormat = glob->destinationPixelFormat;
  }
  if (glob->cpuMHz == kDecoCpuInfoNotRead) ReadCpuInfoOnce(glob);
  v.width = a.width = glob->width;
  v.height = a.height = glob->height;
  v.rows = a.rows = glob->height;
  // The library maps the output luma through the tables. Tables that no
  // begin-band asked for were never filled and would map every sample to 0.
  const void *gammaTables =
      glob->gammaRatio != kDecoGammaRatioOne && glob->gammaTablesBuilt ? &glob->gamma : nullptr;
  const uint32_t gammaFlag = glob->sourceGammaSubstituted;
  const uint32_t byId = rec->frameNumber != 0;
  // The rate is stored unsigned, so the cast is needed to see a negative one: 0xFFFF0000 is -65536
  // and does not count as positive.
  const uint32_t ratePositive = int32_t(rec->rate) > 0;
  uint32_t written = 0;
  int status = 0;
  if (!rec->decoded) {
    SetTimeRecord(band, rec);
    // A failed read leaves decoded at 0, so end-band finds nothing to remove.
    if (JVTDecoReadSampleData(band, rec->dataSize, &glob->sampleBlock, &glob->sampleBlockCapacity) != 0) return 0;
    if (alpha) {
      status = JVTLibDecoPushVideoAndAlpha(rec->frameNumber, glob->compressedDataFormat, rec->dataSize,
                                           &rec->timeRecord, glob->sampleBlock, glob->decoder, &v, &a, &written,
                                           structure, gammaFlag, gammaTables);
      if (status != 0) return DrawFailure(glob, rec, status, false);
    } else if (frameOnly) {
      status = JVTLibDecoPushAndOutput(rec->frameNumber, glob->compressedDataFormat, rec->dataSize,
                                       &rec->timeRecord, glob->sampleBlock, glob->decoder, &v, &written, 0, structure,
                                       gammaFlag, gammaTables);
      if (status != 0) return DrawFailure(glob, rec, status, true);
    } else {
      status = JVTLibDecoPushSample(rec->frameNumber, glob->compressedDataFormat, rec->dataSize, &rec->timeRecord,
                                    glob->sampleBlock, glob->decoder, structure);
      if (status != 0) return DrawFailure(glob, rec, status, true);
      // Set before the pull, so that if the pull fails end-band still removes the decoded picture
      // from the output queue.
      rec->decoded = 1;
      status = JVTLibDecoPullAndOutputFrame(glob->decoder, rec->frameNumber, byId, &v, &written, structure,
                                            gammaFlag, gammaTables, 1, ratePositive);
      if (status != 0) return DrawFailure(glob, rec, status, false);
    }
    rec->decoded = 1;
    // Reported only after a push made here; a frame pushed by decode-band was reported in
    // PushSample.
    ReportSliceMaps(0, rec, glob);
  } else if (!alpha) {
    v.word18 = 1;  // pull only
    status = JVTLibDecoPullAndOutputFrame(glob->decoder, rec->frameNumber, byId, &v, &written, structure,
                                          gammaFlag, gammaTables, 1, ratePositive);
    if (status != 0) return DrawFailure(glob, rec, status, true);
  } else {
    status = JVTLibDecoPullAndOutputFrameWithAlpha(glob->decoder, rec->frameNumber, byId, &v, &a, int32_t(glob->width),
                                                   &written, structure, gammaFlag, gammaTables, glob->alphaMode);
    if (status != 0) return DrawFailure(glob, rec, status, true);
  }
  // The comparison is unsigned, so a negative rate reads as a very large one and gets no
  // attachment.
  if (band->pixelBuffer != 0 && v.layout4 != 0 && rec->rate <= kDecoGammaRatioOne) {
    // The value key is made before the name key.
    const HostRef value = WBMakeConstantKey("RZUseDitherFilterConverter");
    const HostRef key = WBMakeConstantKey("RZUseDitherFilterConverter");
    if (value != 0 && key != 0) WVPixelBufferSetAttachment(band->pixelBuffer, key, value, 1);
  }
  // No picture came out. Drawn stays 0, which leaves the frame to end-band.
  if (written == 0) return 0;
  rec->drawn = 1;
  rec->concealed = v.concealed;
  rec->concealedMbs = v.concealedMbs;
  // frame_num and a gap in it stay below 65536.
  rec->lostReferences = uint16_t(v.lostReferences);
  rec->frameNumBeforeGap = uint16_t(v.frameNumBeforeGap);
  rec->frameNumAfterGap = uint16_t(v.frameNumAfterGap);
  // Must run before the packing below, which reads the patched luma when v lies in the alpha
  // buffer.
  PatchRightEdge(v);
  if (alpha && glob->destinationPixelFormat == kDecoPixelFormat32ARGB) {
    const int32_t *coefficients =
        glob->sourceGammaLevel == kDecoGamma709 ? kDecoCoefficientsBT709 : kDecoCoefficientsBT601;
    JVTDecoPackVideoAndAlpha32(glob->width, glob->height, glob->alphaBuffer, int32_t(2 * glob->width),
                               band->baseAddr, band->rowBytes, coefficients);
  }
  return 0;
}

int32_t JVTDecoEndBand(JVTDecoGlob *glob, DecoBandRecord *band, int16_t, uint32_t) {
  if (glob == nullptr || band == nullptr || band->frameRecord == nullptr || glob->decoder == nullptr) return 0;
  const JVTDecoFrameRecord *rec = band->frameRecord;
  if (!rec->decoded || rec->drawn) return 0;
  // Decoded but never drawn: taken out of the output queue so that the
  // library's output order stays in step.
  const uint32_t structure = JVTLibDecoGetStructureCode(glob->decoder);
  // Null destinations take the picture out without writing it. The frame number, its nonzero test
  // and the structure code are the same as in draw-band, so both name the same picture.
  if (HasAlpha(glob))
    return JVTLibDecoPullAndOutputFrameWithAlpha(glob->decoder, rec->frameNumber, rec->frameNumber != 0, nullptr,
                                                 nullptr, 0, nullptr, structure, 0, nullptr, glob->alphaMode);
  return JVTLibDecoPullAndOutputFrame(glob->decoder, rec->frameNumber, rec->frameNumber != 0, nullptr, nullptr,
                                      structure, 0, nullptr, 1, int32_t(rec->rate) > 0);
}

int32_t JVTDecoQueueStarting(JVTDecoGlob *) { return 0; }
int32_t JVTDecoQueueStopping(JVTDecoGlob *) { return 0; }

// On a little-endian processor a stored length of 00 00 10 00 reads as 0x00100000, and the swap
// turns it into 4096.
int32_t JVTDecoGetCompressedImageSize(JVTDecoGlob *, HostWord, const uint8_t *data, HostWord, HostWord,
                                      int32_t *size) {
  if (size == nullptr) return kComponentParamErr;
  // The host keeps block lengths big-endian.
  *size = int32_t(__builtin_bswap32(HostBlockQueryLength(reinterpret_cast<HostWord>(data))));
  return 0;
}

namespace {

// Whether a description's first 'uuid' extension exists and is a complexity
// record; the copy is given back at once.
void ReadFirstUuid(HostRef description, bool *present, bool *complexity) {
  HostRef copy = 0;
  *present = DRXImageDescriptionGetExtension(description, &copy, kExtension_uuid, 1) == 0 && copy != 0;
  *complexity = false;
  if (!*present) return;
  // The handle is locked while the pointer to its data is in use, and unlocked before it is
  // released.
  HostHandleLock(copy);
  *complexity = IsComplexityLevelUUID(HostHandleData(copy), HostHandleGetSize(copy));
  HostHandleUnlock(copy);
  HostReleaseHandle(copy);
}

// The units lie back to back in the byte arrays and the sizes tell them apart. Size entries beyond
// the counts are not initialised and must not be read.
struct ParamSetLists {
  uint8_t sps[kDecoSpsBufferSize], pps[kDecoPpsBufferSize];
  uint16_t spsSizes[16], ppsSizes[32];
  uint32_t spsCount = 0, ppsCount = 0;
};

int32_t ReadParamSetLists(HostRef description, ParamSetLists *lists) {
  uint32_t cleared = 0, format = 0;
  return JVTDecoReadAvcC(description, lists->sps, lists->pps, &cleared, &format, lists->spsSizes, &lists->spsCount,
                         lists->ppsSizes, &lists->ppsCount);
}

// The running offset finds the next unit: with sizes 10 and 4 the second is compared from byte 10.
// The offset may serve both lists because a difference in size has already ended the comparison.
bool SameUnits(const uint8_t *a, const uint16_t *aSizes, const uint8_t *b, const uint16_t *bSizes, uint32_t count) {
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (aSizes[i] != bSizes[i] || std::memcmp(a + offset, b + offset, aSizes[i]) != 0) return false;
    offset += aSizes[i];
  }
  return true;
}

}  // namespace

// Compares from cheap to costly: dimensions, then the first 'uuid' extension, then the parameter
// sets byte for byte. A difference is a normal result, returned as 0 with the flag left at 0; an
// error means that one of the descriptions could not be examined.
int32_t JVTDecoIsImageDescriptionEquivalent(JVTDecoGlob *glob, HostRef description, uint8_t *equivalent) {
  if (equivalent == nullptr) return kComponentParamErr;
  *equivalent = 0;
  if (glob == nullptr || description == 0 || glob->imageDescription == 0) return kComponentParamErr;
  const HostRef current = glob->imageDescription;
  if (HostHandleGetSize(description) < int32_t(kImageDescriptionMinSize) ||
      HostHandleGetSize(current) < int32_t(kImageDescriptionMinSize) || HostHandleData(description) == nullptr ||
      HostHandleData(current) == nullptr)
    return kComponentParamErr;
  // Four bytes from the width's offset cover the 16-bit width and the height behind it in one
  // comparison.
  if (std::memcmp(HostHandleData(description) + kImageDescriptionWidthOffset,
                  HostHandleData(current) + kImageDescriptionWidthOffset, 4) != 0)
    return 0;
  bool newHas, newComplexity, curHas, curComplexity;
  ReadFirstUuid(description, &newHas, &newComplexity);
  ReadFirstUuid(current, &curHas, &curComplexity);
  if (newHas != curHas || newComplexity != curComplexity) return 0;
  static_assert(sizeof(ParamSetLists) < 16384, "two lists stay on the stack");
  ParamSetLists d, c;
  // Parameter sets that cannot be read count as a difference, not as an error.
  if (ReadParamSetLists(description, &d) != 0 || ReadParamSetLists(current, &c) != 0) return 0;
  // The counts must match first, because SameUnits walks both lists with a single count.
  if (d.spsCount != c.spsCount || d.ppsCount != c.ppsCount) return 0;
  if (!SameUnits(d.sps, d.spsSizes, c.sps, c.spsSizes, d.spsCount)) return 0;
  if (!SameUnits(d.pps, d.ppsSizes, c.pps, c.ppsSizes, d.ppsCount)) return 0;
  *equivalent = 1;
  return 0;
}
