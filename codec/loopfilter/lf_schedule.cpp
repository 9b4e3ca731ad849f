#include <cstring>

#include "codec/core/frame_pixels.h"
#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "codec/core/thread_pool.h"
#include "codec/loopfilter/loop_filter.h"

namespace {

bool IsMbaff(const LoopFilterInfo *info) { return info->mbPairKind[0] != 0; }

// Macroblocks [first, end) of task row r.
void RowRange(const LoopFilterInfo *info, uint32_t r, uint32_t *first, uint32_t *end) {
  const uint32_t span = IsMbaff(info) ? 2 * info->numberOfMbCols : info->numberOfMbCols;
  *first = r * span;
  *end = *first + span;
}

uint32_t TaskRows(const LoopFilterInfo *info) {
  return IsMbaff(info) ? info->numberOfMbRows / 2 : info->numberOfMbRows;
}

// Scans row r for a run of `ready`; returns the first macroblock not in that
// state, or `end` when the whole row is ready.
uint32_t FirstNotIn(const uint8_t *state, uint32_t first, uint32_t end, uint8_t ready) {
  // Eight states at a time: the first byte that differs from `ready` is the
  // lowest nonzero byte of the difference (the states are read little-endian).
  const uint64_t readyBytes = 0x0101010101010101ull * ready;
  for (; first + 8 <= end; first += 8) {
    uint64_t states;
    std::memcpy(&states, state + first, 8);
    if (const uint64_t differ = states ^ readyBytes) return first + (uint32_t(__builtin_ctzll(differ)) >> 3);
  }
  while (first < end && state[first] == ready) first++;
  return first;
}

// Sets the picture's geometry at the start of a task loop; false when the
// picture is not filtered at all (a primary picture while alpha is decoded).
bool StartPicture(LoopFilterInfo *info, FramePixels *pixels, int auxMode, int isAuxPicture) {
  uint32_t rows = pixels->yHeightZ / 16;  // coded height, a multiple of 16
  if (rows * info->numberOfMbCols > info->mbCapacity) rows = info->mbCapacity / info->numberOfMbCols;
  uint32_t n = rows * info->numberOfMbCols;
  if (auxMode == 1 && !isAuxPicture) n = 0;
  {
    // Every thread of a picture stores the same values; only the first one
    // changes them, under the lock that every later reader takes first.
    MutexGuard guard(info->mbStateLock);
    if (info->framePixels != pixels) info->framePixels = pixels;
    if (info->numberOfMbRows != rows) info->numberOfMbRows = rows;
    if (info->numberOfMbs != n) info->numberOfMbs = n;
  }
  return n != 0;
}

int RunBsTask(LoopFilterInfo *info, const PicMotionField *motion, uint32_t r0, uint32_t r1) {
  const int w = static_cast<int>(info->numberOfMbCols);
  if (SimdLevel == 1) {
    if (info->fieldPicFlag)
      LoopFilter_ComputeBsMbRows_FieldPic_SSE2(info, motion, 0, w, r0, r1);
    else if (IsMbaff(info))
      return LoopFilter_ComputeBsMbRows_Mbaff(info, motion, r0, r1);
    else
      LoopFilter_ComputeBsMbRows_SSE2(info, motion, 0, w, r0, r1);
    return 0;
  }
  if (info->fieldPicFlag) return LoopFilter_ComputeBsMbRows_FieldPic(info, motion, r0, r1);
  if (IsMbaff(info)) return LoopFilter_ComputeBsMbRows_Mbaff(info, motion, r0, r1);
  return LoopFilter_ComputeBsMbRows(info, motion, r0, r1);
}

int RunFilterTask(LoopFilterInfo *info, const LfTask &task, uint32_t r0, uint32_t r1, bool filterChroma) {
  const FramePixels *fp = info->framePixels;
  const int w = static_cast<int>(info->numberOfMbCols);
  if (info->filterToOutput && info->forceIntraBs) {
    // The output path deblocks while converting to the destination; rows
    // without a destination are only marked.
    if (info->outRowBytes <= 0) return 0;
    return LoopFilter_FilterToOutputRows(info, r0, r1);
  }
  int status;
  if (IsMbaff(info)) {
    info->outRowBytes = 0;
    status = LoopFilter_FilterLumaMbRows_Mbaff(info, fp->yRowBytes, task.MB_min, task.MB_maxPlus1);
    if (status == 0 && filterChroma)
      status = LoopFilter_FilterChromaMbRows_Mbaff(info, fp->uvRowBytes, task.MB_min, task.MB_maxPlus1);
  } else {
    status = LoopFilter_FilterLumaMbRows(info, fp->yRowBytes, 0, w, r0, r1);
    if (status == 0 && filterChroma) status = LoopFilter_FilterChromaMbRows(info, fp->uvRowBytes, 0, w, r0, r1);
  }
  return status;
}

int TaskLoop(LoopFilterInfo *info, const PicMotionField *motion, bool filterChroma, const char *name) {
  LfTask task;
  int status = 0;
  while (LF_Threading2_GetNextTask(info, &task)) {
    const uint32_t w = info->numberOfMbCols;
    if (task.MB_min % w != 0) {
      DebugFprintf(stderr, "{%s} ERROR: 0  != task.MB_min %% lfiPtr->numberOfMbCols, will bail ... \n", name);
      return -1;
    }
    if (task.MB_maxPlus1 % w != 0) {
      DebugFprintf(stderr, "{%s} ERROR: 0  != task.MB_maxPlus1 %% lfiPtr->numberOfMbCols, will bail ... \n", name);
      return -1;
    }
    const uint32_t r0 = task.MB_min / w, r1 = task.MB_maxPlus1 / w;
    if (task.type == 10) {
      status = RunBsTask(info, motion, r0, r1);
      if (status) return status;
      LF_SetMbStates(info, task.MB_min, task.MB_maxPlus1, kLfMbBsDone);
    } else {
      status = RunFilterTask(info, task, r0, r1, filterChroma);
      if (status) return status;
      LF_SetMbStates(info, task.MB_min, task.MB_maxPlus1, kLfMbFiltered);
    }
  }
  return status;
}

// A macroblock is filtered once its left, top and top-right neighbours are:
// its edges then read final samples, it writes only samples that no later
// macroblock has read yet, and any order that keeps this rule gives the
// picture of one filter pass in raster order. Under mbStateLock: claims
// (state 21) the run of macroblocks of row r from column c that are
// reconstructed and have these neighbours filtered, and returns the column
// after the run.
uint32_t ClaimReadyRun(LoopFilterInfo *info, uint32_t r, uint32_t c) {
  const uint32_t w = info->numberOfMbCols;
  uint8_t *row = info->mbState + r * w;
  const uint8_t *above = r > 0 ? row - w : nullptr;
  if (c > 0 && row[c - 1] != kLfMbFiltered) return c;
  uint32_t e = c;
  while (e < w && row[e] == kLfMbReconstructed &&
         (!above || (above[e] == kLfMbFiltered && (e + 1 == w || above[e + 1] == kLfMbFiltered))))
    e++;
  std::memset(row + c, kLfMbFilterInProgress, e - c);
  return e;
}

}  // namespace

