#include "tools/hostrun/host/hostrun_host.h"

#include <dlfcn.h>

#include "host/binding_slots.h"
#include "host/processor_fixed_routines.h"

bool HostrunLoadHost(HostrunHost *host, std::string *error) {
  // Loaded by its absolute path before any host call, so that the binding
  // finds the library already in the process and takes its folder.
  const std::string path = std::string(MORVATINE_KVX_DIR) + "/" + kHostLibraryFileName;
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr) {
    *error = "cannot load the host library " + path + ": " + dlerror();
    return false;
  }
  auto harness = reinterpret_cast<const MorvatineHarness *(*)()>(dlsym(module, kMorvatineHarnessQuery));
  auto control = reinterpret_cast<const MorvatineControl *(*)()>(dlsym(module, kMorvatineControlQuery));
  if (harness == nullptr || control == nullptr) {
    *error = "the host library " + path + " lacks its harness";
    return false;
  }
  host->harness = harness();
  host->control = control();
  HostQueryProcessorKind();  // the first host call binds the library
  if (HostBinderHookSlot.load() != nullptr) {
    *error = "the host library " + path + " could not be bound";
    return false;
  }
  return true;
}

std::string HostrunLeftAlive(const HostrunHost &host) {
  std::string left;
  auto note = [&left](size_t count, const char *what) {
    if (count == 0) return;
    if (!left.empty()) left += ", ";
    left += std::to_string(count) + " " + what;
  };
  note(host.harness->liveObjects(), "objects");
  note(host.harness->liveHandles(), "handles");
  note(host.harness->liveBlocks(), "blocks");
  note(host.control->livePixelBuffers(), "pixel buffers");
  return left;
}
