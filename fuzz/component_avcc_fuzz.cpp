// Arbitrary bytes as an 'avcC' record through both readers, with and
// without the overview of the first SPS.
#include <cstddef>
#include <cstdint>

#include "component/avcc_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static uint8_t sps[kAvcCSpsBufferSize];
  static uint8_t pps[kAvcCPpsBufferSize];
  uint16_t spsLengths[kAvcCMaxSpsCount];
  uint16_t ppsLengths[kAvcCMaxPpsCount];
  uint32_t lengthSize, spsCount, ppsCount;
  const uint32_t length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
  PictureGeometry overview{};
  ParseAvcCRecord(data, length, &lengthSize, sps, spsLengths, &spsCount, pps, ppsLengths, &ppsCount, nullptr);
  ParseAvcCRecord(data, length, &lengthSize, sps, spsLengths, &spsCount, pps, ppsLengths, &ppsCount, &overview);
  uint8_t alphaMode = 0;
  JVTLibCompDecodeAVCDecoderConfigurationRecordAndCheckIfAlphaPresent(
      data, length, &lengthSize, sps, spsLengths, &spsCount, pps, ppsLengths, &ppsCount, &overview, &alphaMode);
  return 0;
}
