// Picture order count, reference lists and marking over the slice headers
// of every conformance stream (as an independent parser traced them): every
// picture and slice goes through the store without an error, output comes in
// strictly increasing POC within each GOP, and as many pictures are output
// as the independent decoder output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/frame_pool.h"
#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"
#include "tests/common/test_data.h"

namespace {

using Fields = std::vector<std::pair<std::string, int64_t>>;

// One titled unit of the trace, or '?' for a kind that is not used. The fields keep their trace
// order, which ToHeader relies on.
struct Unit {
  char kind;  // 'S' SPS, 'P' PPS, 'H' slice header
  Fields fields;
};

// "bitpos name bits = value" lines under their unit titles.
std::vector<Unit> ParseTrace(const std::string &text) {
  std::vector<Unit> units;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Sequence Parameter Set", 0) == 0) {
      units.push_back({'S', {}});
      continue;
    }
    if (line.rfind("Picture Parameter Set", 0) == 0) {
      units.push_back({'P', {}});
      continue;
    }
    if (line.rfind("Slice Header", 0) == 0) {
      units.push_back({'H', {}});
      continue;
    }
    // Field lines start with a digit, their bit position. Another title opens a '?' unit, so that
    // its fields do not end up in the parameter set or slice before it; an empty line or a
    // nal_unit_type: line leaves the current unit open.
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) {
      // Any other unit (SEI, ...) collects fields nobody reads.
      if (!line.empty() && line.rfind("nal_unit_type:", 0) != 0) units.push_back({'?', {}});
      continue;
    }
    if (units.empty()) continue;
    std::istringstream ls(line);
    long pos;
    std::string name;
    ls >> pos >> name;
    const size_t eq = line.rfind('=');
    if (eq == std::string::npos) continue;
    units.back().fields.push_back({name, std::stoll(line.substr(eq + 1))});
  }
  return units;
}

int64_t Get(const Fields &f, const std::string &name, int64_t def = 0) {
  for (const auto &kv : f)
    if (kv.first == name) return kv.second;
  return def;
}

SeqParamSet ToSps(const Fields &f) {
  SeqParamSet s;
  std::memset(&s, 0, sizeof(s));
  s.seq_parameter_set_id = static_cast<int32_t>(Get(f, "seq_parameter_set_id"));
  s.log2_max_frame_num_minus4 = static_cast<int32_t>(Get(f, "log2_max_frame_num_minus4"));
  s.pic_order_cnt_type = static_cast<int32_t>(Get(f, "pic_order_cnt_type"));
  s.log2_max_pic_order_cnt_lsb_minus4 = static_cast<int32_t>(Get(f, "log2_max_pic_order_cnt_lsb_minus4"));
  s.delta_pic_order_always_zero_flag = static_cast<int32_t>(Get(f, "delta_pic_order_always_zero_flag"));
  s.offset_for_non_ref_pic = static_cast<int32_t>(Get(f, "offset_for_non_ref_pic"));
  s.offset_for_top_to_bottom_field = static_cast<int32_t>(Get(f, "offset_for_top_to_bottom_field"));
  s.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int32_t>(Get(f, "num_ref_frames_in_pic_order_cnt_cycle"));
  for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle && i < 255; i++)
    s.offset_for_ref_frame[i] = static_cast<int32_t>(Get(f, "offset_for_ref_frame[" + std::to_string(i) + "]"));
  s.num_ref_frames = static_cast<int32_t>(Get(f, "max_num_ref_frames"));
  s.gaps_in_frame_num_value_allowed_flag = static_cast<int32_t>(Get(f, "gaps_in_frame_num_allowed_flag"));
  s.frame_mbs_only_flag = static_cast<int32_t>(Get(f, "frame_mbs_only_flag", 1));
  s.mb_adaptive_frame_field_flag = static_cast<int32_t>(Get(f, "mb_adaptive_frame_field_flag"));
  s.MaxFrameNum = 1 << (s.log2_max_frame_num_minus4 + 4);
  s.MaxPicOrderCntLsb = s.pic_order_cnt_type == 0 ? 1 << (s.log2_max_pic_order_cnt_lsb_minus4 + 4) : 0;
  // Buffer management does not look at the size: a small picture keeps the
  // test's frames small.
  s.pic_width_in_mbs_minus1 = 1;
  // With frame_mbs_only_flag two map units are two macroblock rows; without it one map unit
  // already spans two. Both give 32 lines, the height Start asks the frame pool for.
  s.pic_height_in_map_units_minus1 = s.frame_mbs_only_flag ? 1 : 0;
  return s;
}

