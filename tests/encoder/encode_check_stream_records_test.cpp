// What a stream carries beside its pictures: the complexity-level tag that
// the post-processing switches ask for (and that the library's decoder acts
// on), the HRD and buffering periods that describe the buffer the encoder
// kept (checked by a buffer calculation of its own over the stream's bytes),
// and the atom framing, read back as the decoders read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/core/frame.h"
#include "codec/decoder/deco_context.h"
#include "codec/syntax/bit_reader.h"
#include "codec/syntax/param_sets.h"
#include "jvtlib/decoder.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "tests/common/test_data.h"
#include "tests/encoder/support/encode_support.h"

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::Encode;
using encodetest::EncodeResult;
using encodetest::HaveFfmpeg;

namespace {

// One NAL unit of an Annex B stream: where its start code begins, where the
// unit (its header byte) begins, and where it ends.
struct Unit {
  size_t prefix, at, end;
  int type;
};

std::vector<Unit> SplitAnnexB(const std::vector<uint8_t> &s) {
  std::vector<Unit> units;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const size_t prefix = i > 0 && s[i - 1] == 0 ? i - 1 : i;
    if (!units.empty()) units.back().end = prefix;
    units.push_back(Unit{prefix, i + 3, s.size(), i + 3 < s.size() ? s[i + 3] & 31 : 0});
    i += 2;
  }
  return units;
}

// The unit's bytes without emulation prevention.
std::vector<uint8_t> Rbsp(const std::vector<uint8_t> &s, const Unit &u) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (size_t i = u.at; i < u.end; ++i) {
    if (zeros == 2 && s[i] == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(s[i]);
    zeros = s[i] ? 0 : zeros + 1;
  }
  return out;
}

bool FirstMbIsZero(const std::vector<uint8_t> &s, const Unit &u) { return u.at + 1 < u.end && (s[u.at + 1] & 0x80); }

const uint8_t kTagUuid[16] = {0x03, 0x87, 0xf4, 0x4e, 0xcd, 0x0a, 0x4b, 0xdc,
                              0xa1, 0x94, 0x3a, 0xc3, 0xd4, 0x9b, 0x17, 0x1f};

// The complexity level of a user-data SEI unit with the tag's UUID, or -1.
int TagLevel(const std::vector<uint8_t> &rbsp) {
  if (rbsp.size() < 20 || rbsp[0] != 0x06 || rbsp[1] != 5 || rbsp[2] != 17) return -1;
  if (!std::equal(kTagUuid, kTagUuid + 16, rbsp.begin() + 3)) return -1;
  return rbsp[19];
}

// ---------------------------------------------------------------------------
// The complexity-level tag

const Clip &SmallClip() {
  static const Clip clip = encodetest::MakeSyntheticClip(176, 144, 8);
  return clip;
}

// Pushes each access unit of the stream into the library's decoder and
// pulls its picture as '2vuy' rows: the post-processing state each picture
// was decoded with (on, deblocking at output, dithered output) and the rows,
// in output order. optionBits 16 turns the tag lookup off.
struct Decoded {
  uint8_t on, deblocking, dithering;
  std::vector<uint8_t> rows;
};

