// Inter prediction: what the macroblock layer, the encoder and the motion
// search call. Luma vectors are in quarter samples, chroma vectors in eighth
// chroma samples; block positions are in luma samples relative to sample
// (0, 0) of the picture or field read.
#pragma once

#include <cstdint>

#include "codec/core/frame_pixels.h"
#include "codec/mb/mb_context.h"
#include "codec/syntax/code_length.h"

struct Frame;

// Where a macroblock's prediction goes (or where a source macroblock lies):
// 16 luma rows of 16 bytes and 8 rows of 16 interleaved Cb/Cr bytes.
struct MbPredDest {
  uint8_t *luma;
  int32_t lumaPitch;
  uint8_t *chroma;
  int32_t chromaPitch;
};

// The rectangle of one fetch, inclusive, in luma units. A chroma column is a
// byte column of the interleaved chroma row; a chroma row counts luma rows
// (two per chroma row).
struct McBlockRect {
  int32_t left;
  int32_t chromaLeft;
  int32_t top;
  int32_t chromaTop;
  int32_t right;
  int32_t chromaRight;
  int32_t bottom;
  int32_t chromaBottom;
};

// One list of a partition.
struct McListPart {
  int32_t mvX;        // quarter samples
  int32_t mvY;
  int32_t chromaMvX;  // eighth chroma samples: the luma vector, vertically
  int32_t chromaMvY;  // corrected by +-2 for a field of the other parity
  int32_t predKind;   // kPredMode_Pred_L0, _Pred_L1 or _BiPred
  int32_t refIdx;     // as coded
  Frame *refPic;
  HalfPelPlanes *fieldPlanes;  // the referenced field's record (MBAFF field MBs)
};

// Motion-compensation record of one partition. A single-list partition
// carries its list in part[0]; a bi-predicted one list 0 in part[0] and list
// 1 in part[1].
struct McPartitionRecord {
  int32_t blockX;  // position inside the macroblock, luma samples
  int32_t blockY;
  int32_t width;
  int32_t height;
  McListPart part[2];
  // Implicit bi-prediction weights (w0, w1) of a field macroblock of an MBAFF
  // frame, from the picture order counts of the current and the referenced
  // fields; used instead of the frame pair table when fieldImplicit is set.
  int32_t fieldImplicit;
  int32_t fieldImplicitW0;
  int32_t fieldImplicitW1;
};

// Quarter-sample phase entries, indexed by 4 * (mvx & 3) + (mvy & 3): bits
// 0-1 first plane, 2-3 second plane, 4 first sample one column right, 6
// second sample one column right, 7 second sample one row down.
extern const uint8_t QuarterPelPlaneTable[16];

// ---------------------------------------------------------------------------
// Weighted sample prediction of one row (count samples, or count interleaved
// chroma bytes). bi = 0: single list, from src. bi != 0: list 1 in src,
// list 0 at dst + l0Offset.
void WeightBlockExplicit(uint8_t *dst, const uint8_t *src, int32_t count, int bi, const MacroBlockCtx *ctx,
                         const McPartitionRecord *part, int32_t l0Offset);
void WeightBlockExplicitChroma(uint8_t *dst, const uint8_t *src, int32_t count, int bi, const MacroBlockCtx *ctx,
                               const McPartitionRecord *part, int32_t l0Offset);

// WeightParams (mb_context.h): the weighting of one component of one
// partition, looked up once.
// Denominators outside 0 .. 7 never come from a parsed slice; keeping them
// there keeps every shift defined.
inline int32_t WeightDenominator(int32_t logWD) { return logWD < 0 ? 0 : (logWD > 7 ? 7 : logWD); }

// Reference index for the table lookups: field macroblocks of MBAFF frames
// use refIdx >> 1. Indices are kept inside the 32-entry tables.
inline int32_t WeightTableIndex(const MacroBlockCtx *ctx, int32_t refIdx) {
  if (ctx->mbFieldMode == 2) refIdx >>= 1;
  return refIdx & 31;
}

// Component 0 luma, 1 Cb, 2 Cr. predKind says which list's tables a single
// list reads; the indices are the coded ones (halved here for field
// macroblocks of MBAFF frames). These are the parameters that
// WeightBlockExplicit and WeightBlockExplicitChroma apply.
// Inline, as the SSE2 routine looks them up for each run of partitions:
// the three components of one partition share their index work.
inline WeightParams SingleListWeightParams(const MacroBlockCtx *ctx, int predKind, int32_t refIdx, int component) {
  const PredWeightTables &t = ctx->mbPredInfoPtr->predWeightTables;
  const int32_t i = WeightTableIndex(ctx, refIdx);
  const bool list1 = predKind == kPredMode_Pred_L1;
  WeightParams w;
  w.w0 = list1 ? t.weightL1[i][component] : t.weightL0[i][component];
  w.w1 = 0;
  w.offset = list1 ? t.offsetL1[i][component] : t.offsetL0[i][component];
  w.shift = WeightDenominator(component == 0 ? t.luma_log2_weight_denom : t.chroma_log2_weight_denom);
  w.round = component == 0 ? t.lumaRound : t.chromaRound;
  return w;
}

