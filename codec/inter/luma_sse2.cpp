// SSE2 luma prediction of the motion search from the separate half-sample
// planes: a 16x16 block, a bi-predicted partition, and the prediction fused
// with its SAD. Every form mirrors MotionCompOneBlock (the portable fetch
// from the tiles), which gives the same samples.
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/inter/half_pel_build.h"
#include "codec/inter/inter.h"
#include "codec/inter/luma_sse2.h"
#include "codec/inter/sse2_rows.h"

namespace {

// Limits v to the range from -19 to hi, and callers pass the luma size plus 2 as hi. A 16-wide
// block at -19 covers columns -19 to -4 and one at W + 2 reaches W + 17, so reads rely on the
// margin around the picture.
inline int32_t ClampOrigin(int32_t v, int32_t hi) {
  // Upper bound first, then the lower one.
  v = v > hi ? hi : v;
  return v < -19 ? -19 : v;
}


// The planes must be ready before this call, since their pointers are copied into the operands.
LumaBlockOperands OperandsAt(const HalfPelPlanes *r, const PackedMv *mv, uint32_t mbx, uint32_t mby, int32_t xOffset,
                             int32_t yOffset) {
  const SeparatePlanes s = SeparatePlanesOf(r);
  const int32_t mvx = PackedMvX(*mv), mvy = PackedMvY(*mv);
  // The arithmetic shift rounds down, which keeps the fraction non-negative: mvx = -5 gives -2
  // whole samples and a fraction of 3 quarters, as -8 + 3 = -5.
  const int32_t X = 16 * static_cast<int32_t>(mbx) + (mvx >> 2) + xOffset;
  const int32_t Y = 16 * static_cast<int32_t>(mby) + (mvy >> 2) + yOffset;
  return LumaOperands(s, X, Y, 4 * (mvx & 3) + (mvy & 3));
}

// SAD of the 16 rows predicted from the separate planes of the reference
// against the source, as two 8-column sums per half of the block: sums[0..1]
// rows 0-7, sums[2..3] rows 8-15. Returns the status of readying the planes.
int PredictedSad(Frame *ref, const PackedMv *mv, uint32_t mbx, uint32_t mby, const uint8_t *source,
                 uint32_t sums[4]) {
  HalfPelPlanes *r = ref->pixels.halfPelPlanes;
  const int status = HalfPelPlanes_ReadyPlanes(r);
  if (status != 0) return status;
  const LumaBlockOperands o = OperandsAt(r, mv, mbx, mby, 0, 0);
  // The row index runs from 0 to 15 across both halves, so prediction and source, at a pitch of
  // 16, stay on the same row.
  for (int half = 0; half < 2; half++) {
    __m128i acc = _mm_setzero_si128();
    for (int r = 8 * half; r < 8 * half + 8; r++) {
      const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 16 * r));
      // The SAD instruction leaves one sum for each 8 columns in the low bits of each 64-bit lane.
      // Eight rows add up to at most 8 * 8 * 255 = 16320, so the 32-bit additions cannot carry
      // over.
      acc = _mm_add_epi32(acc, _mm_sad_epu8(LumaRow_SSE2(o, r), src));
    }
    sums[2 * half] = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
    sums[2 * half + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
  }
  return 0;
}

}  // namespace

SeparatePlanes SeparatePlanesOf(const HalfPelPlanes *r) {
  const FramePixels *fp = r->framePixels;
  SeparatePlanes s;
  s.pitch = fp->yRowBytes;
  s.plane[0] = r->plane[0];
  // Planes 1 to 3 begin with a margin of 32 rows and 32 columns. Stepping over it lets one (x, y)
  // offset address all four planes.
  for (int p = 1; p < 4; p++) s.plane[p] = r->plane[p] + 32 * s.pitch + 32;
  // The planes were computed for at most the allocated size.
  s.W = static_cast<int32_t>(fp->yWidthZ < r->allocWidth16 ? fp->yWidthZ : r->allocWidth16);
  s.H = static_cast<int32_t>(fp->yHeightZ < r->allocRows16 ? fp->yHeightZ : r->allocRows16);
  return s;
}

