/*
 * Locates NAL units in a buffer and writes units out again in several framings. The three position
 * functions split start-code, length-prefixed or atom data into a list whose entries point into
 * the caller's buffer, so that buffer must outlive the list's use. Stripping emulation-prevention
 * bytes happens in place and changes the buffer itself. The write side goes the other way: it puts
 * the prevention bytes back, adds the prefix, and is used for whole lists and for debug dumps. A
 * list must be initialised before its first use, because growing and freeing it look at its
 * pointers.
 */
#include "codec/syntax/nal_units.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"

// Overwrites the pointers without freeing them, so a list that already owns arrays goes through
// Free first. The data pointer and dataSize are not touched.
void NaluPositionList::Init(NaluPositionList *list) {
  list->count = 0;
  list->capacity = 0;
  list->sizes = nullptr;
  list->starts = nullptr;
  list->savedSizes.sizes = nullptr;
  list->savedSizes.valid = 0;
}

// Unlike Grow this drops the old entries: Free runs first, so nothing is copied, and a failed
// allocation leaves the list empty.
int NaluPositionList::Reserve(NaluPositionList *list, int32_t n) {
  if (n <= list->capacity) return kNoErr;
  Free(list);
  return Grow(list, n);
}

int NaluPositionList::Grow(NaluPositionList *list, int32_t n) {
  if (n <= list->capacity) return kNoErr;
  // All three arrays are obtained before the list is changed, so when one allocation fails the old
  // arrays and entries are still intact.
  int32_t *sizes = static_cast<int32_t *>(AlignedAlloc16(size_t(n) * sizeof(int32_t)));
  uint8_t **starts = static_cast<uint8_t **>(AlignedAlloc16(size_t(n) * sizeof(uint8_t *)));
  int32_t *saved = static_cast<int32_t *>(AlignedAlloc16(size_t(n) * sizeof(int32_t)));
  if (!sizes || !starts || !saved) {
    if (sizes) AlignedFree16(sizes);
    if (starts) AlignedFree16(starts);
    if (saved) AlignedFree16(saved);
    DebugFprintf(stderr, "{NaluPositionList::Reserve} ERROR: out of memory, will bail ...\n");
    return kMemFullErr;
  }
  // The whole old capacity is copied, not just count entries: the position functions set count
  // only at their end, so during a scan the entries found so far are not yet counted.
  const size_t kept = list->capacity > 0 ? size_t(list->capacity) : 0;
  if (kept) {
    std::memcpy(sizes, list->sizes, kept * sizeof(int32_t));
    std::memcpy(starts, list->starts, kept * sizeof(uint8_t *));
    if (list->savedSizes.sizes) std::memcpy(saved, list->savedSizes.sizes, kept * sizeof(int32_t));
  }
  // Read before Free, which resets both to 0.
  const int32_t count = list->count;
  const int32_t valid = list->savedSizes.valid;
  Free(list);
  list->sizes = sizes;
  list->starts = starts;
  list->savedSizes.sizes = saved;
  list->savedSizes.valid = valid;
  list->capacity = n;
  list->count = count;
  return kNoErr;
}

void NaluPositionList::Free(NaluPositionList *list) {
  if (list->sizes) AlignedFree16(list->sizes);
  if (list->starts) AlignedFree16(list->starts);
  if (list->savedSizes.sizes) AlignedFree16(list->savedSizes.sizes);
  list->sizes = nullptr;
  list->starts = nullptr;
  list->savedSizes.sizes = nullptr;
  list->savedSizes.valid = 0;
  list->capacity = 0;
  list->count = 0;
}

namespace {

// Room for entry k: the list doubles when it is full.
int RoomFor(NaluPositionList *list, int32_t k) {
  if (k < list->capacity) return kNoErr;
  // Capacity goes 0, 16, 48, 112 and so on, computed in 64 bits so the doubling cannot overflow
  // before the limit test. Grow replaces the arrays, so callers must go through list->starts and
  // list->sizes again afterwards, not through kept pointers.
  const int64_t wanted = 2 * int64_t(list->capacity) + 16;
  if (wanted > 0x3FFFFFFF) return kMemFullErr;
  return NaluPositionList::Grow(list, int32_t(wanted));
}

}  // namespace

