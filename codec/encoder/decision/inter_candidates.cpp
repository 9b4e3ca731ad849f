#include "codec/encoder/decision/inter_candidates.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "jvtlib/params.h"
#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/encoder/decision/trial_cost.h"
#include "codec/inter/inter.h"
#include "codec/inter/mc_partitions.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/mb/neighbours.h"
#include "codec/motion/mb_routines.h"
#include "codec/motion/motion_search.h"
#include "codec/transform/transform.h"

namespace {

constexpr uint32_t kNoCost = 0xFFFFFFFFu;

}  // namespace

// In a composite picture a skip or direct macroblock predicts from its own
// sub-picture only: every derived partition, in each list it uses (temporal
// direct gives each 8x8 block its own vectors, and a list-1 vector of its
// own).
bool SkipMotionFits(const EncoderSliceContext *slice, const MacroBlockCtx *mb) {
  if (!slice->subPicture.composite) return true;
  const MbPartEntry *parts = mb->currMbInfo->mbParts;
  const uint32_t n = mb->mbPredInfoPtr->numMbPart < 16 ? mb->mbPredInfoPtr->numMbPart : 16;
  for (uint32_t i = 0; i < (n ? n : 1); ++i) {
    const MbPartEntry &e = parts[i];
    if ((i == 0 || e.refIdxL0 != kRefIdxNone) && !SkipStaysInSubPicture(slice->subPicture, e.mvL0[1], mb->mby))
      return false;
    if (e.refIdxL1 != kRefIdxNone && !SkipStaysInSubPicture(slice->subPicture, e.mvL1[1], mb->mby)) return false;
  }
  return true;
}

const uint8_t kBPartitionRecordTypes[kBPartitionRecords] = {4, 6, 20, 8, 12, 10, 14, 16, 18,
                                                            5, 7, 21, 9, 13, 11, 15, 17, 19};

int InitInterSearch(ModeDecisionState *s, const jvtLibParams *p) {
  const uint32_t type = uint32_t(s->interDecision);
  const uint32_t range = uint32_t(s->mvRange), refine = p->mvRangeRefinement < 0 ? 0 : uint32_t(p->mvRangeRefinement);
  uint32_t radius = 0, count = 0, padded = 0;
  if (BuildFullSearchOffsets(type, range, refine, &radius, &count, &padded, &s->windowX, &s->windowY) != kNoErr)
    return kMemFullErr;
  // InitSliceMeBuffers clears what a slot reads before it is prepared; the
  // rest of the records is written when their slots are prepared.
  s->slotsL0 = static_cast<SliceMeSlot *>(AlignedAlloc16(sizeof(SliceMeSlot) * kSliceMeSlotsPerList));
  s->slotsL1 = static_cast<SliceMeSlot *>(AlignedAlloc16(sizeof(SliceMeSlot) * kSliceMeSlotsPerList));
  if (!s->slotsL0 || !s->slotsL1) return kMemFullErr;
  if (InitSliceMeBuffers(s->slotsL0, s->slotsL1, type, count, padded, s->windowX, s->windowY) != kNoErr) {
    AlignedFree16(s->slotsL0);
    AlignedFree16(s->slotsL1);
    s->slotsL0 = s->slotsL1 = nullptr;
    return kMemFullErr;
  }
  if (type == kInterDecisionFastRdOptCoarse8x8 || type == kInterDecisionLikeCoarse8x8) {
    void *block = AlignedCalloc16(sizeof(MotionSearch));
    if (!block) return kMemFullErr;
    s->motionSearch = new (block) MotionSearch{};
    if (s->motionSearch->Init(int(type), s->mvRangeRefinement, s->searchStep) != kNoErr) return kMemFullErr;
  }
  return kNoErr;
}

void DisposeInterSearch(ModeDecisionState *s) {
  if (s->motionSearch) {
    s->motionSearch->FreeLists();
    AlignedFree16(s->motionSearch);
    s->motionSearch = nullptr;
  }
  if (s->slotsL0 && s->slotsL1) DisposeSliceMeBuffers(s->slotsL0, s->slotsL1, uint32_t(s->interDecision));
  AlignedFree16(s->slotsL0);
  AlignedFree16(s->slotsL1);
  s->slotsL0 = s->slotsL1 = nullptr;
  FreeFullSearchOffsets(s->windowX, s->windowY);
  s->windowX = s->windowY = nullptr;
}