LumaBlockOperands LumaOperands(const SeparatePlanes &s, int32_t X, int32_t Y, int phase) {
  const int32_t x = ClampOrigin(X, s.W + 2), y = ClampOrigin(Y, s.H + 2);
  // The neighbour is taken from the clamped origin and clamped again. X = -30 gives x = -19 and x1
  // = -18, while at x = W + 2 both are W + 2.
  const int32_t x1 = ClampOrigin(x + 1, s.W + 2), y1 = ClampOrigin(y + 1, s.H + 2);
  // Bits 0-1 choose the first plane and bits 2-3 the second. 0x10 moves the first operand one
  // column right, 0x40 does so for the second, and 0x80 moves the second one row down.
  const uint8_t e = QuarterPelPlaneTable[phase & 15];
  // Bit 0 is the low bit of the vertical fraction and bit 2 that of the horizontal one. Phase 6
  // (1, 2) averages, while phase 10 (2, 2) reads one plane.
  const bool average = (phase & 5) != 0;  // an odd quarter component
  LumaBlockOperands o;
  o.pitch = s.pitch;
  const int32_t firstX = (e & 0x10) ? x1 : x;
  o.first = s.plane[e & 3] + y * s.pitch + firstX;
  o.second = nullptr;
  if (average) {
    const int32_t secondX = (e & 0x40) ? x1 : x;
    const int32_t secondY = (e & 0x80) ? y1 : y;
    o.second = s.plane[(e >> 2) & 3] + secondY * s.pitch + secondX;
  }
  return o;
}

// Fills 256 bytes at a pitch of 16. The unnamed size argument is ignored, and out is untouched on
// failure.
int MotionCompLuma16x16_SSE2(Frame *ref, const PackedMv *mv, uint32_t mbx, uint32_t mby, int32_t xOffset,
                             int32_t yOffset, uint16_t, uint8_t *out) {
  HalfPelPlanes *r = ref->pixels.halfPelPlanes;
  const int status = HalfPelPlanes_ReadyPlanes(r);
  if (status != 0) return status;
  const LumaBlockOperands o = OperandsAt(r, mv, mbx, mby, xOffset, yOffset);
  for (int row = 0; row < 16; row++) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * row), LumaRow_SSE2(o, row));
  return 0;
}

int MotionCompBiPredBlock_SSE2(Frame *ref0, Frame *ref1, const PackedMv *mv0, const PackedMv *mv1, uint32_t mbx,
                               uint32_t mby, int32_t xOffset, int32_t yOffset, uint16_t size, uint8_t *out) {
  HalfPelPlanes *r0 = ref0->pixels.halfPelPlanes, *r1 = ref1->pixels.halfPelPlanes;
  int status = HalfPelPlanes_ReadyPlanes(r0);
  if (status == 0) status = HalfPelPlanes_ReadyPlanes(r1);
  if (status != 0) return status;
  // The low byte is the width and the high byte the height: 0x0810 is 16 wide by 8 high.
  const int width = size & 0xFF;
  const int rows = LumaShapeRows(width, size >> 8);
  // A size that is not predicted counts as success and leaves out unwritten.
  if (rows == 0) return 0;
  const LumaBlockOperands o0 = OperandsAt(r0, mv0, mbx, mby, xOffset, yOffset);
  const LumaBlockOperands o1 = OperandsAt(r1, mv1, mbx, mby, xOffset, yOffset);
  for (int row = 0; row < rows; row++)
    StoreWidth(out + 16 * row, _mm_avg_epu8(LumaRow_SSE2(o0, row), LumaRow_SSE2(o1, row)), width);
  return 0;
}

// The order is top left, top right, bottom left, bottom right. Each sum is at most 64 * 255 =
// 16320, so it fits 16 bits.
int MotionCompSad16x16Quadrants_SSE2(Frame *ref, const PackedMv *mv, uint32_t mbx, uint32_t mby,
                                     const uint8_t *source, uint16_t *sads) {
  uint32_t sums[4];
  const int status = PredictedSad(ref, mv, mbx, mby, source, sums);
  if (status != 0) return status;
  for (int q = 0; q < 4; q++) sads[q] = static_cast<uint16_t>(sums[q]);
  return 0;
}

// The largest total, 256 * 255 = 65280, still fits 16 bits. On failure *sad keeps its old value.
int MotionCompSad16x16_SSE2(Frame *ref, const PackedMv *mv, uint32_t mbx, uint32_t mby, const uint8_t *source,
                            uint16_t *sad) {
  uint32_t sums[4];
  const int status = PredictedSad(ref, mv, mbx, mby, source, sums);
  if (status != 0) return status;
  *sad = static_cast<uint16_t>(sums[0] + sums[1] + sums[2] + sums[3]);
  return 0;
}
