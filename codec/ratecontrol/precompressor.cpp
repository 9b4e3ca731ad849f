/*
 * Turns a stream of source frames into frames with scene cuts, complexity and types decided. A
 * pushed frame passes through the pipe, enters the window as its newest entry and becomes the
 * current entry once enough look-ahead lies behind it. Scene cuts are decided on the newest entry,
 * complexity and blur strength on the current one, and finished frames are handed out at the end
 * of a push. In a multipass encode the initial pass records its findings in the controller's
 * metadata, and later passes read scene cuts and complexity back. Entries already handed out are
 * left out of these decisions by their flag.
 */
#include "codec/ratecontrol/precompressor.h"

#include <new>

#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/motion/frame_motion.h"
#include "codec/ratecontrol/multipass_comp.h"
#include "codec/ratecontrol/texture_analysis.h"
#include "jvtlib/params.h"
#include "jvtlib/status.h"

namespace {

// Range of the search made for the frame-type decision; the pipe's own motion analysis takes its
// range from mvRange.
constexpr uint32_t kMotionSearchRange = 16;

// Gives null for a missing entry, an entry without a frame, or one carrying any of the excluded
// flags, so callers need a single null test.
Frame *FrameOf(const FrameContainer *e, uint32_t excludedFlags) {
  return (e && e->frame && !(e->flags & excludedFlags)) ? e->frame : nullptr;
}

// The multipass metadata's per-frame types, as the frame-type decision reads
// and writes them.
MultipassFrameTypeRecord TypeRecordOf(MultiPassComp *mpc) {
  // The record points into the controller's metadata, so types written through it are kept there.
  if (!mpc) return MultipassFrameTypeRecord{};
  MPMetaData &m = mpc->metaData;
  return MultipassFrameTypeRecord{m.nFrames_, m.pixTypeByDisplay, m.sceneFlagByDisplay, m.layerByDisplay};
}

}  // namespace

// Two non-reference frames make a group of 3, or 4 with field encoding.
uint32_t PrecompGroupSize(const jvtLibParams *params) {
  return uint32_t(params->numNonRefFrames) + 1 + (params->fieldEncode ? 1 : 0);
}

// Zero below 364, then quadratic, and from 400 on x plus the cube of x / 128: 380 gives 85, 399
// gives 408 and 400 gives 427. An input of 1280 would give 2280 and is capped at 2048. The 64-bit
// sums keep large inputs from wrapping before the cap.
uint16_t AutoBlurStrength(uint32_t x) {
  uint64_t s = 0;
  if (x >= 400) s = x + uint64_t(x / 128) * (x / 128) * (x / 128);
  else if (x >= 364) s = uint64_t(x - 364) * (x - 364) / 3;
  return uint16_t(s > 2048 ? 2048 : s);
}

// Needs a zeroed object, because every failure path calls Release on whatever has been set so far.
// Failures of the window, the detector and the histories return 1, which PrecompressorNew
// translates.
int Precompressor::Init(uint32_t threadCount, const jvtLibParams *params, ThreadPool *pool,
                        const FramePixels *framePixels) {
  threadPool = pool;
  if (FrameContainerWindow::Init(&window, PrecompGroupSize(params), params->precompLookAhead,
                                 params->precompExtraLookBehind) != kNoErr) {
    Release();
    return 1;
  }
  // The motion-based detector is chosen only if the pipe measures motion and there are frames
  // ahead to compare.
  if (params->precompMotion && params->precompLookAhead > 0)
    detector = new (std::nothrow) TextureAndMotionSceneChangeDetector(params->precompLookAhead);
  else
    detector = new (std::nothrow) TextureOnlySceneChangeDetector(params->precompLookAhead);
  if (!detector) {
    Release();
    return 1;
  }
  lookAhead = params->precompLookAhead;
  // In 32 bits and within one byte: the history always holds the frame itself.
  const uint32_t behind = uint32_t(params->numNonRefFrames) + params->precompExtraLookBehind + 1;
  lookBehind = behind > 255 ? 255 : behind;
  motionCostHistory = static_cast<uint16_t *>(AlignedCalloc16(sizeof(uint16_t) * (lookAhead + lookBehind)));
  sceneFlagHistory = static_cast<uint8_t *>(AlignedCalloc16(lookAhead + lookBehind));
  if (!motionCostHistory || !sceneFlagHistory) {
    Release();
    return 1;
  }
  // Points at the current frame's slot inside the history, with past frames before it and
  // look-ahead after it. With lookBehind 4 and lookAhead 3 there are 7 slots: the current one is
  // index 3, the past 0 to 2, the future 4 to 6.
  motionCostCurrent = motionCostHistory + lookBehind - 1;
  sceneFlagCurrent = sceneFlagHistory + lookBehind - 1;
  const int status = FrameTypeDecider::Init(&decider, params);
  if (status != kNoErr) {
    Release();
    return status;
  }
  pipe = new (std::nothrow) PrecompPipe();
  if (!pipe || pipe->Init(threadCount, params, pool, framePixels) != kNoErr) {
    Release();
    return kMemFullErr;
  }
  return kNoErr;
}

