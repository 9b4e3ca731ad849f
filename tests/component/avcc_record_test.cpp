/*
 * Checks the writing of 'avcC' records, their reading, and their installation in an image
 * description. The first tests build records from small hand-made parameter sets and compare them
 * byte by byte, then feed records, whole and damaged, to the readers. Build and Parse wrap the
 * long argument lists, so a test deals in byte vectors and a status. The AvcCInstall tests run
 * against the host fixture, where the log of host calls shows which handles were made, fetched and
 * given back.
 */
#include "component/avcc_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/syntax/nal_units.h"
#include "component/deco_glob.h"
#include "host/image_compression_routines.h"
#include "host/memory_routines.h"
#include "tests/common/test_data.h"
#include "tests/host/host_routines_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 29-byte SPS with its start code (profile 100, level 31) and a PPS.
Bytes ExampleSps() {
  // With the start code this is 8 + 21 = 29 bytes, so the unit itself is 25. The filler runs from
  // 0xa0 to 0xb4 and has no zero byte, so it can't form a start code or need an emulation
  // prevention byte.
  Bytes sps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f};
  for (int i = 0; i < 21; i++) sps.push_back(uint8_t(0xa0 + i));
  return sps;
}
const Bytes kExamplePps = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
// 0x6d has 13 in its low five bits, the NAL unit type of an SPS extension. Without the start code
// the unit is 5 bytes.
const Bytes kExampleExtension = {0, 0, 0, 1, 0x6d, 0x11, 0x22, 0x33, 0x44};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives the writer a buffer of kAvcCMaxWrittenSize bytes and cuts it to the length written. On
// failure the result is empty, so callers look at status first. Unit sizes are passed as 16 bits,
// so inputs must stay below 65536 bytes.
Bytes Build(int inputFormat, const Bytes &sps, const Bytes &pps, int lengthCode, int *status) {
  Bytes record(kAvcCMaxWrittenSize);
  uint32_t length = 0;
  *status = BuildAvcCRecord(inputFormat, sps.data(), uint16_t(sps.size()), pps.data(), uint16_t(pps.size()),
                            lengthCode, record.data(), uint32_t(record.size()), &length);
  record.resize(*status == 0 ? length : 0);
  return record;
}

// Receives everything the readers give back. They are passed no capacities for these arrays, so
// the sizes here have to match the limits the readers keep. Units lie in sps and pps without their
// length fields; the lengths are in the arrays beside them.
struct Parsed {
  int status;
  uint32_t lengthSize = 0, spsCount = 0, ppsCount = 0;
  uint8_t sps[kAvcCSpsBufferSize];
  uint8_t pps[kAvcCPpsBufferSize];
  uint16_t spsLengths[kAvcCMaxSpsCount];
  uint16_t ppsLengths[kAvcCMaxPpsCount];
};

// With overview left null the reader isn't asked for a picture size, so made-up SPS bytes will do.
void Parse(const Bytes &record, Parsed *out, PictureGeometry *overview = nullptr) {
  out->status = ParseAvcCRecord(record.data(), uint32_t(record.size()), &out->lengthSize, out->sps,
                                out->spsLengths, &out->spsCount, out->pps, out->ppsLengths, &out->ppsCount,
                                overview);
}

// Runs the alpha-checking reader for its status alone; the parsed units are dropped and the last
// two arguments are null.
int ParseAlpha(const Bytes &record) {
  Parsed p;
  return JVTLibCompDecodeAVCDecoderConfigurationRecordAndCheckIfAlphaPresent(
      record.data(), uint32_t(record.size()), &p.lengthSize, p.sps, p.spsLengths, &p.spsCount, p.pps,
      p.ppsLengths, &p.ppsCount, nullptr, nullptr);
}

TEST(AvcCRecord, WritesTheExampleRecord) {
  const Bytes sps = ExampleSps();
  int status;
  const Bytes record = Build(kAvcCInput_StartCode, sps, kExamplePps, 5, &status);
  ASSERT_EQ(status, 0);
  // Bytes 1 to 3 repeat the profile, compatibility and level bytes of the SPS. 0xff holds the
  // length size minus one in its low two bits, 0xe1 a count of one SPS in its low five, and 0x0019
  // is the 25-byte unit. The total is 8 + 25 + 7 = 40.
  const Bytes expected = Concat({{0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0x00, 0x19},
                                 Bytes(sps.begin() + 4, sps.end()),
                                 {0x01, 0x00, 0x04, 0x68, 0xee, 0x3c, 0x80}});
  EXPECT_EQ(record.size(), 40u);
  EXPECT_EQ(record, expected);
}

