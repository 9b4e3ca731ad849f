// Picture-type decision: the fixed and hierarchical patterns, periodic and
// forced IDR and I pictures, scene cuts, the look-ahead pattern on measured
// motion, and the multipass record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/core/frame.h"
#include "codec/ratecontrol/frame_type_decision.h"
#include "tests/ratecontrol/support/source_clip.h"

namespace {

using analysistest::CodeOf;

jvtLibParams BaseParams() { return analysistest::AnalysisParams(); }

jvtLibParams WithBframes(uint8_t n) { return analysistest::WithNonRef(BaseParams(), n); }

jvtLibParams WithLayers(uint8_t layers) {
  jvtLibParams p = BaseParams();
  p.dhbfLayers = layers;
  // A group spans 2^(layers - 1) pictures, one of them in layer 0, so four layers give 8 - 1 = 7
  // pictures in between. layers must be at least 1, or the shift count would be negative.
  p.numBframes = p.numNonRefFrames = static_cast<uint8_t>((1u << (layers - 1)) - 1);
  return p;
}

// Frames pushed one by one through the single-pass decision, each typed as
// the current frame of the window with its neighbours around it.
struct PatternRun {
  jvtLibParams params;
  FrameTypeDecider decider{};
  PixTypeInfo descriptor{};
  std::vector<std::unique_ptr<Frame>> frames;

  explicit PatternRun(const jvtLibParams &p, size_t count) : params(p) {
    EXPECT_EQ(FrameTypeDecider::Init(&decider, &params), 0);
    for (size_t i = 0; i < count; ++i) {
      frames.push_back(std::make_unique<Frame>());
      frames[i]->displayIndex = uint32_t(i);
      frames[i]->sourceFrameRate = params.framesPerSec;
      // Equal costs keep each frame below twice the cost of the next, so the motion rule for
      // non-reference P pictures has no effect unless a test raises a cost.
      frames[i]->frameMotionCost = 100;
      frames[i]->fieldCoding = params.fieldEncode ? 1 : 0;
    }
  }
  ~PatternRun() { FrameTypeDecider::Release(&decider); }
  // Out of range gives null, which stands for no neighbour. An index of i - 1 with i = 0 wraps to
  // the largest size_t and gives null as well.
  Frame *At(size_t i) { return i < frames.size() ? frames[i].get() : nullptr; }

