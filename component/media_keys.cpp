// Reading and writing the host's media keys.
#include "component/media_keys.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "component/usage_presets.h"
#include "host/atom_routines.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "host/text_routines.h"
#include "component/four_char_code.h"

namespace {

// Copies each of the key's values in turn (at most `capacity` bytes) into
// `value` and hands it to `visit`. A failed copy or visit stops the walk when
// `stopOnFailure` is set, else the next value is read. The last status; -1
// when the key has no value.
template <class Visit>
int16_t WalkMediaKeyValues(const char *keyName, uint32_t capacity, uint8_t *value, bool stopOnFailure, Visit visit) {
  HostRef container = 0;
  const int16_t fetched = MediaKeyGetContainer(keyName, 1, &container);
  if (fetched != 0) return fetched;
  int16_t status = -1;
  // Child indexes start at 1, so at most 99 values are visited. The first missing atom ends the
  // walk and leaves the status of the value before it, or -1 if there was none.
  for (uint32_t index = 1; index < 100; index++) {
    const HostRef atom = RZAtomFindChildByIndex(container, 0, kMediaKeyValueAtomType, index, 0);
    if (atom == 0) break;
    uint32_t copied = 0;
    status = RZAtomCopyData(container, atom, 1, capacity, value, &copied);
    // The count is capped to the capacity, so a visitor can take it as the number of bytes present
    // in `value`.
    if (status == 0) status = visit(copied > capacity ? capacity : copied);
    if (status != 0 && stopOnFailure) break;
  }
  // Every way out of the loop comes through here, so a fetched container is disposed after a
  // failure too.
  RZAtomContainerDispose(container);
  return status;
}

// A host handle that holds a copy of the bytes; 0 when the host gives none.
HostRef NewHandleWithBytes(const void *bytes, uint32_t byteCount) {
  const HostRef handle = HostNewHandle(byteCount, 0);
  if (handle != 0 && byteCount != 0) HostCopyBytes(bytes, HostHandleData(handle), byteCount);
  return handle;
}

}  // namespace

int16_t ReadMediaKeyLengthPrefixed(const char *keyName, uint32_t bufferSize, uint8_t *buffer) {
  if (keyName == nullptr || buffer == nullptr || bufferSize < 2) return kComponentParamErr;
  // One byte is set aside for the length, so a buffer of 2 takes one character and one of 256
  // takes 254. With the zeroed 256-byte buffers used below, the last byte therefore stays zero.
  const uint32_t capacity = bufferSize - 1 < 254 ? bufferSize - 1 : 254;
  // Every value is read; the last one read is the one that stays.
  return WalkMediaKeyValues(keyName, capacity, buffer + 1, false, [buffer](uint32_t copied) -> int16_t {
    buffer[0] = uint8_t(copied);
    return 0;
  });
}

int16_t ReadMediaKeyCString(const char *keyName, char *text) {
  if (text == nullptr) return kComponentParamErr;
  text[0] = '\0';
  uint8_t buffer[kMediaKeyBufferSize] = {};
  const int16_t status = ReadMediaKeyLengthPrefixed(keyName, sizeof buffer, buffer);
  if (status != 0) return status;
  // The host writes at most 254 characters and the zero into the 255 bytes.
  HostLengthPrefixedToCString(text, buffer);
  text[kMediaKeyTextSize - 1] = '\0';
  return 0;
}

int16_t ReadMediaKeyWords(const char *keyName, int *count, OptionWords words) {
  if (count == nullptr || words == nullptr) return kComponentParamErr;
  *count = 0;
  uint8_t buffer[kMediaKeyBufferSize] = {};
  const int16_t status = ReadMediaKeyLengthPrefixed(keyName, sizeof buffer, buffer);
  if (status != 0) return status;
  SplitOptionWords(reinterpret_cast<const char *>(buffer + 1), buffer[0], count, words);
  return 0;
}

int16_t ReadMediaKeyInteger(const char *keyName, int32_t *value) {
  if (value == nullptr) return kComponentParamErr;
  uint8_t buffer[kMediaKeyBufferSize] = {};
  const int16_t status = ReadMediaKeyLengthPrefixed(keyName, sizeof buffer, buffer);
  if (status != 0) return status;
  HostLengthPrefixedToNumber(buffer, value);
  return 0;
}

int16_t ReadMediaKeyDouble(const char *keyName, double *value) {
  if (value == nullptr) return kComponentParamErr;
  char text[kMediaKeyTextSize];
  const int16_t status = ReadMediaKeyCString(keyName, text);
  if (status != 0) return status;
  *value = std::strtod(text, nullptr);
  return 0;
}

