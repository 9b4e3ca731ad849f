// Decoded pictures out of the decoder: the next picture in output order (or
// the picture of a sample id) into the caller's pixel record, with the
// handling of lone fields and of the alpha plane of video+alpha streams.
#pragma once

#include <cstdint>

struct Frame;
struct FramePixels;
struct JVTLibDecoHandle;
struct LoopFilterInfo;

// The pixel record shared by the encoder's source pictures and the
// decoder's destination. The pull reads base, rowBytes and writes the
// geometry, crop and field words.
struct PixelData {
  uint8_t *base;
  uint32_t word1;
  int32_t rowBytes;
  uint32_t pixFormat;
  uint32_t width;         // decoder: coded picture width
  uint32_t croppedWidth;  // crop right edge - crop left
  uint32_t height;        // coded picture height
  uint32_t rows;          // rows to output
  uint32_t croppedRows;   // crop bottom edge - crop top
  uint32_t cropLeft;
  uint32_t cropRight;     // exclusive
  uint32_t cropTop;
  uint32_t cropBottom;    // exclusive
  uint32_t requestByte;
  uint32_t fieldFlag;     // decoder: a field is pending for frame geometry
  uint32_t parity;        // 1 for a bottom field
  uint32_t secondField;
  uint32_t noPicture;     // 1 when the push-and-pull delivered nothing
  uint32_t word18;
  uint32_t duration;
  uint32_t elapsedTime;
  uint32_t timeScale;
  uint32_t frameNumber;
  uint32_t planarSwitch;
  uint8_t chromaGrey;
  uint8_t layout4;        // 1 when the frame's output layout code is 4
};

// The loop filter's destination row bytes that tell the next pull to leave
// the destination alone.
constexpr int32_t kLoopFilterKeepDestination = -13579246;

int JVTLibDecoPullDecodedFrame(PixelData *destination, JVTLibDecoHandle *handle, uint32_t sampleId, uint32_t byId,
                               int32_t alphaRowBytes, uint32_t *outDelivered, uint32_t outputArgA,
                               const void *outputArgB, uint32_t mode, uint32_t auxFlag, Frame **outFrame,
                               uint32_t searchMode, uint32_t frameGeometry);
int JVTLibDecoPullAndOutputFrame(JVTLibDecoHandle *handle, uint32_t sampleId, uint32_t byId, PixelData *destination,
                                 uint32_t *outDelivered, uint32_t structureCode, uint32_t outputArgA,
                                 const void *outputArgB, uint32_t frameGeometry, uint32_t ratePositive);
int JVTLibDecoPullAndOutputFrameWithAlpha(JVTLibDecoHandle *handle, uint32_t sampleId, uint32_t byId,
                                          PixelData *destination, PixelData *alphaDestination, int32_t alphaRowBytes,
                                          uint32_t *outDelivered, uint32_t structureCode, uint32_t outputArgA,
                                          const void *outputArgB, uint32_t mode);

// The planes that hold a frame's output: its own, or its paired field's for
// the second field of a pair; null when that paired field is missing.
const FramePixels *FrameGetOutputPixels(const Frame *frame);
void LF_SetMbStatesCopy(uint32_t first, LoopFilterInfo *lfi, uint32_t last, uint8_t value);

// Cropped 4:2:0 planes of a decoded frame, whole frame height (both fields of
// a field pair): luma width x height bytes into y, then the Cb and Cr planes
// of (width / 2) x (height / 2) bytes each. Returns the bytes written, or 0
// when the frame has no planes or out holds fewer than needed.
uint32_t JVTLibDecoCopyFrameI420(const JVTLibDecoHandle *handle, const Frame *frame, uint8_t *out, uint32_t capacity,
                                 uint32_t *outWidth, uint32_t *outHeight);
