// Picture order count of each decoded picture for the three
// pic_order_cnt_type values. The "previous picture" state lives in the GOP
// record, so a new GOP (IDR or memory_management_control_operation 5) starts
// it at zero.
#include <cstdio>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/buf_mgt.h"

namespace {

bool IsIdr(const SliceHeader *sh) { return sh->nal_unit_type == 5; }

// Stores the picture's counts; a field leaves its own count only.
void StoreFieldCounts(Gop *gop, const SliceHeader *sh, int32_t top, int32_t bottom) {
  if (!sh->field_pic_flag) {
    gop->TopFieldOrderCnt = top;
    gop->BottomFieldOrderCnt = bottom;
    gop->POC = top < bottom ? top : bottom;
  } else if (!sh->bottom_field_flag) {
    gop->TopFieldOrderCnt = top;
    gop->POC = top;
  } else {
    gop->BottomFieldOrderCnt = bottom;
    gop->POC = bottom;
  }
}

bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// FrameNumOffset of types 1 and 2 (0 for an IDR).
int64_t FrameNumOffset(const SeqParamSet *sps, const Gop *gop, const SliceHeader *sh) {
  if (IsIdr(sh)) return 0;
  int64_t offset = gop->prevFrameNumOffset;
  if (static_cast<uint32_t>(sh->frame_num) < gop->prevFrameNum) offset += sps->MaxFrameNum;
  return offset;
}

// Prev state of types 1 and 2 after a picture.
void UpdateFrameNumState(Gop *gop, const SliceHeader *sh, int64_t frameNumOffset) {
  if (gop->mmco5Flag) {
    gop->prevFrameNumOffset = 0;
    gop->prevFrameNum = 0;
  } else {
    gop->prevFrameNumOffset = static_cast<int32_t>(frameNumOffset);
    gop->prevFrameNum = static_cast<uint32_t>(sh->frame_num);
  }
}

// Types 1 and 2: an IDR must have frame_num 0; otherwise POC 0 and the
// state moves on as after any picture.
bool IdrWithFrameNum(Gop *gop, const SliceHeader *sh, const char *function, const char *type) {
  if (!IsIdr(sh) || sh->frame_num == 0) return false;
  DebugFprintf(stderr, "{%s} ERROR:  frame_num != 0 in IDR picture %s; JVT_NOT_SUPPORTED_YET, will bail ... \n", function,
               type);
  gop->POC = 0;
  UpdateFrameNumState(gop, sh, 0);
  return true;
}

}  // namespace

int DecodePicOrderCountType0(const SeqParamSet *sps, Gop *gop, const SliceHeader *sh) {
  if (IsIdr(sh)) {
    if (sh->frame_num != 0) {
      DebugFprintf(stderr, "{DecodePicOrderCountType0} ERROR:  frame_num != 0 in IDR picture POC0; will bail ... \n");
      return kErrBadStream;
    }
    // The smaller field order count of an IDR frame is 0: with the bottom
    // field first, delta_pic_order_cnt_bottom is negative and the top count
    // above 0. Only a bottom count below 0 is refused.
    if (!sh->field_pic_flag && int64_t(sh->pic_order_cnt_lsb) + sh->delta_pic_order_cnt_bottom < 0) {
      DebugFprintf(stderr,
                   "{DecodePicOrderCountType0} ERROR:  delta_pic_order_cnt_bottom<0 in IDR picture POC0; will bail "
                   "... \n");
      return kErrBadStream;
    }
    // An IDR counts from zero; its pic_order_cnt_lsb still places it, so
    // that the distances to the pictures after it stay right.
    gop->prevPicOrderCntMsb = 0;
    gop->prevPicOrderCntLsb = 0;
  }
  const int64_t maxLsb = sps->MaxPicOrderCntLsb;
  const int64_t lsb = sh->pic_order_cnt_lsb;
  const int64_t prevLsb = gop->prevPicOrderCntLsb;
  int64_t msb = gop->prevPicOrderCntMsb;
  if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
    msb += maxLsb;
  } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
    msb -= maxLsb;
  }
  const int64_t t = msb + lsb;
  const int64_t bottom = sh->field_pic_flag ? t : t + sh->delta_pic_order_cnt_bottom;
  if (!FitsInt32(msb) || !FitsInt32(t) || !FitsInt32(bottom)) {
    DebugFprintf(stderr, "{DecodePicOrderCountType0} ERROR:  POC beyond 32 bits, will bail ... \n");
    return kErrBadStream;
  }
  StoreFieldCounts(gop, sh, static_cast<int32_t>(t), static_cast<int32_t>(bottom));
  if (sh->nal_ref_idc != 0) {
    if (gop->mmco5Flag) {
      // The picture's counts are taken relative to its own POC; what a top
      // field or frame leaves is its top count after that shift.
      gop->prevPicOrderCntMsb = 0;
      gop->prevPicOrderCntLsb = (sh->field_pic_flag && sh->bottom_field_flag) ? 0 : gop->TopFieldOrderCnt - gop->POC;
    } else {
      gop->prevPicOrderCntMsb = static_cast<int32_t>(msb);
      gop->prevPicOrderCntLsb = static_cast<int32_t>(lsb);
    }
  }
  return kNoErr;
}

