/*
 * Fills the lookup tables of a picture's pixel record and manages the buffers behind its derived
 * luma data. A HalfPelPlanes record starts without buffers; HalfPelPlanes_EnsureAllocated obtains
 * them on first use, from the record's store when a matching set is on hand and from the allocator
 * otherwise, and HalfPelPlanes_ReturnBuffers gives them back. The store's lock guards its list of
 * sets, allocLock serialises the allocation of one record, and isAllocated tells whether the
 * record owns buffers. Every change of owner marks the derived data pending, so samples built for
 * one picture are not taken for another's.
 */
#include "codec/core/frame_pixels.h"

#include <cstring>
#include <new>

#include "codec/core/memory.h"

namespace {

// Column and row, in samples, of 4x4 luma block n in block scan order: the
// 8x8 quadrant in bits 2-3, the block inside it in bits 0-1.
constexpr uint32_t BlockX(int n) { return 8 * ((n >> 2) & 1) + 4 * (n & 1); }
// Blocks are numbered 0 .. 15, so n >> 3 is 0 or 1 without a mask. Block 6 lies at x = 8, y = 4
// and block 13 at x = 12, y = 8.
constexpr uint32_t BlockY(int n) { return 8 * (n >> 3) + 4 * ((n >> 1) & 1); }

// Row numbers, relative to the band's row 0, that the six-tap window of band
// rows -2 .. 18 reads in each of the six band positions.
int8_t InterpRow(int t, int i) {
  const int row = i - 2;  // -2 .. 18
  switch (t) {
    // Row 16 of this band is picture row 0. The window rows up to it (i <= 18) repeat row 0, and i
    // = 19 and 20 reach the real rows 1 and 2.
    case 0:  // border band above the picture, offsets from picture row 0
      return static_cast<int8_t>(i < 19 ? 0 : i - 18);
    // Offset -1 from row H is the last picture row, which every window row below the picture
    // repeats; only i = 0 still reaches the row before it.
    case 1:  // border band below the picture, offsets from row H
      return static_cast<int8_t>(i == 0 ? -2 : -1);
    case 2:  // inner band
      return static_cast<int8_t>(row);
    case 3:  // first band of the picture
      return static_cast<int8_t>(row < 0 ? 0 : row);
    // Nothing lies below the last band, so window rows 16, 17 and 18 repeat row 15, while rows -2
    // and -1 are read from the band above.
    case 4:  // last band of the picture
      return static_cast<int8_t>(row > 15 ? 15 : row);
    default:  // a picture of one band
      return static_cast<int8_t>(row < 0 ? 0 : (row > 15 ? 15 : row));
  }
}

// Fills one chroma row table: 9 clamped entries on each side of `rows` rows.
void FillUvRowTable(int32_t *table, uint32_t rows, uint32_t rowBytes) {
  // The table takes rows + 18 entries. With 8 rows of 80 bytes, entries 0 .. 8 are 0, entries 9 ..
  // 16 run from 0 to 560 and entries 17 .. 25 stay at 560. The test for zero rows keeps the
  // unsigned rows - 1 from wrapping.
  const int32_t last = rows ? static_cast<int32_t>((rows - 1) * rowBytes) : 0;
  for (int i = 0; i < 9; i++) table[i] = 0;
  for (uint32_t r = 0; r < rows; r++) table[9 + r] = static_cast<int32_t>(r * rowBytes);
  for (int i = 0; i < 9; i++) table[9 + rows + i] = last;
}

// Frees planes 1 .. 3, the tiles and the four half locks. plane[0] is left alone because it points
// into the picture's own pixel buffer. Locks are tested one by one, since a failed allocation may
// have obtained only some of them.
void FreeHalves(HalfPelPlanes *r) {
  for (int p = 1; p < 4; p++) {
    AlignedFree16(r->plane[p]);
    r->plane[p] = nullptr;
  }
  AlignedFree16(r->tileBuffer);
  r->tileBuffer = nullptr;
  MutexRecord **locks[4] = {&r->tileLockTop, &r->tileLockBottom, &r->planeLockTop, &r->planeLockBottom};
  for (MutexRecord **lock : locks) {
    if (*lock) MutexDispose(*lock);
    *lock = nullptr;
  }
}

// Takes a set of the record's size from its store; false when none is on hand.
bool TakeFromStore(HalfPelPlanes *r, uint32_t width16, uint32_t rows16) {
  HalfPelBufferStore *store = r->bufferStore;
  if (!store) return false;
  MutexGuard guard(store->lock);
  // Searches from the newest set backwards. Size and field selector must all match, because the
  // builders write to places that depend on them.
  for (uint32_t i = store->count; i-- > 0;) {
    HalfPelBufferSet &set = store->sets[i];
    if (set.width16 != width16 || set.rows16 != rows16 || set.fieldSelector != r->fieldSelector) continue;
    r->tileBuffer = set.tileBuffer;
    for (int p = 1; p < 4; p++) r->plane[p] = set.plane[p];
    r->tileLockTop = set.locks[0];
    r->tileLockBottom = set.locks[1];
    r->planeLockTop = set.locks[2];
    r->planeLockBottom = set.locks[3];
    // The last set fills the gap, so sets 0 .. count - 1 stay contiguous. The copy left behind at
    // the old end is out of reach of every loop here.
    store->sets[i] = store->sets[--store->count];
    return true;
  }
  return false;
}

// Obtains the buffers and the half locks. On failure releases what it got and
// returns -108; the record is then as before the call.
int HalfPelPlanes_Allocate(HalfPelPlanes *r, FramePixels *fp, uint32_t structureCode) {
  const uint32_t width16 = fp->yWidthZ;
  const uint32_t height16 = fp->yHeightZ;
  // For these two codes the record gives a field's height, and the derived buffers must hold the
  // rows of both fields.
  const uint32_t rows16 = (structureCode == kStructure_FieldPictures || structureCode == kStructure_Mbaff)
                              ? 2 * height16
                              : height16;
  // A set from the store still holds another picture's samples, so everything is marked pending
  // before the caller publishes the record as allocated.
  if (TakeFromStore(r, width16, rows16)) {
    HalfPelPlanes_MarkPending(r);
    r->plane[0] = fp->yOrigin;
    r->tileRowStride = (width16 / 16 + 4) * 1024;
    r->allocWidth16 = width16;
    r->allocRows16 = rows16;
    return 0;
  }
  r->tileLockTop = MutexCreate();
  r->tileLockBottom = MutexCreate();
  r->planeLockTop = MutexCreate();
  r->planeLockBottom = MutexCreate();
  HalfPelPlanes_MarkPending(r);
  r->plane[0] = fp->yOrigin;
  // At 1280x720 a plane takes 784 x 1344 = 1053696 bytes. The tiles take 49 x 84 x 1024 = 4214784
  // bytes, exactly four such planes. The size_t casts come before the multiplications, so that
  // these are not done in 32 bits where size_t is wider.
  const size_t planeBytes = static_cast<size_t>(rows16 + 64) * (width16 + 64);
  const size_t tileBytes = static_cast<size_t>(rows16 / 16 + 4) * (width16 / 16 + 4) * 1024;
  for (int p = 1; p < 4; p++) r->plane[p] = static_cast<uint8_t *>(AlignedCalloc16(planeBytes));
  r->tileBuffer = static_cast<uint8_t *>(AlignedCalloc16(tileBytes));
  r->tileRowStride = (width16 / 16 + 4) * 1024;
  r->allocWidth16 = width16;
  r->allocRows16 = rows16;
  // All results are tested together, so that a single exit releases whatever part was obtained.
  bool ok = r->tileLockTop && r->tileLockBottom && r->planeLockTop && r->planeLockBottom && r->tileBuffer;
  for (int p = 1; p < 4; p++) ok = ok && r->plane[p];
  if (!ok) {
    DebugFprintf(stderr, "{HalfPelPlanes_Allocate} ERROR: buffer or lock for %ux%u not obtained, will bail ...\n",
                 width16, rows16);
    FreeHalves(r);
    return -108;
  }
  return 0;
}

}  // namespace