int EncodeInterMbTransformQuant(MacroBlockCtx *mb, MbModeCandidate *c, const ModeDecisionState *s) {
  alignas(16) int16_t lumaResidual[256];
  alignas(16) int16_t chromaResidual[128];
  const MbPredDest source = MbFramePosition(mb->currPic->pixels, mb->mbx, mb->mby);
  const MbPredDest pred = {c->reconLuma, 16, c->reconChroma, 16};
  const MbResidualBuffers residual = {lumaResidual, 16, chromaResidual, 16};
  const int status = MotionCompMbAndGetResidual(mb, &source, &pred, &residual);
  if (status != 0) return status;
  TransformQuantInterMbResidual(mb, c, s, lumaResidual, chromaResidual);
  return kNoErr;
}

void TransformQuantInterMbResidual(MacroBlockCtx *mb, MbModeCandidate *c, const ModeDecisionState *s,
                                   const int16_t lumaResidual[256], const int16_t chromaResidual[128]) {
  MbHeader &h = c->mbHeader;
  const PackedQp qp = MakePackedQp(h.QPY);
  std::memset(c->levels, 0, sizeof(c->levels));
  h.CodedBlockPatternLuma =
      h.transform_size_8x8_flag
          ? uint8_t(TransformQuantReconLuma8x8Mb(lumaResidual, qp, c->coefficientRecord.reconResidual,
                                                 c->levels + kCoefLuma, mb->field_pic_flag,
                                                 s->quantWeights8x8[1] != nullptr, s->quantWeights8x8[1]))
          : uint8_t(TransformQuantReconInterLuma4x4(lumaResidual, qp, c->coefficientRecord.reconResidual,
                                                    c->levels + kCoefLuma, mb->field_pic_flag, 0, nullptr));
  h.CodedBlockPatternChroma = 0;
  LimitLevelsForProfile(s, c->levels + kCoefLuma, 256);
  if (c->mbPredInfo.chroma_format_idc) {
    ChromaWorkRecord rec;
    rec.sliceType = mb->slice_type;
    rec.chromaQp = GetPackedChromaQp(int8_t(h.QPY), h.chroma_qp_index_offset);
    std::memcpy(&rec.residual[0][0], chromaResidual, 128 * sizeof(int16_t));
    TransformQuantReconChromaMb(rec, mb->field_pic_flag, 0, nullptr);
    h.CodedBlockPatternChroma = uint8_t(rec.codedBlockPatternChroma);
    if (h.CodedBlockPatternChroma) {
      LimitLevelsForProfile(s, rec.cbAcLevels, 64);
      LimitLevelsForProfile(s, rec.crAcLevels, 64);
      LimitLevelsForProfile(s, rec.dcLevels, 8);
      std::memcpy(c->levels + kCoefCbAc, rec.cbAcLevels, sizeof(rec.cbAcLevels));
      std::memcpy(c->levels + kCoefCrAc, rec.crAcLevels, sizeof(rec.crAcLevels));
      std::memcpy(c->levels + kCoefCbDc, rec.dcLevels, sizeof(rec.dcLevels));
      std::memcpy(c->coefficientRecord.chromaReconResidual, rec.recon, sizeof(rec.recon));
    }
  }
}

