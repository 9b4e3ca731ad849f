/*
 * Writes and reads back one SEI unit of fixed layout that carries a level byte behind a 16-byte
 * UUID. The writer puts the framing chosen by format in front, then the same 21-byte layout in
 * each case; the flag variant only works out the level first. The reader takes a bare unit without
 * framing, steps over its type and size values, and compares the UUID before it returns the level.
 */
#include "codec/syntax/complexity_sei.h"

#include <cstdio>
#include <cstring>

#include "codec/core/os_services.h"

namespace {

const uint8_t kComplexityUuid[16] = {0x03, 0x87, 0xf4, 0x4e, 0xcd, 0x0a, 0x4b, 0xdc,
                                     0xa1, 0x94, 0x3a, 0xc3, 0xd4, 0x9b, 0x17, 0x1f};

constexpr uint8_t kSeiNalHeader = 0x06;  // nal_ref_idc 0, nal_unit_type 6
constexpr uint8_t kUserDataUnregistered = 5;
constexpr uint8_t kPayloadSize = 17;     // UUID and the level byte

// Reads one payloadType or payloadSize value (runs of 0xFF add 255 each) at
// *pos; false when the unit ends first.
bool S_ReadSeiValue(const uint8_t *unit, uint32_t size, uint32_t *pos, uint32_t *value) {
  uint32_t sum = 0;
  // A byte of 0xFF adds 255 and the first other byte ends the value, so FF 05 gives 260.
  while (*pos < size && unit[*pos] == 0xFF) {
    sum += 255;
    (*pos)++;
  }
  if (*pos >= size) return false;
  *value = sum + unit[(*pos)++];
  return true;
}

}  // namespace

int PutComplexityLevelSEI(uint8_t *destination, uint32_t format, uint8_t level) {
  int prefix;
  switch (format) {
    case 0:
      destination[0] = 0;
      destination[1] = 0;
      destination[2] = 0;
      destination[3] = 1;
      prefix = 4;
      break;
    case 5:
      destination[0] = 0;
      destination[1] = 0;
      destination[2] = 0;
      destination[3] = kComplexityLevelSEIUnitBytes;
      prefix = 4;
      break;
    case 4:
      destination[0] = 0;
      destination[1] = kComplexityLevelSEIUnitBytes;
      prefix = 2;
      break;
    case 3:
      destination[0] = kComplexityLevelSEIUnitBytes;
      prefix = 1;
      break;
    case 2:
      // An RBSP atom: its size, head included, and the tag.
      destination[0] = 0;
      destination[1] = 0;
      destination[2] = 0;
      destination[3] = kComplexityLevelSEIUnitBytes + 8;
      std::memcpy(destination + 4, "rzjv", 4);
      prefix = 8;
      break;
    default:
      DebugFprintf(stderr, "{PutComplexityLevelSEI} unsupported case\n");
      return 0;
  }
  // No fixed byte of the unit is zero, so even level 0 never makes two zeros in a row and the unit
  // needs no emulation prevention.
  uint8_t *unit = destination + prefix;
  unit[0] = kSeiNalHeader;
  unit[1] = kUserDataUnregistered;
  unit[2] = kPayloadSize;
  std::memcpy(unit + 3, kComplexityUuid, sizeof kComplexityUuid);
  unit[19] = level;
  unit[20] = 0x80;  // rbsp_trailing_bits
  return prefix + kComplexityLevelSEIUnitBytes;
}

namespace {

uint8_t S_ComplexityLevelFromFlags(int deblock, int dither) {
  // Any nonzero flag counts as on. The test for both comes first, since (1,1) would otherwise stop
  // at the next line and give 2.
  if (deblock && dither) return 1;
  if (deblock) return 2;
  if (dither) return 3;
  return 0;
}

}  // namespace

int PutComplexityLevelSEIFromFlags(uint8_t *destination, uint32_t format, int deblock, int dither) {
  return PutComplexityLevelSEI(destination, format, S_ComplexityLevelFromFlags(deblock, dither));
}

int8_t GetComplexityLevelFromSEI(const uint8_t *unit, uint32_t size) {
  if (unit == nullptr || size < 1 || unit[0] != kSeiNalHeader) return -1;
  uint32_t pos = 1;
  uint32_t payloadType = 0;
  uint32_t payloadSize = 0;
  if (!S_ReadSeiValue(unit, size, &pos, &payloadType) || payloadType != kUserDataUnregistered) return -1;
  if (!S_ReadSeiValue(unit, size, &pos, &payloadSize)) return -1;
  // A successful S_ReadSeiValue leaves pos at most size, so the subtraction cannot wrap; 17 bytes
  // must remain, the UUID and the level.
  if (size - pos < sizeof kComplexityUuid + 1) return -1;
  if (std::memcmp(unit + pos, kComplexityUuid, sizeof kComplexityUuid) != 0) return -1;
  return static_cast<int8_t>(unit[pos + sizeof kComplexityUuid]);
}
