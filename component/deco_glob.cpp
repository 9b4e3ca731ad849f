// The decompressor's instance: open and close, codec information, gamma,
// the preflight and the initialisation.
#include "component/deco_glob.h"

#include <cmath>
#include <cstring>

#include "component/avcc_record.h"
#include "component/four_char_code.h"
#include "component/instance_common.h"
#include "host/component_manager_routines.h"
#include "host/diagnostics.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "host/processor_fixed_routines.h"
#include "host/rect_routines.h"
#include "jvtlib/system.h"

namespace {

// FourCC is evaluated at compile time here, so these codes are plain integers to compare, store or
// copy like any other 32-bit value.
constexpr uint32_t kPixelFormat2vuy = FourCC('2', 'v', 'u', 'y');
constexpr uint32_t kPropertyClassDescription = FourCC('i', 'd', 's', 'c');
constexpr uint32_t kPropertyNclc = FourCC('n', 'c', 'l', 'c');
constexpr uint32_t kNclcSize = 10;
constexpr uint32_t kWantedPixelFormatsSize = 16;
// Upper bound for the search in JVTDecoReadComplexityLevelUUID, which otherwise ends on a match, a
// host error or an empty copy.
constexpr int kMaxUuidExtensions = 4096;

// Capability flags of the preflight: the picture as one band, and the crop
// offset bit when the cropped picture does not start at the top left.
constexpr uint32_t kCapabilityFlags = 0x12000;
constexpr uint32_t kCapabilityCropOffset = 0x800000;

// Copies the two bytes instead of casting the pointer, so p needs no alignment. The value is read
// in the machine's own byte order, as BuildNclcFromVui writes it.
uint16_t ReadU16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// A pinned copy of the description's 'avcC' extension and its size; the
// host's status (the caller disposes the copy).
int32_t FetchAvcC(HostRef description, HostRef *copy, uint32_t *size) {
  *copy = 0;
  // Index 1 asks for the first 'avcC' extension. A zero status with no handle still counts as a
  // failure, so on status 0 the callers can use the copy without testing it.
  const uint32_t got = DRXImageDescriptionGetExtension(description, copy, kExtension_avcC, 1);
  if (got != 0) return int32_t(got);
  if (*copy == 0) return kComponentParamErr;
  // Pinned because the callers pass the raw data pointer to the record parsers. A negative size is
  // then stored as 0, so it cannot turn into a huge unsigned length.
  HostHandlePinForAccess(*copy);
  const int32_t bytes = HostHandleGetDataSize(*copy, nullptr);
  *size = bytes < 0 ? 0 : uint32_t(bytes);
  return 0;
}

// Fills the first 8 bytes of the 16-byte handle: the one accepted format, then a zero entry.
// Preflight calls it both when it makes the handle and later, when a picture has no alpha.
void WriteWantedPixelFormats(HostRef handle) {
  const uint32_t list[2] = {kPixelFormat2vuy, 0};
  std::memcpy(HostHandleData(handle), list, sizeof list);
}

}  // namespace

// Makes the instance record and registers it with the host. The block comes zeroed, so the fields
// that need another starting value are the ones that matter here; pointers such as decoder and
// alphaBuffer start null, which JVTDecoClose relies on.
int32_t JVTDecoOpen(JVTDecoGlob *, HostRef self) {
  auto *glob = static_cast<JVTDecoGlob *>(HostAllocZeroedBlock(1, sizeof(JVTDecoGlob)));
  if (glob == nullptr) return kComponentMemFullErr;
  glob->gammaRatio = kDecoGammaRatioOne;
  glob->sourceGammaLevel = kDecoGamma2_2;
  glob->sourceGammaSubstituted = 0;
  HostSetComponentInstanceStorage(self, glob);
  glob->head.self = self;
  glob->head.target = self;
  glob->sampleBlock = nullptr;
  glob->sampleBlockCapacity = 0;
  glob->cpuMHz = kDecoCpuInfoNotRead;
  glob->lastFailedFrame = -1;
  glob->complexityLevel = -1;
  // The storage is registered before the delegate is opened, so when this open fails the record
  // still belongs to the instance and JVTDecoClose is what frees it.
  return OpenBaseCodecDelegate(&glob->head, self);
}

