/*
 * Reads one macroblock's prediction syntax from the bitstream into MbPredInfo. Each parser first
 * checks whether the prediction mode or type table suits it, then takes either the intra path,
 * which ends in PullMbLayerIntraPredModes, or the inter path, which reads reference indices before
 * motion-vector differences and list 0 before list 1. The inter paths read through a local
 * BitstreamCursor, and the caller's Bitstream moves on only when Store is called. The mode and
 * count of each partition decide how many codes are consumed, so a wrong set-up shifts every later
 * read.
 */
#include "codec/mb/cavlc_syntax.h"

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/syntax/bit_reader.h"

namespace {

// True for an auxiliary picture with decodeAlpha 1 or 3. Such a pass carries no
// intra_chroma_pred_mode, so PullMbLayerIntraPredModes must not read one.
inline bool IsAuxPass(int32_t decodeAlpha, uint32_t isAuxPicture) {
  return (decodeAlpha == 1 || decodeAlpha == 3) && isAuxPicture;
}

inline bool IsIntraMode(uint32_t mode) {
  return mode == kPredMode_Intra_4x4 || mode == kPredMode_Intra_16x16 || mode == kPredMode_Intra_8x8;
}

// A bi-predicted partition satisfies both tests, so it takes part in the list 0 pass and again in
// the list 1 pass.
inline bool UsesL0(uint32_t mode) { return mode == kPredMode_Pred_L0 || mode == kPredMode_BiPred; }
inline bool UsesL1(uint32_t mode) { return mode == kPredMode_Pred_L1 || mode == kPredMode_BiPred; }

// Intra modes and chroma mode; -1 for a chroma mode beyond 3.
int PullIntra(Bitstream *bs, MbPredInfo *predInfo, int32_t decodeAlpha, uint32_t isAuxPicture, const char *who) {
  // Outside the auxiliary pass both values become 0, so decodeAlpha 2, for example, is passed on
  // as 0. PullMbLayerIntraPredModes repeats the test and reaches the same answer.
  if (!IsAuxPass(decodeAlpha, isAuxPicture)) decodeAlpha = 0, isAuxPicture = 0;
  PullMbLayerIntraPredModes(bs, predInfo->mbPredMode, predInfo, decodeAlpha, isAuxPicture,
                            predInfo->chroma_format_idc);
  // When no chroma mode was read (auxiliary pass or monochrome), this tests the value the field
  // held on entry.
  if (predInfo->intra_chroma_pred_mode > 3) {
    DebugFprintf(stderr, "{%s} ERROR: intra_chroma_pred_mode > 3, will bail ...\n", who);
    return kErrBadInput;
  }
  return kNoErr;
}

// Reads the horizontal difference, then the vertical one, in stream order. These are differences
// only; no predictor is added here.
void ReadMvd(BitstreamCursor &c, int16_t *mv) {
  // Legal differences fit in 16 bits.
  mv[0] = int16_t(c.ReadSe());
  mv[1] = int16_t(c.ReadSe());
}

// Truncated Exp-Golomb code. With range 1 it is a single inverted bit: 1 gives 0 and 0 gives 1. A
// larger range uses plain ue(v), which can exceed the range, so callers must compare the result
// themselves.
uint32_t ReadTe(BitstreamCursor &c, uint32_t range) {
  if (range == 1) return 1 - c.ReadFlag();
  return c.ReadUe();
}

// The ref_idx pass of one list over the partitions; 0 or -1.
int PullRefIdxPass(BitstreamCursor &c, MbPredInfo *predInfo, uint32_t list, uint32_t mbFieldMode, const char *message) {
  const uint32_t n = list ? predInfo->num_ref_idx_l1_active_minus1 : predInfo->num_ref_idx_l0_active_minus1;
  // With a single active reference there is nothing to choose, so no bits are read and the entries
  // keep the indices they had. A field macroblock (mode 2) still has a choice, because each frame
  // offers two fields.
  if (!(n > 0 || mbFieldMode == 2)) return kNoErr;
  // The largest legal index. With n = 2 it is 2 for a frame macroblock and 5 for a field
  // macroblock; with n = 0 a field macroblock gets 1, the one-bit form of ReadTe.
  const uint32_t range = mbFieldMode == 2 ? 2 * n + 1 : n;
  const uint32_t numParts = predInfo->numMbPart > 16 ? 16 : predInfo->numMbPart;
  for (uint32_t part = 0; part < numParts; ++part) {
    MbPartEntry &e = predInfo->interMbParts.uu[part];
    uint8_t &ref = list ? e.refIdxL1 : e.refIdxL0;
    if (!(list ? UsesL1(e.mbPartPredMode) : UsesL0(e.mbPartPredMode))) {
      // A partition that does not use this list consumes no bits, but its index must be marked as
      // absent.
      ref = kRefIdxNone;
      continue;
    }
    uint32_t value = ReadTe(c, range);
    // The second test keeps a parsed index from being mistaken for the kRefIdxNone marker once it
    // is stored in a byte.
    if (value > range || value >= kRefIdxNone) {
      DebugFprintf(stderr, "%s", message);
      return kErrBadInput;
    }
    ref = uint8_t(value);
  }
  return kNoErr;
}

// The stream holds the list 0 differences of all partitions before the first list 1 difference, so
// the two loops cannot be merged. A partition outside a list keeps its old vector there, unlike in
// PullSubMvdPasses, which writes zeros.
void PullMvdPasses(BitstreamCursor &c, MbPredInfo *predInfo, bool list1) {
  const uint32_t numParts = predInfo->numMbPart > 16 ? 16 : predInfo->numMbPart;
  for (uint32_t part = 0; part < numParts; ++part) {
    MbPartEntry &e = predInfo->interMbParts.uu[part];
    if (UsesL0(e.mbPartPredMode)) ReadMvd(c, e.mvL0);
  }
  if (!list1) return;
  for (uint32_t part = 0; part < numParts; ++part) {
    MbPartEntry &e = predInfo->interMbParts.uu[part];
    if (UsesL1(e.mbPartPredMode)) ReadMvd(c, e.mvL1);
  }
}

// First entry of each sub-macroblock; entries follow one another.
void SubMbFirstEntries(const uint32_t numSubMbPart[4], uint32_t first[5]) {
  // first[i] to first[i + 1] - 1 are the entries of sub-macroblock i. Counts 1, 2, 4, 1 give first
  // = 0, 1, 3, 7, 8.
  first[0] = 0;
  for (int i = 0; i < 4; ++i) {
    // The limit of 4 keeps first[4] at 16 or below, which bounds the entries the callers write.
    uint32_t n = numSubMbPart[i] > 4 ? 4 : numSubMbPart[i];
    first[i + 1] = first[i] + n;
  }
}

// The mvd passes of sub_mb_pred: a sub-macroblock that does not take part
// in a list gets zero differences there.
void PullSubMvdPasses(BitstreamCursor &c, MbPredInfo *predInfo, bool isB, const uint32_t sub_mb_type[4],
                      const uint32_t subMbPredMode[4], const uint32_t numSubMbPart[4], bool list1) {
  uint32_t first[5];
  SubMbFirstEntries(numSubMbPart, first);
  for (uint32_t list = 0; list < (list1 ? 2u : 1u); ++list)
    for (int i = 0; i < 4; ++i) {
      // Type 0 means direct only in a B macroblock. The isB test comes first also because the
      // P-slice caller passes a null sub_mb_type.
      bool direct = isB && sub_mb_type && sub_mb_type[i] == 0;
      // A sub-macroblock sits out a list when its mode names only the other list. Bi-prediction
      // matches neither constant and so is read in both passes.
      bool skip = direct || subMbPredMode[i] == (list ? kPredMode_Pred_L0 : kPredMode_Pred_L1) ||
                  subMbPredMode[i] == kPredMode_Direct;
      for (uint32_t s = first[i]; s < first[i + 1]; ++s) {
        int16_t *mv = list ? predInfo->interMbParts.uu[s].mvL1 : predInfo->interMbParts.uu[s].mvL0;
        if (skip) {
          mv[0] = mv[1] = 0;
        } else {
          ReadMvd(c, mv);
        }
      }
    }
}

}  // namespace

