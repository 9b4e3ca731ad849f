// Damaged copies of a clean stream, as a user's files reach the decoder:
// cut short, bits flipped, a run of bytes zeroed or made random, blocks of
// bytes swapped, whole NAL units shuffled or dropped. Every kind is driven
// by the caller's seeded generator, so a failing copy can be made again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/twin.h"
#include "tools/h264dec/access_units.h"

enum class Damage { kTruncate, kFlipBits, kZeroRun, kRandomRun, kSwapBlocks, kShuffleUnits, kDropEvery7th };

inline const char *DamageName(Damage kind) {
  switch (kind) {
    case Damage::kTruncate: return "truncated";
    case Damage::kFlipBits: return "bits flipped";
    case Damage::kZeroRun: return "run zeroed";
    case Damage::kRandomRun: return "random run";
    case Damage::kSwapBlocks: return "blocks swapped";
    case Damage::kShuffleUnits: return "units shuffled";
    case Damage::kDropEvery7th: return "every 7th unit dropped";
  }
  return "?";
}

// The stream again from its NAL units (Annex B, four-byte start codes), the
// units given by index into `units`.
inline std::vector<unsigned char> JoinUnits(const std::vector<NalUnitRef> &units, const std::vector<size_t> &order) {
  std::vector<unsigned char> out;
  for (size_t i : order) {
    static const unsigned char kStart[] = {0, 0, 0, 1};
    out.insert(out.end(), kStart, kStart + 4);
    out.insert(out.end(), units[i].unit, units[i].unit + units[i].unitSize);
  }
  return out;
}

inline bool IsSliceUnit(const NalUnitRef &u) { return (u.unit[0] & 31) == 1 || (u.unit[0] & 31) == 5; }

// The index of the first slice unit (units.size() for none).
inline size_t FirstSliceUnit(const std::vector<NalUnitRef> &units) {
  size_t first = 0;
  while (first < units.size() && !IsSliceUnit(units[first])) ++first;
  return first;
}

// The NAL units of an Annex B stream; none when it does not split.
inline std::vector<NalUnitRef> AnnexBUnits(const std::vector<unsigned char> &stream) {
  std::vector<NalUnitRef> units;
  std::string error;
  if (!SplitNalUnits(stream.data(), stream.size(), StreamFraming::kAnnexB, &units, &error)) units.clear();
  return units;
}

// Which units a loss of the given slices drops (slices counted from 0 in
// decoding order), as whole pictures are lost from a stream of one slice
// a picture.
inline std::vector<bool> DroppingSlices(const std::vector<NalUnitRef> &units, const std::vector<size_t> &slices) {
  std::vector<bool> dropped(units.size(), false);
  size_t slice = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (!IsSliceUnit(units[i])) continue;
    for (size_t s : slices) dropped[i] = dropped[i] || s == slice;
    ++slice;
  }
  return dropped;
}

// The stream with gaps_in_frame_num_value_allowed_flag set in its first
// SPS, which must be a baseline SPS with pic_order_cnt_type 0, the flag clear
// and no emulation prevention byte before it; empty for any other stream.
inline std::vector<unsigned char> AllowingFrameNumGaps(std::vector<unsigned char> stream) {
  const std::vector<NalUnitRef> units = AnnexBUnits(stream);
  if (units.empty() || (units[0].unit[0] & 31) != 7 || units[0].unit[1] != 66) return {};
  const unsigned char *sps = units[0].unit;
  const size_t bits = 8 * size_t(units[0].unitSize);
  size_t bit = 32;  // past the header, profile, constraint flags and level
  const auto readBit = [&] {
    const bool one = bit < bits && ((sps[bit / 8] >> (7 - bit % 8)) & 1) != 0;
    ++bit;
    return one;
  };
  const auto readUe = [&] {
    uint32_t zeros = 0;
    while (bit < bits && !readBit()) ++zeros;
    uint32_t value = 1;
    for (uint32_t i = 0; i < zeros && i < 31; ++i) value = value << 1 | (readBit() ? 1 : 0);
    return value - 1;
  };
  readUe();  // seq_parameter_set_id
  readUe();  // log2_max_frame_num_minus4
  if (readUe() != 0) return {};  // pic_order_cnt_type
  readUe();  // log2_max_pic_order_cnt_lsb_minus4
  readUe();  // max_num_ref_frames
  if (bit >= bits) return {};
  for (size_t i = 2; i <= bit / 8; ++i)
    if (sps[i] == 3 && sps[i - 1] == 0 && sps[i - 2] == 0) return {};
  const size_t at = size_t(sps - stream.data()) + bit / 8;
  const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
  if (stream[at] & mask) return {};
  stream[at] |= mask;
  return stream;
}

