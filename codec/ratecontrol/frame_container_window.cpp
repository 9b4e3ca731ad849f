/*
 * Keeps source frames in one array, newest at the low indices, and lets them age towards the last
 * entry. AddFrame first fills the look-ahead downwards from index lookAhead, then shifts the array
 * by one for each new frame. After the types of the group are set, MarkReadyFrames flags what may
 * leave and HandOutReadyFrames passes it on, while the entries stay in place as look-behind.
 * HandOutLeavingFrame has to run before the AddFrame it guards. The three counters mirror the
 * entry flags, so flags and counters must change together.
 */
#include "codec/ratecontrol/frame_container_window.h"

#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "jvtlib/status.h"

namespace {

// False for end markers and for frames already handed out, which stay in the array as look-behind.
bool HoldsFrame(const FrameContainer *e) { return e && e->frame && !(e->flags & kEntryHandedOut); }

// The picture that ends a group: layer 0, or a reference picture that needs
// no later one (a picture made P where its later reference went missing
// keeps its layer, and the pictures before it that it serves must still
// leave).
bool IsGroupAnchor(const Frame *f) { return (f->layerByte & 15) == 0 || (f->isReference && f->frameClass == 0); }

// A frame still ready from an earlier call (not all were handed out) is
// counted once.
void MarkReady(FrameContainerWindow *w, FrameContainer *e) {
  if (e->flags & kEntryReady) return;
  e->flags |= kEntryReady;
  w->readyCount++;
  // The test keeps the unsigned counter from wrapping below 0.
  if (w->waitingCount) w->waitingCount--;
}

}  // namespace

int FrameContainerWindow::Init(FrameContainerWindow *w, uint32_t groupSize, uint32_t lookAhead,
                               uint32_t extraLookBehind) {
  const uint32_t count = groupSize + lookAhead + extraLookBehind;
  // Zeroed memory makes the entries start as empty, and at least one is allocated so that a count
  // of 0 is not mistaken for a failed allocation.
  w->entries = static_cast<FrameContainer *>(AlignedCalloc16(sizeof(FrameContainer) * (count ? count : 1)));
  if (!w->entries) return 1;
  w->count = count;
  w->groupSize = groupSize;
  w->lookAhead = lookAhead;
  w->extraLookBehind = extraLookBehind;
  w->current = lookAhead < count ? w->entries + lookAhead : nullptr;
  w->waitingCount = w->heldCount = w->readyCount = 0;
  // One above the slot of the first frame: with a look-ahead of 2, frames go to entries 1 and 0,
  // and the third one causes the first shift.
  w->indexOfNewestFrameContainer_ = int32_t(lookAhead);
  return kNoErr;
}

void FrameContainerWindow::Clear(FrameContainerWindow *w) {
  if (!w->entries) return;
  for (uint32_t k = 0; k < w->count; ++k)
    if (w->entries[k].frame) w->entries[k].frame->consumerHold = 0;
  w->waitingCount = 0;
}

// Clear writes to the frames still in the window, so they must outlive this call.
void FrameContainerWindow::Release(FrameContainerWindow *w) {
  Clear(w);
  AlignedFree16(w->entries);
  w->entries = nullptr;
  w->current = nullptr;
  w->count = 0;
}

void FrameContainerWindow::AddFrame(FrameContainerWindow *w, Frame *frame) {
  if (!w->entries || w->count == 0) return;
  int32_t idx = w->indexOfNewestFrameContainer_ - 1;
  if (idx < 0 || !frame) {
    FrameContainer &last = w->entries[w->count - 1];
    // The last entry is overwritten by the shift, so its frame is let go first.
    if (last.frame) last.frame->consumerHold = 0;
    std::memmove(w->entries + 1, w->entries, sizeof(FrameContainer) * (w->count - 1));
    idx = w->indexOfNewestFrameContainer_;
  }
  FrameContainer &e = w->entries[idx];
  e.frame = frame;
  e.flags = (frame && frame->referenceRequest) ? kEntryReferenceRequest : 0;
  w->indexOfNewestFrameContainer_ = idx;
  // After a shift the current entry holds a frame that has just left the look-ahead, which is the
  // one counted here.
  if (w->current && w->current->frame) w->waitingCount++;
  if (frame) {
    w->heldCount++;
  } else {
    e.flags |= kEntryHandedOut;
    // Steps over the end marker, so the newest index again points at the last real frame and the
    // next marker goes in behind the earlier one.
    if (uint32_t(idx) < w->lookAhead) w->indexOfNewestFrameContainer_++;
  }
}

