// The library's decoder interface: a decoder handle made from the parameter
// sets of a stream, compressed samples pushed in, decoded pictures pulled out
// in output order (into a caller's pixel record, or as cropped I420 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "jvtlib/formats.h"
#include "jvtlib/status.h"

// The decoder and its pictures, known to callers only through pointers.
struct JVTLibDecoHandle;
struct Frame;

// The decoder's option words, owned by the caller; JVTLibDecoNew writes the
// defaults back into it.
struct JVTLibDecoOptions {
  int32_t words[11];
};
constexpr int kDecoOptThreadCount = 0;      // 0: the processor count
constexpr int kDecoOptNoOwnThreadPool = 2;  // nonzero: no thread pool
constexpr int kDecoOptConfigWordB = 3;
constexpr int kDecoOptWord4 = 4;            // 0 -> 2, above 16 -> 16
constexpr int kDecoOptInitialFrames = 5;    // 0 -> 1
constexpr int kDecoOptWord6 = 6;            // 0 -> 8
constexpr int kDecoOptConfigWordC = 8;

// Decode timing of a sample: a time value, a flag word and the playback rate
// in 16.16 fixed point (0x10000 = 1.0).
struct JVTLibDecoTimeRecord {
  uint32_t timeValue;
  uint32_t flags;
  int32_t rate;
};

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
  // Written by the pull of a primary picture when it delivers one: what
  // JVTLibDecoGetFrameConcealment tells of it.
  uint8_t concealed;      // 1 when the decoder filled in part of the picture
  uint32_t concealedMbs;  // the macroblocks it filled in
  // And what JVTLibDecoGetFrameLostReferences tells of it.
  uint32_t lostReferences;     // reference pictures lost right before it
  uint32_t frameNumBeforeGap;  // frame_num of the last reference picture before them
  uint32_t frameNumAfterGap;   // the picture's own frame_num
};

// A compressed sample, or the two fields of a pair, collected for the push
// operations.
struct BufferHolder {
  uint32_t numSamples;  // host samples collected: 0, 1 or 2
  // The sample and the second part. After a pre-scan that split a field
  // pair, data[1] points inside the first sample's bytes: these are views,
  // the blocks the record owns are ownedBuffers.
  uint8_t *data[2];
  uint32_t size[2];
  uint32_t capacity[2];  // bytes of ownedBuffers
  JVTLibCompressedDataFormat format;
  uint32_t componentWords[2];
  uint32_t ppsByteSum[2];
  // Written by the pre-scan.
  uint8_t scanned;
  uint8_t fieldPicture;
  uint8_t isI;
  uint8_t isP;
  uint8_t isB;
  uint8_t isReference;
  uint8_t ownsBuffers;
  uint32_t numUnitsFirstPicture;
  uint8_t simplePair;
  uint8_t flag;
  // Blocks allocated for the samples (JvtMalloc), one per collected sample.
  uint8_t *ownedBuffers[2];
};

// An empty record that owns nothing.
void BufferHolderInit(BufferHolder *holder);
// Frees the blocks the record owns (never a view into them) and leaves it
// empty; nothing for a record that owns none.
void BufferHolderFree(BufferHolder *holder);

void InitTimeRecord(JVTLibDecoTimeRecord *record);

void DecoOptionsSetReportRefreshedSlices(uint32_t *optionBits);
void DecoOptionsSetReportSkippedSlices(uint32_t *optionBits);
void DecoOptionsSetBit16(uint32_t *optionBits);
uint32_t DecoOptionsTestReportRefreshedSlices(uint32_t optionBits);
uint32_t DecoOptionsTestReportSkippedSlices(uint32_t optionBits);
uint32_t DecoOptionsTestBit16(uint32_t optionBits);

// spsBytes holds spsCount SPS NAL units back to back (header byte first,
// emulation prevention removed), spsSizes their lengths; the same for the
// PPS. 0 with *outHandle, or the failing step's status with *outHandle null.
int JVTLibDecoNew(JVTLibDecoHandle **outHandle, const uint8_t *spsBytes, const uint32_t *spsSizes, uint32_t spsCount,
                  const uint8_t *ppsBytes, const uint32_t *ppsSizes, uint32_t ppsCount, uint32_t reserved,
                  JVTLibDecoOptions *options, uint32_t optionBits, uint8_t dpbModelFlag);
void JVTLibDecoDispose(JVTLibDecoHandle *handle);

uint32_t JVTLibDecoGetWidthInMbs(const JVTLibDecoHandle *handle);
uint32_t JVTLibDecoGetHeightInMapUnits(const JVTLibDecoHandle *handle);
uint32_t JVTLibDecoGetFrameMbsOnlyFlag(const JVTLibDecoHandle *handle);
// The structure code (1 frames only, 3 field pictures, 4 MBAFF) of the
// first stored SPS; 1 for a null handle.
uint32_t JVTLibDecoGetStructureCode(const JVTLibDecoHandle *handle);

int JVTLibDecoCheckFrameType(uint32_t widthInMbs, uint32_t heightInMapUnits, uint32_t format, uint32_t size,
                             uint8_t *data, uint32_t *outIsIdr, uint32_t *outRefBits);
int JVTLibDecoReinstatePossiblyAlreadyDisplayedFrame(JVTLibDecoHandle *handle, uint32_t sampleId);

int JVTLibDecoPushCompressedPicture(uint32_t sampleId, uint32_t format, uint32_t size,
                                    const JVTLibDecoTimeRecord *timing, const uint8_t *data,
                                    JVTLibDecoHandle *handle, uint32_t structureCode, uint32_t *outFieldPicFlag,
                                    uint32_t mode, uint32_t auxFlag, uint32_t reusedSample);
