// The host's media keys as the compressor reads them: named values a client
// program sets in the host, each value a 'acky' atom of the key's container.
// Key names are handed to the host as zero-terminated texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/comp_glob.h"

// Value bytes a key read keeps: a length byte and at most 254 bytes.
constexpr uint32_t kMediaKeyBufferSize = 256;
constexpr size_t kMediaKeyTextSize = 255;

inline constexpr const char *kKeyCompressorUsage = "H264_CompressorUsage";
inline constexpr const char *kKeyNumNonReferenceFrames = "H264_NumNonReferenceFrames";
inline constexpr const char *kKeyNumPartialSyncFrames = "H264_NumPartialSyncFrames";
inline constexpr const char *kKeyEncodeAlpha = "encodeAlpha";
inline constexpr const char *kKeyExtraParams = "jvtExtraParamsStr";

// The key's last value as a length-prefixed text of at most bufferSize - 1
// bytes (and at most 254). 0; -1 when the key has no value; the host's error
// of fetching the container or of the last copy; -50 for a buffer under 2.
int16_t ReadMediaKeyLengthPrefixed(const char *keyName, uint32_t bufferSize, uint8_t *buffer);
// The same as a zero-terminated text in `text` (kMediaKeyTextSize bytes);
// "" on every failure.
int16_t ReadMediaKeyCString(const char *keyName, char *text);
// Stores the text as the key's only value. The host's status.
int16_t SetMediaKeyCString(const char *keyName, const char *text);

// The compressor's readers; an absent key leaves its field.
void ReadCompressorUsageFromMediaKey(JVTCompGlob *glob);
// Clamped to 0..5 like every other way in.
void ReadNumNonReferenceFramesFromMediaKey(JVTCompGlob *glob);
void ReadNumPartialSyncFramesFromMediaKey(JVTCompGlob *glob);
void ReadEncodeAlphaFromMediaKey(JVTCompGlob *glob);

// The client's extra options, appended when they fit. Extra options that name
// a file (the trace and multipass-cache file options) are refused whole: a
// client's text never chooses a path. 1 when appended.
int AppendExtraParamsIfAny(char *text, size_t capacity);
// 1 when the option text holds a word that names a file option.
int OptionTextNamesAFile(const char *text);

// Non-reference frames between reference frames that the encoder accepts.
constexpr int32_t kMaxNonReferenceFrames = 5;
int32_t ClampNonReferenceFrames(int64_t count);
