/*
 * Exercises the binding of the host library through a fake loader: entry points are looked up on
 * the first routine call, and the outcome is read from the three entry slots, the binder hook and
 * the counters in gFake. Calls made while the library or an entry is absent must return an unbound
 * code and leave the slots at their defaults, so that a later call can try again. Further tests
 * cover the version guard, counted initialisation and termination, and the folder searches.
 * Binding state and gFake are process-wide, so the fixture resets both around each test, and loops
 * that need a fresh start repeat that reset.
 */
#include "host/host_binding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/binding_slots.h"
#include "host/pixel_buffer_routines.h"
#include "host/platform_routines.h"
#include "host/processor_fixed_routines.h"
#include "host/rect_routines.h"
#include "host/stub_kinds.h"
#include "tests/host/support/fake_host.h"

namespace {

class HostBinding : public ::testing::Test {
 protected:
  // The fake loader goes in before the binding is reset, so the reset does not work through the
  // real one. gFake is cleared last, which wipes whatever the reset itself may have recorded.
  void SetUp() override {
    HostBinding_SetLoaderForTest(&kFakeLoader);
    HostBinding_ResetForTest();
    gFake.Reset();
  }
  // Undone in the opposite order: the binding is reset while the fake loader is still installed,
  // and then the loader is taken away.
  void TearDown() override {
    HostBinding_ResetForTest();
    HostBinding_SetLoaderForTest(nullptr);
  }
  // Asks for both signs of success, because a cleared hook alone would not show a slot left at its
  // default.
  static bool Bound() {
    return HostBinderHookSlot.load() == nullptr && !AnyDefault();
  }
  static bool AnyDefault() {
    return HostDispatcherSlot.load() == static_cast<HostDispatcherEntry>(&HostUnboundDefault) ||
           HostCallComponentSlot.load() == static_cast<HostCallComponentEntry>(&HostUnboundDefault) ||
           HostCallComponentWithStorageSlot.load() == static_cast<HostCallComponentWithStorageEntry>(&HostUnboundDefault);
  }
  // Not the opposite of AnyDefault(). With one slot bound and two at their defaults, both Bound()
  // and AllDefault() are false, so a half-finished binding fails either check.
  static bool AllDefault() {
    return HostDispatcherSlot.load() == static_cast<HostDispatcherEntry>(&HostUnboundDefault) &&
           HostCallComponentSlot.load() == static_cast<HostCallComponentEntry>(&HostUnboundDefault) &&
           HostCallComponentWithStorageSlot.load() == static_cast<HostCallComponentWithStorageEntry>(&HostUnboundDefault);
  }
};

// One routine of every family the stubs serve, called through its stub.
struct FamilyCase {
  const char *name;
  HostSelector selector;
  // A plain function pointer, which the captureless lambdas below convert to, so routines with
  // different signatures fit one table.
  HostResult (*call)();
};

const FamilyCase kFamilies[] = {
    {"pixel buffers 0x34", kHostSelector_PixelBufferQueryWidth,
     [] { return HostResult(WVPixelBufferQueryWidth(0x1234)); }},
    {"processor kind 0x31", kHostSelector_QueryProcessorKind, [] { return HostResult(HostQueryProcessorKind()); }},
    {"fixed point 0x10", kHostSelector_FixedRatio, [] { return HostResult(uint32_t(HostFixedRatio(1, 2))); }},
    {"platform 0x1D", kHostSelector_PlatformTerminate,
     [] { return HostCallRoutine(kHostSelector_PlatformTerminate); }},
    {"rectangles 0x1E", kHostSelector_RectAssign, [] {
       int16_t rect[4] = {};
       return HostResult(HostRectAssign(rect, 1, 2, 3, 4));
     }},
};

TEST_F(HostBinding, WithoutTheLibraryEveryFamilyAnswersUnboundAndEveryCallRetries) {
  gFake.libraryPresent = false;
  int attempts = 0;
  for (const FamilyCase &c : kFamilies) {
    SCOPED_TRACE(c.name);
    const HostResult answer = c.call();
    // The unbound answer carries the family in its high half and 0xF7D1 in its low half. The pixel
    // buffer row gives 0x0034F7D1, and its low half read as a signed 16-bit status is 63441 -
    // 65536 = -2095.
    EXPECT_EQ(uint32_t(answer), (HostFamilyOf(c.selector) << 16) | 0xF7D1u);
    EXPECT_EQ(int16_t(answer), -2095);
    // Compared with the count after the previous call, not with a fixed number, so it holds even
    // if one call makes several attempts.
    EXPECT_GT(int(gFake.loadAttempts.size()), attempts) << "each call tries to load again";
    attempts = int(gFake.loadAttempts.size());
    EXPECT_EQ(HostBinderHookSlot.load(), &LazyBindHost);
    EXPECT_TRUE(AllDefault());
  }
  EXPECT_TRUE(gFake.dispatches.empty());
}

TEST_F(HostBinding, TheTwoSelectorsWithAnEmptyHighHalfAnswerZeroThere) {
  gFake.libraryPresent = false;
  // Both selectors have zero in their high half, so no family number shows up in the answer and
  // 0xF7D1 stands alone.
  EXPECT_EQ(HostCallRoutine(HostSelector(0x0000FFE6)), 0x0000F7D1u);
  EXPECT_EQ(HostCallRoutine(HostSelector(0x0000FFE5)), 0x0000F7D1u);
  gFake.libraryPresent = true;
  HostCallRoutine(HostSelector(0x0000FFE6));
  // The last dispatch is examined because binding may put a platform check in front of the call
  // itself.
  ASSERT_FALSE(gFake.dispatches.empty());
  EXPECT_EQ(gFake.dispatches.back().selector, 0x0000FFE6u) << "handed to the host unchanged";
}

TEST_F(HostBinding, UnboundWrappersAndTailStubsAnswerDefinedValuesWithoutTheHost) {
  gFake.libraryPresent = false;
  EXPECT_EQ(WVPixelBufferLock(0x99, 0), 0x0034F7D1u) << "the slot holds the unbound answer";
  EXPECT_EQ(uint32_t(HostDoubleToFixed(1.5)), 0x0010F7D1u);
  // A floating-point result does not carry the unbound code; the caller sees 0.0.
  EXPECT_EQ(HostFixedToDouble(0x18000), 0.0);
  // Filled with 9, a value that is not among the arguments, so any write by the unbound stub would
  // show.
  int16_t rect[4] = {9, 9, 9, 9};
  HostRectAssign(rect, 1, 2, 3, 4);
  EXPECT_EQ(rect[0], 9);
  EXPECT_EQ(rect[3], 9);
  ComponentParamBlock block{};
  // Static because the handler below has to be a captureless lambda to become a function pointer,
  // and such a lambda can still reach a static. It is cleared in a separate statement since a
  // static is initialised once, even if the test is repeated in one process.
  static bool handlerRan;
  handlerRan = false;
  const HostResult tail = HostCallComponentFunctionWithStorage(
      nullptr, &block, [](void *, const HostWord *) -> int32_t { return handlerRan = true; });
  // No selector is passed to the two component entries, so their unbound answer has an empty high
  // half.
  EXPECT_EQ(tail, 0xF7D1u);
  EXPECT_FALSE(handlerRan);
  EXPECT_EQ(HostCallComponent(nullptr, 0), 0xF7D1u);
}

TEST_F(HostBinding, TheFirstCallBindsAndIsServedByTheHostLaterCallsDoNotBind) {
  EXPECT_EQ(HostCallRoutine(kHostSelector_PixelBufferQueryWidth, HostWord(0x55)),
            FakeAnswer(kHostSelector_PixelBufferQueryWidth));
  EXPECT_TRUE(Bound());
  EXPECT_EQ(gFake.loads, 1);
  // Lookup order is part of what is checked: the dispatcher comes last.
  const std::vector<std::string> order = {"_CallComponentFunctionWithStorage", "_CallComponent",
                                          "theMorvatineDispatcher"};
  EXPECT_EQ(gFake.lookups, order);
  EXPECT_EQ(WVPixelBufferQueryHeight(0x55), uint32_t(FakeAnswer(kHostSelector_PixelBufferQueryHeight)));
  EXPECT_EQ(gFake.loads, 1);
  // Still three after a second routine, so the height call went through the slots that the width
  // call had filled.
  EXPECT_EQ(gFake.lookups.size(), 3u);
  // The version guard allowed the platform check: one call of it, first.
  ASSERT_EQ(gFake.dispatches.size(), 3u);
  EXPECT_EQ(gFake.dispatches[0].selector, kHostSelector_PlatformIsInitialized);
  // Index 1 is the width call that triggered the binding, passed on with its argument intact.
  // Index 2 is the height call.
  EXPECT_EQ(gFake.dispatches[1].args, std::vector<HostWord>{0x55});
}

TEST_F(HostBinding, AMissingEntryPointBindsNothingAndTheNextCallTriesAgain) {
  const char *const names[3] = {"_CallComponentFunctionWithStorage", "_CallComponent", "theMorvatineDispatcher"};
  // Each round takes away one entry, with the index into lacks following the lookup order in
  // names. A full reset between rounds keeps a binding made at the end of one round from serving
  // the next.
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(names[missing]);
    HostBinding_ResetForTest();
    gFake.Reset();
    gFake.lacks[missing] = true;
    // Set to 1 but never consulted: the dispatches list stays empty, so the fake host did not
    // answer the platform check.
    gFake.isInitializedAnswer = 1;
    const HostResult answer = WVPixelBufferQueryWidth(7);
    EXPECT_EQ(answer, 0x0034F7D1u);
    EXPECT_TRUE(AllDefault());
    EXPECT_EQ(HostBinderHookSlot.load(), &LazyBindHost);
    EXPECT_EQ(gFake.lookups.back(), names[missing]) << "the lookup stops at the missing name";
    EXPECT_TRUE(gFake.dispatches.empty());
    // The platform check was answered by the default (non-zero low byte):
    // the library, into which no slot points, was given back.
    EXPECT_EQ(gFake.loads, 1);
    EXPECT_EQ(gFake.frees, 1);
    WVPixelBufferQueryWidth(7);
    EXPECT_EQ(gFake.loads, 2) << "the next call loads anew";
    // Nothing is reset here. The binding has to recover from the state its own two failures left
    // behind.
    gFake.lacks[missing] = false;
    EXPECT_EQ(WVPixelBufferQueryWidth(7), uint32_t(FakeAnswer(kHostSelector_PixelBufferQueryWidth)));
    EXPECT_TRUE(Bound());
  }
}

