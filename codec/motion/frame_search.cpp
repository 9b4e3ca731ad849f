// Frame-level motion search of the fast inter decision.
#include "codec/motion/frame_search.h"

#include <cstdlib>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/core/thread_pool.h"
#include "codec/inter/inter.h"
#include "codec/motion/block_cost.h"
#include "codec/motion/frame_motion.h"

namespace {

// Largest uint32_t, reported when a block cannot be predicted. It can never win a strict less-than
// comparison, so a failed candidate drops out without a separate flag.
constexpr uint32_t kCostNone = 0xFFFFFFFFu;

// Bounds a vector difference before MvCostBits. Differences beyond 2047 quarter samples therefore
// cost the same as 2047; 4 * 600 = 2400 is charged as 2047.
int32_t Clamp2047(int32_t v) { return v < -2047 ? -2047 : (v > 2047 ? 2047 : v); }

// Gives the kind PredictPartitionAndSad expects: 0 for list 0, 1 for list 1, 2 for both. An entry
// that uses neither list also gives 0.
uint32_t KindOf(const PartitionCandidate *e) {
  const bool l0 = e->refIdxL0 != kMotionRefIdxUnused, l1 = e->refIdxL1 != kMotionRefIdxUnused;
  return l0 && l1 ? 2 : (l1 ? 1 : 0);
}

// Returns null when the list has no picture array or refIdx is not below the first of the list's
// two counts, so callers test the result instead of the index.
Frame *RefPicture(const MbMotionEvalRecord *record, uint32_t list, uint8_t refIdx) {
  Frame *const *pictures = record->refPictures[list];
  const uint32_t count = record->refCounts[list][0];
  return pictures && refIdx < count ? pictures[refIdx] : nullptr;
}

// A one-partition 16x16 record of list `list` at mv (quarter samples).
void SetSingle(MbMotionCandidates *r, uint32_t list, PackedMv mv, uint32_t cost) {
  // The reset has to come first, because the fields set below are written over it.
  ResetRecord(r);
  r->numPartitions = 1;
  r->cost = cost;
  PartitionCandidate &p = r->partitions[0];
  p.cost = cost;
  // Height sits in the high byte and width in the low byte, so 0x1010 is 16 by 16.
  p.size = 0x1010;
  p.x = p.y = 0;
  p.refIdxL0 = list ? kMotionRefIdxUnused : 0;
  p.refIdxL1 = list ? 0 : kMotionRefIdxUnused;
  p.mvL0 = list ? 0 : mv;
  p.mvL1 = list ? mv : 0;
}

// Measures a whole macroblock at one vector by wrapping it in a temporary entry at offset 0,0. The
// list number doubles as the prediction kind, since kinds 0 and 1 are the single lists. Returns
// kCostNone if the prediction fails.
uint32_t SadAt(const MbMotionEvalRecord *record, uint32_t list, uint8_t refIdx, PackedMv mv) {
  PartitionCandidate e{};
  e.size = 0x1010;
  e.refIdxL0 = list ? kMotionRefIdxUnused : refIdx;
  e.refIdxL1 = list ? refIdx : kMotionRefIdxUnused;
  (list ? e.mvL1 : e.mvL0) = mv;
  uint32_t cost = kCostNone;
  PredictPartitionAndSad(nullptr, record, &e, list, &cost);
  return cost;
}

// Takes x and y in full samples. The block may leave the picture until it just touches the edge:
// for a macroblock at x16 = 0, x = -16 passes and -17 does not; at x16 = 48 in a picture 64 wide,
// 16 passes and 17 does not. SquareStepSearchEvaluatePoint applies the same limits.
bool InsideForStart(const SquareStepSearchState *s, int32_t range, int32_t x, int32_t y) {
  return std::abs(x) <= range && std::abs(y) <= range && s->x16 + x >= -16 && s->x16 + x <= s->width &&
         s->y16 + y >= -16 && s->y16 + y <= s->height;
}

// State of one half of the picture. Params, record and maxRefIdx belong to the job alone, so two
// jobs can run together without locking; the picture and refLists are shared. The record points
// into firstRef, so the job must stay in place while it runs.
struct FrameSearchJob {
  int32_t firstMb, endMb;
  Frame *picture;
  MbMotionEvalRecord record;
  int32_t maxRefIdx[2];
  FrameSearchParams params;
  Frame *firstRef[2];
  uint32_t optionWord;
  int32_t searchRange;
  uint32_t lambda;
  const FrameSearchRefLists *refLists;
};

// Thread entry for one range of macroblocks. For each one it finds a seed vector per list,
// searches from the seeds and chooses a result, then tries further references against that result.
// This order matters because every stage reads what the one before it wrote.
void FrameMotionSearchJob(void *argument) {
  FrameSearchJob *job = static_cast<FrameSearchJob *>(argument);
  FrameSearchParams &p = job->params;
  // Must precede the assignments below, as it clears the option word, the list flags and the
  // range. It leaves lambda alone, so lambda has to be set here.
  p.Reset();
  p.optionWord = job->optionWord;
  p.searchRange = job->searchRange;
  p.lambda = job->lambda;
  p.hasL0 = job->firstRef[0] != nullptr;
  p.hasL1 = job->firstRef[1] != nullptr;
  p.hasBoth = p.hasL0 && p.hasL1;
  job->maxRefIdx[0] = job->maxRefIdx[1] = 0;
  MbMotionEvalRecord &r = job->record;
  std::memset(static_cast<void *>(&r), 0, sizeof(r));
  for (uint32_t list = 0; list < 2; ++list) {
    const bool has = list ? p.hasL1 : p.hasL0;
    // Treats the single Frame pointer in the job as a list of one picture. An absent list gets a
    // null array and counts of 0, which makes RefPicture return null for it.
    r.SetRefList(list, has ? &job->firstRef[list] : nullptr, has, has);
  }
  Frame *pic = job->picture;
  const int32_t W = static_cast<int32_t>(pic->pixels.yWidthZ >> 4);
  FrameMbMotionCandidates &set = pic->motionCandidates;
  // Raster order is required: the left and upper neighbours read as seeds must already hold their
  // final records.
  for (int32_t i = job->firstMb; i < job->endMb; ++i) {
    // With W = 10, index 23 is column 3 of row 2.
    const int32_t mbx = i % W, mby = i / W;
    r.SetPosition(mbx, mby, i);
    r.SetSource(pic->pixels.yOrigin + static_cast<intptr_t>(16 * mby) * pic->pixels.yRowBytes + 16 * mbx,
                static_cast<int32_t>(pic->pixels.yRowBytes), pic);
    MbMotionCandidates candL0{}, candL1{};
    EvaluateMb16x16Candidates(&candL1, &p, &r, &candL0, job->firstMb, job->endMb);
    SearchMbListsAndChoose(&candL1, &p, &set.records[i], &r, &candL0);
    TryFurtherReferencesAtZeroMv(&set.records[i], &p, &candL0, &candL1, job->refLists, &r, job->maxRefIdx);
  }
}

}  // namespace

