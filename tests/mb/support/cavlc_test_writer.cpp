/*
 * Writes a block of coefficients as CAVLC bits. The code strings come from running the decoder's
 * look-up tables backwards: on first use each 16-bit window is decoded and the bits it consumed
 * are filed under the decoded value. WriteCavlcBlock then emits, in this order, the coefficient
 * token, trailing-one signs, remaining levels, total zeros and zero runs. A combination without a
 * code throws, which may leave part of a block in the sink.
 */
#include "tests/mb/support/cavlc_test_writer.h"

#include <map>
#include <stdexcept>

#include "codec/mb/cavlc_tables.h"

namespace entropytest {
namespace {

std::string TopBits(uint32_t window, uint32_t length) {
  std::string s;
  for (uint32_t i = 0; i < length; ++i) s += char('0' + ((window >> (31 - i)) & 1));
  return s;
}

struct Inverse {
  std::map<std::pair<int, int>, std::string> coeffToken[5];  // (TotalCoeff, TrailingOnes)
  std::map<int, std::string> totalZeros[15], totalZerosDc[3], runBefore[7];
  Inverse() {
    // Windows that start with the same code decode to the same entry, so emplace keeps the first
    // and ignores the repeats. Zero entries are skipped as holding no code.
    for (uint32_t prefix = 0; prefix < (1u << 16); ++prefix) {
      uint32_t window = prefix << 16;
      for (int t = 0; t < 4; ++t) {
        uint32_t e = CavlcLookupCoeffToken(kCoeffTokenTables[t], window);
        // The entry packs the code length above bit 8, TotalCoeff in bits 2..6 and TrailingOnes in
        // bits 0..1. The fourth decoder table goes to slot 4 because slot 3 is the fixed-length
        // class filled in below.
        if (e) coeffToken[t == 3 ? 4 : t].emplace(std::make_pair(int((e >> 2) & 31), int(e & 3)), TopBits(window, e >> 9));
      }
      for (int t = 0; t < 15; ++t) {
        uint32_t e = CavlcLookupFlat(kTotalZeros4x4Heads, kTotalZeros4x4Entries, t, window);
        if (e) totalZeros[t].emplace(int(e & 15), TopBits(window, e >> 4));
      }
      for (int t = 0; t < 3; ++t) {
        uint32_t e = CavlcLookupFlat(kTotalZerosChromaDcHeads, kTotalZerosChromaDcEntries, t, window);
        if (e) totalZerosDc[t].emplace(int(e & 15), TopBits(window, e >> 4));
      }
      for (int t = 0; t < 7; ++t) {
        uint32_t e = CavlcLookupFlat(kRunBeforeHeads, kRunBeforeEntries, t, window);
        if (e) runBefore[t].emplace(int(e & 15), TopBits(window, e >> 4));
      }
    }
    // nC >= 8: the 6-bit fixed-length code.
    coeffToken[3][{0, 0}] = "000011";
    // Three coefficients with one trailing one give 4 * 2 + 1 = 9, or 001001. The value 3 would
    // mean one coefficient with three trailing ones, which cannot occur, so it is free for the
    // empty block.
    for (int tc = 1; tc <= 16; ++tc)
      for (int t1 = 0; t1 <= 3 && t1 <= tc; ++t1) coeffToken[3][{tc, t1}] = TopBits(uint32_t(4 * (tc - 1) + t1) << 26, 6);
  }
};

const Inverse &Tables() {
  static const Inverse inverse;
  return inverse;
}

template <typename Map, typename Key>
const std::string &Find(const Map &map, const Key &key) {
  auto it = map.find(key);
  if (it == map.end()) throw std::runtime_error("no code");
  return it->second;
}

// level_prefix and level_suffix of a levelCode at a suffixLength.
void WriteLevelCode(BitSink *sink, int levelCode, int suffixLength, int *prefixOut) {
  // First levelCode that needs prefix 15: 30 at suffixLength 0, otherwise 15 << suffixLength.
  int base15 = (15 << suffixLength) + (suffixLength == 0 ? 15 : 0);
  if (suffixLength == 0 && levelCode < 14) {
    sink->Put(0, levelCode);
    sink->PutBit(1);
    *prefixOut = levelCode;
  } else if (suffixLength == 0 && levelCode < 30) {
    sink->Put(0, 14);
    sink->PutBit(1);
    sink->Put(uint32_t(levelCode - 14), 4);
    *prefixOut = 14;
  } else if (suffixLength > 0 && levelCode < (15 << suffixLength)) {
    // At suffixLength 2, levelCode 13 gives prefix 3 and suffix 1, written 0001 01.
    int prefix = levelCode >> suffixLength;
    sink->Put(0, prefix);
    sink->PutBit(1);
    sink->Put(uint32_t(levelCode & ((1 << suffixLength) - 1)), suffixLength);
    *prefixOut = prefix;
  } else if (levelCode < base15 + 4096) {
    sink->Put(0, 15);
    sink->PutBit(1);
    sink->Put(uint32_t(levelCode - base15), 12);
    *prefixOut = 15;
  } else {
    // Prefix 16 starts at base15 + 4096 with a 13-bit suffix, and each further prefix covers twice
    // as many codes, starting where the one before ends.
    int prefix = 16;
    while (levelCode >= base15 + (1 << (prefix - 3)) - 4096 + (1 << (prefix - 3))) ++prefix;
    sink->Put(0, prefix);
    sink->PutBit(1);
    sink->Put(uint32_t(levelCode - base15 - (1 << (prefix - 3)) + 4096), prefix - 3);
    *prefixOut = prefix;
  }
}

}  // namespace

std::string CoeffTokenCode(int tableClass, int totalCoeff, int trailingOnes) {
  return Find(Tables().coeffToken[tableClass], std::make_pair(totalCoeff, trailingOnes));
}
std::string TotalZerosCode(bool chromaDc, int totalCoeff, int totalZeros) {
  return chromaDc ? Find(Tables().totalZerosDc[totalCoeff - 1], totalZeros)
                  : Find(Tables().totalZeros[totalCoeff - 1], totalZeros);
}
std::string RunBeforeCode(int zerosLeft, int runBefore) {
  return Find(Tables().runBefore[zerosLeft > 6 ? 6 : zerosLeft - 1], runBefore);
}

CavlcBlockInfo WriteCavlcBlock(BitSink *sink, int tableClass, const int *levels, int maxNumCoeff) {
  CavlcBlockInfo info;
  int coeffs[16], n = 0;
  // Non-zero levels from the highest position down, with the zeros below each.
  int last = -1;
  for (int p = maxNumCoeff - 1; p >= 0; --p)
    if (levels[p]) {
      if (last < 0) last = p;
      coeffs[n++] = levels[p];
    }
  info.totalCoeff = n;
  int t1 = 0;
  while (t1 < n && t1 < 3 && (coeffs[t1] == 1 || coeffs[t1] == -1)) ++t1;
  info.trailingOnes = t1;
  sink->PutCode(CoeffTokenCode(tableClass, n, t1));
  if (n == 0) return info;
  for (int i = 0; i < t1; ++i) sink->PutBit(coeffs[i] < 0);
  int suffixLength = (n > 10 && t1 < 3) ? 1 : 0;
  for (int i = t1; i < n; ++i) {
    int level = coeffs[i];
    int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
    // With fewer than three trailing ones this level cannot be 1 or -1, so the codes 0 and 1 would
    // be wasted. Level 2 moves from code 2 to 0, and -2 from 3 to 1.
    if (i == t1 && t1 < 3) levelCode -= 2;
    int prefix;
    WriteLevelCode(sink, levelCode, suffixLength, &prefix);
    if (prefix > info.maxLevelPrefix) info.maxLevelPrefix = prefix;
    // The step to 1 comes before the threshold test, so a first level above 3 in magnitude takes
    // suffixLength from 0 straight to 2.
    if (suffixLength == 0) suffixLength = 1;
    static const int kThreshold[7] = {0, 3, 6, 12, 24, 48, 65535};
    if ((level < 0 ? -level : level) > kThreshold[suffixLength] && suffixLength < 6) ++suffixLength;
  }
  // Zeros below the highest non-zero position. Levels 3, 0, -1 give last = 2 and n = 2, so one
  // zero, later placed by a run of 1 before the -1.
  int totalZeros = last + 1 - n;
  if (n < maxNumCoeff) sink->PutCode(TotalZerosCode(maxNumCoeff == 4, n, totalZeros));
  // run_before of each coefficient but the last, while zeros are left.
  int zerosLeft = totalZeros;
  int p = last;
  // The lowest coefficient gets no run, since the zeros still left must lie below it.
  for (int i = 0; i + 1 < n && zerosLeft > 0; ++i) {
    int run = 0;
    for (int q = p - 1; q >= 0 && levels[q] == 0; --q) ++run;
    sink->PutCode(RunBeforeCode(zerosLeft, run));
    zerosLeft -= run;
    p -= run + 1;
  }
  return info;
}

}  // namespace entropytest
