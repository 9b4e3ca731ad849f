// Reference picture lists: the initial lists of P and B slices in frames and
// fields, the slice's reordering commands, padding and the co-located
// picture of temporal direct prediction.
//
// A GOP list holds one record per decoded field or frame. A frame picture
// of an interlaced stream has a dummy record that stands for its bottom
// field; the second field of a field pair is represented in frame lists by
// its first field.
#include <cstdio>
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"

namespace {

bool IsShortRef(const Frame *f) { return f->isReference && f->isComplete && !f->isLongTerm; }
bool IsLongRef(const Frame *f) { return f->isReference && f->isComplete && f->isLongTerm; }
bool IsSecondField(const Frame *f) { return f->pixels.hasPairedField != 0; }
bool CodedAsFields(const Frame *f) { return f->pixels.heightsAreField != 0; }
uint32_t BottomOf(const Frame *f) { return f->pixels.isBottomField; }
int32_t FieldPoc(const Frame *f) { return BottomOf(f) ? f->BottomFieldOrderCnt : f->TopFieldOrderCnt; }

bool IsPSlice(int32_t s) { return s == 0 || s == 5; }
bool IsBSlice(int32_t s) { return s == 1 || s == 6; }
bool IsISlice(int32_t s) { return s == 2 || s == 7; }

// One frame or field pair of the GOP, with the records of its two fields
// (null where the field does not exist).
struct FrameEntity {
  Frame *first;
  Frame *field[2];  // [0] top, [1] bottom
};

// The two field records of a first record.
FrameEntity EntityOf(Frame *first) {
  FrameEntity e{first, {nullptr, nullptr}};
  Frame *other = first->pairedField;
  if (!CodedAsFields(first)) {
    e.field[0] = first;  // a frame record in field form addresses its top field
    if (other && other->pixels.isDummyPairedField) e.field[1] = other;
  } else {
    e.field[BottomOf(first)] = first;
    if (other && BottomOf(other) != BottomOf(first)) e.field[BottomOf(other)] = other;
  }
  return e;
}

// A frame (or both fields of a pair) usable in frame lists.
bool FrameIsRef(const FrameEntity &e, bool longTerm) {
  auto ok = [&](const Frame *f) { return longTerm ? IsLongRef(f) : IsShortRef(f); };
  if (!CodedAsFields(e.first)) return ok(e.first);
  if (!e.field[0] || !e.field[1]) return false;  // one field was never decoded
  return ok(e.field[0]) && ok(e.field[1]);
}

// PicOrderCnt of a frame or pair, from its fields that are references of
// the kind asked for (all fields when fieldsOnly is false).
int32_t EntityPoc(const FrameEntity &e, bool refFieldsOnly, bool longTerm) {
  if (!CodedAsFields(e.first) && !refFieldsOnly) {
    return e.first->TopFieldOrderCnt < e.first->BottomFieldOrderCnt ? e.first->TopFieldOrderCnt
                                                                     : e.first->BottomFieldOrderCnt;
  }
  int32_t poc = INT32_MAX;
  for (int p = 0; p < 2; p++) {
    const Frame *f = e.field[p];
    if (!f) continue;
    if (refFieldsOnly && !(longTerm ? IsLongRef(f) : IsShortRef(f))) continue;
    const int32_t v = p ? f->BottomFieldOrderCnt : f->TopFieldOrderCnt;
    if (v < poc) poc = v;
  }
  return poc;
}

// The frames and pairs of the GOP, in list order (second fields and dummies
// are represented by their first record).
uint32_t CollectEntities(Gop *gop, FrameEntity *out) {
  uint32_t n = 0;
  const uint32_t count = gop->numFrames < kMaxNumPicturesInGop ? gop->numFrames : kMaxNumPicturesInGop;
  for (uint32_t i = 0; i < count; i++) {
    Frame *f = gop->frames[i];
    if (!f || IsSecondField(f) || f->pixels.isDummyPairedField) continue;
    out[n++] = EntityOf(f);
  }
  return n;
}

// Stable insertion sort of entities by key (ascending or descending).
void SortEntities(FrameEntity *e, int64_t *key, uint32_t n, bool descending) {
  for (uint32_t i = 1; i < n; i++) {
    const FrameEntity ve = e[i];
    const int64_t vk = key[i];
    uint32_t j = i;
    while (j > 0 && (descending ? key[j - 1] < vk : key[j - 1] > vk)) {
      e[j] = e[j - 1];
      key[j] = key[j - 1];
      j--;
    }
    e[j] = ve;
    key[j] = vk;
  }
}

// Appends to a list of at most kBufMgtRefListSlots entries.
struct ListBuilder {
  Frame **slots;
  int32_t *parities;
  int32_t count;
  const char *tag;
  int Append(Frame *f, int32_t parity) {
    if (count >= kBufMgtRefListSlots) {
      DebugPrintf("{BufMgtRefLists::MakeRefLists} %s More ref pics than we can store!\n", tag);
      return kNoErr;
    }
    slots[count] = f;
    parities[count] = parity;
    count++;
    return kNoErr;
  }
};

// Frame lists: the given entities in order, each in frame form.
int AppendFrames(ListBuilder *list, const FrameEntity *e, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    if (makeItAFrame(e[i].first) != kNoErr) return kErrBadStream;
    list->Append(e[i].first, 0);
  }
  return kNoErr;
}

