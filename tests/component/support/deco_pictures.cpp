/*
 * Turns planar 4:2:0 pictures into packed '2vuy' rows with the library's own InterleaveRows. The
 * field version splits a picture into two half-height pictures, converts each on its own and
 * weaves the rows together again.
 */
#include <cstddef>
#include <cstring>
#include <vector>

#include "codec/core/output_rows.h"
#include "tests/component/support/deco_pictures.h"

// Width and height must be even, as the chroma sizes are rounded down halves. A 176 x 144 picture
// has 88 x 72 samples per chroma plane, joined here into 72 rows of 176 bytes.
std::vector<uint8_t> I420To2vuy(const uint8_t *i420, uint32_t width, uint32_t height) {
  // The library keeps chroma as one plane of alternating Cb and Cr.
  const uint32_t cw = width / 2, ch = height / 2;
  const uint8_t *cb = i420 + size_t(width) * height, *cr = cb + size_t(cw) * ch;
  std::vector<uint8_t> chroma(size_t(width) * ch);
  for (uint32_t r = 0; r < ch; ++r)
    for (uint32_t c = 0; c < cw; ++c) {
      chroma[size_t(r) * width + 2 * c] = cb[size_t(r) * cw + c];
      chroma[size_t(r) * width + 2 * c + 1] = cr[size_t(r) * cw + c];
    }
  std::vector<uint8_t> out(size_t(width) * height * 2);
  InterleaveRows(i420, chroma.data(), int(width), 0, int(height), int(width), int(width), out.data(), int(2 * width));
  return out;
}

std::vector<uint8_t> I420FieldsTo2vuy(const uint8_t *i420, uint32_t width, uint32_t height) {
  const uint32_t cw = width / 2, ch = height / 2, fieldRows = height / 2;
  const uint8_t *cb = i420 + size_t(width) * height, *cr = cb + size_t(cw) * ch;
  std::vector<uint8_t> out(size_t(width) * height * 2);
  for (uint32_t p = 0; p < 2; ++p) {
    // Row r of field p is frame row 2r + p, so row 5 of field 1 is row 11. The height must be a
    // multiple of 4 to give both fields equal chroma rows.
    std::vector<uint8_t> field(size_t(width) * fieldRows + 2 * size_t(cw) * (ch / 2));
    uint8_t *fcb = field.data() + size_t(width) * fieldRows, *fcr = fcb + size_t(cw) * (ch / 2);
    for (uint32_t r = 0; r < fieldRows; ++r)
      std::memcpy(field.data() + size_t(r) * width, i420 + size_t(2 * r + p) * width, width);
    for (uint32_t r = 0; r < ch / 2; ++r) {
      std::memcpy(fcb + size_t(r) * cw, cb + size_t(2 * r + p) * cw, cw);
      std::memcpy(fcr + size_t(r) * cw, cr + size_t(2 * r + p) * cw, cw);
    }
    const std::vector<uint8_t> rows = I420To2vuy(field.data(), width, fieldRows);
    for (uint32_t r = 0; r < fieldRows; ++r)
      std::memcpy(out.data() + size_t(2 * r + p) * 2 * width, rows.data() + size_t(r) * 2 * width, 2 * size_t(width));
  }
  return out;
}
