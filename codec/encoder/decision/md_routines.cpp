/*
 * Fills in candidate records before they are costed and reads single values out of the decision's
 * tables. The intra setters build on each other's fields, so the order of their writes matters,
 * while the vector helpers unpack, compare and repack without touching any state.
 */
#include "codec/encoder/decision/md_routines.h"

#include <algorithm>
#include <cstring>

#include "codec/core/frame_motion_info.h"
#include "codec/core/texture_stats.h"
#include "codec/encoder/context/mb_slice_ctx.h"
#include "codec/mb/mb_types.h"
#include "codec/motion/intra_mode_availability.h"
#include "jvtlib/params.h"

void SetIntraModesUnavailable(uint8_t modes[16]) { std::memset(modes, kIntraModeUnavailable, 16); }

void SetIntraCandidateValidity(MbModeCandidate *c, bool top, bool left, bool topLeft) {
  c->valid = c->mbHeader.mb_type == kMBTypeIndex_I_NxN
                 ? 1
                 : (IsIntra16x16ModeAvailable(c->mbPredInfo.Intra16x16PredMode, top, left, topLeft) != 0);
}

void SetIntraCandidateType(MbModeCandidate *c, uint8_t index, uint8_t transform8x8, const jvtLibParams *p) {
  c->mbHeader.mb_type_table = kMBType_I;
  c->mbHeader.mb_type = index;
  c->mbHeader.transform_size_8x8_flag = transform8x8;
  c->mbInfo.mbParts = c->motionParts;
  // The type fields are set before this call, which takes the header, and the Intra16x16 mode
  // after it, so the mode given here is the one that stays.
  SetPredInfo(0, p->alphaOrMonoEncode != 1 ? 1 : 0, &c->mbHeader, &c->mbPredInfo);
  if (index != 0) c->mbPredInfo.Intra16x16PredMode = index;
}

void SetIntraCandidateQp(MbModeCandidate *c, uint8_t qp, int8_t qpDelta, double lambda, double weight, bool cabac,
                         uint8_t chromaMode, const uint32_t *modes) {
  c->mbHeader.mb_qp_delta = qpDelta;
  c->mbHeader.QPY = qp;
  c->lambda = lambda;
  c->decodeCostWeight = weight;
  ResetMbCandidate(cabac, &c->mbInfo);
  c->mbPredInfo.intra_chroma_pred_mode = chromaMode;
  // The modes are copied after the reset, which would otherwise wipe them.
  if (modes != nullptr)
    for (int i = 0; i < 16; ++i) c->mbInfo.intraPredModes[i] = uint8_t(modes[i]);
}

void SetCandidateQp(MbModeCandidate *c, uint8_t qp, int8_t qpDelta, double lambda) {
  c->mbHeader.mb_qp_delta = qpDelta;
  c->mbHeader.QPY = qp;
  c->lambda = lambda;
  c->mbInfo.mbParts = c->motionParts;
}

RdCost GetDecisionInterCost(const MbDecisionInfo *d) { return d->interCost; }

uint32_t GetBlockActivity(const TextureStats *t, uint32_t i) { return t->blockActivity[i]; }

// List 1, shape 2, partition 1 reads word 12 + 6 + 1 = 19.
void GetShapeListWord(const uint32_t *words, uint32_t list, uint32_t shape, uint32_t partition, uint32_t *out) {
  *out = words[ShapeListIndex(list, shape, partition)];
}

// Two lists are 24 words, so list 0, shape 2, partition 1 reads word 31.
void GetShapeListWordPlus2(const uint32_t *words, uint32_t list, uint32_t shape, uint32_t partition,
                           uint32_t *out) {
  *out = words[ShapeListIndex(list + 2, shape, partition)];
}

namespace {

// The cast to 16 bits stops a negative x from spilling its sign into y: (-1, 2) packs to
// 0x0002FFFF.
PackedMv PackComponents(int16_t x, int16_t y) { return PackedMv(uint16_t(x)) | (PackedMv(uint16_t(y)) << 16); }
int16_t XOf(PackedMv v) { return int16_t(v & 0xFFFF); }
int16_t YOf(PackedMv v) { return int16_t(v >> 16); }

}  // namespace

// The result may equal neither input: (3, -5) and (-2, 7) give (-2, -5).
PackedMv PackedMvMin(PackedMv a, PackedMv b) {
  return PackComponents(std::min(XOf(a), XOf(b)), std::min(YOf(a), YOf(b)));
}

PackedMv PackedMvMax(PackedMv a, PackedMv b) {
  return PackComponents(std::max(XOf(a), XOf(b)), std::max(YOf(a), YOf(b)));
}