// Keeps two views of the same luma: the picture itself with its stride, used for partitions at an
// offset, and a packed copy with 16-byte rows, used by Sad16x16. The copy pointer refers to this
// object's own array, so a record duplicated bytewise would still point at the old one.
void MbMotionEvalRecord::SetSource(const uint8_t *sourceSample, int32_t rowStride, Frame *pic) {
  picture = pic;
  source = sourceSample;
  stride = rowStride;
  for (int y = 0; y < 16; ++y) std::memcpy(sourceCopy + 16 * y, sourceSample + static_cast<intptr_t>(y) * rowStride, 16);
  copy = sourceCopy;
}

void MbMotionEvalRecord::SetPosition(int32_t x, int32_t y, int32_t index) {
  mbx = x;
  mby = y;
  mbIndex = index;
}

// Stores the array pointer and not its contents, so the array must outlive the record. RefPicture
// checks refIdx against count0.
void MbMotionEvalRecord::SetRefList(uint32_t list, Frame *const *pictures, uint32_t count0, uint32_t count1) {
  refPictures[list & 1] = pictures;
  refCounts[list & 1][0] = count0;
  refCounts[list & 1][1] = count1;
}

// Fills the record from a macroblock context instead of a frame job, with the full reference lists
// in place of one picture per list.
void MbMotionEvalRecord::InitFromMbCtx(const MacroBlockCtx *mb) {
  Frame *pic = mb->currPic;
  SetPosition(mb->mbx, mb->mby, mb->CurrMbAddr);
  SetSource(pic->pixels.yOrigin + static_cast<intptr_t>(16 * mb->mby) * pic->pixels.yRowBytes + 16 * mb->mbx,
            static_cast<int32_t>(pic->pixels.yRowBytes), pic);
  SetRefList(0, mb->refPicList0, mb->numRefIdxL0, mb->numRefIdxL0);
  SetRefList(1, mb->refPicList1, mb->numRefIdxL1, mb->numRefIdxL1);
}

