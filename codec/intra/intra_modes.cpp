// Neighbour tables, sample availability and the predicted intra modes.
#include <array>

#include "codec/intra/intra.h"
#include "codec/mb/mb_context.h"

// Answers three questions for intra prediction: which block holds a neighbouring mode, which edge
// samples a block may use, and which mode results. The availability tables are computed at compile
// time from small rules and exported as plain arrays indexed by 16 x block + code.
// Neighbour4x4Variant chooses the row set of the neighbour table, and PredictedMode reads that set
// for both the MBAFF and the plain entry point. The functions ending in ModeOrDc then replace a
// mode whose edge samples are missing by DC.
#define B_ROW 0x14, 0x16, 0x01, 0x03, 0x1C, 0x1E, 0x09, 0x0B, 0x05, 0x07, 0x11, 0x13, 0x0D, 0x0F, 0x19, 0x1B
// Indexed by variant, then left, top or top-left, then block. Bit 0 marks a block of the same
// macroblock and the bits above it are its index: 0x14 is block 10 of the macroblock above. The
// top row is shared because only the left pair's coding changes the mapping.
const uint8_t Neighbour4x4Table[4][3][16] = {
    // Frame macroblocks, and every macroblock outside MBAFF frames.
    {{0x0A, 0x01, 0x0E, 0x05, 0x03, 0x09, 0x07, 0x0D, 0x1A, 0x11, 0x1E, 0x15, 0x13, 0x19, 0x17, 0x1D},
     {B_ROW},
     {0x1E, 0x14, 0x0A, 0x01, 0x16, 0x1C, 0x03, 0x09, 0x0E, 0x05, 0x1A, 0x11, 0x07, 0x0D, 0x13, 0x19}},
    // MBAFF: field macroblock, left pair frame coded.
    {{0x0A, 0x01, 0x1A, 0x05, 0x03, 0x09, 0x07, 0x0D, 0x0A, 0x11, 0x1A, 0x15, 0x13, 0x19, 0x17, 0x1D},
     {B_ROW},
     {0x1E, 0x14, 0x0E, 0x01, 0x16, 0x1C, 0x03, 0x09, 0x1E, 0x05, 0x0E, 0x11, 0x07, 0x0D, 0x13, 0x19}},
    // MBAFF: top frame macroblock, left pair field coded.
    {{0x0A, 0x01, 0x0A, 0x05, 0x03, 0x09, 0x07, 0x0D, 0x0E, 0x11, 0x0E, 0x15, 0x13, 0x19, 0x17, 0x1D},
     {B_ROW},
     {0x1E, 0x14, 0x0A, 0x01, 0x16, 0x1C, 0x03, 0x09, 0x0A, 0x05, 0x0E, 0x11, 0x07, 0x0D, 0x13, 0x19}},
    // MBAFF: bottom frame macroblock, left pair field coded.
    {{0x1A, 0x01, 0x1A, 0x05, 0x03, 0x09, 0x07, 0x0D, 0x1E, 0x11, 0x1E, 0x15, 0x13, 0x19, 0x17, 0x1D},
     {B_ROW},
     {0x0E, 0x14, 0x1A, 0x01, 0x16, 0x1C, 0x03, 0x09, 0x1A, 0x05, 0x1E, 0x11, 0x07, 0x0D, 0x13, 0x19}},
};
#undef B_ROW