// Field lists from ordered frames: fields alternate in parity, starting with
// the current parity; once one parity runs out the other continues alone.
int AppendFieldsAlternating(ListBuilder *list, const FrameEntity *e, uint32_t n, uint32_t currParity,
                            bool longTerm) {
  uint32_t cursor[2] = {0, 0};
  uint32_t parity = currParity;
  auto usable = [&](const Frame *f) { return f && (longTerm ? IsLongRef(f) : IsShortRef(f)); };
  for (;;) {
    Frame *found = nullptr;
    while (cursor[parity] < n && !found) {
      Frame *f = e[cursor[parity]].field[parity];
      cursor[parity]++;
      if (usable(f)) found = f;
    }
    if (!found) {
      // This parity is exhausted: the other one continues alone.
      const uint32_t other = parity ^ 1;
      while (cursor[other] < n) {
        Frame *f = e[cursor[other]].field[other];
        cursor[other]++;
        if (usable(f)) {
          if (makeItAField(f) != kNoErr) return kErrBadStream;
          list->Append(f, static_cast<int32_t>(other));
        }
      }
      return kNoErr;
    }
    if (makeItAField(found) != kNoErr) return kErrBadStream;
    list->Append(found, static_cast<int32_t>(parity));
    parity ^= 1;
  }
}

// Entities that hold a reference of the kind asked for: frame lists need the
// whole frame, field lists any one field.
uint32_t SelectRefs(const FrameEntity *all, uint32_t n, bool fields, bool longTerm, FrameEntity *out) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; i++) {
    const FrameEntity &e = all[i];
    bool keep;
    if (fields) {
      keep = false;
      for (int p = 0; p < 2; p++) {
        const Frame *f = e.field[p];
        if (f && (longTerm ? IsLongRef(f) : IsShortRef(f))) keep = true;
      }
    } else {
      keep = FrameIsRef(e, longTerm);
    }
    if (keep) out[m++] = e;
  }
  return m;
}

// Long-term entities in ascending LongTermFrameIdx.
uint32_t LongTermOrdered(const FrameEntity *all, uint32_t n, bool fields, FrameEntity *out) {
  int64_t key[kMaxNumPicturesInGop];
  const uint32_t m = SelectRefs(all, n, fields, true, out);
  for (uint32_t i = 0; i < m; i++) {
    const Frame *f = out[i].field[0] ? out[i].field[0] : out[i].field[1];
    if (fields) {
      for (int p = 0; p < 2; p++)
        if (out[i].field[p] && IsLongRef(out[i].field[p])) f = out[i].field[p];
    }
    key[i] = f->LongTermFrameIdx;
  }
  SortEntities(out, key, m, false);
  return m;
}

