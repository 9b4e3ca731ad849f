// The decoder context: creation from the first stored SPS, the slice
// decoders and their claim protocol, the slice reports and picture geometry.
#include "codec/decoder/deco_context.h"

#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/core/thread_pool.h"
#include "codec/decoder/deco_handle.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/mb/cabac_engine.h"

namespace {

// The filter's own data is released before the structure that holds it. The caller's pointer is
// cleared, so a second call does nothing.
void FreeLoopFilterInfo(LoopFilterInfo *&lfi) {
  if (!lfi) return;
  LoopFilter_Dispose(lfi);
  AlignedFree16(lfi);
  lfi = nullptr;
}

// Also accepts a decoder that NewSliceDec could not finish: the structure is allocated zeroed, so
// members not yet reached are null.
void DisposeSliceDec(SliceDec *dec) {
  if (!dec) return;
  AlignedFree16(dec->macroBlock.nonOptCabacDecInfoPtr);
  if (dec->mbInfoRows[0] || dec->mbInfoRows[1]) {
    AlignedFree16(dec->mbInfoRows[0]);
    AlignedFree16(dec->mbInfoRows[1]);
    dec->mbInfoRows[0] = dec->mbInfoRows[1] = nullptr;
    // These two are aliases of the rows freed above and own nothing, so they are cleared and not
    // freed.
    dec->mbInfoRowAbove = dec->mbInfoRowCur = nullptr;
  }
  AlignedFree16(dec->macroBlock.mbCoefBuf);
  AlignedFree16(dec);
}

}  // namespace

// On failure everything allocated so far is released and *out stays null. The CABAC engine is not
// created here; NewSliceDecs adds it.
int NewSliceDec(uint32_t widthInMbs, uint32_t mbaffFlag, SliceDec **out) {
  *out = nullptr;
  SliceDec *dec = static_cast<SliceDec *>(AlignedCalloc16(sizeof(SliceDec)));
  if (!dec) return kMemFullErr;
  // A row has one entry more than the picture is wide, and twice as many for MBAFF, where a column
  // holds a macroblock pair: width 120 gives 121 or 242 entries.
  dec->mbInfoRowLen = mbaffFlag ? 2 * (widthInMbs + 1) : widthInMbs + 1;
  for (MbInfo *&row : dec->mbInfoRows) {
    row = static_cast<MbInfo *>(AlignedCalloc16(sizeof(MbInfo) * dec->mbInfoRowLen));
    if (!row) {
      DisposeSliceDec(dec);
      return kMemFullErr;
    }
  }
  dec->mbInfoRowAbove = dec->mbInfoRowCur = dec->mbInfoRows[0];
  dec->macroBlock.mbCoefBuf = static_cast<int16_t *>(AlignedCalloc16(sizeof(int16_t) * kMbCoefBufCount));
  if (!dec->macroBlock.mbCoefBuf) {
    DisposeSliceDec(dec);
    return kMemFullErr;
  }
  *out = dec;
  return kNoErr;
}

// Needs paramSetStore and PicWidthInMbs to be set. On failure it returns with the arrays partly
// filled and releases nothing; DecoNew then cleans up through DecoDispose.
int NewSliceDecs(DecoContext *context, uint32_t threadCount) {
  if (threadCount == 0) threadCount = 1;
  context->sliceDecInUse = static_cast<uint32_t *>(JvtCalloc(threadCount + 1, sizeof(uint32_t)));
  context->sliceDecs = static_cast<SliceDec **>(JvtCalloc(threadCount, sizeof(SliceDec *)));
  if (!context->sliceDecInUse || !context->sliceDecs) return kMemFullErr;
  // Set before the loop so that DisposeSliceDecs reaches the decoders made before a failure.
  // Entries not yet filled are null, and DisposeSliceDec skips those.
  context->numSliceDecs = threadCount;
  const SeqParamSet &sps = context->paramSetStore->store.sps[0];
  for (uint32_t i = 0; i < threadCount; ++i) {
    SliceDec *dec;
    const int status = NewSliceDec(context->PicWidthInMbs, uint32_t(sps.mb_adaptive_frame_field_flag), &dec);
    if (status != kNoErr) return status;
    // Stored before the checks below, so that the context owns the decoder when one of them
    // returns early.
    context->sliceDecs[i] = dec;
    if (dec->macroBlock.optCabacDecInfoPtr) {
      DebugFprintf(stderr, "{DecoNew} ERROR: thisSliceDecPtr->macroBlock.optCabacDecInfoPtr != NULL, will bail ... \n");
      return kErrBadInput;
    }
    if (dec->macroBlock.nonOptCabacDecInfoPtr) {
      DebugFprintf(stderr,
                   "{DecoNew} ERROR: thisSliceDecPtr->macroBlock.nonOptCabacDecInfoPtr != NULL, will bail ... \n");
      return kErrBadInput;
    }
    dec->macroBlock.nonOptCabacDecInfoPtr = static_cast<CabacDecInfo *>(AlignedCalloc16(sizeof(CabacDecInfo)));
    if (!dec->macroBlock.nonOptCabacDecInfoPtr) return kMemFullErr;
  }
  return kNoErr;
}

