/*
 * Wraps the dynamic loader and a few path lookups. Handles come from the load call and go back
 * through the free call, while the search for a loaded library walks the loader's list and takes
 * no handle. Paths are copied whole or not at all, with 0 as the failure answer.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>

PlatformModule PlatformLoadLibrary(const char *path) {
  if (!path || path[0] != '/') return nullptr;
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void PlatformFreeLibrary(PlatformModule module) {
  if (module) dlclose(module);
}

void *PlatformFindSymbol(PlatformModule module, const char *name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

// Copies text with its terminating zero when it fits; its length, else 0.
static size_t CopyWhole(const char *text, char *buffer, size_t capacity) {
  if (!text || !buffer) return 0;
  const size_t length = std::strlen(text);
  // The terminating zero needs room too: the nine characters of "/usr/lib/" take a capacity of 10.
  if (length == 0 || length + 1 > capacity) return 0;
  std::memcpy(buffer, text, length + 1);
  return length;
}

size_t PlatformModuleFileName(PlatformModule module, char *buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = 0;
  if (!module) return 0;
  struct link_map *map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
  return CopyWhole(map->l_name, buffer, capacity);
}

namespace {
struct LoadedSearch {
  const char *fileName;
  char *buffer;
  size_t capacity;
  size_t length;
};
}  // namespace

static int S_VisitLoaded(struct dl_phdr_info *info, size_t, void *data) {
  auto *search = static_cast<LoadedSearch *>(data);
  const char *path = info->dlpi_name;
  // The main program is usually listed with an empty name, so it is passed over.
  if (!path || !*path) return 0;
  const char *slash = std::strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  if (std::strcmp(name, search->fileName) != 0) return 0;
  search->length = CopyWhole(path, search->buffer, search->capacity);
  // A nonzero result ends the walk at the first match, even if its path did not fit and the length
  // is 0.
  return 1;
}

size_t PlatformLoadedModulePath(const char *fileName, char *buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = 0;
  if (!fileName || !*fileName || !buffer) return 0;
  LoadedSearch search{fileName, buffer, capacity, 0};
  dl_iterate_phdr(S_VisitLoaded, &search);
  return search.length;
}

bool PlatformFolderExists(const char *path) {
  struct stat info;
  return path && *path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

size_t PlatformSystemFolder(char *buffer, size_t capacity) {
  if (buffer && capacity) buffer[0] = 0;
  return CopyWhole("/usr/lib/", buffer, capacity);
}
