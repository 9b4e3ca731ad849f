// The macroblock layer drivers under CAVLC and CABAC: I_PCM, the coded block
// pattern mapping and its bounds, the second transform_size_8x8_flag,
// mb_qp_delta, the specialised CAVLC drivers, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "codec/core/status.h"
#include "codec/mb/cavlc_tables.h"
#include "codec/mb/mb_layer.h"
#include "codec/mb/neighbours.h"
#include "tests/mb/support/cabac_test_binariser.h"
#include "tests/mb/support/cavlc_test_writer.h"

using namespace entropytest;

namespace {

// Holds one macroblock's context with the buffers and records it points to. The context keeps raw
// pointers into the fixture itself (header, cur, samples), so a fixture must stay where it was
// built. The slice type is given at construction; tests then adjust flags, load bits and call a
// driver.
struct MbFixture {
  std::unique_ptr<MacroBlockCtx> ctx = std::make_unique<MacroBlockCtx>();
  std::unique_ptr<MbPredInfo> pred = std::make_unique<MbPredInfo>();
  std::unique_ptr<CabacDecInfo> cabac = std::make_unique<CabacDecInfo>();
  MbHeader header{};
  MbInfo cur{};
  int16_t samples[kMbCoefLevelsCount] = {};
  std::vector<uint8_t> bytes;
  Bitstream bs{};

