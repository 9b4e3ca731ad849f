// How the intra builds on the second and third context layouts reach the
// live reconstruction: a first-layout context and picture record that place
// the same macroblock (an MBAFF field macroblock as a frame macroblock of
// its pair), and the neighbours' availability from their mode bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/core/frame.h"
#include "codec/mb/mb_context.h"

struct IntraPlacement {
  uint32_t mbX, mbY;  // mbY: of the field in a field picture
  uint32_t CurrMbAddr, PicWidthInMbs;  // read for macroblocks of MBAFF pairs
  uint8_t fieldPic, bottom;
  uint8_t pairMode;  // as mbFieldMode
};

// Frame and MacroBlockCtx are large: kept off the stack.
struct FirstLayoutView {
  std::unique_ptr<Frame> picture = std::make_unique<Frame>();
  std::unique_ptr<MacroBlockCtx> mb = std::make_unique<MacroBlockCtx>();
};

// Null, with the error logged under `who`, for a missing picture or a
// macroblock whose rows lie outside it.
std::unique_ptr<FirstLayoutView> FirstLayoutViewOf(const IntraPlacement &at, const FramePixels *picture,
                                                   const char *who);

// A neighbour counts when it is present and, with constrained intra
// prediction, intra coded (its first mode byte not 0x22).
inline uint32_t IntraNeighbourAvailable(const uint8_t *modes, bool constrained) {
  return modes && !(constrained && modes[0] == kIntraModeUnavailable) ? 1u : 0u;
}
inline uint32_t IntraNeighbourAvailable(const MbInfo *mb, bool constrained) {
  return mb ? IntraNeighbourAvailable(mb->intraPredModes, constrained) : 0u;
}

// The first-layout view of a third-layout record (null, logged, as above or
// for a missing record).
struct MacroBlockCtxC;
std::unique_ptr<FirstLayoutView> IntraViewOfC(const MacroBlockCtxC *ctx, const char *who);

// The record's chroma residual, or 128 zeros where it has none.
inline const int16_t *ChromaResidualOrZeros(const int16_t *residual) {
  alignas(16) static const int16_t kZeros[128] = {};
  return residual ? residual : kZeros;
}
