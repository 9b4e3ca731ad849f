// Weighted-prediction tables of a slice and the zero-motion macroblock groups.
#include "codec/decoder/pred_weight_tables.h"

#include <cstdlib>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/mb/mb_types.h"
#include "codec/syntax/param_sets.h"

namespace {

int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }

// Half of the divisor 2^logWD, so that the later right shift rounds to nearest: logWD 5 gives 16.
// A logWD of 0 divides by nothing and must give 0, since the shift count would otherwise be -1.
int32_t RoundTerm(int32_t logWD) { return logWD > 0 ? (1 << (logWD - 1)) : 0; }

// Implicit bi-prediction weights (w0, w1) of one reference pair, in 1/64.
void ImplicitWeights(const Frame *pic0, const Frame *pic1, int32_t currPoc, int32_t *w0, int32_t *w1) {
  *w0 = *w1 = 32;
  // A missing picture keeps the even 32/32 split set above.
  if (!pic0 || !pic1) return;
  // Equal order counts would make td zero and the division below fail. Long-term pictures keep the
  // even split because their distance says nothing useful about motion.
  if (pic1->PicOrderCnt == pic0->PicOrderCnt || pic0->isLongTerm || pic1->isLongTerm) return;
  // Example with pic0 at 0, pic1 at 8 and the current picture at 2: tb = 2, td = 8, tx = 16388 / 8
  // = 2048, distScaleFactor = 4128 >> 6 = 64, w = 16. The result is w0 = 48 and w1 = 16, so the
  // nearer picture counts more.
  const int32_t tb = Clip3(-128, 127, currPoc - pic0->PicOrderCnt);
  const int32_t td = Clip3(-128, 127, pic1->PicOrderCnt - pic0->PicOrderCnt);
  const int32_t tx = (16384 + std::abs(td / 2)) / td;
  const int32_t distScaleFactor = Clip3(-1024, 1023, (tb * tx + 32) >> 6);
  const int32_t w = distScaleFactor >> 2;
  // Far extrapolation falls back to 32/32. With pic0 at 0, pic1 at 2 and the current picture at 8,
  // the scale factor clips to 1023 and w is 255, which is refused here.
  if (w < -64 || w > 128) return;
  *w1 = w;
  *w0 = 64 - w;
}

}  // namespace

void SetUpWeightedPrediction(const PicParamSet *pps, const SliceHeader *sliceHeader, MacroBlockCtx *ctx) {
  PredWeightTables &t = ctx->mbPredInfoPtr->predWeightTables;
  const uint32_t sliceType = uint32_t(sliceHeader->slice_type);
  const bool bSlice = IsBSliceType(sliceType);
  const bool pSlice = sliceType == 0 || sliceType == 5;
  // Implicit weights sum to 64, so the denominator is fixed at 5: a bi-predicted sum is divided by
  // 2^6, and 32 is half of that.
  if (bSlice && pps->weighted_bipred_idc == 2) {
    t.luma_log2_weight_denom = t.chroma_log2_weight_denom = 5;
    t.lumaBiRound = t.chromaBiRound = 32;
    // Single-list partitions of an implicit slice predict unweighted: weight
    // 32 over 2^5 with its rounding, never what an earlier slice left.
    t.lumaRound = t.chromaRound = 16;
  } else {
    // The header keeps both denominators within 0..7.
    t.luma_log2_weight_denom = sliceHeader->luma_log2_weight_denom & 7;
    t.chroma_log2_weight_denom = sliceHeader->chroma_log2_weight_denom & 7;
    // A bi-predicted sum is divided by 2^(denom + 1), so its rounding term is 2^denom, twice the
    // single-list term: denom 5 gives 32 here and 16 below.
    t.lumaBiRound = 1 << t.luma_log2_weight_denom;
    t.chromaBiRound = 1 << t.chroma_log2_weight_denom;
    t.lumaRound = RoundTerm(t.luma_log2_weight_denom);
    t.chromaRound = RoundTerm(t.chroma_log2_weight_denom);
  }
  t.weighted_pred_flag = pSlice ? pps->weighted_pred_flag : 0;
  t.weighted_bipred_idc = bSlice ? pps->weighted_bipred_idc : 0;
  // With both flags 0 the weight arrays keep what an earlier slice wrote, so a reader must test
  // the flags before using them.
  if (t.weighted_pred_flag || t.weighted_bipred_idc) FillWeightTables(pps, sliceHeader, ctx);
  // What a partition of an earlier slice looked up no longer holds.
  t.lastPartKey = 0;
}

