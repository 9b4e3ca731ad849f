// Pass data of the compressor's multipass encoding.
#include "component/comp_passes.h"

#include <cstring>

#include "component/frame_queue.h"
#include "host/diagnostics.h"
#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"

int32_t StorePassDataForFrame(HostRef storage, int64_t key, uint32_t kind, uint32_t length, const uint8_t *payload) {
  if (length > UINT32_MAX - 4 || (length != 0 && payload == nullptr)) return kComponentParamErr;
  const HostRef data = WBDataCreateMutable(0, 0);
  if (data == 0) return kComponentMemFullErr;
  WBDataSetLength(data, length + 4);
  const uint8_t prefix[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  WBDataReplaceBytes(data, WBRange{0, 4}, prefix, 4);
  if (length != 0) WBDataReplaceBytes(data, WBRange{4, length}, payload, length);
  const uint32_t status = DRXCompressorSessionStorePassData(storage, key, kind, data);
  WBRelease(data);
  return int16_t(status & 0xFFFF);
}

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
      if (n <= available - 4 && n <= capacity && (n == 0 || destination != nullptr)) {
        if (n != 0) std::memcpy(destination, bytes + 4, n);
        *length = n;
      }
    }
  }
  if (data != 0) WBRelease(data);
  return 0;
}

int32_t StoreFramePassData(HostRef storage, int32_t decodeOrderIndex, uint32_t byteCount, const uint8_t *bytes,
                           uint32_t infoSize, const uint8_t *info) {
  const int32_t status = StorePassDataForFrame(storage, decodeOrderIndex, kPassDataBytes, byteCount, bytes);
  if (status != 0) return status;
  return StorePassDataForFrame(storage, decodeOrderIndex, kPassDataInfo, infoSize, info);
}

int32_t GetPerFrameCachedData(HostRef storage, int32_t decodeOrderIndex, uint32_t byteCapacity, uint32_t *byteCount,
                              uint32_t *infoSize, uint8_t *info, uint8_t *bytes) {
  *byteCount = 0;
  *infoSize = 0;
  if (bytes != nullptr) FetchPassDataForFrame(storage, decodeOrderIndex, kPassDataBytes, byteCapacity, byteCount, bytes);
  if (info != nullptr)
    FetchPassDataForFrame(storage, decodeOrderIndex, kPassDataInfo, kJVTLibCompFrameInfoBytes, infoSize, info);
  return 0;
}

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
  if (sum == 0.0f) return 0;
  for (int i = 0; i < 4; i++)
    if (left[i] != 0) {
      *scale = weights[i] / sum;
      break;
    }
  return 0;
}
