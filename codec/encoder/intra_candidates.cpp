/*
 * Prepares, searches and costs the intra records of one macroblock. A prepare call comes first: it
 * marks the records valid or not and sets their QP, lambda and chroma mode, and the later steps
 * rely on that. Intra16x16 evaluation and the 4x4 and 8x8 searches then fill in levels, modes and
 * coded flags, and trial coding attaches each remaining record to the macroblock context,
 * completes its syntax and keeps the cheapest. The records and the chosen chroma slot live in
 * ModeDecisionState, and one slot serves all records. The NxN searches write their reconstruction
 * into the current picture, because later blocks predict from earlier ones, and restore the source
 * luma before returning; the next record depends on that.
 */
#include "codec/encoder/intra_candidates.h"

#include "codec/ratecontrol/mb_class_map.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codec/core/decode_complexity.h"
#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/decoder/mb_recon.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/slice_jobs.h"
#include "codec/intra/intra.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_types.h"
#include "codec/ratecontrol/mb_class_map.h"
#include "codec/transform/transform.h"

namespace {

// The 4x4 modes start at byte 0 and the 8x8 modes at byte 16, so both starts must hold the marker
// before the macroblock counts as inter.
bool IsInterMb(const MbInfo *m) {
  return m->intraPredModes[0] == kModeByteNotIntra && m->intraPredModes[16] == kModeByteNotIntra;
}

// The null test comes first because IsInterMb dereferences its argument. Without constrained
// prediction an inter neighbour counts as present.
bool Present(const MbInfo *m, bool constrained) { return m && !(constrained && IsInterMb(m)); }

const uint8_t *ModeSource(const MbInfo *m) { return IntraNxNModeSource(m); }

// Steps back from a header to the record that contains it. This holds only while h is the mbHeader
// member of an MbModeCandidate; a header stored anywhere else would give a meaningless pointer.
MbModeCandidate *CandidateOf(MbHeader *h) {
  return reinterpret_cast<MbModeCandidate *>(reinterpret_cast<char *>(h) - offsetof(MbModeCandidate, mbHeader));
}

uint8_t *LumaOf(const MacroBlockCtx *mb) { return MbLumaInPicture(mb); }

// A macroblock spans 8 chroma rows and 16 bytes in each, so mbx 3, mby 2 starts 16 rows down and
// 48 bytes in. The cast makes the row product pointer-sized before it is added.
uint8_t *ChromaOf(const MacroBlockCtx *mb) {
  const FramePixels &fp = mb->currPic->pixels;
  return fp.uvOrigin + intptr_t(8) * mb->mby * fp.uvRowBytes + 16 * mb->mbx;
}

// The samples of a block, the prediction plus (when coded) the reconstructed
// residual clipped to 0..255, and their SSD to the source; plain loops over
// whole blocks, which the compiler turns into vector code.
template <int kSamples>
uint32_t ReconstructBlock(const uint8_t *pred, const int16_t *recon, bool coded, const uint8_t *src,
                          uint8_t *pixels) {
  // An uncoded block never reads recon, so the caller may leave it meaningless. For a coded one
  // the sum is clipped: prediction 250 plus residual 10 gives 260, stored as 255.
  if (coded) {
    for (int i = 0; i < kSamples; ++i) {
      const int v = pred[i] + recon[i];
      pixels[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  } else {
    std::memcpy(pixels, pred, kSamples);
  }
  // The largest sum, 64 samples each off by 255, is 4161600, so 32 bits cannot overflow.
  uint32_t ssd = 0;
  for (int i = 0; i < kSamples; ++i) {
    const int d = int(pixels[i]) - int(src[i]);
    ssd += uint32_t(d * d);
  }
  return ssd;
}

// Bits of a block of levels as CAVLC would spend them without its
// neighbours: a 4x4 block directly, an 8x8 block as the four interleaved
// 4x4 blocks it is coded as.
uint32_t EstimateBlockBits(const int16_t *levels, int count) {
  // Any count other than 16 is taken as 64 levels. Part b then collects every fourth level from b
  // on: part 1 gets levels 1, 5, 9 up to 61.
  if (count == 16) return EstimateCAVLCBlockBits(levels, 16);
  uint32_t bits = 0;
  for (int b = 0; b < 4; ++b) {
    int16_t part[16];
    for (int i = 0; i < 16; ++i) part[i] = levels[4 * i + b];
    bits += EstimateCAVLCBlockBits(part, 16);
  }
  return bits;
}

// The best mode of one 4x4 or 8x8 block so far, by J = SSD + lambda x
// (mode bits + level bits); the first mode offered starts it.
template <int kSamples>
struct BestBlockMode {
  // Meaningless until mode leaves -1; Offer tests mode before it compares against this cost.
  double j = 0;
  int mode = -1;
  bool coded = false;
  uint32_t distortion = 0;
  // Levels and pixels stay uninitialised until the first Offer, which is accepted unconditionally,
  // so they may be read only after one.
  alignas(16) int16_t levels[kSamples];
  uint8_t pixels[kSamples];

  // The predicted mode costs 1 bit, any other 4: the flag plus a 3-bit remainder. With lambda 10
  // and a best cost of 130, an unpredicted mode of SSD 100 already costs 140 and is dropped before
  // its level bits are estimated.
  void Offer(uint32_t candidate, uint32_t predicted, uint32_t ssd, const int16_t *candidateLevels,
             const uint8_t *candidatePixels, bool nonZero, double lambda) {
    const uint32_t modeBits = candidate == predicted ? 1u : 4u;
    // The level bits only add to the cost: a mode whose distortion and mode
    // bits already reach the best cost loses without them.
    if (mode >= 0 && !(double(ssd) + lambda * modeBits < j)) return;
    const uint32_t bits = modeBits + (nonZero ? EstimateBlockBits(candidateLevels, kSamples) : 0u);
    const double cost = double(ssd) + lambda * bits;
    // The comparison is strict, so on a tie the mode offered earlier stays.
    if (mode >= 0 && !(cost < j)) return;
    j = cost;
    mode = int(candidate);
    distortion = ssd;
    std::memcpy(levels, candidateLevels, sizeof(levels));
    std::memcpy(pixels, candidatePixels, sizeof(pixels));
    coded = nonZero;
  }
};


// Levels and coded flags are not touched here; they keep their former contents until an evaluation
// or search rewrites them.
void PrepareRecord(MbModeCandidate *c, uint8_t qp, int8_t qpDelta, double lambda, double decodeCostWeight, bool cabac,
                   uint8_t chromaMode) {
  c->mbHeader.mb_qp_delta = qpDelta;
  c->mbHeader.QPY = qp;
  c->lambda = lambda;
  c->decodeCostWeight = decodeCostWeight;
  ResetMbCandidate(cabac, &c->mbInfo);
  c->mbPredInfo.intra_chroma_pred_mode = chromaMode;
}


// The chroma coded once per macroblock goes into every intra record.
void CopyChromaInto(const ModeDecisionState *s, MbModeCandidate *c) {
  // Without chroma the levels from kCoefCbAc to the end of the array are cleared, so nothing from
  // an earlier macroblock stays in the record.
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
  // The levels are copied but this pointer refers to the shared slot itself, so the slot must stay
  // unchanged for as long as the record uses it.
  c->chromaRecord = const_cast<ChromaWorkRecord *>(&slot);
}

}  // namespace

// A missing neighbour passes through as null, which is how the mode prediction arrays mark it.
const uint8_t *IntraNxNModeSource(const MbInfo *m) {
  if (!m) return nullptr;
  return m->transform8x8 ? m->intraPredModes + 16 : m->intraPredModes;
}

uint8_t *MbLumaInPicture(const MacroBlockCtx *mb) {
  const FramePixels &fp = mb->currPic->pixels;
  return fp.yOrigin + intptr_t(16) * mb->mby * fp.yRowBytes + 16 * mb->mbx;
}

// The result lies in 0..15 and picks the column in a table row of 16 entries per block. With A and
// B present but C and D absent it is 8 + 4 = 12.
uint32_t IntraNxNNeighbourCode(const MacroBlockCtx *mb, bool constrained) {
  return (Present(mb->mbA, constrained) ? 8u : 0u) | (Present(mb->mbB, constrained) ? 4u : 0u) |
         (Present(mb->mbC, constrained) ? 2u : 0u) | (Present(mb->mbD, constrained) ? 1u : 0u);
}

// The remainder skips the predicted mode, so the eight other modes fit in 0..7. With predicted
// mode 4, mode 2 is sent as 2 and mode 7 as 6; mode 4 itself sets the flag and leaves the
// remainder 0.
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

// Mode 2 needs no neighbour, so it is valid even for the first macroblock of a picture. Mode 3
// needs all three neighbours, and numbers above 3 are refused.
bool IsIntra16x16ModeAvailable(uint32_t mode, bool top, bool left, bool topLeft) {
  switch (mode) {
    case 0: return top;
    case 1: return left;
    case 2: return true;
    case 3: return top && left && topLeft;
    default: return false;
  }
}

namespace {

// The chroma mode's prediction residual (in the choice's winning slot) coded
// at qp.
void CodeChosenChroma(ModeDecisionState *s, MacroBlockCtx *mb, uint8_t qp) {
  // Works in place on the winning slot, so the chroma mode must have been chosen first. The result
  // must be in the slot before CopyChromaInto hands it to a record.
  ChromaWorkRecord &slot = s->chromaChoice.slot[s->chromaChoice.winner];
  slot.sliceType = mb->slice_type;
  const MbModeCandidate &first = s->intraCandidates[0];
  // The QP offset is read from record 0 alone, because the one coded result is shared by all intra
  // records. They must therefore agree on that offset.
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
    // An I_NxN record is valid without any neighbour, since DC is open to each of its blocks.
    // Intra16x16 records depend on their mode.
    c->valid = c->mbHeader.mb_type == kMBTypeIndex_I_NxN
                   ? 1
                   : IsIntra16x16ModeAvailable(c->mbPredInfo.Intra16x16PredMode, top, left, topLeft);
    // A skipped record keeps the QP, lambda and levels of earlier use, so later steps must check
    // valid before reading it.
    if (!c->valid) continue;
    PrepareRecord(c, qp, qpDelta, lambda, mb->currPic->decodeComplexityOptions.alpha, mb->isCABAC != 0, chromaMode);
    if (withChroma) CopyChromaInto(s, c);
  }
}

}  // namespace

// The chroma is chosen and coded before the records are set, because SetIntraRecords copies the
// finished levels out of the slot. Without chroma, the mode stays DC and the copy step clears the
// chroma levels.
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
  SetIntraRecords(s, mb, qp, qpDelta, lambda, chromaMode, true, left, top, topLeft);
}