namespace {

// Attaches a record for a new try, its macroblock record cleared.
MbModeCandidate *Attach(MbModeCandidate *c, MacroBlockCtx *mb) {
  CopyMbCandidateToMbCtx(c, mb);
  ResetMbCandidate(mb->isCABAC, &c->mbInfo);
  return c;
}

// The skip and direct motion of the attached record, by the decoder's rule.
bool DeriveSkipMotion(MacroBlockCtx *mb) {
  return DecodeSkippedMacroBlockLayer(mb) == kNoErr && MoVecDecoPrepareMb(mb) == kNoErr &&
         MoVecDecoGetMvpsOfMb(mb) == kNoErr;
}


// The SSD to the source of the record's prediction plus its reconstructed
// residual, each part with a coded pattern.
uint32_t CodedRecordSsd(const MbModeCandidate *c, const ModeDecisionState *s) {
  alignas(16) uint8_t pixels[256];
  const MbHeader &h = c->mbHeader;
  uint32_t d = ReconstructBlock<256>(c->reconLuma, c->coefficientRecord.reconResidual, h.CodedBlockPatternLuma != 0,
                                     s->sourceLuma, pixels);
  if (c->mbPredInfo.chroma_format_idc)
    d += ReconstructBlock<128>(c->reconChroma, c->coefficientRecord.chromaReconResidual,
                               h.CodedBlockPatternChroma != 0, s->sourceChroma, pixels);
  return d;
}

// Trial-codes the attached record as a coded macroblock with its residual;
// its reconstruction is formed by the decoder only where the transforms'
// own is not the decoder's. samePrediction, when given, is a record of the
// same motion already predicted: its prediction is taken instead of
// predicting again.
RdCost CostCoded(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, uint32_t pending,
                 const MbModeCandidate *samePrediction = nullptr) {
  c->rdCost = RdCostWorst();
  if (samePrediction) {
    alignas(16) int16_t lumaResidual[256];
    alignas(16) int16_t chromaResidual[128];
    std::memcpy(c->reconLuma, samePrediction->reconLuma, sizeof(c->reconLuma));
    std::memcpy(c->reconChroma, samePrediction->reconChroma, sizeof(c->reconChroma));
    for (int i = 0; i < 256; ++i) lumaResidual[i] = int16_t(s->sourceLuma[i] - c->reconLuma[i]);
    for (int i = 0; i < 128; ++i) chromaResidual[i] = int16_t(s->sourceChroma[i] - c->reconChroma[i]);
    TransformQuantInterMbResidual(mb, c, s, lumaResidual, chromaResidual);
  } else if (EncodeInterMbTransformQuant(mb, c, s) != kNoErr) {
    return c->rdCost;
  }
  uint32_t bits = 0;
  TrialCodeMb(mb, s, false, pending, &bits);
  if (s->trialReconIsDecoders && bits != 0xFFFFFFFFu) {
    c->rdCost = MakeRdCost(bits, CodedRecordSsd(c, s), mb->lambda);
  } else {
    c->rdCost = CostAttachedCandidate(mb, s, bits);
  }
  return c->rdCost;
}

// The skip's reconstruction is its motion-compensated prediction.
RdCost CostSkipped(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, uint32_t pending) {
  c->mbHeader.mb_qp_delta = 0;
  c->mbHeader.CodedBlockPatternLuma = c->mbHeader.CodedBlockPatternChroma = 0;
  c->rdCost = RdCostWorst();
  if (MotionCompMbAndAddResidual(mb, nullptr, nullptr, c->reconLuma, c->reconChroma) != kNoErr) return c->rdCost;
  uint32_t bits = 0;
  TrialCodeSkippedMb(mb, s, pending + 1, &bits);
  ComputeRdCost(mb->lambda, bits, s->sourceLuma, s->sourceChroma, c->reconLuma, c->reconChroma, &c->rdCost);
  return c->rdCost;
}

// Best and runner-up of a candidate evaluation; a strictly lower cost wins.
struct Ranking {
  int *bestIndex;
  RdCost *bestCost;
  int *runnerIndex;
  RdCost *runnerCost;

