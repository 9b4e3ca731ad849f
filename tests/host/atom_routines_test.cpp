// Atom containers and media keys (family 0x2) through their stubs: the
// compressor's 26 settings written and read back from a copy of the
// container's bytes, malformed container bytes, and media-key values.
#include <cstring>
#include <string>

#include "host/atom_routines.h"
#include "host/memory_routines.h"
#include "tests/host/host_routines_fixture.h"

namespace {

// The position of a type is also its index in the value arrays and its place in the container,
// which the malformed-bytes test relies on when it counts readable settings from the first.
const char *const kSettingTypes[26] = {"sprf", "slev", "susg", "salt", "salb", "smlt", "sqlt", "sepf", "smxk",
                                       "smxp", "snfr", "sbps", "sdrs", "sdrd", "scrt", "srfn", "snrn", "svfr",
                                       "scpm", "stfc", "smtc", "spar", "arwd", "arht", "svft", "slgs"};

// The first character lands in the top byte, so "sprf" becomes 0x73707266. The uint8_t casts keep
// a negative char from spreading its sign over the other bytes; the text needs at least four
// characters.
uint32_t TypeOf(const char *text) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
         uint8_t(text[3]);
}

// Swapping is its own inverse, so the same call serves for writing and for reading.
uint32_t Big(uint32_t value) { return __builtin_bswap32(value); }

// Writes the settings into a new container and appends its bytes to the
// emptied settings handle; the container is disposed on every path.
int16_t WriteSettings(HostRef settings, const uint32_t (&values)[26]) {
  HostRef container = 0;
  int16_t status = RZAtomContainerNew(&container);
  // Status is tested before each insert, so the first failure ends the loop and reaches the caller
  // unchanged.
  for (int i = 0; status == 0 && i < 26; ++i) {
    const uint32_t big = Big(values[i]);
    status = RZAtomInsertChildWithData(container, 0, TypeOf(kSettingTypes[i]), 1, 0, 4, &big, 0);
  }
  // The settings are emptied only once all inserts have succeeded; a failure before this point
  // leaves their old bytes in place.
  if (status == 0) {
    HostHandleSetSizeZero(settings, 0);
    status = HostHandleAppendHandle(container, settings);
  }
  RZAtomContainerDispose(container);
  return status;
}

// Reads back every setting present; an absent one keeps its value.
int16_t ReadSettings(HostRef settings, uint32_t (&values)[26]) {
  for (int i = 0; i < 26; ++i) {
    const HostRef atom = RZAtomFindChildById(settings, 0, TypeOf(kSettingTypes[i]), 1, 0);
    if (!atom) continue;
    uint32_t big = 0;
    // With the flag at 0 the atom must hold exactly 4 bytes. Any error ends the read at once,
    // leaving this value and the later ones as they were.
    if (const int16_t status = RZAtomCopyData(settings, atom, 0, 4, &big, nullptr)) return status;
    values[i] = Big(big);
  }
  return 0;
}

TEST_F(HostRoutines, SettingsAtomsReadBackFromACopyOfTheContainersBytes) {
  uint32_t written[26];
  // The product is taken before the exclusive or, so the first value is 0x81020304. Its four bytes
  // differ, which makes a wrong byte order visible.
  for (int i = 0; i < 26; ++i) written[i] = 0x01020304u * uint32_t(i + 1) ^ 0x80000000u;
  // The handle starts with 5 bytes, so the size check below also shows that the old contents were
  // dropped: 416 bytes and not 421.
  const HostRef settings = HostNewHandle(5, 0);
  ASSERT_EQ(WriteSettings(settings, written), 0);
  EXPECT_EQ(HostHandleGetSize(settings), 26 * 16) << "a 12-byte header and 4 bytes each";
  // A handle holding a copy of those bytes is the same container.
  HostRef copy = 0;
  ASSERT_EQ(HostNewHandleFromBytes(HostHandleData(settings), &copy, uint32_t(HostHandleGetSize(settings))), 0);
  // The original goes before the read, so the values can come only from the copy.
  HostDisposeHandle(settings);
  uint32_t read[26] = {};
  EXPECT_EQ(ReadSettings(copy, read), 0);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(read[i], written[i]) << kSettingTypes[i];
  // Stored big-endian.
  EXPECT_EQ(HostHandleData(copy)[12], 0x81);
  HostDisposeHandle(copy);
}

