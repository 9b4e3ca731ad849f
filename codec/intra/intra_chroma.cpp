// Chroma intra prediction on the interleaved plane (Cb at even, Cr at odd
// bytes), the chroma reconstruction and forward entries and the encoder's
// chroma mode choice.
#include <cstdlib>
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"
#include "codec/transform/satd.h"

// Predicts an 8x8 chroma block pair stored as interleaved Cb and Cr bytes, then rebuilds the block
// from a residual, produces a residual, or picks the cheapest mode for the encoder. Mode numbers
// differ from luma: 0 is DC, 1 horizontal, 2 vertical and 3 plane. All portable prediction goes
// through PredictChroma, with the wrappers and dispatchers layered above it. The mode choice runs
// the forward prediction per permitted mode and keeps the best result in one of two caller-owned
// slots, so the winner's prediction and residual are ready for use afterwards.
void IntraPredChromaDc(const uint8_t *p, int32_t rowBytes, uint32_t top, uint32_t left, uint32_t leftLower,
                       uint8_t out[8]) {
  const intptr_t R = rowBytes;
  for (int c = 0; c < 2; ++c) {
    // Only available neighbours are read: the others may belong to a
    // macroblock another slice thread is still reconstructing.
    int st0 = 0, st1 = 0, sl0 = 0, sl1 = 0;
    // Each sum covers four samples: st0 and st1 are the left and right halves of the top row, sl0
    // and sl1 the upper and lower halves of the left column. The step of 2 with offset c stays on
    // one component.
    for (int i = 0; i < 4; ++i) {
      if (top) {
        st0 += p[-R + 2 * i + c];
        st1 += p[-R + 2 * (4 + i) + c];
      }
      if (left) sl0 += p[i * R - 2 + c];
      if (leftLower) sl1 += p[(4 + i) * R - 2 + c];
    }
    // k numbers the 4x4 blocks: 0 top left, 1 top right, 2 bottom left, 3 bottom right. Bit 0
    // therefore selects the top half-row and bit 1 the left half-column.
    for (int k = 0; k < 4; ++k) {
      // The lower two blocks follow their own left flag, so a left edge that is available only in
      // part affects just the blocks beside it.
      const uint32_t l = k < 2 ? left : leftLower;
      const int stK = (k & 1) ? st1 : st0;
      const int slK = (k & 2) ? sl1 : sl0;
      int v = 128;
      if (top && l) {
        // With both edges present, the diagonal blocks average the two, while block 1 uses only
        // the top and block 2 only the left, the edge each one touches. Top samples of 100 and
        // left samples of 50 give block 0 (400 + 200 + 4) >> 3 = 75.
        if (k == 0 || k == 3) v = (stK + slK + 4) >> 3;
        else if (k == 1) v = (st1 + 2) >> 2;
        else v = (sl1 + 2) >> 2;
      } else if (l) {
        // With a single edge, each block uses the part of that edge in line with it, so blocks
        // sharing a row or column get the same value. With neither edge, v stays 128.
        v = (slK + 2) >> 2;
      } else if (top) {
        v = (stK + 2) >> 2;
      }
      out[4 * c + k] = static_cast<uint8_t>(v);
    }
  }
}

