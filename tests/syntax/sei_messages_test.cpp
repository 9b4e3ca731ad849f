// SEI message loop and the buffering-period, picture-timing and
// recovery-point interpreters on crafted units.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "codec/core/status.h"
#include "codec/syntax/param_sets.h"
#include "tests/syntax/support/crafted_units.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An SPS whose VUI has NAL HRD (two CPBs, 24-bit delays, time_offset_length
// 0), optional VCL HRD (one CPB) and pic_struct_present_flag.
SpsSpec HrdSps(bool vcl) {
  SpsSpec s;
  s.seq_parameter_set_id = 2;
  // vcl is captured by value because the callable is returned inside the spec and outlives this
  // function's parameter. BitBuilder's u() takes the width first and then the value.
  s.vui = [vcl](BitBuilder &w) {
    w.flag(0).flag(0).flag(0).flag(0).flag(0);
    auto hrd = [&w](int cnt) {
      w.ue(uint64_t(cnt)).u(4, 0).u(4, 0);
      // cnt is the count minus one, hence the <= in the loop: hrd(1) writes two CPB entries.
      for (int i = 0; i <= cnt; ++i) w.ue(100).ue(200).flag(0);
      w.u(5, 23).u(5, 23).u(5, 23).u(5, 0);
    };
    w.flag(1);
    hrd(1);
    w.flag(vcl);
    if (vcl) hrd(0);
    w.flag(0);          // low_delay_hrd_flag
    w.flag(1).flag(0);  // pic_struct_present_flag, no restriction
  };
  return s;
}

struct Message {
  uint32_t type;
  Bytes payload;
  int sizeAdjust = 0;  // coded payloadSize minus the payload's bytes
};

// Codes each type and size as a run of FF bytes worth 255 each plus a last byte below 255: 515
// becomes FF FF 05, and exactly 255 becomes FF 00. The 0x06 in front is the SEI NAL header.
Bytes SeiUnit(const std::vector<Message> &messages, bool trailing = true) {
  Bytes out = {0x06};
  for (const Message &m : messages) {
    uint32_t t = m.type;
    while (t >= 255) { out.push_back(0xFF); t -= 255; }
    out.push_back(uint8_t(t));
    // The sum must not be negative. As an unsigned number, -1 would be 4294967295 and the loop
    // below would append millions of FF bytes.
    uint32_t size = uint32_t(int(m.payload.size()) + m.sizeAdjust);
    while (size >= 255) { out.push_back(0xFF); size -= 255; }
    out.push_back(uint8_t(size));
    out.insert(out.end(), m.payload.begin(), m.payload.end());
  }
  if (trailing) out.push_back(0x80);
  return out;
}

// Writes consecutive 24-bit values, matching the delay length in HrdSps, so a test can tell from a
// stored number which field it came from. Four fields are a delay and an offset for each of two
// CPBs.
Bytes BufferingPeriod(uint64_t spsId, int fields, uint32_t base) {
  BitBuilder w;
  w.ue(spsId);
  for (int i = 0; i < fields; ++i) w.u(24, base + uint32_t(i));
  w.align();
  return w.take();
}

Bytes RecoveryPoint(uint64_t frames) {
  BitBuilder w;
  w.ue(frames).flag(1).flag(0).u(2, 0).align();
  return w.take();
}

// timestamps has to suit picStruct, which tells the decoder how many clock timestamps to expect:
// two for 4, three for 8. No time offset is written, since HrdSps sets its length to 0.
Bytes PictureTiming(uint32_t picStruct, int timestamps) {
  BitBuilder w;
  w.u(24, 1234).u(24, 77).u(4, picStruct);
  for (int i = 0; i < timestamps; ++i) {
    w.flag(1).u(2, 1).flag(0).u(5, 3).flag(1).flag(0).flag(0).u(8, 25);
    w.u(6, 10 + i).u(6, 20).u(5, 3);  // full timestamp
  }
  w.align();
  return w.take();
}

