// The encoder core's rate control: which picture rate controller codes the
// stream (by rcType: 32 the second generation, 2 the single-pass model, any
// other active type the first generation), its set-up from the parameter
// record, the picture QP it asks for, its update after the picture, and the
// coded-picture buffer that the re-encode checks try pictures against.
#pragma once

#include <cstdint>

#include "codec/ratecontrol/cpb_model.h"
#include "codec/ratecontrol/rate_control_rc1.h"
#include "codec/ratecontrol/rate_control_rc2.h"
#include "codec/ratecontrol/rate_control_sp.h"

class DPB;
struct DecodeComplexityOptions;
struct EncoderCore;
struct Frame;
struct jvtLibParams;
struct MultipassFrameTable;

// The active model.
constexpr int32_t kRcModelNone = 0;
constexpr int32_t kRcModelFirstGeneration = 1;
constexpr int32_t kRcModelSinglePass = 2;
constexpr int32_t kRcModelSecondGeneration = 32;

struct EncoderRateControl {
  int32_t model;  // one of kRcModel*
  Rc1State rc1;
  Rc2State rc2;
  SinglepassRatecontroller sp;
  CPB *cpb;            // the active model's buffer (rc2.cpb or sp.cpb), or null
  int32_t lowRateMode; // 1 turns on the low-bit-rate QP limits; set by no option
  uint8_t motionHint;  // -rcMotionHint
  uint8_t extraCareForSceneChange;
  uint32_t numBframes;
  uint32_t limitFrameSizeInBits;  // -limitFrameSizeInBits, 0 = none
  int32_t sizeLimitBits;          // per picture, -1 = none
};

// The model an rcType selects once a bit rate and a frame rate are given.
int32_t RcModelOfType(uint8_t rcType, uint32_t bitRate, float frameRate);

// Sets up the selected model (the record's interval limits may be lowered
// and the IDR and I intervals derived, as the record's rate-control motion
// hint asks). 0; -50 for options the model cannot work with (the second
// generation without a buffer size); -108 for memory.
int RcCoreInit(EncoderRateControl *rc, jvtLibParams *params, uint32_t width16, uint32_t height16);
void RcCoreDispose(EncoderRateControl *rc);

// The picture QP the active model asks for (clipped to 0..51), or the given
// fixed QP plus the picture's offset without a model.
int32_t RcPictureQp(EncoderCore *core, int32_t fixedQp);
// After the picture's last trial: the model learns the bits and QP, the
// buffer takes the picture. Returns the average QP to report.
float RcAfterPicture(EncoderCore *core, uint32_t bits, int32_t qp);

// The QP limits of low-rate coding: bitsPerPixel of the model, the frame
// rate and the last QPs of each type (outside 0..51: none yet).
int32_t RcLowRateQpLimit(int32_t qp, int32_t sliceType, double bitsPerPixel, double frameRate, int32_t lastIQp,
                         int32_t lastPQp);

// ---------------------------------------------------------------------------
// Re-encode evaluation: the checks a coded picture must pass before it is
// kept, and the QP of the next trial.

struct ReencodeChecks {
  bool on;              // any check at all
  bool underflow;       // the trial buffer add
  bool leakage;         // the leakage windows in place of the underflow check
  bool tooLarge;        // the single-pass model's first IDR picture
  bool allowSkipAll;    // not an I picture: the last resort codes it skipped
  bool allSkippedTried;
  int32_t trial;        // from 1
  // The decode-time check: the picture's estimated decode time against what
  // the core's decode-ahead model allows it (fetched once per picture, -1
  // until then).
  bool decodeComplexity;
  int32_t desiredDecodeUsec;
};

// Decode-time control (-lowComplexityDecode): the core's model of a decoder
// that decodes up to four frames ahead of display. Made in single-pass
// coding (a multipass controller keeps a model of its own); 0 or -108.
int RcDpbInit(EncoderCore *core, const jvtLibParams *params);
void RcDpbDispose(EncoderCore *core);
// Multipass coding: the core checks and feeds the controller's buffer and
// decode-time models instead of models of its own. The controller keeps
// them: release them from the core before the core is disposed.
void RcTakeControllerModels(EncoderCore *core, CPB *cpb, DPB *dpb);
void RcReleaseControllerModels(EncoderCore *core);
// The display duration of a picture in microseconds at its frame rate
// (truncated), 33333 without a usable rate.
uint32_t RcFrameDurationUsec(float frameRate);
// The estimated decode time of the picture in coding from its record, whose
// header bits become the picture's coded bits.
uint32_t RcEstimateDecodeUsec(EncoderCore *core, uint32_t bits);

// Decides the checks of the picture in coding, before its first trial, and
// gives the picture its starting decode-complexity restriction.
void RcDecideReencodeChecks(const EncoderCore *core, const MultipassFrameTable *table, ReencodeChecks *checks);

// The common tail of the buffer checks for a picture that does not fit:
// QP + 1 while below maxQp, else one all-skipped trial where allowed.
// Returns true when another trial is wanted.
bool RcNextTrialQp(int32_t *qp, int32_t maxQp, bool allowSkipAll, bool *allSkipped);

// A trial add of the picture to the buffer: true when it would underflow.
bool RcCpbWouldUnderflow(CPB *cpb, uint32_t bits, float frameRate);
// True when the picture exceeds what one of the buffer's leakage windows
// still admits (on the first trial every set window, later only window 0).
bool RcCpbExceedsLeakage(const CPB *cpb, uint32_t bits, bool everyWindow);

// The decode-time check of a trial whose decode time is estimated at
// estimatedUsec: when the model allows less, the options move to the next
// restriction level and *qp to that level's QP. True when another trial is
// wanted (a level whose QP reaches maxQp ends the trials, or gives the one
// all-skipped trial where allowed).
bool RcDecodeTimeNextTrial(DPB *dpb, DecodeComplexityOptions *options, uint32_t estimatedUsec, uint32_t durationUsec,
                           uint8_t sliceType, uint32_t frameIndex, int32_t maxQp, ReencodeChecks *checks,
                           int32_t *qp);

// After a trial of `bits` bits: true and *qp raised when the picture is to be
// coded again.
bool RcEvaluateTrial(EncoderCore *core, ReencodeChecks *checks, uint32_t bits, int32_t *qp);
