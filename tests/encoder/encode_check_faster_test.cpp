// The encoder's own check on the faster mode decision (-160): every stream
// decodes in ffmpeg and in h264dec, without a message, to as many pictures as
// went in, each equal byte for byte to the encoder's reconstruction. Option
// codes as in encode_check_test.cpp; -191, -192 and -193 are the faster
// search's quarter-sample passes, half-sample passes and hexagon steps, -156
// the static-area skip-cost adjustment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/support/encode_support.h"

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::Encode;
using encodetest::EncodeResult;
using encodetest::HaveFfmpeg;
using encodetest::MakeSyntheticClip;

namespace {

struct Configuration {
  const char *name;
  int width, height, frames;
  std::vector<std::string> options;
};

void PrintTo(const Configuration &c, std::ostream *os) { *os << c.name; }

class EncodeCheckFaster : public ::testing::TestWithParam<Configuration> {};

TEST_P(EncodeCheckFaster, DecodersGiveTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Configuration &cfg = GetParam();
  const Clip clip = MakeSyntheticClip(cfg.width, cfg.height, cfg.frames);
  std::vector<std::string> options = {"-160"};
  options.insert(options.end(), cfg.options.begin(), cfg.options.end());
  const EncodeResult r = Encode(clip, options);
  ASSERT_EQ(r.status, 0) << cfg.name;
  ASSERT_EQ(r.pictures, cfg.frames) << cfg.name;
  CheckDecoders(clip, r, std::string("faster_") + cfg.name);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, EncodeCheckFaster,
    ::testing::Values(
        Configuration{"baseline_ippp", 176, 144, 8, {"-06", "0", "-08", "26"}},
        Configuration{"cabac_ippp", 176, 144, 6, {"-37", "1", "-06", "0"}},
        Configuration{"ibp_spatial_direct", 176, 144, 9, {"-06", "1"}},
        Configuration{"ibbp_temporal_direct", 176, 144, 8, {"-06", "2", "-44", "0"}}),
    [](const ::testing::TestParamInfo<Configuration> &info) { return std::string(info.param.name); });

}  // namespace
