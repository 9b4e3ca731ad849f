// Access-unit splitting of H.264 files.
#include "access_units.h"

#include <cstring>

uint32_t FramingFormatCode(StreamFraming framing) {
  switch (framing) {
    case StreamFraming::kAnnexB: return 0;
    case StreamFraming::kAtom: return 2;
    case StreamFraming::kLength1: return 3;
    case StreamFraming::kLength2: return 4;
    case StreamFraming::kLength4: return 5;
  }
  return 0;
}

bool ParseFraming(const std::string &text, StreamFraming *framing) {
  if (text == "annexb") *framing = StreamFraming::kAnnexB;
  else if (text == "len1") *framing = StreamFraming::kLength1;
  else if (text == "len2") *framing = StreamFraming::kLength2;
  else if (text == "len4") *framing = StreamFraming::kLength4;
  else if (text == "atom") *framing = StreamFraming::kAtom;
  else return false;
  return true;
}

namespace {

// Works in two passes: the first collects the start codes, the second cuts a unit between each
// code and the next. Bytes before the first code are ignored, and data without any code gives no
// units but still succeeds.
bool SplitAnnexB(const uint8_t *data, size_t size, std::vector<NalUnitRef> *units) {
  // Positions of every 00 00 01; a zero before it belongs to the prefix.
  // The search goes from one 01 byte to the next; codes do not overlap.
  std::vector<size_t> codes;
  // `i` is the first byte not used by an earlier code and `j` the earliest place its 01 can be.
  // For 00 00 00 01 67 the 01 is found at 3, so the code is at 1, `i` becomes 4 and `j` 6.
  size_t i = 0, j = 2;
  while (j < size) {
    const void *hit = std::memchr(data + j, 0x01, size - j);
    if (!hit) break;
    j = size_t(static_cast<const uint8_t *>(hit) - data);
    if (j - 2 >= i && data[j - 1] == 0 && data[j - 2] == 0) {
      codes.push_back(j - 2);
      i = j + 1;
      j = i + 2;
    } else {
      ++j;
    }
  }
  for (size_t k = 0; k < codes.size(); ++k) {
    size_t begin = codes[k];
    // A four-byte prefix is taken whole: with the code at 1 and a zero at 0, `whole` starts at 0
    // while the unit still starts at 4.
    if (begin > 0 && data[begin - 1] == 0) --begin;
    const size_t unit = codes[k] + 3;
    size_t end = k + 1 < codes.size() ? codes[k + 1] : size;
    if (k + 1 < codes.size() && end > unit && data[end - 1] == 0) --end;
    while (end > unit && data[end - 1] == 0) --end;  // trailing zero bytes
    // Two codes with only zeros between them hold no unit. Skipping them keeps every listed unit
    // at least one byte long, which the later reads of `unit[0]` rely on.
    if (end <= unit) continue;
    units->push_back(NalUnitRef{{begin, end - begin}, data + unit, end - unit});
  }
  return true;
}

bool SplitPrefixed(const uint8_t *data, size_t size, size_t lengthBytes, std::vector<NalUnitRef> *units,
                   std::string *error) {
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < lengthBytes) {
      *error = "truncated length prefix";
      return false;
    }
    // The length is big-endian and does not count itself: with two length bytes, 00 05 gives a
    // unit of 5 bytes and a `whole` of 7.
    size_t n = 0;
    for (size_t i = 0; i < lengthBytes; ++i) n = (n << 8) | data[pos + i];
    // The subtraction cannot wrap, since the check above left at least `lengthBytes` bytes. A zero
    // length is refused too, so no unit is empty.
    if (n == 0 || n > size - pos - lengthBytes) {
      *error = "unit length beyond the file";
      return false;
    }
    units->push_back(NalUnitRef{{pos, lengthBytes + n}, data + pos + lengthBytes, n});
    pos += lengthBytes + n;
  }
  return true;
}

bool SplitAtoms(const uint8_t *data, size_t size, std::vector<NalUnitRef> *units, std::string *error) {
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < 8) {
      *error = "truncated atom head";
      return false;
    }
    const size_t n = size_t(data[pos]) << 24 | size_t(data[pos + 1]) << 16 | size_t(data[pos + 2]) << 8 | data[pos + 3];
    // The atom's size counts its own 8-byte head, so 8 or less would mean an empty unit; a size of
    // 20 carries 12 bytes.
    if (n <= 8 || n > size - pos || data[pos + 4] != 'r' || data[pos + 5] != 'z' || data[pos + 6] != 'j' ||
        data[pos + 7] != 'v') {
      *error = "bad atom head";
      return false;
    }
    units->push_back(NalUnitRef{{pos, n}, data + pos + 8, n - 8});
    pos += n;
  }
  return true;
}