inline WeightParams BiPredWeightParams(const MacroBlockCtx *ctx, int32_t refIdxL0, int32_t refIdxL1, int component) {
  const PredWeightTables &t = ctx->mbPredInfoPtr->predWeightTables;
  const int32_t i0 = WeightTableIndex(ctx, refIdxL0);
  const int32_t i1 = WeightTableIndex(ctx, refIdxL1);
  const int32_t k = i0 * 32 + i1;
  WeightParams w;
  w.w0 = t.w0[k][component];
  w.w1 = t.w1[k][component];
  w.offset = (t.offsetL0[i0][component] + t.offsetL1[i1][component] + 1) >> 1;
  w.shift = WeightDenominator(component == 0 ? t.luma_log2_weight_denom : t.chroma_log2_weight_denom) + 1;
  w.round = component == 0 ? t.lumaBiRound : t.chromaBiRound;
  return w;
}

// True when the parameters give every 8-bit sample unchanged (single list)
// or the plain rounding average (a + b + 1) >> 1 (bi-prediction), so that
// the partition may take the unweighted kernels.
inline bool WeightParamsAreIdentity(const WeightParams &w, int bi) {
  if (w.offset != 0 || w.shift < 0 || w.shift > 30) return false;
  if (!bi) {
    // (p * 2^s + r) >> s = p + (r >> s) for 0 <= r: p exactly when r < 2^s.
    return w.w0 == (1 << w.shift) && w.round >= 0 && w.round < (1 << w.shift);
  }
  // With w0 = w1 = 2^(s-1): (2^(s-1) (a + b) + r) >> s. For a + b = 2m it
  // is m + (r >> s), for 2m + 1 it is m + ((2^(s-1) + r) >> s); both equal
  // (a + b + 1) >> 1 exactly when 2^(s-1) <= r < 2^s.
  if (w.shift < 1) return false;
  const int32_t half = 1 << (w.shift - 1);
  return w.w0 == half && w.w1 == half && w.round >= half && w.round < 2 * half;
}

// SSE2 weighting of `count` samples held in 16-bit lanes (values 0..255),
// the arithmetic of WeightBlockExplicit (one set of parameters) and of
// WeightBlockExplicitChroma (Cb parameters on even, Cr on odd samples;
// count is then taken even). bi = 0: dst = weight(src); bi != 0: dst =
// weight(l0, src). dst may be src or l0. Any count; no alignment needed.
void WeightBlockExplicit_SSE2(uint16_t *dst, const uint16_t *src, int32_t count, int bi, const WeightParams &y,
                              const uint16_t *l0);
void WeightBlockExplicitChroma_SSE2(uint16_t *dst, const uint16_t *src, int32_t count, int bi,
                                    const WeightParams &cb, const WeightParams &cr, const uint16_t *l0);

// Implicit weights (w0, w1) from three picture order counts; 32, 32 when a
// reference is long-term, the distance is 0 or the weight is out of range.
void ImplicitBiPredWeights(int32_t pocCur, int32_t poc0, int32_t poc1, int longTerm, int32_t *w0, int32_t *w1);

// ---------------------------------------------------------------------------
// Luma fetches from the tiles (width 4, 8 or 16, height 1..16, the rectangle
// clamped to -19 .. W + 2 by -19 .. H + 2 of the record's picture or field).
void FetchTiledBlock(uint8_t *dst, int32_t dstPitch, const HalfPelPlanes *planes, const McBlockRect *rect, int plane,
                     int weighted, int bi, const MacroBlockCtx *ctx, const McPartitionRecord *part,
                     int32_t l0Offset);
void FetchTiledBlockQpel(const MacroBlockCtx *ctx, const McBlockRect *rect, const HalfPelPlanes *planes,
                         uint8_t phase, uint8_t *dst, int32_t dstPitch, int weighted, int bi,
                         const McPartitionRecord *part, int32_t l0Offset);
void FetchTiledBlock_SSE2(const HalfPelPlanes *planes, uint8_t *dst, const McBlockRect *rect, int plane,
                          int32_t dstPitch);
void FetchTiledBlockQpel_SSE2(uint8_t *dst, const McBlockRect *rect, const HalfPelPlanes *planes, uint8_t phase,
                              int32_t dstPitch);

