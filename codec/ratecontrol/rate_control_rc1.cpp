/*
 * Chooses a QP for each picture from bit targets, virtual buffers and the recent overshoot, and
 * learns from the bits the picture really took. After Rc1Init, ComputePicQpRc runs once per
 * picture: it sets the targets in tgt_alloc1, measures activity and hands over to the I, P or B
 * routine. Once the picture is coded, UpdateRcStatsPerType and UpdatePicCtrs feed the result back
 * for the next one. The state lives in ratepars1 and rcglobal1, whose base members are shared with
 * the Tm5 helpers. In infinite-GOP mode the QP mostly follows step tables indexed by overshoot;
 * otherwise it follows a fit or the virtual buffer, within caps.
 */
#include "codec/ratecontrol/rate_control_rc1.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/core/round_to_1024ths.h"
#include "codec/ratecontrol/rate_control_tm5_internal.h"
#include "jvtlib/params.h"

namespace {

double Rnd(double v) { return RoundTo1024ths(v); }

// The I step table has no entry for 100 %: the last entry serves there.
const int32_t kIStep[20] = {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9};
const int32_t kPStep[21] = {-1, 0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 8, 9};
const int32_t kBStep[21] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 5, 6, 7, 9, 11, 11};
const int32_t kIOffset[9][9] = {
    {3, 3, 4, 4, 5, 5, 6, 6, 7}, {3, 3, 4, 4, 5, 5, 5, 6, 6}, {3, 3, 3, 3, 4, 4, 5, 5, 5},
    {2, 2, 3, 3, 4, 4, 4, 5, 5}, {2, 2, 3, 3, 4, 4, 4, 4, 5}, {2, 2, 3, 3, 3, 3, 4, 4, 4},
    {2, 2, 2, 2, 3, 3, 3, 3, 4}, {1, 2, 2, 2, 2, 2, 3, 3, 3}, {0, 0, 1, 1, 2, 2, 2, 2, 2},
};
const int32_t kIMinQp[9] = {51, 50, 47, 44, 40, 36, 32, 28, 25};

int32_t StepIndex(double pct, int32_t last) {
  // Written as a negation so that NaN also gives index 0.
  if (!(pct > 0)) return 0;
  return std::min(static_cast<int32_t>(pct / 5.0), last);
}

float Percent(float overshoot, float window) {
  // With an empty window any overshoot counts as full. Otherwise 30 kbit over in a window of 120
  // kbit is 25 %.
  if (!(window > 0)) return overshoot > 0 ? 100.0f : 0.0f;
  return std::clamp(100.0f * overshoot / window, 0.0f, 100.0f);
}

void UpdatePercentages(ratepars1 *r) {
  r->targetOvershootPct = Percent(r->targetOvershoot, r->targetWindowKbits);
  r->rateOvershootPct = Percent(r->rateOvershoot, r->rateWindowKbits);
}

void RefreshWindow(ratepars1 *r, const rcglobal1 *g) {
  if (!r->rateChanged) return;
  // The window is the time that the delay frames cover at the current rate: 30 frames at 30
  // pictures per second and 2000000 bits per second give 1 s and 2000 kbit.
  r->windowSeconds = Rnd(r->numDelayFramesForRCdecision / g->base.frate);
  r->targetWindowKbits = r->rateWindowKbits = static_cast<float>(Rnd(r->windowSeconds * g->base.brate / 1000.0));
}

int32_t BppClass1(const RcSeqParams *seq, const rcglobal1 *g) {
  const double area = static_cast<double>(seq->width) * seq->height;
  // Infinite-GOP mode follows the current rate, the other mode the configured one. 1280x720 at 30
  // pictures and 2764800 bits per second is 0.1 bits per pixel; a zero area or rate that makes the
  // quotient non-finite counts as 0.
  const double bpp = seq->infiniteGOP ? g->base.brate / (area * g->base.frate) : seq->bitRate / (area * seq->frameRate);
  return RcBppClass(std::isfinite(bpp) ? bpp : 0.0);
}

// The 0.1 keeps the truncation from losing a QP when the reciprocal comes back slightly low, such
// as 28.99999 for 29. An empty slot (0) divides to infinity and gives 51.
int32_t QpOfInv(float inv) { return RcTruncClip(1.0f / inv + 0.1f, -1000, 1000, 51); }

