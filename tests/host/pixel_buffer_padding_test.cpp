// The stand-in's pixel buffers hold the picture rounded up to a multiple of
// 16 pixels each way, and fill the padding by replicating the last column
// and row when they are locked.
#include <cstring>

#include "host/pixel_buffer_routines.h"
#include "tests/host/host_routines_fixture.h"

namespace {

// Writes a pattern into the picture area alone, locks the buffer, then compares every byte of the
// padded area with the picture byte it should repeat.
TEST_F(HostRoutines, PixelBufferPaddingIsEdgeReplicatedAtLock) {
  struct Case {
    const char *name;
    uint32_t width, height, format, planes;
    // Padding in pixels: 1080 rounds up to 1088, giving 8 rows, and 18 rounds up to 32, giving 14
    // columns.
    uint32_t right, bottom;
  };
  const Case cases[] = {
      {"1920x1080 '2vuy'", 1920, 1080, 0x32767579, 1, 0, 8},
      {"1912x1074 '2vuy'", 1912, 1074, 0x32767579, 1, 8, 14},
      {"18x9 with an alpha plane", 18, 9, 0x42475241, 2, 14, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HostRef pb = control_->createPixelBuffer(c.width, c.height, c.format, c.planes);
    ASSERT_NE(pb, 0u);
    uint32_t sides[4] = {};
    WVPixelBufferQueryExtendedPixels(pb, &sides[0], &sides[1], &sides[2], &sides[3]);
    EXPECT_EQ(sides[1], c.right);
    EXPECT_EQ(sides[3], c.bottom);
    for (uint32_t plane = 0; plane < c.planes; ++plane) {
      SCOPED_TRACE(plane);
      const bool single = c.planes == 1;
      const uint32_t bytesPerPixel = single ? 2 : plane == 0 ? 4 : 1;
      // In '2vuy' two neighbouring pixels share one 4-byte group, so the padding repeats that
      // whole group; repeating 2 bytes would mix up the colour samples.
      const uint32_t unit = bytesPerPixel == 2 ? 4 : bytesPerPixel;
      const uint32_t rowBytes = single ? WVPixelBufferQueryRowBytes(pb) : WVPixelBufferQueryPlaneRowBytes(pb, plane);
      // Fetched before the lock and still used after it, so the address must not change when the
      // buffer is locked.
      auto *base = reinterpret_cast<uint8_t *>(single ? WVPixelBufferQueryBaseAddress(pb)
                                                      : WVPixelBufferQueryPlaneBaseAddress(pb, plane));
      ASSERT_NE(base, nullptr);
      const uint32_t paddedWidth = c.width + c.right, paddedHeight = c.height + c.bottom;
      ASSERT_GE(rowBytes, paddedWidth * bytesPerPixel);
      for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width * bytesPerPixel; ++x) base[y * rowBytes + x] = uint8_t(x * 7 + y * 13);
      // The lock comes after the pattern is written because it is what fills the padding.
      ASSERT_EQ(WVPixelBufferLock(pb, 0), 0u);
      const uint32_t pictureBytes = c.width * bytesPerPixel;
      for (uint32_t y = 0; y < paddedHeight; ++y) {
        const uint8_t *row = base + y * rowBytes;
        // Rows below the picture repeat its last row, so the bottom right corner combines both
        // rules.
        const uint8_t *source = base + std::min(y, c.height - 1) * rowBytes;
        for (uint32_t x = 0; x < paddedWidth * bytesPerPixel; ++x) {
          // For a width of 1912 the picture has 3824 bytes per row, so byte 3825 must equal byte
          // 3824 - 4 + 1 = 3821, the same position within the last group.
          const uint32_t from = x < pictureBytes ? x : pictureBytes - unit + (x - pictureBytes) % unit;
          ASSERT_EQ(row[x], source[from]) << x << "," << y;
        }
      }
      EXPECT_EQ(WVPixelBufferUnlock(pb, 0), 0u);
    }
    control_->disposePixelBuffer(pb);
  }
}

}  // namespace