// Leaves lambda untouched, so a caller must set it separately. The cost limit of 0x7FFFFFFF makes
// the seed stage pass over records whose cost is kCostNone, and a range of 0 confines the search
// to the zero vector.
void FrameSearchParams::Reset() {
  optionWord = hasL0 = hasL1 = hasBoth = 0;
  splitFlag = skipFlagP = skipDirectFlagB = 0;
  costLimit = 0x7FFFFFFF;
  searchRange = 0;
}

// Builds the prediction for one partition and compares it with the source. The cost is set to
// kCostNone before anything else, so each early return below reports failure.
void PredictPartitionAndSad(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                            const PartitionCandidate *entry, uint32_t kind, uint32_t *cost) {
  (void)params;
  *cost = kCostNone;
  const uint16_t size = entry->size;
  const uint32_t w = size & 0xFF, h = size >> 8;
  // Rejects empty partitions and those that leave the macroblock, such as x = 8 with width 16,
  // which ends at 24. This also keeps the prediction within the 256-byte buffers.
  if (!w || !h || w > 16 || h > 16 || entry->x + w > 16 || entry->y + h > 16) return;
  // Kind 2 starts with list 0 like kind 0; its list 1 half is predicted further down and averaged
  // in.
  const uint32_t first = kind == 1 ? 1 : 0;
  Frame *ref = RefPicture(record, first, first ? entry->refIdxL1 : entry->refIdxL0);
  alignas(16) uint8_t pred0[256], pred1[256];
  const PackedMv mv0 = first ? entry->mvL1 : entry->mvL0;
  if (!ref || MotionCompOneBlock(ref, &mv0, record->mbx, record->mby, static_cast<int32_t>(entry->x),
                                 static_cast<int32_t>(entry->y), size, pred0) != kNoErr)
    return;
  if (kind == 2) {
    Frame *ref1 = RefPicture(record, 1, entry->refIdxL1);
    if (!ref1 || MotionCompOneBlock(ref1, &entry->mvL1, record->mbx, record->mby, static_cast<int32_t>(entry->x),
                                    static_cast<int32_t>(entry->y), size, pred1) != kNoErr)
      return;
    // The average overwrites pred0, so the cost below reads the same buffer for one list or two.
    AverageBlock(pred0, pred0, pred1, size);
  }
  *cost = SadPlusMvCost(record->source + static_cast<intptr_t>(entry->y) * record->stride + entry->x, record->stride,
                        pred0, nullptr, 0, size, 0);
}

void EvaluatePartitionCandidate(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                const PartitionCandidate *entry, uint32_t *cost) {
  PredictPartitionAndSad(params, record, entry, KindOf(entry), cost);
}

// Stores a cost in each partition and their total in the record. The sum is 64 bits wide and
// capped: one failed partition plus another costing 500 would wrap to 499 in 32 bits, but here the
// total stays at kCostNone.
void EvaluateCandidatePartitions(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                                 MbMotionCandidates *candidates) {
  uint64_t sum = 0;
  const uint32_t n = candidates->numPartitions < 16 ? candidates->numPartitions : 16;
  for (uint32_t i = 0; i < n; ++i) {
    PartitionCandidate &p = candidates->partitions[i];
    EvaluatePartitionCandidate(params, record, &p, &p.cost);
    sum += p.cost;
  }
  candidates->cost = sum > kCostNone ? kCostNone : static_cast<uint32_t>(sum);
}

