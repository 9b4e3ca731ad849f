/*
 * Creates, recycles and frees picture records. FrameNew builds the pixel planes first, then the
 * motion field from their dimensions and, for the encoder structure code, the analysis records; a
 * step runs only while the status is still kNoErr. A failed step ends in FrameDispose, which
 * therefore has to accept a partly built frame. FrameReset prepares a used frame for another
 * picture: it keeps the planes, hands motion storage back and clears per-picture state.
 */
#include "codec/core/frame.h"

#include <cstring>

#include "codec/core/block_pool.h"
#include "codec/core/frame_planes.h"
#include "codec/core/memory.h"
#include "codec/core/motion_storage.h"
#include "codec/core/os_services.h"
#include "codec/core/pix_type_info.h"
#include "codec/core/status.h"

void FrameClearLeadingBytes(Frame *frame) {
  frame->isPlaceholder = 0;
  frame->consumerHold = 0;
  frame->inGop = 0;
  frame->isConcealed = 0;
  frame->concealedMbs = 0;
  frame->lostRefFrames = 0;
  frame->frameNumBeforeGap = 0;
  frame->frameNumAfterGap = 0;
}

void FrameClearAnalysisStatus(Frame *frame) {
  frame->analysisByte0 = 0;
  frame->analysisByte1 = 0;
  frame->analysisWord = 0;
  frame->analysisByte2 = 0;
  frame->analysisByte3 = 0;
}

void FrameSetPixTypeClass(Frame *frame, uint8_t pixTypeClass) {
  frame->pixTypeClass = pixTypeClass;
  frame->pixels.pixType = pixTypeClass;
  frame->pixels.fieldCapable = pixTypeClass;
}

int FrameNew(Frame **out, uint32_t width, uint32_t height, uint32_t structureCode, uint32_t arenaCount,
             BlockPool *pool) {
  if (!out) return kParamErr;
  *out = nullptr;
  // The failure path needs the zero fill: members not reached yet are still null when FrameDispose
  // passes them to the free functions.
  Frame *frame = static_cast<Frame *>(AlignedCalloc16(sizeof(Frame)));
  if (!frame) {
    DebugFprintf(stderr, "{FrameNew} ERROR: frame record not allocated, will bail ...\n");
    return kMemFullErr;
  }
  FrameClearLeadingBytes(frame);
  // A placeholder leaves here with no planes and no motion field, and its flag later keeps
  // FrameReset from touching either.
  if (structureCode == kStructure_NoPixels) {
    frame->isPlaceholder = 1;
    *out = frame;
    return kNoErr;
  }
  int status = FramePixelsAlloc(width, height, &frame->pixels, structureCode);
  if (status == kNoErr)
    status = PicMotionFieldInit(&frame->motionField, frame->pixels.yWidthZ, frame->pixels.yHeightZ, arenaCount,
                                structureCode, pool);
  if (status == kNoErr && structureCode == kStructure_Encoder) {
    const uint32_t w16 = frame->pixels.yWidthZ, h16 = frame->pixels.yHeightZ;
    // This stores only the dimensions; the candidate records are allocated by the first
    // EnsureRecords call, so a frame that never needs them spends no memory on them.
    status = frame->motionCandidates.InitDeferred(w16, h16);
    if (status == kNoErr) status = frame->motionInfo.Init(w16, h16);
    // Rows and columns round up to whole macroblocks: a height of 1080 gives 1095 / 16 = 68 rows.
    if (status == kNoErr && frame->textureStats.Init((h16 + 15) / 16, (w16 + 15) / 16, 0) != 0) status = kMemFullErr;
    if (status == kNoErr && frame->flatnessInfo.Init((h16 + 15) / 16, (w16 + 15) / 16) != 0) status = kMemFullErr;
    if (status == kNoErr) {
      frame->consumerHold = 0;
      frame->inGop = 0;
      FrameClearAnalysisStatus(frame);
      frame->decodeComplexityInfo.Reset();
      frame->decodeComplexityOptions.Reset();
    }
  }
  if (status != kNoErr) {
    DebugFprintf(stderr, "{FrameNew} ERROR: status %d for %ux%u code %u, will bail ...\n", status, width, height,
                 structureCode);
    FrameDispose(frame);
    return status;
  }
  *out = frame;
  return kNoErr;
}

void FrameDispose(Frame *frame) {
  if (!frame) return;
  FramePixelsFree(&frame->pixels);
  PicMotionFieldFree(frame->motionField);
  frame->motionField = nullptr;
  frame->textureStats.Release();
  frame->motionCandidates.Release();
  frame->motionInfo.Release();
  frame->flatnessInfo.Release();
  for (void *&buffer : frame->deblockBuffers) {
    AlignedFree16(buffer);
    buffer = nullptr;
  }
  AlignedFree16(frame);
}

void FrameReset(Frame *frame) {
  if (!frame) return;
  PixTypeInfo type{};
  type.auxByte1 = 1;
  PixTypeInfo::Set(&type, 2, 0, 2);
  PixTypeInfo::CopyToFrame(frame, &type);
  frame->isReference = 0;
  frame->isComplete = 0;
  frame->isDisplayed = 0;
  frame->consumerHold = 0;
  frame->inGop = 0;
  frame->isConcealed = 0;
  frame->concealedMbs = 0;
  frame->lostRefFrames = 0;
  frame->frameNumBeforeGap = 0;
  frame->frameNumAfterGap = 0;
  frame->sceneChange = 0;
  frame->textureLevel = 0;
  FrameClearAnalysisStatus(frame);
  if (!frame->isPlaceholder) {
    HalfPelPlanes_MarkPending(frame->pixels.halfPelPlanes);
    HalfPelPlanes_MarkPending(frame->pixels.halfPelPlanesTop);
    HalfPelPlanes_MarkPending(frame->pixels.halfPelPlanesBottom);
    // A reset picture is no longer referenced: its derived data goes back to
    // the pool's store for the next reference picture.
    HalfPelPlanes_ReturnBuffers(frame->pixels.halfPelPlanes);
    BlockArenaRelease(frame->motionField);
  }
  // Only the three cost figures are reset; the per-macroblock motion records keep their contents.
  // No array is touched, so this also works for a placeholder.
  frame->motionInfo.ResetCosts();
  frame->decodeComplexityInfo.Reset();
  frame->decodeComplexityOptions.Reset();
}
