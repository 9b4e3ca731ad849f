// The decoded-picture store driven as picture decoding drives it: the
// per-picture step over a real frame pool, the marking after each picture,
// and output pulls. Shows output order, the GOP ring coming round, recovery
// starts, frame_num gaps (across the MaxFrameNum wrap too), made-up
// references and field pairing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cstring>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/frame_pool.h"
#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"

namespace {

struct StreamConfig {
  int pocType = 0;
  int log2MaxFrameNum = 4;
  int numRefFrames = 4;
  bool frameMbsOnly = true;
  bool gapsAllowed = false;
  uint32_t initialFrames = 2;
};

class Decoder {
 public:
  explicit Decoder(const StreamConfig &c = StreamConfig()) {
    std::memset(&sps_, 0, sizeof(sps_));
    sps_.pic_order_cnt_type = c.pocType;
    sps_.MaxFrameNum = 1 << c.log2MaxFrameNum;
    sps_.MaxPicOrderCntLsb = c.pocType == 0 ? 256 : 0;
    sps_.num_ref_frames = c.numRefFrames;
    sps_.frame_mbs_only_flag = c.frameMbsOnly;
    sps_.gaps_in_frame_num_value_allowed_flag = c.gapsAllowed;
    sps_.pic_width_in_mbs_minus1 = 1;
    sps_.pic_height_in_map_units_minus1 = c.frameMbsOnly ? 1 : 0;
    structureCode_ = c.frameMbsOnly ? kStructure_FramesOnly : kStructure_FieldPictures;
    EXPECT_EQ(BlockPoolInit(&blocks_), 0);
    std::memset(&pool_, 0, sizeof(pool_));
    EXPECT_EQ(FramePoolInit(&pool_, c.initialFrames, 32, 32, structureCode_, 1, 1, &blocks_), 0);
    std::memset(&bm_, 0, sizeof(bm_));
    EXPECT_EQ(BufMgtInit(&sps_, &bm_), kNoErr);
  }
  ~Decoder() {
    BufMgtDispose(&bm_);
    FramePoolDispose(&pool_);
    BlockPoolFree(&blocks_);
  }

  static SliceHeader Header(int nalType, int refIdc, int sliceType, int frameNum, int lsb) {
    SliceHeader sh;
    std::memset(&sh, 0, sizeof(sh));
    sh.nal_unit_type = nalType;
    sh.nal_ref_idc = refIdc;
    sh.slice_type = sliceType;
    sh.frame_num = frameNum;
    sh.pic_order_cnt_lsb = lsb;
    return sh;
  }

  // One picture as picture decoding runs it: the per-picture step, then the
  // marking and recycling after its slices.
  int Decode(const SliceHeader &sh, uint32_t sampleID, Frame **out = nullptr) {
    Frame *frame = nullptr;
    bm_.picturePending = 1;
    int status = BufMgtDecoPerPic(&sps_, &sh, &pool_, &bm_, &frame, structureCode_, 0, 0, sampleID);
    if (out) *out = frame;
    if (!frame) return status;
    if (frame->isReference) bm_.lastRefPic = frame;
    int mark = kNoErr;
    Gop *gop = bm_.inputGop;
    if (status == kNoErr && gop->adaptive_ref_pic_marking_mode_flag)
      mark = BufMgtAdaptiveMarking(gop, static_cast<uint32_t>(sh.frame_num), &sps_, &bm_, frame);
    frame->isComplete = 1;
    if (frame->pairedField && frame->pairedField->pixels.isDummyPairedField) frame->pairedField->isComplete = 1;
    const int recycle = BufMgtRecycleDisplayedFrames(&bm_);
    if (status != kNoErr) return status;
    return mark != kNoErr ? mark : recycle;
  }

  // The next picture by POC, shown (null when none is ready).
  Frame *Pull() {
    Frame *f = BufMgtGetDecodedPicturePtr(&bm_, 0, 0, 0, 0, 0);
    if (f) {
      f->isDisplayed = 1;
      if (f->pairedField) f->pairedField->isDisplayed = 1;
    }
    return f;
  }

  std::vector<Frame *> PullAll() {
    std::vector<Frame *> out;
    for (int i = 0; i < 1000; i++) {
      Frame *f = Pull();
      if (!f) break;
      out.push_back(f);
    }
    return out;
  }

