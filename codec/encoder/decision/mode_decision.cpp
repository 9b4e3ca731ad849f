// Mode-decision state, candidate records, trial coding and the macroblock
// decision of the normal path.
#include "codec/encoder/decision/mode_decision.h"

#include <cstring>

#include "jvtlib/params.h"
#include "codec/config/profile_level.h"
#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/mb_recon.h"
#include "codec/decoder/slice_decode.h"
#include "codec/encoder/decision/intra_candidates.h"
#include "codec/encoder/decision/inter_candidates.h"
#include "codec/encoder/entropy/mb_writer.h"
#include "codec/encoder/decision/md_routines.h"
#include "codec/encoder/decision/md_lambda.h"
#include "codec/encoder/decision/md_pruning.h"
#include "codec/inter/inter.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/neighbours.h"
#include "codec/motion/mb_routines.h"
#include "codec/transform/transform.h"

namespace {

// Brings a record to its state before any costing. Both partition pointers are aimed at the
// record's own motionParts, so a record copied byte by byte would still point into its source. The
// worst cost keeps a record that was never evaluated from comparing as a good one.
void FillRecord(MbModeCandidate *c, uint8_t table, uint8_t index, uint8_t t8x8, uint32_t direct8x8,
                uint32_t chromaFormat) {
  c->mbHeader.mb_type_table = table;
  c->mbHeader.mb_type = index;
  c->mbHeader.transform_size_8x8_flag = t8x8;
  SetPredInfo(table == kMBType_I ? 0 : direct8x8, chromaFormat, &c->mbHeader, &c->mbPredInfo);
  c->mbInfo.mbParts = c->motionParts;
  c->mbInfo.cabacSEInfo.mbPartsEnc = c->motionParts;
  c->fastInterAreaA = c->fastInterAreaB = nullptr;
  c->rdCost = RdCostWorst();
}

}  // namespace

