// The '2vuy' rows of the pull-and-output path against the cropped I420 copy
// of the same decoded picture, converted here by the rule of the output rows:
// every two samples of a row become Cb, Y0, Cr, Y1, and each chroma row
// serves the two luma rows it covers, unchanged. The path writes the rounded
// (macroblock) size of the picture from the destination's base, so the crop
// window sits at its offsets inside the written area; nothing beyond the
// rounded size or beyond what the row pitch holds may be touched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access_units.h"
#include "codec/api/decoder_output.h"
#include "codec/api/decoder_push.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/syntax/complexity_sei.h"
#include "jvtlib/decoder.h"
#include "tests/common/test_data.h"

namespace {

constexpr size_t kGuardBytes = 256;

struct Stream {
  std::vector<unsigned char> bytes;
  std::vector<NalUnitRef> units;
  std::vector<ByteRange> aus;
};

bool LoadStream(const std::string &file, Stream *s) {
  if (!testdata::ReadFile(testdata::SharedPath("conformance/streams/" + file), &s->bytes)) return false;
  std::string error;
  if (!SplitNalUnits(s->bytes.data(), s->bytes.size(), StreamFraming::kAnnexB, &s->units, &error)) return false;
  s->aus = GroupAccessUnits(s->units);
  return !s->aus.empty();
}

// A decoder made from the parameter sets before the first slice, set up for
// plain output (no complexity-level post-processing), one thread.
class Decoder {
 public:
  // complexityTag: the push looks for the complexity-level tag (option bit
  // 16 clear), so that a tagged picture is deblocked or dithered at output.
  explicit Decoder(const Stream &s, bool complexityTag = false) {
    std::vector<uint8_t> sps, pps;
    std::vector<uint32_t> spsSizes, ppsSizes;
    for (const NalUnitRef &u : s.units) {
      const uint8_t t = u.unit[0] & 31;
      if (t == 1 || t == 5) break;
      if ((t == 7 && spsSizes.empty()) || t == 8) {
        const std::vector<uint8_t> rbsp = UnitRbsp(u, StreamFraming::kAnnexB);
        std::vector<uint8_t> &dst = t == 7 ? sps : pps;
        dst.insert(dst.end(), rbsp.begin(), rbsp.end());
        (t == 7 ? spsSizes : ppsSizes).push_back(uint32_t(rbsp.size()));
      }
    }
    JVTLibDecoOptions o{};
    o.words[kDecoOptThreadCount] = 1;
    uint32_t optionBits = 0;
    if (!complexityTag) DecoOptionsSetBit16(&optionBits);
    status_ = JVTLibDecoNew(&handle_, sps.data(), spsSizes.data(), uint32_t(spsSizes.size()), pps.data(),
                            ppsSizes.data(), uint32_t(ppsSizes.size()), 0, &o, optionBits, 0);
  }
  ~Decoder() { JVTLibDecoDispose(handle_); }
  bool ok() const { return status_ == 0 && handle_; }
  JVTLibDecoHandle *handle() { return handle_; }

  // The rounded picture size in luma samples.
  uint32_t Width() const { return 16 * JVTLibDecoGetWidthInMbs(handle_); }
  uint32_t Height() const {
    return 16 * JVTLibDecoGetHeightInMapUnits(handle_) * (2 - JVTLibDecoGetFrameMbsOnlyFlag(handle_));
  }

  int Push(const Stream &s, size_t au, uint32_t sampleId) {
    return Push(std::vector<uint8_t>(s.bytes.begin() + long(s.aus[au].offset),
                                     s.bytes.begin() + long(s.aus[au].offset + s.aus[au].size)),
                sampleId);
  }
  int Push(const std::vector<uint8_t> &sample, uint32_t sampleId) {
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    return JVTLibDecoPushCompressedPicture(sampleId, 0, uint32_t(sample.size()), &timing, sample.data(), handle_,
                                           JVTLibDecoGetStructureCode(handle_), nullptr, 0, 0, 0);
  }

  // The picture of the sample through the pull-and-output path, full frame
  // height.
  int PullInto(uint32_t sampleId, PixelData *dst, uint32_t *delivered) {
    return JVTLibDecoPullAndOutputFrame(handle_, sampleId, 1, dst, delivered, JVTLibDecoGetStructureCode(handle_), 0,
                                        nullptr, 1, 0);
  }

