// NAL splitting of one sample in every framing: the first byte picks the
// framing and whether to strip; the rest is the sample.
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/syntax/nal_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::unique_ptr<uint8_t[]> sample(new uint8_t[size]);
  std::memcpy(sample.get(), data + 1, size - 1);
  NaluPositionList list;
  NaluPositionList::Init(&list);
  if (NaluPositionList::Reserve(&list, 1 + (mode >> 4)) != 0) return 0;
  list.data = sample.get();
  list.dataSize = int32_t(size - 1);
  const int strip = (mode >> 3) & 1;
  int r;
  switch (mode & 7) {
    case 0: r = PositionRBSPsFromNALUs(&list, strip); break;
    case 1: r = PositionRBSPsFromWrappedRBSPAtoms(&list); break;
    case 2: r = PositionRBSPsFromWrappedNALUs_NoStartCode(&list, 1, 1 << 20, strip, 1); break;
    case 3: r = PositionRBSPsFromWrappedNALUs_NoStartCode(&list, 2, 1 << 20, strip, 1); break;
    case 4: r = PositionRBSPsFromWrappedNALUs_NoStartCode(&list, 4, 1 << 20, strip, 1); break;
    default: r = PositionRBSPsFromWrappedNALUs_NoStartCode(&list, int(mode & 7), 1 << 20, strip, 0); break;
  }
  if (r == 0) {
    // Every unit lies in the sample, and writes back within its bound.
    for (int32_t i = 0; i < list.count; ++i) {
      if (list.sizes[i] < 0 || list.starts[i] < sample.get() ||
          list.starts[i] + list.sizes[i] > sample.get() + (size - 1))
        __builtin_trap();
      if (list.sizes[i] == 0) continue;
      const uint32_t cap = MaxNALUWrittenSize(uint32_t(list.sizes[i]));
      std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
      for (JVTLibCompressedDataFormat f : {0u, 3u, 4u, 5u}) {
        int32_t n = WriteNALU(out.get(), cap, list.starts[i], uint32_t(list.sizes[i]), f);
        if (n > int32_t(cap)) __builtin_trap();
      }
    }
  }
  NaluPositionList::Free(&list);
  return 0;
}
