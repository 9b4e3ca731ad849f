/*
 * Lets the binding run without a real library: a table of loader callbacks answers from one global
 * record and writes what it was asked back into it. S_Load hands out a fake handle, S_FindSymbol
 * turns entry names into the fake entry functions, and calls through those land in the same
 * record. The callbacks and entries take the record's lock, which is not recursive, so none may
 * call another while holding it. Until Reset() runs the library counts as absent.
 */
#include "tests/host/support/fake_host.h"

#include <cstring>

#include "host/platform_routines.h"
#include "host/pixel_buffer_routines.h"

FakeHost gFake;

static int gFakeModule;  // its address is the fake module handle

// Sets every field, so nothing a previous test changed or recorded carries over.
void FakeHost::Reset() {
  std::lock_guard<std::mutex> guard(lock);
  libraryPath = "/fake/host/Morvatine.kvx";
  libraryPresent = true;
  lacks[0] = lacks[1] = lacks[2] = false;
  versionMs = 0x00070000;
  versionLs = 0x00020000;
  hidesFileName = false;
  loadedInProcess.clear();
  registry = {{"RZSysDir", "/fake/host"}};
  folders = {"/fake/host"};
  systemFolder = "/fake/system/";
  libraryFolder = "/fake/host";
  isInitializedAnswer = 0;
  initializeAnswer = 0;
  loadAttempts.clear();
  lookups.clear();
  loads = frees = versionReads = 0;
  dispatches.clear();
  withStorageCalls = callComponentCalls = 0;
}

// Takes the lock itself, so the caller must not hold it.
int FakeHost::DispatchCount(HostSelector selector) {
  std::lock_guard<std::mutex> guard(lock);
  int n = 0;
  for (const FakeDispatch &d : dispatches) n += d.selector == selector;
  return n;
}

// Records the call before answering it. The arguments are copied because the caller's array need
// not outlive the call.
static HostResult S_Dispatcher(HostSelector selector, const HostWord *args, size_t count) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  gFake.dispatches.push_back({selector, std::vector<HostWord>(args, args + count)});
  switch (selector) {
    case kHostSelector_PlatformIsInitialized: return gFake.isInitializedAnswer;
    case kHostSelector_PlatformInitialize: return gFake.initializeAnswer;
    // The result travels through the address in the first argument. A stub that returns the slot
    // yields 0x77, while one that returns the dispatcher's own answer yields 0.
    case kHostSelector_PixelBufferLock:
      *reinterpret_cast<uint32_t *>(args[0]) = 0x77;
      return 0;
    // The answer carries the selector below a set bit 32, so it shows which routine was reached
    // and whether the result was cut to 32 bits.
    default: return FakeAnswer(selector);
  }
}

static HostResult S_CallComponent(const HostWord *, size_t) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  ++gFake.callComponentCalls;
  return 0x1001;
}

static HostResult S_WithStorage(void *storage, const ComponentParamBlock *block, ComponentHandlerAdapter handler) {
  {
    // The lock is held for the count alone: the handler is test code that may call back into the
    // fake, which would deadlock.
    std::lock_guard<std::mutex> guard(gFake.lock);
    ++gFake.withStorageCalls;
  }
  // Widens without sign extension: a handler's -1 becomes 0xFFFFFFFF.
  return static_cast<uint32_t>(handler(storage, block->params));
}

static HostModule S_Load(const char *path) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  // Noted before the outcome is known, so that failed attempts are listed too.
  gFake.loadAttempts.push_back(path);
  // The path must match character for character; a doubled '/' already fails.
  if (!gFake.libraryPresent || gFake.libraryPath != path) return nullptr;
  ++gFake.loads;
  // Every load returns the same handle, so a test checks balance by comparing loads with frees.
  return &gFakeModule;
}

static void S_Free(HostModule module) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  if (module == &gFakeModule) ++gFake.frees;
}

static void *S_FindSymbol(HostModule module, const char *name) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  // Names are kept in the order asked, including those answered with null.
  gFake.lookups.push_back(name);
  if (module != &gFakeModule) return nullptr;
  if (std::strcmp(name, kHostEntry_CallComponentFunctionWithStorage) == 0)
    return gFake.lacks[0] ? nullptr : reinterpret_cast<void *>(&S_WithStorage);
  if (std::strcmp(name, kHostEntry_CallComponent) == 0)
    return gFake.lacks[1] ? nullptr : reinterpret_cast<void *>(&S_CallComponent);
  if (std::strcmp(name, kHostEntry_Dispatcher) == 0)
    return gFake.lacks[2] ? nullptr : reinterpret_cast<void *>(&S_Dispatcher);
  return nullptr;
}

// Returns the length without the terminator, or 0 with the buffer untouched when the text is empty
// or does not fit: "/fake/host" has 10 characters and needs 11 bytes. The caller holds the lock.
static size_t S_CopyOut(const std::string &text, char *buffer, size_t capacity) {
  if (text.empty() || text.size() + 1 > capacity) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return text.size();
}

static size_t S_ModuleFileName(HostModule module, char *buffer, size_t capacity) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  if (module != &gFakeModule || gFake.hidesFileName) return 0;
  return S_CopyOut(gFake.libraryPath, buffer, capacity);
}

// The name asked for is ignored; loadedInProcess answers for any library.
static size_t S_LoadedModulePath(const char *, char *buffer, size_t capacity) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  return S_CopyOut(gFake.loadedInProcess, buffer, capacity);
}

static void S_ReadFileVersion(const char *path, uint32_t *ms, uint32_t *ls) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  ++gFake.versionReads;
  // For another path the read is counted but the outputs stay as they were, so the caller must set
  // them beforehand.
  if (gFake.libraryPath != path) return;
  *ms = gFake.versionMs;
  *ls = gFake.versionLs;
}

static bool S_ReadRegistry(const char *key, const char *valueName, char *buffer, size_t capacity) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  if (std::strcmp(key, "Software\\Orlix\\Morvatine") != 0) return false;
  auto it = gFake.registry.find(valueName);
  // A value too long for the buffer is reported like a missing one.
  if (it == gFake.registry.end() || it->second.size() + 1 > capacity) return false;
  std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
  return true;
}

static bool S_FolderExists(const char *path) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  // The set holds names without a trailing '/', so "/fake/host/" is looked up as "/fake/host"; the
  // size test keeps the root "/" intact.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return gFake.folders.count(folder) > 0;
}

static size_t S_SystemFolder(char *buffer, size_t capacity) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  return S_CopyOut(gFake.systemFolder, buffer, capacity);
}

static size_t S_LibraryFolder(char *buffer, size_t capacity) {
  std::lock_guard<std::mutex> guard(gFake.lock);
  return S_CopyOut(gFake.libraryFolder, buffer, capacity);
}

// Filled by position, so the order must follow the fields of HostLoaderOps. The last two have the
// same signature, and swapping them would still compile.
const HostLoaderOps kFakeLoader = {S_Load,         S_Free,          S_FindSymbol,   S_ModuleFileName, S_LoadedModulePath,
                                   S_ReadFileVersion, S_ReadRegistry, S_FolderExists, S_SystemFolder, S_LibraryFolder};
