// Intra 16x16 luma prediction: reconstruction, prediction-and-residual and
// the mode dispatchers.
#include "codec/core/os_services.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"
#include "codec/transform/satd.h"

// Predicts a 16x16 luma block from the row above and the column to its left, then either adds a
// residual to rebuild the block in place or subtracts the prediction from the block to obtain one.
// Mode 0 repeats the top row downwards, 1 repeats the left column across, 2 fills with the average
// of the available neighbours and 3 fits a plane. The dispatchers reject other modes and call a
// wrapper per mode; the portable wrappers all end in Predict16x16. Neighbours are read at negative
// offsets from p in the block's own plane, so they must be in place before a call.
void IntraPred16x16Dc(uint32_t topAvailable, uint32_t leftAvailable, const uint8_t *p, int32_t rowBytes,
                      uint16_t out[8]) {
  // Only the neighbours that are available are read: the others may belong
  // to a macroblock another slice thread is still reconstructing.
  uint16_t st = 0, sl = 0;
  // Sixteen samples sum to at most 4080, so both sums plus the rounding term still fit in 16 bits.
  if (topAvailable)
    for (int x = 0; x < 16; ++x) st = static_cast<uint16_t>(st + p[x - rowBytes]);
  if (leftAvailable)
    for (int y = 0; y < 16; ++y) sl = static_cast<uint16_t>(sl + p[static_cast<intptr_t>(y) * rowBytes - 1]);
  // Without any neighbour the block is predicted as the mid value 128.
  uint16_t dc = 128;
  // Half the divisor is added before the shift, which rounds to nearest. A top row of 100s with a
  // left column of 50s gives (1600 + 800 + 16) >> 5 = 75; that top row alone gives (1600 + 8) >> 4
  // = 100.
  if (topAvailable && leftAvailable) dc = static_cast<uint16_t>((st + sl + 16) >> 5);
  else if (topAvailable) dc = static_cast<uint16_t>((st + 8) >> 4);
  else if (leftAvailable) dc = static_cast<uint16_t>((sl + 8) >> 4);
  for (int i = 0; i < 8; ++i) out[i] = dc;
}

// Derives the plane from differences mirrored about sample 7 of the top row and left column. It
// reads both edges and the corner unconditionally, so all three must be available. Only the first
// two entries of bcOut are written: the horizontal slope, then the vertical one.
void IntraPredPlaneParams16x16(const uint8_t *p, int32_t rowBytes, int16_t *aOut, int16_t bcOut[8]) {
  const uint8_t *t = p - rowBytes;  // t[-1] is the corner
  auto l = [&](int y) { return static_cast<int>(p[static_cast<intptr_t>(y) * rowBytes - 1]); };
  int H = 0, V = 0;
  // At i = 8 the lower index is -1, so both sums reach the corner sample: t[-1] and l(-1) are the
  // same byte.
  for (int i = 1; i <= 8; ++i) {
    H += i * (t[7 + i] - t[7 - i]);
    V += i * (l(7 + i) - l(7 - i));
  }
  *aOut = static_cast<int16_t>(16 * (l(15) + t[15]));
  // Slopes are in 1/32 of a sample per pixel. A top row rising by 1 per pixel gives H = 2 * (1 + 4
  // + ... + 64) = 408 and (5 * 408 + 32) >> 6 = 32, which the final shift by 5 turns back into 1.
  bcOut[0] = static_cast<int16_t>((5 * H + 32) >> 6);
  bcOut[1] = static_cast<int16_t>((5 * V + 32) >> 6);
}

// The prediction of a mode into 256 bytes, rows of 16.
void Predict16x16(const uint8_t *p, int32_t rowBytes, uint32_t mode, uint32_t top, uint32_t left, uint8_t pred[256]) {
  const intptr_t R = rowBytes;
  // Only the DC mode looks at the availability flags. The other modes read their neighbours
  // regardless, so the caller must pick them only where those samples exist.
  switch (mode) {
    case 0:
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) pred[16 * y + x] = p[x - R];
      break;
    case 1:
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) pred[16 * y + x] = p[y * R - 1];
      break;
    case 2: {
      uint16_t dc[8];
      IntraPred16x16Dc(top, left, p, rowBytes, dc);
      for (int i = 0; i < 256; ++i) pred[i] = static_cast<uint8_t>(dc[0]);
      break;
    }
    // Every value other than 0 to 2 lands here, so range checking is left to the dispatchers.
    default: {
      int16_t a, bc[8];
      IntraPredPlaneParams16x16(p, rowBytes, &a, bc);
      for (int y = 0; y < 16; ++y) {
        // The 16 is the rounding term for the shift by 5. It is added once per row, so the column
        // term must not carry it as well.
        const int16_t row = static_cast<int16_t>(bc[1] * (y - 7) + 16);
        for (int x = 0; x < 16; ++x) {
          // The slopes stay within about 717 in size and a within 8160, so these terms and their
          // sum fit in 16 bits.
          const int16_t col = static_cast<int16_t>(a + bc[0] * (x - 7));
          // The plane can overshoot at the block's corners, hence the clip after the shift.
          pred[16 * y + x] = Clip255(static_cast<int16_t>(col + row) >> 5);
        }
      }
      break;
    }
  }
}