// The prediction of a chroma mode into 8 rows of 16 interleaved bytes.
void PredictChroma(const uint8_t *p, int32_t rowBytes, uint32_t mode, uint32_t top, uint32_t left, uint32_t leftLower,
                   uint8_t pred[128]) {
  const intptr_t R = rowBytes;
  switch (mode) {
    case 0: {
      uint8_t dc[8];
      IntraPredChromaDc(p, rowBytes, top, left, leftLower, dc);
      // The index combines component and block: Cr at x = 5, y = 2 reads dc[4 + 0 + 1], the top
      // right Cr block.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          for (int c = 0; c < 2; ++c) pred[16 * y + 2 * x + c] = dc[4 * c + 2 * (y >> 2) + (x >> 2)];
      break;
    }
    case 1:
      // x & 1 alternates between the Cb and Cr bytes of the pair left of the block, so the
      // components never mix.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) pred[16 * y + x] = p[y * R - 2 + (x & 1)];
      break;
    case 2:
      // The row above is interleaved in the same way, so its 16 bytes can be copied as they are.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) pred[16 * y + x] = p[-R + x];
      break;
    default:
      // Plane terms are computed separately for each component, with 3 as the origin in both
      // directions. Adding 16 before the shift by 5 rounds to nearest, and the clip handles planes
      // that leave the 8-bit range.
      for (int c = 0; c < 2; ++c) {
        const auto [a, b, cc] = ChromaPlaneTermsOf(p, R, c);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) pred[16 * y + 2 * x + c] = Clip255((a + b * (x - 3) + cc * (y - 3) + 16) >> 5);
      }
      break;
  }
}

namespace {

// Rebuilds 8 rows of 16 interleaved bytes in place. The prediction is completed in a local buffer
// first, and residual rows are 16 values apart.
void ReconChroma(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t mode, uint32_t top, uint32_t left,
                 uint32_t leftLower) {
  uint8_t pred[128];
  PredictChroma(p, rowBytes, mode, top, left, leftLower, pred);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      p[static_cast<intptr_t>(y) * rowBytes + x] = ClipSum(pred[16 * y + x], residual[16 * y + x]);
}

// The forward path has a single left flag and passes it for both halves, unlike reconstruction,
// where the lower half can differ.
void PredResidualChroma(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual, uint32_t mode,
                        uint32_t top, uint32_t left) {
  PredictChroma(p, rowBytes, mode, top, left, left, pred);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      residual[16 * y + x] = static_cast<int16_t>(p[static_cast<intptr_t>(y) * rowBytes + x] - pred[16 * y + x]);
}

}  // namespace

void IntraReconChroma_DC(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t top, uint32_t left,
                         uint32_t leftLower) {
  ReconChroma(p, rowBytes, residual, 0, top, left, leftLower);
}
// The flags are zero because only DC prediction consults them. The caller must make sure that the
// edges this mode reads exist.
void IntraReconChroma_Horizontal(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconChroma(p, rowBytes, residual, 1, 0, 0, 0);
}
void IntraReconChroma_Vertical(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconChroma(p, rowBytes, residual, 2, 0, 0, 0);
}
void IntraReconChroma_Plane(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  ReconChroma(p, rowBytes, residual, 3, 0, 0, 0);
}
void IntraPredResidualChroma_DC(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual, uint32_t top,
                                uint32_t left) {
  PredResidualChroma(p, rowBytes, pred, residual, 0, top, left);
}
void IntraPredResidualChroma_Horizontal(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual) {
  PredResidualChroma(p, rowBytes, pred, residual, 1, 0, 0);
}
void IntraPredResidualChroma_Vertical(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual) {
  PredResidualChroma(p, rowBytes, pred, residual, 2, 0, 0);
}
void IntraPredResidualChroma_Plane(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual) {
  PredResidualChroma(p, rowBytes, pred, residual, 3, 0, 0);
}

// Returns -1 for a mode above 3 without touching p. The separate lower left flag matters only for
// DC.
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraAt(uint8_t *p, int32_t rowBytes,
                                                                   const int16_t *residual, uint32_t topAvailable,
                                                                   uint32_t leftAvailable,
                                                                   uint32_t leftAvailableLower,
                                                                   uint8_t predictionMode) {
  switch (predictionMode) {
    case 0: IntraReconChroma_DC(p, rowBytes, residual, topAvailable, leftAvailable, leftAvailableLower); return 0;
    case 1: IntraReconChroma_Horizontal(p, rowBytes, residual); return 0;
    case 2: IntraReconChroma_Vertical(p, rowBytes, residual); return 0;
    case 3: IntraReconChroma_Plane(p, rowBytes, residual); return 0;
    default:
      DebugFprintf(stderr, "{CalculateMacroblockFromPredictionAndResidual_ChromaIntra} ERROR: predictionMode != "
                           "kIntraPredPlane_Chroma_is3, will bail ...\n");
      return -1;
  }
}