TEST(AvcCRecord, WritesTheExampleAlphaRecord) {
  const Bytes sps = ExampleSps();
  Bytes record(kAvcCMaxWrittenSize);
  uint32_t length = 0;
  ASSERT_EQ(BuildAvcCRecordWithAlpha(kAvcCInput_StartCode, sps.data(), uint16_t(sps.size()),
                                     kExampleExtension.data(), uint16_t(kExampleExtension.size()),
                                     kExamplePps.data(), uint16_t(kExamplePps.size()), 5, record.data(),
                                     uint32_t(record.size()), &length),
            0);
  record.resize(length);
  // The extension shares the SPS entry instead of getting its own: the count stays at one and the
  // entry length is 25 + 5 = 30, or 0x1e. That makes 8 + 30 + 7 = 45 bytes.
  const Bytes expected = Concat({{0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0x00, 0x1e},
                                 Bytes(sps.begin() + 4, sps.end()),
                                 Bytes(kExampleExtension.begin() + 4, kExampleExtension.end()),
                                 {0x01, 0x00, 0x04, 0x68, 0xee, 0x3c, 0x80}});
  EXPECT_EQ(length, 45u);
  EXPECT_EQ(record, expected);
}

// Every input form of the same units gives the same record; the length code
// sets byte 4 only.
TEST(AvcCRecord, InputFormsAndLengthCodes) {
  const Bytes sps = ExampleSps();
  const Bytes spsUnit(sps.begin() + 4, sps.end());
  const Bytes ppsUnit(kExamplePps.begin() + 4, kExamplePps.end());
  int status;
  const Bytes reference = Build(kAvcCInput_StartCode, sps, kExamplePps, 5, &status);
  ASSERT_EQ(status, 0);
  // Puts a big-endian length of `size` bytes before the unit: the 25-byte SPS with size 2 starts
  // 00 19.
  auto prefixed = [](const Bytes &unit, int size) {
    Bytes out(size, 0);
    for (int i = 0; i < size; i++) out[size - 1 - i] = uint8_t(unit.size() >> (8 * i));
    out.insert(out.end(), unit.begin(), unit.end());
    return out;
  };
  // Formats 3, 4 and 5 mean length prefixes of 1, 2 and 4 bytes. The reference was built from
  // start-code input, so equality shows that no prefix leaks into the record.
  const struct {
    int format;
    Bytes sps, pps;
  } forms[] = {
      {kAvcCInput_BareUnit, spsUnit, ppsUnit},
      {3, prefixed(spsUnit, 1), prefixed(ppsUnit, 1)},
      {4, prefixed(spsUnit, 2), prefixed(ppsUnit, 2)},
      {5, prefixed(spsUnit, 4), prefixed(ppsUnit, 4)},
  };
  for (const auto &form : forms) {
    EXPECT_EQ(Build(form.format, form.sps, form.pps, 5, &status), reference) << "format " << form.format;
  }
  // Codes 3, 4 and 5 select sample lengths of 1, 2 and 4 bytes. Byte 4 is 0xFC plus the size minus
  // one, hence 0xFF for 4 bytes.
  const struct {
    int code;
    uint8_t byte4;
  } codes[] = {{3, 0xFC}, {4, 0xFD}, {5, 0xFF}};
  for (const auto &c : codes) {
    const Bytes record = Build(kAvcCInput_StartCode, sps, kExamplePps, c.code, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(record[4], c.byte4);
  }
}

TEST(AvcCRecord, BareUnitsGainEmulationPrevention) {
  // The 00 00 01 inside this unit would read as a start code, so the writer must turn it into 00
  // 00 03 01, and the SPS grows from 8 to 9 bytes.
  const Bytes spsUnit = {0x67, 0x42, 0x00, 0x1e, 0x00, 0x00, 0x01, 0x80};
  const Bytes ppsUnit = {0x68, 0xce, 0x38, 0x80};
  int status;
  const Bytes record = Build(kAvcCInput_BareUnit, spsUnit, ppsUnit, 5, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(record[7], 9u);  // one 03 inserted
  Parsed p;
  Parse(record, &p);
  ASSERT_EQ(p.status, 0);
  ASSERT_EQ(p.spsCount, 1u);
  // The reader takes the inserted byte out again, so its length is 8 and not the 9 stored in the
  // record.
  EXPECT_EQ(Bytes(p.sps, p.sps + p.spsLengths[0]), spsUnit);
}

TEST(AvcCRecord, WritersRefuseWhatTheyCannotHold) {
  const Bytes sps = ExampleSps();
  const Bytes big(kAvcCPpsBufferSize + 1, 0x11);
  // Ends after the profile byte, while the record header needs the compatibility and level bytes
  // too.
  const Bytes shortSps = {0, 0, 0, 1, 0x67, 0x64};
  // Each case changes one thing from a call that works, so the refusal has a single cause. The SPS
  // case is exactly as long as its staging buffer and is already refused; the PPS case is one byte
  // longer than its own.
  const struct {
    const char *what;
    int format, code;
    Bytes sps, pps;
  } cases[] = {
      {"unknown input format", 2, 5, sps, kExamplePps},
      {"unknown length code", 0, 6, sps, kExamplePps},
      {"SPS without its level byte", 0, 5, shortSps, kExamplePps},
      {"PPS of only a start code", 0, 5, sps, {0, 0, 0, 1}},
      {"SPS past its staging buffer", 1, 5, Bytes(kAvcCSpsBufferSize, 0x67), kExamplePps},
      {"PPS past its staging buffer", 0, 5, sps, big},
  };
  for (const auto &c : cases) {
    int status;
    Build(c.format, c.sps, c.pps, c.code, &status);
    EXPECT_EQ(status, -1) << c.what;
  }
  // The alpha variant stages each unit in 256 bytes.
  Bytes record(kAvcCMaxWrittenSize);
  uint32_t length;
  const Bytes longExtension(300, 0x6d);
  EXPECT_EQ(BuildAvcCRecordWithAlpha(0, sps.data(), uint16_t(sps.size()), longExtension.data(),
                                     uint16_t(longExtension.size()), kExamplePps.data(),
                                     uint16_t(kExamplePps.size()), 5, record.data(), uint32_t(record.size()),
                                     &length),
            -1);
  // A destination too small for the record.
  EXPECT_EQ(BuildAvcCRecord(0, sps.data(), uint16_t(sps.size()), kExamplePps.data(), uint16_t(kExamplePps.size()),
                            5, record.data(), 39, &length),
            -1);
}

TEST(AvcCRecord, ReaderGivesBackWhatTheWriterWrote) {
  const Bytes sps = ExampleSps();
  int status;
  // Length code 4 is used so that code and size differ: the reader has to report 2, the size in
  // bytes.
  const Bytes record = Build(kAvcCInput_StartCode, sps, kExamplePps, 4, &status);
  ASSERT_EQ(status, 0);
  Parsed p;
  Parse(record, &p);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.lengthSize, 2u);
  ASSERT_EQ(p.spsCount, 1u);
  ASSERT_EQ(p.ppsCount, 1u);
  EXPECT_EQ(Bytes(p.sps, p.sps + p.spsLengths[0]), Bytes(sps.begin() + 4, sps.end()));
  EXPECT_EQ(Bytes(p.pps, p.pps + p.ppsLengths[0]), Bytes(kExamplePps.begin() + 4, kExamplePps.end()));
}

// Finds the first unit of `type` in a start-code stream, without its start code.
Bytes FirstUnit(const Bytes &stream, int type) {
  // Looks for the three-byte start code, which also finds the four-byte form by its last three
  // bytes.
  for (size_t i = 0; i + 3 < stream.size(); i++) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 31) == type) {
      // The unit ends before 00 00 00 as well as 00 00 01, so the leading zero of a four-byte
      // start code isn't counted as part of it.
      size_t end = i + 3;
      while (end + 2 < stream.size() && !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] <= 1)) end++;
      // The scan needs three bytes to compare and stops two short of the end. When no further
      // start code was found, the last unit takes those bytes too.
      if (end + 2 >= stream.size()) end = stream.size();
      return Bytes(stream.begin() + long(i) + 3, stream.begin() + long(end));
    }
  }
  return {};
}

