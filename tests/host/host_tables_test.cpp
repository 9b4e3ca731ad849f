// The generated routine tables and component-call stubs, held against figures
// written here independently of the table data, and the generic entries
// through which they are called.
#include "host/host_tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <vector>

#include "host/binding_slots.h"
#include "host/component_manager_routines.h"
#include "host/foundation_routines.h"
#include "host/host_binding.h"
#include "host/pixel_buffer_routines.h"
#include "host/platform_routines.h"
#include "host/processor_fixed_routines.h"
#include "host/rect_routines.h"
#include "tests/host/support/fake_host.h"

namespace {

// ---- A dispatcher that records each call while it runs ----

struct Captured {
  // One dispatch, copied out while it runs. The words can be addresses of storage that need not
  // outlive the call, so the bytes behind them are taken at once and not when the test comes to
  // compare.
  HostSelector selector;
  std::vector<HostWord> words;
  std::vector<uint64_t> pointees;  // the 8 bytes at each word taken as an address
  std::vector<uint8_t> block;      // a component call's block, 8 + paramSize bytes
};

std::vector<Captured> gCalls;
// Turn on only where each word passed is the address of at least 8 readable bytes, as the
// dispatcher reads through them all. A component call's instance such as 0xC0FFEE is a plain value
// and would be read as an address.
bool gReadPointees = false;
uint64_t gSlotBytes = 0;  // written into the first word's target when gWriteSlot
// Zero leaves the first word's target alone. Otherwise the first word must point to that many
// writable bytes, at most 8, the size of gSlotBytes.
size_t gWriteSlot = 0;    // bytes to write
HostResult gAnswer = 0;

HostResult CaptureDispatcher(HostSelector selector, const HostWord *args, size_t count) {
  Captured c{selector, std::vector<HostWord>(args, args + count), {}, {}};
  if (gReadPointees) {
    for (HostWord w : c.words) {
      uint64_t v;
      std::memcpy(&v, reinterpret_cast<const void *>(w), 8);
      c.pointees.push_back(v);
    }
  }
  // Both conditions are needed before args[1] may be taken as a block pointer. Byte 1 of the block
  // is its paramSize, so a call with three parameters has 24 there and 32 bytes are copied.
  if (selector == kHostSelector_ComponentCallEntry && count == 2) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(args[1]);
    c.block.assign(bytes, bytes + 8 + bytes[1]);
  }
  // The write goes through the first word, where a wrapper with a result puts its slot. It happens
  // before the return, since the wrapper reads the slot once the dispatcher is back.
  if (gWriteSlot) std::memcpy(reinterpret_cast<void *>(args[0]), &gSlotBytes, gWriteSlot);
  gCalls.push_back(std::move(c));
  return gAnswer;
}

class HostTables : public ::testing::Test {
 protected:
  // Each test starts unbound with the fake loader in place. From there it may let its first call
  // bind through the loader, put a dispatcher straight into the slots, or take the library away
  // with Unbindable.
  void SetUp() override {
    HostBinding_SetLoaderForTest(&kFakeLoader);
    HostBinding_ResetForTest();
    gFake.Reset();
    gCalls.clear();
    gReadPointees = false;
    gWriteSlot = 0;
    gAnswer = 0;
  }
  void TearDown() override {
    HostBinding_ResetForTest();
    HostBinding_SetLoaderForTest(nullptr);
  }
  // The host bound to the capturing dispatcher.
  static void Bind() {
    // A null binder hook means the host is bound. The dispatcher is stored first, so by the time
    // the hook reads null the slot already holds the capturing one; calls then bypass the fake
    // loader.
    HostDispatcherSlot.store(&CaptureDispatcher);
    HostBinderHookSlot.store(nullptr);
  }
  // No host library to be found: every call stays unbound.
  static void Unbindable() { gFake.libraryPresent = false; }
};

// Routine numbers are the low half read as signed 16 bits: 0x0003FF91 gives -111 and 0x00030130
// gives 304, which puts family 0x3's negative routines ahead of 0.
int Routine(HostSelector s) { return static_cast<int16_t>(s & 0xFFFF); }

// ---- Families ----

struct FamilyFigures {
  uint32_t family;
  size_t entries;
  size_t wrappers;
  HostSelector first, last;
  // Numbers just outside the range are listed too, to pin its ends. Family 0x3 runs from -111 to
  // 304, 416 numbers; without 2, 34 and 64 that leaves its 413 entries, while -112 and 305 test
  // the ends.
  std::vector<int> absent;  // routine numbers within the range that have no entry
};

// In the larger families the absent numbers are a selection: 0x2 spans 1 to 1407 with 1305
// entries, so 102 numbers are missing and 13 of them are listed. Family 0x1 lists two gaps yet has
// 60 entries for 60 numbers, because the odd pair fills those places.
const FamilyFigures kFamilies[] = {
    {0x1, 60, 0, 0x00010000, 0x0001003B, {0x1A, 0x1B}},
    {0x2, 1305, 57, 0x00020001, 0x0002057F, {0, 486, 487, 488, 502, 514, 545, 590, 610, 637, 668, 689, 705, 712}},
    {0x8002, 1305, 57, 0x80020001, 0x8002057F, {486, 488, 502, 712}},
    {0x3, 413, 16, 0x0003FF91, 0x00030130, {-112, 2, 34, 64, 305}},
    {0x10, 19, 4, 0x00100001, 0x00100013, {0, 20}},
    {0x15, 107, 0, 0x00150001, 0x00150084, {0x00, 0x0E, 0x16, 0x35, 0x37, 0x41, 0x44, 0x48, 0x50, 0x5A, 0x85}},
    {0x17, 32, 0, 0x00170001, 0x00170021, {0x00, 0x0D, 0x22}},
    {0x1D, 87, 2, 0x001D0001, 0x001D005D, {0x00, 0x07, 0x1F, 0x20, 0x41, 0x46, 0x47, 0x5E}},
    {0x1E, 219, 0, 0x001E0001, 0x001E00E5, {7, 173, 174, 175, 209, 210, 213, 215, 216, 223, 230}},
    {0x20, 60, 0, 0x00200003, 0x00200041, {1, 2, 33, 52, 53, 66}},
    {0x28, 52, 0, 0x00280001, 0x00280034, {0, 53}},
    {0x31, 17, 0, 0x00310001, 0x00310011, {0, 18}},
    {0x32, 625, 67, 0x00320000, 0x0032029D,
     {6, 19, 23, 26, 27, 33, 35, 43, 53, 54, 66, 71, 286, 287, 350, 352, 371, 391, 482, 520, 670}},
    {0x34, 74, 3, 0x00340001, 0x0034004E, {0, 33, 34, 43, 44, 79}},
};

