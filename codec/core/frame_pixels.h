// Pixel record of a picture and the lazily built derived luma data of a
// reference picture (tiles and separate half-sample planes).
//
// Layout of a FramePixels buffer (R = yRowBytes = W + 64, Ha = allocated
// height rounded up to 16):
//   luma region   (Ha + 80) rows of R bytes, sample (0, 0) 40 rows and 32
//                 bytes in;
//   chroma region (Ha / 2 + 64) rows of R bytes, Cb of chroma sample (0, 0)
//                 40 rows and 32 bytes in, Cb and Cr alternating byte by byte.
// Structure codes 3 and 4 double both regions (the allocator is then given a
// field's height and the buffer holds the whole frame).
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/core/os_services.h"

struct FramePixels;
struct HalfPelBufferStore;

// Structure codes of a picture's pixel record.
constexpr uint32_t kStructure_Encoder = 0;
constexpr uint32_t kStructure_FramesOnly = 1;
constexpr uint32_t kStructure_NoPixels = 2;
constexpr uint32_t kStructure_FieldPictures = 3;
constexpr uint32_t kStructure_Mbaff = 4;

// Plane numbers of the derived luma data.
constexpr int kPlane_G = 0;  // full sample
constexpr int kPlane_b = 1;  // horizontal half sample (x + 1/2, y)
constexpr int kPlane_h = 2;  // vertical half sample (x, y + 1/2)
constexpr int kPlane_j = 3;  // centre half sample (x + 1/2, y + 1/2)

// Field selectors of a HalfPelPlanes record.
constexpr uint32_t kFieldSelector_Picture = 0;
constexpr uint32_t kFieldSelector_Bottom = 1;
constexpr uint32_t kFieldSelector_Top = 2;

// The derived luma data of one picture (or of one field of an MBAFF picture):
// the tiled four-plane copy and the separate b, h and j planes, each built in
// two halves on first use by whichever threads need it. Flags are read
// without a lock (acquire) and written with release, so that a thread that
// sees a flag cleared also sees what the writer built before clearing it.
struct HalfPelPlanes {
  std::atomic<uint8_t> isAllocated;
  uint32_t structureCode;
  MutexRecord *allocLock;
  FramePixels *framePixels;
  uint8_t *tileBuffer;     // 16-byte aligned; (rows16/16 + 4) tile rows
  uint32_t tileRowStride;  // (width16 / 16 + 4) * 1024
  uint32_t fieldSelector;  // kFieldSelector_*
  MutexRecord *tileLockTop;
  MutexRecord *tileLockBottom;
  std::atomic<uint32_t> tilesPending;
  std::atomic<uint32_t> tileTopPending;
  std::atomic<uint32_t> tileBottomPending;
  // [0] the luma origin at allocation; [1..3] the b, h and j buffers, each
  // of (rows16 + 64) rows of yRowBytes, sample (0, 0) 32 rows and 32 bytes in.
  uint8_t *plane[4];
  MutexRecord *planeLockTop;
  MutexRecord *planeLockBottom;
  std::atomic<uint32_t> planesPending;
  std::atomic<uint32_t> planeTopPending;
  std::atomic<uint32_t> planeBottomPending;
  std::atomic<uint32_t> borderOnly;
  // The luma border of the picture is refreshed once per staleness, before
  // either half of the separate planes filters from it.
  std::atomic<uint32_t> borderPending;
  // Sizes the buffers were allocated for; the builders never go past them.
  uint32_t allocWidth16;
  uint32_t allocRows16;
  // Where the buffers go when the picture is reset, and come from when it
  // next needs them; null when the record keeps its own for its lifetime.
  HalfPelBufferStore *bufferStore;
};

// The derived-data buffers (tiles, b, h and j planes, with the four half
// locks) that the encoder's pictures of one size hand back when they are
// reset, so that only the pictures in use as references hold them. Buffers
// are taken over as they stand: every build overwrites what the readers
// use, and buffers of one size and field selector are written in the same
// places, so the samples read never depend on which buffer a picture gets.
struct HalfPelBufferSet {
  uint8_t *tileBuffer;
  uint8_t *plane[4];  // [1..3] used
  MutexRecord *locks[4];  // tile top, tile bottom, plane top, plane bottom
  uint32_t width16;
  uint32_t rows16;
  uint32_t fieldSelector;
};

struct HalfPelBufferStore {
  MutexRecord *lock;
  uint32_t count;     // sets on hand
  uint32_t capacity;  // entries of sets
  HalfPelBufferSet *sets;
};

// An empty store with room for `capacity` sets; null when memory or the lock
// cannot be obtained.
HalfPelBufferStore *HalfPelBufferStore_New(uint32_t capacity);
// Frees every set on hand, the lock and the store. Null is ignored.
void HalfPelBufferStore_Dispose(HalfPelBufferStore *store);

// Hands the record's buffers to its store (or frees them when the store is
// full) and leaves the record unallocated; its next use takes a set from the
// store. Nothing for a record without a store or without buffers. Only while
// no other thread uses the record.
void HalfPelPlanes_ReturnBuffers(HalfPelPlanes *r);

