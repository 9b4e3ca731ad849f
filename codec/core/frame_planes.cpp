/*
 * Allocates and frees a picture's pixel memory and moves samples into, out of and between
 * pictures. FramePixelsAlloc places both planes, with borders, in one buffer and records the
 * sample origins, from which the other routines step by row bytes. Import from 2vuy or planar
 * 4:2:0 picks an SSE2 or a scalar path by alignment, while the remaining copies are plain row
 * loops. Sizes are generally cut to the picture's rounded-up size, so the borders are left alone.
 * Margins, blank pictures and macroblocks without a reference are filled with the value 128.
 */
#include "codec/core/frame_planes.h"

#include <algorithm>
#include <cstring>

#include "codec/core/frame_planes_rows.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"

namespace {

// Rows are counted in each plane's own rows, columns in bytes, so the 32 border bytes of a chroma
// row hold 16 CbCr pairs. As 32 is a multiple of 16, the side borders do not disturb the 16-byte
// alignment of the rows.
constexpr uint32_t kBorderRowsAbove = 40;
constexpr uint32_t kLumaBorderRowsBelow = 40;
constexpr uint32_t kChromaBorderRowsBelow = 24;
constexpr uint32_t kBorderColumns = 32;

bool IsFieldStructure(uint32_t code) { return code == kStructure_FieldPictures || code == kStructure_Mbaff; }

bool Aligned16(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }
bool Multiple16(int64_t v) { return (v & 15) == 0; }

}  // namespace

