// The encoder core: the per-stream state of one encoder handle (a second
// handle, and so a second core, codes an alpha channel). It derives the
// parameter sets from the parameter record, owns the thread pool, the slice
// contexts, the frame pool and the loop-filter state, orders the source
// frames and codes them picture by picture.
#pragma once

#include <cstdint>

#include "codec/core/block_pool.h"
#include "codec/core/frame_stats.h"
#include "codec/core/frame_pool.h"
#include "codec/core/thread_pool.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/encoder/rate_control_glue.h"
#include "codec/encoder/slice_feedback.h"
#include "codec/encoder/slice_jobs.h"
#include "codec/syntax/nal_units.h"
#include "codec/syntax/param_sets.h"
#include "codec/syntax/sei_writer.h"

struct Frame;
struct LoopFilterInfo;
struct MbClassMap;
struct jvtLibParams;

struct EncoderCore {
  BlockPool blockPool;
  uint32_t pendingFrameFlags;
  EncoderSliceContextPool sliceContextPool;
  SliceJobList sliceJobs;
  ThreadPool *threadPool;
  uint32_t widthInMbs;
  uint32_t heightInMbs;
  uint32_t width;   // source size in samples
  uint32_t height;
  uint32_t totalFrames;
  SeqParamSet sps;
  BufferingPeriodSEIRecord bufferingPeriod;
  PicParamSet pps;
  BufMgt bufMgt;
  FramePool framePool;  // the source frames as they are submitted
  // Field coding (-fieldEncode): 0 frames, 1 top field first, 2 bottom field
  // first. Each source frame is split into two field pictures of half its
  // height, taken from fieldPool, and the core codes those.
  uint8_t fieldCoding;
  FramePool fieldPool;
  Frame *currPic;
  // With field coding, the first field of the frame coded last (currPic is
  // its second field); null otherwise.
  Frame *currFirstField;
  Frame *sourceCopy;
  LoopFilterInfo *lfi;
  MbClassMap *mbClassMap;  // the macroblock classes of the picture being coded (fast intra decision)
  int8_t pictureQp;
  float averageQp;
  int32_t iQp;
  int32_t pQp;
  int32_t bQp;
  int16_t refLumaSadForQpAdjustment;  // the masking level of the picture QP; 0 or below: none
  uint8_t dhbfQpMod;                  // QP step per hierarchical-B layer of the masking
  int32_t adaptiveQuant;
  uint8_t fasterSP;
  struct FasterMotionStore *fasterStore;  // with fasterSP: the 16x16 motion records of recent pictures
  int32_t encThreading;
  int32_t mvRange;
  int32_t mvRangeRefinement;
  int32_t mvRangeMax;
  int32_t intraDecision;
  int32_t interDecision;
  uint8_t precompMotion;  // the precompressor analyses the motion of every source frame
  int32_t useThisDirSpatialPredFlag;
  uint8_t lfdMode;
  uint8_t lfdQp;
  int8_t filterOffsetA;
  int8_t filterOffsetB;
  uint8_t slicesPerProcessor;
  uint8_t intraRefresh;
  uint8_t noLoopFiltB;
  uint32_t refreshPosition;
  uint32_t *sliceRefreshPositions;
  uint32_t sliceRefreshCapacity;
  int32_t lastBQp;
  int32_t lastPQp;
  int32_t lastIQp;
  int32_t calPSNR;
  uint32_t picturesCoded;
  FrameStatisticsSums statistics;  // with -calPSNR
  FramePsnr lastPsnr;              // of the last coded picture, with -calPSNR
  uint32_t *sliceWords;
  uint8_t usage;
  uint32_t numSlices;  // clamped to 1 .. macroblocks of the picture
  uint8_t allowFrameReencode;
  uint8_t mustFitBuffer;
  uint8_t lowComplexityDecode;
  uint8_t chromaPresent;  // 0 for monochrome coding
  uint32_t bFrames;
  uint32_t threads;
  // The slice payloads of the picture in coding, assembled by the picture
  // driver: capacity bytes in data.
  uint8_t *pictureData;
  uint32_t pictureCapacity;
  // Rate control: the active picture rate controller and its buffer.
  EncoderRateControl rateControl;
  // Set while the second field of a frame is coded: its slices follow the
  // first field's in pictureData and in the output list.
  uint8_t appendToPicture;
  // Composite pictures (video chat): the picture is a stack of equal
  // sub-pictures, each subPictureWidth x subPictureHeight samples.
  uint32_t composite;
  uint32_t mbsPerSubPicture;
  uint32_t subPictureWidth;
  uint32_t subPictureHeight;
  uint32_t numSubPictures;  // 1 when not a composite
  // Decode-time control (-lowComplexityDecode): the model of a decoder that
  // decodes ahead of display, which the pictures are held to; null without
  // the control. -refMbsPerSec goes to the restriction of each picture.
  DPB *dpb;
  int32_t refMbsPerSec;
  // The far end's slice lists (video chat), taken with every frame, and the
  // running bit count of the picture in coding.
  SliceFeedback sliceFeedback;
  // Sizes of the coded slices, when on: of each picture's first
  // count / divisor units in firstTotal, of the others in secondTotal.
  struct {
    uint8_t on;
    uint32_t count, divisor;
    uint64_t firstTotal, secondTotal;
  } sliceSizeStatistics;
};