// A row above the band gives a negative offset: row -2 with 1344 row bytes becomes -2688.
void InitInterpRowOffsetTables(int32_t *tables, uint32_t rowBytes) {
  for (int t = 0; t < 6; t++)
    for (int i = 0; i < 21; i++) tables[t * 21 + i] = InterpRow(t, i) * static_cast<int32_t>(rowBytes);
}

// The low bits of a column entry hold a column number, and the high bits set the first and last
// entries apart from the inner ones. Four columns give 0x4000, 0xA000, 0xA001, 0xA002, 0x6003. The
// table needs cols + 1 entries, one more than there are columns.
void InitFramePixelsMbTables(FramePixels *fp, uint32_t rowBytes) {
  const uint32_t cols = fp->uvWidthZ / 16;
  const uint32_t rows = fp->uvHeightZ;
  if (fp->mbColumnTable && cols > 0) {
    fp->mbColumnTable[0] = 0x4000;
    for (uint32_t k = 1; k < cols; k++) fp->mbColumnTable[k] = static_cast<uint16_t>(0xA000 | (k - 1));
    fp->mbColumnTable[cols] = static_cast<uint16_t>(0x6000 | (cols - 1));
  }
  if (fp->uvRowOffsetsFrame) FillUvRowTable(fp->uvRowOffsetsFrame, rows, rowBytes);
  // In field form uvHeightZ already counts one field's rows; otherwise a field has half of them.
  // The capacity test below is for fieldRows + 18 entries of four bytes each.
  const uint32_t fieldRows = fp->isFieldForm ? rows : rows / 2;
  if (fp->uvRowOffsetsField && fp->uvRowOffsetsFieldBytes >= 4 * fieldRows + 72)
    FillUvRowTable(fp->uvRowOffsetsField, fieldRows, rowBytes);
}

