// The decoder's intra reconstruction of a macroblock: luma I_NxN with the 4x4
// and the 8x8 transform, and chroma. Mode derivation, sample addressing in
// frame, field and MBAFF pictures, and the constrained-intra corrections.
//
// Block offsets are formed as 4 x + 4 y x pitch in pointer-sized arithmetic,
// so pictures of any width address correctly.
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"
#include "codec/mb/mb_context.h"

namespace {

// Rebuilds one intra macroblock directly in the current picture. For luma, a placement call gives
// the first sample and the pitch, SetUpNeighbours condenses the neighbouring macroblocks into an
// availability code and mode sources, and a loop then derives each block's mode, predicts it and
// adds the residual. Later blocks read the samples and mode bytes that earlier ones wrote, so the
// loop order is fixed and neighbouring macroblocks must be finished first. The chroma entry points
// only locate the macroblock and pass the work to routines that take a plain pointer and pitch.
constexpr int kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
// Together with kBlkX this maps a block in decoding order to its column and row in units of four
// samples: block 6 is at column 2, row 1, so 8 samples right and 4 down.
constexpr int kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

bool IsInter(const MbInfo *mb) {
  // The 4x4 path writes only bytes 0 to 15 and the 8x8 path only bytes from 16 on, so a macroblock
  // counts as inter only when both halves carry the marker.
  return mb->intraPredModes[0] == kModeByteNotIntra && mb->intraPredModes[16] == kModeByteNotIntra;
}

const uint8_t *ModeSource(const MbInfo *mb) {
  if (!mb) return nullptr;
  // Picks the half that matches the neighbour's own transform size. The 8x8 half repeats each mode
  // four times, so the same 4x4 block index works on either half.
  return mb->transform8x8 ? mb->intraPredModes + 16 : mb->intraPredModes;
}

// Availability code, variant and the sources of neighbouring modes.
struct NeighbourSetup {
  // Bits 8, 4, 2 and 1 stand for left, top, top-right and top-left. The low four bits of an
  // availability table row are this code, and the block loops may change it for the lower left
  // blocks.
  uint32_t code;
  int variant;
  bool constrained;
  // Null where the neighbour is absent, which makes the predicted mode DC. srcA2 belongs to the
  // second macroblock of the left pair.
  const uint8_t *srcA, *srcB, *srcA2;
  bool leftFrameForField;  // field MB of an MBAFF pair whose left pair is frame coded
};

NeighbourSetup SetUpNeighbours(const MacroBlockCtx *mb) {
  NeighbourSetup n{};
  n.constrained = mb->mbPredInfoPtr && (mb->mbPredInfoPtr->constrained_intra_pred_flag & 1);
  // Constrained intra prediction treats an inter neighbour as if it were absent. With left, top
  // and top-left usable but no top-right, the code becomes 8 + 4 + 1 = 13.
  auto present = [&](const MbInfo *m) { return m && !(n.constrained && IsInter(m)); };
  n.code = (present(mb->mbA) ? 8u : 0u) | (present(mb->mbB) ? 4u : 0u) | (present(mb->mbC) ? 2u : 0u) |
           (present(mb->mbD) ? 1u : 0u);
  n.variant = Neighbour4x4Variant(mb);
  n.srcA = ModeSource(mb->mbA);
  n.srcB = ModeSource(mb->mbB);
  n.srcA2 = ModeSource(mb->mbA2);
  n.leftFrameForField = mb->mbA && mb->mbFieldMode == 2 && !mb->mbA->cabacSEInfo.mb_field_decoding_flag;
  // A frame macroblock beside a field pair also reads the pair's bottom
  // macroblock's samples: with constrained intra an inter bottom macroblock
  // makes the left column unavailable.
  if ((n.variant == 2 || n.variant == 3) && n.constrained && (n.code & 8) && mb->mbA2 && IsInter(mb->mbA2))
    n.code &= ~8u;
  return n;
}

}  // namespace

