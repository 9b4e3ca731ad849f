#include "codec/ratecontrol/frame_type_decision.h"

#include <cmath>
#include <cstdlib>

#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "jvtlib/status.h"

namespace {

// Picture codes the patterns produce.
constexpr uint32_t kCodeIdr = 0;
constexpr uint32_t kCodeI = 2;
constexpr uint32_t kCodeP = 4;
constexpr uint32_t kCodeNonRefP = 6;
constexpr uint32_t kCodeNonRefPHier = 7;
constexpr uint32_t kCodeB1 = 9;
constexpr uint32_t kCodeNonRefB = 11;
constexpr uint32_t kCodeB2 = 12;
constexpr uint32_t kCodeB4 = 14;
// Goes into the record alone, for a forced IDR met while the pattern itself is not run.
constexpr uint32_t kCodeForcedIdrRecorded = 18;

constexpr uint32_t kPicturesNone = kNoKeyInterval;

// d is a multiple of a period that exists.
bool OnPeriod(uint32_t d, uint32_t period) { return period != 0 && d % period == 0; }

// A picture count wins over a time. With a count of 0 or kNoKeyInterval the time is converted,
// unless it is -1, in which case the count is passed through.
uint32_t PeriodFromPictures(uint32_t pictures, float seconds, float framesPerSec, bool fieldCoding) {
  if ((pictures == 0 || pictures == kPicturesNone) && seconds != -1.0f)
    return PeriodFromSeconds(seconds, framesPerSec, fieldCoding);
  return pictures;
}

// Without a layer setting, B frames imply two layers and their absence one, so the result is at
// least 1 and the group size shift in Init stays valid.
uint8_t NumLayersOf(const jvtLibParams *params) {
  uint32_t n = params->dhbfLayers;
  if (n == 0) n = params->numBframes > 0 ? 2 : 1;
  // More layers leave group positions no rule types; the option check
  // refuses them, this keeps a hand-made record safe.
  return static_cast<uint8_t>(n > kMaxDhbfLayers ? kMaxDhbfLayers : n);
}

// The book-keeping of both single-pass patterns after a code.
void BookKeep(FrameTypeDecider *d, uint32_t code, uint32_t index, bool hierarchical) {
  // The next pick reads nonRefRun to see when a reference is due and groupPos to find its place in
  // the group. Both therefore have to be updated after the code is chosen, not before.
  switch (code) {
    case 0: case 1: case 18:
      d->nonRefRun = 0;
      d->lastIdrIndex = d->lastIIndex = index;
      d->idrState = kIdrIdle;
      d->iState = kIIdle;
      if (hierarchical) d->groupPos = 0;
      break;
    case 2: case 16:
      d->nonRefRun = 0;
      d->lastIIndex = index;
      d->iState = kIIdle;
      if (hierarchical) d->groupPos = 0;
      break;
    case 3: case 17:
      d->lastIIndex = index;
      d->iState = kIIdle;
      d->nonRefRun++;
      if (hierarchical) d->groupPos++;
      break;
    case 4: case 5:
      d->nonRefRun = 0;
      if (hierarchical) d->groupPos = 0;
      break;
    case 8: case 9:
      d->nonRefRun = 0;
      if (hierarchical) d->groupPos++;
      break;
    case 6: case 7: case 10: case 11:
      d->nonRefRun++;
      if (hierarchical) d->groupPos++;
      break;
    // Codes 12 to 15 touch the counters in the hierarchical pattern alone; the fixed pattern does
    // not produce them.
    case 12: case 14:
      if (hierarchical) {
        d->nonRefRun = 0;
        d->groupPos++;
      }
      break;
    case 13: case 15:
      if (hierarchical) {
        d->nonRefRun++;
        d->groupPos++;
      }
      break;
    default:
      break;
  }
}

// Rules shared by both patterns: the IDR candidate and the periodic I
// picture. Returns true with *code set when one of them decides.
bool PickKeyPicture(const FrameTypeDecider *d, uint32_t index, uint8_t forcedIdr, uint32_t sceneCut, uint32_t *code) {
  const uint32_t dIdr = index - d->lastIdrIndex;
  const uint32_t dI = index - d->lastIIndex;
  if (index == 0 || forcedIdr || OnPeriod(dIdr, d->idrPeriod) || sceneCut) {
    *code = (dIdr == 1 && d->idrPeriod != 1) ? kCodeI : kCodeIdr;
    return true;
  }
  if (OnPeriod(dI, d->iPeriod)) {
    *code = kCodeI;
    return true;
  }
  return false;
}

// At most four non-reference pictures in a row, and never more than the
// window's group holds (`nonRefBetweenRefs`): a longer run could not leave the
// precompressor in display order.
uint32_t MaxRefRun(const FrameTypeDecider *d) {
  // refRun counts the reference picture as well as the non-reference ones after it, hence the 1:
  // two pictures between references give 3, and seven are held to 5.
  const uint32_t groupRun = uint32_t(d->nonRefBetweenRefs) + 1;
  return groupRun < 5 ? groupRun : 5;
}

uint32_t DistanceAfter(const FrameTypeDecider *d, uint32_t code, uint32_t index) {
  return (code == 0 || code == 1 || code == 18) ? 0 : index - d->lastIdrIndex;
}

// Works through the caller's descriptor, which afterwards describes this frame.
void TypeFrame(Frame *frame, PixTypeInfo *descriptor, uint32_t code, uint32_t lowNibble, uint32_t highNibble) {
  PixTypeInfo::Set(descriptor, code, lowNibble, highNibble);
  PixTypeInfo::CopyToFrame(frame, descriptor);
}

bool RecordHolds(const MultipassFrameTypeRecord *record, uint32_t index) {
  return record && record->pixType && index < record->frameCount;
}

void RecordType(MultipassFrameTypeRecord *record, uint32_t index, uint32_t code, uint32_t layerValue) {
  if (!RecordHolds(record, index)) return;
  // The value is stored in both halves of the byte, so it is held to 15 to fit: layer 2 becomes
  // 0x22. SetPixTypeFromMultipass later splits the byte again.
  const uint32_t x = layerValue > 15 ? 15 : layerValue;
  record->pixType[index] = static_cast<uint8_t>(code);
  if (record->layerByte) record->layerByte[index] = static_cast<uint8_t>(x | (x << 4));
}

void RecordSceneFlag(MultipassFrameTypeRecord *record, uint32_t index, uint32_t flag) {
  if (record && record->sceneFlag && index < record->frameCount) record->sceneFlag[index] = flag ? 1 : 0;
}

uint32_t RecordedSceneFlag(const MultipassFrameTypeRecord *record, uint32_t index) {
  if (!record || !record->sceneFlag || record->frameCount == 0) return 0;
  // An index past the end reads the flag of the last recorded frame.
  return record->sceneFlag[index < record->frameCount ? index : record->frameCount - 1];
}

// An H.264 IDR picture makes all earlier references unusable, so the picture before a forced one
// should not wait for a later reference. The recorded code becomes P, the layer byte stays, and
// refRun restarts at that picture.
void ForcePreviousRecordedReferenceP(FrameTypeDecider *d, MultipassFrameTypeRecord *record, const Frame *frame,
                                     int notInitialPass) {
  if (!frame || IsReferencePicture(record, frame, notInitialPass)) return;
  if (RecordHolds(record, frame->displayIndex)) record->pixType[frame->displayIndex] = kCodeP;
  d->refRun = 1;
}

// Step a of the single-pass patterns on the current frame; the code goes to
// the frame or, in the initial pass, to the record.
void DecideCurrentByPattern(FrameTypeDecider *d, const jvtLibParams *params, MultipassFrameTypeRecord *record,
                            PixTypeInfo *descriptor, Frame *previous, Frame *current, const Frame *next,
                            int8_t passMode) {
  // Must come before the pick, because for the first frame it can replace the periods the pick
  // relies on.
  FrameTypeDecider::RefreshPeriods(d, params, current);
  const uint32_t index = current->displayIndex;
  if (current->forcedIdrRequest && index > 0) {
    if (record) ForcePreviousRecordedReferenceP(d, record, previous, passMode);
    else ForcePreviousFrameReferenceP(d, previous);
  }
  // Scene cuts count as key picture positions when shifting is allowed; with a limit of 0 they are
  // ignored here.
  const uint32_t sceneCut = params->maxShiftOfIdrAndI > 0 ? current->sceneChange : 0;
  uint32_t distance = 0, value = 0, code;
  if (params->dhbfLayers == 0) {
    code = PickPixTypeFixed(d, params, index, current->forcedIdrRequest, sceneCut, current->fieldCoding, &distance,
                            &value);
  } else {
    // Without a next frame its cost is taken as the largest value, so the test for twice the next
    // cost cannot succeed.
    code = PickPixTypeDhbf(d, params, index, current->forcedIdrRequest, sceneCut, current->frameMotionCost,
                           next ? next->frameMotionCost : 0xFFFFFFFFu, &distance, &value);
  }
  // Set on the frame even when the type itself goes to the record.
  current->distanceToIdr = distance;
  if (record) RecordType(record, index, code, value);
  else TypeFrame(current, descriptor, code, value, d->numLayers);
}

// The variable pattern on the look-ahead frame; the code goes to the frame
// or, in the initial pass, to the record.
void DecideLookAheadFrame(FrameTypeDecider *d, const jvtLibParams *params, MultipassFrameTypeRecord *record,
                          PixTypeInfo *descriptor, Frame *beforeLookAhead, Frame *lookAhead, int8_t passMode) {
  FrameTypeDecider::RefreshPeriods(d, params, lookAhead);
  const uint32_t index = lookAhead->displayIndex;
  if (lookAhead->forcedIdrRequest && index > 0) {
    if (record) ForcePreviousRecordedReferenceP(d, record, beforeLookAhead, passMode);
    else ForcePreviousFrameReferenceP(d, beforeLookAhead);
  }
  uint32_t scene = 0;
  // In the initial pass the flag comes from the record, where DecideFrameTypes has just stored it.
  // Index 0 becomes an IDR anyway and has no cut.
  if (index > 0) scene = record ? RecordedSceneFlag(record, index) : lookAhead->sceneChange;
  d->lookAheadSceneFlag = scene ? 1 : 0;
  uint32_t nonRef = 0;
  const uint32_t code = DecideFrameTypeByLookAhead(d, params, index, d->motionInfo, lookAhead->planeSimilarity, scene,
                                                   lookAhead->forcedIdrRequest, &nonRef);
  // An IDR starts a new count, so its own distance is 0; the other types are measured from the IDR
  // before them.
  if (code == 0 || code == 1) {
    lookAhead->distanceToIdr = 0;
    d->lastIdrIndex = index;
  } else {
    lookAhead->distanceToIdr = index - d->lastIdrIndex;
  }
  if (record) RecordType(record, index, code, nonRef);
  else TypeFrame(lookAhead, descriptor, code, nonRef, d->numLayers);
}

// Types the frame for the initial pass itself. The pattern's decision for later passes is kept
// apart in the record, so the two may differ for the same picture.
void DecideAnalysisPassFrameType(FrameTypeDecider *d, const jvtLibParams *params, PixTypeInfo *descriptor,
                                 Frame *current) {
  if (!current) return;
  if (params->precompFrameTypeSelection == 1) FrameTypeDecider::RefreshPeriods(d, params, current);
  uint32_t distance = 0, nonRef = 0;
  const uint32_t code =
      PickPixTypeAnalysisPass(d, params, current->displayIndex, current->fieldCoding, &distance, &nonRef);
  current->distanceToIdr = distance;
  TypeFrame(current, descriptor, code, nonRef, d->numLayers);
}

void SetPixTypeFromMultipass(FrameTypeDecider *d, const MultipassFrameTypeRecord *record, PixTypeInfo *descriptor,
                             Frame *current) {
  if (!current) return;
  const uint32_t index = current->displayIndex;
  // A frame past the recorded count is coded as a reference P picture.
  uint32_t code = kCodeP;
  uint8_t layer = 0;
  if (RecordHolds(record, index)) {
    code = record->pixType[index];
    layer = record->layerByte ? record->layerByte[index] : 0;
  }
  // Replaying an IDR moves lastIdrIndex, from which the following frames take their distance.
  if (code == 0 || code == 1) {
    current->distanceToIdr = 0;
    d->lastIdrIndex = index;
  } else {
    current->distanceToIdr = index - d->lastIdrIndex;
  }
  TypeFrame(current, descriptor, code, layer & 15u, layer >> 4);
}

}  // namespace

