/*
 * Finds the luma rows of the sub-picture holding a macroblock row, and reads the slice's
 * size-limit flag, where no guard means not past.
 */
#include "codec/encoder/context/slice_context.h"

MeSubPictureWindow SubPictureWindowOf(uint32_t subPictureRows, uint32_t mbRow) {
  MeSubPictureWindow w{};
  if (subPictureRows == 0) return w;
  const int32_t index = int32_t(mbRow / subPictureRows);
  const int32_t rows = int32_t(16 * subPictureRows);
  w.composite = 1;
  // With subPictureRows 2, mbRow 3 gives 32 to 63, tight 36 to 58.
  w.plainTop = rows * index;
  w.plainBottom = rows * (index + 1) - 1;
  w.tightTop = w.plainTop + 4;
  w.tightBottom = rows * (index + 1) - 6;
  const uint32_t inSub = mbRow % subPictureRows;
  w.subPictureEdge = (inSub == 0 || inSub == subPictureRows - 1) ? 1 : 0;
  return w;
}

bool PictureExceedsSizeLimit(const EncoderSliceContext *slice) { return slice->sizeLimit && slice->sizeLimit->past; }
