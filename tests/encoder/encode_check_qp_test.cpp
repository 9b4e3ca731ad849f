// The encoder's proof with the picture and macroblock QP moved by the
// source's texture: adaptive quantisation codes mb_qp_delta in every
// macroblock kind, entropy coder, picture structure and slice layout, and
// the masking of the picture QP by its complexity, also per hierarchical-B
// layer. ffmpeg and h264dec decode every stream to the reconstruction.
#include <gtest/gtest.h>

#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::Configuration;
using encodetest::HaveFfmpeg;

class EncodeCheckQp : public ::testing::TestWithParam<Configuration> {};

TEST_P(EncodeCheckQp, DecodersGiveTheReconstruction) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  encodetest::EncodeAndCheck(GetParam());
}

// Codes: -64 1 adaptive quantisation, -62 the masking level, -118 and -119
// hierarchical-B layers and their QP step, -06 B-frames, -32 references,
// -37 1 CABAC, -160 the faster mode decision, -150 1 or 2 fields (top or
// bottom first), -152 1 the 8x8 transform (High profile, -153 100), -34
// slices, -35 threads, -190 1 deblocking inside the slice jobs, -30 2 the
// single-pass rate controller at -20 bits per second, -08 the QP, -63 the
// chroma QP offset.
INSTANTIATE_TEST_SUITE_P(
    Configurations, EncodeCheckQp,
    ::testing::Values(
        Configuration{"aq_ibbp", 176, 144, 9, {"-64", "1", "-06", "2"}},
        Configuration{"aq_cabac_refs", 176, 144, 8, {"-64", "1", "-37", "1", "-32", "3"}},
        Configuration{"aq_faster_ibp", 176, 144, 8, {"-64", "1", "-160", "-06", "1"}},
        Configuration{"aq_fields_bottom_first", 176, 144, 6, {"-64", "1", "-150", "2"}},
        Configuration{"aq_high_cabac_8x8", 176, 144, 6, {"-64", "1", "-37", "1", "-152", "1", "-153", "100"}},
        Configuration{"aq_slices_threads", 352, 288, 5, {"-64", "1", "-34", "4", "-35", "4", "-190", "1"}},
        Configuration{"aq_rate_control", 176, 144, 10, {"-64", "1", "-30", "2", "-20", "150000"}},
        Configuration{"aq_low_qp_chroma_offset", 176, 144, 6, {"-64", "1", "-08", "14", "-63", "-4"}},
        Configuration{"aq_high_qp", 176, 144, 6, {"-64", "1", "-08", "46"}},
        Configuration{"masking_ibbp", 176, 144, 9, {"-62", "800", "-06", "2"}},
        Configuration{"masking_layers_cabac", 176, 144, 9, {"-62", "800", "-118", "2", "-119", "1", "-37", "1"}},
        Configuration{"masking_fields", 176, 144, 6, {"-62", "400", "-150", "1"}},
        Configuration{"masking_and_aq", 176, 144, 8, {"-62", "800", "-64", "1", "-37", "1"}}),
    [](const ::testing::TestParamInfo<Configuration> &info) { return std::string(info.param.name); });

}  // namespace
