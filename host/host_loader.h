// The operating-system services the host binding stands on, as one table so
// that tests can put a fake in place of the real library loader, symbol
// lookup, file version, registry and folder tests.
#pragma once

#include <cstddef>
#include <cstdint>

using HostModule = void *;

struct HostLoaderOps {
  // Loads the library at an absolute path; null on failure.
  HostModule (*loadLibrary)(const char *path);
  void (*freeLibrary)(HostModule module);
  void *(*findSymbol)(HostModule module, const char *name);
  // The path a module was loaded from; its length, 0 when unknown.
  size_t (*moduleFileName)(HostModule module, char *buffer, size_t capacity);
  // The path of a library of that file name already in the process, taking
  // no reference; its length, 0 when none.
  size_t (*loadedModulePath)(const char *fileName, char *buffer, size_t capacity);
  // The fixed file version words of a loaded library; both 0 when unknown.
  void (*readFileVersion)(const char *path, uint32_t *mostSignificant, uint32_t *leastSignificant);
  // A string value under the host's key of the local machine; true when it
  // exists and fits with its terminating zero.
  bool (*readRegistryString)(const char *key, const char *valueName, char *buffer, size_t capacity);
  bool (*folderExists)(const char *path);
  // The system's library folder; its length, 0 when none.
  size_t (*systemFolder)(char *buffer, size_t capacity);
  // The fixed folder the host library is loaded from, set when the system
  // was built; its length, 0 when none.
  size_t (*hostLibraryFolder)(char *buffer, size_t capacity);
};

// The services of the platform layer.
const HostLoaderOps &HostRealLoader();

// Test hook: the binding uses `ops` from now on (null goes back to the real
// services). Call it only while no other thread makes host calls.
void HostBinding_SetLoaderForTest(const HostLoaderOps *ops);
// Test hook: the real services load the host library from this absolute
// folder instead of the one set at build time (null goes back to that one).
void HostBinding_SetLibraryFolderForTest(const char *folder);
