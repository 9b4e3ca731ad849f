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
      // The units before the first slice stay where they are.
      size_t first = 0;
      while (first < units.size() && (units[first].unit[0] & 31) != 1 && (units[first].unit[0] & 31) != 5) ++first;
      std::vector<size_t> order;
      for (size_t i = 0; i < units.size(); ++i)
        if (kind == Damage::kShuffleUnits || i < first || (i - first) % 7 != 6) order.push_back(i);
      if (kind == Damage::kShuffleUnits && order.size() > first + 1) {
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