std::vector<Decoded> DecodeWithLibrary(const std::vector<uint8_t> &s, uint32_t optionBits) {
  std::vector<Decoded> out;
  const std::vector<Unit> units = SplitAnnexB(s);
  std::vector<uint8_t> sps, pps;
  std::vector<uint32_t> spsSizes, ppsSizes;
  for (const Unit &u : units) {
    if (u.type != 7 && u.type != 8) continue;
    const std::vector<uint8_t> rbsp = Rbsp(s, u);
    (u.type == 7 ? sps : pps).insert((u.type == 7 ? sps : pps).end(), rbsp.begin(), rbsp.end());
    (u.type == 7 ? spsSizes : ppsSizes).push_back(uint32_t(rbsp.size()));
  }
  JVTLibDecoOptions o{};
  o.words[0] = 1;
  JVTLibDecoHandle *d = nullptr;
  if (JVTLibDecoNew(&d, sps.data(), spsSizes.data(), uint32_t(spsSizes.size()), pps.data(), ppsSizes.data(),
                    uint32_t(ppsSizes.size()), 0, &o, optionBits, 0) != 0)
    return out;
  const uint32_t width = 16 * JVTLibDecoGetWidthInMbs(d), height = 16 * JVTLibDecoGetHeightInMapUnits(d);
  // Access units: a unit that is not a slice after a slice, or a slice with
  // first_mb_in_slice 0 after a slice, opens the next one.
  std::vector<std::pair<size_t, size_t>> aus;
  bool afterSlice = false;
  for (const Unit &u : units) {
    const bool slice = u.type == 1 || u.type == 5;
    if (u.type == 7 || u.type == 8) continue;
    if (aus.empty() || (afterSlice && (!slice || FirstMbIsZero(s, u)))) aus.emplace_back(u.prefix, u.end);
    aus.back().second = u.end;
    afterSlice = slice;
  }
  uint32_t id = 1;
  for (const auto &au : aus) {
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    const std::vector<uint8_t> sample(s.begin() + long(au.first), s.begin() + long(au.second));
    if (JVTLibDecoPushCompressedPicture(id, 0, uint32_t(sample.size()), &timing, sample.data(), d,
                                        JVTLibDecoGetStructureCode(d), nullptr, 0, 0, 0) != 0)
      break;
    Decoded picture{0, 0, 0, std::vector<uint8_t>(size_t(2) * width * height, 0)};
    PixelData pd{};
    pd.base = picture.rows.data();
    pd.rowBytes = int32_t(2 * width);
    uint32_t got = 0;
    Frame *frame = nullptr;
    JVTLibDecoPullDecodedFrame(&pd, d, id, 1, 0, &got, 0, nullptr, 0, 0, &frame, 0, 1);
    if (got && frame) {
      picture.on = frame->postProcessingOn;
      picture.deblocking = frame->deblockingMode;
      picture.dithering = frame->outputLayout;
      out.push_back(std::move(picture));
    }
    ++id;
  }
  JVTLibDecoDispose(d);
  return out;
}

struct TagCase {
  const char *name;
  std::vector<std::string> options;
  int level;  // -1: no tag
  Decoded decoded;
};

void PrintTo(const TagCase &c, std::ostream *os) { *os << c.name; }

class ComplexityTag : public ::testing::TestWithParam<TagCase> {};

