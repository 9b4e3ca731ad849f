/*
 * Keeps what each encoding pass reports per frame and turns it into averages, rate errors and the
 * QPs of the next pass. Reports arrive in decode order: each takes the slot at nextDecodeOdrIdx,
 * links it to a display index and adds to running sums, which ComputePassStatistics divides into
 * averages. SetFrameQpsForNextPass then masks a nominal QP by each frame's complexity and moves
 * the last QPs and bits to the prev arrays. Init must come first, as it allocates the arrays;
 * Reset clears the sums and the index but keeps per-frame values for the next pass.
 */
#include "codec/ratecontrol/multipass_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "codec/core/memory.h"
#include "codec/core/numeric_helpers.h"
#include "codec/core/round_to_1024ths.h"
#include "codec/core/status.h"
#include "codec/ratecontrol/multipass_frames.h"
#include "jvtlib/params.h"

// Clears everything to zero, then restores the fields whose empty mark is not zero, so that QP 0
// is not taken for a stored search point.
void AmqpSearchState::Reset() {
  *this = AmqpSearchState{};
  refLumaSad = refLumaSadCopy = kNoRefLumaSad;
  qpMin = 0;
  qpMax = 51;
  qp0 = qp1 = 99;
  chosenQp = 99;
  amqp0 = amqp1 = 99.0;
  refLumaSad0 = refLumaSad1 = kNoRefLumaSad;
  err0 = err1 = 8192.0;
  savedQp = 99;
  savedRefLumaSad = kNoRefLumaSad;
}

int32_t AdjustQpForRefLumaSad(int32_t qpIn, int32_t ref, int32_t c, uint8_t layer, uint8_t layerQpStep) {
  const int32_t qp = static_cast<int8_t>(static_cast<uint8_t>(qpIn));
  return AdjustQpForRefLumaSadScaled(qpIn, ref, c, layer, layerQpStep, static_cast<uint8_t>((3 * qp) / 4),
                                     static_cast<uint8_t>(qp / 4));
}

int32_t AdjustQpForRefLumaSadScaled(int32_t qpIn, int32_t ref, int32_t c, uint8_t layer, uint8_t layerQpStep,
                                    uint8_t factor, uint8_t cap) {
  const int32_t qp = static_cast<int8_t>(static_cast<uint8_t>(qpIn));
  if (ref <= 0 || ref >= 65535) return qp;
  int32_t delta;
  if (c > ref) {
    const int32_t up = static_cast<int8_t>(cap);
    // The 64-bit product cannot overflow. With cap 8 and ref 1000, complexity 1500 gives 8 x 500 /
    // 1000 = +4, and from 2000 on the step stays at 8.
    delta = static_cast<int32_t>(std::min<int64_t>(int64_t(up) * (c - ref) / ref, up));
  } else {
    const int32_t t = static_cast<int8_t>(factor);
    // With factor 24 and ref 1000, complexity 500 gives -((12000 - 500) / 1000) = -11. Complexity
    // equal to ref gives 0, as -500 / 1000 truncates to 0.
    delta = static_cast<int32_t>(-((int64_t(t) * (ref - c) - (ref >> 1)) / ref));
  }
  int32_t q = qp + static_cast<int8_t>(static_cast<uint8_t>(delta));
  if (layerQpStep != 0) q += int32_t(layer) * layerQpStep;
  return ClipQp(q);
}

// Piecewise linear in the size of the error: 0.075 a percent up to 10, then 0.05 a percent, both
// meeting at 0.75. An error of 30 gives 0.75 + 0.05 x 20 = 1.75.
double AmqpDeltaFromPercentError(uint32_t p, double e) {
  const double s = e < 0 ? -1.0 : 1.0;
  double a = std::fabs(e);
  // Above 50 percent skip the error is shrunk first, at most to 50/70: with p = 60 an error of 12
  // counts as 10. Positive errors over 20 stay whole; negative ones are shrunk whatever their
  // size.
  if (e <= 20.0 && p > 50) a = a * 50 / std::min<uint32_t>(p, 70);
  return a < 10.0 ? s * 0.075 * a : s * (0.75 + 0.05 * (a - 10));
}

