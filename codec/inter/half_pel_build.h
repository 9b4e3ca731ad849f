// Building the derived planes of a reference picture on first use: the
// tiles and the separate half-sample planes, each picture half built once by
// whichever thread asks first while the others wait for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/core/frame_pixels.h"
#include "codec/core/thread_pool.h"

// Return when both halves of the tiles (or of the separate planes) are
// complete: each unclaimed half is built by the caller, a claimed one is
// waited for. Both allocate first when needed. Return 0, or -108 when the
// record cannot be allocated (nothing is built then).
int HalfPelPlanes_EnsureTiled(HalfPelPlanes *r);
int HalfPelPlanes_EnsureComputed(HalfPelPlanes *r);

// Prepared reads for the callers: one acquire load when the data is ready.
// A summary flag is cleared only after allocation and building, so a clear
// flag alone says that the data can be read.
inline int HalfPelPlanes_ReadyTiles(HalfPelPlanes *r) {
  if (r->tilesPending.load(std::memory_order_acquire) == 0) return 0;
  return HalfPelPlanes_EnsureTiled(r);
}
inline int HalfPelPlanes_ReadyPlanes(HalfPelPlanes *r) {
  if (r->planesPending.load(std::memory_order_acquire) == 0) return 0;
  return HalfPelPlanes_EnsureComputed(r);
}

// The separate planes of a few records made in bands of macroblock rows, each
// band a task of the caller's batch. Work that reads the planes in the same
// batch waits for them first (HalfPelPlaneBands_Wait); nothing may ask for
// them on demand meanwhile. The planes are those the halves would give.
struct HalfPelPlaneBands;
struct HalfPelPlaneBand {
  HalfPelPlanes *planes;
  uint32_t firstMbRow;
  uint32_t endMbRow;
  uint8_t topBand;
  HalfPelPlaneBands *set;
};
struct HalfPelPlaneBands {
  static constexpr int kMaxBands = 64;
  static constexpr int kMaxRecords = 4;
  struct Record {
    HalfPelPlanes *planes;
    uint8_t top;  // the half was pending when added
    uint8_t bottom;
  };
  HalfPelPlaneBand bands[kMaxBands];
  Record records[kMaxRecords];
  int bandCount;
  int recordCount;
  std::atomic<int> bandsLeft;
  std::atomic<uint32_t> done;  // set by the last band to finish
};
// Empties the set.
void HalfPelPlaneBands_Reset(HalfPelPlaneBands *set);
// Adds r's planes when they are pending (allocating the record and refreshing
// its border at once), in up to threadCount bands a half. A record already
// in the set, or one that finds the set full, is left to be built on demand.
// Return 0, or -108 when the record cannot be allocated.
int HalfPelPlaneBands_Add(HalfPelPlaneBands *set, HalfPelPlanes *r, int threadCount);
// Writes the set's band tasks to tasks (room for kMaxBands) and returns how
// many there are.
uint32_t HalfPelPlaneBands_Tasks(HalfPelPlaneBands *set, ThreadTask *tasks);
// Returns once every band of the set is done (at once for an empty set).
void HalfPelPlaneBands_Wait(const HalfPelPlaneBands *set);

// Builds r's separate planes, when they are pending, in bands as a batch of
// its own on the pool (from a thread that is not one of its tasks), holding
// both half locks so that a concurrent request waits for the bands as it
// would for the halves. With one thread it is the plain request. Return 0,
// or -108 when the record cannot be allocated.
int HalfPelPlanes_ComputeInBands(HalfPelPlanes *r, ThreadPool *pool);

// Test hook: halves of tiles and of separate planes built so far in the
// process, to show that concurrent requests build each half once.
long HalfPelPlanes_TestHook_HalvesBuilt();

// Builders of the halves (called only by the ensure operations, each under
// the lock of its half).
void HalfPelPlanes_TileTop(HalfPelPlanes *r);
void HalfPelPlanes_TileBottom(HalfPelPlanes *r);
void HalfPelPlanes_ComputeTop(HalfPelPlanes *r);
void HalfPelPlanes_ComputeBottom(HalfPelPlanes *r);
// Rows firstMbRow .. endMbRow - 1 of the separate planes, with the band
// above the picture when topBand is set and the band below it when endMbRow
// is the last row (what a half computes, over any run of rows). Nothing
// while the record is marked border-only.
void HalfPelPlanes_ComputeRows(HalfPelPlanes *r, uint32_t firstMbRow, uint32_t endMbRow, bool topBand);
// Macroblock rows of the separate planes, and those of their top half.
uint32_t HalfPelPlanes_PlaneMbRows(const HalfPelPlanes *r);
inline uint32_t HalfPelPlanes_TopHalfMbRows(const HalfPelPlanes *r) { return HalfPelPlanes_PlaneMbRows(r) / 2; }
// Repeats the edge samples of the picture into its 32-sample luma border.
void HalfPelPlanes_RefreshBorder(HalfPelPlanes *r);

// Luma geometry of the picture or field that a record stands for, limited
// to what its buffers were allocated for: width and height in macroblocks,
// the first row and the row step in bytes, and whether rows are field rows.
struct HalfPelSource {
  uint32_t mbw;
  uint32_t mbh;
  uint8_t *firstRow;
  int32_t rowStep;
  int fieldRows;
};
// Inline: the motion-compensation drivers ask for it once per partition.
inline HalfPelSource HalfPelPlanes_TileSource(const HalfPelPlanes *r) {
  const FramePixels *fp = r->framePixels;
  HalfPelSource s;
  uint32_t mbw = fp->yWidthZ / 16;
  uint32_t mbh = fp->yHeightZ / 16;
  if (r->fieldSelector != kFieldSelector_Picture) mbh /= 2;
  if (mbw > r->allocWidth16 / 16) mbw = r->allocWidth16 / 16;
  if (mbh > r->allocRows16 / 16) mbh = r->allocRows16 / 16;
  s.mbw = mbw;
  s.mbh = mbh;
  s.firstRow = fp->yOrigin;
  s.rowStep = static_cast<int32_t>(fp->yRowBytes);
  s.fieldRows = 0;
  if (fp->fieldCapable) {
    const bool fieldRows = r->fieldSelector != kFieldSelector_Picture || fp->isFieldForm;
    const bool bottom = r->fieldSelector == kFieldSelector_Bottom || fp->isBottomField;
    if (fieldRows) {
      s.fieldRows = 1;
      if (bottom) s.firstRow += fp->yRowBytes;
      s.rowStep *= 2;
    }
  }
  return s;
}
