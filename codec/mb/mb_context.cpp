// Partition layout table and the set-up of a macroblock context.
#include "codec/mb/mb_context.h"

#include <cstring>

#include "codec/mb/scaling_lists.h"

namespace {

// Scan-order index of the 4x4 block at raster position (column bx, row by).
constexpr int ScanIndexOfRaster(int bx, int by) { return (by / 2) * 8 + (bx / 2) * 4 + (by % 2) * 2 + (bx % 2); }

constexpr void AddPartition(PartitionLayoutRecord &rec, int part, int firstBlock, int w, int h) {
  rec.firstBlockOfPart[part] = static_cast<uint8_t>(firstBlock);
  rec.partSize[part][0] = static_cast<uint8_t>(w);
  rec.partSize[part][1] = static_cast<uint8_t>(h);
}

// Builds one record from its layout word: sub-macroblocks in order 0..3,
// partitions of a sub-macroblock left before right and top before bottom.
constexpr PartitionLayoutRecord MakeLayoutRecord(int layout) {
  // Zero initialisation already gives the complete block map of a single partition, and the (0, 0)
  // sizes of unused partitions.
  PartitionLayoutRecord rec{};
  for (int i = 0; i < 16; ++i) rec.firstBlockOfPart[i] = 255;
  if (layout == kLayout16x16 || layout == kLayoutIntraStored) {
    AddPartition(rec, 0, 0, 16, 16);
  } else if (layout == kLayout8x16) {
    // b / 4 is the 8x8 quadrant and its low bit the column, so blocks 4..7 and 12..15 belong to
    // the right partition.
    for (int b = 0; b < 16; ++b) rec.partIdxOfBlock[b] = static_cast<uint8_t>((b / 4) & 1);
    AddPartition(rec, 0, 0, 8, 16);
    AddPartition(rec, 1, 4, 8, 16);
  } else if (layout == kLayout16x8) {
    for (int b = 0; b < 16; ++b) rec.partIdxOfBlock[b] = static_cast<uint8_t>(b / 8);
    AddPartition(rec, 0, 0, 16, 8);
    AddPartition(rec, 1, 8, 16, 8);
  } else {
    // The partition number runs on across sub-macroblocks, so an index depends on the splits
    // before it. Layout 228 has codes 0, 1, 2, 3 and yields 1 + 2 + 2 + 4 = 9 partitions.
    int part = 0;
    for (int k = 0; k < 4; ++k) {
      const int code = (layout >> (2 * k)) & 3;
      const int b0 = 4 * k;
      switch (code) {
        case 0:
          for (int j = 0; j < 4; ++j) rec.partIdxOfBlock[b0 + j] = static_cast<uint8_t>(part);
          AddPartition(rec, part++, b0, 8, 8);
          break;
        case 1:  // 4x8: left blocks 0 and 2, right blocks 1 and 3
          rec.partIdxOfBlock[b0 + 0] = rec.partIdxOfBlock[b0 + 2] = static_cast<uint8_t>(part);
          AddPartition(rec, part++, b0, 4, 8);
          rec.partIdxOfBlock[b0 + 1] = rec.partIdxOfBlock[b0 + 3] = static_cast<uint8_t>(part);
          AddPartition(rec, part++, b0 + 1, 4, 8);
          break;
        case 2:  // 8x4: top blocks 0 and 1, bottom blocks 2 and 3
          rec.partIdxOfBlock[b0 + 0] = rec.partIdxOfBlock[b0 + 1] = static_cast<uint8_t>(part);
          AddPartition(rec, part++, b0, 8, 4);
          rec.partIdxOfBlock[b0 + 2] = rec.partIdxOfBlock[b0 + 3] = static_cast<uint8_t>(part);
          AddPartition(rec, part++, b0 + 2, 8, 4);
          break;
        default:
          for (int j = 0; j < 4; ++j) {
            rec.partIdxOfBlock[b0 + j] = static_cast<uint8_t>(part);
            AddPartition(rec, part++, b0 + j, 4, 4);
          }
          break;
      }
    }
  }
  // Runs last because it reads the finished scan-order map. Column 2, row 1 is scan block 6; the
  // largest offset, 15 * 16 = 240, still fits a byte.
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx)
      rec.entryOffsetRaster[by * 4 + bx] = static_cast<uint8_t>(rec.partIdxOfBlock[ScanIndexOfRaster(bx, by)] * 16);
  return rec;
}

// The array is wrapped in a struct because a function cannot return a bare array.
struct LayoutTable {
  PartitionLayoutRecord records[kPartitionLayoutRecords];
};

constexpr LayoutTable MakeLayoutTable() {
  LayoutTable t{};
  // The index is the layout word itself, so 0..255 cover every combination of four 2-bit codes and
  // 256..259 the whole-macroblock layouts.
  for (int i = 0; i < kPartitionLayoutRecords; ++i) t.records[i] = MakeLayoutRecord(i);
  return t;
}

// Computed at compile time, so the table is ready before any dynamic initialisation reads it.
constexpr LayoutTable kLayoutTable = MakeLayoutTable();


}  // namespace

const PartitionLayoutRecord *const PartitionLayoutTable = kLayoutTable.records;

// Scan order visits the four blocks of one 8x8 quadrant before the next: block 6 is at (8, 4) and
// block 13 at (12, 8).
const uint8_t kBlockScanX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
const uint8_t kBlockScanY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

