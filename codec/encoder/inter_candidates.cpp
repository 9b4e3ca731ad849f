/*
 * Picks the cheapest inter coding of one macroblock by trying candidates in turn. For each one,
 * Begin attaches a record to the macroblock context, motion is derived or searched, the
 * differences from the predictors go into the record, and the vectors are rebuilt from them before
 * transform, trial coding and costing. Block searches use a cheap motion cost (SAD plus bits),
 * while the choice between records uses the full cost kept through Consider. The context holds one
 * attached record at a time, so each trial must begin its own record and finish before the next
 * starts. The winner is returned as a pointer into the candidate arrays of the ModeDecisionState.
 */
#include "codec/encoder/inter_candidates.h"

#include <cstdlib>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/md_lambda.h"
#include "codec/encoder/slice_jobs.h"
#include "codec/inter/inter.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/mb/neighbours.h"
#include "codec/transform/transform.h"

namespace {

// The largest 32-bit value marks a vector or mode that could not be evaluated; as the comparisons
// are strict, it cannot replace a candidate already held.
constexpr uint32_t kNoCost = 0xFFFFFFFFu;

struct SearchPoint {
  int32_t x, y;  // quarter samples
  uint32_t cost;
};

// The search of one block of the macroblock (offset and size in samples)
// against one reference; costs are SAD plus the vector's bits.
class BlockSearch {
 public:
  // The pointers are borrowed. `source` is the start of the macroblock's luma with 16 samples a
  // row, not of the block; Cost adds x0 and y0 itself.
  BlockSearch(MacroBlockCtx *mb, Frame *ref, const uint8_t *source, int16_t mvpX, int16_t mvpY, uint32_t lambdaInt,
              int x0, int y0, int width, int height)
      : mb_(mb), ref_(ref), source_(source), mvpX_(mvpX), mvpY_(mvpY), lambdaInt_(lambdaInt), x0_(x0), y0_(y0),
        width_(width), height_(height) {}

  // Returns kNoCost without a reference or when the prediction fails, so such a vector loses to
  // one that could be measured.
  uint32_t Cost(int32_t x, int32_t y) {
    Frame *ref = ref_;
    if (!ref) return kNoCost;
    const PackedMv mv = PackMv(int16_t(x), int16_t(y));
    alignas(16) uint8_t pred[256];
    // The size travels in one word, width in the low byte and height in the high one: 16x8 is 16 |
    // 8 << 8 = 2064. The prediction is read back from pred[0] in rows of 16, whatever the block's
    // offset.
    if (MotionCompOneBlock(ref, &mv, mb_->mbx, mb_->mby, x0_, y0_, uint16_t(width_ | (height_ << 8)), pred) != 0)
      return kNoCost;
    uint32_t sad = 0;
    for (int r = 0; r < height_; ++r)
      for (int c = 0; c < width_; ++c)
        sad += uint32_t(std::abs(int(source_[16 * (y0_ + r) + x0_ + c]) - int(pred[16 * r + c])));
    // The vector is charged by its distance from the predictor: x = 10 with mvpX = 6 pays for 4.
    // Reference bits are left at 0 here; a caller that compares references adds them.
    return sad + MvCostBits(lambdaInt_, x - mvpX_, y - mvpY_, 0);
  }

  // Steps of `step` quarter samples in the four directions until no
  // neighbour is better, staying within `limit` of `centre`.
  void Descend(SearchPoint *best, int32_t step, int32_t cx, int32_t cy, int32_t limit, int maxSteps) {
    static const int kDir[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    // Each round measures all four neighbours of the same point and moves to the cheapest. A move
    // needs a strictly lower cost, so equal costs end the search instead of making it wander.
    for (int n = 0; n < maxSteps; ++n) {
      SearchPoint next = *best;
      for (const auto &d : kDir) {
        const int32_t x = best->x + d[0] * step, y = best->y + d[1] * step;
        // The window is a square around the seed, tested for each axis, and points outside it are
        // skipped before the costly prediction.
        if (std::abs(x - cx) > limit || std::abs(y - cy) > limit) continue;
        const uint32_t c = Cost(x, y);
        if (c < next.cost) next = SearchPoint{x, y, c};
      }
      if (next.x == best->x && next.y == best->y) return;
      *best = next;
    }
  }

  // The eight neighbours at `step` around the best point, once.
  void Refine(SearchPoint *best, int32_t step) {
    // The centre is copied because *best changes inside the loop; without the copy the later
    // neighbours would be taken around a moved point.
    const SearchPoint centre = *best;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // The centre's cost is already in best->cost, so measuring it again would gain nothing.
        if (!dx && !dy) continue;
        const int32_t x = centre.x + dx * step, y = centre.y + dy * step;
        const uint32_t c = Cost(x, y);
        if (c < best->cost) *best = SearchPoint{x, y, c};
      }
  }

