// Scaling lists of a slice: the fall-back rules of the sequence and picture
// parameter sets, and the field-scan copies for field macroblocks.
#include <cstring>

#include "codec/core/status.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/scaling_lists.h"
#include "codec/syntax/param_sets.h"

// Default lists in zigzag order.
const uint8_t kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
// The inter table serves lists 3..5, as DefaultList shows; like the others it is indexed by zigzag
// position.
const uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const uint8_t kDefault8x8Intra[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                                      23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                                      27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                                      31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const uint8_t kDefault8x8Inter[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                                      21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                                      24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                                      27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Entry k is the field-scan index of the coefficient at zigzag index k: zigzag index 1, the second
// column of the top row, has field index 2. The table is a permutation of 0..15, so a copy that
// writes through it fills the whole field list.
const uint8_t kZigzagToField4x4[16] = {0, 2, 1, 3, 5, 8, 12, 9, 6, 4, 7, 10, 13, 14, 11, 15};
// The same mapping for 8x8 blocks, a permutation of 0..63.
const uint8_t kZigzagToField8x8[64] = {0,  3,  1,  2,  4,  8,  15, 14, 7,  5,  6,  9,  16, 21, 22, 30,
                                       29, 23, 20, 13, 10, 11, 17, 24, 28, 31, 37, 38, 52, 45, 39, 36,
                                       32, 25, 18, 12, 19, 26, 33, 40, 44, 46, 53, 58, 51, 47, 41, 34,
                                       27, 35, 42, 48, 54, 59, 60, 55, 49, 43, 50, 56, 61, 62, 57, 63};

namespace {

// One parameter set's eight lists: 0..5 of 16 entries, 6..7 of 64.
struct ListSet {
  uint8_t l4[6][16];
  uint8_t l8[2][64];
};

// Lists 0..2 are intra 4x4, 3..5 inter 4x4, 6 intra 8x8 and 7 inter 8x8.
const uint8_t *DefaultList(int i) {
  if (i < 6) return i < 3 ? kDefault4x4Intra : kDefault4x4Inter;
  return i == 6 ? kDefault8x8Intra : kDefault8x8Inter;
}

// One index covers both arrays of the set, so index 7 is l8[1].
uint8_t *ListOf(ListSet &s, int i) { return i < 6 ? s.l4[i] : s.l8[i - 6]; }
const uint8_t *ListOf(const ListSet &s, int i) { return i < 6 ? s.l4[i] : s.l8[i - 6]; }
int SizeOf(int i) { return i < 6 ? 16 : 64; }

// Builds a set from one parameter set's flags and lists. `fallback` is the
// set that absent lists 0, 3, 6 and 7 fall back to (null: the defaults).
void BuildListSet(const uint8_t *present, const uint8_t *useDefault, const uint8_t (*parsed4)[16],
                  const uint8_t (*parsed8)[64], const ListSet *fallback, ListSet *out) {
  // Ascending order matters: an absent list may copy its predecessor, which must already be
  // resolved in out.
  for (int i = 0; i < 8; ++i) {
    uint8_t *dst = ListOf(*out, i);
    const int size = SizeOf(i);
    if (present[i]) {
      // For a present list the default flag takes precedence over the parsed entries.
      memcpy(dst, useDefault[i] ? DefaultList(i) : (i < 6 ? parsed4[i] : parsed8[i - 6]), size);
    } else if (i == 0 || i == 3 || i >= 6) {
      memcpy(dst, fallback != nullptr ? ListOf(*fallback, i) : DefaultList(i), size);
    } else {
      // Lists 1, 2, 4 and 5 inherit from the list before them: with list 0 sent and 1 and 2
      // absent, the three end up equal.
      memcpy(dst, ListOf(*out, i - 1), size);
    }
  }
}

}  // namespace

// Resolves the sequence lists first, then the picture lists on top of them, and stores the result
// in the context. A null argument returns kParamErr before anything is written.
int SetUpScalingLists(const SeqParamSet *sps, const PicParamSet *pps, const SliceHeader *sliceHeader,
                      MacroBlockCtx *ctx) {
  if (sps == nullptr || pps == nullptr || sliceHeader == nullptr || ctx == nullptr) return kParamErr;
  MbScalingListGroup &g = ctx->MbScalingLists;
  g.scalingMatrixPresent = pps->pic_scaling_matrix_present_flag || sps->seq_scaling_matrix_present_flag;
  // The weighted path is taken only when some list is not flat: with flat
  // lists the flat rule gives the same values with one 16-bit product per
  // level, so the 8x8 transform alone does not switch the path on.
  g.useScalingPath = 0;
  // The field copies are written only for field pictures and macroblock-adaptive streams;
  // otherwise the field tables keep their old contents.
  const bool fieldCopies = sliceHeader->field_pic_flag || sps->mb_adaptive_frame_field_flag;
  if (!g.scalingMatrixPresent) {
    // Without any matrix each weight is 16, the flat value, and useScalingPath stays 0.
    memset(g.ScalingList4x4, 16, sizeof(g.ScalingList4x4));
    memset(g.ScalingList8x8, 16, sizeof(g.ScalingList8x8));
    if (fieldCopies) {
      memset(g.ScalingList4x4Field, 16, sizeof(g.ScalingList4x4Field));
      memset(g.ScalingList8x8Field, 16, sizeof(g.ScalingList8x8Field));
    }
    return kNoErr;
  }
  ListSet seq, result;
  // Stays null when the sequence sends no matrix, which makes the picture lists fall back to the
  // defaults.
  const ListSet *seqLevel = nullptr;
  if (sps->seq_scaling_matrix_present_flag) {
    BuildListSet(sps->seq_scaling_list_present_flag, sps->UseDefaultScalingMatrixFlag, sps->ScalingList4x4,
                 sps->ScalingList8x8, nullptr, &seq);
    seqLevel = &seq;
  }
  if (pps->pic_scaling_matrix_present_flag) {
    BuildListSet(pps->pic_scaling_list_present_flag, pps->UseDefaultScalingMatrixFlag, pps->ScalingList4x4,
                 pps->ScalingList8x8, seqLevel, &result);
  } else {
    // Here seq is filled: some matrix is present and it is not the picture's, so the sequence flag
    // was set above.
    result = seq;
  }
  memcpy(g.ScalingList4x4, result.l4, sizeof(g.ScalingList4x4));
  memcpy(g.ScalingList8x8, result.l8, sizeof(g.ScalingList8x8));
  // One entry other than 16 is enough. Lists that are sent but hold just 16s leave
  // scalingMatrixPresent set and useScalingPath at 0.
  for (int i = 0; i < 8; ++i) {
    const uint8_t *list = ListOf(result, i);
    for (int k = 0; k < SizeOf(i); ++k)
      if (list[k] != 16) g.useScalingPath = 1;
  }
  // The weights move from zigzag to field order, so that weight k still belongs to level k when
  // the levels come in field scan.
  if (fieldCopies) {
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 16; ++k) g.ScalingList4x4Field[i][kZigzagToField4x4[k]] = g.ScalingList4x4[i][k];
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 64; ++k) g.ScalingList8x8Field[i][kZigzagToField8x8[k]] = g.ScalingList8x8[i][k];
  }
  return kNoErr;
}

const uint8_t *ResidualWeights4x4(const MacroBlockCtx *ctx, uint32_t component) {
  const MbScalingListGroup &lists = ctx->MbScalingLists;
  // Components above 2 share the Cr list. An inter Cr block gets 2 + 3 = 5, an intra Y block 0.
  const uint32_t list = (component > 2 ? 2 : component) + (ctx->mbHeaderPtr->mb_type_table == kMBType_I ? 0 : 3);
  const bool field = ctx->field_pic_flag || ctx->mbFieldMode == 2;
  return field ? lists.ScalingList4x4Field[list] : lists.ScalingList4x4[list];
}

const uint8_t *ResidualWeights8x8(const MacroBlockCtx *ctx) {
  const MbScalingListGroup &lists = ctx->MbScalingLists;
  // Index 0 is list 6 (intra) and index 1 list 7 (inter); the component plays no part.
  const uint32_t list = ctx->mbHeaderPtr->mb_type_table == kMBType_I ? 0 : 1;
  const bool field = ctx->field_pic_flag || ctx->mbFieldMode == 2;
  return field ? lists.ScalingList8x8Field[list] : lists.ScalingList8x8[list];
}
