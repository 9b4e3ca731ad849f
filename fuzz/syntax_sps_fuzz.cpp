// SPS parsing (with its VUI and HRD) and the SPS extension on the stored SPS.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/syntax/param_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> unit(new uint8_t[size + 1]);
  std::memcpy(unit.get(), data, size);
  ParamSetStore *store = static_cast<ParamSetStore *>(std::calloc(1, sizeof(ParamSetStore)));
  if (!store) return 0;
  if (DecodeSeqParamSet(unit.get(), uint32_t(size), store, nullptr) == 0 && store->numSPS == 1) {
    const SeqParamSet &sps = store->sps[0];
    if (sps.seq_parameter_set_id < 0 || sps.seq_parameter_set_id > 31 || sps.num_ref_frames > 16 ||
        sps.MaxFrameNum > 65536 || sps.MaxMBAddress < 0 || sps.MaxMBAddress >= 36864)
      __builtin_trap();
  }
  // The same bytes as an extension, read against whatever is stored.
  if (size) {
    unit[0] = uint8_t((unit[0] & 0xE0) | 13);
    DecodeSeqParamSetExtension(unit.get(), uint32_t(size), store);
  }
  std::free(store);
  return 0;
}
