// The precompressor's frame window: filling, shifting, end markers, the
// release of frames that drop off, and which frames of the current group
// become ready and leave in which order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/ratecontrol/frame_container_window.h"

namespace {

// Index 0 is the newest entry and higher indexes are older. The current entry sits at the
// look-ahead count and the total is group + look-ahead + look-behind, so (2, 2, 1) gives five
// entries with the current one at index 2.
struct WindowFixture {
  FrameContainerWindow w{};
  // The window works with raw pointers, so the fixture owns the frames; unique_ptr keeps their
  // addresses stable when the vector grows.
  std::vector<std::unique_ptr<Frame>> frames;
  WindowFixture(uint32_t group, uint32_t lookAhead, uint32_t behind) {
    EXPECT_EQ(FrameContainerWindow::Init(&w, group, lookAhead, behind), 0);
  }
  // Release runs in the destructor body, before the members are destroyed, so the frames still
  // exist while the window lets go of them.
  ~WindowFixture() { FrameContainerWindow::Release(&w); }
  // A held frame of the given layer; plain: needs no later reference.
  Frame *Make(uint8_t layer, uint8_t plain = 1) {
    frames.push_back(std::make_unique<Frame>());
    Frame *f = frames.back().get();
    // The display index equals the position in frames, so the ids from Out can be compared with
    // the order of the Make calls.
    f->displayIndex = uint32_t(frames.size() - 1);
    f->layerByte = layer;
    f->plainFlag = plain;
    f->consumerHold = 1;
    return f;
  }
  // capacity must not exceed 16, the size of the local array; a smaller value leaves the remaining
  // ready frames for the next call.
  std::vector<uint32_t> Out(uint32_t capacity = 16) {
    Frame *out[16];
    const uint32_t n = FrameContainerWindow::HandOutReadyFrames(&w, out, capacity);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < n; ++i) ids.push_back(out[i]->displayIndex);
    return ids;
  }
  Frame *At(uint32_t i) { return w.entries[i].frame; }
};

TEST(FrameContainerWindow, FillsThenShifts) {
  {
    SCOPED_TRACE("look-ahead 2");
    WindowFixture f(1, 2, 0);
    // Filling goes from index 1 down to 0 without moving anything. The third frame finds no free
    // look-ahead entry, so everything shifts by one and the first frame reaches the current entry,
    // which is when waitingCount rises to 1.
    FrameContainerWindow::AddFrame(&f.w, f.Make(0));
    FrameContainerWindow::AddFrame(&f.w, f.Make(0));
    EXPECT_EQ(f.At(1), f.frames[0].get());
    EXPECT_EQ(f.At(0), f.frames[1].get());
    EXPECT_EQ(f.w.waitingCount, 0u);
    FrameContainerWindow::AddFrame(&f.w, f.Make(0));
    EXPECT_EQ(f.w.current->frame, f.frames[0].get());
    EXPECT_EQ(f.At(1), f.frames[1].get());
    EXPECT_EQ(f.w.waitingCount, 1u);
    EXPECT_EQ(f.w.heldCount, 3u);
  }
  {
    SCOPED_TRACE("look-ahead 0: the current entry is the newest");
    WindowFixture f(1, 0, 0);
    Frame *a = f.Make(0);
    FrameContainerWindow::AddFrame(&f.w, a);
    EXPECT_EQ(f.w.current->frame, a);
    EXPECT_EQ(FrameContainerWindow::Newest(&f.w)->frame, a);
  }
}

TEST(FrameContainerWindow, EndMarkersShiftAndMoveTheNewestBack) {
  WindowFixture f(1, 2, 0);
  FrameContainerWindow::AddFrame(&f.w, f.Make(0));
  EXPECT_EQ(f.w.indexOfNewestFrameContainer_, 1);
  // Index 0 is still free, yet a null frame does not fill it: the window shifts instead, which
  // takes the newest real frame from index 1 to 2.
  FrameContainerWindow::AddFrame(&f.w, nullptr);
  // Shifted: the frame moved to the current entry, an end marker at index 1.
  EXPECT_EQ(f.w.current->frame, f.frames[0].get());
  EXPECT_EQ(f.w.entries[1].frame, nullptr);
  EXPECT_EQ(f.w.entries[1].flags & kEntryHandedOut, kEntryHandedOut);
  EXPECT_EQ(f.w.indexOfNewestFrameContainer_, 2);
}

TEST(FrameContainerWindow, FramesThatDropOffAreReleased) {
  // There are two entries, the current one and one of look-behind, so a frame drops off at the
  // second add after its own.
  WindowFixture f(1, 0, 1);
  Frame *a = f.Make(0), *b = f.Make(0), *c = f.Make(0);
  FrameContainerWindow::AddFrame(&f.w, a);
  FrameContainerWindow::AddFrame(&f.w, b);
  EXPECT_EQ(a->consumerHold, 1);  // in the look-behind, never handed out
  FrameContainerWindow::AddFrame(&f.w, c);
  EXPECT_EQ(a->consumerHold, 0);
  EXPECT_EQ(b->consumerHold, 1);
  FrameContainerWindow::Clear(&f.w);
  EXPECT_EQ(b->consumerHold, 0);
  EXPECT_EQ(c->consumerHold, 0);
}

