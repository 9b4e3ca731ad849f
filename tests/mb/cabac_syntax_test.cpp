// CABAC macroblock syntax elements: each element round-trips through the
// test-side binariser and arithmetic encoder, with the context increments of
// the neighbour cases. Equal context states at the end of every stream show
// that both sides used the same context for every bin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "codec/core/status.h"
#include "codec/mb/cabac_syntax.h"
#include "codec/mb/neighbours.h"
#include "tests/common/test_data.h"
#include "tests/mb/support/cabac_test_binariser.h"

using namespace entropytest;

namespace {

// Decoding side of a round trip: takes the finished bytes, then sets up the bitstream, the engine
// and the contexts in that order. The slice type, idc and qp must equal those given to the
// CabacTestSlice that wrote the bytes, because both sides start from contexts derived from them.
struct TestDecoder {
  std::vector<uint8_t> bytes;
  Bitstream bs;
  CabacDecInfo dec{};
  TestDecoder(std::vector<uint8_t> data, uint32_t sliceType, uint32_t idc, int qp) : bytes(std::move(data)) {
    // The padding is added before the bitstream is built, since a resize can move the vector's
    // storage and bs must describe the final buffer.
    bytes.resize(bytes.size() + 4, 0);
    bs = MakeBitstream(bytes);
    InitCabacDecodingEngine(&dec, &bs);
    InitCabacContextsForSlice(&dec, sliceType, idc, int8_t(qp));
  }
  // Call this only after the last coded element has been read: the next bin must be the
  // terminating one. The context comparison then catches a wrong ctxIdx that happened to decode to
  // the right value. A failed ASSERT here leaves only this function, so the calling test carries
  // on.
  void ExpectEnd(const CabacTestSlice &s) {
    EXPECT_EQ(CabacDecodeTerminate(&dec), 1u);
    for (int k = 0; k < kNumCabacContexts; ++k) {
      ASSERT_EQ(dec.contexts[k].pStateIdx, s.ctx[k].pStateIdx) << "ctxIdx " << k;
      ASSERT_EQ(dec.contexts[k].valMPS, s.ctx[k].valMPS) << "ctxIdx " << k;
    }
  }
};

// The reset runs before the type is set, so fields that a test does not fill hold the reset
// values, not plain zeros from the initialiser.
CABACSEInfo Record(uint8_t table, uint8_t type) {
  CABACSEInfo r{};
  ResetCabacSEInfo(&r);
  r.mb_type_table = table;
  r.mb_type = type;
  return r;
}

// Writes each legal mb_type four times beside random neighbours, then decodes the same list. The
// context increment comes from the test's own rule and not from the decoder, so the two
// derivations check each other.
TEST(CabacSyntax, MbTypeOfEverySliceTypeAndNeighbourCase) {
  struct Slice {
    uint32_t sliceType;
    std::vector<uint32_t> values;
  } slices[] = {{2, {}}, {0, {}}, {1, {}}};
  for (uint32_t v = 0; v <= 24; ++v) slices[0].values.push_back(v);
  // Value 4, P_8x8ref0, has no CABAC bin string and is left out. Values 5 to 29 are the intra
  // types 0 to 24 behind a prefix, as 23 to 47 are in B slices. I_PCM (25, 30 and 48) ends the
  // arithmetic code and has its own test.
  for (uint32_t v = 0; v <= 29; ++v)
    if (v != 4) slices[1].values.push_back(v);
  for (uint32_t v = 0; v <= 47; ++v) slices[2].values.push_back(v);
  // Neighbour cases: unavailable, I_NxN, Intra16x16, P_Skip, B_Skip,
  // B_Direct_16x16, B_L0_16x16.
  const CABACSEInfo kinds[] = {Record(kMBType_I, 0), Record(kMBType_I, 5), Record(kMBType_P_Skip, 0),
                               Record(kMBType_B_Skip, 0), Record(kMBType_B, 0), Record(kMBType_B, 1)};
  std::mt19937 rng(11);
  for (const Slice &sl : slices) {
    CabacTestSlice s(sl.sliceType, 1, 28);
    struct Coded {
      uint32_t value;
      int a, b;
    };
    std::vector<Coded> coded;
    for (int rep = 0; rep < 4; ++rep)
      for (uint32_t v : sl.values) {
        int a = int(rng() % 7) - 1, b = int(rng() % 7) - 1;  // -1 = unavailable
        auto cond = [&](int k) -> uint32_t {
          if (k < 0) return 0;
          const CABACSEInfo &n = kinds[k];
          if (sl.sliceType == 2) return !(n.mb_type_table == kMBType_I && n.mb_type == 0);
          if (sl.sliceType == 1)
            return !(n.mb_type_table == kMBType_B_Skip || n.mb_type_table == kMBType_P_Skip ||
                     (n.mb_type_table == kMBType_B && n.mb_type == 0));
          return 0;
        };
        WriteMbType(&s, sl.sliceType, v, cond(a) + cond(b));
        coded.push_back({v, a, b});
      }
    TestDecoder d(s.Finish(), sl.sliceType, 1, 28);
    for (const Coded &c : coded) {
      // Type 255 is a filler outside the tested types, so the current record does not start out
      // looking like a valid macroblock.
      CABACSEInfo cur = Record(255, 255);
      CABACSEInfo na = c.a >= 0 ? kinds[c.a] : CABACSEInfo{}, nb = c.b >= 0 ? kinds[c.b] : CABACSEInfo{};
      // Slots of the neighbour array: 0 is the left macroblock A, 1 the upper macroblock B, 2 the
      // current one and 3 the second left macroblock of a pair. A null pointer stands for an
      // unavailable neighbour.
      CABACSEInfo *ab[4] = {c.a >= 0 ? &na : nullptr, c.b >= 0 ? &nb : nullptr, &cur, nullptr};
      uint32_t value = 999;
      ASSERT_EQ(MbType_AE_Pull(&d.dec, ab, sl.sliceType, &value), 0);
      ASSERT_EQ(value, c.value) << "slice type " << sl.sliceType;
    }
    d.ExpectEnd(s);
  }
  CabacDecInfo dec{};
  CABACSEInfo cur{};
  CABACSEInfo *ab[4] = {nullptr, nullptr, &cur, nullptr};
  uint32_t value;
  // Slice type 4 is SI, which the function refuses with this code. The engine was never attached
  // to a bitstream, so the test relies on the refusal alone.
  EXPECT_EQ(MbType_AE_Pull(&dec, ab, 4, &value), -666);
}

// After an I_PCM type the stream holds alignment bits, raw samples and then a fresh arithmetic
// code. The contexts are not initialised again on either side, so the second mb_type goes on from
// the adapted states, which ExpectEnd compares.
TEST(CabacSyntax, IPcmMbTypeEndsTheArithmeticCodeBeforeTheSamples) {
  for (uint32_t sliceType : {2u, 0u, 1u}) {
    CabacTestSlice s(sliceType, 0, 30);
    uint32_t pcm = sliceType == 2 ? 25 : sliceType == 0 ? 30 : 48;
    WriteMbType(&s, sliceType, pcm, 0);
    s.sink.AlignZero();
    // 384 bytes are the 256 luma and 2 * 64 chroma samples of a 4:2:0 macroblock at 8 bits. The
    // pattern wraps at a byte: sample 37 is 259 & 0xFF = 3.
    for (int i = 0; i < 384; ++i) s.sink.Put(uint32_t(i * 7) & 0xFF, 8);
    s.enc.Start();
    WriteMbType(&s, sliceType, 0, 0);
    TestDecoder d(s.Finish(), sliceType, 0, 30);
    CABACSEInfo cur = Record(255, 255);
    CABACSEInfo *ab[4] = {nullptr, nullptr, &cur, nullptr};
    uint32_t value;
    ASSERT_EQ(MbType_AE_Pull(&d.dec, ab, sliceType, &value), 0);
    EXPECT_EQ(value, pcm);
    // The samples are read straight from d.bs, so after I_PCM the engine must have left the
    // bitstream just behind the arithmetic code, with only the alignment bits still to skip.
    BitstreamByteAlign(&d.bs);
    for (int i = 0; i < 384; ++i) ASSERT_EQ(BitstreamReadBits(&d.bs, 8), uint32_t(i * 7) & 0xFF);
    // Only the engine is started again. Initialising the contexts here as well would lose their
    // adaptation and break the match with the encoder.
    InitCabacDecodingEngine(&d.dec, &d.bs);
    ASSERT_EQ(MbType_AE_Pull(&d.dec, ab, sliceType, &value), 0);
    EXPECT_EQ(value, 0u);
    d.ExpectEnd(s);
  }
}

TEST(CabacSyntax, SubMbTypesOfPAndB) {
  for (bool isB : {false, true}) {
    uint32_t sliceType = isB ? 1 : 0;
    CabacTestSlice s(sliceType, 2, 20);
    std::vector<uint32_t> values;
    // SubMbType_AE_Pull reads four types per call, so the list must be a multiple of four long:
    // the 3 * 13 = 39 B values are filled up to 40, while the 3 * 4 = 12 P values already fit.
    for (int rep = 0; rep < 3; ++rep)
      for (uint32_t v = 0; v < (isB ? 13u : 4u); ++v) values.push_back(v);
    while (values.size() % 4) values.push_back(0);
    for (uint32_t v : values) WriteSubMbType(&s, isB, v);
    TestDecoder d(s.Finish(), sliceType, 2, 20);
    for (size_t i = 0; i < values.size(); i += 4) {
      uint32_t sub[4];
      SubMbType_AE_Pull(&d.dec, sliceType, sub);
      for (int k = 0; k < 4; ++k) ASSERT_EQ(sub[k], values[i + k]);
    }
    d.ExpectEnd(s);
  }
}

TEST(CabacSyntax, FlagsTakeTheirContextsFromTheNeighbours) {
  // mb_skip_flag (P and B), mb_field_decoding_flag, transform_size_8x8_flag.
  std::mt19937 rng(21);
  for (uint32_t sliceType : {0u, 1u}) {
    CabacTestSlice s(sliceType, 0, 26);
    struct Item {
      int element;
      uint32_t value, a, b;  // a, b: 0 absent, 1 flag 0, 2 flag 1
    };
    std::vector<Item> items;
    for (int i = 0; i < 600; ++i) {
      Item it{int(rng() % 3), uint32_t(rng() & 1), uint32_t(rng() % 3), uint32_t(rng() % 3)};
      // mb_skip_flag counts an available neighbour that is not skipped, while the other two flags
      // count a neighbour whose flag is set. An absent neighbour gives 0 for all three elements. A
      // left neighbour with flag 0 therefore adds 1 for a skip flag and 0 for the others.
      uint32_t condA = it.a == 0 ? 0 : it.element == 0 ? (it.a != 2) : (it.a == 2);
      uint32_t condB = it.b == 0 ? 0 : it.element == 0 ? (it.b != 2) : (it.b == 2);
      // First context of each element: 11 for the P skip flag, 24 for the B one, 70 for the field
      // flag and 399 for the transform size flag. In a B slice, a non-skipped left neighbour and
      // no upper one select 24 + 1 = 25.
      uint32_t base = it.element == 0 ? (sliceType == 1 ? 24 : 11) : it.element == 1 ? 70 : 399;
      s.Bin(base + condA + condB, it.value);
      items.push_back(it);
    }
    TestDecoder d(s.Finish(), sliceType, 0, 26);
    for (const Item &it : items) {
      CABACSEInfo na = Record(kMBType_P_SP, 0), nb = na, cur = na;
      // Sets only the flag under test, so the neighbour's other flags keep their reset values.
      auto set = [&](CABACSEInfo &r, uint32_t k) {
        uint8_t flag = uint8_t(k == 2);
        if (it.element == 0) r.mb_skip_flag = flag;
        if (it.element == 1) r.mb_field_decoding_flag = flag;
        if (it.element == 2) r.transform_size_8x8_flag = flag;
      };
      set(na, it.a);
      set(nb, it.b);
      CABACSEInfo *ab[4] = {it.a ? &na : nullptr, it.b ? &nb : nullptr, &cur, nullptr};
      uint32_t v = it.element == 0   ? MbSkipFlag_AE_Pull(&d.dec, ab, sliceType)
                   : it.element == 1 ? MbFieldDecodingFlag_AE_Pull(&d.dec, ab)
                                     : TransformSize8x8Flag_AE_Pull(&d.dec, ab);
      ASSERT_EQ(v, it.value);
      // The decoder must also store the flag in the current record, because that is where later
      // macroblocks look when this one is their neighbour.
      uint8_t stored = it.element == 0 ? cur.mb_skip_flag : it.element == 1 ? cur.mb_field_decoding_flag
                                                                            : cur.transform_size_8x8_flag;
      ASSERT_EQ(stored, it.value);
    }
    d.ExpectEnd(s);
  }
}

// Neighbour kinds for the coded block pattern and intra chroma mode.
enum NbKind { kAbsent, kPcm, kSkip, kIntraCoded, kInterCoded };

// The pattern and chroma mode are stored for every kind, even I_PCM and skip, where the context
// rule ignores them. A decoder that read the stored bits without looking at the type would pick
// wrong contexts. An absent kind also yields a record, which callers replace with null.
CABACSEInfo NeighbourOf(NbKind kind, uint8_t cbpLuma, uint8_t cbpChroma, uint8_t chromaMode) {
  CABACSEInfo r = Record(kMBType_P_SP, 0);
  if (kind == kPcm) r = Record(kMBType_I, kMBTypeIndex_I_PCM);
  if (kind == kSkip) r = Record(kMBType_P_Skip, 0);
  if (kind == kIntraCoded) r = Record(kMBType_I, 0);
  r.CodedBlockPatternLuma = cbpLuma;
  r.CodedBlockPatternChroma = cbpChroma;
  r.intra_chroma_pred_mode = chromaMode;
  return r;
}

TEST(CabacSyntax, CodedBlockPatternWithNeighbourCases) {
  std::mt19937 rng(31);
  CabacTestSlice s(0, 1, 33);
  struct Item {
    NbKind a, b;
    uint8_t la, lb, ca, cb;
    uint32_t luma, chroma;
  };
  std::vector<Item> items;
  for (int i = 0; i < 800; ++i) {
    Item it{NbKind(rng() % 5), NbKind(rng() % 5), uint8_t(rng() % 16), uint8_t(rng() % 16), uint8_t(rng() % 3),
            uint8_t(rng() % 3), uint32_t(rng() % 16), uint32_t(rng() % 3)};
    // Luma: the adjoining 8x8 block's bit, 0 -> cond 1; an unavailable or
    // I_PCM neighbour gives 0, a skipped one 1.
    auto condN = [](NbKind k, uint8_t bits, int b8) -> uint32_t {
      if (k == kAbsent || k == kPcm) return 0;
      if (k == kSkip) return 1;
      return ((bits >> b8) & 1) ? 0 : 1;
    };
    // Blocks 1 and 3 take A, and blocks 2 and 3 take B, from bits already coded in this
    // macroblock; the rest look outside. With luma 5 and no neighbours, blocks 0 to 2 use context
    // 73. Block 3 has A = block 2 (set) and B = block 1 (clear), so it uses 73 + 0 + 2 = 75.
    for (int b8 = 0; b8 < 4; ++b8) {
      uint32_t condA = (b8 & 1) ? !((it.luma >> (b8 - 1)) & 1) : condN(it.a, it.la, b8 + 1);
      uint32_t condB = (b8 >= 2) ? !((it.luma >> (b8 - 2)) & 1) : condN(it.b, it.lb, b8 + 2);
      s.Bin(73 + condA + 2 * condB, (it.luma >> b8) & 1);
    }
    auto condC = [](NbKind k, uint8_t c, uint8_t atLeast) -> uint32_t {
      if (k == kPcm) return 1;
      if (k == kAbsent || k == kSkip) return 0;
      return c >= atLeast;
    };
    // The first chroma bin says whether any chroma is coded, and the second, sent only then,
    // whether the value is 2. The neighbour threshold rises with it: a neighbour with chroma 1
    // counts for contexts 77 to 80 but not for 81 to 84.
    s.Bin(77 + condC(it.a, it.ca, 1) + 2 * condC(it.b, it.cb, 1), it.chroma != 0);
    if (it.chroma) s.Bin(81 + condC(it.a, it.ca, 2) + 2 * condC(it.b, it.cb, 2), it.chroma == 2);
    items.push_back(it);
  }
  TestDecoder d(s.Finish(), 0, 1, 33);
  for (const Item &it : items) {
    CABACSEInfo na = NeighbourOf(it.a, it.la, it.ca, 0), nb = NeighbourOf(it.b, it.lb, it.cb, 0);
    CABACSEInfo cur = Record(kMBType_P_SP, 0);
    CABACSEInfo *ab[4] = {it.a ? &na : nullptr, it.b ? &nb : nullptr, &cur, nullptr};
    // With 1 as the third argument the chroma bins are read too; the field pair test below passes
    // 0 and codes luma bins only. The result packs chroma above the four luma bits, so luma 5 with
    // chroma 2 is 5 + 32 = 37.
    ASSERT_EQ(CodedBlockPattern_AE_Pull(&d.dec, ab, 1, 0, 0), it.luma + 16 * it.chroma);
  }
  d.ExpectEnd(s);
}

TEST(CabacSyntax, CodedBlockPatternOfAFrameMacroblockBesideAFieldPair) {
  // Left pair field, current frame macroblock: b8 0 and 2 both read A's
  // block 1 at the top of the pair and A's block 3 at the bottom.
  for (uint32_t bottom : {0u, 1u}) {
    CabacTestSlice s(0, 0, 26);
    // The block that must be read has bit 0 (cond 1); the other has bit 1.
    uint8_t leftBits = bottom ? 0x2 : 0x8;
    uint32_t luma = 0x0;
    // The four bins use contexts 74, 74, 76 and 76. Reading the wrong block of A would make condA
    // 0 for blocks 0 and 2 and select 73 and 75, which leaves different context states at the end.
    for (int b8 = 0; b8 < 4; ++b8) {
      uint32_t condA = 1;             // A's block, or a current block with bit 0
      uint32_t condB = b8 >= 2;       // no upper neighbour; inside, bit 0
      s.Bin(73 + condA + 2 * condB, 0);
    }
    TestDecoder d(s.Finish(), 0, 0, 26);
    CABACSEInfo na = NeighbourOf(kInterCoded, leftBits, 0, 0);
    na.mb_field_decoding_flag = 1;
    CABACSEInfo cur = Record(kMBType_P_SP, 0);
    CABACSEInfo *ab[4] = {&na, nullptr, &cur, nullptr};
    EXPECT_EQ(CodedBlockPattern_AE_Pull(&d.dec, ab, 0, 0, bottom), luma);
    d.ExpectEnd(s);
  }
}

TEST(CabacSyntax, MbQpDeltaAndItsPreviousMacroblock) {
  std::mt19937 rng(41);
  CabacTestSlice s(2, 0, 30);
  struct Item {
    // The first bin takes increment 1 only for cases 5 and 6. Skip, I_PCM, a macroblock without
    // residual and a zero delta all give 0, as does having no previous macroblock.
    int prev;  // 0 none, 1 skip, 2 I_PCM, 3 no residual, 4 delta 0, 5 coded with delta, 6 Intra16x16 with delta
    int32_t value;
  };
  std::vector<Item> items;
  // Pairs each legal delta with each kind of previous macroblock, 52 * 7 = 364 items. They are
  // then shuffled so that the two first-bin contexts adapt in mixed order.
  for (int32_t v = -26; v <= 25; ++v)
    for (int prev = 0; prev < 7; ++prev) items.push_back({prev, v});
  std::shuffle(items.begin(), items.end(), rng);
  for (const Item &it : items) {
    uint32_t inc = it.prev >= 5 ? 1 : 0;
    // Maps the signed delta to an unsigned code, positive values to odd numbers and the others to
    // even ones: 3 becomes 5, -3 becomes 6, and -26 gives the largest code, 52. The code is sent
    // in unary, with the first bin on 60 or 61, the second on 62 and the rest on 63.
    uint32_t k = it.value > 0 ? uint32_t(2 * it.value - 1) : uint32_t(-2 * it.value);
    s.Bin(60 + inc, k != 0);
    if (k) WriteUnary(&s, 62, 63, k - 1);
  }
  TestDecoder d(s.Finish(), 2, 0, 30);
  for (const Item &it : items) {
    // The base record is case 5. Case 3 clears the luma pattern but leaves the delta at 4, so the
    // decoder must look at the pattern and not at the delta alone.
    CABACSEInfo p = Record(kMBType_P_SP, 1);
    p.CodedBlockPatternLuma = 3;
    p.CodedBlockPatternChroma = 0;
    p.mb_qp_delta = 4;
    if (it.prev == 1) p = Record(kMBType_B_Skip, 0);
    if (it.prev == 2) p = Record(kMBType_I, kMBTypeIndex_I_PCM);
    if (it.prev == 3) p.CodedBlockPatternLuma = 0;
    if (it.prev == 4) p.mb_qp_delta = 0;
    // Intra16x16 carries mb_qp_delta even when its coded block pattern is zero, so here the delta
    // counts although both patterns are 0.
    if (it.prev == 6) {
      p = Record(kMBType_I, 7);
      p.CodedBlockPatternLuma = 0;
      p.CodedBlockPatternChroma = 0;
      p.mb_qp_delta = -1;
    }
    CABACSEInfo cur = Record(kMBType_I, 0);
    ASSERT_EQ(MbQpDelta_AE_Pull(&d.dec, it.prev ? &p : nullptr, &cur), it.value);
    // The value is kept in the record because the next macroblock in decoding order needs it to
    // choose its first context.
    ASSERT_EQ(cur.mb_qp_delta, it.value);
  }
  d.ExpectEnd(s);
}

// The decoders give up inside the run of ones and leave bins unread, so ExpectEnd cannot be used
// on these streams.
TEST(CabacSyntax, UnaryRunsStopAtTheirLargestLegalValue) {
  // A run of 80 ones on the mb_qp_delta and ref_idx contexts: the decoders
  // stop after their bound and yield a value that their callers refuse.
  CabacTestSlice s(0, 0, 26);
  // Follows the context order of mb_qp_delta, because the decoder sees ones only if it reads each
  // bin with the context that wrote it.
  for (int i = 0; i < 80; ++i) s.Bin(i == 0 ? 60 : i == 1 ? 62 : 63, 1);
  TestDecoder d(s.Finish(), 0, 0, 26);
  CABACSEInfo cur = Record(kMBType_P_SP, 0);
  int32_t delta = MbQpDelta_AE_Pull(&d.dec, nullptr, &cur);
  EXPECT_TRUE(delta < -26 || delta > 25) << delta;

  CabacTestSlice r(0, 0, 26);
  for (int i = 0; i < 80; ++i) r.Bin(i == 0 ? 54 : i == 1 ? 58 : 59, 1);
  TestDecoder e(r.Finish(), 0, 0, 26);
  CABACSEInfo cur2 = Record(kMBType_P_SP, 0);
  CABACSEInfo *ab[4] = {nullptr, nullptr, &cur2, nullptr};
  EXPECT_EQ(RefIdx_AE_Pull(&e.dec, ab, 0, kLayout16x16, 0, 0), kCabacMaxRefIdx);

  // An Exp-Golomb prefix of ones beyond any legal value fails.
  CabacTestSlice g(0, 0, 26);
  for (int i = 0; i < 40; ++i) g.Bypass(1);
  TestDecoder h(g.Finish(), 0, 0, 26);
  uint32_t value;
  EXPECT_EQ(CabacDecodeExpGolombBypass(0, &h.dec, &value), -1);
}

// k-th order Exp-Golomb bypass suffixes as bin strings, against the value
// they give. Each string is followed by marker bins that must decode as
// written, so the routine reads exactly its own bins.
struct ExpGolombRow {
  uint32_t k;
  std::string bins;
  int status;
  // Compared only when status is 0; in failing rows it is a filler.
  uint32_t value;
};

std::string Repeat(char c, int n) { return std::string(size_t(n), c); }

TEST(CabacSyntax, ExpGolombBypassBinStringsGiveTheirValues) {
  // Each prefix one adds 1 << k and raises k, then a 0 and k suffix bins follow. For "11011" from
  // order 0, the ones add 1 + 2 = 3 and the two suffix bins add 3, giving 6. The start order plus
  // the number of prefix ones may reach 24; every failing row takes it to 25 or more.
  const ExpGolombRow rows[] = {
      // Order 0 (the level suffix): the prefix ones add 1, 2, 4 ...
      {0, "0", 0, 0},
      {0, "100", 0, 1},
      {0, "101", 0, 2},
      {0, "11000", 0, 3},
      {0, "11011", 0, 6},
      {0, "1110101", 0, 12},
      {0, Repeat('1', 16) + "0" + Repeat('0', 16), 0, 65535},
      // Order 3 (the mvd suffix): three bins even without a prefix.
      {3, "0000", 0, 0},
      {3, "0101", 0, 5},
      {3, "0111", 0, 7},
      {3, "100000", 0, 8},
      {3, "101111", 0, 23},
      {3, "11000000", 0, 24},
      {3, "11011111", 0, 55},
      // Other orders, the largest taken with no prefix, one short of it
      // with one prefix one.
      {1, "01", 0, 1},
      {1, "1011", 0, 5},
      {23, "0" + Repeat('1', 23), 0, (1u << 23) - 1},
      {23, "10" + Repeat('0', 23) + "1", 0, (1u << 23) + 1},
      {24, "0" + Repeat('1', 24), 0, (1u << 24) - 1},
      // The longest prefix accepted from order 0: 24 ones.
      {0, Repeat('1', 24) + "0" + Repeat('0', 24), 0, (1u << 24) - 1},
      {0, Repeat('1', 24) + "0" + Repeat('1', 24), 0, (1u << 25) - 2},
      // A prefix one past those fails, though a well-formed code one order
      // beyond the bound follows.
      {0, Repeat('1', 25) + "0" + Repeat('0', 25), -1, 0},
      {0, Repeat('1', 40), -1, 0},
      {3, Repeat('1', 22) + "0" + Repeat('0', 25), -1, 0},
      {23, "110" + Repeat('0', 25), -1, 0},
      {24, "10" + Repeat('0', 25), -1, 0},
  };
  for (const ExpGolombRow &row : rows)
    for (bool onCopy : {false, true}) {
      CabacTestSlice s(0, 0, 26);
      for (char c : row.bins) s.Bypass(c == '1');
      // The markers 1, 0, 1 alternate, so reading one bin too many or too few shifts the pattern
      // and shows.
      s.Bypass(1);
      s.Bypass(0);
      s.Bypass(1);
      TestDecoder d(s.Finish(), 0, 0, 26);
      // A recognisable start value, which proves for failing rows that the output was not written.
      uint32_t value = 0xDEADBEEFu;
      // The form on the engine record, and the form the mvd and level
      // decoders run on their register copy of it.
      const int status =
          onCopy ? WithCabacLocalEngine(&d.dec,
                                        [&](CabacLocalEngine *e) { return CabacDecodeExpGolombBypass(row.k, e, &value); })
                 : CabacDecodeExpGolombBypass(row.k, &d.dec, &value);
      SCOPED_TRACE("k " + std::to_string(row.k) + " bins " + row.bins + (onCopy ? " on a copy" : ""));
      ASSERT_EQ(status, row.status);
      if (row.status != 0) {
        EXPECT_EQ(value, 0xDEADBEEFu);  // left as it was
        continue;
      }
      EXPECT_EQ(value, row.value);
      // The markers are read from the engine record in both forms, so after a run on the register
      // copy its position must have been written back.
      EXPECT_EQ(CabacDecodeBypass(&d.dec), 1u);
      EXPECT_EQ(CabacDecodeBypass(&d.dec), 0u);
      EXPECT_EQ(CabacDecodeBypass(&d.dec), 1u);
      // Bypass bins use no context, so the states compared here are still the initial ones. The
      // terminating bin is the part of this check that confirms the position.
      d.ExpectEnd(s);
    }
}

TEST(CabacSyntax, IntraChromaPredModeWithNeighbourCases) {
  std::mt19937 rng(51);
  CabacTestSlice s(2, 0, 22);
  struct Item {
    NbKind a, b;
    uint8_t ma, mb;
    uint32_t value;
  };
  std::vector<Item> items;
  for (int i = 0; i < 500; ++i) {
    Item it{NbKind(rng() % 5), NbKind(rng() % 5), uint8_t(rng() % 4), uint8_t(rng() % 4), uint32_t(rng() % 4)};
    // Only an intra neighbour with a nonzero mode counts. I_PCM, inter, skipped and absent ones
    // give 0, though NeighbourOf stores a random mode in their records too.
    auto cond = [](NbKind k, uint8_t m) -> uint32_t { return k == kIntraCoded && m != 0; };
    s.Bin(64 + cond(it.a, it.ma) + cond(it.b, it.mb), it.value != 0);
    if (it.value) {
      // Truncated unary with a largest value of 3: 0 is "0", 1 is "10", 2 is "110" and 3 is "111"
      // without a closing zero. Bins after the first share context 67.
      s.Bin(67, it.value > 1);
      if (it.value > 1) s.Bin(67, it.value > 2);
    }
    items.push_back(it);
  }
  TestDecoder d(s.Finish(), 2, 0, 22);
  for (const Item &it : items) {
    CABACSEInfo na = NeighbourOf(it.a, 0, 0, it.ma), nb = NeighbourOf(it.b, 0, 0, it.mb);
    CABACSEInfo cur = Record(kMBType_I, 0);
    CABACSEInfo *ab[4] = {it.a ? &na : nullptr, it.b ? &nb : nullptr, &cur, nullptr};
    ASSERT_EQ(IntraChromaPredMode_AE_Pull(&d.dec, ab), it.value);
  }
  d.ExpectEnd(s);
}

// Inter prediction syntax. Neighbours are 16x16 inter macroblocks with one
// reference index and mvd per list; the test tracks the current
// macroblock's values per 4x4 block as its partitions are decoded.
struct InterNeighbour {
  bool present = false;
  bool intra = false;
  bool field = false;
  uint8_t ref[2] = {kRefIdxNone, kRefIdxNone};
  int16_t mvd[2][2] = {};
};

// One coded macroblock together with its neighbours. Refs and mvds are indexed by list and then by
// partition, and only the first numParts entries are filled. They hold values for both lists, but
// only the lists that a partition's mode uses are coded.
struct InterCase {
  InterNeighbour a, b;
  uint16_t layout;
  uint8_t modes[4];
  uint32_t numParts;
  uint8_t refs[2][4];
  int16_t mvds[2][4][2];
};

// Converts a position in 4x4 units to the block number in decoding order, 8x8 block first and then
// the 4x4 block inside it: x 3, y 1 gives 4 + 2 + 1 = 7.
uint32_t LumaBlkFromXY(uint32_t x, uint32_t y) { return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1); }

