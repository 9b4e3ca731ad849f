// Pieces of motion-vector prediction shared by the decoder's and the
// encoder's predictors and by the SSE2 selectors.
#pragma once

#include <cstdint>

#include "codec/decoder/mv_pred.h"

// Which candidate a list's predictor takes.
enum : uint32_t { kMvpChoiceA = 0, kMvpChoiceB = 1, kMvpChoiceC = 2, kMvpChoiceMedian = 3 };

// The selection rule of one list against reference index r.
uint32_t MvpChoice(const CachedMvpInfo *cache, uint32_t partIdx, uint32_t width, uint32_t height, uint32_t r,
                   int list, bool directional);

// Neighbour fetch with the current macroblock's partitions read from `own`
// (entry 0 holds its layout word); directPart: the partition is direct and
// takes the neighbours of the whole macroblock.
void FetchMvpNeighboursFrom(const MacroBlockCtx *ctx, const MbPartEntry *own, uint32_t partIdx,
                            CachedMvpInfo *cache, bool fieldScaling, bool directPart);

// Partition size used by the selection: the layout's size, 16x16 for a
// direct partition.
void PartitionShapeForMvp(const MacroBlockCtx *ctx, const MbPartEntry *own, uint32_t partIdx, uint32_t *w,
                          uint32_t *h);
