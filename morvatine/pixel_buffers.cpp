// Pixel buffers and the pixel-buffer routines (family 0x34). A buffer is
// known by its reference only while it is alive: every routine looks the
// reference up first and answers 0 (or -50 as a status) for one it does not
// know, so a stale or made-up reference is never dereferenced. Each plane
// holds the picture rounded up to a multiple of 16 pixels each way, and the
// padding is filled by replicating the last column and row at every lock.
// An attached object is held by the buffer until it is replaced or the
// buffer goes.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "morvatine/morvatine_internal.h"
#include "morvatine/object_store.h"

namespace {

constexpr uint32_t kMaxSide = 16384;
constexpr int kMaxAttachments = 16;
constexpr int32_t kParamErr = -50;
constexpr int32_t kMemFullErr = -108;

// One sample plane with its own heap block, freed with the plane. `width` and `height` describe
// the picture, while `rowBytes` and `rows` describe the padded block, so the block is `rowBytes` *
// `rows` bytes.
struct Plane {
  uint32_t width;
  uint32_t height;
  uint32_t rowBytes;
  uint32_t rows;         // the height rounded up to a multiple of 16
  uint32_t unitBytes;    // the smallest run of bytes that holds whole pixels
  uint32_t pictureBytes; // of a row, before the padding
  std::unique_ptr<uint8_t[]> pixels;
};

struct Attachment {
  HostRef key;
  HostRef value;
  uint32_t mode;
};

// Owned by the store's map and read or changed under the store's lock. Only the first
// `attachmentCount` entries of `attachments` are in use, and `lockCount` never drops below 0.
struct PixelBuffer {
  uint32_t width;
  uint32_t height;
  uint32_t pixelFormat;
  uint32_t planeCount;  // 1: interleaved pixels in planes[0]; 2: video and alpha planes
  Plane planes[2];
  uint32_t extendedRight;
  uint32_t extendedBottom;
  int lockCount;
  int attachmentCount;
  Attachment attachments[kMaxAttachments];
};

// `lock` guards the map and the fields of each buffer in it. It does not guard the pixels once a
// routine has handed out their address.
struct PixelBufferStore {
  std::mutex lock;
  std::map<HostRef, std::unique_ptr<PixelBuffer>> buffers;
};

// Declared ahead because the overload below calls this one before its definition; without it only
// the PixelBuffer overload would be visible there.
void ReplicateEdges(Plane &plane);

void ReplicateEdges(PixelBuffer &buffer) {
  for (uint32_t i = 0; i < buffer.planeCount; ++i) ReplicateEdges(buffer.planes[i]);
}

// An attachment may be a plain value that the object store does not know. Such a value was never
// retained, so it is not released either.
void ReleaseAttachment(HostRef value) {
  if (MorvatineFindObject(value)) MorvatineReleaseObject(value);
}

PixelBufferStore &Store() {
  static PixelBufferStore store;
  return store;
}

uint32_t BytesPerPixel(uint32_t pixelFormat) {
  return pixelFormat == 0x32767579u /* '2vuy' */ ? 2 : 4;
}

// Adding 15 and clearing the low four bits gives 32 for 17 and leaves 16 at 16.
uint32_t Align16(uint32_t value) { return (value + 15) & ~15u; }

// '2vuy' keeps two pixels in four bytes.
bool MakePlane(Plane &plane, uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
  plane.width = width;
  plane.height = height;
  plane.unitBytes = bytesPerPixel == 2 ? 4 : bytesPerPixel;
  // Rounds the row up to whole units, so an odd '2vuy' width keeps its last pair complete: width 5
  // is 10 bytes, rounded up to 12. The padded row is 16 pixels, or 32 bytes, which leaves 20 bytes
  // for five copies of the last unit.
  plane.pictureBytes = (width * bytesPerPixel + plane.unitBytes - 1) / plane.unitBytes * plane.unitBytes;
  plane.rowBytes = Align16(Align16(width) * bytesPerPixel);
  plane.rows = Align16(height);
  // The trailing parentheses zero the block, and nothrow turns a failed allocation into the false
  // result. At 16384 by 16384 with 4 bytes a pixel the size is 2^30 bytes.
  plane.pixels.reset(new (std::nothrow) uint8_t[size_t(plane.rowBytes) * plane.rows]());
  return plane.pixels != nullptr;
}

void ReplicateEdges(Plane &plane) {
  if (!plane.pixels) return;
  for (uint32_t y = 0; y < plane.height; ++y) {
    uint8_t *row = plane.pixels.get() + size_t(y) * plane.rowBytes;
    // Copies whole units, not single bytes, since a '2vuy' pixel shares its four bytes with its
    // neighbour.
    const uint8_t *last = row + plane.pictureBytes - plane.unitBytes;
    for (uint32_t x = plane.pictureBytes; x + plane.unitBytes <= plane.rowBytes; x += plane.unitBytes)
      std::memcpy(row + x, last, plane.unitBytes);
  }
  // Must follow the loop above: the copied row then already carries its right padding, which fills
  // the bottom right corner too. `height` is at least 1 because creation refuses 0, so the
  // subtraction cannot wrap.
  const uint8_t *lastRow = plane.pixels.get() + size_t(plane.height - 1) * plane.rowBytes;
  for (uint32_t y = plane.height; y < plane.rows; ++y)
    std::memcpy(plane.pixels.get() + size_t(y) * plane.rowBytes, lastRow, plane.rowBytes);
}



// Runs `use` on the live buffer behind `ref` under the store's lock; the
// fallback when there is none.
template <class R, class F>
R WithBuffer(HostRef ref, R fallback, F use) {
  PixelBufferStore &store = Store();
  // Held for the whole of `use`, so the buffer cannot be disposed of midway. The mutex is not
  // recursive: nothing that `use` reaches may come back to the store. R is deduced from the
  // fallback alone, which is why callers write typed zeros such as HostRef(0) or 0u.
  std::lock_guard<std::mutex> guard(store.lock);
  auto it = store.buffers.find(ref);
  return it == store.buffers.end() ? fallback : use(*it->second);
}

// Null for a single-plane buffer, even at index 0, so the plane queries answer 0 there and the
// whole-buffer queries serve it instead.
const Plane *PlaneOf(const PixelBuffer &buffer, uint32_t index) {
  return buffer.planeCount == 2 && index < 2 ? &buffer.planes[index] : nullptr;
}

int32_t S_SetAttachment(HostRef ref, HostRef key, HostRef value, uint32_t mode) {
  return WithBuffer(ref, kParamErr, [&](PixelBuffer &buffer) {
    for (int i = 0; i < buffer.attachmentCount; ++i) {
      if (buffer.attachments[i].key == key) {
        // Retained before the old value is released: when the same object is set again under its
        // key, releasing first could drop its last reference.
        if (MorvatineFindObject(value)) MorvatineRetainObject(value);
        ReleaseAttachment(buffer.attachments[i].value);
        buffer.attachments[i] = {key, value, mode};
        return 0;
      }
    }
    // Tested after the search, so a full table still accepts a new value for a key it holds. A
    // seventeenth distinct key fails here before anything is retained.
    if (buffer.attachmentCount == kMaxAttachments) return kMemFullErr;
    if (MorvatineFindObject(value)) MorvatineRetainObject(value);
    buffer.attachments[buffer.attachmentCount++] = {key, value, mode};
    return 0;
  });
}

// Hands back the stored reference without retaining it, so the buffer's own hold is what keeps the
// object. When the key is missing the answer is 0 and `modeOut` is left untouched.
HostRef S_GetAttachment(HostRef ref, HostRef key, uint32_t *modeOut) {
  return WithBuffer(ref, HostRef(0), [&](PixelBuffer &buffer) {
    for (int i = 0; i < buffer.attachmentCount; ++i) {
      if (buffer.attachments[i].key == key) {
        if (modeOut) *modeOut = buffer.attachments[i].mode;
        return buffer.attachments[i].value;
      }
    }
    return HostRef(0);
  });
}

// Lock and unlock take the address of their result slot, of the buffer
// argument and of the 64-bit flags; unlocking a buffer that is not locked
// fails.
void S_ChangeLock(uint32_t *slot, const HostRef *ref, const uint64_t *flags, int change) {
  // This status stands when `ref` or `flags` is null, and it still reaches the slot if there is
  // one.
  int32_t status = kParamErr;
  if (ref && flags) {
    MorvatineNoteSeen(*ref);
    // The flags are only noted; their value does not alter how the lock or unlock proceeds.
    MorvatineNoteSeen(static_cast<HostWord>(*flags));
    status = WithBuffer(*ref, kParamErr, [change](PixelBuffer &buffer) {
      // With a count of 0 an unlock would give -1, so it is refused and the count stays as it was.
      if (buffer.lockCount + change < 0) return kParamErr;
      // Runs at nested locks as well, so pixels written since the previous lock reach the padding.
      // An unlock leaves the padding alone.
      if (change > 0) ReplicateEdges(buffer);
      buffer.lockCount += change;
      return 0;
    });
  }
  if (slot) *slot = static_cast<uint32_t>(status);
}

void S_Lock(uint32_t *slot, const HostRef *ref, const uint64_t *flags) { S_ChangeLock(slot, ref, flags, 1); }
void S_Unlock(uint32_t *slot, const HostRef *ref, const uint64_t *flags) { S_ChangeLock(slot, ref, flags, -1); }

uint32_t S_QueryWidth(HostRef ref) { return WithBuffer(ref, 0u, [](PixelBuffer &b) { return b.width; }); }
uint32_t S_QueryHeight(HostRef ref) { return WithBuffer(ref, 0u, [](PixelBuffer &b) { return b.height; }); }
// The buffer's pixel format: the compressor takes 32-bit sources by it.
uint32_t S_QueryUnused(HostRef ref) { return WithBuffer(ref, 0u, [](PixelBuffer &b) { return b.pixelFormat; }); }

// The address stays good until the buffer is disposed of, whatever the lock count, because the
// store owns the block. With two planes there is no single base address, and the answer is 0.
HostWord S_QueryBaseAddress(HostRef ref) {
  return WithBuffer(ref, HostWord(0), [](PixelBuffer &b) {
    return b.planeCount == 1 ? reinterpret_cast<HostWord>(b.planes[0].pixels.get()) : HostWord(0);
  });
}

uint32_t S_QueryRowBytes(HostRef ref) {
  return WithBuffer(ref, 0u, [](PixelBuffer &b) { return b.planeCount == 1 ? b.planes[0].rowBytes : 0u; });
}

uint32_t S_QueryPlaneWidth(HostRef ref, uint32_t index) {
  return WithBuffer(ref, 0u, [&](PixelBuffer &b) {
    const Plane *plane = PlaneOf(b, index);
    return plane ? plane->width : 0u;
  });
}

uint32_t S_QueryPlaneHeight(HostRef ref, uint32_t index) {
  return WithBuffer(ref, 0u, [&](PixelBuffer &b) {
    const Plane *plane = PlaneOf(b, index);
    return plane ? plane->height : 0u;
  });
}

HostWord S_QueryPlaneBaseAddress(HostRef ref, uint32_t index) {
  return WithBuffer(ref, HostWord(0), [&](PixelBuffer &b) {
    const Plane *plane = PlaneOf(b, index);
    return plane ? reinterpret_cast<HostWord>(plane->pixels.get()) : HostWord(0);
  });
}

uint32_t S_QueryPlaneRowBytes(HostRef ref, uint32_t index) {
  return WithBuffer(ref, 0u, [&](PixelBuffer &b) {
    const Plane *plane = PlaneOf(b, index);
    return plane ? plane->rowBytes : 0u;
  });
}

// Padding lies only to the right and below, so left and top are 0. Each output pointer may be
// null, and an unknown reference leaves them all unwritten.
int32_t S_QueryExtendedPixels(HostRef ref, uint32_t *left, uint32_t *right, uint32_t *top, uint32_t *bottom) {
  return WithBuffer(ref, kParamErr, [&](PixelBuffer &b) {
    if (left) *left = 0;
    if (right) *right = b.extendedRight;
    if (top) *top = 0;
    if (bottom) *bottom = b.extendedBottom;
    return 0;
  });
}

const MorvatineRoutine kRoutines[] = {
    MORVATINE_ROUTINE(0x00340003, "WVPixelBufferSetAttachment", S_SetAttachment, false),
    MORVATINE_ROUTINE(0x00340004, "WVPixelBufferGetAttachment", S_GetAttachment, false),
    MORVATINE_ROUTINE(0x00340011, "WVPixelBufferLock", S_Lock, true),
    MORVATINE_ROUTINE(0x00340012, "WVPixelBufferUnlock", S_Unlock, true),
    MORVATINE_ROUTINE(0x00340013, "WVPixelBufferQueryWidth", S_QueryWidth, false),
    MORVATINE_ROUTINE(0x00340014, "WVPixelBufferQueryHeight", S_QueryHeight, false),
    MORVATINE_ROUTINE(0x00340015, "WVPixelBufferQueryUnused", S_QueryUnused, false),
    MORVATINE_ROUTINE(0x00340016, "WVPixelBufferQueryBaseAddress", S_QueryBaseAddress, false),
    MORVATINE_ROUTINE(0x00340017, "WVPixelBufferQueryRowBytes", S_QueryRowBytes, false),
    MORVATINE_ROUTINE(0x0034001B, "WVPixelBufferQueryPlaneWidth", S_QueryPlaneWidth, false),
    MORVATINE_ROUTINE(0x0034001C, "WVPixelBufferQueryPlaneHeight", S_QueryPlaneHeight, false),
    MORVATINE_ROUTINE(0x0034001D, "WVPixelBufferQueryPlaneBaseAddress", S_QueryPlaneBaseAddress, false),
    MORVATINE_ROUTINE(0x0034001E, "WVPixelBufferQueryPlaneRowBytes", S_QueryPlaneRowBytes, false),
    MORVATINE_ROUTINE(0x0034001F, "WVPixelBufferQueryExtendedPixels", S_QueryExtendedPixels, false),
};

}  // namespace

