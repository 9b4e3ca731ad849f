// Picture order count of types 0, 1 and 2 against a model written from the
// decoding process for picture order count of H.264 (8.2.1).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"

namespace {

// Describes one coded picture as both the model and the header builder read it. The edge cases
// initialise it by position, so a reordered or inserted field would silently shift their values;
// {true, true, 0, 0, 1, -1, 0, 0, false} is an IDR reference frame with lsb 1 and bottom delta -1.
struct Pic {
  bool idr;
  bool ref;
  int structure;  // 0 frame, 1 top field, 2 bottom field
  int frameNum;
  int lsb;
  int deltaBottom;
  int delta0;
  int delta1;
  bool mmco5;
};

// Counts are held in 64 bits so that the model's own arithmetic has room. Both halves are filled
// even for a single field; RunSequence replaces the half of the absent parity before comparing.
struct Counts {
  int64_t top;
  int64_t bottom;
  int64_t poc;
};

// The model: state as the standard names it, carried from picture to picture.
class PocModel {
 public:
  explicit PocModel(const SeqParamSet &sps) : sps_(sps) {}

  // Works in two steps whose order matters: first the counts from the state left by earlier
  // pictures, then the state for the next one. The counts returned are those from before any MMCO
  // 5 renumbering.
  Counts Decode(const Pic &p) {
    Counts c{};
    switch (sps_.pic_order_cnt_type) {
      case 0: c = Type0(p); break;
      case 1: c = Type1(p); break;
      default: c = Type2(p); break;
    }
    // A frame takes the smaller of its two field counts, so a frame with top 8 and bottom 7 has
    // POC 7; a field takes its own count.
    c.poc = p.structure == 0 ? std::min(c.top, c.bottom) : p.structure == 1 ? c.top : c.bottom;
    // What the next picture sees.
    if (sps_.pic_order_cnt_type == 0) {
      // A non-reference picture leaves prevMsb_ and prevLsb_ alone, so the next lsb is still
      // measured against the last reference picture.
      if (p.ref) {
        if (p.mmco5) {
          prevMsb_ = 0;
          // After MMCO 5 the picture is renumbered relative to its own POC. A frame with top 8 and
          // bottom 6 leaves 8 - 6 = 2 as the previous lsb; a bottom field leaves 0.
          prevLsb_ = p.structure == 2 ? 0 : c.top - c.poc;
        } else {
          prevMsb_ = msb_;
          prevLsb_ = p.lsb;
        }
      }
    } else {
      // Unlike type 0, this state moves on after non-reference pictures too. After MMCO 5 the
      // picture counts as having frame_num 0 and offset 0.
      prevFrameNumOffset_ = p.mmco5 ? 0 : frameNumOffset_;
      prevFrameNum_ = p.mmco5 ? 0 : p.frameNum;
    }
    return c;
  }

