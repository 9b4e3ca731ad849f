/*
 * Chooses one QP per picture by a TM5-style loop. ComputePicQpRc2 reads the picture's type and
 * rates, lets tgt_alloc split the interval's budget R into a target, measures activity, and hands
 * over to the I, P or B rule, which turns the last error in bits into a quantiser step. After
 * coding, UpdateRcStatsPerType2 and UpdatePicCtrs2 feed the real size back, using the type and QP
 * still held in RcPicState, so they must run before the next picture is started. ratepars and
 * rcglobal carry the loop's memory between calls, while the CPB is just read for its fullness and
 * rate. The Tm5 functions with external linkage are steps that do not depend on the CPB.
 */
#include "codec/ratecontrol/rate_control_rc2.h"

#include "codec/ratecontrol/rate_control_tm5_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "codec/ratecontrol/texture_analysis.h"
#include "jvtlib/params.h"

namespace {

double Rnd(double v) { return RoundTo1024ths(v); }


// The analysis' integer square root, of a value saturated to 32 bits (the
// hint's k is capped at 20 far below that).
uint64_t HintSqrt(uint64_t x) { return IntSqrt(static_cast<uint32_t>(std::min<uint64_t>(x, UINT32_MAX))); }

// These are class centres, not upper bounds: RcActivityClass takes the nearest. An activity of 3
// lies 1 from the entry 2 and 1.5 from 4.5, so it gets class 1.
const float kActivityClassTable[18] = {1, 2, 4.5f, 8.5f, 12.5f, 17, 22, 28, 34, 41, 50, 60, 71, 84, 100, 120, 145, 177};

// Rows are the bits-per-pixel class and columns the activity band. The permitted rise of a B
// picture over its reference shrinks as bits become plentiful and grows with activity.
const int32_t kBQpDeltaCap[9][9] = {
    {2, 2, 2, 3, 3, 3, 4, 4, 4}, {1, 2, 2, 2, 3, 3, 3, 4, 4}, {1, 1, 2, 2, 2, 3, 3, 3, 4},
    {1, 1, 1, 2, 2, 2, 3, 3, 3}, {1, 1, 1, 1, 2, 2, 2, 3, 3}, {0, 1, 1, 1, 2, 2, 2, 2, 3},
    {0, 0, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 2, 2},
};

// One row per activity class for q = a / (bits - b). Each b is negative, so the divisor stays
// positive down to a target of 0 bits. Class 0 at 100000 bits gives 3313453 / 168134.6, about
// 19.7.
struct IModelRow { double a, b; };
const IModelRow kIModel[18] = {
    {3313453.21342, -68134.59213},   {3993567.19336, -87003.98467},   {4565785.16255, -106202.60465},
    {5138003.13174, -125401.22463},  {5715464.15501, -133506.2362},   {6104194.66665, -141558.73699},
    {6492925.17829, -149611.24778},  {6678722.16635, -151588.19751},  {9084900.80067, -220858.39744},
    {11517856.77655, -293963.81117}, {10611605.70466, -254808.46319}, {9705354.63278, -215653.11522},
    {9777071.15962, -207487.50918},  {9848787.68646, -199321.90315},  {9920504.2133, -191155.48428},
    {9992220.74014, -182989.06541},  {10623397.89991, -178235.75132}, {11435042.39299, -169521.36854},
};

// R / denominator as a bit target; a count that has run out (a denominator
// of 0 or below, or one that is not finite) gives the smallest target.
}  // namespace

int64_t Tm5TargetOrTmin(double r, double denominator, double add, double tmin) {
  const int64_t lowest = RcTrunc64(tmin, 0);
  // Written as a negated comparison so that NaN is refused too. An Xb of 0, left by a picture of
  // no bits, makes the caller's quotient infinite or NaN.
  if (!(denominator > 0.0) || !std::isfinite(denominator)) return lowest;
  const int64_t t = RcTrunc64(Rnd(r / denominator) + add, lowest);
  return static_cast<double>(t) < tmin ? lowest : t;
}

namespace {

double CpbAvgS(const CPB *cpb, double frate) {
  if (!cpb || !RcUsableRate(frate)) return 0.0;
  return cpb->maxInputBitRate_ / frate;
}

int32_t ClassesBpp(const RcSeqParams *seq, const rcglobal *rcgl) {
  const double area = static_cast<double>(seq->width) * seq->height * rcgl->frate;
  return RcBppClass(area > 0 ? rcgl->brate / area : 0.0);
}

}  // namespace

// The quantiser scale by QP: entry 12 is 1 and the value doubles about every 6 steps, so QP 30 is
// 8. Tm5UpdateStats computes the same curve as a power of two, and the two must stay in step.
const double kRcQtab[52] = {0.25,  0.281, 0.315, 0.353, 0.396, 0.446, 0.5,   0.561, 0.63,   0.707, 0.794,
                            0.891, 1,     1.12,  1.26,  1.41,  1.59,  1.78,  2,     2.25,   2.52,  2.82,
                            3.18,  3.56,  4,     4.49,  5.04,  5.65,  6.35,  7.13,  8,      8.98,  10.08,
                            11.31, 12.7,  14.25, 16,    17.96, 20.16, 22.63, 25.39, 28.51,  32,    35.92,
                            40.31, 45.25, 50.8,  57.02, 64,    71.83, 80.635, 90.51};

int32_t RcPicTypeOfSliceType(int32_t sliceType) {
  if (sliceType == 2 || sliceType == 7) return kRcPicI;
  if (sliceType == 0 || sliceType == 5) return kRcPicP;
  return kRcPicB;
}

int32_t RcActivityClass(double avgMinAct4) {
  const float v = static_cast<float>(avgMinAct4);
  int32_t best = 0;
  float bestD = std::fabs(v - kActivityClassTable[0]);
  for (int32_t k = 1; k < 18; k++) {
    const float d = std::fabs(v - kActivityClassTable[k]);
    if (d <= bestD) {  // a tie goes to the later entry
      bestD = d;
      best = k;
    }
  }
  return best;
}

