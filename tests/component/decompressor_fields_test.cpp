// Field streams through the decompressor. The host's samples carry one
// field picture each, which puts the library's output into its lone-field
// mode: played forward, the odd samples are refused (-8989) and each even
// sample draws its frame, both fields (the first one, with nothing shown
// before it, its second field twice). With field pictures missing every
// sample is still answered without a crash, and two sessions over the same
// samples give the same answers and pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/component/decompressor_fixture.h"
#include "tests/encoder/support/encode_support.h"

namespace {

struct Answer {
  std::string message;
  bool drawn = false;
  std::vector<uint8_t> picture;
  bool operator==(const Answer &o) const { return message == o.message && drawn == o.drawn && picture == o.picture; }
};

class DecompressorFields : public DecompressorThroughHost {
 protected:
  std::vector<Answer> Decode(DecoStream &stream) {
    std::vector<Answer> answers;
    DecoSession session(host_);
    EXPECT_EQ(session.Open(), "");
    EXPECT_EQ(session.Preflight(stream.avcC, false), "");
    for (size_t i = 0; i < stream.samples.size(); ++i) {
      Answer a;
      a.message = session.Decode(uint32_t(i + 1), stream.samples[i], &a.drawn);
      if (a.drawn) a.picture = session.CroppedPicture();
      answers.push_back(a);
    }
    session.Close();
    return answers;
  }
};

TEST_F(DecompressorFields, DamagedFieldStreamsGiveTheSameAnswersEveryTime) {
  const encodetest::Clip clip = encodetest::MakeSyntheticClip(176, 144, 8);
  struct Case {
    const char *name;
    std::vector<std::string> options;
    std::vector<size_t> dropped;  // samples (fields in coding order, from 0) that never arrive
  } cases[] = {
      {"whole, top field first", {"-150", "1", "-06", "1"}, {}},
      {"whole, bottom field first", {"-150", "2", "-06", "1", "-37", "1"}, {}},
      {"second fields missing", {"-150", "1", "-06", "1"}, {5, 9}},
      {"first fields missing, bottom field first", {"-150", "2", "-06", "1", "-37", "1"}, {2, 8}},
      {"the IDR frame missing", {"-150", "1", "-06", "0"}, {0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const encodetest::EncodeResult r = encodetest::Encode(clip, c.options);
    ASSERT_EQ(r.status, 0);
    DecoStream stream;
    std::string error;
    ASSERT_TRUE(MakeDecoStream(r.stream.data(), r.stream.size(), &stream, &error)) << error;
    ASSERT_EQ(stream.samples.size(), 2 * size_t(clip.frames));
    const std::vector<std::vector<uint8_t>> whole = stream.samples;
    stream.samples.clear();
    for (size_t i = 0; i < whole.size(); ++i) {
      if (std::find(c.dropped.begin(), c.dropped.end(), i) != c.dropped.end()) continue;
      stream.samples.push_back(whole[i]);
    }
    const std::vector<Answer> first = Decode(stream);
    const std::vector<Answer> second = Decode(stream);
    ASSERT_EQ(first.size(), stream.samples.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(first[i] == second[i]) << "sample " << i + 1;
    if (!c.dropped.empty()) continue;
    std::vector<int> sortedPocs(r.pocs);
    std::sort(sortedPocs.begin(), sortedPocs.end());
    for (size_t i = 0; i < first.size(); ++i) {
      SCOPED_TRACE("sample " + std::to_string(i + 1));
      if (i % 2 == 0) {
        EXPECT_EQ(first[i].message.rfind("draw band of sample " + std::to_string(i + 1) + " failed with status -8989: ", 0),
                  0u)
            << first[i].message;
        continue;
      }
      EXPECT_EQ(first[i].message, "");
      ASSERT_TRUE(first[i].drawn);
      const size_t display =
          size_t(std::lower_bound(sortedPocs.begin(), sortedPocs.end(), r.pocs[i / 2]) - sortedPocs.begin());
      std::vector<uint8_t> want = I420FieldsTo2vuy(r.recon.data() + display * clip.PictureBytes(),
                                                   uint32_t(clip.width), uint32_t(clip.height));
      if (i == 1) {
        // Nothing was shown before it: its second field is not paired and
        // fills both parities' rows.
        const size_t rowBytes = 2 * size_t(clip.width);
        const uint32_t secondParity = c.options[1] == "1" ? 1 : 0;
        for (size_t y = 0; y + 1 < size_t(clip.height); y += 2)
          std::memcpy(want.data() + (y + 1 - secondParity) * rowBytes, want.data() + (y + secondParity) * rowBytes,
                      rowBytes);
      }
      EXPECT_TRUE(first[i].picture == want);
    }
  }
}

}  // namespace
