/*
 * Decodes the H.264 macroblock-layer syntax elements that are coded with CABAC: skip and field
 * flags, macroblock types, transform size flag, coded block pattern, QP delta and intra or inter
 * prediction data. Context choice draws on three records in ab: ab[0] for the left neighbour,
 * ab[1] for the upper one and ab[2] for the current macroblock, whose stored values steer later
 * calls. The larger elements run on a local copy of the arithmetic engine; overloads taking
 * CabacDecInfo set one up, while those taking CabacLocalEngine let a caller keep one across
 * several elements. Bins must be read in stream order, since each read changes engine and context
 * state.
 */
#include "codec/mb/cabac_syntax.h"

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/block_neighbours.h"

namespace {

// Context indexes are absolute positions in the one contexts array, so the numbers used throughout
// are the sums of an element's base and its increment.
inline CabacContext *Ctx(CabacDecInfo *cabac, uint32_t ctxIdx) { return &cabac->contexts[ctxIdx]; }
inline uint32_t Bin(CabacDecInfo *cabac, uint32_t ctxIdx) { return CabacDecodeDecision(cabac, Ctx(cabac, ctxIdx)); }
// The same on a register copy of the engine.
CABAC_ALWAYS_INLINE uint32_t Bin(CabacLocalEngine *e, CabacContext *contexts, uint32_t ctxIdx) {
  return CabacLocalDecision(e, &contexts[ctxIdx]);
}

// Bins of the I macroblock types after the first: the terminating I_PCM bin,
// then luma, chroma and prediction mode on the contexts of the prefix
// (ctxLuma, ctxChroma, ctxChroma2, ctxMode1, ctxMode0). Returns the index in
// the I table (1..25).
CABAC_ALWAYS_INLINE uint32_t IntraMbTypeSuffix(CabacLocalEngine *e, CabacContext *contexts, uint32_t ctxLuma,
                                               uint32_t ctxChroma, uint32_t ctxChroma2, uint32_t ctxMode1,
                                               uint32_t ctxMode0) {
  // The terminating bin is read first and ends the type: for I_PCM none of the bins below are in
  // the stream, so reading them would put the engine out of step.
  if (CabacLocalTerminate(e)) return kMBTypeIndex_I_PCM;
  uint32_t luma = Bin(e, contexts, ctxLuma);
  uint32_t chroma = Bin(e, contexts, ctxChroma);
  // The second chroma bin is present only after a first bin of 1, which gives chroma the range
  // 0..2.
  if (chroma) chroma += Bin(e, contexts, ctxChroma2);
  uint32_t mode1 = Bin(e, contexts, ctxMode1);
  uint32_t mode0 = Bin(e, contexts, ctxMode0);
  // With luma 1, chroma 2, mode1 0 and mode0 1 the index is 1 + 12 + 8 + 0 + 1 = 22. The largest
  // sum is 24, which leaves 25 for I_PCM.
  return 1 + 12 * luma + 4 * chroma + 2 * mode1 + mode0;
}

}  // namespace

namespace {

// At most cMax ones: the first bin on ctx, the later ones on ctx + increment.
CABAC_ALWAYS_INLINE uint32_t CabacDecodeTruncatedUnary(CabacLocalEngine *e, CabacContext *ctx, int increment,
                                                       uint32_t cMax) {
  // A cMax of 0 returns before the engine is touched, so no bin is consumed.
  if (cMax == 0 || !CabacLocalDecision(e, ctx)) return 0;
  // The loop stops either on a zero bin, which is consumed, or on reaching cMax, after which no
  // terminating bin is read. With cMax 2 the bins 1,1 give 2 and the bins 1,0 give 1.
  uint32_t count = 1;
  while (count < cMax && CabacLocalDecision(e, ctx + increment)) ++count;
  return count;
}

// A unary code, its run bounded at maxOnes ones without reading the
// terminating bin: the bound is above every legal value, so the caller
// refuses a run that reaches it.
CABAC_ALWAYS_INLINE uint32_t CabacDecodeUnary(CabacLocalEngine *e, CabacContext *ctx, int increment, uint32_t maxOnes) {
  return CabacDecodeTruncatedUnary(e, ctx, increment, maxOnes);
}

// Prefix bins 1..8 of an mvd and the order-3 suffix after eight ones.
CABAC_ALWAYS_INLINE int CabacDecodeMvdBins(CabacLocalEngine *e, CabacContext *ctx, uint32_t *value) {
  // Context offset for each prefix bin, relative to ctx: the first three bins have their own
  // context and bins four to eight share the one at offset 3.
  static const uint8_t kBinCtx[8] = {0, 1, 2, 3, 3, 3, 3, 3};
  uint32_t ones = 0;
  while (ones < 8 && CabacLocalDecision(e, ctx + kBinCtx[ones])) ++ones;
  // Fewer than eight ones means that a zero bin ended the prefix, so there is no suffix. Bins
  // 1,1,1,0 give 3.
  if (ones < 8) {
    *value = ones;
    return kNoErr;
  }
  uint32_t suffix;
  // Eight ones are an escape, not a terminated run: the rest follows in bypass bins. A suffix of 0
  // gives 8 and a suffix of 5 gives 13. On failure *value is left unwritten.
  if (CabacDecodeExpGolombBypass(3, e, &suffix) != kNoErr) return kErrBadInput;
  *value = 8 + suffix;
  return kNoErr;
}

}  // namespace

