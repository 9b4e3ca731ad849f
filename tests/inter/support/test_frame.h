// A picture record with pixels laid out as the frame pool lays them out.
#pragma once

#include <memory>

#include "codec/core/frame.h"
#include "tests/inter/support/test_picture.h"

namespace intertest {

struct TestFrame {
  std::unique_ptr<Frame> frame{new Frame()};
  std::unique_ptr<TestPicture> pic;
  TestFrame(int w, int h, uint32_t code, bool decoder) {
    pic.reset(new TestPicture(&frame->pixels, w, h, code, decoder));
  }
};

}  // namespace intertest