// Clears the pointers and the count, so a repeated call finds nothing to release. No slice decoder
// may be in use at this time.
int DisposeSliceDecs(DecoContext *context) {
  if (context->sliceDecs) {
    for (uint32_t i = 0; i < context->numSliceDecs; ++i) DisposeSliceDec(context->sliceDecs[i]);
  }
  JvtFree(context->sliceDecs);
  JvtFree(context->sliceDecInUse);
  context->sliceDecs = nullptr;
  context->sliceDecInUse = nullptr;
  context->numSliceDecs = 0;
  return kNoErr;
}

void DecoOptionsSetReportRefreshedSlices(uint32_t *optionBits) { *optionBits |= kDecoOptionReportRefreshedSlices; }
void DecoOptionsSetReportSkippedSlices(uint32_t *optionBits) { *optionBits |= kDecoOptionReportSkippedSlices; }
void DecoOptionsSetBit16(uint32_t *optionBits) { *optionBits |= kDecoOptionBit16; }
// The test functions return 1 or 0 and not the masked bit, so the results can be stored as plain
// flags.
uint32_t DecoOptionsTestReportRefreshedSlices(uint32_t optionBits) {
  return (optionBits & kDecoOptionReportRefreshedSlices) ? 1 : 0;
}
uint32_t DecoOptionsTestReportSkippedSlices(uint32_t optionBits) {
  return (optionBits & kDecoOptionReportSkippedSlices) ? 1 : 0;
}
uint32_t DecoOptionsTestBit16(uint32_t optionBits) { return (optionBits & kDecoOptionBit16) ? 1 : 0; }