// Inverse of LumaBlkFromXY: returns x and stores y through the pointer, so block 7 gives x 3 and y
// 1.
uint32_t BlockXY(uint32_t blk, uint32_t *y) {
  *y = ((blk >> 2) & 2) | ((blk >> 1) & 1);
  return ((blk >> 1) & 2) | (blk & 1);
}

TEST(CabacSyntax, MbPredRefIdxAndMvdRoundTripWithNeighbourContexts) {
  std::mt19937 rng(61);
  const uint16_t layouts[3] = {kLayout16x16, kLayout16x8, kLayout8x16};
  const uint8_t modeSet[3] = {kPredMode_Pred_L0, kPredMode_Pred_L1, kPredMode_BiPred};
  const uint32_t numRefMinus1[2] = {3, 2};
  CabacTestSlice s(1, 0, 27);
  std::vector<InterCase> cases;
  for (int t = 0; t < 400; ++t) {
    InterCase c{};
    for (InterNeighbour *n : {&c.a, &c.b}) {
      n->present = rng() % 4 != 0;
      n->intra = rng() % 5 == 0;
      for (int l = 0; l < 2; ++l) {
        n->ref[l] = rng() % 3 == 0 ? kRefIdxNone : uint8_t(rng() % 3);
        // A list without a reference must have zero mvds, because absMvd below adds them without
        // looking at the reference. The range -20 to 20 lets two neighbours sum to as much as 40,
        // which reaches all three context increments.
        for (int k = 0; k < 2; ++k) n->mvd[l][k] = n->ref[l] == kRefIdxNone ? 0 : int16_t(int(rng() % 41) - 20);
      }
    }
    c.layout = layouts[rng() % 3];
    c.numParts = c.layout == kLayout16x16 ? 1 : 2;
    for (uint32_t p = 0; p < c.numParts; ++p) {
      c.modes[p] = modeSet[rng() % 3];
      for (int l = 0; l < 2; ++l) {
        c.refs[l][p] = uint8_t(rng() % (numRefMinus1[l] + 1));
        for (int k = 0; k < 2; ++k) {
          // Mostly small magnitudes up to 11, on both sides of the point where the Exp-Golomb
          // suffix starts, with one in eight drawn from up to 2999 to get long suffixes.
          int mag = rng() % 8 == 0 ? int(rng() % 3000) : int(rng() % 12);
          c.mvds[l][p][k] = int16_t(rng() & 1 ? -mag : mag);
        }
      }
    }
    // Encode with the test's own context derivation.
    uint8_t curRef[2][16], curUses[2][16];
    int16_t curMvd[2][16][2] = {};
    std::memset(curRef, kRefIdxNone, sizeof(curRef));
    std::memset(curUses, 0, sizeof(curUses));
    auto partOf = [&](uint32_t x, uint32_t y) -> uint32_t {
      if (c.layout == kLayout16x8) return y >= 2;
      if (c.layout == kLayout8x16) return x >= 2;
      return 0;
    };
    auto uses = [](uint8_t mode, int l) { return mode == kPredMode_BiPred || mode == (l ? kPredMode_Pred_L1 : kPredMode_Pred_L0); };
    // First block of a partition in decoding order: 8 is x 0, y 2 for the lower 16x8 half, and 4
    // is x 2, y 0 for the right 8x16 half.
    auto firstBlock = [&](uint32_t p) -> uint32_t { return p == 0 ? 0 : c.layout == kLayout16x8 ? 8 : 4; };
    // Inside the macroblock, a partition that does not use list l, or is not coded yet, has
    // curUses 0 and so adds nothing. Outside, intra, absent and unused-list neighbours add nothing
    // either.
    auto refCond = [&](const InterNeighbour &n, bool inside, uint32_t x, uint32_t y, int l) -> uint32_t {
      if (inside) return curUses[l][4 * y + x] && curRef[l][4 * y + x] != kRefIdxNone && curRef[l][4 * y + x] > 0;
      if (!n.present || n.intra || n.ref[l] == kRefIdxNone) return 0;
      return n.ref[l] > 0;
    };
    auto absMvd = [&](const InterNeighbour &n, bool inside, uint32_t x, uint32_t y, int l, int k) -> uint32_t {
      if (inside) return uint32_t(std::abs(curMvd[l][4 * y + x][k]));
      if (!n.present || n.intra) return 0;
      return uint32_t(std::abs(n.mvd[l][k]));
    };
    // The syntax order is all reference indices of list 0, then those of list 1, and only then the
    // mvds of both lists. The maps are filled after each partition, so the second one sees the
    // first as its neighbour.
    for (int l = 0; l < 2; ++l)
      for (uint32_t p = 0; p < c.numParts; ++p) {
        if (!uses(c.modes[p], l)) continue;
        uint32_t y, x = BlockXY(firstBlock(p), &y);
        uint32_t condA = refCond(c.a, x > 0, x - 1, y, l), condB = refCond(c.b, y > 0, x, y - 1, l);
        uint32_t v = c.refs[l][p];
        s.Bin(54 + condA + 2 * condB, v != 0);
        if (v) WriteUnary(&s, 58, 59, v - 1);
        for (uint32_t yy = 0; yy < 4; ++yy)
          for (uint32_t xx = 0; xx < 4; ++xx)
            if (partOf(xx, yy) == p) {
              curRef[l][4 * yy + xx] = uint8_t(v);
              curUses[l][4 * yy + xx] = 1;
            }
      }
    for (int l = 0; l < 2; ++l)
      for (uint32_t p = 0; p < c.numParts; ++p) {
        if (!uses(c.modes[p], l)) continue;
        uint32_t y, x = BlockXY(firstBlock(p), &y);
        for (int k = 0; k < 2; ++k) {
          // Sums below 3 give increment 0, 3 to 32 give 1 and larger ones 2, on base 40 for the
          // horizontal and 47 for the vertical component. Neighbour mvds of -20 and 15 sum to 35
          // and select increment 2.
          uint32_t sum = absMvd(c.a, x > 0, x - 1, y, l, k) + absMvd(c.b, y > 0, x, y - 1, l, k);
          WriteMvd(&s, k ? 47 : 40, sum < 3 ? 0 : sum <= 32 ? 1 : 2, c.mvds[l][p][k]);
          for (uint32_t yy = 0; yy < 4; ++yy)
            for (uint32_t xx = 0; xx < 4; ++xx)
              if (partOf(xx, yy) == p) curMvd[l][4 * yy + xx][k] = c.mvds[l][p][k];
        }
      }
    cases.push_back(c);
  }
  TestDecoder d(s.Finish(), 1, 0, 27);
  for (const InterCase &c : cases) {
    MbPartEntry neighbourParts[2][16] = {};
    CABACSEInfo rec[2];
    const InterNeighbour *ns[2] = {&c.a, &c.b};
    for (int i = 0; i < 2; ++i) {
      // An intra neighbour still gets references and mvds below, so the decoder must rule it out
      // by its type and not by finding those fields empty.
      rec[i] = ns[i]->intra ? Record(kMBType_I, 3) : Record(kMBType_B, 1);
      neighbourParts[i][0].u.map4x4ToPartIdx = kLayout16x16;
      rec[i].mbPartsEnc = neighbourParts[i];
      uint8_t mode = ns[i]->ref[0] != kRefIdxNone && ns[i]->ref[1] != kRefIdxNone ? kPredMode_BiPred
                     : ns[i]->ref[1] != kRefIdxNone                               ? kPredMode_Pred_L1
                                                                                  : kPredMode_Pred_L0;
      // A neighbour without a reference in either list gets the NA mode, since the mode derived
      // above would otherwise claim list 0.
      rec[i].partPredMode[0] = ns[i]->ref[0] == kRefIdxNone && ns[i]->ref[1] == kRefIdxNone ? uint8_t(kPredMode_NA) : mode;
      rec[i].ref_idx_l0[0] = ns[i]->ref[0];
      rec[i].ref_idx_l1[0] = ns[i]->ref[1];
      for (int k = 0; k < 2; ++k) {
        rec[i].mvd_l0[0][k] = ns[i]->mvd[0][k];
        rec[i].mvd_l1[0][k] = ns[i]->mvd[1][k];
      }
    }
    auto pred = std::make_unique<MbPredInfo>();
    *pred = {};
    pred->num_ref_idx_l0_active_minus1 = uint8_t(numRefMinus1[0]);
    pred->num_ref_idx_l1_active_minus1 = uint8_t(numRefMinus1[1]);
    pred->mbPredMode = c.modes[0];
    pred->numMbPart = c.numParts;
    pred->interMbParts.uu[0].u.map4x4ToPartIdx = c.layout;
    CABACSEInfo cur = Record(kMBType_B, 1);
    for (uint32_t p = 0; p < c.numParts; ++p) {
      // Modes follow from mb_type, which this call does not decode, so the test supplies them both
      // in the prediction info and in the current record.
      pred->interMbParts.uu[p].mbPartPredMode = c.modes[p];
      cur.partPredMode[p] = c.modes[p];
    }
    CABACSEInfo *ab[4] = {c.a.present ? &rec[0] : nullptr, c.b.present ? &rec[1] : nullptr, &cur, nullptr};
    ASSERT_EQ(MbPred_AE_Pull(&d.dec, ab, 0, 1, pred.get(), 0, 0), 0);
    for (uint32_t p = 0; p < c.numParts; ++p) {
      const MbPartEntry &e = pred->interMbParts.uu[p];
      bool l0 = c.modes[p] != kPredMode_Pred_L1, l1 = c.modes[p] != kPredMode_Pred_L0;
      ASSERT_EQ(e.refIdxL0, l0 ? c.refs[0][p] : kRefIdxNone);
      ASSERT_EQ(e.refIdxL1, l1 ? c.refs[1][p] : kRefIdxNone);
      ASSERT_EQ(cur.ref_idx_l0[p], e.refIdxL0);
      for (int k = 0; k < 2; ++k) {
        // At this stage the mv fields hold the decoded differences, with no predicted vector
        // added. A list that the partition does not use must read as 0.
        ASSERT_EQ(e.mvL0[k], l0 ? c.mvds[0][p][k] : 0);
        ASSERT_EQ(e.mvL1[k], l1 ? c.mvds[1][p][k] : 0);
        ASSERT_EQ(cur.mvd_l0[p][k], e.mvL0[k]);
      }
    }
  }
  d.ExpectEnd(s);
}

