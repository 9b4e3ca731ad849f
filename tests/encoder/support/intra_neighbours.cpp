/*
 * Prepares four I_NxN neighbour records and points a macroblock at them, so the IntraNeighbours
 * object must outlive the macroblock's use.
 */
#include "tests/encoder/support/intra_neighbours.h"

#include <cstring>

#include "codec/intra/intra.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/neighbours.h"

namespace encodetest {

IntraNeighbours::IntraNeighbours() {
  for (MbInfo *n : {&left, &above, &aboveLeft, &aboveRight}) {
    std::memset(n->intraPredModes, kIntraPredDC, sizeof(n->intraPredModes));
    ResetCabacSEInfo(&n->cabacSEInfo);
    n->cabacSEInfo.mb_type_table = kMBType_I;
    n->cabacSEInfo.mb_type = kMBTypeIndex_I_NxN;
  }
}

void IntraNeighbours::Place(MacroBlockCtx *mb, Frame *picture, bool cabac) {
  mb->currPic = picture;
  mb->mbx = mb->mby = 1;
  // Address 5 is row 1 x width 4 + column 1, the first position with all four neighbours inside
  // the picture.
  mb->CurrMbAddr = 5;
  mb->PicWidthInMbs = 4;
  mb->mbA = &left;
  mb->mbB = &above;
  mb->mbC = &aboveRight;
  mb->mbD = &aboveLeft;
  mb->slice_type = 2;
  mb->isCABAC = cabac ? 1 : 0;
}

}  // namespace encodetest