  SeqParamSet sps_;
  BlockPool blocks_;
  FramePool pool_;
  BufMgt bm_;
  uint32_t structureCode_;
};

std::vector<int> PocsOf(const std::vector<Frame *> &frames) {
  std::vector<int> out;
  for (const Frame *f : frames)
    if (!f->notForOutput) out.push_back(f->PicOrderCnt);
  return out;
}

TEST(BufMgt, OutputFollowsPocWithinEachGop) {
  Decoder d;
  // I0 P3 B1 B2 P6 B4 B5 per GOP (POC = 2 x display index), three GOPs.
  const int display[] = {0, 3, 1, 2, 6, 4, 5};
  uint32_t sample = 0;
  for (int gop = 0; gop < 3; gop++) {
    int frameNum = 0;
    for (int k = 0; k < 7; k++) {
      const bool ref = display[k] % 3 == 0;
      const int type = k == 0 ? 2 : ref ? 0 : 1;
      SliceHeader sh = Decoder::Header(k == 0 ? 5 : 1, ref ? 1 : 0, type, frameNum, 2 * display[k]);
      ASSERT_EQ(d.Decode(sh, sample++), kNoErr) << gop << " " << k;
      if (ref) frameNum++;
    }
  }
  const std::vector<int> pocs = PocsOf(d.PullAll());
  std::vector<int> want;
  for (int gop = 0; gop < 3; gop++)
    for (int i = 0; i < 7; i++) want.push_back(2 * i);
  EXPECT_EQ(pocs, want);
  // Everything shown and unreferenced goes back to the pool at the next
  // picture; what stays listed is the last GOP's references.
  ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), sample++), kNoErr);
  d.PullAll();
  EXPECT_LE(d.pool_.numFrames, 24u);
}

TEST(BufMgt, OutputWaitsForAnIncompletePicture) {
  Decoder d;
  ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 0), kNoErr);
  Frame *i0 = d.Pull();
  ASSERT_NE(i0, nullptr);
  Frame *p = nullptr;
  ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, 1, 4), 1, &p), kNoErr);
  Frame *b = nullptr;
  ASSERT_EQ(d.Decode(Decoder::Header(1, 0, 1, 2, 2), 2, &b), kNoErr);
  b->isComplete = 0;
  EXPECT_EQ(d.Pull(), nullptr);
  b->isComplete = 1;
  EXPECT_EQ(d.Pull(), b);
  EXPECT_EQ(d.Pull(), p);
}

TEST(BufMgt, GopRingComingRoundLosesNoPictureAndLeaksNoFrame) {
  {
    // Thirty GOPs wait for output: the ring is full and the next IDR is
    // refused until the host takes a picture.
    Decoder d;
    for (uint32_t s = 0; s < kNumGopsInRing; s++) ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), s), kNoErr) << s;
    EXPECT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 30), kErrBadInput);
    Frame *first = d.Pull();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sampleID, 0u);
    ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 30), kNoErr);
    EXPECT_EQ(d.bm_.inputGop, &d.bm_.gops[0]);
    std::vector<uint32_t> samples;
    for (Frame *f : d.PullAll()) samples.push_back(f->sampleID);
    std::vector<uint32_t> want;
    for (uint32_t s = 1; s <= 30; s++) want.push_back(s);
    EXPECT_EQ(samples, want);
  }
  {
    // Intra-only IDR stream, each picture pulled at once, many times round
    // the ring: the pool stays at a handful of frames.
    Decoder d;
    for (uint32_t s = 0; s < 200; s++) {
      ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), s), kNoErr) << s;
      Frame *f = d.Pull();
      ASSERT_NE(f, nullptr) << s;
      EXPECT_EQ(f->sampleID, s);
    }
    EXPECT_LE(d.pool_.numFrames, 4u);
  }
  {
    // With output a few pictures behind.
    Decoder d;
    std::vector<uint32_t> shown;
    for (uint32_t s = 0; s < 120; s++) {
      ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), s), kNoErr) << s;
      if (s >= 5) shown.push_back(d.Pull()->sampleID);
    }
    for (Frame *f : d.PullAll()) shown.push_back(f->sampleID);
    ASSERT_EQ(shown.size(), 120u);
    for (uint32_t s = 0; s < 120; s++) EXPECT_EQ(shown[s], s);
    EXPECT_LE(d.pool_.numFrames, 10u);
  }
}