// Works in place: write never passes read, so no unread byte is overwritten. For 00 00 03 01 the
// stretch before the 03 sets zeros to 2, the 03 is dropped, the 01 moves down, and the result is 3
// bytes, 00 00 01.
uint32_t StripPreventionEmulationBytes(uint8_t *bytes, uint32_t size) {
  if (size == 0) return 0;
  // From one byte 03 to the next: the bytes between are moved down whole,
  // and a 03 goes when exactly two zeros come before it since the last
  // non-zero byte or the last 03 taken out.
  uint32_t read = 0, write = 0, zeros = 0;
  while (read < size) {
    const void *hit = memchr(bytes + read, 0x03, size - read);
    const uint32_t end = hit ? uint32_t(static_cast<const uint8_t *>(hit) - bytes) : size;
    const uint32_t length = end - read;
    if (length > 0) {
      // The ranges may overlap, hence memmove; until the first removal the bytes are already in
      // place.
      if (write != read) memmove(bytes + write, bytes + read, length);
      write += length;
      read = end;
      uint32_t trailing = 0;
      while (trailing < length && trailing < 3 && bytes[write - 1 - trailing] == 0) ++trailing;
      // A stretch made only of zeros continues the earlier run. In 00 00 03 00 00 03 the zero kept
      // after the first removal counts 1, the next stretch makes it 2, and the second 03 goes too.
      // The cap at 3 is enough to tell exactly two from more.
      zeros = trailing == length ? zeros + trailing : trailing;
      if (zeros > 3) zeros = 3;
    }
    if (read == size) break;
    ++read;  // the 03 at end
    if (zeros == 2) {
      zeros = 0;
      if (read == size) return write;
      // The byte after a removed 03 is kept whatever it is.
      const uint8_t b = bytes[read++];
      bytes[write++] = b;
      zeros = b ? 0 : 1;
    } else {
      bytes[write++] = 0x03;
      zeros = 0;
    }
  }
  if (write < size) memset(bytes + write, 0, size - write);
  return write;
}

// Splits a start-code stream; the opening start code is optional. For 00 00 01 67 AA 00 00 00 01
// 68 the scan begins at 67, finds the 01 at offset 5 with 3 zeros before it, and closes the first
// unit at 6 - 3 - 1 = 2 bytes. The second unit is the single byte 68.
int PositionRBSPsFromNALUs(NaluPositionList *list, int strip) {
  if (list->dataSize < 1 || !list->data) {
    list->count = 0;
    return kErrBadInput;
  }
  if (RoomFor(list, 0) != kNoErr) {
    DebugFprintf(stderr, "{PositionRBSPsFromNALUs} ERROR: too many NALUs, will bail on err ... \n");
    list->count = 0;
    return kMemFullErr;
  }
  uint8_t *p = list->data;
  uint32_t size = uint32_t(list->dataSize);
  if (size >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) {
    p += 3;
    size -= 3;
  } else if (size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) {
    p += 4;
    size -= 4;
  }
  list->starts[0] = p;
  int32_t k = 1;
  // A start code is a 01 byte after at least two zeros of the current unit;
  // the search goes from one 01 byte to the next.
  uint32_t unitBegin = 0;
  uint32_t i = 0;
  while (i < size) {
    const void *hit = memchr(p + i, 0x01, size - i);
    if (!hit) break;
    const uint32_t j = uint32_t(static_cast<const uint8_t *>(hit) - p);
    // Counting back stops at the start of the current unit, so no byte before p is read and no
    // zero of an earlier unit is counted.
    uint32_t zeros = 0;
    while (j - zeros > unitBegin && p[j - zeros - 1] == 0) ++zeros;
    i = j + 1;
    // With fewer than two zeros before it, the 01 is payload and the search goes on behind it.
    if (zeros < 2) continue;
    if (i >= size) {
      DebugFprintf(stderr, "{PositionRBSPsFromNALUs} ERROR: i >= size, will bail on err ... \n");
      return kErrBadInput;
    }
    // The zeros of the start code (and any trailing zeros before it) and the
    // 01 belong to no unit. A unit left empty is replaced by the next one.
    int32_t previousSize = int32_t((p + i) - list->starts[k - 1]) - int32_t(zeros) - 1;
    if (previousSize <= 0) {
      list->starts[k - 1] = p + i;
    } else {
      if (RoomFor(list, k) != kNoErr) {
        DebugFprintf(stderr, "{PositionRBSPsFromNALUs} ERROR: too many NALUs, will bail on err ... \n");
        list->count = 0;
        return kMemFullErr;
      }
      list->sizes[k - 1] = previousSize;
      list->starts[k] = p + i;
      ++k;
    }
    unitBegin = i;
  }
  // The last unit runs to the end of the data, trailing zeros included.
  list->sizes[k - 1] = int32_t((p + size) - list->starts[k - 1]);
  // Happens only when the buffer is nothing but its opening start code; a later start code at the
  // very end has already returned an error above.
  if (list->sizes[k - 1] == 0) --k;  // the data ended with a start code
  list->count = k;
  // Stripping waits until all units are found: removing the 03 from 00 00 03 01 earlier would
  // produce a false start code for the scan.
  if (strip) {
    for (int32_t u = 0; u < k; ++u)
      list->sizes[u] = int32_t(StripPreventionEmulationBytes(list->starts[u], uint32_t(list->sizes[u])));
  }
  return kNoErr;
}