class SeiTest : public ::testing::Test {
 protected:
  void SetUp() override { UseSps(HrdSps(false)); }
  void UseSps(const SpsSpec &fields) {
    // The store comes from calloc, so state that no message has touched reads as zero, and Deleter
    // must release it with free. A second call drops the old store along with its SEI state.
    store_.reset(static_cast<ParamSetStore *>(std::calloc(1, sizeof(ParamSetStore))));
    Bytes sps = BuildSps(fields);
    ASSERT_EQ(DecodeSeqParamSet(sps.data(), uint32_t(sps.size()), store_.get(), nullptr), 0);
  }
  int Decode(const Bytes &unit) {
    // The copy has one uninitialised byte past the unit, so under a memory checker a read further
    // out than that byte is reported.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[unit.size() + 1]);
    std::copy(unit.begin(), unit.end(), exact.get());
    int32_t done = 0;
    int r = DecodeSEIMessages(exact.get(), uint32_t(unit.size()), store_.get(), &done);
    // done must be 1 whatever the result, so this also holds for the units that fail and for the
    // empty one.
    EXPECT_EQ(done, 1);
    return r;
  }
  struct Deleter {
    void operator()(ParamSetStore *s) const { std::free(s); }
  };
  std::unique_ptr<ParamSetStore, Deleter> store_;
};

TEST_F(SeiTest, BufferingPeriodAndPictureTiming) {
  // The order counts: the buffering period makes SPS 2 active, and the picture timing needs that
  // SPS to know the width of its delay fields.
  ASSERT_EQ(Decode(SeiUnit({{0, BufferingPeriod(2, 4, 500)}, {1, PictureTiming(4, 2)}})), 0);
  const SeiState &s = store_->sei;
  EXPECT_EQ(s.bpSeqParamSetId, 2u);
  EXPECT_EQ(s.initial_cpb_removal_delay[0], 500u);
  EXPECT_EQ(s.initial_cpb_removal_delay_offset[0], 501u);
  EXPECT_EQ(s.initial_cpb_removal_delay[1], 502u);
  EXPECT_EQ(s.initial_cpb_removal_delay_offset[1], 503u);
  EXPECT_EQ(store_->activeSPSId, 2);
  EXPECT_EQ(store_->activeSPSIdSet, 1u);
  EXPECT_EQ(s.cpb_removal_delay, 1234u);
  EXPECT_EQ(s.dpb_output_delay, 77u);
  EXPECT_EQ(s.pic_struct, 4u);
  EXPECT_EQ(s.clock_timestamp_flag[0], 1u);
  EXPECT_EQ(s.clock_timestamp_flag[1], 1u);
  EXPECT_EQ(s.clock_timestamp_flag[2], 0u);
  EXPECT_EQ(s.seconds_value, 11u);  // the last timestamp wins
  EXPECT_EQ(s.n_frames, 25u);
}

TEST_F(SeiTest, BothHrdsShareTheDelayArrays) {
  UseSps(HrdSps(true));
  // The one HRD record holds the VCL count (one CPB), so each pass reads
  // one pair and the VCL pair replaces the NAL one.
  ASSERT_EQ(Decode(SeiUnit({{0, BufferingPeriod(2, 4, 10)}})), 0);
  // The payload holds 10 and 11 as the NAL pair and 12 and 13 as the VCL pair.
  EXPECT_EQ(store_->sei.initial_cpb_removal_delay[0], 12u);
  EXPECT_EQ(store_->sei.initial_cpb_removal_delay_offset[0], 13u);
}

