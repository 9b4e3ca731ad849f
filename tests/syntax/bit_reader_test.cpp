#include "codec/syntax/bit_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/common/twin.h"
#include "tests/syntax/support/bit_builder.h"

namespace {

// A unit in a heap block of exactly its size, so that AddressSanitizer sees
// any read past its end.
struct ExactUnit {
  explicit ExactUnit(const std::vector<uint8_t> &bytes)
      : size(uint32_t(bytes.size())), data(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    std::copy(bytes.begin(), bytes.end(), data.get());
  }
  uint32_t size;
  std::unique_ptr<uint8_t[]> data;
};

enum class Op { kBits, kLong, kUe, kSe };
struct Element {
  Op op;
  int n;
  uint64_t value;
};

// Random elements of every kind, with Exp-Golomb values up to 2^32 - 2 and
// fixed-length fields up to 32 bits, written after `skip` leading bits.
TEST(BitReader, ReadsBackRandomElementsAtEveryBitOffset) {
  twin::Rng rng(0x5EED1234);
  for (int round = 0; round < 400; ++round) {
    for (int skip = 0; skip < 8; ++skip) {
      BitBuilder w;
      w.u(skip, 0x55);
      std::vector<Element> elements;
      const int count = rng.Range(1, 30);
      for (int i = 0; i < count; ++i) {
        Element e{Op(rng.Range(0, 3)), 0, 0};
        const int magnitude = rng.Range(0, 32);  // spread values over every code length
        uint64_t v = magnitude ? (uint64_t(rng.Next()) >> (32 - magnitude)) : 0;
        switch (e.op) {
          case Op::kBits: e.n = rng.Range(1, 25); e.value = v & ((1ull << e.n) - 1); w.u(e.n, e.value); break;
          case Op::kLong: e.n = rng.Range(1, 32); e.value = v & ((1ull << e.n) - 1); w.u(e.n, e.value); break;
          case Op::kUe: e.value = v > 0xFFFFFFFEull ? 0xFFFFFFFEull : v; w.ue(e.value); break;
          case Op::kSe: {
            int64_t s = int64_t(v >> 1) * (rng.Bit() ? 1 : -1);
            e.value = uint64_t(s);
            w.se(s);
            break;
          }
        }
        elements.push_back(e);
      }
      ExactUnit unit(w.bytes());
      Bitstream bs;
      Bitstream::Init(unit.data.get(), unit.size, &bs);
      BitstreamSkipBits(&bs, uint32_t(skip));
      for (size_t i = 0; i < elements.size(); ++i) {
        const Element &e = elements[i];
        SCOPED_TRACE(testing::Message() << "round " << round << " skip " << skip << " element " << i);
        switch (e.op) {
          case Op::kBits: ASSERT_EQ(BitstreamReadBits(&bs, e.n), e.value); break;
          case Op::kLong: ASSERT_EQ(BitstreamReadLong(&bs, e.n), e.value); break;
          case Op::kUe: ASSERT_EQ(BitstreamReadUe(&bs), e.value); break;
          case Op::kSe: ASSERT_EQ(BitstreamReadSe(&bs), int64_t(e.value)); break;
        }
        ASSERT_LT(bs.bitOffset, 8);
      }
      EXPECT_EQ(BitstreamBitPosition(&bs), w.bits());
      EXPECT_FALSE(BitstreamOverrun(&bs));
    }
  }
}

TEST(BitReader, ExpGolombCodes) {
  struct Case {
    std::vector<uint8_t> bytes;
    int skip;
    uint32_t ue;
    uint64_t endBit;
  };
  const Case cases[] = {
      {{0x80}, 0, 0, 1},              // 1
      {{0x1E}, 0, 14, 7},             // 0001111
      {{0x00, 0x00, 0x80, 0x00, 0x00}, 0, 0xFFFF, 33},  // 16 zeros, 1, 16 info bits of 0
      // 13 leading zeros read at bit offset 7: every info bit counts.
      {{0x00, 0x00, 0x0F, 0xFF, 0xC0}, 7, (1u << 13) - 1 + 0x1FFF, 7 + 27},
      // The largest code: 31 zeros, 1, 31 ones.
      {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0, 0xFFFFFFFEu, 63},
  };
  for (const Case &c : cases) {
    ExactUnit unit(c.bytes);
    Bitstream bs;
    Bitstream::Init(unit.data.get(), unit.size, &bs);
    BitstreamSkipBits(&bs, uint32_t(c.skip));
    EXPECT_EQ(BitstreamReadUe(&bs), c.ue);
    EXPECT_EQ(BitstreamBitPosition(&bs), c.endBit);
  }
  const int32_t se[] = {0, 1, -1, 2, -2};
  for (uint32_t k = 0; k < 5; ++k) {
    BitBuilder w;
    w.ue(k).trailing();
    ExactUnit unit(w.bytes());
    Bitstream bs;
    Bitstream::Init(unit.data.get(), unit.size, &bs);
    EXPECT_EQ(BitstreamReadSe(&bs), se[k]) << "codeNum " << k;
  }
}

TEST(BitReader, ThirtyTwoBitFieldsAreExact) {
  BitBuilder w;
  w.u(3, 5).u(32, 0x80000001u).u(32, 1001).u(32, 60000);
  ExactUnit unit(w.bytes());
  Bitstream bs;
  Bitstream::Init(unit.data.get(), unit.size, &bs);
  EXPECT_EQ(BitstreamReadBits(&bs, 3), 5u);
  EXPECT_EQ(BitstreamReadLong(&bs, 32), 0x80000001u);
  EXPECT_EQ(BitstreamReadLong(&bs, 32), 1001u);
  EXPECT_EQ(BitstreamReadLong(&bs, 32), 60000u);
}

// Reads past the end see zeros, touch nothing outside the unit, report the
// overrun, and never move the position without bound.
TEST(BitReader, ReadsPastTheEndAreBounded) {
  for (uint32_t size = 0; size <= 6; ++size) {
    ExactUnit unit(std::vector<uint8_t>(size, 0xFF));
    Bitstream bs;
    Bitstream::Init(unit.data.get(), unit.size, &bs);
    BitstreamSkipBits(&bs, size * 8);
    EXPECT_FALSE(BitstreamOverrun(&bs));
    EXPECT_EQ(BitstreamReadBits(&bs, 25), 0u);
    EXPECT_TRUE(BitstreamOverrun(&bs));
    EXPECT_EQ(BitstreamReadUe(&bs), 0xFFFFFFFFu);  // 32 zero bits: no valid code
    for (int i = 0; i < 100; ++i) BitstreamSkipBits(&bs, 1u << 20);
    EXPECT_LE(uint64_t(bs.current - bs.start), uint64_t(size) + kBitstreamOverrunSlack);
    EXPECT_EQ(BitstreamBitsLeft(&bs), 0u);
  }
}

TEST(BitReader, AllZeroUnitIsTrimmedToNothing) {
  ExactUnit unit(std::vector<uint8_t>(5, 0));
  Bitstream bs;
  Bitstream::Init(unit.data.get(), unit.size, &bs);
  EXPECT_EQ(bs.trimmedSize, 0u);
  EXPECT_EQ(more_rbsp_data(&bs), 0u);
}

TEST(BitReader, MoreRbspData) {
  struct Case {
    std::vector<uint8_t> bytes;
    int skip;
    uint32_t expected;
  };
  const Case cases[] = {
      {{0x80}, 0, 0},              // only the stop bit
      {{0xC0}, 0, 1},              // one data bit before the stop bit
      {{0xC0}, 1, 0},              // ... read
      {{0x12, 0x80}, 0, 1},        // a whole byte before the last one
      {{0x12, 0x80}, 8, 0},
      {{0x12, 0x80, 0x00, 0x00}, 8, 0},  // cabac_zero_words do not count
      {{0x12, 0x80, 0x00, 0x00}, 16, 0}, // past the last non-zero byte
      {{0x12, 0x81}, 8, 1},        // bits before the stop bit in the last byte
      {{0x12, 0x81}, 15, 0},
  };
  for (const Case &c : cases) {
    ExactUnit unit(c.bytes);
    Bitstream bs;
    Bitstream::Init(unit.data.get(), unit.size, &bs);
    BitstreamSkipBits(&bs, uint32_t(c.skip));
    EXPECT_EQ(more_rbsp_data(&bs), c.expected) << "first byte " << int(c.bytes[0]) << " skip " << c.skip;
  }
}

TEST(BitReader, TrailingBitsAndAlignment) {
  ExactUnit unit({0xAB, 0xCD, 0xEF});
  Bitstream bs;
  Bitstream::Init(unit.data.get(), unit.size, &bs);
  BitstreamSkipBits(&bs, 3);
  BitstreamTrailingBits(&bs);
  EXPECT_EQ(BitstreamBitPosition(&bs), 8u);
  EXPECT_EQ(bs.window, 0xCDEF0000u);
  BitstreamTrailingBits(&bs);  // on a boundary: the stop bit, then the rest of its byte
  EXPECT_EQ(BitstreamBitPosition(&bs), 16u);
  BitstreamByteAlign(&bs);
  EXPECT_EQ(BitstreamBitPosition(&bs), 16u);
}

}  // namespace

