// Macroblock-layer parsing of damaged slice data. The first four bytes pick
// the slice set-up:
//   byte 0: slice type (bits 0-2 mod 6 into 0, 1, 2, 5, 6, 7), bit 3 CABAC, bit 4
//           transform_8x8_mode_flag, bit 5 MBAFF, bit 6 the weighted path;
//   byte 1: num_ref_idx_l0_active_minus1 (low nibble) and l1 (high nibble);
//   byte 2: bit 0 monochrome, bit 1 direct_8x8_inference_flag, bits 2-3 the
//           alpha mode, bit 4 auxiliary picture, bit 5 frame picture, bits 6-7
//           the picture width (4, 11, 22 or 80 macroblocks);
//   byte 3: cabac_init_idc (bits 0-1, mod 3), SliceQPY (bits 2-7, mod 52),
//           and the field modes of MBAFF macroblocks;
//   byte 4: bits 0-2, how many bits of the data come before the first
//           macroblock (the slice header's end inside its last byte, which
//           keeps the byte alignment of I_PCM samples).
// The rest is the slice data, copied into a buffer of its own size so that
// any read beyond the unit is caught. The seeds hold real slice data of
// conformance streams. Up to 400 macroblocks are parsed with real neighbour
// records, as long as each returns success.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/mb/cabac_syntax.h"
#include "codec/mb/mb_layer.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/bit_reader.h"

