// The library's encoder interface: an encoder handle made from a parameter
// record, the parameter-set NAL units of its stream, source pictures pushed
// in (planar 4:2:0 or '2vuy') and coded pictures taken out as NAL units in a
// chosen framing, with a per-picture information record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jvtlib/decoder.h"
#include "jvtlib/formats.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"

struct JVTLibCompHandle;

// Size of the per-picture information record.
constexpr uint32_t kJVTLibCompFrameInfoBytes = 64;

// numberOfFrames: frames the caller will submit (0 when not known). The
// caller's record is completed with the profile and level and copied. 0 with
// *outHandle; otherwise the failing step's status, and *outHandle, when not
// null, must still be disposed.
int JVTLibCompNew(int32_t numberOfFrames, jvtLibParams *params, JVTLibCompHandle **outHandle);
void JVTLibCompDispose(JVTLibCompHandle *handle);

// Parameter sets: mode 0 a NAL unit with start code and emulation
// prevention, mode 1 the unit's header byte and RBSP alone (mode 5 is taken
// as 0 for the PPS). *size holds the destination's capacity on entry and
// the bytes written on return. 0, -1 for another mode, -50 for a null
// argument or a destination too small.
int JVTLibCompWriteSPS(JVTLibCompHandle *handle, int32_t mode, uint32_t *size, uint8_t *destination);
int JVTLibCompWriteSPSAndExtension(JVTLibCompHandle *handle, int32_t mode, uint32_t *size, uint8_t *destination,
                                   uint32_t *extensionSize, uint8_t *extensionDestination);
int JVTLibCompWriteParamSetNALU(JVTLibCompHandle *handle, int32_t mode, uint32_t *size, uint8_t *destination);

// Options of one submitted frame.
struct FrameRateRecord;

// Submits one source picture (pixelData null drains the encoder) and writes
// whatever coded picture comes out into outputBuffer in `format`.
// *outBytes holds outputBuffer's capacity on entry and the bytes written on
// return (0 when no picture came out or on failure: no partial picture is
// ever reported). outInfo receives kJVTLibCompFrameInfoBytes bytes when a
// picture came out (*outInfoSize then 64, else 0). *outPending is 1 while
// the encoder still holds frames. isAlpha is for the alpha handle of a
// video+alpha stream.
int JVTLibCompEncodeFrame(JVTLibCompHandle *handle, const FrameRateRecord *frameOptions, const PixelData *pixelData,
                          JVTLibCompressedDataFormat format, uint32_t *outBytes, uint8_t *outputBuffer,
                          uint32_t *outInfoSize, uint8_t *outInfo, uint32_t *outSkipped, uint32_t *outPending,
                          uint32_t *outIdr, uint32_t isAlpha);

// The same for a video+alpha stream in one call: the picture goes to the
// video handle and its alpha plane (an 8-bit plane, see the alpha handle of
// JVTLibCompEncodeFrame) to the alpha handle; what each codes is written
// into outputBuffer, the auxiliary picture after its primary picture, and
// each information record into its own 64 bytes (outAlphaInfo for the
// auxiliary picture). *outPending is 1 while either handle holds frames.
// Multipass passes that keep pictures of the pass before are refused (-50).
int JVTLibCompEncodeFrameWithAlpha(JVTLibCompHandle *videoHandle, JVTLibCompHandle *alphaHandle,
                                   const FrameRateRecord *frameOptions, const PixelData *pixelData,
                                   const PixelData *alphaPixelData, JVTLibCompressedDataFormat format,
                                   uint32_t *outBytes, uint8_t *outputBuffer, uint32_t *outInfoSize, uint8_t *outInfo,
                                   uint32_t *outAlphaInfoSize, uint8_t *outAlphaInfo, uint32_t *outSkipped,
                                   uint32_t *outPending, uint32_t *outIdr);

