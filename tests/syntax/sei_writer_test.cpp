/*
 * Checks the bits of the buffering-period SEI writer and the payload size it codes and reports.
 * The size argument works both ways: with 0 the writer reports the size it found, and a nonzero
 * value is coded as given, so a caller passes the first result into a second write.
 */
#include "codec/syntax/sei_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/core/status.h"
#include "tests/syntax/support/header_gen.h"

namespace {

using headergen::Bits;
using headergen::Unit;
using headergen::WrittenBits;

// lengthMinus1 sets the width of both delays; the zeroed id codes as a single bit.
BufferingPeriodSEIRecord Record(uint32_t lengthMinus1, uint32_t delay, uint32_t offset) {
  BufferingPeriodSEIRecord r;
  std::memset(&r, 0, sizeof r);
  r.initial_cpb_removal_delay_length_minus1 = lengthMinus1;
  r.initial_cpb_removal_delay[0] = delay;
  r.initial_cpb_removal_delay_offset[0] = offset;
  return r;
}

// The encoder writes twice: the first pass learns the payload size that the
// second pass codes.
TEST(SeiWriterTest, BufferingPeriodSizeIsFixedByTheSecondPass) {
  BufferingPeriodSEIRecord record = Record(23, 0x123456, 0xABCDEF);
  Unit first;
  uint32_t size = 0;
  ASSERT_EQ(WriteBufferingPeriodSEI(&record, &first.writer, &size), kNoErr);
  // The payload is 1 + 24 + 24 = 49 bits. That is 6 whole bytes, which the first pass codes, but 7
  // once aligned.
  EXPECT_EQ(record.payloadSize, 6u);
  EXPECT_EQ(size, 7u);  // 49 bits and the alignment
  EXPECT_EQ(first.buffer[2], 6);

  Unit second;
  ASSERT_EQ(WriteBufferingPeriodSEI(&record, &second.writer, &size), kNoErr);
  EXPECT_EQ(size, 7u);
  Bits b;
  b.u(0x06, 8).u(0, 8).u(7, 8).ue(0).u(0x123456, 24).u(0xABCDEF, 24).u(1, 1).u(0, 6).u(0x80, 8);
  EXPECT_EQ(WrittenBits(second.writer), b.str());
  EXPECT_EQ(second.bytes(), 11u);
}

// Exp-Golomb codes have odd lengths, so the payload always ends off a byte
// boundary: here the alignment is the single bit_equal_to_one.
TEST(SeiWriterTest, GivenPayloadSizeIsCodedAsItStands) {
  BufferingPeriodSEIRecord record = Record(17, 5, 0x3FFFF);
  record.seq_parameter_set_id = 2;
  Unit unit;
  uint32_t size = 5;
  ASSERT_EQ(WriteBufferingPeriodSEI(&record, &unit.writer, &size), kNoErr);
  EXPECT_EQ(size, 5u);
  // 3 + 18 + 18 bits plus the one alignment bit make exactly 40, the 5 bytes given.
  EXPECT_EQ(WrittenBits(unit.writer), Bits().u(0x06, 8).u(0, 8).u(5, 8).ue(2).u(5, 18).u(0x3FFFF, 18).u(1, 1).u(0x80, 8).str());
}

TEST(SeiWriterTest, ThirtyTwoBitDelaysAreWrittenWhole) {
  BufferingPeriodSEIRecord record = Record(31, 0xFFFFFFFFu, 0x80000001u);
  Unit unit;
  uint32_t size = 0;
  ASSERT_EQ(WriteBufferingPeriodSEI(&record, &unit.writer, &size), kNoErr);
  // 1 + 32 + 32 = 65 bits align to 9 bytes, while this first pass codes 8.
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(WrittenBits(unit.writer),
            Bits().u(0x06, 8).u(0, 8).u(8, 8).ue(0).u(0xFFFFFFFFu, 32).u(0x80000001u, 32).u(1, 1).u(0, 6).u(0x80, 8).str());

  // Length 32 means 33-bit delays, which the 32-bit fields cannot hold.
  BufferingPeriodSEIRecord tooLong = Record(32, 0, 0);
  Unit refused;
  EXPECT_EQ(WriteBufferingPeriodSEI(&tooLong, &refused.writer, &size), kParamErr);
  EXPECT_EQ(BitWriterBitsWritten(&refused.writer), 0u);
}

}  // namespace