// Folds the 18 classes in pairs: 0 and 1 give band 0, 5 gives band 2, 16 and 17 give band 8.
int32_t RcActivityBand(int32_t activityClass) {
  for (int32_t k = 0; k < 9; k++)
    if (activityClass <= 2 * k + 1) return k;
  return 8;
}

// The thresholds double from class to class. A 1920x1080 picture at 30 per second and 6000000 bits
// per second has about 0.096 bits per pixel, above 0.084 and below 0.168, hence class 4.
int32_t RcBppClass(double bitsPerPixel) {
  for (int32_t k = 0; k < 9; k++)
    if (bitsPerPixel <= 0.01052 * static_cast<double>(1 << k)) return k;
  return 8;
}

int32_t RcIQpCap(int32_t bppClass, int32_t activityBand) { return 10 - bppClass + activityBand; }

int32_t RcBQpDeltaCap(int32_t bppClass, int32_t activityBand) {
  return kBQpDeltaCap[RcClip(bppClass, 0, 8)][RcClip(activityBand, 0, 8)];
}

int32_t RcIModelQp(int32_t activityClass, double bitsPerCif) {
  const IModelRow &m = kIModel[RcClip(activityClass, 0, 17)];
  const float q = static_cast<float>(m.a / (bitsPerCif - m.b));
  return RcTruncClip(static_cast<double>(q) + 0.75, -1000, 1000, 51);
}

// High means little lead: 100 is a picture whose last bit arrives just at its removal time, and 0
// is a lead of a whole buffer. With a size of 1000 ticks and arrival 300 ticks before removal the
// result is 70. Late arrival gives more than 100 and a longer lead a negative value, so callers
// must not assume 0..100. Without a sized buffer it reports 100.
int32_t RcCpbFullnessPercent(const CPB *cpb) {
  if (!cpb || cpb->cpbSizeInTicks_ <= 0) return 100;
  const int64_t level = static_cast<int64_t>(cpb->current_.finalArrival) - cpb->current_.removalTime +
                        cpb->cpbSizeInTicks_;
  return static_cast<int32_t>(std::clamp<int64_t>(level * 100 / cpb->cpbSizeInTicks_, INT32_MIN, INT32_MAX));
}

void ResetPicCtrs2(Rc2State *st) {
  st->lastBits = 0;
  st->lastQp = 0.0;
}

void InitRcSeqParams2(uint32_t width16, uint32_t height16, const jvtLibParams *params, RcSeqParams *seq,
                      RcPicState *pic) {
  *seq = RcSeqParams{};
  seq->qpInitI = 29;
  seq->qpInitP = 29;
  seq->width = static_cast<int32_t>(width16);
  seq->height = static_cast<int32_t>(height16);
  seq->infiniteGOP = params->infGOP;
  seq->captureQualityGood = params->captureQuality > 0 ? 1 : 0;
  // An interval holds at least one picture.
  seq->numFrmsInRcInterval = std::max(params->numFrmsInRcInterval, 1);
  seq->numBPictures = params->numBframes;
  seq->qpInitB = 30;
  // The rate is used as a divisor throughout, so an unusable one is replaced here, before anything
  // is derived from it.
  seq->frameRate = RcUsableRate(params->framesPerSec) ? params->framesPerSec : 30.0f;
  // The parameter is unsigned and the field signed; larger rates saturate instead of turning
  // negative.
  seq->bitRate = static_cast<int32_t>(std::min<uint32_t>(params->targetBitsPerSec, INT32_MAX));
  seq->unusedOne = 1;
  seq->qntdiflmt = 2;
  seq->rcMotionHint = params->rcMotionHint != 0;
  seq->rcLinRegression = params->rcLinRegression != 0;
  seq->rcExtraCareForSceneChange = params->rcExtraCareForSceneChange != 0;
  *pic = RcPicState{};
  pic->mbs = static_cast<int32_t>((width16 / 16) * (height16 / 16));
  pic->picQp = seq->qpInitB;
  pic->width = seq->width;
  pic->height = seq->height;
  pic->mbsCopy = static_cast<int32_t>(width16 / 16);
}

void InitRatepars2(const RcSeqParams *seq, RcPicState *pic, ratepars *rate) {
  *rate = ratepars{};
  const double br = seq->bitRate, fr = seq->frameRate;
  rate->N = static_cast<uint32_t>(seq->numFrmsInRcInterval - 1);
  rate->M = static_cast<uint32_t>(seq->numBPictures) + 1;
  rate->Kp = 1.0;
  rate->Kb = Rnd(1.4);
  // The floor of the targets is an eighth of an average picture: 6000000 bits per second at 30 per
  // second give 25000 bits.
  rate->Tmin = RcTrunc64(Rnd(br / (fr * 8.0)), 0);
  rate->Ti = rate->Tp = rate->Tb = rate->Tmin;
  rate->Xi = Rnd(160.0 * br / 115.0);
  rate->Xp = Rnd(60.0 * br / 115.0);
  rate->Xb = Rnd(42.0 * br / 115.0);
  rate->r = Rnd(2.0 * br / fr);
  // Chosen so that fullness x 31 / r comes out at 10, the same starting quantiser as QrI and QrP
  // below.
  const double d0i = Rnd(10.0 * rate->r / 31.0);
  rate->di = d0i;
  rate->dp = Rnd(rate->Kp * d0i);
  rate->db = Rnd(rate->Kb * d0i);
  // Seeds the previous picture's activity total with 400 per macroblock, since
  // Tm5ComputePicNormAct normalises each picture by the average of the one before it.
  rate->totalAct = 400.0 * pic->mbs;
  // The lowest QP that nlin_qnt_picrc can pick. Tm5PictureStart lowers it to 12 when the motion
  // hint and the extra scene care are both on.
  rate->qntoffset = 18;
  rate->qntdiflmt = seq->qntdiflmt;
  // -1 marks that there is no average yet; ComputeMotionHint2 then starts from the picture's own
  // nextMotion.
  rate->motionAvg = -1;
  rate->QrI = 10.0;
  rate->QrP = 10.0 * rate->Kp;
  // A reciprocal of 1 stands for QP 1, so an unfilled slot loses every maximum taken in
  // B_FrameRc2.
  for (float &v : rate->invQpP) v = 1.0f;
  rate->picnormact = 1.0;
  rate->mbsPerCif = Rnd(pic->mbs / 396.0);
  rate->avgNonIBits = static_cast<uint32_t>(RcTrunc64(static_cast<float>(br) / (static_cast<float>(fr) + 0.001f), 0));
  pic->mbsCopy = pic->mbs;
}