TEST(BufMgt, RecoveryStarts) {
  {
    Decoder d;
    Frame *f = nullptr;
    EXPECT_EQ(d.Decode(Decoder::Header(1, 1, 0, 3, 8), 0, &f), kErrNotIntraStart);
    EXPECT_EQ(f, nullptr);
  }
  Decoder d;
  ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 2, 5, 20), 0), kNoErr);
  EXPECT_EQ(d.bm_.recoveryFlag, 1u);
  EXPECT_EQ(d.bm_.recoveryPoc, 20);
  Frame *early = nullptr, *later = nullptr;
  ASSERT_EQ(d.Decode(Decoder::Header(1, 0, 1, 6, 16), 1, &early), kNoErr);  // B before the start
  ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, 6, 24), 2, &later), kNoErr);
  EXPECT_EQ(early->notForOutput, 1);
  EXPECT_EQ(later->notForOutput, 0);
  const std::vector<Frame *> out = d.PullAll();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], early);  // handed out as not to be shown
  EXPECT_EQ(PocsOf(out), (std::vector<int>{20, 24}));
}

// The frame numbers of list 0 of the store's lists, in order.
std::vector<uint32_t> List0FrameNums(const BufMgt &bm) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < bm.bufMgtRefLists.numRefIdxL0; i++) out.push_back(bm.bufMgtRefLists.refFrameList0[i]->FrameNum);
  return out;
}

TEST(BufMgt, FrameNumGapsMakeNonExistingFrames) {
  StreamConfig c;
  c.gapsAllowed = true;
  {
    Decoder d(c);
    ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 0), kNoErr);
    for (int fn = 1; fn <= 3; fn++) ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, fn, 2 * fn), fn), kNoErr);
    ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, 6, 12), 6), kNoErr);
    EXPECT_EQ(List0FrameNums(d.bm_), (std::vector<uint32_t>{5, 4, 3, 2}));
    EXPECT_EQ(PocsOf(d.PullAll()), (std::vector<int>{0, 2, 4, 6, 12}));
  }
  {
    // Across the wrap: PrevRefFrameNum 14, frame_num 2 with MaxFrameNum 16.
    Decoder d(c);
    ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 0), kNoErr);
    for (int fn = 1; fn <= 14; fn++) ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, fn, 2 * fn), fn), kNoErr);
    ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, 2, 40), 20), kNoErr);
    EXPECT_EQ(List0FrameNums(d.bm_), (std::vector<uint32_t>{1, 0, 15, 14}));
    std::vector<int32_t> wraps;
    for (int32_t i = 0; i < d.bm_.bufMgtRefLists.numRefIdxL0; i++)
      wraps.push_back(d.bm_.bufMgtRefLists.refFrameList0[i]->FrameNumWrap);
    EXPECT_EQ(wraps, (std::vector<int32_t>{1, 0, -1, -2}));
  }
  {
    // A gap longer than num_ref_frames across the wrap, type 2 counts: only
    // the last missing frame is made, and the count still runs on.
    StreamConfig t2 = c;
    t2.pocType = 2;
    t2.numRefFrames = 1;
    Decoder d(t2);
    ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 0), kNoErr);
    for (int fn = 1; fn <= 14; fn++) ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, fn, 0), fn), kNoErr);
    Frame *cur = nullptr;
    ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, 2, 0), 20, &cur), kNoErr);
    EXPECT_EQ(cur->PicOrderCnt, 2 * (16 + 2));
    EXPECT_EQ(List0FrameNums(d.bm_), (std::vector<uint32_t>{1}));
    // Sixteen pictures wait for output; one frame was made for the gap.
    EXPECT_EQ(d.pool_.numFrames, 17u);
  }
  {
    // Field pictures: two fields per missing frame.
    StreamConfig f = c;
    f.frameMbsOnly = false;
    Decoder d(f);
    SliceHeader sh = Decoder::Header(5, 1, 2, 0, 0);
    sh.field_pic_flag = 1;
    ASSERT_EQ(d.Decode(sh, 0), kNoErr);
    sh = Decoder::Header(1, 1, 0, 0, 1);
    sh.field_pic_flag = 1;
    sh.bottom_field_flag = 1;
    ASSERT_EQ(d.Decode(sh, 0), kNoErr);
    sh = Decoder::Header(1, 1, 0, 3, 12);
    sh.field_pic_flag = 1;
    ASSERT_EQ(d.Decode(sh, 1), kNoErr);
    // Same-parity first: top of 2, bottom of 2, top of 1, bottom of 1, ...
    EXPECT_EQ(List0FrameNums(d.bm_), (std::vector<uint32_t>{2, 2, 1, 1, 0, 0}));
    EXPECT_EQ(d.bm_.bufMgtRefLists.parityList0[0], 0);
    EXPECT_EQ(d.bm_.bufMgtRefLists.parityList0[1], 1);
  }
  {
    // Without gaps allowed, an I picture after a jump restarts recovery.
    Decoder d;
    ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 0), kNoErr);
    ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 2, 7, 14), 7), kNoErr);
    EXPECT_EQ(d.bm_.recoveryFlag, 1u);
    EXPECT_EQ(d.bm_.recoveryPoc, 14);
  }
}

