#include <cstddef>
#include <vector>

#include "codec/core/output_rows.h"
#include "tests/component/support/deco_pictures.h"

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