// Works in three steps: copy the options and settle those that contradict each other, count the
// records the result needs, then allocate one block and fill it. The counting and the filling test
// the same flags and must be changed together. A failure disposes the state and returns the
// status.
int InitModeDecision(ModeDecisionState *s, int widthInMbs, int heightInMbs, jvtLibParams *p) {
  (void)widthInMbs;
  (void)heightInMbs;
  // The clear drops whatever pointers the state held, so a state in use has to go through
  // DisposeModeDecision first.
  std::memset(s, 0, sizeof(*s));
  s->mvRangeRefinement = p->mvRangeRefinement;
  s->searchStep = (p->interDecision == 3 || p->interDecision == 4) ? 2 : 1;
  s->lambdaLimit = p->lambdaLimit;
  s->adjustSkipModeCost = p->adjustSkipModeCost;
  s->intraDecision = p->intraDecision;
  s->interDecision = p->interDecision;
  s->intraPruning = p->intraPruning;
  s->interPruning = p->interPruning;
  s->codedPruning = p->codedPruning;
  s->skipRemoval = p->skipRemoval;
  s->intra16x16Only = p->intra16x16Only;
  s->intra4x4Only = p->intra4x4Only;
  s->intra8x8Only = p->intra8x8Only;
  s->transform_8x8_mode_flag = p->transform_8x8_mode_flag;
  // At most one intra restriction survives. With 8x8 only and 4x4 only both set the sum is 2, and
  // the macroblock is limited to Intra 16x16 instead.
  if (s->intra16x16Only + s->intra8x8Only + s->intra4x4Only > 1) {
    s->intra16x16Only = 1;
    s->intra8x8Only = s->intra4x4Only = 0;
  }
  s->interP16x16Only = p->interP16x16Only;
  s->tryPSkip = p->tryPSkippedMode;
  s->tryPSubMb = !s->interP16x16Only;
  s->interB16x16Only = p->interB16x16Only;
  s->tryBSkip = p->tryBSkippedMode;
  s->tryDirect = p->tryDirectMode;
  s->tryBSubMb = !s->interB16x16Only && p->tryBSubMode;
  s->forceInterInP = p->forceInterInP;
  s->forceInterInB = p->forceInterInB;
  s->inter8x8TransformOnly = p->inter8x8TransformOnly;
  // Inter macroblocks kept to the 8x8 transform have the transform (and the
  // record the High profile); none of them is skipped, direct or limited to
  // one shape.
  if (SwitchOnTransform8x8ForInter8x8TransformOnly(p)) s->transform_8x8_mode_flag = 1;
  if (s->inter8x8TransformOnly) {
    s->tryPSkip = s->tryBSkip = s->tryDirect = 0;
    s->interP16x16Only = s->interB16x16Only = 0;
  }
  // Without the 8x8 transform there is no Intra 8x8 candidate: an 8x8-only
  // setting would leave the macroblock with no intra candidate at all.
  if (s->intra8x8Only && !s->transform_8x8_mode_flag) s->intra8x8Only = 0;
  s->forceIntra = s->forceIntraInPB = p->forceIntraInPB;
  s->onlySubMbIs8x8InP = p->onlySubMbIs8x8InP || p->transform_8x8_mode_flag;
  s->onlySubMbIs8x8InB = p->onlySubMbIs8x8InB || p->transform_8x8_mode_flag;
  s->nMinMCostModesForRDOpt = int8_t(p->nMinMCostModesForRDOpt);
  switch (p->forbiddenPredModeInB) {
    case 0: s->excludedBPredMode = kPredMode_Pred_L0; break;
    case 1: s->excludedBPredMode = kPredMode_Pred_L1; break;
    case 2: s->excludedBPredMode = kPredMode_BiPred; break;
    default: s->excludedBPredMode = 0; break;
  }
  // This intra decision compares all the intra kinds, so the restrictions to one of them are
  // dropped.
  if (s->intraDecision == 1) s->intra16x16Only = s->intra8x8Only = s->intra4x4Only = 0;
  // The clear left these at 0, which is a valid index, so each is set to the explicit none value
  // until its record exists.
  s->pSkipIndex = s->bSkipIndex = s->directIndex = kNoCandidateIndex;
  s->pSub8x8Index = s->pQuick8x8Index = s->bSub8x8Index = s->bQuick8x8Index = kNoCandidateIndex;
  s->p16x16Index = s->b16x16Index = kNoCandidateIndex;
  // Only the fast intra decisions beside the fast inter decision do without
  // trial coding: their intra winner keeps its estimated cost.
  const bool trialInter = s->interDecision == 0 || (s->interDecision >= 2 && s->interDecision <= 5);
  // For example, intraDecision 2 with interDecision 1 gives 0, while the same intraDecision with
  // interDecision 3 gives 1.
  s->trialCoding = s->intraDecision == 0 || trialInter ? 1 : 0;
  // Standing after the block for the 8x8 transform only, this limit to 16x16 shapes holds even
  // when that block has just lifted it.
  if (s->interDecision == 1) {
    s->interP16x16Only = 1;
    s->tryPSubMb = 0;
    s->interB16x16Only = 1;
    s->tryBSubMb = 0;
  }
  // The two ranges treat bad values differently: an mvRange of 0 becomes 1 and 3000 becomes 2047,
  // whereas an mvRangeMax of 0 or 3000 becomes 2047 in both cases.
  s->mvRange = p->mvRange < 1 ? 1 : (p->mvRange > 2047 ? 2047 : p->mvRange);
  s->mvRangeMax = p->mvRangeMax > 0 && p->mvRangeMax <= 2047 ? p->mvRangeMax : 2047;
  s->chromaPresent = p->alphaOrMonoEncode == 1 ? 0 : 1;
  s->maxSubMbRectSize = p->maxSubMbRectSize > 0 ? uint32_t(p->maxSubMbRectSize) : 0;
  s->profileIdc = p->profile_idc;
  s->levelIdc = p->profileLevel.level_idc;
  // Profiles below 100 may not code a CAVLC level_prefix above 15, so their levels are clamped
  // later by LimitLevelsForProfile.
  s->levelPrefixRule = p->profile_idc >= 100 ? kCavlcLevelPrefixAny : kCavlcLevelPrefixUpTo15;
  int status = InitInterSearch(s, p);
  if (status != kNoErr) {
    DisposeModeDecision(s);
    return status;
  }

  // The records, in the order the decision relies on; the counts first.
  const bool t8 = s->transform_8x8_mode_flag != 0;
  const bool plain = !s->inter8x8TransformOnly;
  const bool pSkip = s->tryPSkip && s->interDecision != 1 && plain;
  const bool direct = s->tryDirect && s->interDecision != 1 && plain;
  const bool bSkip = s->tryBSkip && s->interDecision != 1 && plain;
  const bool pQuick = s->tryPSubMb && s->interPruning == 4 && !s->onlySubMbIs8x8InP && plain;
  const bool bQuick = s->tryBSubMb && s->interPruning == 4 && !s->onlySubMbIs8x8InB;
  const int sizes = (plain ? 1 : 0) + (t8 ? 1 : 0);
  // With both transform sizes, a skip, all shapes and no quick record this is 1 + 2 + 4 + 2 = 9.
  // It is an upper bound: with the 8x8 transform only and sub-macroblocks on, 1 + 2 + 1 = 4 places
  // are reserved but 3 filled, as no P 16x16 record is made.
  const int pPlaces = s->forceIntra ? 0
                                    : (pSkip ? 1 : 0) + sizes + (s->interP16x16Only ? 0 : 2 * sizes) +
                                          (s->tryPSubMb ? sizes + (pQuick ? 1 : 0) : 0);
  const int bPlaces = s->forceIntra ? 0
                                    : (direct ? 1 : 0) + (bSkip ? 1 : 0) + 3 * sizes +
                                          (s->interB16x16Only ? 0 : kBPartitionRecords * sizes) +
                                          (s->tryBSubMb ? sizes + (bQuick ? 1 : 0) : 0);
  const int count = kIntraCandidatePlaces + pPlaces + bPlaces;
  // Intra, P and B records share this one zeroed block, so a single free releases them and a
  // single loop can reach them all.
  s->recordBlock = static_cast<MbModeCandidate *>(AlignedCalloc16(size_t(count) * sizeof(MbModeCandidate)));
  if (!s->recordBlock) {
    DisposeModeDecision(s);
    return kMemFullErr;
  }
  // This counts the reserved places, including those left unfilled; intraCount, pCount and bCount
  // hold the numbers really filled.
  s->recordCount = count;
  s->intraCandidates = s->recordBlock;
  s->pCandidates = s->recordBlock + kIntraCandidatePlaces;
  s->bCandidates = s->recordBlock + kIntraCandidatePlaces + pPlaces;
  const uint32_t chromaFormat = s->chromaPresent ? 1 : 0;
  const uint32_t direct8x8 = p->direct_8x8_inference_flag;
  int n = 0;
  // The four 16x16 records have the same mb_type and differ only in prediction mode. With the 8x8
  // and 4x4 records after them there are at most six, which must fit in kIntraCandidatePlaces
  // because the P records start right behind.
  if (!s->intra8x8Only && !s->intra4x4Only) {
    for (uint8_t mode = 0; mode < 4; ++mode) {
      MbModeCandidate *c = &s->intraCandidates[n++];
      FillRecord(c, kMBType_I, 1, 0, 0, chromaFormat);
      c->mbPredInfo.Intra16x16PredMode = mode;
    }
  }
  if (!s->intra4x4Only && !s->intra16x16Only && s->transform_8x8_mode_flag)
    FillRecord(&s->intraCandidates[n++], kMBType_I, 0, 1, 0, chromaFormat);
  if (!s->intra8x8Only && !s->intra16x16Only) FillRecord(&s->intraCandidates[n++], kMBType_I, 0, 0, 0, chromaFormat);
  s->intraCount = n;
  // The transform sizes a shape is tried with: 0 unless only the 8x8
  // transform is allowed, then 1 when the 8x8 transform is on.
  const uint8_t firstSize = plain ? 0 : 1, lastSize = t8 ? 1 : 0;
  n = 0;
  if (!s->forceIntra) {
    MbModeCandidate *P = s->pCandidates;
    if (pSkip) {
      s->pSkipIndex = n;
      FillRecord(&P[n++], kMBType_P_Skip, 0, 0, direct8x8, chromaFormat);
    }
    // 16x16 with each transform size; with the 8x8 transform only there is
    // no P 16x16 record, and the index is that of the first record after
    // the skip, where the inter decision starts.
    s->p16x16Index = n;
    if (plain)
      for (uint8_t t = 0; t <= lastSize; ++t) FillRecord(&P[n++], kMBType_P_SP, 0, t, direct8x8, chromaFormat);
    if (!s->interP16x16Only)
      for (uint8_t t = firstSize; t <= lastSize; ++t)
        for (uint8_t index = 1; index <= 2; ++index) FillRecord(&P[n++], kMBType_P_SP, index, t, direct8x8, chromaFormat);
    if (s->tryPSubMb) {
      for (uint8_t t = firstSize; t <= lastSize; ++t) {
        // The index is overwritten on each pass, so with both transform sizes it ends on the
        // record with the 8x8 transform.
        s->pSub8x8Index = n;
        FillRecord(&P[n++], kMBType_P_SP, 3, t, direct8x8, chromaFormat);
      }
      if (pQuick) {
        // The quick record takes the transform size of the 8x8 record just before it, so it must
        // be filled directly after the loop.
        const uint8_t t = P[n - 1].mbHeader.transform_size_8x8_flag;
        s->pQuick8x8Index = n;
        FillRecord(&P[n++], kMBType_P_SP, 3, t, direct8x8, chromaFormat);
      }
    }
  }
  s->pCount = n;
  n = 0;
  if (!s->forceIntra) {
    MbModeCandidate *B = s->bCandidates;
    if (direct) {
      s->directIndex = n;
      // The standard allows the 8x8 transform on a direct macroblock only with
      // direct_8x8_inference_flag, so both flags are needed.
      FillRecord(&B[n++], kMBType_B, kMBTypeIndex_B_Direct_16x16, t8 && direct8x8 ? 1 : 0, direct8x8, chromaFormat);
    }
    if (bSkip) {
      // A skipped macroblock has no residual: the transform size stays 4x4,
      // as a decoder infers it.
      s->bSkipIndex = n;
      FillRecord(&B[n++], kMBType_B_Skip, 0, 0, direct8x8, chromaFormat);
    }
    s->b16x16Index = n;
    // Types 1 to 3 are the 16x16 shapes predicted from list 0, from list 1 and from both. Unlike
    // the P records, these start at firstSize, so with the 8x8 transform only the index still
    // names a true 16x16 record.
    for (uint8_t t = firstSize; t <= lastSize; ++t)
      for (uint8_t index = 1; index <= 3; ++index) FillRecord(&B[n++], kMBType_B, index, t, direct8x8, chromaFormat);
    if (!s->interB16x16Only)
      for (uint8_t t = firstSize; t <= lastSize; ++t)
        for (uint8_t index : kBPartitionRecordTypes) FillRecord(&B[n++], kMBType_B, index, t, direct8x8, chromaFormat);
    if (s->tryBSubMb) {
      for (uint8_t t = firstSize; t <= lastSize; ++t) {
        // As in the P array, the last transform size filled is the one the index keeps.
        s->bSub8x8Index = n;
        FillRecord(&B[n++], kMBType_B, kMBTypeIndex_B_8x8, t, direct8x8, chromaFormat);
      }
      if (bQuick) {
        const uint8_t t = B[n - 1].mbHeader.transform_size_8x8_flag;
        s->bQuick8x8Index = n;
        FillRecord(&B[n++], kMBType_B, kMBTypeIndex_B_8x8, t, direct8x8, chromaFormat);
      }
    }
  }
  s->bCount = n;
  s->codeFlatIntraAs16x16 = p->codeFlatIntraAs16x16;
  // A weight of 0 would let a side that was never costed win.
  s->intraRdWeight = p->intraRdCostWeight ? p->intraRdCostWeight : 1;
  s->interRdWeight = p->interRdCostWeight ? p->interRdCostWeight : 1;
  return kNoErr;
}

