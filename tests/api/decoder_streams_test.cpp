// Decoder behaviour on edited streams: lost slices are concealed from the
// last reference picture or grey, slices without a usable start are
// dropped, the complexity-level SEI reaches the picture, and the handle
// keeps the refreshed and skipped slice reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access_units.h"
#include "codec/api/decoder_output.h"
#include "codec/api/decoder_push.h"
#include "codec/core/frame.h"
#include "codec/core/output_rows.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/decoder/deco_handle.h"
#include "codec/syntax/bit_reader.h"
#include "codec/syntax/complexity_sei.h"
#include "jvtlib/decoder.h"
#include "jvtlib/decoder.h"
#include "tests/common/test_data.h"

namespace {

// Holds what Push reads from a pulled frame, copied out so that a test can compare it after the
// decoder has moved on to later pictures. The i420 planes are packed without row padding, so luma
// sample (x, y) is at y * width + x.
struct Picture {
  std::vector<uint8_t> i420;
  uint32_t width = 0, height = 0;
  uint8_t postProcessingOn = 0, deblockingMode = 0, outputLayout = 0;
  uint32_t concealed = 0, concealedMbs = 0, totalMbs = 0;  // JVTLibDecoGetFrameConcealment
};

// The access unit ranges and the units' whole.offset count from the start of bytes, so bytes must
// not change once LoadStream has filled the other two.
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
  return true;
}

// Works for slice units only: after the one-byte unit header, a slice header opens with its first
// macroblock address as an Exp-Golomb code. The rbsp copy has to stay alive until the read is
// done, because the bit reader works on its buffer.
uint32_t FirstMbOf(const NalUnitRef &u) {
  std::vector<uint8_t> rbsp = UnitRbsp(u, StreamFraming::kAnnexB);
  Bitstream bs;
  Bitstream::Init(rbsp.data(), uint32_t(rbsp.size()), &bs);
  BitstreamReadBits(&bs, 8);
  return BitstreamReadUe(&bs);
}

// Type 1 is a slice of a non-IDR picture and type 5 one of an IDR picture.
bool IsSlice(const NalUnitRef &u) { return (u.unit[0] & 31) == 1 || (u.unit[0] & 31) == 5; }

// The units of access unit `au`.
std::vector<const NalUnitRef *> UnitsOf(const Stream &s, size_t au) {
  // The pointers lead into s.units, so the result is usable only as long as s is. A unit belongs
  // to the access unit in which its first byte lies; the end of the range is exclusive, so a unit
  // starting there goes to the next one.
  std::vector<const NalUnitRef *> out;
  const ByteRange &r = s.aus[au];
  for (const NalUnitRef &u : s.units)
    if (u.whole.offset >= r.offset && u.whole.offset < r.offset + r.size) out.push_back(&u);
  return out;
}

// Owns one decoder handle, created from the parameter sets at the head of the stream and disposed
// with the object. Check ok() before using it: the constructor can only record a failure in
// status_.
class Decoder {
 public:
  explicit Decoder(const Stream &s, uint32_t optionBits = kDecoOptionBit16) {
    std::vector<uint8_t> sps, pps;
    std::vector<uint32_t> spsSizes, ppsSizes;
    for (const NalUnitRef &u : s.units) {
      const uint8_t t = u.unit[0] & 31;
      // Parameter sets after the first slice are not collected here; they reach the decoder only
      // inside a pushed sample.
      if (IsSlice(u)) break;
      // Takes the first SPS but every PPS ahead of the first slice. The sets of each kind are laid
      // end to end in one buffer, and the size lists tell where one stops and the next starts.
      if ((t == 7 && spsSizes.empty()) || t == 8) {
        std::vector<uint8_t> rbsp = UnitRbsp(u, StreamFraming::kAnnexB);
        (t == 7 ? sps : pps).insert((t == 7 ? sps : pps).end(), rbsp.begin(), rbsp.end());
        (t == 7 ? spsSizes : ppsSizes).push_back(uint32_t(rbsp.size()));
      }
    }
    JVTLibDecoOptions o{};
    o.words[0] = 1;
    status_ = JVTLibDecoNew(&handle_, sps.data(), spsSizes.data(), uint32_t(spsSizes.size()), pps.data(),
                            ppsSizes.data(), uint32_t(ppsSizes.size()), 0, &o, optionBits, 0);
  }
  ~Decoder() { JVTLibDecoDispose(handle_); }
  bool ok() const { return status_ == 0 && handle_; }
  JVTLibDecoHandle *handle() { return handle_; }

