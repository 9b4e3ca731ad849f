// Intra side of the faster mode decision: Intra16x16 by SATD, the intra 4x4
// and 8x8 mode searches with a running budget, and the transform of an
// Intra16x16 winner.
#include <emmintrin.h>

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/decoder/mb_recon.h"
#include "codec/encoder/decision/faster_decision.h"
#include "codec/encoder/decision/faster_decision_internal.h"
#include "codec/encoder/decision/faster_intra_wrappers.h"
#include "codec/encoder/decision/faster_tables.h"
#include "codec/encoder/decision/intra_candidates.h"
#include "codec/intra/intra.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/code_length.h"
#include "codec/transform/satd.h"
#include "codec/transform/satd_sse2.h"
#include "codec/transform/transform.h"

namespace {

constexpr uint32_t kNoIntraResult = 0x40000000u;

// The prediction of the empty place of a mode list.
alignas(16) constexpr uint8_t kNoPrediction[16] = {};

uint8_t Clip255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

namespace {

uint32_t ModeBits(uint32_t mode, uint32_t predicted, uint32_t lambdaInt) {
  return (mode == predicted ? 1u : 4u) * lambdaInt;
}

// The chosen block's cost into the running sum; unless that exceeds the
// budget, its reconstruction (prediction plus reconstructed residual) goes
// into the working samples for the next blocks. False when the budget is
// spent.
template <int N>
bool TakeBlock(uint8_t *blk, intptr_t R, const uint8_t *pred, const int16_t *recon, bool nz, uint32_t cost,
               uint32_t budget, uint32_t *running) {
  *running += cost;
  if (*running > budget) return false;
  if (!nz) {
    for (int y = 0; y < N; ++y) std::memcpy(blk + y * R, pred + N * y, N);
    return true;
  }
  if constexpr (N == 4) {
    // The reconstructed residual of a block of 8-bit samples stays far
    // inside 16 bits, so the 16-bit sums of the kernels are the sums.
    (SimdLevel == 1 ? AddResidual4x4_SSE2 : AddResidual4x4)(blk, uint32_t(R), pred, recon);
    return true;
  }
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) blk[y * R + x] = Clip255(pred[N * y + x] + recon[N * y + x]);
  return true;
}

}  // namespace