// ---------------------------------------------------------------------------
// Lifecycle

namespace {

template <typename T>
bool S_Alloc(T **slot, size_t count, bool zero = true) {
  *slot = static_cast<T *>(zero ? AlignedCalloc16(count * sizeof(T)) : AlignedAlloc16(count * sizeof(T)));
  return *slot != nullptr;
}

template <typename T>
void S_Free(T **slot) {
  AlignedFree16(*slot);
  *slot = nullptr;
}

}  // namespace

// Dispose runs first, so the pointer fields must already be null or own arrays. A rejected frame
// count therefore also drops the old arrays.
int MPMetaData::Init(uint32_t nFrames, const jvtLibParams *params) {
  Dispose();
  if (nFrames == 0 || nFrames > kMaxMultipassFrames) return kParamErr;
  nFrames_ = nFrames;
  nextDecodeOdrIdx = 0;
  amqpState.Reset();
  const size_t n = nFrames;
  // The chain stops at the first failure. Later slots are still null from Dispose, so the Dispose
  // below can release a partial set.
  bool ok = S_Alloc(&displayToDecode, n) && S_Alloc(&decodeToDisplay, n) && S_Alloc(&bitsByDecode, n) &&
            S_Alloc(&qpByDecode, n + 4) && S_Alloc(&prevBitsByDecode, n + 4) && S_Alloc(&prevQpByDecode, n + 4) &&
            S_Alloc(&fpsByDecode, n) && S_Alloc(&skipPercentByDisplay, n, false) &&
            S_Alloc(&intraPercentByDisplay, n, false) && S_Alloc(&pixTypeByDisplay, n) &&
            S_Alloc(&sceneFlagByDisplay, n) && S_Alloc(&complexityByDisplay, n) && S_Alloc(&bitsByDisplay, n) &&
            S_Alloc(&preprocessSettings, n) && S_Alloc(&layerByDisplay, n);
  if (ok && params && params->frameAnalysisType == 1)
    ok = S_Alloc(&frameMotionCost, n, false) && S_Alloc(&textureMeasure, n, false);
  if (!ok) {
    Dispose();
    return kMemFullErr;
  }
  // The arrays taken without clearing are written before they are read;
  // clear them all the same so that no frame reads stale memory.
  std::memset(skipPercentByDisplay, 0, n);
  std::memset(intraPercentByDisplay, 0, n);
  if (frameMotionCost) std::memset(frameMotionCost, 0, 2 * n);
  if (textureMeasure) std::memset(textureMeasure, 0, 2 * n);
  std::memset(prevQpByDecode, 99, n + 4);
  complexityMean = -1;
  complexityStdDev = complexity70thPercentile = 0;
  dhbfQpMod = params ? params->dhbfQpMod : 0;
  Reset();
  return kNoErr;
}

// Leaves the complexity figures alone as well. Clearing firstDurationTimesFps makes the next
// S_AddDuration treat its frame as the first of the pass.
void MPMetaData::Reset() {
  nextDecodeOdrIdx = 0;
  sumBits = sumRefBits = 0;
  sumQp = 0;
  sumWeightedQp = sumWeights = 0;
  sumDuration = 0;
  sumSkipPercent = 0;
  avgQpX1024 = weightedAvgQpX1024 = 0;
  firstDurationTimesFps = 0;
  terminateMultipass = 0;
}

