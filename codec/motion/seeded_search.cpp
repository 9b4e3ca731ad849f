// The 16x16 seeding of the partition searches from the picture's frame
// motion: window centres, seed references and window counts per list.
#include <algorithm>
#include <cstdlib>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/inter/inter.h"
#include "codec/mb/mv_pred_enc.h"
#include "codec/motion/frame_motion.h"
#include "codec/motion/inter_search.h"
#include "codec/motion/mb_routines.h"

namespace {

// The 3 x 3 square around the centre: the window's first nine positions.
constexpr uint16_t kUniformWindowCount = 9;

bool IsBiPredictive(const MacroBlockCtx *mb) {
  const uint8_t t = mb->mbHeaderPtr ? mb->mbHeaderPtr->mb_type_table : 0xFF;
  return t == kMBType_B || t == kMBType_B_Skip;
}

Frame *FirstReference(const MacroBlockCtx *mb, int list) {
  Frame *const *refs = list ? mb->refPicList1 : mb->refPicList0;
  const uint32_t n = list ? mb->numRefIdxL1 : mb->numRefIdxL0;
  return refs && n ? refs[0] : nullptr;
}

uint8_t RefOf(const MbMotionInfo &m, int list) { return list ? m.refIdxL1 : m.refIdxL0; }
PackedMv MvOf(const MbMotionInfo &m, int list) { return list ? m.mvL1 : m.mvL0; }

// Narrowing to the square needs a window that holds it.
void Narrow(uint16_t *count) {
  if (*count > kUniformWindowCount) *count = kUniformWindowCount;
}

// Neighbours outside the picture are skipped, so a corner macroblock is judged by three. A
// difference of exactly T in either component still passes, and T = 0 demands equal vectors. Only
// vectors are compared, not reference indices.
bool NeighbourhoodIsUniform(const FrameMotionInfo &fmi, const MacroBlockCtx *mb, PackedMv m, int list, int32_t T) {
  const int32_t w = static_cast<int32_t>(fmi.widthInMbs), h = static_cast<int32_t>(fmi.heightInMbs);
  const int32_t x = mb->mbx, y = mb->mby;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (!dx && !dy) continue;
      const int32_t nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      const PackedMv n = MvOf(fmi.mbMotion[ny * w + nx], list);
      if (std::abs(PackedMvX(n) - PackedMvX(m)) > T || std::abs(PackedMvY(n) - PackedMvY(m)) > T) return false;
    }
  return true;
}

}  // namespace

bool VectorStaysInSubPicture(const MeSubPictureWindow &w, int32_t mvY, int32_t topRow, int32_t height) {
  // The shift rounds down and the mask gives the matching fraction: mvY = -3 is row -1 with
  // fraction 1, so the tight bounds apply. Whole-sample vectors are held to the plain bounds.
  const int32_t pos = (mvY >> 2) + topRow;
  if ((mvY & 3) == 0) return w.plainTop <= pos && pos + height - 1 <= w.plainBottom;
  return w.tightTop <= pos && pos + height - 1 <= w.tightBottom;
}

namespace {

// The first luma row and the height of partition q of the macroblock's
// current layout.
void PartitionRows(const MacroBlockCtx *mb, uint32_t q, int32_t *top, int32_t *height) {
  // Values out of range fall back instead of being used as indices: an unknown layout to
  // kLayout16x16, a first block of 16 or more to block 0, a height of 0 to 16.
  const uint16_t layout = mb->mbPredInfoPtr->interMbParts.uu[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout < kPartitionLayoutRecords ? layout : kLayout16x16];
  const uint32_t p = q & 15;
  const uint32_t first = rec.firstBlockOfPart[p] < 16 ? rec.firstBlockOfPart[p] : 0;
  *height = rec.partSize[p][1] ? rec.partSize[p][1] : 16;
  *top = 16 * mb->mby + kBlockScanY[first];
}

}  // namespace

bool PartitionStaysInSubPicture(const MeSubPictureWindow *w, const MacroBlockCtx *mb, uint32_t q,
                                const PackedMv mv[2], uint32_t mode) {
  if (!w || !w->composite || !mb->mbPredInfoPtr) return true;
  int32_t top, height;
  PartitionRows(mb, q, &top, &height);
  // Only the lists the mode uses are tested. List 1 is matched as kPredMode_Pred_L0 + 1, so the
  // two mode values must stay adjacent.
  for (uint32_t list = 0; list < 2; ++list)
    if ((mode == kPredMode_BiPred || mode == kPredMode_Pred_L0 + list) &&
        !VectorStaysInSubPicture(*w, PackedMvY(mv[list]), top, height))
      return false;
  return true;
}

