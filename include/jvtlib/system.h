// Services of the library that its users share with it: 16-byte aligned
// blocks and the processor queries.
#pragma once

#include <cstddef>

// A block aligned to 16 bytes (zeroed by AlignedCalloc16), or null; released
// with AlignedFree16, which ignores null.
void *AlignedAlloc16(size_t size);
void *AlignedCalloc16(size_t size);
void AlignedFree16(void *block);

int GetCpuArchitecture();
int GetNumberOfProcessors();
int GetCpuMHz();  // 0 when the clock cannot be read
int IsSSE2Supported();
