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
