// The compressor's source frames: the queue that keeps every submitted frame
// retained until its encoded picture has left, the match of an encoded
// picture to its frame by display time, and the reading of a frame's pixels
// into the library's source record.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"
#include "jvtlib/decoder.h"

constexpr uint32_t kPixelFormat2vuy = 0x32767579;  // '2vuy'
// 32-bit pixels of four bytes: alpha, R, G, B.
constexpr uint32_t kPixelFormat32ARGB = 32;

// Locks the frame's pixel buffer and fills the video record (and, with an
// alpha encoder, the alpha record from plane 1). The buffer must be the
// session's size with rows of at least 2 bytes a pixel; a buffer without the
// padding to whole macroblocks is copied into the instance's padded buffer,
// edges replicated. A buffer of 32-bit pixels (4 bytes a pixel in its rows)
// is converted into that buffer through planar 4:2:0 with the instance's
// gamma tables, which hold the source gamma (ReadSourceGamma, read from the
// buffer of every frame that is taken, once its size is checked).
// 0 with the buffer locked; -50 (buffer unlocked) for a buffer of another
// size or without pixels, -108 when the padded copy, the conversion's
// buffers or its tables cannot be allocated.
int32_t ReadSourceFrame(JVTCompGlob *glob, uint32_t lastFrame, HostRef sourceFrame, PixelData *video,
                        PixelData *alpha);
// Whether ReadSourceFrame would take the frame's pixels as far as their
// geometry decides: 0, or -50 for a buffer of another size or without
// pixels. The buffer is locked only while it is looked at.
int32_t CheckSourceFrame(JVTCompGlob *glob, HostRef sourceFrame);
// The gamma level that a source frame's buffer carries as a number
// attachment above 0 becomes the session's source gamma. No attachment,
// another kind of object, a number not above 0, or no key object to look the
// attachment up with (a host too old to make one) leaves it.
void ReadSourceGamma(JVTCompGlob *glob, HostRef pixelBuffer);
// Unlocks the pixel buffer of a frame that ReadSourceFrame locked.
void UnlockSourceFrame(HostRef sourceFrame);

// 0, or -50 when the queue is full (the frame is neither retained nor
// queued).
int32_t AddFrameToQueue(JVTCompGlob *glob, HostRef sourceFrame);
// The queued frame whose display time equals `time` (sign-extended), else the
// one whose low 32 bits lie nearest (the earliest slot on a tie); 0 when the
// queue is empty.
HostRef FindQueuedFrameByTime(JVTCompGlob *glob, int32_t time);
bool IsFrameInQueue(const JVTCompGlob *glob, HostRef sourceFrame);
// Releases the frame and closes the gap; nothing for a frame not queued.
void RemoveFrameFromQueue(JVTCompGlob *glob, HostRef sourceFrame);
// Releases every queued frame.
void FlushFrameQueue(JVTCompGlob *glob);
// Empties the slots without releasing.
void ClearFrameQueueSlots(JVTCompGlob *glob);

// '2vuy' rows to planar 4:2:0 (Y, then Cb, then Cr, packed): chroma row c
// comes from source row 2c for even c, 2c + 1 for odd c.
void Convert2vuyToPlanar(const uint8_t *source, int32_t sourceRowBytes, int32_t width, int32_t height,
                         uint8_t *destination, int32_t mode);

// Planar 4:2:0 to '2vuy' rows of `width` pixels (an odd width ends in a
// whole group whose second luma comes from the next column): luma into the
// odd bytes, Cb and Cr of chroma row r / 2 into bytes 0 and 2 of each group
// of row r.
void ConvertPlanarTo2vuy(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint32_t lumaRowBytes,
                         uint32_t chromaRowBytes, uint32_t width, uint32_t height, uint8_t *destination,
                         uint32_t destinationRowBytes);
