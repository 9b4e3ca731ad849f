// Foundation objects (family 0x32) through their stubs: the attachments of a
// pixel buffer, and one frame's pass data in the call order of its callers.
// The pixel-buffer attributes and the reading of a source frame's gamma are
// the compressor's, tested with it.
#include <cstring>

#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "host/pixel_buffer_routines.h"
#include "tests/host/host_routines_fixture.h"

namespace {

constexpr int32_t kMemFull = -108;

TEST_F(HostRoutines, GuardedRoutinesReachTheHostWithTheirArgument) {
  const char text[] = "Width";
  const HostRef key = WBMakeConstantKey(text);
  EXPECT_EQ(Last().selector, kHostSelector_WBMakeConstantKey);
  EXPECT_EQ(Last().args[0], reinterpret_cast<HostWord>(text));
  EXPECT_EQ(WBMakeConstantKey("Width"), key) << "one key object per text";
  EXPECT_EQ(WBGetTypeID(key), uint32_t(kMorvatineType_Key));
  EXPECT_NE(WBLookupNamedConstant("kWBTypeArrayCallBacks"), nullptr);
  EXPECT_EQ(WBLookupNamedConstant("kWBTypeUnknown"), nullptr);
  EXPECT_EQ(WBNumberGetTypeID(), uint32_t(kMorvatineType_Number));
  EXPECT_EQ(host_->liveObjects(), 0u) << "keys are never freed and not counted";
}

TEST_F(HostRoutines, VariadicWrappersHandOverTheFixedWordsAndTheList) {
  // The stand-in serves neither routine: the log shows what reached it.
  WBVariadicWrapper483(11, 22, 33, 44u, 55u);
  MorvatineCallRecord record = Last();
  EXPECT_EQ(record.selector, kHostSelector_WBRoutine483);
  EXPECT_EQ(record.argCount, 4u);
  EXPECT_EQ(record.args[0], 11u);
  EXPECT_EQ(record.args[1], 22u);
  EXPECT_EQ(record.args[2], 33u);
  EXPECT_NE(record.args[3], 0u);
  WBVariadicWrapper521(1, 2, 3);
  record = Last();
  EXPECT_EQ(record.selector, kHostSelector_WBRoutine521);
  EXPECT_EQ(record.argCount, 4u);
}

// A pixel buffer keeps its own reference to an attachment, hands the same
// object back under the key it was set with, and gives it up when it goes;
// a number made from an integer reads back as a double.
TEST_F(HostRoutines, PixelBufferHoldsItsAttachmentAndNumbersReadAsDoubles) {
  struct Case {
    const char *name;
    int attach;  // 0 nothing, 1 a double, 2 an integer number, 3 a data object
    uint32_t type;
    double value;
  };
  const Case cases[] = {
      {"no attachment", 0, 0, 0.0},
      {"double", 1, kMorvatineType_Number, 1.8},
      {"integer number", 2, kMorvatineType_Number, 2.0},
      {"data object", 3, kMorvatineType_Data, 0.0},
  };
  const HostRef key = WBMakeConstantKey("WVImageBufferGammaLevel");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HostRef pb = control_->createPixelBuffer(64, 48, 0x32767579, 1);
    HostRef value = 0;
    const double gamma = 1.8;
    const int32_t two = 2;
    if (c.attach == 1) value = WBNumberCreate(0, kWBNumberType_Double, &gamma);
    if (c.attach == 2) value = WBNumberCreate(0, kWBNumberType_Int32, &two);
    if (c.attach == 3) value = WBDataCreateMutable(0, 0);
    if (value) {
      WVPixelBufferSetAttachment(pb, key, value, 1);
      WBRelease(value);  // the buffer holds it now
      EXPECT_EQ(host_->liveObjects(), 1u);
    }
    const HostRef attachment = WVPixelBufferGetAttachment(pb, key, 0);
    EXPECT_EQ(attachment, value);
    EXPECT_EQ(WVPixelBufferGetAttachment(pb, WBMakeConstantKey("Width"), 0), 0u) << "another key, no attachment";
    if (attachment) {
      EXPECT_EQ(WBGetTypeID(attachment), c.type);
    }
    if (c.type == kMorvatineType_Number) {
      double read = 0.0;
      WBNumberGetValue(attachment, kWBNumberType_Double, &read);
      EXPECT_EQ(read, c.value);
    }
    control_->disposePixelBuffer(pb);
    EXPECT_EQ(host_->liveObjects(), 0u) << "the buffer gives its attachment up";
  }
}

// One frame's pass data packed as the byte count followed by the bytes.
uint32_t StorePassData(HostRef storage, int64_t frame, uint32_t stream, const uint8_t *bytes, uint32_t count) {
  const HostRef data = WBDataCreateMutable(0, 0);
  if (!data) return uint32_t(kMemFull);
  WBDataSetLength(data, count + 4);
  WBDataReplaceBytes(data, {0, 4}, &count, 4);
  WBDataReplaceBytes(data, {4, count}, bytes, count);
  const uint32_t status = DRXCompressorSessionStorePassData(storage, frame, stream, data);
  WBRelease(data);
  return status;
}

