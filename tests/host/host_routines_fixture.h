// A fixture for the host routines: the stubs bound to the built stand-in
// host library, loaded from the folder it was built into, its call log on,
// and at the end of every test nothing the stand-in handed out still alive.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/binding_slots.h"
#include "host/host_binding.h"
#include "host/host_loader.h"
#include "host/processor_fixed_routines.h"
#include "morvatine/morvatine_control.h"
#include "morvatine/morvatine_harness.h"

class HostRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    HostBinding_SetLibraryFolderForTest(MORVATINE_KVX_DIR);
    HostBinding_ResetForTest();
    HostQueryProcessorKind();  // loads and binds
    ASSERT_EQ(HostBinderHookSlot.load(), nullptr) << "the stand-in host is bound";
    const std::string path = std::string(MORVATINE_KVX_DIR) + "/Morvatine.kvx";
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto control = reinterpret_cast<const MorvatineControl *(*)()>(dlsym(module, kMorvatineControlQuery));
    auto harness = reinterpret_cast<const MorvatineHarness *(*)()>(dlsym(module, kMorvatineHarnessQuery));
    dlclose(module);
    ASSERT_TRUE(control && harness);
    control_ = control();
    host_ = harness();
    control_->resetForTest();
    control_->setCallLogging(1);
  }

  void TearDown() override {
    if (control_) {
      EXPECT_EQ(host_->liveObjects(), 0u) << "objects left alive";
      EXPECT_EQ(host_->liveHandles(), 0u) << "handles left alive";
      EXPECT_EQ(host_->liveBlocks(), 0u) << "blocks left alive";
      EXPECT_EQ(control_->livePixelBuffers(), 0u) << "pixel buffers left alive";
      control_->resetForTest();
    }
    HostBinding_ResetForTest();
    HostBinding_SetLibraryFolderForTest(nullptr);
  }

  // The selectors of the calls logged since the last clear, in order.
  std::vector<HostSelector> Calls() const {
    std::vector<HostSelector> selectors;
    for (size_t i = 0; i < control_->callLogCount(); ++i) {
      MorvatineCallRecord record{};
      control_->callLogGet(i, &record);
      selectors.push_back(record.selector);
    }
    return selectors;
  }

  MorvatineCallRecord Logged(size_t index) const {
    MorvatineCallRecord record{};
    control_->callLogGet(index, &record);
    return record;
  }

  MorvatineCallRecord Last() const { return Logged(control_->callLogCount() - 1); }

  void ClearLog() { control_->callLogClear(); }

  // Every slot back at its default, with a binder that binds nothing, so
  // that the stubs answer as before binding; the library stays loaded.
  static void Unbind() {
    HostBinderHookSlot.store(+[]() -> int16_t { return 0; });
    HostDispatcherSlot.store(static_cast<HostDispatcherEntry>(&HostUnboundDefault));
    HostCallComponentSlot.store(static_cast<HostCallComponentEntry>(&HostUnboundDefault));
    HostCallComponentWithStorageSlot.store(static_cast<HostCallComponentWithStorageEntry>(&HostUnboundDefault));
  }

  // Binds the stub layer again to the loaded stand-in, which now reports the
  // file version given, so that the version guard is worked out anew.
  void RebindWithHostVersion(uint32_t mostSignificant, uint32_t leastSignificant) {
    const std::string path = std::string(MORVATINE_KVX_DIR) + "/Morvatine.kvx";
    void *keep = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);  // the stand-in stays in the process
    ASSERT_NE(keep, nullptr);
    control_->setFileVersion(mostSignificant, leastSignificant);
    HostBinding_ResetForTest();
    HostQueryProcessorKind();
    dlclose(keep);
    ASSERT_EQ(HostBinderHookSlot.load(), nullptr) << "bound again";
    ClearLog();
  }

  const MorvatineControl *control_ = nullptr;
  const MorvatineHarness *host_ = nullptr;
};

constexpr uint32_t FourCC(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
         uint8_t(code[3]);
}
