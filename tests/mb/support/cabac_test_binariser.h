// Test-side CABAC binarisations of the macroblock syntax elements, written
// from the binarisation and context tables of H.264 (clauses 9.3.2 and
// 9.3.3.1), independently of the decoder under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/mb/support/entropy_test_coder.h"

namespace entropytest {

// An encoder with its own context array, initialised like a slice's.
struct CabacTestSlice {
  CabacContext ctx[kNumCabacContexts] = {};
  BitSink sink;
  CabacTestEncoder enc{&sink};
  CabacTestSlice(uint32_t sliceType, uint32_t idc, int qp) {
    uint32_t t = sliceType % 5;
    InitCabacContexts(t == 2 || t == 4, idc, qp, ctx);
  }
  void Bin(uint32_t ctxIdx, uint32_t bin) { enc.Decision(&ctx[ctxIdx], bin); }
  void Bypass(uint32_t bin) { enc.Bypass(bin); }
  // Ends the slice and returns its bytes.
  std::vector<uint8_t> Finish() {
    enc.Terminate(1);
    return sink.Bytes();
  }
};

// Bin strings of Tables 9-36 (I, the index 0..25), 9-37 (P 0..3, B 0..22,
// without the intra suffix) and 9-38 (sub-macroblock types).
std::string IMbTypeBins(uint32_t index);
std::string PMbTypePrefixBins(uint32_t mbType);  // 0..3; 5.. gives the prefix "1"
std::string BMbTypePrefixBins(uint32_t mbType);  // 0..22; 23.. gives "111101"
std::string SubMbTypeBins(bool isB, uint32_t subMbType);

// mb_type of the slice type (2 I, 0 P, 1 B) with the ctxIdxInc of bin 0
// already chosen from the neighbours.
void WriteMbType(CabacTestSlice *s, uint32_t sliceType, uint32_t mbType, uint32_t bin0Inc);
void WriteSubMbType(CabacTestSlice *s, bool isB, uint32_t subMbType);
// coeff_abs_level_minus1 and mvd: the UEGk binarisations.
void WriteExpGolombBypass(CabacTestSlice *s, uint32_t k, uint32_t value);
// An mvd component with the ctxIdxInc of bin 0; offset 40 or 47.
void WriteMvd(CabacTestSlice *s, uint32_t offset, uint32_t bin0Inc, int32_t mvd);
// Unary code: bin 0 on ctx0, later bins on ctxRest.
void WriteUnary(CabacTestSlice *s, uint32_t ctx0, uint32_t ctxRest, uint32_t value);

}  // namespace entropytest