// Eighth-sample chroma of one block (4, 8 or 16 interleaved bytes wide, an
// even number of luma rows high) with every reference sample clamped into
// the picture or field. `slot` is the list part of `part` in use.
void MotionCompChromaBilinear(uint8_t *dst, int32_t dstPitch, const FramePixels *ref, const McBlockRect *rect, int dx,
                              int dy, int weighted, int bi, const MacroBlockCtx *ctx, const McPartitionRecord *part,
                              int32_t l0Offset, int slot);
void MotionCompChromaBilinear_SSE2(const FramePixels *ref, const McBlockRect *rect, int32_t dx, int32_t dy,
                                   uint8_t *dst, int32_t dstPitch, const MacroBlockCtx *ctx, int32_t refIdx);

// ---------------------------------------------------------------------------
// Whole-macroblock kernels. Predictions and residuals have a pitch of 16
// (luma 16 rows, chroma 8 rows of interleaved bytes).
void CopyOrAverageBlock(uint8_t *lumaDst, int32_t lumaPitch, uint8_t *chromaDst, int32_t chromaPitch,
                        const uint8_t *lumaPred0, const uint8_t *lumaPred1, const uint8_t *chromaPred0,
                        const uint8_t *chromaPred1, int copySecond);
void AverageBlockRows_SSE2(uint8_t *lumaDst, uint8_t *chromaDst, int32_t lumaPitch, int32_t chromaPitch,
                           const uint8_t *lumaPredA, const uint8_t *lumaPredB, const uint8_t *chromaPredA,
                           const uint8_t *chromaPredB);
// In place: dst = clip(dst + residual), the sum taken in 16 bits; rows in
// pairs, an odd last row is left alone.
void AddResidualClip(uint32_t rows, int32_t pitch, uint8_t *dst, const int16_t *residual);
void AddResidualClip_SSE2(int32_t rows, uint8_t *dst, int32_t pitch, const int16_t *residual);
// residual = source - prediction. The SSE2 form needs 16-byte aligned rows.
void GetResidualFromPrediction(const MbPredDest *source, const MbPredDest *pred, int16_t *lumaResidual,
                               int16_t *chromaResidual);
void GetResidualFromPrediction_SSE2(const MbPredDest *source, const MbPredDest *pred, int16_t *lumaResidual,
                                    int16_t *chromaResidual);
int32_t MbResidualEnergy(const int16_t *lumaResidual, const int16_t *chromaResidual);

// ---------------------------------------------------------------------------
// Motion search helpers.

// Bits of the se(v) code of v, for v in -2047 .. 2047 (index through the
// centre): the syntax layer's table. Bits of the reference-index code i in
// 0 .. 127.
inline constexpr const uint8_t *kSignedExpGolombBits = kSeCodeLengthTable;
extern const uint8_t kRefIdxCodeBits[128];
// (bits * lambda) >> 16, lambda in 16.16 fixed point.
uint32_t MvCostBits(uint32_t lambda, int32_t mvdX, int32_t mvdY, int32_t refCode);

struct MbMotionCandidates;
// 1 when every partition of a search result carries the same vectors and
// reference indices of both lists (0 or 1 partitions count as uniform).
uint32_t AllPartitionsHaveSameMotion(const MbMotionCandidates *cands);

// Small accessors of the search records.
struct MbMotionInfo;
struct MbMotionCost;
// 1 when the first 32-bit words of the two records differ.
uint32_t FirstWordsDiffer(const void *a, const void *b);
// A search range in full samples into range[0] and in quarter samples into
// range[1]; returns the quarter-sample range.
int32_t SetRangeAndQuarterRange(int32_t range[2], int32_t fullSamples);
// List `list` (0 or 1) of a macroblock's frame-motion record: its reference
// index, vector, candidate cost entry, and the record's prediction mode.
void GetMbMotionOfList(const MbMotionInfo *info, uint32_t list, uint32_t *refIdx, uint32_t *mv, MbMotionCost *entry,
                       uint32_t *predMode);
// The byte of a per-prediction-mode record that belongs to mode 4 (list 0),
// 5 (list 1) or 6 (bi-predicted).
uint8_t GetByteForPredMode(const uint8_t record[3], uint32_t predMode);

// |correlation coefficient| of two planes of the same size.
float ComputePlaneCorrelation(const uint8_t *planeA, const uint8_t *planeB, int32_t width, int32_t height,
                              int32_t pitch);
float ComputePlaneCorrelation_SSE2(const uint8_t *planeA, const uint8_t *planeB, int32_t width, int32_t height,
                                   int32_t pitch);

