// Component properties and extended frame options of the compressor.
#include "component/comp_properties.h"

#include <cstring>

#include "component/four_char_code.h"
#include "component/media_keys.h"
#include "host/diagnostics.h"
#include "host/memory_routines.h"
#include "host/processor_fixed_routines.h"

namespace {

// Answers the host's property requests for class 'h264', in two groups. Component properties are
// read from and written to the compressor instance; setting one only stores it, and nothing here
// passes it on to an encoder. Extended frame options live in a separate flat record that is
// created zeroed, copied whole and freed through the shared record helpers. Their get and set
// first ask the property-info function for the id's size, which also rejects unknown ids, and then
// move either a slice list with its count or the single 'lfsz' value.
constexpr uint32_t kClass_h264 = kPropertyClass_h264;

// Copied bytewise because the host's address need not be aligned for an int32_t.
int32_t ReadI32(const void *at) {
  int32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

// The count is clamped while still signed, so a negative one gives no entries instead of a huge
// unsigned number. A count of 3 writes 6 bytes, -1 writes none.
uint32_t GetSliceList(const uint16_t *list, int32_t count, void *value) {
  constexpr int32_t kMax = kMaxNumSlicesForVenku;
  const uint32_t entries = uint32_t(count < 0 ? 0 : count > kMax ? kMax : count);
  std::memcpy(value, list, 2 * entries);
  return 2 * entries;
}

// An odd trailing byte is dropped: 5 bytes store 2 entries. Entries beyond the new count keep
// their old contents, so readers must go by the count.
void SetSliceList(uint16_t *list, int32_t *count, const void *value, uint32_t valueSize) {
  constexpr uint32_t kMax = kMaxNumSlicesForVenku;
  const uint32_t entries = valueSize / 2 > kMax ? kMax : valueSize / 2;
  *count = int32_t(entries);
  std::memcpy(list, value, 2 * entries);
}

// The size is checked before the id, so an unknown id with a short value is reported as a bad
// size. Each property is taken from the first 4 bytes, and any further bytes are ignored.
int32_t JVTCompSetComponentProperty(JVTCompGlob *glob, uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                    const void *valueAddress) {
  if (propertyClass != kClass_h264) return kPropertyUnknownErr;
  if (glob == nullptr || valueAddress == nullptr) return kComponentParamErr;
  if (valueSize < 4) return kPropertyBadValueSizeErr;
  const int32_t value = ReadI32(valueAddress);
  switch (id) {
    case FourCC('p', 'r', 'o', 'f'):
      // Only the low four bits are tested, but the whole value is stored: 0x10 is refused, while
      // 0x12 is accepted and kept as 0x12.
      if ((value & 0xF) == 0) {
        JVTCompLog("{JVTCompSetComponentProperty} not a profile we recognize, returning paramErr\n");
        return kComponentParamErr;
      }
      glob->profile = value;
      return 0;
    case FourCC('l', 'e', 'v', 'l'): glob->level = value; return 0;
    case FourCC('u', 's', 'a', 'g'):
      // Accepts 0 to 8 except 5; a refused value leaves the earlier usage in place.
      if (value < 0 || value > 8 || value == 5) {
        JVTCompLog("{JVTCompSetComponentProperty} not a client we recognize, returning paramErr\n");
        return kComponentParamErr;
      }
      glob->usage = value;
      return 0;
    case FourCC('c', 'r', 'e', 't'): glob->createVUIandBufferPeriodSEI = value; return 0;
    case FourCC('l', 'g', 's', 'z'):
      glob->limitGopSizeInBufferControl = value;
      JVTCompLog("{JVTCompSetComponentProperty} glob->limitGopSizeInBufferControl = %ld\n", long(value));
      return 0;
    case FourCC('r', 'e', 'f', 'n'): glob->numberOfReferenceFrames = value; return 0;
    // Clamped here like every other way in: the output pass holds this many
    // frames before it emits, and the queue has 100 slots.
    case FourCC('n', 'r', 'f', 'n'): glob->numberOfNonReferenceFrames = ClampNonReferenceFrames(value); return 0;
    case FourCC('v', 'd', 'f', 'r'): glob->videoFullRange = value; return 0;
    // If any of the three colour codes is 2 while createVUIandBufferPeriodSEI is 0, session
    // preparation replaces all three by width: 6, 1, 6 below 840 pixels and 1, 1, 1 from there on.
    case FourCC('c', 'l', 'r', 'p'): glob->colourPrimaries = value; return 0;
    case FourCC('t', 'r', 'n', 'c'): glob->transferCharacteristics = value; return 0;
    case FourCC('m', 't', 'r', 'c'): glob->matrixCoefficients = value; return 0;
    case FourCC('p', 'x', 'a', 'r'): glob->pixelAspectRatio = value; return 0;
    case FourCC('a', 'r', 'w', 'd'): glob->aspectRatioWidth = value; return 0;
    case FourCC('a', 'r', 'h', 't'): glob->aspectRatioHeight = value; return 0;
    case FourCC('v', 'f', 'm', 't'): glob->videoFormat = value; return 0;
    default: return kPropertyUnknownErr;
  }
}

// A null value address is a size query: it skips the size check and still fills *sizeUsed. The id
// is checked before the instance, so an unknown id is reported as such even without one.
int32_t JVTCompGetComponentProperty(JVTCompGlob *glob, uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                    void *valueAddress, uint32_t *sizeUsed) {
  if (propertyClass != kClass_h264) return kPropertyUnknownErr;
  if (id != FourCC('p', 'r', 'o', 'f') && id != FourCC('l', 'e', 'v', 'l') && id != FourCC('r', 'p', 'c', 't') &&
      id != FourCC('m', 'p', 'S', 'u'))
    return kPropertyUnknownErr;
  if (glob == nullptr) return kComponentParamErr;
  const uint32_t size = id == FourCC('m', 'p', 'S', 'u') ? 1 : 4;
  if (valueAddress != nullptr && valueSize < size) return kPropertyBadValueSizeErr;
  if (sizeUsed != nullptr) *sizeUsed = size;
  int32_t value = 0;
  switch (id) {
    case FourCC('p', 'r', 'o', 'f'): value = glob->profile; break;
    case FourCC('l', 'e', 'v', 'l'): value = glob->level; break;
    // The float scale becomes 16.16 fixed point: 0.25 is returned as 0x4000.
    case FourCC('r', 'p', 'c', 't'): value = HostDoubleToFixed(glob->rateScale); break;
    default:
      // The answer is 1 for usage 6 only. It is also written to the instance, even when the caller
      // asks just for the size.
      glob->mpSuAnswer = glob->usage == 6 ? 1 : 0;
      if (valueAddress != nullptr) *static_cast<uint8_t *>(valueAddress) = glob->mpSuAnswer;
      return 0;
  }
  if (valueAddress != nullptr) std::memcpy(valueAddress, &value, 4);
  return 0;
}

// Needs no instance. Each out-pointer may be null, and none is written when the class or id is
// refused.
int32_t JVTCompGetComponentPropertyInfo(JVTCompGlob *, uint32_t propertyClass, uint32_t id, uint32_t *type,
                                        uint32_t *size, uint32_t *flags) {
  if (propertyClass != kClass_h264) return kPropertyUnknownErr;
  uint32_t t = 0;
  switch (id) {
    case FourCC('p', 'r', 'o', 'f'): t = FourCC('m', 'a', 'g', 'n'); break;
    case FourCC('r', 'p', 'c', 't'): t = FourCC('f', 'i', 'x', 'd'); break;
    case FourCC('m', 'p', 'S', 'u'): t = FourCC('b', 'o', 'o', 'l'); break;
    default: return kPropertyUnknownErr;
  }
  if (type != nullptr) *type = t;
  if (size != nullptr) *size = 4;
  if (flags != nullptr) *flags = 8;
  return 0;
}

// The zero fill is what makes a new record valid: its slice counts read as empty lists without
// further setup. On allocation failure *record is left null.
int32_t CreateOptionsRecord(size_t size, void **record) {
  if (record == nullptr) return kComponentParamErr;
  *record = HostAllocZeroedBlock(1, size);
  return *record == nullptr ? kComponentMemFullErr : 0;
}

int32_t DisposeOptionsRecord(void *record) {
  if (record != nullptr) HostFreeZeroedBlock(record);
  return 0;
}

// Neither record may be smaller than the given size, which is not checked here.
int32_t CopyOptionsRecord(const void *source, void *destination, size_t size) {
  if (source == nullptr || destination == nullptr) return kComponentParamErr;
  HostCopyBytes(source, destination, size);
  return 0;
}

// A null out-pointer is handed on as null by the template, so the helper refuses it before
// allocating.
int32_t JVTCompExtendedFrameOptionsCreate(JVTCompGlob *, JVTCompExtendedFrameOptions **options) {
  return CreateOptionsRecordOf(options);
}

int32_t JVTCompExtendedFrameOptionsDispose(JVTCompGlob *, JVTCompExtendedFrameOptions *options) {
  return DisposeOptionsRecord(options);
}

// A flat copy is enough because the slice lists are arrays inside the record; the two records
// share nothing afterwards.
int32_t JVTCompExtendedFrameOptionsCopy(JVTCompGlob *, const JVTCompExtendedFrameOptions *source,
                                        JVTCompExtendedFrameOptions *destination) {
  return CopyOptionsRecord(source, destination, sizeof(JVTCompExtendedFrameOptions));
}

// The size reported for a slice map is its largest, not what a record currently holds. The get
// treats it as the least room a caller must offer, the set as the most it may pass. The options
// record is not read.
int32_t JVTCompExtendedFrameOptionsGetPropertyInfo(JVTCompGlob *, JVTCompExtendedFrameOptions *,
                                                   uint32_t propertyClass, uint32_t id, uint32_t *type,
                                                   uint32_t *size, uint32_t *flags) {
  if (propertyClass != kClass_h264) return kPropertyUnknownErr;
  uint32_t s = 0;
  switch (id) {
    case FourCC('f', 'm', 'b', 's'):
    case FourCC('f', 'm', 's', 's'):
    case FourCC('f', 'm', 'd', 's'): s = kSliceListBytes; break;
    case FourCC('l', 'f', 's', 'z'): s = 2; break;
    default: return kPropertyUnknownErr;
  }
  if (type != nullptr) *type = FourCC('u', 'i', '1', '6');
  if (size != nullptr) *size = s;
  if (flags != nullptr) *flags = kExtendedOptionFlags;
  return 0;
}

namespace {

// The list of a slice-map id, with its count.
uint16_t *ListOf(JVTCompExtendedFrameOptions *o, uint32_t id, int32_t **count) {
  switch (id) {
    case FourCC('f', 'm', 'b', 's'): *count = &o->fmbsCount; return o->fmbsList;
    case FourCC('f', 'm', 's', 's'): *count = &o->fmssCount; return o->fmssList;
    case FourCC('f', 'm', 'd', 's'): *count = &o->fmdsCount; return o->fmdsList;
    // The null result is how the get and set below recognise 'lfsz', since the property-info call
    // has already turned away other ids.
    default: *count = nullptr; return nullptr;
  }
}

}  // namespace

// The buffer must have room for a full list even when fewer entries are set: with 3 entries
// stored, a 6-byte buffer is refused although only 6 bytes would be written. *sizeUsed gives the
// bytes actually written.
int32_t JVTCompExtendedFrameOptionsGetProperty(JVTCompGlob *glob, JVTCompExtendedFrameOptions *options,
                                               uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                               void *valueAddress, uint32_t *sizeUsed) {
  if (valueAddress == nullptr) {
    JVTCompLog("{JVTCompExtendedFrameOptionsGetProperty} outPropValueAddress is NULL\n");
    return kComponentParamErr;
  }
  uint32_t size = 0;
  const int32_t status =
      JVTCompExtendedFrameOptionsGetPropertyInfo(glob, options, propertyClass, id, nullptr, &size, nullptr);
  if (status != 0) {
    JVTCompLog("{JVTCompExtendedFrameOptionsGetProperty} GetPropertyInfo failed(%d)\n", int(status));
    return status;
  }
  if (size > valueSize) {
    JVTCompLog("{JVTCompExtendedFrameOptionsGetProperty} BadValueSizeErr: size(%d) > inPropValueSize(%d)\n",
               int(size), int(valueSize));
    return kPropertyBadValueSizeErr;
  }
  uint32_t used = 0;
  // Without a record the call still succeeds, with 0 bytes used and the caller's buffer untouched.
  if (options != nullptr) {
    int32_t *count = nullptr;
    if (const uint16_t *list = ListOf(options, id, &count)) {
      used = GetSliceList(list, *count, valueAddress);
    } else {
      std::memcpy(valueAddress, &options->lfsz, 2);
      used = 2;
    }
  }
  if (sizeUsed != nullptr) *sizeUsed = used;
  return 0;
}

// A slice map may be shorter than its full size: 6 bytes set 3 entries, and 0 bytes empty the
// list.
int32_t JVTCompExtendedFrameOptionsSetProperty(JVTCompGlob *glob, JVTCompExtendedFrameOptions *options,
                                               uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                               const void *valueAddress) {
  if (valueAddress == nullptr) {
    JVTCompLog("{JVTCompExtendedFrameOptionsSetProperty} inPropValueAddress is NULL\n");
    return kComponentParamErr;
  }
  uint32_t size = 0;
  const int32_t status =
      JVTCompExtendedFrameOptionsGetPropertyInfo(glob, options, propertyClass, id, nullptr, &size, nullptr);
  if (status != 0) {
    JVTCompLog("{JVTCompExtendedFrameOptionsSetProperty} GetPropertyInfo failed(%d)\n", int(status));
    return status;
  }
  if (valueSize > size) {
    JVTCompLog("{JVTCompExtendedFrameOptionsSetProperty} BadValueSizeErr: size(%d) < inPropValueSize(%d)\n",
               int(size), int(valueSize));
    return kPropertyBadValueSizeErr;
  }
  // Checked after the id and size, so those errors are reported first when the record is also
  // missing.
  if (options == nullptr) return kComponentParamErr;
  int32_t *count = nullptr;
  if (uint16_t *list = ListOf(options, id, &count)) {
    SetSliceList(list, count, valueAddress, valueSize);
  } else {
    // The check above sets only an upper bound, which suits the lists; this value needs both of
    // its bytes present before it is copied.
    if (valueSize < 2) return kPropertyBadValueSizeErr;
    std::memcpy(&options->lfsz, valueAddress, 2);
  }
  return 0;
}
