/*
 * Checks the bounds and failure rules of the per-frame storage that multipass encoding keeps
 * between passes: a cache of data blocks with fixed-size records, a table of per-frame QPs and
 * flags, and the pass queries on the controller record. The cache must be initialised before it is
 * used and enabled before it accepts a store; the table also needs its records allocated before a
 * setter works. Stores and fetches share one slot index, while the display index travels inside
 * the record. Cache and metadata are released by hand at the end of a test, because the live-block
 * checks count whatever is left.
 */
#include "codec/ratecontrol/multipass_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/ratecontrol/multipass_comp.h"
#include "jvtlib/params.h"

namespace {

std::vector<uint32_t> Record(uint32_t displayIdx, uint32_t tag) {
  // The tag fills every word except the display index, so a later look at word 0 tells which
  // record was copied.
  std::vector<uint32_t> r(kFrameRecordBytes / 4, tag);
  r[kFrameRecordDisplayIndexWord] = displayIdx;
  return r;
}

TEST(MultipassFrameCache, StoreFetchAndReplace) {
  MultipassFrameCache cache{};
  ASSERT_EQ(kNoErr, cache.Init(3, 1));
  // Three frames give a capacity of 5, so slots 0 to 4 are valid.
  EXPECT_EQ(5u, cache.capacity);
  const uint8_t first[] = {1, 2, 3}, second[] = {9, 8, 7, 6, 5};
  std::vector<uint32_t> r1 = Record(2, 0xAA), r2 = Record(1, 0xBB);
  ASSERT_EQ(kNoErr, cache.Store(0, first, 3, r1.data()));
  ASSERT_EQ(kNoErr, cache.Store(0, second, 5, r2.data()));  // replaces block and record
  // Two stores into slot 0 leave a count of 2, so the count is not the number of filled slots.
  EXPECT_EQ(2u, cache.count);
  EXPECT_EQ(0u, cache.indexOfDisplay[1]);
  uint8_t data[16] = {};
  // The sizes start at 99 so that a zero seen later must have been written by Fetch.
  uint32_t size = 99, record[16] = {}, recordSize = 99;
  EXPECT_EQ(1, cache.Fetch(0, data, &size, record, &recordSize));
  EXPECT_EQ(5u, size);
  EXPECT_EQ(0, std::memcmp(data, second, 5));
  EXPECT_EQ(64u, recordSize);
  EXPECT_EQ(0xBBu, record[0]);
  // Slot 1 counts (count is 2) but holds nothing.
  EXPECT_EQ(1, cache.Fetch(1, data, &size, record, &recordSize));
  // The return value is 1 even for an empty slot, so callers must check the sizes before using the
  // buffers.
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0u, recordSize);
  // Beyond the stores: nothing.
  EXPECT_EQ(0, cache.Fetch(2, data, &size, record, &recordSize));
  EXPECT_EQ(0u, size);
  // A store without data keeps the block, records the size 0.
  ASSERT_EQ(kNoErr, cache.Store(0, nullptr, 0, nullptr));
  EXPECT_EQ(1, cache.Fetch(0, data, &size, record, &recordSize));
  EXPECT_EQ(0u, recordSize);
  cache.Release();
  EXPECT_EQ(0u, cache.capacity);
  EXPECT_EQ(0u, cache.enabled);
}

TEST(MultipassFrameCache, RefusesIndicesBeyondTheCapacity) {
  MultipassFrameCache cache{};
  ASSERT_EQ(kNoErr, cache.Init(3, 1));
  const uint8_t data[] = {1};
  std::vector<uint32_t> inside = Record(4, 1), outside = Record(5, 1);
  EXPECT_EQ(kParamErr, cache.Store(5, data, 1, inside.data()));
  EXPECT_EQ(kParamErr, cache.Store(100000, data, 1, nullptr));
  // Slot 1 is valid, but the record's display index 5 equals the capacity, and that alone refuses
  // the store.
  EXPECT_EQ(kParamErr, cache.Store(1, data, 1, outside.data()));
  // A refused store must leave the count unchanged.
  EXPECT_EQ(0u, cache.count);
  EXPECT_EQ(kNoErr, cache.Store(4, data, 1, inside.data()));
  cache.Release();
  // Not enabled.
  ASSERT_EQ(kNoErr, cache.Init(3, 0));
  EXPECT_EQ(kErrBadInput, cache.Store(0, data, 1, nullptr));
  uint32_t size = 7, recordSize = 7;
  // Null buffers are fine here since there is nothing to copy, yet the size is still reset from 7
  // to 0.
  EXPECT_EQ(0, cache.Fetch(0, nullptr, &size, nullptr, &recordSize));
  EXPECT_EQ(0u, size);
}

