// The encoder's proof for alpha: a clip with an alpha plane coded by a
// video handle and an alpha handle (alphaOrMonoEncode 1). ffmpeg, which
// skips auxiliary pictures, decodes the primary pictures to the video
// reconstruction; h264dec's alpha decoding, in both pass modes, gives the
// alpha handle's reconstruction. And chroma-128 coding (alphaOrMonoEncode
// 2): an ordinary stream whose chroma is grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode_session.h"
#include "tests/encoder/support/encode_support.h"

using encodetest::AlphaEncodeResult;
using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::DecodeAlphaWithH264dec;
using encodetest::Encode;
using encodetest::EncodeResult;
using encodetest::EncodeWithAlpha;
using encodetest::HaveFfmpeg;
using encodetest::MakeSyntheticClip;

namespace {

// Option codes: -06 B pictures between references, -23 the I-picture
// interval (1: every picture I), -22 the IDR interval, -37 1 CABAC,
// -153 100 -152 1 the 8x8 transform, -151 the alpha or mono mode.
struct Configuration {
  const char *name;
  std::vector<std::string> options;
};

void PrintTo(const Configuration &c, std::ostream *os) { *os << c.name; }

// The alpha plane of every picture: the inverted luma, so that the alpha
// handle's analysis takes the decisions the video handle takes (frame
// types and order follow the picture) while its samples differ.
std::vector<uint8_t> AlphaFromLuma(const Clip &clip) {
  const size_t plane = size_t(clip.width) * clip.height;
  std::vector<uint8_t> alpha(plane * size_t(clip.frames));
  for (int f = 0; f < clip.frames; ++f) {
    const uint8_t *y = clip.i420.data() + clip.PictureBytes() * size_t(f);
    std::transform(y, y + plane, alpha.begin() + plane * size_t(f), [](uint8_t v) { return uint8_t(255 - v); });
  }
  return alpha;
}

class EncodeCheckAlpha : public ::testing::TestWithParam<Configuration> {};

TEST_P(EncodeCheckAlpha, PrimaryAndAuxiliaryPicturesDecodeToTheReconstructions) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Configuration &cfg = GetParam();
  const Clip clip = MakeSyntheticClip(176, 144, 7);
  const AlphaEncodeResult r = EncodeWithAlpha(clip, cfg.options, AlphaFromLuma(clip));
  ASSERT_EQ(r.status, 0) << cfg.name;
  ASSERT_EQ(r.pictures, clip.frames) << cfg.name;
  ASSERT_EQ(r.alphaPictures, clip.frames) << cfg.name;
  // Every auxiliary picture follows its own primary picture.
  EXPECT_EQ(r.alphaPocs, r.pocs) << cfg.name;
  EXPECT_EQ(r.alphaIdr, r.idr) << cfg.name;
  CheckDecoders(clip, r, std::string("alpha_") + cfg.name);
  for (int mode : {3, 1}) {
    std::vector<uint8_t> planes;
    EXPECT_EQ(DecodeAlphaWithH264dec(r.stream, mode, std::string("alpha_") + cfg.name, &planes), 0)
        << cfg.name << " mode " << mode;
    ASSERT_EQ(planes.size(), r.alphaRecon.size()) << cfg.name << " mode " << mode;
    const size_t plane = size_t(clip.width) * clip.height;
    for (int p = 0; p < clip.frames; ++p)
      ASSERT_TRUE(std::equal(planes.begin() + plane * p, planes.begin() + plane * (p + 1),
                             r.alphaRecon.begin() + plane * p))
          << cfg.name << " mode " << mode << ": alpha picture " << p << " differs from the reconstruction";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Structures, EncodeCheckAlpha,
    ::testing::Values(Configuration{"cavlc_i_only", {"-06", "0", "-23", "1"}},
                      Configuration{"cavlc_ippp", {"-06", "0"}},
                      Configuration{"cavlc_ibp", {"-06", "1"}},
                      Configuration{"cabac_i_only", {"-06", "0", "-23", "1", "-37", "1"}},
                      Configuration{"cabac_ippp", {"-06", "0", "-37", "1"}},
                      Configuration{"cabac_ibp", {"-06", "1", "-37", "1"}},
                      Configuration{"cabac_ippp_idr_every_3", {"-06", "0", "-22", "3", "-37", "1"}},
                      Configuration{"cavlc_8x8_transform_ibp", {"-06", "1", "-153", "100", "-152", "1"}}),
    [](const ::testing::TestParamInfo<Configuration> &info) { return std::string(info.param.name); });

class EncodeCheckGreyChroma : public ::testing::TestWithParam<Configuration> {};

TEST_P(EncodeCheckGreyChroma, ChromaIsGreyAndTheStreamDecodes) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Configuration &cfg = GetParam();
  const Clip clip = MakeSyntheticClip(176, 144, 7);
  std::vector<std::string> options = cfg.options;
  options.insert(options.end(), {"-151", "2"});
  const EncodeResult r = Encode(clip, options);
  ASSERT_EQ(r.status, 0) << cfg.name;
  ASSERT_EQ(r.pictures, clip.frames) << cfg.name;
  const size_t luma = size_t(clip.width) * clip.height;
  for (int p = 0; p < clip.frames; ++p) {
    const auto chroma = r.recon.begin() + clip.PictureBytes() * p + luma;
    EXPECT_TRUE(std::all_of(chroma, chroma + (clip.PictureBytes() - luma), [](uint8_t v) { return v == 128; }))
        << cfg.name << ": picture " << p;
  }
  CheckDecoders(clip, r, std::string("grey_") + cfg.name);
}

