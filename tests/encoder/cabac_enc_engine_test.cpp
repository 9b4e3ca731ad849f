// The CABAC arithmetic encoder against the decoder's engine: every bin that
// goes in comes out, the context states agree on both sides, and the
// stream ends where the decoder expects it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/mb/cabac_engine.h"
#include "codec/syntax/bit_reader.h"
#include "tests/mb/support/entropy_test_coder.h"

namespace {

// One operation of a random script.
struct Op {
  enum Kind { kDecision, kBypass, kTerminate0 } kind;
  uint32_t ctxIdx;
  uint32_t bin;
};

// Bins skewed per context, so that states run towards both ends.
std::vector<Op> RandomScript(std::mt19937 &rng, size_t n) {
  std::vector<Op> ops;
  std::vector<double> p1(kNumCabacContexts);
  for (double &p : p1) p = std::uniform_real_distribution<double>(0, 1)(rng);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t kind = rng() % 16;
    if (kind == 0) {
      ops.push_back({Op::kTerminate0, 0, 0});
    } else if (kind < 4) {
      ops.push_back({Op::kBypass, 0, uint32_t(rng() & 1u)});
    } else {
      const uint32_t ctx = rng() % kNumCabacContexts;
      ops.push_back({Op::kDecision, ctx, std::uniform_real_distribution<double>(0, 1)(rng) < p1[ctx] ? 1u : 0u});
    }
  }
  return ops;
}

void Encode(CabacEncoder *enc, const std::vector<Op> &ops) {
  for (const Op &op : ops) {
    switch (op.kind) {
      case Op::kDecision: CabacEncodeBin(enc, op.bin, op.ctxIdx); break;
      case Op::kBypass: CabacEncodeBypass(enc, op.bin); break;
      case Op::kTerminate0: CabacEncodeTerminate(enc, 0); break;
    }
  }
}

::testing::AssertionResult DecodesTo(CabacDecInfo *dec, const std::vector<Op> &ops) {
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op &op = ops[i];
    uint32_t bin = 0;
    switch (op.kind) {
      case Op::kDecision: bin = CabacDecodeDecision(dec, &dec->contexts[op.ctxIdx]); break;
      case Op::kBypass: bin = CabacDecodeBypass(dec); break;
      case Op::kTerminate0: bin = CabacDecodeTerminate(dec); break;
    }
    if (bin != op.bin) return ::testing::AssertionFailure() << "operation " << i << " decoded " << bin;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameContexts(const CabacContext *a, const CabacContext *b) {
  for (int k = 0; k < kNumCabacContexts; ++k)
    if (a[k].pStateIdx != b[k].pStateIdx || a[k].valMPS != b[k].valMPS)
      return ::testing::AssertionFailure() << "ctxIdx " << k;
  return ::testing::AssertionSuccess();
}

// A slice's output buffer with the writer on it.
struct Output {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16, 0);
  BitWriter writer{};
  Output() { BitWriter::Init(bytes.data(), bytes.size(), &writer); }
  std::vector<uint8_t> Written() const {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(BitWriterBytesWritten(&writer)));
  }
};

// Ends a slice: end_of_slice_flag 1, flush, rbsp_trailing_bits.
void EndSlice(CabacEncoder *enc) {
  EndOfSliceFlag_AE_Push(enc, 1);
  ASSERT_EQ(CabacEncoderFlush(enc), kNoErr);
  WriteTrailingBits(enc->writer);
}