namespace {

// The whole prediction is formed in a local buffer before p is written. The residual is 256 values
// in rows of 16, whatever rowBytes is.
void Recon(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t mode, uint32_t top, uint32_t left) {
  uint8_t pred[256];
  Predict16x16(p, rowBytes, mode, top, left, pred);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      p[static_cast<intptr_t>(y) * rowBytes + x] = ClipSum(pred[16 * y + x], residual[16 * y + x]);
}

// Here p supplies both the samples to be predicted and the neighbours used to predict them. Both
// outputs are packed in rows of 16, and each difference lies within -255..255.
void PredResidual(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual, uint32_t mode, uint32_t top,
                  uint32_t left) {
  Predict16x16(p, rowBytes, mode, top, left, pred);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      residual[16 * y + x] = static_cast<int16_t>(p[static_cast<intptr_t>(y) * rowBytes + x] - pred[16 * y + x]);
}

}  // namespace

// The zero flags are placeholders: vertical, horizontal and plane prediction ignore them, and only
// the DC wrappers pass real availability.
void IntraRecon16x16_Vertical(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  Recon(p, rowBytes, residual, 0, 0, 0);
}
void IntraRecon16x16_Horizontal(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  Recon(p, rowBytes, residual, 1, 0, 0);
}
void IntraRecon16x16_DC(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t topAvailable,
                        uint32_t leftAvailable) {
  Recon(p, rowBytes, residual, 2, topAvailable, leftAvailable);
}
void IntraRecon16x16_Plane(uint8_t *p, int32_t rowBytes, const int16_t *residual) {
  Recon(p, rowBytes, residual, 3, 0, 0);
}
void IntraPredResidual16x16_Vertical(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual) {
  PredResidual(p, rowBytes, pred, residual, 0, 0, 0);
}
void IntraPredResidual16x16_Horizontal(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual) {
  PredResidual(p, rowBytes, pred, residual, 1, 0, 0);
}
void IntraPredResidual16x16_DC(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual,
                               uint32_t topAvailable, uint32_t leftAvailable) {
  PredResidual(p, rowBytes, pred, residual, 2, topAvailable, leftAvailable);
}
void IntraPredResidual16x16_Plane(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual) {
  PredResidual(p, rowBytes, pred, residual, 3, 0, 0);
}

// Returns 0 once the block is rebuilt, or -1 for a mode above 3, in which case p is left
// unchanged.
int32_t CalculateMacroblockFromPredictionAndResidual_LumaIntra16x16(uint8_t *p, int32_t rowBytes,
                                                                    const int16_t *residual, uint32_t topAvailable,
                                                                    uint32_t leftAvailable, uint8_t predictionMode) {
  switch (predictionMode) {
    case 0: IntraRecon16x16_Vertical(p, rowBytes, residual); return 0;
    case 1: IntraRecon16x16_Horizontal(p, rowBytes, residual); return 0;
    case 2: IntraRecon16x16_DC(p, rowBytes, residual, topAvailable, leftAvailable); return 0;
    case 3: IntraRecon16x16_Plane(p, rowBytes, residual); return 0;
    default:
      DebugFprintf(stderr, "{CalculateMacroblockFromPredictionAndResidual_LumaIntra16x16} ERROR: predictionMode != "
                           "kIntraPredPlane_Chroma_is3, will bail ...\n");
      return -1;
  }
}

// Same contract as the portable dispatcher, with the SSE2 kernels doing the work.
int32_t CalculateMacroblockFromPredictionAndResidual_LumaIntra16x16_SSE2(uint8_t *p, int32_t rowBytes,
                                                                         const int16_t *residual,
                                                                         uint32_t topAvailable,
                                                                         uint32_t leftAvailable,
                                                                         uint8_t predictionMode) {
  switch (predictionMode) {
    case 0: IntraRecon16x16_Vertical_SSE2(p, rowBytes, residual); return 0;
    case 1: IntraRecon16x16_Horizontal_SSE2(p, rowBytes, residual); return 0;
    case 2: IntraRecon16x16_DC_SSE2(p, rowBytes, residual, topAvailable, leftAvailable); return 0;
    case 3: IntraRecon16x16_Plane_SSE2(p, rowBytes, residual); return 0;
    default:
      DebugFprintf(stderr, "{CalculateMacroblockFromPredictionAndResidual_LumaIntra16x16_SSE2} ERROR: predictionMode "
                           "!= kIntraPredPlane_Chroma_is3, will bail ...\n");
      return -1;
  }
}