// Overload for callers that hold the full decoder state: it runs the local-engine version and
// passes its status back, so the result must be checked before value is used.
int CabacDecodeExpGolombBypass(uint32_t k, CabacDecInfo *cabac, uint32_t *value) {
  return WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) { return CabacDecodeExpGolombBypass(k, e, value); });
}

// The increment is the number of neighbours whose skip condition holds, 0..2, so B slices (types 1
// and 6) use contexts 24..26 and the others 11..13. The flag is stored in ab[2] because later
// macroblocks derive their own context from it.
uint32_t MbSkipFlag_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t slice_type) {
  uint32_t base = (slice_type == 1 || slice_type == 6) ? 24 : 11;
  uint32_t flag = Bin(cabac, base + CabacMbSkipFlagCond(ab[0]) + CabacMbSkipFlagCond(ab[1]));
  ab[2]->mb_skip_flag = uint8_t(flag);
  return flag;
}

namespace {

// A flag whose context counts the neighbours that have it set, stored in the
// current record; bin(ctxIdx) decodes it.
template <typename DecodeBin>
CABAC_ALWAYS_INLINE uint32_t NeighbourFlag(CabacSEInfoSet ab, uint32_t ctxIdx, uint8_t CABACSEInfo::*flag,
                                           DecodeBin bin) {
  // A null neighbour counts as not having the flag, so at a border the increment comes from the
  // other neighbour alone, and is 0 when both are null.
  uint32_t condA = ab[0] && ab[0]->*flag;
  uint32_t condB = ab[1] && ab[1]->*flag;
  uint32_t value = bin(ctxIdx + condA + condB);
  ab[2]->*flag = uint8_t(value);
  return value;
}

}  // namespace

// Contexts 70..72, one for each possible count of neighbours with the flag set. The single bin is
// decoded directly on the decoder state, without a local copy.
uint32_t MbFieldDecodingFlag_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab) {
  return NeighbourFlag(ab, 70, &CABACSEInfo::mb_field_decoding_flag,
                       [&](uint32_t ctxIdx) { return Bin(cabac, ctxIdx); });
}

namespace {

// Walks the binarization tree of the slice type and returns the index in that slice type's own
// table, with intra types appended after the inter ones in P and B slices. Nothing is stored in
// ab[2] here; the neighbours are only read for the context of the first bin.
CABAC_ALWAYS_INLINE int MbTypeLocal(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab, uint32_t slice_type,
                                    uint32_t *mb_type) {
  // Slice types 5..9 repeat 0..4, so the remainder alone picks the tree.
  switch (slice_type % 5) {
    case 2: {  // I
      if (!Bin(e, contexts, 3 + CabacMbTypeCondI(ab[0]) + CabacMbTypeCondI(ab[1]))) {
        *mb_type = 0;
        return kNoErr;
      }
      *mb_type = IntraMbTypeSuffix(e, contexts, 6, 7, 8, 9, 10);
      return kNoErr;
    }
    case 0:
    case 3: {  // P, SP
      if (!Bin(e, contexts, 14)) {
        // After the leading 0, the bins 0,0 give type 0, 0,1 give 3, 1,0 give 2 and 1,1 give 1.
        // The third bin's context depends on the second: 17 after a one, 16 after a zero. Type 4
        // has no bin string in this branch.
        if (Bin(e, contexts, 15))
          *mb_type = Bin(e, contexts, 17) ? 1 : 2;
        else
          *mb_type = Bin(e, contexts, 16) ? 3 : 0;
        return kNoErr;
      }
      // A leading 1 on context 14 means intra. Type 5 is the first intra type, and the suffix adds
      // 1..25, so this branch ends at 30.
      if (!Bin(e, contexts, 17)) {
        *mb_type = 5;
        return kNoErr;
      }
      *mb_type = 5 + IntraMbTypeSuffix(e, contexts, 18, 19, 19, 20, 20);
      return kNoErr;
    }
    case 1: {  // B
      if (!Bin(e, contexts, 27 + CabacMbTypeCondB(ab[0]) + CabacMbTypeCondB(ab[1]))) {
        *mb_type = 0;
        return kNoErr;
      }
      // Bins 1,0 select between types 1 and 2, using one more bin on context 32.
      if (!Bin(e, contexts, 30)) {
        *mb_type = 1 + Bin(e, contexts, 32);
        return kNoErr;
      }
      uint32_t b2 = Bin(e, contexts, 31);
      // Separate declarators fix the order of the three reads. Combined in a single expression
      // they could be evaluated in any order, which would swap the bits.
      uint32_t b3 = Bin(e, contexts, 32), b4 = Bin(e, contexts, 32), b5 = Bin(e, contexts, 32);
      uint32_t x = 4 * b3 + 2 * b4 + b5;
      // b2 and x split the remaining types. With b2 clear, x gives 3..10 directly. With b2 set, 6
      // and 7 are complete codes, while the other values need one more bin: x = 2 followed by 1
      // gives 12 + 4 + 1 = 17. x = 5 leads to type 23 or to the intra suffix, 24..48.
      if (!b2) {
        *mb_type = 3 + x;
      } else if (x == 6) {
        *mb_type = 11;
      } else if (x == 7) {
        *mb_type = 22;
      } else if (x == 4) {
        *mb_type = 20 + Bin(e, contexts, 32);
      } else if (x < 4) {
        *mb_type = 12 + 2 * x + Bin(e, contexts, 32);
      } else if (!Bin(e, contexts, 32)) {  // x == 5: intra prefix
        *mb_type = 23;
      } else {
        *mb_type = 23 + IntraMbTypeSuffix(e, contexts, 33, 34, 34, 35, 35);
      }
      return kNoErr;
    }
    default:  // SI: refused before the engine is touched
      return kErrUnsupported;
  }
}

// Decodes one sub-macroblock type by descending its bin tree. Unlike the macroblock type, it needs
// no neighbour data, so every context index is fixed.
CABAC_ALWAYS_INLINE uint32_t OneSubMbType_AE_Pull(CabacLocalEngine *e, CabacContext *contexts, uint32_t isBSlice) {
  if (!isBSlice) {
    // P types: bin 1 gives 0, bins 0,0 give 1, bins 0,1,1 give 2 and bins 0,1,0 give 3.
    if (Bin(e, contexts, 21)) return 0;
    if (!Bin(e, contexts, 22)) return 1;
    return Bin(e, contexts, 23) ? 2 : 3;
  }
  // B types grow with the prefix: 0 gives type 0, 1,0 gives 1..2, 1,1,0 gives 3..6, 1,1,1,1 gives
  // 11..12 and 1,1,1,0 gives 7..10. For example 1,1,0,1,0 is 3 + 2 + 0 = 5.
  if (!Bin(e, contexts, 36)) return 0;
  if (!Bin(e, contexts, 37)) return 1 + Bin(e, contexts, 39);
  if (!Bin(e, contexts, 38)) {
    uint32_t b3 = Bin(e, contexts, 39);
    return 3 + 2 * b3 + Bin(e, contexts, 39);
  }
  if (Bin(e, contexts, 39)) return 11 + Bin(e, contexts, 39);
  // b4 is held in a variable so that the high bit is read before the low one, whatever order the
  // operands of the sum are evaluated in.
  uint32_t b4 = Bin(e, contexts, 39);
  return 7 + 2 * b4 + Bin(e, contexts, 39);
}

}  // namespace