TEST(CabacEncEngine, RandomBinsDecodeWithTheDecoderEngine) {
  std::mt19937 rng(7);
  // Slice types and QPs of the context initialisation, with the number of
  // bits that precede the slice data.
  const struct {
    uint32_t sliceType, idc;
    int qp;
    uint32_t headerBits;
  } cases[] = {{2, 0, 0, 0}, {2, 0, 51, 3}, {0, 0, 26, 7}, {0, 2, 12, 1}, {1, 1, 40, 5}, {1, 0, 30, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "slice_type " << c.sliceType << " qp " << c.qp);
    Output out;
    PutBits(&out.writer, 0x55, c.headerBits);
    CabacEncoder enc{};
    CabacEncoderInit(&enc, &out.writer);
    // cabac_alignment_one_bit up to the boundary.
    EXPECT_EQ(out.writer.bitPos, 0);
    if (c.headerBits % 8) {
      EXPECT_EQ(out.bytes[c.headerBits / 8] & ((1u << (8 - c.headerBits % 8)) - 1),
                (1u << (8 - c.headerBits % 8)) - 1);
    }
    InitCabacEncoderContexts(&enc, c.sliceType, c.idc, c.qp);
    const std::vector<Op> ops = RandomScript(rng, 20000);
    Encode(&enc, ops);
    EndSlice(&enc);

    std::vector<uint8_t> data = out.Written();
    Bitstream bs;
    Bitstream::Init(data.data(), uint32_t(data.size()), &bs);
    BitstreamSkipBits(&bs, c.headerBits);
    CabacDecInfo dec{};
    InitCabacDecodingEngine(&dec, &bs);
    InitCabacContextsForSlice(&dec, c.sliceType, c.idc, int8_t(c.qp));
    ASSERT_TRUE(DecodesTo(&dec, ops));
    EXPECT_EQ(CabacDecodeTerminate(&dec), 1u);
    EXPECT_TRUE(SameContexts(dec.contexts, enc.contexts));
    // The decoder's last read is the stop bit; the alignment zeros end the unit.
    const uint64_t pos = BitstreamBitPosition(&bs);
    ASSERT_GT(pos, 0u);
    EXPECT_EQ((data[(pos - 1) / 8] >> (7 - (pos - 1) % 8)) & 1, 1);
    BitstreamByteAlign(&bs);
    EXPECT_EQ(BitstreamBitPosition(&bs), 8 * data.size());
  }
}

// I_PCM: the terminating bin of mb_type, the flush and the 1 bit before the
// alignment zeros, the samples, and the engine started again after them.
TEST(CabacEncEngine, RestartsAfterPcmSamples) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    Output out;
    CabacEncoder enc{};
    CabacEncoderInit(&enc, &out.writer);
    InitCabacEncoderContexts(&enc, 2, 0, 20 + round);
    const std::vector<Op> before = RandomScript(rng, 50 + rng() % 500);
    const std::vector<Op> after = RandomScript(rng, 50 + rng() % 500);
    uint8_t samples[384];
    for (uint8_t &s : samples) s = uint8_t(rng());
    Encode(&enc, before);
    CabacEncodeTerminate(&enc, 1);
    ASSERT_EQ(CabacEncoderFlush(&enc), kNoErr);
    PutBits(&out.writer, 1, 1);
    WriteZeroBits(&out.writer, (8u - out.writer.bitPos) & 7u);
    for (uint8_t s : samples) PutBits(&out.writer, s, 8);
    CabacEncoderInit(&enc, &out.writer);
    Encode(&enc, after);
    EndSlice(&enc);

    std::vector<uint8_t> data = out.Written();
    Bitstream bs;
    Bitstream::Init(data.data(), uint32_t(data.size()), &bs);
    CabacDecInfo dec{};
    InitCabacDecodingEngine(&dec, &bs);
    InitCabacContextsForSlice(&dec, 2, 0, int8_t(20 + round));
    ASSERT_TRUE(DecodesTo(&dec, before));
    ASSERT_EQ(CabacDecodeTerminate(&dec), 1u);
    BitstreamByteAlign(&bs);
    for (uint8_t s : samples) ASSERT_EQ(BitstreamReadBits(&bs, 8), s);
    InitCabacDecodingEngine(&dec, &bs);
    ASSERT_TRUE(DecodesTo(&dec, after));
    EXPECT_EQ(CabacDecodeTerminate(&dec), 1u);
    EXPECT_TRUE(SameContexts(dec.contexts, enc.contexts));
  }
}

