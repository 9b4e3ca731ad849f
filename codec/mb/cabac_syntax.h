// CABAC decoding of the macroblock-level syntax elements: mb_skip_flag,
// mb_field_decoding_flag, mb_type, sub_mb_type, transform_size_8x8_flag,
// coded_block_pattern, mb_qp_delta, the intra prediction modes,
// intra_chroma_pred_mode, ref_idx and mvd.
//
// Every decoder takes the neighbour set `cabacSEInfoAB`: [0] the left
// macroblock A, [1] the upper macroblock B, [2] the current macroblock, [3]
// the other macroblock of the left pair (MBAFF only); null where a neighbour
// is not available. Contexts are selected from those records, and what is
// decoded is written back into the current one.
//
// Runs of bins are bounded by the largest legal value, so damaged data can
// never keep a decoder reading.
#pragma once

#include <cstdint>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/mb/block_neighbours.h"
#include "codec/mb/cabac_engine.h"
#include "codec/mb/mb_context.h"

typedef CABACSEInfo *const *CabacSEInfoSet;

// Binarisations.
// k-th order Exp-Golomb suffix from bypass bins: while a bin is 1, 2^k is
// added and k grows; then k bins, most significant first, are added. Returns
// 0, or -1 for a prefix run beyond any legal value (k would exceed
// kCabacMaxExpGolombOrder; *value is then left as it was).
int CabacDecodeExpGolombBypass(uint32_t k, CabacDecInfo *cabac, uint32_t *value);
constexpr uint32_t kCabacMaxExpGolombOrder = 24;
// The same on the engine copy of a caller: the body that the mvd and level
// suffixes run, inline so that the copy stays in registers (the form on the
// engine record above wraps it). The unary prefix is read bin by bin, then
// the k + prefix suffix bins in one run.
CABAC_ALWAYS_INLINE int CabacDecodeExpGolombBypass(uint32_t k, CabacLocalEngine *e, uint32_t *value) {
  uint32_t v = 0;
  while (CabacLocalBypass(e)) {
    if (k >= kCabacMaxExpGolombOrder) {
      DebugFprintf(stderr, "{CabacDecodeExpGolombBypass} ERROR: k >= kCabacMaxExpGolombOrder, will bail ...\n");
      return kErrBadInput;
    }
    v += 1u << k;
    ++k;
  }
  if (k) v += CabacLocalBypassBins(e, int(k));
  *value = v;
  return kNoErr;
}

uint32_t MbSkipFlag_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t slice_type);
uint32_t MbFieldDecodingFlag_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB);
// The coded mb_type of the slice type; -666 for SI slices.
int MbType_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t slice_type, uint32_t *mb_type);
uint32_t OneSubMbType_AE_Pull(CabacDecInfo *cabac, uint32_t isBSlice);
void SubMbType_AE_Pull(CabacDecInfo *cabac, uint32_t slice_type, uint32_t sub_mb_type[4]);
uint32_t TransformSize8x8Flag_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB);
// Luma bits + 16 x chroma value.
uint32_t CodedBlockPattern_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t chroma_format_idc,
                                   uint32_t isAuxPicture, uint32_t bottomOfPair);
// Stores and returns mb_qp_delta; a damaged run yields a value outside
// -26..25, which the slice body refuses.
int32_t MbQpDelta_AE_Pull(CabacDecInfo *cabac, const CABACSEInfo *cabacSEInfoP, CABACSEInfo *current);
uint32_t IntraChromaPredMode_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB);
// One ref_idx of the partition whose first 4x4 block is blk; at most
// kCabacMaxRefIdx.
uint32_t RefIdx_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t blk, uint32_t layout,
                        uint32_t list, uint32_t bottomOfPair);
constexpr uint32_t kCabacMaxRefIdx = 32;
// One mvd component, stored at mvd_lX[slot of blk][component] of the current
// record. Returns 0 or -1 (suffix beyond any legal value).
int Mvd_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t blk, uint32_t layout, uint32_t component,
                uint32_t list, uint32_t bottomOfPair, int16_t *mvd);

// mb_pred and sub_mb_pred. Return 0, or -1 for a ref_idx beyond the active
// list (2 x num_ref_idx_lX_active_minus1 + 1 in a field macroblock of an
// MBAFF frame) or a damaged mvd.
int MbPred_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t mbFieldMode, uint32_t framePicture,
                   MbPredInfo *predInfo, uint32_t isAuxPicture, uint32_t bottomOfPair);
int SubMbPred_AE_Pull(CabacDecInfo *cabac, CabacSEInfoSet cabacSEInfoAB, uint32_t mb_type_table, uint32_t mb_type,
                      const uint32_t sub_mb_type[4], const uint32_t subMbPredMode[4], const uint32_t numSubMbPart[4],
                      uint32_t mbFieldMode, uint32_t framePicture, MbPredInfo *predInfo, uint32_t bottomOfPair);