namespace {

// SI slices are refused before the engine is touched.
bool RefusedSliceType(uint32_t slice_type) {
  // Remainder 4 covers both slice_type 4 and 9.
  if (slice_type % 5 != 4) return false;
  DebugFprintf(stderr, "{MbType_AE_Pull} ERROR: SI slices are not supported, will bail ...\n");
  return true;
}

}  // namespace

// On a refused slice type *mb_type stays unwritten, so the status must be checked before the type
// is used.
int MbType_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet ab, uint32_t slice_type,
                   uint32_t *mb_type) {
  if (RefusedSliceType(slice_type)) return kErrUnsupported;
  return OnCabacEngineCopy(engine,
                           [&](CabacLocalEngine *e) CABAC_INLINE_OP {
                             return MbTypeLocal(e, contexts, ab, slice_type, mb_type);
                           });
}

int MbType_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t slice_type, uint32_t *mb_type) {
  // Tested here as well as in the overload below it in the call chain, so that a refused slice
  // never sets up a local engine.
  if (RefusedSliceType(slice_type)) return kErrUnsupported;
  return WithCabacLocalEngine(
      cabac, [&](CabacLocalEngine *e) { return MbType_AE_Pull(e, cabac->contexts, ab, slice_type, mb_type); });
}

uint32_t OneSubMbType_AE_Pull(CabacDecInfo *cabac, uint32_t isBSlice) {
  return WithCabacLocalEngine(cabac,
                              [&](CabacLocalEngine *e) { return OneSubMbType_AE_Pull(e, cabac->contexts, isBSlice); });
}

// The four sub-macroblock types on one register copy of the engine.
void SubMbType_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, uint32_t slice_type,
                       uint32_t sub_mb_type[4]) {
  // Slice types 1 and 6 are the two codes for B; anything else is decoded with the P tree.
  uint32_t isB = slice_type == 1 || slice_type == 6;
  OnCabacEngineCopy(engine, [&](CabacLocalEngine *e) CABAC_INLINE_OP {
    for (int i = 0; i < 4; ++i) sub_mb_type[i] = OneSubMbType_AE_Pull(e, contexts, isB);
    // The callback has to return a value for the helper to hand on; here the results are already
    // in sub_mb_type and the 0 is dropped.
    return 0;
  });
}

void SubMbType_AE_Pull(CabacDecInfo *cabac, uint32_t slice_type, uint32_t sub_mb_type[4]) {
  WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) {
    SubMbType_AE_Pull(e, cabac->contexts, slice_type, sub_mb_type);
    return 0;
  });
}

uint32_t TransformSize8x8Flag_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet ab) {
  return OnCabacEngineCopy(engine, [&](CabacLocalEngine *e) CABAC_INLINE_OP {
    // Contexts 399..401, chosen by how many of the two neighbours have the flag set. The decoded
    // flag also goes into ab[2] for the macroblocks that follow.
    return NeighbourFlag(ab, 399, &CABACSEInfo::transform_size_8x8_flag,
                         [&](uint32_t ctxIdx) { return Bin(e, contexts, ctxIdx); });
  });
}

uint32_t TransformSize8x8Flag_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab) {
  return WithCabacLocalEngine(
      cabac, [&](CabacLocalEngine *e) { return TransformSize8x8Flag_AE_Pull(e, cabac->contexts, ab); });
}