// A real stream's parameter sets through writer and reader: the overview
// is the stream's picture size.
TEST(AvcCRecord, RoundTripOfAStreamsParameterSets) {
  JVT_REQUIRE_SHARED();
  // ListDir sorts the names, so the same folder always yields the same stream.
  const auto names = testdata::ListDir(testdata::SharedPath("conformance/streams"), ".264");
  ASSERT_FALSE(names.empty());
  Bytes stream;
  ASSERT_TRUE(testdata::ReadFile(testdata::SharedPath("conformance/streams/" + names[0]), &stream));
  const Bytes sps = FirstUnit(stream, 7), pps = FirstUnit(stream, 8);
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());
  const Bytes startCode = {0, 0, 0, 1};
  int status;
  // FirstUnit returns bare units, so the start codes are put back to suit the input format.
  const Bytes record = Build(kAvcCInput_StartCode, Concat({startCode, sps}), Concat({startCode, pps}), 5, &status);
  ASSERT_EQ(status, 0);
  Parsed p;
  PictureGeometry overview{};
  Parse(record, &p, &overview);
  ASSERT_EQ(p.status, 0);
  EXPECT_GT(overview.width, 0u);
  EXPECT_GT(overview.height, 0u);
  // The size is worked out a second time without a record: emulation prevention bytes are stripped
  // from a copy of the SPS, in place, and the shortened unit is read directly. Both ways must
  // agree.
  PictureGeometry direct{};
  Bytes stripped = sps;
  stripped.resize(StripPreventionEmulationBytes(stripped.data(), uint32_t(stripped.size())));
  ASSERT_EQ(GetPictureSizeFromSPS(stripped.data(), uint32_t(stripped.size()), &direct), 0);
  EXPECT_EQ(overview.width, direct.width);
  EXPECT_EQ(overview.height, direct.height);
}

