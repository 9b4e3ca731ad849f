// Pass data of multipass encoding: each picture of an analysing pass kept
// with the host's multipass storage, by its decode-order index, and the
// share of the remaining work that a pass stands for.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"
#include "jvtlib/encoder.h"

// Kinds of pass data of a picture.
constexpr uint32_t kPassDataBytes = 0;
constexpr uint32_t kPassDataInfo = 1;

// The stored value is the payload's length (u32, little-endian) and the
// payload. The host's status, or -108 when the data object cannot be made.
int32_t StorePassDataForFrame(HostRef storage, int64_t key, uint32_t kind, uint32_t length, const uint8_t *payload);
// Copies a stored payload of at most `capacity` bytes; *length is 0 when
// none is stored, or the stored one is shorter than its length word says or
// longer than the destination. 0.
int32_t FetchPassDataForFrame(HostRef storage, int64_t key, uint32_t kind, uint32_t capacity, uint32_t *length,
                              uint8_t *destination);
// Kind 0, then (when that was stored) kind 1.
int32_t StoreFramePassData(HostRef storage, int32_t decodeOrderIndex, uint32_t byteCount, const uint8_t *bytes,
                           uint32_t infoSize, const uint8_t *info);
// Either destination may be null (its count is then 0). 0.
int32_t GetPerFrameCachedData(HostRef storage, int32_t decodeOrderIndex, uint32_t byteCapacity, uint32_t *byteCount,
                              uint32_t *infoSize, uint8_t *info, uint8_t *bytes);
// Removes the picture's source frame from the queue. 0, or -50 for an info
// size of 0.
int32_t ReleaseAFrame(JVTCompGlob *glob, const uint8_t *info, uint32_t infoSize, HostRef *released);
// The weight of the first kind of pass still to come (prepass, fast, slow,
// output) over the weighted sum of all passes to come; 1.0 when none is
// left. The record's fourth count is the output pass. 0.
int32_t ComputeWeightedRateScale(const JVTLibCompProgressStatus *progress, float *scale);

// The library's pass type of the pass that replays the stored pictures.
constexpr uint8_t kPassTypeOutput = 127;

// Pass-mode flags of the host.
constexpr uint32_t kPassModeOutputsFrames = 0x1;   // the pass emits the encoded frames
constexpr uint32_t kPassModeNoSourceFrames = 0x2;  // the next pass reads no source pixels
constexpr uint32_t kPassModeSkipEncoding = 0x20;
constexpr uint32_t kPassModeBeforeEncoder = 0x10;
// Answers of the between-passes request.
constexpr uint32_t kNextPassEncode = 0x1c;
constexpr uint32_t kNextPassCountAgain = 0x16;
constexpr uint32_t kNextPassNone = 0x0d;
constexpr uint32_t kNextPassOutput = 0x0b;

// Selector 58: starts a pass (the first creates the encoder). The status.
int32_t JVTCompBeginPass(JVTCompGlob *glob, uint32_t passModeFlags, uint32_t flags, HostRef storage);
// Selector 59: drains the encoder and lets go of the frames still queued.
int32_t JVTCompEndPass(JVTCompGlob *glob, uint32_t flags);
// Selector 60: the pass-mode flags of the next pass; *done is 1 once they
// are written.
int32_t JVTCompProcessBetweenPasses(JVTCompGlob *glob, HostRef storage, uint8_t *done, uint32_t *next);
