// End-to-end checks of the encoder's motion as the decoder sees it: the
// vectors of composite pictures stay inside their sub-pictures, pictures
// shifted by a known vector decode with exactly that vector, and field
// pictures coded again by the re-encode loop still decode to the
// reconstruction. Each stream also passes the encoder's proof.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/motion_storage.h"
#include "codec/mb/mb_context.h"
#include "decode_session.h"
#include "tests/encoder/support/encode_support.h"
#include "tests/inter/support/test_picture.h"

namespace {

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::Encode;
using encodetest::EncodeResult;
using encodetest::HaveFfmpeg;

// The list-0 motion of one 4x4 block of a decoded picture, and the
// vertical list-1 component.
struct BlockMotion {
  bool inter = false;
  uint8_t refIdx = kRefIdxNone, refIdxL1 = kRefIdxNone;
  int16_t mvx = 0, mvy = 0, mvyL1 = 0;
};

// One decoded picture's motion: 16 blocks per macroblock in raster order of
// macroblocks, the blocks of a macroblock in raster order too.
struct PictureMotion {
  uint32_t widthMbs = 0, heightMbs = 0;
  std::vector<BlockMotion> blocks;
  const BlockMotion &At(uint32_t mbx, uint32_t mby, uint32_t bx, uint32_t by) const {
    return blocks[16 * (mby * widthMbs + mbx) + 4 * by + bx];
  }
};

// Decodes the stream with the library's decoder and keeps the list-0 motion
// of every output picture, in output order.
std::vector<PictureMotion> DecodeMotion(const std::vector<uint8_t> &stream) {
  std::vector<PictureMotion> out;
  DecodeOptions options;
  options.copyPictures = false;
  options.onFrame = [&out](const Frame &frame) {
    PictureMotion pm;
    const PicMotionField *field = frame.motionField;
    if (!field || !field->widthMbs) return;
    pm.widthMbs = field->widthMbs;
    pm.heightMbs = field->numMbSlots / field->widthMbs;
    pm.blocks.resize(16 * size_t(pm.widthMbs) * pm.heightMbs);
    for (uint32_t a = 0; a < pm.widthMbs * pm.heightMbs; ++a) {
      const MbPartEntry *entries = field->GetMbParts(a);
      if (field->IsDefaultEntry(entries)) continue;
      uint32_t layout = entries[0].u.map4x4ToPartIdx;
      if (layout >= uint32_t(kPartitionLayoutRecords)) layout = kLayout16x16;
      for (uint32_t blk = 0; blk < 16; ++blk) {
        const MbPartEntry &e = entries[PartitionLayoutTable[layout].partIdxOfBlock[blk]];
        BlockMotion &b = pm.blocks[16 * a + 4 * (kBlockScanY[blk] / 4) + kBlockScanX[blk] / 4];
        b.inter = true;
        b.refIdx = e.refIdxL0;
        b.mvx = e.mvL0[0];
        b.mvy = e.mvL0[1];
        b.refIdxL1 = e.refIdxL1;
        b.mvyL1 = e.mvL1[1];
      }
    }
    out.push_back(std::move(pm));
  };
  const DecodeResult r = DecodeStream(stream.data(), stream.size(), options, nullptr);
  EXPECT_TRUE(r.created) << r.message;
  EXPECT_EQ(r.failedPushes, 0u);
  return out;
}

// ---------------------------------------------------------------------------
// Composite pictures

struct CompositeCase {
  const char *name;
  std::vector<std::string> options;
  void (*edit)(jvtLibParams *) = nullptr;  // a setting the usage refuses
};

// Two B pictures between references, which the video-chat usage's option
// text refuses.
void TwoBPictures(jvtLibParams *p) { p->numBframes = p->numNonRefFrames = 2; }

void PrintTo(const CompositeCase &c, std::ostream *os) { *os << c.name; }

class EncodeCheckCompositeMotion : public ::testing::TestWithParam<CompositeCase> {};

// A 176x288 video-chat picture is two 176x144 sub-pictures one above the
// other; the synthetic clip's content moves across the seam. Every luma
// row that a decoder reads for a block (the interpolation taps of
// fractional vectors included) and every chroma row lies in the block's own
// sub-picture.
TEST_P(EncodeCheckCompositeMotion, VectorsStayInTheirSubPicture) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const CompositeCase &c = GetParam();
  const Clip clip = encodetest::MakeSyntheticClip(176, 288, 8);
  std::vector<std::string> options = {"-101", "i", "-08", "26"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const EncodeResult r = c.edit ? encodetest::EncodeWithEditedParams(clip, options, c.edit) : Encode(clip, options);
  ASSERT_EQ(r.status, 0);
  CheckDecoders(clip, r, std::string("composite_motion_") + c.name);
  const std::vector<PictureMotion> motion = DecodeMotion(r.stream);
  ASSERT_EQ(motion.size(), size_t(clip.frames));
  const int subRows = 144;
  int interBlocks = 0;
  for (size_t p = 0; p < motion.size(); ++p) {
    const PictureMotion &pm = motion[p];
    for (uint32_t mby = 0; mby < pm.heightMbs; ++mby)
      for (uint32_t mbx = 0; mbx < pm.widthMbs; ++mbx)
        for (uint32_t by = 0; by < 4; ++by)
          for (uint32_t bx = 0; bx < 4; ++bx) {
            const BlockMotion &b = pm.At(mbx, mby, bx, by);
            if (!b.inter) continue;
            for (int list = 0; list < 2; ++list) {
              if ((list == 0 ? b.refIdx : b.refIdxL1) == kRefIdxNone) continue;
              const int mvy = list == 0 ? b.mvy : b.mvyL1;
              ++interBlocks;
              const int row = int(16 * mby + 4 * by);
              const int top = row / subRows * subRows, bottom = top + subRows - 1;
              const int y0 = row + (mvy >> 2);
              const int first = (mvy & 3) ? y0 - 2 : y0, last = (mvy & 3) ? y0 + 3 + 3 : y0 + 3;
              const int c0 = row / 2 + (mvy >> 3), c1 = c0 + 1 + ((mvy & 7) ? 1 : 0);
              EXPECT_TRUE(first >= top && last <= bottom && c0 >= top / 2 && c1 <= bottom / 2)
                  << "picture " << p << " macroblock (" << mbx << ", " << mby << ") block (" << bx << ", " << by
                  << ") list " << list << " vertical " << mvy << " reads rows " << first << ".." << last
                  << " outside " << top << ".." << bottom;
            }
          }
  }
  EXPECT_GT(interBlocks, 0);
}

// -15 inter decision (4 and 5 the search object, 3 the coarse windows), -32
// reference pictures, -06 0 no B pictures, -37 1 CABAC, -44 0 temporal
// direct, -160 the faster decision.
INSTANTIATE_TEST_SUITE_P(
    Searches, EncodeCheckCompositeMotion,
    ::testing::Values(CompositeCase{"preset", {}}, CompositeCase{"decision0", {"-15", "0"}},
                      CompositeCase{"decision2_refs2", {"-15", "2", "-32", "2"}},
                      CompositeCase{"decision3", {"-15", "3", "-37", "1"}},
                      CompositeCase{"decision4", {"-15", "4"}},
                      CompositeCase{"decision5_refs3", {"-15", "5", "-32", "3", "-37", "1"}},
                      CompositeCase{"ibbp", {"-30", "0"}, TwoBPictures},
                      CompositeCase{"ibbp_cabac", {"-30", "0", "-37", "1"}, TwoBPictures},
                      CompositeCase{"ibbp_temporal_direct", {"-30", "0", "-44", "0"}, TwoBPictures},
                      CompositeCase{"ibbp_cabac_temporal_direct", {"-30", "0", "-37", "1", "-44", "0"}, TwoBPictures},
                      CompositeCase{"ibbp_temporal_direct_search_object",
                                    {"-30", "0", "-44", "0", "-15", "4", "-37", "1"}, TwoBPictures},
                      CompositeCase{"faster_ibbp", {"-160", "-30", "0"}, TwoBPictures},
                      CompositeCase{"faster_ibbp_cabac", {"-160", "-30", "0", "-37", "1"}, TwoBPictures},
                      CompositeCase{"faster_ibbp_temporal_direct", {"-160", "-30", "0", "-44", "0"}, TwoBPictures},
                      CompositeCase{"faster_ibbp_cabac_temporal_direct",
                                    {"-160", "-30", "0", "-37", "1", "-44", "0"}, TwoBPictures}),
    [](const ::testing::TestParamInfo<CompositeCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Pictures shifted by a known vector

// Picture k + 1 of the clip is picture k predicted at (mvx, mvy) quarter
// samples, luma and chroma as a decoder predicts them; picture 0 is smoothed
// noise, so that only the true vector predicts a block exactly.
Clip ShiftedClip(int width, int height, int frames, int mvx, int mvy) {
  Clip clip{width, height, frames, {}};
  clip.i420.resize(clip.PictureBytes() * size_t(frames));
  std::mt19937 rng(uint32_t(1000 + 16 * mvx + mvy));
  std::vector<int> noise(size_t(width + 2) * (height + 2));
  for (int &v : noise) v = int(rng() % 256);
  uint8_t *y0 = clip.i420.data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sum = 0;
      for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx) sum += noise[size_t(y + dy) * (width + 2) + x + dx];
      y0[y * width + x] = uint8_t(sum / 9);
    }
  const int cw = width / 2, ch = height / 2;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < cw * ch; ++i) y0[width * height + k * cw * ch + i] = uint8_t(64 + rng() % 128);
  // The reference as a decoder reads it: luma, and chroma with Cb and Cr
  // interleaved.
  std::vector<uint8_t> chroma(size_t(2 * cw) * ch);
  for (int f = 1; f < frames; ++f) {
    const uint8_t *prev = clip.i420.data() + clip.PictureBytes() * size_t(f - 1);
    uint8_t *cur = clip.i420.data() + clip.PictureBytes() * size_t(f);
    const uint8_t *cb = prev + size_t(width) * height, *cr = cb + size_t(cw) * ch;
    for (int i = 0; i < cw * ch; ++i) chroma[2 * size_t(i)] = cb[i], chroma[2 * size_t(i) + 1] = cr[i];
    const intertest::RefView ref{prev, width, width, height, chroma.data(), 2 * cw, 2 * cw, ch};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        cur[y * width + x] =
            uint8_t(intertest::ModelLumaSample(ref, x + (mvx >> 2), y + (mvy >> 2), mvx & 3, mvy & 3));
    for (int k = 0; k < 2; ++k) {
      uint8_t *out = cur + size_t(width) * height + size_t(k) * cw * ch;
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
          out[y * cw + x] =
              uint8_t(intertest::ModelChromaSample(ref, k, x + (mvx >> 3), y + (mvy >> 3), mvx & 7, mvy & 7));
    }
  }
  return clip;
}

