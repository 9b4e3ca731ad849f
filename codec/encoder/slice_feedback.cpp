/*
 * Turns the far end's slice lists into decisions for slices and macroblocks, and keeps the bit
 * counts behind the picture's size guard. TakeSliceFeedback has to run before a slice's macroblock
 * loop, since it sets the duplicate marks that IsIntraRefreshMb reads for that slice's
 * macroblocks. The guard brackets each macroblock with CheckSliceSizeLimit and
 * AddSliceSizeLimitBits, and SliceSizeLimitHolds judges the finished slice from the two extremes
 * they recorded.
 */
#include "codec/encoder/slice_feedback.h"

#include <atomic>
#include <cstring>

#include "codec/core/frame.h"
#include "codec/encoder/encoder_core.h"
#include "codec/encoder/slice_jobs.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/mb_types.h"

namespace {

// The count can be larger than the array, so loops over the entries are bounded by this value and
// not by count.
uint32_t EntriesOf(const SliceFeedbackList &list) {
  return list.count < kMaxNumSlicesForVenku ? list.count : kMaxNumSlicesForVenku;
}

bool InList(const SliceFeedbackList &list, uint32_t firstMb) {
  for (uint32_t i = 0; i < EntriesOf(list); ++i)
    if (list.entries[i] == firstMb) return true;
  return false;
}

// A sub-picture of a composite picture is refreshed when the far end did
// not receive every slice that starts in it.
bool SubPictureLostSlices(const EncoderCore *core, uint32_t subPicture) {
  // Divides by mbsPerSubPicture, which the caller has checked to be nonzero. Only numbers of
  // slices are compared: with 100 macroblocks per sub-picture, slices starting at 0, 50, 100 and
  // 150 and a received list of 0, 50 and 100, sub-picture 0 has 2 of 2 and sub-picture 1 has 1 of
  // 2, so only the second is refreshed.
  const uint32_t per = core->mbsPerSubPicture;
  const SliceFeedbackList &received = core->sliceFeedback.received;
  uint32_t slices = 0, got = 0;
  for (int32_t i = 0; i < int32_t(core->numSlices) && i < core->sliceJobs.capacity; ++i)
    if (uint32_t(core->sliceJobs.jobs[i].firstMb) / per == subPicture) ++slices;
  for (uint32_t i = 0; i < EntriesOf(received); ++i)
    if (received.entries[i] / per == subPicture) ++got;
  return got != slices;
}

}  // namespace

void InitSliceFeedback(SliceFeedback *feedback, const jvtLibParams *params) {
  std::memset(feedback, 0, sizeof(*feedback));
  feedback->received.setting = uint32_t(params->rcRealTimeSettings[0]);
  feedback->skipped.setting = uint32_t(params->rcRealTimeSettings[1]);
  feedback->duplicate.setting = uint32_t(params->rcRealTimeSettings[2]);
}

SliceFeedbackFlags TakeSliceFeedback(EncoderCore *core, const Frame *pic, uint32_t sliceType, uint32_t firstMb) {
  SliceFeedbackFlags flags{};
  SliceFeedback &fb = core->sliceFeedback;
  if (!IsISliceType(sliceType)) {
    // The caller's frame flags reach P pictures only.
    flags.refresh = IsPSliceType(sliceType) && pic->encoderByte0 != 0 ? 1 : 0;
    // A non-empty received list replaces the value taken from the frame flags, in either
    // direction; an empty one leaves it alone.
    if (fb.received.setting && fb.received.count) {
      if (core->composite && core->mbsPerSubPicture)
        flags.refresh = SubPictureLostSlices(core, firstMb / core->mbsPerSubPicture) ? 1 : 0;
      else
        flags.refresh = fb.received.count != core->numSlices ? 1 : 0;
    }
    if (fb.skipped.setting && InList(fb.skipped, firstMb)) flags.skipOnly = 1;
  }
  if (fb.duplicate.setting) {
    for (uint32_t i = 0; i < EntriesOf(fb.duplicate); ++i)
      if (fb.duplicate.entries[i] == firstMb) std::atomic_ref<uint32_t>(fb.duplicateMarks[i]).store(1, std::memory_order_relaxed);
  }
  return flags;
}

bool IsRefreshCancelledByDuplicate(const SliceFeedback &feedback, uint32_t firstMb) {
  const SliceFeedbackList &d = feedback.duplicate;
  for (uint32_t i = 0; i < d.count && i < kMaxNumSlicesForVenku; ++i)
    if (d.entries[i] == firstMb && GetDuplicateSliceMark(feedback, i)) return true;
  return false;
}

