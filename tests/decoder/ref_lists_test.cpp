// Reference picture lists against a model written from the initialisation
// and modification processes of H.264 (8.2.4.2, 8.2.4.3), over random
// decoded-picture-store states of frames, field pairs and lone fields with
// short- and long-term references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"

namespace {

// Small, so that frame numbers wrap within the ranges used here. The decoder receives it as
// maxFrameNumMinus1, that is 15.
constexpr int kMaxFrameNum = 16;

// One frame of the model: a frame picture or a pair of fields (the second
// possibly missing). ref[p] for the top (0) and bottom (1) field: 0 none,
// 1 short-term, 2 long-term.
struct MFrame {
  bool fieldCoded;
  // Matters for field-coded entries only; a lone field must stay out of frame lists.
  bool hasSecond;
  // Parity of the field decoded first. In frame lists a field pair is named by the record of that
  // field.
  int firstParity;
  int ref[2];
  int poc[2];
  // Stored as FrameNumWrap; the record's FrameNum is this value modulo kMaxFrameNum.
  int fnw;
  int ltfi;
  bool ownFrameOfCurrent;  // first field of the current picture's frame
  // Records built for the model frame: [0] top, [1] bottom.
  Frame *rec[2];
};

// The picture being decoded. parity is drawn at random for frames as well, so it may be used only
// together with field.
struct MCurrent {
  bool field;
  int parity;
  int fnw;
  int poc;
  bool secondField;
};

// Frames owned by the test, zeroed, with row tables large enough for the
// form changes.
class Store {
 public:
  // Returns a record that stays at its address while the store grows, because the vector holds
  // owning pointers. All records die with the store, so it must outlive any GOP or list that
  // points into it.
  Frame *New() {
    frames_.emplace_back(new Frame());
    Frame *f = frames_.back().get();
    // makeItAField refuses a frame whose row table is too small, so the table is declared
    // generously here.
    f->pixels.uvRowOffsetsFrameBytes = 1u << 20;
    f->pixels.yHeightStored = f->pixels.yHeightZStored = 64;
    f->pixels.uvHeightStored = f->pixels.uvHeightZStored = 32;
    f->LongTermFrameIdx = -1;
    return f;
  }

