/*
 * Loads the host library, points the entry slots at its exported functions and gives the library
 * back when its use ends. A first host call arrives through the hook in LazyBindHost, while
 * HostInit and HostTerm do the same work explicitly and count their users. Both paths look the
 * names up in BindHostEntryPoints and share the module handle, the slots and the use count under
 * one recursive lock. The version guard caches its answer separately, and file, registry and
 * module access goes through a replaceable table of loader operations.
 */
#include "host/host_binding.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/binding_slots.h"
#include "host/diagnostics.h"
#include "host/host_binding_internal.h"
#include "host/platform_routines.h"
#include "platform/file_version.h"
#include "platform/module_loader.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"

static void S_ReadFileVersion(const char *path, uint32_t *mostSignificant, uint32_t *leastSignificant) {
  PlatformReadFileVersion(path, mostSignificant, leastSignificant);
}

// The platform call reports success as 0; the loader table expects true for success.
static bool S_ReadRegistryString(const char *key, const char *valueName, char *buffer, size_t capacity) {
  return PlatformRegistryReadString(kPlatformRootLocalMachine, key, valueName, buffer, capacity) == 0;
}

// The folder of a test, when one is set, else the one of the build.
static char gTestLibraryFolder[kHostPathCapacity];
static std::atomic<bool> gUseTestLibraryFolder{false};

void HostBinding_SetLibraryFolderForTest(const char *folder) {
  // The flag is cleared before the buffer is rewritten and set again only once the text is
  // complete, so a reader that sees the flag set by the release store also sees the whole folder
  // name.
  gUseTestLibraryFolder.store(false, std::memory_order_release);
  gTestLibraryFolder[0] = 0;
  if (!folder) return;
  std::snprintf(gTestLibraryFolder, sizeof gTestLibraryFolder, "%s", folder);
  gUseTestLibraryFolder.store(true, std::memory_order_release);
}

static size_t S_HostLibraryFolder(char *buffer, size_t capacity) {
  const char *folder = gUseTestLibraryFolder.load(std::memory_order_acquire) ? gTestLibraryFolder
                                                                              : JVT_HOST_LIBRARY_DIR;
  const size_t length = std::strlen(folder);
  // The terminating zero must fit too: a folder of 10 characters needs a capacity of at least 11.
  // On 0 the buffer is left untouched.
  if (!buffer || length == 0 || length + 1 > capacity) return 0;
  std::memcpy(buffer, folder, length + 1);
  return length;
}

static constexpr HostLoaderOps kRealLoader = {
    PlatformLoadLibrary,      PlatformFreeLibrary,  PlatformFindSymbol,   PlatformModuleFileName,
    PlatformLoadedModulePath, S_ReadFileVersion,    S_ReadRegistryString, PlatformFolderExists,
    PlatformSystemFolder,     S_HostLibraryFolder,
};

const HostLoaderOps &HostRealLoader() { return kRealLoader; }

static std::atomic<const HostLoaderOps *> gLoader{&kRealLoader};

const HostLoaderOps &HostBindingLoader() { return *gLoader.load(std::memory_order_acquire); }
static const HostLoaderOps &Loader() { return HostBindingLoader(); }

void HostBinding_SetLoaderForTest(const HostLoaderOps *ops) {
  // Only the pointer is kept, so a test's table must outlive its use; null brings back the real
  // loader.
  gLoader.store(ops ? ops : &kRealLoader, std::memory_order_release);
}

// Serialises binding, the module and the use count. Recursive because the
// binder calls a host routine through its stub, whose hook may run the binder
// again while the binding has not succeeded.
static std::recursive_mutex gBindingLock;
static HostModule gHostModule = nullptr;
// Counts successful HostInit calls not yet matched by HostTerm; lazy binding leaves it alone.
static int32_t gHostInitRefCount = 0;
// The guard's answer, once worked out.
static std::atomic<bool> gHostVersionChecked{false};
static std::atomic<uint32_t> gHostVersionSufficient{0};

using BindingGuard = std::lock_guard<std::recursive_mutex>;

