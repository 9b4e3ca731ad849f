// Inter prediction kernels, portable and SSE2: luma fetches from the tiles,
// chroma prediction, the derived planes of a reference, and whole
// macroblock predictions of the motion search.
#include <benchmark/benchmark.h>

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/inter/half_pel_build.h"
#include "codec/inter/inter.h"
#include "codec/inter/inter_mb_sse2.h"
#include "bench/reference_picture.h"

namespace {

using Reference = benchref::RandomReferencePicture;

Reference &Ref() {
  static Reference r;
  return r;
}

void BM_FetchTiledBlockQpel16x16(benchmark::State &state) {
  const bool sse2 = state.range(0) != 0;
  HalfPelPlanes *planes = Ref().frame.pixels.halfPelPlanes;
  alignas(16) uint8_t out[256];
  int i = 0;
  for (auto _ : state) {
    McBlockRect rect = {};
    rect.left = 16 + (i * 7) % 600;
    rect.top = 16 + (i * 5) % 330;
    rect.right = rect.left + 15;
    rect.bottom = rect.top + 15;
    const uint8_t e = QuarterPelPlaneTable[15];
    if (sse2)
      FetchTiledBlockQpel_SSE2(out, &rect, planes, e, 16);
    else
      FetchTiledBlockQpel(nullptr, &rect, planes, e, out, 16, 0, 0, nullptr, 0);
    benchmark::DoNotOptimize(out);
    i++;
  }
}
BENCHMARK(BM_FetchTiledBlockQpel16x16)->Arg(0)->Arg(1);

void BM_ChromaBilinear16x8(benchmark::State &state) {
  const bool sse2 = state.range(0) != 0;
  const FramePixels *fp = &Ref().frame.pixels;
  MacroBlockCtx ctx = {};
  McPartitionRecord part = {};
  alignas(16) uint8_t out[128];
  int i = 0;
  for (auto _ : state) {
    McBlockRect rect = {};
    rect.chromaLeft = (i * 6) % 600;
    rect.chromaTop = (i * 4) % 340;
    rect.chromaRight = rect.chromaLeft + 15;
    rect.chromaBottom = rect.chromaTop + 15;
    if (sse2)
      MotionCompChromaBilinear_SSE2(fp, &rect, 3, 5, out, 16, &ctx, 0);
    else
      MotionCompChromaBilinear(out, 16, fp, &rect, 3, 5, 0, 0, &ctx, &part, 0, 0);
    benchmark::DoNotOptimize(out);
    i++;
  }
}
BENCHMARK(BM_ChromaBilinear16x8)->Arg(0)->Arg(1);

// One whole rebuild of a 640x368 reference's derived data.
void BM_BuildPlanes(benchmark::State &state) {
  const int sse2 = static_cast<int>(state.range(0));
  HalfPelPlanes *planes = Ref().frame.pixels.halfPelPlanes;
  const int saved = SimdLevel.load();
  SimdLevel.store(sse2);
  for (auto _ : state) {
    HalfPelPlanes_MarkPending(planes);
    HalfPelPlanes_EnsureComputed(planes);
  }
  SimdLevel.store(saved);
}
BENCHMARK(BM_BuildPlanes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BuildTiles(benchmark::State &state) {
  HalfPelPlanes *planes = Ref().frame.pixels.halfPelPlanes;
  const int saved = SimdLevel.load();
  SimdLevel.store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    HalfPelPlanes_MarkPending(planes);
    HalfPelPlanes_EnsureTiled(planes);
  }
  SimdLevel.store(saved);
}
BENCHMARK(BM_BuildTiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The motion search's 16x16 prediction: tiles (portable) against the
// separate planes (SSE2).
void BM_Predict16x16(benchmark::State &state) {
  const bool sse2 = state.range(0) != 0;
  Frame *ref = &Ref().frame;
  HalfPelPlanes_EnsureTiled(ref->pixels.halfPelPlanes);
  HalfPelPlanes_EnsureComputed(ref->pixels.halfPelPlanes);
  alignas(16) uint8_t out[256];
  const int saved = SimdLevel.load();
  SimdLevel.store(0);
  int i = 0;
  for (auto _ : state) {
    const PackedMv mv = PackMv(static_cast<int16_t>((i * 13) % 64 - 32), static_cast<int16_t>((i * 11) % 64 - 32));
    const uint32_t mbx = static_cast<uint32_t>(i % 40), mby = static_cast<uint32_t>((i / 40) % 23);
    if (sse2)
      MotionCompLuma16x16_SSE2(ref, &mv, mbx, mby, 0, 0, 16 | 16 << 8, out);
    else
      MotionCompOneBlock(ref, &mv, static_cast<int32_t>(mbx), static_cast<int32_t>(mby), 0, 0, 16 | 16 << 8, out);
    benchmark::DoNotOptimize(out);
    i++;
  }
  SimdLevel.store(saved);
}
BENCHMARK(BM_Predict16x16)->Arg(0)->Arg(1);

// The inter-macroblock routine's 4-wide chroma kernel on an 8-row block
// (both components, 16-bit output) inside the reference's chroma plane.
void BM_PredChroma4x8(benchmark::State &state) {
  const FramePixels *fp = &Ref().frame.pixels;
  alignas(16) PredChromaWeights weights;
  PredChromaWeights_Set(&weights, 3, 5);
  alignas(16) uint16_t out[8 * 8];
  const int32_t stride = static_cast<int32_t>(fp->uvRowBytes);
  int i = 0;
  for (auto _ : state) {
    const uint8_t *src = fp->uvOrigin + static_cast<intptr_t>((i * 4) % 160) * stride + (i * 6) % 600;
    PredChroma_4xN_SSE2(out, 16, src, stride, 8, &weights);
    benchmark::DoNotOptimize(out);
    i++;
  }
}
BENCHMARK(BM_PredChroma4x8);

// The chroma of a 16-wide partition (16 bytes x 8 rows, both lists' worth
// of one list): two 4-wide calls, or one 8-wide call.
void BM_PredChroma16Bytes(benchmark::State &state) {
  const bool wide = state.range(0) != 0;
  const FramePixels *fp = &Ref().frame.pixels;
  alignas(16) PredChromaWeights weights;
  PredChromaWeights_Set(&weights, 3, 5);
  alignas(16) uint16_t out[16 * 8];
  const int32_t stride = static_cast<int32_t>(fp->uvRowBytes);
  int i = 0;
  for (auto _ : state) {
    const uint8_t *src = fp->uvOrigin + static_cast<intptr_t>((i * 4) % 160) * stride + (i * 6) % 600;
    if (wide) {
      PredChroma_8xN_SSE2(out, 32, src, stride, 8, &weights);
    } else {
      PredChroma_4xN_SSE2(out, 32, src, stride, 8, &weights);
      PredChroma_4xN_SSE2(out + 8, 32, src + 8, stride, 8, &weights);
    }
    benchmark::DoNotOptimize(out);
    i++;
  }
}
BENCHMARK(BM_PredChroma16Bytes)->Arg(0)->Arg(1);

// The inter-macroblock routine's 8-wide luma kernels inside the reference:
// the centre position j on 8x16 blocks, a diagonal position and a vertical
// quarter position on 8x8, and i (j with the vertical half sample) on 8x16.
void BM_PredLuma8xN(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));  // 0 centre, 1 diagonal, 2 vertical quarter, 3 i
  const FramePixels *fp = &Ref().frame.pixels;
  alignas(16) uint16_t out[16 * 8];
  const int32_t stride = static_cast<int32_t>(fp->yRowBytes);
  int i = 0;
  for (auto _ : state) {
    const uint8_t *src = fp->yOrigin + static_cast<intptr_t>(8 + (i * 4) % 320) * stride + 8 + (i * 6) % 600;
    if (kind == 1)
      PredLumaQpelDiag_8xN_SSE2(out, 16, src, stride, 8, 3, 3);
    else if (kind == 2)
      PredLumaQpel01_8xN_SSE2(out, 16, src, stride, 8);
    else if (kind == 3)
      PredLumaQpel12_8x16_SSE2(out, 16, src, stride);
    else
      PredLumaQpel22_8x16_SSE2(out, 16, src, stride);
    benchmark::DoNotOptimize(out);
    i++;
  }
}
BENCHMARK(BM_PredLuma8xN)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// Weighting of a 16x16 luma partition, explicit single list or bi-predicted:
// the portable kernel row by row on bytes, the SSE2 kernel on the 16-bit
// predictions in one call.
void BM_WeightBlock16x16(benchmark::State &state) {
  const bool sse2 = state.range(0) != 0;
  const int bi = static_cast<int>(state.range(1));
  static MbPredInfo info;
  MacroBlockCtx ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.mbPredInfoPtr = &info;
  PredWeightTables &t = info.predWeightTables;
  t.luma_log2_weight_denom = 5;
  t.lumaRound = 16;
  t.lumaBiRound = 32;
  t.weightL0[1][0] = 45;
  t.offsetL0[1][0] = -3;
  t.w0[1 * 32 + 2][0] = 40;
  t.w1[1 * 32 + 2][0] = 24;
  McPartitionRecord part;
  std::memset(&part, 0, sizeof(part));
  part.part[0].predKind = bi ? kPredMode_BiPred : kPredMode_Pred_L0;
  part.part[0].refIdx = 1;
  part.part[1].refIdx = 2;
  const WeightParams p = bi ? BiPredWeightParams(&ctx, 1, 2, 0) : SingleListWeightParams(&ctx, kPredMode_Pred_L0, 1, 0);
  alignas(16) uint8_t bytes[2][256];
  alignas(16) uint16_t words[2][256];
  for (int i = 0; i < 256; i++) {
    bytes[0][i] = static_cast<uint8_t>(i * 7);
    bytes[1][i] = static_cast<uint8_t>(i * 13);
    words[0][i] = bytes[0][i];
    words[1][i] = bytes[1][i];
  }
  const int32_t l0Offset = static_cast<int32_t>(bytes[0] - bytes[1]);
  for (auto _ : state) {
    if (sse2) {
      WeightBlockExplicit_SSE2(words[1], words[1], 256, bi, p, words[0]);
    } else {
      for (int r = 0; r < 16; r++)
        WeightBlockExplicit(bytes[1] + 16 * r, bytes[1] + 16 * r, 16, bi, &ctx, &part, l0Offset);
    }
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(BM_WeightBlock16x16)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

}  // namespace