 private:
  std::vector<std::unique_ptr<Frame>> frames_;
};

// Takes the model's marks: 0 none, 1 short-term, 2 long-term. The long-term index is written only
// for mark 2; otherwise it is -1, which no index can equal.
void SetRef(Frame *f, int ref, int ltfi) {
  f->isReference = ref > 0;
  f->isLongTerm = ref == 2;
  f->LongTermFrameIdx = ref == 2 ? ltfi : -1;
  f->isComplete = 1;
}

// Builds the GOP records of the model, in model order, then the current.
Frame *BuildGop(Store *store, std::vector<MFrame> *frames, const MCurrent &cur, Gop *gop, std::mt19937 &rng) {
  std::memset(gop, 0, sizeof(*gop));
  for (MFrame &m : *frames) {
    // Cleared first, because a null record is how the model later recognises a field that was
    // never decoded.
    m.rec[0] = m.rec[1] = nullptr;
    if (!m.fieldCoded) {
      Frame *f = store->New();
      SetRef(f, m.ref[0], m.ltfi);
      f->TopFieldOrderCnt = m.poc[0];
      f->BottomFieldOrderCnt = m.poc[1];
      f->PicOrderCnt = std::min(m.poc[0], m.poc[1]);
      f->FrameNumWrap = m.fnw;
      // Adding kMaxFrameNum before the remainder keeps the result from going negative for a wrap
      // value down to -16.
      f->FrameNum = static_cast<uint32_t>((m.fnw + kMaxFrameNum) % kMaxFrameNum);
      gop->frames[gop->numFrames++] = f;
      m.rec[0] = f;
      // A reference frame is followed by a second record standing for its bottom field, with its
      // own mark and count. The frame's record carries the top field's mark, so a frame with one
      // unmarked field can be expressed.
      if (m.ref[0]) {
        Frame *d = store->New();
        SetRef(d, m.ref[1], m.ltfi);
        d->pixels.isDummyPairedField = d->pixels.isFieldForm = d->pixels.heightsAreField = 1;
        d->pixels.isBottomField = d->pixels.fieldParity = d->pixels.hasPairedField = 1;
        d->isFieldPicture = 1;
        d->BottomFieldOrderCnt = d->PicOrderCnt = m.poc[1];
        d->TopFieldOrderCnt = kFrameNoFieldOrderCnt;
        d->FrameNumWrap = m.fnw;
        d->FrameNum = f->FrameNum;
        d->pairedField = f;
        f->pairedField = d;
        gop->frames[gop->numFrames++] = d;
        m.rec[1] = d;
        // A frame left in field form by an earlier field list.
        if (rng() % 3 == 0) makeItAField(f);
      }
      continue;
    }
    Frame *first = nullptr;
    // Appends fields in decoding order, so the GOP holds a bottom field first when firstParity is
    // 1. Only the second field sets hasPairedField, while pairedField is set on both.
    for (int k = 0; k < (m.hasSecond ? 2 : 1); k++) {
      const int p = k == 0 ? m.firstParity : 1 - m.firstParity;
      Frame *f = store->New();
      SetRef(f, m.ref[p], m.ltfi);
      f->isFieldPicture = 1;
      f->pixels.isFieldForm = f->pixels.heightsAreField = 1;
      f->pixels.isBottomField = f->pixels.fieldParity = static_cast<uint8_t>(p);
      f->pixels.hasPairedField = static_cast<uint8_t>(k);
      // A lone field record knows only its own count; the other is marked absent.
      f->TopFieldOrderCnt = p ? kFrameNoFieldOrderCnt : m.poc[0];
      f->BottomFieldOrderCnt = p ? m.poc[1] : kFrameNoFieldOrderCnt;
      f->PicOrderCnt = m.poc[p];
      f->FrameNumWrap = m.fnw;
      f->FrameNum = static_cast<uint32_t>((m.fnw + kMaxFrameNum) % kMaxFrameNum);
      if (k == 1) {
        f->pairedField = first;
        first->pairedField = f;
      }
      first = f;
      m.rec[p] = f;
      gop->frames[gop->numFrames++] = f;
    }
    // A pair left in frame form by an earlier frame list.
    if (m.hasSecond && rng() % 3 == 0) makeItAFrame(m.rec[m.firstParity]);
  }
  // The current picture comes last and is marked as a reference, yet the model has no entry for
  // it: the decoder has to keep it out of its own lists.
  Frame *c = store->New();
  c->isFieldPicture = cur.field;
  c->pixels.isFieldForm = c->pixels.heightsAreField = cur.field;
  c->pixels.isBottomField = c->pixels.fieldParity = static_cast<uint8_t>(cur.field && cur.parity);
  c->pixels.hasPairedField = cur.secondField;
  c->PicOrderCnt = cur.poc;
  c->TopFieldOrderCnt = cur.poc;
  c->BottomFieldOrderCnt = cur.poc;
  c->FrameNumWrap = cur.fnw;
  c->FrameNum = static_cast<uint32_t>(cur.fnw % kMaxFrameNum);
  c->isReference = 1;
  gop->frames[gop->numFrames++] = c;
  return c;
}

// One list entry. Equality covers both members, which lets the reordering model remove exactly the
// field it has just moved and not the other field of the same frame.
struct Entry {
  Frame *rec;
  int parity;
  bool operator==(const Entry &o) const { return rec == o.rec && parity == o.parity; }
};

// --- The model of 8.2.4.2 ---------------------------------------------------

int FramePocOf(const MFrame &m, bool refFieldsOnly, int kind) {
  // The count by which a frame is sorted. For field decoding only fields that exist and carry the
  // wanted mark contribute: counts {8, 9} with only the bottom field marked give 9. For frames
  // both fields count, giving 8. INT32_MAX results if no field qualifies.
  int poc = INT32_MAX;
  for (int p = 0; p < 2; p++) {
    if (!m.rec[p] && m.fieldCoded) continue;
    if (refFieldsOnly && m.ref[p] != kind) continue;
    poc = std::min(poc, m.poc[p]);
  }
  return poc;
}

// A frame picture has both fields even if it has no second record, as unreferenced frames do.
bool FieldExists(const MFrame &m, int p) { return !m.fieldCoded || m.rec[p] != nullptr; }

// Frame decoding needs both fields present with the same mark; one unmarked field excludes the
// whole frame.
bool WholeFrame(const MFrame &m, int kind) {
  if (m.ownFrameOfCurrent) return false;
  if (m.fieldCoded && !m.hasSecond) return false;
  return m.ref[0] == kind && m.ref[1] == kind;
}

// Field decoding accepts a frame as soon as one existing field has the mark, and that includes the
// first field of the current picture's own frame.
bool AnyField(const MFrame &m, int kind) {
  for (int p = 0; p < 2; p++)
    if (FieldExists(m, p) && m.ref[p] == kind) return true;
  return false;
}

// Picks fields by alternating parity from an ordered list of frames, beginning with the current
// parity. Each parity has its own cursor, and fields that are missing or marked otherwise are
// skipped. For A (both), B (top only), C (both) and a top field, the result is A top, A bottom, B
// top, C bottom, C top.
std::vector<Entry> Alternate(const std::vector<const MFrame *> &order, int parity, int kind) {
  std::vector<Entry> out;
  size_t cursor[2] = {0, 0};
  auto next = [&](int p) -> const MFrame * {
    while (cursor[p] < order.size()) {
      const MFrame *m = order[cursor[p]++];
      if (FieldExists(*m, p) && m->ref[p] == kind) return m;
    }
    return nullptr;
  };
  int p = parity;
  for (;;) {
    const MFrame *m = next(p);
    if (!m) {
      // Once one parity runs out, the remaining fields of the other follow in order, without
      // alternation.
      const int o = 1 - p;
      while (const MFrame *r = next(o)) out.push_back({r->rec[o], o});
      return out;
    }
    out.push_back({m->rec[p], p});
    p = 1 - p;
  }
}

// Produces the initial lists: short-term references first, long-term ones after them. It reads the
// record pointers that BuildGop fills in, so BuildGop has to run first.
void ModelLists(const std::vector<MFrame> &frames, const MCurrent &cur, bool bSlice, std::vector<Entry> *l0,
                std::vector<Entry> *l1) {
  std::vector<const MFrame *> shortSel, longSel;
  for (const MFrame &m : frames) {
    if (cur.field ? AnyField(m, 1) : WholeFrame(m, 1)) shortSel.push_back(&m);
    if (cur.field ? AnyField(m, 2) : WholeFrame(m, 2)) longSel.push_back(&m);
  }
  std::stable_sort(longSel.begin(), longSel.end(), [](const MFrame *a, const MFrame *b) { return a->ltfi < b->ltfi; });
  auto frameEntries = [](const std::vector<const MFrame *> &v) {
    std::vector<Entry> out;
    // Names a field pair by its first decoded field and a frame by its own record. Parity is a
    // constant 0, since frame lists do not use it.
    for (const MFrame *m : v) out.push_back({m->rec[0] ? (m->fieldCoded ? m->rec[m->firstParity] : m->rec[0]) : nullptr, 0});
    return out;
  };
  l0->clear();
  l1->clear();
  if (!bSlice) {
    // P lists run from the highest FrameNumWrap down, so the most recently decoded reference comes
    // first.
    std::stable_sort(shortSel.begin(), shortSel.end(), [](const MFrame *a, const MFrame *b) { return a->fnw > b->fnw; });
    if (cur.field) {
      *l0 = Alternate(shortSel, cur.parity, 1);
      const auto lt = Alternate(longSel, cur.parity, 2);
      l0->insert(l0->end(), lt.begin(), lt.end());
    } else {
      *l0 = frameEntries(shortSel);
      const auto lt = frameEntries(longSel);
      l0->insert(l0->end(), lt.begin(), lt.end());
    }
    return;
  }
  std::vector<const MFrame *> before, after;
  for (const MFrame *m : shortSel) {
    const int poc = FramePocOf(*m, cur.field, 1);
    // In field decoding an equal count belongs to the earlier group; in frame decoding only a
    // strictly smaller one does.
    if (poc < cur.poc || (cur.field && poc == cur.poc))
      before.push_back(m);
    else
      after.push_back(m);
  }
  auto pocOf = [&](const MFrame *m) { return FramePocOf(*m, cur.field, 1); };
  // Both groups run outwards from the current picture, nearest first. The sort is stable, so equal
  // counts, which the current picture's own first field can cause, stay in frame order.
  std::stable_sort(before.begin(), before.end(), [&](const MFrame *a, const MFrame *b) { return pocOf(a) > pocOf(b); });
  std::stable_sort(after.begin(), after.end(), [&](const MFrame *a, const MFrame *b) { return pocOf(a) < pocOf(b); });
  for (int list = 0; list < 2; list++) {
    // List 0 takes the earlier group first and list 1 the later one. At POC 8 with references at 4
    // and 12, list 0 is 4, 12 and list 1 is 12, 4.
    std::vector<const MFrame *> order = list == 0 ? before : after;
    const std::vector<const MFrame *> &rest = list == 0 ? after : before;
    order.insert(order.end(), rest.begin(), rest.end());
    std::vector<Entry> *out = list == 0 ? l0 : l1;
    if (cur.field) {
      *out = Alternate(order, cur.parity, 1);
      const auto lt = Alternate(longSel, cur.parity, 2);
      out->insert(out->end(), lt.begin(), lt.end());
    } else {
      *out = frameEntries(order);
      const auto lt = frameEntries(longSel);
      out->insert(out->end(), lt.begin(), lt.end());
    }
  }
  // Two identical lists of more than one entry would add nothing, so the first two entries of list
  // 1 change places. This must follow the long-term entries, as the comparison covers the complete
  // lists.
  if (l1->size() > 1 && *l0 == *l1) std::swap((*l1)[0], (*l1)[1]);
}

// --- The model of 8.2.4.3 ---------------------------------------------------

struct Pics {
  const std::vector<MFrame> *frames;
  MCurrent cur;
};

// For fields the number is doubled and the current parity gets the odd value: FrameNumWrap 5 gives
// 11 for the same parity and 10 for the opposite one.
int64_t PicNumOf(const Entry &e, const MCurrent &cur) {
  const int64_t fnw = e.rec->FrameNumWrap;
  if (!cur.field) return fnw;
  return e.parity == cur.parity ? 2 * fnw + 1 : 2 * fnw;
}

// The same doubling for long-term indices: index 3 gives 7 for the same parity and 6 for the
// opposite.
int64_t LongTermPicNumOf(const Entry &e, const MCurrent &cur) {
  const int64_t idx = e.rec->LongTermFrameIdx;
  if (!cur.field) return idx;
  return e.parity == cur.parity ? 2 * idx + 1 : 2 * idx;
}

// idc 0 subtracts from the predicted number, 1 adds to it, and 2 names a long-term picture
// directly, so only one of the two operands matters in a command. The closing 3 is written by the
// test.
struct Command {
  int idc;
  int absDiffMinus1;
  int longTermPicNum;
};

// Commands that bring random initial entries to the front, with picNumPred
// carried as the decoder will carry it.
std::vector<Command> RandomCommands(const std::vector<Entry> &initial, const MCurrent &cur, int count,
                                    std::mt19937 &rng) {
  std::vector<Command> cmds;
  const int64_t maxPicNum = cur.field ? 2 * kMaxFrameNum : kMaxFrameNum;
  int64_t pred = cur.field ? 2 * (cur.fnw % kMaxFrameNum) + 1 : cur.fnw % kMaxFrameNum;
  for (int i = 0; i < count; i++) {
    const Entry &e = initial[rng() % initial.size()];
    // A long-term command leaves pred as it is; only short-term commands move it.
    if (e.rec->isLongTerm) {
      cmds.push_back({2, 0, static_cast<int>(LongTermPicNumOf(e, cur))});
      continue;
    }
    const int64_t picNum = PicNumOf(e, cur);
    const int64_t noWrap = picNum < 0 ? picNum + maxPicNum : picNum;
    const int64_t diff = noWrap - pred;
    if (diff < 0 || (diff == 0 && rng() % 2)) {
      // The syntax stores the distance minus one and cannot express 0, so repeating the predicted
      // number is sent as a full turn of maxPicNum.
      const int64_t abs = diff == 0 ? maxPicNum : -diff;
      cmds.push_back({0, static_cast<int>(abs - 1), 0});
    } else if (diff > 0 && rng() % 4 == 0) {
      // The same step may be sent as a subtraction that wraps. With pred 4, a difference of 3 and
      // maxPicNum 16, it subtracts 13: 4 - 13 + 16 = 7.
      cmds.push_back({0, static_cast<int>(maxPicNum - diff - 1), 0});
    } else {
      const int64_t abs = diff == 0 ? maxPicNum : diff;
      cmds.push_back({1, static_cast<int>(abs - 1), 0});
    }
    pred = noWrap;
  }
  return cmds;
}

// Applies the commands to a list with one spare slot, which holds the entry pushed out by an
// insertion until the duplicate is removed. The caller must pass at most numActive commands,
// because each one fills the next position.
std::vector<Entry> ModelReorder(const std::vector<Entry> &initial, const std::vector<Command> &cmds, int numActive,
                                const MCurrent &cur) {
  std::vector<Entry> list(numActive + 1, Entry{nullptr, 0});
  for (int i = 0; i < numActive + 1 && i < static_cast<int>(initial.size()); i++) list[i] = initial[i];
  const int64_t maxPicNum = cur.field ? 2 * kMaxFrameNum : kMaxFrameNum;
  const int64_t currPicNum = cur.field ? 2 * (cur.fnw % kMaxFrameNum) + 1 : cur.fnw % kMaxFrameNum;
  int64_t pred = currPicNum;
  int refIdx = 0;
  for (const Command &c : cmds) {
    Entry pic{nullptr, 0};
    if (c.idc == 2) {
      // Pictures are looked up in the whole initial list, not in the list being changed, so an
      // entry beyond numActive can still be brought in. The first match wins.
      for (const Entry &e : initial)
        if (e.rec->isLongTerm && LongTermPicNumOf(e, cur) == c.longTermPicNum && !pic.rec) pic = e;
    } else {
      int64_t noWrap = c.idc == 0 ? pred - (c.absDiffMinus1 + 1) : pred + (c.absDiffMinus1 + 1);
      if (c.idc == 0 && noWrap < 0) noWrap += maxPicNum;
      if (c.idc == 1 && noWrap >= maxPicNum) noWrap -= maxPicNum;
      pred = noWrap;
      // Numbers above the current one belong to the previous round of frame numbers: with
      // currPicNum 4, noWrap 7 becomes -9.
      const int64_t picNum = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
      for (const Entry &e : initial)
        if (!e.rec->isLongTerm && PicNumOf(e, cur) == picNum && !pic.rec) pic = e;
    }
    // Shifts the tail up, inserts the picture, then closes the gap its old copy leaves. Moving C
    // to the front of A, B, C gives C, A, B, C and then C, A, B. A command that finds nothing
    // inserts a null record, which the test looks for afterwards.
    for (int k = numActive; k > refIdx; k--) list[k] = list[k - 1];
    list[refIdx++] = pic;
    int n = refIdx;
    for (int k = refIdx; k <= numActive; k++)
      if (!(list[k] == pic)) list[n++] = list[k];
  }
  // Drops the spare slot, which may hold a leftover copy.
  list.resize(numActive);
  return list;
}

// --- Random store states ----------------------------------------------------

struct Scenario {
  std::vector<MFrame> frames;
  MCurrent cur;
};

// Draws a store whose values do not collide by accident, so the expected order does not hinge on
// chance ties among the stored frames.
Scenario RandomScenario(std::mt19937 &rng, bool fieldCurrent) {
  Scenario s;
  s.cur.field = fieldCurrent;
  s.cur.parity = static_cast<int>(rng() % 2);
  s.cur.fnw = 20 + static_cast<int>(rng() % 8);
  s.cur.secondField = fieldCurrent && rng() % 2 == 0;
  const int n = 1 + static_cast<int>(rng() % 10);
  std::vector<int> fnws;
  // Fifteen distinct values just below the current one: modulo 16 they differ from each other and
  // from the current frame_num.
  for (int i = 1; i <= 15; i++) fnws.push_back(s.cur.fnw - i);
  std::shuffle(fnws.begin(), fnws.end(), rng);
  std::vector<int> pocs;
  // Spaced by 4 so that the second count, 1 or 2 higher, cannot reach another frame's range.
  for (int i = 0; i < 40; i++) pocs.push_back(4 * i);
  std::shuffle(pocs.begin(), pocs.end(), rng);
  // Twelve distinct indices are enough for the at most ten frames drawn.
  std::vector<int> ltfis = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::shuffle(ltfis.begin(), ltfis.end(), rng);
  for (int i = 0; i < n; i++) {
    MFrame m{};
    m.fieldCoded = fieldCurrent ? rng() % 2 == 0 : rng() % 3 == 0;
    m.hasSecond = !m.fieldCoded || rng() % 5 != 0;
    m.firstParity = static_cast<int>(rng() % 2);
    const int kind = rng() % 5 == 0 ? 2 : rng() % 6 == 0 ? 0 : 1;
    m.ref[0] = m.ref[1] = kind;
    // Changes the mark of one field of a pair at times. Marks are altered only between none and
    // the pair's kind, or from none to short-term, so short-term and long-term never mix within a
    // pair.
    if (m.fieldCoded && rng() % 4 == 0) m.ref[rng() % 2] = rng() % 3 == 0 ? 0 : (kind == 2 ? 2 : 1);
    if (!m.fieldCoded && fieldCurrent && rng() % 5 == 0) m.ref[1] = 0;  // one field unmarked
    // BuildGop makes the bottom record only if the top field is marked, so an unmarked top must
    // not leave a marked bottom behind.
    if (!m.fieldCoded && m.ref[0] == 0) m.ref[1] = 0;
    m.poc[0] = pocs[i];
    m.poc[1] = pocs[i] + 1 + static_cast<int>(rng() % 2);
    m.fnw = fnws[i];
    m.ltfi = ltfis[i];
    s.frames.push_back(m);
  }
  // Odd, so it cannot equal a top count, which is a multiple of 4; it may equal a bottom count.
  s.cur.poc = 2 * static_cast<int>(rng() % 80) + 1;
  if (s.cur.secondField) {
    // The current picture's own first field.
    MFrame own{};
    own.fieldCoded = true;
    own.hasSecond = false;
    own.firstParity = 1 - s.cur.parity;
    // Both marks are set although just one field exists; FieldExists keeps the missing one out of
    // the lists.
    own.ref[0] = own.ref[1] = 1;
    own.fnw = s.cur.fnw;
    own.poc[own.firstParity] = s.cur.poc - 1;
    own.poc[1 - own.firstParity] = s.cur.poc;
    own.ltfi = 99;
    own.ownFrameOfCurrent = true;
    s.frames.push_back(own);
  }
  return s;
}

std::vector<Entry> ListOf(Frame *const *slots, const int32_t *parities, int32_t count) {
  std::vector<Entry> out;
  for (int32_t i = 0; i < count; i++) out.push_back({slots[i], parities[i]});
  return out;
}

// Field lists carry parities; frame lists compare records only.
void ExpectSameList(const std::vector<Entry> &got, const std::vector<Entry> &want, bool fields) {
  // Has to be an ASSERT: the loop indexes both vectors by the size of the first.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].rec, want[i].rec) << "entry " << i;
    if (fields) {
      EXPECT_EQ(got[i].parity, want[i].parity) << "entry " << i;
    }
  }
}

