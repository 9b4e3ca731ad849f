// The encoder's check for streams whose non-reference pictures it does not
// deblock (-43): their slices must tell the decoder to leave them as
// reconstructed, in CAVLC and CABAC, with one and with two B pictures and
// with hierarchical B pictures, and beside a custom deblocking mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/support/encode_support.h"

namespace {

struct NonRefDeblockCase {
  const char *name;
  std::vector<std::string> options;
};

void PrintTo(const NonRefDeblockCase &c, std::ostream *os) { *os << c.name; }

const NonRefDeblockCase kCases[] = {
    {"ibp", {"-43", "-08", "30"}},
    {"ibbp_cabac", {"-43", "-06", "2", "-37", "1", "-08", "28"}},
    {"hierarchical", {"-43", "-118", "3", "-08", "30"}},
    {"custom_offsets", {"-43", "-24", "3", "2", "-2", "-06", "2", "-08", "34"}},
};

class NonRefDeblock : public ::testing::TestWithParam<NonRefDeblockCase> {};

TEST_P(NonRefDeblock, DecodersGiveTheReconstruction) {
  if (!encodetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const NonRefDeblockCase &c = GetParam();
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 9);
  const encodetest::EncodeResult r = encodetest::Encode(clip, c.options);
  ASSERT_EQ(r.status, 0) << c.name;
  ASSERT_EQ(r.pictures, clip.frames) << c.name;
  encodetest::CheckDecoders(clip, r, std::string("nonref_deblock_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Streams, NonRefDeblock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NonRefDeblockCase> &info) { return info.param.name; });

}  // namespace
