// Macroblock layer writer: random macroblocks of every type written with
// CAVLC and parsed back by the decoder's macroblock-layer parser to the same
// syntax values, levels and coefficient counts; the mb_type codes; the
// syntax of macroblocks without residual; and the refusals (I_PCM, a full
// buffer, a level beyond the profile's level_prefix).

#include "codec/encoder/entropy/mb_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/mb/cabac_engine.h"
#include "codec/mb/neighbours.h"
#include "codec/mb/mb_layer.h"
#include "codec/mb/mb_types.h"
#include "codec/syntax/bit_writer.h"
#include "codec/syntax/bit_reader.h"
#include "tests/common/twin.h"
#include "tests/mb/support/entropy_test_coder.h"

namespace {

// Slice-level settings that both sides share.
struct SliceSetup {
  // The types in use here are 0 for P, 1 for B and 2 for I; values from 5 on mean the same types
  // again.
  uint8_t slice_type = 2;
  uint8_t transform_8x8_mode_flag = 0;
  uint8_t direct_8x8_inference_flag = 1;
  uint8_t chroma_format_idc = 1;
  uint8_t num_ref_idx_l0_active_minus1 = 0;
  uint8_t num_ref_idx_l1_active_minus1 = 0;
  uint8_t mbFieldMode = 0;  // 1, 2: frame or field macroblock of an MBAFF pair
  int32_t CurrMbAddr = 0;
};

// One side's macroblock context and records.
struct MbSide {
  // The context points at the other members, so a side must not move after Attach. The tests
  // therefore hold their sides by unique_ptr.
  MacroBlockCtx ctx{};
  MbHeader header{};
  MbPredInfo pred{};
  MbInfo cur{};
  // Layout used below: 0 to 15 the Intra16x16 DC levels, from 16 the sixteen luma blocks of 16,
  // from 272 the eight chroma AC blocks of 16, from 400 the eight chroma DC levels.
  alignas(16) int16_t levels[kMbCoefLevelsCount] = {};

