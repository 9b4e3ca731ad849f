/*
 * Cuts a byte stream into NAL units, stores the parameter sets and parses each slice's macroblocks
 * to see whether its data ends where it should. One Walker serves all slices; its context,
 * prediction info and two macroblock rows are reset for each, while parameter sets stay in the
 * store and must come before the slices that name them. A macroblock passes through setUp, skip
 * handling, the pair's field flag, the parse and the end-of-data test. A failure ends its slice
 * with one line in the result, and the walk goes on with the next unit.
 */
#include "tests/mb/support/slice_walker.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/mb/cabac_syntax.h"
#include "codec/mb/mb_layer.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/bit_reader.h"
#include "codec/syntax/nal_units.h"
#include "codec/syntax/param_sets.h"

namespace entropytest {
namespace {

// NAL units of an Annex B stream, emulation prevention removed.
std::vector<std::vector<uint8_t>> SplitUnits(const std::vector<uint8_t> &s) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0, n = s.size();
  auto startCodeAt = [&](size_t k) { return k + 3 <= n && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1; };
  while (i < n && !startCodeAt(i)) ++i;
  while (i < n) {
    size_t begin = i + 3, end = begin;
    while (end < n && !startCodeAt(end)) ++end;
    // This also drops the extra zero of a four-byte start code: in 00 00 01 68 CE 00 00 00 01 the
    // next start code is found at index 6 and the zero at index 5 is trimmed.
    size_t last = end;
    while (last > begin && s[last - 1] == 0) --last;  // trailing zero bytes
    std::vector<uint8_t> unit(s.begin() + long(begin), s.begin() + long(last));
    unit.resize(StripPreventionEmulationBytes(unit.data(), uint32_t(unit.size())));
    // Leaving out empty units lets WalkSlices read unit[0] without a size check.
    if (!unit.empty()) units.push_back(std::move(unit));
    i = end;
  }
  return units;
}

// Owns the storage the context points into. Two macroblock rows are enough because row y uses
// rows[y & 1] and the row above it uses the other.
struct Walker {
  std::unique_ptr<MacroBlockCtx> ctx = std::make_unique<MacroBlockCtx>();
  std::unique_ptr<MbPredInfo> pred = std::make_unique<MbPredInfo>();
  std::unique_ptr<CabacDecInfo> cabac = std::make_unique<CabacDecInfo>();
  MbHeader header{};
  std::vector<MbInfo> rows[2];
  std::vector<InterMbParts> parts[2];
  int16_t samples[kMbCoefLevelsCount] = {};
};

}  // namespace