// Checks a side effect of list building: every listed record must now be in the form of the
// current picture, with its PicOrderCnt to match. BuildGop leaves some records in the opposite
// form on purpose.
void ExpectForms(const std::vector<Entry> &list, bool fields) {
  for (const Entry &e : list) {
    EXPECT_EQ(e.rec->pixels.isFieldForm != 0, fields);
    if (fields) {
      EXPECT_EQ(e.rec->PicOrderCnt, e.parity ? e.rec->BottomFieldOrderCnt : e.rec->TopFieldOrderCnt);
    } else {
      EXPECT_EQ(e.rec->PicOrderCnt, std::min(e.rec->TopFieldOrderCnt, e.rec->BottomFieldOrderCnt));
    }
  }
}

TEST(RefLists, InitialListsMatchTheModelOnRandomStores) {
  std::mt19937 rng(77);
  for (int round = 0; round < 800; round++) {
    // The two expressions walk through frame P, field P, frame B and field B in turns of four
    // rounds.
    const bool field = round % 2 == 1;
    const bool bSlice = (round / 2) % 2 == 1;
    Scenario s = RandomScenario(rng, field);
    Store store;
    Gop gop;
    Frame *cur = BuildGop(&store, &s.frames, s.cur, &gop, rng);
    BufMgtRefLists lists;
    std::memset(&lists, 0, sizeof(lists));
    const int status = BufMgtRefLists::MakeRefLists(&lists, bSlice ? 1 : 0, cur, &gop, 16, kMaxFrameNum - 1, nullptr);
    ASSERT_EQ(status, kNoErr) << round;
    std::vector<Entry> w0, w1;
    // May run after the decoder, since it relies on the model's own marks and counts and on record
    // addresses, none of which a change of form touches.
    ModelLists(s.frames, s.cur, bSlice, &w0, &w1);
    SCOPED_TRACE(testing::Message() << "round " << round << (field ? " field" : " frame") << (bSlice ? " B" : " P"));
    ExpectSameList(ListOf(lists.refFrameList0, lists.parityList0, lists.numRefIdxL0), w0, field);
    ExpectSameList(ListOf(lists.refFrameList1, lists.parityList1, lists.numRefIdxL1), w1, field);
    ExpectForms(w0, field);
    EXPECT_EQ(lists.numRefIdxL0Built, lists.numRefIdxL0);
    if (HasFailure()) return;
  }
}