TEST_F(HostRoutines, SettingsWriteThatFailsDisposesItsContainer) {
  const uint32_t values[26] = {};
  // These pick the first, second and last of the 26 inserts, so the container is given up empty,
  // partly filled and nearly full.
  for (uint32_t failing : {0u, 1u, 25u}) {
    SCOPED_TRACE(failing);
    const HostRef settings = HostNewHandle(0, 0);
    host_->injectFailureAt(kHostSelector_RZAtomInsertChildWithData, uint16_t(kMorvatineMemFullErr), failing, 1);
    EXPECT_EQ(WriteSettings(settings, values), kMorvatineMemFullErr);
    EXPECT_EQ(HostHandleGetSize(settings), 0) << "the settings are untouched";
    HostDisposeHandle(settings);
    control_->clearFailures();
  }
  // Here creation itself fails: no insert is tried, yet the dispose call still runs and is the
  // last one logged.
  control_->injectFailure(kHostSelector_RZAtomContainerNew, uint16_t(kMorvatineMemFullErr), 1);
  const HostRef settings = HostNewHandle(0, 0);
  EXPECT_EQ(WriteSettings(settings, values), kMorvatineMemFullErr);
  EXPECT_EQ(Last().selector, kHostSelector_RZAtomContainerDispose);
  EXPECT_EQ(Last().args[0], 0u) << "a container variable that stayed 0";
  HostDisposeHandle(settings);
}

TEST_F(HostRoutines, MalformedContainerBytesAreWalkedWithinTheirSize) {
  uint32_t values[26];
  for (int i = 0; i < 26; ++i) values[i] = uint32_t(i);
  const HostRef settings = HostNewHandle(0, 0);
  ASSERT_EQ(WriteSettings(settings, values), 0);
  // The bytes are copied out before the handle is disposed, and each damaged variant starts from
  // this copy.
  const std::vector<uint8_t> good(HostHandleData(settings), HostHandleData(settings) + 26 * 16);
  HostDisposeHandle(settings);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    int readable;  // settings found, from the first
  };
  // 5 x 16 + 7 is 87 bytes: five whole records and 7 bytes of the sixth one's 12-byte header.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 5 * 16 + 7);
  std::vector<uint8_t> huge = good;
  // Offset 48 is the top byte of the fourth record's big-endian size, turning 0x00000010 into
  // 0x7F000010.
  huge[3 * 16] = 0x7F;  // the fourth record claims 2 GB
  std::vector<uint8_t> tiny = good;
  // Offset 35 is the low byte of the third record's size. The walk cannot step past a bad size, so
  // the intact records behind it are not found either and only two are readable.
  tiny[2 * 16 + 3] = 4;  // the third claims less than its header
  std::vector<uint8_t> longer = good;
  // This variant stays out of the table because ReadSettings would return an error for it, while
  // the loop below expects 0.
  longer[3] = 17;  // the first record holds 5 data bytes, swallowing a byte of the next
  const Case cases[] = {
      {"cut inside the sixth record", cut, 5},
      {"a record larger than the container", huge, 3},
      {"a record smaller than its header", tiny, 2},
      {"empty", {}, 0},
      {"a header's worth of zeros", std::vector<uint8_t>(12, 0), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostRef container = 0;
    ASSERT_EQ(HostNewHandleFromBytes(c.bytes.data(), &container, uint32_t(c.bytes.size())), 0);
    uint32_t read[26];
    // Settings not found keep this fill and read as 0xFFFFFFFF, which cannot be confused with the
    // stored values 0 to 25.
    std::memset(read, 0xFF, sizeof read);
    EXPECT_EQ(ReadSettings(container, read), 0);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(read[i], i < c.readable ? uint32_t(i) : 0xFFFFFFFFu) << kSettingTypes[i];
    HostDisposeHandle(container);
  }
  // Data that is not exactly the capacity with the exact flag is refused.
  HostRef container = 0;
  ASSERT_EQ(HostNewHandleFromBytes(longer.data(), &container, uint32_t(longer.size())), 0);
  uint32_t big = 0;
  const HostRef atom = RZAtomFindChildById(container, 0, TypeOf("sprf"), 1, 0);
  ASSERT_NE(atom, 0u);
  EXPECT_EQ(RZAtomCopyData(container, atom, 0, 4, &big, nullptr), kMorvatineSizeErr);
  uint8_t shorter[4] = {};
  uint32_t size = 99;
  // With the flag at 1 the copy is cut to the capacity: the atom holds 5 bytes, 4 are copied, and
  // size changes from 99 to 4.
  EXPECT_EQ(RZAtomCopyData(container, atom, 1, 4, shorter, &size), 0);
  EXPECT_EQ(size, 4u) << "never more than the capacity";
  EXPECT_EQ(RZAtomCopyData(container, atom + 1, 1, 4, shorter, &size), kMorvatineNotFoundErr) << "not an atom";
  HostDisposeHandle(container);
}