 private:
  // Extends the lsb by guessing wraps from the size of the jump. With a maximum of 256, going from
  // 250 to 4 is a drop of 246, so the MSB rises by 256 and the count is 260; going from 4 to 250
  // lowers it and gives -6. The halves are not symmetric: a drop of exactly 128 wraps, a rise of
  // exactly 128 does not.
  Counts Type0(const Pic &p) {
    if (p.idr) prevMsb_ = prevLsb_ = 0;
    const int64_t max = sps_.MaxPicOrderCntLsb;
    if (p.lsb < prevLsb_ && (prevLsb_ - p.lsb) >= max / 2)
      msb_ = prevMsb_ + max;
    else if (p.lsb > prevLsb_ && (p.lsb - prevLsb_) > max / 2)
      msb_ = prevMsb_ - max;
    else
      msb_ = prevMsb_;
    Counts c{};
    c.top = msb_ + p.lsb;
    // The bottom delta applies to frames only; a bottom field carries its own lsb.
    c.bottom = p.structure == 0 ? c.top + p.deltaBottom : msb_ + p.lsb;
    return c;
  }
  // Must run before frameNumOffset_ is read. A frame_num below the previous one means it wrapped,
  // so MaxFrameNum is added; an equal one, as in a second field, adds nothing.
  void Offset(const Pic &p) {
    if (p.idr)
      frameNumOffset_ = 0;
    else if (prevFrameNum_ > p.frameNum)
      frameNumOffset_ = prevFrameNumOffset_ + sps_.MaxFrameNum;
    else
      frameNumOffset_ = prevFrameNumOffset_;
  }
  // Sums the per-reference offsets up to this picture: whole cycles first, then the started one.
  // With offsets 2, 4, 6 and abs 5, cnt is 1 and in is 1, so expected is 12 + 2 + 4 = 18.
  Counts Type1(const Pic &p) {
    Offset(p);
    const int n = sps_.num_ref_frames_in_pic_order_cnt_cycle;
    // An empty cycle forces abs to 0, which also keeps the divisions by n below from being reached
    // with n equal to 0.
    int64_t abs = n != 0 ? frameNumOffset_ + p.frameNum : 0;
    // A non-reference picture is placed from the reference position before it, then shifted by
    // offset_for_non_ref_pic.
    if (!p.ref && abs > 0) abs--;
    int64_t expected = 0;
    if (abs > 0) {
      int64_t delta = 0;
      for (int i = 0; i < n; i++) delta += sps_.offset_for_ref_frame[i];
      const int64_t cnt = (abs - 1) / n;
      const int64_t in = (abs - 1) % n;
      expected = cnt * delta;
      for (int i = 0; i <= in; i++) expected += sps_.offset_for_ref_frame[i];
    }
    if (!p.ref) expected += sps_.offset_for_non_ref_pic;
    Counts c{};
    if (p.structure == 0) {
      c.top = expected + p.delta0;
      c.bottom = c.top + sps_.offset_for_top_to_bottom_field + p.delta1;
    } else if (p.structure == 1) {
      c.top = c.bottom = expected + p.delta0;
    } else {
      // A bottom field takes its correction from delta0; delta1 is used only for the bottom half
      // of a frame.
      c.top = c.bottom = expected + sps_.offset_for_top_to_bottom_field + p.delta0;
    }
    return c;
  }
  // Output order equals decoding order here: reference pictures get even counts and a
  // non-reference picture the odd one just below. For frame_num 3 with offset 0 that is 6 or 5.
  Counts Type2(const Pic &p) {
    Offset(p);
    int64_t t = 0;
    if (!p.idr) t = p.ref ? 2 * (frameNumOffset_ + p.frameNum) : 2 * (frameNumOffset_ + p.frameNum) - 1;
    return Counts{t, t, t};
  }

