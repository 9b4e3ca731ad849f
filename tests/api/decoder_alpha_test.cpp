// The pull of a video+alpha stream: the primary picture as '2vuy' rows with
// black (Cb/Cr 128, Y 0) outside the crop window, the auxiliary picture's
// luma as the alpha plane, and, when the destination is to be left alone by
// the pulls, the cropped picture copied out of the primary picture's planes
// instead of the black paint. The stream is the encoder's, on a picture
// size that is cropped (40 x 36 in 48 x 48 macroblock samples).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access_units.h"
#include "codec/api/decoder_output.h"
#include "codec/core/frame.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/loopfilter/loop_filter.h"
#include "jvtlib/decoder.h"
#include "tests/encoder/support/encode_support.h"

namespace {

constexpr int kWidth = 40, kHeight = 36;          // the cropped picture
constexpr uint32_t kCoded = 48;                   // both sides in samples
constexpr int32_t kRowBytes = 2 * kCoded + 16;    // '2vuy' pitch with room beyond the picture
constexpr uint8_t kUntouched = 0xEE;

struct AlphaStream {
  encodetest::Clip clip;
  encodetest::AlphaEncodeResult coded;
  std::vector<NalUnitRef> units;
  std::vector<ByteRange> samples;
};

const AlphaStream &Stream() {
  static const AlphaStream s = [] {
    AlphaStream a;
    a.clip = encodetest::MakeSyntheticClip(kWidth, kHeight, 3);
    const size_t plane = size_t(kWidth) * kHeight;
    std::vector<uint8_t> alpha(plane * size_t(a.clip.frames));
    for (int f = 0; f < a.clip.frames; ++f)
      for (size_t i = 0; i < plane; ++i)
        alpha[plane * size_t(f) + i] = uint8_t(255 - a.clip.i420[a.clip.PictureBytes() * size_t(f) + i]);
    a.coded = encodetest::EncodeWithAlpha(a.clip, {"-06", "0"}, alpha);
    std::string error;
    if (a.coded.status == 0 &&
        SplitNalUnits(a.coded.stream.data(), a.coded.stream.size(), StreamFraming::kAnnexB, &a.units, &error))
      a.samples = GroupAccessUnits(a.units);
    return a;
  }();
  return s;
}

class Decoder {
 public:
  Decoder() {
    const StreamParamSets sets = CollectParamSets(Stream().units, StreamFraming::kAnnexB);
    JVTLibDecoOptions o{};
    o.words[kDecoOptThreadCount] = 1;
    uint32_t optionBits = 0;
    DecoOptionsSetBit16(&optionBits);
    status_ = JVTLibDecoNew(&handle_, sets.spsBytes.data(), sets.spsSizes.data(), uint32_t(sets.spsSizes.size()),
                            sets.ppsBytes.data(), sets.ppsSizes.data(), uint32_t(sets.ppsSizes.size()), 0, &o,
                            optionBits, 0);
  }
  ~Decoder() { JVTLibDecoDispose(handle_); }
  bool ok() const { return status_ == 0 && handle_; }
  JVTLibDecoHandle *handle() { return handle_; }
  uint32_t structure() const { return JVTLibDecoGetStructureCode(handle_); }

  // Both passes of sample k (id k + 1), nothing pulled.
  int Push(size_t k) {
    const ByteRange &r = Stream().samples[k];
    const uint8_t *data = Stream().coded.stream.data() + r.offset;
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    const uint32_t id = uint32_t(k + 1);
    int status = JVTLibDecoPushCompressedPictureWhenDecodingVideoAndAlpha(id, 0, uint32_t(r.size), &timing, data,
                                                                          handle_, structure(), nullptr, 3, 0, 0);
    if (status == 0)
      status = JVTLibDecoPushCompressedPictureWhenDecodingVideoAndAlpha(id, 0, uint32_t(r.size), &timing, data,
                                                                        handle_, structure(), nullptr, 3, 1, 1);
    return status;
  }