// Reads a key's values as a length-prefixed text: each value in turn, the
// last one read staying; -1 without a value.
int16_t ReadMediaKey(const char *name, uint8_t (&buffer)[256]) {
  HostRef container = 0;
  if (const int16_t status = MediaKeyGetContainer(name, 1, &container)) return status;
  // Stays -1 if the container opens but has no value atom; otherwise the status of the last copy
  // is returned.
  int16_t status = -1;
  // Indexes start at 1 and the walk stops at the first one missing, or after 99 values.
  for (uint32_t index = 1; index < 100; ++index) {
    const HostRef atom = RZAtomFindChildByIndex(container, 0, kMediaKeyValueAtomType, index, 0);
    if (!atom) break;
    uint32_t size = 0;
    // Text starts at buffer[1], and 254 bytes at most keep both the text inside the buffer and its
    // length inside the one byte at buffer[0]. A shorter later value leaves old bytes behind it,
    // which the new length excludes.
    status = RZAtomCopyData(container, atom, 1, 254, buffer + 1, &size);
    if (status == 0 && size) buffer[0] = uint8_t(size);
  }
  RZAtomContainerDispose(container);
  return status;
}

int16_t SetMediaKey(const char *name, const std::string &value, bool add) {
  const HostRef handle = HostNewHandle(uint32_t(value.size()), 0);
  std::memcpy(HostHandleData(handle), value.data(), value.size());
  int16_t status = 0;
  // Adding yields no status here, so this path returns 0.
  if (add) MediaKeyAddValue(name, 1, handle);
  else status = MediaKeySetValue(name, 1, handle);
  // The handle is released right after the store, while the test reads the value later, so a
  // stored value must not depend on it.
  HostDisposeHandle(handle);
  return status;
}

TEST_F(HostRoutines, MediaKeyWithSeveralValuesAnswersTheLast) {
  const char *key = "pH264_CompressorUsage";
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, bool>> stores;  // value, added rather than set
    int16_t status;
    std::string read;
    size_t values;
  };
  // Two more characters are appended when it is stored, making 256, and the read must return just
  // these 254.
  const std::string longest(254, 'x');
  const Case cases[] = {
      {"three values", {{"broadcast", false}, {"capture", true}, {"default", true}}, 0, "default", 3},
      {"set replaces", {{"broadcast", false}, {"capture", true}, {"multipass", false}}, 0, "multipass", 1},
      {"the longest value", {{longest + "yz", false}}, 0, longest, 1},
      {"no value", {}, int16_t(kMorvatineNotFoundErr), "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &store : c.stores) SetMediaKey(key, store.first, store.second);
    EXPECT_EQ(host_->mediaKeyValueCount(key), c.values);
    uint8_t buffer[256] = {};
    // Cleared after the stores, so that the counts below cover the calls of ReadMediaKey alone.
    ClearLog();
    EXPECT_EQ(ReadMediaKey(key, buffer), c.status);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer + 1), buffer[0]), c.read);
    // Three values take four lookups, the fourth finding nothing. Without a value the container
    // request fails first, so neither a lookup nor a dispose is expected.
    const std::vector<HostSelector> calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kHostSelector_RZAtomFindChildByIndex),
              c.values ? long(c.values + 1) : 0L) << "the walk ends at the first missing index";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kHostSelector_RZAtomContainerDispose), c.values ? 1L : 0L);
    EXPECT_EQ(host_->liveHandles(), 0u);
    control_->resetForTest();  // forgets the key
    // Logging is switched on again after the reset, since the next case counts calls too.
    control_->setCallLogging(1);
  }
}

TEST_F(HostRoutines, KeyNamesWithoutATerminatorWithinBoundsAreRefused) {
  // 400 characters with no zero byte among them, so the name has to be refused by a length limit
  // and not by finding its end.
  std::vector<char> name(400, 'p');
  HostRef container = 0;
  EXPECT_EQ(MediaKeyGetContainer(name.data(), 1, &container), kMorvatineParamErr);
  EXPECT_EQ(container, 0u);
  // A valid handle, so the refusal below can come only from the name; the next call reverses this
  // with a good name and a bad handle.
  const HostRef value = HostNewHandle(1, 0);
  EXPECT_EQ(MediaKeySetValue(name.data(), 1, value), kMorvatineParamErr);
  EXPECT_EQ(MediaKeySetValue("pKey", 1, 0x999), kMorvatineNilHandleErr) << "not a handle";
  // A refused store leaves the handle with the caller, who still has to dispose of it.
  HostDisposeHandle(value);
}

}  // namespace