  void Offer(int index, const RdCost &cost) {
    if (cost.cost == RdCostWorst().cost) return;
    if (*bestIndex == kNoCandidateIndex || RdCostIsLower(cost, *bestCost)) {
      *runnerIndex = *bestIndex;
      *runnerCost = *bestCost;
      *bestIndex = index;
      *bestCost = cost;
    } else if (*runnerIndex == kNoCandidateIndex || RdCostIsLower(cost, *runnerCost)) {
      *runnerIndex = index;
      *runnerCost = cost;
    }
  }
};

bool HasReferences(const MacroBlockCtx *mb, bool isB) {
  const bool l0 = mb->refPicList0 && mb->numRefIdxL0 && mb->refPicList0[0];
  const bool l1 = mb->refPicList1 && mb->numRefIdxL1 && mb->refPicList1[0];
  return isB ? l0 && l1 : l0;
}

bool Is8x8Record(const MbHeader &h) {
  return (h.mb_type_table == kMBType_P_SP && (h.mb_type == 3 || h.mb_type == 4)) ||
         (h.mb_type_table == kMBType_B && h.mb_type == kMBTypeIndex_B_8x8);
}

// Whether a decoder reads transform_size_8x8_flag for the record's
// partitioning: no partition below 8x8, and direct blocks only with
// 8x8 inference.
bool Transform8x8Codable(const MbModeCandidate &c) {
  const MbHeader &h = c.mbHeader;
  if (h.mb_type_table == kMBType_B && h.mb_type == kMBTypeIndex_B_Direct_16x16)
    return c.mbPredInfo.direct_8x8_inference_flag != 0;
  if (!Is8x8Record(h)) return true;
  for (int k = 0; k < 4; ++k) {
    const bool direct = h.mb_type_table == kMBType_B && h.sub_mb_type[k] == 0;
    if (direct ? !c.mbPredInfo.direct_8x8_inference_flag : h.numSubMbPart[k] > 1) return false;
  }
  return true;
}

// Whether a B record predicts a partition in the excluded mode (direct
// blocks take whatever the derivation gives).
bool UsesExcludedMode(const MbModeCandidate &c, int32_t excluded) {
  const MbHeader &h = c.mbHeader;
  if (!excluded || h.mb_type_table != kMBType_B) return false;
  if (h.mb_type == kMBTypeIndex_B_8x8) {
    for (int k = 0; k < 4; ++k)
      if (h.sub_mb_type[k] != 0 && h.sub_mb_type[k] < kNumberOf_SubMbTypesB_is13 &&
          kSubMbTypeTableB[h.sub_mb_type[k]].subMbPredMode == excluded)
        return true;
    return false;
  }
  if (h.mb_type == kMBTypeIndex_B_Direct_16x16 || h.mb_type >= kNumberOf_MBTypesTable_B_is23) return false;
  const MbTypeRow &row = kMbTypeTableB[h.mb_type];
  return row.partPredMode[0] == excluded || (row.numMbPart > 1 && row.partPredMode[1] == excluded);
}

// The pair-pruning tables of a B macroblock in CAVLC: per shape (16x16,
// 16x8, 8x16), direction (L0, L1, Bi) and partition, whether the direction
// may be searched and its motion cost.
struct PairPruning {
  bool allowed[3][3][2];
  uint32_t cost[3][3][2];

  void Reset() {
    for (auto &s : allowed)
      for (auto &d : s) d[0] = d[1] = true;
    std::memset(cost, 0xFF, sizeof(cost));
  }

  // Shape and the partitions' directions of a two-partition or 16x16 B
  // type; false for other types.
  static bool Classify(const MbHeader &h, int *shape, int *d0, int *d1) {
    if (h.mb_type_table != kMBType_B || h.mb_type < 1 || h.mb_type > 21) return false;
    const MbTypeRow &row = kMbTypeTableB[h.mb_type];
    *shape = row.numMbPart == 1 ? 0 : (row.width == 16 ? 1 : 2);
    *d0 = row.partPredMode[0] - kPredMode_Pred_L0;
    *d1 = row.numMbPart == 1 ? -1 : row.partPredMode[1] - kPredMode_Pred_L0;
    return *d0 >= 0 && *d0 < 3 && *d1 < 3;
  }

  bool Allows(int shape, int d0, int d1) const {
    return allowed[shape][d0][0] && (d1 < 0 || allowed[shape][d1][1]);
  }

  // The bookkeeping after a record's motion (partCosts per partition).
  void Record(int shape, int d0, int d1, const uint32_t partCosts[16]) {
    const int parts = shape == 0 ? 1 : 2;
    if (d1 >= 0 && d0 != d1) return;  // mixed pairs only read the tables
    static const uint32_t kBiThreshold[3] = {12800, 6400, 6400};
    for (int k = 0; k < parts; ++k) {
      if (d0 < 2) {
        cost[shape][d0][k] = partCosts[k];
        if (partCosts[k] == kNoCost) allowed[shape][d0][k] = false;
        continue;
      }
      cost[shape][2][k] = partCosts[k];
      const uint32_t cheaper = cost[shape][0][k] < cost[shape][1][k] ? cost[shape][0][k] : cost[shape][1][k];
      allowed[shape][2][k] = allowed[shape][0][k] && allowed[shape][1][k] && partCosts[k] < kBiThreshold[shape] &&
                             cheaper >= partCosts[k] * 12 / 10;
    }
    if (shape > 0 && d0 == 1) {
      // After the L1/L1 record: each single list stays only when it is no
      // more than twice the other and below 6400.
      for (int k = 0; k < 2; ++k) {
        const uint32_t c0 = cost[shape][0][k], c1 = cost[shape][1][k];
        allowed[shape][0][k] = allowed[shape][0][k] && c0 <= 2 * c1 && c0 < 6400;
        allowed[shape][1][k] = allowed[shape][1][k] && c1 <= 2 * c0 && c1 < 6400;
      }
    }
  }
};

// Enters (index, cost) into the first n entries of a shortlist sorted by
// ascending cost; equal costs keep the earlier entry in front.
void Shortlist(uint32_t cost[], uint32_t index[], uint32_t n, uint32_t i, uint32_t c) {
  for (uint32_t k = 0; k < n; ++k) {
    if (cost[k] <= c) continue;
    for (uint32_t m = n - 1; m > k; --m) {
      cost[m] = cost[m - 1];
      index[m] = index[m - 1];
    }
    cost[k] = c;
    index[k] = i;
    return;
  }
}

}  // namespace

