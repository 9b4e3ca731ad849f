// SSE2 kernels of the faster motion search. 16-wide blocks compare one
// reference row per byte-SAD operation with the 16-byte-row source copy;
// 8-wide blocks join two reference rows into one operand and compare it with
// two rows of the 8x8-block copy. Sums are 32-bit and stored saturated to
// 16 bits.
#include <emmintrin.h>

#include "codec/transform/satd.h"
#include "codec/transform/satd_sse2.h"
#include "codec/motion/search_kernels.h"

#include "codec/core/os_services.h"

namespace {

// Takes any address, which reference blocks need because a motion vector can put their first
// sample at any byte.
inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// The address must be a multiple of 16, or the load faults. It is used only on the source copies,
// so both p->source and p->source8x8 have to be allocated with that alignment.
inline __m128i LoadA16(const uint8_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }
// Reads exactly eight bytes and zeroes the upper half, so a SAD of two such operands has a zero
// upper lane.
inline __m128i Load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
// Rows p and p + stride in the low and the high half.
inline __m128i LoadRowPair8(const uint8_t *p, intptr_t stride) {
  // The casts to float vectors only relabel the bits and convert nothing. They give access to
  // _mm_loadh_pi, which fills the high half from memory and keeps the row already in the low half.
  return _mm_castps_si128(
      _mm_loadh_pi(_mm_castsi128_ps(Load8(p)), reinterpret_cast<const __m64 *>(p + stride)));
}
// _mm_sad_epu8 leaves one sum in each 64-bit lane, covering bytes 0..7 and bytes 8..15. Adding the
// low 32 bits of both lanes gives the whole SAD, since even a 16x16 block reaches only 256 * 255 =
// 65,280.
inline uint32_t Halves(__m128i v) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}
// Clamps where a plain cast would wrap and make a very bad match look cheap: 65,540 becomes 65,535
// instead of 4. SADs of up to 16x16 samples stay at or below 65,280, so the clamp can only take
// effect for the 16x16 SATD.
inline uint16_t Saturate16(uint32_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); }

// Byte offset in the 8x8-block copy of row pair q (rows 2q, 2q + 1) of an
// 8-wide partition; rows 8..15 of an 8x16 partition lie in the block 128
// bytes further.
constexpr intptr_t PairOffset8(int q) { return 16 * q + (q >= 4 ? 64 : 0); }

// SAD of the W x H block at ref (rows `stride` apart), or of the rounded
// average of the blocks at ref and ref2 when Avg is set.
template <int W, int H, bool Avg>
uint32_t SadBlock(const uint8_t *ref, const uint8_t *ref2, intptr_t stride, const SearchKernelParams *p) {
  // Unrolled whole: a row costs a load, the SAD and the add.
  __m128i acc = _mm_setzero_si128();
  // W, H and Avg are template constants, so these tests are settled at compile time and cost
  // nothing per row. With Avg unset ref2 is not read, which is why callers may pass nullptr.
  if (W == 16) {
#pragma GCC unroll 16
    for (int y = 0; y < H; ++y) {
      __m128i r = Load16(ref + y * stride);
      // _mm_avg_epu8 rounds halves up, (a + b + 1) >> 1, so samples 10 and 13 give 12.
      if (Avg) r = _mm_avg_epu8(r, Load16(ref2 + y * stride));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(r, LoadA16(p->source + 16 * y)));
    }
  } else {
#pragma GCC unroll 8
    // Each pass covers two rows. For an 8x16 partition q = 3 reads the copy at byte 48, the end of
    // the upper block, and q = 4 jumps to 16 * 4 + 64 = 128, skipping the 64 bytes of the upper
    // right block.
    for (int q = 0; q < H / 2; ++q) {
      __m128i r = LoadRowPair8(ref + 2 * q * stride, stride);
      if (Avg) r = _mm_avg_epu8(r, LoadRowPair8(ref2 + 2 * q * stride, stride));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(r, LoadA16(p->source8x8 + PairOffset8(q))));
    }
  }
  return Halves(acc);
}

