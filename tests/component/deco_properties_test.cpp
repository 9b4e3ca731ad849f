// The decompressor's stream properties, read from an 'avcC' record the host
// hands in, and its extended options records, all through the dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "component/comp_properties.h"
#include "component/deco_properties.h"
#include "tests/component/decompressor_fixture.h"
#include "tests/component/support/deco_param_sets.h"

namespace {

// The negative selectors read the stream properties; the 0x3d to 0x42 range manages the extended
// options record and reads or writes its fields.
constexpr int16_t kGetProperty = -12, kGetPropertyInfo = -11;
constexpr int16_t kOptionsCreate = 0x3d, kOptionsDispose = 0x3e, kOptionsCopy = 0x3f, kOptionsInfo = 0x40,
                  kOptionsGet = 0x41, kOptionsSet = 0x42;
const uint32_t kAvc1 = FourCC("avc1"), kH264 = FourCC("h264");
// Typed nulls: a bare nullptr has the type std::nullptr_t, while these give Call an argument of
// the pointer type the request expects.
uint32_t *const kNoWord = nullptr;
void *const kNoValue = nullptr;
JVTDecoExtendedOptions *const kNoOptions = nullptr;

// Expected answers are built as raw bytes in the machine's own byte order, so Words({4, 3}) is the
// 8 bytes a pair of 32-bit values takes in memory and can be compared directly with the buffer.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes(4 * words.size());
  std::memcpy(bytes.data(), std::data(words), bytes.size());
  return bytes;
}

// Builds the 10-byte colour record: the 4-byte tag, then three 16-bit values with no padding
// between them.
std::vector<uint8_t> Nclc(uint16_t primaries, uint16_t transfer, uint16_t matrix) {
  std::vector<uint8_t> bytes = Words({FourCC("nclc")});
  for (uint16_t v : {primaries, transfer, matrix}) {
    bytes.resize(bytes.size() + 2);
    // The destination is worked out after the resize, which may move the storage. The size goes 4,
    // 6, 8, 10, and each value lands in the last two bytes.
    std::memcpy(bytes.data() + bytes.size() - 2, &v, 2);
  }
  return bytes;
}

// 120x68 macroblocks are 1920x1088. The last number crops 4 units of 2 rows, leaving 1080. There
// is no VUI, so colour requests must fall back to defaults or be refused.
SpsShape CroppedHd() { return {120, 68, true, 0, 0, 0, 4}; }
// Primaries 1, transfer 6 and matrix 5 all differ, so a getter that read a neighbouring colour
// field would give the wrong number. Transfer and matrix are also values the colour record
// translates, which separates the coded answers from the mapped ones.
SpsShape SmallWithVui() {
  SpsShape s{11, 9, true, 0, 0, 0, 0};
  s.aspectRatioIdc = 255;  // 4:3 carried in the SPS
  s.colour = true;
  s.primaries = 1;
  s.transfer = 6;
  s.matrix = 5;
  s.fullRange = true;
  return s;
}
// Sets the aspect idc and no explicit ratio, so a ratio in the answer has to come from the idc
// itself: 2 gives 12:11, and 14 gives 0, 0.
SpsShape SmallWithAspectIdc(uint32_t idc) {
  SpsShape s{11, 9, true, 0, 0, 0, 0};
  s.aspectRatioIdc = idc;
  return s;
}

class DecoProperties : public DecompressorInstance {
 protected:
  // A property request: the buffer carries the record's address and takes
  // the answer; the bytes after the answer are left as they were.
  int32_t GetProperty(const std::vector<uint8_t> &record, uint32_t cls, uint32_t id, uint32_t *used) {
    // Refilled on every call, so a check made after a second request cannot pass on bytes the
    // first one left behind.
    std::memset(buffer_, 0xEE, sizeof buffer_);
    const HostWord address = reinterpret_cast<HostWord>(record.data());
    std::memcpy(buffer_, &address, sizeof address);
    // The size argument is the length of the avcC record, not of the buffer. The record is passed
    // by address, so the caller's vector must stay alive until the call returns.
    return Call(kGetProperty, cls, id, uint32_t(record.size()), buffer_, used);
  }
  // Larger than the longest expected answer, the 10 bytes of the colour record, so marker bytes
  // remain behind it to show a write that runs too far.
  uint8_t buffer_[24];
};