// The cursor against the record's own element reads on random bytes: the
// same values, and after Store() the same record (position, pin past the end
// and window), also for reads that run far past the end of short units.
TEST(BitReader, CursorMatchesTheRecordReads) {
  twin::Rng rng(0xC0A5E77E);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes(size_t(rng.Range(0, 40)));
    for (uint8_t &b : bytes) {
      b = uint8_t(rng.Next());
      if (rng.Range(0, 3) == 0) b = 0;  // runs of zeros give long codes
    }
    if (round % 3 == 0) {  // Exp-Golomb codes of every length
      BitBuilder w;
      for (int i = rng.Range(1, 12); i > 0; --i) {
        const int magnitude = rng.Range(0, 32);
        const uint64_t v = magnitude ? (uint64_t(rng.Next()) >> (32 - magnitude)) : 0;
        w.ue(v > 0xFFFFFFFEull ? 0xFFFFFFFEull : v);
      }
      bytes = w.bytes();
    }
    ExactUnit unit(bytes);
    Bitstream ref;
    Bitstream::Init(unit.data.get(), unit.size, &ref);
    BitstreamSkipBits(&ref, uint32_t(rng.Range(0, 7)));
    Bitstream rec = ref;
    BitstreamCursor c(&rec);
    const int count = rng.Range(1, 60);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " element " << i);
      switch (rng.Range(0, 5)) {
        case 0: {
          const int n = rng.Range(0, 25);
          ASSERT_EQ(c.ReadBits(uint32_t(n)), BitstreamReadBits(&ref, n));
          break;
        }
        case 1: ASSERT_EQ(c.ReadFlag(), BitstreamReadFlag(&ref)); break;
        case 2: ASSERT_EQ(c.ReadUe(), BitstreamReadUe(&ref)); break;
        case 3: ASSERT_EQ(c.ReadSe(), BitstreamReadSe(&ref)); break;
        case 4: {
          const uint32_t n = uint32_t(rng.Range(0, 32));
          ASSERT_EQ(c.Peek32() >> 8, BitstreamPeekBits(&ref, 24));
          c.Skip(n);
          BitstreamSkipBits(&ref, n);
          break;
        }
        default: {  // hand the position back and take it up again
          c.Store(&rec);
          ASSERT_EQ(rec.current, ref.current);
          ASSERT_EQ(rec.bitOffset, ref.bitOffset);
          ASSERT_EQ(rec.window, ref.window);
          c = BitstreamCursor(&rec);
          break;
        }
      }
    }
    c.Store(&rec);
    EXPECT_EQ(rec.current, ref.current);
    EXPECT_EQ(rec.bitOffset, ref.bitOffset);
    EXPECT_EQ(rec.window, ref.window);
    EXPECT_EQ(BitstreamOverrun(&rec), BitstreamOverrun(&ref));
  }
}
