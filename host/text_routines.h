// Host text conversions (family 0x28) and the initialisation value routine
// (family 0x20). A length-prefixed text is one length byte and that many
// characters, at most 255.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

inline constexpr HostSelector kHostSelector_LengthPrefixedToCString = 0x0028001A;
inline constexpr HostSelector kHostSelector_CStringToLengthPrefixed = 0x00280024;
inline constexpr HostSelector kHostSelector_LengthPrefixedToNumber = 0x00280025;
inline constexpr HostSelector kHostSelector_InitProcGetValue = 0x00200005;

// `destination` is a 255-byte block: at most 254 characters and a zero.
void HostLengthPrefixedToCString(char *destination, const uint8_t *source);
// `destination` holds 256 bytes: the length byte and up to 255 characters.
void HostCStringToLengthPrefixed(const char *source, uint8_t *destination);
// The length-prefixed decimal text's value into `number`.
void HostLengthPrefixedToNumber(const uint8_t *text, int32_t *number);
uint32_t HostInitProcGetValue(uint32_t one);
