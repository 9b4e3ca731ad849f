// SSE2 forms of the direct-mode set-up.
#include <emmintrin.h>

#include <cstdint>

#include "codec/core/status.h"
#include "codec/mb/direct_pred.h"

// Mirrors SetDirect16x16B_MbParts: the same entries written with aligned
// 16-byte stores. Assumes the MbPredInfo (and so its entries) is 16-byte
// aligned, which it checks first.
int SetDirect16x16B_MbParts_SSE2(MbPredInfo *predInfo) {
  if (predInfo == nullptr || (reinterpret_cast<uintptr_t>(predInfo) & 15) != 0) return kErrBadInput;
  // Bytes 8, 9: reference indices 32; byte 15: kPredMode_Direct; all else 0.
  const __m128i entry = _mm_set_epi8(kPredMode_Direct, 0, 0, 0, 0, 0, kRefIdxNone, kRefIdxNone, 0, 0, 0, 0, 0, 0, 0, 0);
  const int n = predInfo->direct_8x8_inference_flag ? 4 : 16;
  __m128i *dst = reinterpret_cast<__m128i *>(predInfo->interMbParts.uu);
  for (int i = 0; i < n; ++i) _mm_store_si128(dst + i, entry);
  predInfo->interMbParts.uu[0].u.map4x4ToPartIdx = n == 4 ? kLayoutDirect8x8 : kLayoutDirect4x4;
  predInfo->numMbPart = static_cast<uint32_t>(n);
  predInfo->mbPredMode = kPredMode_Direct;
  return kNoErr;
}
