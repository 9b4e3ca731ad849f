// The header writers against streams of other encoders: every parameter set
// and slice header that the writers can code is parsed, written again, and
// must give the same bits as the original (the NAL header's nal_ref_idc
// aside: the writers always signal 1 for parameter sets and references).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/syntax/nal_units.h"
#include "codec/syntax/param_sets.h"
#include "codec/syntax/ps_writer.h"
#include "codec/syntax/slice_writer.h"
#include "tests/common/test_data.h"
#include "tests/syntax/support/header_gen.h"

namespace {

using headergen::BitsOf;
using headergen::Unit;
using headergen::WrittenBits;

// Bytes of the unit up to its last non-zero byte (the one with the stop bit).
size_t Trimmed(const uint8_t *unit, size_t size) {
  while (size > 0 && unit[size - 1] == 0) size--;
  return size;
}

struct Counts {
  int sps = 0, pps = 0, slices = 0;
};

// The raster form of a transmitted 8x8 list, which the SPS writer takes.
void ToRaster(const uint8_t *zigzag, uint8_t *raster) {
  uint8_t position[64];
  uint8_t identity[64];
  for (int k = 0; k < 64; k++) identity[k] = static_cast<uint8_t>(k);
  ReorderScalingList8x8ToZigzag(identity, position, 6);
  for (int idx = 0; idx < 64; idx++) raster[position[idx]] = zigzag[idx];
}

// A list that the writer sends exactly as the original: sent in full, not
// through the default flag or an early end (the last entry differs from the
// one before, or a zero delta was coded for it; both read the same, so a list
// whose tail repeats is skipped).
bool WrittenAsSent(const uint8_t *list, int count, uint8_t useDefault) {
  return !useDefault && list[count - 1] != list[count - 2];
}

void CheckStream(const std::string &name, Counts *counts) {
  std::vector<unsigned char> data;
  ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/" + name), &data));
  NaluPositionList list;
  NaluPositionList::Init(&list);
  ASSERT_EQ(NaluPositionList::Reserve(&list, 200000), 0);
  list.data = data.data();
  list.dataSize = static_cast<int32_t>(data.size());
  ASSERT_EQ(PositionRBSPsFromNALUs(&list, 1), 0) << name;
  auto store = headergen::EmptyStore();

  for (int u = 0; u < list.count; u++) {
    const uint8_t *unit = list.starts[u];
    const uint32_t size = static_cast<uint32_t>(list.sizes[u]);
    if (size < 2) continue;
    const uint32_t type = unit[0] & 31;
    Bitstream bs;
    Bitstream::Init(unit, size, &bs);
    if (type == 7) {
      SeqParamSet sps;
      if (PullParamSetSPS(&bs, &sps) != kNoErr) continue;
      DecodeSeqParamSet(unit, size, store.get(), nullptr);
      bool exact = true;
      for (int i = 0; i < 8 && sps.seq_scaling_matrix_present_flag; i++) {
        if (!sps.seq_scaling_list_present_flag[i]) continue;
        if (i < 6) exact = exact && WrittenAsSent(sps.ScalingList4x4[i], 16, sps.UseDefaultScalingMatrixFlag[i]);
        else exact = exact && WrittenAsSent(sps.ScalingList8x8[i - 6], 64, sps.UseDefaultScalingMatrixFlag[i]);
      }
      if (!exact) continue;
      SeqParamSet toWrite = sps;
      for (int i = 0; i < 2; i++) ToRaster(sps.ScalingList8x8[i], toWrite.ScalingList8x8[i]);
      Unit out;
      if (WriteParamSetSPS(&toWrite, &out.writer) != kNoErr) continue;
      EXPECT_EQ(WrittenBits(out.writer).substr(8), BitsOf(unit, 8, 8 * Trimmed(unit, size)))
          << name << " SPS " << sps.seq_parameter_set_id;
      counts->sps++;
    } else if (type == 8) {
      PicParamSet pps;
      if (PullParamSetPPS(&bs, store.get(), &pps) != kNoErr) continue;
      DecodePicParamSet(unit, size, store.get(), nullptr);
      SeqParamSet *sps = nullptr;
      if (FindSPS_ByID(store.get(), pps.seq_parameter_set_id, &sps) != kNoErr) continue;
      Unit out;
      if (WriteParamSetPPS(&pps, 1, sps->profile_idc, &out.writer) != kNoErr) continue;
      EXPECT_EQ(WrittenBits(out.writer).substr(8), BitsOf(unit, 8, 8 * Trimmed(unit, size)))
          << name << " PPS " << pps.pic_parameter_set_id;
      counts->pps++;
    } else if (type == 1 || type == 5) {
      SliceHeader sh;
      if (PullSliceHeader(&bs, store.get(), &sh, 0, nullptr, 0, nullptr, 0, nullptr) != kNoErr) continue;
      const size_t headerBits = static_cast<size_t>(BitstreamBitPosition(&bs));
      SeqParamSet *sps = nullptr;
      PicParamSet *pps = nullptr;
      if (FindPPS_ByID(store.get(), sh.pic_parameter_set_id, &pps) != kNoErr) continue;
      if (FindSPS_ByID(store.get(), pps->seq_parameter_set_id, &sps) != kNoErr) continue;
      // The writer always codes cabac_init_idc 0 and sends every weight.
      if (sh.cabac_init_idc != 0) continue;
      const bool isP = sh.slice_type % 5 == 0, isB = sh.slice_type % 5 == 1;
      if ((pps->weighted_pred_flag && isP) || (pps->weighted_bipred_idc == 1 && isB)) continue;
      SliceHeader toWrite = sh;
      Unit out;
      if (WriteSliceHeader(&toWrite, sps, pps, type, sh.nal_ref_idc != 0, &out.writer) != kNoErr) continue;
      EXPECT_EQ(WrittenBits(out.writer).substr(8), BitsOf(unit, 8, headerBits))
          << name << " slice unit " << u;
      counts->slices++;
    }
  }
  NaluPositionList::Free(&list);
}

TEST(WriterConformanceTest, RewrittenHeadersMatchTheOriginals) {
  JVT_REQUIRE_SHARED();
  const std::vector<std::string> streams = testdata::ListDir(testdata::SharedPath("conformance/streams"));
  ASSERT_FALSE(streams.empty());
  Counts counts;
  for (const std::string &name : streams) {
    CheckStream(name, &counts);
    if (HasFatalFailure()) return;
  }
  // The set holds streams of every kind these writers code.
  EXPECT_GT(counts.sps, 10);
  EXPECT_GT(counts.pps, 10);
  EXPECT_GT(counts.slices, 1000);
  RecordProperty("sps", counts.sps);
  RecordProperty("pps", counts.pps);
  RecordProperty("slices", counts.slices);
}

}  // namespace
