// One picture of the codec library: a source picture being coded, a
// reconstructed reference of the encoder, or a decoded picture waiting to be
// referenced and output. Frames live in a FramePool (frame_pool.h).
#pragma once

#include <cstdint>

#include "codec/core/decode_complexity.h"
#include "codec/core/frame_motion_info.h"
#include "codec/core/frame_pixels.h"
#include "codec/core/texture_stats.h"

struct BlockPool;
struct PicMotionField;

// Deblocking buffers a picture keeps for deblocking at output.
constexpr int kFrameDeblockBuffers = 5;
// POC of a field the frame does not have.
constexpr int32_t kFrameNoFieldOrderCnt = 0x7FFFFFFF;

struct Frame {
  uint8_t isPlaceholder;  // created without planes (structure code 2)
  uint8_t consumerHold;   // a consumer outside buffer management holds it
  uint8_t inGop;          // sits in a GOP list of buffer management
  uint8_t isConcealed;    // picture recovery concealed missing macroblocks
  FramePixels pixels;
  PicMotionField *motionField;
  uint32_t sampleID;
  uint32_t pictureId;  // decoder: 1000 x (field_pic_flag + 1) + frame_num
  uint32_t displayIndex;
  int32_t PicOrderCnt;
  int32_t TopFieldOrderCnt;     // kFrameNoFieldOrderCnt without a top field
  int32_t BottomFieldOrderCnt;  // kFrameNoFieldOrderCnt without a bottom field
  int32_t FrameNumWrap;
  uint32_t FrameNum;
  int32_t LongTermFrameIdx;  // -1 when none
  uint8_t postProcessingOn;
  uint8_t deblockingMode;  // 1: deblock when the picture is output
  uint8_t outputLayout;    // 1: dithered output; 4: reported to the caller
  uint32_t encoderWord0;
  uint32_t encoderWord1;
  Frame *pairedField;
  uint8_t encoderByte0;
  uint8_t fieldPosition;
  uint8_t isFieldPicture;
  uint8_t pixTypeClass;  // 1 decoder frames, 0 encoder frames
  uint8_t isLongTerm;
  uint8_t encoderByte1;
  // Picture-type block (PixTypeInfo::CopyToFrame).
  uint8_t auxByte0;
  uint8_t auxByte1;
  uint8_t auxByte2;
  uint8_t picTypeSpare;
  uint8_t sliceType;
  uint8_t idrFlagB;
  uint8_t isIdr;
  uint8_t isReference;
  uint8_t encoderByte2;
  uint8_t plainFlag;
  uint8_t frameClass;
  uint8_t isComplete;
  uint8_t isDisplayed;
  uint8_t notForOutput;
  uint8_t convertedFlag;
  uint8_t layerByte;
  uint32_t postProcessingRate;  // 16.16; post-processing at output only up to 0x10000
  // Exchanged with the loop filter; AlignedAlloc16 blocks, freed with the
  // frame.
  void *deblockBuffers[kFrameDeblockBuffers];
  FlatnessInfo flatnessInfo;
  TextureStats textureStats;
  FrameMbMotionCandidates motionCandidates;
  FrameMotionInfo motionInfo;
  uint32_t sourceBitRate;
  float sourceFrameRate;
  uint32_t presentationTime;  // the caller's time of the source picture
  // Analysis status.
  uint8_t analysisByte0;
  uint8_t analysisByte1;
  uint32_t analysisWord;
  uint8_t analysisByte2;
  uint8_t analysisByte3;
  DecodeComplexityInfo decodeComplexityInfo;
  DecodeComplexityOptions decodeComplexityOptions;
  // Encoder source analysis: the caller's per-frame requests, the results of
  // the precompressor and the frame-type decision.
  uint8_t forcedIdrRequest;   // set with the source frame
  uint8_t referenceRequest;   // set with the source frame: code it as a reference
  uint8_t fieldCoding;        // the frame is coded as two fields
  uint8_t allSkipped;         // this trial codes every P and B macroblock skipped
  uint8_t textureLevel;
  uint32_t distanceToIdr;     // pictures since the last IDR picture, 0 for one
  uint32_t sceneChange;       // nonzero: the frame starts a scene
  float planeSimilarity;      // correlation of the luma plane with the previous frame
  uint16_t frameMotionCost;   // average motion cost against the previous frame
  int8_t pictureQp;           // the QP the encoder coded the picture with
  // Decoder: the macroblocks picture recovery filled in (those of this
  // record's own picture, one field of a field pair); cleared with the
  // concealed flag.
  uint32_t concealedMbs;
  // Decoder: reference pictures lost right before this picture in decoding
  // order (frame_num values skipped where the stream allows no gap), the
  // frame_num of the last reference picture before them and this
  // picture's own (as coded: a later reset to 0 leaves it); all 0 without
  // such a gap.
  uint32_t lostRefFrames;
  uint32_t frameNumBeforeGap;
  uint32_t frameNumAfterGap;
};

// Creates a frame of width x height samples with the given structure code
// (0 encoder, 1 frames only, 2 no planes, 3 field pictures, 4 MBAFF), one
// motion arena per worker and chunks from `pool`. 0 and *out; or the error
// (-108 for memory, -50 for a size or code out of range) with *out null and
// nothing left allocated.
int FrameNew(Frame **out, uint32_t width, uint32_t height, uint32_t structureCode, uint32_t arenaCount,
             BlockPool *pool);
// Frees everything the frame owns and the record; nothing for null.
void FrameDispose(Frame *frame);
// Prepares a frame for reuse: picture type of an I picture, holds and flags
// cleared, derived planes stale, motion storage back to the pool, motion
// costs and decode-complexity records reset. Planes and class byte stay.
void FrameReset(Frame *frame);

// The pixType class byte in both copies (the frame and its pixels).
void FrameSetPixTypeClass(Frame *frame, uint8_t pixTypeClass);
void FrameClearAnalysisStatus(Frame *frame);
void FrameClearLeadingBytes(Frame *frame);