// The pixel part of a picture record. A current value describes the picture
// or field that the record addresses now; a stored value comes from the
// decoder's picture set-up. Heights and widths are in samples; W = yWidthZ
// and H = yHeightZ are the current luma sizes rounded up to 16.
struct FramePixels {
  uint8_t isFieldForm;         // 1 while the record describes one field
  uint8_t heightsAreField;     // the stored heights are a field's
  uint8_t hasPairedField;      // a second field that found its first field
  uint8_t fieldCapable;        // 1 for decoder pictures: rows may be fields
  uint8_t isDummyPairedField;  // decoder bookkeeping: shares another buffer
  uint8_t isBottomField;       // the record addresses the bottom field
  uint8_t fieldParity;         // bottom_field_flag as decoded
  uint8_t pixType;             // the frame's pixType class byte
  uint8_t *buffer;             // 16-byte aligned, luma then chroma region
  uint32_t bufferBytes;
  uint8_t *yOrigin;            // current luma sample (0, 0)
  uint8_t *uvOrigin;           // current Cb byte of chroma sample (0, 0)
  uint8_t *yOriginOwn;         // luma origin inside the own buffer
  uint8_t *uvOriginOwn;        // chroma origin inside the own buffer
  uint32_t yHeight;
  uint32_t yHeightZ;           // H
  uint32_t yHeightStored;
  uint32_t yHeightZStored;
  uint32_t uvHeight;           // yHeight / 2
  uint32_t uvHeightZ;          // H / 2
  uint32_t uvHeightStored;
  uint32_t uvHeightZStored;
  uint32_t yWidth;
  uint32_t yWidthZ;            // W
  uint32_t yRowBytes;          // W + 64
  uint32_t uvWidth;            // bytes of interleaved CbCr: yWidth rounded up to even
  uint32_t uvWidthZ;           // W
  uint32_t uvRowBytes;         // W + 64
  uint8_t *auxBuffer;          // twice the luma region's bytes
  HalfPelPlanes *halfPelPlanes;        // the picture as a whole
  HalfPelPlanes *halfPelPlanesTop;     // structure code 4 only, else null
  HalfPelPlanes *halfPelPlanesBottom;  // structure code 4 only, else null
  // Byte offset of 4x4 luma block n (block scan order) from the
  // macroblock's first sample, rows R apart and 2R apart. 32-bit, so that
  // they hold for every picture width the level limits allow.
  int32_t blockOffsetFrame[16];
  int32_t blockOffsetField[16];
  // Lanes: luma x, chroma x, luma y, chroma y, all in luma samples.
  int32_t clampMin[4];       // -19, -16, -19, -16
  int32_t clampMax[4];       // W + 2, W - 1, H + 2, H - 1 with the current H
  int32_t clampMaxAlloc[4];  // the same with H as at allocation
  // Six tables of luma row offsets for rows -2 .. 18 of a 16-row band.
  int32_t interpRowOffsets[6][21];
  uint16_t *mbColumnTable;     // W / 16 + 1 entries; index = column + 1
  int32_t *uvRowOffsetsFrame;  // index = chroma row + 9
  uint32_t uvRowOffsetsFrameBytes;
  int32_t *uvRowOffsetsField;  // one field's rows; index = field row + 9
  uint32_t uvRowOffsetsFieldBytes;  // capacity of uvRowOffsetsField
};

// Fills interpRowOffsets (tables[t * 21 + i] = ROW[t][i] * rowBytes).
void InitInterpRowOffsetTables(int32_t *tables, uint32_t rowBytes);

// Fills mbColumnTable, uvRowOffsetsFrame and, when it exists,
// uvRowOffsetsField from the current uvWidthZ and uvHeightZ. The caller
// checks first that uvRowOffsetsFrameBytes >= 4 * uvHeightZ + 76. The field
// table is filled only when uvRowOffsetsFieldBytes has room for its rows.
void InitFramePixelsMbTables(FramePixels *fp, uint32_t rowBytes);

// Fills blockOffsetFrame and blockOffsetField for row bytes R.
void InitFramePixelsBlockOffsets(FramePixels *fp, uint32_t rowBytes);

// Creates the record (16-byte aligned) with its allocation lock; null when
// memory or the lock cannot be obtained. The creator sets fieldSelector.
HalfPelPlanes *HalfPelPlanes_New(FramePixels *framePixels, uint32_t structureCode);

// Releases the locks and buffers (not the record's own memory, which the
// owner frees with AlignedFree16). Null is ignored.
void HalfPelPlanes_Dispose(HalfPelPlanes *r);

// Declares the derived data stale; writes only the flags. Null is ignored.
// Only while no other thread uses the record.
void HalfPelPlanes_MarkPending(HalfPelPlanes *r);

// Makes sure that the buffers and the half locks exist (check, lock, check
// again). Returns 0, or -108 when memory or a lock cannot be obtained; the
// record then stays unallocated and a later call tries again.
int HalfPelPlanes_EnsureAllocated(HalfPelPlanes *r);