// Accepts null and also serves the failure paths of InitModeDecision, where the state is only
// partly built. The intra, P and B arrays are parts of recordBlock and end with it.
void DisposeModeDecision(ModeDecisionState *s) {
  if (!s) return;
  DisposeInterSearch(s);
  AlignedFree16(s->recordBlock);
  s->recordBlock = nullptr;
  s->recordCount = 0;
}

// Has to run for each slice before its macroblocks are decided, because DecideMbMode compares its
// best index with the skipIndex chosen here. The parameters go to every record, whatever the slice
// type, since the loop covers the whole block.
void SetMbCandidatesSliceParams(uint8_t skipOnlySlice, uint8_t forceIntraSlice, const PicParamSet *pps,
                                const SliceHeader *sh, ModeDecisionState *s) {
  for (int i = 0; i < s->recordCount; ++i) {
    MbModeCandidate &c = s->recordBlock[i];
    SetMbCtxSliceParams(pps, sh, &c.mbPredInfo);
    c.mbHeader.chroma_qp_index_offset = int8_t(pps->chroma_qp_index_offset);
    c.mbHeader.second_chroma_qp_index_offset = pps->second_chroma_qp_index_offset;
  }
  s->constrained_intra_pred_flag = uint8_t(pps->constrained_intra_pred_flag);
  // The standard has two codes for a B slice, 1 and 6. Any other type, intra slices included, gets
  // the P indices.
  const bool b = sh->slice_type == 1 || sh->slice_type == 6;
  s->skipIndex = b ? s->bSkipIndex : s->pSkipIndex;
  s->quick8x8Index = b ? s->bQuick8x8Index : s->pQuick8x8Index;
  s->sub8x8Index = b ? s->bSub8x8Index : s->pSub8x8Index;
  s->first16x16Index = b ? s->b16x16Index : s->p16x16Index;
  s->trySubMb = b ? s->tryBSubMb : s->tryPSubMb;
  // Rebuilt from the stored option for each slice, so an intra slice forced once does not carry
  // over to the next.
  s->forceIntra = s->forceIntraInPB || forceIntraSlice;
  s->skipOnly = skipOnlySlice;
}

