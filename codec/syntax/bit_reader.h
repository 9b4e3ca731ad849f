// The decoder's bit reader over one NAL unit whose emulation-prevention bytes
// are already removed. The reader starts on the NAL header byte.
//
// Every read is bounded by the unit: bytes at or past `start + size` read as
// zero and never touch memory, so a parser that runs past the end sees zeros
// and finds the overrun with BitstreamOverrun() at its next check point. The
// position never moves more than kBitstreamOverrunSlack bytes past the end.
#pragma once

#include <cstdint>
#include <cstring>

struct Bitstream {
  const uint8_t *start;   // first byte of the unit (the NAL header byte)
  uint32_t size;          // bytes of the unit
  uint32_t trimmedSize;   // size less trailing zero bytes (0 for an all-zero unit)
  const uint8_t *current; // byte holding the next unread bit
  uint32_t window;        // the 32 bits from the next unread bit on, big-endian
  uint8_t bitOffset;      // bits of *current already read, 0..7, from the MSB

  static void Init(const uint8_t *data, uint32_t size, Bitstream *bitstream);
};

// How far the position may run past the end before it is pinned there.
constexpr uint32_t kBitstreamOverrunSlack = 8;

// 1 when syntax data other than rbsp_trailing_bits remain at the position.
uint32_t more_rbsp_data(const Bitstream *bitstream);

// Big-endian 32 bits at byte position `pos` of the unit; bytes past the end
// read as zero.
inline uint32_t BitstreamLoadWord(const Bitstream *bs, uint32_t pos) {
  const uint8_t *p = bs->start + pos;
  if (pos <= bs->size && bs->size - pos >= 4)
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  uint32_t word = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    word <<= 8;
    if (pos + i < bs->size) word |= p[i];
  }
  return word;
}

// Bits consumed so far.
inline uint64_t BitstreamBitPosition(const Bitstream *bs) {
  return uint64_t(bs->current - bs->start) * 8 + bs->bitOffset;
}

// True once the reader has consumed more bits than the unit holds.
inline bool BitstreamOverrun(const Bitstream *bs) {
  return BitstreamBitPosition(bs) > uint64_t(bs->size) * 8;
}

// Bits left in the unit (0 after an overrun).
inline uint64_t BitstreamBitsLeft(const Bitstream *bs) {
  uint64_t pos = BitstreamBitPosition(bs);
  uint64_t end = uint64_t(bs->size) * 8;
  return pos < end ? end - pos : 0;
}

// Moves the position on by k bits and reloads the window.
inline void BitstreamSkipBits(Bitstream *bs, uint64_t k) {
  if (k < 32) {  // common case: the new window lies wholly inside the unit
    const uint32_t offset = bs->bitOffset + uint32_t(k);
    const uint32_t bytePos = uint32_t(bs->current - bs->start) + (offset >> 3);
    if (uint64_t(bytePos) + 4 <= bs->size) {
      const uint8_t *p = bs->start + bytePos;
      bs->current = p;
      bs->bitOffset = uint8_t(offset & 7);
      bs->window = ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]) << bs->bitOffset;
      return;
    }
  }
  uint64_t pos = BitstreamBitPosition(bs) + k;
  uint64_t limit = (uint64_t(bs->size) + kBitstreamOverrunSlack) * 8;
  if (pos > limit) pos = limit;
  bs->current = bs->start + (pos >> 3);
  bs->bitOffset = uint8_t(pos & 7);
  bs->window = BitstreamLoadWord(bs, uint32_t(pos >> 3)) << bs->bitOffset;
}

// u(n) for 0 <= n <= 25: the window always holds at least 25 valid bits.
inline uint32_t BitstreamReadBits(Bitstream *bs, int n) {
  if (n <= 0) return 0;
  uint32_t value = bs->window >> (32 - n);
  BitstreamSkipBits(bs, uint32_t(n));
  return value;
}

// The next n bits (0 <= n <= 25) without moving.
inline uint32_t BitstreamPeekBits(const Bitstream *bs, int n) {
  return n <= 0 ? 0 : bs->window >> (32 - n);
}

inline uint32_t BitstreamReadFlag(Bitstream *bs) { return BitstreamReadBits(bs, 1); }

// u(n) for 0 <= n <= 32: lengths of 26 bits or more are read as the high
// n - 16 bits, then 16 bits.
inline uint32_t BitstreamReadLong(Bitstream *bs, int n) {
  if (n <= 25) return BitstreamReadBits(bs, n);
  uint32_t high = BitstreamReadBits(bs, n - 16);
  uint32_t low = BitstreamReadBits(bs, 16);
  return (high << 16) | low;
}

// The long codes of BitstreamReadUe (more than 12 leading zeros).
uint32_t BitstreamReadUeLong(Bitstream *bs);

// ue(v), exact for every code up to 32 bits of info (codeNum up to 2^32 - 2).
// A run of 32 or more zero bits is no valid code: it pins the position past
// the end (so BitstreamOverrun() reports it) and yields 0xFFFFFFFF.
inline uint32_t BitstreamReadUe(Bitstream *bs) {
  uint32_t w = bs->window;
  if (w >= 0x00080000u) {  // lz <= 12: the whole code (<= 25 bits) is in the window
    int lz = __builtin_clz(w);
    uint32_t codeLen = 2 * lz + 1;
    uint32_t value = (w >> (32 - codeLen)) - 1;
    BitstreamSkipBits(bs, codeLen);
    return value;
  }
  return BitstreamReadUeLong(bs);
}