INSTANTIATE_TEST_SUITE_P(Structures, EncodeCheckGreyChroma,
                         ::testing::Values(Configuration{"cavlc_ippp", {"-06", "0"}},
                                           Configuration{"cabac_ibp", {"-06", "1", "-37", "1"}}),
                         [](const ::testing::TestParamInfo<Configuration> &info) {
                           return std::string(info.param.name);
                         });

// A handle codes auxiliary pictures exactly when its record asks for alpha:
// each handle refuses the other kind of call, and a mode beyond 2 is
// refused when the handle is made.
TEST(EncodeAlphaCalls, HandlesRefuseTheOtherKindOfPicture) {
  const Clip clip = MakeSyntheticClip(64, 48, 1);
  for (const bool alphaHandle : {false, true}) {
    int status = 0;
    std::vector<std::string> options;
    if (alphaHandle) options = {"-151", "1"};
    JVTLibCompHandle *h = encodetest::NewEncoder(clip, options, 1, &status);
    ASSERT_NE(h, nullptr) << status;
    PixelData pd = encodetest::SourcePicture(clip, 0);
    std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(h));
    uint32_t bytes = uint32_t(out.size()), infoSize = 0, skipped = 0, pending = 0, idr = 0;
    uint8_t info[kJVTLibCompFrameInfoBytes];
    EXPECT_EQ(JVTLibCompEncodeFrame(h, nullptr, &pd, kJVTLibCompressedDataFormat_NALU_With_StartCode, &bytes,
                                    out.data(), &infoSize, info, &skipped, &pending, &idr, alphaHandle ? 0 : 1),
              -50)
        << alphaHandle;
    EXPECT_EQ(bytes, 0u);
    JVTLibCompDispose(h);
  }
  int status = 0;
  EXPECT_EQ(encodetest::NewEncoder(clip, {"-151", "3"}, 1, &status), nullptr);
  EXPECT_NE(status, 0);
}

// The NAL units of an Annex B stream with 4-byte start codes, each with its
// start code.
std::vector<std::vector<uint8_t>> SplitUnits(const std::vector<uint8_t> &stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1) starts.push_back(i);
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + std::ptrdiff_t(starts[k]), stream.begin() + std::ptrdiff_t(end));
  }
  return units;
}

int TypeOf(const std::vector<uint8_t> &unit) { return unit.size() > 4 ? unit[4] & 31 : -1; }

