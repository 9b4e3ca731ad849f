// Blocks and handles (family 0x15) through their stubs, served by the
// stand-in host.
#include <cstring>

#include "host/memory_routines.h"
#include "tests/host/host_routines_fixture.h"

namespace {

// Each row allocates through one of three routines, checks the contents and length, then tries the
// wrong free routine before the right one. The live block count shows which of the two took
// effect.
TEST_F(HostRoutines, BlocksAreSizedZeroedAndFreedByTheirOwnRoutine) {
  struct Case {
    const char *name;
    uint32_t size;
    bool zeroed;  // from HostAllocZeroedBlock or HostBlockOfSize, freed with HostFreeZeroedBlock
    // Takes precedence over the zeroed flag when the allocator is chosen. The last row sets it
    // with the flag off, which is harmless because no block is made and the free step is never
    // reached.
    bool ofSize;
    bool made;
  };
  const Case cases[] = {
      {"instance record", 5152, true, false, true},
      {"decompressor record", 12592, true, false, true},
      {"sample copy", 5000, true, true, true},
      {"complexity record", 20, false, false, true},
      {"empty", 0, false, false, true},
      {"beyond what the host hands out", 0xFFFFFFF0u, true, false, false},
      {"negative as a signed size", 0x80000000u, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    void *block = c.ofSize ? HostBlockOfSize(c.size) : c.zeroed ? HostAllocZeroedBlock(1, c.size) : HostAllocBlock(c.size);
    // A size of 0 still has to give a non-null block, so a null result means failure and never
    // just an empty block.
    ASSERT_EQ(block != nullptr, c.made);
    if (!block) continue;
    EXPECT_EQ(host_->liveBlocks(), 1u);
    const uint8_t *bytes = static_cast<const uint8_t *>(block);
    // Applies to the plain allocator too: the 20-byte row comes from HostAllocBlock and is also
    // expected to read as zeros.
    for (uint32_t i = 0; i < c.size; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // The length query answers the block's length in the host's big-endian order.
    EXPECT_EQ(HostBlockQueryLength(reinterpret_cast<HostWord>(block)), __builtin_bswap32(c.size));
    // Freed by the other routine, the block stays.
    if (c.zeroed) HostFreeBlock(block); else HostFreeZeroedBlock(block);
    EXPECT_EQ(host_->liveBlocks(), 1u);
    // The matching routine has to follow even after the mismatched call, since that call left the
    // block alive.
    if (c.zeroed) HostFreeZeroedBlock(block); else HostFreeBlock(block);
    EXPECT_EQ(host_->liveBlocks(), 0u);
  }
  EXPECT_EQ(HostBlockQueryLength(0x1234), 0u) << "no block there";
}

// Four ways of making a handle share the same checks on size, contents and disposal. A refused
// request must leave the reference at 0, whichever routine was asked.
TEST_F(HostRoutines, HandlesHoldTheirDataBehindTheirFirstWord) {
  const uint8_t record[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  struct Case {
    const char *name;
    int make;  // 0 new handle, 1 from bytes, 2 copy to new handle, 3 zeroed with status
    uint32_t size;
    bool made;
  };
  const Case cases[] = {
      {"new handle", 0, 64, true},
      {"from bytes", 1, 20, true},
      {"copy to a new handle", 2, 20, true},
      {"zeroed list of pixel formats", 3, 16, true},
      {"from no bytes", 1, 0, true},
      {"oversized from bytes", 1, 0x7FFFFFFFu, false},
      {"oversized new handle", 0, 0xFFFFFFFFu, false},
      {"oversized zeroed", 3, 0x40000000u, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostRef handle = 0;
    // Preset to a value that is neither success nor the expected error, so the zeroed allocation
    // has to write its status in both cases.
    int32_t status = 99;
    switch (c.make) {
      case 0: handle = HostNewHandle(c.size, 0); break;
      // The record has only 20 bytes, so the 0x7FFFFFFF row relies on the size being refused
      // before anything is read from it.
      case 1: EXPECT_EQ(HostNewHandleFromBytes(record, &handle, c.size) == 0, c.made); break;
      case 2: HostCopyBytesToNewHandle(record, &handle, c.size); break;
      case 3:
        handle = HostAllocZeroedHandle(c.size, &status);
        EXPECT_EQ(status, c.made ? 0 : kMorvatineMemFullErr);
        break;
    }
    ASSERT_EQ(handle != 0, c.made);
    if (!handle) continue;
    EXPECT_EQ(HostHandleGetSize(handle), int32_t(c.size));
    // The status pointer is optional, and both size queries must agree.
    EXPECT_EQ(HostHandleGetDataSize(handle, nullptr), int32_t(c.size));
    // Only these two routines take the caller's bytes, so the other handles have nothing to
    // compare with the record; an empty handle has no data to look at.
    if ((c.make == 1 || c.make == 2) && c.size > 0) {
      EXPECT_EQ(std::memcmp(HostHandleData(handle), record, c.size), 0);
    }
    HostHandleLock(handle);
    HostHandleUnlock(handle);
    // The pin has no matching call to undo it, yet the handle must still be freed by the next
    // step.
    HostHandlePinForAccess(handle);
    // Handles from the copying routine go back through HostReleaseHandle, the others through
    // HostDisposeHandle. The live count must be 0 after either, so no row leaks into the next.
    if (c.make == 2) HostReleaseHandle(handle); else HostDisposeHandle(handle);
    EXPECT_EQ(host_->liveHandles(), 0u);
  }
  HostDisposeHandle(0);
  EXPECT_EQ(int16_t(Last().result), 0) << "a null handle is ignored";
}

TEST_F(HostRoutines, SettingsHandleIsEmptiedAndAppendedTo) {
  const uint8_t old[3] = {9, 9, 9}, container[6] = {1, 2, 3, 4, 5, 6};
  HostRef settings = 0, source = 0;
  ASSERT_EQ(HostNewHandleFromBytes(old, &settings, 3), 0);
  ASSERT_EQ(HostNewHandleFromBytes(container, &source, 6), 0);
  // Emptying first matters because appending keeps what is there: without it the 3 old bytes would
  // stay in front and the size would become 9 instead of 6.
  HostHandleSetSizeZero(settings, 0);
  EXPECT_EQ(HostHandleGetSize(settings), 0);
  // The source comes first and the handle that grows comes second.
  EXPECT_EQ(HostHandleAppendHandle(source, settings), 0);
  ASSERT_EQ(HostHandleGetSize(settings), 6);
  EXPECT_EQ(std::memcmp(HostHandleData(settings), container, 6), 0);
  EXPECT_EQ(HostHandleAppendHandle(0, settings), 0) << "a null source appends nothing";
  EXPECT_EQ(HostHandleGetSize(settings), 6);
  EXPECT_EQ(HostHandleAppendHandle(source, 0x5555), kMorvatineNilHandleErr);

  // The size query with a status word: an unknown handle reports through it.
  int32_t status = 0;
  EXPECT_EQ(HostHandleGetDataSize(settings, &status), 6);
  EXPECT_EQ(status, 0);
  // The returned size is 0 for an unknown handle just as for an empty one, so only the status
  // tells them apart.
  EXPECT_EQ(HostHandleGetDataSize(0x5555, &status), 0);
  EXPECT_EQ(status, kMorvatineNilHandleErr);
  HostDisposeHandle(settings);
  HostDisposeHandle(source);
}

// Bounds are checked against the block or handle that an address falls in, starting from that
// address and not from the beginning of the memory.
TEST_F(HostRoutines, CopiesThatWouldRunPastTheirDestinationAreRefused) {
  uint8_t source[64];
  // Values start at 1, so a first byte of 1 means copied and 0 means refused.
  for (int i = 0; i < 64; ++i) source[i] = uint8_t(i + 1);
  void *block = HostAllocBlock(32);
  const HostRef handle = HostNewHandle(16, 0);
  ASSERT_TRUE(block && handle);
  uint8_t *blockBytes = static_cast<uint8_t *>(block);
  struct Case {
    const char *name;
    // Taken once when the table is built; the pointers stay usable because the test neither
    // resizes nor frees the block or the handle until the end.
    uint8_t *destination;
    uint32_t count;
    bool copied;
  };
  const Case cases[] = {
      {"whole block", blockBytes, 32, true},
      {"past the block's end", blockBytes + 8, 25, false},
      {"up to the block's end", blockBytes + 8, 24, true},
      {"whole handle", HostHandleData(handle), 16, true},
      {"past the handle's end", HostHandleData(handle) + 1, 16, false},
      {"oversized count", blockBytes, 0xFFFFFFFFu, false},
  };
  size_t refused = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, otherwise bytes from an earlier accepted copy would hide a refusal.
    // From offset 8, 24 bytes end exactly at 32 and pass, while 25 would reach 33.
    std::memset(blockBytes, 0, 32);
    std::memset(HostHandleData(handle), 0, 16);
    HostCopyBytes(source, c.destination, c.count);
    // Adds 1 for a row that must be refused, giving running totals of 0, 1, 1, 1, 2 and 3 over the
    // table.
    refused += !c.copied;
    EXPECT_EQ(host_->refusedCopies(), refused);
    EXPECT_EQ(c.destination[0], c.copied ? 1 : 0);
  }
  uint8_t local[4] = {};
  HostCopyBytes(source, local, 4);
  EXPECT_EQ(local[3], 4) << "into memory the host does not own";
  // Reads that would run past the memory the host owns are refused too.
  uint8_t wide[64] = {};
  // Reading 17 bytes from offset 16 would reach 33 in a 32-byte block. The destination has 64
  // bytes, so only the source can be the cause.
  HostCopyBytes(blockBytes + 16, wide, 17);
  EXPECT_EQ(host_->refusedCopies(), refused + 1);
  HostRef copy = 0;
  // The same limit holds when a handle's data is the source: 17 of its 16 bytes fail and leave the
  // new reference at 0, and exactly 16 succeed.
  EXPECT_NE(HostNewHandleFromBytes(HostHandleData(handle), &copy, 17), 0);
  EXPECT_EQ(copy, 0u);
  EXPECT_EQ(HostNewHandleFromBytes(HostHandleData(handle), &copy, 16), 0);
  HostDisposeHandle(copy);
  HostFreeBlock(block);
  HostDisposeHandle(handle);
}

TEST_F(HostRoutines, MemoryRoutinesAnswerTheUnboundDefaultBeforeBinding) {
  Unbind();
  EXPECT_EQ(HostHandleGetSize(0), int32_t(0x0015F7D1));
  // The low half of the unbound default, 0xF7D1, read as a signed 16-bit status. The null pointers
  // are acceptable because no host is bound to use them.
  EXPECT_EQ(HostNewHandleFromBytes(nullptr, nullptr, 0), int16_t(-2095));
  EXPECT_EQ(HostBlockQueryLength(0), 0x0015F7D1u);
}

}  // namespace