// Builds a context for the picture size in the first SPS of the handle. The context keeps a
// pointer to the handle, which must therefore outlive it. *out is set at the very end; on failure
// it stays null.
int DecoNew(DecoContext **out, JVTLibDecoHandle *handle, uint32_t optionBits, JVTLibDecoOptions *options,
            uint32_t nonRefDeblockSkipQp) {
  *out = nullptr;
  if (!handle || !options || handle->store.numSPS < 1) return kErrBadInput;
  // The zeroed memory lets DecoDispose run after a failure at any later step, as what was not
  // created is null.
  DecoContext *ctx = static_cast<DecoContext *>(AlignedCalloc16(sizeof(DecoContext)));
  if (!ctx) return kMemFullErr;
  ctx->noOwnThreadPool = uint32_t(options->words[kDecoOptNoOwnThreadPool]);
  ctx->configWordB = uint32_t(options->words[kDecoOptConfigWordB]);
  ctx->configWordC = uint32_t(options->words[kDecoOptConfigWordC]);
  ctx->paramSetStore = handle;

  const SeqParamSet &sps = handle->store.sps[0];
  const uint32_t mapUnits = uint32_t(sps.pic_height_in_map_units_minus1 + 1);
  ctx->PicWidthInMbs = uint32_t(sps.pic_width_in_mbs_minus1 + 1);
  // A map unit is two macroblock rows of the frame when frame_mbs_only_flag is 0. With 34 map
  // units the frame is then 68 macroblocks high, while PicHeightInMbs stays 34.
  ctx->FrameHeightInMbs = uint32_t(2 - sps.frame_mbs_only_flag) * mapUnits;
  ctx->totalMbs = ctx->PicWidthInMbs * ctx->FrameHeightInMbs;
  ctx->PicHeightInMbs = mapUnits;
  ctx->totalPicMbs = ctx->PicWidthInMbs * mapUnits;
  // These four values are kept for DecoContextAcceptsSPS, which compares a later SPS with them.
  ctx->spsWidthInMbsMinus1 = sps.pic_width_in_mbs_minus1;
  ctx->spsHeightInMapUnitsMinus1 = sps.pic_height_in_map_units_minus1;
  ctx->spsFrameMbsOnlyFlag = sps.frame_mbs_only_flag;
  ctx->spsMbAdaptiveFrameFieldFlag = sps.mb_adaptive_frame_field_flag;

  int status = kNoErr;
  const int threadCount = options->words[kDecoOptThreadCount] > 0 ? options->words[kDecoOptThreadCount] : 1;
  ctx->lfiPtr = static_cast<LoopFilterInfo *>(AlignedCalloc16(sizeof(LoopFilterInfo)));
  if (!ctx->lfiPtr) status = kMemFullErr;
  // From here on a step runs if the ones before it succeeded, and a failure falls through to the
  // single cleanup below.
  if (status == kNoErr) {
    status = LoopFilter_Init(ctx->lfiPtr, ctx->PicWidthInMbs, ctx->FrameHeightInMbs);
    if (status != kNoErr) {
      // Freed by hand because FreeLoopFilterInfo would call LoopFilter_Dispose on a filter that
      // was not initialised. Clearing the pointer keeps DecoDispose away from it.
      AlignedFree16(ctx->lfiPtr);
      ctx->lfiPtr = nullptr;
    }
  }
  if (status == kNoErr) {
    // At least one byte is requested, since an allocation of size 0 may return null and would look
    // like a lack of memory.
    ctx->mbClaimed = static_cast<uint8_t *>(JvtCalloc(ctx->totalMbs ? ctx->totalMbs : 1, 1));
    if (!ctx->mbClaimed) status = kMemFullErr;
  }
  if (status == kNoErr) {
    ctx->mutex = MutexCreate();
    if (!ctx->mutex) status = kMemFullErr;
  }
  // When noOwnThreadPool is set, threadPool stays null here. DecoDispose tests the same flag, so
  // the flag must not change during the life of the context.
  if (status == kNoErr && !ctx->noOwnThreadPool) {
    ctx->threadPool = ThreadPoolNew(threadCount);
    if (!ctx->threadPool) status = kMemFullErr;
  }
  if (status == kNoErr) status = NewSliceDecs(ctx, uint32_t(threadCount));
  if (status != kNoErr) {
    DecoDispose(ctx);
    return status;
  }
  DetectSimdLevel();
  ctx->fReportRefreshedSlices = DecoOptionsTestReportRefreshedSlices(optionBits);
  ctx->fReportSkippedSlices = DecoOptionsTestReportSkippedSlices(optionBits);
  ctx->optionBit16 = DecoOptionsTestBit16(optionBits);
  ctx->nonRefDeblockSkipQp = nonRefDeblockSkipQp;
  *out = ctx;
  return kNoErr;
}

// Null is accepted. An inconsistent report list changes the status alone; the context is released
// in full either way and must not be used again.
int DecoDispose(DecoContext *context) {
  if (!context) return kNoErr;
  int status = kNoErr;
  FreeLoopFilterInfo(context->lfiPtr);
  FreeLoopFilterInfo(context->outputLfiPtr);
  DisposeSliceDecs(context);
  JvtFree(context->mbClaimed);
  if (context->mutex) MutexDispose(context->mutex);
  // A pool that the context does not own is left running.
  if (!context->noOwnThreadPool && context->threadPool) ThreadPoolDispose(context->threadPool);
  if (context->refreshedSliceList) {
    // A list without its report flag is reported as an error, but it is still freed.
    if (!context->fReportRefreshedSlices) {
      DebugFprintf(stderr, "{DecoDispose} ERROR: !(tbDecPtr->fReportRefreshedSlices), will bail ... \n");
      status = kErrBadInput;
    }
    JvtFree(context->refreshedSliceList);
  }
  if (context->skippedSliceList) {
    if (!context->fReportSkippedSlices) {
      DebugFprintf(stderr, "{DecoDispose} ERROR: !(tbDecPtr->fReportSkippedSlices), will bail ... \n");
      status = kErrBadInput;
    }
    JvtFree(context->skippedSliceList);
  }
  AlignedFree16(context);
  return status;
}