void MPMetaData::Dispose() {
  S_Free(&displayToDecode);
  S_Free(&decodeToDisplay);
  S_Free(&bitsByDecode);
  S_Free(&qpByDecode);
  S_Free(&prevBitsByDecode);
  S_Free(&prevQpByDecode);
  S_Free(&fpsByDecode);
  S_Free(&skipPercentByDisplay);
  S_Free(&intraPercentByDisplay);
  S_Free(&pixTypeByDisplay);
  S_Free(&sceneFlagByDisplay);
  S_Free(&complexityByDisplay);
  S_Free(&frameMotionCost);
  S_Free(&textureMeasure);
  S_Free(&extraComplexity);
  S_Free(&qpOffset);
  S_Free(&bitsByDisplay);
  S_Free(&preprocessSettings);
  S_Free(&layerByDisplay);
  nFrames_ = 0;
  frameMaskingMode = 0;
  Reset();
}

// ---------------------------------------------------------------------------
// Reports

namespace {

// The skip-weighted QP sums of one frame; a skip percentage above 100 counts
// as 100.
void S_AddQp(MPMetaData *m, int32_t qp, uint32_t skipPercent) {
  const uint32_t w = std::min<uint32_t>(skipPercent, 100);
  // The weight is the share not skipped: QP 32 at 75 percent skip adds 25 x 32 = 800 here and 25
  // to the weights. A fully skipped frame adds nothing to either.
  m->sumWeightedQp += uint64_t(uint32_t(int64_t(100 - w) * qp));
  m->sumWeights += 100 - w;
  m->sumQp += qp;
  m->sumSkipPercent += w;
}

void S_AddDuration(MPMetaData *m, int32_t duration, float frameRate) {
  // The first frame's duration times rate fixes the time scale for ComputePassStatistics. A
  // product of 0 leaves it unset, so the next frame tries again.
  if (m->firstDurationTimesFps == 0) {
    const float fps1024 = static_cast<float>(double(frameRate) * 1024.0);
    m->fpsX1024 = fps1024 > 0.0f && fps1024 < 4294967296.0f ? static_cast<uint32_t>(fps1024) : 0;
    m->firstDurationTimesFps = static_cast<uint32_t>(duration) * m->fpsX1024;
  }
  m->sumDuration += duration;
  ++m->nextDecodeOdrIdx;
}

}  // namespace

// The slot comes from the count of reports so far, not from the report, so frames must be reported
// in decode order. With precompOnly just the order, display bits, frame rate and duration are
// kept.
void MPMetaData::AddFrameMetaData(const MPFrameReport *r) {
  if (!r || nextDecodeOdrIdx >= nFrames_ || r->displayOdrIdx >= nFrames_) return;
  const uint32_t d = nextDecodeOdrIdx, i = r->displayOdrIdx;
  displayToDecode[i] = d;
  decodeToDisplay[d] = i;
  bitsByDisplay[i] = r->bitsByDisplay;
  if (!precompOnly) {
    bitsByDecode[d] = r->bits;
    sumBits += r->bits;
    if (r->isReference) sumRefBits += r->bits;
    S_AddQp(this, r->qp, r->skipPercent);
    qpByDecode[d] = static_cast<uint8_t>(r->qp);
    skipPercentByDisplay[i] = static_cast<uint8_t>(r->skipPercent);
    intraPercentByDisplay[i] = r->intraPercent;
  }
  fpsByDecode[d] = r->frameRate;
  S_AddDuration(this, r->duration, r->frameRate);
}

// Counts a frame with the bits, QP, skip percentage and frame rate already stored for its decode
// slot; the report gives only the reference flag and duration. An earlier pass must have filled
// that slot in the same order.
void MPMetaData::AddSkippedFrameMetaData(const MPFrameReport *r) {
  // A frame beyond the recorded count has no result to keep.
  if (!r || nextDecodeOdrIdx >= nFrames_) return;
  const uint32_t d = nextDecodeOdrIdx;
  if (!precompOnly) {
    const uint32_t b = bitsByDecode[d];
    sumBits += b;
    if (r->isReference) sumRefBits += b;
    const uint32_t i = Clamped(decodeToDisplay[d]);
    S_AddQp(this, static_cast<int8_t>(qpByDecode[d]), skipPercentByDisplay[i]);
  }
  S_AddDuration(this, r->duration, fpsByDecode[d]);
}

