// Texture and flatness statistics: the integer square root, the portable and
// SSE2 macroblock measures, frame-level values of known planes, the chroma
// smoothness test, and the frame complexity from texture and motion.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "codec/ratecontrol/texture_analysis.h"
#include "tests/common/test_data.h"
#include "tests/common/twin.h"

namespace {

TEST(IntSqrt, KnownValuesAndAccuracy) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},   {1, 1},       {2, 1},       {3, 2},        {4, 2},
                                                  {255, 16}, {1000, 32}, {1000000, 1000}, {0x7FFFFFFFu, 46272}};
  for (auto [x, r] : cases) EXPECT_EQ(IntSqrt(x), r) << x;
  // Every power of two and its neighbours stay within one of the true root.
  for (int b = 0; b < 32; ++b) {
    for (int64_t dx : {-1, 0, 1}) {
      const int64_t x = (int64_t(1) << b) + dx;
      if (x <= 0 || x > 0xFFFFFFFFll) continue;
      EXPECT_NEAR(double(IntSqrt(uint32_t(x))), std::sqrt(double(x)), 1.0 + std::sqrt(double(x)) / 256) << x;
    }
  }
}

// A w x h macroblock luma plane with 16-byte aligned rows.
struct Plane {
  uint32_t w, h, rowBytes;
  twin::GuardedBuffer buffer;
  Plane(uint32_t wMbs, uint32_t hMbs, uint8_t fill = 0)
      : w(wMbs), h(hMbs), rowBytes(16 * wMbs + 16), buffer(size_t(16 * hMbs) * (16 * wMbs + 16), 0, fill) {}
  uint8_t *data() { return buffer.data(); }
};

TEST(TextureTwin, MeasureMbTexture) {
  DetectSimdLevel();
  if (SimdLevel != 1) GTEST_SKIP() << "no SSE2";
  twin::ForEachCase(40, [](twin::Rng &rng, twin::Pattern pattern, int) {
    Plane p(1, 1);
    twin::Fill(rng, pattern, p.data(), p.buffer.size());
    MbTextureSums a{}, b{};
    MeasureMbTexture(p.data(), p.rowBytes, &a);
    MeasureMbTexture_SSE2(p.data(), p.rowBytes, &b);
    ASSERT_EQ(a.texture, b.texture);
    ASSERT_EQ(a.meanSum, b.meanSum);
    ASSERT_TRUE(twin::SameBytes(a.blockMean, b.blockMean, 4));
    ASSERT_TRUE(twin::SameBytes(a.blockActivity, b.blockActivity, sizeof(a.blockActivity)));
    ASSERT_TRUE(p.buffer.GuardsIntact());
  });
}

struct StatsFixture {
  TextureStats stats{};
  StatsFixture(uint32_t w, uint32_t h) { EXPECT_EQ(stats.Init(h, w, 0), 0); }
  ~StatsFixture() { stats.Release(); }
};

TEST(TextureTwin, WholeFramesAgree) {
  DetectSimdLevel();
  if (SimdLevel != 1) GTEST_SKIP() << "no SSE2";
  twin::ForEachCase(6, [](twin::Rng &rng, twin::Pattern pattern, int) {
    Plane p(5, 3);
    twin::Fill(rng, pattern, p.data(), p.buffer.size());
    StatsFixture a(5, 3), b(5, 3);
    TextureStats_Compute(&a.stats, p.data(), p.rowBytes);
    TextureStats_Compute_SSE2(&b.stats, p.data(), p.rowBytes);
    ASSERT_EQ(a.stats.textureMeasure, b.stats.textureMeasure);
    ASSERT_EQ(a.stats.discontinuity, b.stats.discontinuity);
    ASSERT_EQ(a.stats.avgTexture, b.stats.avgTexture);
    ASSERT_TRUE(twin::SameBytes(a.stats.mbLuma, b.stats.mbLuma, 15));
    ASSERT_TRUE(twin::SameBytes(a.stats.blockActivity, b.stats.blockActivity, 60 * 4));
  });
}