  // Pushes the bytes as one sample and pulls the picture of that sample.
  int Push(const std::vector<uint8_t> &sample, Picture *picture, bool *delivered) {
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    // Ids start at 1 and rise by one with each push, also when the push fails, so the pull below
    // can only ask for the picture of this sample and not for an earlier one.
    const uint32_t id = nextId_++;
    const int status = JVTLibDecoPushCompressedPicture(id, 0, uint32_t(sample.size()), &timing, sample.data(),
                                                       handle_, JVTLibDecoGetStructureCode(handle_), nullptr, 0, 0, 0);
    uint32_t got = 0;
    Frame *frame = nullptr;
    JVTLibDecoPullDecodedFrame(nullptr, handle_, id, 1, 0, &got, 0, nullptr, 0, 0, &frame, 0, 1);
    *delivered = got && frame;
    if (*delivered) {
      // The first call passes no buffer and only fetches the dimensions; the second copies the
      // samples into the buffer sized from them. At 176x144 that is 25344 luma bytes and 12672
      // chroma bytes, 38016 in all.
      JVTLibDecoCopyFrameI420(handle_, frame, nullptr, 0, &picture->width, &picture->height);
      picture->i420.resize(size_t(picture->width) * picture->height * 3 / 2);
      JVTLibDecoCopyFrameI420(handle_, frame, picture->i420.data(), uint32_t(picture->i420.size()), nullptr, nullptr);
      picture->postProcessingOn = frame->postProcessingOn;
      picture->deblockingMode = frame->deblockingMode;
      picture->outputLayout = frame->outputLayout;
      picture->concealed =
          JVTLibDecoGetFrameConcealment(handle_, frame, &picture->concealedMbs, &picture->totalMbs);
    }
    // This is the status of the push alone. The pull's own status is not looked at; its outcome is
    // told through delivered, so a sample with a lost slice can be judged by its picture whatever
    // the push returned.
    return status;
  }

 private:
  JVTLibDecoHandle *handle_ = nullptr;
  int status_ = -1;
  uint32_t nextId_ = 1;
};

// The bytes of access unit `au` without its slice number `dropSlice` (-1:
// none), with `extra` inserted before the first slice.
std::vector<uint8_t> SampleOf(const Stream &s, size_t au, int dropSlice, const std::vector<uint8_t> &extra = {}) {
  std::vector<uint8_t> out;
  int slice = 0;
  bool inserted = false;
  for (const NalUnitRef *u : UnitsOf(s, au)) {
    // This test comes before the drop below, so extra still goes in when the first slice is the
    // one left out.
    if (IsSlice(*u) && !inserted) {
      out.insert(out.end(), extra.begin(), extra.end());
      inserted = true;
    }
    // The counter moves only on slice units, because the right side of && is not evaluated for
    // others. Numbers therefore count slices from 0, parameter sets and SEI units are kept, and -1
    // matches nothing.
    if (IsSlice(*u) && slice++ == dropSlice) continue;
    out.insert(out.end(), s.bytes.begin() + long(u->whole.offset), s.bytes.begin() + long(u->whole.offset + u->whole.size));
  }
  return out;
}

// First macroblock of each slice of an access unit.
std::vector<uint32_t> SliceStarts(const Stream &s, size_t au) {
  // Entry i belongs to the slice that SampleOf drops as number i. With slices in raster order,
  // slice i covers macroblocks starts[i] to starts[i + 1] - 1, and the last one runs to the end of
  // the picture.
  std::vector<uint32_t> starts;
  for (const NalUnitRef *u : UnitsOf(s, au))
    if (IsSlice(*u)) starts.push_back(FirstMbOf(*u));
  return starts;
}

