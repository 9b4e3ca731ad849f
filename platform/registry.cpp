#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static std::string gTestFile;
static bool gUseTestFile = false;

void PlatformRegistry_SetFileForTest(const char *path) {
  gUseTestFile = path != nullptr;
  gTestFile = path ? path : "";
}

static const char *RootName(PlatformRegistryRoot root) {
  return root == kPlatformRootLocalMachine ? "HKLM" : "HKCU";
}

// Looks the value up in the registry file; true when found.
static bool LookUp(PlatformRegistryRoot root, const char *key, const char *valueName, std::string *value) {
  const char *path = gUseTestFile ? gTestFile.c_str() : std::getenv("JVT_REGISTRY_FILE");
  if (!path || !*path) return false;
  FILE *file = std::fopen(path, "r");
  if (!file) return false;
  std::string wanted = std::string(RootName(root)) + "\\" + key + "|" + valueName + "|";
  char line[1024];
  bool found = false;
  while (std::fgets(line, sizeof line, file)) {
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (std::strncmp(line, wanted.c_str(), wanted.size()) == 0) {
      *value = line + wanted.size();
      found = true;
      break;
    }
  }
  std::fclose(file);
  return found;
}

static bool ParseDword(const std::string &text, uint32_t *out) {
  if (text.empty()) return false;
  char *end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != 0 || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The processor clock as the kernel reports it for the first processor.
static bool ReadCpuInfoMHz(uint32_t *out) {
  FILE *file = std::fopen("/proc/cpuinfo", "r");
  if (!file) return false;
  char line[512];
  bool found = false;
  while (std::fgets(line, sizeof line, file)) {
    if (std::strncmp(line, "cpu MHz", 7) == 0) {
      const char *colon = std::strchr(line, ':');
      if (colon) {
        double mhz = std::strtod(colon + 1, nullptr);
        if (mhz > 0 && mhz < 4294967295.0) {
          *out = static_cast<uint32_t>(mhz);
          found = true;
        }
      }
      break;
    }
  }
  std::fclose(file);
  return found;
}

int PlatformRegistryReadDword(PlatformRegistryRoot root, const char *key, const char *valueName, uint32_t *out) {
  if (!key || !valueName || !out) return -1;
  std::string text;
  if (LookUp(root, key, valueName, &text)) return ParseDword(text, out) ? 0 : -1;
  if (!gUseTestFile && root == kPlatformRootLocalMachine &&
      std::strcmp(key, "Hardware\\Description\\System\\CentralProcessor\\0") == 0 &&
      std::strcmp(valueName, "~MHz") == 0)
    return ReadCpuInfoMHz(out) ? 0 : -1;
  return -1;
}

int PlatformRegistryReadString(PlatformRegistryRoot root, const char *key, const char *valueName, char *out,
                               size_t capacity) {
  if (!key || !valueName || !out || capacity == 0) return -1;
  std::string text;
  if (!LookUp(root, key, valueName, &text) || text.size() + 1 > capacity) return -1;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}