// No chroma is copied, so the chroma levels and pattern in the records are stale until
// GetBestIntraChromaAndLosify fills those of the winner.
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
  // Needed without chroma too: it then zeroes the winner's chroma pattern and levels, which the
  // faster preparation left alone.
  CopyChromaInto(s, winner);
}

void EvaluateIntra16x16Candidates(MacroBlockCtx *mb, ModeDecisionState *s) {
  uint32_t availA, availB;
  GetIntraNeighbourAvailability(mb, s->constrained_intra_pred_flag, mb->mbA, mb->mbB, &availA, &availB);
  const FramePixels &fp = mb->currPic->pixels;
  // This one pointer gives the prediction both its neighbours and the source samples for the
  // residual, so the picture must hold source luma inside the macroblock at this point.
  const uint8_t *p = LumaOf(mb);
  for (int i = 0; i < s->intraCount; ++i) {
    MbModeCandidate *c = &s->intraCandidates[i];
    if (!c->valid || c->mbHeader.mb_type == kMBTypeIndex_I_NxN) continue;
    MbCoefficientRecord &r = c->coefficientRecord;
    const uint32_t mode = c->mbPredInfo.Intra16x16PredMode;
    // Both routines take the availability of B, the macroblock above, before that of A, the one to
    // the left.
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
    // Only zero or nonzero matters later: SetIntraPredModeSyntax turns it into a luma pattern of 0
    // or 15.
    r.codedFlags[0] = uint8_t(cbp);
    LimitLevelsForProfile(s, c->levels + kCoefLumaDc, kCoefCbAc - kCoefLumaDc);
  }
}