// The record must come in with null pointers, as zeroed or after FramePixelsFree. Old pointers
// would be overwritten, and the first failure exit passes the whole record to FramePixelsFree. For
// structure codes 3 and 4 the height is that of one field.
int FramePixelsAlloc(uint32_t width, uint32_t height, FramePixels *fp, uint32_t structureCode) {
  if (!fp) return kParamErr;
  if (width == 0 || height == 0 || width > kFramePixelsMaxSide || height > kFramePixelsMaxSide ||
      structureCode == kStructure_NoPixels || structureCode > kStructure_Mbaff) {
    DebugFprintf(stderr, "{FramePixelsAlloc} ERROR: size %ux%u or structure code %u out of range, will bail ...\n",
                 width, height, structureCode);
    return kParamErr;
  }
  // 1920x1080 becomes 1920x1088 with 1984 bytes per row. The luma region is then 1168 x 1984 =
  // 2317312 bytes and the chroma region 608 x 1984 = 1206272.
  const uint32_t w16 = (width + 15) & ~15u;
  const uint32_t h16 = (height + 15) & ~15u;
  const uint32_t rowBytes = w16 + 2 * kBorderColumns;
  const uint32_t areaFactor = IsFieldStructure(structureCode) ? 2 : 1;
  // The factor doubles the whole region, borders included. The product is formed in 64 bits.
  const uint64_t lumaArea = static_cast<uint64_t>(h16 + kBorderRowsAbove + kLumaBorderRowsBelow) * rowBytes * areaFactor;
  const uint64_t chromaArea =
      static_cast<uint64_t>(h16 / 2 + kBorderRowsAbove + kChromaBorderRowsBelow) * rowBytes * areaFactor;

  // A damaged stream can leave samples of a picture unwritten (a reference
  // that was never decoded, a frame-number gap) and later pictures predict
  // from them: they start black, so that such a stream decodes to the same
  // pictures in every decoder instance rather than to what the memory held.
  // The zeroed allocation leaves fresh pages untouched until a picture writes
  // them, so a pool of many frames costs no page faults while it is made.
  fp->buffer = static_cast<uint8_t *>(AlignedCalloc16(lumaArea + chromaArea));
  if (!fp->buffer) goto fail;
  fp->bufferBytes = static_cast<uint32_t>(lumaArea + chromaArea);
  // Buffer start, row bytes and side border are all multiples of 16, so both origins are 16-byte
  // aligned, as the SSE2 import paths demand.
  fp->yOrigin = fp->yOriginOwn = fp->buffer + kBorderRowsAbove * rowBytes + kBorderColumns;
  fp->uvOrigin = fp->uvOriginOwn = fp->buffer + lumaArea + kBorderRowsAbove * rowBytes + kBorderColumns;

  fp->yWidth = width;
  fp->yHeight = height;
  fp->yWidthZ = w16;
  fp->yHeightZ = h16;
  fp->yRowBytes = rowBytes;
  // An odd width keeps a full CbCr pair for its last column: 35 samples give 36 bytes. The chroma
  // height rounds down instead, so 35 rows give 17.
  fp->uvWidth = (width + 1) & ~1u;
  fp->uvHeight = height / 2;
  fp->uvWidthZ = w16;
  fp->uvHeightZ = h16 / 2;
  fp->uvRowBytes = rowBytes;

  // Cleared before the first of them is obtained, so that a failure further down frees only what
  // this call allocated.
  fp->auxBuffer = nullptr;
  fp->halfPelPlanes = fp->halfPelPlanesTop = fp->halfPelPlanesBottom = nullptr;
  fp->auxBuffer = static_cast<uint8_t *>(AlignedAlloc16(2 * lumaArea));
  if (!fp->auxBuffer) goto fail;

  // Only the record and its lock are made here. The tiles and half-sample planes, several times
  // the size of the luma, wait for HalfPelPlanes_EnsureAllocated.
  fp->halfPelPlanes = HalfPelPlanes_New(fp, structureCode);
  if (!fp->halfPelPlanes) goto fail;
  fp->halfPelPlanes->fieldSelector = kFieldSelector_Picture;
  // Here each field gets derived data of its own beside that of the whole picture; the selector
  // tells the three records apart, also when they take sets from a store.
  if (structureCode == kStructure_Mbaff) {
    fp->halfPelPlanesTop = HalfPelPlanes_New(fp, structureCode);
    if (!fp->halfPelPlanesTop) goto fail;
    fp->halfPelPlanesTop->fieldSelector = kFieldSelector_Top;
    fp->halfPelPlanesBottom = HalfPelPlanes_New(fp, structureCode);
    if (!fp->halfPelPlanesBottom) goto fail;
    fp->halfPelPlanesBottom->fieldSelector = kFieldSelector_Bottom;
  }

  InitFramePixelsBlockOffsets(fp, rowBytes);
  {
    // At x = -19 a 16-sample block covers -19 .. -4 and its six-tap window ends at -1; at W + 2
    // the window begins at W. At both limits a luma prediction therefore reads nothing but border
    // samples.
    const int32_t lanesMin[4] = {-19, -16, -19, -16};
    const int32_t lanesMax[4] = {static_cast<int32_t>(w16) + 2, static_cast<int32_t>(w16) - 1,
                                 static_cast<int32_t>(h16) + 2, static_cast<int32_t>(h16) - 1};
    std::memcpy(fp->clampMin, lanesMin, sizeof(lanesMin));
    std::memcpy(fp->clampMax, lanesMax, sizeof(lanesMax));
    std::memcpy(fp->clampMaxAlloc, lanesMax, sizeof(lanesMax));
  }
  InitInterpRowOffsetTables(&fp->interpRowOffsets[0][0], rowBytes);

  fp->mbColumnTable = static_cast<uint16_t *>(AlignedCalloc16((w16 / 16) * 2 + 4));
  // A row table needs 18 clamped entries besides its rows, which is 72 bytes, and 76 leaves one
  // entry over. Height 1088 gives 544 x 4 + 76 = 2252 bytes. The factor 8 makes room for the rows
  // of both fields when h16 is a field's height.
  fp->uvRowOffsetsFrameBytes = (h16 / 2) * (IsFieldStructure(structureCode) ? 8 : 4) + 76;
  fp->uvRowOffsetsFrame = static_cast<int32_t *>(AlignedCalloc16(fp->uvRowOffsetsFrameBytes));
  fp->uvRowOffsetsFieldBytes = (h16 / 2) * 4 + 76;
  fp->uvRowOffsetsField = static_cast<int32_t *>(AlignedCalloc16(fp->uvRowOffsetsFieldBytes));
  if (!fp->mbColumnTable || !fp->uvRowOffsetsFrame || !fp->uvRowOffsetsField) goto fail;
  // Comes last because it reads the chroma sizes and writes only to tables that exist by now.
  InitFramePixelsMbTables(fp, rowBytes);
  return kNoErr;

// Every failed allocation ends here. The pointers are null again afterwards, but the size fields
// keep the values set above.
fail:
  DebugFprintf(stderr, "{FramePixelsAlloc} ERROR: allocation for %ux%u failed, will bail ...\n", width, height);
  FramePixelsFree(fp);
  return kMemFullErr;
}