// Every picture carries the tag with the level of the two switches; the
// stream still decodes to the reconstruction in ffmpeg and h264dec, and the
// library's decoder takes the post-processing path the level names.
TEST_P(ComplexityTag, EveryPictureCarriesTheLevelAndTheDecoderActsOnIt) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const TagCase &c = GetParam();
  const EncodeResult r = Encode(SmallClip(), c.options);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.pictures, SmallClip().frames);
  CheckDecoders(SmallClip(), r, std::string("tag_") + c.name);
  const std::vector<Unit> units = SplitAnnexB(r.stream);
  int tags = 0, pictures = 0;
  bool tagBeforeSlice = false;
  for (const Unit &u : units) {
    if (u.type == 6) {
      const int level = TagLevel(Rbsp(r.stream, u));
      if (level >= 0) {
        EXPECT_EQ(level, c.level);
        ++tags;
        tagBeforeSlice = true;
      }
    } else if ((u.type == 1 || u.type == 5) && FirstMbIsZero(r.stream, u)) {
      ++pictures;
      if (c.level >= 0) {
        EXPECT_TRUE(tagBeforeSlice) << "picture " << pictures << " has no tag";
      }
      tagBeforeSlice = false;
    }
  }
  EXPECT_EQ(tags, c.level >= 0 ? pictures : 0);
  // The same stream decoded with the tag lookup off gives the plain rows;
  // deblocking or dithering at output changes them.
  const std::vector<Decoded> decoded = DecodeWithLibrary(r.stream, 0);
  const std::vector<Decoded> plain = DecodeWithLibrary(r.stream, kDecoOptionBit16);
  ASSERT_EQ(decoded.size(), size_t(SmallClip().frames));
  ASSERT_EQ(plain.size(), decoded.size());
  bool changed = false;
  for (size_t i = 0; i < decoded.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(decoded[i].on, c.decoded.on);
    EXPECT_EQ(decoded[i].deblocking, c.decoded.deblocking);
    EXPECT_EQ(decoded[i].dithering, c.decoded.dithering);
    EXPECT_EQ(plain[i].on, 0);
    changed = changed || decoded[i].rows != plain[i].rows;
  }
  EXPECT_EQ(changed, c.decoded.on != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ComplexityTag,
    ::testing::Values(TagCase{"none", {}, -1, {0, 0, 0, {}}},
                      TagCase{"forced", {"-133", "1"}, 0, {0, 0, 0, {}}},
                      TagCase{"deblock", {"-135", "1"}, 2, {1, 1, 0, {}}},
                      TagCase{"dither", {"-134", "1"}, 3, {1, 0, 1, {}}},
                      TagCase{"both_cabac", {"-135", "1", "-134", "1", "-37", "1"}, 1, {1, 1, 1, {}}},
                      // Device presets that ask for the player's post-processing.
                      TagCase{"brevant_preset", {"-139", "-20", "400000"}, 3, {1, 0, 1, {}}},
                      TagCase{"zint_preset", {"-129", "-20", "400000"}, 3, {1, 0, 1, {}}}),
    [](const ::testing::TestParamInfo<TagCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The HRD and the buffering periods

// What the stream says of its buffer: the SPS's HRD (one buffer), and the
// buffering period that each access unit opens (delay -1: none).
struct SignalledBuffer {
  uint64_t bitRate = 0, cpbBits = 0;
  bool cbr = false, lowDelay = false;
  std::vector<uint64_t> auBits;  // every byte of each access unit, start codes included
  std::vector<int64_t> delay, offset;
};

// One ue(v) or u(n) of an RBSP, read the plain way.
struct Bits {
  const std::vector<uint8_t> &b;
  size_t pos;
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = v << 1 | (pos / 8 < b.size() ? (b[pos / 8] >> (7 - pos % 8)) & 1 : 0);
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (U(1) == 0 && zeros < 32) ++zeros;
    return (uint32_t(1) << zeros) - 1 + U(zeros);
  }
};

SignalledBuffer ReadSignalledBuffer(const std::vector<uint8_t> &s) {
  SignalledBuffer out;
  bool afterSlice = false;
  uint32_t delayBits = 24;
  for (const Unit &u : SplitAnnexB(s)) {
    const bool slice = u.type == 1 || u.type == 5;
    if (out.auBits.empty() || (afterSlice && (!slice || FirstMbIsZero(s, u)))) {
      out.auBits.push_back(0);
      out.delay.push_back(-1);
      out.offset.push_back(-1);
    }
    out.auBits.back() += uint64_t(u.end - u.prefix) * 8;
    afterSlice = slice;
    const std::vector<uint8_t> rbsp = Rbsp(s, u);
    if (u.type == 7) {
      Bitstream bs;
      Bitstream::Init(rbsp.data(), uint32_t(rbsp.size()), &bs);
      SeqParamSet sps;
      if (PullParamSetSPS(&bs, &sps) != 0 || !sps.vui.nal_hrd_parameters_present_flag) continue;
      const HrdParams &h = sps.vui.hrd;
      out.bitRate = uint64_t(h.bit_rate_value_minus1[0] + 1) << (6 + h.bit_rate_scale);
      out.cpbBits = uint64_t(h.cpb_size_value_minus1[0] + 1) << (4 + h.cpb_size_scale);
      out.cbr = h.cbr_flag[0] != 0;
      out.lowDelay = sps.vui.low_delay_hrd_flag != 0;
      delayBits = h.initial_cpb_removal_delay_length_minus1 + 1;
    } else if (u.type == 6 && rbsp.size() > 3 && rbsp[1] == 0) {
      Bits r{rbsp, 24};  // header, payloadType 0, payloadSize
      r.Ue();            // seq_parameter_set_id
      out.delay.back() = r.U(int(delayBits));
      out.offset.back() = r.U(int(delayBits));
    }
  }
  return out;
}

struct HrdRun {
  bool underflow = false, overflow = false;
  double highest = 0;          // fullness just before a removal, share of the buffer
  double leastMargin = 1e300;  // seconds from a unit's last bit to its removal
};

// The arrival and removal of every access unit (decoding order, one picture
// period apart) in exact units of 1 / (90000 x bit rate) seconds: a removal
// delay of d ticks is d x rate units, b bits take b x 90000 units to arrive.
// The first access unit is removed after its initial delay; a unit that
// opens a later buffering period may not start to arrive before its removal
// less its own initial delay, the others not before their removal less
// delay and offset of their period; with CBR every unit arrives right after
// the one before.
HrdRun SimulateHrd(const SignalledBuffer &b, int64_t periodTicks) {
  HrdRun run;
  const int64_t rate = int64_t(b.bitRate);
  const size_t n = b.auBits.size();
  std::vector<int64_t> tai(n), taf(n), tr(n);
  int64_t delay = b.delay.empty() ? -1 : b.delay[0], span = delay + (b.offset.empty() ? 0 : b.offset[0]);
  for (size_t i = 0; i < n; ++i) {
    tr[i] = (b.delay[0] + int64_t(i) * periodTicks) * rate;
    const bool opensPeriod = b.delay[i] >= 0;
    if (opensPeriod) {
      delay = b.delay[i];
      span = b.delay[i] + b.offset[i];
    }
    if (i == 0 || b.cbr) {
      tai[i] = i == 0 ? 0 : taf[i - 1];
    } else {
      const int64_t earliest = tr[i] - (opensPeriod ? delay : span) * rate;
      tai[i] = std::max(taf[i - 1], earliest);
    }
    taf[i] = tai[i] + int64_t(b.auBits[i]) * 90000;
    if (taf[i] > tr[i]) run.underflow = true;
    run.leastMargin = std::min(run.leastMargin, double(tr[i] - taf[i]) / (90000.0 * double(rate)));
  }
  // Fullness at each removal: the bits arrived by then less those removed.
  const double size = double(b.cpbBits);
  for (size_t i = 0; i < n; ++i) {
    double arrived = 0, removedBefore = 0;
    for (size_t k = 0; k < n; ++k) {
      if (taf[k] <= tr[i]) arrived += double(b.auBits[k]);
      else if (tai[k] < tr[i]) arrived += double(b.auBits[k]) * double(tr[i] - tai[k]) / double(taf[k] - tai[k]);
      if (k < i) removedBefore += double(b.auBits[k]);
    }
    const double before = arrived - removedBefore;
    if (before > size) run.overflow = true;
    run.highest = std::max(run.highest, before / size);
  }
  return run;
}

const Clip &SharedClip() {
  static const Clip clip = encodetest::DecodeSharedClip("main_cabac_b.264", 352, 288, 30);
  return clip;
}

struct HrdCase {
  const char *name;
  std::vector<std::string> options;
  uint64_t bitRate, cpbBits;
  int64_t firstDelay;  // ticks the model waits for the first picture
};

void PrintTo(const HrdCase &c, std::ostream *os) { *os << c.name; }

class SignalledHrd : public ::testing::TestWithParam<HrdCase> {};

// Options by numeric code: -30 rate-control type, -20 bit rate, -72 buffer
// (seconds, rate, frames before, frames after, GOP limit), -92 the HRD and
// buffering periods, -10 passes, -138 pictures must fit the buffer.
TEST_P(SignalledHrd, DescribesTheBufferTheEncoderKept) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip &clip = SharedClip();
  if (clip.i420.empty()) GTEST_SKIP() << "the shared clip is not available";
  const HrdCase &c = GetParam();
  const EncodeResult r = Encode(clip, c.options);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.pictures, clip.frames);
  CheckDecoders(clip, r, std::string("hrd_") + c.name);
  const SignalledBuffer b = ReadSignalledBuffer(r.stream);
  ASSERT_EQ(b.auBits.size(), size_t(clip.frames));
  // Tight: the buffer, its rate and the first delay are the model's.
  EXPECT_EQ(b.bitRate, c.bitRate);
  EXPECT_EQ(b.cpbBits, c.cpbBits);
  ASSERT_GE(b.delay[0], 0) << "the first picture opens no buffering period";
  EXPECT_EQ(b.delay[0], c.firstDelay);
  EXPECT_EQ(b.delay[0] + b.offset[0], int64_t(c.cpbBits * 90000 / c.bitRate));
  // Every IDR picture opens a buffering period.
  const size_t idrs = size_t(std::count(r.idr.begin(), r.idr.end(), 1));
  EXPECT_EQ(size_t(b.delay.size() - std::count(b.delay.begin(), b.delay.end(), -1)), idrs);
  // And it holds.
  const HrdRun run = SimulateHrd(b, 3000);
  EXPECT_FALSE(run.underflow);
  EXPECT_FALSE(run.overflow);
  std::printf("[ hrd ] %s: rate %llu bit/s, buffer %llu bits, initial delay %lld ticks (offset %lld), highest "
              "fullness %.3f, least margin %.3f s\n",
              c.name, static_cast<unsigned long long>(b.bitRate), static_cast<unsigned long long>(b.cpbBits),
              static_cast<long long>(b.delay[0]), static_cast<long long>(b.offset[0]), run.highest, run.leastMargin);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SignalledHrd,
    ::testing::Values(
        HrdCase{"single_pass", {"-30", "2", "-20", "400000", "-21", "30", "-72", "1", "1200000", "0", "0", "1", "-92"},
                1200000, 1200000, 90000},
        HrdCase{"second_generation",
                {"-30", "32", "-20", "300000", "-21", "30", "-72", "0.5", "400000", "1", "0", "0", "-92", "-138", "1"},
                400000, 200000, 27000},
        // IDR pictures every 10 frames open buffering periods of their own.
        HrdCase{"single_pass_idr_every_10",
                {"-30", "2", "-20", "400000", "-21", "30", "-22", "10", "-72", "1", "800000", "0", "0", "1", "-92"},
                800000, 800000, 90000},
        HrdCase{"single_pass_cbr",
                {"-30", "2", "-20", "400000", "-21", "30", "-72", "1", "400000", "0", "0", "0", "-90", "1", "-92"},
                400000, 400000, 90000},
        // The first pass of a multipass encode: the controller's buffer.
        HrdCase{"multipass_controller", {"-10", "2", "-30", "32", "-20", "300000", "-21", "30", "-72", "1", "512000",
                                         "0", "0", "0", "-92"},
                512000, 512000, 90000}),
    [](const ::testing::TestParamInfo<HrdCase> &info) { return std::string(info.param.name); });