// Fields not assigned here keep their old values. The header and prediction pointers become null,
// so AttachMacroBlockBuffers has to come after this call, not before it.
void InitMacroBlockCtxForSlice(uint32_t picWidthInMbs, MacroBlockCtx *ctx) {
  if (ctx == nullptr) return;
  ctx->PicWidthInMbs = picWidthInMbs;
  ctx->lfiPtr = nullptr;
  ctx->colPic = nullptr;
  ctx->currPic = nullptr;
  ctx->colocatedStructure = 0;
  ctx->refPicList0 = nullptr;
  ctx->refPicList1 = nullptr;
  ctx->inferredMbFieldMode = 0;
  ctx->mbFieldMode = 0;
  ctx->numRefIdxL0 = 0;
  ctx->numRefIdxL1 = 0;
  ctx->slice_type = 0;
  ctx->field_pic_flag = 0;
  ctx->bottom_field_flag = 0;
  ctx->isCABAC = 0;
  ctx->mbPredInfoPtr = nullptr;
  ctx->mbHeaderPtr = nullptr;
  ctx->transform_8x8_mode_flag = 0;
  ctx->MbaffFrameFlag = 0;
  ctx->MbScalingLists.useScalingPath = 0;
  ctx->MbScalingLists.scalingMatrixPresent = 0;
  ctx->currPicPOC = 0;
  ctx->PicHeightInMbs = 0;
  ctx->keepCabacSEInfo = 0;
  // memset can fill the lists because their entries are single bytes.
  memset(ctx->MbScalingLists.ScalingList4x4, 16, sizeof(ctx->MbScalingLists.ScalingList4x4));
  memset(ctx->MbScalingLists.ScalingList8x8, 16, sizeof(ctx->MbScalingLists.ScalingList8x8));
  ctx->encSearchLimit = kEncSearchLimitAtSliceStart;
}

void AttachMacroBlockBuffers(MbHeader *mbHeader, MbPredInfo *mbPredInfo, MbInfo *currMbInfo, int16_t *sampleBuf,
                             MacroBlockCtx *ctx) {
  if (ctx == nullptr) return;
  ctx->mbHeaderPtr = mbHeader;
  ctx->mbPredInfoPtr = mbPredInfo;
  ctx->currMbInfo = currMbInfo;
  ctx->mbSampleBuf = sampleBuf;
  // Forgetting the dirty buffer makes the next PrepareLevelBuffer clear all of a non-null sample
  // buffer, whose contents are unknown at this point.
  ctx->levelsDirtyBuf = nullptr;
  ctx->levelsDirtyGroups = 0;
}

namespace {

// Zeroes kValues levels (a multiple of 8) with 16-byte stores written out in
// line: a call or a string instruction costs more to start than the few
// stores of a part.
template <int kValues>
inline void ClearLevels(int16_t *p) {
  typedef int16_t Lanes __attribute__((vector_size(16)));
  const Lanes zero = {};
#pragma GCC unroll 8
  // memcpy puts no alignment demand on p. Each step covers 8 values, so a count that is not a
  // multiple of 8 would write past the part.
  for (int i = 0; i < kValues; i += 8) std::memcpy(p + i, &zero, sizeof zero);
}

}  // namespace

void PrepareLevelBuffer(MacroBlockCtx *ctx, uint32_t groups) {
  int16_t *buf = ctx->mbSampleBuf;
  // The recorded groups describe one buffer only; for a different one nothing is known, so every
  // group counts as dirty.
  uint32_t dirty = ctx->levelsDirtyBuf == buf ? ctx->levelsDirtyGroups : kLevelGroupsAll;
  if (dirty == kLevelGroupsAll) {
    memset(buf, 0, kMbCoefLevelsCount * sizeof(int16_t));
  } else {
    // The parts lie back to back: luma DC at 0..15, luma at 16..271, Cb at 272..335, Cr at
    // 336..399 and chroma DC at 400..407. Quadrant 2 starts at 16 + 64 * 2 = 144.
    if (dirty & kLevelGroupLumaDc) ClearLevels<16>(buf);
    for (uint32_t k = 0; k < 4; ++k)
      if (dirty & (kLevelGroupLuma8x8First << k)) ClearLevels<64>(buf + 16 + 64 * k);
    if (dirty & kLevelGroupCbAc) ClearLevels<64>(buf + 272);
    if (dirty & kLevelGroupCrAc) ClearLevels<64>(buf + 336);
    if (dirty & kLevelGroupChromaDc) ClearLevels<8>(buf + 400);
  }
  // Recorded before the parse takes place, so groups must name every part it may write; a level
  // left in an unnamed part would survive the next partial clear. The old mask is replaced, not
  // merged, since its parts are now zero.
  ctx->levelsDirtyBuf = buf;
  ctx->levelsDirtyGroups = groups;
}

void ReorderCoefsFieldToZigzag(int16_t *block) {
  // The copy is needed because the permutation is done in place: writing block[i] could destroy a
  // value that a later i still has to read.
  int16_t in[16];
  memcpy(in, block, sizeof(in));
  for (int i = 0; i < 16; ++i) block[i] = in[kZigzagToField4x4[i]];
}

void ReorderMbCoefsFieldToZigzag(int16_t *blockSet) {
  // Layout: DC block, 16 luma blocks, 4 Cb and 4 Cr blocks of 16 values each.
  for (int b = 1; b <= 16; ++b) ReorderCoefsFieldToZigzag(blockSet + 16 * b);
  // Block order does not matter, as each call touches only its own 16 values.
  ReorderCoefsFieldToZigzag(blockSet);
  // Blocks 17..24 are values 272..399. The loop stops there, so the 8 chroma DC values from 400 on
  // keep their order.
  for (int b = 17; b < 25; ++b) ReorderCoefsFieldToZigzag(blockSet + 16 * b);
}
