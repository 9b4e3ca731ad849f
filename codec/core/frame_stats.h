// Quality of coded pictures: PSNR of a reconstruction against its source,
// and the running sums over all, P and B pictures that the encoder reports.
#pragma once

#include <cstdint>

struct FramePixels;

// PSNR of a component whose pictures are identical.
constexpr double kPsnrIdentical = 999.0;

struct FramePsnr {
  double y;
  double cb;
  double cr;
  double combined;  // (4 y + cb + cr) / 6
};

// Kept by the encoder core and passed by address. Every PSNR sum is rounded
// to a multiple of 1/1024 after each step. The P and B counts are kept by
// the caller.
struct FrameStatisticsSums {
  double sumPsnrY;
  double sumPsnrCb;
  double sumPsnrCr;
  uint64_t totalBits;
  double sumPsnrYP;  // slice types 0 and 5
  uint64_t bitsP;
  uint32_t countP;
  double sumPsnrYB;  // slice types 1 and 6
  uint64_t bitsB;
  uint32_t countB;
};

// The squared differences of n samples of two rows, summed over the even
// positions into sums[0] and the odd ones into sums[1] (a luma row takes
// both, an interleaved chroma row gives Cb and Cr). n at most 32768.
void RowSquaredDiffs(const uint8_t *a, const uint8_t *b, uint32_t n, uint32_t sums[2]);
void RowSquaredDiffs_SSE2(const uint8_t *a, const uint8_t *b, uint32_t n, uint32_t sums[2]);

// The PSNR of a picture over its visible size (the reconstruction's width
// x height luma samples and the chroma samples that cover them, (width + 1)
// / 2 x (height + 1) / 2 of each component; never the rows and columns that
// round the picture up to whole macroblocks). Each component is rounded to
// 1/1024, kPsnrIdentical where its squared error is 0 or it has no samples;
// squared errors are summed in 64 bits. Returns the combined PSNR, and all
// four values in *components when it is given.
double ComputeFramePsnr(const FramePixels *recon, const FramePixels *source, FramePsnr *components = nullptr);

// The picture's PSNRs into the running sums (cleared first when numPictures
// is 1) and a report line to the log sink. The picture's PSNRs, the combined
// one with them, in *outPsnr when it is given.
void AccumulatePerFrameStatistics(int32_t poc, uint32_t frameNumber, uint8_t sliceType, uint32_t bits, uint8_t qp,
                                  uint8_t layer, const FramePixels *recon, const FramePixels *source,
                                  uint32_t numPictures, FramePsnr *outPsnr, FrameStatisticsSums *sums);