// May change *qp, so callers must use the value it leaves there. The delta is taken from the QP
// passed as sliceQp, for which DecideMbMode gives the running QP. The lambda is capped at
// lambdaLimit.
void ComputeMbLambda(uint8_t *qp, int8_t *qpDelta, double *lambda, int mbAddr, uint8_t sliceQp, uint16_t lambdaLimit,
                     const Frame *pic) {
  // mb_qp_delta is coded in -26..25: a QP far from the running QP (doubled
  // by the frame-size guard, or after a doubled macroblock) is held to what
  // the syntax can carry.
  if (*qp > sliceQp + 25) *qp = uint8_t(sliceQp + 25);
  // With a running QP of 40, a QP of 10 is raised to 14 and the delta is -26; in the other
  // direction, a running QP of 20 holds a QP of 50 to 45, delta 25.
  if (*qp + 26 < sliceQp) *qp = uint8_t(sliceQp - 26);
  *qpDelta = int8_t(*qp - sliceQp);
  // The macroblock's texture root; non-reference pictures with texture
  // raise their lambda.
  const TextureStats *t = pic ? &pic->textureStats : nullptr;
  // Without texture statistics, or for an address outside them, the activity counts as 0.
  const uint32_t activity =
      t && t->mbTextureRoot && mbAddr >= 0 && uint32_t(mbAddr) < t->numMbs ? t->mbTextureRoot[mbAddr] : 0;
  const double l = ComputeModeDecisionLambda(int8_t(*qp), activity, pic && !pic->isReference);
  *lambda = l < double(lambdaLimit) ? l : (l > double(lambdaLimit) ? double(lambdaLimit) : l);
}