void InitRcglobal2(rcglobal *rcgl) {
  *rcgl = rcglobal{};
  rcgl->firstPicture = rcgl->firstP = rcgl->firstB = rcgl->afterKey = 1;
  rcgl->gopLength = 30;
  rcgl->picBrate = 100000.0;
  rcgl->picFrate = 30.0;
  rcgl->frate = 30.0;
}

int Rc2CheckOptions(const jvtLibParams *params) {
  // The negated comparison refuses a NaN size as well as zero and negative ones.
  if (params->rcType == 32 && !(params->cpbSizeInSecOfPlaybackTime > 0)) {
    DebugPrintf("{Rc2CheckOptions} ERROR: -rc 32 needs a buffer size (-cpb), will bail ...\n");
    return kParamErr;
  }
  return kNoErr;
}

// The state is overwritten before anything else, which drops a CPB pointer it may hold, so a used
// state has to go through Rc2Dispose first. The order of the steps matters: InitRatepars2 reads
// the rates and the macroblock count that InitRcSeqParams2 writes, and the CPB takes the frame
// rate after its fallback.
int Rc2Init(Rc2State *st, uint32_t width16, uint32_t height16, const jvtLibParams *params) {
  *st = Rc2State{};
  const int check = Rc2CheckOptions(params);
  if (check != kNoErr) return check;
  st->rcType = 32;
  ResetPicCtrs2(st);
  InitRcSeqParams2(width16, height16, params, &st->seq, &st->pic);
  InitRatepars2(&st->seq, &st->pic, &st->rate);
  InitRcglobal2(&st->rcgl);
  return RcNewCpb(params, st->seq.frameRate, &st->cpb);
}

// Success with *out null is a valid result and means that no buffer was asked for. Otherwise the
// caller owns the CPB and releases it with DisposeCPB.
int RcNewCpb(const jvtLibParams *params, double fps, CPB **out) {
  *out = nullptr;
  if (!(params->cpbSizeInSecOfPlaybackTime > 0)) return kNoErr;
  const uint32_t bw = params->cpbMaxSustainableTransmissionBandWidthInBitPerSec
                          ? params->cpbMaxSustainableTransmissionBandWidthInBitPerSec
                          : params->targetBitsPerSec;
  // Computed in double and capped at the largest 32-bit value, because the cast below would be
  // undefined beyond it. A bandwidth of 6000000 and 1.5 seconds give 9000000 bits.
  const double size = std::min(bw * params->cpbSizeInSecOfPlaybackTime + 0.5, 4294967295.0);
  int status = CPB::New(out, bw, static_cast<uint32_t>(size), params->bufferModel == 1, fps, 0, 0, 0);
  if (status == kNoErr) status = (*out)->SetBoundaryConditions(params->moreFramesBeforeStart, params->moreFramesAfterEnd);
  if (status != kNoErr) DisposeCPB(out);
  return status;
}

void Rc2Dispose(Rc2State *st) { DisposeCPB(&st->cpb); }

namespace {

// A new rate-control interval: its budget, its picture counts and the I
// target.
void StartInterval(const RcSeqParams *seq, ratepars *rate, rcglobal *rcgl, const CPB *cpb) {
  const double n = rate->N;
  {
    // Signed 64-bit / double arithmetic: more pictures coded than planned
    // gives bits back instead of wrapping.
    const double planned = n + 1.0 - static_cast<double>(rate->numberOfFramesCodedLastGop);
    // Takes back the share of the old budget meant for pictures that were not coded. With 30
    // planned, 27 coded and 3000000 allocated, 300000 bits are removed from R, and what is left is
    // the true saving or overrun.
    const double adjustedBitsRemaining =
        rate->R - Rnd(planned * static_cast<double>(rate->bitsAllocatedForNextGop) / (n + 1.0));
    // diffFileSize is positive after overspending, so the sign flips here: a positive reservoir
    // means saved bits.
    const double bitReservoir = -static_cast<double>(rate->diffFileSize);
    const double lim = 0.2 * static_cast<double>(rate->bitsAllocatedForNextGop);
    double bitsToRollOver = bitReservoir;
    // Savings above 10 % and debts above 20 % of the last budget count by half beyond that point.
    // With a budget of 1000000, a saving of 300000 rolls over as 200000 and a debt of 400000 as
    // 300000, which spreads a large error over several intervals.
    if (bitReservoir > 0.5 * lim) {
      bitsToRollOver = 0.5 * lim + (bitReservoir - 0.5 * lim) / 2.0;
    } else if (bitReservoir < -lim) {
      bitsToRollOver = -lim + (bitReservoir + lim) / 2.0;
    }
    rcgl->Kp = rate->Kp;
    rcgl->Kb = rate->Kb;
    rcgl->Tmin = static_cast<double>(rate->Tmin);
    if (seq->rcMotionHint) {
      rate->R = std::max(0.0, Rnd(Rnd((n + 1.0) * rcgl->brate / rcgl->frate) + bitsToRollOver));
    } else {
      rate->R = Rnd(n * rcgl->brate / rcgl->frate) + adjustedBitsRemaining;
    }
    double cap = 0.0;
    // The budget may not exceed half the buffer plus what the channel delivers during the
    // interval. A 6000000-bit buffer filled at 6000000 bits per second, over 30 pictures at 30 per
    // second, allows 3000000 + 6000000.
    if (cpb) cap = static_cast<double>(cpb->cpbSizeInBits_ / 2) + cpb->maxInputBitRate_ * (n + 1.0) / rcgl->frate;
    rate->R = std::min(rate->R, cap);
    rcgl->Ni = 1;
    const uint32_t groups = rate->M ? rate->N / rate->M : 0;
    // Of the N pictures after the I, each full group of M has M - 1 B pictures and the rest are P.
    // N = 29 and M = 3 give 9 groups, so 11 P and 18 B.
    rcgl->Np = static_cast<int32_t>(rate->N - (rate->M - 1) * groups);
    rcgl->Nb = static_cast<int32_t>(rate->N) - rcgl->Np;
    const double xi = rcgl->Kp * rate->Xi, xib = rcgl->Kb * rate->Xi;
    const double denom = rcgl->Ni + Rnd(rcgl->Np * rate->Xp / xi) + Rnd(rcgl->Nb * rate->Xb / xib);
    rate->Ti = Tm5TargetOrTmin(rate->R, denom, 0.0, rcgl->Tmin);
    rcgl->Ni = 0;
    rate->numberOfFramesCodedLastGop = 0;
    rate->bitsAllocatedForNextGop = RcTrunc64(rate->R + 0.5, 0);
    rate->stdAllocation = RcTrunc64(rate->R / (n + 1.0), 0);
  }
}

}  // namespace