void I_Frame_SceneChange_Rc(const RcSeqParams *seq, RcPicState *pic, ratepars1 *r1, rcglobal1 *g1, int32_t scene) {
  ratepars *rate = &r1->base;
  rcglobal *rcgl = &g1->base;
  if (rcgl->firstPicture) {
    rate->prevcodqpI = seq->qpInitI;
    // Equal values make the correction of di below zero for the first picture, which has no
    // predecessor to account for.
    rate->Si = rate->Ti;
    rcgl->qpLastIP = seq->qpInitI;
  }
  double di = rate->di + static_cast<double>(rate->Si - rate->Ti);
  // A buffer that would go negative restarts from its initial fullness, not from 0, so past
  // savings cannot pull the QP towards 0.
  if (di < 0) di = r1->d0i;
  di = Rnd(di);
  double mq = Rnd(Rnd(di * 31.0 / rate->r) * rate->picnormact);
  rate->di = di;
  const Tm5IQuantisers q = Tm5IPictureQuantisers(rate, mq);
  const int32_t bpp = BppClass1(seq, g1);
  const int32_t qm = q.qm, band = q.band;
  // Integer division: the QP moves by at most 1, and only when qm is at least 4 away. With qj 30,
  // qm 33 leaves 30 and qm 37 gives 31.
  int32_t qp = q.qj + RcClip(qm - q.qj, -4, 4) / 4;
  if (!seq->infiniteGOP || rcgl->firstPicture) {
    qp = std::min(qp, RcIQpCap(bpp, band) + 45);
  } else {
    UpdatePercentages(r1);
    qp = qm + kIOffset[bpp][band] - (seq->captureQualityGood ? 0 : 2);
    qp += kIStep[StepIndex(r1->targetOvershootPct, 19)];
    qp = std::max(qp, qm);
    qp = std::max(qp, kIMinQp[bpp]);
    // Applied last, so it overrides both floors above. Example: qm 28, class 2, band 3 without
    // good capture quality gives 28 + 3 - 2 = 29; 25 % overshoot makes it 30, the class floor
    // lifts it to 47, and a previous QP of 36 with factor 1.1 brings it down to 39.
    qp = std::min(qp, RcTruncClip(g1->prevPicQp * static_cast<double>(r1->limitFactorForQpOfIdrInRC), -1000, 1000, 51));
  }
  pic->picQp = Tm5FinishIQp(seq, rate, rcgl, qp, scene);
}