// Sets up the search at the better of the zero vector and the seed. On return either done is set
// or the state is ready for its first nine-point pass.
void SquareStepSearchStart(const FrameSearchParams *params, SquareStepSearchState *s, const MbMotionEvalRecord *record,
                           uint32_t list, const MbMotionCandidates *seed) {
  // The search looks at the first picture of the list alone; later references are tried by
  // TryFurtherReferencesAtZeroMv.
  s->reference = record->refPictures[list] && record->refCounts[list][0] ? record->refPictures[list][0] : nullptr;
  s->width = s->reference ? static_cast<int32_t>(s->reference->pixels.yWidthZ) : 0;
  s->height = s->reference ? static_cast<int32_t>(s->reference->pixels.yHeightZ) : 0;
  s->mbx = record->mbx, s->mby = record->mby, s->x16 = 16 * record->mbx, s->y16 = 16 * record->mby;
  s->iterations = 0, s->iterationLimit = 128, s->step = 2;
  const uint32_t sad0 = SadAt(record, list, 0, 0);
  // The state holds signed costs, so a failed prediction is capped at 0x7FFFFFFF instead of
  // turning negative.
  int32_t startCost = static_cast<int32_t>(sad0 > 0x7FFFFFFF ? 0x7FFFFFFF : sad0);
  int32_t sx = 0, sy = 0;
  const PartitionCandidate &p = seed->partitions[0];
  const uint8_t seedRef = list ? p.refIdxL1 : p.refIdxL0;
  const PackedMv seedMv = seedRef != kMotionRefIdxUnused ? (list ? p.mvL1 : p.mvL0) : 0;
  // Quarter samples become full samples, so 20 becomes 5. The SAD below is taken at seedMv itself,
  // which matches the rounded start only when both components are multiples of four.
  const int32_t qx = PackedMvX(seedMv) >> 2, qy = PackedMvY(seedMv) >> 2;
  if ((qx || qy) && InsideForStart(s, params->searchRange, qx, qy)) {
    const uint32_t sadS = SadAt(record, list, 0, seedMv);
    if (sadS < sad0) startCost = static_cast<int32_t>(sadS), sx = qx, sy = qy;
  }
  s->bestX = static_cast<int16_t>(sx), s->bestY = static_cast<int16_t>(sy);
  s->bestCost = s->bestSad = startCost;
  // Both begin at the start point, but centre moves with the search while pred stays fixed as the
  // origin for vector costs.
  s->predX = s->centreX = s->bestX;
  s->predY = s->centreY = s->bestY;
  s->bestDx = s->bestDy = 0;
  s->pointIndex = 0;
  // A cost of zero cannot be improved, so the search ends before its first pass with the start
  // vector as its result.
  s->done = startCost <= 0;
  if (s->done) return;
  // The wide first step is for poor starts: a SAD above 1200 with a range of at least 8. From 8
  // the step can halve to 4, 2 and 1; from 2 only to 1.
  s->step = params->searchRange >= 8 && startCost > 1200 ? 8 : 2;
  std::memset(s->evaluated, 0, sizeof(s->evaluated));
  // Point 4 is the centre of the 3 by 3 grid, and its cost is already known from the start.
  s->evaluated[4] = 1;
  s->iterations = 1;
}

// Tries one grid point and updates the best. Index k runs row by row: k = 5 gives dx = 1, dy = 0,
// so with centre 0,0 and step 8 the point tested is 8,0. It does not move to the next point;
// SquareStepSearchAdvance does that.
void SquareStepSearchEvaluatePoint(SquareStepSearchState *s, const FrameSearchParams *params,
                                   const MbMotionEvalRecord *record) {
  const int32_t k = s->pointIndex, dx = k % 3 - 1, dy = k / 3 - 1;
  const int16_t cx = static_cast<int16_t>(s->centreX + s->step * dx);
  const int16_t cy = static_cast<int16_t>(s->centreY + s->step * dy);
  // A point already measured, out of range or too far outside the picture changes nothing, but
  // still uses up an iteration in SquareStepSearchAdvance.
  if (s->evaluated[k] || std::abs(cx) > params->searchRange || std::abs(cy) > params->searchRange ||
      s->x16 + cx < -16 || s->x16 + cx > s->width || s->y16 + cy < -16 || s->y16 + cy > s->height)
    return;
  const PackedMv mv = PackMv(static_cast<int16_t>(4 * cx), static_cast<int16_t>(4 * cy));
  alignas(16) uint8_t prediction[256];
  uint32_t sad = kCostNone;
  if (s->reference && MotionCompOneBlock(s->reference, &mv, s->mbx, s->mby, 0, 0, 0x1010, prediction) == kNoErr)
    sad = Sad16x16(record->copy, prediction);
  s->evaluated[k] = 1;
  // The cost grows with the distance from the start point, in quarter samples, and not from the
  // current centre.
  const uint32_t mvCost = MvCostBits(params->lambda, Clamp2047(4 * (cx - s->predX)), Clamp2047(4 * (cy - s->predY)), 1);
  // Needs 64 bits: a failed SAD of 0xFFFFFFFF plus a vector cost of 10 would wrap to 9 and win.
  const int64_t cost = static_cast<int64_t>(sad) + mvCost;
  // On a tie the earlier point stays.
  if (cost < s->bestCost) {
    s->bestCost = static_cast<int32_t>(cost);
    s->bestSad = static_cast<int32_t>(sad);
    s->bestX = cx, s->bestY = cy;
    // The direction of the best point tells SquareStepSearchAdvance which points of the next grid
    // overlap this one.
    s->bestDx = dx, s->bestDy = dy;
  }
  if (cost <= 0) s->done = 1;
}

