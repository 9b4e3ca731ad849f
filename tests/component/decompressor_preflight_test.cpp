// The decompressor's instance: what the preflight announces for a picture,
// an alpha channel, a colour record and a complexity extension; its failures;
// the gamma requests and tables; the initialisation; the colour and aspect
// helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "component/avcc_record.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "tests/component/decompressor_fixture.h"
#include "tests/component/support/deco_param_sets.h"

namespace {

// One row gives the SPS shape and the description's size as input; the rest is what the preflight
// must announce. width and height are the coded size in whole macroblocks, rect is the part left
// after cropping, and the extend fields are the coded size less the description's, such as 1088 -
// 1080 = 8.
struct PictureCase {
  const char *name;
  SpsShape shape;
  int16_t descriptionWidth, descriptionHeight;
  uint32_t width, height;
  DecoHostRect rect;
  uint32_t flags;
  uint16_t extendWidth, extendHeight;
};

// The cases run one after another on the same instance, so each preflight must also overwrite what
// the one before it announced. In the third row 22 by 18 macroblocks give 352x288, and crops of 2,
// 1, 3 and 1 units of two samples leave 4..350 across and 6..286 down. It is the one row whose
// rect starts away from the origin, and the one with 0x800000 in its flags.
TEST_F(DecompressorInstance, PreflightAnnouncesThePicture) {
  const PictureCase cases[] = {
      // 1920x1080 coded as 1088 rows with 8 cropped at the bottom.
      {"cropped hd", {120, 68, true, 0, 0, 0, 4}, 1920, 1080, 1920, 1088, {0, 0, 1920, 1080}, 0x12000, 0, 8},
      {"uncropped", {11, 9, true, 0, 0, 0, 0}, 176, 144, 176, 144, {0, 0, 176, 144}, 0x12000, 0, 0},
      {"cropped at the top left", {22, 18, true, 2, 1, 3, 1}, 340, 278, 352, 288, {4, 6, 350, 286}, 0x812000, 12, 10},
      // Field map units: twice the rows, crop units of four rows.
      {"fields", {22, 9, false, 0, 0, 0, 2}, 352, 280, 352, 288, {0, 0, 352, 280}, 0x12000, 0, 8},
  };
  for (const PictureCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Preflight(Description(MakeAvcC(c.shape), c.descriptionWidth, c.descriptionHeight)), 0);
    EXPECT_EQ(params_.imageWidth, c.width);
    EXPECT_EQ(params_.imageHeight, c.height);
    EXPECT_EQ(params_.displayRect.left, c.rect.left);
    EXPECT_EQ(params_.displayRect.top, c.rect.top);
    EXPECT_EQ(params_.displayRect.right, c.rect.right);
    EXPECT_EQ(params_.displayRect.bottom, c.rect.bottom);
    EXPECT_EQ(caps_.flags, c.flags);
    EXPECT_EQ(caps_.extendWidth, c.extendWidth);
    EXPECT_EQ(caps_.extendHeight, c.extendHeight);
    // The band is the whole coded picture: both values follow the coded height, 1088 for the
    // cropped HD row, and not the 1080 rows on display.
    EXPECT_EQ(caps_.bandMin, c.height);
    EXPECT_EQ(caps_.bandInc, c.height);
    // A size of 0 leaves the choice to the pixel type list checked below; the alpha test shows the
    // reverse, a size of 32 and no list.
    EXPECT_EQ(caps_.wantedPixelSize, 0);
    ASSERT_NE(params_.wantedDestinationPixelTypes, 0u);
    // The list ends with a zero word, so reading two words proves that '2vuy' is the single format
    // offered.
    uint32_t list[2];
    std::memcpy(list, HostHandleData(params_.wantedDestinationPixelTypes), sizeof list);
    EXPECT_EQ(list[0], FourCC("2vuy"));
    EXPECT_EQ(list[1], 0u);
    EXPECT_EQ(glob_->alphaMode, 0);
    // With neither a complexity extension nor a colour record in these descriptions, the level
    // stays at -1 and the source gamma falls back to 2.2.
    EXPECT_EQ(glob_->complexityLevel, -1);
    EXPECT_EQ(glob_->sourceGammaLevel, kDecoGamma2_2);
  }
}