 private:
  MacroBlockCtx *mb_;
  Frame *ref_;
  const uint8_t *source_;
  int16_t mvpX_, mvpY_;
  uint32_t lambdaInt_;
  int x0_, y0_, width_, height_;
};

}  // namespace

PackedMv Search16x16In(MacroBlockCtx *mb, Frame *ref, const uint8_t *sourceLuma, int16_t mvpX, int16_t mvpY,
                       uint32_t lambdaInt, int32_t range, uint32_t *cost) {
  return SearchBlock(mb, ref, sourceLuma, mvpX, mvpY, lambdaInt, range, 0, 0, 16, 16, cost);
}

PackedMv SearchBlock(MacroBlockCtx *mb, Frame *ref, const uint8_t *sourceLuma, int16_t mvpX, int16_t mvpY,
                     uint32_t lambdaInt, int32_t range, int x0, int y0, int width, int height, uint32_t *cost) {
  BlockSearch search(mb, ref, sourceLuma, mvpX, mvpY, lambdaInt, x0, y0, width, height);
  // The predictor rounded to full samples and the zero vector seed the
  // integer search, which stays within range full samples of its seed.
  const int32_t px = (mvpX + 2) & ~3, py = (mvpY + 2) & ~3;
  // px and py are the predictor rounded to multiples of 4: 5 gives 7 & ~3 = 4, 6 gives 8, and -3
  // gives -4. The zero vector is kept when both seeds cost the same.
  SearchPoint best{0, 0, search.Cost(0, 0)};
  const uint32_t atPredictor = search.Cost(px, py);
  if (atPredictor < best.cost) best = SearchPoint{px, py, atPredictor};
  const int32_t cx = best.x, cy = best.y;
  // A step of 4 quarter samples is one full sample. With range 16 the window reaches 64 quarter
  // samples each way from the seed, and at most 64 moves are made.
  search.Descend(&best, 4, cx, cy, 4 * range, 4 * range);
  // Half-sample neighbours come first, then quarter-sample ones around the result. Neither pass
  // checks the window, so the vector may end up to 2 + 1 = 3 quarter samples outside it.
  search.Refine(&best, 2);
  search.Refine(&best, 1);
  // With a null reference every point costs kNoCost, so the result is the zero vector with
  // kNoCost, and a caller that compares costs can tell.
  if (cost) *cost = best.cost;
  return PackMv(int16_t(best.x), int16_t(best.y));
}

// Works on the motion in the context, so `c` must be the attached record and its vectors must be
// derived beforehand. A motion compensation error is returned before the levels or patterns are
// touched.
int EncodeInterMbTransformQuant(MacroBlockCtx *mb, MbModeCandidate *c, const ModeDecisionState *s) {
  alignas(16) int16_t lumaResidual[256];
  alignas(16) int16_t chromaResidual[128];
  const int status = MotionCompMbAtOwnPositionAndGetResidual(mb, lumaResidual, chromaResidual, c->reconLuma,
                                                             c->reconChroma);
  if (status != 0) return status;
  MbHeader &h = c->mbHeader;
  const PackedQp qp = MakePackedQp(h.QPY);
  // Levels are cleared up front because the chroma ones are copied only when the chroma pattern is
  // non-zero; otherwise those of an earlier try would remain.
  std::memset(c->levels, 0, sizeof(c->levels));
  // The flag in the header picks the transform, so it must be final by now. Only the 8x8 path is
  // given a weight table, and only when one is set; the 4x4 path passes null.
  h.CodedBlockPatternLuma =
      h.transform_size_8x8_flag
          ? uint8_t(TransformQuantReconLuma8x8Mb(lumaResidual, qp, c->coefficientRecord.reconResidual,
                                                 c->levels + kCoefLuma, 0, s->quantWeights8x8[1] != nullptr,
                                                 s->quantWeights8x8[1]))
          : uint8_t(TransformQuantReconInterLuma4x4(lumaResidual, qp, c->coefficientRecord.reconResidual,
                                                    c->levels + kCoefLuma, 0, 0, nullptr));
  // Stays 0 for monochrome, where the chroma block below is skipped.
  h.CodedBlockPatternChroma = 0;
  LimitLevelsForProfile(s, c->levels + kCoefLuma, 256);
  if (c->mbPredInfo.chroma_format_idc) {
    ChromaWorkRecord rec;
    rec.sliceType = mb->slice_type;
    // Chroma has its own QP, derived from the luma QP and the offset in the header.
    rec.chromaQp = GetPackedChromaQp(int8_t(h.QPY), h.chroma_qp_index_offset);
    std::memcpy(&rec.residual[0][0], chromaResidual, sizeof(chromaResidual));
    TransformQuantReconChromaMb(rec, 0, 0, nullptr);
    h.CodedBlockPatternChroma = uint8_t(rec.codedBlockPatternChroma);
    if (h.CodedBlockPatternChroma) {
      LimitLevelsForProfile(s, rec.cbAcLevels, 64);
      LimitLevelsForProfile(s, rec.crAcLevels, 64);
      LimitLevelsForProfile(s, rec.dcLevels, 8);
      std::memcpy(c->levels + kCoefCbAc, rec.cbAcLevels, sizeof(rec.cbAcLevels));
      std::memcpy(c->levels + kCoefCrAc, rec.crAcLevels, sizeof(rec.crAcLevels));
      // One copy from kCoefCbDc carries the DC levels of both chroma planes, so the level layout
      // must keep the two DC groups next to each other.
      std::memcpy(c->levels + kCoefCbDc, rec.dcLevels, sizeof(rec.dcLevels));
    }
  }
  return kNoErr;
}

