// Reference marking against a model written from the decoded reference
// picture marking process of H.264 (8.2.5): the sliding window through many
// frame_num wraps, every memory-management operation on frames and fields,
// and the recycling that keeps GOP lists short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"

namespace {

constexpr uint32_t kMaxFrameNum = 16;

class Store {
 public:
  Frame *New() {
    frames_.emplace_back(new Frame());
    Frame *f = frames_.back().get();
    f->LongTermFrameIdx = -1;
    return f;
  }

 private:
  std::vector<std::unique_ptr<Frame>> frames_;
};

// --- The model ---------------------------------------------------------------

struct MRef {
  int id;  // picture number in decoding order
  uint32_t frameNum;
  bool isLong;
  int ltfi;
};

struct Mmco {
  int op;
  int diffMinus1;
  int ltPicNum;
  int ltfi;
  int maxPlus1;
};

class MarkingModel {
 public:
  explicit MarkingModel(int numRefFrames) : maxRefs_(std::max(numRefFrames, 1)) {}

  int64_t Wrap(const MRef &r, uint32_t currFrameNum) const {
    return r.frameNum > currFrameNum ? int64_t{r.frameNum} - kMaxFrameNum : int64_t{r.frameNum};
  }

  // Marks after decoding picture `id` with frame_num fn.
  void Mark(int id, uint32_t fn, bool adaptive, const std::vector<Mmco> &ops) {
    bool currLong = false;
    int currLtfi = -1;
    uint32_t currFn = fn;
    if (!adaptive) {
      if (static_cast<int>(refs_.size()) == maxRefs_) {
        auto oldest = refs_.end();
        for (auto it = refs_.begin(); it != refs_.end(); ++it)
          if (!it->isLong && (oldest == refs_.end() || Wrap(*it, fn) < Wrap(*oldest, fn))) oldest = it;
        if (oldest != refs_.end()) refs_.erase(oldest);
      }
    } else {
      for (const Mmco &m : ops) {
        const int64_t picNumX = int64_t{fn} - (m.diffMinus1 + 1);
        switch (m.op) {
          case 1: Erase([&](const MRef &r) { return !r.isLong && Wrap(r, fn) == picNumX; }); break;
          case 2: Erase([&](const MRef &r) { return r.isLong && r.ltfi == m.ltPicNum; }); break;
          case 3:
            Erase([&](const MRef &r) { return r.isLong && r.ltfi == m.ltfi; });
            for (MRef &r : refs_)
              if (!r.isLong && Wrap(r, fn) == picNumX) {
                r.isLong = true;
                r.ltfi = m.ltfi;
              }
            break;
          case 4:
            maxLtfi_ = m.maxPlus1 - 1;
            Erase([&](const MRef &r) { return r.isLong && r.ltfi > maxLtfi_; });
            break;
          case 5:
            refs_.clear();
            maxLtfi_ = -1;
            currFn = 0;
            break;
          case 6:
            Erase([&](const MRef &r) { return r.isLong && r.ltfi == m.ltfi; });
            currLong = true;
            currLtfi = m.ltfi;
            break;
        }
      }
    }
    refs_.push_back({id, currFn, currLong, currLtfi});
  }

  const std::vector<MRef> &refs() const { return refs_; }
  int maxLtfi() const { return maxLtfi_; }
  int maxRefs() const { return maxRefs_; }

 private:
  template <typename P>
  void Erase(P pred) {
    refs_.erase(std::remove_if(refs_.begin(), refs_.end(), pred), refs_.end());
  }
  int maxRefs_;
  int maxLtfi_ = -1;
  std::vector<MRef> refs_;
};

// --- The store under test ----------------------------------------------------

struct Harness {
  Store store;
  BufMgt bm;
  std::map<const Frame *, int> ids;

  explicit Harness(int numRefFrames) {
    std::memset(&bm, 0, sizeof(bm));
    BufMgtReset(&bm);
    bm.num_ref_frames = numRefFrames;
    bm.maxFrameNumMinus1 = kMaxFrameNum - 1;
    BufMgtStartNewGop(1, &bm, 0, 0);
  }

  // Complete short-term reference frames of these FrameNumWraps, pushed in
  // order.
  std::vector<Frame *> PushShortTermRefs(std::initializer_list<int32_t> wraps) {
    std::vector<Frame *> refs;
    for (int32_t w : wraps) {
      Frame *f = store.New();
      f->FrameNumWrap = w;
      f->isReference = f->isComplete = 1;
      BufMgtPushFrame(f, &bm);
      refs.push_back(f);
    }
    return refs;
  }

  // One reference frame picture decoded and marked; every frame is shown at
  // once, so recycling keeps only references.
  int Picture(int id, uint32_t fn, bool adaptive, const std::vector<Mmco> &ops, bool field = false,
              int parity = 0, Frame *first = nullptr) {
    Gop *g = bm.inputGop;
    BufMgtUpdateFrameNumWrap(kMaxFrameNum, fn, g->numFrames, g->frames);
    Frame *f = store.New();
    f->FrameNum = fn;
    f->FrameNumWrap = static_cast<int32_t>(fn);
    f->isReference = 1;
    f->isFieldPicture = field;
    f->pixels.isFieldForm = f->pixels.heightsAreField = field;
    f->pixels.isBottomField = f->pixels.fieldParity = static_cast<uint8_t>(parity);
    if (first) {
      f->pairedField = first;
      first->pairedField = f;
      f->pixels.hasPairedField = 1;
    }
    ids[f] = id;
    EXPECT_EQ(BufMgtPushFrame(f, &bm), kNoErr);
    int status = kNoErr;
    if (adaptive) {
      Gop words;
      std::memset(&words, 0, sizeof(words));
      for (size_t i = 0; i < ops.size(); i++) {
        words.memory_management_control_operation[i] = ops[i].op;
        words.difference_of_pic_nums_minus1[i] = ops[i].diffMinus1;
        words.long_term_pic_num[i] = ops[i].ltPicNum;
        words.long_term_frame_idx[i] = ops[i].ltfi;
        words.max_long_term_frame_idx_plus1[i] = ops[i].maxPlus1;
      }
      status = BufMgtAdaptiveMarking(&words, fn, nullptr, &bm, f);
    }
    f->isComplete = 1;
    f->isDisplayed = 1;
    const int recycle = BufMgtRecycleDisplayedFrames(&bm);
    last = f;
    return status != kNoErr ? status : recycle;
  }

