/*
 * Tests a CABAC writer by running it on one engine while the expected bins are coded one at a time
 * on a second engine started the same way. The two must then agree in their context states and in
 * their finished bytes. The small builders assemble bin lists and syntax element records for such
 * cases.
 */
#include "tests/encoder/support/cabac_bins.h"

#include <cstring>

#include "codec/core/status.h"
#include "codec/mb/neighbours.h"

namespace cabactest {

std::vector<BinSpec> Ones(int ctxIdx, int n) { return std::vector<BinSpec>(size_t(n), BinSpec{ctxIdx, 1}); }

std::vector<BinSpec> Join(std::initializer_list<std::vector<BinSpec>> parts) {
  std::vector<BinSpec> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

CABACSEInfo Record(uint8_t table, uint8_t index) {
  CABACSEInfo r{};
  ResetCabacSEInfo(&r);
  r.mb_type_table = table;
  r.mb_type = index;
  r.mb_skip_flag = table == kMBType_P_Skip || table == kMBType_B_Skip;
  return r;
}

SliceOut::SliceOut(uint32_t sliceType, int qp) {
  BitWriter::Init(bytes.data(), bytes.size(), &writer);
  CabacEncoderInit(&enc, &writer);
  InitCabacEncoderContexts(&enc, sliceType, 0, qp);
}

std::vector<uint8_t> SliceOut::Finish() {
  EndOfSliceFlag_AE_Push(&enc, 1);
  EXPECT_EQ(CabacEncoderFlush(&enc), kNoErr);
  WriteTrailingBits(&writer);
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(BitWriterBytesWritten(&writer)));
}

::testing::AssertionResult WritesBins(uint32_t sliceType, const std::function<void(CabacEncoder *)> &write,
                                      const std::vector<BinSpec> &bins) {
  // Both engines start from the same slice type and QP, so a difference can come only from the
  // bins.
  SliceOut got(sliceType, 29), want(sliceType, 29);
  write(&got.enc);
  for (const BinSpec &b : bins) {
    if (b.ctxIdx == kBypass)
      CabacEncodeBypass(&want.enc, b.bin);
    else if (b.ctxIdx == kTerminate)
      CabacEncodeTerminate(&want.enc, b.bin);
    else
      CabacEncodeBin(&want.enc, b.bin, uint32_t(b.ctxIdx));
  }
  // Contexts are compared before Finish, which codes a further bin and flushes; a mismatch here
  // names the first differing context.
  for (int k = 0; k < kNumCabacContexts; ++k)
    if (std::memcmp(&got.enc.contexts[k], &want.enc.contexts[k], sizeof(CabacContext)) != 0)
      return ::testing::AssertionFailure() << "context " << k << " differs";
  if (got.Finish() != want.Finish()) return ::testing::AssertionFailure() << "bits differ";
  return ::testing::AssertionSuccess();
}

}  // namespace cabactest
