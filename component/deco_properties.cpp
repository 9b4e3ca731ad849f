// Component properties and extended options of the decompressor.
#include "component/deco_properties.h"

#include <cstring>

#include "component/avcc_record.h"
#include "jvtlib/stream_support.h"

namespace {

// JVTDecoGetComponentProperty accepts this class and the 'h264' one, while
// JVTDecoGetComponentPropertyInfo accepts this one alone.
constexpr uint32_t kClass_avc1 = FourCC('a', 'v', 'c', '1');

// The ids answered with a 32-bit value of the stream's overview.
bool OverviewValue(const PictureGeometry &o, uint32_t id, uint32_t *value) {
  // An unknown id returns false and leaves *value alone, which lets the caller try its longer
  // answers. JVTDecoGetComponentPropertyInfo also calls this with an empty geometry, just to learn
  // whether an id is known.
  switch (id) {
    // Width and height are those of the crop rectangle, not of the coded picture: edges 0 and 1080
    // in a 1088-line picture give 1080.
    case FourCC('w', 'd', 't', 'h'): *value = o.cropRight - o.cropLeft; return true;
    case FourCC('h', 'g', 'h', 't'): *value = o.cropBottom - o.cropTop; return true;
    case FourCC('v', 'f', 'm', 't'): *value = o.video_format; return true;
    case FourCC('v', 'd', 'f', 'r'): *value = o.video_full_range_flag; return true;
    case FourCC('c', 'l', 'r', 'p'): *value = o.colour_primaries; return true;
    case FourCC('t', 'r', 'n', 'c'): *value = o.transfer_characteristics; return true;
    case FourCC('m', 't', 'r', 'c'): *value = o.matrix_coefficients; return true;
    case FourCC('p', 'x', 'a', 'r'): *value = o.aspect_ratio_idc; return true;
    case FourCC('a', 'r', 'w', 'd'): *value = o.sar_width; return true;
    case FourCC('a', 'r', 'h', 't'): *value = o.sar_height; return true;
    default: return false;
  }
}

}  // namespace

// The buffer at valueAddress works in both directions. On entry it holds the address of an 'avcC'
// record whose length is valueSize; on success the answer overwrites that address. valueSize
// therefore says nothing about the room for the answer, and the caller must provide up to 10
// bytes.
int32_t JVTDecoGetComponentProperty(JVTDecoGlob *, uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                    void *valueAddress, uint32_t *sizeUsed) {
  if (valueAddress == nullptr) return kComponentParamErr;
  HostWord recordWord;
  std::memcpy(&recordWord, valueAddress, sizeof recordWord);
  const auto *record = reinterpret_cast<const uint8_t *>(recordWord);

  uint8_t sps[kAvcCSpsBufferSize];
  uint8_t pps[kAvcCPpsBufferSize];
  uint16_t spsLengths[kAvcCMaxSpsCount];
  uint16_t ppsLengths[kAvcCMaxPpsCount];
  uint32_t lengthSize = 0, spsCount = 0, ppsCount = 0;
  PictureGeometry overview{};
  // Parsed before the class and id are checked, so a bad record is reported ahead of an unknown
  // property.
  const int status = ParseAvcCRecord(record, valueSize, &lengthSize, sps, spsLengths, &spsCount, pps, ppsLengths,
                                     &ppsCount, &overview);
  // Keeps the low 16 bits and extends their sign, so a status of 65486 (0xFFCE) is returned as
  // -50.
  if (status != 0) return int32_t(int16_t(status));

  if (propertyClass != kClass_avc1 && propertyClass != kPropertyClass_h264) return kPropertyUnknownErr;
  // Sized for the longest answer, the 10-byte 'nclc'. Building it here leaves the caller's buffer
  // unchanged on each error return.
  uint8_t answer[10];
  uint32_t size = 4;
  uint32_t value = 0;
  if (OverviewValue(overview, id, &value)) {
    std::memcpy(answer, &value, 4);
  } else if (id == FourCC('p', 'a', 's', 'p')) {
    uint32_t spacing[2];
    SampleAspectRatioFromIdc(&overview, spacing);
    std::memcpy(answer, spacing, 8);
    size = 8;
  } else if (id == FourCC('n', 'c', 'l', 'c')) {
    // Without this test BuildNclcFromVui would answer with a record of unspecified codes, and the
    // caller could not tell that the stream has no colour description.
    if (overview.colourDescriptionFlag == 0) return kDecoNoColourInfoErr;
    BuildNclcFromVui(&overview, answer);
    size = 10;
  } else {
    return kPropertyUnknownErr;
  }
  if (sizeUsed != nullptr) *sizeUsed = size;
  std::memcpy(valueAddress, answer, size);
  return 0;
}

int32_t JVTDecoGetComponentPropertyInfo(JVTDecoGlob *, uint32_t propertyClass, uint32_t id, uint32_t *type,
                                        uint32_t *size, uint32_t *flags) {
  if (propertyClass != kClass_avc1) return kPropertyUnknownErr;
  uint32_t t = FourCC('l', 'o', 'n', 'g'), s = 4;
  uint32_t unused = 0;
  if (id == FourCC('n', 'c', 'l', 'c')) {
    t = FourCC('e', 'x', 't', 'e');
    // Must equal the size JVTDecoGetComponentProperty writes for this id.
    s = 10;
  } else if (!OverviewValue(PictureGeometry{}, id, &unused)) {
    return kPropertyUnknownErr;
  }
  if (type != nullptr) *type = t;
  if (size != nullptr) *size = s;
  if (flags != nullptr) *flags = kDecoPropertyFlags;
  return 0;
}