uint32_t PeriodFromSeconds(float seconds, float framesPerSec, bool fieldCoding) {
  // A time of 0 asks for a key picture at each position, while a time shorter than one picture
  // turns the period off below.
  if (seconds == 0.0f) return 1;
  const float pictures = seconds * framesPerSec;
  // Also NaN, a negative time and a rate of 0.
  if (!(pictures >= 1.0f)) return 0;
  // Limited before the cast, since converting a float beyond the integer's range is undefined in
  // C++. The fraction is dropped: 2 seconds at 29.97 give 59 pictures, or 118 fields.
  uint64_t period = pictures >= 2147483648.0f ? 0x80000000ull : static_cast<uint64_t>(pictures);
  if (fieldCoding) period *= 2;
  return period > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(period);
}

// Codes 12 and 14, which the hierarchical pattern gives to middle layers, return false here.
bool PixTypeCountsAsReference(uint32_t pixType) {
  switch (pixType) {
    case 0: case 1: case 2: case 4: case 5: case 8: case 9: return true;
    default: return false;
  }
}

void FrameTypeDecider::SetPeriods(FrameTypeDecider *d, const jvtLibParams *params) {
  const bool field = params->fieldEncode != 0;
  d->idrPeriod = PeriodFromPictures(params->idrIntervalInPictures, params->idrIntervalInSecs, params->framesPerSec,
                                    field);
  d->iPeriod = PeriodFromPictures(params->ipixIntervalInPictures, params->ifrmIntervalInSecs, params->framesPerSec,
                                  field);
}