uint32_t GetDuplicateSliceMark(const SliceFeedback &feedback, uint32_t i) {
  const SliceFeedbackList &d = feedback.duplicate;
  // A full list is not consulted.
  if (!d.setting || d.count < 1 || d.count >= kMaxNumSlicesForVenku || i >= d.count) return 0;
  // std::atomic_ref needs a non-const object, hence the cast; the mark is only read here.
  uint32_t &mark = const_cast<uint32_t &>(feedback.duplicateMarks[i]);
  return std::atomic_ref<uint32_t>(mark).load(std::memory_order_relaxed);
}

bool IsIntraRefreshMb(const EncoderCore *core, uint32_t sliceType, uint32_t addr, uint32_t firstMb) {
  if (!core->intraRefresh || !IsPSliceType(sliceType)) return false;
  const uint32_t total = core->widthInMbs * core->heightInMbs;
  bool refresh = false;
  if (core->intraRefresh == 1) {
    refresh = addr == core->refreshPosition;
  } else if (core->intraRefresh == 3) {
    // Two positions half a picture apart: with 3600 macroblocks and position 10, addresses 10 and
    // 1810.
    refresh = addr == core->refreshPosition || addr == core->refreshPosition + total / 2;
  } else {
    // Other modes keep one position per slice, and addr is compared with those of all slices,
    // bounded by the array's capacity.
    for (uint32_t i = 0; i < core->numSlices && i < core->sliceRefreshCapacity && !refresh; ++i)
      refresh = addr == core->sliceRefreshPositions[i];
  }
  return refresh && !IsRefreshCancelledByDuplicate(core->sliceFeedback, firstMb);
}

bool PictureHasSizeLimit(const EncoderCore *core) {
  // No limit (-1) for the picture is never exceeded.
  return core->rateControl.limitFrameSizeInBits != 0 && core->rateControl.sizeLimitBits >= 0;
}

// -1 means that no macroblock has yet been checked on that side of the limit.
void BeginSliceSizeLimit(SliceSizeLimit *limit) {
  limit->bits = 0;
  limit->bitsAtLastWithin = -1;
  limit->bitsAtFirstPast = -1;
  limit->past = 0;
}

void CheckSliceSizeLimit(const EncoderCore *core, SliceSizeLimit *limit) {
  limit->past = 0;
  if (!PictureHasSizeLimit(core)) return;
  // A total equal to the limit is still within it. The within count keeps the latest value and the
  // past count the first, which leaves the tightest pair around the crossing.
  limit->past = limit->bitsBefore + limit->bits > uint64_t(core->rateControl.sizeLimitBits) ? 1 : 0;
  if (!limit->past) limit->bitsAtLastWithin = int64_t(limit->bits);
  else if (limit->bitsAtFirstPast < 0) limit->bitsAtFirstPast = int64_t(limit->bits);
}

void AddSliceSizeLimitBits(SliceSizeLimit *limit, uint32_t bits) { limit->bits += bits; }

bool SliceSizeLimitHolds(const EncoderCore *core, const SliceSizeLimit &limit, uint64_t bitsBefore) {
  if (!PictureHasSizeLimit(core) || bitsBefore == limit.bitsBefore) return true;
  // The slice's bits only grow: its macroblocks were found within the limit
  // up to one point and past it from there on. Other bits before it keep
  // those decisions when they keep both sides of that point.
  const uint64_t sizeLimit = uint64_t(core->rateControl.sizeLimitBits);
  // With a limit of 1000, nothing before the slice, 900 bits at the last check within and 1100 at
  // the first past, 100 bits before still hold (1000 and 1200). With 101 the first sum is 1001, so
  // that macroblock would have been decided differently.
  if (limit.bitsAtLastWithin >= 0 && bitsBefore + uint64_t(limit.bitsAtLastWithin) > sizeLimit) return false;
  if (limit.bitsAtFirstPast >= 0 && bitsBefore + uint64_t(limit.bitsAtFirstPast) <= sizeLimit) return false;
  return true;
}

void CountSliceMb(uint32_t *words, const MbHeader *h) {
  switch (h->mb_type_table) {
    case kMBType_P_Skip: words[kSliceStatPSkip] += 1; return;
    case kMBType_B_Skip: words[kSliceStatBSkip] += 1; return;
    case kMBType_I:
      // The transform flag separates 4x4 from 8x8 only for I_NxN; other intra types count as 16x16
      // whatever the flag says.
      if (h->mb_type != kMBTypeIndex_I_NxN) words[kSliceStatIntra16x16] += 1;
      else words[h->transform_size_8x8_flag ? kSliceStatIntra8x8 : kSliceStatIntra4x4] += 1;
      return;
    default: words[h->transform_size_8x8_flag ? kSliceStatInter8x8 : kSliceStatInter4x4] += 1; return;
  }
}