namespace {

// One macroblock's first sample and row pitch in a plane whose macroblocks
// are mbRows rows high (16 luma, 8 chroma) and 16 bytes wide.
void Placement(const MacroBlockCtx *mb, uint8_t *planeOrigin, intptr_t rb, intptr_t mbRows, uint8_t **origin,
               intptr_t *pitch) {
  const FramePixels &fp = mb->currPic->pixels;
  const intptr_t mbx = mb->mbx, mby = mb->mby;
  // A field picture skips the other field's rows, hence the doubled pitch.
  if (mb->field_pic_flag && fp.fieldCapable) {
    *pitch = 2 * rb;
    intptr_t off = 16 * mbx + mby * (fp.isFieldForm ? 2 * mbRows : mbRows) * rb;
    // The bottom field starts one stored row below the top field, so the two interleave.
    if (mb->bottom_field_flag) off += rb;
    *origin = planeOrigin + off;
    return;
  }
  if (mb->mbFieldMode == 0) {
    *pitch = rb;
    *origin = planeOrigin + 16 * mbx + mbRows * rb * mby;
    return;
  }
  // The fallback to 1 keeps the divisions below defined when the width is zero.
  const intptr_t w = mb->PicWidthInMbs ? mb->PicWidthInMbs : 1;
  // Addresses run through both macroblocks of a pair before the next column. With a width of 10,
  // address 47 gives pair row 2 and remainder 7, thus column 3, bottom macroblock.
  const intptr_t pair = mb->CurrMbAddr / (2 * w), r = mb->CurrMbAddr % (2 * w);
  const intptr_t bottom = r & 1, column = r >> 1;
  // A frame macroblock at the bottom of its pair starts mbRows rows down, a field one only a
  // single row down with doubled pitch. For luma address 47 at width 10 that is row 80 against row
  // 65.
  if (mb->mbFieldMode == 1) {
    *pitch = rb;
    *origin = planeOrigin + 16 * column + (2 * mbRows * pair + mbRows * bottom) * rb;
  } else {
    *pitch = 2 * rb;
    *origin = planeOrigin + 16 * column + (2 * mbRows * pair + bottom) * rb;
  }
}

}  // namespace

void GetIntraLumaPlacement(const MacroBlockCtx *mb, uint8_t **origin, intptr_t *pitch) {
  const FramePixels &fp = mb->currPic->pixels;
  Placement(mb, fp.yOrigin, fp.yRowBytes, 16, origin, pitch);
}

// Cb and Cr bytes are interleaved, so a chroma macroblock is as wide in bytes as a luma one but
// half as high.
void GetIntraChromaPlacement(const MacroBlockCtx *mb, uint8_t **origin, intptr_t *pitch) {
  const FramePixels &fp = mb->currPic->pixels;
  Placement(mb, fp.uvOrigin, fp.uvRowBytes, 8, origin, pitch);
}

