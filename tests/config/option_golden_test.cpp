// Option text -> complete record. Each case lists the fields that must
// differ from the record of the bare size "352 288"; every other field must
// keep its baseline value.
#include <gtest/gtest.h>

#include <string>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "jvtlib/options.h"
#include "tests/config/support/option_text.h"

namespace {

using namespace optiontest;

// One row of the option tables. The options text is appended to the bare size and parsed, and
// changes is split by ParseOverrides into name and value pairs that are laid over the baseline. An
// empty changes string is a real expectation: "-65 1" must parse and yet leave the whole described
// record as the bare size does.
struct GoldenCase {
  const char *options;  // after "352 288"
  const char *changes;  // name=value;... relative to the baseline
};

// General options.
const GoldenCase kGeneralCases[] = {
    {"-20 500000", "targetBitsPerSec=500000"},
    {"-21 25", "framesPerSec=25;levelFrameRate=25"},
    {"-34 4", "slices=4"},
    {"-35 3", "numberOfThreads=3"},
    {"-70 100", "numberOfFramesToEncode=100"},
    {"-01 2", "frameSkipBetweenCodedFrames=2"},
    {"-11 7", "nFramesToSkipB4Encode=7"},
    {"-69 1 2 3 4", "frame_cropping_flag=1;cropLeftDiv2=1;cropRightDiv2=2;cropTopDiv2=3;cropBottomDiv2=4"},
    {"-118 3", "dhbfLayers=3;numBframes=3;numNonRefFrames=3"},
    {"-118 1", "dhbfLayers=1;numBframes=0;numNonRefFrames=0"},
    {"-118 5", "dhbfLayers=5;numBframes=15;numNonRefFrames=15"},
    {"-65 10", "precompExtraLookBehind=9"},
    {"-65 300", "precompExtraLookBehind=253"},
    {"-118 5 -65 300", "dhbfLayers=5;numBframes=15;numNonRefFrames=15;precompExtraLookBehind=239"},
    {"-119 1", "dhbfQpMod=1"},
    {"-06 2", "numBframes=2;numNonRefFrames=2"},
    {"-111 3", "numBframes=3;numNonRefFrames=3"},
    {"-24 1", "lfd=1"},
    {"-24 3 -2 4", "lfd=3;alphaC0OffsetDiv2=-2;betaOffsetDiv2=4"},
    {"-113 30", "lfdQp=30"},
    {"-135 1", "deblockPostProcessOn=1"},
    {"-134 1", "ditherPostProcessOn=1"},
    {"-43", "skipLoopFilterOnNonRef=1"},
    {"-37 1", "cabac=1"},
    {"-38 0", "captureQuality=0"},
    {"-38 5", "captureQuality=1"},
    {"-110 512", "spatialQuality=512"},
    {"-08 30", "qp=30;iq=30;pq=30;bq=30"},
    {"-08 30 -27 20", "qp=30;iq=20;pq=30;bq=30"},
    {"-28 22", "pq=22"},
    {"-29 35", "bq=35"},
    {"-63 -4", "chroma_qp_index_offset=-4"},
    {"-22 30", "idrIntervalInPictures=30"},
    {"-23 10", "ipixIntervalInPictures=10"},
    {"-75 2.5", "idrIntervalInSecs=2.5"},
    {"-76 0.5", "ifrmIntervalInSecs=0.5"},
    {"-150 1", "fieldEncode=1;pictureHeight=144;numNonRefFrames=2;numberOfActiveRefIdx=4;idrIntervalInPictures=62"},
    {"-150 2 -22 10", "fieldEncode=2;pictureHeight=144;numNonRefFrames=2;numberOfActiveRefIdx=4;idrIntervalInPictures=10"},
    {"-150 1 -22 9", "fieldEncode=1;pictureHeight=144;numNonRefFrames=2;numberOfActiveRefIdx=4;idrIntervalInPictures=6"},
    {"-150 1 -22 4", "fieldEncode=1;pictureHeight=144;numNonRefFrames=2;numberOfActiveRefIdx=4;idrIntervalInPictures=6"},
    {"-150 1 -22 1", "fieldEncode=1;pictureHeight=144;numNonRefFrames=2;numberOfActiveRefIdx=4;idrIntervalInPictures=1"},
    {"-150 1 -23 30 -32 6",
     "fieldEncode=1;pictureHeight=144;numNonRefFrames=2;numberOfActiveRefIdx=6;idrIntervalInPictures=62"},
    {"-151 1", "alphaOrMonoEncode=1"},
    {"-152 1", "transform_8x8_mode_flag=1"},
    {"-156 1", "seq_scaling_matrix_present_flag=1"},
    {"-153 100", "profile_idc=100"},
    {"-13", "timing=1;calPSNR=0"},
    {"-39", "forceScalar=1"},
    {"-61 0", "calPSNR=0"},
    {"-114 trace.txt", "encoderTraceFileName=trace.txt"},
    {"-121 1", "lowComplexityDecode=1"},
    {"-122 50000", "refMbsPerSec=50000"},
    {"-133 1", "forcePerFrameTagFlag=1"},
    {"-190 1", "encThreading=1"},
    {"-170 1", "threadedInput=1"},
    {"-191 5 -192 6 -193 7", "option191Value=5;option192Value=6;option193Value=7"},
    {"-160", "useFasterSP=1"},
    // The usage is chosen by its first letter: Venku at 352x288.
    {"-101 interactive",
     "usage=1;precompLowDelay=1;precompPipeDepth=1;realTimeUsageFlag=1;qp=19;iq=19;pq=19;bq=19;"
     "numFrmsInRcInterval=31;targetBitsPerSec=800000;numBframes=0;numNonRefFrames=0;rcType=1;infGOP=1;"
     "limitFrameSizeInBits=2;slices=5;intraRefresh=3;nMinMCostModesForRDOpt=1;mvRangeRefinement=1;"
     "interP16x16Only=1;interDecision=5;chroma_qp_index_offset=-5"},
    {"-21 29.97", "framesPerSec=29.97;levelFrameRate=29.97"},
};

// Mode decision, precompressor and rate control.
const GoldenCase kModeCases[] = {
    {"-25 32", "mvRange=32"},
    {"-26 4", "mvRangeRefinement=4"},
    {"-105 100", "mvRangeMax=100"},
    {"-32 3", "numberOfActiveRefIdx=3"},
    {"-14 2", "intraDecision=2"},
    {"-15 3", "interDecision=3"},
    {"-16 2", "intraPruning=2"},
    {"-17 4", "interPruning=4"},
    {"-18 1", "codedPruning=1"},
    {"-19 1", "skipRemoval=1"},
    {"-92", "option92Flag=1"},
    {"-41", "intra16x16Only=1"},
    {"-42", "intra4x4Only=1"},
    {"-93", "intra8x8Only=1"},
    {"-95", "inter8x8TransformOnly=1"},
    {"-91", "codeFlatIntraAs16x16=1"},
    {"-48", "forceIntraInPB=1"},
    {"-49", "forceInterInP=1"},
    {"-50", "forceInterInB=1"},
    {"-51", "tryPSkippedMode=0"},
    {"-52", "tryBSkippedMode=0"},
    {"-53", "tryDirectMode=0"},
    {"-54", "tryBSubMode=0"},
    {"-55", "onlySubMbIs8x8InP=1"},
    // 8x8-only B partitions with spatial direct imply 8x8 inference.
    {"-56", "onlySubMbIs8x8InB=1;direct_8x8_inference_flag=1"},
    {"-56 -44 0", "onlySubMbIs8x8InB=1;direct_spatial_mv_pred_flag=0"},
    {"-56 -54", "onlySubMbIs8x8InB=1;direct_8x8_inference_flag=1;tryBSubMode=0"},
    {"-57", "interP16x16Only=1"},
    {"-58", "interB16x16Only=1"},
    {"-59", "forbiddenPredModeInB=2"},
    {"-96", "option96Flag=1"},
    {"-60 5", "nMinMCostModesForRDOpt=5"},
    {"-44 0", "direct_spatial_mv_pred_flag=0"},
    {"-47", "direct_8x8_inference_flag=1"},
    {"-131 1000", "lambdaLimit=1000"},
    {"-131 70000", "lambdaLimit=65535"},
    {"-131 -1", "lambdaLimit=65535"},
    {"-132 8", "adjustSkipModeCost=8"},
    {"-40 2", "intraRefresh=2"},
    {"-136 3 4", "intraRdCostWeight=3;interRdCostWeight=4"},
    {"-64 1", "modMbQp=1"},
    {"-102 1", "frameAnalysisType=1"},
    {"-45", "precompOnly=1"},
    {"-46 4", "precompLookAhead=4"},
    {"-65 5", "precompExtraLookBehind=4"},
    {"-65 1", ""},
    {"-88 0.5", "precompLookAhead=15"},
    {"-88 0.5 -21 0", "framesPerSec=0;levelFrameRate=0"},
    {"-77 0.2", "precompExtraLookBehind=5"},
    {"-123 1", "precompDenseFieldFlag=1"},
    {"-66 1 -46 1", "precompMotion=1;precompLookAhead=1"},
    {"-71 1 -66 1 -46 1", "precompMotionMasking=1;precompMotion=1;precompLookAhead=1"},
    {"-73 1 0 -66 1 -46 1 -70 100",
     "precompFrameTypeSelection=1;precompMotion=1;precompLookAhead=2;numberOfFramesToEncode=100"},
    {"-73 1 0 -66 1 -46 3 -70 5", "precompMotion=1;precompLookAhead=3;numberOfFramesToEncode=5"},
    {"-73 0 2 -66 1 -46 1", "maxShiftOfIdrAndI=2;precompMotion=1;precompLookAhead=1"},
    {"-120 1", "useNonRefP=1"},
    {"-124 2", "diffusionFilter=2"},
    {"-127 10 3", "blurFilterStrength=10;blurFilterIterations=3"},
    {"-125 1", "frameMaskingMode=1"},
    {"-126 2", "precompPipeDepth=2"},
    {"-30 1", "rcType=1"},
    {"-31", "infGOP=1"},
    {"-106 1", "rcMotionHint=1"},
    {"-108 0", "rcLinRegression=0"},
    {"-109 1", "rcExtraCareForSceneChange=1"},
    {"-103 3", "limitFrameSizeInBits=3"},
    {"-115", "allowFrameReencode=1"},
    {"-138 1", "mustFitBuffer=1"},
    {"-137 1", "cpbRcMode=1"},
    {"-72 1.5 1000000 1 0 1",
     "cpbSizeInSecOfPlaybackTime=1.5;cpbMaxSustainableTransmissionBandWidthInBitPerSec=1000000;"
     "moreFramesBeforeStart=1;limitGopSize=1"},
    {"-90 1", "bufferModel=1"},
    {"-181 1", "leakageRateRunCpb=1"},
    {"-180 2 100 200 300 400",
     "numberOfCpbLeakageRates=2;cpbLeakageRateBits=100, 300, 0, 0, 0, 0, 0, 0;"
     "cpbLeakageRateWindowInMillisecs=200, 400, 0, 0, 0, 0, 0, 0"},
    {"-186 7", "rcBufferSettings=0, 2, 2, 2, 7, 0, 0, 5"},
    {"-186 255 8 9", "rcBufferSettings=0, 2, 2, 2, 255, 8, 9, 5"},
    {"-62 500", "refLumaSadForQpAdjustment=500"},
    {"-10 3", "maxPasses=3"},
    {"-104 1", "allowSkipEncoding=1"},
    {"-89", "mpFasterEncode=1"},
    {"-112 1", "mpFrameSampling=1"},
    // QCRC rate control needs precompressor motion, and a buffer in single
    // pass makes the stream fit it.
    {"-30 2", "rcType=2;precompMotion=1;precompLookAhead=1"},
    {"-30 2 -72 1 1000000 0 0 0",
     "rcType=2;precompMotion=1;precompLookAhead=1;mustFitBuffer=1;cpbSizeInSecOfPlaybackTime=1;"
     "cpbMaxSustainableTransmissionBandWidthInBitPerSec=1000000"},
    // Every picture a key picture: no B-frames.
    {"-23 1", "ipixIntervalInPictures=1;numBframes=0;numNonRefFrames=0"},
    {"-75 0", "idrIntervalInSecs=0;numBframes=0;numNonRefFrames=0"},
    {"-70 2", "numberOfFramesToEncode=2;numBframes=0;numNonRefFrames=0"},
    {"-21 4 -76 0.25", "framesPerSec=4;levelFrameRate=4;ifrmIntervalInSecs=0.25;numBframes=0;numNonRefFrames=0"},
};

// Parses the bare size once to get the baseline, then parses every row into a new record and
// compares its complete description with the baseline plus that row's overrides. For "-34 4" this
// means slices must read 4 while an unlisted field that moved also fails the row. So when an
// option gains a side effect, its row has to name the extra field. A failed EXPECT goes on to the
// next row, but a failed ASSERT leaves this function and skips the remaining rows.
void CheckCases(const GoldenCase *cases, size_t count) {
  jvtLibParams baseline;
  ASSERT_EQ(ParseLibrary("352 288", &baseline), kNoErr);
  const auto base = Describe(baseline);
  for (size_t k = 0; k < count; k++) {
    // The size stands first in each row, so the numbers after it can only belong to the options
    // being tested.
    const std::string text = std::string("352 288 ") + cases[k].options;
    jvtLibParams p;
    JVTLibCompParseReport report;
    ASSERT_EQ(ParseLibrary(text, &p, &report), kNoErr) << text << ": " << report.message;
    // Copied anew for each row. Writing into base itself would carry one row's overrides into the
    // expectations of all later rows.
    auto expected = base;
    for (const auto &[name, value] : ParseOverrides(cases[k].changes)) {
      // Stops a misspelt field name in a table. Without this check the assignment below would add
      // a new entry to expected, and the failure would look like a parser error instead of a table
      // error.
      ASSERT_TRUE(expected.count(name)) << text << ": no field " << name;
      expected[name] = value;
    }
    EXPECT_EQ(Mismatches(expected, Describe(p)), "") << "option text: " << text;
  }
}

// Ties the case tables to the library defaults. CheckCases takes its baseline from the parser, so
// a bare size that produced a wrong record would shift both sides of its comparison and go
// unnoticed there. Here the same text is compared with Defaults() instead. Width and height need
// no override, because 352 and 288 are also the default values.
TEST(OptionGolden, BaselineIsTheDefaultsWithThePositionalSize) {
  jvtLibParams p;
  ASSERT_EQ(ParseLibrary("352 288", &p), kNoErr);
  auto expected = Describe(Defaults());
  // This field and the next two are not written by JVTLibCompSetDefaultParams, so their expected
  // values are set here. The picture height equals the given height as long as field coding is
  // off; "-150 1" halves it to 144.
  expected["pictureHeight"] = "288";
  expected["minLevelIdc"] = "0";
  expected["minLevelConstraintSet3"] = "0";
  EXPECT_EQ(Mismatches(expected, Describe(p)), "");

  // Size after an option: -20 must take exactly one argument, 500000, so that 720 and 576 are
  // still read as width and height. The height has to reach pictureHeight as well.
  ASSERT_EQ(ParseLibrary("-20 500000 720 576", &p), kNoErr);
  EXPECT_EQ(p.width, 720);
  EXPECT_EQ(p.height, 576);
  EXPECT_EQ(p.pictureHeight, 576);
}

// Several rows hold derived values. For -118 the B-frame count follows 2^(n-1)-1: 1 layer gives 0,
// 3 give 3 and 5 give 15. For -65 the result is the given count, limited to 254, less the
// B-frames: 10-1=9, 254-1=253, and with 15 B-frames 254-15=239. With field coding the IDR interval
// is adjusted too: 9 and 4 both become 6, while 10 and 1 stay. A single QP option such as -27
// overrides the common -08 for its own picture type only.
TEST(OptionGolden, GeneralOptions) { CheckCases(kGeneralCases, std::size(kGeneralCases)); }
// Times are turned into pictures at the frame rate, 30 by default: "-88 0.5" gives 15, and "-77
// 0.2" gives 6 less the one B-frame, so 5. At "-21 4 -76 0.25" the interval is one picture, which
// removes the B-frames. The arguments of -180 after the count alternate between rate and window,
// so 100 200 300 400 fills the rates with 100, 300 and the windows with 200, 400. The values of
// -186 go to entries 4 to 6 of rcBufferSettings, and those not given stay 0.
TEST(OptionGolden, ModeDecisionPrecompressorAndRateControlOptions) { CheckCases(kModeCases, std::size(kModeCases)); }

// An argument counts as an option only when the whole of it equals a code. The three texts below
// cover a code with an extra digit, a code with a trailing letter and a bare prefix.
TEST(OptionGolden, CodesMatchWholeArgumentsOnly) {
  // "-200" is no code: it is taken as the (refused) positional width.
  jvtLibParams p;
  EXPECT_EQ(ParseLibrary("-200 288", &p), kParamErr);
  EXPECT_EQ(ParseLibrary("352 288 -20x 5", &p), kParamErr);
  // "-2" begins several codes, such as -20 and -21, but is none itself. It is valid only where an
  // option is waiting for a value, as in "-24 3 -2 4", where it becomes alphaC0OffsetDiv2.
  EXPECT_EQ(ParseLibrary("352 288 -2", &p), kParamErr);
}

TEST(OptionGolden, DontUseSse2SwitchesThePortableForms) {
  // Sets the level from the machine first, so that the 0 expected below comes from -130 and not
  // from a level that had not been detected yet.
  DetectSimdLevel();
  jvtLibParams p;
  ASSERT_EQ(ParseLibrary("352 288 -130", &p), kNoErr);
  EXPECT_EQ(SimdLevel.load(), 0);
  // SimdLevel is shared by the whole process. Resetting and detecting again keeps the effect of
  // -130 from reaching tests that run later.
  SimdLevel_ResetForTest();
  DetectSimdLevel();
}

TEST(OptionGolden, ANullEntryEndsTheList) {
  // The count passed below is 4, so the null lies inside the given range and must end the parsing
  // by itself. The "-20" behind it has no value and would be an incomplete option if it were read.
  const char *argv[] = {"352", "288", nullptr, "-20"};
  jvtLibParams p = Defaults();
  EXPECT_EQ(JVTLibCompParseArgs(0, 0, 0, 4, argv, &p), kNoErr);
  // 200000 is the default rate, which shows that nothing behind the null was applied.
  EXPECT_EQ(p.targetBitsPerSec, 200000u);
}

// In this form the positional arguments are input file, output file, width, height and an optional
// frame count. All three texts must give the same files and size, whether or not a program name
// comes first.
TEST(OptionGolden, StandaloneFormReadsFilesSizeAndFrameCount) {
  struct Case {
    const char *text;
    int skipProgramName;
    // Expected frame count. When the text gives none the parser must store 0, not leave the
    // default of 2147483647; in the second row the "-20" after the height has to be seen as an
    // option and not as the count.
    int frames;
  };
  const Case cases[] = {
      {"tarvix in.yuv out.264 176 144 300 -20 64000", 1, 300},
      {"tarvix in.yuv out.264 176 144 -20 64000", 1, 0},
      {"in.yuv out.264 176 144 12", 0, 12},
  };
  for (const Case &c : cases) {
    // args outlives the checks below, so the name comparisons hold whether the record copies the
    // strings or points into the argument list.
    OptionText args(c.text);
    jvtLibParams p = Defaults();
    ASSERT_EQ(JVTLibCompParseArgs(1, 1, c.skipProgramName, args.argc(), args.argv.data(), &p), kNoErr) << c.text;
    EXPECT_STREQ(p.infileName, "in.yuv");
    EXPECT_STREQ(p.outfileName, "out.264");
    EXPECT_EQ(p.width, 176);
    EXPECT_EQ(p.height, 144);
    EXPECT_EQ(p.numberOfFramesToEncode, c.frames) << c.text;
  }
  // Without the program name dropped, a second size is refused.
  OptionText args("in.yuv out.264 176 144 176 144");
  jvtLibParams p = Defaults();
  EXPECT_EQ(JVTLibCompParseArgs(0, 1, 0, args.argc(), args.argv.data(), &p), kParamErr);
}

}  // namespace