// Works on a partly initialised object and may be repeated, since the pointers are nulled. The two
// Current pointers lie inside the histories and are not freed themselves.
void Precompressor::Release() {
  delete pipe;
  pipe = nullptr;
  FrameTypeDecider::Release(&decider);
  AlignedFree16(motionCostHistory);
  AlignedFree16(sceneFlagHistory);
  motionCostHistory = motionCostCurrent = nullptr;
  sceneFlagHistory = sceneFlagCurrent = nullptr;
  delete detector;
  detector = nullptr;
  FrameContainerWindow::Release(&window);
}

// Counts frames waiting in the pipe as well as in the window.
uint32_t Precompressor::HeldFrames() const { return window.heldCount + (pipe ? pipe->inFlight() : 0); }

// The order of steps matters: the frame about to drop out is handed over, the new one enters, the
// decisions are made, and only then are ready frames released. A null frame moves the pipe on and
// so drains it. Init must have succeeded, because the pipe is used without a test.
int Precompressor::PushFrame(MultiPassComp *mpc, const jvtLibParams *params, Frame *frame, Frame **out,
                             uint32_t capacity, uint32_t *count) {
  *count = 0;
  if (frame) frame->consumerHold = 1;
  // The steps below take 1 as a later pass and 0 as the initial pass of a multipass encode, and
  // use mpc untested in both cases; a negative value goes with single-pass encoding.
  const int32_t notInitial = MultiPassComp::IsNotInitialPass(mpc);
  // A frame the pass keeps from the pass before is neither filtered nor
  // analysed again.
  const uint8_t skip =
      mpc && frame && params->allowSkipEncoding && mpc->frameTable.GetSkipEncoding(frame->displayIndex) ? 1 : 0;
  PreprocessSettingsRecord settings{};
  if (mpc) settings = PreprocessSettingsRecord{mpc->metaData.nFrames_, mpc->metaData.preprocessSettings};
  // Read before AddFrame, while this is still the frame that precedes the pushed one when the pipe
  // is empty.
  const FrameContainer *newest = FrameContainerWindow::Newest(&window);
  Frame *ready = pipe->PushPullOneFrame(frame, newest ? newest->frame : nullptr, skip, notInitial <= 0 ? 1 : 0,
                                        mpc ? &settings : nullptr, mpc ? int32_t(mpc->passType) : -1, params);
  // A frame the window's rules never released (its group had no picture
  // to end it) is handed out before the window lets go of it.
  uint32_t leaving = capacity > 0 ? FrameContainerWindow::HandOutLeavingFrame(&window, ready, out) : 0;
  // ready is null while the pipe fills, and the window is still given that empty step.
  FrameContainerWindow::AddFrame(&window, ready);
  // The low-delay usage (video chat) spends no time on the frame-type
  // decision's motion analysis.
  if (!params->precompLowDelay) AnalyseMotion(mpc, params, notInitial);
  DecideSceneChangeAndFrameType(mpc, params, notInitial);
  // Has to come before the hand-out below, as it ignores entries already marked as handed out.
  SetAutoBlurStrength(mpc, params);
  FrameContainerWindow::MarkReadyFrames(&window);
  // Ready frames are appended after a leaving one: with capacity 4 and one frame already out, they
  // start at out + 1 and may number 3.
  if (window.readyCount > 0)
    leaving += FrameContainerWindow::HandOutReadyFrames(&window, out + leaving, capacity - leaving);
  *count = leaving;
  return kNoErr;
}