// One request and its exact answer; the length of the answer is also the size the request must
// report as used.
struct StreamCase {
  const char *name;
  SpsShape shape;
  uint32_t cls, id;
  std::vector<uint8_t> answer;
};

TEST_F(DecoProperties, StreamPropertiesFromTheRecord) {
  // The crop row with 22 macroblocks works out as 22 * 16 = 352, less 2 * (2 + 1) = 6 columns,
  // which is 346. The top and bottom crops of that row must not affect the width.
  const StreamCase cases[] = {
      // 1920x1080 coded as 1088 rows with 8 cropped at the bottom.
      {"displayed width", CroppedHd(), kAvc1, FourCC("wdth"), Words({1920})},
      {"displayed height", CroppedHd(), kAvc1, FourCC("hght"), Words({1080})},
      {"height by the other class", CroppedHd(), kH264, FourCC("hght"), Words({1080})},
      {"width cropped left and right", {22, 18, true, 2, 1, 3, 1}, kAvc1, FourCC("wdth"), Words({346})},
      {"video format", SmallWithVui(), kAvc1, FourCC("vfmt"), Words({5})},
      {"full range", SmallWithVui(), kAvc1, FourCC("vdfr"), Words({1})},
      {"primaries", SmallWithVui(), kAvc1, FourCC("clrp"), Words({1})},
      {"transfer as coded", SmallWithVui(), kAvc1, FourCC("trnc"), Words({6})},
      {"matrix as coded", SmallWithVui(), kAvc1, FourCC("mtrc"), Words({5})},
      {"aspect idc", SmallWithVui(), kAvc1, FourCC("pxar"), Words({255})},
      {"sar width", SmallWithVui(), kAvc1, FourCC("arwd"), Words({4})},
      {"sar height", SmallWithVui(), kAvc1, FourCC("arht"), Words({3})},
      {"aspect of idc 255", SmallWithVui(), kAvc1, FourCC("pasp"), Words({4, 3})},
      {"aspect of idc 2", SmallWithAspectIdc(2), kAvc1, FourCC("pasp"), Words({12, 11})},
      {"aspect of a reserved idc", SmallWithAspectIdc(14), kAvc1, FourCC("pasp"), Words({0, 0})},
      {"no sar width below idc 255", SmallWithAspectIdc(2), kAvc1, FourCC("arwd"), Words({0})},
      // The colour record maps transfer 6 to 1 and matrix 5 to 6.
      {"colour record", SmallWithVui(), kAvc1, FourCC("nclc"), Nclc(1, 1, 6)},
      {"no VUI: default primaries", CroppedHd(), kAvc1, FourCC("clrp"), Words({2})},
      {"no VUI: video format 5", CroppedHd(), kAvc1, FourCC("vfmt"), Words({5})},
  };
  for (const StreamCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> record = MakeAvcC(c.shape);
    uint32_t used = 0;
    ASSERT_EQ(GetProperty(record, c.cls, c.id, &used), 0);
    EXPECT_EQ(used, c.answer.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer_, buffer_ + c.answer.size()), c.answer);
    // Past the answer and the record's address, nothing is written.
    for (size_t i = std::max(c.answer.size(), sizeof(HostWord)); i < sizeof buffer_; i++) {
      // The scan starts after the longer of the answer and the address: a 4-byte answer may leave
      // part of the address behind it, and those bytes are not the marker.
      EXPECT_EQ(buffer_[i], 0xEE) << i;
    }
    // Without a size-used word the same answer is written.
    ASSERT_EQ(GetProperty(record, c.cls, c.id, kNoWord), 0);
    // GetProperty has overwritten the buffer with markers and the address again, so this compares
    // a fresh answer.
    EXPECT_EQ(std::vector<uint8_t>(buffer_, buffer_ + c.answer.size()), c.answer);
  }
}

