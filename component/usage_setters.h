// The usage setters: each turns the compressor's settings into a filled
// parameter record for its preset (picture size, the preset's option text
// parsed by the library, then the instance's frame count, key frames,
// non-reference frames, look-ahead, rate control and buffer), and the small
// rules they share.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"
#include "jvtlib/params.h"

// What the encoder initialisation hands the single-pass setters beside the
// records; no setter reads it.
struct MachineDescriptor {
  int32_t machineKind;
  int32_t hostProcessorInfo;
  int32_t cpuMHz;
};

// The single-pass setters; 0, or the option parser's status when it refuses
// the preset's text (with the client's extra options), the record then unfit
// for an encoder.
int32_t SetCompParametersForDefaultSinglePass(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                              const MachineDescriptor *machine, int32_t perfClass);
int32_t SetCompParametersForVenku(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                  const MachineDescriptor *machine, int32_t perfClass);
int32_t SetCompParametersForBroadcasting(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                         const MachineDescriptor *machine, int32_t perfClass);
int32_t SetCompParametersForCapture(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                    const MachineDescriptor *machine, int32_t perfClass);
int32_t SetCompParametersFor_Zint(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                  const MachineDescriptor *machine, int32_t perfClass);
int32_t SetCompParametersFor_BrevantSP(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                       const MachineDescriptor *machine, int32_t perfClass);
int32_t SetCompParametersFor_CaldraSP(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *params,
                                      const MachineDescriptor *machine, int32_t perfClass);
// Every usage in multipass; the text is chosen by usage. 0, or the parser's
// status as for the single-pass setters.
int32_t SetCompParametersForMultiPass(JVTCompGlob *glob, jvtLibParams *params, FrameRateRecord *rate);

// Rate control from the session: the bit rate and frame rate, the rate-control
// type, and the four QPs (q2) or, without a target rate, the quality rule.
void SetCompParametersForRcFromDRX(JVTCompGlob *glob, jvtLibParams *params, FrameRateRecord *rate, int q0, int q1,
                                   int q2, int q3);
// No rate control: the four QPs from the instance's quality (at least 512
// for the alpha record).
void SetCompParametersForAutoDataRateFromDRX(JVTCompGlob *glob, jvtLibParams *params, int q0, int q1, int q2,
                                             int q3);
void SetCompParametersForGopFromDRX(const JVTCompGlob *glob, jvtLibParams *params);
void SetNumberOfNonReferenceFramesFromDRX(JVTCompGlob *glob, jvtLibParams *params);
void SetLookAheadFromFrameDelay(const JVTCompGlob *glob, jvtLibParams *params, uint32_t nonRefCount);
// The buffer fields of a peak rate (bits a second) and a buffer length
// (seconds).
void SetCompParameters_BufferParams(uint32_t peakBitsPerSec, double bufferSeconds, jvtLibParams *params);
// The buffer of the session's data-rate limit; the multipass form lowers a
// target above the limit's peak. A limit without a positive, finite duration
// or size is no limit: nothing changes.
void SetCompParametersForSinglePass_BufferParamsFromUI(JVTCompGlob *glob, jvtLibParams *params);
void SetCompParametersForMultiPass_BufferParamsFromUI(JVTCompGlob *glob, jvtLibParams *params,
                                                      FrameRateRecord *rate);
// The alpha record after the default single-pass setter filled it. 0.
int32_t PrepareAlphaExport(JVTCompGlob *glob, FrameRateRecord *rate, jvtLibParams *alphaParams);

// The peak rate of the session's data-rate limit in bits a second, or 0 when
// the limit is none (no size, or a duration that is not positive and finite);
// kept within i32.
uint32_t DataRateLimitPeak(const DataRateLimit &limit);