// Replaces the configured frame rate by the rate of the first source frame. It acts at display
// index 0 only, so calling it for each frame is harmless to later periods.
void FrameTypeDecider::RefreshPeriods(FrameTypeDecider *d, const jvtLibParams *params, const Frame *frame) {
  if (!frame || frame->displayIndex != 0) return;
  const float rate = frame->sourceFrameRate;
  if (rate == params->framesPerSec) return;
  const bool field = params->fieldEncode != 0;
  // Periods given as a picture count do not depend on the rate and are left alone.
  if (params->idrIntervalInPictures == 0) d->idrPeriod = PeriodFromSeconds(params->idrIntervalInSecs, rate, field);
  if (params->ipixIntervalInPictures == 0 && rate != 0.0f && params->ifrmIntervalInSecs != 0.0f)
    d->iPeriod = PeriodFromSeconds(params->ifrmIntervalInSecs, rate, field);
  d->firstFrameRate = rate;
}

// Expects a zeroed or released decider, because the failure paths call Release, which frees both
// pointers. The motion record and baseline are allocated for the variable pattern alone.
int FrameTypeDecider::Init(FrameTypeDecider *d, const jvtLibParams *params) {
  if (params->precompFrameTypeSelection == 1) {
    d->motionInfo = static_cast<FrameMotionInfo *>(AlignedCalloc16(sizeof(FrameMotionInfo)));
    if (!d->motionInfo) return 1;
    const uint32_t width = params->width > 0 ? uint32_t(params->width) : 0;
    const uint32_t height = params->pictureHeight > 0 ? uint32_t(params->pictureHeight) : 0;
    if (d->motionInfo->Init(width, height) != kNoErr) {
      Release(d);
      return kMemFullErr;
    }
    const uint32_t mbs = d->motionInfo->numMbs;
    // One entry per macroblock; ComputeMotionChange relies on this size when it limits its loop.
    d->mbMotionBaseline = static_cast<int16_t *>(AlignedCalloc16(sizeof(int16_t) * (mbs ? mbs : 1)));
    if (!d->mbMotionBaseline) {
      Release(d);
      return kMemFullErr;
    }
    d->refRun = 0;
    d->lookAheadSceneFlag = 0;
    d->idrState = kIdrIdle;
    d->iState = kIIdle;
  }
  d->nonRefBetweenRefs = params->numNonRefFrames;
  d->lastIdrIndex = d->lastIIndex = 0;
  d->numLayers = NumLayersOf(params);
  // The group doubles with each layer: 3 layers make groups of 4 pictures.
  d->groupSize = static_cast<uint8_t>(1u << (d->numLayers - 1));
  d->groupPos = 0;
  SetPeriods(d, params);
  return kNoErr;
}

