// The 'avcC' record writers and readers and the installer of a record in an
// image description.
#include "component/avcc_record.h"

#include <cstring>

#include "jvtlib/stream_support.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"

const uint8_t kComplexityUUID[16] = {0x6b, 0x68, 0x40, 0xf2, 0x5f, 0x24, 0x4f, 0xc5,
                                     0xba, 0x39, 0xa5, 0x1b, 0xcf, 0x03, 0x23, 0xf3};

bool IsComplexityLevelUUID(const uint8_t *bytes, int32_t size) {
  return bytes != nullptr && size >= int32_t(kComplexityUUIDSize) && std::memcmp(bytes, kComplexityUUID, 16) == 0;
}

namespace {

// Bytes ahead of the NAL unit in the writers' input form, or -1.
int InputPrefixLength(int inputFormat) {
  switch (inputFormat) {
    case kAvcCInput_StartCode:
    case kAvcCInput_BareUnit:  // staged with a start code
    case 5: return 4;
    case 3: return 1;
    case 4: return 2;
    default: return -1;
  }
}

int LengthCodeByte(int outputLengthCode, uint8_t *byte) {
  switch (outputLengthCode) {
    case 3: *byte = 0xFC; return 0;
    case 4: *byte = 0xFD; return 0;
    case 5: *byte = 0xFF; return 0;
    default: return -1;
  }
}

// One NAL unit without its prefix: where its bytes stand and how many.
struct StagedUnit {
  const uint8_t *bytes;
  uint32_t size;
};

// Stages `unit` in `buffer` (capacity bytes) when it comes bare, then drops the
// prefix. -1 when the unit does not fit, is shorter than minSize after the
// prefix, or when its staged form would not fit the staging buffer.
int StageUnit(int inputFormat, const uint8_t *unit, uint16_t unitLength, uint8_t *buffer, uint32_t capacity,
              uint32_t minSize, StagedUnit *out) {
  const int prefix = InputPrefixLength(inputFormat);
  if (prefix < 0 || unit == nullptr) return -1;
  const uint8_t *staged = unit;
  uint32_t stagedLength = unitLength;
  if (inputFormat == kAvcCInput_BareUnit) {
    const int32_t written = WriteNALUWithStartCode(unit, unitLength, buffer, capacity);
    if (written < 0) return -1;
    staged = buffer;
    stagedLength = static_cast<uint32_t>(written);
  } else if (stagedLength > capacity) {
    return -1;
  }
  if (stagedLength < uint32_t(prefix) + minSize) return -1;
  out->bytes = staged + prefix;
  out->size = stagedLength - prefix;
  return 0;
}

void PutBE16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Writes the record from staged units: the SPS entry is the concatenation of
// spsParts (the SPS, then the SPS extension when there is one).
int WriteRecord(const StagedUnit *spsParts, int spsPartCount, const StagedUnit &pps, uint8_t lengthByte,
                uint8_t *record, uint32_t capacity, uint32_t *recordLength) {
  uint32_t spsSize = 0;
  for (int i = 0; i < spsPartCount; i++) spsSize += spsParts[i].size;
  if (spsSize > 0xFFFF || pps.size > 0xFFFF) return -1;
  const uint32_t total = 11 + spsSize + pps.size;
  if (record == nullptr || recordLength == nullptr || total > capacity) return -1;
  record[0] = 1;
  std::memcpy(record + 1, spsParts[0].bytes + 1, 3);
  record[4] = lengthByte;
  record[5] = 0xE1;
  PutBE16(record + 6, spsSize);
  uint8_t *p = record + 8;
  for (int i = 0; i < spsPartCount; i++) {
    std::memcpy(p, spsParts[i].bytes, spsParts[i].size);
    p += spsParts[i].size;
  }
  p[0] = 1;
  PutBE16(p + 1, pps.size);
  std::memcpy(p + 3, pps.bytes, pps.size);
  *recordLength = total;
  return 0;
}

}  // namespace