TEST(CabacSyntax, RefIdxBeyondTheActiveListFailsTheMacroblock) {
  CabacTestSlice s(0, 0, 26);
  s.Bin(54, 1);
  // The first bin contributes 1 and the unary part 2, giving 3, while num_ref_idx_l0_active_minus1
  // = 1 allows 0 and 1 only.
  WriteUnary(&s, 58, 59, 2);  // ref_idx 3 with two references
  TestDecoder d(s.Finish(), 0, 0, 26);
  auto pred = std::make_unique<MbPredInfo>();
  *pred = {};
  pred->num_ref_idx_l0_active_minus1 = 1;
  pred->mbPredMode = kPredMode_Pred_L0;
  pred->numMbPart = 1;
  pred->interMbParts.uu[0].u.map4x4ToPartIdx = kLayout16x16;
  pred->interMbParts.uu[0].mbPartPredMode = kPredMode_Pred_L0;
  CABACSEInfo cur = Record(kMBType_P_SP, 0);
  CABACSEInfo *ab[4] = {nullptr, nullptr, &cur, nullptr};
  EXPECT_EQ(MbPred_AE_Pull(&d.dec, ab, 0, 1, pred.get(), 0, 0), -1);
}

// A field macroblock's list holds two fields for each frame, so its indices 0 and 1 both belong to
// the first frame. Seen from a frame macroblock, only an index above 1 counts as nonzero.
TEST(CabacSyntax, RefIdxOfAFrameMacroblockBesideAFieldPairUsesThresholdOne) {
  // The adjoining field block holds ref_idx 1: condA 0; with 2: condA 1.
  for (uint8_t leftRef : {uint8_t(1), uint8_t(2)}) {
    CabacTestSlice s(0, 0, 26);
    // The coded index is 0 in both cases, so the decoded value says little about the context.
    // ExpectEnd shows whether 54 or 55 was used.
    s.Bin(54 + (leftRef > 1 ? 1 : 0), 0);
    TestDecoder d(s.Finish(), 0, 0, 26);
    MbPartEntry parts[16] = {};
    parts[0].u.map4x4ToPartIdx = kLayout16x16;
    CABACSEInfo left = Record(kMBType_P_SP, 0);
    left.mb_field_decoding_flag = 1;
    left.mbPartsEnc = parts;
    left.partPredMode[0] = kPredMode_Pred_L0;
    left.ref_idx_l0[0] = leftRef;
    CABACSEInfo cur = Record(kMBType_P_SP, 0);
    CABACSEInfo *ab[4] = {&left, nullptr, &cur, nullptr};
    EXPECT_EQ(RefIdx_AE_Pull(&d.dec, ab, 0, kLayout16x16, 0, 0), 0u);
    d.ExpectEnd(s);
  }
}