// Short-term entities of B lists: POC not above the current one descending,
// then the others ascending (ascending part first for list 1).
uint32_t ShortTermByPoc(const FrameEntity *all, uint32_t n, bool fields, int32_t currPoc, bool list1,
                        FrameEntity *out) {
  FrameEntity sel[kMaxNumPicturesInGop];
  const uint32_t m = SelectRefs(all, n, fields, false, sel);
  FrameEntity before[kMaxNumPicturesInGop], after[kMaxNumPicturesInGop];
  int64_t kb[kMaxNumPicturesInGop], ka[kMaxNumPicturesInGop];
  uint32_t nb = 0, na = 0;
  for (uint32_t i = 0; i < m; i++) {
    const int32_t poc = EntityPoc(sel[i], fields, false);
    // A frame's POC equal to the current one cannot occur; for fields the
    // first field of the current frame may share it and counts as before.
    if (poc < currPoc || (fields && poc == currPoc)) {
      before[nb] = sel[i];
      kb[nb++] = poc;
    } else {
      after[na] = sel[i];
      ka[na++] = poc;
    }
  }
  SortEntities(before, kb, nb, true);
  SortEntities(after, ka, na, false);
  uint32_t k = 0;
  const FrameEntity *a = list1 ? after : before;
  const FrameEntity *b = list1 ? before : after;
  const uint32_t an = list1 ? na : nb, bn = list1 ? nb : na;
  for (uint32_t i = 0; i < an; i++) out[k++] = a[i];
  for (uint32_t i = 0; i < bn; i++) out[k++] = b[i];
  return k;
}

bool ListsEqual(const BufMgtRefLists *l) {
  for (int32_t i = 0; i < l->numRefIdxL0; i++)
    if (l->refFrameList0[i] != l->refFrameList1[i] || l->parityList0[i] != l->parityList1[i]) return false;
  return true;
}

void SwapFirstTwoOfList1(BufMgtRefLists *l) {
  Frame *f = l->refFrameList1[0];
  l->refFrameList1[0] = l->refFrameList1[1];
  l->refFrameList1[1] = f;
  const int32_t p = l->parityList1[0];
  l->parityList1[0] = l->parityList1[1];
  l->parityList1[1] = p;
}

}  // namespace

