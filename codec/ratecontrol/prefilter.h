// Source pre-filters: an edge-preserving diffusion (the smoothing strength
// at a sample falls with the local gradient) and a blur (the same engine
// with a constant strength), run on a source frame's luma plane in place.
// Every pass of a frame runs in one pipelined sweep down the plane, two rows
// behind the pass before it, so that one conductance plane and two
// intermediate planes serve any number of passes.
#pragma once

#include <array>
#include <cstdint>

#include "codec/ratecontrol/multipass_data.h"

struct FramePixels;
struct jvtLibParams;

// Blur strengths: below the minimum no blurring, above the maximum clamped.
constexpr uint16_t kBlurStrengthMin = 10;
constexpr uint16_t kBlurStrengthMax = 2048;
constexpr uint32_t kMaxBlurPasses = 10;

// Gradient magnitude k (0..1530 for 8-bit samples) -> conductance
// 16384 / (k + 8).
extern const std::array<uint16_t, 1536> kDiffusionReciprocalTable;

// Work planes of one pipe slot, rows `width` entries apart.
struct DiffusionFilter {
  uint16_t *conductance;
  uint8_t *planeA;
  uint8_t *planeB;
  uint32_t entries;

  // Planes for pictures of up to rowBytes x height16 samples. 0, or -108
  // with nothing allocated.
  static int Init(DiffusionFilter *filter, uint32_t rowBytes, uint32_t height16);
  static void Release(DiffusionFilter *filter);
};

// The filter settings of one frame (iterations and blur strength), as the
// multipass metadata records them.
using PreprocessSettings = MPPreprocessSettings;

// The recorded settings of multipass encoding, one entry per frame by
// display-order index.
struct PreprocessSettingsRecord {
  uint32_t frameCount;
  PreprocessSettings *entries;
};
// Pass types of multipass encoding that the settings depend on.
constexpr int32_t kPassTypeInitial = 1;
constexpr int32_t kPassTypeDpb = 20;

// A frame's filter settings. Without a record (single pass), or in the
// initial pass, from the parameters; in later passes the recorded
// iterations, with the recorded strength in the DPB pass and no blurring in
// the others. With a record the frame's entry is written back. A frame past
// the record's count takes the parameters' settings and records nothing.
void GetFramePreprocessSettings(PreprocessSettingsRecord *record, int32_t passType, const jvtLibParams *params,
                                uint32_t displayOdrIdx, PreprocessSettings *out);

// Filters the frame's luma (the width and height rounded up to 16); chroma
// stays. At most ten blur passes; a strength below 10 blurs nothing.
int DiffuseAndBlurFrame(DiffusionFilter *filter, FramePixels *framePixels, uint8_t diffusionIterations,
                        uint8_t blurIterations, uint16_t blurStrength);
// The pipelined sweep: diffusionIterations diffusion passes, then one blur
// pass per leading schedule entry within 10..2048 (the schedule ends with 0,
// at most ten entries are read). The planes must hold width x height.
void DiffuseAndBlurPlane(DiffusionFilter *filter, uint8_t *plane, uint16_t width, uint16_t height, uint16_t rowBytes,
                         uint8_t diffusionIterations, const uint16_t *blurSchedule);

// Row routines. Conductance of the row b between a (above) and c (below):
// the table at the Sobel magnitude, edge columns copied from their
// neighbours.
void ComputeConductanceRow(const uint8_t *a, const uint8_t *b, const uint8_t *c, uint16_t *g, uint32_t width);
void FillConductanceRow(uint16_t value, uint16_t *g, uint32_t width);
// One output row from three conductance rows and three pixel rows (above,
// current, below): every window sample pulls the current pixel towards
// itself with weight g / 32768.
void DiffuseRowKernel(const uint16_t *const g[3], const uint8_t *const p[3], uint8_t *out, uint32_t width);