TEST_F(DecoProperties, RefusedRequestsWriteNothing) {
  // The record used here is a good one, so each status comes from the class and id. Without a
  // colour description the colour record has an error of its own, although the single primaries
  // value still answers its default, 2.
  struct Case {
    const char *name;
    uint32_t cls, id;
    int32_t status;
  } const cases[] = {
      {"no colour description", kAvc1, FourCC("nclc"), kDecoNoColourInfoErr},
      {"another class", FourCC("imdc"), FourCC("wdth"), kPropertyUnknownErr},
      {"an id of the compressor", kAvc1, FourCC("prof"), kPropertyUnknownErr},
      {"an id of the options", kH264, FourCC("usag"), kPropertyUnknownErr},
  };
  const std::vector<uint8_t> record = MakeAvcC(CroppedHd());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // 77 is not a size any answer has, so a refused request that wrote the word, even with 0,
    // would show.
    uint32_t used = 77;
    EXPECT_EQ(GetProperty(record, c.cls, c.id, &used), c.status);
    EXPECT_EQ(used, 77u);
    // The start of the buffer must still hold the record's address and the rest the marker, which
    // together prove that no byte was written.
    HostWord address;
    std::memcpy(&address, buffer_, sizeof address);
    EXPECT_EQ(address, reinterpret_cast<HostWord>(record.data()));
    for (size_t i = sizeof address; i < sizeof buffer_; i++) EXPECT_EQ(buffer_[i], 0xEE) << i;
  }
  uint32_t used = 0;
  // Without a buffer there is nowhere to read the record's address from, so the request is refused
  // even though its class and id are good.
  EXPECT_EQ(Call(kGetProperty, kAvc1, FourCC("wdth"), uint32_t(record.size()), kNoValue, &used), kComponentParamErr);
}

// Every cut of a good record, and records whose fields break their limits,
// answer the reader's error before the class and id are looked at. The
// records sit in blocks of exactly their length, so a read past the end is
// the sanitizers' to find.
TEST_F(DecoProperties, MalformedRecordsAnswerTheirError) {
  const std::vector<uint8_t> good = MakeAvcC(CroppedHd());
  for (size_t cut = 0; cut < good.size(); cut++) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> record(good.begin(), good.begin() + cut);
    uint32_t used = 77;
    // The class is unknown on purpose: had the reader accepted a cut record, the status would be
    // kPropertyUnknownErr, which is excluded below. Any other error shows that the reader failed
    // first.
    const int32_t status = GetProperty(record, FourCC("none"), FourCC("wdth"), &used);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, kPropertyUnknownErr);
    EXPECT_EQ(used, 77u);
  }
  struct Case {
    const char *name;
    std::vector<uint8_t> record;
    int32_t status;
  };
  // Each case changes one thing in the good record. Broken limits answer -666, while a missing
  // SPS, or one that passes the limit but overruns the record, answers -1.
  std::vector<Case> cases;
  {
    std::vector<uint8_t> r = good;
    // The low five bits of this byte are the SPS count and the upper three are set, so the byte
    // becomes 0xF1.
    r[5] = 0xE0 | 17;  // 17 SPS entries
    cases.push_back({"too many SPS", r, -666});
  }
  {
    std::vector<uint8_t> r = good;
    r[5] = 0xE0;  // no SPS
    cases.push_back({"no SPS", r, -1});
  }
  {
    std::vector<uint8_t> r = good;
    // Bytes 6 and 7 are the SPS length, high byte first; 0xFF in the high byte makes it at least
    // 65280.
    r[6] = 0xFF;  // the SPS runs far past the end
    cases.push_back({"SPS past the end", r, -666});
  }
  {
    std::vector<uint8_t> r = good;
    r[6] = 0x01;  // 496 bytes: within the entry limit, past the record's end
    r[7] = 0xF0;
    cases.push_back({"SPS within its limit past the end", r, -1});
  }
  {
    std::vector<uint8_t> r = good;
    // The added bytes are zeros after an intact record, so only the total length can be the reason
    // for the refusal.
    r.resize(kAvcCMaxRecordSize + 1, 0);
    cases.push_back({"record over its limit", r, -666});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t used = 77;
    // The class and id are ones that succeed on a good record, so the status can only come from
    // the record.
    EXPECT_EQ(GetProperty(c.record, kAvc1, FourCC("wdth"), &used), c.status);
    EXPECT_EQ(used, 77u);
  }
  // A record address of none with a length.
  std::memset(buffer_, 0, sizeof buffer_);
  // The buffer now holds a zero address while the size still claims a full record. Only a failure
  // is required, not a particular status.
  EXPECT_NE(Call(kGetProperty, kAvc1, FourCC("wdth"), uint32_t(good.size()), buffer_, kNoWord), 0);
}

