/*
 * Builds the table of candidate offsets that a motion search can walk from the centre outwards.
 * Build checks its arguments, counts the points, allocates room for that number and only then
 * fills it, so the counting helpers and the filling loops must agree point for point. An earlier
 * table is released through Clear, which tests the pointer, so Init has to run before the first
 * Build.
 */
#include "codec/motion/search_point_list.h"

#include "codec/core/memory.h"
#include "codec/core/status.h"

namespace {

// The casts to uint16_t keep the two's complement bits of a negative component: x = -1 becomes
// 0xFFFC in the low half and does not spill into y.
inline uint32_t Point(int32_t x, int32_t y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(4 * x)) | (static_cast<uint32_t>(static_cast<uint16_t>(4 * y)) << 16);
}

uint32_t GridCount(uint32_t range, uint32_t step) {
  const uint64_t k = (range > 1 ? range : 1) / step;
  const uint64_t side = 2 * k + 1;
  return side * side > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(side * side);
}

uint32_t RingCount(uint32_t from, uint32_t range, uint32_t step) {
  uint32_t n = 0;
  for (uint64_t d = from; d <= range; d += step) n++;
  return n;
}

}  // namespace

void SearchPointList::Init() {
  points = nullptr;
  type = 0;
}

uint32_t SearchPointList::FillGrid(uint32_t range, uint32_t step, uint32_t *out) {
  uint32_t lastRadius;
  return FillGrid(range, step, out, &lastRadius);
}

uint32_t SearchPointList::FillGrid(uint32_t range, uint32_t step, uint32_t *out, uint32_t *lastRadius) {
  const int32_t limit = static_cast<int32_t>(range > 1 ? range : 1), s = static_cast<int32_t>(step);
  uint32_t n = 0;
  out[n++] = Point(0, 0);
  *lastRadius = 0;
  // Each ring writes its top and bottom rows without the corners, then both side columns with
  // them, so no point appears twice. With s = 1 and d = 2 that is 6 + 10 = 16 points, which is 25
  // - 9.
  for (int32_t d = s; d <= limit; d += s) {
    *lastRadius = static_cast<uint32_t>(d);
    for (int32_t x = -d + s; x < d; x += s) {
      out[n++] = Point(x, -d);
      out[n++] = Point(x, d);
    }
    for (int32_t y = -d; y <= d; y += s) {
      out[n++] = Point(-d, y);
      out[n++] = Point(d, y);
    }
  }
  return n;
}

int SearchPointList::Build(uint32_t listType, uint32_t listRange, uint32_t listStep) {
  if (listStep == 0 || listType < 1 || listType > 3 || listRange > 8191) return kParamErr;  // 4 x range fits a 16-bit component
  uint32_t n = 1, half = 0;
  const bool rings = listType == 1 && listRange > 4;
  if (listType != 3) {
    // Range 8 with step 1 takes a full grid of radius 4, 81 points, and eight points on each of
    // the radii 5 to 8, 113 in all.
    half = rings ? listRange >> 1 : listRange;
    const uint64_t total = static_cast<uint64_t>(GridCount(half, listStep)) +
                           (rings ? 8ull * RingCount(half + listStep, listRange, listStep) : 0);
    if (total > 0xFFFF) return kParamErr;
    n = static_cast<uint32_t>(total);
  }
  Clear();
  uint32_t *p = static_cast<uint32_t *>(AlignedAlloc16(sizeof(uint32_t) * n));
  if (!p) return kMemFullErr;
  type = listType;
  range = listRange;
  step = listStep;
  points = p;
  if (listType == 3) {
    p[0] = Point(0, 0);
  } else {
    uint32_t w = FillGrid(half, listStep, p);
    if (rings)
      for (uint32_t d = half + listStep; d <= listRange; d += listStep) {
        const int32_t r = static_cast<int32_t>(d);
        const int32_t ring[8][2] = {{-r, -r}, {0, -r}, {r, -r}, {-r, 0}, {r, 0}, {-r, r}, {0, r}, {r, r}};
        for (const auto &q : ring) p[w++] = Point(q[0], q[1]);
      }
  }
  count = n;
  countForList0 = countForList1 = static_cast<uint16_t>(n);
  return kNoErr;
}

int SearchPointList::Free() {
  AlignedFree16(points);
  points = nullptr;
  count = 0;
  return kNoErr;
}

void SearchPointList::Clear() {
  if (points) Free();
  type = 0;
}