// Walks big-endian length prefixes of 1, 2 or 4 bytes. maxNumBytesInNALU limits the sample as a
// whole. Stripping shortens the units but leaves the prefixes in the buffer as they were, which is
// why the stripped sizes are saved for a later pass over the same sample.
int PositionRBSPsFromWrappedNALUs_NoStartCode(NaluPositionList *list, int lengthSize,
                                              int32_t maxNumBytesInNALU, int strip,
                                              int restoreSaved) {
  if (list->dataSize <= 0 || list->dataSize > maxNumBytesInNALU || !list->data) {
    DebugFprintf(stderr,
                 "{PositionRBSPsFromWrappedNALUs_NoStartCode}  size <= 0 | size > maxNumBytesInNALU | "
                 "dataPtr == NULL : will bail ...\n");
    list->count = 0;
    return kErrBadInput;
  }
  if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) {
    list->count = 0;
    return kErrBadInput;
  }
  uint8_t *p = list->data;
  const uint32_t size = uint32_t(list->dataSize);
  uint32_t pos = 0;
  int32_t k = 0;
  while (pos < size) {
    // The prefix itself must lie in the sample, and the length is compared as
    // an unsigned count with the bytes left after it.
    if (size - pos < uint32_t(lengthSize)) {
      DebugFprintf(stderr,
                   "{PositionRBSPsFromWrappedNALUs_NoStartCode} dataPtr + naluBytes > kDataEndPtr: will bail ...\n");
      list->count = 0;
      return kErrBadInput;
    }
    uint32_t length = 0;
    // Most significant byte first: 01 02 gives 258.
    for (int b = 0; b < lengthSize; ++b) length = (length << 8) | p[pos + b];
    pos += uint32_t(lengthSize);
    // Compared with the bytes left rather than by adding to pos, since a 4-byte length near 2^32
    // would wrap the sum.
    if (length > size - pos) {
      DebugFprintf(stderr,
                   "{PositionRBSPsFromWrappedNALUs_NoStartCode} dataPtr + naluBytes > kDataEndPtr: will bail ...\n");
      list->count = 0;
      return kErrBadInput;
    }
    if (length == 0) continue;  // an empty unit has not even a header byte
    if (RoomFor(list, k) != kNoErr) {
      list->count = 0;
      return kMemFullErr;
    }
    list->starts[k] = p + pos;
    list->sizes[k] = int32_t(length);
    pos += length;
    ++k;
  }
  list->count = k;
  // Grow sizes this array along with the other two, so index u fits here whenever it fits in
  // list->sizes.
  NaluSavedSizes *saved = &list->savedSizes;
  if (strip) {
    for (int32_t u = 0; u < k; ++u) {
      list->sizes[u] = int32_t(StripPreventionEmulationBytes(list->starts[u], uint32_t(list->sizes[u])));
      saved->sizes[u] = list->sizes[u];
    }
    saved->valid = 1;
  } else if (saved->valid && restoreSaved == 1) {
    // Entries are matched by index alone, so the sample must be the one that was stripped before,
    // with its units in the same order.
    for (int32_t u = 0; u < k; ++u) {
      // A saved size never exceeds the stored size of the same unit.
      if (saved->sizes[u] <= list->sizes[u]) list->sizes[u] = saved->sizes[u];
    }
    // The saved sizes serve one pass; another restore needs a new stripping pass first.
    saved->valid = 0;
  }
  return kNoErr;
}

