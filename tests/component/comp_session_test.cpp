// The compressor's tables: the frame queue and its time matching, sample
// flags and frame types, session preparation (colour, options, attributes),
// the component properties and the extended frame options, the checks on
// host pixel buffers before anything is read, and the source gamma that 32-bit
// sources are converted with, session by session.
#include "component/comp_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "component/comp_encode.h"
#include "component/comp_properties.h"
#include "component/frame_queue.h"
#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "host/pixel_buffer_routines.h"
#include "host/processor_fixed_routines.h"
#include "jvtlib/stream_support.h"
#include "tests/component/component_fixture.h"
#include "tests/component/support/option_text_encoder.h"

namespace {

// Two references are in play for a queued frame: the one from its creation, which frames_ keeps
// until the end of the test, and the one the queue takes when it accepts the frame. The tests can
// therefore still ask for the reference count of a frame that has left the queue.
class FrameQueue : public HostRoutines {
 protected:
  void TearDown() override {
    // The queue gives up its references first, then the creation references go, and the base class
    // ends the host last because both steps call into it.
    FlushFrameQueue(&glob_);
    for (HostRef f : frames_) host_->release(f);
    HostRoutines::TearDown();
  }
  HostRef Frame(int64_t time) {
    // A frame without a pixel buffer, which is enough for queue work. Times count in 1/30000 s and
    // the duration is 1001 units. The last argument is the number of frames made before this one,
    // since it is evaluated before the push.
    frames_.push_back(host_->createSourceFrame(0, time, 1001, 30000, 0, uint32_t(frames_.size())));
    return frames_.back();
  }
  JVTCompGlob glob_{};
  std::vector<HostRef> frames_;
};

TEST_F(FrameQueue, MatchesByDisplayTime) {
  // Queued times have 64 bits but the lookup value only 32, so the comparison has to work on low
  // halves. In the last row 2^32 + 9 has the low half 9, at distance 0 from the lookup, while 100
  // is 91 away; slot 0 wins although its full time is by far the larger one.
  const struct {
    std::vector<int64_t> times;
    int32_t lookup;
    int expectedSlot;  // -1: none
  } cases[] = {
      {{0, 1001, 2002}, 2002, 2},
      {{0, 1001, 2002}, 1500, 1},  // 499 against 502
      {{1000, 2000}, 1500, 0},     // a tie goes to the earlier slot
      {{}, 0, -1},
      // Above 2^31 no time matches exactly; its low 32 bits are nearest.
      {{int64_t(1) << 31 | 5, 7}, int32_t(uint32_t(1u << 31 | 5)), 0},
      {{int64_t(1) << 32 | 9, 100}, 9, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lookup);
    // glob_ is shared by the rows, so the frames of the row before must leave the queue or they
    // would compete as nearest matches.
    FlushFrameQueue(&glob_);
    std::vector<HostRef> queued;
    for (int64_t t : c.times) {
      queued.push_back(Frame(t));
      ASSERT_EQ(AddFrameToQueue(&glob_, queued.back()), 0);
    }
    const HostRef found = FindQueuedFrameByTime(&glob_, c.lookup);
    // The slot is turned into the frame reference queued there, so the check is on identity and
    // not on the time. An empty queue answers 0.
    EXPECT_EQ(found, c.expectedSlot < 0 ? HostRef(0) : queued[size_t(c.expectedSlot)]);
  }
}

TEST_F(FrameQueue, HoldsAHundredAndKeepsOrder) {
  // Fills the queue to its last slot. The loop uses the constant, so it follows a change of the
  // capacity.
  for (int i = 0; i < kJVTComp_MaxQueuedFrames; i++) ASSERT_EQ(AddFrameToQueue(&glob_, Frame(i)), 0);
  const HostRef extra = Frame(1000);
  EXPECT_EQ(AddFrameToQueue(&glob_, extra), kComponentParamErr);
  EXPECT_FALSE(IsFrameInQueue(&glob_, extra));
  EXPECT_EQ(host_->refCount(extra), 1) << "a refused frame is not retained";
  // One reference from the creation and one from the queue; the flush below drops the second and
  // leaves 1.
  EXPECT_EQ(host_->refCount(frames_[0]), 2);
  FlushFrameQueue(&glob_);
  EXPECT_EQ(glob_.queuedFrameCount, 0);
  EXPECT_EQ(host_->refCount(frames_[0]), 1);

  const HostRef a = Frame(1), b = Frame(2), c = Frame(3);
  for (HostRef f : {a, b, c}) ASSERT_EQ(AddFrameToQueue(&glob_, f), 0);
  // Taking out the middle frame must close the gap without reordering: a, b, c becomes a, c, with
  // c moved from slot 2 to slot 1.
  RemoveFrameFromQueue(&glob_, b);
  EXPECT_EQ(host_->refCount(b), 1);
  ASSERT_EQ(glob_.queuedFrameCount, 2);
  EXPECT_EQ(glob_.queue[0], a);
  EXPECT_EQ(glob_.queue[1], c);
  // Removing a frame that is no longer queued must change nothing. A count lowered without a match
  // would cut c off the end.
  RemoveFrameFromQueue(&glob_, b);
  EXPECT_EQ(glob_.queuedFrameCount, 2);
}

// A frame that the full queue refuses is not counted as submitted, so that
// the frames after it keep their indices and the last one is still found.
TEST_F(FrameQueue, AFrameTheFullQueueRefusesIsNotCounted) {
  ASSERT_TRUE(NewEncoderFromOptionText(OptionTextKind::DefaultSinglePass, 176, 144, 0, &glob_.encoder));
  for (int i = 0; i < kJVTComp_MaxQueuedFrames; i++) ASSERT_EQ(AddFrameToQueue(&glob_, Frame(i)), 0);
  // A value that matches neither zero nor the queue length, so that a reset (0), an increment (8)
  // or a count copied from the queue would each be noticed.
  glob_.submittedFrameCount = 7;
  EXPECT_EQ(EncodeAFrame(&glob_, Frame(1000), nullptr, nullptr), kComponentParamErr);
  EXPECT_EQ(glob_.submittedFrameCount, 7);
  EXPECT_EQ(glob_.queuedFrameCount, kJVTComp_MaxQueuedFrames);
  // The fixture's TearDown flushes the queue but does not dispose an encoder, so the test does it
  // here and clears the pointer.
  JVTLibCompDispose(glob_.encoder);
  glob_.encoder = nullptr;
}

// The emission of one coded picture through the compressor's own routine:
// an IDR picture whose time is `time`, for a session of 64 x 48.
class Emission : public FrameQueue {
 protected:
  void SetUp() override {
    FrameQueue::SetUp();
    session_ = host_->createSession();
    glob_.session = session_;
    // Four bytes a pixel plus 16, here 12304, the same formula that the session preparation test
    // expects of a prepared compressor.
    glob_.codedBufferSize = 4 * 64 * 48 + 16;
  }
  void TearDown() override {
    // Queued frames are let go while the session still exists. The base TearDown flushes once more
    // and then finds an empty queue.
    FlushFrameQueue(&glob_);
    host_->release(session_);
    FrameQueue::TearDown();
  }
  static void PictureInfo(int32_t time, uint8_t info[64]) {
    std::memset(info, 0, 64);
    info[1] = 2;  // I slice
    info[2] = 1;  // IDR
    info[5] = 1;  // a reference picture
    // The display time sits at byte 20 in the machine's byte order. It is the only link from a
    // coded picture to its source frame, since the emission finds the frame in the queue by this
    // time.
    std::memcpy(info + 20, &time, 4);
  }
  HostRef session_ = 0;
};

TEST_F(Emission, EndsAtTheFirstFailingStepAndGivesTheEncodedFrameUp) {
  // One NAL unit behind a 4-byte big-endian length of 3. Its first byte 0x65 has type 5 in the low
  // five bits, an IDR slice, in line with the information record.
  const uint8_t coded[] = {0, 0, 0, 3, 0x65, 0x88, 0x84};
  // After the queue lookup (one time query for the one queued frame).
  const std::vector<HostSelector> order = {
      kHostSelector_SourceFrameGetDisplayTimeStampAndDuration, kHostSelector_SourceFrameGetFrameOptions,
      kHostSelector_FrameOptionsNotifyBeforeEmit,             kHostSelector_EncodedFrameCreateMutable,
      kHostSelector_EncodedFrameGetDataAddress,               kHostSelector_CopyBytes,
      kHostSelector_EncodedFrameSetDataSize,                  kHostSelector_EncodedFrameSetMediaSampleFlags,
      kHostSelector_EncodedFrameSetFrameType,                 kHostSelector_SessionEmitEncodedFrame,
      kHostSelector_EncodedFrameRelease,                      kHostSelector_SourceFrameRelease};
  // A row names the host call that fails, what the host answers, the status expected from the
  // emission and how far down `order` the emission gets.
  struct Case {
    const char *name;
    HostSelector failing;  // 0: none
    HostResult answer;
    int32_t status;
    size_t lastStep;  // index in `order` of the failing call
  };
  // Host statuses must come back as full 32-bit values. 0xFFCE is expected as 65486; cut to 16
  // signed bits it would turn into -50, and 0x00010000 would turn into 0 and pass for success. The
  // data address row differs: the call returns an address, so the failure is a 0 that the routine
  // has to turn into an error itself.
  const Case cases[] = {
      {"no failure", 0, 0, 0, 11},
      {"times", kHostSelector_SourceFrameGetDisplayTimeStampAndDuration, 0x0001FFCE, int32_t(0x0001FFCE), 0},
      {"create", kHostSelector_EncodedFrameCreateMutable, 0xFFCE, int32_t(0xFFCE), 3},
      {"data address", kHostSelector_EncodedFrameGetDataAddress, 0, kComponentParamErr, 4},
      {"data size", kHostSelector_EncodedFrameSetDataSize, 0xFFCE, int32_t(0xFFCE), 6},
      {"sample flags", kHostSelector_EncodedFrameSetMediaSampleFlags, 0xFFCE, int32_t(0xFFCE), 7},
      {"frame type", kHostSelector_EncodedFrameSetFrameType, 0x00010000, 0x00010000, 8},
      {"emit", kHostSelector_SessionEmitEncodedFrame, 0xFFCE, int32_t(0xFFCE), 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FlushFrameQueue(&glob_);
    const HostRef source = Frame(3003);
    ASSERT_EQ(AddFrameToQueue(&glob_, source), 0);
    uint8_t info[64];
    PictureInfo(3003, info);
    if (c.failing != 0) {
      // The lookup's own time query is served; the emission's is the second.
      const uint32_t skip = c.failing == kHostSelector_SourceFrameGetDisplayTimeStampAndDuration ? 1 : 0;
      // The arguments after the selector are the answer to give, the number of calls to let
      // through first and the number of calls to fail.
      host_->injectFailureAt(c.failing, c.answer, skip, 1);
    }
    // Clears what queueing the frame logged, so that only the emission's own calls are compared.
    ClearLog();
    const size_t emittedBefore = host_->emittedCount(session_);
    HostRef emitted = 0;
    EXPECT_EQ(EmmitAFrame(&glob_, info, coded, sizeof coded, 64, &emitted), c.status);
    std::vector<HostSelector> expected = {kHostSelector_SourceFrameGetDisplayTimeStampAndDuration};
    // The expected log is the lookup's time query plus the steps up to and including the failing
    // one. For "create" that is 1 + 4 calls. For "emit" it is 1 + 10 calls plus the release added
    // below, 12 in all. Without a failure it is 1 + 12, because `order` already contains the
    // release.
    expected.insert(expected.end(), order.begin(), order.begin() + c.lastStep + 1);
    // Creation is step 3, so only a failure after it leaves an encoded frame to give up. When the
    // creation itself fails there is nothing to release, and a release in the log would be an
    // error.
    const bool created = c.lastStep > 3;
    if (c.failing != 0 && created) expected.push_back(kHostSelector_EncodedFrameRelease);
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(host_->emittedCount(session_) - emittedBefore, c.failing ? 0u : 1u);
    // A failed emission keeps the source frame, so it could be emitted again; the flush at the top
    // of the loop removes it before the next row.
    EXPECT_EQ(IsFrameInQueue(&glob_, source), c.failing != 0) << "a frame not emitted stays queued";
    EXPECT_EQ(emitted, c.failing ? HostRef(0) : source);
    control_->clearFailures();
  }
  MorvatineEmittedFrame frame{};
  // Index 0 is the picture of the "no failure" row, the only one that reached the session.
  ASSERT_TRUE(host_->emittedFrame(session_, 0, &frame));
  EXPECT_EQ(frame.mediaSampleFlags, 0u);
  EXPECT_EQ(frame.frameType, uint32_t('I'));
  EXPECT_EQ(frame.displayTimeStamp, 3003);
  EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.dataSize),
            std::vector<uint8_t>(coded, coded + sizeof coded));
}

