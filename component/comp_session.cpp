// Compression session preparation.
#include "component/comp_session.h"

#include <cstring>

#include "component/four_char_code.h"
#include "component/frame_queue.h"
#include "component/media_keys.h"
#include "host/binding_slots.h"
#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "host/processor_fixed_routines.h"

namespace {

constexpr uint32_t kClass_icso = FourCC('i', 'c', 's', 'o');

// One session option into `value`; true when the host answered 0 in the low
// 16 bits.
bool ReadOption(HostRef options, uint32_t id, uint32_t size, void *value) {
  return (DRXCompressionSessionOptionsGetProperty(options, kClass_icso, id, size, value, nullptr) & 0xFFFF) == 0;
}

// The host's callback table of that name; null when the host is too old to
// look it up and answers the fallback word instead.
const void *LookUpCallBacks(const char *name) {
  const void *table = WBLookupNamedConstant(name);
  return table == HostGuardFallbackSlot ? nullptr : table;
}

// False when the number cannot be made or the host gives no key object (0,
// on a host too old to make one).
bool SetNumber(HostRef dictionary, const char *key, int32_t type, const void *value) {
  const HostRef number = WBNumberCreate(0, type, value);
  if (number == 0) return false;
  const HostRef keyObject = WBMakeConstantKey(key);
  if (keyObject != 0) WBDictionarySetValue(dictionary, keyObject, number);
  WBRelease(number);
  return keyObject != 0;
}

// The padding that brings a size to a multiple of 16.
int32_t PaddingTo16(int32_t size) { return (-(size % 16)) & 15; }

}  // namespace

int32_t CodedFrameBufferSize(int32_t width, int32_t height) {
  const int64_t bytes = int64_t(width) * height * 4 + 16;
  return bytes > INT32_MAX || bytes < 16 ? 0 : int32_t(bytes);
}

int32_t ColorClassForWidth(int32_t width) { return width >= 840 ? 2 : 1; }

int32_t GetDRXCompressionSessionOptions(JVTCompGlob *glob) {
  const HostRef o = glob->sessionOptions;
  ReadOption(o, FourCC('q', 'u', 'a', 'l'), 4, &glob->quality);
  int32_t i32 = 0;
  if (ReadOption(o, FourCC('f', 'r', 'a', 'n'), 4, &i32)) glob->expectedFrameRate = i32;
  i32 = 0;
  if (ReadOption(o, FourCC('a', 'v', 'e', 'r'), 4, &i32)) glob->targetBitsPerSec = int32_t(uint32_t(i32) * 8u);
  uint8_t hard[8] = {};
  if (ReadOption(o, FourCC('h', 'a', 'r', 'd'), 8, hard)) {
    std::memcpy(&glob->dataRateLimit.dataSize, hard, 4);
    std::memcpy(&glob->dataRateLimit.dataDuration, hard + 4, 4);
  }
  uint8_t ends[2] = {};
  if (ReadOption(o, FourCC('e', 'n', 'd', 's'), 2, ends)) {
    glob->drxSimpleBoundaryConditions[0] = ends[0];
    glob->drxSimpleBoundaryConditions[1] = ends[1];
  }
  uint8_t reorder = 1;
  if (ReadOption(o, FourCC('b', ' ', 'o', 'k'), 1, &reorder)) glob->allowFrameReordering = reorder;
  i32 = 0;
  ReadOption(o, FourCC('i', 'm', 'p', 's'), 4, &i32);
  if (i32 != 0) glob->multiPass = 1;
  if (glob->multiPass == 0) {
    int64_t frames = 0;
    if (ReadOption(o, FourCC('f', 'r', 'c', 'o'), 8, &frames) && frames != 0)
      glob->numberOfFramesToEncode = int32_t(uint32_t(uint64_t(frames)));
  }
  i32 = 0;
  if (ReadOption(o, FourCC('k', 'y', 'f', 'r'), 4, &i32)) glob->maxKeyFrameInterval = i32;
  i32 = 0;
  if (ReadOption(o, FourCC('p', 's', 'f', 'r'), 4, &i32)) glob->maxPartialSyncFrameInterval = i32;
  uint8_t temporal[4] = {};
  if (ReadOption(o, FourCC('p', ' ', 'o', 'k'), 4, temporal)) glob->allowTemporalCompression = temporal[0];
  i32 = -1;
  const uint32_t last =
      DRXCompressionSessionOptionsGetProperty(o, kClass_icso, FourCC('c', 'w', 'i', 'n'), 4, &i32, nullptr);
  if ((last & 0xFFFF) == 0) glob->maxFrameDelayCount = i32;
  if (glob->maxKeyFrameInterval == 0 && glob->allowTemporalCompression == 0) glob->maxKeyFrameInterval = 1;
  if (glob->numberOfFramesToEncode == 0 && glob->multiPass != 0) glob->countingPass = 1;
  return int16_t(last & 0xFFFF);
}