TEST_F(HostBinding, BindHostEntryPointsReportsTheMissingEntryAndChangesNoSlot) {
  gFake.lacks[2] = true;
  gFake.versionMs = 0x00070000;
  gFake.versionLs = 0x00010000;  // 7.0.1.0: the platform check is skipped
  // Goes first so that the lazy binder has dealt with the library before BindHostEntryPoints() is
  // called directly. The -2094 below is the status for a missing entry point, as opposed to -2093
  // for a library that cannot be loaded.
  WVPixelBufferQueryWidth(1);
  EXPECT_EQ(BindHostEntryPoints(), -2094);
  EXPECT_TRUE(AllDefault());
  EXPECT_EQ(HostBinderHookSlot.load(), &LazyBindHost);
  gFake.lacks[2] = false;
  EXPECT_EQ(BindHostEntryPoints(), 0);
  EXPECT_TRUE(Bound());
}

// The packed form and the verdict are listed separately because packing loses bits, so one cannot
// be worked out from the other.
struct VersionCase {
  uint32_t ms, ls;
  uint32_t packed;
  bool sufficient;
};

TEST(HostVersion, PackingAndTheGuardsTest) {
  const VersionCase cases[] = {
      {0x00070000, 0x00020000, 0x07000200, true},   // 7.0.2.0, the threshold
      {0x00070000, 0x00010000, 0x07000100, false},  // 7.0.1.0
      {0x00070000, 0x000100FF, 0x070001FF, false},  // 7.0.1.255
      {0x00070000, 0x00011234, 0x07000134, false},  // 7.0.1.4660
      {0x00060005, 0x00020000, 0x06050200, false},  // 6.5.2.0
      {0x00070001, 0x00000000, 0x07010000, true},   // 7.1.0.0
      {0x00070000, 0x01020000, 0x07000200, true},   // 7.0.258.0 packs as 7.0.2.0
      {0x00070100, 0x00000000, 0x07000000, true},   // 7.256.0.0: packs low, still newer
      {0x01000000, 0x00000000, 0x00000000, true},   // 256.0.0.0
      {0x00000000, 0x00000000, 0x00000000, false},  // no version
  };
  for (const VersionCase &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ms << " " << c.ls);
    EXPECT_EQ(HostPackVersion(c.ms, c.ls), c.packed);
    EXPECT_EQ(HostVersionIsSufficient(c.ms, c.ls), c.sufficient);
  }
}

