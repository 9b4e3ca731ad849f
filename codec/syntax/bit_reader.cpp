/*
 * Sets up a bit reader over a byte buffer and reads the longer Exp-Golomb codes from it. Init must
 * run before more_rbsp_data, which relies on the trimmed size to find the last nonzero byte.
 */
#include "codec/syntax/bit_reader.h"

void Bitstream::Init(const uint8_t *data, uint32_t size, Bitstream *bitstream) {
  bitstream->start = data;
  bitstream->current = data;
  bitstream->bitOffset = 0;
  bitstream->size = data ? size : 0;
  bitstream->trimmedSize = bitstream->size;
  while (bitstream->trimmedSize > 0 && data[bitstream->trimmedSize - 1] == 0) --bitstream->trimmedSize;
  bitstream->window = BitstreamLoadWord(bitstream, 0);
}

uint32_t more_rbsp_data(const Bitstream *bitstream) {
  if (bitstream->trimmedSize == 0) return 0;
  const uint8_t *last = bitstream->start + (bitstream->trimmedSize - 1);  // holds the stop bit
  if (bitstream->current < last) return 1;
  if (bitstream->current > last) return 0;
  uint32_t r = bitstream->window >> (24 + bitstream->bitOffset);
  if (r == 0) return 0;
  // Only the stop bit followed by zeros means no more data. At bitOffset 3, five bits remain:
  // 10000 returns 0 and 10100 returns 1.
  return r != (1u << (7 - bitstream->bitOffset)) ? 1 : 0;
}

uint32_t BitstreamReadUeLong(Bitstream *bs) {
  // The window holds at least 25 valid bits, so a run of zeros shorter than
  // that is counted exactly by it; a longer one is counted bit by bit.
  const uint32_t w = bs->window;
  int lz = w ? __builtin_clz(w) : 32;
  if (lz <= 12) return BitstreamReadUe(bs);
  if (lz < 25) {
    BitstreamSkipBits(bs, uint32_t(lz) + 1);
  } else {
    lz = 0;
    while (BitstreamReadBits(bs, 1) == 0) {
      if (++lz == 32 || BitstreamOverrun(bs)) {
        // Skips more than the whole stream so that the failure leaves the reader beyond its end.
        // The longest accepted code gives at most 0xFFFFFFFE, so the returned value cannot be a
        // decoded one.
        BitstreamSkipBits(bs, (uint64_t(bs->size) + kBitstreamOverrunSlack) * 8);
        return 0xFFFFFFFFu;
      }
    }
  }
  uint32_t info = BitstreamReadLong(bs, lz);
  return uint32_t((uint64_t(1) << lz) - 1 + info);
}

// Works on a local reader, so no caller's position moves.
BitstreamUeAt BitstreamReadUeAt(const uint8_t *start, uint32_t size, uint64_t pos) {
  Bitstream bs;
  bs.start = start;
  bs.size = size;
  bs.trimmedSize = size;
  bs.current = start;
  bs.bitOffset = 0;
  BitstreamSkipBits(&bs, pos);
  const uint32_t value = BitstreamReadUeLong(&bs);
  return {value, BitstreamBitPosition(&bs)};
}