// One buffering-period SEI unit in `format` (1: the unit's header byte and
// RBSP alone) with the given initial_cpb_removal_delay (90 kHz ticks); its
// offset fills the buffer model's size when a buffer size (-cpb) is set,
// else 0. *outSize holds the destination's room on entry and the bytes
// written on return. 0; -1 for an unknown format; -50 for a null argument
// or too little room.
int JVTLibCompWriteBufferingPeriodSEI(JVTLibCompHandle *handle, JVTLibCompressedDataFormat format, int32_t initialDelay,
                                      uint8_t *destination, uint32_t *outSize);

// Fields of the information record by selector: 0 POC, 1 IDR, 2 descriptor
// byte, 3 sync sample, 4 non-reference, 5 non-IDR reference, 6 duration, 7
// elapsed time, 8 bits, 9 average QP, 10 picture QP, 11 a frame value, 12
// frame number, 14 frame flags, 15 slice type. 0, or -50 for 13, above 15 or
// a null argument.
int JVTLibCompGetEncodedFrameInfo(const uint8_t *info, int32_t selector, int32_t *out);

// The Y, Cb and Cr PSNR of the last coded picture and of the running sums
// (their averages over the coded pictures), with -calPSNR on. 0, or -50
// without PSNR or a null argument.
int JVTLibCompGetPsnr(const JVTLibCompHandle *handle, double last[3], double average[3]);

// The byte size a caller's output buffer needs for one coded picture.
uint32_t JVTLibCompGetOutputBufferSize(const JVTLibCompHandle *handle);
// The handle's own output buffer, of JVTLibCompGetOutputBufferSize bytes at
// least, and its 64-byte work buffer (room for an information record);
// null for a null handle.
uint8_t *JVTLibCompGetOutputBuffer(JVTLibCompHandle *handle);
uint8_t *JVTLibCompGetWorkBuffer(JVTLibCompHandle *handle);

// Multipass encoding. With -pass above 0 the handle runs a multipass
// controller: the caller begins each pass, submits every frame of the
// sequence again (draining at the end) and asks between passes which pass
// comes next, until the answer is kJVTLibPassType_MultiPass_NoFurtherPass;
// the stream of the last pass is the result. A frame that a pass does not
// code again (*outSkipped of JVTLibCompEncodeFrame) keeps the coded data the
// caller kept from the pass before, for instance in the handle's frame
// cache (JVTLibMultipassCachePerFrameData).
constexpr uint8_t kJVTLibPassType_MultiPass_InitialPass = 1;
constexpr uint8_t kJVTLibPassType_MultiPass_FileSizePass = 2;
constexpr uint8_t kJVTLibPassType_MultiPass_CpbControlPass = 10;
constexpr uint8_t kJVTLibPassType_MultiPass_LastCpbControlPass = 11;
constexpr uint8_t kJVTLibPassType_MultiPass_CpbControlPass12 = 12;  // accepted, never produced
constexpr uint8_t kJVTLibPassType_MultiPass_DpbControlPass = 20;
constexpr uint8_t kJVTLibPassType_MultiPass_NoFurtherPass = 127;

// Why the multipass controller gave no further pass, as it decided
// between passes (JVTLibCompGetPassEndReason).
enum JVTLibPassEndReason : uint8_t {
  kJVTLibPassEnd_None = 0,             // a pass follows (or single-pass encoding)
  kJVTLibPassEnd_PassLimit,            // the -pass passes after the initial one are done
  kJVTLibPassEnd_RateMet,              // the bit rate is within 5 % of the target
  kJVTLibPassEnd_QpAtTop,              // above the target by more than 5 % with the nominal QP at 45 or more
  kJVTLibPassEnd_QpAtBottom,           // below the target by more than 5 % with the nominal QP at 12 or less
  kJVTLibPassEnd_NoRateTarget,         // no bit-rate target: the QPs are given
  kJVTLibPassEnd_QpSearchStuck,        // the QP search's results give it no further QP to try
  kJVTLibPassEnd_FullQualityPassDone,  // the full-quality pass after the faster ones met the rate closely enough
  kJVTLibPassEnd_BufferFits,           // buffer control left no underflow to correct
  kJVTLibPassEnd_BufferQpsAtTop,       // buffer control found the QPs of the pass at the top of their range
  kJVTLibPassEnd_DpbControlDone,       // the decode-time control pass has run
  kJVTLibPassEnd_EndedByCaller,        // JVTLibCompEndPasses
};

