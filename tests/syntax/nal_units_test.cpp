/*
 * Frames NAL units as bytes, runs the positioning functions over them and compares the units found
 * with the ones put in. Write and Atoms build a sample, Sample copies it and owns the list, and
 * Position picks the parser for a format number. Parsing with stripping on shortens units where
 * they lie in the sample, so a case that starts from framed bytes needs a fresh Sample. Further
 * tests cover the writer's limits, the encoded-list writer, the dump files and the size bound of a
 * unit.
 */
#include "codec/syntax/nal_units.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "tests/common/test_data.h"
#include "tests/common/twin.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A list with its own exact-size copy of a sample (so AddressSanitizer sees
// every read outside it) and room for `capacity` units.
class Sample {
 public:
  // An empty sample is passed as null data with size 0, so the parsers meet that pair too. The
  // capacity is only the starting room for units, and 0 is allowed.
  explicit Sample(const Bytes &bytes, int32_t capacity = 400) : copy_(new uint8_t[bytes.size() + 1]) {
    if (!bytes.empty()) std::memcpy(copy_.get(), bytes.data(), bytes.size());
    NaluPositionList::Init(&list_);
    EXPECT_EQ(NaluPositionList::Reserve(&list_, capacity), kNoErr);
    list_.data = bytes.empty() ? nullptr : copy_.get();
    list_.dataSize = int32_t(bytes.size());
  }
  // Free releases what Reserve gave the list; the sample bytes belong to copy_, which is destroyed
  // after this body has run.
  ~Sample() { NaluPositionList::Free(&list_); }
  NaluPositionList *list() { return &list_; }
  // Copies the units out as the list describes them now. After stripping, the sizes cover the
  // shortened payload, so the result compares directly with the units before framing.
  std::vector<Bytes> Units() const {
    std::vector<Bytes> units;
    for (int32_t i = 0; i < list_.count; ++i)
      units.emplace_back(list_.starts[i], list_.starts[i] + list_.sizes[i]);
    return units;
  }

 private:
  std::unique_ptr<uint8_t[]> copy_;
  NaluPositionList list_;
};

// Joins the units in one of the WriteNALU formats. The buffer has the size MaxNALUWrittenSize
// gives for the unit; a unit that still fails is reported here and adds no bytes.
Bytes Write(const std::vector<Bytes> &units, JVTLibCompressedDataFormat format) {
  Bytes out;
  for (const Bytes &u : units) {
    Bytes buf(MaxNALUWrittenSize(uint32_t(u.size())));
    int32_t n = WriteNALU(buf.data(), uint32_t(buf.size()), u.data(), uint32_t(u.size()), format);
    EXPECT_GT(n, 0);
    out.insert(out.end(), buf.begin(), buf.begin() + (n > 0 ? n : 0));
  }
  return out;
}