void P_FrameRc(const RcSeqParams *seq, RcPicState *pic, ratepars1 *r1, rcglobal1 *g1, int32_t scene) {
  ratepars *rate = &r1->base;
  rcglobal *rcgl = &g1->base;
  if (rcgl->firstP) {
    rcgl->firstP = 0;
    rate->prevcodqpP = seq->qpInitP;
    rate->Sp = rate->Tp;
  }
  const int32_t qj = Tm5VirtualBufferQp(rate, kRcPicP, &rate->dp, rate->Sp, rate->Tp);
  // Both histories shift left by one, leaving the last three P pictures in slots 0..2 and this one
  // in slot 3. The target stands in for its bits until UpdatePicCtrs stores the real count.
  std::memmove(r1->bitsP, r1->bitsP + 1, 3 * sizeof(float));
  r1->bitsP[3] = static_cast<float>(rate->Tp);
  std::memmove(rate->invQpP, rate->invQpP + 1, 3 * sizeof(float));
  rate->invQpP[3] = 0.0f;
  const int32_t bpp = BppClass1(seq, g1);
  const int32_t band = RcActivityBand(RcActivityClass(rate->avgMinAct4));
  const double avgM = static_cast<float>(rate->M) * rcgl->brate / rcgl->frate;
  int32_t qp;
  if (seq->rcLinRegression && rate->nPCoded >= 3) {
    double a, b;
    // Models bits as a + b / QP over the last three P pictures and solves for the target. QPs 20,
    // 25 and 40 with 100000, 80000 and 50000 bits and a target of 62500 give about 1 / 32, so QP
    // 32. A result of 0 means that the fit has no usable solution.
    LinRegFit(rate->invQpP, r1->bitsP, 3, &a, &b);
    const float x = static_cast<float>((rate->Tp - a) / (b + 0.000001));
    const int32_t qpReg = x > 0 && std::isfinite(x) ? RcTruncClip(1.0f / x + 0.5f, -1000, 1000, 0) : 0;
    if (seq->infiniteGOP) {
      UpdatePercentages(r1);
      const int32_t q = rcgl->qbase;
      const double v = Rnd(std::min(0.9 * Rnd(avgM), r1->lastTp));
      const int32_t t = kPStep[StepIndex(r1->rateOvershootPct, 20)];
      // The table goes no lower than -1, so this bound takes effect only for q below 23, where it
      // forbids the decrease.
      const int32_t lower = q < 23 ? 0 : (q < 30 ? -1 : (q < 37 ? -2 : (q < 44 ? -3 : -4)));
      qp = q + std::max(t, lower);
      if (qp < q && r1->lastPBits >= 0.8 * v) qp = q;
      // A last P picture far below v replaces the table step by a drop of 1 to 4, even while the
      // window shows overshoot.
      if (r1->lastPBits < 0.1 * v) {
        qp = q - 4;
      } else if (r1->lastPBits < 0.25 * v) {
        qp = q - 3;
      } else if (r1->lastPBits < 0.5 * v) {
        qp = q - 2;
      } else if (r1->lastPBits <= 0.75 * v) {
        qp = q - 1;
      }
      if (qp == q && r1->lastPBits >= 1.25 * avgM) qp = q + 1;
      // Large drops survive only at high QPs. With q 30 and a last P picture at 0.2 v the QP goes
      // to 27 and back up to 29; with q 40 it stays at 37.
      if (qp <= q - 2) {
        if (q <= 32) {
          qp = q - 1;
        } else if (q <= 38) {
          qp = q - 2;
        }
      }
      qp = std::max(qp, 8);
    } else {
      // Three equal QPs leave the fit with almost no slope, and its QP then usually ends up below
      // 12. The median of the three QPs, corrected by the virtual buffer, takes over.
      if (qpReg >= 12) {
        const int32_t reg = RcClip(qpReg, 18, 51);
        const int32_t lastQp = QpOfInv(rate->invQpP[2]);
        qp = lastQp - RcClip(lastQp - reg, -rate->qntdiflmt, rate->qntdiflmt);
      } else {
        int32_t q3[3] = {QpOfInv(rate->invQpP[0]), QpOfInv(rate->invQpP[1]), QpOfInv(rate->invQpP[2])};
        std::sort(q3, q3 + 3);
        qp = q3[1] + RcClip(qj - q3[1], -4, 5);
      }
      qp = std::min(qp, RcIQpCap(bpp, band) + 45);
    }
  } else {
    if (rate->nPCoded == 0) rcgl->qbase = rcgl->qpI;
    if (seq->infiniteGOP) {
      UpdatePercentages(r1);
      int32_t t = kPStep[StepIndex(r1->rateOvershootPct, 20)];
      if (rate->nPCoded <= 2 && t < 0) t = 0;
      qp = rcgl->qbase + t;
      // The first P picture is coded coarser and the next two step back if the window allows it.
      // From an I QP of 30 without overshoot, and with no later adjustment, the three get 33, 31
      // and 30.
      if (rate->nPCoded == 0) qp += 3;
      if (rate->nPCoded == 1 && r1->rateOvershootPct < 40) qp -= 2;
      if (rate->nPCoded == 2 && r1->rateOvershootPct < 20) qp -= 1;
    } else {
      qp = rcgl->qbase + RcClip(qj - rcgl->qbase, -4, 5);
    }
  }
  if (seq->rcExtraCareForSceneChange) {
    if (scene) {
      // At a scene change the QP is limited against qpLastIP in either case; elsewhere only when
      // it would fall below it, and only while extraCareCount is under 3.
      qp = LimitAbsQpDelta(qp, rcgl->qpLastIP, 0.1f);
    } else if (rate->extraCareCount < 3 && qp < rcgl->qpLastIP) {
      qp = LimitAbsQpDelta(qp, rcgl->qpLastIP, 0.15f);
      rate->extraCareCount += 1;
    }
  }
  if (seq->rcMotionHint) {
    int32_t h = rate->motionHint;
    // The hint is held to a quarter of the QP upwards and an eighth downwards, and a raise stops
    // at 42. QP 40 with hint 5 ends at 42, while a QP already above 42 is not raised.
    if (h > (qp >> 2)) h = qp >> 2;
    if (h < -(qp >> 3)) h = -(qp >> 3);
    if (h < 0 || qp + h <= 42) {
      qp += h;
    } else if (qp < 42) {
      qp = 42;
    }
  }
  qp = RcClip(qp, 12, 51);
  // qbase is the starting point of the next P picture, so every adjustment above carries over to
  // it.
  rcgl->qbase = pic->picQp = qp;
  rate->invQpP[3] = 1.0f / static_cast<float>(qp);
  r1->lastTp = static_cast<double>(rate->Tp);
  if (seq->numBPictures == 0) RefreshWindow(r1, g1);
}

