#include "codec/encoder/decision/intra_candidates.h"

#include "codec/ratecontrol/mb_class_map.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codec/core/decode_complexity.h"
#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/decoder/mb_recon.h"
#include "codec/encoder/decision/faster_intra_wrappers.h"
#include "codec/encoder/entropy/mb_writer.h"
#include "codec/encoder/decision/md_routines.h"
#include "codec/encoder/decision/trial_cost.h"
#include "codec/intra/intra.h"
#include "codec/mb/block_neighbours.h"
#include "codec/mb/cavlc_residual.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_types.h"
#include "codec/motion/mb_routines.h"
#include "codec/ratecontrol/mb_class_map.h"
#include "codec/transform/transform.h"

namespace {

bool IsInterMb(const MbInfo *m) {
  return m->intraPredModes[0] == kModeByteNotIntra && m->intraPredModes[16] == kModeByteNotIntra;
}

bool Present(const MbInfo *m, bool constrained) { return m && !(constrained && IsInterMb(m)); }

const uint8_t *ModeSource(const MbInfo *m) { return IntraNxNModeSource(m); }

MbModeCandidate *CandidateOf(MbHeader *h) {
  return reinterpret_cast<MbModeCandidate *>(reinterpret_cast<char *>(h) - offsetof(MbModeCandidate, mbHeader));
}

uint8_t *LumaOf(const MacroBlockCtx *mb) { return MbLumaInPicture(mb); }

uint8_t *ChromaOf(const MacroBlockCtx *mb) {
  const FramePixels &fp = mb->currPic->pixels;
  return fp.uvOrigin + intptr_t(8) * mb->mby * fp.uvRowBytes + 16 * mb->mbx;
}



// The chroma coded once per macroblock goes into every intra record.
void CopyChromaInto(const ModeDecisionState *s, MbModeCandidate *c) {
  if (!s->chromaPresent) {
    c->mbHeader.CodedBlockPatternChroma = 0;
    std::memset(c->levels + kCoefCbAc, 0, sizeof(int16_t) * (kCoefCount - kCoefCbAc));
    c->chromaRecord = nullptr;
    return;
  }
  const ChromaWorkRecord &slot = s->chromaChoice.slot[s->chromaChoice.winner];
  c->mbHeader.CodedBlockPatternChroma = uint8_t(slot.codedBlockPatternChroma);
  std::memcpy(c->levels + kCoefCbAc, slot.cbAcLevels, sizeof(slot.cbAcLevels));
  std::memcpy(c->levels + kCoefCrAc, slot.crAcLevels, sizeof(slot.crAcLevels));
  std::memcpy(c->levels + kCoefCbDc, slot.dcLevels, sizeof(slot.dcLevels));
  c->chromaRecord = const_cast<ChromaWorkRecord *>(&slot);
}

}  // namespace

const uint8_t *IntraNxNModeSource(const MbInfo *m) {
  if (!m) return nullptr;
  return m->transform8x8 ? m->intraPredModes + 16 : m->intraPredModes;
}

uint8_t *MbLumaInPicture(const MacroBlockCtx *mb) {
  const FramePixels &fp = mb->currPic->pixels;
  return fp.yOrigin + intptr_t(16) * mb->mby * fp.yRowBytes + 16 * mb->mbx;
}

uint32_t IntraNxNNeighbourCode(const MacroBlockCtx *mb, bool constrained) {
  return (Present(mb->mbA, constrained) ? 8u : 0u) | (Present(mb->mbB, constrained) ? 4u : 0u) |
         (Present(mb->mbC, constrained) ? 2u : 0u) | (Present(mb->mbD, constrained) ? 1u : 0u);
}

void SetIntraNxNModeSyntax(uint32_t mode, uint32_t predicted, uint8_t *prevFlag, uint8_t *rem) {
  *prevFlag = mode == predicted ? 1 : 0;
  *rem = uint8_t(mode == predicted ? 0 : (mode < predicted ? mode : mode - 1));
}

void GetIntra16x16NeighbourAvailability(bool constrainedIntra, const MbInfo *a, const MbInfo *b, const MbInfo *d,
                                        bool *left, bool *top, bool *topLeft) {
  *left = Present(a, constrainedIntra);
  *top = Present(b, constrainedIntra);
  *topLeft = Present(d, constrainedIntra);
}

namespace {

// The chroma mode's prediction residual (in the choice's winning slot) coded
// at qp.
void CodeChosenChroma(ModeDecisionState *s, MacroBlockCtx *mb, uint8_t qp) {
  ChromaWorkRecord &slot = s->chromaChoice.slot[s->chromaChoice.winner];
  slot.sliceType = mb->slice_type;
  const MbModeCandidate &first = s->intraCandidates[0];
  slot.chromaQp = GetPackedChromaQp(int8_t(qp), first.mbHeader.chroma_qp_index_offset);
  TransformQuantReconChromaMb(slot, mb->field_pic_flag, 0, nullptr);
  LimitLevelsForProfile(s, slot.cbAcLevels, 64);
  LimitLevelsForProfile(s, slot.crAcLevels, 64);
  LimitLevelsForProfile(s, slot.dcLevels, 8);
}

// Every intra record made ready for the macroblock, the Intra16x16 ones only
// where their neighbours are available.
void SetIntraRecords(ModeDecisionState *s, MacroBlockCtx *mb, uint8_t qp, int8_t qpDelta, double lambda,
                     uint8_t chromaMode, bool withChroma, bool left, bool top, bool topLeft) {
  for (int i = 0; i < s->intraCount; ++i) {
    MbModeCandidate *c = &s->intraCandidates[i];
    SetIntraCandidateValidity(c, top, left, topLeft);
    if (!c->valid) continue;
    SetIntraCandidateQp(c, qp, qpDelta, lambda, mb->currPic->decodeComplexityOptions.alpha, mb->isCABAC != 0,
                        chromaMode, nullptr);
    if (withChroma) CopyChromaInto(s, c);
  }
}

}  // namespace

void PrepareIntraCandidates(EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb, uint8_t qp,
                            int8_t qpDelta, double lambda) {
  (void)slice;
  bool left, top, topLeft;
  const bool constrained = s->constrained_intra_pred_flag != 0;
  GetIntra16x16NeighbourAvailability(constrained, mb->mbA, mb->mbB, mb->mbD, &left, &top, &topLeft);
  uint8_t chromaMode = kIntraPredDC_Chroma_is0;
  if (s->chromaPresent) {
    const FramePixels &fp = mb->currPic->pixels;
    chromaMode = ChooseIntraChromaPredMode(ChromaOf(mb), int32_t(fp.uvRowBytes), top, left, topLeft, s->chromaChoice);
    CodeChosenChroma(s, mb, qp);
  }
  s->intraChromaSsdKnown = 0;
  SetIntraRecords(s, mb, qp, qpDelta, lambda, chromaMode, true, left, top, topLeft);
}