// Moves to the next point or, after point 8, plans the next pass: a smaller step if the centre
// held, or a new centre at the same step if it did not. Call it once after each evaluated point.
void SquareStepSearchAdvance(SquareStepSearchState *s) {
  if (s->done) return;
  // Bounds the work over all passes together, skipped points included.
  if (s->iterations == s->iterationLimit - 1) {
    s->done = 1;
    return;
  }
  if (s->pointIndex != 8) {
    ++s->pointIndex;
    ++s->iterations;
    return;
  }
  // The pass at step 1 is the last, whether or not its best point is the centre.
  if (s->step == 1) {
    s->done = 1;
    return;
  }
  std::memset(s->evaluated, 0, sizeof(s->evaluated));
  if (s->bestX == s->centreX && s->bestY == s->centreY) {
    s->step /= 2;
    // The centre does not move when the step halves, so its cost still stands.
    s->evaluated[4] = 1;
  } else {
    // Marks points that the old grid already covered. After a move to dx = 1, dy = 1 these are the
    // four with column and row in -1 and 0. After dx = 1, dy = 0 they are columns -1 and 0 of the
    // outer rows; the old and new centres are measured again, which is harmless because an equal
    // cost does not replace the best.
    for (int r = -1; r <= 1; ++r)
      for (int c = -1; c <= 1; ++c)
        if (c != s->bestDx && r != s->bestDy) s->evaluated[(r + 1) * 3 + (c + 1)] = 1;
    s->centreX = s->bestX, s->centreY = s->bestY;
  }
  ++s->iterations;
  s->pointIndex = 0;
}

// Runs the search from the seed's vector. A seed without exactly one partition leaves result
// untouched, and SearchMbListsAndChoose recognises that by the partition count.
void SquareStepSearch16x16(const FrameSearchParams *params, const MbMotionEvalRecord *record,
                           const MbMotionCandidates *seed, uint32_t list, MbMotionCandidates *result) {
  if (seed->numPartitions != 1) return;
  SquareStepSearchState s;
  SquareStepSearchStart(params, &s, record, list, seed);
  while (!s.done) {
    SquareStepSearchEvaluatePoint(&s, params, record);
    SquareStepSearchAdvance(&s);
  }
  SetSingle(result, list, PackMv(static_cast<int16_t>(4 * s.bestX), static_cast<int16_t>(4 * s.bestY)),
            static_cast<uint32_t>(s.bestCost));
  // The record's cost includes the vector cost of the best point, while sad holds the plain
  // difference. It is set after SetSingle, which resets the record.
  result->sad = static_cast<uint32_t>(s.bestSad);
}

