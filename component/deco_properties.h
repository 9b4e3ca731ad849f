// The decompressor's component properties (class 'avc1'), computed from an
// 'avcC' record the caller hands in, and the per-frame extended options
// record that the host keeps for it.
#pragma once

#include <cstdint>

#include "component/comp_properties.h"
#include "component/deco_glob.h"

constexpr int32_t kDecoNoColourInfoErr = -2200;
constexpr uint32_t kDecoPropertyFlags = 0x88;

struct JVTDecoExtendedOptions {
  int32_t fmbsCount;
  int32_t fmssCount;
  uint32_t usage;  // 0, 1, 2, 3 or 100
  uint16_t fmbsList[kMaxNumSlicesForVenku];
  uint16_t fmssList[kMaxNumSlicesForVenku];
  uint32_t pstp;
  uint32_t hdcr;
};

// Selector -12. The word at valueAddress is the address of an 'avcC' record of
// valueSize bytes; the answer (4 bytes, 8 for 'pasp', 10 for 'nclc') is
// written over that buffer, which must have room for it. A null value address
// is refused with -50; the record's parse error (sign-extended from 16 bits)
// comes before the class and id are looked at; -2195 for another class than
// 'avc1' or 'h264' or an unknown id; -2200 for 'nclc' without a colour
// description.
int32_t JVTDecoGetComponentProperty(JVTDecoGlob *glob, uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                    void *valueAddress, uint32_t *sizeUsed);
// Selector -11: class 'avc1' only; every id the get answers but 'pasp'.
int32_t JVTDecoGetComponentPropertyInfo(JVTDecoGlob *glob, uint32_t propertyClass, uint32_t id, uint32_t *type,
                                        uint32_t *size, uint32_t *flags);

// Selectors 61 .. 66: class 'h264', 'fmbs', 'fmss', 'usag', 'pstp', 'hdcr'.
int32_t JVTDecoExtendedOptionsCreate(JVTDecoGlob *glob, JVTDecoExtendedOptions **options);
int32_t JVTDecoExtendedOptionsDispose(JVTDecoGlob *glob, JVTDecoExtendedOptions *options);
int32_t JVTDecoExtendedOptionsCopy(JVTDecoGlob *glob, const JVTDecoExtendedOptions *source,
                                   JVTDecoExtendedOptions *destination);
int32_t JVTDecoExtendedOptionsGetPropertyInfo(JVTDecoGlob *glob, JVTDecoExtendedOptions *options,
                                              uint32_t propertyClass, uint32_t id, uint32_t *type, uint32_t *size,
                                              uint32_t *flags);
int32_t JVTDecoExtendedOptionsGetProperty(JVTDecoGlob *glob, JVTDecoExtendedOptions *options,
                                          uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                          void *valueAddress, uint32_t *sizeUsed);
// A null options record is refused with -50, a 32-bit value under 4 bytes
// with -2184, a 'usag' other than 0, 1, 2, 3 or 100 with -50. 'pstp' sets
// 'hdcr' as well.
int32_t JVTDecoExtendedOptionsSetProperty(JVTDecoGlob *glob, JVTDecoExtendedOptions *options,
                                          uint32_t propertyClass, uint32_t id, uint32_t valueSize,
                                          const void *valueAddress);