uint32_t IntraNxNModeSearch4x4_FasterSP(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c,
                                        uint32_t lambdaInt, uint32_t startCost, uint32_t budget) {
  // The two-mode residual exists only with SSE2.
  if (SimdLevel != 1) return kNoIntraResult;
  CopyMbCandidateToMbCtx(c, mb);
  const intptr_t R = mb->currPic->pixels.yRowBytes;
  uint8_t *s0 = MbLumaInPicture(mb);
  const bool constrained = s->constrained_intra_pred_flag != 0;
  const uint32_t code = IntraNxNNeighbourCode(mb, constrained);
  uint8_t *cur = c->mbInfo.intraPredModes;
  const uint8_t *arrays[4] = {cur, IntraNxNModeSource(mb->mbA), IntraNxNModeSource(mb->mbB), nullptr};
  const PackedQp qp = MakePackedQp(c->mbHeader.QPY);
  uint8_t cbp = 0;
  uint32_t running = startCost;
  c->mbInfo.transform8x8 = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t predicted = GetPredIntraNxNPredMode_Mbaff(k, constrained, arrays, mb);
    const uint8_t *av = IntraAvail4x4Table_SSE2[16 * k + code];
    const int bx = kBlockScanX[k], by = kBlockScanY[k];
    uint8_t *blk = s0 + by * R + bx;
    alignas(16) uint8_t src[16];
    for (int y = 0; y < 4; ++y) std::memcpy(src + 4 * y, s->sourceLuma + 16 * (by + y) + bx, 4);
    uint32_t best = kNoIntraResult;
    uint32_t bestMode = kIntraPredDC;
    // The allowed modes from one gathering of the edge, then two at a time:
    // both residuals in one strip, both SATDs from one transform; an odd last
    // mode goes with the empty place, which predicts nothing.
    uint8_t modes[10];
    uint32_t mask;
    const uint32_t count = FillIntra4x4ModeList(av, modes, &mask);
    alignas(16) uint8_t preds[9][16];
    GetIntra4x4PredictionAndResidual_SSE2(blk, uint32_t(R), preds, nullptr, av, mask);
    // Each source row twice, widened to 16 bits.
    alignas(16) int16_t source[32], strip[32];
    const __m128i sv = _mm_load_si128(reinterpret_cast<const __m128i *>(src)), zero = _mm_setzero_si128();
    _mm_store_si128(reinterpret_cast<__m128i *>(source), _mm_unpacklo_epi8(_mm_shuffle_epi32(sv, 0x00), zero));
    _mm_store_si128(reinterpret_cast<__m128i *>(source + 8), _mm_unpacklo_epi8(_mm_shuffle_epi32(sv, 0x55), zero));
    _mm_store_si128(reinterpret_cast<__m128i *>(source + 16), _mm_unpacklo_epi8(_mm_shuffle_epi32(sv, 0xAA), zero));
    _mm_store_si128(reinterpret_cast<__m128i *>(source + 24), _mm_unpacklo_epi8(_mm_shuffle_epi32(sv, 0xFF), zero));
    // Modes m and m + 1 of the list ranked together; n of them are real.
    auto rank = [&](uint32_t m, const uint8_t *second, uint32_t n) {
      uint32_t satd[2];
      SatdOfResidualPair(MyGet4x4ResidualOfTwoModesInPairs(preds[modes[m]], second, source, strip), &satd[0],
                         &satd[1]);
      for (uint32_t h = 0; h < n; ++h) {
        const uint32_t cost = satd[h] + ModeBits(modes[m + h], predicted, lambdaInt);
        if (int32_t(cost) < int32_t(best)) best = cost, bestMode = modes[m + h];
      }
    };
    uint32_t m = 0;
    for (; m + 1 < count; m += 2) rank(m, preds[modes[m + 1]], 2);
    if (m < count) rank(m, kNoPrediction, 1);
    // A block whose cost alone spends the budget ends the search before its
    // transform: its outcome would be thrown away.
    if (running + best > budget) {
      running = kNoIntraResult;
      break;
    }
    // The chosen mode transformed; TakeBlock reconstructs it in place.
    const uint8_t *pred = preds[bestMode];
    alignas(16) int16_t residual[16], recon[16], levels[16];
    for (int i = 0; i < 16; ++i) residual[i] = int16_t(src[i] - pred[i]);
    const uint16_t nz = TransformQuantReconIntraLuma4x4(residual, qp, mb->slice_type, recon, levels,
                                                           mb->field_pic_flag);
    if (!nz) std::memset(levels, 0, sizeof(levels));
    LimitLevelsForProfile(s, levels, 16);
    cur[k] = uint8_t(bestMode);
    std::memcpy(c->levels + kCoefLuma + 16 * k, levels, sizeof(levels));
    c->coefficientRecord.codedFlags[k] = nz ? 1 : 0;
    SetIntraNxNModeSyntax(bestMode, predicted, &c->mbPredInfo.prev_intra4x4_pred_mode_flag[k],
                  &c->mbPredInfo.rem_intra4x4_pred_mode[k]);
    if (nz) cbp |= uint8_t(1u << (k >> 2));
    if (!TakeBlock<4>(blk, R, pred, recon, nz != 0, best, budget, &running)) {
      running = kNoIntraResult;
      break;
    }
  }
  c->mbHeader.CodedBlockPatternLuma = cbp;
  StoreMbSamples(mb, s->sourceLuma, nullptr);
  return running;
}