// The table refers to the static array above, so it stays valid for the life of the program.
MorvatineRoutineTable MorvatinePixelBufferRoutines() { return {kRoutines, std::size(kRoutines)}; }

HostRef MorvatineCreatePixelBuffer(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t planeCount) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || planeCount < 1 || planeCount > 2)
    return 0;
  auto buffer = std::make_unique<PixelBuffer>();
  buffer->width = width;
  buffer->height = height;
  buffer->pixelFormat = pixelFormat;
  buffer->planeCount = planeCount;
  // The outer remainder turns 16 into 0 for a width that is already a multiple: 100 gives 12,
  // while 96 gives 0.
  buffer->extendedRight = (16 - width % 16) % 16;
  buffer->extendedBottom = (16 - height % 16) % 16;
  // An early return here or below frees the buffer and any plane already made, since nothing has
  // entered the store yet.
  if (!MakePlane(buffer->planes[0], width, height, BytesPerPixel(pixelFormat))) return 0;
  if (planeCount == 2 && !MakePlane(buffer->planes[1], width, height, 1)) return 0;
  // The reference is the buffer's heap address, taken before the pointer is moved. Moving the
  // owner into the map does not move the buffer, so the address still fits.
  const HostRef ref = reinterpret_cast<HostRef>(buffer.get());
  PixelBufferStore &store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  store.buffers.emplace(ref, std::move(buffer));
  return ref;
}

