/*
 * Checks how settings are read from and written to the host's media keys, and what an imported
 * image description contains. Most tests store texts under a key through the fixture, run a reader
 * and compare the field or buffer it fills. Fields often start at a value the reader would not
 * produce, so a field left alone can be told from one set to zero. Tests of the handle traffic
 * clear the host's call log first, then compare the order of calls. Values stay under their keys
 * within a test, so later steps build on earlier ones.
 */
#include "component/media_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/atom_routines.h"
#include "host/memory_routines.h"
#include "host/text_routines.h"
#include "jvtlib/params.h"
#include "tests/host/host_routines_fixture.h"

namespace {

class MediaKeys : public HostRoutines {
 protected:
  // Replaces whatever the key held. A failed ASSERT here or in Add leaves only the helper; the
  // test that called it runs on.
  void Set(const char *key, const std::string &value) { ASSERT_EQ(SetMediaKeyCString(key, value.c_str()), 0); }
  // Puts one more value behind those the key already has. The handle is given back at once, and
  // the tests still read the value afterwards, so the stored value does not depend on it.
  void Add(const char *key, const std::string &value) {
    HostRef handle = 0;
    ASSERT_EQ(HostNewHandleFromBytes(value.data(), &handle, uint32_t(value.size())), 0);
    MediaKeyAddValue(key, 1, handle);
    HostDisposeHandle(handle);
  }
};

// The match is exact: other case ("venku"), a trailing space or an empty text gives 0. No case
// expects 3, the starting value, so a 0 must have been written by the reader.
TEST_F(MediaKeys, UsageTexts) {
  const struct {
    const char *text;
    int32_t usage;
  } cases[] = {{"DefaultSinglePass", 0}, {"Venku", 1}, {"Broadcaster", 2}, {"Capture", 4}, {"Zint", 6},
               {"Brevant", 7},           {"Caldra", 8}, {"venku", 0},      {"Venku ", 0},  {"", 0}};
  for (const auto &c : cases) {
    Set(kKeyCompressorUsage, c.text);
    JVTCompGlob glob{};
    glob.usage = 3;
    ReadCompressorUsageFromMediaKey(&glob);
    EXPECT_EQ(glob.usage, c.usage) << '"' << c.text << '"';
  }
}

// An absent key differs from an unknown text: the unknown text sets the usage to 0, while the
// absent key leaves 3 in place. Only the buffer reader reports the absence, through its result.
TEST_F(MediaKeys, AbsentKeysLeaveTheirFields) {
  JVTCompGlob glob{};
  glob.usage = 3;
  glob.numberOfNonReferenceFrames = 2;
  glob.maxPartialSyncFrameInterval = 9;
  glob.encodeAlpha = 1;
  ReadCompressorUsageFromMediaKey(&glob);
  ReadNumNonReferenceFramesFromMediaKey(&glob);
  ReadNumPartialSyncFramesFromMediaKey(&glob);
  ReadEncodeAlphaFromMediaKey(&glob);
  EXPECT_EQ(glob.usage, 3);
  EXPECT_EQ(glob.numberOfNonReferenceFrames, 2);
  EXPECT_EQ(glob.maxPartialSyncFrameInterval, 9);
  EXPECT_EQ(glob.encodeAlpha, 1);
  uint8_t buffer[kMediaKeyBufferSize];
  EXPECT_EQ(ReadMediaKeyLengthPrefixed(kKeyCompressorUsage, sizeof buffer, buffer), kMorvatineNotFoundErr);
}

TEST_F(MediaKeys, NumbersAndFlags) {
  const struct {
    const char *text;
    int32_t nonRef;      // clamped to 0..5
    int32_t partialSync;
  } numbers[] = {{"3 x", 3, 3}, {"abc", 0, 0}, {"7", 5, 7}, {"256", 5, 256}, {"-4", 0, -4}, {"99999999999", 5, INT32_MAX}};
  for (const auto &n : numbers) {
    Set(kKeyNumNonReferenceFrames, n.text);
    Set(kKeyNumPartialSyncFrames, n.text);
    JVTCompGlob glob{};
    ReadNumNonReferenceFramesFromMediaKey(&glob);
    ReadNumPartialSyncFramesFromMediaKey(&glob);
    EXPECT_EQ(glob.numberOfNonReferenceFrames, n.nonRef) << n.text;
    EXPECT_EQ(glob.maxPartialSyncFrameInterval, n.partialSync) << n.text;
  }
  const struct {
    const char *text;
    int16_t alpha;
  } flags[] = {{"yes", 1}, {"on", 1}, {"YES", 0}, {"no", 0}, {"yes ", 0}};
  for (const auto &f : flags) {
    Set(kKeyEncodeAlpha, f.text);
    JVTCompGlob glob{};
    glob.encodeAlpha = 7;
    ReadEncodeAlphaFromMediaKey(&glob);
    EXPECT_EQ(glob.encodeAlpha, f.alpha) << f.text;
  }
}

// With several values under a key the reader takes the last, here "Caldra" (8) over "Venku" (1).
// The 300 characters come back as 254 plus the terminating zero.
TEST_F(MediaKeys, LastValueWinsAndLongValuesAreCut) {
  Set(kKeyCompressorUsage, "Venku");
  Add(kKeyCompressorUsage, "Caldra");
  JVTCompGlob glob{};
  ReadCompressorUsageFromMediaKey(&glob);
  EXPECT_EQ(glob.usage, 8);
  const std::string longText(300, 'a');
  Set(kKeyExtraParams, longText);
  char text[kMediaKeyTextSize];
  ASSERT_EQ(ReadMediaKeyCString(kKeyExtraParams, text), 0);
  EXPECT_EQ(std::strlen(text), 254u);
  // The first byte holds the length, so 8 bytes leave room for 7 characters. A size of 1 has no
  // room for text and is refused.
  uint8_t small[8];
  ASSERT_EQ(ReadMediaKeyLengthPrefixed(kKeyExtraParams, sizeof small, small), 0);
  EXPECT_EQ(small[0], 7);
  EXPECT_EQ(ReadMediaKeyLengthPrefixed(kKeyExtraParams, 1, small), kComponentParamErr);
}

// One refused option drops the whole extra text, not just itself: "-61 1 -114 trace.txt" loses its
// "-61 1" too. Accepted text is joined on with a space in front.
TEST_F(MediaKeys, ExtraOptions) {
  const struct {
    const char *extra;
    const char *result;
  } cases[] = {
      {"-61 0", " 640 480 -61 0"},
      {"-09 /tmp/x", " 640 480"},
      {"-61 1 -114 trace.txt", " 640 480"},
      {"-encoderTraceFile t", " 640 480"},
      {"-mrc m", " 640 480"},
  };
  for (const auto &c : cases) {
    Set(kKeyExtraParams, c.extra);
    // Set up anew in each round, because the function appends in place.
    char text[64] = " 640 480";
    AppendExtraParamsIfAny(text, sizeof text);
    EXPECT_STREQ(text, c.result) << c.extra;
  }
}

}  // namespace

