// The encoder's check for streams whose non-reference pictures it does not
// deblock (-43): their slices must tell the decoder to leave them as
// reconstructed, in CAVLC and CABAC, with one and with two B pictures and
// with hierarchical B pictures, beside a custom deblocking mode, and in a
// video-chat stack of sub-pictures, whose first slices are otherwise not
// deblocked across their top edge.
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

struct NonRefDeblockCase {
  const char *name;
  int width, height;
  std::vector<std::string> options;
  // B pictures set in the parameter record (the video-chat usage's option
  // text refuses them; a record that holds them is taken).
  uint8_t bFrames = 0;
};

void PrintTo(const NonRefDeblockCase &c, std::ostream *os) { *os << c.name; }

EncodeResult EncodeCase(const Clip &clip, const NonRefDeblockCase &c,
                        const encodetest::PictureObserver &observe = nullptr) {
  int status = 0;
  jvtLibParams params = encodetest::ParamsFor(clip, c.options, &status);
  EncodeResult r;
  r.status = status;
  if (status != 0) return r;
  if (c.bFrames) params.numBframes = params.numNonRefFrames = c.bFrames;
  JVTLibCompHandle *h = encodetest::NewEncoderWithParams(params, clip.frames, &r.status);
  if (!h) return r;
  return encodetest::EncodeWith(h, clip, {}, observe);
}

const NonRefDeblockCase kCases[] = {
    {"ibp", 176, 144, {"-43", "-08", "30"}},
    {"ibbp_cabac", 176, 144, {"-43", "-06", "2", "-37", "1", "-08", "28"}},
    {"hierarchical", 176, 144, {"-43", "-118", "3", "-08", "30"}},
    {"custom_offsets", 176, 144, {"-43", "-24", "3", "2", "-2", "-06", "2", "-08", "34"}},
};

class NonRefDeblock : public ::testing::TestWithParam<NonRefDeblockCase> {};

TEST_P(NonRefDeblock, DecodersGiveTheReconstruction) {
  if (!encodetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const NonRefDeblockCase &c = GetParam();
  const Clip clip = encodetest::MakeSyntheticClip(c.width, c.height, 9);
  const EncodeResult r = EncodeCase(clip, c);
  ASSERT_EQ(r.status, 0) << c.name;
  ASSERT_EQ(r.pictures, clip.frames) << c.name;
  encodetest::CheckDecoders(clip, r, std::string("nonref_deblock_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Streams, NonRefDeblock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NonRefDeblockCase> &info) { return info.param.name; });

// What the slices of a stack of two 176x144 sub-pictures (eight slices, two
// of them first in their sub-picture) ask of the deblocking, as
// their loop-filter records (the slice headers' disable_deblocking_filter_idc)
// hold it after each picture: a slice that starts a sub-picture is not
// filtered across slice edges (2) and the others are (0), unless the
// picture is not deblocked at all, in which case every slice says 1. The
// decoders then give the reconstruction.
struct CompositeFilterCase {
  NonRefDeblockCase encode;
  bool offAlways;     // -lfd 1, or -lfdQp above every picture QP
  bool offWhenNonRef; // -43
};

void PrintTo(const CompositeFilterCase &c, std::ostream *os) { *os << c.encode.name; }

class CompositeFilterModes : public ::testing::TestWithParam<CompositeFilterCase> {};

TEST_P(CompositeFilterModes, SlicesAskForTheDeblockingThePictureGets) {
  const CompositeFilterCase &c = GetParam();
  const Clip clip = encodetest::MakeSyntheticClip(c.encode.width, c.encode.height, 7);
  int pictures = 0, nonReference = 0;
  const EncodeResult r = EncodeCase(clip, c.encode, [&](const JVTLibCompHandle *h) {
    const EncoderCore *core = h->encoderCore;
    ASSERT_EQ(core->composite, 1u);
    const uint32_t subPictureRows = core->subPictureHeight / 16;
    const bool off = c.offAlways || (c.offWhenNonRef && !core->currPic->isReference);
    for (uint32_t i = 0; i < core->numSlices; ++i) {
      const uint32_t row = uint32_t(core->sliceJobs.jobs[i].firstMb) / core->widthInMbs;
      const int want = off ? 1 : (row % subPictureRows == 0 ? 2 : 0);
      EXPECT_EQ(LoopFilter_SliceParamsOf(core->lfi, i)->filterMode, want)
          << c.encode.name << ": picture " << pictures << ", slice " << i;
    }
    nonReference += core->currPic->isReference ? 0 : 1;
    ++pictures;
  });
  ASSERT_EQ(r.status, 0) << c.encode.name;
  EXPECT_EQ(pictures, clip.frames);
  if (c.encode.bFrames) {
    EXPECT_GT(nonReference, 0) << c.encode.name;
  }
  if (encodetest::HaveFfmpeg()) encodetest::CheckDecoders(clip, r, std::string("composite_filter_") + c.encode.name);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CompositeFilterModes,
    ::testing::Values(
        CompositeFilterCase{{"standard", 176, 288, {"-101", "i", "-30", "0", "-08", "30"}}, false, false},
        CompositeFilterCase{{"non_reference_b", 176, 288, {"-101", "i", "-43", "-30", "0", "-08", "30"}, 2}, false,
                            true},
        CompositeFilterCase{{"offsets_non_reference_b_cabac",
                             176,
                             288,
                             {"-101", "i", "-43", "-30", "0", "-37", "1", "-24", "3", "1", "-1"},
                             1},
                            false, true},
        CompositeFilterCase{{"filter_off", 176, 288, {"-101", "i", "-30", "0", "-24", "1"}}, true, false},
        CompositeFilterCase{
            {"filter_off_above_qp", 176, 288, {"-101", "i", "-30", "0", "-24", "3", "1", "-1", "-113", "51"}}, true,
            false}),
    [](const ::testing::TestParamInfo<CompositeFilterCase> &info) { return std::string(info.param.encode.name); });

}  // namespace
