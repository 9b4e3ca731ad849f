// Header steps of the compressor.
#include "component/comp_headers.h"

#include <cstring>

#include "component/avcc_record.h"
#include "host/diagnostics.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"

namespace {

// A full SPS and a full PPS make 4500 bytes, which leaves 100 in the record buffer for the
// record's own fields.
constexpr uint32_t kSpsBufferSize = 1500;
constexpr uint32_t kPpsBufferSize = 3000;
constexpr uint32_t kRecordBufferSize = 4600;

}  // namespace

// Each length goes in as its buffer's capacity and comes back as the bytes written. The image
// description is touched only by the last call, after both parameter sets and the record have been
// built.
int32_t CreateAndSetHeaders(JVTCompGlob *glob) {
  if (glob == nullptr || glob->encoder == nullptr) return kComponentParamErr;
  uint8_t sps[kSpsBufferSize], pps[kPpsBufferSize], record[kRecordBufferSize];
  uint32_t spsLength = sizeof sps, ppsLength = sizeof pps, recordLength = 0;
  int32_t status = JVTLibCompWriteSPS(glob->encoder, 0, &spsLength, sps);
  if (status != 0) return status;
  status = JVTLibCompWriteParamSetNALU(glob->encoder, 0, &ppsLength, pps);
  if (status != 0) return status;
  // The record builder takes 16-bit lengths; without this check the casts below would silently cut
  // a longer one.
  if (spsLength > 0xFFFF || ppsLength > 0xFFFF) return -1;
  status = BuildAvcCRecord(kAvcCInput_StartCode, sps, uint16_t(spsLength), pps, uint16_t(ppsLength),
                           glob->compressedDataFormat, record, sizeof record, &recordLength);
  if (status != 0) return status;
  return PutAvcCIntoImageDescription(record, recordLength, kExtension_avcC, 1, glob->imageDescription);
}

// The alpha test comes before the encoder test, so a video-only instance gets 0 even when it has
// no encoder yet.
int32_t CreateAndSetHeadersWithAlpha(JVTCompGlob *glob) {
  if (glob == nullptr || glob->encodeAlpha == 0) return 0;
  if (glob->encoder == nullptr) return kComponentParamErr;
  uint8_t sps[kSpsBufferSize], extension[kSpsBufferSize], pps[kPpsBufferSize], record[kRecordBufferSize];
  uint32_t spsLength = sizeof sps, extensionLength = sizeof extension, ppsLength = sizeof pps, recordLength = 0;
  // Both the SPS and its extension come from the video encoder; `alphaEncoder` is not asked, since
  // the alpha pictures are read with the video's parameter sets.
  int32_t status = JVTLibCompWriteSPSAndExtension(glob->encoder, 0, &spsLength, sps, &extensionLength, extension);
  if (status != 0) return status;
  status = JVTLibCompWriteParamSetNALU(glob->encoder, 0, &ppsLength, pps);
  if (status != 0) return status;
  if (spsLength > 0xFFFF || extensionLength > 0xFFFF || ppsLength > 0xFFFF) return -1;
  status = BuildAvcCRecordWithAlpha(kAvcCInput_StartCode, sps, uint16_t(spsLength), extension,
                                    uint16_t(extensionLength), pps, uint16_t(ppsLength), glob->compressedDataFormat,
                                    record, sizeof record, &recordLength);
  if (status != 0) return status;
  return PutAvcCIntoImageDescription(record, recordLength, kExtension_avcC, 1, glob->imageDescription);
}

int NeedsComplexityLevelUUID(uint32_t width, uint32_t height, int32_t usage) {
  if (usage != 6 && usage != 8) return 0;
  // The area is compared, not the sides: 640 x 480 and 1280 x 240 both give 307200 and pass. The
  // 64-bit product keeps huge sizes from wrapping to a small number, as 65536 x 65536 would in 32
  // bits.
  return uint64_t(width) * height <= 307200 ? 1 : 0;
}

// Failure is silent: if the block or the handle cannot be made, the description simply stays
// without the extension.
void WriteComplexityLevelUUID(uint32_t level, HostRef description) {
  auto *bytes = static_cast<uint8_t *>(HostAllocBlock(kComplexityUUIDSize));
  if (bytes == nullptr) return;
  std::memcpy(bytes, kComplexityUUID, 16);
  // The level follows the 16 UUID bytes, most significant byte first: 0x0102 is stored as 00 00 01
  // 02.
  for (int i = 0; i < 4; i++) bytes[16 + i] = uint8_t(level >> (24 - 8 * i));
  HostRef handle = 0;
  HostCopyBytesToNewHandle(bytes, &handle, kComplexityUUIDSize);
  // Without a handle there is nothing to add.
  if (handle != 0) {
    DRXImageDescriptionAddExtension(description, handle, kExtension_uuid);
    JVTCompLog("{WriteComplexityLevelUUID} added uuid with complexity level %d\n", int(level));
    // The handle still belongs to this function after the add, and the block is freed whether or
    // not a handle was made.
    HostReleaseHandle(handle);
  }
  HostFreeBlock(bytes);
}