// Leaves widths, heights and row bytes as they are and clears the pointers, so the record can be
// passed to FramePixelsAlloc again. Origins are cleared too, as the copy routines test them to see
// whether a picture has pixels.
void FramePixelsFree(FramePixels *fp) {
  if (!fp) return;
  AlignedFree16(fp->auxBuffer);
  AlignedFree16(fp->buffer);
  HalfPelPlanes **records[3] = {&fp->halfPelPlanes, &fp->halfPelPlanesTop, &fp->halfPelPlanesBottom};
  for (HalfPelPlanes **r : records) {
    if (*r) {
      // The dispose call releases only what the record owns; the record's memory is freed
      // separately. The pixel buffer may go first, because disposal never touches plane[0], which
      // points into it.
      HalfPelPlanes_Dispose(*r);
      AlignedFree16(*r);
      *r = nullptr;
    }
  }
  AlignedFree16(fp->mbColumnTable);
  AlignedFree16(fp->uvRowOffsetsFrame);
  AlignedFree16(fp->uvRowOffsetsField);
  fp->auxBuffer = nullptr;
  fp->buffer = nullptr;
  fp->bufferBytes = 0;
  fp->yOrigin = fp->uvOrigin = fp->yOriginOwn = fp->uvOriginOwn = nullptr;
  fp->mbColumnTable = nullptr;
  fp->uvRowOffsetsFrame = nullptr;
  fp->uvRowOffsetsField = nullptr;
  fp->uvRowOffsetsFrameBytes = 0;
  fp->uvRowOffsetsFieldBytes = 0;
}

// The outputs may be used only after a true result. For a picture of 1088 rounded rows, a source
// of 1080 rows stays 1080 and one of 1100 is cut to 1088.
bool FramePixelsClipSource(const FramePixels *fp, int32_t rows, int32_t width, int32_t *rowsOut, int32_t *widthOut) {
  if (!fp || !fp->yOrigin || rows <= 0 || width <= 0) return false;
  *rowsOut = std::min<int64_t>(rows, fp->yHeightZ);
  *widthOut = std::min<int64_t>(width, fp->yWidthZ);
  return *rowsOut > 0 && *widthOut > 0;
}

// Each group of four source bytes is Cb, Y, Cr, Y for two pixels. Two source rows share one chroma
// row, which comes from src0 alone; the chroma of src1 is dropped. Pair 3 reads bytes 12 .. 15 and
// writes luma samples 6 and 7 and chroma bytes 6 and 7.
void FramePixels2vuyRowPair(uint8_t *yRow0, uint8_t *yRow1, uint8_t *uvRow, const uint8_t *src0,
                            const uint8_t *src1, int32_t firstPair, int32_t endPair) {
  for (int32_t p = firstPair; p < endPair; p++) {
    const uint8_t *s0 = src0 + 4 * p;
    const uint8_t *s1 = src1 + 4 * p;
    uvRow[2 * p] = s0[0];
    uvRow[2 * p + 1] = s0[2];
    yRow0[2 * p] = s0[1];
    yRow0[2 * p + 1] = s0[3];
    yRow1[2 * p] = s1[1];
    yRow1[2 * p + 1] = s1[3];
  }
}

void FramePixelsFrom2vuy_Scalar(FramePixels *fp, const uint8_t *src, int32_t srcRowBytes, int32_t rows,
                                int32_t width) {
  int32_t r, w;
  if (!src || !FramePixelsClipSource(fp, rows, width, &r, &w)) return;
  // Both counts round up. With 5 rows there are 3 pairs, and the last one uses row 4 twice,
  // filling picture row 5 as well. An odd width likewise reads the whole last group of four bytes,
  // so the source row must contain it.
  const int32_t pairs = (r - 1) / 2 + 1;
  const int32_t pixelPairs = (w - 1) / 2 + 1;
  for (int32_t k = 0; k < pairs; k++) {
    // Computed in 64 bits and signed, so a negative srcRowBytes walks through a source stored
    // bottom row first.
    const uint8_t *s0 = src + static_cast<int64_t>(2 * k) * srcRowBytes;
    const uint8_t *s1 = 2 * k + 1 < r ? s0 + srcRowBytes : s0;
    uint8_t *y0 = fp->yOrigin + static_cast<size_t>(2 * k) * fp->yRowBytes;
    FramePixels2vuyRowPair(y0, y0 + fp->yRowBytes, fp->uvOrigin + static_cast<size_t>(k) * fp->uvRowBytes, s0, s1,
                           0, pixelPairs);
  }
}

