// Foundation objects (family 0x32) through their stubs: the attachments of a
// pixel buffer and the objects of the pass storage. The pixel-buffer
// attributes, the reading of a source frame's gamma and the packing of pass
// data are the compressor's, tested with it.
#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "host/pixel_buffer_routines.h"
#include "tests/host/host_routines_fixture.h"

namespace {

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

// The host's pass storage keeps a reference to each object under its frame
// (beyond 32 bits too) and kind, hands the same object back on every fetch
// and answers a key it does not hold with not-found and no object. How the
// compressor packs a frame's entries is tested with the compressor.
TEST_F(HostRoutines, PassStorageHoldsItsObjectsByFrameAndKind) {
  const HostRef storage = host_->createPassStorage();
  const size_t withStorage = host_->liveObjects();
  const HostRef first = WBDataCreateMutable(0, 0), second = WBDataCreateMutable(0, 0);
  const int64_t far = int64_t(1) << 33;
  ASSERT_EQ(DRXCompressorSessionStorePassData(storage, 7, 0, first), 0u);
  ASSERT_EQ(DRXCompressorSessionStorePassData(storage, far, 1, second), 0u);
  WBRelease(first);
  WBRelease(second);
  EXPECT_EQ(host_->liveObjects(), withStorage + 2) << "the storage holds both";
  EXPECT_EQ(host_->passDataCount(storage), 2u);
  const struct {
    const char *name;
    int64_t frame;
    uint32_t kind;
    HostRef object;
  } cases[] = {
      {"frame 7, kind 0", 7, 0, first},
      {"frame 2^33, kind 1", far, 1, second},
      {"frame 7, another kind", 7, 1, 0},
      {"frame 2^33 cut to 32 bits", 0, 1, 0},
      {"a frame never stored", 8, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (int fetch = 0; fetch < 2; ++fetch) {
      HostRef data = 0;
      const uint32_t status = DRXCompressorSessionFetchPassData(storage, c.frame, c.kind, &data);
      EXPECT_EQ(int16_t(status), int16_t(c.object ? 0 : kMorvatineNotFoundErr));
      EXPECT_EQ(data, c.object);
      if (data != 0) WBRelease(data);
    }
  }
  host_->release(storage);
  EXPECT_EQ(host_->liveObjects(), 0u) << "the storage gives its objects up";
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