void TrimMotionShortlist(uint32_t cost[], uint32_t index[], bool reference, uint32_t n) {
  const uint32_t m = reference ? 5 : 10;
  if (n < 2 || cost[0] == kNoCost || cost[1] == kNoCost) return;
  uint32_t from = n;
  if ((cost[1] - cost[0]) * m > cost[0]) {
    from = 1;
  } else {
    for (uint32_t j = 2; j < n; ++j)
      if ((cost[j] - cost[0]) * m > cost[0]) {
        from = j;
        break;
      }
  }
  for (uint32_t j = from; j < n; ++j) cost[j] = index[j] = kNoCost;
}

bool CheckMaxSubMbRectSize(const MacroBlockCtx *mb, int profile_idc, int level_idc, uint32_t maxRect) {
  if (!maxRect || (profile_idc != 66 && profile_idc != 88) || level_idc < 1 || level_idc > 30) return true;
  const MbPredInfo *pi = mb->mbPredInfoPtr;
  const MbHeader *h = mb->mbHeaderPtr;
  if (pi->numMbPart <= 4 || !Is8x8Record(*h)) return true;
  const MbPartEntry *store = mb->currMbInfo ? mb->currMbInfo->mbParts : nullptr;
  if (!store) return true;
  uint32_t q = 0;
  for (int k = 0; k < 4; ++k) {
    const uint32_t n = h->numSubMbPart[k];
    if (n > 1) {
      for (int list = 0; list < 2; ++list) {
        int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        bool any = false;
        for (uint32_t i = q; i < q + n && i < 16; ++i) {
          const uint8_t mode = pi->interMbParts.uu[i].mbPartPredMode;
          if (!(mode == kPredMode_BiPred || mode == kPredMode_Pred_L0 + list)) continue;
          const int16_t *v = list ? store[i].mvL1 : store[i].mvL0;
          const int32_t x = v[0] >> 2, y = v[1] >> 2;
          if (!any) xmin = xmax = x, ymin = ymax = y;
          xmin = x < xmin ? x : xmin, xmax = x > xmax ? x : xmax;
          ymin = y < ymin ? y : ymin, ymax = y > ymax ? y : ymax;
          any = true;
        }
        if (any && uint32_t((ymax - ymin + 6) * (xmax - xmin + 6)) > maxRect) return false;
      }
    }
    q += n;
  }
  return true;
}

void EvaluateSkipDirectCandidate(EncoderSliceContext *slice, ModeDecisionState *s,
                                 MacroBlockCtx *mb, bool noDirect, bool noSkip, int *bestIndex, RdCost *bestCost,
                                 int *runnerIndex, RdCost *runnerCost) {
  *bestIndex = *runnerIndex = kNoCandidateIndex;
  *bestCost = *runnerCost = RdCostWorst();
  Ranking rank{bestIndex, bestCost, runnerIndex, runnerCost};
  const bool isB = IsBSliceType(mb->slice_type);
  if (!HasReferences(mb, isB)) return;
  const uint32_t pending = slice->skipRun;
  MbModeCandidate *array = isB ? s->bCandidates : s->pCandidates;
  if (isB && !noDirect && s->directIndex != kNoCandidateIndex) {
    MbModeCandidate *c = Attach(&array[s->directIndex], mb);
    if (DeriveSkipMotion(mb) && SkipMotionFits(slice, mb)) {
      c->mbHeader.mb_type_table = kMBType_B;
      c->mbHeader.mb_type = kMBTypeIndex_B_Direct_16x16;
      const RdCost cost = CostCoded(mb, s, c, pending);
      const uint8_t cbpLuma = c->mbHeader.CodedBlockPatternLuma & 15;
      // A direct macroblock that codes all four luma 8x8 blocks is taken
      // without trying the skip; one that codes no luma would be coded much
      // like the skip and is left out.
      if (cbpLuma == 15 && cost.cost != RdCostWorst().cost) {
        rank.Offer(s->directIndex, cost);
        return;
      }
      if (cbpLuma) rank.Offer(s->directIndex, cost);
    }
  }
  if (!noSkip && s->skipIndex != kNoCandidateIndex) {
    MbModeCandidate *c = Attach(&array[s->skipIndex], mb);
    if (!isB) {
      c->mbHeader.mb_type_table = kMBType_P_Skip;
      c->mbHeader.mb_type = 0;
    }
    if (DeriveSkipMotion(mb)) {
      // A skip that would predict from the next sub-picture ends the
      // evaluation: the direct result of the macroblock is not offered
      // either.
      if (!SkipMotionFits(slice, mb)) {
        *bestIndex = *runnerIndex = kNoCandidateIndex;
        *bestCost = *runnerCost = RdCostWorst();
        return;
      }
      RdCost cost = CostSkipped(mb, s, c, pending);
      if (s->adjustSkipModeCost == 1 && cost.cost != RdCostWorst().cost) {
        AdjustSkipCostForHighLambda(&cost);
        c->rdCost = cost;
      }
      rank.Offer(s->skipIndex, cost);
    }
  }
}