// Luma after the pattern; chroma either after the pattern or with small
// steps (so that the luma walks are measured too), in value ranges that
// reach every weight and the halving of negative chroma differences.
TEST(TextureTwin, FlatnessAgrees) {
  DetectSimdLevel();
  if (SimdLevel != 1) GTEST_SKIP() << "no SSE2";
  twin::ForEachCase(8, [](twin::Rng &rng, twin::Pattern pattern, int iteration) {
    const uint32_t wMbs = 3, hMbs = 2, chromaRowBytes = 16 * wMbs + 16;
    Plane luma(wMbs, hMbs);
    twin::GuardedBuffer chroma(size_t(8 * hMbs) * chromaRowBytes);
    const int spread = (iteration % 4 == 0) ? 255 : (iteration % 4) * 5;
    const int base = rng.Range(0, 255 - (spread > 255 ? 255 : spread));
    twin::Fill(rng, pattern, luma.data(), luma.buffer.size(), base, base + (spread > 255 - base ? 255 - base : spread));
    twin::Fill(rng, iteration % 2 ? twin::Pattern::kSmall : pattern, chroma.data(), chroma.size(), 0, 255);
    if (iteration % 2)
      for (size_t i = 0; i < chroma.size(); ++i) chroma.data()[i] = uint8_t(120 + chroma.data()[i] % 4);
    FlatnessInfo a{}, b{};
    ASSERT_EQ(a.Init(hMbs, wMbs), 0);
    ASSERT_EQ(b.Init(hMbs, wMbs), 0);
    FlatnessInfo_Compute(&a, luma.data(), luma.rowBytes, chroma.data(), chromaRowBytes, 0);
    FlatnessInfo_Compute_SSE2(&b, luma.data(), luma.rowBytes, chroma.data(), chromaRowBytes, 0);
    const bool same = std::memcmp(a.values, b.values, 4 * sizeof(int32_t) * a.numMbs) == 0;
    a.Release();
    b.Release();
    ASSERT_TRUE(same);
  });
}

// One sample stepped, at every chroma byte and every luma sample, by steps
// either side of each weight's bounds (for chroma after the halving, which
// rounds rises and drops apart): each lane of the walks and each bound. The
// chroma walks show only through their limit, so chroma steps sit on
// backgrounds of small random steps whose walks weigh near it.
TEST(TextureTwin, FlatnessOfOneStepAtEverySample) {
  DetectSimdLevel();
  if (SimdLevel != 1) GTEST_SKIP() << "no SSE2";
  const uint32_t chromaRowBytes = 32;
  Plane luma(1, 1, 100);
  twin::GuardedBuffer chroma(size_t(8) * chromaRowBytes);
  struct Infos {
    FlatnessInfo portable{}, sse2{};
    ~Infos() {
      portable.Release();
      sse2.Release();
    }
  } infos;
  ASSERT_EQ(infos.portable.Init(1, 1), 0);
  ASSERT_EQ(infos.sse2.Init(1, 1), 0);
  struct Case {
    bool inChroma;
    std::vector<int> steps;
  };
  const Case cases[] = {{true, {-15, -14, -13, -12, -9, -8, -7, -6, -3, -2, -1, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15}},
                        {false, {-8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8}}};
  twin::Rng rng(41);
  for (const Case &c : cases) {
    const int samples = c.inChroma ? 8 * 16 : 16 * 16;
    for (int at = 0; at < samples; ++at) {
      for (int step : c.steps) {
        for (int background = 0; background < (c.inChroma ? 8 : 1); ++background) {
          for (size_t i = 0; i < chroma.size(); ++i)
            chroma.data()[i] = uint8_t(c.inChroma ? 100 + rng.Range(0, 9) : 100);
          for (uint32_t y = 0; y < 16; ++y) std::memset(luma.data() + y * luma.rowBytes, 100, 16);
          uint8_t &sample = c.inChroma ? chroma.data()[(at / 16) * chromaRowBytes + at % 16]
                                       : luma.data()[(at / 16) * luma.rowBytes + at % 16];
          sample = uint8_t(100 + step);
          FlatnessInfo_Compute(&infos.portable, luma.data(), luma.rowBytes, chroma.data(), chromaRowBytes, 0);
          FlatnessInfo_Compute_SSE2(&infos.sse2, luma.data(), luma.rowBytes, chroma.data(), chromaRowBytes, 0);
          ASSERT_EQ(std::memcmp(infos.portable.values, infos.sse2.values, 4 * sizeof(int32_t)), 0)
              << (c.inChroma ? "chroma" : "luma") << " sample " << at << " step " << step;
        }
      }
    }
  }
}