TEST_F(HostTables, EveryFamilyHasItsCountsEndsAndGaps) {
  ASSERT_EQ(kHostFamilyTableCount, std::size(kFamilies));
  for (const FamilyFigures &f : kFamilies) {
    SCOPED_TRACE(testing::Message() << "family 0x" << std::hex << f.family);
    const HostFamilyTable *t = HostFindFamily(f.family);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->count, f.entries);
    EXPECT_EQ(t->wrapperCount, f.wrappers);
    EXPECT_EQ(t->entries[0].selector, f.first);
    EXPECT_EQ(t->entries[t->count - 1].selector, f.last);
    size_t wrappers = 0;
    for (size_t i = 0; i < t->count; ++i) {
      const HostSelector s = t->entries[i].selector;
      EXPECT_EQ(HostFindEntry(s), &t->entries[i]);
      if (HostEntryWrapper(t->entries[i])) ++wrappers;
      if (i > 0) {
        EXPECT_LT(t->entries[i - 1].place, t->entries[i].place);
      }
      // The pair's low halves 0xFFE6 and 0xFFE5 read as -26 and -27, while their places are 26 and
      // 27, so the equality below cannot hold for them. The order check above still covers them.
      if (HostFamilyOf(s) != f.family) continue;  // family 0x1's odd pair
      EXPECT_EQ(t->entries[i].place, Routine(s)) << std::hex << s;
    }
    EXPECT_EQ(wrappers, f.wrappers);
    for (int routine : f.absent) {
      EXPECT_EQ(HostFindEntry(HostSelectorOf(f.family, routine)), nullptr) << routine;
    }
  }
  EXPECT_EQ(HostFindFamily(0x4), nullptr);
}

// Every low half of every family: found exactly for the family's entries.
TEST_F(HostTables, EverySelectorOfAFamilyIsFoundOnlyWhenItHasAnEntry) {
  // Searches all 65,536 low halves under a high half of 0, where only the odd pair 0x0000FFE6 and
  // 0x0000FFE5 may answer.
  size_t oddFound = 0;
  for (uint32_t low = 0; low <= 0xFFFF; ++low) oddFound += HostFindEntry(low) != nullptr;
  EXPECT_EQ(oddFound, 2u);
  for (const FamilyFigures &f : kFamilies) {
    size_t found = 0;
    for (uint32_t low = 0; low <= 0xFFFF; ++low) {
      const HostTableEntry *e = HostFindEntry((f.family << 16) | low);
      if (!e) continue;
      ++found;
      EXPECT_EQ(e->selector, (f.family << 16) | low);
    }
    // Family 0x1 is searched under its own high half, where the odd pair cannot be found, so 58 of
    // its 60 entries turn up.
    EXPECT_EQ(found, f.family == 0x1 ? f.entries - 2 : f.entries) << std::hex << f.family;
  }
}

TEST_F(HostTables, NeighboursAcrossGapsAndOddSelectors) {
  struct Step {
    HostSelector before, after;
  };
  // Each row names an entry and the one that must directly follow it. 0x00320172 is routine 370
  // and 0x00320188 is 392, so that row says 371 to 391 are absent. 0x0003FFFF to 0x00030000 is the
  // step from -1 to 0.
  const Step steps[] = {
      {0x00010019, 0x0000FFE6}, {0x0000FFE6, 0x0000FFE5}, {0x0000FFE5, 0x0001001C},
      {0x0003FFFF, 0x00030000}, {0x00030001, 0x00030003}, {0x00030021, 0x00030023}, {0x0003003F, 0x00030041},
      {0x000201E5, 0x000201E9}, {0x000201F5, 0x000201F7}, {0x000202C7, 0x000202C9},
      {0x00320005, 0x00320007}, {0x00320041, 0x00320048}, {0x0032011D, 0x00320120},
      {0x0032015D, 0x00320161}, {0x00320172, 0x00320188}, {0x003201E1, 0x003201E3}, {0x00320207, 0x00320209},
      {0x001E00AC, 0x001E00B0}, {0x00200020, 0x00200022}, {0x00200033, 0x00200036},
  };
  for (const Step &s : steps) {
    const HostTableEntry *a = HostFindEntry(s.before);
    ASSERT_NE(a, nullptr) << std::hex << s.before;
    // Steps through the array instead of looking up the second selector, so an entry slipped in
    // between would show. No row starts from its family's last entry, which has no successor to
    // compare.
    EXPECT_EQ((a + 1)->selector, s.after) << std::hex << s.before;
  }
  // The odd pair stands 27th and 28th in family 0x1, in the places of 0x1A and 0x1B.
  EXPECT_EQ(HostFindFamily(0x1)->entries[26].selector, 0x0000FFE6u);
  EXPECT_EQ(HostFindFamily(0x1)->entries[26].place, 0x1A);
  EXPECT_EQ(HostFindFamily(0x1)->entries[27].selector, 0x0000FFE5u);
  EXPECT_EQ(HostFindFamily(0x1)->entries[27].place, 0x1B);
  // Nothing else with a high half of 0, and nothing across families.
  EXPECT_EQ(HostFindEntry(0x0002FF91), nullptr);
  EXPECT_EQ(HostFindEntry(0x00000001), nullptr);
}

TEST_F(HostTables, Family8002MirrorsFamily2InBit31) {
  const HostFamilyTable *two = HostFindFamily(0x2);
  const HostFamilyTable *mirror = HostFindFamily(0x8002);
  ASSERT_EQ(two->count, mirror->count);
  // Equal counts make the walk by index valid. The families must match entry for entry: 0x00020001
  // pairs with 0x80020001, and the kind and wrapper fields agree, so a change to one family has to
  // be made in the other.
  for (size_t i = 0; i < two->count; ++i) {
    EXPECT_EQ(mirror->entries[i].selector, two->entries[i].selector | 0x80000000u);
    EXPECT_EQ(mirror->entries[i].selector & 0x7FFFFFFFu, two->entries[i].selector);
    EXPECT_EQ(mirror->entries[i].kind, two->entries[i].kind);
    EXPECT_EQ(mirror->entries[i].wrapper, two->entries[i].wrapper);
  }
  for (HostSelector s : {0x8002020Cu, 0x8002020Du, 0x80020210u, 0x80020213u, 0x80020218u, 0x8002021Du, 0x800202B3u,
                         0x800202B4u, 0x800202B5u, 0x80020190u, 0x800203BFu}) {
    EXPECT_NE(HostFindEntry(s), nullptr) << std::hex << s;
  }
}