int BufMgtRefLists::MakeRefLists(BufMgtRefLists *self, int32_t sliceType, Frame *current, Gop *gop,
                                 int32_t numRefFrames, uint32_t maxFrameNumMinus1, BufMgtRefLists *perSlice) {
  // The lists hold every reference of the GOP; num_ref_frames and the
  // frame-number mask do not bound them.
  (void)numRefFrames;
  (void)maxFrameNumMinus1;
  BufMgtRefLists *l = perSlice ? perSlice : self;
  if (!l) return kErrBadInput;
  std::memset(l->refFrameList0, 0, sizeof(l->refFrameList0));
  std::memset(l->refFrameList1, 0, sizeof(l->refFrameList1));
  std::memset(l->parityList0, 0, sizeof(l->parityList0));
  std::memset(l->parityList1, 0, sizeof(l->parityList1));
  l->numRefIdxL0 = l->numRefIdxL1 = l->numRefIdxL0Built = l->numRefIdxL1Built = 0;
  l->colocatedPic = nullptr;
  if (!current || !gop) return kErrBadInput;

  FrameEntity all[kMaxNumPicturesInGop];
  const uint32_t n = CollectEntities(gop, all);
  const bool fields = current->isFieldPicture != 0;
  const uint32_t parity = fields ? BottomOf(current) : 0;
  const int32_t currPoc = fields ? FieldPoc(current) : current->PicOrderCnt;
  ListBuilder l0{l->refFrameList0, l->parityList0, 0, "aa"};
  ListBuilder l1{l->refFrameList1, l->parityList1, 0, "bb"};
  FrameEntity ordered[kMaxNumPicturesInGop];
  FrameEntity longTerm[kMaxNumPicturesInGop];
  int status = kNoErr;

  const bool pLists = IsPSlice(sliceType) || (IsISlice(sliceType) && !current->isIdr);
  if (IsBSlice(sliceType)) {
    const uint32_t nl = LongTermOrdered(all, n, fields, longTerm);
    for (int list = 0; list < 2 && status == kNoErr; list++) {
      ListBuilder *b = list ? &l1 : &l0;
      const uint32_t m = ShortTermByPoc(all, n, fields, currPoc, list == 1, ordered);
      if (fields) {
        status = AppendFieldsAlternating(b, ordered, m, parity, false);
        if (status == kNoErr) status = AppendFieldsAlternating(b, longTerm, nl, parity, true);
      } else {
        status = AppendFrames(b, ordered, m);
        if (status == kNoErr) status = AppendFrames(b, longTerm, nl);
      }
    }
    if (status != kNoErr) return status;
    l->numRefIdxL0 = l0.count;
    l->numRefIdxL1 = l1.count;
    if (l0.count != l1.count) {
      DebugFprintf(stderr, "{BufMgtRefLists::MakeRefLists} ERROR: indexList1 != indexList0, will bail ... \n");
      return kErrBadInput;
    }
    if (l1.count > 1 && ListsEqual(l)) SwapFirstTwoOfList1(l);
  } else if (pLists) {
    FrameEntity sel[kMaxNumPicturesInGop];
    int64_t key[kMaxNumPicturesInGop];
    const uint32_t m = SelectRefs(all, n, fields, false, sel);
    for (uint32_t i = 0; i < m; i++) key[i] = sel[i].first->FrameNumWrap;
    SortEntities(sel, key, m, true);
    const uint32_t nl = LongTermOrdered(all, n, fields, longTerm);
    if (fields) {
      status = AppendFieldsAlternating(&l0, sel, m, parity, false);
      if (status == kNoErr) status = AppendFieldsAlternating(&l0, longTerm, nl, parity, true);
    } else {
      status = AppendFrames(&l0, sel, m);
      if (status == kNoErr) status = AppendFrames(&l0, longTerm, nl);
    }
    if (status != kNoErr) return status;
    l->numRefIdxL0 = l0.count;
  }
  l->numRefIdxL0Built = l->numRefIdxL0;
  l->numRefIdxL1Built = l->numRefIdxL1;
  if (perSlice && l->numRefIdxL0 > 0) {
    if (!l->refFrameList0[0]) return kErrBadStream;
    BufMgtPatchRefLists(l);
  }
  return kNoErr;
}

int BufMgtPatchRefLists(BufMgtRefLists *lists) {
  Frame *first = lists->refFrameList0[0];
  if (!first) {
    DebugPrintf(
        "BufMgtPatchRefLists should: refFrameList0[0] != NULL, we should at least have one reference frame "
        "available\n");
    return kErrBadStream;
  }
  const int32_t c0 = lists->numRefIdxL0 < 0 ? 0 : lists->numRefIdxL0;
  const int32_t c1 = lists->numRefIdxL1 < 0 ? 0 : lists->numRefIdxL1;
  for (int32_t i = c0; i < kBufMgtRefListSlots; i++) {
    lists->refFrameList0[i] = first;
    lists->parityList0[i] = lists->parityList0[0];
  }
  for (int32_t i = c1; i < kBufMgtRefListSlots; i++) {
    lists->refFrameList1[i] = first;
    lists->parityList1[i] = lists->parityList0[0];
  }
  return kNoErr;
}

namespace {

// Current heights of a record from its stored heights: scale 2 doubles,
// scale 1 keeps, scale 0 halves.
int SetFormHeights(Frame *f, int scale) {
  FramePixels *fp = &f->pixels;
  auto scaled = [scale](uint32_t v) { return scale == 2 ? v * 2 : scale == 1 ? v : v / 2; };
  fp->yHeight = scaled(fp->yHeightStored);
  fp->yHeightZ = scaled(fp->yHeightZStored);
  fp->uvHeight = scaled(fp->uvHeightStored);
  fp->uvHeightZ = scaled(fp->uvHeightZStored);
  return BufMgtRefreshPixelTables(fp);
}

}  // namespace