// Attachments are plain references with no destructor, so this has to run before a buffer is
// erased or its objects would stay retained.
static void S_ReleaseAttachments(PixelBuffer &buffer) {
  for (int i = 0; i < buffer.attachmentCount; ++i) ReleaseAttachment(buffer.attachments[i].value);
  buffer.attachmentCount = 0;
}

void MorvatineDisposePixelBuffer(HostRef ref) {
  PixelBufferStore &store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  auto it = store.buffers.find(ref);
  if (it == store.buffers.end()) return;
  S_ReleaseAttachments(*it->second);
  store.buffers.erase(it);
}

// Refreshes the padding without a lock, for pixels written outside a lock and unlock pair; an
// unknown reference does nothing.
void MorvatineReplicatePixelBufferEdges(HostRef ref) {
  WithBuffer(ref, 0, [](PixelBuffer &buffer) {
    ReplicateEdges(buffer);
    return 0;
  });
}

size_t MorvatineLivePixelBuffers() {
  PixelBufferStore &store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  return store.buffers.size();
}

void MorvatineDisposeAllPixelBuffers() {
  PixelBufferStore &store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  // Every buffer gives up its attachments first, as `clear` frees only the buffers and their
  // planes.
  for (auto &entry : store.buffers) S_ReleaseAttachments(*entry.second);
  store.buffers.clear();
}
