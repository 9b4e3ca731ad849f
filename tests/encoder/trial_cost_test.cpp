// Trial-coded rate-distortion costs against a plain model: J = SSD of the
// reconstructed residual + trunc(lambda x R), R from the CAVLC block
// estimate of the levels the transform produced.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "codec/encoder/entropy/cavlc_writer.h"
#include "codec/encoder/decision/trial_cost.h"
#include "codec/mb/mb_address.h"
#include "codec/mb/mb_context.h"

namespace {

// Each square is formed in int, so a difference may be at most 46340 in magnitude (46340 squared
// is 2147395600). The sum is unsigned and wraps rather than overflowing.
uint32_t ModelSsd(const int16_t *a, const int16_t *b, int n) {
  uint32_t s = 0;
  for (int i = 0; i < n; ++i) s += uint32_t((a[i] - b[i]) * (a[i] - b[i]));
  return s;
}

// Only the rate term is truncated, before the distortion is added: rate 3 at lambda 2.5 gives 7.5,
// so the cost is distortion + 7.
uint32_t ModelCost(uint32_t rate, uint32_t distortion, double lambda) {
  return distortion + uint32_t(uint64_t(std::trunc(double(rate) * lambda)));
}

// Estimated bits of `blocks` 16-level blocks, from level `first` on.
uint32_t ModelBits(const int16_t *levels, int blocks, int first) {
  uint32_t bits = 0;
  // Blocks lie 16 levels apart even when first is 1; the estimate then gets levels 1 to 15 of each
  // block and a count of 15.
  for (int k = 0; k < blocks; ++k) bits += EstimateCAVLCBlockBits(levels + 16 * k + first, uint32_t(16 - first));
  return bits;
}

// A seed repeats its data with a given standard library, but uniform_int_distribution may map the
// same generator output differently in another one, so the tests compare with a model and not with
// stored totals.
void FillResidual(int16_t *r, int n, int range, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-range, range);
  for (int i = 0; i < n; ++i) r[i] = int16_t(d(rng));
}

MbHeader Header(uint8_t table, uint8_t qp, int8_t chromaOffset) {
  MbHeader h{};
  h.mb_type_table = table;
  h.QPY = qp;
  h.chroma_qp_index_offset = chromaOffset;
  return h;
}

struct Case {
  uint8_t qp;
  // Used by the chroma test alone; the inter luma test passes 0 to Header instead.
  int8_t chromaOffset;
  int range;  // residual values in -range..range
  double lambda;
};
// The qp values include 0 and 51. Lambda 0.0 reduces the cost to plain distortion, and 0.999 tells
// truncation from rounding: 40 bits give 39.96, which must count as 39.
const Case kCases[] = {
    {0, 0, 255, 0.0},     {0, -12, 3, 0.5},    {51, 12, 255, 317.75}, {51, 0, 40, 81.0},
    {26, 5, 20, 12.3},    {30, -7, 255, 1.0},  {12, 0, 1, 0.999},     {40, 2, 510, 45.5},
};

}  // namespace

TEST(TrialCost, InterLumaEqualsTheModel) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(int(c.qp));
    alignas(16) LumaWorkRecord rec{};
    FillResidual(rec.residual, 256, c.range, c.qp * 7u + 1);
    // The 9 is a number of bits spent besides the levels, so the expected rate below starts from
    // 9.
    const RdCost r = TrialCodeLumaRdCost(c.lambda, Header(kMBType_P_SP, c.qp, 0), rec, 9, 0);

    alignas(16) int16_t recon[256], levels[256];
    // The model writes to its own buffers, so two separate runs are compared. It reads
    // rec.residual after the trial, which therefore has to leave the residual as it was.
    TransformQuantReconInterLuma4x4(rec.residual, MakePackedQp(c.qp), recon, levels, 0, 0, nullptr);
    EXPECT_EQ(0, std::memcmp(recon, rec.reconResidual, sizeof recon));
    EXPECT_EQ(0, std::memcmp(levels, rec.levels, sizeof levels));
    const uint32_t bits = 9 + ModelBits(levels, 16, 0);
    const uint32_t d = ModelSsd(rec.residual, recon, 256);
    EXPECT_EQ(r.rate, bits);
    EXPECT_EQ(r.distortion, d);
    EXPECT_EQ(r.cost, ModelCost(bits, d, c.lambda));
    EXPECT_EQ(r.lambda, c.lambda);
  }
}

