// The first-generation picture rate controller: the TM5 skeleton of the
// second generation without the buffer model, with a regression of the P
// quantiser on the bits of the last P pictures, a bit reservoir between
// intervals, a direct motion hint, and, in the infinite-GOP mode, a window
// account of the overshoot that steps the QPs by tables.
#pragma once

#include <cstdint>

#include "codec/ratecontrol/rate_control_rc2.h"

struct ratepars1 {
  ratepars base;  // the shared TM5 state (QrI, QrP, diffFileSize and avgqp unused)
  double d0i, d0p, d0b;
  float bitsP[4];  // bits of the last four P pictures, newest last
  // The infinite-GOP window account, in kilobits.
  double windowSeconds;
  int32_t numDelayFramesForRCdecision;
  float limitFactorForQpOfIdrInRC;
  float targetWindowKbits;
  float targetOvershoot;
  float targetOvershootPct;
  float rateWindowKbits;
  float rateOvershoot;
  float rateOvershootPct;
  float lastIBits;
  float lastPBits;
  double lastTp;
  int32_t rateChanged;
  double bitReservoir;
};

struct rcglobal1 {
  rcglobal base;  // afterKey unused
  int32_t prevPicQp;
};

struct Rc1State {
  int32_t rcType;
  RcSeqParams seq;
  RcPicState pic;
  ratepars1 rate;
  rcglobal1 rcgl;
};

void Rc1Init(Rc1State *st, uint32_t width16, uint32_t height16, const jvtLibParams *params);
void InitRatepars(const RcSeqParams *seq, RcPicState *pic, ratepars1 *rate, int32_t numDelayFramesForRCdecision,
                  float limitFactorForQpOfIdrInRC);
void InitRcglobal(rcglobal1 *rcgl);

// Before a picture; writes and returns picQp.
int32_t ComputePicQpRc(RcSeqParams *seq, RcPicState *pic, const uint8_t *luma, uint32_t stride, ratepars1 *rate,
                       rcglobal1 *rcgl, const RcFrameInfo *frame, const TextureStats *textureStats,
                       const RcFrameInfo *lookAhead);
// After a picture (bits = 8 x bytes); *qp is replaced by picQp.
void UpdateRcStatsPerType(RcPicState *pic, ratepars1 *rate, double *qp, int64_t bits, rcglobal1 *rcgl);
void UpdatePicCtrs(const RcSeqParams *seq, RcPicState *pic, ratepars1 *rate, int64_t bits, rcglobal1 *rcgl);

// Inner rules, visible for their tests.
void tgt_alloc1(const RcSeqParams *seq, const RcPicState *pic, ratepars1 *rate, rcglobal1 *rcgl, uint8_t fieldCoded);
void LinRegFit(const float *x, const float *y, int32_t n, double *intercept, double *slope);
void ComputeMotionHint(ratepars1 *rate, uint32_t motionMeasure);
// The infinite-GOP step tables by percentage (0..100).
int32_t Rc1IStep(double targetOvershootPct);
int32_t Rc1PStep(double rateOvershootPct);
int32_t Rc1BStep(double rateOvershootPct);