// Each atom is a 4-byte big-endian size that includes the 8-byte head, the tag, then the unit. A
// size of 29 therefore yields a 21-byte unit. Nothing is stripped, as the atoms hold units without
// prevention bytes.
int PositionRBSPsFromWrappedRBSPAtoms(NaluPositionList *list) {
  if (list->dataSize <= 0 || !list->data) {
    list->count = 0;
    return kErrBadInput;
  }
  uint8_t *p = list->data;
  const uint32_t size = uint32_t(list->dataSize);
  uint32_t pos = 0;
  int32_t k = 0;
  while (pos < size) {
    if (size - pos < 8 || memcmp(p + pos + 4, "rzjv", 4) != 0) {
      // Foreign bytes end the list; the atoms before them are kept.
      if (k < list->capacity) {
        // The null entry behind the last unit is not counted in count.
        list->starts[k] = nullptr;
        list->sizes[k] = 0;
      }
      list->count = k;
      return kNoErr;
    }
    uint32_t atomSize = (uint32_t(p[pos]) << 24) | (uint32_t(p[pos + 1]) << 16) |
                        (uint32_t(p[pos + 2]) << 8) | p[pos + 3];
    // A size below 8 could not cover its own head, and a size of 0 would keep the loop at the same
    // position forever.
    if (atomSize < 8 || atomSize > size - pos) {
      DebugFprintf(stderr, "{PositionRBSPsFromWrappedRBSPAtoms} ERROR: bad atom size, will bail ...\n");
      list->count = 0;
      return kErrBadInput;
    }
    if (atomSize > 8 && RoomFor(list, k) != kNoErr) {
      list->count = 0;
      return kMemFullErr;
    }
    if (atomSize > 8) {  // an empty atom carries no unit
      list->starts[k] = p + pos + 8;
      list->sizes[k] = int32_t(atomSize - 8);
      ++k;
    }
    pos += atomSize;
  }
  list->count = k;
  return kNoErr;
}

// Allows 1024 bytes for each unit of width times height, so 120 by 68 gives 8355840; larger
// results are held at INT32_MAX, and sizes that are not positive give 0.
int32_t GetMaxNumBytesInNALU(int32_t widthInMbs, int32_t heightInMapUnits) {
  if (widthInMbs <= 0 || heightInMapUnits <= 0) return 0;
  int64_t bytes = int64_t(widthInMbs) * heightInMapUnits * 1024;
  return bytes > INT32_MAX ? INT32_MAX : int32_t(bytes);
}

// Upper bound for sizing a buffer before WriteNALU: a 10-byte unit needs at most 4 + 10 + 5 + 1 =
// 20 bytes. The sum stays within 32 bits for any positive int32_t size, which is what DumpNALUData
// passes.
uint32_t MaxNALUWrittenSize(uint32_t unitSize) {
  // Prefix of at most 4 bytes, and at most one 03 for every two payload bytes.
  return 4 + unitSize + unitSize / 2 + 1;
}

namespace {

// Header byte, then the payload with an 03 before any 00..03 that follows two
// zero bytes. Returns the bytes written at dst, or -1 when capacity runs out.
int64_t S_WriteEmulationPrevented(uint8_t *dst, uint64_t capacity, const uint8_t *unit, uint32_t unitSize) {
  uint64_t w = 0;
  if (capacity < 1) return -1;
  dst[w++] = unit[0];
  int zeros = 0;
  for (uint32_t i = 1; i < unitSize; ++i) {
    uint8_t b = unit[i];
    // The unit 65 00 00 00 01 becomes 65 00 00 03 00 01. A payload 03 after two zeros is escaped
    // as well, or StripPreventionEmulationBytes would take it for an inserted one.
    if (zeros == 2 && b <= 0x03) {
      if (w >= capacity) return -1;
      dst[w++] = 0x03;
      zeros = 0;
    }
    if (w >= capacity) return -1;
    dst[w++] = b;
    zeros = b ? 0 : zeros + 1;
  }
  return int64_t(w);
}

}  // namespace