TEST_F(HostTables, TypedStubsStandInTheTables) {
  for (HostSelector s : {kHostSelector_PixelBufferQueryWidth, kHostSelector_QueryProcessorKind, kHostSelector_FixedRatio,
                         kHostSelector_FixedToDouble, kHostSelector_DoubleToFixed, kHostSelector_PlatformInitialize,
                         kHostSelector_PlatformTerminate, kHostSelector_PlatformIsInitialized, kHostSelector_RectAssign,
                         kHostSelector_ComponentCallEntry}) {
    EXPECT_NE(HostFindEntry(s), nullptr) << std::hex << s;
  }
  // The two guarded kinds differ while no host is bound: GuardedZero answers 0 and GuardedFallback
  // the address of HostGuardFallbackSlot.
  EXPECT_EQ(HostFindEntry(0x00320222)->kind, HostEntryKind::GuardedZero);
  EXPECT_EQ(HostFindEntry(0x0032028A)->kind, HostEntryKind::GuardedFallback);
}

// ---- Wrappers ----

size_t CountResults(uint32_t family, HostResultKind kind) {
  const HostFamilyTable *t = HostFindFamily(family);
  size_t n = 0;
  for (size_t i = 0; i < t->count; ++i) {
    const HostWrapperShape *w = HostEntryWrapper(t->entries[i]);
    // Variadic wrappers are left out whatever their result kind, so a family's rows need not add
    // up to its wrapperCount. Those of 0x2 do: 29 + 7 + 15 + 6 = 57.
    if (w && w->result == kind && w->form != HostWrapperForm::Variadic) ++n;
  }
  return n;
}

TEST_F(HostTables, WrapperResultKindsPerFamily) {
  struct Row {
    uint32_t family;
    HostResultKind kind;
    size_t count;
  };
  const Row rows[] = {
      {0x2, HostResultKind::U32, 29},     {0x2, HostResultKind::U16, 7},     {0x2, HostResultKind::U64, 15},
      {0x2, HostResultKind::None, 6},     {0x8002, HostResultKind::U16, 7},  {0x3, HostResultKind::U16, 1},
      {0x3, HostResultKind::U32, 10},     {0x3, HostResultKind::U64, 5},     {0x32, HostResultKind::U8, 6},
      {0x32, HostResultKind::Double, 3},  {0x32, HostResultKind::Record, 2}, {0x32, HostResultKind::None, 23},
      {0x10, HostResultKind::Double, 2},  {0x10, HostResultKind::U32, 2},    {0x34, HostResultKind::U32, 2},
      {0x34, HostResultKind::None, 1},    {0x1D, HostResultKind::Record, 1}, {0x1D, HostResultKind::Double, 1},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(CountResults(r.family, r.kind), r.count) << std::hex << r.family << " kind " << int(r.kind);
  }
}

// Argument widths in bits (0: the host's own), and what the host receives.
struct WrapperCase {
  HostSelector selector;
  HostResultKind result;
  std::vector<uint8_t> bits;
  // One address per argument, plus one for the result slot or record unless the result is None.
  // Four arguments with a U16 result make 5; the same four with None make 4.
  size_t addresses;  // words the host receives
};

const WrapperCase kWrappers[] = {
    {0x000300A9, HostResultKind::U16, {32, 64, 32, 0}, 5},
    {0x000300D9, HostResultKind::U32, {32, 32, 64, 64, 32, 32, 32, 0}, 9},
    {0x0003010D, HostResultKind::U64, {0}, 2},
    {0x00030116, HostResultKind::U32, {32, 0}, 3},
    {0x0003012A, HostResultKind::U32, {32, 64, 32, 0}, 5},
    {0x00320032, HostResultKind::U32, {0}, 2},
    {0x00320085, HostResultKind::U32, {32, 64, 32, 32, 0}, 6},
    {0x003200C8, HostResultKind::None, {32, 64, 32, 0}, 4},
    {0x00320101, HostResultKind::U8, {128, 0}, 3},
    {0x00320102, HostResultKind::Double, {128, 0}, 3},
    {0x00320103, HostResultKind::Record, {64, 0}, 3},
    {0x00320105, HostResultKind::Record, {64, 64, 32, 0}, 5},
    {0x003201A6, HostResultKind::U32, {32, 64, 64, 32, 32, 32, 0}, 8},
    {0x003201E9, HostResultKind::None, {32, 64, 0}, 3},
    {0x003201EF, HostResultKind::U32, {32, 64, 32, 32, 32, 32, 32, 0}, 9},
    {0x003201F8, HostResultKind::U8, {32, 32, 64, 32, 0}, 6},
    {0x00020459, HostResultKind::U16, {32, 32, 32, 32, 64, 32, 32, 32, 32, 32, 32, 32, 0}, 14},
    {0x0002045B, HostResultKind::U64, {64, 0}, 3},
    {0x00020452, HostResultKind::None, {32, 64, 32, 0}, 4},
    {0x0002044C, HostResultKind::U64, {0}, 2},
    {0x80020459, HostResultKind::U16, {32, 32, 32, 32, 64, 32, 32, 32, 32, 32, 32, 32, 0}, 14},
    {0x80020519, HostResultKind::U32, {32, 64, 64, 32, 32, 0}, 7},
    {0x0010000F, HostResultKind::Double, {0}, 2},
    {0x00100010, HostResultKind::Double, {32}, 2},
    {0x00100011, HostResultKind::U32, {64}, 2},
    {0x00340011, HostResultKind::U32, {32, 32}, 3},
    {0x00340046, HostResultKind::None, {0, 0}, 2},
    {0x001D001B, HostResultKind::Record, {0}, 2},
};

TEST_F(HostTables, ArgumentPointerWrappersPassEachArgumentByAddress) {
  Bind();
  gReadPointees = true;
  for (const WrapperCase &c : kWrappers) {
    SCOPED_TRACE(testing::Message() << std::hex << c.selector);
    const HostTableEntry *e = HostFindEntry(c.selector);
    ASSERT_NE(e, nullptr);
    const HostWrapperShape *w = HostEntryWrapper(*e);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->form, HostWrapperForm::ArgumentPointer);
    EXPECT_EQ(w->result, c.result);
    ASSERT_EQ(w->argCount, c.bits.size());
    EXPECT_TRUE(std::equal(c.bits.begin(), c.bits.end(), w->argBits));

    // Each argument a distinct value; a 128-bit one in two words.
    std::vector<HostWord> args;
    uint64_t record[4] = {};
    if (c.result == HostResultKind::Record) args.push_back(reinterpret_cast<HostWord>(record));
    for (size_t k = 0; k < c.bits.size(); ++k) {
      args.push_back(0xA000 + k);
      if (c.bits[k] == 128) args.push_back(0xB000 + k);
    }
    // 0x00320101 takes 0xA000, 0xB000 and 0xA001: three words for two arguments, because the
    // 128-bit one counts twice. 0x00320103 also takes three: the record's address and two
    // arguments.
    ASSERT_EQ(HostWrapperCallWords(*w), args.size());
    gCalls.clear();
    const HostResult r = HostCallWrapper(c.selector, args.data(), args.size());
    ASSERT_EQ(gCalls.size(), 1u);
    const Captured &got = gCalls[0];
    EXPECT_EQ(got.selector, c.selector);
    ASSERT_EQ(got.words.size(), c.addresses);
    // Without a result the first word already points to argument 0. With one, word 0 is the slot
    // or record and the arguments start at word 1.
    const size_t first = c.result == HostResultKind::None ? 0 : 1;
    if (c.result == HostResultKind::Record) {
      EXPECT_EQ(got.words[0], reinterpret_cast<HostWord>(record));
      EXPECT_EQ(r, reinterpret_cast<HostWord>(record));
    }
    for (size_t k = 0; k < c.bits.size(); ++k) {
      // Compares 8 bytes whatever the argument's width, so the word behind a narrow argument must
      // be clear above it. Of a 128-bit argument only the first half, 0xA000 + k, is looked at.
      EXPECT_EQ(got.pointees[first + k], 0xA000 + k) << "argument " << k;
    }
  }
}

