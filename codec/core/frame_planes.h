// The planes of a picture: allocation with borders and per-picture tables,
// filling from the encoder's source pixels, copies between pictures and
// plain buffers, and the fills that conceal missing macroblocks.
//
// Geometry for a picture of W x H samples (W16, H16 rounded up to 16):
// row bytes W16 + 64 for both planes; a luma area of H16 + 80 rows (40 border
// rows above and below) and a chroma area of H16 / 2 + 64 rows (40 above, 24
// below), luma first in one 16-byte aligned allocation; both origins lie 40
// rows and 32 bytes into their area. A chroma row holds W16 / 2 Cb,Cr pairs,
// Cb first. Structure codes 3 and 4 double both areas.
#pragma once

#include <cstdint>

#include "codec/core/frame_pixels.h"

// A plain luma plane buffer handed in or out by the library's caller.
struct LumaPlaneBuffer {
  uint8_t *pixels;
  int32_t rowBytes;
  int32_t bytesPerRow;
  int32_t rows;
};

// Largest picture side accepted, in samples (beyond every level's limit).
constexpr uint32_t kFramePixelsMaxSide = 16384;

// Lays out the record for W x H (a field's height for codes 3 and 4). 0;
// -50 for a size of 0 or above kFramePixelsMaxSide or a structure code
// without planes; -108 when any allocation fails (everything allocated so
// far is freed).
int FramePixelsAlloc(uint32_t width, uint32_t height, FramePixels *fp, uint32_t structureCode);
// Frees everything FramePixelsAlloc made and clears the pointers; safe on a
// partly built or zero-filled record.
void FramePixelsFree(FramePixels *fp);

// '2vuy' source rows (Cb, Y0, Cr, Y1 per two pixels; rows hold whole pixel
// pairs) into the planes. Rows and width are clipped to the picture's rounded
// size; with an odd row count the last row stands in for the row below it.
// The chroma of the second row of each pair is not used.
void FramePixelsFrom2vuy(FramePixels *fp, const uint8_t *src, int32_t srcRowBytes, int32_t rows, int32_t width);
void FramePixelsFrom2vuy_Scalar(FramePixels *fp, const uint8_t *src, int32_t srcRowBytes, int32_t rows,
                                int32_t width);
void FramePixelsFrom2vuy_SSE2(FramePixels *fp, const uint8_t *src, int32_t srcRowBytes, int32_t rows,
                              int32_t width);

// A contiguous planar 4:2:0 source (rows luma rows of `width` bytes, then the
// Cb plane, then the Cr plane, each rows x width / 4 bytes) into the planes,
// clipped to the picture's rounded size. srcRowBytes only decides the form.
void FramePixelsFromPlanar420(FramePixels *fp, const uint8_t *src, int32_t srcRowBytes, int32_t rows,
                              int32_t width);
void FramePixelsFromPlanar420_Scalar(FramePixels *fp, const uint8_t *src, int32_t rows, int32_t width);
void FramePixelsFromPlanar420_SSE2(FramePixels *fp, const uint8_t *src, int32_t rows, int32_t width);

// Grey (128) in the columns W..W16-1 and the rows H..H16-1 of both planes;
// chroma row H / 2 repeats row H / 2 - 1.
void FramePixelsFillMargins(FramePixels *fp);
// H16 luma rows and H16 / 2 chroma rows of W16 bytes between the current
// origins of two pictures of the same geometry.
void CopyFramePixels(FramePixels *dst, const FramePixels *src);
// H16 rows of W16 luma bytes from the saved luma origin into the buffer,
// clipped to its bytesPerRow and rows (when positive) and to dstRowBytes.
void CopyLumaPlaneOut(const FramePixels *fp, const LumaPlaneBuffer *dst, int32_t dstRowBytes);
// The source rows into the saved luma origin, dstRowBytes apart, clipped to
// W16 bytes and to the rows the plane holds at that pitch.
void CopyLumaPlaneIn(FramePixels *fp, const LumaPlaneBuffer *src, int32_t dstRowBytes);
// `rows` luma rows of `width` bytes, then rows / 2 chroma rows split into Cb
// and Cr of width / 2 bytes, all clipped to the rounded size.
void FramePixelsToPlanar420(const FramePixels *fp, uint8_t *y, uint8_t *cb, uint8_t *cr, int32_t width,
                            int32_t rows);
// H luma rows of W bytes from y (rowBytes apart), then H / 2 chroma rows
// interleaved from cb and cr (rowBytes / 2 apart).
void FramePixelsFromPlanar420Strided(FramePixels *fp, const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                                     int32_t rowBytes);
// H16 luma rows and H16 / 2 chroma rows of W16 bytes set to 128.
void FillFramePixelsGrey(FramePixels *fp);
// Macroblocks first..last (inclusive, raster addresses with widthInMbs per
// row) copied from ref to cur; addresses outside either picture are skipped.
void ConcealMbRangeFromFrame(int32_t first, int32_t last, int32_t widthInMbs, const FramePixels *ref,
                             FramePixels *cur);
// The same macroblocks set to grey.
void ConcealMbRangeGrey(int32_t first, int32_t last, int32_t widthInMbs, FramePixels *cur);