// Without a buffer model only the stream's first picture opens a buffering
// period, with the delay of the level's buffer at the target rate.
TEST(SignalledHrdWithoutModel, OnlyTheFirstPictureOpensABufferingPeriod) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip &clip = SmallClip();
  const EncodeResult r = Encode(clip, {"-20", "1000000", "-22", "3", "-06", "0", "-92"});
  ASSERT_EQ(r.status, 0);
  ASSERT_GT(std::count(r.idr.begin(), r.idr.end(), 1), 1);
  CheckDecoders(clip, r, "hrd_without_model");
  const SignalledBuffer b = ReadSignalledBuffer(r.stream);
  ASSERT_EQ(b.auBits.size(), size_t(clip.frames));
  EXPECT_EQ(b.bitRate, 1000000u);
  EXPECT_GE(b.delay[0], 0);
  EXPECT_EQ(b.offset[0], 0);
  EXPECT_EQ(uint64_t(b.delay[0]), (b.cpbBits * 90000 + 500000) / 1000000);
  for (size_t i = 1; i < b.delay.size(); ++i) EXPECT_EQ(b.delay[i], -1) << "access unit " << i;
}

// ---------------------------------------------------------------------------
// The atom framing

// The units of an atom stream (size, "rzjv", unit without emulation
// prevention); false when an atom is malformed.
bool SplitAtoms(const std::vector<uint8_t> &s, std::vector<std::vector<uint8_t>> *units) {
  size_t at = 0;
  while (at < s.size()) {
    if (s.size() - at < 9) return false;
    const uint32_t size = uint32_t(s[at]) << 24 | uint32_t(s[at + 1]) << 16 | uint32_t(s[at + 2]) << 8 | s[at + 3];
    if (size < 9 || size > s.size() - at || std::string(s.begin() + long(at + 4), s.begin() + long(at + 8)) != "rzjv")
      return false;
    units->emplace_back(s.begin() + long(at + 8), s.begin() + long(at + size));
    at += size;
  }
  return true;
}