void AdjustSkipCostForHighLambda(RdCost *c) {
  if (!(c->lambda > 50.0)) return;
  const double j = double(c->distortion) * std::sqrt(c->lambda / 50.0) + double(c->rate) * c->lambda;
  // The cost field holds 32 bits; a larger product stays the largest cost.
  c->cost = j < 4294967295.0 ? uint32_t(j) : 0xFFFFFFFEu;
}

namespace {

// The motion of the attached record i: from the search object, or from the
// macroblock motion estimation with the record's own flags.
uint32_t RecordMotion(ModeDecisionState *s, MacroBlockCtx *mb, MbModeCandidate *c, bool quick, uint32_t noSub8x8,
                      uint32_t partCosts[16]) {
  if (MoVecDecoPrepareMb(mb) != kNoErr) return kNoCost;
  uint32_t cost;
  if (s->motionSearch) {
    cost = s->motionSearch->SetMbCandidateMotion(mb, partCosts);
  } else {
    InterSearchParams &params = s->searchParams;
    params.noSub8x8 = noSub8x8 || c->mbHeader.transform_size_8x8_flag ? kSearchFlagNoSub8x8 : 0;
    params.flags = quick ? params.flags | kSearchFlagQuick8x8 : params.flags & ~kSearchFlagQuick8x8;
    cost = EstimateMbMotion(&params, partCosts);
  }
  if (cost == kNoCost) return kNoCost;
  if (c->mbHeader.transform_size_8x8_flag && !Transform8x8Codable(*c)) return kNoCost;
  if (UsesExcludedMode(*c, s->excludedBPredMode)) return kNoCost;
  return cost;
}

constexpr int kMaxRecords = 64;

// The record before `i` with the same macroblock type and the 4x4
// transform, or -1.
int TwinOf(const MbModeCandidate *array, int first, int i) {
  const MbHeader &h = array[i].mbHeader;
  for (int j = i - 1; j >= first; --j) {
    const MbHeader &o = array[j].mbHeader;
    if (o.mb_type_table == h.mb_type_table && o.mb_type == h.mb_type && !o.transform_size_8x8_flag)
      return j < kMaxRecords ? j : -1;
  }
  return -1;
}

// Transform, trial coding and cost of the attached record with the motion
// it holds; the vectors are derived again from the differences, as a
// decoder does.
RdCost TrialCodeRecord(ModeDecisionState *s, MacroBlockCtx *mb, MbModeCandidate *c, uint32_t pending,
                       const MbModeCandidate *samePrediction = nullptr) {
  const MbHeader &h = c->mbHeader;
  if (h.mb_type_table == kMBType_B && h.mb_type == kMBTypeIndex_B_8x8) {
    // The search leaves the derived prediction in direct blocks; a decoder
    // derives them again from the neighbours, without differences.
    uint32_t q = 0;
    for (int k = 0; k < 4; ++k) {
      for (uint32_t i = 0; i < h.numSubMbPart[k] && q < 16; ++i, ++q) {
        if (h.sub_mb_type[k] != 0) continue;
        MbPartEntry &e = c->mbPredInfo.interMbParts.uu[q];
        e.mbPartPredMode = kPredMode_Direct;
        e.mvL0[0] = e.mvL0[1] = e.mvL1[0] = e.mvL1[1] = 0;
      }
    }
  }
  if (MoVecDecoPrepareMb(mb) != kNoErr || MoVecDecoGetMvpsOfMb(mb) != kNoErr) return RdCostWorst();
  return CostCoded(mb, s, c, pending, samePrediction);
}

}  // namespace

