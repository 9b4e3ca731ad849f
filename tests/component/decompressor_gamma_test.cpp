// The decompressor's gamma tables at work: after a gamma request whose ratio
// is not 1.0, the begin-band that asks for gamma tables builds them and the
// library writes every luma sample of the '2vuy' picture through the luma
// table (chroma as decoded). Without such a request, or before any
// begin-band asked for the tables, the pictures are the plain ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/test_data.h"
#include "tests/component/decompressor_fixture.h"

namespace {

constexpr size_t kSamples = 8;

class DecompressorGamma : public DecompressorThroughHost {
 protected:
  // The first kSamples pictures of the stream through a fresh session: the
  // gamma request (source, destination) first when `request`.
  std::vector<std::vector<uint8_t>> Pictures(DecoStream &stream, bool request, uint32_t source,
                                             uint32_t destination, bool askForTables, JVTDecoGammaTables *tables) {
    std::vector<std::vector<uint8_t>> pictures;
    DecoSession session(host_);
    EXPECT_EQ(session.Open(), "");
    EXPECT_EQ(session.Preflight(stream.avcC, false), "");
    if (request) {
      uint32_t answer = 0;
      EXPECT_EQ(int32_t(HostComponentCallStub(kRequestGamma, session.instance(), source, destination, &answer)), 0);
      EXPECT_EQ(answer, 1u);
    }
    session.AskForGammaTables(askForTables);
    for (size_t i = 0; i < stream.samples.size() && i < kSamples; ++i) {
      bool drawn = false;
      EXPECT_EQ(session.Decode(uint32_t(i + 1), stream.samples[i], &drawn), "");
      EXPECT_TRUE(drawn) << "sample " << i + 1;
      pictures.push_back(session.CroppedPicture());
    }
    if (tables) *tables = static_cast<JVTDecoGlob *>(session.instanceStorage())->gamma;
    session.Close();
    return pictures;
  }
};

TEST_F(DecompressorGamma, TheLumaOfThePictureGoesThroughTheTable) {
  JVT_REQUIRE_SHARED();
  struct Case {
    const char *name;
    const char *file;
    bool request;
    uint32_t source, destination;  // 16.16 gammas of the request
    bool askForTables;             // the begin-band's flag
    bool mapped;
  } cases[] = {
      // 4.0 over 2.0: the ratio 2.0 exactly.
      {"ratio 2, frames", "BA_MW_D.264", true, 0x40000, 0x20000, true, true},
      {"ratio 2, interlaced frames", "high_mbaff_tff.264", true, 0x40000, 0x20000, true, true},
      {"ratio 2, tables never asked for", "BA_MW_D.264", true, 0x40000, 0x20000, false, false},
      {"ratio 1", "BA_MW_D.264", true, 0x23333, 0x23333, true, false},
      {"no request", "BA_MW_D.264", false, 0, 0, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath(std::string("conformance/streams/") + c.file), &bytes));
    DecoStream stream;
    std::string error;
    ASSERT_TRUE(MakeDecoStream(bytes.data(), bytes.size(), &stream, &error)) << error;
    const std::vector<std::vector<uint8_t>> plain = Pictures(stream, false, 0, 0, false, nullptr);
    JVTDecoGammaTables tables{};
    const std::vector<std::vector<uint8_t>> got =
        Pictures(stream, c.request, c.source, c.destination, c.askForTables, &tables);
    ASSERT_EQ(got.size(), plain.size());
    if (c.mapped) {
      // Video range with g = 2: luma 126 (110 / 219 above black) maps to 71.
      EXPECT_EQ(tables.luma[126], 71);
    }
    for (size_t n = 0; n < got.size(); ++n) {
      ASSERT_EQ(got[n].size(), plain[n].size());
      for (size_t k = 0; k < got[n].size(); ++k) {
        const uint8_t want = c.mapped && k % 2 == 1 ? tables.luma[plain[n][k]] : plain[n][k];
        ASSERT_EQ(got[n][k], want) << "picture " << n << " byte " << k << (k % 2 ? " (luma)" : " (chroma)");
      }
    }
  }
}

}  // namespace
