/*
 * Answers registry reads by scanning a text file afresh at each call. Both read routines build on
 * the same lookup, which takes the path from the test hook if one is set and from the environment
 * otherwise. Numbers are parsed from the text found, and the processor clock alone has a second
 * source in the kernel's report.
 */
#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Fixed buffers only: a registry read must not fail by running out of memory.
static char gTestFile[4096];
static bool gUseTestFile = false;

void PlatformRegistry_SetFileForTest(const char *path) {
  // An empty path still counts as a test file: every lookup then fails and the environment is not
  // consulted.
  gUseTestFile = path != nullptr;
  gTestFile[0] = 0;
  if (path) std::snprintf(gTestFile, sizeof gTestFile, "%s", path);
}

static const char *RootName(PlatformRegistryRoot root) {
  return root == kPlatformRootLocalMachine ? "HKLM" : "HKCU";
}

// Looks the value up in the registry file and copies it into value (at most
// capacity bytes with the terminating zero); true when found and it fits.
static bool LookUp(PlatformRegistryRoot root, const char *key, const char *valueName, char *value, size_t capacity) {
  const char *path = gUseTestFile ? gTestFile : std::getenv("JVT_REGISTRY_FILE");
  if (!path || !*path) return false;
  char wanted[1024];
  // The closing bar is part of the prefix, so a value name cannot match a longer one that begins
  // with it.
  const int n = std::snprintf(wanted, sizeof wanted, "%s\\%s|%s|", RootName(root), key, valueName);
  if (n < 0 || static_cast<size_t>(n) >= sizeof wanted) return false;
  FILE *file = std::fopen(path, "r");
  if (!file) return false;
  char line[2048];
  bool found = false;
  while (std::fgets(line, sizeof line, file)) {
    size_t len = std::strlen(line);
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    if (std::strncmp(line, wanted, static_cast<size_t>(n)) == 0) {
      const char *text = line + n;
      if (std::strlen(text) + 1 <= capacity) {
        std::memcpy(value, text, std::strlen(text) + 1);
        found = true;
      }
      // The first matching line decides, even when its value is too long and counts as missing.
      break;
    }
  }
  std::fclose(file);
  return found;
}

static bool ParseDword(const char *text, uint32_t *out) {
  // Without this test empty text would parse as 0.
  if (!*text) return false;
  char *end = nullptr;
  // Base 0 follows the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
  unsigned long long v = std::strtoull(text, &end, 0);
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
        // Keeps the conversion below in range; it drops the fraction, so 2399.98 becomes 2399.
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
  char text[64];
  // A value that is present but not a number fails here and does not fall through to the kernel's
  // clock.
  if (LookUp(root, key, valueName, text, sizeof text)) return ParseDword(text, out) ? 0 : -1;
  if (!gUseTestFile && root == kPlatformRootLocalMachine &&
      std::strcmp(key, "Hardware\\Description\\System\\CentralProcessor\\0") == 0 &&
      std::strcmp(valueName, "~MHz") == 0)
    return ReadCpuInfoMHz(out) ? 0 : -1;
  return -1;
}

int PlatformRegistryReadString(PlatformRegistryRoot root, const char *key, const char *valueName, char *out,
                               size_t capacity) {
  if (!key || !valueName || !out || capacity == 0) return -1;
  return LookUp(root, key, valueName, out, capacity) ? 0 : -1;
}