TEST_F(HostTables, WrapperResultsReadTheirWidthOfTheSlot) {
  Bind();
  struct Case {
    HostSelector selector;
    uint64_t written;
    size_t bytes;
    HostResult expected;
  };
  // The slot is read low byte first: writing four bytes of 0x1122334455667788 leaves 0x55667788 in
  // its low half, of which a U16 wrapper must return 0x7788 with nothing above bit 15.
  const Case cases[] = {
      {0x00320101, 0x1122334455667788ull, 1, 0x88},                   // 8-bit
      {0x000300A9, 0x1122334455667788ull, 4, 0x7788},                 // 16-bit from four written bytes
      {0x00020459, 0x00000000DEADBEEFull, 4, 0xBEEF},
      {0x00030116, 0x1122334455667788ull, 4, 0x55667788},             // 32-bit
      {0x0003010D, 0x0000000000000001ull, 8, 1},                      // 64-bit: low half first
      {0x0003010D, 0x0000000100000000ull, 8, 0x100000000ull},
      {0x0002045B, 0xFEDCBA9876543210ull, 8, 0xFEDCBA9876543210ull},
      {0x00320102, std::bit_cast<uint64_t>(2.5), 8, std::bit_cast<uint64_t>(2.5)},  // double
  };
  for (const Case &c : cases) {
    const HostWrapperShape *w = HostEntryWrapper(*HostFindEntry(c.selector));
    // The arguments are filler, 7 in each word. That works since none of these wrappers returns a
    // Record, which would need a real address in front.
    std::vector<HostWord> args(HostWrapperCallWords(*w), 7);
    gSlotBytes = c.written;
    gWriteSlot = c.bytes;
    EXPECT_EQ(HostCallWrapper(c.selector, args.data(), args.size()), c.expected) << std::hex << c.selector;
  }
  // Without a slot the host's own answer comes back, whole.
  gWriteSlot = 0;
  // The answer takes 33 bits, so cutting it to 32 would show. The slot write has to be off here:
  // with a None result the first word points to an argument, which the dispatcher would overwrite.
  gAnswer = 0x123456789ull;
  HostWord args[4] = {1, 2, 3, 4};
  EXPECT_EQ(HostCallWrapper(0x00020452, args, 4), 0x123456789ull);
}

TEST_F(HostTables, PackedAndVariadicWrappers) {
  Bind();
  // Routine 0x1C of family 0x1D: an 8-byte and a 16-bit value in one 10-byte record.
  const HostWrapperShape *packed = HostEntryWrapper(*HostFindEntry(0x001D001C));
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(packed->form, HostWrapperForm::Packed);
  EXPECT_EQ(packed->result, HostResultKind::Double);
  // Replaces the capturing dispatcher, which would keep only the two words: the packed record has
  // to be read at a[1] during the call and the result written to a[0].
  HostDispatcherSlot.store([](HostSelector s, const HostWord *a, size_t n) -> HostResult {
    gCalls.push_back({s, std::vector<HostWord>(a, a + n), {}, {}});
    const auto *bytes = reinterpret_cast<const uint8_t *>(a[1]);
    gCalls.back().block.assign(bytes, bytes + 10);
    const double half = 0.5;
    std::memcpy(reinterpret_cast<void *>(a[0]), &half, 8);
    return 0;
  });
  // The argument is the second word's low 16 bits, 0x0A09, which become bytes 9 and 10 of the
  // record directly after the first value, with no padding. The 0xFFFF above them is not part of
  // it.
  const HostWord packedArgs[2] = {0x0807060504030201ull, 0xFFFF0A09};
  EXPECT_EQ(HostCallWrapper(0x001D001C, packedArgs, 2), std::bit_cast<uint64_t>(0.5));
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].words.size(), 2u);
  EXPECT_EQ(gCalls[0].block, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // Variadic wrappers of 483 and 521: three fixed words unchanged, then the list in place.
  Bind();
  for (HostSelector s : {0x003201E3u, 0x00320209u}) {
    gCalls.clear();
    const HostWord args[5] = {11, 22, 33, 44, 55};
    HostCallWrapper(s, args, 5);
    ASSERT_EQ(gCalls.size(), 1u);
    const Captured &got = gCalls[0];
    EXPECT_EQ(got.selector, s);
    ASSERT_EQ(got.words.size(), 4u);
    EXPECT_EQ(got.words[0], 11u);
    EXPECT_EQ(got.words[2], 33u);
    // The fourth word is the address of the caller's own args[3], not of a copy, so the array must
    // stay alive until the host returns.
    EXPECT_EQ(got.words[3], reinterpret_cast<HostWord>(&args[3]));
  }
}

// What a variadic routine of the host reads: its three fixed words, then two
// words from the list at the address in its fourth.
std::vector<HostWord> gVariadicSeen;
HostResult ReadVariadicList(HostSelector, const HostWord *args, size_t count) {
  // Copies at most three words and follows the fourth only when there are exactly four, so a
  // wrapper that passed a wrong count gives a short list and a failed comparison, not a stray
  // read.
  gVariadicSeen.assign(args, args + (count < 3 ? count : 3));
  if (count == 4) {
    const auto *list = reinterpret_cast<const HostWord *>(args[3]);
    gVariadicSeen.push_back(list[0]);
    gVariadicSeen.push_back(list[1]);
  }
  return 0;
}

