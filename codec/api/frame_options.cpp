/*
 * Moves the caller's per-frame slice feedback into the encoder core's own lists. TakeFrameOptions
 * looks at the switch the core keeps beside each list and runs the matching setter, and each
 * setter goes through TakeList, which checks the count before it copies. The frame value is taken
 * whichever switches are on.
 */
#include "codec/api/frame_options.h"

#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/encoder/encoder_core.h"

namespace {

// Copies the record's list into the core's. A list longer than the core
// keeps leaves the core's count 0 and fails with -8969, logged as
// "{function} rateParamsPtr->countName (n) is bigger than ..." (the received
// list's message ends with a line break).
int TakeList(const char *function, const char *countName, const char *end, uint32_t count, const uint16_t *entries,
             SliceFeedbackList *list) {
  // The limit itself is still accepted; only a larger count is refused, and then before any entry
  // is copied.
  if (count > uint32_t(kMaxNumSlicesForVenku)) {
    list->count = 0;
    DebugFprintf(stderr, "{%s} rateParamsPtr->%s (%2d) is bigger than kMaxNumSlicesForVenku (%2d)%s", function,
                 countName, int(count), kMaxNumSlicesForVenku, end);
    return kErrBadStream;
  }
  list->count = count;
  std::memcpy(list->entries, entries, count * sizeof(uint16_t));
  return kNoErr;
}

}  // namespace

int SetUpReadReceivedSlices(const FrameRateRecord *frameOptions, EncoderCore *core) {
  if (!frameOptions || !core) return kNoErr;
  return TakeList("SetUpReadReceivedSlices", "nReceivedSlices", "\n", frameOptions->receivedSliceCount,
                  frameOptions->receivedSlices, &core->sliceFeedback.received);
}

int SetUpReadSkippedSlices(const FrameRateRecord *frameOptions, EncoderCore *core) {
  if (!frameOptions || !core) return kNoErr;
  return TakeList("SetUpReadSkippedSlices", "nSkippedSlices", "", frameOptions->skippedSliceCount,
                  frameOptions->skippedSlices, &core->sliceFeedback.skipped);
}

int SetUpReadDuplicateSlices(const FrameRateRecord *frameOptions, EncoderCore *core) {
  if (!frameOptions || !core) return kNoErr;
  SliceFeedback &fb = core->sliceFeedback;
  const int status = TakeList("SetUpReadDuplicateSlices", "nDuplicateSlices", "", frameOptions->duplicateSliceCount,
                              frameOptions->duplicateSlices, &fb.duplicate);
  // Marks are indexed by position in the list, not by slice number. After a refused list the count
  // is 0, so the old marks stay.
  for (uint32_t i = 0; i < fb.duplicate.count; ++i) fb.duplicateMarks[i] = 0;
  return status;
}

int TakeFrameOptions(const FrameRateRecord *frameOptions, EncoderCore *core) {
  if (!frameOptions || !core) return kNoErr;
  SliceFeedback &fb = core->sliceFeedback;
  int status = kNoErr;
  // Holds on to the first failure: if the received list fails and the skipped list then succeeds,
  // the later 0 does not hide the error.
  const auto keep = [&status](int s) {
    if (status == kNoErr) status = s;
  };
  if (fb.received.setting) keep(SetUpReadReceivedSlices(frameOptions, core));
  if (fb.skipped.setting) keep(SetUpReadSkippedSlices(frameOptions, core));
  if (fb.duplicate.setting) keep(SetUpReadDuplicateSlices(frameOptions, core));
  // Stored even when a list was refused, so a failing status does not mean the core is unchanged.
  fb.frameValue = frameOptions->coreValue;

  return status;
}