void PrepareIntraCandidatesFasterSP(ModeDecisionState *s, MacroBlockCtx *mb, uint8_t qp, int8_t qpDelta,
                                    double lambda) {
  bool left, top, topLeft;
  GetIntra16x16NeighbourAvailability(s->constrained_intra_pred_flag != 0, mb->mbA, mb->mbB, mb->mbD, &left, &top,
                                     &topLeft);
  SetIntraRecords(s, mb, qp, qpDelta, lambda, kIntraPredDC_Chroma_is0, false, left, top, topLeft);
}

void GetBestIntraChromaAndLosify(ModeDecisionState *s, MacroBlockCtx *mb, uint8_t qp, uint32_t bias,
                                 MbModeCandidate *winner) {
  uint8_t chromaMode = kIntraPredDC_Chroma_is0;
  if (s->chromaPresent) {
    bool left, top, topLeft;
    GetIntra16x16NeighbourAvailability(s->constrained_intra_pred_flag != 0, mb->mbA, mb->mbB, mb->mbD, &left, &top,
                                       &topLeft);
    const FramePixels &fp = mb->currPic->pixels;
    // The biased choice is an SSE2 routine; the faster path runs only with
    // SSE2, the plain choice keeps the slot filled otherwise.
    chromaMode = SimdLevel == 1 ? ChooseIntraChromaPredModeBiased(ChromaOf(mb), int32_t(fp.uvRowBytes), top, left,
                                                                 topLeft, s->chromaChoice, int32_t(bias))
                                : ChooseIntraChromaPredMode(ChromaOf(mb), int32_t(fp.uvRowBytes), top, left, topLeft,
                                                            s->chromaChoice);
    CodeChosenChroma(s, mb, qp);
  }
  winner->mbPredInfo.intra_chroma_pred_mode = chromaMode;
  CopyChromaInto(s, winner);
}

void EvaluateIntra16x16Candidates(MacroBlockCtx *mb, ModeDecisionState *s, bool withEstimate) {
  uint32_t availA, availB;
  GetIntraNeighbourAvailability(mb, s->constrained_intra_pred_flag, mb->mbA, mb->mbB, &availA, &availB);
  const FramePixels &fp = mb->currPic->pixels;
  const uint8_t *p = LumaOf(mb);
  for (int i = 0; i < s->intraCount; ++i) {
    MbModeCandidate *c = &s->intraCandidates[i];
    if (!c->valid || c->mbHeader.mb_type == kMBTypeIndex_I_NxN) continue;
    MbCoefficientRecord &r = c->coefficientRecord;
    const uint32_t mode = c->mbPredInfo.Intra16x16PredMode;
    if (SimdLevel == 1)
      MyIntraPredFwd_SSE2(p, int32_t(fp.yRowBytes), r.prediction, r.residual, availB, availA, mode);
    else
      MyIntraPredFwd(p, int32_t(fp.yRowBytes), r.prediction, r.residual, availB, availA, mode);
    const PackedQp qp = MakePackedQp(c->mbHeader.QPY);
    const uint32_t cbp =
        SimdLevel == 1
            ? TransformQuantReconLumaIntra16x16_SSE2(r.residual, qp, r.reconResidual, c->levels + kCoefLumaDc,
                                                     c->levels + kCoefLuma, 0, nullptr, mb->field_pic_flag)
            : TransformQuantReconLumaIntra16x16(r.residual, qp, r.reconResidual, c->levels + kCoefLumaDc,
                                                c->levels + kCoefLuma, 0, nullptr, mb->field_pic_flag);
    r.codedFlags[0] = uint8_t(cbp);
    LimitLevelsForProfile(s, c->levels + kCoefLumaDc, kCoefCbAc - kCoefLumaDc);
    if (!withEstimate) {
      // The trial-coding decision prices the record with the SSD of this
      // reconstruction (the DC terms are in every sample's residual).
      alignas(16) uint8_t pixels[256];
      c->lumaSsd = ReconstructBlock<256>(r.prediction, r.reconResidual, true, s->sourceLuma, pixels);
      continue;
    }
    // The estimated cost the fast intra decisions compare.
    LumaWorkRecord luma;
    luma.cbp = cbp;
    std::memcpy(luma.residual, r.residual, sizeof(luma.residual));
    std::memcpy(luma.reconResidual, r.reconResidual, sizeof(luma.reconResidual));
    std::memcpy(luma.dcLevels, c->levels + kCoefLumaDc, sizeof(luma.dcLevels));
    std::memcpy(luma.levels, c->levels + kCoefLuma, sizeof(luma.levels));
    c->rdCost = ComputeIntra16x16RdCost(c->lambda, luma);
  }
}