// The same decoders on the engine copy of a caller that decodes a whole
// macroblock on one copy (contexts: the slice's context array). The forms
// on CabacDecInfo above run these on a copy of their own.
int MbType_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet cabacSEInfoAB, uint32_t slice_type,
                   uint32_t *mb_type);
void SubMbType_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, uint32_t slice_type, uint32_t sub_mb_type[4]);
uint32_t TransformSize8x8Flag_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet cabacSEInfoAB);
uint32_t CodedBlockPattern_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet cabacSEInfoAB,
                                   uint32_t chroma_format_idc, uint32_t isAuxPicture, uint32_t bottomOfPair);
int32_t MbQpDelta_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, const CABACSEInfo *cabacSEInfoP,
                          CABACSEInfo *current);
int MbPred_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet cabacSEInfoAB,
                   uint32_t mbFieldMode, MbPredInfo *predInfo, uint32_t isAuxPicture, uint32_t bottomOfPair);
int SubMbPred_AE_Pull(CabacLocalEngine *engine, CabacContext *contexts, CabacSEInfoSet cabacSEInfoAB,
                      uint32_t mb_type_table, uint32_t mb_type, const uint32_t sub_mb_type[4],
                      const uint32_t subMbPredMode[4], const uint32_t numSubMbPart[4], uint32_t mbFieldMode,
                      MbPredInfo *predInfo, uint32_t bottomOfPair);

// How the left pair relates to the current macroblock, from the field flags
// of the records (frame and field pictures: the flags agree).
inline MbaffLeftCase CabacLeftCase(CabacSEInfoSet cabacSEInfoAB, uint32_t bottomOfPair) {
  if (!cabacSEInfoAB[0]) return kLeftSameKind;
  return LeftCaseOf(cabacSEInfoAB[2]->mb_field_decoding_flag != 0, cabacSEInfoAB[0]->mb_field_decoding_flag != 0,
                    bottomOfPair != 0);
}

// Classes of a neighbour's record.
inline bool CabacIsIPCM(const CABACSEInfo *info) {
  return info->mb_type_table == kMBType_I && info->mb_type == kMBTypeIndex_I_PCM;
}
inline bool CabacIsSkip(const CABACSEInfo *info) {
  return info->mb_type_table == kMBType_P_Skip || info->mb_type_table == kMBType_B_Skip;
}
inline bool CabacIsIntra(const CABACSEInfo *info) {
  return info->mb_type_table == kMBType_I || info->mb_type_table == kMBType_SI;
}
inline bool CabacIsIntra16x16(const CABACSEInfo *info) {
  return info->mb_type_table == kMBType_I && info->mb_type >= 1 && info->mb_type <= 24;
}

// Neighbour conditions of the context selection, shared by the parsers and
// the encoder's writers so that both sides always pick the same context.
inline bool CabacPredModeUsesList(uint32_t mode, uint32_t list) {
  return mode == kPredMode_BiPred || mode == (list ? kPredMode_Pred_L1 : kPredMode_Pred_L0);
}
inline uint32_t CabacMbSkipFlagCond(const CABACSEInfo *n) { return n && n->mb_skip_flag != 1 ? 1 : 0; }
// mb_type in I slices: the neighbour is not I_NxN; in B slices: it is none
// of B_Skip, P_Skip and B_Direct_16x16.
inline uint32_t CabacMbTypeCondI(const CABACSEInfo *n) {
  return n && !(n->mb_type_table == kMBType_I && n->mb_type == kMBTypeIndex_I_NxN) ? 1 : 0;
}
inline uint32_t CabacMbTypeCondB(const CABACSEInfo *n) {
  return n && !CabacIsSkip(n) && !(n->mb_type_table == kMBType_B && n->mb_type == kMBTypeIndex_B_Direct_16x16) ? 1
                                                                                                              : 0;
}
inline uint32_t CabacChromaPredModeCond(const CABACSEInfo *n) {
  if (!n || !CabacIsIntra(n) || CabacIsIPCM(n)) return 0;
  return n->intra_chroma_pred_mode != 0 && n->intra_chroma_pred_mode != 255 ? 1 : 0;
}
// coded_block_pattern luma: 1 when the adjoining 8x8 block carries no
// coefficients; currentLuma holds the bits of the current macroblock coded
// so far.
inline uint32_t CabacCbpLumaCond(CabacSEInfoSet ab, const NeighbourBlock &nb, uint32_t currentLuma) {
  if (nb.mb == kNbCurrent) return ((currentLuma >> nb.blk) & 1) ? 0 : 1;
  const CABACSEInfo *n = ab[nb.mb];
  if (!n || CabacIsIPCM(n)) return 0;
  if (CabacIsSkip(n)) return 1;
  return ((n->CodedBlockPatternLuma >> nb.blk) & 1) ? 0 : 1;
}
// coded_block_pattern chroma: the chroma value a neighbour counts with (0
// when absent or skipped, 2 for I_PCM), and whether it is atLeast (1 or 2)
// or more.
inline uint32_t CabacCbpChromaOf(const CABACSEInfo *n) {
  if (!n || CabacIsSkip(n)) return 0;
  if (CabacIsIPCM(n)) return 2;
  return n->CodedBlockPatternChroma != 255 ? n->CodedBlockPatternChroma : 0;
}
inline uint32_t CabacCbpChromaCond(const CABACSEInfo *n, uint32_t atLeast) {
  return CabacCbpChromaOf(n) >= atLeast ? 1 : 0;
}
// mb_qp_delta: the previous macroblock in decoding order has a residual and
// a non-zero mb_qp_delta.
inline uint32_t CabacMbQpDeltaCond(const CABACSEInfo *p) {
  if (!p || CabacIsSkip(p) || CabacIsIPCM(p)) return 0;
  const bool noResidual = !CabacIsIntra16x16(p) &&
                          (p->CodedBlockPatternLuma == 0 || p->CodedBlockPatternLuma == 255) &&
                          (p->CodedBlockPatternChroma == 0 || p->CodedBlockPatternChroma == 255);
  return !noResidual && p->mb_qp_delta != 0 ? 1 : 0;
}
// ctxIdxInc of the first mvd bin from the sum of the neighbours' |mvd|.
inline uint32_t CabacMvdCtxInc(uint32_t sum) { return sum < 3 ? 0 : sum <= 32 ? 1 : 2; }

