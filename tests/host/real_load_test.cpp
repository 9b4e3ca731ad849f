// One real load of the built stand-in host library from the folder it was
// built into, and calls through the stubs of every family reaching it with
// their selectors and arguments.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/binding_slots.h"
#include "host/host_binding.h"
#include "host/host_loader.h"
#include "host/pixel_buffer_routines.h"
#include "host/platform_routines.h"
#include "host/processor_fixed_routines.h"
#include "host/rect_routines.h"
#include "host/stub_kinds.h"
#include "morvatine/morvatine_control.h"
#include "platform/module_loader.h"
#include "platform/registry.h"

namespace {

// Gives each test a temporary folder and a registry file of its own, with the real library's
// folder as the second choice. Tests reach the library through the stubs and look behind them
// through its control table, which control_ holds only once a test has fetched it.
class HostRealLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix over the Xs, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/host_real_load_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    registry_ = folder_ + "/registry.txt";
    FILE *file = std::fopen(registry_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // The first choice names a folder that does not exist and is passed over.
    std::fprintf(file, "HKLM\\Software\\Orlix\\Morvatine|RZSysDir|%s/absent\n", folder_.c_str());
    std::fprintf(file, "HKLM\\Software\\Orlix\\Morvatine|Morvatine.kvx folder|%s\n", MORVATINE_KVX_DIR);
    std::fclose(file);
    PlatformRegistry_SetFileForTest(registry_.c_str());
    // Drops any binding an earlier test left, so that the first host call of this test has to bind
    // again.
    HostBinding_ResetForTest();
  }
  void TearDown() override {
    // Null in tests that never fetch the control table.
    if (control_) control_->resetForTest();
    HostBinding_ResetForTest();
    PlatformRegistry_SetFileForTest(nullptr);
    std::remove(registry_.c_str());
    // rmdir removes only an empty folder, so a test that plants a link here must remove it before
    // it ends.
    rmdir(folder_.c_str());
  }

  // The control table of the library the binding loaded (no new load).
  const MorvatineControl *Control() {
    const std::string path = std::string(MORVATINE_KVX_DIR) + "/Morvatine.kvx";
    // RTLD_NOLOAD yields a handle only if the library is already resident, so a null result shows
    // that the binding has not loaded it yet.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return nullptr;
    auto query = reinterpret_cast<const MorvatineControl *(*)()>(dlsym(module, kMorvatineControlQuery));
    // Returns the reference that the dlopen above took. The query below and the table it returns
    // then depend on the binding's own reference to keep the library mapped.
    dlclose(module);
    return query ? query() : nullptr;
  }

  // The last logged call, which must be of `selector`.
  MorvatineCallRecord Last(HostSelector selector) {
    MorvatineCallRecord record{};
    const size_t count = control_->callLogCount();
    EXPECT_GT(count, 0u);
    // With an empty log count - 1 would wrap around, so the zeroed record is returned instead and
    // the checks fail.
    if (count) control_->callLogGet(count - 1, &record);
    EXPECT_EQ(record.selector, selector);
    EXPECT_EQ(record.flags, 0u);
    return record;
  }

  std::string folder_, registry_;
  const MorvatineControl *control_ = nullptr;
};

// The path of the loaded host library, "" when none is loaded.
std::string LoadedHostLibrary() {
  // A length of 0 means that nothing was found, and the buffer is then not read.
  char path[kHostPathCapacity];
  return PlatformLoadedModulePath("Morvatine.kvx", path, sizeof path) ? path : "";
}