TEST(AvcCRecord, MalformedRecords) {
  // The five fixed bytes before the SPS count. Cases append the count byte and whatever follows,
  // cut or spoiled at one point.
  const Bytes header = {0x01, 0x64, 0x00, 0x1f, 0xff};
  const Bytes pps = {0x01, 0x00, 0x02, 0x68, 0xee};
  // 0xF1 carries 17 in its low five bits, one more than the reader accepts. All 17 one-byte
  // entries are present, so the record isn't refused for being short.
  Bytes seventeen = Concat({header, {0xF1}});
  for (int i = 0; i < 17; i++) seventeen.insert(seventeen.end(), {0x00, 0x01, 0x67});
  // In this table -1 is the status for records that end too early and -666 for those that break a
  // limit. Lengths are signed 16-bit values, so 0x8000 and 0xFFFF count as negative and not as
  // running past the end. 0x01F5 is 501, one more than the 500 used for the entries further down.
  // The two readers differ only on a negative PPS length.
  const struct {
    const char *what;
    Bytes record;
    int status;       // ParseAvcCRecord
    int alphaStatus;  // the alpha-checking reader
  } cases[] = {
      {"empty", {}, -1, -1},
      {"too short for the counts", {0x01, 0x64, 0x00, 0x1f, 0xff}, -1, -1},
      {"no SPS length", Concat({header, {0xE1}}), -1, -1},
      {"half an SPS length", Concat({header, {0xE1, 0x00}}), -1, -1},
      {"SPS past the end", Concat({header, {0xE1, 0x00, 0x05, 0x67, 0x64}}), -1, -1},
      {"no PPS count", Concat({header, {0xE1, 0x00, 0x01, 0x67}}), -1, -1},
      {"PPS length past the end", Concat({header, {0xE1, 0x00, 0x01, 0x67, 0x01, 0x00}}), -1, -1},
      {"PPS past the end", Concat({header, {0xE1, 0x00, 0x01, 0x67, 0x01, 0x00, 0x09, 0x68}}), -1, -1},
      {"17 SPS entries", seventeen, -666, -666},
      {"SPS entry of 501 bytes", Concat({header, {0xE1, 0x01, 0xF5}, Bytes(501, 0x67), pps}), -666, -666},
      {"negative SPS length", Concat({header, {0xE1, 0x80, 0x00}}), -666, -666},
      {"PPS count byte 0xE1", Concat({header, {0xE1, 0x00, 0x01, 0x67, 0xE1}}), -666, -666},
      {"negative PPS length", Concat({header, {0xE1, 0x00, 0x01, 0x67, 0x01, 0xFF, 0xFF}}), -666, -8969},
      {"record over 3000 bytes", Bytes(3001, 0xE1), -666, -666},
  };
  for (const auto &c : cases) {
    Parsed p;
    Parse(c.record, &p);
    EXPECT_EQ(p.status, c.status) << c.what;
    EXPECT_EQ(ParseAlpha(c.record), c.alphaStatus) << c.what;
  }
  // SPS entries over 1500 bytes in all.
  Bytes many = Concat({header, {0xE4}});
  for (int i = 0; i < 4; i++) {
    many.insert(many.end(), {0x01, 0xF4});
    many.insert(many.end(), 500, 0x67);
  }
  Parsed p;
  Parse(many, &p);
  EXPECT_EQ(p.status, -666);
  // Byte 4 gives the length size, whatever its reserved bits.
  Bytes three = Concat({{0x01, 0x64, 0x00, 0x1f, 0xfe, 0xe1, 0x00, 0x01, 0x67}, pps});
  Parse(three, &p);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.lengthSize, 3u);
  // No SPS while an overview is asked.
  PictureGeometry overview{};
  // 0xE0 is a count of zero. With no SPS there is nothing to take the picture size from, so asking
  // for it makes the read fail.
  Parse(Concat({header, {0xE0}, pps}), &p, &overview);
  EXPECT_EQ(p.status, -1);
}

