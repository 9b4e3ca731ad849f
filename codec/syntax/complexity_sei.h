// The encoder's complexity-level tag: a user_data_unregistered SEI message
// (payload type 5) with a fixed UUID and one byte, the level 0..3, that
// encodes the encoder's deblocking and dithering post-processing switches.
#pragma once

#include <cstdint>

// Bytes of the tag after its 4-byte start code or length prefix: header,
// payload type, payload size, 16-byte UUID, level, trailing bits.
constexpr int kComplexityLevelSEIUnitBytes = 21;
constexpr int kComplexityLevelSEIBytes = 25;

// Bytes of the tag as an RBSP atom, the largest of its framings.
constexpr int kComplexityLevelSEIMaxBytes = kComplexityLevelSEIUnitBytes + 8;

// Writes the tag in the given framing and returns the bytes written: 25 for
// format 0 (start code 00 00 00 01) and 5 (4-byte length), 22 for format 3
// (1-byte length), 23 for format 4 (2-byte length) and 29 for format 2 (an
// RBSP atom: 8-byte head with the size and "rzjv"). Any other framing writes
// nothing and returns 0. destination needs kComplexityLevelSEIMaxBytes.
int PutComplexityLevelSEI(uint8_t *destination, uint32_t format, uint8_t level);

// Maps (deblockPostProcessOn, ditherPostProcessOn) to the level: (0,0) 0,
// (1,1) 1, (1,0) 2, (0,1) 3, and writes the tag.
int PutComplexityLevelSEIFromFlags(uint8_t *destination, uint32_t format, int deblock, int dither);

// The level carried by a unit (NAL header byte first, emulation prevention
// removed, `size` bytes), or -1 when the unit's first SEI message is not the
// tag or the unit ends before the level byte.
int8_t GetComplexityLevelFromSEI(const uint8_t *unit, uint32_t size);
