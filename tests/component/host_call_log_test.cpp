// The host calls of one compression session and one decompression session,
// in order, held against a log checked in beside this test. Every build
// (whatever its compiler) must make the same calls in the same order: the
// host sees the order in which arguments that are results of other host
// calls were made. JVT_WRITE_CALL_LOGS=1 writes the logs anew instead.
// Beside them, the calls of two cases those sessions do not meet: frame
// requests of a session that allows no temporal compression, and a
// settings request whose append fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/foundation_routines.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "tests/common/test_data.h"
#include "tests/component/component_fixture.h"
#include "tests/encoder/support/encode_support.h"
#include "tools/hostrun/host/compress_session.h"
#include "tools/hostrun/host/deco_session.h"

namespace {

// A session of the clip's pictures with the player's other settings.
CompressSettings SessionOf(const encodetest::Clip &clip) {
  CompressSettings settings;
  settings.width = clip.width;
  settings.height = clip.height;
  settings.frames = clip.frames;
  return settings;
}

class HostCallLog : public ComponentThroughHost {
 protected:
  // One line per call: the entry, the selector, the number of words, the
  // flags and, for a component request, its selector, for a key or a named
  // constant its text (the component's own literal). Addresses and the
  // stand-in's references are left out.
  std::string Rendered() const {
    std::ostringstream out;
    EXPECT_EQ(control_->callLogDropped(), 0u);
    for (size_t i = 0; i < control_->callLogCount(); ++i) {
      const MorvatineCallRecord r = Logged(i);
      char line[96];
      const bool request = r.entry != kMorvatineEntry_Dispatcher || r.selector == kHostSelector_ComponentCallEntry;
      std::snprintf(line, sizeof line, "%u %08x %u %u", r.entry, r.selector, r.argCount, r.flags);
      out << line;
      if (request && r.seenCount > 0) out << " request " << int16_t(r.seen[0]);
      if ((r.selector == kHostSelector_WBMakeConstantKey || r.selector == kHostSelector_WBLookupNamedConstant) &&
          r.argCount == 1 && r.args[0] != 0)
        out << " " << reinterpret_cast<const char *>(r.args[0]);
      out << "\n";
    }
    return out.str();
  }

  void Compare(const std::string &name, const std::string &log) {
    const std::string path = testdata::SourceDir() + "/tests/component/data/" + name;
    if (std::getenv("JVT_WRITE_CALL_LOGS") != nullptr) {
      std::ofstream(path) << log;
      return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(log, expected.str()) << "the host calls differ from " << path;
  }
};

TEST_F(HostCallLog, OneCompressionAndOneDecompressionSession) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(96, 64, 3);
  const CompressSettings settings = SessionOf(clip);
  CompressOutcome outcome;
  ClearLog();
  RunCompressSession(host_, control_, settings, clip.i420.data(), &outcome);
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  ASSERT_EQ(outcome.samples.size(), 3u);
  Compare("host_calls_compress.txt", Rendered());

  const std::vector<uint8_t> stream = CompressedStreamAsAnnexB(outcome);
  DecoStream deco;
  std::string error;
  ASSERT_TRUE(MakeDecoStream(stream.data(), stream.size(), &deco, &error)) << error;
  ClearLog();
  {
    DecoSession session(host_);
    ASSERT_EQ(session.Open(), "");
    ASSERT_EQ(session.Preflight(deco.avcC, false), "");
    for (size_t i = 0; i < deco.samples.size(); ++i) {
      bool drawn = false;
      ASSERT_EQ(session.Decode(uint32_t(i + 1), deco.samples[i], &drawn), "");
    }
    session.Close();
  }
  Compare("host_calls_decompress.txt", Rendered());
}

// What the frame requests ask before the pixels are read: the frame's
// options first, then whether the session allows temporal compression and,
// only when it does, whether the frame asks to be a key frame. A session
// that allows none asks a key frame of every frame.
TEST_F(HostCallLog, KeyFrameQuestionsOfTheFrameRequests) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(96, 64, 3);
  for (const bool allowTemporal : {true, false}) {
    SCOPED_TRACE(allowTemporal);
    CompressSettings settings = SessionOf(clip);
    settings.allowTemporal = allowTemporal;
    CompressOutcome outcome;
    ClearLog();
    RunCompressSession(host_, control_, settings, clip.i420.data(), &outcome);
    ASSERT_EQ(outcome.status, 0) << outcome.message;
    // From each frame's retain to the read of its pixel buffer.
    const std::vector<HostSelector> calls = Calls();
    std::vector<std::vector<HostSelector>> asked;
    for (size_t i = 0; i < calls.size(); i++) {
      if (calls[i] != kHostSelector_SourceFrameRetain) continue;
      std::vector<HostSelector> between;
      for (size_t j = i + 1; j < calls.size() && calls[j] != kHostSelector_SourceFrameGetPixelBuffer; j++)
        between.push_back(calls[j]);
      asked.push_back(between);
    }
    std::vector<HostSelector> expected = {kHostSelector_SourceFrameGetFrameOptions,
                                          kHostSelector_SessionOptionsAllowTemporal};
    if (allowTemporal) expected.push_back(kHostSelector_FrameOptionsForceKeyFrame);
    EXPECT_EQ(asked, std::vector<std::vector<HostSelector>>(size_t(clip.frames), expected));
    ASSERT_EQ(outcome.samples.size(), size_t(clip.frames));
    // Every picture the library gives for a key-frame request is intra.
    if (!allowTemporal) {
      for (const CompressedSample &sample : outcome.samples) EXPECT_EQ(sample.frameType, uint32_t('I'));
    }
  }
}

// The settings request whose append of the new settings fails puts the
// caller's stored settings back and reports the failure.
TEST_F(HostCallLog, AFailedAppendOfTheSettingsPutsTheStoredOnesBack) {
  ASSERT_NE(OpenCompressor(), nullptr);
  const uint8_t stored[3] = {1, 2, 3};
  HostRef settings = 0;
  ASSERT_EQ(HostNewHandleFromBytes(stored, &settings, sizeof stored), 0);
  host_->injectFailureAt(kHostSelector_HandleAppendHandle, HostResult(uint16_t(-108)), 1, 1);
  ClearLog();
  EXPECT_EQ(int16_t(HostComponentCallStub(12, instance_, settings)), -108);
  std::vector<HostSelector> memory;
  for (HostSelector s : Calls())
    if ((s >> 16) == 0x15) memory.push_back(s);
  EXPECT_EQ(memory, (std::vector<HostSelector>{kHostSelector_NewHandle, kHostSelector_HandleAppendHandle,
                                                kHostSelector_HandleSetSizeZero, kHostSelector_HandleAppendHandle,
                                                kHostSelector_HandleSetSizeZero, kHostSelector_HandleAppendHandle,
                                                kHostSelector_DisposeHandle}));
  ASSERT_EQ(HostHandleGetSize(settings), 3);
  EXPECT_EQ(std::memcmp(HostHandleData(settings), stored, 3), 0);
  HostDisposeHandle(settings);
}

}  // namespace
