#include "codec/syntax/bit_writer.h"

void BitWriter::Init(uint8_t *buffer, BitWriter *writer) {
  writer->start = buffer;
  writer->current = buffer;
  writer->cache = 0;
  writer->bitPos = 0;
  writer->end = nullptr;
  writer->overflow = 0;
}

void BitWriter::Init(uint8_t *buffer, size_t capacity, BitWriter *writer) {
  Init(buffer, writer);
  writer->end = buffer + capacity;
}

// The cache covers the 4 bytes at `current`, of which the first
// ceil(bitsAfterWrite / 8) hold written bits; only the bytes before `end` are
// stored, and a written bit at or beyond `end` marks the overflow.
void BitWriterStoreNearEnd(BitWriter *writer, unsigned bitsAfterWrite) {
  const uintptr_t current = reinterpret_cast<uintptr_t>(writer->current);
  const uintptr_t end = reinterpret_cast<uintptr_t>(writer->end);
  const uintptr_t room = end > current ? end - current : 0;
  const uintptr_t needed = (bitsAfterWrite + 7) / 8;
  if (needed > room) writer->overflow = 1;
  const uintptr_t stored = room < 4 ? room : 4;
  for (uintptr_t i = 0; i < stored; i++) {
    writer->current[i] = static_cast<uint8_t>(writer->cache >> (24 - 8 * i));
  }
}

// M zero bits, then the M + 1 bits of codeNum + 1, with M = floor(log2(codeNum + 1)).
// codeNum + 1 reaches 2^32 for se(v) of -2^31, so it is carried in 64 bits;
// the code is then 65 bits long and goes out in pieces of at most 25 bits.
void WriteExpGolombLong(BitWriter *writer, uint64_t codeNumPlus1) {
  const unsigned m = 63 - static_cast<unsigned>(__builtin_clzll(codeNumPlus1));
  WriteZeroBits(writer, m);
  const unsigned bits = m + 1;
  if (bits > 32) {
    PutBits(writer, static_cast<uint32_t>(codeNumPlus1 >> 32), bits - 32);
    PutBits(writer, static_cast<uint32_t>(codeNumPlus1), 32);
  } else {
    PutBits(writer, static_cast<uint32_t>(codeNumPlus1), bits);
  }
}

void WriteTrailingBits(BitWriter *writer) {
  static const uint8_t kKeepMask[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  BitWriterMerge(writer, 1, 1);
  if (writer->bitPos != 0) {
    // The store already carried zeros below the stop bit; the mask only makes
    // the byte independent of what a rewound write left there.
    const bool inside = writer->end == nullptr ||
                        reinterpret_cast<uintptr_t>(writer->current) < reinterpret_cast<uintptr_t>(writer->end);
    if (inside) writer->current[0] &= kKeepMask[writer->bitPos];
    writer->current++;
  }
  writer->cache = 0;
  writer->bitPos = 0;
}
