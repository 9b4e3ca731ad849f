// The host's folders, and where the host library is loaded from. The folders
// come from the library already in the process, the registry values of the
// host's key or the system's library folder; the library itself is loaded
// only from the folder of a library of its name already in the process or
// from the fixed folder set when the system was built, never from a folder
// that the registry (a file any user may point the process at) or the
// environment names. Every folder must be absolute, so that nothing is
// resolved against the working directory or a search path.
#include <cstring>

#include "host/host_binding.h"
#include "host/host_binding_internal.h"

static const HostLoaderOps &Os() { return HostBindingLoader(); }

static bool S_EndsInSeparator(const char *text, size_t length) { return length > 0 && text[length - 1] == '/'; }

// Copies an absolute folder into buffer with a '/' at its end; false (buffer
// untouched) when it is empty, relative or does not fit into size bytes.
static bool S_TakeFolder(const char *folder, char *buffer, size_t size) {
  if (!folder || folder[0] != '/') return false;
  const size_t length = std::strlen(folder);
  const size_t needed = length + (S_EndsInSeparator(folder, length) ? 0 : 1);
  if (needed + 1 > size) return false;
  std::memcpy(buffer, folder, length);
  if (needed > length) buffer[length] = '/';
  buffer[needed] = 0;
  return true;
}

void ReadRegistryString(const char *keyPath, const char *valueName, char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  // One byte is kept back for the separator.
  if (size < 2 || !Os().readRegistryString(keyPath, valueName, buffer, size - 1)) {
    buffer[0] = 0;
    return;
  }
  const size_t length = strnlen(buffer, size - 1);
  buffer[length] = 0;
  if (length > 0 && !S_EndsInSeparator(buffer, length)) {
    buffer[length] = '/';
    buffer[length + 1] = 0;
  }
}

// A registry folder of the host's key, taken when it is absolute (and, with
// mustExist, names an existing folder) and fits.
static bool S_TakeRegistryFolder(const char *valueName, bool mustExist, char *buffer, size_t size) {
  char value[kHostPathCapacity];
  ReadRegistryString(kHostRegistryKey, valueName, value, sizeof value);
  return value[0] && (!mustExist || Os().folderExists(value)) && S_TakeFolder(value, buffer, size);
}

// The system's library folder with its separator, when it fits into size.
static bool S_TakeSystemFolder(char *buffer, size_t size) {
  char raw[kHostPathCapacity];
  return Os().systemFolder(raw, sizeof raw) > 0 && S_TakeFolder(raw, buffer, size);
}

// The folder of a library of that file name already in the process.
static bool S_TakeLoadedFolder(const char *name, char *buffer, size_t size) {
  char candidate[kHostPathCapacity];
  const size_t nameLength = std::strlen(name);
  const size_t length = Os().loadedModulePath(name, candidate, sizeof candidate);
  if (length <= nameLength || length >= sizeof candidate) return false;
  candidate[length - nameLength] = 0;
  return S_TakeFolder(candidate, buffer, size);
}

int GetHostFolder(char *buffer, size_t size, uint32_t *out) {
  if (out) *out = 0;
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  const HostLoaderOps &os = Os();
  char candidate[kHostPathCapacity];
  if (S_TakeLoadedFolder(kHostLibraryFileName, buffer, size)) return 1;
  if (S_TakeRegistryFolder("RZSysDir", true, buffer, size)) return 1;
  if (S_TakeRegistryFolder("Morvatine.kvx folder", true, buffer, size)) return 1;
  if (S_TakeSystemFolder(candidate, sizeof candidate) && os.folderExists(candidate) &&
      S_TakeFolder(candidate, buffer, size))
    return 1;
  buffer[0] = 0;
  return 0;
}

size_t GetHostFolderLength(char *buffer, size_t size) {
  GetHostFolder(buffer, size, nullptr);
  return buffer && size ? std::strlen(buffer) : 0;
}

// The system folder with the host's own folder name below it.
static constexpr const char *kHostSubfolder = "Morvatine/";

size_t GetHostExtensionFolder(char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (S_TakeRegistryFolder("RZExtDir", false, buffer, size)) return std::strlen(buffer);
  const size_t subLength = std::strlen(kHostSubfolder);
  if (size <= subLength + 1) return 0;
  const size_t room = size - subLength < kHostPathCapacity ? size - subLength : kHostPathCapacity;
  char system[kHostPathCapacity] = {0};
  S_TakeSystemFolder(system, room);
  char host[kHostPathCapacity];
  if (GetHostFolderLength(host, room) == 0) return 0;
  std::strcpy(buffer, host);  // fits: host is shorter than room <= size
  if (std::strcmp(host, system) == 0) std::strcat(buffer, kHostSubfolder);
  return std::strlen(buffer);
}

size_t GetHostComponentsFolder(char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (S_TakeRegistryFolder("RZComponentsDir", false, buffer, size)) return std::strlen(buffer);
  char system[kHostPathCapacity];
  if (!S_TakeSystemFolder(system, sizeof system) || std::strlen(system) + std::strlen(kHostSubfolder) + 1 > size)
    return 0;
  std::strcpy(buffer, system);
  std::strcat(buffer, kHostSubfolder);
  return std::strlen(buffer);
}

size_t GetHostInstallDir(char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  return S_TakeRegistryFolder("InstallDir", false, buffer, size) ? std::strlen(buffer) : 0;
}

HostModule LoadHostLibrary(const char *name) {
  if (!name || !*name || std::strchr(name, '/')) return nullptr;  // a plain file name only
  const size_t nameLength = std::strlen(name);
  if (nameLength + 2 > kHostPathCapacity) return nullptr;
  const HostLoaderOps &os = Os();
  char path[kHostPathCapacity];
  const size_t room = kHostPathCapacity - nameLength;
  if (!S_TakeLoadedFolder(name, path, room)) {
    char fixed[kHostPathCapacity];
    if (os.hostLibraryFolder(fixed, sizeof fixed) == 0 || !S_TakeFolder(fixed, path, room)) return nullptr;
  }
  std::strcat(path, name);
  return os.loadLibrary(path);
}