TEST_F(DecompressorInstance, AnAlphaChannelAsksFor32BitPixels) {
  const SpsShape shape{11, 9, true, 0, 0, 0, 0};
  ASSERT_EQ(Preflight(Description(MakeAvcC(shape, true), 176, 144)), 0);
  EXPECT_EQ(glob_->alphaMode, 3);
  EXPECT_EQ(caps_.wantedPixelSize, 32);
  EXPECT_EQ(params_.wantedDestinationPixelTypes, 0u);
  // The same instance preflighted again without alpha wants '2vuy' again.
  ASSERT_EQ(Preflight(Description(MakeAvcC(shape), 176, 144)), 0);
  // Both the mode and the list have to be set again here: a value left from the alpha picture
  // would make the instance treat a plain one as having alpha.
  EXPECT_EQ(glob_->alphaMode, 0);
  // This compares references and not contents: the parameters receive the very handle the instance
  // keeps in its record.
  EXPECT_EQ(params_.wantedDestinationPixelTypes, glob_->wantedPixelFormats);
}

// A matrix of 1 in the description's colour record means a BT.709 source.
TEST_F(DecompressorInstance, SourceGammaFollowsTheColourRecord) {
  struct Case {
    bool record;
    uint16_t primaries, transfer, matrix;
    uint32_t gamma;
  };
  // Rows three and four separate the matrix from the other two fields. Primaries and transfer of 6
  // with a matrix of 1 still give the BT.709 gamma, while 1 and 1 with a matrix of 6 do not.
  // Without a record the answer is 2.2.
  const Case cases[] = {{false, 0, 0, 0, kDecoGamma2_2},
                        {true, 1, 1, 1, kDecoGamma709},
                        {true, 6, 6, 1, kDecoGamma709},
                        {true, 1, 1, 6, kDecoGamma2_2},
                        {true, 1, 1, 2, kDecoGamma2_2}};
  const std::vector<uint8_t> avcC = MakeAvcC({11, 9, true, 0, 0, 0, 0});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.matrix);
    // A new description for each case keeps the colour record of one case from reaching the next.
    const HostRef d = Description(avcC, 176, 144);
    if (c.record) {
      // The record is ten bytes: the type, then primaries, transfer and matrix as 16-bit values at
      // offsets 4, 6 and 8, written here in the machine's own byte order.
      uint8_t nclc[10];
      const uint32_t type = FourCC("nclc");
      std::memcpy(nclc, &type, 4);
      std::memcpy(nclc + 4, &c.primaries, 2);
      std::memcpy(nclc + 6, &c.transfer, 2);
      std::memcpy(nclc + 8, &c.matrix, 2);
      ASSERT_EQ(DRXImageDescriptionSetProperty(d, FourCC("idsc"), FourCC("nclc"), 10, nclc), 0u);
    }
    ASSERT_EQ(Preflight(d), 0);
    uint32_t gamma = 0;
    EXPECT_EQ(Call(kSourceGamma, &gamma), 0);
    EXPECT_EQ(gamma, c.gamma);
  }
}

TEST_F(DecompressorInstance, ComplexityLevelFromTheFirstMatchingUuid) {
  const std::vector<uint8_t> avcC = MakeAvcC({11, 9, true, 0, 0, 0, 0});
  // The uuid, then the complexity level as a big-endian word.
  std::vector<uint8_t> complexity(kComplexityUUIDSize, 0);
  std::memcpy(complexity.data(), kComplexityUUID, 16);
  // The last byte is the low byte of the big-endian word, so this makes the level 2.
  complexity.back() = 2;
  std::vector<uint8_t> other(20, 0x11);
  // One byte short of the full record although its uuid is right, so the level word is incomplete.
  const std::vector<uint8_t> shortOne(complexity.begin(), complexity.begin() + 19);
  struct Case {
    std::vector<std::vector<uint8_t>> extensions;
    int32_t level;
  };
  // An extension that does not serve is passed over and does not end the search: both a foreign
  // uuid of 20 bytes and the short record may stand before the good one, and the level is still 2.
  // With nothing usable the level is -1.
  const Case cases[] = {{{}, -1}, {{other, complexity}, 2}, {{shortOne}, -1}, {{shortOne, complexity}, 2}};
  for (const Case &c : cases) {
    const HostRef d = Description(avcC, 176, 144);
    for (const auto &e : c.extensions) host_->addExtension(d, kExtension_uuid, e.data(), e.size());
    ASSERT_EQ(Preflight(d), 0);
    EXPECT_EQ(glob_->complexityLevel, c.level);
  }
}

