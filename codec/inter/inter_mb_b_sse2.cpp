// The second-layout inter-macroblock routine: the shared partition engine
// with the piece-by-piece edge kernels, over the compact context records.

#include "codec/inter/inter_mb_b_sse2.h"

#include "codec/inter/inter_mb_b_sse2_internal.h"

// Instantiates the shared macroblock template at compile time for frame and field rows, and offers
// its luma prediction step alone for a single partition. Rows follow InterPartShape order, so
// kPartShape8x4, value 4, reads {8, 4}.
const uint8_t kInterPartShapeSize[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};

int ReconstructInterMacroBlockB_Frame_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state) {
  return inter_mb::ReconstructInterMacroBlockB<inter_mb::PieceKernels_SSE2, inter_mb::FrameRowsB>(ctx, state);
}

int ReconstructInterMacroBlockB_Field_SSE2(MacroBlockCtxB *ctx, MbDecodeStateB *state) {
  return inter_mb::ReconstructInterMacroBlockB<inter_mb::PieceKernels_SSE2, inter_mb::FieldRowsB>(ctx, state);
}

void MotionCompPartitionLumaB_SSE2(const FramePixels *ref, int32_t X, int32_t Y, InterPartShape shape, int16_t mvx,
                                   int16_t mvy, uint16_t *dst) {
  // The enum's uint8_t storage can hold values past 6, which would index beyond the table; such
  // calls return with dst untouched.
  if (!ref || !dst || shape > kPartShape4x4) return;
  const int w = kInterPartShapeSize[shape][0], h = kInterPartShapeSize[shape][1];
  const int16_t mv[2] = {mvx, mvy};
  // The chroma row and chroma offset are passed as 0 because only the luma phase, x and y are used
  // below.
  const inter_mb::ListPosition pos = inter_mb::PositionOf(X, Y, 0, mv, 0);
  // The two false arguments select frame addressing, with no field parity applied to ref.
  inter_mb::PredictLuma<inter_mb::PieceKernels_SSE2>(pos.phase, dst, w, h, pos.x, pos.y,
                                                     inter_mb::PlanesOf(*ref, false, false));
}