// A trial encode saved and rewound leaves no trace: the slice's bytes, the
// engine and the writer equal those of a run that never made the trial.
TEST(CabacEncEngine, RewoundTrialLeavesNoTrace) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    const std::vector<Op> head = RandomScript(rng, rng() % 3000);
    const std::vector<Op> trial = RandomScript(rng, rng() % 3000);
    const std::vector<Op> tail = RandomScript(rng, rng() % 3000);

    Output plain;
    CabacEncoder a{};
    CabacEncoderInit(&a, &plain.writer);
    InitCabacEncoderContexts(&a, 0, 0, 30);
    Encode(&a, head);
    CabacEncoder aMid = a;
    Encode(&a, tail);
    EndSlice(&a);

    Output tried;
    CabacEncoder b{};
    CabacEncoderInit(&b, &tried.writer);
    InitCabacEncoderContexts(&b, 0, 0, 30);
    Encode(&b, head);
    CabacEncoder saved{};
    BitWriter savedWriter = tried.writer;
    CabacEncoderCopyState(&b, &saved, &savedWriter);
    const BitWriterSnapshot snapshot = BitWriterSave(&tried.writer);
    const uint32_t start = CabacEncoderBitsWritten(&b);
    Encode(&b, trial);
    EXPECT_GE(CabacEncoderBitsWritten(&b), start);
    CabacEncoderCopyState(&saved, &b, &tried.writer);
    BitWriterRestore(&tried.writer, snapshot);
    EXPECT_EQ(b.writer, &tried.writer);
    EXPECT_EQ(0, std::memcmp(&b.contexts, &aMid.contexts, sizeof(b.contexts)));
    EXPECT_EQ(b.codILow, aMid.codILow);
    EXPECT_EQ(b.codIRange, aMid.codIRange);
    EXPECT_EQ(b.bitsOutstanding, aMid.bitsOutstanding);
    EXPECT_EQ(b.firstBitFlag, aMid.firstBitFlag);
    Encode(&b, tail);
    EndSlice(&b);
    ASSERT_EQ(tried.Written(), plain.Written()) << "round " << round;
  }
}

// A counting engine gives, after every operation, the bit count and the
// context states of the writing one, writes no byte while counting, and a
// counted trial rewound leaves the stream as if it had never run. Also when
// counting is asked for before the first bit is decided (it starts writing
// then) and across a codeword's end.
TEST(CabacEncEngine, CountingTrialMatchesWriting) {
  std::mt19937 rng(23);
  for (int round = 0; round < 60; ++round) {
    const std::vector<Op> head = RandomScript(rng, round % 3 == 0 ? 0 : rng() % 2000);
    std::vector<Op> trial = RandomScript(rng, rng() % 3000);
    if (round % 2) {
      for (Op &op : trial)
        if (op.kind == Op::kDecision) op.ctxIdx %= 4;  // long straddles and carries
    }
    Output written;
    CabacEncoder w{};
    CabacEncoderInit(&w, &written.writer);
    InitCabacEncoderContexts(&w, 0, 0, 30);
    Output counted;
    CabacEncoder c{};
    CabacEncoderInit(&c, &counted.writer);
    InitCabacEncoderContexts(&c, 0, 0, 30);
    Encode(&w, head);
    Encode(&c, head);
    CabacEncoder saved = c;
    const BitWriterSnapshot snapshot = BitWriterSave(&counted.writer);
    CabacEncoderStartCounting(&c);
    const size_t bytesBefore = BitWriterBitsWritten(&counted.writer);
    for (size_t i = 0; i < trial.size(); ++i) {
      Encode(&w, {trial[i]});
      Encode(&c, {trial[i]});
      ASSERT_EQ(CabacEncoderBitsWritten(&c), CabacEncoderBitsWritten(&w)) << "round " << round << " op " << i;
    }
    EXPECT_EQ(0, std::memcmp(c.contexts, w.contexts, sizeof(c.contexts))) << "round " << round;
    if (!saved.firstBitFlag) {
      EXPECT_EQ(BitWriterBitsWritten(&counted.writer), bytesBefore) << "round " << round;
    }
    if (round % 4 == 1) {
      // A codeword ended while counting has the length of the written one.
      CabacEncodeTerminate(&w, 1);
      CabacEncodeTerminate(&c, 1);
      ASSERT_EQ(CabacEncoderFlush(&w), kNoErr);
      ASSERT_EQ(CabacEncoderFlush(&c), kNoErr);
      EXPECT_EQ(BitWriterBitsWritten(&counted.writer), BitWriterBitsWritten(&written.writer)) << "round " << round;
      continue;
    }
    CabacEncoderCopyState(&saved, &c, &counted.writer);
    BitWriterRestore(&counted.writer, snapshot);
    const std::vector<Op> tail = RandomScript(rng, rng() % 2000);
    Output plain;
    CabacEncoder p{};
    CabacEncoderInit(&p, &plain.writer);
    InitCabacEncoderContexts(&p, 0, 0, 30);
    Encode(&p, head);
    Encode(&p, tail);
    EndSlice(&p);
    Encode(&c, tail);
    EndSlice(&c);
    ASSERT_EQ(counted.Written(), plain.Written()) << "round " << round;
  }
}

