// Picture-type decision of the encoder: the pixType code (IDR, I, P, B,
// reference or not, hierarchy layer) of every source picture, by a fixed
// pattern, a dyadic hierarchy of B pictures, or a look-ahead over the
// measured motion; periodic IDR and I pictures, forced IDR requests and
// scene cuts. The decider lives in the precompressor and runs on the thread
// that pushes source frames.
#pragma once

#include <cstdint>

#include "codec/config/profile_level.h"
#include "codec/core/frame_motion_info.h"
#include "codec/core/pix_type_info.h"
#include "jvtlib/params.h"

struct Frame;

// idrState values.
constexpr uint8_t kIdrIdle = 6;
constexpr uint8_t kIdrDueNow = 1;
constexpr uint8_t kIdrDueNext = 2;
constexpr uint8_t kIdrDueAtRunEnd = 3;
// iState values.
constexpr uint8_t kIIdle = 7;
constexpr uint8_t kIDueNow = 4;
constexpr uint8_t kIDueAtNextReference = 5;

// The per-frame type record of multipass encoding, indexed by display-order
// index: the initial pass writes it, later passes take the types from it.
// Writes at or past frameCount are skipped; a scene-flag read past it takes
// the last frame's.
struct MultipassFrameTypeRecord {
  uint32_t frameCount;
  uint8_t *pixType;
  uint8_t *sceneFlag;
  uint8_t *layerByte;
};

struct FrameTypeDecider {
  Frame *motionReferenceFrame;  // the look-ahead frame's motion is measured against it
  FrameMotionInfo *motionInfo;  // variable pattern only
  uint8_t currentReferenceRequest;    // 4 or 0
  uint8_t lookAheadReferenceRequest;  // 4 or 0
  uint8_t nonRefBetweenRefs;
  uint8_t nonRefRun;  // non-reference pictures since the last reference picture
  float firstFrameRate;
  // Periods in pictures; 0 means no periodic insertion.
  uint32_t iPeriod;
  uint32_t idrPeriod;
  uint8_t refRun;              // variable pattern: 1 after a reference picture
  int16_t *mbMotionBaseline;   // variable pattern: one per macroblock of motionInfo
  int64_t motionSum;
  uint8_t lookAheadSceneFlag;
  uint8_t idrState;
  uint8_t iState;
  uint32_t lastIdrIndex;
  uint32_t lastIIndex;
  uint8_t numLayers;
  uint8_t groupSize;  // 2^(numLayers - 1)
  uint8_t groupPos;

  // 0; 1 when the motion record cannot be allocated, -108 when its arrays or
  // the baseline cannot. Starts from a zeroed decider.
  static int Init(FrameTypeDecider *decider, const jvtLibParams *params);
  static void Release(FrameTypeDecider *decider);
  // The periods from the parameter record (run by Init).
  static void SetPeriods(FrameTypeDecider *decider, const jvtLibParams *params);
  // At display-order index 0 only: periods given in seconds follow the
  // frame's own rate when it differs from the configured one.
  static void RefreshPeriods(FrameTypeDecider *decider, const jvtLibParams *params, const Frame *frame);
};

// A period in pictures from one given in seconds: 0 seconds is every
// picture; a negative time, no time (-1) or no frame rate is no periodic
// insertion (0). Doubled for field coding.
uint32_t PeriodFromSeconds(float seconds, float framesPerSec, bool fieldCoding);

// Whether a code is a reference picture for the decision's own tests
// (0, 1, 2, 4, 5, 8, 9).
bool PixTypeCountsAsReference(uint32_t pixType);

// The fixed pattern: `nonRefBetweenRefs` non-reference pictures between
// reference pictures. Returns the code; *distance is the distance to the
// last IDR picture, *nonRef whether the picture is a non-reference picture.
uint32_t PickPixTypeFixed(FrameTypeDecider *decider, const jvtLibParams *params, uint32_t index, uint8_t forcedIdr,
                          uint32_t sceneCut, uint8_t fieldCoding, uint32_t *distance, uint32_t *nonRef);
// The dyadic hierarchy: *layer is the picture's dhbfLayer. motionCost and
// nextMotionCost (0xFFFFFFFF without a next frame) turn a non-reference P
// picture of a two-layer pattern into a reference one.
uint32_t PickPixTypeDhbf(FrameTypeDecider *decider, const jvtLibParams *params, uint32_t index, uint8_t forcedIdr,
                         uint32_t sceneCut, uint32_t motionCost, uint32_t nextMotionCost, uint32_t *distance,
                         uint32_t *layer);
// The look-ahead states of periodic and requested IDR and I pictures.
void UpdateIdrAndIStates(FrameTypeDecider *decider, uint32_t index, uint8_t forcedIdr, int32_t maxShiftOfIdrAndI);
// The variable pattern: the look-ahead frame typed from the motion record
// of its analysis against the motion reference frame.
uint32_t DecideFrameTypeByLookAhead(FrameTypeDecider *decider, const jvtLibParams *params, uint32_t index,
                                    const FrameMotionInfo *motion, float similarity, uint32_t sceneFlag,
                                    uint8_t forcedIdr, uint32_t *nonRef);
// Mean change of the rounded list-0 motion against the baseline stored at
// the picture after the last reference picture.
float ComputeMotionChange(FrameTypeDecider *decider, const FrameMotionInfo *motion, uint32_t index);
float ComputeMotionAngleSpread(const jvtLibParams *params, const FrameMotionInfo *motion, uint32_t index);
// The simple pattern the initial pass of multipass encoding codes with.
uint32_t PickPixTypeAnalysisPass(FrameTypeDecider *decider, const jvtLibParams *params, uint32_t index,
                                 uint8_t fieldCoding, uint32_t *distance, uint32_t *nonRef);

// The picture before a forced IDR picture is made a reference P picture.
void ForcePreviousFrameReferenceP(FrameTypeDecider *decider, Frame *frame);
// With notInitialPass nonzero the frame's reference flag, else whether the
// code recorded for it counts as reference.
bool IsReferencePicture(const MultipassFrameTypeRecord *record, const Frame *frame, int notInitialPass);

// Types the pictures around the window's current position: the fixed
// patterns type currentFrame, the variable pattern lookAheadFrame. passMode
// 0 is the initial and 1 a later pass of multipass encoding (record
// required), any other value single-pass encoding. Any frame may be null.
void DecideFrameTypes(FrameTypeDecider *decider, const jvtLibParams *params, MultipassFrameTypeRecord *record,
                      PixTypeInfo *descriptor, Frame *previousFrame, Frame *currentFrame, Frame *nextFrame,
                      Frame *frameBeforeLookAhead, Frame *lookAheadFrame, int8_t passMode);

// Moves recorded I pictures (code 2) onto the nearest scene cut within
// maxShiftOfIdrAndI pictures; the record must be complete.
void ShiftIntraPicturesToSceneCuts(FrameTypeDecider *decider, MultipassFrameTypeRecord *record, uint32_t frameCount,
                                   int32_t maxShiftOfIdrAndI);