int JVTLibDecoPushCompressedPictureWhenDecodingVideoAndAlpha(uint32_t sampleId, uint32_t format, uint32_t size,
                                                             const JVTLibDecoTimeRecord *timing, const uint8_t *data,
                                                             JVTLibDecoHandle *handle, uint32_t structureCode,
                                                             uint32_t *outFieldPicFlag, uint32_t mode,
                                                             uint32_t auxFlag, uint32_t reusedSample);
int JVTLibDecoScanSample(BufferHolder *sampleRecord, JVTLibDecoHandle *handle);
int JVTLibDecoPushAndPull(uint32_t sampleId, BufferHolder *sampleRecord, JVTLibDecoHandle *handle,
                          PixelData *destination, uint32_t structureCode, const JVTLibDecoTimeRecord *timing);
int JVTLibDecoPushSample(uint32_t sampleId, uint32_t format, uint32_t size, const JVTLibDecoTimeRecord *timing,
                         const uint8_t *data, JVTLibDecoHandle *handle, uint32_t structureCode);
// JVTLibDecoPushSample with the destination that JVTLibDecoPushAndPull takes.
int JVTLibDecoPushSampleToDestination(uint32_t sampleId, uint32_t format, uint32_t size,
                                      const JVTLibDecoTimeRecord *timing, const uint8_t *data,
                                      JVTLibDecoHandle *handle, PixelData *destination, uint32_t structureCode);
int JVTLibDecoPushAndOutput(uint32_t sampleId, uint32_t format, uint32_t size, const JVTLibDecoTimeRecord *timing,
                            const uint8_t *data, JVTLibDecoHandle *handle, PixelData *destination,
                            uint32_t *outDelivered, uint32_t reserved, uint32_t structureCode, uint32_t outputArgA,
                            const void *outputArgB);
int JVTLibDecoPushVideoAndAlpha(uint32_t sampleId, uint32_t format, uint32_t size, const JVTLibDecoTimeRecord *timing,
                                const uint8_t *data, JVTLibDecoHandle *handle, PixelData *destination,
                                PixelData *alphaDestination, uint32_t *outDelivered, uint32_t structureCode,
                                uint32_t outputArgA, const void *outputArgB);

// Collects one host sample (at most two) into the record's own buffer and
// classifies it. 0, -50 for a full record, -108 without memory.
int BufferHolderAddSample(BufferHolder *holder, const uint8_t *data, uint32_t size, JVTLibDecoHandle *handle);
// 1 when the sample's first decodable slice is a field picture, else 0; the
// sample (start-code framing) is read, not changed.
uint32_t JVTLibDecoCheckFieldSample(uint32_t size, uint8_t *data, JVTLibDecoHandle *handle, BufferHolder *sampleRecord);

// The slices of the last decoded picture that were refreshed (or skipped),
// as 16-bit slice numbers, kept when the decoder was made with the report
// bits.
uint32_t DecoGetRefreshedSliceCount(const JVTLibDecoHandle *handle);
const uint16_t *DecoGetRefreshedSliceList(const JVTLibDecoHandle *handle);
uint32_t DecoGetSkippedSliceCount(const JVTLibDecoHandle *handle);
const uint16_t *DecoGetSkippedSliceList(const JVTLibDecoHandle *handle);

// outputArgB: the caller's gamma tables (256 luma entries, then 256 chroma
// entries) or null; the '2vuy' rows map every luma sample through the luma
// table, chroma is written as decoded. outputArgA: the caller's gamma flag,
// handed on and not read.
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

// Whether the decoder concealed part of a pulled picture: 1 when picture
// recovery filled in macroblocks that no slice gave it (a slice lost, cut
// short or failing to decode), else 0. *outConcealedMbs receives the
// macroblocks filled in, of both fields of a field pair, and *outTotalMbs
// the macroblocks of the whole frame; either may be null. A concealed
// picture whose slices failed after covering every macroblock counts 0.
// 0 with both counts 0 for a null handle or frame.
uint32_t JVTLibDecoGetFrameConcealment(const JVTLibDecoHandle *handle, const Frame *frame, uint32_t *outConcealedMbs,
                                       uint32_t *outTotalMbs);

// Reference pictures lost right before a pulled picture in decoding order:
// the frame_num values that the stream skipped after its last reference
// picture although its sequence parameter set allows no gap in frame_num
// (whole pictures dropped), counted before either field of a field pair. A
// gap across frame_num 0 counts as a restart at a lost IDR picture when
// that loses fewer: frame_num's own value.
// *outFrameNumBefore receives the frame_num of the last reference picture
// before the gap and *outFrameNumAfter the picture's own; either may be
// null. 0 with both 0 when no reference picture went missing, for a stream
// whose SPS allows gaps, and for a null handle or frame.
uint32_t JVTLibDecoGetFrameLostReferences(const JVTLibDecoHandle *handle, const Frame *frame,
                                          uint32_t *outFrameNumBefore, uint32_t *outFrameNumAfter);

// Cropped 4:2:0 planes of a decoded frame, whole frame height (both fields of
// a field pair): luma width x height bytes into y, then the Cb and Cr planes
// of (width / 2) x (height / 2) bytes each. Returns the bytes written, or 0
// when the frame has no planes or out holds fewer than needed.
uint32_t JVTLibDecoCopyFrameI420(const JVTLibDecoHandle *handle, const Frame *frame, uint8_t *out, uint32_t capacity,
                                 uint32_t *outWidth, uint32_t *outHeight);