  // Call this in rising order of i, since the decider carries the pattern's state from one frame
  // to the next. The record and the two look-ahead frames are null here.
  void DecideCurrent(size_t i) {
    descriptor = PixTypeInfo{};
    descriptor.auxByte1 = 1;
    decider.currentReferenceRequest = frames[i]->referenceRequest ? 4 : 0;
    DecideFrameTypes(&decider, &params, nullptr, &descriptor, i ? At(i - 1) : nullptr, At(i), At(i + 1), nullptr,
                     nullptr, -1);
  }
  std::vector<int> Codes() {
    // The codes are read after the whole run because deciding frame i can still change frame i -
    // 1: a forced IDR at 4 turns frame 3 from 11 into 4.
    for (size_t i = 0; i < frames.size(); ++i) DecideCurrent(i);
    std::vector<int> codes;
    for (auto &f : frames) codes.push_back(CodeOf(*f));
    return codes;
  }
  // Needs Codes to have run first. The low four bits carry the layer; the mask drops the upper
  // ones, which can be set too, as in 0x11 for a layer 1 B picture.
  std::vector<int> Layers() {
    std::vector<int> layers;
    for (auto &f : frames) layers.push_back(f->layerByte & 15);
    return layers;
  }
};

struct PatternCase {
  const char *name;
  jvtLibParams params;
  std::vector<int> codes;
  std::vector<int> layers;  // empty: not checked
};

jvtLibParams IdrEvery(uint32_t n) {
  jvtLibParams p = BaseParams();
  p.idrIntervalInPictures = n;
  return p;
}

jvtLibParams IEvery(uint32_t n, uint8_t layers = 0) {
  jvtLibParams p = layers ? WithLayers(layers) : BaseParams();
  p.ipixIntervalInPictures = n;
  return p;
}

jvtLibParams IdrSeconds(uint32_t pictures, float seconds, float fps) {
  jvtLibParams p = BaseParams();
  p.idrIntervalInPictures = pictures;
  p.idrIntervalInSecs = seconds;
  p.framesPerSec = fps;
  return p;
}

jvtLibParams NonRefP(uint8_t layers, uint8_t mode) {
  jvtLibParams p = layers ? WithLayers(layers) : WithBframes(1);
  p.useNonRefP = mode;
  return p;
}

jvtLibParams FieldPairs() {
  jvtLibParams p = WithBframes(1);
  // Counted in fields: one B frame is two non-reference pictures, which gives the pairs 11, 11 and
  // 4, 4 after the first pair 0, 4.
  p.numNonRefFrames = 2;
  p.fieldEncode = 1;
  return p;
}

TEST(FrameTypeDecision, PatternsGiveTheirCodesAndLayers) {
  const PatternCase cases[] = {
      {"defaults: only the first picture IDR", BaseParams(), {0, 4, 4, 4, 4, 4}, {0, 0, 0, 0, 0, 0}},
      {"one B", WithBframes(1), {0, 11, 4, 11, 4}, {0, 1, 0, 1, 0}},
      {"two B", WithBframes(2), {0, 11, 11, 4, 11, 11, 4}, {0, 1, 1, 0, 1, 1, 0}},
      {"non-reference P", NonRefP(0, 1), {0, 6, 4, 6, 4}, {}},
      {"IDR every 4", IdrEvery(4), {0, 4, 4, 4, 0, 4, 4, 4, 0}, {}},
      {"IDR every picture", IdrEvery(1), {0, 0, 0, 0}, {}},
      {"I every 3", IEvery(3), {0, 4, 4, 2, 4, 4, 2}, {}},
      {"IDR every 0.1 s at 30 fps", IdrSeconds(kNoKeyInterval, 0.1f, 30.0f), {0, 4, 4, 0, 4, 4, 0}, {}},
      {"0 s: every picture IDR", IdrSeconds(kNoKeyInterval, 0.0f, 30.0f), {0, 0, 0, 0}, {}},
      {"no time and no count: no insertion", IdrSeconds(0, -1.0f, 30.0f), {0, 4, 4, 4}, {}},
      {"no frame rate: no insertion", IdrSeconds(kNoKeyInterval, 2.0f, 0.0f), {0, 4, 4, 4}, {}},
      {"field pairs", FieldPairs(), {0, 4, 11, 11, 4, 4, 11, 11, 4, 4}, {}},
      {"one layer", WithLayers(1), {0, 4, 4, 4}, {0, 0, 0, 0}},
      {"two layers", WithLayers(2), {0, 11, 4, 11, 4}, {0, 1, 0, 1, 0}},
      {"three layers", WithLayers(3), {0, 11, 9, 11, 4, 11, 9, 11, 4}, {0, 2, 1, 2, 0, 2, 1, 2, 0}},
      {"four layers",
       WithLayers(4),
       {0, 11, 9, 11, 12, 11, 9, 11, 4},
       {0, 3, 2, 3, 1, 3, 2, 3, 0}},
      {"five layers",
       WithLayers(5),
       {0, 11, 9, 11, 12, 11, 9, 11, 14, 11, 9, 11, 12, 11, 9, 11, 4},
       {0, 4, 3, 4, 2, 4, 3, 4, 1, 4, 3, 4, 2, 4, 3, 4, 0}},
      {"hierarchical non-reference P", NonRefP(3, 2), {0, 7, 9, 7, 4}, {0, 2, 1, 2, 0}},
      {"an I picture restarts the group", IEvery(3, 3), {0, 11, 9, 2, 11, 9, 2}, {}},
  };
  for (const PatternCase &c : cases) {
    SCOPED_TRACE(c.name);
    PatternRun run(c.params, c.codes.size());
    EXPECT_EQ(run.Codes(), c.codes);
    if (!c.layers.empty()) {
      EXPECT_EQ(run.Layers(), c.layers);
    }
  }
}

TEST(FrameTypeDecision, TwoLayerNonReferencePFollowsTheMotionCost) {
  PatternRun run(NonRefP(2, 1), 5);
  run.frames[3]->frameMotionCost = 201;  // more than twice the next frame's 100
  run.frames[1]->frameMotionCost = 200;  // exactly twice: stays non-reference
  // Frame 3 becomes a reference P because 201 > 2 x 100. Frame 4 is then the first picture after a
  // reference and turns non-reference, where the regular alternation would have made it 4.
  EXPECT_EQ(run.Codes(), (std::vector<int>{0, 6, 4, 4, 6}));
  EXPECT_EQ(run.frames[3]->layerByte & 15, 1);
}

TEST(FrameTypeDecision, ForcedIdrMakesThePreviousPictureAReference) {
  struct Case {
    size_t forcedAt;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {3, {0, 11, 4, 0, 11, 4}},   // the previous picture already a reference
      {4, {0, 11, 4, 4, 0, 11}},   // the B picture before it becomes P
      {1, {0, 2, 11, 4, 11, 4}},   // distance 1 from the IDR picture: I
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.forcedAt);
    PatternRun run(WithBframes(1), c.codes.size());
    run.frames[c.forcedAt]->forcedIdrRequest = 1;
    EXPECT_EQ(run.Codes(), c.codes);
    EXPECT_EQ(run.frames[c.forcedAt]->distanceToIdr, 0u + (c.codes[c.forcedAt] == 2 ? 1u : 0u));
  }
}