// Luma samples of macroblocks [first, last] of a picture (raster order),
// without the three rows and columns at each macroblock edge that the loop
// filter may change.
template <typename Fn>
void ForEachInteriorLuma(const Picture &p, uint32_t first, uint32_t last, Fn fn) {
  // Rounded up, as a partly cropped macroblock column still counts in the addresses. For width 352
  // this gives 22, so macroblock 25 lies in column 3 of row 1, with its corner at (48, 16).
  const uint32_t widthMbs = (p.width + 15) / 16;
  for (uint32_t mb = first; mb <= last; ++mb) {
    const uint32_t x0 = 16 * (mb % widthMbs), y0 = 16 * (mb / widthMbs);
    // Offsets 3 to 12 are visited, 10 by 10 samples of each macroblock. The picture bounds matter
    // when cropping cuts through the last macroblock row or column.
    for (uint32_t y = y0 + 3; y < y0 + 13 && y < p.height; ++y)
      for (uint32_t x = x0 + 3; x < x0 + 13 && x < p.width; ++x) fn(x, y, p.i420[size_t(y) * p.width + x]);
  }
}

TEST(DecoderConcealment, ALostSliceWithoutReferenceBecomesGrey) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("high_slicesize.264", &s));
  Decoder d(s);
  ASSERT_TRUE(d.ok());
  const std::vector<uint32_t> starts = SliceStarts(s, 0);
  // The start of a fourth slice is needed to know where the lost third one ends.
  ASSERT_GT(starts.size(), 3u);
  Picture p;
  bool delivered = false;
  // This is the first access unit given to the decoder, so there is no earlier picture to fill the
  // gap from. The push status is not asserted; the test rests on the delivered picture.
  d.Push(SampleOf(s, 0, 2), &p, &delivered);
  ASSERT_TRUE(delivered);
  int grey = 0, total = 0;
  ForEachInteriorLuma(p, starts[2], starts[3] - 1, [&](uint32_t, uint32_t, uint8_t v) {
    grey += v == 128;
    ++total;
  });
  // Without this check an empty macroblock range would satisfy the equality below with 0 of 0.
  EXPECT_GT(total, 0);
  EXPECT_EQ(grey, total);
  // The slices that arrived are decoded: not every sample outside is grey.
  int outsideGrey = 0, outside = 0;
  ForEachInteriorLuma(p, 0, starts[1] - 1, [&](uint32_t, uint32_t, uint8_t v) {
    outsideGrey += v == 128;
    ++outside;
  });
  EXPECT_LT(outsideGrey, outside);
}

TEST(DecoderConcealment, ALostSliceIsCopiedFromTheLastReferencePicture) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("high_slicesize.264", &s));
  Decoder d(s);
  ASSERT_TRUE(d.ok());
  Picture previous;
  bool delivered = false;
  // This picture has to decode whole, since it is the source the lost slice is expected to be
  // copied from.
  ASSERT_EQ(d.Push(SampleOf(s, 0, -1), &previous, &delivered), 0);
  ASSERT_TRUE(delivered);
  // The next picture in decoding order is a reference picture with several
  // slices; its third slice is lost.
  const std::vector<uint32_t> starts = SliceStarts(s, 1);
  ASSERT_GT(starts.size(), 3u);
  Picture p;
  d.Push(SampleOf(s, 1, 2), &p, &delivered);
  ASSERT_TRUE(delivered);
  // With equal sizes one index addresses the same position in both pictures.
  ASSERT_EQ(p.i420.size(), previous.i420.size());
  int same = 0, total = 0;
  ForEachInteriorLuma(p, starts[2], starts[3] - 1, [&](uint32_t x, uint32_t y, uint8_t v) {
    // Compares samples at the same position: the concealed area must be a copy without any motion.
    same += v == previous.i420[size_t(y) * p.width + x];
    ++total;
  });
  EXPECT_GT(total, 0);
  EXPECT_EQ(same, total);
}