int32_t WriteRBSPAtom(uint8_t *destination, uint32_t capacity, const uint8_t *unit, uint32_t unitSize) {
  if (!destination || !unit || unitSize == 0) return kErrBadInput;
  // The first test keeps the sum in the second from wrapping and the returned size within int32_t.
  if (unitSize > 0x7FFFFFFFu - kRBSPAtomHeadBytes || capacity < unitSize + kRBSPAtomHeadBytes) {
    DebugFprintf(stderr, "{WriteNALU} ERROR: destination too small, will bail ...\n");
    return kErrBadInput;
  }
  const uint32_t atomBytes = unitSize + kRBSPAtomHeadBytes;
  for (uint32_t b = 0; b < 4; ++b) destination[b] = uint8_t(atomBytes >> (8 * (3 - b)));
  memcpy(destination + 4, "rzjv", 4);
  memcpy(destination + kRBSPAtomHeadBytes, unit, unitSize);
  return int32_t(atomBytes);
}

// Writes one unit with prefix and prevention bytes and returns the total, or a negative value on
// error. The prefix is filled in last for length framings, because the body length is known only
// after the escaping, so a failed call may leave part of the unit in destination.
int32_t WriteNALU(uint8_t *destination, uint32_t capacity, const uint8_t *unit, uint32_t unitSize,
                  JVTLibCompressedDataFormat format) {
  if (!destination || !unit || unitSize == 0) return kErrBadInput;
  if (format == kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom) return WriteRBSPAtom(destination, capacity, unit, unitSize);
  uint32_t prefix = 4;
  if (format == kJVTLibCompressedDataFormat_NALU_Length1) prefix = 1;
  else if (format == kJVTLibCompressedDataFormat_NALU_Length2) prefix = 2;
  else if (format != kJVTLibCompressedDataFormat_NALU_Length4 &&
           format != kJVTLibCompressedDataFormat_NALU_With_StartCode)
    DebugFprintf(stderr,
                 "{WriteNALU} un-supported format %u, will treat as kJVTLibCompressedDataFormat_NALU_With_StartCode=%d\n",
                 format, int(kJVTLibCompressedDataFormat_NALU_With_StartCode));
  if (capacity < prefix) return kErrBadInput;
  const bool lengthPrefixed = format >= kJVTLibCompressedDataFormat_NALU_Length1 &&
                              format <= kJVTLibCompressedDataFormat_NALU_Length4;
  if (lengthPrefixed) {
    // Placeholder bytes, overwritten once the body has been written and its length fits.
    memset(destination, 0x88, prefix);
  } else {
    destination[0] = 0;
    destination[1] = 0;
    destination[2] = 0;
    destination[3] = 1;
  }
  int64_t body = S_WriteEmulationPrevented(destination + prefix, capacity - prefix, unit, unitSize);
  if (body < 0) {
    DebugFprintf(stderr, "{WriteNALU} ERROR: destination too small, will bail ...\n");
    return kErrBadInput;
  }
  if (lengthPrefixed) {
    // A body of 300 bytes behind a 1-byte prefix would be stored as 44, so lengths the prefix
    // cannot hold are refused.
    const uint64_t maxLength = prefix == 1 ? 0xFFu : prefix == 2 ? 0xFFFFu : 0x7FFFFFFFu;
    if (uint64_t(body) > maxLength) {
      DebugFprintf(stderr, "{WriteNALU} ERROR: unit of %lld bytes too long for a %u-byte length, will bail ...\n",
                   static_cast<long long>(body), prefix);
      return kErrBadInput;
    }
    for (uint32_t b = 0; b < prefix; ++b) destination[b] = uint8_t(uint64_t(body) >> (8 * (prefix - 1 - b)));
  }
  // The body may fit in int32_t while body plus prefix does not; the start-code framing has had no
  // length test before this one.
  if (uint64_t(body) + prefix > 0x7FFFFFFFu) return kErrBadInput;
  return int32_t(body + prefix);
}

int32_t WriteNALUWithStartCode(const uint8_t *unit, uint32_t unitSize, uint8_t *destination, uint32_t capacity) {
  return WriteNALU(destination, capacity, unit, unitSize, kJVTLibCompressedDataFormat_NALU_With_StartCode);
}

