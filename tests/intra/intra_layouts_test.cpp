// The second- and third-layout intra builds write what the first-layout
// builds write for the same macroblock (field macroblocks of MBAFF pairs as frame
// macroblocks of the pair), the chroma wrappers derive the neighbours'
// availability from the mode bytes, and records that cannot be placed
// write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/intra/intra.h"
#include "codec/intra/intra_layout_b.h"
#include "codec/intra/intra_layout_c.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/mb_context_b.h"
#include "codec/mb/mb_context_c.h"
#include "tests/common/twin.h"
#include "tests/intra/support/layout_b_placement.h"

namespace {

using namespace layouttest;

// The residual and both availability flags go unchanged to the two builds, and the whole chroma
// planes are compared afterwards, so a stray write outside the macroblock fails as surely as a
// wrong sample inside it.
TEST(IntraChromaB, WritesWhatTheFirstLayoutWrites) {
  twin::Rng rng(51);
  for (const Kind &k : kKinds)
    for (int i = 0; i < 48; i++) {
      PlacedB m(rng, k, false);
      Picture &a = m.a, &b = m.b;
      MacroBlockCtx *mb = m.mb.get();
      MacroBlockCtxB &cb = m.cb;
      MbDecodeStateB &s = m.s;
      cb.intra_chroma_pred_mode = static_cast<uint8_t>(rng.Range(0, 3));
      twin::Fill(rng, twin::Pattern::kRandom, s.chromaResidual, 128, -300, 300);
      const uint32_t top = rng.Bit(), left = rng.Bit();
      ASSERT_EQ(CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2(*mb, s.chromaResidual, top, left,
                                                                              cb.intra_chroma_pred_mode),
                0);
      ASSERT_EQ(CalculateMacroblockFromPredictionAndResidual_ChromaIntraB_SSE2(&cb, &s, top, left), 0);
      ASSERT_EQ(a.chroma, b.chroma) << k.name << " mode " << int(cb.intra_chroma_pred_mode);
      ASSERT_EQ(a.luma, b.luma);
    }
}

// Which neighbours the wrappers hand on: present and, with constrained intra
// prediction, intra coded.
TEST(IntraChromaB, WrappersDeriveTheNeighbours) {
  twin::Rng rng(52);
  // The initialisers set byte 0 alone and leave the other 31 at zero in both arrays, so the first
  // mode byte decides here whether a neighbour counts as intra or inter.
  const uint8_t intraModes[32] = {2}, interModes[32] = {kIntraModeUnavailable};
  struct Case {
    const uint8_t *left, *upper;
    uint8_t constrained;
    uint32_t wantLeft, wantTop;
  };
  // In the last row both neighbours are present and constrained is 1: the left one is intra and
  // stays available, the upper one is inter and is dropped, hence 1 and 0. With constrained 0, as
  // in the fourth row, two inter neighbours still count.
  const Case kCases[] = {
      {nullptr, nullptr, 0, 0, 0},         {intraModes, nullptr, 0, 1, 0},     {nullptr, intraModes, 1, 0, 1},
      {interModes, interModes, 0, 1, 1},   {interModes, intraModes, 1, 0, 1},  {intraModes, interModes, 1, 1, 0},
  };
  for (const Case &c : kCases)
    for (int mixed = 0; mixed < 2; mixed++) {
      Picture a(rng), b(rng);
      b.chroma = a.chroma;
      // The vector assignment may move b's storage, so the origin is taken again from it, 40 rows
      // down and 32 bytes in.
      b.frame.pixels.uvOrigin = b.chroma.data() + 40 * kRowBytes + 32;
      MacroBlockCtxB cb{};
      MbDecodeStateB s{};
      cb.mbX = 1;
      cb.mbY = 2;
      cb.intra_chroma_pred_mode = 0;  // DC: the only mode whose samples depend on both flags
      s.curPicPixels = &b.frame.pixels;
      s.constrained_intra_pred_flag = c.constrained;
      twin::Fill(rng, twin::Pattern::kRandom, s.chromaResidual, 128, -20, 20);
      MbInfo leftInfo{}, upperInfo{};
      auto mb = std::make_unique<MacroBlockCtx>();
      // The mixed wrapper finds the neighbours as records behind mbA and mbB of the first-layout
      // context, the other wrapper as bare mode pointers in the state. Null means an absent
      // neighbour on either route.
      if (mixed) {
        if (c.left) std::memcpy(leftInfo.intraPredModes, c.left, 32);
        if (c.upper) std::memcpy(upperInfo.intraPredModes, c.upper, 32);
        mb->mbA = c.left ? &leftInfo : nullptr;
        mb->mbB = c.upper ? &upperInfo : nullptr;
        ASSERT_EQ(ReconstructIntraChromaBMixed(mb.get(), &cb, &s), 0);
      } else {
        s.leftModes = c.left;
        s.upperModes = c.upper;
        ASSERT_EQ(ReconstructIntraChromaB(&cb, &s), 0);
      }
      // The context gets its position and picture only now, after the mixed wrapper has used it
      // for the neighbours, so that wrapper has to take the place from cb and the picture from s.
      mb->mbx = 1;
      mb->mby = 2;
      mb->currPic = &a.frame;
      ASSERT_EQ(CalculateMacroblockFromPredictionAndResidual_ChromaIntra_SSE2(*mb, s.chromaResidual, c.wantTop,
                                                                              c.wantLeft, 0),
                0);
      ASSERT_EQ(a.chroma, b.chroma) << "left " << c.wantLeft << " top " << c.wantTop << " mixed " << mixed;
    }
}

TEST(IntraChromaB, RecordsItCannotPlaceWriteNothing) {
  twin::Rng rng(53);
  struct Bad {
    const char *what;
    int32_t status;
    void (*spoil)(MacroBlockCtxB &, MbDecodeStateB &);
  };
  // With PicWidthInMbs 3 a pair row covers 6 addresses, so address 12 opens pair row 2, while
  // 0xFFFFFFF0 gives pair row 715827880, whose sample row no longer fits in 32 bits and could wrap
  // back into the picture. A bad mode reports -1, a bad place or a missing picture kErrBadInput.
  const Bad kCases[] = {
      {"chroma mode 4", -1, [](MacroBlockCtxB &c, MbDecodeStateB &) { c.intra_chroma_pred_mode = 4; }},
      {"no picture", kErrBadInput, [](MacroBlockCtxB &, MbDecodeStateB &s) { s.curPicPixels = nullptr; }},
      {"column outside", kErrBadInput, [](MacroBlockCtxB &c, MbDecodeStateB &) { c.mbX = 3; }},
      {"row outside", kErrBadInput, [](MacroBlockCtxB &c, MbDecodeStateB &) { c.mbY = 4; }},
      {"field row outside", kErrBadInput,
       [](MacroBlockCtxB &c, MbDecodeStateB &s) {
         s.fieldDecoding = 1;
         c.mbY = 2;
       }},
      {"pair outside", kErrBadInput,
       [](MacroBlockCtxB &c, MbDecodeStateB &s) {
         s.pairMode = 1;
         s.PicWidthInMbs = 3;
         c.CurrMbAddr = 12;
       }},
      {"pair row far outside", kErrBadInput,
       [](MacroBlockCtxB &c, MbDecodeStateB &s) {
         s.pairMode = 2;
         s.PicWidthInMbs = 3;
         c.CurrMbAddr = 0xFFFFFFF0u;
       }},
  };
  for (const Bad &b : kCases) {
    Picture p(rng);
    MacroBlockCtxB cb{};
    MbDecodeStateB s{};
    s.curPicPixels = &p.frame.pixels;
    // Up to here the record is zero apart from its picture, which means macroblock 0, 0 with mode
    // 0. spoil then changes just what the case names, so the status can be traced to it.
    b.spoil(cb, s);
    const std::vector<uint8_t> before = p.chroma;
    EXPECT_EQ(ReconstructIntraChromaB(&cb, &s), b.status) << b.what;
    EXPECT_EQ(before, p.chroma) << b.what;
  }
}

// A neighbour record: absent, inter coded (mode bytes 0x22) or intra with
// random 4x4 and 8x8 modes.
MbInfo *RandomNeighbour(twin::Rng &rng, MbInfo *info) {
  const int kind = rng.Range(0, 3);
  if (kind == 0) return nullptr;
  *info = {};
  // Bytes 0 to 15 hold the 4x4 modes and bytes 16 to 31 the 8x8 ones. Both halves are filled
  // whatever transform8x8 says, so a build that reads the wrong half of an intra neighbour is
  // likely to meet a different mode.
  for (int i = 0; i < 32; i++)
    info->intraPredModes[i] = kind == 1 ? kIntraModeUnavailable : static_cast<uint8_t>(rng.Range(0, 8));
  info->transform8x8 = static_cast<uint8_t>(rng.Bit());
  return info;
}

// A random I_NxN 8x8 macroblock on a placed pair of records: random
// neighbours (given to the first-layout context), mode syntax, coded luma
// and residual. The first layout's modes go to curA.
struct Luma8x8Case {
  // The first-layout context keeps pointers into these records and to pred, so this object must
  // stay where it was built and outlive the calls that use m.
  MbInfo infos[4], curA{}, curB{};
  std::unique_ptr<MbPredInfo> pred = std::make_unique<MbPredInfo>();
  alignas(16) int16_t zeros[256] = {};
  Luma8x8Case(twin::Rng &rng, PlacedB &m, int i) {
    MacroBlockCtx *mb = m.mb.get();
    mb->mbA = RandomNeighbour(rng, &infos[0]);
    mb->mbB = RandomNeighbour(rng, &infos[1]);
    mb->mbC = RandomNeighbour(rng, &infos[2]);
    mb->mbD = RandomNeighbour(rng, &infos[3]);
    mb->currMbInfo = &curA;
    pred->constrained_intra_pred_flag = m.s.constrained_intra_pred_flag = static_cast<uint8_t>(rng.Bit());
    for (int j = 0; j < 4; j++) {
      pred->prev_intra8x8_pred_mode_flag[j] = m.cb.prev_intra8x8_pred_mode_flag[j] = static_cast<uint8_t>(rng.Bit());
      // The coded value skips the predicted mode: below it, the value is the mode itself,
      // otherwise the mode is one more. With prediction 2, a value of 1 means mode 1 and 7 means
      // mode 8, so 0 to 7 reach the eight other modes.
      pred->rem_intra8x8_pred_mode[j] = m.cb.rem_intra8x8_pred_mode[j] = static_cast<uint8_t>(rng.Range(0, 7));
    }
    mb->mbPredInfoPtr = pred.get();
    m.cb.lumaCoded = static_cast<uint8_t>(rng.Range(0, 1) * rng.Range(1, 15));
    // The residual is filled even when lumaCoded is 0. The second-layout build must then ignore
    // it, while Residual hands zeros to the first-layout build, which takes its residual as a
    // plain argument.
    twin::Fill(rng, twin::kAllPatterns[i % 6], m.s.lumaResidual, 256, -32768, 32767);
  }
  const int16_t *Residual(const PlacedB &m) const { return m.cb.lumaCoded ? m.s.lumaResidual : zeros; }
};

TEST(IntraLuma8x8B, MixedBuildWritesWhatTheFirstLayoutWrites) {
  twin::Rng rng(54);
  for (const Kind &k : kKinds)
    for (int i = 0; i < 64; i++) {
      PlacedB m(rng, k, true);
      Luma8x8Case c(rng, m, i);
      // This context carries the four neighbour links and the mode output and nothing else, so
      // position, picture, mode syntax and residual have to come from the second-layout records.
      auto neighbours = std::make_unique<MacroBlockCtx>();
      MacroBlockCtx *mb = m.mb.get();
      neighbours->mbA = mb->mbA;
      neighbours->mbB = mb->mbB;
      neighbours->mbC = mb->mbC;
      neighbours->mbD = mb->mbD;
      neighbours->currMbInfo = &c.curB;
      CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8_SSE2(mb, c.Residual(m));
      ASSERT_EQ(CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8BMixed_SSE2(neighbours.get(), &m.cb, &m.s), 0);
      ASSERT_EQ(m.a.luma, m.b.luma) << k.name << " case " << i;
      ASSERT_EQ(m.a.chroma, m.b.chroma);
      ASSERT_EQ(std::memcmp(c.curA.intraPredModes, c.curB.intraPredModes, 32), 0) << "the macroblock's own modes";
    }
}

// The build with its neighbours in the state, twin of the portable form on
// the first layout: the same samples and the same modes, with and without
// coded luma and constrained intra prediction.
TEST(IntraLuma8x8B, Sse2BuildWritesWhatThePortableFormWrites) {
  twin::Rng rng(57);
  for (const Kind &k : kKinds)
    for (int i = 0; i < 64; i++) {
      PlacedB m(rng, k, true);
      Luma8x8Case c(rng, m, i);
      MacroBlockCtx *mb = m.mb.get();
      m.s.intraNeighbours[0] = mb->mbA;
      m.s.intraNeighbours[1] = mb->mbB;
      m.s.intraNeighbours[2] = mb->mbC;
      m.s.intraNeighbours[3] = mb->mbD;
      m.s.intraModesOut = &c.curB;
      CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8(mb, c.Residual(m));
      ASSERT_EQ(CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8B_SSE2(&m.cb, &m.s), 0);
      ASSERT_EQ(m.a.luma, m.b.luma) << k.name << " case " << i;
      ASSERT_EQ(m.a.chroma, m.b.chroma);
      ASSERT_EQ(std::memcmp(c.curA.intraPredModes, c.curB.intraPredModes, 32), 0) << "the macroblock's own modes";
    }
}

TEST(IntraLuma8x8B, RecordsItCannotPlaceWriteNothing) {
  twin::Rng rng(55);
  Picture p(rng);
  auto neighbours = std::make_unique<MacroBlockCtx>();
  MacroBlockCtxB cb{};
  MbDecodeStateB s{};
  s.curPicPixels = &p.frame.pixels;
  cb.mbX = 7;
  // One snapshot serves the four failing calls, so the final comparison covers the bad column as
  // well as the null arguments.
  const std::vector<uint8_t> before = p.luma;
  EXPECT_EQ(CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8BMixed_SSE2(neighbours.get(), &cb, &s),
            kErrBadInput);
  EXPECT_EQ(CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8B_SSE2(&cb, &s), kErrBadInput);
  cb.mbX = 0;
  EXPECT_EQ(CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8BMixed_SSE2(nullptr, &cb, &s), kErrBadInput);
  EXPECT_EQ(CalculateMacroblockFromPredictionAndResidual_LumaIntra8x8B_SSE2(&cb, nullptr), kErrBadInput);
  EXPECT_EQ(before, p.luma);
}

// The third layout: portable and SSE2 builds against each other and the
// live form, the wrapper at both SIMD levels with every neighbour kind.
TEST(IntraChromaC, BuildsAndWrapperWriteWhatTheFirstLayoutWrites) {
  twin::Rng rng(56);
  for (const Kind &k : kKinds)
    for (int i = 0; i < 48; i++) {
      Picture a(rng);
      a.SetField(k.fieldPic, false);
      // The copied frames still point into a's planes. Without the new origins set below, the
      // builds under test would write into the reference picture and the comparisons would mean
      // nothing.
      Picture b = a, c = a;
      for (Picture *p : {&b, &c}) {
        p->frame.pixels.yOrigin = p->luma.data() + 40 * kRowBytes + 32;
        p->frame.pixels.uvOrigin = p->chroma.data() + 40 * kRowBytes + 32;
      }
      auto mb = std::make_unique<MacroBlockCtx>();
      auto pred = std::make_unique<MbPredInfo>();
      MbInfo left{}, upper{};
      MacroBlockCtxC cc{};
      const bool bottom = rng.Bit();
      cc.mbX = mb->mbx = rng.Range(0, kW / 16 - 1);
      if (k.pairMode) {
        const uint32_t pair = rng.Range(0, kH / 32 - 1);
        // A pair row takes two addresses per column. In a picture 3 macroblocks wide, the bottom
        // macroblock of pair row 1, column 2 has address 6 + 4 + 1 = 11 and mby 2 + 1 = 3.
        mb->CurrMbAddr = 2 * (kW / 16) * pair + 2 * cc.mbX + (bottom ? 1 : 0);
        cc.mbY = mb->mby = 2 * pair + (bottom ? 1 : 0);
        mb->PicWidthInMbs = kW / 16;
      } else {
        cc.mbY = mb->mby = rng.Range(0, (k.fieldPic ? kH / 2 : kH) / 16 - 1);
      }
      cc.mbFieldMode = k.pairMode;
      cc.fieldPic = mb->field_pic_flag = k.fieldPic;
      cc.bottomField = mb->bottom_field_flag = bottom;
      mb->mbFieldMode = k.pairMode ? 1 : 0;
      mb->currPic = &a.frame;
      cc.curPicPixels = &b.frame.pixels;
      cc.mbPredInfo = pred.get();
      pred->intra_chroma_pred_mode = static_cast<uint8_t>(rng.Range(0, 3));
      pred->constrained_intra_pred_flag = static_cast<uint8_t>(rng.Bit());
      left.intraPredModes[0] = rng.Bit() ? kIntraModeUnavailable : 2;
      upper.intraPredModes[0] = rng.Bit() ? kIntraModeUnavailable : 2;
      cc.mbA = rng.Bit() ? &left : nullptr;
      cc.mbB = rng.Bit() ? &upper : nullptr;
      alignas(16) int16_t residual[128];
      twin::Fill(rng, twin::Pattern::kRandom, residual, 128, -300, 300);
      cc.chromaResidual = residual;
      // A record without a chroma residual adds none.
      if (i % 5 == 0) {
        // The reference receives the zeroed array while cc passes null, and the two must match.
        // Since 5 is odd, this case falls on both SIMD levels: i = 0 on level 0, i = 5 on level 1.
        std::memset(residual, 0, sizeof residual);
        cc.chromaResidual = nullptr;
      }
      const bool constrained = pred->constrained_intra_pred_flag != 0;
      // An absent neighbour gives 0, and a present one is dropped only when constrained is set and
      // its first mode byte is the unavailable mark.
      const uint32_t top = cc.mbB && !(constrained && upper.intraPredModes[0] == kIntraModeUnavailable);
      const uint32_t l = cc.mbA && !(constrained && left.intraPredModes[0] == kIntraModeUnavailable);
      // The portable form takes two left flags. One neighbour record decides both here, so l is
      // passed twice.
      ASSERT_EQ(CalculateMacroblockFromPredictionAndResidual_ChromaIntra(*mb, residual, top, l, l,
                                                                         pred->intra_chroma_pred_mode),
                0);
      const int level = i & 1;
      {
        twin::SimdLevelScope simd(level);
        ASSERT_EQ(ReconstructIntraChromaC(&cc), 0);
      }
      ASSERT_EQ(a.chroma, b.chroma) << k.name << " level " << level;
      // The twins on one more copy.
      cc.curPicPixels = &c.frame.pixels;
      // The direct call uses the form of the other level: at level 1 the portable build, at level
      // 0 the SSE2 one. Each round thus checks the wrapper and a direct build against the same
      // reference.
      ASSERT_EQ(level ? CalculateMacroblockFromPredictionAndResidual_ChromaIntraC(&cc, top, l, l)
                      : CalculateMacroblockFromPredictionAndResidual_ChromaIntraC_SSE2(&cc, top, l),
                0);
      ASSERT_EQ(a.chroma, c.chroma) << k.name << " twin of level " << level;
    }
}

TEST(IntraChromaC, RecordsItCannotPlaceWriteNothing) {
  twin::Rng rng(57);
  Picture p(rng);
  auto pred = std::make_unique<MbPredInfo>();
  struct Bad {
    const char *what;
    int32_t status;
    void (*spoil)(MacroBlockCtxC &);
  };
  // The first case writes through mbPredInfo into the record shared by the rounds, which is why
  // that record is reset before each one. Column 0xFFFFFFFF is the largest 32-bit value: adding 1
  // wraps to 0, so a bound tested after such a sum would let it through.
  const Bad kCases[] = {
      {"chroma mode 4", -1, [](MacroBlockCtxC &c) { c.mbPredInfo->intra_chroma_pred_mode = 4; }},
      {"no prediction record", kErrBadInput, [](MacroBlockCtxC &c) { c.mbPredInfo = nullptr; }},
      {"no picture", kErrBadInput, [](MacroBlockCtxC &c) { c.curPicPixels = nullptr; }},
      {"row outside", kErrBadInput, [](MacroBlockCtxC &c) { c.mbY = 4; }},
      {"column far outside", kErrBadInput, [](MacroBlockCtxC &c) { c.mbX = 0xFFFFFFFFu; }},
  };
  for (const Bad &b : kCases)
    for (int level = 0; level < 2; level++) {
      twin::SimdLevelScope simd(level);
      *pred = {};
      MacroBlockCtxC cc{};
      cc.curPicPixels = &p.frame.pixels;
      cc.mbPredInfo = pred.get();
      b.spoil(cc);
      const std::vector<uint8_t> before = p.chroma;
      EXPECT_EQ(ReconstructIntraChromaC(&cc), b.status) << b.what;
      EXPECT_EQ(before, p.chroma) << b.what;
    }
}

}  // namespace