// Picks the start vector of each list from the zero vector, up to four neighbours and, with both
// lists present, the record at the same index in list 1's first picture. These are compared by SAD
// alone.
void EvaluateMb16x16Candidates(MbMotionCandidates *candL1, const FrameSearchParams *params,
                               const MbMotionEvalRecord *record, MbMotionCandidates *candL0, int32_t firstMb,
                               int32_t endMb) {
  // Rows are the left, top, top-right and top-left neighbours and columns the neighbour's
  // partition count. A top neighbour with four partitions gives partition 2. Columns 0 and 3 are
  // not read, as other counts than 1, 2 and 4 are skipped.
  static const uint8_t kNeighbourPartition[4][5] = {
      {0, 0, 1, 0, 1}, {0, 0, 1, 0, 2}, {0, 0, 0, 0, 2}, {0, 0, 1, 0, 3}};
  const FrameMbMotionCandidates &set = record->picture->motionCandidates;
  const int32_t W = static_cast<int32_t>(set.widthInMbs), i = record->mbIndex, x = record->mbx, y = record->mby;
  const MbMotionCandidates *n[4] = {nullptr, nullptr, nullptr, nullptr};
  // Limits neighbours to the job's own range. The other half is being written at the same time, so
  // reading it would make results depend on thread timing.
  auto inJob = [&](int32_t j) { return set.records && j >= firstMb && j < endMb ? &set.records[j] : nullptr; };
  if (x > 0) n[0] = inJob(i - 1);
  if (y > 0) n[1] = inJob(i - W);
  if (y > 0 && x < W - 1) n[2] = inJob(i - W + 1);
  if (x > 0 && y > 0) n[3] = inJob(i - W - 1);
  ResetRecord(candL0);
  ResetRecord(candL1);
  // With neither list present this gives 1 and 0, and the loop does not run.
  const uint32_t firstList = params->hasL0 ? 0 : 1, lastList = params->hasL1 ? 1 : 0;
  for (uint32_t list = firstList; list <= lastList; ++list) {
    PackedMv best = 0;
    uint32_t bestCost = SadAt(record, list, 0, 0);
    for (int k = 0; k < 4; ++k) {
      const MbMotionCandidates *r = n[k];
      if (!r || r->cost >= static_cast<uint32_t>(params->costLimit)) continue;
      const uint32_t count = r->numPartitions;
      if (count != 1 && count != 2 && count != 4) continue;
      const PartitionCandidate &p = r->partitions[kNeighbourPartition[k][count]];
      if ((list ? p.refIdxL1 : p.refIdxL0) == kMotionRefIdxUnused) continue;
      const PackedMv mv = list ? p.mvL1 : p.mvL0;
      // The neighbour's vector is measured against reference 0, whichever index the neighbour
      // itself uses.
      const uint32_t cost = SadAt(record, list, 0, mv);
      if (cost < bestCost) bestCost = cost, best = mv;
    }
    SetSingle(list ? candL1 : candL0, list, best, bestCost);
  }
  if (!params->hasL0 || !params->hasL1) ResetRecord(candL1);
  if (!params->hasBoth) return;
  Frame *const *l1 = record->refPictures[1];
  const Frame *colPic = l1 ? l1[0] : nullptr;
  if (!colPic) return;
  const FrameMbMotionCandidates &colSet = colPic->motionCandidates;
  // The other picture may not have been searched or may differ in size, so its records are used
  // only if they exist and include this index.
  if (!colSet.analysed || !colSet.records || i < 0 ||
      static_cast<uint32_t>(i) >= colSet.widthInMbs * colSet.heightInMbs)
    return;
  const MbMotionCandidates &col = colSet.records[i];
  if (col.cost >= static_cast<uint32_t>(params->costLimit)) return;
  const uint32_t count = col.numPartitions < 16 ? col.numPartitions : 16;
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t cx = PackedMvX(col.partitions[k].mvL0), cy = PackedMvY(col.partitions[k].mvL0);
    // Half the vector points forward and the negated half backward, both rounded down to full
    // samples. For cx = 22 the half is 11, which gives 8 forward and, from -11, -12 backward.
    const PackedMv fwd = PackMv(static_cast<int16_t>((cx / 2) & ~3), static_cast<int16_t>((cy / 2) & ~3));
    const PackedMv bwd = PackMv(static_cast<int16_t>((-(cx / 2)) & ~3), static_cast<int16_t>((-(cy / 2)) & ~3));
    const uint32_t f = SadAt(record, 0, 0, fwd);
    if (f < candL0->cost) candL0->cost = f, candL0->partitions[0].cost = f, candL0->partitions[0].mvL0 = fwd;
    const uint32_t b = SadAt(record, 1, 0, bwd);
    if (b < candL1->cost) candL1->cost = b, candL1->partitions[0].cost = b, candL1->partitions[0].mvL1 = bwd;
  }
}

