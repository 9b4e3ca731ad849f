// Streams that lose whole reference pictures: every frame_num gap that the
// stream's SPS does not allow is told for the output picture after it, with
// the frame_num before and after the gap and the reference pictures lost,
// counted once however many non-reference pictures follow the gap. Whole
// streams (frame_num wrapping, IDR restarts, B, hierarchical B and field
// pictures) and a stream whose SPS allows gaps tell none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_session.h"
#include "stream_damage.h"
#include "tests/common/test_data.h"
#include "tests/encoder/support/encode_support.h"

namespace {

// What frame_num can show of a loss, from the NAL headers alone (one slice
// a picture): a dropped reference slice counts once a later non-IDR picture
// arrives; one lost before an IDR picture, or at the end, leaves no gap.
uint32_t VisibleReferenceLosses(const std::vector<NalUnitRef> &units, const std::vector<bool> &dropped) {
  uint32_t seen = 0, pending = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (!IsSliceUnit(units[i])) continue;
    if (dropped[i]) {
      if (units[i].unit[0] >> 5) ++pending;
    } else {
      if ((units[i].unit[0] & 31) != 5) seen += pending;
      pending = 0;
    }
  }
  return seen;
}

uint32_t TotalLost(const DecodeResult &r) {
  uint32_t n = 0;
  for (const LostReferences &l : r.lost) n += l.referencesLost;
  return n;
}

struct Expected {
  uint32_t picture, frameNumBefore, frameNumAfter, referencesLost;
};

// The count that the NAL headers give (VisibleReferenceLosses).
constexpr uint32_t kAsTheHeadersShow = ~0u;

struct Case {
  std::string name;
  std::vector<unsigned char> stream;
  std::vector<bool> dropped;      // by unit index
  uint32_t lost;                  // reference pictures told lost, in all
  std::vector<Expected> entries;  // some of the gaps told, each as it must be
};