TEST(TextureStats, ConstantFrameHasOnlyTheCornerDiscontinuity) {
  for (uint8_t m : {uint8_t(0), uint8_t(128), uint8_t(200)}) {
    SCOPED_TRACE(int(m));
    Plane p(4, 3, m);
    StatsFixture f(4, 3);
    TextureStats_Compute(&f.stats, p.data(), p.rowBytes);
    const uint32_t n = 12;
    const uint32_t corner = uint32_t(std::abs(128 - int(m)));
    EXPECT_EQ(f.stats.discontinuity, uint32_t(RoundTo1024ths(std::sqrt(double((256 * corner + n / 2) / n)))));
    EXPECT_EQ(f.stats.avgTexture, 0);
    EXPECT_EQ(f.stats.textureMeasure, 0);
    EXPECT_EQ(f.stats.avgLuma, m);
    for (uint32_t k = 0; k < 4 * n; ++k) {
      EXPECT_EQ(f.stats.blockActivity[k], 0u);
      EXPECT_EQ(f.stats.blockMean[k], m);
    }
  }
}

TEST(TextureStats, CheckerboardMacroblock) {
  Plane p(1, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) p.data()[y * p.rowBytes + x] = ((x ^ y) & 1) ? 200 : 100;
  StatsFixture f(1, 1);
  TextureStats_Compute(&f.stats, p.data(), p.rowBytes);
  // Every 4x4 mean is 150, every sample 50 away: 256 x 50.
  EXPECT_EQ(f.stats.mbTexture[0], 12800u);
  EXPECT_EQ(f.stats.mbTextureRoot[0], 113);
  EXPECT_EQ(f.stats.blockActivity[0], 2500u);
  EXPECT_EQ(f.stats.mbLuma[0], 150);
}

// Block variances: 0 for a flat block, 50^2 for a checkerboard of +-50, and
// the rounding of the two shifts.
TEST(BlockVariance, FlatCheckerboardAndRounding) {
  uint8_t block[8 * 16];
  std::memset(block, 77, sizeof(block));
  EXPECT_EQ(BlockVariance4x4(block, 16), 0u);
  EXPECT_EQ(BlockVariance8x8(block, 16), 0u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) block[16 * y + x] = ((x ^ y) & 1) ? 200 : 100;
  EXPECT_EQ(BlockVariance4x4(block, 16), 2500u);
  EXPECT_EQ(BlockVariance8x8(block, 16), 2500u);
  // One sample of 16 raised to 1: (1 - (1 + 8 >> 4) + 8) >> 4 = 0; sixteen
  // values 0..15: (1240 - ((14400 + 8) >> 4) + 8) >> 4 = 21.
  std::memset(block, 0, sizeof(block));
  block[0] = 1;
  EXPECT_EQ(BlockVariance4x4(block, 16), 0u);
  for (int k = 0; k < 16; ++k) block[16 * (k / 4) + k % 4] = uint8_t(k);
  EXPECT_EQ(BlockVariance4x4(block, 16), 21u);
}

