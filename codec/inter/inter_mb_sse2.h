// The SSE2 inter-macroblock fast path: one routine that predicts every
// partition of an inter macroblock from the full-sample reference planes,
// averages the two lists, adds the residual and stores the clipped samples,
// with its luma and chroma prediction kernels, and the slice's explicit or
// implicit weighted prediction. It gives the samples of the portable inter
// reconstruction.
#pragma once

#include <cstdint>

struct MacroBlockCtx;

// Frame addressing (frame pictures and the frame macroblocks of MBAFF
// frames). Residuals are 16-byte aligned signed 16-bit blocks (luma 16 x 16,
// chroma 8 rows of 16 interleaved values) or null. Returns 0.
int ReconstructInterMacroBlock_Frame_SSE2(MacroBlockCtx *ctx, const int16_t *lumaResidual,
                                          const int16_t *chromaResidual);
// Field pictures and the field macroblocks of MBAFF frames: the macroblock
// and its references are fields in every second row of their frame
// buffers (for an MBAFF field macroblock, the field of its own parity of
// frame refIdx / 2 for an even index, the other field for an odd one, with
// implicit weights from the fields' order counts).
void ReconstructInterMacroBlock_Field_SSE2(MacroBlockCtx *ctx, const int16_t *lumaResidual,
                                           const int16_t *chromaResidual);

// Kernel argument lists. dst is a prediction buffer of unsigned 16-bit
// samples with `pitch` bytes per row; src points at the reference sample of
// the block's integer position. The 8-wide kinds store aligned (dst 16-byte
// aligned, pitch a multiple of 16). Edge kernels fetch every sample at
// coordinates clamped to W x H.
typedef void (*PredLuma4x4Fn)(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
typedef void (*PredLuma8xNFn)(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows);
typedef void (*PredLumaEdgeFn)(uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride, int32_t x,
                               int32_t y, int32_t W, int32_t H);

#define JVT_DECLARE_LUMA_PHASE(XY)                                                                         \
  void PredLumaQpel##XY##_4x4_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);   \
  void PredLumaQpel##XY##_4x4Edge_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride, \
                                       int32_t x, int32_t y, int32_t W, int32_t H);
JVT_DECLARE_LUMA_PHASE(00)
JVT_DECLARE_LUMA_PHASE(01)
JVT_DECLARE_LUMA_PHASE(02)
JVT_DECLARE_LUMA_PHASE(03)
JVT_DECLARE_LUMA_PHASE(10)
JVT_DECLARE_LUMA_PHASE(11)
JVT_DECLARE_LUMA_PHASE(12)
JVT_DECLARE_LUMA_PHASE(13)
JVT_DECLARE_LUMA_PHASE(20)
JVT_DECLARE_LUMA_PHASE(21)
JVT_DECLARE_LUMA_PHASE(22)
JVT_DECLARE_LUMA_PHASE(23)
JVT_DECLARE_LUMA_PHASE(30)
JVT_DECLARE_LUMA_PHASE(31)
JVT_DECLARE_LUMA_PHASE(32)
JVT_DECLARE_LUMA_PHASE(33)
#undef JVT_DECLARE_LUMA_PHASE

// The 4 x 4 interior and edge kernels by phase index 4 dx + dy.
extern const PredLuma4x4Fn kPredLuma4x4_SSE2[16];
extern const PredLumaEdgeFn kPredLumaEdge_SSE2[16];

// 8-wide kernels of the full-sample and one-axis positions.
void PredLumaQpel00_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows);
void PredLumaQpel01_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows);
void PredLumaQpel02_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows);
void PredLumaQpel03_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows);
void PredLumaQpel10_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows);
void PredLumaQpel20_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows);
void PredLumaQpel30_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows);
// The diagonal positions e, g, p, r: b of row y + bRow - 2 averaged with h of
// column x + hCol - 2.
void PredLumaQpelDiag_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                               int32_t bRow, int32_t hCol);
// Fixed-size 8-wide kernels of the centre-based positions f, i, j, k, q.
void PredLumaQpel12_8x16_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel12_8x8_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel21_8x16_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel21_8x8_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel22_8x16_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel22_8x8_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel22_8x4_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel23_8x16_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel23_8x8_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel32_8x16_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
void PredLumaQpel32_8x8_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride);
// The 8-wide kernel of phase 4 dx + dy for 4, 8 or 16 rows (the fixed-size
// centre kernels take 8 or 16 rows, and 4 only at phase 10).
void PredLumaQpel8xN_SSE2(int phase, uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int rows);

// Bilinear weights of one list and partition: A, B, C, D broadcast to eight
// 16-bit words each.
struct alignas(16) PredChromaWeights {
  int16_t w[4][8];
};
void PredChromaWeights_Set(PredChromaWeights *weights, int dx, int dy);

// Chroma kernels: both components of an interleaved plane, src at the Cb byte
// of the block's integer position; blocks are chroma columns x rows.
void PredChroma_4xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                         const PredChromaWeights *weights);
// Eight sample pairs (16 bytes) a row: the block of PredChroma_4xN_SSE2 at src
// and at src + 8 side by side; reads bytes
// 0 .. 17 of rows + 1 source rows; dst 16-byte aligned.
void PredChroma_8xN_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                         const PredChromaWeights *weights);
void PredChroma_4x2_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride,
                         const PredChromaWeights *weights);
void PredChroma_2x2_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t dx, int32_t dy);
// xb: byte column of the piece's Cb sample; WB the plane's width in bytes.
void PredChroma_2x2Edge_SSE2(uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride, int32_t dx,
                             int32_t dy, int32_t xb, int32_t y, int32_t WB, int32_t H);
