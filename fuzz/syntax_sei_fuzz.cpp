// SEI message parsing against a stored SPS with NAL and VCL HRD and
// pic_struct_present_flag; the first byte picks the active SPS id.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/syntax/param_sets.h"
#include "tests/syntax/support/crafted_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  ParamSetStore *store = static_cast<ParamSetStore *>(std::calloc(1, sizeof(ParamSetStore)));
  if (!store) return 0;
  SpsSpec spec;
  spec.vui = [](BitBuilder &w) {
    // Four absent optional parts, then timing: 1001 units at a scale of 60000 with a fixed frame
    // rate, which is 29.97 frames a second at two ticks a frame.
    w.flag(0).flag(0).flag(0).flag(0).flag(1).u(32, 1001).u(32, 60000).flag(1);
    for (int hrd = 0; hrd < 2; ++hrd) {
      // The count is coded minus one and must match the loop below: 2 gives the NAL HRD three
      // entries, 0 gives the VCL HRD one.
      w.flag(1).ue(hrd ? 0 : 2).u(4, 1).u(4, 1);
      for (int i = 0; i <= (hrd ? 0 : 2); ++i) w.ue(1000).ue(2000).flag(0);
      // The first three are field widths minus one, so SEI delays are read as 32, 24 and 18 bits;
      // the time offset is 24 bits as written.
      w.u(5, 31).u(5, 23).u(5, 17).u(5, 24);
    }
    w.flag(0).flag(1).flag(0);
  };
  std::vector<uint8_t> sps = BuildSps(spec);
  DecodeSeqParamSet(sps.data(), uint32_t(sps.size()), store, nullptr);
  // One SPS is decoded above, so at least one of the two ids names no stored set.
  store->activeSPSId = data[0] & 1;
  std::unique_ptr<uint8_t[]> unit(new uint8_t[size]);
  std::memcpy(unit.get(), data + 1, size - 1);
  DecodeSEIMessages(unit.get(), uint32_t(size - 1), store, nullptr);
  std::free(store);
  return 0;
}