// The dumps go into the folder they are given, under their own names, as
// raw planes; without a folder nothing is written.
TEST(AnalysisDumps, WriteRawPlanesIntoTheGivenFolder) {
  char folder[] = "/tmp/jvt_dumpsXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  Plane p(2, 1, 9);
  for (uint32_t i = 0; i < 16 * p.rowBytes; ++i) p.data()[i] = uint8_t(i);
  ASSERT_EQ(DumpSourcePlane(folder, 7, p.data(), p.rowBytes, 1), 0);
  const std::string src = std::string(folder) + "/source-00007_" + std::to_string(p.rowBytes) + "x16_25Hz_8b_P400.raw";
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(testdata::ReadFile(src, &bytes));
  ASSERT_EQ(bytes.size(), 16u * p.rowBytes);
  EXPECT_EQ(std::memcmp(bytes.data(), p.data(), bytes.size()), 0);

  FlatnessInfo info{};
  ASSERT_EQ(info.Init(1, 2), 0);
  const int32_t values[8] = {1, 2, 3, 4, 300, -5, 7, 8};
  std::memcpy(info.values, values, sizeof(values));
  ASSERT_EQ(DumpFlatness(folder, 12, &info), 0);
  info.Release();
  ASSERT_TRUE(testdata::ReadFile(std::string(folder) + "/flatness-00012_4x2_25Hz_8b_P400.raw", &bytes));
  const std::vector<unsigned char> want = {1, 2, 255, 0, 3, 4, 7, 8};
  EXPECT_EQ(bytes, want);

  EXPECT_EQ(DumpSourcePlane(nullptr, 1, p.data(), p.rowBytes, 1), kParamErr);
  EXPECT_EQ(DumpFlatness("", 1, &info), kParamErr);
  EXPECT_EQ(DumpSourcePlane("/nonexistent/folder", 1, p.data(), p.rowBytes, 1), -1);
  for (const auto &name : testdata::ListDir(folder)) std::remove((std::string(folder) + "/" + name).c_str());
  rmdir(folder);
}

// A dump never writes through what already stands at its name: an earlier
// file keeps its bytes, a planted link's target is neither truncated nor
// made.
TEST(AnalysisDumps, LeaveAFileOrLinkAtTheirNameAlone) {
  char folder[] = "/tmp/jvt_dumpsXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder, victim = dir + "/victim", target = dir + "/target";
  FILE *v = std::fopen(victim.c_str(), "wb");
  ASSERT_NE(v, nullptr);
  std::fputs("victim", v);
  std::fclose(v);
  Plane p(2, 1, 9);
  FlatnessInfo info{};
  ASSERT_EQ(info.Init(1, 2), 0);
  struct Dump {
    std::string name;
    std::function<int()> write;
  } dumps[] = {
      {"source-00001_" + std::to_string(p.rowBytes) + "x16_25Hz_8b_P400.raw",
       [&] { return DumpSourcePlane(folder, 1, p.data(), p.rowBytes, 1); }},
      {"flatness-00002_4x2_25Hz_8b_P400.raw", [&] { return DumpFlatness(folder, 2, &info); }},
  };
  for (const Dump &d : dumps) {
    const std::string path = dir + "/" + d.name;
    auto contents = [](const std::string &file) {
      std::vector<unsigned char> bytes;
      return testdata::ReadFile(file, &bytes) ? std::string(bytes.begin(), bytes.end()) : std::string("(none)");
    };
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    EXPECT_EQ(d.write(), -1) << d.name << ": a link to a file";
    EXPECT_EQ(contents(victim), "victim") << d.name;
    std::remove(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(d.write(), -1) << d.name << ": a link to nothing";
    EXPECT_EQ(access(target.c_str(), F_OK), -1) << d.name;
    std::remove(path.c_str());
    ASSERT_EQ(d.write(), 0) << d.name;
    const std::string first = contents(path);
    EXPECT_EQ(d.write(), -1) << d.name << ": an earlier dump";
    EXPECT_EQ(contents(path), first) << d.name;
  }
  info.Release();
  for (const auto &name : testdata::ListDir(folder)) std::remove((dir + "/" + name).c_str());
  rmdir(folder);
}

// Chroma of one macroblock: Cb a in rows 0-3 and b in rows 4-7, Cr flat.
TEST(FlatnessInfo, ChromaStepDecidesSmoothness) {
  struct Case {
    int a, b;
    bool smooth;
  };
  const Case cases[] = {{100, 86, false}, {100, 87, true}, {87, 100, false}, {100, 100, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a - c.b);
    FlatnessInfo info{};
    ASSERT_EQ(info.Init(1, 1), 0);
    std::vector<uint8_t> luma(16 * 16, 50), chroma(16 * 8, 128);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; x += 2) chroma[y * 16 + x] = uint8_t(y < 4 ? c.a : c.b);
    luma[0] = 60;  // one luma step in the top-left block: 64 + 64
    FlatnessInfo_Compute(&info, luma.data(), 16, chroma.data(), 16, 0);
    if (c.smooth) {
      EXPECT_EQ(info.values[0], 64);
      EXPECT_EQ(info.values[1], 0);
      EXPECT_EQ(FlatnessInfo_GetMbAverage(&info, 0), 16);
    } else {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(info.values[k], 210);
    }
    info.Release();
  }
}