TEST(RefLists, ReorderedSliceListsMatchTheModel) {
  std::mt19937 rng(1234);
  int checked = 0;
  for (int round = 0; round < 1200; round++) {
    const bool field = round % 2 == 1;
    const bool bSlice = (round / 2) % 2 == 1;
    Scenario s = RandomScenario(rng, field);
    Store store;
    BufMgt bm;
    std::memset(&bm, 0, sizeof(bm));
    bm.inputGop = &bm.gops[0];
    bm.num_ref_frames = 16;
    bm.maxFrameNumMinus1 = kMaxFrameNum - 1;
    Frame *cur = BuildGop(&store, &s.frames, s.cur, bm.inputGop, rng);
    std::vector<Entry> w0, w1;
    // Computed before the call, because the commands and the active count are drawn from the
    // initial lists.
    ModelLists(s.frames, s.cur, bSlice, &w0, &w1);
    // Nothing to choose from, and a P slice without references is refused anyway; the remainders
    // below would also divide by zero.
    if (w0.empty()) continue;
    SliceHeader sh;
    std::memset(&sh, 0, sizeof(sh));
    sh.nal_unit_type = 1;
    sh.nal_ref_idc = 1;
    sh.slice_type = bSlice ? 1 : 0;
    sh.frame_num = s.cur.fnw % kMaxFrameNum;
    sh.field_pic_flag = field;
    sh.bottom_field_flag = field && s.cur.parity;
    std::vector<Entry> want[2] = {w0, w1};
    for (int li = 0; li < (bSlice ? 2 : 1); li++) {
      // Never more than the initial list holds, so an empty slot in the result can come only from
      // a command that found no picture.
      const int numActive = 1 + static_cast<int>(rng() % want[li].size());
      (li ? sh.num_ref_idx_l1_active_minus1 : sh.num_ref_idx_l0_active_minus1) = numActive - 1;
      const int ncmd = static_cast<int>(rng() % (numActive + 1));
      // Without commands the reordering flag stays 0, and the expectation remains the complete
      // initial list, not cut to numActive.
      if (ncmd == 0) continue;
      (li ? sh.ref_pic_list_reordering_flag_l1 : sh.ref_pic_list_reordering_flag_l0) = 1;
      const auto cmds = RandomCommands(want[li], s.cur, ncmd, rng);
      for (size_t k = 0; k < cmds.size(); k++) {
        sh.reordering_of_pic_nums_idc[li][k] = cmds[k].idc;
        sh.abs_diff_pic_num_minus1[li][k] = cmds[k].absDiffMinus1;
        sh.long_term_pic_num[li][k] = cmds[k].longTermPicNum;
      }
      sh.reordering_of_pic_nums_idc[li][cmds.size()] = 3;
      want[li] = ModelReorder(want[li], cmds, numActive, s.cur);
    }
    BufMgtRefLists lists;
    std::memset(&lists, 0, sizeof(lists));
    SCOPED_TRACE(testing::Message() << "round " << round << (field ? " field" : " frame") << (bSlice ? " B" : " P"));
    // A null record in either list means a command named a picture the store lacks. The slice must
    // then be refused, and its lists are not compared.
    const bool modelComplete = std::none_of(want[0].begin(), want[0].end(), [](const Entry &e) { return !e.rec; }) &&
                               std::none_of(want[1].begin(), want[1].end(), [](const Entry &e) { return !e.rec; });
    const int status = BufMgtDecoPerSlice(&sh, &bm, &lists, cur);
    if (!modelComplete) {
      EXPECT_EQ(status, kErrBadStream);
      continue;
    }
    ASSERT_EQ(status, kNoErr);
    ExpectSameList(ListOf(lists.refFrameList0, lists.parityList0, lists.numRefIdxL0), want[0], field);
    if (bSlice) {
      ExpectSameList(ListOf(lists.refFrameList1, lists.parityList1, lists.numRefIdxL1), want[1], field);
    }
    // Padding with the first entry of list 0.
    for (int i = lists.numRefIdxL0; i < kBufMgtRefListSlots; i++) EXPECT_EQ(lists.refFrameList0[i], want[0][0].rec);
    // Unused slots of list 1 are also filled from list 0, not from list 1.
    for (int i = lists.numRefIdxL1; i < kBufMgtRefListSlots; i++) EXPECT_EQ(lists.refFrameList1[i], want[0][0].rec);
    // The co-located picture.
    if (bSlice) {
      Frame *col = want[1][0].rec;
      // For a frame whose co-located picture was coded as two fields, the field nearer in POC is
      // expected. On a tie the bottom field wins: at POC 9 with top 8 and bottom 10, both are 1
      // away and the bottom is taken.
      if (!field && col->pixels.heightsAreField && col->pairedField) {
        Frame *pair = col->pairedField;
        auto fpoc = [](const Frame *f) { return f->pixels.isBottomField ? f->BottomFieldOrderCnt : f->TopFieldOrderCnt; };
        // Widened to 64 bits so that the difference cannot overflow.
        const int64_t a = std::abs(int64_t{fpoc(col)} - s.cur.poc), b = std::abs(int64_t{fpoc(pair)} - s.cur.poc);
        if (b < a || (a == b && pair->pixels.isBottomField)) col = pair;
      }
      if (col->pixels.isDummyPairedField) col = col->pairedField;
      EXPECT_EQ(lists.colocatedPic, col);
    } else {
      EXPECT_EQ(lists.colocatedPic, nullptr);
    }
    checked++;
    if (HasFailure()) return;
  }
  // Rounds without references or with an unresolved command do not count. This guards against a
  // test that passes because nearly all rounds were skipped.
  EXPECT_GT(checked, 300);
}

