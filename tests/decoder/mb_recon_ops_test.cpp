// The block operations beside the reconstruction drivers, against the
// standard's arithmetic and against the kernels that do the same work
// inside the drivers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/decoder/mb_recon.h"
#include "codec/intra/intra.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/mb_context_b.h"
#include "codec/transform/transform.h"
#include "tests/common/twin.h"
#include "tests/intra/support/layout_b_placement.h"
#include "tests/transform/support/residual_model.h"

namespace {

using twin::Rng;

// On a block inside a larger array: the columns-first transform is the
// standard transform of the transposed block, transposed back; nothing
// beside the block changes.
TEST(MbReconOps, TransposedInverseIsTheTransformOfTheTransposedBlock) {
  twin::ForEachCase(300, [](Rng &rng, twin::Pattern pattern, int) {
    constexpr int kStride = 9;
    int16_t area[4 * kStride + 4];
    twin::Fill(rng, pattern, area, int(sizeof(area) / sizeof(area[0])), -2048, 2047);
    int16_t block[16], transposed[16], expected[16];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) block[4 * i + j] = area[i * kStride + j], transposed[4 * j + i] = block[4 * i + j];
    long d[16];
    int standard[16];
    for (int k = 0; k < 16; ++k) d[k] = transposed[k];
    model::InverseTransform4x4(d, standard);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) expected[4 * i + j] = static_cast<int16_t>(standard[4 * j + i]);
    int16_t before[sizeof(area) / sizeof(area[0])];
    std::memcpy(before, area, sizeof(area));
    ASSERT_EQ(TransformInvResidualTranspose(area, kStride), 0);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < kStride && i * kStride + j < int(sizeof(area) / sizeof(area[0])); ++j)
        ASSERT_EQ(area[i * kStride + j], j < 4 ? expected[4 * i + j] : before[i * kStride + j]) << i << "," << j;

    // Transposing twice gives the block back; once, its mirror.
    std::memcpy(area, before, sizeof(area));
    TransposeBlock4x4(area, kStride);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) ASSERT_EQ(area[i * kStride + j], before[j * kStride + i]);
    TransposeBlock4x4(area, kStride);
    ASSERT_EQ(std::memcmp(area, before, sizeof(area)), 0);
  });
  EXPECT_EQ(TransformInvResidualTranspose(nullptr, 4), -1);
}

// With flat lists the standard scales an Intra16x16 DC by LevelScale4x4 x 16
// in two cases of QP; the operation's single rule gives the same values.
TEST(MbReconOps, Intra16x16DcDequantisationEqualsTheStandardsRule) {
  Rng rng(5);
  for (int qp = 0; qp <= 51; ++qp) {
    int16_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<int16_t>(i < 4 ? (i - 2) * 3 : rng.Range(-40, 40));
    int16_t expected[16];
    const int64_t scale = 16 * int64_t(LevelScale4x4[qp % 6][0]);
    for (int i = 0; i < 16; ++i) {
      const int64_t f = block[i];
      expected[i] = static_cast<int16_t>(qp >= 36 ? (f * scale) << (qp / 6 - 6)
                                                  : (f * scale + (int64_t(1) << (5 - qp / 6))) >> (6 - qp / 6));
    }
    DequantIntra16x16LumaDc(block, 4, qp);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(block[i], expected[i]) << "qp " << qp << " value " << i;
  }
}

// A 4x4 block's reference samples for every availability: above row (with
// the last above sample repeated when the above-right ones are missing),
// left column and corner, 128 where a neighbour is missing.
TEST(MbReconOps, Intra4x4ReferenceSamplesFollowTheAvailability) {
  constexpr int kPitch = 16;
  uint8_t pic[8 * kPitch];
  for (int i = 0; i < 8 * kPitch; ++i) pic[i] = static_cast<uint8_t>(i);
  const uint8_t *block = pic + 2 * kPitch + 4;
  for (int code = 0; code < 16; ++code) {
    const uint8_t av[4] = {uint8_t(code & 1), uint8_t(code >> 1 & 1), uint8_t(code >> 2 & 1), uint8_t(code >> 3 & 1)};
    uint8_t refs[13];
    GatherIntra4x4RefSamples(block, kPitch, av, refs);
    for (int x = 0; x < 8; ++x) {
      const int above = av[1] ? block[-kPitch + (x < 4 || av[2] ? x : 3)] : 128;
      EXPECT_EQ(refs[x], above) << "code " << code << " above " << x;
    }
    for (int y = 0; y < 4; ++y) EXPECT_EQ(refs[8 + y], av[0] ? block[y * kPitch - 1] : 128) << "code " << code;
    EXPECT_EQ(refs[12], av[3] ? block[-kPitch - 1] : 128) << "code " << code;
  }
}