struct ShiftCase {
  const char *name;
  int mvx, mvy;  // quarter samples
  std::vector<std::string> options;
};

void PrintTo(const ShiftCase &c, std::ostream *os) { *os << c.name; }

class EncodeCheckKnownVector : public ::testing::TestWithParam<ShiftCase> {};

// Every block of the inner macroblocks of every P picture decodes with the
// clip's vector from the picture before (reference 0), or, for whole-sample
// vectors, with r + 1 times it from reference r (the same prediction).
TEST_P(EncodeCheckKnownVector, InnerMacroblocksDecodeWithTheVector) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const ShiftCase &c = GetParam();
  const Clip clip = ShiftedClip(176, 144, 5, c.mvx, c.mvy);
  std::vector<std::string> options = {"-06", "0", "-08", "12"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const EncodeResult r = Encode(clip, options);
  ASSERT_EQ(r.status, 0);
  CheckDecoders(clip, r, std::string("known_vector_") + c.name);
  const std::vector<PictureMotion> motion = DecodeMotion(r.stream);
  ASSERT_EQ(motion.size(), size_t(clip.frames));
  const bool whole = (c.mvx & 3) == 0 && (c.mvy & 3) == 0;
  for (size_t p = 1; p < motion.size(); ++p) {
    const PictureMotion &pm = motion[p];
    int wrong = 0;
    for (uint32_t mby = 1; mby + 1 < pm.heightMbs; ++mby)
      for (uint32_t mbx = 1; mbx + 1 < pm.widthMbs; ++mbx)
        for (uint32_t blk = 0; blk < 16; ++blk) {
          const BlockMotion &b = pm.At(mbx, mby, blk % 4, blk / 4);
          const int scale = b.refIdx == kRefIdxNone ? 0 : (whole ? b.refIdx + 1 : (b.refIdx == 0 ? 1 : 0));
          const bool exact = b.inter && scale > 0 && b.mvx == scale * c.mvx && b.mvy == scale * c.mvy;
          if (!exact && wrong++ < 4)
            ADD_FAILURE() << "picture " << p << " macroblock (" << mbx << ", " << mby << ") block " << blk
                          << (b.inter ? "" : " intra") << " reference " << int(b.refIdx) << " vector (" << b.mvx
                          << ", " << b.mvy << "), expected (" << c.mvx << ", " << c.mvy << ")";
        }
    EXPECT_EQ(wrong, 0) << "picture " << p;
  }
}