// What the decoder filled in is told for each picture: by the pulled frame
// and in the destination of a push and pull. A picture decoded whole after
// a concealed one (its record may be the same) tells nothing.
TEST(DecoderConcealment, TheFilledInMacroblocksAreToldWithThePicture) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("high_slicesize.264", &s));
  ASSERT_GT(s.aus.size(), 4u);
  // The stream's pictures are 352x288, 22 by 18 macroblocks, 396 in all.
  constexpr uint32_t kTotal = 22 * 18;
  // The access units run in decoding order without gaps, and the undamaged ones, 1 and 4, each
  // follow a damaged one. That is what shows a count left over from the picture before.
  struct Case {
    size_t au;
    int dropSlice;  // -1: none, -2: the last slice
  } cases[] = {{0, 2}, {1, -1}, {2, 0}, {3, -2}, {4, -1}};
  // Both decoders get the same samples: d reports through the pulled frame, withDestination
  // through the fields of the pixel destination.
  Decoder d(s), withDestination(s);
  ASSERT_TRUE(d.ok() && withDestination.ok());
  std::vector<uint8_t> pixels(size_t(352 * 2) * 288);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "access unit " << c.au << ", slice dropped " << c.dropSlice);
    const std::vector<uint32_t> starts = SliceStarts(s, c.au);
    // With a single slice, dropping it would leave no picture data to push.
    ASSERT_GE(starts.size(), 2u);
    // Values below -1 count from the end: with 5 slices, -2 becomes 5 - 2 + 1 = 4, the last one.
    // -1 passes through unchanged and still means that nothing is dropped.
    const int drop = c.dropSlice < -1 ? int(starts.size()) + c.dropSlice + 1 : c.dropSlice;
    ASSERT_LT(drop, int(starts.size()));
    // The lost macroblocks reach from the dropped slice's start to the next slice's start, or to
    // the end of the picture for the last slice. With starts 0, 100, 200, dropping slice 0 gives
    // 100 and dropping slice 2 gives 396 - 200 = 196.
    const uint32_t expected =
        drop < 0 ? 0 : (size_t(drop) + 1 < starts.size() ? starts[size_t(drop) + 1] : kTotal) - starts[size_t(drop)];
    const std::vector<uint8_t> sample = SampleOf(s, c.au, drop);
    Picture p;
    bool delivered = false;
    d.Push(sample, &p, &delivered);
    ASSERT_TRUE(delivered);
    // The concealed value is a flag, 1 however many macroblocks were filled in; concealedMbs holds
    // the amount.
    EXPECT_EQ(p.concealed, drop >= 0 ? 1u : 0u);
    EXPECT_EQ(p.concealedMbs, expected);
    EXPECT_EQ(p.totalMbs, kTotal);

    PixelData dst{};
    dst.base = pixels.data();
    dst.rowBytes = 352 * 2;
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    uint32_t got = 0;
    JVTLibDecoPushAndOutput(uint32_t(c.au + 1), 0, uint32_t(sample.size()), &timing, sample.data(),
                            withDestination.handle(), &dst, &got, 0,
                            JVTLibDecoGetStructureCode(withDestination.handle()), 0, nullptr);
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(dst.concealed, drop >= 0 ? 1u : 0u);
    EXPECT_EQ(dst.concealedMbs, expected);
  }
  // Asked about no frame, and with no place for the counts, the query must answer that nothing was
  // concealed.
  EXPECT_EQ(JVTLibDecoGetFrameConcealment(d.handle(), nullptr, nullptr, nullptr), 0u);
}