int makeItAFrame(Frame *f) {
  if (!f->pixels.isFieldForm) return kNoErr;
  const bool coded = CodedAsFields(f);
  if (coded) {
    const Frame *pair = f->pairedField;
    if (!pair) {
      DebugFprintf(stderr, "{makeItAFrame} GetPairedFieldPtr is NULL in a FieldPict");
      return kErrBadStream;
    }
    if (BottomOf(f)) {
      f->TopFieldOrderCnt = pair->TopFieldOrderCnt;
    } else {
      f->BottomFieldOrderCnt = pair->BottomFieldOrderCnt;
    }
  }
  f->isFieldPicture = 0;
  f->pixels.isFieldForm = 0;
  f->pixels.fieldParity = 0;
  f->PicOrderCnt = f->TopFieldOrderCnt < f->BottomFieldOrderCnt ? f->TopFieldOrderCnt : f->BottomFieldOrderCnt;
  return SetFormHeights(f, coded ? 2 : 1);
}

int makeItAField(Frame *f) {
  if (f->pixels.isFieldForm) return kNoErr;
  const bool coded = CodedAsFields(f);
  f->isFieldPicture = 1;
  f->pixels.isFieldForm = 1;
  f->pixels.fieldParity = f->pixels.isBottomField;
  if (coded) {
    if (BottomOf(f)) {
      f->TopFieldOrderCnt = kFrameNoFieldOrderCnt;
    } else {
      f->BottomFieldOrderCnt = kFrameNoFieldOrderCnt;
    }
  }
  f->PicOrderCnt = FieldPoc(f);
  return SetFormHeights(f, coded ? 1 : 0);
}

namespace {

// PicNum or LongTermPicNum of a list entry as seen from the current picture.
int64_t EntryPicNum(const Frame *f, int32_t parity, bool fields, uint32_t currParity, bool longTerm) {
  const int64_t base = longTerm ? f->LongTermFrameIdx : f->FrameNumWrap;
  if (!fields) return base;
  return static_cast<uint32_t>(parity) == currParity ? 2 * base + 1 : 2 * base;
}

}  // namespace

