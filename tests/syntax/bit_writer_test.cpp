/*
 * Checks the bit writer by running the same operations twice, once through the writer and once
 * through an independent expectation, and comparing the bits. Fixed cases compare against literal
 * strings of zeros and ones, while the sweep and the random runs feed a simple bit-per-entry model
 * in lockstep with the writer. The snapshot and capacity tests use a second writer or known bytes
 * instead. Each operation given to the writer must be mirrored on the model with the same width,
 * or the length check fails before the bytes are compared.
 */
#include "codec/syntax/bit_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/common/twin.h"

namespace {

// Reference model: the stream as a plain sequence of bits, one per entry.
class BitModel {
 public:
  // Appends the low n bits, most significant first. Higher bits of value are ignored, and n = 0
  // appends nothing.
  void Put(uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bits_.push_back((value >> i) & 1);
  }
  // Exp-Golomb code: codeNum + 1 in m + 1 bits after m zeros. For 14, v is 15 and m is 3, giving
  // 000 1111. The sum is taken in 64 bits because 2^32-1 becomes 2^32, which needs 33 bits after
  // 32 zeros.
  void UE(uint64_t codeNum) {
    const uint64_t v = codeNum + 1;
    unsigned m = 0;
    while ((v >> (m + 1)) != 0) m++;
    Put(0, m);
    Put(v, m + 1);
  }
  // Positive values map to odd code numbers and the rest to even ones: 1 gives 1, -1 gives 2, 2
  // gives 3. Widening first keeps -2 * v defined for -2^31, whose code number is 2^32.
  void SE(int32_t value) {
    const int64_t v = value;
    UE(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v));
  }
  // On a byte boundary this adds a whole byte, 0x80, not nothing.
  void Trailing() {
    bits_.push_back(1);
    while (bits_.size() % 8) bits_.push_back(0);
  }
  size_t size() const { return bits_.size(); }
  std::vector<uint8_t> Bytes() const {
    // Rounds up to whole bytes; the unused low bits of a partial last byte stay zero.
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); i++) {
      if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
  }

 private:
  std::vector<uint8_t> bits_;
};

