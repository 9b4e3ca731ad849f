// The SSE2 inter-macroblock routine, frame and field builds. Per partition
// and list the luma and chroma predictions are formed in 16-bit buffers by
// the kernels (interior kernels where the filter footprint lies inside the
// reference, clamped edge pieces elsewhere); then the lists are averaged (or
// weighted, explicit or implicit), the residual added, and the clipped
// samples stored, a partition at a time.

#include <emmintrin.h>

#include <cstring>

#include "codec/core/frame.h"
#include "codec/inter/inter.h"
#include "codec/inter/inter_mb_sse2.h"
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

// The reference planes of one list as the routine addresses them.
struct RefPlanes {
  const uint8_t *y, *uv;
  int32_t yStride, uvStride;
  int32_t W, H, WB, CH;
};

// True when the unit's six-tap footprint lies inside the reference.
bool LumaInterior(int dx, int dy, int x, int y, int u, int v, const RefPlanes &r) {
  const bool cols = dx == 0 ? (x >= 0 && x + u <= r.W) : (x >= 2 && x + u + 3 <= r.W);
  bool rows;
  if (dy == 0)
    rows = y >= 0 && y + v <= r.H;
  else if (dx == 0)
    rows = y >= 2 && y + v + 5 <= r.H;
  else
    rows = y >= 2 && y + v + 3 <= r.H;
  return cols && rows;
}

// An 8-wide unit of v rows (4, 8 or 16) whose footprint leaves the
// reference: every sample that the interior kernels read for it (columns
// x - 2 .. x + 13, rows y - 2 .. y + v + 2) is gathered at its coordinates
// clamped into the picture, and the interior kernel runs on that window. It
// gives what the clamped 4 x 4 edge pieces give, with one gather for the
// unit instead of one per piece.
void Luma8Edge(int phase, uint16_t *dst, int32_t pitch, int x, int y, int v, const RefPlanes &r) {
  constexpr int kCols = 16, kMaxRows = 16 + 5, kStride = 32;
  alignas(16) uint8_t window[kMaxRows * kStride];
  int cols[kCols];
  for (int c = 0; c < kCols; c++) {
    const int col = x - 2 + c;
    cols[c] = col < 0 ? 0 : col > r.W - 1 ? r.W - 1 : col;
  }
  const bool inside = cols[0] == x - 2 && cols[kCols - 1] == x + kCols - 3;
  for (int k = 0; k < v + 5; k++) {
    int row = y - 2 + k;
    row = row < 0 ? 0 : row > r.H - 1 ? r.H - 1 : row;
    const uint8_t *src = r.y + static_cast<intptr_t>(row) * r.yStride;
    uint8_t *out = window + k * kStride;
    if (inside)
      std::memcpy(out, src + x - 2, kCols);
    else
      for (int c = 0; c < kCols; c++) out[c] = src[cols[c]];
  }
  PredLumaQpel8xN_SSE2(phase, dst, pitch, window + 2 * kStride + 2, kStride, v);
}

// Predicts one unit of u x v samples at integer position (x, y) into dst.
void LumaUnit(int phase, uint16_t *dst, int32_t pitch, int x, int y, int u, int v, const RefPlanes &r) {
  const int dx = phase >> 2, dy = phase & 3;
  if (LumaInterior(dx, dy, x, y, u, v, r)) {
    const uint8_t *src = r.y + static_cast<intptr_t>(y) * r.yStride + x;
    if (u == 8)
      PredLumaQpel8xN_SSE2(phase, dst, pitch, src, r.yStride, v);
    else
      kPredLuma4x4_SSE2[phase](dst, pitch, src, r.yStride);
    return;
  }
  if (u == 8) {
    Luma8Edge(phase, dst, pitch, x, y, v, r);
    return;
  }
  for (int j = 0; j < v; j += 4)
    for (int i = 0; i < u; i += 4)
      kPredLumaEdge_SSE2[phase](reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(dst) + j * pitch) + i, pitch, r.y,
                       r.yStride, x + i, y + j, r.W, r.H);
}