// What the caller is told of the passes still to come.
struct JVTLibCompProgressStatus {
  float passCost[5];  // initial, fast, slow, buffer-control and DPB-control passes
  uint32_t nPrepassLeft;
  uint32_t nNormalFastPassLeft;
  uint32_t nNormalSlowPassLeft;
  uint32_t isValid;  // set by the library after the controller fills the rest
};

// Starts a pass of the given type (0: nothing to do). The encoder is made
// again with the options of the pass. reserved is not read.
int JVTLibCompBeginPass(JVTLibCompHandle *handle, uint32_t reserved, uint32_t passType);
// After a pass of framesEncoded frames: evaluates it and stores the type of
// the next pass in *passType (kJVTLibPassType_MultiPass_NoFurtherPass when
// the last pass's stream is final). Nothing happens in single-pass encoding.
int JVTLibCompBetweenPass(int32_t framesEncoded, JVTLibCompHandle *handle, uint32_t *passType);
// The controller's next pass type (0 without a controller).
int JVTLibCompGetPassType(const JVTLibCompHandle *handle, uint8_t *out);
// A flag the controller keeps for the caller (nothing without a controller).
int JVTLibCompGetMultiPassFlag(const JVTLibCompHandle *handle, uint8_t *out);
int JVTLibCompSetMultiPassFlag(JVTLibCompHandle *handle, const uint8_t *value);
// No further pass; -1 for a null handle.
int JVTLibCompEndPasses(JVTLibCompHandle *handle);
// Once the pass type is kJVTLibPassType_MultiPass_NoFurtherPass: the
// controller's reason (a JVTLibPassEndReason) and its nominal QP when it
// decided (the QP it would have planned next); kJVTLibPassEnd_None while
// passes follow or without a controller. Either output may be null. 0, or
// -50 for a null handle.
int JVTLibCompGetPassEndReason(const JVTLibCompHandle *handle, uint8_t *reason, int32_t *nominalQp);
// -50 for a null record; the record's valid word is set.
int JVTLibCompGetProgressStatus(const JVTLibCompHandle *handle, JVTLibCompProgressStatus *status);
int JVTLibCompIsNonZero(int32_t value);
// The first frame index after the current one that the coming pass codes
// (frames the pass keeps from the pass before are passed over), at most the
// number of frames; 0 without a controller.
uint32_t JVTLibCompGetNextFrameIndex(const JVTLibCompHandle *handle);

// The time kept in the frame cache after `time`: the entries' 64-bit times
// (bytes 44 to 51 of each stored record: low word, then the signed high
// word) rise with the cache index; the entry with exactly `time` is found,
// and from it the first entry that the coming pass codes gives *out (-1 when
// none does). 0; -1 without a controller or frame cache, or when no entry
// has the time.
int JVTLibCompLookupFrameTime(const JVTLibCompHandle *handle, const int64_t *time, int64_t *out);

// The handle's per-frame cache of coded data between passes (with
// -multipassCacheInLibrary, the default). The store keeps a copy of size
// bytes of data and, when record is not null, of the 64-byte information
// record for slot index: 0, -8972 without the cache or a controller, -50 for
// a slot beyond the frames, -108 without memory. The fetch copies a stored
// slot into data (*size holds data's capacity on entry and the stored size
// on return; a block larger than the capacity is not copied) and its record
// into record (*recordSize 64, else 0): 1 when something was copied, 0
// otherwise.
int JVTLibMultipassCachePerFrameData(JVTLibCompHandle *handle, uint32_t index, int32_t size, const uint8_t *data,
                                     uint32_t ignored, const uint8_t *record);
int JVTLibMultipassGetCachedPerFrameData(const JVTLibCompHandle *handle, uint32_t index, uint32_t *size,
                                         uint8_t *data, uint32_t *recordSize, uint8_t *record);
