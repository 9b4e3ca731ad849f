/*
 * Predicts, copies and measures whole macroblocks: 16x16 SADs at one or two motion vectors,
 * transfers between picture planes and packed blocks, and squared-error sums that feed a
 * rate-distortion cost. Packed blocks have 16-byte rows, 16 of luma and 8 of interleaved chroma,
 * so the output of one routine can be handed to the next without a stride. SimdLevel selects SSE2
 * or scalar code on each call. A prediction that fails is reported to the SAD callers as 0xFFFF.
 */
#include "codec/motion/mb_routines.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/inter/inter.h"
#include "codec/motion/block_cost.h"
#include "codec/motion/rd_cost.h"

namespace {

// Row starts of the macroblock (mbX, mbY) in a picture's planes.
const uint8_t *LumaAt(const FramePixels &fp, int32_t mbX, int32_t mbY) {
  // The row product is widened before multiplying so it cannot overflow 32 bits. With 1920-byte
  // rows, macroblock (2, 1) starts at 16 * (1920 + 2) = 30752: 16 rows down, 32 bytes across.
  return fp.yOrigin + 16 * (static_cast<intptr_t>(fp.yRowBytes) * mbY + mbX);
}
const uint8_t *ChromaAt(const FramePixels &fp, int32_t mbX, int32_t mbY) {
  // A macroblock spans 8 chroma rows but still 16 bytes across, because Cb and Cr alternate; hence
  // the factor 2 on the column only.
  return fp.uvOrigin + 8 * (static_cast<intptr_t>(fp.uvRowBytes) * mbY + 2 * mbX);
}

int Predict16x16(Frame *reference, PackedMv mv, int32_t mbX, int32_t mbY, uint8_t *out) {
  if (SimdLevel == 1)
    return MotionCompLuma16x16_SSE2(reference, &mv, static_cast<uint32_t>(mbX), static_cast<uint32_t>(mbY), 0, 0,
                                    0x1010, out);
  return MotionCompOneBlock(reference, &mv, mbX, mbY, 0, 0, 0x1010, out);
}

// 256 byte differences sum to at most 65280, so a real SAD stays below the failure value 0xFFFF.
uint16_t Clip16(uint32_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); }

}  // namespace

uint16_t MotionCompSad16x16AtMv(const uint8_t *source, uint32_t position, Frame *reference, PackedMv mv) {
  const int32_t mbX = MbPositionColumn(position), mbY = MbPositionRow(position);
  if (SimdLevel == 1) {
    uint16_t sad = 0xFFFF;
    if (MotionCompSad16x16_SSE2(reference, &mv, static_cast<uint32_t>(mbX), static_cast<uint32_t>(mbY), source,
                                &sad) != kNoErr)
      return 0xFFFF;
    return sad;
  }
  alignas(16) uint8_t prediction[256];
  if (MotionCompOneBlock(reference, &mv, mbX, mbY, 0, 0, 0x1010, prediction) != kNoErr) return 0xFFFF;
  return Clip16(Sad16x16(source, prediction));
}

uint16_t MotionCompBiSad16x16AtMvs(const uint8_t *source, uint32_t position, Frame *reference0, PackedMv mv0,
                                   Frame *reference1, PackedMv mv1) {
  const int32_t mbX = MbPositionColumn(position), mbY = MbPositionRow(position);
  alignas(16) uint8_t p0[256], p1[256], average[256];
  // Both predictions must succeed before averaging; otherwise an unfilled buffer would be
  // measured.
  if (Predict16x16(reference0, mv0, mbX, mbY, p0) != kNoErr || Predict16x16(reference1, mv1, mbX, mbY, p1) != kNoErr)
    return 0xFFFF;
  AverageBlock(average, p0, p1, 0x1010);
  return Clip16(SimdLevel == 1 ? Sad16x16_SSE2(source, average) : Sad16x16(source, average));
}