void EvaluateInterCandidates(EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                             int startIndex, RdCost startCost, int *bestIndex, RdCost *bestCost, int *runnerIndex,
                             RdCost *runnerCost) {
  *bestIndex = startIndex;
  *bestCost = startCost;
  *runnerIndex = kNoCandidateIndex;
  *runnerCost = RdCostWorst();
  Ranking rank{bestIndex, bestCost, runnerIndex, runnerCost};
  const bool isB = IsBSliceType(mb->slice_type), isP = IsPSliceType(mb->slice_type);
  MbModeCandidate *array = isB ? s->bCandidates : s->pCandidates;
  const int count = isB ? s->bCount : s->pCount;
  const int first = s->first16x16Index;
  if (first == kNoCandidateIndex || first >= count || !HasReferences(mb, isB)) return;
  const bool only8x8Sub = (s->onlySubMbIs8x8InP && isP) || (s->onlySubMbIs8x8InB && isB);
  const bool quick8x8 = s->interPruning == 4 && !only8x8Sub && s->trySubMb && s->quick8x8Index != kNoCandidateIndex;
  const bool only16x16 = (s->interP16x16Only && isP) || (s->interB16x16Only && isB);
  const Frame *pic = mb->currPic;
  const bool reference = pic && pic->isReference;
  MotionSearch *ms = s->motionSearch;
  // The window searched around the seeded centre may be wider than the
  // refinement range (the full-range window of the plain decision).
  MeSubPictureWindow &window = slice->subPicture;
  if (window.composite) {
    uint32_t radius = 0, count = 0, padded = 0;
    FullSearchWindowSize(uint32_t(s->interDecision), uint32_t(s->mvRange),
                         s->mvRangeRefinement < 0 ? 0 : uint32_t(s->mvRangeRefinement), &radius, &count, &padded);
    window.windowRadius = int32_t(radius);
  }
  const MeSubPictureWindow *subPicture = window.composite ? &window : nullptr;
  if (ms) {
    ms->interior = slice->interior;
    ms->verticalRestriction = subPicture ? 1 : 0;
    ms->integerOnly = subPicture ? subPicture->subPictureEdge : 0;
    ms->subPicture = subPicture;
  }
  const uint32_t noSub8x8 = only8x8Sub ? kSearchFlagNoSub8x8 : 0;
  if (!ms) {
    uint32_t flags = 0x2 | noSub8x8;
    if (isB && !s->tryBSubMb) flags |= kSearchFlagNoSub8x8;
    if (s->excludedBPredMode == kPredMode_BiPred) flags |= kSearchFlagNoBiPred;
    if (quick8x8) flags |= kSearchFlagQuick8x8;
    if (only16x16) flags |= kSearchFlagOnly16x16;
    Attach(&array[first], mb);
    MoVecDecoPrepareMb(mb);
    InterSearchParams &params = s->searchParams;
    params.slotsL0 = s->slotsL0;
    params.slotsL1 = s->slotsL1;
    params.mbSourceCopy = s->sourceLuma;
    InitInterSearchParams(&params, flags, mb, uint32_t(s->interDecision), uint32_t(s->mvRangeRefinement),
                          uint32_t(s->searchStep), uint32_t(s->mvRangeMax), slice->interior, subPicture);
    PrepareSliceMeSlots(s->slotsL0, s->slotsL1, params.numRefs[0], params.numRefs[1]);
    ResetSliceMeBuffers(s->slotsL0, s->slotsL1);
  }
  int32_t nBest = s->nMinMCostModesForRDOpt;
  if (!reference && nBest >= 2) nBest -= 1;
  if (nBest > count - first) nBest = count - first;
  if (nBest > kShortlistEntries) nBest = kShortlistEntries;
  if (nBest < 1) nBest = 1;
  const uint32_t n = uint32_t(nBest);
  std::memset(s->shortlistIndex, 0xFF, sizeof(s->shortlistIndex));
  std::memset(s->shortlistCost, 0xFF, sizeof(s->shortlistCost));
  PairPruning pairs;
  pairs.Reset();
  const bool pairPruning = isB && !mb->isCABAC;
  const uint32_t pending = slice->skipRun;

  // Motion pass.
  uint32_t motionCost[kMaxRecords];
  for (uint32_t &m : motionCost) m = kNoCost;
  for (int i = first; i < count; ++i) {
    if (quick8x8 && i == s->sub8x8Index) continue;
    MbModeCandidate *c = Attach(&array[i], mb);
    if (ms) {
      if (i == first) {
        MoVecDecoPrepareMb(mb);
        ms->FindMbMvs(mb, uint32_t(s->mvRangeMax), pic ? pic->isReference : 1, int8_t(slice->decisionInputs.usage), only16x16,
                      pic ? &pic->decodeComplexityOptions : nullptr);
      }
      if (i == s->quick8x8Index || i == s->sub8x8Index) {
        MoVecDecoPrepareMb(mb);
        if (isB)
          ms->SearchBSubMb(mb);
        else if (i == s->sub8x8Index && !only8x8Sub)
          ms->FindSubMbMvs(mb);
      }
    }
    int shape = 0, d0 = 0, d1 = -1;
    const bool paired = pairPruning && PairPruning::Classify(c->mbHeader, &shape, &d0, &d1);
    if (paired && !pairs.Allows(shape, d0, d1)) continue;
    // A shape with the 8x8 transform has the motion of its twin with the
    // 4x4 transform: the same partitions, predictors and search.
    const int twin = c->mbHeader.transform_size_8x8_flag && !Is8x8Record(c->mbHeader) ? TwinOf(array, first, i) : -1;
    uint32_t cost;
    if (twin >= 0) {
      cost = motionCost[twin];
      if (cost != kNoCost) {
        // The motion fields only: the weight tables behind them are the
        // slice's, the same in every record, and most of the record's size.
        std::memcpy(&c->mbPredInfo, &array[twin].mbPredInfo, offsetof(MbPredInfo, predWeightTables));
        std::memcpy(c->motionParts, array[twin].motionParts, sizeof(c->motionParts));
      }
    } else {
      uint32_t partCosts[16];
      cost = RecordMotion(s, mb, c, i == s->quick8x8Index, noSub8x8, partCosts);
      if (paired) pairs.Record(shape, d0, d1, partCosts);
    }
    if (i < kMaxRecords) motionCost[i] = cost;
    if (cost != kNoCost && CheckMaxSubMbRectSize(mb, s->profileIdc, s->levelIdc, s->maxSubMbRectSize))
      Shortlist(s->shortlistCost, s->shortlistIndex, n, uint32_t(i), cost);
  }
  if (n > 1) TrimMotionShortlist(s->shortlistCost, s->shortlistIndex, reference, n);

  // Trial pass, in array order. A shape with the 8x8 transform takes the
  // prediction of its twin when the twin was predicted in this pass.
  bool predicted[kMaxRecords] = {};
  for (int i = first; i < count; ++i) {
    bool listed = false;
    for (uint32_t k = 0; k < n && !listed; ++k) listed = s->shortlistIndex[k] == uint32_t(i);
    if (!listed) continue;
    MbModeCandidate *c = Attach(&array[i], mb);
    const int twin = c->mbHeader.transform_size_8x8_flag && !Is8x8Record(c->mbHeader) ? TwinOf(array, first, i) : -1;
    const RdCost cost = TrialCodeRecord(s, mb, c, pending, twin >= 0 && predicted[twin] ? &array[twin] : nullptr);
    if (i < kMaxRecords) predicted[i] = cost.cost != RdCostWorst().cost;
    rank.Offer(i, cost);
  }

  // The full sub-macroblock search, when the quick one came first or second.
  if (quick8x8 && s->sub8x8Index != kNoCandidateIndex &&
      (*bestIndex == s->quick8x8Index || *runnerIndex == s->quick8x8Index)) {
    const int i = s->sub8x8Index;
    MbModeCandidate *c = Attach(&array[i], mb);
    if (ms) {
      MoVecDecoPrepareMb(mb);
      ms->FindSubMbMvs(mb);
    }
    uint32_t partCosts[16];
    const uint32_t cost = RecordMotion(s, mb, c, false, noSub8x8, partCosts);
    if (cost != kNoCost && CheckMaxSubMbRectSize(mb, s->profileIdc, s->levelIdc, s->maxSubMbRectSize)) {
      Attach(c, mb);
      rank.Offer(i, TrialCodeRecord(s, mb, c, pending));
    }
  }
}