  // (id, long-term, index) of every reference record in the ring.
  std::set<std::tuple<int, bool, int>> Refs() const {
    std::set<std::tuple<int, bool, int>> out;
    for (const Gop &g : bm.gops)
      for (uint32_t i = 0; i < g.numFrames; i++) {
        const Frame *f = g.frames[i];
        if (f->isReference) out.insert({ids.at(f), f->isLongTerm != 0, f->isLongTerm ? f->LongTermFrameIdx : -1});
      }
    return out;
  }

  Frame *last = nullptr;
};

std::set<std::tuple<int, bool, int>> ModelRefs(const MarkingModel &m) {
  std::set<std::tuple<int, bool, int>> out;
  for (const MRef &r : m.refs()) out.insert({r.id, r.isLong, r.isLong ? r.ltfi : -1});
  return out;
}

// Random valid commands for the next picture: the model's state says which
// pictures and indices exist.
std::vector<Mmco> RandomOps(const MarkingModel &m, uint32_t fn, std::mt19937 &rng) {
  std::vector<Mmco> ops;
  std::vector<MRef> refs = m.refs();
  int maxLtfi = m.maxLtfi();
  const int n = 1 + static_cast<int>(rng() % 3);
  auto wrap = [&](const MRef &r) { return m.Wrap(r, fn); };
  for (int k = 0; k < n; k++) {
    const int kind = static_cast<int>(rng() % 12);
    std::vector<MRef *> shorts, longs;
    for (MRef &r : refs) (r.isLong ? longs : shorts).push_back(&r);
    if (kind < 4 && !shorts.empty()) {
      MRef *r = shorts[rng() % shorts.size()];
      ops.push_back({1, static_cast<int>(int64_t{fn} - wrap(*r) - 1), 0, 0, 0});
      refs.erase(std::find_if(refs.begin(), refs.end(), [&](const MRef &x) { return x.id == r->id; }));
    } else if (kind < 5 && !longs.empty()) {
      MRef *r = longs[rng() % longs.size()];
      ops.push_back({2, 0, r->ltfi, 0, 0});
      refs.erase(std::find_if(refs.begin(), refs.end(), [&](const MRef &x) { return x.id == r->id; }));
    } else if (kind < 7 && !shorts.empty() && maxLtfi >= 0) {
      MRef *r = shorts[rng() % shorts.size()];
      const int idx = static_cast<int>(rng() % (maxLtfi + 1));
      ops.push_back({3, static_cast<int>(int64_t{fn} - wrap(*r) - 1), 0, idx, 0});
      refs.erase(std::remove_if(refs.begin(), refs.end(), [&](const MRef &x) { return x.isLong && x.ltfi == idx; }),
                 refs.end());
      for (MRef &x : refs)
        if (x.id == r->id) {
          x.isLong = true;
          x.ltfi = idx;
        }
    } else if (kind < 9) {
      const int plus1 = static_cast<int>(rng() % 4);
      ops.push_back({4, 0, 0, 0, plus1});
      maxLtfi = plus1 - 1;
      refs.erase(std::remove_if(refs.begin(), refs.end(), [&](const MRef &x) { return x.isLong && x.ltfi > maxLtfi; }),
                 refs.end());
    } else if (kind < 10 && maxLtfi >= 0 && k == n - 1) {
      const int idx = static_cast<int>(rng() % (maxLtfi + 1));
      ops.push_back({6, 0, 0, idx, 0});
      refs.erase(std::remove_if(refs.begin(), refs.end(), [&](const MRef &x) { return x.isLong && x.ltfi == idx; }),
                 refs.end());
    }
  }
  // The current picture needs a place.
  while (static_cast<int>(refs.size()) + 1 > m.maxRefs()) {
    auto oldest = std::min_element(refs.begin(), refs.end(), [&](const MRef &a, const MRef &b) {
      return (a.isLong ? INT64_MAX : wrap(a)) < (b.isLong ? INT64_MAX : wrap(b));
    });
    if (oldest->isLong) {
      ops.insert(ops.end() - (ops.empty() || ops.back().op != 6 ? 0 : 1), {2, 0, oldest->ltfi, 0, 0});
    } else {
      ops.insert(ops.end() - (ops.empty() || ops.back().op != 6 ? 0 : 1),
                 {1, static_cast<int>(int64_t{fn} - wrap(*oldest) - 1), 0, 0, 0});
    }
    refs.erase(oldest);
  }
  if (ops.size() > kMaxNumMMCOs_is8) ops.clear();
  return ops;
}

TEST(RefMarking, RandomFrameStreamsMatchTheModel) {
  std::mt19937 rng(99);
  for (int round = 0; round < 60; round++) {
    const int numRefFrames = 1 + static_cast<int>(rng() % 6);
    Harness h(numRefFrames);
    MarkingModel model(numRefFrames);
    uint32_t fn = 0;
    SCOPED_TRACE(testing::Message() << "round " << round << " num_ref_frames " << numRefFrames);
    for (int id = 0; id < 200; id++) {
      bool adaptive = id > 0 && rng() % 3 == 0;
      std::vector<Mmco> ops;
      if (adaptive) ops = RandomOps(model, fn, rng);
      if (adaptive && rng() % 25 == 0) ops = {{5, 0, 0, 0, 0}};
      if (adaptive && ops.empty()) adaptive = false;
      const auto &refs = model.refs();
      if (!adaptive && static_cast<int>(refs.size()) >= model.maxRefs() &&
          std::none_of(refs.begin(), refs.end(), [](const MRef &r) { return !r.isLong; })) {
        // The sliding window needs a short-term picture: free a long-term one.
        adaptive = true;
        ops = {{2, 0, refs[0].ltfi, 0, 0}};
      }
      const std::vector<Mmco> sent = ops;
      ASSERT_EQ(h.Picture(id, fn, adaptive, sent), kNoErr) << "picture " << id;
      model.Mark(id, fn, adaptive, sent);
      ASSERT_EQ(h.Refs(), ModelRefs(model)) << "picture " << id;
      const bool mmco5 = adaptive && std::any_of(sent.begin(), sent.end(), [](const Mmco &m) { return m.op == 5; });
      fn = mmco5 ? 1 : (fn + 1) % kMaxFrameNum;
      // Only references (and the pictures output has not taken) stay listed.
      EXPECT_LE(h.bm.inputGop->numFrames, static_cast<uint32_t>(model.maxRefs() + 1));
    }
  }
}

TEST(RefMarking, SlidingWindowEdgeCases) {
  {
    // Three short-term frames with num_ref_frames 2: the smallest
    // FrameNumWrap goes; with four the call fails after removing one.
    Harness h(2);
    for (uint32_t fn = 0; fn < 3; fn++) {
      Frame *f = h.store.New();
      f->FrameNum = fn;
      f->FrameNumWrap = static_cast<int32_t>(fn);
      f->isReference = f->isComplete = 1;
      BufMgtPushFrame(f, &h.bm);
    }
    EXPECT_EQ(SlidingWindowRefFrames(&h.bm, h.bm.inputGop), kNoErr);
    EXPECT_EQ(h.bm.inputGop->frames[0]->isReference, 0);
    EXPECT_EQ(h.bm.inputGop->frames[1]->isReference, 1);
    Frame *f = h.store.New();
    f->FrameNum = 3;
    f->FrameNumWrap = 3;
    f->isReference = f->isComplete = 1;
    BufMgtPushFrame(f, &h.bm);
    Frame *g = h.store.New();
    g->FrameNum = 4;
    g->FrameNumWrap = 4;
    g->isReference = g->isComplete = 1;
    BufMgtPushFrame(g, &h.bm);
    EXPECT_EQ(SlidingWindowRefFrames(&h.bm, h.bm.inputGop), kErrBadStream);
    EXPECT_EQ(h.bm.inputGop->frames[1]->isReference, 0);
  }
  {
    // A long-term frame whose FrameNumWrap equals the oldest short-term one
    // is not slid out.
    Harness h(2);
    Frame *lt = h.store.New();
    lt->FrameNumWrap = 1;
    lt->isReference = lt->isComplete = lt->isLongTerm = 1;
    lt->LongTermFrameIdx = 0;
    BufMgtPushFrame(lt, &h.bm);
    for (int32_t w : {1, 2}) {
      Frame *f = h.store.New();
      f->FrameNumWrap = w;
      f->isReference = f->isComplete = 1;
      BufMgtPushFrame(f, &h.bm);
    }
    EXPECT_EQ(SlidingWindowRefFrames(&h.bm, h.bm.inputGop), kNoErr);
    EXPECT_EQ(lt->isReference, 1);
    EXPECT_EQ(h.bm.inputGop->frames[1]->isReference, 0);
  }
  {
    // Only long-term references over the limit: nothing can go.
    Harness h(1);
    for (int i = 0; i < 2; i++) {
      Frame *f = h.store.New();
      f->isReference = f->isComplete = f->isLongTerm = 1;
      f->LongTermFrameIdx = i;
      BufMgtPushFrame(f, &h.bm);
    }
    EXPECT_EQ(SlidingWindowRefFrames(&h.bm, h.bm.inputGop), kErrBadStream);
  }
}

TEST(RefMarking, FieldCommandsAddressFields) {
  // Two reference field pairs (frame_num 0 and 1) and the first field of
  // frame_num 2; the current is its second field (bottom).
  Harness h(4);
  std::vector<Frame *> f;
  for (uint32_t fn = 0; fn < 2; fn++) {
    h.Picture(static_cast<int>(2 * fn), fn, false, {}, true, 0, nullptr);
    Frame *top = h.last;
    h.Picture(static_cast<int>(2 * fn + 1), fn, false, {}, true, 1, top);
    f.push_back(top);
    f.push_back(h.last);
  }
  h.Picture(4, 2, false, {}, true, 0, nullptr);
  Frame *top2 = h.last;
  // op 1 with the same parity (bottom) field of frame_num 1: PicNum
  // 2 x 1 + 1 = 3, CurrPicNum 2 x 2 + 1 = 5, so difference_of_pic_nums_minus1 1.
  ASSERT_EQ(h.Picture(5, 2, true, {{1, 1, 0, 0, 0}}, true, 1, top2), kNoErr);
  EXPECT_EQ(f[3]->isReference, 0);
  EXPECT_EQ(f[2]->isReference, 1);
  // op 1 with the other parity: the top field of frame_num 0 has PicNum 0.
  Harness h2(4);
  h2.Picture(0, 0, false, {}, true, 0, nullptr);
  Frame *t0 = h2.last;
  h2.Picture(1, 0, false, {}, true, 1, t0);
  Frame *b0 = h2.last;
  h2.Picture(2, 1, false, {}, true, 0, nullptr);
  ASSERT_EQ(h2.Picture(3, 1, true, {{1, 2, 0, 0, 0}}, true, 1, h2.last), kNoErr);
  EXPECT_EQ(t0->isReference, 0);
  EXPECT_EQ(b0->isReference, 1);
}

TEST(RefMarking, CommandErrors) {
  struct Case {
    const char *name;
    bool currentIsRef;
    Mmco op;
    int status;
  };
  const Case cases[] = {
      {"op 6 on a non-reference picture", false, {6, 0, 0, 0, 0}, kErrBadStream},
      {"op 7", true, {7, 0, 0, 0, 0}, kErrBadStream},
      {"op -1", true, {-1, 0, 0, 0, 0}, kErrBadStream},
      {"op 1 naming nothing", true, {1, 9, 0, 0, 0}, kNoErr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(2);
    Frame *f = h.store.New();
    f->isReference = c.currentIsRef;
    f->FrameNum = 3;
    BufMgtPushFrame(f, &h.bm);
    Gop words;
    std::memset(&words, 0, sizeof(words));
    words.memory_management_control_operation[0] = c.op.op;
    words.difference_of_pic_nums_minus1[0] = c.op.diffMinus1;
    EXPECT_EQ(BufMgtAdaptiveMarking(&words, 3, nullptr, &h.bm, f), c.status);
  }
  // More long-term references than num_ref_frames after the commands: 1.
  Harness h(1);
  for (int i = 0; i < 2; i++) {
    Frame *f = h.store.New();
    f->isReference = f->isComplete = f->isLongTerm = 1;
    f->LongTermFrameIdx = i;
    BufMgtPushFrame(f, &h.bm);
  }
  Frame *cur = h.store.New();
  cur->isReference = 1;
  BufMgtPushFrame(cur, &h.bm);
  Gop words;
  std::memset(&words, 0, sizeof(words));
  words.memory_management_control_operation[0] = 4;
  words.max_long_term_frame_idx_plus1[0] = 2;
  EXPECT_EQ(BufMgtAdaptiveMarking(&words, 1, nullptr, &h.bm, cur), 1);
}

TEST(RefMarking, Mmco5StartsANewGopWithTheCurrentPicture) {
  Harness h(4);
  for (uint32_t fn = 0; fn < 3; fn++) h.Picture(static_cast<int>(fn), fn, false, {});
  Gop *old = h.bm.inputGop;
  Frame *cur = h.store.New();
  cur->isReference = 1;
  cur->FrameNum = 3;
  cur->PicOrderCnt = cur->TopFieldOrderCnt = 12;
  cur->BottomFieldOrderCnt = 13;
  BufMgtPushFrame(cur, &h.bm);
  Gop words;
  std::memset(&words, 0, sizeof(words));
  words.memory_management_control_operation[0] = 5;
  ASSERT_EQ(BufMgtAdaptiveMarking(&words, 3, nullptr, &h.bm, cur), kNoErr);
  EXPECT_NE(h.bm.inputGop, old);
  ASSERT_EQ(h.bm.inputGop->numFrames, 1u);
  EXPECT_EQ(h.bm.inputGop->frames[0], cur);
  EXPECT_EQ(cur->FrameNum, 0u);
  EXPECT_EQ(cur->PicOrderCnt, 0);
  EXPECT_EQ(cur->TopFieldOrderCnt, 0);
  EXPECT_EQ(cur->BottomFieldOrderCnt, 1);
  EXPECT_EQ(h.bm.inputGop->PrevRefFrameNum, 0u);
  for (uint32_t i = 0; i < old->numFrames; i++) EXPECT_EQ(old->frames[i]->isReference, 0);
}

// BufMgtMmco5 on its own: the GOP's references all end, the current picture
// (the GOP's first that has not completed) and its dummy field start the next
// GOP of the ring with frame numbers and POC 0, and pictures that never
// completed leave the old GOP.
TEST(BufMgtMmco5, AFramePictureStartsTheNextGopAndEndsEveryReference) {
  Harness h(4);
  Gop *old = h.bm.inputGop;
  std::vector<Frame *> shorts = h.PushShortTermRefs({1, 2});
  Frame *lt = h.store.New();
  lt->isReference = lt->isComplete = lt->isLongTerm = 1;
  lt->LongTermFrameIdx = 0;
  BufMgtPushFrame(lt, &h.bm);
  Frame *shown = h.store.New();  // a complete non-reference, still to be shown
  shown->isComplete = 1;
  BufMgtPushFrame(shown, &h.bm);
  // A dummy field left incomplete and unpaired: not the current picture.
  Frame *strayDummy = h.store.New();
  strayDummy->pixels.isDummyPairedField = 1;
  BufMgtPushFrame(strayDummy, &h.bm);
  Frame *cur = h.store.New();
  cur->isReference = 1;
  cur->FrameNum = 5;
  cur->FrameNumWrap = 5;
  cur->PicOrderCnt = 20;
  cur->TopFieldOrderCnt = 20;
  cur->BottomFieldOrderCnt = 21;
  BufMgtPushFrame(cur, &h.bm);
  Frame *dummy = h.store.New();  // cur's bottom-field record
  dummy->pixels.isDummyPairedField = dummy->pixels.isBottomField = 1;
  dummy->isReference = 1;
  dummy->FrameNum = 5;
  dummy->PicOrderCnt = dummy->BottomFieldOrderCnt = 21;
  dummy->pairedField = cur;
  cur->pairedField = dummy;
  BufMgtPushFrame(dummy, &h.bm);
  Frame *later = h.store.New();  // another picture that never completed
  BufMgtPushFrame(later, &h.bm);
  Gop *want = old;
  ASSERT_EQ(GopRingNext(&want, h.bm.gops, kNumGopsInRing), kNoErr);

  ASSERT_EQ(BufMgtMmco5(&h.bm), kNoErr);

  EXPECT_EQ(h.bm.inputGop, want);
  for (Frame *f : {shorts[0], shorts[1], lt}) {
    EXPECT_EQ(f->isReference, 0);
    EXPECT_EQ(f->isLongTerm, 0);
  }
  EXPECT_EQ(lt->LongTermFrameIdx, -1);
  // The old GOP keeps its complete pictures, in order, and nothing else.
  ASSERT_EQ(old->numFrames, 4u);
  EXPECT_EQ(old->frames[0], shorts[0]);
  EXPECT_EQ(old->frames[1], shorts[1]);
  EXPECT_EQ(old->frames[2], lt);
  EXPECT_EQ(old->frames[3], shown);
  for (uint32_t i = 4; i < kMaxNumPicturesInGop; i++) EXPECT_EQ(old->frames[i], nullptr) << i;
  EXPECT_EQ(strayDummy->inGop, 0);
  EXPECT_EQ(later->inGop, 0);
  // The current picture and its dummy, renumbered, open the new GOP; the
  // current picture stays a reference.
  Gop *ng = h.bm.inputGop;
  ASSERT_EQ(ng->numFrames, 2u);
  EXPECT_EQ(ng->frames[0], cur);
  EXPECT_EQ(ng->frames[1], dummy);
  EXPECT_EQ(cur->isReference, 1);
  EXPECT_EQ(cur->pairedField, dummy);
  EXPECT_EQ(cur->FrameNumWrap, 0);
  EXPECT_EQ(cur->FrameNum, 0u);
  EXPECT_EQ(cur->PicOrderCnt, 0);
  EXPECT_EQ(cur->TopFieldOrderCnt, 0);
  EXPECT_EQ(cur->BottomFieldOrderCnt, 1);
  EXPECT_EQ(dummy->FrameNumWrap, 0);
  EXPECT_EQ(dummy->FrameNum, 0u);
  EXPECT_EQ(dummy->PicOrderCnt, 1);
  EXPECT_EQ(dummy->BottomFieldOrderCnt, 1);
  EXPECT_EQ(ng->PrevRefFrameNum, 0u);
  EXPECT_EQ(ng->prevPicOrderCntLsb, 0);  // the top field's count after the shift
  EXPECT_EQ(ng->POC, 0);
  // The flag is the marking's to set, not this routine's.
  EXPECT_EQ(old->mmco5Flag, 0u);
  // The old GOP still holds a picture to show: output stays on it, and its
  // pictures are references no more.
  EXPECT_EQ(h.bm.outputGop, old);
}

TEST(BufMgtMmco5, ABottomFieldKeepsNoTopCountAndLeavesNoLsb) {
  Harness h(4);
  h.PushShortTermRefs({0});
  Frame *cur = h.store.New();
  cur->isReference = 1;
  cur->isFieldPicture = 1;
  cur->pixels.isFieldForm = cur->pixels.heightsAreField = 1;
  cur->pixels.isBottomField = cur->pixels.fieldParity = 1;
  cur->FrameNum = 3;
  cur->PicOrderCnt = cur->BottomFieldOrderCnt = 9;
  cur->TopFieldOrderCnt = kFrameNoFieldOrderCnt;
  BufMgtPushFrame(cur, &h.bm);
  ASSERT_EQ(BufMgtMmco5(&h.bm), kNoErr);
  ASSERT_EQ(h.bm.inputGop->numFrames, 1u);
  EXPECT_EQ(h.bm.inputGop->frames[0], cur);
  EXPECT_EQ(cur->TopFieldOrderCnt, kFrameNoFieldOrderCnt);
  EXPECT_EQ(cur->BottomFieldOrderCnt, 0);
  EXPECT_EQ(cur->PicOrderCnt, 0);
  EXPECT_EQ(h.bm.inputGop->prevPicOrderCntLsb, 0);

  // A frame whose POC is its bottom count: the counts shift by it, and the
  // lsb state is the top count after the shift.
  Harness h2(4);
  Frame *frame = h2.store.New();
  frame->isReference = 1;
  frame->PicOrderCnt = 6;
  frame->TopFieldOrderCnt = 8;
  frame->BottomFieldOrderCnt = 6;
  BufMgtPushFrame(frame, &h2.bm);
  ASSERT_EQ(BufMgtMmco5(&h2.bm), kNoErr);
  EXPECT_EQ(frame->TopFieldOrderCnt, 2);
  EXPECT_EQ(frame->BottomFieldOrderCnt, 0);
  EXPECT_EQ(h2.bm.inputGop->prevPicOrderCntLsb, 2);
}

TEST(BufMgtMmco5, AnEarlierOutputGopLosesItsReferencesAndItsShownPictures) {
  Harness h(4);
  Gop *first = h.bm.inputGop;
  // The first GOP: a shown reference and a reference still to be shown.
  std::vector<Frame *> refs = h.PushShortTermRefs({0, 1});
  refs[0]->isDisplayed = 1;
  // An IDR opens the second GOP; output stays on the first.
  ASSERT_EQ(BufMgtStartNewGop(1, &h.bm, 0, 0), kNoErr);
  ASSERT_EQ(h.bm.outputGop, first);
  Gop *second = h.bm.inputGop;
  h.PushShortTermRefs({0});
  Frame *cur = h.store.New();
  cur->isReference = 1;
  BufMgtPushFrame(cur, &h.bm);
  ASSERT_EQ(BufMgtMmco5(&h.bm), kNoErr);
  EXPECT_NE(h.bm.inputGop, second);
  EXPECT_EQ(h.bm.outputGop, first);
  // The output GOP: no references, the shown picture recycled.
  ASSERT_EQ(first->numFrames, 1u);
  EXPECT_EQ(first->frames[0], refs[1]);
  EXPECT_EQ(refs[1]->isReference, 0);
  EXPECT_EQ(refs[0]->inGop, 0);
  EXPECT_EQ(second->frames[0]->isReference, 0);
}

TEST(BufMgtMmco5, RefusedInputsAndARingFullOfPicturesToShow) {
  EXPECT_EQ(BufMgtMmco5(nullptr), kErrBadInput);
  BufMgt empty;
  std::memset(&empty, 0, sizeof(empty));
  BufMgtReset(&empty);
  EXPECT_EQ(BufMgtMmco5(&empty), kErrBadInput);  // no input GOP

  // No picture that has not completed: nothing changes.
  Harness h(4);
  Gop *old = h.bm.inputGop;
  std::vector<Frame *> refs = h.PushShortTermRefs({0, 1});
  EXPECT_EQ(BufMgtMmco5(&h.bm), kErrBadInput);
  EXPECT_EQ(h.bm.inputGop, old);
  EXPECT_EQ(refs[0]->isReference, 1);
  EXPECT_EQ(old->numFrames, 2u);

  // The next GOP of the ring still lists a picture to show: the new GOP is
  // refused, and the current picture (with its dummy) stays in the old one.
  Gop *next = old;
  GopRingNext(&next, h.bm.gops, kNumGopsInRing);
  Frame *waiting = h.store.New();
  waiting->isComplete = 1;
  PushFrameToGop(next, waiting);
  Frame *cur = h.store.New();
  cur->isReference = 1;
  BufMgtPushFrame(cur, &h.bm);
  Frame *dummy = h.store.New();
  dummy->pixels.isDummyPairedField = 1;
  dummy->pairedField = cur;
  cur->pairedField = dummy;
  BufMgtPushFrame(dummy, &h.bm);
  EXPECT_EQ(BufMgtMmco5(&h.bm), kErrBadInput);
  EXPECT_EQ(h.bm.inputGop, old);
  ASSERT_EQ(old->numFrames, 4u);
  EXPECT_EQ(old->frames[2], cur);
  EXPECT_EQ(old->frames[3], dummy);
  EXPECT_EQ(cur->inGop, 1);
  EXPECT_EQ(dummy->inGop, 1);
}

TEST(RefMarking, AssignLongTermFrameIdxAndMarkAllFramesComplete) {
  // Frames with FrameNumWrap 1..3, the one of wrap 1 long-term with index 0.
  Harness h(4);
  std::vector<Frame *> refs = h.PushShortTermRefs({1, 2, 3});
  refs[0]->isLongTerm = 1;
  refs[0]->LongTermFrameIdx = 0;
  Frame *cur = h.store.New();
  cur->isReference = 1;
  BufMgtPushFrame(cur, &h.bm);
  struct Case {
    const char *what;
    int64_t picNumX;
    int32_t idx;
    int longTerm[3];
    int32_t ltfi[3];
    int reference[3];
  };
  const Case cases[] = {
      // Index 0 moves from the frame of wrap 1 (which stops being a
      // reference) to the one of wrap 3.
      {"index taken from another picture", 3, 0, {0, 0, 1}, {-1, -1, 0}, {0, 1, 1}},
      // No short-term picture has PicNum 7: the index is still freed.
      {"no picture with that PicNum", 7, 0, {0, 0, 0}, {-1, -1, -1}, {0, 1, 0}},
      {"a free index", 2, 5, {0, 1, 0}, {-1, 5, -1}, {0, 1, 0}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AssignLongTermFrameIdx(h.bm.inputGop, cur, c.picNumX, c.idx), kNoErr) << c.what;
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(refs[i]->isLongTerm, c.longTerm[i]) << c.what << " frame " << i;
      EXPECT_EQ(refs[i]->LongTermFrameIdx, c.ltfi[i]) << c.what << " frame " << i;
      EXPECT_EQ(refs[i]->isReference, c.reference[i]) << c.what << " frame " << i;
    }
  }
  EXPECT_EQ(AssignLongTermFrameIdx(nullptr, cur, 1, 0), kErrBadInput);
  EXPECT_EQ(AssignLongTermFrameIdx(h.bm.inputGop, nullptr, 1, 0), kErrBadInput);

  EXPECT_EQ(cur->isComplete, 0);
  EXPECT_EQ(MarkAllFramesComplete(&h.bm), kNoErr);
  EXPECT_EQ(cur->isComplete, 1);
  for (Frame *f : refs) EXPECT_EQ(f->isComplete, 1);
  EXPECT_EQ(MarkAllFramesComplete(nullptr), kErrBadInput);
}

TEST(RefMarking, DisplayWindowAndStaleReferences) {
  Harness h(4);
  Gop *g = h.bm.inputGop;
  for (uint32_t s : {66u, 67u, 68u, 100u, 101u}) {
    Frame *f = h.store.New();
    f->sampleID = s;
    BufMgtPushFrame(f, &h.bm);
  }
  GopMarkDisplayedOutsideWindow(g, 100);
  const uint8_t want[] = {1, 1, 0, 0, 1};
  for (int i = 0; i < 5; i++) EXPECT_EQ(g->frames[i]->isDisplayed, want[i]) << i;

  // A reference frame with the current frame_num or later is stale.
  Harness s(4);
  std::vector<Frame *> refs = s.PushShortTermRefs({1, 2, 3});
  Frame *cur = s.store.New();
  cur->FrameNumWrap = 2;
  cur->isReference = 1;
  DropStaleShortTermRefs(cur, s.bm.inputGop);
  EXPECT_EQ(refs[0]->isReference, 1);
  EXPECT_EQ(refs[1]->isReference, 0);
  EXPECT_EQ(refs[2]->isReference, 0);
  EXPECT_EQ(refs[2]->isDisplayed, 1);
}

TEST(RefMarking, RecyclingKeepsPairsTogether) {
  Harness h(4);
  Gop *g = h.bm.inputGop;
  Store &st = h.store;
  // A shown non-reference frame with its dummy, and a field pair of which
  // only the first field may go.
  Frame *frame = st.New();
  Frame *dummy = st.New();
  dummy->pixels.isDummyPairedField = 1;
  frame->pairedField = dummy;
  dummy->pairedField = frame;
  frame->isDisplayed = 1;
  Frame *first = st.New();
  Frame *second = st.New();
  first->pairedField = second;
  second->pairedField = first;
  second->pixels.hasPairedField = 1;
  first->isDisplayed = 1;
  second->isReference = 1;
  for (Frame *f : {frame, dummy, first, second}) BufMgtPushFrame(f, &h.bm);
  EXPECT_EQ(GopHasUndisplayedFrame(g), 1);  // the second field
  ASSERT_EQ(GopRecycle(0, g), kNoErr);
  ASSERT_EQ(g->numFrames, 2u);
  EXPECT_EQ(g->frames[0], first);
  EXPECT_EQ(g->frames[1], second);
  EXPECT_EQ(frame->inGop, 0);
  EXPECT_EQ(dummy->inGop, 0);
  ASSERT_EQ(GopRecycle(1, g), kNoErr);
  EXPECT_EQ(g->numFrames, 0u);
  EXPECT_EQ(second->inGop, 0);
  EXPECT_EQ(GopRecycle(0, nullptr), kErrBadInput);
}

// --- Fields: each field marked on its own ------------------------------------

struct MPair {
  int id;
  uint32_t frameNum;
  int ref[2];  // 0 none, 1 short-term, 2 long-term, per parity
  int ltfi[2];
  Frame *rec[2];
};

class FieldMarkingModel {
 public:
  explicit FieldMarkingModel(int numRefFrames) : maxRefs_(std::max(numRefFrames, 1)) {}

