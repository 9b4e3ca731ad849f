// Slice tasks of one picture build their lists at the same time while the
// pull side looks for output; the store's lock keeps the shared records
// consistent (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/frame_pool.h"
#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"

namespace {

// Zeroing first means the header fields not set here, such as the marking and list reordering
// flags, read as off.
SliceHeader Header(int nalType, int sliceType, int frameNum, int lsb, int field, int bottom) {
  SliceHeader sh;
  std::memset(&sh, 0, sizeof(sh));
  sh.nal_unit_type = nalType;
  sh.nal_ref_idc = 1;
  sh.slice_type = sliceType;
  sh.frame_num = frameNum;
  sh.pic_order_cnt_lsb = lsb;
  sh.field_pic_flag = field;
  sh.bottom_field_flag = bottom;
  return sh;
}

TEST(BufMgtThreads, SliceListsOfOnePictureBuildConcurrently) {
  SeqParamSet sps;
  std::memset(&sps, 0, sizeof(sps));
  sps.MaxFrameNum = 16;
  sps.MaxPicOrderCntLsb = 256;
  sps.num_ref_frames = 4;
  sps.frame_mbs_only_flag = 0;
  sps.pic_width_in_mbs_minus1 = 1;
  BlockPool blocks;
  ASSERT_EQ(BlockPoolInit(&blocks), 0);
  FramePool pool;
  std::memset(&pool, 0, sizeof(pool));
  ASSERT_EQ(FramePoolInit(&pool, 8, 32, 32, kStructure_FieldPictures, 1, 1, &blocks), 0);
  BufMgt bm;
  std::memset(&bm, 0, sizeof(bm));
  ASSERT_EQ(BufMgtInit(&sps, &bm), kNoErr);

  // Field pairs and frames in turn, so that every picture switches the
  // form of the references.
  uint32_t sample = 0;
  for (int pic = 0; pic < 24; pic++) {
    const bool field = pic % 3 != 0;
    // Runs 0, 1, 1, 2, 2 and so on up to 12 for picture 23, which stays below MaxFrameNum 16, so
    // frame_num does not wrap here.
    const int fn = pic == 0 ? 0 : (pic + 1) / 2;
    for (int part = 0; part < (field ? 2 : 1); part++) {
      SliceHeader sh = Header(pic == 0 && part == 0 ? 5 : 1, pic == 0 ? 2 : 0, fn, 4 * pic + part, field, part);
      Frame *cur = nullptr;
      bm.picturePending = 1;
      // Runs before any thread of this pass exists, so a failing assertion can return without
      // destroying a joinable thread.
      ASSERT_EQ(BufMgtDecoPerPic(&sps, &sh, &pool, &bm, &cur, kStructure_FieldPictures, 0, 0, sample), kNoErr);
      std::atomic<int> failures{0};
      std::vector<std::thread> slices;
      // Picture 0 is intra and has no reference, so the list check below would count it as a
      // failure.
      for (int t = 0; t < 4 && pic > 0; t++) {
        // Each thread gets its own copy of the header; the rest is captured by reference and must
        // outlive the joins below.
        slices.emplace_back([&, sh]() {
          for (int k = 0; k < 20; k++) {
            BufMgtRefLists lists;
            if (BufMgtDecoPerSlice(&sh, &bm, &lists, cur) != kNoErr || !lists.refFrameList0[0]) failures++;
          }
        });
      }
      std::thread pull([&]() {
        for (int k = 0; k < 20; k++) {
          BufMgtGetDecodedPicturePtr(&bm, sample, 1, 0, 0, 0);
          // For sample 0 the unsigned subtraction gives 4294967295, an id that no picture here
          // carries.
          BufMgtReinstate(&bm, sample - 1);
        }
      });
      // Both joins come before the completion flags and recycling, so those steps run on one
      // thread.
      for (std::thread &t : slices) t.join();
      pull.join();
      EXPECT_EQ(failures.load(), 0) << "picture " << pic;
      cur->isComplete = 1;
      // A dummy field gets no pass of its own, so it completes with its frame; a real second field
      // is completed in its own pass.
      if (cur->pairedField && cur->pairedField->pixels.isDummyPairedField) cur->pairedField->isComplete = 1;
      ASSERT_EQ(BufMgtRecycleDisplayedFrames(&bm), kNoErr);
    }
    // Advances once per picture, so both fields of a pair share one sample id.
    sample++;
  }
  BufMgtDispose(&bm);
  FramePoolDispose(&pool);
  BlockPoolFree(&blocks);
}

}  // namespace