void Precompressor::AnalyseMotion(MultiPassComp *mpc, const jvtLibParams *params, int32_t notInitial) {
  FrameContainer *newest = FrameContainerWindow::Newest(&window);
  FrameContainer *older = FrameContainerWindow::OlderThanNewest(&window, 1);
  if (!newest || (newest->flags & (kEntryHandedOut | kEntryMotionAnalysed))) return;
  // Set before the remaining tests, so an entry gets one chance at analysis even if it turns out
  // not to qualify.
  newest->flags |= kEntryMotionAnalysed;
  if (!newest->frame || notInitial == 1 || params->precompMotion == 0 || !older || (older->flags & kEntryHandedOut))
    return;
  if (params->precompFrameTypeSelection != 1 || !older->frame) return;
  // The initial pass of a multipass encode decides types into the record
  // before the frames carry them: the record says which frame is a reference.
  const MultipassFrameTypeRecord record = TypeRecordOf(mpc);
  // The reference stays in place across non-reference frames: after a reference followed by two
  // others, the second of those is still searched against that reference.
  if (IsReferencePicture(mpc ? &record : nullptr, older->frame, notInitial))
    decider.motionReferenceFrame = older->frame;
  Frame *reference = decider.motionReferenceFrame;
  if (!reference || !decider.motionInfo) return;
  // The result goes into the decider's single motion record, which the next analysis overwrites,
  // so it has to be used by the type decision of the same push.
  AnalyseFrameMotion(threadPool, kMotionSearchRange, reference, nullptr, 0, newest->frame, decider.motionInfo);
  HalfPelPlanes_MarkPending(reference->pixels.halfPelPlanes);
}

