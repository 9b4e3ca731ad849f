// The picture compression driver: for every submitted source frame the next
// picture in coding order is taken from frame ordering, its QP chosen, its
// slices coded as jobs on the thread pool, the reconstruction deblocked, and
// the encoded-frame information filled.
#pragma once

#include <cstdint>

#include "codec/ratecontrol/multipass_frames.h"
#include "codec/syntax/nal_units.h"

struct EncoderCore;
using MultiPassFrameTable = MultipassFrameTable;

// The per-picture results handed to the library's caller.
struct EncodedFrameInfo {
  uint8_t flags;            // frame flags collected since the last P picture
  uint8_t sliceType;
  uint8_t isIdr;
  uint8_t descriptorByte;   // the picture-type descriptor byte
  uint8_t syncSample;       // an I reference picture without further flags
  uint8_t isReference;
  uint8_t nonIdrReference;  // a reference picture other than IDR
  int8_t averageQp;         // rounded
  int8_t pictureQp;
  uint16_t textureValue;
  uint16_t motionValue0;
  uint16_t motionValue1;
  uint32_t duration;        // time-scale units of the source
  uint32_t elapsedTime;
  uint32_t bits;
  int32_t poc;
  uint32_t frameIndex;
  float frameRate;
  uint32_t bitRate;
  uint32_t presentationTime;
  uint16_t percentSkipped;
  uint16_t percentIntra;
};

// The core's output for the last coded picture: the slices' NAL units
// (header byte and RBSP each) in `nalus`.
struct EncoderOutputRecord {
  uint32_t coded;
  NaluPositionList nalus;
  EncodedFrameInfo info;
};

// Outcomes of CompressFrame.
constexpr int kCompressNoPicture = 0;
constexpr int kCompressCoded = 2;
constexpr int kCompressTakenNotCoded = 4;

int CompressFrame(EncoderCore *core, const MultiPassFrameTable *table, EncoderOutputRecord *out, bool notInitialPass,
                  uint32_t frameFlags, bool codingOff, bool allowSkipEncoding, int *outcome, bool alpha);
int CompressPicture(EncoderCore *core, const MultiPassFrameTable *table, EncoderOutputRecord *out, bool alpha);
int CompressSlices(EncoderCore *core, const MultiPassFrameTable *table, NaluPositionList *nalus, int alpha);
int CompPreparePicture(EncoderCore *core, const MultiPassFrameTable *table);
int CompFinishPicture(EncoderCore *core, const NaluPositionList *nalus);

// Whether the picture in coding is deblocked at all, and whether its slice
// jobs deblock it as they finish (picture-level threading, SSE2 only): each
// finished slice filters those of its macroblocks whose neighbours are final,
// the picture driver the rest after all slices, so that the result equals
// deblocking the whole picture afterwards.
bool CompPictureIsDeblocked(const EncoderCore *core);
bool CompSlicesDeblockPicture(const EncoderCore *core);
// The filter mode that every slice of the picture in coding starts from
// (0 standard, 1 off, 2 not across slice edges, 3 standard with offsets):
// the -lfd mode, off for a mode above 1 when -lfdQp is greater than the
// picture QP, and off for a picture that is not deblocked at all.
int CompSliceFilterMode(const EncoderCore *core);