// A unit with a start code and emulation prevention, as the Annex B stream
// carries it.
void AppendAnnexB(const std::vector<uint8_t> &unit, std::vector<uint8_t> *out) {
  out->insert(out->end(), {0, 0, 0, 1, unit[0]});
  int zeros = 0;
  for (size_t i = 1; i < unit.size(); ++i) {
    if (zeros == 2 && unit[i] <= 3) {
      out->push_back(3);
      zeros = 0;
    }
    out->push_back(unit[i]);
    zeros = unit[i] ? 0 : zeros + 1;
  }
}

// A planar 4:2:0 picture of the rows of one parity of picture f.
std::vector<uint8_t> FieldOf(const Clip &clip, int f, int parity) {
  const int w = clip.width, h = clip.height;
  const uint8_t *src = clip.i420.data() + clip.PictureBytes() * size_t(f);
  std::vector<uint8_t> out;
  for (int r = parity; r < h; r += 2) out.insert(out.end(), src + size_t(r) * w, src + size_t(r + 1) * w);
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t *c = src + size_t(w) * h + size_t(plane) * (w / 2) * (h / 2);
    for (int r = parity; r < h / 2; r += 2) out.insert(out.end(), c + size_t(r) * (w / 2), c + size_t(r + 1) * (w / 2));
  }
  return out;
}