namespace {

// A record whose cost is still the worst value failed its trial and is ignored, so *best stays
// null until something was really costed. *best points at the record itself, which must not be
// begun again afterwards.
void Consider(MbModeCandidate *c, MbModeCandidate **best, RdCost *bestCost) {
  if (c->rdCost.cost == RdCostWorst().cost) return;
  if (!*best || RdCostIsLower(c->rdCost, *bestCost)) {
    *best = c;
    *bestCost = c->rdCost;
  }
}

// Attaches a record for a new try: its QP, lambda and cleared records.
MbModeCandidate *Begin(MbModeCandidate *c, MacroBlockCtx *mb, uint8_t qp, int8_t qpDelta, double lambda) {
  // QP and delta are written after the reset so that clearing the record cannot undo them.
  // Beginning the same record twice is allowed and simply starts it over.
  c->lambda = lambda;
  CopyMbCandidateToMbCtx(c, mb);
  ResetMbCandidate(mb->isCABAC, &c->mbInfo);
  c->mbHeader.QPY = qp;
  c->mbHeader.mb_qp_delta = qpDelta;
  return c;
}

// The skip and direct motion of the attached record, by the decoder's rule.
bool DeriveSkipMotion(MacroBlockCtx *mb) {
  // The steps run in this order and stop at the first failure; on false the caller drops the
  // candidate.
  return DecodeSkippedMacroBlockLayer(mb) == kNoErr && MoVecDecoPrepareMb(mb) == kNoErr &&
         MoVecDecoGetMvpsOfMb(mb) == kNoErr;
}

// Trial-codes the attached record as a coded macroblock with its residual.
void CostCoded(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, uint32_t pending) {
  // The worst cost is set first, so that if the transform fails Consider rejects the record
  // instead of reading a cost left from an earlier use.
  c->rdCost = RdCostWorst();
  if (EncodeInterMbTransformQuant(mb, c, s) != kNoErr) return;
  uint32_t bits = 0;
  TrialCodeMb(mb, s, false, pending, &bits);
  c->rdCost = CostAttachedCandidate(mb, s, bits);
}

void CostSkipped(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, uint32_t pending) {
  // A skipped macroblock sends neither a residual nor a QP change, so the delta and both patterns
  // must be zero before the trial.
  c->mbHeader.mb_qp_delta = 0;
  c->mbHeader.CodedBlockPatternLuma = c->mbHeader.CodedBlockPatternChroma = 0;
  uint32_t bits = 0;
  // The macroblock joins the run of skipped ones before it: with 3 pending, the trial codes a run
  // of 4.
  TrialCodeSkippedMb(mb, s, pending + 1, &bits);
  c->rdCost = CostAttachedCandidate(mb, s, bits);
}

// The same motion as `from` (a costed 4x4-transform record) with the 8x8
// transform, in `to`.
void CostWith8x8Transform(MacroBlockCtx *mb, ModeDecisionState *s, const MbModeCandidate *from, MbModeCandidate *to,
                          uint8_t qp, int8_t qpDelta, double lambda, uint32_t pending, MbModeCandidate **best,
                          RdCost *bestCost) {
  // `to` becomes the attached record while `from` keeps its result, so both can compete. No new
  // search is made; the copied types, references and differences give the same motion.
  Begin(to, mb, qp, qpDelta, lambda);
  to->mbHeader.mb_type_table = from->mbHeader.mb_type_table;
  to->mbHeader.mb_type = from->mbHeader.mb_type;
  // Set before SetPredInfo, which is given the header, and before CostCoded, whose transform
  // follows this flag.
  to->mbHeader.transform_size_8x8_flag = 1;
  for (int k = 0; k < 4; ++k) to->mbHeader.sub_mb_type[k] = from->mbHeader.sub_mb_type[k];
  SetPredInfo(to->mbPredInfo.direct_8x8_inference_flag, to->mbPredInfo.chroma_format_idc, &to->mbHeader,
              &to->mbPredInfo);
  for (uint32_t i = 0; i < from->mbPredInfo.numMbPart && i < 16; ++i)
    to->mbPredInfo.interMbParts.uu[i] = from->mbPredInfo.interMbParts.uu[i];
  // Rebuilds the vectors from the copied differences. On failure `to` is not offered to Consider,
  // and `from` stands as it was.
  if (MoVecDecoPrepareMb(mb) != kNoErr || MoVecDecoGetMvpsOfMb(mb) != kNoErr) return;
  CostCoded(mb, s, to, pending);
  Consider(to, best, bestCost);
}

// A B partition's mode, reference indices (0 in the lists it uses) and
// vector differences from its vectors and predictors.
void SetBPartition(MbPartEntry *e, uint8_t mode, PackedMv mv0, PackedMv mv1, const int16_t mvp[4]) {
  // Bi-prediction is neither of the two single-list modes, so both flags come out true for it.
  const bool useL0 = mode != kPredMode_Pred_L1, useL1 = mode != kPredMode_Pred_L0;
  e->mbPartPredMode = mode;
  e->refIdxL0 = useL0 ? 0 : kRefIdxNone;
  e->refIdxL1 = useL1 ? 0 : kRefIdxNone;
  // The record holds differences, not vectors: a vector x of 10 with predictor 6 stores 4. mvp
  // holds x and y of list 0, then x and y of list 1; an unused list gets zeros.
  e->mvL0[0] = useL0 ? int16_t(PackedMvX(mv0) - mvp[0]) : 0;
  e->mvL0[1] = useL0 ? int16_t(PackedMvY(mv0) - mvp[1]) : 0;
  e->mvL1[0] = useL1 ? int16_t(PackedMvX(mv1) - mvp[2]) : 0;
  e->mvL1[1] = useL1 ? int16_t(PackedMvY(mv1) - mvp[3]) : 0;
}

// SAD of the rounded average of two predictions of a block of the
// macroblock, the bi-prediction without weights.
uint32_t BiPredSad(MacroBlockCtx *mb, Frame *ref0, Frame *ref1, PackedMv mv0, PackedMv mv1, const uint8_t *source,
                   int x0, int y0, int width, int height) {
  // Each list is predicted into its own buffer, and a failure in either makes the pair unusable.
  // The result has no vector bits; the caller adds them.
  alignas(16) uint8_t p0[256], p1[256];
  const uint16_t size = uint16_t(width | (height << 8));
  if (MotionCompOneBlock(ref0, &mv0, mb->mbx, mb->mby, x0, y0, size, p0) != 0 ||
      MotionCompOneBlock(ref1, &mv1, mb->mbx, mb->mby, x0, y0, size, p1) != 0)
    return kNoCost;
  uint32_t sad = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      // Halves round up: 100 and 103 give (203 + 1) >> 1 = 102.
      const int avg = (p0[16 * r + c] + p1[16 * r + c] + 1) >> 1;
      sad += uint32_t(std::abs(int(source[16 * (y0 + r) + x0 + c]) - avg));
    }
  return sad;
}