// Partition slot of a 4x4 block in a record: the current macroblock's layout
// is passed in, a neighbour's is read through its partition pointer.
inline uint32_t CabacPartitionSlot(const CABACSEInfo *info, uint32_t blk, bool current, uint32_t currentLayout) {
  uint32_t layout = current ? currentLayout : (info->mbPartsEnc ? info->mbPartsEnc[0].u.map4x4ToPartIdx : kLayout16x16);
  if (layout >= kPartitionLayoutRecords) layout = kLayout16x16;
  return MacroblockOrderIndexToPartition(layout, blk) & 15;
}

// ref_idx: the neighbouring block's partition uses the list with an index
// above 0 (a frame macroblock reads a field neighbour's index in field units).
inline uint32_t CabacRefIdxCond(CabacSEInfoSet ab, const NeighbourBlock &nb, uint32_t list, uint32_t layout) {
  const CABACSEInfo *n = ab[nb.mb];
  if (!n) return 0;
  const bool current = nb.mb == kNbCurrent;
  if (!current && (CabacIsIntra(n) || CabacIsSkip(n))) return 0;
  const uint32_t slot = CabacPartitionSlot(n, nb.blk, current, layout);
  if (!CabacPredModeUsesList(n->partPredMode[slot], list)) return 0;
  const uint32_t value = list ? n->ref_idx_l1[slot] : n->ref_idx_l0[slot];
  if (value == kRefIdxNone) return 0;
  const uint32_t threshold = (!current && !ab[2]->mb_field_decoding_flag && n->mb_field_decoding_flag) ? 1 : 0;
  return value > threshold ? 1 : 0;
}

// mvd: |mvd| of both components of the neighbouring block (0 for skipped,
// intra and B_Direct_16x16 macroblocks), the vertical one scaled to the
// current macroblock's frame or field units.
inline void CabacAbsMvd(CabacSEInfoSet ab, const NeighbourBlock &nb, uint32_t list, uint32_t layout, uint32_t abs[2]) {
  abs[0] = abs[1] = 0;
  const CABACSEInfo *n = ab[nb.mb];
  if (!n) return;
  const bool current = nb.mb == kNbCurrent;
  if (!current && !(n->mb_type_table == kMBType_P_SP || (n->mb_type_table == kMBType_B && n->mb_type != 0))) return;
  const uint32_t slot = CabacPartitionSlot(n, nb.blk, current, layout);
  const int16_t *v = list ? n->mvd_l1[slot] : n->mvd_l0[slot];
  abs[0] = uint32_t(v[0] < 0 ? -v[0] : v[0]);
  uint32_t a = uint32_t(v[1] < 0 ? -v[1] : v[1]);
  if (!current) {
    const bool curField = ab[2]->mb_field_decoding_flag != 0, nField = n->mb_field_decoding_flag != 0;
    if (curField && !nField) a >>= 1;
    if (!curField && nField) a <<= 1;
  }
  abs[1] = a;
}
// The same for one component.
inline uint32_t CabacAbsMvdComp(CabacSEInfoSet ab, const NeighbourBlock &nb, uint32_t list, uint32_t component,
                                uint32_t layout) {
  uint32_t abs[2];
  CabacAbsMvd(ab, nb, list, layout, abs);
  return abs[component & 1];
}