// Releases what the instance gathered, each item with the routine that matches its allocator. The
// tests are needed because the buffers, the decoder and the format list are made on demand. The
// delegate is closed before the record is freed, since its reference lives inside the record.
int32_t JVTDecoClose(JVTDecoGlob *glob, HostRef) {
  if (glob == nullptr) return 0;
  if (glob->sampleBlock != nullptr) HostFreeZeroedBlock(glob->sampleBlock);
  if (glob->decoder != nullptr) JVTLibDecoDispose(glob->decoder);
  if (glob->wantedPixelFormats != 0) HostDisposeHandle(glob->wantedPixelFormats);
  if (glob->alphaBuffer != nullptr) AlignedFree16(glob->alphaBuffer);
  CloseComponentIfOpen(&glob->head.delegate);
  HostFreeZeroedBlock(glob);
  return 0;
}

int32_t JVTDecoGetCodecInfo(JVTDecoGlob *glob, void *info) {
  if (glob == nullptr) return kComponentParamErr;
  return CopyCodecInfoResource(glob->head.self, kDecoCodecInfoResourceId, info);
}

// Stores the source over destination gamma ratio that JVTDecoSetUpGamma later uses as its
// exponent. A BT.709 gamma on either side is computed as 2.2, so 709 to 2.2 gives exactly 0x10000,
// no change. The substitution flag is set when the source was 709 and the destination was not.
int32_t JVTDecoRequestGammaLevel(JVTDecoGlob *glob, uint32_t sourceGamma, uint32_t destinationGamma,
                                 uint32_t *answer) {
  if (glob == nullptr || answer == nullptr) return kComponentParamErr;
  const bool source709 = sourceGamma == kDecoGamma709;
  if (source709) sourceGamma = kDecoGamma2_2;
  if (destinationGamma == kDecoGamma709) {
    destinationGamma = kDecoGamma2_2;
  } else if (source709) {
    glob->sourceGammaSubstituted = 1;
  }
  int32_t ratio = HostFixedRatio(int32_t(sourceGamma), int32_t(destinationGamma));
  // Keeps the 16.16 ratio between 0.25 and 4.0. A source of 2.2 and a destination of 1.0 gives
  // 0x23333 and passes unchanged; a quotient of 5.0 becomes 0x40000.
  if (ratio < 0x4000) ratio = 0x4000;
  if (ratio > 0x40000) ratio = 0x40000;
  glob->gammaRatio = uint32_t(ratio);
  *answer = 1;
  return 0;
}

int32_t JVTDecoGetSourceDataGammaLevel(JVTDecoGlob *glob, uint32_t *gamma) {
  if (glob == nullptr || gamma == nullptr) return kComponentParamErr;
  *gamma = glob->sourceGammaLevel;
  return 0;
}

// Builds the 256-entry tables that map decoded samples to video range output. Luma is scaled to
// 0..1, raised to the gamma ratio and scaled to 16..235. Chroma gets the range conversion but no
// gamma. Needs gammaRatio and videoFullRangeFlag to be set first.
void JVTDecoSetUpGamma(JVTDecoGlob *glob) {
  const double g = HostFixedToDouble(int32_t(glob->gammaRatio));
  const bool full = glob->videoFullRangeFlag != 0;
  const double lumaDivisor = full ? 255.0 : 219.0;
  const int lumaStart = full ? 0 : -16;
  const double chromaDivisor = full ? 254.0 : 224.0;
  const int chromaStart = full ? -1 : -16;
  // Keeps 0 and 255 out of the tables, as 8-bit component video reserves those codes for
  // synchronisation.
  auto clamp = [](int v) { return uint8_t(v < 1 ? 1 : v > 254 ? 254 : v); };
  for (int i = 0; i < 256; ++i) {
    const double x = (lumaStart + i) / lumaDivisor;
    // Video range luma below 16 gives a negative x, and pow of a negative base with a fractional
    // exponent is not a number. The curve is therefore mirrored and scaled. With g = 1, input 0
    // gives x = -16/219, then 219 * x + 16.5 = 0.5, which truncates to 0 and is clamped to 1.
    const double f = x >= 0 ? std::pow(x, g) : -0.25 * std::pow(-4.0 * x, g);
    glob->gamma.luma[i] = clamp(int(219.0 * f + 16.5));
    // Full range centre 128 gives 127 / 254 * 224 + 16.5 = 128.5, so neutral chroma stays 128, and
    // 255 becomes 240. In video range the scale cancels out and the entry equals its index, apart
    // from the clamp.
    glob->gamma.chroma[i] = clamp(int((chromaStart + i) / chromaDivisor * 224.0 + 16.5));
  }
  glob->gammaTablesBuilt = 1;
}

