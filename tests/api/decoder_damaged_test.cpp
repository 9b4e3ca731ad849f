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
#include "tests/common/twin.h"

namespace {

enum class Damage { kTruncate, kFlipBits, kZeroRun, kSwapBlocks };

std::vector<unsigned char> Damaged(const std::vector<unsigned char> &clean, Damage kind, twin::Rng &rng) {
  std::vector<unsigned char> d = clean;
  // The first bytes hold the parameter sets: keep them, so that the
  // damage reaches the slice data.
  const size_t keep = std::min<size_t>(64, d.size());
  switch (kind) {
    case Damage::kTruncate: d.resize(keep + rng.Next() % (d.size() - keep + 1)); break;
    case Damage::kFlipBits:
      for (size_t i = 0, n = 1 + d.size() / 500; i < n; ++i) d[keep + rng.Next() % (d.size() - keep)] ^= uint8_t(1u << (rng.Next() % 8));
      break;
    case Damage::kZeroRun: {
      const size_t at = keep + rng.Next() % (d.size() - keep), len = std::min<size_t>(d.size() - at, 1 + rng.Next() % 64);
      std::fill(d.begin() + long(at), d.begin() + long(at + len), 0);
      break;
    }
    case Damage::kSwapBlocks:
      for (int i = 0; i < 8; ++i) {
        const size_t a = keep + rng.Next() % (d.size() - keep), b = keep + rng.Next() % (d.size() - keep);
        const size_t len = std::min<size_t>({size_t(1 + rng.Next() % 200), d.size() - a, d.size() - b});
        for (size_t k = 0; k < len; ++k) std::swap(d[a + k], d[b + k]);
      }
      break;
  }
  return d;
}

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