// The B mb_type index of a two-partition shape (0 16x8, 1 8x16) with the
// partitions' prediction modes.
uint8_t BTwoPartitionIndex(int shape, uint8_t mode0, uint8_t mode1) {
  // Rows 4 to 21 are the two-partition B types. Both modes must match in order, and a width of 16
  // tells 16x8 from 8x16; L0 then bi-prediction as 16x8 gives 12.
  for (uint8_t i = 4; i <= 21; ++i) {
    const MbTypeRow &row = kMbTypeTableB[i];
    if (row.partPredMode[0] == mode0 && row.partPredMode[1] == mode1 && (row.width == 16) == (shape == 0)) return i;
  }
  return 20 + uint8_t(shape);
}

}  // namespace

// Tries direct, skip, the three 16x16 modes and then the two-partition shapes, using reference 0
// of each list. If either list lacks it, *best stays null. A group whose index is
// kNoCandidateIndex is left out.
void EvaluateInterCandidatesB(EncoderCore *core, EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                              uint8_t qp, int8_t qpDelta, double lambda, MbModeCandidate **best, RdCost *bestCost) {
  (void)core;
  *best = nullptr;
  *bestCost = RdCostWorst();
  Frame *ref0 = mb->refPicList0 && mb->numRefIdxL0 ? mb->refPicList0[0] : nullptr;
  Frame *ref1 = mb->refPicList1 && mb->numRefIdxL1 ? mb->refPicList1[0] : nullptr;
  if (!ref0 || !ref1) return;
  const uint32_t pending = slice->skipRun;
  if (s->directIndex != kNoCandidateIndex) {
    MbModeCandidate *c = Begin(&s->bCandidates[s->directIndex], mb, qp, qpDelta, lambda);
    if (DeriveSkipMotion(mb)) {
      // Direct and skip share their motion. Naming the type after the derivation turns the skipped
      // record into a coded one that can carry a residual.
      c->mbHeader.mb_type_table = kMBType_B;
      c->mbHeader.mb_type = kMBTypeIndex_B_Direct_16x16;
      CostCoded(mb, s, c, pending);
      Consider(c, best, bestCost);
    }
  }
  if (s->bSkipIndex != kNoCandidateIndex) {
    MbModeCandidate *c = Begin(&s->bCandidates[s->bSkipIndex], mb, qp, qpDelta, lambda);
    if (DeriveSkipMotion(mb)) {
      // Written again so the record ends with the QP of this try, whatever the skip derivation
      // left there.
      c->mbHeader.QPY = qp;
      CostSkipped(mb, s, c, pending);
      Consider(c, best, bestCost);
    }
  }
  // This also ends the two-partition shapes, so b16x8Index has an effect only when the 16x16
  // records are present.
  if (s->b16x16Index == kNoCandidateIndex) return;
  // One search per list from the predictors of reference 0; bi-prediction
  // takes both vectors.
  MbModeCandidate *first = Begin(&s->bCandidates[s->b16x16Index], mb, qp, qpDelta, lambda);
  // Uses the first 16x16 record only to get the predictors; the loop below begins it again for its
  // real trial.
  first->mbHeader.mb_type_table = kMBType_B;
  first->mbHeader.mb_type = 1;
  SetPredInfo(first->mbPredInfo.direct_8x8_inference_flag, first->mbPredInfo.chroma_format_idc, &first->mbHeader,
              &first->mbPredInfo);
  int16_t mvp[4] = {0, 0, 0, 0};
  MoVecDecoGetMvp16x16(mb, mvp);
  const uint32_t lambdaInt = MotionLambdaOf(lambda);
  // The two vectors are found once and shared by the three modes. Their motion costs are not
  // needed, as the modes are compared by full cost.
  const PackedMv mv0 = Search16x16In(mb, ref0, s->sourceLuma, mvp[0], mvp[1], lambdaInt, s->mvRange, nullptr);
  const PackedMv mv1 = Search16x16In(mb, ref1, s->sourceLuma, mvp[2], mvp[3], lambdaInt, s->mvRange, nullptr);
  static const uint8_t kModes[3] = {kPredMode_Pred_L0, kPredMode_Pred_L1, kPredMode_BiPred};
  for (int k = 0; k < 3; ++k) {
    if (s->excludedBPredMode == kModes[k]) continue;
    MbModeCandidate *c = Begin(&s->bCandidates[s->b16x16Index + k], mb, qp, qpDelta, lambda);
    MbHeader &h = c->mbHeader;
    h.mb_type_table = kMBType_B;
    // Types 1, 2 and 3 are L0, L1 and bi-predicted 16x16, in the order of kModes.
    h.mb_type = uint8_t(1 + k);
    SetPredInfo(c->mbPredInfo.direct_8x8_inference_flag, c->mbPredInfo.chroma_format_idc, &h, &c->mbPredInfo);
    SetBPartition(&c->mbPredInfo.interMbParts.uu[0], kModes[k], mv0, mv1, mvp);
    if (MoVecDecoPrepareMb(mb) != kNoErr || MoVecDecoGetMvpsOfMb(mb) != kNoErr) continue;
    CostCoded(mb, s, c, pending);
    Consider(c, best, bestCost);
    // The 8x8-transform records follow the three 4x4 ones, so bi-prediction (k = 2) uses
    // b16x16Index + 2 and then + 5; six records in a row are needed.
    if (s->transform_8x8_mode_flag)
      CostWith8x8Transform(mb, s, c, &s->bCandidates[s->b16x16Index + 3 + k], qp, qpDelta, lambda, pending, best,
                           bestCost);
  }
  // 16x8 and 8x16: each partition searched in both lists from its
  // predictors, once the partitions before it are in the store, and given
  // the list, the other list or both by motion cost.
  if (s->b16x8Index == kNoCandidateIndex) return;
  for (int shape = 0; shape < 2; ++shape) {
    MbModeCandidate *c = Begin(&s->bCandidates[s->b16x8Index + shape], mb, qp, qpDelta, lambda);
    MbHeader &h = c->mbHeader;
    h.mb_type_table = kMBType_B;
    h.mb_type = uint8_t(20 + shape);  // two bi-predicted partitions until the modes are chosen
    h.transform_size_8x8_flag = 0;
    SetPredInfo(c->mbPredInfo.direct_8x8_inference_flag, c->mbPredInfo.chroma_format_idc, &h, &c->mbPredInfo);
    if (MoVecDecoPrepareMb(mb) != kNoErr) continue;
    uint8_t modes[2];
    for (uint32_t part = 0; part < 2; ++part) {
      MbPartEntry &e = c->mbPredInfo.interMbParts.uu[part];
      // Both lists are marked as used for now, so that one call gives the predictors of both
      // before the mode is known.
      e.refIdxL0 = e.refIdxL1 = 0;
      e.mbPartPredMode = kPredMode_BiPred;
      int16_t mvp[4] = {0, 0, 0, 0};
      MoVecDecoGetMvp(mb, part, mvp);
      // The second partition starts at (0, 8) for 16x8 and at (8, 0) for 8x16.
      const int x0 = shape == 1 ? 8 * int(part) : 0, y0 = shape == 0 ? 8 * int(part) : 0;
      const int w = shape == 1 ? 8 : 16, hgt = shape == 0 ? 8 : 16;
      uint32_t cost0 = kNoCost, cost1 = kNoCost;
      const PackedMv m0 = SearchBlock(mb, ref0, s->sourceLuma, mvp[0], mvp[1], lambdaInt, s->mvRange, x0, y0, w, hgt,
                                      &cost0);
      const PackedMv m1 = SearchBlock(mb, ref1, s->sourceLuma, mvp[2], mvp[3], lambdaInt, s->mvRange, x0, y0, w, hgt,
                                      &cost1);
      uint32_t costBi = BiPredSad(mb, ref0, ref1, m0, m1, s->sourceLuma, x0, y0, w, hgt);
      // The guard matters: adding bits to kNoCost would wrap round to a small number and make a
      // failed prediction look cheapest.
      if (costBi != kNoCost)
        costBi += MvCostBits(lambdaInt, PackedMvX(m0) - mvp[0], PackedMvY(m0) - mvp[1], 0) +
                  MvCostBits(lambdaInt, PackedMvX(m1) - mvp[2], PackedMvY(m1) - mvp[3], 0);
      // The exclusion is applied after the searches because bi-prediction still needs the vector
      // of a list that is excluded on its own.
      if (s->excludedBPredMode == kPredMode_Pred_L0) cost0 = kNoCost;
      if (s->excludedBPredMode == kPredMode_Pred_L1) cost1 = kNoCost;
      if (s->excludedBPredMode == kPredMode_BiPred) costBi = kNoCost;
      uint8_t mode = kPredMode_Pred_L0;
      uint32_t cost = cost0;
      // Ties go to L0, then L1, then bi-prediction: costs of 900, 880 and 880 choose L1.
      if (cost1 < cost) { mode = kPredMode_Pred_L1; cost = cost1; }
      if (costBi < cost) mode = kPredMode_BiPred;
      const bool useL0 = mode != kPredMode_Pred_L1, useL1 = mode != kPredMode_Pred_L0;
      modes[part] = mode;
      SetBPartition(&e, mode, m0, m1, mvp);
      // The chosen motion must be stored before the next pass, where the second partition's
      // predictor may depend on it. An unused list is stored as a zero vector with no reference.
      StorePartitionMotion(mb, useL0 ? m0 : 0, useL1 ? m1 : 0, mode, useL0 ? 0 : kRefIdxNone,
                           useL1 ? 0 : kRefIdxNone, part);
    }
    // The type covers both partitions, so it can be settled only now and replaces the provisional
    // one before the vectors are rebuilt.
    h.mb_type = BTwoPartitionIndex(shape, modes[0], modes[1]);
    if (MoVecDecoGetMvpsOfMb(mb) != kNoErr) continue;
    CostCoded(mb, s, c, pending);
    Consider(c, best, bestCost);
  }
}