namespace {

// simd selects the SSE2 prediction kernels; both forms make the MBAFF
// constrained-intra corrections, so they agree on every macroblock.
void ReconIntra4x4(MacroBlockCtx *mb, const int16_t *residual, bool simd) {
  uint8_t *s0;
  intptr_t R;
  GetIntraLumaPlacement(mb, &s0, &R);
  // Kept as a changeable copy because the loop rewrites n.code for the lower left blocks.
  NeighbourSetup n = SetUpNeighbours(mb);
  const MbPredInfo *pi = mb->mbPredInfoPtr;
  uint8_t *cur = mb->currMbInfo->intraPredModes;
  for (int k = 0; k < 16; ++k) {
    // Bit 0 of a table byte selects this macroblock and the bits above it give the block index.
    // For block 0 of a frame macroblock, 0x0A means block 5 of the left macroblock.
    const uint8_t a = Neighbour4x4Table[n.variant][0][k];
    const uint8_t b = Neighbour4x4Table[n.variant][1][k];
    const uint8_t *upper = (b & 1) ? cur : n.srcB;
    // In a field macroblock beside a frame pair, field rows 8 to 15 lie next to frame rows 16 to
    // 31, so blocks 8 and 10 take their left mode from the pair's second macroblock.
    const uint8_t *left = (a & 1) ? cur : ((mb->mbA && k > 7 && n.leftFrameForField) ? n.srcA2 : n.srcA);
    uint32_t predicted = kIntraPredDC;
    uint8_t mA = 0;
    if (upper && left) {
      mA = left[(a >> 1) & 15];
      const uint8_t mB = upper[(b >> 1) & 15];
      // Under constrained intra a mode byte with bit 0x20 on either side leaves DC in place;
      // otherwise the smaller of the two modes wins.
      if (!(n.constrained && ((mA | mB) & 0x20))) predicted = (mA & 15u) < (mB & 15u) ? (mA & 15u) : (mB & 15u);
    }
    // The lower blocks of a field macroblock beside a frame pair take their
    // left samples from the pair's bottom macroblock.
    if (mb->mbA && n.leftFrameForField && k > 7 && !(a & 1) && n.constrained && left)
      n.code = (mA & 0x20) ? (n.code & ~8u) : (n.code | 8u);
    const uint8_t *av = IntraAvail4x4Table_SSE2[16 * k + n.code];
    uint32_t mode = predicted;
    if (!pi->prev_intra4x4_pred_mode_flag[k]) {
      const uint32_t rem = pi->rem_intra4x4_pred_mode[k];
      // The coded remainder skips the predicted mode: with 2 predicted, 1 stays 1 and 2 becomes 3.
      mode = rem < predicted ? rem : rem + 1;
    }
    // Stores the derived mode and not the DC fallback chosen below, because later blocks predict
    // from the derived one.
    cur[k] = static_cast<uint8_t>(mode);
    alignas(16) int16_t block[16];
    // The residual is a 16-wide raster, so block 6 starts at 64 + 8 = 72. Its four rows are packed
    // together because the kernels expect 16 consecutive values.
    const int16_t *res = residual + 64 * kBlkY[k] + 4 * kBlkX[k];
    for (int y = 0; y < 4; ++y) std::memcpy(block + 4 * y, res + 16 * y, 4 * sizeof(int16_t));
    uint8_t *s = s0 + 4 * kBlkX[k] + 4 * kBlkY[k] * R;
    if (mode > 8) continue;  // rem 7 against predicted 8 cannot reach here; kept for safety
    const uint32_t used = IntraNxNModeOrDc(mode, av);
    if (simd)
      kIntraPred4x4Kernels_SSE2[used](s, static_cast<uint32_t>(R), block, av);
    else
      IntraPred4x4(s, static_cast<uint32_t>(R), block, av, used);
  }
}

void ReconIntra8x8(MacroBlockCtx *mb, const int16_t *residual, bool simd) {
  uint8_t *s0;
  intptr_t R;
  GetIntraLumaPlacement(mb, &s0, &R);
  NeighbourSetup n = SetUpNeighbours(mb);
  const MbPredInfo *pi = mb->mbPredInfoPtr;
  uint8_t *cur = mb->currMbInfo->intraPredModes + 16;
  // The opposite mix to leftFrameForField: a frame macroblock of a pair whose left pair is field
  // coded.
  const bool frameForFieldLeft = mb->mbA && mb->mbFieldMode == 1 && mb->mbA->cabacSEInfo.mb_field_decoding_flag;
  for (int k = 0; k < 4; ++k) {
    const int blk = 4 * k;
    uint8_t av[4];
    // A local copy, since the corner entry may be overridden for block 2.
    std::memcpy(av, IntraAvail8x8Table[16 * k + n.code], 4);
    // An 8x8 block uses the neighbours of its first 4x4 block, so k = 2 looks up entry 8.
    const uint8_t a = Neighbour4x4Table[n.variant][0][blk];
    const uint8_t b = Neighbour4x4Table[n.variant][1][blk];
    const uint8_t *upper = (b & 1) ? cur : n.srcB;
    const uint8_t *left = (a & 1) ? cur : ((k == 2 && n.leftFrameForField) ? n.srcA2 : n.srcA);
    uint32_t predicted = kIntraPredDC;
    uint8_t mA = 0;
    if (upper && left) {
      mA = left[(a >> 1) & 15];
      const uint8_t mB = upper[(b >> 1) & 15];
      if (!(n.constrained && ((mA | mB) & 0x20))) predicted = (mA & 15u) < (mB & 15u) ? (mA & 15u) : (mB & 15u);
    }
    if (k == 2 && n.constrained && mb->mbA) {
      if (n.leftFrameForField && left) {
        n.code = (mA & 0x20) ? (n.code & ~8u) : (n.code | 8u);
        std::memcpy(av, IntraAvail8x8Table[16 * k + n.code], 4);
        // Block 2's left samples come from the second macroblock of the left pair, but its corner,
        // one field row higher, still lies in the first. The table derives both from the left bit,
        // so the corner is set separately.
        av[3] = IsInter(mb->mbA) ? 0 : 1;
        n.code = (n.code & ~1u) | av[3];
      } else if (frameForFieldLeft && mb->mbA2) {
        // The corner of block 2 is on row 7 of this macroblock, an odd row of the field-coded left
        // pair, and so belongs to its bottom field macroblock.
        av[3] = IsInter(mb->mbA2) ? 0 : 1;
        n.code = (n.code & ~1u) | av[3];
      }
    }
    uint32_t mode = predicted;
    if (!pi->prev_intra8x8_pred_mode_flag[k]) {
      const uint32_t rem = pi->rem_intra8x8_pred_mode[k];
      mode = rem < predicted ? rem : rem + 1;
    }
    // Four copies let neighbours look the mode up by 4x4 block index.
    std::memset(cur + blk, static_cast<int>(mode), 4);
    if (mode > 8) continue;
    const uint8_t used = static_cast<uint8_t>(IntraNxNModeOrDc(mode, av));
    uint8_t *s = s0 + 8 * (k & 1) + 8 * (k >> 1) * R;
    alignas(16) uint8_t pred[64];
    if (simd) {
      Reference8x8 ref;
      GatherReference8x8(s, R, av, used, &ref);
      Edge8x8 edge{};
      FilterReference8x8_SSE2(ref, &edge);
      Predict8x8_SSE2(edge, av, used, pred);
    } else {
      IntraPred8x8AllModes(s, static_cast<uint32_t>(R), av, used, pred);
    }
    // Eight rows of 16 values separate the upper and lower blocks, so block 3 starts at 8 + 128 =
    // 136.
    const int16_t *res = residual + 8 * (k & 1) + 128 * (k >> 1);
    for (int y = 0; y < 8; ++y) {
      if (simd) {
        AddResidualRow_SSE2(pred + 8 * y, res + 16 * y, s + y * R, 8);
      } else {
        // ClipSum limits the sum to the sample range, as the saturating pack does in the SSE2 row.
        for (int x = 0; x < 8; ++x) s[y * R + x] = ClipSum(pred[8 * y + x], res[16 * y + x]);
      }
    }
  }
}

}  // namespace