namespace {

constexpr int kBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr int kBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// {left, top, top-right, top-left} of 4x4 block k under code.
constexpr std::array<uint8_t, 4> Avail4x4(int k, int code) {
  const int A = (code >> 3) & 1, B = (code >> 2) & 1, C = (code >> 1) & 1, D = code & 1;
  const int x = kBlockX[k], y = kBlockY[k];
  const int left = x > 0 ? 1 : A;
  const int top = y > 0 ? 1 : B;
  // On the left edge only block 0 touches the corner macroblock; lower blocks find their corner in
  // the left one, and the other top-row blocks in the one above.
  int topLeft = 1;
  if (x == 0 && y == 0) topLeft = D;
  else if (x == 0) topLeft = A;
  else if (y == 0) topLeft = B;
  // Stays 0 for blocks 3, 7, 11, 13 and 15, whose top-right samples are not decoded yet or lie in
  // the macroblock to the right. Block 3, for example, would need block 4.
  int topRight = 0;
  if (k == 0 || k == 1 || k == 4) topRight = B;
  else if (k == 5) topRight = C;
  else if (k == 2 || k == 6 || k == 8 || k == 9 || k == 10 || k == 12 || k == 14) topRight = 1;
  return {static_cast<uint8_t>(left), static_cast<uint8_t>(top), static_cast<uint8_t>(topRight),
          static_cast<uint8_t>(topLeft)};
}

constexpr std::array<uint8_t, 4> Avail8x8(int k, int code) {
  const uint8_t A = (code >> 3) & 1, B = (code >> 2) & 1, C = (code >> 1) & 1, D = code & 1;
  switch (k) {
    case 0: return {A, B, B, D};
    case 1: return {1, B, C, B};
    case 2: return {A, 1, 1, A};
    // The last block's top-right samples belong to the macroblock on the right, which is decoded
    // later.
    default: return {1, 1, 0, 1};
  }
}

template <int N, bool Reversed, bool Is8x8>
constexpr std::array<std::array<uint8_t, 4>, N> BuildAvail() {
  std::array<std::array<uint8_t, 4>, N> t{};
  for (int i = 0; i < N; ++i) {
    // The upper bits of i are the block and the low four the code. Row 93 is block 5 with code 13:
    // left, top and top-left present, top-right missing, giving {1, 1, 0, 1}.
    const auto e = Is8x8 ? Avail8x8(i >> 4, i & 15) : Avail4x4(i >> 4, i & 15);
    // The reversed form lists top-left first and left last.
    for (int b = 0; b < 4; ++b) t[i][b] = Reversed ? e[3 - b] : e[b];
  }
  return t;
}

constexpr auto kAvail4 = BuildAvail<256, false, false>();
constexpr auto kAvail4Rev = BuildAvail<256, true, false>();
constexpr auto kAvail8 = BuildAvail<64, false, true>();
constexpr auto kAvail8Rev = BuildAvail<64, true, true>();

// Wraps a built-in array, because the exported references need the type uint8_t[N][4], which
// nested std::array does not provide.
template <size_t N>
struct AvailTable {
  uint8_t v[N][4];
};

template <size_t N>
constexpr AvailTable<N> AsTable(const std::array<std::array<uint8_t, 4>, N> &a) {
  AvailTable<N> t{};
  for (size_t i = 0; i < N; ++i)
    for (int b = 0; b < 4; ++b) t.v[i][b] = a[i][b];
  return t;
}

constexpr AvailTable<256> kT4 = AsTable(kAvail4);
constexpr AvailTable<256> kT4Rev = AsTable(kAvail4Rev);
constexpr AvailTable<64> kT8 = AsTable(kAvail8);
constexpr AvailTable<64> kT8Rev = AsTable(kAvail8Rev);

}  // namespace

// The extern tables are views of the compile-time tables above.
const uint8_t (&IntraAvail4x4Table_SSE2)[256][4] = kT4.v;
const uint8_t (&IntraAvail4x4Table)[256][4] = kT4Rev.v;
const uint8_t (&IntraAvail8x8Table)[64][4] = kT8.v;
const uint8_t (&IntraAvail8x8TableReversed)[64][4] = kT8Rev.v;

// Indexed by mode; equal numbers mark equal needs, matching the groups in IntraNxNModeOrDc: 1 for
// top, 0 for left, 5 for left, top and corner, 4 for DC.
const uint32_t IntraNxNModeRequirement[9] = {1, 0, 4, 1, 5, 5, 5, 1, 0};

uint32_t IntraNxNModeOrDc(uint32_t mode, const uint8_t *av) {
  // Expects the order left, top, top-right, top-left, so the reversed tables do not fit. Top-right
  // is not tested because the 4x4 edge gathering repeats the last top sample when it is missing.
  const bool left = av[0], top = av[1], topLeft = av[3];
  bool usable = true;
  switch (mode) {
    case kIntraPredVertical:
    case kIntraPredDiagonalDownLeft:
    case kIntraPredVerticalLeft: usable = top; break;
    case kIntraPredHorizontal:
    case kIntraPredHorizontalUp: usable = left; break;
    case kIntraPredDiagonalDownRight:
    case kIntraPredVerticalRight:
    case kIntraPredHorizontalDown: usable = left && top && topLeft; break;
    // DC needs no neighbour, and a mode above 8 also passes unchanged, so callers test the range
    // themselves.
    default: break;
  }
  return usable ? mode : uint32_t(kIntraPredDC);
}

