#include "codec/encoder/precompute_motion.h"

#include "codec/core/frame.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/md_lambda.h"
#include "codec/encoder/mode_decision.h"
#include "codec/encoder/slice_jobs.h"
#include "codec/mb/mb_types.h"
#include "codec/motion/frame_motion.h"

namespace {

Frame *FirstOf(Frame *const *list, int32_t count) { return count > 0 ? list[0] : nullptr; }

}  // namespace

void CompPrecomputeMotion(EncoderCore *core, BufMgtRefLists *lists) {
  Frame *pic = core ? core->currPic : nullptr;
  if (!pic || !lists || pic->isIdr || core->fasterSP || IsISliceType(pic->sliceType)) return;
  const EncoderSliceContextPool &contexts = core->sliceContextPool;
  if (contexts.count > 0 && contexts.contexts && contexts.contexts[0].modeDecision.forceIntraInPB) return;
  const bool b = IsBSliceType(pic->sliceType);
  int32_t qp = b ? core->lastBQp : core->lastPQp;
  if (qp <= 0) qp = b ? core->bQp : core->pQp;
  if (qp < 0) qp = 0;
  if (qp > 51) qp = 51;
  const double lambda = ComputeModeDecisionLambda(int8_t(qp), 0, !pic->isReference);
  const uint32_t range = core->mvRange < 0 ? 0 : (core->mvRange > 2047 ? 2047 : uint32_t(core->mvRange));
  Frame *refL0 = FirstOf(lists->refFrameList0, lists->numRefIdxL0);
  Frame *refL1 = b ? FirstOf(lists->refFrameList1, lists->numRefIdxL1) : nullptr;
  AnalyseFrameMotion(core->threadPool, range, refL0, refL1, MotionLambdaInt(lambda), pic, &pic->motionInfo);
}
