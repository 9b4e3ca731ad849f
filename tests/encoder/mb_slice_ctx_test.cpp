// Macroblock records of the slice loop: the resets, the rolling row with its
// upper-left slot, the motion store into the picture's motion field, and the
// SSE2 forms against the portable ones.

#include "codec/encoder/context/mb_slice_ctx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/block_pool.h"
#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/mb/motion_field.h"
#include "codec/mb/neighbours.h"
#include "tests/common/twin.h"
#include "tests/mb/support/motion_field_world.h"

namespace {

// Twelve macroblocks, addresses 0 to 11, so the grid of 4x4 blocks is 16 wide and 12 high. An
// address splits into x = addr % 4 and y = addr / 4.
constexpr uint32_t kW = 4, kH = 3;

// A picture's motion field with its grid, as the slice loop sees it.
struct World : oracle::MotionFieldWorld {
  std::unique_ptr<Frame> frame = std::make_unique<Frame>();
  std::unique_ptr<LoopFilterInfo> lfi = std::make_unique<LoopFilterInfo>();

  // The field and the grid belong to the base, which is built first, so their addresses are valid
  // here. The record stores reach the field through the frame and the grid through the loop filter
  // info, so both must point at this world's own storage.
  World() : MotionFieldWorld(kW, kH) {
    frame->motionField = &field;
    lfi->blockMotionGrid = grid.data();
    lfi->numberOfMbCols = kW;
    lfi->mbCapacity = kW * kH;
  }
  // A pointer as the world's own kind of value: -1 null, 1000 + mode for a
  // shared intra entry, else its offset in entries from `base`.
  int64_t Canon(const MbPartEntry *p, const MbPartEntry *base) const {
    // Two worlds keep their entries at different addresses, so raw pointers cannot be compared
    // across them. The shared entries are tested before the subtraction, because they do not lie
    // in the array that `base` points into. The third partition of a macroblock becomes 2, shared
    // entry 2 becomes 1002.
    if (p == nullptr) return -1;
    if (field.IsDefaultEntry(p)) return 1000 + (p - &field.defaultEntries[0]);
    return p - base;
  }
};

// Partition entries of a random inter macroblock with the given layout.
uint32_t RandomPartitions(twin::Rng &rng, MbPartEntry parts[16]) {
  // Entries beyond the returned count stay zero, which keeps the array the same for the same
  // random sequence.
  memset(parts, 0, 16 * sizeof(MbPartEntry));
  uint16_t layout;
  uint32_t count;
  switch (rng.Range(0, 4)) {
    case 0: layout = kLayout16x16, count = 1; break;
    case 1: layout = kLayout16x8, count = 2; break;
    case 2: layout = kLayout8x16, count = 2; break;
    case 3: layout = kLayoutDirect4x4, count = 16; break;
    default: {
      // Two bits per quadrant pick 1, 2, 2 or 4 partitions. For 0xE4 the fields are 0, 1, 2 and 3,
      // giving 1 + 2 + 2 + 4 = 9 entries. The sum runs from 4 to 16, so it fits the array.
      layout = uint16_t(rng.Range(0, 255));
      static const uint32_t kParts[4] = {1, 2, 2, 4};
      count = 0;
      for (int k = 0; k < 4; ++k) count += kParts[(layout >> (2 * k)) & 3];
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&parts[i]);
    // Random bytes in the whole entry make a field that a copy drops or alters show up in the byte
    // comparison.
    for (size_t b = 0; b < sizeof(MbPartEntry); ++b) bytes[b] = uint8_t(rng.Next());
  }
  // Written after the random fill, which would otherwise overwrite the layout that the store reads
  // from entry 0.
  parts[0].u.map4x4ToPartIdx = layout;
  return count;
}

TEST(MbSliceCtx, ResetsReadAsAnEmptyMacroblock) {
  // One record per column and the extra slot for the upper-left neighbour.
  std::vector<MbInfo> row(kW + 1);
  // A pattern that is neither zero, null nor 255, so a field that the reset skips cannot pass for
  // one that it set.
  for (MbInfo &r : row) memset(&r, 0x5A, sizeof(r));
  ResetMBContextArray(int32_t(row.size()), row.data());
  for (const MbInfo &r : row) {
    for (uint8_t m : r.intraPredModes) ASSERT_EQ(m, kIntraModeUnavailable);
    for (uint8_t c : r.nonZeroCount) ASSERT_EQ(c, 0);
    EXPECT_EQ(r.mbParts, nullptr);
    EXPECT_EQ(r.cabacSEInfo.mb_type_table, 255);
    EXPECT_EQ(r.cabacSEInfo.ref_idx_l0[3], kRefIdxNone);
    EXPECT_EQ(r.cabacSEInfo.mbPartsEnc, nullptr);
  }

  // The CAVLC form leaves the CABACSEInfo alone and refuses what it cannot
  // reset.
  for (MbInfo &r : row) memset(&r, 0x5A, sizeof(r));
  // The records were filled with the pattern again, since the first reset already left the values
  // that are checked here.
  EXPECT_EQ(ResetMBContextArray_CAVLC(int32_t(row.size()), row.data()), 0);
  for (const MbInfo &r : row) {
    for (uint8_t m : r.intraPredModes) ASSERT_EQ(m, kIntraModeUnavailable);
    for (uint8_t c : r.nonZeroCount) ASSERT_EQ(c, 0);
    EXPECT_EQ(r.mbParts, nullptr);
    EXPECT_EQ(r.cabacSEInfo.mb_type_table, 0x5A);
  }
  // A null array and a negative count are refused, while a count of zero is a success with nothing
  // to do.
  EXPECT_EQ(ResetMBContextArray_CAVLC(1, nullptr), -1);
  EXPECT_EQ(ResetMBContextArray_CAVLC(-1, row.data()), -1);
  EXPECT_EQ(ResetMBContextArray_CAVLC(0, row.data()), 0);

  MbPartEntry parts[16];
  for (uint32_t withCabac = 0; withCabac < 2; ++withCabac) {
    MbInfo rec;
    memset(&rec, 0x5A, sizeof(rec));
    // Just the address matters here. Unlike the row resets, the candidate reset keeps mbParts, and
    // with CABAC it also hands that pointer to mbPartsEnc.
    rec.mbParts = parts;
    ResetMbCandidate(withCabac, &rec);
    for (uint8_t m : rec.intraPredModes) ASSERT_EQ(m, kIntraModeUnavailable);
    for (uint8_t c : rec.nonZeroCount) ASSERT_EQ(c, 0);
    EXPECT_EQ(rec.mbParts, parts);
    EXPECT_EQ(rec.cabacSEInfo.mb_type_table, withCabac ? 255 : 0x5A);
    if (withCabac) {
      EXPECT_EQ(rec.cabacSEInfo.mbPartsEnc, parts);
    }
  }
}

TEST(MbSliceCtx, StoreMbMotionTwins) {
  twin::ForEachCase(200, [](twin::Rng &rng, twin::Pattern, int) {
    World portable, sse2;
    MbPartEntry parts[16];
    uint32_t count = RandomPartitions(rng, parts);
    uint32_t addr = uint32_t(rng.Range(0, kW * kH - 1));
    // Taken before the refusals below may replace addr, so the out-of-range address 12 comes with
    // coordinates that are still inside the picture.
    const uint32_t x = addr % kW, y = addr / kW;
    uint32_t arena = 0;
    // Four of the ten draws spoil one argument; the other six leave the call valid.
    switch (rng.Range(0, 9)) {  // the refusals
      case 0: addr = kW * kH; break;
      case 1: count = 0; break;
      case 2: count = 17; break;
      case 3: arena = uint32_t(rng.Range(1, 2)); break;  // a missing arena, then one beyond the count
      default: break;
    }
    const uint8_t fieldByte = uint8_t(rng.Range(0, 2));
    // A quarter of the cases pass no grid. Both grids must then still agree, in their initial
    // state.
    const bool withGrid = rng.Range(0, 3) != 0;
    MbPartEntry *a = PicMotionFieldStoreMbForEncoder(&portable.field, addr, x, y, arena, parts, count,
                                                      withGrid ? portable.grid.data() : nullptr, fieldByte);
    MbPartEntry *b = StoreMbMotion_SSE2(&sse2.field, addr, x, y, arena, parts, count,
                                        withGrid ? sse2.grid.data() : nullptr, fieldByte);
    ASSERT_EQ(a == nullptr, b == nullptr);
    // A refused store must leave no trace: the slots still hold shared entry 0 throughout. The
    // return ends this case, and the next one follows.
    if (a == nullptr) {
      ASSERT_EQ(portable.slots, std::vector<MbPartEntry *>(kW * kH, portable.field.defaultEntryPtrs[0]));
      ASSERT_EQ(sse2.slots, std::vector<MbPartEntry *>(kW * kH, sse2.field.defaultEntryPtrs[0]));
      return;
    }
    // The two copies are compared with each other and not with `parts`, because the store writes
    // fieldByte into entry 0, where `parts` holds a random byte.
    ASSERT_TRUE(twin::SameBytes(a, b, count * sizeof(MbPartEntry)));
    ASSERT_EQ(a[0].fieldFlag, fieldByte);
    ASSERT_EQ(portable.slots[addr], a);
    ASSERT_EQ(sse2.slots[addr], b);
    // The whole grid is walked, so a write outside the macroblock's own 16 blocks is found too.
    // Each pointer is taken relative to its own world's stored entries.
    for (size_t i = 0; i < portable.grid.size(); ++i)
      ASSERT_EQ(portable.Canon(portable.grid[i], a), sse2.Canon(sse2.grid[i], b)) << "grid " << i;
  });
}

TEST(MbSliceCtx, GridPointsEachBlockAtItsPartition) {
  struct Case {
    uint16_t layout;
    uint32_t count;
    // Indexed by 4 * row + column inside the macroblock. With 8x16 the two right columns belong to
    // partition 1, with 16x8 the two lower rows.
    int partOfRasterBlock[16];
  };
  const Case cases[] = {
      {kLayout16x16, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {kLayout16x8, 2, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
      {kLayout8x16, 2, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}},
  };
  for (const Case &c : cases)
    for (int form = 0; form < 2; ++form) {
      // A fresh world per form, so the second form cannot pass on what the first one stored.
      World world;
      MbPartEntry parts[16] = {};
      parts[0].u.map4x4ToPartIdx = c.layout;
      // Address 6, off both the left and the upper edge. Its blocks start at grid index 4 * 16 + 8
      // = 72, and the next block row at 88, so a mistaken stride or offset lands elsewhere.
      const uint32_t x = 2, y = 1;
      MbPartEntry *stored = form ? StoreMbMotion_SSE2(&world.field, y * kW + x, x, y, 0, parts, c.count,
                                                      world.grid.data(), 0)
                                 : PicMotionFieldStoreMbForEncoder(&world.field, y * kW + x, x, y, 0, parts, c.count,
                                                                 world.grid.data(), 0);
      ASSERT_NE(stored, nullptr);
      for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col)
          EXPECT_EQ(world.grid[(4 * y + r) * 4 * kW + 4 * x + col], stored + c.partOfRasterBlock[4 * r + col])
              << "layout " << c.layout << " form " << form << " block " << 4 * r + col;
    }
}

// The slice loop's store of a finished macroblock.
struct StoreCase {
  World world;
  // The context holds pointers into this object once Set has run, so a case must stay where it is
  // from then on.
  std::unique_ptr<MacroBlockCtx> ctx = std::make_unique<MacroBlockCtx>();
  MbPredInfo pred{};
  MbInfo cur{};
  MbPartEntry parts[16];
  std::vector<MbInfo> row = std::vector<MbInfo>(kW + 1);