void B_FrameRc(const RcSeqParams *seq, RcPicState *pic, ratepars1 *r1, rcglobal1 *g1, int32_t scene) {
  ratepars *rate = &r1->base;
  rcglobal *rcgl = &g1->base;
  if (rcgl->firstB) {
    rcgl->firstB = 0;
    rate->prevcodqpB = seq->qpInitB;
    rate->Sb = rate->Tb;
  }
  const int32_t qj = Tm5VirtualBufferQp(rate, kRcPicB, &rate->db, rate->Sb, rate->Tb);
  // Each group has M - 1 B pictures, so the threshold is three groups' worth: 6 for M = 3.
  const bool regression = seq->rcLinRegression && rate->nBCoded >= 3 * static_cast<int32_t>(rate->M) - 3;
  // The smaller reciprocal belongs to the larger QP, so the B picture starts from the coarser of
  // the last two P pictures.
  const int32_t lastTwo = RcClip(QpOfInv(std::min(rate->invQpP[2], rate->invQpP[3])), 2, 51);
  int32_t qp;
  if (seq->infiniteGOP) {
    UpdatePercentages(r1);
    const int32_t q0 = QpOfInv(std::min(rate->invQpP[2], rate->invQpP[3]));
    const int32_t step = kBStep[StepIndex(r1->rateOvershootPct, 20)];
    if (!regression) {
      qp = q0 + step;
      // Adds 3, 2 and 1 while one, two and three P pictures are coded.
      if (rate->nPCoded >= 1 && rate->nPCoded <= 3) qp += 4 - rate->nPCoded;
    } else {
      const double avgM = static_cast<float>(rate->M) * rcgl->brate / rcgl->frate;
      const double v = Rnd(avgM - r1->lastPBits);
      // v is what the last P picture left of its group's bits; with nothing left the B picture
      // gets 51. Otherwise q0 36 at 25 % overshoot gives 36 + 1 + 1 + 1 = 39.
      qp = v > 0 ? q0 + step + 1 + (q0 >= 36 ? 1 : 0) : 51;
    }
  } else {
    int32_t qref;
    if (regression) {
      qref = lastTwo;
    } else if (rate->nPCoded == 1 && rate->nBCoded < seq->numBPictures) {
      qref = RcClip(RcTruncClip(static_cast<float>(std::max<double>(rcgl->qpI, 1.0 / rate->invQpP[3])) + 0.1f, -1000,
                                1000, 51), 2, 51);
    } else {
      qref = lastTwo;
    }
    int32_t d = qj - qref;
    // The virtual buffer can only raise the QP above the reference, up to the cap, so B pictures
    // start no finer than qref.
    d = d <= 0 ? 0 : std::min(d, RcBQpDeltaCap(BppClass1(seq, g1), RcActivityBand(RcActivityClass(rate->avgMinAct4))));
    qp = qref + d;
  }
  qp = RcClip(Tm5BExtraCare(seq, rate, rcgl, qp, scene), 12, 51);
  rcgl->qpB = pic->picQp = qp;
  RefreshWindow(r1, g1);
}

}  // namespace

