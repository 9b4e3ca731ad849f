#include "codec/api/decoder_output.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/common/twin.h"

// Both forms of the chroma split of the planar copy, on every pair count up
// to a few vectors and a 1920-sample row, misaligned, against the plain
// definition.
TEST(DecoderOutput, SplitInterleavedChromaRowTwins) {
  twin::ForEachCase(60, [](twin::Rng &rng, twin::Pattern pattern, int iteration) {
    const uint32_t pairs = iteration < 59 ? uint32_t(iteration) : 960;
    twin::GuardedBuffer src(2 * pairs, iteration % 16);
    twin::Fill(rng, pattern, src.data(), 2 * pairs);
    std::vector<uint8_t> wantCb(pairs), wantCr(pairs);
    for (uint32_t c = 0; c < pairs; ++c) {
      wantCb[c] = src.data()[2 * c];
      wantCr[c] = src.data()[2 * c + 1];
    }
    twin::GuardedBuffer cb[2] = {twin::GuardedBuffer(pairs, 1), twin::GuardedBuffer(pairs, 3)};
    twin::GuardedBuffer cr[2] = {twin::GuardedBuffer(pairs, 5), twin::GuardedBuffer(pairs, 7)};
    SplitInterleavedChromaRow(src.data(), cb[0].data(), cr[0].data(), pairs);
    SplitInterleavedChromaRow_SSE2(src.data(), cb[1].data(), cr[1].data(), pairs);
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(twin::SameBytes(cb[k].data(), wantCb.data(), pairs)) << pairs << " form " << k;
      ASSERT_TRUE(twin::SameBytes(cr[k].data(), wantCr.data(), pairs)) << pairs << " form " << k;
      ASSERT_TRUE(cb[k].GuardsIntact() && cr[k].GuardsIntact()) << pairs;
    }
  });
}
