// Requests to the component through the stand-in host: a compressor
// instance the host opened through the dispatcher, closed at the end.
#pragma once

#include "component/dispatch.h"
#include "host/component_manager_routines.h"
#include "tests/host/host_routines_fixture.h"

class ComponentThroughHost : public HostRoutines {
 protected:
  void TearDown() override {
    if (instance_ != 0) {
      EXPECT_EQ(HostComponentCallStub(-2, instance_, instance_), 0u);
      HostCloseComponent(instance_);
    }
    HostRoutines::TearDown();
  }

  // A compressor instance the host opened through the dispatcher.
  JVTCompGlob *OpenCompressor() {
    instance_ = host_->createComponentInstance(FourCC("imco"), FourCC("avc1"), FourCC("orlx"),
                                               &JVTCompComponentDispatch);
    EXPECT_EQ(HostComponentCallStub(-1, instance_, instance_), 0u);
    return static_cast<JVTCompGlob *>(host_->componentStorage(instance_));
  }

  bool LoggedSelector(HostSelector selector) const {
    for (HostSelector s : Calls())
      if (s == selector) return true;
    return false;
  }
  size_t CountSelector(HostSelector selector) const {
    size_t n = 0;
    for (HostSelector s : Calls()) n += s == selector;
    return n;
  }
  bool LoggedWithStorage() const {
    for (size_t i = 0; i < control_->callLogCount(); i++)
      if (Logged(i).entry == kMorvatineEntry_CallComponentFunctionWithStorage) return true;
    return false;
  }

  HostRef instance_ = 0;
};

