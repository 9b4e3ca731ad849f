// Macroblock positioning of the slice bodies: SetCurrentMb gives the column
// and row of any address whatever position the context held before (the
// macroblock just decoded, one of another slice or picture, or none).
#include "codec/decoder/slice_body.h"

#include <gtest/gtest.h>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/decoder/deco_context.h"
#include "codec/mb/motion_field.h"
#include "tests/common/twin.h"

namespace {

TEST(SetCurrentMb, EveryAddressFromAnyEarlierPosition) {
  BlockPool pool{};
  ASSERT_EQ(0, BlockPoolInit(&pool));
  twin::Rng rng(4242);
  for (uint32_t width : {1u, 2u, 5u, 80u}) {
    const uint32_t height = 4, total = width * height;
    SliceDec *dec = nullptr;
    ASSERT_EQ(0, NewSliceDec(width, 0, &dec));
    PicMotionField *field = nullptr;
    ASSERT_EQ(0, PicMotionFieldInit(&field, 16 * width, 16 * height, 1, 0, &pool));
    Frame frame{};
    frame.motionField = field;
    MacroBlockCtx *ctx = &dec->macroBlock;
    ctx->currPic = &frame;
    ctx->mbHeaderPtr = &dec->mbHeader;
    uint32_t addr = 0;
    for (int i = 0; i < 600; ++i) {
      switch (rng.Range(0, 3)) {
        case 0:  // a jump: a new slice or a skipped area
          addr = rng.Range(0, int(total) - 1);
          break;
        case 1:  // a stale or damaged position in the context
          ctx->mbx = rng.Range(-3, int(width) + 3);
          ctx->mby = rng.Range(-3, int(height) + 3);
          break;
        default:
          break;
      }
      ctx->CurrMbAddr = int32_t(addr);
      uint32_t x = 99, y = 99;
      ASSERT_EQ(0, SetCurrentMb(2 * width, width, &x, &y, dec, 0));
      ASSERT_EQ(addr % width, x) << width << " " << addr;
      ASSERT_EQ(addr / width, y) << width << " " << addr;
      EXPECT_EQ(int32_t(x), ctx->mbx);
      EXPECT_EQ(int32_t(y), ctx->mby);
      EXPECT_EQ(addr, ctx->currMbInfo->mbAddr);
      EXPECT_EQ(&dec->mbInfoRowCur[x], ctx->currMbInfo);
      addr = (addr + 1) % total;  // usually the next macroblock
    }
    PicMotionFieldFree(field);
    AlignedFree16(dec->mbInfoRows[0]);
    AlignedFree16(dec->mbInfoRows[1]);
    AlignedFree16(dec->macroBlock.mbCoefBuf);
    AlignedFree16(dec);
  }
  BlockPoolFree(&pool);
}

}  // namespace
