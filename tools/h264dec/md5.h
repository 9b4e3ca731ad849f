// MD5 message digest (RFC 1321), for the decoder tool's per-picture lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Md5 {
  uint32_t state[4];
  uint64_t bytes;
  uint8_t block[64];
};

void Md5Init(Md5 *m);
void Md5Update(Md5 *m, const uint8_t *data, size_t size);
// The digest as 32 lowercase hex digits and a terminating zero.
void Md5FinalHex(Md5 *m, char hex[33]);
// The digest of one buffer, as 32 lowercase hex digits.
std::string Md5Hex(const uint8_t *data, size_t size);