TEST(FrameContainerWindow, GroupsBecomeReadyAtTheirLayerZeroPicture) {
  struct Case {
    const char *name;
    std::vector<uint8_t> layers, plain;  // oldest first
    std::vector<uint32_t> out;
  };
  const Case cases[] = {
      {"B B P: all leave, oldest first", {1, 1, 0}, {0, 0, 1}, {0, 1, 2}},
      {"B P B: the current B waits", {1, 0, 1}, {0, 1, 0}, {0, 1}},
      {"no layer 0, oldest plain", {1, 1, 1}, {1, 0, 0}, {0}},
      {"no layer 0, oldest waits for a reference", {1, 1, 1}, {0, 0, 0}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture f(3, 0, 0);
    for (size_t i = 0; i < c.layers.size(); ++i) FrameContainerWindow::AddFrame(&f.w, f.Make(c.layers[i], c.plain[i]));
    FrameContainerWindow::MarkReadyFrames(&f.w);
    // readyCount is read before Out because handing out lowers it. heldCount falls too: in B P B
    // two frames leave and 3 - 2 = 1 stays held.
    EXPECT_EQ(f.w.readyCount, c.out.size());
    EXPECT_EQ(f.Out(), c.out);
    EXPECT_EQ(f.w.heldCount, 3 - c.out.size());
    EXPECT_EQ(f.w.readyCount, 0u);
  }
}

TEST(FrameContainerWindow, NothingIsReadyWhileTheOldestGroupEntryIsNotAFrame) {
  WindowFixture f(3, 0, 0);
  FrameContainerWindow::AddFrame(&f.w, f.Make(0));
  FrameContainerWindow::MarkReadyFrames(&f.w);  // oldest group entry empty
  EXPECT_EQ(f.w.readyCount, 0u);
  WindowFixture g(2, 0, 0);
  FrameContainerWindow::AddFrame(&g.w, nullptr);
  FrameContainerWindow::AddFrame(&g.w, g.Make(0));
  FrameContainerWindow::MarkReadyFrames(&g.w);  // oldest is an end marker
  EXPECT_EQ(g.w.readyCount, 0u);
}

TEST(FrameContainerWindow, HandOutKeepsTheRestReady) {
  WindowFixture f(3, 0, 0);
  for (uint8_t layer : {1, 1, 0}) FrameContainerWindow::AddFrame(&f.w, f.Make(layer, layer == 0));
  FrameContainerWindow::MarkReadyFrames(&f.w);
  EXPECT_EQ(f.Out(1), (std::vector<uint32_t>{0}));
  FrameContainerWindow::MarkReadyFrames(&f.w);  // counted once
  // Three were ready and one left; marking again must not count the two that remain a second time.
  EXPECT_EQ(f.w.readyCount, 2u);
  EXPECT_EQ(f.Out(1), (std::vector<uint32_t>{1}));
  EXPECT_EQ(f.Out(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(f.w.heldCount, 0u);
}

TEST(FrameContainerWindow, AGroupEndsAtAReferencePictureOfAnyLayer) {
  WindowFixture f(2, 0, 0);
  FrameContainerWindow::AddFrame(&f.w, f.Make(2, 0));  // B waiting for a later reference
  Frame *p = f.Make(1, 1);                             // a P picture that kept a layer
  // The reference flag ends the group here: neither frame has layer 0, and the oldest one is not
  // plain, so it could not leave by itself.
  p->isReference = 1;
  FrameContainerWindow::AddFrame(&f.w, p);
  FrameContainerWindow::MarkReadyFrames(&f.w);
  EXPECT_EQ(f.Out(), (std::vector<uint32_t>{0, 1}));
}

TEST(FrameContainerWindow, AFrameNeverReleasedIsHandedOutBeforeItLeaves) {
  WindowFixture f(1, 0, 0);
  Frame *b = f.Make(1, 0);
  FrameContainerWindow::AddFrame(&f.w, b);
  FrameContainerWindow::MarkReadyFrames(&f.w);
  EXPECT_EQ(f.w.readyCount, 0u);
  Frame *out = nullptr;
  // This must come before the AddFrame that pushes the single entry out; it hands the picture over
  // although MarkReadyFrames never counted it as ready.
  EXPECT_EQ(FrameContainerWindow::HandOutLeavingFrame(&f.w, nullptr, &out), 1u);
  EXPECT_EQ(out, b);
  EXPECT_EQ(f.w.heldCount, 0u);
  FrameContainerWindow::AddFrame(&f.w, nullptr);
  EXPECT_EQ(FrameContainerWindow::HandOutLeavingFrame(&f.w, nullptr, &out), 0u);
}

TEST(FrameContainerWindow, RelativeEntriesStayInside) {
  WindowFixture f(2, 2, 1);  // five entries, current at 2
  EXPECT_EQ(FrameContainerWindow::OlderThanCurrent(&f.w, 2), f.w.entries + 4);
  EXPECT_EQ(FrameContainerWindow::OlderThanCurrent(&f.w, 3), nullptr);
  EXPECT_EQ(FrameContainerWindow::NewerThanCurrent(&f.w, 2), f.w.entries);
  EXPECT_EQ(FrameContainerWindow::NewerThanCurrent(&f.w, 3), nullptr);
  // No frame has been added, so the newest index is still that of the current entry, 2, and two
  // older is again entry 4.
  EXPECT_EQ(FrameContainerWindow::OlderThanNewest(&f.w, 2), f.w.entries + 4);
  EXPECT_EQ(FrameContainerWindow::OlderThanNewest(&f.w, 3), nullptr);
}

}  // namespace
