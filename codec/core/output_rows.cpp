/*
 * Turns decoded pictures with interleaved half-height chroma into packed rows of Cb, Y, Cr, Y
 * bytes, optionally mapping luma through a table and adding a dither of at most one step. The two
 * frame entry points share one routine that works out field layout, clips the size to the
 * destination and picks the SSE2 or the portable form. The portable form goes through the rows in
 * pairs, since two luma rows share one chroma row. With dither on, the sample sum of each pair
 * helps to place the next pair in the pattern, so pairs must be handled in order from the top. The
 * pattern is shared by all callers and can be replaced through an atomic pointer.
 */
#include "codec/core/output_rows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

#include "codec/core/frame_pixels.h"
#include "codec/core/os_services.h"
#include "codec/core/output_rows_internal.h"

namespace {

// 1,384 zeros, 1,408 ones and 1,352 twos, shuffled by a fixed generator.
constexpr std::array<uint8_t, kDitherPatternBytes> MakeDitherPattern() {
  // The three counts add up to 4144 bytes. A group of pixels starts at offset 4095 at most and
  // reads 48 codes, so the highest index is 4142 and lookups need no wrap inside a group.
  std::array<uint8_t, kDitherPatternBytes> p{};
  int i = 0;
  for (; i < 1384; i++) p[i] = 0;
  for (; i < 1384 + 1408; i++) p[i] = 1;
  for (; i < kDitherPatternBytes; i++) p[i] = 2;
  // The state must not be zero, since the shifts and exclusive-ors below would then yield zero for
  // ever.
  uint32_t state = 0x2545F491u;
  // Swaps each position from the end with one at or below it, so the counts of the three codes
  // stay as filled in.
  for (int k = kDitherPatternBytes - 1; k > 0; k--) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int j = static_cast<int>(state % static_cast<uint32_t>(k + 1));
    const uint8_t t = p[k];
    p[k] = p[j];
    p[j] = t;
  }
  return p;
}
constexpr std::array<uint8_t, kDitherPatternBytes> kFixedPattern = MakeDitherPattern();

// Null selects the fixed pattern. The pointer is kept without copying, so an override must outlive
// its use.
std::atomic<const uint8_t *> gPatternOverride{nullptr};

inline uint8_t Dither(int sample, uint8_t code) {
  // Code 0 leaves the sample, 1 adds one and 2 subtracts one (0 - 1). The clamp stops 255 + 1 from
  // wrapping to 0 and 0 - 1 to 255.
  const int v = sample + (code & 1) - (code >> 1);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline uint8_t Map(const uint8_t *table, uint8_t v) { return table ? table[v] : v; }

// Sum of `bytes` bytes read as 16-bit little-endian words.
uint32_t WordSum(const uint8_t *p, int bytes) {
  // Bytes 1, 2 add 1 + 2 * 256 = 513. An odd last byte is left out, and the sum may wrap, being
  // unsigned.
  uint32_t sum = 0;
  for (int i = 0; i + 1 < bytes; i += 2) sum += p[i] | (p[i + 1] << 8);
  return sum;
}

// Rows [firstRow, endRow) in the portable form; an odd count writes the last
// row alone.
void PortableRows(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow, int lumaRowBytes,
                  int chromaRowBytes, uint8_t *dst, int dstRowBytes, const uint8_t *lumaTable, bool dithered) {
  // Loaded once, so an override set during the call cannot mix two patterns within these rows.
  const uint8_t *pattern = dithered ? DitherPattern() : nullptr;
  // Restarts at 0 on every call, so a range split over two calls need not get the same dither as
  // one call.
  uint32_t sum = 0;
  for (int row = firstRow; row < endRow; row += 2) {
    // 64-bit, so that the row offsets below do not overflow int.
    const int64_t r = row;
    const bool both = row + 1 < endRow;
    const uint8_t *y0 = luma + r * lumaRowBytes;
    uint8_t *d0 = dst + r * dstRowBytes;
    // One chroma row per luma pair: with firstRow 4, row 6 reads chroma row 2 + 1 = 3.
    const uint8_t *uv = chroma + static_cast<int64_t>(firstRow / 2 + (row - firstRow) / 2) * chromaRowBytes;
    const uint32_t position = dithered ? DitherPairPosition(kDitherRowPairSeeds, row, sum) : 0;
    // A lone last row stands in for its missing partner as y1, so nothing beyond the range is
    // read, and the null d1 suppresses the second write.
    sum = OutputRowPair(y0, both ? y0 + lumaRowBytes : y0, uv, width, d0, both ? d0 + dstRowBytes : nullptr,
                        lumaTable, pattern, position);
  }
}

// Drops a lone last row: 3 to 8 ends at 7. A range shorter than two rows, or a reversed one,
// becomes empty.
int PairedEnd(int firstRow, int endRow) { return endRow - firstRow < 2 ? firstRow : firstRow + ((endRow - firstRow) & ~1); }

}  // namespace

