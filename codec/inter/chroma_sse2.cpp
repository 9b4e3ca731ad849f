// SSE2 chroma kernels of the encoder's macroblock prediction: interior
// kernels that read the plane as it stands (their callers test the
// footprint) and an edge kernel that clamps every source coordinate. All of
// them mirror MotionCompChromaBilinear's arithmetic.
#include "codec/inter/chroma_sse2.h"

#include <cstring>

namespace {

inline __m128i Load8(const uint8_t *p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

// The memcpy reads exactly four bytes and puts no alignment demand on p.
inline __m128i Load4(const uint8_t *p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
}

// Sums of eight lanes of two rows: p and p2 (p one sample on), q and q2.
inline __m128i Bilinear(const ChromaBilinearWeights &w, __m128i p, __m128i p2, __m128i q, __m128i q2) {
  __m128i s = _mm_add_epi16(_mm_mullo_epi16(p, w.A), _mm_mullo_epi16(p2, w.B));
  s = _mm_add_epi16(s, _mm_mullo_epi16(q, w.C));
  s = _mm_add_epi16(s, _mm_mullo_epi16(q2, w.D));
  // The weights add up to 64, so the sum peaks at 64 * 255 + 32 = 16352 and stays positive in a
  // signed 16-bit lane. A flat area of value v comes back as v.
  return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(32)), 6);
}

// Bilinear results never exceed 255, so the saturating pack only narrows them; the low four lanes
// are the ones stored.
inline void Store4(uint8_t *dst, __m128i v16) {
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(v16, v16));
  std::memcpy(dst, &word, 4);
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Masking keeps 8 - dx and 8 - dy from wrapping in unsigned arithmetic. For dx = 3, dy = 2 the
// weights are 30, 18, 10 and 6, together 64.
ChromaBilinearWeights MakeChromaBilinearWeights(uint32_t dx, uint32_t dy) {
  dx &= 7;
  dy &= 7;
  ChromaBilinearWeights w;
  w.A = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  w.B = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  w.C = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  w.D = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  return w;
}

void ChromaBilinear4xN_SSE2(uint8_t *dst, uint32_t dstPitch, const uint8_t *src, uint32_t srcPitch,
                            const ChromaBilinearWeights *w, int32_t rows) {
  // Tested first because the upper row is loaded ahead of the loop.
  if (rows <= 0) return;
  __m128i p = Load8(src), p2 = Load8(src + 2);
  for (int32_t r = 0; r < rows; r++) {
    src += srcPitch;
    const __m128i q = Load8(src), q2 = Load8(src + 2);
    const __m128i v = Bilinear(*w, p, p2, q, q2);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(v, v));
    // The lower row serves as the next upper row, so each source row is loaded once. The row after
    // the last output row is read even when dy is 0.
    p = q;
    p2 = q2;
    dst += dstPitch;
  }
}

void ChromaBilinear4x2_SSE2(uint8_t *dst, uint32_t dstPitch, const uint8_t *src, uint32_t srcPitch,
                            const ChromaBilinearWeights *w) {
  ChromaBilinear4xN_SSE2(dst, dstPitch, src, srcPitch, w, 2);
}

void ChromaBilinear2x2_SSE2(uint8_t *dst, uint32_t dstPitch, const uint8_t *src, uint32_t srcPitch, uint32_t dx,
                            uint32_t dy) {
  const ChromaBilinearWeights w = MakeChromaBilinearWeights(dx, dy);
  // Two overlapping 4-byte loads touch only bytes 0 .. 5 of the row.
  __m128i p = Load4(src), p2 = Load4(src + 2);
  for (int r = 0; r < 2; r++) {
    src += srcPitch;
    const __m128i q = Load4(src), q2 = Load4(src + 2);
    Store4(dst, Bilinear(w, p, p2, q, q2));
    p = q;
    p2 = q2;
    dst += dstPitch;
  }
}

void ChromaBilinear2x2Edge_SSE2(uint8_t *dst, uint32_t dstPitch, const uint8_t *base, uint32_t srcPitch, uint32_t dx,
                                uint32_t dy, int32_t x, int32_t y, int32_t widthBytes, int32_t height) {
  const ChromaBilinearWeights w = MakeChromaBilinearWeights(dx, dy);
  // The three Cb/Cr pairs of each of the three rows, coordinates clamped.
  __m128i rows[3][2];
  for (int i = 0; i < 3; i++) {
    const uint8_t *row = base + static_cast<intptr_t>(Clamp(y + i, 0, height - 1)) * srcPitch;
    alignas(16) uint8_t pairs[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Whole pairs are clamped, so Cb and Cr keep their places as long as x and widthBytes are
    // even. With widthBytes 16 and x = 12, the columns read are 12, 14 and 14.
    for (int j = 0; j < 3; j++) std::memcpy(pairs + 2 * j, row + Clamp(x + 2 * j, 0, widthBytes - 2), 2);
    rows[i][0] = Load4(pairs);
    rows[i][1] = Load4(pairs + 2);
  }
  for (int r = 0; r < 2; r++) Store4(dst + r * dstPitch, Bilinear(w, rows[r][0], rows[r][1], rows[r + 1][0], rows[r + 1][1]));
}
