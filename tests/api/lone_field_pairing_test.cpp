// The lone-field mode's choice of the field that fills the other rows of a
// frame destination: accepted or refused from the sample ids and picture
// order counts, and the sample id pulled when accepted.
#include <gtest/gtest.h>

#include "codec/api/decoder_output.h"

namespace {

TEST(LoneFieldPairing, AcceptsAndChoosesTheOtherFieldByTheSampleIdsAndCounts) {
  struct Case {
    const char *what;
    LoneFieldPairingInput in;  // sampleId, last, idr, poc, largest, second, their ids, paired, its id
    bool paired;
    uint32_t other;
  };
  const Case cases[] = {
      {"nothing output before", {6, 0, false, 10, 10, 8, 6, 4, true, 5}, false, 0},
      {"the first sample", {1, 3, false, 10, 10, 8, 6, 4, true, 5}, false, 0},
      {"IDR right after the largest count's sample", {7, 5, true, 0, 0, 0, 6, 4, false, 0}, true, 5},
      {"IDR elsewhere", {9, 5, true, 0, 0, 0, 6, 4, false, 0}, false, 0},
      {"even sample: its paired field", {8, 7, false, 12, 12, 10, 8, 6, true, 3}, true, 3},
      {"even sample without a paired field", {8, 7, false, 12, 12, 10, 8, 6, false, 0}, false, 0},
      {"odd sample at the largest count", {9, 8, false, 12, 12, 10, 8, 6, false, 0}, true, 8},
      {"odd sample 2 above the largest count", {9, 7, false, 14, 12, 10, 8, 6, false, 0}, true, 7},
      {"odd sample 3 above the largest count", {9, 7, false, 15, 12, 10, 8, 6, false, 0}, false, 0},
      {"odd sample 1 above the second count", {9, 7, false, 11, 12, 10, 8, 6, false, 0}, true, 6},
      {"odd sample far below the largest count", {9, 7, false, 4, 12, 10, 8, 6, false, 0}, false, 0},
      {"the same sample again", {9, 9, false, 12, 12, 10, 8, 6, false, 0}, true, 8},
  };
  for (const Case &c : cases) {
    uint32_t other = 0;
    EXPECT_EQ(LoneFieldPairing(c.in, &other), c.paired) << c.what;
    if (c.paired) { EXPECT_EQ(other, c.other) << c.what; }
  }
}

}  // namespace
