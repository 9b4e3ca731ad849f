// The CABAC macroblock-header writers: exact bin strings and contexts of
// single elements, and random macroblock headers parsed back by the
// decoder's parsers to the same values, records and context states.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "codec/core/status.h"
#include "codec/encoder/entropy/cabac_writer.h"
#include "codec/mb/cabac_syntax.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/bit_reader.h"
#include "tests/encoder/support/cabac_bins.h"

namespace {

using namespace cabactest;

// Each case gives the exact list of bins one call must code, as pairs of context index and bin
// value. kBypass and kTerminate take the place of the index for bins that have no adaptive state.
// The writer lambdas drop any returned status, so only the bins decide a case.
TEST(CabacMbWriter, BinStringsAndContextsOfSingleElements) {
  // The neighbour records choose the context of the first bin. For mb_skip_flag the increment
  // counts neighbours that are present and not skipped: in P slices no neighbours give 11 + 0 and
  // two coded ones 11 + 2 = 13; in B slices one skipped and one coded give 24 + 1 = 25.
  CABACSEInfo cur = Record(kMBType_P_SP, 0), coded = Record(kMBType_P_SP, 0), skipped = Record(kMBType_P_Skip, 0);
  CABACSEInfo *none[3] = {nullptr, nullptr, &cur};
  CABACSEInfo *both[3] = {&coded, &coded, &cur};
  CABACSEInfo *skips[3] = {&skipped, &coded, &cur};
  const BinCase cases[] = {
      {"skip flag, P, no neighbours", 0, [&](CabacEncoder *e) { MbSkipFlag_AE_Push(e, none, 0, 1); }, {{11, 1}}},
      {"skip flag, P, coded neighbours", 0, [&](CabacEncoder *e) { MbSkipFlag_AE_Push(e, both, 0, 0); }, {{13, 0}}},
      {"skip flag, B, one skipped", 1, [&](CabacEncoder *e) { MbSkipFlag_AE_Push(e, skips, 1, 1); }, {{25, 1}}},
      {"I_NxN in I", 2, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 2, 0); }, {{3, 0}}},
      {"I_PCM in I", 2, [&](CabacEncoder *e) { MbType_AE_Push(e, both, 2, 25); }, {{5, 1}, {kTerminate, 1}}},
      {"Intra16x16 index 19 in I", 2, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 2, 19); },
       // u = 18: luma 1, chroma 1, mode 2
       {{3, 1}, {kTerminate, 0}, {6, 1}, {7, 1}, {8, 0}, {9, 1}, {10, 0}}},
      {"P_L0_16x16", 0, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 0, 0); }, {{14, 0}, {15, 0}, {16, 0}}},
      {"P_8x16", 0, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 0, 2); }, {{14, 0}, {15, 1}, {17, 0}}},
      {"P_8x8ref0 goes as P_8x8", 0, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 0, 4); },
       {{14, 0}, {15, 0}, {16, 1}}},
      {"I_NxN in P", 0, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 0, 5); }, {{14, 1}, {17, 0}}},
      {"Intra16x16 in P", 0, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 0, 5 + 11); },
       // t = 11, u = 10: luma 0, chroma 2, mode 2
       {{14, 1}, {17, 1}, {kTerminate, 0}, {18, 0}, {19, 1}, {19, 1}, {20, 1}, {20, 0}}},
      {"B_L0_16x16", 1, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 1, 1); }, {{27, 1}, {30, 0}, {32, 0}}},
      {"B_8x8", 1, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 1, 22); },
       {{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 1}, {32, 1}}},
      {"I_NxN in B", 1, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 1, 23); },
       {{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 0}, {32, 1}, {32, 0}}},
      // The intra suffix of B slices is on ctxIdx 33..35.
      {"Intra16x16 in B", 1, [&](CabacEncoder *e) { MbType_AE_Push(e, both, 1, 23 + 24); },
       // t = 24, u = 23: luma 1, chroma 2, mode 3
       {{29, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 0}, {32, 1}, {32, 1}, {kTerminate, 0}, {33, 1}, {34, 1},
        {34, 1}, {35, 1}, {35, 1}}},
      {"I_PCM in B", 1, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 1, 48); },
       {{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 0}, {32, 1}, {32, 1}, {kTerminate, 1}}},
      {"B_Bi_8x16 (21)", 1, [&](CabacEncoder *e) { MbType_AE_Push(e, none, 1, 21); },
       {{27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 0}, {32, 0}, {32, 1}}},
      {"P sub types", 0,
       [&](CabacEncoder *e) {
         // The expected bins are the four strings back to back: 1 for type 0, 00 for type 1, 011
         // for type 2 and 010 for type 3.
         const uint32_t t[4] = {0, 1, 2, 3};
         SubMbType_AE_Push(e, 0, t);
       },
       {{21, 1}, {21, 0}, {22, 0}, {21, 0}, {22, 1}, {23, 1}, {21, 0}, {22, 1}, {23, 0}}},
      {"B sub types 0, 2, 6, 12", 1,
       [&](CabacEncoder *e) {
         // One value from each of four string shapes: 0 for type 0, 101 for type 2, 11011 for type
         // 6 and 11111 for type 12. Everything after the third bin, and the last bin of the
         // three-bin string, is on ctxIdx 39.
         const uint32_t t[4] = {0, 2, 6, 12};
         SubMbType_AE_Push(e, 1, t);
       },
       {{36, 0}, {36, 1}, {37, 0}, {39, 1}, {36, 1}, {37, 1}, {38, 0}, {39, 1}, {39, 1}, {36, 1}, {37, 1}, {38, 1},
        {39, 1}, {39, 1}}},
      {"B sub type 8", 1,
       [&](CabacEncoder *e) {
         // Type 8 has a six-bin string, 111001, a shape the case above does not reach. The three
         // zeros after it are the remaining blocks of type 0.
         const uint32_t t[4] = {8, 0, 0, 0};
         SubMbType_AE_Push(e, 1, t);
       },
       {{36, 1}, {37, 1}, {38, 1}, {39, 0}, {39, 0}, {39, 1}, {36, 0}, {36, 0}, {36, 0}}},
      {"intra mode kept", 2, [&](CabacEncoder *e) { PrevIntraPredMode_AE_Push(e, 1, 5); }, {{68, 1}}},
      {"intra mode 6, low bit first", 2, [&](CabacEncoder *e) { PrevIntraPredMode_AE_Push(e, 0, 6); },
       {{68, 0}, {69, 0}, {69, 1}, {69, 1}}},
      {"chroma mode 3", 2, [&](CabacEncoder *e) { IntraChromaPredMode_AE_Push(e, none, 3); },
       {{64, 1}, {67, 1}, {67, 1}}},
      {"chroma mode 1", 2, [&](CabacEncoder *e) { IntraChromaPredMode_AE_Push(e, none, 1); }, {{64, 1}, {67, 0}}},
      {"ref_idx 2", 0, [&](CabacEncoder *e) { RefIdx_AE_Push(e, none, kLayout16x16, 0, 2, 0); },
       {{54, 1}, {58, 1}, {59, 0}}},
      {"ref_idx 0", 0, [&](CabacEncoder *e) { RefIdx_AE_Push(e, none, kLayout16x16, 1, 0, 0); }, {{54, 0}}},
      {"mvd +9", 0, [&](CabacEncoder *e) { Mvd_AE_Push(e, none, 0, kLayout16x16, 0, 0, 9); },
       Join({{{40, 1}, {43, 1}, {44, 1}, {45, 1}}, Ones(46, 5),
             {{kBypass, 0}, {kBypass, 0}, {kBypass, 0}, {kBypass, 0}, {kBypass, 0}}})},
      {"mvd -1, vertical", 0, [&](CabacEncoder *e) { Mvd_AE_Push(e, none, 0, kLayout16x16, 0, 1, -1); },
       {{47, 1}, {50, 0}, {kBypass, 1}}},
      {"mvd 0", 0, [&](CabacEncoder *e) { Mvd_AE_Push(e, none, 0, kLayout16x16, 1, 0, 0); }, {{40, 0}}},
      {"mvd -20", 0, [&](CabacEncoder *e) { Mvd_AE_Push(e, none, 0, kLayout16x16, 0, 0, -20); },
       // 19: eight ones, then the order-3 suffix of 11: 1 (8), 0, then 3 of 4 bits
       Join({{{40, 1}, {43, 1}, {44, 1}, {45, 1}}, Ones(46, 5),
             {{kBypass, 1}, {kBypass, 0}, {kBypass, 0}, {kBypass, 0}, {kBypass, 1}, {kBypass, 1}, {kBypass, 1}}})},
      {"cbp luma 5, chroma 2, no neighbours", 0, [&](CabacEncoder *e) { CodedBlockPattern_AE_Push(e, none, 0x25); },
       // block 0: 0+0; block 1: left coded -> 0 + 0; block 2: above coded -> 0;
       // block 3: left (2) coded -> 0, above (1) not coded -> 2
       {{73, 1}, {73, 0}, {73, 1}, {75, 0}, {77, 1}, {81, 1}}},
      {"cbp without chroma", 0, [&](CabacEncoder *e) { CodedBlockPattern_AE_Push(e, none, 0x0A, 0); },
       {{73, 0}, {74, 1}, {75, 0}, {74, 1}}},
      {"mb_qp_delta -3", 0, [&](CabacEncoder *e) { MbQpDelta_AE_Push(e, nullptr, &cur, -3); },
       Join({{{60, 1}, {62, 1}}, Ones(63, 4), {{63, 0}}})},
      {"mb_qp_delta +1", 0, [&](CabacEncoder *e) { MbQpDelta_AE_Push(e, nullptr, &cur, 1); }, {{60, 1}, {62, 0}}},
      {"transform 8x8 flag", 0, [&](CabacEncoder *e) { TransformSize8x8Flag_AE_Push(e, none, 1); }, {{399, 1}}},
  };
  // EXPECT rather than ASSERT, so one wrong bin string does not hide the results of the later
  // cases.
  for (const auto &c : cases) EXPECT_TRUE(WritesBins(c.sliceType, c.write, c.bins)) << c.name;
}

