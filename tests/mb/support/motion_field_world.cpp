/*
 * Ties a block pool, an arena and a picture motion field together; the field keeps pointers into
 * this object's own members, so the object must outlive their use.
 */
#include "tests/mb/support/motion_field_world.h"

#include "codec/core/motion_storage.h"

namespace oracle {

MotionFieldWorld::MotionFieldWorld(uint32_t widthMbs, uint32_t heightMbs) {
  BlockPoolInit(&pool);
  BlockArenaInit(&arena, &pool, widthMbs * heightMbs);
  PicMotionFieldSetDefaults(&field);
  slots.assign(widthMbs * heightMbs, field.defaultEntryPtrs[0]);
  field.arenas = arenas;
  field.arenaCount = 2;
  field.numMbSlots = widthMbs * heightMbs;
  field.widthMbs = widthMbs;
  field.mbParts = slots.data();
  grid.assign(16 * widthMbs * heightMbs, nullptr);
}

MotionFieldWorld::~MotionFieldWorld() {
  // The arena was set up on the pool, so it is emptied first.
  BlockArenaEmpty(&arena);
  BlockPoolFree(&pool);
}

}  // namespace oracle