void PredictLuma(int phase, uint16_t *buf, int w, int h, int x, int y, const RefPlanes &r) {
  const int32_t pitch = 2 * w;
  const int dx = phase >> 2, dy = phase & 3;
  if (w >= 8 && h >= 8) {
    for (int c = 0; c < w; c += 8) LumaUnit(phase, buf + c, pitch, x + c, y, 8, h, r);
  } else if (w == 8) {
    // 8 x 4: one unit where an 8-row-capable kernel exists, else two halves.
    const bool whole = (dx == 0) || (dx == 2 && dy == 2);
    if (whole)
      LumaUnit(phase, buf, pitch, x, y, 8, 4, r);
    else
      for (int c = 0; c < 8; c += 4) LumaUnit(phase, buf + c, pitch, x + c, y, 4, 4, r);
  } else {
    for (int j = 0; j < h; j += 4) LumaUnit(phase, buf + j * w, pitch, x, y + j, 4, 4, r);
  }
}

bool ChromaInterior(int xb, int yc, int unitBytes, int rows, const RefPlanes &r) {
  const int right = unitBytes == 8 ? 12 : 6;
  return xb >= 0 && xb + right <= r.WB && yc >= 0 && yc + rows + 1 <= r.CH;
}

// An 8-byte chroma unit (four pairs) of `rows` rows (at most 8) whose
// footprint leaves the reference: the five pairs of each of its rows + 1
// source rows, each at its pair column and row clamped into the plane, are
// gathered into a window that the interior kernel reads. It gives what the
// clamped 2 x 2 edge pieces give, with one gather for the unit.
void Chroma8Edge(uint16_t *dst, int32_t pitch, int xb, int y, int rows, const PredChromaWeights *weights,
                 const RefPlanes &r) {
  constexpr int kPairs = 5, kStride = 16;
  alignas(16) uint8_t window[(8 + 1) * kStride];
  int cols[kPairs];
  const int lastPair = r.WB / 2 - 1;
  for (int c = 0; c < kPairs; c++) {
    const int pair = (xb >> 1) + c;
    cols[c] = 2 * (pair < 0 ? 0 : pair > lastPair ? lastPair : pair);
  }
  for (int k = 0; k <= rows; k++) {
    int row = y + k;
    row = row < 0 ? 0 : row > r.CH - 1 ? r.CH - 1 : row;
    const uint8_t *src = r.uv + static_cast<intptr_t>(row) * r.uvStride;
    uint8_t *out = window + k * kStride;
    for (int c = 0; c < kPairs; c++) {
      out[2 * c] = src[cols[c]];
      out[2 * c + 1] = src[cols[c] + 1];
    }
  }
  PredChroma_4xN_SSE2(dst, pitch, window, kStride, rows, weights);
}

