// Pass data of the compressor's multipass encoding.
#include "component/comp_passes.h"

#include "component/comp_encode.h"
#include "component/comp_headers.h"
#include "component/comp_init.h"
#include "component/frame_queue.h"
#include "host/diagnostics.h"
#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"

// Runs the compressor's side of a multipass session and keeps each picture's coded bytes and info
// record in the host's storage between passes. Beginning a pass creates the encoder when there is
// none, starts the library's pass and sets the rate scale; ending it drains the encoder; the
// between-passes request turns the library's next pass type into host flags. They share the
// instance: while countingPass is set, begin and end return without encoding, and the
// between-passes step clears it once a frame count is known. Stored records are a four-byte length
// followed by the payload, and the fetch checks that length before copying.
int32_t StorePassDataForFrame(HostRef storage, int64_t key, uint32_t kind, uint32_t length, const uint8_t *payload) {
  if (length > UINT32_MAX - 4 || (length != 0 && payload == nullptr)) return kComponentParamErr;
  const HostRef data = WBDataCreateMutable(0, 0);
  if (data == 0) return kComponentMemFullErr;
  // Sized before the writes so that both replacements fall inside the object.
  WBDataSetLength(data, length + 4);
  // Built by shifts, so the byte order does not depend on the machine: a length of 300 is stored
  // as 2C 01 00 00.
  const uint8_t prefix[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  WBDataReplaceBytes(data, WBRange{0, 4}, prefix, 4);
  if (length != 0) WBDataReplaceBytes(data, WBRange{4, length}, payload, length);
  const uint32_t status = DRXCompressorSessionStorePassData(storage, key, kind, data);
  WBRelease(data);
  // The status is the low 16 bits, sign-extended: 0xFFCE becomes -50.
  return int16_t(status & 0xFFFF);
}

// A failed fetch, an absent record, a rejected payload and an empty one all end as length 0 with
// status 0, so callers must look at the length.
int32_t FetchPassDataForFrame(HostRef storage, int64_t key, uint32_t kind, uint32_t capacity, uint32_t *length,
                              uint8_t *destination) {
  *length = 0;
  HostRef data = 0;
  const uint32_t status = DRXCompressorSessionFetchPassData(storage, key, kind, &data);
  if (status == 0 && data != 0) {
    // The stored length word is the host's record of what this component
    // wrote: it is believed only as far as the object and the destination go.
    const uint32_t available = WBDataGetLength(data);
    const uint8_t *bytes = WBDataGetBytePtr(data);
    if (bytes != nullptr && available >= 4) {
      const uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                         uint32_t(bytes[3]) << 24;
      // The subtraction cannot wrap, since at least 4 bytes are present. With 10 bytes available a
      // length of 6 is accepted and 7 is rejected; nothing is cut short to fit.
      if (n <= available - 4 && n <= capacity && (n == 0 || destination != nullptr)) {
        if (n != 0) HostCopyBytes(bytes + 4, destination, n);
        *length = n;
      }
    }
  }
  // Released only after the copy, because the byte pointer belongs to this object.
  if (data != 0) WBRelease(data);
  return 0;
}

// Both records share the decode-order index as key and differ only by kind. If the second store
// fails, the first stays in the storage.
int32_t StoreFramePassData(HostRef storage, int32_t decodeOrderIndex, uint32_t byteCount, const uint8_t *bytes,
                           uint32_t infoSize, const uint8_t *info) {
  const int32_t status = StorePassDataForFrame(storage, decodeOrderIndex, kPassDataBytes, byteCount, bytes);
  if (status != 0) return status;
  return StorePassDataForFrame(storage, decodeOrderIndex, kPassDataInfo, infoSize, info);
}

// The two fetches are independent, so one count can be 0 while the other is not. The info
// destination needs room for kJVTLibCompFrameInfoBytes, as no capacity is passed for it.
int32_t GetPerFrameCachedData(HostRef storage, int32_t decodeOrderIndex, uint32_t byteCapacity, uint32_t *byteCount,
                              uint32_t *infoSize, uint8_t *info, uint8_t *bytes) {
  *byteCount = 0;
  *infoSize = 0;
  if (bytes != nullptr) FetchPassDataForFrame(storage, decodeOrderIndex, kPassDataBytes, byteCapacity, byteCount, bytes);
  if (info != nullptr)
    FetchPassDataForFrame(storage, decodeOrderIndex, kPassDataInfo, kJVTLibCompFrameInfoBytes, infoSize, info);
  return 0;
}

// The picture is matched to its source frame by the time read from its info record. Finding no
// such frame is not an error: the result is still 0, with 0 in *released.
int32_t ReleaseAFrame(JVTCompGlob *glob, const uint8_t *info, uint32_t infoSize, HostRef *released) {
  if (infoSize == 0 || info == nullptr) {
    JVTCompLog("{ReleaseAFrame} 0 == metaDataSize, returning paramErr\n");
    return kComponentParamErr;
  }
  int32_t time = 0;
  JVTLibCompGetEncodedFrameInfo(info, 7, &time);
  const HostRef frame = FindQueuedFrameByTime(glob, time);
  if (frame != 0) RemoveFrameFromQueue(glob, frame);
  if (released != nullptr) *released = frame;
  return 0;
}

int32_t ComputeWeightedRateScale(const JVTLibCompProgressStatus *progress, float *scale) {
  // Weights of the prepass, fast, slow and output passes, and what is left
  // of each.
  const float weights[4] = {progress->passCost[1], progress->passCost[2], progress->passCost[3],
                            progress->passCost[4]};
  const uint32_t left[4] = {progress->nPrepassLeft, progress->nNormalFastPassLeft, progress->nNormalSlowPassLeft,
                            progress->isValid};
  float sum = 0.0f;
  for (int i = 0; i < 4; i++) sum += weights[i] * float(left[i]);
  *scale = 1.0f;
  // Also reached when the passes left all have zero cost; returning here avoids a division by
  // zero.
  if (sum == 0.0f) return 0;
  // Weights 1, 2, 4, 1 with counts 1, 1, 0, 1 sum to 4, so the prepass gets 1/4. Once it is done
  // the sum is 3 and the fast pass gets 2/3.
  for (int i = 0; i < 4; i++)
    if (left[i] != 0) {
      *scale = weights[i] / sum;
      break;
    }
  return 0;
}

int32_t JVTCompBeginPass(JVTCompGlob *glob, uint32_t passModeFlags, uint32_t, HostRef storage) {
  if (glob == nullptr) return kComponentParamErr;
  // Counting needs no encoder, so this returns before one is created and before the storage is
  // noted.
  if (glob->countingPass != 0) {
    glob->rateScale = 0.1f;
    return 0;
  }
  glob->multiPassStorage = storage;
  int32_t status = 0;
  if (glob->encoder == nullptr) {
    status = InitEncoder(glob);
    if (status != 0) return int16_t(status);
  }
  // Comes before the pass type is read, so that the type used below is the one in force after this
  // call.
  if ((passModeFlags & kPassModeOutputsFrames) != 0) {
    status = JVTLibCompEndPasses(glob->encoder);
    if (status != 0) return status;
  }
  const uint8_t skipEncoding = (passModeFlags & kPassModeSkipEncoding) != 0 ? 1 : 0;
  JVTLibCompSetMultiPassFlag(glob->encoder, &skipEncoding);
  uint8_t passType = 0;
  status = JVTLibCompGetPassType(glob->encoder, &passType);
  if (status != 0) return status;
  if ((passType == kPassTypeOutput || passType == 0) &&
      NeedsComplexityLevelUUID(uint32_t(glob->width), uint32_t(glob->height), glob->usage))
    WriteComplexityLevelUUID(1, glob->imageDescription);
  status = JVTLibCompBeginPass(glob->encoder, JVTLibCompressedDataFormat(glob->compressedDataFormat), passType);
  if (status != 0) return status;
  // Pass data is keyed by decode-order index, so the index starts from 0 again in each pass.
  glob->submittedFrameCount = 0;
  glob->passDecodeOrderIndex = 0;
  if (passType == kPassTypeOutput) {
    status = CreateAndSetHeaders(glob);
    if (status != 0) {
      JVTCompLog("{JVTCompBeginPass}CreateAndSetHeaders error\n");
      return status;
    }
  }
  JVTLibCompProgressStatus progress{};
  status = JVTLibCompGetProgressStatus(glob->encoder, &progress);
  if (status != 0) return status;
  // Progress is read after the library's pass has begun; the scale is what the 'rpct' property
  // reports.
  ComputeWeightedRateScale(&progress, &glob->rateScale);
  return 0;
}

int32_t JVTCompEndPass(JVTCompGlob *glob, uint32_t) {
  if (glob == nullptr) return kComponentParamErr;
  if (glob->countingPass != 0) return 0;
  uint32_t pending = 1;
  // Pending starts at 1 so that the encoder is called at least once; the limit of 255 calls ends
  // the loop even if it keeps reporting frames.
  for (int trips = 0; pending != 0 && trips < 255; trips++) {
    const int32_t status = EncodeAFrame(glob, 0, &pending, nullptr);
    if (status != 0) return status;
  }
  FlushFrameQueue(glob);
  return 0;
}

int32_t JVTCompProcessBetweenPasses(JVTCompGlob *glob, HostRef storage, uint8_t *done, uint32_t *next) {
  if (glob == nullptr || done == nullptr || next == nullptr) return kComponentParamErr;
  glob->multiPassStorage = storage;
  uint32_t answer = kNextPassEncode;
  if (glob->countingPass == 1) {
    if (glob->numberOfFramesToEncode > 0) {
      JVTCompLog("{JVTCompProcessBetweenPasses} just done with counting pass: %ld frames\n",
                 long(glob->numberOfFramesToEncode));
      // With the count known, the next begin pass goes on to create the encoder; the answer stays
      // kNextPassEncode.
      glob->countingPass = 0;
    } else {
      answer = kNextPassCountAgain;
    }
  } else if (glob->encoder != nullptr) {
    uint8_t current = 0;
    int32_t status = JVTLibCompGetPassType(glob->encoder, &current);
    // The library takes the current type through a 32-bit variable and replaces it with the next
    // one.
    uint32_t passType = current;
    if (status == 0) status = JVTLibCompBetweenPass(glob->numberOfFramesToEncode, glob->encoder, &passType);
    if (status != 0) {
      JVTCompLog("{JVTCompProcessBetweenPasses} done (%d)\n", int(status));
      return status;
    }
    if (passType == 0) {
      answer = kNextPassNone;
    } else if (passType == kPassTypeOutput) {
      answer = kNextPassOutput;
    } else {
      const uint8_t clear = 0;
      JVTLibCompSetMultiPassFlag(glob->encoder, &clear);
    }
  }
  // Once an encoder exists this bit must not be reported: kNextPassEncode goes from 0x1c to 0x0c,
  // while the none and output answers do not contain the bit.
  if (glob->encoder != nullptr) answer &= ~kPassModeBeforeEncoder;
  *next = answer;
  *done = 1;
  JVTCompLog("{JVTCompProcessBetweenPasses} done (%d)\n", 0);
  return 0;
}