  static int64_t Wrap(const MPair &e, uint32_t fn) {
    return e.frameNum > fn ? int64_t{e.frameNum} - kMaxFrameNum : int64_t{e.frameNum};
  }
  static int64_t PicNum(const MPair &e, int q, int p, uint32_t fn) { return q == p ? 2 * Wrap(e, fn) + 1 : 2 * Wrap(e, fn); }
  static int64_t LtPicNum(const MPair &e, int q, int p) { return q == p ? 2 * int64_t{e.ltfi[q]} + 1 : 2 * int64_t{e.ltfi[q]}; }

  int CountEntries(const MPair *exclude) const {
    int n = 0;
    for (const MPair &e : pairs_)
      if (&e != exclude && (e.ref[0] || e.ref[1])) n++;
    return n;
  }

  // Marks the field of parity p of the current entry (the last one).
  void Mark(uint32_t fn, int p, bool second, bool adaptive, const std::vector<Mmco> &ops) {
    MPair &cur = pairs_.back();
    bool currLong = false;
    int currLtfi = -1;
    if (!adaptive) {
      // The second field of a pair whose first field is a short-term
      // reference joins it; otherwise a full store loses its oldest.
      if (!(second && cur.ref[1 - p] == 1) && CountEntries(nullptr) == maxRefs_) {
        MPair *oldest = nullptr;
        for (MPair &e : pairs_)
          if (&e != &cur && (e.ref[0] == 1 || e.ref[1] == 1) && (!oldest || Wrap(e, fn) < Wrap(*oldest, fn))) oldest = &e;
        if (oldest)
          for (int q = 0; q < 2; q++)
            if (oldest->ref[q] == 1) oldest->ref[q] = 0;
      }
    } else {
      const int64_t currPicNum = 2 * int64_t{fn} + 1;
      for (const Mmco &m : ops) {
        const int64_t picNumX = currPicNum - (m.diffMinus1 + 1);
        switch (m.op) {
          case 1:
            ForFields([&](MPair &e, int q) {
              if (e.ref[q] == 1 && !(&e == &cur && q == p) && PicNum(e, q, p, fn) == picNumX) e.ref[q] = 0;
            });
            break;
          case 2:
            ForFields([&](MPair &e, int q) {
              if (e.ref[q] == 2 && LtPicNum(e, q, p) == m.ltPicNum) e.ref[q] = 0;
            });
            break;
          case 3: {
            MPair *te = nullptr;
            int tq = 0;
            ForFields([&](MPair &e, int q) {
              if (e.ref[q] == 1 && !(&e == &cur && q == p) && PicNum(e, q, p, fn) == picNumX) {
                te = &e;
                tq = q;
              }
            });
            ForFields([&](MPair &e, int q) {
              if (e.ref[q] == 2 && e.ltfi[q] == m.ltfi && &e != te) e.ref[q] = 0;
            });
            if (te) {
              te->ref[tq] = 2;
              te->ltfi[tq] = m.ltfi;
            }
            break;
          }
          case 4:
            maxLtfi_ = m.maxPlus1 - 1;
            ForFields([&](MPair &e, int q) {
              if (e.ref[q] == 2 && e.ltfi[q] > maxLtfi_) e.ref[q] = 0;
            });
            break;
          case 6:
            ForFields([&](MPair &e, int q) {
              if (e.ref[q] == 2 && e.ltfi[q] == m.ltfi && &e != &cur) e.ref[q] = 0;
            });
            currLong = true;
            currLtfi = m.ltfi;
            break;
        }
      }
    }
    cur.ref[p] = currLong ? 2 : 1;
    cur.ltfi[p] = currLtfi;
  }