  void Attach(const SliceSetup &s, MbInfo *a, MbInfo *b, MbInfo *a2) {
    ctx.slice_type = s.slice_type;
    ctx.transform_8x8_mode_flag = s.transform_8x8_mode_flag;
    ctx.mbFieldMode = s.mbFieldMode;
    // Modes 1 and 2 exist in a macroblock pair, so a nonzero mode implies an MBAFF frame.
    ctx.MbaffFrameFlag = s.mbFieldMode != 0;
    ctx.CurrMbAddr = s.CurrMbAddr;
    ctx.mbHeaderPtr = &header;
    ctx.mbPredInfoPtr = &pred;
    ctx.mbSampleBuf = levels;
    ctx.currMbInfo = &cur;
    ctx.mbA = a;
    ctx.mbB = b;
    ctx.mbA2 = a2;
    // The previous macroblock in coding order is taken to be the left one. The CABAC test
    // overrides this, as the two differ at the start of a row.
    ctx.mbPrev = a;
    pred.direct_8x8_inference_flag = s.direct_8x8_inference_flag;
    pred.chroma_format_idc = s.chroma_format_idc;
    pred.num_ref_idx_l0_active_minus1 = s.num_ref_idx_l0_active_minus1;
    pred.num_ref_idx_l1_active_minus1 = s.num_ref_idx_l1_active_minus1;
  }
};

inline bool UsesL0(uint32_t m) { return m == kPredMode_Pred_L0 || m == kPredMode_BiPred; }
inline bool UsesL1(uint32_t m) { return m == kPredMode_Pred_L1 || m == kPredMode_BiPred; }

int16_t RandomLevel(twin::Rng &rng) {
  // Of 40 draws, 28 give magnitude 1, 8 give 2 to 30, 3 give 31 to 3000 and one goes up to 32767.
  // Small levels dominate as in real residuals, while the rare large ones reach the escape codes.
  // Zero is not drawn, so the density in FillLevels is exact.
  const int kind = rng.Range(0, 39);
  const int v = kind < 28 ? 1 : kind < 36 ? rng.Range(2, 30) : kind < 39 ? rng.Range(31, 3000) : rng.Range(3001, 32767);
  return int16_t(rng.Bit() ? -v : v);
}

void FillLevels(twin::Rng &rng, int16_t *levels, uint32_t n, int density) {
  // The density is a percentage: the draw runs from 0 to 99, so 100 leaves no level to the zero
  // branch.
  for (uint32_t i = 0; i < n; ++i) levels[i] = rng.Range(0, 99) < density ? RandomLevel(rng) : 0;
}

int16_t RandomMvd(twin::Rng &rng) {
  // One draw in ten hits an end of the 16-bit range, where an overflow in the Exp-Golomb mapping
  // or the CABAC binarisation would show.
  switch (rng.Range(0, 9)) {
    case 0: return int16_t(rng.Bit() ? -32768 : 32767);
    case 1: return int16_t(rng.Range(-32768, 32767));
    case 2: return 0;
    default: return int16_t(rng.Range(-64, 64));
  }
}

// A random coded macroblock for the writer side. Returns false for a case
// that the slice cannot carry (none are drawn, but the set-up may refuse).
bool MakeRandomMb(twin::Rng &rng, const SliceSetup &s, MbSide *w, bool cabac = false) {
  MbHeader &h = w->header;
  MbPredInfo &p = w->pred;
  // P and B slices may carry intra macroblocks too; a quarter of theirs are.
  const bool intra = s.slice_type == 2 || rng.Range(0, 3) == 0;
  if (intra) {
    h.mb_type_table = kMBType_I;
    // Stops at 24, because 25 is I_PCM, which the writer refuses.
    h.mb_type = uint8_t(rng.Range(0, 24));
    // Monochrome pictures carry no chroma pattern in an Intra16x16 type.
    if (s.chroma_format_idc == 0 && h.mb_type > 0) {
      // k % 4 is the prediction mode, and k >= 12 means luma pattern 15; the chroma part between
      // them is dropped. Type 24 has k = 23 and becomes 1 + 3 + 12 = 16.
      const uint32_t k = h.mb_type - 1u;
      h.mb_type = uint8_t(1 + k % 4 + (k >= 12 ? 12 : 0));
    }
  } else if (s.slice_type == 0) {
    h.mb_type_table = kMBType_P_SP;
    // CABAC has no code of its own for P_8x8ref0.
    h.mb_type = uint8_t(rng.Range(0, cabac ? 3 : 4));
  } else {
    h.mb_type_table = kMBType_B;
    h.mb_type = uint8_t(rng.Range(0, 22));
  }
  const bool isINxN = intra && h.mb_type == 0;
  const bool isI16 = intra && h.mb_type > 0;
  // The I_NxN choice has to stand before SetPredInfo, since it decides between 4x4 and 8x8
  // prediction. For inter macroblocks the flag is drawn further down, once the partitions and the
  // pattern are known.
  h.transform_size_8x8_flag = isINxN && s.transform_8x8_mode_flag ? uint8_t(rng.Bit()) : 0;
  const bool eightByEight = (h.mb_type_table == kMBType_P_SP && h.mb_type >= 3) ||
                            (h.mb_type_table == kMBType_B && h.mb_type == kMBTypeIndex_B_8x8);
  if (eightByEight)
    for (uint32_t &t : h.sub_mb_type) t = uint32_t(rng.Range(0, h.mb_type_table == kMBType_B ? 12 : 3));
  // Needs the types chosen above, and fills in the partition counts that the loops below walk
  // over.
  if (SetPredInfo(s.direct_8x8_inference_flag, s.chroma_format_idc, &h, &p) != kNoErr) return false;

  // Prediction syntax.
  if (intra) {
    for (int i = 0; i < 16; ++i) {
      p.prev_intra4x4_pred_mode_flag[i] = uint8_t(rng.Bit());
      p.rem_intra4x4_pred_mode[i] = uint8_t(rng.Range(0, 7));
    }
    for (int i = 0; i < 4; ++i) {
      p.prev_intra8x8_pred_mode_flag[i] = uint8_t(rng.Bit());
      p.rem_intra8x8_pred_mode[i] = uint8_t(rng.Range(0, 7));
    }
    p.intra_chroma_pred_mode = uint8_t(rng.Range(0, 3));
  } else {
    // A field macroblock refers to single fields, two per frame. With four frames, minus1 = 3, the
    // highest index is 2 * 3 + 1 = 7.
    const uint32_t range0 = s.mbFieldMode == 2 ? 2u * s.num_ref_idx_l0_active_minus1 + 1 : s.num_ref_idx_l0_active_minus1;
    const uint32_t range1 = s.mbFieldMode == 2 ? 2u * s.num_ref_idx_l1_active_minus1 + 1 : s.num_ref_idx_l1_active_minus1;
    const bool ref0 = h.mb_type_table == kMBType_P_SP && h.mb_type == kMBTypeIndex_P_8x8ref0;
    // One reference per sub-macroblock, the same in all its partitions.
    uint32_t first = 0;
    // `first` is the running index into the flat entry array, so a sub-macroblock's entries follow
    // those of the sub-macroblock before it.
    for (uint32_t part = 0; part < (eightByEight ? 4u : p.numMbPart); ++part) {
      const uint32_t n = eightByEight ? (h.numSubMbPart[part] > 4 ? 4 : h.numSubMbPart[part]) : 1;
      // P_8x8ref0 codes no reference index and implies 0.
      const uint8_t r0 = ref0 ? 0 : uint8_t(rng.Range(0, int(range0)));
      const uint8_t r1 = uint8_t(rng.Range(0, int(range1)));
      for (uint32_t e = first; e < first + n && e < 16; ++e) {
        MbPartEntry &entry = p.interMbParts.uu[e];
        entry.refIdxL0 = r0;
        entry.refIdxL1 = r1;
        for (int c = 0; c < 2; ++c) {
          // The vector fields carry the coded differences here, so the extreme values need no
          // valid final vector. Both lists are filled, whether or not the partition uses them.
          entry.mvL0[c] = RandomMvd(rng);
          entry.mvL1[c] = RandomMvd(rng);
        }
      }
      first += n;
    }
  }

  // Coded block pattern, the second transform flag and the QP delta.
  if (isI16) {
    // An Intra16x16 type already contains the pattern, so the header must agree with it. Type 13
    // has k = 12: luma 15, chroma 0. Type 24 has k = 23: luma 15, chroma 11 / 4 = 2.
    const uint32_t k = h.mb_type - 1u;
    h.CodedBlockPatternLuma = k >= 12 ? 15 : 0;
    h.CodedBlockPatternChroma = uint8_t((k % 12) / 4);
  } else {
    h.CodedBlockPatternLuma = uint8_t(rng.Range(0, 3) == 0 ? 0 : rng.Range(0, 15));
    h.CodedBlockPatternChroma = uint8_t(rng.Range(0, 2));
  }
  if (s.chroma_format_idc == 0) h.CodedBlockPatternChroma = 0;
  // An inter macroblock may use the 8x8 transform just when no partition is smaller than 8x8. A
  // direct sub-macroblock meets this through direct_8x8_inference_flag, the others by having a
  // single partition.
  bool noSmallSub = true;
  if (eightByEight)
    for (int i = 0; i < 4; ++i) {
      const bool direct = h.mb_type_table == kMBType_B && h.sub_mb_type[i] == 0;
      if (direct ? !s.direct_8x8_inference_flag : h.numSubMbPart[i] > 1) noSmallSub = false;
    }
  const bool bDirect = h.mb_type_table == kMBType_B && h.mb_type == 0;
  if (!intra && h.CodedBlockPatternLuma && s.transform_8x8_mode_flag && noSmallSub &&
      (!bDirect || s.direct_8x8_inference_flag))
    h.transform_size_8x8_flag = uint8_t(rng.Bit());
  // The full legal range; the values one step outside it are tried in the Refusals test.
  h.mb_qp_delta = int8_t(rng.Range(-26, 25));

  // Levels of the coded blocks only.
  const int density = rng.Range(5, 100);
  // The DC levels of Intra16x16 are coded whatever the pattern is, so they are filled outside the
  // loop over it.
  if (isI16) FillLevels(rng, w->levels, 16, density);
  for (uint32_t b8 = 0; b8 < 4; ++b8) {
    // Blocks that are not coded stay zero. The parser yields zeros there, and the comparison
    // covers the whole level array.
    if (!((h.CodedBlockPatternLuma >> b8) & 1)) continue;
    if (h.transform_size_8x8_flag) {
      FillLevels(rng, w->levels + 16 + 64 * b8, 64, density);
    } else {
      for (uint32_t k = 0; k < 4; ++k) {
        // Blocks are numbered in groups of four per 8x8 block: b8 = 2, k = 1 is block 9 and starts
        // at 16 + 144 = 160.
        int16_t *block = w->levels + 16 + 16 * (4 * b8 + k);
        // Position 0 stays zero, as that block's DC level travels in the separate DC block.
        if (isI16)
          FillLevels(rng, block + 1, 15, density);
        else
          FillLevels(rng, block, 16, density);
      }
    }
  }
  if (h.CodedBlockPatternChroma) {
    // Pattern 1 codes the chroma DC levels alone, pattern 2 the AC levels as well. The AC blocks
    // start one position in, for the same reason as in Intra16x16.
    FillLevels(rng, w->levels + 400, 8, density);
    if (h.CodedBlockPatternChroma == 2)
      for (uint32_t j = 0; j < 8; ++j) FillLevels(rng, w->levels + 272 + 16 * j + 1, 15, density);
  }
  return true;
}

// A P, B or I slice with or without the 8x8 transform and with 1, 2 or more
// references per list (up to 32 in list 0); now and then monochrome.
SliceSetup RandomSliceSetup(twin::Rng &rng) {
  SliceSetup s;
  s.slice_type = uint8_t(rng.Range(0, 2));
  s.transform_8x8_mode_flag = uint8_t(rng.Bit());
  // Forced on together with the 8x8 transform; otherwise it is a coin toss.
  s.direct_8x8_inference_flag = uint8_t(rng.Bit() || s.transform_8x8_mode_flag);
  s.chroma_format_idc = rng.Range(0, 7) == 0 ? 0 : 1;
  const int refKind = rng.Range(0, 3);
  // A quarter of the slices have one reference, where no index is coded, and a quarter have two,
  // where the index is a single inverted bit. The rest use the longer codes.
  s.num_ref_idx_l0_active_minus1 = uint8_t(refKind == 0 ? 0 : refKind == 1 ? 1 : rng.Range(2, 31));
  s.num_ref_idx_l1_active_minus1 = uint8_t(rng.Range(0, 2) == 0 ? 0 : rng.Range(1, 15));
  return s;
}

void RandomCounts(twin::Rng &rng, MbInfo *info) {
  // In CAVLC the neighbours' counts choose the coeff_token table, so they must vary for the
  // different tables to be used.
  for (uint8_t &c : info->nonZeroCount) c = uint8_t(rng.Range(0, 3) == 0 ? rng.Range(0, 16) : rng.Range(0, 2));
}

void ExpectSameMacroblock(const MbSide &w, const MbSide &r, const SliceSetup &s, int iter) {
  const MbHeader &hw = w.header, &hr = r.header;
  const MbPredInfo &pw = w.pred, &pr = r.pred;
  // A failed ASSERT leaves just this helper, which is why the callers test HasFatalFailure
  // afterwards.
  SCOPED_TRACE("iteration " + std::to_string(iter) + " table " + std::to_string(hw.mb_type_table) + " index " +
               std::to_string(hw.mb_type));
  ASSERT_EQ(hr.mb_type_table, hw.mb_type_table);
  ASSERT_EQ(hr.mb_type, hw.mb_type);
  ASSERT_EQ(hr.mb_type_coded, hw.mb_type_coded);
  ASSERT_EQ(hr.transform_size_8x8_flag, hw.transform_size_8x8_flag);
  ASSERT_EQ(hr.CodedBlockPatternLuma, hw.CodedBlockPatternLuma);
  ASSERT_EQ(hr.CodedBlockPatternChroma, hw.CodedBlockPatternChroma);
  const bool isI16 = pw.mbPredMode == kPredMode_Intra_16x16;
  const bool hasResidual = isI16 || hw.CodedBlockPatternLuma || hw.CodedBlockPatternChroma;
  // The delta is in the stream just when a residual follows. Otherwise the parser reports 0,
  // whatever the writer's header holds.
  ASSERT_EQ(hr.mb_qp_delta, hasResidual ? hw.mb_qp_delta : 0);

  const uint32_t mode = pw.mbPredMode;
  if (mode == kPredMode_Intra_4x4 || mode == kPredMode_Intra_8x8 || isI16) {
    ASSERT_EQ(pr.mbPredMode, mode);
    const bool is4x4 = mode == kPredMode_Intra_4x4;
    if (!isI16)
      for (int i = 0; i < (is4x4 ? 16 : 4); ++i) {
        const uint8_t fw = is4x4 ? pw.prev_intra4x4_pred_mode_flag[i] : pw.prev_intra8x8_pred_mode_flag[i];
        const uint8_t fr = is4x4 ? pr.prev_intra4x4_pred_mode_flag[i] : pr.prev_intra8x8_pred_mode_flag[i];
        ASSERT_EQ(fr, fw) << "block " << i;
        // The remaining mode is sent when the flag is 0; with the flag set, the writer's random
        // value does not reach the stream.
        if (!fw) {
          ASSERT_EQ(is4x4 ? pr.rem_intra4x4_pred_mode[i] : pr.rem_intra8x8_pred_mode[i],
                    is4x4 ? pw.rem_intra4x4_pred_mode[i] : pw.rem_intra8x8_pred_mode[i]);
        }
      }
    if (s.chroma_format_idc) { ASSERT_EQ(pr.intra_chroma_pred_mode, pw.intra_chroma_pred_mode); }
  } else {
    const bool eightByEight = (hw.mb_type_table == kMBType_P_SP && hw.mb_type >= 3) ||
                              (hw.mb_type_table == kMBType_B && hw.mb_type == kMBTypeIndex_B_8x8);
    if (eightByEight) {
      for (int i = 0; i < 4; ++i) ASSERT_EQ(hr.sub_mb_type[i], hw.sub_mb_type[i]);
    }
    ASSERT_EQ(pr.numMbPart, pw.numMbPart);
    const bool ref0 = hw.mb_type_table == kMBType_P_SP && hw.mb_type == kMBTypeIndex_P_8x8ref0;
    // An index is coded when there is a choice. A field macroblock has at least two fields to
    // choose from, even with one reference frame.
    const bool refs0 = (s.num_ref_idx_l0_active_minus1 > 0 || s.mbFieldMode == 2) && !ref0;
    const bool refs1 = s.num_ref_idx_l1_active_minus1 > 0 || s.mbFieldMode == 2;
    for (uint32_t e = 0; e < pw.numMbPart && e < 16; ++e) {
      const MbPartEntry &ew = pw.interMbParts.uu[e], &er = pr.interMbParts.uu[e];
      ASSERT_EQ(er.mbPartPredMode, ew.mbPartPredMode) << "entry " << e;
      // Direct partitions send neither index nor vector difference, so the writer's random values
      // have no counterpart.
      if (ew.mbPartPredMode == kPredMode_Direct) continue;
      if (UsesL0(ew.mbPartPredMode)) {
        if (refs0) { ASSERT_EQ(er.refIdxL0, ew.refIdxL0) << "entry " << e; }
        ASSERT_EQ(er.mvL0[0], ew.mvL0[0]) << "entry " << e;
        ASSERT_EQ(er.mvL0[1], ew.mvL0[1]) << "entry " << e;
      }
      if (UsesL1(ew.mbPartPredMode)) {
        if (refs1) { ASSERT_EQ(er.refIdxL1, ew.refIdxL1) << "entry " << e; }
        ASSERT_EQ(er.mvL1[0], ew.mvL1[0]) << "entry " << e;
        ASSERT_EQ(er.mvL1[1], ew.mvL1[1]) << "entry " << e;
      }
    }
  }
  if (hasResidual) {
    // Compares the whole array, so a level that the parser puts into the wrong block is found as
    // well.
    for (uint32_t i = 0; i < uint32_t(kMbCoefLevelsCount); ++i)
      ASSERT_EQ(r.levels[i], w.levels[i]) << "level " << i;
  }
  for (int i = 0; i < 24; ++i) {
    // The CABAC parser keeps an 8x8 block's count in its first 4x4 entry,
    // the CABAC writer in all four.
    const bool cabac8x8 = w.ctx.isCABAC && hw.transform_size_8x8_flag && i < 16;
    // With CABAC and the 8x8 transform, the writer's entry 6 is checked against the parser's entry
    // 4.
    ASSERT_EQ(cabac8x8 ? r.cur.nonZeroCount[i & ~3] : r.cur.nonZeroCount[i], w.cur.nonZeroCount[i]) << "count " << i;
  }
}

TEST(MbWriterCavlc, RandomMacroblocksParseBackToTheSameValues) {
  twin::Rng rng(0x3B1AE5);
  int written = 0;
  for (int iter = 0; iter < 6000; ++iter) {
    SliceSetup s = RandomSliceSetup(rng);
    s.mbFieldMode = uint8_t(rng.Range(0, 3) == 0 ? rng.Range(1, 2) : 0);
    s.CurrMbAddr = rng.Range(0, 8000);
    if (s.mbFieldMode) {
      // Keeps the field indices within 31, since 2 * 15 + 1 = 31.
      s.num_ref_idx_l0_active_minus1 = uint8_t(s.num_ref_idx_l0_active_minus1 & 15);
      s.num_ref_idx_l1_active_minus1 = uint8_t(s.num_ref_idx_l1_active_minus1 & 15);
    }

    // Neighbours, shared by both sides; in a pair the left pair may be of
    // the other kind.
    MbInfo a{}, b{}, a2{};
    RandomCounts(rng, &a);
    RandomCounts(rng, &b);
    RandomCounts(rng, &a2);
    a.cabacSEInfo.mb_field_decoding_flag = s.mbFieldMode ? uint8_t(rng.Bit()) : 0;
    const bool haveA = rng.Range(0, 4) != 0, haveB = rng.Range(0, 4) != 0;

    auto w = std::make_unique<MbSide>();
    auto r = std::make_unique<MbSide>();
    // The second left neighbour exists in a macroblock pair alone. Writer and parser get the same
    // neighbours, so they derive the same contexts.
    w->Attach(s, haveA ? &a : nullptr, haveB ? &b : nullptr, haveA && s.mbFieldMode ? &a2 : nullptr);
    r->Attach(s, haveA ? &a : nullptr, haveB ? &b : nullptr, haveA && s.mbFieldMode ? &a2 : nullptr);
    if (!MakeRandomMb(rng, s, w.get())) continue;

    std::vector<uint8_t> buffer(4096, 0);
    BitWriter writer;
    BitWriter::Init(buffer.data(), buffer.size(), &writer);
    // Starts the macroblock at each of the eight bit offsets in a byte, as it can in a real slice.
    const uint32_t lead = uint32_t(rng.Range(0, 7));
    PutBits(&writer, 0, lead);
    int32_t residualBits = -1;
    // The unrestricted prefix rule is needed because RandomLevel reaches 32767, which the rule for
    // prefixes up to 15 would refuse.
    ASSERT_EQ(WriteMacroblockLayer(&w->ctx, &writer, s.mbFieldMode, 1, &residualBits, kCavlcLevelPrefixAny), kNoErr)
        << "iteration " << iter;
    // Read before the trailing bits are added, so it marks the end of the macroblock, lead
    // included. The parser must stop at this very bit.
    const size_t bits = BitWriterBitsWritten(&writer);
    WriteTrailingBits(&writer);
    buffer.resize(BitWriterBytesWritten(&writer));

    Bitstream bs = entropytest::MakeBitstream(buffer);
    BitstreamSkipBits(&bs, lead);
    ASSERT_EQ(PullMacroblockLayer_CAVLC(&bs, 1, 0, 0, &r->ctx), kNoErr)
        << "iteration " << iter << " slice " << int(s.slice_type) << " table " << int(w->header.mb_type_table)
        << " index " << int(w->header.mb_type) << " field " << int(s.mbFieldMode) << " t8 "
        << int(w->header.transform_size_8x8_flag) << " cbp " << int(w->header.CodedBlockPatternLuma) << "/"
        << int(w->header.CodedBlockPatternChroma) << " refs " << int(s.num_ref_idx_l0_active_minus1) << "/"
        << int(s.num_ref_idx_l1_active_minus1) << " mono " << (s.chroma_format_idc == 0);
    ASSERT_EQ(BitstreamBitPosition(&bs), bits) << "iteration " << iter;
    ExpectSameMacroblock(*w, *r, s, iter);
    if (::testing::Test::HasFatalFailure()) return;
    ++written;
  }
  // Guards against the test passing emptily, should the set-up start to refuse macroblocks.
  EXPECT_GT(written, 5000);
}

TEST(MbWriterCavlc, MbTypeCodes) {
  struct Case {
    uint32_t slice_type, table, index, code;
  };
  // Intra types follow the slice's own types: after 5 in P slices (13 + 5 = 18), after 23 in B
  // slices (13 + 23 = 36) and after 1 in SI slices (0 + 1 = 1). Slice types 5 to 9 give the same
  // codes as 0 to 4.
  const Case cases[] = {
      {2, kMBType_I, 0, 0},     {7, kMBType_I, 25, 25},  {0, kMBType_I, 13, 18},  {5, kMBType_P_SP, 4, 4},
      {1, kMBType_I, 13, 36},   {6, kMBType_B, 22, 22},  {4, kMBType_I, 0, 1},    {9, kMBType_SI, 0, 0},
      // SP slices code their macroblock types as P slices do.
      {3, kMBType_I, 13, 18},   {8, kMBType_P_SP, 2, 2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(GetMbTypeCode(c.slice_type, c.table, c.index), c.code)
        << "slice_type " << c.slice_type << " table " << c.table << " index " << c.index;
}

// Bit strings of small macroblocks in a P slice with one reference.
TEST(MbWriterCavlc, MacroblocksWithoutResidual) {
  struct Case {
    const char *what;
    uint8_t table, index, cbpLuma, cbpChroma;
    uint8_t refs;  // num_ref_idx_l0_active_minus1
    uint8_t refIdx;
    const char *bits;
  };
  const Case cases[] = {
      // mb_type 0, mvd (0, 0), coded_block_pattern codeNum 0: no mb_qp_delta.
      {"P_L0_16x16 cbp 0", kMBType_P_SP, 0, 0, 0, 0, 0, "1" "1" "1" "1"},
      {"two references: ref_idx 0 is the bit 1", kMBType_P_SP, 0, 0, 0, 1, 0, "1" "1" "1" "1" "1"},
      {"two references: ref_idx 1 is the bit 0", kMBType_P_SP, 0, 0, 0, 1, 1, "1" "0" "1" "1" "1"},
      // mb_type 5 + 1, intra_chroma_pred_mode 0, mb_qp_delta 0, an empty DC block.
      {"Intra16x16 cbp 0 still has mb_qp_delta and the DC block", kMBType_I, 1, 0, 0, 0, 0,
       "00111" "1" "1" "1"},
  };
  for (const Case &c : cases) {
    SliceSetup s;
    s.slice_type = 0;
    s.num_ref_idx_l0_active_minus1 = c.refs;
    auto w = std::make_unique<MbSide>();
    w->Attach(s, nullptr, nullptr, nullptr);
    w->header.mb_type_table = c.table;
    w->header.mb_type = c.index;
    ASSERT_EQ(SetPredInfo(1, 1, &w->header, &w->pred), kNoErr);
    w->header.CodedBlockPatternLuma = c.cbpLuma;
    w->header.CodedBlockPatternChroma = c.cbpChroma;
    w->pred.interMbParts.uu[0].refIdxL0 = c.refIdx;
    std::vector<uint8_t> buffer(64, 0);
    BitWriter writer;
    BitWriter::Init(buffer.data(), buffer.size(), &writer);
    // Stays at -1 when no residual is written, as the check at the end of the loop relies on.
    int32_t residualBits = -1;
    ASSERT_EQ(WriteMacroblockLayer(&w->ctx, &writer, 0, 1, &residualBits), kNoErr) << c.what;
    std::string bits;
    // Bits are stored from the top of each byte: bit 9 is buffer[1] shifted right by 6.
    for (size_t i = 0; i < BitWriterBitsWritten(&writer); ++i) bits += char('0' + ((buffer[i >> 3] >> (7 - (i & 7))) & 1));
    EXPECT_EQ(bits, c.bits) << c.what;
    // The empty DC block takes one bit, because without neighbours the count context is 0 and its
    // code for no coefficients is a single 1.
    EXPECT_EQ(residualBits, c.table == kMBType_I ? 1 : -1) << c.what;
  }
}

TEST(MbWriterCavlc, Refusals) {
  SliceSetup s;
  s.slice_type = 2;
  auto w = std::make_unique<MbSide>();
  w->Attach(s, nullptr, nullptr, nullptr);
  w->header.mb_type_table = kMBType_I;
  w->header.mb_type = 24;  // Intra16x16, cbp luma 15 and chroma 2
  ASSERT_EQ(SetPredInfo(1, 1, &w->header, &w->pred), kNoErr);
  w->header.CodedBlockPatternLuma = 15;
  w->header.CodedBlockPatternChroma = 2;
  // Levels from 34 to 40, dense enough to overrun the 40-byte buffer below. Multiples of 16 stay
  // zero, since the first place of an AC block is not coded in Intra16x16.
  for (int i = 0; i < kMbCoefLevelsCount; ++i) w->levels[i] = int16_t(i % 16 ? 40 - i % 7 : 0);
  w->levels[0] = 5000;  // a luma DC level beyond level_prefix 15
  int32_t residualBits = 0;

  struct Case {
    const char *what;
    size_t capacity;
    CavlcLevelPrefixRule rule;
    int32_t status;
  };
  const Case cases[] = {
      {"High profile: long level_prefix allowed", 4096, kCavlcLevelPrefixAny, kNoErr},
      {"Main profile: the block is refused", 4096, kCavlcLevelPrefixUpTo15, kErrUnsupported},
      {"buffer too small", 40, kCavlcLevelPrefixAny, kParamErr},
  };
  for (const Case &c : cases) {
    // Sixteen guard bytes follow the capacity given to the writer; a write past the end would
    // change them.
    std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
    BitWriter writer;
    BitWriter::Init(buffer.data(), c.capacity, &writer);
    // The write leaves counts in the record, so they are cleared to give the next case the same
    // starting state.
    memset(w->cur.nonZeroCount, 0, sizeof(w->cur.nonZeroCount));
    EXPECT_EQ(WriteMacroblockLayer(&w->ctx, &writer, 0, 1, &residualBits, c.rule), c.status) << c.what;
    for (size_t i = c.capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << c.what << ": byte " << i;
  }

  // An mb_qp_delta that no decoder accepts, under either coder.
  for (const int8_t delta : {int8_t(-27), int8_t(26)})
    for (const uint8_t cabac : {uint8_t(0), uint8_t(1)}) {
      std::vector<uint8_t> buffer(4096, 0);
      BitWriter writer;
      BitWriter::Init(buffer.data(), buffer.size(), &writer);
      CabacEncoder enc{};
      CabacEncoderInit(&enc, &writer);
      InitCabacEncoderContexts(&enc, 2, 0, 26);
      ResetCabacSEInfo(&w->cur.cabacSEInfo);
      w->ctx.isCABAC = cabac;
      w->header.mb_qp_delta = delta;
      EXPECT_EQ(WriteMacroblockLayer(&w->ctx, &writer, 0, 1, &residualBits, kCavlcLevelPrefixAny, &enc), kParamErr)
          << "delta " << int(delta) << " cabac " << int(cabac);
    }
  // Back to CAVLC and a legal delta, so that the refusal below can be put down to the I_PCM type.
  w->ctx.isCABAC = 0;
  w->header.mb_qp_delta = 0;

  // I_PCM is not written.
  std::vector<uint8_t> buffer(64, 0);
  BitWriter writer;
  BitWriter::Init(buffer.data(), buffer.size(), &writer);
  w->header.mb_type = kMBTypeIndex_I_PCM;
  EXPECT_EQ(WriteMacroblockLayer(&w->ctx, &writer, 0, 1, &residualBits), kErrUnsupported);
}

// CABAC: slices of random macroblocks, each finding its left and upper
// neighbours among the ones written before it, parsed back with the same
// values, the same CABACSEInfo records and the same context states after
// every macroblock. B slices mix in Intra16x16 macroblocks, whose mb_type
// suffix has contexts of its own there; the 8x8 transform is written both
// for I_NxN and for inter macroblocks.
TEST(MbWriterCabac, RandomSlicesParseBackWithEqualContexts) {
  // Three rows of four macroblocks, so there are macroblocks with no neighbour, with one and with
  // both.
  constexpr int kW = 4, kMbs = 12;
  twin::Rng rng(0xCABAC5);
  for (int slice = 0; slice < 300; ++slice) {
    const SliceSetup s = RandomSliceSetup(rng);
    const uint32_t cabac_init_idc = uint32_t(rng.Range(0, 2));
    const int qp = rng.Range(0, 51);

    std::vector<uint8_t> buffer(1 << 16, 0);
    BitWriter writer;
    BitWriter::Init(buffer.data(), buffer.size(), &writer);
    CabacEncoder enc{};
    CabacEncoderInit(&enc, &writer);
    // The decoder below is initialised from the same slice type, table index and QP; otherwise the
    // context states would differ from the first bin on.
    InitCabacEncoderContexts(&enc, s.slice_type, cabac_init_idc, qp);

    std::vector<std::unique_ptr<MbSide>> w(kMbs), r(kMbs);
    std::vector<std::vector<CabacContext>> states(kMbs);
    auto attach = [&](std::vector<std::unique_ptr<MbSide>> &sides, int i) {
      // Macroblocks must be attached in rising order, because the neighbours i - 1 and i - 4 are
      // looked up among the sides already made.
      sides[size_t(i)] = std::make_unique<MbSide>();
      MbSide &m = *sides[size_t(i)];
      m.Attach(s, i % kW ? &sides[size_t(i - 1)]->cur : nullptr, i >= kW ? &sides[size_t(i - kW)]->cur : nullptr,
               nullptr);
      // Macroblock 4 has no left neighbour, yet macroblock 3 precedes it in coding order, and the
      // context of mb_qp_delta depends on that one.
      m.ctx.mbPrev = i ? &sides[size_t(i - 1)]->cur : nullptr;
      m.ctx.CurrMbAddr = i;
      m.ctx.isCABAC = 1;
      ResetCabacSEInfo(&m.cur.cabacSEInfo);
      // The motion stays in the side's own prediction info. Later macroblocks read it through
      // their neighbours, so the sides live until the slice is done.
      m.cur.mbParts = m.pred.interMbParts.uu;
      m.cur.cabacSEInfo.mbPartsEnc = m.pred.interMbParts.uu;
      return &m;
    };
    for (int i = 0; i < kMbs; ++i) {
      MbSide *m = attach(w, i);
      ASSERT_TRUE(MakeRandomMb(rng, s, m, true));
      CABACSEInfo *const ab[3] = {m->ctx.mbA ? &m->ctx.mbA->cabacSEInfo : nullptr,
                                  m->ctx.mbB ? &m->ctx.mbB->cabacSEInfo : nullptr, &m->cur.cabacSEInfo};
      if (!IsISliceType(s.slice_type)) MbSkipFlag_AE_Push(&enc, ab, s.slice_type, 0);
      int32_t residualBits = -1;
      // The level_prefix rule belongs to CAVLC: large levels pass here in spite of the strict
      // setting.
      ASSERT_EQ(WriteMacroblockLayer(&m->ctx, &writer, 0, 1, &residualBits, kCavlcLevelPrefixUpTo15, &enc), kNoErr)
          << "slice " << slice << " mb " << i;
      // A copy is needed, since the encoder goes on adapting the same contexts with the next
      // macroblock.
      states[size_t(i)].assign(enc.contexts, enc.contexts + kNumCabacContexts);
    }
    // Coded once, after the last macroblock, and matched by the single terminate decision at the
    // end of the parse. The flush must come before the trailing bits, as it writes out what the
    // arithmetic coder still holds.
    EndOfSliceFlag_AE_Push(&enc, 1);
    ASSERT_EQ(CabacEncoderFlush(&enc), kNoErr);
    WriteTrailingBits(&writer);
    buffer.resize(BitWriterBytesWritten(&writer));

    Bitstream bs = entropytest::MakeBitstream(buffer);
    CabacDecInfo dec{};
    InitCabacDecodingEngine(&dec, &bs);
    InitCabacContextsForSlice(&dec, s.slice_type, cabac_init_idc, int8_t(qp));
    for (int i = 0; i < kMbs; ++i) {
      MbSide *m = attach(r, i);
      m->ctx.nonOptCabacDecInfoPtr = &dec;
      CABACSEInfo *const ab[3] = {m->ctx.mbA ? &m->ctx.mbA->cabacSEInfo : nullptr,
                                  m->ctx.mbB ? &m->ctx.mbB->cabacSEInfo : nullptr, &m->cur.cabacSEInfo};
      // Pulled at the same point where the writer pushed it, since each decoded bin moves the
      // decoder's state.
      if (!IsISliceType(s.slice_type)) { ASSERT_EQ(MbSkipFlag_AE_Pull(&dec, ab, s.slice_type), 0u); }
      ASSERT_EQ(PullMacroblockLayer_CABAC(&m->ctx, &bs, 1, 0, 0), kNoErr) << "slice " << slice << " mb " << i;
      // The trace number holds both indices: 1203 is macroblock 3 of slice 12.
      ExpectSameMacroblock(*w[size_t(i)], *m, s, slice * 100 + i);
      if (::testing::Test::HasFatalFailure()) return;
      CABACSEInfo a = w[size_t(i)]->cur.cabacSEInfo, b = m->cur.cabacSEInfo;
      // Each pointer leads into its own side's prediction info, so the two differ by design and
      // are left out of the byte comparison.
      a.mbPartsEnc = b.mbPartsEnc = nullptr;
      ASSERT_EQ(memcmp(&a, &b, sizeof(a)), 0) << "CABACSEInfo, slice " << slice << " mb " << i;
      // Checked after each macroblock, so that a wrong context shows where it arises, even if the
      // decoded values still agree.
      for (int k = 0; k < kNumCabacContexts; ++k)
        ASSERT_EQ(memcmp(&dec.contexts[k], &states[size_t(i)][size_t(k)], sizeof(CabacContext)), 0)
            << "ctxIdx " << k << ", slice " << slice << " mb " << i;
    }
    ASSERT_EQ(CabacDecodeTerminate(&dec), 1u) << "slice " << slice;
  }
}

}  // namespace
