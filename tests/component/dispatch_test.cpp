/*
 * Checks which routine each request selector reaches in the compressor and the decompressor, first
 * by looking rows up in their tables and then by sending requests through the dispatchers. Both
 * passes depend on the same split into handled, unimplemented and delegated selectors, so a change
 * to a table has to be matched in the maps here. The remaining tests open a compressor through the
 * host and check its defaults and single handlers. They share the fixture's instance and its log
 * of host calls, which has to be cleared just before the step whose calls are counted.
 */
#include "component/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "component/instance_common.h"
#include "host/component_manager_routines.h"
#include "host/diagnostics.h"
#include "host/text_routines.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "tests/component/component_fixture.h"

namespace {

// procInfo describes the handler's parameters, two bits for each. The dispatcher's refusal of
// short parameter blocks depends on the count taken from it, so it is compared along with the
// name.
struct ExpectedRow {
  const char *name;
  uint32_t procInfo;
};

// The handler rows of both tables; every other selector of a table is a mark.
const std::map<int, ExpectedRow> kCompHandlers = {
    {-13, {"JVTCompSetComponentProperty", 0xfff0}},
    {-12, {"JVTCompGetComponentProperty", 0x3fff0}},
    {-11, {"JVTCompGetComponentPropertyInfo", 0x3fff0}},
    {-6, {"JVTCompTarget", 0x3f0}},
    {-4, {"JVTCompVersion", 0xf0}},
    {-3, {"JVTCompCanDo", 0x2f0}},
    {-2, {"JVTCompClose", 0x3f0}},
    {-1, {"JVTCompOpen", 0x3f0}},
    {0x00, {"JVTCompGetCodecInfo", 0x3f0}},
    {0x02, {"JVTCompGetMaxCompressionSize", 0x3eff0}},
    {0x0c, {"JVTCompGetSettings", 0x3f0}},
    {0x0d, {"JVTCompSetSettings", 0x3f0}},
    {0x37, {"JVTCompPrepareToCompressFrames", 0x3fff0}},
    {0x38, {"JVTCompEncodeFrame", 0xff0}},
    {0x39, {"JVTCompCompleteFrame", 0xff0}},
    {0x3a, {"JVTCompBeginPass", 0x3ff0}},
    {0x3b, {"JVTCompEndPass", 0xf0}},
    {0x3c, {"JVTCompProcessBetweenPasses", 0x3ff0}},
    {0x3d, {"JVTCompExtendedFrameOptionsCreate", 0x3f0}},
    {0x3e, {"JVTCompExtendedFrameOptionsDispose", 0x3f0}},
    {0x3f, {"JVTCompExtendedFrameOptionsCopy", 0xff0}},
    {0x40, {"JVTCompExtendedFrameOptionsGetPropertyInfo", 0xffff0}},
    {0x41, {"JVTCompExtendedFrameOptionsGetProperty", 0xffff0}},
    {0x42, {"JVTCompExtendedFrameOptionsSetProperty", 0x3fff0}},
};

// Keys are signed selectors, as in the compressor's map. A selector missing from a map is expected
// to be a mark, so a handler added to the component fails the routing test until it gets a row
// here.
const std::map<int, ExpectedRow> kDecoHandlers = {
    {-12, {"JVTDecoGetComponentProperty", 0x3fff0}},
    {-11, {"JVTDecoGetComponentPropertyInfo", 0x3fff0}},
    {-6, {"JVTDecoTarget", 0x3f0}},
    {-4, {"JVTDecoVersion", 0xf0}},
    {-3, {"JVTDecoCanDo", 0x2f0}},
    {-2, {"JVTDecoClose", 0x3f0}},
    {-1, {"JVTDecoOpen", 0x3f0}},
    {0x00, {"JVTDecoGetCodecInfo", 0x3f0}},
    {0x08, {"JVTDecoGetCompressedImageSize", 0x3fff0}},
    {0x10, {"JVTDecoIsImageDescriptionEquivalent", 0xff0}},
    {0x28, {"JVTDecoRequestGammaLevel", 0x3ff0}},
    {0x29, {"JVTDecoGetSourceDataGammaLevel", 0x3f0}},
    {0x3d, {"JVTDecoExtendedOptionsCreate", 0x3f0}},
    {0x3e, {"JVTDecoExtendedOptionsDispose", 0x3f0}},
    {0x3f, {"JVTDecoExtendedOptionsCopy", 0xff0}},
    {0x40, {"JVTDecoExtendedOptionsGetPropertyInfo", 0xffff0}},
    {0x41, {"JVTDecoExtendedOptionsGetProperty", 0xffff0}},
    {0x42, {"JVTDecoExtendedOptionsSetProperty", 0x3fff0}},
    {0x200, {"Preflight", 0x3f0}},
    {0x201, {"JVTDecoInitialize", 0x3f0}},
    {0x202, {"JVTDecoBeginBand", 0x3ff0}},
    {0x203, {"JVTDecoDrawBand", 0x3f0}},
    {0x204, {"JVTDecoEndBand", 0x3bf0}},
    {0x205, {"JVTDecoQueueStarting", 0xf0}},
    {0x206, {"JVTDecoQueueStopping", 0xf0}},
    {0x20f, {"JVTDecoDecodeBand", 0xff0}},
};

// The marks: -10..-7 and -5 are unimplemented in both; the rest of the
// compressor's rows -13..0x42 are unimplemented, the rest of the
// decompressor's rows are delegated, as is everything outside a table.
SelectorRoute ExpectedMark(bool compressor, int s) {
  // This comes first because it holds for both tables; for the decompressor these are the only
  // unimplemented selectors.
  if ((s >= -10 && s <= -7) || s == -5) return SelectorRoute::Unimplemented;
  // The same number can differ between the two: selector 1 is unimplemented in the compressor but
  // delegated in the decompressor. 0x43 lies past the compressor's table and is delegated.
  if (compressor) return (s >= -13 && s <= 0x42) ? SelectorRoute::Unimplemented : SelectorRoute::Delegate;
  return SelectorRoute::Delegate;
}

TEST(ComponentDispatch, EverySelectorRoutesAsItsTableSays) {
  for (const bool compressor : {true, false}) {
    const auto &handlers = compressor ? kCompHandlers : kDecoHandlers;
    // The range goes one step past the lowest row, -13, and the highest, 0x20f, so an error at
    // either edge of a table shows up.
    for (int s = -14; s <= 0x210; s++) {
      const SelectorEntry row =
          compressor ? JVTCompLookupSelector(int16_t(s)) : JVTDecoLookupSelector(int16_t(s));
      const auto it = handlers.find(s);
      SCOPED_TRACE((compressor ? "compressor " : "decompressor ") + std::to_string(s));
      if (it != handlers.end()) {
        ASSERT_EQ(row.route, SelectorRoute::Handler);
        EXPECT_STREQ(row.name, it->second.name);
        EXPECT_EQ(row.procInfo, it->second.procInfo);
        EXPECT_NE(row.handler, nullptr);
      } else {
        EXPECT_EQ(row.route, ExpectedMark(compressor, s));
        // A mark carries no descriptor, so a value other than 0 here would mean that a handler's
        // row had been given the wrong route.
        EXPECT_EQ(row.procInfo, 0u);
      }
    }
  }
  // Far outside either table.
  for (const int16_t s : {int16_t(-32768), int16_t(0x7fff), int16_t(0x300), int16_t(-256)}) {
    // 0x300 and -256 both have a low byte of 0, so a lookup that looked at that byte alone would
    // wrongly find the handler of selector 0.
    EXPECT_EQ(JVTCompLookupSelector(s).route, SelectorRoute::Delegate);
    EXPECT_EQ(JVTDecoLookupSelector(s).route, SelectorRoute::Delegate);
  }
}

// From bit 4 upwards the descriptor is read in pairs: the result, the storage, then one nonzero
// pair for each parameter counted here. 0x3bf0 gives 3, 3, 3, 2, 3, so three parameters remain
// after the first two pairs, one of them of a smaller size. 0xf0 has just the result and the
// storage and gives 0.
TEST(ComponentDispatch, DescriptorParameterCounts) {
  const struct {
    uint32_t procInfo;
    int count;
  } cases[] = {{0xf0, 0},    {0x3f0, 1},    {0x2f0, 1},    {0xff0, 2},     {0x3ff0, 3},
               {0x3bf0, 3},  {0xfff0, 4},   {0x3fff0, 5},  {0x3eff0, 5},   {0xffff0, 6}};
  for (const auto &c : cases) EXPECT_EQ(ProcInfoParamCount(c.procInfo), c.count) << std::hex << c.procInfo;
}

TEST_F(ComponentThroughHost, OpenWritesTheDefaults) {
  JVTCompGlob *glob = OpenCompressor();
  ASSERT_NE(glob, nullptr);
  EXPECT_EQ(glob->head.self, instance_);
  // Until a target request arrives the instance is its own target; the delegate is a different
  // component that the open has to obtain.
  EXPECT_EQ(glob->head.target, instance_);
  EXPECT_NE(glob->head.delegate, 0u);
  EXPECT_EQ(glob->description[1], FourCC("avc1"));
  EXPECT_EQ(glob->profile, 2);
  EXPECT_EQ(glob->quality, 768);
  EXPECT_EQ(glob->secondQuality, 512);
  // In the H.264 colour description 2 means unspecified, as 5 does for the video format, so a new
  // instance claims nothing about its source.
  EXPECT_EQ(glob->colourPrimaries, 2);
  EXPECT_EQ(glob->transferCharacteristics, 2);
  EXPECT_EQ(glob->matrixCoefficients, 2);
  EXPECT_EQ(glob->videoFormat, 5);
  EXPECT_EQ(glob->compressedDataFormat, 5);
  // 2.2 in 16.16 fixed point.
  EXPECT_EQ(glob->sourceGammaLevel, 0x23333u);
  EXPECT_EQ(glob->allowTemporalCompression, 1);
  EXPECT_EQ(glob->allowFrameReordering, 1);
  EXPECT_FLOAT_EQ(glob->rateScale, 0.1f);
  EXPECT_EQ(glob->usage, 0);
  // Opening makes no encoder; routines that can run before there is one must cope with null.
  EXPECT_EQ(glob->encoder, nullptr);
  EXPECT_EQ(glob->dataRateLimit.dataDuration, 0.0f);
}

// Every selector of both dispatchers through an opened record, with a block
// of no parameters: delegated rows reach the delegate, unimplemented ones
// answer without a host call, handler rows that need parameters are refused
// before the handler runs.
TEST_F(ComponentThroughHost, DispatchersRouteEveryRequest) {
  JVTCompGlob *glob = OpenCompressor();
  ASSERT_NE(glob, nullptr);
  // The copy shares the delegate, so delegated requests of the decompressor have somewhere to go
  // without a second component being opened.
  ComponentInstanceHead decoHead = glob->head;  // the decompressor's record begins alike
  for (const bool compressor : {true, false}) {
    for (int s = -14; s <= 0x210; s++) {
      SCOPED_TRACE((compressor ? "compressor " : "decompressor ") + std::to_string(s));
      const SelectorEntry row = compressor ? JVTCompLookupSelector(int16_t(s)) : JVTDecoLookupSelector(int16_t(s));
      // A zeroed block declares a parameter size of 0, which is too short for any handler that
      // takes parameters.
      ComponentParamBlock block{};
      block.selector = int16_t(s);
      // Cleared for each selector, since the checks below ask what this one dispatch did.
      ClearLog();
      const int32_t result = compressor ? JVTCompComponentDispatch(&block, glob)
                                        : JVTDecoComponentDispatch(&block, &decoHead);
      switch (row.route) {
        case SelectorRoute::Delegate:
          EXPECT_TRUE(LoggedSelector(kHostSelector_DelegateComponentCall));
          break;
        case SelectorRoute::Unimplemented:
          EXPECT_EQ(result, kComponentUnimplemented);
          EXPECT_EQ(control_->callLogCount(), 0u);
          break;
        case SelectorRoute::Handler:
          // The empty log matters as much as the error: it shows that the handler was not entered
          // with parameters that are not there.
          if (ProcInfoParamCount(row.procInfo) > 0) {
            EXPECT_EQ(result, kComponentParamErr);
            EXPECT_EQ(control_->callLogCount(), 0u);
          } else {
            // Rows such as 0xf0 need nothing but the storage, so the empty block suffices and the
            // handler does run.
            EXPECT_TRUE(LoggedWithStorage());
          }
          break;
      }
    }
  }
}

TEST_F(ComponentThroughHost, CanDoVersionAndTarget) {
  JVTCompGlob *glob = OpenCompressor();
  ASSERT_NE(glob, nullptr);
  EXPECT_EQ(HostComponentCallStub(-4, instance_), uint32_t(kComponentVersion));
  // The version is a constant and needs no record, so null storage is accepted.
  EXPECT_EQ(JVTDecoVersion(nullptr), kComponentVersion);
  // A handler row answers 1 without asking the delegate.
  ClearLog();
  EXPECT_EQ(HostComponentCallStub(-3, instance_, int16_t(0x38)), 1u);
  // The stub's own request is one entry in the log; a question to the delegate would add a second,
  // as it does for selector 1 below.
  EXPECT_EQ(CountSelector(kHostSelector_ComponentCallEntry), 1u) << "the delegate was asked";
  ClearLog();
  EXPECT_EQ(HostComponentCallStub(-3, instance_, int16_t(1)), 0u);
  EXPECT_EQ(CountSelector(kHostSelector_ComponentCallEntry), 2u) << "the delegate was not asked";
  // A marked row answers what the delegate answers (the base codec does -6..-1
  // only), and 0 without a delegate.
  EXPECT_EQ(JVTCompCanDo(glob, -5), 1);
  // The record has its instance and target but 0 as its delegate. A handled selector such as 0x20f
  // still answers 1, while the delegated 0x207 has nobody to ask and answers 0.
  ComponentInstanceHead noDelegate{instance_, 0, instance_};
  EXPECT_EQ(JVTDecoCanDo(&noDelegate, -5), 0);
  EXPECT_EQ(JVTDecoCanDo(&noDelegate, 0x20f), 1);
  EXPECT_EQ(JVTDecoCanDo(&noDelegate, 0x207), 0);
  // The delegate is asked with the request word as it came, not only its
  // selector half.
  for (const HostWord request : {HostWord(1), HostWord(0xFFFFFFF6u), ~HostWord(9), HostWord(0x00070001)}) {
    SCOPED_TRACE(request);
    ClearLog();
    // Called directly and not through the stub, so the one call in the log is the question to the
    // delegate. The low halves of these requests are 1 or -10, neither of which has a handler, so
    // the delegate must be asked.
    JVTCompCanDo(glob, request);
    ASSERT_EQ(control_->callLogCount(), 1u);
    const MorvatineCallRecord asked = Logged(0);
    EXPECT_EQ(asked.selector, kHostSelector_ComponentCallEntry);
    ASSERT_EQ(asked.seenCount, 2u);
    // The selector is seen as an unsigned 16-bit word: 0xFFFD is -3.
    EXPECT_EQ(asked.seen[0], 0xFFFDu) << "a can-do request";
    // 0x00070001 must arrive whole; cutting it down to its selector would give 1 and change what
    // the delegate is asked.
    EXPECT_EQ(asked.seen[1], request);
  }
  // The target request stores the instance.
  EXPECT_EQ(HostComponentCallStub(-6, instance_, HostRef(0x1234)), 0u);
  // The reference is stored as given, without a check that it names a component.
  EXPECT_EQ(glob->head.target, HostRef(0x1234));
}

// The log sinks set on or off for the test, whatever the environment and
// the tests before it settled them to, and back to their state of process
// start after it.
class LoggedComponent : public ComponentThroughHost {
 protected:
  // The reset comes last, so whatever the base tear-down still does runs under the setting the
  // test chose.
  void TearDown() override {
    ComponentThroughHost::TearDown();
    JVTCompLog_ResetForTest();
  }
  // What the sinks write while the compressor opens and closes.
  std::string OpenAndCloseWithLog(bool enabled) {
    // Set before the open, so that the lines of the open itself are captured too.
    JVTCompLog_SetEnabledForTest(enabled);
    testing::internal::CaptureStderr();
    OpenCompressor();
    // The close request reaches the handler that writes the lines; the next call then closes the
    // instance with the host.
    EXPECT_EQ(HostComponentCallStub(-2, instance_, instance_), 0u);
    HostCloseComponent(instance_);
    // The instance is gone, so the reference is dropped before the tear-down or a second use of
    // this helper could meet it.
    instance_ = 0;
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(LoggedComponent, OpenAndCloseNameTheirComponent) {
  const std::string log = OpenAndCloseWithLog(true);
  EXPECT_NE(log.find("{JVTCompOpen} ---- H.264 ----\n"), std::string::npos) << log;
  EXPECT_NE(log.find("{JVTCompClose}\n{JVTCompClose} ---- H.264 ----\n"), std::string::npos) << log;
  EXPECT_EQ(OpenAndCloseWithLog(false), "") << "silent sinks write nothing";
}

TEST_F(ComponentThroughHost, RoutinesNoRequestReaches) {
  JVTCompGlob *glob = OpenCompressor();
  ASSERT_NE(glob, nullptr);
  EXPECT_EQ(glob->secondQuality, 512);
  int32_t quality = 7, flags = 7;
  // Moved away from 512 so that finding 512 again proves the routine wrote it.
  glob->secondQuality = 3;
  EXPECT_EQ(JVTCompSetSecondQuality(glob, 0, 0, 0, 0, &quality, &flags), 0);
  EXPECT_EQ(quality, 512);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(glob->secondQuality, 512);
  glob->secondQuality = 3;
  // Without a place for the quality the record is left alone as well, although the call still
  // answers 0.
  EXPECT_EQ(JVTCompSetSecondQuality(glob, 0, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(glob->secondQuality, 3) << "nothing behind a missing value";
  EXPECT_EQ(JVTCompSetSecondQuality(nullptr, 0, 0, 0, 0, &quality, &flags), kComponentParamErr);

  // The delegate's slot: closed once, then left alone.
  HostRef slot = glob->head.delegate;
  ASSERT_NE(slot, 0u);
  ClearLog();
  // The slot is a copy, so zeroing it leaves the record's own reference in place. The second call
  // finds 0 and the third a null pointer; neither may reach the host, which is why the log must
  // hold a single close.
  CloseComponentIfOpen(&slot);
  EXPECT_EQ(slot, 0u);
  CloseComponentIfOpen(&slot);
  CloseComponentIfOpen(nullptr);
  EXPECT_EQ(Calls(), std::vector<HostSelector>{kHostSelector_CloseComponent});
  EXPECT_EQ(Logged(0).args[0], glob->head.delegate);
  // The record still names the delegate closed above; without this the component's own close would
  // close it a second time.
  glob->head.delegate = 0;  // closed already

  const int64_t time = 3003;
  int64_t found = 77;
  // A null record answers 0 but writes nothing, as the 77 checked below shows.
  EXPECT_EQ(JVTCompLookupFrameTime(nullptr, &time, 0, &found), 0);
  EXPECT_EQ(JVTCompLookupFrameTime(glob, &time, 0, &found), -1) << "no encoder, no frame cache";
  EXPECT_EQ(found, 77);

  // With a multipass encoder the library's frame cache answers: the time
  // kept for a cached frame, -1 for a time it does not hold.
  jvtLibParams params{};
  ASSERT_EQ(JVTLibCompSetDefaultParams(&params), 0);
  const char *argv[] = {"-10", "2", "64", "48"};
  ASSERT_EQ(JVTLibCompParseArgs(0, 0, 0, 4, argv, &params), 0);
  ASSERT_EQ(JVTLibCompNew(3, &params, &glob->encoder), 0);  // the close disposes it
  // One cached frame (display index 0) whose time has a high word: the low
  // word, then the high word, at byte 44 of its record.
  const int64_t cached = int64_t(1) << 32 | 3003;
  // The time is 0x100000BBB, stored as the words 0xBBB and 1. Its low word equals the time 3003
  // looked up before, so the later miss for 3003 proves that both halves are compared.
  const uint32_t words[2] = {uint32_t(uint64_t(cached)), uint32_t(uint64_t(cached) >> 32)};
  uint8_t record[kJVTLibCompFrameInfoBytes] = {};
  std::memcpy(record + 44, words, sizeof words);
  ASSERT_EQ(JVTLibMultipassCachePerFrameData(glob->encoder, 0, 1, record, 0, record), 0);
  found = 77;
  // The encoder is now set and the frame is in its cache, so the lookup succeeds and writes the
  // full 64-bit time.
  EXPECT_EQ(JVTCompLookupFrameTime(glob, &cached, 0, &found), 0);
  EXPECT_EQ(found, cached);
  found = 77;
  EXPECT_EQ(JVTCompLookupFrameTime(glob, &time, 0, &found), -1) << "not in the cache";
  EXPECT_EQ(found, 77);
  EXPECT_EQ(JVTCompLookupFrameTime(glob, &time, 0, nullptr), -1);
}

TEST_F(ComponentThroughHost, CodecInfoAndMaximumSize) {
  JVTCompGlob *glob = OpenCompressor();
  ASSERT_NE(glob, nullptr);
  uint8_t info[kCodecInfoSize] = {};
  EXPECT_EQ(HostComponentCallStub(0, instance_, static_cast<void *>(info)), 0u);
  int32_t id;
  std::memcpy(&id, info, 4);
  EXPECT_EQ(id, kCompCodecInfoResourceId);
  ClearLog();
  // A missing destination is refused before the resource is fetched, as the log confirms.
  EXPECT_EQ(int32_t(HostComponentCallStub(0, instance_, static_cast<void *>(nullptr))), kComponentParamErr);
  EXPECT_FALSE(LoggedSelector(kHostSelector_GetComponentPublicResource));

  // 640 x 480 is 307200 pixels: depths 24 and 32 give 16 bytes for each, 4915200, and depth 40
  // gives 4, 1228800. An empty rectangle is valid and gives 0. A negative side is refused, as is
  // 65535 x 65535, whose pixel count alone exceeds a signed 32-bit size.
  const struct {
    HostRect rect;
    int16_t depth;
    int32_t status, size;
  } cases[] = {
      {{0, 0, 480, 640}, 24, 0, 4915200},
      {{0, 0, 480, 640}, 32, 0, 4915200},
      {{0, 0, 480, 640}, 40, 0, 1228800},
      {{10, 20, 10, 20}, 24, 0, 0},
      {{0, 0, -1, 640}, 24, kComponentParamErr, -7},
      {{-32768, -32768, 32767, 32767}, 24, kComponentParamErr, -7},
  };
  for (const auto &c : cases) {
    // On an error the size must still be -7: the caller's value is not touched.
    int32_t size = -7;
    EXPECT_EQ(int32_t(HostComponentCallStub(2, instance_, HostRef(0), &c.rect, c.depth, uint32_t(0), &size)),
              c.status);
    EXPECT_EQ(size, c.size);
  }
  EXPECT_EQ(JVTCompGetMaxCompressionSize(glob, 0, nullptr, 24, 0, nullptr), kComponentParamErr);
}

// Closing without a record succeeds, as there is nothing to release.
TEST_F(ComponentThroughHost, CloseOfNullRecordAndInitProc) {
  EXPECT_EQ(JVTCompClose(nullptr, 0), 0);
  EXPECT_EQ(NINI_Proc(), 0);
  EXPECT_EQ(host_->initProcValue(), HostInitProcGetValue(1));
}

}  // namespace
