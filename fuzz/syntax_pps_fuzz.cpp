// PPS parsing against a stored Baseline SPS (id 0) and High SPS (id 1).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/syntax/param_sets.h"
#include "tests/syntax/support/crafted_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ParamSetStore *store = static_cast<ParamSetStore *>(std::calloc(1, sizeof(ParamSetStore)));
  if (!store) return 0;
  SpsSpec baseline, high;
  high.profile_idc = 100;
  // A separate id keeps this SPS from replacing the Baseline one, so the PPS under test can refer
  // to either.
  high.seq_parameter_set_id = 1;
  for (const SpsSpec *s : {&baseline, &high}) {
    std::vector<uint8_t> sps = BuildSps(*s);
    DecodeSeqParamSet(sps.data(), uint32_t(sps.size()), store, nullptr);
  }
  std::unique_ptr<uint8_t[]> unit(new uint8_t[size + 1]);
  std::memcpy(unit.get(), data, size);
  // The limits below apply just to a PPS the parser accepted; a refused one is a normal outcome.
  if (DecodePicParamSet(unit.get(), uint32_t(size), store, nullptr) == 0) {
    const PicParamSet &pps = store->pps[0];
    // An index of 31 is the last of 32 field references. The initial QP is 26 plus the stored
    // value, so -26..25 covers QP 0..51. Chroma offsets run from -12 to 12 and the bipred mode
    // from 0 to 2.
    if (pps.num_ref_idx_l0_active_minus1 > 31 || pps.num_ref_idx_l1_active_minus1 > 31 ||
        pps.pic_init_qp_minus26 < -26 || pps.pic_init_qp_minus26 > 25 || pps.chroma_qp_index_offset < -12 ||
        pps.chroma_qp_index_offset > 12 || pps.second_chroma_qp_index_offset < -12 ||
        pps.second_chroma_qp_index_offset > 12 || pps.weighted_bipred_idc > 2)
      __builtin_trap();
  }
  std::free(store);
  return 0;
}