// Needs just three of the addresses in a, the top point of each column, and reaches the other
// points by stepping down one or two rows. The costs are written in the order (0,-1), (0,1),
// (-1,0), (1,0), (-1,-1), (-1,1), (1,-1), (1,1), and a must list its points in that same order for
// indices 0, 4 and 6 to be right.
template <int W, int H>
void SadAt8PointSquare(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *costs) {
  const intptr_t s = p->rowBytes;
  // The top point of each column: (-1,-1), (0,-1), (1,-1).
  const uint8_t *left = a[4], *mid = a[0], *right = a[6];
  costs[0] = Saturate16(SadBlock<W, H, false>(mid, nullptr, s, p));
  costs[1] = Saturate16(SadBlock<W, H, false>(mid + 2 * s, nullptr, s, p));
  costs[2] = Saturate16(SadBlock<W, H, false>(left + s, nullptr, s, p));
  costs[3] = Saturate16(SadBlock<W, H, false>(right + s, nullptr, s, p));
  costs[4] = Saturate16(SadBlock<W, H, false>(left, nullptr, s, p));
  costs[5] = Saturate16(SadBlock<W, H, false>(left + 2 * s, nullptr, s, p));
  costs[6] = Saturate16(SadBlock<W, H, false>(right, nullptr, s, p));
  costs[7] = Saturate16(SadBlock<W, H, false>(right + 2 * s, nullptr, s, p));
}

// Reads only a[3], a[4] and a[5], the upper points, and derives the lower ones from them: the side
// columns step down two rows, the middle one four. The costs come out in the order (-2,1), (0,2),
// (2,1), (2,-1), (0,-2), (-2,-1).
template <int W, int H>
void SadAt6PointHexagon(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *costs) {
  const intptr_t s = p->rowBytes;
  // The top point of each column: (-2,-1), (0,-2), (2,-1).
  const uint8_t *left = a[5], *mid = a[4], *right = a[3];
  costs[0] = Saturate16(SadBlock<W, H, false>(left + 2 * s, nullptr, s, p));
  costs[1] = Saturate16(SadBlock<W, H, false>(mid + 4 * s, nullptr, s, p));
  costs[2] = Saturate16(SadBlock<W, H, false>(right + 2 * s, nullptr, s, p));
  costs[3] = Saturate16(SadBlock<W, H, false>(right, nullptr, s, p));
  costs[4] = Saturate16(SadBlock<W, H, false>(mid, nullptr, s, p));
  costs[5] = Saturate16(SadBlock<W, H, false>(left, nullptr, s, p));
}

// costs[k] belongs to the k-th point that LocateHalfPelDiamondSamples places in first, so that
// function alone decides the order of the four results.
template <int W, int H>
void SadAt4HalfPelPoints(uint32_t centre, const SearchKernelParams *p, uint16_t *costs) {
  const uint8_t *first[4], *second[4];
  const intptr_t s = p->rowBytes;
  // One return value covers all four points: either each is an average of two blocks or none is.
  // In the second case the entries of second are not used.
  if (LocateHalfPelDiamondSamples(centre, p, first, second)) {
    for (int k = 0; k < 4; ++k) costs[k] = Saturate16(SadBlock<W, H, true>(first[k], second[k], s, p));
  } else {
    for (int k = 0; k < 4; ++k) costs[k] = Saturate16(SadBlock<W, H, false>(first[k], nullptr, s, p));
  }
}

// The locating call runs first and its result selects the instantiation, so second is read only
// when the prediction is an average.
template <int W, int H>
void SadAtMv(uint32_t mv, const SearchKernelParams *p, uint16_t *cost) {
  const uint8_t *first, *second;
  const intptr_t s = p->rowBytes;
  *cost = Saturate16(LocateSubPelSamples(mv, p, &first, &second) ? SadBlock<W, H, true>(first, second, s, p)
                                                                   : SadBlock<W, H, false>(first, nullptr, s, p));
}

