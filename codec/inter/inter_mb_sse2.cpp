// The SSE2 inter-macroblock routine, frame and field builds. Per partition
// and list the luma and chroma predictions are formed in 16-bit buffers by
// the kernels (interior kernels where the filter footprint lies inside the
// reference, clamped edge pieces elsewhere); then the lists are averaged (or
// weighted, explicit or implicit), the residual added, and the clipped
// samples stored, a partition at a time.

#include "codec/core/frame.h"
#include "codec/inter/inter.h"
#include "codec/inter/inter_mb_sse2.h"
#include "codec/inter/inter_mb_sse2_internal.h"
#include "codec/inter/mc_partitions.h"
#include "codec/mb/mb_context.h"

void PredLumaQpel8xN_SSE2(int phase, uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int rows) {
  switch (phase) {
    case 0: PredLumaQpel00_8xN_SSE2(dst, pitch, src, stride, rows); break;
    case 1: PredLumaQpel01_8xN_SSE2(dst, pitch, src, stride, rows); break;
    case 2: PredLumaQpel02_8xN_SSE2(dst, pitch, src, stride, rows); break;
    case 3: PredLumaQpel03_8xN_SSE2(dst, pitch, src, stride, rows); break;
    case 4: PredLumaQpel10_8xN_SSE2(dst, pitch, src, stride, rows); break;
    case 5: PredLumaQpelDiag_8xN_SSE2(dst, pitch, src, stride, rows, 2, 2); break;
    case 6: (rows == 16 ? PredLumaQpel12_8x16_SSE2 : PredLumaQpel12_8x8_SSE2)(dst, pitch, src, stride); break;
    case 7: PredLumaQpelDiag_8xN_SSE2(dst, pitch, src, stride, rows, 3, 2); break;
    case 8: PredLumaQpel20_8xN_SSE2(dst, pitch, src, stride, rows); break;
    case 9: (rows == 16 ? PredLumaQpel21_8x16_SSE2 : PredLumaQpel21_8x8_SSE2)(dst, pitch, src, stride); break;
    case 10:
      (rows == 16 ? PredLumaQpel22_8x16_SSE2 : rows == 8 ? PredLumaQpel22_8x8_SSE2 : PredLumaQpel22_8x4_SSE2)(
          dst, pitch, src, stride);
      break;
    case 11: (rows == 16 ? PredLumaQpel23_8x16_SSE2 : PredLumaQpel23_8x8_SSE2)(dst, pitch, src, stride); break;
    case 12: PredLumaQpel30_8xN_SSE2(dst, pitch, src, stride, rows); break;
    case 13: PredLumaQpelDiag_8xN_SSE2(dst, pitch, src, stride, rows, 2, 3); break;
    case 14: (rows == 16 ? PredLumaQpel32_8x16_SSE2 : PredLumaQpel32_8x8_SSE2)(dst, pitch, src, stride); break;
    default: PredLumaQpelDiag_8xN_SSE2(dst, pitch, src, stride, rows, 3, 3); break;
  }
}

