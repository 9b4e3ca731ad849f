// The single-pass picture rate controller: a complexity-to-quantiser model
// (bits = C x complexity / qscale, C learnt as a running average) picks
// every picture's QP from the bits the picture should get, pushed up or down
// by the accumulated file-size error.
#pragma once

#include <cstdint>

#include "codec/ratecontrol/cpb_model.h"
#include "codec/ratecontrol/rate_control_common.h"

struct jvtLibParams;

// qscale = 0.85 x 2^((qp - 12) / 6) and back; qp may be fractional.
double QpToQscale(double qp);
double QscaleToQp(double qscale);

// I relative to P (x1.4) and B relative to P (x1.3), in QP units.
constexpr double kIPQpOffset = 2.912561;
constexpr double kBPQpOffset = 2.27107;

struct QCM {
  double avgC;
  double avgCShort;
  double sumC;
  double sumCShort;
  double targetBits;
  int32_t numPics;
  int32_t numPicsShort;  // -1 right after a key picture
  int32_t mismatchCount;
  double mismatchRatio;
  int64_t numFramesToEncode;

  double EstimateQfromC(double complexity, double overflow);
  void UpdateModel(double qscale, double complexity, uint32_t bits);
  void ResetShortTerm();
  void SetTargetBits(double bitRate, double frameRate) { targetBits = bitRate / frameRate; }
  double GetAvgC() const { return avgC; }
  double GetAvgCShort() const { return avgCShort; }
};

struct SinglepassRatecontroller {
  int32_t rcType;
  int32_t firstPicture;
  int32_t qpP;
  double brate;
  double frate;
  int32_t qpB;
  int32_t qirev;
  double picFrameRate;
  int32_t infiniteGOP;
  int32_t bitRate;
  float frameRate;
  uint8_t rcExtraCareForSceneChange;
  int32_t picType;
  int32_t picQp;
  int32_t sceneChange;
  int32_t refQp[2];
  int32_t refDist[2];
  int32_t refType[2];
  int64_t diffFileSize;
  uint64_t nFramesSoFar;
  double qpWeightSum;
  double qpSum;
  double avgPqp;
  int32_t prevType;
  int32_t prevSceneChange;
  double avgFrameMotionShortTerm;
  double prevFrameMotion;
  QCM qcm;
  CPB *cpb;  // owned by the encoder core; the controller's formulas never read it

  void InitRate2New(uint32_t width16, uint32_t height16, const jvtLibParams *params);
  // frame: the picture to code; lookAhead: the uncoded frame with the
  // smallest POC or null; ref0 / ref1: the first list-0 / list-1 references
  // or null. Returns the QP, 12..51.
  int32_t ComputePicQp(const RcFrameInfo *frame, const RcFrameInfo *lookAhead, const RcFrameInfo *ref0,
                       const RcFrameInfo *ref1);
  void Update(uint32_t bits, int8_t qp);
  // 1 when the picture is more than ten average pictures long.
  int32_t IsPictureTooLarge(uint32_t bits) const;

  void RC_GetRefInfo2New(const RcFrameInfo *frame, const RcFrameInfo *ref0, const RcFrameInfo *ref1);
  int32_t BframeRc() const;
  int32_t EstimateQp(int32_t type);
};

double smartQscaleClip(double qscale, double prevQscale, double factor);

// The re-coding rule of the sequence's first IDR picture: the next QP to try,
// or -1 when the picture stays as it is.
int32_t SinglepassNextQpForOversizedFirstPicture(const SinglepassRatecontroller *rc, uint32_t bits, int32_t qp);
