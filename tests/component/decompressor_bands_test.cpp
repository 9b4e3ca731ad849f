// The decompressor's frames: the 32-bit packing, the streamed sample copy,
// and the band requests of a real stream driven one by one: decode then
// draw, decoded but never drawn, a failed frame, the host's timing record,
// slice reports to the client, the destination checks, the compressed size
// and the description check.
#include <gtest/gtest.h>

#include <cstring>

#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "tests/common/test_data.h"
#include "tests/component/decompressor_fixture.h"
#include "tests/component/support/deco_param_sets.h"

namespace {

// Pixel pairs of a '2vuy' row: Cb, Y0, Cr, Y1.
std::vector<uint8_t> Rows2vuy(const std::vector<std::vector<uint8_t>> &rows) {
  std::vector<uint8_t> out;
  for (const auto &r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(DecompressorArgb, PacksVideoAndAlpha) {
  struct Pixel {
    uint32_t row, column;
    uint8_t a, r, g, b;
  };
  struct Case {
    const char *name;
    uint32_t width, height;
    std::vector<std::vector<uint8_t>> rows;  // '2vuy' rows; the alpha plane is 255 + column
    const int32_t *coefficients;
    std::vector<Pixel> pixels;
  };
  const Case cases[] = {
      // Mid grey: 38155 x 112 >> 15 = 130 under either table.
      {"grey 601", 2, 1, {{128, 128, 128, 128}}, kDecoCoefficientsBT601, {{0, 0, 255, 130, 130, 130}, {0, 1, 0, 130, 130, 130}}},
      {"grey 709", 2, 1, {{128, 128, 128, 128}}, kDecoCoefficientsBT709, {{0, 0, 255, 130, 130, 130}}},
      // The second pixel of a pair takes the chroma between its pair and the
      // next; the last pair keeps its own.
      {"horizontal chroma",
       4,
       1,
       {{100, 128, 128, 128, 200, 128, 128, 128}},
       kDecoCoefficientsBT601,
       {{0, 0, 255, 130, 141, 73}, {0, 1, 0, 130, 121, 174}, {0, 2, 1, 130, 102, 255}, {0, 3, 2, 130, 102, 255}}},
      // An odd row between two others takes the chroma between them; the
      // last row keeps its own.
      {"vertical chroma",
       2,
       4,
       {{100, 128, 128, 128}, {0, 128, 128, 128}, {200, 128, 128, 128}, {0, 128, 128, 128}},
       kDecoCoefficientsBT601,
       {{0, 0, 255, 130, 141, 73}, {1, 0, 255, 130, 121, 174}, {2, 0, 255, 130, 102, 255}, {3, 0, 255, 130, 180, 0}}},
      {"clamped", 2, 1, {{128, 255, 255, 0}}, kDecoCoefficientsBT601, {{0, 0, 255, 255, 175, 255}, {0, 1, 0, 184, 0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> source = Rows2vuy(c.rows);
    for (uint32_t r = 0; r < c.height; ++r)
      for (uint32_t x = 0; x < c.width; ++x) source.push_back(uint8_t(255 + x));
    std::vector<uint8_t> out(size_t(c.width) * c.height * 4 + 4, 0xEE);
    JVTDecoPackVideoAndAlpha32(c.width, c.height, source.data(), int32_t(2 * c.width), out.data(),
                               int32_t(4 * c.width), c.coefficients);
    for (const Pixel &p : c.pixels) {
      const uint8_t *px = out.data() + (size_t(p.row) * c.width + p.column) * 4;
      EXPECT_EQ(px[0], p.a) << p.row << "," << p.column;
      EXPECT_EQ(px[1], p.r) << p.row << "," << p.column;
      EXPECT_EQ(px[2], p.g) << p.row << "," << p.column;
      EXPECT_EQ(px[3], p.b) << p.row << "," << p.column;
    }
  }
  // An odd width leaves the last pixel of each row alone.
  const std::vector<uint8_t> source = {128, 128, 128, 128, 128, 128, 1, 2, 3};
  std::vector<uint8_t> out(12, 0xEE);
  JVTDecoPackVideoAndAlpha32(3, 1, source.data(), 6, out.data(), 12, kDecoCoefficientsBT601);
  EXPECT_EQ(out[4], 2);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(out[i], 0xEE);
}

// The host's data-loading routine as a recorder: the calls it got, and a
// data pointer it puts back to the sample's start when asked to reload.
struct Loader {
  struct Call {
    bool pointer;
    int32_t bytes;
  };
  static inline std::vector<Call> calls;
  static inline uint8_t *start = nullptr;
  static inline int16_t answer = 0;
  static int16_t Load(uint8_t **data, int32_t bytes, HostWord refCon) {
    EXPECT_EQ(refCon, HostWord(0x1234));
    calls.push_back({data != nullptr, bytes});
    if (data != nullptr && bytes == 32768 && calls.size() > 3) *data = start;
    return answer;
  }
};

TEST_F(DecompressorInstance, StreamedSampleIsLoadedIn32KSteps) {
  std::vector<uint8_t> sample(100000);
  for (size_t i = 0; i < sample.size(); ++i) sample[i] = uint8_t(i * 13 + i / 251);
  DecoBandRecord band{};
  band.data = sample.data();
  band.dataLoadingRoutine = &Loader::Load;
  band.dataLoadingRefCon = 0x1234;
  Loader::calls.clear();
  Loader::start = sample.data();
  Loader::answer = 0;
  uint8_t *block = nullptr;
  int32_t capacity = 0;
  ASSERT_EQ(JVTDecoReadSampleData(&band, 100000, &block, &capacity), 0);
  EXPECT_EQ(capacity, 500000);
  EXPECT_EQ(std::memcmp(block, sample.data(), sample.size()), 0);
  // Three loads for the steps after the first, then the stream put back by
  // the 98,304 bytes the pointer advanced.
  const std::vector<std::pair<bool, int32_t>> expected = {{true, 32768}, {true, 32768}, {true, 32768},
                                                          {true, 0},     {false, -98304}, {true, 32768}};
  ASSERT_EQ(Loader::calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Loader::calls[i].pointer, expected[i].first) << i;
    EXPECT_EQ(Loader::calls[i].bytes, expected[i].second) << i;
  }
  EXPECT_EQ(band.data, sample.data());

  // A smaller sample reuses the block; the end of the data counts as
  // success, any other answer fails the copy.
  uint8_t *const first = block;
  band.data = sample.data();
  Loader::answer = kDecoDataLoadingEndOfData;
  EXPECT_EQ(JVTDecoReadSampleData(&band, 70000, &block, &capacity), 0);
  EXPECT_EQ(block, first);
  Loader::answer = -36;
  band.data = sample.data();
  EXPECT_EQ(JVTDecoReadSampleData(&band, 70000, &block, &capacity), -36);
  // Without a routine the sample is copied at once.
  band.dataLoadingRoutine = nullptr;
  Loader::calls.clear();
  EXPECT_EQ(JVTDecoReadSampleData(&band, 1000, &block, &capacity), 0);
  EXPECT_TRUE(Loader::calls.empty());
  // Five times a sample that large does not fit the block's size.
  EXPECT_EQ(JVTDecoReadSampleData(&band, 0x20000000, &block, &capacity), kDecoSizeOverflowErr);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(capacity, 0);
}

// A stream's samples through an instance driven request by request.
class DecompressorFrames : public DecompressorInstance {
 protected:
  void SetUp() override {
    DecompressorInstance::SetUp();
    if (testdata::SharedDir().empty()) GTEST_SKIP() << "no shared data folder";
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/BA_MW_D.264"), &bytes));
    std::string error;
    ASSERT_TRUE(MakeDecoStream(bytes.data(), bytes.size(), &stream_, &error)) << error;
    // The pictures as the plain host flow draws them.
    DecoSession &session = Session();
    ASSERT_EQ(session.Open(), "");
    ASSERT_EQ(session.Preflight(stream_.avcC, false), "");
    for (size_t i = 0; i < stream_.samples.size(); ++i) {
      bool drawn = false;
      ASSERT_EQ(session.Decode(uint32_t(i + 1), stream_.samples[i], &drawn), "");
      reference_.push_back(session.CroppedPicture());
    }
    session.Close();

    description_ = Description(stream_.avcC, 176, 144);
    ASSERT_EQ(Preflight(description_), 0);
    DecoSubCodecCaps sub{};
    ASSERT_EQ(Call(kInitialize, &sub), 0);
    rowBytes_ = 2 * params_.imageWidth;
    destination_.assign(size_t(rowBytes_) * params_.imageHeight, 0);
  }

  // Begin band of sample n (from 1) into `band` and `record`.
  int32_t Begin(uint32_t n, DecoBandRecord *band, JVTDecoFrameRecord *record, const DecoFrameTime *time = nullptr,
                HostRef client = 0, uint32_t featureLevel = kDecoHostFeatureLevelTiming) {
    std::vector<uint8_t> &sample = stream_.samples[n - 1];
    const uint32_t size = uint32_t(sample.size());
    std::memcpy(HostHandleData(description_) + kImageDescriptionDataSizeOffset, &size, 4);
    *band = DecoBandRecord{};
    *record = JVTDecoFrameRecord{};
    band->baseAddr = destination_.data();
    band->rowBytes = rowBytes_;
    band->data = sample.data();
    band->frameRecord = record;
    params_.frameNumber = n;
    params_.dstPixelFormat = FourCC("2vuy");
    params_.hostFeatureLevel = featureLevel;
    params_.frameTime = time;
    params_.client = client;
    return Call(kBeginBand, &params_, band, 0u);
  }
  int32_t Draw(DecoBandRecord *band) { return Call(kDrawBand, band); }
  int32_t DecodeOnly(DecoBandRecord *band) { return Call(kDecodeBand, band, 0u); }
  int32_t End(DecoBandRecord *band) { return Call(kEndBand, band, int16_t(0), 0u); }
  std::vector<uint8_t> Picture() const {
    // BA_MW_D is not cropped: the destination is the picture.
    return destination_;
  }

  static constexpr int16_t kBeginBand = 0x202, kDrawBand = 0x203, kEndBand = 0x204, kDecodeBand = 0x20f;
  DecoStream stream_;
  std::vector<std::vector<uint8_t>> reference_;
  HostRef description_ = 0;
  int32_t rowBytes_ = 0;
  std::vector<uint8_t> destination_;
};

TEST_F(DecompressorFrames, DecodeBandThenDrawPullsOnly) {
  for (uint32_t n = 1; n <= stream_.samples.size(); ++n) {
    SCOPED_TRACE(n);
    DecoBandRecord band;
    JVTDecoFrameRecord record;
    ASSERT_EQ(Begin(n, &band, &record), 0);
    EXPECT_EQ(band.frameType, n == 1 ? kDecoFrameType_Idr : record.frameType);
    EXPECT_NE(band.frameType, 0);
    EXPECT_EQ(DecodeOnly(&band), 0);
    EXPECT_EQ(record.decoded, 1);
    EXPECT_EQ(Draw(&band), 0);
    EXPECT_EQ(record.drawn, 1);
    EXPECT_EQ(End(&band), 0);
    EXPECT_EQ(Picture(), reference_[n - 1]);
  }
}

// A frame decoded but not drawn is taken out at its end band; the frames
// after it come out as before.
TEST_F(DecompressorFrames, DecodedButNotDrawnIsPulledAtTheEnd) {
  for (uint32_t n = 1; n <= stream_.samples.size(); ++n) {
    SCOPED_TRACE(n);
    DecoBandRecord band;
    JVTDecoFrameRecord record;
    ASSERT_EQ(Begin(n, &band, &record), 0);
    if (n % 3 == 2) {
      EXPECT_EQ(DecodeOnly(&band), 0);
      EXPECT_EQ(End(&band), 0);
      EXPECT_EQ(record.drawn, 0);
      continue;
    }
    EXPECT_EQ(Draw(&band), 0);
    EXPECT_EQ(End(&band), 0);
    EXPECT_EQ(Picture(), reference_[n - 1]);
  }
}

TEST_F(DecompressorFrames, AFailedFrameIsSkippedUntilAnotherFails) {
  DecoBandRecord band;
  JVTDecoFrameRecord record;
  ASSERT_EQ(Begin(1, &band, &record), 0);
  ASSERT_EQ(Draw(&band), 0);
  // A unit whose length runs past its sample.
  std::vector<uint8_t> saved = stream_.samples[1];
  stream_.samples[1] = {0x7F, 0xFF, 0xFF, 0xF0, 0x41, 0x9A};
  EXPECT_EQ(Begin(2, &band, &record), -1);
  EXPECT_EQ(record.skip, 1);
  EXPECT_EQ(glob_->lastFailedFrame, 2);
  // Frame 2 again: skipped at once, neither decoded nor drawn.
  stream_.samples[1] = saved;
  std::fill(destination_.begin(), destination_.end(), 0x5A);
  EXPECT_EQ(Begin(2, &band, &record), 0);
  EXPECT_EQ(record.skip, 1);
  EXPECT_EQ(DecodeOnly(&band), 0);
  EXPECT_EQ(Draw(&band), 0);
  EXPECT_EQ(End(&band), 0);
  EXPECT_EQ(record.decoded, 0);
  EXPECT_EQ(record.drawn, 0);
  EXPECT_EQ(destination_, std::vector<uint8_t>(destination_.size(), 0x5A));
}

TEST_F(DecompressorFrames, TheHostsTimingRecord) {
  struct Case {
    const char *name;
    uint32_t flags;
    int32_t rate;
    uint32_t featureLevel;
    int32_t status;
    uint32_t recordRate, timingFlags;
    uint8_t decoded;
  };
  // A frame said to be decoded earlier that the decoder never saw cannot be
  // put back.
  const Case cases[] = {
      {"plain", 0, 0x8000, kDecoHostFeatureLevelTiming, 0, 0x8000, 1, 0},
      {"rate zero", kDecoFrameTime_RateZero, 0x8000, kDecoHostFeatureLevelTiming, 0, 0, 1, 0},
      {"old host", 0, 0x10000, 767, 0, 0x10000, 0, 0},
      {"decoded earlier", kDecoFrameTime_MayHaveBeenDecoded, 0x10000, kDecoHostFeatureLevelTiming, kDecoReinstateErr,
       0x10000, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DecoFrameTime time{};
    time.flags = c.flags;
    time.rate = c.rate;
    DecoBandRecord band;
    JVTDecoFrameRecord record;
    EXPECT_EQ(Begin(1, &band, &record, &time, 0, c.featureLevel), c.status);
    EXPECT_EQ(record.rate, c.recordRate);
    EXPECT_EQ(record.timeRecord.flags, c.timingFlags);
    EXPECT_EQ(record.timeRecord.timeValue, 0x7FFFFFFFu);
    EXPECT_EQ(record.decoded, c.decoded);
  }
}

// With a client of usage 1 the decoder reports its slices to the client's
// properties; without a client nothing is reported.
TEST_F(DecompressorFrames, SliceReportsGoToTheClient) {
  const HostRef owner = host_->createOwner();
  const uint32_t usage = 1;
  ASSERT_EQ(host_->setProperty(owner, FourCC("h264"), FourCC("usag"), &usage, 4), 0);
  DecoBandRecord band;
  JVTDecoFrameRecord record;
  ASSERT_EQ(Begin(1, &band, &record, nullptr, owner), 0);
  EXPECT_EQ(glob_->usage, 1u);
  ClearLog();
  ASSERT_EQ(Draw(&band), 0);
  ASSERT_EQ(End(&band), 0);
  uint8_t list[64];
  const int64_t refreshed = host_->getProperty(owner, FourCC("h264"), FourCC("fmbs"), list, sizeof list);
  const int64_t skipped = host_->getProperty(owner, FourCC("h264"), FourCC("fmss"), list, sizeof list);
  EXPECT_GE(refreshed, 0);
  EXPECT_LE(refreshed, 16);
  EXPECT_GE(skipped, 0);
  EXPECT_LE(skipped, 16);
  EXPECT_EQ(host_->release(owner), 0);

  ASSERT_EQ(Begin(2, &band, &record), 0);
  ClearLog();
  ASSERT_EQ(Draw(&band), 0);
  EXPECT_FALSE([&] {
    for (HostSelector s : Calls())
      if (s == kHostSelector_ComponentPropertySetOnOwner) return true;
    return false;
  }());
}

// An alpha stream drawn to a destination that is not 32-bit has no buffer
// to decode its pictures into: each frame is decoded and taken out of the
// output queue at its end band, and nothing reaches the destination.
TEST_F(DecompressorFrames, AnAlphaStreamWithoutA32BitDestinationWritesNothing) {
  const std::vector<uint8_t> alpha = MakeAvcC({11, 9, true, 0, 0, 0, 0}, true);
  const HostRef d = Description(alpha, 176, 144);
  ASSERT_EQ(Preflight(d), 0);
  ASSERT_EQ(glob_->alphaMode, 3);
  description_ = d;
  std::fill(destination_.begin(), destination_.end(), 0x5A);
  for (uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    DecoBandRecord band;
    JVTDecoFrameRecord record;
    ASSERT_EQ(Begin(n, &band, &record), 0);
    EXPECT_EQ(glob_->alphaBuffer, nullptr);
    EXPECT_EQ(Draw(&band), 0);
    EXPECT_EQ(record.drawn, 0);
    End(&band);
  }
  EXPECT_EQ(destination_, std::vector<uint8_t>(destination_.size(), 0x5A));
}

TEST_F(DecompressorFrames, DestinationsThatCannotHoldThePictureAreRefused) {
  DecoBandRecord band;
  JVTDecoFrameRecord record;
  ASSERT_EQ(Begin(1, &band, &record), 0);
  band.rowBytes = 2 * 176 - 2;
  EXPECT_EQ(Draw(&band), kComponentParamErr);
  band.rowBytes = rowBytes_;
  band.baseAddr = nullptr;
  EXPECT_EQ(Draw(&band), kComponentParamErr);
  EXPECT_EQ(record.drawn, 0);
  // A pixel buffer with fewer rows than the picture.
  const HostRef small = control_->createPixelBuffer(176, 100, FourCC("2vuy"), 1);
  ASSERT_NE(small, 0u);
  band.baseAddr = destination_.data();
  band.pixelBuffer = small;
  EXPECT_EQ(Draw(&band), kComponentParamErr);
  control_->disposePixelBuffer(small);
}

TEST_F(DecompressorFrames, CompressedImageSize) {
  uint8_t *block = static_cast<uint8_t *>(HostBlockOfSize(1000));
  ASSERT_NE(block, nullptr);
  int32_t size = 0;
  EXPECT_EQ(Call(int16_t(8), HostWord(0), block, HostWord(0), HostWord(0), &size), 0);
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(Call(int16_t(8), HostWord(0), block, HostWord(0), HostWord(0), static_cast<int32_t *>(nullptr)),
            kComponentParamErr);
  HostFreeZeroedBlock(block);
}

TEST_F(DecompressorFrames, EquivalentDescriptions) {
  constexpr int16_t kEquivalent = 0x10;
  uint8_t answer = 7;
  EXPECT_EQ(Call(kEquivalent, description_, &answer), kComponentParamErr);  // no frame yet
  EXPECT_EQ(answer, 0);
  DecoBandRecord band;
  JVTDecoFrameRecord record;
  ASSERT_EQ(Begin(1, &band, &record), 0);
  // The uuid, then the complexity level as a big-endian word.
  std::vector<uint8_t> complexity(kComplexityUUIDSize, 0);
  std::memcpy(complexity.data(), kComplexityUUID, 16);
  complexity.back() = 1;
  struct Case {
    const char *name;
    std::vector<uint8_t> avcC;
    int16_t width;
    bool uuid;
    uint8_t answer;
  };
  const Case cases[] = {
      {"same", stream_.avcC, 176, false, 1},
      {"other size", stream_.avcC, 160, false, 0},
      {"other parameter sets", MakeAvcC({11, 9, true, 0, 0, 0, 0}), 176, false, 0},
      {"a complexity extension on one side", stream_.avcC, 176, true, 0},
      {"no 'avcC'", {}, 176, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HostRef d = Description(c.avcC, c.width, 144);
    if (c.uuid) host_->addExtension(d, kExtension_uuid, complexity.data(), complexity.size());
    answer = 7;
    EXPECT_EQ(Call(kEquivalent, d, &answer), 0);
    EXPECT_EQ(answer, c.answer);
  }
  // Both sides with a first 'uuid': a record is a complexity record for the
  // comparison exactly when the level reader would take it, 20 bytes or more.
  host_->addExtension(description_, kExtension_uuid, complexity.data(), complexity.size());
  const std::vector<uint8_t> cut(complexity.begin(), complexity.begin() + 18);
  const struct {
    const char *name;
    const std::vector<uint8_t> *uuid;
    uint8_t answer;
    int32_t level;
  } uuids[] = {{"whole complexity record", &complexity, 1, 1}, {"the UUID and two bytes", &cut, 0, -1}};
  for (const auto &u : uuids) {
    SCOPED_TRACE(u.name);
    const HostRef d = Description(stream_.avcC, 176, 144);
    host_->addExtension(d, kExtension_uuid, u.uuid->data(), u.uuid->size());
    answer = 7;
    EXPECT_EQ(Call(kEquivalent, d, &answer), 0);
    EXPECT_EQ(answer, u.answer);
    int32_t level = 7;
    JVTDecoReadComplexityLevelUUID(&level, d);
    EXPECT_EQ(level, u.level);
  }
  EXPECT_EQ(Call(kEquivalent, description_, static_cast<uint8_t *>(nullptr)), kComponentParamErr);
}

}  // namespace