// ---------------------------------------------------------------------------
// Macroblock motion compensation: every partition of the current macroblock
// of `ctx` predicted into `dest`, with the slice's weighted prediction.
// Return 0, kErrBadStream for partitions or references that the lists do
// not hold, or kMemFullErr when a reference's planes cannot be built (the
// destination is then not fully written).
int MotionCompMacroblock(MacroBlockCtx *ctx, const MbPredDest *dest);            // encoder
int MotionCompMacroblock_Deco(MacroBlockCtx *ctx, const MbPredDest *dest);       // decoder, frame MBs
int MotionCompMacroblock_DecoField(MacroBlockCtx *ctx, const MbPredDest *dest);  // decoder, field MBs

// Residual pointers in the four-word form of MbPredDest; the pitch words
// are not read (residual rows are 16 values apart).
struct MbResidualBuffers {
  int16_t *luma;
  int32_t lumaStride;
  int16_t *chroma;
  int32_t chromaStride;
};

// Decoder: prediction straight into the current picture, then each non-null
// residual (luma 256, chroma 128 values) added with clipping. The field
// form writes the field rows (field pictures, field MBs of MBAFF frames).
int ReconstructInterMacroBlock_Frame(MacroBlockCtx *ctx, const int16_t *lumaResidual, const int16_t *chromaResidual);
int ReconstructInterMacroBlock_Field(MacroBlockCtx *ctx, const int16_t *lumaResidual, const int16_t *chromaResidual);

// Encoder wrappers. Buffers of pitch 16 (luma 16 x 16, chroma 8 x 16).
int MotionCompMbAndAddResidual(MacroBlockCtx *ctx, const int16_t *lumaResidual, const int16_t *chromaResidual,
                               uint8_t *luma, uint8_t *chroma);
void AddResidualToMbPrediction(MacroBlockCtx *ctx, const MbResidualBuffers *residual, const MbPredDest *dest);
int MotionCompMbAndGetResidual(MacroBlockCtx *ctx, const MbPredDest *source, const MbPredDest *pred,
                               const MbResidualBuffers *residual);
int MotionCompMbAndGetResidualEx(MacroBlockCtx *ctx, const MbPredDest *source, const MbPredDest *pred,
                                 const MbResidualBuffers *residual, uint32_t luma16x16Ready, uint8_t *biPredScratch);
int MotionCompMbAtOwnPositionAndGetResidual(MacroBlockCtx *ctx, int16_t *lumaResidual, int16_t *chromaResidual,
                                            uint8_t *luma, uint8_t *chroma);
int MotionCompMbAtOwnPositionAndGetResidualScratch(MacroBlockCtx *ctx, int16_t *lumaResidual,
                                                   int16_t *chromaResidual);
// Sum of squares of the residual against the own position; -1 on failure.
int32_t MotionCompMbAtOwnPositionAndGetSsd(MacroBlockCtx *ctx);

// One luma block (size: width | height << 8, each 4, 8 or 16) of a
// reference at a quarter-sample vector, from the tiles, into a buffer of
// pitch 16. Returns 0, or kMemFullErr when the reference's planes cannot be
// built (the buffer is then left alone).
int MotionCompOneBlock(Frame *ref, const PackedMv *mv, int32_t mbx, int32_t mby, int32_t xOffset, int32_t yOffset,
                       uint16_t size, uint8_t *dst);

// SSE2 encoder prediction from the separate half-sample planes (no
// weighting): the same bytes as MotionCompMacroblock with the weighting off.
int MotionCompMacroblock_SSE2(MacroBlockCtx *ctx, const MbPredDest *dest);
int MotionCompMacroblockEx_SSE2(MacroBlockCtx *ctx, const MbPredDest *dest, uint32_t luma16x16Ready,
                                uint8_t *biPredScratch);

// SSE2 motion-search kernels on the separate planes, with the 16-phase rule:
// the block origin clamped to -19 .. W + 2 by -19 .. H + 2. They compute
// pending planes (allocating them when needed) and return 0, or kMemFullErr
// with the output left alone.
int MotionCompLuma16x16_SSE2(Frame *ref, const PackedMv *mv, uint32_t mbx, uint32_t mby, int32_t xOffset,
                             int32_t yOffset, uint16_t size, uint8_t *out);
int MotionCompBiPredBlock_SSE2(Frame *ref0, Frame *ref1, const PackedMv *mv0, const PackedMv *mv1, uint32_t mbx,
                               uint32_t mby, int32_t xOffset, int32_t yOffset, uint16_t size, uint8_t *out);
int MotionCompSad16x16Quadrants_SSE2(Frame *ref, const PackedMv *mv, uint32_t mbx, uint32_t mby,
                                     const uint8_t *source, uint16_t *sads);
int MotionCompSad16x16_SSE2(Frame *ref, const PackedMv *mv, uint32_t mbx, uint32_t mby, const uint8_t *source,
                            uint16_t *sad);