TEST_F(HostBinding, TheGuardIsWorkedOutOnceAndCached) {
  struct Case {
    uint32_t ms, ls;
    bool hidesFileName;
    uint32_t answer;
  };
  const Case cases[] = {
      {0x00070000, 0x00010005, false, 0}, {0x00070000, 0x00020000, false, 1}, {0, 0, false, 0},
      {0x00070000, 0x00020000, true, 0},  // no path, no version: cached as insufficient
  };
  for (const Case &c : cases) {
    HostBinding_ResetForTest();
    gFake.Reset();
    gFake.versionMs = c.ms;
    gFake.versionLs = c.ls;
    gFake.hidesFileName = c.hidesFileName;
    EXPECT_EQ(HostRoutineAvailable(0x00320222), c.answer);
    EXPECT_EQ(gFake.loads, 1) << "loaded for the check";
    EXPECT_EQ(gFake.frees, 1) << "and given back";
    // Raised to major version 9 after the first answer. If the guard worked the version out again,
    // the refused rows would turn to 1; for the row already at 1, the unchanged versionReads is
    // the proof.
    gFake.versionMs = 0x00090000;
    EXPECT_EQ(HostRoutineAvailable(0x00320222), c.answer);
    // With the file name hidden there is no path to read a version from, so the count stays at 0
    // and the refusal is cached all the same.
    EXPECT_EQ(gFake.versionReads, c.hidesFileName ? 0 : 1);
    EXPECT_EQ(gFake.loads, 1);
  }
}

