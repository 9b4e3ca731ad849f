// Whole-macroblock kernels: bi-prediction average or copy, residual add with
// clipping, residual formation and residual energy.
#include "codec/inter/inter.h"

// Each pass writes two luma rows and one interleaved chroma row, so eight passes cover 16 rows of
// luma and 8 of chroma. The predictions are packed at 16 bytes a row whatever the destination
// pitches. With copySecond set, the first prediction is never read.
void CopyOrAverageBlock(uint8_t *lumaDst, int32_t lumaPitch, uint8_t *chromaDst, int32_t chromaPitch,
                        const uint8_t *lumaPred0, const uint8_t *lumaPred1, const uint8_t *chromaPred0,
                        const uint8_t *chromaPred1, int copySecond) {
  for (int k = 0; k < 8; k++) {
    uint8_t *l = lumaDst + 2 * k * lumaPitch;
    uint8_t *c = chromaDst + k * chromaPitch;
    const uint8_t *b = lumaPred1 + 32 * k;
    const uint8_t *cb = chromaPred1 + 16 * k;
    if (copySecond) {
      for (int i = 0; i < 16; i++) {
        l[i] = b[i];
        l[lumaPitch + i] = b[16 + i];
        c[i] = cb[i];
      }
    } else {
      const uint8_t *a = lumaPred0 + 32 * k;
      const uint8_t *ca = chromaPred0 + 16 * k;
      for (int i = 0; i < 16; i++) {
        // The added 1 rounds halves up: 10 and 13 give 24 >> 1 = 12.
        l[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
        l[lumaPitch + i] = static_cast<uint8_t>((a[16 + i] + b[16 + i] + 1) >> 1);
        c[i] = static_cast<uint8_t>((ca[i] + cb[i] + 1) >> 1);
      }
    }
  }
}

void AddResidualClip(uint32_t rows, int32_t pitch, uint8_t *dst, const int16_t *residual) {
  // Rows count in pairs, so an odd number is rounded down: 7 becomes 6.
  const uint32_t rowCount = (rows >> 1) * 2;
  for (uint32_t r = 0; r < rowCount; r++) {
    uint8_t *d = dst + static_cast<intptr_t>(r) * pitch;
    const int16_t *res = residual + 16 * r;
    for (int i = 0; i < 16; i++) {
      // The sum wraps in 16 bits, as the packed SSE2 addition does.
      const int16_t s = static_cast<int16_t>(static_cast<uint16_t>(d[i] + res[i]));
      // Clipping follows the wrap, so 200 + 100 gives 255, but 255 + 32767 wraps to -32514 and
      // gives 0.
      d[i] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    }
  }
}

// Differences lie in -255 .. 255, and both outputs are packed 16 values a row, the layout
// AddResidualClip reads.
void GetResidualFromPrediction(const MbPredDest *source, const MbPredDest *pred, int16_t *lumaResidual,
                               int16_t *chromaResidual) {
  for (int r = 0; r < 16; r++) {
    const uint8_t *s = source->luma + r * source->lumaPitch;
    const uint8_t *p = pred->luma + r * pred->lumaPitch;
    for (int i = 0; i < 16; i++) lumaResidual[16 * r + i] = static_cast<int16_t>(s[i] - p[i]);
  }
  for (int r = 0; r < 8; r++) {
    const uint8_t *s = source->chroma + r * source->chromaPitch;
    const uint8_t *p = pred->chroma + r * pred->chromaPitch;
    for (int i = 0; i < 16; i++) chromaResidual[16 * r + i] = static_cast<int16_t>(s[i] - p[i]);
  }
}

int32_t MbResidualEnergy(const int16_t *lumaResidual, const int16_t *chromaResidual) {
  int32_t sum = 0;
  // Differences of bytes keep the total at 384 * 255 * 255 = 24969600 at most, well inside 32
  // bits.
  for (int i = 0; i < 256; i++) sum += lumaResidual[i] * lumaResidual[i];
  for (int i = 0; i < 128; i++) sum += chromaResidual[i] * chromaResidual[i];
  return sum;
}