TEST(BufMgt, PictureWithoutReferenceGetsAGreyOne) {
  Decoder d;
  // A non-reference I picture starts the stream; the P picture after it has
  // nothing to predict from.
  ASSERT_EQ(d.Decode(Decoder::Header(1, 0, 2, 0, 0), 5), kNoErr);
  Frame *p = nullptr;
  ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, 0, 2), 6, &p), kNoErr);
  const BufMgtRefLists &l = d.bm_.bufMgtRefLists;
  ASSERT_EQ(l.numRefIdxL0, 1);
  Frame *fake = l.refFrameList0[0];
  EXPECT_EQ(fake->sampleID, 5u);
  EXPECT_EQ(fake->isDisplayed, 1);
  EXPECT_EQ(fake->isReference, 1);
  EXPECT_EQ(fake->pixels.yOrigin[0], 128);
  EXPECT_EQ(fake->pixels.uvOrigin[5], 128);
  for (int i = 1; i < kBufMgtRefListSlots; i++) EXPECT_EQ(l.refFrameList0[i], fake);
}

TEST(BufMgt, FieldsPairAndFramesGetADummyBottomField) {
  StreamConfig c;
  c.frameMbsOnly = false;
  Decoder d(c);
  SliceHeader top = Decoder::Header(5, 1, 2, 0, 0);
  top.field_pic_flag = 1;
  Frame *t = nullptr, *b = nullptr, *fr = nullptr;
  ASSERT_EQ(d.Decode(top, 0, &t), kNoErr);
  SliceHeader bottom = Decoder::Header(1, 1, 0, 0, 1);
  bottom.field_pic_flag = 1;
  bottom.bottom_field_flag = 1;
  ASSERT_EQ(d.Decode(bottom, 0, &b), kNoErr);
  EXPECT_EQ(b->pairedField, t);
  EXPECT_EQ(t->pairedField, b);
  EXPECT_EQ(b->pixels.hasPairedField, 1);
  EXPECT_EQ(b->pixels.yOrigin, t->pixels.yOrigin);
  EXPECT_EQ(b->pictureId, 2000u);
  // By sample id, the parity picks the field.
  EXPECT_EQ(GetFramePtrBySampleID(d.bm_.inputGop, 0, 0, 0, 1), b);
  EXPECT_EQ(GetFramePtrBySampleID(d.bm_.inputGop, 0, 0, 0, 0), t);
  EXPECT_EQ(b->pixels.yHeight, 16u);
  // The bottom field predicts from its own top field.
  ASSERT_EQ(d.bm_.bufMgtRefLists.numRefIdxL0, 1);
  EXPECT_EQ(d.bm_.bufMgtRefLists.refFrameList0[0], t);

  SliceHeader frame = Decoder::Header(1, 1, 0, 1, 4);
  frame.delta_pic_order_cnt_bottom = 1;
  ASSERT_EQ(d.Decode(frame, 1, &fr), kNoErr);
  ASSERT_NE(fr->pairedField, nullptr);
  Frame *dummy = fr->pairedField;
  EXPECT_EQ(dummy->pixels.isDummyPairedField, 1);
  EXPECT_EQ(dummy->BottomFieldOrderCnt, 5);
  EXPECT_EQ(dummy->pictureId, 5001u);
  EXPECT_EQ(fr->pixels.yHeight, 32u);
  // The frame predicts from the field pair as one frame.
  ASSERT_EQ(d.bm_.bufMgtRefLists.numRefIdxL0, 1);
  EXPECT_EQ(d.bm_.bufMgtRefLists.refFrameList0[0], t);
  EXPECT_EQ(t->pixels.isFieldForm, 0);
  EXPECT_EQ(t->pixels.yHeight, 32u);
  // Output: the pair, then the frame; the dummy is never handed out.
  const std::vector<Frame *> out = d.PullAll();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0] == t || out[0] == b);
  EXPECT_EQ(out[1], fr);
}