// Any slice that is not P selects the B array, so this is meant for inter slices only. All records
// of the array are set, because which of them will be tried is not yet known.
int SetInterCandidatesQp(ModeDecisionState *state, int8_t qpDelta, uint8_t qp, double lambda,
                         const EncoderSliceContext *slice) {
  const bool p = IsPSliceType(slice->sliceHeader.slice_type);
  MbModeCandidate *array = p ? state->pCandidates : state->bCandidates;
  const int count = p ? state->pCount : state->bCount;
  for (int i = 0; i < count; ++i) SetCandidateQp(&array[i], qp, qpDelta, lambda);
  return kNoErr;
}

// Hands the context the addresses of the record's header, prediction info, MbInfo and levels, so
// the record has to stay in place while the macroblock is coded from it. The lambda is copied too,
// as CostAttachedCandidate reads it from the context.
void CopyMbCandidateToMbCtx(MbModeCandidate *c, MacroBlockCtx *mb) {
  AttachMacroBlockBuffers(&c->mbHeader, &c->mbPredInfo, &c->mbInfo, c->levels, mb);
  mb->lambda = c->lambda;
}

// Source and reconstruction share the same place in the current picture: this returns the source
// before a trial and the reconstructed samples after one. CostAttachedCandidate relies on that.
void LoadMbSamples(const MacroBlockCtx *mb, uint8_t *luma, uint8_t *chroma) {
  if (SimdLevel != 0)
    LoadSourceMb_SSE2(mb->currPic, mb->mbx, mb->mby, luma, chroma);
  else
    LoadSourceMb(mb->currPic, mb->mbx, mb->mby, luma, chroma);
}

void StoreMbSamples(const MacroBlockCtx *mb, const uint8_t *luma, const uint8_t *chroma) {
  if (SimdLevel != 0)
    StoreReconMb_SSE2(mb, luma, chroma);
  else
    StoreReconMb(mb, luma, chroma);
}

// Changes the levels in place, so a reconstruction matches the stream only if it is made from the
// levels after this call. Profiles without the prefix limit keep their levels as they are.
void LimitLevelsForProfile(const ModeDecisionState *s, int16_t *levels, uint32_t count) {
  if (s->levelPrefixRule == kCavlcLevelPrefixUpTo15)
    (SimdLevel == 1 ? ClampLevelsForShortLevelPrefix_SSE2 : ClampLevelsForShortLevelPrefix)(levels, count);
}

// Decodes the macroblock from the record attached to it and writes the samples into the current
// picture, over the source. Skipped types take the drivers without residual, as they carry no
// levels.
int ReconstructAttachedMb(MacroBlockCtx *mb) {
  const MbHeader *h = mb->mbHeaderPtr;
  // A field picture takes the decoder's field drivers: the field scan of the
  // levels and the chroma offset between fields of different parity.
  const bool field = mb->field_pic_flag != 0;
  if (h->mb_type_table == kMBType_I)
    return field ? DecodeOneIntraMacroBlock_FieldPic(mb) : DecodeOneIntraMacroBlock(mb);
  if (h->mb_type_table == kMBType_P_Skip || h->mb_type_table == kMBType_B_Skip)
    return field ? DecodeOneInterMacroBlockNoResidual(mb) : DecodeOneInterMacroBlockNoResidual_Frame(mb);
  const int r = field ? DecodeOneInterMacroBlock(mb) : DecodeOneInterMacroBlock_Frame(mb);
  // Only a failed prediction counts as an error here; any other result of the inter drivers is
  // taken as success.
  return r == kInterMbPredictionFailed ? kErrBadInput : kNoErr;
}

// Takes the cheapest route that the decision left open: samples already reconstructed, then a kept
// prediction plus the residual, then a full decode. The kept pointers are valid for one
// macroblock, and BeginMbTrialCoding clears them for the next.
int ReconstructDecidedMb(MacroBlockCtx *mb, const ModeDecisionState *s) {
  if (s->decidedReconLuma) {
    StoreMbSamples(mb, s->decidedReconLuma, s->decidedReconChroma);
    return kNoErr;
  }
  const MbHeader *h = mb->mbHeaderPtr;
  if (!s->decidedPredLuma || h->mb_type_table == kMBType_I || h->mb_type_table == kMBType_P_Skip ||
      h->mb_type_table == kMBType_B_Skip)
    return ReconstructAttachedMb(mb);
  // The residual as the decoder forms it from the levels, added to the
  // prediction the decision made.
  alignas(16) uint8_t luma[256];
  alignas(16) uint8_t chroma[128];
  std::memcpy(luma, s->decidedPredLuma, sizeof(luma));
  // Without a chroma prediction this buffer stays unset, so the chroma residual and the chroma
  // samples to store are both passed as null below.
  if (s->decidedPredChroma) std::memcpy(chroma, s->decidedPredChroma, sizeof(chroma));
  const int16_t *lumaResidual, *chromaResidual;
  CalculateInterResidual_Frame(mb, &lumaResidual, &chromaResidual);
  const MbResidualBuffers residual = {const_cast<int16_t *>(lumaResidual), 16,
                                      s->decidedPredChroma ? const_cast<int16_t *>(chromaResidual) : nullptr, 16};
  const MbPredDest prediction = {luma, 16, chroma, 16};
  AddResidualToMbPrediction(mb, &residual, &prediction);
  StoreMbSamples(mb, luma, s->decidedPredChroma ? chroma : nullptr);
  return kNoErr;
}