// The same code as ReadTe, but read straight from the Bitstream. It does not check the value
// against the range. Do not call it while a cursor on the same Bitstream holds reads that are not
// yet stored.
uint32_t ReadRefIdxTe(Bitstream *bs, uint32_t range) {
  if (range == 1) return 1 - BitstreamReadBits(bs, 1);
  return BitstreamReadUe(bs);
}

void PullMbLayerIntraPredModes(Bitstream *bs, uint32_t mbPredMode, MbPredInfo *predInfo, int32_t decodeAlpha,
                               uint32_t isAuxPicture, uint32_t chroma_format_idc) {
  BitstreamCursor c(bs);
  if (mbPredMode == kPredMode_Intra_4x4 || mbPredMode == kPredMode_Intra_8x8) {
    // Intra 4x4 has 16 flag and mode pairs, intra 8x8 has 4. Intra 16x16 has none and goes
    // straight to the chroma mode.
    const bool is4x4 = mbPredMode == kPredMode_Intra_4x4;
    uint8_t *flags = is4x4 ? predInfo->prev_intra4x4_pred_mode_flag : predInfo->prev_intra8x8_pred_mode_flag;
    uint8_t *rem = is4x4 ? predInfo->rem_intra4x4_pred_mode : predInfo->rem_intra8x8_pred_mode;
    for (int i = 0; i < (is4x4 ? 16 : 4); ++i) {
      // One flag, and when it is 0 the three bits of the mode that follow.
      const uint32_t top = c.Peek32() >> 28;
      // The window holds the flag in bit 3 and the candidate mode in bits 0 to 2. Bits 0101 give
      // flag 0 and mode 5 and consume four bits; bits 1xxx give flag 1 and consume one.
      flags[i] = uint8_t(top >> 3);
      if (top >> 3) {
        // The rem entry keeps its old content here, so it has a meaning only where the flag is 0.
        c.Skip(1);
      } else {
        rem[i] = uint8_t(top & 7);
        c.Skip(4);
      }
    }
  }
  if (!IsAuxPass(decodeAlpha, isAuxPicture) && chroma_format_idc != 0) {
    const uint32_t mode = c.ReadUe();
    // Clipping comes before the narrowing to a byte; otherwise a code of 256 would wrap to 0 and
    // pass the check for values above 3 in PullIntra.
    predInfo->intra_chroma_pred_mode = uint8_t(mode > 255 ? 255 : mode);
  }
  c.Store(bs);
}