TEST_F(HostTables, VariadicWrappersAndTheGenericEntryHandTheHostOneList) {
  HostDispatcherSlot.store(&ReadVariadicList);
  HostBinderHookSlot.store(nullptr);
  // The last word has its upper half set, so a path that cut list words to 32 bits would give 0x55
  // and fail.
  const HostWord words[5] = {11, 22, 33, 44, 0xFFFFFFFF00000055ull};
  const struct {
    const char *name;
    void (*call)(const HostWord *);
  } cases[] = {
      {"typed 483", [](const HostWord *w) { WBVariadicWrapper483(w[0], w[1], w[2], w[3], w[4]); }},
      {"typed 521", [](const HostWord *w) { WBVariadicWrapper521(w[0], w[1], w[2], w[3], w[4]); }},
      {"generic 483", [](const HostWord *w) { HostCallWrapper(kHostSelector_WBRoutine483, w, 5); }},
      {"generic 521", [](const HostWord *w) { HostCallWrapper(kHostSelector_WBRoutine521, w, 5); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case: a call that did not reach the dispatcher would otherwise be compared
    // with the previous case's equal words and pass.
    gVariadicSeen.clear();
    c.call(words);
    EXPECT_EQ(gVariadicSeen, std::vector<HostWord>(words, words + 5));
  }
}

TEST_F(HostTables, CallsThatFitNoEntryNeverReachTheHost) {
  Bind();
  const HostWord args[20] = {};
  struct Case {
    const char *what;
    HostResult (*call)(const HostWord *);
  };
  // 0x000300A9 takes four words, so 3 and 5 are both refused. 0x00320101 needs three, two of them
  // for its 128-bit argument, and 0x003201E3 needs its three fixed words before any list. The last
  // two rows pass a null array with a count above 0.
  const Case cases[] = {
      {"absent routine", [](const HostWord *a) { return HostCallEntry(0x00030002, a, 1); }},
      {"unknown family", [](const HostWord *a) { return HostCallEntry(0x00040001, a, 1); }},
      {"no wrapper", [](const HostWord *a) { return HostCallWrapper(0x00030001, a, 1); }},
      {"too few words", [](const HostWord *a) { return HostCallWrapper(0x000300A9, a, 3); }},
      {"too many words", [](const HostWord *a) { return HostCallWrapper(0x000300A9, a, 5); }},
      {"128-bit argument in one word", [](const HostWord *a) { return HostCallWrapper(0x00320101, a, 2); }},
      {"record without its address", [](const HostWord *a) { return HostCallWrapper(0x00320103, a, 2); }},
      {"variadic without its fixed words", [](const HostWord *a) { return HostCallWrapper(0x003201E3, a, 2); }},
      {"words missing", [](const HostWord *) { return HostCallEntry(0x00030001, nullptr, 2); }},
      {"wrapper words missing", [](const HostWord *) { return HostCallWrapper(0x0003010D, nullptr, 1); }},
  };
  for (const Case &c : cases) {
    // HostCallEntry and HostCallWrapper answer with the status cut to 16 bits, hence the cast;
    // HostCallComponentStub, further down, gives the status itself.
    EXPECT_EQ(c.call(args), uint16_t(kHostStatus_BadEntryCall)) << c.what;
  }
  EXPECT_TRUE(gCalls.empty());
  // A routine without words is fine.
  EXPECT_EQ(HostCallEntry(0x00030001, nullptr, 0), 0u);
  EXPECT_EQ(gCalls.size(), 1u);
}

// ---- Unbound ----

TEST_F(HostTables, EveryEntryAnswersItsFamilyWhileUnbound) {
  Unbindable();
  uint64_t record[4] = {};
  for (size_t f = 0; f < kHostFamilyTableCount; ++f) {
    const HostFamilyTable &t = kHostFamilyTables[f];
    for (size_t i = 0; i < t.count; ++i) {
      const HostTableEntry &e = t.entries[i];
      const HostSelector s = e.selector;
      // The unbound answer keeps the selector's high half: 0x80020001 gives 0x8002F7D1. The odd
      // pair has 0 there and gives 0x0000F7D1, though it stands in the table of family 0x1.
      const HostResult unbound = (s & 0xFFFF0000u) | 0xF7D1u;
      const HostWord one = 5;
      switch (e.kind) {
        case HostEntryKind::Dispatcher: EXPECT_EQ(HostCallEntry(s, &one, 1), unbound) << std::hex << s; break;
        case HostEntryKind::GuardedZero: EXPECT_EQ(HostCallEntry(s, &one, 1), 0u); break;
        case HostEntryKind::GuardedFallback:
          EXPECT_EQ(HostCallEntry(s, &one, 1), reinterpret_cast<HostWord>(HostGuardFallbackSlot));
          EXPECT_EQ(*HostGuardFallbackSlot, 0u);
          break;
      }
      const HostWrapperShape *w = HostEntryWrapper(e);
      if (!w) continue;
      std::vector<HostWord> args(HostWrapperCallWords(*w) + (w->form == HostWrapperForm::Variadic ? 2 : 0), 0);
      if (w->result == HostResultKind::Record) args[0] = reinterpret_cast<HostWord>(record);
      const HostResult r = HostCallWrapper(s, args.data(), args.size());
      // The answer comes back cut to the result's width: of 0x0003F7D1 a U8 wrapper gives 0xD1 and
      // a U16 one 0xF7D1, while U32 and U64 give it whole. A Double is 0 and a Record still
      // returns the caller's address.
      switch (w->result) {
        case HostResultKind::None: EXPECT_EQ(r, unbound) << std::hex << s; break;
        case HostResultKind::U8: EXPECT_EQ(r, 0xD1u) << std::hex << s; break;
        case HostResultKind::U16: EXPECT_EQ(r, 0xF7D1u) << std::hex << s; break;
        case HostResultKind::U32:
        case HostResultKind::U64: EXPECT_EQ(r, unbound) << std::hex << s; break;
        case HostResultKind::Double: EXPECT_EQ(r, 0u) << std::hex << s; break;
        case HostResultKind::Record: EXPECT_EQ(r, reinterpret_cast<HostWord>(record)); break;
      }
    }
  }
  const HostWord none = 0;
  // Written out as plain numbers so that the rule used in the loop is itself held against fixed
  // values, among them a negative routine and one of the odd pair.
  EXPECT_EQ(HostCallEntry(0x0000FFE6, &none, 0), 0x0000F7D1u);
  EXPECT_EQ(HostCallEntry(0x80020001, &none, 0), 0x8002F7D1u);
  EXPECT_EQ(HostCallEntry(0x0003FF91, &none, 0), 0x0003F7D1u);
  EXPECT_EQ(HostCallEntry(0x00150084, &none, 0), 0x0015F7D1u);
  EXPECT_EQ(gFake.dispatches.size(), 0u);
}

// The first call of any family binds the host for every family.
TEST_F(HostTables, FirstCallThroughAnyFamilyBindsForAll) {
  struct Case {
    HostSelector first, then;
  };
  const Case cases[] = {{0x80020001, 0x00020001}, {0x00020001, 0x80020001}, {0x0003FF91, 0x0000FFE6}};
  for (const Case &c : cases) {
    // Reset for each row, as binding lasts: without it only the first row would start unbound.
    HostBinding_ResetForTest();
    gFake.Reset();
    const HostWord arg = 9;
    EXPECT_EQ(HostCallEntry(c.first, &arg, 1), FakeAnswer(c.first));
    EXPECT_EQ(HostBinderHookSlot.load(), nullptr);
    EXPECT_EQ(HostCallEntry(c.then, &arg, 1), FakeAnswer(c.then));
    EXPECT_EQ(gFake.loads, 1);
    EXPECT_EQ(gFake.DispatchCount(c.first), 1);
    EXPECT_EQ(gFake.DispatchCount(c.then), 1);
    EXPECT_EQ(gFake.dispatches.back().args, std::vector<HostWord>{9});
  }
}

// ---- Component-call stubs ----

// The first member of every group, and the group sizes.
struct GroupFigures {
  // One group: what and params describe its first stub, stubs its length. It takes share and group
  // together to identify it, as group numbers start again at 1 in each share.
  uint8_t share, group;
  int16_t what;
  uint8_t params;
  size_t stubs;
};

// Rows are in table order, and the test finds each group's first stub by adding the sizes before
// it: group 1 of share 1 has 13 stubs, so the row with 261 describes stub 13, counted from 0.
const GroupFigures kMemberGroups[] = {
    {1, 1, 4, 0, 13},     {1, 2, 261, 0, 5},    {1, 3, 257, 2, 9},    {1, 4, 261, 7, 3},    {1, 5, 257, 3, 27},
    {1, 6, 257, 2, 13},   {1, 7, 258, 2, 7},    {1, 8, 257, 1, 13},   {1, 9, 2, 3, 3},      {1, 10, 3, 1, 49},
    {1, 11, 0, 3, 13},    {1, 12, 1, 1, 16},    {1, 13, -1, 1, 8},    {1, 14, 2, 2, 5},     {1, 15, 9, 5, 1},
    {1, 16, 9, 5, 19},    {1, 17, 294, 0, 1},   {1, 18, 293, 0, 4},   {1, 19, 270, 1, 6},   {1, 20, 302, 1, 12},
    {1, 21, 288, 1, 36},  {1, 22, 1, 1, 15},    {2, 1, 1, 6, 29},     {2, 2, 1, 3, 22},     {2, 3, 1, 8, 56},
    {2, 4, 256, 1, 2},    {2, 5, 256, 9, 2},    {2, 6, 256, 1, 2},    {2, 7, 1, 3, 4},      {2, 8, 1, 4, 7},
    {2, 9, 2, 4, 74},     {2, 10, 1, 2, 100},   {3, 1, 1, 4, 21},     {3, 2, 1, 0, 65},     {3, 3, 128, 1, 50},
    {3, 4, 256, 1, 32},   {3, 5, 256, 1, 11},   {3, 6, 256, 1, 7},    {3, 7, 256, 1, 2},    {3, 8, 1, 1, 19},
    {3, 9, 0, 2, 3},      {3, 10, 1, 2, 3},     {3, 11, 1, 1, 54},    {4, 1, 0, 3, 33},     {4, 2, 4, 1, 23},
    {4, 3, 5, 5, 2},      {4, 4, 1, 3, 8},      {4, 5, 160, 1, 9},    {4, 6, 265, 2, 2},    {4, 7, 1, 1, 13},
    {4, 8, 0, 2, 12},     {4, 9, 1, 1, 13},     {4, 10, 256, 4, 4},   {4, 11, 8, 6, 2},     {4, 12, 32, 1, 12},
    {4, 13, 1, 1, 10},    {4, 14, 14, 0, 4},    {4, 15, 1, 7, 12},    {4, 16, 19, 5, 3},    {4, 17, -1, 1, 16},
    {4, 18, 13, 3, 2},    {4, 19, 10, 2, 3},    {4, 20, 1, 2, 4},     {4, 21, 3, 0, 4},     {4, 22, 5, 2, 4},
    {4, 23, 7, 2, 19},    {4, 24, 24582, 2, 2}, {4, 25, 0, 1, 24},    {4, 26, 0, 0, 26},    {4, 27, 256, 6, 7},
    {4, 28, 256, 0, 2},   {4, 29, 1, 4, 4},     {4, 30, 0, 2, 5},
};

// The first request of every run, the run's size and its parameter bounds.
struct RunFigures {
  // Here lo and hi bound the parameter counts of the whole run, unlike params above, which holds
  // for a group's first stub.
  uint8_t run;
  int16_t what;
  size_t stubs;
  uint8_t lo, hi;
};

const RunFigures kRequestRuns[] = {
    {1, 256, 1, 1, 1},     {2, 0, 8, 0, 2},       {3, 128, 6, 0, 2},     {4, 128, 1, 1, 1},     {5, 128, 1, 1, 1},
    {6, 1, 14, 0, 3},      {7, -3, 3, 0, 1},      {8, -1, 10, 0, 3},     {9, 1026, 7, 1, 3},    {10, 1, 32, 0, 6},
    {11, 1, 28, 0, 4},     {12, 258, 2, 2, 2},    {13, 31, 4, 1, 5},     {14, 0, 69, 0, 10},    {15, 256, 10, 1, 6},
    {16, 256, 3, 1, 12},   {17, 256, 14, 1, 5},   {18, 52, 12, 1, 6},    {19, 42, 5, 1, 4},     {20, 67, 2, 3, 5},
    {21, 1, 67, 0, 7},     {22, 1, 78, 0, 4},     {23, 1, 4, 0, 4},      {24, -11, 5, 4, 5},    {25, 0, 7, 2, 4},
    {26, 4, 1, 1, 1},      {27, 1, 8, 1, 3},      {28, 4, 5, 2, 3},      {29, 7, 7, 0, 3},      {30, 1, 16, 1, 4},
    {31, -9, 1, 4, 4},     {32, 1045, 104, 0, 9}, {33, 1, 237, 0, 15},
};

// Requests rise: the standard (negative) ones first, -1, -2, ..., then 0 and up.
bool Continues(int16_t before, int16_t after) {
  // Maps -1, -2, -3 to 1, 2, 3 and 0, 1, 2 to 65536, 65537, 65538, so negative numbers sort before
  // the rest and -5 comes after -4. The sums are made in int, so they cannot overflow.
  auto key = [](int16_t w) { return w < 0 ? -w : 0x10000 + w; };
  return key(after) > key(before);
}

TEST_F(HostTables, MemberStubsStandInTheirGroups) {
  ASSERT_EQ(kHostMemberStubCount, 1127u);
  std::map<std::pair<int, int>, size_t> sizes;
  std::map<int, size_t> perShare;
  std::map<int, std::map<int, size_t>> params;  // share -> count -> stubs
  for (size_t i = 0; i < kHostMemberStubCount; ++i) {
    const HostComponentStubInfo &s = kHostMemberStubs[i];
    EXPECT_EQ(s.minParams, s.maxParams);
    ++sizes[{s.share, s.group}];
    ++perShare[s.share];
    ++params[s.share][s.minParams];
    if (i == 0) continue;
    const HostComponentStubInfo &p = kHostMemberStubs[i - 1];
    const bool sameGroup = p.share == s.share && p.group == s.group;
    // Works both ways. Inside a group the numbers must rise, and where the group changes they must
    // not, so each group is a rising stretch that cannot be extended into the next. A repeated
    // number also starts a new group.
    EXPECT_EQ(sameGroup, Continues(p.what, s.what)) << "stub " << i;
  }
  EXPECT_EQ(perShare, (std::map<int, size_t>{{1, 278}, {2, 298}, {3, 267}, {4, 284}}));
  EXPECT_EQ(params[1], (std::map<int, size_t>{{0, 30}, {1, 109}, {2, 61}, {3, 34}, {4, 21}, {5, 16}, {6, 4},
                                              {7, 1}, {11, 1}, {16, 1}}));
  EXPECT_EQ(params[2], (std::map<int, size_t>{{0, 18}, {1, 135}, {2, 66}, {3, 40}, {4, 13}, {5, 10}, {6, 9},
                                              {7, 2}, {8, 3}, {9, 2}}));
  EXPECT_EQ(params[3], (std::map<int, size_t>{{0, 19}, {1, 121}, {2, 66}, {3, 36}, {4, 12}, {5, 6}, {6, 5},
                                              {7, 1}, {8, 1}}));
  EXPECT_EQ(params[4], (std::map<int, size_t>{{0, 43}, {1, 81}, {2, 85}, {3, 39}, {4, 13}, {5, 8}, {6, 10},
                                              {7, 4}, {8, 1}}));
  // Checked before the loop, because sizes[...] would add a missing group with a size of 0 and
  // change the count.
  ASSERT_EQ(sizes.size(), std::size(kMemberGroups));
  size_t at = 0;
  for (const GroupFigures &g : kMemberGroups) {
    SCOPED_TRACE(testing::Message() << "share " << int(g.share) << " group " << int(g.group));
    EXPECT_EQ((sizes[{g.share, g.group}]), g.stubs);
    const HostComponentStubInfo &first = kHostMemberStubs[at];
    EXPECT_EQ(first.share, g.share);
    EXPECT_EQ(first.group, g.group);
    EXPECT_EQ(first.what, g.what);
    EXPECT_EQ(first.minParams, g.params);
    at += g.stubs;
  }
}

TEST_F(HostTables, RequestStubsStandInTheirRuns) {
  ASSERT_EQ(kHostRequestStubCount, 772u);
  std::map<int, size_t> sizes;
  size_t standard = 0;
  for (size_t i = 0; i < kHostRequestStubCount; ++i) {
    const HostComponentStubInfo &s = kHostRequestStubs[i];
    ++sizes[s.group];
    if (s.what < 0) {
      ++standard;
      EXPECT_EQ(s.minParams, s.maxParams) << s.what;
    }
    if (i == 0) continue;
    const HostComponentStubInfo &p = kHostRequestStubs[i - 1];
    const bool sameRun = p.group == s.group;
    // A change of sign ends a run even where the numbers go on rising. Run 8 starts at -1 and run
    // 9 at 1026: by Continues alone they would be one run.
    EXPECT_EQ(sameRun, Continues(p.what, s.what) && (p.what < 0) == (s.what < 0)) << "stub " << i;
  }
  EXPECT_EQ(standard, 19u);
  size_t at = 0;
  for (const RunFigures &r : kRequestRuns) {
    SCOPED_TRACE(testing::Message() << "run " << int(r.run));
    EXPECT_EQ(sizes[r.run], r.stubs);
    const HostComponentStubInfo &first = kHostRequestStubs[at];
    EXPECT_EQ(first.group, r.run);
    EXPECT_EQ(first.what, r.what);
    for (size_t k = at; k < at + r.stubs; ++k) {
      EXPECT_GE(kHostRequestStubs[k].minParams, r.lo);
      EXPECT_LE(kHostRequestStubs[k].maxParams, r.hi);
    }
    at += r.stubs;
  }
  EXPECT_EQ(at, kHostRequestStubCount);
  // The standard requests and their fixed counts.
  std::map<int, std::vector<int>> counts;
  for (size_t i = 0; i < kHostRequestStubCount; ++i) {
    if (kHostRequestStubs[i].what < 0) counts[kHostRequestStubs[i].what].push_back(kHostRequestStubs[i].minParams);
  }
  // The lists are in table order. Sixteen numbers, three of them held twice, give the 19 counted
  // above; -6, -4 and -3 each stand in two runs, as a number cannot repeat within one.
  EXPECT_EQ(counts, (std::map<int, std::vector<int>>{{-16, {2}}, {-15, {4}}, {-14, {4}}, {-13, {4}}, {-12, {5}},
                                                     {-11, {5}}, {-10, {3}}, {-9, {4}}, {-8, {2}}, {-7, {0}},
                                                     {-6, {1, 1}}, {-5, {0}}, {-4, {0, 0}}, {-3, {1, 1}},
                                                     {-2, {1}}, {-1, {1}}}));
}

// The block restated for pointer-sized words: flags, paramSize = 8 x n, the
// selector little-endian, 4 zero bytes, then one 8-byte word per parameter.
std::vector<uint8_t> ExpectedBlock(int16_t what, const std::vector<HostWord> &params) {
  // The size field is one byte, so 16 parameters give 128. The request number is taken as unsigned
  // 16 bits before it is split: -5 is 0xFFFB and gives 0xFB, 0xFF.
  std::vector<uint8_t> b = {0, uint8_t(8 * params.size()), uint8_t(uint16_t(what) & 0xFF), uint8_t(uint16_t(what) >> 8),
                            0, 0, 0, 0};
  for (HostWord p : params) {
    for (int k = 0; k < 8; ++k) b.push_back(uint8_t(p >> (8 * k)));
  }
  return b;
}

TEST_F(HostTables, ComponentCallBlocksOfEveryGroup) {
  Bind();
  gAnswer = 0x7FFF0001;  // a high half that must come back
  auto check = [](const HostComponentStubInfo &stub, uint8_t n, const char *where) {
    std::vector<HostWord> params;
    // Neighbouring words differ in both halves: the first is 0x1111111100000000 and the second
    // 0x2222222200000001, so a cut or swapped parameter shows in the block.
    for (uint8_t k = 0; k < n; ++k) params.push_back(0x1111111100000000ull * (k + 1) + k);
    gCalls.clear();
    EXPECT_EQ(HostCallComponentStub(stub, 0xC0FFEE, params.data(), n), 0x7FFF0001) << where;
    ASSERT_EQ(gCalls.size(), 1u);
    // Component calls go out under one selector; which request is meant is told by the number in
    // the block.
    EXPECT_EQ(gCalls[0].selector, 0x00010000u);
    EXPECT_EQ(gCalls[0].words[0], 0xC0FFEEu);
    EXPECT_EQ(gCalls[0].block, ExpectedBlock(stub.what, params)) << where << " what " << stub.what;
  };
  size_t at = 0;
  for (const GroupFigures &g : kMemberGroups) {
    check(kHostMemberStubs[at], g.params, "member group");
    at += g.stubs;
  }
  at = 0;
  for (const RunFigures &r : kRequestRuns) {
    // The first stub of a run is called at both ends of its own range, which tests blocks of
    // different sizes from the same stub. Where the two counts are equal it is sent twice.
    check(kHostRequestStubs[at], kHostRequestStubs[at].minParams, "request run, fewest");
    check(kHostRequestStubs[at], kHostRequestStubs[at].maxParams, "request run, most");
    at += r.stubs;
  }
}

TEST_F(HostTables, ComponentCallBlockBytes) {
  Bind();
  struct Case {
    int16_t what;
    uint8_t n;
    std::vector<uint8_t> header;
  };
  // The headers are worked out by hand: 258 with 16 parameters is 0, then 16 x 8 = 128, then
  // 0x0102 low byte first as 2, 1. 24585 is 0x6009 and gives 0x09, 0x60.
  const Case cases[] = {
      {4, 0, {0, 0, 4, 0}},        {-5, 0, {0, 0, 0xFB, 0xFF}},  {-3, 1, {0, 8, 0xFD, 0xFF}},
      {0, 3, {0, 24, 0, 0}},       {258, 16, {0, 128, 2, 1}},    {16, 9, {0, 72, 16, 0}},
      {31, 8, {0, 64, 31, 0}},     {525, 2, {0, 16, 0x0D, 2}},   {24585, 1, {0, 8, 0x09, 0x60}},
      {0, 0, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    // Each must be a member of the set.
    const HostComponentStubInfo *stub = nullptr;
    for (size_t i = 0; i < kHostMemberStubCount && !stub; ++i) {
      if (kHostMemberStubs[i].what == c.what && kHostMemberStubs[i].minParams == c.n) stub = &kHostMemberStubs[i];
    }
    ASSERT_NE(stub, nullptr) << c.what << ":" << int(c.n);
    std::vector<HostWord> params(c.n, 0);
    // Only the last parameter is set, so the byte found at its offset cannot come from another
    // one. With 9 parameters it begins at offset 72.
    if (c.n) params.back() = 0x0102030405060708ull;
    gCalls.clear();
    HostCallComponentStub(*stub, 1, params.data(), c.n);
    const std::vector<uint8_t> &b = gCalls.at(0).block;
    ASSERT_EQ(b.size(), 8u + 8u * c.n);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), c.header) << c.what;
    if (c.n) {
      EXPECT_EQ(b[8 + 8 * (c.n - 1)], 0x08);  // the last parameter at offset 8 x n
    }
  }
}

TEST_F(HostTables, ComponentCallsRefuseCountsOutsideTheStub) {
  Bind();
  const HostWord params[17] = {};
  const HostComponentStubInfo fixed = {7, 2, 2, 1, 1};
  const HostComponentStubInfo run = {5, 1, 3, 0, 1};
  // This stub's own range allows 17, yet a call with 17 is refused below: 16 parameters are the
  // most a block carries.
  const HostComponentStubInfo tooWide = {5, 0, 17, 0, 1};
  EXPECT_EQ(HostCallComponentStub(fixed, 1, params, 1), kHostStatus_BadEntryCall);
  EXPECT_EQ(HostCallComponentStub(fixed, 1, params, 3), kHostStatus_BadEntryCall);
  EXPECT_EQ(HostCallComponentStub(run, 1, params, 0), kHostStatus_BadEntryCall);
  EXPECT_EQ(HostCallComponentStub(run, 1, params, 4), kHostStatus_BadEntryCall);
  // The count of 1 is within the run's range here, so it is the null array that gets refused.
  EXPECT_EQ(HostCallComponentStub(run, 1, nullptr, 1), kHostStatus_BadEntryCall);
  EXPECT_EQ(HostCallComponentStub(tooWide, 1, params, 17), kHostStatus_BadEntryCall);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(HostCallComponentStub(run, 1, params, 1), 0);
  EXPECT_EQ(HostCallComponentStub(run, 1, params, 3), 0);
  EXPECT_EQ(gCalls.size(), 2u);
}

TEST_F(HostTables, TargetCanDoAndForwarding) {
  Bind();
  gAnswer = 0xFFFFFFFFu;
  EXPECT_EQ(HostComponentSetTarget(0xDE1E, 0x5E1F), 0xFFFFFFFFu);
  EXPECT_EQ(HostComponentCanDo(0xDE1E, 0xFFFFFFF5u), -1);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].words[0], 0xDE1Eu);
  EXPECT_EQ(gCalls[0].block, ExpectedBlock(-6, {0x5E1F}));
  // The request asked about fills its 8-byte word with zeros above it, F5 FF FF FF 00 00 00 00,
  // and is not sign-extended.
  EXPECT_EQ(gCalls[1].block, ExpectedBlock(-3, {0xFFFFFFF5u}));
  // Both are stubs of the set: -6 of run 7 and -3 of run 8, one parameter each.
  bool target = false, canDo = false;
  for (size_t i = 0; i < kHostRequestStubCount; ++i) {
    const HostComponentStubInfo &s = kHostRequestStubs[i];
    // Requests -6 and -3 each occur twice in the set, so the run number is part of the match.
    target |= s.what == -6 && s.group == 7 && s.minParams == 1 && s.maxParams == 1;
    canDo |= s.what == -3 && s.group == 8 && s.minParams == 1 && s.maxParams == 1;
  }
  EXPECT_TRUE(target);
  EXPECT_TRUE(canDo);

  ComponentParamBlock block{};
  gCalls.clear();
  // The block goes to the host by address just as the caller made it: the second word must be the
  // address of this very block.
  HostComponentCallEntry(0x1234, &block);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].words, (std::vector<HostWord>{0x1234, reinterpret_cast<HostWord>(&block)}));
}

TEST_F(HostTables, ComponentCallsAnswerFamilyOneWhileUnbound) {
  Unbindable();
  // The largest member count is 16 and the largest run bound 15, so this array is long enough for
  // each stub.
  HostWord params[16] = {};
  for (size_t i = 0; i < kHostMemberStubCount; ++i) {
    EXPECT_EQ(HostCallComponentStub(kHostMemberStubs[i], 1, params, kHostMemberStubs[i].minParams), 0x0001F7D1);
  }
  for (size_t i = 0; i < kHostRequestStubCount; ++i) {
    EXPECT_EQ(HostCallComponentStub(kHostRequestStubs[i], 1, params, kHostRequestStubs[i].maxParams), 0x0001F7D1);
  }
  EXPECT_EQ(HostComponentCanDo(1, 5), 0x0001F7D1);
}

}  // namespace