// Which units a loss of every k-th unit drops: from the first slice on (the
// parameter sets before it stay), the k-th, the 2k-th ...
inline std::vector<bool> EveryKthUnitFromFirstSlice(const std::vector<NalUnitRef> &units, size_t k) {
  const size_t first = FirstSliceUnit(units);
  std::vector<bool> dropped(units.size(), false);
  for (size_t i = first; i < units.size(); ++i) dropped[i] = (i - first) % k == k - 1;
  return dropped;
}

// The units that are not dropped, in their order.
inline std::vector<size_t> KeptUnits(const std::vector<bool> &dropped) {
  std::vector<size_t> order;
  for (size_t i = 0; i < dropped.size(); ++i)
    if (!dropped[i]) order.push_back(i);
  return order;
}

inline std::vector<unsigned char> Damaged(const std::vector<unsigned char> &clean, Damage kind, twin::Rng &rng) {
  std::vector<unsigned char> d = clean;
  // The first bytes hold the parameter sets: keep them, so that the damage
  // reaches the slice data.
  const size_t keep = std::min<size_t>(64, d.size());
  if (d.size() <= keep) return d;
  const size_t span = d.size() - keep;
  switch (kind) {
    case Damage::kTruncate: d.resize(keep + rng.Next() % (span + 1)); break;
    case Damage::kFlipBits:
      for (size_t i = 0, n = 1 + d.size() / 500; i < n; ++i) d[keep + rng.Next() % span] ^= uint8_t(1u << (rng.Next() % 8));
      break;
    case Damage::kZeroRun:
    case Damage::kRandomRun: {
      const size_t at = keep + rng.Next() % span, len = std::min<size_t>(d.size() - at, 1 + rng.Next() % 64);
      for (size_t k = at; k < at + len; ++k) d[k] = kind == Damage::kZeroRun ? 0 : uint8_t(rng.Next());
      break;
    }
    case Damage::kSwapBlocks:
      for (int i = 0; i < 8; ++i) {
        const size_t a = keep + rng.Next() % span, b = keep + rng.Next() % span;
        const size_t len = std::min<size_t>({size_t(1 + rng.Next() % 200), d.size() - a, d.size() - b});
        for (size_t k = 0; k < len; ++k) std::swap(d[a + k], d[b + k]);
      }
      break;
    case Damage::kShuffleUnits:
    case Damage::kDropEvery7th: {
      std::vector<NalUnitRef> units;
      std::string error;
      if (!SplitNalUnits(clean.data(), clean.size(), StreamFraming::kAnnexB, &units, &error) || units.size() < 3)
        return d;
      if (kind == Damage::kDropEvery7th) return JoinUnits(units, KeptUnits(EveryKthUnitFromFirstSlice(units, 7)));
      // The units before the first slice stay where they are.
      const size_t first = FirstSliceUnit(units);
      std::vector<size_t> order = KeptUnits(std::vector<bool>(units.size(), false));
      if (order.size() > first + 1) {
        // A few units move a short way, as a muxer with a fault would move them.
        for (size_t i = 0, n = 1 + (order.size() - first) / 10; i < n; ++i) {
          const size_t a = first + rng.Next() % (order.size() - first);
          const size_t b = std::min(order.size() - 1, a + 1 + rng.Next() % 4);
          std::swap(order[a], order[b]);
        }
      }
      return JoinUnits(units, order);
    }
  }
  return d;
}
