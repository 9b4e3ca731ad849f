// Pass data kept with the host between passes, and the rate scale of a pass.
#include "component/comp_passes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/core/memory.h"
#include "component/comp_encode.h"
#include "component/frame_queue.h"
#include "component/usage_presets.h"
#include "jvtlib/params.h"
#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "tests/component/support/option_text_encoder.h"
#include "tests/host/host_routines_fixture.h"

namespace {

class PassData : public HostRoutines {
 protected:
  void SetUp() override {
    HostRoutines::SetUp();
    storage_ = host_->createPassStorage();
  }
  void TearDown() override {
    host_->release(storage_);
    HostRoutines::TearDown();
  }
  HostRef storage_ = 0;
};

TEST_F(PassData, StoredAsLengthAndPayload) {
  std::vector<uint8_t> picture(1234);
  for (size_t i = 0; i < picture.size(); i++) picture[i] = uint8_t(i * 7);
  ASSERT_EQ(StorePassDataForFrame(storage_, 5, kPassDataBytes, uint32_t(picture.size()), picture.data()), 0);
  HostRef data = 0;
  ASSERT_EQ(DRXCompressorSessionFetchPassData(storage_, 5, kPassDataBytes, &data), 0u);
  ASSERT_EQ(WBDataGetLength(data), 1238u);
  const uint8_t *bytes = WBDataGetBytePtr(data);
  EXPECT_EQ(bytes[0], 0xd2);
  EXPECT_EQ(bytes[1], 0x04);
  EXPECT_EQ(bytes[2], 0x00);
  EXPECT_EQ(bytes[3], 0x00);
  EXPECT_EQ(bytes[4], picture[0]);
  WBRelease(data);

  std::vector<uint8_t> back(2000);
  uint32_t length = 99;
  ClearLog();
  EXPECT_EQ(FetchPassDataForFrame(storage_, 5, kPassDataBytes, uint32_t(back.size()), &length, back.data()), 0);
  ASSERT_EQ(length, 1234u);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), back.begin()));
  // The host copies the payload out of its object.
  size_t copies = 0;
  for (size_t i = 0; i < control_->callLogCount(); i++) {
    const MorvatineCallRecord r = Logged(i);
    if (r.selector != kHostSelector_CopyBytes) continue;
    copies++;
    EXPECT_EQ(r.args[1], reinterpret_cast<HostWord>(back.data()));
    EXPECT_EQ(r.args[2], 1234u);
  }
  EXPECT_EQ(copies, 1u);
}

TEST_F(PassData, MissingOrUnfitEntriesGiveLengthZero) {
  std::vector<uint8_t> back(64);
  uint32_t length = 99;
  EXPECT_EQ(FetchPassDataForFrame(storage_, 7, kPassDataInfo, 64, &length, back.data()), 0);
  EXPECT_EQ(length, 0u) << "never stored";
  const std::vector<uint8_t> picture(100, 1);
  ASSERT_EQ(StorePassDataForFrame(storage_, 7, kPassDataBytes, 100, picture.data()), 0);
  length = 99;
  EXPECT_EQ(FetchPassDataForFrame(storage_, 7, kPassDataBytes, 64, &length, back.data()), 0);
  EXPECT_EQ(length, 0u) << "longer than the destination";
  // A length word beyond the object's bytes.
  const HostRef data = WBDataCreateMutable(0, 0);
  WBDataSetLength(data, 8);
  const uint8_t lie[4] = {0xff, 0xff, 0, 0};
  WBDataReplaceBytes(data, WBRange{0, 4}, lie, 4);
  ASSERT_EQ(DRXCompressorSessionStorePassData(storage_, 8, kPassDataBytes, data), 0u);
  WBRelease(data);
  length = 99;
  std::vector<uint8_t> large(1 << 17);
  EXPECT_EQ(FetchPassDataForFrame(storage_, 8, kPassDataBytes, uint32_t(large.size()), &length, large.data()), 0);
  EXPECT_EQ(length, 0u) << "shorter than its length word";
}