int32_t BuildPixelBufferAttributes(int32_t width, int32_t height, int32_t colourClass, const uint32_t *formats,
                                   int32_t formatCount, HostRef *dictionary) {
  const int32_t right = PaddingTo16(width), bottom = PaddingTo16(height);
  // The value table is looked up before the key table. A host too old for
  // named constants and key objects gets no dictionary: one built under key 0
  // with a one-word stand-in for each callback table would be read past its end.
  const void *valueCallBacks = LookUpCallBacks("kWBTypeDictionaryValueCallBacks");
  const void *keyCallBacks = LookUpCallBacks("kWBTypeDictionaryKeyCallBacks");
  if (valueCallBacks == nullptr || keyCallBacks == nullptr) return kComponentMemFullErr;
  const HostRef d = WBDictionaryCreateMutable(0, 0, keyCallBacks, valueCallBacks);
  if (d == 0) return kComponentMemFullErr;
  const void *arrayCallBacks = LookUpCallBacks("kWBTypeArrayCallBacks");
  const HostRef array = arrayCallBacks != nullptr ? WBArrayCreateMutable(0, 0, arrayCallBacks) : 0;
  if (array == 0) {
    WBRelease(d);
    return kComponentMemFullErr;
  }
  for (int32_t i = 0; i < formatCount; i++) {
    const int32_t code = int32_t(formats[i]);
    const HostRef number = WBNumberCreate(0, kWBNumberType_Int32, &code);
    if (number == 0) {
      WBRelease(array);
      WBRelease(d);
      return kComponentMemFullErr;
    }
    WBArrayAppendValue(array, number);
    WBRelease(number);
  }
  const HostRef formatKey = WBMakeConstantKey("PixelFormatType");
  if (formatKey != 0) WBDictionarySetValue(d, formatKey, array);
  WBRelease(array);
  bool ok = formatKey != 0 && SetNumber(d, "Width", kWBNumberType_Int32, &width) &&
            SetNumber(d, "Height", kWBNumberType_Int32, &height) &&
            SetNumber(d, "ExtendedPixelsRight", kWBNumberType_Int32, &right) &&
            SetNumber(d, "ExtendedPixelsBottom", kWBNumberType_Int32, &bottom);
  if (ok) {
    // The value key is made before the name key.
    const HostRef matrix = WBMakeConstantKey(colourClass == 1 ? "WVImageBufferYCbCrMatrix_ITU_R_601_4"
                                                              : "WVImageBufferYCbCrMatrix_ITU_R_709_2");
    const HostRef matrixKey = WBMakeConstantKey("WVImageBufferYCbCrMatrix");
    ok = matrix != 0 && matrixKey != 0;
    if (ok) WBDictionarySetValue(d, matrixKey, matrix);
  }
  if (ok) {
    const double gamma = HostFixedToDouble(colourClass == 1 ? 0x23333 : 0x238E4);
    ok = SetNumber(d, "WVImageBufferGammaLevel", kWBNumberType_Double, &gamma);
  }
  if (!ok) {
    WBRelease(d);
    return kComponentMemFullErr;
  }
  *dictionary = d;
  return 0;
}

int32_t JVTCompPrepareToCompressFrames(JVTCompGlob *glob, HostRef session, HostRef sessionOptions,
                                       HostRef imageDescription, HostRef, HostRef *attributes) {
  if (glob == nullptr || attributes == nullptr || imageDescription == 0) return kComponentParamErr;
  if (HostHandleGetSize(imageDescription) < 36) return kComponentParamErr;
  int16_t width = 0, height = 0;
  std::memcpy(&width, HostHandleData(imageDescription) + 32, 2);
  std::memcpy(&height, HostHandleData(imageDescription) + 34, 2);
  // An encoder made for another picture size cannot take this session's
  // frames, nor can a picture without pixels be coded.
  if (width <= 0 || height <= 0) return kComponentParamErr;
  if (glob->encoder != nullptr && (width != glob->width || height != glob->height)) return kComponentParamErr;
  glob->session = session;
  // The new options are retained before the old ones go, so that passing the
  // same options again never frees them in between.
  DRXCompressionSessionOptionsRetain(sessionOptions);
  DRXCompressionSessionOptionsRelease(glob->sessionOptions);
  glob->sessionOptions = sessionOptions;
  glob->width = width;
  glob->height = height;
  glob->imageDescription = imageDescription;
  // A session's 32-bit sources are converted with its own gamma: 2.2 until a
  // frame of this session carries another.
  glob->sourceGammaLevel = uint32_t(kIdentityGammaLevel);

  int32_t colourClass = 1;
  if (glob->createVUIandBufferPeriodSEI == 0 &&
      (glob->colourPrimaries == 2 || glob->transferCharacteristics == 2 || glob->matrixCoefficients == 2)) {
    colourClass = ColorClassForWidth(glob->width);
    glob->colourPrimaries = colourClass == 2 ? 1 : 6;
    glob->transferCharacteristics = 1;
    glob->matrixCoefficients = colourClass == 2 ? 1 : 6;
  } else {
    colourClass = glob->colourPrimaries == 1 ? 2 : 1;
  }
  uint8_t nclc[10];
  const uint32_t code = FourCC('n', 'c', 'l', 'c');
  std::memcpy(nclc, &code, 4);
  const uint16_t colour[3] = {uint16_t(glob->colourPrimaries), uint16_t(glob->transferCharacteristics),
                              uint16_t(glob->matrixCoefficients)};
  std::memcpy(nclc + 4, colour, 6);
  const uint32_t status =
      DRXImageDescriptionSetProperty(imageDescription, FourCC('i', 'd', 's', 'c'), code, sizeof nclc, nclc);
  if (status != 0) return int32_t(status);
  glob->createVUIandBufferPeriodSEI = 1;
  GetDRXCompressionSessionOptions(glob);
  glob->encodeAlpha = 0;
  static const uint32_t kFormats[1] = {kPixelFormat2vuy};
  HostRef dictionary = 0;
  const int32_t built = BuildPixelBufferAttributes(glob->width, glob->height, colourClass, kFormats, 1, &dictionary);
  if (built != 0) return built;
  *attributes = dictionary;
  glob->codedBufferSize = CodedFrameBufferSize(glob->width, glob->height);
  // A queue left from an earlier session still holds its references.
  FlushFrameQueue(glob);
  ClearFrameQueueSlots(glob);
  GetDRXCompressionSessionOptions(glob);
  return 0;
}
