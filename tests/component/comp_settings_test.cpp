/*
 * Checks that compressor settings survive the trip from a JVTCompGlob into a host handle, as a run
 * of atom records, and back. Expected containers are built by hand from the kSettingsAtoms table,
 * so its order and field offsets drive nearly all the comparisons. Some calls go through the
 * component stub on an opened instance, others straight to JVTCompGetSettings and
 * JVTCompSetSettings on copies of its glob. The later tests cover missing, short and malformed
 * atoms, then injected host failures.
 */
#include "component/comp_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/atom_routines.h"
#include "host/memory_routines.h"
#include "tests/component/component_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns each handle made by NewHandle and disposes of them in TearDown before the base fixture goes
// down, so tests must not dispose of them themselves.
class Settings : public ComponentThroughHost {
 protected:
  void TearDown() override {
    for (HostRef h : handles_) HostDisposeHandle(h);
    ComponentThroughHost::TearDown();
  }
  HostRef NewHandle(const Bytes &bytes = {}) {
    HostRef h = 0;
    if (bytes.empty()) {
      h = HostNewHandle(0, 0);
    } else {
      // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
      EXPECT_EQ(HostNewHandleFromBytes(bytes.data(), &h, uint32_t(bytes.size())), 0);
    }
    handles_.push_back(h);
    return h;
  }
  static Bytes HandleBytes(HostRef h) {
    const int32_t size = HostHandleGetSize(h);
    if (size <= 0) return {};
    return Bytes(HostHandleData(h), HostHandleData(h) + size);
  }
  // One top-level atom record of the stand-in's container: size, type, id 1.
  static Bytes AtomRecord(uint32_t type, const Bytes &data) {
    Bytes out;
    // The size counts its own 12-byte header: 4 data bytes give 16, written high byte first as 0,
    // 0, 0, 16.
    const uint32_t size = uint32_t(12 + data.size());
    for (uint32_t word : {size, type, 1u})
      for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(word >> s));
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }
  std::vector<HostRef> handles_;
};

Bytes AtomBytes(const JVTCompGlob &glob, int index) {
  uint8_t b[4];
  SettingsAtomBytes(&glob, kSettingsAtoms[index], b);
  return Bytes(b, b + 4);
}

int IndexOf(uint32_t type) {
  for (int i = 0; i < kSettingsAtomCount; i++)
    if (kSettingsAtoms[i].type == type) return i;
  // Not a usable index: AtomBytes would read in front of the table.
  return -1;
}

TEST_F(Settings, DefaultsStoreAsTheirAtomsAndTravelUnchanged) {
  JVTCompGlob *glob = OpenCompressor();
  ASSERT_NE(glob, nullptr);
  const HostRef settings = NewHandle({0xAA, 0xBB});  // replaced, not appended to
  ASSERT_EQ(HostComponentCallStub(12, instance_, settings), 0u);
  Bytes expected;
  for (int i = 0; i < kSettingsAtomCount; i++) {
    expected = [&] {
      Bytes e = expected;
      const Bytes r = AtomRecord(kSettingsAtoms[i].type, AtomBytes(*glob, i));
      e.insert(e.end(), r.begin(), r.end());
      return e;
    }();
  }
  const Bytes stored = HandleBytes(settings);
  // 26 atoms of 12 header and 4 data bytes make 416. A new table entry changes this count.
  ASSERT_EQ(stored.size(), 26u * 16u);
  EXPECT_EQ(stored, expected);
  // The order and a few values, byte for byte.
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 16),
            Bytes({0, 0, 0, 16, 's', 'p', 'r', 'f', 0, 0, 0, 1, 0, 0, 0, 2}));
  // Record 6 starts at byte 96, so its type is at 100 and its data at 108.
  EXPECT_EQ(Bytes(stored.begin() + 6 * 16 + 4, stored.begin() + 6 * 16 + 8), Bytes({'s', 'q', 'l', 't'}));
  EXPECT_EQ(Bytes(stored.begin() + 6 * 16 + 12, stored.begin() + 7 * 16), Bytes({0, 0, 3, 0}));
  // These four bytes are the id word of the last record; its data follows them.
  EXPECT_EQ(Bytes(stored.end() - 8, stored.end() - 4), Bytes({0, 0, 0, 1}));

  JVTCompGlob copy = *glob;
  EXPECT_EQ(JVTCompSetSettings(&copy, settings), 0);
  // Passes only while the default 'sepf' field has no integer part, since that part is not stored.
  EXPECT_EQ(std::memcmp(&copy, glob, sizeof copy), 0);
}