// The SSE2 path needs source and picture rows on 16-byte boundaries; the scalar path accepts every
// alignment. The null test must stay ahead of the alignment tests, which read the record.
void FramePixelsFrom2vuy(FramePixels *fp, const uint8_t *src, int32_t srcRowBytes, int32_t rows, int32_t width) {
  if (!fp || !src) return;
  if (SimdLevel == 1 && Aligned16(src) && Multiple16(srcRowBytes) && Multiple16(fp->yWidthZ) &&
      Multiple16(fp->yRowBytes) && Multiple16(fp->uvRowBytes) && Aligned16(fp->yOrigin) && Aligned16(fp->uvOrigin))
    FramePixelsFrom2vuy_SSE2(fp, src, srcRowBytes, rows, width);
  else
    FramePixelsFrom2vuy_Scalar(fp, src, srcRowBytes, rows, width);
}

void FramePixelsPlanarChromaRow(uint8_t *uvRow, const uint8_t *cb, const uint8_t *cr, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; i++) {
    uvRow[2 * i] = cb[i];
    uvRow[2 * i + 1] = cr[i];
  }
}

// Takes the source's own rows and width, never the clipped ones, or the chroma would be sought in
// the wrong place. At 1280x720, Cb starts at byte 921600 and Cr at 1152000.
void FramePixelsPlanarLayout(const uint8_t *src, int32_t rows, int32_t width, const uint8_t **cb, const uint8_t **cr) {
  const int64_t lumaBytes = static_cast<int64_t>(rows) * width;
  *cb = src + lumaBytes;
  *cr = *cb + lumaBytes / 4;
}

void FramePixelsFromPlanar420_Scalar(FramePixels *fp, const uint8_t *src, int32_t rows, int32_t width) {
  int32_t r, w;
  if (!src || !FramePixelsClipSource(fp, rows, width, &r, &w)) return;
  // Source rows are packed width bytes apart, even when only w of those bytes fit the picture.
  for (int32_t i = 0; i < r; i++)
    std::memcpy(fp->yOrigin + static_cast<size_t>(i) * fp->yRowBytes, src + static_cast<int64_t>(i) * width, w);
  const uint8_t *cb, *cr;
  FramePixelsPlanarLayout(src, rows, width, &cb, &cr);
  // Chroma is limited separately by its own plane. Halving rounds down, so the chroma rows and
  // columns not covered by an odd source size keep their old samples.
  const int32_t chromaRows = std::min<int64_t>(rows / 2, fp->uvHeightZ);
  const int32_t halfWidth = width / 2;
  const int32_t samples = std::min<int64_t>(halfWidth, fp->uvWidthZ / 2);
  for (int32_t i = 0; i < chromaRows; i++)
    FramePixelsPlanarChromaRow(fp->uvOrigin + static_cast<size_t>(i) * fp->uvRowBytes,
                               cb + static_cast<int64_t>(i) * halfWidth, cr + static_cast<int64_t>(i) * halfWidth, 0,
                               samples);
}

// srcRowBytes takes part only in the alignment test; both paths read the rows as packed, width
// bytes apart.
void FramePixelsFromPlanar420(FramePixels *fp, const uint8_t *src, int32_t srcRowBytes, int32_t rows,
                              int32_t width) {
  if (!fp || !src || rows <= 0 || width <= 0) return;
  // Every source row of all three planes must start on a 16-byte boundary
  // for the aligned loads: the width a multiple of 32 and both chroma planes
  // aligned.
  const uint8_t *cb, *cr;
  FramePixelsPlanarLayout(src, rows, width, &cb, &cr);
  if (SimdLevel == 1 && (fp->yWidthZ % 32) == 0 && Aligned16(src) && Multiple16(srcRowBytes) &&
      Multiple16(fp->yRowBytes) && Multiple16(fp->uvRowBytes) && Aligned16(fp->yOrigin) &&
      Aligned16(fp->uvOrigin) && (width % 32) == 0 && Aligned16(cb) && Aligned16(cr))
    FramePixelsFromPlanar420_SSE2(fp, src, rows, width);
  else
    FramePixelsFromPlanar420_Scalar(fp, src, rows, width);
}