// The size field is big-endian and counts its own 4 bytes and the 4 type bytes: a 2-byte unit
// gives 0, 0, 0, 10. The payload goes in as it is, without emulation-prevention bytes.
Bytes Atoms(const std::vector<Bytes> &units) {
  Bytes out;
  for (const Bytes &u : units) {
    uint32_t size = uint32_t(u.size()) + 8;
    for (int b = 3; b >= 0; --b) out.push_back(uint8_t(size >> (8 * b)));
    out.insert(out.end(), {'r', 'z', 'j', 'v'});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Formats 3, 4 and 5 share one parser and differ in a length prefix of 1, 2 or 4 bytes. The atom
// parser has no strip argument, so strip has no effect for format 2. The limit of 1 << 30 is far
// above the samples used here.
int Position(NaluPositionList *list, JVTLibCompressedDataFormat format, int strip = 1) {
  switch (format) {
    case 0: return PositionRBSPsFromNALUs(list, strip);
    case 2: return PositionRBSPsFromWrappedRBSPAtoms(list);
    case 3: return PositionRBSPsFromWrappedNALUs_NoStartCode(list, 1, 1 << 30, strip, 0);
    case 4: return PositionRBSPsFromWrappedNALUs_NoStartCode(list, 2, 1 << 30, strip, 0);
    default: return PositionRBSPsFromWrappedNALUs_NoStartCode(list, 4, 1 << 30, strip, 0);
  }
}

// Random units rich in zero runs and bytes 00..03; the last byte of a unit is
// never zero (it holds the stop bit).
std::vector<Bytes> RandomUnits(twin::Rng &rng, int maxSize) {
  std::vector<Bytes> units(rng.Range(1, 8));
  for (Bytes &u : units) {
    // Shaped like a NAL header: the top bit is clear, the next two bits vary, and the low five
    // bits give a type from 1 to 31.
    u.push_back(uint8_t(rng.Range(1, 0x1F) | (rng.Range(0, 3) << 5)));
    int n = rng.Range(0, maxSize);
    // About half of the bytes are zero and most of the others are 0 to 3, so the sequences that
    // need a 03 inserted come up often.
    for (int i = 0; i < n; ++i) u.push_back(rng.Bit() ? 0 : uint8_t(rng.Range(0, 4) == 0 ? rng.Next() : rng.Range(0, 3)));
    // A zero here would be lost in format 0, where zeros before a start code belong to no unit,
    // and the round trip would not compare equal.
    u.push_back(uint8_t(rng.Range(1, 255)));
  }
  return units;
}

TEST(NalUnits, EveryFramingRoundTrips) {
  twin::Rng rng(77);
  const JVTLibCompressedDataFormat formats[] = {0, 2, 3, 4, 5};
  for (int round = 0; round < 300; ++round) {
    for (JVTLibCompressedDataFormat format : formats) {
      // Format 3 takes units of at most 255 stored bytes.
      std::vector<Bytes> units = RandomUnits(rng, format == 3 ? 120 : 600);
      // For format 3 a unit has at most 122 bytes, and one inserted 03 per two bytes makes that no
      // more than 183, which a 1-byte length can hold.
      Sample sample(format == 2 ? Atoms(units) : Write(units, format));
      ASSERT_EQ(Position(sample.list(), format), kNoErr) << "format " << format;
      EXPECT_EQ(sample.Units(), units) << "format " << format << " round " << round;
    }
  }
}

TEST(NalUnits, StartCodeEdges) {
  struct Case {
    const char *what;
    Bytes sample;
    int result;
    std::vector<Bytes> units;
  };
  // A start code is two or more zeros and a 01, and its zeros are not counted again for the unit
  // behind it. In 67 00 00 03 00 00 03 01 the count restarts after the first 03 is removed,
  // reaches two again and removes the second, leaving 67 00 00 00 00 01.
  const Case cases[] = {
      {"two units, 4- and 3-byte start codes", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}, 0, {{0x67, 0xAA}, {0x68, 0xBB}}},
      {"zeros before a start code belong to no unit", {0, 0, 1, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x68}, 0, {{0x67, 0xAA}, {0x68}}},
      {"zeros at the very end belong to the unit", {0, 0, 1, 0x67, 0xAA, 0, 0}, 0, {{0x67, 0xAA, 0, 0}}},
      {"no start code at the front", {0x67, 0xAA, 0, 0, 1, 0x68}, 0, {{0x67, 0xAA}, {0x68}}},
      {"an empty unit between start codes is dropped", {0, 0, 1, 0, 0, 1, 0x67, 0x01}, 0, {{0x67, 0x01}}},
      {"a sample that ends with a start code", {0, 0, 1, 0x67, 0xAA, 0, 0, 1}, -1, {}},
      {"only a start code", {0, 0, 0, 1}, 0, {}},
      {"payload 00 00 03 at the end loses the 03", {0, 0, 1, 0x67, 0, 0, 3}, 0, {{0x67, 0, 0}}},
      {"two emulation-prevention bytes in a row", {0, 0, 1, 0x67, 0, 0, 3, 0, 0, 3, 1}, 0, {{0x67, 0, 0, 0, 0, 1}}},
      {"a 01 after one zero is payload", {0, 0, 1, 0x67, 0, 1, 0, 1, 0x68}, 0, {{0x67, 0, 1, 0, 1, 0x68}}},
      {"a start code's zeros do not count for the next unit", {0, 0, 1, 0x67, 0, 0, 1, 0, 1, 0x68}, 0,
       {{0x67}, {0, 1, 0x68}}},
      {"a unit may begin with 01", {0, 0, 1, 0x01, 0, 0, 1, 0x68}, 0, {{0x01}, {0x68}}},
  };
  for (const Case &c : cases) {
    Sample sample(c.sample);
    EXPECT_EQ(PositionRBSPsFromNALUs(sample.list(), 1), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(sample.Units(), c.units) << c.what;
    }
  }
  // No bytes at all is an error, unlike a sample that holds only a start code, which succeeds with
  // no units.
  Sample empty(Bytes{});
  EXPECT_EQ(PositionRBSPsFromNALUs(empty.list(), 1), kErrBadInput);
  EXPECT_EQ(empty.list()->count, 0);
}

// Taking out emulation-prevention bytes in place: a 03 goes only after
// exactly two zeros counted since the last non-zero byte or removed 03, the
// byte after a removed 03 stays, and the freed tail is zeroed.
TEST(NalUnits, StripPreventionBytesInPlace) {
  struct Case {
    const char *what;
    Bytes in, out;
  };
  // In the case with several 03s, the first follows one zero and stays, the next follows two and
  // goes, the third follows only the one zero counted since then and stays, and the last follows
  // two and goes. Eleven bytes become nine.
  const Case cases[] = {
      {"nothing to take out", {0x67, 3, 3, 0, 3, 0, 1}, {0x67, 3, 3, 0, 3, 0, 1}},
      {"one 03 in the middle", {0x67, 0, 0, 3, 1, 0xAA}, {0x67, 0, 0, 1, 0xAA}},
      {"a 03 at the very end", {0, 0, 3}, {0, 0}},
      {"three zeros keep the 03", {0, 0, 0, 3, 1}, {0, 0, 0, 3, 1}},
      {"the byte after a removed 03 stays even when it is 03", {0, 0, 3, 3, 0, 0, 3, 0}, {0, 0, 3, 0, 0, 0}},
      {"zeros after a removed 03 count again", {0, 0, 3, 0, 0, 3, 0}, {0, 0, 0, 0, 0}},
      {"zero runs across several 03s", {5, 0, 3, 0, 0, 3, 0, 3, 0, 0, 3}, {5, 0, 3, 0, 0, 0, 3, 0, 0}},
      {"a long run of zeros", {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 3, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 2}},
  };
  for (const Case &c : cases) {
    Bytes bytes = c.in;
    const uint32_t size = StripPreventionEmulationBytes(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(size, c.out.size()) << c.what;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + size), c.out) << c.what;
    // The tail is zeroed unless the unit ends with a 03.
    if (c.in.back() != 3) {
      for (size_t i = size; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << c.what << " " << i;
    }
  }
  // An empty unit may come with a null pointer.
  EXPECT_EQ(StripPreventionEmulationBytes(nullptr, 0), 0u);
}

// A picture may have a slice per macroblock: the list grows from the room it
// was given to every unit of the sample, in each framing.
TEST(NalUnits, ListsGrowToEveryUnitOfTheSample) {
  std::vector<Bytes> units;
  // The second and third bytes hold the index, so a lost, repeated or swapped unit shows in the
  // comparison. The third byte is never zero and two zeros never meet, so the framing has nothing
  // to escape or trim.
  for (int i = 0; i < 1000; ++i) units.push_back({0x41, uint8_t(i), uint8_t(0x80 | (i >> 8))});
  struct Case {
    const char *what;
    JVTLibCompressedDataFormat format;
    int capacity;
  };
  const Case cases[] = {
      {"start codes, room for 2", kJVTLibCompressedDataFormat_NALU_With_StartCode, 2},
      {"start codes, no room", kJVTLibCompressedDataFormat_NALU_With_StartCode, 0},
      {"1-byte lengths, room for 400", kJVTLibCompressedDataFormat_NALU_Length1, 400},
      {"4-byte lengths, room for 1", kJVTLibCompressedDataFormat_NALU_Length4, 1},
      {"atoms, room for 1", kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom, 1},
  };
  for (const Case &c : cases) {
    const Bytes bytes = c.format == kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom ? Atoms(units) : Write(units, c.format);
    Sample sample(bytes, c.capacity);
    int status;
    switch (c.format) {
      case kJVTLibCompressedDataFormat_NALU_With_StartCode: status = PositionRBSPsFromNALUs(sample.list(), 1); break;
      case kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom: status = PositionRBSPsFromWrappedRBSPAtoms(sample.list()); break;
      default:
        // The limit of 1 << 20 leaves ample room: 1000 units of 3 bytes behind 4-byte prefixes
        // make 7000 bytes.
        status = PositionRBSPsFromWrappedNALUs_NoStartCode(
            sample.list(), c.format == kJVTLibCompressedDataFormat_NALU_Length1 ? 1 : 4, 1 << 20, 1, 0);
    }
    ASSERT_EQ(status, kNoErr) << c.what;
    EXPECT_EQ(sample.Units(), units) << c.what;
  }
}

TEST(NalUnits, LengthPrefixEdges) {
  struct Case {
    const char *what;
    Bytes sample;
    int lengthSize;
    int result;
    std::vector<Bytes> units;
  };
  // The large lengths are there for their arithmetic: 2^31 is negative as an int32_t, and 2^32 - 1
  // plus the 4-byte prefix wraps to 3 in 32 bits. Both have to be refused as lying beyond the
  // sample.
  const Case cases[] = {
      {"two 2-byte units", {0, 2, 0x67, 0xAA, 0, 1, 0x68}, 2, 0, {{0x67, 0xAA}, {0x68}}},
      {"second length one byte past the end", {0, 2, 0x67, 0xAA, 0, 2, 0x68}, 2, -1, {}},
      {"prefix cut short", {0, 1, 0x67, 0}, 2, -1, {}},
      {"4-byte prefix cut short", {0, 0}, 4, -1, {}},
      {"1-byte units", {1, 0x67, 2, 0x68, 0x80}, 1, 0, {{0x67}, {0x68, 0x80}}},
      {"an empty unit is dropped", {0, 0, 0, 0, 0, 0, 0, 1, 0x67}, 4, 0, {{0x67}}},
      {"a length of 2^31", {0x80, 0, 0, 0, 0x67}, 4, -1, {}},
      {"a length of 2^32 - 1", {0xFF, 0xFF, 0xFF, 0xFF, 0x67}, 4, -1, {}},
      {"length size 3", {0, 0, 1, 0x67}, 3, -1, {}},
  };
  for (const Case &c : cases) {
    // None of these payloads contains 00 00 03, so the expected units and results are the same
    // with and without stripping.
    for (int strip = 0; strip < 2; ++strip) {
      Sample sample(c.sample);
      EXPECT_EQ(PositionRBSPsFromWrappedNALUs_NoStartCode(sample.list(), c.lengthSize, 1 << 20, strip, 0), c.result)
          << c.what << " strip " << strip;
      if (c.result == 0) {
        EXPECT_EQ(sample.Units(), c.units) << c.what;
      } else {
        // A failure leaves no partial list, even when units before the bad prefix were well
        // formed, as in the case whose second length runs past the end.
        EXPECT_EQ(sample.list()->count, 0) << c.what;
      }
    }
  }
  // The unit itself has one byte, yet a limit of 2 refuses it: the prefix counts too, as the
  // sample takes 3 bytes.
  Sample tooBig({0, 1, 0x67});
  EXPECT_EQ(PositionRBSPsFromWrappedNALUs_NoStartCode(tooBig.list(), 2, 2, 1, 0), kErrBadInput);
}

TEST(NalUnits, SavedSizesKeepAStrippedSampleFromBeingStrippedTwice) {
  // Stripping turns these six bytes into 65 00 00 01 80 and a zeroed tail byte, while the length
  // prefix in the sample goes on saying 6.
  const Bytes unit = {0x65, 0, 0, 3, 1, 0x80};
  Bytes bytes = {0, 0, 0, uint8_t(unit.size())};
  bytes.insert(bytes.end(), unit.begin(), unit.end());
  Sample sample(bytes);
  ASSERT_EQ(PositionRBSPsFromWrappedNALUs_NoStartCode(sample.list(), 4, 1 << 20, 1, 0), kNoErr);
  EXPECT_EQ(sample.list()->sizes[0], 5);
  // The same (already stripped) bytes positioned again without stripping take
  // the saved size, once.
  ASSERT_EQ(PositionRBSPsFromWrappedNALUs_NoStartCode(sample.list(), 4, 1 << 20, 0, 1), kNoErr);
  // The prefix alone would give 6 and take the zeroed tail byte into the unit; the 5 comes from
  // the size saved by the first call.
  EXPECT_EQ(sample.list()->sizes[0], 5);
  ASSERT_EQ(PositionRBSPsFromWrappedNALUs_NoStartCode(sample.list(), 4, 1 << 20, 0, 1), kNoErr);
  // The saved size was used up by the call before, so the prefix counts again.
  EXPECT_EQ(sample.list()->sizes[0], 6);
  // A list that grows between the two keeps what was saved.
  Sample again(bytes);
  ASSERT_EQ(PositionRBSPsFromWrappedNALUs_NoStartCode(again.list(), 4, 1 << 20, 1, 0), kNoErr);
  ASSERT_EQ(NaluPositionList::Grow(again.list(), again.list()->capacity + 100), kNoErr);
  ASSERT_EQ(PositionRBSPsFromWrappedNALUs_NoStartCode(again.list(), 4, 1 << 20, 0, 1), kNoErr);
  EXPECT_EQ(again.list()->sizes[0], 5);
}

TEST(NalUnits, AtomEdges) {
  struct Case {
    const char *what;
    Bytes sample;
    int capacity;
    int result;
    std::vector<Bytes> units;
  };
  Bytes two = Atoms({{0x67, 0x42}, {0x68}});
  Bytes foreign = two;
  // A well-formed atom of another type, 8 bytes of head and 1 of payload. It ends the list without
  // an error, and the units before it are kept.
  foreign.insert(foreign.end(), {0, 0, 0, 9, 'm', 'o', 'o', 'v', 1});
  Bytes shortTail = two;
  shortTail.insert(shortTail.end(), {0, 0, 0});
  // Bytes that do not begin another rzjv atom merely end the list, but an rzjv atom with an
  // impossible size fails the sample. A size of 0 matters most: a loop that advanced by it would
  // never move on.
  const Case cases[] = {
      {"two atoms", two, 400, 0, {{0x67, 0x42}, {0x68}}},
      {"foreign bytes end the list", foreign, 400, 0, {{0x67, 0x42}, {0x68}}},
      {"a head cut short ends the list", shortTail, 400, 0, {{0x67, 0x42}, {0x68}}},
      {"atom size below 8", {0, 0, 0, 4, 'r', 'z', 'j', 'v'}, 400, -1, {}},
      {"atom size 0", {0, 0, 0, 0, 'r', 'z', 'j', 'v'}, 400, -1, {}},
      {"atom beyond the end", {0, 0, 0, 10, 'r', 'z', 'j', 'v', 0x67}, 400, -1, {}},
      {"more atoms than the room given", two, 1, 0, {{0x67, 0x42}, {0x68}}},
  };
  for (const Case &c : cases) {
    Sample sample(c.sample, c.capacity);
    EXPECT_EQ(PositionRBSPsFromWrappedRBSPAtoms(sample.list()), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(sample.Units(), c.units) << c.what;
    }
  }
}

TEST(NalUnits, WriterEdges) {
  Bytes unit(200, 0x55);
  unit[0] = 0x65;
  Bytes out(300);
  // One prefix byte and 200 payload bytes with nothing to escape. The length is above 127, so it
  // also shows that the prefix is an unsigned byte.
  ASSERT_EQ(WriteNALU(out.data(), uint32_t(out.size()), unit.data(), 200, 3), 201);
  EXPECT_EQ(out[0], 200);

  const Bytes zeros = {0x06, 0, 0, 0, 0, 1};
  // The third zero needs a 03 before it, the count restarts, and after two more zeros the 01 needs
  // another: six bytes are stored as eight behind a 4-byte start code.
  ASSERT_EQ(WriteNALU(out.data(), uint32_t(out.size()), zeros.data(), 6, 0), 4 + 8);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), (Bytes{0, 0, 0, 1, 0x06, 0, 0, 3, 0, 0, 3, 1}));
  // This function takes the unit first and the destination second, the reverse of WriteNALU.
  EXPECT_EQ(WriteNALUWithStartCode(zeros.data(), 1, out.data(), uint32_t(out.size())), 5);

  ASSERT_EQ(WriteNALU(out.data(), uint32_t(out.size()), zeros.data(), 6, 5), 4 + 8);
  // The prefix gives the 8 bytes stored, not the 6 bytes of the unit, because a reader has to step
  // over the inserted 03s as well.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 0, 8}));
  ASSERT_EQ(WriteNALU(out.data(), uint32_t(out.size()), zeros.data(), 6, 4), 2 + 8);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{0, 8}));
}

