// Damaged streams through the whole decoder with two slice threads:
// truncated, bit-flipped and shuffled data must decode as far as it goes
// without a crash, a hang or a read outside the sample (the sanitizer
// builds check the last two).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode_session.h"
#include "tests/common/test_data.h"
#include "stream_damage.h"
#include "tests/common/twin.h"

namespace {

TEST(DecoderDamagedStreams, DecodeWithoutCrashing) {
  JVT_REQUIRE_SHARED();
  const char *kStreams[] = {"BA_MW_D.264",     "CABA3_SVA_B.264",    "CVPCMNL1_SVA_C.264", "high_mbaff_tff.264",
                            "main_cabac_b.264", "CVWP2_TOSHIBA_E.264", "high_slicesize.264", "CAPAMA3_Sand_F.264"};
  const Damage kDamages[] = {Damage::kTruncate, Damage::kFlipBits, Damage::kZeroRun, Damage::kSwapBlocks};
  twin::Rng rng(20261226);
  for (const char *file : kStreams) {
    std::vector<unsigned char> clean;
    if (!testdata::ReadFile(testdata::SharedPath(std::string("conformance/streams/") + file), &clean)) continue;
    // Long streams are cut to their first part, which holds all their kinds
    // of pictures and keeps the test short under the sanitizers.
    if (clean.size() > 120000) clean.resize(120000);
    for (Damage kind : kDamages) {
      for (int round = 0; round < 3; ++round) {
        const std::vector<unsigned char> d = Damaged(clean, kind, rng);
        DecodeOptions options;
        options.threads = 2;
        const DecodeResult r = DecodeStream(d.data(), d.size(), options, [](const uint8_t *, size_t, uint32_t, uint32_t) {});
        EXPECT_TRUE(r.created) << file << ": " << r.message;
      }
    }
  }
}

}  // namespace