namespace {

// Decodes four luma bits, one per 8x8 block, and then a chroma value 0..2, packed as luma + 16 *
// chroma. The result is only returned, not stored in ab[2].
CABAC_ALWAYS_INLINE uint32_t CodedBlockPatternLocal(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab,
                                                    uint32_t chroma_format_idc, uint32_t isAuxPicture,
                                                    uint32_t bottomOfPair) {
  const MbaffLeftCase leftCase = CabacLeftCase(ab, bottomOfPair);
  // The conditions from outside the macroblock, each taken once: blocks 0
  // and 2 adjoin A, blocks 0 and 1 adjoin B; the others adjoin blocks of
  // the current macroblock decoded just before them.
  const uint32_t left0 = CabacCbpLumaCond(ab, Luma8x8LeftBlock(0, leftCase), 0);
  const uint32_t left2 = CabacCbpLumaCond(ab, Luma8x8LeftBlock(2, leftCase), 0);
  const uint32_t above0 = CabacCbpLumaCond(ab, Luma8x8AboveBlock(0), 0);
  const uint32_t above1 = CabacCbpLumaCond(ab, Luma8x8AboveBlock(1), 0);
  CabacContext *luma = &contexts[73];
  // The increment is 1 for the left and 2 for the upper block, each added when that block's
  // condition holds; inside the macroblock this means its bit is clear. With b0 = 1 and above1 =
  // 1, b1 is read on context 73 + 0 + 2 = 75. The order b0 to b3 matters because later blocks use
  // earlier bits.
  const uint32_t b0 = Bin(e, luma, left0 + 2 * above0);
  const uint32_t b1 = Bin(e, luma, (b0 ^ 1) + 2 * above1);
  const uint32_t b2 = Bin(e, luma, left2 + 2 * (b0 ^ 1));
  const uint32_t b3 = Bin(e, luma, (b2 ^ 1) + 2 * (b1 ^ 1));
  const uint32_t lumaBits = b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
  // Without chroma the stream holds no chroma bins, so the function must stop here to keep the
  // engine in step.
  if (chroma_format_idc == 0 || isAuxPicture) return lumaBits;
  // Each neighbour's chroma value read once for both bins.
  const uint32_t chromaA = CabacCbpChromaOf(ab[0]), chromaB = CabacCbpChromaOf(ab[1]);
  uint32_t chroma = 0;
  // The first bin tells whether chroma is nonzero, the second whether it is 1 or 2, and each
  // compares the neighbours with its own threshold. With chromaA = 2 and chromaB = 0 the contexts
  // are 78 and then 82.
  if (Bin(e, contexts, 77 + (chromaA >= 1) + 2 * (chromaB >= 1)))
    chroma = 1 + Bin(e, contexts, 81 + (chromaA >= 2) + 2 * (chromaB >= 2));
  // All four luma bits with chroma 2 give 15 + 32 = 47, the largest value.
  return lumaBits + 16 * chroma;
}

}  // namespace

uint32_t CodedBlockPattern_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet ab,
                                   uint32_t chroma_format_idc, uint32_t isAuxPicture, uint32_t bottomOfPair) {
  return OnCabacEngineCopy(engine, [&](CabacLocalEngine *e) CABAC_INLINE_OP {
    return CodedBlockPatternLocal(e, contexts, ab, chroma_format_idc, isAuxPicture, bottomOfPair);
  });
}

uint32_t CodedBlockPattern_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t chroma_format_idc,
                                   uint32_t isAuxPicture, uint32_t bottomOfPair) {
  return WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) {
    return CodedBlockPattern_AE_Pull(e, cabac->contexts, ab, chroma_format_idc, isAuxPicture, bottomOfPair);
  });
}

// Decodes the QP delta and records it in current, where it selects the first context when that
// record is passed as p in a later call. p may be null, as the test below allows for.
int32_t MbQpDelta_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, const CABACSEInfo *p,
                          CABACSEInfo *current) {
  const uint32_t inc = CabacMbQpDeltaCond(p);
  // This only reports the inconsistency; decoding goes on with the increment already chosen.
  if (p && p->mb_qp_delta != 0 && !inc) {
    DebugFprintf(stderr,
                 "{MbQpDelta_AE_Pull} ERROR: Dquant_Of(cabacSEInfoP) !=0 (qp_delta is nonzero for skipped "
                 "macroblocks!)\n");
  }
  const int32_t value = OnCabacEngineCopy(engine, [&](CabacLocalEngine *e) CABAC_INLINE_OP -> int32_t {
    // A first bin of 0 means no change and ends the element. Otherwise the second bin uses context
    // 62 and the later ones 63.
    if (!Bin(e, contexts, 60 + inc)) return 0;
    // k ones in all; 52 cover -26..25, one more marks a damaged run.
    const uint32_t k = 1 + CabacDecodeUnary(e, &contexts[62], 1, 52);
    // Maps the count of ones to a signed value, odd to positive and even to negative: 1, 2, 3, 4
    // become 1, -1, 2, -2. A count of 52 gives -26, and the bounded maximum of 53 gives 27,
    // outside the legal range.
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  });
  current->mb_qp_delta = value;
  return value;
}

int32_t MbQpDelta_AE_Pull(CabacDecInfo *cabac, const CABACSEInfo *p, CABACSEInfo *current) {
  return WithCabacLocalEngine(cabac,
                              [&](CabacLocalEngine *e) { return MbQpDelta_AE_Pull(e, cabac->contexts, p, current); });
}