int DecodePicOrderCountType1(const SeqParamSet *sps, Gop *gop, const SliceHeader *sh) {
  int status = kNoErr;
  if (IdrWithFrameNum(gop, sh, "DecodePicOrderCountType1", "POC1")) return kErrBadStream;
  const int64_t frameNumOffset = FrameNumOffset(sps, gop, sh);
  const int64_t n = sps->num_ref_frames_in_pic_order_cnt_cycle;
  const bool isRef = sh->nal_ref_idc != 0;
  int64_t absFrameNum = n != 0 ? frameNumOffset + sh->frame_num : 0;
  if (!isRef && absFrameNum > 0) absFrameNum -= 1;
  int64_t expected = 0;
  if (absFrameNum > 0 && n > 0 && n <= 255) {
    int64_t cycleSum = 0;
    for (int64_t i = 0; i < n; i++) cycleSum += sps->offset_for_ref_frame[i];
    const int64_t cycles = (absFrameNum - 1) / n;
    const int64_t inCycle = (absFrameNum - 1) % n;
    // A cycle sum reaches 255 x 2^31 and the cycle count 2^32: the product
    // is checked before it can leave 64 bits.
    if (__builtin_mul_overflow(cycles, cycleSum, &expected) || expected > INT32_MAX * 2LL ||
        expected < INT32_MIN * 2LL) {
      DebugFprintf(stderr, "{DecodePicOrderCountType1} ERROR:  POC beyond 32 bits, will bail ... \n");
      UpdateFrameNumState(gop, sh, FitsInt32(frameNumOffset) ? frameNumOffset : 0);
      return kErrBadStream;
    }
    for (int64_t i = 0; i <= inCycle; i++) expected += sps->offset_for_ref_frame[i];
  }
  if (!isRef) expected += sps->offset_for_non_ref_pic;
  int64_t top = expected + sh->delta_pic_order_cnt[0];
  int64_t bottom = top + sps->offset_for_top_to_bottom_field + sh->delta_pic_order_cnt[1];
  if (sh->field_pic_flag && sh->bottom_field_flag) bottom = expected + sps->offset_for_top_to_bottom_field + sh->delta_pic_order_cnt[0];
  if (sh->field_pic_flag && !sh->bottom_field_flag) bottom = top;
  if (!FitsInt32(top) || !FitsInt32(bottom) || !FitsInt32(frameNumOffset)) {
    DebugFprintf(stderr, "{DecodePicOrderCountType1} ERROR:  POC beyond 32 bits, will bail ... \n");
    UpdateFrameNumState(gop, sh, FitsInt32(frameNumOffset) ? frameNumOffset : 0);
    return kErrBadStream;
  }
  StoreFieldCounts(gop, sh, static_cast<int32_t>(top), static_cast<int32_t>(bottom));
  if (IsIdr(sh) && gop->POC != 0) {
    DebugFprintf(stderr, "{DecodePicOrderCountType1} ERROR:  picOrderCnt != 0 in IDR picture POC1;  will bail ... \n");
    status = kErrBadStream;
  }
  UpdateFrameNumState(gop, sh, frameNumOffset);
  return status;
}

int DecodePicOrderCountType2(const SeqParamSet *sps, Gop *gop, const SliceHeader *sh) {
  if (IdrWithFrameNum(gop, sh, "DecodePicOrderCountType2", "POC2")) return kErrUnsupported;
  const int64_t frameNumOffset = FrameNumOffset(sps, gop, sh);
  int64_t temp = 0;
  if (!IsIdr(sh)) {
    temp = 2 * (frameNumOffset + sh->frame_num);
    if (sh->nal_ref_idc == 0) temp -= 1;
  }
  if (!FitsInt32(temp) || !FitsInt32(frameNumOffset)) {
    DebugFprintf(stderr, "{DecodePicOrderCountType2} ERROR:  POC beyond 32 bits, will bail ... \n");
    UpdateFrameNumState(gop, sh, 0);
    return kErrBadStream;
  }
  StoreFieldCounts(gop, sh, static_cast<int32_t>(temp), static_cast<int32_t>(temp));
  UpdateFrameNumState(gop, sh, frameNumOffset);
  return kNoErr;
}

int DecodePicOrderCount(const SeqParamSet *sps, Gop *gop, const SliceHeader *sh) {
  int status;
  switch (sps->pic_order_cnt_type) {
    case 0: status = DecodePicOrderCountType0(sps, gop, sh); break;
    case 1: status = DecodePicOrderCountType1(sps, gop, sh); break;
    case 2: status = DecodePicOrderCountType2(sps, gop, sh); break;
    default:
      DebugFprintf(stderr, "{DecodePicOrderCount} ERROR:  Bad POC value, will bail ... \n");
      return kErrBadInput;
  }
  gop->mmco5Flag = 0;
  if (sh->field_pic_flag) {
    if (sh->bottom_field_flag) {
      gop->TopFieldOrderCnt = kFrameNoFieldOrderCnt;
    } else {
      gop->BottomFieldOrderCnt = kFrameNoFieldOrderCnt;
    }
  }
  return status;
}
