// Arbitrary bytes as a stored settings container handed back to the
// compressor, through the stand-in host linked in-process; then the settings
// are stored again from the restored record.
#include <cstddef>
#include <cstdint>

#include "component/comp_settings.h"
#include "host/binding_slots.h"
#include "host/memory_routines.h"
#include "morvatine/morvatine_harness.h"

extern "C" HostResult theMorvatineDispatcher(HostSelector selector, const HostWord *args, size_t count);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HostBinderHookSlot.store(nullptr);
  HostDispatcherSlot.store(&theMorvatineDispatcher);
  if (size > 0xFFFF) return 0;
  HostRef settings = 0;
  if (HostNewHandleFromBytes(data, &settings, uint32_t(size)) != 0) return 0;
  JVTCompGlob glob{};
  JVTCompSetSettings(&glob, settings);
  JVTCompGetSettings(&glob, settings);
  HostDisposeHandle(settings);
  if (theMorvatineHarness()->liveHandles() != 0) __builtin_trap();  // a container left behind
  return 0;
}
