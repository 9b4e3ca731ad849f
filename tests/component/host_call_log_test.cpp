// The host calls of one compression session and one decompression session,
// in order, held against a log checked in beside this test. Every build
// (whatever its compiler) must make the same calls in the same order: the
// host sees the order in which arguments that are results of other host
// calls were made. JVT_WRITE_CALL_LOGS=1 writes the logs anew instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/foundation_routines.h"
#include "tests/common/test_data.h"
#include "tests/component/component_fixture.h"
#include "tests/encoder/support/encode_support.h"
#include "tools/hostrun/host/compress_session.h"
#include "tools/hostrun/host/deco_session.h"

namespace {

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
  CompressSettings settings;
  settings.width = clip.width;
  settings.height = clip.height;
  settings.frames = clip.frames;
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

}  // namespace