TEST(NalUnits, WriterRefusesWhatCannotBeFramed) {
  // A fill of 0x11 needs no escaping, so the stored size equals the unit size and the length
  // limits below are met exactly.
  Bytes big(70000, 0x11);
  big[0] = 0x65;
  Bytes out(MaxNALUWrittenSize(uint32_t(big.size())));
  struct Case {
    const char *what;
    uint32_t unitSize;
    uint32_t capacity;
    JVTLibCompressedDataFormat format;
  };
  // The start-code case needs 4 + 100 = 104 bytes and is given 103. The two length cases are one
  // above what 1 and 2 bytes can express, 255 and 65535.
  const Case cases[] = {
      {"256 stored bytes behind a 1-byte length", 256, uint32_t(out.size()), 3},
      {"65,536 stored bytes behind a 2-byte length", 65536, uint32_t(out.size()), 4},
      {"destination too small", 100, 103, 0},
      {"destination smaller than the prefix", 1, 3, 5},
      {"empty unit", 0, uint32_t(out.size()), 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(WriteNALU(out.data(), c.capacity, big.data(), c.unitSize, c.format), kErrBadInput) << c.what;
  // The largest units that still fit their prefix: 255 + 1 and 65535 + 2 bytes.
  EXPECT_EQ(WriteNALU(out.data(), uint32_t(out.size()), big.data(), 255, 3), 256);
  EXPECT_EQ(WriteNALU(out.data(), uint32_t(out.size()), big.data(), 65535, 4), 65537);
}

TEST(NalUnits, WriteEncodedList) {
  Bytes a = {0x67, 0x42, 0, 0, 1}, b = {0x68, 0xCE};
  uint8_t *starts[2] = {a.data(), b.data()};
  int32_t sizes[2] = {5, 2};
  // This list borrows the local arrays, so it must not be handed to NaluPositionList::Free.
  NaluPositionList list{};
  list.count = 2;
  list.capacity = 2;
  list.starts = starts;
  list.sizes = sizes;
  Bytes out(64);
  int32_t outSize = -7;
  ASSERT_EQ(JVTLibCompWriteEncodedNALUs(&list, 0, &outSize, out.data(), uint32_t(out.size())), kNoErr);
  // The first unit grows from 5 to 6 bytes, as its 00 00 01 needs a 03; the second stays at 2.
  // Each has a 4-byte start code.
  EXPECT_EQ(outSize, 4 + 6 + 4 + 2);
  for (JVTLibCompressedDataFormat bad : {1u, 6u, 99u}) {
    outSize = -7;
    EXPECT_EQ(JVTLibCompWriteEncodedNALUs(&list, bad, &outSize, out.data(), uint32_t(out.size())), kErrBadInput);
    // On failure the output size keeps the caller's value, here the marker -7.
    EXPECT_EQ(outSize, -7);
  }
  // Ten bytes hold exactly the first unit, 4 + 6, and leave nothing for the second.
  EXPECT_EQ(JVTLibCompWriteEncodedNALUs(&list, 0, &outSize, out.data(), 10), kErrBadInput);
  Bytes atom = Atoms({a});
  // The atom format takes its bytes from data and dataSize, not from starts and sizes: the list
  // still names two units, but the output equals the single atom.
  list.data = atom.data();
  list.dataSize = int32_t(atom.size());
  ASSERT_EQ(JVTLibCompWriteEncodedNALUs(&list, 2, &outSize, out.data(), uint32_t(out.size())), kNoErr);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + outSize), atom);
  // No destination, in every format: refused, nothing reported written.
  for (JVTLibCompressedDataFormat format : {0u, 2u, 3u, 4u, 5u}) {
    outSize = -7;
    EXPECT_EQ(JVTLibCompWriteEncodedNALUs(&list, format, &outSize, nullptr, uint32_t(out.size())), kErrBadInput)
        << format;
    EXPECT_EQ(outSize, -7) << format;
  }
}

