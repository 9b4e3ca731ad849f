/*
 * Asks a library already in the process for its version through its exported query, and reports
 * zeros when any step fails.
 */
#include "platform/file_version.h"

#include <dlfcn.h>

bool PlatformReadFileVersion(const char *path, uint32_t *mostSignificant, uint32_t *leastSignificant) {
  uint32_t ms = 0, ls = 0;
  bool found = false;
  if (path && path[0] == '/') {
    if (void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
      auto query = reinterpret_cast<PlatformFileVersionQuery>(dlsym(module, kPlatformFileVersionQuery));
      found = query && query(&ms, &ls) == 0;
      if (!found) ms = ls = 0;
      // A successful RTLD_NOLOAD open still adds a reference, dropped here.
      dlclose(module);
    }
  }
  if (mostSignificant) *mostSignificant = ms;
  if (leastSignificant) *leastSignificant = ls;
  return found;
}