namespace {

// Returns the mode 0..3 without storing it; MbPredLocal writes it to both the prediction info and
// the current record.
CABAC_ALWAYS_INLINE uint32_t IntraChromaPredMode_AE_Pull(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab) {
  auto cond = [](const CABACSEInfo *n, int which) -> uint32_t {
    const uint32_t c = CabacChromaPredModeCond(n);
    // The range test only logs. The condition is returned unchanged, so an odd neighbour mode
    // still counts towards the context.
    if (c && n->intra_chroma_pred_mode > 3) {
      if (which == 0)
        DebugFprintf(stderr,
                     "{IntraChromaPredMode_AE_Pull} ERROR: IntraChromaPredMode_Of(cabacSEInfoAB[0]) > 3 "
                     "(intra_chroma_pred_mode from MB_A is out of range!)\n");
      else
        DebugFprintf(stderr,
                     "{IntraChromaPredMode_AE_Pull} ERROR: IntraChromaPredMode_Of(cabacSEInfoAB[1]) > 3 "
                     "(intra_chroma_pred_mode from MB_B is out of range!)\n");
    }
    return c;
  };
  if (!CabacLocalDecision(e, &contexts[64 + cond(ab[0], 0) + cond(ab[1], 1)])) return 0;
  // An increment of 0 keeps both remaining bins on context 67, and the limit of 2 caps the mode at
  // 3 without a terminating bin.
  return 1 + CabacDecodeTruncatedUnary(e, &contexts[67], 0, 2);
}


}  // namespace

uint32_t IntraChromaPredMode_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab) {
  return WithCabacLocalEngine(cabac,
                              [&](CabacLocalEngine *e) { return IntraChromaPredMode_AE_Pull(e, cabac->contexts, ab); });
}

namespace {

// ref_idx and mvd on a register copy of the engine.
CABAC_ALWAYS_INLINE uint32_t RefIdx_AE_Pull(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab, uint32_t blk,
                                         uint32_t layout, uint32_t list, uint32_t bottomOfPair) {
  const MbaffLeftCase leftCase = CabacLeftCase(ab, bottomOfPair);
  // Contexts 54..57: the left condition adds 1 and the upper one 2. The neighbour may lie inside
  // the current macroblock, so the reference indexes of earlier partitions must already be in
  // ab[2].
  uint32_t condA = CabacRefIdxCond(ab, LumaLeftBlock(blk, leftCase), list, layout);
  uint32_t condB = CabacRefIdxCond(ab, LumaAboveBlock(blk), list, layout);
  if (!CabacLocalDecision(e, &contexts[54 + condA + 2 * condB])) return 0;
  // Reads the second bin on context 58 and the rest on 59, so bins 1,1,0 give 2. The bound only
  // limits a damaged run; comparing with the active reference count is left to MbPredLocal and
  // SubMbPredLocal.
  return 1 + CabacDecodeUnary(e, &contexts[58], 1, kCabacMaxRefIdx - 1);
}

// One component of an mvd, its context from the neighbours' sum; stored in
// partition slot `slot` of the current record.
CABAC_ALWAYS_INLINE int MvdComponentLocal(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab,
                                          uint32_t slot, uint32_t component, uint32_t list, uint32_t sum,
                                          int16_t *mvd) {
  // Horizontal and vertical differences have separate context sets, 40..46 and 47..53: the first
  // three serve the first bin, the last four the prefix bins after it.
  const uint32_t offset = component ? 47 : 40;
  int32_t value = 0;
  if (CabacLocalDecision(e, &contexts[offset + CabacMvdCtxInc(sum)])) {
    uint32_t rest;
    // On failure neither *mvd nor the record is written.
    if (CabacDecodeMvdBins(e, &contexts[offset + 3], &rest) != kNoErr) return kErrBadInput;
    // The first bin accounts for 1, so a rest of 3 gives magnitude 4 before the sign is applied.
    // The reserve call must stay right after this unchecked read, ahead of the next decision.
    value = CabacLocalSignedUnchecked(e, int32_t(1 + rest));
    CabacLocalReserve(e, kCabacLocalMinBits);
  }
  // Legal differences fit in 16 bits; the suffix bound keeps the rest finite.
  *mvd = int16_t(value);
  (list ? ab[2]->mvd_l1 : ab[2]->mvd_l0)[slot][component] = int16_t(value);
  return kNoErr;
}

// An unknown layout falls back to the 16x16 one, as in the other table lookups here, and the mask
// keeps the slot within 0..15 for indexing the record.
CABAC_ALWAYS_INLINE uint32_t MvdSlot(uint32_t blk, uint32_t layout) {
  return MacroblockOrderIndexToPartition(layout < kPartitionLayoutRecords ? layout : kLayout16x16, blk) & 15;
}

// |mvd| of both components of partition slot `slot` of the current
// macroblock's record (0 until the partition is decoded).
CABAC_ALWAYS_INLINE void CurrentAbsMvd(CabacSEInfoSet ab, uint32_t slot, uint32_t list, uint32_t abs[2]) {
  const int16_t *v = (list ? ab[2]->mvd_l1 : ab[2]->mvd_l0)[slot & 15];
  // The int16_t is promoted to int before the negation, so -32768 becomes 32768 without overflow.
  abs[0] = uint32_t(v[0] < 0 ? -v[0] : v[0]);
  abs[1] = uint32_t(v[1] < 0 ? -v[1] : v[1]);
}

// The sums of |mvd| of the left and upper neighbours of blk, both
// components: blocks of the current macroblock straight from its record
// under its layout record `rec`, the others through the neighbours' layouts.
CABAC_ALWAYS_INLINE void MvdNeighbourSums(CabacSEInfoSet ab, const PartitionLayoutRecord &rec, uint32_t layout,
                                          uint32_t blk, uint32_t bottomOfPair, uint32_t list, uint32_t sum[2]) {
  // A block with x or y equal to 0 lies on the macroblock's left or upper edge. Only then is the
  // slower lookup in another record needed, and only the left one depends on the pair case.
  const uint32_t x = LumaBlkX(blk), y = LumaBlkY(blk);
  uint32_t a[2], b[2];
  if (x)
    CurrentAbsMvd(ab, rec.partIdxOfBlock[LumaBlkIdxAt(x - 1, y)], list, a);
  else
    CabacAbsMvd(ab, LumaLeftBlock(blk, CabacLeftCase(ab, bottomOfPair)), list, layout, a);
  if (y)
    CurrentAbsMvd(ab, rec.partIdxOfBlock[LumaBlkIdxAt(x, y - 1)], list, b);
  else
    CabacAbsMvd(ab, LumaAboveBlock(blk), list, layout, b);
  // Magnitudes are added, so opposite signs do not cancel: -3 on the left and 5 above give 8.
  sum[0] = a[0] + b[0];
  sum[1] = a[1] + b[1];
}

// Decodes a single component for callers that take them one by one. Both sums are computed and the
// one for component is used; masking keeps blk and component within range.
CABAC_ALWAYS_INLINE int Mvd_AE_Pull(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab, uint32_t blk,
                                 uint32_t layout, uint32_t component, uint32_t list, uint32_t bottomOfPair,
                                 int16_t *mvd) {
  uint32_t sum[2];
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout < kPartitionLayoutRecords ? layout : kLayout16x16];
  MvdNeighbourSums(ab, rec, layout, blk & 15, bottomOfPair, list, sum);
  return MvdComponentLocal(e, contexts, ab, MvdSlot(blk, layout), component & 1, list, sum[component & 1], mvd);
}

