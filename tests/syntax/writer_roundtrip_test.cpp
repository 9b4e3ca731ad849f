// The header writers against the decoder's parsers: random records within the
// writers' subset are written, framed with emulation prevention, located and
// stripped again, parsed, and must come back equal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/syntax/complexity_sei.h"
#include "codec/syntax/nal_units.h"
#include "codec/syntax/param_sets.h"
#include "codec/syntax/ps_writer.h"
#include "codec/syntax/sei_writer.h"
#include "codec/syntax/slice_writer.h"
#include "tests/syntax/support/header_gen.h"

namespace {

using headergen::EmptyStore;
using headergen::Unit;

// The unit as the decoder gets it: written with a start code and emulation
// prevention, then located and stripped in place.
std::vector<uint8_t> ThroughFraming(const uint8_t *unit, uint32_t size) {
  std::vector<uint8_t> sample(MaxNALUWrittenSize(size) + 16);
  const int32_t written = WriteNALU(sample.data(), static_cast<uint32_t>(sample.size()), unit, size,
                                    kJVTLibCompressedDataFormat_NALU_With_StartCode);
  EXPECT_GT(written, 0);
  // EXPECT_GT does not leave the function, so a failed write has to return here before its result
  // is used as a data size.
  if (written <= 0) return {};
  NaluPositionList list;
  NaluPositionList::Init(&list);
  EXPECT_EQ(NaluPositionList::Reserve(&list, 4), 0);
  list.data = sample.data();
  list.dataSize = written;
  // Stays empty unless exactly one unit is located; the size check at the end then reports the
  // failure. The bytes are copied because sample lives only as long as this call.
  std::vector<uint8_t> rbsp;
  if (PositionRBSPsFromNALUs(&list, 1) == 0 && list.count == 1) {
    rbsp.assign(list.starts[0], list.starts[0] + list.sizes[0]);
  }
  NaluPositionList::Free(&list);
  // Stripping has to remove exactly what framing added, no more and no less.
  EXPECT_EQ(rbsp.size(), size);
  return rbsp;
}

std::vector<uint8_t> ThroughFraming(const Unit &unit) { return ThroughFraming(unit.buffer, unit.bytes()); }

// Frames a written SPS or PPS unit and stores what the parser makes of it.
int StoreSps(const Unit &unit, ParamSetStore *store) {
  const std::vector<uint8_t> rbsp = ThroughFraming(unit);
  return DecodeSeqParamSet(rbsp.data(), static_cast<uint32_t>(rbsp.size()), store, nullptr);
}
int StorePps(const Unit &unit, ParamSetStore *store) {
  const std::vector<uint8_t> rbsp = ThroughFraming(unit);
  return DecodePicParamSet(rbsp.data(), static_cast<uint32_t>(rbsp.size()), store, nullptr);
}

// What the parser makes of a written SPS: 8x8 lists in transmission order,
// and the inferred VUI when none is sent.
SeqParamSet ParsedForm(const SeqParamSet &written) {
  SeqParamSet expected = written;
  // Reads from written and not from expected, so that the reordering does not overwrite entries it
  // still has to read. The third argument is the list number: the 8x8 lists follow the six 4x4
  // lists, so they are 6 and 7.
  for (int i = 0; i < 2; i++) ReorderScalingList8x8ToZigzag(written.ScalingList8x8[i], expected.ScalingList8x8[i], 6 + i);
  if (!written.vui_parameters_present_flag) {
    // Cleared first, so that a field which SetDefaultVUIParams leaves alone compares as 0.
    std::memset(&expected.vui, 0, sizeof expected.vui);
    SetDefaultVUIParams(&expected, &expected.vui);
  }
  return expected;
}

// The PPS test picks from this table with seed % 7, so that divisor has to follow the number of
// entries.
const int32_t kProfiles[] = {66, 77, 88, 100, 110, 122, 144};

// Runs 7 profiles, 8 shapes and 12 rounds, which makes 672 sets. The parsed record is compared
// with ParsedForm of the written one, since the parser returns the 8x8 lists in another order and
// fills in a VUI that was not sent.
TEST(WriterRoundTripTest, SequenceParameterSets) {
  int seed = 0;
  for (int32_t profile : kProfiles) {
    for (int shapeBits = 0; shapeBits < 8; shapeBits++) {
      // Bit 0 selects frame-only coding, bit 1 the VUI and bit 2 the scaling lists. A shapeBits of
      // 5 thus means frame-only with scaling lists and no VUI.
      const headergen::SpsShape shape = {profile, (shapeBits & 1) != 0, (shapeBits & 2) != 0, (shapeBits & 4) != 0};
      for (int round = 0; round < 12; round++) {
        // A new generator for each round makes the record depend only on its seed and shape, so a
        // reported failure can be repeated without the rounds before it.
        twin::Rng rng(static_cast<uint64_t>(++seed));
        SeqParamSet sps;
        headergen::RandomSPS(rng, shape, &sps);
        Unit unit;
        ASSERT_EQ(WriteParamSetSPS(&sps, &unit.writer), kNoErr) << "seed " << seed;
        ASSERT_EQ(unit.writer.overflow, 0);
        const std::vector<uint8_t> rbsp = ThroughFraming(unit);
        Bitstream bs;
        Bitstream::Init(rbsp.data(), static_cast<uint32_t>(rbsp.size()), &bs);
        SeqParamSet parsed;
        ASSERT_EQ(PullParamSetSPS(&bs, &parsed), kNoErr) << "seed " << seed;
        // The parser has to consume the trailing bits too and end on the last bit of the unit.
        // This catches a writer and parser that agree on the fields but not on the unit's length.
        EXPECT_EQ(BitstreamBitPosition(&bs), 8 * rbsp.size()) << "seed " << seed;
        EXPECT_EQ(headergen::DiffSPS(ParsedForm(sps), parsed), "") << "seed " << seed << " profile " << profile;
      }
    }
  }
}

TEST(WriterRoundTripTest, PictureParameterSets) {
  for (int seed = 1; seed <= 120; seed++) {
    twin::Rng rng(static_cast<uint64_t>(seed));
    SeqParamSet sps;
    // seed % 7 steps through the profiles, so each one gets at least 17 of the 120 seeds.
    headergen::RandomSPS(rng, {kProfiles[seed % 7], true, false, false}, &sps);
    PicParamSet pps;
    headergen::RandomPPS(rng, sps, &pps);
    Unit spsUnit;
    Unit ppsUnit;
    ASSERT_EQ(WriteParamSetSPS(&sps, &spsUnit.writer), kNoErr);
    // The writer needs the profile of the SPS that the PPS refers to, because the PPS record is
    // passed without its SPS.
    ASSERT_EQ(WriteParamSetPPS(&pps, 1, sps.profile_idc, &ppsUnit.writer), kNoErr);
    auto store = EmptyStore();
    // The SPS has to be in the store before the PPS is parsed, since PullParamSetPPS gets the SPS
    // data through the store.
    ASSERT_EQ(StoreSps(spsUnit, store.get()), kNoErr);
    const std::vector<uint8_t> rbsp = ThroughFraming(ppsUnit);
    Bitstream bs;
    Bitstream::Init(rbsp.data(), static_cast<uint32_t>(rbsp.size()), &bs);
    PicParamSet parsed;
    ASSERT_EQ(PullParamSetPPS(&bs, store.get(), &parsed), kNoErr) << "seed " << seed;
    EXPECT_EQ(BitstreamBitPosition(&bs), 8 * rbsp.size()) << "seed " << seed;
    EXPECT_EQ(headergen::DiffPPS(pps, parsed), "") << "seed " << seed;
  }
}

// Writes one record as two units, an SPS and its extension, and decodes them in that order into
// one store. The stored record must then hold the fields of both.
TEST(WriterRoundTripTest, SpsExtensions) {
  for (int seed = 1; seed <= 40; seed++) {
    twin::Rng rng(static_cast<uint64_t>(seed));
    SeqParamSet sps;
    headergen::RandomSPS(rng, {77, true, false, false}, &sps);
    sps.seq_parameter_set_id = 0;  // the extension lands in the slot of its id
    sps.aux_format_idc = static_cast<uint8_t>(rng.Range(0, 3));
    // With aux_format_idc 0 the depth and alpha fields keep the 0 from RandomSPS, which is what
    // the comparison expects of fields that are not sent.
    if (sps.aux_format_idc) {
      sps.bit_depth_aux_minus8 = static_cast<uint8_t>(rng.Range(0, 4));
      sps.alpha_incr_flag = static_cast<uint8_t>(rng.Bit());
      // The alpha values have bit_depth_aux_minus8 + 9 bits, one more than the samples: a depth
      // field of 0 allows up to 511, and 4 allows up to 8191.
      const int maxValue = (1 << (sps.bit_depth_aux_minus8 + 9)) - 1;
      sps.alpha_opaque_value = static_cast<uint16_t>(rng.Range(0, maxValue));
      sps.alpha_transparent_value = static_cast<uint16_t>(rng.Range(0, maxValue));
    }
    sps.additional_extension_flag = static_cast<uint8_t>(rng.Bit());
    Unit spsUnit;
    Unit extUnit;
    ASSERT_EQ(WriteParamSetSPS(&sps, &spsUnit.writer), kNoErr);
    ASSERT_EQ(WriteParamSetSPSExtension(&sps, &extUnit.writer), kNoErr);
    auto store = EmptyStore();
    ASSERT_EQ(StoreSps(spsUnit, store.get()), kNoErr);
    const std::vector<uint8_t> ext = ThroughFraming(extUnit);
    ASSERT_EQ(DecodeSeqParamSetExtension(ext.data(), static_cast<uint32_t>(ext.size()), store.get()), kNoErr)
        << "seed " << seed;
    // Compares the whole slot, so an extension that damages a field of the SPS already stored
    // there fails as well.
    EXPECT_EQ(headergen::DiffSPS(ParsedForm(sps), store->sps[0]), "") << "seed " << seed;
  }
}

// The initialisers below follow the field order of the two shapes: profile, frameMbsOnly, vui and
// scalingLists, then slice_type, nal_unit_type, isReference and auxOfIdr. For example {5, 1, 0} is
// a P slice in a non-reference unit of type 1. Where auxOfIdr is left out it is 1, which matters
// only for unit type 19.
struct SliceCase {
  const char *name;
  headergen::SpsShape sps;
  headergen::SliceShape slice;
};

const SliceCase kSliceCases[] = {
    {"IDR I frame", {66, true, false, false}, {7, 5, 1}},
    {"I reference", {77, true, false, false}, {2, 1, 1}},
    {"P reference", {77, true, false, false}, {0, 1, 1}},
    {"P non-reference", {66, true, false, false}, {5, 1, 0}},
    {"B reference", {100, true, false, false}, {1, 1, 1}},
    {"B non-reference", {100, true, false, false}, {6, 1, 0}},
    {"P frame or field of an interlaced stream", {77, false, false, false}, {0, 1, 1}},
    {"B field or MBAFF frame", {100, false, false, false}, {1, 1, 1}},
    {"IDR of an interlaced stream", {100, false, false, false}, {2, 5, 1}},
    {"alpha IDR", {77, true, false, false}, {7, 19, 1}},
    {"alpha of a P picture", {77, true, false, false}, {7, 19, 1, 0}},
    {"alpha of a non-reference picture", {100, true, false, false}, {7, 19, 0, 0}},
};

// Each round generates an SPS, a PPS that fits it and a slice header that fits both, writes all
// three, and parses the slice against the stored parameter sets. The generators run in this order
// because each one takes the records before it.
TEST(WriterRoundTripTest, SliceHeaders) {
  int seed = 0;
  for (const SliceCase &c : kSliceCases) {
    for (int round = 0; round < 40; round++) {
      twin::Rng rng(static_cast<uint64_t>(++seed));
      SeqParamSet sps;
      headergen::RandomSPS(rng, c.sps, &sps);
      sps.delta_pic_order_always_zero_flag = 1;  // POC type 1 deltas are not written
      PicParamSet pps;
      headergen::RandomPPS(rng, sps, &pps);
      SliceHeader sh;
      headergen::RandomSliceHeader(rng, sps, pps, c.slice, &sh);
      // Copied before the write, because WriteSliceHeader takes a pointer it could modify; the
      // first comparison below checks that it left the header unchanged.
      SliceHeader expected = sh;
      Unit spsUnit;
      Unit ppsUnit;
      Unit sliceUnit;
      ASSERT_EQ(WriteParamSetSPS(&sps, &spsUnit.writer), kNoErr);
      ASSERT_EQ(WriteParamSetPPS(&pps, 1, sps.profile_idc, &ppsUnit.writer), kNoErr);
      ASSERT_EQ(WriteSliceHeader(&sh, &sps, &pps, c.slice.nal_unit_type, c.slice.isReference, &sliceUnit.writer),
                kNoErr)
          << c.name << " seed " << seed;
      EXPECT_EQ(headergen::DiffSliceHeader(expected, sh), "") << c.name << " seed " << seed;
      // Taken before the trailing bits are added, since the parser has to stop at the end of the
      // header, which need not be a byte boundary.
      const size_t headerBits = BitWriterBitsWritten(&sliceUnit.writer);
      WriteTrailingBits(&sliceUnit.writer);  // an empty slice_data

      auto store = EmptyStore();
      ASSERT_EQ(StoreSps(spsUnit, store.get()), kNoErr);
      ASSERT_EQ(StorePps(ppsUnit, store.get()), kNoErr);
      if (c.slice.nal_unit_type == 19) store->sps[0].aux_format_idc = 1;  // as its extension would say
      const std::vector<uint8_t> rbsp = ThroughFraming(sliceUnit);
      Bitstream bs;
      Bitstream::Init(rbsp.data(), static_cast<uint32_t>(rbsp.size()), &bs);
      SliceHeader parsed;
      // An auxiliary slice is read as an intra slice, IDR-coded when its
      // primary picture is (both alpha modes).
      const int32_t alphaMode = c.slice.nal_unit_type == 19 ? (round & 1 ? 1 : 3) : 0;
      int32_t primaryIsIdr = c.slice.auxOfIdr;
      ASSERT_EQ(PullSliceHeader(&bs, store.get(), &parsed, alphaMode, nullptr, 0, alphaMode ? &primaryIsIdr : nullptr,
                                0, nullptr),
                kNoErr)
          << c.name << " seed " << seed;
      EXPECT_EQ(BitstreamBitPosition(&bs), headerBits) << c.name << " seed " << seed;
      // The parsed header reports the type of the primary picture instead of 19, so an alpha slice
      // whose auxOfIdr is 0 comes back as type 1.
      if (alphaMode) expected.nal_unit_type = c.slice.auxOfIdr ? 5 : 1;
      EXPECT_EQ(headergen::DiffSliceHeader(expected, parsed), "") << c.name << " seed " << seed;
    }
  }
}

// The delays in this message have no length of their own in the stream. The parser takes it from
// the HRD parameters of the SPS that the message names, so the SPS and the record must carry the
// same length.
TEST(WriterRoundTripTest, BufferingPeriodSei) {
  for (int seed = 1; seed <= 60; seed++) {
    twin::Rng rng(static_cast<uint64_t>(seed));
    SeqParamSet sps;
    headergen::RandomSPS(rng, {77, true, true, false}, &sps);
    // Set even if RandomSPS chose otherwise, because the message carries delays only for an HRD
    // that is present.
    sps.vui.nal_hrd_parameters_present_flag = 1;
    // Seeds 1 to 60 reach each value from 0 to 31, and so each delay length from 1 to 32 bits.
    const uint32_t lengthMinus1 = static_cast<uint32_t>(seed % 32);
    sps.vui.hrd.initial_cpb_removal_delay_length_minus1 = lengthMinus1;
    Unit spsUnit;
    ASSERT_EQ(WriteParamSetSPS(&sps, &spsUnit.writer), kNoErr);

    BufferingPeriodSEIRecord record;
    std::memset(&record, 0, sizeof record);
    record.seq_parameter_set_id = static_cast<uint32_t>(sps.seq_parameter_set_id);
    record.initial_cpb_removal_delay_length_minus1 = lengthMinus1;
    // Keeps the delays within their coded length: a lengthMinus1 of 4 gives (2 << 4) - 1 = 31, the
    // largest value of five bits.
    const uint32_t mask = lengthMinus1 == 31 ? 0xFFFFFFFFu : (2u << lengthMinus1) - 1;
    record.initial_cpb_removal_delay[0] = rng.Next() & mask;
    record.initial_cpb_removal_delay_offset[0] = rng.Next() & mask;
    uint32_t size = 0;
    Unit first;
    ASSERT_EQ(WriteBufferingPeriodSEI(&record, &first.writer, &size), kNoErr);
    Unit second;
    // The second call starts with the size that the first one left; the checks below use this
    // second unit.
    ASSERT_EQ(WriteBufferingPeriodSEI(&record, &second.writer, &size), kNoErr);
    // The size byte comes after the NAL header and the payload type byte.
    EXPECT_EQ(second.buffer[2], size) << "payloadSize";
    EXPECT_EQ(second.bytes(), size + 4) << "header, type, size, payload, trailing bits";

    auto store = EmptyStore();
    ASSERT_EQ(StoreSps(spsUnit, store.get()), kNoErr);
    const std::vector<uint8_t> rbsp = ThroughFraming(second);
    ASSERT_EQ(DecodeSEIMessages(rbsp.data(), static_cast<uint32_t>(rbsp.size()), store.get(), nullptr), kNoErr)
        << "seed " << seed;
    EXPECT_EQ(store->sei.bpSeqParamSetId, record.seq_parameter_set_id);
    EXPECT_EQ(store->sei.initial_cpb_removal_delay[0], record.initial_cpb_removal_delay[0]) << "seed " << seed;
    EXPECT_EQ(store->sei.initial_cpb_removal_delay_offset[0], record.initial_cpb_removal_delay_offset[0])
        << "seed " << seed;
    // Reading the message also makes the SPS it names the active one.
    EXPECT_EQ(store->activeSPSId, sps.seq_parameter_set_id);
  }
}

// The complexity tag goes through the framing untouched and is found again
// in the located unit.
TEST(WriterRoundTripTest, ComplexityLevelTag) {
  for (uint8_t level = 0; level <= 3; level++) {
    uint8_t sample[kComplexityLevelSEIBytes];
    ASSERT_EQ(PutComplexityLevelSEI(sample, 0, level), kComplexityLevelSEIBytes);
    NaluPositionList list;
    NaluPositionList::Init(&list);
    ASSERT_EQ(NaluPositionList::Reserve(&list, 4), 0);
    list.data = sample;
    list.dataSize = sizeof sample;
    ASSERT_EQ(PositionRBSPsFromNALUs(&list, 1), 0);
    ASSERT_EQ(list.count, 1);
    // The located unit is counted without the framing that PutComplexityLevelSEI puts around it.
    EXPECT_EQ(list.sizes[0], kComplexityLevelSEIUnitBytes);
    EXPECT_EQ(GetComplexityLevelFromSEI(list.starts[0], static_cast<uint32_t>(list.sizes[0])), level);
    NaluPositionList::Free(&list);
  }
}

// Every writer on a bounded writer: a buffer one byte short of the unit is
// reported and never overrun; the exact size succeeds with the same bytes.
TEST(WriterRoundTripTest, ShortBuffersAreReportedAndNeverOverrun) {
  twin::Rng rng(99);
  SeqParamSet sps;
  // A high profile with interlaced coding, VUI and scaling lists brings the optional parts of the
  // SPS into the test.
  headergen::RandomSPS(rng, {100, false, true, true}, &sps);
  sps.delta_pic_order_always_zero_flag = 1;
  // A non-zero format makes the extension carry its depth and alpha fields too.
  sps.aux_format_idc = 1;
  PicParamSet pps;
  headergen::RandomPPS(rng, sps, &pps);
  SliceHeader sh;
  headergen::RandomSliceHeader(rng, sps, pps, {0, 1, 1}, &sh);
  BufferingPeriodSEIRecord bp;
  std::memset(&bp, 0, sizeof bp);
  bp.initial_cpb_removal_delay_length_minus1 = 23;
  const struct {
    const char *name;
    std::function<int(BitWriter *)> write;
  } writers[] = {
      {"SPS", [&](BitWriter *w) { return WriteParamSetSPS(&sps, w); }},
      {"PPS", [&](BitWriter *w) { return WriteParamSetPPS(&pps, 1, sps.profile_idc, w); }},
      {"SPS extension", [&](BitWriter *w) { return WriteParamSetSPSExtension(&sps, w); }},
      {"slice header", [&](BitWriter *w) {
         // Each call writes from a new copy, so a call that fails halfway cannot change the input
         // of the next one.
         SliceHeader copy = sh;
         return WriteSliceHeader(&copy, &sps, &pps, 1, 1, w);
       }},
      {"buffering period", [&](BitWriter *w) {
         uint32_t size = 0;
         return WriteBufferingPeriodSEI(&bp, w, &size);
       }},
  };
  for (const auto &c : writers) {
    // A run with ample room gives the expected bytes and the exact size needed.
    Unit reference;
    ASSERT_EQ(c.write(&reference.writer), kNoErr) << c.name;
    // A slice header ends mid-byte: its last byte counts.
    const size_t need = (BitWriterBitsWritten(&reference.writer) + 7) / 8;
    // Tries no room, half, one byte short and the exact size: 43 bits need (43 + 7) / 8 = 6 bytes,
    // so the capacities are 0, 3, 5 and 6.
    for (size_t capacity : {size_t{0}, need / 2, need - 1, need}) {
      twin::GuardedBuffer buffer(capacity, 1);
      BitWriter writer;
      BitWriter::Init(buffer.data(), capacity, &writer);
      const int status = c.write(&writer);
      // Checked for each capacity, since an error status alone would not show that bytes were
      // written past the end.
      EXPECT_TRUE(buffer.GuardsIntact()) << c.name << " capacity " << capacity;
      if (capacity < need) {
        EXPECT_EQ(status, kParamErr) << c.name << " capacity " << capacity;
      } else {
        EXPECT_EQ(status, kNoErr) << c.name;
        // Includes the unfinished last byte of a slice header, so its unused bits have to be the
        // same in both buffers.
        EXPECT_TRUE(twin::SameBytes(buffer.data(), reference.buffer, need)) << c.name;
      }
    }
  }
}

}  // namespace