TEST(BufMgt, ReinstatedPictureIsOutputAgain) {
  Decoder d;
  ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 7), kNoErr);
  Frame *f = d.Pull();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(d.Pull(), nullptr);
  EXPECT_EQ(BufMgtReinstate(&d.bm_, 7), f);
  EXPECT_EQ(d.Pull(), f);
  EXPECT_EQ(BufMgtReinstate(&d.bm_, 8), nullptr);
  EXPECT_EQ(BufMgtGetDecodedPicturePtr(&d.bm_, 7, 1, 0, 0, 0), f);
  EXPECT_EQ(BufMgtGetDecodedPicturePtr(&d.bm_, 7, 5, 0, 0, 0), nullptr);
  // A sample id in several GOPs: the latest GOP's picture is found.
  Decoder e;
  Frame *older = nullptr, *newer = nullptr;
  ASSERT_EQ(e.Decode(Decoder::Header(5, 1, 2, 0, 0), 7, &older), kNoErr);
  ASSERT_EQ(e.Decode(Decoder::Header(5, 1, 2, 0, 0), 9), kNoErr);
  ASSERT_EQ(e.Decode(Decoder::Header(5, 1, 2, 0, 0), 7, &newer), kNoErr);
  ASSERT_NE(older, newer);
  EXPECT_EQ(GetFramePtrBySampleIDFromAllNonEmptyGops(&e.bm_, 7, 0, 0, 0), newer);
}

TEST(BufMgt, RingAndListPrimitives) {
  BufMgt bm;
  std::memset(&bm, 0, sizeof(bm));
  BufMgtReset(&bm);
  Gop *g = nullptr;
  EXPECT_EQ(GopRingNext(&g, bm.gops, kNumGopsInRing), kNoErr);
  EXPECT_EQ(g, &bm.gops[0]);
  g = &bm.gops[kNumGopsInRing - 1];
  EXPECT_EQ(GopRingNext(&g, bm.gops, kNumGopsInRing), kNoErr);
  EXPECT_EQ(g, &bm.gops[0]);
  Gop outside;
  g = &outside;
  EXPECT_EQ(GopRingNext(&g, bm.gops, kNumGopsInRing), kErrBadStream);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(GopHasUndisplayedFrame(nullptr), 0);

  std::vector<Frame> frames(kMaxNumPicturesInGop + 1);
  for (Frame &f : frames) std::memset(&f, 0, sizeof(f));
  for (int i = 0; i < kMaxNumPicturesInGop; i++) ASSERT_EQ(PushFrameToGop(&bm.gops[3], &frames[i]), kNoErr);
  EXPECT_EQ(PushFrameToGop(&bm.gops[3], &frames[kMaxNumPicturesInGop]), kErrBadInput);
  EXPECT_EQ(GopHasUndisplayedFrame(&bm.gops[3]), 1);
  EXPECT_EQ(NextGopWithUndisplayedFrame(&bm.gops[1], &bm.gops[10], bm.gops), &bm.gops[3]);
  EXPECT_EQ(NextGopWithUndisplayedFrame(&bm.gops[4], &bm.gops[10], bm.gops), &bm.gops[10]);

  // The encoder's numbering at its wrap.
  frames[0].FrameNum = 14;
  frames[1].FrameNum = 3;
  Frame *list[] = {&frames[0], &frames[1]};
  EXPECT_EQ(BufMgtWrapAllFrameNumbers(16, 2, list), kNoErr);
  EXPECT_EQ(frames[0].FrameNumWrap, -2);
  EXPECT_EQ(frames[1].FrameNumWrap, -13);
  Frame *withNull[] = {&frames[0], nullptr};
  EXPECT_EQ(BufMgtWrapAllFrameNumbers(16, 2, withNull), kErrBadInput);
  EXPECT_EQ(BufMgtUpdateFrameNumWrap(16, 3, 2, list), kNoErr);
  EXPECT_EQ(frames[0].FrameNumWrap, -2);
  EXPECT_EQ(frames[1].FrameNumWrap, 3);
  EXPECT_EQ(BufMgtRecycleAll(nullptr), kErrBadInput);
}