  explicit MbFixture(uint32_t sliceType) {
    *ctx = {};
    *pred = {};
    *cabac = {};
    pred->chroma_format_idc = 1;
    ctx->slice_type = uint8_t(sliceType);
    ctx->mbHeaderPtr = &header;
    ctx->mbPredInfoPtr = pred.get();
    ctx->currMbInfo = &cur;
    ctx->mbSampleBuf = samples;
    ctx->nonOptCabacDecInfoPtr = cabac.get();
    ResetMbInfoCabacSEInfo(&cur);
    // Sixteen in each position is the flat H.264 scaling matrix.
    for (auto &l : ctx->MbScalingLists.ScalingList4x4) std::memset(l, 16, 16);
    for (auto &l : ctx->MbScalingLists.ScalingList8x8) std::memset(l, 16, 64);
  }
  // skipBits moves the reader past leading bits, so a macroblock can start away from a byte
  // boundary.
  void Load(const BitSink &s, size_t skipBits = 0) {
    bytes = s.Bytes();
    bs = MakeBitstream(bytes);
    BitstreamSkipBits(&bs, skipBits);
  }
  int Cavlc() { return PullMacroblockLayer_CAVLC(&bs, 1, 0, 0, ctx.get()); }
};

// Writes the alignment zeros and then the samples 1, 14, 27 and so on, modulo 256; sample 20 is
// 261 & 0xFF = 5. As 13 is odd, 256 samples in a row all differ, so a shifted or dropped sample
// shows up.
void PutPcm(BitSink *s, int count) {
  s->AlignZero();
  for (int i = 0; i < count; ++i) s->Put(uint32_t(i * 13 + 1) & 0xFF, 8);
}

TEST(MbLayerCavlc, PcmStartsOnTheNextByteAndSetsTheRecords) {
  // The second pass covers an auxiliary picture, which has the 256 luma samples but not the 128
  // chroma samples of 4:2:0.
  for (int aux = 0; aux < 2; ++aux) {
    MbFixture f(2);
    BitSink s;
    // These 3 bits and the 9-bit code for 25 end at bit 12, so four alignment zeros must be
    // skipped before the samples.
    s.Put(0x5, 3);  // bits before the macroblock
    s.Ue(25);
    PutPcm(&s, aux ? 256 : 384);
    // A marker after the samples; reading it back below proves that the reader stopped right
    // behind the last one.
    s.Put(0xAB, 8);
    f.Load(s, 3);
    // A stale value, so that the reset to 0 is visible.
    f.header.mb_qp_delta = 7;
    ASSERT_EQ(PullMacroblockLayer_CAVLC(&f.bs, 1, aux ? 1 : 0, aux, f.ctx.get()), 0);
    // Samples start at value 16 because the first 16 values are the place of the Intra16x16 DC
    // levels.
    for (int i = 0; i < (aux ? 256 : 384); ++i) ASSERT_EQ(f.samples[16 + i], (i * 13 + 1) & 0xFF);
    if (aux) {
      EXPECT_EQ(f.samples[16 + 256], 0);
    }
    // I_PCM blocks count as 16 coefficients each, which later blocks use when they derive nC from
    // their neighbours.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f.cur.nonZeroCount[i], 16);
    for (int i = 16; i < 24; ++i) EXPECT_EQ(f.cur.nonZeroCount[i], aux ? 0 : 16);
    EXPECT_EQ(f.header.mb_qp_delta, 0);
    EXPECT_EQ(f.header.transform_size_8x8_flag, 0);
    EXPECT_EQ(f.pred->numMbPart, 0u);
    EXPECT_EQ(f.bs.bitOffset, 0);
    EXPECT_EQ(BitstreamReadBits(&f.bs, 8), 0xABu);
  }
  // Samples cut short by the end of the unit are refused before any is read.
  MbFixture f(2);
  BitSink s;
  s.Ue(25);
  PutPcm(&s, 383);
  f.Load(s);
  EXPECT_EQ(f.Cavlc(), -1);
  // The first sample would have been 1, so 0 shows that nothing was stored.
  EXPECT_EQ(f.samples[16], 0);
}

TEST(MbLayerCavlc, CodedBlockPatternMappingAndItsBounds) {
  // In a P slice mb_type 0 is P_L0_16x16 and intra types start at 5, so 5 is I_NxN. The pattern
  // splits into luma in the low four bits and chroma above: 41 is 9 + 2 * 16.
  struct Case {
    uint32_t chromaFormat, mbType, codeNum;
    int status;
    uint8_t luma, chroma;
  } cases[] = {
      {1, 0, 47, 0, 9, 2},    // P_L0_16x16 (inter column), codeNum 47: pattern 41
      {1, 0, 48, -1, 0, 0},
      {0, 0, 0, 0, 0, 0},     // monochrome inter codeNum 0: pattern 0
      {0, 0, 16, -1, 0, 0},   // beyond the monochrome column
      {0, 5, 0, 0, 15, 0},    // monochrome I_NxN codeNum 0: pattern 15
      {1, 5, 0, 0, 15, 2},    // I_NxN codeNum 0: pattern 47
  };
  for (const Case &c : cases) {
    MbFixture f(0);
    f.pred->chroma_format_idc = uint8_t(c.chromaFormat);
    BitSink s;
    s.Ue(c.mbType);
    if (c.mbType == 5) {
      for (int i = 0; i < 16; ++i) s.PutBit(1);  // prev_intra4x4_pred_mode_flag
      // intra_chroma_pred_mode is absent from the syntax in monochrome.
      if (c.chromaFormat) s.Ue(0);
    } else {
      s.Se(0);
      s.Se(0);
    }
    s.Ue(c.codeNum);
    s.Se(0);                       // mb_qp_delta
    // Surplus bits do no harm, as the position is not checked here. In the chroma DC table the
    // same "1" means one trailing one, so each DC block also takes a sign and a total_zeros bit;
    // pattern 47 uses 16 + 2 * 3 + 8 = 30 bits.
    for (int i = 0; i < 64; ++i) s.PutCode("1");  // coeff_token TotalCoeff 0 (class 0)
    f.Load(s);
    EXPECT_EQ(f.Cavlc(), c.status) << c.codeNum;
    if (c.status == 0) {
      EXPECT_EQ(f.header.CodedBlockPatternLuma, c.luma);
      EXPECT_EQ(f.header.CodedBlockPatternChroma, c.chroma);
    }
  }
}

TEST(MbLayerCavlc, InterMacroblockWithoutPatternCarriesNoQpDelta) {
  MbFixture f(0);
  // Marks the level buffer: a macroblock without residual must leave it as it was.
  f.samples[100] = 42;
  f.header.mb_qp_delta = 5;
  BitSink s;
  s.Ue(0);   // P_L0_16x16
  s.Se(3);
  s.Se(-1);
  s.Ue(0);   // pattern 0
  // Ones after the macroblock would decode as an mb_qp_delta of 0, so the value alone could not
  // reveal a wrong read; the position check below does.
  s.Put(0xFF, 8);
  f.Load(s);
  ASSERT_EQ(f.Cavlc(), 0);
  EXPECT_EQ(f.header.mb_qp_delta, 0);
  EXPECT_EQ(f.samples[100], 42);
  EXPECT_EQ(f.pred->interMbParts.uu[0].mvL0[0], 3);
  EXPECT_EQ(f.pred->interMbParts.uu[0].mvL0[1], -1);
  EXPECT_EQ(BitstreamBitPosition(&f.bs), s.BitCount() - 8);
}

TEST(MbLayerCavlc, Intra16x16AlwaysCarriesQpDeltaAndTheDcBlock) {
  MbFixture f(2);
  // A leftover level outside the DC block, which the driver has to clear before it stores new
  // levels.
  f.samples[300] = 9;
  BitSink s;
  s.Ue(1);    // Intra16x16, patterns 0
  s.Ue(0);    // intra_chroma_pred_mode
  s.Se(-3);   // mb_qp_delta
  int dc[16] = {4};
  WriteCavlcBlock(&s, 0, dc, 16);
  f.Load(s);
  ASSERT_EQ(f.Cavlc(), 0);
  EXPECT_EQ(f.header.mb_qp_delta, -3);
  EXPECT_EQ(f.samples[0], 4);
  EXPECT_EQ(f.samples[300], 0);  // the level buffer was cleared
  EXPECT_EQ(BitstreamBitPosition(&f.bs), s.BitCount());
  // Out of -26..25 the macroblock fails.
  MbFixture g(2);
  BitSink t;
  t.Ue(1);
  t.Ue(0);
  t.Se(26);
  g.Load(t);
  EXPECT_EQ(g.Cavlc(), -1);
}

TEST(MbLayerCavlc, SecondTransformFlagFollowsTheSubPartitions) {
  struct Case {
    // P sub-macroblock types: 0 is one 8x8 part, 1 and 2 are two parts, 3 is four 4x4 parts. Any
    // part smaller than 8x8 rules out the 8x8 transform, so the flag is then not sent.
    uint32_t sub[4];
    bool flagRead;
  } cases[] = {{{0, 0, 0, 0}, true}, {{0, 1, 0, 0}, false}, {{3, 0, 0, 0}, false}};
  for (const Case &c : cases) {
    MbFixture f(0);
    f.ctx->transform_8x8_mode_flag = 1;
    // Inter codeNum 2 gives pattern 1: luma 8x8 block 0 only.
    BitSink r;
    r.Ue(3);
    // All four types come before the first motion vector difference. No ref_idx lies between them
    // because the fixture leaves one active reference.
    for (uint32_t t : c.sub) r.Ue(t);
    for (uint32_t t : c.sub) {
      int parts = t == 0 ? 1 : t == 3 ? 4 : 2;
      for (int k = 0; k < parts; ++k) {
        r.Se(1);
        r.Se(1);
      }
    }
    r.Ue(2);
    if (c.flagRead) r.PutBit(1);
    r.Se(0);
    // Four codes are needed with either transform, since CAVLC sends an 8x8 block as four
    // interleaved 4x4 blocks.
    for (int i = 0; i < 4; ++i) r.PutCode("1");  // four blocks without coefficients
    f.Load(r);
    ASSERT_EQ(f.Cavlc(), 0);
    EXPECT_EQ(f.header.transform_size_8x8_flag, c.flagRead ? 1 : 0);
    EXPECT_EQ(BitstreamBitPosition(&f.bs), r.BitCount());
  }
}

TEST(MbLayerCavlc, DirectMacroblockReadsTheSecondFlagOnlyWithDirectInference) {
  // Without direct 8x8 inference, direct motion may vary within an 8x8 block, so the 8x8 transform
  // is not allowed and its flag is absent. The position check shows whether a bit was taken for
  // it.
  for (uint8_t inference : {uint8_t(0), uint8_t(1)}) {
    MbFixture f(1);
    f.ctx->transform_8x8_mode_flag = 1;
    f.pred->direct_8x8_inference_flag = inference;
    BitSink s;
    s.Ue(0);  // B_Direct_16x16: no prediction syntax
    s.Ue(2);  // pattern 1
    if (inference) s.PutBit(1);
    s.Se(0);
    for (int i = 0; i < 4; ++i) s.PutCode("1");
    f.Load(s);
    ASSERT_EQ(f.Cavlc(), 0);
    EXPECT_EQ(f.header.transform_size_8x8_flag, inference);
    EXPECT_EQ(BitstreamBitPosition(&f.bs), s.BitCount());
  }
}

TEST(MbLayerCavlc, SpecialisedDriversCheckTheirSliceAndTypeRange) {
  {
    // Slice type 2 is I, which neither the P nor the B driver accepts.
    MbFixture f(2);
    BitSink s;
    s.Ue(0);
    f.Load(s);
    EXPECT_EQ(PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_PredSlice(&f.bs, f.ctx.get(), 0, 0), -1);
    EXPECT_EQ(PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice(&f.bs, f.ctx.get(), 0, 0), -1);
  }
  {
    MbFixture f(0);
    BitSink s;
    s.Ue(5 + 256);  // would wrap to I_NxN in a byte
    f.Load(s);
    EXPECT_EQ(PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_PredSlice(&f.bs, f.ctx.get(), 0, 0), -1);
  }
  {
    // I slice: I_NxN reads transform_size_8x8_flag before its modes.
    MbFixture f(7);
    f.ctx->transform_8x8_mode_flag = 1;
    BitSink s;
    s.Ue(0);
    s.PutBit(1);
    // With the 8x8 transform there are four prediction mode flags, one for each 8x8 block, instead
    // of sixteen.
    for (int i = 0; i < 4; ++i) s.PutBit(1);
    s.Ue(1);
    // Pattern 0 means that neither mb_qp_delta nor residual follows, so the macroblock ends here.
    s.Ue(3);  // intra codeNum 3: pattern 0
    f.Load(s);
    ASSERT_EQ(PullMacroblockLayer_Frame_CAVLC_IntraSlice(&f.bs, f.ctx.get(), 0, 0), 0);
    EXPECT_EQ(f.header.transform_size_8x8_flag, 1);
    EXPECT_EQ(f.pred->mbPredMode, kPredMode_Intra_8x8);
    EXPECT_EQ(f.pred->intra_chroma_pred_mode, 1);
    EXPECT_EQ(BitstreamBitPosition(&f.bs), s.BitCount());
  }
  {
    // B: B_L0_16x16 with one reference per list carries no ref_idx.
    MbFixture f(1);
    BitSink s;
    s.Ue(1);
    s.Se(-2);
    s.Se(2);
    s.Ue(0);
    f.Load(s);
    ASSERT_EQ(PullMacroblockLayer_Frame_CAVLC_OneActiveL0L1_BipredSlice(&f.bs, f.ctx.get(), 0, 0), 0);
    EXPECT_EQ(f.pred->interMbParts.uu[0].mvL0[0], -2);
    EXPECT_EQ(BitstreamBitPosition(&f.bs), s.BitCount());
  }
}

TEST(MbLayerCavlc, DamagedDataEndsWithAStatusInsideTheUnit) {
  // The fixed seed makes each run use the same data, so a failing trial can be repeated.
  std::mt19937 rng(17);
  for (int trial = 0; trial < 4000; ++trial) {
    uint32_t sliceType = uint32_t(rng() % 3);
    MbFixture f(sliceType);
    f.ctx->transform_8x8_mode_flag = uint8_t(rng() & 1);
    f.pred->num_ref_idx_l0_active_minus1 = uint8_t(rng() % 4);
    f.pred->num_ref_idx_l1_active_minus1 = uint8_t(rng() % 4);
    f.ctx->mbFieldMode = uint8_t(rng() % 3);
    // From 0 to 47 random bytes, so an empty unit is among the inputs.
    std::vector<uint8_t> bytes(rng() % 48);
    for (auto &b : bytes) b = uint8_t(rng());
    f.bytes = bytes;
    f.bs = MakeBitstream(f.bytes);
    int status = f.Cavlc();
    // The reader may move past the end, but by no more than kBitstreamOverrunSlack bytes. A status
    // of 0 further requires that it did not overrun at all.
    EXPECT_LE(BitstreamBitPosition(&f.bs), (bytes.size() + kBitstreamOverrunSlack) * 8);
    if (status == 0) {
      EXPECT_FALSE(BitstreamOverrun(&f.bs));
    }
  }
}

// CABAC: the contexts follow from the absent neighbours.
TEST(MbLayerCabac, PcmRestartsTheEngineAndIntra16x16Follows) {
  // Slice type, init index and QP must equal those given to InitCabacContextsForSlice below, or
  // encoder and decoder start from different context states.
  CabacTestSlice s(2, 0, 26);
  WriteMbType(&s, 2, 25, 0);  // I_PCM
  PutPcm(&s.sink, 384);
  // The samples bypass the arithmetic coder, so it starts afresh behind them. The context states
  // carry over from before the I_PCM macroblock.
  s.enc.Start();
  WriteMbType(&s, 2, 1, 0);   // Intra16x16 0, patterns 0
  s.Bin(64, 0);               // intra_chroma_pred_mode 0
  s.Bin(60, 0);               // mb_qp_delta 0
  // In an intra macroblock an absent neighbour counts as coded, so left gives 1 and top gives 2:
  // increment 3 on base 85.
  s.Bin(85 + 3, 0);           // DC coded_block_flag: intra, no neighbours
  std::vector<uint8_t> bytes = s.Finish();

  MbFixture f(2);
  f.ctx->isCABAC = 1;
  f.bytes = bytes;
  f.bs = MakeBitstream(f.bytes);
  InitCabacDecodingEngine(f.cabac.get(), &f.bs);
  InitCabacContextsForSlice(f.cabac.get(), 2, 0, 26);
  ASSERT_EQ(PullMacroblockLayer(&f.bs, 1, 0, 0, f.ctx.get()), 0);
  EXPECT_EQ(f.header.mb_type, kMBTypeIndex_I_PCM);
  EXPECT_EQ(f.samples[16 + 383], (383 * 13 + 1) & 0xFF);
  EXPECT_EQ(f.cur.nonZeroCount[20], 16);
  // Both macroblocks share cur, so the records of the first are reset before the second is parsed.
  ResetMbInfoCabacSEInfo(&f.cur);
  ASSERT_EQ(PullMacroblockLayer(&f.bs, 1, 0, 0, f.ctx.get()), 0);
  EXPECT_EQ(f.header.mb_type, 1);
  EXPECT_EQ(f.header.mb_qp_delta, 0);
  EXPECT_EQ(f.cur.cabacSEInfo.mb_type_table, kMBType_I);
  EXPECT_EQ(CabacDecodeTerminate(f.cabac.get()), 1u);
  // Equal states in each context show that the decoder used the same contexts as the encoder,
  // which correct values alone would not prove.
  for (int k = 0; k < kNumCabacContexts; ++k) ASSERT_EQ(f.cabac->contexts[k].pStateIdx, s.ctx[k].pStateIdx) << k;
}

TEST(MbLayerCabac, InterMacroblockWithMvdAndNoPattern) {
  CabacTestSlice s(0, 1, 30);
  WriteMbType(&s, 0, 0, 0);  // P_L0_16x16
  WriteMvd(&s, 40, 0, 5);
  WriteMvd(&s, 47, 0, -3);
  // The increment adds 1 if the left 8x8 block has pattern bit 0, and 2 if the upper one does;
  // absent neighbours add nothing. With all bits 0, block 0 uses 73, block 1 sees block 0 on its
  // left (74), block 2 sees it above (75) and block 3 has both (76).
  for (uint32_t ctx : {73u, 74u, 75u, 76u}) s.Bin(ctx, 0);  // luma pattern 0
  s.Bin(77, 0);                                            // chroma 0
  std::vector<uint8_t> bytes = s.Finish();

  MbFixture f(0);
  f.ctx->isCABAC = 1;
  f.header.mb_qp_delta = 3;
  f.bytes = bytes;
  f.bs = MakeBitstream(f.bytes);
  InitCabacDecodingEngine(f.cabac.get(), &f.bs);
  InitCabacContextsForSlice(f.cabac.get(), 0, 1, 30);
  ASSERT_EQ(PullMacroblockLayer(&f.bs, 1, 0, 0, f.ctx.get()), 0);
  EXPECT_EQ(f.pred->interMbParts.uu[0].mvL0[0], 5);
  EXPECT_EQ(f.pred->interMbParts.uu[0].mvL0[1], -3);
  // The difference is kept with the macroblock because the contexts of later neighbours'
  // differences depend on it.
  EXPECT_EQ(f.cur.cabacSEInfo.mvd_l0[0][0], 5);
  EXPECT_EQ(f.cur.cabacSEInfo.CodedBlockPatternLuma, 0);
  EXPECT_EQ(f.cur.cabacSEInfo.partPredMode[0], kPredMode_Pred_L0);
  EXPECT_EQ(f.header.mb_qp_delta, 0);
  EXPECT_EQ(CabacDecodeTerminate(f.cabac.get()), 1u);
  for (int k = 0; k < kNumCabacContexts; ++k) ASSERT_EQ(f.cabac->contexts[k].pStateIdx, s.ctx[k].pStateIdx) << k;
}

TEST(MbLayerCabac, DamagedDataEndsWithAStatusInsideTheUnit) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 3000; ++trial) {
    uint32_t sliceType = uint32_t(rng() % 3);
    MbFixture f(sliceType);
    f.ctx->isCABAC = 1;
    f.ctx->transform_8x8_mode_flag = uint8_t(rng() & 1);
    f.pred->num_ref_idx_l0_active_minus1 = uint8_t(rng() % 4);
    f.pred->num_ref_idx_l1_active_minus1 = uint8_t(rng() % 4);
    std::vector<uint8_t> bytes(rng() % 64);
    // About one byte in four is forced to 0xFF; the others are random.
    for (auto &b : bytes) b = uint8_t(rng() % 4 ? rng() : 0xFF);
    f.bytes = bytes;
    f.bs = MakeBitstream(f.bytes);
    InitCabacDecodingEngine(f.cabac.get(), &f.bs);
    InitCabacContextsForSlice(f.cabac.get(), sliceType, rng() % 3, int8_t(rng() % 52));
    // Parses up to eight macroblocks with the same engine and contexts, so damage in one carries
    // into the next; the first failure ends the trial.
    for (int mb = 0; mb < 8; ++mb) {
      ResetMbInfoCabacSEInfo(&f.cur);
      if (PullMacroblockLayer(&f.bs, 1, 0, 0, f.ctx.get()) != 0) break;
    }
    EXPECT_LE(BitstreamBitPosition(&f.bs), (bytes.size() + kBitstreamOverrunSlack) * 8);
  }
}

}  // namespace

