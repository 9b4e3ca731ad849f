// The second-layout residual entries give what the first-layout entries
// give for the same levels, coded block patterns, QP, chroma offsets and
// scaling flag (the first layout with flat lists), and write nothing but
// their residual.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/mb/mb_context.h"
#include "codec/mb/mb_context_b.h"
#include "codec/transform/residual_layout_b.h"
#include "codec/transform/transform.h"
#include "tests/common/twin.h"

namespace {

// Holds one macroblock's inputs in both layouts. The first context only points at header and
// levels inside this object, so a copied Pair would still refer to the members of the one it came
// from.
struct Pair {
  MacroBlockCtx a{};
  MbHeader header{};
  alignas(16) int16_t levels[kCoefCount] = {};
  MacroBlockCtxB b{};
  MbDecodeStateB state{};
  Pair() {
    a.mbHeaderPtr = &header;
    a.mbSampleBuf = levels;
    MbScalingListGroup &lists = a.MbScalingLists;
    // All four groups hold 16, the flat weight, so the random scaling flag can switch paths while
    // the weights stay flat.
    std::memset(lists.ScalingList4x4, 16, sizeof lists.ScalingList4x4);
    std::memset(lists.ScalingList8x8, 16, sizeof lists.ScalingList8x8);
    std::memset(lists.ScalingList4x4Field, 16, sizeof lists.ScalingList4x4Field);
    std::memset(lists.ScalingList8x8Field, 16, sizeof lists.ScalingList8x8Field);
  }
  // Draws each input once and stores it on both sides, so the entries start from equal data. The
  // QP follows the iteration and stays within 0 to 51: iteration 53 gives QP 1.
  void Randomise(twin::Rng &rng, twin::Pattern p, int iteration) {
    twin::Fill(rng, p, levels, kCoefCount, -300, 300);
    // The first context reads levels through its pointer, but the second has its own array, so the
    // copy has to follow the fill.
    std::memcpy(b.coefLevels, levels, sizeof levels);
    header.CodedBlockPatternLuma = b.lumaCoded = static_cast<uint8_t>(rng.Range(0, 15));
    header.CodedBlockPatternChroma = b.chromaCoded = static_cast<uint8_t>(rng.Range(0, 3));
    header.QPY = b.QPY = static_cast<uint8_t>(iteration % 52);
    header.chroma_qp_index_offset = state.chroma_qp_index_offset = static_cast<int8_t>(rng.Range(-12, 12));
    header.second_chroma_qp_index_offset = state.second_chroma_qp_index_offset = static_cast<int8_t>(rng.Range(-12, 12));
    a.MbScalingLists.useScalingPath = state.scalingListsInUse = static_cast<uint8_t>(rng.Bit());
  }
};

TEST(ResidualLayoutB, EntriesEqualTheFirstLayoutEntries) {
  twin::SimdLevelScope simd(1);
  struct Luma {
    const char *name;
    void (*b)(MacroBlockCtxB *, const void *, MbDecodeStateB *);
    void (*a)(MacroBlockCtx *, int16_t *);
  };
  const Luma kLuma[] = {
      {"4x4", CalculateResidualLuma4x4B_SSE2, CalculateResidualLuma4x4_SSE2},
      {"4x4 field", CalculateResidualLuma4x4B_Field_SSE2, CalculateResidualLuma4x4_Field_SSE2},
      {"8x8", CalculateResidualLuma8x8B_SSE2, CalculateResidualLuma8x8_SSE2},
      {"8x8 field", CalculateResidualLuma8x8B_Field_SSE2, CalculateResidualLuma8x8_Field_SSE2},
      {"Intra16x16", CalculateResidualLumaIntra16x16B_SSE2, CalculateResidualLumaIntra16x16},
      {"Intra16x16 field", CalculateResidualLumaIntra16x16B_Field_SSE2, CalculateResidualLumaIntra16x16_Field},
  };
  // Kept apart from Luma because these entries return a value, which is compared too, and the
  // first-layout ones take their context by reference.
  struct Chroma {
    const char *name;
    int32_t (*b)(MacroBlockCtxB *, const void *, MbDecodeStateB *);
    int32_t (*a)(MacroBlockCtx &, int16_t *);
  };
  const Chroma kChroma[] = {{"chroma", CalculateResidualChromaB_SSE2, CalculateResidualChroma},
                            {"chroma field", CalculateResidualChromaB_Field_SSE2, CalculateResidualChroma_Field}};
  twin::ForEachCase(60, [&](twin::Rng &rng, twin::Pattern p, int iteration) {
    Pair m;
    m.Randomise(rng, p, iteration);
    alignas(16) int16_t want[384];
    for (const Luma &e : kLuma) {
      // Refilled for each entry, since output left by the previous one could otherwise pass for
      // this one's. A byte fill of 0x55 or 0x66 reads back as 0x5555 or 0x6666 in a 16-bit
      // element.
      std::memset(m.state.lumaResidual, 0x55, sizeof m.state.lumaResidual);
      std::memset(m.state.chromaResidual, 0x66, sizeof m.state.chromaResidual);
      e.b(&m.b, nullptr, &m.state);
      e.a(&m.a, want);
      ASSERT_TRUE(twin::SameValues(want, m.state.lumaResidual, 256)) << e.name;
      for (int16_t v : m.state.chromaResidual) ASSERT_EQ(v, 0x6666) << e.name << " wrote chroma";
    }
    for (const Chroma &e : kChroma) {
      std::memset(m.state.lumaResidual, 0x55, sizeof m.state.lumaResidual);
      // The two calls may be evaluated in either order, which does not matter because they write
      // to different buffers. Here want receives chroma from its first element, so both results
      // are compared from their start.
      ASSERT_EQ(e.b(&m.b, nullptr, &m.state), e.a(m.a, want)) << e.name;
      ASSERT_TRUE(twin::SameValues(want, m.state.chromaResidual, 128)) << e.name;
      for (int16_t v : m.state.lumaResidual) ASSERT_EQ(v, 0x5555) << e.name << " wrote luma";
    }
  });
}

}  // namespace