// Searches the promising lists, then chooses list 0, list 1 or both. If no list yields a result,
// mbRecord is left as it was.
void SearchMbListsAndChoose(MbMotionCandidates *candL1, const FrameSearchParams *params, MbMotionCandidates *mbRecord,
                            const MbMotionEvalRecord *record, MbMotionCandidates *candL0) {
  const uint64_t B0 = candL0->cost, B1 = candL1->cost;
  bool useL0 = params->hasL0, useL1 = params->hasL1;
  if (params->hasBoth) {
    // Saves a search when one seed is more than twice as costly: with 1000 against 400, list 0 is
    // dropped. Both tests cannot hold at once, so at least one list remains.
    if (B0 > 2 * B1) useL0 = false;
    if (B1 > 2 * B0) useL1 = false;
  }
  MbMotionCandidates r0{}, r1{};
  ResetRecord(&r0);
  ResetRecord(&r1);
  if (useL0) SquareStepSearch16x16(params, record, candL0, 0, &r0);
  if (useL1) SquareStepSearch16x16(params, record, candL1, 1, &r1);
  // A list whose seed record holds no candidate gave no result.
  useL0 = useL0 && r0.numPartitions == 1;
  useL1 = useL1 && r1.numPartitions == 1;
  if (useL0 != useL1) {
    CopyRecord(true, useL0 ? &r0 : &r1, mbRecord);
    return;
  }
  if (!useL0) return;
  const uint64_t C0 = r0.cost, C1 = r1.cost;
  // A list more than a fifth worse settles the choice without a bi-prediction trial: against 1000,
  // a cost of 1201 loses and 1200 does not.
  if (C0 > C1 * 12 / 10) {
    CopyRecord(true, &r1, mbRecord);
    return;
  }
  if (C1 > C0 * 12 / 10) {
    CopyRecord(true, &r0, mbRecord);
    return;
  }
  MbMotionCandidates bi{};
  ResetRecord(&bi);
  bi.numPartitions = r0.numPartitions;
  for (uint32_t k = 0; k < bi.numPartitions && k < 16; ++k) {
    PartitionCandidate &p = bi.partitions[k];
    // Takes list 0 from one result and adds list 1 from the other, so KindOf sees both references
    // and the average is measured.
    p = r0.partitions[k];
    p.refIdxL1 = r1.partitions[k].refIdxL1;
    p.mvL1 = r1.partitions[k].mvL1;
  }
  EvaluateCandidatePartitions(params, record, &bi);
  bi.sad = bi.cost;
  const uint64_t Cb = bi.cost;
  const MbMotionCandidates *single = C0 >= C1 ? &r1 : &r0;
  const uint64_t Cs = C0 >= C1 ? C1 : C0;
  // Bi-prediction has to win by a clear margin: against 1200, a cost of 999 scales to 1198 and is
  // taken, while 1000 scales to 1200 and is not.
  CopyRecord(true, Cb * 12 / 10 < Cs ? &bi : single, mbRecord);
}