int JVTLibCompWriteEncodedNALUs(const NaluPositionList *list, JVTLibCompressedDataFormat format,
                                int32_t *outSize, uint8_t *destination, uint32_t capacity) {
  if (!list || !outSize) return kErrBadInput;
  // Here the list's data is already in atom form and is copied whole; the entries of the list are
  // not looked at.
  if (format == kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom) {
    if (list->dataSize < 0 || uint32_t(list->dataSize) > capacity ||
        (list->dataSize > 0 && (!list->data || !destination)))
      return kErrBadInput;
    if (list->dataSize > 0) memcpy(destination, list->data, size_t(list->dataSize));
    *outSize = list->dataSize;
    return kNoErr;
  }
  if (format == 1 || format > kJVTLibCompressedDataFormat_NALU_Length4) return kErrBadInput;
  uint64_t total = 0;
  for (int32_t u = 0; u < list->count; ++u) {
    // WriteNALU rejects an empty unit, so one such entry would otherwise fail the whole list.
    if (list->sizes[u] <= 0) continue;
    // WriteNALU never returns more than the room it was given, so total stays within capacity and
    // the subtraction cannot wrap.
    int32_t n = WriteNALU(destination + total, capacity - uint32_t(total), list->starts[u],
                          uint32_t(list->sizes[u]), format);
    if (n < 0) return kErrBadInput;
    total += uint32_t(n);
  }
  *outSize = int32_t(total);
  return kNoErr;
}

int OpenNALUDumpFile(int kind, const char *folder, FILE **file) {
  if (!file) return kParamErr;
  // A file that is already open is kept, so calling this before each dump is harmless.
  if (*file) return kNoErr;
  if (!folder || !folder[0] || kind < 0 || kind > 2) return kParamErr;
  char name[64];
  if (kind == 2) {
    snprintf(name, sizeof(name), "JVTDump.26l");
  } else {
    char when[32];
    const time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    strftime(when, sizeof(when), "%a %b %d %H:%M:%S %Y", &parts);
    snprintf(name, sizeof(name), kind == 0 ? "JVTDeco_%s.26l" : "JVTComp_%s.26l", when);
  }
  for (char *c = name; *c; ++c)
    if (*c == ' ' || *c == ':') *c = '_';
  char path[4096];
  // snprintf returns the length it wanted to write, so a path that would be cut short is refused
  // instead of opened.
  if (snprintf(path, sizeof(path), "%s/%s", folder, name) >= int(sizeof(path))) return kParamErr;
  // A new file only: what already stands at the name (an earlier dump, a
  // link) is left alone.
  *file = CreateNewFileForWriting(path);
  if (!*file) {
    DebugFprintf(stderr, "cannot open dump file for write (%s)\n", path);
    return kErrBadInput;
  }
  return kNoErr;
}

// Takes over the file: it is closed on every path once it is known to be non-null, so the caller
// must not use or close it afterwards.
int DumpNALUData(uint8_t *const *starts, const int32_t *sizes, int32_t count, FILE *file) {
  if (!file) return kErrBadInput;
  if (count <= 0) {
    DebugFprintf(stderr, "DumpNALUData: num == 0 \n");
    fclose(file);
    return kNoErr;
  }
  uint64_t capacity = 512 * 1024;
  uint8_t *staging = static_cast<uint8_t *>(JvtMalloc(size_t(capacity)));
  if (!staging) {
    fclose(file);
    return kMemFullErr;
  }
  uint64_t used = 0;
  int err = kNoErr;
  for (int32_t i = 0; i < count && err == kNoErr; ++i) {
    if (sizes[i] <= 0) continue;
    const uint64_t need = MaxNALUWrittenSize(uint32_t(sizes[i]));
    // Doubles until the worst case for this unit fits: with nothing staged, a need of 600000 takes
    // 524288 to 1048576. Growth ends at 2^30, since the next doubling exceeds the limit.
    while (used + need > capacity && err == kNoErr) {
      DebugFprintf(stderr, "DumpNALUData(): maxUnitSize(%d) reached! increase to %d.\n", int(capacity), int(2 * capacity));
      uint8_t *grown = capacity * 2 <= 0x7FFFFFFFu ? static_cast<uint8_t *>(JvtMalloc(size_t(capacity * 2))) : nullptr;
      if (!grown) {
        err = kMemFullErr;
        break;
      }
      memcpy(grown, staging, size_t(used));
      JvtFree(staging);
      staging = grown;
      capacity *= 2;
    }
    if (err != kNoErr) break;
    const int32_t n = WriteNALUWithStartCode(starts[i], uint32_t(sizes[i]), staging + used, uint32_t(capacity - used));
    if (n < 0) err = kErrBadInput;
    else used += uint32_t(n);
  }
  // Written in one piece after all units are staged, so an error on any unit leaves the file
  // without data from this call.
  if (err == kNoErr && fwrite(staging, 1, size_t(used), file) != size_t(used)) err = kErrBadInput;
  JvtFree(staging);
  fclose(file);
  return err;
}