// The arithmetic coder one bit at a time, as H.264 describes its encoding
// process: the test-side encoder of the entropy decoders' tests.
class BitAtATimeCoder {
 public:
  void Decision(CabacContext *ctx, uint32_t bin) { enc_.Decision(ctx, bin); }
  void Bypass(uint32_t bin) { enc_.Bypass(bin); }
  void Terminate0() { enc_.Terminate(0); }
  // The end of slice bin, the stop bit and the alignment zeros.
  void EndSlice() {
    enc_.Terminate(1);
    sink_.AlignZero();
  }
  // Bits written and bits still outstanding.
  uint32_t Count() const { return uint32_t(sink_.BitCount()) + enc_.Outstanding(); }
  std::vector<uint8_t> Bytes() const { return sink_.Bytes(); }

 private:
  entropytest::BitSink sink_;
  entropytest::CabacTestEncoder enc_{&sink_};
};

// Whole bytes and carries give the same bits and, after every bin, the same
// bit count (the trial coding's estimate) as the coder one bit at a time.
// Contexts near probability one half keep the interval straddling the middle,
// so that long outstanding runs and carries through 0xFF bytes occur.
TEST(CabacEncEngine, SameBitsAndCountsAsOneBitAtATime) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<Op> ops = RandomScript(rng, rng() % 4000);
    if (round % 2) {
      for (Op &op : ops)
        if (op.kind == Op::kDecision) op.ctxIdx = op.ctxIdx % 4;
    }
    Output out;
    CabacEncoder enc{};
    CabacEncoderInit(&enc, &out.writer);
    InitCabacEncoderContexts(&enc, 0, 0, 30);
    CabacContext refContexts[kNumCabacContexts];
    std::memcpy(refContexts, enc.contexts, sizeof(refContexts));
    if (round % 2) {
      for (int k = 0; k < 4; ++k) enc.contexts[k] = refContexts[k] = CabacContext{0, uint8_t(k & 1)};
    }
    BitAtATimeCoder ref;
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op &op = ops[i];
      switch (op.kind) {
        case Op::kDecision:
          CabacEncodeBin(&enc, op.bin, op.ctxIdx);
          ref.Decision(&refContexts[op.ctxIdx], op.bin);
          break;
        case Op::kBypass:
          CabacEncodeBypass(&enc, op.bin);
          ref.Bypass(op.bin);
          break;
        case Op::kTerminate0:
          CabacEncodeTerminate(&enc, 0);
          ref.Terminate0();
          break;
      }
      ASSERT_EQ(CabacEncoderBitsWritten(&enc), ref.Count()) << "round " << round << " operation " << i;
    }
    EndSlice(&enc);
    ref.EndSlice();
    ASSERT_EQ(out.Written(), ref.Bytes()) << "round " << round;
  }
}

// Long runs of 0xFF code bytes that a carry turns into zeros.
TEST(CabacEncEngine, CarryRunsThroughHeldBytes) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    Output out;
    CabacEncoder enc{};
    CabacEncoderInit(&enc, &out.writer);
    BitAtATimeCoder ref;
    // Bypass bins with the interval at the middle: 1 0 1 0 ... keeps low
    // straddling for as long as the pattern lasts.
    const int run = 8 + int(rng() % 120);
    for (int i = 0; i < 3 + round % 7; ++i) {
      const uint32_t bin = rng() & 1;
      CabacEncodeBypass(&enc, bin);
      ref.Bypass(bin);
    }
    for (int i = 0; i < run; ++i) {
      const uint32_t bin = uint32_t(i & 1) ^ uint32_t(round & 1);
      CabacEncodeBypass(&enc, bin);
      ref.Bypass(bin);
      ASSERT_EQ(CabacEncoderBitsWritten(&enc), ref.Count()) << "round " << round << " bin " << i;
    }
    for (int i = 0; i < 20; ++i) {
      const uint32_t bin = rng() & 1;
      CabacEncodeBypass(&enc, bin);
      ref.Bypass(bin);
    }
    EndSlice(&enc);
    ref.EndSlice();
    ASSERT_EQ(out.Written(), ref.Bytes()) << "round " << round;
  }
}