int16_t BindHostEntryPoints() {
  BindingGuard guard(gBindingLock);
  // The hook doubles as the bound flag: null means the slots already hold the library's entry
  // points.
  if (HostBinderHookSlot.load(std::memory_order_acquire) == nullptr) return 0;  // bound meanwhile
  const HostLoaderOps &os = Loader();
  // Looked up in this order, all three before any slot is written.
  const char *const names[3] = {kHostEntry_CallComponentFunctionWithStorage, kHostEntry_CallComponent,
                                kHostEntry_Dispatcher};
  void *found[3] = {};
  for (int i = 0; i < 3; ++i) {
    // Without a module each lookup counts as missing, so the call ends with -2094 at the first
    // name.
    found[i] = gHostModule ? os.findSymbol(gHostModule, names[i]) : nullptr;
    if (!found[i]) {
      JVTCompLog("{BindHostEntryPoints} entry point %s missing, will bail ...\n", names[i]);
      return kHostStatus_EntryPointMissing;
    }
  }
  HostCallComponentWithStorageSlot.store(reinterpret_cast<HostCallComponentWithStorageEntry>(found[0]),
                                         std::memory_order_release);
  HostCallComponentSlot.store(reinterpret_cast<HostCallComponentEntry>(found[1]), std::memory_order_release);
  HostDispatcherSlot.store(reinterpret_cast<HostDispatcherEntry>(found[2]), std::memory_order_release);
  // Cleared last, with release order, so a thread that reads the null hook with acquire also sees
  // the three slots filled.
  HostBinderHookSlot.store(nullptr, std::memory_order_release);
  return 0;
}

void ResetHostBinding() {
  BindingGuard guard(gBindingLock);
  // The hook goes back before the slots do, so a default target is not put in place while the hook
  // still says bound.
  HostBinderHookSlot.store(&BindHostEntryPoints, std::memory_order_release);
  HostDispatcherSlot.store(&HostUnboundDefault, std::memory_order_release);
  HostCallComponentSlot.store(&HostUnboundDefault, std::memory_order_release);
  HostCallComponentWithStorageSlot.store(&HostUnboundDefault, std::memory_order_release);
}

// True when `module` is the library that `otherPath` names.
static bool S_IsModuleAt(HostModule module, const char *otherPath) {
  char path[kHostPathCapacity];
  // A path that cannot be obtained counts as a different library.
  return Loader().moduleFileName(module, path, sizeof path) > 0 && std::strcmp(path, otherPath) == 0;
}

int16_t LazyBindHost() {
  BindingGuard guard(gBindingLock);
  if (HostBinderHookSlot.load(std::memory_order_acquire) == nullptr) return 0;  // another call bound it
  const HostLoaderOps &os = Loader();
  bool loadedHere = false;
  bool heldElsewhere = false;
  if (!gHostModule) {
    char before[kHostPathCapacity];
    // Has to be asked before the load below, since afterwards this binder's own load would make
    // the library appear present.
    const bool inProcess = os.loadedModulePath(kHostLibraryFileName, before, sizeof before) > 0;
    gHostModule = LoadHostLibrary(kHostLibraryFileName);
    if (!gHostModule) return kHostStatus_LoadFailed;
    loadedHere = true;
    heldElsewhere = inProcess && S_IsModuleAt(gHostModule, before);
  }
  const int16_t status = BindHostEntryPoints();
  // The guard is asked first because the initialised query is itself a host routine. Both calls
  // may re-enter this file on the same thread, which the recursive lock allows.
  if (loadedHere && HostRoutineAvailable(kHostSelector_PlatformIsInitialized) &&
      HostPlatformIsInitialized() != 0) {
    // With the binding failed no slot points into the library. A bound
    // library is given back only when another holder keeps it loaded: the
    // slots point into it.
    if (status != 0 || heldElsewhere) {
      os.freeLibrary(gHostModule);
      // After a failed binding the hook is still set, so forgetting the module lets a later call
      // load the library afresh.
      gHostModule = nullptr;
    }
  }
  return status;
}

bool HostVersionIsSufficient(uint32_t mostSignificant, uint32_t leastSignificant) {
  const uint64_t version = (uint64_t(mostSignificant) << 32) | leastSignificant;
  return version >= ((uint64_t(7) << 48) | (uint64_t(2) << 16));
}

uint32_t HostPackVersion(uint32_t mostSignificant, uint32_t leastSignificant) {
  return ((mostSignificant >> 16) & 0xFF) << 24 | (mostSignificant & 0xFF) << 16 |
         ((leastSignificant >> 16) & 0xFF) << 8 | (leastSignificant & 0xFF);
}

void HostReadFileVersion(const char *path, uint32_t *mostSignificant, uint32_t *leastSignificant) {
  if (mostSignificant) *mostSignificant = 0;
  if (leastSignificant) *leastSignificant = 0;
  if (!path) return;
  // The locals start at 0, so a reader that writes nothing still yields version 0. Either output
  // pointer may be null.
  uint32_t ms = 0, ls = 0;
  Loader().readFileVersion(path, &ms, &ls);
  if (mostSignificant) *mostSignificant = ms;
  if (leastSignificant) *leastSignificant = ls;
}