namespace {

// J = D + (R x lambda16) >> 16 of the estimated block costs, lambda16 being
// the lambda in 16.16 fixed point; the product is taken in 64 bits.
uint32_t Lambda16Of(double lambda) { return uint32_t(RoundTo1024ths(lambda * 65536.0) + 0.5); }

RdCost EstimatedBlockCost(uint32_t rate, uint32_t distortion, uint32_t lambda16) {
  const uint64_t j = uint64_t(distortion) + ((uint64_t(rate) * lambda16) >> 16);
  return RdCost{rate, distortion, j < 0xFFFFFFFFu ? uint32_t(j) : 0xFFFFFFFEu, 0, 0.0};
}

void AccumulateRdCost(RdCost *sum, const RdCost &c) {
  sum->rate += c.rate;
  sum->distortion += c.distortion;
  const uint64_t j = uint64_t(sum->cost) + c.cost;
  sum->cost = j < 0xFFFFFFFFu ? uint32_t(j) : 0xFFFFFFFEu;
}

// One mode of a 4x4 or 8x8 block, transformed and quantised: its levels,
// reconstructed residual (zero when nothing is coded), the reconstructed
// samples and their SSD to the source.
template <int kSamples>
struct IntraBlockTrial {
  uint32_t mode;
  bool coded;
  alignas(16) int16_t recon[kSamples];
  alignas(16) int16_t levels[kSamples];
  alignas(16) uint8_t pixels[kSamples];
  uint32_t pixelSsd;
};
using Intra4x4Trial = IntraBlockTrial<16>;
using Intra8x8Trial = IntraBlockTrial<64>;

// One 4x4 block of an I_NxN search: its place in the picture, its source,
// the predictions of the modes its neighbours allow from one gathering of
// its edge and the residuals formed of them (bit m of residualMask: mode m),
// those modes and the predicted mode.
struct Intra4x4Block {
  uint32_t index;
  uint8_t *pixels;
  const uint8_t *availability;
  alignas(16) uint8_t src[16];
  alignas(16) uint8_t preds[9][16];
  alignas(16) int16_t residuals[9][16];
  uint32_t residualMask;
  uint8_t modes[10];
  uint32_t modeCount;
  bool allModes;
  uint32_t predicted;
};

void PrepareIntra4x4Block(MacroBlockCtx *mb, const ModeDecisionState *s, uint32_t k, uint32_t code,
                          uint32_t predicted, Intra4x4Block *b) {
  const intptr_t R = mb->currPic->pixels.yRowBytes;
  const uint8_t *av = IntraAvail4x4Table_SSE2[16 * k + code];
  const int bx = kBlockScanX[k], by = kBlockScanY[k];
  b->index = k;
  b->pixels = LumaOf(mb) + by * R + bx;
  b->availability = av;
  for (int y = 0; y < 4; ++y) std::memcpy(b->src + 4 * y, s->sourceLuma + 16 * (by + y) + bx, 4);
  uint32_t mask;
  b->modeCount = FillIntra4x4ModeList(av, b->modes, &mask);
  // The block's edge is gathered once (read in place with SSE2) and every
  // allowed mode predicted from it. The portable kernel forms each mode's
  // residual with its prediction; with SSE2 only the modes the search codes
  // get theirs (ResidualOf), which saves the residuals of the modes a staged
  // search skips and of the repeated predictions of flat edges.
  IntraNeighbourSamples nbr;
  PrepareIntraNeighbourSamples(b->pixels, uint32_t(R), av, nbr);
  if (SimdLevel == 1) {
    GetIntra4x4PredictionAndResidual_SSE2(nbr.samples, nbr.rowBytes, b->preds, nullptr, av, mask);
    b->residualMask = 0;
  } else {
    for (uint32_t m = 0; m < b->modeCount; ++m)
      GetIntra4x4PredictionAndResidual(nbr, b->preds[b->modes[m]], b->residuals[b->modes[m]], av, b->modes[m]);
    b->residualMask = mask;
  }
  b->allModes = b->modeCount == 9;
  b->predicted = predicted;
}

// Source minus prediction of a 4x4 block (distinct buffers: the loop runs
// on whole registers).
inline void Residual4x4(const uint8_t *__restrict src, const uint8_t *__restrict pred, int16_t *__restrict residual) {
  for (int i = 0; i < 16; ++i) residual[i] = int16_t(src[i] - pred[i]);
}

// The residual of mode m of the block, formed once.
const int16_t *ResidualOf(Intra4x4Block &b, uint32_t m) {
  if (!(b.residualMask & (1u << m))) {
    Residual4x4(b.src, b.preds[m], b.residuals[m]);
    b.residualMask |= 1u << m;
  }
  return b.residuals[m];
}

// A transformed trial completed: nothing coded leaves zero levels and a zero
// reconstructed residual; the levels within the profile's limits; the
// reconstruction and its SSD to the source.
void FinishIntra4x4Trial(const ModeDecisionState *s, const Intra4x4Block &b, bool coded, Intra4x4Trial *t) {
  t->coded = coded;
  if (!coded) {
    std::memset(t->levels, 0, sizeof(t->levels));
    std::memset(t->recon, 0, sizeof(t->recon));
  }
  LimitLevelsForProfile(s, t->levels, 16);
  t->pixelSsd = ReconstructBlock<16>(b.preds[t->mode], t->recon, coded, b.src, t->pixels);
}

// Mode m of the block transformed alone into trial t.
void CodeIntra4x4Mode(const MacroBlockCtx *mb, const ModeDecisionState *s, PackedQp qp, Intra4x4Block &b,
                      uint32_t m, Intra4x4Trial *t) {
  t->mode = m;
  const uint16_t nz =
      TransformQuantReconIntraLuma4x4(ResidualOf(b, m), qp, mb->slice_type, t->recon, t->levels, mb->field_pic_flag);
  FinishIntra4x4Trial(s, b, nz != 0, t);
}

// Modes a and b of the block transformed together into trials ta and tb.
void CodeIntra4x4Modes(const MacroBlockCtx *mb, const ModeDecisionState *s, PackedQp qp, Intra4x4Block &b,
                       uint32_t ma, uint32_t mbMode, Intra4x4Trial *ta, Intra4x4Trial *tb) {
  ta->mode = ma;
  tb->mode = mbMode;
  const uint16_t nz = TransformQuantReconIntraLuma4x4Pair(ResidualOf(b, ma), ResidualOf(b, mbMode), qp, mb->slice_type,
                                                          ta->recon, tb->recon, ta->levels, tb->levels,
                                                          mb->field_pic_flag);
  FinishIntra4x4Trial(s, b, (nz & 0xFF) != 0, ta);
  FinishIntra4x4Trial(s, b, (nz >> 8) != 0, tb);
}

uint32_t ModeSyntaxBits(uint32_t mode, uint32_t predicted) { return mode == predicted ? 1u : 4u; }

// The estimated cost of a 4x4 mode: D from the residual and its
// reconstruction, R the block estimate plus the mode syntax.
RdCost Intra4x4TrialCost(const Intra4x4Block &b, const Intra4x4Trial &t, uint32_t lambda16) {
  const int16_t *residual = b.residuals[t.mode];
  const uint32_t d = SimdLevel == 1 ? ComputeSSD4x4_SSE2(residual, t.recon) : ComputeSSD4x4(residual, t.recon);
  const uint32_t r = EstimateCAVLCBlockBits(t.levels, 16) + ModeSyntaxBits(t.mode, b.predicted);
  return EstimatedBlockCost(r, d, lambda16);
}

// By the winning mode of the first two stages, the two modes the third
// stage tries (none after DC).
constexpr uint8_t kIntra4x4RefineModes[5][2] = {{5, 7}, {6, 8}, {0, 0}, {7, 8}, {5, 6}};

// The estimated rate-distortion choice of one block. With all nine modes
// available they are tried in stages (DC and vertical, horizontal and
// diagonal down-left, diagonal down-right, then the two modes beside the
// winner); otherwise every available mode in ascending order. A mode
// replaces the best only with a strictly lower J, so the mode tried first
// wins a tie. With `pairs` two modes tried one after the other are
// transformed with one call; the choice is the same either way.
const Intra4x4Trial *ChooseIntra4x4BlockModeStaged(const MacroBlockCtx *mb, const ModeDecisionState *s, PackedQp qp,
                                                   Intra4x4Block &b, uint32_t lambda16, bool pairs,
                                                   Intra4x4Trial trials[9], RdCost *cost) {
  const Intra4x4Trial *best = nullptr;
  auto offer = [&](const Intra4x4Trial &t) {
    const RdCost c = Intra4x4TrialCost(b, t, lambda16);
    if (!best || c.cost < cost->cost) {
      best = &t;
      *cost = c;
    }
  };
  auto one = [&](uint32_t m) {
    CodeIntra4x4Mode(mb, s, qp, b, m, &trials[m]);
    offer(trials[m]);
  };
  auto two = [&](uint32_t ma, uint32_t mb2) {
    if (!pairs) {
      one(ma);
      one(mb2);
      return;
    }
    CodeIntra4x4Modes(mb, s, qp, b, ma, mb2, &trials[ma], &trials[mb2]);
    offer(trials[ma]);
    offer(trials[mb2]);
  };
  if (b.allModes) {
    two(2, 0);
    two(1, 3);
    one(4);
    if (best->mode != kIntraPredDC) two(kIntra4x4RefineModes[best->mode][0], kIntra4x4RefineModes[best->mode][1]);
    return best;
  }
  uint32_t m = 0;
  for (; m + 1 < b.modeCount; m += 2) two(b.modes[m], b.modes[m + 1]);
  if (m < b.modeCount) one(b.modes[m]);
  return best;
}

// The staged choice with the modes transformed in pairs.
const Intra4x4Trial *ChooseIntra4x4BlockModeRd(const MacroBlockCtx *mb, const ModeDecisionState *s, PackedQp qp,
                                               Intra4x4Block &b, uint32_t lambda16, Intra4x4Trial trials[9],
                                               RdCost *cost) {
  return ChooseIntra4x4BlockModeStaged(mb, s, qp, b, lambda16, true, trials, cost);
}

// The staged choice with every mode transformed on its own.
const Intra4x4Trial *ChooseIntra4x4BlockModeRdSingle(const MacroBlockCtx *mb, const ModeDecisionState *s,
                                                     PackedQp qp, Intra4x4Block &b, uint32_t lambda16,
                                                     Intra4x4Trial trials[9], RdCost *cost) {
  return ChooseIntra4x4BlockModeStaged(mb, s, qp, b, lambda16, false, trials, cost);
}

// With CAVLC, in a writer of its own, the block coded with the coeff_token
// table of its nC (tableClass). A block without levels is only its
// coeff_token; one the profile cannot code costs more than any other.
uint32_t Intra4x4ModeBitsCavlc(const ModeDecisionState *s, const Intra4x4Block &b, const Intra4x4Trial &t,
                               uint32_t tableClass, uint32_t *totalCoeff) {
  const uint32_t modeBits = ModeSyntaxBits(t.mode, b.predicted);
  if (!t.coded) {
    uint32_t length, code;
    GetCoeffTokenVlc(tableClass, 0, 0, &length, &code);
    *totalCoeff = 0;
    return modeBits + length;
  }
  uint8_t scratch[256];
  BitWriter w;
  BitWriter::Init(scratch, sizeof(scratch), &w);
  const int32_t written = WriteResidualBlock_CAVLC(tableClass, t.levels, 16, totalCoeff, &w, s->levelPrefixRule);
  if (written < 0) return 0xFFFFu;
  return modeBits + uint32_t(BitWriterBitsWritten(&w));
}

// Bit p set when levels[p] is non-zero, for 16 x `rows` levels.
inline uint64_t NonZeroMask(const int16_t *levels, uint32_t rows) {
  const auto maskOf = SimdLevel == 1 ? CavlcNonZeroMask_SSE2 : CavlcNonZeroMask;
  uint64_t mask = 0;
  for (uint32_t r = 0; r < rows; ++r) mask |= uint64_t(maskOf(levels + 16 * r, 16)) << (16 * r);
  return mask;
}

// The number of non-zero levels of a 4x4 trial.
uint32_t LevelCount(const Intra4x4Trial &t) {
  if (!t.coded) return 0;
  return NonZeroMaskBitCount(NonZeroMask(t.levels, 1));
}

// A floor of a mode's CAVLC bits without writing it: the mode syntax, the
// coeff_token of its coefficient and trailing-one counts, a bit for each
// coefficient (a trailing one's sign, any other level's code) and, for a
// block with zeros below its last coefficient, total_zeros.
uint32_t Intra4x4ModeBitsFloorCavlc(const Intra4x4Block &b, const Intra4x4Trial &t, uint32_t tableClass) {
  const uint32_t syntax = ModeSyntaxBits(t.mode, b.predicted);
  uint32_t length, code;
  uint32_t mask = t.coded ? uint32_t(NonZeroMask(t.levels, 1)) : 0;
  const uint32_t count = NonZeroMaskBitCount(mask);
  if (count == 0) {
    GetCoeffTokenVlc(tableClass, 0, 0, &length, &code);
    return syntax + length;
  }
  const uint32_t top = 31 - uint32_t(__builtin_clz(mask));
  // Up to three levels of magnitude 1 from the highest frequency down.
  uint32_t trailingOnes = 0;
  while (trailingOnes < 3 && mask) {
    const uint32_t p = 31 - uint32_t(__builtin_clz(mask));
    if (t.levels[p] != 1 && t.levels[p] != -1) break;
    ++trailingOnes;
    mask ^= 1u << p;
  }
  GetCoeffTokenVlc(tableClass, count, trailingOnes, &length, &code);
  uint32_t bits = syntax + length + count;
  if (count < 16) {
    GetTotalZerosVlc(count, top + 1 - count, &length, &code);
    bits += length;
  }
  return bits;
}

// The choice of one block by the bits each available mode really takes:
// J = D + trunc(R x lambda), D between the source and the reconstructed
// samples. With CABAC (pricer not null) the bits are those the mode's syntax
// takes coded right after the slice's engine at the macroblock's start. The
// block's coefficient count (and with CABAC its coded_block_flag bit in the
// macroblock's CABAC record) is left as the chosen mode codes it.
const Intra4x4Trial *ChooseIntra4x4BlockModeByBits(MacroBlockCtx *mb, const ModeDecisionState *s, PackedQp qp,
                                                   Intra4x4Block &b, double lambda,
                                                   const CabacIntra4x4Pricer *pricer, Intra4x4Trial trials[9]) {
  // A mode whose prediction equals an earlier one's (flat edges) takes that
  // mode's transform; the others are transformed two at a time.
  uint32_t distinct[9], sameAs[9], n = 0;
  uint64_t lo[9], hi[9];
  for (uint32_t m = 0; m < b.modeCount; ++m) {
    const uint32_t mode = b.modes[m];
    std::memcpy(&lo[m], b.preds[mode], 8);
    std::memcpy(&hi[m], b.preds[mode] + 8, 8);
    sameAs[m] = mode;
    for (uint32_t e = 0; e < m; ++e)
      if (lo[e] == lo[m] && hi[e] == hi[m]) {
        sameAs[m] = sameAs[e];
        break;
      }
    if (sameAs[m] == mode) distinct[n++] = mode;
  }
  for (uint32_t e = 0; e < n; e += 2) {
    const uint32_t ma = distinct[e], mb2 = distinct[e + 1 < n ? e + 1 : e];
    CodeIntra4x4Modes(mb, s, qp, b, ma, mb2, &trials[ma], &trials[mb2]);
  }
  for (uint32_t m = 0; m < b.modeCount; ++m) {
    if (sameAs[m] == b.modes[m]) continue;
    trials[b.modes[m]] = trials[sameAs[m]];
    trials[b.modes[m]].mode = b.modes[m];
  }
  MbInfo *cur = mb->currMbInfo;
  const bool cabac = pricer != nullptr;
  // nC depends on the neighbouring blocks only, not on the mode.
  const uint32_t tableClass =
      cabac ? 0
            : GetCavlcNC_Luma(b.index, cur->nonZeroCount, mb->mbA ? mb->mbA->nonZeroCount : nullptr,
                              mb->mbB ? mb->mbB->nonZeroCount : nullptr, mb);
  // The best is the mode of least J, the earliest in mode order among equal
  // ones; DC stands when no mode comes below 0x7FFFFFFF. The modes are
  // priced in the order of the J their floor of bits gives (CAVLC: the mode
  // syntax, the block's coeff_token and total_zeros and a bit a level;
  // CABAC, which may code a likely bin in less than a bit: the mode syntax
  // and the signs, one bypass bin each): J grows with the bits, so once that
  // J cannot beat the best, neither can any mode after it.
  uint32_t order[9];
  int64_t floorJ[9];
  for (uint32_t m = 0; m < b.modeCount; ++m) {
    const Intra4x4Trial &t = trials[b.modes[m]];
    uint32_t floorBits;
    if (cabac) {
      uint8_t prevFlag, rem;
      SetIntraNxNModeSyntax(t.mode, b.predicted, &prevFlag, &rem);
      floorBits = CabacIntra4x4ModeBitsFloor(*pricer, prevFlag, rem, LevelCount(t));
    } else {
      floorBits = Intra4x4ModeBitsFloorCavlc(b, t, tableClass);
    }
    const int64_t j = int64_t(t.pixelSsd) + int64_t(double(floorBits) * lambda);
    uint32_t i = m;
    for (; i > 0 && floorJ[i - 1] > j; --i) {
      order[i] = order[i - 1];
      floorJ[i] = floorJ[i - 1];
    }
    order[i] = m;
    floorJ[i] = j;
  }
  const Intra4x4Trial *best = &trials[2];
  int64_t bestJ = 0x7FFFFFFF;
  int32_t bestPlace = -1;  // a tie with the start value never wins
  uint32_t bestCount = 0, bestCbfBit = 0;
  auto beats = [&](int64_t j, int32_t place) { return j < bestJ || (j == bestJ && place < bestPlace); };
  for (uint32_t n = 0; n < b.modeCount && floorJ[n] <= bestJ; ++n) {
    const int32_t place = int32_t(order[n]);
    if (!beats(floorJ[n], place)) continue;
    const Intra4x4Trial &t = trials[b.modes[place]];
    uint32_t count = 0, cbfBit = 0, bits;
    if (cabac) {
      uint8_t prevFlag, rem;
      SetIntraNxNModeSyntax(t.mode, b.predicted, &prevFlag, &rem);
      bits = CabacIntra4x4ModeBits(*pricer, &cur->cabacSEInfo, LumaBlkX(b.index), LumaBlkY(b.index), prevFlag, rem,
                                   t.levels, &count, &cbfBit);
    } else {
      bits = Intra4x4ModeBitsCavlc(s, b, t, tableClass, &count);
    }
    const int64_t j = int64_t(t.pixelSsd) + int64_t(double(bits) * lambda);
    if (beats(j, place)) {
      best = &t;
      bestJ = j;
      bestPlace = place;
      bestCount = count;
      bestCbfBit = cbfBit;
    }
  }
  cur->nonZeroCount[b.index] = uint8_t(bestCount);
  if (cabac && bestCount) SetCbfBit(&cur->cabacSEInfo, bestCbfBit);
  return best;
}

// The chosen trial of block k into the candidate, and into the picture as
// the decoder forms it: the mode's prediction from the block's edge plus the
// reconstructed residual (zero for a block without levels).
void StoreIntra4x4Choice(const Intra4x4Block &b, const Intra4x4Trial &t, intptr_t R, MbModeCandidate *c,
                         uint8_t *cbp) {
  IntraPred4x4ByMode(b.pixels, uint32_t(R), t.recon, b.availability, t.mode);
  const uint32_t k = b.index;
  c->mbInfo.intraPredModes[k] = uint8_t(t.mode);
  std::memcpy(c->levels + kCoefLuma + 16 * k, t.levels, sizeof(t.levels));
  c->coefficientRecord.codedFlags[k] = t.coded ? 1 : 0;
  SetIntraNxNModeSyntax(t.mode, b.predicted, &c->mbPredInfo.prev_intra4x4_pred_mode_flag[k],
                        &c->mbPredInfo.rem_intra4x4_pred_mode[k]);
  if (t.coded) *cbp |= uint8_t(1u << (k >> 2));
}

// How the 4x4 search chooses each block: by the real bits of every mode, or
// by the estimate in stages with the modes transformed in pairs or one by
// one.
enum class Intra4x4Step { kByBits, kRd, kRdSingle };

// The 4x4 search over the macroblock's blocks in decoding order, each block
// chosen by `step`; the estimated steps accumulate their costs in the
// candidate's rdCost, and the search stops once that exceeds *bestSoFar.
// distortionLimit stops the search (false) once the chosen blocks'
// distortion reaches it. The picture holds the source afterwards.
bool SearchIntra4x4Blocks(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, Intra4x4Step step,
                          const RdCost *bestSoFar, uint64_t distortionLimit) {
  const bool byBits = step == Intra4x4Step::kByBits;
  CopyMbCandidateToMbCtx(c, mb);
  const intptr_t R = mb->currPic->pixels.yRowBytes;
  const bool constrained = s->constrained_intra_pred_flag != 0;
  const uint32_t code = IntraNxNNeighbourCode(mb, constrained);
  uint8_t *cur = c->mbInfo.intraPredModes;
  const uint8_t *arrays[4] = {cur, ModeSource(mb->mbA), ModeSource(mb->mbB), nullptr};
  const PackedQp qp = MakePackedQp(c->mbHeader.QPY);
  const uint32_t lambda16 = Lambda16Of(c->lambda);
  const CABACSEInfo startInfo = c->mbInfo.cabacSEInfo;
  CabacIntra4x4Pricer pricer;
  const bool cabac = byBits && mb->isCABAC && s->cabacEngine;
  if (cabac) {
    CABACSEInfo *nb[4];
    CabacNeighboursOf(mb, nb);
    CabacIntra4x4PricerInit(&pricer, s->cabacEngine, nb, mb->field_pic_flag ? 0 : 1);
  }
  c->rdCost = RdCost{0, 0, 0, 0, c->lambda};
  uint8_t cbp = 0;
  uint64_t distortion = 0;
  bool open = true;
  for (uint32_t k = 0; k < 16 && open; ++k) {
    Intra4x4Block b;
    PrepareIntra4x4Block(mb, s, k, code, GetPredIntraNxNPredMode_Mbaff(k, constrained, arrays, mb), &b);
    Intra4x4Trial trials[9];
    const Intra4x4Trial *best;
    if (byBits) {
      best = ChooseIntra4x4BlockModeByBits(mb, s, qp, b, c->lambda, cabac ? &pricer : nullptr, trials);
    } else {
      RdCost blockCost;
      best = (step == Intra4x4Step::kRd ? ChooseIntra4x4BlockModeRd : ChooseIntra4x4BlockModeRdSingle)(
          mb, s, qp, b, lambda16, trials, &blockCost);
      AccumulateRdCost(&c->rdCost, blockCost);
      if (bestSoFar && RdCostIsLower(*bestSoFar, c->rdCost)) open = false;
    }
    StoreIntra4x4Choice(b, *best, R, c, &cbp);
    distortion += best->pixelSsd;
    if (distortion >= distortionLimit) open = false;
  }
  c->mbHeader.CodedBlockPatternLuma = cbp;
  c->lumaSsd = distortion < UINT32_MAX ? uint32_t(distortion) : UINT32_MAX;
  if (byBits) c->mbInfo.cabacSEInfo = startInfo;
  StoreMbSamples(mb, s->sourceLuma, nullptr);
  return open;
}

// Part b of an 8x8 block's 64 levels: levels b, b + 4, ..., b + 60.
inline void Interleaved4x4Parts(const int16_t *__restrict levels, int16_t (*__restrict parts)[16]) {
  for (int i = 0; i < 16; ++i)
    for (int b = 0; b < 4; ++b) parts[b][i] = levels[4 * i + b];
}

// The estimated cost of an 8x8 mode: D from the residual and its
// reconstruction, R the estimate of each of its four interleaved 4x4
// blocks plus one bit, and 3 bits more when the mode is not the predicted
// one (rem_intra8x8_pred_mode). Each block's estimate is at least a bit and
// J grows with R: a mode whose J, with the blocks not yet estimated at that
// floor, already reaches beat cannot come below it and is estimated no
// further; its J is then 0xFFFFFFFF.
RdCost ComputeIntra8x8RdCost(const Intra8x8Trial &t, const int16_t residual[64], uint32_t predicted,
                             uint32_t lambda16, uint32_t beat = 0xFFFFFFFFu) {
  const uint32_t d = (SimdLevel == 1 ? ComputeSSD8x8_SSE2 : ComputeSSD8x8)(residual, t.recon);
  uint32_t r = (t.mode == predicted ? 0u : 3u) + 4 * 2;
  // Without levels each of the four blocks is estimated at 1 bit.
  if (!t.coded) return EstimatedBlockCost(r, d, lambda16);
  const RdCost cut{0, d, 0xFFFFFFFFu, 0, 0.0};
  if (EstimatedBlockCost(r, d, lambda16).cost >= beat) return cut;
  alignas(16) int16_t parts[4][16];
  Interleaved4x4Parts(t.levels, parts);
  for (int b = 0; b < 4; ++b) {
    r += EstimateCAVLCBlockBits(parts[b], 16) - 1;
    if (b < 3 && EstimatedBlockCost(r, d, lambda16).cost >= beat) return cut;
  }
  return EstimatedBlockCost(r, d, lambda16);
}

// The four 8x8 blocks of an I_NxN record with the 8x8 transform, every
// available mode of each costed by the estimate. With bestSoFar the
// candidate's rdCost accumulates the chosen costs and the search stops once
// it exceeds *bestSoFar; without, the first mode to start the best is DC
// at J 99,999,999. distortionLimit as for the 4x4 search.
bool SearchIntra8x8Blocks(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, const RdCost *bestSoFar,
                          uint64_t distortionLimit) {
  CopyMbCandidateToMbCtx(c, mb);
  const FramePixels &fp = mb->currPic->pixels;
  const intptr_t R = fp.yRowBytes;
  uint8_t *s0 = LumaOf(mb);
  const bool constrained = s->constrained_intra_pred_flag != 0;
  const uint32_t code = IntraNxNNeighbourCode(mb, constrained);
  // 8x8 modes sit at every fourth byte after the 16 4x4 mode bytes.
  uint8_t *cur = c->mbInfo.intraPredModes + 16;
  const uint8_t *arrays[3] = {cur, ModeSource(mb->mbA), ModeSource(mb->mbB)};
  const PackedQp qp = MakePackedQp(c->mbHeader.QPY);
  const uint32_t lambda16 = Lambda16Of(c->lambda);
  std::memset(c->levels + kCoefLuma, 0, 256 * sizeof(int16_t));
  c->rdCost = RdCost{0, 0, 0, 0, c->lambda};
  uint8_t cbp = 0;
  uint64_t distortion = 0;
  bool open = true;
  for (uint32_t k = 0; k < 4 && open; ++k) {
    const uint32_t predicted = GetPredIntraNxNPredMode(k, constrained, arrays);
    uint8_t av[4];
    std::memcpy(av, IntraAvail8x8Table[16 * k + code], 4);
    const uint8_t have[6] = {av[0], av[1], av[2], av[3], 1, uint8_t(av[0] & av[1] & av[3])};
    const int bx = 8 * int(k & 1), by = 8 * int(k >> 1);
    uint8_t *blk = s0 + by * R + bx;
    Intra8x8SearchBlock block;
    CopyBlock8x8(s->sourceLuma + 16 * by + bx, block);
    const uint8_t *src = block.source;
    // The block's neighbours stay as they are while its modes are tried;
    // two trials alternate, the best one kept.
    Edge8x8 edge;
    GatherEdge8x8(blk, R, av, &edge);
    Intra8x8Trial trials[2];
    // A mode that cannot come below beat is not reconstructed, its J
    // 0xFFFFFFFF.
    auto evaluate = [&](uint32_t mode, Intra8x8Trial &t, uint32_t beat) {
      t.mode = mode;
      const uint8_t *pred = block.prediction;
      (SimdLevel == 1 ? Predict8x8_SSE2 : Predict8x8)(edge, av, uint8_t(mode), block.prediction);
      alignas(16) int16_t residual[64];
      GetResidual8x8(block, residual);
      const uint32_t nz = TransformQuantReconLuma8x8(residual, qp, t.recon, t.levels, mb->field_pic_flag,
                                                     s->quantWeights8x8[0] != nullptr, s->quantWeights8x8[0]);
      t.coded = nz != 0;
      if (!t.coded) {
        std::memset(t.levels, 0, sizeof(t.levels));
        std::memset(t.recon, 0, sizeof(t.recon));
      }
      LimitLevelsForProfile(s, t.levels, 64);
      const RdCost cost = ComputeIntra8x8RdCost(t, residual, predicted, lambda16, beat);
      if (cost.cost < beat) t.pixelSsd = ReconstructBlock<64>(pred, t.recon, t.coded, src, t.pixels);
      return cost;
    };
    int bestSlot = -1;
    RdCost bestCost{0, 0, 99999999u, 0, 0.0};
    for (uint32_t mode = 0; mode < 9; ++mode) {
      if (!have[IntraNxNModeRequirement[mode]]) continue;
      const int slot = bestSlot == 0 ? 1 : 0;
      // With bestSoFar the first mode is taken whatever its cost.
      const bool taken = bestSoFar && bestSlot < 0;
      const RdCost cost = evaluate(mode, trials[slot], taken ? 0xFFFFFFFFu : bestCost.cost);
      if (taken || cost.cost < bestCost.cost) {
        bestSlot = slot;
        bestCost = cost;
      }
    }
    if (bestSlot < 0) {
      // No mode came below the start value: DC stands.
      bestSlot = 0;
      bestCost = evaluate(kIntraPredDC, trials[0], 0xFFFFFFFFu);
    }
    const Intra8x8Trial &best = trials[bestSlot];
    if (bestSoFar) {
      AccumulateRdCost(&c->rdCost, bestCost);
      if (RdCostIsLower(*bestSoFar, c->rdCost)) open = false;
    }
    for (int y = 0; y < 8; ++y) std::memcpy(blk + y * R, best.pixels + 8 * y, 8);
    std::memset(cur + 4 * k, int(best.mode), 4);
    // The macroblock layer keeps an 8x8 block's levels as one run of 64 in
    // scan order.
    std::memcpy(c->levels + kCoefLuma + 64 * k, best.levels, sizeof(best.levels));
    c->coefficientRecord.codedFlags[k] = best.coded ? 1 : 0;
    SetIntraNxNModeSyntax(best.mode, predicted, &c->mbPredInfo.prev_intra8x8_pred_mode_flag[k],
                          &c->mbPredInfo.rem_intra8x8_pred_mode[k]);
    if (best.coded) cbp |= uint8_t(1u << k);
    distortion += best.pixelSsd;
    if (distortion >= distortionLimit) open = false;
  }
  c->mbInfo.transform8x8 = 1;
  c->mbHeader.CodedBlockPatternLuma = cbp;
  c->lumaSsd = distortion < UINT32_MAX ? uint32_t(distortion) : UINT32_MAX;
  StoreMbSamples(mb, s->sourceLuma, nullptr);
  return open;
}

}  // namespace