TEST_F(DecoProperties, InfoAnswersAllButTheAspect) {
  for (const uint32_t id : {FourCC("wdth"), FourCC("hght"), FourCC("vfmt"), FourCC("vdfr"), FourCC("clrp"),
                            FourCC("trnc"), FourCC("mtrc"), FourCC("pxar"), FourCC("arwd"), FourCC("arht"),
                            FourCC("nclc")}) {
    SCOPED_TRACE(id);
    // The colour record is the one entry that is not a 32-bit word: its 4-byte tag and three
    // 16-bit values make 10 bytes.
    const bool nclc = id == FourCC("nclc");
    uint32_t type = 0, size = 0, flags = 0;
    ASSERT_EQ(Call(kGetPropertyInfo, kAvc1, id, &type, &size, &flags), 0);
    EXPECT_EQ(type, nclc ? FourCC("exte") : FourCC("long"));
    EXPECT_EQ(size, nclc ? 10u : 4u);
    EXPECT_EQ(flags, 0x88u);
    // The type, size and flags words are each optional.
    EXPECT_EQ(Call(kGetPropertyInfo, kAvc1, id, kNoWord, kNoWord, kNoWord), 0);
    // The other class is the get's only.
    EXPECT_EQ(Call(kGetPropertyInfo, kH264, id, &type, &size, &flags), kPropertyUnknownErr);
  }
  uint32_t type = 0;
  // The aspect pair can be fetched but not described, so a get that works does not imply an info
  // that works.
  EXPECT_EQ(Call(kGetPropertyInfo, kAvc1, FourCC("pasp"), &type, kNoWord, kNoWord), kPropertyUnknownErr);
  EXPECT_EQ(Call(kGetPropertyInfo, kAvc1, FourCC("prof"), &type, kNoWord, kNoWord), kPropertyUnknownErr);
  EXPECT_EQ(type, 0u);
}