// Must run before the first trial of a macroblock. It keeps what the trials disturb: the source
// samples in the picture, the position of the bit writer and, with CABAC, the engine's state.
void BeginMbTrialCoding(BitWriter *sliceWriter, MacroBlockCtx *mb, ModeDecisionState *s) {
  // A pointer left from the previous macroblock would make ReconstructDecidedMb store that
  // macroblock's samples here.
  s->decidedReconLuma = s->decidedReconChroma = nullptr;
  s->decidedPredLuma = s->decidedPredChroma = nullptr;
  LoadMbSamples(mb, s->sourceLuma, s->sourceChroma);
  s->writerSnapshot = BitWriterSave(sliceWriter);
  s->sliceWriter = sliceWriter;
  if (mb->isCABAC && s->cabacEngine) {
    CabacEncoderCopyState(s->cabacEngine, &s->cabacSnapshot, sliceWriter);
    // The engine's count runs on across macroblocks, so a trial's bits are the difference from
    // this value.
    s->cabacBitsAtMbStart = CabacEncoderBitsWritten(s->cabacEngine);
  }
}

// Entries 0 and 1 are the left and upper neighbours, null where there is none, and entry 2 is the
// current macroblock.
void CabacNeighboursOf(const MacroBlockCtx *mb, CABACSEInfo *out[4]) {
  out[0] = mb->mbA ? &mb->mbA->cabacSEInfo : nullptr;
  out[1] = mb->mbB ? &mb->mbB->cabacSEInfo : nullptr;
  out[2] = &mb->currMbInfo->cabacSEInfo;
  out[3] = nullptr;
}

namespace {

uint32_t BitsSinceSnapshot(const ModeDecisionState *s, const MacroBlockCtx *mb) {
  if (mb->isCABAC && s->cabacEngine) return CabacEncoderBitsWritten(s->cabacEngine) - s->cabacBitsAtMbStart;
  const BitWriter *w = s->sliceWriter;
  // Whole bytes and the bit position are combined: three bytes further on, with bitPos going from
  // 6 to 2, gives 24 + 2 - 6 = 20 bits.
  return uint32_t(8 * (w->current - s->writerSnapshot.current) + w->bitPos - s->writerSnapshot.bitPos);
}

void Rewind(const MacroBlockCtx *mb, ModeDecisionState *s) {
  // The writer goes back first, as the engine's state is then copied back together with it.
  BitWriterRestore(s->sliceWriter, s->writerSnapshot);
  if (mb->isCABAC && s->cabacEngine) CabacEncoderCopyState(&s->cabacSnapshot, s->cabacEngine, s->sliceWriter);
}

}  // namespace

// Writes the macroblock for real, measures it and takes the writing back, so trials can follow
// each other in any order. Needs the snapshot of BeginMbTrialCoding and the candidate attached to
// mb. noSkipSyntax leaves out the skip flag or run.
void TrialCodeMb(MacroBlockCtx *mb, ModeDecisionState *s, bool noSkipSyntax, uint32_t skipRun, uint32_t *bits) {
  const bool cabac = mb->isCABAC && s->cabacEngine;
  // Rewind restores the writing engine.
  if (cabac) CabacEncoderStartCounting(s->cabacEngine);
  if (!noSkipSyntax) {
    if (cabac) {
      CABACSEInfo *nb[4];
      CabacNeighboursOf(mb, nb);
      MbSkipFlag_AE_Push(s->cabacEngine, nb, mb->slice_type, 0);
    } else {
      // The run before a coded macroblock is part of its price: a run of 0 costs one bit, a run of
      // 3 five bits.
      WriteUE(s->sliceWriter, skipRun);
    }
  }
  int32_t residualBits = 0;
  const int status = WriteMacroblockLayer(mb, s->sliceWriter, 0, mb->field_pic_flag ? 0 : 1, &residualBits,
                                          s->levelPrefixRule, cabac ? s->cabacEngine : nullptr);
  // A candidate the writer cannot code never wins.
  *bits = status == kNoErr ? BitsSinceSnapshot(s, mb) : 0xFFFFFFFFu;
  // Runs after a failed write as well, so a half-written macroblock leaves nothing in the stream.
  Rewind(mb, s);
}