// ---------------------------------------------------------------------------
// Statistics

void MPMetaData::ComputePassStatistics() {
  const uint64_t n = nFrames_;
  if (n == 0) return;
  if (!precompOnly) {
    avgQpX1024 = static_cast<uint32_t>((uint64_t(sumQp) * 1024 + n / 2) / n);
    // When each frame was fully skipped there is no weight to divide by, so the plain average is
    // used.
    weightedAvgQpX1024 =
        sumWeights ? static_cast<uint32_t>((sumWeightedQp * 1024 + sumWeights / 2) / sumWeights) : avgQpX1024;
  }
  avgSkipPercent = static_cast<uint32_t>((uint64_t(sumSkipPercent) + n / 2) / n);
  // Mean rate over the pass: a first frame of 20 ticks at 30 fps gives 20 x 30720 = 614400, and
  // three frames lasting 80 ticks in all give 23040, which is 22.5 fps.
  if (sumDuration != 0)
    fpsX1024 = static_cast<uint32_t>((uint64_t(firstDurationTimesFps) * n + uint64_t(sumDuration) / 2) /
                                     uint64_t(sumDuration));
  // Once the mean is positive the complexity figures stay, through Reset too, until Init sets it
  // back to -1.
  if (static_cast<int16_t>(complexityMean) > 0) return;
  uint64_t sum = 0, sumSquares = 0;
  for (uint32_t i = 0; i < nFrames_; ++i) {
    sum += complexityByDisplay[i];
    sumSquares += uint64_t(complexityByDisplay[i]) * complexityByDisplay[i];
  }
  const uint64_t mean = (sum + n / 2) / n;
  complexityMean = static_cast<int32_t>(mean);
  const uint32_t meanSquares = static_cast<uint32_t>((sumSquares + n / 2) / n);
  const uint32_t squareOfMean = static_cast<uint32_t>(mean * mean);
  // Both terms are rounded separately, so the difference could fall below zero: complexities 1 and
  // 2 give a mean square of 3 but a squared mean of 4. That counts as no variance.
  const uint32_t var = meanSquares > squareOfMean ? meanSquares - squareOfMean : 0;
  complexityStdDev = static_cast<uint16_t>(std::sqrt(double(var)));
  const uint64_t c70 = (70 * n + 50) / 100;
  if (mean < 2) {
    complexity70thPercentile = static_cast<uint16_t>(mean);
    return;
  }
  uint64_t v = mean + (mean >> 1);
  // Finds the smallest value from the mean up that about 70 percent of the frames do not exceed,
  // stopping at 1.5 x mean. Complexities 20, 100, 140, 140 have mean 100 and need 3 frames: 100
  // covers two and 140 covers four, so the result is 140.
  for (uint64_t candidate = mean; candidate < mean + (mean >> 1); ++candidate) {
    uint64_t atMost = 0;
    for (uint32_t i = 0; i < nFrames_; ++i) atMost += complexityByDisplay[i] <= candidate;
    if (atMost >= c70) {
      v = candidate;
      break;
    }
  }
  complexity70thPercentile = static_cast<uint16_t>(v);
}

// Mean bits per frame times frame rate: 300000 bits in 3 frames at 30 fps give 3000000 x 1024. The
// early return keeps the unsigned subtraction from wrapping.
uint64_t MPMetaData::GetBitsPerSecondX1024(uint64_t shortDuration, uint64_t excludedBits) const {
  if (excludedBits > sumBits) return 0;
  const uint64_t n = nFrames_;
  if (n > 1) return ((sumBits - excludedBits) * fpsX1024 + (n >> 1)) / n;
  if (n == 1) {
    // The factor 1024000 treats d as milliseconds. A duration of 0 or above 500 counts as 500, so
    // 50000 bits give 100000 x 1024.
    const uint64_t d = shortDuration > 0 && shortDuration < 500 ? shortDuration : 500;
    return sumBits * 1024000 / d;
  }
  return 0;
}