void FrameTypeDecider::Release(FrameTypeDecider *d) {
  if (d->motionInfo) {
    // The record's own storage has to go before the record that points to it.
    d->motionInfo->Release();
    AlignedFree16(d->motionInfo);
    d->motionInfo = nullptr;
  }
  AlignedFree16(d->mbMotionBaseline);
  d->mbMotionBaseline = nullptr;
}

// Places a reference after nonRefBetweenRefs non-reference pictures. With 2 between references and
// no other key picture due, indices 0 to 6 get the codes 0, 11, 11, 4, 11, 11, 4. A reference
// request ends the run early.
uint32_t PickPixTypeFixed(FrameTypeDecider *d, const jvtLibParams *params, uint32_t index, uint8_t forcedIdr,
                          uint32_t sceneCut, uint8_t fieldCoding, uint32_t *distance, uint32_t *nonRef) {
  const uint32_t dIdr = index - d->lastIdrIndex;
  uint32_t code;
  if (!PickKeyPicture(d, index, forcedIdr, sceneCut, &code)) {
    // Field pictures are handled in pairs: distances 0, 1, 4, 5, 8 and 9 from the IDR are
    // references, so both fields of a frame get the same treatment.
    if (fieldCoding && d->nonRefBetweenRefs != 0 && dIdr % 4 <= 1) code = kCodeP;
    else if (d->nonRefRun == d->nonRefBetweenRefs) code = kCodeP;
    else if (d->currentReferenceRequest) code = kCodeP;
    else code = params->useNonRefP ? kCodeNonRefP : kCodeNonRefB;
  }
  *distance = DistanceAfter(d, code, index);
  *nonRef = PixTypeCountsAsReference(code) ? 0 : 1;
  BookKeep(d, code, index, false);
  return code;
}