// Every slice of the conformance streams, and of streams made here by an
// independent encoder, parses to its exact end with the drivers above.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/common/test_data.h"
#include "tests/mb/support/slice_walker.h"

namespace {

TEST(MbLayerConformance, EverySliceParsesToItsEnd) {
  JVT_REQUIRE_SHARED();
  std::vector<std::string> names = testdata::ListDir(testdata::SharedPath("conformance/streams"));
  ASSERT_FALSE(names.empty());
  int streams = 0, pcm = 0, specialised = 0;
  for (const std::string &name : names) {
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/" + name), &bytes));
    entropytest::SliceWalkResult r = entropytest::WalkSlices(bytes, 400, true);
    // Failures are recorded without stopping, so one run reports every stream that fails.
    for (const std::string &f : r.failures) ADD_FAILURE() << name << ": " << f;
    if (r.slices) ++streams;
    specialised += r.specialisedCompared;
    pcm += r.pcm;
    RecordProperty(name, std::to_string(r.slices) + " slices, " + std::to_string(r.macroblocks) + " macroblocks");
  }
  // These floors keep the test from passing when little was walked, or when I_PCM or the
  // specialised comparison did not occur.
  EXPECT_GT(streams, 10);
  EXPECT_GT(pcm, 0);
  EXPECT_GT(specialised, 1000);
}

}  // namespace