void IntraNxNModeSearch4x4_Rd(const RdCost *bestSoFar, MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c) {
  SearchIntra4x4Blocks(mb, s, c, Intra4x4Step::kRd, bestSoFar, UINT64_MAX);
}

void IntraNxNModeSearch8x8_Rd(const RdCost *bestSoFar, MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c) {
  SearchIntra8x8Blocks(mb, s, c, bestSoFar, UINT64_MAX);
}

bool IntraNxNModeSearch4x4_RdOpt(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c,
                                 uint64_t distortionLimit) {
  // The fast intra decisions price this search's blocks by the estimate.
  const bool estimated = s->intraDecision == 1 || s->intraDecision == 2;
  return SearchIntra4x4Blocks(mb, s, c, estimated ? Intra4x4Step::kRdSingle : Intra4x4Step::kByBits, nullptr,
                              distortionLimit);
}

bool IntraNxNModeSearch8x8_RdOpt(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c,
                                 uint64_t distortionLimit) {
  return SearchIntra8x8Blocks(mb, s, c, nullptr, distortionLimit);
}

void SetIntraPredModeSyntax(MacroBlockCtx *mb, ModeDecisionState *s) {
  MbHeader *h = mb->mbHeaderPtr;
  MbPredInfo *p = mb->mbPredInfoPtr;
  MbInfo *info = mb->currMbInfo;
  MbModeCandidate *c = CandidateOf(h);
  if (!s->chromaPresent) h->CodedBlockPatternChroma = 0;
  if (h->mb_type != kMBTypeIndex_I_NxN) {
    const uint8_t cbpL = c->coefficientRecord.codedFlags[0] ? 15 : 0;
    h->CodedBlockPatternLuma = cbpL;
    std::memset(info->intraPredModes, kIntraModeAfterIntra16x16, 16);
    std::memset(info->intraPredModes + 16, kIntraModeUnavailable, 16);
    SetIntra16x16MbTypeIndex(mb);
  }
  Set_mb_part_pred_model(h->mb_type_table, h->mb_type, h->transform_size_8x8_flag, &p->interMbParts);
  p->mbPredMode = p->interMbParts.uu[0].mbPartPredMode;
  p->numMbPart = 0;
}