TEST_F(HostRealLoad, TheRegistryDoesNotChooseTheLibraryThatIsLoaded) {
  // A library of the same name in a folder that the registry names first.
  const std::string built = std::string(MORVATINE_KVX_DIR) + "/Morvatine.kvx";
  const std::string planted = folder_ + "/Morvatine.kvx";
  // The link gives the same library a second path, so either choice would load and serve calls,
  // and only the reported path tells which one was taken.
  ASSERT_EQ(symlink(built.c_str(), planted.c_str()), 0);
  // Opening with "w" discards the two values SetUp wrote, so both names now lead to the planted
  // folder.
  FILE *file = std::fopen(registry_.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fprintf(file, "HKLM\\Software\\Orlix\\Morvatine|RZSysDir|%s\n", folder_.c_str());
  std::fprintf(file, "HKLM\\Software\\Orlix\\Morvatine|Morvatine.kvx folder|%s\n", folder_.c_str());
  std::fclose(file);
  char found[kHostPathCapacity];
  ASSERT_EQ(GetHostFolder(found, sizeof found, nullptr), 1);
  EXPECT_EQ(std::string(found), folder_ + "/") << "the registry value is still read";
  // Looking up the folder loads nothing. The library found after the next call was therefore
  // loaded by that call.
  ASSERT_EQ(LoadedHostLibrary(), "");
  EXPECT_EQ(HostQueryProcessorKind(), 2u);
  EXPECT_EQ(LoadedHostLibrary(), built);
  HostBinding_ResetForTest();
  std::remove(planted.c_str());
}

TEST_F(HostRealLoad, ATestNamesItsOwnFolderThroughItsHook) {
  const std::string built = std::string(MORVATINE_KVX_DIR) + "/Morvatine.kvx";
  const std::string planted = folder_ + "/Morvatine.kvx";
  ASSERT_EQ(symlink(built.c_str(), planted.c_str()), 0);
  ASSERT_EQ(LoadedHostLibrary(), "");
  // Must come before the first host call, because that call binds and settles which path is
  // loaded.
  HostBinding_SetLibraryFolderForTest(folder_.c_str());
  EXPECT_EQ(HostQueryProcessorKind(), 2u);
  // The path is reported as it was given to the loader, with the link not resolved to its target.
  EXPECT_EQ(LoadedHostLibrary(), planted);
  HostBinding_ResetForTest();
  // TearDown does not clear this folder, and a later test would otherwise load from it.
  HostBinding_SetLibraryFolderForTest(nullptr);
  std::remove(planted.c_str());
}

TEST_F(HostRealLoad, StubsOfEveryFamilyReachTheStandInHost) {
  char found[kHostPathCapacity];
  ASSERT_EQ(GetHostFolder(found, sizeof found, nullptr), 1);
  // The first registry value names a missing folder, so the answer comes from the second, with a
  // '/' added.
  EXPECT_EQ(std::string(found), std::string(MORVATINE_KVX_DIR) + "/");
  ASSERT_EQ(Control(), nullptr) << "not loaded before the first host call";

  // The first call loads, binds and is served.
  EXPECT_EQ(HostQueryProcessorKind(), 2u);
  // The binder hook is empty once binding has succeeded.
  EXPECT_EQ(HostBinderHookSlot.load(), nullptr);
  EXPECT_EQ(HostRoutineAvailable(0), 1u) << "the stand-in answers 7.0.2.0";
  control_ = Control();
  ASSERT_NE(control_, nullptr);
  // Last() reads this log, so logging has to be on before the first stub it checks.
  control_->setCallLogging(1);

  // Family 0x34, on a 1920x1080 '2vuy' buffer and a planar one with alpha.
  const HostRef pb = control_->createPixelBuffer(1920, 1080, 0x32767579, 1);
  const HostRef planar = control_->createPixelBuffer(720, 486, 0x42475241, 2);
  ASSERT_NE(pb, 0u);
  EXPECT_EQ(WVPixelBufferLock(pb, 0), 0u);
  MorvatineCallRecord r = Last(kHostSelector_PixelBufferLock);
  // The arguments are addresses: first the slot for the result, then one for each parameter. The
  // log keeps the values found behind the last two in seen, because the addresses mean nothing
  // after the call.
  EXPECT_EQ(r.argCount, 3u);
  ASSERT_EQ(r.seenCount, 2u);
  EXPECT_EQ(r.seen[0], pb) << "the second address points at the buffer argument";
  EXPECT_EQ(r.seen[1], 0u) << "the third at the 64-bit flags";
  EXPECT_EQ(WVPixelBufferQueryWidth(pb), 1920u);
  EXPECT_EQ(Last(kHostSelector_PixelBufferQueryWidth).args[0], pb);
  EXPECT_EQ(WVPixelBufferQueryHeight(pb), 1080u);
  // Two bytes a pixel: 1920 * 2 = 3840.
  EXPECT_EQ(WVPixelBufferQueryRowBytes(pb), 3840u);
  EXPECT_NE(WVPixelBufferQueryBaseAddress(pb), 0u);
  EXPECT_EQ(WVPixelBufferQueryUnused(pb), 0x32767579u) << "the pixel format";
  Last(kHostSelector_PixelBufferQueryUnused);
  EXPECT_EQ(WVPixelBufferQueryUnused(planar), 0x42475241u);
  // The nines make a side that the host never wrote stand out from a written 0.
  uint32_t sides[4] = {9, 9, 9, 9};
  EXPECT_EQ(WVPixelBufferQueryExtendedPixels(pb, &sides[0], &sides[1], &sides[2], &sides[3]), 0u);
  r = Last(kHostSelector_PixelBufferQueryExtendedPixels);
  EXPECT_EQ(r.argCount, 5u);
  // The four out pointers follow the buffer, so the last of them is argument 4.
  EXPECT_EQ(r.args[4], reinterpret_cast<HostWord>(&sides[3]));
  EXPECT_EQ(sides[0], 0u);
  EXPECT_EQ(sides[1], 0u);
  EXPECT_EQ(sides[3], 8u);
  EXPECT_EQ(WVPixelBufferQueryPlaneWidth(planar, 1), 720u);
  r = Last(kHostSelector_PixelBufferQueryPlaneWidth);
  EXPECT_EQ(r.args[0], planar);
  EXPECT_EQ(r.args[1], 1u);
  EXPECT_EQ(WVPixelBufferQueryPlaneHeight(planar, 0), 486u);
  EXPECT_EQ(WVPixelBufferQueryPlaneRowBytes(planar, 1), 720u);
  EXPECT_NE(WVPixelBufferQueryPlaneBaseAddress(planar, 1), 0u);
  EXPECT_EQ(WVPixelBufferQueryPlaneWidth(planar, 2), 0u) << "no third plane";
  WVPixelBufferSetAttachment(pb, 0x11, 0x22, 1);
  r = Last(kHostSelector_PixelBufferSetAttachment);
  EXPECT_EQ(r.argCount, 4u);
  EXPECT_EQ(r.args[3], 1u);
  EXPECT_EQ(WVPixelBufferGetAttachment(pb, 0x11, 0), 0x22u);
  // A key that was never attached reads as 0.
  EXPECT_EQ(WVPixelBufferGetAttachment(pb, 0x33, 0), 0u);
  // This matches the single lock taken above, so the unlock after it has no lock left to release
  // and reports an error.
  EXPECT_EQ(WVPixelBufferUnlock(pb, 0), 0u);
  EXPECT_EQ(int16_t(WVPixelBufferUnlock(pb, 0)), -50) << "what the host wrote into the slot";

  // Family 0x10.
  EXPECT_EQ(HostFixedRatio(0x10000, 0x20000), 0x8000);
  r = Last(kHostSelector_FixedRatio);
  EXPECT_EQ(r.args[0], 0x10000u);
  EXPECT_EQ(r.args[1], 0x20000u);
  EXPECT_EQ(HostFixedToDouble(0x18000), 1.5);
  r = Last(kHostSelector_FixedToDouble);
  EXPECT_EQ(r.argCount, 2u);
  EXPECT_EQ(r.seen[0], 0x18000u);
  // -2.25 * 65536 = -147456, which is -0x24000.
  EXPECT_EQ(HostDoubleToFixed(-2.25), -0x24000);
  r = Last(kHostSelector_DoubleToFixed);
  double seen;
  // The log holds the raw bits of the double, so they are copied and not converted as a number.
  std::memcpy(&seen, &r.seen[0], sizeof seen);
  EXPECT_EQ(seen, -2.25) << "the second address points at the 8-byte double";

  // Family 0x1E.
  int16_t rect[4] = {};
  HostRectAssign(rect, 8, 4, 1912, 1076);
  r = Last(kHostSelector_RectAssign);
  EXPECT_EQ(r.args[0], reinterpret_cast<HostWord>(rect));
  // The rectangle's address takes argument 0, which moves each coordinate up by one: 1912, the
  // third, is argument 3.
  EXPECT_EQ(r.args[3], 1912u);
  EXPECT_EQ(rect[0], 8);
  EXPECT_EQ(rect[3], 1076);

  // The slot tail stubs.
  struct Storage {
    int calls;
  } storage{0};
  ComponentParamBlock block{};
  block.selector = -6;
  // The size counts bytes, not parameters.
  block.paramSize = 2 * sizeof(HostWord);
  block.params[0] = 0xAB;
  block.params[1] = 0xCD;
  const HostResult handled = HostCallComponentFunctionWithStorage(
      &storage, &block, [](void *glob, const HostWord *params) -> int32_t {
        // The handler captures nothing, so that it converts to a plain function pointer; its state
        // arrives through glob.
        ++static_cast<Storage *>(glob)->calls;
        return int32_t(params[0] + params[1]);
      });
  EXPECT_EQ(handled, 0xABu + 0xCDu);
  EXPECT_EQ(storage.calls, 1);
  // These entries carry no routine selector, so the record is told apart by its entry and Last()
  // does not apply.
  MorvatineCallRecord tail{};
  control_->callLogGet(control_->callLogCount() - 1, &tail);
  EXPECT_EQ(tail.entry, kMorvatineEntry_CallComponentFunctionWithStorage);
  EXPECT_EQ(tail.args[0], reinterpret_cast<HostWord>(&storage));
  // The selector -6 as an unsigned 16-bit value.
  EXPECT_EQ(tail.seen[0], 0xFFFAu);
  const HostWord componentArgs[2] = {0x1, 0x2};
  // A refused call is still logged, with the argument count as its second argument.
  EXPECT_EQ(HostCallComponent(componentArgs, 2), kMorvatineBadCall);
  control_->callLogGet(control_->callLogCount() - 1, &tail);
  EXPECT_EQ(tail.entry, kMorvatineEntry_CallComponent);
  EXPECT_EQ(tail.args[1], 2u);

  // Calls the stand-in cannot serve are answered and flagged, not run.
  EXPECT_EQ(HostCallRoutine(HostSelector(0x00340001)), kMorvatineBadCall);
  control_->callLogGet(control_->callLogCount() - 1, &tail);
  EXPECT_EQ(tail.flags, uint32_t(kMorvatineCall_UnknownRoutine));
  // The routine is known, but the call passes no buffer, so it is flagged for its arguments and
  // not as unknown.
  EXPECT_EQ(HostCallRoutine(kHostSelector_PixelBufferQueryWidth), kMorvatineBadCall);
  control_->callLogGet(control_->callLogCount() - 1, &tail);
  EXPECT_EQ(tail.flags, uint32_t(kMorvatineCall_BadArguments));

  // Family 0x1D, through the counted initialisation, last: the termination
  // gives the binding's module back and resets the slots.
  EXPECT_EQ(HostInit(3), 0);
  r = Last(kHostSelector_PlatformInitialize);
  EXPECT_EQ(r.args[0], 3u);
  EXPECT_EQ(HostPlatformIsInitialized(), 1u);
  Last(kHostSelector_PlatformIsInitialized);
  HostTerm();
  Last(kHostSelector_PlatformTerminate);
  // After termination the slot no longer points into the library.
  EXPECT_EQ(HostDispatcherSlot.load(), static_cast<HostDispatcherEntry>(&HostUnboundDefault));
  control_->disposePixelBuffer(pb);
  control_->disposePixelBuffer(planar);
  // Both buffers made above are gone, and no stub left another one behind.
  EXPECT_EQ(control_->livePixelBuffers(), 0u);
}

}  // namespace