// The plane values predict what the plane kernels write: luma 16x16, and
// each component of the interleaved chroma block; other sizes give zeros.
TEST(MbReconOps, PlaneParametersGiveThePlaneKernelsPrediction) {
  constexpr int kPitch = 48;
  auto clip = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  twin::ForEachCase(100, [&](Rng &rng, twin::Pattern pattern, int) {
    std::vector<uint8_t> pic(kPitch * 20);
    twin::Fill(rng, pattern, pic.data(), int(pic.size()), 0, 255);
    uint8_t *luma = pic.data() + 2 * kPitch + 8;
    const std::vector<int16_t> zeros(256, 0);
    int32_t a, b, c;
    GetPlanePredParams(luma, kPitch, 1, 16, &a, &b, &c);
    IntraRecon16x16_Plane(luma, kPitch, zeros.data());
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(luma[y * kPitch + x], clip((a + b * (x - 7) + c * (y - 7) + 16) >> 5)) << x << "," << y;

    twin::Fill(rng, pattern, pic.data(), int(pic.size()), 0, 255);
    uint8_t *chroma = pic.data() + 2 * kPitch + 8;
    int32_t ac[2], bc[2], cc[2];
    for (int k = 0; k < 2; ++k) GetPlanePredParams(chroma + k, kPitch, 2, 8, &ac[k], &bc[k], &cc[k]);
    IntraReconChroma_Plane(chroma, kPitch, zeros.data());
    for (int k = 0; k < 2; ++k)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          ASSERT_EQ(chroma[y * kPitch + 2 * x + k], clip((ac[k] + bc[k] * (x - 3) + cc[k] * (y - 3) + 16) >> 5))
              << "component " << k << " " << x << "," << y;
  });
  uint8_t edge[64] = {};
  int32_t a = 1, b = 1, c = 1;
  GetPlanePredParams(edge + 20, 8, 1, 4, &a, &b, &c);
  EXPECT_EQ(a | b | c, 0);
}

// The second layout's I_PCM copy writes what the first layout's writes for
// the same macroblock of a frame, of a field picture and of each MBAFF pair
// kind (placed as the second layout's other builds place it), and nothing
// for a macroblock outside the picture.
TEST(MbReconOps, SecondLayoutPcmCopyWritesWhatTheFirstLayoutWrites) {
  using namespace layouttest;
  Rng rng(17);
  for (const Kind &k : kKinds)
    for (int i = 0; i < 16; ++i) {
      PlacedB m(rng, k, true);
      MbInfo info{};
      m.mb->currMbInfo = &info;
      for (int v = 0; v < kMbCoefLevelsCount; ++v) m.cb.coefLevels[v] = static_cast<int16_t>(rng.Range(0, 255));
      m.mb->mbSampleBuf = m.cb.coefLevels;
      ASSERT_EQ(CopyMbReconstructionToPicture(m.mb.get()), 0);
      ASSERT_EQ(CopyMbReconstructionToPicture(&m.cb, &m.s), 0);
      ASSERT_EQ(m.a.luma, m.b.luma) << k.name;
      ASSERT_EQ(m.a.chroma, m.b.chroma) << k.name;
    }
  Picture p(rng);
  const std::vector<uint8_t> before = p.luma;
  MacroBlockCtxB cb{};
  MbDecodeStateB s{};
  cb.mbX = kW / 16;
  s.PicWidthInMbs = kW / 16;
  s.curPicPixels = &p.frame.pixels;
  EXPECT_EQ(CopyMbReconstructionToPicture(&cb, &s), kErrBadInput);
  EXPECT_EQ(CopyMbReconstructionToPicture(&cb, nullptr), kErrBadInput);
  EXPECT_EQ(p.luma, before);
}

}  // namespace