TEST(FlatnessInfo, FlatDecisionAndValue) {
  FlatnessInfo info{};
  ASSERT_EQ(info.Init(1, 2), 0);
  const int32_t v[8] = {1, 35, 20, 100, 0, 0, 0, 40};
  for (int k = 0; k < 8; ++k) info.values[k] = v[k];
  EXPECT_EQ(FlatnessInfo_IsFlatMb(&info, 0, 1, 0, 20), 1);
  EXPECT_EQ(FlatnessInfo_IsFlatMb(&info, 0, 0, 0, 40), 1);  // decided once per frame
  EXPECT_EQ(FlatnessInfo_IsFlatMb(&info, 1, 1, 1, 20), 0);  // zeros are not in 1..35
  EXPECT_EQ(FlatnessInfo_FlatMbValue(&info, 0, 20), 20);    // a = 39
  EXPECT_EQ(FlatnessInfo_FlatMbValue(&info, 1, 40), 15);    // ((240 + 4) >> 4) + 0
  EXPECT_EQ(FlatnessInfo_FlatMbValue(&info, 1, 4), 8);
  info.Release();
}

TEST(FrameComplexity, TextureAndMotion) {
  struct Case {
    const char *name;
    uint16_t textureMeasure;
    std::vector<uint16_t> motion;  // index 7 is the frame itself
    std::vector<uint8_t> scene;
    uint32_t future, past;
    uint8_t lowComplexity;
    bool noHistory;
    uint16_t complexity, motionMeasure;
  };
  // tex = IntSqrt(64 x 256) = 128.
  const std::vector<uint16_t> steady(15, 16);
  const std::vector<uint8_t> none(15, 0);
  std::vector<uint8_t> cutHere = none;
  cutHere[7] = 1;
  const Case cases[] = {
      {"texture only", 64, steady, none, 3, 3, 0, true, 129, 0},
      // motion 16: IntSqrt(4096) = 64 < tex: c = IntSqrt(64 x IntSqrt(64 x 128)) = IntSqrt(64 x 91)
      {"steady motion", 64, steady, none, 3, 3, 0, false, 77, 64},
      {"low-complexity decode", 64, steady, none, 3, 3, 1, false, 92, 64},
      // No past and no future motion: m = tex >> 4 = 8, c = IntSqrt(8 x IntSqrt(8 x 128)).
      {"cut at the frame: no past", 64, steady, cutHere, 0, 3, 0, false, 17, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TextureStats s{};
    ASSERT_EQ(s.Init(0, 0, 1), 0);
    s.textureMeasure = c.textureMeasure;
    TextureStats_EstimateFrameComplexity(&s, c.noHistory ? nullptr : c.motion.data() + 7, c.scene.data() + 7,
                                         c.future, c.past, c.lowComplexity);
    EXPECT_EQ(s.complexity, c.complexity);
    EXPECT_EQ(s.motionMeasure, c.motionMeasure);
  }
  {
    SCOPED_TRACE("motion above the texture with low-complexity decode: tex + 1");
    TextureStats s{};
    ASSERT_EQ(s.Init(0, 0, 1), 0);
    s.textureMeasure = 64;
    const std::vector<uint16_t> fast(15, 200);
    TextureStats_EstimateFrameComplexity(&s, fast.data() + 7, none.data() + 7, 2, 2, 1);
    EXPECT_EQ(s.motionMeasure, 226);  // IntSqrt(51200)
    EXPECT_EQ(s.complexity, 129);
    EXPECT_EQ(s.nextMotion, 200u);
    EXPECT_EQ(s.futureMotion, 200u);
  }
}

}  // namespace
