/*
 * Checks what a host image description holds after the compressor has written its 'avcC' record or
 * its complexity UUID, and which usages and sizes call for the UUID. The fixture keeps encoder and
 * description in one JVTCompGlob, the state the header routines read, so MakeEncoder has to run
 * before a record can be stored. The tests read the extensions back through the host and compare
 * bytes, extension counts and, for the UUID, the logged host calls. The table at the end works on
 * plain numbers without the fixture.
 */
#include "component/comp_headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "component/avcc_record.h"
#include "component/usage_presets.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "jvtlib/encoder.h"
#include "tests/component/support/option_text_encoder.h"
#include "tests/host/host_routines_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Headers : public HostRoutines {
 protected:
  void TearDown() override {
    // glob_ starts zeroed, so a test that made only a description skips the encoder. Both go
    // before the base TearDown because host_ is still needed here.
    if (glob_.encoder) JVTLibCompDispose(glob_.encoder);
    if (glob_.imageDescription) host_->disposeHandle(glob_.imageDescription);
    HostRoutines::TearDown();
  }
  // An encoder made from the default single-pass text, as the compressor makes one.
  void MakeEncoder(int32_t width, int32_t height) {
    ASSERT_TRUE(NewEncoderFromOptionText(OptionTextKind::DefaultSinglePass, width, height, 0, &glob_.encoder));
    glob_.compressedDataFormat = 5;
    glob_.imageDescription = host_->createImageDescription(int16_t(width), int16_t(height));
  }
  Bytes Extension(uint32_t type, uint32_t index = 1) const {
    Bytes out(8192);
    const int64_t size = host_->extensionBytes(glob_.imageDescription, type, index, out.data(), out.size());
    // A negative size becomes an empty vector, so a failed read shows up in the caller's size or
    // byte comparison instead of as a huge resize.
    out.resize(size < 0 ? 0 : size_t(size));
    return out;
  }
  JVTCompGlob glob_{};
};

TEST_F(Headers, StoredRecordIsTheOneBuiltFromTheEncodersParameterSets) {
  MakeEncoder(176, 144);
  ASSERT_EQ(CreateAndSetHeaders(&glob_), 0);
  ASSERT_EQ(CreateAndSetHeaders(&glob_), 0);  // replaced, not added
  EXPECT_EQ(host_->extensionCount(glob_.imageDescription, kExtension_avcC), 1u);

  uint8_t sps[1500], pps[3000];
  // Each length goes in as the room in the buffer and comes out as the bytes written, which is
  // what the record is then built from.
  uint32_t spsLength = sizeof sps, ppsLength = sizeof pps;
  ASSERT_EQ(JVTLibCompWriteSPS(glob_.encoder, 0, &spsLength, sps), 0);
  ASSERT_EQ(JVTLibCompWriteParamSetNALU(glob_.encoder, 0, &ppsLength, pps), 0);
  Bytes expected(kAvcCMaxWrittenSize);
  uint32_t length = 0;
  ASSERT_EQ(BuildAvcCRecord(0, sps, uint16_t(spsLength), pps, uint16_t(ppsLength), 5, expected.data(),
                            uint32_t(expected.size()), &length),
            0);
  expected.resize(length);
  const Bytes stored = Extension(kExtension_avcC);
  EXPECT_EQ(stored, expected);
  ASSERT_GE(stored.size(), 8u);
  EXPECT_EQ(stored[0], 1);
  // Six reserved one bits above the length size minus one: 0xFC | 3 for the 4-byte lengths that
  // the parser reports below.
  EXPECT_EQ(stored[4], 0xFF);

  // It reads back to the picture size.
  uint32_t lengthSize, spsCount, ppsCount;
  uint8_t spsOut[kAvcCSpsBufferSize], ppsOut[kAvcCPpsBufferSize];
  uint16_t spsLengths[16], ppsLengths[32];
  PictureGeometry overview{};
  ASSERT_EQ(ParseAvcCRecord(stored.data(), uint32_t(stored.size()), &lengthSize, spsOut, spsLengths, &spsCount,
                            ppsOut, ppsLengths, &ppsCount, &overview),
            0);
  EXPECT_EQ(lengthSize, 4u);
  EXPECT_EQ(overview.width, 176u);
  EXPECT_EQ(overview.height, 144u);
}