int ReorderRefPicList(const SliceHeader *sh, int32_t listIdx, Frame **list, int32_t *parities, int32_t *count,
                      int32_t numActive, const Frame *current, uint32_t maxFrameNum) {
  if (listIdx < 0 || listIdx > 1 || numActive < 1 || numActive > kBufMgtDecoMaxNumberOfRefPics_is32 ||
      *count < 0 || *count > kBufMgtRefListSlots) {
    DebugFprintf(stderr, "{ReorderRefPicList} ERROR: list size out of range, will bail ... \n");
    return kErrBadStream;
  }
  const bool fields = sh->field_pic_flag != 0;
  const uint32_t currParity = fields ? static_cast<uint32_t>(sh->bottom_field_flag) : 0;
  const int64_t maxPicNum = fields ? 2 * static_cast<int64_t>(maxFrameNum) : maxFrameNum;
  const int64_t currPicNum = fields ? 2 * static_cast<int64_t>(sh->frame_num) + 1 : sh->frame_num;
  (void)current;

  // Every reference picture is in the initial list; the commands pick from
  // a copy of it while the list itself is rewritten.
  Frame *initial[kBufMgtRefListSlots];
  int32_t initialParity[kBufMgtRefListSlots];
  const int32_t initialCount = *count;
  for (int32_t i = 0; i < initialCount; i++) {
    initial[i] = list[i];
    initialParity[i] = parities[i];
  }
  // Working list of numActive + 1 entries, as the insertion needs one more.
  Frame *tmp[kBufMgtDecoMaxNumberOfRefPics_is32 + 1] = {};
  int32_t tmpParity[kBufMgtDecoMaxNumberOfRefPics_is32 + 1] = {};
  for (int32_t i = 0; i < numActive + 1 && i < initialCount; i++) {
    tmp[i] = initial[i];
    tmpParity[i] = initialParity[i];
  }

  int64_t picNumPred = currPicNum;
  int32_t refIdx = 0;
  for (int cmd = 0; cmd < kMaxNumReorderCmds_is33; cmd++) {
    const int32_t idc = sh->reordering_of_pic_nums_idc[listIdx][cmd];
    if (idc == 3) break;
    if (idc < 0 || idc > 3) {
      DebugFprintf(stderr, "Invalid reordering_of_pic_nums_idc command\n");
      return kErrBadStream;
    }
    if (refIdx >= numActive) {
      DebugFprintf(stderr, "{ReorderRefPicList} ERROR: more commands than active entries, will bail ... \n");
      return kErrBadStream;
    }
    const bool longTerm = idc == 2;
    int64_t target;
    if (longTerm) {
      target = sh->long_term_pic_num[listIdx][cmd];
    } else {
      const int64_t absDiff = static_cast<int64_t>(sh->abs_diff_pic_num_minus1[listIdx][cmd]) + 1;
      if (absDiff < 1 || absDiff > maxPicNum) {
        DebugFprintf(stderr, "{ReorderRefPicList} ERROR: abs_diff_pic_num_minus1 out of range, will bail ... \n");
        return kErrBadStream;
      }
      int64_t picNumNoWrap;
      if (idc == 0) {
        picNumNoWrap = picNumPred - absDiff;
        if (picNumNoWrap < 0) picNumNoWrap += maxPicNum;
      } else {
        picNumNoWrap = picNumPred + absDiff;
        if (picNumNoWrap >= maxPicNum) picNumNoWrap -= maxPicNum;
      }
      picNumPred = picNumNoWrap;
      target = picNumNoWrap > currPicNum ? picNumNoWrap - maxPicNum : picNumNoWrap;
    }
    Frame *pic = nullptr;
    int32_t picParity = 0;
    for (int32_t i = 0; i < initialCount && !pic; i++) {
      Frame *f = initial[i];
      if (!f || (f->isLongTerm != 0) != longTerm) continue;
      if (EntryPicNum(f, initialParity[i], fields, currParity, longTerm) == target) {
        pic = f;
        picParity = initialParity[i];
      }
    }
    if (!pic) {
      DebugFprintf(stderr, "{ReorderRefPicList} ERROR: no reference picture with the commanded number, will bail ... \n");
      return kErrBadStream;
    }
    for (int32_t c = numActive; c > refIdx; c--) {
      tmp[c] = tmp[c - 1];
      tmpParity[c] = tmpParity[c - 1];
    }
    tmp[refIdx] = pic;
    tmpParity[refIdx] = picParity;
    refIdx++;
    int32_t nIdx = refIdx;
    for (int32_t c = refIdx; c <= numActive; c++) {
      if (tmp[c] != pic) {
        tmp[nIdx] = tmp[c];
        tmpParity[nIdx] = tmpParity[c];
        nIdx++;
      }
    }
    for (int32_t c = nIdx; c <= numActive; c++) tmp[c] = nullptr;
  }

  for (int32_t i = 0; i < kBufMgtRefListSlots; i++) {
    list[i] = i < numActive ? tmp[i] : nullptr;
    parities[i] = i < numActive ? tmpParity[i] : 0;
  }
  int32_t n = 0;
  while (n < numActive && list[n]) n++;
  *count = n;
  return kNoErr;
}