int PullMbLayerMbPartitionDetails(int32_t decodeAlpha, Bitstream *bs, uint32_t mbFieldMode, uint32_t isAuxPicture,
                                  MbPredInfo *predInfo) {
  // The intra branch returns before a cursor is made here, because PullMbLayerIntraPredModes opens
  // and stores its own on the same Bitstream.
  if (IsIntraMode(predInfo->mbPredMode))
    return PullIntra(bs, predInfo, decodeAlpha, isAuxPicture, "PullMbLayerMbPartitionDetails");
  BitstreamCursor c(bs);
  int status = PullRefIdxPass(c, predInfo, 0, mbFieldMode,
                              "{PullMbLayerMbPartitionDetails} ERROR: CAST(UINT,this_refIdxL0) >= "
                              "kMaxNumRefFrames_is16, will bail ...\n");
  if (status == kNoErr)
    status = PullRefIdxPass(c, predInfo, 1, mbFieldMode,
                            "{PullMbLayerMbPartitionDetails} ERROR: CAST(UINT,this_refIdxL1) >= "
                            "kMaxNumRefFrames_is16, will bail ... \n");
  // Both lists of reference indices precede the first vector difference. After a bad index the
  // remaining passes are dropped.
  if (status == kNoErr) PullMvdPasses(c, predInfo, true);
  // The position is stored on failure too, which leaves the Bitstream just after the last code
  // read.
  c.Store(bs);
  return status;
}

