// Whole CABAC slices written by the writers: an I, a P and a B picture of
// random macroblocks of every kind (I_PCM among them), in Main profile and in High profile with
// the 8x8 transform. With every residual block coded empty the pictures stay
// flat grey, which the library's decoder must show; with random levels
// ffmpeg must decode without an error to the same pictures as the library.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/nal_units.h"
#include "tests/encoder/support/hand_made_stream.h"

namespace {

constexpr uint32_t kWidthMbs = 11, kHeightMbs = 9;
constexpr uint32_t kMbs = kWidthMbs * kHeightMbs;
constexpr int kSliceQp = 28;

// What a stream carries: Main profile with empty residual blocks, or High
// profile with the 8x8 transform and random levels.
struct StreamKind {
  bool high;
  bool levels;
};

// The records a slice keeps per macroblock.
struct MbState {
  CABACSEInfo info{};
  MbPartEntry parts[16]{};
};

// Writes the slice data of one picture of random macroblocks.
// Sparse small levels, now and then one with an escape; the sums stay well
// inside 16 bits at the QPs of the walk.
void RandomLevels(std::mt19937 &rng, int16_t *levels, uint32_t n, uint32_t stride = 0) {
  for (uint32_t i = 0; i < n; ++i) {
    int16_t v = 0;
    const uint32_t r = rng() % 16;
    if (r < 3) v = int16_t(1 + rng() % 3);
    if (r == 3 && rng() % 4 == 0) v = int16_t(14 + rng() % 6);
    if (v && (rng() & 1)) v = int16_t(-v);
    levels[stride ? (i / 8) * stride + i % 8 : i] = v;
  }
}

void WriteSliceData(std::mt19937 &rng, uint32_t sliceType, const StreamKind &kind, handmade::Unit *u) {
  CabacEncoder enc{};
  CabacEncoderInit(&enc, &u->w);
  InitCabacEncoderContexts(&enc, sliceType, 0, kSliceQp);
  std::vector<MbState> mbs(kMbs);
  int qp = kSliceQp;
  const CABACSEInfo *previous = nullptr;
  for (uint32_t addr = 0; addr < kMbs; ++addr) {
    const uint32_t x = addr % kWidthMbs, y = addr / kWidthMbs;
    MbState &m = mbs[addr];
    ResetCabacSEInfo(&m.info);
    m.info.mbPartsEnc = m.parts;
    CABACSEInfo *set[3] = {x ? &mbs[addr - 1].info : nullptr, y ? &mbs[addr - kWidthMbs].info : nullptr, &m.info};
    if (addr) EndOfSliceFlag_AE_Push(&enc, 0);

    const bool isI = IsISliceType(sliceType), isB = IsBSliceType(sliceType);
    if (!isI && rng() % 6 == 0) {
      MbSkipFlag_AE_Push(&enc, set, sliceType, 1);
      MbHeader h{};
      MbPredInfo p{};
      h.mb_type_table = isB ? kMBType_B_Skip : kMBType_P_Skip;
      ASSERT_EQ(SetPredInfo(1, 1, &h, &p), kNoErr);
      m.info.mb_type_table = h.mb_type_table;
      m.info.mb_type = 0;
      m.info.numMbPart = uint8_t(p.numMbPart);
      m.parts[0].u.map4x4ToPartIdx = p.interMbParts.uu[0].u.map4x4ToPartIdx;
      m.info.mb_qp_delta = 0;
      previous = &m.info;
      continue;
    }
    if (!isI) MbSkipFlag_AE_Push(&enc, set, sliceType, 0);

    // I_PCM: the terminating bin of mb_type ends the codeword, the samples
    // follow on the byte boundary, and the coder starts again after them.
    if (rng() % 20 == 0) {
      m.info.mb_type_table = kMBType_I;
      m.info.mb_type = kMBTypeIndex_I_PCM;
      ASSERT_EQ(MbType_AE_Push(&enc, set, sliceType, isI ? 25 : isB ? 48 : 30), kNoErr);
      ASSERT_EQ(CabacEncoderFlush(&enc), kNoErr);
      PutBits(&u->w, 1, 1);
      WriteZeroBits(&u->w, (8u - u->w.bitPos) & 7u);
      for (int i = 0; i < 384; ++i) PutBits(&u->w, kind.levels ? rng() & 255 : 128, 8);
      CabacEncoderInit(&enc, &u->w);
      m.info.transform_size_8x8_flag = 0;
      m.info.numMbPart = 0;
      m.info.mb_qp_delta = 0;
      previous = &m.info;
      continue;
    }

    // The macroblock type: intra in every slice, inter in P and B.
    MbHeader h{};
    MbPredInfo p{};
    const bool top = y > 0, left = x > 0;
    uint32_t cbp = handmade::RandomMbType(rng, sliceType, top, left, 4, &h);
    const bool intra = h.mb_type_table == kMBType_I;
    const bool subMb = (h.mb_type_table == kMBType_P_SP && h.mb_type >= 3) ||
                       (h.mb_type_table == kMBType_B && h.mb_type == kMBTypeIndex_B_8x8);
    const bool iNxN = h.mb_type_table == kMBType_I && h.mb_type == kMBTypeIndex_I_NxN;
    h.transform_size_8x8_flag = uint8_t(iNxN && kind.high && (rng() & 1));
    // An 8x8 block of the pattern must carry a level.
    if (h.transform_size_8x8_flag && !kind.levels) cbp &= 0x30;
    ASSERT_EQ(SetPredInfo(1, 1, &h, &p), kNoErr);
    const uint32_t code = h.mb_type_table == kMBType_I ? h.mb_type + (isI ? 0 : isB ? 23 : 5) : h.mb_type;
    m.info.mb_type_table = h.mb_type_table;
    m.info.mb_type = h.mb_type;
    ASSERT_EQ(MbType_AE_Push(&enc, set, sliceType, code), kNoErr);
    m.info.transform_size_8x8_flag = 0;
    if (iNxN && kind.high) TransformSize8x8Flag_AE_Push(&enc, set, h.transform_size_8x8_flag);
    m.info.numMbPart = uint8_t(p.numMbPart);
    for (int i = 0; i < 16; ++i) m.info.partPredMode[i] = p.interMbParts.uu[i].mbPartPredMode;
    m.parts[0].u.map4x4ToPartIdx = p.interMbParts.uu[0].u.map4x4ToPartIdx;

    handmade::RandomPredictionSyntax(rng, intra, top, left, &p);
    if (subMb) {
      ASSERT_EQ(SubMbType_AE_Push(&enc, sliceType, h.sub_mb_type), kNoErr);
      ASSERT_EQ(SubMbPred_AE_Push(&enc, set, h.mb_type_table, h.mb_type, h.sub_mb_type, h.subMbPredMode,
                                  h.numSubMbPart, 0, 1, &p),
                kNoErr);
    } else {
      ASSERT_EQ(MbPred_AE_Push(&enc, set, 0, 1, &p), kNoErr);
    }
    const bool intra16x16 = p.mbPredMode == kPredMode_Intra_16x16;
    m.info.CodedBlockPatternLuma = uint8_t(cbp & 15);
    m.info.CodedBlockPatternChroma = uint8_t(cbp >> 4);
    if (!intra16x16) CodedBlockPattern_AE_Push(&enc, set, cbp);
    // transform_size_8x8_flag of an inter macroblock: no partition below 8x8.
    bool only8x8 = !intra;
    if (subMb)
      for (uint32_t t : h.sub_mb_type) only8x8 &= isB ? t <= 3 : t == 0;
    if (kind.high && (cbp & 15) && only8x8) TransformSize8x8Flag_AE_Push(&enc, set, kind.levels && (rng() & 1));
    if (cbp == 0 && !intra16x16) {
      m.info.mb_qp_delta = 0;
    } else {
      // A walk of the QP within 12..26.
      int delta = int(rng() % 7) - 3;
      if (qp + delta < 12 || qp + delta > 26) delta = -delta;
      qp += delta;
      ASSERT_EQ(MbQpDelta_AE_Push(&enc, previous, &m.info, delta), kNoErr);
      int16_t levels[kMbCoefLevelsCount] = {};
      if (kind.levels) {
        const uint32_t luma = cbp & 15, chroma = cbp >> 4;
        if (intra16x16) RandomLevels(rng, levels, 16);
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
          if (!((luma >> b8) & 1)) continue;
          if (m.info.transform_size_8x8_flag) {
            int16_t *block = levels + 16 + 16 * 8 * (b8 >> 1) + 8 * (b8 & 1);
            RandomLevels(rng, block, 64, 16);
            block[16 * (rng() % 8) + rng() % 8] = 1;  // an 8x8 block of the pattern carries a level
          } else {
            for (uint32_t k = 0; k < 4; ++k) {
              int16_t *block = levels + 16 + 16 * (4 * b8 + k);
              RandomLevels(rng, block + (intra16x16 ? 1 : 0), intra16x16 ? 15 : 16);
            }
          }
        }
        if (chroma) RandomLevels(rng, levels + 400, 8);
        if (chroma == 2)
          for (uint32_t j = 0; j < 8; ++j) RandomLevels(rng, levels + 272 + 16 * j + 1, 15);
      }
      uint8_t counts[24] = {};
      ASSERT_EQ(Residual_AE_Push(&enc, set, 1, -1, counts, levels), kNoErr);
    }
    previous = &m.info;
  }
  EndOfSliceFlag_AE_Push(&enc, 1);
  ASSERT_EQ(CabacEncoderFlush(&enc), kNoErr);
  WriteTrailingBits(&u->w);
}