int32_t JVTDecoReadAvcC(HostRef description, uint8_t *spsBuffer, uint8_t *ppsBuffer, uint32_t *cleared,
                        uint32_t *compressedDataFormat, uint16_t *spsSizes, uint32_t *spsCount, uint16_t *ppsSizes,
                        uint32_t *ppsCount) {
  HostRef copy = 0;
  uint32_t size = 0;
  int32_t status = FetchAvcC(description, &copy, &size);
  if (status != 0) return status;
  uint32_t lengthSize = 0;
  // Tested after the fetch, so a missing 'avcC' is reported ahead of a null buffer. From here on
  // each path must reach the dispose at the end.
  if (spsBuffer == nullptr || ppsBuffer == nullptr || cleared == nullptr || compressedDataFormat == nullptr) {
    status = kComponentMemFullErr;
  } else {
    status = ParseAvcCRecord(HostHandleData(copy), size, &lengthSize, spsBuffer, spsSizes,
                             spsCount, ppsBuffer, ppsSizes, ppsCount, nullptr);
  }
  if (status == 0) {
    // Maps the size of the length field before each NAL unit to the library's framing constant. A
    // size of 3 fails here with -1, before the codec type is looked at, so this holds for 'h264'
    // descriptions too.
    switch (lengthSize) {
      case 1: *compressedDataFormat = kJVTLibCompressedDataFormat_NALU_Length1; break;
      case 2: *compressedDataFormat = kJVTLibCompressedDataFormat_NALU_Length2; break;
      case 4: *compressedDataFormat = kJVTLibCompressedDataFormat_NALU_Length4; break;
      default: status = -1; break;
    }
  }
  if (status == 0) {
    // Samples of an 'h264' description carry start codes, whatever the
    // record says.
    const int32_t descriptionSize = HostHandleGetSize(description);
    uint32_t codecType = 0;
    // A description too short to hold the codec type leaves it 0, which matches nothing, and the
    // framing from the record stands.
    if (descriptionSize >= int32_t(kImageDescriptionCodecTypeOffset + 4))
      std::memcpy(&codecType, HostHandleData(description) + kImageDescriptionCodecTypeOffset, 4);
    if (codecType == FourCC('h', '2', '6', '4'))
      *compressedDataFormat = kJVTLibCompressedDataFormat_NALU_With_StartCode;
    *cleared = 0;
  }
  HostDisposeHandle(copy);
  return status;
}

// Walks the 'uuid' extensions by their 1-based index until one carries the complexity identifier.
// When they run out, the host's own error ends the loop and is returned. The level is set to -1
// first, so a caller may ignore the status, as Preflight does.
int32_t JVTDecoReadComplexityLevelUUID(int32_t *level, HostRef description) {
  if (level == nullptr) return kComponentParamErr;
  *level = -1;
  for (int n = 1; n <= kMaxUuidExtensions; ++n) {
    HostRef copy = 0;
    const uint32_t got = DRXImageDescriptionGetExtension(description, &copy, kExtension_uuid, uint32_t(n));
    if (got != 0) return int32_t(got);
    if (copy == 0) return kComponentParamErr;
    HostHandleLock(copy);
    const int32_t size = HostHandleGetSize(copy);
    const uint8_t *bytes = HostHandleData(copy);
    const bool match = IsComplexityLevelUUID(bytes, size);
    // The level follows the 16-byte identifier, most significant byte first: bytes 00 00 01 02
    // give 258. It must be read before the handle is released below.
    if (match) *level = int32_t(uint32_t(bytes[16]) << 24 | uint32_t(bytes[17]) << 16 | uint32_t(bytes[18]) << 8 | bytes[19]);
    HostReleaseHandle(copy);
    if (match) return 0;
  }
  return kComponentParamErr;
}