const uint16_t kDitherRowPairSeeds[32] = {0x53C, 0x631, 0x50F, 0x095, 0xEFD, 0x635, 0xC64, 0x77B,
                                          0x66F, 0xE71, 0xB86, 0x167, 0xF03, 0x44B, 0x5F1, 0x7F0,
                                          0xD3F, 0xAA4, 0x786, 0x4D6, 0xA85, 0x2E8, 0x9CE, 0xE51,
                                          0xAB4, 0x7E8, 0xDD5, 0x7D9, 0x149, 0x702, 0xC1F, 0x954};

const uint8_t *DitherPattern() {
  // The acquire pairs with the release in the setter, so bytes written to a pattern before it was
  // set are visible here.
  const uint8_t *p = gPatternOverride.load(std::memory_order_acquire);
  return p ? p : kFixedPattern.data();
}

void OutputRows_SetDitherPatternForTest(const uint8_t *pattern) {
  gPatternOverride.store(pattern, std::memory_order_release);
}

// Writes one pair of rows and returns the sum that the caller passes on for the next pair's
// position. An odd last column is not written.
uint32_t OutputRowPair(const uint8_t *y0, const uint8_t *y1, const uint8_t *uv, int width, uint8_t *d0, uint8_t *d1,
                       const uint8_t *lumaTable, const uint8_t *pattern, uint32_t position) {
  for (int x = 0; x + 1 < width; x += 2) {
    uint8_t cb = uv[x], cr = uv[x + 1];
    // The table comes before the dither, so the dither step applies to the mapped value.
    uint8_t a0 = Map(lumaTable, y0[x]), a1 = Map(lumaTable, y0[x + 1]);
    uint8_t b0 = Map(lumaTable, y1[x]), b1 = Map(lumaTable, y1[x + 1]);
    if (pattern) {
      // Groups of 16 pixels: upper luma codes at p, lower at p + 16, the
      // group's 16 chroma bytes at p + 32; p steps by 48 per group.
      const uint8_t *codes = pattern + ((position + 48u * static_cast<uint32_t>(x / 16)) & 4095u);
      const int o = x & 15;
      a0 = Dither(a0, codes[o]);
      a1 = Dither(a1, codes[o + 1]);
      b0 = Dither(b0, codes[16 + o]);
      b1 = Dither(b1, codes[16 + o + 1]);
      cb = Dither(cb, codes[32 + o]);
      cr = Dither(cr, codes[32 + o + 1]);
    }
    // Two bytes per pixel: the pair at x = 6 fills bytes 12 to 15.
    uint8_t *p0 = d0 + 2 * x;
    p0[0] = cb;
    p0[1] = a0;
    p0[2] = cr;
    p0[3] = a1;
    if (d1) {
      uint8_t *p1 = d1 + 2 * x;
      // Both rows get the same chroma, dither included.
      p1[0] = cb;
      p1[1] = b0;
      p1[2] = cr;
      p1[3] = b1;
    }
  }
  if (!pattern) return 0;
  // Sums the source samples, not the mapped or dithered ones, so the luma table has no effect on
  // the sum. A lone row counts twice, as y0 and y1.
  return WordSum(y0, width) + WordSum(y1, width) + WordSum(uv, width);
}

// Like its three siblings, writes whole row pairs only; S_Output calls PortableRows directly and
// so keeps an odd last row.
void InterleaveRows(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                    int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes) {
  PortableRows(luma, chroma, width, firstRow, PairedEnd(firstRow, endRow), lumaRowBytes, chromaRowBytes, dst,
               dstRowBytes, nullptr, false);
}

void InterleaveRowsMapped(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                          int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes,
                          const uint8_t *lumaTable) {
  PortableRows(luma, chroma, width, firstRow, PairedEnd(firstRow, endRow), lumaRowBytes, chromaRowBytes, dst,
               dstRowBytes, lumaTable, false);
}

void InterleaveRowsDithered(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                            int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes) {
  PortableRows(luma, chroma, width, firstRow, PairedEnd(firstRow, endRow), lumaRowBytes, chromaRowBytes, dst,
               dstRowBytes, nullptr, true);
}

void InterleaveRowsDitheredMapped(const uint8_t *luma, const uint8_t *chroma, int width, int firstRow, int endRow,
                                  int lumaRowBytes, int chromaRowBytes, uint8_t *dst, int dstRowBytes,
                                  const uint8_t *lumaTable) {
  PortableRows(luma, chroma, width, firstRow, PairedEnd(firstRow, endRow), lumaRowBytes, chromaRowBytes, dst,
               dstRowBytes, lumaTable, true);
}