// One frame's pass data through the host, in the calls the store and the
// fetch make: the stored object is the little-endian byte count followed by
// the bytes, the frame's key reaches the host whole (beyond 32 bits too),
// and only what the object and the destination hold comes back.
TEST_F(PassData, TheHostSequenceOfOneFramesEntries) {
  uint8_t picture[100];
  for (int i = 0; i < 100; ++i) picture[i] = uint8_t(3 * i + 1);
  struct Case {
    const char *name;
    int64_t frame;
    uint32_t kind;
    uint32_t stored;  // bytes stored, or ~0u for none
    uint32_t capacity;
    uint32_t fetched;
  };
  const Case cases[] = {
      {"100 bytes", 7, kPassDataBytes, 100, 1000, 100},
      {"no bytes", 7, kPassDataInfo, 0, 64, 0},
      {"a frame index beyond 32 bits", int64_t(1) << 33, kPassDataBytes, 100, 1000, 100},
      {"a missing key", 8, kPassDataBytes, ~0u, 1000, 0},
      {"more bytes than the destination holds", 9, kPassDataBytes, 100, 64, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored != ~0u) {
      ClearLog();
      ASSERT_EQ(StorePassDataForFrame(storage_, c.frame, c.kind, c.stored, picture), 0);
      // The bytes are put in only when there are any.
      std::vector<HostSelector> order = {kHostSelector_WBDataCreateMutable, kHostSelector_WBDataSetLength,
                                         kHostSelector_WBDataReplaceBytes};
      if (c.stored != 0) order.push_back(kHostSelector_WBDataReplaceBytes);
      order.insert(order.end(), {kHostSelector_SessionStorePassData, kHostSelector_WBRelease});
      ASSERT_EQ(Calls(), order);
      EXPECT_EQ(Logged(1).args[1], c.stored + 4) << "the object's length";
      // Each replacement hands over the addresses of the object, of its
      // range, of the bytes' address and of the count.
      const MorvatineCallRecord prefix = Logged(2);
      ASSERT_EQ(prefix.seenCount, 4u);
      EXPECT_EQ(prefix.seen[1], 0u);
      EXPECT_EQ(prefix.seen[2], 4u);
      EXPECT_EQ(prefix.seen[3], 4u);
      if (c.stored != 0) {
        const MorvatineCallRecord bytes = Logged(3);
        ASSERT_EQ(bytes.seenCount, 4u);
        EXPECT_EQ(bytes.seen[1], 4u);
        EXPECT_EQ(bytes.seen[2], c.stored);
        EXPECT_EQ(bytes.seen[3], c.stored);
      }
      const MorvatineCallRecord store = Logged(order.size() - 2);
      EXPECT_EQ(store.seen[1], HostWord(c.frame));
      HostRef data = 0;
      ASSERT_EQ(DRXCompressorSessionFetchPassData(storage_, c.frame, c.kind, &data), 0u);
      ASSERT_EQ(WBDataGetLength(data), c.stored + 4);
      const uint8_t *object = WBDataGetBytePtr(data);
      EXPECT_EQ(object[0] | object[1] << 8 | object[2] << 16 | uint32_t(object[3]) << 24, c.stored);
      EXPECT_EQ(std::memcmp(object + 4, picture, c.stored), 0);
      WBRelease(data);
    }
    uint8_t fetched[1000] = {};
    uint32_t length = 99;
    ClearLog();
    EXPECT_EQ(FetchPassDataForFrame(storage_, c.frame, c.kind, c.capacity, &length, fetched), 0);
    EXPECT_EQ(length, c.fetched);
    EXPECT_EQ(std::memcmp(fetched, picture, c.fetched), 0);
    if (c.stored == ~0u) {
      EXPECT_EQ(Calls(), std::vector<HostSelector>{kHostSelector_SessionFetchPassData}) << "no object, no release";
    } else {
      const std::vector<HostSelector> copied = {kHostSelector_SessionFetchPassData, kHostSelector_WBDataGetLength,
                                                kHostSelector_WBDataGetBytePtr, kHostSelector_CopyBytes,
                                                kHostSelector_WBRelease};
      std::vector<HostSelector> order = copied;
      if (c.fetched == 0) order.erase(order.begin() + 3);  // nothing to copy
      EXPECT_EQ(Calls(), order);
    }
  }
  EXPECT_EQ(host_->passDataCount(storage_), 4u);
}