void Precompressor::DecideSceneChangeAndFrameType(MultiPassComp *mpc, const jvtLibParams *params,
                                                  int32_t notInitial) {
  FrameContainerWindow *w = &window;
  FrameContainer *currentEntry = w->current;
  Frame *current = FrameOf(currentEntry, kEntryHandedOut);
  Frame *next = lookAhead >= 1 ? FrameOf(FrameContainerWindow::NewerThanCurrent(w, 1), kEntryHandedOut) : nullptr;
  Frame *previous = w->groupSize + w->extraLookBehind >= 2
                        ? FrameOf(FrameContainerWindow::OlderThanCurrent(w, 1), kEntryHandedOut)
                        : nullptr;
  FrameContainer *newestEntry = FrameContainerWindow::Newest(w);
  // The flag is tested here and set just below; in the reverse order newest would always be null.
  // It keeps an entry from having its scene cut decided twice.
  Frame *newest = FrameOf(newestEntry, kEntryHandedOut | kEntrySceneDecided);
  Frame *secondNewest = FrameOf(FrameContainerWindow::OlderThanNewest(w, 1), kEntryHandedOut);
  if (newestEntry) newestEntry->flags |= kEntrySceneDecided;

  if (newest && notInitial == 1) {
    // Later passes take the scene cuts the initial pass found.
    if (newest->displayIndex > 0) newest->sceneChange = mpc->GetIdrFlag(newest->displayIndex);
  } else if (newest) {
    Frame *list[kSceneListFrames] = {};
    const uint32_t n = lookAhead < uint32_t(kSceneListFrames) ? lookAhead : uint32_t(kSceneListFrames);
    // list[0] is the newest frame and higher positions are older. With a look-ahead of 0 or 1
    // list[1] stays null, and then only display index 0 counts as a scene change.
    for (uint32_t i = 0; i < n; ++i) {
      const FrameContainer *e = FrameContainerWindow::OlderThanNewest(w, i);
      list[i] = e ? e->frame : nullptr;
    }
    if (list[1]) detector->DetectSceneChange(list);
    else newest->sceneChange = newest->displayIndex == 0 ? 1 : 0;
  }

  if (current && notInitial == 1) {
    current->textureStats.complexity = mpc->GetComplexity(current->displayIndex);
  } else if (current) {
    uint32_t pastCount = 0, futureCount = 0;
    // When this is off both counts stay 0, which tells the complexity estimate that the histories
    // hold nothing for it.
    if (params->precompMotion > 0 && params->precompMotionMasking > 0 && lookAhead > 0) {
      // Starts with the current frame itself, so pastCount includes it while futureCount does not.
      // Both loops stop at the first gap, which keeps the filled slots contiguous.
      for (uint32_t i = 0; i < lookBehind; ++i) {
        const FrameContainer *e = FrameContainerWindow::OlderThanCurrent(w, int32_t(i));
        if (!e || !e->frame) break;
        // i is unsigned, so it is widened to a signed type before negation; -i alone would wrap to
        // a huge positive offset.
        motionCostCurrent[-int64_t(i)] = e->frame->frameMotionCost;
        sceneFlagCurrent[-int64_t(i)] = uint8_t(e->frame->sceneChange);
        pastCount++;
      }
      for (uint32_t i = 1; i <= lookAhead; ++i) {
        const FrameContainer *e = FrameContainerWindow::NewerThanCurrent(w, int32_t(i));
        if (!e || !e->frame) break;
        motionCostCurrent[i] = e->frame->frameMotionCost;
        sceneFlagCurrent[i] = uint8_t(e->frame->sceneChange);
        futureCount++;
      }
    }
    TextureStats_EstimateFrameComplexity(&current->textureStats, motionCostCurrent, sceneFlagCurrent, futureCount,
                                         pastCount, params->lowComplexityDecode);
    if (notInitial == 0) {
      // The initial pass records what the later passes mask by.
      const uint32_t i = current->displayIndex;
      mpc->SetComplexity(i, current->textureStats.complexity);
      if (params->frameAnalysisType == 1) {
        mpc->SetFrameMotionCost(i, current->frameMotionCost);
        mpc->SetTextureMeasure(i, current->textureStats.textureMeasure);
      }
    }
  }

  PixTypeInfo descriptor{};
  descriptor.auxByte1 = 1;
  decider.currentReferenceRequest = currentEntry ? uint8_t(currentEntry->flags & kEntryReferenceRequest) : 0;
  decider.lookAheadReferenceRequest = newestEntry ? uint8_t(newestEntry->flags & kEntryReferenceRequest) : 0;
  MultipassFrameTypeRecord record = TypeRecordOf(mpc);
  DecideFrameTypes(&decider, params, mpc ? &record : nullptr, &descriptor, previous, current, next, secondNewest,
                   newest, int8_t(notInitial));
  // Follows the type decision because it corrects the types just assigned.
  RetypeFramesAsP(mpc);
}

// Acts only in the initial pass, with the blur filter on and its strength left at 0, and stores a
// strength per frame in the metadata. A frame beyond the counted number has no slot and is passed
// over.
void Precompressor::SetAutoBlurStrength(MultiPassComp *mpc, const jvtLibParams *params) {
  Frame *current = FrameOf(window.current, kEntryHandedOut);
  if (!current || !mpc || mpc->passType != kJVTLibPassType_MultiPass_InitialPass) return;
  if (params->blurFilterIterations == 0 || params->blurFilterStrength != 0) return;
  if (current->displayIndex >= mpc->metaData.nFrames_) return;
  mpc->metaData.SetBlurStrength(current->displayIndex, AutoBlurStrength(current->textureStats.motionMeasure));
}