TEST(DecoderPush, SlicesBeforeAnyIntraPictureAreDropped) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("BA_MW_D.264", &s));
  Decoder d(s);
  ASSERT_TRUE(d.ok());
  // The second access unit alone: a P picture, no SPS in the sample, no
  // slice header has activated an SPS yet.
  std::vector<uint8_t> sample;
  for (const NalUnitRef *u : UnitsOf(s, 1))
    if (IsSlice(*u)) sample.insert(sample.end(), s.bytes.begin() + long(u->whole.offset),
                                   s.bytes.begin() + long(u->whole.offset + u->whole.size));
  Picture p;
  bool delivered = true;
  // Dropping such slices is not an error: the push reports success and there is simply no picture
  // to pull.
  EXPECT_EQ(d.Push(sample, &p, &delivered), 0);
  EXPECT_FALSE(delivered);
  // The stream from its start then decodes normally.
  EXPECT_EQ(d.Push(SampleOf(s, 0, -1), &p, &delivered), 0);
  // The dropped slices must leave nothing behind that disturbs the decoding of the intra picture
  // after them.
  EXPECT_TRUE(delivered);
}

TEST(DecoderPush, TheComplexityLevelTagReachesThePictureUnlessSwitchedOff) {
  JVT_REQUIRE_SHARED();
  // Tagged streams are coded without in-loop deblocking, as this one is.
  Stream s;
  ASSERT_TRUE(LoadStream("SVA_CL1_E.264", &s));
  uint8_t tag[kComplexityLevelSEIBytes];
  const int n = PutComplexityLevelSEI(tag, 0, 2);
  ASSERT_EQ(n, kComplexityLevelSEIBytes);
  const std::vector<uint8_t> extra(tag, tag + n);
  // The same tagged sample is pushed in both cases. Without option bits it turns post-processing
  // on with deblocking mode 1; with kDecoOptionBit16, which the Decoder class sets by default, the
  // tag has no effect and all three fields stay 0.
  struct Case {
    uint32_t optionBits;
    uint8_t on, deblocking, layout;
  } cases[] = {{0, 1, 1, 0}, {kDecoOptionBit16, 0, 0, 0}};
  for (const Case &c : cases) {
    // The option bits are given when the handle is created, so each case needs a decoder of its
    // own.
    Decoder d(s, c.optionBits);
    ASSERT_TRUE(d.ok());
    Picture p;
    bool delivered = false;
    ASSERT_EQ(d.Push(SampleOf(s, 0, -1, extra), &p, &delivered), 0);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(p.postProcessingOn, c.on);
    EXPECT_EQ(p.deblockingMode, c.deblocking);
    EXPECT_EQ(p.outputLayout, c.layout);
  }
}

TEST(DecoderReports, RefreshedSlicesOfAnIntraPictureAreListedByFirstMacroblock) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("high_slicesize.264", &s));
  // Both report options have to be requested here, in addition to the usual bit 16 that the
  // explicit argument would otherwise replace.
  Decoder d(s, kDecoOptionBit16 | kDecoOptionReportRefreshedSlices | kDecoOptionReportSkippedSlices);
  ASSERT_TRUE(d.ok());
  Picture p;
  bool delivered = false;
  ASSERT_EQ(d.Push(SampleOf(s, 0, -1), &p, &delivered), 0);
  const std::vector<uint32_t> starts = SliceStarts(s, 0);
  // Asserted before the list is read, so that the loop below stays within the entries the decoder
  // reported.
  ASSERT_EQ(DecoGetRefreshedSliceCount(d.handle()), starts.size());
  const uint16_t *list = DecoGetRefreshedSliceList(d.handle());
  for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(list[i], starts[i]);
  EXPECT_EQ(DecoGetSkippedSliceCount(d.handle()), 0u);
}

TEST(DecoderPull, NothingReadyDeliversNothing) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("CI_MW_D.264", &s));
  Decoder d(s);
  ASSERT_TRUE(d.ok());
  std::vector<uint8_t> pixels(176 * 2 * 144);
  PixelData dst{};
  dst.base = pixels.data();
  dst.rowBytes = 176 * 2;
  // Starts at a value other than 0, so that the check below proves the call wrote it.
  uint32_t delivered = 7;
  EXPECT_EQ(JVTLibDecoPullDecodedFrame(&dst, d.handle(), 0, 0, 0, &delivered, 0, nullptr, 0, 0, nullptr, 0, 1), 0);
  EXPECT_EQ(delivered, 0u);
  // A destination without a delivered slot is refused.
  EXPECT_EQ(JVTLibDecoPullDecodedFrame(&dst, d.handle(), 0, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0, 1), -1);
}

