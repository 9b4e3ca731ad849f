#include "codec/encoder/decision/faster_decision.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "jvtlib/params.h"
#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/config/profile_level.h"
#include "codec/encoder/decision/faster_decision_internal.h"
#include "codec/encoder/decision/faster_tables.h"
#include "codec/encoder/decision/inter_candidates.h"
#include "codec/encoder/decision/intra_candidates.h"
#include "codec/encoder/context/mb_slice_ctx.h"
#include "codec/encoder/decision/md_lambda.h"
#include "codec/inter/inter.h"
#include "codec/inter/mc_partitions.h"
#include "codec/intra/intra.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/mb/neighbours.h"
#include "codec/motion/mb_routines.h"
#include "codec/motion/mv_cost_table.h"
#include "codec/motion/search_kernels.h"
#include "codec/syntax/code_length.h"
#include "codec/transform/satd.h"
#include "codec/transform/transform.h"

const uint32_t kFasterBCandidateTypes[22] = {1, 2, 3, 22, 4, 6, 20, 8, 12, 10, 14, 16, 18,
                                             5, 7, 21, 9, 13, 11, 15, 17, 19};

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kDirectUnavailable = 0x10000000u;

RdCost EmptyCost() { return RdCost{kNone, kNone, kNone, 0, 0.0}; }
RdCost CostWithJ(uint32_t j) { return RdCost{0, 0, j, 0, 0.0}; }

uint32_t Satd16(const uint8_t *src, int32_t srcRow, const uint8_t *pred) {
  return SimdLevel == 1 ? Satd16x16_SSE2(src, srcRow, pred, 16) : Satd16x16(src, srcRow, pred, 16);
}
uint32_t Satd8(const uint8_t *src, int32_t srcRow, const uint8_t *pred) {
  return uint32_t(SimdLevel == 1 ? Satd8x8_SSE2(src, srcRow, pred, 16) : Satd8x8(src, srcRow, pred, 16));
}
uint32_t AddSat(uint32_t a, uint32_t b) { return a > kNone - b ? kNone : a + b; }

