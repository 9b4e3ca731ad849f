// Kernels of the faster motion search: the parameter record of one partition,
// the quarter-sample location rule on the separate half-sample planes, the
// single-point, multi-point and pattern SAD/SATD kernels with their tables by
// shape, and the whole-macroblock SAD kernels.
//
// Shapes: 0 16x16, 1 16x8, 2 8x16, 3 8x8, 4 8x4, 5 4x8, 6 4x4; the partitions
// of a shape in raster order. Vectors are PackedMv values in quarter samples,
// relative to the partition's position. Costs are 16-bit; a sum that does not
// fit is stored as 0xFFFF, so that a very bad candidate never looks good.
//
// The kernels clamp nothing: every sample they read must lie in the planes
// and their borders (the planes' edge samples repeated), and the source
// copies must start on 16-byte boundaries. They exist only with SSE2.
#pragma once

#include <cstdint>

#include "codec/core/frame_motion_info.h"
#include "codec/motion/search_kernels_internal.h"

// ---------------------------------------------------------------------------
// Shapes and pattern tables

// kNumShapes, kPartitionsPerShape and kShapeSize: codec/core/frame_motion_info.h.
// (width, height) of each shape, then (0, 0).
extern const uint8_t kShapeWidthHeight[kNumShapes + 1][2];
// Result slot of partition p of shape s (0..3): kShapeResultOffset[s] + p.
extern const int32_t kShapeResultOffset[4];
// Offset in samples of partition p of shape s (0..3) in its macroblock, at
// index 4 * s + p.
extern const uint8_t kPartitionOffsetX[16];
extern const uint8_t kPartitionOffsetY[16];

// Offsets added to a centre, as PackedMv values in quarter samples.
extern const uint32_t kSquarePattern8Pt[8];           // (+-4, +-4) raster order
extern const uint32_t kSquarePattern8PtHalfPel[8];    // (+-2, +-2)
extern const uint32_t kSquarePattern8PtQuarterPel[8]; // (+-1, +-1)
// Hexagon of radius two samples, directions 0..5 at entries 1..6, with the
// first two entries repeated at the end.
extern const uint32_t kHexagonPattern6Pt[8];
extern const uint32_t kHalfPelDiamond[4];     // up, down, left, right
extern const uint32_t kQuarterPelDiamond[4];  // up, down, left, right
// Direction d in -1..6 reduced modulo 6, at entry d + 1.
extern const int32_t kHexagonDirectionMod6[8];

// ---------------------------------------------------------------------------
// Parameters of one partition

struct SearchKernelParams {
  int32_t x;          // partition's top-left sample in the picture
  int32_t y;
  int32_t rowBytes;   // of the reference planes
  int32_t rowBytes2;  // twice rowBytes
  const uint8_t *fullPlane;  // G at sample (0, 0)
  const uint8_t *bPlane;     // half sample (x + 1/2, y) stored at (x, y)
  const uint8_t *hPlane;     // (x, y + 1/2)
  const uint8_t *jPlane;     // (x + 1/2, y + 1/2)
  const uint8_t *source;     // partition inside a 16x16 copy with 16-byte rows
  const uint8_t *source8x8;  // first 8x8 block inside the 8x8-block copy
  int32_t shape;             // 0..3, picks the kernel from a table
};

// The sample or the two samples whose rounded average give the quarter-sample
// luma prediction at mv for the partition's top-left sample. Returns 1 when
// the prediction is (first + second + 1) >> 1, 0 when it is first alone
// (second is then the full-sample plane's origin).
inline int LocateSubPelSamples(uint32_t mv, const SearchKernelParams *params, const uint8_t **first,
                               const uint8_t **second) {
  const int mvx = static_cast<int16_t>(mv & 0xFFFF), mvy = static_cast<int16_t>(mv >> 16);
  const intptr_t stride = params->rowBytes;
  const intptr_t at = (params->y + (mvy >> 2)) * stride + params->x + (mvx >> 2);
  *second = params->fullPlane;
  return PickPhaseSamples(static_cast<uint32_t>((mvy & 3) << 2 | (mvx & 3)), params->fullPlane, params->bPlane,
                          params->hPlane, params->jPlane, at, 1, stride, first, second);
}
// The same for centre + (0,-2), (0,2), (-2,0), (2,0); one averaging flag
// serves all four points.
inline int LocateHalfPelDiamondSamples(uint32_t centre, const SearchKernelParams *params, const uint8_t *first[4],
                                       const uint8_t *second[4]) {
  const int cx = static_cast<int16_t>(centre & 0xFFFF), cy = static_cast<int16_t>(centre >> 16);
  int flag = 0;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const int dx = static_cast<int16_t>(kHalfPelDiamond[k] & 0xFFFF);
    const int dy = static_cast<int16_t>(kHalfPelDiamond[k] >> 16);
    const uint32_t mv = static_cast<uint32_t>(static_cast<uint16_t>(cx + dx)) |
                        (static_cast<uint32_t>(static_cast<uint16_t>(cy + dy)) << 16);
    flag = LocateSubPelSamples(mv, params, &first[k], &second[k]);
  }
  return flag;
}