TEST(DecoderLostReferences, EachDisallowedGapIsToldForThePictureAfterIt) {
  JVT_REQUIRE_SHARED();
  std::vector<unsigned char> ba;
  ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/BA_MW_D.264"), &ba));
  // BA_MW_D: one slice a picture, an IDR picture every 30 (slices 0, 30, 60,
  // 90) and P pictures between them, frame_num counting up from each IDR:
  // slice k is output picture k + 1.
  const std::vector<NalUnitRef> baUnits = AnnexBUnits(ba);
  const std::vector<unsigned char> baGaps = AllowingFrameNumGaps(ba);
  ASSERT_FALSE(baGaps.empty());
  const std::vector<NalUnitRef> baGapsUnits = AnnexBUnits(baGaps);
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 24);
  std::vector<Case> cases = {
      // Among the 14 lost, the IDR picture of slice 90.
      {"BA_MW_D, every 7th unit dropped", ba, EveryKthUnitFromFirstSlice(baUnits, 7), 14, {{7, 5, 7, 1}}},
      // The losses right before the IDR pictures leave no gap.
      {"BA_MW_D, every 3rd unit dropped", ba, EveryKthUnitFromFirstSlice(baUnits, 3), 30, {{3, 1, 3, 1}}},
      {"BA_MW_D, one P picture dropped", ba, DroppingSlices(baUnits, {4}), 1, {{5, 3, 5, 1}}},
      {"BA_MW_D, two P pictures in a row dropped", ba, DroppingSlices(baUnits, {4, 5}), 2, {{5, 3, 6, 2}}},
      // frame_num goes on from 1 after the lost IDR picture: one lost, not
      // the 227 of a wrap (MaxFrameNum 256). That P picture's order count
      // starts again too, so it leaves before the last four pictures ahead
      // of it: it is output picture 27.
      {"BA_MW_D, an IDR picture dropped", ba, DroppingSlices(baUnits, {30}), 1, {{27, 29, 1, 1}}},
      {"BA_MW_D, whole", ba, std::vector<bool>(baUnits.size(), false), 0, {}},
      {"BA_MW_D allowing gaps, one P picture dropped", baGaps, DroppingSlices(baGapsUnits, {4}), 0, {}},
  };
  // The encoder's own streams: B pictures, hierarchical B pictures, several
  // non-reference pictures between references, P pictures only; and field
  // pictures, two slices a frame.
  const std::vector<std::vector<std::string>> options = {{}, {"-118", "3"}, {"-111", "2"}, {"-06", "0"}};
  for (const std::vector<std::string> &o : options) {
    const encodetest::EncodeResult e = encodetest::Encode(clip, o);
    ASSERT_EQ(e.status, 0);
    std::string name = "tarvix";
    for (const std::string &w : o) name += " " + w;
    const std::vector<unsigned char> s(e.stream.begin(), e.stream.end());
    const std::vector<NalUnitRef> units = AnnexBUnits(s);
    cases.push_back({name + ", whole", s, std::vector<bool>(units.size(), false), 0, {}});
    for (size_t k : {5, 7})
      cases.push_back({name + ", every " + std::to_string(k) + "th unit dropped", s,
                       EveryKthUnitFromFirstSlice(units, k), kAsTheHeadersShow, {}});
  }
  {
    // An I picture every 8 and P pictures between them, cut before the
    // second I picture: decoding starts at frame_num 8 with nothing lost.
    const encodetest::EncodeResult e = encodetest::Encode(clip, {"-23", "8", "-06", "0"});
    ASSERT_EQ(e.status, 0);
    const std::vector<unsigned char> s(e.stream.begin(), e.stream.end());
    const std::vector<NalUnitRef> units = AnnexBUnits(s);
    cases.push_back({"tarvix -23 8 -06 0, starting at its second I picture", s,
                     DroppingSlices(units, {0, 1, 2, 3, 4, 5, 6, 7}), 0, {}});
  }
  for (const char *order : {"1", "2"}) {
    const encodetest::EncodeResult e = encodetest::Encode(clip, {"-150", order, "-06", "0"});
    ASSERT_EQ(e.status, 0);
    const std::vector<unsigned char> s(e.stream.begin(), e.stream.end());
    const std::vector<NalUnitRef> units = AnnexBUnits(s);
    const std::string name = std::string("tarvix -150 ") + order + " -06 0";
    cases.push_back({name + ", whole", s, std::vector<bool>(units.size(), false), 0, {}});
    // Both fields of the fourth frame (frame_num 3).
    cases.push_back({name + ", one frame's fields dropped", s, DroppingSlices(units, {6, 7}), 1, {{4, 2, 4, 1}}});
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<NalUnitRef> units = AnnexBUnits(c.stream);
    ASSERT_EQ(units.size(), c.dropped.size());
    if (c.lost == kAsTheHeadersShow) {
      c.lost = VisibleReferenceLosses(units, c.dropped);
      EXPECT_GT(c.lost, 0u);
    }
    const std::vector<unsigned char> damaged = JoinUnits(units, KeptUnits(c.dropped));
    DecodeOptions options;
    options.copyPictures = false;
    const DecodeResult r = DecodeStream(damaged.data(), damaged.size(), options, {});
    ASSERT_TRUE(r.created) << r.message;
    EXPECT_EQ(TotalLost(r), c.lost);
    for (const Expected &want : c.entries) {
      bool found = false;
      for (const LostReferences &l : r.lost) {
        if (l.picture != want.picture) continue;
        found = true;
        EXPECT_EQ(l.frameNumBefore, want.frameNumBefore) << "output picture " << want.picture;
        EXPECT_EQ(l.frameNumAfter, want.frameNumAfter) << "output picture " << want.picture;
        EXPECT_EQ(l.referencesLost, want.referencesLost) << "output picture " << want.picture;
      }
      EXPECT_TRUE(found) << "no gap told before output picture " << want.picture;
    }
    // Each gap once, in output order.
    for (size_t i = 1; i < r.lost.size(); ++i) EXPECT_LT(r.lost[i - 1].picture, r.lost[i].picture);
  }
}

}  // namespace