TEST_F(Emission, TheFrameTheHostHandsBackLeavesTheQueue) {
  const uint8_t coded[] = {0, 0, 0, 3, 0x65, 0x88, 0x84};
  const HostRef first = Frame(3003), second = Frame(4004);
  ASSERT_EQ(AddFrameToQueue(&glob_, first), 0);
  ASSERT_EQ(AddFrameToQueue(&glob_, second), 0);
  uint8_t info[64];
  PictureInfo(3003, info);
  // The session is told to answer the emission of the picture at 3003 with the other frame. The
  // queue must follow the host's answer and not the frame that was looked up, so `second` leaves
  // and `first` stays.
  host_->setEmitHandsBack(session_, second);
  HostRef emitted = 0;
  ASSERT_EQ(EmmitAFrame(&glob_, info, coded, sizeof coded, 64, &emitted), 0);
  EXPECT_EQ(emitted, second);
  EXPECT_TRUE(IsFrameInQueue(&glob_, first));
  EXPECT_FALSE(IsFrameInQueue(&glob_, second));
  // A value that names no queued frame is not taken.
  host_->setEmitHandsBack(session_, 0x7777);
  // The same picture is emitted again and its time still finds `first`. The host's answer matches
  // nothing in the queue, so the routine falls back to the frame it looked up, and the queue ends
  // empty.
  ASSERT_EQ(EmmitAFrame(&glob_, info, coded, sizeof coded, 64, &emitted), 0);
  EXPECT_EQ(emitted, first);
  EXPECT_EQ(glob_.queuedFrameCount, 0);
}