// Holds one options record per test. The instance is set up before the record and torn down after
// it, because creating and disposing the record both go through the instance.
class DecoOptions : public DecompressorInstance {
 protected:
  void SetUp() override {
    DecompressorInstance::SetUp();
    ASSERT_EQ(Call(kOptionsCreate, &options_), 0);
    ASSERT_NE(options_, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the record may not exist
    // here.
    if (options_ != nullptr) {
      EXPECT_EQ(Call(kOptionsDispose, options_), 0);
    }
    DecompressorInstance::TearDown();
  }
  // Covers the 32-bit options; the lists go through Call directly. The address passed is that of a
  // parameter, gone after the return, so the record has to keep the value itself.
  int32_t Set(uint32_t id, uint32_t value, uint32_t size = 4) {
    return Call(kOptionsSet, options_, kH264, id, size, &value);
  }
  uint32_t Get(uint32_t id) {
    // Zero is a legitimate option value, so the variable starts as something else to expose a get
    // that succeeds without writing.
    uint32_t value = 0xDEADBEEF, used = 0;
    EXPECT_EQ(Call(kOptionsGet, options_, kH264, id, 4u, &value, &used), 0) << id;
    EXPECT_EQ(used, 4u) << id;
    return value;
  }
  JVTDecoExtendedOptions *options_ = nullptr;
};

TEST_F(DecoOptions, ACreatedRecordReadsZero) {
  for (const uint32_t id : {FourCC("usag"), FourCC("pstp"), FourCC("hdcr")}) {
    EXPECT_EQ(Get(id), 0u) << id;
  }
  uint16_t list[8];
  // An empty list is a successful get that reports 0 bytes, so the word starts at 77 to show it
  // was written.
  uint32_t used = 77;
  EXPECT_EQ(Call(kOptionsGet, options_, kH264, FourCC("fmbs"), 16u, list, &used), 0);
  EXPECT_EQ(used, 0u);
}

TEST_F(DecoOptions, UsageTakesTheKnownClientsOnly) {
  // The rows run in order on one record, and stored is what must be read back after each. A
  // refused value leaves the earlier one: 4 is refused after 100, so 100 stays. 99 and 101 test
  // both sides of 100.
  const struct {
    uint32_t value;
    int32_t status;
    uint32_t stored;
  } cases[] = {{3, 0, 3}, {100, 0, 100}, {4, kComponentParamErr, 100}, {0, 0, 0},
               {99, kComponentParamErr, 0}, {101, kComponentParamErr, 0}, {1, 0, 1},
               {0xFFFFFFFFu, kComponentParamErr, 1}, {2, 0, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Set(FourCC("usag"), c.value), c.status);
    EXPECT_EQ(Get(FourCC("usag")), c.stored);
  }
}

TEST_F(DecoOptions, PstpSetsHdcrAsWell) {
  ASSERT_EQ(Set(FourCC("pstp"), 5), 0);
  EXPECT_EQ(Get(FourCC("pstp")), 5u);
  EXPECT_EQ(Get(FourCC("hdcr")), 5u);
  // The link goes one way: setting pstp to 5 changes both fields, but setting hdcr to 7 afterwards
  // leaves pstp at 5.
  ASSERT_EQ(Set(FourCC("hdcr"), 7), 0);
  EXPECT_EQ(Get(FourCC("pstp")), 5u);
  EXPECT_EQ(Get(FourCC("hdcr")), 7u);
  EXPECT_EQ(Get(FourCC("usag")), 0u);
}

TEST_F(DecoOptions, SliceMaps) {
  const uint16_t list[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(Call(kOptionsSet, options_, kH264, FourCC("fmbs"), 6u, list), 0);
  // A list holds eight 16-bit entries, 16 bytes, so 17 is one byte too many and is refused rather
  // than cut short.
  EXPECT_EQ(Call(kOptionsSet, options_, kH264, FourCC("fmss"), 17u, list), kPropertyBadValueSizeErr);
  // Starting at the second element gives this list 2 to 9, so the two lists cannot be mistaken for
  // each other when read back.
  EXPECT_EQ(Call(kOptionsSet, options_, kH264, FourCC("fmss"), 16u, list + 1), 0);
  uint16_t out[10];
  std::memset(out, 0xEE, sizeof out);
  uint32_t used = 0;
  // A get needs room for the full 16 bytes even though only 6 are stored; the stored length does
  // not lower the requirement.
  EXPECT_EQ(Call(kOptionsGet, options_, kH264, FourCC("fmbs"), 15u, out, &used), kPropertyBadValueSizeErr);
  ASSERT_EQ(Call(kOptionsGet, options_, kH264, FourCC("fmbs"), 16u, out, &used), 0);
  EXPECT_EQ(used, 6u);
  // Only the stored entries are copied, so the fourth still holds the fill pattern.
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{1, 2, 3, 0xEEEE}));
  ASSERT_EQ(Call(kOptionsGet, options_, kH264, FourCC("fmss"), 20u, out, &used), 0);
  EXPECT_EQ(used, 16u);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 9), (std::vector<uint16_t>{2, 3, 4, 5, 6, 7, 8, 9, 0xEEEE}));
  // An odd byte is dropped; an empty value empties the list.
  EXPECT_EQ(Call(kOptionsSet, options_, kH264, FourCC("fmbs"), 5u, list), 0);
  ASSERT_EQ(Call(kOptionsGet, options_, kH264, FourCC("fmbs"), 16u, out, &used), 0);
  EXPECT_EQ(used, 4u);
  EXPECT_EQ(Call(kOptionsSet, options_, kH264, FourCC("fmbs"), 0u, list), 0);
  ASSERT_EQ(Call(kOptionsGet, options_, kH264, FourCC("fmbs"), 16u, out, &used), 0);
  EXPECT_EQ(used, 0u);
}