// frameClass serves as the number of later reference frames a frame waits for. If an IDR frame, a
// gap or the current entry is reached before that many were seen, the frame gets code 4 as a
// reference or 6 otherwise. With class 1, a frame directly before an IDR is retyped, while one
// followed by a reference and then the IDR keeps its type.
void Precompressor::RetypeFramesAsP(MultiPassComp *mpc) {
  FrameContainerWindow *w = &window;
  const FrameContainer *currentEntry = w->current;
  if (!currentEntry) return;
  // Only an empty current entry, an IDR frame or a reference request cuts off the frames before
  // it; otherwise missing references may still arrive.
  if (currentEntry->frame && !currentEntry->frame->isIdr && !(currentEntry->flags & kEntryReferenceRequest)) return;
  for (int32_t i = int32_t(w->groupSize) - 1; i >= 0; --i) {
    FrameContainer *e = FrameContainerWindow::OlderThanCurrent(w, i);
    if (!e || !e->frame || (e->flags & kEntryHandedOut)) continue;
    uint32_t waiting = e->frame->frameClass;
    if (waiting == 0) continue;
    // For the current entry i is 0 and this loop does not run, so a class above 0 there leads
    // straight to retyping.
    for (int32_t j = i - 1; j >= 0 && waiting > 0; --j) {
      const FrameContainer *later = FrameContainerWindow::OlderThanCurrent(w, j);
      if (!later || !later->frame || later->frame->isIdr) break;
      if (later->frame->isReference) waiting--;
    }
    if (waiting == 0) continue;
    Frame *f = e->frame;
    PixTypeInfo descriptor{};
    descriptor.auxByte1 = 1;
    const uint8_t code = f->isReference ? 4 : 6;
    // The layer byte is taken apart and passed on, so both layer values survive the change of
    // type: 0x21 gives 1 and 2.
    PixTypeInfo::Set(&descriptor, code, f->layerByte & 15u, f->layerByte >> 4);
    PixTypeInfo::CopyToFrame(f, &descriptor);
    // The initial pass codes its own analysis pattern, not the types it
    // records for the later passes: its retyping stays out of the record.
    if (mpc && MultiPassComp::IsNotInitialPass(mpc) == 1) mpc->SetPixType(f->displayIndex, code);
  }
  if (mpc && MultiPassComp::IsNotInitialPass(mpc) == 0) RetypeRecordedAsP(mpc);
}

// The same rule on the types the initial pass records for the later passes.
void Precompressor::RetypeRecordedAsP(MultiPassComp *mpc) {
  FrameContainerWindow *w = &window;
  const MPMetaData &m = mpc->metaData;
  if (!m.pixTypeByDisplay) return;
  auto recorded = [&](const FrameContainer *e, uint8_t *code) {
    // A frame beyond the counted number has no recorded type and is treated like a gap.
    if (!e || !e->frame || e->frame->displayIndex >= m.nFrames_) return false;
    *code = m.pixTypeByDisplay[e->frame->displayIndex];
    return true;
  };
  for (int32_t i = int32_t(w->groupSize) - 1; i >= 0; --i) {
    const FrameContainer *e = FrameContainerWindow::OlderThanCurrent(w, i);
    uint8_t code = 0;
    if (!recorded(e, &code) || (e->flags & kEntryHandedOut)) continue;
    uint32_t waiting = GetPixTypeClass(code);
    if (waiting == 0) continue;
    for (int32_t j = i - 1; j >= 0 && waiting > 0; --j) {
      uint8_t laterCode = 0;
      // Besides IDR codes, code 18 also ends the search for later references.
      if (!recorded(FrameContainerWindow::OlderThanCurrent(w, j), &laterCode) || IsIdrPixType(laterCode) ||
          laterCode == 18)
        break;
      if (IsReferencePixType(laterCode) || laterCode == 16) waiting--;
    }
    // Changes only the record; the frame in the window keeps the type the initial pass codes it
    // with.
    if (waiting > 0) mpc->SetPixType(e->frame->displayIndex, IsReferencePixType(code) ? 4 : 6);
  }
}

int PrecompressorNew(uint32_t threadCount, const jvtLibParams *params, Precompressor **out, ThreadPool *pool,
                     const FramePixels *framePixels) {
  *out = nullptr;
  // No constructor runs, so the zeroed memory is what gives Init and Release their valid starting
  // state.
  Precompressor *p = static_cast<Precompressor *>(AlignedCalloc16(sizeof(Precompressor)));
  if (!p) return kMemFullErr;
  const int status = p->Init(threadCount, params, pool, framePixels);
  if (status != kNoErr) {
    // Init has already released its members on failure, so only the object's own memory is left to
    // free.
    AlignedFree16(p);
    // Init's 1 is out of memory too: a positive status must not pass for
    // success with a caller that tests for negative codes.
    return status == 1 ? kMemFullErr : status;
  }
  *out = p;
  return kNoErr;
}

// Counterpart of PrecompressorNew: members are released by hand and the memory goes back to the
// aligned allocator, so delete must not be used on the object.
void PrecompressorDispose(Precompressor *p) {
  if (!p) return;
  p->Release();
  AlignedFree16(p);
}
