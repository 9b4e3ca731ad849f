// Pieces of motion-vector prediction shared by the decoder's and the
// encoder's predictors and by the SSE2 selectors.
#pragma once

#include <cstdint>

#include "codec/mb/mv_pred.h"

// Which candidate a list's predictor takes.
enum : uint32_t { kMvpChoiceA = 0, kMvpChoiceB = 1, kMvpChoiceC = 2, kMvpChoiceMedian = 3 };

// The selection rule of one list against reference index r. Inline: the
// portable and SSE2 selectors run it for every partition and list.
inline uint32_t MvpChoice(const CachedMvpInfo *cache, uint32_t partIdx, uint32_t width, uint32_t height, uint32_t r,
                           int list, bool directional) {
  auto refOf = [&](int n) -> uint32_t { return list == 0 ? cache->slot[n].refIdxL0 : cache->slot[n].refIdxL1; };
  if (directional) {
    if (width == 8 && height == 16) {
      if (partIdx == 0 && refOf(kMvpA) == r) return kMvpChoiceA;
      if (partIdx == 1 && refOf(kMvpC) == r) return kMvpChoiceC;
    } else if (width == 16 && height == 8) {
      if (partIdx == 0 && refOf(kMvpB) == r) return kMvpChoiceB;
      if (partIdx == 1 && refOf(kMvpA) == r) return kMvpChoiceA;
    }
  }
  if (cache->available[kMvpA] && !cache->available[kMvpB] && !cache->available[kMvpC]) return kMvpChoiceA;
  const bool ma = refOf(kMvpA) == r, mb = refOf(kMvpB) == r, mc = refOf(kMvpC) == r;
  if (ma + mb + mc == 1) return ma ? kMvpChoiceA : (mb ? kMvpChoiceB : kMvpChoiceC);
  return kMvpChoiceMedian;
}

// Neighbour fetch with the current macroblock's partitions read from `own`
// (entry 0 holds its layout word); directPart: the partition is direct and
// takes the neighbours of the whole macroblock.
void FetchMvpNeighboursFrom(const MacroBlockCtx *ctx, const MbPartEntry *own, uint32_t partIdx,
                            CachedMvpInfo *cache, bool fieldScaling, bool directPart);

// Partition size used by the selection: the layout's size, 16x16 for a
// direct partition.
void PartitionShapeForMvp(const MacroBlockCtx *ctx, const MbPartEntry *own, uint32_t partIdx, uint32_t *w,
                          uint32_t *h);