bool LF_Threading2_GetNextTask(LoopFilterInfo *info, LfTask *task) {
  MutexGuard guard(info->mbStateLock);
  uint8_t *state = info->mbState;
  const uint32_t rows = TaskRows(info);
  // Filtering first: only the topmost unfiltered row, once its strengths are
  // done and every row above it is filtered.
  for (uint32_t r = 0; r < rows; r++) {
    uint32_t first, end;
    RowRange(info, r, &first, &end);
    const uint32_t stop = FirstNotIn(state, first, end, kLfMbBsDone);
    if (stop == end) {
      std::memset(state + first, kLfMbFilterInProgress, end - first);
      *task = {20, first, end};
      return true;
    }
    if (state[stop] != kLfMbFiltered) break;
  }
  // Boundary strengths of a row whose macroblocks and those of the row above
  // are reconstructed: the strengths read nothing further up. Rows below a
  // slice still in coding are thus ready before it ends, and the filtering
  // that follows it has only the edges left to do.
  bool aboveReconstructed = true;
  for (uint32_t r = 0; r < rows; r++) {
    uint32_t first, end;
    RowRange(info, r, &first, &end);
    const uint32_t stop = FirstNotIn(state, first, end, kLfMbReconstructed);
    if (stop == end && aboveReconstructed) {
      std::memset(state + first, kLfMbBsInProgress, end - first);
      *task = {10, first, end};
      return true;
    }
    // States beyond 10 belong to whole rows (tasks claim whole rows).
    aboveReconstructed = stop == end || state[stop] > kLfMbReconstructed;
  }
  return false;
}