namespace {

// Per class: the places it keeps (bit i: place i), and the places of which
// one must be valid for the pruning to apply (0: always).
struct MbClassPruning {
  uint8_t mbClass;
  uint8_t keep;
  uint8_t condition;
};
constexpr MbClassPruning kMbClassPruning[] = {
    {0, 0x04, 0x00},                      // DC only
    {1, 0x02, 0x02},                      // horizontal only
    {2, 0x01, 0x01},                      // vertical only
    {kMbClassQuietTextured, 0x18, 0x18},  // plane and I_NxN
    {kMbClassQuiet, 0x0F, 0x00},          // no I_NxN
    {kMbClassActiveLowQp, 0x10, 0x10},    // I_NxN only
};

}  // namespace

void PruneIntraCandidatesByMbClass(ModeDecisionState *s, const MacroBlockCtx *mb, const MbClassMap *classes) {
  if (s->intraDecision == 2 || !classes || !classes->buffer || mb->CurrMbAddr < 0) return;
  if (int64_t(mb->CurrMbAddr) >= int64_t(classes->widthMbs) * classes->heightMbs) return;
  const int places = s->intraCount < 5 ? s->intraCount : 5;
  uint32_t valid = 0;
  for (int i = 0; i < places; ++i) valid |= s->intraCandidates[i].valid ? 1u << i : 0u;
  const uint8_t c = MbClassOf(classes, uint32_t(mb->CurrMbAddr));
  for (const MbClassPruning &rule : kMbClassPruning) {
    if (rule.mbClass != c) continue;
    if (rule.condition && !(valid & rule.condition)) return;
    for (int i = 0; i < places; ++i)
      if (!(rule.keep & (1u << i))) s->intraCandidates[i].valid = 0;
    return;
  }
}