// The first `count` bits of the buffer as a string of '0' and '1'.
std::string BitString(const uint8_t *data, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; i++) s += ((data[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

::testing::AssertionResult MatchesModel(const BitWriter &writer, const BitModel &model) {
  // Comparing lengths first catches a missing or extra zero at the end, which the zero-padded
  // bytes could hide.
  if (BitWriterBitsWritten(&writer) != model.size()) {
    return ::testing::AssertionFailure()
           << "writer has " << BitWriterBitsWritten(&writer) << " bits, model " << model.size();
  }
  const std::vector<uint8_t> expected = model.Bytes();
  // The partly filled last byte: only its written bits are defined, and they
  // are followed by zeros from the cache.
  return twin::SameBytes(writer.start, expected.data(), expected.size());
}

TEST(BitWriterTest, WritesTheCodesOfTheStandard) {
  // 8190 + 1 is 2^13 - 1, thirteen ones after twelve zeros. The next code number reaches 2^13 and
  // so grows by two bits, from 25 to 27.
  const std::string ue8190 = std::string(12, '0') + "1111111111111";
  const std::string ue8191 = std::string(13, '0') + "10000000000000";
  const std::string ueMax = std::string(32, '0') + "1" + std::string(32, '0');
  // -2^31 has code number 2^32, so 2^32 + 1 is written: 33 bits after 32 zeros, 65 in all.
  const std::string seMin = std::string(32, '0') + "1" + std::string(31, '0') + "1";
  // 2^31-1 has code number 2^32 - 3, so 2^32 - 2 is written: 31 ones and a zero after 31 zeros.
  const std::string seMax = std::string(31, '0') + std::string(31, '1') + "0";
  const struct {
    const char *name;
    void (*write)(BitWriter *);
    std::string bits;
  } cases[] = {
      {"ue 0", [](BitWriter *w) { WriteUE(w, 0); }, "1"},
      {"ue 1", [](BitWriter *w) { WriteUE(w, 1); }, "010"},
      {"ue 14", [](BitWriter *w) { WriteUE(w, 14); }, "0001111"},
      {"ue 8190", [](BitWriter *w) { WriteUE(w, 8190); }, ue8190},
      {"ue 8191", [](BitWriter *w) { WriteUE(w, 8191); }, ue8191},
      {"ue 2^32-1", [](BitWriter *w) { WriteUE(w, 0xFFFFFFFFu); }, ueMax},
      {"se 0", [](BitWriter *w) { WriteSE(w, 0); }, "1"},
      {"se 1", [](BitWriter *w) { WriteSE(w, 1); }, "010"},
      {"se -1", [](BitWriter *w) { WriteSE(w, -1); }, "011"},
      {"se 2", [](BitWriter *w) { WriteSE(w, 2); }, "00100"},
      {"se -2^31", [](BitWriter *w) { WriteSE(w, std::numeric_limits<int32_t>::min()); }, seMin},
      {"se 2^31-1", [](BitWriter *w) { WriteSE(w, std::numeric_limits<int32_t>::max()); }, seMax},
      {"te range 1 of 0", [](BitWriter *w) { WriteTE(w, 0, 1); }, "1"},
      {"te range 1 of 1", [](BitWriter *w) { WriteTE(w, 1, 1); }, "0"},
      {"te range 3 of 2", [](BitWriter *w) { WriteTE(w, 2, 3); }, "011"},
      {"trailing bits aligned", [](BitWriter *w) { WriteTrailingBits(w); }, "10000000"},
      {"trailing bits after 101", [](BitWriter *w) {
         PutBits(w, 5, 3);
         WriteTrailingBits(w);
         // The extra bit after the stop bit and its padding shows that writing can go on from the
         // boundary.
         PutBits(w, 1, 1);
       }, "101100001"},
      {"put bits keeps only the low bits", [](BitWriter *w) {
         PutBits(w, 1, 1);
         PutBits(w, 0xFFFFFFF0u, 3);
       }, "1000"},
  };
  for (const auto &c : cases) {
    uint8_t buffer[32] = {};
    BitWriter writer;
    BitWriter::Init(buffer, &writer);
    c.write(&writer);
    // The string is as long as the writer's own bit count, so a wrong length fails as well as a
    // wrong bit.
    EXPECT_EQ(BitString(buffer, BitWriterBitsWritten(&writer)), c.bits) << c.name;
  }
}

TEST(BitWriterTest, TrailingBitsLeaveTheWriterAligned) {
  uint8_t buffer[16] = {};
  BitWriter writer;
  BitWriter::Init(buffer, &writer);
  WriteTrailingBits(&writer);
  EXPECT_EQ(buffer[0], 0x80);
  EXPECT_EQ(writer.bitPos, 0);
  EXPECT_EQ(writer.cache, 0u);
  EXPECT_EQ(BitWriterBytesWritten(&writer), 1u);

  PutBits(&writer, 5, 3);
  WriteTrailingBits(&writer);
  // 101, the stop bit and four zeros make 1011 0000.
  EXPECT_EQ(buffer[1], 0xB0);
  EXPECT_EQ(BitWriterBytesWritten(&writer), 2u);
}

// Every width 1..32 at every starting bit position, with values whose unused
// high bits are set, against the bit model.
TEST(BitWriterTest, EveryFieldWidthAtEveryBitPosition) {
  twin::Rng rng(7);
  for (unsigned offset = 0; offset < 8; offset++) {
    for (unsigned n = 1; n <= 32; n++) {
      // The last value sets just the top bit of the field, and 1u just the bottom one, so a field
      // cut short at either end shows.
      const uint32_t values[] = {0u, 0xFFFFFFFFu, rng.Next(), rng.Next(), 1u, 1u << (n - 1)};
      for (uint32_t value : values) {
        uint8_t buffer[16];
        // A non-zero fill exposes bits that the writer merges into old contents or fails to store.
        std::memset(buffer, 0xEE, sizeof buffer);
        BitWriter writer;
        BitWriter::Init(buffer, &writer);
        BitModel model;
        // Takes the top offset bits of 0x5A, for example 010 for offset 3. Offset 0 gives a
        // zero-width write.
        PutBits(&writer, 0x5A >> (8 - offset), offset);
        model.Put(0x5A >> (8 - offset), offset);
        PutBits(&writer, value, n);
        model.Put(value, n);
        // A following field shows that the cache was left right.
        PutBits(&writer, 0x2D, 7);
        model.Put(0x2D, 7);
        ASSERT_TRUE(MatchesModel(writer, model)) << "offset " << offset << " width " << n << " value " << value;
      }
    }
  }
}

// Long random runs of every operation over the full 32-bit ranges.
TEST(BitWriterTest, RandomOperationsMatchTheModel) {
  for (uint64_t seed = 1; seed <= 40; seed++) {
    twin::Rng rng(seed);
    std::vector<uint8_t> buffer(16 * 1024 + 4, 0xCC);
    BitWriter writer;
    BitWriter::Init(buffer.data(), &writer);
    BitModel model;
    for (int op = 0; op < 600; op++) {
      // Values spread over every code length, not only the common short ones.
      const unsigned length = static_cast<unsigned>(rng.Range(0, 32));
      // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined.
      const uint32_t wide = length == 0 ? 0 : (rng.Next() >> (32 - length));
      switch (rng.Range(0, 5)) {
        case 0: {
          const unsigned n = static_cast<unsigned>(rng.Range(0, 32));
          const uint32_t value = rng.Next();
          PutBits(&writer, value, n);
          // The mask has the same limit: 1u << 32 is undefined, so a full-width value goes in as
          // it is.
          model.Put(n == 32 ? value : value & ((1u << n) - 1), n);
          break;
        }
        case 1:
        case 2:
          WriteUE(&writer, wide);
          model.UE(wide);
          break;
        case 3: {
          // Negating in unsigned arithmetic avoids signed overflow, and both signs are reached.
          const int32_t value = static_cast<int32_t>(rng.Bit() ? wide : 0u - wide);
          WriteSE(&writer, value);
          model.SE(value);
          break;
        }
        case 4: {
          const unsigned n = static_cast<unsigned>(rng.Range(0, 32));
          WriteZeroBits(&writer, n);
          model.Put(0, n);
          break;
        }
        case 5:
          if (rng.Range(0, 7) == 0) {
            WriteTrailingBits(&writer);
            model.Trailing();
          }
          break;
      }
      // This writer is given no capacity, so the test itself watches the room. The longest code is
      // 65 bits, so 600 operations stay below 39000 bits, far under the 131072 allowed here.
      ASSERT_LE(model.size(), 8 * (buffer.size() - 4));
    }
    ASSERT_TRUE(MatchesModel(writer, model)) << "seed " << seed;
  }
}

TEST(BitWriterTest, RestoringASnapshotRewindsTheWriter) {
  uint8_t rewound[32];
  uint8_t straight[32];
  std::memset(rewound, 0, sizeof rewound);
  std::memset(straight, 0, sizeof straight);
  BitWriter a;
  BitWriter b;
  BitWriter::Init(rewound, &a);
  BitWriter::Init(straight, &b);
  PutBits(&a, 0x5, 3);
  PutBits(&b, 0x5, 3);

  const BitWriterSnapshot snapshot = BitWriterSave(&a);
  PutBits(&a, 0xFFFFFFFFu, 20);
  PutBits(&a, 0xFFFFFFFFu, 20);
  EXPECT_EQ(BitWriterBitsWritten(&a), 43u);
  BitWriterRestore(&a, snapshot);
  EXPECT_EQ(BitWriterBitsWritten(&a), 3u);

  // The next writes overwrite what the 40 rewound bits stored.
  for (BitWriter *w : {&a, &b}) {
    // These writes take 8 and 33 bits, reaching bit 44 and so covering all 43 bits written before
    // the rewind; the trailing bits then fill the sixth byte.
    PutBits(w, 0x12, 8);
    WriteUE(w, 100000);
    WriteTrailingBits(w);
  }
  ASSERT_EQ(BitWriterBytesWritten(&a), BitWriterBytesWritten(&b));
  EXPECT_TRUE(twin::SameBytes(rewound, straight, BitWriterBytesWritten(&a)));
}

// A bounded writer stores nothing outside its capacity and reports when
// bits were dropped; up to the capacity the bytes are those of an
// unbounded writer.
TEST(BitWriterTest, BoundedWriterNeverStoresPastItsCapacity) {
  auto writeAll = [](BitWriter *w) {
    PutBits(w, 0x67, 8);
    WriteUE(w, 300);
    WriteSE(w, -77);
    PutBits(w, 0xABCDEF, 24);
    WriteUE(w, 0xFFFFFFFFu);
    WriteTrailingBits(w);
  };
  uint8_t reference[64] = {};
  BitWriter unbounded;
  BitWriter::Init(reference, &unbounded);
  writeAll(&unbounded);
  const size_t total = BitWriterBytesWritten(&unbounded);

  // The sequence takes 129 bits plus trailing bits, 17 bytes, so the capacities run from nothing
  // through an exact fit to five spare bytes.
  for (size_t capacity = 0; capacity <= total + 5; capacity++) {
    twin::GuardedBuffer buffer(capacity, capacity % 3);
    BitWriter writer;
    BitWriter::Init(buffer.data(), capacity, &writer);
    writeAll(&writer);
    EXPECT_TRUE(buffer.GuardsIntact()) << "capacity " << capacity;
    // The count goes on past the capacity, so a caller can learn the size the whole stream needs.
    EXPECT_EQ(BitWriterBytesWritten(&writer), total) << "capacity " << capacity;
    // An exact fit must not count as overflow.
    EXPECT_EQ(writer.overflow != 0, capacity < total) << "capacity " << capacity;
    const size_t kept = capacity < total ? capacity : total;
    EXPECT_TRUE(twin::SameBytes(buffer.data(), reference, kept)) << "capacity " << capacity;
  }
}

TEST(BitWriterTest, RestoringASnapshotClearsALaterOverflow) {
  uint8_t buffer[4] = {};
  BitWriter writer;
  BitWriter::Init(buffer, sizeof buffer, &writer);
  PutBits(&writer, 0xA, 4);
  const BitWriterSnapshot snapshot = BitWriterSave(&writer);
  // 4 + 32 bits exceed the 32 the buffer holds.
  PutBits(&writer, 0, 32);
  EXPECT_EQ(writer.overflow, 1);
  BitWriterRestore(&writer, snapshot);
  EXPECT_EQ(writer.overflow, 0);
  // After the rewind, 4 + 24 bits plus the stop bit and three zeros fill the four bytes exactly,
  // so a flag left over from before would be the one cause of an overflow here.
  PutBits(&writer, 0xBCDEF0, 24);
  WriteTrailingBits(&writer);
  EXPECT_EQ(writer.overflow, 0);
  const uint8_t expected[4] = {0xAB, 0xCD, 0xEF, 0x08};
  EXPECT_TRUE(twin::SameBytes(buffer, expected, 4));
}

}  // namespace
