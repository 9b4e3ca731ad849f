// The boundary-strength routines over a picture's motion field.
#include "codec/loopfilter/boundary_strength.h"
#include "codec/mb/motion_field.h"

BsMotion LoopFilter_MotionOf(const PicMotionField *motion) {
  if (!motion || !motion->mbParts) return {nullptr, 0};
  return {motion->mbParts, motion->numMbSlots};
}

int LoopFilter_ComputeBsMbRows(LoopFilterInfo *info, const PicMotionField *motion, int rowStart, int rowEnd) {
  LoopFilter_ComputeBsRows(info, LoopFilter_MotionOf(motion), false, BsForm::kPortable, 0,
                           static_cast<int>(info->numberOfMbCols), rowStart, rowEnd);
  return 0;
}

void LoopFilter_ComputeBsMbRows_SSE2(LoopFilterInfo *info, const PicMotionField *motion, int colStart, int colEnd,
                                     int rowStart, int rowEnd) {
  LoopFilter_ComputeBsRows(info, LoopFilter_MotionOf(motion), false, BsForm::kSse2, colStart, colEnd, rowStart, rowEnd);
}

// The frame form's SSE2 twin that keeps the portable form's forced intra
// strengths (filter modes and the 8x8 transform still count): the records
// of LoopFilter_ComputeBsMbRows for the columns given.
void LoopFilter_ComputeBsMbRows2_SSE2(LoopFilterInfo *info, const PicMotionField *motion, int colStart, int colEnd,
                                      int rowStart, int rowEnd) {
  LoopFilter_ComputeBsRows(info, LoopFilter_MotionOf(motion), false, BsForm::kSse2ForcedAsPortable, colStart, colEnd,
                           rowStart, rowEnd);
}

int LoopFilter_ComputeBsMbRows_FieldPic(LoopFilterInfo *info, const PicMotionField *motion, int rowStart, int rowEnd) {
  LoopFilter_ComputeBsRows(info, LoopFilter_MotionOf(motion), true, BsForm::kPortable, 0,
                           static_cast<int>(info->numberOfMbCols), rowStart, rowEnd);
  return 0;
}

// The field form treats forced intra strengths like the portable form; only
// the frame form's SSE2 variant differs there.
void LoopFilter_ComputeBsMbRows_FieldPic_SSE2(LoopFilterInfo *info, const PicMotionField *motion, int colStart,
                                              int colEnd, int rowStart, int rowEnd) {
  LoopFilter_ComputeBsRows(info, LoopFilter_MotionOf(motion), true, BsForm::kSse2, colStart, colEnd, rowStart, rowEnd);
}

int LoopFilter_ComputeBsMbRows_Mbaff(LoopFilterInfo *info, const PicMotionField *motion, int rowStart, int rowEnd) {
  LoopFilter_ComputeBsRowsMbaff(info, LoopFilter_MotionOf(motion), rowStart, rowEnd);
  return 0;
}
