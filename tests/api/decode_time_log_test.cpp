// The decoder's decode-time log on conformance streams: every picture's
// complexity record covers exactly the bits of its slices, the timing model
// gets one frame per picture with the picture's slice type, and the log
// changes no decoded sample. The decoder counts the same macroblock
// statistics as the encoder that wrote the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/api/decoder_output.h"
#include "codec/api/decoder_push.h"
#include "codec/core/frame.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "jvtlib/decoder.h"
#include "tests/encoder/support/decode_log.h"
#include "tests/encoder/support/encode_support.h"
#include "tests/common/test_data.h"

namespace {

using encodetest::DecodeWithLog;
using PictureLog = encodetest::DecodedPictureLog;

bool IsIntra(uint8_t sliceType) { return sliceType == 2 || sliceType == 7 || sliceType == 4 || sliceType == 9; }

class DecodeTimeLog : public ::testing::TestWithParam<const char *> {};

TEST_P(DecodeTimeLog, CoversEverySliceBitAndFeedsTheModel) {
  JVT_REQUIRE_SHARED();
  const std::string file = GetParam();
  std::vector<PictureLog> logged, plain;
  ASSERT_TRUE(DecodeWithLog(file, 30, &logged)) << file;
  ASSERT_TRUE(DecodeWithLog(file, 0, &plain)) << file;
  ASSERT_FALSE(logged.empty());
  ASSERT_EQ(plain.size(), logged.size());
  uint32_t lastI = 0;
  for (size_t k = 0; k < logged.size(); ++k) {
    const PictureLog &p = logged[k];
    // The log changes no sample.
    ASSERT_EQ(plain[k].i420, p.i420) << file << " picture " << k;
    const DecodeComplexityInfo &c = p.complexity;
    // Each slice's record starts from its unit's bits; the header and every
    // macroblock then account for all of them but the trailing bits (and
    // what the arithmetic decoder reads ahead).
    EXPECT_EQ(p.sliceBits, c.headerBits) << file << " picture " << k;
    const uint64_t used = uint64_t(c.frameBits) + c.intra.bits + c.inter.bits;
    EXPECT_LE(used, uint64_t(p.sliceBits) + 16 * p.sliceCount) << file << " picture " << k;
    EXPECT_GE(used + 16 * p.sliceCount, uint64_t(p.sliceBits)) << file << " picture " << k;
    EXPECT_GT(c.frameBits, 0u);
    EXPECT_EQ(0u, c.numLumaSamples % 256);
    // One frame per picture, and the model knows the I pictures by their
    // slice type.
    EXPECT_EQ(k + 1, p.framesAdded);
    if (IsIntra(p.sliceType)) lastI = uint32_t(k);
    EXPECT_EQ(lastI, p.lastIFrame) << file << " picture " << k;
    // Without the log nothing is gathered.
    EXPECT_EQ(0u, plain[k].complexity.headerBits);
    EXPECT_EQ(0u, plain[k].framesAdded);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeTimeLog,
                         ::testing::Values("BA_MW_D.264", "SVA_BA1_B.264", "CABA3_SVA_B.264", "CVPCMNL1_SVA_C.264",
                                           "MIDR_MW_D.264"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           for (char &ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace

namespace {

struct AgreementCase {
  const char *name;
  std::vector<std::string> options;
  // CAVLC macroblocks end where the next begins on both sides. With CABAC
  // the decoder's position also takes the alignment bits and what the
  // arithmetic decoder has read ahead (under 32 bits per slice), and a
  // macroblock's bits may show in its successor.
  bool exactBits;
};

class ComplexityAgreement : public ::testing::TestWithParam<AgreementCase> {};

// Pictures in coding order equal output order without B pictures, so the
// encoder's records and the decoder's line up one to one.
TEST_P(ComplexityAgreement, DecoderCountsWhatTheEncoderCounted) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 5);
  const encodetest::EncodeResult enc = encodetest::Encode(clip, GetParam().options);
  ASSERT_EQ(0, enc.status);
  ASSERT_EQ(clip.frames, enc.pictures);
  std::vector<PictureLog> dec;
  ASSERT_TRUE(DecodeWithLog(enc.stream, 30, &dec));
  ASSERT_EQ(enc.complexity.size(), dec.size());
  for (size_t k = 0; k < dec.size(); ++k) {
    SCOPED_TRACE(k);
    const DecodeComplexityInfo &e = enc.complexity[k], &d = dec[k].complexity;
    EXPECT_EQ(e.numLumaSamples, 176u * 144u);
    EXPECT_EQ(e.numLumaSamples, d.numLumaSamples);
    EXPECT_EQ(e.qpSum, d.qpSum);
    const auto group = [](const auto &a, const auto &b) {
      EXPECT_EQ(a.numCodedLuma, b.numCodedLuma);
      EXPECT_EQ(a.numCodedChroma, b.numCodedChroma);
      for (int i = 0; i < 5; ++i) EXPECT_EQ(a.lumaCbpBitCount[i], b.lumaCbpBitCount[i]) << i;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(a.chromaCbp[i], b.chromaCbp[i]) << i;
    };
    group(e.intra, d.intra);
    group(e.inter, d.inter);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.intra.intra16x16Mode[i], d.intra.intra16x16Mode[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.intra.intra4x4ModeClass[i], d.intra.intra4x4ModeClass[i]) << i;
    EXPECT_EQ(e.inter.numMbs, d.inter.numMbs);
    for (int s = 0; s < 4; ++s)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(e.inter.subPelClass[s][c], d.inter.subPelClass[s][c]) << s << c;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(e.inter.skipSubPelClass[c], d.inter.skipSubPelClass[c]) << c;
    EXPECT_EQ(e.inter.longVerticalMvSamples, d.inter.longVerticalMvSamples);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(e.inter.minMv[c], d.inter.minMv[c]);
      EXPECT_EQ(e.inter.maxMv[c], d.inter.maxMv[c]);
    }
    if (GetParam().exactBits) {
      EXPECT_EQ(e.intra.bits, d.intra.bits);
      EXPECT_EQ(e.inter.bits, d.inter.bits);
    } else {
      const int64_t coded = int64_t(e.intra.bits) + e.inter.bits, read = int64_t(d.intra.bits) + d.inter.bits;
      EXPECT_GE(read, coded);
      EXPECT_LE(read, coded + 32 * int64_t(dec[k].sliceCount));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ComplexityAgreement,
                         ::testing::Values(AgreementCase{"cavlc_ippp", {"-06", "0", "-08", "26"}, true},
                                           AgreementCase{"cabac_ippp", {"-37", "1", "-06", "0"}, false},
                                           AgreementCase{"cavlc_slices", {"-06", "0", "-34", "3", "-08", "20"}, true},
                                           AgreementCase{"cabac_slices", {"-37", "1", "-06", "0", "-34", "3"}, false},
                                           AgreementCase{"high_8x8", {"-153", "100", "-152", "1", "-06", "0"}, true}),
                         [](const ::testing::TestParamInfo<AgreementCase> &info) { return info.param.name; });

}  // namespace

namespace {

struct PredictionCase {
  const char *name;
  std::vector<std::string> options;
  // CAVLC: the decoder reads every bit where the encoder wrote it, so the
  // estimates are equal. CABAC: the arithmetic decoder reads up to 32 bits
  // per slice ahead, about 3 microseconds of estimate at 10.5 cycles a bit.
  uint32_t slackUsecPerSlice;
};

class DecodeTimePrediction : public ::testing::TestWithParam<PredictionCase> {};

// The encoder under decode-time control predicts each picture's decode time
// and keeps the state of a decoder decoding ahead of display; the decoder's
// log of the same stream at the same frame rate computes both from what it
// decodes. Both add the pictures in coding order.
TEST_P(DecodeTimePrediction, DecoderLogEqualsTheEncodersModel) {
  const PredictionCase &pc = GetParam();
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 12);
  std::vector<std::string> options = {"-121", "1", "-21", "30"};
  options.insert(options.end(), pc.options.begin(), pc.options.end());
  const encodetest::EncodeResult enc = encodetest::Encode(clip, options);
  ASSERT_EQ(0, enc.status);
  ASSERT_EQ(clip.frames, enc.pictures);
  ASSERT_EQ(size_t(enc.pictures), enc.decodeAheadUsec.size());
  std::vector<PictureLog> dec;
  ASSERT_TRUE(DecodeWithLog(enc.stream, 30, &dec));
  ASSERT_EQ(enc.complexity.size(), dec.size());
  int64_t slack = 0;
  for (size_t k = 0; k < dec.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(uint8_t(enc.sliceTypes[k]), dec[k].sliceType);
    slack += int64_t(pc.slackUsecPerSlice) * dec[k].sliceCount;
    const int64_t predicted = enc.complexity[k].EstimateDecodeTimeInUsec(dec[k].sliceType);
    const int64_t logged = dec[k].complexity.EstimateDecodeTimeInUsec(dec[k].sliceType);
    EXPECT_GT(predicted, 0);
    EXPECT_LE(std::abs(predicted - logged), int64_t(pc.slackUsecPerSlice) * dec[k].sliceCount)
        << predicted << " " << logged;
    // The state carries every earlier picture's difference.
    EXPECT_LE(std::abs(int64_t(enc.decodeAheadUsec[k]) - dec[k].uSecAhead), slack)
        << enc.decodeAheadUsec[k] << " " << dec[k].uSecAhead;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTimePrediction,
    ::testing::Values(PredictionCase{"cavlc_ippp", {"-06", "0", "-08", "24"}, 0},
                      PredictionCase{"cavlc_slices", {"-06", "0", "-34", "3", "-08", "18"}, 0},
                      PredictionCase{"cavlc_intra_only", {"-06", "0", "-23", "1", "-08", "20"}, 0},
                      PredictionCase{"cabac_ippp", {"-37", "1", "-06", "0", "-08", "24"}, 4},
                      PredictionCase{"cabac_slices", {"-37", "1", "-06", "0", "-34", "3", "-08", "18"}, 4},
                      PredictionCase{"high_8x8", {"-153", "100", "-152", "1", "-06", "0", "-08", "22"}, 0}),
    [](const ::testing::TestParamInfo<PredictionCase> &info) { return info.param.name; });

}  // namespace