// Chroma of one partition (w bytes x h rows of the interleaved plane) for
// one or two lists; a unit takes the interior kernels only when every list's
// footprint is inside its reference.
void PredictChroma(int lists, uint16_t *const bufs[2], int w, int h, const int xb[2], const int yc[2],
                   const int cdx[2], const int cdy[2], const RefPlanes *refs[2]) {
  const int32_t pitch = 2 * w;
  alignas(16) PredChromaWeights weights[2];
  for (int l = 0; l < lists; l++) PredChromaWeights_Set(&weights[l], cdx[l], cdy[l]);
  if (w == 16) {
    // Both 8-byte units inside for every list: one 16-byte kernel call per
    // list, which gives what the two unit calls give.
    bool interior = true;
    for (int l = 0; l < lists; l++)
      interior = interior && ChromaInterior(xb[l], yc[l], 8, h, *refs[l]) &&
                 ChromaInterior(xb[l] + 8, yc[l], 8, h, *refs[l]);
    if (interior) {
      for (int l = 0; l < lists; l++) {
        const RefPlanes &r = *refs[l];
        PredChroma_8xN_SSE2(bufs[l], pitch, r.uv + static_cast<intptr_t>(yc[l]) * r.uvStride + xb[l], r.uvStride, h,
                            &weights[l]);
      }
      return;
    }
  }
  const int unitBytes = w >= 8 ? 8 : 4;
  const int unitRows = w >= 8 ? h : 2;
  for (int uy = 0; uy < h; uy += unitRows) {
    for (int ux = 0; ux < w; ux += unitBytes) {
      bool interior = true;
      for (int l = 0; l < lists; l++)
        interior = interior && ChromaInterior(xb[l] + ux, yc[l] + uy, unitBytes, unitRows, *refs[l]);
      for (int l = 0; l < lists; l++) {
        const RefPlanes &r = *refs[l];
        uint16_t *dst = reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(bufs[l] + ux) + uy * pitch);
        if (interior) {
          const uint8_t *src = r.uv + static_cast<intptr_t>(yc[l] + uy) * r.uvStride + xb[l] + ux;
          if (unitBytes == 8)
            PredChroma_4xN_SSE2(dst, pitch, src, r.uvStride, unitRows, &weights[l]);
          else
            PredChroma_2x2_SSE2(dst, pitch, src, r.uvStride, cdx[l], cdy[l]);
        } else if (unitBytes == 8) {
          Chroma8Edge(dst, pitch, xb[l] + ux, yc[l] + uy, unitRows, &weights[l], r);
        } else {
          for (int j = 0; j < unitRows; j += 2)
            for (int i = 0; i < unitBytes; i += 4)
              PredChroma_2x2Edge_SSE2(reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(dst + i) + j * pitch),
                                      pitch, r.uv, r.uvStride, cdx[l], cdy[l], xb[l] + ux + i, yc[l] + uy + j, r.WB,
                                      r.CH);
        }
      }
    }
  }
}

// Eight (or, with Half, four) output values of one row: the first list, or
// with Bi the average of both, plus with Res the residual.
template <bool Half, bool Bi, bool Res>
inline __m128i OutputLanes(const uint16_t *p0, const uint16_t *p1, const int16_t *residual) {
  auto load = [](const void *p) {
    return Half ? _mm_loadl_epi64(static_cast<const __m128i *>(p)) : _mm_loadu_si128(static_cast<const __m128i *>(p));
  };
  __m128i s = load(p0);
  if constexpr (Bi) s = _mm_avg_epu16(s, load(p1));
  if constexpr (Res) s = _mm_add_epi16(s, load(residual));
  return s;
}

// Averages the lists, adds the residual (16 values per row), clips and
// stores W bytes per row: a 16-wide row in one store, a 4-wide partition
// reading and writing only its 4 values a row. Bi and Res are fixed per
// instance, so that the row loop carries no tests.
template <int W, bool Bi, bool Res>
void OutputRows(uint8_t *dst, intptr_t dstStride, const uint16_t *p0, const uint16_t *p1, int h,
                const int16_t *residual) {
  for (int r = 0; r < h; r++) {
    const uint16_t *q0 = p0 + r * W;
    const uint16_t *q1 = Bi ? p1 + r * W : nullptr;
    const int16_t *res = Res ? residual + 16 * r : nullptr;
    uint8_t *out = dst + r * dstStride;
    if constexpr (W == 16) {
      const __m128i lo = OutputLanes<false, Bi, Res>(q0, q1, res);
      const __m128i hi = OutputLanes<false, Bi, Res>(q0 + 8, Bi ? q1 + 8 : nullptr, Res ? res + 8 : nullptr);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(lo, hi));
    } else if constexpr (W == 8) {
      const __m128i v = OutputLanes<false, Bi, Res>(q0, q1, res);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
    } else {
      const __m128i v = OutputLanes<true, Bi, Res>(q0, q1, res);
      const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
      std::memcpy(out, &four, 4);
    }
  }
}

