// SSE2 forms of the '2vuy' output kernels. They mirror InterleaveRows,
// InterleaveRowsMapped, InterleaveRowsDithered and InterleaveRowsDitheredMapped
// and assume a width that is a multiple of 16 and 16-byte aligned planes,
// destination and row pitches. They handle 16 pixels per step and write the
// destination with streaming stores.
#include <emmintrin.h>

#include "codec/core/output_rows.h"
#include "codec/core/output_rows_internal.h"

namespace {

// Sum of the 16 bytes read as eight 16-bit little-endian words, added into
// two 64-bit lanes.
inline __m128i AddWordSum(__m128i acc, __m128i v) {
  // Each word is its low byte plus 256 times its high byte, so the two byte sums are taken apart
  // and the high one is shifted left by 8. For a word with bytes 0x34, 0x12 that gives 0x34 +
  // 0x1200 = 0x1234.
  const __m128i zero = _mm_setzero_si128();
  const __m128i even = _mm_sad_epu8(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), zero);
  const __m128i odd = _mm_sad_epu8(_mm_srli_epi16(v, 8), zero);
  return _mm_add_epi64(acc, _mm_add_epi64(even, _mm_slli_epi64(odd, 8)));
}

// Adds the offsets of 16 dither codes with clipping: +1 for code 1, -1 for
// code 2.
inline __m128i ApplyDither(__m128i v, const uint8_t *codes) {
  const __m128i ones = _mm_set1_epi8(1);
  // The codes start at an arbitrary pattern position, hence the unaligned load.
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes));
  const __m128i plus = _mm_and_si128(c, ones);
  // Code 2 has only bit 1 set, so shifting right by one turns it into 1. The shift works on 16-bit
  // lanes and moves a bit of the upper byte into the lower one; the mask removes it.
  const __m128i minus = _mm_and_si128(_mm_srli_epi16(c, 1), ones);
  // Saturating arithmetic keeps 255 + 1 at 255 and 0 - 1 at 0 instead of wrapping.
  return _mm_subs_epu8(_mm_adds_epu8(v, plus), minus);
}

inline __m128i MapLuma(const uint8_t *row, const uint8_t *table) {
  // The lookup is done byte by byte through a 16-byte aligned buffer, which the aligned load below
  // requires.
  alignas(16) uint8_t mapped[16];
  for (int i = 0; i < 16; i++) mapped[i] = table[row[i]];
  return _mm_load_si128(reinterpret_cast<const __m128i *>(mapped));
}

// One body for all four kernels; the template flags remove the unused steps at compile time.
// lumaTable is read only when kMapped is set and may otherwise be null.
template <bool kMapped, bool kDithered>
void Rows(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow, int lumaRowBytes,
          int chromaRowBytes, uint8_t *dst, int dstRowBytes, const uint8_t *lumaTable) {
  const uint8_t *pattern = kDithered ? DitherPattern() : nullptr;
  const int groups = width / 16;
  uint32_t sum = 0;
  // Rows are written only in pairs, so a single row left before endRow is not touched.
  for (int row = firstRow; row + 1 < endRow; row += 2) {
    const uint8_t *y0 = luma + static_cast<int64_t>(row) * lumaRowBytes;
    const uint8_t *y1 = y0 + lumaRowBytes;
    const uint8_t *uv = chroma + static_cast<int64_t>(firstRow / 2 + (row - firstRow) / 2) * chromaRowBytes;
    uint8_t *d0 = dst + static_cast<int64_t>(row) * dstRowBytes;
    uint8_t *d1 = d0 + dstRowBytes;
    // The position depends on the source sum of the pair before, so pairs must run in order. A
    // call starts with sum 0, so splitting a row range over several calls can change the dither.
    const uint32_t position = kDithered ? DitherPairPosition(kDitherRowPairSeeds, row, sum) : 0;
    __m128i acc = _mm_setzero_si128();
    for (int g = 0; g < groups; g++) {
      const __m128i l0raw = _mm_load_si128(reinterpret_cast<const __m128i *>(y0 + 16 * g));
      const __m128i l1raw = _mm_load_si128(reinterpret_cast<const __m128i *>(y1 + 16 * g));
      __m128i c = _mm_load_si128(reinterpret_cast<const __m128i *>(uv + 16 * g));
      __m128i l0 = kMapped ? MapLuma(y0 + 16 * g, lumaTable) : l0raw;
      __m128i l1 = kMapped ? MapLuma(y1 + 16 * g, lumaTable) : l1raw;
      if (kDithered) {
        // The sum takes the luma before the table and the chroma before its dither below, so the
        // mapped and unmapped forms walk through the same positions.
        acc = AddWordSum(AddWordSum(AddWordSum(acc, l0raw), l1raw), c);
        // Each group uses 48 codes: 16 for each luma row and 16 for the chroma. Starts wrap at
        // 4096, so position 4090 with g = 1 gives 4138 & 4095 = 42; the highest start, 4095, reads
        // up to code 4142, inside the pattern.
        const uint8_t *codes = pattern + ((position + 48u * static_cast<uint32_t>(g)) & 4095u);
        l0 = ApplyDither(l0, codes);
        l1 = ApplyDither(l1, codes + 16);
        c = ApplyDither(c, codes + 32);
      }
      // Chroma bytes Cb, Cr alternate, so pairing each with one luma byte
      // gives Cb Y0 Cr Y1.
      __m128i *o0 = reinterpret_cast<__m128i *>(d0 + 32 * g);
      __m128i *o1 = reinterpret_cast<__m128i *>(d1 + 32 * g);
      _mm_stream_si128(o0, _mm_unpacklo_epi8(c, l0));
      _mm_stream_si128(o0 + 1, _mm_unpackhi_epi8(c, l0));
      _mm_stream_si128(o1, _mm_unpacklo_epi8(c, l1));
      _mm_stream_si128(o1 + 1, _mm_unpackhi_epi8(c, l1));
    }
    // Both 64-bit lanes are added and the low 32 bits kept. That is enough, as DitherPairPosition
    // uses only the low 12 bits.
    if (kDithered) {
      const __m128i total = _mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc));
      sum = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
    }
  }
  // Streaming stores are weakly ordered; the fence orders them before later stores, such as one
  // telling another thread that the rows are done.
  _mm_sfence();
}

}  // namespace

void InterleaveRows_SSE2(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                         int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes) {
  Rows<false, false>(luma, chroma, width, firstRow, endRow, lumaRowBytes, chromaRowBytes, dst, dstRowBytes, nullptr);
}

void InterleaveRowsMapped_SSE2(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                               int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes,
                               const uint8_t *lumaTable) {
  Rows<true, false>(luma, chroma, width, firstRow, endRow, lumaRowBytes, chromaRowBytes, dst, dstRowBytes, lumaTable);
}

void InterleaveRowsDithered_SSE2(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                                 int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes) {
  Rows<false, true>(luma, chroma, width, firstRow, endRow, lumaRowBytes, chromaRowBytes, dst, dstRowBytes, nullptr);
}

// The table is applied first and the dither offset added to its result, so the offset itself is
// not mapped.
void InterleaveRowsDitheredMapped_SSE2(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow,
                                       int endRow, int lumaRowBytes, int chromaRowBytes, uint8_t *dst,
                                       int dstRowBytes, const uint8_t *lumaTable) {
  Rows<true, true>(luma, chroma, width, firstRow, endRow, lumaRowBytes, chromaRowBytes, dst, dstRowBytes, lumaTable);
}
