// Chroma QP mapping and macroblock address routines.
#include "codec/mb/mb_address.h"

namespace {

// QPC by qPI.
constexpr uint8_t kQpc[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39,
};

// A luma QP of 0..51 plus an offset of -12..12 spans these limits, so the table has 76 entries and
// entry 0 stands for -12.
constexpr int kPackedLow = -12;
constexpr int kPackedHigh = 63;

struct PackedTable {
  uint8_t v[kPackedHigh - kPackedLow + 1];
};

constexpr PackedTable MakePackedTable() {
  PackedTable t{};
  for (int q = kPackedLow; q <= kPackedHigh; ++q) {
    const int c = q < 0 ? 0 : (q > 51 ? kQpc[51] : kQpc[q]);
    // The remainder goes in bits 5..7 and the quotient, at most 6, below it: q = 30 gives c = 29,
    // stored as (5 << 5) | 4 = 164.
    t.v[q - kPackedLow] = static_cast<uint8_t>(((c % 6) << 5) | (c / 6));
  }
  return t;
}

constexpr PackedTable kPackedChromaQp = MakePackedTable();

}  // namespace

const uint8_t *const kChromaQpTable = kQpc;
// Points at element 12 of the array, so indices down to -12 stay inside it.
const uint8_t *const kPackedChromaQpAtZero = kPackedChromaQp.v - kPackedLow;

uint8_t GetChromaQp(int8_t qp, int8_t offset) {
  int q = qp + offset;
  q = q < 0 ? 0 : (q > 51 ? 51 : q);
  return kChromaQpTable[q];
}

uint8_t GetPackedChromaQp(int8_t qp, int8_t offset) {
  int q = qp + offset;
  q = q < kPackedLow ? kPackedLow : (q > kPackedHigh ? kPackedHigh : q);
  return kPackedChromaQpAtZero[q];
}

int32_t MbAddrLeft(int32_t n, int32_t PicWidthInMbs) {
  if (PicWidthInMbs <= 0 || n % PicWidthInMbs == 0) return -1;
  return n - 1;
}

int32_t MbAddrAbove(int32_t n, int32_t PicWidthInMbs) {
  const int32_t a = n - PicWidthInMbs;
  return a < 0 ? -1 : a;
}

// The column test must come first: with width 10, n = 9 would otherwise give 0, the start of its
// own row.
int32_t MbAddrAboveRight(int32_t n, int32_t PicWidthInMbs) {
  if (PicWidthInMbs <= 0 || (n + 1) % PicWidthInMbs == 0) return -1;
  const int32_t a = n - PicWidthInMbs + 1;
  return a < 0 ? -1 : a;
}

// With width 10, n = 20 would otherwise give 9, the far end of row 0.
int32_t MbAddrAboveLeft(int32_t n, int32_t PicWidthInMbs) {
  if (PicWidthInMbs <= 0 || n % PicWidthInMbs == 0) return -1;
  const int32_t a = n - PicWidthInMbs - 1;
  return a < 0 ? -1 : a;
}