// Tries skip, 16x16 over the active references, 16x8, 8x16 and P_8x8. Without reference 0 of list
// 0 nothing is tried and *best stays null. Leaving out the 16x16 record does not stop the smaller
// shapes, but leaving out 16x8 also ends P_8x8.
void EvaluateInterCandidatesP(EncoderCore *core, EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                              uint8_t qp, int8_t qpDelta, double lambda, MbModeCandidate **best, RdCost *bestCost) {
  (void)core;
  *best = nullptr;
  *bestCost = RdCostWorst();
  if (!mb->refPicList0 || mb->numRefIdxL0 == 0 || !mb->refPicList0[0]) return;
  const uint32_t pending = slice->skipRun;
  if (s->pSkipIndex != kNoCandidateIndex) {
    MbModeCandidate *c = Begin(&s->pCandidates[s->pSkipIndex], mb, qp, qpDelta, lambda);
    c->mbHeader.mb_type_table = kMBType_P_Skip;
    c->mbHeader.mb_type = 0;
    if (DeriveSkipMotion(mb)) {
      c->mbHeader.QPY = qp;
      CostSkipped(mb, s, c, pending);
      Consider(c, best, bestCost);
    }
  }
  if (s->p16x16Index != kNoCandidateIndex) {
    MbModeCandidate *c = Begin(&s->pCandidates[s->p16x16Index], mb, qp, qpDelta, lambda);
    MbHeader &h = c->mbHeader;
    h.mb_type_table = kMBType_P_SP;
    h.mb_type = kMBTypeIndex_P_and_SP_L0_16x16;
    SetPredInfo(c->mbPredInfo.direct_8x8_inference_flag, c->mbPredInfo.chroma_format_idc, &h, &c->mbPredInfo);
    // Every active reference is searched from its own predictor; the one of
    // lowest motion cost (SAD plus vector and reference bits) is coded.
    MbPartEntry &e = c->mbPredInfo.interMbParts.uu[0];
    const uint32_t lambdaInt = MotionLambdaOf(lambda);
    const uint32_t refs = mb->numRefIdxL0 < 16 ? mb->numRefIdxL0 : 16;
    uint32_t bestMotionCost = 0xFFFFFFFFu;
    uint8_t bestRef = 0;
    int16_t bestMvd[2] = {0, 0};
    for (uint32_t r = 0; r < refs; ++r) {
      if (!mb->refPicList0[r]) continue;
      // Set before the predictor is asked for, since the predictor depends on which reference the
      // partition uses.
      e.refIdxL0 = uint8_t(r);
      e.refIdxL1 = kRefIdxNone;
      int16_t mvp[4] = {0, 0, 0, 0};
      if (r == 0) {
        MoVecDecoGetMvp16x16(mb, mvp);
      } else {
        // The context was prepared for the reference of an earlier pass, so it is prepared again
        // for this one.
        MoVecDecoPrepareMb(mb);
        MoVecDecoGetMvp(mb, 0, mvp);
      }
      uint32_t cost = 0;
      const PackedMv mv = Search16x16In(mb, mb->refPicList0[r], s->sourceLuma, mvp[0], mvp[1], lambdaInt, s->mvRange,
                                        &cost);
      // Reference 0 pays no reference bits; reference 2 is charged for the value 3. A further
      // reference must save more than this to win.
      if (r > 0) cost += MvCostBits(lambdaInt, 0, 0, int32_t(r + 1));
      if (cost < bestMotionCost) {
        bestMotionCost = cost;
        bestRef = uint8_t(r);
        // The difference is kept with its reference because each reference has its own predictor;
        // pairing it with another would rebuild a different vector.
        bestMvd[0] = int16_t(PackedMvX(mv) - mvp[0]);
        bestMvd[1] = int16_t(PackedMvY(mv) - mvp[1]);
      }
    }
    // The entry still names the last reference tried, so the winner is written back. If no search
    // gave a usable cost, this is reference 0 with zero differences.
    e.refIdxL0 = bestRef;
    e.refIdxL1 = kRefIdxNone;
    e.mvL0[0] = bestMvd[0];
    e.mvL0[1] = bestMvd[1];
    e.mvL1[0] = e.mvL1[1] = 0;
    e.mbPartPredMode = kPredMode_Pred_L0;
    // Prepared once more for the winning reference, as the loop may have left the context set for
    // another one.
    if (MoVecDecoPrepareMb(mb) == kNoErr && MoVecDecoGetMvpsOfMb(mb) == kNoErr) {
      CostCoded(mb, s, c, pending);
      Consider(c, best, bestCost);
      if (s->transform_8x8_mode_flag)
        CostWith8x8Transform(mb, s, c, &s->pCandidates[s->p16x16Index + 1], qp, qpDelta, lambda, pending, best,
                             bestCost);
    }
  }
  // 16x8 and 8x16: list-0 reference 0, each partition searched from its
  // predictor once the partitions before it are in the store.
  if (s->p16x8Index == kNoCandidateIndex) return;
  const uint32_t lambdaInt = MotionLambdaOf(lambda);
  for (int shape = 0; shape < 2; ++shape) {
    MbModeCandidate *c = Begin(&s->pCandidates[s->p16x8Index + shape], mb, qp, qpDelta, lambda);
    MbHeader &h = c->mbHeader;
    h.mb_type_table = kMBType_P_SP;
    h.mb_type = uint8_t(1 + shape);  // P_L0_L0_16x8, P_L0_L0_8x16
    h.transform_size_8x8_flag = 0;
    SetPredInfo(c->mbPredInfo.direct_8x8_inference_flag, c->mbPredInfo.chroma_format_idc, &h, &c->mbPredInfo);
    if (MoVecDecoPrepareMb(mb) != kNoErr) continue;
    bool ok = true;
    for (uint32_t part = 0; part < 2 && ok; ++part) {
      MbPartEntry &e = c->mbPredInfo.interMbParts.uu[part];
      e.refIdxL0 = 0;
      e.refIdxL1 = kRefIdxNone;
      e.mbPartPredMode = kPredMode_Pred_L0;
      int16_t mvp[4] = {0, 0, 0, 0};
      MoVecDecoGetMvp(mb, part, mvp);
      const int x0 = shape == 1 ? 8 * int(part) : 0, y0 = shape == 0 ? 8 * int(part) : 0;
      const int w = shape == 1 ? 8 : 16, hgt = shape == 0 ? 8 : 16;
      // With a single reference and list there is nothing to choose between, so the motion cost is
      // not asked for.
      const PackedMv mv = SearchBlock(mb, mb->refPicList0[0], s->sourceLuma, mvp[0], mvp[1], lambdaInt, s->mvRange,
                                      x0, y0, w, hgt, nullptr);
      e.mvL0[0] = int16_t(PackedMvX(mv) - mvp[0]);
      e.mvL0[1] = int16_t(PackedMvY(mv) - mvp[1]);
      e.mvL1[0] = e.mvL1[1] = 0;
      // The partition's final motion goes into the store before the next
      // one's predictor is formed.
      StorePartitionMotion(mb, mv, 0, kPredMode_Pred_L0, 0, kRefIdxNone, part);
    }
    // Turns the stored differences back into the vectors of the whole macroblock, which motion
    // compensation needs.
    if (!ok || MoVecDecoGetMvpsOfMb(mb) != kNoErr) continue;
    CostCoded(mb, s, c, pending);
    Consider(c, best, bestCost);
  }
  // P_8x8 with four P_L0_8x8 sub-macroblocks, searched in order like the
  // two-partition shapes.
  if (s->pSub8x8Index == kNoCandidateIndex) return;
  MbModeCandidate *c = Begin(&s->pCandidates[s->pSub8x8Index], mb, qp, qpDelta, lambda);
  MbHeader &h = c->mbHeader;
  h.mb_type_table = kMBType_P_SP;
  h.mb_type = 3;  // P_8x8
  h.transform_size_8x8_flag = 0;
  for (int k = 0; k < 4; ++k) h.sub_mb_type[k] = 0;  // P_L0_8x8
  if (SetPredInfo(c->mbPredInfo.direct_8x8_inference_flag, c->mbPredInfo.chroma_format_idc, &h, &c->mbPredInfo) !=
          kNoErr ||
      MoVecDecoPrepareMb(mb) != kNoErr)
    return;
  // Quarters run in raster order: bit 0 of `part` selects the column and bit 1 the row, so part 2
  // is at (0, 8) and part 3 at (8, 8). Each one is stored before the next is predicted.
  for (uint32_t part = 0; part < 4; ++part) {
    MbPartEntry &e = c->mbPredInfo.interMbParts.uu[part];
    e.refIdxL0 = 0;
    e.refIdxL1 = kRefIdxNone;
    e.mbPartPredMode = kPredMode_Pred_L0;
    int16_t mvp[4] = {0, 0, 0, 0};
    MoVecDecoGetMvp(mb, part, mvp);
    const PackedMv mv = SearchBlock(mb, mb->refPicList0[0], s->sourceLuma, mvp[0], mvp[1], lambdaInt, s->mvRange,
                                    8 * int(part & 1), 8 * int(part >> 1), 8, 8, nullptr);
    e.mvL0[0] = int16_t(PackedMvX(mv) - mvp[0]);
    e.mvL0[1] = int16_t(PackedMvY(mv) - mvp[1]);
    e.mvL1[0] = e.mvL1[1] = 0;
    StorePartitionMotion(mb, mv, 0, kPredMode_Pred_L0, 0, kRefIdxNone, part);
  }
  if (MoVecDecoGetMvpsOfMb(mb) != kNoErr) return;
  CostCoded(mb, s, c, pending);
  Consider(c, best, bestCost);
  // The 8x8 transform is possible here because no sub-macroblock is split below 8x8; smaller
  // partitions would rule it out.
  if (s->transform_8x8_mode_flag)
    CostWith8x8Transform(mb, s, c, &s->pCandidates[s->pSub8x8Index + 1], qp, qpDelta, lambda, pending, best,
                         bestCost);
}
