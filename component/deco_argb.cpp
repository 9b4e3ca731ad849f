// '2vuy' rows and an alpha plane into 32-bit A, R, G, B pixels, in fixed
// point with 15 fraction bits.
#include "component/deco_glob.h"

namespace {

// Converts '2vuy' rows, whose four bytes Cb, Y, Cr, Y cover two pixels, into A, R, G, B, with the
// alpha plane read from directly behind the last video row. The packer interpolates the chroma
// first down the rows and then across the pairs, and WritePixel applies the matrix and clamps the
// result.
uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void WritePixel(uint8_t *out, uint8_t alpha, int32_t y, int32_t cb, int32_t cr, const int32_t c[5]) {
  const int32_t luma = c[0] * (y - 16);
  const int32_t u = cb - 128, v = cr - 128;
  out[0] = alpha;
  // With a luma factor of 38155, y = 235 and neutral chroma give 38155 * 219 = 8355945, which
  // shifts down to 255.
  out[1] = Clamp255((luma + c[4] * v) >> 15);
  out[2] = Clamp255((luma + c[1] * u + c[2] * v) >> 15);
  out[3] = Clamp255((luma + c[3] * u) >> 15);
}

}  // namespace

void JVTDecoPackVideoAndAlpha32(uint32_t width, uint32_t height, const uint8_t *source, int32_t sourceRowBytes,
                                uint8_t *destination, int32_t destinationRowBytes, const int32_t coefficients[5]) {
  const uint32_t pairs = width / 2;
  const uint8_t *alphaPlane = source + intptr_t(height) * sourceRowBytes;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t *row = source + intptr_t(r) * sourceRowBytes;
    // Odd rows between two others take their chroma halfway between the
    // rows above and below.
    const bool between = (r & 1) && r + 1 < height;
    const uint8_t *above = between ? row - sourceRowBytes : row;
    const uint8_t *below = between ? row + sourceRowBytes : row;
    const uint8_t *alpha = alphaPlane + intptr_t(r) * width;
    uint8_t *out = destination + intptr_t(r) * destinationRowBytes;
    auto cb = [&](uint32_t p) { return int32_t(above[4 * p] + below[4 * p]) >> 1; };
    auto cr = [&](uint32_t p) { return int32_t(above[4 * p + 2] + below[4 * p + 2]) >> 1; };
    for (uint32_t p = 0; p < pairs; ++p) {
      const int32_t cb0 = cb(p), cr0 = cr(p);
      int32_t cb1 = cb0, cr1 = cr0;
      // The second pixel lies between two chroma samples and takes their mean; the last pair has
      // no right neighbour and repeats its own.
      if (p + 1 < pairs) {
        cb1 = (cb0 + cb(p + 1)) >> 1;
        cr1 = (cr0 + cr(p + 1)) >> 1;
      }
      WritePixel(out + 8 * p, alpha[2 * p], row[4 * p + 1], cb0, cr0, coefficients);
      WritePixel(out + 8 * p + 4, alpha[2 * p + 1], row[4 * p + 3], cb1, cr1, coefficients);
    }
  }
}
