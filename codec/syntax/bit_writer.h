// Bit writer of the encoder: appends bit fields, most significant bit first,
// to a byte buffer that its owner provides. The byte still being filled lives
// in a 32-bit cache and every write stores the whole cache over the buffer, so
// the writer never reads the buffer and can be rewound to any earlier state by
// restoring a snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct BitWriter {
  uint8_t *start;        // first byte of the output buffer; fixed after Init
  uint32_t size;         // unused by the writer (the reader's size fields)
  uint32_t trimmedSize;  // unused by the writer
  uint8_t *current;      // byte that holds the next bit to write
  uint32_t cache;        // bits written from the first bit of `current` on, left-aligned
  uint8_t bitPos;        // bits of the byte at `current` already written, 0..7

  // One past the last byte the writer may store into, or null when the owner
  // sized the buffer itself (every store then writes 4 bytes at `current`, so
  // such a buffer needs 3 spare bytes beyond the last byte that takes bits).
  uint8_t *end;
  // Sticky: set when a bit fell at or beyond `end`. Such bits are dropped, but
  // the position still advances, so bit counts stay right.
  uint8_t overflow;

  // Unbounded writer over `buffer`.
  static void Init(uint8_t *buffer, BitWriter *writer);
  // Writer that never stores outside buffer[0 .. capacity).
  static void Init(uint8_t *buffer, size_t capacity, BitWriter *writer);
};

// The state a trial encode saves and restores to undo its writes.
struct BitWriterSnapshot {
  uint8_t *current;
  uint32_t cache;
  uint8_t bitPos;
  uint8_t overflow;
};

inline BitWriterSnapshot BitWriterSave(const BitWriter *writer) {
  return {writer->current, writer->cache, writer->bitPos, writer->overflow};
}

inline void BitWriterRestore(BitWriter *writer, const BitWriterSnapshot &snapshot) {
  writer->current = snapshot.current;
  writer->cache = snapshot.cache;
  writer->bitPos = snapshot.bitPos;
  writer->overflow = snapshot.overflow;
}

// Bits written since `start`.
inline size_t BitWriterBitsWritten(const BitWriter *writer) {
  return 8 * static_cast<size_t>(writer->current - writer->start) + writer->bitPos;
}

// Bytes from `start` to `current`; the unit's length once the writer is byte aligned.
inline size_t BitWriterBytesWritten(const BitWriter *writer) {
  return static_cast<size_t>(writer->current - writer->start);
}

// Store of the cache near the end of a bounded buffer (out of line: rare).
void BitWriterStoreNearEnd(BitWriter *writer, unsigned bitsAfterWrite);

// Merges the low n bits of value into the cache, 1 <= n <= 32 - bitPos.
inline void BitWriterMerge(BitWriter *writer, uint32_t value, unsigned n) {
  const uint32_t masked = value & static_cast<uint32_t>((uint64_t{1} << n) - 1);
  uint32_t cache = writer->cache | (masked << (32 - writer->bitPos - n));
  writer->cache = cache;
  const unsigned pos = writer->bitPos + n;
  if (writer->end == nullptr ||
      reinterpret_cast<uintptr_t>(writer->end) >= reinterpret_cast<uintptr_t>(writer->current) + 4) {
    const uint32_t bigEndian = __builtin_bswap32(cache);
    std::memcpy(writer->current, &bigEndian, 4);
  } else {
    BitWriterStoreNearEnd(writer, pos);
  }
  const unsigned k = pos >> 3;
  writer->current += k;
  writer->cache = k >= 4 ? 0 : cache << (8 * k);
  writer->bitPos = static_cast<uint8_t>(pos & 7);
}

// Writes the low n bits of value, 0 <= n <= 32, at any bit position.
inline void PutBits(BitWriter *writer, uint32_t value, unsigned n) {
  if (n == 0) return;
  if (n <= 25) {  // 32 - bitPos >= 25 always holds
    BitWriterMerge(writer, value, n);
    return;
  }
  BitWriterMerge(writer, value >> 16, n - 16);
  BitWriterMerge(writer, value & 0xFFFF, 16);
}

// Writes n zero bits, 0 <= n <= 32.
inline void WriteZeroBits(BitWriter *writer, unsigned n) { PutBits(writer, 0, n); }

// ue(v) and se(v) codes longer than 25 bits (codeNum above 8190).
void WriteExpGolombLong(BitWriter *writer, uint64_t codeNumPlus1);

// Unsigned Exp-Golomb ue(v) of any 32-bit codeNum.
inline void WriteUE(BitWriter *writer, uint32_t codeNum) {
  if (codeNum <= 8190) {
    const uint32_t v = codeNum + 1;
    const unsigned m = 31 - static_cast<unsigned>(__builtin_clz(v));
    BitWriterMerge(writer, v, 2 * m + 1);
    return;
  }
  WriteExpGolombLong(writer, uint64_t{codeNum} + 1);
}

// Signed Exp-Golomb se(v) of any 32-bit value: 2v - 1 for v > 0, -2v otherwise.
inline void WriteSE(BitWriter *writer, int32_t value) {
  const int64_t v = value;
  const uint64_t codeNum = v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v);
  if (codeNum <= 8190) {
    WriteUE(writer, static_cast<uint32_t>(codeNum));
    return;
  }
  WriteExpGolombLong(writer, codeNum + 1);
}

// te(v): one inverted bit when the element's range is 1, else ue(v).
inline void WriteTE(BitWriter *writer, uint32_t value, uint32_t range) {
  if (range == 1) {
    BitWriterMerge(writer, 1 - (value & 1), 1);
    return;
  }
  WriteUE(writer, value);
}

// rbsp_trailing_bits: a 1 bit, then zero bits up to the byte boundary; the
// writer moves to the next byte with cache and bit position 0.
void WriteTrailingBits(BitWriter *writer);