// A record the host filled itself may carry any count: no more than the
// list's eight entries are written.
TEST_F(DecoOptions, ACountOutOfRangeIsBounded) {
  const struct {
    int32_t count;
    uint32_t used;
  } cases[] = {{40, 16}, {9, 16}, {8, 16}, {-3, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count);
    // Written straight into the field, because the set request refuses more than 16 bytes and
    // could not produce such a count.
    options_->fmssCount = c.count;
    uint16_t out[10];
    std::memset(out, 0xEE, sizeof out);
    uint32_t used = 0;
    ASSERT_EQ(Call(kOptionsGet, options_, kH264, FourCC("fmss"), 16u, out, &used), 0);
    EXPECT_EQ(used, c.used);
    // These two entries lie just past the eight allowed; an unbounded count of 40 would copy 80
    // bytes and overwrite them.
    EXPECT_EQ(out[8], 0xEEEE);
    EXPECT_EQ(out[9], 0xEEEE);
  }
  // The compressor's record reads its lists the same way.
  JVTCompExtendedFrameOptions comp{};
  comp.fmdsCount = 40;
  uint16_t out[10];
  std::memset(out, 0xEE, sizeof out);
  uint32_t used = 0;
  // Called directly, not through Call: the decompressor's options do not know this list and refuse
  // its id.
  ASSERT_EQ(JVTCompExtendedFrameOptionsGetProperty(nullptr, &comp, kH264, FourCC("fmds"), 16u, out, &used), 0);
  EXPECT_EQ(used, 16u);
  EXPECT_EQ(out[8], 0xEEEE);
}

