// A sequence that mixes frame pictures and field pairs, the fields referring
// to frames and the frames to fields, against ffmpeg: through the decoder
// tool's session (one thread and four, SSE2 and portable) and through the
// push-and-output path into a frame destination, where each picture must
// leave in the form it was coded in whatever form its last use as a
// reference left it.
//
// The encoder codes either frames or fields for a whole stream, so the
// sequence is put together here: one clip coded once as frames and once as
// field pairs, with the same options, and the pictures taken in turn from
// the one or the other under the field stream's SPS; their slice headers get
// the new frame_num and picture order count (and, in frames, the
// field_pic_flag the field SPS asks for). The macroblock layer of each
// slice stays as its own PPS coded it, so the decoders predict from other
// pictures than the encoder did: both decoders must still agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access_units.h"
#include "codec/api/decoder_output.h"
#include "codec/api/decoder_push.h"
#include "codec/core/status.h"
#include "decode_session.h"
#include "jvtlib/decoder.h"
#include "md5.h"
#include "tests/common/test_data.h"
#include "tests/common/twin.h"
#include "tests/encoder/support/encode_support.h"
#include "tests/syntax/support/bit_builder.h"

namespace {

class BitIn {
 public:
  explicit BitIn(const std::vector<uint8_t> &d) : d_(d) {}
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (!Bit() && zeros < 32) ++zeros;
    return zeros ? (U(zeros) + (1u << zeros) - 1) : 0;
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
  size_t pos() const { return pos_; }
  size_t size() const { return 8 * d_.size(); }
  bool overrun() const { return pos_ > size(); }

 private:
  uint32_t Bit() {
    const size_t p = pos_++;
    return p < size() ? (d_[p / 8] >> (7 - p % 8)) & 1 : 0;
  }
  const std::vector<uint8_t> &d_;
  size_t pos_ = 0;
};

// Appends the bits of the RBSP src from bit `from` up to its stop bit, then
// the stop bit and the zero bits to the next byte. False without a stop bit
// after `from`.
bool CopyToEnd(const std::vector<uint8_t> &src, size_t from, BitBuilder *out) {
  size_t stop = 8 * src.size();
  while (stop > from && !((src[(stop - 1) / 8] >> (7 - (stop - 1) % 8)) & 1)) --stop;
  if (stop <= from) return false;
  for (size_t p = from; p + 1 < stop; ++p) out->u(1, (src[p / 8] >> (7 - p % 8)) & 1);
  out->trailing();
  return true;
}

void AppendUnit(const std::vector<uint8_t> &rbsp, std::vector<uint8_t> *stream) {
  const uint8_t startCode[4] = {0, 0, 0, 1};
  stream->insert(stream->end(), startCode, startCode + 4);
  int zeros = 0;
  for (size_t i = 0; i < rbsp.size(); ++i) {
    if (zeros >= 2 && rbsp[i] <= 3) {
      stream->push_back(3);
      zeros = 0;
    }
    stream->push_back(rbsp[i]);
    zeros = rbsp[i] == 0 ? zeros + 1 : 0;
  }
}

struct SpsFields {
  uint32_t log2MaxFrameNum = 0, pocType = 0, log2MaxPocLsb = 0, frameMbsOnly = 1;
};

// The fields of an SPS that the slice headers depend on.
bool ReadSps(const std::vector<uint8_t> &rbsp, SpsFields *s) {
  BitIn in(rbsp);
  in.U(8);
  const uint32_t profile = in.U(8);
  in.U(16);
  in.Ue();
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44) {
    if (in.Ue() == 3) in.U(1);
    in.Ue();
    in.Ue();
    in.U(1);
    if (in.U(1)) return false;  // scaling matrices: not written by the encoder here
  }
  s->log2MaxFrameNum = in.Ue() + 4;
  s->pocType = in.Ue();
  if (s->pocType == 0) s->log2MaxPocLsb = in.Ue() + 4;
  else if (s->pocType == 1) return false;
  in.Ue();
  in.U(1);
  in.Ue();
  in.Ue();
  s->frameMbsOnly = in.U(1);
  return !in.overrun();
}

struct PpsFields {
  uint32_t bottomPocPresent = 0, redundantPicCnt = 0, weighted = 0;
  size_t afterId = 0;  // bit position after pic_parameter_set_id
};

bool ReadPps(const std::vector<uint8_t> &rbsp, PpsFields *p) {
  BitIn in(rbsp);
  in.U(8);
  in.Ue();
  p->afterId = in.pos();
  in.Ue();
  in.U(1);
  p->bottomPocPresent = in.U(1);
  if (in.Ue() != 0) return false;
  in.Ue();
  in.Ue();
  p->weighted = in.U(1) | in.U(2);
  in.Se();
  in.Se();
  in.Se();
  in.U(1);
  in.U(1);
  p->redundantPicCnt = in.U(1);
  return !in.overrun();
}