int32_t MPMetaData::GetBitRateErrorMilliPercent(int32_t targetBps, uint64_t shortDuration,
                                                uint64_t excludedBits) const {
  if (targetBps < 1) return 0;
  const int64_t r = static_cast<int64_t>(GetBitsPerSecondX1024(shortDuration, excludedBits));
  const int64_t t = targetBps;
  // The quotient is still x 1024; the shift rounds that away. A rate of 1050000 against a target
  // of 1000000 gives 5000, or 5 percent too much.
  return static_cast<int32_t>(((((r - 1024 * t) * 100000) + (t >> 1)) / t + 512) >> 10);
}

int32_t MPMetaData::GetRefFrameBitsErrorMilliPercent(uint64_t target) const {
  if (target == 0) return 0;
  const int64_t t = static_cast<int64_t>(target);
  return static_cast<int32_t>(((static_cast<int64_t>(sumRefBits) - t) * 100000 + t / 2) / t);
}

namespace {

double S_SegmentMean(const uint8_t *qps, uint32_t n, uint32_t start, uint32_t end) {
  if (!qps || start > end || end >= n) return 0.0;
  int64_t sum = 0;
  for (uint32_t d = start; d <= end; ++d) sum += qps[d];
  return RoundTo1024ths(double(sum) / double(int64_t(end) - start + 1));
}

}  // namespace

double MPMetaData::GetSegmentAvgQp(uint32_t start, uint32_t end) const {
  return S_SegmentMean(qpByDecode, nFrames_, start, end);
}

double MPMetaData::GetSegmentAvgQpPrevPass(uint32_t start, uint32_t end) const {
  return S_SegmentMean(prevQpByDecode, nFrames_, start, end);
}

double MPMetaData::GetSegmentBitsPrevPass(uint32_t start, uint32_t end) const {
  if (end >= nFrames_ || start > end) return 0.0;
  uint64_t sum = 0;
  for (uint32_t d = start; d <= end; ++d) sum += prevBitsByDecode[d];
  return double(sum);
}

// The masked QP of one frame at nominal QP qp, with the buffer-control
// complexity and QP offset of the frame when they exist.
int32_t MPMetaData::MaskedQp(int32_t qp, int32_t refLumaSad, uint32_t displayIdx, bool withOffsets) const {
  const uint32_t i = Clamped(displayIdx);
  uint32_t c = complexityByDisplay[i];
  // extraComplexity may hold a wrapped negative, and the unsigned sum wraps back to the intended
  // value.
  if (withOffsets && extraComplexity) c += extraComplexity[i];
  int32_t q = AdjustQpForRefLumaSad(qp, refLumaSad, static_cast<int32_t>(c), LayerOfLayerByte(layerByDisplay[i]),
                                    dhbfQpMod);
  // Added after the model has clipped, so callers must clip the result again.
  if (withOffsets && qpOffset) q += qpOffset[i];
  return q;
}

double MPMetaData::GetSegmentAvgMaskedQp(int32_t qp, int32_t refLumaSad, uint32_t start, uint32_t end) const {
  if (!complexityByDisplay || end >= nFrames_ || refLumaSad < 1 || refLumaSad > 65534) return RoundTo1024ths(qp);
  if (start > end) return 0.0;
  int64_t sum = 0;
  for (uint32_t d = start; d <= end; ++d) sum += ClipQp(MaskedQp(qp, refLumaSad, decodeToDisplay[d], true));
  return RoundTo1024ths(double(sum) / double(int64_t(end) - start + 1));
}

