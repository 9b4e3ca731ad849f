// The compressor's raw-frame dump for debugging: source frames written as
// planar 4:2:0 into a file of a debug folder that a setting names. Nothing
// in the component calls it; a developer wires it in where a frame is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// "JVTComp_<date time>.yuv", the date in the form "Tue Mar  4 10:20:30 2008"
// with every blank and ':' an underscore. The length, 0 when it does not fit.
size_t YuvDumpFileName(const std::tm &when, char *name, size_t capacity);

// Opens a new dump file named for the present time inside `folder` into an
// empty slot; a slot that holds a file keeps it. The file is created, never
// opened where one (or a link) already is, and only its owner may read it.
// 0, -50 without a slot or a folder, or -1 when it cannot be created.
int32_t OpenYuvDumpFile(FILE **fileSlot, const char *folder);

// Appends one '2vuy' frame of `width` x `height` pixels, converted to planar
// 4:2:0, to the file; nothing without a file or for a frame whose size or
// rows are not usable.
void DumpFrameToYuvFile(const uint8_t *source, int32_t sourceRowBytes, int32_t width, int32_t height, FILE *file);