void KeepPartitionInSubPicture(const MeSubPictureWindow *w, const MacroBlockCtx *mb, uint32_t q, PackedMv mv[2]) {
  if (!w || !w->composite || !mb->mbPredInfoPtr) return;
  int32_t top, height;
  PartitionRows(mb, q, &top, &height);
  for (int list = 0; list < 2; ++list) {
    const int32_t y = PackedMvY(mv[list]);
    if (VectorStaysInSubPicture(*w, y, top, height)) continue;
    // The corrected vector is a whole-sample one, so the plain bounds are the right limits. The
    // top is applied last and wins when the partition is taller than the window. With top 32,
    // height 16 and plainBottom 63, mvY = 88 gives pos 54, which is cut to 48 and stored as 64.
    int32_t pos = (y >> 2) + top;
    if (pos > w->plainBottom - height + 1) pos = w->plainBottom - height + 1;
    if (pos < w->plainTop) pos = w->plainTop;
    mv[list] = PackMv(PackedMvX(mv[list]), static_cast<int16_t>(4 * (pos - top)));
  }
}

uint32_t UniformMotionThreshold(uint32_t numMbs) {
  // The result is in quarter samples and the limits are exclusive: 99 macroblocks give 0, 396 give
  // 4 and 1200 give 8.
  if (numMbs > 1200) return 16;
  if (numMbs > 396) return 8;
  if (numMbs > 99) return 4;
  return 0;
}

