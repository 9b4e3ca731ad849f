// Per-frame memory of multipass encoding: what each pass coded, the masking
// model that moves a frame's QP by its complexity, and the search of the
// nominal QP (and reference luma SAD) whose average masked QP gives the
// target rate.
#pragma once

#include <cstdint>

struct jvtLibParams;
struct MultipassFrameTable;

// A reference luma SAD of 1 .. 65534 masks the QPs; -1 means no masking.
constexpr int32_t kNoRefLumaSad = -1;

// Frames a multipass encode may have: every per-frame array (at most 8 bytes
// a frame plus 16) must have a size that fits 32 bits.
constexpr uint32_t kMaxMultipassFrames = (0xFFFFFFFFu - 16u) / 8u;

// What the encoder reports of one coded frame.
struct MPFrameReport {
  uint8_t isReference;
  int8_t qp;
  int32_t duration;
  int32_t bitsByDisplay;
  uint32_t bits;
  uint32_t displayOdrIdx;
  float frameRate;
  uint16_t skipPercent;
  uint8_t intraPercent;
};

// Pre-filter settings of one frame.
struct MPPreprocessSettings {
  uint8_t diffusionIterations;
  uint8_t blurIterations;
  uint16_t blurStrength;
};

struct AmqpSearchState {
  int32_t refLumaSad;
  int32_t refLumaSadCopy;  // written with refLumaSad by the pre-pass
  uint32_t passCount;
  int32_t nominalQp;
  int32_t qpMin, qpMax;
  uint32_t hardFailure;
  uint32_t bufferControlStarted;
  int32_t qp0, qp1;  // 99: no point
  int32_t chosenQp;
  double amqp0, amqp1;
  int32_t refLumaSad0, refLumaSad1;
  double err0, err1;  // 8192.0: no point
  uint32_t iPictureFlag;
  int32_t savedQp;
  int32_t savedRefLumaSad;
  uint64_t targetSumRefFrameBitsU64_;

  void Reset();
};

// The masking model of one frame: the QP moved up by at most a quarter for a
// frame more complex than the reference luma SAD, down by up to three
// quarters for a flatter one, plus layer x layerQpStep.
int32_t AdjustQpForRefLumaSad(int32_t qp, int32_t refLumaSad, int32_t complexity, uint8_t layer, uint8_t layerQpStep);
// The same with the two steps' sizes given: a more complex frame goes up by
// at most `cap`, in proportion (complexity - ref) x cap / ref; a flatter one
// down by up to `factor` (both signed bytes). AdjustQpForRefLumaSad is this
// with factor 3 x qp / 4 and cap qp / 4.
int32_t AdjustQpForRefLumaSadScaled(int32_t qp, int32_t refLumaSad, int32_t complexity, uint8_t layer,
                                    uint8_t layerQpStep, uint8_t factor, uint8_t cap);

// The AMQP change expected to correct a rate error of e percent, p the
// average skip percentage.
double AmqpDeltaFromPercentError(uint32_t p, double e);

struct MPMetaData {
  AmqpSearchState amqpState;
  uint32_t nFrames_;
  uint32_t nextDecodeOdrIdx;
  uint32_t frameMaskingMode;
  uint32_t *displayToDecode;
  uint32_t *decodeToDisplay;
  uint32_t *bitsByDecode;
  uint8_t *qpByDecode;  // n + 4
  uint32_t precompOnly;
  uint32_t *prevBitsByDecode;  // n + 4
  uint8_t *prevQpByDecode;     // n + 4
  float *fpsByDecode;
  uint8_t *skipPercentByDisplay;
  uint8_t *intraPercentByDisplay;
  uint64_t sumBits, sumRefBits;
  int64_t sumQp;
  uint64_t sumWeightedQp, sumWeights;
  int64_t sumDuration;
  int64_t sumSkipPercent;
  uint32_t avgQpX1024, weightedAvgQpX1024;
  uint32_t fpsX1024;
  uint32_t firstDurationTimesFps;
  uint32_t avgSkipPercent;
  uint8_t *pixTypeByDisplay;
  uint8_t *sceneFlagByDisplay;
  uint16_t *complexityByDisplay;
  uint16_t *frameMotionCost;  // only with frameAnalysisType 1
  uint16_t *textureMeasure;
  int32_t complexityMean;
  uint16_t complexityStdDev, complexity70thPercentile;
  uint32_t terminateMultipass;
  uint32_t *extraComplexity;  // n + 4, created on first use
  int8_t *qpOffset;           // n + 4, created on first use
  int64_t *bitsByDisplay;
  MPPreprocessSettings *preprocessSettings;
  uint8_t *layerByDisplay;
  uint8_t dhbfQpMod;

  // -50 for a frame count of 0 or beyond kMaxMultipassFrames, -108 when an
  // array cannot be allocated (everything is freed again).
  int Init(uint32_t nFrames, const jvtLibParams *params);
  void Reset();
  void Dispose();

  void AddFrameMetaData(const MPFrameReport *r);
  void AddSkippedFrameMetaData(const MPFrameReport *r);