int16_t CopyMediaKeyValues(const char *keyName) {
  if (keyName == nullptr) return kComponentParamErr;
  uint8_t value[254];
  // Unlike the length-prefixed reader, this walk stops at the first failure; values already added
  // to the key before it stay there.
  return WalkMediaKeyValues(keyName, sizeof value, value, true, [keyName, &value](uint32_t copied) -> int16_t {
    const HostRef handle = NewHandleWithBytes(value, copied);
    if (handle == 0) return kComponentMemFullErr;
    MediaKeyAddValue(keyName, 1, handle);
    HostDisposeHandle(handle);
    return 0;
  });
}

int16_t SetMediaKeyBytes(const char *keyName, const void *bytes, uint32_t byteCount) {
  // Null bytes are accepted with a count of 0, which stores an empty value.
  if (keyName == nullptr || (bytes == nullptr && byteCount != 0)) return kComponentParamErr;
  const HostRef handle = NewHandleWithBytes(bytes, byteCount);
  if (handle == 0) return kComponentMemFullErr;
  const int16_t status = MediaKeySetValue(keyName, 1, handle);
  HostDisposeHandle(handle);
  return status;
}

int16_t SetMediaKeyLengthPrefixed(const char *keyName, const uint8_t *text) {
  if (text == nullptr) return kComponentParamErr;
  // The length byte gives the count and is not stored itself. A null key name is left to the check
  // in SetMediaKeyBytes.
  return SetMediaKeyBytes(keyName, text + 1, text[0]);
}

int16_t SetMediaKeyCString(const char *keyName, const char *text) {
  if (keyName == nullptr || text == nullptr) return kComponentParamErr;
  uint8_t value[kMediaKeyBufferSize] = {};
  HostCStringToLengthPrefixed(text, value);
  return SetMediaKeyLengthPrefixed(keyName, value);
}

int32_t ClampNonReferenceFrames(int64_t count) {
  // The comparison is made in 64 bits, before narrowing: 4294967297 becomes 5, where a cast to 32
  // bits first would have made it 1.
  if (count < 0) return 0;
  return count > kMaxNonReferenceFrames ? kMaxNonReferenceFrames : int32_t(count);
}