// Takes every point from its own address, with no assumed geometry between them, so it serves any
// set of N points.
template <int W, int H, int N>
void SadAtPoints(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *costs) {
  for (int k = 0; k < N; ++k) costs[k] = Saturate16(SadBlock<W, H, false>(a[k], nullptr, p->rowBytes, p));
}

// The SATD of each 8x8 block of a W x H partition whose bit is set in
// `blocks` (bit b: the partition's b-th 8x8 block in raster order), taken by
// the 8x8 kernel of the prediction: SatdOfDifferences8x8_SSE2 when it is the
// rounded average of the blocks at first and second, Satd8x8_SSE2 of the
// block at first otherwise. An 8x8 SATD (at most 32,640) is exact in 16 bits;
// only the chosen costs are written.
template <int W, int H, bool Avg>
void SatdOfChosen8x8Blocks(const uint8_t *first, const uint8_t *second, intptr_t s, const uint8_t *source,
                           uint32_t blocks, uint16_t *costs) {
  // Blocks are counted in raster order within the partition: 16x16 has two columns and four
  // blocks, 16x8 two columns and two blocks, 8x16 one column and two blocks.
  constexpr int kColumns = W / 8, kBlocks = kColumns * (H / 8);
#pragma GCC unroll 4
  for (int b = 0; b < kBlocks; ++b) {
    // An unchosen block leaves its entry in costs untouched, so the caller must not read that
    // entry unless it set a value there beforehand.
    if (!(blocks >> b & 1)) continue;
    // For 16x16, b = 3 gives row 8 and column 8, hence source + 136 and reference offset 8 * s +
    // 8. For 8x16, b = 1 gives row 8 and column 0.
    const intptr_t row = 8 * (b / kColumns), column = 8 * (b % kColumns);
    const uint8_t *src = source + 16 * row + column;
    const intptr_t at = row * s + column;
    // The two kernels take their arguments in different order: the averaging one has the reference
    // blocks first and the source last, the plain one has the source first.
    if constexpr (Avg)
      costs[b] = static_cast<uint16_t>(SatdOfDifferences8x8_SSE2(first + at, second + at, s, src, 16));
    else
      costs[b] = static_cast<uint16_t>(Satd8x8_SSE2(src, 16, first + at, static_cast<int32_t>(s)));
  }
}

// Locates the prediction once for the whole partition and shares it among the chosen blocks. The
// source is read from the 16-byte-row copy, not from the 8x8-block copy that the 8-wide SADs use.
template <int W, int H>
void SatdOf8x8BlocksAtSubPelMv(uint32_t mv, const SearchKernelParams *p, uint32_t blocks, uint16_t *costs) {
  const uint8_t *first, *second;
  const intptr_t s = p->rowBytes;
  if (LocateSubPelSamples(mv, p, &first, &second))
    SatdOfChosen8x8Blocks<W, H, true>(first, second, s, p->source, blocks, costs);
  else
    SatdOfChosen8x8Blocks<W, H, false>(first, nullptr, s, p->source, blocks, costs);
}