// What a slice needs from its picture parameter set: the sequence parameter set to use, and the
// list sizes that hold when the header gives none.
struct Pps {
  int spsId;
  int l0Default;
  int l1Default;
};

// The slice header fields, in trace order: the reordering commands come
// before the marking commands, which both name long_term_pic_num.
SliceHeader ToHeader(const Fields &f, const Pps &pps) {
  SliceHeader sh;
  std::memset(&sh, 0, sizeof(sh));
  sh.num_ref_idx_l0_active_minus1 = pps.l0Default;
  sh.num_ref_idx_l1_active_minus1 = pps.l1Default;
  // The state of the walk: list is the reference list whose commands are being read, or -1; cmd
  // counts its commands; mmco is the index of the current marking command, or -1 before the first.
  int list = -1, cmd = 0, mmco = -1;
  for (const auto &kv : f) {
    const std::string &n = kv.first;
    const int32_t v = static_cast<int32_t>(kv.second);
    if (n == "nal_ref_idc") sh.nal_ref_idc = v;
    else if (n == "nal_unit_type") sh.nal_unit_type = v;
    else if (n == "first_mb_in_slice") sh.first_mb_in_slice = v;
    else if (n == "slice_type") sh.slice_type = v;
    else if (n == "pic_parameter_set_id") sh.pic_parameter_set_id = v;
    else if (n == "frame_num") sh.frame_num = v;
    else if (n == "field_pic_flag") sh.field_pic_flag = v;
    else if (n == "bottom_field_flag") sh.bottom_field_flag = v;
    else if (n == "idr_pic_id") sh.idr_pic_id = v;
    else if (n == "pic_order_cnt_lsb") sh.pic_order_cnt_lsb = v;
    else if (n == "delta_pic_order_cnt_bottom") sh.delta_pic_order_cnt_bottom = v;
    else if (n == "delta_pic_order_cnt[0]") sh.delta_pic_order_cnt[0] = v;
    else if (n == "delta_pic_order_cnt[1]") sh.delta_pic_order_cnt[1] = v;
    else if (n == "num_ref_idx_l0_active_minus1") sh.num_ref_idx_l0_active_minus1 = v;
    else if (n == "num_ref_idx_l1_active_minus1") sh.num_ref_idx_l1_active_minus1 = v;
    else if (n == "ref_pic_list_modification_flag_l0") {
      sh.ref_pic_list_reordering_flag_l0 = v;
      list = 0;
      cmd = 0;
    } else if (n == "ref_pic_list_modification_flag_l1") {
      sh.ref_pic_list_reordering_flag_l1 = v;
      list = 1;
      cmd = 0;
    } else if (n == "modification_of_pic_nums_idc" && list >= 0 && cmd < kMaxNumReorderCmds_is33) {
      // cmd moves on at once, so the operand that follows belongs to cmd - 1. The fields idc 0,
      // difference 4, idc 3 are stored as commands 0 and 3, with the 4 beside the first.
      sh.reordering_of_pic_nums_idc[list][cmd++] = v;
    } else if (n == "abs_diff_pic_num_minus1" && list >= 0 && cmd > 0) {
      sh.abs_diff_pic_num_minus1[list][cmd - 1] = v;
    } else if (n == "long_term_pic_num" && mmco < 0 && list >= 0 && cmd > 0) {
      // With no marking command seen yet, the name means a reordering operand; once mmco is 0 or
      // more, the branch further down takes it.
      sh.long_term_pic_num[list][cmd - 1] = v;
    } else if (n == "adaptive_ref_pic_marking_mode_flag") {
      sh.adaptive_ref_pic_marking_mode_flag = v;
      // Closes the list commands, so that the fields from here on are read as marking.
      list = -1;
    } else if (n == "long_term_reference_flag") {
      sh.long_term_reference_flag = v;
    } else if (n == "memory_management_control_operation" && mmco + 1 < kMaxNumMMCOs_is8) {
      // mmco is raised before use, so the first command gets index 0 and the operands after it
      // share that index.
      sh.memory_management_control_operation[++mmco] = v;
    } else if (mmco >= 0 && n == "difference_of_pic_nums_minus1") {
      sh.difference_of_pic_nums_minus1[mmco] = v;
    } else if (mmco >= 0 && n == "long_term_pic_num") {
      sh.mmco_long_term_pic_num[mmco] = v;
    } else if (mmco >= 0 && n == "long_term_frame_idx") {
      sh.long_term_frame_idx[mmco] = v;
    } else if (mmco >= 0 && n == "max_long_term_frame_idx_plus1") {
      sh.max_long_term_frame_idx_plus1[mmco] = v;
    }
  }
  return sh;
}

