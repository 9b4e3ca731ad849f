// Binding of the host library: the lazy binder that every stub runs while the
// host is not bound, the lookup of the three entry points, the version guard,
// the counted explicit initialisation and termination, and the search for the
// host's folders.
//
// Binding is all or nothing: the three entry slots are written together once
// all three names are found, and a module is never given back while the slots
// point into it and nothing else holds it. Binding and the module state are
// serialised by one lock, so concurrent first calls bind once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_abi.h"
#include "host/host_loader.h"

// The binder hook's first value: loads the host library when none is known,
// binds its entry points and, when it loaded the library itself and the host
// says its platform is already initialised, gives its own load back if
// another holder keeps the library in the process. Result not read.
int16_t LazyBindHost();
// 0 when all three entry points were found and bound; -2094 when one is
// missing, with no slot changed and the hook still set.
int16_t BindHostEntryPoints();
// Entry slots back to the default target, hook to BindHostEntryPoints.
void ResetHostBinding();
// 1 when the host library's file version is at least 7.0.2.0, else 0; worked
// out once and cached (not cached when the library cannot be loaded).
uint32_t HostRoutineAvailable(HostSelector selector);

// Counted explicit use of the host: 0, -2093 (library not loadable), -2094
// (entry point missing) or the host platform's own error.
int16_t HostInit(uint32_t flags);
void HostTerm();

// Loads the library of that plain file name from the folder of a library of
// its name already in the process, else from the fixed folder set when the
// system was built; null when neither holds it.
HostModule LoadHostLibrary(const char *name);

// Both words 0 first; then the file's fixed version words when it has them.
void HostReadFileVersion(const char *path, uint32_t *mostSignificant, uint32_t *leastSignificant);
// Major, minor, third and fourth part, 8 bits each from the high byte down.
uint32_t HostPackVersion(uint32_t mostSignificant, uint32_t leastSignificant);
// The guard's test: the four 16-bit parts compared in order against 7.0.2.0.
bool HostVersionIsSufficient(uint32_t mostSignificant, uint32_t leastSignificant);

// Folder search. Folders end in '/'; only absolute folders are taken.
// 1 when a folder was found, else 0 with an empty buffer. `out`, when given,
// is only set to 0.
int GetHostFolder(char *buffer, size_t size, uint32_t *out);
size_t GetHostFolderLength(char *buffer, size_t size);
size_t GetHostExtensionFolder(char *buffer, size_t size);
size_t GetHostComponentsFolder(char *buffer, size_t size);
size_t GetHostInstallDir(char *buffer, size_t size);
// The value with a '/' appended when it lacks one, or the empty string.
void ReadRegistryString(const char *keyPath, const char *valueName, char *buffer, size_t size);

inline constexpr const char *kHostRegistryKey = "Software\\Orlix\\Morvatine";
inline constexpr size_t kHostPathCapacity = 4096;

// Test hook: the state at process start (slots, module forgotten after being
// given back, cached guard answer, use count).
void HostBinding_ResetForTest();