// Gives the installation tests a suite name of their own on top of the host set up by
// HostRoutines.
class AvcCInstall : public HostRoutines {};

TEST_F(AvcCInstall, HostCallsOfEachCase) {
  const Bytes record = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x1F, 1, 0, 2, 0x68, 0xEE};
  Bytes longer = record;
  longer.push_back(0x99);
  // Only the level byte changes, so the size is equal and the contents have to be compared to tell
  // the two apart.
  Bytes different = record;
  different[3] = 0x28;
  const HostSelector get = kHostSelector_ImageDescriptionGetExtension, add = kHostSelector_ImageDescriptionAddExtension,
                     remove = kHostSelector_ImageDescriptionRemoveExtension, dispose = kHostSelector_DisposeHandle,
                     make = kHostSelector_NewHandleFromBytes;
  // The fetched copy is disposed of before the new handle is made, and the new handle after it has
  // been added. Two handles therefore need two disposals, and a missing one would leak.
  const std::vector<HostSelector> replace = {get, remove, dispose, make, add, dispose};
  struct Case {
    const char *name;
    const Bytes *present;  // null: none
    std::vector<HostSelector> calls;
  };
  const Case cases[] = {
      {"none present", nullptr, {get, make, add, dispose}},
      {"an equal one present", &record, {get, dispose}},
      {"a different one present", &different, replace},
      {"a longer one with the same first bytes", &longer, replace},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HostRef description = host_->createImageDescription(1920, 1080);
    if (c.present) host_->addExtension(description, kExtension_avcC, c.present->data(), c.present->size());
    // Drops the calls made while setting up, so the log holds only those of the installation.
    ClearLog();
    EXPECT_EQ(PutAvcCIntoImageDescription(record.data(), uint32_t(record.size()), kExtension_avcC, 1, description), 0);
    // How the record's bytes are reached in the copy is not what this is about.
    std::vector<HostSelector> calls = Calls();
    std::erase_if(calls, [](HostSelector s) {
      return s == kHostSelector_HandleGetSize || s == kHostSelector_HandlePinForAccess;
    });
    EXPECT_EQ(calls, c.calls);
    ASSERT_EQ(host_->extensionCount(description, kExtension_avcC), 1u);
    // The buffer is larger than either record, so a leftover 18-byte extension would show in the
    // returned size.
    Bytes kept(64);
    ASSERT_EQ(host_->extensionBytes(description, kExtension_avcC, 1, kept.data(), kept.size()),
              int64_t(record.size()));
    kept.resize(record.size());
    EXPECT_EQ(kept, record);
    host_->disposeHandle(description);
  }
}