uint32_t IntraNxNModeSearch8x8_FasterSP(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c,
                                        uint32_t lambdaInt, uint32_t startCost, uint32_t budget) {
  CopyMbCandidateToMbCtx(c, mb);
  const intptr_t R = mb->currPic->pixels.yRowBytes;
  uint8_t *s0 = MbLumaInPicture(mb);
  const bool constrained = s->constrained_intra_pred_flag != 0;
  const uint32_t code = IntraNxNNeighbourCode(mb, constrained);
  uint8_t *cur = c->mbInfo.intraPredModes + 16;
  const uint8_t *arrays[3] = {cur, IntraNxNModeSource(mb->mbA), IntraNxNModeSource(mb->mbB)};
  const PackedQp qp = MakePackedQp(c->mbHeader.QPY);
  std::memset(c->levels + kCoefLuma, 0, 256 * sizeof(int16_t));
  c->mbInfo.transform8x8 = 1;
  uint8_t cbp = 0;
  uint32_t running = startCost;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t predicted = GetPredIntraNxNPredMode(k, constrained, arrays);
    uint8_t av[4];
    std::memcpy(av, IntraAvail8x8Table[16 * k + code], 4);
    const uint8_t have[6] = {av[0], av[1], av[2], av[3], 1, uint8_t(av[0] & av[1] & av[3])};
    const int bx = 8 * int(k & 1), by = 8 * int(k >> 1);
    uint8_t *blk = s0 + by * R + bx;
    uint32_t best = kNoIntraResult, bestMode = kIntraPredDC;
    // The block's references are gathered and filtered once for all modes.
    // Two block records, each with the block's source: the best so far
    // keeps its record, the next mode takes the other one.
    Edge8x8 edge;
    GatherEdge8x8(blk, R, av, &edge);
    Intra8x8SearchBlock blocks[2];
    CopyBlock8x8(s->sourceLuma + 16 * by + bx, blocks[0]);
    std::memcpy(blocks[1].source, blocks[0].source, sizeof(blocks[0].source));
    alignas(16) int16_t residuals[2][64];
    int slot = 0, bestSlot = -1;
    for (uint32_t mode = 0; mode < 9; ++mode) {
      if (!have[IntraNxNModeRequirement[mode]]) continue;
      (SimdLevel == 1 ? Predict8x8_SSE2 : Predict8x8)(edge, av, uint8_t(mode), blocks[slot].prediction);
      GetResidual8x8(blocks[slot], residuals[slot]);
      // Each mode is priced by one 8x8 Hadamard transform of its residual.
      const uint32_t satd =
          SimdLevel == 1 ? SatdResidual8x8_SSE2(residuals[slot], 8) : SatdResidual8x8(residuals[slot], 8);
      const uint32_t cost = satd + ModeBits(mode, predicted, lambdaInt);
      if (cost < best) best = cost, bestMode = mode, bestSlot = slot, slot ^= 1;
    }
    if (running + best > budget) {
      running = kNoIntraResult;
      break;
    }
    if (bestSlot < 0) {
      bestSlot = slot;
      (SimdLevel == 1 ? Predict8x8_SSE2 : Predict8x8)(edge, av, uint8_t(bestMode), blocks[bestSlot].prediction);
      GetResidual8x8(blocks[bestSlot], residuals[bestSlot]);
    }
    const uint8_t *pred = blocks[bestSlot].prediction;
    const int16_t *residual = residuals[bestSlot];
    alignas(16) int16_t recon[64], levels[64];
    const uint32_t nz = TransformQuantReconLuma8x8(residual, qp, recon, levels, mb->field_pic_flag,
                                                   s->quantWeights8x8[0] != nullptr,
                                                   s->quantWeights8x8[0]);
    if (!nz) std::memset(levels, 0, sizeof(levels));
    LimitLevelsForProfile(s, levels, 64);
    std::memset(cur + 4 * k, int(bestMode), 4);
    // The macroblock layer keeps an 8x8 block's levels as one run of 64 in
    // scan order.
    std::memcpy(c->levels + kCoefLuma + 64 * k, levels, sizeof(levels));
    c->coefficientRecord.codedFlags[k] = nz ? 1 : 0;
    SetIntraNxNModeSyntax(bestMode, predicted, &c->mbPredInfo.prev_intra8x8_pred_mode_flag[k],
                  &c->mbPredInfo.rem_intra8x8_pred_mode[k]);
    if (nz) cbp |= uint8_t(1u << k);
    if (!TakeBlock<8>(blk, R, pred, recon, nz != 0, best, budget, &running)) {
      running = kNoIntraResult;
      break;
    }
  }
  c->mbHeader.CodedBlockPatternLuma = cbp;
  StoreMbSamples(mb, s->sourceLuma, nullptr);
  // The candidate's CABAC record starts clean for the writer, also after an
  // abort.
  if (mb->isCABAC) ResetMbInfoCabacSEInfo(&c->mbInfo);
  return running;
}

uint32_t GetBestIntra16x16Mode(MacroBlockCtx *mb, ModeDecisionState *s, uint32_t lambdaInt, int *mode) {
  uint32_t availA = 0, availB = 0;
  GetIntraNeighbourAvailability(mb, s->constrained_intra_pred_flag, mb->mbA, mb->mbB, &availA, &availB);
  const int32_t R = int32_t(mb->currPic->pixels.yRowBytes);
  const uint8_t *p = MbLumaInPicture(mb);
  const bool simd = SimdLevel == 1;
  // With SSE2 the vertical, horizontal and DC SATDs come from one transform
  // of the macroblock, and only the winner's prediction and residual are
  // formed; plane is predicted and measured as it is.
  uint32_t edgeSatd[3] = {0, 0, 0};
  if (simd) {
    uint32_t modes = 0;
    for (int i = 0; i < 4; ++i) {
      const MbModeCandidate &c = s->intraCandidates[i];
      if (c.valid && c.mbPredInfo.Intra16x16PredMode < 3) modes |= 1u << c.mbPredInfo.Intra16x16PredMode;
    }
    if (modes) Intra16x16EdgeModeSatds_SSE2(p, R, availB, availA, modes, edgeSatd);
  }
  uint32_t best = kNoIntraResult;
  int bestIndex = -1;
  for (int i = 0; i < 4; ++i) {
    MbModeCandidate *c = &s->intraCandidates[i];
    if (!c->valid) continue;
    MbCoefficientRecord &r = c->coefficientRecord;
    const uint32_t m = c->mbPredInfo.Intra16x16PredMode;
    uint32_t satd;
    if (simd && m < 3) {
      satd = edgeSatd[m];
    } else if (simd) {
      MyIntraPredFwd_SSE2(p, R, r.prediction, r.residual, availB, availA, m);
      satd = Satd16x16_SSE2(p, R, r.prediction, 16);
    } else {
      MyIntraPredFwd(p, R, r.prediction, r.residual, availB, availA, m);
      satd = Satd16x16(p, R, r.prediction, 16);
    }
    const uint32_t cost = satd + kUeCodeLengthTable[m] * lambdaInt;
    if (cost < best) best = cost, *mode = i, bestIndex = i;
  }
  if (simd && bestIndex >= 0) {
    MbModeCandidate &c = s->intraCandidates[bestIndex];
    const uint32_t m = c.mbPredInfo.Intra16x16PredMode;
    if (m < 3)
      MyIntraPredFwd_SSE2(p, R, c.coefficientRecord.prediction, c.coefficientRecord.residual, availB, availA, m);
  }
  return best;
}

