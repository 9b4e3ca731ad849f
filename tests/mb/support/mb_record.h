// The records a macroblock context points at, for tests that run the
// motion-vector prediction and the searches on one macroblock: header,
// prediction info, the macroblock's record with its stored motion, and
// both reference lists.
#pragma once

#include <memory>

#include "codec/core/frame.h"
#include "codec/mb/mb_context.h"

namespace mbtest {

struct MbRecord {
  std::unique_ptr<MbPredInfo> predInfo{new MbPredInfo()};
  MbHeader header{};
  MbInfo current{};
  alignas(16) MbPartEntry store[16] = {};
  MacroBlockCtx ctx{};
  Frame *list0[kRefPicListSlots] = {};
  Frame *list1[kRefPicListSlots] = {};
};

}  // namespace mbtest