// A value outside the range of its element must be turned down before the first bin is coded.
// Otherwise the caller would get an error together with a half-written element in the stream.
TEST(CabacMbWriter, RefusesWhatItCannotWrite) {
  // All cases share this one encoder, although they pass different slice types to the writers.
  // That works because a refused call must leave it untouched, so no case can influence the next.
  SliceOut out(1, 26);
  CABACSEInfo cur = Record(kMBType_B, 0);
  CABACSEInfo *none[3] = {nullptr, nullptr, &cur};
  const uint32_t before = CabacEncoderBitsWritten(&out.enc);
  // A full copy of the engine, taken before any call, is the reference for every case below.
  const CabacEncoder saved = out.enc;
  const struct {
    const char *name;
    std::function<int()> write;
    int status;
  } cases[] = {
      {"SI slice", [&] { return MbType_AE_Push(&out.enc, none, 4, 0); }, kErrUnsupported},
      {"I mb_type 26", [&] { return MbType_AE_Push(&out.enc, none, 2, 26); }, kParamErr},
      {"P mb_type 31", [&] { return MbType_AE_Push(&out.enc, none, 0, 31); }, kParamErr},
      {"B mb_type 49", [&] { return MbType_AE_Push(&out.enc, none, 1, 49); }, kParamErr},
      {"P sub_mb_type 4", [&] { return EncodeSubMbTypeBins(&out.enc, 0, 4); }, kErrMissingRecord},
      {"mb_qp_delta 26", [&] { return MbQpDelta_AE_Push(&out.enc, nullptr, &cur, 26); }, kParamErr},
      {"mb_qp_delta -27", [&] { return MbQpDelta_AE_Push(&out.enc, nullptr, &cur, -27); }, kParamErr},
      {"B sub_mb_type 13 first", [&] {
         // The bad value comes first, so nothing of the array may be coded, not even the three
         // valid zeros behind it.
         const uint32_t t[4] = {13, 0, 0, 0};
         return SubMbType_AE_Push(&out.enc, 1, t);
       }, kErrMissingRecord},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.write(), c.status) << c.name;
    // The count alone would miss a bin that only moved the interval or a context state without
    // producing a bit; the comparison of the whole struct after it catches that.
    EXPECT_EQ(CabacEncoderBitsWritten(&out.enc), before) << c.name;
    EXPECT_EQ(0, std::memcmp(&saved, &out.enc, sizeof(saved))) << c.name;
  }
  // A bad value later on stops the sub-macroblock types after the good ones.
  const uint32_t t[4] = {1, 13, 2, 2};
  // Type 1 is coded as 100 before 13 is met, and the two entries of type 2 behind it are not
  // coded. This call checks the status; the next line repeats the write to check that exactly
  // those three bins came out.
  EXPECT_EQ(SubMbType_AE_Push(&out.enc, 1, t), kErrMissingRecord);
  EXPECT_TRUE(WritesBins(1, [&](CabacEncoder *e) { SubMbType_AE_Push(e, 1, t); }, {{36, 1}, {37, 0}, {39, 0}}));
}

