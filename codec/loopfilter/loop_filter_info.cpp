#include <cstring>

#include "codec/loopfilter/loop_filter.h"

void LoopFilter_ResetMbArray(LoopFilterInfo *loopFilterInfo) {
  if (!loopFilterInfo || !loopFilterInfo->mbCodedCoefMask || loopFilterInfo->numberOfMbs <= 0) return;
  std::memset(loopFilterInfo->mbCodedCoefMask, 0, static_cast<size_t>(loopFilterInfo->numberOfMbs) * 4);
}