int32_t JVTDecoExtendedOptionsCreate(JVTDecoGlob *, JVTDecoExtendedOptions **options) {
  return CreateOptionsRecordOf(options);
}

int32_t JVTDecoExtendedOptionsDispose(JVTDecoGlob *, JVTDecoExtendedOptions *options) {
  return DisposeOptionsRecord(options);
}

int32_t JVTDecoExtendedOptionsCopy(JVTDecoGlob *, const JVTDecoExtendedOptions *source,
                                   JVTDecoExtendedOptions *destination) {
  return CopyOptionsRecord(source, destination, sizeof(JVTDecoExtendedOptions));
}

// The one list of accepted option ids. The get and set requests both call it first, so an id added
// here also needs a case in ListOf or WordOf. The options record itself is not looked at.
int32_t JVTDecoExtendedOptionsGetPropertyInfo(JVTDecoGlob *, JVTDecoExtendedOptions *, uint32_t propertyClass,
                                              uint32_t id, uint32_t *type, uint32_t *size, uint32_t *flags) {
  if (propertyClass != kPropertyClass_h264) return kPropertyUnknownErr;
  uint32_t t = 0, s = 0;
  switch (id) {
    case FourCC('f', 'm', 'b', 's'):
    case FourCC('f', 'm', 's', 's'):
      t = FourCC('u', 'i', '1', '6');
      // The largest size of a list, not its present length; the get request reports the bytes
      // really written.
      s = kSliceListBytes;
      break;
    case FourCC('u', 's', 'a', 'g'):
    case FourCC('p', 's', 't', 'p'):
    case FourCC('h', 'd', 'c', 'r'):
      t = FourCC('u', 'i', '3', '2');
      s = 4;
      break;
    default: return kPropertyUnknownErr;
  }
  if (type != nullptr) *type = t;
  if (size != nullptr) *size = s;
  if (flags != nullptr) *flags = kExtendedOptionFlags;
  return 0;
}

namespace {

// A null result means the id is not a list, and the callers then turn to WordOf.
uint16_t *ListOf(JVTDecoExtendedOptions *o, uint32_t id, int32_t **count) {
  switch (id) {
    case FourCC('f', 'm', 'b', 's'): *count = &o->fmbsCount; return o->fmbsList;
    case FourCC('f', 'm', 's', 's'): *count = &o->fmssCount; return o->fmssList;
    default: *count = nullptr; return nullptr;
  }
}

// The default case stands for 'hdcr'. That holds because the callers have already refused unknown
// ids and handled the lists.
uint32_t *WordOf(JVTDecoExtendedOptions *o, uint32_t id) {
  switch (id) {
    case FourCC('u', 's', 'a', 'g'): return &o->usage;
    case FourCC('p', 's', 't', 'p'): return &o->pstp;
    default: return &o->hdcr;
  }
}

}  // namespace

int32_t JVTDecoExtendedOptionsGetProperty(JVTDecoGlob *glob, JVTDecoExtendedOptions *options,
                                          uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                          void *valueAddress, uint32_t *sizeUsed) {
  if (valueAddress == nullptr) return kComponentParamErr;
  uint32_t size = 0;
  const int32_t status =
      JVTDecoExtendedOptionsGetPropertyInfo(glob, options, propertyClass, id, nullptr, &size, nullptr);
  if (status != 0) return status;
  // The buffer must have room for the largest list even when the stored one is shorter.
  if (size > valueSize) return kPropertyBadValueSizeErr;
  uint32_t used = 0;
  // Without an options record the request succeeds with 0 bytes used and the value untouched. The
  // set request returns an error instead.
  if (options != nullptr) {
    int32_t *count = nullptr;
    if (const uint16_t *list = ListOf(options, id, &count)) {
      used = GetSliceList(list, *count, valueAddress);
    } else {
      std::memcpy(valueAddress, WordOf(options, id), 4);
      used = 4;
    }
  }
  if (sizeUsed != nullptr) *sizeUsed = used;
  return 0;
}

int32_t JVTDecoExtendedOptionsSetProperty(JVTDecoGlob *glob, JVTDecoExtendedOptions *options,
                                          uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                          const void *valueAddress) {
  if (valueAddress == nullptr) return kComponentParamErr;
  uint32_t size = 0;
  const int32_t status =
      JVTDecoExtendedOptionsGetPropertyInfo(glob, options, propertyClass, id, nullptr, &size, nullptr);
  if (status != 0) return status;
  // A list may be shorter than its maximum. For a 32-bit option, this test and the later one for
  // less than 4 together demand exactly 4 bytes.
  if (valueSize > size) return kPropertyBadValueSizeErr;
  if (options == nullptr) return kComponentParamErr;
  int32_t *count = nullptr;
  if (uint16_t *list = ListOf(options, id, &count)) {
    SetSliceList(list, count, valueAddress, valueSize);
    return 0;
  }
  if (valueSize < 4) return kPropertyBadValueSizeErr;
  uint32_t value;
  std::memcpy(&value, valueAddress, 4);
  // Usage takes 0 to 3 or 100. A value of 4 is refused before anything is stored.
  if (id == FourCC('u', 's', 'a', 'g') && value > 3 && value != 100) return kComponentParamErr;
  *WordOf(options, id) = value;
  // Setting 'pstp' also overwrites 'hdcr', so the order of calls counts: 'hdcr' = 0 followed by
  // 'pstp' = 1 leaves both at 1, while the reverse order keeps 'hdcr' at 0.
  if (id == FourCC('p', 's', 't', 'p')) options->hdcr = value;
  return 0;
}