SliceWalkResult WalkSlices(const std::vector<uint8_t> &stream, int maxSlices, bool compareSpecialised) {
  SliceWalkResult result;
  ParamSetStore *store = static_cast<ParamSetStore *>(std::calloc(1, sizeof(ParamSetStore)));
  std::unique_ptr<SliceHeader> sh = std::make_unique<SliceHeader>();
  Walker w;
  std::vector<std::vector<uint8_t>> units = SplitUnits(stream);
  // Only slices whose header and parameter sets were found count towards maxSlices; skipped ones
  // do not.
  for (size_t u = 0; u < units.size() && result.slices < maxSlices; ++u) {
    std::vector<uint8_t> &unit = units[u];
    // The low five bits are nal_unit_type: 7 and 8 are sequence and picture parameter sets, 1 and
    // 5 are non-IDR and IDR slices.
    const int type = unit[0] & 31;
    if (type == 7) DecodeSeqParamSet(unit.data(), uint32_t(unit.size()), store, nullptr);
    if (type == 8) DecodePicParamSet(unit.data(), uint32_t(unit.size()), store, nullptr);
    if (type != 1 && type != 5) continue;

    Bitstream bs;
    Bitstream::Init(unit.data(), uint32_t(unit.size()), &bs);
    *sh = {};
    int32_t isAux = 0, primaryIsIdr = 0;
    uint8_t isCABAC = 0;
    if (PullSliceHeader(&bs, store, sh.get(), 0, &isAux, 0, &primaryIsIdr, 0, &isCABAC) != 0) {
      ++result.skippedSlices;
      continue;
    }
    PicParamSet *pps = nullptr;
    SeqParamSet *sps = nullptr;
    if (FindPPS_ByID(store, sh->pic_parameter_set_id, &pps) != 0 ||
        FindSPS_ByID(store, pps->seq_parameter_set_id, &sps) != 0) {
      ++result.skippedSlices;
      continue;
    }
    const uint32_t width = uint32_t(sps->pic_width_in_mbs_minus1 + 1);
    // Map units are two macroblock rows high when frame_mbs_only_flag is 0, so 34 units give 68
    // rows in a frame and 34 in a field.
    const uint32_t height = uint32_t(sps->pic_height_in_map_units_minus1 + 1) * (sps->frame_mbs_only_flag ? 1 : 2) /
                            (sh->field_pic_flag ? 2 : 1);
    const uint32_t picSize = width * height;

    MacroBlockCtx *ctx = w.ctx.get();
    *ctx = {};
    *w.pred = {};
    ctx->PicWidthInMbs = width;
    ctx->PicHeightInMbs = height;
    ctx->slice_type = uint8_t(sh->slice_type);
    ctx->field_pic_flag = uint8_t(sh->field_pic_flag);
    ctx->isCABAC = isCABAC;
    ctx->transform_8x8_mode_flag = pps->transform_8x8_mode_flag;
    ctx->mbHeaderPtr = &w.header;
    ctx->mbPredInfoPtr = w.pred.get();
    ctx->mbSampleBuf = w.samples;
    ctx->nonOptCabacDecInfoPtr = w.cabac.get();
    w.pred->chroma_format_idc = sps->chroma_format_idc;
    w.pred->direct_8x8_inference_flag = uint8_t(sps->direct_8x8_inference_flag);
    w.pred->num_ref_idx_l0_active_minus1 = uint8_t(sh->num_ref_idx_l0_active_minus1);
    w.pred->num_ref_idx_l1_active_minus1 = uint8_t(sh->num_ref_idx_l1_active_minus1);
    const bool mbaff = sps->mb_adaptive_frame_field_flag && !sh->field_pic_flag;
    ctx->MbaffFrameFlag = mbaff;
    // One entry more than the picture is wide, or one pair more in MBAFF: width 11 gives 12 or 24
    // entries. setUp never makes the extra ones current.
    const uint32_t rowLen = mbaff ? 2 * (width + 1) : width + 1;
    for (int r = 0; r < 2; ++r) {
      w.rows[r].assign(rowLen, MbInfo{});
      w.parts[r].assign(rowLen, InterMbParts{});
      for (uint32_t x = 0; x < rowLen; ++x) {
        // Linked only after both assigns, because they replace the entries and can move the
        // storage.
        w.rows[r][x].mbParts = w.parts[r][x].uu;
        ResetMbInfoCabacSEInfo(&w.rows[r][x]);
      }
    }
    const uint32_t first = uint32_t(sh->firstMbAddress);
    const uint32_t sliceKind = uint32_t(sh->slice_type % 5);
    if (isCABAC) {
      InitCabacDecodingEngine(w.cabac.get(), &bs);
      InitCabacContextsForSlice(w.cabac.get(), uint32_t(sh->slice_type), sh->cabac_init_idc,
                                int8_t(26 + pps->pic_init_qp_minus26 + sh->slice_qp_delta));
    }
    ++result.slices;
    std::string failure;
    uint32_t addr = first;
    bool more = true;
    // Points the context at macroblock a, its row entry and its neighbours. In MBAFF the stored
    // field flag depends on mbFieldMode, so this must run again once the pair's flag has been
    // read.
    auto setUp = [&](uint32_t a) {
      ctx->CurrMbAddr = int32_t(a);
      if (mbaff) {
        // With width 11, address 27 is in pair 13, so y is 1, x is 2 and r is 5; mby becomes 2 and
        // mbyOwn 3.
        const uint32_t pair = a / 2, y = pair / width, x = pair % width, r = 2 * x + (a & 1);
        ctx->mbx = int32_t(x);
        ctx->mby = int32_t(2 * y);
        ctx->mbyOwn = int32_t(2 * y + (a & 1));
        MbInfo *rowCur = w.rows[y & 1].data(), *rowAbove = w.rows[(y + 1) & 1].data();
        ctx->currMbInfo = &rowCur[r];
        SetNeighbourMbPtrs_Mbaff(first, rowAbove, rowCur, ctx, r);
        ctx->currMbInfo->cabacSEInfo.mbPartsEnc = ctx->currMbInfo->mbParts;
        // mbFieldMode is 0 while unknown, 1 for frame and 2 for field; while it is unknown the
        // inferred mode stands in.
        uint8_t mode = ctx->mbFieldMode ? ctx->mbFieldMode : ctx->inferredMbFieldMode;
        ctx->currMbInfo->cabacSEInfo.mb_field_decoding_flag = mode == 2;
        return;
      }
      ctx->mbx = int32_t(a % width);
      ctx->mby = ctx->mbyOwn = int32_t(a / width);
      uint32_t y = a / width;
      MbInfo *rowCur = w.rows[y & 1].data(), *rowAbove = w.rows[(y + 1) & 1].data();
      ctx->currMbInfo = &rowCur[a % width];
      SetNeighbourMbPtrs_Frame(first, rowAbove, rowCur, ctx);
      ctx->currMbInfo->cabacSEInfo.mbPartsEnc = ctx->currMbInfo->mbParts;
    };
    // Fills in what parsing would have set. A row entry is reused two rows further down, so
    // without these writes it could still describe an older macroblock.
    auto markSkipped = [&] {
      CABACSEInfo &c = ctx->currMbInfo->cabacSEInfo;
      c.mb_skip_flag = 1;
      c.mb_type_table = sliceKind == 1 ? kMBType_B_Skip : kMBType_P_Skip;
      c.mb_type = 0;
      c.transform_size_8x8_flag = 0;  // inferred for a skipped macroblock
      c.mb_field_decoding_flag = (ctx->mbFieldMode ? ctx->mbFieldMode : ctx->inferredMbFieldMode) == 2;
      ctx->currMbInfo->mbParts[0].u.map4x4ToPartIdx = kLayout16x16;
      ++result.macroblocks;
    };
    while (more) {
      if (addr >= picSize) {
        failure = "macroblock address beyond the picture";
        break;
      }
      bool skipped = false;
      if (!isCABAC && sliceKind != 2 && sliceKind != 4) {
        uint32_t run = BitstreamReadUe(&bs);
        // addr is below picSize here, so the subtraction cannot wrap. With picSize 99 and addr 90,
        // a run of 9 is the longest accepted.
        if (run > picSize - addr) {
          failure = "skip run beyond the picture";
          break;
        }
        for (uint32_t k = 0; k < run; ++k) {
          // A new pair starts with its mode unknown, so a skipped pair takes the inferred one.
          if (mbaff && !(addr & 1)) ctx->mbFieldMode = 0;
          setUp(addr++);
          markSkipped();
        }
        // A run of 0 is always followed by a coded macroblock, so the end of data is tested only
        // after a run that skipped something.
        if (run > 0) more = more_rbsp_data(&bs) != 0;
        if (!more) break;
        if (addr >= picSize) {
          failure = "skip run ends at the picture end with data left";
          break;
        }
      }
      const bool top = (addr & 1) == 0;
      if (mbaff && top) ctx->mbFieldMode = 0;  // not known until the pair's flag
      setUp(addr);
      if (isCABAC && sliceKind != 2 && sliceKind != 4) {
        CABACSEInfo *ab[4] = {ctx->mbA ? &ctx->mbA->cabacSEInfo : nullptr, ctx->mbB ? &ctx->mbB->cabacSEInfo : nullptr,
                              &ctx->currMbInfo->cabacSEInfo, nullptr};
        skipped = MbSkipFlag_AE_Pull(w.cabac.get(), ab, uint32_t(sh->slice_type)) != 0;
      }
      // The flag comes with the first macroblock of the pair that is not skipped: the top one, or
      // the bottom one when the top was skipped and the mode is still 0.
      if (mbaff && !skipped && (top || ctx->mbFieldMode == 0)) {
        // mb_field_decoding_flag of the pair, from the left and upper pairs.
        const uint32_t pair = addr / 2, y = pair / width, x = pair % width;
        MbInfo *rowCur = w.rows[y & 1].data(), *rowAbove = w.rows[(y + 1) & 1].data();
        CABACSEInfo *pairs[4] = {nullptr, nullptr, &ctx->currMbInfo->cabacSEInfo, nullptr};
        // The left pair counts only if its top macroblock, 2 * pair - 2, is not before the slice's
        // first address.
        if (x > 0 && 2 * pair - 2 >= first) pairs[0] = &rowCur[2 * x - 2].cabacSEInfo;
        const int32_t saved = ctx->CurrMbAddr;
        // The lookup of the upper pair runs with the address of this pair's top macroblock, even
        // when the flag is read at the bottom one, and the real address is put back afterwards.
        ctx->CurrMbAddr = int32_t(2 * pair);
        SetTopPairCabacSEInfo(first, rowAbove, rowCur, ctx, 2 * x, pairs);
        ctx->CurrMbAddr = saved;
        uint32_t flag = isCABAC ? MbFieldDecodingFlag_AE_Pull(w.cabac.get(), pairs) : BitstreamReadBits(&bs, 1);
        ctx->mbFieldMode = uint8_t(1 + flag);
        rowCur[2 * x].cabacSEInfo.mb_field_decoding_flag = uint8_t(flag);  // a skipped top takes it too
        // The mode is known now, so the links and the stored field flag are set up anew before the
        // macroblock is parsed.
        setUp(addr);
      }
      if (mbaff && top && skipped) ctx->mbFieldMode = 0;
      if (skipped) {
        markSkipped();
      } else {
        const bool eligible = compareSpecialised && !isCABAC && !mbaff && !sh->field_pic_flag &&
                              (sliceKind == 2 || (sh->num_ref_idx_l0_active_minus1 == 0 &&
                                                  (sliceKind == 0 || sh->num_ref_idx_l1_active_minus1 == 0)));
        std::unique_ptr<MbPredInfo> pred2;
        std::unique_ptr<MacroBlockCtx> ctx2;
        // Both parses must start from the same state, so header, record, samples and reader are
        // copied before either one runs.
        MbHeader header2 = w.header;
        MbInfo cur2 = *ctx->currMbInfo;
        std::vector<int16_t> samples2(w.samples, w.samples + kMbCoefLevelsCount);
        Bitstream bs2 = bs;
        int status2 = 0;
        if (eligible) {
          pred2 = std::make_unique<MbPredInfo>(*w.pred);
          ctx2 = std::make_unique<MacroBlockCtx>(*ctx);
          ctx2->mbHeaderPtr = &header2;
          ctx2->mbPredInfoPtr = pred2.get();
          ctx2->currMbInfo = &cur2;
          ctx2->mbSampleBuf = samples2.data();
          status2 = sliceKind == 2   ? PullMacroblockLayer_Frame_CAVLC_IntraSlice(&bs2, ctx2.get(), 0, 0)
                    : sliceKind == 0 ? PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_PredSlice(&bs2, ctx2.get(), 0, 0)
                                     : PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice(&bs2, ctx2.get(), 0, 0);
        }
        int status = PullMacroblockLayer(&bs, sh->field_pic_flag ? 0 : 1, 0, 0, ctx);
        if (eligible) {
          ++result.specialisedCompared;
          // Both drivers must agree on status, bit position, header, prediction info, the first 24
          // bytes of the non-zero counts and all coefficients.
          bool same = status == status2 && BitstreamBitPosition(&bs) == BitstreamBitPosition(&bs2) &&
                      std::memcmp(&header2, &w.header, sizeof(MbHeader)) == 0 &&
                      std::memcmp(pred2.get(), w.pred.get(), sizeof(MbPredInfo)) == 0 &&
                      std::memcmp(cur2.nonZeroCount, ctx->currMbInfo->nonZeroCount, 24) == 0 &&
                      std::memcmp(samples2.data(), w.samples, sizeof(w.samples)) == 0;
          if (!same) {
            failure = "macroblock " + std::to_string(addr) + ": the specialised driver differs";
            break;
          }
        }
        if (status != 0) {
          failure = "macroblock " + std::to_string(addr) + " status " + std::to_string(status);
          break;
        }
        if (w.header.mb_type_table == kMBType_I && w.header.mb_type == kMBTypeIndex_I_PCM) ++result.pcm;
        *reinterpret_cast<InterMbParts *>(ctx->currMbInfo->mbParts) = w.pred->interMbParts;
        ctx->currMbInfo->cabacSEInfo.mbPartsEnc = ctx->currMbInfo->mbParts;
        ++result.macroblocks;
      }
      ++addr;
      if (mbaff && !(addr & 1)) ctx->mbFieldMode = 0;
      // addr has already moved on, so an odd value means a top macroblock was just handled.
      if (isCABAC && mbaff && (addr & 1))
        more = true;  // no end_of_slice_flag after the top macroblock of a pair
      else if (isCABAC)
        more = CabacDecodeTerminate(w.cabac.get()) == 0;
      else
        more = more_rbsp_data(&bs) != 0;
    }
    if (failure.empty() && BitstreamOverrun(&bs)) failure = "read beyond the unit";
    // The next slice starts where this one ended, or the picture is complete.
    if (failure.empty()) {
      // Without a later slice, this one has to reach the end of the picture.
      uint32_t nextFirst = picSize;
      for (size_t v = u + 1; v < units.size(); ++v) {
        int t = units[v][0] & 31;
        if (t != 1 && t != 5) continue;
        Bitstream nb;
        Bitstream::Init(units[v].data(), uint32_t(units[v].size()), &nb);
        // Steps over the one-byte NAL header; first_mb_in_slice is the first field of the slice
        // header.
        BitstreamSkipBits(&nb, 8);
        uint32_t f = BitstreamReadUe(&nb);
        // In MBAFF the field counts pairs, so 22 means macroblock 44. A value of 0 starts a new
        // picture and leaves picSize as the expected end.
        if (f != 0) nextFirst = mbaff ? 2 * f : f;
        break;
      }
      if (addr != nextFirst && addr != picSize)
        failure = "slice ended at " + std::to_string(addr) + ", next starts at " + std::to_string(nextFirst);
    }
    if (!failure.empty())
      result.failures.push_back("slice " + std::to_string(result.slices) + " (first_mb " + std::to_string(first) +
                                ", type " + std::to_string(sh->slice_type) + "): " + failure);
  }
  std::free(store);
  return result;
}

}  // namespace entropytest
