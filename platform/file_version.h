// Stand-in for the file version information of a shared library. A library
// publishes its fixed file version through the exported query named by
// kPlatformFileVersionQuery: int query(uint32_t *mostSignificant,
// uint32_t *leastSignificant), 0 on success, with major and minor in the high
// and low halves of the most significant word and the third and fourth parts
// in those of the least significant word.
#pragma once

#include <cstdint>

inline constexpr const char *kPlatformFileVersionQuery = "_FileVersionInfo";
using PlatformFileVersionQuery = int (*)(uint32_t *mostSignificant, uint32_t *leastSignificant);

// Reads the version of the library at `path`, which must already be loaded in
// the process: reading a version never loads a file. Returns false, with both
// words 0, when the library is not loaded or publishes no version.
bool PlatformReadFileVersion(const char *path, uint32_t *mostSignificant, uint32_t *leastSignificant);