void FrameContainerWindow::MarkReadyFrames(FrameContainerWindow *w) {
  if (w->groupSize == 0 || !w->current) return;
  // Nothing is marked until the group is filled to its oldest position with a frame still to be
  // handed out.
  FrameContainer *oldest = OlderThanCurrent(w, int32_t(w->groupSize) - 1);
  if (!HoldsFrame(oldest)) return;
  bool found = false;
  // Runs from the current frame to older ones. If the anchor is one position behind the current
  // frame in a group of 4, the three older entries become ready and the current frame waits.
  for (uint32_t i = 0; i < w->groupSize; ++i) {
    FrameContainer *e = OlderThanCurrent(w, int32_t(i));
    if (!HoldsFrame(e)) continue;
    if (IsGroupAnchor(e->frame)) found = true;
    if (found) MarkReady(w, e);
  }
  if (!found && oldest->frame->plainFlag) MarkReady(w, oldest);
}

uint32_t FrameContainerWindow::HandOutReadyFrames(FrameContainerWindow *w, Frame **out, uint32_t capacity) {
  uint32_t taken = 0;
  // Counts down to give the oldest first. Frames beyond capacity keep their ready flag and are
  // found by the next call.
  for (int32_t i = int32_t(w->groupSize) - 1; i >= 0 && taken < capacity; --i) {
    FrameContainer *e = OlderThanCurrent(w, i);
    if (!HoldsFrame(e) || !(e->flags & kEntryReady)) continue;
    out[taken++] = e->frame;
    e->flags |= kEntryHandedOut;
    w->heldCount--;
    w->readyCount--;
  }
  return taken;
}

uint32_t FrameContainerWindow::HandOutLeavingFrame(FrameContainerWindow *w, const Frame *frame, Frame **out) {
  if (!w->entries || w->count == 0) return 0;
  // Repeats the condition under which AddFrame shifts; the two must stay in step or a frame could
  // drop off without being handed out.
  const bool shifts = w->indexOfNewestFrameContainer_ - 1 < 0 || !frame;
  FrameContainer &last = w->entries[w->count - 1];
  if (!shifts || !HoldsFrame(&last)) return 0;
  if (last.flags & kEntryReady) w->readyCount--;
  else if (w->waitingCount) w->waitingCount--;
  last.flags |= kEntryReady | kEntryHandedOut;
  w->heldCount--;
  *out = last.frame;
  return 1;
}

FrameContainer *FrameContainerWindow::Newest(FrameContainerWindow *w) {
  return OlderThanNewest(w, 0);
}

FrameContainer *FrameContainerWindow::OlderThanNewest(FrameContainerWindow *w, uint32_t k) {
  if (!w->entries || w->indexOfNewestFrameContainer_ < 0) return nullptr;
  // Added in 64 bits so that a large k cannot wrap back into the window.
  const uint64_t idx = uint64_t(uint32_t(w->indexOfNewestFrameContainer_)) + k;
  return idx < w->count ? w->entries + idx : nullptr;
}

// A negative k reaches into the look-ahead, which is how NewerThanCurrent uses it.
FrameContainer *FrameContainerWindow::OlderThanCurrent(FrameContainerWindow *w, int32_t k) {
  if (!w->entries) return nullptr;
  const int64_t idx = int64_t(w->lookAhead) + k;
  return (idx >= 0 && idx < int64_t(w->count)) ? w->entries + idx : nullptr;
}
