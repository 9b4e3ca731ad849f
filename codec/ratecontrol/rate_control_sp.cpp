/*
 * Picks picture QPs from a model where bits times qscale over complexity stays roughly constant,
 * then bends them by how far the coded size has drifted from the budget. ComputePicQp settles the
 * picture's class, scene flag and smoothed complexity; key and P pictures go on to EstimateQp, B
 * pictures to BframeRc, which works from the reference QPs. Update then has to run with the real
 * bits and QP, because the next estimate reads the drift, QP average and QCM averages it leaves
 * behind. InitRate2New comes before both.
 */
#include "codec/ratecontrol/rate_control_sp.h"

#include <algorithm>
#include <cmath>

#include "jvtlib/params.h"

namespace {

// A QP far outside 0..51 that still converts safely; the callers clip.
constexpr int32_t kQpFar = 1000;


}  // namespace

double QpToQscale(double qp) { return 0.85 * std::pow(2.0, (qp - 12.0) / 6.0); }

double QscaleToQp(double qscale) { return 6.0 * std::log(qscale / 0.85) / std::log(2.0) + 12.0; }

// The result is qscale = C x complexity / bits, raised only once overflow passes 0.04. With
// targetBits T, n = 10, no frames left to count and overflow 0.54, r is 0.5T and tn 1.1T, so g =
// 1.1 / 0.6, about 1.83.
double QCM::EstimateQfromC(double complexity, double overflow) {
  const int32_t n = std::max(numPics, 1);
  const double tn = targetBits * (n + 1) / n;
  const double base = avgC / tn;
  if (overflow > 0.01 && 1.5 * avgC < avgCShort) mismatchCount += 1;
  if (overflow <= 0.04) return base * complexity;
  double r;
  if (numFramesToEncode > n) {
    if (n * overflow / static_cast<double>(numFramesToEncode) <= 0.04) return base * complexity;
    r = (overflow - 0.04) * targetBits * n / static_cast<double>(numFramesToEncode - n);
  } else {
    r = (overflow - 0.04) * targetBits;
  }
  double f = 1.0;
  // A recent C above the long-term one raises qscale by the full ratio if over 3% of the previous
  // short-term run was mismatched, otherwise by half the excess.
  if (avgC < avgCShort) f = mismatchRatio > 0.03 ? avgCShort / avgC : ((avgC + avgCShort) / 2.0) / avgC;
  // Giving back as much as the target (or more) asks for the largest
  // increase the rule allows.
  const double g = r >= tn ? 2.0 : tn / (tn - r);
  const double factor = g > f ? std::min(g, 2.0) : f;
  return factor > 1.0 ? base * factor * complexity : base * complexity;
}

void QCM::UpdateModel(double qscale, double complexity, uint32_t bits) {
  numPics += 1;
  numPicsShort += 1;
  const double c = bits * qscale / complexity;
  sumC += c;
  avgC = sumC / numPics;
  // After a reset the count goes from -1 to 0 here, so the key picture's own cost enters the
  // long-term average but not the short-term one.
  if (numPicsShort > 0) {
    sumCShort += c;
    avgCShort = sumCShort / numPicsShort;
  }
}

void QCM::ResetShortTerm() {
  if (numPicsShort > 0) mismatchRatio = static_cast<double>(mismatchCount) / numPicsShort;
  mismatchCount = 0;
  numPicsShort = -1;
  sumCShort = 0.0;
  avgCShort = 0.0;
}

void SinglepassRatecontroller::InitRate2New(uint32_t /*width16*/, uint32_t /*height16*/, const jvtLibParams *params) {
  *this = SinglepassRatecontroller{};
  rcType = 2;
  firstPicture = 1;
  bitRate = static_cast<int32_t>(std::min<uint32_t>(params->targetBitsPerSec, INT32_MAX));
  frameRate = params->framesPerSec;
  infiniteGOP = params->infGOP;
  rcExtraCareForSceneChange = static_cast<uint8_t>(params->rcExtraCareForSceneChange != 0);
  brate = bitRate;
  frate = RcUsableRate(frameRate) ? frameRate : 30.0;
  picFrameRate = 30.0;
  picQp = 30;
  prevType = 2;
  // The two sums start at a ratio of 23, matching avgPqp, with so little weight that the first
  // coded picture dominates the average.
  qpWeightSum = 0.01;
  qpSum = 0.23;
  avgPqp = 23.0;
  qcm.numPicsShort = -1;
  qcm.targetBits = static_cast<float>(bitRate) / static_cast<float>(frate);
  qcm.numFramesToEncode = params->numberOfFramesToEncode;
  for (int l = 0; l < 2; l++) refType[l] = 11;
}