TEST(TrialCost, ChromaEqualsTheModel) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(int(c.qp));
    ChromaWorkRecord rec{};
    FillResidual(&rec.residual[0][0], 128, c.range, c.qp * 5u + 3);
    // Taken before the trial call, because it serves both to show that the residual is unchanged
    // and as the model's input.
    int16_t residual[128];
    std::memcpy(residual, rec.residual, sizeof residual);
    const RdCost r = TrialCodeChromaRdCost(c.lambda, Header(kMBType_B, c.qp, c.chromaOffset), rec, 1, 0, 0);
    EXPECT_EQ(rec.chromaQp, GetPackedChromaQp(int8_t(c.qp), c.chromaOffset));
    EXPECT_EQ(rec.sliceType, 1);
    EXPECT_EQ(0, std::memcmp(residual, rec.residual, sizeof residual));  // the residual is kept

    ChromaWorkRecord model{};
    std::memcpy(model.residual, residual, sizeof residual);
    model.sliceType = 1;
    // Already checked against GetPackedChromaQp above, so reusing it here cannot hide a wrong
    // value.
    model.chromaQp = rec.chromaQp;
    TransformQuantReconChromaMb(model, 0, 0, nullptr);
    EXPECT_EQ(0, std::memcmp(model.recon, rec.recon, sizeof model.recon));
    EXPECT_EQ(model.codedBlockPatternChroma, rec.codedBlockPatternChroma);
    // Ten blocks are counted: two DC blocks of 4 levels, then four AC blocks each for Cb and Cr,
    // read from level 1 and so 15 levels long.
    const uint32_t bits = EstimateCAVLCBlockBits(model.dcLevels, 4) + EstimateCAVLCBlockBits(model.dcLevels + 4, 4) +
                          ModelBits(model.cbAcLevels, 4, 1) + ModelBits(model.crAcLevels, 4, 1);
    const uint32_t d = ModelSsd(residual, &model.recon[0][0], 128);
    EXPECT_EQ(r.rate, bits);
    EXPECT_EQ(r.distortion, d);
    EXPECT_EQ(r.cost, ModelCost(bits, d, c.lambda));
  }
}

TEST(TrialCost, Intra16x16EqualsTheModelAndSkipsLevelZero) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(int(c.qp));
    alignas(16) LumaWorkRecord rec{};
    FillResidual(rec.residual, 256, c.range, c.qp * 3u + 11);
    // The cost function gets only lambda and the record, so the transform must fill the
    // reconstruction, the DC levels and the AC levels before it is called.
    TransformQuantReconLumaIntra16x16(rec.residual, MakePackedQp(c.qp), rec.reconResidual, rec.dcLevels, rec.levels,
                                      0, nullptr, 0);
    const uint32_t bits = EstimateCAVLCBlockBits(rec.dcLevels, 16) + ModelBits(rec.levels, 16, 1);
    const uint32_t d = ModelSsd(rec.residual, rec.reconResidual, 256);
    const RdCost r = ComputeIntra16x16RdCost(c.lambda, rec);
    EXPECT_EQ(r.rate, bits);
    EXPECT_EQ(r.distortion, d);
    EXPECT_EQ(r.cost, ModelCost(bits, d, c.lambda));
    // Level 0 of an AC block belongs to the DC block: a value there costs
    // nothing.
    for (int k = 0; k < 16; ++k) rec.levels[16 * k] = int16_t(k + 1);
    // No transform runs in between, so the 16 nonzero values just written are the only change, and
    // the rate must still match the bits counted before them.
    EXPECT_EQ(ComputeIntra16x16RdCost(c.lambda, rec).rate, bits);
  }
}