double MPMetaData::GetAvgMaskedQpAllFrames(int32_t qp, int32_t refLumaSad) const {
  return GetSegmentAvgMaskedQp(qp, refLumaSad, 0, nFrames_ ? nFrames_ - 1 : 0);
}

// Call once between passes: a second call would put the planned QPs into prevQpByDecode in place
// of the coded ones.
void MPMetaData::SetFrameQpsForNextPass(int32_t qp, int32_t refLumaSad, MultipassFrameTable *table) {
  if (nFrames_ == 0) return;
  // QPs can be swapped because the loop rewrites each frame's entry. Bits are copied because
  // AddSkippedFrameMetaData may count bitsByDecode again in the next pass.
  std::swap(qpByDecode, prevQpByDecode);
  std::memcpy(prevBitsByDecode, bitsByDecode, size_t(nFrames_) * sizeof(uint32_t));
  const bool valid = refLumaSad >= 1 && refLumaSad <= 65534;
  // Both buffer-control arrays, or neither, take part.
  const bool withOffsets = extraComplexity && qpOffset;
  for (uint32_t d = 0; d < nFrames_; ++d) {
    const uint32_t i = decodeToDisplay[d];
    int32_t q = valid ? MaskedQp(qp, refLumaSad, i, withOffsets) : qp;
    q = ClipQp(q);
    qpByDecode[d] = static_cast<uint8_t>(q);
    if (table && table->records && i < table->nFrames) table->records[i].qp = static_cast<uint8_t>(q);
  }
}

bool MPMetaData::EnsureExtraComplexity() {
  return extraComplexity || S_Alloc(&extraComplexity, size_t(nFrames_) + 4);
}

bool MPMetaData::EnsureQpOffset() { return qpOffset || S_Alloc(&qpOffset, size_t(nFrames_) + 4); }

// Repeated calls compound, as each starts from the complexity and offset left by the one before.
// An end beyond the last frame is cut off there.
void MPMetaData::ScaleSegmentMasking(uint32_t start, uint32_t end, double factor, int32_t qpDelta,
                                     int32_t nominalQp) {
  if (nFrames_ == 0) return;
  for (uint32_t d = start; d <= end && d < nFrames_; ++d) {
    const uint32_t i = Clamped(decodeToDisplay[d]);
    const uint32_t base = complexityByDisplay[i];
    const uint32_t e = extraComplexity ? extraComplexity[i] : 0;
    const double scaled = double(uint32_t(base + e)) * factor;
    const uint32_t c = scaled >= 32766.0 ? 32766 : (scaled > 0.0 ? static_cast<uint32_t>(scaled) : 0);
    // Stored as a difference modulo 2^32: base 100 with factor 0.5 gives c = 50 and stores
    // 4294967246, which MaskedQp adds back to 50.
    if (EnsureExtraComplexity()) extraComplexity[i] = c - base;
    int32_t o = (qpOffset ? qpOffset[i] : 0) + qpDelta;
    // Keeps nominal QP plus offset within 0 .. 50: at nominal 48 a change of +5 is stored as +2.
    o = std::clamp(o + nominalQp, 0, 50) - nominalQp;
    if (EnsureQpOffset()) qpOffset[i] = static_cast<int8_t>(o);
  }
}

// ---------------------------------------------------------------------------
// Accessors