TEST(CabacSyntax, MvdContextIncrementsAndMagnitudes) {
  // Neighbour sums 2, 3 and 33 choose increments 0, 1, 2; magnitudes 8 and 9
  // sit on either side of the Exp-Golomb suffix.
  struct Case {
    // a and b are the left and upper mvds, whose absolute values are summed: -40 and 0 give 40 and
    // increment 2. The increment is passed only to the writer; the decoder has to derive it from
    // the records.
    int16_t a, b, mvd;
    uint32_t inc;
  } cases[] = {{1, 1, 8, 0}, {2, 1, 9, 1}, {16, 17, -9, 2}, {0, 0, 0, 0}, {-40, 0, 300, 2}};
  CabacTestSlice s(0, 0, 26);
  for (const Case &c : cases) WriteMvd(&s, 40, c.inc, c.mvd);
  TestDecoder d(s.Finish(), 0, 0, 26);
  MbPartEntry parts[16] = {};
  parts[0].u.map4x4ToPartIdx = kLayout16x16;
  for (const Case &c : cases) {
    CABACSEInfo left = Record(kMBType_P_SP, 0), up = Record(kMBType_P_SP, 0), cur = Record(kMBType_P_SP, 0);
    left.mbPartsEnc = up.mbPartsEnc = parts;
    left.mvd_l0[0][0] = c.a;
    up.mvd_l0[0][0] = c.b;
    CABACSEInfo *ab[4] = {&left, &up, &cur, nullptr};
    int16_t mvd = 0;
    ASSERT_EQ(Mvd_AE_Pull(&d.dec, ab, 0, kLayout16x16, 0, 0, 0, &mvd), 0);
    EXPECT_EQ(mvd, c.mvd);
    EXPECT_EQ(cur.mvd_l0[0][0], c.mvd);
  }
  d.ExpectEnd(s);
}

