// Test pictures for inter prediction: a FramePixels laid out as the frame
// allocator lays it out, and scalar models of the standard's interpolation.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/core/frame_pixels.h"
#include "codec/inter/inter.h"
#include "tests/common/twin.h"

namespace intertest {

// v clamped into lo..hi, and into the 8-bit sample range.
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int Clip255(int v) { return Clamp(v, 0, 255); }

// Denominators and rounding terms of weighted prediction as the slice
// set-up stores them.
void SetWeightDenominators(PredWeightTables &t, int lumaLogWD, int chromaLogWD);

// Cleared records for one call of the weighting kernels.
struct WeightFixture {
  MbPredInfo info;
  MacroBlockCtx ctx;
  McPartitionRecord part;
  WeightFixture() {
    std::memset(&info, 0, sizeof(info));
    std::memset(&ctx, 0, sizeof(ctx));
    std::memset(&part, 0, sizeof(part));
    ctx.mbPredInfoPtr = &info;
  }
  PredWeightTables &t() { return info.predWeightTables; }
};

// A FramePixels with its own buffer, tables and HalfPelPlanes records.
// `height` is the height given to the allocator (a field's for structure
// codes 3 and 4).
class TestPicture {
 public:
  TestPicture(uint32_t width, uint32_t height, uint32_t structureCode, bool fieldCapable);
  // Lays the record out in `target` (a Frame's pixels) instead of its own.
  TestPicture(FramePixels *target, uint32_t width, uint32_t height, uint32_t structureCode, bool fieldCapable);
  ~TestPicture();
  TestPicture(const TestPicture &) = delete;
  TestPicture &operator=(const TestPicture &) = delete;

  FramePixels *fp() { return &fp_; }
  const FramePixels *fp() const { return &fp_; }
  // Every luma and chroma sample of the whole buffer's picture area (both
  // fields for codes 3 and 4) random, and the borders scrambled.
  void FillRandom(twin::Rng &rng);
  // Switches the record between frame form and one field (as the decoder's
  // picture set-up does) and marks the derived data pending.
  void SetFieldForm(bool fieldForm, bool bottom);

  uint8_t &Luma(int x, int y) { return fp_.yOriginOwn[y * static_cast<int>(fp_.yRowBytes) + x]; }
  uint8_t &Chroma(int xByte, int y) { return fp_.uvOriginOwn[y * static_cast<int>(fp_.uvRowBytes) + xByte]; }
  // Rows of the whole buffer (frame rows).
  int FrameRows() const { return frameRows_; }

 private:
  void Lay(uint32_t width, uint32_t height, bool fieldCapable);
  FramePixels own_;
  FramePixels &fp_;
  uint32_t structureCode_;
  int frameRows_;
};

// The reference a prediction reads: the frame, or one field of it.
struct RefView {
  const uint8_t *luma;   // sample (0, 0) of the picture or field
  int lumaStep;          // bytes from one row to the next
  int width, height;     // luma W x H (rounded to 16)
  const uint8_t *chroma; // Cb of chroma sample (0, 0)
  int chromaStep;
  int chromaWidthBytes, chromaHeight;
};
RefView FrameView(const FramePixels *fp);
RefView FieldView(const FramePixels *fp, bool bottom);

// Luma sample with clamped coordinates.
int RefLuma(const RefView &v, int x, int y);
// Luma prediction at quarter-sample position (4 * x + xFrac, 4 * y + yFrac),
// computed from the full samples as the standard's interpolation does.
int ModelLumaSample(const RefView &v, int x, int y, int xFrac, int yFrac);
// Chroma prediction of component `comp` (0 Cb, 1 Cr) at chroma sample
// (x, y) with eighth fractions (dx, dy).
int ModelChromaSample(const RefView &v, int comp, int x, int y, int dx, int dy);
// Half samples b, h, j at full sample (x, y) (to the right, below, centre).
int ModelHalfB(const RefView &v, int x, int y);
int ModelHalfH(const RefView &v, int x, int y);
int ModelHalfJ(const RefView &v, int x, int y);

}  // namespace intertest