void tgt_alloc(const RcSeqParams *seq, const RcPicState *pic, ratepars *rate, rcglobal *rcgl, const CPB *cpb) {
  // Tm5ComputePicNormAct adds to this sum without clearing it, so the allocation has to run first
  // for each picture.
  rate->sumMinAct4 = 0.0;
  if (pic->picType == kRcPicI || pic->sceneChange) {
    StartInterval(seq, rate, rcgl, cpb);
  } else {
    // Key pictures further apart than an interval: once the interval's P and
    // B pictures are all used up a new interval starts, so that the targets
    // keep following the rate instead of dropping to the smallest one.
    if (!seq->infiniteGOP && rcgl->Np + rcgl->Nb <= 0 && rcgl->Np <= 0) StartInterval(seq, rate, rcgl, cpb);
  }
  if (!(pic->picType == kRcPicI || pic->sceneChange)) Tm5PictureTarget(seq, pic->picType, rate, rcgl);
  Tm5RoundTargets(rate);
}

// Sets the target of one P or B picture from what is left of R, then takes that picture off its
// count; the count must still include it when the denominator is formed. Returns true when an
// infinite GOP was given a fresh set of pictures and bits.
bool Tm5PictureTarget(const RcSeqParams *seq, int32_t picType, ratepars *rate, rcglobal *rcgl) {
  const double m = rate->M;
  bool restarted = false;
  if (picType == kRcPicP) {
    rcgl->Kb = 1.4;
    // The remaining pictures in units of one P picture. With 11 P, 18 B, Kp = 1 and Xb / Xp = 0.7
    // it is 11 + 9 = 20, so 2000000 remaining bits give about 100000.
    const double denom = rcgl->Np + Rnd(rcgl->Nb * rcgl->Kp * rate->Xb / (1.4 * rate->Xp));
    rate->Tp = Tm5TargetOrTmin(rate->R, denom, 0.5, rcgl->Tmin);
    rcgl->Np -= 1;
    if (seq->numBPictures == 0 && seq->infiniteGOP && rcgl->Np <= 0) {
      rcgl->brate = rcgl->picBrate;
      rcgl->frate = rcgl->picFrate;
      rcgl->Np = rcgl->gopLength / static_cast<int32_t>(std::max(1.0, m));
      rcgl->Nb = rcgl->gopLength - rcgl->Np;
      rate->R += Rnd(rcgl->gopLength * rcgl->brate) / rcgl->frate;
      restarted = true;
    }
  } else {
    rate->Xp = Rnd(rate->Xp);
    rate->Xb = Rnd(rate->Xb);
    const double denom = rcgl->Nb + Rnd(rcgl->Np * rcgl->Kb * rate->Xp / (rcgl->Kp * rate->Xb));
    rate->Tb = Tm5TargetOrTmin(rate->R, denom, 0.5, rcgl->Tmin);
    rcgl->Nb -= 1;
    if (seq->infiniteGOP && rcgl->Nb <= 0) {
      rcgl->brate = rcgl->picBrate;
      rcgl->frate = RcClipD(rcgl->picFrate, 2.0, 30.0);
      // The renewed group lasts about one second and is made even: 30 stays 30, while 25 becomes
      // 24. The clip above keeps it at 2 or more.
      int32_t l = static_cast<int32_t>(rcgl->frate + 0.5);
      if (l & 1) l -= 1;
      rcgl->gopLength = l;
      rcgl->Np = l / static_cast<int32_t>(std::max(1.0, m));
      rcgl->Nb = l - rcgl->Np;
      rate->R += Rnd(l * rcgl->brate) / rcgl->frate;
      restarted = true;
    }
  }
  return restarted;
}

void Tm5RoundTargets(ratepars *rate) {
  rate->Xi = Rnd(rate->Xi);
  rate->Xp = Rnd(rate->Xp);
  rate->Xb = Rnd(rate->Xb);
  rate->R = Rnd(rate->R);
  rate->Ti = RcTrunc64(Rnd(static_cast<double>(rate->Ti)), rate->Tmin);
  rate->Tp = RcTrunc64(Rnd(static_cast<double>(rate->Tp)), rate->Tmin);
  rate->Tb = RcTrunc64(Rnd(static_cast<double>(rate->Tb)), rate->Tmin);
}