int32_t Rc1IStep(double pct) { return kIStep[StepIndex(pct, 19)]; }
int32_t Rc1PStep(double pct) { return kPStep[StepIndex(pct, 20)]; }
int32_t Rc1BStep(double pct) { return kBStep[StepIndex(pct, 20)]; }

// Least-squares line through n points, from the sums of x, y, xy and xx. The small constant in the
// divisor keeps it from being zero when all x are equal; the slope then comes out near 0 and the
// intercept near the mean of y.
void LinRegFit(const float *x, const float *y, int32_t n, double *intercept, double *slope) {
  long double sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (int32_t k = 0; k < n; k++) {
    sx += x[k];
    sy += y[k];
    sxy += static_cast<long double>(x[k]) * y[k];
    sxx += static_cast<long double>(x[k]) * x[k];
  }
  const long double mx = sx / n, my = sy / n;
  const long double b = (sxy - n * mx * my) / ((sxx - n * mx * mx) + 0.000001L);
  *slope = static_cast<double>(b);
  *intercept = static_cast<double>(my - b * mx);
}

void ComputeMotionHint(ratepars1 *r1, uint32_t motionMeasure) {
  ratepars *rate = &r1->base;
  const int64_t cur = motionMeasure;
  // -1 marks that there is no average yet: the first measure becomes the average and gives no
  // hint.
  if (rate->motionAvg == -1) {
    rate->motionHint = 0;
    rate->motionAvg = static_cast<int32_t>(std::min<int64_t>(cur, INT32_MAX));
    return;
  }
  const int64_t avg = rate->motionAvg, d = cur - avg;
  // 64-bit products: the 32-bit ones of large pictures would wrap.
  const uint64_t a = rate->avgNonIBits, s = static_cast<uint64_t>(std::max<int64_t>(rate->stdAllocation, 0));
  int64_t hint = 0;
  if (d > 0 && avg != 0) {
    // k is roughly ten times the squared ratio of spent to allotted bits, at most 20, and the + 1
    // avoids a zero divisor. With a and s at 50000 the truncation makes k 8, so an average of 100
    // and a measure of 130 give 30 * 8 / 100 = 2.
    const int64_t k = static_cast<int64_t>(std::min<uint64_t>((a * 10 / (s + 1)) * a / (s + 1), 20));
    hint = std::min<int64_t>(d * k / avg, 5);
  } else if (d < 0 && avg != 0) {
    // The ratio is inverted for falling motion, so the QP is lowered more readily when pictures
    // stay under their allotment.
    const int64_t k = static_cast<int64_t>(std::min<uint64_t>((s * 10 / (a + 1)) * s / (a + 1), 20));
    hint = std::max<int64_t>(d * k / avg, -3);
  }
  rate->motionHint = static_cast<int32_t>(hint);
  // Keeps seven eighths of the old average, rounded: 100 and 130 give 834 >> 3 = 104.
  rate->motionAvg = static_cast<int32_t>(std::min<int64_t>((7 * avg + 4 + cur) >> 3, INT32_MAX));
}

void InitRatepars(const RcSeqParams *seq, RcPicState *pic, ratepars1 *r1, int32_t numDelayFramesForRCdecision,
                  float limitFactorForQpOfIdrInRC) {
  *r1 = ratepars1{};
  InitRatepars2(seq, pic, &r1->base);
  // Saved after InitRatepars2 has filled the buffers; I_Frame_SceneChange_Rc returns to d0i when
  // its buffer goes negative.
  r1->d0i = r1->base.di;
  r1->d0p = r1->base.dp;
  r1->d0b = r1->base.db;
  r1->numDelayFramesForRCdecision = numDelayFramesForRCdecision;
  r1->limitFactorForQpOfIdrInRC = limitFactorForQpOfIdrInRC;
  r1->windowSeconds = Rnd(numDelayFramesForRCdecision / static_cast<double>(seq->frameRate));
  r1->targetWindowKbits = r1->rateWindowKbits = static_cast<float>(Rnd(r1->windowSeconds * seq->bitRate / 1000.0));
}

void InitRcglobal(rcglobal1 *rcgl) {
  *rcgl = rcglobal1{};
  InitRcglobal2(&rcgl->base);
}