uint8_t MPMetaData::GetSceneFlag(uint32_t i) const { return nFrames_ ? sceneFlagByDisplay[Clamped(i)] : 0; }
// The frame count is tested first because Clamped would wrap to a huge index with no frames.
uint16_t MPMetaData::GetComplexity(uint32_t i) const { return nFrames_ ? complexityByDisplay[Clamped(i)] : 0; }
uint16_t MPMetaData::GetFrameMotionCost(uint32_t i) const {
  return nFrames_ && frameMotionCost ? frameMotionCost[Clamped(i)] : 0;
}
uint16_t MPMetaData::GetTextureMeasure(uint32_t i) const {
  return nFrames_ && textureMeasure ? textureMeasure[Clamped(i)] : 0;
}
uint8_t MPMetaData::GetIntraPercent(uint32_t i) const { return nFrames_ ? intraPercentByDisplay[Clamped(i)] : 0; }
// Unlike the clamping getters, this one and those for extra complexity and QP offset reach the
// four spare entries and answer 0 past them.
uint8_t MPMetaData::GetQpByDecode(uint32_t d) const { return qpByDecode && d < nFrames_ + 4 ? qpByDecode[d] : 0; }
uint32_t MPMetaData::GetExtraComplexity(uint32_t i) const {
  return extraComplexity && i < nFrames_ + 4 ? extraComplexity[i] : 0;
}
int8_t MPMetaData::GetQpOffset(uint32_t i) const { return qpOffset && i < nFrames_ + 4 ? qpOffset[i] : 0; }

void MPMetaData::SetSceneFlag(uint32_t i, uint8_t v) {
  if (i < nFrames_) sceneFlagByDisplay[i] = v;
}
void MPMetaData::SetPixType(uint32_t i, uint8_t v) {
  if (i < nFrames_) pixTypeByDisplay[i] = v;
}
void MPMetaData::SetComplexity(uint32_t i, uint32_t v) {
  if (i < nFrames_) complexityByDisplay[i] = static_cast<uint16_t>(std::min<uint32_t>(v, 32766));
}
void MPMetaData::SetFrameMotionCost(uint32_t i, uint32_t v) {
  if (i < nFrames_ && frameMotionCost) frameMotionCost[i] = static_cast<uint16_t>(std::min<uint32_t>(v, 32766));
}
void MPMetaData::SetTextureMeasure(uint32_t i, uint32_t v) {
  if (i < nFrames_ && textureMeasure) textureMeasure[i] = static_cast<uint16_t>(std::min<uint32_t>(v, 32766));
}
// The index is checked before the array is created, so a rejected call allocates nothing.
int MPMetaData::SetExtraComplexity(uint32_t i, uint32_t v) {
  if (i >= nFrames_ + 4) return kParamErr;
  if (!EnsureExtraComplexity()) return kMemFullErr;
  extraComplexity[i] = v;
  return kNoErr;
}
int MPMetaData::SetQpOffset(uint32_t i, int8_t v) {
  if (i >= nFrames_ + 4) return kParamErr;
  if (!EnsureQpOffset()) return kMemFullErr;
  qpOffset[i] = v;
  return kNoErr;
}

MPPreprocessSettings MPMetaData::GetPreprocessSettings(uint32_t i) const {
  return i < nFrames_ ? preprocessSettings[i] : MPPreprocessSettings{};
}
void MPMetaData::SetPreprocessSettings(uint32_t i, uint8_t diffusion, uint8_t blur, uint16_t strength) {
  if (i < nFrames_) preprocessSettings[i] = MPPreprocessSettings{diffusion, blur, strength};
}
void MPMetaData::SetDiffusionIterations(uint32_t i, uint8_t v) {
  if (i < nFrames_) preprocessSettings[i].diffusionIterations = v;
}
void MPMetaData::SetBlurIterations(uint32_t i, uint8_t v) {
  if (i < nFrames_) preprocessSettings[i].blurIterations = v;
}
void MPMetaData::SetBlurStrength(uint32_t i, uint16_t v) {
  if (i < nFrames_) preprocessSettings[i].blurStrength = v;
}

// Reads the figure left by ComputePassStatistics, so it is 0 between Reset and that call.
double MPMetaData::GetAvgQp() const { return RoundTo1024ths(avgQpX1024 / 1024.0); }
double MPMetaData::GetWeightedAvgQp() const { return RoundTo1024ths(weightedAvgQpX1024 / 1024.0); }