// IDR I picture (POC 0), P picture (POC 4) and a non-reference B picture
// (POC 2) between them.
std::vector<uint8_t> MakeStream(uint32_t seed, const StreamKind &kind) {
  std::mt19937 rng(seed);
  return handmade::MakeThreePictureStream({true, kind.high, kWidthMbs, kHeightMbs, kSliceQp},
                                          [&](uint32_t sliceType, handmade::Unit *u) {
                                            WriteSliceData(rng, sliceType, kind, u);
                                          });
}

constexpr size_t kPictureBytes = kMbs * 384;

using handmade::DecodeWithFfmpeg;
using handmade::DecodeWithLibrary;

const struct {
  const char *name;
  StreamKind kind;
} kKinds[] = {{"Main, empty blocks", {false, false}},
              {"High with the 8x8 transform, empty blocks", {true, false}},
              {"Main, random levels", {false, true}},
              {"High with the 8x8 transform, random levels", {true, true}}};

TEST(CabacStream, EmptyResidualsDecodeToGreyInTheLibrary) {
  for (const auto &k : kKinds) {
    if (k.kind.levels) continue;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      DecodeResult r;
      const std::vector<uint8_t> out = DecodeWithLibrary(MakeStream(seed, k.kind), &r);
      EXPECT_TRUE(r.created) << r.message;
      EXPECT_EQ(r.failedPushes, 0u) << k.name << " seed " << seed << " error " << r.firstError;
      EXPECT_EQ(r.pictures, 3u) << k.name << " seed " << seed;
      ASSERT_EQ(out.size(), 3 * kPictureBytes) << k.name << " seed " << seed;
      size_t notGrey = 0;
      for (uint8_t v : out) notGrey += v != 128;
      EXPECT_EQ(notGrey, 0u) << k.name << " seed " << seed;
    }
  }
}

// ffmpeg decodes every stream without a word and to the same pictures as
// the library's decoder.
TEST(CabacStream, FfmpegAndTheLibraryDecodeTheSamePictures) {
  if (!handmade::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  char dir[] = "/tmp/cabac_stream_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const auto &k : kKinds) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const std::vector<uint8_t> stream = MakeStream(seed, k.kind);
      std::string errors;
      const std::vector<uint8_t> theirs = DecodeWithFfmpeg(stream, dir, &errors);
      DecodeResult r;
      const std::vector<uint8_t> ours = DecodeWithLibrary(stream, &r);
      EXPECT_EQ(errors, "") << k.name << " seed " << seed;
      EXPECT_EQ(r.failedPushes, 0u) << k.name << " seed " << seed;
      ASSERT_EQ(theirs.size(), 3 * kPictureBytes) << k.name << " seed " << seed;
      EXPECT_TRUE(theirs == ours) << k.name << " seed " << seed;
      if (!k.kind.levels) {
        size_t notGrey = 0;
        for (uint8_t v : theirs) notGrey += v != 128;
        EXPECT_EQ(notGrey, 0u) << k.name << " seed " << seed;
      }
    }
  }
  rmdir(dir);
}

}  // namespace
