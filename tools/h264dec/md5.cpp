// MD5 (RFC 1321).
#include "md5.h"

#include <cstdio>
#include <cstring>

namespace {

// Computes MD5 digests of byte buffers, in one call or piece by piece. The caller's Md5 struct
// carries the running state from Md5Init through repeated Md5Update calls to Md5FinalHex.
// Md5Update passes full 64-byte blocks to Transform and keeps the remainder in the struct until
// more bytes arrive. Md5FinalHex changes that state, so another digest needs a new Md5Init.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// c must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; kShift holds 4 to
// 23.
uint32_t Rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t w[16];
  // Assembling the words byte by byte, lowest first, gives the same result on hosts of either byte
  // order and for unaligned input.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // A permutation of the sixteen words: i = 16, 17, 18 read words 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + w[g], kShift[i]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Init(Md5 *m) {
  m->state[0] = 0x67452301;
  m->state[1] = 0xefcdab89;
  m->state[2] = 0x98badcfe;
  m->state[3] = 0x10325476;
  m->bytes = 0;
}

void Md5Update(Md5 *m, const uint8_t *data, size_t size) {
  size_t used = m->bytes % 64;
  m->bytes += size;
  if (used) {
    const size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(m->block + used, data, take);
    data += take;
    size -= take;
    // The block is still short of 64 bytes, so it waits for the next call.
    if (used + take < 64) return;
    Transform(m->state, m->block);
  }
  for (; size >= 64; data += 64, size -= 64) Transform(m->state, data);
  std::memcpy(m->block, data, size);
}

void Md5FinalHex(Md5 *m, char hex[33]) {
  // Taken before the padding goes in, because Md5Update adds to the byte count.
  const uint64_t bits = m->bytes * 8;
  uint8_t pad[72] = {0x80};
  const size_t used = m->bytes % 64;
  // Leaves 8 bytes for the length: 3 used bytes get 53 of padding, 60 get 60 and spill into a
  // second block.
  const size_t padLen = used < 56 ? 56 - used : 120 - used;
  Md5Update(m, pad, padLen);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (8 * i));
  Md5Update(m, len, 8);
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", uint8_t(m->state[i / 4] >> (8 * (i % 4))));
  hex[32] = 0;
}

std::string Md5Hex(const uint8_t *data, size_t size) {
  Md5 m;
  Md5Init(&m);
  Md5Update(&m, data, size);
  char hex[33];
  Md5FinalHex(&m, hex);
  return hex;
}
