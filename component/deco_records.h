// The host records the decompressor reads and writes: the decompression
// parameter block of the preflight and of every band, the capabilities it
// announces, the sub-codec capability record of the initialisation, the
// frame-timing record, the band record and the per-frame record the host
// keeps for the decompressor. Fields stand in the order of the host's
// records; pointers and host references are host words wide.
#pragma once

#include <cstdint>

#include "host/host_abi.h"
#include "jvtlib/decoder.h"

// What the decompressor announces in the preflight.
struct DecoCapabilities {
  uint32_t flags;
  uint16_t wantedPixelSize;  // 0 for the wanted-format list, 32 for 32-bit pixels
  uint16_t extendWidth;      // coded width beyond the description's width
  uint16_t extendHeight;
  uint16_t bandMin;          // rows of the smallest band
  uint16_t bandInc;          // rows a band grows by
};

// The 8-byte host rectangle, as the host stores HostRectAssign's arguments.
struct DecoHostRect {
  int16_t left, top, right, bottom;
};

// The host's frame-timing record.
struct DecoFrameTime {
  uint32_t reserved[5];
  int32_t rate;  // 16.16 playback rate
  uint32_t reserved2[2];
  uint32_t flags;
};
constexpr uint32_t kDecoFrameTime_MayHaveBeenDecoded = 2;
constexpr uint32_t kDecoFrameTime_RateZero = 4;

// The decompression parameter block.
struct DecoDecompressParams {
  HostRef imageDescription;
  uint32_t frameNumber;
  uint32_t flags;             // kDecoParams_WantsGammaTables asks for gamma tables
  DecoCapabilities *capabilities;
  int16_t pixelDepth;
  uint32_t dstPixelFormat;    // 0: taken from pixelDepth
  uint32_t hostFeatureLevel;  // below 768 the decoder gets no timing flag
  const DecoFrameTime *frameTime;
  HostRef wantedDestinationPixelTypes;  // handle of a zero-terminated list of pixel formats
  uint32_t imageWidth;        // written by the preflight: the coded picture
  uint32_t imageHeight;
  DecoHostRect displayRect;   // written by the preflight: the cropped picture
  HostRef client;             // the client instance for property calls, or 0
};
constexpr uint32_t kDecoParams_WantsGammaTables = 0x800;
// The host's feature level from which the decoder gets the timing flag.
constexpr uint32_t kDecoHostFeatureLevelTiming = 768;

// The sub-codec capability record of the initialisation: its version, the
// size of the per-frame record the host is to keep, then capability bytes
// (byte k of `capability` stands at offset 8 + k of the host's record).
struct DecoSubCodecCaps {
  uint32_t version;
  uint32_t decompressRecordSize;
  uint8_t capability[20];
};

// The host's data-loading routine for a sample that is not wholly in memory:
// called with the address of the data pointer (or null), the bytes wanted
// (negative to move back) and its reference value; -39 at the end of the
// data counts as success.
using DecoDataLoadingRoutine = int16_t (*)(uint8_t **data, int32_t bytesNeeded, HostWord refCon);
constexpr int16_t kDecoDataLoadingEndOfData = -39;

struct JVTDecoFrameRecord;

// The band record the host hands every band request.
struct DecoBandRecord {
  uint8_t *baseAddr;  // destination
  int32_t rowBytes;
  uint8_t *data;      // the compressed sample; rewritten after a data-loading pass
  DecoDataLoadingRoutine dataLoadingRoutine;  // null when the sample is in memory
  HostWord dataLoadingRefCon;
  JVTDecoFrameRecord *frameRecord;
  uint8_t frameType;  // written by the begin-band
  HostRef pixelBuffer;  // the destination pixel buffer, or 0
  int32_t timeValue;    // handed to the decoder's timing when positive
};

// Frame types the begin-band writes.
constexpr uint8_t kDecoFrameType_Idr = 1;
constexpr uint8_t kDecoFrameType_Reference = 2;
constexpr uint8_t kDecoFrameType_NonReference = 3;

// The record the host keeps for each frame, of the size the initialisation
// declares (its sizeof). The host allocates that many bytes and hands them
// back without reading inside, so the record is only as large as its fields.
struct JVTDecoFrameRecord {
  uint32_t frameNumber;
  uint8_t frameType;
  uint8_t decoded;  // the library holds this frame decoded
  uint8_t drawn;    // the library wrote it to a destination
  uint32_t rate;    // 16.16
  uint32_t dataSize;
  JVTLibDecoTimeRecord timeRecord;
  HostRef client;
  uint8_t skip;     // neither decode nor draw this frame
  // Set by the draw from the pull: the decoder filled in part of the drawn
  // picture (slices lost, cut short or failing), and how many macroblocks.
  uint8_t concealed;
  uint32_t concealedMbs;
  // Set by the draw from the pull as well: reference pictures lost right
  // before the drawn picture (frame_num skips values the stream's SPS does
  // not allow it to skip), and the frame_num before and after the gap.
  uint16_t lostReferences;
  uint16_t frameNumBeforeGap;
  uint16_t frameNumAfterGap;
};

// Offsets of the host's image description record.
constexpr uint32_t kImageDescriptionCodecTypeOffset = 4;
constexpr uint32_t kImageDescriptionWidthOffset = 32;
constexpr uint32_t kImageDescriptionHeightOffset = 34;
constexpr uint32_t kImageDescriptionDataSizeOffset = 44;
constexpr uint32_t kImageDescriptionMinSize = 48;