template <int W>
void OutputWidth(uint8_t *dst, intptr_t dstStride, const uint16_t *p0, const uint16_t *p1, int h,
                 const int16_t *residual) {
  if (p1) {
    if (residual) OutputRows<W, true, true>(dst, dstStride, p0, p1, h, residual);
    else OutputRows<W, true, false>(dst, dstStride, p0, p1, h, residual);
  } else {
    if (residual) OutputRows<W, false, true>(dst, dstStride, p0, p1, h, residual);
    else OutputRows<W, false, false>(dst, dstStride, p0, p1, h, residual);
  }
}

void Output(uint8_t *dst, intptr_t dstStride, const uint16_t *p0, const uint16_t *p1, int w, int h,
            const int16_t *residual) {
  if (w == 16) OutputWidth<16>(dst, dstStride, p0, p1, h, residual);
  else if (w == 8) OutputWidth<8>(dst, dstStride, p0, p1, h, residual);
  else OutputWidth<4>(dst, dstStride, p0, p1, h, residual);
}

// The weighting of one partition: which planes need it and with what
// parameters. Partitions whose weights are the defaults (and every
// partition of an unweighted slice) take the plain output, which gives the
// same bytes (WeightParamsAreIdentity).
struct PartWeights {
  bool luma, chroma;
  WeightParams y, cb, cr;
};