// se(v) from the exact ue(v): codeNum k maps to (k + 1) / 2 when odd, -(k / 2)
// when even.
inline int32_t BitstreamReadSe(Bitstream *bs) {
  uint32_t k = BitstreamReadUe(bs);
  if (k & 1) return int32_t((uint64_t(k) + 1) >> 1);
  return -int32_t(k >> 1);
}

// Moves to the next byte boundary (no move when already on one).
inline void BitstreamByteAlign(Bitstream *bs) {
  if (bs->bitOffset) BitstreamSkipBits(bs, 8u - bs->bitOffset);
}

// rbsp_trailing_bits: the stop bit, then the alignment bits.
inline void BitstreamTrailingBits(Bitstream *bs) {
  BitstreamSkipBits(bs, 1);
  BitstreamByteAlign(bs);
}

// A ue(v) read at bit position `pos` of a unit, and the position after it
// (pinned as the record's reads pin it).
struct BitstreamUeAt {
  uint32_t value;
  uint64_t pos;
};
BitstreamUeAt BitstreamReadUeAt(const uint8_t *start, uint32_t size, uint64_t pos);

// The reader state copied into locals for a run of elements on a hot path:
// a 64-bit cache that always holds at least 32 unread bits, refilled with one
// 8-byte load when it runs low instead of a 4-byte load after every element.
// Reads give the same values as the element reads above and Store() leaves
// the record exactly where they would have: bytes at or past the end read as
// zero, and the stored position is pinned kBitstreamOverrunSlack bytes past
// the end (the cursor itself may run further; it only ever sees zeros there).
struct BitstreamCursor {
  const uint8_t *start;
  uint32_t size;
  uint64_t pos;          // bit position of the top bit of cache
  uint64_t refillAfter;  // past this position fewer than 32 unread bits are held
  uint64_t cache;        // the unread bits loaded by the last refill, from the top; zeros below

  explicit BitstreamCursor(const Bitstream *bs)
      : start(bs->start), size(bs->size), pos(BitstreamBitPosition(bs)), refillAfter(0), cache(0) {
    Refill();
  }

  void Refill() {
    const uint64_t byte = pos >> 3;
    const uint32_t shift = uint32_t(pos & 7);
    uint64_t word = 0;
    if (byte + 8 <= size) {
      std::memcpy(&word, start + byte, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      word = __builtin_bswap64(word);
#endif
    } else {
      for (uint64_t i = 0; i < 8; ++i) word = (word << 8) | (byte + i < size ? start[byte + i] : 0u);
    }
    cache = word << shift;
    // 64 - shift bits are held; at least 32 remain up to this position.
    refillAfter = pos + 32 - shift;
  }

  // The next 32 bits without moving.
  uint32_t Peek32() const { return uint32_t(cache >> 32); }

  // Moves on by n bits, 0 <= n <= 32.
  void Skip(uint32_t n) {
    cache <<= n;
    pos += n;
    if (pos > refillAfter) Refill();
  }

  // u(n) for 0 <= n <= 32.
  uint32_t ReadBits(uint32_t n) {
    if (n == 0) return 0;
    const uint32_t value = uint32_t(cache >> (64 - n));
    Skip(n);
    return value;
  }

  uint32_t ReadFlag() {
    const uint32_t value = uint32_t(cache >> 63);
    Skip(1);
    return value;
  }

  // ue(v) as BitstreamReadUe.
  uint32_t ReadUe() {
    const uint32_t w = Peek32();
    if (w >= 0x00080000u) {
      const uint32_t lz = uint32_t(__builtin_clz(w));
      const uint32_t codeLen = 2 * lz + 1;
      Skip(codeLen);
      return (w >> (32 - codeLen)) - 1;
    }
    // Longer codes (rare: an mvd beyond 4095 quarter samples) go out of line
    // by value, so that the cursor's address is never taken and it stays in
    // registers, and this read stays small enough to be inlined.
    const BitstreamUeAt r = BitstreamReadUeAt(start, size, pos);
    pos = r.pos;
    Refill();
    return r.value;
  }

  // se(v) as BitstreamReadSe.
  int32_t ReadSe() {
    const uint32_t k = ReadUe();
    if (k & 1) return int32_t((uint64_t(k) + 1) >> 1);
    return -int32_t(k >> 1);
  }

  // Writes the position and window back into the record.
  void Store(Bitstream *bs) const {
    const uint64_t limit = (uint64_t(size) + kBitstreamOverrunSlack) * 8;
    const uint64_t at = pos < limit ? pos : limit;
    bs->current = start + (at >> 3);
    bs->bitOffset = uint8_t(at & 7);
    // Past the pin every byte is beyond the end; before it the top of the
    // cache is the stream, whose low bitOffset bits the window keeps clear.
    bs->window = at == pos ? Peek32() & (~0u << bs->bitOffset) : 0;
  }
};