// Each list starts from its 16x16 predictor and may move to the recorded vector or to the result
// of a log-step search around the predictor. The search result is written back into the picture's
// motion record, where a later neighbourhood test reads it. Without a usable record, or with
// refinementSearch 0, the predictors stay as centres and the seed references stay unused.
void SearchMb16x16FromFrameMotion(MacroBlockCtx *mb, uint32_t countL0, uint32_t countL1, uint32_t refinementSearch,
                                  uint32_t interior, uint32_t r, uint32_t mvRangeMax, int16_t centre[4],
                                  uint8_t seedRefIdx[2], uint16_t windowCount[2], const MeSubPictureWindow *window) {
  int16_t mvp[4] = {0, 0, 0, 0};
  MoVecDecoGetMvp16x16(mb, mvp);
  const PackedMv p[2] = {PackMv(mvp[0], mvp[1]), PackMv(mvp[2], mvp[3])};
  PackedMv c[2] = {p[0], p[1]};
  bool refined[2] = {false, false};
  uint8_t predMode = 0;
  seedRefIdx[0] = seedRefIdx[1] = kMotionRefIdxUnused;
  const bool bi = IsBiPredictive(mb);
  const int lists = bi ? 2 : 1;
  FrameMotionInfo *fmi = mb->currPic ? &mb->currPic->motionInfo : nullptr;
  const bool haveRecord =
      fmi && fmi->mbMotion && mb->CurrMbAddr >= 0 && static_cast<uint32_t>(mb->CurrMbAddr) < fmi->numMbs;
  MbMotionInfo M{};
  if (refinementSearch && haveRecord) {
    MbMotionInfo &record = fmi->mbMotion[mb->CurrMbAddr];
    M = record;
    seedRefIdx[0] = M.refIdxL0;
    seedRefIdx[1] = M.refIdxL1;
    predMode = M.predMode;
    const uint32_t lambdaInt = MotionLambdaInt(mb->lambda);
    MbAnalysisContext context;
    bool sourceLoaded = false;
    for (int i = 0; i < lists; ++i) {
      Frame *ref = FirstReference(mb, i);
      if (!ref) continue;
      const PackedMv m = MvOf(M, i);
      bool refine = false;
      uint16_t S = 0;
      // Loads the source block on first use only, so both lists share one load and a macroblock
      // that needs no SAD pays nothing.
      auto sadAtPredictor = [&]() {
        if (!sourceLoaded) {
          context.LoadSource(mb->currPic, static_cast<uint32_t>(mb->mbx), static_cast<uint32_t>(mb->mby),
                             static_cast<uint32_t>(mb->CurrMbAddr));
          sourceLoaded = true;
        }
        const uint32_t position = static_cast<uint32_t>(mb->mbx & 0xFFFF) | static_cast<uint32_t>(mb->mby) << 16;
        return MotionCompSad16x16AtMv(context.source, position, ref, p[i]);
      };
      // A list without a recorded reference is always searched. Otherwise the recorded vector
      // becomes the centre only if predMode says this list was used: 4 for list 0, 5 for list 1, 6
      // for both.
      if (RefOf(M, i) == kMotionRefIdxUnused) {
        S = sadAtPredictor();
        refine = true;
      } else if (p[i] == m) {
        c[i] = p[i];
      } else if (predMode == 4 + i || predMode == 6) {
        c[i] = m;
        const int32_t ddx = PackedMvX(p[i]) - PackedMvX(m), ddy = PackedMvY(p[i]) - PackedMvY(m);
        // The SAD is measured on the first reference, so it is comparable with the recorded one
        // only for index 0. Differences up to 8, two samples, are not worth a search.
        if (RefOf(M, i) == 0 && (std::abs(ddx) > 8 || std::abs(ddy) > 8)) {
          S = sadAtPredictor();
          const uint32_t numRefs = i ? mb->numRefIdxL1 : mb->numRefIdxL0;
          const uint32_t mvCost = MvCostBits(lambdaInt, ddx, ddy, static_cast<int32_t>(numRefs));
          // The recorded vector must pay for its distance from the predictor: with a recorded SAD
          // of 900 and a vector cost of 60, a predictor SAD of 950 starts the search and 960 does
          // not. A distance above 4000 starts it regardless.
          refine = S < M.cost[i].sad + mvCost || std::abs(ddx) > 4000 || std::abs(ddy) > 4000;
        }
      } else {
        c[i] = p[i];
      }
      if (!refine) continue;
      // mvRangeMax - r in unsigned arithmetic: below r it wraps and 64 holds.
      const uint32_t range = mvRangeMax - r < 64 ? mvRangeMax - r : 64;
      context.searchRange = range;
      context.searchRangeQpel = 4 * range;
      context.lambdaInt = lambdaInt;
      context.sadLimit = 0xFFFF;
      if (!sourceLoaded) {
        context.LoadSource(mb->currPic, static_cast<uint32_t>(mb->mbx), static_cast<uint32_t>(mb->mby),
                           static_cast<uint32_t>(mb->CurrMbAddr));
        sourceLoaded = true;
      }
      PackedMv v;
      uint32_t cost[2];
      LogStepSearch16x16(&context, ref, p[i], S, &v, cost);
      c[i] = v;
      refined[i] = true;
      (i ? record.refIdxL1 : record.refIdxL0) = 0;
      (i ? record.mvL1 : record.mvL0) = v;
      record.cost[i].total = cost[0];
      // cost[1] carries two values, the SAD in the low half and the vector cost in the high half:
      // 0x00200384 is SAD 900 and cost 32.
      record.cost[i].sad = static_cast<uint16_t>(cost[1]);
      record.cost[i].mvCost = static_cast<uint16_t>(cost[1] >> 16);
    }
  }
  for (int i = 0; i < 2; ++i) {
    // Division rounds toward zero, so -7 gives -1; the shift used for the composite case below
    // rounds down and gives -2.
    centre[2 * i] = static_cast<int16_t>(PackedMvX(c[i]) / 4);
    centre[2 * i + 1] = static_cast<int16_t>(PackedMvY(c[i]) / 4);
  }
  const bool composite = window && window->composite;
  if (composite && !bi) {
    int32_t y = PackedMvY(c[0]) >> 2;
    const int32_t lo = window->subPictureEdge ? window->plainTop : window->tightTop;
    const int32_t hi = window->subPictureEdge ? window->plainBottom : window->tightBottom;
    // The rows of the whole window searched around the centre, which may
    // reach further than the refinement range.
    const int32_t Y = 16 * mb->mby, rr = std::max(static_cast<int32_t>(r), window->windowRadius);
    // The bottom limit is applied first, so the top one wins when both cannot hold. With Y = 32,
    // rr = 16 and hi = 71, y = 20 reaches 84 and is pulled back to 7.
    if (y + Y + 16 + rr > hi) y = hi - rr - Y - 16;
    if (y - rr + Y < lo) y = lo + rr - Y;
    centre[1] = static_cast<int16_t>(y);
  }
  windowCount[0] = static_cast<uint16_t>(countL0 > 0xFFFF ? 0xFFFF : countL0);
  windowCount[1] = static_cast<uint16_t>(countL1 > 0xFFFF ? 0xFFFF : countL1);
  if (interior && !composite && haveRecord && (!refined[0] || (bi && !refined[1]))) {
    const int32_t T = static_cast<int32_t>(UniformMotionThreshold(fmi->widthInMbs * fmi->heightInMbs));
    const bool ok0 = !refined[0] && (predMode == 4 || predMode == 6) && NeighbourhoodIsUniform(*fmi, mb, M.mvL0, 0, T);
    const bool ok1 =
        bi && !refined[1] && (predMode == 5 || predMode == 6) && NeighbourhoodIsUniform(*fmi, mb, M.mvL1, 1, T);
    if (ok0) Narrow(&windowCount[0]);
    if (ok1) Narrow(&windowCount[1]);
    // When the record used one list only and that list is uniform, the other list has no evidence
    // of its own and is narrowed along with it.
    if (bi) {
      if (predMode == 4 && ok0)
        Narrow(&windowCount[1]);
      else if (predMode == 5 && ok1)
        Narrow(&windowCount[0]);
    }
  }
}