void Tm5ComputePicNormAct(const RcPicState *pic, const uint8_t *luma, uint32_t stride, ratepars *rate,
                          const TextureStats *textureStats, bool firstGeneration) {
  // A field picture has half the frame's macroblocks (and rows): the walk
  // stays within the picture it is given.
  int32_t count = pic->mbs;
  // Statistics for fewer macroblocks than the picture holds shorten the walk, so no entry past
  // their end is used.
  if (textureStats && textureStats->numMbs && int64_t(textureStats->numMbs) < count)
    count = static_cast<int32_t>(textureStats->numMbs);
  const int32_t mbs = std::max(count, 1);
  // totalAct still holds the previous picture's sum at this point; it is cleared next and gathered
  // again in the loop.
  const double avgAct = Rnd(rate->totalAct / mbs);
  rate->totalAct = 0.0;
  std::memset(rate->mbStats.deviationHistogram, 0, sizeof(rate->mbStats.deviationHistogram));
  // Without luma the factor is the neutral 1, and avgMinAct4 keeps its value from an earlier
  // picture.
  if (!luma) {
    rate->picnormact = 1.0;
    return;
  }
  const uint32_t mbsPerRow = static_cast<uint32_t>(pic->width / 16);
  double sum = 0.0;
  for (int32_t i = 0; i < count; i++) {
    const uint8_t *mb = luma + (i / mbsPerRow) * 16 * static_cast<size_t>(stride) + (i % mbsPerRow) * 16;
    const uint32_t idx = static_cast<uint32_t>(i);
    if (SimdLevel != 0 && textureStats) {
      if (firstGeneration) {
        StoreMbActivity(mb, stride, 0, 0, 8, &rate->mbStats, idx, textureStats);
      } else {
        StoreMbActivity2(mb, stride, 0, 0, 8, &rate->mbStats, idx, textureStats);
      }
    } else if (firstGeneration) {
      ComputeMbActivity(mb, stride, 0, 0, 8, &rate->mbStats, idx, textureStats);
    } else {
      ComputeMbActivity2(mb, stride, 0, 0, 8, &rate->mbStats, idx, textureStats);
    }
    const float *b8 = rate->mbStats.blockActivity8x8;
    // The quietest 8x8 block decides, since distortion shows most there. Adding 1 keeps the
    // quotient below defined for a flat block when the average is 0.
    const double act = std::min(std::min(b8[0], b8[1]), std::min(b8[2], b8[3])) + 1.0;
    // The TM5 normalisation, which stays between 0.5 and 2 and is 1 at average activity. An
    // activity of 400 against an average of 100 gives 900 / 600 = 1.5.
    sum += (2.0 * act + avgAct) / (act + 2.0 * avgAct);
    rate->totalAct += act;
    rate->sumMinAct4 += *std::min_element(rate->mbStats.blockActivity4x4, rate->mbStats.blockActivity4x4 + 16);
  }
  rate->picnormact = Rnd(sum / mbs);
  rate->avgMinAct4 = Rnd(rate->sumMinAct4 / mbs);
}

// Maps a wanted quantiser scale to the nearest table entry at or above qntoffset, then holds the
// QP near the last one of the same type. *Mq is written back clamped, and prevcodqp is left for
// Tm5UpdateStats to change.
void nlin_qnt_picrc(ratepars *rate, int32_t type, double *qscale, double *Mq, int32_t *qp) {
  const int32_t prevcodqp = type == kRcPicI ? rate->prevcodqpI : (type == kRcPicP ? rate->prevcodqpP : rate->prevcodqpB);
  const int32_t off = rate->qntoffset;
  double mq = *Mq;
  if (!std::isfinite(mq)) mq = kRcQtab[off + 30];
  mq = RcClipD(mq, kRcQtab[off], kRcQtab[off + 30]);
  *Mq = mq;
  const int32_t n = std::min(off == 12 ? 40 : 31, 52 - off);
  int32_t minind = 0;
  float best = 0.0f;
  for (int32_t k = 0; k < n; k++) {
    const float d = static_cast<float>(std::fabs(Rnd(mq - kRcQtab[off + k])));
    // A tie goes to the coarser quantiser.
    if (k == 0 || d <= best) {
      best = d;
      minind = k;
    }
  }
  if (type == kRcPicB) minind = RcClip(minind, 0, 30);
  // With an offset of 18, a limit of 2 and a previous QP of 30, a nearest QP of 35 is pulled back
  // to 32. The index clip comes last and wins over the limit: from a previous QP of 51 the result
  // is 48, not 49.
  const int32_t d = off + minind - prevcodqp;
  if (d > rate->qntdiflmt) {
    minind = RcClip(prevcodqp + rate->qntdiflmt - off, 0, 30);
  } else if (d < -rate->qntdiflmt) {
    minind = RcClip(prevcodqp - rate->qntdiflmt - off, 0, 30);
  }
  *qscale = kRcQtab[off + minind];
  *qp = off + minind;
}

Tm5IQuantisers Tm5IPictureQuantisers(ratepars *rate, double mq) {
  Tm5IQuantisers q;
  double qscale;
  nlin_qnt_picrc(rate, kRcPicI, &qscale, &mq, &q.qj);
  const int32_t activityClass = RcActivityClass(rate->avgMinAct4);
  q.band = RcActivityBand(activityClass);
  const double bitsPerCif = rate->mbsPerCif > 0 ? Rnd(static_cast<double>(rate->Ti) / rate->mbsPerCif) : 0.0;
  q.qm = RcIModelQp(activityClass, bitsPerCif);
  return q;
}

int32_t Tm5FinishIQp(const RcSeqParams *seq, ratepars *rate, rcglobal *rcgl, int32_t qp, int32_t scene) {
  if (seq->rcExtraCareForSceneChange) {
    if (!scene) {
      qp = LimitAbsQpDelta(qp, rcgl->qbase, 0.2f);
    } else {
      // Restarts the count that lets the next P and B pictures resist a falling QP.
      rate->extraCareCount = 0;
    }
  }
  qp = RcClip(qp, 12, 51);
  rcgl->qpI = rcgl->qpLastIP = qp;
  return qp;
}

// Keeps a QP within a fraction of a reference, where a reference of 0 means there is none yet. The
// allowance is truncated: 26 x 0.15 = 3.9 permits 3 steps, so a QP of 20 becomes 23.
int32_t LimitAbsQpDelta(int32_t origQp, int32_t refQp, float maxDelta) {
  if (refQp == 0) return origQp;
  const int32_t lim = static_cast<int32_t>(static_cast<float>(refQp) * maxDelta);
  if (origQp - refQp > lim) return refQp + lim;
  if (origQp - refQp < -lim) return refQp - lim;
  return origQp;
}