// The selector is ignored: one answer, drawn from the library's file version, serves every
// routine. The flag is tested once without the lock for speed and again under it, so that threads
// arriving together work the answer out once.
uint32_t HostRoutineAvailable(HostSelector) {
  if (gHostVersionChecked.load(std::memory_order_acquire)) return gHostVersionSufficient.load(std::memory_order_relaxed);
  BindingGuard guard(gBindingLock);
  if (gHostVersionChecked.load(std::memory_order_relaxed)) return gHostVersionSufficient.load(std::memory_order_relaxed);
  const HostLoaderOps &os = Loader();
  HostModule module = gHostModule;
  const bool loadedHere = module == nullptr;
  if (loadedHere) {
    module = LoadHostLibrary(kHostLibraryFileName);
    if (!module) return 0;  // not cached: a later call tries again
  }
  uint32_t sufficient = 0;
  char path[kHostPathCapacity];
  if (os.moduleFileName(module, path, sizeof path) > 0) {
    uint32_t ms = 0, ls = 0;
    HostReadFileVersion(path, &ms, &ls);
    sufficient = HostVersionIsSufficient(ms, ls) ? 1 : 0;
  }
  // Only a load made here is given back; the binding's own module stays.
  if (loadedHere) os.freeLibrary(module);
  gHostVersionSufficient.store(sufficient, std::memory_order_relaxed);
  // Set after the answer, with release order, so whoever sees the flag also reads the finished
  // answer.
  gHostVersionChecked.store(true, std::memory_order_release);
  return sufficient;
}

// The process-wide lock of explicit initialisation and termination, by the
// name every module of the process uses for it; null when it cannot be had
// (both then go on without it).
static PlatformNamedMutex *S_TakeInitTermMutex() {
  char name[64];
  // The process id in the name keeps separate processes from waiting for each other.
  std::snprintf(name, sizeof name, "KOVAInitTermMutex%lx", static_cast<unsigned long>(getpid()));
  PlatformNamedMutex *mutex = PlatformNamedMutexOpen(name);
  PlatformNamedMutexWait(mutex);
  return mutex;
}

static void S_GiveInitTermMutex(PlatformNamedMutex *mutex) {
  PlatformNamedMutexRelease(mutex);
  PlatformNamedMutexClose(mutex);
}

// Slots back to their defaults before the module goes: nothing may point
// into a library that is given back.
static void S_ResetAndForgetModule() {
  // This leaves BindHostEntryPoints as the hook, not LazyBindHost. With the module forgotten, that
  // binder returns -2094 and loads nothing, so after the last HostTerm it takes another HostInit
  // to bind the host again.
  ResetHostBinding();
  if (gHostModule) Loader().freeLibrary(gHostModule);
  gHostModule = nullptr;
}

int16_t HostInit(uint32_t flags) {
  // The named mutex is taken before the binding lock and released after it, here and in HostTerm;
  // the same order in both keeps them from deadlocking.
  PlatformNamedMutex *mutex = S_TakeInitTermMutex();
  int16_t result = 0;
  {
    BindingGuard guard(gBindingLock);
    if (gHostInitRefCount > 0) {
      ++gHostInitRefCount;
    } else {
      gHostModule = LoadHostLibrary(kHostLibraryFileName);
      if (!gHostModule) {
        result = kHostStatus_LoadFailed;
      } else if ((result = BindHostEntryPoints()) == 0) {
        result = HostPlatformInitialize(flags);
        // Counted only once the platform has initialised, so a failed HostInit needs no matching
        // HostTerm.
        if (result == 0) ++gHostInitRefCount;
      }
      if (result != 0) {
        JVTCompLog("{HostInit} host binding failed (%d), will bail ...\n", result);
        S_ResetAndForgetModule();
      }
    }
  }
  S_GiveInitTermMutex(mutex);
  return result;
}

void HostTerm() {
  PlatformNamedMutex *mutex = S_TakeInitTermMutex();
  {
    BindingGuard guard(gBindingLock);
    // A surplus HostTerm changes nothing, and a lazily bound host stays bound.
    if (gHostInitRefCount <= 0) {
      gHostInitRefCount = 0;
    } else if (--gHostInitRefCount == 0) {
      // Must run while the slots still lead into the library, hence before the reset.
      HostPlatformTerminate();
      S_ResetAndForgetModule();
    }
  }
  S_GiveInitTermMutex(mutex);
}

void HostBinding_ResetForTest() {
  BindingGuard guard(gBindingLock);
  S_ResetAndForgetModule();
  // The reset above installs the other binder, so the lazy one has to be put back after it.
  HostBinderHookSlot.store(&LazyBindHost, std::memory_order_release);
  gHostInitRefCount = 0;
  gHostVersionSufficient.store(0, std::memory_order_relaxed);
  gHostVersionChecked.store(false, std::memory_order_release);
}