int BuildAvcCRecord(int inputFormat, const uint8_t *sps, uint16_t spsLength, const uint8_t *pps,
                    uint16_t ppsLength, int outputLengthCode, uint8_t *record, uint32_t capacity,
                    uint32_t *recordLength) {
  uint8_t lengthByte;
  if (LengthCodeByte(outputLengthCode, &lengthByte) < 0) return -1;
  uint8_t spsStage[kAvcCSpsBufferSize];
  uint8_t ppsStage[kAvcCPpsBufferSize];
  StagedUnit units[2];
  // The SPS gives the record its profile, constraint and level bytes.
  if (StageUnit(inputFormat, sps, spsLength, spsStage, sizeof spsStage, 4, &units[0]) < 0) return -1;
  if (StageUnit(inputFormat, pps, ppsLength, ppsStage, sizeof ppsStage, 1, &units[1]) < 0) return -1;
  return WriteRecord(&units[0], 1, units[1], lengthByte, record, capacity, recordLength);
}

int BuildAvcCRecordWithAlpha(int inputFormat, const uint8_t *sps, uint16_t spsLength, const uint8_t *spsExtension,
                             uint16_t spsExtensionLength, const uint8_t *pps, uint16_t ppsLength,
                             int outputLengthCode, uint8_t *record, uint32_t capacity, uint32_t *recordLength) {
  uint8_t lengthByte;
  if (LengthCodeByte(outputLengthCode, &lengthByte) < 0) return -1;
  uint8_t stage[3][kAvcCAlphaUnitBufferSize];
  StagedUnit units[3];
  if (StageUnit(inputFormat, sps, spsLength, stage[0], kAvcCAlphaUnitBufferSize, 4, &units[0]) < 0) return -1;
  if (StageUnit(inputFormat, spsExtension, spsExtensionLength, stage[1], kAvcCAlphaUnitBufferSize, 1, &units[1]) < 0)
    return -1;
  if (StageUnit(inputFormat, pps, ppsLength, stage[2], kAvcCAlphaUnitBufferSize, 1, &units[2]) < 0) return -1;
  return WriteRecord(&units[0], 2, units[2], lengthByte, record, capacity, recordLength);
}

namespace {

// Reads `count` entries at *cursor into `buffer` (bufferSize bytes) with their
// emulation prevention removed. -1 when a length field or an entry runs past
// the record's end; -666 (or negativeStatus for a negative length) when an
// entry or the sum exceeds its limit.
int ReadEntries(const uint8_t *record, uint32_t length, uint32_t *cursor, uint32_t count, uint32_t maxEntry,
                uint8_t *buffer, uint32_t bufferSize, uint16_t *lengths, int negativeStatus) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (*cursor + 2 > length) return -1;
    const int16_t entry = static_cast<int16_t>((record[*cursor] << 8) | record[*cursor + 1]);
    if (entry < 0) return negativeStatus;
    const uint32_t size = static_cast<uint32_t>(entry);
    if (size > maxEntry || used + size > bufferSize) return -666;
    if (*cursor + 2 + size > length) return -1;
    std::memcpy(buffer + used, record + *cursor + 2, size);
    const uint32_t stripped = StripPreventionEmulationBytes(buffer + used, size);
    lengths[i] = static_cast<uint16_t>(stripped);
    used += stripped;
    *cursor += 2 + size;
  }
  return 0;
}