namespace {

TEST_F(MediaKeys, BufferingKeys) {
  jvtLibParams p{};
  ASSERT_EQ(JVTLibCompSetDefaultParams(&p), 0);
  p.bufferModel = 1;
  Set(kKeyBufferingType, "CBR");
  ReadBufferingTypeFromMediaKey(&p);
  EXPECT_EQ(p.bufferModel, 1) << "an unknown type leaves the model";
  Set(kKeyBufferingType, "SlidingWindow");
  ReadBufferingTypeFromMediaKey(&p);
  EXPECT_EQ(p.bufferModel, 2);
  // No average: the window leaves the buffer size.
  p.cpbSizeInSecOfPlaybackTime = 7.0;
  // Only the type is set so far, so there is no average rate to work from and the 7.0 must
  // survive.
  ReadBufferingWindowFromMediaKey(&p);
  EXPECT_DOUBLE_EQ(p.cpbSizeInSecOfPlaybackTime, 7.0);
  Set(kKeyBufferingAvgBps, "1000000");
  Set(kKeyBufferingMaxBps, "1500000");
  Set(kKeyWindowSizeInSec, "4.0");
  ReadBufferingWindowFromMediaKey(&p);
  // 4.0 s at the 500000 bit/s by which the maximum exceeds the average is 2000000 bits, which is
  // 2.0 s at the average of 1000000. The bandwidth field takes the average, not the maximum.
  EXPECT_DOUBLE_EQ(p.cpbSizeInSecOfPlaybackTime, 2.0);
  EXPECT_EQ(p.cpbMaxSustainableTransmissionBandWidthInBitPerSec, 1000000u);
  Set(kKeyBufferingType, "vbr");
  ReadBufferingTypeFromMediaKey(&p);
  EXPECT_EQ(p.bufferModel, 0);
  Set(kKeyBufferingSizeInSec, "1.5");
  Set(kKeyBufferingAvgBps, "250000");
  // Here the size is taken as given, 1.5 s, and the bandwidth again follows the average key,
  // although the maximum and window keys are still set.
  ReadBufferingSizeFromMediaKey(&p);
  EXPECT_DOUBLE_EQ(p.cpbSizeInSecOfPlaybackTime, 1.5);
  EXPECT_EQ(p.cpbMaxSustainableTransmissionBandWidthInBitPerSec, 250000u);
}

TEST_F(MediaKeys, CopyingValuesAddsEachAgain) {
  EXPECT_NE(CopyMediaKeyValues("noSuchKey"), 0);
  Set("someKey", "one");
  Add("someKey", "two");
  ClearLog();
  ASSERT_EQ(CopyMediaKeyValues("someKey"), 0);
  // Two values become four: one, two, one, two. The values added during the copy are not copied in
  // turn, and the last one is still "two".
  EXPECT_EQ(host_->mediaKeyValueCount("someKey"), 4u);
  // Each value goes to the host in a handle of its size, filled through it.
  std::vector<HostSelector> handles;
  // Keeps the selectors whose upper half is 0x15 and the adding call, so other calls made along
  // the way do not disturb the comparison.
  for (HostSelector s : Calls())
    if ((s >> 16) == 0x15 || s == kHostSelector_MediaKeyAddValue) handles.push_back(s);
  const std::vector<HostSelector> one = {kHostSelector_NewHandle, kHostSelector_CopyBytes,
                                         kHostSelector_MediaKeyAddValue, kHostSelector_DisposeHandle};
  std::vector<HostSelector> two = one;
  two.insert(two.end(), one.begin(), one.end());
  EXPECT_EQ(handles, two);
  char text[kMediaKeyTextSize];
  ASSERT_EQ(ReadMediaKeyCString("someKey", text), 0);
  EXPECT_STREQ(text, "two");
}

TEST_F(MediaKeys, WritersMakeAHandleOfTheValueAndGiveItBack) {
  // The length byte 3 must keep the 'z' out of the stored value. The raw bytes start with a zero,
  // which shows that they are stored by count and not up to a terminator.
  const uint8_t prefixed[] = {3, 'a', 'b', 'c', 'z'};
  const uint8_t raw[] = {0, 1, 0xFF, 'q'};
  const struct {
    const char *name;
    // The lambdas capture nothing, so they convert to this one pointer type although the writers
    // take different arguments.
    int16_t (*write)(const char *key, const void *value);
    const void *value;
    std::string stored;
  } cases[] = {
      {"bytes", [](const char *k, const void *v) { return SetMediaKeyBytes(k, v, 4); }, raw,
       std::string(reinterpret_cast<const char *>(raw), 4)},
      {"no bytes", [](const char *k, const void *v) { return SetMediaKeyBytes(k, v, 0); }, raw, ""},
      {"length-prefixed", [](const char *k, const void *v) {
         return SetMediaKeyLengthPrefixed(k, static_cast<const uint8_t *>(v)); }, prefixed, "abc"},
      {"zero-terminated", [](const char *k, const void *v) {
         return SetMediaKeyCString(k, static_cast<const char *>(v)); }, "two words", "two words"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the key an older value, so that a final count of 1 proves the writer replaced it
    // rather than added to it.
    Add("writtenKey", "an older value");
    ClearLog();
    ASSERT_EQ(c.write("writtenKey", c.value), 0);
    std::vector<HostSelector> calls = Calls();
    // Text conversion and byte copies are left out of the comparison, which checks only that a
    // handle is made, stored and disposed of, in that order.
    std::erase(calls, kHostSelector_CStringToLengthPrefixed);
    std::erase(calls, kHostSelector_CopyBytes);
    EXPECT_EQ(calls, (std::vector<HostSelector>{kHostSelector_NewHandle, kHostSelector_MediaKeySetValue,
                                                kHostSelector_DisposeHandle}));
    EXPECT_EQ(host_->mediaKeyValueCount("writtenKey"), 1u) << "the only value";
    uint8_t read[kMediaKeyBufferSize] = {};
    ASSERT_EQ(ReadMediaKeyLengthPrefixed("writtenKey", sizeof read, read), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(read + 1), read[0]), c.stored);
  }
  EXPECT_EQ(host_->liveHandles(), 0u);
  // With the handle refused, the writer must report the lack of memory.
  host_->injectFailureAt(kHostSelector_NewHandle, 0, 0, 1);
  EXPECT_EQ(SetMediaKeyBytes("writtenKey", raw, 4), kComponentMemFullErr) << "no handle";
}

TEST_F(MediaKeys, WordsOfAKeysValue) {
  // Leading, doubled and trailing spaces must not produce empty words. The count starts at -1 so
  // that the 0 after a failed read is known to be written.
  Set("wordsKey", " -61  1 ");
  OptionWords words;
  int count = -1;
  ASSERT_EQ(ReadMediaKeyWords("wordsKey", &count, words), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(words[0], "-61");
  EXPECT_STREQ(words[1], "1");
  count = -1;
  EXPECT_NE(ReadMediaKeyWords("absentKey", &count, words), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(MediaKeys, ImportedDescription) {
  const HostRef description = host_->createImageDescription(16, 16);
  // Fills the 32-byte name field, offsets 50 to 81, with a non-zero pattern, so any byte the call
  // fails to write shows up.
  std::memset(HostHandleData(description) + 50, 0xEE, 32);
  ClearLog();
  ASSERT_EQ(SetImportedDescriptionName(FourCC("avc1"), 640, 480, description), 0);
  const uint8_t *d = HostHandleData(description);
  // The whole name field is copied by the host: the text, then zero bytes.
  const std::vector<HostSelector> calls = Calls();
  const auto at = std::find(calls.begin(), calls.end(), kHostSelector_CopyBytes);
  ASSERT_NE(at, calls.end());
  const MorvatineCallRecord copy = Logged(size_t(at - calls.begin()));
  EXPECT_EQ(copy.args[1], reinterpret_cast<HostWord>(d + 50));
  EXPECT_EQ(copy.args[2], 32u);
  // The text takes 20 bytes, from 50 to 69, which leaves 12 zero bytes up to 81. The depth follows
  // directly at 82.
  EXPECT_EQ(std::count(d + 50 + 20, d + 82, 0), 12);
  int16_t width = 0, height = 0, depth = 0;
  std::memcpy(&width, d + 32, 2);
  std::memcpy(&height, d + 34, 2);
  std::memcpy(&depth, d + 82, 2);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(depth, 24);
  EXPECT_EQ(std::memcmp(d + 50, "Imported H.264 Video\0", 21), 0);
  uint8_t gamma[4] = {};
  ASSERT_EQ(host_->extensionBytes(description, FourCC("gama"), 1, gamma, sizeof gamma), 4);
  EXPECT_EQ(gamma[1], 0x02);
  EXPECT_EQ(gamma[2], 0x33);
  EXPECT_EQ(SetImportedDescriptionName(FourCC("avc1"), 640, 480, 0), kComponentParamErr);
  host_->disposeHandle(description);
}

}  // namespace