void Rc1Init(Rc1State *st, uint32_t width16, uint32_t height16, const jvtLibParams *params) {
  *st = Rc1State{};
  st->rcType = params->rcType;
  // Must come first, because InitRatepars reads the frame and bit rates from seq.
  InitRcSeqParams2(width16, height16, params, &st->seq, &st->pic);
  InitRatepars(&st->seq, &st->pic, &st->rate, params->numDelayFramesForRCdecision, params->limitFactorForQpOfIdrInRC);
  InitRcglobal(&st->rcgl);
}

void tgt_alloc1(const RcSeqParams *seq, const RcPicState *pic, ratepars1 *r1, rcglobal1 *g1, uint8_t fieldCoded) {
  ratepars *rate = &r1->base;
  rcglobal *rcgl = &g1->base;
  rate->sumMinAct4 = 0.0;
  const double n = rate->N;
  // Outside the infinite-GOP mode an interval whose P and B pictures are used
  // up starts again, as at an I picture.
  const bool ranOut = !seq->infiniteGOP && rcgl->Np + rcgl->Nb <= 0 && rcgl->Np <= 0 && !rcgl->firstPicture;
  if (pic->picType == kRcPicI || ranOut) {
    double count = n + 1.0;
    if (seq->rcMotionHint) count += static_cast<double>(static_cast<uint32_t>(count) >> 3);
    // Takes out of R the share of pictures that were planned but not coded. With count 16, 15
    // coded pictures and 1600000 bits allocated, 100000 of the remaining bits are not savings.
    const double adjusted = rate->R - Rnd((count - static_cast<double>(rate->numberOfFramesCodedLastGop)) *
                                          static_cast<double>(rate->bitsAllocatedForNextGop) / count);
    const double reservoirBefore = r1->bitReservoir;
    r1->bitReservoir += adjusted;
    const double lim = 0.2 * static_cast<double>(rate->bitsAllocatedForNextGop);
    double roll = r1->bitReservoir;
    // Only part of a large reservoir is passed on at once. For an allocation of 1000000 lim is
    // 200000, so a surplus of 300000 gives 200000 and a debt of 300000 gives -250000.
    if (roll > 0.5 * lim) {
      roll = 0.5 * lim + (roll - 0.5 * lim) / 2.0;
    } else if (roll < -lim) {
      roll = -lim + (roll + lim) / 2.0;
    }
    rcgl->Kp = rate->Kp;
    rcgl->Kb = rate->Kb;
    rcgl->Tmin = static_cast<double>(rate->Tmin);
    if (seq->rcMotionHint) {
      const double x = Rnd(Rnd(count * rcgl->brate / rcgl->frate) + roll);
      if (x >= 0) {
        rate->R = x;
        r1->bitReservoir -= roll;
      } else {
        // The reservoir is not reduced here, so the whole debt stays for the next interval.
        rate->R = 0;
      }
    } else {
      rate->R = Rnd(n * rcgl->brate / rcgl->frate) + adjusted;
      // Without the motion hint the whole remainder has gone into R, so the reservoir must not
      // count it a second time.
      r1->bitReservoir = reservoirBefore;
    }
    rcgl->Ni = 1;
    if (!fieldCoded) {
      const uint32_t groups = rate->M ? rate->N / rate->M : 0;
      // N 15 and M 3 give five groups and Np 5, leaving 10 B pictures; the field-coded branch
      // gives Np 8.
      rcgl->Np = static_cast<int32_t>(rate->N - (rate->M - 1) * groups);
    } else {
      // An interval of one picture has no P pictures to split.
      rcgl->Np = rate->M == 1 || rate->N == 0 ? static_cast<int32_t>(rate->N)
                                              : static_cast<int32_t>((rate->N - 1) / 2 + 1);
    }
    rcgl->Nb = static_cast<int32_t>(rate->N) - rcgl->Np;
    const double denom = rcgl->Ni + Rnd(rcgl->Np * rate->Xp / (rcgl->Kp * rate->Xi)) +
                         Rnd(rcgl->Nb * rate->Xb / (rcgl->Kb * rate->Xi));
    rate->Ti = Tm5TargetOrTmin(rate->R, denom, 0.0, rcgl->Tmin);
    rcgl->Ni -= 1;
    rate->numberOfFramesCodedLastGop = 0;
    rate->bitsAllocatedForNextGop = RcTrunc64(rate->R + 0.5, 0);
    rate->stdAllocation = RcTrunc64(rate->R / count, 0);
  }
  // Not an else: a P or B picture that starts a new interval because the old one ran out still
  // needs its own target.
  if (pic->picType != kRcPicI) {
    const double brateBefore = rcgl->brate;
    const bool restarted = Tm5PictureTarget(seq, pic->picType, rate, rcgl);
    if (restarted) {
      r1->rateChanged = brateBefore != rcgl->picBrate;
    } else if (seq->infiniteGOP && (pic->picType == kRcPicB || seq->numBPictures == 0)) {
      r1->rateChanged = 0;
    }
  }
  Tm5RoundTargets(rate);
}