// The slice of a picture of `from` under the field stream's SPS `to`: its
// PPS id, frame_num, structure and picture order count replaced. False for
// a header this does not handle (list modification or memory management
// commands, weighted prediction) or that does not parse.
bool RewriteSlice(const std::vector<uint8_t> &rbsp, const SpsFields &from, const SpsFields &to, const PpsFields &pps,
                  uint32_t ppsId, uint32_t frameNum, uint32_t pocLsb, std::vector<uint8_t> *out) {
  BitIn in(rbsp);
  const uint32_t header = in.U(8);
  const bool idr = (header & 31) == 5;
  const uint32_t firstMb = in.Ue(), sliceType = in.Ue();
  in.Ue();
  in.U(int(from.log2MaxFrameNum));
  uint32_t field = 0, bottom = 0;
  if (!from.frameMbsOnly) {
    field = in.U(1);
    if (field) bottom = in.U(1);
  }
  const uint32_t idrPicId = idr ? in.Ue() : 0;
  int32_t deltaBottom = 0;
  if (from.pocType == 0) {
    in.U(int(from.log2MaxPocLsb));
    if (pps.bottomPocPresent && !field) deltaBottom = in.Se();
  }
  const size_t rest = in.pos();
  // What follows is copied; it is read only to see that it holds nothing
  // that names other pictures.
  if (pps.redundantPicCnt) in.Ue();
  const uint32_t type = sliceType % 5;
  if (type == 1 || pps.weighted) return false;
  if (type == 0 || type == 3) {
    if (in.U(1)) in.Ue();
    if (in.U(1)) return false;
  }
  if ((header & 0x60) && !idr && in.U(1)) return false;
  if (in.overrun()) return false;

  BitBuilder o;
  o.u(8, header).ue(firstMb).ue(sliceType).ue(ppsId);
  o.u(int(to.log2MaxFrameNum), frameNum & ((1u << to.log2MaxFrameNum) - 1));
  o.u(1, field);
  if (field) o.u(1, bottom);
  if (idr) o.ue(idrPicId);
  if (to.pocType == 0) {
    o.u(int(to.log2MaxPocLsb), pocLsb & ((1u << to.log2MaxPocLsb) - 1));
    if (pps.bottomPocPresent && !field) o.se(deltaBottom);
  } else if (to.pocType == 1) {
    return false;
  }
  if (!CopyToEnd(rbsp, rest, &o)) return false;
  *out = o.bytes();
  return true;
}

struct Units {
  std::vector<NalUnitRef> units;
  std::vector<std::vector<uint8_t>> sps, pps;
  std::vector<std::vector<std::vector<uint8_t>>> pictures;  // each picture's slices, coding order
};

bool Split(const std::vector<uint8_t> &stream, Units *u) {
  std::string error;
  if (!SplitNalUnits(stream.data(), stream.size(), StreamFraming::kAnnexB, &u->units, &error)) return false;
  for (const NalUnitRef &n : u->units) {
    const uint8_t type = n.unit[0] & 31;
    std::vector<uint8_t> rbsp = UnitRbsp(n, StreamFraming::kAnnexB);
    if (type == 7) u->sps.push_back(rbsp);
    if (type == 8) u->pps.push_back(rbsp);
    if (type != 1 && type != 5) continue;
    BitIn in(rbsp);
    in.U(8);
    if (in.Ue() == 0 || u->pictures.empty()) u->pictures.emplace_back();
    u->pictures.back().push_back(std::move(rbsp));
  }
  return u->sps.size() == 1 && u->pps.size() == 1;
}

constexpr int kWidth = 176, kHeight = 160, kFrames = 12;
// Which pictures are frames (the rest field pairs, top field first): field
// pairs after frames, frames after field pairs, two of each in a row.
constexpr bool kFrame[kFrames] = {true, true, true, false, false, true, true, false, true, false, false, true};