TEST_F(HostBinding, WrappersHandTheHostTheAddressesOfTheirArguments) {
  // An 8-byte argument between two 32-bit ones: three addresses, each at its
  // own argument.
  const int32_t first = 11;
  const int64_t wide = 0x123456789ALL;
  const int32_t last = 13;
  // The arguments must travel by reference down to the dispatcher. A copy made on the way would
  // have another address and fail the comparisons below.
  HostCallArgumentPointers(0x00340046, first, wide, last);
  ASSERT_FALSE(gFake.dispatches.empty());
  const FakeDispatch &call = gFake.dispatches.back();
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_EQ(call.args[0], reinterpret_cast<HostWord>(&first));
  EXPECT_EQ(call.args[1], reinterpret_cast<HostWord>(&wide));
  EXPECT_EQ(call.args[2], reinterpret_cast<HostWord>(&last));
  // A result wrapper puts its slot first and returns what the host wrote.
  EXPECT_EQ(WVPixelBufferLock(0x42, 0), 0x77u);
  // Two arguments plus the result slot in front of them make three.
  EXPECT_EQ(gFake.dispatches.back().args.size(), 3u);
}

TEST_F(HostBinding, TheGuardIsNotCachedWhileTheLibraryCannotBeLoaded) {
  gFake.libraryPresent = false;
  EXPECT_EQ(HostRoutineAvailable(0), 0u);
  gFake.libraryPresent = true;
  EXPECT_EQ(HostRoutineAvailable(0), 1u);
  // One read in total: the failed attempt read no version and stored no verdict, which is why the
  // second query could answer 1.
  EXPECT_EQ(gFake.versionReads, 1);
}

TEST_F(HostBinding, AGuardedStubThatIsRefusedNeverReachesTheHost) {
  gFake.versionLs = 0x00010000;  // 7.0.1.0
  // The second argument is what a refused call returns: 0 here, and the address of the fallback
  // slot in the next call.
  const HostResult refusedKey = HostCallGuarded(0x00320222, 0, HostWord(0x1));
  EXPECT_EQ(refusedKey, 0u);
  const HostResult fallback = HostCallGuarded(0x0032028A, reinterpret_cast<HostWord>(HostGuardFallbackSlot), 0);
  EXPECT_EQ(fallback, reinterpret_cast<HostWord>(HostGuardFallbackSlot));
  // A caller that follows the returned pointer reads zero.
  EXPECT_EQ(*HostGuardFallbackSlot, 0u);
  EXPECT_TRUE(Bound()) << "the hook ran first";
  EXPECT_TRUE(gFake.dispatches.empty()) << "not even the platform check";
  EXPECT_EQ(gFake.frees, 0) << "a library the binder loaded stays loaded";
}

TEST_F(HostBinding, AGuardedStubThatIsAdmittedCallsTheHost) {
  // The fixture's default version passes the guard, so the host's answer comes back instead of the
  // 0 given as fallback.
  EXPECT_EQ(HostCallGuarded(0x00320222, 0, HostWord(0x1)), FakeAnswer(0x00320222));
}