TEST_F(DecoOptions, RefusedRequests) {
  uint32_t value = 1, used = 77;
  const struct {
    const char *name;
    uint32_t cls;
    uint32_t id;
    uint32_t size;
    // Set and get have separate statuses because their size rules differ: a set of a word takes
    // exactly 4 bytes, while a get accepts a larger buffer, as the 5-byte row shows.
    int32_t set, get;
  } cases[] = {
      {"another class", kAvc1, FourCC("usag"), 4, kPropertyUnknownErr, kPropertyUnknownErr},
      {"the compressor's duplicate list", kH264, FourCC("fmds"), 16, kPropertyUnknownErr, kPropertyUnknownErr},
      {"the compressor's lfsz", kH264, FourCC("lfsz"), 2, kPropertyUnknownErr, kPropertyUnknownErr},
      {"a stream property", kH264, FourCC("wdth"), 4, kPropertyUnknownErr, kPropertyUnknownErr},
      {"a word in 2 bytes", kH264, FourCC("pstp"), 2, kPropertyBadValueSizeErr, kPropertyBadValueSizeErr},
      {"a word in 5 bytes", kH264, FourCC("hdcr"), 5, kPropertyBadValueSizeErr, 0},
      {"a word in no bytes", kH264, FourCC("usag"), 0, kPropertyBadValueSizeErr, kPropertyBadValueSizeErr},
  };
  // Puts 9 into both pstp and hdcr, so the checks after the loop can tell whether a refused set of
  // 1 got through.
  ASSERT_EQ(Set(FourCC("pstp"), 9), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for each row, since the get that succeeds writes the stored 9 over it.
    value = 1;
    EXPECT_EQ(Call(kOptionsSet, options_, c.cls, c.id, c.size, &value), c.set);
    EXPECT_EQ(Call(kOptionsGet, options_, c.cls, c.id, c.size, &value, &used), c.get);
  }
  EXPECT_EQ(Get(FourCC("pstp")), 9u);
  EXPECT_EQ(Get(FourCC("hdcr")), 9u);
  EXPECT_EQ(Get(FourCC("usag")), 0u);
  EXPECT_EQ(Call(kOptionsSet, options_, kH264, FourCC("usag"), 4u, kNoValue), kComponentParamErr);
  EXPECT_EQ(Call(kOptionsGet, options_, kH264, FourCC("usag"), 4u, kNoValue, &used), kComponentParamErr);
  EXPECT_EQ(Call(kOptionsSet, kNoOptions, kH264, FourCC("usag"), 4u, &value), kComponentParamErr);
  // A get without a record answers nothing.
  value = 55;
  // The two presets separate the outcomes: the used word must be written with 0, while the value
  // must stay 55.
  used = 77;
  EXPECT_EQ(Call(kOptionsGet, kNoOptions, kH264, FourCC("usag"), 4u, &value, &used), 0);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(value, 55u);
}

TEST_F(DecoOptions, InfoCopyAndDispose) {
  const struct {
    uint32_t id;
    uint32_t type;
    uint32_t size;
  } cases[] = {{FourCC("fmbs"), FourCC("ui16"), 16}, {FourCC("fmss"), FourCC("ui16"), 16},
               {FourCC("usag"), FourCC("ui32"), 4},  {FourCC("pstp"), FourCC("ui32"), 4},
               {FourCC("hdcr"), FourCC("ui32"), 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    uint32_t type = 0, size = 0, flags = 0;
    ASSERT_EQ(Call(kOptionsInfo, options_, kH264, c.id, &type, &size, &flags), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(flags, 10u);
    // The description depends on the id alone, so it needs neither a record nor any of the output
    // words.
    EXPECT_EQ(Call(kOptionsInfo, kNoOptions, kH264, c.id, kNoWord, kNoWord, kNoWord), 0);
    EXPECT_EQ(Call(kOptionsInfo, options_, kAvc1, c.id, &type, &size, &flags), kPropertyUnknownErr);
  }
  const uint16_t list[2] = {4, 9};
  ASSERT_EQ(Call(kOptionsSet, options_, kH264, FourCC("fmss"), 4u, list), 0);
  ASSERT_EQ(Set(FourCC("usag"), 100), 0);
  ASSERT_EQ(Set(FourCC("pstp"), 5), 0);
  JVTDecoExtendedOptions *copy = nullptr;
  ASSERT_EQ(Call(kOptionsCreate, &copy), 0);
  ASSERT_EQ(Call(kOptionsCopy, options_, copy), 0);
  // Compares the whole structure, including unused list entries and any padding, so the copy has
  // to match byte for byte.
  EXPECT_EQ(std::memcmp(copy, options_, sizeof *copy), 0);
  EXPECT_EQ(Call(kOptionsCopy, kNoOptions, copy), kComponentParamErr);
  // TearDown disposes only options_, so the copy must be released here.
  EXPECT_EQ(Call(kOptionsDispose, copy), 0);
  EXPECT_EQ(Call(kOptionsCreate, static_cast<JVTDecoExtendedOptions **>(nullptr)), kComponentParamErr);
}

}  // namespace
