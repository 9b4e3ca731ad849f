/*
 * Turns the frame search's motion record for one macroblock into a coded decision. A local copy of
 * the stored record is merged, refined and weighed against a skip or direct candidate, with the
 * luma trial coding supplying the costs through a callback. The chosen decision is written into
 * the macroblock, and its luma residual and cost go back to the caller.
 */
#include "codec/encoder/decision/md_refinement.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/encoder/context/rd_cost.h"
#include "codec/encoder/decision/trial_cost.h"
#include "codec/mb/mb_types.h"
#include "codec/motion/mb_refinement.h"

namespace {

constexpr uint32_t kCostNone = 0xFFFFFFFFu;

}  // namespace

uint32_t RefineMbFromFrameSearch(const FrameSearchParams *params, MacroBlockCtx *mb, uint32_t *partitionCosts,
                                 int16_t *residual, int32_t residualStride, int32_t firstMb, int32_t endMb) {
  Frame *picture = mb->currPic;
  if (!picture) return kCostNone;
  FrameMbMotionCandidates &set = picture->motionCandidates;
  const uint32_t mbs = set.widthInMbs * set.heightInMbs;
  // The sign test comes first, since the cast would turn a negative address into a huge one.
  if (!set.records || mb->CurrMbAddr < 0 || static_cast<uint32_t>(mb->CurrMbAddr) >= mbs) return kCostNone;
  MbMotionEvalRecord record;
  record.InitFromMbCtx(mb);
  MbMotionCandidates &stored = set.records[mb->CurrMbAddr];
  if (!set.analysed) {
    MbMotionCandidates candL0, candL1;
    EvaluateMb16x16Candidates(&candL1, params, &record, &candL0, firstMb, endMb);
    SearchMbListsAndChoose(&candL1, params, &stored, &record, &candL0);
  }
  // Merging and refinement work on this copy, so the picture's stored record keeps the plain
  // search result.
  MbMotionCandidates r = stored;
  if (r.numPartitions < 1 || r.numPartitions > 16) return kCostNone;
  MergeRecordPartitions(params, &record, [mb](const MbMotionCandidates &c, PackedMv(*preds)[2]) {
    GetRecordMvPredictors(mb, c, preds);
  }, &r);
  const bool isB = IsBSliceType(mb->slice_type);
  alignas(16) int16_t skipLuma[256], skipChroma[128];
  MbMotionCandidates skip{};
  ResetRecord(&skip);
  const uint32_t skipKind = isB ? kRecordAsDirect : kRecordAsSkip;
  // A candidate that fails is passed on as null below, which leaves only the searched motion to
  // choose.
  const bool skipReady = EvaluateSkipCandidate(mb, skipKind, &skip, skipLuma, skipChroma) == kNoErr;
  // The macroblock holds the decision being priced when the cost is asked.
  const auto rdCost = [&](uint32_t decision) {
    LumaWorkRecord luma;
    if (decision != kRecordAsSearched) {
      std::memcpy(luma.residual, skipLuma, sizeof(skipLuma));
    } else {
      alignas(16) uint8_t prediction[256];
      if (!BuildMbPredictionAndResidual(&record, r, prediction, luma.residual, 16)) return RdCostWorst();
    }
    return TrialCodeLumaRdCost(params->lambdaDouble, *mb->mbHeaderPtr, luma, 0, mb->field_pic_flag);
  };
  const uint32_t decision =
      RefineAndDecideSkip(params, &record, mb, &r, skipReady ? &skip : nullptr, skipChroma, rdCost);
  if (WriteRecordToMb(mb, r, decision, nullptr) != kNoErr) return kCostNone;
  if (decision != kRecordAsSearched) {
    // Each row is 16 values of two bytes, hence 32 bytes, while residualStride counts values.
    for (int y = 0; y < 16; ++y) std::memcpy(residual + y * residualStride, skipLuma + 16 * y, 32);
    if (partitionCosts) partitionCosts[0] = skip.cost;
    return skip.cost;
  }
  alignas(16) uint8_t prediction[256];
  if (!BuildMbPredictionAndResidual(&record, r, prediction, residual, residualStride)) return kCostNone;
  // The null test sits in the loop condition, so without partitionCosts the loop body never runs.
  for (uint32_t q = 0; partitionCosts && q < r.numPartitions; ++q) partitionCosts[q] = r.partitions[q].cost;
  return r.cost;
}