// Fills the area between the true size and the size rounded up to 16, not the border outside it.
// The right margins come before the bottom ones, so the chroma row copied further down already has
// its grey columns.
void FramePixelsFillMargins(FramePixels *fp) {
  if (!fp || !fp->yOrigin) return;
  const uint32_t w = std::min(fp->yWidth, fp->yWidthZ), w16 = fp->yWidthZ;
  const uint32_t h = std::min(fp->yHeight, fp->yHeightZ), h16 = fp->yHeightZ;
  const uint32_t wc = std::min(fp->uvWidth, fp->uvWidthZ), w16c = fp->uvWidthZ;
  const uint32_t hc = std::min(fp->uvHeight, fp->uvHeightZ), h16c = fp->uvHeightZ;
  if (w16 > w) {
    for (uint32_t r = 0; r < h; r++) std::memset(fp->yOrigin + static_cast<size_t>(r) * fp->yRowBytes + w, 128, w16 - w);
  }
  if (w16c > wc) {
    // Rounded up to a whole CbCr pair, so that the fill starts on a Cb byte and never splits a
    // pair.
    const uint32_t from = ((wc + 1) / 2) * 2;
    for (uint32_t r = 0; r < hc; r++)
      std::memset(fp->uvOrigin + static_cast<size_t>(r) * fp->uvRowBytes + from, 128, w16c - from);
  }
  if (h16 > h) {
    for (uint32_t r = h; r < h16; r++) std::memset(fp->yOrigin + static_cast<size_t>(r) * fp->yRowBytes, 128, w16);
    // The first chroma row below the picture repeats the last real one and the others become 128.
    // At height 1080, row 540 copies row 539 and rows 541 .. 543 are grey. With an odd height the
    // last luma row shares this repeated row. Without any real chroma row it is grey too.
    uint8_t *row = fp->uvOrigin + static_cast<size_t>(hc) * fp->uvRowBytes;
    if (hc < h16c) {
      if (hc > 0)
        std::memcpy(row, row - fp->uvRowBytes, w16c);
      else
        std::memset(row, 128, w16c);
    }
    for (uint32_t r = hc + 1; r < h16c; r++)
      std::memset(fp->uvOrigin + static_cast<size_t>(r) * fp->uvRowBytes, 128, w16c);
  }
}

void CopyFramePixels(FramePixels *dst, const FramePixels *src) {
  if (!dst || !src || !dst->yOrigin || !src->yOrigin) return;
  // Both pictures share one geometry; the smaller one bounds the copy all
  // the same.
  const uint32_t w = std::min(dst->yWidthZ, src->yWidthZ);
  const uint32_t h = std::min(dst->yHeightZ, src->yHeightZ);
  const uint32_t step = dst->yRowBytes;
  // One step serves both pictures in the loops below, so pictures with different row bytes are
  // left uncopied. The borders and derived planes of dst stay as they were.
  if (src->yRowBytes != step || src->uvRowBytes != dst->uvRowBytes) return;
  for (uint32_t r = 0; r < h; r++)
    std::memcpy(dst->yOrigin + static_cast<size_t>(r) * step, src->yOrigin + static_cast<size_t>(r) * step, w);
  const uint32_t hc = std::min(dst->uvHeightZ, src->uvHeightZ);
  const uint32_t stepc = dst->uvRowBytes;
  // The luma width w also serves here, since a row of interleaved CbCr has as many bytes as a luma
  // row has samples.
  for (uint32_t r = 0; r < hc; r++)
    std::memcpy(dst->uvOrigin + static_cast<size_t>(r) * stepc, src->uvOrigin + static_cast<size_t>(r) * stepc, w);
}