// The mixed stream, or a message why it could not be made.
std::string MakeMixedStream(std::vector<uint8_t> *stream) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(kWidth, kHeight, kFrames);
  const std::vector<std::string> common = {"-06", "0", "-37", "0", "-08", "28", "-22", "0"};
  std::vector<std::string> fieldOptions = common;
  fieldOptions.insert(fieldOptions.end(), {"-150", "1"});
  const encodetest::EncodeResult frames = encodetest::Encode(clip, common);
  const encodetest::EncodeResult fields = encodetest::Encode(clip, fieldOptions);
  if (frames.status || fields.status) return "an encode failed";
  Units f, d;
  if (!Split(frames.stream, &f) || !Split(fields.stream, &d)) return "the streams do not split";
  if (f.pictures.size() != size_t(kFrames) || d.pictures.size() != size_t(2 * kFrames))
    return "unexpected picture counts";
  SpsFields fs, ds;
  PpsFields fp, dp;
  if (!ReadSps(f.sps[0], &fs) || !ReadSps(d.sps[0], &ds) || !ReadPps(f.pps[0], &fp) || !ReadPps(d.pps[0], &dp))
    return "the parameter sets do not parse";
  if (ds.frameMbsOnly) return "the field stream's SPS allows no fields";
  stream->clear();
  AppendUnit(d.sps[0], stream);
  AppendUnit(d.pps[0], stream);
  // The frame stream's PPS becomes PPS 1 of the field stream's SPS.
  BitBuilder pps1;
  pps1.u(8, f.pps[0][0]).ue(1);
  if (!CopyToEnd(f.pps[0], fp.afterId, &pps1)) return "the frame PPS does not rewrite";
  AppendUnit(pps1.bytes(), stream);
  for (int k = 0; k < kFrames; ++k) {
    // Picture order: 4 per frame, the bottom field 2 after the top one.
    if (kFrame[k]) {
      for (const std::vector<uint8_t> &slice : f.pictures[size_t(k)]) {
        std::vector<uint8_t> out;
        if (!RewriteSlice(slice, fs, ds, fp, 1, uint32_t(k), uint32_t(4 * k), &out))
          return "frame slice " + std::to_string(k) + " does not rewrite";
        AppendUnit(out, stream);
      }
    } else {
      for (int half = 0; half < 2; ++half)
        for (const std::vector<uint8_t> &slice : d.pictures[size_t(2 * k + half)]) {
          std::vector<uint8_t> out;
          if (!RewriteSlice(slice, ds, ds, dp, 0, uint32_t(k), uint32_t(4 * k + 2 * half), &out))
            return "field slice " + std::to_string(k) + " does not rewrite";
          AppendUnit(out, stream);
        }
    }
  }
  return "";
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// ffmpeg's pictures of the stream, cropped I420 back to back; false when
// it reports anything.
bool DecodeWithFfmpeg(const std::vector<uint8_t> &stream, std::vector<uint8_t> *i420) {
  // Each test process has files of its own: ctest runs the tests of this
  // file side by side.
  const std::string dir = ::testing::TempDir() + "mixed_structure_" + std::to_string(getpid());
  const std::string in = dir + ".264", out = dir + ".yuv", log = dir + ".log";
  if (!WriteFile(in, stream)) return false;
  // A raw stream has no time stamps: a rate for its pictures keeps the
  // muxer from complaining about the ones it would guess for fields.
  const std::string command = "ffmpeg -nostdin -v error -threads 1 -r 50 -i " + in +
                              " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " + out + " 2>" + log;
  const int status = std::system(command.c_str());
  std::vector<unsigned char> messages;
  const bool ok = status == 0 && testdata::ReadFile(log, &messages) && messages.empty() &&
                  testdata::ReadFile(out, i420);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(log.c_str());
  return ok;
}

class MixedStructure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!encodetest::HaveFfmpeg()) return;
    problem_ = new std::string(MakeMixedStream(&stream_));
    if (problem_->empty() && !DecodeWithFfmpeg(stream_, &reference_)) *problem_ = "ffmpeg does not decode it";
  }
  static void TearDownTestSuite() {
    delete problem_;
    problem_ = nullptr;
  }
  void SetUp() override {
    if (!problem_) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_EQ(*problem_, "");
    ASSERT_EQ(reference_.size(), kPictureBytes * kFrames);
  }
  static constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;
  static std::vector<uint8_t> stream_, reference_;
  static std::string *problem_;
};
std::vector<uint8_t> MixedStructure::stream_, MixedStructure::reference_;
std::string *MixedStructure::problem_ = nullptr;

TEST_F(MixedStructure, SessionDecodesEveryPictureAsFfmpegDoes) {
  std::vector<std::string> want;
  for (int k = 0; k < kFrames; ++k) want.push_back(Md5Hex(reference_.data() + k * kPictureBytes, kPictureBytes));
  for (const int threads : {1, 4})
    for (const bool noSse2 : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (noSse2 ? " threads, portable" : " threads, SSE2"));
      DecodeOptions options;
      options.threads = threads;
      options.noSse2 = noSse2;
      std::vector<std::string> got;
      const DecodeResult r = DecodeStream(stream_.data(), stream_.size(), options,
                                          [&](const uint8_t *p, size_t size, uint32_t w, uint32_t h) {
                                            EXPECT_EQ(w, uint32_t(kWidth));
                                            EXPECT_EQ(h, uint32_t(kHeight));
                                            got.push_back(Md5Hex(p, size));
                                          });
      EXPECT_EQ(r.failedPushes, 0u) << "first status " << r.firstError;
      EXPECT_EQ(got, want);
    }
}

