// The compressor's instance record and the handlers that open and close it,
// answer its codec information and bound its compressed frame size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_abi.h"
#include "jvtlib/stream_support.h"
#include "jvtlib/encoder.h"

// What the host answers for a request a component does not implement.
constexpr int32_t kComponentUnimplemented = static_cast<int32_t>(0x80008002u);
constexpr int32_t kComponentParamErr = -50;
constexpr int32_t kComponentMemFullErr = -108;

// Source frames an instance holds while their encoded frames are pending.
constexpr int kJVTComp_MaxQueuedFrames = 100;

// Both components' records begin with these three fields; the dispatchers
// read the delegate through them.
struct ComponentInstanceHead {
  HostRef self;
  HostRef delegate;  // the host's base image codec, 0 when its open failed
  HostRef target;
};

struct DataRateLimit {
  int32_t dataSize;     // bytes
  float dataDuration;   // seconds
};

struct JVTCompGlob {
  ComponentInstanceHead head;
  uint32_t description[5];  // type, subtype, manufacturer, flags, flags mask
  int32_t width;
  int32_t height;
  JVTLibCompHandle *encoder;
  int32_t compressedDataFormat;
  // The conversion of sources into the '2vuy' pictures the encoder takes:
  // the tables of 32-bit sources, made with the first one and filled again
  // whenever the source gamma has changed since, and two 16-byte aligned
  // blocks (the planar 4:2:0 picture of a 32-bit source, and the '2vuy'
  // picture padded to whole macroblocks).
  ColorConversionTables *gammaTables;
  void *converted2vuyBuffer;
  void *convertedPlanarBuffer;
  size_t converted2vuyBufferSize;  // bytes of converted2vuyBuffer
  size_t convertedPlanarBufferSize;
  // The gamma of 32-bit sources: the level of the last source frame of the
  // session that carried one, 2.2 until then (each session preparation
  // starts again from 2.2).
  uint32_t sourceGammaLevel;  // 16.16
  uint32_t gammaTablesLevel;  // 16.16, the level gammaTables hold; 0 before they are filled
  HostRef session;
  HostRef sessionOptions;
  HostRef multiPassStorage;
  HostRef queue[kJVTComp_MaxQueuedFrames];
  int32_t queuedFrameCount;
  HostRef imageDescription;
  int32_t codedBufferSize;
  int32_t passDecodeOrderIndex;
  int32_t countingPass;
  int32_t submittedFrameCount;
  DataRateLimit dataRateLimit;
  uint8_t drxSimpleBoundaryConditions[2];
  uint8_t mpSuAnswer;
  int32_t profile;
  int32_t level;
  int32_t usage;
  int32_t allowTemporalCompression;
  int32_t allowFrameReordering;
  int32_t multiPass;
  int32_t quality;
  int32_t secondQuality;
  int32_t expectedFrameRate;  // 16.16 frames a second
  int32_t maxKeyFrameInterval;
  int32_t maxPartialSyncFrameInterval;
  int32_t numberOfFramesToEncode;
  int32_t targetBitsPerSec;
  int32_t limitGopSizeInBufferControl;
  int32_t createVUIandBufferPeriodSEI;
  int32_t numberOfReferenceFrames;
  int32_t numberOfNonReferenceFrames;
  int32_t videoFullRange;
  int32_t colourPrimaries;
  int32_t transferCharacteristics;
  int32_t matrixCoefficients;
  int32_t pixelAspectRatio;
  int32_t aspectRatioWidth;
  int32_t aspectRatioHeight;
  int32_t videoFormat;
  JVTLibCompHandle *alphaEncoder;
  int16_t encodeAlpha;
  int32_t maxFrameDelayCount;
  float rateScale;
};

// The host rectangle: top, left, bottom, right.
struct HostRect {
  int16_t top, left, bottom, right;
};

constexpr int32_t kCompCodecInfoResourceId = -18061;
constexpr uint32_t kCodecInfoSize = 72;

// Selector -1: allocates and registers the record, writes its defaults and
// opens the delegate. 0, -108, or the delegate's open error (the record stays
// registered with no delegate).
int32_t JVTCompOpen(JVTCompGlob *storage, HostRef self);
// Selector -2: closes the delegate, disposes the encoders and frees what the
// record owns, then the record. 0.
int32_t JVTCompClose(JVTCompGlob *glob, HostRef self);
// Selector 0: the 72-byte codec information from the public resource.
int32_t JVTCompGetCodecInfo(JVTCompGlob *glob, void *info);
// Reached by no selector. The second quality: 512 stored through `quality`
// (and 0 through `flags`) when given, and that value kept in the record. 0,
// or -50 without a record.
int32_t JVTCompSetSecondQuality(JVTCompGlob *glob, HostWord, HostWord, HostWord, HostWord, int32_t *quality,
                                int32_t *flags);
// Reached by no selector. The time the encoder's multipass frame cache holds
// for `frameTime` (see JVTLibCompLookupFrameTime): 0 without a record, else
// the library's answer (-1 without an encoder or a cache, or for a time not
// in it).
int32_t JVTCompLookupFrameTime(JVTCompGlob *glob, const int64_t *frameTime, HostWord, int64_t *result);
// Selector 2: 16 bytes a pixel of the rectangle for depths up to 32, 4 above.
// 0, or -50 for a missing rectangle or size, or a rectangle whose byte count
// does not fit 32 bits.
int32_t JVTCompGetMaxCompressionSize(JVTCompGlob *glob, HostRef sourcePixels, const HostRect *sourceRect,
                                     int16_t depth, uint32_t quality, int32_t *size);
