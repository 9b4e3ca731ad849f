// Field streams handed over one field picture per sample, as a host whose
// samples carry single fields does, through the pull-and-output wrappers:
// the picture in the frame destination against the encoder's
// reconstruction. Fields whose other field never arrives are shown in both
// parities' rows; damaged field streams decode the same way with one thread
// and with four.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "access_units.h"
#include "codec/decoder/deco_handle.h"
#include "jvtlib/decoder.h"
#include "tests/encoder/support/encode_support.h"

namespace {

// One field picture of the encoder's stream as a sample of its own.
struct FieldSample {
  std::vector<uint8_t> bytes;
  size_t display;  // display index of its frame
  uint32_t parity;  // 1 for the bottom field
  bool second;      // the second field of its frame in coding order
  bool reference;
};

// The encoder codes every frame as two field pictures of one slice each;
// the units before the first slice go with the first sample.
bool CutIntoFields(const encodetest::EncodeResult &r, bool bottomFirst, std::vector<FieldSample> *fields) {
  std::vector<NalUnitRef> units;
  std::string error;
  if (!SplitNalUnits(r.stream.data(), r.stream.size(), StreamFraming::kAnnexB, &units, &error)) return false;
  std::vector<int> sortedPocs(r.pocs);
  std::sort(sortedPocs.begin(), sortedPocs.end());
  std::vector<uint8_t> pending;
  size_t slice = 0;
  for (const NalUnitRef &u : units) {
    const uint8_t *whole = r.stream.data() + u.whole.offset;
    pending.insert(pending.end(), whole, whole + u.whole.size);
    const uint8_t type = u.unit[0] & 31;
    if (type != 1 && type != 5) continue;
    const size_t frame = slice / 2;
    if (frame >= r.pocs.size()) return false;
    FieldSample f;
    f.bytes.swap(pending);
    f.display = size_t(std::lower_bound(sortedPocs.begin(), sortedPocs.end(), r.pocs[frame]) - sortedPocs.begin());
    f.second = slice % 2 == 1;
    f.parity = uint32_t(bottomFirst) ^ uint32_t(f.second);
    f.reference = (u.unit[0] & 0x60) != 0;
    fields->push_back(std::move(f));
    ++slice;
  }
  return slice == 2 * r.pocs.size();
}

class FieldDecoder {
 public:
  FieldDecoder(const std::vector<uint8_t> &stream, uint32_t threads) {
    std::vector<NalUnitRef> units;
    std::string error;
    SplitNalUnits(stream.data(), stream.size(), StreamFraming::kAnnexB, &units, &error);
    const StreamParamSets ps = CollectParamSets(units, StreamFraming::kAnnexB);
    JVTLibDecoOptions o{};
    o.words[kDecoOptThreadCount] = threads;
    uint32_t optionBits = 0;
    DecoOptionsSetBit16(&optionBits);
    status_ = JVTLibDecoNew(&handle_, ps.spsBytes.data(), ps.spsSizes.data(), uint32_t(ps.spsSizes.size()),
                            ps.ppsBytes.data(), ps.ppsSizes.data(), uint32_t(ps.ppsSizes.size()), 0, &o, optionBits,
                            0);
  }
  ~FieldDecoder() { JVTLibDecoDispose(handle_); }
  bool ok() const { return status_ == 0 && handle_ != nullptr; }
  JVTLibDecoHandle *handle() { return handle_; }
  uint32_t Structure() const { return JVTLibDecoGetStructureCode(handle_); }