static bool S_Aligned(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Returns without touching the destination when a plane or the destination is missing, a size is
// not positive or fieldShift is neither 0 nor 1.
static void S_Output(const FramePixels *fp, uint8_t *dst, int dstRowBytes, const uint8_t *lumaTable, int fieldShift,
                     int dstWidth, int dstHeight, bool dithered) {
  if (!fp || !fp->yOrigin || !fp->uvOrigin || !dst || dstWidth <= 0 || dstHeight <= 0 || fieldShift < 0 ||
      fieldShift > 1)
    return;
  const uint8_t *luma = fp->yOrigin;
  const uint8_t *chroma = fp->uvOrigin;
  int64_t lumaRowBytes = fp->yRowBytes, chromaRowBytes = fp->uvRowBytes;
  int64_t dstStep = dstRowBytes;
  int firstDstRow = 0;
  const bool field = fp->fieldCapable && fp->isFieldForm;
  if (field) {
    // The fields alternate row by row in the source planes, so the bottom one starts a row down
    // and both step two rows at a time.
    if (fp->isBottomField) {
      luma += lumaRowBytes;
      chroma += chromaRowBytes;
      firstDstRow = 1;
    }
    lumaRowBytes *= 2;
    chromaRowBytes *= 2;
    // Shift 0 puts the field on consecutive destination rows; shift 1 uses every other row and
    // leaves the ones between untouched.
    dstStep = static_cast<int64_t>(dstRowBytes) << fieldShift;
  }
  // The rounded size, clipped to the destination: whole pixel pairs that
  // fit both its width and its row pitch, rows that land inside its height.
  int64_t width = std::min<int64_t>(fp->yWidthZ, (static_cast<int64_t>(dstWidth) + 1) & ~1);
  // A pixel pair takes 4 bytes: a width of 101 rounds up to 102, but a pitch of 202 bytes limits
  // it to 50 pairs, 100 pixels. The absolute value allows for a negative pitch.
  width = std::min<int64_t>(width, (std::llabs(dstRowBytes) / 4) * 2);
  const int64_t factor = field ? (int64_t{1} << fieldShift) : 1;
  int64_t rows = 0;
  // For height 480 and shift 1, a bottom field gets (480 - 1 - 1) / 2 + 1 = 240 rows. In a height
  // of 1 it has no row at all, and rows stays 0.
  if (firstDstRow < dstHeight)
    rows = std::min<int64_t>(fp->yHeightZ, (static_cast<int64_t>(dstHeight) - 1 - firstDstRow) / factor + 1);
  if (width <= 0 || rows <= 0) return;
  uint8_t *out = dst + static_cast<int64_t>(firstDstRow) * dstRowBytes;
  const int w = static_cast<int>(width), h = static_cast<int>(rows);
  const int lrb = static_cast<int>(lumaRowBytes), crb = static_cast<int>(chromaRowBytes), drb = static_cast<int>(dstStep);
  // The SSE2 forms are used only for 16-byte aligned starts and steps, widths in whole groups of
  // 16 and an even row count. A width of 720 qualifies, 728 does not. An undetected SimdLevel also
  // takes the portable form.
  const bool sse2 = SimdLevel == 1 && (w % 16) == 0 && S_Aligned(luma) && (lrb % 16) == 0 && S_Aligned(chroma) &&
                    (crb % 16) == 0 && S_Aligned(out) && (drb % 16) == 0 && (h % 2) == 0;
  if (!sse2) {
    PortableRows(luma, chroma, w, 0, h, lrb, crb, out, drb, lumaTable, dithered);
  } else if (dithered) {
    if (lumaTable)
      InterleaveRowsDitheredMapped_SSE2(luma, chroma, w, 0, h, lrb, crb, out, drb, lumaTable);
    else
      InterleaveRowsDithered_SSE2(luma, chroma, w, 0, h, lrb, crb, out, drb);
  } else {
    if (lumaTable)
      InterleaveRowsMapped_SSE2(luma, chroma, w, 0, h, lrb, crb, out, drb, lumaTable);
    else
      InterleaveRows_SSE2(luma, chroma, w, 0, h, lrb, crb, out, drb);
  }
}

void S_OutputDecodedFrame(const FramePixels *fp, uint8_t *dst, int dstRowBytes, const uint8_t *lumaTable,
                          int fieldShift, int dstWidth, int dstHeight, uint32_t outputArgA, const void *outputArgB) {
  S_Output(fp, dst, dstRowBytes, lumaTable, fieldShift, dstWidth, dstHeight, false);
}

void S_OutputDecodedFrameDithered(const FramePixels *fp, uint8_t *dst, int dstRowBytes, const uint8_t *lumaTable,
                                  int fieldShift, int dstWidth, int dstHeight, uint32_t outputArgA,
                                  const void *outputArgB) {
  S_Output(fp, dst, dstRowBytes, lumaTable, fieldShift, dstWidth, dstHeight, true);
}