TEST_F(PassData, FramePassDataBothKinds) {
  const std::vector<uint8_t> picture(300, 9);
  uint8_t info[kJVTLibCompFrameInfoBytes] = {};
  info[1] = 5;
  ASSERT_EQ(StoreFramePassData(storage_, 3, 300, picture.data(), kJVTLibCompFrameInfoBytes, info), 0);
  EXPECT_EQ(host_->passDataCount(storage_), 2u);
  std::vector<uint8_t> bytes(1000);
  uint8_t infoBack[kJVTLibCompFrameInfoBytes] = {};
  uint32_t byteCount = 0, infoSize = 0;
  EXPECT_EQ(GetPerFrameCachedData(storage_, 3, 1000, &byteCount, &infoSize, infoBack, bytes.data()), 0);
  EXPECT_EQ(byteCount, 300u);
  EXPECT_EQ(infoSize, kJVTLibCompFrameInfoBytes);
  EXPECT_EQ(infoBack[1], 5);
  EXPECT_EQ(GetPerFrameCachedData(storage_, 3, 1000, &byteCount, &infoSize, nullptr, nullptr), 0);
  EXPECT_EQ(byteCount, 0u);
  EXPECT_EQ(infoSize, 0u);
}

TEST_F(PassData, ReleasingAFrameNeedsItsInformation) {
  JVTCompGlob glob{};
  const HostRef frame = host_->createSourceFrame(0, 2002, 1001, 30000, 0, 0);
  ASSERT_EQ(AddFrameToQueue(&glob, frame), 0);
  uint8_t info[kJVTLibCompFrameInfoBytes] = {};
  HostRef released = 1;
  EXPECT_EQ(ReleaseAFrame(&glob, info, 0, &released), kComponentParamErr);
  EXPECT_EQ(glob.queuedFrameCount, 1);
  info[20] = 2002 & 0xff;  // the display time, little-endian at byte 20
  info[21] = 2002 >> 8;
  EXPECT_EQ(ReleaseAFrame(&glob, info, kJVTLibCompFrameInfoBytes, &released), 0);
  EXPECT_EQ(released, frame);
  EXPECT_EQ(glob.queuedFrameCount, 0);
  host_->release(frame);
}