// Reads from yOriginOwn, so the rows come from the record's own buffer whatever yOrigin addresses
// at the time. A rows or bytesPerRow value of zero or less sets no limit.
void CopyLumaPlaneOut(const FramePixels *fp, const LumaPlaneBuffer *dst, int32_t dstRowBytes) {
  if (!fp || !fp->yOriginOwn || !dst || !dst->pixels) return;
  int64_t rows = fp->yHeightZ;
  int64_t width = fp->yWidthZ;
  if (dst->rows > 0) rows = std::min<int64_t>(rows, dst->rows);
  if (dst->bytesPerRow > 0) width = std::min<int64_t>(width, dst->bytesPerRow);
  // Without a positive step there is nowhere to put a second row, so one row at most is copied.
  // Otherwise the width is held to the step, which keeps a row from running into the next.
  if (dstRowBytes <= 0) {
    if (rows > 1) rows = 1;
  } else {
    width = std::min<int64_t>(width, dstRowBytes);
  }
  for (int64_t r = 0; r < rows; r++)
    std::memcpy(dst->pixels + r * dstRowBytes, fp->yOriginOwn + r * fp->yRowBytes, width);
}

void CopyLumaPlaneIn(FramePixels *fp, const LumaPlaneBuffer *src, int32_t dstRowBytes) {
  if (!fp || !fp->yOriginOwn || !src || !src->pixels || src->rows <= 0 || src->bytesPerRow <= 0 || dstRowBytes <= 0)
    return;
  const int64_t width = std::min<int64_t>(src->bytesPerRow, std::min<int64_t>(fp->yWidthZ, dstRowBytes));
  // Rows dstRowBytes apart that still start inside the plane's H16 rows.
  const int64_t planeRows = static_cast<int64_t>(fp->yHeightZ - 1) * fp->yRowBytes / dstRowBytes + 1;
  // The step in the picture may differ from yRowBytes. With 16 rows of 96 bytes, a step of 48
  // allows 15 x 96 / 48 + 1 = 31 rows, and a step of 192 allows 8.
  const int64_t rows = std::min<int64_t>(src->rows, planeRows);
  for (int64_t r = 0; r < rows; r++)
    std::memcpy(fp->yOriginOwn + r * dstRowBytes, src->pixels + r * src->rowBytes, width);
}

// The output planes are packed, width bytes per luma row and width / 2 per chroma row, also when
// the picture is narrower. Bytes beyond the picture's size are not written.
void FramePixelsToPlanar420(const FramePixels *fp, uint8_t *y, uint8_t *cb, uint8_t *cr, int32_t width,
                            int32_t rows) {
  if (!fp || !fp->yOrigin || !y || !cb || !cr || width <= 0 || rows <= 0) return;
  const int32_t w = std::min<int64_t>(width, fp->yWidthZ);
  const int32_t r = std::min<int64_t>(rows, fp->yHeightZ);
  for (int32_t i = 0; i < r; i++)
    std::memcpy(y + static_cast<int64_t>(i) * width, fp->yOrigin + static_cast<size_t>(i) * fp->yRowBytes, w);
  const int32_t half = width / 2;
  // Halves round down, so the chroma of an odd last row or column is not written.
  for (int32_t i = 0; i < r / 2; i++) {
    const uint8_t *uv = fp->uvOrigin + static_cast<size_t>(i) * fp->uvRowBytes;
    for (int32_t j = 0; j < w / 2; j++) {
      cb[static_cast<int64_t>(i) * half + j] = uv[2 * j];
      cr[static_cast<int64_t>(i) * half + j] = uv[2 * j + 1];
    }
  }
}

// The picture's true size decides how much is read, so the source must supply that many rows and
// columns; rowBytes is only its luma step, and chroma rows lie half of it apart. An odd width
// still takes its last chroma pair: 35 samples read 18.
void FramePixelsFromPlanar420Strided(FramePixels *fp, const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                                     int32_t rowBytes) {
  if (!fp || !fp->yOrigin || !y || !cb || !cr || rowBytes <= 0) return;
  const uint32_t w = std::min(fp->yWidth, fp->yWidthZ);
  const uint32_t h = std::min(fp->yHeight, fp->yHeightZ);
  for (uint32_t i = 0; i < h; i++)
    std::memcpy(fp->yOrigin + static_cast<size_t>(i) * fp->yRowBytes, y + static_cast<int64_t>(i) * rowBytes, w);
  const int32_t half = rowBytes / 2;
  for (uint32_t i = 0; i < h / 2; i++)
    FramePixelsPlanarChromaRow(fp->uvOrigin + static_cast<size_t>(i) * fp->uvRowBytes, cb + static_cast<int64_t>(i) * half,
                               cr + static_cast<int64_t>(i) * half, 0, static_cast<int32_t>((w + 1) / 2));
}