void TransformQuantIntra16x16Candidate(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c) {
  MbCoefficientRecord &r = c->coefficientRecord;
  const PackedQp qp = MakePackedQp(c->mbHeader.QPY);
  const uint32_t cbp =
      SimdLevel == 1 ? TransformQuantReconLumaIntra16x16_SSE2(r.residual, qp, r.reconResidual, c->levels + kCoefLumaDc,
                                                              c->levels + kCoefLuma, 0, nullptr, mb->field_pic_flag)
                     : TransformQuantReconLumaIntra16x16(r.residual, qp, r.reconResidual, c->levels + kCoefLumaDc,
                                                         c->levels + kCoefLuma, 0, nullptr, mb->field_pic_flag);
  r.codedFlags[0] = uint8_t(cbp);
  LimitLevelsForProfile(s, c->levels + kCoefLumaDc, kCoefCbAc - kCoefLumaDc);
}

MbModeCandidate *DecideIntraMbMode_FasterSP(const FasterIntraContext &x, MacroBlockCtx *mb, ModeDecisionState *s,
                                            RdCost *cost) {
  const uint32_t lam = x.lambdaInt;
  const bool b = IsBSliceType(mb->slice_type), i = IsISliceType(mb->slice_type);
  const bool only8x8 = x.only8x8IntraInI && s->transform_8x8_mode_flag && i;
  uint32_t bestJ = 0xFFFFFFFFu;
  MbModeCandidate *best = nullptr;
  bool tryNxN = true;
  uint32_t budget = kNoIntraResult;
  if (!s->intra8x8Only && !s->intra4x4Only && !only8x8) {
    int m = 0;
    const uint32_t c16 = GetBestIntra16x16Mode(mb, s, lam, &m) + (b ? 9 * lam : 0);
    bestJ = c16, best = &s->intraCandidates[m], budget = c16;
    if (x.inInterArea && c16 > 2 * x.interJ) tryNxN = false;
  }
  if (!s->intra16x16Only) {
    if (s->codeFlatIntraAs16x16 && tryNxN && x.blockActivity) {
      bool flat = true;
      for (int k = 0; k < 4; ++k) flat = flat && x.blockActivity[k] < 4;
      if (flat) tryNxN = false;
    }
    const uint32_t start = (24 + 9 * (b ? 1 : 0)) * lam;
    bool done = false;
    if (s->transform_8x8_mode_flag && tryNxN && !s->intra4x4Only) {
      const uint32_t limit = budget < x.interJ ? budget : x.interJ;
      const uint32_t c8 = SimdLevel == 1
                              ? IntraNxNModeSearch8x8_FasterSP(mb, s, &s->intraCandidates[4], lam, start, limit)
                              : kNoIntraResult;
      if (c8 != kNoIntraResult && bestJ > c8) bestJ = c8, best = &s->intraCandidates[4];
      if (x.inInterArea && bestJ > (5 * x.interJ) >> 2) done = true;
    }
    if (!done && tryNxN && !s->intra8x8Only && !only8x8) {
      const uint32_t limit = bestJ < x.interJ ? bestJ : x.interJ;
      const uint32_t c4 = SimdLevel == 1
                              ? IntraNxNModeSearch4x4_FasterSP(mb, s, &s->intraCandidates[5], lam, start, limit)
                              : kNoIntraResult;
      if (c4 != kNoIntraResult && bestJ > c4) bestJ = c4, best = &s->intraCandidates[5];
    }
  }
  *cost = RdCost{0xFFFFFFFFu, 0xFFFFFFFFu, bestJ, 0, 0.0};
  return best;
}