int32_t limitQpInPframe(int32_t qbase, int32_t qp, double cpbAvgS, ratepars *rate, const CPB *cpb) {
  // A running mean with weight 1/32 for the newest base QP; 0 means it has not started.
  rate->avgqp = rate->avgqp == 0.0 ? qbase : (31.0 * rate->avgqp + qbase) / 32.0;
  const int32_t pct = RcCpbFullnessPercent(cpb);
  if (pct <= 50) {
    const int32_t ravg = static_cast<int32_t>(rate->avgqp + 0.5);
    const double f = pct <= 15 ? 0.2 : (pct <= 30 ? 0.4 : 0.6);
    // With room in the buffer the QP may rise above its mean by just part of the way to 51. A base
    // of 30 at 25 % fullness gives 21 x 0.4 + 0.5, so at most 8 steps.
    const int32_t upper = static_cast<int32_t>((51 - qbase) * f + 0.5);
    return ravg + std::min(qp - ravg, upper);
  }
  int32_t lower;
  const bool above = static_cast<double>(rate->Tp) >= cpbAvgS;
  if (pct >= 85) {
    // From here on the concern is a QP that falls too far. In a nearly full buffer with a target
    // above the channel share it must rise by at least 1; between 50 and 70 % it may drop by about
    // a tenth of the base, 3 steps at QP 30.
    lower = above ? 1 : 0;
  } else if (pct >= 70) {
    lower = above ? 0 : -1;
  } else {
    lower = -static_cast<int32_t>(0.1 * qbase + 0.5);
  }
  return qbase + std::max(qp - qbase, lower);
}

// Turns the change in motion against its running average into a quantiser step of -3 to 5, which
// P_FrameRc2 adds to its feedback. A zero average gives no hint and avoids the division.
void ComputeMotionHint2(ratepars *rate, const RcFrameInfo *frame, int32_t scene, const CPB *cpb) {
  const int64_t cur = frame->futureMotion;
  const int64_t avg = (scene || rate->motionAvg == -1) ? static_cast<int64_t>(frame->nextMotion) : rate->motionAvg;
  const int64_t d = cur - avg;
  // A fullness far outside 0..100 % saturates k anyway; bounded, no product wraps.
  const int64_t pct = std::clamp<int64_t>(RcCpbFullnessPercent(cpb), -10000, 10000);
  int64_t hint = 0;
  if (d > 0 && avg != 0) {
    const uint64_t q = rate->avgNonIBits / (static_cast<uint64_t>(std::max<int64_t>(rate->stdAllocation, 0)) + 1);
    // With this bound the product below peaks near 10 x 2^40 x 800001, about 8.8e18, which fits 64
    // unsigned bits.
    const uint64_t inner = std::min<uint64_t>(q, 1u << 20);  // k saturates at 20 long before this
    const int64_t k = std::min<int64_t>(
        static_cast<int64_t>(HintSqrt(10 * inner * inner * static_cast<uint64_t>(pct * pct / 125 + 1))), 20);
    hint = std::min<int64_t>(d * k / avg, 5);
  } else if (d < 0 && avg != 0) {
    // Falling motion lowers the QP more when the buffer has room. At 20 % fullness k is the root
    // of 52, so 7; motion of 80 against 100 then gives -20 x 7 / 100, truncated to -1.
    const int64_t k = std::min<int64_t>(
        static_cast<int64_t>(HintSqrt(static_cast<uint64_t>((100 - pct) * (100 - pct) / 125 + 1))), 20);
    hint = std::max<int64_t>(d * k / avg, -3);
  }
  rate->motionHint = static_cast<int32_t>(hint);
  // The newest motion has a weight of one eighth, with rounding: 100 followed by 180 gives 884 >>
  // 3 = 110.
  const int64_t next = (7 * avg + cur + 4) >> 3;
  rate->motionAvg = static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
}