void BuildNclcFromVui(const PictureGeometry *overview, uint8_t nclc[10]) {
  const uint32_t type = FourCC('n', 'c', 'l', 'c');
  // 2 means unspecified in the H.264 colour tables, and it stays when there is no geometry or no
  // colour description.
  uint16_t primaries = 2, transfer = 2, matrix = 2;
  if (overview != nullptr && overview->colourDescriptionFlag) {
    primaries = uint16_t(overview->colour_primaries);
    transfer = uint16_t(overview->transfer_characteristics);
    matrix = uint16_t(overview->matrix_coefficients);
  }
  // Codes 1 and 6 name the same transfer curve, and matrix codes 5 and 6 the same coefficients, so
  // each pair is folded into one. A stream with 6, 6, 5 yields 6, 1, 6.
  if (transfer == 6) transfer = 1;
  if (matrix == 5) matrix = 6;
  std::memcpy(nclc, &type, 4);
  std::memcpy(nclc + 4, &primaries, 2);
  std::memcpy(nclc + 6, &transfer, 2);
  std::memcpy(nclc + 8, &matrix, 2);
}

void SampleAspectRatioFromIdc(const PictureGeometry *overview, uint32_t spacing[2]) {
  // The sample aspect ratios of aspect_ratio_idc 1 to 13.
  static const uint16_t kSar[13][2] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11},
                                       {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}};
  spacing[0] = spacing[1] = 0;
  if (overview == nullptr) return;
  // The table starts at idc 1, hence the minus one: idc 2 gives 12:11. 255 means the stream
  // carries its own ratio. Any other value leaves 0:0.
  const uint32_t idc = overview->aspect_ratio_idc;
  if (idc >= 1 && idc <= 13) {
    spacing[0] = kSar[idc - 1][0];
    spacing[1] = kSar[idc - 1][1];
  } else if (idc == 255) {
    spacing[0] = overview->sar_width;
    spacing[1] = overview->sar_height;
  }
}