// The stream of a whole encode through the library, its parameter sets and
// pictures in `format` (start codes or atoms); with `fields` each picture
// goes in as its two fields (top first), the last one's second field
// missing when `loneLast`.
std::vector<uint8_t> EncodeRecords(const Clip &clip, const std::vector<std::string> &options,
                                   JVTLibCompressedDataFormat format, bool fields, bool loneLast, int *status,
                                   int *pictures) {
  std::vector<uint8_t> stream;
  *pictures = 0;
  JVTLibCompHandle *h = encodetest::NewEncoder(clip, options, clip.frames, status);
  if (!h) return stream;
  uint8_t unit[4096];
  for (int set = 0; set < 2 && *status == 0; ++set) {
    uint32_t n = sizeof(unit);
    *status = set == 0 ? JVTLibCompWriteSPS(h, 1, &n, unit) : JVTLibCompWriteParamSetNALU(h, 1, &n, unit);
    if (format == kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom) {
      const uint32_t atom = n + 8;
      stream.insert(stream.end(), {uint8_t(atom >> 24), uint8_t(atom >> 16), uint8_t(atom >> 8), uint8_t(atom)});
      stream.insert(stream.end(), {'r', 'z', 'j', 'v'});
      stream.insert(stream.end(), unit, unit + n);
    } else {
      AppendAnnexB(std::vector<uint8_t>(unit, unit + n), &stream);
    }
  }
  std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(h));
  const auto submit = [&](const PixelData *pd, uint32_t *pending) {
    uint32_t bytes = uint32_t(out.size()), infoSize = 0, skipped = 0, idr = 0;
    uint8_t info[kJVTLibCompFrameInfoBytes];
    *status = JVTLibCompEncodeFrame(h, nullptr, pd, format, &bytes, out.data(), &infoSize, info, &skipped, pending,
                                    &idr, 0);
    stream.insert(stream.end(), out.begin(), out.begin() + bytes);
    *pictures += infoSize ? 1 : 0;
  };
  uint32_t pending = 1;
  for (int f = 0; *status == 0 && (f < clip.frames || (pending && f < 2 * clip.frames + 600)); ++f) {
    PixelData pd = encodetest::SourcePicture(clip, f);
    if (f >= clip.frames) {
      submit(nullptr, &pending);
    } else if (!fields) {
      submit(&pd, &pending);
    } else {
      for (int parity = 0; parity < 2 && *status == 0; ++parity) {
        if (loneLast && f == clip.frames - 1 && parity == 1) break;
        const std::vector<uint8_t> field = FieldOf(clip, f, parity);
        PixelData fd = pd;
        fd.base = const_cast<uint8_t *>(field.data());
        fd.rows = fd.height = uint32_t(clip.height / 2);
        fd.fieldFlag = 1;
        fd.parity = uint32_t(parity);
        fd.secondField = uint32_t(parity);
        submit(&fd, &pending);
      }
    }
  }
  JVTLibCompDispose(h);
  return stream;
}

