// The second-layout inter-macroblock routine over a kernel set (see
// inter_mb_sse2_internal.h), with a frame/field policy: the frame build
// addresses consecutive rows, the field build every second row of the
// current picture and of the references, with the chroma vector offset
// between fields of opposite parity. The SSE2 builds instantiate it with
// PieceKernels_SSE2; a kernel set that wraps those can observe every call.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/mb_context_b.h"
#include "codec/inter/inter_mb_sse2_internal.h"

namespace inter_mb {

// The SSE2 kernels one clamped 4x4 or 2x2 piece at a time for units whose
// footprint leaves the reference, two 4-pair calls for a 16-byte chroma
// block, and the 2-row 4-pair kernel for the chroma of 8x4 partitions.
struct PieceKernels_SSE2 : GatheringKernels_SSE2 {
  static constexpr bool kGatherEdgeUnits = false;
  static constexpr bool kWideChroma = false;
  static void Chroma4xN(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                        const PredChromaWeights *weights) {
    if (rows == 2)
      PredChroma_4x2_SSE2(dst, pitch, src, stride, weights);
    else
      PredChroma_4xN_SSE2(dst, pitch, src, stride, rows, weights);
  }
};

// Frame addressing, or the rows of one field.
struct FrameRowsB {
  static constexpr bool kField = false;
  static constexpr const char *kName = "ReconstructInterMacroBlockB_Frame_SSE2";
};
struct FieldRowsB {
  static constexpr bool kField = true;
  static constexpr const char *kName = "ReconstructInterMacroBlockB_Field_SSE2";
};

// The partitions of a layout word that the table holds: those before the
// first absent one.
inline uint32_t LayoutPartitions(const PartitionLayoutRecord &rec) {
  uint32_t n = 0;
  while (n < 16 && rec.firstBlockOfPart[n] <= 15) n++;
  return n;
}

// The lists of a partition mode: bit 0 list 0, bit 1 list 1; 0 for a mode
// that is not an inter prediction mode.
inline int ListsOfMode(int mode) {
  return mode == kPredMode_Pred_L0 ? 1 : mode == kPredMode_Pred_L1 ? 2 : mode == kPredMode_BiPred ? 3 : 0;
}

template <class K, class Rows>
int ReconstructInterMacroBlockB(MacroBlockCtxB *ctx, MbDecodeStateB *state) {
  constexpr bool kField = Rows::kField;
  if (!ctx || !state || !state->curPicPixels) {
    DebugFprintf(stderr, "{%s} ERROR: context, state or picture missing, will bail ...\n", Rows::kName);
    return kErrBadInput;
  }
  const FramePixels &cur = *state->curPicPixels;
  // Field rows of a picture described as a frame would run over the next
  // macroblock row.
  if (kField && !cur.isFieldForm) {
    DebugFprintf(stderr, "{%s} ERROR: current picture not in field form, will bail ...\n", Rows::kName);
    return kErrBadInput;
  }
  const uint32_t numParts = ctx->numMbParts;
  if (numParts == 0) return kNoErr;
  const uint16_t layout = ctx->mbParts.uu[0].u.map4x4ToPartIdx;
  if (numParts > 16 || layout >= kPartitionLayoutRecords) {
    DebugFprintf(stderr, "{%s} ERROR: %u partitions of layout %u, will bail ...\n", Rows::kName, numParts, layout);
    return kErrBadInput;
  }
  if ((static_cast<uint64_t>(ctx->mbX) + 1) * 16 > cur.yWidthZ ||
      (static_cast<uint64_t>(ctx->mbY) + 1) * 16 > cur.yHeightZ) {
    DebugFprintf(stderr, "{%s} ERROR: macroblock (%u, %u) outside the picture, will bail ...\n", Rows::kName, ctx->mbX,
                 ctx->mbY);
    return kErrBadInput;
  }
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout];
  const uint32_t layoutParts = LayoutPartitions(rec);
  const uint32_t parts = numParts < layoutParts ? numParts : layoutParts;
  // Every mode and reference is checked before anything is written.
  for (uint32_t k = 0; k < parts; k++) {
    const MbPartEntry &e = ctx->mbParts.uu[k];
    const int lists = ListsOfMode(e.mbPartPredMode);
    if (!lists) {
      DebugFprintf(stderr, "{%s} ERROR: partition %u has mode %u, will bail ...\n", Rows::kName, k, e.mbPartPredMode);
      return kErrBadInput;
    }
    for (int l = 0; l < 2; l++) {
      if (!(lists >> l & 1)) continue;
      const uint8_t refIdx = l ? e.refIdxL1 : e.refIdxL0;
      if (refIdx >= kRefPicListEntriesB || !state->refPicLists || !state->refPicLists[l] ||
          !state->refPicLists[l][refIdx]) {
        DebugFprintf(stderr, "{%s} ERROR: partition %u has no list-%d picture at index %u, will bail ...\n",
                     Rows::kName, k, l, refIdx);
        return kErrBadInput;
      }
    }
  }