void LoadSourceMb(const Frame *picture, int32_t mbX, int32_t mbY, uint8_t *lumaOut, uint8_t *chromaOut) {
  const FramePixels &fp = picture->pixels;
  const uint8_t *y = LumaAt(fp, mbX, mbY);
  for (int r = 0; r < 16; ++r) std::memcpy(lumaOut + 16 * r, y + r * static_cast<intptr_t>(fp.yRowBytes), 16);
  // A null chromaOut requests luma only; otherwise it needs room for 128 bytes.
  if (!chromaOut) return;
  const uint8_t *uv = ChromaAt(fp, mbX, mbY);
  for (int r = 0; r < 8; ++r) std::memcpy(chromaOut + 16 * r, uv + r * static_cast<intptr_t>(fp.uvRowBytes), 16);
}

void StoreReconMb(const MacroBlockCtx *ctx, const uint8_t *luma, const uint8_t *chroma) {
  const FramePixels &fp = ctx->currPic->pixels;
  // The shared address helper returns const pointers, but the current picture is written here,
  // even though ctx itself is const.
  uint8_t *y = const_cast<uint8_t *>(LumaAt(fp, ctx->mbx, ctx->mby));
  for (int r = 0; r < 16; ++r) std::memcpy(y + r * static_cast<intptr_t>(fp.yRowBytes), luma + 16 * r, 16);
  if (!chroma) return;
  uint8_t *uv = const_cast<uint8_t *>(ChromaAt(fp, ctx->mbx, ctx->mby));
  for (int r = 0; r < 8; ++r) std::memcpy(uv + r * static_cast<intptr_t>(fp.uvRowBytes), chroma + 16 * r, 16);
}

uint32_t ComputeSSD16xN(const uint8_t *a, const uint8_t *b, uint32_t rows) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < 16 * rows; ++i) {
    const int32_t d = a[i] - b[i];
    sum += static_cast<uint64_t>(d * d);
  }
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

namespace {

uint32_t SsdOfResiduals(const int16_t *a, const int16_t *b, int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    // Narrowing to 16 bits bounds the square at 2^30, which fits the 32-bit product; a full 17-bit
    // difference could overflow it.
    const int32_t d = static_cast<int16_t>(a[i] - b[i]);
    sum += static_cast<uint64_t>(d * d);
  }
  // The cap is reachable: four differences of -32768 already sum to 2^32.
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

}  // namespace

uint32_t ComputeSSD4x4(const int16_t a[16], const int16_t b[16]) { return SsdOfResiduals(a, b, 16); }

uint32_t ComputeSSD8x8(const int16_t a[64], const int16_t b[64]) { return SsdOfResiduals(a, b, 64); }

void ComputeRdCost(double lambda, uint32_t rate, const uint8_t *lumaA, const uint8_t *chromaA, const uint8_t *lumaB,
                   const uint8_t *chromaB, RdCost *result) {
  const bool simd = SimdLevel != 0;
  // Luma and chroma errors count equally, and both chroma blocks are required.
  const uint32_t d = simd ? ComputeSSD16xN_SSE2(lumaA, lumaB, 16) + ComputeSSD16xN_SSE2(chromaA, chromaB, 8)
                          : ComputeSSD16xN(lumaA, lumaB, 16) + ComputeSSD16xN(chromaA, chromaB, 8);
  *result = MakeRdCost(rate, d, lambda);
}

void SetPartitionMvd(uint32_t partition, const int16_t mvp[4], const int16_t mv[4], MacroBlockCtx *ctx) {
  // The mask keeps the index within 0..15. Both lists' differences are overwritten, values 0 and 1
  // being list 0 and values 2 and 3 list 1.
  MbPartEntry &e = ctx->mbPredInfoPtr->interMbParts.uu[partition & 15];
  e.mvL0[0] = static_cast<int16_t>(mv[0] - mvp[0]);
  e.mvL0[1] = static_cast<int16_t>(mv[1] - mvp[1]);
  e.mvL1[0] = static_cast<int16_t>(mv[2] - mvp[2]);
  e.mvL1[1] = static_cast<int16_t>(mv[3] - mvp[3]);
}
