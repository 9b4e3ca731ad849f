// The first-layout view of a macroblock placed by another context layout.

#include "codec/intra/intra_layout_view.h"

#include <cstdio>

#include "codec/core/os_services.h"

namespace {

// The macroblock's luma rows lie inside the picture: the field's rows for a
// field picture, the pair's for a macroblock of an MBAFF pair.
bool InsidePicture(const IntraPlacement &at, const FramePixels &fp) {
  const uint64_t cols = fp.yWidthZ / 16, rows = fp.yHeightZ / 16;
  if (at.pairMode) {
    const uint64_t w = at.PicWidthInMbs ? at.PicWidthInMbs : 1;
    const uint64_t pair = at.CurrMbAddr / (2 * w), column = (at.CurrMbAddr % (2 * w)) >> 1;
    return w <= cols && column < cols && 2 * pair + 1 < rows;
  }
  const uint64_t fieldRows = at.fieldPic && !fp.isFieldForm ? rows / 2 : rows;
  return at.mbX < cols && at.mbY < fieldRows;
}

}  // namespace

std::unique_ptr<FirstLayoutView> FirstLayoutViewOf(const IntraPlacement &at, const FramePixels *picture,
                                                   const char *who) {
  if (!picture || !InsidePicture(at, *picture)) {
    DebugFprintf(stderr, "{%s} ERROR: no picture, or the macroblock lies outside it, will bail ...\n", who);
    return nullptr;
  }
  auto v = std::make_unique<FirstLayoutView>();
  v->picture->pixels = *picture;
  MacroBlockCtx &mb = *v->mb;
  mb.currPic = v->picture.get();
  mb.mbx = static_cast<int32_t>(at.mbX);
  mb.mby = mb.mbyOwn = static_cast<int32_t>(at.mbY);
  mb.CurrMbAddr = static_cast<int32_t>(at.CurrMbAddr);
  mb.PicWidthInMbs = at.PicWidthInMbs;
  mb.field_pic_flag = at.pairMode ? 0 : at.fieldPic;
  mb.bottom_field_flag = at.bottom;
  mb.mbFieldMode = at.pairMode ? 1 : 0;
  return v;
}
