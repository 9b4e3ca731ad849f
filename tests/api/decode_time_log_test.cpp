// The decoder's decode-time log on conformance streams: every picture's
// complexity record covers exactly the bits of its slices, the timing model
// gets one frame per picture with the picture's slice type, and the log
// changes no decoded sample.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access_units.h"
#include "codec/api/decoder_output.h"
#include "codec/api/decoder_push.h"
#include "codec/core/frame.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "jvtlib/decoder.h"
#include "tests/common/test_data.h"

namespace {

struct PictureLog {
  std::vector<uint8_t> i420;
  uint32_t sliceBits = 0;   // 8 x the bytes of the picture's slice units
  uint32_t sliceCount = 0;
  DecodeComplexityInfo complexity{};
  uint8_t sliceType = 0;
  uint32_t framesAdded = 0, lastIFrame = 0;
  int32_t uSecAhead = 0;
};

bool IsSliceUnit(const NalUnitRef &u) { return (u.unit[0] & 31) == 1 || (u.unit[0] & 31) == 5; }

// Decodes a stream access unit by access unit with the given option for the
// log; one record per delivered picture.
bool DecodeWithLog(const std::string &file, uint8_t logFrameRate, std::vector<PictureLog> *out) {
  std::vector<unsigned char> bytes;
  if (!testdata::ReadFile(testdata::SharedPath("conformance/streams/" + file), &bytes)) return false;
  std::vector<NalUnitRef> units;
  std::string error;
  if (!SplitNalUnits(bytes.data(), bytes.size(), StreamFraming::kAnnexB, &units, &error)) return false;
  std::vector<uint8_t> sps, pps;
  std::vector<uint32_t> spsSizes, ppsSizes;
  for (const NalUnitRef &u : units) {
    const uint8_t t = u.unit[0] & 31;
    if (IsSliceUnit(u)) break;
    if ((t == 7 && spsSizes.empty()) || t == 8) {
      std::vector<uint8_t> rbsp = UnitRbsp(u, StreamFraming::kAnnexB);
      (t == 7 ? sps : pps).insert((t == 7 ? sps : pps).end(), rbsp.begin(), rbsp.end());
      (t == 7 ? spsSizes : ppsSizes).push_back(uint32_t(rbsp.size()));
    }
  }
  JVTLibDecoOptions options{};
  options.words[0] = 2;
  JVTLibDecoHandle *handle = nullptr;
  if (JVTLibDecoNew(&handle, sps.data(), spsSizes.data(), uint32_t(spsSizes.size()), pps.data(), ppsSizes.data(),
                    uint32_t(ppsSizes.size()), 0, &options, kDecoOptionBit16, logFrameRate) != 0)
    return false;
  const DecoContext *ctx = handle->decoContext;
  EXPECT_EQ(logFrameRate ? 4u : 0u, ctx->decodeTimeModel.dpbSizeInFrames_);
  uint32_t id = 1;
  for (const ByteRange &au : GroupAccessUnits(units)) {
    std::vector<uint8_t> sample(bytes.begin() + long(au.offset), bytes.begin() + long(au.offset + au.size));
    PictureLog log;
    for (const NalUnitRef &u : units)
      if (u.whole.offset >= au.offset && u.whole.offset < au.offset + au.size && IsSliceUnit(u)) {
        log.sliceBits += uint32_t(UnitRbsp(u, StreamFraming::kAnnexB).size()) * 8;
        ++log.sliceCount;
      }
    if (log.sliceCount == 0) continue;
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    const uint32_t sampleId = id++;
    JVTLibDecoPushCompressedPicture(sampleId, 0, uint32_t(sample.size()), &timing, sample.data(), handle,
                                    JVTLibDecoGetStructureCode(handle), nullptr, 0, 0, 0);
    uint32_t got = 0;
    Frame *frame = nullptr;
    JVTLibDecoPullDecodedFrame(nullptr, handle, sampleId, 1, 0, &got, 0, nullptr, 0, 0, &frame, 0, 1);
    if (!got || !frame) continue;
    uint32_t w = 0, h = 0;
    JVTLibDecoCopyFrameI420(handle, frame, nullptr, 0, &w, &h);
    log.i420.resize(size_t(w) * h * 3 / 2);
    JVTLibDecoCopyFrameI420(handle, frame, log.i420.data(), uint32_t(log.i420.size()), nullptr, nullptr);
    log.complexity = ctx->complexityInfo;
    log.sliceType = frame->sliceType;
    log.framesAdded = ctx->decodeTimeModel.numFramesAdded_;
    log.lastIFrame = ctx->decodeTimeModel.lastIFrame_;
    log.uSecAhead = ctx->decodeTimeModel.uSecAhead_;
    out->push_back(log);
  }
  JVTLibDecoDispose(handle);
  return true;
}

bool IsIntra(uint8_t sliceType) { return sliceType == 2 || sliceType == 7 || sliceType == 4 || sliceType == 9; }

class DecodeTimeLog : public ::testing::TestWithParam<const char *> {};

TEST_P(DecodeTimeLog, CoversEverySliceBitAndFeedsTheModel) {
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