// Both readers: the entries, then the overview of the first SPS.
int ReadRecord(const uint8_t *record, uint32_t length, uint32_t *lengthSize, uint8_t *spsBuffer,
               uint16_t *spsLengths, uint32_t *spsCount, uint8_t *ppsBuffer, uint16_t *ppsLengths,
               uint32_t *ppsCount, int negativePpsStatus) {
  if (length > kAvcCMaxRecordSize) return -666;
  if (length < 6) return -1;
  if (record == nullptr || lengthSize == nullptr || spsBuffer == nullptr || spsLengths == nullptr ||
      spsCount == nullptr || ppsBuffer == nullptr || ppsLengths == nullptr || ppsCount == nullptr)
    return -50;
  *lengthSize = (record[4] & 3u) + 1;
  const uint32_t nSps = record[5] & 31u;
  if (nSps > kAvcCMaxSpsCount) return -666;
  uint32_t cursor = 6;
  int status = ReadEntries(record, length, &cursor, nSps, kAvcCMaxSpsEntry, spsBuffer, kAvcCSpsBufferSize,
                           spsLengths, -666);
  if (status != 0) return status;
  *spsCount = nSps;
  if (cursor >= length) return -1;
  const uint32_t nPps = record[cursor++];
  if (nPps > kAvcCMaxPpsCount) return -666;
  status = ReadEntries(record, length, &cursor, nPps, kAvcCPpsBufferSize, ppsBuffer, kAvcCPpsBufferSize,
                       ppsLengths, negativePpsStatus);
  if (status != 0) return status;
  *ppsCount = nPps;
  return 0;
}

}  // namespace

int ParseAvcCRecord(const uint8_t *record, uint32_t length, uint32_t *lengthSize, uint8_t *spsBuffer,
                    uint16_t *spsLengths, uint32_t *spsCount, uint8_t *ppsBuffer, uint16_t *ppsLengths,
                    uint32_t *ppsCount, PictureGeometry *overview) {
  const int status = ReadRecord(record, length, lengthSize, spsBuffer, spsLengths, spsCount, ppsBuffer,
                                ppsLengths, ppsCount, -666);
  if (status != 0 || overview == nullptr) return status;
  if (*spsCount == 0) return -1;
  return GetPictureSizeFromSPS(spsBuffer, spsLengths[0], overview);
}

int JVTLibCompDecodeAVCDecoderConfigurationRecordAndCheckIfAlphaPresent(
    const uint8_t *record, uint32_t length, uint32_t *lengthSize, uint8_t *spsBuffer, uint16_t *spsLengths,
    uint32_t *spsCount, uint8_t *ppsBuffer, uint16_t *ppsLengths, uint32_t *ppsCount, PictureGeometry *overview,
    uint8_t *alphaMode) {
  const int status = ReadRecord(record, length, lengthSize, spsBuffer, spsLengths, spsCount, ppsBuffer,
                                ppsLengths, ppsCount, -8969);
  if (status != 0 || overview == nullptr) return status;
  if (*spsCount == 0 || alphaMode == nullptr) return -1;
  return JVTLibGetVideoOverviewAndCheckIfAlphaPresent(spsBuffer, spsLengths[0], overview, alphaMode);
}

int32_t PutAvcCIntoImageDescription(const uint8_t *record, uint32_t length, uint32_t type, int replace,
                                    HostRef description) {
  if (record == nullptr) return -50;
  if (replace != 0) {
    HostRef copy = 0;
    if (DRXImageDescriptionGetExtension(description, &copy, type, 1) == 0 && copy != 0) {
      HostHandlePinForAccess(copy);
      const int32_t copyLength = HostHandleGetSize(copy);
      // Equal only when the lengths match as well: a longer stale record is
      // replaced.
      const bool equal = copyLength >= 0 && uint32_t(copyLength) == length &&
                         std::memcmp(HostHandleData(copy), record, length) == 0;
      if (equal) {
        HostDisposeHandle(copy);
        return 0;
      }
      DRXImageDescriptionRemoveExtension(description, type, 1);
      HostDisposeHandle(copy);
    }
  }
  HostRef handle = 0;
  const int16_t made = HostNewHandleFromBytes(record, &handle, length);
  if (made != 0 || handle == 0) return made != 0 ? made : -108;
  const uint32_t added = DRXImageDescriptionAddExtension(description, handle, type);
  HostDisposeHandle(handle);
  return static_cast<int32_t>(added);
}