// Only types 1 and 5 count; other slice types, such as the auxiliary type 19, neither open nor
// close an access unit.
bool IsPrimarySlice(uint8_t header) {
  const uint8_t t = header & 31;
  return t == 1 || t == 5;
}

bool StartsAccessUnitBeforeSlices(uint8_t header) {
  const uint8_t t = header & 31;
  return t == 6 || t == 7 || t == 8 || t == 9 || (t >= 14 && t <= 18);
}

}  // namespace

bool SplitNalUnits(const uint8_t *data, size_t size, StreamFraming framing, std::vector<NalUnitRef> *units,
                   std::string *error) {
  units->clear();
  switch (framing) {
    case StreamFraming::kAnnexB: return SplitAnnexB(data, size, units);
    case StreamFraming::kLength1: return SplitPrefixed(data, size, 1, units, error);
    case StreamFraming::kLength2: return SplitPrefixed(data, size, 2, units, error);
    case StreamFraming::kLength4: return SplitPrefixed(data, size, 4, units, error);
    case StreamFraming::kAtom: return SplitAtoms(data, size, units, error);
  }
  return false;
}

// A boundary needs a slice already in the open range, so the parameter sets ahead of a picture
// stay with it. SPS, PPS, slice, SEI, slice gives two ranges: the first three units, then the last
// two.
std::vector<ByteRange> GroupAccessUnits(const std::vector<NalUnitRef> &units) {
  std::vector<ByteRange> aus;
  bool open = false, hasSlice = false;
  ByteRange cur{0, 0};
  for (const NalUnitRef &u : units) {
    const uint8_t header = u.unit[0];
    // first_mb_in_slice is 0 exactly when the first coded bit is 1.
    const bool firstSlice = IsPrimarySlice(header) && u.unitSize > 1 && (u.unit[1] & 0x80);
    const bool boundary = hasSlice && (firstSlice || StartsAccessUnitBeforeSlices(header));
    if (open && boundary) {
      aus.push_back(cur);
      open = hasSlice = false;
    }
    if (!open) {
      cur = u.whole;
      open = true;
    } else {
      // Measured from the start of the range to the end of this unit, so zeros dropped between
      // units are still covered.
      cur.size = u.whole.offset + u.whole.size - cur.offset;
    }
    if (IsPrimarySlice(header)) hasSlice = true;
  }
  if (open) aus.push_back(cur);
  return aus;
}

std::vector<uint8_t> UnitRbsp(const NalUnitRef &unit, StreamFraming framing) {
  std::vector<uint8_t> out;
  out.reserve(unit.unitSize);
  // Atom units are copied unchanged; only the other framings have their 03 bytes removed.
  if (framing == StreamFraming::kAtom) {
    out.assign(unit.unit, unit.unit + unit.unitSize);
    return out;
  }
  size_t zeros = 0;
  for (size_t i = 0; i < unit.unitSize; ++i) {
    const uint8_t b = unit.unit[i];
    // Drops the 03 after two zeros and restarts the count: 00 00 03 01 becomes 00 00 01, and in 00
    // 00 03 00 00 03 both 03 bytes go.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

StreamParamSets CollectParamSets(const std::vector<NalUnitRef> &units, StreamFraming framing) {
  StreamParamSets sets;
  for (const NalUnitRef &u : units) {
    const uint8_t type = u.unit[0] & 31;
    // Later parameter sets are left out here; they reach the decoder inside the samples.
    if (type == 1 || type == 5) break;
    if ((type == 7 && sets.spsSizes.empty()) || type == 8) {
      const std::vector<uint8_t> rbsp = UnitRbsp(u, framing);
      std::vector<uint8_t> &bytes = type == 7 ? sets.spsBytes : sets.ppsBytes;
      bytes.insert(bytes.end(), rbsp.begin(), rbsp.end());
      (type == 7 ? sets.spsSizes : sets.ppsSizes).push_back(uint32_t(rbsp.size()));
    }
  }
  return sets;
}
