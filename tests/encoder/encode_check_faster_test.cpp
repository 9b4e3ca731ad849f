// The encoder's own check on the faster mode decision (-160): every stream
// decodes in ffmpeg and in h264dec, without a message, to as many pictures as
// went in, each equal byte for byte to the encoder's reconstruction. Option
// codes as in encode_check_test.cpp; -191, -192 and -193 are the faster
// search's quarter-sample passes, half-sample passes and hexagon steps, -132
// the static-area skip-cost adjustment, -105 the search range, -96 8x8-only
// intra in I slices, -91 flat intra as 16x16, -93 intra 8x8 only, -55 and
// -56 8x8 sub-macroblocks only (direct motion inferred per 8x8 block), -54
// no B sub-macroblocks, -57 and -58 16x16 inter only, -101 i the video-chat
// usage (176x288 and 176x432 pictures are stacks of 176x144 sub-pictures).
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

using encodetest::Configuration;

// Runs one encode and one decoder comparison per Configuration. The fixture holds no state, so a
// case depends only on its parameter: the picture size, the number of pictures and the options. To
// cover another option combination, add an entry to the instantiation; the test body does not
// change.
class EncodeCheckFaster : public ::testing::TestWithParam<Configuration> {};

// Encodes a synthetic clip with the configuration's options behind -160, then hands the clip and
// the result to the decoder check. The steps go from cheap to costly: status first, picture count
// next, decoding last. For ibp_spatial_direct the encoder gets -160 -06 1 and nine 176x144
// pictures, and must report nine pictures back.
TEST_P(EncodeCheckFaster, DecodersGiveTheReconstruction) {
  // Comes before the encode, so without ffmpeg the case is reported as skipped and the encoder is
  // not run at all.
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Configuration &cfg = GetParam();
  const Clip clip = MakeSyntheticClip(cfg.width, cfg.height, cfg.frames);
  // The code -160 stands alone, without a value, so the configuration's first option can follow it
  // directly. Adding it here puts every entry of the list through the faster decision without
  // repeating it there.
  std::vector<std::string> options = {"-160"};
  // Codes and their values are separate strings and are copied in order, so a value must stay
  // right behind its code: four_references becomes -160 -32 4 -06 1.
  options.insert(options.end(), cfg.options.begin(), cfg.options.end());
  const EncodeResult r = Encode(clip, options);
  // An ASSERT rather than an EXPECT: it leaves the test here, so the result of a failed encode is
  // not compared further.
  ASSERT_EQ(r.status, 0) << cfg.name;
  // Catches pictures lost at the end of a clip. With two B pictures between references, the eight
  // pictures of ibbp_temporal_direct are one picture, two groups of three and one left over, and
  // that last one must be coded too.
  ASSERT_EQ(r.pictures, cfg.frames) << cfg.name;
  // The prefix keeps these names apart from those of the other tests: baseline_ippp is passed on
  // as faster_baseline_ippp.
  CheckDecoders(clip, r, std::string("faster_") + cfg.name);
}

