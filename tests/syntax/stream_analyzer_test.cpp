#include "codec/syntax/stream_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "tests/common/test_data.h"
#include "tests/syntax/support/crafted_units.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A byte source over a buffer.
struct MemorySource {
  const Bytes *bytes;
  size_t pos;

  static int32_t Read(void *c, uint8_t *buffer, int32_t count) {
    auto *m = static_cast<MemorySource *>(c);
    int32_t n = 0;
    while (n < count && m->pos < m->bytes->size()) buffer[n++] = (*m->bytes)[m->pos++];
    return n;
  }
  static int32_t GetByte(void *c) {
    auto *m = static_cast<MemorySource *>(c);
    return m->pos < m->bytes->size() ? (*m->bytes)[m->pos++] : -1;
  }
  static int32_t Seek(void *c, int32_t offset) {
    auto *m = static_cast<MemorySource *>(c);
    const int64_t to = int64_t(m->pos) + offset;
    if (to < 0 || to > int64_t(m->bytes->size())) return -1;
    m->pos = size_t(to);
    return 0;
  }
  static int32_t AtEnd(void *c) {
    auto *m = static_cast<MemorySource *>(c);
    return m->pos >= m->bytes->size();
  }
  StreamByteSource Source() { return {this, Read, GetByte, Seek, AtEnd}; }
};

struct Result {
  int status;
  int levelIdc;
  int vcl, nal;
  int units, pictures;
  int merge, frames;
};

Result Analyse(const Bytes &bytes, int mode = 0, int constraint1b = 0) {
  MemorySource memory{&bytes, 0};
  StreamByteSource source = memory.Source();
  StreamAnalyzer *ctx = nullptr;
  EXPECT_EQ(StreamAnalyzerNew(&ctx), kNoErr);
  Result r{};
  r.status = StreamAnalyzerRun(1, constraint1b, &source, ctx, mode);
  r.levelIdc = ctx->store->numSPS ? ctx->store->sps[0].level_idc : -1;
  r.vcl = ctx->vclLevelIdc;
  r.nal = ctx->nalLevelIdc;
  r.units = ctx->numUnits;
  r.pictures = ctx->numPictures;
  r.merge = StreamAnalyzerMergeFieldPairs(ctx);
  r.frames = ctx->numPictures;
  StreamAnalyzerPrintHeaders(ctx);
  StreamAnalyzerDispose(ctx);
  return r;
}

// The predicates read only the bytes of their start code: each gets a heap
// block of exactly that size.
TEST(StreamAnalyzer, StartCodePredicates) {
  struct Case {
    Bytes bytes;
    int three, four;
  } cases[] = {
      {{0, 0, 1, 0x65}, 1, 0}, {{0, 0, 0, 1}, 0, 1},    {{0, 0, 1, 1}, 1, 0},  {{0, 0, 2, 1}, 0, 0},
      {{0, 1, 0, 1}, 0, 0},    {{1, 0, 0, 1}, 0, 0},    {{0, 0, 0, 0}, 0, 0},  {{0, 0, 3, 1}, 0, 0},
      {{0xFF, 0, 0, 1}, 0, 0}, {{0, 0, 0, 2}, 0, 0},
  };
  for (const Case &c : cases) {
    const Bytes three(c.bytes.begin(), c.bytes.begin() + 3);
    EXPECT_EQ(IsStartCode3(three.data()), c.three) << int(c.bytes[0]) << int(c.bytes[1]) << int(c.bytes[2]);
    EXPECT_EQ(IsStartCode4(c.bytes.data()), c.four)
        << int(c.bytes[0]) << int(c.bytes[1]) << int(c.bytes[2]) << int(c.bytes[3]);
  }
}