// The SATD of the partition: a 16x16 one through SatdOfDifferences16x16_SSE2
// or Satd16x16_SSE2, the others as the sum of their 8x8 blocks' (at most
// 65,280, exact in 16 bits).
template <int W, int H>
void SatdAtSubPelMv(uint32_t mv, const SearchKernelParams *p, uint16_t *cost) {
  // Four 8x8 SATDs of up to 32,640 could add up to 130,560, so 16x16 needs the 32-bit result and
  // the clamp. The smaller shapes have at most two blocks and fit without one.
  if constexpr (W == 16 && H == 16) {
    const uint8_t *first, *second;
    const intptr_t s = p->rowBytes;
    *cost = Saturate16(LocateSubPelSamples(mv, p, &first, &second)
                           ? SatdOfDifferences16x16_SSE2(first, second, s, p->source, 16)
                           : Satd16x16_SSE2(p->source, 16, first, static_cast<int32_t>(s)));
  } else {
    // The zeros matter for 8x8, where only block 0 is computed and b[1] still enters the sum.
    uint16_t b[2] = {0, 0};
    // W == H can only mean 8x8 in this branch, which has one block, mask 1. Both 16x8 and 8x16
    // have two, mask 3.
    SatdOf8x8BlocksAtSubPelMv<W, H>(mv, p, W == H ? 1u : 3u, b);
    *cost = static_cast<uint16_t>(b[0] + b[1]);
  }
}

}  // namespace

// Rearranges the 16x16 source so that each 8x8 block fills 64 consecutive bytes, in the order
// upper left, upper right, lower left, lower right. PairOffset8 depends on this layout. The
// destination must be 16-byte aligned, both for the stores here and for the aligned loads in
// SadBlock.
void SplitSourceMbInto8x8_SSE2(const uint8_t *source, uint8_t *destination) {
  for (int k = 0; k < 4; ++k)
    for (int q = 0; q < 4; ++q) {
      // k >> 1 selects the block row and k & 1 the block column. For k = 3, q = 1 the pair starts
      // at 16 * (8 + 2) + 8 = 168 and is stored at 64 * 3 + 16 = 208.
      const uint8_t *row = source + 16 * (8 * (k >> 1) + 2 * q) + 8 * (k & 1);
      _mm_store_si128(reinterpret_cast<__m128i *>(destination + 64 * k + 16 * q), LoadRowPair8(row, 16));
    }
}

// Each shape gets its own fully unrolled routine from one template.
void SadAt8PointSquare16x16_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAt8PointSquare<16, 16>(a, p, c);
}
void SadAt8PointSquare16x8_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAt8PointSquare<16, 8>(a, p, c);
}
void SadAt8PointSquare8x16_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAt8PointSquare<8, 16>(a, p, c);
}
void SadAt8PointSquare8x8_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAt8PointSquare<8, 8>(a, p, c);
}
void SadAt6PointHexagon16x16_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAt6PointHexagon<16, 16>(a, p, c);
}
void SadAt6PointHexagon16x8_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAt6PointHexagon<16, 8>(a, p, c);
}
void SadAt6PointHexagon8x16_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAt6PointHexagon<8, 16>(a, p, c);
}
void SadAt6PointHexagon8x8_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAt6PointHexagon<8, 8>(a, p, c);
}
void SadAt4HalfPelPoints16x16_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) {
  SadAt4HalfPelPoints<16, 16>(mv, p, c);
}
void SadAt4HalfPelPoints16x8_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) {
  SadAt4HalfPelPoints<16, 8>(mv, p, c);
}
void SadAt4HalfPelPoints8x16_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) {
  SadAt4HalfPelPoints<8, 16>(mv, p, c);
}
void SadAt4HalfPelPoints8x8_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) {
  SadAt4HalfPelPoints<8, 8>(mv, p, c);
}
void SatdAtSubPelMv16x16_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) {
  // The one table kernel that a caller might reach without SSE2 by mistake.
  if (SimdLevel != 1) {
    *c = 65535;
    return;
  }
  SatdAtSubPelMv<16, 16>(mv, p, c);
}
void SatdAtSubPelMv16x8_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) { SatdAtSubPelMv<16, 8>(mv, p, c); }
void SatdAtSubPelMv8x16_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) { SatdAtSubPelMv<8, 16>(mv, p, c); }
void SatdAtSubPelMv8x8_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) { SatdAtSubPelMv<8, 8>(mv, p, c); }
// c is indexed by block number, so it needs room for four entries here and for two in the 16x8 and
// 8x16 variants, even when few bits of blocks are set.
void SatdOf8x8BlocksAtSubPelMv16x16_SSE2(uint32_t mv, const SearchKernelParams *p, uint32_t blocks, uint16_t *c) {
  SatdOf8x8BlocksAtSubPelMv<16, 16>(mv, p, blocks, c);
}
void SatdOf8x8BlocksAtSubPelMv16x8_SSE2(uint32_t mv, const SearchKernelParams *p, uint32_t blocks, uint16_t *c) {
  SatdOf8x8BlocksAtSubPelMv<16, 8>(mv, p, blocks, c);
}
void SatdOf8x8BlocksAtSubPelMv8x16_SSE2(uint32_t mv, const SearchKernelParams *p, uint32_t blocks, uint16_t *c) {
  SatdOf8x8BlocksAtSubPelMv<8, 16>(mv, p, blocks, c);
}
void SadAtMv16x16_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) { SadAtMv<16, 16>(mv, p, c); }
void SadAtMv16x8_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) { SadAtMv<16, 8>(mv, p, c); }
void SadAtMv8x16_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) { SadAtMv<8, 16>(mv, p, c); }
void SadAtMv8x8_SSE2(uint32_t mv, const SearchKernelParams *p, uint16_t *c) { SadAtMv<8, 8>(mv, p, c); }
void SadAt3PointHexagonEdge16x16_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPoints<16, 16, 3>(a, p, c);
}
void SadAt3PointHexagonEdge16x8_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPoints<16, 8, 3>(a, p, c);
}
void SadAt3PointHexagonEdge8x16_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPoints<8, 16, 3>(a, p, c);
}
void SadAt3PointHexagonEdge8x8_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPoints<8, 8, 3>(a, p, c);
}
void SadAt4Points16x16_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPoints<16, 16, 4>(a, p, c);
}
void SadAt4Points16x8_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPoints<16, 8, 4>(a, p, c);
}
void SadAt4Points8x16_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPoints<8, 16, 4>(a, p, c);
}
void SadAt4Points8x8_SSE2(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPoints<8, 8, 4>(a, p, c);
}