void SinglepassRatecontroller::RC_GetRefInfo2New(const RcFrameInfo *frame, const RcFrameInfo *ref0,
                                                 const RcFrameInfo *ref1) {
  if (!frame) return;
  const RcFrameInfo *refs[2] = {ref0, ref1};
  for (int l = 0; l < 2; l++) {
    const bool wanted = l == 0 ? (IsPLikeSliceType(frame->sliceType) || IsBSliceType(frame->sliceType))
                               : IsBSliceType(frame->sliceType);
    if (refs[l] && wanted) {
      refQp[l] = refs[l]->qp;
      const int64_t d = static_cast<int64_t>(frame->frameNumber) - refs[l]->frameNumber;
      refDist[l] = static_cast<int32_t>(std::min<int64_t>(d < 0 ? -d : d, INT32_MAX));
      refType[l] = refs[l]->sliceType;
    } else {
      refQp[l] = 0;
      refDist[l] = 0;
      refType[l] = 11;
    }
  }
}

int32_t SinglepassRatecontroller::BframeRc() const {
  const bool intra0 = IsIntraSliceType(refType[0]), intra1 = IsIntraSliceType(refType[1]);
  double x;
  if (intra0 && intra1) {
    x = (refQp[0] + refQp[1]) / 2.0 + kIPQpOffset + kBPQpOffset;
  } else if (intra0) {
    x = refQp[0] + kBPQpOffset;
  } else if (intra1) {
    x = refQp[1] + kBPQpOffset;
  } else if (refDist[0] > 0 && refDist[1] > 0) {
    // Each QP is weighted by the distance to the other reference, so the nearer one counts more:
    // QP 30 at distance 1 and QP 36 at distance 3 give 31.5, and 34 after the B offset and
    // rounding.
    const int64_t num = static_cast<int64_t>(refQp[0]) * refDist[1] + static_cast<int64_t>(refQp[1]) * refDist[0];
    x = static_cast<double>(num) / (static_cast<double>(refDist[0]) + refDist[1]) + kBPQpOffset;
  } else if (refDist[0] > 0) {
    x = refQp[0] + kBPQpOffset;
  } else if (refDist[1] > 0) {
    x = refQp[1] + kBPQpOffset;
  } else {
    x = kBPQpOffset;
  }
  return RcTruncClip(x + 0.5, -kQpFar, kQpFar, 12);
}

double smartQscaleClip(double qscale, double prevQscale, double factor) {
  // One step is about 3.6 QP. A drift factor beyond 5% allows two steps, but only in the direction
  // it pushes.
  constexpr double kStep = 1.514528;
  double lmin = prevQscale / kStep, lmax = prevQscale * kStep;
  if (factor > 1.05) {
    lmax = prevQscale * kStep * kStep;
  } else if (factor < 0.95) {
    lmin = prevQscale / kStep / kStep;
  }
  if (qscale < lmin) return lmin;
  if (qscale > lmax) return lmax;
  return qscale;
}

int32_t SinglepassRatecontroller::EstimateQp(int32_t type) {
  const bool keyBefore = IsIntraSliceType(prevType) || (IsPLikeSliceType(prevType) && prevSceneChange);
  // The drift as a fraction of the whole budget up to and including this picture.
  const double overflow = diffFileSize / ((nFramesSoFar + 1) * brate / frate);
  double q0;
  bool model = false;
  if (IsIntraSliceType(type) && !IsIntraSliceType(prevType)) {
    q0 = QpToQscale(avgPqp) / 1.4;
  } else if (IsPLikeSliceType(type) && keyBefore) {
    q0 = QpToQscale(qirev + 2);
  } else {
    q0 = qcm.EstimateQfromC(avgFrameMotionShortTerm, overflow);
    model = true;
  }
  // 0.85 is the qscale of QP 12, the lowest QP ComputePicQp returns; it also catches a model that
  // has learnt nothing and returns 0.
  q0 = std::max(q0, 0.85);
  double f = 1.0;
  if (nFramesSoFar >= 5) {
    // The correction softens as the sequence grows: after 100 pictures s is 2, so a drift of one
    // second's bits gives f = 1.25 instead of 1.5.
    const double s = std::max(1.0, std::sqrt(std::floor(nFramesSoFar / 25.0)));
    f = RcClipD(1.0 + diffFileSize / (2.0 * brate * s), 0.5, 2.0);
  }
  double q = q0 * f;
  if (model) {
    const double refQ = (IsIntraSliceType(prevType) || keyBefore) ? QpToQscale(qirev + kIPQpOffset) : QpToQscale(qpP);
    q = smartQscaleClip(q, refQ, f);
  }
  // A model without a usable rate gives no finite scale: the coarsest QP.
  return RcTruncClip(QscaleToQp(q) + 0.5, -kQpFar, kQpFar, 51);
}