// Blocks are decided one after another in coding order, and each winner is written to the picture
// before the next block is predicted. An earlier choice is never revisited.
bool IntraNxNModeSearch4x4(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, uint64_t distortionLimit) {
  const FramePixels &fp = mb->currPic->pixels;
  const intptr_t R = fp.yRowBytes;
  uint8_t *s0 = LumaOf(mb);
  const bool constrained = s->constrained_intra_pred_flag != 0;
  const uint32_t code = IntraNxNNeighbourCode(mb, constrained);
  uint8_t *cur = c->mbInfo.intraPredModes;
  // Entry 0 is this record's own mode array, filled as the loop runs, so a later block's predicted
  // mode sees the modes just chosen for its neighbours inside the macroblock.
  const uint8_t *arrays[4] = {cur, ModeSource(mb->mbA), ModeSource(mb->mbB), nullptr};
  const PackedQp qp = MakePackedQp(c->mbHeader.QPY);
  uint8_t cbp = 0;
  uint64_t distortion = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t predicted = GetPredIntraNxNPredMode_Mbaff(k, constrained, arrays, mb);
    const uint8_t *av = IntraAvail4x4Table_SSE2[16 * k + code];
    // Turns availability into six conditions: left, top, top-right, top-left, always true, and
    // left, top and top-left together. IntraNxNModeRequirement names the one each mode needs.
    const uint8_t have[6] = {av[0], av[1], av[2], av[3], 1, uint8_t(av[0] & av[1] & av[3])};
    const int bx = kBlockScanX[k], by = kBlockScanY[k];
    uint8_t *blk = s0 + by * R + bx;
    uint8_t src[16];
    // The source comes from the separate copy with rows of 16, because the picture is being
    // overwritten with reconstruction as the search proceeds.
    for (int y = 0; y < 4; ++y) std::memcpy(src + 4 * y, s->sourceLuma + 16 * (by + y) + bx, 4);
    // The block's edge is gathered once (read in place with SSE2); the modes
    // the neighbours allow are transformed two at a time and offered in mode
    // order.
    IntraNeighbourSamples nbr;
    PrepareIntraNeighbourSamples(blk, uint32_t(R), av, nbr);
    uint32_t modes[9];
    // The mask holds the same modes as the list, one bit each: the SSE2 routine takes the mask,
    // the plain one walks the list.
    uint32_t modeCount = 0, mask = 0;
    for (uint32_t mode = 0; mode < 9; ++mode)
      if (have[IntraNxNModeRequirement[mode]]) modes[modeCount++] = mode, mask |= 1u << mode;
    // Indexed by mode number, not by list position. Rows of modes that are not allowed may stay
    // uninitialised, so they are reached only through modes[].
    alignas(16) uint8_t preds[9][16];
    alignas(16) int16_t residuals[9][16];
    if (SimdLevel == 1)
      GetIntra4x4PredictionAndResidual_SSE2(nbr.samples, nbr.rowBytes, preds, residuals, av, mask);
    else
      for (uint32_t m = 0; m < modeCount; ++m)
        GetIntra4x4PredictionAndResidual(nbr, preds[modes[m]], residuals[modes[m]], av, modes[m]);
    BestBlockMode<16> best;
    for (uint32_t m = 0; m < modeCount; m += 2) {
      // With an odd number of modes the last one is passed twice and its second result is ignored.
      // For 5 modes, m = 4 gives pair 1, so both residual pointers are the same.
      const uint32_t pair = m + 1 < modeCount ? 2 : 1;
      const int16_t *residual[2] = {residuals[modes[m]], residuals[modes[m + pair - 1]]};
      alignas(16) int16_t recon[2][16];
      alignas(16) int16_t levels[2][16];
      const uint16_t nz = TransformQuantReconIntraLuma4x4Pair(residual[0], residual[pair - 1], qp, mb->slice_type,
                                                              recon[0], recon[1], levels[0], levels[1],
                                                              mb->field_pic_flag);
      for (uint32_t h = 0; h < pair; ++h) {
        const uint8_t *pred = preds[modes[m + h]];
        // Each mode of the pair has its own byte of nz: 0x0100 means the first has no levels and
        // the second has some.
        const bool coded = ((nz >> (8 * h)) & 0xFF) != 0;
        alignas(16) uint8_t pixels[16];
        const uint32_t ssd = ReconstructBlock<16>(pred, recon[h], coded, src, pixels);
        if (!coded) std::memset(levels[h], 0, sizeof(levels[h]));
        // The limit comes after the reconstruction, so pixels and SSD still describe the levels
        // before it. This is why EvaluateIntraCandidatesByTrialCoding sets no cut-off when levels
        // may be clamped.
        LimitLevelsForProfile(s, levels[h], 16);
        best.Offer(modes[m + h], predicted, ssd, levels[h], pixels, coded, c->lambda);
      }
    }
    // DC needs nothing, so a mode is always found.
    for (int y = 0; y < 4; ++y) std::memcpy(blk + y * R, best.pixels + 4 * y, 4);
    cur[k] = uint8_t(best.mode);
    std::memcpy(c->levels + kCoefLuma + 16 * k, best.levels, sizeof(best.levels));
    c->coefficientRecord.codedFlags[k] = best.coded ? 1 : 0;
    SetIntraNxNModeSyntax(uint32_t(best.mode), predicted, &c->mbPredInfo.prev_intra4x4_pred_mode_flag[k],
                  &c->mbPredInfo.rem_intra4x4_pred_mode[k]);
    // Four consecutive blocks share one pattern bit: blocks 4 to 7 all set bit 1, and one coded
    // block among them is enough.
    if (best.coded) cbp |= uint8_t(1u << (k >> 2));
    distortion += best.distortion;
    // Reaching the limit exactly also stops the search. The remaining blocks then keep old modes
    // and levels, so a record that returned false must not be coded.
    if (distortion >= distortionLimit) break;
  }
  c->mbHeader.CodedBlockPatternLuma = cbp;
  // The picture holds the source again.
  StoreMbSamples(mb, s->sourceLuma, nullptr);
  return distortion < distortionLimit;
}