// The 8-wide kernels on 8-byte operands: one reference row of eight samples
// against the first eight bytes of the source row at its 16-byte pitch, each
// point's sum in one 64-bit lane.
template <int H, int N>
void SadAtPointsHalfWidth(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *costs) {
  const intptr_t s = p->rowBytes;
  // The sums of all points advance together, row by row, so each source row is loaded once and
  // compared with N reference rows.
  __m128i sum[N];
  for (int k = 0; k < N; ++k) sum[k] = _mm_setzero_si128();
  for (int r = 0; r < H; ++r) {
    // Reads the ordinary source copy with an unaligned eight-byte load, so these kernels need
    // neither the 8x8-block copy nor an aligned source.
    const __m128i src = Load8(p->source + 16 * r);
    for (int k = 0; k < N; ++k) sum[k] = _mm_add_epi64(sum[k], _mm_sad_epu8(src, Load8(a[k] + r * s)));
  }
  // Only the low lane holds a sum, because both operands had zero upper halves. The largest value,
  // 8 * 16 * 255 = 32,640, fits in 16 bits, so no clamp is needed.
  for (int k = 0; k < N; ++k) costs[k] = static_cast<uint16_t>(_mm_cvtsi128_si32(sum[k]));
}

// Despite the suffix, this and the three kernels after it work on 128-bit registers, so they leave
// the floating-point state alone and need no _mm_empty.
void SadAt3PointHexagonEdge8x16_MMX(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPointsHalfWidth<16, 3>(a, p, c);
}

void SadAt3PointHexagonEdge8x8_MMX(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPointsHalfWidth<8, 3>(a, p, c);
}

void SadAt4Points8x16_MMX(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPointsHalfWidth<16, 4>(a, p, c);
}

