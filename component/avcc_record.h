// The stream-description records the two components exchange through host
// image descriptions: the 'avcC' decoder configuration record (one SPS entry,
// optionally holding an SPS extension behind the SPS for the alpha channel,
// and one PPS entry) and the 20-byte complexity 'uuid' extension.
#pragma once

#include <cstdint>

#include "jvtlib/stream_support.h"
#include "component/four_char_code.h"
#include "host/host_abi.h"

// Input forms of the writers: 0 start code, 1 bare unit (header byte and RBSP,
// emulation prevention still to insert), 3/4/5 a 1-, 2- or 4-byte length
// prefix. Output length codes 3/4/5 give 1-, 2- or 4-byte sample prefixes.
constexpr int kAvcCInput_StartCode = 0;
constexpr int kAvcCInput_BareUnit = 1;

// Staging sizes of the parameter sets, and what the readers accept.
constexpr uint32_t kAvcCSpsBufferSize = 1500;
constexpr uint32_t kAvcCPpsBufferSize = 3000;
constexpr uint32_t kAvcCAlphaUnitBufferSize = 256;
constexpr uint32_t kAvcCMaxRecordSize = 3000;
constexpr uint32_t kAvcCMaxSpsEntry = 500;
constexpr uint32_t kAvcCMaxSpsCount = 16;
constexpr uint32_t kAvcCMaxPpsCount = 32;

// A record is 11 bytes plus its two entries; the alpha variant never exceeds
// 11 + 3 x 256.
constexpr uint32_t kAvcCMaxWrittenSize = 11 + kAvcCSpsBufferSize + kAvcCPpsBufferSize;

// The complexity 'uuid' extension: 16 bytes of UUID, then the level as a
// big-endian u32.
constexpr uint32_t kComplexityUUIDSize = 20;
extern const uint8_t kComplexityUUID[16];
// Whether `size` bytes are a complexity record: at least the whole 20 bytes,
// beginning with the UUID. The one rule of every reader.
bool IsComplexityLevelUUID(const uint8_t *bytes, int32_t size);

constexpr uint32_t kExtension_avcC = FourCC('a', 'v', 'c', 'C');
constexpr uint32_t kExtension_uuid = FourCC('u', 'u', 'i', 'd');

// Writes the record into `record` (capacity bytes). 0 with *recordLength set,
// or -1 for an unknown input form or length code, a unit too short to carry
// its header (an SPS needs its first three payload bytes), a unit that does
// not fit its staging buffer or the 16-bit length field, or a record that does
// not fit `capacity`.
int BuildAvcCRecord(int inputFormat, const uint8_t *sps, uint16_t spsLength, const uint8_t *pps,
                    uint16_t ppsLength, int outputLengthCode, uint8_t *record, uint32_t capacity,
                    uint32_t *recordLength);
int BuildAvcCRecordWithAlpha(int inputFormat, const uint8_t *sps, uint16_t spsLength, const uint8_t *spsExtension,
                             uint16_t spsExtensionLength, const uint8_t *pps, uint16_t ppsLength,
                             int outputLengthCode, uint8_t *record, uint32_t capacity, uint32_t *recordLength);

// Reads a record: the length size (1..4), every SPS entry back to back into
// spsBuffer (kAvcCSpsBufferSize bytes) with its emulation prevention removed
// and its length in spsLengths (16 entries), the PPS entries likewise
// (kAvcCPpsBufferSize bytes, 32 entries). With an overview, the first SPS is
// parsed into it. 0; -666 for a record, a count or an entry over its limit;
// -1 for a record too short for its header, a field or an entry that runs past
// the record's end, or no SPS when an overview is asked; or the SPS parser's
// error. No byte past `length` is read.
int ParseAvcCRecord(const uint8_t *record, uint32_t length, uint32_t *lengthSize, uint8_t *spsBuffer,
                    uint16_t *spsLengths, uint32_t *spsCount, uint8_t *ppsBuffer, uint16_t *ppsLengths,
                    uint32_t *ppsCount, PictureGeometry *overview);
// The same, but a negative PPS length gives -8969, and with an overview
// *alphaMode is 3 when an SPS extension follows the first SPS, else 0.
int JVTLibCompDecodeAVCDecoderConfigurationRecordAndCheckIfAlphaPresent(
    const uint8_t *record, uint32_t length, uint32_t *lengthSize, uint8_t *spsBuffer, uint16_t *spsLengths,
    uint32_t *spsCount, uint8_t *ppsBuffer, uint16_t *ppsLengths, uint32_t *ppsCount, PictureGeometry *overview,
    uint8_t *alphaMode);

// Installs the record as the description's extension of `type`. With `replace`
// an existing extension equal to the record (same length, same bytes) is kept
// and 0 returned; a different one is removed first. The host's status, or -108
// when the record's handle cannot be made.
int32_t PutAvcCIntoImageDescription(const uint8_t *record, uint32_t length, uint32_t type, int replace,
                                    HostRef description);