// ---------------------------------------------------------------------------
// Random macroblock headers through the decoder's parsers.

// A neighbour macroblock of a random kind with random contents.
struct Neighbour {
  CABACSEInfo info{};
  // Storage behind info.mbPartsEnc. Since that pointer refers to this same object, a copied
  // Neighbour still points at the parts of its source until it is set again.
  MbPartEntry parts[16]{};
};

void RandomNeighbour(std::mt19937 &rng, uint32_t sliceType, Neighbour *n) {
  ResetCabacSEInfo(&n->info);
  CABACSEInfo &r = n->info;
  const uint32_t kind = rng() % 6;
  if (kind == 0) {
    r.mb_type_table = IsBSliceType(sliceType) ? kMBType_B_Skip : kMBType_P_Skip;
    r.mb_type = 0;
    r.mb_skip_flag = 1;
  } else if (kind <= 2 || IsISliceType(sliceType)) {
    r.mb_type_table = kMBType_I;
    r.mb_type = uint8_t(rng() % 26);
    r.intra_chroma_pred_mode = uint8_t(rng() % 4);
  } else {
    r.mb_type_table = IsBSliceType(sliceType) ? kMBType_B : kMBType_P_SP;
    // Only the inter types of the table: 0 to 22 for B and 0 to 4 for P. Larger coded values are
    // intra types, which the branch above draws from their own table.
    r.mb_type = uint8_t(rng() % (r.mb_type_table == kMBType_B ? 23 : 5));
  }
  // A skipped neighbour keeps the values of the reset here, as it has no coded block pattern,
  // transform flag or QP delta of its own.
  if (!r.mb_skip_flag) {
    r.CodedBlockPatternLuma = uint8_t(rng() % 16);
    r.CodedBlockPatternChroma = uint8_t(rng() % 3);
    r.transform_size_8x8_flag = uint8_t(rng() & 1);
    // The cast comes before the subtraction, because 0u - 3 would wrap. The result is -3 to 3;
    // whether it is zero matters to the context of the next mb_qp_delta.
    r.mb_qp_delta = int32_t(rng() % 7) - 3;
  }
  r.cb_flag_bits[0] = uint32_t(rng()) & 0x7FFFFFF;
  // From here on layout, part count, prediction modes, references and vectors are drawn without
  // regard to the type, for skipped and intra neighbours too. The context derivation therefore
  // meets many combinations of type and partition data.
  static const uint16_t kLayouts[] = {kLayout16x16, kLayout8x16, kLayout16x8, 0, 0x1B, 0xE4, 255};
  n->parts[0].u.map4x4ToPartIdx = kLayouts[rng() % 7];
  r.mbPartsEnc = n->parts;
  r.numMbPart = uint8_t(1 + rng() % 16);
  static const uint8_t kModes[] = {kPredMode_Pred_L0, kPredMode_Pred_L1, kPredMode_BiPred, kPredMode_Direct};
  for (int i = 0; i < 16; ++i) {
    r.partPredMode[i] = kModes[rng() % 4];
    // One entry in four has no reference; the others get an index from 0 to 3, so both zero and
    // larger indices occur next to the current macroblock.
    r.ref_idx_l0[i] = rng() % 4 ? uint8_t(rng() % 4) : kRefIdxNone;
    r.ref_idx_l1[i] = rng() % 4 ? uint8_t(rng() % 4) : kRefIdxNone;
    for (int c = 0; c < 2; ++c) {
      // The context of an mvd's first bin depends on the sum of the neighbours' magnitudes, with
      // steps at 3 and above 32. With values from -40 to 40 all three ranges are reached: 1 + 1 =
      // 2, 20 + 5 = 25, 40 + 40 = 80.
      r.mvd_l0[i][c] = int16_t(int(rng() % 81) - 40);
      r.mvd_l1[i][c] = int16_t(int(rng() % 81) - 40);
    }
  }
}