int LF_Threading2_ProcessTasks(LoopFilterInfo *info, FramePixels *pixels, const PicMotionField *motion, int auxMode,
                               int isAuxPicture) {
  if (!StartPicture(info, pixels, auxMode, isAuxPicture)) return 0;
  const bool auxiliaryWithoutChroma = (auxMode == 1 || auxMode == 3) && isAuxPicture;
  return TaskLoop(info, motion, !auxiliaryWithoutChroma, "LF_Threading2_ProcessTasks");
}

void *LF_Threading2_TaskDispatch(void *arg) {
  LfTaskDispatchArg *a = static_cast<LfTaskDispatchArg *>(arg);
  StartPicture(a->info, a->pixels, 0, 0);
  a->result = TaskLoop(a->info, a->motion, true, "LF_Threading2_TaskDispatch");
  return a;
}

int LoopFilter_FilterFrame(LoopFilterInfo *info, FramePixels *pixels, const PicMotionField *motion, ThreadPool *pool,
                           int auxMode, int isAuxPicture) {
  int result = LF_Threading2_ProcessTasks(info, pixels, motion, auxMode, isAuxPicture);
  for (uint32_t i = 0; i < info->numberOfMbs; i++) {
    if (info->mbState[i] != kLfMbFiltered) {
      DebugFprintf(stderr, "{LoopFilter_FilterFrame} ERROR: !(LF_Threading2_assert_done(lfiPtr)), will bail ... \n");
      result = -1;
      break;
    }
  }
  LoopFilter_ResetMbArray(info);
  return result;
}

int LoopFilter_FilterMbGroup(LoopFilterInfo *info, FramePixels *pixels, const PicMotionField *motion, ThreadPool *pool,
                             uint32_t firstMb, uint32_t mbCount, int auxMode, int isAuxPicture) {
  if (!StartPicture(info, pixels, auxMode, isAuxPicture) || mbCount == 0) return 0;
  if (firstMb >= info->numberOfMbs) return kParamErr;
  const uint32_t w = info->numberOfMbCols, n = info->numberOfMbs;
  const bool filterChroma = !((auxMode == 1 || auxMode == 3) && isAuxPicture);
  // The group's macroblocks were marked reconstructed by the caller. Its
  // segments are filtered in raster order while their neighbours are
  // final; the walk goes on past the group into macroblocks of slices that
  // finished before and waited for this one. It stops at the first
  // macroblock not ready: what is left, the picture's final pass filters.
  uint32_t m = firstMb;
  while (m < n) {
    const uint32_t r = m / w, c = m % w;
    uint32_t e;
    {
      MutexGuard guard(info->mbStateLock);
      if (info->mbState[m] == kLfMbFiltered) {
        m++;
        continue;
      }
      e = ClaimReadyRun(info, r, c);
    }
    if (e == c) break;
    const int c0 = static_cast<int>(c), c1 = static_cast<int>(e), row = static_cast<int>(r);
    if (info->fieldPicFlag)
      LoopFilter_ComputeBsMbRows_FieldPic_SSE2(info, motion, c0, c1, row, row + 1);
    else
      LoopFilter_ComputeBsMbRows_SSE2(info, motion, c0, c1, row, row + 1);
    int status = LoopFilter_FilterLumaMbRows(info, pixels->yRowBytes, c0, c1, row, row + 1);
    if (status == 0 && filterChroma)
      status = LoopFilter_FilterChromaMbRows(info, pixels->uvRowBytes, c0, c1, row, row + 1);
    if (status) return status;
    LF_SetMbStates(info, r * w + c, r * w + e, kLfMbFiltered);
    m = r * w + e;
  }
  return 0;
}