// The bits of single operations, from states set by hand.
TEST(CabacEncEngine, EdgeCasesOfTheOperations) {
  Output out;
  CabacEncoder enc{};
  CabacEncoderInit(&enc, &out.writer);
  EXPECT_EQ(BitWriterBitsWritten(&out.writer), 0u) << "no alignment bit on a byte boundary";

  // The very first decided bit is never written, its outstanding bits are.
  enc.codILow = 300, enc.codIRange = 128;
  CabacEncodeTerminate(&enc, 0);  // range 126: two doublings
  // 300 -> outstanding (low 44 -> 88), then 88 -> PutBit(0): first bit, so
  // only the outstanding 1 is written.
  EXPECT_EQ(enc.firstBitFlag, 0);
  EXPECT_EQ(CabacEncoderBitsWritten(&enc), 1u);
  {
    CabacEncoder ended = enc;
    EndSlice(&ended);
    EXPECT_EQ(out.bytes[0] >> 7, 1);
  }

  // Outstanding bits before the first decided bit wait; that bit (a 1 here,
  // never written) turns them into forty 0s.
  {
    Output first;
    CabacEncoder e{};
    CabacEncoderInit(&e, &first.writer);
    for (int i = 0; i < 40; ++i) {
      e.codILow = 256, e.codIRange = 255;
      CabacEncodeTerminate(&e, 0);  // 253: one doubling, low 256 -> outstanding
    }
    EXPECT_EQ(e.bitsOutstanding, 40u);
    EXPECT_EQ(CabacEncoderBitsWritten(&e), 40u);
    e.codILow = 600, e.codIRange = 255;
    CabacEncodeTerminate(&e, 0);
    EXPECT_EQ(e.firstBitFlag, 0);
    EXPECT_EQ(CabacEncoderBitsWritten(&e), 40u);
    EndSlice(&e);
    const std::vector<uint8_t> bytes = first.Written();
    ASSERT_GE(bytes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(bytes[i], 0) << i;
  }

  // Terminate 0 renormalises only below 256.
  enc.codIRange = 258, enc.codILow = 0;
  size_t bits = CabacEncoderBitsWritten(&enc);
  CabacEncodeTerminate(&enc, 0);
  EXPECT_EQ(enc.codIRange, 256u);
  EXPECT_EQ(CabacEncoderBitsWritten(&enc), bits);
  enc.codIRange = 257;
  CabacEncodeTerminate(&enc, 0);
  EXPECT_EQ(enc.codIRange, 510u);
  EXPECT_EQ(CabacEncoderBitsWritten(&enc), bits + 1);

  // The least probable symbol in state 0 swaps the most probable one.
  CabacContext ctx{0, 1};
  enc.codIRange = 300, enc.codILow = 0;
  CabacEncodeDecision(&enc, 0, &ctx);
  EXPECT_EQ(ctx.pStateIdx, 0);
  EXPECT_EQ(ctx.valMPS, 0);
  ctx = {62, 0};
  CabacEncodeDecision(&enc, 0, &ctx);
  EXPECT_EQ(ctx.pStateIdx, 62) << "the most probable symbol keeps state 62";
}

TEST(CabacEncEngine, AlignsWithOneBitsAfterAPartByte) {
  Output out;
  PutBits(&out.writer, 0, 3);
  CabacEncoder enc{};
  CabacEncoderInit(&enc, &out.writer);
  EXPECT_EQ(BitWriterBitsWritten(&out.writer), 8u);
  EXPECT_EQ(out.bytes[0], 0x1F);
}

// A bounded writer that runs out of room: nothing is stored past its end,
// the engine keeps going, and the flush reports it.
TEST(CabacEncEngine, StopsAtTheWritersCapacity) {
  for (size_t capacity : {0u, 1u, 3u, 17u, 100u}) {
    std::vector<uint8_t> bytes(capacity + 16, 0xA5);
    BitWriter w;
    BitWriter::Init(bytes.data(), capacity, &w);
    CabacEncoder enc{};
    CabacEncoderInit(&enc, &w);
    InitCabacEncoderContexts(&enc, 2, 0, 26);
    std::mt19937 rng{uint32_t(capacity)};
    Encode(&enc, RandomScript(rng, 4000));
    EndOfSliceFlag_AE_Push(&enc, 1);
    EXPECT_EQ(CabacEncoderFlush(&enc), kParamErr) << capacity;
    for (size_t i = capacity; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xA5) << "capacity " << capacity;
  }
}

}  // namespace