// What the binder does with its own load after the platform check.
struct PlatformCheckCase {
  const char *name;
  HostResult isInitialized;
  bool heldElsewhere;
  int frees;
};

TEST_F(HostBinding, TheBinderGivesItsLoadBackOnlyWhenAnotherHolderKeepsTheLibrary) {
  // A load is given back when two things hold together: the platform reports itself initialised,
  // and the process already had the library. The initialised flag is the low byte of the answer,
  // so 0x100 reads as 0 and nothing is freed although the library is held elsewhere.
  const PlatformCheckCase cases[] = {
      {"not initialised", 0, false, 0},
      {"0x100 counts as 0", 0x100, true, 0},
      {"initialised, only our load", 1, false, 0},
      {"initialised, held by the process", 1, true, 1},
  };
  for (const PlatformCheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    HostBinding_ResetForTest();
    gFake.Reset();
    gFake.isInitializedAnswer = c.isInitialized;
    if (c.heldElsewhere) gFake.loadedInProcess = gFake.libraryPath;
    HostQueryProcessorKind();
    EXPECT_TRUE(Bound());
    EXPECT_EQ(gFake.frees, c.frees);
    EXPECT_EQ(gFake.DispatchCount(kHostSelector_PlatformIsInitialized), 1);
    // Called again after the possible free, to show that the slots still lead to the host once the
    // binder's own load is gone.
    HostQueryProcessorKind();
    EXPECT_EQ(gFake.DispatchCount(kHostSelector_QueryProcessorKind), 2) << "the slots stay bound";
  }
}

TEST_F(HostBinding, ResetRebindsFromTheKnownModuleWithoutLoading) {
  HostQueryProcessorKind();
  // Differs from the reset in the fixture: the hook becomes BindHostEntryPoints and not
  // LazyBindHost, so the next call looks the entries up again without going through a load.
  ResetHostBinding();
  EXPECT_TRUE(AllDefault());
  EXPECT_EQ(HostBinderHookSlot.load(), &BindHostEntryPoints);
  EXPECT_EQ(HostQueryProcessorKind(), uint32_t(FakeAnswer(kHostSelector_QueryProcessorKind)));
  EXPECT_EQ(gFake.loads, 1);
  // Three lookups for the first binding and three for the second, against a single load.
  EXPECT_EQ(gFake.lookups.size(), 6u);
}

TEST_F(HostBinding, InitAndTermAreCounted) {
  EXPECT_EQ(HostInit(0x5), 0);
  EXPECT_EQ(HostInit(0x5), 0);
  EXPECT_EQ(gFake.DispatchCount(kHostSelector_PlatformInitialize), 1);
  // Index 0 is the initialise call itself, so no platform check was dispatched ahead of it on this
  // path.
  EXPECT_EQ(gFake.dispatches[0].args, std::vector<HostWord>{0x5});
  // Takes the count from 2 to 1, so the binding stays. The next HostTerm() takes it to 0, which
  // terminates the platform, frees the library and puts the slots back.
  HostTerm();
  EXPECT_TRUE(Bound());
  EXPECT_EQ(gFake.DispatchCount(kHostSelector_PlatformTerminate), 0);
  HostTerm();
  EXPECT_EQ(gFake.DispatchCount(kHostSelector_PlatformTerminate), 1);
  EXPECT_TRUE(AllDefault());
  EXPECT_EQ(HostBinderHookSlot.load(), &BindHostEntryPoints);
  EXPECT_EQ(gFake.frees, gFake.loads);
  HostTerm();  // without a matching init: nothing
  EXPECT_EQ(gFake.DispatchCount(kHostSelector_PlatformTerminate), 1);
  // If the extra HostTerm() had taken the count to -1, this call would raise it to 0 and not count
  // as a first use. The second initialise dispatch shows that it did.
  EXPECT_EQ(HostInit(0), 0) << "the count went back to 0, not below";
  EXPECT_EQ(gFake.DispatchCount(kHostSelector_PlatformInitialize), 2);
}