 private:
  JVTLibDecoHandle *handle_ = nullptr;
  int status_ = -1;
};

struct Destination {
  std::vector<uint8_t> bytes;
  int32_t rowBytes;
  Destination(int32_t pitch, uint32_t rows) : bytes(size_t(pitch) * rows, kUntouched), rowBytes(pitch) {}
  PixelData Record() {
    PixelData d{};
    d.base = bytes.data();
    d.rowBytes = rowBytes;
    return d;
  }
  const uint8_t *Row(uint32_t y) const { return bytes.data() + size_t(y) * size_t(rowBytes); }
};

// Picture p of the video reconstruction at (x, y): luma, Cb, Cr.
uint8_t ReconY(int p, int x, int y) {
  const encodetest::Clip &c = Stream().clip;
  return Stream().coded.recon[c.PictureBytes() * size_t(p) + size_t(y) * kWidth + size_t(x)];
}
uint8_t ReconC(int p, int plane, int x, int y) {
  const encodetest::Clip &c = Stream().clip;
  const size_t luma = size_t(kWidth) * kHeight, quarter = size_t(kWidth / 2) * (kHeight / 2);
  return Stream().coded.recon[c.PictureBytes() * size_t(p) + luma + size_t(plane) * quarter +
                              size_t(y / 2) * (kWidth / 2) + size_t(x / 2)];
}
uint8_t ReconAlpha(int p, int x, int y) {
  return Stream().coded.alphaRecon[size_t(kWidth) * kHeight * size_t(p) + size_t(y) * kWidth + size_t(x)];
}

// The crop window of the '2vuy' destination holds picture p.
void ExpectPictureInsideCrop(const Destination &v, int p) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; x += 2) {
      const uint8_t *q = v.Row(uint32_t(y)) + 2 * x;
      const uint8_t want[4] = {ReconC(p, 0, x, y), ReconY(p, x, y), ReconC(p, 1, x, y), ReconY(p, x + 1, y)};
      ASSERT_EQ(std::memcmp(q, want, 4), 0) << "picture " << p << " at " << x << "," << y;
    }
}

TEST(DecoderAlphaOutput, BlackOutsideTheCropWindowAndTheAlphaPlaneBeside) {
  const AlphaStream &s = Stream();
  ASSERT_EQ(s.coded.status, 0);
  ASSERT_EQ(s.samples.size(), size_t(s.clip.frames));
  Decoder d;
  ASSERT_TRUE(d.ok());
  for (size_t k = 0; k < s.samples.size(); ++k) {
    SCOPED_TRACE("sample " + std::to_string(k));
    Destination v(kRowBytes, kCoded), a(int32_t(kCoded), kCoded);
    PixelData rv = v.Record(), ra = a.Record();
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    uint32_t written = 0;
    const ByteRange &r = s.samples[k];
    ASSERT_EQ(JVTLibDecoPushVideoAndAlpha(uint32_t(k + 1), 0, uint32_t(r.size), &timing, s.coded.stream.data() + r.offset,
                                          d.handle(), &rv, &ra, &written, d.structure(), 0, nullptr),
              0);
    ASSERT_EQ(written, 1u);
    ASSERT_EQ(rv.cropRight, uint32_t(kWidth));
    ASSERT_EQ(rv.cropBottom, uint32_t(kHeight));
    ExpectPictureInsideCrop(v, int(k));
    for (uint32_t y = 0; y < kCoded; ++y)
      for (uint32_t x = 0; x < kCoded; x += 2) {
        if (x < uint32_t(kWidth) && y < uint32_t(kHeight)) continue;
        const uint8_t *q = v.Row(y) + 2 * x;
        ASSERT_TRUE(q[0] == 0x80 && q[1] == 0 && q[2] == 0x80 && q[3] == 0) << "outside the crop at " << x << "," << y;
      }
    for (uint32_t y = 0; y < kCoded; ++y)
      for (int32_t b = int32_t(2 * kCoded); b < kRowBytes; ++b)
        ASSERT_EQ(v.Row(y)[b], kUntouched) << "beyond the picture in row " << y;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        ASSERT_EQ(a.Row(uint32_t(y))[x], ReconAlpha(int(k), x, y)) << "alpha at " << x << "," << y;
  }
}

