// Stand-alone analyser of an H.264 elementary stream read from a byte source:
// it parses the parameter sets and every slice header into a table of unit
// records, groups the units into pictures and checks which level's bit rate
// and buffer limits the stream fits (VCL and NAL hypothetical reference
// decoder, variable and constant bit rate). Its report goes to the log.
#pragma once

#include <cstdint>

#include "codec/syntax/param_sets.h"

// The caller's byte source.
struct StreamByteSource {
  void *context;
  // Reads count bytes into buffer; returns the bytes read.
  int32_t (*read)(void *context, uint8_t *buffer, int32_t count);
  // The next byte, or -1 at the end.
  int32_t (*getByte)(void *context);
  // Moves the read position by offset bytes (negative: back); 0 or -1.
  int32_t (*seek)(void *context, int32_t offset);
  // Nonzero at the end of the source.
  int32_t (*atEnd)(void *context);
};

// One NAL unit as read, with a buffer of maxSize bytes.
struct AnalyzerNALU {
  int32_t startCodeLength;  // 3 or 4 (00 00 01, 00 00 00 01); 4 for a length prefix
  int32_t length;  // header byte included, start code not
  int32_t maxSize;
  int32_t nal_unit_type;
  int32_t nal_ref_idc;
  int32_t forbidden_zero_bit;
  uint8_t *buffer;
};

constexpr int32_t kAnalyzerNALUBufferSize = 0x100000;  // 1 MiB
constexpr int32_t kAnalyzerMaxUnits = 0x20000;         // 131,072 unit records
constexpr int32_t kAnalyzerMaxParamSetBytes = 512;
constexpr int32_t kAnalyzerRawSPSBytes = 1024;  // the SPS and its extension

struct StreamAnalyzerUnit {
  int64_t position;  // stream offset of the unit's start code or length
  int32_t size;      // bytes as read (start code or length included)
  int32_t status;    // the read function's status
  int32_t nal_unit_type;
  int32_t nal_ref_idc;
  int32_t work[4];   // zeroed work area
  SliceHeader sliceHeader;  // slice units only
};

// Units grouped into pictures (or, after StreamAnalyzerMergeFieldPairs,
// field pairs into frames).
struct StreamAnalyzerPicture {
  int64_t position;  // of its first unit
  int64_t size;      // every unit, from the first's start to the last's end
  int64_t vclSize;   // VCL and filler-data units only
  int32_t firstUnit;
  int32_t numUnits;
  int32_t field_pic_flag;
  int32_t bottom_field_flag;
};

struct StreamAnalyzer {
  int32_t lumaWidth;   // 16 x macroblocks of the first SPS
  int32_t lumaHeight;  // doubled for field-capable streams
  ParamSetStore *store;
  int32_t numUnits;
  int32_t unitCapacity;  // grows up to kAnalyzerMaxUnits
  StreamAnalyzerUnit *units;
  uint8_t rawSPS[kAnalyzerRawSPSBytes];
  int32_t rawSPSSize;
  uint8_t rawPPS[kAnalyzerMaxParamSetBytes];
  int32_t rawPPSSize;
  int64_t rawPPSPosition;
  int32_t runLevelChecks;
  int32_t constraint1b;
  // Results of the VCL and NAL checks: the lowest level that holds the
  // stream, when that is above the stream's own level; else 0.
  int32_t vclLevelIdc;
  int32_t vclLevel1b;
  int32_t nalLevelIdc;
  int32_t nalLevel1b;
  // Picture grouping.
  int32_t numPictures;
  int32_t pictureCapacity;
  StreamAnalyzerPicture *pictures;
  int64_t streamPosition;  // bytes consumed so far
};

int StreamAnalyzerNew(StreamAnalyzer **out);
void StreamAnalyzerDispose(StreamAnalyzer *ctx);
// mode 0: Annex B start codes; 1: 4-byte big-endian length prefixes.
int StreamAnalyzerRun(int32_t runLevelChecks, int32_t constraint1b, const StreamByteSource *source,
                      StreamAnalyzer *ctx, int32_t mode);
// decodeAlpha is handed to the slice-header parser.
int MarkHeaderAndSliceNALUs(const StreamByteSource *source, int32_t lengthPrefixed, StreamAnalyzer *ctx,
                            int32_t decodeAlpha);
// The next unit after a start code, up to the next start code (the zeros
// before it excluded) or the end of the source. Returns the bytes consumed,
// everything before the unit included; 0 at the end or on error.
int32_t GetAnnexbNALU(const StreamByteSource *source, AnalyzerNALU *nalu);
int32_t ReadLengthPrefixedNALU(const StreamByteSource *source, AnalyzerNALU *nalu);
void NALUtoRBSP(AnalyzerNALU *nalu);
// Removes emulation-prevention bytes of bytes[begin, end) in place; returns
// the new end.
int32_t EBSPtoRBSP(uint8_t *bytes, int32_t begin, int32_t end);
// 1 when p points at 00 00 01 (3) or 00 00 00 01 (4), else 0; reads 3 or 4
// bytes.
int IsStartCode3(const uint8_t *p);
int IsStartCode4(const uint8_t *p);
int CheckAndExtendSampleRefsBuffer(StreamAnalyzer *ctx);
int StreamAnalyzerMergeFieldPairs(StreamAnalyzer *ctx);
void StreamAnalyzerPrintHeaders(const StreamAnalyzer *ctx);