// Small hand-made stores of the cases that matter most.
struct Fixture {
  Store store;
  Gop gop;
  // The Add methods append at numFrames, so the GOP must start zeroed.
  Fixture() { std::memset(&gop, 0, sizeof(gop)); }
  // Uses fnw directly as FrameNum too, so it has to lie between 0 and 15. Both fields share one
  // count and no separate bottom record is made.
  Frame *AddFrame(int fnw, int poc, int ref = 1, int ltfi = -1) {
    Frame *f = store.New();
    SetRef(f, ref, ltfi);
    f->FrameNumWrap = fnw;
    f->FrameNum = static_cast<uint32_t>(fnw);
    f->TopFieldOrderCnt = poc;
    f->BottomFieldOrderCnt = poc;
    f->PicOrderCnt = poc;
    gop.frames[gop.numFrames++] = f;
    return f;
  }
  // Pass null for the first field of a frame and that field for the second; the two are then
  // linked in both directions.
  Frame *AddField(int fnw, int poc, int parity, Frame *first) {
    Frame *f = store.New();
    SetRef(f, 1, -1);
    f->isFieldPicture = 1;
    f->pixels.isFieldForm = f->pixels.heightsAreField = 1;
    f->pixels.isBottomField = f->pixels.fieldParity = static_cast<uint8_t>(parity);
    f->FrameNumWrap = fnw;
    f->TopFieldOrderCnt = parity ? kFrameNoFieldOrderCnt : poc;
    f->BottomFieldOrderCnt = parity ? poc : kFrameNoFieldOrderCnt;
    f->PicOrderCnt = poc;
    if (first) {
      f->pairedField = first;
      first->pairedField = f;
      f->pixels.hasPairedField = 1;
    }
    gop.frames[gop.numFrames++] = f;
    return f;
  }
  // Call this last, as the tests do: it appends the current picture behind its references, just as
  // BuildGop does.
  Frame *Current(int fnw, int poc, bool field = false, int parity = 0) {
    Frame *c = store.New();
    c->FrameNumWrap = fnw;
    c->PicOrderCnt = c->TopFieldOrderCnt = c->BottomFieldOrderCnt = poc;
    c->isFieldPicture = field;
    c->pixels.isFieldForm = c->pixels.heightsAreField = field;
    c->pixels.isBottomField = c->pixels.fieldParity = static_cast<uint8_t>(parity);
    c->isReference = 1;
    gop.frames[gop.numFrames++] = c;
    return c;
  }
};