// Derives the layer from the position in a group of 2 to the power of layers - 1. With 3 layers
// and useNonRefP at 0, positions 0 to 3 get the codes 11, 9, 11, 4 in layers 2, 1, 2, 0. A key
// picture or a reference request closes the group early, because BookKeep then puts groupPos back
// to 0.
uint32_t PickPixTypeDhbf(FrameTypeDecider *d, const jvtLibParams *params, uint32_t index, uint8_t forcedIdr,
                         uint32_t sceneCut, uint32_t motionCost, uint32_t nextMotionCost, uint32_t *distance,
                         uint32_t *layer) {
  const uint32_t p = d->groupPos;
  const uint32_t top = d->numLayers;
  uint32_t code;
  uint32_t value = 0;
  if (PickKeyPicture(d, index, forcedIdr, sceneCut, &code)) {
    // layer 0
  } else if (p + 1 >= d->groupSize || d->currentReferenceRequest) {
    code = kCodeP;
  } else if (p % 2 == 0) {
    code = params->useNonRefP == 1 ? kCodeNonRefP : params->useNonRefP == 2 ? kCodeNonRefPHier : kCodeNonRefB;
    // The first test has already taken the last position of a group, so the subtractions here and
    // below cannot drop under 1.
    value = top - 1;
    // With two layers, a picture that costs more than twice the next becomes a reference: 500
    // against 200 does, 400 does not. The sum is 64-bit so that doubling cannot wrap, and the
    // layer value stays 1.
    if (top == 2 && code == kCodeNonRefP && uint64_t(motionCost) > 2 * uint64_t(nextMotionCost)) code = kCodeP;
  } else if (p % 4 == 1) {
    code = kCodeB1;
    value = top - 2;
  } else if (p % 8 == 3) {
    code = kCodeB2;
    value = top - 3;
  } else {
    code = kCodeB4;  // p mod 16 is 7: within five layers no other position is left
    value = top - 4;
  }
  *distance = DistanceAfter(d, code, index);
  *layer = value;
  BookKeep(d, code, index, true);
  return code;
}

// Records which key pictures are due; DecideFrameTypeByLookAhead acts on the states and clears
// them. With no shift allowed an IDR is announced one picture ahead, so that its predecessor can
// be made a reference: for a period of 30 index 29 becomes P and index 30 the IDR.
void UpdateIdrAndIStates(FrameTypeDecider *d, uint32_t index, uint8_t forcedIdr, int32_t maxShiftOfIdrAndI) {
  if (index == 0) return;
  const uint32_t dIdr = index - d->lastIdrIndex;
  const uint32_t dI = index - d->lastIIndex;
  if (maxShiftOfIdrAndI == 0) {
    if (OnPeriod(dIdr, d->idrPeriod)) d->idrState = kIdrDueNow;
    else if (OnPeriod(dIdr + 1, d->idrPeriod)) d->idrState = kIdrDueNext;
    else if (forcedIdr || d->idrState == kIdrDueNext) d->idrState = kIdrDueNow;
    if (OnPeriod(dI, d->iPeriod)) d->iState = kIDueNow;
  } else {
    if (OnPeriod(dIdr, d->idrPeriod) || forcedIdr) d->idrState = kIdrDueAtRunEnd;
    if (OnPeriod(dI, d->iPeriod)) d->iState = kIDueAtNextReference;
  }
}

