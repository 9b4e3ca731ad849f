// Stand-in for the registry reads of the codec and the component. Values come
// from a registry file named by the environment variable JVT_REGISTRY_FILE
// (lines "ROOT\key\path|value name|value", ROOT being HKLM or HKCU), and, for
// the processor clock, from the kernel's processor information. Any user may
// point a process at such a file, so nothing read here may choose code that
// the process loads and runs.
#pragma once

#include <cstddef>
#include <cstdint>

enum PlatformRegistryRoot { kPlatformRootLocalMachine = 0, kPlatformRootCurrentUser = 1 };

// 0 on success, -1 when the key or value does not exist or is not a number.
int PlatformRegistryReadDword(PlatformRegistryRoot root, const char *key, const char *valueName, uint32_t *out);
// Copies a string value with its terminating zero; -1 when missing or when it
// does not fit into capacity bytes.
int PlatformRegistryReadString(PlatformRegistryRoot root, const char *key, const char *valueName, char *out,
                               size_t capacity);

// Test hook: read values from this file instead of the environment's (null
// goes back to the environment), and take the processor clock from it too.
void PlatformRegistry_SetFileForTest(const char *path);
