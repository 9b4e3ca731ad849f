/*
 * Drives the multi-pass rate controller with a synthetic encoder whose frame sizes follow a closed
 * formula, so the pass sequence, the final bit rate and the buffer outcome can be checked without
 * coding video. The end-to-end tests build parameters with BaseParams, a sequence with MakeEncoder
 * and a controller with MultiPassCompNew, then alternate RunPass with the controller's decision
 * until it answers 127. The frame reports carry state from pass to pass through the controller's
 * metadata, while the parameter block carries the QPs and options. Other tests skip the loop: they
 * plant reports, underflow segments or picture types and call one decision step directly. Each
 * controller created must be given back with MultiPassCompDispose.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/ratecontrol/multipass_comp.h"
#include "codec/ratecontrol/multipass_passes.h"
#include "jvtlib/params.h"

namespace {

// The controller's integer helpers: a clamped interpolation (y0 from x1 on,
// y1 up to x0, rounded in between) and the round-up to macroblocks.
TEST(MultipassHelpers, InterpolateClampedAndRoundUpToMbs) {
  // y1 belongs to x0 and y0 to x1, so the value runs backwards from the argument order: x = 7
  // gives 25 - 20 x 7 / 10 = 11. The last two rows pin the rounding: 0.75 becomes 1 and 2.5
  // becomes 3.
  struct Case {
    int32_t x, x0, x1, y0, y1, y;
  } cases[] = {{10, 0, 10, 5, 25, 5},  {20, 0, 10, 5, 25, 5},  {0, 0, 10, 5, 25, 25}, {-3, 0, 10, 5, 25, 25},
               {5, 0, 10, 5, 25, 15},  {7, 0, 10, 5, 25, 11},  {3, 0, 4, 0, 3, 1},    {1, 0, 4, 10, 0, 3}};
  for (const Case &c : cases) EXPECT_EQ(InterpolateClamped(c.x, c.x0, c.x1, c.y0, c.y1), c.y) << c.x;
  for (uint32_t s : {0u, 1u, 15u, 16u, 17u, 1920u, 1080u})
    EXPECT_EQ(RoundUpToMbs(s), (s + 15) / 16);
}

// Fields not set here stay zero, so a test turns on just the feature it needs. The four QPs start
// equal because creation refuses a set in which pq differs, and the -1 leaves masking off. A bps
// of 0 means fixed QPs without a rate target.
jvtLibParams BaseParams(uint32_t passes, uint32_t bps) {
  jvtLibParams p{};
  p.maxPasses = static_cast<uint8_t>(passes);
  p.qp = p.iq = p.pq = p.bq = 26;
  p.targetBitsPerSec = bps;
  p.framesPerSec = 30.0f;
  p.refLumaSadForQpAdjustment = -1;
  p.idrIntervalInPictures = 0xFFFFFFFFu;
  return p;
}

// A fake encoder: frame i of complexity c[i] coded at qp takes
// c[i] x 2^((26 - qp) / 6) bits, I pictures three times as many.
struct FakeEncoder {
  std::vector<double> complexity;
  std::vector<uint8_t> pixType;  // by display index
  // Simulates a failed decode-time model; it has an effect only if the controller owns one, which
  // takes lowComplexityDecode.
  bool breakDpb = false;
  std::vector<int32_t> lastQp;  // a skipped frame keeps its previous result
  int underflowsInLastPass = 0;
  uint32_t framesCodedInLastPass = 0;

  // One whole pass: BeginPass first, then one report per frame in display order, skipped frames
  // included, so the metadata totals cover the full sequence. The caller must ask for the next
  // pass only after this returns.
  void RunPass(MultiPassComp *mpc, uint32_t type, const jvtLibParams &p) {
    mpc->BeginPass(type);
    const uint32_t n = static_cast<uint32_t>(complexity.size());
    // Fills with the starting QP on the first pass only. Later the size already matches, so the
    // QPs of the previous pass survive for the skipped frames.
    lastQp.resize(n, p.qp);
    underflowsInLastPass = 0;
    framesCodedInLastPass = 0;
    for (uint32_t i = 0; i < n; i++) {
      // Types, scene flags and complexities are supplied once; later passes work on what the
      // controller made of them.
      if (type == kJVTLibPassType_MultiPass_InitialPass) {
        mpc->SetPixType(i, pixType[i]);
        mpc->metaData.SetSceneFlag(i, pixType[i] == 0);
        mpc->SetComplexity(i, static_cast<uint32_t>(complexity[i] / 100));
      }
      int32_t qp = p.qp;
      // Without per-frame records every frame is coded at the QP of the parameter block.
      if (mpc->frameTable.records) qp = mpc->frameTable.records[i].qp;
      // A skipped frame takes its earlier QP, and since size depends only on complexity, type and
      // QP, it reports exactly the bits it had before.
      if (mpc->frameTable.GetSkipEncoding(i)) {
        qp = lastQp[i];
      } else {
        framesCodedInLastPass++;
      }
      lastQp[i] = qp;
      const double scale = pixType[i] == 0 ? 3.0 : 1.0;
      const uint32_t bits = static_cast<uint32_t>(scale * complexity[i] * std::pow(2.0, (26 - qp) / 6.0));
      MPFrameReport r{1, static_cast<int8_t>(qp), 3000, static_cast<int32_t>(bits), bits, i, 30.0f, 0, 10};
      mpc->metaData.AddFrameMetaData(&r);
      // The buffer model exists only when a buffer size was given. Skipped frames are fed to it
      // too, because their bits still occupy the buffer.
      if (mpc->cpbPtr) {
        int32_t scaled, removal;
        underflowsInLastPass += mpc->cpbPtr->AddUnit(bits, 3000, pixType[i] == 0, 1, &scaled, &removal);
      }
    }
    // Set after the last frame, so the decision that follows this pass finds the model broken. It
    // is set again in every pass, which means a further pass never cures it.
    if (mpc->dpbPtr && breakDpb) mpc->dpbPtr->broken_ = 1;
  }

  // Mean frame size times 30 pictures a second: 4000000 bits over 120 frames are 1000000 bit/s.
  double BitRate(const MultiPassComp *mpc) const {
    return static_cast<double>(mpc->metaData.sumBits) * 30.0 / static_cast<double>(complexity.size());
  }
};

FakeEncoder MakeEncoder(uint32_t n, double c, uint32_t gop) {
  FakeEncoder e;
  for (uint32_t i = 0; i < n; i++) {
    e.complexity.push_back(c * (1.0 + 0.2 * std::sin(i * 0.1)));
    e.pixType.push_back(i % gop == 0 ? 0 : 4);
  }
  return e;
}

// Runs passes until the controller says 127; returns the pass types after
// the initial pass.
std::vector<uint32_t> RunAllPasses(MultiPassComp *mpc, FakeEncoder &enc, jvtLibParams &p) {
  std::vector<uint32_t> types;
  uint32_t type = kJVTLibPassType_MultiPass_InitialPass;
  // The limit keeps a controller that never gives 127 from hanging the test; the callers notice,
  // because the last type is then not 127.
  for (int guard = 0; guard < 40; guard++) {
    enc.RunPass(mpc, type, p);
    uint32_t next = 0, fast = 0;
    mpc->PrepareForNextPass(&next, &fast, &p);
    // Stored before the check for the end, so a normal run has 127 as its last element.
    types.push_back(next);
    if (next == kJVTLibPassType_MultiPass_NoFurtherPass) break;
    // Writes the QPs and options of the coming pass into p, which the next RunPass reads; it is
    // left out after the final decision. As p is a reference, the caller sees the changes
    // afterwards.
    mpc->SetParamsForNextPass(&p);
    type = next;
  }
  return types;
}

TEST(MultipassControl, CreationChecksTheOptions) {
  // A non-null start value proves that a refused creation clears the pointer and does not merely
  // leave it alone.
  MultiPassComp *mpc = reinterpret_cast<MultiPassComp *>(1);
  jvtLibParams p = BaseParams(2, 1000000);
  p.pq = 27;
  EXPECT_EQ(kParamErr, MultiPassCompNew(30, &p, &mpc));
  EXPECT_EQ(nullptr, mpc);
  p.pq = 26;
  // Any control file name is refused here, with an error code different from that of bad
  // parameters.
  p.mpcFileName = "/tmp/any-control-file";
  EXPECT_EQ(kErrBadInput, MultiPassCompNew(30, &p, &mpc));
  EXPECT_EQ(nullptr, mpc);
  p.mpcFileName = nullptr;
  EXPECT_EQ(kParamErr, MultiPassCompNew(0, &p, &mpc));
  EXPECT_EQ(nullptr, mpc);
  // A buffer without masking: a CPB, but buffer control stays off.
  p.cpbSizeInSecOfPlaybackTime = 1.0;
  p.cpbMaxSustainableTransmissionBandWidthInBitPerSec = 2000000;
  // One leakage rate is offered, yet the model's first entry is expected to stay 0: the rate is
  // not taken over in this configuration.
  p.numberOfCpbLeakageRates = 1;
  p.cpbLeakageRateBits[0] = 12345;
  ASSERT_EQ(kNoErr, MultiPassCompNew(30, &p, &mpc));
  ASSERT_NE(nullptr, mpc->cpbPtr);
  EXPECT_EQ(0, mpc->bufferControlOn);
  EXPECT_EQ(0u, mpc->cpbPtr->leakageBits_[0]);
  EXPECT_EQ(kJVTLibPassType_MultiPass_InitialPass, mpc->passType);
  MultiPassCompDispose(&mpc);
  // No buffer size: no CPB.
  p.cpbSizeInSecOfPlaybackTime = 0;
  p.refLumaSadForQpAdjustment = 500;
  ASSERT_EQ(kNoErr, MultiPassCompNew(30, &p, &mpc));
  EXPECT_EQ(nullptr, mpc->cpbPtr);
  EXPECT_EQ(1, mpc->maskingOn);
  MultiPassCompDispose(&mpc);
}

// Both thresholds fall linearly with p and are clamped at the ends, the first between 65 and 90,
// the second between 50 and 90. At 77 the first is 36864 - 26624 x 12 / 25 = 24084 and the second
// 5120 + 13 x 384 = 10112.
TEST(MultipassControl, Thresholds) {
  struct Case { int32_t p, refOnly, keepFaster; } cases[] = {
      {95, 10240, 5120}, {90, 10240, 5120}, {77, 24084, 10112}, {65, 36864, 14720}, {50, 36864, 20480}, {0, 36864, 20480},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.refOnly, MultipassRefFramesOnlyThreshold(c.p)) << c.p;
    EXPECT_EQ(c.keepFaster, MultipassKeepFasterThreshold(c.p)) << c.p;
  }
}

TEST(MultipassControl, OnePassAfterTheInitialPass) {
  // maxPasses does not count the initial pass: a limit of 1 still gives one file-size pass (2)
  // before the end.
  jvtLibParams p = BaseParams(1, 1000000);
  FakeEncoder enc = MakeEncoder(90, 40000, 30);
  MultiPassComp *mpc;
  ASSERT_EQ(kNoErr, MultiPassCompNew(90, &p, &mpc));
  EXPECT_EQ((std::vector<uint32_t>{2, 127}), RunAllPasses(mpc, enc, p));
  JVTLibCompProgressStatus st{};
  mpc->GetProgressStatus(&st);
  EXPECT_FLOAT_EQ(0.6f, st.passCost[3]);
  EXPECT_EQ(0u, st.nPrepassLeft + st.nNormalFastPassLeft + st.nNormalSlowPassLeft);
  MultiPassCompDispose(&mpc);
}

TEST(MultipassControl, FileSizePassesConvergeOnTheRate) {
  // At the starting QP of 26 these complexities give about 0.62, 1.24 and 2.79 Mbit/s, so the
  // controller has to approach 1 Mbit/s once from below and twice from above.
  for (double c : {20000.0, 40000.0, 90000.0}) {
    jvtLibParams p = BaseParams(6, 1000000);
    FakeEncoder enc = MakeEncoder(120, c, 60);
    MultiPassComp *mpc;
    ASSERT_EQ(kNoErr, MultiPassCompNew(120, &p, &mpc));
    const std::vector<uint32_t> types = RunAllPasses(mpc, enc, p);
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(127u, types.back());
    for (size_t k = 0; k + 1 < types.size(); k++) EXPECT_EQ(2u, types[k]) << k;
    // Six passes after the initial one plus the closing 127 make seven entries at most; meeting
    // the rate early gives fewer.
    EXPECT_LE(types.size(), 7u);
    // The rate of the last pass coded.
    EXPECT_NEAR(1.0, enc.BitRate(mpc) / 1e6, 0.06) << c;
    EXPECT_EQ(0, p.rcType);
    MultiPassCompDispose(&mpc);
  }
}

TEST(MultipassControl, DpbControlPassWhenTheDecodeModelBreaks) {
  jvtLibParams p = BaseParams(1, 1000000);
  // Makes the controller create its decode-time model; without it breakDpb would do nothing.
  p.lowComplexityDecode = 1;
  FakeEncoder enc = MakeEncoder(60, 40000, 30);
  enc.breakDpb = true;
  MultiPassComp *mpc;
  ASSERT_EQ(kNoErr, MultiPassCompNew(60, &p, &mpc));
  ASSERT_NE(nullptr, mpc->dpbPtr);
  // The break turns the one allowed pass into a DPB control pass (20). The model is marked broken
  // after that pass as well, and the controller still ends.
  EXPECT_EQ((std::vector<uint32_t>{20, 127}), RunAllPasses(mpc, enc, p));
  MultiPassCompDispose(&mpc);
}

TEST(MultipassControl, BufferControlPassesCodeTheUnderflowingGroupsAgain) {
  // On the average the rate is met, but frames 60 .. 89 are far larger than
  // the small buffer can carry.
  jvtLibParams p = BaseParams(4, 1000000);
  // Masking is needed here: with a buffer size but no masking, as the creation test shows, buffer
  // control stays off.
  p.refLumaSadForQpAdjustment = 400;
  p.cpbSizeInSecOfPlaybackTime = 0.25;
  p.cpbMaxSustainableTransmissionBandWidthInBitPerSec = 1000000;
  p.bufferModel = 1;
  p.mustFitBuffer = 1;
  const uint32_t n = 150;
  FakeEncoder enc = MakeEncoder(n, 25000, 30);
  // Twenty frames grow to about 200000 bits each at QP 26, against the 33333 bits a frame gets on
  // average at the target rate.
  for (uint32_t i = 60; i < 80; i++) enc.complexity[i] *= 8.0;
  MultiPassComp *mpc;
  ASSERT_EQ(kNoErr, MultiPassCompNew(n, &p, &mpc));
  ASSERT_EQ(1, mpc->bufferControlOn);
  const std::vector<uint32_t> types = RunAllPasses(mpc, enc, p);
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(2u, types.front());
  EXPECT_EQ(127u, types.back());
  bool sawBufferPass = false;
  // 10 and 11 are the buffer control passes; either one will do, since the test does not fix how
  // many are needed.
  for (uint32_t t : types) sawBufferPass |= t == 10 || t == 11;
  EXPECT_TRUE(sawBufferPass) << ::testing::PrintToString(types);
  // The last pass coded only the groups around the burst, and fits.
  EXPECT_LT(enc.framesCodedInLastPass, n);
  EXPECT_GT(enc.framesCodedInLastPass, 0u);
  // The count covers the whole sequence, because the unchanged sizes of skipped frames ran through
  // the buffer model too.
  EXPECT_EQ(0, enc.underflowsInLastPass);
  EXPECT_NEAR(1.0, enc.BitRate(mpc) / 1e6, 0.06);
  MultiPassCompDispose(&mpc);
}

// A controller whose metadata holds one coded pass of n frames at qp, IDR
// pictures at the given display indices, decode order = display order.
MultiPassComp *CodedController(uint32_t n, int8_t qp, const std::vector<uint32_t> &idrs, jvtLibParams *p) {
  // Stands in for a finished pass without running the loop. Returns null if creation fails;
  // otherwise the caller owns the controller. Each frame has 10000 bits, which makes segment sums
  // easy to follow: ten frames are 100000 bits.
  MultiPassComp *mpc = nullptr;
  if (MultiPassCompNew(n, p, &mpc) != kNoErr) return nullptr;
  // The records must exist before a test can read skip and re-encode flags or QPs per frame.
  mpc->frameTable.AllocateRecords();
  for (uint32_t i = 0; i < n; i++) {
    mpc->SetPixType(i, 4);
    MPFrameReport r{1, qp, 3000, 10000, 10000, i, 30.0f, 0, 0};
    mpc->metaData.AddFrameMetaData(&r);
  }
  // The IDR types replace the P type given in the loop, and the statistics come last so that they
  // are computed over the settled types.
  for (uint32_t i : idrs) mpc->SetPixType(i, 0);
  mpc->metaData.ComputePassStatistics();
  return mpc;
}

TEST(MultipassControl, FileSizeWindowIsStrict) {
  // Inside the window a pass above the target ends at once and one below is
  // recorded first; at exactly 5 % the pass is outside it and recorded, and
  // ends only because the QP step is too small to move (no masking).
  struct Case { double err; uint32_t next; bool recorded; } cases[] = {
      {-3.0, 127, true}, {3.0, 127, false}, {5.0, 127, true}, {-5.0, 127, true}, {60.0, 2, true},
  };
  for (const Case &c : cases) {
    jvtLibParams p = BaseParams(5, 1000000);
    MultiPassComp *mpc = CodedController(30, 30, {0}, &p);
    ASSERT_NE(nullptr, mpc);
    // No pass was really run, so the nominal QP is planted to match the QP of the reports.
    mpc->metaData.amqpState.nominalQp = 30;
    EXPECT_EQ(c.next, mpc->ProcessFileSizePass(&p, c.err, 0, -1.0)) << c.err;
    // A value of 99.0 marks the slot as still empty, which shows whether the step stored this pass
    // as a measured point.
    EXPECT_EQ(c.recorded, mpc->metaData.amqpState.amqp1 != 99.0) << c.err;
    MultiPassCompDispose(&mpc);
  }
}

TEST(MultipassControl, StartingQpAbove45EndsAfterTheInitialPass) {
  jvtLibParams p = BaseParams(5, 100000);
  p.rcType = 1;
  p.qp = p.iq = p.pq = p.bq = 44;
  // At QP 44 the sizes shrink by 2^3, leaving about 1.6 Mbit/s, sixteen times the target. Four
  // halvings would take 24 more QP steps, to 68, beyond the H.264 maximum of 51, so another pass
  // could not reach the rate.
  FakeEncoder enc = MakeEncoder(60, 400000, 30);  // far above the rate even at qp 44
  MultiPassComp *mpc;
  ASSERT_EQ(kNoErr, MultiPassCompNew(60, &p, &mpc));
  EXPECT_EQ((std::vector<uint32_t>{127}), RunAllPasses(mpc, enc, p));
  MultiPassCompDispose(&mpc);
}

// The decision that gives no further pass records why, with the nominal QP
// it had; a decision that gives another pass records none.
TEST(MultipassControl, TheEndOfThePassesKeepsTheControllersReason) {
  struct Case {
    const char *name;
    uint32_t passes, bps;
    uint8_t rcType, qp;
    double complexity;
    bool breakDpb;
    uint8_t reason;
  } cases[] = {
      {"one pass allowed after the initial one", 1, 1000000, 0, 26, 90000, false, kJVTLibPassEnd_PassLimit},
      {"the rate is met", 6, 1000000, 0, 26, 40000, false, kJVTLibPassEnd_RateMet},
      {"far above the rate at QP 44", 5, 100000, 1, 44, 400000, false, kJVTLibPassEnd_QpAtTop},
      {"far below the rate at QP 10", 5, 100000000, 0, 10, 20000, false, kJVTLibPassEnd_QpAtBottom},
      {"QPs without a rate", 3, 0, 0, 26, 40000, false, kJVTLibPassEnd_NoRateTarget},
      {"the decode-time model broke", 1, 1000000, 0, 26, 40000, true, kJVTLibPassEnd_DpbControlDone},
  };
  for (const Case &c : cases) {
    jvtLibParams p = BaseParams(c.passes, c.bps);
    p.rcType = c.rcType;
    p.qp = p.iq = p.pq = p.bq = c.qp;
    // Only the row that breaks the decode-time model creates one; the other rows must end for
    // reasons of rate, QP or pass count.
    p.lowComplexityDecode = c.breakDpb ? 1 : 0;
    FakeEncoder enc = MakeEncoder(60, c.complexity, 30);
    enc.breakDpb = c.breakDpb;
    MultiPassComp *mpc;
    ASSERT_EQ(kNoErr, MultiPassCompNew(60, &p, &mpc)) << c.name;
    EXPECT_EQ(kJVTLibPassEnd_None, mpc->passEndReason) << c.name;
    const std::vector<uint32_t> types = RunAllPasses(mpc, enc, p);
    EXPECT_EQ(127u, types.back()) << c.name;
    EXPECT_EQ(c.reason, mpc->passEndReason) << c.name;
    // The run starts at QP 44, so a value above 45 shows that the recorded QP is the one the
    // controller worked out, not the starting one.
    if (c.reason == kJVTLibPassEnd_QpAtTop) {
      EXPECT_GT(mpc->passEndQp, 45) << c.name;
    }
    if (c.reason == kJVTLibPassEnd_QpAtBottom) {
      EXPECT_LE(mpc->passEndQp, 12) << c.name;
    }
    MultiPassCompDispose(&mpc);
  }
  // Within the window above the target the file-size step ends at once; a
  // step that plans another pass leaves no reason behind.
  jvtLibParams p = BaseParams(5, 1000000);
  MultiPassComp *mpc = CodedController(30, 30, {0}, &p);
  ASSERT_NE(nullptr, mpc);
  mpc->metaData.amqpState.nominalQp = 30;
  EXPECT_EQ(127u, mpc->ProcessFileSizePass(&p, 3.0, 0, -1.0));
  EXPECT_EQ(kJVTLibPassEnd_RateMet, mpc->passEndReason);
  // Ending from outside replaces a reason already stored: the rate-met reason just checked gives
  // way to the caller's.
  EXPECT_EQ(kNoErr, MultipassEndPasses(mpc));
  EXPECT_EQ(kJVTLibPassEnd_EndedByCaller, mpc->passEndReason);
  MultiPassCompDispose(&mpc);
}

TEST(MultipassBufferControl, GroupsAroundSegmentsAreCodedAgain) {
  // IDR pictures sit at 0 and 10, so whole groups are 0 to 9 and 10 to 19. Segment 12 to 14
  // reaches back to 10 and on to the end, 3 to 4 stops before the IDR at 10, and 10 to 11 does not
  // reach back into the first group.
  struct Case {
    uint32_t start, end;
    int32_t lowest;
    uint8_t lastPass;
    uint32_t from, to;  // decode indices coded again
    bool allow;
  } cases[] = {
      {12, 14, -20000, 0, 10, 19, false},  // from the IDR before to the end
      {3, 4, -5000, 0, 0, 9, true},        // shallow: frames may be coded again
      {10, 11, -20000, 1, 10, 19, true},   // starts at an IDR; last pass allows
  };
  for (const Case &c : cases) {
    jvtLibParams p = BaseParams(5, 1000000);
    MultiPassComp *mpc = CodedController(20, 30, {0, 10}, &p);
    ASSERT_NE(nullptr, mpc);
    ASSERT_EQ(kNoErr, mpc->underflowSegments.Init(0, 0));
    UnderflowSegment seg{};
    seg.startUnit = c.start;
    seg.endUnit = c.end;
    seg.lowestScaledTime = c.lowest;
    ASSERT_EQ(kNoErr, mpc->underflowSegments.Append(&seg));
    ASSERT_EQ(kNoErr, mpc->ChooseFramesToEncodeAgainForBufferControl_(c.lastPass));
    for (uint32_t i = 0; i < 20; i++) {
      const bool coded = i >= c.from && i <= c.to;
      EXPECT_EQ(coded ? 0 : 1, mpc->frameTable.GetSkipEncoding(i)) << c.start << " @" << i;
      // Re-encoding is allowed only on frames that are coded again; skipped frames must have the
      // flag clear even when the pass allows it.
      EXPECT_EQ(coded && c.allow ? 1 : 0, mpc->frameTable.GetAllowFrameReencode(i)) << c.start << " @" << i;
    }
    MultiPassCompDispose(&mpc);
  }
}

TEST(MultipassBufferControl, LastPassTypesLeaveTheFirstFrameAndPAndBAlone) {
  jvtLibParams p = BaseParams(5, 1000000);
  MultiPassComp *mpc = CodedController(8, 30, {0}, &p);
  ASSERT_NE(nullptr, mpc);
  const uint8_t types[8] = {0, 4, 2, 3, 17, 11, 16, 1};
  const uint8_t want[8] = {0, 4, 4, 6, 6, 11, 4, 1};  // frame 7 lies beyond the segment
  for (uint32_t i = 0; i < 8; i++) mpc->SetPixType(i, types[i]);
  ASSERT_EQ(kNoErr, mpc->underflowSegments.Init(0, 0));
  UnderflowSegment seg{};
  seg.startUnit = 0;
  seg.endUnit = 6;
  seg.lowestScaledTime = -30000;
  ASSERT_EQ(kNoErr, mpc->underflowSegments.Append(&seg));
  EXPECT_EQ(kNoErr, mpc->ChangeFrameTypesForLastBufferControlPass_());
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(want[i], mpc->metaData.pixTypeByDisplay[i]) << i;
  MultiPassCompDispose(&mpc);
}

TEST(MultipassBufferControl, ReductionFactorByDepth) {
  jvtLibParams p = BaseParams(5, 1000000);
  MultiPassComp *mpc = CodedController(20, 30, {0}, &p);  // 10000 bits a frame
  ASSERT_NE(nullptr, mpc);
  // The segment is frames 0 to 9, so A is 100000 bits and B is the budget. With B = 20000 the deep
  // case gives (100000 + 20000) / 200000 = 0.6, and k = 1 gives 40000 / 100000 = 0.4.
  struct Case { uint32_t budget; int32_t k; double want; } cases[] = {
      {200000, 0, 1.0},                           // more than the segment's bits
      {0, 0, 0.0},                                // raised to 0.035 by the caller
      {20000, 0, 0.2},                            // B / A
      {20000, 1, (20000 + 40000 - 20000) / 100000.0},
      {20000, 40, (20000 + 40000) / 100000.0},    // deep: halfway to (A + B) / 2A
      {20000, -1, 0.0},                           // a positive lowest time
  };
  for (const Case &c : cases)
    EXPECT_NEAR(c.want, mpc->GetSegmentRateReductionFactor(c.budget, 0, 9, c.k), 1e-12) << c.budget << " " << c.k;
  MultiPassCompDispose(&mpc);
}

TEST(MultipassFrameTypes, IntraRunsForcedIdrsAndTheIdrCycle) {
  struct Case {
    std::vector<uint32_t> highIntra;
    std::vector<uint8_t> wantT, wantF;  // at the first high-intra frame onwards
  } cases[] = {
      {{5, 6, 7}, {0, 3, 0}, {1, 1, 0}},
      {{1, 2, 3}, {3, 3, 0}, {1, 0, 0}},
  };
  jvtLibParams p = BaseParams(1, 1000000);
  for (const Case &c : cases) {
    MultiPassComp *mpc;
    ASSERT_EQ(kNoErr, MultiPassCompNew(20, &p, &mpc));
    // Every frame starts as a P picture with 10 % intra, so only the frames raised to 90 and the
    // forced request stand out.
    for (uint32_t i = 0; i < 20; i++) {
      mpc->metaData.intraPercentByDisplay[i] = 10;
      mpc->SetPixType(i, 4);
    }
    for (uint32_t i : c.highIntra) mpc->metaData.intraPercentByDisplay[i] = 90;
    mpc->SetPixType(12, 18);  // a forced IDR request at a low-intra frame
    mpc->DetermineFrameTypesAndSceneChanges_();
    // A run starting at 5 gets an IDR at both ends and code 3 between them. The run starting at 1,
    // directly after the first picture, gets code 3 there instead, though it keeps the scene flag.
    for (size_t k = 0; k < c.highIntra.size(); k++) {
      EXPECT_EQ(c.wantT[k], mpc->metaData.pixTypeByDisplay[c.highIntra[k]]) << k;
      EXPECT_EQ(c.wantF[k], mpc->metaData.sceneFlagByDisplay[c.highIntra[k]]) << k;
    }
    EXPECT_EQ(0, mpc->metaData.pixTypeByDisplay[12]);
    EXPECT_EQ(1, mpc->metaData.sceneFlagByDisplay[12]);
    MultiPassCompDispose(&mpc);
  }
  // 100 frames, one IDR, interval 30: pictures of code 1 at 25, 50 and 75.
  p.idrIntervalInPictures = 30;
  // The spacing is evened out instead of leaving a short rest: 100 frames need four parts to stay
  // within 30, and 100 / 4 = 25.
  MultiPassComp *mpc;
  ASSERT_EQ(kNoErr, MultiPassCompNew(100, &p, &mpc));
  mpc->DetermineFrameTypesAndSceneChanges_();
  for (uint32_t i = 0; i < 100; i++) {
    const uint8_t t = mpc->metaData.pixTypeByDisplay[i];
    if (i == 0 || i == 25 || i == 50 || i == 75) {
      EXPECT_EQ(i == 0 ? 0 : 1, t) << i;
    } else {
      EXPECT_TRUE(t == 4 || t == 11) << i;  // single B pictures between P pictures
    }
  }
  MultiPassCompDispose(&mpc);
}

TEST(MultipassFrameTypes, GatherTextureStats) {
  jvtLibParams p = BaseParams(1, 1000000);
  p.precompMotion = 1;
  p.precompMotionMasking = 1;
  p.precompLookAhead = 0;
  MultiPassComp *mpc;
  ASSERT_EQ(kNoErr, MultiPassCompNew(12, &p, &mpc));
  for (uint32_t i = 0; i < 12; i++) {
    mpc->SetTextureMeasure(i, 100 + 40 * i);
    mpc->SetComplexity(i, 7);
    mpc->SetPixType(i, i == 5 ? 1 : 4);
    mpc->metaData.SetSceneFlag(i, i == 0 || i == 8);
  }
  mpc->GatherTextureStats(&p);  // no look-ahead: nothing changes
  for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(7, mpc->GetComplexity(i)) << i;
  p.precompLookAhead = 4;
  mpc->GatherTextureStats(&p);
  // Copies the results before the second call overwrites them, so the two runs can be compared.
  std::vector<uint16_t> first(12);
  for (uint32_t i = 0; i < 12; i++) first[i] = mpc->GetComplexity(i);
  EXPECT_EQ(0, mpc->metaData.pixTypeByDisplay[5]);  // the inserted picture becomes an IDR picture
  mpc->GatherTextureStats(&p);                      // again, now as an ordinary frame
  for (uint32_t i = 0; i < 12; i++) {
    EXPECT_GT(mpc->GetComplexity(i), 0) << i;
    if (i != 5) { EXPECT_EQ(first[i], mpc->GetComplexity(i)) << i; }
  }
  // In the first call frame 5 still had code 1 and got three quarters of its value; in the second
  // it is an IDR picture and gets the full one, for example 200 against 150. The other frames
  // match, so repeated calls do not accumulate.
  EXPECT_EQ((3u * mpc->GetComplexity(5)) >> 2, first[5]);
  MultiPassCompDispose(&mpc);
}

TEST(MultipassFrameTypes, BPatternBetweenIPictures) {
  // With two B pictures a group is 11, 11, 4. A run of 6 ends with two B pictures and no P picture
  // to close them, so these become 6; in a run of 8 the single frame left over is a P picture.
  struct Case { uint32_t run; std::vector<uint8_t> want; } cases[] = {
      {7, {0, 11, 11, 4, 11, 11, 4}},
      {6, {0, 11, 11, 4, 6, 6}},
      {8, {0, 11, 11, 4, 11, 11, 4, 4}},  // the open group keeps its type
  };
  for (const Case &c : cases) {
    jvtLibParams p = BaseParams(1, 1000000);
    p.numBframes = 2;
    const uint32_t n = c.run + 1;  // the next run's I picture ends the run
    MultiPassComp *mpc;
    ASSERT_EQ(kNoErr, MultiPassCompNew(n, &p, &mpc));
    for (uint32_t i = 0; i < n; i++) mpc->metaData.intraPercentByDisplay[i] = i == c.run ? 90 : 10;
    mpc->DetermineFrameTypesAndSceneChanges_();
    for (uint32_t i = 0; i < c.run; i++) EXPECT_EQ(c.want[i], mpc->metaData.pixTypeByDisplay[i]) << c.run << " @" << i;
    MultiPassCompDispose(&mpc);
  }
}

TEST(MultipassFrameTypes, TweakTurnsHighIntraFramesIntoIPictures) {
  jvtLibParams p = BaseParams(1, 1000000);
  MultiPassComp *mpc;
  ASSERT_EQ(kNoErr, MultiPassCompNew(5, &p, &mpc));
  const uint8_t types[5] = {0, 4, 11, 6, 4};
  // The limit is strict: 86 changes a picture and 85 does not. P becomes 16, both B codes become
  // 17, and the opening IDR keeps its type even at 99.
  const uint8_t intra[5] = {99, 86, 90, 95, 85};
  const uint8_t want[5] = {0, 16, 17, 17, 4};
  for (uint32_t i = 0; i < 5; i++) {
    mpc->SetPixType(i, types[i]);
    mpc->metaData.intraPercentByDisplay[i] = intra[i];
  }
  mpc->TweakFrameTypesForComplexityReduction_();
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(want[i], mpc->metaData.pixTypeByDisplay[i]) << i;
  MultiPassCompDispose(&mpc);
}

struct LevelLimit { std::string name; uint32_t idc, maxBR, maxCPB; };

// Tries a path relative to the working directory, then a fixed one. If neither opens, the result
// is empty and the caller's check for 16 rows fails.
std::vector<LevelLimit> ReadLevelTable() {
  std::ifstream f("../shared/h264-tables/level_limits.txt");
  if (!f) f.open("/work/shared/h264-tables/level_limits.txt");
  std::vector<LevelLimit> rows;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string name, idc;
    uint32_t mbps, fs, dpb, br, cpb;
    in >> name >> idc >> mbps >> fs >> dpb >> br >> cpb;
    // Stops at 5.2, so the table ends with level 5.1, the highest the search is expected to
    // return.
    if (name == "5.2") break;
    // Level 1b has the same level_idc as 1.1, which is 11, so its own column is not converted to a
    // number.
    rows.push_back({name, name == "1b" ? 11u : static_cast<uint32_t>(std::stoul(idc)), br, cpb});
  }
  return rows;
}

// A stream of constant frames at 95 % of each level's MaxBR lands on the
// first level of that rate; one far above every level on level 5.1.
TEST(MultipassLevelSearch, LowestLevelWhoseBufferHoldsTheStream) {
  const std::vector<LevelLimit> rows = ReadLevelTable();
  ASSERT_EQ(16u, rows.size());
  jvtLibParams p = BaseParams(1, 1000000);
  // One step beyond the table runs the 300 Mbit/s stream, for which the last row is expected.
  for (size_t k = 0; k <= rows.size(); k++) {
    // A level with the same MaxBR as the one before it, such as 4 after 3.2, cannot be the lowest
    // match, so it has no case of its own.
    if (k > 0 && k < rows.size() && rows[k].maxBR == rows[k - 1].maxBR) continue;
    const double bps = k < rows.size() ? 0.95 * rows[k].maxBR * 1000.0 : 300e6;
    const uint32_t n = 600;
    MultiPassComp *mpc;
    ASSERT_EQ(kNoErr, MultiPassCompNew(n, &p, &mpc));
    for (uint32_t i = 0; i < n; i++) {
      const uint32_t bits = static_cast<uint32_t>(bps / 30.0);
      MPFrameReport r{1, 26, 3000, static_cast<int32_t>(bits), bits, i, 30.0f, 0, 0};
      mpc->metaData.AddFrameMetaData(&r);
    }
    // Neither start value is a valid answer, so the checks also prove that both outputs are
    // written.
    uint32_t idc = 0, is1b = 9;
    EXPECT_EQ(kNoErr, mpc->DetermineLevelFromCPB(&idc, &is1b, 30.0, 0));
    const size_t want = k < rows.size() ? k : rows.size() - 1;
    EXPECT_EQ(rows[want].idc, idc) << rows[want].name;
    // Levels 1b and 1.1 both report 11; only this flag tells them apart.
    EXPECT_EQ(rows[want].name == "1b" ? 1u : 0u, is1b) << rows[want].name;
    MultiPassCompDispose(&mpc);
  }
}

TEST(MultipassPasses, BeginPassOptionsAndModels) {
  jvtLibParams p = BaseParams(3, 1000000);
  p.cpbSizeInSecOfPlaybackTime = 1.0;
  p.intraDecision = 0;
  MultiPassComp *mpc;
  ASSERT_EQ(kNoErr, MultiPassCompNew(30, &p, &mpc));
  jvtLibParams saved{};
  ASSERT_EQ(kNoErr, MultipassBeginPassOptions(mpc, &p, &saved, kJVTLibPassType_MultiPass_InitialPass));
  EXPECT_EQ(0, saved.intraDecision);  // the slow options are kept
  EXPECT_EQ(2, p.intraDecision);      // the first pass runs fast
  // The last buffer control pass must fit, so it forces mustFitBuffer and frame re-encoding on and
  // sets an underflow margin of 5 % of the buffer.
  EXPECT_EQ(kNoErr, MultipassBeginPassOptions(mpc, &p, &saved, kJVTLibPassType_MultiPass_LastCpbControlPass));
  EXPECT_EQ(1, p.mustFitBuffer);
  EXPECT_EQ(1, p.allowFrameReencode);
  EXPECT_EQ(static_cast<int32_t>(0.05 * mpc->cpbPtr->cpbSizeInTicks_), mpc->cpbPtr->underflowMargin_);
  // A DPB control pass needs the decode-time model.
  EXPECT_EQ(kErrMissingRecord, MultipassBeginPassModels(mpc, kJVTLibPassType_MultiPass_DpbControlPass));
  EXPECT_EQ(kNoErr, MultipassBeginPassModels(mpc, kJVTLibPassType_MultiPass_FileSizePass));
  // Preparing options and models leaves the pass type as it was; of the calls here, only ending
  // the passes changes it, to 127.
  EXPECT_EQ(kJVTLibPassType_MultiPass_InitialPass, MultipassGetPassType(mpc));
  EXPECT_EQ(kNoErr, MultipassEndPasses(mpc));
  EXPECT_EQ(127, MultipassGetPassType(mpc));
  EXPECT_EQ(0, MultipassGetPassType(nullptr));
  EXPECT_EQ(kErrBadInput, MultipassEndPasses(nullptr));
  EXPECT_EQ(kParamErr, MultipassGetProgressStatus(mpc, nullptr));
  JVTLibCompProgressStatus st{};
  EXPECT_EQ(kNoErr, MultipassGetProgressStatus(mpc, &st));
  EXPECT_EQ(1u, st.isValid);
  MultiPassCompDispose(&mpc);
}

TEST(MultipassPasses, OnePictureEncodeFrameRate) {
  // A single picture has no spacing to measure, so its rate comes from the buffer length: 1 / 0.25
  // s = 4. One second would give 1, but the result does not go below 2, which is also used without
  // a buffer.
  struct Case { double cpbSeconds; float fps; } cases[] = {{0.25, 4.0f}, {0.0, 2.0f}, {1.0, 2.0f}};
  for (const Case &c : cases) {
    jvtLibParams p = BaseParams(1, 1000000);
    p.cpbSizeInSecOfPlaybackTime = c.cpbSeconds;
    MultiPassComp *mpc;
    ASSERT_EQ(kNoErr, MultiPassCompNew(1, &p, &mpc));
    FakeEncoder enc = MakeEncoder(1, 40000, 30);
    jvtLibParams saved = p;
    enc.RunPass(mpc, kJVTLibPassType_MultiPass_InitialPass, p);
    // MultipassBetweenPass does the work between passes here, so neither PrepareForNextPass nor
    // SetParamsForNextPass is called by the test.
    uint32_t next = 0;
    ASSERT_EQ(kNoErr, MultipassBetweenPass(mpc, &p, &saved, &next));
    EXPECT_NEAR(c.fps, p.levelFrameRate, 1e-5) << c.cpbSeconds;
    EXPECT_NEAR(c.fps, p.currentFrameRate, 1e-5) << c.cpbSeconds;
    MultiPassCompDispose(&mpc);
  }
}

TEST(MultipassPasses, LevelRaisedWhenTheStreamNeedsIt) {
  // 12 Mbit/s at 30 pictures a second: level 3 cannot carry it, 3.1 can.
  jvtLibParams p = BaseParams(1, 12000000);
  p.profileLevel.level_idc = 30;
  p.levelFrameRate = 30.0f;
  MultiPassComp *mpc;
  ASSERT_EQ(kNoErr, MultiPassCompNew(450, &p, &mpc));
  FakeEncoder enc = MakeEncoder(450, 12000000 / 30, 1000);
  jvtLibParams saved = p;
  uint32_t type = kJVTLibPassType_MultiPass_InitialPass, next = 0;
  for (int guard = 0; guard < 5 && type != 127; guard++) {
    enc.RunPass(mpc, type, p);
    ASSERT_EQ(kNoErr, MultipassBetweenPass(mpc, &p, &saved, &next));
    if (type == kJVTLibPassType_MultiPass_InitialPass) { EXPECT_NE(127u, next); }
    type = next;
  }
  EXPECT_EQ(31, p.minLevelIdc);
  EXPECT_EQ(31, p.profileLevel.level_idc);
  EXPECT_EQ(0, p.profileLevel.constraint_set3_flag);
  MultiPassCompDispose(&mpc);
}

}  // namespace