TEST(SampleFlags, FlagsAndFrameTypesOfTheInformationRecord) {
  // Bytes of the library's record: 1 slice type, 2 IDR, 4 I reference, 5
  // reference, 6 non-IDR reference under the encoder's switch.
  const struct {
    uint8_t sliceType, idr, iReference, reference, mark;
    int32_t status;
    uint32_t flags, type;
  } cases[] = {
      {7, 1, 1, 1, 0, 0, 0x0, 'I'},        {2, 0, 1, 1, 0, 0, 0x10001, 'I'},
      {5, 0, 0, 1, 0, 0, 0x1, 'P'},        {6, 0, 0, 0, 0, 0, 0x8000001, 'B'},
      {0, 0, 0, 1, 1, 0, 0x40000001, 'P'}, {7, 1, 1, 1, 1, 0, 0x40000000, 'I'},
      {1, 0, 0, 0, 1, 0, 0x48000001, 'B'}, {3, 0, 0, 1, 0, -1, 0, 0},
      {8, 0, 0, 1, 0, -1, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.sliceType));
    uint8_t info[64] = {};
    info[1] = c.sliceType;
    info[2] = c.idr;
    info[4] = c.iReference;
    info[5] = c.reference;
    info[6] = c.mark;
    uint32_t flags = 0, type = 0;
    ASSERT_EQ(SampleFlagsAndFrameType(info, &flags, &type), c.status);
    // Slice types 3 and 8 are refused, and for them the outputs are not part of what is checked.
    if (c.status != 0) continue;
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(type, c.type);
  }
}

// Keeps what the tests create in two lists because it is given back in two ways: host objects are
// released, image descriptions are handles and are disposed. The helpers return what they
// register, so they can be used inside an argument list.
class SessionPreparation : public ComponentThroughHost {
 protected:
  void TearDown() override {
    // This runs before the base TearDown, which the calls on host_ depend on.
    for (HostRef r : owned_) host_->release(r);
    for (HostRef d : descriptions_) host_->disposeHandle(d);
    ComponentThroughHost::TearDown();
  }
  HostRef Description(int16_t w, int16_t h) {
    descriptions_.push_back(host_->createImageDescription(w, h));
    return descriptions_.back();
  }
  HostRef Own(HostRef r) {
    owned_.push_back(r);
    return r;
  }
  // Reads a number from a dictionary as a whole number, which suits sizes and padding. A fraction
  // is lost on the way, 2.2 would come back as 2, so a caller that needs the exact value passes
  // `value`.
  int32_t Number(HostRef dictionary, const char *key, double *value = nullptr) {
    int32_t code = 0;
    double v = 0;
    host_->numberValue(host_->dictionaryValue(dictionary, key), &code, &v);
    if (value) *value = v;
    return int32_t(v);
  }
  std::vector<HostRef> owned_, descriptions_;
};

