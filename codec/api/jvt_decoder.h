// The codec library's decoder object: creation from the parameter sets of a
// decoder configuration record, the options, disposal and the small queries
// about a sample. Samples go in through decoder_push.h and pictures come out
// through decoder_output.h.
#pragma once

#include <cstdint>

#include "codec/api/block_pool.h"
#include "codec/api/frame_pool.h"
#include "codec/syntax/buf_mgt.h"
#include "codec/syntax/param_sets.h"

struct DecoContext;

// The decoder's option words, owned by the caller; JVTLibDecoNew writes the
// defaults back into it.
struct JVTLibDecoOptions {
  int32_t words[11];
};
constexpr int kDecoOptThreadCount = 0;      // 0: the processor count
constexpr int kDecoOptNoOwnThreadPool = 2;  // nonzero: no thread pool
constexpr int kDecoOptConfigWordB = 3;
constexpr int kDecoOptWord4 = 4;            // 0 -> 2, above 16 -> 16
constexpr int kDecoOptInitialFrames = 5;    // 0 -> 1
constexpr int kDecoOptWord6 = 6;            // 0 -> 8
constexpr int kDecoOptConfigWordC = 8;

// Decode timing of a sample: a time value, a flag word and the playback rate
// in 16.16 fixed point (0x10000 = 1.0).
struct JVTLibDecoTimeRecord {
  uint32_t timeValue;
  uint32_t flags;
  int32_t rate;
};
void InitTimeRecord(JVTLibDecoTimeRecord *record);

struct JVTLibDecoHandle {
  ParamSetStore store;       // the live parameter sets
  ParamSetStore scanStore;   // the configuration record's sets, for look-ahead scans
  BufMgt bufMgt;
  FramePool framePool;
  BlockPool blockPool;
  DecoContext *decoContext;
  uint32_t loneFieldMarker;     // 1 once a sample held a single field picture
  uint32_t lastOutputSampleId;  // pairing of lone fields
  int32_t optionWord2;
  int32_t optionWord3;
};

void DecoOptionsSetReportRefreshedSlices(uint32_t *optionBits);
void DecoOptionsSetReportSkippedSlices(uint32_t *optionBits);
void DecoOptionsSetBit16(uint32_t *optionBits);
uint32_t DecoOptionsTestReportRefreshedSlices(uint32_t optionBits);
uint32_t DecoOptionsTestReportSkippedSlices(uint32_t optionBits);
uint32_t DecoOptionsTestBit16(uint32_t optionBits);

// spsBytes holds spsCount SPS NAL units back to back (header byte first,
// emulation prevention removed), spsSizes their lengths; the same for the
// PPS. 0 with *outHandle, or the failing step's status with *outHandle null.
int JVTLibDecoNew(JVTLibDecoHandle **outHandle, const uint8_t *spsBytes, const uint32_t *spsSizes, uint32_t spsCount,
                  const uint8_t *ppsBytes, const uint32_t *ppsSizes, uint32_t ppsCount, uint32_t reserved,
                  JVTLibDecoOptions *options, uint32_t optionBits, uint8_t dpbModelFlag);
void JVTLibDecoDispose(JVTLibDecoHandle *handle);

uint32_t JVTLibDecoGetWidthInMbs(const JVTLibDecoHandle *handle);
uint32_t JVTLibDecoGetHeightInMapUnits(const JVTLibDecoHandle *handle);
uint32_t JVTLibDecoGetFrameMbsOnlyFlag(const JVTLibDecoHandle *handle);
// The structure code (1 frames only, 3 field pictures, 4 MBAFF) of the
// first stored SPS; 1 for a null handle.
uint32_t JVTLibDecoGetStructureCode(const JVTLibDecoHandle *handle);

int JVTLibDecoCheckFrameType(uint32_t widthInMbs, uint32_t heightInMapUnits, uint32_t format, uint32_t size,
                             uint8_t *data, uint32_t *outIsIdr, uint32_t *outRefBits);
int JVTLibDecoReinstatePossiblyAlreadyDisplayedFrame(JVTLibDecoHandle *handle, uint32_t sampleId);