// This entry takes one left flag for the whole edge, so a block whose left halves differ in
// availability cannot be described to it.
int32_t CalculateMacroblockFromPredictionAndResidual_ChromaIntraAt_SSE2(uint8_t *p, int32_t rowBytes,
                                                                        const int16_t *residual,
                                                                        uint32_t topAvailable,
                                                                        uint32_t leftAvailable,
                                                                        uint8_t predictionMode) {
  switch (predictionMode) {
    case 0: IntraReconChroma_DC_SSE2(p, rowBytes, residual, topAvailable, leftAvailable); return 0;
    case 1: IntraReconChroma_Horizontal_SSE2(p, rowBytes, residual); return 0;
    case 2: IntraReconChroma_Vertical_SSE2(p, rowBytes, residual); return 0;
    case 3: IntraReconChroma_Plane_SSE2(p, rowBytes, residual); return 0;
    default:
      DebugFprintf(stderr, "{CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2} ERROR: predictionMode != "
                           "kIntraPredPlane_Chroma_is3, will bail ... \n");
      return -1;
  }
}

// On success pred holds 128 bytes and residual 128 values, both in rows of 16 with Cb and Cr
// interleaved. An unknown mode returns -1 and writes neither.
int32_t MyIntraPredFwdUV(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual, uint32_t topAvailable,
                         uint32_t leftAvailable, uint32_t predictionMode) {
  switch (predictionMode) {
    case 0: IntraPredResidualChroma_DC(p, rowBytes, pred, residual, topAvailable, leftAvailable); return 0;
    case 1: IntraPredResidualChroma_Horizontal(p, rowBytes, pred, residual); return 0;
    case 2: IntraPredResidualChroma_Vertical(p, rowBytes, pred, residual); return 0;
    case 3: IntraPredResidualChroma_Plane(p, rowBytes, pred, residual); return 0;
    default:
      DebugFprintf(stderr,
                   "{MyIntraPredFwdUV} ERROR:  predictionMode != kIntraPredPlane_Chroma_is3, will bail ...\n");
      return -1;
  }
}

// Sums absolute values by column in 16 bits, then widens. Differences of 8-bit samples add up to
// at most 8 * 255 = 2040 per column, far from wrapping; much larger residuals would wrap modulo
// 65536.
uint32_t SadChromaResidual(const int16_t *residual) {
  uint16_t column[16] = {};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) column[x] = static_cast<uint16_t>(column[x] + std::abs(residual[16 * y + x]));
  uint32_t sum = 0;
  for (uint16_t c : column) sum += c;
  return sum;
}

// Splits both inputs into separate Cb and Cr blocks before measuring. Transforming interleaved
// bytes directly would mix the two components in the coefficients.
int32_t ChromaSatd8x8UV(const uint8_t *source, int32_t sourceRowBytes, const uint8_t *prediction,
                        int32_t predictionRowBytes) {
  uint8_t s[2][64], q[2][64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 2; ++c) {
        s[c][8 * y + x] = source[static_cast<intptr_t>(y) * sourceRowBytes + 2 * x + c];
        q[c][8 * y + x] = prediction[static_cast<intptr_t>(y) * predictionRowBytes + 2 * x + c];
      }
  return Satd8x8(s[0], 8, q[0], 8) + Satd8x8(s[1], 8, q[1], 8);
}

