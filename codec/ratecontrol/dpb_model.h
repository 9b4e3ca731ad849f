// Decode-time model of a decoder that decodes ahead of display into a
// buffer of a few frames: how far ahead of the display it is, in
// microseconds, and how long a picture may take to decode.
#pragma once

#include <cstdint>

// One frame of a pass, by display index.
struct DpbFrameRecord {
  uint32_t decodeTimeUsec;
  uint32_t frameDurationUsec;
  int32_t uSecAhead;  // the model's state after the frame
  uint8_t sliceType;  // H.264 slice_type
};

// The decode time a picture should not exceed, from the state the picture
// would leave (potential), the frame's time (budget), the deficit the model
// tolerates (allowance) and the state from which on nothing is restricted
// (comfort). An allowance of 0 or less, or a picture so far behind that no
// share of its estimate is left, gets the budget.
uint32_t ComputeDesiredDecodeTime(int32_t potential, int32_t budget, int32_t allowance, int32_t comfort,
                                  uint32_t estimatedUsec, uint32_t framesSinceLastI, bool specialI,
                                  uint32_t avgDecodeTimeUsec);

// H.264 slice types 2, 4, 7 and 9: I and SI.
bool DpbIsIntraSliceType(uint8_t sliceType);

class DPB {
 public:
  void Reset();
  void Init(uint32_t numFrames);
  void InitWithStorage(uint32_t numFrames, uint64_t numFramesStored);
  void ResetState();
  // 0 without records; -8972 when the model is no buffer or holds no
  // storage flag (its records are freed all the same).
  int FreeStorage();

  int32_t mCheckAndMaybeAddFrame(uint32_t decodeTimeUsec, uint32_t frameDurationUsec, uint8_t sliceType,
                                 uint32_t displayOdrIdx, uint8_t add);
  int32_t AddFrame(uint32_t decodeTimeUsec, uint32_t frameDurationUsec, uint8_t sliceType, uint32_t displayOdrIdx) {
    return mCheckAndMaybeAddFrame(decodeTimeUsec, frameDurationUsec, sliceType, displayOdrIdx, 1);
  }
  uint32_t GetDesiredDecodeTimeInUsec(uint32_t estimatedUsec, uint32_t frameDurationUsec, uint8_t sliceType,
                                      uint32_t displayOdrIdx);
  void LogFrame() const {}

  // Over the records of a pass from a frame on: the stretch from the last
  // point at least one frame ahead to the point furthest behind; true when
  // that point is below the tolerated deficit.
  bool FindNextFramesForRecode(uint32_t fromIdx, uint32_t *startIdx, uint32_t *endIdx, uint32_t *worstIdx,
                               int32_t *worstUSecAhead) const;
  bool FindNextFramesForRecode2(uint32_t displayOdrIdx, uint32_t *startDispOdrIdx, uint32_t endDispOdrIdx,
                                uint32_t *dispOdrIdxForWorstUSecAhead, int32_t *uSecAheadWorst) const;

  // (frame duration / 2) x (buffer frames - 1): where the decoder must end.
  int32_t EndTarget(uint32_t frameDurationUsec) const;

  uint32_t dpbSizeInFrames_;
  uint32_t allowedDeficitUsec_;
  uint32_t perFrameOverheadUsec_;
  uint32_t numFramesAdded_;
  int32_t uSecAhead_;
  int32_t maxUSecAhead_;
  uint8_t controlEnabled_;
  uint32_t avgDecodeTimeUsec_;
  uint32_t lastIFrame_;
  uint8_t hasStorage_;
  uint64_t numFramesStored_;
  uint32_t nextExpectedDispOrdIdx_;
  uint32_t numFramesKnown_;
  DpbFrameRecord *frameRecords_;
  uint8_t broken_;
  uint32_t moreFramesBeforeStart_;
  uint32_t moreFramesAfterEnd_;
  uint32_t worstStartIdx_;
  uint32_t endCorrectionIdx_;
  uint32_t worstIdx_;
  int32_t uSecAheadWorst_;
  uint8_t endCorrectionOn_;
  int32_t endDeficitUsec_;

 private:
  bool FindStretch(uint32_t from, uint32_t end, uint32_t *start, uint32_t *worstIdx, int32_t *worst) const;
};
