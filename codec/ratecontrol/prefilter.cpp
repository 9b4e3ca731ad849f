/*
 * Smooths a frame's luma plane in place, with gradient-dependent passes followed by
 * constant-strength ones. DiffuseAndBlurFrame checks the sizes and builds the blur schedule;
 * DiffuseAndBlurPlane then runs the passes as one staggered sweep, in which a pass writes a
 * conductance row and then the pixel row above it. The passes share the conductance plane and the
 * two pixel planes of one DiffusionFilter, so a filter must be initialised first and serves one
 * plane at a time. GetFramePreprocessSettings separately picks a frame's iteration counts and
 * strength.
 */
#include "codec/ratecontrol/prefilter.h"

#include <array>
#include <cstring>

#include "codec/core/frame_pixels.h"
#include "codec/core/memory.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"

namespace {

constexpr std::array<uint16_t, 1536> MakeReciprocalTable() {
  std::array<uint16_t, 1536> t{};
  // The 8 in the divisor caps the entries at 2048, so nine of them sum to at most 18432 and the
  // centre weight in DiffuseRowKernel stays positive.
  for (uint32_t k = 0; k < t.size(); ++k) t[k] = uint16_t(16384 / (k + 8));
  return t;
}


// Rounded to a multiple of 256 (the products are never negative).
inline int32_t Q(int32_t v) { return (v + 128) & ~255; }

inline uint32_t ClampRow(int64_t r, uint32_t lo, uint32_t hi) {
  // The comparisons are signed 64-bit, so row -1 above the picture clamps to lo instead of
  // wrapping to a huge index.
  return r < lo ? lo : r > hi ? hi : uint32_t(r);
}

// A plane the passes read from or write to.
struct Rows {
  uint8_t *base;
  uint32_t stride;
  uint8_t *Row(uint32_t r) const { return base + size_t(r) * stride; }
};

// Row r of a pass: conductance rows clamped to the computed rows 1..h, pixel
// rows to the picture.
void DiffuseRow(const DiffusionFilter *filter, uint32_t width, uint32_t height, uint32_t r, const Rows &in,
                const Rows &out) {
  const uint32_t h = height - 2;
  const uint16_t *g[3];
  const uint8_t *p[3];
  for (int k = 0; k < 3; ++k) {
    // For row 0 this takes conductance row 1 three times, while the pixel rows are 0, 0 and 1.
    g[k] = filter->conductance + size_t(ClampRow(int64_t(r) - 1 + k, 1, h)) * width;
    p[k] = in.Row(ClampRow(int64_t(r) - 1 + k, 0, height - 1));
  }
  DiffuseRowKernel(g, p, out.Row(r), width);
}

}  // namespace

const std::array<uint16_t, 1536> kDiffusionReciprocalTable = MakeReciprocalTable();

int DiffusionFilter::Init(DiffusionFilter *f, uint32_t rowBytes, uint32_t height16) {
  const uint64_t n = uint64_t(rowBytes) * height16 + 16;
  // Cleared first, so that Release sees no stray pointers when only some of the allocations
  // succeed.
  f->conductance = nullptr;
  f->planeA = f->planeB = nullptr;
  f->entries = 0;
  if (n > 0x7FFFFFFFull) return kMemFullErr;
  f->conductance = static_cast<uint16_t *>(AlignedAlloc16(size_t(n) * sizeof(uint16_t)));
  f->planeA = static_cast<uint8_t *>(AlignedAlloc16(size_t(n)));
  f->planeB = static_cast<uint8_t *>(AlignedAlloc16(size_t(n)));
  if (!f->conductance || !f->planeA || !f->planeB) {
    Release(f);
    return kMemFullErr;
  }
  f->entries = uint32_t(n);
  return kNoErr;
}

void DiffusionFilter::Release(DiffusionFilter *f) {
  AlignedFree16(f->conductance);
  AlignedFree16(f->planeA);
  AlignedFree16(f->planeB);
  f->conductance = nullptr;
  f->planeA = f->planeB = nullptr;
  f->entries = 0;
}