// Mixes magnitudes so that each form of the bin string occurs: 0 is a single bin, up to 3 stays
// within the unary prefix, and from 9 upwards a bypass suffix follows. The last range, -8192 to
// 8191, gives long suffixes and still fits the int16_t of the vector fields.
int RandomMvd(std::mt19937 &rng) {
  switch (rng() % 4) {
    case 0: return 0;
    case 1: return int(rng() % 7) - 3;
    case 2: return int(rng() % 201) - 100;
    default: return int(rng() % 16384) - 8192;
  }
}

// One side's view of a macroblock: its neighbours and its own record.
struct Side {
  Neighbour a, b, prev;
  CABACSEInfo cur{};
  MbHeader header{};
  MbPredInfo pred{};
  // Neighbour A, neighbour B and the current record, in the order the element functions take them.
  // A null entry means the neighbour is not available. The pointers refer to members of the same
  // Side, so a Side must stay where it is once they are set.
  CABACSEInfo *set[3] = {nullptr, nullptr, nullptr};
};

// Everything the writer codes, as the parser must find it.
struct Header {
  uint32_t mbType = 0;  // coded value
  // Stays zero for macroblocks without sub-macroblock types, which lets the parser's side compare
  // the array for every type.
  uint32_t subMbType[4] = {};
  uint32_t cbp = 0;
  uint32_t transform8x8 = 0;
  int32_t qpDelta = 0;
  // Whether the flag was written depends on a random draw, so the parser cannot work it out from
  // the syntax and has to be told.
  bool codesTransformFlagAfterCbp = false;
  bool skipped = false;
  // Whether the QP delta was written with a previous macroblock. The parser must pass the same, or
  // it may pick another context for the first bin.
  bool hasPrevious = false;
};

// Compares the fields the test does not fill in by hand on both sides, so mb_type, the partition
// modes and the coded block pattern are left out. Later macroblocks would take their contexts from
// these fields, so a difference here would show up as a wrong bin further on.
void ExpectSameRecords(const CABACSEInfo &w, const CABACSEInfo &r, int mb) {
  EXPECT_EQ(w.mb_skip_flag, r.mb_skip_flag) << mb;
  EXPECT_EQ(w.intra_chroma_pred_mode, r.intra_chroma_pred_mode) << mb;
  EXPECT_EQ(w.transform_size_8x8_flag, r.transform_size_8x8_flag) << mb;
  // The whole arrays are compared, so blocks and lists that carry no vector or reference must also
  // hold equal values on both sides.
  EXPECT_EQ(0, std::memcmp(w.mvd_l0, r.mvd_l0, sizeof(w.mvd_l0))) << mb;
  EXPECT_EQ(0, std::memcmp(w.mvd_l1, r.mvd_l1, sizeof(w.mvd_l1))) << mb;
  EXPECT_EQ(0, std::memcmp(w.ref_idx_l0, r.ref_idx_l0, sizeof(w.ref_idx_l0))) << mb;
  EXPECT_EQ(0, std::memcmp(w.ref_idx_l1, r.ref_idx_l1, sizeof(w.ref_idx_l1))) << mb;
  EXPECT_EQ(w.mb_qp_delta, r.mb_qp_delta) << mb;
}