TEST(TrialCost, ZeroResidualCostsOneBitPerBlock) {
  for (uint8_t qp : {0, 51}) {
    SCOPED_TRACE(int(qp));
    alignas(16) LumaWorkRecord luma{};
    const RdCost inter = TrialCodeLumaRdCost(4.0, Header(kMBType_P_SP, qp, 0), luma, 5, 0);
    // 5 bits passed in plus one for each of the 16 empty blocks is 21, and 21 x 4.0 gives the cost
    // of 84.
    EXPECT_EQ(inter.rate, 5u + 16u);
    EXPECT_EQ(inter.distortion, 0u);
    EXPECT_EQ(inter.cost, 84u);
    // The residual is still all zero after the inter trial, so the record can be used again. The
    // 17 bits are one DC block plus 16 AC blocks.
    TransformQuantReconLumaIntra16x16(luma.residual, MakePackedQp(qp), luma.reconResidual, luma.dcLevels, luma.levels,
                                      0, nullptr, 0);
    EXPECT_EQ(ComputeIntra16x16RdCost(1.0, luma).rate, 17u);
    ChromaWorkRecord chroma{};
    const RdCost c = TrialCodeChromaRdCost(1.0, Header(kMBType_P_SP, qp, -12), chroma, 0, 0, 0);
    // Two DC blocks and eight AC blocks at one bit each.
    EXPECT_EQ(c.rate, 10u);
    EXPECT_EQ(c.distortion, 0u);
    EXPECT_EQ(chroma.codedBlockPatternChroma, 0u);
  }
}

TEST(TrialCost, SkippedMacroblocksCodeNoResidual) {
  for (uint8_t table : {uint8_t(kMBType_P_Skip), uint8_t(kMBType_B_Skip)}) {
    SCOPED_TRACE(int(table));
    alignas(16) LumaWorkRecord luma{};
    FillResidual(luma.residual, 256, 60, table);
    // A marker pattern: two 0x55 bytes make each int16_t 0x5555, so a reconstruction written by
    // the trial would show.
    std::memset(luma.reconResidual, 0x55, sizeof luma.reconResidual);
    const RdCost l = TrialCodeLumaRdCost(2.5, Header(table, 30, 0), luma, 3, 0);
    const uint32_t energy = [&] {
      uint32_t s = 0;
      for (int16_t v : luma.residual) s += uint32_t(v * v);
      return s;
    }();
    EXPECT_EQ(l.rate, 3u);
    EXPECT_EQ(l.distortion, energy);
    // 3 bits x 2.5 is 7.5, truncated to 7; the distortion is the whole residual's energy, as no
    // prediction error is removed.
    EXPECT_EQ(l.cost, energy + 7u);
    EXPECT_EQ(luma.reconResidual[0], 0x5555);  // nothing was coded

    ChromaWorkRecord chroma{};
    FillResidual(&chroma.residual[0][0], 128, 60, table + 1u);
    uint32_t chromaEnergy = 0;
    for (int i = 0; i < 128; ++i) chromaEnergy += uint32_t((&chroma.residual[0][0])[i] * (&chroma.residual[0][0])[i]);
    const RdCost c = TrialCodeChromaRdCost(2.5, Header(table, 30, 0), chroma, 0, 0, 0);
    EXPECT_EQ(c.rate, 0u);
    EXPECT_EQ(c.distortion, chromaEnergy);
    EXPECT_EQ(c.cost, chromaEnergy);

    // The same two records go in again. Chroma adds no bits, so the 3 bits are charged once and
    // the rate term stays 7.
    const RdCost mb = TrialCodeMbRdCost(2.5, Header(table, 30, 0), luma, chroma, 3, 0, 0, 0);
    EXPECT_EQ(mb.rate, 3u);
    EXPECT_EQ(mb.distortion, energy + chromaEnergy);
    EXPECT_EQ(mb.cost, energy + 7u + chromaEnergy);
    EXPECT_EQ(mb.lambda, 2.5);
  }
}
