/*
 * Fills a caller's host rectangle through one dispatcher call, widening the signed coordinates to
 * host words.
 */
#include "host/rect_routines.h"

#include "host/stub_kinds.h"

uint32_t HostRectAssign(void *rectangle, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_RectAssign, rectangle, left, top, right, bottom));
}