void ComputeConductanceRow(const uint8_t *a, const uint8_t *b, const uint8_t *c, uint16_t *g, uint32_t width) {
  // Without an inner column there is no gradient to take, so the row gets the strongest
  // conductance, 2048.
  if (width < 3) {
    FillConductanceRow(kDiffusionReciprocalTable[0], g, width);
    return;
  }
  for (uint32_t x = 1; x + 1 < width; ++x) {
    const int32_t gy = (a[x - 1] + 2 * a[x] + a[x + 1]) - (c[x - 1] + 2 * c[x] + c[x + 1]);
    const int32_t gx = (a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]);
    // A step from 100 to 110 between the columns beside x gives gx = 40 and gy = 0, hence 16384 /
    // 48 = 341; a flat area gives 2048.
    g[x] = kDiffusionReciprocalTable[uint32_t((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy))];
  }
  g[0] = g[1];
  g[width - 1] = g[width - 2];
}

void FillConductanceRow(uint16_t value, uint16_t *g, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) g[x] = value;
}

void DiffuseRowKernel(const uint16_t *const g[3], const uint8_t *const p[3], uint8_t *out, uint32_t width) {
  if (width == 0) return;
  // Column sums of the rounded pulls and of the conductances; the window
  // adds the next column and drops the one that left.
  auto column = [&](uint32_t i, int32_t *pull, int32_t *conductance) {
    *pull = Q(int32_t(g[0][i]) * p[0][i]) + Q(int32_t(g[1][i]) * p[1][i]) + Q(int32_t(g[2][i]) * p[2][i]);
    *conductance = int32_t(g[0][i]) + g[1][i] + g[2][i];
  };
  int32_t pullLeft = 0, gLeft = 0, pullCur, gCur, pullRight = 0, gRight = 0;
  column(0, &pullCur, &gCur);
  for (uint32_t x = 0; x < width; ++x) {
    const bool hasRight = x + 1 < width;
    // A column outside the picture adds neither pull nor conductance, so its weight goes to the
    // centre pixel.
    if (hasRight) column(x + 1, &pullRight, &gRight);
    else pullRight = gRight = 0;
    const int32_t pulls = pullLeft + pullCur + pullRight;
    const int32_t conductance = gLeft + gCur + gRight;
    // The weights add up to 32768, so a flat area keeps its value: at 100 with every g at 2048 the
    // pulls are 1843200, the centre adds 1433600, and 3276800 >> 15 is 100.
    out[x] = uint8_t((pulls + Q((32768 - conductance) * int32_t(p[1][x])) + 16384) >> 15);
    pullLeft = pullCur;
    gLeft = gCur;
    pullCur = pullRight;
    gCur = gRight;
  }
}

