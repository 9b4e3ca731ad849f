/*
 * Checks how the encoder configuration derives settings from spatial quality, key frame intervals,
 * frame size, bit rate and usage. The first tests call the helper functions directly on a fresh
 * default record, with tables that sit on and beside each threshold. The FieldCase tables then
 * send whole option texts through the parser and compare only the fields they name, so the same
 * rules are seen working together with options the user gave. The last tests cover null arguments
 * and the swap to fast-pass options and back.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/config/given_flags.h"
#include "codec/config/usage_settings.h"
#include "codec/core/status.h"
#include "tests/config/support/option_text.h"

namespace {

using namespace optiontest;

// The four anchors are the QPs at quality 1023, 768, 512 and 0, with straight lines between them,
// so a higher quality gives a lower QP. Quality 256 is midway between 40 and 26, hence 33; 900
// lies 132 steps above 768, which takes about 6 off 19 and gives 13. Values outside 0 to 1023 take
// the end anchors: 2000 gives 7 and -5 gives 40.
TEST(SpatialQualityToQp, AnchorsAndClamps) {
  struct Case {
    int quality, a, b, c, d, qp;
  };
  const Case cases[] = {
      {767, 12, 19, 26, 40, 19}, {1023, 7, 19, 26, 40, 7},   {0, 7, 19, 26, 40, 40},   {768, 7, 19, 26, 40, 19},
      {512, 7, 19, 26, 40, 26},  {2000, 7, 19, 26, 40, 7},   {-5, 7, 19, 26, 40, 40},  {900, 7, 19, 26, 40, 13},
      {600, 7, 19, 26, 40, 24},  {256, 7, 19, 26, 40, 33},   {769, 7, 19, 26, 40, 19}, {513, 7, 19, 26, 40, 26},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SpatialQualityToQp(c.quality, c.a, c.b, c.c, c.d), c.qp) << c.quality;
}

// With both intervals set, the smaller one becomes the rate control interval: 60 and 20 give 20.
// Without an IDR interval the result is 31, even though the other interval is 50. The delay is 30
// except when the interval is 1, where it is 1 too.
TEST(RcInterval, FromKeyFrameInterval) {
  struct Case {
    uint32_t idr, ipix;
    int interval, delay;
  };
  const Case cases[] = {{1, 50, 1, 1},     {60, 1, 1, 1},   {kNoKeyInterval, 50, 31, 30}, {60, 20, 20, 30},
                        {60, 60, 60, 30},  {60, 2, 2, 30},  {60, kNoKeyInterval, 60, 30}, {0, 0, 0, 30}};
  for (const Case &c : cases) {
    jvtLibParams p = Defaults();
    p.idrIntervalInPictures = c.idr;
    p.ipixIntervalInPictures = c.ipix;
    // Starts from a value the function does not produce, so the 1.5 below proves that it was
    // written.
    p.limitFactorForQpOfIdrInRC = 9;
    SetRcIntervalFromKeyFrameInterval(&p);
    EXPECT_EQ(p.numFrmsInRcInterval, c.interval) << c.idr << " " << c.ipix;
    EXPECT_EQ(p.numDelayFramesForRCdecision, c.delay) << c.idr << " " << c.ipix;
    EXPECT_EQ(p.limitFactorForQpOfIdrInRC, 1.5f);
  }
}

// The real-time rules work in steps of the IDR interval. 0 and 1 give 1, 4 and 5 give 3, 6 to 31
// are kept, and anything longer is capped at 31. At 31 and 32 the interval is the same, but the
// delay jumps from 5 to 31. The factor drops from 1.5 to 1.25 between 5 and 6.
TEST(RcInterval, RealTime) {
  struct Case {
    uint32_t idr;
    int interval, delay;
    float factor;
  };
  const Case cases[] = {{1, 1, 1, 1.5f},   {0, 1, 1, 1.5f},    {4, 3, 3, 1.5f},    {5, 3, 3, 1.5f},
                        {6, 6, 5, 1.25f},  {30, 30, 5, 1.25f}, {31, 31, 5, 1.25f}, {32, 31, 31, 1.25f},
                        {kNoKeyInterval, 31, 31, 1.25f}};
  for (const Case &c : cases) {
    jvtLibParams p = Defaults();
    p.idrIntervalInPictures = c.idr;
    SetRcIntervalFromKeyFrameInterval_RealTime(&p);
    EXPECT_EQ(p.realTimeRc, 1);
    EXPECT_EQ(p.numFrmsInRcInterval, c.interval) << c.idr;
    EXPECT_EQ(p.numDelayFramesForRCdecision, c.delay) << c.idr;
    // Exact float comparison works here because 1.5 and 1.25 have exact binary forms.
    EXPECT_EQ(p.limitFactorForQpOfIdrInRC, c.factor) << c.idr;
  }
}

// Each limit belongs to the smaller class: up to 101376 samples gives 150, up to 460800 gives 120,
// up to 921600 gives 90, and more gives 60. So 352x288 still gets 150, while 354x288 (101952) gets
// 120.
TEST(KeyFrameInterval, FromFrameSizeAtEachClassBoundary) {
  struct Case {
    int w, h;
    uint32_t interval;
  };
  // 101376 = 352x288, 460800 = 960x480, 921600 = 1280x720.
  const Case cases[] = {{350, 288, 150}, {352, 288, 150}, {354, 288, 120}, {958, 480, 120}, {1278, 720, 90}, {960, 480, 120}, {962, 480, 90},
                        {1280, 720, 90}, {1282, 720, 60}, {16, 16, 150}};
  for (const Case &c : cases) {
    jvtLibParams p = Defaults();
    p.width = static_cast<int16_t>(c.w);
    p.height = static_cast<int16_t>(c.h);
    SetKeyFrameIntervalFromFrameSize(&p);
    EXPECT_EQ(p.idrIntervalInPictures, c.interval) << c.w << "x" << c.h;
    EXPECT_EQ(p.numFrmsInRcInterval, static_cast<int>(c.interval));

    // A new default record, so that nothing set by the first call can satisfy the checks on the
    // second.
    p = Defaults();
    p.width = static_cast<int16_t>(c.w);
    p.height = static_cast<int16_t>(c.h);
    // 77 matches none of the table's intervals. It must survive, because this variant sets the key
    // frame interval but leaves the rate control interval alone.
    p.numFrmsInRcInterval = 77;
    p.precompFrameTypeSelection = 1;
    SetPrecompKeyFramesFromFrameSizeNoRc(&p);
    EXPECT_EQ(p.idrIntervalInPictures, c.interval);
    EXPECT_EQ(p.numFrmsInRcInterval, 77);
    EXPECT_EQ(p.precompFrameTypeSelection, 0);
    EXPECT_EQ(p.maxShiftOfIdrAndI, 1);
    EXPECT_EQ(p.precompMotion, 1);
    EXPECT_EQ(p.precompLookAhead, 1);
  }
  jvtLibParams p = Defaults();
  // A look-ahead already set is kept, whereas the default record above came out with 1. Unlike the
  // NoRc variant, this one also sets the rate control interval.
  p.precompLookAhead = 6;
  SetPrecompKeyFramesFromFrameSize(&p);
  EXPECT_EQ(p.precompLookAhead, 6);
  EXPECT_EQ(p.numFrmsInRcInterval, 150);
}

// The upper end of each band is inclusive: 1 to 100000 b/s gives -8, up to 1500000 gives -5 and up
// to 6000000 gives -3. A rate of 0 or above 6000000 leaves the offset as it was, which shows as
// the preset 7.
TEST(ChromaQpOffset, ByBitRate) {
  struct Case {
    uint32_t bps;
    int offset;
  };
  const Case cases[] = {{0, 7},       {1, -8},       {100000, -8},  {100001, -5},
                        {1500000, -5}, {1500001, -3}, {6000000, -3}, {6000001, 7}};
  for (const Case &c : cases) {
    jvtLibParams p = Defaults();
    p.targetBitsPerSec = c.bps;
    p.chroma_qp_index_offset = 7;
    GivenFlags given = {};
    SetChromaQpOffsetFromBitRate(&p, given);
    EXPECT_EQ(p.chroma_qp_index_offset, c.offset) << c.bps;
    // Marks the offset as given by the user, so it must stay 7 at each of the rates, including
    // those that changed it a moment ago.
    given[kOpt_qpc] = 1;
    p.chroma_qp_index_offset = 7;
    SetChromaQpOffsetFromBitRate(&p, given);
    EXPECT_EQ(p.chroma_qp_index_offset, 7);
  }
}

// The usages through the parser, at one below, at and one above each frame
// area threshold of their size classes.
const FieldCase kVenkuCases[] = {
    // landscape A <= 5120 (80x64 = 5120)
    {"78 64 -101 i", "slices=1;intraRefresh=0;nMinMCostModesForRDOpt=2;mvRange=48"},
    {"80 64 -101 i", "slices=1;intraRefresh=0;nMinMCostModesForRDOpt=2;mvRange=48;targetBitsPerSec=800000"},
    {"82 64 -101 i", "slices=1;intraRefresh=1;nMinMCostModesForRDOpt=4;mvRange=16"},
    // 176x144 = 25344
    {"174 144 -101 i", "slices=1;intraRefresh=1;nMinMCostModesForRDOpt=4"},
    {"176 144 -101 i", "slices=1;intraRefresh=1;nMinMCostModesForRDOpt=4;interDecision=0"},
    {"178 144 -101 i", "slices=5;intraRefresh=3;nMinMCostModesForRDOpt=2;onlySubMbIs8x8InP=1;interDecision=5"},
    // 352x288 = 101376 exactly is its own class
    {"350 288 -101 i", "slices=5;intraRefresh=3;nMinMCostModesForRDOpt=2;onlySubMbIs8x8InP=1;interP16x16Only=0"},
    {"352 288 -101 i",
     "slices=5;intraRefresh=3;nMinMCostModesForRDOpt=1;mvRangeRefinement=1;interP16x16Only=1;interDecision=5;"
     "intra16x16Only=0;targetBitsPerSec=800000;chroma_qp_index_offset=-5"},
    {"354 288 -101 i",
     "slices=8;intraRefresh=2;nMinMCostModesForRDOpt=1;mvRangeRefinement=1;interP16x16Only=1;interDecision=5;"
     "intra16x16Only=1;targetBitsPerSec=1500000"},
    {"640 480 -101 i", "slices=8;intraRefresh=2"},
    // portrait by width: 160 and 320
    {"158 200 -101 i", "slices=4;intraRefresh=2;nMinMCostModesForRDOpt=2;onlySubMbIs8x8InP=0;interDecision=0"},
    {"160 200 -101 i", "slices=8;intraRefresh=2;nMinMCostModesForRDOpt=2;onlySubMbIs8x8InP=1;interDecision=5"},
    {"318 400 -101 i", "slices=8;nMinMCostModesForRDOpt=2;intra16x16Only=0"},
    {"320 400 -101 i", "slices=8;nMinMCostModesForRDOpt=1;intra16x16Only=1;interP16x16Only=1"},
    // always-set values and rate control
    {"352 288 -101 i -08 30 -30 0 -31",
     "qp=19;iq=19;pq=19;bq=19;precompLowDelay=1;precompPipeDepth=1;realTimeUsageFlag=1;numFrmsInRcInterval=31;"
     "rcType=0;infGOP=1;limitFrameSizeInBits=2;numBframes=0;numNonRefFrames=0"},
    // given options survive the class values
    {"640 480 -101 i -34 3 -40 0 -60 9 -26 5 -57 -15 2 -20 64000 -21 15 -63 1",
     "slices=3;intraRefresh=0;nMinMCostModesForRDOpt=9;mvRangeRefinement=5;interP16x16Only=1;interDecision=2;"
     "targetBitsPerSec=64000;framesPerSec=15;chroma_qp_index_offset=1"},
};

// Unlike the usage above, 352x288 has no class of its own here and matches 350x288. The step at
// 640x480 shows between 640 and 642 wide, where slices go from 8 to 9. A rate from -20 turns rate
// control on, and the interval values are those of the RealTime test: an IDR interval of 150 gives
// 31, 31 and 1.25, and -22 4 gives 3 and 3.
const FieldCase kBroadcastingCases[] = {
    {"78 64 -101 b", "slices=1;intraRefresh=0;nMinMCostModesForRDOpt=2;mvRange=48"},
    {"80 64 -101 b", "slices=1;intraRefresh=0;nMinMCostModesForRDOpt=2;mvRange=48"},
    {"82 64 -101 b", "slices=1;intraRefresh=1;nMinMCostModesForRDOpt=5;forceInterInB=1;onlySubMbIs8x8InB=1"},
    {"174 144 -101 b", "slices=1;intraRefresh=1;nMinMCostModesForRDOpt=5"},
    {"176 144 -101 b", "slices=1;intraRefresh=1;nMinMCostModesForRDOpt=5"},
    {"178 144 -101 b", "slices=5;intraRefresh=3;nMinMCostModesForRDOpt=4;onlySubMbIs8x8InP=1;onlySubMbIs8x8InB=1"},
    {"350 288 -101 b", "slices=5;intraRefresh=3;nMinMCostModesForRDOpt=4"},
    {"352 288 -101 b", "slices=5;intraRefresh=3;nMinMCostModesForRDOpt=4"},
    {"354 288 -101 b",
     "slices=8;intraRefresh=2;nMinMCostModesForRDOpt=2;mvRangeRefinement=1;forceInterInB=1;interP16x16Only=1;"
     "onlySubMbIs8x8InB=1"},
    {"638 480 -101 b", "slices=8;intraRefresh=2;nMinMCostModesForRDOpt=2"},
    {"640 480 -101 b", "slices=8;intraRefresh=2;nMinMCostModesForRDOpt=2"},
    {"642 480 -101 b", "slices=9;intraRefresh=2;nMinMCostModesForRDOpt=1;tryBSubMode=0;interP16x16Only=1"},
    {"1280 720 -101 b", "slices=9;tryBSubMode=0;idrIntervalInPictures=90"},
    // automatic data rate by default: QP from the spatial quality with anchors 12 19 26 40
    {"352 288 -101 b", "targetBitsPerSec=0;rcType=0;qp=19;iq=19;pq=19;bq=19;spatialQuality=767;realTimeUsageFlag=1;"
                       "idrIntervalInPictures=150;numFrmsInRcInterval=2147483647;chroma_qp_index_offset=0"},
    {"352 288 -101 b -20 0", "targetBitsPerSec=0;qp=19"},
    {"352 288 -101 b -110 1023", "targetBitsPerSec=0;qp=12;spatialQuality=1023"},
    // a given rate: rate control with the real-time interval
    {"352 288 -101 b -20 500000",
     "targetBitsPerSec=500000;rcType=1;infGOP=1;realTimeRc=1;idrIntervalInPictures=150;numFrmsInRcInterval=31;"
     "numDelayFramesForRCdecision=31;limitFactorForQpOfIdrInRC=1.25;qp=19;chroma_qp_index_offset=-5"},
    {"352 288 -101 b -30 1 -22 4",
     "targetBitsPerSec=800000;rcType=1;idrIntervalInPictures=4;numFrmsInRcInterval=3;numDelayFramesForRCdecision=3"},
    // -30 0 keeps the chosen rate and turns the controller off, but the
    // real-time interval rules still run
    {"352 288 -101 b -30 0 -08 30", "rcType=0;targetBitsPerSec=800000;qp=30;realTimeRc=1;numFrmsInRcInterval=31"},
};

// Here -20 alone sets the rate but leaves rcType at 0; it takes -30 1 to turn the controller on,
// and realTimeRc stays 0 even then. intraRefresh is 0 unless -40 asks for it.
const FieldCase kCaptureCases[] = {
    // the broadcasting sizes, rate control off, automatic data rate
    {"1280 720 -101 c", "slices=9;intraRefresh=0;rcType=0;realTimeRc=0;targetBitsPerSec=0;qp=19;idrIntervalInPictures=90"},
    {"352 288 -101 c -20 500000", "targetBitsPerSec=500000;rcType=0;realTimeRc=0;intraRefresh=0;qp=19"},
    {"352 288 -101 c -20 500000 -30 1 -40 1", "targetBitsPerSec=500000;rcType=1;realTimeRc=0;intraRefresh=1"},
};

// Without a rate the QP comes from the spatial quality; with -20 1000000 the row expects rate
// control and a QP of 26. The rate control interval follows the key frame interval uncapped, so
// 352x288 gives 150 with a delay of 30, and -22 30 makes both intervals 30. The top quality of
// 1023 gives QP 7 here, against 12 for broadcasting, so the first anchor differs.
const FieldCase kSinglePassCases[] = {
    {"352 288 -101 s",
     "frameAnalysisType=0;idrIntervalInSecs=2;precompLookAhead=6;precompExtraLookBehind=5;precompMotion=1;"
     "precompMotionMasking=1;modMbQp=1;idrIntervalInPictures=150;targetBitsPerSec=0;rcType=0;qp=19;calPSNR=0;"
     "rcMotionHint=0;maxShiftOfIdrAndI=0"},
    {"352 288 -101 s -20 1000000",
     "targetBitsPerSec=1000000;rcType=1;rcMotionHint=1;rcLinRegression=0;rcExtraCareForSceneChange=1;"
     "numFrmsInRcInterval=150;numDelayFramesForRCdecision=30;qp=26"},
    {"352 288 -101 s -30 32 -20 1000000 -72 1 1000000 0 0 0",
     "rcType=32;maxShiftOfIdrAndI=1;precompMotion=1;idrIntervalInPictures=150;numFrmsInRcInterval=150"},
    {"352 288 -101 s -30 2 -20 1000000", "rcType=2;allowFrameReencode=1"},
    {"352 288 -101 s -30 2 -20 1000000 -61 1 -65 2 -46 3 -66 1 -71 0 -64 0 -75 5 -22 30",
     "calPSNR=1;precompExtraLookBehind=1;precompLookAhead=3;precompMotionMasking=0;modMbQp=0;idrIntervalInSecs=5;"
     "idrIntervalInPictures=30;numFrmsInRcInterval=30"},
    {"352 288 -101 s -110 1023", "qp=7;iq=7;pq=7;bq=7"},
};

// The pass count depends on the rate: 1 without one, 10 with -20 1000000, and a given -10 3
// overrides that with 3. Likewise timing and calPSNR are 0 until -13 and -61 1 turn them on.
const FieldCase kMultiPassCases[] = {
    {"352 288 -101 m",
     "frameAnalysisType=0;maxPasses=1;idrIntervalInSecs=2;allowSkipEncoding=1;precompLookAhead=6;precompMotion=1;"
     "precompMotionMasking=1;refLumaSadForQpAdjustment=800;modMbQp=1;timing=0;calPSNR=0;mpFasterEncode=1;"
     "mpFrameSampling=1;idrIntervalInPictures=150;maxShiftOfIdrAndI=1;targetBitsPerSec=0;qp=19"},
    {"352 288 -101 m -20 1000000 -70 500",
     "maxPasses=10;rcType=1;numFrmsInRcInterval=500;numDelayFramesForRCdecision=3;targetBitsPerSec=1000000"},
    {"352 288 -101 m -20 1000000 -10 3 -13 -61 1", "maxPasses=3;timing=1;calPSNR=1"},
};

// CheckFieldCases takes a plain pointer, which loses the array length, so std::size has to be
// taken here where the array type is still known.
TEST(UsageSettings, Venku) { CheckFieldCases(kVenkuCases, std::size(kVenkuCases)); }
TEST(UsageSettings, Broadcasting) { CheckFieldCases(kBroadcastingCases, std::size(kBroadcastingCases)); }
TEST(UsageSettings, Capture) { CheckFieldCases(kCaptureCases, std::size(kCaptureCases)); }
TEST(UsageSettings, SinglePass) { CheckFieldCases(kSinglePassCases, std::size(kSinglePassCases)); }
TEST(UsageSettings, MultiPass) { CheckFieldCases(kMultiPassCases, std::size(kMultiPassCases)); }

// Each call has exactly one null argument and is otherwise valid, so kParamErr can only come from
// that null.
TEST(UsageSettings, NullArgumentsAreRefused) {
  jvtLibParams p = Defaults();
  GivenFlags given = {};
  int behind = 0;
  EXPECT_EQ(JVTLibCompSetUsageSettings_Venku(nullptr, given), kParamErr);
  EXPECT_EQ(JVTLibCompSetUsageSettings_Broadcasting(&p, nullptr), kParamErr);
  EXPECT_EQ(JVTLibCompSetUsageSettings_Capture(nullptr, given), kParamErr);
  EXPECT_EQ(JVTLibCompSetUsageSettings_SinglePass(&p, given, nullptr), kParamErr);
  EXPECT_EQ(JVTLibCompSetUsageSettings_MultiPass(nullptr, given, &behind), kParamErr);
  EXPECT_EQ(JVTLibCompRunUsageSettings(&p, nullptr, &behind), kParamErr);
}

TEST(FastPass, SwapInAndRevert) {
  // slow is the reference record: it stays untouched while copies of it are switched to the fast
  // options and reverted. The two fields set here differ from a plain default record, so a revert
  // that reloaded defaults instead of reading slow would show.
  jvtLibParams slow = Defaults();
  slow.transform_8x8_mode_flag = 1;
  slow.intra16x16Only = 1;
  jvtLibParams p = slow;
  JVTLibCompSetFastPassOptions(&p);
  EXPECT_EQ(p.precompOnly, 1);
  EXPECT_EQ(p.nMinMCostModesForRDOpt, 5);
  EXPECT_EQ(p.intraDecision, 2);
  EXPECT_EQ(p.intraPruning, 2);
  EXPECT_EQ(p.codedPruning, 2);
  EXPECT_EQ(p.tryBSubMode, 0);
  EXPECT_EQ(p.interDecision, 5);
  EXPECT_EQ(p.onlySubMbIs8x8InP, 1);
  EXPECT_EQ(p.onlySubMbIs8x8InB, 1);
  EXPECT_EQ(p.interP16x16Only, 0);
  EXPECT_EQ(p.skipLoopFilterOnNonRef, 1);

  jvtLibParams reverted = p;
  // The second record is changed in place from the first. With a last argument of 0 the slow
  // values return, such as 23 for nMinMCostModesForRDOpt in place of the fast 5, apart from the
  // two fields marked below.
  RevertJvtLibParamsEveryTimeAfterPass0(&slow, &reverted, 0);
  EXPECT_EQ(reverted.precompOnly, 0);
  EXPECT_EQ(reverted.nMinMCostModesForRDOpt, 23);
  EXPECT_EQ(reverted.interDecision, 0);
  EXPECT_EQ(reverted.onlySubMbIs8x8InP, 0);
  EXPECT_EQ(reverted.transform_8x8_mode_flag, 1);
  EXPECT_EQ(reverted.onlySubMbIs8x8InB, 1);       // keeps its fast value
  EXPECT_EQ(reverted.skipLoopFilterOnNonRef, 1);  // keeps its fast value

  jvtLibParams kept = p;
  // With a last argument of 1 precompOnly is still cleared, but the fast interDecision of 5 stays.
  RevertJvtLibParamsEveryTimeAfterPass0(&slow, &kept, 1);
  EXPECT_EQ(kept.precompOnly, 0);
  EXPECT_EQ(kept.interDecision, 5);

  // 16x16-only options stay 16x16-only; large pictures become 16x16-only.
  jvtLibParams q = Defaults();
  // Setting only the B flag is enough: the P flag is expected to become 1 as well, with
  // interDecision 2 instead of 5 and onlySubMbIs8x8InB left at 0.
  q.interB16x16Only = 1;
  // With rate control on, precompOnly is expected to be 0, where the first record, without it, got
  // 1.
  q.rcType = 1;
  JVTLibCompSetFastPassOptions(&q);
  EXPECT_EQ(q.precompOnly, 0);
  EXPECT_EQ(q.interDecision, 2);
  EXPECT_EQ(q.interP16x16Only, 1);
  EXPECT_EQ(q.onlySubMbIs8x8InB, 0);
  jvtLibParams hd = Defaults();
  // Neither 16x16-only flag is set by the test, so both being 1 afterwards comes from the 1280x720
  // size. interDecision is 5 here, not the 2 seen for the preset B flag.
  hd.width = 1280;
  hd.height = 720;
  JVTLibCompSetFastPassOptions(&hd);
  EXPECT_EQ(hd.interDecision, 5);
  EXPECT_EQ(hd.interP16x16Only, 1);
  EXPECT_EQ(hd.interB16x16Only, 1);
}

}  // namespace