namespace {

// The text's leading decimal integer, 0 without one; kept within i32.
int64_t LeadingInteger(const char *text) {
  // strtoll stops at its own limits on overflow, so text of any length ends within the bounds
  // below: "99999999999" gives 2147483647 and "abc" gives 0.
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
  // Reached only when the key was read, so a name that is not in the table selects usage 0, while
  // an absent key keeps the earlier usage. The comparison is case-sensitive.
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
  // "3" is stored as 3, "12" as 5, and "-3" or text without a number as 0.
  glob->numberOfNonReferenceFrames = ClampNonReferenceFrames(LeadingInteger(text));
}

void ReadNumPartialSyncFramesFromMediaKey(JVTCompGlob *glob) {
  char text[kMediaKeyTextSize];
  if (glob == nullptr || ReadMediaKeyCString(kKeyNumPartialSyncFrames, text) != 0) return;
  // The cast loses nothing because LeadingInteger stays within 32 bits; no narrower range is
  // applied here, so a negative number is stored as such.
  glob->maxPartialSyncFrameInterval = int32_t(LeadingInteger(text));
}

void ReadEncodeAlphaFromMediaKey(JVTCompGlob *glob) {
  char text[kMediaKeyTextSize];
  if (glob == nullptr || ReadMediaKeyCString(kKeyEncodeAlpha, text) != 0) return;
  // A key that is present decides either way: every text other than these two, "YES" included,
  // turns alpha off.
  glob->encodeAlpha = (std::strcmp(text, "yes") == 0 || std::strcmp(text, "on") == 0) ? 1 : 0;
}

void ReadBufferingTypeFromMediaKey(jvtLibParams *params) {
  char text[kMediaKeyTextSize];
  if (params == nullptr || ReadMediaKeyCString(kKeyBufferingType, text) != 0) return;
  // Text that matches none of the four spellings, such as "Vbr", leaves the buffer model
  // unchanged.
  if (std::strcmp(text, "vbr") == 0 || std::strcmp(text, "VBR") == 0) params->bufferModel = 0;
  else if (std::strcmp(text, "SlidingWindow") == 0 || std::strcmp(text, "slidingwindow") == 0) params->bufferModel = 2;
}

void ReadBufferingSizeFromMediaKey(jvtLibParams *params) {
  if (params == nullptr) return;
  double seconds = 0.0;
  // The two keys are read independently, so either one may be set without the other.
  if (ReadMediaKeyDouble(kKeyBufferingSizeInSec, &seconds) == 0) params->cpbSizeInSecOfPlaybackTime = seconds;
  int32_t average = 0;
  if (ReadMediaKeyInteger(kKeyBufferingAvgBps, &average) == 0)
    params->cpbMaxSustainableTransmissionBandWidthInBitPerSec = uint32_t(average);
}

void ReadBufferingWindowFromMediaKey(jvtLibParams *params) {
  if (params == nullptr) return;
  int32_t average = 0;
  // The average rate is needed for everything below; without it neither field changes.
  if (ReadMediaKeyInteger(kKeyBufferingAvgBps, &average) != 0) return;
  params->cpbMaxSustainableTransmissionBandWidthInBitPerSec = uint32_t(average);
  double window = 0.0;
  int32_t maximum = 0;
  // The test for an average above 0 guards the division. The rate has been stored by now, so a
  // missing window or maximum leaves only the buffer size as it was.
  if (average > 0 && ReadMediaKeyDouble(kKeyWindowSizeInSec, &window) == 0 &&
      ReadMediaKeyInteger(kKeyBufferingMaxBps, &maximum) == 0) {
    // Subtracting as unsigned avoids signed overflow. With an average of 1000000, a maximum of
    // 1500000 and a window of 2 seconds, the excess is 500000 and the size 500000 * 2 / 1000000 =
    // 1 second.
    const int32_t excess = int32_t(uint32_t(maximum) - uint32_t(average));
    params->cpbSizeInSecOfPlaybackTime = double(excess) * window / double(average);
  }
}

namespace {

// memcpy keeps the machine's byte order and puts no alignment demand on the address.
void PutNative16(uint8_t *at, int16_t v) { std::memcpy(at, &v, 2); }
void PutNative32(uint8_t *at, int32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

int32_t SetImportedDescriptionName(uint32_t codecType, int16_t width, int16_t height, HostRef description) {
  constexpr int32_t kDescriptionSize = 86;
  if (description == 0 || HostHandleGetSize(description) < kDescriptionSize) return kComponentParamErr;
  uint8_t *d = HostHandleData(description);
  // The fields are written at fixed offsets, the last ending at byte 86, which is why the size is
  // checked first. Bytes 8 to 15 and 44 to 49 are not written and keep what the caller had there.
  PutNative32(d + 0, kDescriptionSize);
  PutNative32(d + 4, int32_t(codecType));
  PutNative16(d + 16, 1);
  PutNative16(d + 18, 0);
  PutNative32(d + 20, int32_t(FourCC('o', 'r', 'l', 'x')));
  PutNative32(d + 24, 512);
  PutNative32(d + 28, 512);
  PutNative16(d + 32, width);
  PutNative16(d + 34, height);
  PutNative32(d + 36, 0x480000);
  PutNative32(d + 40, 0x480000);
  static const char kName[32] = "Imported H.264 Video";  // zero bytes after the text
  // Copies all 32 bytes, filling offsets 50 to 81 up to the next field, so nothing of an earlier,
  // longer name remains.
  HostCopyBytes(kName, d + 50, sizeof kName);
  PutNative16(d + 82, 24);
  PutNative16(d + 84, -1);
  // 2.2 as a 16.16 fixed-point number, high byte first: 0x00023333 is 144179, and 144179 / 65536
  // is about 2.2. Spelling out the bytes makes their order independent of the machine, unlike the
  // fields above.
  static const uint8_t kGamma22[4] = {0x00, 0x02, 0x33, 0x33};
  HostRef gamma = 0;
  const int16_t status = HostNewHandleFromBytes(kGamma22, &gamma, sizeof kGamma22);
  // On this failure the description is already filled in and lacks only the extension.
  if (status != 0) return status;
  DRXImageDescriptionAddExtension(description, gamma, FourCC('g', 'a', 'm', 'a'));
  HostDisposeHandle(gamma);
  return 0;
}

int OptionTextNamesAFile(const char *text) {
  if (text == nullptr) return 0;
  OptionWords words;
  int count = 0;
  // This is the splitter that ParseText uses too, so words are cut here by the same rules as when
  // the options are parsed.
  SplitOptionWords(text, std::strlen(text), &count, words);
  // Whole words are compared: "-114" matches, "-1140" does not.
  for (int i = 0; i < count; i++) {
    for (const char *option : {"-09", "-mrc", "-114", "-encoderTraceFile"})
      if (std::strcmp(words[i], option) == 0) return 1;
  }
  return 0;
}

int AppendExtraParamsIfAny(char *text, size_t capacity) {
  char extra[kMediaKeyTextSize];
  if (text == nullptr || ReadMediaKeyCString(kKeyExtraParams, extra) != 0) return 0;
  // Checked before anything is appended, so refused options leave the caller's text untouched.
  if (OptionTextNamesAFile(extra)) return 0;
  return AppendExtraOptions(text, capacity, extra);
}