TEST_F(Headers, AlphaStepWithoutAlphaAndWithoutEncoder) {
  MakeEncoder(176, 144);
  glob_.encodeAlpha = 0;
  EXPECT_EQ(CreateAndSetHeadersWithAlpha(&glob_), 0);
  EXPECT_EQ(host_->extensionCount(glob_.imageDescription, kExtension_avcC), 0u);
  JVTCompGlob none{};
  EXPECT_EQ(CreateAndSetHeaders(&none), kComponentParamErr);
  EXPECT_EQ(CreateAndSetHeaders(nullptr), kComponentParamErr);
  // An unknown length code leaves the description as it was.
  glob_.compressedDataFormat = 2;
  EXPECT_EQ(CreateAndSetHeaders(&glob_), -1);
  EXPECT_EQ(host_->extensionCount(glob_.imageDescription, kExtension_avcC), 0u);
}

TEST_F(Headers, ComplexityExtension) {
  glob_.imageDescription = host_->createImageDescription(640, 480);
  WriteComplexityLevelUUID(1, glob_.imageDescription);
  const Bytes uuid = Extension(kExtension_uuid);
  ASSERT_EQ(uuid.size(), kComplexityUUIDSize);
  EXPECT_EQ(uuid[0], 0x6b);
  EXPECT_EQ(uuid[15], 0xf3);
  // The 16 identifier bytes are followed by the level as a big-endian 32-bit number, 20 bytes in
  // all.
  EXPECT_EQ(Bytes(uuid.begin() + 16, uuid.end()), Bytes({0, 0, 0, 1}));
  ClearLog();
  WriteComplexityLevelUUID(1, glob_.imageDescription);
  EXPECT_EQ(host_->extensionCount(glob_.imageDescription, kExtension_uuid), 2u);  // appended
  // The record is made in a host block and copied into a handle, both given back.
  const std::vector<HostSelector> calls = {kHostSelector_AllocBlock, kHostSelector_CopyBytesToNewHandle,
                                           kHostSelector_ImageDescriptionAddExtension, kHostSelector_ReleaseHandle,
                                           kHostSelector_FreeBlock};
  EXPECT_EQ(Calls(), calls);
  EXPECT_EQ(Logged(0).args[0], kComplexityUUIDSize);
  EXPECT_EQ(Logged(1).args[2], kComplexityUUIDSize);
  EXPECT_EQ(host_->liveBlocks(), 0u);
  // Without a block nothing is written.
  host_->injectFailureAt(kHostSelector_AllocBlock, 0, 0, 1);
  ClearLog();
  WriteComplexityLevelUUID(1, glob_.imageDescription);
  EXPECT_EQ(Calls(), std::vector<HostSelector>{kHostSelector_AllocBlock});
  EXPECT_EQ(host_->extensionCount(glob_.imageDescription, kExtension_uuid), 2u);
}

TEST(ComplexityNeed, ByUsageAndSize) {
  // 640 x 480 still needs the extension under usage 6, one more row does not. The last row
  // multiplies to 2^32, which is 0 in 32 bits: an area computed that narrowly would look as small
  // as the 0 x 0 row, which does need it.
  const struct {
    uint32_t width, height;
    int32_t usage;
    int need;
  } cases[] = {{640, 480, 6, 1}, {640, 481, 6, 0}, {320, 240, 8, 1}, {320, 240, 7, 0},
               {320, 240, 0, 0}, {0, 0, 6, 1},     {65536, 65536, 8, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(NeedsComplexityLevelUUID(c.width, c.height, c.usage), c.need) << c.width << "x" << c.height << " " << c.usage;
}

}  // namespace
