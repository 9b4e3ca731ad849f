/*
 * Measures how far a reconstructed picture is from its source and keeps running totals for a debug
 * table. ComputeFramePsnr adds up squared differences row by row, through the scalar or SSE2 row
 * routine as SimdLevel selects, and PsnrOf turns each plane's total into decibels.
 * AccumulatePerFrameStatistics calls it once per picture, adds the results to the caller's sums
 * and prints a line with the averages so far.
 */
#include "codec/core/frame_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/core/frame_pixels.h"
#include "codec/core/os_services.h"
#include "codec/core/round_to_1024ths.h"

namespace {

// 65025 is 255 squared, the peak signal energy of an 8-bit sample. 256 samples with a total error
// of 256 give 10 * log10(65025), about 48.13 dB. The early return keeps a zero error out of the
// division.
double PsnrOf(uint64_t samples, uint64_t sse) {
  if (samples == 0 || sse == 0) return kPsnrIdentical;
  return RoundTo1024ths(10.0 * std::log10(static_cast<double>(samples) * 65025.0 / static_cast<double>(sse)));
}

}  // namespace

// Bytes at even positions go to sums[0], odd ones to sums[1], so one pass over an interleaved
// chroma row separates Cb from Cr; for luma the caller adds the two. With n = 3, a = {10, 20, 30}
// and b = {8, 20, 27}, the pair gives 4 and 0, and the leftover byte adds 9 to the even sum: {13,
// 0}.
void RowSquaredDiffs(const uint8_t *a, const uint8_t *b, uint32_t n, uint32_t sums[2]) {
  // At most 16384 x 65025 per sum: fits.
  uint32_t even = 0, odd = 0;
  for (uint32_t x = 0; x + 1 < n; x += 2) {
    const int d0 = a[x] - b[x], d1 = a[x + 1] - b[x + 1];
    even += static_cast<uint32_t>(d0 * d0);
    odd += static_cast<uint32_t>(d1 * d1);
  }
  if (n & 1) {
    const int d = a[n - 1] - b[n - 1];
    even += static_cast<uint32_t>(d * d);
  }
  sums[0] = even;
  sums[1] = odd;
}

double ComputeFramePsnr(const FramePixels *recon, const FramePixels *source, FramePsnr *components) {
  FramePsnr out = {kPsnrIdentical, kPsnrIdentical, kPsnrIdentical, kPsnrIdentical};
  if (recon && source && recon->yOrigin && source->yOrigin) {
    // The reconstruction's visible size; a smaller source (never the case
    // for the encoder's own pictures) bounds the comparison. The chroma
    // rows and pairs that cover it lie inside the rounded-up planes.
    const uint32_t w = std::min(std::min(recon->yWidth, source->yWidth), std::min(recon->yWidthZ, source->yWidthZ));
    const uint32_t h =
        std::min(std::min(recon->yHeight, source->yHeight), std::min(recon->yHeightZ, source->yHeightZ));
    const auto rowSums = SimdLevel == 1 ? RowSquaredDiffs_SSE2 : RowSquaredDiffs;
    // One row sum can already exceed 2^30, so picture totals need 64 bits.
    uint64_t sseY = 0, sseCb = 0, sseCr = 0;
    uint32_t sums[2];
    for (uint32_t r = 0; r < h; r++) {
      rowSums(recon->yOrigin + static_cast<size_t>(r) * recon->yRowBytes,
              source->yOrigin + static_cast<size_t>(r) * source->yRowBytes, w, sums);
      sseY += uint64_t(sums[0]) + sums[1];
    }
    // Rounded up so an odd edge keeps its chroma: 5 x 3 luma samples compare 2 rows of 3 pairs, 6
    // bytes each.
    const uint32_t rows = (h + 1) / 2, pairs = (w + 1) / 2;
    for (uint32_t r = 0; r < rows; r++) {
      rowSums(recon->uvOrigin + static_cast<size_t>(r) * recon->uvRowBytes,
              source->uvOrigin + static_cast<size_t>(r) * source->uvRowBytes, 2 * pairs, sums);
      sseCb += sums[0];
      sseCr += sums[1];
    }
    out.y = PsnrOf(static_cast<uint64_t>(w) * h, sseY);
    out.cb = PsnrOf(static_cast<uint64_t>(pairs) * rows, sseCb);
    out.cr = PsnrOf(static_cast<uint64_t>(pairs) * rows, sseCr);
    // Averages decibel values, not errors, with luma weighted 4 to 1 against each chroma plane:
    // 40, 43 and 46 give 249 / 6 = 41.5.
    out.combined = RoundTo1024ths((4.0 * out.y + out.cb + out.cr) / 6.0);
  }
  if (components) *components = out;
  return out.combined;
}