// Returns the lowest free index, or -1 when no decoder is free; it does not wait. The search and
// the mark happen under one lock, so two threads cannot get the same decoder. The caller gives it
// back with ReleaseSliceDec.
int32_t ClaimSliceDec(DecoContext *context) {
  MutexGuard guard(context->mutex);
  for (uint32_t i = 0; i < context->numSliceDecs; ++i) {
    if (context->sliceDecInUse[i] == 0) {
      context->sliceDecInUse[i] = 1;
      return int32_t(i);
    }
  }
  return -1;
}

void ReleaseSliceDec(DecoContext *context, int32_t index) {
  // An index out of range is ignored, so the -1 of a failed claim may be passed on as it is.
  if (index < 0 || uint32_t(index) >= context->numSliceDecs) return;
  MutexGuard guard(context->mutex);
  context->sliceDecInUse[index] = 0;
}

// Compares the fields that fixed the buffer sizes and the row layout in DecoNew. The result is 0
// when one of them differs; other SPS fields are not looked at.
int DecoContextAcceptsSPS(const DecoContext *context, const SeqParamSet *sps) {
  return sps->pic_width_in_mbs_minus1 == context->spsWidthInMbsMinus1 &&
         sps->pic_height_in_map_units_minus1 == context->spsHeightInMapUnitsMinus1 &&
         sps->frame_mbs_only_flag == context->spsFrameMbsOnlyFlag &&
         sps->mb_adaptive_frame_field_flag == context->spsMbAdaptiveFrameFieldFlag;
}

uint32_t DecoGetRefreshedSliceCount(const JVTLibDecoHandle *handle) {
  return handle && handle->decoContext ? handle->decoContext->refreshedSliceCount : 0;
}
// The list belongs to the context and is freed by DecoDispose, so the pointer must not be kept
// beyond that. Without a context the result is null, and the matching count is 0.
const uint16_t *DecoGetRefreshedSliceList(const JVTLibDecoHandle *handle) {
  return handle && handle->decoContext ? handle->decoContext->refreshedSliceList : nullptr;
}
uint32_t DecoGetSkippedSliceCount(const JVTLibDecoHandle *handle) {
  return handle && handle->decoContext ? handle->decoContext->skippedSliceCount : 0;
}
const uint16_t *DecoGetSkippedSliceList(const JVTLibDecoHandle *handle) {
  return handle && handle->decoContext ? handle->decoContext->skippedSliceList : nullptr;
}