int PullMbLayerSubMbPartitionDetails(MbPredInfo *predInfo, Bitstream *bs, uint32_t mb_type_table, uint32_t mb_type,
                                     const uint32_t sub_mb_type[4], const uint32_t subMbPredMode[4],
                                     const uint32_t numSubMbPart[4], uint32_t mbFieldMode) {
  if (mb_type_table != kMBType_P_SP && mb_type_table != kMBType_B) {
    DebugFprintf(stderr,
                 "{PullMbLayerSubMbPartitionDetails} ERROR: mb_type_table != kMBType_P_SP && mb_type_table != "
                 "kMBType_B, will bail ... \n");
    return kErrBadInput;
  }
  const bool isB = mb_type_table == kMBType_B;
  // This type promises reference index 0 throughout, so neither list is parsed and the entries
  // keep the indices they had.
  const bool ref0 = mb_type_table == kMBType_P_SP && mb_type == kMBTypeIndex_P_8x8ref0;
  uint32_t first[5];
  SubMbFirstEntries(numSubMbPart, first);
  BitstreamCursor c(bs);
  for (uint32_t list = 0; list < 2; ++list) {
    const uint32_t n = list ? predInfo->num_ref_idx_l1_active_minus1 : predInfo->num_ref_idx_l0_active_minus1;
    if (!(n > 0 || mbFieldMode == 2) || ref0) continue;
    const uint32_t range = mbFieldMode == 2 ? 2 * n + 1 : n;
    for (int i = 0; i < 4; ++i) {
      // Direct sub-macroblocks and those predicted from the other list only keep this marker and
      // consume no bits.
      uint32_t value = kRefIdxNone;
      bool direct = isB && sub_mb_type[i] == 0;
      if (!direct && subMbPredMode[i] != (list ? kPredMode_Pred_L0 : kPredMode_Pred_L1)) {
        value = ReadTe(c, range);
        if (value > range || value >= kRefIdxNone) {
          // This return bypasses the Store at the end, so the position has to be written back
          // here.
          c.Store(bs);
          DebugFprintf(stderr, list ? "{PullMbLayerSubMbPartitionDetails} ERROR: CAST(UINT,this_refIdxL1) >= "
                                      "kMaxNumRefFrames_is16, will bail ... \n"
                                    : "{PullMbLayerSubMbPartitionDetails} ERROR: CAST(UINT,this_refIdxL0) >= "
                                      "kMaxNumRefFrames_is16, will bail ... \n");
          return kErrBadInput;
        }
      }
      // A sub-macroblock has one index per list, copied to all its entries. With counts 4 and 1,
      // the first value goes to entries 0 to 3 and the second to entry 4.
      for (uint32_t s = first[i]; s < first[i + 1]; ++s)
        (list ? predInfo->interMbParts.uu[s].refIdxL1 : predInfo->interMbParts.uu[s].refIdxL0) = uint8_t(value);
    }
  }
  PullSubMvdPasses(c, predInfo, isB, sub_mb_type, subMbPredMode, numSubMbPart, true);
  c.Store(bs);
  return kNoErr;
}

int PullMbLayerMbPartitionDetails_IntraSlice(MbPredInfo *predInfo, int32_t decodeAlpha, uint32_t isAuxPicture,
                                             Bitstream *bs) {
  // An intra slice cannot carry an inter macroblock, so any other mode is rejected before a bit is
  // read.
  if (!IsIntraMode(predInfo->mbPredMode)) {
    DebugFprintf(stderr,
                 "{PullMbLayerMbPartitionDetails_IntraSlice} ERROR: mb_part_pred_mode_0 != kPredMode_Intra_4x4 && "
                 "mb_part_pred_mode_0 != kPredMode_Intra_16x16 && mb_part_pred_mode_0 != kPredMode_Intra_8x8, will "
                 "bail ...\n");
    return kErrBadInput;
  }
  return PullIntra(bs, predInfo, decodeAlpha, isAuxPicture, "PullMbLayerMbPartitionDetails_IntraSlice");
}

int PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_PredSlice(int32_t decodeAlpha, Bitstream *bs,
                                                                MbPredInfo *predInfo, uint32_t isAuxPicture) {
  if (IsIntraMode(predInfo->mbPredMode))
    return PullIntra(bs, predInfo, decodeAlpha, isAuxPicture,
                     "PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_PredSlice");
  if (predInfo->mbPredMode == kPredMode_Direct) {
    DebugFprintf(stderr,
                 "{PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_PredSlice} ERROR: mb_part_pred_mode_0 == "
                 "kPredMode_Direct, will bail ... \n");
    return kErrBadInput;
  }
  const uint32_t numParts = predInfo->numMbPart > 16 ? 16 : predInfo->numMbPart;
  // All partitions are checked before the cursor is made, so a rejected macroblock leaves the
  // Bitstream where it was.
  for (uint32_t part = 0; part < numParts; ++part)
    if (predInfo->interMbParts.uu[part].mbPartPredMode == kPredMode_Pred_L1) {
      DebugFprintf(stderr,
                   "{PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_PredSlice} ERROR: "
                   "mbPartsPtr->uu[mbPartIdx].u.mbPartPredMode == kPredMode_Pred_L1, will bail ... \n");
      return kErrBadInput;
    }
  BitstreamCursor c(bs);
  // Passing false ends the parse after list 0, since a P slice has no list 1 differences.
  PullMvdPasses(c, predInfo, false);
  c.Store(bs);
  return kNoErr;
}

int PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_BipredSlice(int32_t decodeAlpha, Bitstream *bs,
                                                                  MbPredInfo *predInfo, uint32_t isAuxPicture) {
  if (IsIntraMode(predInfo->mbPredMode))
    return PullIntra(bs, predInfo, decodeAlpha, isAuxPicture,
                     "PullMbLayerMbPartitionDetails_Frame_OneL0L1Active_BipredSlice");
  BitstreamCursor c(bs);
  // Without reference indices there is nothing to range-check, so this path cannot fail once the
  // macroblock is known to be inter.
  PullMvdPasses(c, predInfo, true);
  c.Store(bs);
  return kNoErr;
}

int PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_PredSlice(MbPredInfo *predInfo,
                                                                   const uint32_t numSubMbPart[4], Bitstream *bs,
                                                                   uint32_t mb_type_table,
                                                                   const uint32_t subMbPredMode[4]) {
  if (mb_type_table != kMBType_P_SP) {
    DebugFprintf(stderr,
                 "{PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_PredSlice} ERROR: mb_type_table != "
                 "kMBType_P_SP, will bail ... \n");
    return kErrBadInput;
  }
  for (int i = 0; i < 4; ++i)
    if (subMbPredMode[i] == kPredMode_Pred_L1) {
      DebugFprintf(stderr,
                   "{PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_PredSlice} ERROR: ( mb_type_table == "
                   "kMBType_B && subMbTypes[mbPartIdx] == kSubMBTypeIndex_B_Direct_8x8 ) ||\t(subPredModes[mbPartIdx] "
                   "== kPredMode_Pred_L1 ), will bail ... \n");
      return kErrBadInput;
    }
  BitstreamCursor c(bs);
  // The null sub_mb_type is allowed because isB is false, which stops PullSubMvdPasses from
  // looking at it.
  PullSubMvdPasses(c, predInfo, false, nullptr, subMbPredMode, numSubMbPart, false);
  c.Store(bs);
  return kNoErr;
}

int PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_BipredSlice(const uint32_t subMbPredMode[4],
                                                                     MbPredInfo *predInfo, Bitstream *bs,
                                                                     uint32_t mb_type_table,
                                                                     const uint32_t sub_mb_type[4],
                                                                     const uint32_t numSubMbPart[4]) {
  if (mb_type_table != kMBType_P_SP && mb_type_table != kMBType_B) {
    DebugFprintf(stderr,
                 "{PullMbLayerSubMbPartitionDetails_Frame_OneL0L1Active_BipredSlice} ERROR: mb_type_table != "
                 "kMBType_P_SP && mb_type_table != kMBType_B, will bail ... \n");
    return kErrBadInput;
  }
  BitstreamCursor c(bs);
  // The table decides what sub_mb_type 0 means: direct, with zero differences, in a B macroblock,
  // but an ordinary coded type in a P macroblock.
  PullSubMvdPasses(c, predInfo, mb_type_table == kMBType_B, sub_mb_type, subMbPredMode, numSubMbPart, true);
  c.Store(bs);
  return kNoErr;
}