TEST(FrameTypeDecision, SceneCutsAndReferenceRequests) {
  {
    SCOPED_TRACE("a scene cut is an IDR candidate only with approximate insertion");
    jvtLibParams p = WithBframes(1);
    PatternRun exact(p, 5);
    exact.frames[3]->sceneChange = 1;
    EXPECT_EQ(exact.Codes(), (std::vector<int>{0, 11, 4, 11, 4}));
    p.maxShiftOfIdrAndI = 2;
    PatternRun approximate(p, 5);
    approximate.frames[3]->sceneChange = 1;
    // Frame 3 would be a B picture; the cut makes it IDR and restarts the pattern, so frame 4 is B
    // rather than P.
    EXPECT_EQ(approximate.Codes(), (std::vector<int>{0, 11, 4, 0, 11}));
  }
  {
    SCOPED_TRACE("a reference request gives P");
    PatternRun run(WithBframes(2), 7);
    run.frames[1]->referenceRequest = 1;
    // The P picture at 1 restarts the run of two B pictures, which moves the next P from 3 to 4.
    EXPECT_EQ(run.Codes(), (std::vector<int>{0, 4, 11, 11, 4, 11, 11}));
  }
  {
    SCOPED_TRACE("distances to the last IDR picture");
    PatternRun run(IdrEvery(3), 5);
    run.Codes();
    std::vector<uint32_t> distances;
    for (auto &f : run.frames) distances.push_back(f->distanceToIdr);
    EXPECT_EQ(distances, (std::vector<uint32_t>{0, 1, 2, 0, 1}));
  }
}