  SeqParamSet sps_;
  // Type 0 state: MSB and lsb of the last reference picture, and the MSB of the current one.
  int64_t prevMsb_ = 0, prevLsb_ = 0, msb_ = 0;
  // State of types 1 and 2, taken from the previous picture whether or not it was a reference.
  int64_t prevFrameNumOffset_ = 0, prevFrameNum_ = 0, frameNumOffset_ = 0;
};

// Starts from zeroed memory and sets what the tests share. For types 1 and 2 the lsb range stays 0
// and log2MaxLsb is ignored; RandomStream must therefore replace the 0 before using it as a
// divisor.
SeqParamSet MakeSps(int type, int log2MaxFrameNum, int log2MaxLsb) {
  SeqParamSet sps;
  std::memset(&sps, 0, sizeof(sps));
  sps.pic_order_cnt_type = type;
  sps.MaxFrameNum = 1 << log2MaxFrameNum;
  sps.MaxPicOrderCntLsb = type == 0 ? 1 << log2MaxLsb : 0;
  return sps;
}

// Carries everything but mmco5, which has no field here: callers hand it over through
// gop.mmco5Flag.
SliceHeader MakeHeader(const Pic &p) {
  SliceHeader sh;
  std::memset(&sh, 0, sizeof(sh));
  sh.nal_unit_type = p.idr ? 5 : 1;
  sh.nal_ref_idc = p.ref ? 1 : 0;
  sh.frame_num = p.frameNum;
  sh.field_pic_flag = p.structure != 0;
  sh.bottom_field_flag = p.structure == 2;
  sh.pic_order_cnt_lsb = p.lsb;
  sh.delta_pic_order_cnt_bottom = p.deltaBottom;
  sh.delta_pic_order_cnt[0] = p.delta0;
  sh.delta_pic_order_cnt[1] = p.delta1;
  return sh;
}

// Clears the state of previous pictures. MaxLongTermFrameIdx needs -1 for "no long-term indices",
// since 0 is a valid index.
void ResetGop(Gop *g) {
  std::memset(g, 0, sizeof(*g));
  g->MaxLongTermFrameIdx = -1;
}

// Decodes the sequence in one GOP record (a new record state at each IDR)
// and compares every picture with the model.
void RunSequence(const SeqParamSet &sps, const std::vector<Pic> &pics) {
  PocModel model(sps);
  Gop gop;
  ResetGop(&gop);
  for (size_t i = 0; i < pics.size(); i++) {
    const Pic &p = pics[i];
    if (p.idr) ResetGop(&gop);
    // Set before each call, because the call must consume the flag: the check at the end of the
    // loop expects it back at 0.
    gop.mmco5Flag = p.mmco5 ? 1 : 0;
    SliceHeader sh = MakeHeader(p);
    ASSERT_EQ(DecodePicOrderCount(&sps, &gop, &sh), kNoErr) << "picture " << i;
    const Counts want = model.Decode(p);
    EXPECT_EQ(gop.POC, want.poc) << "picture " << i;
    // For a field, the count of the other parity must be reported as absent, not as the copy the
    // model holds.
    const int64_t top = p.structure == 2 ? kFrameNoFieldOrderCnt : want.top;
    const int64_t bottom = p.structure == 1 ? kFrameNoFieldOrderCnt : want.bottom;
    EXPECT_EQ(gop.TopFieldOrderCnt, top) << "picture " << i;
    EXPECT_EQ(gop.BottomFieldOrderCnt, bottom) << "picture " << i;
    EXPECT_EQ(gop.mmco5Flag, 0u);
  }
}

// A plausible random stream: frame_num advances after reference pictures,
// fields come in pairs, lsb moves by small steps either way.
std::vector<Pic> RandomStream(std::mt19937 &rng, const SeqParamSet &sps, int count, bool withFields) {
  std::vector<Pic> out;
  int frameNum = 0;
  int lsbBase = 0;
  // Types 1 and 2 have no lsb range; a modulus of 1 makes their lsb 0 and avoids dividing by zero.
  const int maxLsb = sps.MaxPicOrderCntLsb ? sps.MaxPicOrderCntLsb : 1;
  for (int i = 0; i < count; i++) {
    Pic p{};
    p.idr = i == 0 || rng() % 23 == 0;
    p.ref = p.idr || rng() % 3 != 0;
    if (p.idr) frameNum = 0;
    p.frameNum = frameNum;
    // Steps run from -2 to 6, so the lsb drifts upwards and wraps, with occasional steps back.
    lsbBase += static_cast<int>(rng() % 9) - 2;
    if (lsbBase < 0) lsbBase = 0;
    p.lsb = p.idr && sps.pic_order_cnt_type != 0 ? 0 : lsbBase % maxLsb;
    if (p.idr && sps.pic_order_cnt_type == 0) p.lsb = static_cast<int>(rng() % 4) * 2;
    // An IDR gets no negative bottom delta, since an IDR whose count falls below 0 is refused.
    p.deltaBottom = p.idr ? static_cast<int>(rng() % 3) : static_cast<int>(rng() % 5) - 2;
    p.delta0 = sps.pic_order_cnt_type == 1 && !p.idr ? static_cast<int>(rng() % 5) - 2 : 0;
    p.delta1 = sps.pic_order_cnt_type == 1 && !p.idr ? static_cast<int>(rng() % 5) - 2 : 0;
    p.mmco5 = !p.idr && p.ref && rng() % 31 == 0;
    const bool fields = withFields && rng() % 2 == 0;
    if (sps.pic_order_cnt_type == 1 && p.idr) {
      // An IDR's counts must be 0 in type 1: no field offset on its first field.
      p.delta0 = 0;
    }
    if (fields) {
      Pic a = p, b = p;
      const bool bottomFirst = rng() % 4 == 0 && !p.idr;
      a.structure = bottomFirst ? 2 : 1;
      b.structure = bottomFirst ? 1 : 2;
      // Only the first field of an IDR picture is sent as IDR; the second follows as an ordinary
      // reference field, so neither the model nor the GOP record is reset between the two.
      b.idr = false;
      b.mmco5 = false;
      a.mmco5 = false;
      b.lsb = (a.lsb + 1) % maxLsb;
      if (sps.pic_order_cnt_type == 1 && p.idr) a.structure = 1;
      if (sps.pic_order_cnt_type == 1 && p.idr) b.structure = 2;
      out.push_back(a);
      out.push_back(b);
    } else {
      p.structure = 0;
      // Cancels the top-to-bottom offset, so both counts of a type 1 IDR frame are 0.
      if (sps.pic_order_cnt_type == 1 && p.idr) p.delta1 = -sps.offset_for_top_to_bottom_field;
      out.push_back(p);
    }
    // frame_num moves only after a reference picture, so a non-reference picture shares its value
    // with the picture that follows.
    if (p.ref) frameNum = (frameNum + 1) % sps.MaxFrameNum;
    if (p.mmco5) frameNum = 1;
  }
  return out;
}

TEST(PicOrderCount, RandomStreamsOfEveryTypeMatchTheModel) {
  std::mt19937 rng(2024);
  for (int type = 0; type <= 2; type++) {
    for (int round = 0; round < 40; round++) {
      // Ranges of 16 to 64 are small enough for 120 pictures to wrap them repeatedly.
      SeqParamSet sps = MakeSps(type, 4 + static_cast<int>(rng() % 3), 4 + static_cast<int>(rng() % 3));
      if (type == 1) {
        // The cycle length can be 0, which covers the branch of the model without any offsets.
        sps.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int>(rng() % 4);
        for (int i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; i++)
          sps.offset_for_ref_frame[i] = static_cast<int>(rng() % 7) - 1;
        sps.offset_for_non_ref_pic = -static_cast<int>(rng() % 3);
        sps.offset_for_top_to_bottom_field = static_cast<int>(rng() % 3);
      }
      const bool fields = type != 2 || round % 2 == 0;
      SCOPED_TRACE(testing::Message() << "type " << type << " round " << round);
      RunSequence(sps, RandomStream(rng, sps, 120, fields));
      // An ASSERT in RunSequence leaves only that function, so the test has to stop itself here.
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
  }
}

TEST(PicOrderCount, EdgeCasesGiveTheirValues) {
  struct Case {
    const char *name;
    int type;
    std::vector<Pic> pics;
    int32_t poc, top, bottom;  // of the last picture
  };
  // Each jump in lsb must stay within half of 256 unless a wrap is meant. The route to 250
  // therefore passes through 100 and 200: going straight from 0 to 250 would be read as a step
  // down by one MSB.
  const std::vector<Case> cases = {
      {"IDR frame, delta bottom 2", 0, {{true, true, 0, 0, 0, 2, 0, 0, false}}, 0, 0, 2},
      // Bottom field first: the top count is the larger one.
      {"IDR frame, lsb 1, delta bottom -1", 0, {{true, true, 0, 0, 1, -1, 0, 0, false}}, 0, 1, 0},
      {"IDR frame, lsb 4, delta bottom -4, then a P frame at lsb 8",
       0,
       {{true, true, 0, 0, 4, -4, 0, 0, false}, {false, true, 0, 1, 8, -1, 0, 0, false}},
       7, 8, 7},
      {"lsb 250 to 4 raises the MSB",
       0,
       {{true, true, 0, 0, 0, 0, 0, 0, false}, {false, true, 0, 1, 100, 0, 0, 0, false},
        {false, true, 0, 2, 200, 0, 0, 0, false}, {false, true, 0, 3, 250, 0, 0, 0, false},
        {false, true, 0, 4, 4, 0, 0, 0, false}},
       260, 260, 260},
      {"lsb 4 to 250 lowers the MSB",
       0,
       {{true, true, 0, 0, 0, 0, 0, 0, false}, {false, true, 0, 1, 4, 0, 0, 0, false},
        {false, true, 0, 2, 250, 0, 0, 0, false}},
       -6, -6, -6},
      {"type 2 non-reference frame after 0..2",
       2,
       {{true, true, 0, 0, 0, 0, 0, 0, false}, {false, true, 0, 1, 0, 0, 0, 0, false},
        {false, true, 0, 2, 0, 0, 0, 0, false}, {false, false, 0, 3, 0, 0, 0, 0, false}},
       5, 5, 5},
      {"type 2 reference frame 3 next",
       2,
       {{true, true, 0, 0, 0, 0, 0, 0, false}, {false, true, 0, 1, 0, 0, 0, 0, false},
        {false, true, 0, 2, 0, 0, 0, 0, false}, {false, false, 0, 3, 0, 0, 0, 0, false},
        {false, true, 0, 3, 0, 0, 0, 0, false}},
       6, 6, 6},
      {"type 0 after MMCO 5 counts from the top count",
       0,
       {{true, true, 0, 0, 0, 0, 0, 0, false}, {false, true, 0, 1, 8, 0, 0, 0, true},
        {false, true, 0, 1, 4, 0, 0, 0, false}},
       4, 4, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SeqParamSet sps = MakeSps(c.type, 4, 8);
    Gop gop;
    ResetGop(&gop);
    for (const Pic &p : c.pics) {
      if (p.idr) ResetGop(&gop);
      gop.mmco5Flag = p.mmco5;
      SliceHeader sh = MakeHeader(p);
      ASSERT_EQ(DecodePicOrderCount(&sps, &gop, &sh), kNoErr);
    }
    EXPECT_EQ(gop.POC, c.poc);
    EXPECT_EQ(gop.TopFieldOrderCnt, c.top);
    EXPECT_EQ(gop.BottomFieldOrderCnt, c.bottom);
  }
}

TEST(PicOrderCount, TypeOneCyclesAndNonReferenceOffsets) {
  SeqParamSet sps = MakeSps(1, 4, 0);
  sps.num_ref_frames_in_pic_order_cnt_cycle = 3;
  sps.offset_for_ref_frame[0] = 2;
  sps.offset_for_ref_frame[1] = 4;
  sps.offset_for_ref_frame[2] = 6;
  sps.offset_for_non_ref_pic = -3;
  sps.offset_for_top_to_bottom_field = 1;
  // frame_num 0..15 then the wrap: absFrameNum counts on through it.
  Gop gop;
  ResetGop(&gop);
  SliceHeader sh;
  std::memset(&sh, 0, sizeof(sh));
  sh.nal_unit_type = 5;
  sh.nal_ref_idc = 1;
  // Offsets the top-to-bottom distance of 1, giving the IDR 0 for both counts; it is cleared
  // afterwards so that later bottoms sit 1 above their tops.
  sh.delta_pic_order_cnt[1] = -1;
  ASSERT_EQ(DecodePicOrderCount(&sps, &gop, &sh), kNoErr);
  EXPECT_EQ(gop.POC, 0);
  sh.nal_unit_type = 1;
  sh.delta_pic_order_cnt[1] = 0;
  int64_t expected = 0;
  // k plays the part of absFrameNum while frame_num is sent modulo 16, so k = 16 is sent as 0 and
  // must be recognised as a wrap. The running sum checks the cycle arithmetic: k = 4 gives 2 + 4 +
  // 6 + 2 = 14.
  for (int k = 1; k <= 20; k++) {
    sh.frame_num = k % 16;
    sh.nal_ref_idc = 1;
    ASSERT_EQ(DecodePicOrderCount(&sps, &gop, &sh), kNoErr);
    expected += sps.offset_for_ref_frame[(k - 1) % 3];
    EXPECT_EQ(gop.TopFieldOrderCnt, expected) << k;
    EXPECT_EQ(gop.BottomFieldOrderCnt, expected + 1) << k;
  }
  // A non-reference frame: one step back plus the non-reference offset.
  sh.frame_num = 21 % 16;
  // absFrameNum is 16 + 5 = 21, reduced to 20 for a non-reference picture, so the base equals the
  // count reached by the loop.
  sh.nal_ref_idc = 0;
  ASSERT_EQ(DecodePicOrderCount(&sps, &gop, &sh), kNoErr);
  EXPECT_EQ(gop.POC, expected - 3);
}

TEST(PicOrderCount, BadInputIsRefused) {
  struct Case {
    const char *name;
    int type;
    int frameNum;
    int deltaBottom;
    int delta0;
    int status;
  };
  // Each case is an IDR reference frame with lsb 0. A delta0 of 5 makes the type 1 POC 5, and a
  // bottom delta of -1 makes the type 0 bottom count -1. Note the differing codes: type 2 answers
  // kErrUnsupported for the same frame_num error.
  const Case cases[] = {
      {"type 0 IDR with frame_num 1", 0, 1, 0, 0, kErrBadStream},
      {"type 0 IDR frame whose bottom count is below 0", 0, 0, -1, 0, kErrBadStream},
      {"type 1 IDR with frame_num 1", 1, 1, 0, 0, kErrBadStream},
      {"type 1 IDR whose POC is not 0", 1, 0, 0, 5, kErrBadStream},
      {"type 2 IDR with frame_num 1", 2, 1, 0, 0, kErrUnsupported},
      {"type 3", 3, 0, 0, 0, kErrBadInput},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SeqParamSet sps = MakeSps(c.type, 4, 4);
    Gop gop;
    ResetGop(&gop);
    Pic p{true, true, 0, c.frameNum, 0, c.deltaBottom, c.delta0, 0, false};
    SliceHeader sh = MakeHeader(p);
    EXPECT_EQ(DecodePicOrderCount(&sps, &gop, &sh), c.status);
  }
}

// About 2^30 reference steps of INT32_MAX each come to roughly 2.3e18: far beyond 32 bits but
// still within 64. The picture must be refused, not given a truncated count.
TEST(PicOrderCount, HostileTypeOneValuesDoNotOverflow) {
  SeqParamSet sps = MakeSps(1, 16, 0);
  sps.num_ref_frames_in_pic_order_cnt_cycle = 255;
  for (int i = 0; i < 255; i++) sps.offset_for_ref_frame[i] = INT32_MAX;
  Gop gop;
  ResetGop(&gop);
  gop.prevFrameNumOffset = 1 << 30;
  SliceHeader sh;
  std::memset(&sh, 0, sizeof(sh));
  sh.nal_unit_type = 1;
  sh.nal_ref_idc = 1;
  sh.frame_num = 65535;
  EXPECT_EQ(DecodePicOrderCount(&sps, &gop, &sh), kErrBadStream);
}

}  // namespace