namespace {

// Stores the quantiser without the activity factor, so that the next picture can multiply by its
// own. QP 30 (scale 8) at a factor of 1.25 is kept as 6.4; factors of 0.2 or less are not divided
// out.
void SetQr(double *qr, int32_t qp, double picnormact) {
  *qr = picnormact > 0.2 ? Rnd(kRcQtab[qp] / picnormact) : Rnd(kRcQtab[qp]);
}

void I_Frame_SceneChange_Rc2(const RcSeqParams *seq, RcPicState *pic, ratepars *rate, rcglobal *rcgl,
                             const CPB *cpb, int32_t scene) {
  const double cpbAvgS = CpbAvgS(cpb, rcgl->frate);
  const int32_t pct = RcCpbFullnessPercent(cpb);
  const bool noSize = !cpb || cpb->cpbSizeInTicks_ <= 0;
  if (rcgl->firstPicture) {
    rate->prevcodqpI = seq->qpInitI;
    rate->Si = rate->Ti;
    rcgl->qpLastIP = rate->prevcodqpI;
  }
  rcgl->afterKey = 1;
  // Taken before Ti is capped below, so the cap does not enter the virtual buffer.
  const double diNew = rate->di + static_cast<double>(rate->Si - rate->Ti);
  double mq0;
  if (rcgl->firstPicture) {
    mq0 = 10.0;
  } else {
    if (15.0 * cpbAvgS < static_cast<double>(rate->Ti)) rate->Ti = RcTrunc64(15.0 * cpbAvgS, rate->Tmin);
    const double si = static_cast<double>(rate->Si), ti = static_cast<double>(rate->Ti);
    double dQr;
    bool noDecrease = false;
    if (si <= ti) {
      dQr = (si - ti) * 31.0 / rate->r;
    } else {
      double extra = 0.0;
      if (noSize || pct > 50) {
        // Above half fullness a target larger than the channel share makes this term negative, and
        // subtracting it raises the quantiser.
        extra = (0.02 * pct - 1.0) * (cpbAvgS - ti);
      } else if (pct < 30) {
        extra = (0.3 - 0.01 * pct) * cpbAvgS * 2.4 / 2.8;
      }
      dQr = ((si - ti) - extra) * 31.0 / rate->r;
      noDecrease = 1.5 * cpbAvgS < si && dQr < 0.0;
    }
    mq0 = noDecrease ? rate->QrI : rate->QrI + RcClipD(dQr, -3.0, 5.0);
  }
  double mq = Rnd(Rnd(mq0) * rate->picnormact);
  rate->di = diNew;
  const Tm5IQuantisers q = Tm5IPictureQuantisers(rate, mq);
  const int32_t bpp = ClassesBpp(seq, rcgl);
  int32_t d = q.qm - q.qj;
  if (!rcgl->firstPicture) d = RcClip(d, -4, 4) / 4;
  const int32_t qp = Tm5FinishIQp(seq, rate, rcgl, std::min(q.qj + d, RcIQpCap(bpp, q.band) + 45), scene);
  SetQr(&rate->QrI, qp, rate->picnormact);
  pic->picQp = qp;
}

void P_FrameRc2(const RcSeqParams *seq, RcPicState *pic, ratepars *rate, rcglobal *rcgl, const CPB *cpb) {
  const double cpbAvgS = CpbAvgS(cpb, rcgl->frate);
  const int32_t pct = RcCpbFullnessPercent(cpb);
  if (rcgl->firstP) {
    rcgl->firstP = 0;
    rate->prevcodqpP = seq->qpInitP;
    rate->Sp = rate->Tp;
  }
  if (rcgl->afterKey) rcgl->qbase = rcgl->qpI;
  const double dpNew = rate->dp + static_cast<double>(rate->Sp - rate->Tp);
  double mq;
  if (rcgl->afterKey) {
    mq = Rnd(10.0 * rate->Kp) * rate->picnormact;
  } else {
    if (5.0 * cpbAvgS < static_cast<double>(rate->Tp)) rate->Tp = RcTrunc64(5.0 * cpbAvgS, rate->Tmin);
    const double sp = static_cast<double>(rate->Sp), tp = static_cast<double>(rate->Tp);
    double dQr = (sp - tp) * 31.0 / rate->r;
    // The last P picture was over twice the channel share although the buffer has room: the
    // correction is eased, but floored at 0 so that the quantiser does not get finer.
    if (pct < 50 && sp > 2.0 * cpbAvgS) {
      double extra = 0.0;
      if (rcgl->qbase <= 12 && pct > 30) {
        extra = -tp * (0.025 * pct - 0.75);
      } else if (rcgl->qbase > 12 && sp > tp) {
        extra = (0.5 - 0.01 * pct) * cpbAvgS / 2.8;
      }
      dQr = std::max(0.0, 31.0 * ((sp - tp) - extra) / rate->r);
    } else if (pct >= 50) {
      const double extra = tp > cpbAvgS ? (0.02 * pct - 1.0) * (cpbAvgS - tp) : 0.0;
      dQr = ((sp - tp) - extra) * 31.0 / rate->r;
      if (sp > cpbAvgS) dQr = std::max(0.0, dQr);
    }
    if (seq->rcMotionHint) dQr += rate->motionHint;
    mq = rate->picnormact * rate->QrP + RcClipD(rate->picnormact * dQr, -3.0, 3.0);
  }
  mq = Rnd(mq);
  rate->dp = dpNew;
  double qscale;
  int32_t qj;
  nlin_qnt_picrc(rate, kRcPicP, &qscale, &mq, &qj);
  std::memmove(rate->invQpP, rate->invQpP + 1, 3 * sizeof(float));
  // Refilled at the end of this function; B_FrameRc2 divides by this slot, so a path that skips
  // the refill would hand it an infinite QP.
  rate->invQpP[3] = 0.0f;
  int32_t qp;
  // The first P after a key picture starts from that picture's QP, which replaces the estimate
  // above. Later ones move from the last P by -4 to 5 steps before the buffer limits apply.
  if (rcgl->afterKey) {
    rcgl->afterKey = 0;
    qp = rcgl->qbase;
  } else {
    qp = rcgl->qbase + RcClip(qj - rcgl->qbase, -4, 5);
  }
  if (seq->rcExtraCareForSceneChange) {
    if (rate->extraCareCount < 3 && qp < rcgl->qpLastIP) qp = LimitAbsQpDelta(qp, rcgl->qpLastIP, 0.15f);
    rate->extraCareCount += 1;
  }
  qp = RcClip(limitQpInPframe(rcgl->qbase, qp, cpbAvgS, rate, cpb), 12, 51);
  rcgl->qbase = qp;
  SetQr(&rate->QrP, qp, rate->picnormact);
  pic->picQp = qp;
  rate->invQpP[3] = 1.0f / static_cast<float>(qp);
}

void B_FrameRc2(const RcSeqParams *seq, RcPicState *pic, ratepars *rate, rcglobal *rcgl, int32_t scene) {
  if (rcgl->firstB) {
    rcgl->firstB = 0;
    rate->prevcodqpB = seq->qpInitB;
    rate->Sb = rate->Tb;
  }
  const int32_t qj = Tm5VirtualBufferQp(rate, kRcPicB, &rate->db, rate->Sb, rate->Tb);
  double qref;
  if (rate->nPCoded == 1 && rate->nBCoded < seq->numBPictures) {
    qref = std::max(static_cast<double>(rcgl->qpI), 1.0 / rate->invQpP[3]);
  } else {
    qref = std::max(1.0 / rate->invQpP[3], 1.0 / rate->invQpP[2]);
  }
  // The 0.1 protects the truncation: a QP recovered from its float reciprocal can land just below
  // the whole number and would lose a step.
  const int32_t qr = RcClip(RcTruncClip(static_cast<float>(qref) + 0.1f, 2, 51, 51), 2, 51);
  const int32_t bpp = ClassesBpp(seq, rcgl);
  const int32_t band = RcActivityBand(RcActivityClass(rate->avgMinAct4));
  int32_t d = qj - qr;
  // A B picture is not made finer than its reference here. With qj = 36, qr = 30 and class and
  // band both 4, the rise is capped at 2, giving 32.
  d = d <= 0 ? 0 : std::min(d, RcBQpDeltaCap(bpp, band));
  const int32_t qp = RcClip(Tm5BExtraCare(seq, rate, rcgl, qr + d, scene), 12, 51);
  rcgl->qpB = qp;
  pic->picQp = qp;
}

}  // namespace

// Adds the last size error to the fullness, which cannot go below 0, and scales it to a quantiser.
// With r = 400000, a fullness of 129032 gives about 10 before the activity factor.
int32_t Tm5VirtualBufferQp(ratepars *rate, int32_t type, double *fullness, int64_t bits, int64_t target) {
  const double d = std::max(0.0, *fullness + static_cast<double>(bits - target));
  double mq = Rnd(Rnd(d * 31.0 / rate->r) * rate->picnormact);
  *fullness = d;
  double qscale;
  int32_t qj;
  nlin_qnt_picrc(rate, type, &qscale, &mq, &qj);
  return qj;
}