// Each picture as one sample (a field pair's two fields together, as a host
// hands over a frame), pushed and pulled by its id into a frame destination
// as the decompressor does: a frame comes out whole, a field pair with both
// fields in their rows, and the luma rows are ffmpeg's.
TEST_F(MixedStructure, PushAndOutputGivesEachPictureInItsCodedForm) {
  std::vector<NalUnitRef> units;
  std::string error;
  ASSERT_TRUE(SplitNalUnits(stream_.data(), stream_.size(), StreamFraming::kAnnexB, &units, &error));
  const std::vector<ByteRange> aus = GroupAccessUnits(units);
  const size_t frameCount = size_t(std::count(kFrame, kFrame + kFrames, true));
  ASSERT_EQ(aus.size(), frameCount + 2 * (size_t(kFrames) - frameCount));
  std::vector<ByteRange> samples;
  for (size_t a = 0; a < aus.size(); ++a) {
    samples.push_back(aus[a]);
    if (!kFrame[samples.size() - 1]) samples.back().size = aus[a + 1].offset + aus[a + 1].size - aus[a].offset, ++a;
  }
  ASSERT_EQ(samples.size(), size_t(kFrames));
  struct Run {
    size_t lag;
    int simd, threads;
  };
  std::vector<Run> runs;
  for (const size_t lag : {0, 2})
    for (const int simd : {1, 0})
      for (const int threads : {1, 4}) runs.push_back({lag, simd, threads});
  for (const Run &run : runs) {
    const size_t lag = run.lag;
    const int simd = run.simd, threads = run.threads;
    SCOPED_TRACE(std::to_string(threads) + (simd ? " threads, SSE2" : " threads, portable") + ", lag " +
                 std::to_string(lag));
    twin::SimdLevelScope scope(simd);
    std::vector<uint8_t> sps, pps;
    std::vector<uint32_t> spsSizes, ppsSizes;
    for (const NalUnitRef &u : units) {
      const uint8_t t = u.unit[0] & 31;
      if (t != 7 && t != 8) continue;
      const std::vector<uint8_t> rbsp = UnitRbsp(u, StreamFraming::kAnnexB);
      (t == 7 ? sps : pps).insert((t == 7 ? sps : pps).end(), rbsp.begin(), rbsp.end());
      (t == 7 ? spsSizes : ppsSizes).push_back(uint32_t(rbsp.size()));
    }
    JVTLibDecoOptions o{};
    o.words[kDecoOptThreadCount] = threads;
    uint32_t optionBits = 0;
    DecoOptionsSetBit16(&optionBits);
    JVTLibDecoHandle *handle = nullptr;
    ASSERT_EQ(JVTLibDecoNew(&handle, sps.data(), spsSizes.data(), uint32_t(spsSizes.size()), pps.data(),
                            ppsSizes.data(), uint32_t(ppsSizes.size()), 0, &o, optionBits, 0),
              0);
    const int32_t rowBytes = 2 * kWidth;
    std::vector<uint8_t> pixels(size_t(rowBytes) * kHeight);
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    const uint32_t structure = JVTLibDecoGetStructureCode(handle);
    // Each picture is pulled `lag` pictures after it was pushed: by then the
    // pictures after it have used it as a reference, in the other form.
    auto pull = [&](size_t picture) {
      std::fill(pixels.begin(), pixels.end(), 0xEE);
      PixelData rec{};
      rec.base = pixels.data();
      rec.rowBytes = rowBytes;
      uint32_t delivered = 0;
      ASSERT_EQ(JVTLibDecoPullAndOutputFrame(handle, uint32_t(picture + 1), 1, &rec, &delivered, structure, 0,
                                             nullptr, 1, 0),
                0);
      ASSERT_EQ(delivered, 1u);
      EXPECT_EQ(rec.fieldFlag, 0u);
      const uint8_t *luma = reference_.data() + picture * kPictureBytes;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          ASSERT_EQ(pixels[size_t(y) * rowBytes + 2 * x + 1], luma[y * kWidth + x]) << "row " << y << " column " << x;
    };
    for (size_t picture = 0; picture < samples.size() + lag; ++picture) {
      if (picture < samples.size()) {
        const ByteRange &sample = samples[picture];
        ASSERT_EQ(JVTLibDecoPushSample(uint32_t(picture + 1), 0, uint32_t(sample.size), &timing,
                                       stream_.data() + sample.offset, handle, structure),
                  0)
            << "picture " << picture;
      }
      if (picture < lag) continue;
      const size_t out = picture - lag;
      SCOPED_TRACE("picture " + std::to_string(out) + (kFrame[out] ? " (frame)" : " (field pair)"));
      pull(out);
      if (HasFatalFailure()) break;
    }
    JVTLibDecoDispose(handle);
  }
}

}  // namespace
