// Arbitrary bytes as the stand-in host's atom container: every child found by
// index or id is copied with both flags, within the container's size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "morvatine/morvatine_control.h"

extern "C" HostResult theMorvatineDispatcher(HostSelector selector, const HostWord *args, size_t count);

namespace {

template <class... A>
HostResult Call(HostSelector selector, A... args) {
  const HostWord words[sizeof...(A) + 1] = {HostWord(args)...};
  return theMorvatineDispatcher(selector, words, sizeof...(A));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HostWord container = 0;
  if (int16_t(Call(0x00150072, data, &container, uint32_t(size))) != 0) return 0;  // new handle from the bytes
  const uint32_t types[] = {0x61636B79, 0x73707266, size >= 8 ? uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 |
                                                                    uint32_t(data[6]) << 8 | data[7]
                                                              : 0u};
  uint8_t buffer[256];
  for (uint32_t type : types) {
    for (uint32_t index = 1; index < 8; ++index) {
      const HostWord byIndex = Call(0x00020210, container, 0, type, index, 0);
      const HostWord byId = Call(0x0002021D, container, 0, type, index, 0);
      uint32_t copied = 0;
      for (HostWord atom : {byIndex, byId, byIndex + 1}) {
        Call(0x00020213, container, atom, 1, uint32_t(sizeof buffer), buffer, &copied);
        Call(0x00020213, container, atom, 0, 4u, buffer, 0);
      }
    }
  }
  Call(0x0002020D, container);
  return 0;
}