uint8_t Intra16x16ModeOrDc(uint8_t mode, uint32_t top, uint32_t left, uint32_t topLeft) {
  bool usable = true;
  switch (mode) {
    case 0: usable = top; break;
    case 1: usable = left; break;
    // The plane is fitted through both edges and the corner, so one missing part forces DC.
    case kIntraPredPlane_Intra16_is3: usable = top && left && topLeft; break;
    default: break;
  }
  return usable ? mode : uint8_t(kIntraPredDC);
}

// Chroma numbers its modes differently, with DC as 0. The left column comes in two halves, and
// horizontal and plane need both.
uint8_t IntraChromaModeOrDc(uint8_t mode, uint32_t top, uint32_t left, uint32_t leftLower, uint32_t topLeft) {
  bool usable = true;
  switch (mode) {
    case kIntraPredHorizontal_Chroma_is1: usable = left && leftLower; break;
    case kIntraPredVertical_Chroma_is2: usable = top; break;
    case kIntraPredPlane_Chroma_is3: usable = top && left && leftLower && topLeft; break;
    default: break;
  }
  return usable ? mode : kIntraPredDC_Chroma_is0;
}

namespace {

// Steps 2 to 7 of the predicted-mode rule with the chosen table variant.
uint32_t PredictedMode(uint32_t blk4x4, uint32_t constrained, const uint8_t *const *arrays, int variant,
                       const uint8_t *leftOverride) {
  const uint8_t a = Neighbour4x4Table[variant][0][blk4x4];
  const uint8_t b = Neighbour4x4Table[variant][1][blk4x4];
  // arrays holds this macroblock's modes first, then the left and the upper ones.
  const uint8_t *upper = (b & 1) ? arrays[0] : arrays[2];
  const uint8_t *left = (a & 1) ? arrays[0] : (leftOverride ? leftOverride : arrays[1]);
  // A missing neighbour on either side gives DC, even if the other side has a mode.
  if (!upper || !left) return kIntraPredDC;
  const uint8_t mA = left[(a >> 1) & 15], mB = upper[(b >> 1) & 15];
  // Under constrained intra, bit 0x20 in either byte has the same effect as a missing neighbour.
  if ((constrained & 1) && ((mA | mB) & 0x20)) return kIntraPredDC;
  const uint32_t lA = mA & 15u, lB = mB & 15u;
  return lA < lB ? lA : lB;
}

}  // namespace

int Neighbour4x4Variant(const MacroBlockCtx *mbCtx) {
  if (!mbCtx || !(mbCtx->MbaffFrameFlag & 1) || !mbCtx->mbA) return 0;
  const uint8_t leftField = mbCtx->mbA->cabacSEInfo.mb_field_decoding_flag;
  // When both pairs are coded the same way, the rows line up and variant 0 applies.
  if (mbCtx->mbFieldMode == 2 && !leftField) return 1;
  // An odd address is the bottom macroblock of its pair, whose rows face the lower half of each
  // left field macroblock.
  if (mbCtx->mbFieldMode == 1 && leftField) return (mbCtx->CurrMbAddr & 1) ? 3 : 2;
  return 0;
}

uint32_t GetPredIntraNxNPredMode_Mbaff(uint32_t blk4x4, uint32_t constrainedIntraPredFlag,
                                       const uint8_t *const modeArrays[4], const MacroBlockCtx *mbCtx) {
  blk4x4 &= 15;
  const int variant = Neighbour4x4Variant(mbCtx);
  const uint8_t *leftOverride = nullptr;
  if (mbCtx && mbCtx->mbA && blk4x4 > 7 && mbCtx->mbFieldMode == 2 &&
      !mbCtx->mbA->cabacSEInfo.mb_field_decoding_flag)
    leftOverride = modeArrays[3];
  return PredictedMode(blk4x4, constrainedIntraPredFlag, modeArrays, variant, leftOverride);
}

uint32_t GetPredIntraNxNPredMode(uint32_t blk8x8, uint32_t constrainedIntraPredFlag, const uint8_t *const modeArrays[3]) {
  // Block 2 becomes 4x4 block 8. Variant 0 without an override never touches a fourth array, so
  // three are enough.
  return PredictedMode(4 * (blk8x8 & 3), constrainedIntraPredFlag, modeArrays, 0, nullptr);
}

uint32_t DecodeIntraNxNPredMode(const uint8_t *record, uint32_t predictedMode, int32_t flagOffset, int32_t remOffset) {
  // Only the value 1 selects the predicted mode. Otherwise the remainder steps over it: with 4
  // predicted, 3 stays 3 and 4 becomes 5.
  if (record[flagOffset] == 1) return predictedMode;
  const uint32_t rem = record[remOffset];
  return rem < predictedMode ? rem : rem + 1;
}

