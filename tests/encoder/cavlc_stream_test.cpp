// Whole CAVLC slices written by the macroblock layer writer: an I, a P and a
// B picture of random macroblocks of every kind with skip runs, in Main
// profile and in High profile with the 8x8 transform, decoded by ffmpeg
// without an error to the same pictures as the library's decoder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/encoder/entropy/mb_writer.h"
#include "codec/mb/mb_types.h"
#include "tests/encoder/support/hand_made_stream.h"

namespace {

constexpr uint32_t kWidthMbs = 11, kHeightMbs = 9;
constexpr uint32_t kMbs = kWidthMbs * kHeightMbs;
constexpr int kSliceQp = 28;
// A 4:2:0 macroblock holds 256 luma and 2 * 64 chroma bytes, so a picture takes 99 * 384 = 38016
// bytes.
constexpr size_t kPictureBytes = kMbs * 384;

// Sparse small levels and now and then one of 10..30, which takes the
// 4-bit suffix of level_prefix 14 or the escape of level_prefix 15.
int16_t RandomLevel(std::mt19937 &rng) {
  // Of the 24 draws, 19 leave the level at 0, four give 1..3 and one gives 10..30. A zero level
  // draws no sign, so the number of draws depends on the values.
  const uint32_t r = rng() % 24;
  int16_t v = 0;
  if (r < 4) v = int16_t(1 + rng() % 3);
  if (r == 4) v = int16_t(10 + rng() % 21);
  return (v && (rng() & 1)) ? int16_t(-v) : v;
}

// One macroblock's records.
struct Mb {
  MacroBlockCtx ctx{};
  MbHeader header{};
  MbPredInfo pred{};
  // As filled below: 0..15 the Intra16x16 DC levels, 16..271 luma, 272..399 chroma AC in eight
  // blocks of 16, 400..407 chroma DC.
  alignas(16) int16_t levels[kMbCoefLevelsCount] = {};
};

// Returns void because the ASSERT macros return from the function they stand in. A failure
// therefore ends only this slice, and the test body has to ask for it afterwards.
void WriteSliceData(std::mt19937 &rng, uint32_t sliceType, bool high, handmade::Unit *u) {
  // One record per macroblock, alive for the whole slice: later macroblocks point into it for
  // their left and upper neighbours, so it must not be resized inside the loop.
  std::vector<MbInfo> infos(kMbs);
  const bool isI = IsISliceType(sliceType), isB = IsBSliceType(sliceType);
  // mb_qp_delta is relative to the previous macroblock's QP, so this follows the deltas written
  // and stays put where none is sent.
  int qp = kSliceQp;
  uint32_t skipRun = 0;
  for (uint32_t addr = 0; addr < kMbs; ++addr) {
    const uint32_t x = addr % kWidthMbs, y = addr / kWidthMbs;
    if (!isI && rng() % 6 == 0) {
      ++skipRun;  // its record keeps counts of 0
      continue;
    }
    if (!isI) {
      // P and B slices send the run before each coded macroblock, even when it is 0.
      WriteUE(&u->w, skipRun);
      skipRun = 0;
    }
    auto m = std::make_unique<Mb>();
    MbHeader &h = m->header;
    MbPredInfo &p = m->pred;
    MacroBlockCtx &ctx = m->ctx;
    ctx.slice_type = uint8_t(sliceType);
    ctx.transform_8x8_mode_flag = high;
    ctx.CurrMbAddr = int32_t(addr);
    ctx.mbHeaderPtr = &h;
    ctx.mbPredInfoPtr = &p;
    ctx.mbSampleBuf = m->levels;
    ctx.currMbInfo = &infos[addr];
    // The picture is one slice, so a neighbour is absent only at the left or top edge.
    ctx.mbA = x ? &infos[addr - 1] : nullptr;
    ctx.mbB = y ? &infos[addr - kWidthMbs] : nullptr;

    const bool top = y > 0, left = x > 0;
    uint32_t cbp = handmade::RandomMbType(rng, sliceType, top, left, 3, &h);
    const bool intra = h.mb_type_table == kMBType_I;
    const bool subMb = (h.mb_type_table == kMBType_P_SP && h.mb_type >= 3) ||
                       (h.mb_type_table == kMBType_B && h.mb_type == kMBTypeIndex_B_8x8);
    const bool iNxN = h.mb_type_table == kMBType_I && h.mb_type == kMBTypeIndex_I_NxN;
    // Intra NxN must choose its transform before SetPredInfo, as the flag separates Intra 8x8 from
    // Intra 4x4 prediction. The inter flag is drawn later, since it depends on the coded block
    // pattern and the sub-macroblock types.
    h.transform_size_8x8_flag = uint8_t(iNxN && high && (rng() & 1));
    ASSERT_EQ(SetPredInfo(1, 1, &h, &p), kNoErr);
    h.CodedBlockPatternLuma = uint8_t(cbp & 15);
    h.CodedBlockPatternChroma = uint8_t(cbp >> 4);

    handmade::RandomPredictionSyntax(rng, intra, top, left, &p);
    if (!intra) {
      // The 8x8 transform may not cross a partition smaller than 8x8. P sub type 0 and B sub types
      // 0 to 3 (direct and the 8x8 ones) qualify; larger numbers split the block further.
      bool only8x8 = true;
      if (subMb)
        for (uint32_t t : h.sub_mb_type) only8x8 &= isB ? t <= 3 : t == 0;
      if (high && (cbp & 15) && only8x8) h.transform_size_8x8_flag = uint8_t(rng() & 1);
    }

    const bool intra16x16 = p.mbPredMode == kPredMode_Intra_16x16;
    // The syntax carries mb_qp_delta and residual only under this condition; Intra16x16 sends its
    // DC levels even with a pattern of 0.
    if (cbp || intra16x16) {
      // A walk of the QP within 20..36, around the slice QP: the levels
      // below keep every reconstruction inside 16 bits there.
      int delta = int(rng() % 7) - 3;
      // At QP 35 a delta of 3 would give 38, so it becomes -3 and the QP 32. The range is wide
      // enough that the flipped step stays inside.
      if (qp + delta < 20 || qp + delta > 36) delta = -delta;
      qp += delta;
      h.mb_qp_delta = int8_t(delta);
      if (intra16x16)
        for (uint32_t i = 0; i < 16; ++i) m->levels[i] = RandomLevel(rng);
      for (uint32_t b8 = 0; b8 < 4; ++b8) {
        if (!((cbp >> b8) & 1)) continue;
        // Each k fills 16 entries. For b8 3 and k 1 the 4x4 layout starts at 16 + 16 * 13 = 224;
        // the 8x8 layout starts at 16 + 16 * 10 + 8 = 184 and goes on at 200, two rows of eight.
        for (uint32_t k = 0; k < 4; ++k) {
          // With the 8x8 transform the same 64 entries form the 8x8 block's
          // rows in the 16-wide array.
          int16_t *block = h.transform_size_8x8_flag ? m->levels + 16 + 16 * (8 * (b8 >> 1) + 2 * k) + 8 * (b8 & 1)
                                                     : m->levels + 16 + 16 * (4 * b8 + k);
          // Entry 0 stays 0 for Intra16x16, whose DC levels travel in their own block.
          for (uint32_t i = intra16x16 ? 1 : 0; i < 16; ++i)
            block[h.transform_size_8x8_flag ? (i / 8) * 16 + i % 8 : i] = RandomLevel(rng);
        }
      }
      if (cbp >> 4)
        for (uint32_t i = 0; i < 8; ++i) m->levels[400 + i] = RandomLevel(rng);
      // A chroma pattern of 1 means DC only, 2 means DC and AC. Entry 0 of an AC block is left at
      // 0 because the DC block carries it.
      if ((cbp >> 4) == 2)
        for (uint32_t j = 0; j < 8; ++j)
          for (uint32_t i = 1; i < 16; ++i) m->levels[272 + 16 * j + i] = RandomLevel(rng);
    }
    int32_t residualBits = 0;
    ASSERT_EQ(WriteMacroblockLayer(&ctx, &u->w, 0, 1, &residualBits,
                                   high ? kCavlcLevelPrefixAny : kCavlcLevelPrefixUpTo15),
              kNoErr)
        << "macroblock " << addr;
  }
  // Skipped macroblocks at the end of the slice have no coded one after them to carry their run.
  if (skipRun) WriteUE(&u->w, skipRun);
  WriteTrailingBits(&u->w);
}

std::vector<uint8_t> MakeStream(uint32_t seed, bool high) {
  // One generator serves the three pictures through the reference capture, so the seed fixes the
  // whole stream.
  std::mt19937 rng(seed);
  return handmade::MakeThreePictureStream({false, high, kWidthMbs, kHeightMbs, kSliceQp},
                                          [&](uint32_t sliceType, handmade::Unit *u) {
                                            WriteSliceData(rng, sliceType, high, u);
                                          });
}

TEST(CavlcStream, FfmpegAndTheLibraryDecodeTheSamePictures) {
  if (!handmade::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  char dir[] = "/tmp/cavlc_stream_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const bool high : {false, true}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      const char *name = high ? "High with the 8x8 transform" : "Main";
      const std::vector<uint8_t> stream = MakeStream(seed, high);
      // A failed ASSERT inside WriteSliceData does not leave this function, so an incomplete
      // stream is caught here before it is decoded.
      if (::testing::Test::HasFatalFailure()) break;
      std::string errors;
      const std::vector<uint8_t> theirs = handmade::DecodeWithFfmpeg(stream, dir, &errors);
      DecodeResult r;
      const std::vector<uint8_t> ours = handmade::DecodeWithLibrary(stream, &r);
      EXPECT_EQ(errors, "") << name << " seed " << seed;
      EXPECT_EQ(r.failedPushes, 0u) << name << " seed " << seed;
      EXPECT_EQ(r.pictures, 3u) << name << " seed " << seed;
      ASSERT_EQ(theirs.size(), 3 * kPictureBytes) << name << " seed " << seed;
      EXPECT_TRUE(theirs == ours) << name << " seed " << seed;
      if (theirs != ours && ours.size() == theirs.size()) {
        for (size_t i = 0; i < ours.size(); ++i)
          if (ours[i] != theirs[i]) {
            const size_t pic = i / kPictureBytes, off = i % kPictureBytes;
            if (off < kMbs * 256) {
              // Turns a byte offset into a position: offset 3000 in a 176-wide picture is row 17,
              // column 8, hence macroblock 1 * 11 + 0 = 11.
              const size_t row = off / (kWidthMbs * 16), col = off % (kWidthMbs * 16);
              fprintf(stderr, "first diff pic %zu luma x %zu y %zu mb %zu\n", pic, col, row, (row / 16) * kWidthMbs + col / 16);
            } else fprintf(stderr, "first diff pic %zu chroma off %zu\n", pic, off);
            break;
          }
      }
    }
  }
  rmdir(dir);
}

}  // namespace
