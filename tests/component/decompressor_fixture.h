// Decompressor tests through the stand-in host: a decompression session that
// plays the host.
#pragma once

#include <memory>
#include <vector>

#include "component/deco_glob.h"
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
