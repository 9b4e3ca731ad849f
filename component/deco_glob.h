// The decompressor's instance record and its requests: open, close, codec
// information, the gamma requests, the preflight that reads the stream's
// 'avcC', the initialisation, and then per frame the band requests that
// push each sample into the library's decoder and pull the picture into the
// host's destination.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"
#include "component/deco_records.h"
#include "host/host_abi.h"
#include "jvtlib/decoder.h"

struct PictureGeometry;

constexpr int32_t kDecoCodecInfoResourceId = -18060;
// 16.16 gammas: 2.2, and the 2.2222 of BT.709 sources.
constexpr uint32_t kDecoGamma2_2 = 0x23333;
constexpr uint32_t kDecoGamma709 = 0x238E4;
constexpr uint32_t kDecoGammaRatioOne = 0x10000;
constexpr uint32_t kDecoPixelFormat32ARGB = 32;
constexpr uint32_t kDecoSpsBufferSize = 1500;
constexpr uint32_t kDecoPpsBufferSize = 3000;
// A picture the decoder is made for holds at most this many luma samples
// (the largest level's frame size), so that every size derived from it fits.
constexpr uint64_t kDecoMaxPictureSamples = 139264ull * 256;

// Status codes of the decompressor.
constexpr int32_t kDecoSizeOverflowErr = -30;
constexpr int32_t kDecoAlphaBufferErr = -8960;
constexpr int32_t kDecoReinstateErr = -8969;
constexpr int32_t kDecoHostFieldOrderErr = -8989;

struct JVTDecoGammaTables {
  uint8_t luma[256];
  uint8_t chroma[256];  // follows the luma table: the library gets the pair
};

struct JVTDecoGlob {
  ComponentInstanceHead head;  // self, delegate, target
  HostRef imageDescription;    // of the frame being decoded
  HostRef wantedPixelFormats;  // '2vuy', 0
  uint32_t destinationPixelFormat;
  uint32_t videoFullRangeFlag;
  uint32_t width;   // coded picture
  uint32_t height;
  uint32_t sourceGammaLevel;  // 16.16
  uint32_t sourceGammaSubstituted;
  uint32_t gammaRatio;        // 16.16, source over destination
  JVTDecoGammaTables gamma;
  uint32_t gammaTablesBuilt;  // 1 once JVTDecoSetUpGamma filled `gamma`
  uint32_t cpuArchitecture;
  uint32_t hasSSE2;
  uint32_t processorCount;
  uint32_t cpuMHz;  // kDecoCpuInfoNotRead until read
  JVTLibDecoHandle *decoder;
  int32_t complexityLevel;  // -1 without a complexity extension
  uint32_t compressedDataFormat;
  uint32_t usage;
  uint8_t alphaMode;        // 0, or 1 or 3 with an alpha channel
  uint8_t *alphaBuffer;     // AlignedAlloc16: '2vuy' rows, then the alpha plane
  uint64_t alphaBufferSize;
  uint8_t *sampleBlock;     // host block
  int32_t sampleBlockCapacity;
  int32_t lastFailedFrame;
};

constexpr uint32_t kDecoCpuInfoNotRead = 777;

// Selector -1: 0, -108, or the delegate's open error (the record stays
// registered). Selector -2: 0.
int32_t JVTDecoOpen(JVTDecoGlob *storage, HostRef self);
int32_t JVTDecoClose(JVTDecoGlob *glob, HostRef self);
// Selector 0: the 72-byte codec information. 0, -50 or the host's error.
int32_t JVTDecoGetCodecInfo(JVTDecoGlob *glob, void *info);
// Selectors 0x28 and 0x29. 0.
int32_t JVTDecoRequestGammaLevel(JVTDecoGlob *glob, uint32_t sourceGamma, uint32_t destinationGamma,
                                 uint32_t *answer);
int32_t JVTDecoGetSourceDataGammaLevel(JVTDecoGlob *glob, uint32_t *gamma);
// Selector 0x200.
int32_t Preflight(JVTDecoGlob *glob, DecoDecompressParams *params);
// Selector 0x201. 0.
int32_t JVTDecoInitialize(JVTDecoGlob *glob, DecoSubCodecCaps *caps);

// The 'avcC' of the description: the parameter sets with their emulation
// prevention removed and the samples' framing. 0, -108 for a null buffer, -1
// for a length size the samples cannot have, or the host's or the reader's
// error.
int32_t JVTDecoReadAvcC(HostRef description, uint8_t *spsBuffer, uint8_t *ppsBuffer, uint32_t *cleared,
                        uint32_t *compressedDataFormat, uint16_t *spsSizes, uint32_t *spsCount, uint16_t *ppsSizes,
                        uint32_t *ppsCount);
// The level of the first complexity 'uuid' extension; -1 and the host's
// status when there is none.
int32_t JVTDecoReadComplexityLevelUUID(int32_t *level, HostRef description);
void JVTDecoSetUpGamma(JVTDecoGlob *glob);
// The 10-byte 'nclc' record (native order) from the SPS's colour description.
void BuildNclcFromVui(const PictureGeometry *overview, uint8_t nclc[10]);
// The sample aspect ratio of aspect_ratio_idc, 0:0 when unknown or missing.
void SampleAspectRatioFromIdc(const PictureGeometry *overview, uint32_t spacing[2]);

// Selectors 0x202 (begin), 0x20f (decode), 0x203 (draw), 0x204 (end), 0x205
// and 0x206 (queue start and stop).
int32_t JVTDecoBeginBand(JVTDecoGlob *glob, DecoDecompressParams *params, DecoBandRecord *band, uint32_t flags);
int32_t JVTDecoDecodeBand(JVTDecoGlob *glob, DecoBandRecord *band, uint32_t flags);
int32_t JVTDecoDrawBand(JVTDecoGlob *glob, DecoBandRecord *band);
int32_t JVTDecoEndBand(JVTDecoGlob *glob, DecoBandRecord *band, int16_t result, uint32_t flags);
int32_t JVTDecoQueueStarting(JVTDecoGlob *glob);
int32_t JVTDecoQueueStopping(JVTDecoGlob *glob);
// Selector 8: the length of the host block at `data`. 0 or -50.
int32_t JVTDecoGetCompressedImageSize(JVTDecoGlob *glob, HostWord unused1, const uint8_t *data, HostWord unused2,
                                      HostWord unused3, int32_t *size);
// Selector 0x10: *equivalent = 1 when a description decodes with this
// instance's decoder. 0, or -50 with 0 in *equivalent.
int32_t JVTDecoIsImageDescriptionEquivalent(JVTDecoGlob *glob, HostRef description, uint8_t *equivalent);

// The copy of a sample into *block (grown to five times the sample when too
// small), loading it through the host's routine when it streams. 0, -30, -108
// or the routine's error.
int32_t JVTDecoReadSampleData(DecoBandRecord *band, uint32_t dataSize, uint8_t **block, int32_t *capacity);

// '2vuy' rows plus an alpha plane (width bytes a row, after the rows) into
// 32-bit A, R, G, B pixels. coefficients: luma scale, Cb to G, Cr to G, Cb to
// B, Cr to R, scaled by 32768.
void JVTDecoPackVideoAndAlpha32(uint32_t width, uint32_t height, const uint8_t *source, int32_t sourceRowBytes,
                                uint8_t *destination, int32_t destinationRowBytes, const int32_t coefficients[5]);
extern const int32_t kDecoCoefficientsBT709[5];
extern const int32_t kDecoCoefficientsBT601[5];
