/*
 * Builds the picture records that the inter prediction tests read and computes expected samples
 * one at a time. Both constructors go through Lay, which allocates planes and tables; SetFieldForm
 * then switches the same memory between frame and field by changing sizes, flags and limits, not
 * origins. FrameView and FieldView reduce a record to base, step and size. The model functions
 * work from that alone and clamp their coordinates, so they use neither the borders nor the
 * precomputed tables.
 */
#include "tests/inter/support/test_picture.h"

#include <cstring>

#include "codec/core/memory.h"

namespace intertest {

namespace {
uint32_t Round16(uint32_t v) { return (v + 15) & ~15u; }
}  // namespace

TestPicture::TestPicture(uint32_t width, uint32_t height, uint32_t structureCode, bool fieldCapable)
    : fp_(own_), structureCode_(structureCode) {
  Lay(width, height, fieldCapable);
}

// The caller owns the record. Lay clears it, so it must not already hold allocations, and the
// destructor frees the buffers through it, so it must outlive this object.
TestPicture::TestPicture(FramePixels *target, uint32_t width, uint32_t height, uint32_t structureCode,
                         bool fieldCapable)
    : fp_(*target), structureCode_(structureCode) {
  Lay(width, height, fieldCapable);
}

void TestPicture::Lay(uint32_t width, uint32_t height, bool fieldCapable) {
  const uint32_t structureCode = structureCode_;
  std::memset(&fp_, 0, sizeof(fp_));
  // R leaves 32 bytes on each side of the rounded width. For a 16 x 16 frame R is 80, luma takes
  // 96 * 80 = 7680 bytes, and yOrigin lies 40 * 80 + 32 = 3232 bytes in.
  const uint32_t W = Round16(width), H = Round16(height), R = W + 64;
  // For these two codes the height is one field's, so the buffer must hold twice the rows.
  const bool doubled = structureCode == kStructure_FieldPictures || structureCode == kStructure_Mbaff;
  const uint32_t L = (H + 80) * R * (doubled ? 2 : 1);
  const uint32_t C = (H / 2 + 64) * R * (doubled ? 2 : 1);
  frameRows_ = static_cast<int>(doubled ? 2 * H : H);
  fp_.bufferBytes = L + C;
  fp_.buffer = static_cast<uint8_t *>(AlignedCalloc16(L + C));
  fp_.fieldCapable = fieldCapable;
  fp_.yOrigin = fp_.yOriginOwn = fp_.buffer + 40 * R + 32;
  fp_.uvOrigin = fp_.uvOriginOwn = fp_.buffer + L + 40 * R + 32;
  fp_.yWidth = width;
  fp_.uvWidth = (width + 1) & ~1u;
  fp_.yHeight = height;
  fp_.uvHeight = height / 2;
  fp_.yWidthZ = fp_.uvWidthZ = W;
  fp_.yRowBytes = fp_.uvRowBytes = R;
  fp_.yHeightZ = H;
  fp_.uvHeightZ = H / 2;
  fp_.halfPelPlanes = HalfPelPlanes_New(&fp_, structureCode);
  fp_.halfPelPlanes->fieldSelector = kFieldSelector_Picture;
  if (structureCode == kStructure_Mbaff) {
    fp_.halfPelPlanesTop = HalfPelPlanes_New(&fp_, structureCode);
    fp_.halfPelPlanesTop->fieldSelector = kFieldSelector_Top;
    fp_.halfPelPlanesBottom = HalfPelPlanes_New(&fp_, structureCode);
    fp_.halfPelPlanesBottom->fieldSelector = kFieldSelector_Bottom;
  }
  InitFramePixelsBlockOffsets(&fp_, R);
  const int32_t mins[4] = {-19, -16, -19, -16};
  const int32_t maxs[4] = {static_cast<int32_t>(W + 2), static_cast<int32_t>(W - 1), static_cast<int32_t>(H + 2),
                           static_cast<int32_t>(H - 1)};
  for (int i = 0; i < 4; i++) {
    fp_.clampMin[i] = mins[i];
    fp_.clampMax[i] = fp_.clampMaxAlloc[i] = maxs[i];
  }
  InitInterpRowOffsetTables(&fp_.interpRowOffsets[0][0], R);
  fp_.mbColumnTable = static_cast<uint16_t *>(AlignedAlloc16(2 * (W / 16) + 4));
  // Four bytes per chroma row plus 76 more: with H 16 that is 108 bytes, or 140 when doubled.
  fp_.uvRowOffsetsFrameBytes = (doubled ? 8 : 4) * (H / 2) + 76;
  fp_.uvRowOffsetsFrame = static_cast<int32_t *>(AlignedAlloc16(fp_.uvRowOffsetsFrameBytes));
  fp_.uvRowOffsetsFieldBytes = 4 * (H / 2) + 76;
  fp_.uvRowOffsetsField = static_cast<int32_t *>(AlignedAlloc16(fp_.uvRowOffsetsFieldBytes));
  InitFramePixelsMbTables(&fp_, R);
  // Must come last: until here the record has one field's height, and this call puts in the
  // frame's using the planes and tables made above.
  if (doubled) SetFieldForm(false, false);
}

TestPicture::~TestPicture() {
  for (HalfPelPlanes *r : {fp_.halfPelPlanes, fp_.halfPelPlanesTop, fp_.halfPelPlanesBottom}) {
    HalfPelPlanes_Dispose(r);
    AlignedFree16(r);
  }
  AlignedFree16(fp_.buffer);
  AlignedFree16(fp_.mbColumnTable);
  AlignedFree16(fp_.uvRowOffsetsFrame);
  AlignedFree16(fp_.uvRowOffsetsField);
}

// The borders become random too rather than copies of the edge samples, so reading them as they
// stand will generally disagree with the clamped model.
void TestPicture::FillRandom(twin::Rng &rng) {
  for (uint32_t i = 0; i < fp_.bufferBytes; i++) fp_.buffer[i] = static_cast<uint8_t>(rng.Next());
}

// Starts from frameRows_, not the current height, so repeated switches do not shrink the picture.
// With 64 frame rows, field form has 32 luma and 16 chroma rows and vertical limits 34 and 31.
void TestPicture::SetFieldForm(bool fieldForm, bool bottom) {
  const uint32_t frameH = static_cast<uint32_t>(frameRows_);
  const uint32_t H = fieldForm ? frameH / 2 : frameH;
  fp_.isFieldForm = fieldForm;
  fp_.isBottomField = fieldForm && bottom;
  fp_.yHeight = fp_.yHeightZ = H;
  fp_.uvHeight = fp_.uvHeightZ = H / 2;
  fp_.clampMax[2] = static_cast<int32_t>(H + 2);
  fp_.clampMax[3] = static_cast<int32_t>(H - 1);
  for (HalfPelPlanes *r : {fp_.halfPelPlanes, fp_.halfPelPlanesTop, fp_.halfPelPlanesBottom}) HalfPelPlanes_MarkPending(r);
  InitFramePixelsMbTables(&fp_, fp_.uvRowBytes);
}

// A zero denominator needs its own case because 1 << -1 is undefined. The bi-prediction shift is
// one longer, so its term is twice as large: logWD 5 gives 16 and 32.
void SetWeightDenominators(PredWeightTables &t, int lumaLogWD, int chromaLogWD) {
  t.luma_log2_weight_denom = lumaLogWD;
  t.chroma_log2_weight_denom = chromaLogWD;
  t.lumaRound = lumaLogWD ? 1 << (lumaLogWD - 1) : 0;
  t.chromaRound = chromaLogWD ? 1 << (chromaLogWD - 1) : 0;
  t.lumaBiRound = 1 << lumaLogWD;
  t.chromaBiRound = 1 << chromaLogWD;
}

RefView FrameView(const FramePixels *fp) {
  RefView v;
  v.luma = fp->yOrigin;
  v.lumaStep = static_cast<int>(fp->yRowBytes);
  v.width = static_cast<int>(fp->yWidthZ);
  v.height = static_cast<int>(fp->yHeightZ);
  v.chroma = fp->uvOrigin;
  v.chromaStep = static_cast<int>(fp->uvRowBytes);
  v.chromaWidthBytes = static_cast<int>(fp->uvWidthZ);
  v.chromaHeight = static_cast<int>(fp->uvHeightZ);
  return v;
}

RefView FieldView(const FramePixels *fp, bool bottom) {
  RefView v = FrameView(fp);
  const bool frameForm = !fp->isFieldForm;
  if (bottom) {
    v.luma += fp->yRowBytes;
    v.chroma += fp->uvRowBytes;
  }
  v.lumaStep *= 2;
  v.chromaStep *= 2;
  // In field form the record's heights are already the field's, so halving them again would clamp
  // too early.
  if (frameForm) {
    v.height /= 2;
    v.chromaHeight /= 2;
  }
  return v;
}

int RefLuma(const RefView &v, int x, int y) {
  return v.luma[Clamp(y, 0, v.height - 1) * v.lumaStep + Clamp(x, 0, v.width - 1)];
}

namespace {
// The weights add up to 32, hence a shift of 5 after one pass and 10 after two. The sum is
// unrounded and may be negative.
int Tap(int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }
int B1(const RefView &v, int x, int y) {
  return Tap(RefLuma(v, x - 2, y), RefLuma(v, x - 1, y), RefLuma(v, x, y), RefLuma(v, x + 1, y),
             RefLuma(v, x + 2, y), RefLuma(v, x + 3, y));
}
int H1(const RefView &v, int x, int y) {
  return Tap(RefLuma(v, x, y - 2), RefLuma(v, x, y - 1), RefLuma(v, x, y), RefLuma(v, x, y + 1),
             RefLuma(v, x, y + 2), RefLuma(v, x, y + 3));
}
}  // namespace

int ModelHalfB(const RefView &v, int x, int y) { return Clip255((B1(v, x, y) + 16) >> 5); }
int ModelHalfH(const RefView &v, int x, int y) { return Clip255((H1(v, x, y) + 16) >> 5); }
int ModelHalfJ(const RefView &v, int x, int y) {
  // Filters the unrounded horizontal sums; starting from the clipped b samples would round twice
  // and change the result.
  const int j1 = Tap(B1(v, x, y - 2), B1(v, x, y - 1), B1(v, x, y), B1(v, x, y + 1), B1(v, x, y + 2), B1(v, x, y + 3));
  return Clip255((j1 + 512) >> 10);
}

int ModelLumaSample(const RefView &v, int x, int y, int xFrac, int yFrac) {
  const int G = RefLuma(v, x, y);
  const int Hs = RefLuma(v, x + 1, y);  // full sample to the right
  const int M = RefLuma(v, x, y + 1);   // full sample below
  const int b = ModelHalfB(v, x, y), h = ModelHalfH(v, x, y), j = ModelHalfJ(v, x, y);
  const int m = ModelHalfH(v, x + 1, y);  // vertical half sample one column right
  const int s = ModelHalfB(v, x, y + 1);  // horizontal half sample one row down
  auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
  // Fractions must be 0..3. xFrac 3 with yFrac 1 gives index 13, the mean of b and m: positions
  // odd in both directions average two neighbouring half samples and leave j out.
  switch (xFrac * 4 + yFrac) {
    case 0: return G;
    case 1: return avg(G, h);   // d
    case 2: return h;
    case 3: return avg(M, h);   // n
    case 4: return avg(G, b);   // a
    case 5: return avg(b, h);   // e
    case 6: return avg(h, j);   // i
    case 7: return avg(h, s);   // p
    case 8: return b;
    case 9: return avg(b, j);   // f
    case 10: return j;
    case 11: return avg(j, s);  // q
    case 12: return avg(Hs, b); // c
    case 13: return avg(b, m);  // g
    case 14: return avg(j, m);  // k
    default: return avg(m, s);  // r
  }
}

int ModelChromaSample(const RefView &v, int comp, int x, int y, int dx, int dy) {
  const int w = v.chromaWidthBytes / 2, h = v.chromaHeight;
  auto at = [&](int cx, int cy) {
    return v.chroma[Clamp(cy, 0, h - 1) * v.chromaStep + 2 * Clamp(cx, 0, w - 1) + comp];
  };
  // The weights add up to 64 and none is negative for fractions 0..7, so no clip is needed. With
  // dx 4, dy 0 and samples 10 and 21: (320 + 672 + 32) >> 6 = 16.
  return ((8 - dx) * (8 - dy) * at(x, y) + dx * (8 - dy) * at(x + 1, y) + (8 - dx) * dy * at(x, y + 1) +
          dx * dy * at(x + 1, y + 1) + 32) >> 6;
}

}  // namespace intertest
