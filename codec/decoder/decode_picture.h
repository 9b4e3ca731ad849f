// Access-unit and picture decoding: the first slice header, the picture set-up
// of buffer management, the slice batch on the decoder's thread pool, the
// concealment of macroblocks no slice decoded, the end of the deblocking, the
// slice reports and the reference marking after the picture.
#pragma once

#include <cstdint>

struct DecoContext;
struct Frame;
struct JVTLibDecoHandle;

constexpr int32_t kInvalidMbIndex = -1;

// One slice unit of the picture being decoded; one slice task each.
struct SliceDecoParam {
  int32_t result;
  int32_t firstMbIdx;  // kInvalidMbIndex until the header is read
  int32_t lastMbIdx;   // kInvalidMbIndex until a macroblock is decoded
  DecoContext *decoContext;
  JVTLibDecoHandle *handle;
  const uint8_t *data;
  uint32_t size;
  uint32_t sliceIndex;  // the slice id of the loop filter
  uint32_t refreshed;   // no inter macroblock
  uint32_t skipped;     // no macroblock went through the macroblock layer
  uint32_t decodeAlpha;
};

int DecodeAccessUnit(uint8_t *const *starts, const int32_t *sizes, uint32_t count, uint32_t sampleId,
                     uint32_t structureCode, DecoContext *context, JVTLibDecoHandle *handle,
                     uint32_t *outFieldPicFlag, uint32_t decodeAlpha, uint32_t auxFlag, uint8_t postProcessing,
                     uint8_t deblocking, uint8_t dithering, int32_t rate);
int DecodePicture(uint8_t *const *starts, const int32_t *sizes, uint32_t count, uint32_t sampleId,
                  uint32_t structureCode, DecoContext *context, JVTLibDecoHandle *handle, uint32_t *outFieldPicFlag,
                  uint32_t decodeAlpha, uint32_t auxFlag, uint8_t postProcessing, uint8_t deblocking,
                  uint8_t dithering, int32_t rate);

// limits[i]: the address where unit i's slice must stop, the first
// macroblock of the next slice in address order (totalMbs for the last).
// Of two slices with one start the later unit gets an empty range.
// Auxiliary slices are bounded among themselves.
int FindSliceMbLimits(uint8_t *const *starts, const SliceDecoParam *params, uint32_t count, bool mbaffFrame,
                      uint32_t totalMbs, uint32_t *limits);
uint32_t GetNumMbsProcessedInPic(const SliceDecoParam *params, uint32_t count);
int RecoverPicture(DecoContext *context, uint32_t count, const SliceDecoParam *params, Frame *concealSource,
                   Frame *frame);
// Removes the decoded range [first, last] from the hole list; a hole that
// contains it shrinks or splits (the second part appended at *count, which
// must have room). Holes with start and end -1 are empty.
void SubtractRangeFromHoles(int32_t first, int32_t last, int32_t *holeStarts, int32_t *holeEnds, uint32_t *count);
