// Usage settings: what the video-chat (Venku), broadcasting, capture,
// single-pass and multipass usages fill into the fields the option text left
// unset, chosen by frame size, bit rate and key-frame interval; the small
// rules the component layer's presets share; and the options swapped in for
// the first pass of a multipass encode.
#pragma once

#include <cstdint>

#include "jvtlib/params.h"

// Each returns -50 for a null record or flag table, else 0. `given` is the
// option parser's table (given_flags.h); these only read it.
int JVTLibCompSetUsageSettings_Venku(jvtLibParams *params, const uint8_t *given);
int JVTLibCompSetUsageSettings_Broadcasting(jvtLibParams *params, const uint8_t *given);
int JVTLibCompSetUsageSettings_Capture(jvtLibParams *params, const uint8_t *given);
// lookBehindFrames: the parse's look-behind in frames, in and out.
int JVTLibCompSetUsageSettings_SinglePass(jvtLibParams *params, const uint8_t *given, int *lookBehindFrames);
int JVTLibCompSetUsageSettings_MultiPass(jvtLibParams *params, const uint8_t *given, int *lookBehindFrames);
// Runs the settings of params->usage (1 Venku, 2 broadcasting, 3 broadcasting
// then capture, 4/6/7 single pass, 5 multipass; others nothing).
int JVTLibCompRunUsageSettings(jvtLibParams *params, const uint8_t *given, int *lookBehindFrames);

void SetChromaQpOffsetFromBitRate(jvtLibParams *params, const uint8_t *given);
void SetKeyFrameIntervalFromFrameSize(jvtLibParams *params);
void SetPrecompKeyFramesFromFrameSize(jvtLibParams *params);
void SetPrecompKeyFramesFromFrameSizeNoRc(jvtLibParams *params);
void SetAutoDataRateQp(jvtLibParams *params, int a, int b, int c, int d);
// Luma samples of one frame: width x height.
int32_t FrameAreaInSamples(const jvtLibParams *params);
// The real-time bit rate (by frame size) and 30 frames a second, unless given.
void SetRealTimeRates(jvtLibParams *params, const uint8_t *given);
// numBframes and numNonRefFrames both n, unless the B-frame count was given.
void SetNumBframesUnlessGiven(jvtLibParams *params, const uint8_t *given, int n);

// The fast options of a first multipass pass, and their revert afterwards.
void JVTLibCompSetFastPassOptions(jvtLibParams *params);
void RevertJvtLibParamsEveryTimeAfterPass0(const jvtLibParams *saved, jvtLibParams *params, int keepFast);

// Writes the settings banner of the usage to the log.
void JVTLibCompPrintUsageInStandalone(const jvtLibParams *params, int usage);