TEST(RefLists, PartExamples) {
  {
    Fixture fx;
    // Added out of order on purpose: the list has to follow FrameNumWrap 3, 2, 1 and put the
    // long-term frame last.
    Frame *a = fx.AddFrame(3, 6), *b = fx.AddFrame(1, 2), *c = fx.AddFrame(2, 4), *lt = fx.AddFrame(0, 0, 2, 0);
    Frame *cur = fx.Current(4, 8);
    BufMgtRefLists l;
    ASSERT_EQ(BufMgtRefLists::MakeRefLists(&l, 0, cur, &fx.gop, 16, 15, nullptr), kNoErr);
    ASSERT_EQ(l.numRefIdxL0, 4);
    EXPECT_EQ(l.refFrameList0[0], a);
    EXPECT_EQ(l.refFrameList0[1], c);
    EXPECT_EQ(l.refFrameList0[2], b);
    EXPECT_EQ(l.refFrameList0[3], lt);
    EXPECT_EQ(l.numRefIdxL1, 0);
  }
  {
    Fixture fx;
    Frame *p4 = fx.AddFrame(0, 4), *p12 = fx.AddFrame(1, 12);
    Frame *cur = fx.Current(2, 8);
    BufMgtRefLists l;
    ASSERT_EQ(BufMgtRefLists::MakeRefLists(&l, 1, cur, &fx.gop, 16, 15, nullptr), kNoErr);
    EXPECT_EQ(l.refFrameList0[0], p4);
    EXPECT_EQ(l.refFrameList0[1], p12);
    EXPECT_EQ(l.refFrameList1[0], p12);
    EXPECT_EQ(l.refFrameList1[1], p4);
  }
  {
    Fixture fx;
    // With a single reference the two lists are equal, but there is no second entry to exchange.
    Frame *only = fx.AddFrame(0, 4);
    Frame *cur = fx.Current(1, 8);
    BufMgtRefLists l;
    ASSERT_EQ(BufMgtRefLists::MakeRefLists(&l, 1, cur, &fx.gop, 16, 15, nullptr), kNoErr);
    ASSERT_EQ(l.numRefIdxL0, 1);
    ASSERT_EQ(l.numRefIdxL1, 1);
    EXPECT_EQ(l.refFrameList1[0], only);
  }
  {
    // Only earlier references: equal lists, list 1's first two exchanged.
    Fixture fx;
    Frame *p0 = fx.AddFrame(0, 0), *p4 = fx.AddFrame(1, 4);
    Frame *cur = fx.Current(2, 8);
    BufMgtRefLists l;
    ASSERT_EQ(BufMgtRefLists::MakeRefLists(&l, 1, cur, &fx.gop, 16, 15, nullptr), kNoErr);
    EXPECT_EQ(l.refFrameList0[0], p4);
    EXPECT_EQ(l.refFrameList0[1], p0);
    EXPECT_EQ(l.refFrameList1[0], p0);
    EXPECT_EQ(l.refFrameList1[1], p4);
  }
  {
    // The second field of a P pair: its own first field follows the first
    // same-parity field.
    Fixture fx;
    // By FrameNumWrap, t1's frame comes before that of t0 and b0. The current field is a bottom
    // one, and t1's frame has no decoded bottom to offer, so b0 leads; t1 follows as the first
    // top, then t0 as the remainder.
    Frame *t0 = fx.AddField(0, 0, 0, nullptr);
    Frame *b0 = fx.AddField(0, 1, 1, t0);
    Frame *t1 = fx.AddField(1, 4, 0, nullptr);
    Frame *cur = fx.Current(1, 5, true, 1);
    BufMgtRefLists l;
    ASSERT_EQ(BufMgtRefLists::MakeRefLists(&l, 0, cur, &fx.gop, 16, 15, nullptr), kNoErr);
    ASSERT_EQ(l.numRefIdxL0, 3);
    EXPECT_EQ(l.refFrameList0[0], b0);
    EXPECT_EQ(l.refFrameList0[1], t1);
    EXPECT_EQ(l.refFrameList0[2], t0);
    EXPECT_EQ(l.parityList0[0], 1);
    EXPECT_EQ(l.parityList0[1], 0);
  }
  {
    // A frame coded as two fields of which one was decoded stays out of
    // frame lists.
    Fixture fx;
    fx.AddField(0, 0, 0, nullptr);
    Frame *whole = fx.AddFrame(1, 4);
    Frame *cur = fx.Current(2, 8);
    BufMgtRefLists l;
    ASSERT_EQ(BufMgtRefLists::MakeRefLists(&l, 0, cur, &fx.gop, 16, 15, nullptr), kNoErr);
    ASSERT_EQ(l.numRefIdxL0, 1);
    EXPECT_EQ(l.refFrameList0[0], whole);
  }
}