// A skipped macroblock has no macroblock layer, so its price is the CABAC skip flag or the code of
// the run alone. A run of 6 costs five bits and a run of 7 seven.
void TrialCodeSkippedMb(MacroBlockCtx *mb, ModeDecisionState *s, uint32_t skipRun, uint32_t *bits) {
  if (mb->isCABAC && s->cabacEngine) {
    CABACSEInfo *nb[4];
    CabacNeighboursOf(mb, nb);
    CabacEncoderStartCounting(s->cabacEngine);
    MbSkipFlag_AE_Push(s->cabacEngine, nb, mb->slice_type, 1);
  } else {
    WriteUE(s->sliceWriter, skipRun);
  }
  *bits = BitsSinceSnapshot(s, mb);
  Rewind(mb, s);
}

// Reconstructs the candidate in the picture, reads the result back and restores the source before
// computing the cost, so the next candidate finds the source again. The bits come from a trial
// coding, whose failure value 0xFFFFFFFF gives the worst cost without reconstructing.
RdCost CostAttachedCandidate(MacroBlockCtx *mb, ModeDecisionState *s, uint32_t bits) {
  if (bits == 0xFFFFFFFFu) return RdCostWorst();
  if (ReconstructAttachedMb(mb) != kNoErr) {
    // The failed reconstruction may already have overwritten part of the source.
    StoreMbSamples(mb, s->sourceLuma, s->sourceChroma);
    return RdCostWorst();
  }
  alignas(16) uint8_t luma[256];
  alignas(16) uint8_t chroma[128];
  LoadMbSamples(mb, luma, chroma);
  StoreMbSamples(mb, s->sourceLuma, s->sourceChroma);
  RdCost cost;
  ComputeRdCost(mb->lambda, bits, s->sourceLuma, s->sourceChroma, luma, chroma, &cost);
  return cost;
}