  const intptr_t yRB = cur.yRowBytes, uvRB = cur.uvRowBytes;
  const intptr_t yStep = kField ? 2 * yRB : yRB, uvStep = kField ? 2 * uvRB : uvRB;
  const int32_t mbx = static_cast<int32_t>(ctx->mbX), mby = static_cast<int32_t>(ctx->mbY);
  const bool bottom = kField && state->bottomField;
  uint8_t *DY = cur.yOrigin + 16 * (mby * yStep + mbx) + (bottom ? yRB : 0);
  uint8_t *DC = cur.uvOrigin + 8 * mby * uvStep + 16 * mbx + (bottom ? uvRB : 0);
  const bool residual = !ctx->residualSuppressed;
  const int16_t *lumaResidual = residual && ctx->lumaCoded ? state->lumaResidual : nullptr;
  const int16_t *chromaResidual = residual && ctx->chromaCoded ? state->chromaResidual : nullptr;

  alignas(16) uint16_t lumaBuf[2][256];
  alignas(16) uint16_t chromaBuf[2][128];
  uint16_t *chroma[2] = {chromaBuf[0], chromaBuf[1]};
  for (uint32_t k = 0; k < parts; k++) {
    const int first = rec.firstBlockOfPart[k];
    const int w = rec.partSize[k][0], h = rec.partSize[k][1];
    if (!IsPartitionShape(w, h)) continue;
    const int bx = kBlockScanX[first], by = kBlockScanY[first];
    const MbPartEntry &e = ctx->mbParts.uu[k];
    const int listMask = ListsOfMode(e.mbPartPredMode);
    const int lists = listMask == 3 ? 2 : 1;
    RefPlanes planes[2];
    const RefPlanes *refs[2] = {&planes[0], &planes[1]};
    ListPosition pos[2];
    for (int l = 0; l < lists; l++) {
      const int list = listMask == 3 ? l : listMask >> 1;
      const FramePixels &ref = state->refPicLists[list][list ? e.refIdxL1 : e.refIdxL0]->pixels;
      const bool refBottom = kField && ref.isBottomField;
      planes[l] = PlanesOf(ref, kField, refBottom);
      int mvCyOffset = 0;
      if (kField && state->fieldDecoding) mvCyOffset = bottom && !refBottom ? 2 : !bottom && refBottom ? -2 : 0;
      pos[l] = PositionOf(16 * mbx + bx, 16 * mby + by, 8 * mby + by / 2, list ? e.mvL1 : e.mvL0, mvCyOffset);
      PredictLuma<K>(pos[l].phase, lumaBuf[l], w, h, pos[l].x, pos[l].y, planes[l]);
    }
    Output(DY + by * yStep + bx, yStep, lumaBuf[0], lists == 2 ? lumaBuf[1] : nullptr, w, h,
           lumaResidual ? lumaResidual + 16 * by + bx : nullptr);
    PredictChroma<K>(lists, chroma, w, h / 2, pos, refs);
    Output(DC + (by / 2) * uvStep + bx, uvStep, chromaBuf[0], lists == 2 ? chromaBuf[1] : nullptr, w, h / 2,
           chromaResidual ? chromaResidual + 16 * (by / 2) + bx : nullptr);
  }
  if (numParts > layoutParts) {
    DebugFprintf(stderr, "{%s} ERROR: %u partitions, layout %u has %u, will bail ...\n", Rows::kName, numParts,
                 layout, layoutParts);
    return kErrBadInput;
  }
  return kNoErr;
}

}  // namespace inter_mb