// Takes a 16x16 raster of residuals and also leaves the sixteen derived modes in the macroblock's
// mode bytes for later neighbours.
void CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4(MacroBlockCtx *mbCtx, const int16_t *residual) {
  ReconIntra4x4(mbCtx, residual, false);
}

void CalculateMacroblockFromPredictionAndResidual_LumaIntra4x4_SSE2(MacroBlockCtx *mbCtx, const int16_t *residual) {
  ReconIntra4x4(mbCtx, residual, true);
}

void CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8(MacroBlockCtx *mbCtx, const int16_t *residual) {
  ReconIntra8x8(mbCtx, residual, false);
}

void CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2(MacroBlockCtx *mbCtx, const int16_t *residual) {
  ReconIntra8x8(mbCtx, residual, true);
}

int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntra(MacroBlockCtx &mb, const int16_t *residual,
                                                                 uint32_t topAvailable, uint32_t leftAvailable,
                                                                 uint32_t leftAvailableLower,
                                                                 uint8_t predictionMode) {
  uint8_t *p;
  intptr_t R;
  GetIntraChromaPlacement(&mb, &p, &R);
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntraAt(p, static_cast<int32_t>(R), residual, topAvailable,
                                                                    leftAvailable, leftAvailableLower,
                                                                    predictionMode);
}

// Has no separate flag for the lower half of the left column, so it suits macroblocks whose left
// column is available or missing as a whole.
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2(MacroBlockCtx &mb, const int16_t *residual,
                                                                      uint32_t topAvailable, uint32_t leftAvailable,
                                                                      uint8_t predictionMode) {
  uint8_t *p;
  intptr_t R;
  GetIntraChromaPlacement(&mb, &p, &R);
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntraAt_SSE2(p, static_cast<int32_t>(R), residual,
                                                                         topAvailable, leftAvailable, predictionMode);
}

int32_t ReconstructIntraChroma(MacroBlockCtx &mb, const int16_t *residual, uint32_t topAvailable,
                               uint32_t leftAvailable, uint32_t leftAvailableLower, uint8_t predictionMode) {
  // The SSE2 form is limited to macroblocks outside MBAFF pairs; inside a pair the two halves of
  // the left column can differ in availability, which only the scalar form accepts.
  if (SimdLevel != 0 && mb.mbFieldMode == 0)
    return CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2(mb, residual, topAvailable, leftAvailable,
                                                                         predictionMode);
  return CalculateMacroblockFromPredictionAndResidual_ChromaIntra(mb, residual, topAvailable, leftAvailable,
                                                                  leftAvailableLower, predictionMode);
}