// Push and pull into a '2vuy' destination: the luma bytes are the decoded
// picture's, and the geometry words describe it.
TEST(DecoderPull, PushAndOutputWritesTwoVuyRows) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("CI_MW_D.264", &s));
  // The two decoders take the same sample by different paths: reference gives the expected I420
  // picture, d writes the packed rows under test.
  Decoder reference(s), d(s);
  ASSERT_TRUE(reference.ok() && d.ok());
  Picture expected;
  bool delivered = false;
  const std::vector<uint8_t> sample = SampleOf(s, 0, -1);
  ASSERT_EQ(reference.Push(sample, &expected, &delivered), 0);
  ASSERT_TRUE(delivered);
  // The 32 extra bytes make the row stride 384 instead of 352, so output that ignored rowBytes
  // would land in the wrong place.
  const int rowBytes = 176 * 2 + 32;
  std::vector<uint8_t> pixels(size_t(rowBytes) * 144, 0xEE);
  PixelData dst{};
  dst.base = pixels.data();
  dst.rowBytes = rowBytes;
  JVTLibDecoTimeRecord timing;
  InitTimeRecord(&timing);
  uint32_t got = 0;
  ASSERT_EQ(JVTLibDecoPushAndOutput(1, 0, uint32_t(sample.size()), &timing, sample.data(), d.handle(), &dst, &got, 0,
                                    JVTLibDecoGetStructureCode(d.handle()), 0, nullptr),
            0);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(dst.width, 176u);
  EXPECT_EQ(dst.height, 144u);
  EXPECT_EQ(dst.croppedWidth, 176u);
  EXPECT_EQ(dst.croppedRows, 144u);
  EXPECT_EQ(dst.fieldFlag, 0u);
  // In '2vuy' each pixel takes two bytes, chroma first, so the luma of column x is at byte 2 * x +
  // 1. Column 0 of row 1 is thus at 384 + 1 = 385.
  for (int y = 0; y < 144; ++y)
    for (int x = 0; x < 176; ++x)
      ASSERT_EQ(pixels[size_t(y) * rowBytes + 2 * x + 1], expected.i420[size_t(y) * 176 + x]) << x << "," << y;
  // The row padding beyond the picture is left alone.
  EXPECT_EQ(pixels[176 * 2], 0xEE);
}

TEST(DecoderPush, PreScanOfAFramePictureAndPushSample) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("CI_MW_D.264", &s));
  Decoder d(s);
  ASSERT_TRUE(d.ok());
  std::vector<uint8_t> sample = SampleOf(s, 0, -1);
  // Kept to compare with after the scan and again after the push, as both are given a pointer to
  // the caller's own buffer.
  const std::vector<uint8_t> untouched = sample;
  BufferHolder record;
  BufferHolderInit(&record);
  record.data[0] = sample.data();
  record.size[0] = uint32_t(sample.size());
  record.format = 0;
  ASSERT_EQ(JVTLibDecoScanSample(&record, d.handle()), 0);
  EXPECT_EQ(record.scanned, 1);
  EXPECT_EQ(record.isI, 1);
  EXPECT_EQ(record.isReference, 1);
  EXPECT_EQ(record.fieldPicture, 0);
  // A frame picture fills the first slot only; there is no second field to put in the other.
  EXPECT_EQ(record.data[1], nullptr);
  EXPECT_EQ(record.simplePair, 0);
  EXPECT_EQ(d.handle()->loneFieldMarker, 0u);
  // Neither the scan nor the push strips the caller's bytes.
  EXPECT_EQ(sample, untouched);
  JVTLibDecoTimeRecord timing;
  InitTimeRecord(&timing);
  ASSERT_EQ(JVTLibDecoPushSample(1, 0, uint32_t(sample.size()), &timing, sample.data(), d.handle(),
                                 JVTLibDecoGetStructureCode(d.handle())),
            0);
  EXPECT_EQ(sample, untouched);
  uint32_t delivered = 0;
  // Neither a pixel destination nor a frame pointer is passed, so the delivered count alone shows
  // that the pushed picture was ready.
  JVTLibDecoPullDecodedFrame(nullptr, d.handle(), 1, 1, 0, &delivered, 0, nullptr, 0, 0, nullptr, 0, 1);
  EXPECT_EQ(delivered, 1u);
}