// Follows the 4x4 search with four blocks, trying one mode at a time. Each winner again goes into
// the picture before the next block gathers its edge.
bool IntraNxNModeSearch8x8(MacroBlockCtx *mb, ModeDecisionState *s, MbModeCandidate *c, uint64_t distortionLimit) {
  const FramePixels &fp = mb->currPic->pixels;
  const intptr_t R = fp.yRowBytes;
  uint8_t *s0 = LumaOf(mb);
  const bool constrained = s->constrained_intra_pred_flag != 0;
  const uint32_t code = IntraNxNNeighbourCode(mb, constrained);
  // 8x8 modes sit at every fourth byte after the 16 4x4 mode bytes.
  uint8_t *cur = c->mbInfo.intraPredModes + 16;
  const uint8_t *arrays[3] = {cur, ModeSource(mb->mbA), ModeSource(mb->mbB)};
  const PackedQp qp = MakePackedQp(c->mbHeader.QPY);
  // Cleared up front, so blocks left out by an early stop hold zero levels.
  std::memset(c->levels + kCoefLuma, 0, 256 * sizeof(int16_t));
  uint8_t cbp = 0;
  uint64_t distortion = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t predicted = GetPredIntraNxNPredMode(k, constrained, arrays);
    uint8_t av[4];
    std::memcpy(av, IntraAvail8x8Table[16 * k + code], 4);
    const uint8_t have[6] = {av[0], av[1], av[2], av[3], 1, uint8_t(av[0] & av[1] & av[3])};
    const int bx = 8 * int(k & 1), by = 8 * int(k >> 1);
    uint8_t *blk = s0 + by * R + bx;
    Intra8x8SearchBlock block;
    CopyBlock8x8(s->sourceLuma + 16 * by + bx, block);
    const uint8_t *src = block.source;
    BestBlockMode<64> best;
    // The block's neighbours stay as they are while its modes are tried.
    Edge8x8 edge;
    GatherEdge8x8(blk, R, av, &edge);
    for (uint32_t mode = 0; mode < 9; ++mode) {
      if (!have[IntraNxNModeRequirement[mode]]) continue;
      // Points into the block that each Predict8x8 call overwrites, so it is good for the current
      // mode only. The best pixels survive because Offer copies them.
      const uint8_t *pred = block.prediction;
      Predict8x8(edge, av, uint8_t(mode), block.prediction);
      alignas(16) int16_t residual[64], recon[64], levels[64];
      GetResidual8x8(block, residual);
      // The weight pointer serves twice: whether it is null says if a scaling matrix applies.
      const uint32_t nz = TransformQuantReconLuma8x8(residual, qp, recon, levels, mb->field_pic_flag,
                                                     s->quantWeights8x8[0] != nullptr, s->quantWeights8x8[0]);
      LimitLevelsForProfile(s, levels, 64);
      alignas(16) uint8_t pixels[64];
      const uint32_t ssd = ReconstructBlock<64>(pred, recon, nz != 0, src, pixels);
      if (!nz) std::memset(levels, 0, sizeof(levels));
      best.Offer(mode, predicted, ssd, levels, pixels, nz != 0, c->lambda);
    }
    for (int y = 0; y < 8; ++y) std::memcpy(blk + y * R, best.pixels + 8 * y, 8);
    // One mode fills four bytes, so 8x8 block k covers the same places as 4x4 blocks 4k to 4k + 3.
    // Block 2 writes bytes 8 to 11 of this half.
    std::memset(cur + 4 * k, best.mode, 4);
    // The macroblock layer keeps an 8x8 block's levels as one run of 64 in
    // scan order.
    std::memcpy(c->levels + kCoefLuma + 64 * k, best.levels, sizeof(best.levels));
    // With the 8x8 transform there is one flag per 8x8 block, so only entries 0 to 3 are written.
    c->coefficientRecord.codedFlags[k] = best.coded ? 1 : 0;
    SetIntraNxNModeSyntax(uint32_t(best.mode), predicted, &c->mbPredInfo.prev_intra8x8_pred_mode_flag[k],
                  &c->mbPredInfo.rem_intra8x8_pred_mode[k]);
    if (best.coded) cbp |= uint8_t(1u << k);
    distortion += best.distortion;
    if (distortion >= distortionLimit) break;
  }
  // Makes IntraNxNModeSource offer the second half of the mode bytes, where this search stored its
  // modes.
  c->mbInfo.transform8x8 = 1;
  c->mbHeader.CodedBlockPatternLuma = cbp;
  StoreMbSamples(mb, s->sourceLuma, nullptr);
  return distortion < distortionLimit;
}