void AddDecodeCostToRdCost(uint32_t decodeCost, double weight, RdCost *cost) {
  const double product = double(decodeCost) * weight;
  if (!(product >= 1.0)) return;
  const uint32_t room = std::min(UINT32_MAX - cost->distortion, UINT32_MAX - cost->cost);
  const uint32_t x = product < double(room) ? uint32_t(product) : room;
  cost->distortion += x;
  cost->cost += x;
}

bool IsFlatMb(const MacroBlockCtx *mb) {
  const TextureStats &t = mb->currPic->textureStats;
  if (!t.blockActivity || mb->CurrMbAddr < 0 || uint32_t(mb->CurrMbAddr) >= t.numMbs) return false;
  const uint32_t *a = t.blockActivity + 4 * size_t(mb->CurrMbAddr);
  return a[0] < 4 && a[1] < 4 && a[2] < 4 && a[3] < 4;
}

namespace {

// Trial coding of the intra record: its mode syntax completed, coded in the
// slice's writer and rewound; its cost with the decode-cost term. With
// lumaKnown the record's lumaSsd is the decoder's and the record is priced
// without reconstruction, with the chroma SSD all intra records share (their
// chroma is coded once): that of the chosen chroma's own reconstruction, or
// without chroma the one the first record reconstructed in full leaves.
RdCost TrialCodeIntraRecord(EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                            MbModeCandidate *c, bool lumaKnown) {
  CopyMbCandidateToMbCtx(c, mb);
  SetIntraPredModeSyntax(mb, s);
  uint32_t bits = 0;
  TrialCodeMb(mb, s, IsISliceType(mb->slice_type), slice->skipRun, &bits);
  RdCost cost;
  if (lumaKnown && !s->intraChromaSsdKnown && s->chromaPresent) {
    const ChromaWorkRecord &slot = s->chromaChoice.slot[s->chromaChoice.winner];
    alignas(16) uint8_t pixels[128];
    s->intraChromaSsd = ReconstructBlock<128>(&slot.prediction[0][0], &slot.recon[0][0],
                                              slot.codedBlockPatternChroma != 0, s->sourceChroma, pixels);
    s->intraChromaSsdKnown = 1;
  }
  if (lumaKnown && s->intraChromaSsdKnown) {
    cost = bits == 0xFFFFFFFFu ? RdCostWorst() : MakeRdCost(bits, c->lumaSsd + s->intraChromaSsd, mb->lambda);
  } else {
    cost = CostAttachedCandidate(mb, s, bits);
    if (lumaKnown && RdCostIsLower(cost, RdCostWorst()) && cost.distortion >= c->lumaSsd) {
      s->intraChromaSsd = cost.distortion - c->lumaSsd;
      s->intraChromaSsdKnown = 1;
    }
  }
  // Inter records weigh the decode cost by 0; intra ones by the picture's
  // decode-complexity weight.
  if (slice->decisionInputs.lowComplexityDecode) AddDecodeCostToRdCost(EstimateMbDecodeCost(0), c->decodeCostWeight, &cost);
  return cost;
}

}  // namespace