// The destination words as a push that keeps the destination leaves them:
// the pulls write nothing, the wrapper copies the cropped picture out of
// the planes and paints nothing.
TEST(DecoderAlphaOutput, APendingOutputCopiesTheCroppedPictureInsteadOfPainting) {
  Decoder d;
  ASSERT_TRUE(d.ok());
  LoopFilterInfo *lfi = d.handle()->decoContext->lfiPtr;
  for (size_t k = 0; k < Stream().samples.size(); ++k) {
    SCOPED_TRACE("sample " + std::to_string(k));
    ASSERT_EQ(d.Push(k), 0);
    Destination v(kRowBytes, kCoded), a(int32_t(kCoded), kCoded);
    PixelData rv = v.Record(), ra = a.Record();
    lfi->outRowBytes = kLoopFilterKeepDestination;
    lfi->pendingOutput = 1;
    uint32_t written = 0;
    const int status = JVTLibDecoPullAndOutputFrameWithAlpha(d.handle(), uint32_t(k + 1), 1, &rv, &ra,
                                                             int32_t(kCoded), &written, d.structure(), 0, nullptr, 3);
    lfi->outBase = nullptr;
    lfi->outRowBytes = 0;
    lfi->pendingOutput = 0;
    ASSERT_EQ(status, 0);
    ASSERT_EQ(written, 1u);
    ExpectPictureInsideCrop(v, int(k));
    for (uint32_t y = 0; y < kCoded; ++y)
      for (int32_t b = 0; b < kRowBytes; ++b)
        if (y >= uint32_t(kHeight) || b >= 2 * kWidth) {
          ASSERT_EQ(v.Row(y)[b], kUntouched) << "row " << y << " byte " << b;
        }
    for (uint8_t byte : a.bytes) ASSERT_EQ(byte, kUntouched) << "the alpha plane was written";
  }
}

struct AlphaCopyCase {
  const char *name;
  int32_t rowBytes;
  bool moveCurrentOrigin;
};

void CheckAlphaCopy(const AlphaCopyCase &c) {
  Decoder d;
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d.Push(0), 0);
  Frame *aux = BufMgtGetDecodedPicturePtr(&d.handle()->bufMgt, 1, 1, 3, 1, 0);
  ASSERT_NE(aux, nullptr);
  uint8_t *const current = aux->pixels.yOrigin;
  if (c.moveCurrentOrigin) aux->pixels.yOrigin = aux->pixels.yOriginOwn + 8 * intptr_t(aux->pixels.yRowBytes);
  // Room for a whole picture on either side of the destination.
  const size_t picture = size_t(kCoded) * kCoded;
  std::vector<uint8_t> bytes(3 * picture, kUntouched);
  PixelData dst{};
  dst.base = bytes.data() + picture;
  dst.rowBytes = c.rowBytes;
  uint32_t delivered = 0;
  const int status =
      JVTLibDecoPullDecodedFrame(&dst, d.handle(), 1, 1, c.rowBytes, &delivered, 0, nullptr, 3, 1, nullptr, 0, 1);
  aux->pixels.yOrigin = current;
  ASSERT_EQ(status, 0);
  ASSERT_EQ(delivered, 1u);
  // With a positive pitch the whole coded plane is written, else its first
  // row only; the cropped part of what is written is the alpha.
  const size_t written = c.rowBytes > 0 ? picture : kCoded;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i < picture || i >= picture + written) {
      ASSERT_EQ(bytes[i], kUntouched) << "byte " << i << " of the buffer, the destination at " << picture;
      continue;
    }
    const size_t x = (i - picture) % kCoded, y = (i - picture) / kCoded;
    if (x < size_t(kWidth) && y < size_t(kHeight)) {
      ASSERT_EQ(bytes[i], ReconAlpha(0, int(x), int(y))) << "alpha at " << x << "," << y;
    }
  }
}

// The alpha plane goes into its destination from the auxiliary picture's
// own rows, whatever the record's current origin, and a row pitch of 0 or
// below gives one row at the destination's base and nothing else.
TEST(DecoderAlphaOutput, TheAlphaPlaneCopyKeepsToItsDestination) {
  const AlphaCopyCase cases[] = {{"pitch of the picture", int32_t(kCoded), false},
                                 {"current origin moved", int32_t(kCoded), true},
                                 {"pitch 0", 0, false},
                                 {"negative pitch", -int32_t(kCoded), false}};
  for (const AlphaCopyCase &c : cases) {
    SCOPED_TRACE(c.name);
    CheckAlphaCopy(c);
  }
}

}  // namespace
