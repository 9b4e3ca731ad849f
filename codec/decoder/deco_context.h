// The decoder's per-stream context and its per-thread slice decoders, the
// picture geometry of an SPS, and the per-picture slice reports.
#pragma once

#include <cstdint>

#include "codec/core/decode_complexity.h"
#include "codec/ratecontrol/dpb_model.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/mb/mb_context.h"
#include "codec/syntax/bit_reader.h"
#include "codec/syntax/param_sets.h"
#include "jvtlib/stream_support.h"

struct JVTLibDecoHandle;
struct JVTLibDecoOptions;
struct LoopFilterInfo;
struct MutexRecord;
struct ThreadPool;
struct SeqParamSet;

// Everything one thread needs to decode one slice.
struct SliceDec {
  MacroBlockCtx macroBlock;
  Bitstream bitstream;
  SliceHeader sliceHeader;
  BufMgtRefLists refListsPerSlice;
  MbHeader mbHeader;
  MbPredInfo mbPredInfo;
  MbInfo scratchMbInfo;  // current record outside the row arrays
  InterMbParts scratchMbParts;
  alignas(16) int16_t mbSamples[kMbCoefLevelsCount];
  uint32_t mbInfoRowLen;  // PicWidthInMbs + 1, twice that with MBAFF
  MbInfo *mbInfoRowAbove;
  MbInfo *mbInfoRowCur;
  MbInfo *mbInfoRows[2];
  DecodeComplexityInfo sliceComplexity;
};

struct DecoContext {
  uint32_t PicWidthInMbs;
  uint32_t FrameHeightInMbs;
  uint32_t totalMbs;
  uint32_t PicHeightInMbs;  // map units at creation; the current picture's height afterwards
  uint32_t totalPicMbs;
  JVTLibDecoHandle *paramSetStore;
  LoopFilterInfo *lfiPtr;
  uint32_t optionBit16;
  uint32_t numSliceDecs;
  SliceDec **sliceDecs;
  uint32_t *sliceDecInUse;  // numSliceDecs + 1 words; the last stays 0
  MutexRecord *mutex;       // guards sliceDecInUse and the complexity merge
  ThreadPool *threadPool;   // null with noOwnThreadPool
  Frame *currFrame;
  uint32_t fReportRefreshedSlices;
  uint32_t refreshedSliceCount;
  uint16_t *refreshedSliceList;
  uint32_t refreshedSliceCapacity;
  uint32_t fReportSkippedSlices;
  uint32_t skippedSliceCount;
  uint16_t *skippedSliceList;
  uint32_t skippedSliceCapacity;
  uint32_t nonRefDeblockSkipQp;  // 0: off
  uint32_t prevPrimaryWasIdr;
  DecodeComplexityInfo complexityInfo;
  DPB decodeTimeModel;  // fed after each picture while decodeTimeFps is set
  uint8_t dpbModelFlag;
  uint8_t decodeTimeFps;  // 0: decode-time measurement off; else the log's frame rate
  uint32_t decodeTimePictures;  // pictures the model has been given
  uint32_t auSliceCount;
  uint32_t decodeAlpha;  // pass mode of the access unit: 0 video, 1 or 3 alpha passes
  uint32_t firstSliceIsAux;
  // Alpha passes: 1 from a decoded primary picture until the auxiliary pass
  // of its sample has run; an auxiliary picture without one is refused.
  uint32_t primaryReadyForAux;
  uint32_t noOwnThreadPool;
  uint32_t configWordB;
  uint32_t configWordC;
  LoopFilterInfo *outputLfiPtr;  // created by the pull side for deblocking at output
  // Geometry of the SPS the context was sized from; slices of an SPS that
  // differs in these are refused.
  int32_t spsWidthInMbsMinus1;
  int32_t spsHeightInMapUnitsMinus1;
  int32_t spsFrameMbsOnlyFlag;
  int32_t spsMbAdaptiveFrameFieldFlag;
  // One byte per macroblock of the largest picture: set by the slice that
  // decodes it, so that overlapping slices of a damaged picture never write
  // the same macroblock. Cleared before every picture.
  uint8_t *mbClaimed;
  // Set before each picture's slice batch: 1 when its slice tasks may run at
  // the same time (several slices and several threads), so that claims must
  // be atomic exchanges; 0 lets a lone task claim with plain stores, which
  // do not wait for its earlier stores to drain.
  uint8_t mbClaimsShared;
  // Set before each picture's slice batch, one entry per unit: the address
  // where the slice must stop, the first macroblock of the next slice of the
  // picture in address order. Damaged pictures with overlapping slices then
  // decode the same with any number of threads: which slice owns a
  // macroblock follows from the headers, not from which task gets there
  // first.
  const uint32_t *sliceMbLimits;
};


// Option bits of the decoder.
constexpr uint32_t kDecoOptionReportRefreshedSlices = 4;
constexpr uint32_t kDecoOptionReportSkippedSlices = 8;
constexpr uint32_t kDecoOptionBit16 = 16;

int DecoNew(DecoContext **out, JVTLibDecoHandle *handle, uint32_t optionBits, JVTLibDecoOptions *options,
            uint32_t nonRefDeblockSkipQp);
int DecoDispose(DecoContext *context);
int NewSliceDecs(DecoContext *context, uint32_t threadCount);
int NewSliceDec(uint32_t widthInMbs, uint32_t mbaffFlag, SliceDec **out);
int DisposeSliceDecs(DecoContext *context);

// The claim protocol: the index of a free slice decoder, marked in use, or
// -1 when every decoder is busy.
int32_t ClaimSliceDec(DecoContext *context);
void ReleaseSliceDec(DecoContext *context, int32_t index);

// 1 when a slice of this SPS can be decoded with the context's buffers.
int DecoContextAcceptsSPS(const DecoContext *context, const SeqParamSet *sps);

void ComputePictureGeometryFromSPS(const SeqParamSet *sps, PictureGeometry *geometry, uint32_t fullFrame);