// The first slice of a new primary picture (the standard's comparison of
// consecutive slice headers).
bool NewPicture(const SliceHeader &a, const SliceHeader &b) {
  // nal_ref_idc counts only as zero or not, so slices with 1 and 2 can share a picture. idr_pic_id
  // matters between two IDR slices alone; an IDR slice next to another kind is caught by the test
  // before it.
  return a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id ||
         a.field_pic_flag != b.field_pic_flag || a.bottom_field_flag != b.bottom_field_flag ||
         (a.nal_ref_idc == 0) != (b.nal_ref_idc == 0) || a.pic_order_cnt_lsb != b.pic_order_cnt_lsb ||
         a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom ||
         a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0] || a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1] ||
         (a.nal_unit_type == 5) != (b.nal_unit_type == 5) ||
         (a.nal_unit_type == 5 && a.idr_pic_id != b.idr_pic_id);
}

// Consecutive output pictures from one Gop. POC order is compared inside a run and not across
// runs. The pointer only tells one Gop from the next and is not followed.
struct OutputRun {
  const Gop *gop;
  std::vector<int> pocs;
};

// Plays the decoder around the picture store without decoding pixels. Start comes once, then
// Picture for each picture in decoding order, then Flush; runs and shown hold the result.
class StreamDriver {
 public:
  StreamDriver() {
    BlockPoolInit(&blocks_);
    std::memset(&pool_, 0, sizeof(pool_));
    std::memset(&bm_, 0, sizeof(bm_));
  }
  // Takes things down in reverse order: the buffer manager works on frames of the pool, and the
  // pool was set up on the blocks. The mutex is still null, from the zeroing above, if Start was
  // never called.
  ~StreamDriver() {
    if (bm_.mutex) BufMgtDispose(&bm_);
    FramePoolDispose(&pool_);
    BlockPoolFree(&blocks_);
  }

  // Starts on the first SPS a slice uses.
  void Start(const SeqParamSet &sps) {
    code_ = sps.frame_mbs_only_flag ? kStructure_FramesOnly : kStructure_FieldPictures;
    ASSERT_EQ(FramePoolInit(&pool_, 4, 32, 32, code_, 1, 1, &blocks_), 0);
    ASSERT_EQ(BufMgtInit(&sps, &bm_), kNoErr);
    started_ = true;
  }
  bool started() const { return started_; }

  void Picture(const SeqParamSet &sps, const std::vector<SliceHeader> &slices, uint32_t sample) {
    const SliceHeader &first = slices[0];
    Frame *frame = nullptr;
    bm_.picturePending = 1;
    ASSERT_EQ(BufMgtDecoPerPic(&sps, &first, &pool_, &bm_, &frame, code_, 0, 0, sample), kNoErr);
    ASSERT_NE(frame, nullptr);
    for (const SliceHeader &sh : slices) {
      if (sh.slice_type % 5 == 2) continue;
      BufMgtRefLists lists;
      ASSERT_EQ(BufMgtDecoPerSlice(&sh, &bm_, &lists, frame), kNoErr) << "slice at MB " << sh.first_mb_in_slice;
      // An active entry always has a picture behind it.
      for (int i = 0; i <= sh.num_ref_idx_l0_active_minus1; i++) {
        ASSERT_NE(lists.refFrameList0[i], nullptr);
      }
    }
    Gop *gop = bm_.inputGop;
    // Marking comes after the slices, since their lists must be built from the references as they
    // stood before this picture changed them.
    if (gop->adaptive_ref_pic_marking_mode_flag) {
      ASSERT_EQ(BufMgtAdaptiveMarking(gop, static_cast<uint32_t>(first.frame_num), &sps, &bm_, frame), kNoErr);
    }
    frame->isComplete = 1;
    if (frame->pairedField && frame->pairedField->pixels.isDummyPairedField) frame->pairedField->isComplete = 1;
    ASSERT_EQ(BufMgtRecycleDisplayedFrames(&bm_), kNoErr);
    // Output a few pictures behind, never between the two fields of a frame.
    const bool lonelyField = frame->isFieldPicture && !frame->pairedField;
    while (!lonelyField && Waiting() > kReorderDepth && Pull()) {
    }
  }

  void Flush() {
    while (Pull()) {
    }
  }

  std::vector<OutputRun> runs;
  int shown = 0;

 private:
  static constexpr int kReorderDepth = 8;

  int Waiting() const {
    int n = 0;
    for (const Gop &g : bm_.gops)
      for (uint32_t i = 0; i < g.numFrames; i++) {
        const Frame *f = g.frames[i];
        // Dummy partners are left out, as they would make the backlog look larger than it is.
        if (!f->isDisplayed && !f->pixels.isDummyPairedField && f->isComplete) n++;
      }
    return n;
  }

