// One luma block from the tiles for the motion search.
#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/inter/half_pel_build.h"
#include "codec/inter/inter.h"

// Fetches one luma block at a quarter-sample vector into dst, 16 bytes per row. The tiles are made
// ready first, and a failure there returns before dst is written.
int MotionCompOneBlock(Frame *ref, const PackedMv *mv, int32_t mbx, int32_t mby, int32_t xOffset, int32_t yOffset,
                       uint16_t size, uint8_t *dst) {
  HalfPelPlanes *planes = ref->pixels.halfPelPlanes;
  const int status = HalfPelPlanes_ReadyTiles(planes);
  if (status != 0) return status;
  const int32_t mvx = PackedMvX(*mv), mvy = PackedMvY(*mv);
  const HalfPelSource src = HalfPelPlanes_TileSource(planes);
  const int32_t W = static_cast<int32_t>(src.mbw) * 16, H = static_cast<int32_t>(src.mbh) * 16;
  // The shift rounds down and the fraction is added back: mvx -3 gives -1 plus 1/4.
  int32_t x = 16 * mbx + (mvx >> 2) + xOffset;
  int32_t y = 16 * mby + (mvy >> 2) + yOffset;
  // From -19 or W + 2 outwards a 16-sample block sees only repeated edge samples, so clamping
  // keeps the result and stays within the tile border.
  x = x < -19 ? -19 : (x > W + 2 ? W + 2 : x);
  y = y < -19 ? -19 : (y > H + 2 ? H + 2 : y);
  // Width is the low byte, so 0x1008 is 8 wide and 16 high.
  const int width = size & 0xFF, height = size >> 8;
  McBlockRect rect = {};
  rect.left = x;
  rect.top = y;
  rect.right = x + (width > 16 ? 16 : width) - 1;
  rect.bottom = y + (height > 16 ? 16 : height) - 1;
  const uint8_t e = QuarterPelPlaneTable[(mvx & 3) * 4 + (mvy & 3)];
  const bool sse2 = SimdLevel.load(std::memory_order_relaxed) == 1;
  // With both components even, one plane holds the samples.
  if (((mvx | mvy) & 1) == 0) {
    if (sse2)
      FetchTiledBlock_SSE2(planes, dst, &rect, e & 3, 16);
    else
      FetchTiledBlock(dst, 16, planes, &rect, e & 3, 0, 0, nullptr, nullptr, 0);
  } else {
    if (sse2)
      FetchTiledBlockQpel_SSE2(dst, &rect, planes, e, 16);
    else
      FetchTiledBlockQpel(nullptr, &rect, planes, e, dst, 16, 0, 0, nullptr, 0);
  }
  return 0;
}