TEST_F(SessionPreparation, ColourPaddingGammaAndBufferSize) {
  // Padding fills the picture up to whole 16-pixel macroblocks: 1080 rows become 1088, hence 8,
  // and 839 columns become 848, hence 9. The colour codes change between the widths 839 and 840,
  // from 6, 1, 6 to 1, 1, 1. The gamma levels are 16.16 fixed-point numbers written as doubles,
  // 144179 / 65536 = 2.1999969482421875, so they can be compared exactly.
  const struct {
    int16_t width, height;
    int32_t primaries, transfer, matrix;
    const char *matrixKey;
    double gamma;
    int32_t right, bottom;
  } cases[] = {
      {1920, 1080, 1, 1, 1, "WVImageBufferYCbCrMatrix_ITU_R_709_2", 2.22222900390625, 0, 8},
      {839, 480, 6, 1, 6, "WVImageBufferYCbCrMatrix_ITU_R_601_4", 2.1999969482421875, 9, 0},
      {840, 480, 1, 1, 1, "WVImageBufferYCbCrMatrix_ITU_R_709_2", 2.22222900390625, 8, 0},
      {1280, 720, 1, 1, 1, "WVImageBufferYCbCrMatrix_ITU_R_709_2", 2.22222900390625, 0, 0},
      {1366, 768, 1, 1, 1, "WVImageBufferYCbCrMatrix_ITU_R_709_2", 2.22222900390625, 10, 0},
      {720, 486, 6, 1, 6, "WVImageBufferYCbCrMatrix_ITU_R_601_4", 2.1999969482421875, 0, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    // Every row prepares a compressor of its own, so no colour or size set by an earlier row can
    // satisfy a later one.
    JVTCompGlob *glob = OpenCompressor();
    const HostRef description = Description(c.width, c.height);
    const HostRef options = Own(host_->createSessionOptions(1));
    const HostRef session = Own(host_->createSession());
    HostRef attributes = 0;
    ASSERT_EQ(JVTCompPrepareToCompressFrames(glob, session, options, description, 0, &attributes), 0);
    Own(attributes);
    EXPECT_EQ(glob->colourPrimaries, c.primaries);
    EXPECT_EQ(glob->transferCharacteristics, c.transfer);
    EXPECT_EQ(glob->matrixCoefficients, c.matrix);
    EXPECT_EQ(glob->createVUIandBufferPeriodSEI, 1);
    // Computed from the picture size without the padding: 1920 x 1080 x 4 + 16 = 8294416.
    EXPECT_EQ(glob->codedBufferSize, c.width * c.height * 4 + 16);
    EXPECT_EQ(Number(attributes, "Width"), c.width);
    EXPECT_EQ(Number(attributes, "Height"), c.height);
    EXPECT_EQ(Number(attributes, "ExtendedPixelsRight"), c.right);
    EXPECT_EQ(Number(attributes, "ExtendedPixelsBottom"), c.bottom);
    double gamma = 0;
    Number(attributes, "WVImageBufferGammaLevel", &gamma);
    EXPECT_DOUBLE_EQ(gamma, c.gamma);
    char key[64] = {};
    host_->keyText(host_->dictionaryValue(attributes, "WVImageBufferYCbCrMatrix"), key, sizeof key);
    EXPECT_STREQ(key, c.matrixKey);
    const HostRef formats = host_->dictionaryValue(attributes, "PixelFormatType");
    // The host is offered a single pixel format, so sources in another format have to be converted
    // to '2vuy' first.
    ASSERT_EQ(host_->arrayCount(formats), 1u);
    int32_t code = 0;
    double value = 0;
    host_->numberValue(host_->arrayValue(formats, 0), &code, &value);
    EXPECT_EQ(uint32_t(value), kPixelFormat2vuy);
    uint8_t nclc[10] = {};
    ASSERT_EQ(DRXImageDescriptionGetProperty(description, FourCC("idsc"), FourCC("nclc"), 10, nclc, nullptr), 0u);
    uint16_t colour[3];
    // The three colour codes follow the first four bytes of the property, as 16-bit values in the
    // machine's byte order. They must agree with the ones kept in the glob, because the
    // description is what a reader of the stream gets to see.
    std::memcpy(colour, nclc + 4, 6);
    EXPECT_EQ(colour[0], c.primaries);
    EXPECT_EQ(colour[1], c.transfer);
    EXPECT_EQ(colour[2], c.matrix);
    // The component gets its close request while its instance still exists; only then is the
    // instance closed. Clearing instance_ keeps the fixture from holding a closed instance when
    // the next row opens one.
    EXPECT_EQ(HostComponentCallStub(-2, instance_, instance_), 0u);
    HostCloseComponent(instance_);
    instance_ = 0;
  }
}

// The host calls of one attribute build, with the text each guarded call
// was given ("" for the others).
std::vector<std::pair<HostSelector, std::string>> LoggedWithTexts(const MorvatineControl *control) {
  std::vector<std::pair<HostSelector, std::string>> calls;
  for (size_t i = 0; i < control->callLogCount(); ++i) {
    MorvatineCallRecord r{};
    control->callLogGet(i, &r);
    // Only for these two calls is the first argument the address of a text. Reading the argument
    // of another call that way would follow an arbitrary word. The log keeps the address and not
    // the letters, so the text must still exist when the log is read, as string literals do.
    const bool guarded = r.selector == kHostSelector_WBMakeConstantKey ||
                         r.selector == kHostSelector_WBLookupNamedConstant;
    calls.push_back({r.selector, guarded ? reinterpret_cast<const char *>(r.args[0]) : ""});
  }
  return calls;
}

TEST_F(SessionPreparation, AttributesAreBuiltInTheHostsOrder) {
  const uint32_t formats[1] = {kPixelFormat2vuy};
  HostRef attributes = 0;
  ClearLog();
  // 64 x 48 is already made of whole macroblocks, yet both padding entries are written, and the
  // code 1 in the third argument leads to the 601 matrix key expected below.
  ASSERT_EQ(BuildPixelBufferAttributes(64, 48, 1, formats, 1, &attributes), 0);
  Own(attributes);
  const HostSelector lookUp = kHostSelector_WBLookupNamedConstant, key = kHostSelector_WBMakeConstantKey,
                     number = kHostSelector_WBNumberCreate, set = kHostSelector_WBDictionarySetValue,
                     release = kHostSelector_WBRelease;
  // Numbers and the array are released as soon as they have been put into their container, which
  // holds them from then on. The first release is that of the pixel format number after the
  // append, the second that of the array after it was set. Constant keys are not released.
  std::vector<std::pair<HostSelector, std::string>> expected = {
      {lookUp, "kWBTypeDictionaryValueCallBacks"}, {lookUp, "kWBTypeDictionaryKeyCallBacks"},
      {kHostSelector_WBDictionaryCreateMutable, ""}, {lookUp, "kWBTypeArrayCallBacks"},
      {kHostSelector_WBArrayCreateMutable, ""},    {number, ""},
      {kHostSelector_WBArrayAppendValue, ""},      {release, ""},
      {key, "PixelFormatType"},                    {set, ""},
      {release, ""}};
  for (const char *name : {"Width", "Height", "ExtendedPixelsRight", "ExtendedPixelsBottom"})
    expected.insert(expected.end(), {{number, ""}, {key, name}, {set, ""}, {release, ""}});
  // Of the two keys of one call the value is made first.
  expected.insert(expected.end(), {{key, "WVImageBufferYCbCrMatrix_ITU_R_601_4"},
                                   {key, "WVImageBufferYCbCrMatrix"},
                                   {set, ""},
                                   {kHostSelector_FixedToDouble, ""},
                                   {number, ""},
                                   {key, "WVImageBufferGammaLevel"},
                                   {set, ""},
                                   {release, ""}});
  EXPECT_EQ(LoggedWithTexts(control_), expected);
}

TEST_F(SessionPreparation, AttributesFailAtEachCreationWithExactlyTheirReleases) {
  const uint32_t formats[1] = {kPixelFormat2vuy};
  struct Case {
    const char *name;
    HostSelector failing;
    uint32_t skip;  // creations of that kind that succeed first
    int releases;   // WBRelease calls after the failure: the dictionary, and the array while held
  };
  // The numbers are made in the order pixel format, width, height, right, bottom, gamma, so `skip`
  // picks the one that fails. While the pixel format number is made, both array and dictionary are
  // held, hence 2 releases. From the width on, the dictionary alone holds the array and releasing
  // the dictionary is enough.
  const Case cases[] = {
      {"dictionary", kHostSelector_WBDictionaryCreateMutable, 0, 0},
      {"array", kHostSelector_WBArrayCreateMutable, 0, 1},
      {"pixel format number", kHostSelector_WBNumberCreate, 0, 2},
      {"width number", kHostSelector_WBNumberCreate, 1, 1},
      {"height number", kHostSelector_WBNumberCreate, 2, 1},
      {"right padding number", kHostSelector_WBNumberCreate, 3, 1},
      {"bottom padding number", kHostSelector_WBNumberCreate, 4, 1},
      {"gamma number", kHostSelector_WBNumberCreate, 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host_->injectFailureAt(c.failing, 0, c.skip, 1);
    ClearLog();
    // A marker value, so that a routine that wrote 0 or a half-built dictionary before failing
    // would be noticed.
    HostRef attributes = 99;
    EXPECT_EQ(BuildPixelBufferAttributes(1920, 1080, 2, formats, 1, &attributes), kComponentMemFullErr);
    EXPECT_EQ(attributes, 99u) << "nothing handed out";
    const std::vector<HostSelector> calls = Calls();
    // Finds the injected failure by its flag in the log, since the failing selector may also
    // appear earlier in calls that succeeded.
    size_t failed = 0;
    while (failed < calls.size() && !(Logged(failed).flags & kMorvatineCall_Injected)) ++failed;
    ASSERT_LT(failed, calls.size());
    const std::vector<HostSelector> after(calls.begin() + failed + 1, calls.end());
    EXPECT_EQ(after, std::vector<HostSelector>(c.releases, kHostSelector_WBRelease));
    // Release calls alone do not prove that nothing leaks; this covers the numbers made and handed
    // over before the failure too.
    EXPECT_EQ(host_->liveObjects(), 0u);
    control_->clearFailures();
  }
}

TEST_F(SessionPreparation, AnOlderHostGetsNoAttributes) {
  // 7.0.1.9: below the version that makes key objects and named constants.
  RebindWithHostVersion(0x00070000, 0x00010009);
  JVTCompGlob *glob = OpenCompressor();
  const HostRef description = Description(640, 480);
  const HostRef options = Own(host_->createSessionOptions(1));
  const HostRef session = Own(host_->createSession());
  ClearLog();
  // Taken after the options and the session were made, so that both are in the count and the
  // comparison at the end sees only what the preparation itself left behind.
  const size_t alive = host_->liveObjects();
  HostRef attributes = 0;
  EXPECT_EQ(JVTCompPrepareToCompressFrames(glob, session, options, description, 0, &attributes),
            kComponentMemFullErr);
  EXPECT_EQ(attributes, 0u);
  EXPECT_FALSE(LoggedSelector(kHostSelector_WBDictionaryCreateMutable)) << "no dictionary under key 0";
  EXPECT_FALSE(LoggedSelector(kHostSelector_WBMakeConstantKey)) << "refused without reaching the host";
  EXPECT_EQ(host_->liveObjects(), alive) << "nothing made and left";
}

TEST_F(SessionPreparation, SessionOptionsIntoTheSettings) {
  JVTCompGlob *glob = OpenCompressor();
  const HostRef options = Own(host_->createSessionOptions(1));
  // The average rate is given in bytes per second and kept in bits: 125000 x 8 = 1000000.
  const int32_t average = 125000, quality = 1023, keyFrames = 0, partial = 12, delay = 4;
  const uint8_t reorder = 0, temporal[4] = {0, 0, 0, 0}, ends[2] = {1, 0};
  const int32_t multipass = 1;
  uint8_t hard[8];
  const int32_t size = 100000;
  const float duration = 1.0f;
  // The rate limit is a packed 8-byte record, a 32-bit byte count followed by a float with the
  // duration in seconds, here 100000 bytes in 1 second.
  std::memcpy(hard, &size, 4);
  std::memcpy(hard + 4, &duration, 4);
  const int64_t frames = 300;
  const uint32_t icso = FourCC("icso");
  host_->setProperty(options, icso, FourCC("aver"), &average, 4);
  host_->setProperty(options, icso, FourCC("qual"), &quality, 4);
  host_->setProperty(options, icso, FourCC("kyfr"), &keyFrames, 4);
  host_->setProperty(options, icso, FourCC("psfr"), &partial, 4);
  host_->setProperty(options, icso, FourCC("cwin"), &delay, 4);
  host_->setProperty(options, icso, FourCC("b ok"), &reorder, 1);
  host_->setProperty(options, icso, FourCC("p ok"), temporal, 4);
  host_->setProperty(options, icso, FourCC("ends"), ends, 2);
  host_->setProperty(options, icso, FourCC("hard"), hard, 8);
  host_->setProperty(options, icso, FourCC("imps"), &multipass, 4);
  // Set on purpose although multipass is on. The count of 300 must not reach the glob; the frames
  // are left to be counted, which is why the counting pass is expected to be on with a count of 0.
  host_->setProperty(options, icso, FourCC("frco"), &frames, 8);
  HostRef attributes = 0;
  ASSERT_EQ(JVTCompPrepareToCompressFrames(glob, Own(host_->createSession()), options, Description(320, 240), 0,
                                           &attributes),
            0);
  Own(attributes);
  EXPECT_EQ(glob->targetBitsPerSec, 1000000);
  EXPECT_EQ(glob->quality, 1023);
  // The key frame option itself was 0. The 1 comes from temporal compression being off, so this
  // check has to be read together with the one on allowTemporalCompression.
  EXPECT_EQ(glob->maxKeyFrameInterval, 1) << "no temporal compression: every frame a key frame";
  EXPECT_EQ(glob->maxPartialSyncFrameInterval, 12);
  EXPECT_EQ(glob->maxFrameDelayCount, 4);
  EXPECT_EQ(glob->allowFrameReordering, 0);
  EXPECT_EQ(glob->allowTemporalCompression, 0);
  EXPECT_EQ(glob->drxSimpleBoundaryConditions[0], 1);
  EXPECT_EQ(glob->dataRateLimit.dataSize, 100000);
  EXPECT_FLOAT_EQ(glob->dataRateLimit.dataDuration, 1.0f);
  EXPECT_EQ(glob->multiPass, 1);
  EXPECT_EQ(glob->numberOfFramesToEncode, 0) << "with multipass the frame count is not read";
  EXPECT_EQ(glob->countingPass, 1);
}

TEST_F(SessionPreparation, RefusesWhatCannotBeCoded) {
  JVTCompGlob *glob = OpenCompressor();
  HostRef attributes = 0;
  const HostRef options = Own(host_->createSessionOptions(1));
  // A picture with no width and then no description at all. Both must fail without handing out
  // attributes.
  EXPECT_EQ(JVTCompPrepareToCompressFrames(glob, 0, options, Description(0, 240), 0, &attributes),
            kComponentParamErr);
  EXPECT_EQ(JVTCompPrepareToCompressFrames(glob, 0, options, 0, 0, &attributes), kComponentParamErr);
  EXPECT_EQ(attributes, HostRef(0));
}

// Pixel buffers of another size than the session's are refused before any
// pixel is read, and left unlocked.
// Each buffer carries a gamma level of 1.8: a refused one leaves the source
// gamma of the frames after it as it was.
TEST_F(SessionPreparation, PixelBuffersOfAnotherSizeAreRefused) {
  JVTCompGlob *glob = OpenCompressor();
  // The size is set directly instead of through a preparation, as the reader compares the buffer
  // with these two fields.
  glob->width = 176;
  glob->height = 144;
  glob->submittedFrameCount = 1;
  // Gamma levels are 16.16 fixed-point: 0x18000 is 98304 / 65536. The level of 1.8 on the buffers
  // is 117964.8 in these units and rounds to 117965, which is 0x1CCCD.
  constexpr uint32_t kBefore = 0x18000;  // 1.5
  const struct {
    uint32_t width, height;
    int32_t status;
  } cases[] = {{176, 144, 0}, {160, 144, kComponentParamErr}, {176, 160, kComponentParamErr},
               {352, 288, kComponentParamErr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width * 1000 + c.height);
    const HostRef buffer = control_->createPixelBuffer(c.width, c.height, kPixelFormat2vuy, 1);
    const double gamma = 1.8;
    const HostRef number = WBNumberCreate(0, kWBNumberType_Double, &gamma);
    WVPixelBufferSetAttachment(buffer, WBMakeConstantKey("WVImageBufferGammaLevel"), number, 1);
    WBRelease(number);
    const HostRef frame = host_->createSourceFrame(buffer, 0, 1001, 30000, 0, 0);
    // Put back for each buffer, because the accepted one in the first row changes it.
    glob->sourceGammaLevel = kBefore;
    PixelData video{}, alpha{};
    EXPECT_EQ(ReadSourceFrame(glob, 0, frame, &video, &alpha), c.status);
    EXPECT_EQ(glob->sourceGammaLevel, c.status == 0 ? 0x1CCCDu : kBefore);
    if (c.status == 0) {
      EXPECT_EQ(video.width, 176u);
      EXPECT_EQ(video.croppedWidth, 176u);
      EXPECT_EQ(video.pixFormat, kPixelFormat2vuy);
      // A successful read leaves the buffer locked for the encoder's use, and the caller has to
      // unlock it. After a refusal there is no lock to give back.
      UnlockSourceFrame(frame);
    }
    // Unlocking is used as the probe: it must fail, because a buffer that is not locked cannot be
    // unlocked. An answer of 0 would mean that a lock had been left behind.
    EXPECT_NE(WVPixelBufferUnlock(buffer, 0), 0u) << "the buffer was left locked";
    host_->release(frame);
    control_->disposePixelBuffer(buffer);
  }
}

// The gamma level a source buffer carries becomes the source gamma only when
// it is a number above 0; the host is asked no further than the attachment
// needs, and a host too old to make the key is not asked for the
// attachment at all.
TEST_F(SessionPreparation, SourceGammaComesOnlyFromANumberAboveZero) {
  JVTCompGlob *glob = OpenCompressor();
  const HostSelector key = kHostSelector_WBMakeConstantKey, get = kHostSelector_PixelBufferGetAttachment,
                     type = kHostSelector_WBGetTypeID, numberType = kHostSelector_WBNumberGetTypeID,
                     value = kHostSelector_WBNumberGetValue, fixed = kHostSelector_DoubleToFixed;
  constexpr uint32_t kBefore = 0x18000;  // 1.5, neither the default nor any level below
  const int32_t two = 2;
  // The expected calls show where the reading stops. Without an attachment it ends after `get`,
  // with a data object after the two type identifiers, and with zero, a negative number or NaN
  // after the value, since none of them compares greater than 0. The level 1e-9 passes that test
  // but is 0.00007 of a fixed-point step and rounds to 0, so even after the conversion the old
  // gamma has to stay.
  const struct {
    const char *name;
    int attach;  // 0 nothing, 1 the double `gamma`, 2 the integer number 2, 3 a data object
    double gamma;
    uint32_t level;
    std::vector<HostSelector> calls;
  } cases[] = {
      {"no attachment", 0, 0.0, kBefore, {key, get}},
      {"1.8", 1, 1.8, 0x1CCCD, {key, get, type, numberType, value, fixed}},
      {"integer 2", 2, 0.0, 0x20000, {key, get, type, numberType, value, fixed}},
      {"not a number", 3, 0.0, kBefore, {key, get, type, numberType}},
      {"zero", 1, 0.0, kBefore, {key, get, type, numberType, value}},
      {"negative", 1, -1.0, kBefore, {key, get, type, numberType, value}},
      {"not a number of any sign", 1, std::nan(""), kBefore, {key, get, type, numberType, value}},
      {"above 0 but below the fixed-point step", 1, 1e-9, kBefore, {key, get, type, numberType, value, fixed}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    glob->sourceGammaLevel = kBefore;
    const HostRef buffer = control_->createPixelBuffer(32, 16, kPixelFormat2vuy, 1);
    HostRef attachment = 0;
    if (c.attach == 1) attachment = WBNumberCreate(0, kWBNumberType_Double, &c.gamma);
    // An integer number is read as a double like the other one, giving 2.0 and so 0x20000.
    if (c.attach == 2) attachment = WBNumberCreate(0, kWBNumberType_Int32, &two);
    if (c.attach == 3) attachment = WBDataCreateMutable(0, 0);
    if (attachment != 0) {
      WVPixelBufferSetAttachment(buffer, WBMakeConstantKey("WVImageBufferGammaLevel"), attachment, 1);
      WBRelease(attachment);
    }
    // Making the attachment also asks the host for the key, and those calls must not be mistaken
    // for the ones of ReadSourceGamma.
    ClearLog();
    ReadSourceGamma(glob, buffer);
    EXPECT_EQ(glob->sourceGammaLevel, c.level);
    EXPECT_EQ(Calls(), c.calls);
    control_->disposePixelBuffer(buffer);
  }

  // The frame reader takes the gamma of every source, '2vuy' ones too,
  // which need no tables.
  glob->width = 32;
  glob->height = 16;
  glob->submittedFrameCount = 1;
  // Back to 1.5, so that the level found afterwards can only come from the frame read here.
  glob->sourceGammaLevel = kBefore;
  const HostRef buffer = control_->createPixelBuffer(32, 16, kPixelFormat2vuy, 1);
  const double gamma = 1.8;
  const HostRef number = WBNumberCreate(0, kWBNumberType_Double, &gamma);
  WVPixelBufferSetAttachment(buffer, WBMakeConstantKey("WVImageBufferGammaLevel"), number, 1);
  WBRelease(number);
  const HostRef frame = host_->createSourceFrame(buffer, 0, 1001, 30000, 0, 0);
  PixelData video{}, alpha{};
  ASSERT_EQ(ReadSourceFrame(glob, 0, frame, &video, &alpha), 0);
  UnlockSourceFrame(frame);
  EXPECT_EQ(glob->sourceGammaLevel, 0x1CCCDu);
  EXPECT_EQ(glob->gammaTables, nullptr) << "a '2vuy' source needs no tables";
  // Only the frame goes; the buffer and its attachment of 1.8 are needed once more for the older
  // host.
  host_->release(frame);

  // 7.0.1.9: too old to make key objects. The stub answers 0 without the
  // host, and the attachment is not looked up under that 0.
  glob->sourceGammaLevel = kBefore;
  RebindWithHostVersion(0x00070000, 0x00010009);
  // The attachment is still on the buffer, so an unchanged level shows that it was not looked up.
  // Nothing here clears the log, so the empty call list also relies on the rebind starting a new
  // one.
  ReadSourceGamma(glob, buffer);
  EXPECT_EQ(glob->sourceGammaLevel, kBefore);
  EXPECT_EQ(Calls(), std::vector<HostSelector>{});
  control_->disposePixelBuffer(buffer);
}

// A compressor that converts 32-bit sources, each session prepared on it
// through the dispatcher and its frames handed over with encode-frame
// requests and completed, as the host does.
class ThirtyTwoBitSessions : public SessionPreparation {
 protected:
  // Both are multiples of 16, so the padded picture has the same size as the source and takes 2 x
  // 48 x 32 = 3072 bytes in '2vuy'.
  static constexpr int kWidth = 48, kHeight = 32;
  void TearDown() override {
    // Source frames refer to the buffers, so they are released before the buffers are disposed.
    for (HostRef f : frames_) host_->release(f);
    for (HostRef b : buffers_) control_->disposePixelBuffer(b);
    SessionPreparation::TearDown();
  }
  HostRef NewInstance() {
    // The instance is not registered with the fixture: whoever calls this has to close it with
    // CloseInstance. The request -1 opens the component and gives it the storage that EncodeFrame
    // looks into.
    const HostRef instance = host_->createComponentInstance(FourCC("imco"), FourCC("avc1"), FourCC("orlx"),
                                                            &JVTCompComponentDispatch);
    EXPECT_EQ(HostComponentCallStub(-1, instance, instance), 0u);
    return instance;
  }
  void CloseInstance(HostRef instance) {
    EXPECT_EQ(HostComponentCallStub(-2, instance, instance), 0u);
    HostCloseComponent(instance);
  }
  void Prepare(HostRef instance) {
    HostRef attributes = 0;
    // Request 55 reaches the session preparation through the dispatcher. It may be sent again on
    // the same instance, which starts the next session. The assertion ends only this helper, so
    // after a failure the test body carries on with an unprepared instance.
    ASSERT_EQ(HostComponentCallStub(55, instance, Own(host_->createSession()), Own(host_->createSessionOptions(1)),
                                    Description(kWidth, kHeight), HostWord(0), &attributes),
              0u);
    Own(attributes);
  }
  // The '2vuy' picture (padded to whole macroblocks) that the compressor
  // handed the encoder for one frame of 32-bit pixels carrying `gamma` (0:
  // none), in the session last prepared on the instance.
  std::vector<uint8_t> EncodeFrame(HostRef instance, double gamma) {
    // The pixels are the same in every call, so two pictures can differ only through the gamma
    // they were converted with.
    const HostRef buffer = control_->createPixelBuffer(kWidth, kHeight, kPixelFormat32ARGB, 1);
    buffers_.push_back(buffer);
    EXPECT_EQ(WVPixelBufferLock(buffer, 0), 0u);
    auto *base = reinterpret_cast<uint8_t *>(WVPixelBufferQueryBaseAddress(buffer));
    const uint32_t rowBytes = WVPixelBufferQueryRowBytes(buffer);
    for (uint32_t r = 0; r < kHeight; r++)
      for (uint32_t x = 0; x < kWidth; x++) {
        // Rows are addressed by the buffer's own row length, which may be more than the 4 x 48
        // bytes of pixels. Each colour follows its own slope so that many levels meet the gamma
        // curve; p[1] wraps at the far corner, 5 x 47 + 31 = 266 becoming 10. p[0] is the alpha,
        // opaque throughout.
        uint8_t *p = base + r * rowBytes + 4 * x;
        p[0] = 255;
        p[1] = uint8_t(5 * x + r);
        p[2] = uint8_t(7 * r + x / 2);
        p[3] = uint8_t(250 - 3 * x);
      }
    WVPixelBufferUnlock(buffer, 0);
    if (gamma > 0.0) {
      const HostRef number = WBNumberCreate(0, kWBNumberType_Double, &gamma);
      WVPixelBufferSetAttachment(buffer, WBMakeConstantKey("WVImageBufferGammaLevel"), number, 1);
      WBRelease(number);
    }
    // The times go on over all sessions and instances of a test, so no two of its frames share a
    // time, by which the compressor's queue tells them apart.
    const HostRef frame = host_->createSourceFrame(buffer, int64_t(frames_.size()) * 1001, 1001, 30000, 0,
                                                   uint32_t(frames_.size()));
    frames_.push_back(frame);
    EXPECT_EQ(HostComponentCallStub(56, instance, frame, uint32_t(0)), 0u);
    // The picture is taken from the compressor's conversion buffer right after the encode request
    // and copied, because the buffer belongs to the compressor and the next frame is converted
    // too.
    const auto *glob = static_cast<const JVTCompGlob *>(host_->componentStorage(instance));
    const auto *picture = static_cast<const uint8_t *>(glob->converted2vuyBuffer);
    // No buffer means that nothing was converted. The empty vector then fails the size check or
    // the comparison in the test.
    if (picture == nullptr) return {};
    return std::vector<uint8_t>(picture, picture + 2 * kWidth * kHeight);
  }
  void CompleteFrames(HostRef instance, size_t first) {
    // `first` is the size of frames_ before the session began. The vector keeps the frames of
    // earlier sessions and other instances too, and those must not be completed again here.
    for (size_t f = first; f < frames_.size(); f++)
      EXPECT_EQ(HostComponentCallStub(57, instance, frames_[f], uint32_t(0)), 0u);
  }
  // What an instance of its own, with a session of one frame, makes of a
  // frame of that gamma.
  std::vector<uint8_t> FreshInstancePicture(double gamma) {
    const HostRef instance = NewInstance();
    Prepare(instance);
    const size_t first = frames_.size();
    std::vector<uint8_t> picture = EncodeFrame(instance, gamma);
    CompleteFrames(instance, first);
    CloseInstance(instance);
    return picture;
  }
  std::vector<HostRef> frames_, buffers_;
};

// Each session's 32-bit sources are converted with the gamma of that session
// (2.2 until one of its frames carries another), and a later frame's gamma
// is followed: every picture is the one a fresh instance makes of its frame.
TEST_F(ThirtyTwoBitSessions, EachSessionConvertsWithItsOwnGamma) {
  // Reference pictures, each from an instance that has seen no other frame. The key 0.0 stands for
  // a frame without a gamma attachment. The lookups below use the same literals as keys, so
  // comparing doubles for equality works.
  const std::map<double, std::vector<uint8_t>> fresh = {
      {1.8, FreshInstancePicture(1.8)}, {2.5, FreshInstancePicture(2.5)}, {0.0, FreshInstancePicture(0.0)}};
  for (const auto &[gamma, picture] : fresh) ASSERT_EQ(picture.size(), size_t(2 * kWidth * kHeight)) << gamma;
  // The comparisons below mean something only if the three gammas give three different pictures.
  // Were two of them equal, a conversion with the wrong gamma could go unnoticed.
  EXPECT_NE(fresh.at(1.8), fresh.at(2.5));
  EXPECT_NE(fresh.at(1.8), fresh.at(0.0));
  EXPECT_NE(fresh.at(2.5), fresh.at(0.0));

  const struct {
    std::vector<double> frames;  // the gamma each frame carries, 0: none
    std::vector<double> converted;  // the gamma each is converted with, 0: 2.2
  } sessions[] = {
      {{1.8}, {1.8}},
      {{2.5, 0.0, 1.8}, {2.5, 2.5, 1.8}},  // a frame without one keeps the session's gamma
      {{0.0}, {0.0}},                      // a new session starts again from 2.2
  };
  // One instance serves all the sessions, as the point is what a session leaves behind. The third
  // one follows a frame of 1.8 and carries no gamma, so its picture shows whether the preparation
  // went back to 2.2.
  const HostRef instance = NewInstance();
  for (size_t s = 0; s < std::size(sessions); s++) {
    Prepare(instance);
    const size_t first = frames_.size();
    for (size_t f = 0; f < sessions[s].frames.size(); f++) {
      SCOPED_TRACE("session " + std::to_string(s) + " frame " + std::to_string(f));
      // In the second session the frames carry 2.5, nothing and 1.8. The middle one must equal the
      // reference picture of 2.5, while the last must show that tables made for 2.5 are not used
      // again for 1.8.
      EXPECT_EQ(EncodeFrame(instance, sessions[s].frames[f]), fresh.at(sessions[s].converted[f]));
    }
    // The session's frames are completed before the loop prepares the next session on the same
    // instance.
    CompleteFrames(instance, first);
  }
  CloseInstance(instance);
}

// '2vuy' rows from planar 4:2:0 carry each chroma row in both of its luma
// rows, so that the planar picture comes back whichever row is read.
TEST(Convert2vuy, PlanarRoundTrip) {
  // 16 luma bytes, then 4 Cb from index 16 and 4 Cr from index 20, 24 in all. The fill 11 * i + 5
  // gives them 24 different values even after the wrap at the end, so a swapped byte cannot go
  // unseen.
  uint8_t planar[4 * 4 + 2 * 2 * 2];
  for (size_t i = 0; i < sizeof planar; i++) planar[i] = uint8_t(11 * i + 5);
  uint8_t rows[4][8] = {};
  ConvertPlanarTo2vuy(planar, planar + 16, planar + 20, 4, 2, 4, 4, &rows[0][0], 8);
  for (int r = 0; r < 4; r++) {
    // In a '2vuy' row, Cb is at byte 0 and Cr at byte 2 of each pair of pixels, with luma at 1 and
    // 3. With r / 2, rows 0 and 1 expect the chroma at index 16 and rows 2 and 3 the one at index
    // 18.
    EXPECT_EQ(rows[r][0], planar[16 + 2 * (r / 2)]) << "Cb of row " << r;
    EXPECT_EQ(rows[r][2], planar[20 + 2 * (r / 2)]) << "Cr of row " << r;
  }
  uint8_t back[sizeof planar];
  Convert2vuyToPlanar(&rows[0][0], 8, 4, 4, back, 0);
  EXPECT_EQ(std::memcmp(back, planar, sizeof planar), 0);
}

TEST(Convert2vuy, ChromaFromRowsZeroAndThree) {
  uint8_t source[4][8];
  // The value tells where a byte came from: 16 times the row plus the position in the row. 54 in
  // the checks below is row 3, byte 6.
  for (int r = 0; r < 4; r++)
    for (int b = 0; b < 8; b++) source[r][b] = uint8_t(16 * r + b);
  uint8_t planar[4 * 4 + 2 * 2 * 2];
  Convert2vuyToPlanar(&source[0][0], 8, 4, 4, planar, 0);
  EXPECT_EQ(planar[0], 1);   // row 0 byte 1
  EXPECT_EQ(planar[5], 19);  // row 1 byte 3
  EXPECT_EQ(planar[16], 0);  // Cb of row 0
  EXPECT_EQ(planar[17], 4);
  // The second chroma row is taken from row 3 alone. Row 2 would have given 32 and the mean of
  // both rows 40.
  EXPECT_EQ(planar[18], 48);  // Cb of row 3
  EXPECT_EQ(planar[20], 2);   // Cr of row 0
  EXPECT_EQ(planar[23], 54);  // Cr of row 3, second pair
}

class Properties : public ComponentThroughHost {};

TEST_F(Properties, CompressorPropertyTable) {
  JVTCompGlob *glob = OpenCompressor();
  const uint32_t h264 = FourCC("h264");
  // The rows run in this order on one compressor, and the fields checked afterwards are what the
  // accepted values left. The 300 for 'nrfn' is answered with success but stored as 5, so a status
  // of 0 does not mean that the value was kept as given.
  const struct {
    uint32_t id;
    int32_t value;
    int32_t status;
  } sets[] = {{FourCC("prof"), 16, kComponentParamErr}, {FourCC("prof"), 17, 0}, {FourCC("usag"), 5, kComponentParamErr},
              {FourCC("usag"), 6, 0},                   {FourCC("levl"), 31, 0}, {FourCC("nrfn"), 300, 0},
              {FourCC("xxxx"), 1, kPropertyUnknownErr}};
  for (const auto &s : sets)
    EXPECT_EQ(JVTCompSetComponentProperty(glob, h264, s.id, 4, &s.value), s.status) << std::hex << s.id;
  EXPECT_EQ(glob->profile, 17);
  EXPECT_EQ(glob->usage, 6);
  EXPECT_EQ(glob->numberOfNonReferenceFrames, 5);
  const int32_t one = 1;
  // The three refusals have different reasons and statuses: a property class other than 'h264', no
  // value to read, and a size that is not that of the property.
  EXPECT_EQ(JVTCompSetComponentProperty(glob, FourCC("avc1"), FourCC("prof"), 4, &one), kPropertyUnknownErr);
  EXPECT_EQ(JVTCompSetComponentProperty(glob, h264, FourCC("prof"), 4, nullptr), kComponentParamErr);
  EXPECT_EQ(JVTCompSetComponentProperty(glob, h264, FourCC("prof"), 2, &one), kPropertyBadValueSizeErr);

  int32_t value = 0;
  uint32_t used = 0;
  EXPECT_EQ(JVTCompGetComponentProperty(glob, h264, FourCC("levl"), 4, &value, &used), 0);
  EXPECT_EQ(value, 31);
  uint8_t mpSu = 9;
  EXPECT_EQ(JVTCompGetComponentProperty(glob, h264, FourCC("mpSu"), 1, &mpSu, &used), 0);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(mpSu, 1);
  glob->rateScale = 0.25f;
  EXPECT_EQ(JVTCompGetComponentProperty(glob, h264, FourCC("rpct"), 4, &value, &used), 0);
  // The share of work is handed out in 16.16 fixed point: 0.25 x 65536 = 0x4000.
  EXPECT_EQ(value, 0x4000);
  EXPECT_EQ(JVTCompGetComponentProperty(glob, h264, FourCC("rpct"), 2, &value, &used), kPropertyBadValueSizeErr);
  // Setting and reading cover different sets of properties. 'usag' was set above but cannot be
  // read, and 'levl' can be read although the information call further down does not know it.
  EXPECT_EQ(JVTCompGetComponentProperty(glob, h264, FourCC("usag"), 4, &value, &used), kPropertyUnknownErr);

  uint32_t type = 0, size = 0, flags = 0;
  EXPECT_EQ(JVTCompGetComponentPropertyInfo(glob, h264, FourCC("mpSu"), &type, &size, &flags), 0);
  EXPECT_EQ(type, FourCC("bool"));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(flags, 8u);
  EXPECT_EQ(JVTCompGetComponentPropertyInfo(glob, h264, FourCC("levl"), &type, &size, &flags), kPropertyUnknownErr);
}

TEST_F(Properties, ExtendedFrameOptions) {
  JVTCompGlob *glob = OpenCompressor();
  const uint32_t h264 = FourCC("h264");
  JVTCompExtendedFrameOptions *options = nullptr, *copy = nullptr;
  ASSERT_EQ(JVTCompExtendedFrameOptionsCreate(glob, &options), 0);
  ASSERT_EQ(JVTCompExtendedFrameOptionsCreate(glob, &copy), 0);
  const uint16_t list[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Sizes are in bytes and entries have 16 bits, so 6 bytes make 3 entries.
  EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(glob, options, h264, FourCC("fmbs"), 6, list), 0);
  EXPECT_EQ(options->fmbsCount, 3);
  // A list holds at most 8 entries, 16 bytes, and 17 is both too long and odd. The source array
  // has a ninth entry, so the size given stays within it.
  EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(glob, options, h264, FourCC("fmss"), 17, list),
            kPropertyBadValueSizeErr);
  EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(glob, nullptr, h264, FourCC("fmss"), 4, list), kComponentParamErr);
  EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(glob, options, h264, FourCC("fmds"), 4, nullptr),
            kComponentParamErr);
  const uint16_t lfsz = 7;
  EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(glob, options, h264, FourCC("lfsz"), 2, &lfsz), 0);
  uint16_t out[8] = {};
  uint32_t used = 0;
  // The room must suffice for a full list even though only 6 bytes are stored: 15 is refused, and
  // 16 is accepted below with `used` telling the real 6.
  EXPECT_EQ(JVTCompExtendedFrameOptionsGetProperty(glob, options, h264, FourCC("fmbs"), 15, out, &used),
            kPropertyBadValueSizeErr);
  // The copy goes into options that were created beforehand. The reads after it ask `copy` for a
  // list and a single value, which were set only on `options`.
  EXPECT_EQ(JVTCompExtendedFrameOptionsCopy(glob, options, copy), 0);
  EXPECT_EQ(JVTCompExtendedFrameOptionsGetProperty(glob, copy, h264, FourCC("fmbs"), 16, out, &used), 0);
  EXPECT_EQ(used, 6u);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(JVTCompExtendedFrameOptionsGetProperty(glob, copy, h264, FourCC("lfsz"), 2, out, &used), 0);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(JVTCompExtendedFrameOptionsGetProperty(glob, copy, h264, FourCC("zzzz"), 2, out, &used),
            kPropertyUnknownErr);
  uint32_t type = 0, size = 0, flags = 0;
  EXPECT_EQ(JVTCompExtendedFrameOptionsGetPropertyInfo(glob, copy, h264, FourCC("fmds"), &type, &size, &flags), 0);
  EXPECT_EQ(type, FourCC("ui16"));
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(flags, 10u);
  // Each of the two was created on its own and is disposed on its own; copying does not join them.
  JVTCompExtendedFrameOptionsDispose(glob, options);
  JVTCompExtendedFrameOptionsDispose(glob, copy);
}

}  // namespace