// Measures how far motion departs from steady movement since the last reference. The first picture
// after it stores a baseline and returns 0; for later ones the baseline is multiplied by refRun,
// the growth that constant speed would give. motionSum is left as a second result for the caller.
float ComputeMotionChange(FrameTypeDecider *d, const FrameMotionInfo *motion, uint32_t index) {
  d->motionSum = 0;
  if (index == 0 || !motion || !motion->mbMotion) return 0.0f;
  // The baseline holds one entry per macroblock of the decider's own record.
  const uint32_t baselineMbs = d->mbMotionBaseline && d->motionInfo ? d->motionInfo->numMbs : 0;
  // The smaller count keeps the loop inside both arrays.
  const uint32_t mbs = motion->numMbs < baselineMbs ? motion->numMbs : baselineMbs;
  if (mbs == 0 || d->refRun == 0) return 0.0f;
  float total = 0.0f;
  for (uint32_t n = 0; n < mbs; ++n) {
    const uint32_t mv = motion->mbMotion[n].mvL0;
    const int32_t x = static_cast<int16_t>(mv & 0xFFFF);
    const int32_t y = static_cast<int16_t>(mv >> 16);
    // Rounds each component to units of four and adds them: x = 10 and y = 5 give 3 + 1 = 4. The
    // largest sum, 16384, still fits the int16_t baseline.
    const int32_t v = ((x + 2) >> 2) + ((y + 2) >> 2);
    d->motionSum += v;
    // With a baseline of 4 and refRun 2 the expected value is 8, so a vector sum of 9 adds 1 to
    // the total.
    if (d->refRun == 1) d->mbMotionBaseline[n] = static_cast<int16_t>(v);
    else total += std::fabs(float(v - int32_t(d->mbMotionBaseline[n]) * int32_t(d->refRun)));
  }
  const int64_t count = int64_t(d->refRun) * int64_t(mbs);
  // Integer division, so an average below 1 in size becomes 0, which DecideFrameTypeByLookAhead
  // treats as no motion.
  d->motionSum /= count;
  if (d->refRun == 1) return 0.0f;
  return total / float(count);
}

float ComputeMotionAngleSpread(const jvtLibParams *params, const FrameMotionInfo *motion, uint32_t index) {
  if (index == 0 || !motion || !motion->mbMotion) return 0.0f;
  float s1 = 0.0f, s2 = 0.0f;
  for (uint32_t n = 0; n < motion->numMbs; ++n) {
    const uint32_t mv = motion->mbMotion[n].mvL0;
    const int32_t x = (static_cast<int16_t>(mv & 0xFFFF) + 2) >> 2;
    const int32_t y = (static_cast<int16_t>(mv >> 16) + 2) >> 2;
    // x is a whole number, so the small addition keeps the divisor from being 0 for vertical
    // motion.
    const float t = std::atan(float(y) / (float(x) + 0.00001f));
    s1 += t;
    s2 += t * t;
  }
  // The divisor is the picture's sample count less one, not the number of vectors, and the 0.005
  // limit in DecideFrameTypeByLookAhead applies to that scale. Empty and one-sample pictures
  // return 0 below.
  const int64_t samples = int64_t(params->width) * int64_t(params->pictureHeight) - 1;
  if (samples <= 0) return 0.0f;
  return (s2 - s1) / float(samples);
}