// Random macroblocks of every type of the slice type, with random neighbours
// (present or not), reference counts, vectors and patterns, written in one
// slice and parsed back macroblock by macroblock.
TEST(CabacMbWriter, RandomHeadersParseBackWithEqualContexts) {
  // The cases vary the reference counts because a list with a single reference, minus1 equal to 0,
  // codes no ref_idx. They also switch the 8x8 transform and direct inference, which change what
  // is coded or how partitions are laid out.
  const struct {
    uint32_t sliceType;
    uint32_t numRefL0, numRefL1;  // num_ref_idx_lX_active_minus1
    uint32_t transform8x8Mode;
    uint32_t direct8x8Inference;
    int qp;
  } cases[] = {{2, 0, 0, 0, 1, 30}, {2, 0, 0, 1, 1, 12}, {0, 0, 0, 0, 1, 26}, {0, 3, 0, 1, 1, 40},
               {0, 1, 0, 1, 0, 20}, {1, 0, 0, 0, 1, 28}, {1, 2, 1, 1, 1, 33}, {1, 4, 3, 1, 0, 18}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "slice_type " << c.sliceType << " refs " << c.numRefL0 << "/" << c.numRefL1
                                    << " 8x8 " << c.transform8x8Mode);
    // The seed comes from the case itself and differs between cases, for example 31 for the P case
    // with numRefL0 3. A failing case thus repeats with the same data whatever ran before it.
    std::mt19937 rng(c.sliceType * 100 + c.numRefL0 * 10 + c.transform8x8Mode);
    const uint32_t st = c.sliceType;
    // Intra types follow the inter types in the coded numbering: 5 + 26 = 31 in P slices and 23 +
    // 26 = 49 in B slices.
    const uint32_t typeCount = IsISliceType(st) ? 26 : IsPSliceType(st) ? 31 : 49;
    constexpr int kMbs = 400;
    // Sized once and not grown afterwards, since each Side holds pointers into itself that a
    // reallocation would leave dangling.
    std::vector<Side> writer(kMbs);
    std::vector<Header> headers(kMbs);
    // The context states after each macroblock, so that a mismatch is reported at the macroblock
    // where the two sides part and not only at the end of the slice.
    std::vector<std::vector<CabacContext>> states(kMbs);

    SliceOut out(st, c.qp);
    // All macroblocks go into one engine without a new start, so the states adapted by one are the
    // starting point of the next. No end_of_slice_flag is written between them, and the parsing
    // loop reads none.
    for (int mb = 0; mb < kMbs; ++mb) {
      Side &w = writer[size_t(mb)];
      Header &h = headers[size_t(mb)];
      RandomNeighbour(rng, st, &w.a);
      RandomNeighbour(rng, st, &w.b);
      RandomNeighbour(rng, st, &w.prev);
      // One neighbour in five is missing. Its contents are drawn all the same, but the writers see
      // only the null pointer.
      w.set[0] = rng() % 5 ? &w.a.info : nullptr;
      w.set[1] = rng() % 5 ? &w.b.info : nullptr;
      w.set[2] = &w.cur;
      ResetCabacSEInfo(&w.cur);
      h.skipped = !IsISliceType(st) && rng() % 8 == 0;
      if (h.skipped) {
        // The flag is all that a skipped macroblock codes here, so the snapshot is taken at once
        // and the rest of the loop body is passed over.
        MbSkipFlag_AE_Push(&out.enc, w.set, st, 1);
        w.cur.mb_type_table = IsBSliceType(st) ? kMBType_B_Skip : kMBType_P_Skip;
        w.cur.mb_type = 0;
        states[size_t(mb)].assign(out.enc.contexts, out.enc.contexts + kNumCabacContexts);
        continue;
      }
      // I_PCM is left to the engine's own test: the samples follow it.
      do h.mbType = uint32_t(rng() % typeCount);
      while (h.mbType == typeCount - 1);
      uint8_t table, index;
      ASSERT_EQ(DecodeMacroBlockType(st, h.mbType, &table, &index), kNoErr);
      w.header.mb_type_table = table;
      w.header.mb_type = index;
      const bool iNxN = table == kMBType_I && index == kMBTypeIndex_I_NxN;
      // Has to be in the header before SetPredInfo is called, as it decides between Intra_4x4 and
      // Intra_8x8 prediction for I_NxN.
      w.header.transform_size_8x8_flag = uint8_t(iNxN && c.transform8x8Mode ? rng() & 1 : 0);
      // In the P table, index 3 is P_8x8 and 4 is P_8x8ref0; both carry four sub-macroblock types.
      const bool subMb = (table == kMBType_P_SP && index >= 3) || (table == kMBType_B && index == kMBTypeIndex_B_8x8);
      if (subMb)
        for (uint32_t &t : h.subMbType) t = uint32_t(rng() % (table == kMBType_B ? 13 : 4));
      std::memcpy(w.header.sub_mb_type, h.subMbType, sizeof(h.subMbType));
      // Needs the type, the transform flag and the sub-macroblock types in place. It supplies the
      // prediction mode, the partitions and the header's numSubMbPart and subMbPredMode, which the
      // code below relies on.
      ASSERT_EQ(SetPredInfo(c.direct8x8Inference, 1, &w.header, &w.pred), kNoErr);
      w.pred.num_ref_idx_l0_active_minus1 = uint8_t(c.numRefL0);
      w.pred.num_ref_idx_l1_active_minus1 = uint8_t(c.numRefL1);

      // What the macroblock layer writer does around the element writers.
      w.cur.mb_type_table = table;
      w.cur.mb_type = index;
      if (!IsISliceType(st)) MbSkipFlag_AE_Push(&out.enc, w.set, st, 0);
      ASSERT_EQ(MbType_AE_Push(&out.enc, w.set, st, h.mbType), kNoErr);
      // Cleared first because the flag may be coded right here, only after the coded block
      // pattern, or not at all.
      w.cur.transform_size_8x8_flag = 0;
      if (iNxN && c.transform8x8Mode) TransformSize8x8Flag_AE_Push(&out.enc, w.set, w.header.transform_size_8x8_flag);
      // Must precede the prediction writers: contexts of a later partition come from earlier
      // partitions of the same macroblock, which are looked up in this record.
      w.cur.numMbPart = uint8_t(w.pred.numMbPart);
      for (int i = 0; i < 16; ++i) w.cur.partPredMode[i] = w.pred.interMbParts.uu[i].mbPartPredMode;
      const uint32_t mode = w.pred.mbPredMode;
      const bool intra = table == kMBType_I;
      if (intra) {
        // The modes for 4x4 and 8x8 are both drawn, whichever the macroblock uses; the writer
        // codes only those of its own prediction mode. A remaining mode is 0 to 7, three bins, and
        // is left out when its flag is 1.
        for (int i = 0; i < 16; ++i) {
          w.pred.prev_intra4x4_pred_mode_flag[i] = uint8_t(rng() & 1);
          w.pred.rem_intra4x4_pred_mode[i] = uint8_t(rng() % 8);
        }
        for (int i = 0; i < 4; ++i) {
          w.pred.prev_intra8x8_pred_mode_flag[i] = uint8_t(rng() & 1);
          w.pred.rem_intra8x8_pred_mode[i] = uint8_t(rng() % 8);
        }
        w.pred.intra_chroma_pred_mode = uint8_t(rng() % 4);
      } else if (mode != kPredMode_Direct) {
        for (int p = 0; p < 16; ++p) {
          MbPartEntry &e = w.pred.interMbParts.uu[p];
          const uint32_t m = e.mbPartPredMode;
          // The modulus is the minus1 count plus one, so the index stays within the active
          // references: with numRefL0 3 it is 0 to 3. A list the partition does not use gets
          // kRefIdxNone and, below, a zero vector.
          e.refIdxL0 = CabacPredModeUsesList(m, 0) ? uint8_t(rng() % (c.numRefL0 + 1)) : kRefIdxNone;
          e.refIdxL1 = CabacPredModeUsesList(m, 1) ? uint8_t(rng() % (c.numRefL1 + 1)) : kRefIdxNone;
          for (int k = 0; k < 2; ++k) {
            e.mvL0[k] = CabacPredModeUsesList(m, 0) ? int16_t(RandomMvd(rng)) : 0;
            e.mvL1[k] = CabacPredModeUsesList(m, 1) ? int16_t(RandomMvd(rng)) : 0;
          }
        }
        // Sub-macroblocks take one reference per 8x8 block; P_8x8ref0 takes 0.
        if (table == kMBType_P_SP && index == kMBTypeIndex_P_8x8ref0)
          for (MbPartEntry &e : w.pred.interMbParts.uu) e.refIdxL0 = 0;
        if (subMb) {
          // Partitions of the four blocks lie packed one after another, so slot is the first entry
          // of the current block. With counts 1, 2, 2 and 4 the blocks start at slots 0, 1, 3 and
          // 5, and the reference of slot 5 is copied to slots 6, 7 and 8. Without the copy the
          // random references of the later parts could not match what the parser finds, as only
          // one per block is coded.
          uint32_t slot = 0;
          for (int i = 0; i < 4; ++i) {
            const uint32_t n = w.header.numSubMbPart[i] > 4 ? 4 : w.header.numSubMbPart[i];
            for (uint32_t s = 1; s < n && slot + s < 16; ++s) {
              w.pred.interMbParts.uu[slot + s].refIdxL0 = w.pred.interMbParts.uu[slot].refIdxL0;
              w.pred.interMbParts.uu[slot + s].refIdxL1 = w.pred.interMbParts.uu[slot].refIdxL1;
            }
            slot += n;
          }
        }
      }
      if (subMb) {
        // The types go first because they tell the parser how many references and vectors to
        // expect.
        ASSERT_EQ(SubMbType_AE_Push(&out.enc, st, h.subMbType), kNoErr);
        ASSERT_EQ(SubMbPred_AE_Push(&out.enc, w.set, table, index, w.header.sub_mb_type, w.header.subMbPredMode,
                                    w.header.numSubMbPart, 0, 1, &w.pred),
                  kNoErr);
      } else {
        ASSERT_EQ(MbPred_AE_Push(&out.enc, w.set, 0, 1, &w.pred), kNoErr);
      }
      // Intra16x16 carries its pattern inside mb_type, so none is coded and 0 is kept. Otherwise
      // the 48 values are 16 luma patterns times 3 chroma values: 37 = 0x25 is luma 5, chroma 2.
      h.cbp = mode == kPredMode_Intra_16x16 ? 0 : uint32_t(rng() % 48);
      w.cur.CodedBlockPatternLuma = uint8_t(h.cbp & 15);
      w.cur.CodedBlockPatternChroma = uint8_t(h.cbp >> 4);
      if (mode != kPredMode_Intra_16x16) {
        CodedBlockPattern_AE_Push(&out.enc, w.set, h.cbp);
        // Only possible for a non-intra macroblock with coded luma and the 8x8 transform enabled;
        // beyond that a random draw decides. The last operand draws only when the others hold.
        h.codesTransformFlagAfterCbp = (h.cbp & 15) && c.transform8x8Mode && !intra && (rng() & 1);
        if (h.codesTransformFlagAfterCbp) {
          h.transform8x8 = rng() & 1;
          TransformSize8x8Flag_AE_Push(&out.enc, w.set, h.transform8x8);
        }
      }
      // Covers the full legal range, -26 to 25. The delta is written for every macroblock that is
      // not skipped, even with an empty pattern, and the parsing loop reads it under the same
      // rule.
      h.qpDelta = int32_t(rng() % 52) - 26;
      h.hasPrevious = rng() % 4 != 0;
      MbQpDelta_AE_Push(&out.enc, h.hasPrevious ? &w.prev.info : nullptr, &w.cur, h.qpDelta);
      states[size_t(mb)].assign(out.enc.contexts, out.enc.contexts + kNumCabacContexts);
    }
    const std::vector<uint8_t> data = out.Finish();

    // The parser's side, with copies of the same neighbours.
    Bitstream bs;
    Bitstream::Init(data.data(), uint32_t(data.size()), &bs);
    CabacDecInfo dec{};
    InitCabacDecodingEngine(&dec, &bs);
    // Slice type and QP must be those given to SliceOut, since the parser's states have to start
    // out equal to the writer's.
    InitCabacContextsForSlice(&dec, st, 0, int8_t(c.qp));
    for (int mb = 0; mb < kMbs; ++mb) {
      const Side &w = writer[size_t(mb)];
      const Header &h = headers[size_t(mb)];
      // Built anew for each macroblock, so the parser's results can come only from the stream and
      // the copied neighbours.
      Side r;
      r.a = w.a, r.b = w.b, r.prev = w.prev;
      // The copied record still points at the writer's parts; this leads it to the parser's own
      // copy.
      r.a.info.mbPartsEnc = r.a.parts;
      r.b.info.mbPartsEnc = r.b.parts;
      r.set[0] = w.set[0] ? &r.a.info : nullptr;
      r.set[1] = w.set[1] ? &r.b.info : nullptr;
      r.set[2] = &r.cur;
      ResetCabacSEInfo(&r.cur);
      auto sameStates = [&] {
        for (int k = 0; k < kNumCabacContexts; ++k)
          if (std::memcmp(&dec.contexts[k], &states[size_t(mb)][size_t(k)], sizeof(CabacContext)) != 0)
            return ::testing::AssertionFailure() << "ctxIdx " << k << " after macroblock " << mb;
        return ::testing::AssertionSuccess();
      };
      // ASSERT is used for elements that steer the parsing. After a wrong one the following bins
      // would be read as other elements, and further messages would say nothing.
      if (!IsISliceType(st)) { ASSERT_EQ(MbSkipFlag_AE_Pull(&dec, r.set, st), h.skipped ? 1u : 0u) << mb; }
      if (h.skipped) {
        ASSERT_TRUE(sameStates());
        continue;
      }
      uint32_t mbType = 0;
      ASSERT_EQ(MbType_AE_Pull(&dec, r.set, st, &mbType), kNoErr);
      // P_8x8ref0 is written as P_8x8.
      ASSERT_EQ(mbType, IsPSliceType(st) && h.mbType == 4 ? 3 : h.mbType) << mb;
      ASSERT_EQ(DecodeMacroBlockType(st, mbType, &r.header.mb_type_table, &r.header.mb_type), kNoErr);
      r.cur.mb_type_table = r.header.mb_type_table;
      r.cur.mb_type = r.header.mb_type;
      const bool iNxN = r.header.mb_type_table == kMBType_I && r.header.mb_type == kMBTypeIndex_I_NxN;
      if (iNxN && c.transform8x8Mode)
        r.header.transform_size_8x8_flag = uint8_t(TransformSize8x8Flag_AE_Pull(&dec, r.set));
      // Also holds where no flag was read, because both headers then keep 0.
      ASSERT_EQ(r.header.transform_size_8x8_flag, w.header.transform_size_8x8_flag) << mb;
      const bool subMb = (r.header.mb_type_table == kMBType_P_SP && r.header.mb_type >= 3) ||
                         (r.header.mb_type_table == kMBType_B && r.header.mb_type == kMBTypeIndex_B_8x8);
      if (subMb) SubMbType_AE_Pull(&dec, st, r.header.sub_mb_type);
      ASSERT_EQ(0, std::memcmp(r.header.sub_mb_type, h.subMbType, sizeof(h.subMbType))) << mb;
      // Works from the parsed header alone, so the partitions the parser expects depend on what it
      // has read and not on the writer's data.
      ASSERT_EQ(SetPredInfo(c.direct8x8Inference, 1, &r.header, &r.pred), kNoErr);
      r.pred.num_ref_idx_l0_active_minus1 = uint8_t(c.numRefL0);
      r.pred.num_ref_idx_l1_active_minus1 = uint8_t(c.numRefL1);
      // As on the writing side, the record needs the partition data before references and vectors
      // are read.
      r.cur.numMbPart = uint8_t(r.pred.numMbPart);
      for (int i = 0; i < 16; ++i) r.cur.partPredMode[i] = r.pred.interMbParts.uu[i].mbPartPredMode;
      if (subMb) {
        ASSERT_EQ(SubMbPred_AE_Pull(&dec, r.set, r.header.mb_type_table, r.header.mb_type, r.header.sub_mb_type,
                                    r.header.subMbPredMode, r.header.numSubMbPart, 0, 1, &r.pred, 0),
                  kNoErr);
      } else {
        ASSERT_EQ(MbPred_AE_Pull(&dec, r.set, 0, 1, &r.pred, 0, 0), kNoErr);
      }
      // The parsed prediction syntax.
      const uint32_t mode = w.pred.mbPredMode;
      if (mode == kPredMode_Intra_4x4 || mode == kPredMode_Intra_8x8 || mode == kPredMode_Intra_16x16) {
        EXPECT_EQ(r.pred.intra_chroma_pred_mode, w.pred.intra_chroma_pred_mode) << mb;
        const bool is4x4 = mode == kPredMode_Intra_4x4;
        // Sixteen flags for 4x4, four for 8x8 and none for Intra16x16, whose mode is part of
        // mb_type.
        for (int i = 0; i < (mode == kPredMode_Intra_16x16 ? 0 : is4x4 ? 16 : 4); ++i) {
          const uint8_t flag = is4x4 ? w.pred.prev_intra4x4_pred_mode_flag[i] : w.pred.prev_intra8x8_pred_mode_flag[i];
          EXPECT_EQ(is4x4 ? r.pred.prev_intra4x4_pred_mode_flag[i] : r.pred.prev_intra8x8_pred_mode_flag[i], flag);
          // With the flag at 1 the remaining mode was not coded, and the writer's random value has
          // no counterpart to compare.
          if (!flag) {
            EXPECT_EQ(is4x4 ? r.pred.rem_intra4x4_pred_mode[i] : r.pred.rem_intra8x8_pred_mode[i],
                      is4x4 ? w.pred.rem_intra4x4_pred_mode[i] : w.pred.rem_intra8x8_pred_mode[i]);
          }
        }
      } else if (mode != kPredMode_Direct) {
        // Entries past numMbPart hold random values on the writer's side that were not coded.
        for (uint32_t p = 0; p < w.pred.numMbPart && p < 16; ++p) {
          const MbPartEntry &we = w.pred.interMbParts.uu[p], &re = r.pred.interMbParts.uu[p];
          // A direct sub-macroblock of B_8x8 codes neither reference nor vector, so there is
          // nothing to compare.
          if (subMb && IsBSliceType(st) && we.mbPartPredMode == kPredMode_Direct) continue;
          if (CabacPredModeUsesList(we.mbPartPredMode, 0)) {
            EXPECT_EQ(re.refIdxL0, we.refIdxL0) << mb << " part " << p;
            EXPECT_EQ(re.mvL0[0], we.mvL0[0]) << mb << " part " << p;
            EXPECT_EQ(re.mvL0[1], we.mvL0[1]) << mb << " part " << p;
          }
          if (CabacPredModeUsesList(we.mbPartPredMode, 1)) {
            EXPECT_EQ(re.refIdxL1, we.refIdxL1) << mb << " part " << p;
            EXPECT_EQ(re.mvL1[0], we.mvL1[0]) << mb << " part " << p;
            EXPECT_EQ(re.mvL1[1], we.mvL1[1]) << mb << " part " << p;
          }
        }
      }
      uint32_t cbp = 0;
      // Read under the same condition as it was written; for Intra16x16 both sides keep 0.
      if (mode != kPredMode_Intra_16x16) cbp = CodedBlockPattern_AE_Pull(&dec, r.set, 1, 0, 0);
      ASSERT_EQ(cbp, h.cbp) << mb;
      r.cur.CodedBlockPatternLuma = uint8_t(cbp & 15);
      r.cur.CodedBlockPatternChroma = uint8_t(cbp >> 4);
      if (h.codesTransformFlagAfterCbp) { EXPECT_EQ(TransformSize8x8Flag_AE_Pull(&dec, r.set), h.transform8x8); }
      EXPECT_EQ(MbQpDelta_AE_Pull(&dec, h.hasPrevious ? &r.prev.info : nullptr, &r.cur), h.qpDelta) << mb;
      ExpectSameRecords(w.cur, r.cur, mb);
      // Equal values do not prove equal contexts: a bin can decode correctly with the wrong
      // context and do harm only later. Hence the states are checked after every macroblock.
      ASSERT_TRUE(sameStates());
    }
    // The terminating 1 follows directly after the last macroblock, which shows that the parser
    // consumed neither too few nor too many bins.
    EXPECT_EQ(CabacDecodeTerminate(&dec), 1u);
    // Ending the slice adapts no context, so the encoder's states can still be compared after
    // Finish.
    for (int k = 0; k < kNumCabacContexts; ++k) {
      ASSERT_EQ(dec.contexts[k].pStateIdx, out.enc.contexts[k].pStateIdx) << "ctxIdx " << k;
      ASSERT_EQ(dec.contexts[k].valMPS, out.enc.contexts[k].valMPS) << "ctxIdx " << k;
    }
  }
}

}  // namespace