TEST(DecoderPush, BufferHolderCollectsAtMostTwoSamplesInItsOwnBuffers) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("CI_MW_D.264", &s));
  Decoder d(s);
  ASSERT_TRUE(d.ok());
  const std::vector<uint8_t> a = SampleOf(s, 0, -1), b = SampleOf(s, 1, -1);
  BufferHolder holder;
  BufferHolderInit(&holder);
  ASSERT_EQ(BufferHolderAddSample(&holder, a.data(), uint32_t(a.size()), d.handle()), 0);
  ASSERT_EQ(BufferHolderAddSample(&holder, b.data(), uint32_t(b.size()), d.handle()), 0);
  // There is room for two samples, so a third is refused with -50, and the checks below find the
  // first two still in place.
  EXPECT_EQ(BufferHolderAddSample(&holder, b.data(), uint32_t(b.size()), d.handle()), -50);
  EXPECT_EQ(holder.numSamples, 2u);
  EXPECT_EQ(holder.fieldPicture, 0);
  // The contents are equal but the address differs: the holder has copied the sample into memory
  // of its own, which BufferHolderFree gives back at the end.
  EXPECT_EQ(std::vector<uint8_t>(holder.data[0], holder.data[0] + holder.size[0]), a);
  EXPECT_NE(holder.data[0], a.data());
  BufferHolderFree(&holder);
}

TEST(DecoderGeometry, OverviewOfAnSpsWithoutExtensionHasNoAlpha) {
  const uint8_t sps[] = {0x67, 0x42, 0x00, 0x1e, 0xf4, 0x0b, 0x04, 0xb2};
  PictureGeometry g{};
  // A nonzero start value shows that the call really writes 0 for a stream without alpha.
  uint8_t alpha = 9;
  ASSERT_EQ(JVTLibGetVideoOverviewAndCheckIfAlphaPresent(sps, sizeof(sps), &g, &alpha), 0);
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(g.width, 352u);
  EXPECT_EQ(g.height, 288u);
  // The alpha result is not optional: without a place for it the call fails with -8969.
  EXPECT_EQ(JVTLibGetVideoOverviewAndCheckIfAlphaPresent(sps, sizeof(sps), &g, nullptr), -8969);
  PictureGeometry h{};
  ASSERT_EQ(GetPictureSizeFromSPS(sps, sizeof(sps), &h), 0);
  // The crop values are edges and not amounts cut off: an uncropped picture of 288 rows has its
  // bottom at 288.
  EXPECT_EQ(h.cropBottom, 288u);
  // The SPS ends after two bytes, before its size fields, and has to be reported as an error.
  const uint8_t broken[] = {0x67, 0x42};
  EXPECT_NE(GetPictureSizeFromSPS(broken, sizeof(broken), &h), 0);
}

