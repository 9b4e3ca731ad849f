// Test-side writers for the entropy decoders: a bit sink with the Exp-Golomb
// codes, and a CABAC arithmetic encoder written from the encoding process of
// H.264 (clause 9.3.4), independent of the decoder under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/mb/cabac_engine.h"
#include "codec/syntax/bit_reader.h"

namespace entropytest {

class BitSink {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(uint8_t((value >> i) & 1));
  }
  void PutBit(uint32_t bit) { bits_.push_back(uint8_t(bit & 1)); }
  // A string of '0' and '1'.
  void PutCode(const std::string &code) {
    for (char c : code) bits_.push_back(c == '1');
  }
  void Ue(uint32_t value) {
    uint64_t v = uint64_t(value) + 1;
    int len = 0;
    while ((v >> len) > 1) ++len;
    Put(0, len);
    for (int i = len; i >= 0; --i) PutBit(uint32_t(v >> i) & 1);
  }
  void Se(int32_t value) { Ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value))); }
  void AlignZero() {
    while (bits_.size() % 8) bits_.push_back(0);
  }
  size_t BitCount() const { return bits_.size(); }
  // The bits packed MSB first, zero-padded to whole bytes.
  std::vector<uint8_t> Bytes() const;

 private:
  std::vector<uint8_t> bits_;
};

// Bitstream over a byte buffer, positioned on its first byte.
Bitstream MakeBitstream(const std::vector<uint8_t> &bytes);

class CabacTestEncoder {
 public:
  explicit CabacTestEncoder(BitSink *sink) : sink_(sink) { Start(); }
  // Initialisation at the start of the slice data or after PCM samples.
  void Start() {
    low_ = 0;
    range_ = 510;
    firstBitFlag_ = true;
    bitsOutstanding_ = 0;
  }
  void Decision(CabacContext *ctx, uint32_t bin);
  void Bypass(uint32_t bin);
  // A terminating bin of 1 also flushes the engine (the last bit written is
  // the stop bit, or the bit before the PCM alignment).
  void Terminate(uint32_t bin);
  // Bits decided but not yet written (they follow the next written bit).
  uint32_t Outstanding() const { return bitsOutstanding_; }

 private:
  void PutBit(uint32_t b);
  void Renorm();
  void Flush();

  BitSink *sink_;
  uint32_t low_ = 0, range_ = 510;
  bool firstBitFlag_ = true;
  uint32_t bitsOutstanding_ = 0;
};

}  // namespace entropytest
