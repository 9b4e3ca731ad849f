// The precompressor's sliding window over the source frames: look-ahead
// frames at the low indices, the current frame (whose type is decided) at
// index lookAhead, the current group from which frames are handed to the
// encoder, and an extra look-behind of frames already handed out. A frame is
// held (its consumerHold byte set) until it drops off the last entry.
#pragma once

#include <cstdint>

struct Frame;

// Entry flags.
constexpr uint32_t kEntryReady = 1;
constexpr uint32_t kEntryHandedOut = 2;  // also the end marker of a null frame
constexpr uint32_t kEntryReferenceRequest = 4;
constexpr uint32_t kEntryMotionAnalysed = 8;
constexpr uint32_t kEntrySceneDecided = 16;

struct FrameContainer {
  Frame *frame;  // null: empty entry or end marker
  uint32_t flags;
};

struct FrameContainerWindow {
  FrameContainer *entries;
  uint32_t count;  // groupSize + lookAhead + extraLookBehind
  FrameContainer *current;
  uint32_t groupSize;
  uint32_t waitingCount;  // frames past the current position and not yet ready
  uint32_t lookAhead;
  uint32_t extraLookBehind;
  uint32_t heldCount;   // frames added and not handed out
  uint32_t readyCount;  // frames ready and not handed out
  int32_t indexOfNewestFrameContainer_;

  // 0, or 1 when the entries cannot be allocated (the window then owns none).
  // Starts from a zeroed window.
  static int Init(FrameContainerWindow *w, uint32_t groupSize, uint32_t lookAhead, uint32_t extraLookBehind);
  // Releases every entry's frame; nothing waits any more.
  static void Clear(FrameContainerWindow *w);
  static void Release(FrameContainerWindow *w);
  // Enters a frame (or, for null, an end marker) as the newest entry.
  static void AddFrame(FrameContainerWindow *w, Frame *frame);
  // The newest layer-0 picture of the current group and every older one
  // become ready; without one, the oldest when it needs no later reference.
  static void MarkReadyFrames(FrameContainerWindow *w);
  // Appends the ready frames of the group to out, oldest first, at most
  // capacity of them; returns how many.
  static uint32_t HandOutReadyFrames(FrameContainerWindow *w, Frame **out, uint32_t capacity);

  // Before adding `frame`: when the shift it causes would push out a frame
  // that was never handed out, that frame (the oldest held) is handed out
  // now into *out and 1 is returned; else 0. No frame is lost that way.
  static uint32_t HandOutLeavingFrame(FrameContainerWindow *w, const Frame *frame, Frame **out);

  // Entries relative to the newest and to the current entry; null outside
  // the window.
  static FrameContainer *Newest(FrameContainerWindow *w);
  static FrameContainer *OlderThanNewest(FrameContainerWindow *w, uint32_t k);
  static FrameContainer *OlderThanCurrent(FrameContainerWindow *w, int32_t k);
  static FrameContainer *NewerThanCurrent(FrameContainerWindow *w, int32_t k) { return OlderThanCurrent(w, -k); }
};
