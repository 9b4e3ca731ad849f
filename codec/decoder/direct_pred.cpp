// Direct-mode prediction.
#include "codec/decoder/direct_pred.h"

#include <cstring>

#include "codec/api/status.h"

int SetDirect16x16B_MbParts(MbPredInfo *predInfo) {
  if (predInfo == nullptr || (reinterpret_cast<uintptr_t>(predInfo) & 15) != 0) return kErrBadInput;
  MbPartEntry entry;
  memset(&entry, 0, sizeof(entry));
  entry.refIdxL0 = kRefIdxNone;
  entry.refIdxL1 = kRefIdxNone;
  entry.mbPartPredMode = kPredMode_Direct;
  const int n = predInfo->direct_8x8_inference_flag ? 4 : 16;
  for (int i = 0; i < n; ++i) predInfo->interMbParts.uu[i] = entry;
  // Set after the loop, whose whole-entry copies would otherwise wipe the layout word of entry 0.
  // Entries from n onwards keep their old contents, so numMbPart tells readers where the valid
  // ones end.
  predInfo->interMbParts.uu[0].u.map4x4ToPartIdx = n == 4 ? kLayoutDirect8x8 : kLayoutDirect4x4;
  predInfo->numMbPart = static_cast<uint32_t>(n);
  predInfo->mbPredMode = kPredMode_Direct;
  return kNoErr;
}