namespace {

constexpr int kMaxWidth = 80;

struct Records {
  MacroBlockCtx ctx;
  MbPredInfo pred;
  CabacDecInfo cabac;
  MbHeader header;
  MbInfo rows[2][kMaxWidth];
  InterMbParts parts[2][kMaxWidth];
  int16_t samples[kMbCoefLevelsCount];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const uint8_t c0 = data[0], c1 = data[1], c2 = data[2], c3 = data[3], c4 = data[4];
  const size_t n = size - 5;
  std::unique_ptr<uint8_t[]> unit(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(unit.get(), data + 5, n);

  std::unique_ptr<Records> r(new Records());
  std::memset(r.get(), 0, sizeof(Records));
  MacroBlockCtx *ctx = &r->ctx;
  static const uint8_t kSliceTypes[6] = {0, 1, 2, 5, 6, 7};
  ctx->slice_type = kSliceTypes[(c0 & 7) % 6];
  ctx->isCABAC = (c0 >> 3) & 1;
  ctx->transform_8x8_mode_flag = (c0 >> 4) & 1;
  ctx->MbaffFrameFlag = (c0 >> 5) & 1;
  ctx->MbScalingLists.useScalingPath = (c0 >> 6) & 1;
  for (auto &l : ctx->MbScalingLists.ScalingList4x4) std::memset(l, 16 + (c3 & 7), 16);
  for (auto &l : ctx->MbScalingLists.ScalingList8x8) std::memset(l, 16, 64);
  for (auto &l : ctx->MbScalingLists.ScalingList4x4Field) std::memset(l, 16, 16);
  for (auto &l : ctx->MbScalingLists.ScalingList8x8Field) std::memset(l, 16, 64);
  static const int kWidths[4] = {4, 11, 22, 80};
  const int kWidth = kWidths[c2 >> 6];
  ctx->PicWidthInMbs = uint32_t(kWidth);
  r->pred.num_ref_idx_l0_active_minus1 = c1 & 15;
  r->pred.num_ref_idx_l1_active_minus1 = c1 >> 4;
  r->pred.chroma_format_idc = (c2 & 1) ? 0 : 1;
  r->pred.direct_8x8_inference_flag = (c2 >> 1) & 1;
  const int32_t decodeAlpha = (c2 >> 2) & 3;
  const uint32_t isAuxPicture = (c2 >> 4) & 1;
  const uint32_t framePicture = (c2 >> 5) & 1;
  ctx->field_pic_flag = framePicture ? 0 : 1;
  ctx->mbHeaderPtr = &r->header;
  ctx->mbPredInfoPtr = &r->pred;
  ctx->mbSampleBuf = r->samples;
  ctx->nonOptCabacDecInfoPtr = &r->cabac;

  Bitstream bs{};
  bs.start = unit.get();
  bs.size = uint32_t(n);
  bs.trimmedSize = uint32_t(n);
  bs.current = bs.start;
  bs.window = BitstreamLoadWord(&bs, 0);
  BitstreamSkipBits(&bs, c4 & 7);
  if (ctx->isCABAC) {
    InitCabacDecodingEngine(&r->cabac, &bs);
    InitCabacContextsForSlice(&r->cabac, ctx->slice_type, (c3 & 3) % 3, int8_t((c3 >> 2) % 52));
  }

  const bool interSlice = ctx->slice_type % 5 != 2;
  uint32_t skipRun = 0;  // CAVLC: macroblocks of the current mb_skip_run still to skip
  bool runRead = false;
  for (int mb = 0; mb < 400; ++mb) {
    const int x = mb % kWidth, row = (mb / kWidth) & 1;
    MbInfo *cur = &r->rows[row][x];
    std::memset(cur, 0, sizeof(*cur));
    cur->mbParts = r->parts[row][x].uu;
    ResetMbInfoCabacSEInfo(cur);
    ctx->CurrMbAddr = mb;
    ctx->mbx = x;
    ctx->currMbInfo = cur;
    ctx->mbA = x > 0 ? &r->rows[row][x - 1] : nullptr;
    ctx->mbB = mb >= kWidth ? &r->rows[row ^ 1][x] : nullptr;
    ctx->mbPrev = mb > 0 ? (x > 0 ? ctx->mbA : &r->rows[row ^ 1][kWidth - 1]) : nullptr;
    ctx->mbA2 = ctx->MbaffFrameFlag && x > 1 ? &r->rows[row][x - 2] : nullptr;
    ctx->mbFieldMode = ctx->MbaffFrameFlag ? uint8_t(1 + ((c3 >> (mb & 7)) & 1)) : 0;
    cur->cabacSEInfo.mb_field_decoding_flag = ctx->mbFieldMode == 2;

    if (!ctx->isCABAC && interSlice) {
      if (!runRead) {
        skipRun = BitstreamReadUe(&bs);
        runRead = true;
      }
      if (skipRun > 0) {
        --skipRun;
        cur->cabacSEInfo.mb_type_table = ctx->slice_type % 5 == 1 ? kMBType_B_Skip : kMBType_P_Skip;
        if (skipRun == 0 && BitstreamBitsLeft(&bs) == 0) break;
        continue;
      }
    }
    int status;
    if (ctx->isCABAC && interSlice) {
      CABACSEInfo *ab[4] = {ctx->mbA ? &ctx->mbA->cabacSEInfo : nullptr, ctx->mbB ? &ctx->mbB->cabacSEInfo : nullptr,
                            &cur->cabacSEInfo, nullptr};
      if (MbSkipFlag_AE_Pull(&r->cabac, ab, ctx->slice_type)) {
        cur->cabacSEInfo.mb_type_table = ctx->slice_type % 5 == 1 ? kMBType_B_Skip : kMBType_P_Skip;
        if (CabacDecodeTerminate(&r->cabac)) break;
        continue;
      }
    }
    status = PullMacroblockLayer(&bs, framePicture, decodeAlpha, isAuxPicture, ctx);
    if (status != 0) break;
    runRead = false;
    // What the motion store would leave for the next macroblocks' contexts.
    r->parts[row][x] = r->pred.interMbParts;
    cur->cabacSEInfo.mbPartsEnc = r->parts[row][x].uu;
    if (ctx->isCABAC) {
      if (CabacDecodeTerminate(&r->cabac)) break;
    } else if (BitstreamBitsLeft(&bs) == 0) {
      break;
    }
  }
  return 0;
}
