/*
 * Has the host convert text directly between the caller's buffers; no buffer size is passed on, so
 * callers must provide the full room.
 */
#include "host/text_routines.h"

#include "host/stub_kinds.h"

void HostLengthPrefixedToCString(char *destination, const uint8_t *source) {
  HostCallRoutine(kHostSelector_LengthPrefixedToCString, destination, source);
}

void HostCStringToLengthPrefixed(const char *source, uint8_t *destination) {
  HostCallRoutine(kHostSelector_CStringToLengthPrefixed, source, destination);
}

// The value arrives only through number; the host's own answer is dropped.
void HostLengthPrefixedToNumber(const uint8_t *text, int32_t *number) {
  HostCallRoutine(kHostSelector_LengthPrefixedToNumber, text, number);
}

uint32_t HostInitProcGetValue(uint32_t one) { return HostCallRoutineAs<uint32_t>(kHostSelector_InitProcGetValue, one); }