  void ComputePassStatistics();
  uint64_t GetBitsPerSecondX1024(uint64_t shortDuration, uint64_t excludedBits) const;
  int32_t GetBitRateErrorMilliPercent(int32_t targetBps, uint64_t shortDuration, uint64_t excludedBits) const;
  int32_t GetRefFrameBitsErrorMilliPercent(uint64_t target) const;

  double GetSegmentAvgQp(uint32_t start, uint32_t end) const;
  double GetSegmentAvgQpPrevPass(uint32_t start, uint32_t end) const;
  double GetSegmentBitsPrevPass(uint32_t start, uint32_t end) const;
  double GetSegmentAvgMaskedQp(int32_t qp, int32_t refLumaSad, uint32_t start, uint32_t end) const;
  double GetAvgMaskedQpAllFrames(int32_t qp, int32_t refLumaSad) const;
  void SetFrameQpsForNextPass(int32_t qp, int32_t refLumaSad, MultipassFrameTable *table);
  void ScaleSegmentMasking(uint32_t start, uint32_t end, double factor, int32_t qpDelta, int32_t nominalQp);
  // Buffer control: the masking change that lowers a segment's bits by the
  // fraction `reduction`, and its searches.
  void CorrectBufferSegment(uint32_t start, uint32_t end, double reduction, int32_t nominalQp, int32_t refLumaSad,
                            uint32_t passCount, double *mult, int32_t *qpDelta);
  int FindSegmentMaskingFactor(double targetAmqp, uint32_t start, uint32_t end, int32_t nominalQp, int32_t refLumaSad,
                               double *mult, int32_t *qpDelta, double currentAmqp) const;
  double GetSegmentAvgMaskedQpScaled(int32_t nominalQp, int32_t qpDelta, double mult, int32_t refLumaSad,
                                     uint32_t start, uint32_t end) const;
  // Sum of the bits of decode indices start .. end; 0 for a range beyond the
  // frames.
  uint32_t GetSegmentBits(uint32_t start, uint32_t end) const;

  // The AMQP search.
  int SaveStatsForAmQpInterpExtrap(double err, double amqp, uint32_t forceExtrapolation);
  void CoarseAdjustment(double err, double amqp, uint32_t forceExtrapolation);
  int32_t FindNominalQpForAmqp(int32_t qp, double targetAmqp, int32_t refLumaSad, uint32_t start, uint32_t end) const;
  int32_t searchRefLumaSad(int32_t nominalQp, double targetAmqp) const;
  int32_t interpRefLumaSad(int32_t nominalQp) const;
  int32_t AdjustRefLumaSad(double err, int32_t refLumaSad, double amqp) const;

  // Per-frame values by display index. Getters of a frame beyond the count
  // answer the last frame's value; setters skip such frames.
  uint32_t GetNumFrames() const { return nFrames_; }
  uint8_t GetSceneFlag(uint32_t i) const;
  uint16_t GetComplexity(uint32_t i) const;
  uint16_t GetFrameMotionCost(uint32_t i) const;
  uint16_t GetTextureMeasure(uint32_t i) const;
  uint8_t GetIntraPercent(uint32_t i) const;
  uint8_t GetQpByDecode(uint32_t d) const;
  uint32_t GetExtraComplexity(uint32_t i) const;
  int8_t GetQpOffset(uint32_t i) const;
  void SetSceneFlag(uint32_t i, uint8_t v);
  void SetPixType(uint32_t i, uint8_t v);
  void SetComplexity(uint32_t i, uint32_t v);
  void SetFrameMotionCost(uint32_t i, uint32_t v);
  void SetTextureMeasure(uint32_t i, uint32_t v);
  int SetExtraComplexity(uint32_t i, uint32_t v);
  int SetQpOffset(uint32_t i, int8_t v);
  void SetFrameMaskingMode(uint32_t mode) { frameMaskingMode = mode; }
  // Pre-filter settings: reads of a frame beyond the count give 0, writes
  // to one are skipped.
  MPPreprocessSettings GetPreprocessSettings(uint32_t i) const;
  void SetPreprocessSettings(uint32_t i, uint8_t diffusionIterations, uint8_t blurIterations, uint16_t blurStrength);
  void SetDiffusionIterations(uint32_t i, uint8_t v);
  void SetBlurIterations(uint32_t i, uint8_t v);
  void SetBlurStrength(uint32_t i, uint16_t v);
  double GetAvgQp() const;
  double GetWeightedAvgQp() const;
  bool HasTargetSumRefFrameBits() const { return amqpState.targetSumRefFrameBitsU64_ != 0; }

 private:
  uint32_t Clamped(uint32_t i) const { return i < nFrames_ ? i : nFrames_ - 1; }
  bool EnsureExtraComplexity();
  bool EnsureQpOffset();
  int32_t MaskedQp(int32_t qp, int32_t refLumaSad, uint32_t displayIdx, bool withOffsets) const;
};

// Fixed point of the pass averages: x x 1024, and back rounded.
inline int64_t ToX1024(int64_t x) { return x * 1024; }
inline int64_t FromX1024(int64_t x) { return (x + 512) >> 10; }
// The hierarchical layer of a layer byte.
inline uint8_t LayerOfLayerByte(uint8_t b) { return b & 15; }
