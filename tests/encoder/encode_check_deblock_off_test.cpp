// The encoder's check for pictures none of whose slices is deblocked (-lfd
// 1, or -lfdQp above the picture QP with -lfd 2 or 3): the loop filter does
// not run over them, neither after the slices (-190 0) nor in the slice jobs
// (-190 1), and no macroblock of theirs reaches the filtered state; every
// other setting deblocks every macroblock. Either way the decoders give the
// reconstruction, and both threading modes give one stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/api/enc_handle.h"
#include "codec/encoder/encoder_core.h"
#include "codec/loopfilter/loop_filter.h"
#include "tests/encoder/support/encode_support.h"

namespace {

using encodetest::Clip;
using encodetest::EncodeResult;

struct DeblockCase {
  const char *name;
  std::vector<std::string> options;  // by numeric code, without -190
  bool filtered;                     // every picture deblocked; else none
};

void PrintTo(const DeblockCase &c, std::ostream *os) { *os << c.name; }

class DeblockOff : public ::testing::TestWithParam<DeblockCase> {};

TEST_P(DeblockOff, TheFilterRunsOnlyWhereASliceAsksForIt) {
  const DeblockCase &c = GetParam();
  const Clip clip = encodetest::MakeSyntheticClip(176, 144, 4);
  std::vector<uint8_t> streams[2];
  for (const char *threading : {"0", "1"}) {
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-190", threading});
    int status = 0;
    JVTLibCompHandle *h = encodetest::NewEncoder(clip, options, clip.frames, &status);
    ASSERT_NE(h, nullptr) << c.name << ": status " << status;
    int pictures = 0;
    const EncodeResult r = encodetest::EncodeWith(h, clip, {}, [&](const JVTLibCompHandle *handle) {
      const EncoderCore *core = handle->encoderCore;
      const LoopFilterInfo *lfi = core->lfi;
      const uint32_t total = core->widthInMbs * core->heightInMbs;
      uint32_t filtered = 0;
      for (uint32_t m = 0; m < total; ++m) filtered += lfi->mbState[m] == kLfMbFiltered ? 1 : 0;
      EXPECT_EQ(filtered, c.filtered ? total : 0)
          << c.name << ", -190 " << threading << ": picture " << pictures << " at QP " << int(core->pictureQp);
      // The coded-block masks are cleared for the next picture either way.
      for (uint32_t m = 0; m < total; ++m) ASSERT_EQ(lfi->mbCodedMask[m], 0u) << c.name << ": macroblock " << m;
      ++pictures;
    });
    ASSERT_EQ(r.status, 0) << c.name;
    ASSERT_EQ(r.pictures, clip.frames) << c.name;
    if (encodetest::HaveFfmpeg())
      encodetest::CheckDecoders(clip, r, std::string("deblock_off_") + c.name + "_" + threading);
    streams[threading[0] - '0'] = r.stream;
  }
  EXPECT_TRUE(streams[0] == streams[1]) << c.name;
}

// -24 the deblocking mode (1 off, 2 not across slice edges, 3 with offsets),
// -113 the QP below which modes 2 and 3 are off, -08 the QP, -34 slices,
// -35 threads, -06 B pictures, -37 1 CABAC.
INSTANTIATE_TEST_SUITE_P(
    Settings, DeblockOff,
    ::testing::Values(
        DeblockCase{"off", {"-24", "1", "-34", "4", "-35", "4", "-06", "0", "-08", "30"}, false},
        DeblockCase{"off_cabac_b", {"-24", "1", "-34", "3", "-35", "4", "-06", "1", "-37", "1", "-08", "30"}, false},
        DeblockCase{"offsets_above_qp", {"-24", "3", "1", "-1", "-113", "31", "-34", "4", "-35", "4", "-06", "0",
                                         "-08", "30"}, false},
        DeblockCase{"slice_edges_above_qp", {"-24", "2", "-113", "51", "-34", "2", "-35", "1", "-06", "1",
                                             "-08", "30"}, false},
        // Not above the picture QP: deblocked.
        DeblockCase{"offsets_at_qp", {"-24", "3", "1", "-1", "-113", "30", "-34", "4", "-35", "4", "-06", "0",
                                      "-08", "30"}, true},
        // The standard mode is deblocked whatever -113 says.
        DeblockCase{"standard_below_lfdqp", {"-113", "40", "-34", "4", "-35", "4", "-06", "0", "-08", "30"}, true},
        DeblockCase{"standard", {"-34", "1", "-06", "0", "-08", "30"}, true}),
    [](const ::testing::TestParamInfo<DeblockCase> &info) { return std::string(info.param.name); });

}  // namespace