// Reads the stream's record and tells the host which pixel format, size and crop to expect. The
// decoder, picture size and alpha mode in the instance are changed after the checks have passed,
// so a refused description leaves them as they were.
int32_t Preflight(JVTDecoGlob *glob, DecoDecompressParams *params) {
  if (glob == nullptr || params == nullptr || params->capabilities == nullptr) return kComponentParamErr;
  DecoCapabilities *caps = params->capabilities;
  // The list handle is made once and kept until JVTDecoClose; later preflights reuse it.
  if (glob->wantedPixelFormats == 0) {
    int32_t status = 0;
    glob->wantedPixelFormats = HostAllocZeroedHandle(kWantedPixelFormatsSize, &status);
    if (glob->wantedPixelFormats == 0) return kComponentMemFullErr;
    WriteWantedPixelFormats(glob->wantedPixelFormats);
    params->wantedDestinationPixelTypes = glob->wantedPixelFormats;
    caps->wantedPixelSize = 0;
  }
  const HostRef description = params->imageDescription;
  const int32_t descriptionSize = HostHandleGetSize(description);
  // The one size check made before the width and height are read from the description further
  // down.
  if (description == 0 || descriptionSize < int32_t(kImageDescriptionMinSize)) return kComponentParamErr;

  HostRef copy = 0;
  uint32_t size = 0;
  int32_t status = FetchAvcC(description, &copy, &size);
  if (status != 0) return status;
  uint8_t sps[kDecoSpsBufferSize], pps[kDecoPpsBufferSize];
  uint16_t spsSizes[16], ppsSizes[32];
  uint32_t spsCount = 0, ppsCount = 0, lengthSize = 0;
  PictureGeometry overview{};
  uint8_t alphaMode = 0;
  status = JVTLibCompDecodeAVCDecoderConfigurationRecordAndCheckIfAlphaPresent(
      HostHandleData(copy), size, &lengthSize, sps, spsSizes, &spsCount, pps, ppsSizes,
      &ppsCount, &overview, &alphaMode);
  // Disposed before the status is examined, so success and failure both release it. The code below
  // works from the parsed geometry.
  HostDisposeHandle(copy);
  if (status != 0) {
    JVTCompLog("{Preflight} JVTLibCompDecodeAVCDecoderConfigurationRecordAndCheckIfAlphaPresent() returned err=%d, "
               "will bail ...\n",
               status);
    return status;
  }
  // Every size derived from the picture (the alpha buffer, the host's
  // destination) must fit: pictures beyond the largest level are refused.
  const uint64_t samples = uint64_t(overview.width) * overview.height;
  if (samples == 0 || samples > kDecoMaxPictureSamples || overview.cropRight > overview.width ||
      overview.cropBottom > overview.height || overview.cropLeft > overview.cropRight ||
      overview.cropTop > overview.cropBottom) {
    JVTCompLog("{Preflight} picture %ux%u out of range, will bail ...\n", overview.width, overview.height);
    return kComponentParamErr;
  }
  if (alphaMode != 1 && alphaMode != 3) alphaMode = 0;
  // A decoder made for another picture size cannot serve this description:
  // the next begin-band makes one from the new record.
  if (glob->decoder != nullptr && (glob->width != overview.width || glob->height != overview.height)) {
    JVTLibDecoDispose(glob->decoder);
    glob->decoder = nullptr;
  }
  glob->alphaMode = alphaMode;
  glob->width = overview.width;
  glob->height = overview.height;
  glob->videoFullRangeFlag = overview.video_full_range_flag;
  // With alpha the host gets no format list and a 32-bit pixel size, otherwise the '2vuy' list and
  // no pixel size.
  if (alphaMode != 0) {
    params->wantedDestinationPixelTypes = 0;
    caps->wantedPixelSize = 32;
  } else {
    WriteWantedPixelFormats(glob->wantedPixelFormats);
    params->wantedDestinationPixelTypes = glob->wantedPixelFormats;
    caps->wantedPixelSize = 0;
  }

  glob->sourceGammaLevel = kDecoGamma2_2;
  uint8_t nclc[kNclcSize];
  // The && order matters: nclc is filled when the property call succeeds and must not be read
  // otherwise. Matrix code 1 is BT.709; any other matrix, or no property, keeps the 2.2 set above.
  if (DRXImageDescriptionGetProperty(description, kPropertyClassDescription, kPropertyNclc, kNclcSize, nclc,
                                     nullptr) == 0 &&
      ReadU16(nclc + 8) == 1)
    glob->sourceGammaLevel = kDecoGamma709;

  params->imageWidth = glob->width;
  params->imageHeight = glob->height;
  HostRectAssign(&params->displayRect, int32_t(overview.cropLeft), int32_t(overview.cropTop),
                 int32_t(overview.cropRight), int32_t(overview.cropBottom));
  const uint8_t *record = HostHandleData(description);
  const uint16_t descriptionWidth = ReadU16(record + kImageDescriptionWidthOffset);
  const uint16_t descriptionHeight = ReadU16(record + kImageDescriptionHeightOffset);
  caps->flags = overview.cropLeft == 0 && overview.cropTop == 0 ? kCapabilityFlags
                                                                 : (kCapabilityFlags | kCapabilityCropOffset);
  // How far the coded picture exceeds the size in the description. A coded height of 1088 with a
  // described height of 1080 gives 8.
  caps->extendWidth = uint16_t(glob->width - descriptionWidth);
  caps->extendHeight = uint16_t(glob->height - descriptionHeight);
  caps->bandMin = uint16_t(glob->height);
  caps->bandInc = uint16_t(glob->height);

  glob->complexityLevel = -1;
  JVTDecoReadComplexityLevelUUID(&glob->complexityLevel, description);
  // The buffer was sized for an earlier preflight's picture. Pointer and size are cleared together
  // so that they agree.
  if (glob->alphaBuffer != nullptr) {
    AlignedFree16(glob->alphaBuffer);
    glob->alphaBuffer = nullptr;
    glob->alphaBufferSize = 0;
  }
  return 0;
}

int32_t JVTDecoInitialize(JVTDecoGlob *glob, DecoSubCodecCaps *caps) {
  if (glob == nullptr || caps == nullptr) return kComponentParamErr;
  caps->decompressRecordSize = sizeof(JVTDecoFrameRecord);
  // The numbers are offsets counted from 8, so 8 sets capability[0] and 26 sets capability[18].
  for (int offset : {8, 19, 20, 21, 26}) caps->capability[offset - 8] = 1;
  caps->capability[23 - 8] = 0;
  // This entry is written when the caller's record reports version 27 or later; an older record is
  // left untouched there.
  if (caps->version >= 27) caps->capability[27 - 8] = 1;
  return 0;
}