// The lambda at the end makes each configuration's name part of the test name, so names must be
// unique and use only letters, digits and underscores. The cropped and odd sizes are not whole
// macroblocks: 90x70 is coded as 6 by 5 macroblocks, 96x80 samples, of which 6 columns and 10 rows
// are cropped away, and 1366 columns need 86 macroblocks, 1376 samples.
INSTANTIATE_TEST_SUITE_P(
    Configurations, EncodeCheckFaster,
    ::testing::Values(
        Configuration{"baseline_ippp", 176, 144, 8, {"-06", "0", "-08", "26"}},
        Configuration{"baseline_ippp_low_qp", 176, 144, 5, {"-06", "0", "-08", "8"}},
        Configuration{"baseline_ippp_high_qp", 176, 144, 5, {"-06", "0", "-08", "46"}},
        Configuration{"cabac_ippp", 176, 144, 6, {"-37", "1", "-06", "0"}},
        Configuration{"intra_only", 176, 144, 3, {"-22", "1", "-08", "28"}},
        Configuration{"intra_only_cabac", 176, 144, 3, {"-22", "1", "-37", "1"}},
        Configuration{"ibp_spatial_direct", 176, 144, 9, {"-06", "1"}},
        Configuration{"ibbp_temporal_direct", 176, 144, 8, {"-06", "2", "-44", "0"}},
        Configuration{"cabac_ibbp_spatial", 176, 144, 8, {"-37", "1", "-06", "2"}},
        Configuration{"cabac_temporal_direct", 176, 144, 7, {"-37", "1", "-06", "1", "-44", "0"}},
        Configuration{"b8x8_direct_inferred", 176, 144, 8, {"-06", "2", "-56", "-55"}},
        Configuration{"b8x8_direct_inferred_cabac", 176, 144, 8, {"-06", "2", "-56", "-55", "-37", "1"}},
        Configuration{"no_skip_no_direct", 176, 144, 7, {"-06", "2", "-51", "-52", "-53"}},
        Configuration{"no_b_sub_mb", 176, 144, 7, {"-06", "2", "-54"}},
        Configuration{"inter_16x16_only", 176, 144, 7, {"-06", "1", "-57", "-58"}},
        Configuration{"four_references", 176, 144, 7, {"-32", "4", "-06", "1"}},
        Configuration{"four_slices", 176, 144, 5, {"-34", "4", "-06", "1"}},
        Configuration{"three_slices_cabac", 176, 144, 5, {"-34", "3", "-37", "1", "-06", "1"}},
        Configuration{"high_8x8_cavlc", 176, 144, 7, {"-153", "100", "-152", "1", "-06", "1"}},
        Configuration{"high_8x8_cabac", 176, 144, 7, {"-153", "100", "-152", "1", "-37", "1", "-06", "2"}},
        Configuration{"high_8x8_direct_inferred", 176, 144, 7, {"-153", "100", "-152", "1", "-06", "2", "-56", "-55"}},
        Configuration{"high_8x8_intra_only", 176, 144, 3, {"-153", "100", "-152", "1", "-22", "1"}},
        Configuration{"intra8x8_only_in_i", 176, 144, 3, {"-153", "100", "-152", "1", "-22", "1", "-96", "-91"}},
        Configuration{"intra8x8_only_without_8x8", 176, 144, 4, {"-93", "-22", "2"}},
        Configuration{"intra16x16_only", 176, 144, 4, {"-41"}},
        Configuration{"intra4x4_only", 176, 144, 4, {"-42"}},
        Configuration{"flat_intra_as_16x16", 176, 144, 4, {"-91"}},
        Configuration{"dyadic_b_2_layers", 176, 144, 10, {"-118", "2"}},
        Configuration{"dyadic_b_3_layers_cabac", 176, 144, 11, {"-118", "3", "-37", "1", "-32", "2"}},
        Configuration{"dyadic_b_3_layers_temporal_direct", 176, 144, 11, {"-118", "3", "-44", "0", "-08", "38"}},
        Configuration{"dyadic_b_4_layers_temporal_direct_cabac", 176, 144, 13,
                      {"-118", "4", "-44", "0", "-37", "1", "-08", "30"}},
        Configuration{"dyadic_b_5_layers_temporal_direct", 96, 64, 20, {"-118", "5", "-44", "0", "-08", "30"}},
        Configuration{"intra_refresh", 176, 144, 6, {"-40", "1"}},
        Configuration{"forced_intra", 176, 144, 4, {"-48", "-06", "1"}},
        Configuration{"forced_inter", 176, 144, 5, {"-49", "-06", "1"}},
        Configuration{"intra_pruning_contextual", 176, 144, 7, {"-16", "2", "-06", "1"}},
        Configuration{"intra_pruning_contextual_hd", 176, 144, 7, {"-16", "3", "-06", "1", "-37", "1"}},
        Configuration{"skip_cost_adjusted", 176, 144, 7, {"-132", "1", "-06", "1"}},
        Configuration{"skip_cost_adjusted_cabac", 176, 144, 7, {"-132", "1", "-06", "0", "-37", "1"}},
        Configuration{"hex_iterations_0", 176, 144, 5, {"-193", "0", "-06", "1"}},
        Configuration{"hex_iterations_16", 176, 144, 5, {"-193", "16", "-06", "1"}},
        Configuration{"no_sub_sample_passes", 176, 144, 5, {"-191", "0", "-192", "0", "-06", "1"}},
        Configuration{"most_sub_sample_passes", 176, 144, 5, {"-191", "8", "-192", "8", "-06", "1"}},
        Configuration{"small_search_range", 176, 144, 5, {"-105", "8", "-06", "1"}},
        Configuration{"tiny_search_range_cabac", 176, 144, 5, {"-105", "2", "-37", "1", "-06", "1"}},
        Configuration{"composite_ippp", 176, 288, 6, {"-101", "i", "-28", "30"}},
        Configuration{"composite_three_slices_cabac", 176, 432, 5, {"-101", "i", "-34", "3", "-37", "1"}},
        Configuration{"cropped_176x120", 176, 120, 4, {"-06", "1"}},
        Configuration{"odd_size_90x70", 90, 70, 5, {"-06", "1"}},
        Configuration{"one_macroblock_wide", 16, 64, 5, {"-06", "1"}},
        Configuration{"cropped_1366x768", 1366, 768, 3, {"-06", "1", "-34", "2"}}),
    [](const ::testing::TestParamInfo<Configuration> &info) { return std::string(info.param.name); });

}  // namespace