TEST_F(HostBinding, AFailedInitGivesTheLibraryBackAndResetsTheBinding) {
  struct Case {
    const char *name;
    bool present;
    // Index into gFake.lacks, in lookup order; -1 means that no entry is missing.
    int missing;
    // A status is taken from the low 16 bits. The refusing row answers 0xFFFFFF94, whose low half
    // 0xFF94 is -108.
    HostResult initializeAnswer;
    int16_t status;
  };
  const Case cases[] = {
      {"library not loadable", false, -1, 0, -2093},
      {"entry point missing", true, 1, 0, -2094},
      {"platform refuses", true, -1, 0xFFFF0000u | uint16_t(-108), -108},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostBinding_ResetForTest();
    gFake.Reset();
    gFake.libraryPresent = c.present;
    if (c.missing >= 0) gFake.lacks[c.missing] = true;
    gFake.initializeAnswer = c.initializeAnswer;
    EXPECT_EQ(HostInit(0), c.status);
    EXPECT_TRUE(AllDefault());
    EXPECT_EQ(HostBinderHookSlot.load(), &BindHostEntryPoints);
    EXPECT_EQ(gFake.frees, gFake.loads);
    // A failed HostInit() must leave the use count at 0, so this call finds nothing to terminate.
    HostTerm();
    EXPECT_EQ(gFake.DispatchCount(kHostSelector_PlatformTerminate), 0) << "nothing was counted";
  }
}

// The folder search, from the first choice to the last.
struct FolderCase {
  const char *name;
  const char *loadedInProcess;
  const char *sysDir;
  const char *kvxFolder;
  const char *systemFolder;
  const char *expected;  // "" when none
};

TEST_F(HostBinding, TheHostFolderIsTheFirstChoiceThatExists) {
  const FolderCase cases[] = {
      {"the library already in the process", "/in/process/Morvatine.kvx", "/a", "/b", "/sys/", "/in/process/"},
      {"RZSysDir", "", "/a", "/b", "/sys/", "/a/"},
      {"RZSysDir missing: the second value", "", "/missing", "/b", "/sys/", "/b/"},
      {"relative values are passed over", "", "a", "./b", "/sys/", "/sys/"},
      {"the system folder", "", "", "", "/sys/", "/sys/"},
      {"a process path that is not absolute", "Morvatine.kvx", "", "", "/sys/", "/sys/"},
      {"nothing", "", "", "", "/nosys/", ""},
  };
  for (const FolderCase &c : cases) {
    SCOPED_TRACE(c.name);
    gFake.Reset();
    gFake.loadedInProcess = c.loadedInProcess;
    gFake.registry.clear();
    // An empty string in a row stands for a value that is absent from the registry, so it is not
    // stored at all.
    if (*c.sysDir) gFake.registry["RZSysDir"] = c.sysDir;
    if (*c.kvxFolder) gFake.registry["Morvatine.kvx folder"] = c.kvxFolder;
    gFake.systemFolder = c.systemFolder;
    // The relative names "a" and "./b" are listed as existing, so their rows show that they are
    // passed over for being relative and not for being absent. "/in/process" is not listed and
    // still wins: the folder of a library already in the process is accepted without that check.
    gFake.folders = {"/a", "/b", "/sys", "a", "./b"};
    char buffer[256];
    // Starts at 7 so that the 0 expected below must have been written, whether or not a folder was
    // found.
    uint32_t out = 7;
    EXPECT_EQ(GetHostFolder(buffer, sizeof buffer, &out), *c.expected ? 1 : 0);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(out, 0u);
  }
  EXPECT_EQ(GetHostFolder(nullptr, 10, nullptr), 0);
  // "/a/" needs four bytes with its terminator, one more than there is. The system folder is
  // emptied as well, so no later choice can stand in.
  char small[3];
  gFake.registry["RZSysDir"] = "/a";
  gFake.systemFolder = "";
  EXPECT_EQ(GetHostFolder(small, sizeof small, nullptr), 0) << "a folder that does not fit is not cut";
  EXPECT_STREQ(small, "");
}