  bool Pull() {
    Frame *f = BufMgtGetDecodedPicturePtr(&bm_, 0, 0, 0, 0, 0);
    if (!f) return false;
    f->isDisplayed = 1;
    // The partner is marked as well, so a frame held as two fields is output once.
    if (f->pairedField) f->pairedField->isDisplayed = 1;
    // True although nothing is recorded: the picture is used up, and the caller may go on pulling.
    if (f->notForOutput) return true;
    if (runs.empty() || runs.back().gop != bm_.outputGop) runs.push_back({bm_.outputGop, {}});
    runs.back().pocs.push_back(f->PicOrderCnt);
    shown++;
    return true;
  }

  BlockPool blocks_;
  FramePool pool_;
  BufMgt bm_;
  uint32_t code_ = kStructure_FramesOnly;
  bool started_ = false;
};

// Returns -1 for a file that cannot be opened, which keeps it apart from an empty one. A last line
// without a newline is not counted.
int CountLines(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  int n = 0, c;
  while ((c = std::fgetc(f)) != EOF)
    if (c == '\n') n++;
  std::fclose(f);
  return n;
}

TEST(BufMgtConformance, EveryStreamsHeadersGiveAConsistentOutputOrder) {
  JVT_REQUIRE_SHARED();
  const std::string dir = testdata::SharedPath("conformance/headers");
  const std::vector<std::string> names = testdata::ListDir(dir, ".txt.gz");
  // Without this, an empty folder would let the test pass with nothing checked.
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    std::string text;
    ASSERT_TRUE(testdata::ReadGzipText(dir + "/" + name, &text));
    std::map<int, SeqParamSet> spss;
    std::map<int, Pps> ppss;
    StreamDriver driver;
    // The slices of the picture in progress. They are handed over when the first slice of the next
    // picture, or the end of the trace, shows that it is complete.
    std::vector<SliceHeader> picture;
    SeqParamSet active{};
    uint32_t sample = 0;
    int pictures = 0;
    auto finish = [&]() {
      if (picture.empty()) return;
      driver.Picture(active, picture, sample++);
      pictures++;
      picture.clear();
    };
    for (const Unit &u : ParseTrace(text)) {
      if (u.kind == 'S') {
        const SeqParamSet s = ToSps(u.fields);
        spss[s.seq_parameter_set_id] = s;
      } else if (u.kind == 'P') {
        ppss[static_cast<int>(Get(u.fields, "pic_parameter_set_id"))] = {
            static_cast<int>(Get(u.fields, "seq_parameter_set_id")),
            static_cast<int>(Get(u.fields, "num_ref_idx_l0_default_active_minus1")),
            static_cast<int>(Get(u.fields, "num_ref_idx_l1_default_active_minus1"))};
      } else if (u.kind == 'H') {
        const int ppsId = static_cast<int>(Get(u.fields, "pic_parameter_set_id"));
        // ToHeader takes its list size defaults from this parameter set, so it has to come before
        // the slice in the trace.
        ASSERT_TRUE(ppss.count(ppsId));
        const SliceHeader sh = ToHeader(u.fields, ppss[ppsId]);
        if (sh.nal_unit_type != 1 && sh.nal_unit_type != 5) continue;
        if (!picture.empty() && NewPicture(picture.back(), sh)) finish();
        // A failed ASSERT inside the driver returns from the driver's method only, so the loop has
        // to look for it.
        if (HasFatalFailure()) break;
        if (picture.empty()) {
          // Copied when a picture starts, so a parameter set read later does not alter the picture
          // in progress.
          active = spss[ppss[ppsId].spsId];
          // The pools are set up once per stream; a later change of SPS reaches the driver through
          // Picture alone.
          if (!driver.started()) driver.Start(active);
        }
        picture.push_back(sh);
      }
    }
    finish();
    if (HasFatalFailure()) continue;
    driver.Flush();
    for (const OutputRun &r : driver.runs) {
      for (size_t i = 1; i < r.pocs.size(); i++) {
        EXPECT_LT(r.pocs[i - 1], r.pocs[i]) << "output " << i;
      }
    }
    // Drops the 7 characters of .txt.gz from the name. The list has one line per output picture;
    // if it cannot be opened, the count is not compared.
    const int md5Lines = CountLines(testdata::SharedPath("conformance/md5/" + name.substr(0, name.size() - 7) + ".md5"));
    if (md5Lines >= 0) {
      EXPECT_EQ(driver.shown, md5Lines) << pictures << " pictures decoded";
    }
  }
}

}  // namespace