TEST(BufMgt, SecondPictureOfASample) {
  // Modes 1 and 3 carry a second picture in each sample (position 1): it
  // stays in the GOP of the first, even as an IDR, and takes its POC.
  Decoder d;
  Frame *primary = nullptr, *second = nullptr;
  SliceHeader sh = Decoder::Header(5, 1, 2, 0, 0);
  sh.delta_pic_order_cnt_bottom = 1;
  d.bm_.picturePending = 1;
  ASSERT_EQ(BufMgtDecoPerPic(&d.sps_, &sh, &d.pool_, &d.bm_, &primary, d.structureCode_, 1, 0, 10), kNoErr);
  primary->isComplete = 1;
  Gop *gop = d.bm_.inputGop;
  SliceHeader aux = Decoder::Header(5, 1, 2, 0, 40);
  d.bm_.picturePending = 1;
  ASSERT_EQ(BufMgtDecoPerPic(&d.sps_, &aux, &d.pool_, &d.bm_, &second, d.structureCode_, 1, 1, 10), kNoErr);
  second->isComplete = 1;
  EXPECT_EQ(d.bm_.inputGop, gop);
  EXPECT_EQ(gop->numFrames, 2u);
  EXPECT_EQ(second->fieldPosition, 1);
  EXPECT_EQ(second->PicOrderCnt, 0);
  EXPECT_EQ(second->BottomFieldOrderCnt, 1);
  // Output asks for a position.
  EXPECT_EQ(BufMgtGetDecodedPicturePtr(&d.bm_, 0, 0, 1, 0, 0), primary);
  EXPECT_EQ(BufMgtGetDecodedPicturePtr(&d.bm_, 10, 1, 1, 1, 0), second);
  EXPECT_EQ(BufMgtGetDecodedPicturePtr(&d.bm_, 10, 1, 1, 0, 0), primary);
  EXPECT_EQ(GetFramePtrBySampleID(gop, 10, 0, 0, 0), second);  // the last of the sample without a mode
  EXPECT_EQ(GetFramePtrBySampleID(gop, 11, 0, 0, 0), nullptr);
}

TEST(BufMgt, DanglingFieldsOfOlderGopsAreTossed) {
  Decoder d;
  for (uint32_t s = 0; s < 3; s++) ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), s * 40), kNoErr);
  // Three GOPs of one undisplayed picture each; sample ids 0, 40, 80.
  EXPECT_EQ(TossDanglingFieldsAndSetNonRef(&d.bm_, 0, 80), kErrBadInput);
  ASSERT_EQ(TossDanglingFieldsAndSetNonRef(&d.bm_, 1, 80), kNoErr);
  // The older GOPs lost their pictures, which were too old to be shown.
  EXPECT_EQ(d.bm_.gops[0].numFrames, 0u);
  EXPECT_EQ(d.bm_.gops[1].numFrames, 0u);
  ASSERT_EQ(d.bm_.gops[2].numFrames, 1u);
  EXPECT_EQ(d.bm_.gops[2].frames[0]->isDisplayed, 0);
  Frame *f = d.Pull();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sampleID, 80u);
}

TEST(BufMgt, EncoderRecyclingSlidesTheOldGopsWindow) {
  // The encoder's instance: frames numbered and shown by the encoder itself.
  BufMgt bm;
  std::memset(&bm, 0, sizeof(bm));
  BufMgtReset(&bm);
  bm.num_ref_frames = 1;
  bm.maxFrameNumMinus1 = 15;
  std::vector<Frame> frames(4);
  for (Frame &f : frames) std::memset(&f, 0, sizeof(f));
  ASSERT_EQ(BufMgtStartNewGop(1, &bm, 0, 0), kNoErr);
  for (int i = 0; i < 2; i++) {
    frames[i].isReference = frames[i].isComplete = 1;
    frames[i].isDisplayed = i == 0;
    frames[i].FrameNumWrap = i;
    ASSERT_EQ(BufMgtPushFrame(&frames[i], &bm), kNoErr);
  }
  ASSERT_EQ(BufMgtStartNewGop(1, &bm, 0, 0), kNoErr);
  frames[2].isComplete = 1;
  ASSERT_EQ(BufMgtPushFrame(&frames[2], &bm), kNoErr);
  ASSERT_EQ(BufMgtRecycleDisplayedFrames_Comp(&bm), kNoErr);
  // The old GOP's window dropped frame 0, which was shown and so recycled;
  // frame 1 still waits.
  EXPECT_EQ(frames[0].inGop, 0);
  EXPECT_EQ(frames[1].inGop, 1);
  EXPECT_EQ(bm.outputGop, &bm.gops[0]);
  ASSERT_EQ(BufMgtRecycleAll(&bm), kNoErr);
  EXPECT_EQ(frames[1].inGop, 0);
  EXPECT_EQ(frames[2].inGop, 0);
}

