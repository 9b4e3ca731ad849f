// The second-generation picture rate controller: TM5-style bit targets over
// rate-control intervals (complexities, virtual buffers, activity
// normalisation) bent by the coded-picture-buffer fullness, a look-ahead
// motion hint, an I-picture quantiser model, per-class QP caps and extra
// care around scene changes.
#pragma once

#include <cstdint>

#include "codec/motion/activity_kernels.h"
#include "codec/ratecontrol/cpb_model.h"
#include "codec/ratecontrol/rate_control_common.h"

struct jvtLibParams;
struct TextureStats;

// Picture classes of the controller.
constexpr int32_t kRcPicI = 0;
constexpr int32_t kRcPicP = 1;
constexpr int32_t kRcPicB = 2;

// slice_type 2, 7 -> I; 0, 5 -> P; every other code -> B.
int32_t RcPicTypeOfSliceType(int32_t sliceType);

extern const double kRcQtab[52];

struct RcSeqParams {
  int32_t qpInitI;
  int32_t qpInitP;
  int32_t width, height;  // multiples of 16
  int32_t infiniteGOP;
  int32_t captureQualityGood;
  int32_t numFrmsInRcInterval;
  int32_t numBPictures;
  int32_t qpInitB;
  float frameRate;
  int32_t bitRate;
  int32_t unusedOne;
  int32_t qntdiflmt;
  uint8_t rcMotionHint, rcLinRegression, rcExtraCareForSceneChange;
};

struct RcPicState {
  int32_t unused;
  int32_t mbs;
  int32_t picType;
  int32_t picQp;
  int32_t width, height;
  int32_t mbsCopy;
  int32_t sceneChange;
};

struct ratepars {
  uint32_t N, M;
  double Kp, Kb;
  int64_t Tmin, Ti, Tp, Tb;
  double Xi, Xp, Xb;
  double R;
  int64_t S;
  double Q;
  double r;
  double di, dp, db;
  double totalAct;
  int32_t qntoffset;
  int32_t qntdiflmt;
  double avgMinAct4;
  int32_t motionAvg;
  double QrI, QrP;
  float invQpP[4];  // newest last
  int32_t nPCoded, nBCoded;
  double picnormact;
  int64_t Si, Sp, Sb;
  int32_t prevcodqpI, prevcodqpP, prevcodqpB;
  double mbsPerCif;
  MbActivityStats mbStats;
  double sumMinAct4;
  // Interval bookkeeping, kept wide so that long intervals and high rates
  // cannot wrap.
  int64_t numberOfFramesCodedLastGop;
  int64_t bitsAllocatedForNextGop;
  int64_t stdAllocation;
  int64_t diffFileSize;
  int32_t motionHint;
  uint32_t avgNonIBits;
  double avgqp;
  uint32_t extraCareCount;
};

struct rcglobal {
  int32_t firstPicture, firstP, firstB, afterKey;
  int32_t qpI;
  int32_t qbase;
  double Tmin;
  int32_t Ni, Np, Nb;
  double Kp, Kb;
  double brate, frate;
  int32_t gopLength;
  double picBrate, picFrate;
  int32_t qpB;
  int32_t qpLastIP;
};

// The controller's whole state inside the encoder core.
struct Rc2State {
  int32_t rcType;
  int64_t lastBits;
  double lastQp;
  RcSeqParams seq;
  RcPicState pic;
  ratepars rate;
  rcglobal rcgl;
  CPB *cpb;  // null without a buffer size
};

// Set-up in this order; then the caller creates the CPB when a size is given.
void ResetPicCtrs2(Rc2State *st);
void InitRcSeqParams2(uint32_t width16, uint32_t height16, const jvtLibParams *params, RcSeqParams *seq,
                      RcPicState *pic);
void InitRatepars2(const RcSeqParams *seq, RcPicState *pic, ratepars *rate);
void InitRcglobal2(rcglobal *rcgl);
// -50 when the options ask for this controller without a buffer size: it
// would allocate every picture the smallest target.
int Rc2CheckOptions(const jvtLibParams *params);
// The whole set-up, CPB included (-50 without a buffer size, -108 when the
// model cannot be made).
int Rc2Init(Rc2State *st, uint32_t width16, uint32_t height16, const jvtLibParams *params);
void Rc2Dispose(Rc2State *st);
// The buffer of -cpb at a controller's frame rate: null without a buffer
// size; 0, or -108 (and null) when it cannot be made.
int RcNewCpb(const jvtLibParams *params, double fps, CPB **out);

// Before a picture: frame carries the slice type, rates and motion values;
// luma / stride the source picture (width16 x height16 readable). Writes and
// returns picQp.
int32_t ComputePicQpRc2(RcSeqParams *seq, RcPicState *pic, const uint8_t *luma, uint32_t stride, ratepars *rate,
                        rcglobal *rcgl, const CPB *cpb, const RcFrameInfo *frame, const TextureStats *textureStats,
                        const RcFrameInfo *lookAhead);
// After a picture: bits = 8 x bytes; *qp is replaced by the controller's
// own choice.
void UpdateRcStatsPerType2(RcPicState *pic, ratepars *rate, double *qp, int64_t bits, rcglobal *rcgl);
void UpdatePicCtrs2(const RcSeqParams *seq, RcPicState *pic, ratepars *rate, int64_t bits, rcglobal *rcgl);

// The bit targets of the next picture.
void tgt_alloc(const RcSeqParams *seq, const RcPicState *pic, ratepars *rate, rcglobal *rcgl, const CPB *cpb);

// Inner rules, visible for their tests.
int32_t RcCpbFullnessPercent(const CPB *cpb);
void nlin_qnt_picrc(ratepars *rate, int32_t type, double *qscale, double *Mq, int32_t *qp);
int32_t LimitAbsQpDelta(int32_t origQp, int32_t refQp, float maxDelta);
int32_t limitQpInPframe(int32_t qbase, int32_t qp, double cpbAvgS, ratepars *rate, const CPB *cpb);
void ComputeMotionHint2(ratepars *rate, const RcFrameInfo *frame, int32_t scene, const CPB *cpb);
int32_t RcActivityClass(double avgMinAct4);
int32_t RcActivityBand(int32_t activityClass);
int32_t RcBppClass(double bitsPerPixel);
int32_t RcIQpCap(int32_t bppClass, int32_t activityBand);
int32_t RcBQpDeltaCap(int32_t bppClass, int32_t activityBand);
// The I-picture model's QP for bitsPerCif bits per CIF area at an activity class.
int32_t RcIModelQp(int32_t activityClass, double bitsPerCif);