namespace {

// Streams of an independent encoder over synthetic pictures: CAVLC and CABAC,
// MBAFF, B-frames, several references and slices, 8x8 transform, scaling
// matrices. Skipped when the encoder is not installed.
TEST(MbLayerConformance, IndependentEncoderStreamsParseToTheirEnd) {
  if (std::system("x264 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no x264";
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char dir[] = "/tmp/mb_layer_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  const int width = 96, height = 64, frames = 12;
  {
    std::FILE *f = std::fopen((base + "/in.yuv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(29);
    // A 4:2:0 frame: 6144 luma bytes and 3072 for the two chroma planes.
    std::vector<uint8_t> frame(width * height * 3 / 2);
    for (int t = 0; t < frames; ++t) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          frame[size_t(y * width + x)] = uint8_t((x * 3 + y * 2 + t * 5 + ((x / 8 + y / 8 + t) & 1) * 60) ^ (rng() & 15));
      for (size_t i = size_t(width * height); i < frame.size(); ++i) frame[i] = uint8_t(128 + (rng() % 40) - 20);
      std::fwrite(frame.data(), 1, frame.size(), f);
    }
    // Closing flushes the file, which must be complete before the encoder opens it.
    std::fclose(f);
  }
  // Entries without --no-cabac or the baseline profile use CABAC. The low QP leaves many large
  // levels, the high one mostly empty blocks.
  const char *configs[] = {
      "--no-cabac --interlaced --tff --bframes 2 --8x8dct --ref 3",
      "--interlaced --bff --bframes 3 --b-pyramid normal --ref 4 --weightp 2",
      "--no-cabac --ref 5 --bframes 2 --slices 3 --8x8dct --cqm jvt",
      "--bframes 3 --direct temporal --slices 2 --partitions all --8x8dct --cqm jvt",
      "--no-cabac --profile baseline --ref 2 --slices 4",
      "--qp 4 --bframes 1 --interlaced",
      "--qp 45 --no-cabac --interlaced --bframes 1",
  };
  int walked = 0;
  for (const char *config : configs) {
    const std::string out = base + "/out.264";
    std::string cmd = "x264 --quiet --input-res " + std::to_string(width) + "x" + std::to_string(height) +
                      " --fps 25 --keyint 6 --min-keyint 6 " + config + " -o " + out + " " + base + "/in.yuv 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      // A rejected option set counts as a failure, but the remaining sets still run.
      ADD_FAILURE() << "encoder failed: " << config;
      continue;
    }
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(testdata::ReadFile(out, &bytes));
    entropytest::SliceWalkResult r = entropytest::WalkSlices(bytes, 1000, true);
    EXPECT_GT(r.slices, 0) << config;
    EXPECT_EQ(r.skippedSlices, 0) << config;
    for (const std::string &f : r.failures) ADD_FAILURE() << config << ": " << f;
    walked += r.slices;
    std::remove(out.c_str());
  }
  // rmdir removes empty directories only, so the input file has to go first.
  std::remove((base + "/in.yuv").c_str());
  rmdir(dir);
  EXPECT_GT(walked, 0);
}

}  // namespace

namespace {

// Conformance streams with flipped bits and cut-out byte ranges: every slice
// ends with a status, and no read leaves its unit (each unit is a buffer of
// its own size, so the sanitizer build catches any over-read).
TEST(MbLayerConformance, DamagedSlicesStayInsideTheirUnits) {
  JVT_REQUIRE_SHARED();
  const char *names[] = {"CABA2_SVA_B.264", "CVPCMNL1_SVA_C.264", "high_8x8.264", "high_mbaff_tff.264",
                         "base_cavlc.264",  "main_cabac_b.264",   "BA_MW_D.264"};
  std::mt19937 rng(37);
  int damagedSlices = 0;
  for (const char *name : names) {
    std::vector<unsigned char> original;
    // A stream that cannot be read is passed over; if none can be, the count at the end stays 0
    // and the test fails.
    if (!testdata::ReadFile(testdata::SharedPath(std::string("conformance/streams/") + name), &original)) continue;
    // Bounds the running time; the cut may also leave the last unit short.
    if (original.size() > 200000) original.resize(200000);
    for (int trial = 0; trial < 10; ++trial) {
      std::vector<unsigned char> bytes = original;
      const int flips = 1 + int(rng() % 40);
      for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
      // Odd trials also lose a range of up to 599 bytes, clamped to the end of the data, so
      // headers and slice data can run into each other.
      if (trial & 1) {  // cut a range out
        size_t at = rng() % bytes.size(), len = rng() % 600;
        bytes.erase(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + len)));
      }
      entropytest::SliceWalkResult r = entropytest::WalkSlices(bytes, 60);
      damagedSlices += int(r.failures.size());
    }
  }
  EXPECT_GT(damagedSlices, 0);  // the damage was seen, and reported as failures
}

}  // namespace