TEST_F(AvcCInstall, TheComplexityLevelIsTheFirstWholeRecordsAndEachCopyIsGivenBack) {
  // A whole record is the 16-byte UUID followed by the level as four big-endian bytes, here 6.
  Bytes match(kComplexityUUID, kComplexityUUID + 16);
  match.insert(match.end(), {0, 0, 0, 6});
  // `other` has the right length but another UUID, while `cut` has the right UUID and lacks the
  // last level byte. Neither may be taken as a match.
  const Bytes other(20, 0x11), cut(match.begin(), match.begin() + 19);
  struct Case {
    const char *name;
    std::vector<Bytes> extensions;
    int32_t level;
    uint32_t reads;  // extensions asked for, from index 1
  };
  // The search stops at the first match, so a match in third place costs 3 reads and one in first
  // place 1. Without a match it goes on until a read finds nothing: two extensions take 3 reads,
  // none takes 1.
  const Case cases[] = {
      {"three, the matching one last", {other, other, match}, 6, 3},
      {"matching first", {match, other, other}, 6, 1},
      {"a record cut short is passed over", {cut, other}, -1, 3},
      {"none", {}, -1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const HostRef description = host_->createImageDescription(640, 480);
    for (const Bytes &bytes : c.extensions) host_->addExtension(description, kExtension_uuid, bytes.data(), bytes.size());
    ClearLog();
    // Starts at a value no case expects, so the -1 of a failed search must have been written by
    // the call.
    int32_t level = 7;
    const int32_t status = JVTDecoReadComplexityLevelUUID(&level, description);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(status == 0, c.level >= 0);
    std::vector<HostWord> indices;
    size_t released = 0;
    for (size_t i = 0; i < control_->callLogCount(); ++i) {
      // Argument 3 of the get call is the extension index; collecting it shows the order of the
      // search.
      if (Logged(i).selector == kHostSelector_ImageDescriptionGetExtension) indices.push_back(Logged(i).args[3]);
      released += Logged(i).selector == kHostSelector_ReleaseHandle;
    }
    ASSERT_EQ(indices.size(), c.reads);
    for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], i + 1) << "indices 1, 2, 3 ...";
    // In a failed search the last read hands over no copy, so there is one release fewer than
    // there are reads.
    EXPECT_EQ(released, c.level >= 0 ? c.reads : c.reads - 1) << "every copy handed over is given back";
    EXPECT_EQ(host_->liveHandles(), 1u) << "only the description";
    host_->disposeHandle(description);
  }
}

TEST_F(AvcCInstall, SameRecordStaysAndADifferentOneReplacesIt) {
  const HostRef description = host_->createImageDescription(640, 480);
  const Bytes first = {1, 2, 3, 4, 5, 6};
  // Differs from the first record in its last byte only, so a comparison that stopped early would
  // wrongly keep the old one.
  const Bytes second = {1, 2, 3, 4, 5, 7};
  // Reads back the extension at index 1; a negative size, meaning none could be read, becomes an
  // empty vector.
  auto stored = [&] {
    Bytes out(64);
    const int64_t size = host_->extensionBytes(description, kExtension_avcC, 1, out.data(), out.size());
    out.resize(size < 0 ? 0 : size_t(size));
    return out;
  };
  EXPECT_EQ(PutAvcCIntoImageDescription(first.data(), uint32_t(first.size()), kExtension_avcC, 1, description), 0);
  // Installing the same bytes again must leave a single extension, not add a second.
  EXPECT_EQ(PutAvcCIntoImageDescription(first.data(), uint32_t(first.size()), kExtension_avcC, 1, description), 0);
  EXPECT_EQ(host_->extensionCount(description, kExtension_avcC), 1u);
  EXPECT_EQ(stored(), first);
  EXPECT_EQ(PutAvcCIntoImageDescription(second.data(), uint32_t(second.size()), kExtension_avcC, 1, description),
            0);
  EXPECT_EQ(host_->extensionCount(description, kExtension_avcC), 1u);
  EXPECT_EQ(stored(), second);
  // A longer stale record whose first bytes match is replaced too.
  const Bytes longer = {1, 2, 3, 4, 5, 7, 9, 9};
  ASSERT_EQ(PutAvcCIntoImageDescription(longer.data(), uint32_t(longer.size()), kExtension_avcC, 1, description), 0);
  EXPECT_EQ(PutAvcCIntoImageDescription(second.data(), uint32_t(second.size()), kExtension_avcC, 1, description),
            0);
  EXPECT_EQ(stored(), second);
  // Without replacing, the record is added beside the one there.
  EXPECT_EQ(PutAvcCIntoImageDescription(first.data(), uint32_t(first.size()), kExtension_avcC, 0, description), 0);
  EXPECT_EQ(host_->extensionCount(description, kExtension_avcC), 2u);
  host_->disposeHandle(description);
}

}  // namespace
