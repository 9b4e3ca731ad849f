// Damaged copies of real streams must decode to the same pictures every
// time: with one slice thread, with four (several runs, so that the slices
// of a picture finish in different orders), and with the portable kernels
// in place of the SSE2 ones. A difference means that some macroblock reads
// samples it has no right to (a neighbour that is not available, or one of
// another slice still being decoded), or that twin kernels disagree on a
// value outside the legal range. Under the thread sanitizer the same runs
// also report any such read as a race.
//
// The short form below runs with every test flavour. JVT_DAMAGED_ROUNDS=N
// runs N seeded copies of each kind of every stream instead of one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decode_session.h"
#include "md5.h"
#include "stream_damage.h"
#include "tests/common/test_data.h"
#include "tests/common/twin.h"

namespace {

struct Decoded {
  std::vector<std::string> md5s;
  uint32_t failedPushes = 0;
};

Decoded DecodeMd5s(const std::vector<unsigned char> &stream, int threads, bool noSse2) {
  Decoded out;
  DecodeOptions options;
  options.threads = threads;
  options.noSse2 = noSse2;
  const DecodeResult r =
      DecodeStream(stream.data(), stream.size(), options, [&](const uint8_t *i420, size_t size, uint32_t, uint32_t) {
        out.md5s.push_back(Md5Hex(i420, size));
      });
  out.failedPushes = r.failedPushes;
  return out;
}

// The first picture where two decodes differ, or -1.
int FirstDifference(const Decoded &a, const Decoded &b) {
  const size_t n = std::min(a.md5s.size(), b.md5s.size());
  for (size_t i = 0; i < n; ++i)
    if (a.md5s[i] != b.md5s[i]) return int(i);
  return a.md5s.size() == b.md5s.size() ? -1 : int(n);
}

int Rounds() {
  const char *env = std::getenv("JVT_DAMAGED_ROUNDS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 1;
}

TEST(DecoderDeterminism, DamagedStreamsDecodeTheSameWithAnyThreadsAndKernels) {
  JVT_REQUIRE_SHARED();
  // Several slices per picture (CAVLC and CABAC, B pictures), constrained
  // and unconstrained intra, the 8x8 transform, MBAFF and field pictures,
  // PCM, weighted prediction.
  const char *kStreams[] = {"SVA_Base_B.264",  "CABAST3_Sony_E.jsv", "high_slicesize.264", "high_constrained.264",
                            "high_8x8.264",    "high_mbaff_tff.264", "CVPCMNL1_SVA_C.264", "CVWP2_TOSHIBA_E.264",
                            "MR1_BT_A.h264",   "CABA3_SVA_B.264",    "CI_MW_D.264",        "main_cabac_b.264"};
  const Damage kDamages[] = {Damage::kTruncate,  Damage::kFlipBits,     Damage::kZeroRun,
                             Damage::kRandomRun, Damage::kShuffleUnits, Damage::kDropEvery7th};
  const int rounds = Rounds();
  // The short form keeps the first part of each stream: all its kinds of
  // pictures, few enough of them for the sanitizer builds.
  const size_t cut = rounds > 1 ? 400000 : 60000;
  for (size_t stream = 0; stream < sizeof(kStreams) / sizeof(kStreams[0]); ++stream) {
    const char *file = kStreams[stream];
    std::vector<unsigned char> clean;
    ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath(std::string("conformance/streams/") + file), &clean)) << file;
    if (clean.size() > cut) clean.resize(cut);
    for (Damage kind : kDamages) {
      twin::Rng rng(20261227u + 977u * unsigned(kind) + 131u * stream);
      for (int round = 0; round < rounds; ++round) {
        const std::vector<unsigned char> d = Damaged(clean, kind, rng);
        SCOPED_TRACE(std::string(file) + ", " + DamageName(kind) + ", round " + std::to_string(round));
        const Decoded one = DecodeMd5s(d, 1, false);
        EXPECT_EQ(FirstDifference(one, DecodeMd5s(d, 1, false)), -1) << "one thread, another decoder";
        for (int run = 0; run < 3; ++run) {
          const Decoded four = DecodeMd5s(d, 4, false);
          EXPECT_EQ(FirstDifference(one, four), -1) << "four threads, run " << run;
          EXPECT_EQ(one.failedPushes, four.failedPushes) << "four threads, run " << run;
        }
        const Decoded portable = DecodeMd5s(d, 1, true);
        EXPECT_EQ(FirstDifference(one, portable), -1) << "portable kernels";
        const Decoded portableFour = DecodeMd5s(d, 4, true);
        EXPECT_EQ(FirstDifference(one, portableFour), -1) << "portable kernels, four threads";
      }
    }
  }
}

}  // namespace