// Both components of the mvd of the partition whose first block is blk into
// mv[0], mv[1]. A component's context reads only the same component of
// blocks outside the partition, so both sums are taken before either is
// decoded.
CABAC_ALWAYS_INLINE int MvdPairLocal(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab,
                                     const PartitionLayoutRecord &rec, uint32_t layout, uint32_t blk,
                                     uint32_t bottomOfPair, uint32_t list, int16_t *mv) {
  uint32_t sum[2];
  MvdNeighbourSums(ab, rec, layout, blk, bottomOfPair, list, sum);
  const uint32_t slot = MvdSlot(blk, layout);
  // Component 0 comes first in the stream. If it fails, the second is not read and mv[1] is left
  // as it was.
  if (MvdComponentLocal(e, contexts, ab, slot, 0, list, sum[0], &mv[0]) != kNoErr) return kErrBadInput;
  return MvdComponentLocal(e, contexts, ab, slot, 1, list, sum[1], &mv[1]);
}

}  // namespace

uint32_t RefIdx_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t blk, uint32_t layout, uint32_t list,
                        uint32_t bottomOfPair) {
  return WithCabacLocalEngine(
      cabac, [&](CabacLocalEngine *e) { return RefIdx_AE_Pull(e, cabac->contexts, ab, blk, layout, list, bottomOfPair); });
}

int Mvd_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t blk, uint32_t layout, uint32_t component,
                uint32_t list, uint32_t bottomOfPair, int16_t *mvd) {
  return WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) {
    return Mvd_AE_Pull(e, cabac->contexts, ab, blk, layout, component, list, bottomOfPair, mvd);
  });
}