TEST(BufMgt, GapHandlingWithoutMemoryStillDecodesThePicture) {
  StreamConfig c;
  c.gapsAllowed = true;
  c.initialFrames = 6;  // the current frame needs no allocation
  Decoder d(c);
  ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 0), kNoErr);
  ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, 1, 2), 1), kNoErr);
  const long live = MemoryTestHook_LiveBlocks();
  MemoryTestHook_FailAfter(0);
  Frame *cur = nullptr;
  const int status = d.Decode(Decoder::Header(1, 1, 0, 5, 10), 5, &cur);
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(status, kNoErr);
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(MemoryTestHook_LiveBlocks(), live);
  // Without the missing frames the picture predicts from what there is.
  EXPECT_EQ(List0FrameNums(d.bm_), (std::vector<uint32_t>{1, 0}));
}

// Every pool frame held by buffer management is listed in a GOP, and every
// listed frame is held: nothing leaks and nothing listed can be reused.
void ExpectHoldsMatchLists(const Decoder &d) {
  std::vector<const Frame *> listed;
  for (const Gop &g : d.bm_.gops)
    for (uint32_t i = 0; i < g.numFrames; i++) listed.push_back(g.frames[i]);
  for (uint32_t i = 0; i < d.pool_.numFrames; i++) {
    const Frame *f = d.pool_.allFrames[i];
    if (!f) continue;
    const bool isListed = std::find(listed.begin(), listed.end(), f) != listed.end();
    EXPECT_EQ(f->inGop != 0, isListed) << "pool frame " << i;
  }
  // Only second fields and dummies address another record's planes.
  for (const Frame *f : listed) {
    if (f->pixels.hasPairedField) continue;
    EXPECT_EQ(f->pixels.yOrigin, f->pixels.yOriginOwn);
    EXPECT_EQ(f->pixels.uvOrigin, f->pixels.uvOriginOwn);
  }
}

TEST(BufMgt, HostileHeaderSequencesFailCleanly) {
  std::mt19937 rng(4321);
  for (int round = 0; round < 30; round++) {
    StreamConfig c;
    c.pocType = static_cast<int>(rng() % 3);
    c.numRefFrames = static_cast<int>(rng() % 5);
    c.frameMbsOnly = rng() % 2;
    c.gapsAllowed = rng() % 2;
    Decoder d(c);
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (uint32_t s = 0; s < 300; s++) {
      SliceHeader sh = Decoder::Header(rng() % 6 == 0 ? 5 : 1, static_cast<int>(rng() % 3), static_cast<int>(rng() % 10),
                                       static_cast<int>(rng() % 20), static_cast<int>(rng() % 300));
      sh.field_pic_flag = !c.frameMbsOnly && rng() % 2;
      sh.bottom_field_flag = sh.field_pic_flag && rng() % 2;
      sh.delta_pic_order_cnt_bottom = static_cast<int>(rng() % 5) - 2;
      sh.long_term_reference_flag = rng() % 9 == 0;
      if (rng() % 3 == 0) {
        sh.adaptive_ref_pic_marking_mode_flag = 1;
        for (int k = 0; k < kMaxNumMMCOs_is8; k++) {
          sh.memory_management_control_operation[k] = static_cast<int>(rng() % 8);
          sh.difference_of_pic_nums_minus1[k] = static_cast<int>(rng() % 40) - 2;
          sh.mmco_long_term_pic_num[k] = static_cast<int>(rng() % 20);
          sh.long_term_frame_idx[k] = static_cast<int>(rng() % 20);
          sh.max_long_term_frame_idx_plus1[k] = rng() % 7 == 0 ? INT32_MIN : static_cast<int>(rng() % 20);
        }
      }
      const int status = d.Decode(sh, s);
      const int allowed[] = {kNoErr, 1, kErrBadInput, kErrNotIntraStart, kMemFullErr, kErrUnsupported, kErrBadStream};
      EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), status), std::end(allowed)) << status;
      // Slices with random list commands.
      if (d.bm_.inputGop && d.bm_.inputGop->numFrames > 0) {
        Frame *cur = d.bm_.inputGop->frames[d.bm_.inputGop->numFrames - 1];
        sh.num_ref_idx_l0_active_minus1 = static_cast<int>(rng() % 40) - 4;
        sh.num_ref_idx_l1_active_minus1 = static_cast<int>(rng() % 34);
        sh.ref_pic_list_reordering_flag_l0 = sh.ref_pic_list_reordering_flag_l1 = 1;
        for (int li = 0; li < 2; li++)
          for (int k = 0; k < kMaxNumReorderCmds_is33; k++) {
            sh.reordering_of_pic_nums_idc[li][k] = static_cast<int>(rng() % 5);
            sh.abs_diff_pic_num_minus1[li][k] = static_cast<int>(rng() % 64) - 1;
            sh.long_term_pic_num[li][k] = static_cast<int>(rng() % 40);
          }
        BufMgtRefLists lists;
        const int slice = BufMgtDecoPerSlice(&sh, &d.bm_, &lists, cur);
        EXPECT_TRUE(slice == kNoErr || slice == kErrBadStream || slice == kErrBadInput) << slice;
        if (slice == kNoErr && sh.slice_type % 5 < 2) {
          for (int i = 0; i <= sh.num_ref_idx_l0_active_minus1; i++) ASSERT_NE(lists.refFrameList0[i], nullptr);
        }
      }
      if (rng() % 2) d.Pull();
      if (rng() % 50 == 0) BufMgtReinstate(&d.bm_, s - rng() % 4);
    }
    ExpectHoldsMatchLists(d);
    d.PullAll();
    ExpectHoldsMatchLists(d);
    EXPECT_LE(d.pool_.numFrames, kFramePoolMaxFrames);
    if (HasFailure()) return;
  }
}