// Fields given one record each make the frame they came from: the stream
// is the one of the frames, coded as frames or as fields.
TEST(FieldInput, TheTwoFieldsOfAFrameCodeAsTheFrame) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip &clip = SmallClip();
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-06", "1"}, std::vector<std::string>{"-150", "1", "-06", "0"}}) {
    SCOPED_TRACE(options[0]);
    const EncodeResult frames = Encode(clip, options);
    ASSERT_EQ(frames.status, 0);
    int status = -1, pictures = 0;
    const std::vector<uint8_t> stream = EncodeRecords(clip, options, 0, true, false, &status, &pictures);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(pictures, frames.pictures);
    EXPECT_TRUE(stream == frames.stream);
    // A last first field that the end of the input leaves alone is coded
    // as a picture of its own rows.
    const std::vector<uint8_t> lone = EncodeRecords(clip, options, 0, true, true, &status, &pictures);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(pictures, frames.pictures);
    EXPECT_FALSE(lone == frames.stream);
  }
}

// Atom output holds the same units as the start-code output of the same
// encode, buffering-period SEI and tag included, each in an atom of its own;
// h264dec reads it to the encoder's reconstruction.
TEST(AtomFraming, CarriesEveryUnitOfTheStartCodeStream) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip &clip = SmallClip();
  const std::vector<std::string> options = {"-34", "3", "-92", "-135", "1", "-06", "1"};
  const EncodeResult annexB = Encode(clip, options);
  ASSERT_EQ(annexB.status, 0);
  int status = -1, pictures = 0;
  const std::vector<uint8_t> atoms =
      EncodeRecords(clip, options, kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom, false, false, &status, &pictures);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(pictures, clip.frames);
  std::vector<std::vector<uint8_t>> units;
  ASSERT_TRUE(SplitAtoms(atoms, &units));
  std::vector<uint8_t> rebuilt;
  int seis = 0;
  for (const auto &u : units) {
    AppendAnnexB(u, &rebuilt);
    seis += (u[0] & 31) == 6;
  }
  EXPECT_GE(seis, clip.frames + 1);  // a tag per picture and a buffering period
  EXPECT_EQ(rebuilt, annexB.stream);
  const std::string dir = ::testing::TempDir() + "atom_framing_" + std::to_string(getpid());
  const std::string in = dir + ".atoms", yuv = dir + ".yuv";
  FILE *f = std::fopen(in.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(atoms.data(), 1, atoms.size(), f);
  std::fclose(f);
  const int code = std::system((std::string(H264DEC_PATH) + " --framing atom " + in + " " + yuv + " 2>&1").c_str());
  std::vector<unsigned char> decoded;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(testdata::ReadFile(yuv, &decoded));
  EXPECT_TRUE(std::vector<uint8_t>(decoded.begin(), decoded.end()) == annexB.recon);
  std::remove(in.c_str());
  std::remove(yuv.c_str());
}

}  // namespace
