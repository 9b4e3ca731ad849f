// A macroblock placed inside a picture beside four intra-coded neighbours,
// for the tests of the intra mode searches.
#pragma once

#include "codec/mb/mb_context.h"

struct Frame;

namespace encodetest {

// The left, above, above-left and above-right records of an I_NxN
// macroblock with DC modes everywhere and a fresh CABAC record.
struct IntraNeighbours {
  MbInfo left{}, above{}, aboveLeft{}, aboveRight{};
  IntraNeighbours();
  // Makes *mb macroblock (1, 1) of `picture` (4 macroblocks wide) in an I
  // slice, coded with CABAC or CAVLC, beside these records.
  void Place(MacroBlockCtx *mb, Frame *picture, bool cabac);
};

}  // namespace encodetest