// A description the decompressor cannot serve gets its error, and nothing
// the preflight took from the host stays behind (the fixture checks).
TEST_F(DecompressorInstance, PreflightRefusesWhatItCannotDecode) {
  std::vector<uint8_t> good = MakeAvcC({11, 9, true, 0, 0, 0, 0});
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
  std::vector<uint8_t> tooManySps = good;
  // The low five bits of byte 5 hold the number of SPS entries and the upper three are reserved
  // ones. 17 is one more than the 16 sizes the reader's callers make room for.
  tooManySps[5] = 0xE0 | 17;
  std::vector<uint8_t> badSps = good;
  badSps[8 + 4] = 0xFF;  // seq_parameter_set_id far beyond 31
  struct Case {
    const char *name;
    std::vector<uint8_t> avcC;
    int32_t status;
  };
  // The huge picture is 1000 by 1000 macroblocks, 16000x16000 samples. A status of 0 in a row
  // stands for no particular code, so the check below then asks just for a failure.
  const Case cases[] = {
      {"no record", {}, kMorvatineNotFoundErr},
      {"truncated", truncated, -1},
      {"17 SPS entries", tooManySps, -666},
      {"huge picture", MakeAvcC({1000, 1000, true, 0, 0, 0, 0}), 0},  // 0: any refusal
      {"bad SPS", badSps, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t status = Preflight(Description(c.avcC, 176, 144));
    if (c.status != 0) EXPECT_EQ(status, c.status);
    else EXPECT_NE(status, 0);
  }
  // No capabilities record to write into.
  DecoDecompressParams params{};
  // The description is one that decodes, so the missing capabilities record is the sole reason
  // left for the refusal. The request is made directly because the parameters are built by hand
  // here.
  params.imageDescription = Description(good, 176, 144);
  EXPECT_EQ(Call(kPreflight, &params), kComponentParamErr);
}

TEST_F(DecompressorInstance, GammaRequests) {
  struct Case {
    uint32_t source, destination, ratio, substituted;
  };
  const Case cases[] = {
      {kDecoGamma709, kDecoGamma709, 0x10000, 0},  // both BT.709: nothing substituted
      {kDecoGamma2_2, kDecoGamma2_2, 0x10000, 0},
      {kDecoGamma709, kDecoGamma2_2, 0x10000, 1},
      {0x20000, 0x10000, 0x20000, 0},
      {0x50000, 0x10000, 0x40000, 0},  // above 4.0
      {0x1000, 0x10000, 0x4000, 0},    // below 0.25
      {0x10000, 0, 0x40000, 0},        // the host saturates a zero divisor
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.source << " / " << c.destination);
    // The request sets this flag but does not clear it, so without the reset the third row would
    // spoil the expectation of those after it.
    glob_->sourceGammaSubstituted = 0;
    uint32_t answer = 0;
    EXPECT_EQ(Call(kRequestGamma, c.source, c.destination, &answer), 0);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(glob_->gammaRatio, c.ratio);
    EXPECT_EQ(glob_->sourceGammaSubstituted, c.substituted);
  }
  // Once substituted, it stays so.
  uint32_t answer = 0;
  // The last row left the flag at 0, and 2.2 to 2.2 does not set it, so the 1 found below comes
  // from this first request. Its destination is 2.0, so substitution is not tied to a 2.2 display.
  Call(kRequestGamma, kDecoGamma709, uint32_t(0x20000), &answer);
  Call(kRequestGamma, kDecoGamma2_2, kDecoGamma2_2, &answer);
  EXPECT_EQ(glob_->sourceGammaSubstituted, 1u);
}