namespace {

// Largest legal ref_idx. In mode 2 each active entry counts as two, so a minus1 value of 3,
// meaning four entries, allows 0..7.
uint32_t MaxRefIdx(const MbPredInfo *predInfo, uint32_t list, uint32_t mbFieldMode) {
  uint32_t n = list ? predInfo->num_ref_idx_l1_active_minus1 : predInfo->num_ref_idx_l0_active_minus1;
  return mbFieldMode == 2 ? 2 * n + 1 : n;
}

// With one active entry the index carries no information and is absent from the stream. Mode 2
// turns that one entry into two choices, so the index is then present.
bool RefIdxCoded(const MbPredInfo *predInfo, uint32_t list, uint32_t mbFieldMode) {
  return (list ? predInfo->num_ref_idx_l1_active_minus1 : predInfo->num_ref_idx_l0_active_minus1) > 0 ||
         mbFieldMode == 2;
}

int RefIdxOutOfRange(const char *who) {
  DebugFprintf(stderr, "{%s} ERROR: ref_idx > num_ref_idx_active_minus1, will bail ...\n", who);
  return kErrBadInput;
}

// Reads the prediction data of a macroblock without sub-macroblocks. Intra modes fill the
// predicted-mode fields and return early; otherwise all reference indexes are read, then all
// vector differences. The caller must have set the mode, the partition count, each partition's
// mode and the layout in parts[0] beforehand.
CABAC_ALWAYS_INLINE int MbPredLocal(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab,
                                    uint32_t mbFieldMode, MbPredInfo *predInfo, uint32_t isAuxPicture,
                                    uint32_t bottomOfPair) {
  CABACSEInfo *cur = ab[2];
  const uint32_t mode = predInfo->mbPredMode;
  if (mode == kPredMode_Intra_4x4 || mode == kPredMode_Intra_8x8 || mode == kPredMode_Intra_16x16) {
    if (mode != kPredMode_Intra_16x16) {
      const bool is4x4 = mode == kPredMode_Intra_4x4;
      uint8_t *flags = is4x4 ? predInfo->prev_intra4x4_pred_mode_flag : predInfo->prev_intra8x8_pred_mode_flag;
      uint8_t *rem = is4x4 ? predInfo->rem_intra4x4_pred_mode : predInfo->rem_intra8x8_pred_mode;
      for (int i = 0; i < (is4x4 ? 16 : 4); ++i) {
        flags[i] = uint8_t(Bin(e, contexts, 68));
        if (!flags[i]) {
          // The three bits arrive lowest first, so bins 1,1,0 give 3. They are present only when
          // the flag is 0; otherwise rem[i] keeps its previous content.
          uint32_t b0 = Bin(e, contexts, 69), b1 = Bin(e, contexts, 69), b2 = Bin(e, contexts, 69);
          rem[i] = uint8_t(b0 + 2 * b1 + 4 * b2);
        }
      }
    }
    if (predInfo->chroma_format_idc != 0 && !isAuxPicture) {
      uint32_t chromaMode = IntraChromaPredMode_AE_Pull(e, contexts, ab);
      predInfo->intra_chroma_pred_mode = uint8_t(chromaMode);
      cur->intra_chroma_pred_mode = uint8_t(chromaMode);
    }
    return kNoErr;
  }

  MbPartEntry *parts = predInfo->interMbParts.uu;
  // The first entry carries the layout for the whole macroblock. It maps 4x4 blocks to partitions
  // and is needed both to find each partition's first block and to look up neighbours.
  const uint32_t layout = parts[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout < kPartitionLayoutRecords ? layout : kLayout16x16];
  // A macroblock has sixteen 4x4 blocks, so there cannot be more partitions than that; the cap
  // also bounds the indexing below.
  const uint32_t numParts = predInfo->numMbPart > 16 ? 16 : predInfo->numMbPart;
  auto firstBlock = [&](uint32_t part, uint32_t *blk) {
    *blk = rec.firstBlockOfPart[part];
    // A value of 16 or more means that the layout has no block for this partition. The callers
    // then read no bins for it and keep index 0 or a zero vector.
    if (*blk < 16) return true;
    DebugFprintf(stderr,
                 "{MbPred_AE_Pull} ERROR: mbPartsPtr->uu[0].u.map4x4ToPartIdx.MacroblockOrderIndexToPartition("
                 "the4x4BlkIdx) != mbPartIdx !\n");
    return false;
  };
  // The stream holds the indexes of list 0, then those of list 1, and only then the vector
  // differences in the same list order, so these loops cannot be merged.
  for (uint32_t list = 0; list < 2; ++list) {
    const bool coded = RefIdxCoded(predInfo, list, mbFieldMode);
    const uint32_t maxRef = MaxRefIdx(predInfo, list, mbFieldMode);
    for (uint32_t part = 0; part < numParts; ++part) {
      uint32_t value = kRefIdxNone, blk;
      if (CabacPredModeUsesList(parts[part].mbPartPredMode, list)) {
        // A used list whose index is not in the stream refers to entry 0, while an unused list
        // keeps kRefIdxNone.
        value = 0;
        if (coded && firstBlock(part, &blk)) {
          value = RefIdx_AE_Pull(e, contexts, ab, blk, layout, list, bottomOfPair);
          // Checked before the narrowing to uint8_t and before the stores, so an index that is too
          // large reaches neither the partition entry nor the record.
          if (value > maxRef) return RefIdxOutOfRange("MbPred_AE_Pull");
        }
      }
      (list ? parts[part].refIdxL1 : parts[part].refIdxL0) = uint8_t(value);
      (list ? cur->ref_idx_l1 : cur->ref_idx_l0)[part] = uint8_t(value);
    }
  }
  for (uint32_t list = 0; list < 2; ++list) {
    for (uint32_t part = 0; part < numParts; ++part) {
      int16_t *mv = list ? parts[part].mvL1 : parts[part].mvL0;
      uint32_t blk;
      if (!CabacPredModeUsesList(parts[part].mbPartPredMode, list) || !firstBlock(part, &blk)) {
        // Only the partition entry is cleared. The record's slot is not written, and CurrentAbsMvd
        // counts on it already being 0.
        mv[0] = mv[1] = 0;
        continue;
      }
      if (MvdPairLocal(e, contexts, ab, rec, layout, blk, bottomOfPair, list, mv) != kNoErr) return kErrBadInput;
    }
  }
  return kNoErr;
}

// Counterpart of MbPredLocal for macroblocks split into four 8x8 parts. Each part has one
// reference index per list but up to four vector differences, so indexes are spread over all slots
// of the part while vectors are read slot by slot.
CABAC_ALWAYS_INLINE int SubMbPredLocal(CabacLocalEngine *e, CabacContext *contexts, CabacSEInfoSet ab,
                                       uint32_t mb_type_table, uint32_t mb_type, const uint32_t sub_mb_type[4],
                                       const uint32_t subMbPredMode[4], const uint32_t numSubMbPart[4],
                                       uint32_t mbFieldMode, MbPredInfo *predInfo, uint32_t bottomOfPair) {
  // This only logs; decoding continues, and any table other than B is then handled like P.
  if (mb_type_table != kMBType_P_SP && mb_type_table != kMBType_B)
    DebugFprintf(stderr,
                 "{SubMbPred_AE_Pull} ERROR:  mb_type_table != kMBType_P_SP && mb_type_table != kMBType_B  !\n");
  CABACSEInfo *cur = ab[2];
  MbPartEntry *parts = predInfo->interMbParts.uu;
  const uint32_t layout = parts[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout < kPartitionLayoutRecords ? layout : kLayout16x16];
  const bool isB = mb_type_table == kMBType_B;
  // For this type every reference index is 0 by definition and none is coded, whatever the active
  // count is.
  const bool ref0 = mb_type_table == kMBType_P_SP && mb_type == kMBTypeIndex_P_8x8ref0;

  // First entry (slot) of each sub-macroblock; slots run consecutively.
  uint32_t firstSlot[5] = {0};
  // Part counts of 1, 2, 4, 1 give the starts 0, 1, 3, 7 and the end 8. Capping each at 4 keeps
  // the last end at 16 or below.
  for (int i = 0; i < 4; ++i) firstSlot[i + 1] = firstSlot[i] + (numSubMbPart[i] > 4 ? 4 : numSubMbPart[i]);
  auto takesPart = [&](int i, uint32_t list) {
    // In B macroblocks sub type 0 is direct: it has neither indexes nor vector differences in the
    // stream, so it is skipped for both lists whatever its mode says.
    return !(isB && sub_mb_type[i] == 0) && CabacPredModeUsesList(subMbPredMode[i], list);
  };

  for (uint32_t list = 0; list < 2; ++list) {
    const bool coded = !ref0 && RefIdxCoded(predInfo, list, mbFieldMode);
    const uint32_t maxRef = MaxRefIdx(predInfo, list, mbFieldMode);
    for (int i = 0; i < 4; ++i) {
      uint32_t value = kRefIdxNone;
      if (takesPart(i, list)) {
        value = 0;
        if (coded) {
          // Each 8x8 part covers four consecutive 4x4 blocks, so part 2 starts at block 8.
          value = RefIdx_AE_Pull(e, contexts, ab, uint32_t(4 * i), layout, list, bottomOfPair);
          if (value > maxRef) return RefIdxOutOfRange("SubMbPred_AE_Pull");
        }
      }
      // Every slot of the part gets the index, because neighbour lookups go by slot. It must be
      // stored before the next part is read, whose context may depend on it.
      for (uint32_t s = firstSlot[i]; s < firstSlot[i + 1]; ++s) {
        (list ? parts[s].refIdxL1 : parts[s].refIdxL0) = uint8_t(value);
        (list ? cur->ref_idx_l1 : cur->ref_idx_l0)[s] = uint8_t(value);
      }
    }
  }
  for (uint32_t list = 0; list < 2; ++list) {
    for (int i = 0; i < 4; ++i) {
      for (uint32_t s = firstSlot[i]; s < firstSlot[i + 1]; ++s) {
        int16_t *mv = list ? parts[s].mvL1 : parts[s].mvL0;
        uint32_t blk = rec.firstBlockOfPart[s];
        if (!takesPart(i, list) || blk >= 16) {
          // Skipping an unused part is normal and silent; the message is for a part that should
          // have a vector but has no block in the layout.
          if (takesPart(i, list))
            DebugFprintf(stderr,
                         "{SubMbPred_AE_Pull} ERROR:  mbPartsPtr->uu[0].u.map4x4ToPartIdx."
                         "MacroblockOrderIndexToPartition(the4x4BlkIdx) != subMbGlobIdx !\n");
          mv[0] = mv[1] = 0;
          continue;
        }
        if (MvdPairLocal(e, contexts, ab, rec, layout, blk, bottomOfPair, list, mv) != kNoErr)
          return kErrBadInput;
      }
    }
  }
  return kNoErr;
}

}  // namespace