TEST(RefLists, SliceListsRefuseWhatCannotBeDecoded) {
  Fixture fx;
  fx.AddFrame(0, 0);
  fx.AddFrame(1, 4);
  Frame *cur = fx.Current(2, 8);
  BufMgt bm;
  std::memset(&bm, 0, sizeof(bm));
  // Copies the record but not the frames: its pointers still lead into fx.store.
  bm.gops[0] = fx.gop;
  bm.inputGop = &bm.gops[0];
  bm.num_ref_frames = 4;
  bm.maxFrameNumMinus1 = 15;
  SliceHeader base;
  std::memset(&base, 0, sizeof(base));
  base.nal_unit_type = 1;
  base.nal_ref_idc = 1;
  base.slice_type = 0;
  base.frame_num = 2;
  struct Case {
    const char *name;
    // A plain function pointer is enough, because the edits capture nothing. Each works on a fresh
    // copy of the base header.
    void (*edit)(SliceHeader *);
    int status;
  };
  const Case cases[] = {
      {"plain P slice", [](SliceHeader *) {}, kNoErr},
      {"P slice in an IDR picture", [](SliceHeader *s) { s->nal_unit_type = 5; }, kErrBadStream},
      {"I slice in an IDR picture", [](SliceHeader *s) { s->nal_unit_type = 5; s->slice_type = 2; }, kNoErr},
      {"33 active references", [](SliceHeader *s) { s->num_ref_idx_l0_active_minus1 = 32; }, kErrBadStream},
      {"reordering to a missing picture",
       [](SliceHeader *s) {
         s->ref_pic_list_reordering_flag_l0 = 1;
         s->reordering_of_pic_nums_idc[0][0] = 0;
         // From picture number 2, going back 5 + 1 gives -4, while the store holds only 0 and 1.
         s->abs_diff_pic_num_minus1[0][0] = 5;
         s->reordering_of_pic_nums_idc[0][1] = 3;
       },
       kErrBadStream},
      {"reordering idc 4",
       [](SliceHeader *s) {
         s->ref_pic_list_reordering_flag_l0 = 1;
         s->reordering_of_pic_nums_idc[0][0] = 4;
       },
       kErrBadStream},
      {"commands without a closing 3",
       [](SliceHeader *s) {
         s->ref_pic_list_reordering_flag_l0 = 1;
         s->num_ref_idx_l0_active_minus1 = 1;
         for (int k = 0; k < kMaxNumReorderCmds_is33; k++) {
           // Every slot holds a valid "one back" command, so the missing terminator is what is
           // tested.
           s->reordering_of_pic_nums_idc[0][k] = 0;
           s->abs_diff_pic_num_minus1[0][k] = 0;
         }
       },
       kErrBadStream},
      {"reordered list too short",
       [](SliceHeader *s) {
         s->ref_pic_list_reordering_flag_l0 = 1;
         // Asks for five entries with two references in the store. The single command is valid,
         // but the list cannot be filled.
         s->num_ref_idx_l0_active_minus1 = 4;
         s->reordering_of_pic_nums_idc[0][0] = 0;
         s->abs_diff_pic_num_minus1[0][0] = 0;
         s->reordering_of_pic_nums_idc[0][1] = 3;
       },
       kErrBadStream},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SliceHeader sh = base;
    c.edit(&sh);
    BufMgtRefLists l;
    // Filled with a pattern so that a call relying on zeroed lists would show up.
    std::memset(&l, 0x5A, sizeof(l));
    EXPECT_EQ(BufMgtDecoPerSlice(&sh, &bm, &l, cur), c.status);
  }
  // A P slice with no reference at all.
  Fixture empty;
  // The store holds only the current picture, which may not serve as its own reference.
  Frame *lone = empty.Current(0, 0);
  BufMgt bm2;
  std::memset(&bm2, 0, sizeof(bm2));
  bm2.gops[0] = empty.gop;
  bm2.inputGop = &bm2.gops[0];
  bm2.maxFrameNumMinus1 = 15;
  BufMgtRefLists l;
  EXPECT_EQ(BufMgtDecoPerSlice(&base, &bm2, &l, lone), kErrBadStream);
  EXPECT_EQ(BufMgtDecoPerSlice(&base, &bm2, nullptr, lone), kErrBadInput);
}