int BufMgtDecoPerSlice(const SliceHeader *sh, BufMgt *bm, BufMgtRefLists *lists, Frame *current) {
  if (!lists) {
    DebugFprintf(stderr, "{BufMgtDecoPerSlice} ERROR: bufMgtRefListsPerSlicePtr==NULL, will bail ... \n");
    return kErrBadInput;
  }
  const int32_t s = sh->slice_type;
  const bool inter = IsPSlice(s) || IsBSlice(s);
  if (sh->nal_unit_type == 5) {
    lists->numRefIdxL0 = lists->numRefIdxL1 = lists->numRefIdxL0Built = lists->numRefIdxL1Built = 0;
    lists->refFrameList0[0] = nullptr;
    lists->refFrameList1[0] = nullptr;
    lists->colocatedPic = nullptr;
    if (inter) {
      // An IDR picture has no reference to predict from.
      DebugFprintf(stderr, "{BufMgtDecoPerSlice} ERROR: P or B slice in an IDR picture, will bail ... \n");
      return kErrBadStream;
    }
    return kNoErr;
  }
  if (!bm || !current) return kErrBadInput;
  // Slices of one picture build their lists at the same time; the builder
  // changes the form of shared records.
  MutexGuard guard(bm->mutex);
  if (!bm->inputGop) return kErrBadInput;
  if (sh->num_ref_idx_l0_active_minus1 < 0 || sh->num_ref_idx_l0_active_minus1 >= kBufMgtDecoMaxNumberOfRefPics_is32 ||
      sh->num_ref_idx_l1_active_minus1 < 0 || sh->num_ref_idx_l1_active_minus1 >= kBufMgtDecoMaxNumberOfRefPics_is32) {
    DebugFprintf(stderr, "{BufMgtDecoPerSlice} ERROR: num_ref_idx_active out of range, will bail ... \n");
    return kErrBadStream;
  }
  int status = BufMgtRefLists::MakeRefLists(&bm->bufMgtRefLists, s, current, bm->inputGop, bm->num_ref_frames,
                                            bm->maxFrameNumMinus1, lists);
  if (status != kNoErr) return status;
  if (IsBSlice(s) && lists->numRefIdxL0 != lists->numRefIdxL1) return kErrBadStream;
  if (inter && lists->numRefIdxL0 <= 0) {
    DebugFprintf(stderr, "{BufMgtDecoPerSlice} ERROR: empty reference list 0, will bail ... \n");
    return kErrBadStream;
  }
  const uint32_t maxFrameNum = bm->maxFrameNumMinus1 + 1;
  const int lastList = IsBSlice(s) ? 1 : IsPSlice(s) ? 0 : -1;
  for (int li = 0; li <= lastList; li++) {
    const int32_t flag = li ? sh->ref_pic_list_reordering_flag_l1 : sh->ref_pic_list_reordering_flag_l0;
    const int32_t active = (li ? sh->num_ref_idx_l1_active_minus1 : sh->num_ref_idx_l0_active_minus1) + 1;
    Frame **list = li ? lists->refFrameList1 : lists->refFrameList0;
    int32_t *par = li ? lists->parityList1 : lists->parityList0;
    int32_t *count = li ? &lists->numRefIdxL1 : &lists->numRefIdxL0;
    if (!flag || *count <= 0) continue;
    // Reordering works on the built entries only, without the padding.
    const int32_t built = li ? lists->numRefIdxL1Built : lists->numRefIdxL0Built;
    for (int32_t i = built; i < kBufMgtRefListSlots; i++) list[i] = nullptr;
    *count = built;
    status = ReorderRefPicList(sh, li, list, par, count, active, current, maxFrameNum);
    if (status != kNoErr) return status;
    if (!list[active - 1]) {
      DebugFprintf(stderr, li ? "reordered list 1 too short\n" : "reordered list 0 too short\n");
      return kErrBadStream;
    }
    *count = active;
  }
  if (lists->numRefIdxL0 > 0) {
    status = BufMgtPatchRefLists(lists);
    if (status != kNoErr) return status;
  }

  // Co-located picture of temporal direct prediction.
  Frame *col = lists->numRefIdxL1 > 0 ? lists->refFrameList1[0] : nullptr;
  if (col && !current->isFieldPicture && CodedAsFields(col) && col->pairedField) {
    Frame *pair = col->pairedField;
    const int64_t cur = current->PicOrderCnt;
    const int64_t dSelf = FieldPoc(col) - cur;
    const int64_t dPair = FieldPoc(pair) - cur;
    const int64_t aSelf = dSelf < 0 ? -dSelf : dSelf;
    const int64_t aPair = dPair < 0 ? -dPair : dPair;
    if (aPair < aSelf || (aPair == aSelf && BottomOf(pair))) col = pair;
  }
  if (col && col->pixels.isDummyPairedField && col->pairedField) col = col->pairedField;
  lists->colocatedPic = col;
  return kNoErr;
}
