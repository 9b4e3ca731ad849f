// The host's media keys as the compressor reads them: named values a client
// program sets in the host, each value a 'acky' atom of the key's container.
// Key names are handed to the host as zero-terminated texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/comp_glob.h"
#include "component/usage_presets.h"
#include "jvtlib/params.h"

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
// The key's last value split into option words (at most 64 of 63
// characters) over exactly its length. 0, or the read's status.
int16_t ReadMediaKeyWords(const char *keyName, int *count, OptionWords words);
// Store a value as the key's only value: raw bytes, a length-prefixed text's
// characters, or a zero-terminated text of at most 255 characters. The
// host's status; -108 when the host gives no handle for the value.
int16_t SetMediaKeyBytes(const char *keyName, const void *bytes, uint32_t byteCount);
int16_t SetMediaKeyLengthPrefixed(const char *keyName, const uint8_t *text);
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

// The key's value as a number: decimal text through the host, or the
// standard text-to-double conversion. 0, or the read's status.
int16_t ReadMediaKeyInteger(const char *keyName, int32_t *value);
int16_t ReadMediaKeyDouble(const char *keyName, double *value);
// Adds a copy of each of the key's values (at most 254 bytes each) to the key.
// 0, -1 when the key has no value, or the host's error.
int16_t CopyMediaKeyValues(const char *keyName);

inline constexpr const char *kKeyBufferingType = "jvtBufferingType";
inline constexpr const char *kKeyBufferingSizeInSec = "jvtBufferingSizeInSec";
inline constexpr const char *kKeyBufferingAvgBps = "jvtBufferingAvgBps";
inline constexpr const char *kKeyWindowSizeInSec = "jvtWindowSizeInSec";
inline constexpr const char *kKeyBufferingMaxBps = "jvtBufferingMaxBps";

// The buffer model from the client's keys: "vbr"/"VBR" 0, "SlidingWindow" /
// "slidingwindow" 2; the buffer size and rate of model 0; the sliding window's
// size of model 2. An absent key leaves its field.
void ReadBufferingTypeFromMediaKey(jvtLibParams *params);
void ReadBufferingSizeFromMediaKey(jvtLibParams *params);
void ReadBufferingWindowFromMediaKey(jvtLibParams *params);

// Fills the host's 86-byte image description behind `description` as an
// imported H.264 picture of the size and adds the 2.2 'gama' extension. The
// status of making the extension's handle, or -50 for a description under 86
// bytes.
int32_t SetImportedDescriptionName(uint32_t codecType, int16_t width, int16_t height, HostRef description);

// Non-reference frames between reference frames that the encoder accepts.
constexpr int32_t kMaxNonReferenceFrames = 5;
int32_t ClampNonReferenceFrames(int64_t count);