// The stack of sub-pictures that a picture of width16 x height16 samples is
// with the video-chat usage: the composite flag, the sub-picture size and
// count (1 and the picture's own size when it is not a composite).
struct CompositeLayout {
  uint32_t composite;
  uint32_t mbsPerSubPicture;
  uint32_t subPictureWidth;
  uint32_t subPictureHeight;
  uint32_t numSubPictures;
};
CompositeLayout FindCompositeLayout(uint32_t width16, uint32_t height16);

// The pool of the pictures the core codes: the field pool with field coding,
// else the frame pool.
FramePool *CodedPicturePool(EncoderCore *core);

// Builds a core. The record is read and, in a few fields, written back (the
// crop values without -crop, -ref clamped). 0; -50 for a null out pointer or
// settings the core cannot code; -108 for memory. On failure the partial
// core is disposed and null is stored.
int CompNew(jvtLibParams *params, EncoderCore **out, int threads);
void CompDispose(EncoderCore *core);

// The parameter sets and the buffering-period SEI as NAL units (header byte
// and RBSP, no framing) into buffer, which holds *bytes bytes on entry and
// receives the byte count. 0, -50 for a null argument or a buffer too small.
int CompWriteSPS(EncoderCore *core, uint8_t *buffer, uint32_t *bytes);
int CompWriteSPSAndExtension(EncoderCore *core, uint8_t *spsBuffer, uint32_t *spsBytes, uint8_t *extBuffer,
                             uint32_t *extBytes);
int CompWritePPS(EncoderCore *core, uint8_t *buffer, uint32_t *bytes);
int CompWriteBufferingPeriodSEI(EncoderCore *core, uint8_t *buffer, uint32_t *bytes, int32_t initialCpbRemovalDelay,
                                int32_t initialCpbRemovalDelayOffset);

// The record's profile, level and constraint flags 0 to 3 into the SPS, as a
// stream of that profile carries them; a record without a profile or a
// level leaves the SPS's.
void TakeProfileAndLevel(const jvtLibParams *params, SeqParamSet *sps);

// The one buffer that the HRD of the SPS describes: its input rate (units of
// 64 bits/s) and size (units of 16 bits), each rounded up, and the CBR flag.
void SetHrdBuffer(HrdParams *hrd, uint32_t bitRate, uint32_t cpbBits, uint8_t cbr);

// A source frame released by the analysis hands over to frame ordering;
// nothing and 0 for a null frame.
int CompAddFrameForOrdering(EncoderCore *core, Frame *frame);

// log2_max_pic_order_cnt_lsb_minus4 for the largest POC distance between a
// picture and the reference pictures it may use: B-frames and hierarchical
// layers stretch it.
int32_t ChooseLog2MaxPocLsbMinus4(uint32_t bFrames, uint32_t dhbfLayers, uint32_t fieldCoding, uint32_t numRefFrames);