// Settles which sides may compete, evaluates inter before intra so that its result can spare the
// intra work, and compares the two best. On return the winner is attached to mb and kept in
// decidedCandidate. Slice parameters must have been set in the state beforehand.
int DecideMbMode(int8_t qp, EncoderSliceContext *slice, ModeDecisionState *state, MacroBlockCtx *mb) {
  const DecisionInputs &in = slice->decisionInputs;
  uint8_t mbQp = uint8_t(qp);
  int8_t qpDelta = 0;
  double lambda = 0.0;
  ComputeMbLambda(&mbQp, &qpDelta, &lambda, mb->CurrMbAddr, uint8_t(slice->runningQp), state->lambdaLimit,
                  mb->currPic);
  BeginMbTrialCoding(&slice->bitWriter, mb, state);
  // Set only when no scaling matrix is sent and the profile does not clamp levels.
  state->trialReconIsDecoders = !in.sps->seq_scaling_matrix_present_flag &&
                                !in.pps->pic_scaling_matrix_present_flag &&
                                state->levelPrefixRule != kCavlcLevelPrefixUpTo15;
  const uint32_t sliceType = mb->slice_type;
  const bool intraSlice = IsISliceType(sliceType);
  bool tryIntra = true;
  const bool bSlice = IsBSliceType(sliceType);
  bool tryInter = !intraSlice && (bSlice ? state->bCount > 0 : state->pCount > 0);
  // Clearing tryInter before the forced-inter test lets forced intra win when both are set.
  if (state->forceIntra) tryInter = false;
  bool interOnly = false;
  // Intra is given up only if the slice has inter records to try.
  if (tryInter && ((state->forceInterInP && IsPSliceType(sliceType)) || (state->forceInterInB && bSlice))) {
    tryIntra = false;
    interOnly = true;
  }
  // An intra refresh macroblock overrides the forced-inter options above.
  if (slice->intraRefreshMb) {
    tryIntra = true;
    tryInter = false;
    interOnly = false;
  }
  // A picture past its size limit codes the rest of its macroblocks coarser.
  if (PictureExceedsSizeLimit(slice)) {
    mbQp = CoarserQp(mbQp);
    // The delta and lambda belong to the finer QP, so both are computed again, and the coarser QP
    // is held to the codable range as well.
    ComputeMbLambda(&mbQp, &qpDelta, &lambda, mb->CurrMbAddr, uint8_t(slice->runningQp), state->lambdaLimit,
                    mb->currPic);
  }

  MbModeCandidate *bestInter = nullptr;
  RdCost interCost = RdCostWorst();
  bool intraForced = false;  // no frame motion for the macroblock: intra is tried whatever the pruning says
  // A slice limited to skip enters here even with tryInter cleared, and turns ordinary intra off.
  // If no skip candidate results, the fallback at the end still provides a macroblock.
  if (tryInter || (state->skipOnly && !intraSlice)) {
    const bool skipOnlyMb = state->skipOnly != 0;
    if (skipOnlyMb) tryIntra = false;
    SetInterCandidatesQp(state, qpDelta, mbQp, lambda, slice);
    mb->lambda = lambda;
    const FrameMotionInfo &fmi = mb->currPic->motionInfo;
    const bool haveMotion = fmi.mbMotion && uint32_t(mb->CurrMbAddr) < fmi.numMbs;
    // When the motion analysis found no inter mode, the whole inter side is passed over, unless
    // inter is forced.
    if (!interOnly && haveMotion && fmi.mbMotion[mb->CurrMbAddr].predMode == 0) {
      intraForced = true;
    } else {
      int best = kNoCandidateIndex, runner = kNoCandidateIndex;
      RdCost bestCost = RdCostWorst(), runnerCost = RdCostWorst();
      EvaluateSkipDirectCandidate(slice, state, mb, skipOnlyMb, false, &best, &bestCost, &runner, &runnerCost);
      bool stop = skipOnlyMb;
      // skipIndex is itself the none value when the slice has no skip record, so equality alone
      // would take no candidate for a skip.
      if (best == state->skipIndex && best != kNoCandidateIndex && state->codedPruning == 2 && !skipOnlyMb) {
        bool tooHigh = false;
        stop = ShouldStopAfterSkip(&bestCost, mb, &tooHigh);
        if (in.lowComplexityDecode &&
            RejectSkipForHardSubPel(mb, &mb->currPic->decodeComplexityOptions, &best, &bestCost, &runner,
                                    &runnerCost)) {
          // The rejected skip took the runner-up with it, so the search has to go on to find an
          // inter candidate at all.
          stop = false;
          tooHigh = true;
        }
        if (state->skipRemoval == 1 && tooHigh) {
          // The costly skip gives way to the runner-up, which may be no candidate.
          best = runner;
          bestCost = runnerCost;
        } else if (stop) {
          tryIntra = false;
        }
      }
      if (!stop) {
        // Copies are needed because best and bestCost are also passed as outputs of the same call.
        const int startIndex = best;
        const RdCost startCost = bestCost;
        EvaluateInterCandidates(slice, state, mb, startIndex, startCost, &best, &bestCost, &runner,
                                &runnerCost);
      }
      // Without a candidate bestInter stays null and its cost the worst, which leaves the inter
      // side out of the comparison.
      if (best != kNoCandidateIndex) {
        bestInter = &(bSlice ? state->bCandidates : state->pCandidates)[best];
        interCost = bestCost;
      }
    }
  }
  MbModeCandidate *bestIntra = nullptr;
  RdCost intraCost = RdCostWorst();
  if (tryIntra || intraForced) {
    bool tryIt = true;
    // The neighbour tests apply only where inter was tried; otherwise skipping intra would leave
    // nothing but the fallback.
    if (!intraForced && tryInter && state->intraPruning == 2) tryIt = ShouldTryIntraContextual(mb);
    if (!intraForced && tryInter && state->intraPruning == 3) tryIt = ShouldTryIntraContextualHD(mb);
    if (tryIt) {
      PrepareIntraCandidates(slice, state, mb, mbQp, qpDelta, lambda);
      if (state->intraDecision == 1 || state->intraDecision == 2)
        EvaluateIntraNxNCandidates(slice, state, mb, &bestIntra, &intraCost);
      else
        EvaluateIntraCandidatesByTrialCoding(slice, state, mb, &bestIntra, &intraCost);
    }
  }
  // Only sides that produced a candidate compete; the weighted costs are
  // compared in 64 bits.
  MbModeCandidate *winner = nullptr;
  // On a tie inter wins: an intra cost of 1000 at weight 110 and an inter cost of 1100 at weight
  // 100 both give 110000.
  if (bestIntra && bestInter) {
    const uint64_t wi = uint64_t(intraCost.cost) * state->intraRdWeight;
    const uint64_t we = uint64_t(interCost.cost) * state->interRdWeight;
    winner = wi < we ? bestIntra : bestInter;
  } else {
    // A side that stands alone wins without its weight, and winner stays null if both are missing.
    winner = bestIntra ? bestIntra : bestInter;
  }
  if (!winner) {
    // Every macroblock ends with a codable candidate: Intra16x16 DC, valid
    // whatever the neighbours.
    winner = FallbackIntraCandidate(slice, state, mb, mbQp, qpDelta, lambda);
  }
  // The evaluation may have left another candidate attached, so the winner is attached last. The
  // intra mode syntax follows because it works on the attached record.
  CopyMbCandidateToMbCtx(winner, mb);
  if (winner->mbHeader.mb_type_table == kMBType_I) SetIntraPredModeSyntax(mb, state);
  state->decidedCandidate = winner;
  FrameMotionInfo &fmi = mb->currPic->motionInfo;
  // Both unweighted costs are recorded, not just the winner's, for decisions that read them later;
  // a side that gave no candidate is recorded with the worst cost.
  if (fmi.mbDecision && uint32_t(mb->CurrMbAddr) < fmi.numMbs)
    fmi.SetMbDecisionInfo(uint32_t(mb->CurrMbAddr), winner->mbHeader.mb_type_table, winner->mbHeader.mb_type,
                          intraCost, interCost);
  return kNoErr;
}