  // The same picture as cropped I420.
  bool CopyI420(uint32_t sampleId, std::vector<uint8_t> *i420, uint32_t *w, uint32_t *h) {
    uint32_t delivered = 0;
    Frame *frame = nullptr;
    JVTLibDecoPullDecodedFrame(nullptr, handle_, sampleId, 1, 0, &delivered, 0, nullptr, 0, 0, &frame, 0, 1);
    if (!delivered || !frame) return false;
    JVTLibDecoCopyFrameI420(handle_, frame, nullptr, 0, w, h);
    i420->assign(size_t(*w) * *h + 2 * (size_t(*w / 2) * (*h / 2)), 0);
    return JVTLibDecoCopyFrameI420(handle_, frame, i420->data(), uint32_t(i420->size()), nullptr, nullptr) ==
           i420->size();
  }

 private:
  JVTLibDecoHandle *handle_ = nullptr;
  int status_ = -1;
};

// A destination of `rows` rows of `rowBytes` bytes, starting `offset` bytes
// into its storage, with guard bytes before and after; every byte starts as
// `fill`.
struct Destination {
  std::vector<uint8_t> storage;
  size_t offset = 0;
  int32_t rowBytes = 0;
  uint32_t rows = 0;
  uint8_t fill = 0;

  Destination(int32_t rb, uint32_t r, size_t misalign, uint8_t f)
      : storage(2 * kGuardBytes + misalign + size_t(rb) * r, f), offset(kGuardBytes + misalign), rowBytes(rb),
        rows(r), fill(f) {}
  uint8_t *Row(uint32_t y) { return storage.data() + offset + size_t(y) * size_t(rowBytes); }
  PixelData Record() {
    PixelData d{};
    d.base = storage.data() + offset;
    d.rowBytes = rowBytes;
    return d;
  }
  // The first byte before the picture area or after its last row that was
  // written, or -1.
  long FirstTouchedGuard() const {
    const size_t end = offset + size_t(rowBytes) * rows;
    for (size_t i = 0; i < storage.size(); ++i)
      if ((i < offset || i >= end) && storage[i] != fill) return long(i);
    return -1;
  }
};

// One '2vuy' row of the cropped I420 picture (width w, height h): row y.
std::vector<uint8_t> TwoVuyRowOf(const std::vector<uint8_t> &i420, uint32_t w, uint32_t h, uint32_t y) {
  const uint8_t *luma = i420.data() + size_t(y) * w;
  const uint8_t *cb = i420.data() + size_t(w) * h + size_t(y / 2) * (w / 2);
  const uint8_t *cr = cb + size_t(w / 2) * (h / 2);
  std::vector<uint8_t> row(2 * size_t(w));
  for (uint32_t x = 0; x + 1 < w; x += 2) {
    row[2 * x + 0] = cb[x / 2];
    row[2 * x + 1] = luma[x];
    row[2 * x + 2] = cr[x / 2];
    row[2 * x + 3] = luma[x + 1];
  }
  return row;
}

struct Case {
  const char *file;
  size_t pictures;   // pictures compared from the start of the stream
  int32_t rowPad;    // destination row bytes beyond the picture's 2 x width
  size_t misalign;   // bytes the destination base lies past 16-byte alignment
};

// Frames, a stream whose SPS crops 26 columns and 60 rows off each side, and
// an MBAFF stream; the aligned destinations take the SSE2 rows, the others
// the portable ones.
const Case kCases[] = {
    {"CI_MW_D.264", 10, 64, 0},          {"CI_MW_D.264", 10, 6, 2},
    {"main_cabac_b.264", 10, 32, 0},     {"CVFC1_Sony_C.jsv", 10, 64, 0},
    {"CVFC1_Sony_C.jsv", 6, 2, 1},       {"high_mbaff_tff.264", 10, 64, 0},
    {"high_mbaff_tff.264", 6, 10, 4},
};

TEST(DecoderTwoVuy, RowsEqualTheCroppedI420ConvertedSampleBySample) {
  JVT_REQUIRE_SHARED();
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " pad " + std::to_string(c.rowPad) + " misalign " +
                 std::to_string(c.misalign));
    Stream s;
    ASSERT_TRUE(LoadStream(c.file, &s));
    Decoder d(s);
    ASSERT_TRUE(d.ok());
    const uint32_t width = d.Width(), height = d.Height();
    const int32_t rowBytes = int32_t(2 * width) + c.rowPad;
    const size_t pictures = c.pictures < s.aus.size() ? c.pictures : s.aus.size();
    size_t compared = 0;
    for (size_t au = 0; au < s.aus.size() && compared < pictures; ++au) {
      const uint32_t id = uint32_t(au + 1);
      ASSERT_EQ(d.Push(s, au, id), 0) << "access unit " << au;
      // Two pulls of the same picture into destinations of different fill:
      // the bytes the path writes are those where both agree.
      Destination a(rowBytes, height, c.misalign, 0xEE), b(rowBytes, height, c.misalign, 0x11);
      PixelData ra = a.Record(), rb = b.Record();
      uint32_t gotA = 0, gotB = 0;
      ASSERT_EQ(d.PullInto(id, &ra, &gotA), 0) << "access unit " << au;
      ASSERT_EQ(d.PullInto(id, &rb, &gotB), 0) << "access unit " << au;
      ASSERT_EQ(gotA, 1u) << "access unit " << au;
      ASSERT_EQ(gotB, 1u) << "access unit " << au;
      std::vector<uint8_t> i420;
      uint32_t w = 0, h = 0;
      ASSERT_TRUE(d.CopyI420(id, &i420, &w, &h)) << "access unit " << au;

      // The geometry words describe the coded picture and its crop window.
      EXPECT_EQ(ra.width, width);
      EXPECT_EQ(ra.height, height);
      EXPECT_EQ(ra.rows, height);
      EXPECT_EQ(ra.fieldFlag, 0u);
      EXPECT_EQ(ra.croppedWidth, w);
      EXPECT_EQ(ra.croppedRows, h);
      EXPECT_EQ(ra.cropRight - ra.cropLeft, w);
      EXPECT_EQ(ra.cropBottom - ra.cropTop, h);
      ASSERT_LE(ra.cropRight, width);
      ASSERT_LE(ra.cropBottom, height);
      ASSERT_EQ(ra.cropLeft % 2, 0u);
      ASSERT_EQ(ra.cropTop % 2, 0u);
      ASSERT_EQ(w % 2, 0u);

      // Inside the crop window: the converted I420, byte for byte.
      for (uint32_t y = 0; y < h; ++y) {
        const std::vector<uint8_t> expected = TwoVuyRowOf(i420, w, h, y);
        const uint8_t *got = a.Row(ra.cropTop + y) + 2 * size_t(ra.cropLeft);
        for (size_t k = 0; k < expected.size(); ++k)
          ASSERT_EQ(got[k], expected[k]) << "access unit " << au << " cropped row " << y << " column " << k / 2
                                         << (k % 2 ? " luma" : k % 4 == 0 ? " Cb" : " Cr");
      }
      // The whole rounded picture is written (both pulls agree on it), the
      // row padding and the guard bytes are left alone.
      for (uint32_t y = 0; y < height; ++y) {
        ASSERT_EQ(std::memcmp(a.Row(y), b.Row(y), 2 * size_t(width)), 0) << "access unit " << au << " row " << y;
        for (int32_t k = int32_t(2 * width); k < rowBytes; ++k)
          ASSERT_EQ(a.Row(y)[k], 0xEE) << "access unit " << au << " row " << y << " padding byte " << k;
      }
      EXPECT_EQ(a.FirstTouchedGuard(), -1) << "access unit " << au;
      EXPECT_EQ(b.FirstTouchedGuard(), -1) << "access unit " << au;
      ++compared;
    }
    EXPECT_EQ(compared, pictures);
  }
}

