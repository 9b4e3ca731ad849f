// Stand-in for the module services of the host binding: loading a shared
// library, looking up its symbols, its file name, the libraries already in the
// process, and the folder tests that the host-folder search makes.
#pragma once

#include <cstddef>

using PlatformModule = void *;

// Loads the shared library at `path`, which must be absolute: a relative path
// would be resolved against the working directory, and a bare file name
// through the loader's search path, neither of which a caller controls.
// Null when the path is not absolute or the library cannot be loaded.
PlatformModule PlatformLoadLibrary(const char *path);
void PlatformFreeLibrary(PlatformModule module);
void *PlatformFindSymbol(PlatformModule module, const char *name);

// The path from which `module` was loaded, with its terminating zero, into
// buffer (capacity bytes); the length, or 0 when it is unknown or does not fit.
size_t PlatformModuleFileName(PlatformModule module, char *buffer, size_t capacity);

// The path of a library already loaded in the process whose file name (the
// part after the last '/') is `fileName`; the length, or 0 when none is loaded
// or the path does not fit. No reference is taken.
size_t PlatformLoadedModulePath(const char *fileName, char *buffer, size_t capacity);

// True when `path` names an existing folder.
bool PlatformFolderExists(const char *path);

// The system's library folder, ending in '/'; the length, or 0 when it does
// not fit.
size_t PlatformSystemFolder(char *buffer, size_t capacity);