// The record must be attached to the context first, since it is found through the header pointer.
// Its chroma pattern must be final as well, because the Intra16x16 type number includes it.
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
    // The type number packs mode, chroma pattern and luma coding together. DC (mode 2) with chroma
    // pattern 1 and coded luma gives 1 + 2 + 4 + 12 = 19.
    h->mb_type = uint8_t(1 + p->Intra16x16PredMode + 4 * h->CodedBlockPatternChroma + (cbpL == 15 ? 12 : 0));
  }
  // Must follow the update of mb_type above, since the partition mode is looked up from the final
  // type.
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
  // Guards against pruning away the last usable record. Rules with 0 need no guard because they
  // keep place 2, DC, which is valid everywhere.
  uint8_t condition;
};
// A class without a row here leaves the records as they are.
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
  // The product is taken in 64 bits so that large map dimensions cannot overflow; an address
  // beyond the map prunes nothing.
  if (int64_t(mb->CurrMbAddr) >= int64_t(classes->widthMbs) * classes->heightMbs) return;
  // Records from the sixth place on have no bit in the rules, so they are neither counted nor
  // dropped.
  const int places = s->intraCount < 5 ? s->intraCount : 5;
  uint32_t valid = 0;
  for (int i = 0; i < places; ++i) valid |= s->intraCandidates[i].valid ? 1u << i : 0u;
  const uint8_t c = MbClassOf(classes, uint32_t(mb->CurrMbAddr));
  for (const MbClassPruning &rule : kMbClassPruning) {
    if (rule.mbClass != c) continue;
    // A class 2 macroblock without a neighbour above has no valid vertical record: valid & 0x01 is
    // 0, and all records are kept.
    if (rule.condition && !(valid & rule.condition)) return;
    for (int i = 0; i < places; ++i)
      if (!(rule.keep & (1u << i))) s->intraCandidates[i].valid = 0;
    return;
  }
}

