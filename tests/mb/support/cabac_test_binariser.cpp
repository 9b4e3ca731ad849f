#include "tests/mb/support/cabac_test_binariser.h"

#include <stdexcept>

namespace entropytest {

std::string IMbTypeBins(uint32_t index) {
  if (index == 0) return "0";
  if (index == 25) return "11";
  uint32_t v = index - 1;
  // Undoes index = 1 + mode + 4 * chroma + 12 * luma. Index 14 gives v = 13, so mode 1, chroma 0,
  // luma 1 and the string 101001.
  uint32_t mode = v % 4, chroma = (v / 4) % 3, luma = v / 12;
  std::string s = "10";
  s += char('0' + luma);
  s += chroma == 0 ? "0" : chroma == 1 ? "10" : "11";
  s += char('0' + (mode >> 1));
  s += char('0' + (mode & 1));
  return s;
}

std::string PMbTypePrefixBins(uint32_t mbType) {
  static const char *kP[4] = {"000", "011", "010", "001"};
  if (mbType >= 5) return "1";
  // Thrown while the string is built, so WriteMbType has sent no bin yet when type 4 fails.
  if (mbType == 4) throw std::runtime_error("P_8x8ref0 has no bin string");
  return kP[mbType];
}

std::string BMbTypePrefixBins(uint32_t mbType) {
  static const char *kB[23] = {"0",       "100",     "101",     "110000",  "110001",  "110010",
                               "110011",  "110100",  "110101",  "110110",  "110111",  "111110",
                               "1110000", "1110001", "1110010", "1110011", "1110100", "1110101",
                               "1110110", "1110111", "1111000", "1111001", "111111"};
  // 111101 is neither an entry of kB nor the start of one, so it can announce an intra type.
  if (mbType >= 23) return "111101";
  return kB[mbType];
}

std::string SubMbTypeBins(bool isB, uint32_t subMbType) {
  static const char *kP[4] = {"1", "00", "011", "010"};
  static const char *kB[13] = {"0",      "100",    "101",    "11000", "11001", "11010", "11011",
                               "111000", "111001", "111010", "111011", "11110", "11111"};
  return isB ? kB[subMbType] : kP[subMbType];
}

namespace {

// The I bin string (prefix or suffix) from its context offset: binIdx 1 is
// the terminating bin; the others follow Tables 9-39 and 9-41.
void WriteIBins(CabacTestSlice *s, const std::string &bins, uint32_t offset, uint32_t bin0Inc, bool isPrefix) {
  // Bin 3 tells whether a second chroma bin follows, which moves the mode bins one place along; b3
  // keeps the contexts in step with that shift.
  uint32_t b3 = 0;
  for (size_t i = 0; i < bins.size(); ++i) {
    uint32_t b = uint32_t(bins[i] == '1');
    if (i == 3) b3 = b;
    if (i == 1) {
      s->enc.Terminate(b);  // after an I_PCM 1 the caller writes the samples and restarts
      continue;
    }
    uint32_t inc;
    if (isPrefix) {  // offset 3
      static const uint32_t kInc[8] = {0, 0, 3, 4, 0, 0, 7, 7};
      inc = i == 0 ? bin0Inc : i == 4 ? (b3 ? 5 : 6) : i == 5 ? (b3 ? 6 : 7) : kInc[i < 7 ? i : 7];
    } else {  // offsets 17 and 32
      inc = i == 0 ? 0 : i == 2 ? 1 : i == 3 ? 2 : i == 4 ? (b3 ? 2 : 3) : 3;
    }
    s->Bin(offset + inc, b);
  }
}

}  // namespace

void WriteMbType(CabacTestSlice *s, uint32_t sliceType, uint32_t mbType, uint32_t bin0Inc) {
  if (sliceType == 2) {
    WriteIBins(s, IMbTypeBins(mbType), 3, bin0Inc, true);
    return;
  }
  if (sliceType == 0) {
    std::string p = PMbTypePrefixBins(mbType);
    uint32_t b1 = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      uint32_t b = uint32_t(p[i] == '1');
      if (i == 1) b1 = b;
      s->Bin(14 + (i == 0 ? 0 : i == 1 ? 1 : (b1 != 1 ? 2 : 3)), b);
    }
    if (mbType >= 5) WriteIBins(s, IMbTypeBins(mbType - 5), 17, 0, false);
    return;
  }
  std::string p = BMbTypePrefixBins(mbType);
  uint32_t b1 = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    uint32_t b = uint32_t(p[i] == '1');
    if (i == 1) b1 = b;
    uint32_t inc = i == 0 ? bin0Inc : i == 1 ? 3 : i == 2 ? (b1 != 0 ? 4 : 5) : 5;
    s->Bin(27 + inc, b);
  }
  if (mbType >= 23) WriteIBins(s, IMbTypeBins(mbType - 23), 32, 0, false);
}

void WriteSubMbType(CabacTestSlice *s, bool isB, uint32_t subMbType) {
  std::string bins = SubMbTypeBins(isB, subMbType);
  uint32_t b1 = 0;
  for (size_t i = 0; i < bins.size(); ++i) {
    uint32_t b = uint32_t(bins[i] == '1');
    if (i == 1) b1 = b;
    if (!isB)
      s->Bin(21 + uint32_t(i), b);
    else
      s->Bin(36 + (i == 0 ? 0 : i == 1 ? 1 : i == 2 ? (b1 != 0 ? 2 : 3) : 3), b);
  }
}

void WriteExpGolombBypass(CabacTestSlice *s, uint32_t k, uint32_t value) {
  // Each 1 uses up 2^k values and doubles the next group. With k = 3, value 10 sends 1, leaves 2
  // with k = 4, then sends 0 and 0010.
  while (value >= (1u << k)) {
    s->Bypass(1);
    value -= 1u << k;
    ++k;
  }
  s->Bypass(0);
  while (k--) s->Bypass((value >> k) & 1);
}

void WriteMvd(CabacTestSlice *s, uint32_t offset, uint32_t bin0Inc, int32_t mvd) {
  uint32_t a = uint32_t(mvd < 0 ? -mvd : mvd);
  // Prefix: TU of min(a, 9) with cMax 9; incs bin0, 3, 4, 5, 6, 6, ...
  uint32_t prefix = a < 9 ? a : 9;
  for (uint32_t i = 0; i < 9; ++i) {
    uint32_t inc = i == 0 ? bin0Inc : i < 4 ? 2 + i : 6;
    if (i < prefix) {
      s->Bin(offset + inc, 1);
    } else {
      s->Bin(offset + inc, 0);
      break;
    }
  }
  // Nine ones fill the prefix and no 0 follows them. For mvd -12 the suffix codes 3 as 0 011 and
  // the sign bin is 1; mvd 0 sends a single 0 and no sign.
  if (a >= 9) WriteExpGolombBypass(s, 3, a - 9);
  if (a) s->Bypass(mvd < 0);
}

void WriteUnary(CabacTestSlice *s, uint32_t ctx0, uint32_t ctxRest, uint32_t value) {
  for (uint32_t i = 0; i <= value; ++i) s->Bin(i == 0 ? ctx0 : ctxRest, i < value);
}

}  // namespace entropytest