TEST(FrameTypeDecision, PeriodsFromSeconds) {
  struct Case {
    float seconds, fps;
    bool field;
    uint32_t period;
  };
  // The product is cut to whole frames before fields double it: 2 x 29.97 = 59.94 gives 59, and
  // 118 for fields, not 119. A time of 0 gives period 1, every picture. Period 0 means no
  // insertion and results from negative times, a zero rate or a product below one frame, such as
  // 0.01 x 30 = 0.3. A product too large for uint32_t saturates.
  const Case cases[] = {
      {100000.0f, 30.0f, false, 3000000}, {2.0f, 29.97f, false, 59}, {2.0f, 29.97f, true, 118},
      {0.0f, 30.0f, false, 1},            {-1.0f, 30.0f, false, 0},  {-5.0f, 30.0f, false, 0},
      {2.0f, 0.0f, false, 0},             {0.01f, 30.0f, false, 0},  {1e30f, 1e30f, true, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(PeriodFromSeconds(c.seconds, c.fps, c.field), c.period);
  }
}

TEST(FrameTypeDecision, FirstFrameRateRefreshesPeriodsGivenInSeconds) {
  jvtLibParams p = IdrSeconds(0, 1.0f, 30.0f);
  PatternRun run(p, 5);
  EXPECT_EQ(run.decider.idrPeriod, 30u);
  // Init has already computed 1 s x 30 = 30. These rates reach the decider with the first
  // decision, and 1 s x 2 = 2 makes every second picture IDR.
  for (auto &f : run.frames) f->sourceFrameRate = 2.0f;
  EXPECT_EQ(run.Codes(), (std::vector<int>{0, 4, 0, 4, 0}));
  EXPECT_FLOAT_EQ(run.decider.firstFrameRate, 2.0f);
  PatternRun zeroRate(p, 4);
  for (auto &f : zeroRate.frames) f->sourceFrameRate = 0.0f;
  EXPECT_EQ(zeroRate.Codes(), (std::vector<int>{0, 4, 4, 4}));
}

TEST(FrameTypeDecision, LayerCountIsBoundedForHandMadeRecords) {
  jvtLibParams p = WithLayers(5);
  p.dhbfLayers = 15;
  p.numNonRefFrames = 255;
  PatternRun run(p, 20);
  // Fifteen layers would ask for a group of 2^14 pictures; the bound leaves 2^4 = 16. The run of
  // 20 frames is long enough to reach the group's closing P at 16.
  EXPECT_EQ(run.decider.numLayers, kMaxDhbfLayers);
  EXPECT_EQ(run.decider.groupSize, 16);
  const std::vector<int> codes = run.Codes();
  EXPECT_EQ(codes[16], 4);
}

// The variable pattern on the look-ahead frame, with the motion record that
// the precompressor's analysis fills.
struct LookAheadRun {
  jvtLibParams params;
  FrameTypeDecider decider{};
  PixTypeInfo descriptor{};
  std::vector<std::unique_ptr<Frame>> frames;

  explicit LookAheadRun(jvtLibParams p, size_t count) : params(p) {
    params.precompFrameTypeSelection = 1;
    params.precompLookAhead = 2;
    EXPECT_EQ(FrameTypeDecider::Init(&decider, &params), 0);
    for (size_t i = 0; i < count; ++i) {
      frames.push_back(std::make_unique<Frame>());
      frames[i]->displayIndex = uint32_t(i);
      frames[i]->sourceFrameRate = params.framesPerSec;
    }
  }
  ~LookAheadRun() { FrameTypeDecider::Release(&decider); }
  // Every macroblock moved (dx, dy) quarter samples against the motion
  // reference.
  void SetMotion(int16_t dx, int16_t dy) {
    for (uint32_t n = 0; n < decider.motionInfo->numMbs; ++n)
      decider.motionInfo->mbMotion[n].mvL0 = uint32_t(uint16_t(dx)) | (uint32_t(uint16_t(dy)) << 16);
  }
  // The frame and its predecessor go in through the last two frame arguments, while those for the
  // current frame and its neighbours stay null. Motion has to be set before this call, since the
  // decision depends on it.
  int Decide(size_t i) {
    descriptor = PixTypeInfo{};
    descriptor.auxByte1 = 1;
    DecideFrameTypes(&decider, &params, nullptr, &descriptor, nullptr, nullptr, nullptr,
                     i ? frames[i - 1].get() : nullptr, frames[i].get(), -1);
    // The reset comes before the increment, so the frame after a reference has distance 1, the
    // next one 2 and so on. Steady motion of 40 per frame, measured against the last reference,
    // then reads 40, 80, 120.
    if (frames[i]->isReference) distanceSinceReference = 0;
    ++distanceSinceReference;
    return CodeOf(*frames[i]);
  }
  int distanceSinceReference = 0;
};

TEST(FrameTypeDecision, LookAheadRunsOfNonReferencePictures) {
  {
    SCOPED_TRACE("steady motion: at most four non-reference pictures in a row, and no more than the group holds");
    struct Case {
      uint8_t nonRef;
      std::vector<int> codes;
    };
    // Six allowed pictures still give runs of four, the cap; two allowed give runs of two, and
    // none allowed gives P after the IDR picture.
    const Case cases[] = {{6, {0, 11, 11, 11, 11, 4, 11, 11, 11, 11, 4}},
                          {4, {0, 11, 11, 11, 11, 4, 11, 11, 11, 11, 4}},
                          {2, {0, 11, 11, 4, 11, 11, 4, 11, 11, 4, 11}},
                          {0, {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}}};
    for (const Case &c : cases) {
      SCOPED_TRACE(int(c.nonRef));
      LookAheadRun run(WithBframes(c.nonRef), 11);
      std::vector<int> codes;
      for (size_t i = 0; i < run.frames.size(); ++i) {
        run.SetMotion(int16_t(40 * run.distanceSinceReference), 0);
        codes.push_back(run.Decide(i));
      }
      EXPECT_EQ(codes, c.codes);
    }
  }
  {
    SCOPED_TRACE("a near-identical picture ends the run");
    LookAheadRun run(WithBframes(4), 5);
    std::vector<int> codes;
    run.frames[2]->planeSimilarity = 0.999f;
    for (size_t i = 0; i < run.frames.size(); ++i) {
      run.SetMotion(int16_t(40 * run.distanceSinceReference), 0);
      codes.push_back(run.Decide(i));
    }
    EXPECT_EQ(codes, (std::vector<int>{0, 11, 4, 11, 11}));
  }
  {
    SCOPED_TRACE("no motion: P after each non-reference picture");
    LookAheadRun run(WithBframes(4), 5);
    std::vector<int> codes;
    // SetMotion is not called, so the motion record stays as Init left it, and the run ends after
    // one picture although four are allowed.
    for (size_t i = 0; i < run.frames.size(); ++i) codes.push_back(run.Decide(i));
    EXPECT_EQ(codes, (std::vector<int>{0, 11, 4, 11, 4}));
  }
  {
    SCOPED_TRACE("a change of motion ends the run");
    LookAheadRun run(WithBframes(4), 4);
    std::vector<int> codes;
    for (size_t i = 0; i < run.frames.size(); ++i) {
      // Steady motion would read 2 x 40 = 80 at frame 2, two frames after the reference; 400
      // breaks that progression.
      run.SetMotion(i == 2 ? 400 : int16_t(40 * run.distanceSinceReference), 0);
      codes.push_back(run.Decide(i));
    }
    EXPECT_EQ(codes, (std::vector<int>{0, 11, 4, 11}));
  }
}

TEST(FrameTypeDecision, LookAheadPeriodsAndRequests) {
  struct Case {
    const char *name;
    jvtLibParams params;
    size_t forcedAt, sceneAt, requestAt;  // 0: none
    std::vector<int> codes;
  };
  jvtLibParams idr4 = IdrEvery(4);
  jvtLibParams i3 = IEvery(3);
  jvtLibParams approximateI3 = IEvery(3);
  approximateI3.maxShiftOfIdrAndI = 2;
  const Case cases[] = {
      {"IDR every 4: P just before it", idr4, 0, 0, 0, {0, 11, 4, 4, 0, 11, 4, 4, 0}},
      {"I every 3", i3, 0, 0, 0, {0, 11, 4, 2, 11, 4, 2}},
      {"approximate I: at the next reference", approximateI3, 0, 0, 0, {0, 11, 4, 11, 2, 11, 4}},
      {"forced IDR", BaseParams(), 3, 0, 0, {0, 11, 4, 0, 11, 4}},
      {"scene change gives P", BaseParams(), 0, 1, 0, {0, 4, 11, 4, 11}},
      {"reference request gives P", BaseParams(), 0, 0, 1, {0, 4, 11, 4, 11}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LookAheadRun run(analysistest::WithNonRef(c.params, 4), c.codes.size());
    if (c.forcedAt) run.frames[c.forcedAt]->forcedIdrRequest = 1;
    if (c.sceneAt) run.frames[c.sceneAt]->sceneChange = 1;
    std::vector<int> codes;
    for (size_t i = 0; i < run.frames.size(); ++i) {
      run.decider.lookAheadReferenceRequest = (c.requestAt && i == c.requestAt) ? 4 : 0;
      codes.push_back(run.Decide(i));
    }
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(FrameTypeDecision, MultipassRecordIsWrittenAndTakenWithinItsCount) {
  jvtLibParams p = WithBframes(1);
  // 0xEE is no code or layer byte expected here, so an entry left unwritten would show up in the
  // comparison.
  std::vector<uint8_t> types(4, 0xEE), scenes(4, 0), layers(4, 0xEE);
  MultipassFrameTypeRecord record{4, types.data(), scenes.data(), layers.data()};
  {
    PatternRun initial(p, 6);  // two frames more than the record holds
    for (size_t i = 0; i < initial.frames.size(); ++i) {
      initial.descriptor = PixTypeInfo{};
      initial.descriptor.auxByte1 = 1;
      // The last argument, 0, selects the pass that fills the record. Frames 4 and 5 lie past its
      // count of 4 and must not be written, since each vector holds four bytes.
      DecideFrameTypes(&initial.decider, &p, &record, &initial.descriptor, initial.At(i - 1), initial.At(i),
                       initial.At(i + 1), nullptr, nullptr, 0);
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 11, 4, 11}));
    EXPECT_EQ(layers, (std::vector<uint8_t>{0, 0x11, 0, 0x11}));
    // The analysis pass codes with its own pattern: IDR, then B P.
    EXPECT_EQ(CodeOf(*initial.frames[0]), 0);
    EXPECT_EQ(CodeOf(*initial.frames[1]), 11);
    EXPECT_EQ(CodeOf(*initial.frames[2]), 4);
  }
  types[2] = 2;
  PatternRun later(p, 6);
  for (size_t i = 0; i < later.frames.size(); ++i)
    DecideFrameTypes(&later.decider, &p, &record, &later.descriptor, nullptr, later.At(i), nullptr, nullptr, nullptr,
                     1);
  std::vector<int> codes;
  for (auto &f : later.frames) codes.push_back(CodeOf(*f));
  EXPECT_EQ(codes, (std::vector<int>{0, 11, 2, 11, 4, 4}));
  EXPECT_EQ(later.frames[1]->layerByte, 0x11);
  EXPECT_EQ(later.frames[5]->distanceToIdr, 5u);
}

TEST(FrameTypeDecision, IntraPicturesMoveToTheNearestSceneCut) {
  struct Case {
    const char *name;
    std::vector<uint8_t> types, scenes, expect;
    uint8_t referenceRequest;
  };
  const Case cases[] = {
      {"cut behind", {0, 4, 4, 4, 4, 2, 4, 4}, {0, 0, 0, 0, 1, 0, 0, 0}, {0, 4, 4, 4, 2, 4, 4, 4}, 0},
      {"cut ahead", {0, 4, 4, 4, 4, 2, 4, 4}, {0, 0, 0, 0, 0, 0, 1, 0}, {0, 4, 4, 4, 4, 4, 2, 4}, 0},
      {"a tie goes forward", {0, 4, 4, 4, 2, 4, 4, 4}, {0, 0, 0, 1, 0, 1, 0, 0}, {0, 4, 4, 4, 4, 2, 4, 4}, 0},
      {"the nearer wins", {0, 4, 4, 4, 2, 4, 4, 4}, {0, 0, 0, 1, 0, 0, 1, 0}, {0, 4, 4, 2, 4, 4, 4, 4}, 0},
      {"no cut in reach", {0, 4, 4, 4, 2, 4, 4, 4}, {0, 1, 0, 0, 0, 0, 0, 1}, {0, 4, 4, 4, 2, 4, 4, 4}, 0},
      {"on the cut already", {0, 4, 4, 4, 2, 4, 4, 4}, {0, 0, 0, 1, 1, 0, 0, 0}, {0, 4, 4, 4, 2, 4, 4, 4}, 0},
      {"a reference request stops the forward search",
       {0, 4, 4, 4, 2, 4, 4, 4}, {0, 0, 0, 0, 0, 1, 0, 0}, {0, 4, 4, 4, 2, 4, 4, 4}, 4},
      {"near the end the last flag stands for those beyond",
       {0, 4, 4, 4, 4, 4, 2, 4}, {0, 0, 0, 0, 0, 0, 0, 1}, {0, 4, 4, 4, 4, 4, 4, 2}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> types = c.types, scenes = c.scenes, layers(types.size(), 0);
    MultipassFrameTypeRecord record{uint32_t(types.size()), types.data(), scenes.data(), layers.data()};
    FrameTypeDecider d{};
    d.currentReferenceRequest = c.referenceRequest;
    ShiftIntraPicturesToSceneCuts(&d, &record, record.frameCount, 3);
    EXPECT_EQ(types, c.expect);
  }
}

TEST(FrameTypeDecision, ReferenceTests) {
  // The split goes by code, not by layer: 9, which the patterns give to a middle layer, counts as
  // a reference, while 12 and 14 do not.
  const uint32_t reference[] = {0, 1, 2, 4, 5, 8, 9};
  const uint32_t nonReference[] = {3, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  for (uint32_t c : reference) EXPECT_TRUE(PixTypeCountsAsReference(c)) << c;
  for (uint32_t c : nonReference) EXPECT_FALSE(PixTypeCountsAsReference(c)) << c;
  std::vector<uint8_t> types{11, 4};
  MultipassFrameTypeRecord record{2, types.data(), nullptr, nullptr};
  Frame f{};
  f.isReference = 1;
  EXPECT_FALSE(IsReferencePicture(&record, &f, 0));  // recorded 11
  EXPECT_TRUE(IsReferencePicture(&record, &f, 1));   // the frame's own flag
  f.displayIndex = 9;  // past the record: the frame's flag
  EXPECT_TRUE(IsReferencePicture(&record, &f, 0));
  // A null frame gives false even with the argument that reads the frame's own flag.
  EXPECT_FALSE(IsReferencePicture(&record, nullptr, 1));
}

}  // namespace