// Works in two passes: first the weights and offsets per reference of each list, then, for B
// slices, the weights per pair of references. The explicit pair pass reads the arrays the first
// pass wrote, so the order matters.
void FillWeightTables(const PicParamSet *pps, const SliceHeader *sliceHeader, MacroBlockCtx *ctx) {
  PredWeightTables &t = ctx->mbPredInfoPtr->predWeightTables;
  // Counts come from an accepted header (at most 32 active entries); the
  // clamp keeps the tables safe whatever the caller hands in.
  const int32_t k0 = Clip3(0, 31, sliceHeader->num_ref_idx_l0_active_minus1);
  const int32_t k1 = Clip3(0, 31, sliceHeader->num_ref_idx_l1_active_minus1);
  // One loop serves both lists, so it runs to the longer one; slots past the end of the shorter
  // list are written too.
  const int32_t m = k0 > k1 ? k0 : k1;
  const bool bSlice = IsBSliceType(uint32_t(sliceHeader->slice_type));
  const bool implicit = bSlice && pps->weighted_bipred_idc == 2;
  for (int32_t i = 0; i <= m; ++i) {
    for (int c = 0; c < 3; ++c) {
      if (implicit) {
        // With the implicit denominator of 5, a weight of 32 is a factor of exactly 1.
        t.weightL0[i][c] = t.weightL1[i][c] = 32;
        t.offsetL0[i][c] = t.offsetL1[i][c] = 0;
      } else {
        t.weightL0[i][c] = sliceHeader->predWeight[0][i][c];
        t.weightL1[i][c] = sliceHeader->predWeight[1][i][c];
        t.offsetL0[i][c] = sliceHeader->predOffset[0][i][c];
        t.offsetL1[i][c] = sliceHeader->predOffset[1][i][c];
      }
    }
  }
  if (!bSlice) return;
  for (int32_t i0 = 0; i0 <= k0; ++i0) {
    for (int32_t i1 = 0; i1 <= k1; ++i1) {
      // The row length is always 32, whatever the active counts: references 2 and 3 give 67, and
      // the largest index is 31 * 32 + 31 = 1023.
      const int32_t pair = 32 * i0 + i1;
      if (implicit) {
        int32_t w0, w1;
        const Frame *pic0 = ctx->refPicList0 ? ctx->refPicList0[i0] : nullptr;
        const Frame *pic1 = ctx->refPicList1 ? ctx->refPicList1[i1] : nullptr;
        ImplicitWeights(pic0, pic1, ctx->currPicPOC, &w0, &w1);
        for (int c = 0; c < 3; ++c) {
          t.w0[pair][c] = w0;
          t.w1[pair][c] = w1;
        }
      } else {
        for (int c = 0; c < 3; ++c) {
          // Explicit weights depend on one reference each; they are spread over the pairs so that
          // both modes are looked up by the same index.
          t.w0[pair][c] = t.weightL0[i0][c];
          t.w1[pair][c] = t.weightL1[i1][c];
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Zero-motion groups

int IsZeroMv16x16Mb(const MacroBlockCtx *ctx, uint8_t refIdx[2]) {
  // Set before the tests so that every early return leaves both lists marked as unused.
  refIdx[0] = refIdx[1] = kRefIdxNone;
  const MbPredInfo *info = ctx->mbPredInfoPtr;
  // The group helpers test field_pic_flag again but not mbFieldMode, so a field macroblock has to
  // be turned away here.
  if (ctx->mbFieldMode != 0 || ctx->field_pic_flag || info->numMbPart != 1) return 0;
  // Groups are predicted by plain copy or average, which would drop weights and offsets.
  if (info->predWeightTables.weighted_pred_flag || info->predWeightTables.weighted_bipred_idc) return 0;
  const MbPartEntry &e = ctx->currMbInfo && ctx->currMbInfo->mbParts ? ctx->currMbInfo->mbParts[0]
                                                                      : info->interMbParts.uu[0];
  const bool l0 = isValidRefIdx(e.refIdxL0), l1 = isValidRefIdx(e.refIdxL1);
  if (!l0 && !l1) return 0;
  // Only a list in use has its vector tested; the vector of an unused list does not matter.
  if (l0 && (e.mvL0[0] || e.mvL0[1])) return 0;
  if (l1 && (e.mvL1[0] || e.mvL1[1])) return 0;
  refIdx[0] = e.refIdxL0;
  refIdx[1] = e.refIdxL1;
  return 1;
}

namespace {

// Luma and chroma row spans of a group: one span per macroblock row, from
// startX (or 0) to endX (or the last column).
template <typename RowFn>
int ForEachGroupRow(const MacroBlockCtx *ctx, const int32_t start[2], const int32_t end[2], RowFn fn) {
  // In a picture 10 macroblocks wide, a group from column 7 of row 2 to column 3 of row 4 gives
  // spans of 48, 160 and 64 bytes, starting at columns 7, 0 and 0.
  const int32_t widthMbs = int32_t(ctx->PicWidthInMbs);
  for (int32_t y = start[1]; y <= end[1]; ++y) {
    const int32_t x0 = y == start[1] ? start[0] : 0;
    const int32_t x1 = y == end[1] ? end[0] : widthMbs - 1;
    if (x1 < x0) return -1;
    fn(y, x0, (x1 - x0 + 1) * 16);
  }
  return 0;
}

// Tests only the first row against the top and the last row against the bottom. That covers the
// rows between because both callers have already refused start[1] > end[1].
bool GroupInsidePicture(const MacroBlockCtx *ctx, const FramePixels &dst, const int32_t start[2],
                        const int32_t end[2]) {
  const int32_t widthMbs = int32_t(ctx->PicWidthInMbs);
  const int32_t heightMbs = int32_t(dst.yHeightZ / 16);
  return start[0] >= 0 && end[0] >= 0 && start[0] < widthMbs && end[0] < widthMbs && start[1] >= 0 &&
         end[1] < heightMbs && int32_t(dst.yWidthZ) >= 16 * widthMbs;
}

}  // namespace

int MotionCompGroupOfZeroMv16x16Mbs_BiHelper(MacroBlockCtx *ctx, const uint8_t refIdx[2], const int32_t start[2],
                                             const int32_t end[2]) {
  if (ctx->field_pic_flag) {
    DebugFprintf(stderr, "{MotionCompGroupOfZeroMv16x16Mbs_BiHelper} ERROR: mbPtr->field_pic_flag, will bail ... \n");
    return -1;
  }
  if (start[1] > end[1]) {
    DebugFprintf(stderr, "{MotionCompGroupOfZeroMv16x16Mbs_BiHelper} ERROR: startMbPosY > endMbPosY, will bail ... \n");
    return -1;
  }
  if (refIdx[0] >= kRefPicListSlots || refIdx[1] >= kRefPicListSlots) return -1;
  const Frame *ref0 = ctx->refPicList0[refIdx[0]];
  const Frame *ref1 = ctx->refPicList1[refIdx[1]];
  if (!ref0 || !ref1 || !ctx->currPic) return -1;
  FramePixels &dst = ctx->currPic->pixels;
  const FramePixels &src0 = ref0->pixels, &src1 = ref1->pixels;
  // One offset and one stride address all three pictures, so their row lengths must be equal.
  if (src0.yRowBytes != dst.yRowBytes || src1.yRowBytes != dst.yRowBytes) {
    DebugFprintf(stderr, "{MotionCompGroupOfZeroMv16x16Mbs_BiHelper} ERROR: yRowBytesOf(srcFramePixelsPtr0) != "
                         "yRowBytesOf(dstFramePixelsPtr), will bail ... \n");
    return -1;
  }
  if (src0.uvRowBytes != dst.uvRowBytes || src1.uvRowBytes != dst.uvRowBytes) {
    DebugFprintf(stderr, "{MotionCompGroupOfZeroMv16x16Mbs_BiHelper} ERROR: uvRowBytesOf(srcFramePixelsPtr0) != "
                         "uvRowBytesOf(dstFramePixelsPtr), will bail ... \n");
    return -1;
  }
  // Only a group within one row needs its columns in order; over several rows the end column may
  // lie left of the start.
  if (start[1] == end[1] && end[0] < start[0]) {
    DebugFprintf(stderr, "{MotionCompGroupOfZeroMv16x16Mbs_BiHelper} ERROR: endMbPosX < startMbPosX, will bail ... \n");
    return -1;
  }
  if (src0.yWidthZ != src0.uvWidthZ) {
    DebugFprintf(stderr, "{MotionCompGroupOfZeroMv16x16Mbs_BiHelper} ERROR: yWidth != "
                         "uvWidthZOf(srcFramePixelsPtr0), will bail ... \n");
    return -1;
  }
  // A reference may be taller than the current picture but not shorter, or the rows read would run
  // past its end.
  if (!GroupInsidePicture(ctx, dst, start, end) || src0.yHeightZ < dst.yHeightZ || src1.yHeightZ < dst.yHeightZ)
    return -1;
  // Spans are whole macroblocks, so the width is a multiple of 16, as the SSE2 form requires.
  const bool simd = SimdLevel == 1;
  const intptr_t yR = dst.yRowBytes, uvR = dst.uvRowBytes;
  return ForEachGroupRow(ctx, start, end, [&](int32_t y, int32_t x0, int32_t width) {
    // Chroma has 8 rows per macroblock but the same 16 bytes across, as both components share a
    // row. For column 3, row 2 and a stride of 1920, yOff is 61488 and uvOff is 30768.
    const intptr_t yOff = 16 * y * yR + 16 * x0, uvOff = 8 * y * uvR + 16 * x0;
    if (simd) {
      AverageRows_SSE2(dst.yOrigin + yOff, src0.yOrigin + yOff, src1.yOrigin + yOff, width, 16, int32_t(yR));
      AverageRows_SSE2(dst.uvOrigin + uvOff, src0.uvOrigin + uvOff, src1.uvOrigin + uvOff, width, 8, int32_t(uvR));
    } else {
      AverageRows(dst.yOrigin + yOff, src0.yOrigin + yOff, src1.yOrigin + yOff, width, 16, int32_t(yR));
      AverageRows(dst.uvOrigin + uvOff, src0.uvOrigin + uvOff, src1.uvOrigin + uvOff, width, 8, int32_t(uvR));
    }
  });
}

// Motion is zero, so prediction is a straight copy from the same offsets of the reference; list
// picks both the index and the reference list.
int MotionCompGroupOfZeroMv16x16Mbs_OneRefHelper(MacroBlockCtx *ctx, const int32_t start[2], const int32_t end[2],
                                                 const uint8_t refIdx[2], uint32_t list) {
  if (ctx->field_pic_flag || start[1] > end[1] || list > 1) return -1;
  const uint8_t idx = refIdx[list];
  if (idx >= kRefPicListSlots) return -1;
  Frame *const *refList = list == 0 ? ctx->refPicList0 : ctx->refPicList1;
  const Frame *ref = refList ? refList[idx] : nullptr;
  if (!ref || !ctx->currPic) return -1;
  FramePixels &dst = ctx->currPic->pixels;
  const FramePixels &src = ref->pixels;
  if (src.yHeightZ != dst.yHeightZ || src.uvHeightZ != dst.uvHeightZ || src.yRowBytes != dst.yRowBytes ||
      src.uvRowBytes != dst.uvRowBytes)
    return -1;
  if (!GroupInsidePicture(ctx, dst, start, end)) return -1;
  const int32_t yR = int32_t(dst.yRowBytes), uvR = int32_t(dst.uvRowBytes);
  return ForEachGroupRow(ctx, start, end, [&](int32_t y, int32_t x0, int32_t width) {
    const intptr_t yOff = 16 * intptr_t(y) * yR + 16 * x0, uvOff = 8 * intptr_t(y) * uvR + 16 * x0;
    CopyRows16(dst.yOrigin + yOff, yR, src.yOrigin + yOff, yR, width);
    CopyRows8(dst.uvOrigin + uvOff, uvR, src.uvOrigin + uvOff, uvR, width);
  });
}

// The choice depends on which indices are valid: two give an average, one gives a copy. A pair
// with neither is an error, and IsZeroMv16x16Mb does not return 1 for it.
int MotionCompGroupOfZeroMv16x16Mbs(MacroBlockCtx *ctx, const int32_t start[2], const int32_t end[2],
                                    const uint8_t refIdx[2]) {
  const bool l0 = isValidRefIdx(refIdx[0]), l1 = isValidRefIdx(refIdx[1]);
  if (l0 && l1) return MotionCompGroupOfZeroMv16x16Mbs_BiHelper(ctx, refIdx, start, end);
  if (l0) return MotionCompGroupOfZeroMv16x16Mbs_OneRefHelper(ctx, start, end, refIdx, 0);
  if (l1) return MotionCompGroupOfZeroMv16x16Mbs_OneRefHelper(ctx, start, end, refIdx, 1);
  DebugFprintf(stderr, "{MotionCompGroupOfZeroMv16x16Mbs} ERROR: !isValidL0 && !isValidL1, will bail ... \n");
  return -1;
}

int ZeroMvGroupFinish(ZeroMvGroup *group, MacroBlockCtx *ctx) {
  if (group->length == 0) return 0;
  const int32_t start[2] = {group->startX, group->startY};
  const int32_t end[2] = {group->endX, group->endY};
  // Cleared before predicting, so a group that fails is not tried again by the next call.
  group->length = 0;
  return MotionCompGroupOfZeroMv16x16Mbs(ctx, start, end, group->refIdx);
}

// Only the first and last positions are kept, and everything between them in raster order gets
// predicted. The caller must therefore add macroblocks in order and finish the group before one
// that does not join, or that one would be overwritten.
int ZeroMvGroupAdd(ZeroMvGroup *group, MacroBlockCtx *ctx, const uint8_t refIdx[2]) {
  if (group->length > 0 && (group->refIdx[0] != refIdx[0] || group->refIdx[1] != refIdx[1])) {
    // The pending group has to be predicted while its own refIdx is still stored. On an error the
    // current macroblock is not added.
    const int status = ZeroMvGroupFinish(group, ctx);
    if (status != 0) return status;
  }
  // Also true right after the finish above, so the current macroblock then opens the new group.
  if (group->length == 0) {
    group->refIdx[0] = refIdx[0];
    group->refIdx[1] = refIdx[1];
    group->startX = ctx->mbx;
    group->startY = ctx->mby;
  }
  group->endX = ctx->mbx;
  group->endY = ctx->mby;
  ++group->length;
  return 0;
}

// ---------------------------------------------------------------------------
// Row kernels

void AverageRows(uint8_t *dst, const uint8_t *a, const uint8_t *b, int32_t width, int32_t rows, int32_t stride) {
  for (int32_t y = 0; y < rows; ++y) {
    const intptr_t row = intptr_t(y) * stride;
    // Samples are written four at a time, so a width that is not a multiple of 4 would write past
    // the span. Halves round up: 3 and 4 give 4.
    for (int32_t x = 0; x < width; x += 4) {
      for (int32_t k = 0; k < 4; ++k)
        dst[row + x + k] = uint8_t((uint32_t(a[row + x + k]) + b[row + x + k] + 1) >> 1);
    }
  }
}

void CopyRows16(uint8_t *dst, int32_t dstStride, const uint8_t *src, int32_t srcStride, int32_t width) {
  // Source and destination rows must not overlap, as memcpy requires.
  for (int32_t y = 0; y < 16; ++y) std::memcpy(dst + intptr_t(y) * dstStride, src + intptr_t(y) * srcStride, width);
}

void CopyRows8(uint8_t *dst, int32_t dstStride, const uint8_t *src, int32_t srcStride, int32_t width) {
  for (int32_t y = 0; y < 8; ++y) std::memcpy(dst + intptr_t(y) * dstStride, src + intptr_t(y) * srcStride, width);
}