// Every prefix of random framed samples, and random bytes, position without
// touching anything outside the sample and with a defined result.
TEST(NalUnits, TruncatedAndRandomSamplesStayInBounds) {
  twin::Rng rng(4242);
  for (int round = 0; round < 40; ++round) {
    for (JVTLibCompressedDataFormat format : {0u, 2u, 3u, 4u, 5u}) {
      std::vector<Bytes> units = RandomUnits(rng, 40);
      Bytes full = format == 2 ? Atoms(units) : Write(units, format);
      // The cuts run from the empty sample to the whole one, so they fall inside prefixes, start
      // codes, atom heads and payloads.
      for (size_t cut = 0; cut <= full.size(); ++cut) {
        Sample sample(Bytes(full.begin(), full.begin() + cut), 8);
        int r = Position(sample.list(), format);
        ASSERT_TRUE(r == 0 || r == -1);
        for (int32_t i = 0; r == 0 && i < sample.list()->count; ++i) ASSERT_GE(sample.list()->sizes[i], 0);
      }
    }
    Bytes noise(rng.Range(0, 64));
    // Mostly 0, 1 and 2, so that start codes and short lengths turn up by chance; the rest are
    // arbitrary bytes.
    for (uint8_t &b : noise) b = uint8_t(rng.Range(0, 3) ? rng.Range(0, 2) : rng.Next());
    for (JVTLibCompressedDataFormat format : {0u, 2u, 3u, 4u, 5u}) {
      Sample sample(noise, 4);
      int r = Position(sample.list(), format);
      ASSERT_TRUE(r == 0 || r == -1);
    }
  }
}