int32_t Tm5BExtraCare(const RcSeqParams *seq, ratepars *rate, const rcglobal *rcgl, int32_t qp, int32_t scene) {
  if (!seq->rcExtraCareForSceneChange) return qp;
  if (scene) return LimitAbsQpDelta(qp, rcgl->qbase, 0.1f);
  if (rate->extraCareCount < 3 && qp < rcgl->qpLastIP) {
    rate->extraCareCount += 1;
    return LimitAbsQpDelta(qp, rcgl->qpLastIP, 0.2f);
  }
  return qp;
}

int32_t Tm5PictureStart(const RcSeqParams *seq, RcPicState *pic, ratepars *rate, rcglobal *rcgl,
                        const RcFrameInfo *frame, const RcFrameInfo *lookAhead) {
  if (RcUsableRate(frame->frameRate)) rcgl->picFrate = frame->frameRate;
  if (RcUsableRate(frame->bitRate)) rcgl->picBrate = frame->bitRate;
  pic->picType = RcPicTypeOfSliceType(frame->sliceType);
  if (frame->frameNumber == 0) {
    rcgl->brate = seq->bitRate;
    rcgl->frate = rcgl->picFrate;
  } else if (!seq->infiniteGOP) {
    // Follows a changing rate by a tenth per picture: 30 moves to 29 when a picture reports 20. An
    // infinite GOP takes new rates when Tm5PictureTarget renews its budget.
    rcgl->frate = 0.9f * rcgl->frate + 0.1f * rcgl->picFrate;
  }
  if (seq->rcMotionHint && seq->rcExtraCareForSceneChange) rate->qntoffset = 12;
  int32_t scene = frame->sceneChange != 0;
  if (lookAhead && pic->picType == kRcPicP) scene |= lookAhead->sceneChange != 0;
  return scene;
}

int32_t ComputePicQpRc2(RcSeqParams *seq, RcPicState *pic, const uint8_t *luma, uint32_t stride, ratepars *rate,
                        rcglobal *rcgl, const CPB *cpb, const RcFrameInfo *frame, const TextureStats *textureStats,
                        const RcFrameInfo *lookAhead) {
  const int32_t scene = Tm5PictureStart(seq, pic, rate, rcgl, frame, lookAhead);
  pic->sceneChange = scene;
  if (seq->rcMotionHint) {
    rate->motionHint = 0;
    // Runs ahead of tgt_alloc, so stdAllocation is still that of the interval before if this
    // picture opens a new one.
    if (pic->picType != kRcPicI) ComputeMotionHint2(rate, frame, scene, cpb);
  }
  tgt_alloc(seq, pic, rate, rcgl, cpb);
  Tm5ComputePicNormAct(pic, luma, stride, rate, textureStats, false);
  // A P picture at a scene change is quantised as a key picture, while a B picture stays with its
  // own rule.
  if (pic->picType == kRcPicI || (pic->picType == kRcPicP && scene)) {
    I_Frame_SceneChange_Rc2(seq, pic, rate, rcgl, cpb, scene);
  } else if (pic->picType == kRcPicP) {
    P_FrameRc2(seq, pic, rate, rcgl, cpb);
  } else {
    B_FrameRc2(seq, pic, rate, rcgl, scene);
  }
  return pic->picQp;
}

void Tm5UpdateStats(RcPicState *pic, ratepars *rate, double *qp, int64_t bits, bool sceneAsKey, bool smoothXp) {
  *qp = pic->picQp;
  const int32_t q = pic->picQp;
  // A scene change can file a P picture's size and QP under I, but the complexity below goes by
  // picType alone and still updates Xp.
  if (pic->picType == kRcPicI || (sceneAsKey && pic->sceneChange)) {
    rate->Si = bits;
    rate->prevcodqpI = q;
  } else if (pic->picType == kRcPicP) {
    rate->Sp = bits;
    rate->prevcodqpP = q;
  } else {
    rate->Sb = bits;
    rate->prevcodqpB = q;
  }
  rate->S = bits;
  rate->Q = q;
  // The model: complexity = bits x qscale of the picture's type.
  const double sqs = static_cast<double>(rate->S) * std::pow(2.0, (rate->Q - 12.0) / 6.0);
  if (pic->picType == kRcPicI) {
    rate->Xi = Rnd(sqs);
  } else if (pic->picType == kRcPicP) {
    // Smoothing gives the new P picture a weight of one eighth, so a single unusual picture does
    // not upset the following targets.
    rate->Xp = Rnd(smoothXp ? (7.0 * rate->Xp + sqs) / 8.0 : sqs);
  } else {
    rate->Xb = Rnd(sqs);
  }
  rate->R = Rnd(Rnd(rate->R) - static_cast<double>(rate->S));
  if (pic->picType != kRcPicI) {
    const uint64_t avg = (3ull * rate->avgNonIBits + static_cast<uint64_t>(std::max<int64_t>(bits, 0)) + 2) >> 2;
    rate->avgNonIBits = static_cast<uint32_t>(std::min<uint64_t>(avg, UINT32_MAX));
  }
}

void UpdateRcStatsPerType2(RcPicState *pic, ratepars *rate, double *qp, int64_t bits, rcglobal * /*rcgl*/) {
  Tm5UpdateStats(pic, rate, qp, bits, true, true);
}

void UpdatePicCtrs2(const RcSeqParams * /*seq*/, RcPicState *pic, ratepars *rate, int64_t bits, rcglobal *rcgl) {
  // The running excess over the average picture size: 260000 bits at a share of 200000 add 60000.
  // StartInterval reads it as the reservoir.
  rate->diffFileSize += RcTrunc64(static_cast<double>(bits) - rcgl->brate / rcgl->frate + 0.5, 0);
  if (pic->picType == kRcPicP) rate->nPCoded += 1;
  if (pic->picType == kRcPicB) rate->nBCoded += 1;
  rcgl->firstPicture = 0;
  rate->numberOfFramesCodedLastGop += 1;
}