// Random jumps of frame_num with gaps allowed, against the standard's
// handling: each missing frame_num slides the window and enters as a
// short-term reference, then the picture does the same.
TEST(BufMgt, RandomFrameNumGapsMatchTheSlidingWindowModel) {
  std::mt19937 rng(8);
  for (int round = 0; round < 40; round++) {
    StreamConfig c;
    c.gapsAllowed = true;
    c.numRefFrames = 1 + static_cast<int>(rng() % 5);
    c.pocType = static_cast<int>(rng() % 3);
    Decoder d(c);
    const uint32_t max = 16;
    std::vector<uint32_t> model;  // frame numbers of the short-term references, oldest first
    auto enter = [&](uint32_t fn) {
      if (model.size() == static_cast<size_t>(c.numRefFrames)) {
        auto wrap = [&](uint32_t x) { return x > fn ? int64_t{x} - max : int64_t{x}; };
        auto oldest = std::min_element(model.begin(), model.end(), [&](uint32_t a, uint32_t b) { return wrap(a) < wrap(b); });
        model.erase(oldest);
      }
      model.push_back(fn);
    };
    SCOPED_TRACE(testing::Message() << "round " << round << " num_ref_frames " << c.numRefFrames);
    uint32_t fn = 0;
    ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), 0), kNoErr);
    enter(0);
    for (uint32_t s = 1; s < 150; s++) {
      const uint32_t step = rng() % 3 == 0 ? 2 + rng() % 14 : 1;
      const uint32_t next = (fn + step) % max;
      for (uint32_t u = (fn + 1) % max; u != next; u = (u + 1) % max) enter(u);
      fn = next;
      ASSERT_EQ(d.Decode(Decoder::Header(1, 1, 0, static_cast<int>(fn), static_cast<int>(2 * s % 256)), s), kNoErr) << s;
      enter(fn);
      d.Pull();
      std::vector<uint32_t> got;
      for (const Gop &g : d.bm_.gops)
        for (uint32_t i = 0; i < g.numFrames; i++)
          if (g.frames[i]->isReference) got.push_back(g.frames[i]->FrameNum);
      std::vector<uint32_t> want = model;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      ASSERT_EQ(got, want) << "picture " << s << " frame_num " << fn;
    }
    ExpectHoldsMatchLists(d);
  }
}

// The pool hands a record out with its own planes; pairing must not leave
// a reused record addressing another one's.
TEST(BufMgt, ReusedSecondFieldsGetTheirOwnPlanesBack) {
  StreamConfig c;
  c.frameMbsOnly = false;
  Decoder d(c);
  uint32_t sample = 0;
  for (int pic = 0; pic < 12; pic++) {
    // A field pair, then a frame, each an IDR picture shown at once.
    SliceHeader top = Decoder::Header(5, 1, 2, 0, 0);
    top.field_pic_flag = 1;
    top.idr_pic_id = pic;
    ASSERT_EQ(d.Decode(top, sample), kNoErr);
    SliceHeader bottom = Decoder::Header(1, 1, 2, 0, 1);
    bottom.field_pic_flag = 1;
    bottom.bottom_field_flag = 1;
    ASSERT_EQ(d.Decode(bottom, sample++), kNoErr);
    d.PullAll();
    Frame *f = nullptr;
    ASSERT_EQ(d.Decode(Decoder::Header(5, 1, 2, 0, 0), sample++, &f), kNoErr);
    EXPECT_EQ(f->pixels.yOrigin, f->pixels.yOriginOwn) << pic;
    d.PullAll();
    ExpectHoldsMatchLists(d);
  }
}

}  // namespace