void AccumulatePerFrameStatistics(int32_t poc, uint32_t frameNumber, uint8_t sliceType, uint32_t bits, uint8_t qp,
                                  uint8_t layer, const FramePixels *recon, const FramePixels *source,
                                  uint32_t numPictures, FramePsnr *outPsnr, FrameStatisticsSums *sums) {
  FramePsnr psnr;
  ComputeFramePsnr(recon, source, &psnr);
  if (outPsnr) *outPsnr = psnr;
  if (!sums) return;
  // Picture number 1 starts a new run: the old totals are dropped and the table heading is
  // printed.
  if (numPictures == 1) {
    // The counts are the caller's, already updated for this picture.
    const uint32_t countP = sums->countP, countB = sums->countB;
    std::memset(sums, 0, sizeof(*sums));
    sums->countP = countP;
    sums->countB = countB;
    DebugPrintf("                                                             |   avg for all frames |  avg for P frames  |  avg for B frames  |\n");
    DebugPrintf("dispOrdIdx    POC (T)  L QP     Bits    SnrY    SnrU    SnrV |   SnrY   SnrU   SnrV |   SnrY        Bits |   SnrY        Bits |\n");
  }
  sums->sumPsnrY = RoundTo1024ths(sums->sumPsnrY + psnr.y);
  sums->sumPsnrCb = RoundTo1024ths(sums->sumPsnrCb + psnr.cb);
  sums->sumPsnrCr = RoundTo1024ths(sums->sumPsnrCr + psnr.cr);
  sums->totalBits += bits;
  // H.264 slice types 5 to 9 mean the same as 0 to 4. Types other than P and B count only in the
  // overall sums.
  const bool isP = sliceType == 0 || sliceType == 5;
  const bool isB = sliceType == 1 || sliceType == 6;
  if (isP) {
    sums->sumPsnrYP = RoundTo1024ths(sums->sumPsnrYP + psnr.y);
    sums->bitsP += bits;
  } else if (isB) {
    sums->sumPsnrYB = RoundTo1024ths(sums->sumPsnrYB + psnr.y);
    sums->bitsB += bits;
  }
  // The sums stay undivided and become averages only when printed, so numPictures has to include
  // this picture.
  const double n = numPictures ? static_cast<double>(numPictures) : 1.0;
  static const char kTypeLetters[5] = {'P', 'B', 'I', 'P', 'I'};
  DebugPrintf("%9d%8d", static_cast<int>(frameNumber), poc);
  DebugPrintf(" %c", kTypeLetters[sliceType % 5]);
  DebugPrintf("%3d%3d%9d", layer, qp, static_cast<int>(bits));
  DebugPrintf("%8.3f%8.3f%8.3f |%7.2f%7.2f%7.2f ", psnr.y, psnr.cb, psnr.cr, sums->sumPsnrY / n, sums->sumPsnrCb / n,
              sums->sumPsnrCr / n);
  // The count test prevents a division by zero when the caller has not counted this type yet.
  if (isP && sums->countP)
    DebugPrintf("|%7.2f%12d |                    |\n", sums->sumPsnrYP / sums->countP,
                static_cast<int>(sums->bitsP / sums->countP));
  else if (isB && sums->countB)
    DebugPrintf("|                    |%7.2f%12d |\n", sums->sumPsnrYB / sums->countB,
                static_cast<int>(sums->bitsB / sums->countB));
  else
    DebugPrintf("|                    |                    |\n");
}
