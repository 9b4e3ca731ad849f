// Hierarchical B-frames against the level's picture store: every picture
// that goes in comes out, at every layer count and at sizes up to 1080p,
// where the store of the level the size alone needs is too small for five
// layers, and where no level holds the layers fewer are coded. The streams
// decode in ffmpeg and h264dec to the reconstruction.
// Option codes: -118 the layers, -160 the faster mode decision, -08 the QP
// (51 keeps the large pictures cheap), -150 1 field coding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::Configuration;

class EncodeCheckLayers : public ::testing::TestWithParam<Configuration> {};

TEST_P(EncodeCheckLayers, EveryPictureComesOut) {
  if (!encodetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  encodetest::EncodeAndCheck(GetParam());
}

std::vector<std::string> Layers(int layers, std::vector<std::string> more = {}) {
  std::vector<std::string> options = {"-118", std::to_string(layers), "-160"};
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

const std::vector<std::string> kCheap = {"-08", "51"};

INSTANTIATE_TEST_SUITE_P(
    SizesAndLayers, EncodeCheckLayers,
    ::testing::Values(Configuration{"qcif_1_layer", 176, 144, 9, Layers(1)},
                      Configuration{"qcif_2_layers", 176, 144, 9, Layers(2)},
                      Configuration{"qcif_3_layers", 176, 144, 17, Layers(3)},
                      Configuration{"qcif_4_layers", 176, 144, 17, Layers(4)},
                      Configuration{"qcif_5_layers", 176, 144, 17, Layers(5)},
                      Configuration{"cif_5_layers", 352, 288, 17, Layers(5)},
                      Configuration{"cif_5_layers_fields", 352, 288, 17, Layers(5, {"-150", "1"})},
                      Configuration{"hd720_5_layers", 1280, 720, 17, Layers(5, kCheap)},
                      Configuration{"hd720_5_layers_fields", 1280, 720, 17, Layers(5, {"-08", "51", "-150", "1"})},
                      // No level that allows fields holds five layers here:
                      // four are coded.
                      Configuration{"hd1080_5_layers_fields", 1920, 1080, 9, Layers(5, {"-08", "51", "-150", "1"})},
                      Configuration{"hd1080_4_layers", 1920, 1080, 9, Layers(4, kCheap)},
                      Configuration{"hd1080_5_layers", 1920, 1080, 23, Layers(5, kCheap)}),
    [](const ::testing::TestParamInfo<Configuration> &info) { return std::string(info.param.name); });

}  // namespace
