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
// One TM5 virtual-buffer step: the fullness moved by the last picture's bits
// against its target (never below 0), and the quantiser it asks for.
int32_t Tm5VirtualBufferQp(ratepars *rate, int32_t type, double *fullness, int64_t bits, int64_t target);
// The extra care of a B picture around a scene change.
int32_t Tm5BExtraCare(const RcSeqParams *seq, ratepars *rate, const rcglobal *rcgl, int32_t qp, int32_t scene);
// The start of every picture: the interval's rates, the widened QP search
// and the scene flag (the look-ahead frame's counts for P pictures).
int32_t Tm5PictureStart(const RcSeqParams *seq, RcPicState *pic, ratepars *rate, rcglobal *rcgl,
                        const RcFrameInfo *frame, const RcFrameInfo *lookAhead);
// After a picture: its bits and QP by type, the type's complexity (P smoothed
// 7:1 when smoothXp), the bits left, and the average of non-I pictures.
void Tm5UpdateStats(RcPicState *pic, ratepars *rate, double *qp, int64_t bits, bool sceneAsKey, bool smoothXp);

// The two quantisers of an I picture, from the virtual buffer's mq: qj by
// the nonlinear quantiser, qm by the I model at the picture's activity
// class and bits per CIF area; band is the class's activity band.
struct Tm5IQuantisers {
  int32_t qj;
  int32_t qm;
  int32_t band;
};
Tm5IQuantisers Tm5IPictureQuantisers(ratepars *rate, double mq);
// The end of every I-picture QP: the extra care around scene changes, the
// clip to 12..51, and the QP kept as the last I and I/P QP.
int32_t Tm5FinishIQp(const RcSeqParams *seq, ratepars *rate, rcglobal *rcgl, int32_t qp, int32_t scene);