// Macroblocks parsed one after another into the same level buffer, as the
// slice decoder does, each leave exactly their own levels there: whatever an
// earlier macroblock wrote (levels of any block, I_PCM samples) is gone,
// also after the buffer is exchanged for one holding other values. A
// macroblock without residual leaves the buffer alone, and I_PCM samples
// fill values 16..399 only (nothing reads the rest).
TEST(MbLayerCavlc, ReusedLevelBufferHoldsOnlyTheCurrentMacroblock) {
  std::mt19937 rng(42);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  MbFixture f(2);
  f.ctx->transform_8x8_mode_flag = 1;
  int16_t other[kMbCoefLevelsCount];
  for (int iter = 0; iter < 400; ++iter) {
    if (iter == 200) {
      // No value in the new buffer is 0, so a position that the driver fails to clear shows up as
      // a mismatch.
      for (int i = 0; i < kMbCoefLevelsCount; ++i) other[i] = int16_t(i + 1);
      f.ctx->mbSampleBuf = other;
    }
    int16_t *buf = f.ctx->mbSampleBuf;
    // Layout of the expected levels: 0-15 the Intra16x16 DC, 16-271 luma with 16 values per 4x4
    // block, 272-399 chroma AC with 64 per component, and 400-407 chroma DC with 4 per component.
    int16_t want[kMbCoefLevelsCount] = {};
    BitSink s;
    // A block of at most one level keeps every neighbour count below 2, so
    // every luma and chroma AC block takes coeff_token table 0.
    auto block = [&](int maxNumCoeff, int tableClass, int16_t *dst, int stride) {
      int levels[16] = {};
      if (pick(2)) {
        const int at = pick(maxNumCoeff);
        levels[at] = pick(2) ? 1 + pick(40) : -1 - pick(40);
        // stride spreads consecutive scan positions over the buffer: 1 for plain blocks, 4 for the
        // interleaved quarters of an 8x8 block.
        dst[stride * at] = int16_t(levels[at]);
      }
      WriteCavlcBlock(&s, tableClass, levels, maxNumCoeff);
    };
    auto chroma = [&](uint32_t cbpChroma) {
      if (cbpChroma == 0) return;
      for (int c = 0; c < 2; ++c) block(4, 4, want + 400 + 4 * c, 1);
      if (cbpChroma == 2)
        for (int c = 0; c < 2; ++c)
          for (int k = 0; k < 4; ++k) block(15, 0, want + 272 + 64 * c + 16 * k + 1, 1);
    };
    // One macroblock in eight is I_PCM on average, three are Intra16x16 and four are I_NxN.
    const int kind = pick(8);
    bool hasLevels = true;
    int first = 0, end = kMbCoefLevelsCount;  // the values the macroblock owns
    if (kind == 0) {
      first = 16, end = 400;  // I_PCM
      s.Ue(25);
      s.AlignZero();
      for (int i = 0; i < 384; ++i) {
        const int v = pick(256);
        s.Put(uint32_t(v), 8);
        want[16 + i] = int16_t(v);
      }
    } else if (kind < 4) {  // Intra16x16
      const uint32_t cbpLuma = pick(2) ? 15 : 0, cbpChroma = uint32_t(pick(3));
      // Intra16x16 folds both patterns into mb_type: chroma 2 with full luma gives 1 + 8 + 12 =
      // 21. Its luma pattern is therefore 0 or 15.
      s.Ue(1 + 4 * cbpChroma + (cbpLuma ? 12 : 0));
      s.Ue(0);
      s.Se(0);
      block(16, 0, want, 1);
      if (cbpLuma)
        for (int b = 0; b < 16; ++b) block(15, 0, want + 16 + 16 * b + 1, 1);
      chroma(cbpChroma);
    } else {  // I_NxN, 4x4 or 8x8 transform
      const bool t8 = pick(2);
      const uint32_t cbpLuma = uint32_t(pick(16)), cbpChroma = uint32_t(pick(3));
      const uint32_t cbp = cbpLuma | (cbpChroma << 4);
      uint32_t codeNum = 0;
      while (kCodedBlockPatternOfCodeNum[0][0][codeNum] != cbp) ++codeNum;
      s.Ue(0);
      s.Put(t8, 1);
      for (int i = 0; i < (t8 ? 4 : 16); ++i) s.Put(1, 1);
      s.Ue(0);
      s.Ue(codeNum);
      if (cbp) s.Se(0);
      hasLevels = cbp != 0;
      for (int b = 0; b < 16; ++b) {
        // Blocks 4 * n to 4 * n + 3 form 8x8 block n, and one pattern bit covers all four.
        if (!((cbpLuma >> (b >> 2)) & 1)) continue;
        if (t8)
          block(16, 0, want + 16 + 64 * (b >> 2) + (b & 3), 4);
        else
          block(16, 0, want + 16 + 16 * b, 1);
      }
      chroma(cbpChroma);
    }
    s.Put(1, 1);  // stop bit
    f.Load(s);
    // Counts from the previous macroblock, such as 16 after I_PCM, must not reach the nC of this
    // one, or its blocks would need another coeff_token table than the one used to write them.
    std::memset(f.cur.nonZeroCount, 0, sizeof(f.cur.nonZeroCount));
    ASSERT_EQ(f.Cavlc(), 0) << iter;
    // With pattern 0 the buffer still holds an earlier macroblock's levels, which want does not
    // describe.
    if (!hasLevels) continue;
    for (int i = first; i < end; ++i) ASSERT_EQ(buf[i], want[i]) << "macroblock " << iter << " value " << i;
  }
}
