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
  return r != (1u << (7 - bitstream->bitOffset)) ? 1 : 0;
}