namespace {

// The trial order and conditions shared by both choices; cost gives a
// candidate's cost from its slot, better() compares it with the winner's.
template <typename Cost, typename Better>
uint8_t ChooseChroma(const uint8_t *p, int32_t rowBytes, uint32_t top, uint32_t left, uint32_t topLeft,
                     ChromaModeChoice &choice, Cost cost, Better better, uint32_t *winnerCost) {
  // Slot 0 counts as the winner before anything has been tried, so the first trial is written to
  // slot 1.
  int winner = 0;
  // Each trial overwrites the slot that is not winning, which preserves the best prediction and
  // residual without copying. If DC wins in slot 1, horizontal goes to slot 0; should it lose,
  // vertical reuses slot 0, and should it win, vertical goes to slot 1.
  auto trial = [&](uint8_t mode) {
    const int slot = 1 - winner;
    ChromaWorkRecord &rec = choice.slot[slot];
    rec.chromaPredMode = mode;
    (SimdLevel == 1 ? MyIntraPredFwdUV_SSE2 : MyIntraPredFwdUV)(p, rowBytes, &rec.prediction[0][0],
                                                               &rec.residual[0][0], top, left, mode);
    const uint32_t c = cost(rec, mode);
    // Both callers compare strictly, so on a tie the mode tried earlier stays.
    if (better(c, *winnerCost)) {
      winner = slot;
      *winnerCost = c;
    }
  };
  // DC is tried unconditionally because it copes with missing neighbours. The others are tried
  // only when every edge they read is available, which for plane includes the corner.
  trial(kIntraPredDC_Chroma_is0);
  if (left) trial(kIntraPredHorizontal_Chroma_is1);
  if (top) trial(kIntraPredVertical_Chroma_is2);
  if (top && left && topLeft) trial(kIntraPredPlane_Chroma_is3);
  // The caller finds the chosen prediction and residual through this index; the other slot holds
  // leftovers from a losing trial.
  choice.winner = static_cast<uint8_t>(winner);
  return choice.slot[winner].chromaPredMode;
}

}  // namespace

uint8_t ChooseIntraChromaPredMode(const uint8_t *p, int32_t rowBytes, uint32_t topAvailable, uint32_t leftAvailable,
                                  uint32_t topLeftAvailable, ChromaModeChoice &choice) {
  // The starting cost exceeds any possible SAD, as 128 differences of at most 255 total 32640, so
  // the DC trial always replaces it.
  choice.slot[0].cost = 999999;
  choice.slot[1].chromaPredMode = kIntraPredDC_Chroma_is0;
  uint32_t best = 999999;
  return ChooseChroma(
      p, rowBytes, topAvailable, leftAvailable, topLeftAvailable, choice,
      [](ChromaWorkRecord &rec, uint8_t) {
        rec.cost = SimdLevel == 1 ? SadChromaResidual_SSE2(&rec.residual[0][0]) : SadChromaResidual(&rec.residual[0][0]);
        return rec.cost;
      },
      [](uint32_t c, uint32_t w) { return c < w; }, &best);
}

// Ranks modes by SATD plus a mode-dependent penalty instead of plain SAD. The cost is tracked only
// in best, and rec.cost is not written here.
uint8_t ChooseIntraChromaPredModeBiased(const uint8_t *p, int32_t rowBytes, uint32_t topAvailable,
                                        uint32_t leftAvailable, uint32_t topLeftAvailable, ChromaModeChoice &choice,
                                        int32_t bias) {
  // Indexed by mode number. With bias = 4, DC costs 4 extra and plane 20, so plane must have an
  // SATD more than 16 lower to replace DC.
  static const int32_t kModeBits[4] = {1, 3, 3, 5};
  uint32_t best = 0x40000000u;
  return ChooseChroma(
      p, rowBytes, topAvailable, leftAvailable, topLeftAvailable, choice,
      [&](ChromaWorkRecord &rec, uint8_t mode) {
        // The prediction just written to the trial slot is compared with the source at p; its rows
        // are 16 bytes apart.
        const int32_t satd = (SimdLevel == 1 ? ChromaSatd8x8UV_SSE2 : ChromaSatd8x8UV)(p, rowBytes,
                                                                                     &rec.prediction[0][0], 16);
        const int32_t c = satd + bias * kModeBits[mode];
        return static_cast<uint32_t>(c);
      },
      [](uint32_t c, uint32_t w) { return static_cast<int32_t>(c) < static_cast<int32_t>(w); }, &best);
}