// With fullFrame 0 the height is that of the map units, which is one field when
// frame_mbs_only_flag is 0. The crop values are edges in luma samples, with the right and bottom
// ones exclusive, and not the offsets of the SPS.
void ComputePictureGeometryFromSPS(const SeqParamSet *sps, PictureGeometry *g, uint32_t fullFrame) {
  std::memset(g, 0, sizeof(*g));
  g->width = 16 * uint32_t(sps->pic_width_in_mbs_minus1 + 1);
  uint32_t unitY = 2;
  g->height = 16 * uint32_t(sps->pic_height_in_map_units_minus1 + 1);
  if (fullFrame) {
    g->height *= uint32_t(2 - sps->frame_mbs_only_flag);
    // Vertical crop offsets count 2 luma rows, or 4 when the frame may hold fields. With 34 map
    // units, frame_mbs_only_flag 0 and a bottom offset of 2, height is 1088 and cropBottom is 1088
    // - 4 * 2 = 1080.
    unitY = 2 * uint32_t(2 - sps->frame_mbs_only_flag);
  }
  if (sps->frame_cropping_flag) {
    g->cropLeft = 2 * uint32_t(sps->frame_crop_left_offset);
    g->cropRight = g->width - 2 * uint32_t(sps->frame_crop_right_offset);
    g->cropTop = unitY * uint32_t(sps->frame_crop_top_offset);
    g->cropBottom = g->height - unitY * uint32_t(sps->frame_crop_bottom_offset);
    // The parser keeps the offsets inside the frame; a field-height geometry
    // can still meet a bottom crop meant for the frame.
    if (g->cropRight < g->cropLeft) g->cropRight = g->cropLeft;
    // The subtraction is unsigned, so an offset larger than the height wraps to a huge value; the
    // first test catches that. The result is then an empty crop area.
    if (g->cropBottom > g->height || g->cropBottom < g->cropTop) g->cropBottom = g->cropTop;
  } else {
    g->cropRight = g->width;
    g->cropBottom = g->height;
  }
  // The values 5 and 2 mean unspecified in the H.264 VUI, and they stand unless the stream carries
  // its own.
  g->video_format = 5;
  g->colour_primaries = g->transfer_characteristics = g->matrix_coefficients = 2;
  if (sps->vui_parameters_present_flag) {
    const VuiParams &v = sps->vui;
    if (v.aspect_ratio_info_present_flag) {
      g->aspect_ratio_idc = v.aspect_ratio_idc;
      // 255 is Extended_SAR, the one case in which the sample aspect ratio is given as explicit
      // numbers.
      if (v.aspect_ratio_idc == 255) {
        g->sar_width = v.sar_width;
        g->sar_height = v.sar_height;
      }
    }
    if (v.video_signal_type_present_flag) {
      g->video_format = v.video_format;
      g->video_full_range_flag = v.video_full_range_flag;
      if (v.colour_description_present_flag) {
        g->colourDescriptionFlag = 1;
        g->colour_primaries = v.colour_primaries;
        g->transfer_characteristics = v.transfer_characteristics;
        g->matrix_coefficients = v.matrix_coefficients;
      }
    }
  }
}

namespace {

// Parses one SPS unit into sps; the reader is left after it.
int PullOneSPS(const uint8_t *data, uint32_t size, Bitstream *bs, SeqParamSet *sps) {
  if (!data || size == 0) return kErrBadStream;
  Bitstream::Init(data, size, bs);
  return PullParamSetSPS(bs, sps);
}

}  // namespace

// Parses into a temporary SPS, so no decoder is needed. The geometry is written on success alone
// and always describes the full frame.
int GetPictureSizeFromSPS(const uint8_t *data, uint32_t size, PictureGeometry *geometry) {
  SeqParamSet *sps = static_cast<SeqParamSet *>(JvtCalloc(1, sizeof(SeqParamSet)));
  if (!sps) return kMemFullErr;
  Bitstream bs;
  const int status = PullOneSPS(data, size, &bs, sps);
  if (status == kNoErr) ComputePictureGeometryFromSPS(sps, geometry, 1);
  JvtFree(sps);
  return status;
}

// Sets the indicator to 3 when an SPS extension parses right after the SPS, and to 0 otherwise; a
// failed extension is not an error. If the SPS itself fails, neither output is written.
int JVTLibGetVideoOverviewAndCheckIfAlphaPresent(const uint8_t *data, uint32_t size, PictureGeometry *geometry,
                                                 uint8_t *alphaIndicator) {
  if (!alphaIndicator) {
    DebugFprintf(stderr, "{JVTLibGetVideoOverviewAndCheckIfAlphaPresent} decodeAlphaPtr == NULL, will bail ...\n");
    return kErrBadStream;
  }
  ParamSetStore *scratch = static_cast<ParamSetStore *>(JvtCalloc(1, sizeof(ParamSetStore)));
  if (!scratch) return kMemFullErr;
  Bitstream bs;
  int status = PullOneSPS(data, size, &bs, &scratch->sps[0]);
  if (status == kNoErr) {
    // The extension parser is given the whole store, so the count must cover the SPS just read
    // before it is called.
    scratch->numSPS = 1;
    // An SPS extension may follow in the same bytes.
    *alphaIndicator = PullParamSetSPSExtension(&bs, scratch) == kNoErr ? 3 : 0;
    ComputePictureGeometryFromSPS(&scratch->sps[0], geometry, 1);
  }
  JvtFree(scratch);
  return status;
}