// Block 6, at x = 8 and y = 4, gets 4R + 8 for frame rows and 8R + 8 for field rows, where
// stepping one field row skips a row of the other field.
void InitFramePixelsBlockOffsets(FramePixels *fp, uint32_t rowBytes) {
  for (int n = 0; n < 16; n++) {
    fp->blockOffsetFrame[n] = static_cast<int32_t>(BlockY(n) * rowBytes + BlockX(n));
    fp->blockOffsetField[n] = static_cast<int32_t>(BlockY(n) * 2 * rowBytes + BlockX(n));
  }
}

HalfPelPlanes *HalfPelPlanes_New(FramePixels *framePixels, uint32_t structureCode) {
  void *memory = AlignedAlloc16(sizeof(HalfPelPlanes));
  if (!memory) {
    DebugFprintf(stderr, "{HalfPelPlanes_New} ERROR: record not obtained, will bail ...\n");
    return nullptr;
  }
  std::memset(memory, 0, sizeof(HalfPelPlanes));
  // Constructed in place so that the atomics are real objects, in memory that is released with
  // AlignedFree16 and not with delete.
  HalfPelPlanes *r = new (memory) HalfPelPlanes();
  r->structureCode = structureCode;
  r->framePixels = framePixels;
  r->isAllocated.store(0, std::memory_order_relaxed);
  r->allocLock = MutexCreate();
  if (!r->allocLock) {
    DebugFprintf(stderr, "{HalfPelPlanes_New} ERROR: allocLock not created, will bail ...\n");
    AlignedFree16(memory);
    return nullptr;
  }
  HalfPelPlanes_MarkPending(r);
  return r;
}

// Buffers are freed here even when the record has a store; only HalfPelPlanes_ReturnBuffers hands
// them over. No other thread may be using the record, since its allocLock goes first.
void HalfPelPlanes_Dispose(HalfPelPlanes *r) {
  if (!r) return;
  if (r->allocLock) MutexDispose(r->allocLock);
  r->allocLock = nullptr;
  if (r->isAllocated.load(std::memory_order_acquire)) FreeHalves(r);
  r->isAllocated.store(0, std::memory_order_release);
}

HalfPelBufferStore *HalfPelBufferStore_New(uint32_t capacity) {
  auto *store = static_cast<HalfPelBufferStore *>(AlignedCalloc16(sizeof(HalfPelBufferStore)));
  if (!store) return nullptr;
  store->capacity = capacity ? capacity : 1;
  store->sets = static_cast<HalfPelBufferSet *>(AlignedCalloc16(store->capacity * sizeof(HalfPelBufferSet)));
  store->lock = MutexCreate();
  // The store was zeroed, so count is 0 and the dispose routine finds no sets to visit in a
  // half-made store.
  if (!store->sets || !store->lock) {
    HalfPelBufferStore_Dispose(store);
    return nullptr;
  }
  return store;
}