// A row pitch that holds fewer pixels than the picture's width: the rows are
// cut to the whole pixel pairs that fit, and nothing is written past the
// pitch or past the last row.
TEST(DecoderTwoVuy, ANarrowDestinationIsWrittenOnlyInside) {
  JVT_REQUIRE_SHARED();
  struct Narrow {
    const char *file;
    int32_t rowBytes;  // against 2 x width of the picture
  } cases[] = {{"CI_MW_D.264", 182}, {"CI_MW_D.264", 64}, {"high_mbaff_tff.264", 3}, {"high_mbaff_tff.264", 401}};
  for (const Narrow &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " row bytes " + std::to_string(c.rowBytes));
    Stream s;
    ASSERT_TRUE(LoadStream(c.file, &s));
    Decoder d(s);
    ASSERT_TRUE(d.ok());
    const uint32_t width = d.Width(), height = d.Height();
    ASSERT_LT(uint32_t(c.rowBytes), 2 * width);
    const uint32_t pixels = 2 * (uint32_t(c.rowBytes) / 4);
    for (size_t au = 0; au < 3 && au < s.aus.size(); ++au) {
      const uint32_t id = uint32_t(au + 1);
      ASSERT_EQ(d.Push(s, au, id), 0);
      Destination a(c.rowBytes, height, 0, 0xEE);
      PixelData ra = a.Record();
      uint32_t got = 0;
      ASSERT_EQ(d.PullInto(id, &ra, &got), 0);
      ASSERT_EQ(got, 1u);
      std::vector<uint8_t> i420;
      uint32_t w = 0, h = 0;
      ASSERT_TRUE(d.CopyI420(id, &i420, &w, &h));
      // These streams are not cropped: the I420 copy is the whole picture.
      ASSERT_EQ(w, width);
      ASSERT_EQ(h, height);
      EXPECT_EQ(a.FirstTouchedGuard(), -1) << "access unit " << au;
      for (uint32_t y = 0; y < height; ++y) {
        const std::vector<uint8_t> expected = TwoVuyRowOf(i420, w, h, y);
        ASSERT_EQ(std::memcmp(a.Row(y), expected.data(), 2 * size_t(pixels)), 0) << "access unit " << au << " row " << y;
        for (int32_t k = int32_t(2 * pixels); k < c.rowBytes; ++k)
          ASSERT_EQ(a.Row(y)[k], 0xEE) << "access unit " << au << " row " << y << " byte " << k;
      }
    }
  }
}