TEST_F(DecompressorInstance, GammaTables) {
  struct Entry {
    bool luma;
    int in, out;
  };
  struct Case {
    uint32_t ratio;
    bool fullRange;
    std::vector<Entry> entries;
  };
  // Luma follows the ratio as an exponent over the range 16 to 235: for 2.0, 126 gives (110 / 219)
  // squared times 219 plus 16, about 71, and both ends stay put. Chroma ignores the ratio. Full
  // range input is also squeezed into video range, so luma 255 becomes 235 and chroma 255 becomes
  // 240.
  const Case cases[] = {
      {0x10000, false, {{true, 16, 16}, {true, 235, 235}, {true, 0, 1}, {true, 255, 254}, {true, 126, 126},
                        {false, 0, 1}, {false, 1, 1}, {false, 128, 128}, {false, 254, 254}, {false, 255, 254}}},
      {0x20000, false, {{true, 126, 71}, {true, 16, 16}, {true, 235, 235}, {false, 100, 100}}},
      {0x10000, true, {{true, 0, 16}, {true, 255, 235}, {false, 1, 16}, {false, 255, 240}}},
  };
  for (const Case &c : cases) {
    glob_->gammaRatio = c.ratio;
    glob_->videoFullRangeFlag = c.fullRange;
    // The set-up reads the ratio and the range flag from the instance, so both must be stored
    // before it runs; changing them later leaves the tables as they were.
    JVTDecoSetUpGamma(glob_);
    for (const Entry &e : c.entries) {
      SCOPED_TRACE(testing::Message() << std::hex << c.ratio << (c.fullRange ? " full " : " video ")
                                      << (e.luma ? "luma " : "chroma ") << std::dec << e.in);
      EXPECT_EQ((e.luma ? glob_->gamma.luma : glob_->gamma.chroma)[e.in], e.out);
    }
  }
  // In video range with a ratio of 1 the chroma table is the identity inside
  // the clamp.
  glob_->gammaRatio = 0x10000;
  glob_->videoFullRangeFlag = 0;
  JVTDecoSetUpGamma(glob_);
  // 0 and 255 are left out because the clamp moves them to 1 and 254.
  for (int i = 1; i <= 254; ++i) EXPECT_EQ(glob_->gamma.chroma[i], i);
}

TEST_F(DecompressorInstance, InitialisationDeclaresTheFrameRecord) {
  for (uint32_t version : {26u, 27u}) {
    DecoSubCodecCaps caps{};
    caps.version = version;
    // The fill tells a byte that was written as 0 or 1 from one that was not touched.
    std::memset(caps.capability, 0xAA, sizeof caps.capability);
    ASSERT_EQ(Call(kInitialize, &caps), 0);
    EXPECT_EQ(caps.decompressRecordSize, sizeof(JVTDecoFrameRecord));
    // Offsets count from the start of the record, and the capability bytes begin at 8, hence the
    // subtraction.
    for (int offset : {8, 19, 20, 21, 26}) EXPECT_EQ(caps.capability[offset - 8], 1) << offset;
    EXPECT_EQ(caps.capability[23 - 8], 0);
    // The byte at offset 27 belongs to version 27 and later; for a host of version 26 it must keep
    // the fill, since nothing may be written there.
    EXPECT_EQ(caps.capability[27 - 8], version >= 27 ? 1 : 0xAA);
  }
}