// The answer to the between-passes request by the state of the instance:
// the counting pass ends once it counted frames; bit 0x10 goes once an
// encoder exists; an encoder without passes has none further.
TEST_F(PassData, BetweenPassesAnswers) {
  const struct {
    int32_t countingPass, counted;
    bool encoder;
    uint32_t next;
    int32_t countingAfter;
  } cases[] = {
      {1, 250, false, 0x1c, 0}, {1, 250, true, 0x0c, 0}, {1, 0, false, 0x16, 1},
      {1, 0, true, 0x06, 1},    {0, 10, false, 0x1c, 0}, {0, 10, true, 0x0d, 0},
  };
  for (const auto &c : cases) {
    JVTCompGlob glob{};
    glob.countingPass = c.countingPass;
    glob.numberOfFramesToEncode = c.counted;
    if (c.encoder) {
      ASSERT_TRUE(NewEncoderFromOptionText(OptionTextKind::DefaultSinglePass, 176, 144, 0, &glob.encoder));
    }
    uint8_t done = 0;
    uint32_t next = 0;
    EXPECT_EQ(JVTCompProcessBetweenPasses(&glob, storage_, &done, &next), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(next, c.next) << c.countingPass << " " << c.counted << " " << c.encoder;
    EXPECT_EQ(glob.countingPass, c.countingAfter);
    EXPECT_EQ(glob.multiPassStorage, storage_);
    if (glob.encoder != nullptr) JVTLibCompDispose(glob.encoder);
  }
  JVTCompGlob glob{};
  uint32_t next = 7;
  EXPECT_EQ(JVTCompProcessBetweenPasses(&glob, storage_, nullptr, &next), kComponentParamErr);
  EXPECT_EQ(next, 7u);
}

// The counting pass only sets the share of work of the pass; its end does
// nothing.
TEST_F(PassData, CountingPassBeginAndEnd) {
  JVTCompGlob glob{};
  glob.countingPass = 1;
  EXPECT_EQ(JVTCompBeginPass(&glob, 0x1c, 0, storage_), 0);
  EXPECT_FLOAT_EQ(glob.rateScale, 0.1f);
  EXPECT_EQ(glob.multiPassStorage, 0u);
  EXPECT_EQ(glob.encoder, nullptr);
  EXPECT_EQ(JVTCompEndPass(&glob, 0), 0);
}

// The output pass replays the stored pictures in decode order; the end of
// the pass drains every one still stored, not only the next, so that no
// frame whose picture was stored is let go unemitted.
TEST_F(PassData, EndOfTheOutputPassEmitsEveryStoredPicture) {
  JVTCompGlob glob{};
  ASSERT_TRUE(NewEncoderFromOptionText(OptionTextKind::MultiPass, 176, 144, 3, &glob.encoder));
  ASSERT_EQ(JVTLibCompEndPasses(glob.encoder), 0);
  glob.multiPassStorage = storage_;
  glob.session = host_->createSession();
  glob.codedBufferSize = 1000;
  // Decode order 0, 2, 1 in display order.
  const int32_t times[3] = {0, 2002, 1001};
  for (int i = 0; i < 3; i++) {
    uint8_t info[kJVTLibCompFrameInfoBytes] = {};
    info[1] = 2;  // an I slice
    info[2] = i == 0;
    info[20] = uint8_t(times[i]);
    info[21] = uint8_t(times[i] >> 8);
    const std::vector<uint8_t> picture(40, uint8_t(i + 1));
    ASSERT_EQ(StoreFramePassData(storage_, i, 40, picture.data(), kJVTLibCompFrameInfoBytes, info), 0);
  }
  HostRef frames[3];
  for (int f = 0; f < 3; f++) {
    frames[f] = host_->createSourceFrame(0, f * 1001, 1001, 30000, 0, uint32_t(f));
    ASSERT_EQ(AddFrameToQueue(&glob, frames[f]), 0);
  }
  EXPECT_EQ(JVTCompEndPass(&glob, 0), 0);
  EXPECT_EQ(host_->emittedCount(glob.session), 3u);
  EXPECT_EQ(host_->droppedCount(glob.session), 0u);
  EXPECT_EQ(glob.queuedFrameCount, 0);
  EXPECT_EQ(glob.passDecodeOrderIndex, 4);
  JVTLibCompDispose(glob.encoder);
  for (HostRef f : frames) host_->release(f);
  host_->release(glob.session);
}

TEST(RateScale, WeightOfTheNextPassOverWhatIsLeft) {
  const struct {
    uint32_t prepass, fast, slow, output;
    float scale;
  } cases[] = {
      {1, 0, 2, 1, 0.3f / 1.7f}, {0, 0, 0, 1, 1.0f}, {0, 2, 0, 1, 0.3f / 0.8f}, {0, 0, 0, 0, 1.0f}, {0, 0, 1, 1, 0.75f},
  };
  for (const auto &c : cases) {
    JVTLibCompProgressStatus p{{0.1f, 0.3f, 0.3f, 0.6f, 0.2f}, c.prepass, c.fast, c.slow, c.output};
    float scale = 0;
    EXPECT_EQ(ComputeWeightedRateScale(&p, &scale), 0);
    EXPECT_NEAR(scale, c.scale, 1e-6) << c.prepass << c.fast << c.slow << c.output;
  }
}

}  // namespace