void EvaluateIntraNxNCandidates(EncoderSliceContext *slice, ModeDecisionState *s,
                                MacroBlockCtx *mb, MbModeCandidate **best, RdCost *bestCost) {
  *best = nullptr;
  *bestCost = RdCostWorst();
  PruneIntraCandidatesByMbClass(s, mb, slice->decisionInputs.mbClassMap);
  if (!s->intra4x4Only && !s->intra8x8Only) EvaluateIntra16x16Candidates(mb, s);
  const bool flat = s->codeFlatIntraAs16x16 && IsFlatMb(mb);
  for (int i = 0; i < s->intraCount; ++i) {
    MbModeCandidate *c = &s->intraCandidates[i];
    if (!c->valid) continue;
    if (c->mbHeader.mb_type == kMBTypeIndex_I_NxN) {
      if (s->intra16x16Only || flat) continue;
      if (c->mbHeader.transform_size_8x8_flag && s->transform_8x8_mode_flag)
        IntraNxNModeSearch8x8_Rd(bestCost, mb, s, c);
      else
        IntraNxNModeSearch4x4_Rd(bestCost, mb, s, c);
    }
    if (RdCostIsLower(c->rdCost, *bestCost)) {
      *best = c;
      *bestCost = c->rdCost;
    }
  }
  // Only the winner is coded on trial; its cost is then the trial cost.
  if (*best && s->trialCoding) *bestCost = (*best)->rdCost = TrialCodeIntraRecord(slice, s, mb, *best, false);
}