// Each set is lent to a temporary record so that FreeHalves releases it like any other. Records
// that still point to this store must not take or return buffers afterwards.
void HalfPelBufferStore_Dispose(HalfPelBufferStore *store) {
  if (!store) return;
  for (uint32_t i = 0; i < store->count; i++) {
    HalfPelBufferSet &set = store->sets[i];
    HalfPelPlanes r{};
    r.tileBuffer = set.tileBuffer;
    for (int p = 1; p < 4; p++) r.plane[p] = set.plane[p];
    r.tileLockTop = set.locks[0];
    r.tileLockBottom = set.locks[1];
    r.planeLockTop = set.locks[2];
    r.planeLockBottom = set.locks[3];
    FreeHalves(&r);
  }
  if (store->lock) MutexDispose(store->lock);
  AlignedFree16(store->sets);
  AlignedFree16(store);
}

void HalfPelPlanes_ReturnBuffers(HalfPelPlanes *r) {
  if (!r || !r->bufferStore || !r->isAllocated.load(std::memory_order_acquire)) return;
  // Readers test the pending flags before the buffers.
  HalfPelPlanes_MarkPending(r);
  HalfPelBufferStore *store = r->bufferStore;
  // The outcome is kept in a flag so that freeing the buffers of a full store happens after its
  // lock is released.
  bool kept = false;
  {
    MutexGuard guard(store->lock);
    if (store->count < store->capacity) {
      HalfPelBufferSet &set = store->sets[store->count++];
      set.tileBuffer = r->tileBuffer;
      for (int p = 0; p < 4; p++) set.plane[p] = p ? r->plane[p] : nullptr;
      set.locks[0] = r->tileLockTop;
      set.locks[1] = r->tileLockBottom;
      set.locks[2] = r->planeLockTop;
      set.locks[3] = r->planeLockBottom;
      set.width16 = r->allocWidth16;
      set.rows16 = r->allocRows16;
      set.fieldSelector = r->fieldSelector;
      kept = true;
    }
  }
  if (kept) {
    // The store owns the buffers now. Pointers left here would let two owners use and free the
    // same memory.
    r->tileBuffer = nullptr;
    for (int p = 1; p < 4; p++) r->plane[p] = nullptr;
    r->tileLockTop = r->tileLockBottom = r->planeLockTop = r->planeLockBottom = nullptr;
  } else {
    FreeHalves(r);
  }
  r->isAllocated.store(0, std::memory_order_release);
}

// Both halves, the overall flags and the border all become pending; borderOnly is the one flag
// that goes to 0.
void HalfPelPlanes_MarkPending(HalfPelPlanes *r) {
  if (!r) return;
  r->tileTopPending.store(1, std::memory_order_release);
  r->tileBottomPending.store(1, std::memory_order_release);
  r->planeTopPending.store(1, std::memory_order_release);
  r->planeBottomPending.store(1, std::memory_order_release);
  r->borderPending.store(1, std::memory_order_release);
  r->borderOnly.store(0, std::memory_order_release);
  r->tilesPending.store(1, std::memory_order_release);
  r->planesPending.store(1, std::memory_order_release);
}

int HalfPelPlanes_EnsureAllocated(HalfPelPlanes *r) {
  if (r->isAllocated.load(std::memory_order_acquire)) return 0;
  int status = 0;
  MutexLock(r->allocLock);
  // Another thread may have finished the allocation while this one waited for the lock; a second
  // allocation would leak the first.
  if (!r->isAllocated.load(std::memory_order_acquire)) {
    status = HalfPelPlanes_Allocate(r, r->framePixels, r->structureCode);
    // Stored last and with release, so a thread that passes the unlocked test above also sees the
    // buffer pointers and sizes. After a failure the flag stays 0.
    if (status == 0) r->isAllocated.store(1, std::memory_order_release);
  }
  MutexUnlock(r->allocLock);
  return status;
}