TEST(MultipassFrameCache, OutOfMemory) {
  MultipassFrameCache cache{};
  const long live = MemoryTestHook_LiveBlocks();
  // The argument is how many allocations still succeed: Init fails part-way and must free what it
  // already holds. Passing -1 turns the failures off.
  MemoryTestHook_FailAfter(2);
  EXPECT_EQ(kMemFullErr, cache.Init(10, 1));
  MemoryTestHook_FailAfter(-1);
  EXPECT_EQ(live, MemoryTestHook_LiveBlocks());
  ASSERT_EQ(kNoErr, cache.Init(10, 1));
  const uint8_t data[] = {1, 2};
  MemoryTestHook_FailAfter(0);
  EXPECT_EQ(kMemFullErr, cache.Store(0, data, 2, nullptr));
  MemoryTestHook_FailAfter(-1);
  uint32_t size = 7, recordSize = 7;
  cache.Fetch(0, nullptr, &size, nullptr, &recordSize);
  // A store that ran out of memory must not leave a size behind for a block that does not exist.
  EXPECT_EQ(0u, size);
  cache.Release();
  EXPECT_EQ(live, MemoryTestHook_LiveBlocks());
}

TEST(MultipassFrameTable, RecordsAndIndexRules) {
  jvtLibParams params{};
  params.leakageRateRunCpb = 1;
  MultipassFrameTable table{};
  table.Init(4, &params);
  EXPECT_EQ(1, table.leakageRateRunCpb);
  EXPECT_EQ(-1, table.GetRefLumaSad());
  // Without records the setters return an error, while the getter below just reads as 0.
  EXPECT_EQ(kErrBadInput, table.SetSkipEncoding(0));  // no records yet
  EXPECT_EQ(kErrBadInput, table.ClearAllSkipEncoding());
  EXPECT_EQ(0, table.GetSkipEncoding(0));
  ASSERT_EQ(kNoErr, table.AllocateRecords());
  EXPECT_EQ(kNoErr, table.SetAllSkipEncoding());
  EXPECT_EQ(kNoErr, table.ClearSkipEncoding(2));
  EXPECT_EQ(1, table.GetSkipEncoding(1));
  EXPECT_EQ(0, table.GetSkipEncoding(2));
  // With four frames the last valid index is 3. The getter answers 0 beyond it, which looks the
  // same as a cleared flag.
  EXPECT_EQ(kErrBadInput, table.SetAllowFrameReencode(4));
  EXPECT_EQ(0, table.GetAllowFrameReencode(4));
  EXPECT_EQ(kNoErr, table.SetAllowFrameReencode(3));
  EXPECT_EQ(1, table.GetAllowFrameReencode(3));
  EXPECT_EQ(kNoErr, table.ClearAllAllowFrameReencode());
  EXPECT_EQ(0, table.GetAllowFrameReencode(3));
  EXPECT_EQ(kNoErr, table.SetQp(1, 33));
  EXPECT_EQ(33, table.records[1].qp);
  table.Release();
}

TEST(MultipassFrameTable, LayerBytesAndPixTypePredicates) {
  // Values above 15 are clamped, not masked: 40 is 0x28 and masking would give 0x38. The other
  // nibble stays as it was.
  EXPECT_EQ(0x3F, SetLayerLowNibble(0x32, 40));
  EXPECT_EQ(0x72, SetLayerHighNibble(0x32, 7));
  EXPECT_EQ(0xF2, SetLayerHighNibble(0x32, 99));
  const bool idr[19] = {1, 1};
  // Indexed by pix type, with unlisted entries false. Type 16 is intra refresh but not a
  // reference, so neither property implies the other.
  const bool intra[19] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool ref[19] = {1, 1, 1, 0, 1, 1, 0, 0, 1, 1};
  for (uint8_t p = 0; p < 19; ++p) {
    EXPECT_EQ(idr[p], IsIdrPixType(p)) << int(p);
    EXPECT_EQ(intra[p], IsIntraRefreshPixType(p)) << int(p);
    EXPECT_EQ(ref[p], IsReferencePixType(p)) << int(p);
  }
}

TEST(MultiPassCompRecord, QueriesDuringAPass) {
  // A null record gives -1, which a plain truth test would take for a later pass.
  EXPECT_EQ(-1, MultiPassComp::IsNotInitialPass(nullptr));
  MultiPassComp mpc{};
  jvtLibParams params{};
  ASSERT_EQ(kNoErr, mpc.metaData.Init(3, &params));
  mpc.passType = kJVTLibPassType_MultiPass_InitialPass;
  EXPECT_EQ(0, MultiPassComp::IsNotInitialPass(&mpc));
  mpc.passType = kJVTLibPassType_MultiPass_FileSizePass;
  EXPECT_EQ(1, MultiPassComp::IsNotInitialPass(&mpc));
  mpc.metaData.SetSceneFlag(2, 1);
  EXPECT_EQ(1, mpc.GetIdrFlag(2));
  EXPECT_EQ(1, mpc.GetIdrFlag(50));  // the last frame's
  mpc.SetPixType(1, 16);
  mpc.SetPixType(3, 16);  // beyond the count: skipped
  EXPECT_EQ(16, mpc.metaData.pixTypeByDisplay[1]);
  mpc.SetPreprocessSettings(7, 1, 1, 1);  // beyond the count: skipped
  // Settings read beyond the count come back as zero, unlike the IDR flag above, which falls back
  // to the last frame.
  EXPECT_EQ(0, mpc.GetPreprocessSettings(7).blurStrength);
  mpc.metaData.Dispose();
}

}  // namespace