uint32_t DecideFrameTypeByLookAhead(FrameTypeDecider *d, const jvtLibParams *params, uint32_t index,
                                    const FrameMotionInfo *motion, float similarity, uint32_t sceneFlag,
                                    uint8_t forcedIdr, uint32_t *nonRef) {
  // The states have to be current before the chain below, whose order is the priority: IDR at the
  // start, reference requests, due key pictures, scene cuts, the run limit, and motion last.
  UpdateIdrAndIStates(d, index, forcedIdr, params->maxShiftOfIdrAndI);
  uint32_t code;
  if (index == 0 || d->idrPeriod == 1) code = kCodeIdr;
  else if (d->lookAheadReferenceRequest) code = kCodeP;
  else if (d->idrState == kIdrDueNext) code = kCodeP;
  else if (d->idrState == kIdrDueNow) code = kCodeIdr;
  else if (d->iState == kIDueNow) code = kCodeI;
  else if (sceneFlag) code = kCodeP;
  else if (d->refRun >= MaxRefRun(d)) code = kCodeP;
  else if (d->refRun == 1) {
    // A pending IDR is taken when the previous picture was a reference, so no non-reference
    // picture stands directly before it.
    if (d->idrState == kIdrDueAtRunEnd) {
      code = kCodeIdr;
    } else {
      const float spread = ComputeMotionAngleSpread(params, motion, index);
      // motionSum still holds the result of an earlier ComputeMotionChange call here; the call
      // below renews it.
      if (d->motionSum != 0 && spread > 0.005f) {
        code = kCodeP;
      } else {
        // Called for its side effects: with refRun at 1 it stores the baseline against which the
        // next pictures of this run are compared.
        ComputeMotionChange(d, motion, index);
        code = kCodeNonRefB;
      }
    }
  } else if (d->refRun > 1) {
    const float m = ComputeMotionChange(d, motion, index);
    // Ends the run when the picture barely differs, shows no average motion or departs too far
    // from steady movement. The negated comparison also picks P if m is not a number.
    code = (similarity >= 0.999f || d->motionSum == 0 || !(m < 2.0f)) ? kCodeP : kCodeNonRefB;
  } else {
    // Reached when refRun is 0, that is, before any reference has been set.
    code = kCodeI;
  }
  if (d->iState == kIDueAtNextReference && code == kCodeP) code = kCodeI;
  // A P picture leaves idrState and iState alone, so a key picture displaced by a reference
  // request stays due for the next one.
  if (code == kCodeP) {
    d->refRun = 1;
    *nonRef = 0;
    return code;
  }
  if (code == kCodeNonRefB) {
    d->refRun++;
    *nonRef = 1;
    return code;
  }
  if (code == 0 || code == 1) {
    d->lastIdrIndex = index;
    d->idrState = kIdrIdle;
  }
  d->refRun = 1;
  d->iState = kIIdle;
  d->lastIIndex = index;
  *nonRef = PixTypeCountsAsReference(code) ? 0 : 1;
  return code;
}

// Uses the absolute index and leaves out periods and scene cuts. With 2 pictures between
// references, P falls on 3, 6 and 9, and the rest are non-reference B pictures if the analysis
// type is 0 and no reference is requested.
uint32_t PickPixTypeAnalysisPass(FrameTypeDecider *d, const jvtLibParams *params, uint32_t index,
                                 uint8_t fieldCoding, uint32_t *distance, uint32_t *nonRef) {
  const bool allowB = params->frameAnalysisType == 0;
  uint32_t code;
  if (index == 0) {
    code = kCodeIdr;
    d->lastIdrIndex = d->lastIIndex = 0;
    d->idrState = kIdrIdle;
    d->iState = kIIdle;
  } else if (fieldCoding && d->nonRefBetweenRefs != 0 && index % 4 <= 1) {
    code = kCodeP;
  } else if (!fieldCoding && index % (uint32_t(d->nonRefBetweenRefs) + 1) == 0) {
    code = kCodeP;
  } else if (d->currentReferenceRequest || !allowB) {
    code = kCodeP;
  } else {
    code = kCodeNonRefB;
  }
  *distance = index;
  *nonRef = code == kCodeNonRefB ? 1 : 0;
  return code;
}

// Uses a descriptor of its own, so the one the caller is about to fill for the next picture is not
// disturbed. The frame keeps its layer, and a frame that is already a reference is left as it is.
void ForcePreviousFrameReferenceP(FrameTypeDecider *d, Frame *frame) {
  if (!frame || frame->isReference) return;
  PixTypeInfo fresh{};
  fresh.auxByte1 = 1;
  TypeFrame(frame, &fresh, kCodeP, frame->layerByte & 15u, d->numLayers);
  d->refRun = 1;
}

bool IsReferencePicture(const MultipassFrameTypeRecord *record, const Frame *frame, int notInitialPass) {
  if (!frame) return false;
  // In the initial pass the frame carries its analysis type, so the planned type has to come from
  // the record when it covers the index.
  if (notInitialPass != 0 || !RecordHolds(record, frame->displayIndex)) return frame->isReference != 0;
  return PixTypeCountsAsReference(record->pixType[frame->displayIndex]);
}