// An SPS extension unit for SPS 0 (small values: no emulation prevention
// needed).
std::vector<uint8_t> ExtensionUnit(uint32_t auxFormatIdc, uint32_t bitDepthAuxMinus8) {
  std::vector<uint8_t> out = {0, 0, 0, 1, 0x2D};
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++bits == 8) out.push_back(uint8_t(acc)), acc = 0, bits = 0;
    }
  };
  auto ue = [&](uint32_t v) {
    int n = 0;
    while ((v + 1) >> (n + 1)) ++n;
    put(0, n);
    put(v + 1, n + 1);
  };
  ue(0);
  ue(auxFormatIdc);
  if (auxFormatIdc != 0) {
    ue(bitDepthAuxMinus8);
    put(0, 1);
    put(255, int(bitDepthAuxMinus8) + 9);
    put(0, int(bitDepthAuxMinus8) + 9);
  }
  put(0, 1);  // additional_extension_flag
  put(1, 1);  // rbsp_stop_one_bit
  if (bits) put(0, 8 - bits);
  return out;
}

// Malformed alpha input: each case changes the encoder's own video+alpha
// stream. The library's alpha decoding reports the case's status on the
// samples it hits, decodes the primary pictures as before and writes no
// auxiliary picture where it failed.
TEST(AlphaDecoding, MalformedAlphaInputGetsItsStatus) {
  const Clip clip = MakeSyntheticClip(64, 48, 3);
  const AlphaEncodeResult r = EncodeWithAlpha(clip, {"-06", "0"}, AlphaFromLuma(clip));
  ASSERT_EQ(r.status, 0);
  const std::vector<std::vector<uint8_t>> units = SplitUnits(r.stream);
  ASSERT_EQ(TypeOf(units[1]), 13);
  struct Case {
    const char *name;
    std::vector<std::vector<uint8_t>> (*change)(std::vector<std::vector<uint8_t>> units);
    int firstError;
    uint32_t pictures, alphaPictures;
  } cases[] = {
      {"as coded", [](std::vector<std::vector<uint8_t>> u) { return u; }, 0, 3, 3},
      {"no SPS extension",
       [](std::vector<std::vector<uint8_t>> u) {
         u.erase(u.begin() + 1);
         return u;
       },
       -8969, 3, 0},
      {"aux_format_idc 0",
       [](std::vector<std::vector<uint8_t>> u) {
         u[1] = ExtensionUnit(0, 0);
         return u;
       },
       -8969, 3, 0},
      {"aux_format_idc 2",
       [](std::vector<std::vector<uint8_t>> u) {
         u[1] = ExtensionUnit(2, 0);
         return u;
       },
       -8969, 3, 0},
      {"9-bit alpha",
       [](std::vector<std::vector<uint8_t>> u) {
         u[1] = ExtensionUnit(1, 1);
         return u;
       },
       -8969, 3, 0},
      {"last sample without its primary picture",
       [](std::vector<std::vector<uint8_t>> u) {
         // Units: SPS, extension, PPS, then a primary and an auxiliary slice
         // per picture; a delimiter keeps the lone auxiliary slice a sample
         // of its own.
         u[7] = {0, 0, 0, 1, 0x09, 0xF0};
         return u;
       },
       -8969, 2, 2},
      {"auxiliary slice cut short",
       [](std::vector<std::vector<uint8_t>> u) {
         u[6].resize(8);
         return u;
       },
       -1, 3, 2},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> stream;
    for (const auto &u : c.change(units)) stream.insert(stream.end(), u.begin(), u.end());
    for (uint32_t mode : {3u, 1u}) {
      DecodeOptions options;
      options.alphaMode = mode;
      std::vector<uint8_t> alpha;
      const DecodeResult d = DecodeStream(
          stream.data(), stream.size(), options, [](const uint8_t *, size_t, uint32_t, uint32_t) {},
          [&](const uint8_t *plane, size_t size, uint32_t, uint32_t) { alpha.insert(alpha.end(), plane, plane + size); });
      ASSERT_TRUE(d.created) << c.name;
      if (c.firstError == -1)
        EXPECT_NE(d.firstError, 0) << c.name << " mode " << mode;
      else
        EXPECT_EQ(d.firstError, c.firstError) << c.name << " mode " << mode;
      if (mode == 3) { EXPECT_EQ(d.pictures, c.pictures) << c.name; }
      EXPECT_EQ(d.alphaPictures, c.alphaPictures) << c.name << " mode " << mode;
    }
  }
}

}  // namespace
