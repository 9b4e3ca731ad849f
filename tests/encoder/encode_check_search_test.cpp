// The encoder's proof for the inter search settings: every inter decision,
// one and four references, every pruning value, and the partitions below
// 16x8 (B_8x8 with its sub-macroblock types, 8x4, 4x8 and 4x4 in P and B)
// in CAVLC and CABAC. ffmpeg and h264dec decode each stream without a
// message to the encoder's reconstruction.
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

// Option codes: -15 the inter decision, -26 the refinement radius, -32
// reference pictures, -06 B pictures between references, -37 1 CABAC,
// -153 100 -152 1 the 8x8 transform, -16 intra, -17 inter and -18 coded
// pruning, -19 skip removal, -54 no B_8x8, -55 / -56 only 8x8
// sub-macroblocks in P / B, -59 no bi-prediction in B, -60 the number of
// candidates trial-coded, -44 0 temporal direct, -47 8x8 direct inference.
struct Configuration {
  const char *name;
  std::vector<std::string> options;
};

void PrintTo(const Configuration &c, std::ostream *os) { *os << c.name; }

class EncodeCheckSearch : public ::testing::TestWithParam<Configuration> {};

TEST_P(EncodeCheckSearch, DecodersGiveTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Configuration &cfg = GetParam();
  const Clip clip = MakeSyntheticClip(176, 144, 7);
  const EncodeResult r = Encode(clip, cfg.options);
  ASSERT_EQ(r.status, 0) << cfg.name;
  ASSERT_EQ(r.pictures, clip.frames) << cfg.name;
  CheckDecoders(clip, r, std::string("search_") + cfg.name);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EncodeCheckSearch,
    ::testing::Values(
        Configuration{"rd_full_search_ippp", {"-06", "0", "-15", "0"}},
        Configuration{"fast_rd_ibp", {"-06", "1", "-15", "2"}},
        Configuration{"coarse_ibbp", {"-06", "2", "-15", "3", "-26", "4"}},
        Configuration{"coarse_8x8_ibp", {"-06", "1", "-15", "4"}},
        Configuration{"coarse_8x8_cabac_ibbp", {"-06", "2", "-15", "4", "-37", "1"}},
        Configuration{"like_coarse_8x8_ibp", {"-06", "1", "-15", "5"}},
        Configuration{"like_coarse_8x8_cabac_ippp", {"-06", "0", "-15", "5", "-37", "1", "-32", "2"}},
        Configuration{"one_reference_ibp", {"-06", "1", "-32", "1"}},
        Configuration{"four_references_ippp", {"-06", "0", "-32", "4"}},
        Configuration{"four_references_cabac_ibbp", {"-06", "2", "-32", "4", "-37", "1"}},
        Configuration{"four_references_fast_rd", {"-06", "1", "-32", "4", "-15", "2"}},
        Configuration{"sub8x8_cavlc_ibp", {"-06", "1", "-08", "22"}},
        Configuration{"sub8x8_cabac_ibp", {"-06", "1", "-08", "22", "-37", "1"}},
        Configuration{"sub8x8_8x8_inference_cabac", {"-06", "2", "-47", "-37", "1"}},
        Configuration{"b8x8_temporal_direct", {"-06", "2", "-44", "0", "-08", "24"}},
        Configuration{"b8x8_only_8x8_sub", {"-06", "1", "-56", "-55", "-47"}},
        Configuration{"b8x8_8x8_transform_cavlc", {"-06", "1", "-153", "100", "-152", "1", "-47"}},
        Configuration{"b8x8_8x8_transform_cabac", {"-06", "1", "-153", "100", "-152", "1", "-37", "1"}},
        Configuration{"no_b_sub_mb", {"-06", "1", "-54"}},
        Configuration{"no_bi_prediction_cavlc", {"-06", "1", "-59"}},
        Configuration{"no_bi_prediction_cabac", {"-06", "2", "-59", "-37", "1"}},
        Configuration{"one_candidate_trial_coded", {"-06", "1", "-60", "1"}},
        Configuration{"many_candidates_trial_coded", {"-06", "1", "-60", "60"}},
        Configuration{"intra_pruning_contextual", {"-06", "1", "-16", "2"}},
        Configuration{"intra_pruning_contextual_hd", {"-06", "1", "-16", "3"}},
        Configuration{"inter_pruning_contextual", {"-06", "1", "-17", "2"}},
        Configuration{"quick_8x8_cavlc", {"-06", "1", "-17", "4"}},
        Configuration{"quick_8x8_cabac_coarse", {"-06", "1", "-17", "4", "-37", "1", "-15", "5"}},
        Configuration{"coded_pruning_contextual", {"-06", "1", "-18", "1"}},
        Configuration{"coded_pruning_early_exit", {"-06", "1", "-18", "2"}},
        Configuration{"skip_removal", {"-06", "1", "-18", "2", "-19", "1"}},
        Configuration{"baseline_sub8x8_rect_limit", {"-06", "0", "-08", "20"}}),
    [](const ::testing::TestParamInfo<Configuration> &info) { return std::string(info.param.name); });

}  // namespace
