// The compressor's component properties (class 'h264') and the per-frame
// extended options record that the host keeps for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/comp_glob.h"
#include "component/four_char_code.h"
#include "jvtlib/params.h"

constexpr int32_t kPropertyBadValueSizeErr = -2184;
constexpr int32_t kPropertyUnknownErr = -2195;

constexpr uint32_t kPropertyClass_h264 = FourCC('h', '2', '6', '4');
// Flags of every extended option property.
constexpr uint32_t kExtendedOptionFlags = 10;
// A slice-map option: up to kMaxNumSlicesForVenku 16-bit entries.
constexpr uint32_t kSliceListBytes = 2 * kMaxNumSlicesForVenku;

// The slice maps of both components' extended options records. The get
// writes the entries to `value` (room for kSliceListBytes) and answers the
// bytes written; a count outside 0..8 (a record the host filled itself) is
// taken as its nearest bound. The set stores valueSize / 2 entries (at most 8).
uint32_t GetSliceList(const uint16_t *list, int32_t count, void *value);
void SetSliceList(uint16_t *list, int32_t *count, const void *value, uint32_t valueSize);

// The storage of both components' extended options records of `size` bytes:
// zero-filled at create (0, -50 without an out-pointer, -108), freed at
// dispose (none is no error), copied whole (-50 without either record).
int32_t CreateOptionsRecord(size_t size, void **record);
int32_t DisposeOptionsRecord(void *record);
int32_t CopyOptionsRecord(const void *source, void *destination, size_t size);
template <class Record>
int32_t CreateOptionsRecordOf(Record **options) {
  void *record = nullptr;
  const int32_t status = CreateOptionsRecord(sizeof(Record), options ? &record : nullptr);
  if (options != nullptr) *options = static_cast<Record *>(record);
  return status;
}

struct JVTCompExtendedFrameOptions {
  int32_t fmbsCount;
  int32_t fmssCount;
  int32_t fmdsCount;
  uint16_t fmbsList[kMaxNumSlicesForVenku];
  uint16_t fmssList[kMaxNumSlicesForVenku];
  uint16_t fmdsList[kMaxNumSlicesForVenku];
  uint16_t lfsz;
};

// Selector -13. A null value address, or a value under 4 bytes, is refused
// with -50 / -2184 before anything is read.
int32_t JVTCompSetComponentProperty(JVTCompGlob *glob, uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                    const void *valueAddress);
// Selector -12: 'prof', 'levl', 'rpct' (16.16) and 'mpSu' (one byte). A value
// buffer smaller than the answer is refused with -2184.
int32_t JVTCompGetComponentProperty(JVTCompGlob *glob, uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                    void *valueAddress, uint32_t *sizeUsed);
// Selector -11: 'prof', 'rpct', 'mpSu' with flags 8.
int32_t JVTCompGetComponentPropertyInfo(JVTCompGlob *glob, uint32_t propertyClass, uint32_t id, uint32_t *type,
                                        uint32_t *size, uint32_t *flags);

// Selectors 61 .. 66.
int32_t JVTCompExtendedFrameOptionsCreate(JVTCompGlob *glob, JVTCompExtendedFrameOptions **options);
int32_t JVTCompExtendedFrameOptionsDispose(JVTCompGlob *glob, JVTCompExtendedFrameOptions *options);
int32_t JVTCompExtendedFrameOptionsCopy(JVTCompGlob *glob, const JVTCompExtendedFrameOptions *source,
                                        JVTCompExtendedFrameOptions *destination);
int32_t JVTCompExtendedFrameOptionsGetPropertyInfo(JVTCompGlob *glob, JVTCompExtendedFrameOptions *options,
                                                   uint32_t propertyClass, uint32_t id, uint32_t *type,
                                                   uint32_t *size, uint32_t *flags);
int32_t JVTCompExtendedFrameOptionsGetProperty(JVTCompGlob *glob, JVTCompExtendedFrameOptions *options,
                                               uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                               void *valueAddress, uint32_t *sizeUsed);
// A null options record is refused with -50.
int32_t JVTCompExtendedFrameOptionsSetProperty(JVTCompGlob *glob, JVTCompExtendedFrameOptions *options,
                                               uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                               const void *valueAddress);