// The caller's gamma tables map every output luma sample through their luma
// half; chroma is written as decoded. Each output path is taken: the plain
// rows, deblocking at output (complexity level 2) and the dithered rows
// (level 3, with a pattern of zeros so that they equal the plain rows).
TEST(DecoderPull, OutputLumaGoesThroughTheCallersTable) {
  JVT_REQUIRE_SHARED();
  Stream s;
  ASSERT_TRUE(LoadStream("SVA_CL1_E.264", &s));
  uint8_t tables[512];
  // Neither half can pass for the identity. 255 - i differs from i for every byte value, so an
  // unmapped luma sample shows up, and i / 2 differs from i for all but 0, which betrays chroma
  // sent through the table.
  for (int i = 0; i < 256; ++i) {
    tables[i] = uint8_t(255 - i);      // luma
    tables[256 + i] = uint8_t(i / 2);  // chroma: must stay unused
  }
  const std::vector<uint8_t> zeros(kDitherPatternBytes, 0);
  struct Case {
    const char *name;
    int level;  // complexity level tag, 0 for none
  } cases[] = {{"plain", 0}, {"deblocked at output", 2}, {"dithered", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> extra;
    if (c.level) {
      uint8_t tag[kComplexityLevelSEIBytes];
      ASSERT_EQ(PutComplexityLevelSEI(tag, 0, uint8_t(c.level)), kComplexityLevelSEIBytes);
      extra.assign(tag, tag + kComplexityLevelSEIBytes);
    }
    // No option bits are set, because kDecoOptionBit16 would switch the complexity tag off and
    // each case would then take the plain path.
    Decoder d(s, 0);
    ASSERT_TRUE(d.ok());
    const uint32_t width = 16 * JVTLibDecoGetWidthInMbs(d.handle());
    // Map units equal macroblock rows only where the SPS allows frames alone; with field coding
    // allowed, a map unit covers two rows.
    const uint32_t height = 16 * JVTLibDecoGetHeightInMapUnits(d.handle());
    const int rowBytes = int(2 * width);
    // The pattern is set without naming a decoder, so it outlasts d and is cleared again at the
    // end of each case.
    OutputRows_SetDitherPatternForTest(zeros.data());
    for (size_t au = 0; au < 3 && au < s.aus.size(); ++au) {
      const std::vector<uint8_t> sample = SampleOf(s, au, -1, extra);
      JVTLibDecoTimeRecord timing;
      InitTimeRecord(&timing);
      const uint32_t id = uint32_t(au + 1);
      ASSERT_EQ(JVTLibDecoPushCompressedPicture(id, 0, uint32_t(sample.size()), &timing, sample.data(), d.handle(),
                                                JVTLibDecoGetStructureCode(d.handle()), nullptr, 0, 0, 0),
                0);
      // Both buffers start with the same filler. A luma byte left unwritten in both would fail the
      // comparison below, as the table turns 0xEE (238) into 17.
      std::vector<uint8_t> plain(size_t(rowBytes) * height, 0xEE), mapped(plain);
      PixelData a{}, b{};
      a.base = plain.data();
      b.base = mapped.data();
      a.rowBytes = b.rowBytes = rowBytes;
      uint32_t gotA = 0, gotB = 0;
      const uint32_t structure = JVTLibDecoGetStructureCode(d.handle());
      ASSERT_EQ(JVTLibDecoPullAndOutputFrame(d.handle(), id, 1, &a, &gotA, structure, 0, nullptr, 1, 0), 0);
      // The same picture is pulled a second time, now with the tables. It must still be available
      // after the first pull, so that the two outputs differ by the mapping alone.
      ASSERT_EQ(JVTLibDecoPullAndOutputFrame(d.handle(), id, 1, &b, &gotB, structure, 0, tables, 1, 0), 0);
      ASSERT_EQ(gotA, 1u);
      ASSERT_EQ(gotB, 1u);
      // Odd bytes are luma and have to be mapped, even bytes are chroma and have to be equal: a
      // plain value of 16 becomes 239 at an odd index and stays 16 at an even one.
      for (size_t k = 0; k < plain.size(); ++k)
        ASSERT_EQ(mapped[k], k % 2 ? tables[plain[k]] : plain[k])
            << "access unit " << au << " row " << k / size_t(rowBytes) << " byte " << k % size_t(rowBytes);
    }
    OutputRows_SetDitherPatternForTest(nullptr);
  }
}

}  // namespace