namespace {

using inter_mb::GatheringKernels_SSE2;
using inter_mb::ListPosition;
using inter_mb::RefPlanes;

// The weighting of one partition into *out. Partitions whose weights are
// the defaults (and every partition of an unweighted slice) take the plain
// output, which gives the same bytes (WeightParamsAreIdentity).
// refs: the reference frames of the lists (bi-prediction), for the field
// weights of implicit mode in MBAFF field macroblocks. Filled in place: a
// returned copy, written in small pieces and read back in 16-byte moves,
// stalls the store buffer on every partition.
void LookUpWeights(const MacroBlockCtx *ctx, const MbPartEntry &part, int mode, const Frame *const refs[2],
                   PartWeights *out) {
  PartWeights &pw = *out;
  pw.luma = pw.chroma = false;
  const PredWeightTables &t = ctx->mbPredInfoPtr->predWeightTables;
  const bool bi = mode == kPredMode_BiPred;
  // Single lists are weighted in explicit mode only; implicit mode weights
  // bi-predicted partitions alone.
  const bool weighted = bi ? t.weighted_bipred_idc != 0 : (t.weighted_pred_flag != 0 || t.weighted_bipred_idc == 1);
  if (!weighted) return;
  if (bi && t.weighted_bipred_idc == 2 && ctx->mbFieldMode == 2) {
    // The implicit mode's fixed denominator, with weights from the order
    // counts of the fields involved rather than the frames.
    int32_t w0, w1;
    MbaffFieldImplicitWeights(ctx, part.refIdxL0, part.refIdxL1, refs[0], refs[1], &w0, &w1);
    pw.y = pw.cb = pw.cr = {w0, w1, 0, 32, 6};
  } else if (bi) {
    pw.y = BiPredWeightParams(ctx, part.refIdxL0, part.refIdxL1, 0);
    pw.cb = BiPredWeightParams(ctx, part.refIdxL0, part.refIdxL1, 1);
    pw.cr = BiPredWeightParams(ctx, part.refIdxL0, part.refIdxL1, 2);
  } else {
    const int32_t refIdx = mode == kPredMode_Pred_L1 ? part.refIdxL1 : part.refIdxL0;
    pw.y = SingleListWeightParams(ctx, mode, refIdx, 0);
    pw.cb = SingleListWeightParams(ctx, mode, refIdx, 1);
    pw.cr = SingleListWeightParams(ctx, mode, refIdx, 2);
  }
  pw.luma = !WeightParamsAreIdentity(pw.y, bi);
  pw.chroma = !WeightParamsAreIdentity(pw.cb, bi) || !WeightParamsAreIdentity(pw.cr, bi);
}

// The weighting of one partition: the slice's last one when the mode, the
// indices and the field mode are those it was looked up for, else a new
// lookup kept as the last one. The field weights of implicit mode in MBAFF
// field macroblocks depend on the macroblock's parity and are looked up into
// *scratch every time.
const PartWeights &WeightsOf(MacroBlockCtx *ctx, const MbPartEntry &part, int mode, const Frame *const refs[2],
                             PartWeights *scratch) {
  PredWeightTables &t = ctx->mbPredInfoPtr->predWeightTables;
  // A mode the slice does not weight takes the plain output whatever its
  // indices, with no lookup and no key.
  static constexpr PartWeights kUnweighted{};
  const bool bi = mode == kPredMode_BiPred;
  if (bi ? t.weighted_bipred_idc == 0 : (t.weighted_pred_flag == 0 && t.weighted_bipred_idc != 1)) return kUnweighted;
  const bool fieldMb = ctx->mbFieldMode == 2;
  if (fieldMb && bi && t.weighted_bipred_idc == 2) {
    LookUpWeights(ctx, part, mode, refs, scratch);
    return *scratch;
  }
  const uint32_t key = 1u | uint32_t(mode & 0x7F) << 1 | uint32_t(part.refIdxL0) << 8 | uint32_t(part.refIdxL1) << 16 |
                       uint32_t(fieldMb) << 24;
  if (t.lastPartKey != key) {
    LookUpWeights(ctx, part, mode, refs, &t.lastPart);
    t.lastPartKey = key;
  }
  return t.lastPart;
}

template <bool kField>
void Reconstruct(MacroBlockCtx *ctx, const int16_t *lumaResidual, const int16_t *chromaResidual) {
  const MbPredInfo *pred = ctx->mbPredInfoPtr;
  const uint32_t numParts = pred->numMbPart;
  if (numParts == 0) return;
  const FramePixels &cur = ctx->currPic->pixels;
  const intptr_t yRB = cur.yRowBytes, uvRB = cur.uvRowBytes;
  // Field rows interleave in the planes of a picture that can hold fields;
  // an encoder's field picture has planes of its own.
  const bool interleaved = kField && cur.fieldCapable;
  const intptr_t yStep = interleaved ? 2 * yRB : yRB, uvStep = interleaved ? 2 * uvRB : uvRB;
  // A field macroblock of an MBAFF frame lies in macroblock row mby / 2 of
  // its field (mby being the pair's top row).
  const bool mbaffField = kField && ctx->mbFieldMode == 2;
  const int32_t mby = mbaffField ? ctx->mby >> 1 : ctx->mby;
  uint8_t *DY = cur.yOrigin + 16 * (mby * yStep + ctx->mbx);
  uint8_t *DC = cur.uvOrigin + 8 * mby * uvStep + 16 * ctx->mbx;
  if (interleaved && ctx->bottom_field_flag) {
    DY += yRB;
    DC += uvRB;
  }
  const uint16_t layout = pred->interMbParts.uu[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout < kPartitionLayoutRecords ? layout : kLayout16x16];
  const MbPartEntry *mvs = ctx->currMbInfo->mbParts;

  alignas(16) uint16_t lumaBuf[2][256];
  alignas(16) uint16_t chromaBuf[2][128];
  PartWeights scratchWeights;
  for (uint32_t k = 0; k < numParts && k < 16; k++) {
    const int first = rec.firstBlockOfPart[k];
    if (first > 15) break;
    const int w = rec.partSize[k][0], h = rec.partSize[k][1];
    if (!inter_mb::IsPartitionShape(w, h)) continue;
    const int bx = kBlockScanX[first], by = kBlockScanY[first];
    const MbPartEntry &part = pred->interMbParts.uu[k];
    const int mode = part.mbPartPredMode;
    const int lists = mode == kPredMode_BiPred ? 2 : 1;
    RefPlanes planes[2];
    const RefPlanes *refs[2];
    const Frame *refFrames[2] = {nullptr, nullptr};
    ListPosition pos[2];
    uint16_t *chroma[2] = {chromaBuf[0], chromaBuf[1]};
    for (int l = 0; l < lists; l++) {
      const int list = mode == kPredMode_BiPred ? l : (mode == kPredMode_Pred_L1 ? 1 : 0);
      const uint8_t refIdx = list ? part.refIdxL1 : part.refIdxL0;
      // MBAFF field macroblocks: frame refIdx / 2, its field of the
      // macroblock's own parity for an even index, of the other for an odd.
      const Frame *ref = (list ? ctx->refPicList1 : ctx->refPicList0)[mbaffField ? refIdx >> 1 : refIdx];
      refFrames[l] = ref;
      const bool refBottom = mbaffField ? ((refIdx & 1) != 0) != (ctx->bottom_field_flag != 0)
                                        : ref->pixels.isBottomField != 0;
      planes[l] = inter_mb::PlanesOf(ref->pixels, kField, refBottom);
      refs[l] = &planes[l];
      // A field predicted from the field of the other parity: the chroma
      // vector moves by a quarter of a chroma row.
      int mvCyOffset = 0;
      if (kField && ctx->bottom_field_flag && !refBottom) mvCyOffset = 2;
      if (kField && !ctx->bottom_field_flag && refBottom) mvCyOffset = -2;
      pos[l] = inter_mb::PositionOf(16 * ctx->mbx + bx, 16 * mby + by, 8 * mby + by / 2, list ? mvs[k].mvL1 : mvs[k].mvL0,
                                    mvCyOffset);
      inter_mb::PredictLuma<GatheringKernels_SSE2>(pos[l].phase, lumaBuf[l], w, h, pos[l].x, pos[l].y, planes[l]);
    }
    // A weighted partition combines its lists into the first buffer, which
    // is then output alone.
    const PartWeights &pw = WeightsOf(ctx, part, mode, refFrames, &scratchWeights);
    const int bi = lists == 2;
    if (pw.luma) WeightBlockExplicit_SSE2(lumaBuf[0], lumaBuf[lists - 1], w * h, bi, pw.y, lumaBuf[0]);
    inter_mb::Output(DY + by * yStep + bx, yStep, lumaBuf[0], bi && !pw.luma ? lumaBuf[1] : nullptr, w, h,
           lumaResidual ? lumaResidual + 16 * by + bx : nullptr);
    inter_mb::PredictChroma<GatheringKernels_SSE2>(lists, chroma, w, h / 2, pos, refs);
    if (pw.chroma)
      WeightBlockExplicitChroma_SSE2(chromaBuf[0], chromaBuf[lists - 1], w * (h / 2), bi, pw.cb, pw.cr, chromaBuf[0]);
    inter_mb::Output(DC + (by / 2) * uvStep + bx, uvStep, chromaBuf[0], bi && !pw.chroma ? chromaBuf[1] : nullptr, w, h / 2,
           chromaResidual ? chromaResidual + 16 * (by / 2) + bx : nullptr);
  }
}

}  // namespace

int ReconstructInterMacroBlock_Frame_SSE2(MacroBlockCtx *ctx, const int16_t *lumaResidual,
                                          const int16_t *chromaResidual) {
  Reconstruct<false>(ctx, lumaResidual, chromaResidual);
  return 0;
}

void ReconstructInterMacroBlock_Field_SSE2(MacroBlockCtx *ctx, const int16_t *lumaResidual,
                                           const int16_t *chromaResidual) {
  Reconstruct<true>(ctx, lumaResidual, chromaResidual);
}