TEST(RefLists, FormChangesKeepCountsAndRefuseLoneFields) {
  Store store;
  Frame *lone = store.New();
  // In field form with no paired field, there is nothing to merge into a frame.
  lone->pixels.isFieldForm = lone->pixels.heightsAreField = 1;
  EXPECT_EQ(makeItAFrame(lone), kErrBadStream);
  Frame *tiny = store.New();
  tiny->pixels.uvRowOffsetsFrameBytes = 8;
  EXPECT_EQ(makeItAField(tiny), kErrRowTableTooSmall);
  Frame *f = store.New();
  f->TopFieldOrderCnt = 10;
  f->BottomFieldOrderCnt = 9;
  f->PicOrderCnt = 9;
  // The frame record turns into its top field, so its POC becomes the top count, 10, and 64 rows
  // become 32.
  ASSERT_EQ(makeItAField(f), kNoErr);
  EXPECT_EQ(f->PicOrderCnt, 10);
  EXPECT_EQ(f->pixels.yHeight, 32u);
  EXPECT_EQ(f->pixels.clampMax[2], 34);
  // Turning back must restore the smaller count, 9, and the full 64 rows.
  ASSERT_EQ(makeItAFrame(f), kNoErr);
  EXPECT_EQ(f->PicOrderCnt, 9);
  EXPECT_EQ(f->pixels.yHeight, 64u);
  EXPECT_EQ(f->pixels.clampMax[3], 63);
}

}  // namespace