// Units read one by one from start-code streams: what each call consumes,
// the unit's bytes and its start code's length; every byte of the stream is
// consumed by some call, the zeros before a start code by the next one.
TEST(StreamAnalyzer, AnnexbReaderSplitsAtStartCodes) {
  struct Unit {
    int32_t consumed;
    Bytes unit;
    int32_t startCode;
  };
  struct Case {
    const char *name;
    Bytes stream;
    std::vector<Unit> units;
    int32_t maxSize;
  } cases[] = {
      {"one unit", {0, 0, 1, 0x65, 0xAA}, {{5, {0x65, 0xAA}, 3}}, 64},
      {"four-byte then three-byte start code",
       {0, 0, 0, 1, 0x67, 0xBB, 0, 0, 1, 0x68, 0xCC},
       {{6, {0x67, 0xBB}, 4}, {5, {0x68, 0xCC}, 3}},
       64},
      {"trailing zeros go with the next start code",
       {0, 0, 1, 0x41, 0x11, 0, 0, 0, 0, 1, 0x41, 0x22},
       {{5, {0x41, 0x11}, 3}, {7, {0x41, 0x22}, 4}},
       64},
      {"bytes before the first start code", {0x12, 0x34, 0, 0, 1, 0x06, 0x05}, {{7, {0x06, 0x05}, 3}}, 64},
      {"an empty unit is passed", {0, 0, 1, 0, 0, 1, 0x09, 0xF0}, {{8, {0x09, 0xF0}, 3}}, 64},
      {"emulation prevention is not a start code",
       {0, 0, 1, 0x65, 0, 0, 3, 1},
       {{8, {0x65, 0, 0, 3, 1}, 3}},
       64},
      {"zeros at the end of the source stay", {0, 0, 1, 0x65, 0xAA, 0}, {{6, {0x65, 0xAA, 0}, 3}}, 64},
      {"no start code", {0, 0, 2, 0x65, 0xAA}, {}, 64},
      {"a unit that fills the buffer", {0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x65}, {{5, {0x65, 0xAA}, 3}, {4, {0x65}, 3}}, 2},
      {"a unit larger than the buffer", {0, 0, 1, 0x65, 0xAA, 0xBB}, {}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource memory{&c.stream, 0};
    StreamByteSource source = memory.Source();
    Bytes buffer(size_t(c.maxSize));
    AnalyzerNALU nalu{};
    nalu.maxSize = c.maxSize;
    nalu.buffer = buffer.data();
    int32_t total = 0;
    for (const Unit &u : c.units) {
      const int32_t consumed = GetAnnexbNALU(&source, &nalu);
      ASSERT_EQ(consumed, u.consumed);
      total += consumed;
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + nalu.length), u.unit);
      EXPECT_EQ(nalu.startCodeLength, u.startCode);
      EXPECT_EQ(nalu.nal_unit_type, u.unit[0] & 31);
      EXPECT_EQ(nalu.nal_ref_idc, (u.unit[0] >> 5) & 3);
    }
    EXPECT_EQ(GetAnnexbNALU(&source, &nalu), 0);
    if (!c.units.empty()) {
      EXPECT_EQ(size_t(total), c.stream.size());
    }
  }
}

// The level_idc of the first SPS of a header trace.
int TraceLevel(const std::string &stem) {
  std::string text;
  if (!testdata::ReadGzipText(testdata::SharedPath("conformance/headers/" + stem + ".txt.gz"), &text)) return -1;
  size_t at = text.find("level_idc");
  if (at == std::string::npos) return -1;
  size_t eq = text.find('=', at);
  return std::atoi(text.c_str() + eq + 1);
}

// Every conformance stream is analysed whole: its level is the one its SPS
// signals, its units group into as many pictures as it has output pictures,
// and a level found by the checks lies above the signalled one.
TEST(StreamAnalyzer, ConformanceStreams) {
  JVT_REQUIRE_SHARED();
  const std::string dir = testdata::SharedPath("conformance/streams");
  const std::vector<std::string> names = testdata::ListDir(dir);
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    Bytes bytes;
    ASSERT_TRUE(testdata::ReadFile(dir + "/" + name, &bytes));
    const std::string stem = name.substr(0, name.find('.'));
    Bytes md5;
    ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/md5/" + stem + ".md5"), &md5));
    int frames = 0;
    for (uint8_t b : md5) frames += b == '\n';
    Result r = Analyse(bytes);
    EXPECT_EQ(r.status, kNoErr);
    EXPECT_EQ(r.levelIdc, TraceLevel(stem));
    EXPECT_TRUE(r.merge == kNoErr || r.merge == kErrUnsupported);
    EXPECT_EQ(r.frames, frames);
    const bool knownLevel = r.levelIdc >= 10 && r.levelIdc <= 51;
    if (knownLevel && r.vcl) {
      EXPECT_GT(r.vcl, r.levelIdc);
    }
    if (knownLevel && r.nal) {
      EXPECT_GT(r.nal, r.levelIdc);
    }
  }
}

