#include "codec/encoder/precompute_motion.h"

#include "codec/core/frame.h"
#include "codec/decoder/buf_mgt.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/decision/md_lambda.h"
#include "codec/encoder/decision/mode_decision.h"
#include "codec/encoder/slice_jobs.h"
#include "codec/mb/mb_types.h"
#include "codec/motion/frame_motion.h"
#include "codec/motion/frame_search.h"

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
  // The picture's texture root: a textured non-reference picture searches
  // with a larger lambda.
  const double lambda = ComputeModeDecisionLambda(int8_t(qp), pic->textureStats.textureRoot, !pic->isReference);
  const uint32_t range = core->mvRange < 0 ? 0 : (core->mvRange > 2047 ? 2047 : uint32_t(core->mvRange));
  Frame *refL0 = FirstOf(lists->refFrameList0, lists->numRefIdxL0);
  Frame *refL1 = b ? FirstOf(lists->refFrameList1, lists->numRefIdxL1) : nullptr;
  if (core->interDecision == 1) {
    // The fast inter decision: one integer 16x16 motion per macroblock and
    // the largest reference index worth keeping per list, which the
    // slices' active lists are cut to.
    const FrameSearchRefLists refLists = {{lists->refFrameList0, lists->refFrameList1},
                                          {uint32_t(lists->numRefIdxL0 > 0 ? lists->numRefIdxL0 : 0),
                                           uint32_t(b && lists->numRefIdxL1 > 0 ? lists->numRefIdxL1 : 0)}};
    RunFrameMotionSearch(core->threadPool, 0, int32_t(range), lambda, refL0, refL1, pic, &refLists);
    // The macroblock decision takes its frame motion from the
    // precompressor's analysis of the source frame; a picture without one
    // (no precompressor motion, or a field) is analysed here, or every
    // macroblock would be coded intra.
    if (core->precompMotion && !pic->isFieldPicture) return;
  }
  AnalyseFrameMotion(core->threadPool, range, refL0, refL1, MotionLambdaInt(lambda), pic, &pic->motionInfo);
}
