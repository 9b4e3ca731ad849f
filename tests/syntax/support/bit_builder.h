// Test-side writer of bit strings, for crafting NAL units bit by bit.
#pragma once

#include <cstdint>
#include <vector>

// Packs bits into bytes, most significant bit first; the element writers end in Bit, which adds a
// zero byte whenever the last is full, and return the builder so that calls chain in syntax order.
class BitBuilder {
 public:
  BitBuilder &u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
    return *this;
  }
  // Exp-Golomb code: len zeros, then v + 1 in len + 1 bits. For v = 3, code is 4 and len 2, giving
  // 00100.
  BitBuilder &ue(uint64_t v) {
    uint64_t code = v + 1;
    int len = 0;
    while ((code >> len) > 1) ++len;
    u(len, 0);
    return u(len + 1, code);
  }
  BitBuilder &se(int64_t v) { return ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
  BitBuilder &flag(bool b) { return u(1, b ? 1 : 0); }
  // rbsp_trailing_bits.
  BitBuilder &trailing() {
    Bit(1);
    while (bits_ % 8) Bit(0);
    return *this;
  }
  BitBuilder &align() {
    while (bits_ % 8) Bit(0);
    return *this;
  }
  BitBuilder &byte(uint8_t b) { return u(8, b); }
  uint64_t bits() const { return bits_; }
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return bytes_; }

 private:
  void Bit(int b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
    ++bits_;
  }
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};