int32_t ComputePicQpRc(RcSeqParams *seq, RcPicState *pic, const uint8_t *luma, uint32_t stride, ratepars1 *r1,
                       rcglobal1 *g1, const RcFrameInfo *frame, const TextureStats *textureStats,
                       const RcFrameInfo *lookAhead) {
  ratepars *rate = &r1->base;
  rcglobal *rcgl = &g1->base;
  const int32_t scene = Tm5PictureStart(seq, pic, rate, rcgl, frame, lookAhead);
  if (seq->rcMotionHint) {
    rate->motionHint = 0;
    if (pic->picType != kRcPicI) ComputeMotionHint(r1, frame->motionMeasure);
  }
  tgt_alloc1(seq, pic, r1, g1, frame->fieldCoded);
  Tm5ComputePicNormAct(pic, luma, stride, rate, textureStats, true);
  if (pic->picType == kRcPicI) {
    I_Frame_SceneChange_Rc(seq, pic, r1, g1, scene);
  } else if (pic->picType == kRcPicP) {
    P_FrameRc(seq, pic, r1, g1, scene);
  } else {
    B_FrameRc(seq, pic, r1, g1, scene);
  }
  return pic->picQp;
}

void UpdateRcStatsPerType(RcPicState *pic, ratepars1 *r1, double *qp, int64_t bits, rcglobal1 * /*rcgl*/) {
  Tm5UpdateStats(pic, &r1->base, qp, bits, false, false);
}

// Call once after each coded picture: the picture counts it raises decide when the P and B
// routines switch to regression, and the frame count enters the next interval's leftover.
void UpdatePicCtrs(const RcSeqParams * /*seq*/, RcPicState *pic, ratepars1 *r1, int64_t bits, rcglobal1 *g1) {
  ratepars *rate = &r1->base;
  rcglobal *rcgl = &g1->base;
  if (pic->picType == kRcPicP) {
    r1->bitsP[3] = static_cast<float>(bits);
    rate->nPCoded += 1;
  } else if (pic->picType == kRcPicB) {
    rate->nBCoded += 1;
  }
  if (!rcgl->firstPicture) {
    const double target = static_cast<double>(pic->picType == kRcPicI ? rate->Ti : (pic->picType == kRcPicP ? rate->Tp : rate->Tb));
    // The lower clamp means that savings are not banked: 5 kbit of overshoot followed by a picture
    // 8 kbit under target gives 0, and the next one 12 kbit over gives 12.
    r1->targetOvershoot = std::clamp(r1->targetOvershoot + static_cast<float>(Rnd((bits - target) / 1000.0)), 0.0f, 100.0f);
    r1->rateOvershoot = std::clamp(
        r1->rateOvershoot + static_cast<float>(Rnd((bits - rcgl->brate / rcgl->frate) / 1000.0)), 0.0f, 100.0f);
  }
  if (pic->picType == kRcPicP) r1->lastPBits = static_cast<float>(bits);
  if (pic->picType == kRcPicI) r1->lastIBits = static_cast<float>(bits);
  // Cleared only after the test above, so the first picture stays out of both overshoot sums.
  rcgl->firstPicture = 0;
  g1->prevPicQp = pic->picQp;
  rate->numberOfFramesCodedLastGop += 1;
}
