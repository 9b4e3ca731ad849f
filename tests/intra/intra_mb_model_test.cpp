// The decoder's I_NxN reconstruction of frame and field macroblocks against the
// standard's derivation of Intra4x4PredMode and Intra8x8PredMode (clauses
// 8.3.1.1, 8.3.2.1), the sample availability of 8.3.1.2 and 8.3.2.2 and the
// model predictions, with every mix of present, absent, 4x4-, 8x8- and
// Intra16x16-coded neighbours, at both SIMD levels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/core/frame.h"
#include "codec/intra/intra.h"
#include "codec/mb/mb_context.h"
#include "tests/common/twin.h"
#include "tests/intra/support/intra_model.h"

namespace {

using twin::Rng;

constexpr int kRow = 128;
constexpr int kBx[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr int kBy[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

int Blk(int x, int y) {
  for (int k = 0; k < 16; ++k)
    if (kBx[k] == x && kBy[k] == y) return k;
  return -1;
}

enum Kind { kAbsent, kI4x4, kI8x8, kI16x16 };

void MakeNeighbour(Rng &rng, Kind kind, MbInfo &m) {
  std::memset(m.intraPredModes, 0x22, 32);
  m.transform8x8 = 0;
  if (kind == kI4x4)
    for (int i = 0; i < 16; ++i) m.intraPredModes[i] = static_cast<uint8_t>(rng.Range(0, 8));
  if (kind == kI8x8) {
    m.transform8x8 = 1;
    for (int b = 0; b < 4; ++b) std::memset(m.intraPredModes + 16 + 4 * b, rng.Range(0, 8), 4);
  }
  if (kind == kI16x16) std::memset(m.intraPredModes, 0x12, 16);
}

// The mode a neighbour macroblock contributes for its 4x4 block n.
int ModeOf(Kind kind, const MbInfo &m, int n) {
  if (kind == kI4x4) return m.intraPredModes[n];
  if (kind == kI8x8) return m.intraPredModes[16 + 4 * (n >> 2)];
  return 2;
}

TEST(IntraMbModel, FrameAndFieldMacroblocksEqualTheStandard) {
  twin::ForEachCase(100, [](Rng &rng, twin::Pattern pattern, int iter) {
    const bool eight = iter & 1;
    const int simd = (iter >> 1) & 1;
    // Frame, top field, bottom field of a frame buffer, and the frame and
    // field macroblocks of an MBAFF pair whose left pair is coded alike.
    const int structure = (iter >> 2) % 5;
    const int bottomOfPair = (iter >> 4) & 1;
    twin::SimdLevelScope scope(simd);
    std::vector<uint8_t> luma(kRow * 100);
    twin::Fill(rng, pattern, luma.data(), luma.size());
    Frame frame{};
    frame.pixels.yOrigin = luma.data() + 16 * kRow + 32;
    frame.pixels.yRowBytes = kRow;
    frame.pixels.fieldCapable = 1;
    frame.pixels.isFieldForm = structure == 1 || structure == 2;
    MacroBlockCtx ctx{};
    ctx.field_pic_flag = structure == 1 || structure == 2;
    ctx.bottom_field_flag = structure == 2;
    const bool fieldGrid = structure == 1 || structure == 2 || structure == 4;
    const int R = fieldGrid ? 2 * kRow : kRow;  // row pitch of the macroblock's own sample grid
    if (structure >= 3) {
      ctx.MbaffFrameFlag = 1;
      ctx.mbFieldMode = static_cast<uint8_t>(structure == 3 ? 1 : 2);
      ctx.CurrMbAddr = 2 * 3 * 1 + 2 * 1 + bottomOfPair;  // pair row 1, column 1
    }
    MbHeader header{};
    MbPredInfo pred{};
    MbInfo cur{}, nb[4]{};
    Kind kinds[4];
    for (int i = 0; i < 4; ++i) {
      kinds[i] = static_cast<Kind>(rng.Range(0, 3));
      MakeNeighbour(rng, kinds[i], nb[i]);
    }
    ctx.mbx = 1;
    ctx.mby = 1;
    ctx.PicWidthInMbs = 3;
    ctx.currPic = &frame;
    ctx.mbHeaderPtr = &header;
    ctx.mbPredInfoPtr = &pred;
    ctx.currMbInfo = &cur;
    MbInfo **links[4] = {&ctx.mbA, &ctx.mbB, &ctx.mbC, &ctx.mbD};
    for (int i = 0; i < 4; ++i) *links[i] = kinds[i] == kAbsent ? nullptr : &nb[i];
    nb[0].cabacSEInfo.mb_field_decoding_flag = structure == 4 ? 1 : 0;
    std::memset(cur.intraPredModes, 0x22, 32);
    for (int k = 0; k < 16; ++k) {
      pred.prev_intra4x4_pred_mode_flag[k] = static_cast<uint8_t>(rng.Bit());
      pred.rem_intra4x4_pred_mode[k] = static_cast<uint8_t>(rng.Range(0, 7));
    }
    for (int k = 0; k < 4; ++k) {
      pred.prev_intra8x8_pred_mode_flag[k] = static_cast<uint8_t>(rng.Bit());
      pred.rem_intra8x8_pred_mode[k] = static_cast<uint8_t>(rng.Range(0, 7));
    }
    alignas(16) int16_t residual[256];
    twin::Fill(rng, pattern, residual, 256, -300, 300);

    // The expected picture, block by block in decoding order.
    std::vector<uint8_t> want = luma;
    // Macroblock (1, 1): 16 rows down in its own grid, one row down for a bottom
    // field; in an MBAFF frame the pair of row 1 starts 32 rows down.
    uint8_t *o = want.data() + 16 * kRow + 32 + 16 + 16 * R + (structure == 2 ? kRow : 0);
    if (structure == 3) o = want.data() + 16 * kRow + 32 + 16 + (32 + 16 * bottomOfPair) * kRow;
    if (structure == 4) o = want.data() + 16 * kRow + 32 + 16 + (32 + bottomOfPair) * kRow;
    const bool A = kinds[0] != kAbsent, B = kinds[1] != kAbsent, C = kinds[2] != kAbsent, D = kinds[3] != kAbsent;
    int modes[16];
    const int blocks = eight ? 4 : 16;
    for (int k = 0; k < blocks; ++k) {
      const int size = eight ? 8 : 4;
      const int x = eight ? 2 * (k & 1) : kBx[k], y = eight ? 2 * (k >> 1) : kBy[k];  // in 4x4 units
      // Neighbouring modes (A left, B above).
      int mA = -1, mB = -1;
      if (x > 0) mA = modes[eight ? (k - 1) : Blk(x - 1, y)];
      else if (A) mA = ModeOf(kinds[0], nb[0], eight ? 4 * (k >> 1) * 2 + 1 + 4 * 0 : Blk(3, y));
      if (y > 0) mB = modes[eight ? (k - 2) : Blk(x, y - 1)];
      else if (B) mB = ModeOf(kinds[1], nb[1], eight ? 4 * k + 2 : Blk(x, 3));
      if (eight && x == 0 && A) mA = ModeOf(kinds[0], nb[0], kinds[0] == kI4x4 ? 4 * (2 * (k >> 1) + 1) + 1 : 4 * (2 * (k >> 1) + 1));
      if (eight && y == 0 && B) mB = ModeOf(kinds[1], nb[1], kinds[1] == kI4x4 ? 4 * (2 + k) + 2 : 4 * (2 + k));
      const int predicted = (mA < 0 || mB < 0) ? 2 : (mA < mB ? mA : mB);
      const bool prev = eight ? pred.prev_intra8x8_pred_mode_flag[k] : pred.prev_intra4x4_pred_mode_flag[k];
      const int rem = eight ? pred.rem_intra8x8_pred_mode[k] : pred.rem_intra4x4_pred_mode[k];
      const int mode = prev ? predicted : (rem < predicted ? rem : rem + 1);
      modes[k] = mode;
      // Availability of the neighbouring samples.
      const bool left = x > 0 || A, top = y > 0 || B;
      const bool topLeft = (x > 0 && y > 0) || (x == 0 && y == 0 ? D : x == 0 ? A : B);
      const int trx = x + size / 4, tr_y = y - 1;
      bool topRight;
      if (tr_y < 0) topRight = trx < 4 ? B : C;
      else if (trx > 3) topRight = false;
      else topRight = eight ? (k == 2) : Blk(trx, tr_y) < k;
      uint8_t *s = o + 4 * x + 4 * y * R;
      model::Sample sample = [s, R](int sx, int sy) { return static_cast<int>(s[sy * R + sx]); };
      int p[64];
      if (mode > 8) continue;
      const bool defined = eight ? model::Intra8x8(sample, left, top, topRight, topLeft, mode, p)
                                 : model::Intra4x4(sample, left, top, topRight, topLeft, mode, p);
      if (!defined) return;  // a mode this availability forbids: not a conforming macroblock
      for (int yy = 0; yy < size; ++yy)
        for (int xx = 0; xx < size; ++xx) {
          const int16_t sum = static_cast<int16_t>(p[size * yy + xx] + residual[16 * (4 * y + yy) + 4 * x + xx]);
          s[yy * R + xx] = static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
        }
    }
    if (eight)
      (simd ? CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2
            : CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8)(&ctx, residual);
    else
      (simd ? CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4_SSE2
            : CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4)(&ctx, residual);
    ASSERT_TRUE(twin::SameBytes(luma.data(), want.data(), luma.size()))
        << "8x8 " << eight << " simd " << simd << " structure " << structure;
    for (int k = 0; k < blocks; ++k) ASSERT_EQ(cur.intraPredModes[eight ? 16 + 4 * k : k], modes[k]);
  });
}

}  // namespace