// Tries references 1 and up at the zero vector without any search. One that beats the record's
// cost replaces the index and vector of that list in partition 0.
void TryFurtherReferencesAtZeroMv(MbMotionCandidates *mbRecord, const FrameSearchParams *params,
                                  const MbMotionCandidates *candL0, const MbMotionCandidates *candL1,
                                  const FrameSearchRefLists *refLists, const MbMotionEvalRecord *record,
                                  int32_t maxRefIdx[2]) {
  if (!refLists) return;
  for (uint32_t list = 0; list < 2; ++list) {
    if (!(list ? params->hasL1 : params->hasL0)) continue;
    // Reference 0 was covered by the search, so a list of one picture has nothing left to try.
    const uint32_t N = refLists->count[list] < 32 ? refLists->count[list] : 32;
    if (N <= 1 || !refLists->list[list]) continue;
    const PartitionCandidate &c = (list ? candL1 : candL0)->partitions[0];
    const PackedMv p = list ? c.mvL1 : c.mvL0;
    uint64_t best = mbRecord->cost;
    for (uint32_t r = 1; r < N; ++r) {
      Frame *ref = refLists->list[list][r];
      alignas(16) uint8_t prediction[256];
      const PackedMv zero = 0;
      if (!ref) continue;
      const int status =
          SimdLevel == 1
              ? MotionCompLuma16x16_SSE2(ref, &zero, uint32_t(record->mbx), uint32_t(record->mby), 0, 0, 0x1010,
                                         prediction)
              : MotionCompOneBlock(ref, &zero, record->mbx, record->mby, 0, 0, 0x1010, prediction);
      if (status != kNoErr) continue;
      // The vector difference is zero minus the seed vector, so a seed far from zero makes these
      // references dearer.
      const uint64_t cost = static_cast<uint64_t>(MvCostBits(params->lambda, Clamp2047(-PackedMvX(p)),
                                                             Clamp2047(-PackedMvY(p)), static_cast<int32_t>(r))) +
                            Sad16x16(record->copy, prediction);
      if (cost < best) {
        PartitionCandidate &e = mbRecord->partitions[0];
        (list ? e.refIdxL1 : e.refIdxL0) = static_cast<uint8_t>(r);
        (list ? e.mvL1 : e.mvL0) = 0;
        best = cost;
        // Kept per job and merged after both have finished, so the threads do not write to a
        // shared maximum.
        if (static_cast<int32_t>(r) > maxRefIdx[list]) maxRefIdx[list] = static_cast<int32_t>(r);
      }
    }
  }
}

// Searches the whole picture in two jobs and stores the results in its motionCandidates. With no
// reference, or records that do not fit the picture, it returns early and leaves analysed as it
// was.
void RunFrameMotionSearch(ThreadPool *pool, uint32_t optionWord, int32_t searchRange, double lambda, Frame *firstRefL0,
                          Frame *firstRefL1, Frame *picture, const FrameSearchRefLists *refLists) {
  if (!firstRefL0 && !firstRefL1) return;
  FrameMbMotionCandidates &set = picture->motionCandidates;
  const int32_t n = static_cast<int32_t>((picture->pixels.yWidthZ >> 4) * (picture->pixels.yHeightZ >> 4));
  // The records must cover the picture.
  if (set.EnsureRecords() != 0 || static_cast<int64_t>(set.widthInMbs) * set.heightInMbs < n ||
      set.widthInMbs != (picture->pixels.yWidthZ >> 4))
    return;
  const uint32_t lambdaInt = MotionLambdaInt(lambda);
  // The limit of 2047 keeps four times a component, at most 8188, within the 16 bits of a packed
  // vector.
  const int32_t range = searchRange > 2047 ? 2047 : (searchRange < 0 ? 0 : searchRange);
  FrameSearchJob jobs[2];
  for (int j = 0; j < 2; ++j) {
    FrameSearchJob &job = jobs[j];
    // An odd count gives the extra macroblock to the second job: 99 splits into 0 to 48 and 49 to
    // 98.
    job.firstMb = j ? n / 2 : 0;
    job.endMb = j ? n : n / 2;
    job.picture = picture;
    job.firstRef[0] = firstRefL0;
    job.firstRef[1] = firstRefL1;
    job.optionWord = optionWord;
    job.searchRange = range;
    job.lambda = lambdaInt;
    job.refLists = refLists;
    job.maxRefIdx[0] = job.maxRefIdx[1] = 0;
  }
  ThreadTask tasks[2] = {{FrameMotionSearchJob, &jobs[0]}, {FrameMotionSearchJob, &jobs[1]}};
  // The jobs live on this stack frame and are read straight afterwards, so this call must not
  // return before both tasks are done.
  ThreadedBatchProcess(pool, tasks, 2);
  set.maxRefIdxL0 = static_cast<uint32_t>(jobs[0].maxRefIdx[0] > jobs[1].maxRefIdx[0] ? jobs[0].maxRefIdx[0]
                                                                                      : jobs[1].maxRefIdx[0]);
  set.maxRefIdxL1 = static_cast<uint32_t>(jobs[0].maxRefIdx[1] > jobs[1].maxRefIdx[1] ? jobs[0].maxRefIdx[1]
                                                                                      : jobs[1].maxRefIdx[1]);
  // Lets a later search that has this picture first in list 1 use its records as seeds, so it is
  // set after both halves are complete.
  set.analysed = 1;
  set.ComputeAverageCost();
}
