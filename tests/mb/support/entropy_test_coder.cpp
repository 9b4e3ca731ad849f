/*
 * Packs test bits into bytes, opens a reader on them and implements the arithmetic encoder. Coding
 * steps narrow an interval held in low_ and range_, and settled bits go to the sink through
 * PutBit.
 */
#include "tests/mb/support/entropy_test_coder.h"

#include "codec/mb/cabac_tables.h"

namespace entropytest {

std::vector<uint8_t> BitSink::Bytes() const {
  std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits_.size(); ++i)
    if (bits_[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
  return out;
}

Bitstream MakeBitstream(const std::vector<uint8_t> &bytes) {
  // An empty vector has no storage; the reader still needs a real address.
  static const uint8_t kNoBytes[1] = {0};
  Bitstream bs{};
  // The reader points into the caller's vector, which must outlive it unchanged.
  bs.start = bytes.empty() ? kNoBytes : bytes.data();
  bs.size = uint32_t(bytes.size());
  uint32_t trimmed = bs.size;
  while (trimmed && bytes[trimmed - 1] == 0) --trimmed;
  bs.trimmedSize = trimmed;
  bs.current = bs.start;
  bs.bitOffset = 0;
  bs.window = BitstreamLoadWord(&bs, 0);
  return bs;
}

void CabacTestEncoder::PutBit(uint32_t b) {
  // The first bit after Start is dropped, being only the register's spare top bit.
  if (firstBitFlag_)
    firstBitFlag_ = false;
  else
    sink_->PutBit(b);
  while (bitsOutstanding_ > 0) {
    sink_->PutBit(1 - b);
    --bitsOutstanding_;
  }
}

void CabacTestEncoder::Renorm() {
  while (range_ < 256) {
    if (low_ < 256) {
      PutBit(0);
    } else if (low_ >= 512) {
      low_ -= 512;
      PutBit(1);
    } else {
      // The interval straddles the midpoint, so the bit is undecided; PutBit later writes it as
      // the inverse of the next settled bit.
      low_ -= 256;
      ++bitsOutstanding_;
    }
    range_ <<= 1;
    low_ <<= 1;
  }
}

void CabacTestEncoder::Decision(CabacContext *ctx, uint32_t bin) {
  uint32_t rLPS = rangeTabLPS[ctx->pStateIdx][(range_ >> 6) & 3];
  range_ -= rLPS;
  if (bin != ctx->valMPS) {
    low_ += range_;
    range_ = rLPS;
    if (ctx->pStateIdx == 0) ctx->valMPS = uint8_t(1 - ctx->valMPS);
    ctx->pStateIdx = transIdxLPS[ctx->pStateIdx];
  } else {
    ctx->pStateIdx = transIdxMPS[ctx->pStateIdx];
  }
  Renorm();
}

void CabacTestEncoder::Bypass(uint32_t bin) {
  // Doubling low_ instead of halving range_ makes the limits here twice those in Renorm.
  low_ <<= 1;
  if (bin) low_ += range_;
  if (low_ >= 1024) {
    PutBit(1);
    low_ -= 1024;
  } else if (low_ < 512) {
    PutBit(0);
  } else {
    low_ -= 512;
    ++bitsOutstanding_;
  }
}

void CabacTestEncoder::Flush() {
  // Range 2 forces seven shifts, which push out the bits that matter. Start must run before more
  // bins are coded.
  range_ = 2;
  Renorm();
  PutBit((low_ >> 9) & 1);
  sink_->Put(((low_ >> 7) & 3) | 1, 2);
}

void CabacTestEncoder::Terminate(uint32_t bin) {
  range_ -= 2;
  if (bin) {
    low_ += range_;
    Flush();
  } else {
    Renorm();
  }
}

}  // namespace entropytest