void DiffuseAndBlurPlane(DiffusionFilter *filter, uint8_t *plane, uint16_t width, uint16_t height, uint16_t rowBytes,
                         uint8_t diffusionIterations, const uint16_t *blurSchedule) {
  uint32_t blurPasses = 0;
  while (blurSchedule && blurPasses < kMaxBlurPasses && blurSchedule[blurPasses] >= kBlurStrengthMin &&
         blurSchedule[blurPasses] <= kBlurStrengthMax)
    ++blurPasses;
  const uint32_t passes = diffusionIterations + blurPasses;
  if (passes == 0 || height < 3 || width == 0 || !filter || !filter->conductance) return;
  // The caller gets no error here: a plane that exceeds the work planes stays as it is.
  if (uint64_t(width) * height > filter->entries) return;
  const Rows source{plane, rowBytes};
  const Rows a{filter->planeA, width}, b{filter->planeB, width};
  // A single pass writes to A: the plane's rows are read until the row below
  // is done, and A is copied back at the end.
  auto input = [&](uint32_t p) { return p == 0 ? source : (p - 1) % 2 == 0 ? a : b; };
  // The last of several passes can write to the source because it runs at least two rows behind
  // the first pass, which has finished reading a row by the time it is replaced.
  auto output = [&](uint32_t p) { return (p + 1 == passes && passes > 1) ? source : p % 2 == 0 ? a : b; };
  const uint32_t h = uint32_t(height) - 2;
  // Pass p filters row r at step r + 2p + 1, so the last pass reaches row h at this step: 17 for
  // height 16 and two passes.
  const int64_t lastStep = int64_t(height) + 2 * int64_t(passes) - 3;
  for (int64_t t = 1; t <= lastStep; ++t) {
    const int64_t span = 2 * int64_t(passes) < t ? 2 * int64_t(passes) : t;
    // The order of j matters. Within a step pass p writes conductance row r + 1, then filters row
    // r, and only then does pass p + 1 overwrite conductance row r - 1, which pass p no longer
    // needs.
    for (int64_t j = 0; j < span; ++j) {
      const int64_t row = t - j;
      if (row > int64_t(h)) continue;
      const uint32_t r = uint32_t(row), p = uint32_t(j / 2);
      const Rows in = input(p);
      if (j % 2 == 0) {
        uint16_t *g = filter->conductance + size_t(r) * width;
        if (p < diffusionIterations) ComputeConductanceRow(in.Row(r - 1), in.Row(r), in.Row(r + 1), g, width);
        else FillConductanceRow(blurSchedule[p - diffusionIterations], g, width);
        continue;
      }
      const Rows out = output(p);
      // Rows 0 and h + 1 have no step of their own. They are filtered along with their neighbours,
      // so that they are ready when the next pass reads them as the row above or below.
      if (r == 1) DiffuseRow(filter, width, height, 0, in, out);
      DiffuseRow(filter, width, height, r, in, out);
      if (r == h) DiffuseRow(filter, width, height, h + 1, in, out);
    }
  }
  if (passes == 1)
    for (uint32_t r = 0; r < height; ++r) std::memcpy(source.Row(r), a.Row(r), width);
}

int DiffuseAndBlurFrame(DiffusionFilter *filter, FramePixels *fp, uint8_t diffusionIterations, uint8_t blurIterations,
                        uint16_t blurStrength) {
  const uint32_t k = blurIterations < kMaxBlurPasses ? blurIterations : kMaxBlurPasses;
  const uint16_t s = blurStrength < kBlurStrengthMin ? 0 : blurStrength > kBlurStrengthMax ? kBlurStrengthMax
                                                                                             : blurStrength;
  // The extra entry stays 0 and ends the schedule even after ten passes.
  uint16_t schedule[kMaxBlurPasses + 1] = {};
  for (uint32_t i = 0; i < k; ++i) schedule[i] = s;
  const uint32_t width = (fp->yWidth + 15) & ~15u, height = (fp->yHeight + 15) & ~15u;
  // Checked after the rounding: a width of 65535 becomes 65536, which the uint16_t casts below
  // would turn into 0.
  if (width > 0xFFFF || height > 0xFFFF || fp->yRowBytes > 0xFFFF) return kParamErr;
  DiffuseAndBlurPlane(filter, fp->yOrigin, uint16_t(width), uint16_t(height), uint16_t(fp->yRowBytes),
                      diffusionIterations, schedule);
  return kNoErr;
}

void GetFramePreprocessSettings(PreprocessSettingsRecord *record, int32_t passType, const jvtLibParams *params,
                                uint32_t displayOdrIdx, PreprocessSettings *out) {
  const PreprocessSettings configured{params->diffusionFilter, params->blurFilterIterations,
                                      params->blurFilterStrength};
  const bool recorded = record && record->entries && displayOdrIdx < record->frameCount;
  if (!recorded || passType == kPassTypeInitial) {
    *out = configured;
    if (recorded) record->entries[displayOdrIdx] = configured;
    return;
  }
  PreprocessSettings &entry = record->entries[displayOdrIdx];
  *out = entry;
  // Only the returned copy loses its strength; the entry keeps it, so a later DPB pass still finds
  // it.
  if (passType != kPassTypeDpb) out->blurStrength = 0;
  entry.diffusionIterations = out->diffusionIterations;
  entry.blurIterations = out->blurIterations;
}
