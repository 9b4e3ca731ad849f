// A macroblock placed at random in a small picture for the second-layout
// builds: the first-layout context on one picture and the second-layout
// records on a copy of it, for frames, field pictures and both MBAFF pair
// kinds.
#pragma once

#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/mb_context_b.h"
#include "tests/common/twin.h"

namespace layouttest {

constexpr int kW = 48, kH = 64, kRowBytes = kW + 64;

// A 48 x 64 picture (chroma 32 rows) with the library's margins.
struct Picture {
  std::vector<uint8_t> luma, chroma;
  Frame frame{};
  explicit Picture(twin::Rng &rng) : luma(kRowBytes * (kH + 80)), chroma(kRowBytes * (kH / 2 + 80)) {
    for (uint8_t &v : chroma) v = static_cast<uint8_t>(rng.Next());
    FramePixels &fp = frame.pixels;
    fp.yOrigin = luma.data() + 40 * kRowBytes + 32;
    fp.uvOrigin = chroma.data() + 40 * kRowBytes + 32;
    fp.yRowBytes = fp.uvRowBytes = kRowBytes;
    fp.yWidth = fp.yWidthZ = fp.uvWidth = fp.uvWidthZ = kW;
    fp.fieldCapable = 1;
    SetField(false, false);
  }
  void SetField(bool field, bool bottom) {
    FramePixels &fp = frame.pixels;
    fp.isFieldForm = field;
    fp.isBottomField = bottom;
    fp.yHeight = fp.yHeightZ = field ? kH / 2 : kH;
    fp.uvHeight = fp.uvHeightZ = fp.yHeightZ / 2;
  }
};

struct Kind {
  const char *name;
  bool fieldPic;
  uint8_t pairMode;
};
constexpr Kind kKinds[] = {{"frame", false, 0}, {"field picture", true, 0}, {"frame MB of a pair", false, 1},
                           {"field MB of a pair", false, 2}};

// A macroblock placed at random for kind k: the first-layout context on
// picture a, the second-layout records on b, a copy of a.
struct PlacedB {
  Picture a, b;
  std::unique_ptr<MacroBlockCtx> mb = std::make_unique<MacroBlockCtx>();
  MacroBlockCtxB cb{};
  MbDecodeStateB s{};
  PlacedB(twin::Rng &rng, const Kind &k, bool randomLuma) : a(rng), b(rng) {
    if (randomLuma)
      for (uint8_t &v : a.luma) v = static_cast<uint8_t>(rng.Next());
    a.SetField(k.fieldPic, false);
    b.luma = a.luma;
    b.chroma = a.chroma;
    b.SetField(k.fieldPic, false);
    const bool bottom = rng.Bit();
    cb.mbX = mb->mbx = rng.Range(0, kW / 16 - 1);
    if (k.pairMode) {
      const uint32_t pair = rng.Range(0, kH / 32 - 1);
      cb.CurrMbAddr = mb->CurrMbAddr = 2 * (kW / 16) * pair + 2 * cb.mbX + (bottom ? 1 : 0);
      cb.mbY = mb->mby = 2 * pair + (bottom ? 1 : 0);
    } else {
      cb.mbY = mb->mby = rng.Range(0, (k.fieldPic ? kH / 2 : kH) / 16 - 1);
    }
    s.PicWidthInMbs = mb->PicWidthInMbs = kW / 16;
    s.fieldDecoding = k.fieldPic || k.pairMode == 2;
    mb->field_pic_flag = k.fieldPic;
    s.bottomField = mb->bottom_field_flag = bottom;
    s.pairMode = k.pairMode;
    mb->mbFieldMode = k.pairMode ? 1 : 0;
    mb->currPic = &a.frame;
    s.curPicPixels = &b.frame.pixels;
  }
};

}  // namespace layouttest
