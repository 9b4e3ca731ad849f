/*
 * Hands a slice's scaling lists to both the reconstruction and the quantiser. A local copy of the
 * sequence set, its 8x8 lists reordered, goes to SetUpScalingLists, while the mode decision gets
 * pointers into core->sps. Those pointers stay usable only as long as the core does.
 */
#include "codec/encoder/slice_scaling_lists.h"

#include <cstring>

#include "codec/core/status.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/decision/mode_decision.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/scaling_lists.h"
#include "codec/syntax/ps_writer.h"

namespace {

bool IsFlat(const uint8_t *list, int count) {
  for (int k = 0; k < count; ++k)
    if (list[k] != 16) return false;
  return true;
}

}  // namespace

int SetUpSliceScalingLists(const EncoderCore *core, const SliceHeader *sh, MacroBlockCtx *mb, ModeDecisionState *s) {
  if (!core || !sh || !mb || !s) return kParamErr;
  const SeqParamSet &sps = core->sps;
  // Cleared before any later return, so no weights of an earlier slice survive a flat or failed
  // setup.
  s->quantWeights8x8[0] = s->quantWeights8x8[1] = nullptr;
  if (!sps.seq_scaling_matrix_present_flag && !core->pps.pic_scaling_matrix_present_flag)
    return SetUpScalingLists(&sps, &core->pps, sh, mb);
  // The decoder's order: the 4x4 lists are kept in stream order already.
  SeqParamSet levelOrder = sps;
  for (int i = 0; i < 2; ++i) ReorderScalingList8x8ToZigzag(sps.ScalingList8x8[i], levelOrder.ScalingList8x8[i], 6 + i);
  const int status = SetUpScalingLists(&levelOrder, &core->pps, sh, mb);
  if (status != kNoErr) return status;
  for (int i = 0; i < 2; ++i)
    if (!IsFlat(sps.ScalingList8x8[i], 64)) s->quantWeights8x8[i] = sps.ScalingList8x8[i];
  return kNoErr;
}