TEST_F(DecompressorInstance, AvcCReaderFramings) {
  std::vector<uint8_t> avcC = MakeAvcC({11, 9, true, 0, 0, 0, 0});
  struct Case {
    uint8_t lengthByte;
    uint32_t codecType;
    int32_t status;
    uint32_t format;
  };
  // The low two bits of the length byte are the NAL length size less one: 0xFC, 0xFD and 0xFF mean
  // 1, 2 and 4 bytes and give formats 3, 4 and 5. Three bytes, 0xFE, are refused and the format
  // stays at 99. A codec type other than 'avc1' gives 0 here despite the same 0xFF.
  const Case cases[] = {{0xFC, FourCC("avc1"), 0, 3}, {0xFD, FourCC("avc1"), 0, 4}, {0xFF, FourCC("avc1"), 0, 5},
                        {0xFE, FourCC("avc1"), -1, 99}, {0xFF, FourCC("h264"), 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.lengthByte));
    avcC[4] = c.lengthByte;
    const HostRef d = Description(avcC, 176, 144);
    std::memcpy(HostHandleData(d) + kImageDescriptionCodecTypeOffset, &c.codecType, 4);
    uint8_t sps[kDecoSpsBufferSize], pps[kDecoPpsBufferSize];
    uint16_t spsSizes[16], ppsSizes[32];
    uint32_t spsCount = 0, ppsCount = 0, cleared = 7, format = 99;
    EXPECT_EQ(JVTDecoReadAvcC(d, sps, pps, &cleared, &format, spsSizes, &spsCount, ppsSizes, &ppsCount), c.status);
    EXPECT_EQ(format, c.format);
    if (c.status == 0) {
      EXPECT_EQ(cleared, 0u);
      EXPECT_EQ(spsCount, 1u);
      EXPECT_EQ(ppsCount, 1u);
    }
    // A missing SPS buffer is reported even for the 0xFE row, which otherwise answers -1, so the
    // buffers are checked before the framing.
    EXPECT_EQ(JVTDecoReadAvcC(d, nullptr, pps, &cleared, &format, spsSizes, &spsCount, ppsSizes, &ppsCount),
              kComponentMemFullErr);
  }
}

TEST(DecompressorHelpers, NclcFromTheVui) {
  struct Case {
    uint32_t colourFlag, primaries, transfer, matrix;
    uint16_t nclc[3];
  };
  // Without the colour flag the fields are ignored and each becomes 2, unspecified. Otherwise
  // equivalent codes are folded together: transfer 6 becomes 1 and matrix 5 becomes 6, while
  // primaries 5 and transfer 7 pass unchanged.
  const Case cases[] = {{0, 1, 1, 1, {2, 2, 2}}, {1, 1, 1, 1, {1, 1, 1}}, {1, 5, 6, 5, {5, 1, 6}},
                        {1, 6, 7, 6, {6, 7, 6}}};
  for (const Case &c : cases) {
    PictureGeometry overview{};
    overview.colourDescriptionFlag = c.colourFlag;
    overview.colour_primaries = c.primaries;
    overview.transfer_characteristics = c.transfer;
    overview.matrix_coefficients = c.matrix;
    uint8_t nclc[10];
    BuildNclcFromVui(&overview, nclc);
    uint32_t type;
    uint16_t fields[3];
    std::memcpy(&type, nclc, 4);
    std::memcpy(fields, nclc + 4, 6);
    EXPECT_EQ(type, FourCC("nclc"));
    EXPECT_EQ(fields[0], c.nclc[0]);
    EXPECT_EQ(fields[1], c.nclc[1]);
    EXPECT_EQ(fields[2], c.nclc[2]);
  }
}

TEST(DecompressorHelpers, SampleAspectRatios) {
  struct Case {
    uint32_t idc, h, v;
  };
  // Codes 1, 2, 4 and 13 come from the standard's table, and 255 takes the explicit 7:5 set below.
  // Unspecified, reserved and out of range codes give 0:0.
  const Case cases[] = {{0, 0, 0},    {1, 1, 1},    {2, 12, 11}, {4, 16, 11}, {13, 160, 99},
                        {14, 0, 0},   {254, 0, 0},  {255, 7, 5}, {256, 0, 0}};
  for (const Case &c : cases) {
    PictureGeometry overview{};
    overview.aspect_ratio_idc = c.idc;
    overview.sar_width = 7;
    overview.sar_height = 5;
    // The nines show that 0:0 is really written and not just left over; the same holds for the
    // null geometry at the end.
    uint32_t spacing[2] = {9, 9};
    SampleAspectRatioFromIdc(&overview, spacing);
    EXPECT_EQ(spacing[0], c.h) << c.idc;
    EXPECT_EQ(spacing[1], c.v) << c.idc;
  }
  uint32_t spacing[2] = {9, 9};
  SampleAspectRatioFromIdc(nullptr, spacing);
  EXPECT_EQ(spacing[0], 0u);
  EXPECT_EQ(spacing[1], 0u);
}

}  // namespace