// A malformed unit or size gives -8969, while a buffering period that cannot be interpreted gives
// -1. The cases run on one store, so state left by one is still there for the next.
TEST_F(SeiTest, Results) {
  struct Case {
    const char *what;
    Bytes unit;
    int result;
  };
  // In the "one byte long" case the coded size 2 also covers the 05 that starts the next message.
  // Reading on from there gives type 3 and size 17 with only three bytes left. In the last
  // buffering period case, 3 + 4 * 24 = 99 bits need 13 bytes but the size says 11.
  const Case cases[] = {
      {"recovery point, exact size", SeiUnit({{6, RecoveryPoint(0)}}), 0},
      {"recovery point one byte long", SeiUnit({{6, RecoveryPoint(0), 1}, {5, Bytes(3, 0x11)}}), -8969},
      {"recovery point one byte short", SeiUnit({{6, RecoveryPoint(300), -1}}), -8969},
      {"buffering period for an SPS not stored", SeiUnit({{0, BufferingPeriod(3, 4, 0)}, {6, RecoveryPoint(9)}}), -1},
      {"buffering period id 32", SeiUnit({{0, BufferingPeriod(32, 4, 0)}}), -1},
      {"buffering period larger than its size", SeiUnit({{0, BufferingPeriod(2, 4, 0), -2}}), -1},
      {"payload beyond the unit", SeiUnit({{5, Bytes(4, 1), 10}}, false), -8969},
      {"payload type FF FF 05 is skipped", SeiUnit({{515, Bytes(2, 0x80)}, {6, RecoveryPoint(4)}}), 0},
      {"unit ends after a payload", SeiUnit({{6, RecoveryPoint(4)}}, false), 0},
      {"header cut after FF bytes", Bytes{0x06, 0xFF, 0xFF}, -8969},
      {"wrong type", Bytes{0x05, 0x06, 0x01, 0x00, 0x80}, -8969},
      {"forbidden bit", Bytes{0x86, 0x06, 0x01, 0x00, 0x80}, -8969},
  };
  for (const Case &c : cases) EXPECT_EQ(Decode(c.unit), c.result) << c.what;
  // An empty unit has no header byte to check and counts as success.
  EXPECT_EQ(Decode({}), 0);
}

// Every message resumes after its payload, whatever its interpreter read.
TEST_F(SeiTest, MessagesResumeAfterTheirPayload) {
  // A buffering period with a spare byte that looks like a message header.
  Bytes bp = BufferingPeriod(2, 4, 0);
  // Resuming at the spare byte would read it as type 6 and the real type byte after it as size 6,
  // more than the unit has left. The counts 7, 8, 11 and 12 differ so that a stale value cannot
  // pass.
  bp.push_back(0x06);
  ASSERT_EQ(Decode(SeiUnit({{0, bp}, {6, RecoveryPoint(7)}})), 0);
  EXPECT_EQ(store_->sei.recovery_frame_cnt, 7u);
  // A picture timing read without an SPS (unknown active id) is skipped.
  store_->activeSPSId = 9;
  ASSERT_EQ(Decode(SeiUnit({{1, PictureTiming(0, 1)}, {6, RecoveryPoint(8)}})), 0);
  EXPECT_EQ(store_->sei.recovery_frame_cnt, 8u);
  // A picture timing whose size is larger than what it reads.
  store_->activeSPSId = 2;
  ASSERT_EQ(Decode(SeiUnit({{1, PictureTiming(0, 0), 0}, {5, Bytes(20, 0)}, {6, RecoveryPoint(11)}})), 0);
  EXPECT_EQ(store_->sei.recovery_frame_cnt, 11u);
  Bytes pt = PictureTiming(0, 0);
  // The two extra bytes look like the header of a recovery point of size 1.
  pt.insert(pt.end(), {0x06, 0x01});
  ASSERT_EQ(Decode(SeiUnit({{1, pt}, {6, RecoveryPoint(12)}})), 0);
  EXPECT_EQ(store_->sei.recovery_frame_cnt, 12u);
}

TEST_F(SeiTest, TruncatedUnitsFail) {
  Bytes full = SeiUnit({{0, BufferingPeriod(2, 4, 9)}, {1, PictureTiming(8, 3)}, {6, RecoveryPoint(3)}});
  ASSERT_EQ(Decode(full), 0);
  // Tries every cut from the bare NAL header up to two bytes short of the full unit. Some prefixes
  // end at a message boundary and decode as complete, so 0 is accepted beside the two error codes.
  for (size_t cut = 1; cut + 1 < full.size(); ++cut) {
    int r = Decode(Bytes(full.begin(), full.begin() + cut));
    EXPECT_TRUE(r == 0 || r == -8969 || r == -1) << cut;
  }
}

}  // namespace
