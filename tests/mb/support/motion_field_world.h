// A picture motion field over a small picture for tests: one arena (worker
// 0; worker 1 has none), every slot on the first default entry, and a block
// grid of 16 pointers per macroblock.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/motion_storage.h"

namespace oracle {

struct MotionFieldWorld {
  BlockPool pool{};
  BlockArena arena{};
  BlockArena *arenas[2] = {&arena, nullptr};
  PicMotionField field{};
  std::vector<MbPartEntry *> slots;
  std::vector<const MbPartEntry *> grid;

  MotionFieldWorld(uint32_t widthMbs, uint32_t heightMbs);
  ~MotionFieldWorld();
  MotionFieldWorld(const MotionFieldWorld &) = delete;
  MotionFieldWorld &operator=(const MotionFieldWorld &) = delete;
};

}  // namespace oracle