TEST_F(HostBinding, TheExtensionFolder) {
  char buffer[256];
  // "/ext" is missing from the folders that exist, so RZExtDir is taken without an existence
  // check.
  gFake.registry = {{"RZSysDir", "/a"}, {"RZExtDir", "/ext"}};
  gFake.folders = {"/a", "/sys"};
  // The return value is the length without the terminator, counting the separator that is added:
  // "/ext" becomes "/ext/", which is 5.
  EXPECT_EQ(GetHostExtensionFolder(buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "/ext/") << "RZExtDir always wins";
  gFake.registry = {{"RZSysDir", "/a"}};
  EXPECT_EQ(GetHostExtensionFolder(buffer, sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "/a/");
  gFake.registry.clear();
  gFake.systemFolder = "/sys";
  // The system folder gains its missing separator before the subfolder is appended: 5 for "/sys/",
  // 9 for the name and 1 for the closing separator make 15.
  EXPECT_EQ(GetHostExtensionFolder(buffer, sizeof buffer), 15u);
  EXPECT_STREQ(buffer, "/sys/Morvatine/") << "below the system folder";
  gFake.folders.clear();
  EXPECT_EQ(GetHostExtensionFolder(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
}

TEST_F(HostBinding, TheComponentsAndInstallFolders) {
  char buffer[256];
  gFake.systemFolder = "/sys/";
  EXPECT_EQ(GetHostComponentsFolder(buffer, sizeof buffer), 15u);
  EXPECT_STREQ(buffer, "/sys/Morvatine/");
  gFake.registry["RZComponentsDir"] = "/comp";
  gFake.registry["InstallDir"] = "/inst/";
  EXPECT_EQ(GetHostComponentsFolder(buffer, sizeof buffer), 6u);
  EXPECT_STREQ(buffer, "/comp/");
  // "/inst/" already ends in a separator and gets no second one, while "/comp" above gains one;
  // both come to 6.
  EXPECT_EQ(GetHostInstallDir(buffer, sizeof buffer), 6u);
  EXPECT_STREQ(buffer, "/inst/");
  // The buffer still holds "/inst/" from the call before, so the empty string shows that an absent
  // value clears it.
  ReadRegistryString("Software\\Orlix\\Morvatine", "absent", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
}

TEST_F(HostBinding, TheLibraryIsLoadedOnlyFromItsFixedFolderOrWhereItAlreadyIs) {
  // The registry's folders name where the host keeps its files; they never
  // choose the library that is loaded and run.
  gFake.registry = {{"RZSysDir", "/a"}, {"Morvatine.kvx folder", "/b"}, {"RZExtDir", "/c"}};
  // The registry's folders all exist here, so they are not ignored merely for being absent.
  gFake.folders = {"/a", "/b", "/c", "/fake/host"};
  struct Case {
    const char *name;
    std::string loadedInProcess, fixedFolder;
    std::vector<std::string> attempts;
  };
  const Case cases[] = {
      {"the fixed folder", "", "/fake/host", {"/fake/host/Morvatine.kvx"}},
      {"the fixed folder with its separator", "", "/fake/host/", {"/fake/host/Morvatine.kvx"}},
      {"already in the process", "/fake/host/Morvatine.kvx", "/elsewhere", {"/fake/host/Morvatine.kvx"}},
      {"no fixed folder", "", "", {}},
      {"a relative fixed folder", "", "fake/host", {}},
      {"not in the fixed folder", "", "/a", {"/a/Morvatine.kvx"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gFake.loadAttempts.clear();
    gFake.loadedInProcess = c.loadedInProcess;
    gFake.libraryFolder = c.fixedFolder;
    // A load succeeds when the last path tried is the one where the fake keeps its library. The
    // "/a" row makes an attempt and fails; the rows with a missing or relative fixed folder make
    // none.
    const bool found = !c.attempts.empty() && c.attempts.back() == gFake.libraryPath;
    EXPECT_EQ(LoadHostLibrary("Morvatine.kvx") != nullptr, found);
    EXPECT_EQ(gFake.loadAttempts, c.attempts);
  }
  gFake.libraryFolder = "/fake/host";
  gFake.loadAttempts.clear();
  // Refused before any attempt, even though the fixed folder is usable again at this point.
  EXPECT_EQ(LoadHostLibrary("../Morvatine.kvx"), nullptr) << "a plain file name only";
  EXPECT_TRUE(gFake.loadAttempts.empty());
}

TEST_F(HostBinding, AFileWithoutVersionLeavesBothWordsZero) {
  // Non-zero to begin with, so the zeros below must have been written by the failed read.
  uint32_t ms = 5, ls = 5;
  HostReadFileVersion("/no/such/file", &ms, &ls);
  EXPECT_EQ(ms, 0u);
  EXPECT_EQ(ls, 0u);
  // Either output may be null; the other word is still filled in.
  HostReadFileVersion(gFake.libraryPath.c_str(), nullptr, &ls);
  EXPECT_EQ(ls, 0x00020000u);
}

}  // namespace