  void Set(twin::Rng &rng, bool haveB, bool intra, uint32_t addr, bool cabac) {
    // A fixed pattern with bogus pointers in it: untouched records stay recognisable, and their
    // motion pointers must not be followed.
    for (MbInfo &r : row)
      for (size_t b = 0; b < sizeof(MbInfo); ++b) reinterpret_cast<uint8_t *>(&r)[b] = uint8_t(b * 7 + 1);
    for (size_t b = 0; b < sizeof(MbInfo); ++b) reinterpret_cast<uint8_t *>(&cur)[b] = uint8_t(rng.Next());
    // A partition count of zero is what marks the macroblock as intra for the stores. The entries
    // are then left unset.
    pred.numMbPart = intra ? 0 : RandomPartitions(rng, parts);
    // Set after the random fill of the record, which also reaches this pointer. mbPartsEnc keeps
    // its random bytes.
    cur.mbParts = parts;
    ctx->mbx = int32_t(addr % kW);
    ctx->mby = int32_t(addr / kW);
    ctx->CurrMbAddr = int32_t(addr);
    ctx->PicWidthInMbs = kW;
    // In the rolling row the slot of the current column still holds the upper macroblock until the
    // store replaces it.
    ctx->mbB = haveB ? &row[addr % kW] : nullptr;
    ctx->currMbInfo = &cur;
    ctx->mbPredInfoPtr = &pred;
    ctx->currPic = world.frame.get();
    ctx->lfiPtr = world.lfi.get();
    ctx->isCABAC = cabac;
    ctx->mbFieldMode = 0;
  }
};

// Record bytes without the two motion pointers.
bool SameRecordData(const MbInfo &a, const MbInfo &b) {
  // Works on copies, so the records keep their pointers for the checks that follow.
  MbInfo x = a, y = b;
  x.mbParts = y.mbParts = nullptr;
  x.cabacSEInfo.mbPartsEnc = y.cabacSEInfo.mbPartsEnc = nullptr;
  return memcmp(&x, &y, sizeof(MbInfo)) == 0;
}

TEST(MbSliceCtx, StoreMbInfoTwins) {
  twin::ForEachCase(100, [](twin::Rng &rng, twin::Pattern, int) {
    const bool haveB = rng.Bit(), intra = rng.Range(0, 3) == 0, cabac = rng.Bit();
    const uint32_t addr = uint32_t(rng.Range(0, kW * kH - 1));
    // The generator is copied before either case draws from it, so both cases get the same record
    // and partitions.
    twin::Rng copy = rng;
    StoreCase p, s;
    p.Set(rng, haveB, intra, addr, cabac);
    s.Set(copy, haveB, intra, addr, cabac);
    ASSERT_EQ(StoreMbInfo(p.ctx.get(), p.row.data(), 0), kNoErr);
    ASSERT_EQ(StoreMbInfo_SSE2(s.ctx.get(), s.row.data(), 0), kNoErr);
    // The slot shows what the store published: the stored entries, or a shared intra entry, which
    // Canon recognises whatever the base is.
    const MbPartEntry *baseP = p.world.slots[addr], *baseS = s.world.slots[addr];
    for (uint32_t i = 0; i <= kW; ++i) {
      ASSERT_TRUE(SameRecordData(p.row[i], s.row[i])) << "record " << i;
      // Just the current column has a real motion pointer; the other records still carry the fill
      // pattern there.
      if (i == addr % kW) {
        ASSERT_EQ(p.world.Canon(p.row[i].mbParts, baseP), s.world.Canon(s.row[i].mbParts, baseS));
        if (cabac) {
          ASSERT_EQ(p.world.Canon(p.row[i].cabacSEInfo.mbPartsEnc, baseP),
                    s.world.Canon(s.row[i].cabacSEInfo.mbPartsEnc, baseS));
        }
      }
    }
    if (!intra) {
      ASSERT_TRUE(twin::SameBytes(baseP, baseS, p.pred.numMbPart * sizeof(MbPartEntry)));
    }
    for (size_t i = 0; i < p.world.grid.size(); ++i)
      ASSERT_EQ(p.world.Canon(p.world.grid[i], baseP), s.world.Canon(s.world.grid[i], baseS)) << "grid " << i;
  });
}

TEST(MbSliceCtx, StoreMbInfoCases) {
  for (int form = 0; form < 2; ++form) {
    auto store = form ? StoreMbInfo_SSE2 : StoreMbInfo;
    // Seeded anew for each form, so both run through the same cases.
    twin::Rng rng(7);
    {
      // The first macroblock of a row (no upper neighbour) leaves the extra
      // slot alone; with one, the upper record moves there.
      StoreCase c;
      // Address 5 lies in column 1, so the finished record lands in row[1].
      c.Set(rng, false, false, 5, true);
      const MbInfo extra = c.row[kW];
      ASSERT_EQ(store(c.ctx.get(), c.row.data(), 0), kNoErr);
      EXPECT_EQ(memcmp(&c.row[kW], &extra, sizeof(MbInfo)), 0);
      EXPECT_TRUE(SameRecordData(c.row[1], c.cur));
      EXPECT_EQ(c.row[1].mbParts, c.world.slots[5]);
      EXPECT_EQ(c.row[1].cabacSEInfo.mbPartsEnc, c.world.slots[5]);
      // Entry 0 is left out because the store changes its field flag. With a single partition the
      // length is zero and nothing is compared.
      EXPECT_TRUE(twin::SameBytes(c.row[1].mbParts + 1, c.parts + 1, (c.pred.numMbPart - 1) * sizeof(MbPartEntry)));

      StoreCase d;
      d.Set(rng, true, false, 5, false);
      // Saved before the call, since the store moves this record to row[4] and then puts the
      // current one in its place.
      const MbInfo upper2 = d.row[1];
      ASSERT_EQ(store(d.ctx.get(), d.row.data(), 0), kNoErr);
      EXPECT_EQ(memcmp(&d.row[kW], &upper2, sizeof(MbInfo)), 0);
    }
    {
      // An intra macroblock gets the shared intra entry of its field mode,
      // beyond the field's macroblocks none.
      StoreCase c;
      c.Set(rng, false, true, 6, true);
      c.ctx->mbFieldMode = 2;
      ASSERT_EQ(store(c.ctx.get(), c.row.data(), 0), kNoErr);
      EXPECT_EQ(c.row[2].mbParts, c.world.field.defaultEntryPtrs[2]);
      EXPECT_EQ(c.world.slots[6], c.world.field.defaultEntryPtrs[2]);

      StoreCase d;
      d.Set(rng, false, true, 6, true);
      // mbx is still 2, so the record goes to row[2] as usual and the status is no error, just
      // without motion.
      d.ctx->CurrMbAddr = kW * kH;  // beyond the motion field
      ASSERT_EQ(store(d.ctx.get(), d.row.data(), 0), kNoErr);
      EXPECT_EQ(d.row[2].mbParts, nullptr);
      EXPECT_EQ(d.row[2].cabacSEInfo.mbPartsEnc, nullptr);
    }
    {
      // An arena without room is a status, and the record has no motion.
      StoreCase c;
      c.Set(rng, false, false, 3, false);
      // The record is still written to column 3 when the motion does not fit, so later macroblocks
      // find a null pointer there and not a stale one.
      ASSERT_EQ(store(c.ctx.get(), c.row.data(), 1), kMemFullErr);
      EXPECT_EQ(c.row[3].mbParts, nullptr);
    }
  }
}

// The other stores: the CABACSEInfo's motion pointer kept, a row of
// macroblock pairs, and the motion alone.
TEST(MbSliceCtx, StoreMbInfoVariants) {
  twin::Rng rng(9);
  {
    StoreCase c;
    c.Set(rng, true, false, 6, true);
    // Random bytes from Set, used as a value to compare and not to be followed.
    const MbPartEntry *before = c.cur.cabacSEInfo.mbPartsEnc;
    ASSERT_EQ(StoreMbInfoKeepCabacMotion_SSE2(c.ctx.get(), c.row.data(), 0), kNoErr);
    EXPECT_EQ(c.row[2].mbParts, c.world.slots[6]);
    EXPECT_EQ(c.row[2].cabacSEInfo.mbPartsEnc, before);
  }
  for (uint32_t addr : {1u, 5u, 10u}) {
    StoreCase c;
    // Resized before Set, because Set puts the address of a row element into mbB and a
    // reallocation would leave it dangling.
    c.row.resize(2 * kW);
    c.Set(rng, true, false, addr, true);
    c.ctx->mbB = &c.row[0];
    const std::vector<MbInfo> before = c.row;
    ASSERT_EQ(StoreMbInfoPairRow(c.ctx.get(), c.row.data(), 0), kNoErr);
    // The row holds two macroblock rows of four, so addresses 1, 5 and 10 go to slots 1, 5 and 2.
    const uint32_t slot = addr % (2 * kW);
    // Although mbB is set, no upper record is moved: the other slots must keep their bytes.
    for (uint32_t i = 0; i < 2 * kW; ++i) {
      if (i == slot) continue;
      EXPECT_EQ(memcmp(&c.row[i], &before[i], sizeof(MbInfo)), 0) << "slot " << i;
    }
    EXPECT_TRUE(SameRecordData(c.row[slot], c.cur));
    EXPECT_EQ(c.row[slot].mbParts, c.world.slots[addr]);
    EXPECT_EQ(c.row[slot].cabacSEInfo.mbPartsEnc, c.world.slots[addr]);
  }
  {
    StoreCase c;
    c.Set(rng, true, false, 7, true);
    const std::vector<MbInfo> before = c.row;
    const MbPartEntry *stored = StoreMbMotionOnly(c.ctx.get(), 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored, c.world.slots[7]);
    EXPECT_TRUE(twin::SameBytes(stored + 1, c.parts + 1, (c.pred.numMbPart - 1) * sizeof(MbPartEntry)));
    // The motion store publishes the entries in the field but leaves the row of records alone.
    for (uint32_t i = 0; i <= kW; ++i) EXPECT_EQ(memcmp(&c.row[i], &before[i], sizeof(MbInfo)), 0);
    StoreCase d;
    d.Set(rng, false, true, 4, false);
    EXPECT_EQ(StoreMbMotionOnly(d.ctx.get(), 0), d.world.field.defaultEntryPtrs[0]);
    StoreCase e;
    e.Set(rng, false, false, 3, false);
    // Without room in the arena this form reports the failure as null, having no status to return.
    EXPECT_EQ(StoreMbMotionOnly(e.ctx.get(), 1), nullptr);
  }
}

}  // namespace