// Whole, half and quarter sample vectors in both directions; -15 the inter
// decision (its search paths), -32 reference pictures, -37 1 CABAC.
INSTANTIATE_TEST_SUITE_P(
    Vectors, EncodeCheckKnownVector,
    ::testing::Values(ShiftCase{"whole_right", 8, 0, {"-15", "0"}},
                      ShiftCase{"whole_up_left_refs4", -4, -8, {"-15", "2", "-32", "4"}},
                      ShiftCase{"whole_search_object", 4, 4, {"-15", "5", "-37", "1"}},
                      ShiftCase{"half_down", 0, 6, {"-15", "0", "-37", "1"}},
                      ShiftCase{"half_diagonal_refs3", -2, 2, {"-15", "3", "-32", "3"}},
                      ShiftCase{"half_search_object", 6, -2, {"-15", "4"}},
                      ShiftCase{"quarter_right", 1, 0, {"-15", "0"}},
                      ShiftCase{"quarter_mixed_refs4", 3, -5, {"-15", "2", "-32", "4", "-37", "1"}},
                      ShiftCase{"quarter_search_object", -7, 1, {"-15", "5"}},
                      ShiftCase{"quarter_coarse", 5, 3, {"-15", "3"}}),
    [](const ::testing::TestParamInfo<ShiftCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Field pictures

// Options by numeric code: -150 1 fields, top field first; -30 32 the
// second-generation controller at -20 bits per second, -21 pictures per
// second; -72 a CBR (-90 1) buffer of that many seconds; -138 whether each
// picture must fit the buffer (coded again at a higher QP until it does).
std::vector<std::string> FieldRateOptions(int mustFit) {
  return {"-150", "1", "-30", "32", "-20", "60000", "-21", "30", "-72", "0.2", "60000",
          "0",    "0", "0",   "-90", "1", "-138", std::to_string(mustFit)};
}

// A field pair whose fields are coded again by the re-encode loop restores
// each field's own source before each trial: the stream still decodes to the
// reconstruction, and it differs from the stream coded once.
TEST(EncodeCheckFieldReencode, CodedAgainFieldsDecodeToTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // Noise moving by a whole sample: costly pictures at a low rate.
  const Clip clip = ShiftedClip(176, 144, 12, 4, 4);
  const EncodeResult once = Encode(clip, FieldRateOptions(0));
  ASSERT_EQ(once.status, 0);
  const EncodeResult fitted = Encode(clip, FieldRateOptions(1));
  ASSERT_EQ(fitted.status, 0);
  ASSERT_EQ(fitted.pictures, clip.frames);
  EXPECT_NE(once.stream, fitted.stream) << "no field was coded again";
  CheckDecoders(clip, fitted, "field_reencode");
}

uint16_t InfoU16(const std::vector<uint8_t> &info, size_t at) {
  return info.size() >= at + 2 ? uint16_t(info[at] | info[at + 1] << 8) : 0;
}

// The frame-info record of a field pair counts the macroblocks of both
// fields. A still picture whose odd rows repeat its even ones: the first
// pair's I field is intra and its second field a copy of it (skipped), so
// half the pair is intra; the later pairs are skipped in both fields.
TEST(EncodeCheckFieldInfo, PercentagesCoverBothFields) {
  Clip clip = encodetest::MakeSyntheticClip(176, 144, 1);
  auto doubleRows = [](uint8_t *plane, int w, int h) {
    for (int y = 1; y < h; y += 2) std::copy(plane + (y - 1) * w, plane + y * w, plane + y * w);
  };
  doubleRows(clip.i420.data(), 176, 144);
  doubleRows(clip.i420.data() + 176 * 144, 88, 72);
  doubleRows(clip.i420.data() + 176 * 144 + 88 * 72, 88, 72);
  const std::vector<uint8_t> still = clip.i420;
  for (int f = 1; f < 4; ++f) clip.i420.insert(clip.i420.end(), still.begin(), still.end());
  clip.frames = 4;
  struct Case {
    std::vector<std::string> options;
    int fields;
  };
  for (const Case &c : {Case{{"-06", "0", "-08", "30"}, 1}, Case{{"-150", "1", "-06", "0", "-08", "30"}, 2}}) {
    const EncodeResult r = Encode(clip, c.options);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.frameInfo.size(), size_t(clip.frames));
    // Bytes 56 and 58: the skipped and the intra percentage.
    const uint16_t firstIntra = InfoU16(r.frameInfo[0], 58);
    EXPECT_GE(firstIntra, 100 / c.fields - 5) << c.fields << " fields";
    EXPECT_LE(firstIntra, 100 / c.fields + 5) << c.fields << " fields";
    for (size_t k = 1; k < r.frameInfo.size(); ++k) {
      EXPECT_GE(InfoU16(r.frameInfo[k], 56), 90) << "picture " << k << ", " << c.fields << " fields";
      EXPECT_LE(InfoU16(r.frameInfo[k], 58), 10) << "picture " << k << ", " << c.fields << " fields";
    }
  }
}

}  // namespace