// refs: the reference frames of the lists (bi-prediction), for the field
// weights of implicit mode in MBAFF field macroblocks. Filled in place: a
// returned copy, written in small pieces and read back in 16-byte moves,
// stalls the store buffer on every partition.
void WeightsOf(const MacroBlockCtx *ctx, const MbPartEntry &part, int mode, const Frame *const refs[2],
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

// The planes of a reference frame, or of its field `bottom`. A record in
// field form (the references of field pictures) holds the field's heights;
// one in frame form (a frame read by an MBAFF field macroblock) the frame's,
// which are halved.
RefPlanes PlanesOf(const Frame *ref, bool field, bool bottom) {
  const FramePixels &fp = ref->pixels;
  RefPlanes r = {fp.yOrigin, fp.uvOrigin, static_cast<int32_t>(fp.yRowBytes), static_cast<int32_t>(fp.uvRowBytes),
                 static_cast<int32_t>(fp.yWidthZ), static_cast<int32_t>(fp.yHeightZ), static_cast<int32_t>(fp.uvWidthZ),
                 static_cast<int32_t>(fp.uvHeightZ)};
  if (field) {
    if (bottom) {
      r.y += fp.yRowBytes;
      r.uv += fp.uvRowBytes;
    }
    r.yStride *= 2;
    r.uvStride *= 2;
    if (!fp.isFieldForm) {
      r.H /= 2;
      r.CH /= 2;
    }
  }
  return r;
}

template <bool kField>
void Reconstruct(MacroBlockCtx *ctx, const int16_t *lumaResidual, const int16_t *chromaResidual) {
  const MbPredInfo *pred = ctx->mbPredInfoPtr;
  const uint32_t numParts = pred->numMbPart;
  if (numParts == 0) return;
  const FramePixels &cur = ctx->currPic->pixels;
  const intptr_t yRB = cur.yRowBytes, uvRB = cur.uvRowBytes;
  const intptr_t yStep = kField ? 2 * yRB : yRB, uvStep = kField ? 2 * uvRB : uvRB;
  // A field macroblock of an MBAFF frame lies in macroblock row mby / 2 of
  // its field (mby being the pair's top row).
  const bool mbaffField = kField && ctx->mbFieldMode == 2;
  const int32_t mby = mbaffField ? ctx->mby >> 1 : ctx->mby;
  uint8_t *DY = cur.yOrigin + 16 * (mby * yStep + ctx->mbx);
  uint8_t *DC = cur.uvOrigin + 8 * mby * uvStep + 16 * ctx->mbx;
  if (kField && ctx->bottom_field_flag) {
    DY += yRB;
    DC += uvRB;
  }
  const uint16_t layout = pred->interMbParts.uu[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout < kPartitionLayoutRecords ? layout : kLayout16x16];
  const MbPartEntry *mvs = ctx->currMbInfo->mbParts;

  alignas(16) uint16_t lumaBuf[2][256];
  alignas(16) uint16_t chromaBuf[2][128];
  PartWeights pw;
  int32_t lastWeightsKey = -1;
  for (uint32_t k = 0; k < numParts && k < 16; k++) {
    const int first = rec.firstBlockOfPart[k];
    if (first > 15) break;
    const int w = rec.partSize[k][0], h = rec.partSize[k][1];
    if (!((w == 16 && (h == 16 || h == 8)) || (w == 8 && (h == 16 || h == 8 || h == 4)) || (w == 4 && (h == 8 || h == 4))))
      continue;
    const int bx = kBlockScanX[first], by = kBlockScanY[first];
    const MbPartEntry &part = pred->interMbParts.uu[k];
    const int mode = part.mbPartPredMode;
    const int lists = mode == kPredMode_BiPred ? 2 : 1;
    RefPlanes planes[2];
    const RefPlanes *refs[2];
    const Frame *refFrames[2] = {nullptr, nullptr};
    int xb[2], yc[2], cdx[2], cdy[2];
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
      planes[l] = PlanesOf(ref, kField, refBottom);
      refs[l] = &planes[l];
      const int16_t *mv = list ? mvs[k].mvL1 : mvs[k].mvL0;
      const int x = 16 * ctx->mbx + bx + (mv[0] >> 2), y = 16 * mby + by + (mv[1] >> 2);
      PredictLuma(4 * (mv[0] & 3) + (mv[1] & 3), lumaBuf[l], w, h, x, y, planes[l]);
      int mvCy = mv[1];
      if (kField) {
        // A field predicted from the field of the other parity: the chroma
        // vector moves by a quarter of a chroma row.
        if (ctx->bottom_field_flag && !refBottom) mvCy = static_cast<int16_t>(mvCy + 2);
        if (!ctx->bottom_field_flag && refBottom) mvCy = static_cast<int16_t>(mvCy - 2);
      }
      xb[l] = 16 * ctx->mbx + bx + 2 * (mv[0] >> 3);
      yc[l] = 8 * mby + by / 2 + (mvCy >> 3);
      cdx[l] = mv[0] & 7;
      cdy[l] = mvCy & 7;
    }
    // A weighted partition combines its lists into the first buffer, which
    // is then output alone. Partitions of one macroblock often share their
    // lists and indices (direct 8x8 and 4x4 blocks): the lookups are made
    // once for each run of them.
    const int32_t weightsKey = mode | part.refIdxL0 << 8 | part.refIdxL1 << 16;
    if (weightsKey != lastWeightsKey) {
      WeightsOf(ctx, part, mode, refFrames, &pw);
      lastWeightsKey = weightsKey;
    }
    const int bi = lists == 2;
    if (pw.luma) WeightBlockExplicit_SSE2(lumaBuf[0], lumaBuf[lists - 1], w * h, bi, pw.y, lumaBuf[0]);
    Output(DY + by * yStep + bx, yStep, lumaBuf[0], bi && !pw.luma ? lumaBuf[1] : nullptr, w, h,
           lumaResidual ? lumaResidual + 16 * by + bx : nullptr);
    PredictChroma(lists, chroma, w, h / 2, xb, yc, cdx, cdy, refs);
    if (pw.chroma)
      WeightBlockExplicitChroma_SSE2(chromaBuf[0], chromaBuf[lists - 1], w * (h / 2), bi, pw.cb, pw.cr, chromaBuf[0]);
    Output(DC + (by / 2) * uvStep + bx, uvStep, chromaBuf[0], bi && !pw.chroma ? chromaBuf[1] : nullptr, w, h / 2,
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