// mb_pred and sub_mb_pred on a register copy of the engine, handed back once
// per macroblock.
int MbPred_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet ab, uint32_t mbFieldMode,
                   MbPredInfo *predInfo, uint32_t isAuxPicture, uint32_t bottomOfPair) {
  // The status of the inner function is passed through. An error can leave predInfo and the
  // current record partly filled, since values are stored as they are decoded.
  return OnCabacEngineCopy(engine, [&](CabacLocalEngine *e) CABAC_INLINE_OP {
    return MbPredLocal(e, contexts, ab, mbFieldMode, predInfo, isAuxPicture, bottomOfPair);
  });
}

int MbPred_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t mbFieldMode, uint32_t framePicture,
                   MbPredInfo *predInfo, uint32_t isAuxPicture, uint32_t bottomOfPair) {
  (void)framePicture;
  // Sets up the local engine once for the whole element group, so the many short reads inside do
  // not each load and store the decoder state.
  return WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) {
    return MbPred_AE_Pull(e, cabac->contexts, ab, mbFieldMode, predInfo, isAuxPicture, bottomOfPair);
  });
}

int SubMbPred_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet ab, uint32_t mb_type_table,
                      uint32_t mb_type, const uint32_t sub_mb_type[4], const uint32_t subMbPredMode[4],
                      const uint32_t numSubMbPart[4], uint32_t mbFieldMode, MbPredInfo *predInfo,
                      uint32_t bottomOfPair) {
  return OnCabacEngineCopy(engine, [&](CabacLocalEngine *e) CABAC_INLINE_OP {
    return SubMbPredLocal(e, contexts, ab, mb_type_table, mb_type, sub_mb_type, subMbPredMode, numSubMbPart,
                          mbFieldMode, predInfo, bottomOfPair);
  });
}

int SubMbPred_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet ab, uint32_t mb_type_table, uint32_t mb_type,
                      const uint32_t sub_mb_type[4], const uint32_t subMbPredMode[4], const uint32_t numSubMbPart[4],
                      uint32_t mbFieldMode, uint32_t framePicture, MbPredInfo *predInfo, uint32_t bottomOfPair) {
  (void)framePicture;
  // As with MbPred_AE_Pull, the engine is loaded once around all four parts and both lists, and
  // the status comes back to the caller.
  return WithCabacLocalEngine(cabac, [&](CabacLocalEngine *e) {
    return SubMbPred_AE_Pull(e, cabac->contexts, ab, mb_type_table, mb_type, sub_mb_type, subMbPredMode,
                             numSubMbPart, mbFieldMode, predInfo, bottomOfPair);
  });
}