// Covers the full rounded size but not the borders. In chroma, 128 means no colour, so the picture
// is a plain mid grey.
void FillFramePixelsGrey(FramePixels *fp) {
  if (!fp || !fp->yOrigin) return;
  for (uint32_t r = 0; r < fp->yHeightZ; r++)
    std::memset(fp->yOrigin + static_cast<size_t>(r) * fp->yRowBytes, 128, fp->yWidthZ);
  for (uint32_t r = 0; r < fp->uvHeightZ; r++)
    std::memset(fp->uvOrigin + static_cast<size_t>(r) * fp->uvRowBytes, 128, fp->uvWidthZ);
}

// Macroblock addresses of [first, last] that lie inside every given picture.
static bool S_ClipMbRange(int32_t *first, int32_t *last, int32_t widthInMbs, const FramePixels *a,
                          const FramePixels *b) {
  if (widthInMbs <= 0 || *first > *last) return false;
  int64_t cols = a->yWidthZ / 16, rows = a->yHeightZ / 16;
  if (b) {
    cols = std::min<int64_t>(cols, b->yWidthZ / 16);
    rows = std::min<int64_t>(rows, b->yHeightZ / 16);
  }
  // A grid wider than the picture would put addresses beyond its right edge, so the whole range is
  // refused. A narrower grid is accepted.
  if (widthInMbs > cols) return false;
  const int64_t count = static_cast<int64_t>(widthInMbs) * rows;
  if (*first < 0) *first = 0;
  // With 80 columns and 45 rows there are 3600 macroblocks, so a last address of 4000 becomes
  // 3599. A range that starts at 3600 or later ends up empty and yields false.
  if (*last >= count) *last = static_cast<int32_t>(count - 1);
  return *first <= *last;
}

void ConcealMbRangeFromFrame(int32_t first, int32_t last, int32_t widthInMbs, const FramePixels *ref,
                             FramePixels *cur) {
  if (!ref || !cur || !ref->yOrigin || !cur->yOrigin) return;
  if (!S_ClipMbRange(&first, &last, widthInMbs, ref, cur)) return;
  for (int32_t a = first; a <= last; a++) {
    // Address 165 in a grid 80 wide is column 5, row 2: luma rows 32 .. 47 and chroma rows 16 ..
    // 23, both from byte 80. The offset x serves both planes because 8 CbCr pairs also take 16
    // bytes.
    const size_t x = static_cast<size_t>(a % widthInMbs) * 16, y = static_cast<size_t>(a / widthInMbs);
    for (size_t r = 0; r < 16; r++)
      std::memcpy(cur->yOrigin + (16 * y + r) * cur->yRowBytes + x, ref->yOrigin + (16 * y + r) * ref->yRowBytes + x, 16);
    for (size_t r = 0; r < 8; r++)
      std::memcpy(cur->uvOrigin + (8 * y + r) * cur->uvRowBytes + x, ref->uvOrigin + (8 * y + r) * ref->uvRowBytes + x,
                  16);
  }
}

// The counterpart for when no reference picture is at hand: the same inclusive range and clipping,
// against the current picture alone.
void ConcealMbRangeGrey(int32_t first, int32_t last, int32_t widthInMbs, FramePixels *cur) {
  if (!cur || !cur->yOrigin) return;
  if (!S_ClipMbRange(&first, &last, widthInMbs, cur, nullptr)) return;
  for (int32_t a = first; a <= last; a++) {
    const size_t x = static_cast<size_t>(a % widthInMbs) * 16, y = static_cast<size_t>(a / widthInMbs);
    for (size_t r = 0; r < 16; r++) std::memset(cur->yOrigin + (16 * y + r) * cur->yRowBytes + x, 128, 16);
    for (size_t r = 0; r < 8; r++) std::memset(cur->uvOrigin + (8 * y + r) * cur->uvRowBytes + x, 128, 16);
  }
}