  template <typename F>
  void ForFields(F f) {
    for (MPair &e : pairs_)
      for (int q = 0; q < 2; q++) f(e, q);
  }

  std::vector<MPair> pairs_;
  int maxRefs_;
  int maxLtfi_ = -1;
};

// Random valid commands for field parity p of the last entry.
std::vector<Mmco> RandomFieldOps(FieldMarkingModel m, uint32_t fn, int p, bool second, std::mt19937 &rng) {
  std::vector<Mmco> ops;
  MPair *cur = &m.pairs_.back();
  const int64_t currPicNum = 2 * int64_t{fn} + 1;
  auto fields = [&](int kind) {
    std::vector<std::pair<MPair *, int>> out;
    m.ForFields([&](MPair &e, int q) {
      if (e.ref[q] == kind && !(&e == cur && q == p)) out.push_back({&e, q});
    });
    return out;
  };
  const int n = 1 + static_cast<int>(rng() % 3);
  for (int k = 0; k < n; k++) {
    const int kind = static_cast<int>(rng() % 10);
    auto shorts = fields(1), longs = fields(2);
    if (kind < 4 && !shorts.empty()) {
      auto [e, q] = shorts[rng() % shorts.size()];
      ops.push_back({1, static_cast<int>(currPicNum - FieldMarkingModel::PicNum(*e, q, p, fn) - 1), 0, 0, 0});
      e->ref[q] = 0;
    } else if (kind < 5 && !longs.empty()) {
      auto [e, q] = longs[rng() % longs.size()];
      ops.push_back({2, 0, static_cast<int>(FieldMarkingModel::LtPicNum(*e, q, p)), 0, 0});
      e->ref[q] = 0;
    } else if (kind < 7 && !shorts.empty() && m.maxLtfi_ >= 0) {
      const auto pick = shorts[rng() % shorts.size()];
      MPair *const e = pick.first;  // a plain variable: lambdas may not capture bindings
      const int q = pick.second;
      // Pairs of one short-term and one long-term field are left out: how
      // the sliding window counts them is not settled.
      if (e == cur || e->ref[1 - q] == 1) continue;
      const int idx = static_cast<int>(rng() % (m.maxLtfi_ + 1));
      // Only an index that no other frame holds, or that the target's own
      // other field holds, keeps the model simple and the stream valid.
      bool held = false;
      m.ForFields([&](MPair &x, int r) { held |= x.ref[r] == 2 && x.ltfi[r] == idx && &x != e; });
      if (held) continue;
      ops.push_back({3, static_cast<int>(currPicNum - FieldMarkingModel::PicNum(*e, q, p, fn) - 1), 0, idx, 0});
      e->ref[q] = 2;
      e->ltfi[q] = idx;
    } else if (kind < 8) {
      const int plus1 = static_cast<int>(rng() % 4);
      ops.push_back({4, 0, 0, 0, plus1});
      m.maxLtfi_ = plus1 - 1;
      m.ForFields([&](MPair &x, int r) {
        if (x.ref[r] == 2 && x.ltfi[r] > m.maxLtfi_) x.ref[r] = 0;
      });
    }
  }
  // Room for the current field.
  const bool needsEntry = !(second && cur->ref[1 - p]);
  while (m.CountEntries(cur) + (needsEntry ? 1 : (cur->ref[1 - p] ? 1 : 0)) > m.maxRefs_) {
    MPair *oldest = nullptr;
    for (MPair &e : m.pairs_)
      if (&e != cur && (e.ref[0] || e.ref[1]) && (!oldest || FieldMarkingModel::Wrap(e, fn) < FieldMarkingModel::Wrap(*oldest, fn)))
        oldest = &e;
    for (int q = 0; q < 2; q++) {
      if (oldest->ref[q] == 1)
        ops.push_back({1, static_cast<int>(currPicNum - FieldMarkingModel::PicNum(*oldest, q, p, fn) - 1), 0, 0, 0});
      if (oldest->ref[q] == 2) ops.push_back({2, 0, static_cast<int>(FieldMarkingModel::LtPicNum(*oldest, q, p)), 0, 0});
      oldest->ref[q] = 0;
    }
  }
  if (ops.size() > kMaxNumMMCOs_is8) ops.clear();
  return ops;
}

TEST(RefMarking, RandomFieldStreamsMatchTheModel) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; round++) {
    const int numRefFrames = 1 + static_cast<int>(rng() % 4);
    Harness h(numRefFrames);
    FieldMarkingModel model(numRefFrames);
    SCOPED_TRACE(testing::Message() << "round " << round << " num_ref_frames " << numRefFrames);
    uint32_t fn = 0;
    int id = 0;
    for (int pic = 0; pic < 100; pic++, fn = (fn + 1) % kMaxFrameNum) {
      const int firstParity = static_cast<int>(rng() % 2);
      model.pairs_.push_back({pic, fn, {0, 0}, {-1, -1}, {nullptr, nullptr}});
      Frame *first = nullptr;
      for (int k = 0; k < 2; k++) {
        const int p = k == 0 ? firstParity : 1 - firstParity;
        bool adaptive = pic > 0 && rng() % 3 == 0;
        std::vector<Mmco> ops;
        if (adaptive) ops = RandomFieldOps(model, fn, p, k == 1, rng);
        if (ops.empty()) adaptive = false;
        const MPair &cur = model.pairs_.back();
        const bool needsWindow = !(k == 1 && cur.ref[1 - p] == 1);
        bool anyShort = false;
        for (const MPair &e : model.pairs_)
          if (&e != &cur && (e.ref[0] == 1 || e.ref[1] == 1)) anyShort = true;
        if (!adaptive && needsWindow && model.CountEntries(&cur) + (cur.ref[1 - p] ? 0 : 1) > model.maxRefs_ && !anyShort) {
          // Only long-term references are left: free the oldest by command.
          ops = RandomFieldOps(model, fn, p, k == 1, rng);
          adaptive = !ops.empty();
          if (!adaptive) break;
        }
        ASSERT_EQ(h.Picture(id, fn, adaptive, ops, true, p, first), kNoErr) << "picture " << pic << " field " << k;
        model.Mark(fn, p, k == 1, adaptive, ops);
        model.pairs_.back().rec[p] = h.last;
        h.ids[h.last] = id++;
        first = h.last;
        // Field by field: reference state and long-term index.
        for (const MPair &e : model.pairs_)
          for (int q = 0; q < 2; q++) {
            const Frame *r = e.rec[q];
            if (!r) continue;
            const int got = !r->isReference ? 0 : r->isLongTerm ? 2 : 1;
            ASSERT_EQ(got, e.ref[q]) << "picture " << e.id << " parity " << q << " after picture " << pic;
            if (got == 2) {
              ASSERT_EQ(r->LongTermFrameIdx, e.ltfi[q]);
            }
          }
      }
      // Entries without references are gone from the store.
      model.pairs_.erase(std::remove_if(model.pairs_.begin(), model.pairs_.end(),
                                        [](const MPair &e) { return !e.ref[0] && !e.ref[1]; }),
                         model.pairs_.end());
    }
  }
}

}  // namespace