// The push with a destination delivers each picture into it as the push
// followed by the pull-and-output path does: plain rows, and for pictures
// tagged for deblocking (level 2) or dithering (level 3) at output the rows
// so produced. The slices' deblocking is never given the destination: the
// rows are written once, by the pull.
TEST(DecoderTwoVuy, PushToADestinationGivesThePulledRows) {
  JVT_REQUIRE_SHARED();
  struct TagCase {
    const char *file;
    uint8_t level;  // complexity-level tag in front of every sample, 0 for none
  } cases[] = {{"CI_MW_D.264", 0}, {"SVA_CL1_E.264", 2}, {"SVA_CL1_E.264", 3}};
  for (const TagCase &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " level " + std::to_string(c.level));
    Stream s;
    ASSERT_TRUE(LoadStream(c.file, &s));
    Decoder a(s, c.level != 0), b(s, c.level != 0);
    ASSERT_TRUE(a.ok() && b.ok());
    const uint32_t height = a.Height();
    const int32_t rowBytes = int32_t(2 * a.Width()) + 32;
    std::vector<uint8_t> tag(kComplexityLevelSEIMaxBytes);
    tag.resize(c.level ? size_t(PutComplexityLevelSEI(tag.data(), 0, c.level)) : 0);
    for (size_t au = 0; au < 4 && au < s.aus.size(); ++au) {
      const uint32_t id = uint32_t(au + 1);
      std::vector<uint8_t> sample = tag;
      sample.insert(sample.end(), s.bytes.begin() + long(s.aus[au].offset),
                    s.bytes.begin() + long(s.aus[au].offset + s.aus[au].size));
      Destination da(rowBytes, height, 0, 0xEE), db(rowBytes, height, 0, 0xEE);
      PixelData ra = da.Record(), rb = db.Record();
      JVTLibDecoTimeRecord timing;
      InitTimeRecord(&timing);
      ASSERT_EQ(JVTLibDecoPushSampleToDestination(id, 0, uint32_t(sample.size()), &timing, sample.data(), a.handle(),
                                                  &ra, JVTLibDecoGetStructureCode(a.handle())),
                0)
          << "access unit " << au;
      EXPECT_EQ(a.handle()->decoContext->lfiPtr->filterToOutput, 0) << "access unit " << au;
      ASSERT_EQ(b.Push(sample, id), 0);
      uint32_t delivered = 0;
      ASSERT_EQ(b.PullInto(id, &rb, &delivered), 0);
      ASSERT_EQ(delivered, 1u);
      EXPECT_EQ(ra.noPicture, 0u) << "access unit " << au;
      EXPECT_TRUE(da.storage == db.storage) << "access unit " << au;
      EXPECT_NE(da.Row(0)[1], 0xEE) << "access unit " << au;
    }
  }
}

}  // namespace