void SadAt4Points8x8_MMX(const uint8_t *const *a, const SearchKernelParams *p, uint16_t *c) {
  SadAtPointsHalfWidth<8, 4>(a, p, c);
}

// Ignores the address array and derives each reference block from its motion vector. The unnamed
// parameter only keeps its place in the argument list.
void SadAt4Mvs16x16_SSE2(const uint8_t *const *, const uint32_t mvs[4], const SearchKernelParams *p,
                         uint16_t *costs) {
  const intptr_t s = p->rowBytes;
  for (int k = 0; k < 4; ++k) {
    // Each vector packs x in the low and y in the high 16 bits, and the int16_t casts restore
    // their signs. 0xFFFC0008 unpacks to mvx = 8 and mvy = -4.
    const int mvx = static_cast<int16_t>(mvs[k] & 0xFFFF), mvy = static_cast<int16_t>(mvs[k] >> 16);
    // Vectors are in quarter samples. The shift drops the fraction and rounds towards minus
    // infinity, so -5 becomes -2. With mvx = 8 and mvy = -4 the block lies two columns right of
    // and one row above (x, y).
    const uint8_t *ref = p->fullPlane + (p->y + (mvy >> 2)) * s + p->x + (mvx >> 2);
    costs[k] = Saturate16(SadBlock<16, 16, false>(ref, nullptr, s, p));
  }
}

// In this and the following tables the first four entries are 16x16, 16x8, 8x16 and 8x8, and this
// order has to match the shape numbers used as index. The last three shapes have no kernel, so an
// entry must be known to be non-null before it is called.
const SadAtAddressesKernel kSadAt8PointSquare[kNumShapes] = {SadAt8PointSquare16x16_SSE2, SadAt8PointSquare16x8_SSE2,
                                                             SadAt8PointSquare8x16_SSE2, SadAt8PointSquare8x8_SSE2,
                                                             nullptr, nullptr, nullptr};
const SadAtAddressesKernel kSadAt6PointHexagon[kNumShapes] = {
    SadAt6PointHexagon16x16_SSE2, SadAt6PointHexagon16x8_SSE2, SadAt6PointHexagon8x16_SSE2, SadAt6PointHexagon8x8_SSE2,
    nullptr, nullptr, nullptr};
const CostAtMvKernel kSadAt4HalfPelPoints[kNumShapes] = {
    SadAt4HalfPelPoints16x16_SSE2, SadAt4HalfPelPoints16x8_SSE2, SadAt4HalfPelPoints8x16_SSE2,
    SadAt4HalfPelPoints8x8_SSE2, nullptr, nullptr, nullptr};
const CostAtMvKernel kSatdAtOneSubPelMv[kNumShapes] = {SatdAtSubPelMv16x16_SSE2, SatdAtSubPelMv16x8_SSE2,
                                                       SatdAtSubPelMv8x16_SSE2, SatdAtSubPelMv8x8_SSE2,
                                                       nullptr, nullptr, nullptr};
const CostAtMvKernel kSadAtOneMv[kNumShapes] = {SadAtMv16x16_SSE2, SadAtMv16x8_SSE2, SadAtMv8x16_SSE2, SadAtMv8x8_SSE2,
                                                nullptr, nullptr, nullptr};
const SadAtAddressesKernel kSadAt3PointHexagonEdge[kNumShapes] = {
    SadAt3PointHexagonEdge16x16_SSE2, SadAt3PointHexagonEdge16x8_SSE2, SadAt3PointHexagonEdge8x16_SSE2,
    SadAt3PointHexagonEdge8x8_SSE2, nullptr, nullptr, nullptr};