TEST(SettingsAtoms, ValuesAndTheirBytes) {
  // Values are raw bits so that integer, fixed-point and float fields share one loop. For 'sepf',
  // 0x1DF852 keeps its low half, stored first as F8 52 and followed by two zero bytes; reloading
  // gives 0xF852, about 0.97, and the 29 is lost.
  const struct {
    uint32_t type;
    int32_t value;       // the field's bits
    Bytes bytes;
    int32_t restored;    // the field's bits after a reload
  } cases[] = {
      {FourCC("sepf"), 0x1E0000, {0, 0, 0, 0}, 0},                  // 30.0: only the fraction travels
      {FourCC("sepf"), 0x1DF852, {0xF8, 0x52, 0, 0}, 0xF852},       // 29.97
      {FourCC("sdrd"), 0x3FC00000, {0x3F, 0xC0, 0, 0}, 0x3FC00000}, // 1.5f
      {FourCC("slev"), -1, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {FourCC("sbps"), 0x01020304, {1, 2, 3, 4}, 0x01020304},
  };
  for (const auto &c : cases) {
    const int i = IndexOf(c.type);
    ASSERT_GE(i, 0);
    JVTCompGlob glob{};
    std::memcpy(reinterpret_cast<uint8_t *>(&glob) + kSettingsAtoms[i].offset, &c.value, 4);
    EXPECT_EQ(AtomBytes(glob, i), c.bytes) << std::hex << c.type;
    // Starts zeroed, so whatever is read back came from the stored bytes alone.
    JVTCompGlob back{};
    StoreSettingsAtom(&back, kSettingsAtoms[i], c.bytes.data());
    int32_t restored;
    std::memcpy(&restored, reinterpret_cast<uint8_t *>(&back) + kSettingsAtoms[i].offset, 4);
    EXPECT_EQ(restored, c.restored) << std::hex << c.type;
  }
  JVTCompGlob glob{};
  // Sets the field by name, which ties the 'sdrd' table offset to dataDuration; the loop above
  // only uses offsets.
  glob.dataRateLimit.dataDuration = 1.5f;
  EXPECT_EQ(AtomBytes(glob, IndexOf(FourCC("sdrd"))), Bytes({0x3F, 0xC0, 0, 0}));
}

TEST_F(Settings, PartialAndDamagedContainers) {
  JVTCompGlob *glob = OpenCompressor();
  ASSERT_NE(glob, nullptr);
  JVTCompGlob source = *glob;
  source.level = 31;
  source.limitGopSizeInBufferControl = 7;
  source.numberOfFramesToEncode = 99;
  source.targetBitsPerSec = 123456;
  source.maxPartialSyncFrameInterval = 12;
  // Joins the records in table order; an empty result from bytesFor leaves that atom out.
  auto containerWith = [&](auto bytesFor) {
    Bytes c;
    for (int i = 0; i < kSettingsAtomCount; i++) {
      const Bytes r = bytesFor(i);
      c.insert(c.end(), r.begin(), r.end());
    }
    return c;
  };
  // Settings stored before 'slgs' existed: the other 25 restore.
  {
    const Bytes c = containerWith([&](int i) {
      return i == IndexOf(FourCC("slgs")) ? Bytes{} : AtomRecord(kSettingsAtoms[i].type, AtomBytes(source, i));
    });
    JVTCompGlob target = *glob;
    // A marker unlike the 7 in source, so an untouched field can be told from a restored one.
    target.limitGopSizeInBufferControl = -3;
    EXPECT_EQ(JVTCompSetSettings(&target, NewHandle(c)), 0);
    EXPECT_EQ(target.level, 31);
    EXPECT_EQ(target.numberOfFramesToEncode, 99);
    EXPECT_EQ(target.limitGopSizeInBufferControl, -3);
  }
  // 'snfr' of 2 bytes: the atoms before it restore, it and the later ones do not.
  {
    const Bytes c = containerWith([&](int i) {
      Bytes data = AtomBytes(source, i);
      // AtomRecord computes the size from the shortened data, giving 14, so the container stays
      // well formed and only this atom's length is wrong.
      if (i == IndexOf(FourCC("snfr"))) data.resize(2);
      return AtomRecord(kSettingsAtoms[i].type, data);
    });
    JVTCompGlob target = *glob;
    // Restoring is not all or nothing: fields written before the bad atom keep their new values
    // although the call fails.
    EXPECT_NE(JVTCompSetSettings(&target, NewHandle(c)), 0);
    EXPECT_EQ(target.level, 31);
    EXPECT_EQ(target.maxPartialSyncFrameInterval, 12);
    EXPECT_EQ(target.numberOfFramesToEncode, glob->numberOfFramesToEncode);
    EXPECT_EQ(target.targetBitsPerSec, glob->targetBitsPerSec);
    EXPECT_EQ(target.limitGopSizeInBufferControl, glob->limitGopSizeInBufferControl);
  }
  // Bytes that are no container, and an empty handle, change nothing.
  const Bytes garbage[] = {{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 5}, {1}};
  // In turn: a size far beyond the 13 bytes present, a lone size word without the rest of a
  // header, and less than one size word. All count as success.
  for (const Bytes &g : garbage) {
    JVTCompGlob target = *glob;
    EXPECT_EQ(JVTCompSetSettings(&target, NewHandle(g)), 0);
    EXPECT_EQ(std::memcmp(&target, glob, sizeof target), 0);
  }
  JVTCompGlob target = *glob;
  EXPECT_EQ(JVTCompSetSettings(&target, NewHandle()), 0);
  EXPECT_EQ(std::memcmp(&target, glob, sizeof target), 0);
  // A zero reference is a parameter error, unlike the valid but empty handle above.
  EXPECT_EQ(int32_t(HostComponentCallStub(13, instance_, HostRef(0))), kComponentParamErr);
  EXPECT_EQ(int32_t(HostComponentCallStub(12, instance_, HostRef(0))), kComponentParamErr);
}

// A host failure while building or storing keeps the caller's stored
// settings and is reported: no container, a failed insertion, no handle to
// keep the stored bytes in, a failed copy of them, a failed append of the
// new ones.
TEST_F(Settings, FailedBuildOrStoreLeavesTheStoredSettings) {
  JVTCompGlob *glob = OpenCompressor();
  ASSERT_NE(glob, nullptr);
  const Bytes before = {1, 2, 3};
  // The skip field is how many matching calls succeed first: 25 lets all insertions but the last
  // of 26 through. The answer -108 is passed as its low 16 bits, 0xFF94, and must come back as a
  // signed -108.
  const struct {
    HostSelector selector;
    HostResult answer;
    uint32_t skip;
  } failures[] = {{kHostSelector_RZAtomContainerNew, HostResult(uint16_t(-108)), 0},
                  {kHostSelector_RZAtomInsertChildWithData, HostResult(uint16_t(-108)), 0},
                  {kHostSelector_RZAtomInsertChildWithData, HostResult(uint16_t(-108)), 25},
                  {kHostSelector_NewHandle, 0, 0},
                  {kHostSelector_HandleAppendHandle, HostResult(uint16_t(-108)), 0},
                  {kHostSelector_HandleAppendHandle, HostResult(uint16_t(-108)), 1}};
  for (const auto &f : failures) {
    SCOPED_TRACE(testing::Message() << std::hex << f.selector << " after " << f.skip);
    // Made before the failure is armed, so that the failure hits the call under test and not this
    // setup.
    const HostRef settings = NewHandle(before);
    host_->injectFailureAt(f.selector, f.answer, f.skip, 1);
    // A NewHandle answer of 0 carries no error code, yet the same -108 is expected for it.
    EXPECT_EQ(JVTCompGetSettings(glob, settings), -108);
    EXPECT_EQ(HandleBytes(settings), before);
    // Keeps a leftover failure from reaching the next round's NewHandle.
    control_->clearFailures();
  }
}

}  // namespace