void EvaluateIntraCandidatesByTrialCoding(EncoderSliceContext *slice, ModeDecisionState *s,
                                          MacroBlockCtx *mb, MbModeCandidate **best, RdCost *bestCost) {
  // The searches' own reconstruction is the decoder's only where
  // trialReconIsDecoders says so; otherwise every record is coded in full.
  // A record's cost is its distortion plus the lambda-weighted rate (and a
  // decode cost that is never negative), never below the distortion while
  // the sum cannot wrap: a macroblock codes far fewer than 2^17 bits, and
  // below lambda 2^14 the sum stays under 2^32.
  const bool bounded = s->trialReconIsDecoders != 0;
  *best = nullptr;
  *bestCost = RdCostWorst();
  if (!s->intra4x4Only && !s->intra8x8Only) EvaluateIntra16x16Candidates(mb, s, false);
  for (int i = 0; i < s->intraCount; ++i) {
    MbModeCandidate *c = &s->intraCandidates[i];
    if (!c->valid) continue;
    if (c->mbHeader.mb_type == kMBTypeIndex_I_NxN) {
      if (s->intra16x16Only) continue;
      // The luma distortion of the blocks chosen so far plus the chroma
      // distortion that all intra records share (once a record has measured
      // it) is a floor of the record's cost: once it reaches the best intra
      // cost so far, the record cannot become the best (a tie keeps the
      // earlier record), and it is not coded. The best record and its cost
      // are thus those of coding every record.
      uint64_t limit = UINT64_MAX;
      if (bounded && *best && c->lambda >= 0.0 && c->lambda < 16384.0) {
        const uint32_t chroma = s->intraChromaSsdKnown ? s->intraChromaSsd : 0;
        limit = bestCost->cost > chroma ? bestCost->cost - chroma : 0;
      }
      const bool open = c->mbHeader.transform_size_8x8_flag && s->transform_8x8_mode_flag
                            ? IntraNxNModeSearch8x8_RdOpt(mb, s, c, limit)
                            : IntraNxNModeSearch4x4_RdOpt(mb, s, c, limit);
      if (!open) {
        c->rdCost = RdCostWorst();
        continue;
      }
    }
    c->rdCost = TrialCodeIntraRecord(slice, s, mb, c, bounded);
    if (!*best || RdCostIsLower(c->rdCost, *bestCost)) {
      *best = c;
      *bestCost = c->rdCost;
    }
  }
}

MbModeCandidate *FallbackIntraCandidate(EncoderSliceContext *slice, ModeDecisionState *s, MacroBlockCtx *mb,
                                        uint8_t qp, int8_t qpDelta, double lambda) {
  // Intra16x16 DC when the record exists, else the Intra 4x4 record: both
  // need no neighbour.
  PrepareIntraCandidates(slice, s, mb, qp, qpDelta, lambda);
  for (int i = 0; i < s->intraCount; ++i) {
    MbModeCandidate *c = &s->intraCandidates[i];
    if (c->mbHeader.mb_type != kMBTypeIndex_I_NxN && c->mbPredInfo.Intra16x16PredMode == kIntraPredDC) {
      EvaluateIntra16x16Candidates(mb, s);
      return c;
    }
  }
  MbModeCandidate *c = &s->intraCandidates[s->intraCount - 1];
  if (c->mbHeader.transform_size_8x8_flag)
    IntraNxNModeSearch8x8_RdOpt(mb, s, c, UINT64_MAX);
  else
    IntraNxNModeSearch4x4_RdOpt(mb, s, c, UINT64_MAX);
  return c;
}