// Gets the SADs of all nine partitions from one pass by summing the four 8x8 quadrants and
// combining them. The prediction has rows 16 bytes apart and may be unaligned. Only entries 0, 4,
// 5, 8, 9 and 12 to 15 of sads are written; the others keep their old contents.
void SadByPartitionOfPrediction16x16_SSE2(const SearchKernelParams *params, const uint8_t *prediction,
                                          uint16_t sads[16]) {
  __m128i upper = _mm_setzero_si128(), lower = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    upper = _mm_add_epi64(upper, _mm_sad_epu8(Load16(prediction + 16 * y), LoadA16(params->source + 16 * y)));
    lower = _mm_add_epi64(lower, _mm_sad_epu8(Load16(prediction + 16 * (y + 8)), LoadA16(params->source + 16 * (y + 8))));
  }
  // The low lane of each accumulator covers columns 0..7 and the high lane columns 8..15, so two
  // accumulators yield four quadrants.
  const uint32_t ul = static_cast<uint32_t>(_mm_cvtsi128_si32(upper));
  const uint32_t ur = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(upper, 8)));
  const uint32_t ll = static_cast<uint32_t>(_mm_cvtsi128_si32(lower));
  const uint32_t lr = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lower, 8)));
  sads[12] = Saturate16(ul);
  sads[13] = Saturate16(ur);
  sads[14] = Saturate16(ll);
  sads[15] = Saturate16(lr);
  // Entries 4 and 5 are the upper and lower 16x8 halves, 8 and 9 the left and right 8x16 halves.
  // Quadrants ul = 100, ur = 20, ll = 30, lr = 5 give 120 and 35, then 130 and 25, and 155 for the
  // whole block.
  sads[4] = Saturate16(ul + ur);
  sads[5] = Saturate16(ll + lr);
  sads[8] = Saturate16(ul + ll);
  sads[9] = Saturate16(ur + lr);
  sads[0] = Saturate16(ul + ur + ll + lr);
}

void SadByPartitionAtZeroMv16x16_SSE2(const SearchKernelParams *params, uint16_t sads[16]) {
  // The co-located block: a 16x16 "prediction" with the reference's rows.
  alignas(16) uint8_t block[256];
  // Widening y before the multiplication keeps the row offset in pointer width, so it cannot
  // overflow a 32-bit product on a 64-bit target.
  const uint8_t *ref = params->fullPlane + static_cast<intptr_t>(params->y) * params->rowBytes + params->x;
  for (int y = 0; y < 16; ++y)
    _mm_store_si128(reinterpret_cast<__m128i *>(block + 16 * y), Load16(ref + static_cast<intptr_t>(y) * params->rowBytes));
  // The copy is needed because the callee steps through the prediction 16 bytes per row, while
  // rows of the reference plane lie rowBytes apart.
  SadByPartitionOfPrediction16x16_SSE2(params, block, sads);
}

// Builds the prediction and its SAD in one pass, so the samples need not be read back for the
// cost. prediction must be 16-byte aligned and hold 256 bytes, since it is written with aligned
// stores at a pitch of 16.
void PredictAndSadAtMv16x16_SSE2(uint32_t mv, const SearchKernelParams *params, uint8_t *prediction, uint16_t *cost) {
  const uint8_t *first, *second;
  const bool averaged = LocateSubPelSamples(mv, params, &first, &second) != 0;
  const intptr_t s = params->rowBytes;
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y) {
    __m128i r = Load16(first + y * s);
    // second may be read only when the locating call reported an average. The stored row and the
    // SAD both use r after this step, so the cost always describes the samples that were written.
    if (averaged) r = _mm_avg_epu8(r, Load16(second + y * s));
    _mm_store_si128(reinterpret_cast<__m128i *>(prediction + 16 * y), r);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(r, LoadA16(params->source + 16 * y)));
  }
  *cost = Saturate16(Halves(acc));
}

// The reference address is used as given, with no vector involved, so the caller must already have
// applied position and displacement.
void SadAtPoint16x16_SSE2(const uint8_t *reference, const SearchKernelParams *params, uint16_t *cost) {
  *cost = Saturate16(SadBlock<16, 16, false>(reference, nullptr, params->rowBytes, params));
}