// Adds the same whole amount to distortion and cost, so their difference, the rate share, is
// unchanged. A product of 2.7 adds 2; one below 1, or not a number, adds nothing.
void AddDecodeCostToRdCost(uint32_t decodeCost, double weight, RdCost *cost) {
  const double product = double(decodeCost) * weight;
  if (!(product >= 1.0)) return;
  // The smaller headroom of the two limits the increase, so neither field wraps. With a cost of
  // 4294967290 the room is at most 5, and a product of 40 adds no more than that.
  const uint32_t room = std::min(UINT32_MAX - cost->distortion, UINT32_MAX - cost->cost);
  const uint32_t x = product < double(room) ? uint32_t(product) : room;
  cost->distortion += x;
  cost->cost += x;
}

// The records must already be prepared, since this reads their validity, QP and lambda. The result
// points into intraCandidates, so it lasts only until those records are prepared again.
void EvaluateIntraCandidatesByTrialCoding(EncoderCore *core, EncoderSliceContext *slice, ModeDecisionState *s,
                                          MacroBlockCtx *mb, uint64_t distortionLimit, MbModeCandidate **best,
                                          RdCost *bestCost) {
  // The searches' own reconstruction is the decoder's only without scaling
  // matrices and with levels that need no clamping; otherwise every record
  // is coded in full. A record's cost is its distortion plus the lambda-
  // weighted rate, never below the distortion while the sum cannot wrap: a
  // macroblock codes far fewer than 2^17 bits, and below lambda 2^14 the
  // sum stays under 2^32.
  const bool bounded = !core->sps.seq_scaling_matrix_present_flag && !core->pps.pic_scaling_matrix_present_flag &&
                       s->levelPrefixRule != kCavlcLevelPrefixUpTo15;
  *best = nullptr;
  *bestCost = RdCostWorst();
  // Pruning runs ahead of the Intra16x16 evaluation so that dropped records are not transformed at
  // all.
  if (s->intraDecision == 1) PruneIntraCandidatesByMbClass(s, mb, core->mbClassMap);
  if (!s->intra4x4Only && !s->intra8x8Only) EvaluateIntra16x16Candidates(mb, s);
  const bool noSkipSyntax = IsISliceType(mb->slice_type);
  for (int i = 0; i < s->intraCount; ++i) {
    MbModeCandidate *c = &s->intraCandidates[i];
    if (!c->valid) continue;
    if (c->mbHeader.mb_type == kMBTypeIndex_I_NxN) {
      if (s->intra16x16Only) continue;
      // The luma distortion of the blocks chosen so far is a floor of the
      // record's cost: once it reaches the limit, or the best intra cost so
      // far (a tie keeps the earlier record), the record cannot win and is
      // not coded.
      uint64_t limit = UINT64_MAX;
      // With a best cost of 900 and a distortionLimit of 1000 the search stops at 900; while no
      // best exists it stops at 1000. When this test fails the limit stays at its maximum and all
      // blocks are searched.
      if (bounded && c->lambda >= 0.0 && c->lambda < 16384.0)
        limit = *best && bestCost->cost < distortionLimit ? bestCost->cost : distortionLimit;
      const bool open = c->mbHeader.transform_size_8x8_flag ? IntraNxNModeSearch8x8(mb, s, c, limit)
                                                             : IntraNxNModeSearch4x4(mb, s, c, limit);
      if (!open) continue;
    }
    // Has to precede the syntax step, which reaches the record through the header pointer of the
    // context.
    CopyMbCandidateToMbCtx(c, mb);
    SetIntraPredModeSyntax(mb, s);
    uint32_t bits = 0;
    TrialCodeMb(mb, s, noSkipSyntax, slice->skipRun, &bits);
    c->rdCost = CostAttachedCandidate(mb, s, bits);
    // Inter records weigh the decode cost by 0; intra ones by the picture's
    // decode-complexity weight.
    if (core->lowComplexityDecode) AddDecodeCostToRdCost(EstimateMbDecodeCost(0), c->decodeCostWeight, &c->rdCost);
    // The first record to get here is taken whatever its cost, so *best is set even if that cost
    // is no lower than the starting worst value.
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
      // Evaluates all valid Intra16x16 records, not just the DC one about to be returned.
      EvaluateIntra16x16Candidates(mb, s);
      return c;
    }
  }
  // Without an Intra16x16 DC record the last place is taken to be an I_NxN record, so intraCount
  // must be at least 1.
  MbModeCandidate *c = &s->intraCandidates[s->intraCount - 1];
  if (c->mbHeader.transform_size_8x8_flag)
    IntraNxNModeSearch8x8(mb, s, c, UINT64_MAX);
  else
    IntraNxNModeSearch4x4(mb, s, c, UINT64_MAX);
  // The record is returned unattached; its pattern and type syntax still need
  // SetIntraPredModeSyntax once it is in the context.
  return c;
}
