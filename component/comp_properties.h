// The compressor's component properties (class 'h264') and the per-frame
// extended options record that the host keeps for it.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"
#include "jvtlib/params.h"

constexpr int32_t kPropertyBadValueSizeErr = -2184;
constexpr int32_t kPropertyUnknownErr = -2195;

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