TEST(NalUnits, DumpFilesGoOnlyIntoTheGivenFolder) {
  FILE *file = nullptr;
  EXPECT_EQ(OpenNALUDumpFile(2, nullptr, &file), kParamErr);
  EXPECT_EQ(OpenNALUDumpFile(2, "", &file), kParamErr);
  char folder[] = "/tmp/jvt_dump_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_EQ(OpenNALUDumpFile(2, folder, &file), kNoErr);
  FILE *kept = file;
  // Kind 0 opens nothing and leaves the caller's handle as it was.
  EXPECT_EQ(OpenNALUDumpFile(0, folder, &file), kNoErr);
  EXPECT_EQ(file, kept);
  Bytes a = {0x67, 0, 0, 1}, b = {0x68, 0xCE};
  uint8_t *starts[2] = {a.data(), b.data()};
  int32_t sizes[2] = {4, 2};
  // The data must have reached the file when this call returns: the test reads it back through a
  // second handle without closing the first.
  ASSERT_EQ(DumpNALUData(starts, sizes, 2, file), kNoErr);
  const std::string path = std::string(folder) + "/JVTDump.26l";
  FILE *in = fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  Bytes got(64);
  got.resize(fread(got.data(), 1, got.size(), in));
  fclose(in);
  EXPECT_EQ(got, (Bytes{0, 0, 0, 1, 0x67, 0, 0, 3, 1, 0, 0, 0, 1, 0x68, 0xCE}));
  remove(path.c_str());
  file = nullptr;
  ASSERT_EQ(OpenNALUDumpFile(1, folder, &file), kNoErr);
  EXPECT_EQ(DumpNALUData(starts, sizes, 0, file), kNoErr);
  // The fixed-name dump was removed above, so the single entry left must be the file of kind 1,
  // which exists even though no units were dumped into it.
  const std::vector<std::string> left = testdata::ListDir(folder);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("JVTComp_", 0), 0u);
  EXPECT_EQ(left[0].find_first_of(" :"), std::string::npos);
  for (const std::string &name : left) remove((std::string(folder) + "/" + name).c_str());

  // What already stands at the dump's name stays as it is: an earlier file,
  // a planted link and its target.
  const std::string victim = std::string(folder) + "/victim";
  FILE *v = fopen(victim.c_str(), "wb");
  ASSERT_NE(v, nullptr);
  fputs("victim", v);
  fclose(v);
  // The order matters. The first pass moves the victim itself to the dump's name and back again;
  // the second needs it in its old place as the target of the link.
  for (bool link : {false, true}) {
    // The victim itself at the name, or a link to it.
    const int planted = link ? symlink(victim.c_str(), path.c_str()) : rename(victim.c_str(), path.c_str());
    ASSERT_EQ(planted, 0);
    file = nullptr;
    EXPECT_EQ(OpenNALUDumpFile(2, folder, &file), kErrBadInput) << link;
    EXPECT_EQ(file, nullptr);
    const int restored = link ? 0 : rename(path.c_str(), victim.c_str());
    ASSERT_EQ(restored, 0);
    std::vector<unsigned char> kept;
    ASSERT_TRUE(testdata::ReadFile(victim, &kept));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "victim") << link;
  }
  // After the second pass this name is the link, and removing it leaves the victim, which has to
  // go too before rmdir can succeed.
  remove(path.c_str());
  remove(victim.c_str());
  rmdir(folder);
}

TEST(NalUnits, MaxNumBytesInNALU) {
  EXPECT_EQ(GetMaxNumBytesInNALU(120, 68), 120 * 68 * 1024);
  EXPECT_EQ(GetMaxNumBytesInNALU(0, 68), 0);
  // The product is about 10^13, far beyond 32 bits, and is held to INT32_MAX instead of wrapping.
  EXPECT_EQ(GetMaxNumBytesInNALU(100000, 100000), INT32_MAX);
}

}  // namespace