// The bytes fetched, or 0 when there are none, when the object's stated
// count runs past its own length or does not fit the destination.
uint32_t FetchPassData(HostRef storage, int64_t frame, uint32_t stream, uint8_t *destination, uint32_t capacity) {
  HostRef data = 0;
  const uint32_t status = DRXCompressorSessionFetchPassData(storage, frame, stream, &data);
  uint32_t count = 0;
  if (int16_t(status) == 0 && data) {
    const uint32_t length = WBDataGetLength(data);
    const uint8_t *bytes = WBDataGetBytePtr(data);
    if (length >= 4) std::memcpy(&count, bytes, 4);
    if (length < 4 || count > length - 4 || count > capacity) count = 0;
    else HostCopyBytes(bytes + 4, destination, count);
  }
  if (data) WBRelease(data);
  return count;
}

TEST_F(HostRoutines, PassDataIsStoredAndFetchedAsCountAndBytes) {
  const HostRef storage = host_->createPassStorage();
  uint8_t picture[100];
  for (int i = 0; i < 100; ++i) picture[i] = uint8_t(3 * i + 1);
  struct Case {
    const char *name;
    int64_t frame;
    uint32_t stream;
    uint32_t stored;  // bytes stored, or ~0u for none
    uint32_t capacity;
    uint32_t fetched;
  };
  const Case cases[] = {
      {"100 bytes", 7, 0, 100, 1000, 100},
      {"no bytes", 7, 1, 0, 64, 0},
      {"a frame index beyond 32 bits", int64_t(1) << 33, 0, 100, 1000, 100},
      {"a missing key", 8, 0, ~0u, 1000, 0},
      {"more bytes than the destination holds", 9, 0, 100, 64, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored != ~0u) {
      ClearLog();
      ASSERT_EQ(StorePassData(storage, c.frame, c.stream, picture, c.stored), 0u);
      const std::vector<HostSelector> order = {
          kHostSelector_WBDataCreateMutable, kHostSelector_WBDataSetLength, kHostSelector_WBDataReplaceBytes,
          kHostSelector_WBDataReplaceBytes,  kHostSelector_SessionStorePassData, kHostSelector_WBRelease};
      EXPECT_EQ(Calls(), order);
      // The second replacement hands over the addresses of the object, of
      // the range (4, count), of the bytes' address and of the count.
      const MorvatineCallRecord replace = Logged(3);
      ASSERT_EQ(replace.seenCount, 4u);
      EXPECT_EQ(replace.seen[1], 4u);
      EXPECT_EQ(replace.seen[2], c.stored);
      EXPECT_EQ(replace.seen[3], c.stored);
      const MorvatineCallRecord store = Logged(4);
      EXPECT_EQ(store.seen[1], HostWord(c.frame));
    }
    uint8_t fetched[1000] = {};
    ClearLog();
    EXPECT_EQ(FetchPassData(storage, c.frame, c.stream, fetched, c.capacity), c.fetched);
    EXPECT_EQ(std::memcmp(fetched, picture, c.fetched), 0);
    if (c.stored == ~0u) {
      EXPECT_EQ(Calls(), std::vector<HostSelector>{kHostSelector_SessionFetchPassData}) << "no object, no release";
      HostRef data = 0;
      EXPECT_EQ(int16_t(DRXCompressorSessionFetchPassData(storage, c.frame, c.stream, &data)),
                int16_t(kMorvatineNotFoundErr));
      EXPECT_EQ(data, 0u);
    }
  }
  // A data object whose stated count runs past its bytes yields nothing.
  const HostRef bad = WBDataCreateMutable(0, 0);
  const uint32_t claimed = 1000;
  WBDataSetLength(bad, 8);
  WBDataReplaceBytes(bad, {0, 4}, &claimed, 4);
  ASSERT_EQ(DRXCompressorSessionStorePassData(storage, 10, 0, bad), 0u);
  WBRelease(bad);
  uint8_t buffer[2000];
  EXPECT_EQ(FetchPassData(storage, 10, 0, buffer, sizeof buffer), 0u);
  EXPECT_EQ(host_->passDataCount(storage), 5u);
  host_->release(storage);
}

TEST_F(HostRoutines, DataReplaceBytesRefusesARangeOutsideTheData) {
  const HostRef data = WBDataCreateMutable(0, 0);
  WBDataSetLength(data, 8);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  WBDataReplaceBytes(data, {6, 4}, bytes, 4);
  EXPECT_EQ(int16_t(Last().result), int16_t(kMorvatineSizeErr));
  WBDataReplaceBytes(data, {0xFFFFFFFFu, 2}, bytes, 2);
  EXPECT_EQ(int16_t(Last().result), int16_t(kMorvatineSizeErr)) << "no wrap of location + length";
  WBDataReplaceBytes(data, {2, 2}, bytes, 4);
  EXPECT_EQ(WBDataGetLength(data), 10u) << "a replacement longer than its range grows the data";
  EXPECT_EQ(WBDataGetBytePtr(data)[5], 4);
  WBRelease(data);
  const HostRef next = WBDataCreateMutable(0, 0);
  EXPECT_NE(next, data) << "references are not reused";
  WBRelease(data);
  EXPECT_EQ(int16_t(Last().result), int16_t(kMorvatineParamErr)) << "a released object is no longer known";
  WBRelease(next);
}

}  // namespace
