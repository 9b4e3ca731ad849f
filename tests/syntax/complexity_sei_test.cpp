/*
 * Checks the writer and the reader of an SEI message that carries a complexity level behind a
 * fixed UUID. Unit builds the expected bytes by hand, so the writer is compared with an
 * independent copy in each framing, and the reader is fed altered or shortened copies of it. The
 * flag test joins both sides: it writes a level from two switches and reads it back from behind
 * the prefix.
 */
#include "codec/syntax/complexity_sei.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/common/twin.h"

namespace {

const uint8_t kUuid[16] = {0x03, 0x87, 0xf4, 0x4e, 0xcd, 0x0a, 0x4b, 0xdc,
                           0xa1, 0x94, 0x3a, 0xc3, 0xd4, 0x9b, 0x17, 0x1f};

// The 21 bytes of the unit itself for a level.
std::vector<uint8_t> Unit(uint8_t level) {
  std::vector<uint8_t> unit(21);
  unit[0] = 0x06;
  unit[1] = 0x05;
  // The payload size, 17: the 16 UUID bytes and the level.
  unit[2] = 0x11;
  for (int i = 0; i < 16; i++) unit[3 + i] = kUuid[i];
  unit[19] = level;
  unit[20] = 0x80;
  return unit;
}

TEST(ComplexitySeiTest, WritesTheTagInEachFraming) {
  // In formats 5, 4 and 3 the prefix is the unit's size, 0x15 = 21, in four, two or one bytes. In
  // format 2 the size 0x1D = 29 also counts the 8 bytes of the prefix itself.
  const struct {
    uint32_t format;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {0, {0x00, 0x00, 0x00, 0x01}},
      {5, {0x00, 0x00, 0x00, 0x15}},
      {4, {0x00, 0x15}},
      {3, {0x15}},
      {2, {0x00, 0x00, 0x00, 0x1D, 'r', 'z', 'j', 'v'}},
  };
  for (const auto &c : cases) {
    for (uint8_t level = 0; level <= 3; level++) {
      std::vector<uint8_t> expected = c.prefix;
      const std::vector<uint8_t> unit = Unit(level);
      expected.insert(expected.end(), unit.begin(), unit.end());
      // The spare 8 bytes keep the check of the byte after the output inside the array, even for
      // the longest framing.
      uint8_t out[kComplexityLevelSEIMaxBytes + 8];
      std::memset(out, 0xEE, sizeof out);
      ASSERT_EQ(PutComplexityLevelSEI(out, c.format, level), static_cast<int>(expected.size()))
          << "format " << c.format;
      EXPECT_TRUE(twin::SameBytes(out, expected.data(), expected.size())) << "format " << c.format;
      EXPECT_EQ(out[expected.size()], 0xEE) << "format " << c.format;
    }
  }
}

TEST(ComplexitySeiTest, FramingsWithoutAPrefixWriteNothing) {
  for (uint32_t format : {1u, 6u, 0xFFFFFFFFu}) {
    uint8_t out[kComplexityLevelSEIMaxBytes];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(PutComplexityLevelSEI(out, format, 1), 0) << "format " << format;
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
  }
}

TEST(ComplexitySeiTest, SwitchesMapToLevelsAndBack) {
  const struct {
    int deblock, dither;
    int8_t level;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {1, 0, 2}, {0, 1, 3}};
  for (const auto &c : cases) {
    uint8_t out[kComplexityLevelSEIBytes];
    ASSERT_EQ(PutComplexityLevelSEIFromFlags(out, 5, c.deblock, c.dither), kComplexityLevelSEIBytes);
    // The level is byte 19 of the unit, and format 5 puts 4 bytes before it, hence 23.
    EXPECT_EQ(out[23], c.level);
    EXPECT_EQ(GetComplexityLevelFromSEI(out + 4, kComplexityLevelSEIUnitBytes), c.level)
        << c.deblock << "," << c.dither;
  }
}

// Each change spoils one property and leaves the level 2 in place, so a reader that missed that
// property could return 2 instead of -1.
TEST(ComplexitySeiTest, OtherUnitsAreNotTheTag) {
  const struct {
    const char *name;
    void (*change)(std::vector<uint8_t> *);
  } cases[] = {
      {"nal_ref_idc not 0", [](std::vector<uint8_t> *u) { (*u)[0] = 0x26; }},
      {"not an SEI unit", [](std::vector<uint8_t> *u) { (*u)[0] = 0x01; }},
      {"another payload type", [](std::vector<uint8_t> *u) { (*u)[1] = 0x04; }},
      {"payload type 255 + 5", [](std::vector<uint8_t> *u) { u->insert(u->begin() + 1, 0xFF); }},
      {"another UUID", [](std::vector<uint8_t> *u) { (*u)[3 + 15] ^= 1; }},
      {"UUID first byte", [](std::vector<uint8_t> *u) { (*u)[3] = 0; }},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> unit = Unit(2);
    c.change(&unit);
    EXPECT_EQ(GetComplexityLevelFromSEI(unit.data(), static_cast<uint32_t>(unit.size())), -1) << c.name;
  }
}

// The size 255 + 2 goes far beyond the unit's end, yet the level must still be found right after
// the UUID.
TEST(ComplexitySeiTest, PayloadSizeIsSkippedWhateverItsValue) {
  std::vector<uint8_t> unit = Unit(3);
  unit[2] = 0xFF;
  unit.insert(unit.begin() + 3, 0x02);  // payloadSize 257
  EXPECT_EQ(GetComplexityLevelFromSEI(unit.data(), static_cast<uint32_t>(unit.size())), 3);
}

// Every truncation of the tag, read from a buffer of exactly that size, is
// refused without reading past it; the level byte is the last one needed.
TEST(ComplexitySeiTest, TruncatedUnitsAreRefused) {
  const std::vector<uint8_t> unit = Unit(1);
  for (uint32_t size = 0; size <= unit.size(); size++) {
    std::vector<uint8_t> exact(unit.begin(), unit.begin() + size);
    const int8_t level = GetComplexityLevelFromSEI(size ? exact.data() : nullptr, size);
    // Header, type and size take 3 bytes, the UUID 16 and the level 1, so 20 bytes suffice and the
    // closing 0x80 may be absent.
    EXPECT_EQ(level, size >= 20 ? 1 : -1) << "size " << size;
  }
  // Each 0xFF only extends the payload type, so the reader has to stop at the end of the data.
  std::vector<uint8_t> runOfFF(64, 0xFF);
  runOfFF[0] = 0x06;
  EXPECT_EQ(GetComplexityLevelFromSEI(runOfFF.data(), static_cast<uint32_t>(runOfFF.size())), -1);
}

}  // namespace