TEST(CabacSyntax, SubMbPredFillsEverySubPartitionAndSkipsDirectOnes) {
  // B_8x8 with sub types Direct, L0_8x8, Bi_4x8 (two 4x8), L1_4x4 (four 4x4);
  // one reference in each list: no ref_idx coded. Each case sets the size of
  // the mvds (small ones, ones near the context bounds, large ones) and the
  // left pair (A above A2) and upper neighbours, with their field modes
  // against the current macroblock's.
  struct Case {
    int range;             // mvds in -range..range
    bool neighbours;       // A, A2 and B present (P_L0_16x16), else absent
    bool curField, leftField, aboveField;
  };
  const Case cases[] = {
      {30, false, false, false, false}, {45, false, false, false, false}, {2000, false, false, false, false},
      {30, true, false, false, false},  {45, true, false, true, false},   {45, true, true, false, true},
      {2000, true, false, true, true},  {20, true, true, false, false},   {20, true, false, true, false},
  };
  const uint32_t sub[4] = {0, 1, 9, 11};
  const uint32_t modes[4] = {kPredMode_Direct, kPredMode_Pred_L0, kPredMode_BiPred, kPredMode_Pred_L1};
  const uint32_t numSub[4] = {1, 1, 2, 4};
  // Two bits per 8x8 block give its split: 0 for one 8x8, 1 for two 4x8 and 3 for four 4x4. The
  // result is (1 << 4) + (3 << 6) = 208, which also indexes the layout table.
  uint16_t layout = uint16_t((0 << 0) | (0 << 2) | (1 << 4) | (3 << 6));
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout];
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "range " << c.range << " neighbours " << c.neighbours << " fields "
                                      << c.curField << c.leftField << c.aboveField);
    std::mt19937 rng(71);
    auto draw = [&] { return int16_t(int(rng() % uint32_t(2 * c.range + 1)) - c.range); };
    CABACSEInfo left = Record(kMBType_P_SP, 0), left2 = Record(kMBType_P_SP, 0), up = Record(kMBType_P_SP, 0);
    left.mb_field_decoding_flag = left2.mb_field_decoding_flag = uint8_t(c.leftField);
    up.mb_field_decoding_flag = uint8_t(c.aboveField);
    for (CABACSEInfo *n : {&left, &left2, &up})
      for (int k = 0; k < 2; ++k) n->mvd_l0[0][k] = draw(), n->mvd_l1[0][k] = draw();
    // |mvd| of a neighbour's component in the current macroblock's units.
    auto outside = [&](const CABACSEInfo &n, int l, int k) -> uint32_t {
      if (!c.neighbours) return 0;
      uint32_t a = uint32_t(std::abs((l ? n.mvd_l1 : n.mvd_l0)[0][k]));
      if (k == 1 && c.curField && !n.mb_field_decoding_flag) a >>= 1;
      if (k == 1 && !c.curField && n.mb_field_decoding_flag) a <<= 1;
      return a;
    };
    int16_t want[2][16][2] = {};
    CabacTestSlice s(1, 0, 26);
    // Slots: 0 direct, 1 L0, 2..3 Bi, 4..7 L1. The test reads neighbour mvds
    // from its own per-block map of what has been coded.
    int16_t blockMvd[2][16][2] = {};
    auto slotOfBlock = [&](uint32_t blk) { return rec.partIdxOfBlock[blk]; };
    // Running sums of numSub: 8x8 block i owns the slots from firstSlot[i] up to firstSlot[i + 1]
    // - 1. The direct block still takes up a slot, although nothing is coded for it.
    const uint32_t firstSlot[5] = {0, 1, 2, 4, 8};
    for (int l = 0; l < 2; ++l)
      for (int i = 0; i < 4; ++i) {
        bool part = i != 0 && (modes[i] == kPredMode_BiPred || modes[i] == (l ? kPredMode_Pred_L1 : kPredMode_Pred_L0));
        for (uint32_t slot = firstSlot[i]; slot < firstSlot[i + 1]; ++slot) {
          if (!part) continue;
          // Example: slot 3, the right 4x8 of 8x8 block 2, starts at x 1, y 2. Its left neighbour
          // is slot 2 and its upper one the direct slot 0, so only slot 2 adds to the sum.
          uint32_t blk = rec.firstBlockOfPart[slot];
          uint32_t y, x = BlockXY(blk, &y);
          for (int k = 0; k < 2; ++k) {
            int16_t v = draw();
            uint32_t sum = 0;
            if (x > 0)
              sum += uint32_t(std::abs(blockMvd[l][slotOfBlock(uint32_t(LumaBlkFromXY(x - 1, y)))][k]));
            else  // a field macroblock beside a frame pair: rows 2 and 3 adjoin A2
              sum += outside(c.curField && !c.leftField && y >= 2 ? left2 : left, l, k);
            if (y > 0)
              sum += uint32_t(std::abs(blockMvd[l][slotOfBlock(uint32_t(LumaBlkFromXY(x, y - 1)))][k]));
            else
              sum += outside(up, l, k);
            WriteMvd(&s, k ? 47 : 40, sum < 3 ? 0 : sum <= 32 ? 1 : 2, v);
            want[l][slot][k] = v;
            // Stored by slot, so one write covers all blocks of the sub-partition. Direct slots
            // and those not using this list stay 0 and add nothing to later sums.
            blockMvd[l][slot][k] = v;
          }
        }
      }
    TestDecoder d(s.Finish(), 1, 0, 26);
    // Zeroed info means num_ref_idx_active_minus1 is 0 in both lists, so no ref_idx is read and
    // the used lists must come out as index 0.
    auto pred = std::make_unique<MbPredInfo>();
    *pred = {};
    pred->interMbParts.uu[0].u.map4x4ToPartIdx = layout;
    CABACSEInfo cur = Record(kMBType_B, 22);
    cur.mb_field_decoding_flag = uint8_t(c.curField);
    CABACSEInfo *ab[4] = {nullptr, nullptr, &cur, nullptr};
    if (c.neighbours) ab[0] = &left, ab[1] = &up, ab[3] = &left2;
    ASSERT_EQ(SubMbPred_AE_Pull(&d.dec, ab, kMBType_B, 22, sub, modes, numSub, 0, 1, pred.get(), 0), 0);
    for (uint32_t slot = 0; slot < 8; ++slot)
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(pred->interMbParts.uu[slot].mvL0[k], want[0][slot][k]) << slot;
        EXPECT_EQ(pred->interMbParts.uu[slot].mvL1[k], want[1][slot][k]) << slot;
        EXPECT_EQ(cur.mvd_l0[slot][k], want[0][slot][k]) << slot;
        EXPECT_EQ(cur.mvd_l1[slot][k], want[1][slot][k]) << slot;
      }
    // Used lists get the inferred index 0, while the direct block and the unused list of a
    // one-list block must hold kRefIdxNone.
    EXPECT_EQ(pred->interMbParts.uu[0].refIdxL0, kRefIdxNone);  // direct
    EXPECT_EQ(pred->interMbParts.uu[1].refIdxL0, 0);
    EXPECT_EQ(pred->interMbParts.uu[1].refIdxL1, kRefIdxNone);
    EXPECT_EQ(pred->interMbParts.uu[5].refIdxL1, 0);
    d.ExpectEnd(s);
  }
}

// The test's bin strings against the binarisation file.
TEST(CabacSyntax, BinStringsMatchTheBinarisationFile) {
  JVT_REQUIRE_SHARED();
  std::ifstream in(testdata::SharedPath("h264-tables/cabac_binarization_mb_types.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string table, slice, value, name, bins, part;
    // A row holds table, slice, value and name, followed by the bins, which may be split by blanks
    // and are joined here.
    ss >> table >> slice >> value >> name;
    while (ss >> part) bins += part;
    // Rows that cover a range of values or have no bin string cannot be compared with a single
    // generated string.
    if (value.find("..") != std::string::npos || bins == "na") continue;
    uint32_t v = uint32_t(std::stoi(value));
    std::string mine = table == "T936"   ? IMbTypeBins(v)
                       : table == "T938" ? SubMbTypeBins(slice == "B", v)
                       : slice == "B"    ? BMbTypePrefixBins(v)
                                         : PMbTypePrefixBins(v);
    EXPECT_EQ(mine, bins) << line;
    ++checked;
  }
  // Keeps the test from passing when the file yields few or no usable rows.
  EXPECT_GT(checked, 60);
}

}  // namespace