int32_t SinglepassRatecontroller::ComputePicQp(const RcFrameInfo *frame, const RcFrameInfo *lookAhead,
                                               const RcFrameInfo *ref0, const RcFrameInfo *ref1) {
  RC_GetRefInfo2New(frame, ref0, ref1);
  picType = frame->sliceType;
  if (RcUsableRate(frame->frameRate)) picFrameRate = frame->frameRate;
  // A non-reference picture takes the B path, as no later picture inherits its quality. The
  // references were already fetched by the frame's own slice type.
  if (!IsBSliceType(picType) && !frame->isReference) picType = 1;
  if (frame->frameNumber == 0) {
    brate = bitRate;
    frate = picFrameRate;
  } else if (!infiniteGOP) {
    frate = 0.1f * picFrameRate + 0.9f * frate;
  }
  qcm.targetBits = brate / frate;

  int32_t scene = frame->sceneChange != 0;
  if (lookAhead && IsPLikeSliceType(picType)) scene |= lookAhead->sceneChange != 0;
  sceneChange = scene;

  const double iComplexity = std::sqrt(static_cast<double>(frame->avgTexture));
  const double currFrameMotion = std::sqrt(static_cast<double>(frame->motionMeasure));
  const bool intra = IsIntraSliceType(picType), pLike = IsPLikeSliceType(picType);
  double value = 0.0;
  if (intra || (pLike && scene)) {
    value = iComplexity;
  } else if (pLike) {
    value = currFrameMotion;
    // Both values are square roots, so 3.162278 means a motion measure above ten times the
    // texture. Only the local flag is set: this picture is treated as key, but sceneChange keeps
    // its value for the next picture's decision.
    if (iComplexity > 10.0 && 3.162278 * iComplexity < currFrameMotion) {  // a flash
      value = iComplexity;
      scene = 1;
    }
  }
  if (intra || pLike) {
    const double v = std::max(value, 10.0);
    // Smoothed 7:1 against the last coded value: 20 before and 60 now give 25. Zero means no
    // history yet, and B pictures leave the value alone.
    avgFrameMotionShortTerm = prevFrameMotion <= 0.0 ? v : (7.0 * prevFrameMotion + v) / 8.0;
  }

  int32_t qp;
  const bool key = intra || (pLike && scene);
  if (key) {
    qp = firstPicture ? 23 : RcClip(EstimateQp(2), 12, 51);
  } else if (pLike) {
    qp = RcClip(EstimateQp(0), 12, 51);
  } else if (IsBSliceType(picType)) {
    qp = RcClip(BframeRc(), 12, 51);
  } else {
    qp = 12;
  }
  if (key) {
    qirev = qp;
    // Must happen before this picture's Update, which relies on the count being -1.
    qcm.ResetShortTerm();
  }
  if (pLike) qpP = qp;
  if (IsBSliceType(picType)) qpB = qp;
  picQp = qp;
  return qp;
}

void SinglepassRatecontroller::Update(uint32_t bits, int8_t qp) {
  picQp = qp;
  diffFileSize += RcTrunc64(bits - brate / frate + 0.5, 0);
  nFramesSoFar += 1;
  firstPicture = 0;
  const double qscale = QpToQscale(qp);
  qpWeightSum = 0.95 * qpWeightSum + 1.0;
  const double qpEq = IsIntraSliceType(picType) ? QscaleToQp(1.4 * qscale) : QscaleToQp(qscale);
  qpSum = 0.95 * qpSum + qpEq;
  avgPqp = qpSum / qpWeightSum;
  prevType = picType;
  prevSceneChange = sceneChange;
  const double qm = IsBSliceType(picType) ? qscale / 1.3 : qscale;
  prevFrameMotion = avgFrameMotionShortTerm;
  if (prevFrameMotion > 0.0) qcm.UpdateModel(qm, avgFrameMotionShortTerm, bits);
}

int32_t SinglepassRatecontroller::IsPictureTooLarge(uint32_t bits) const {
  // Rates above 30 are counted as 30 unless they lie in 50..60. At 25 fps and 1,000,000 bit/s the
  // limit is 400,000 bits.
  int64_t r = RcTrunc64(frate * 100.0, 3000);
  if (r > 3000 && !(r >= 5000 && r <= 6000)) r = 3000;
  // bits x r stays below 2^32 x 6000: no overflow in double or 64 bits.
  return static_cast<double>(bits) * static_cast<double>(r) > 1000.0 * brate ? 1 : 0;
}

int32_t SinglepassNextQpForOversizedFirstPicture(const SinglepassRatecontroller *rc, uint32_t bits, int32_t qp) {
  // Goes up one QP per attempt and stops at 40, even if the picture is still too large.
  if (rc->IsPictureTooLarge(bits) && qp + 1 <= 51 && qp < 40) return qp + 1;
  return -1;
}
