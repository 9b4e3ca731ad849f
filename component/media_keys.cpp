// Reading and writing the host's media keys.
#include "component/media_keys.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "component/usage_presets.h"
#include "host/atom_routines.h"
#include "host/memory_routines.h"

int16_t ReadMediaKeyLengthPrefixed(const char *keyName, uint32_t bufferSize, uint8_t *buffer) {
  if (keyName == nullptr || buffer == nullptr || bufferSize < 2) return kComponentParamErr;
  const uint32_t capacity = bufferSize - 1 < 254 ? bufferSize - 1 : 254;
  HostRef container = 0;
  const int16_t fetched = MediaKeyGetContainer(keyName, 1, &container);
  if (fetched != 0) return fetched;
  int16_t status = -1;
  for (uint32_t index = 1; index < 100; index++) {
    const HostRef atom = RZAtomFindChildByIndex(container, 0, kMediaKeyValueAtomType, index, 0);
    if (atom == 0) break;
    uint32_t copied = 0;
    status = RZAtomCopyData(container, atom, 1, capacity, buffer + 1, &copied);
    // The last value read is the one that stays.
    if (status == 0) buffer[0] = uint8_t(copied > capacity ? capacity : copied);
  }
  RZAtomContainerDispose(container);
  return status;
}

int16_t ReadMediaKeyCString(const char *keyName, char *text) {
  if (text == nullptr) return kComponentParamErr;
  text[0] = '\0';
  uint8_t buffer[kMediaKeyBufferSize] = {};
  const int16_t status = ReadMediaKeyLengthPrefixed(keyName, sizeof buffer, buffer);
  if (status != 0) return status;
  std::memcpy(text, buffer + 1, buffer[0]);
  text[buffer[0]] = '\0';
  return 0;
}

int16_t SetMediaKeyCString(const char *keyName, const char *text) {
  if (keyName == nullptr || text == nullptr) return kComponentParamErr;
  HostRef handle = 0;
  const int16_t made = HostNewHandleFromBytes(text, &handle, uint32_t(std::strlen(text)));
  if (made != 0) return made;
  const int16_t status = MediaKeySetValue(keyName, 1, handle);
  HostDisposeHandle(handle);
  return status;
}

int32_t ClampNonReferenceFrames(int64_t count) {
  if (count < 0) return 0;
  return count > kMaxNonReferenceFrames ? kMaxNonReferenceFrames : int32_t(count);
}

namespace {

// The text's leading decimal integer, 0 without one; kept within i32.
int64_t LeadingInteger(const char *text) {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return value;
}

}  // namespace

void ReadCompressorUsageFromMediaKey(JVTCompGlob *glob) {
  char text[kMediaKeyTextSize];
  if (glob == nullptr || ReadMediaKeyCString(kKeyCompressorUsage, text) != 0) return;
  static const struct {
    const char *name;
    int32_t usage;
  } kUsages[] = {{"DefaultSinglePass", 0}, {"Venku", 1}, {"Broadcaster", 2}, {"Capture", 4},
                 {"Zint", 6},              {"Brevant", 7}, {"Caldra", 8}};
  glob->usage = 0;
  for (const auto &u : kUsages) {
    if (std::strcmp(text, u.name) == 0) {
      glob->usage = u.usage;
      break;
    }
  }
}

void ReadNumNonReferenceFramesFromMediaKey(JVTCompGlob *glob) {
  char text[kMediaKeyTextSize];
  if (glob == nullptr || ReadMediaKeyCString(kKeyNumNonReferenceFrames, text) != 0) return;
  glob->numberOfNonReferenceFrames = ClampNonReferenceFrames(LeadingInteger(text));
}

void ReadNumPartialSyncFramesFromMediaKey(JVTCompGlob *glob) {
  char text[kMediaKeyTextSize];
  if (glob == nullptr || ReadMediaKeyCString(kKeyNumPartialSyncFrames, text) != 0) return;
  glob->maxPartialSyncFrameInterval = int32_t(LeadingInteger(text));
}

void ReadEncodeAlphaFromMediaKey(JVTCompGlob *glob) {
  char text[kMediaKeyTextSize];
  if (glob == nullptr || ReadMediaKeyCString(kKeyEncodeAlpha, text) != 0) return;
  glob->encodeAlpha = (std::strcmp(text, "yes") == 0 || std::strcmp(text, "on") == 0) ? 1 : 0;
}

int OptionTextNamesAFile(const char *text) {
  if (text == nullptr) return 0;
  OptionWords words;
  int count = 0;
  SplitOptionWords(text, std::strlen(text), &count, words);
  for (int i = 0; i < count; i++) {
    for (const char *option : {"-09", "-mrc", "-114", "-encoderTraceFile"})
      if (std::strcmp(words[i], option) == 0) return 1;
  }
  return 0;
}

int AppendExtraParamsIfAny(char *text, size_t capacity) {
  char extra[kMediaKeyTextSize];
  if (text == nullptr || ReadMediaKeyCString(kKeyExtraParams, extra) != 0) return 0;
  if (OptionTextNamesAFile(extra)) return 0;
  return AppendExtraOptions(text, capacity, extra);
}
