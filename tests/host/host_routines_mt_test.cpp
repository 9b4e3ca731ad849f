// Host threads calling the stand-in's object model at once: objects,
// handles and blocks made and given up on several threads, nothing left.
#include <thread>

#include "host/foundation_routines.h"
#include "host/memory_routines.h"
#include "tests/host/host_routines_fixture.h"

namespace {

TEST_F(HostRoutines, ObjectsHandlesAndBlocksFromSeveralThreads) {
  auto work = [](int seed) {
    for (int i = 0; i < 200; ++i) {
      const int32_t value = seed * 1000 + i;
      const HostRef dictionary = WBDictionaryCreateMutable(0, 0, nullptr, nullptr);
      const HostRef number = WBNumberCreate(0, kWBNumberType_Int32, &value);
      WBDictionarySetValue(dictionary, WBMakeConstantKey("Width"), number);
      WBRelease(number);
      const HostRef handle = HostNewHandle(64, 0);
      void *block = HostAllocBlock(32);
      HostCopyBytes(&value, HostHandleData(handle), sizeof value);
      HostCopyBytes(&value, block, sizeof value);
      HostFreeBlock(block);
      HostDisposeHandle(handle);
      WBRelease(dictionary);
    }
  };
  std::thread threads[4] = {std::thread(work, 1), std::thread(work, 2), std::thread(work, 3), std::thread(work, 4)};
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(host_->refusedCopies(), 0u);
}

}  // namespace