// Block k (0 top-left .. 3 bottom-right) of the 256-byte destination holds
// the 8 rows of 8 samples of that quadrant of the 16x16 source copy.
void SplitSourceMbInto8x8_SSE2(const uint8_t *source, uint8_t *destination);

// ---------------------------------------------------------------------------
// Kernels of the tables

typedef void (*SadAtAddressesKernel)(const uint8_t *const *addresses, const SearchKernelParams *params,
                                     uint16_t *costs);
typedef void (*CostAtMvKernel)(uint32_t mv, const SearchKernelParams *params, uint16_t *costs);

// SAD at the eight integer neighbours of a centre, in the order (0,-1),
// (0,1), (-1,0), (1,0), (-1,-1), (-1,1), (1,-1), (1,1) samples. Address slot i
// is the block at point i; only slots 4, 0 and 6 (the row above) are read.
void SadAt8PointSquare16x16_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
void SadAt8PointSquare16x8_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
void SadAt8PointSquare8x16_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
void SadAt8PointSquare8x8_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
// SAD at the hexagon (-2,1), (0,2), (2,1), (2,-1), (0,-2), (-2,-1) samples
// (directions 0..5); only slots 5, 4 and 3 are read.
void SadAt6PointHexagon16x16_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
void SadAt6PointHexagon16x8_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
void SadAt6PointHexagon8x16_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
void SadAt6PointHexagon8x8_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
// SAD at the half-sample diamond around a centre vector, in the order of
// kHalfPelDiamond.
void SadAt4HalfPelPoints16x16_SSE2(uint32_t centre, const SearchKernelParams *params, uint16_t *costs);
void SadAt4HalfPelPoints16x8_SSE2(uint32_t centre, const SearchKernelParams *params, uint16_t *costs);
void SadAt4HalfPelPoints8x16_SSE2(uint32_t centre, const SearchKernelParams *params, uint16_t *costs);
void SadAt4HalfPelPoints8x8_SSE2(uint32_t centre, const SearchKernelParams *params, uint16_t *costs);
// SATD at one vector.
void SatdAtSubPelMv16x16_SSE2(uint32_t mv, const SearchKernelParams *params, uint16_t *cost);
void SatdAtSubPelMv16x8_SSE2(uint32_t mv, const SearchKernelParams *params, uint16_t *cost);
void SatdAtSubPelMv8x16_SSE2(uint32_t mv, const SearchKernelParams *params, uint16_t *cost);
void SatdAtSubPelMv8x8_SSE2(uint32_t mv, const SearchKernelParams *params, uint16_t *cost);
// SATD of the 8x8 blocks of the partition at one vector named by `blocks`:
// bit b selects the partition's b-th block in raster order (16x16: four,
// 16x8: left and right, 8x16: top and bottom), whose cost goes to costs[b];
// the other costs are left alone. Each block is measured by
// SatdOfDifferences8x8_SSE2 or Satd8x8_SSE2 as its position needs, exact in
// 16 bits, and the blocks' costs add up to the partition's. (An 8x8
// partition's one block is SatdAtSubPelMv8x8_SSE2.)
void SatdOf8x8BlocksAtSubPelMv16x16_SSE2(uint32_t mv, const SearchKernelParams *params, uint32_t blocks,
                                         uint16_t *costs);
void SatdOf8x8BlocksAtSubPelMv16x8_SSE2(uint32_t mv, const SearchKernelParams *params, uint32_t blocks,
                                        uint16_t *costs);
void SatdOf8x8BlocksAtSubPelMv8x16_SSE2(uint32_t mv, const SearchKernelParams *params, uint32_t blocks,
                                        uint16_t *costs);
// SAD at one vector.
void SadAtMv16x16_SSE2(uint32_t mv, const SearchKernelParams *params, uint16_t *cost);
void SadAtMv16x8_SSE2(uint32_t mv, const SearchKernelParams *params, uint16_t *cost);
void SadAtMv8x16_SSE2(uint32_t mv, const SearchKernelParams *params, uint16_t *cost);
void SadAtMv8x8_SSE2(uint32_t mv, const SearchKernelParams *params, uint16_t *cost);
// SAD at three block addresses (the new points of a hexagon step).
void SadAt3PointHexagonEdge16x16_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params,
                                      uint16_t *costs);
