// The separate-DC block routines against the model, and their failure paths.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/transform/transform.h"
#include "tests/common/twin.h"
#include "tests/transform/support/residual_model.h"

namespace {

TEST(SeparateDc, BlockEqualsModel) {
  twin::ForEachCase(100, [](twin::Rng &rng, twin::Pattern, int iter) {
    // The scan changes once the QP range has been walked: iteration 8 is QP 8 with the zigzag
    // scan, iteration 60 is QP 8 with the field scan.
    const int qp = iter % 52;
    const bool field = (iter / 52) & 1;
    int raw[16];
    int16_t levels[4 * 8];  // four rows of four levels, stride 8
    for (int k = 0; k < 16; ++k) {
      raw[k] = rng.Range(-20, 20);
      // The rows hold levels in scan order, not raster order: scan index 6 goes to levels[10]. The
      // routine itself has to place them by scan.
      levels[8 * (k >> 2) + (k & 3)] = static_cast<int16_t>(raw[k]);
    }
    const int dc = rng.Range(-2000, 2000);
    int16_t block[16 * 4];
    ASSERT_EQ(DecodeResidualSeparateDc(block, 16, levels, 8, qp, static_cast<int16_t>(dc), field), 0);
    int w[16], r[16];
    for (int &v : w) v = 16;
    // The model returns false when a value leaves 16 bits, where 16-bit arithmetic need not agree
    // with it. Returning drops only this case, after the status has been checked.
    if (!model::Residual4x4(raw, field, w, qp, &dc, r)) return;
    for (int k = 0; k < 16; ++k) ASSERT_EQ(block[16 * (k >> 2) + (k & 3)], r[k]) << "qp " << qp;
  });
}

TEST(SeparateDc, ChromaDcEqualsModel) {
  twin::ForEachCase(100, [](twin::Rng &rng, twin::Pattern, int iter) {
    const int qp = iter % 52;
    int raw[4];
    int16_t in[4], out[4];
    // One draw fills both the model's int input and the routine's 16-bit input, in raster order of
    // the 2x2 block.
    for (int k = 0; k < 4; ++k) in[k] = static_cast<int16_t>(raw[k] = rng.Range(-50, 50));
    ASSERT_EQ(DecodeDC_Chroma(out, 2, in, 2, static_cast<int8_t>(qp)), 0);
    int want[4];
    if (!model::ChromaDc(raw, 16, qp, want)) return;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(out[k], want[k]) << "qp " << qp;
  });
}

TEST(SeparateDc, FailurePaths) {
  int16_t block[64] = {};
  const int16_t levels[16] = {3};
  EXPECT_EQ(DecodeResidualSeparateDc(nullptr, 16, levels, 4, 20, 5, 0), -1);
  EXPECT_EQ(TransformInvResidual(nullptr, 16), -1);
  int16_t untouched[64];
  // Distinct values in all 64 positions make any store by the refused stride of 8 show up in the
  // comparison.
  for (int i = 0; i < 64; ++i) untouched[i] = block[i] = static_cast<int16_t>(i);
  EXPECT_EQ(TransformInvResidual(block, 8), -1);
  EXPECT_EQ(std::memcmp(block, untouched, sizeof(block)), 0);
  // Through the whole path: copied and dequantised, DC written, not transformed.
  std::memset(block, 0, sizeof(block));
  EXPECT_EQ(DecodeResidualSeparateDc(block, 8, levels, 4, 0, 77, 0), -1);
  EXPECT_EQ(block[0], 77);
  int16_t dc[4] = {1, 2, 3, 4};
  // Each pointer is null in turn, so neither check can hide behind the other.
  EXPECT_EQ(DecodeDC_Chroma(nullptr, 2, dc, 2, 10), -1);
  EXPECT_EQ(DecodeDC_Chroma(dc, 2, nullptr, 2, 10), -1);
  EXPECT_EQ(TransformInvDc_Chroma(nullptr, 2), -1);
  // A QP outside 0..51 is clamped, never used as an index.
  EXPECT_EQ(DecodeDC_Chroma(dc, 2, levels, 2, -100), 0);
  EXPECT_EQ(DecodeResidualSeparateDc(block, 16, levels, 4, 1000, 0, 1), 0);
}

}  // namespace
