// Decompressor tests through the stand-in host: a decompression session that
// plays the host, or an instance opened through the dispatcher and driven
// request by request.
#pragma once

#include <memory>
#include <vector>

#include "component/avcc_record.h"
#include "component/deco_glob.h"
#include "component/dispatch.h"
#include "host/component_manager_routines.h"
#include "tests/component/support/deco_pictures.h"
#include "tests/host/host_routines_fixture.h"
#include "tools/hostrun/host/deco_session.h"

class DecompressorThroughHost : public HostRoutines {
 protected:
  void TearDown() override {
    session_.reset();
    HostRoutines::TearDown();
  }

  DecoSession &Session() {
    if (!session_) session_ = std::make_unique<DecoSession>(host_);
    return *session_;
  }
  JVTDecoGlob *Glob() { return static_cast<JVTDecoGlob *>(Session().instanceStorage()); }

  std::unique_ptr<DecoSession> session_;
};

constexpr int16_t kOpen = -1, kClose = -2, kRequestGamma = 0x28, kSourceGamma = 0x29, kPreflight = 0x200,
                  kInitialize = 0x201;

class DecompressorInstance : public DecompressorThroughHost {
 protected:
  void SetUp() override {
    DecompressorThroughHost::SetUp();
    instance_ = host_->createComponentInstance(FourCC("imdc"), FourCC("avc1"), FourCC("orlx"),
                                               &JVTDecoComponentDispatch);
    ASSERT_EQ(Call(kOpen, instance_), 0);
    glob_ = static_cast<JVTDecoGlob *>(host_->componentStorage(instance_));
    ASSERT_NE(glob_, nullptr);
  }
  void TearDown() override {
    if (instance_ != 0) {
      EXPECT_EQ(Call(kClose, instance_), 0);
      HostCloseComponent(instance_);
    }
    for (HostRef d : descriptions_) host_->disposeHandle(d);
    DecompressorThroughHost::TearDown();
  }

  template <class... A>
  int32_t Call(int16_t selector, A... args) {
    return int32_t(HostComponentCallStub(selector, instance_, args...));
  }

  HostRef Description(const std::vector<uint8_t> &avcC, int16_t width, int16_t height) {
    const HostRef d = host_->createImageDescription(width, height);
    descriptions_.push_back(d);
    if (!avcC.empty()) host_->addExtension(d, kExtension_avcC, avcC.data(), avcC.size());
    return d;
  }

  int32_t Preflight(HostRef description) {
    params_ = DecoDecompressParams{};
    caps_ = DecoCapabilities{};
    params_.imageDescription = description;
    params_.capabilities = &caps_;
    return Call(kPreflight, &params_);
  }

  HostRef instance_ = 0;
  JVTDecoGlob *glob_ = nullptr;
  std::vector<HostRef> descriptions_;
  DecoDecompressParams params_{};
  DecoCapabilities caps_{};
};