void DecideFrameTypes(FrameTypeDecider *d, const jvtLibParams *params, MultipassFrameTypeRecord *record,
                      PixTypeInfo *descriptor, Frame *previousFrame, Frame *currentFrame, Frame *nextFrame,
                      Frame *frameBeforeLookAhead, Frame *lookAheadFrame, int8_t passMode) {
  const bool variable = params->precompFrameTypeSelection == 1;
  // The helpers get a null record here, which makes them write to the frames, and -1 as the pass
  // mode, so reference checks look at the frames too.
  if ((passMode != 0 && passMode != 1) || !record) {
    if (currentFrame && !variable)
      DecideCurrentByPattern(d, params, nullptr, descriptor, previousFrame, currentFrame, nextFrame, -1);
    if (lookAheadFrame && variable)
      DecideLookAheadFrame(d, params, nullptr, descriptor, frameBeforeLookAhead, lookAheadFrame, -1);
    return;
  }
  if (passMode == 1) {
    SetPixTypeFromMultipass(d, record, descriptor, currentFrame);
    return;
  }
  const uint8_t analysis = params->frameAnalysisType;
  // With analysis type 1 and a shift allowed the pattern is skipped, and just the forced IDR
  // requests are noted in the record.
  if (analysis == 0 || (analysis == 1 && params->maxShiftOfIdrAndI == 0)) {
    // Has to come before the decision, which reads this flag back from the record.
    if (lookAheadFrame) RecordSceneFlag(record, lookAheadFrame->displayIndex, lookAheadFrame->sceneChange);
    if (currentFrame && !variable)
      DecideCurrentByPattern(d, params, record, descriptor, previousFrame, currentFrame, nextFrame, passMode);
    else if (lookAheadFrame && variable)
      DecideLookAheadFrame(d, params, record, descriptor, frameBeforeLookAhead, lookAheadFrame, passMode);
  } else if (analysis == 1) {
    if (currentFrame && currentFrame->forcedIdrRequest)
      RecordType(record, currentFrame->displayIndex, kCodeForcedIdrRecorded, 0);
  }
  // Runs after the pattern in the initial pass and gives the current frame the type it is coded
  // with now.
  DecideAnalysisPassFrameType(d, params, descriptor, currentFrame);
}

void ShiftIntraPicturesToSceneCuts(FrameTypeDecider *d, MultipassFrameTypeRecord *record, uint32_t frameCount,
                                   int32_t maxShiftOfIdrAndI) {
  if (!record || !record->pixType || maxShiftOfIdrAndI <= 0) return;
  const uint32_t count = frameCount < record->frameCount ? frameCount : record->frameCount;
  // Signed 64-bit arithmetic lets positions near 0 or the index limit be compared without
  // wrapping.
  const int64_t shift = maxShiftOfIdrAndI;
  for (uint32_t i = 0; i < count; ++i) {
    if (record->pixType[i] != kCodeI) continue;
    int64_t back = i, fwd = i;
    if (int64_t(i) > shift) {
      for (int64_t k = i; k > int64_t(i) - shift; --k) {
        if (RecordedSceneFlag(record, uint32_t(k))) {
          back = k;
          break;
        }
      }
    }
    if (!d->currentReferenceRequest) {
      for (int64_t k = i; k < int64_t(i) + shift; ++k) {
        if (RecordedSceneFlag(record, uint32_t(k > 0xFFFFFFFF ? 0xFFFFFFFF : k))) {
          fwd = k;
          break;
        }
      }
    }
    const int64_t d1 = std::llabs(int64_t(i) - back), d2 = std::llabs(int64_t(i) - fwd);
    // A distance of 0 on one side means that no cut was found there; with none on either side the
    // picture stays.
    if (d1 == 0 && d2 == 0) continue;
    int64_t target;
    // With cuts on both sides the nearer one wins, and the later one if they are equally far.
    if (d1 == 0) target = fwd;
    else if (d2 == 0) target = back;
    else target = d1 < d2 ? back : fwd;
    if (target < int64_t(record->frameCount)) record->pixType[target] = kCodeI;
    record->pixType[i] = kCodeP;
  }
}
