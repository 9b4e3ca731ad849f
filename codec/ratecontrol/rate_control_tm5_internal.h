// What the two TM5-style picture rate controllers share inside this folder.
#pragma once

#include <cstdint>

#include "codec/ratecontrol/rate_control_rc2.h"

// The picture activity: picnormact and avgMinAct4 from every macroblock of
// the luma plane (1.0 without a plane), with the first- or second-generation
// activity kernels.
void Tm5ComputePicNormAct(const RcPicState *pic, const uint8_t *luma, uint32_t stride, ratepars *rate,
                          const TextureStats *textureStats, bool firstGeneration);
// The P or B target and the infinite-GOP interval restart; true on a restart.
bool Tm5PictureTarget(const RcSeqParams *seq, int32_t picType, ratepars *rate, rcglobal *rcgl);
// The complexities, R and the three targets rounded as every allocation ends.
void Tm5RoundTargets(ratepars *rate);
// r / denominator + add as a target, at least tmin; tmin when the count
// behind the denominator has run out.
int64_t Tm5TargetOrTmin(double r, double denominator, double add, double tmin);