// The 16x16 luma prediction of a reference at a vector, pitch 16. The SSE2
// form reads the half-sample planes, which the slice has made ready, and
// gives the same samples as the fetch from the tiles without building them.
int PredictLuma16x16(Frame *ref, const PackedMv *mv, const MacroBlockCtx *mb, uint8_t *out) {
  return SimdLevel == 1
             ? MotionCompLuma16x16_SSE2(ref, mv, uint32_t(mb->mbx), uint32_t(mb->mby), 0, 0, uint16_t(16 | (16 << 8)), out)
             : MotionCompOneBlock(ref, mv, mb->mbx, mb->mby, 0, 0, uint16_t(16 | (16 << 8)), out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Motion records of recent pictures

struct FasterMotionStore {
  static constexpr int kEntries = 18;  // 16 references, the picture in coding and one spare
  struct Entry {
    const Frame *frame;
    uint32_t displayIndex;
    uint32_t codingIndex;
    uint64_t stamp;
    Mb16x16MotionResult *records;
  };
  MutexRecord *lock;
  uint32_t numMbs;
  uint64_t clock;
  Entry entries[kEntries];
  MvCostTableSlots costTables;
};

int CreateFasterMotionStore(bool fasterSP, uint32_t numMbs, FasterMotionStore **out) {
  *out = nullptr;
  if (!fasterSP) return kNoErr;
  auto *store = static_cast<FasterMotionStore *>(AlignedCalloc16(sizeof(FasterMotionStore)));
  if (!store) return kMemFullErr;
  store->numMbs = numMbs;
  store->lock = MutexCreate();
  if (!store->lock || MvCostTableSlots_Init(&store->costTables) != kNoErr) {
    if (store->lock) MutexDispose(store->lock);
    AlignedFree16(store);
    return kMemFullErr;
  }
  *out = store;
  return kNoErr;
}

void DisposeFasterMotionStore(FasterMotionStore **storeRef) {
  FasterMotionStore *store = storeRef ? *storeRef : nullptr;
  if (!store) return;
  for (auto &e : store->entries) AlignedFree16(e.records);
  MvCostTableSlots_Dispose(&store->costTables);
  MutexDispose(store->lock);
  AlignedFree16(store);
  *storeRef = nullptr;
}

Mb16x16MotionResult *FasterRecordsOfPictureInCoding(FasterMotionStore *store, const Frame *pic,
                                                    uint32_t picturesCoded) {
  if (!store || !pic) return nullptr;
  MutexGuard guard(store->lock);
  for (const auto &e : store->entries)
    if (e.records && e.frame == pic && e.displayIndex == pic->displayIndex && e.codingIndex == picturesCoded)
      return e.records;
  return nullptr;
}

namespace {

// The records of `frame`: with `create`, those of the picture in coding
// (coding index `codingIndex`), cleared when they were made for an earlier
// coding of the frame; else those kept for a reference, or null.
Mb16x16MotionResult *StoreRecordsOf(FasterMotionStore *store, const Frame *frame, bool create,
                                    uint32_t codingIndex) {
  if (!store || !frame) return nullptr;
  MutexLock(store->lock);
  Mb16x16MotionResult *out = nullptr;
  FasterMotionStore::Entry *victim = nullptr;
  for (auto &e : store->entries) {
    if (e.records && e.frame == frame && e.displayIndex == frame->displayIndex) {
      if (create && e.codingIndex != codingIndex) {
        ClearMb16x16MotionResults(e.records, store->numMbs);
        e.codingIndex = codingIndex;
      }
      e.stamp = ++store->clock;
      out = e.records;
      break;
    }
    if (!victim || !e.records || (victim->records && e.stamp < victim->stamp)) victim = &e;
  }
  if (!out && create && victim) {
    if (!victim->records)
      victim->records =
          static_cast<Mb16x16MotionResult *>(AlignedCalloc16(size_t(store->numMbs) * sizeof(Mb16x16MotionResult)));
    if (victim->records) {
      ClearMb16x16MotionResults(victim->records, store->numMbs);
      victim->frame = frame;
      victim->displayIndex = frame->displayIndex;
      victim->codingIndex = codingIndex;
      victim->stamp = ++store->clock;
      out = victim->records;
    }
  }
  MutexUnlock(store->lock);
  return out;
}

// ---------------------------------------------------------------------------
// Candidate records

void FillFasterRecord(MbModeCandidate *c, uint8_t table, uint8_t index, uint8_t t8x8, uint32_t direct8x8,
                      uint32_t chromaFormat) {
  c->mbHeader.mb_type_table = table;
  c->mbHeader.mb_type = index;
  c->mbHeader.transform_size_8x8_flag = t8x8;
  for (auto &t : c->mbHeader.sub_mb_type) t = 0;
  SetPredInfo(table == kMBType_I ? 0 : direct8x8, chromaFormat, &c->mbHeader, &c->mbPredInfo);
  c->mbInfo.mbParts = c->motionParts;
  c->mbInfo.cabacSEInfo.mbPartsEnc = c->motionParts;
  c->fastInterAreaA = c->fastInterAreaB = nullptr;
  c->rdCost = RdCostWorst();
}

size_t WorkOffset(int32_t records) {
  const size_t bytes = size_t(records) * sizeof(MbModeCandidate);
  return (bytes + 15) & ~size_t(15);
}

}  // namespace

FasterDecisionWork *FasterWorkOf(const ModeDecisionState *s) {
  if (!s->recordBlock) return nullptr;
  return reinterpret_cast<FasterDecisionWork *>(reinterpret_cast<uint8_t *>(s->recordBlock) +
                                                WorkOffset(s->recordCount));
}

int InitModeDecision_FasterSP(ModeDecisionState *s, int widthInMbs, int heightInMbs, const jvtLibParams *p) {
  (void)widthInMbs;
  (void)heightInMbs;
  std::memset(s, 0, sizeof(*s));
  s->fasterPath = 1;
  s->trialCoding = 1;
  s->onlySubMbIs8x8InP = s->onlySubMbIs8x8InB = 1;
  s->transform_8x8_mode_flag = p->transform_8x8_mode_flag;
  s->lambdaLimit = p->lambdaLimit;
  s->adjustSkipModeCost = p->adjustSkipModeCost;
  s->intraDecision = p->intraDecision;
  s->interDecision = p->interDecision;
  s->intra16x16Only = p->intra16x16Only;
  s->intra8x8Only = p->intra8x8Only;
  s->intra4x4Only = p->intra4x4Only;
  if (s->intra16x16Only + s->intra8x8Only + s->intra4x4Only > 1) {
    s->intra16x16Only = 1;
    s->intra8x8Only = s->intra4x4Only = 0;
  }
  // Without the 8x8 transform an 8x8-only setting leaves no intra size.
  if (s->intra8x8Only && !s->transform_8x8_mode_flag) s->intra8x8Only = 0;
  s->tryPSkip = p->tryPSkippedMode;
  s->interP16x16Only = p->interP16x16Only;
  s->tryPSubMb = !s->interP16x16Only;
  s->tryBSkip = p->tryBSkippedMode;
  s->tryDirect = p->tryDirectMode;
  s->interB16x16Only = p->interB16x16Only;
  s->tryBSubMb = !s->interB16x16Only && p->tryBSubMode;
  s->forceInterInP = p->forceInterInP;
  s->forceInterInB = p->forceInterInB;
  s->forceIntra = s->forceIntraInPB = p->forceIntraInPB;
  s->intraPruning = p->intraPruning;
  s->codeFlatIntraAs16x16 = p->codeFlatIntraAs16x16;
  s->mvRangeRefinement = p->mvRangeRefinement;
  s->searchStep = (p->interDecision == 3 || p->interDecision == 4) ? 2 : 1;
  s->mvRange = p->mvRange < 1 ? 1 : (p->mvRange > 2047 ? 2047 : p->mvRange);
  s->chromaPresent = p->alphaOrMonoEncode == 1 ? 0 : 1;
  s->levelPrefixRule = p->profile_idc >= 100 ? kCavlcLevelPrefixAny : kCavlcLevelPrefixUpTo15;
  s->intraRdWeight = s->interRdWeight = 1;
  s->pSkipIndex = s->bSkipIndex = s->directIndex = kNoCandidateIndex;
  s->pSub8x8Index = s->pQuick8x8Index = s->bSub8x8Index = s->bQuick8x8Index = kNoCandidateIndex;
  s->p16x16Index = s->b16x16Index = kNoCandidateIndex;

  const int nP = s->forceIntra ? 0 : (s->tryPSkip ? 1 : 0) + 1 + (s->tryPSubMb ? 3 : 0);
  const int nB = s->forceIntra ? 0
                               : (s->tryDirect ? 1 : 0) + (s->tryBSkip ? 1 : 0) + (s->interB16x16Only ? 3 : 21) +
                                     (s->tryBSubMb ? 1 : 0);
  const int count = kIntraCandidatePlaces + nP + nB;
  const size_t bytes = WorkOffset(count) + sizeof(FasterDecisionWork);
  s->recordBlock = static_cast<MbModeCandidate *>(AlignedCalloc16(bytes));
  if (!s->recordBlock) {
    s->recordCount = 0;
    return kMemFullErr;
  }
  s->recordCount = count;
  FasterDecisionWork *w = new (FasterWorkOf(s)) FasterDecisionWork();
  w->qpelIterations = p->option191Value;
  w->hpelIterations = p->option192Value;
  w->hexIterations = p->option193Value;
  w->only8x8IntraInI = p->option96Flag;
  w->recordsSlice = -1;

  s->intraCandidates = s->recordBlock;
  s->pCandidates = s->recordBlock + kIntraCandidatePlaces;
  s->bCandidates = s->pCandidates + nP;
  const uint32_t chroma = s->chromaPresent ? 1 : 0;
  const uint32_t d8 = p->direct_8x8_inference_flag;
  const uint8_t t8 = s->transform_8x8_mode_flag;
  for (uint8_t mode = 0; mode < 4; ++mode) {
    FillFasterRecord(&s->intraCandidates[mode], kMBType_I, 1, 0, 0, chroma);
    s->intraCandidates[mode].mbPredInfo.Intra16x16PredMode = mode;
  }
  FillFasterRecord(&s->intraCandidates[4], kMBType_I, kMBTypeIndex_I_NxN, t8, 0, chroma);
  FillFasterRecord(&s->intraCandidates[5], kMBType_I, kMBTypeIndex_I_NxN, 0, 0, chroma);
  s->intraCount = kIntraCandidatePlaces;
  int n = 0;
  if (!s->forceIntra) {
    if (s->tryPSkip) s->pSkipIndex = n, FillFasterRecord(&s->pCandidates[n++], kMBType_P_Skip, 0, 0, d8, chroma);
    s->p16x16Index = n;
    FillFasterRecord(&s->pCandidates[n++], kMBType_P_SP, 0, t8, d8, chroma);
    if (s->tryPSubMb) {
      s->pSub8x8Index = n;
      FillFasterRecord(&s->pCandidates[n++], kMBType_P_SP, 3, t8, d8, chroma);
      FillFasterRecord(&s->pCandidates[n++], kMBType_P_SP, 1, t8, d8, chroma);
      FillFasterRecord(&s->pCandidates[n++], kMBType_P_SP, 2, t8, d8, chroma);
    }
  }
  s->pCount = n;
  n = 0;
  if (!s->forceIntra) {
    if (s->tryDirect)
      s->directIndex = n,
      FillFasterRecord(&s->bCandidates[n++], kMBType_B, kMBTypeIndex_B_Direct_16x16, d8 ? t8 : 0, d8, chroma);
    if (s->tryBSkip) s->bSkipIndex = n, FillFasterRecord(&s->bCandidates[n++], kMBType_B_Skip, 0, 0, d8, chroma);
    s->b16x16Index = n;
    for (int i = 0; i < 3; ++i) FillFasterRecord(&s->bCandidates[n++], kMBType_B, uint8_t(kFasterBCandidateTypes[i]), t8, d8, chroma);
    if (s->tryBSubMb) s->bSub8x8Index = n, FillFasterRecord(&s->bCandidates[n++], kMBType_B, 22, t8, d8, chroma);
    if (!s->interB16x16Only)
      for (int i = 4; i < 22; ++i)
        FillFasterRecord(&s->bCandidates[n++], kMBType_B, uint8_t(kFasterBCandidateTypes[i]), t8, d8, chroma);
  }
  s->bCount = n;
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Skip test on quantised levels

namespace {

const uint8_t kCoeffCostByRun[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int Abs(int v) { return v < 0 ? -v : v; }

// One run of AC or luma levels against the thresholds; returns false when
// the test has ended.
struct SkipLevelTest {
  uint32_t skipAdjust;
  int *skipOk, *noIntra;
  uint32_t levelLimit, refuseAt, noIntraAt;  // for skipAdjust > 0
  uint32_t cost = 0;

  bool Block(const int16_t *levels, int from) {
    // Most blocks of a skip candidate quantise to nothing: such a block
    // changes no count, so it is passed over without the scan.
    uint64_t words[4];
    std::memcpy(words, levels, sizeof(words));
    if (from == 1) words[0] &= ~uint64_t(0xFFFF);
    if ((words[0] | words[1] | words[2] | words[3]) == 0) return true;
    uint32_t run = 0;
    for (int i = from; i < 16; ++i) {
      const int l = levels[i];
      if (l == 0) {
        ++run;
        continue;
      }
      if (skipAdjust == 0) {
        if (Abs(l) > 1) return *skipOk = 0, false;
        cost += kCoeffCostByRun[run & 15];
        run = 0;
        if (cost > refuseAt) return *skipOk = 0, false;
      } else {
        if (Abs(l) > 1) *skipOk = 0;
        if (uint32_t(Abs(l)) > levelLimit) return *noIntra = 0, false;
        cost += kCoeffCostByRun[run & 15];
        run = 0;
        if (cost > refuseAt) *skipOk = 0;
        if (cost > noIntraAt) return *noIntra = 0, false;
      }
    }
    return true;
  }
};

// The luma test over the four 8x8 quadrants in coding order; prepare(q)
// makes quadrant q's 64 levels ready just before they are read, so nothing
// after the end of the test needs to be computed.
template <class Prepare>
void SkipLumaTest(const int16_t levels[256], int *skipOk, int *noIntra, uint32_t skipAdjust, Prepare prepare) {
  SkipLevelTest t{skipAdjust, skipOk, noIntra, skipAdjust / 3 + 1, 5, (5 * skipAdjust) / 3 + 5};
  for (int q = 0; q < 4; ++q) {
    prepare(q);
    for (int b = 4 * q; b < 4 * q + 4; ++b)
      if (!t.Block(levels + 16 * b, 0)) return;
  }
}

}  // namespace

void TestSkipLumaLevels(const int16_t levels[256], int *skipOk, int *noIntra, uint32_t skipAdjust) {
  SkipLumaTest(levels, skipOk, noIntra, skipAdjust, [](int) {});
}

void TestSkipChromaLevels(const int16_t cbAc[64], const int16_t crAc[64], const int16_t dc[8], int *skipOk,
                          int *noIntra, uint32_t skipAdjust) {
  for (int i = 0; i < 8; ++i) {
    if (dc[i] == 0) continue;
    *skipOk = 0;
    if (skipAdjust == 0) return;
    if (uint32_t(Abs(dc[i])) > skipAdjust / 3) return void(*noIntra = 0);
  }
  for (const int16_t *ac : {cbAc, crAc}) {
    SkipLevelTest t{skipAdjust, skipOk, noIntra, skipAdjust / 3 + 1, 6, 2 * skipAdjust + 6};
    for (int b = 0; b < 4; ++b)
      if (!t.Block(ac + 16 * b, 1)) return;
  }
}

// ---------------------------------------------------------------------------
// The macroblock decision

namespace {

struct MbRun {
  const DecisionInputs *in;
  EncoderSliceContext *slice;
  ModeDecisionState *s;
  MacroBlockCtx *mb;
  FasterDecisionWork *w;
  bool b, p;
  uint8_t qp;
  int8_t qpDelta;
  double lambda;
  uint32_t lambdaInt;
  const uint32_t *mvCostTable;
};

MbModeCandidate *Begin(const MbRun &r, MbModeCandidate *c) {
  c->lambda = r.lambda;
  CopyMbCandidateToMbCtx(c, r.mb);
  ResetMbCandidate(r.mb->isCABAC, &c->mbInfo);
  c->mbHeader.QPY = r.qp;
  c->mbHeader.mb_qp_delta = r.qpDelta;
  return c;
}

bool DeriveSkipMotion(MacroBlockCtx *mb) {
  return DecodeSkippedMacroBlockLayer(mb) == kNoErr && MoVecDecoPrepareMb(mb) == kNoErr &&
         MoVecDecoGetMvpsOfMb(mb) == kNoErr;
}

// The direct motion of the attached direct record. After the skip's
// evaluation derived it (kept: the MVs, reference indices and prediction
// modes of the four 8x8 blocks), a macroblock of four partitions takes its
// partitions from the derivation and the kept motion back instead of
// deriving it again; one of 16 partitions is derived again.
bool DeriveDirectMotion(MacroBlockCtx *mb, bool skipDerived, const PackedMv kept[4][2], const uint32_t keptRef[4][2],
                        const uint8_t keptMode[4], const uint8_t keptPicId[4][2]) {
  if (!skipDerived) return DeriveSkipMotion(mb);
  if (DecodeSkippedMacroBlockLayer(mb) != kNoErr || MoVecDecoPrepareMb(mb) != kNoErr) return false;
  MbPredInfo *pi = mb->mbPredInfoPtr;
  if (pi->numMbPart != 4) return MoVecDecoGetMvpsOfMb(mb) == kNoErr;
  for (uint32_t k = 0; k < 4; ++k) {
    MbPartEntry &e = pi->interMbParts.uu[k];
    e.mvL0[0] = e.mvL0[1] = e.mvL1[0] = e.mvL1[1] = 0;
    e.refIdxL0 = uint8_t(keptRef[k][0]);
    e.refIdxL1 = uint8_t(keptRef[k][1]);
    e.mbPartPredMode = keptMode[k];
    // The temporal derivation also names the pictures in the partition.
    if (!pi->direct_spatial_mv_pred_flag) e.picIdL0 = keptPicId[k][0], e.picIdL1 = keptPicId[k][1];
    StorePartitionMotion(mb, kept[k][0], kept[k][1], keptMode[k], keptRef[k][0], keptRef[k][1], k);
  }
  return true;
}

// The search object set up for the macroblock, its records attached.
void PrepareSearch(const MbRun &r, uint8_t *outputBuf) {
  MacroBlockCtx *mb = r.mb;
  FasterDecisionWork *w = r.w;
  const DecisionInputs *in = r.in;
  FasterSearchMbSetup setup{};
  setup.curPicture = mb->currPic;
  setup.reference[0] = mb->refPicList0 && mb->numRefIdxL0 ? mb->refPicList0[0] : nullptr;
  setup.reference[1] = r.b && mb->refPicList1 && mb->numRefIdxL1 ? mb->refPicList1[0] : nullptr;
  setup.mbX = mb->mbx;
  setup.mbY = mb->mby;
  setup.mbAddr = uint32_t(mb->CurrMbAddr);
  setup.sliceFirstMbAddr = uint32_t(r.slice->sliceHeader.first_mb_in_slice);
  // The search takes the range as it is set: a small one narrows the window
  // of the predictor candidates down to a single point.
  const int32_t range = in->mvRangeMax > 0 ? in->mvRangeMax : (in->mvRange > 0 ? in->mvRange : 63);
  setup.searchRange = uint32_t(range);
  setup.lambda = r.lambdaInt;
  setup.mvCostTable = r.mvCostTable;
  setup.outputBuf = outputBuf;
  setup.dc = &mb->currPic->decodeComplexityOptions;
  setup.qpelIterations = w->qpelIterations;
  setup.hpelIterations = w->hpelIterations;
  setup.hexIterations = w->hexIterations;
  setup.isBPicture = r.b ? 1 : 0;
  setup.levelMvLimitY = LevelVerticalMvLimit(in->sps->level_idc, in->sps->constraint_set3_flag);
  // In a composite picture the searched vectors stay in the macroblock's own
  // sub-picture; on its first and last macroblock rows only whole-sample
  // vectors are searched.
  const MeSubPictureWindow &sub = r.slice->subPicture;
  if (sub.composite) {
    setup.verticalLimit = 1;
    setup.integerOnly = sub.subPictureEdge ? 1 : 0;
    setup.subPelRowMin = sub.tightTop;
    setup.subPelRowMax = sub.tightBottom;
    setup.fullPelRowMin = sub.plainTop;
    setup.fullPelRowMax = sub.plainBottom;
  }
  w->search.InitForMb(setup);
  const Frame *cur = mb->currPic;
  FasterCandidateSources src{};
  src.current = w->current;
  src.reference[0] = w->reference[0];
  src.reference[1] = r.b ? w->reference[1] : nullptr;
  src.picWidthInMbs = mb->PicWidthInMbs;
  src.picPosition = int32_t(cur->displayIndex);
  const int32_t refDistance =
      setup.reference[0] ? int32_t(cur->displayIndex) - int32_t(setup.reference[0]->displayIndex) : 0;
  Mb16x16MotionResult *record =
      w->current && uint32_t(mb->CurrMbAddr) < w->recordCount ? &w->current[mb->CurrMbAddr] : nullptr;
  w->search.AttachMb(mb, src, record, refDistance, src.picPosition);
}

// A record keeps the previous macroblock's choices: the search starts from
// its mb_type's plain form (8x8 sub-macroblocks of one partition, list 0 in
// P and bi-predicted in B pictures, reference 0).
void ResetSearchForm(MbModeCandidate *c, bool b) {
  if (FasterShapeOfMbType(b, c->mbHeader.mb_type) == 3)
    for (auto &t : c->mbHeader.sub_mb_type) t = b ? 3 : 0;
  SetPredInfo(c->mbPredInfo.direct_8x8_inference_flag, c->mbPredInfo.chroma_format_idc, &c->mbHeader,
              &c->mbPredInfo);
}

// The winner's partitions: vector differences against the decoder's
// predictors, so that the motion the decoder derives is the searched one.
void CommitMotion(MacroBlockCtx *mb, const MotionSearchFasterSP &search, bool b) {
  MbPredInfo *pi = mb->mbPredInfoPtr;
  const MbHeader *h = mb->mbHeaderPtr;
  const uint32_t shape = FasterShapeOfMbType(b, h->mb_type);
  if (shape > 3) return;
  const uint32_t n = pi->numMbPart < 16 ? pi->numMbPart : 16;
  MoVecDecoPrepareMb(mb);
  // The derivation gives direct partitions their derived mode: they are put
  // back as parsed before every derivation.
  bool direct[16] = {};
  MbPartEntry parsed[16];
  for (uint32_t p = 0; p < n; ++p) {
    MbPartEntry &e = pi->interMbParts.uu[p];
    e.mvL0[0] = e.mvL0[1] = e.mvL1[0] = e.mvL1[1] = 0;
    parsed[p] = e;
    direct[p] = e.mbPartPredMode == kPredMode_Direct;
    if (direct[p]) continue;
    const bool useL0 = e.mbPartPredMode != kPredMode_Pred_L1, useL1 = b && e.mbPartPredMode != kPredMode_Pred_L0;
    e.refIdxL0 = useL0 ? 0 : kRefIdxNone;
    e.refIdxL1 = useL1 ? 0 : kRefIdxNone;
  }
  auto derive = [&]() {
    for (uint32_t p = 0; p < n; ++p)
      if (direct[p]) pi->interMbParts.uu[p] = parsed[p];
    MoVecDecoGetMvpsOfMb(mb);
  };
  // The difference of partition p against its predictor m.
  auto setDifference = [&](uint32_t p, const int16_t m[4]) {
    MbPartEntry &e = pi->interMbParts.uu[p];
    const uint32_t slot = uint32_t(kShapeResultOffset[shape]) + p;
    auto clamp = [](int16_t v) { return int16_t(v < -2048 ? -2048 : (v > 2047 ? 2047 : v)); };
    if (e.refIdxL0 != kRefIdxNone) {
      e.mvL0[0] = int16_t(clamp(PackedMvX(search.resultMv[0][slot])) - m[0]);
      e.mvL0[1] = int16_t(clamp(PackedMvY(search.resultMv[0][slot])) - m[1]);
    }
    if (e.refIdxL1 != kRefIdxNone) {
      e.mvL1[0] = int16_t(clamp(PackedMvX(search.resultMv[1][slot])) - m[2]);
      e.mvL1[1] = int16_t(clamp(PackedMvY(search.resultMv[1][slot])) - m[3]);
    }
  };
  bool anyDirect = false;
  for (uint32_t p = 0; p < n; ++p) anyDirect = anyDirect || direct[p];
  if (!anyDirect && mb->currMbInfo && mb->currMbInfo->mbParts) {
    // A partition's predictor reads only the partitions before it, so one
    // pass in order gives each its difference and then its motion, as the
    // full derivation after every partition would.
    const bool pTable = h->mb_type_table == kMBType_P_SP || h->mb_type_table == kMBType_P_Skip;
    for (uint32_t p = 0; p < n; ++p) {
      int16_t m[4] = {0, 0, 0, 0};
      MoVecDecoGetMvp(mb, p, m);
      if (p < 4) setDifference(p, m);
      const MbPartEntry &e = pi->interMbParts.uu[p];
      const PackedMv l0 = PackMv(int16_t(e.mvL0[0] + m[0]), int16_t(e.mvL0[1] + m[1]));
      const PackedMv l1 = PackMv(int16_t(e.mvL1[0] + m[2]), int16_t(e.mvL1[1] + m[3]));
      StorePartitionMotion(mb, l0, l1, pTable ? uint8_t(kPredMode_Pred_L0) : e.mbPartPredMode, e.refIdxL0,
                           e.refIdxL1, p);
    }
    return;
  }
  for (uint32_t p = 0; p < n && p < 4; ++p) {
    if (direct[p]) continue;
    derive();
    int16_t m[4] = {0, 0, 0, 0};
    MoVecDecoGetMvp(mb, p, m);
    setDifference(p, m);
  }
  derive();
}

// Whether the derived (skip or direct) motion of the macroblock keeps its
// vertical components inside the level's range; temporal direct scales
// vectors and can leave it.
bool DerivedMotionInLevelRange(const MbRun &r) {
  const MacroBlockCtx *mb = r.mb;
  const int32_t limit = 4 * LevelVerticalMvLimit(r.in->sps->level_idc, r.in->sps->constraint_set3_flag);
  const uint32_t n = mb->mbPredInfoPtr->numMbPart < 16 ? mb->mbPredInfoPtr->numMbPart : 16;
  const MbPartEntry *st = mb->currMbInfo->mbParts;
  for (uint32_t p = 0; p < n; ++p) {
    if (st[p].refIdxL0 != kRefIdxNone && (st[p].mvL0[1] < -limit || st[p].mvL0[1] >= limit)) return false;
    if (st[p].refIdxL1 != kRefIdxNone && (st[p].mvL1[1] < -limit || st[p].mvL1[1] >= limit)) return false;
  }
  return true;
}

// Each list's cost of a bi-predicted skip or direct macroblock, for the
// record that later macroblocks compare with: with the motion inferred per
// 8x8 block, the 16x16 SATD of the list's own prediction at block 0's vector;
// with 16 partitions, the four 8x8 SATDs of the list's prediction at that
// vector. A prediction that cannot be made leaves the record unchanged.
// inScratch: the search's scratch already holds both lists' 16x16
// predictions at that vector (every block of the skip bi-predicted alike).
void StoreBiPredSkipCosts(const MbRun &r, const PackedMv mv[2], bool inScratch, Mb16x16MotionResult *rec) {
  MacroBlockCtx *mb = r.mb;
  MotionSearchFasterSP &search = r.w->search;
  Frame *refs[2] = {mb->refPicList0[0], mb->refPicList1[0]};
  uint32_t cost[2];
  if (mb->mbPredInfoPtr->numMbPart != 16) {
    for (int l = 0; l < 2; ++l) {
      if (!inScratch && PredictLuma16x16(refs[l], &mv[l], mb, search.predBuf[l]) != 0) return;
      cost[l] = Satd16(r.s->sourceLuma, 16, search.predBuf[l]);
    }
  } else {
    for (int l = 0; l < 2; ++l) {
      const int16_t v[2] = {PackedMvX(mv[l]), PackedMvY(mv[l])};
      uint16_t q[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
      MotionCompSatdQuadrants_SSE2(refs[l], v, mb->mbx, mb->mby, r.s->sourceLuma, q, 0, 0);
      cost[l] = uint32_t(q[0]) + q[1] + q[2] + q[3];
    }
  }
  rec->costL0 = cost[0], rec->costL1 = cost[1];
  rec->refIdxL0 = rec->refIdxL1 = 0;
}

// Skip (and in B slices direct) evaluation. Returns whether the skip is
// accepted; *candIndex is the record evaluated (99999: none).
// The skip or direct prediction of the macroblock into the work record's
// skip buffers and its residual against the source; bi-predicted 16x16 and
// 8x8 parts are formed in the motion search's prediction buffers. searched:
// the 16x16 search of a P macroblock ran and wrote, into the 16x16
// candidate's buffer, its luma prediction at the predicted vector; when the
// skip vector is that vector, that luma is taken instead of predicted again.
int PredictSkippedOrDirect(const MbRun &r, int16_t *lumaRes, int16_t *chromaRes, const MbModeCandidate *searched) {
  MacroBlockCtx *mb = r.mb;
  FasterDecisionWork *w = r.w;
  const MotionSearchFasterSP &search = w->search;
  const int16_t *mv = mb->currMbInfo->mbParts[0].mvL0;
  uint32_t lumaReady = 0;
  if (searched && search.predAtMvpWritten[0] && PackMv(mv[0], mv[1]) == search.mvp[0][0]) {
    std::memcpy(w->skipLuma, searched->coefficientRecord.prediction, sizeof(w->skipLuma));
    lumaReady = 1;
  }
  const MbPredDest source = MbFramePosition(mb->currPic->pixels, mb->mbx, mb->mby);
  const MbPredDest pred = {w->skipLuma, 16, w->skipChroma, 16};
  const MbResidualBuffers residual = {lumaRes, 16, chromaRes, 16};
  return MotionCompMbAndGetResidualEx(mb, &source, &pred, &residual, lumaReady, &w->search.predBuf[0][0]);
}

bool DecideSkippedDirect(const MbRun &r, int *candIndex, RdCost *interCost, bool *searched16x16,
                         uint32_t skipAdjust, bool *noIntraOut) {
  ModeDecisionState *s = r.s;
  MacroBlockCtx *mb = r.mb;
  FasterDecisionWork *w = r.w;
  MbModeCandidate *arr = r.b ? s->bCandidates : s->pCandidates;
  const bool skipTried = (r.b ? s->bSkipIndex : s->pSkipIndex) != kNoCandidateIndex;
  *candIndex = kNoCandidateIndex;
  *interCost = EmptyCost();
  w->skipPredictionMade = false;
  bool noIntra = false, accepted = false;
  // The skip's prediction (its buffers and the bi-predicted parts in the
  // search's scratch) stands for the direct one: both have the same motion.
  bool skipPredictionKept = false;
  PackedMv kept[4][2] = {};
  uint32_t keptRef[4][2] = {{kMotionRefIdxUnused, kMotionRefIdxUnused}, {kMotionRefIdxUnused, kMotionRefIdxUnused},
                            {kMotionRefIdxUnused, kMotionRefIdxUnused}, {kMotionRefIdxUnused, kMotionRefIdxUnused}};
  uint8_t keptMode[4] = {0, 0, 0, 0};
  uint8_t keptPicId[4][2] = {};
  auto keepDirectMotion = [&]() {
    const MbPartEntry *st = mb->currMbInfo->mbParts;
    const bool sixteen = mb->mbPredInfoPtr->numMbPart == 16;
    static const int kCorner[4] = {0, 2, 8, 10};
    for (int k = 0; k < 4; ++k) {
      const MbPartEntry &derived = mb->mbPredInfoPtr->interMbParts.uu[sixteen ? kCorner[k] : k];
      keptPicId[k][0] = derived.picIdL0;
      keptPicId[k][1] = derived.picIdL1;
      const MbPartEntry &e = st[sixteen ? kCorner[k] : k];
      kept[k][0] = PackMv(e.mvL0[0], e.mvL0[1]);
      kept[k][1] = PackMv(e.mvL1[0], e.mvL1[1]);
      keptRef[k][0] = e.refIdxL0;
      keptRef[k][1] = e.refIdxL1;
      // The store keeps references, not modes: the mode follows from them.
      const bool l0 = e.refIdxL0 != kRefIdxNone, l1 = e.refIdxL1 != kRefIdxNone;
      keptMode[k] = uint8_t(l0 && l1 ? kPredMode_BiPred : (l1 ? kPredMode_Pred_L1 : kPredMode_Pred_L0));
    }
  };
  auto offerNoDirect = [&]() {
    const uint32_t none[4] = {kDirectUnavailable, kDirectUnavailable, kDirectUnavailable, kDirectUnavailable};
    for (auto &m : keptMode) m = 0;
    w->search.SetDirectCandidates(kept, keptRef, keptMode, none);
  };
  alignas(16) int16_t lumaRes[256];
  alignas(16) int16_t chromaRes[128];
  const uint8_t *src = MbLumaInPicture(mb);
  const int32_t R = int32_t(mb->currPic->pixels.yRowBytes);
  if (skipTried) do {
    accepted = true;
    MbModeCandidate *p16 = r.p ? &arr[s->p16x16Index] : nullptr;
    if (r.p && !s->skipOnly) {
      PrepareSearch(r, p16->coefficientRecord.prediction);
      Begin(r, p16);
      ResetSearchForm(p16, false);
      w->search.Search16x16();
      *searched16x16 = true;
      if (!w->search.IsGoodEnough16x16()) return false;
    }
    MbModeCandidate *sk = Begin(r, &arr[s->skipIndex]);
    // Without a derivable skip motion there is no direct motion either (a
    // temporal direct block whose colocated reference is not in list 0):
    // the B searches are told so.
    if (!DeriveSkipMotion(mb)) {
      if (r.b) offerNoDirect();
      return false;
    }
    if (r.b) keepDirectMotion();
    if (!DerivedMotionInLevelRange(r)) {
      if (r.p) return false;
      accepted = false;
      break;
    }
    const MbPartEntry &e0 = mb->currMbInfo->mbParts[0];
    if (r.p && !s->skipOnly) {
      const PackedMv best = w->search.resultMv[0][0];
      const int d = Abs(e0.mvL0[0] - PackedMvX(best)) + Abs(e0.mvL0[1] - PackedMvY(best));
      if (d > 2) return false;
    }
    // A skip in a composite picture predicts from its own sub-picture only,
    // in every derived partition and list; the direct motion of the
    // macroblock is not offered either, and the B searches are told so
    // rather than left with another macroblock's.
    if (!SkipMotionFits(r.slice, mb)) {
      if (r.b) offerNoDirect();
      return false;
    }
    if (PredictSkippedOrDirect(r, lumaRes, chromaRes, r.p && !s->skipOnly ? p16 : nullptr) != kNoErr) return false;
    w->skipPredictionMade = true;
    skipPredictionKept = true;
    (void)sk;
    if (s->skipOnly) {
      *candIndex = s->skipIndex;
      *interCost = CostWithJ(0);
      return true;
    }
    int q = r.qp;
    if (q > 26 && s->adjustSkipModeCost == 1) q = 26;
    q -= int(2 * skipAdjust / 3);
    q = q < 0 ? 0 : (q > 51 ? 51 : q);
    int ok = 1, ni = skipAdjust != 0 ? 1 : 0;
    TransformQuantInterLuma4x4(lumaRes, MakePackedQp(q), nullptr, w->levels, 0, 0, nullptr);
    TestSkipLumaLevels(w->levels, &ok, &ni, skipAdjust);
    if ((ok || (skipAdjust != 0 && ni)) && s->chromaPresent) {
      ChromaWorkRecord rec;
      rec.sliceType = mb->slice_type;
      rec.chromaQp = GetPackedChromaQp(int8_t(q), sk->mbHeader.chroma_qp_index_offset);
      std::memcpy(&rec.residual[0][0], chromaRes, sizeof(chromaRes));
      TransformQuantChromaMb(rec, 0);
      TestSkipChromaLevels(rec.cbAcLevels, rec.crAcLevels, rec.dcLevels, &ok, &ni, skipAdjust);
    }
    accepted = ok != 0;
    noIntra = ni != 0;
    *candIndex = s->skipIndex;
    *interCost = CostWithJ(accepted ? 0 : kNone);
    if (r.p) {
      *noIntraOut = noIntra;
      return accepted;
    }
    if ((accepted || noIntra) && w->current && uint32_t(mb->CurrMbAddr) < w->recordCount) {
      Mb16x16MotionResult &rec = w->current[mb->CurrMbAddr];
      rec = Mb16x16MotionResult{};
      rec.notSearched = 1;
      rec.mvL0 = kept[0][0];
      rec.mvL1 = kept[0][1];
      rec.predMode = keptMode[0];
      rec.refIdxL0 = rec.refIdxL1 = kMotionRefIdxUnused;
      if (keptMode[0] == kPredMode_BiPred) {
        // With four blocks of block 0's motion from the first references the
        // skip prediction left the 16x16 predictions in the scratch; else
        // they replace its 8x8 ones there.
        bool inScratch = mb->mbPredInfoPtr->numMbPart != 16;
        for (int k = 1; k < 4 && inScratch; ++k)
          inScratch = kept[k][0] == kept[0][0] && kept[k][1] == kept[0][1];
        for (int k = 0; k < 4 && inScratch; ++k) inScratch = keptRef[k][0] == 0 && keptRef[k][1] == 0;
        if (mb->mbPredInfoPtr->numMbPart != 16 && !inScratch) skipPredictionKept = false;
        StoreBiPredSkipCosts(r, kept[0], inScratch, &rec);
      } else {
        const uint32_t satd = Satd16(src, R, w->skipLuma);
        if (keptMode[0] == kPredMode_Pred_L0) rec.costL0 = satd, rec.refIdxL0 = 0;
        else rec.costL1 = satd, rec.refIdxL1 = 0;
      }
    }
  } while (false);
  if (r.b && !accepted) {
    uint32_t directCost[4] = {kDirectUnavailable, kDirectUnavailable, kDirectUnavailable, kDirectUnavailable};
    bool directInScratch = false;
    if (s->directIndex == kNoCandidateIndex) {
      for (auto &m : keptMode) m = 0;
      noIntra = false;
      if (!skipTried) {
        for (auto &k : keptRef) k[0] = k[1] = kMotionRefIdxUnused;
      }
    } else {
      MbModeCandidate *dc = Begin(r, &arr[s->directIndex]);
      if (DeriveDirectMotion(mb, skipTried, kept, keptRef, keptMode, keptPicId) &&
          (skipTried || (keepDirectMotion(), true)) && DerivedMotionInLevelRange(r)) {
        dc->mbHeader.mb_type_table = kMBType_B;
        dc->mbHeader.mb_type = kMBTypeIndex_B_Direct_16x16;
        uint32_t j = kNone;
        w->skipPredictionMade = false;
        if (skipPredictionKept ||
            MotionCompMbAndAddResidual(mb, nullptr, nullptr, w->skipLuma, w->skipChroma) == kNoErr) {
          // The skip's prediction left each list's prediction of its
          // bi-predicted 16x16 and 8x8 parts in the search's buffers.
          directInScratch = skipPredictionKept && mb->mbPredInfoPtr->numMbPart != 16;
          j = r.lambdaInt;
          for (int k = 0; k < 4; ++k) {
            const int bx = 8 * (k & 1), by = 8 * (k >> 1);
            directCost[k] = Satd8(src + by * R + bx, R, w->skipLuma + 16 * by + bx);
            j = AddSat(j, directCost[k]);
          }
          if (noIntra) j = 0;
          *candIndex = s->directIndex;
          *interCost = CostWithJ(j);
        }
      }
    }
    // Direct sub-macroblocks of B_8x8 stand for one 8x8 motion only when
    // the direct motion is inferred per 8x8 block.
    if (!mb->mbPredInfoPtr->direct_8x8_inference_flag)
      for (auto &c : directCost) c = kNone;
    MotionSearchFasterSP &search = w->search;
    search.SetDirectCandidates(kept, keptRef, keptMode, directCost);
    // A direct motion the same in all four blocks is the 16x16 search's
    // first candidate; its predictions go where the search reads them,
    // unless the direct prediction already put them there.
    if (search.directUniform && !directInScratch) {
      Frame *refs[2] = {mb->refPicList0[0], mb->refPicList1[0]};
      for (int l = 0; l < 2; ++l)
        if (PredictLuma16x16(refs[l], &kept[0][l], mb, search.predBuf[l]) != 0)
          search.directUniform = 0;
    }
  }
  *noIntraOut = noIntra;
  return accepted;
}

// The inter decision after a refused skip: the slice type's records from its
// first 16x16 record on; the winner's motion is in the macroblock.
void DecideInter(const MbRun &r, int candIndex, RdCost cost, int *outIndex, RdCost *outCost, bool searched16x16,
                 bool noIntra) {
  *outIndex = candIndex;
  *outCost = cost;
  if (r.b && noIntra) return;
  ModeDecisionState *s = r.s;
  FasterDecisionWork *w = r.w;
  MotionSearchFasterSP &search = w->search;
  MbModeCandidate *arr = r.b ? s->bCandidates : s->pCandidates;
  const int count = r.b ? s->bCount : s->pCount;
  const int first = s->first16x16Index;
  if (first == kNoCandidateIndex) return;
  uint32_t bestJ = r.b ? cost.cost : kNone;
  int best = r.b ? candIndex : first;
  if (best == kNoCandidateIndex) best = first, bestJ = kNone;
  if (!searched16x16) PrepareSearch(r, nullptr);
  for (int i = first; i < count; ++i) {
    MbModeCandidate *c = Begin(r, &arr[i]);
    const uint32_t shape = FasterShapeOfMbType(r.b, c->mbHeader.mb_type);
    ResetSearchForm(c, r.b);
    if (r.p && shape == 0 && searched16x16) {
      if (!noIntra) search.RefineSubPel16x16();
    } else {
      search.Search();
    }
    if (r.p) {
      const uint32_t cst = search.shapeCost[shape];
      if (noIntra) {
        best = i, bestJ = cst;
        break;
      }
      if (cst < bestJ) {
        best = i, bestJ = cst;
      } else if (shape == 3 && search.ExceedsPartitionPairMvCost(bestJ, cst)) {
        break;
      }
    } else {
      if (shape > 3 || search.chosenMbType[shape] != c->mbHeader.mb_type) continue;
      const uint32_t cst = search.shapeCost[shape];
      if (cst < bestJ)
        best = i, bestJ = cst;
      else if (shape == 3)
        break;
    }
  }
  *outIndex = best;
  *outCost = cost;
  outCost->cost = bestJ;
  if (r.b && (best == s->directIndex || best == s->bSkipIndex)) return;
  MbModeCandidate *c = Begin(r, &arr[best]);
  search.mbCtx = r.mb;
  // The sub-macroblock choices and the partitions' prediction modes come
  // first: the refinement follows them.
  search.WriteMbMotion();
  if (!noIntra) {
    search.RefineSubPelForMbType();
    outCost->cost = search.shapeCost[FasterShapeOfMbType(r.b, c->mbHeader.mb_type)];
  } else {
    search.resultMv[0][0] = search.mvp[0][0];
  }
  search.WriteMbMotion();
  CommitMotion(r.mb, search, r.b);
}

bool InInterArea(const MbRun &r, uint32_t intraSoFar) {
  const MacroBlockCtx *mb = r.mb;
  const uint32_t first = uint32_t(r.slice->sliceHeader.first_mb_in_slice);
  const uint32_t n = uint32_t(mb->CurrMbAddr);
  if (n <= first + 4) return false;
  for (const MbInfo *m : {mb->mbA, mb->mbB, mb->mbC, mb->mbD})
    if (m && m->intraPredModes[0] != kModeByteNotIntra) return false;
  if (r.p) {
    const Frame *ref = mb->refPicList0 && mb->numRefIdxL0 ? mb->refPicList0[0] : nullptr;
    if (!ref || !ref->motionField) return false;
    if (ref->motionField->IsDefaultEntry(ref->motionField->GetMbParts(n))) return false;
  }
  return n - first >= 3 * intraSoFar;
}

// Whether the inter winner may use the 8x8 transform: no partition below
// 8x8, and direct parts only with direct motion inferred per 8x8 block.
bool Allows8x8Transform(const MbModeCandidate *c, bool direct8x8Inference) {
  const MbHeader &h = c->mbHeader;
  if (h.mb_type_table == kMBType_B_Skip || h.mb_type_table == kMBType_P_Skip) return false;
  if (h.mb_type_table == kMBType_B && h.mb_type == kMBTypeIndex_B_Direct_16x16) return direct8x8Inference;
  if (h.mb_type_table == kMBType_B && h.mb_type == 22) {
    for (uint32_t t : h.sub_mb_type)
      if (t == 0 && !direct8x8Inference) return false;
  }
  return true;
}

// The macroblock's slice start: the picture's and the references' records.
void TakeRecords(const MbRun &r) {
  FasterDecisionWork *w = r.w;
  const int32_t first = r.slice->sliceHeader.first_mb_in_slice;
  const MacroBlockCtx *mb = r.mb;
  if (w->recordsSlice == first && w->recordsPicture == mb->currPic && mb->CurrMbAddr != first) return;
  FasterMotionStore *store = r.in->fasterStore;
  w->recordsSlice = first;
  w->recordsPicture = mb->currPic;
  w->recordCount = store ? store->numMbs : 0;
  w->reference[0] = w->reference[1] = nullptr;
  w->intraInSlice = 0;
  if (mb->refPicList0 && mb->numRefIdxL0)
    w->reference[0] = StoreRecordsOf(store, mb->refPicList0[0], false, 0);
  if (mb->refPicList1 && mb->numRefIdxL1)
    w->reference[1] = StoreRecordsOf(store, mb->refPicList1[0], false, 0);
  w->current = StoreRecordsOf(store, mb->currPic, true, r.in->picturesCoded);
}

}  // namespace

bool ShouldTryIntraByNeighbourMotion(const MacroBlockCtx *mb, const Mb16x16MotionResult *records,
                                     uint32_t recordCount, bool checkActivity, bool isP) {
  const Frame *pic = mb->currPic;
  const uint32_t n = uint32_t(mb->CurrMbAddr);
  if (checkActivity && pic->textureStats.blockActivity && n < pic->textureStats.numMbs)
    for (int k = 0; k < 4; ++k)
      if (pic->textureStats.blockActivity[4 * n + k] < 3) return true;
  if (!records || n >= recordCount) return true;
  const Mb16x16MotionResult &R = records[n];
  if (R.predMode == 0) return true;
  const uint32_t W = mb->PicWidthInMbs;
  const MbInfo *nbs[4] = {mb->mbA, mb->mbB, mb->mbC, mb->mbD};
  const int64_t addrs[4] = {int64_t(n) - 1, int64_t(n) - W, int64_t(n) - W + 1, int64_t(n) - W - 1};
  const MbDecisionInfo *dec = pic->motionInfo.mbDecision;
  for (int k = 0; k < 4; ++k) {
    if (!nbs[k] || addrs[k] < 0 || addrs[k] >= int64_t(recordCount)) continue;
    if (dec && uint32_t(addrs[k]) < pic->motionInfo.numMbs && !dec[addrs[k]].isInter) continue;
    const Mb16x16MotionResult &Nb = records[addrs[k]];
    if (Nb.predMode == 0) continue;
    for (int l = 0; l < (isP ? 1 : 2); ++l) {
      const uint8_t ra = l ? R.refIdxL1 : R.refIdxL0, rb = l ? Nb.refIdxL1 : Nb.refIdxL0;
      if (ra != 0 || rb != 0) continue;
      const PackedMv va = l ? R.mvL1 : R.mvL0, vb = l ? Nb.mvL1 : Nb.mvL0;
      const uint32_t ca = l ? R.costL1 : R.costL0, cb = l ? Nb.costL1 : Nb.costL0;
      const int dx = Abs(PackedMvX(va) - PackedMvX(vb)), dy = Abs(PackedMvY(va) - PackedMvY(vb));
      const uint64_t dc = ca > cb ? ca - cb : cb - ca;
      if (dx < 16 && dy < 16 && dc * 100 / (uint64_t(ca) + 1) < 45) return false;
    }
  }
  return true;
}

int32_t ComputeInter8x8TransformGain(MacroBlockCtx *mb, MbModeCandidate *c, Inter8x8GainWork *work) {
  CopyMbCandidateToMbCtx(c, mb);
  const MbPredDest source = MbFramePosition(mb->currPic->pixels, mb->mbx, mb->mby);
  const MbPredDest pred = {work->luma, 16, work->chroma, 16};
  const MbResidualBuffers residual = {work->lumaResidual, 16, work->chromaResidual, 16};
  if (MotionCompMbAndGetResidual(mb, &source, &pred, &residual) != kNoErr) return 0;
  work->candidate = c;
  const uint32_t satd4 = Satd16(MbLumaInPicture(mb), int32_t(mb->currPic->pixels.yRowBytes), work->luma);
  uint32_t satd8 = 0;
  for (int k = 0; k < 4; ++k) {
    const int16_t *q = work->lumaResidual + 128 * (k >> 1) + 8 * (k & 1);
    satd8 += SimdLevel == 1 ? SatdResidual8x8_SSE2(q, 16) : SatdResidual8x8(q, 16);
  }
  return int32_t(satd8 - satd4);
}

int DecideMbMode_FasterSP(int8_t qp, EncoderSliceContext *slice, ModeDecisionState *state, MacroBlockCtx *mb) {
  FasterDecisionWork *w = FasterWorkOf(state);
  MbRun r{&slice->decisionInputs, slice, state, mb, w, IsBSliceType(mb->slice_type), IsPSliceType(mb->slice_type),
          uint8_t(qp), 0, 0.0, 0, nullptr};
  if (!w || !mb->currPic) return kParamErr;
  ComputeMbLambda(&r.qp, &r.qpDelta, &r.lambda, mb->CurrMbAddr, uint8_t(slice->runningQp), state->lambdaLimit,
                  mb->currPic);
  // A picture past its size limit codes the rest of its macroblocks coarser.
  if (PictureExceedsSizeLimit(slice)) {
    r.qp = CoarserQp(r.qp);
    ComputeMbLambda(&r.qp, &r.qpDelta, &r.lambda, mb->CurrMbAddr, uint8_t(slice->runningQp), state->lambdaLimit,
                    mb->currPic);
  }
  r.lambdaInt = kIntegerLambdaByQp[r.qp > 51 ? 51 : r.qp];
  const bool intraSlice = IsISliceType(mb->slice_type);
  bool tryInter = !intraSlice && (r.b ? state->bCount > 0 : state->pCount > 0) && mb->refPicList0 &&
                  mb->numRefIdxL0 && mb->refPicList0[0] && (!r.b || (mb->refPicList1 && mb->numRefIdxL1 &&
                                                                      mb->refPicList1[0]));
  if (tryInter) {
    // The motion-vector cost table of the lambda is built on first use; a
    // table that cannot be allocated fails the picture.
    FasterMotionStore *store = r.in->fasterStore;
    const int status = store ? GetMvCostTable(&store->costTables, r.lambdaInt, &r.mvCostTable) : kMemFullErr;
    if (status != kNoErr || !r.mvCostTable) {
      DebugFprintf(stderr, "{DecideMbMode_FasterSP} ERROR: no motion-vector cost table for lambda %u, will bail ...\n",
                   r.lambdaInt);
      return status != kNoErr ? status : kMemFullErr;
    }
  }
  TakeRecords(r);
  w->gain.candidate = nullptr;
  // The faster decision codes no trials, so the writer and the arithmetic
  // coder need no snapshot: the macroblock starts from its source samples.
  state->decidedReconLuma = state->decidedReconChroma = nullptr;
  state->decidedPredLuma = state->decidedPredChroma = nullptr;
  LoadMbSamples(mb, state->sourceLuma, state->sourceChroma);
  const Frame *pic = mb->currPic;
  const uint32_t n = uint32_t(mb->CurrMbAddr);

  uint32_t skipCostAdjust = 0;
  if (state->adjustSkipModeCost == 1 && pic->motionInfo.mbDecision && n < pic->motionInfo.numMbs)
    skipCostAdjust = StaticAreaSkipAdjust(n, mb->PicWidthInMbs, &pic->flatnessInfo, pic->motionInfo.mbDecision);

  bool tryIntra = true;
  if (intraSlice || state->forceIntra || slice->intraRefreshMb) {
    tryInter = false;
  } else if (tryInter && ((state->forceInterInP && r.p) || (state->forceInterInB && r.b))) {
    tryIntra = false;
  }
  // A forced skip tries no intra; the skip test takes the skip wherever the
  // motion the decoder derives for it is usable.
  if (tryInter && state->skipOnly && state->skipIndex != kNoCandidateIndex) tryIntra = false;

  MbModeCandidate *arr = r.b ? state->bCandidates : state->pCandidates;
  RdCost interCost = EmptyCost();
  MbModeCandidate *bestInter = nullptr;
  bool skipAccepted = false, noIntra = false, skipMotionDerived = false;
  if (tryInter) {
    const int count = r.b ? state->bCount : state->pCount;
    for (int i = 0; i < count; ++i) {
      arr[i].mbHeader.QPY = r.qp;
      arr[i].mbHeader.mb_qp_delta = r.qpDelta;
      arr[i].lambda = r.lambda;
    }
    const uint32_t skipAdjust = state->adjustSkipModeCost == 1 ? SkipCostAdjustForQp(r.qp, skipCostAdjust) : 0;
    int index = kNoCandidateIndex;
    bool searched16x16 = false;
    const bool skipDecided = DecideSkippedDirect(r, &index, &interCost, &searched16x16, skipAdjust, &noIntra);
    // An accepted skip leaves its derived motion in the macroblock.
    skipMotionDerived = skipDecided && index == state->skipIndex;
    // Where it is not (a temporal direct block whose colocated reference is
    // not in list 0, motion out of the level's range or out of the
    // sub-picture) a forced skip is decided as a coded macroblock instead:
    // a skip there would not decode to what was predicted.
    skipAccepted = skipDecided;
    if (skipAccepted && index == state->skipIndex) {
      tryIntra = false;
    } else {
      skipAccepted = false;
      DecideInter(r, index, interCost, &index, &interCost, searched16x16, noIntra);
    }
    if (index != kNoCandidateIndex) bestInter = &arr[index];
  }

  MbModeCandidate *bestIntra = nullptr;
  RdCost intraCost = EmptyCost();
  if (tryIntra && !noIntra) {
    if (tryInter && (state->intraPruning == 2 || state->intraPruning == 3))
      tryIntra = ShouldTryIntraByNeighbourMotion(mb, w->current, w->recordCount, state->intraPruning == 3, r.p);
    if (tryIntra) {
      FasterIntraContext x{};
      x.lambdaInt = r.lambdaInt;
      x.interJ = bestInter ? interCost.cost : kNone;
      x.inInterArea = !intraSlice && !state->intra16x16Only && InInterArea(r, w->intraInSlice);
      x.only8x8IntraInI = w->only8x8IntraInI;
      x.blockActivity = pic->textureStats.blockActivity && n < pic->textureStats.numMbs
                            ? pic->textureStats.blockActivity + 4 * n
                            : nullptr;
      PrepareIntraCandidatesFasterSP(state, mb, r.qp, r.qpDelta, r.lambda);
      bestIntra = DecideIntraMbMode_FasterSP(x, mb, state, &intraCost);
    }
  }
  // Every macroblock ends with a candidate: without an inter one, an intra
  // macroblock whose sizes were all excluded or given up codes Intra16x16.
  if (!bestIntra && !bestInter) {
    PrepareIntraCandidatesFasterSP(state, mb, r.qp, r.qpDelta, r.lambda);
    int m = kIntraPredDC;
    GetBestIntra16x16Mode(mb, state, r.lambdaInt, &m);
    bestIntra = &state->intraCandidates[m];
    intraCost = CostWithJ(0);
  }

  if (bestInter && !skipAccepted) {
    bestInter->mbHeader.transform_size_8x8_flag = 0;
    if (state->transform_8x8_mode_flag && Allows8x8Transform(bestInter, bestInter->mbPredInfo.direct_8x8_inference_flag != 0)) {
      const int32_t gain = ComputeInter8x8TransformGain(mb, bestInter, &w->gain);
      if (gain < 0) {
        bestInter->mbHeader.transform_size_8x8_flag = 1;
        if (!noIntra) interCost.cost += uint32_t(gain);
      }
    }
  }

  MbModeCandidate *winner = nullptr;
  if (bestIntra && (!bestInter || intraCost.cost < interCost.cost)) {
    winner = bestIntra;
    GetBestIntraChromaAndLosify(state, mb, r.qp, r.lambdaInt, winner);
    if (winner->mbHeader.mb_type != kMBTypeIndex_I_NxN) TransformQuantIntra16x16Candidate(mb, state, winner);
    CopyMbCandidateToMbCtx(winner, mb);
    SetIntraPredModeSyntax(mb, state);
    w->intraInSlice += 1;
  } else {
    winner = bestInter;
    CopyMbCandidateToMbCtx(winner, mb);
    MbHeader &h = winner->mbHeader;
    const bool skipKind = h.mb_type_table == kMBType_P_Skip || h.mb_type_table == kMBType_B_Skip;
    const bool direct = h.mb_type_table == kMBType_B && h.mb_type == kMBTypeIndex_B_Direct_16x16;
    if (skipKind || direct) {
      // The decoder's skip and direct derivation gives the motion.
      const uint8_t t8 = h.transform_size_8x8_flag;
      if (!(skipKind && skipMotionDerived)) DeriveSkipMotion(mb);
      // The skip test's prediction of that same motion is the skip's
      // reconstruction; a frame picture stores it as it is.
      if (skipKind && skipMotionDerived && w->skipPredictionMade && !mb->field_pic_flag && !mb->mbFieldMode) {
        state->decidedReconLuma = w->skipLuma;
        state->decidedReconChroma = mb->mbPredInfoPtr->chroma_format_idc ? w->skipChroma : nullptr;
      }
      if (direct) h.mb_type_table = kMBType_B, h.mb_type = kMBTypeIndex_B_Direct_16x16;
      h.transform_size_8x8_flag = direct ? t8 : 0;
      h.QPY = r.qp;
      h.mb_qp_delta = r.qpDelta;
    }
    // Any other inter winner was committed by the inter decision: the
    // searches and trials since then read its motion but leave it as it was.
    // So the prediction of its 8x8-transform test is its prediction, as it is
    // for a direct winner, whose derivation gives the motion it had then.
    int status = kNoErr;
    if (!skipKind && w->gain.candidate == winner) {
      std::memcpy(winner->reconLuma, w->gain.luma, sizeof(w->gain.luma));
      std::memcpy(winner->reconChroma, w->gain.chroma, sizeof(w->gain.chroma));
      TransformQuantInterMbResidual(mb, winner, state, w->gain.lumaResidual, w->gain.chromaResidual);
    } else if (!skipKind) {
      status = EncodeInterMbTransformQuant(mb, winner, state);
    }
    if (!skipKind && status == kNoErr && !mb->field_pic_flag && !mb->mbFieldMode) {
      // The transform step predicted with the final motion: the
      // reconstruction adds the residual to that prediction.
      state->decidedPredLuma = winner->reconLuma;
      state->decidedPredChroma = mb->mbPredInfoPtr->chroma_format_idc ? winner->reconChroma : nullptr;
    }
  }
  state->decidedCandidate = winner;
  if (pic->motionInfo.mbDecision && n < pic->motionInfo.numMbs)
    mb->currPic->motionInfo.SetMbDecisionInfo(n, winner->mbHeader.mb_type_table,
                                                           winner->mbHeader.mb_type, intraCost, interCost);
  return kNoErr;
}
