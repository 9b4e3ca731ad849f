// Arbitrary bytes as an 'avcC' record and samples handed to the
// decompressor, through the stand-in host linked in-process: preflight, then
// every sample through begin, decode, draw and end band. The input is a
// flags byte (bit 0: a 32-bit destination, bit 1: gamma tables asked for, bit
// 2: decode band before the draw), a 16-bit length and that many bytes of
// 'avcC', then samples, each a 16-bit length and its bytes. Pictures are
// capped at 16 macroblocks; nothing may be left in the host at the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "component/deco_glob.h"
#include "component/avcc_record.h"
#include "host/binding_slots.h"
#include "host/memory_routines.h"
#include "morvatine/morvatine_harness.h"

extern "C" HostResult theMorvatineDispatcher(HostSelector selector, const HostWord *args, size_t count);

namespace {

constexpr uint32_t kMaxSamples = 6;
constexpr uint64_t kMaxPictureSamples = 16 * 256;

uint32_t Take16(const uint8_t *&data, size_t &size) {
  if (size < 2) return 0;
  const uint32_t v = uint32_t(data[0]) << 8 | data[1];
  data += 2, size -= 2;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HostBinderHookSlot.store(nullptr);
  HostDispatcherSlot.store(&theMorvatineDispatcher);
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data, --size;
  uint32_t avcCSize = Take16(data, size);
  if (avcCSize > size) avcCSize = uint32_t(size);
  const MorvatineHarness *host = theMorvatineHarness();
  const HostRef description = host->createImageDescription(64, 64);
  host->addExtension(description, kExtension_avcC, data, avcCSize);
  data += avcCSize, size -= avcCSize;

  auto *glob = static_cast<JVTDecoGlob *>(HostAllocZeroedBlock(1, sizeof(JVTDecoGlob)));
  glob->gammaRatio = 0x8000;
  glob->sourceGammaLevel = kDecoGamma2_2;
  glob->cpuMHz = kDecoCpuInfoNotRead;
  glob->lastFailedFrame = -1;
  glob->complexityLevel = -1;
  DecoDecompressParams params{};
  DecoCapabilities caps{};
  params.imageDescription = description;
  params.capabilities = &caps;
  if (Preflight(glob, &params) == 0 && uint64_t(params.imageWidth) * params.imageHeight <= kMaxPictureSamples) {
    const size_t rowBytes = (size_t(params.imageWidth) * 4 + 15) & ~size_t(15);
    std::vector<uint8_t> destination(rowBytes * params.imageHeight + 16);
    params.dstPixelFormat = (flags & 1) ? kDecoPixelFormat32ARGB : 0x32767579;
    params.flags = (flags & 2) ? kDecoParams_WantsGammaTables : 0;
    params.hostFeatureLevel = kDecoHostFeatureLevelTiming;
    for (uint32_t n = 1; n <= kMaxSamples && size > 0; ++n) {
      uint32_t sampleSize = Take16(data, size);
      if (sampleSize > size) sampleSize = uint32_t(size);
      std::vector<uint8_t> sample(data, data + sampleSize);
      data += sampleSize, size -= sampleSize;
      std::memcpy(HostHandleData(description) + kImageDescriptionDataSizeOffset, &sampleSize, 4);
      JVTDecoFrameRecord record{};
      DecoBandRecord band{};
      band.baseAddr = destination.data();
      band.rowBytes = int32_t(rowBytes);
      band.data = sample.data();
      band.frameRecord = &record;
      params.frameNumber = n;
      if (JVTDecoBeginBand(glob, &params, &band, 0) != 0) continue;
      if (flags & 4) JVTDecoDecodeBand(glob, &band, 0);
      JVTDecoDrawBand(glob, &band);
      JVTDecoEndBand(glob, &band, 0, 0);
    }
  }
  JVTDecoClose(glob, 0);
  host->disposeHandle(description);
  if (host->liveHandles() != 0 || host->liveBlocks() != 0) __builtin_trap();  // left in the host
  return 0;
}