// Any nonzero SimdLevel selects the SSE2 kernels. The result of the dispatcher is passed on, so -1
// still means that nothing was reconstructed.
int32_t ReconstructIntra16x16Luma(uint8_t *p, int32_t rowBytes, const int16_t *residual, uint32_t topAvailable,
                                  uint32_t leftAvailable, uint8_t predictionMode) {
  if (SimdLevel == 0)
    return CalculateMacroblockFromPredictionAndResidual_LumaIntra16x16(p, rowBytes, residual, topAvailable,
                                                                       leftAvailable, predictionMode);
  return CalculateMacroblockFromPredictionAndResidual_LumaIntra16x16_SSE2(p, rowBytes, residual, topAvailable,
                                                                          leftAvailable, predictionMode);
}

// Forward direction: fills pred and residual and leaves the picture untouched. On -1 neither
// output has been written, so the caller must not use them.
int32_t MyIntraPredFwd(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual, uint32_t topAvailable,
                       uint32_t leftAvailable, uint32_t predictionMode) {
  switch (predictionMode) {
    case 0: IntraPredResidual16x16_Vertical(p, rowBytes, pred, residual); return 0;
    case 1: IntraPredResidual16x16_Horizontal(p, rowBytes, pred, residual); return 0;
    case 2: IntraPredResidual16x16_DC(p, rowBytes, pred, residual, topAvailable, leftAvailable); return 0;
    case 3: IntraPredResidual16x16_Plane(p, rowBytes, pred, residual); return 0;
    default:
      DebugFprintf(stderr, "{MyIntraPredFwd} ERROR: predictionMode != kIntraPredPlane_Intra16_is3, will bail ...\n");
      return -1;
  }
}

int32_t MyIntraPredFwd_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, int16_t *residual,
                            uint32_t topAvailable, uint32_t leftAvailable, uint32_t predictionMode) {
  switch (predictionMode) {
    case 0: IntraPredResidual16x16_Vertical_SSE2(p, rowBytes, pred, residual); return 0;
    case 1: IntraPredResidual16x16_Horizontal_SSE2(p, rowBytes, pred, residual); return 0;
    case 2: IntraPredResidual16x16_DC_SSE2(p, rowBytes, pred, residual, topAvailable, leftAvailable); return 0;
    case 3: IntraPredResidual16x16_Plane_SSE2(p, rowBytes, pred, residual); return 0;
    default:
      DebugFprintf(stderr,
                   "{MyIntraPredFwd_SSE2} ERROR: predictionMode != kIntraPredPlane_Intra16_is3, will bail ...\n");
      return -1;
  }
}

// For callers that need no residual: the kernels called here skip the subtraction and fill only
// the 256 bytes of pred.
int32_t MyIntraPredFwdPredOnly_SSE2(const uint8_t *p, int32_t rowBytes, uint8_t *pred, uint32_t topAvailable,
                                    uint32_t leftAvailable, uint32_t predictionMode) {
  switch (predictionMode) {
    case 0:
      // The index has no y term, so the row above is copied into all 16 rows.
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) pred[16 * y + x] = p[x - rowBytes];
      return 0;
    case 1: IntraPred16x16_Horizontal_SSE2(p, rowBytes, pred); return 0;
    case 2: IntraPred16x16_DC_SSE2(p, rowBytes, pred, topAvailable, leftAvailable); return 0;
    case 3: IntraPred16x16_Plane_SSE2(p, rowBytes, pred); return 0;
    default:
      DebugFprintf(stderr,
                   "{MyIntraPredFwd_SSE2} ERROR: predictionMode != kIntraPredPlane_Intra16_is3, will bail ...\n");
      return -1;
  }
}

// Measures the SATD between the block and its prediction for the modes whose bit is set. With
// modes = 5, satd[0] and satd[2] are written and satd[1] keeps its old value. Plane is not
// covered, and bits above 2 are ignored.
void Intra16x16EdgeModeSatds(const uint8_t *p, int32_t rowBytes, uint32_t topAvailable, uint32_t leftAvailable,
                             uint32_t modes, uint32_t satd[3]) {
  uint8_t pred[256];
  for (uint32_t mode = 0; mode < 3; ++mode) {
    // Bits 0 and 1 may be set only when the top row or left column respectively can be read; DC
    // checks its own flags.
    if (!(modes & (1u << mode))) continue;
    Predict16x16(p, rowBytes, mode, topAvailable, leftAvailable, pred);
    satd[mode] = Satd16x16(p, rowBytes, pred, 16);
  }
}
