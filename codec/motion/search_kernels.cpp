// Shape and pattern tables of the searches and the quarter-sample location
// rule on the separate half-sample planes.
#include "codec/motion/search_kernels.h"

#include "codec/motion/search_kernels_internal.h"

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/core/frame_pixels.h"
#include "codec/inter/half_pel_build.h"

namespace {

// Each component goes through uint16_t first, so a negative x cannot spread its sign bits into the
// y half: P(-8, 4) is 0x0004FFF8.
constexpr uint32_t P(int x, int y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

}  // namespace

const uint8_t kShapeWidthHeight[kNumShapes + 1][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8},
                                                      {8, 4},   {4, 8},  {4, 4},  {0, 0}};
// Shape 0 reserves four slots though it has one partition; the second 8x16 partition lands in slot
// 7 and the last 8x8 in slot 11.
const int32_t kShapeResultOffset[4] = {0, 4, 6, 8};
// Read together with the y table at the same index: entry 5 is the lower 16x8 at (0, 8), entry 9
// the right 8x16 at (8, 0).
const uint8_t kPartitionOffsetX[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 8};
const uint8_t kPartitionOffsetY[16] = {0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8};

// This raster order differs from the cost order of the eight-point SAD kernels, so the two cannot
// share an index.
const uint32_t kSquarePattern8Pt[8] = {P(-4, -4), P(0, -4), P(4, -4), P(-4, 0),
                                       P(4, 0),   P(-4, 4), P(0, 4),  P(4, 4)};
const uint32_t kSquarePattern8PtHalfPel[8] = {P(-2, -2), P(0, -2), P(2, -2), P(-2, 0),
                                              P(2, 0),   P(-2, 2), P(0, 2),  P(2, 2)};
const uint32_t kSquarePattern8PtQuarterPel[8] = {P(-1, -1), P(0, -1), P(1, -1), P(-1, 0),
                                                 P(1, 0),   P(-1, 1), P(0, 1),  P(1, 1)};
// The repeated ends let directions d - 1, d and d + 1 be read at entries d to d + 2 without a
// modulo: for d = 5, entries 5, 6 and 7 are directions 4, 5 and 0.
const uint32_t kHexagonPattern6Pt[8] = {P(-8, -4), P(-8, 4), P(0, 8),   P(8, 4),
                                        P(8, -4),  P(0, -8), P(-8, -4), P(-8, 4)};
const uint32_t kHalfPelDiamond[4] = {P(0, -2), P(0, 2), P(-2, 0), P(2, 0)};
const uint32_t kQuarterPelDiamond[4] = {P(0, -1), P(0, 1), P(-1, 0), P(1, 0)};
const int32_t kHexagonDirectionMod6[8] = {5, 0, 1, 2, 3, 4, 5, 0};

// Both failure exits come before the first write to the parameters. The partition's position,
// source pointers and shape are not set here and remain the caller's to fill.
int SetUpKernelPlanes(SearchKernelParams *params, Frame *reference) {
  HalfPelPlanes *planes = reference->pixels.halfPelPlanes;
  if (!planes) return kMemFullErr;
  const int status = HalfPelPlanes_ReadyPlanes(planes);
  if (status != kNoErr) return status;
  const intptr_t rowBytes = reference->pixels.yRowBytes;
  // Skips the 32 border rows and columns of the half-sample planes, so one offset y * rowBytes + x
  // addresses the same picture position in all four planes.
  const intptr_t origin = 32 * rowBytes + 32;
  params->rowBytes = static_cast<int32_t>(rowBytes);
  params->rowBytes2 = static_cast<int32_t>(2 * rowBytes);
  params->fullPlane = planes->plane[0];
  params->bPlane = planes->plane[1] + origin;
  params->hPlane = planes->plane[2] + origin;
  params->jPlane = planes->plane[3] + origin;
  return kNoErr;
}
