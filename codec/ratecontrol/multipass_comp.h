// The multipass controller's record: its models, per-frame plan, cache and
// metadata, the pass types, and the per-frame queries that the precompressor
// and the frame-type decision make during a pass.
#pragma once

#include <cstdint>

#include "codec/ratecontrol/dpb_model.h"
#include "codec/ratecontrol/cpb_model.h"
#include "codec/ratecontrol/multipass_data.h"
#include "codec/ratecontrol/multipass_frames.h"
#include "jvtlib/encoder.h"

// The order map a buffer-control operation needs is missing.
constexpr int kErrNoOrderMap = -9987;

// y0 + ((x1 - x) x (y1 - y0) + (x1 - x0) / 2) / (x1 - x0) for x0 < x < x1,
// in 32-bit integers; y0 from x1 on and y1 up to x0.
int32_t InterpolateClamped(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
// A sample count rounded up to whole macroblocks: (samples + 15) >> 4.
inline uint32_t RoundUpToMbs(uint32_t samples) { return (samples + 15) >> 4; }

class MultiPassComp {
 public:
  // Creation and the passes, driven by the library between and around passes.
  int Init(uint32_t numFrames, const jvtLibParams *params);
  void Dispose();
  void BeginPass(uint32_t type);
  int PrepareForNextPass(uint32_t *nextPassType, uint32_t *useFastOptions, jvtLibParams *params);
  void SetParamsForNextPass(jvtLibParams *params) const;
  int DetermineLevelFromCPB(uint32_t *levelIdc, uint32_t *isLevel1b, double fps, uint32_t nFramesToSkipB4Encode) const;
  void GetProgressStatus(JVTLibCompProgressStatus *status) const;

  // The steps of the between-pass decision.
  void ProcessPrePass(const jvtLibParams *params);
  uint32_t ProcessFileSizePass(const jvtLibParams *params, double err, uint32_t budget, double iPictureExcess);
  uint32_t ProcessBufferControl(const jvtLibParams *params, double err, uint32_t passCount);
  double GetSegmentRateReductionFactor(uint32_t budget, uint32_t start, uint32_t end, int32_t k) const;
  int ChooseFramesToEncodeAgainForBufferControl_(uint8_t lastPass);
  int ChangeFrameTypesForLastBufferControlPass_();
  void MarkNonRefFramesToSkip();
  // Frame types after the initial pass.
  void DetermineFrameTypesAndSceneChanges_();
  // New masking complexities from the texture and motion statistics and the
  // scene boundaries.
  void GatherTextureStats(const jvtLibParams *params);
  void TweakFrameTypesForComplexityReduction_();
  // A recorded B picture with fewer reference pictures after it than it
  // predicts from (before the next IDR picture or the end of the sequence)
  // could never be coded: it becomes a P picture, reference or not as
  // recorded.
  void RetypePicturesWithoutFutureReferences_();

  // -1 for no controller, 0 during the initial pass, 1 afterwards.
  static int32_t IsNotInitialPass(const MultiPassComp *mpc);
  // The scene flag the initial pass recorded (the last frame's beyond the
  // count).
  uint8_t GetIdrFlag(uint32_t displayIdx) const { return metaData.GetSceneFlag(displayIdx); }
  void SetPixType(uint32_t displayIdx, uint8_t code) { metaData.SetPixType(displayIdx, code); }
  uint16_t GetComplexity(uint32_t displayIdx) const { return metaData.GetComplexity(displayIdx); }
  void SetComplexity(uint32_t displayIdx, uint32_t v) { metaData.SetComplexity(displayIdx, v); }
  void SetFrameMotionCost(uint32_t displayIdx, uint32_t v) { metaData.SetFrameMotionCost(displayIdx, v); }
  void SetTextureMeasure(uint32_t displayIdx, uint32_t v) { metaData.SetTextureMeasure(displayIdx, v); }
  MPPreprocessSettings GetPreprocessSettings(uint32_t displayIdx) const {
    return metaData.GetPreprocessSettings(displayIdx);
  }
  void SetPreprocessSettings(uint32_t displayIdx, uint8_t diffusion, uint8_t blur, uint16_t strength) {
    metaData.SetPreprocessSettings(displayIdx, diffusion, blur, strength);
  }

  CPB *cpbPtr;  // null without a buffer size
  DPB *dpbPtr;  // null without decode-complexity control
  MultipassFrameTable frameTable;
  MultipassFrameCache frameCache;
  MPMetaData metaData;
  uint32_t nFrames;
  uint8_t lastPassWasFast;
  uint8_t bufferControlOn;
  uint8_t dpbState;  // 0 no model, 1 a model, 2 a DPB control pass scheduled
  uint8_t limitGopSize;
  uint8_t forceExtrapolation;
  uint8_t multiPassFlag;
  UnderflowSegmentList underflowSegments;
  int32_t frameCursor;  // -1 between passes
  uint8_t passType;
  uint8_t maskingOn;
  uint8_t variableFramePattern;
  uint32_t nPrepassLeft, nNormalFastPassLeft, nNormalSlowPassLeft;
  uint8_t dhbfLayers, useNonRefP, numBframes;
  uint32_t idrIntervalInPictures;
  // Why the last decision gave no further pass (a JVTLibPassEndReason), and
  // the nominal QP then; read only while passType is 127.
  uint8_t passEndReason;
  int32_t passEndQp;

 private:
  // Records the reason and returns the no-further-pass type.
  uint32_t EndPasses(uint8_t reason);
};

// Allocates and sets up a controller; on failure nothing is left and *out is
// null (-108 memory, -50 unequal QPs or a frame count that does not fit, -1
// a control file named).
int MultiPassCompNew(uint32_t nFrames, const jvtLibParams *params, MultiPassComp **out);
void MultiPassCompDispose(MultiPassComp **mpc);

// Rate-error thresholds (percent x 1024) by the average skip percentage:
// below the first only reference frames are coded again, below the second
// the faster options are kept.
int32_t MultipassRefFramesOnlyThreshold(int32_t avgSkipPercent);
int32_t MultipassKeepFasterThreshold(int32_t avgSkipPercent);
