// Services of the library that its users share with it: 16-byte aligned
// blocks, the processor queries and the creation of debug dump files.
#pragma once

#include <cstddef>
#include <cstdio>

// A block aligned to 16 bytes (zeroed by AlignedCalloc16), or null; released
// with AlignedFree16, which ignores null.
void *AlignedAlloc16(size_t size);
void *AlignedCalloc16(size_t size);
void AlignedFree16(void *block);

int GetCpuArchitecture();
int GetNumberOfProcessors();
int GetCpuMHz();  // 0 when the clock cannot be read
int IsSSE2Supported();

// A new file at path, open for binary writing: made only when nothing stands
// at path (an existing file is neither opened nor truncated, a symbolic link
// is never followed), readable and writable by its owner alone. Null when it
// cannot be made.
FILE *CreateNewFileForWriting(const char *path);