// A QCIF stream of 30 IDR pictures, each `pictureBytes` long, at level 1
// unless given.
Bytes SyntheticStream(int pictureBytes, bool lengthPrefixed, int levelIdc = 10) {
  SpsSpec spsSpec;
  spsSpec.level_idc = levelIdc;
  spsSpec.pic_order_cnt_type = 2;
  const Bytes sps = BuildSps(spsSpec), pps = BuildPps(PpsSpec{});
  Bytes out;
  auto add = [&](const Bytes &unit) {
    if (lengthPrefixed) {
      for (int b = 3; b >= 0; --b) out.push_back(uint8_t(unit.size() >> (8 * b)));
    } else {
      out.insert(out.end(), {0, 0, 0, 1});
    }
    out.insert(out.end(), unit.begin(), unit.end());
  };
  add(sps);
  add(pps);
  for (int i = 0; i < 30; ++i) {
    BitBuilder w;  // IDR I slice; idr_pic_id alternates so that each is a picture
    w.byte(0x65).ue(0).ue(7).ue(0).u(4, 0).ue(uint64_t(i & 1)).flag(0).flag(0).se(0).ue(0).se(0).se(0).align();
    Bytes slice = w.take();
    slice.resize(size_t(pictureBytes - 4), 0x5A);
    add(slice);
  }
  return out;
}

TEST(StreamAnalyzer, LevelChecksOnSyntheticStreams) {
  struct Case {
    int pictureBytes;
    bool lengthPrefixed;
    int vcl, nal;
  };
  const Case cases[] = {
      {200, false, 0, 0},    // well within level 1
      {200, true, 0, 0},
      {2000, false, 11, 11}, // needs level 1.1 (VCL), level 1b (NAL)
      {2000, true, 11, 11},
  };
  for (const Case &c : cases) {
    Bytes stream = SyntheticStream(c.pictureBytes, c.lengthPrefixed);
    Result r = Analyse(stream, c.lengthPrefixed ? 1 : 0);
    ASSERT_EQ(r.status, kNoErr) << c.pictureBytes;
    EXPECT_EQ(r.levelIdc, 10);
    EXPECT_EQ(r.units, 32);
    EXPECT_EQ(r.pictures, 30);
    EXPECT_EQ(r.vcl, c.vcl) << c.pictureBytes;
    EXPECT_EQ(r.nal, c.nal) << c.pictureBytes;
  }
}

// 1500-byte pictures at 30 per second need level 1b: a level-1 stream is
// found too low, a level-1b stream holds in either spelling of 1b (9, or 11
// with the caller's constraint1b), and 11 without it is level 1.1.
TEST(StreamAnalyzer, LevelChecksKnowBothSpellingsOfLevel1b) {
  struct Case {
    int levelIdc, constraint1b;
    int found;  // the level the checks report, 0 when the stream's own holds
  };
  const Case cases[] = {{10, 0, 11}, {9, 0, 0}, {11, 1, 0}, {11, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.levelIdc << " " << c.constraint1b);
    Result r = Analyse(SyntheticStream(1500, false, c.levelIdc), 0, c.constraint1b);
    ASSERT_EQ(r.status, kNoErr);
    EXPECT_EQ(r.levelIdc, c.levelIdc);
    EXPECT_EQ(r.vcl, c.found);
    EXPECT_EQ(r.nal, c.found);
  }
}

TEST(StreamAnalyzer, MalformedStreamsEndWithAStatus) {
  Bytes stream = SyntheticStream(100, false);
  for (size_t cut = 0; cut < stream.size(); cut += 7) {
    Bytes part(stream.begin(), stream.begin() + cut);
    Result r = Analyse(part);
    EXPECT_TRUE(r.status == kNoErr || r.status == kErrBadStream || r.status == kErrBadInput) << cut;
  }
  // An empty unit between start codes, and garbage before the first one.
  Bytes padded(stream.size() + 5);
  const uint8_t front[9] = {0x12, 0x34, 0, 0, 1, 0, 0, 0, 1};
  std::copy(front, front + 9, padded.begin());
  std::copy(stream.begin() + 4, stream.end(), padded.begin() + 9);
  Result r = Analyse(padded);
  EXPECT_EQ(r.status, kNoErr);
  EXPECT_EQ(r.units, 32);
  EXPECT_EQ(r.pictures, 30);
  // A length beyond the source, and a parameter set of 600 bytes.
  Bytes lengths = {0, 0, 0, 9, 0x67, 0x42};
  EXPECT_EQ(Analyse(lengths, 1).units, 0);
  Bytes bigSps = {0, 0, 0, 1, 0x67};
  bigSps.resize(bigSps.size() + 600, 0x11);
  EXPECT_EQ(Analyse(bigSps).status, kErrBadStream);
}

}  // namespace