 private:
  JVTLibDecoHandle *handle_ = nullptr;
  int status_ = -1;
};

// A '2vuy' frame destination of the coded size.
struct Destination {
  uint32_t width, height;
  std::vector<uint8_t> pixels;
  Destination(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(2) * w * h, 0xEE) {}
  PixelData Record() {
    PixelData d{};
    d.base = pixels.data();
    d.rowBytes = int32_t(2 * width);
    return d;
  }
  const uint8_t *Row(uint32_t y) const { return pixels.data() + size_t(y) * 2 * width; }
};

// Row y of one field of the cropped I420 picture as '2vuy': the field's
// luma row (through the table when there is one) with the field's own
// chroma row (chroma is sampled per field).
std::vector<uint8_t> FieldRow(const uint8_t *i420, uint32_t w, uint32_t h, uint32_t parity, uint32_t y,
                              const uint8_t *lumaTable) {
  const uint32_t frameRow = 2 * y + parity;
  const uint32_t chromaRow = 2 * (y / 2) + parity;
  const uint8_t *luma = i420 + size_t(frameRow) * w;
  const uint8_t *cb = i420 + size_t(w) * h + size_t(chromaRow) * (w / 2);
  const uint8_t *cr = cb + size_t(w / 2) * (h / 2);
  std::vector<uint8_t> row(2 * size_t(w));
  for (uint32_t x = 0; x + 1 < w; x += 2) {
    row[2 * x] = cb[x / 2];
    row[2 * x + 1] = lumaTable ? lumaTable[luma[x]] : luma[x];
    row[2 * x + 2] = cr[x / 2];
    row[2 * x + 3] = lumaTable ? lumaTable[luma[x + 1]] : luma[x + 1];
  }
  return row;
}

// True when destination rows of `parity` inside the crop window hold field
// `fieldParity` of the picture; `where` names the first row that differs.
bool RowsHoldField(const Destination &d, const PixelData &rec, const uint8_t *i420, uint32_t w, uint32_t h,
                   uint32_t parity, uint32_t fieldParity, std::string *where, const uint8_t *lumaTable = nullptr) {
  for (uint32_t y = 0; y < h / 2; ++y) {
    const std::vector<uint8_t> want = FieldRow(i420, w, h, fieldParity, y, lumaTable);
    const uint8_t *got = d.Row(rec.cropTop + 2 * y + parity) + 2 * size_t(rec.cropLeft);
    if (std::memcmp(got, want.data(), want.size()) != 0) {
      *where = "field row " + std::to_string(y);
      return false;
    }
  }
  return true;
}

struct Stream {
  encodetest::Clip clip;
  encodetest::EncodeResult result;
  std::vector<FieldSample> fields;
  bool bottomFirst;
};

void MakeStream(int width, int height, int frames, const std::vector<std::string> &options, Stream *s) {
  s->clip = encodetest::MakeSyntheticClip(width, height, frames);
  s->result = encodetest::Encode(s->clip, options);
  ASSERT_EQ(s->result.status, 0);
  ASSERT_EQ(s->result.pictures, frames);
  s->bottomFirst = std::find(options.begin(), options.end(), "2") != options.end();
  ASSERT_TRUE(CutIntoFields(s->result, s->bottomFirst, &s->fields));
}

const uint8_t *ReconOf(const Stream &s, size_t display) {
  return s.result.recon.data() + display * s.clip.PictureBytes();
}

// What the rows of one parity show: "f<display><t|b>" for a field of the
// reconstruction, "?" for none.
std::string WhatRowsHold(const Destination &d, const PixelData &rec, const Stream &s, uint32_t parity) {
  const uint32_t w = uint32_t(s.clip.width), h = uint32_t(s.clip.height);
  std::string where;
  for (size_t k = 0; k < size_t(s.clip.frames); ++k)
    for (uint32_t p = 0; p < 2; ++p)
      if (RowsHoldField(d, rec, ReconOf(s, k), w, h, parity, p, &where))
        return "f" + std::to_string(k) + (p ? "b" : "t");
  return "?";
}

// Push and output, one field per sample, top field first: the first field
// cannot be shown on its own, so the destination is kept for the next
// sample, whose push and output copies the whole frame from the frame's
// planes once the second field is there (luma through the caller's table
// when there is one), into the crop window's place.
TEST(DecoderFields, PushAndOutputCopiesTheFrameThatWaitedForItsSecondField) {
  uint8_t tables[512];
  for (int i = 0; i < 256; ++i) tables[i] = tables[256 + i] = uint8_t(255 - i);
  struct Case {
    const char *name;
    int width, height;
    const uint8_t *tables;
  } cases[] = {
      {"whole picture", 176, 144, nullptr},
      {"cropped picture", 176, 120, nullptr},
      {"through a luma table", 176, 144, tables},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    MakeStream(c.width, c.height, 2, {"-150", "1", "-06", "0", "-08", "26"}, &s);
    FieldDecoder d(s.result.stream, 1);
    ASSERT_TRUE(d.ok());
    const uint32_t w = uint32_t(s.clip.width), h = uint32_t(s.clip.height);
    Destination dst(16 * JVTLibDecoGetWidthInMbs(d.handle()),
                    16 * JVTLibDecoGetHeightInMapUnits(d.handle()) * (2 - JVTLibDecoGetFrameMbsOnlyFlag(d.handle())));
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    PixelData rec[2];
    uint32_t delivered[2] = {7, 7};
    int status[2];
    for (int i = 0; i < 2; ++i) {
      const FieldSample &f = s.fields[size_t(i)];
      rec[i] = dst.Record();
      status[i] = JVTLibDecoPushAndOutput(0, 0, uint32_t(f.bytes.size()), &timing, f.bytes.data(), d.handle(),
                                          &rec[i], &delivered[i], 0, d.Structure(), 0, c.tables);
    }
    EXPECT_EQ(status[0], kErrNoFrameToOutput);
    EXPECT_EQ(delivered[0], 0u);
    ASSERT_EQ(status[1], 0);
    ASSERT_EQ(delivered[1], 1u);
    ASSERT_EQ(rec[1].cropRight - rec[1].cropLeft, w);
    ASSERT_EQ(rec[1].cropBottom - rec[1].cropTop, h);
    std::string where;
    for (uint32_t parity = 0; parity < 2; ++parity)
      EXPECT_TRUE(RowsHoldField(dst, rec[1], ReconOf(s, 0), w, h, parity, parity, &where, c.tables))
          << "parity " << parity << " " << where;
  }
}

// Lone fields: some field pictures never arrive. Each sample is pushed on
// its own (the decoder notes that the stream carries single fields) and
// pulled into a frame destination.
struct Pull {
  size_t field;  // index into the stream's fields
  int status;
  uint32_t delivered;
  std::string top, bottom;
  std::vector<uint8_t> pixels;
};

std::vector<Pull> DecodeLoneFields(const Stream &s, const std::set<size_t> &dropped, uint32_t threads,
                                   bool *markerSet) {
  std::vector<Pull> pulls;
  FieldDecoder d(s.result.stream, threads);
  if (!d.ok()) return pulls;
  Destination dst(16 * JVTLibDecoGetWidthInMbs(d.handle()),
                  16 * JVTLibDecoGetHeightInMapUnits(d.handle()) * (2 - JVTLibDecoGetFrameMbsOnlyFlag(d.handle())));
  JVTLibDecoTimeRecord timing;
  InitTimeRecord(&timing);
  for (size_t i = 0; i < s.fields.size(); ++i) {
    if (dropped.count(i)) continue;
    const FieldSample &f = s.fields[i];
    const uint32_t id = uint32_t(i + 1);
    Pull p{};
    p.field = i;
    p.status = JVTLibDecoPushSample(id, 0, uint32_t(f.bytes.size()), &timing, f.bytes.data(), d.handle(),
                                    d.Structure());
    std::fill(dst.pixels.begin(), dst.pixels.end(), 0xEE);
    PixelData rec = dst.Record();
    if (p.status == 0)
      p.status = JVTLibDecoPullAndOutputFrame(d.handle(), id, 1, &rec, &p.delivered, d.Structure(), 0, nullptr, 1, 0);
    if (p.delivered) {
      p.top = WhatRowsHold(dst, rec, s, 0);
      p.bottom = WhatRowsHold(dst, rec, s, 1);
    }
    p.pixels = dst.pixels;
    pulls.push_back(p);
  }
  *markerSet = d.handle()->loneFieldMarker != 0;
  return pulls;
}

std::string Label(const FieldSample &f) { return "f" + std::to_string(f.display) + (f.parity ? "b" : "t"); }

// Each pull shows the sample's own field in the rows of its parity. The other
// rows hold the other field of its frame, a field of the other parity that
// was shown before, or, when the pairing finds none (the first sample, a
// second field whose first never arrived), the field itself again. Fields
// that nothing refers to are dropped where the pictures must stay exact; a
// dropped reference field damages the fields after it, and that stream
// must only decode the same way with one thread and with four.
TEST(DecoderFields, LoneFieldsFillBothParities) {
  struct Case {
    const char *name;
    std::vector<std::string> options;
    std::vector<size_t> dropped;  // field samples, from 0, in coding order
    bool exact;
  } cases[] = {
      {"nothing dropped", {"-150", "1", "-06", "1"}, {}, true},
      {"second field of a non-reference frame", {"-150", "1", "-06", "1"}, {5}, true},
      // Not the first field of a B frame in the middle: its second field
      // would pair with the next B frame's first (same frame_num, opposite
      // parity), as H.264 pairs them.
      {"first field of the last frame", {"-150", "1", "-06", "1"}, {10}, true},
      {"last field, bottom field first", {"-150", "2", "-06", "1"}, {11}, true},
      {"first field of a reference frame", {"-150", "2", "-06", "1"}, {2}, false},
      {"both fields of the IDR frame", {"-150", "1", "-06", "0"}, {0, 1}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    MakeStream(176, 144, 6, c.options, &s);
    const std::set<size_t> dropped(c.dropped.begin(), c.dropped.end());
    for (size_t k : dropped) {
      ASSERT_EQ(s.fields[k].reference, !c.exact) << "dropped field " << k;
    }
    bool marker = false;
    const std::vector<Pull> one = DecodeLoneFields(s, dropped, 1, &marker);
    ASSERT_EQ(one.size(), s.fields.size() - dropped.size());
    EXPECT_TRUE(marker);
    for (const Pull &p : one) {
      if (!c.exact) break;
      const FieldSample &f = s.fields[p.field];
      SCOPED_TRACE("field " + std::to_string(p.field));
      ASSERT_EQ(p.status, 0);
      ASSERT_EQ(p.delivered, 1u);
      const std::string own = Label(f);
      const std::string &ownRows = f.parity ? p.bottom : p.top;
      const std::string &otherRows = f.parity ? p.top : p.bottom;
      EXPECT_EQ(ownRows, own);
      ASSERT_NE(otherRows, "?");
      if (otherRows.back() == own.back()) {
        EXPECT_EQ(otherRows, own);
      }
      if (f.second) {
        const size_t partner = p.field - 1;
        if (dropped.count(partner))
          EXPECT_EQ(otherRows, own) << "a second field without its first";
        else
          EXPECT_EQ(otherRows, Label(s.fields[partner]));
      }
    }
    for (int run = 0; run < 2; ++run) {
      bool marker4 = false;
      const std::vector<Pull> four = DecodeLoneFields(s, dropped, 4, &marker4);
      ASSERT_EQ(four.size(), one.size());
      for (size_t k = 0; k < one.size(); ++k) {
        EXPECT_EQ(four[k].status, one[k].status) << "pull " << k;
        EXPECT_EQ(four[k].delivered, one[k].delivered) << "pull " << k;
        EXPECT_TRUE(four[k].pixels == one[k].pixels) << "pull " << k;
      }
    }
  }
}

}  // namespace
