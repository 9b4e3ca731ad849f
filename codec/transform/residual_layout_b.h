// The decoder's residual entries on the second macroblock-context layout:
// the levels, coded block patterns and QP from the MacroBlockCtxB, the
// scaling flag and chroma QP offsets from the MbDecodeStateB, and the
// residual written into the MbDecodeStateB. Each runs the SSE2 routine of
// its first-layout twin; the second argument is not read. The state holds
// no scaling lists, so the weighted rule takes flat weights.
#pragma once

#include <cstdint>

struct MacroBlockCtxB;
struct MbDecodeStateB;

void CalculateResidualLuma4x4B_SSE2(MacroBlockCtxB *ctx, const void *unused, MbDecodeStateB *state);
void CalculateResidualLuma4x4B_Field_SSE2(MacroBlockCtxB *ctx, const void *unused, MbDecodeStateB *state);
void CalculateResidualLuma8x8B_SSE2(MacroBlockCtxB *ctx, const void *unused, MbDecodeStateB *state);
void CalculateResidualLuma8x8B_Field_SSE2(MacroBlockCtxB *ctx, const void *unused, MbDecodeStateB *state);
void CalculateResidualLumaIntra16x16B_SSE2(MacroBlockCtxB *ctx, const void *unused, MbDecodeStateB *state);
void CalculateResidualLumaIntra16x16B_Field_SSE2(MacroBlockCtxB *ctx, const void *unused, MbDecodeStateB *state);
// Return what the chroma routines return (0).
int32_t CalculateResidualChromaB_SSE2(MacroBlockCtxB *ctx, const void *unused, MbDecodeStateB *state);
int32_t CalculateResidualChromaB_Field_SSE2(MacroBlockCtxB *ctx, const void *unused, MbDecodeStateB *state);