void SadAt3PointHexagonEdge16x8_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params,
                                     uint16_t *costs);
void SadAt3PointHexagonEdge8x16_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params,
                                     uint16_t *costs);
void SadAt3PointHexagonEdge8x8_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params,
                                    uint16_t *costs);

// Slots 0..3 by shape; slots 4..6 are null.
extern const SadAtAddressesKernel kSadAt8PointSquare[kNumShapes];
extern const SadAtAddressesKernel kSadAt6PointHexagon[kNumShapes];
extern const CostAtMvKernel kSadAt4HalfPelPoints[kNumShapes];
extern const CostAtMvKernel kSatdAtOneSubPelMv[kNumShapes];
extern const CostAtMvKernel kSadAtOneMv[kNumShapes];
extern const SadAtAddressesKernel kSadAt3PointHexagonEdge[kNumShapes];

// ---------------------------------------------------------------------------
// Kernels outside the tables

// SAD of the 16x16 block at four block addresses. Of the parameters only the
// row bytes and the 16-byte-row source are read.
void SadAt4Points16x16_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
// The same for 16x8 (16-byte-row source), 8x16 and 8x8 (8x8-block copy).
void SadAt4Points16x8_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
void SadAt4Points8x16_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
void SadAt4Points8x8_SSE2(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
// The 8-wide three- and four-point kernels on 8-sample operands, reading the
// first eight bytes of each row of the 16-byte-row source (no alignment
// needed).
void SadAt3PointHexagonEdge8x16_MMX(const uint8_t *const *addresses, const SearchKernelParams *params,
                                    uint16_t *costs);
void SadAt3PointHexagonEdge8x8_MMX(const uint8_t *const *addresses, const SearchKernelParams *params,
                                   uint16_t *costs);
void SadAt4Points8x16_MMX(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
void SadAt4Points8x8_MMX(const uint8_t *const *addresses, const SearchKernelParams *params, uint16_t *costs);
// SAD of the 16x16 block at the full-sample positions of four vectors (their
// quarter-sample fractions ignored).
void SadAt4Mvs16x16_SSE2(const uint8_t *const *unused, const uint32_t mvs[4], const SearchKernelParams *params,
                         uint16_t *costs);

// The nine partition SADs of the 16x16 block at the zero vector, at index
// 4 * shape + partition (0; 4, 5; 8, 9; 12..15); other entries untouched. The
// block must lie at a macroblock position (x a multiple of 16).
void SadByPartitionAtZeroMv16x16_SSE2(const SearchKernelParams *params, uint16_t sads[16]);
// The same against a 16x16 prediction with 16-byte rows.
void SadByPartitionOfPrediction16x16_SSE2(const SearchKernelParams *params, const uint8_t *prediction,
                                          uint16_t sads[16]);
// The quarter-sample prediction of the 16x16 block at mv into `prediction`
// (16-byte rows), and its SAD into cost[0].
void PredictAndSadAtMv16x16_SSE2(uint32_t mv, const SearchKernelParams *params, uint8_t *prediction, uint16_t *cost);
// SAD of the 16x16 block at a reference address; only the row bytes and the
// 16-byte-row source of the parameters are read.
void SadAtPoint16x16_SSE2(const uint8_t *reference, const SearchKernelParams *params, uint16_t *cost);

struct Frame;
// Fills the reference fields of the parameters (row bytes, the full-sample
// plane and the b, h, j planes) from a reference picture, building its
// half-sample planes and refreshing its luma border first when they are
// stale, so that the kernels never read unwritten samples. Returns 0, or
// -108 when the planes cannot be allocated (the parameters are then left
// alone).
int SetUpKernelPlanes(SearchKernelParams *params, Frame *reference);

// SATD of each 8x8 quadrant that partition `partIndex` of `shape` covers
// (costs in the order top-left, top-right, bottom-left, bottom-right; the
// other quadrants keep their values), of the quarter-sample prediction of the
// macroblock (mbX, mbY) at mv (x, y) from the reference's planes against the
// 16x16 source (16-byte rows). The block position is clamped to -19 .. W + 2
// by -19 .. H + 2. Shape 1 selects a pair of rows, 2 a pair of columns, 3 one
// quadrant, any other value all four. Without SSE2, or when the reference's
// planes cannot be built, the selected costs are 65535.
void MotionCompSatdQuadrants_SSE2(Frame *reference, const int16_t mv[2], int32_t mbX, int32_t mbY,
                                  const uint8_t *source, uint16_t costs[4], uint32_t partIndex, uint32_t shape);
