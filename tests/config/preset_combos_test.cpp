// Device presets and setting combos at their size thresholds, and the rule
// that an option given in the text outlives every preset, combo and usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/core/status.h"
#include "tests/common/twin.h"
#include "tests/config/support/option_text.h"

namespace {

using namespace optiontest;

// Each row names only the fields it wants checked; the rest of the record is not compared. Sizes
// come in groups just below, at and just above a threshold, and the threshold itself belongs to
// the lower class: 720x480 = 345600 keeps the 0.4 second buffer, while 722x480 = 346560 gets 0.1.
// In the same way 1088x640 stays at profile 77 and 1090x640 goes to 100. For -140 the bandwidth is
// the leakage rate divided by 1.1 and cut to an integer: 10000000 gives 9090909 and 14000000 gives
// 12727272.
const FieldCase kBrevantCaldraCases[] = {
    // BrevantSP buffer by size: 345600 = 720x480
    {"718 480 -139", "cpbSizeInSecOfPlaybackTime=0.4;cpbMaxSustainableTransmissionBandWidthInBitPerSec=10000000"},
    {"720 480 -139",
     "lambdaLimit=500;adjustSkipModeCost=1;framesPerSec=24;targetBitsPerSec=6000000;cpbConformanceMode=1;cpbRcMode=1;"
     "cpbSizeInSecOfPlaybackTime=0.4;cpbMaxSustainableTransmissionBandWidthInBitPerSec=10000000;rcType=32;"
     "rcMotionHint=1;mustFitBuffer=1;allowFrameReencode=1;ditherPostProcessOn=1;deblockPostProcessOn=0;"
     "numBframes=1;numNonRefFrames=1;useNonRefP=0;mvRangeMax=511;printSettings=1;precompLookAhead=12;usage=4;"
     "profile_idc=77;frameAnalysisType=0;lfdQp=20;slices=5;slcCPU=1"},
    {"722 480 -139", "cpbSizeInSecOfPlaybackTime=0.1;cpbMaxSustainableTransmissionBandWidthInBitPerSec=12000000"},
    // 696320 = 1088x640: above it, High profile with the 8x8 transform and scaling matrices
    {"1086 640 -139", "profile_idc=77;transform_8x8_mode_flag=0"},
    {"1088 640 -139", "profile_idc=77;transform_8x8_mode_flag=0;seq_scaling_matrix_present_flag=0"},
    {"1090 640 -139", "profile_idc=100;transform_8x8_mode_flag=1;seq_scaling_matrix_present_flag=1"},
    {"1280 720 -139",
     "profile_idc=100;transform_8x8_mode_flag=1;seq_scaling_matrix_present_flag=1;cpbSizeInSecOfPlaybackTime=0.1;"
     "cpbMaxSustainableTransmissionBandWidthInBitPerSec=12000000;rcType=32;usage=4"},
    {"720 480 -140",
     "rcType=2;cpbSizeInSecOfPlaybackTime=0.1;cpbMaxSustainableTransmissionBandWidthInBitPerSec=9090909;"
     "leakageRateRunCpb=1;numberOfCpbLeakageRates=1;cpbLeakageRateBits=10000000, 0, 0, 0, 0, 0, 0, 0;"
     "cpbLeakageRateWindowInMillisecs=1000, 0, 0, 0, 0, 0, 0, 0;usage=5;frameAnalysisType=1;maxPasses=10"},
    {"722 480 -140",
     "cpbMaxSustainableTransmissionBandWidthInBitPerSec=12727272;cpbLeakageRateBits=14000000, 0, 0, 0, 0, 0, 0, 0"},
    // given leakage pairs stay, and the leakage switch still comes on
    {"720 480 -140 -180 1 5000 200",
     "leakageRateRunCpb=1;numberOfCpbLeakageRates=1;cpbLeakageRateBits=5000, 0, 0, 0, 0, 0, 0, 0;"
     "cpbLeakageRateWindowInMillisecs=200, 0, 0, 0, 0, 0, 0, 0"},
    {"720 480 -140 -181 0", "leakageRateRunCpb=0"},
    {"720 480 -140 -72 2 3000000 0 0 0",
     "leakageRateRunCpb=0;numberOfCpbLeakageRates=0;cpbSizeInSecOfPlaybackTime=2;"
     "cpbMaxSustainableTransmissionBandWidthInBitPerSec=3000000"},
    // Caldra: rate by size (101376 = 352x288), one buffer, always Baseline
    {"352 288 -141",
     "targetBitsPerSec=500000;cpbSizeInSecOfPlaybackTime=1;cpbMaxSustainableTransmissionBandWidthInBitPerSec=4000000;"
     "rcType=32;mvRangeMax=255;profile_idc=66;usage=4;numBframes=1"},
    {"350 288 -141", "targetBitsPerSec=500000"},
    {"354 288 -141", "targetBitsPerSec=1000000"},
    {"1280 720 -141", "profile_idc=66;transform_8x8_mode_flag=1;seq_scaling_matrix_present_flag=1"},
    {"352 288 -142", "rcType=2;profile_idc=66;usage=5;leakageRateRunCpb=0"},
    // several given: BrevantSP before BrevantMP before CaldraSP
    {"720 480 -141 -140", "targetBitsPerSec=6000000;rcType=2;usage=5"},
    {"720 480 -142 -141", "targetBitsPerSec=1000000;rcType=32;usage=4"},
};

// The widths move in steps of 2 around each limit: 320x240 = 76800 keeps the 2.6 second buffer of
// -129, 322x240 = 77280 gets 1 second. In the diffusion ramp, 640x352 = 225280 lies 51200 above
// the lower end of a span of 102400, so half of the top value 4 is expected, which is 2. The two
// presets do not share all limits: lowComplexityDecode comes on above 153600 for -129, but only
// above 174080 for -128. Moving a limit for one of them must not move it for the other.
const FieldCase kZintCases[] = {
    {"320 240 -116",
     "framesPerSec=24;targetBitsPerSec=700000;nMinMCostModesForRDOpt=4;intraDecision=2;interPruning=4;"
     "codedPruning=2;skipRemoval=1;skipLoopFilterOnNonRef=1;intraPruning=2;mvRange=128;tryBSubMode=0;slices=2;"
     "interDecision=5;mvRangeRefinement=2;numBframes=0;onlySubMbIs8x8InP=1;mustFitBuffer=1;allowFrameReencode=1;"
     "cpbSizeInSecOfPlaybackTime=2.6;cpbMaxSustainableTransmissionBandWidthInBitPerSec=768000;usage=6;rcType=32"},
    // ZintSP2 size classes: 76800 = 320x240, 153600 = 480x320, 307200 = 640x480
    {"320 240 -129",
     "targetBitsPerSec=700000;cpbSizeInSecOfPlaybackTime=2.6;cpbMaxSustainableTransmissionBandWidthInBitPerSec=768000;"
     "lambdaLimit=500;adjustSkipModeCost=1;ditherPostProcessOn=1;printSettings=1;profile_idc=66;lfd=0"},
    {"318 240 -129", "targetBitsPerSec=700000;cpbSizeInSecOfPlaybackTime=2.6"},
    {"322 240 -129",
     "targetBitsPerSec=1500000;cpbSizeInSecOfPlaybackTime=1;cpbMaxSustainableTransmissionBandWidthInBitPerSec=4000000;"
     "lfd=0;deblockPostProcessOn=0"},
    // 133120 = 416x320
    {"416 320 -129", "targetBitsPerSec=1500000;lfd=0;deblockPostProcessOn=0"},
    {"418 320 -129", "targetBitsPerSec=1500000;lfd=1;deblockPostProcessOn=1"},
    {"480 320 -129", "targetBitsPerSec=1500000;lfd=1;deblockPostProcessOn=1;lowComplexityDecode=0"},
    {"482 320 -129",
     "targetBitsPerSec=1500000;useNonRefP=1;dhbfQpMod=0;deblockPostProcessOn=1;lowComplexityDecode=1;lfd=1;"
     "diffusionFilter=0;frameMaskingMode=1;refMbsPerSec=36000;mvRangeMax=26;intra16x16Only=1;intraPruning=3;"
     "dhbfLayers=0;numBframes=0"},
    // diffusion ramp: 174080 < A < 276480; 225280 = 640x352
    {"544 320 -129", "diffusionFilter=0"},
    {"640 352 -129", "diffusionFilter=2;dhbfLayers=0"},
    {"640 354 -129", "dhbfLayers=2;numBframes=1;numNonRefFrames=1"},
    {"640 432 -129", "diffusionFilter=4"},
    {"640 480 -129", "diffusionFilter=4;dhbfLayers=2;targetBitsPerSec=1500000"},
    {"640 482 -129", "targetBitsPerSec=6000000;diffusionFilter=0;cpbMaxSustainableTransmissionBandWidthInBitPerSec=768000"},
    {"480 352 -129 -160", "interP16x16Only=1"},
    {"320 240 -117",
     "framesPerSec=24;targetBitsPerSec=600000;interDecision=3;mvRangeRefinement=4;slices=2;allowFrameReencode=1;"
     "cpbSizeInSecOfPlaybackTime=2.6;cpbMaxSustainableTransmissionBandWidthInBitPerSec=768000;profile_idc=66;"
     "usage=5;maxPasses=10;allowSkipEncoding=1;mpFrameSampling=1;onlySubMbIs8x8InP=0"},
    {"320 240 -117 -160 -121 1", "interP16x16Only=1"},
    // ZintMP2 classes: 76800, 153600, 174080 (= 544x320), 307200
    {"320 240 -128",
     "targetBitsPerSec=600000;cpbSizeInSecOfPlaybackTime=2.6;cpbMaxSustainableTransmissionBandWidthInBitPerSec=768000;"
     "useNonRefP=1;dhbfQpMod=1;ditherPostProcessOn=1;lambdaLimit=500;usage=5;profile_idc=66;printSettings=1"},
    {"322 240 -128", "targetBitsPerSec=1500000;cpbSizeInSecOfPlaybackTime=1;lfd=0"},
    {"418 320 -128", "lfd=1;deblockPostProcessOn=1"},
    {"482 320 -128", "mvRangeMax=26;lfd=1;dhbfLayers=2;lowComplexityDecode=0;numBframes=1"},
    {"544 320 -128", "mvRangeMax=26;dhbfLayers=2;lowComplexityDecode=0"},
    {"546 320 -128",
     "lowComplexityDecode=1;cpbConformanceMode=1;lfd=1;deblockPostProcessOn=1;diffusionFilter=0;frameMaskingMode=1;"
     "intra16x16Only=1;intraPruning=3;dhbfLayers=2;cpbMaxSustainableTransmissionBandWidthInBitPerSec=4000000"},
    {"800 600 -128", "targetBitsPerSec=1500000;lowComplexityDecode=1;diffusionFilter=4"},
    {"800 600 -128 -127 10 2", "blurFilterStrength=10;blurFilterIterations=2"},
};

// For -74 the size selects the class: 176x144 = 25344 keeps mvRange 64, 178x144 gets 128, 530x256
// = 135680 gets 256 with 5 slices, and 962x480 = 461760 gets 8 slices. Some rows add an explicit
// option to show what the combo still does around it. With "-67 -34 2" the given 2 slices stay and
// slcCPU is 0 instead of 1. With "-74 -34 4 -24 0" slices and lfd keep the given values, while
// lfdQp is still set to 20.
const FieldCase kComboCases[] = {
    {"352 288 -67",
     "nMinMCostModesForRDOpt=5;slices=3;slcCPU=1;tryBSubMode=0;intraDecision=2;intraPruning=2;interDecision=2;"
     "interPruning=4;codedPruning=2;mvRange=128;mvRangeRefinement=2"},
    {"352 288 -67 -34 2", "slices=2;slcCPU=0"},
    {"352 288 -68",
     "framesPerSec=30;targetBitsPerSec=800000;numBframes=1;numNonRefFrames=1;intraDecision=2;intraPruning=2;"
     "codedPruning=2;interDecision=2;interPruning=4;mvRange=128;mvRangeRefinement=2;lfd=3;alphaC0OffsetDiv2=0;"
     "betaOffsetDiv2=6;skipLoopFilterOnNonRef=1;slcCPU=0;captureQuality=1;calPSNR=0;tryBSubMode=1"},
    {"354 288 -68", "targetBitsPerSec=1500000"},
    {"352 288 -68 -150 1", "numBframes=1;numNonRefFrames=2"},
    {"352 288 -68 -30 1", "numFrmsInRcInterval=31;rcType=1"},
    // 25344 = 176x144, 135168 = 528x256, 460800 = 960x480
    {"176 144 -74",
     "lambdaLimit=500;adjustSkipModeCost=1;framesPerSec=24;targetBitsPerSec=500000;nMinMCostModesForRDOpt=4;"
     "intraDecision=2;interPruning=4;codedPruning=2;skipRemoval=1;skipLoopFilterOnNonRef=1;interDecision=3;"
     "intraPruning=2;mvRange=64;mvRangeRefinement=4;tryBSubMode=0;slices=2"},
    {"174 144 -74", "mvRange=64;interDecision=3"},
    {"178 144 -74", "mvRange=128;interDecision=3;slices=2"},
    {"526 256 -74", "mvRange=128;interDecision=3"},
    {"528 256 -74", "mvRange=128;targetBitsPerSec=6000000"},
    {"530 256 -74",
     "interDecision=4;intraPruning=3;mvRange=256;mvRangeRefinement=16;onlySubMbIs8x8InB=1;onlySubMbIs8x8InP=1;"
     "slices=5;slcCPU=1;lfd=3;alphaC0OffsetDiv2=0;betaOffsetDiv2=0;lfdQp=20;direct_8x8_inference_flag=1"},
    {"720 576 -74", "slices=5;lfdQp=20"},
    {"958 480 -74", "slices=5;slcCPU=1;mvRange=256"},
    {"960 480 -74", "slices=5;slcCPU=1"},
    {"962 480 -74", "slices=8;slcCPU=0;lfdQp=20"},
    {"962 480 -74 -34 4 -24 0", "slices=4;slcCPU=0;lfd=0;lfdQp=20"},
};

// Because only listed fields are compared, a preset that starts to write one more field does not
// fail here. Add that field to a row for the sizes where it should take effect.
TEST(DevicePresets, BrevantAndCaldra) { CheckFieldCases(kBrevantCaldraCases, std::size(kBrevantCaldraCases)); }
// In both rows with -160, lowComplexityDecode is on as well: at 480x352 = 168960 the size class of
// -129 turns it on, and the -117 row turns it on with "-121 1". interP16x16Only is expected from
// the two together.
TEST(DevicePresets, Zint) { CheckFieldCases(kZintCases, std::size(kZintCases)); }
// Field coding in "-68 -150 1" leaves one B-frame but gives numNonRefFrames 2, so the two counts
// have to be listed separately.
TEST(SettingCombos, FastRdRealTimeOffline) { CheckFieldCases(kComboCases, std::size(kComboCases)); }

// Options whose given value no preset, combo, usage or derivation may
// replace, with the values a generated text picks from. Left out: the few
// fields that a usage writes always (the Venku QP and pipe depth, the
// Baseline profile of Caldra and Zint, the automatic-rate QPs and pass
// count) and those the checks after the last argument derive (B-frames,
// look-ahead, rate-control type).
struct GivenOption {
  const char *code;
  // Name of the field as Describe prints it. It is also the key of the expected values, so a wrong
  // name would leave the option without a useful check.
  const char *field;
  // Argument texts, each put after the code with one space. Each must be accepted at every size
  // and beside every group, since the generated texts combine them freely.
  std::vector<const char *> values;
};

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Only add a field here if no preset, combo, usage or final check may change a value
// given for it; a single exception makes some generated texts fail.
const std::vector<GivenOption> &GivenOptions() {
  static const std::vector<GivenOption> options = {
      {"-20", "targetBitsPerSec", {"100000", "700000", "2500000", "9000000"}},
      {"-21", "framesPerSec", {"12", "25", "29.5", "60"}},
      {"-34", "slices", {"1", "2", "7"}},
      {"-25", "mvRange", {"8", "40", "200"}},
      {"-26", "mvRangeRefinement", {"0", "3", "8"}},
      {"-105", "mvRangeMax", {"30", "300"}},
      {"-60", "nMinMCostModesForRDOpt", {"1", "7", "30"}},
      {"-40", "intraRefresh", {"0", "1", "2"}},
      {"-131", "lambdaLimit", {"100", "60000"}},
      {"-132", "adjustSkipModeCost", {"0", "8"}},
      {"-113", "lfdQp", {"0", "33"}},
      {"-24", "lfd", {"0", "1"}},
      {"-61", "calPSNR", {"0", "1"}},
      {"-38", "captureQuality", {"0"}},
      {"-22", "idrIntervalInPictures", {"10", "90", "300"}},
      {"-75", "idrIntervalInSecs", {"1", "4.5"}},
      {"-62", "refLumaSadForQpAdjustment", {"100", "1000"}},
      {"-112", "mpFrameSampling", {"0", "1"}},
      {"-121", "lowComplexityDecode", {"0", "1"}},
      {"-122", "refMbsPerSec", {"1000", "90000"}},
      {"-125", "frameMaskingMode", {"0", "1"}},
      {"-124", "diffusionFilter", {"0", "3"}},
      {"-135", "deblockPostProcessOn", {"0", "1"}},
      {"-134", "ditherPostProcessOn", {"0", "1"}},
      {"-137", "cpbRcMode", {"0", "1"}},
      {"-181", "leakageRateRunCpb", {"0", "1"}},
      {"-19", "skipRemoval", {"0", "1"}},
      {"-18", "codedPruning", {"0", "2"}},
      {"-14", "intraDecision", {"0", "2"}},
      {"-15", "interDecision", {"0", "2", "4"}},
      {"-16", "intraPruning", {"0", "3"}},
      {"-17", "interPruning", {"0", "4"}},
      {"-120", "useNonRefP", {"0", "1"}},
      {"-119", "dhbfQpMod", {"0", "1"}},
      {"-102", "frameAnalysisType", {"0", "1"}},
      {"-152", "transform_8x8_mode_flag", {"0", "1"}},
      {"-156", "seq_scaling_matrix_present_flag", {"0", "1"}},
      {"-123", "precompDenseFieldFlag", {"0", "1"}},
      {"-64", "modMbQp", {"0", "1"}},
      {"-108", "rcLinRegression", {"0", "1"}},
      {"-106", "rcMotionHint", {"0", "1"}},
      {"-109", "rcExtraCareForSceneChange", {"0", "1"}},
      {"-103", "limitFrameSizeInBits", {"0", "4"}},
      {"-90", "bufferModel", {"0", "1"}},
      {"-104", "allowSkipEncoding", {"0", "1"}},
  };
  return options;
}

// Builds 3000 option texts, each with a size, up to three groups and up to eight given options in
// mixed order, and requires every given option to keep its value. What the groups write elsewhere
// is not checked, as expected holds only the given fields. Several groups in one text also test
// that the rule holds when presets, combos and usages meet.
TEST(GivenOptionWins, OverPresetsCombosAndUsagesOnGeneratedTexts) {
  // Eleven presets and combos followed by five usages. A usage is stored together with its letter
  // as one string, so inserting options cannot separate the two.
  const char *groups[] = {"-139", "-140", "-141", "-142", "-116", "-129", "-117", "-128", "-67", "-68", "-74",
                          "-101 i", "-101 b", "-101 c", "-101 s", "-101 m"};
  // The first five sizes lie exactly on limits used in the tables above, for example 320x240 =
  // 76800 and 640x480 = 307200. The last three lie above 307200, so the classes for larger
  // pictures are reached too.
  const char *sizes[] = {"176 144", "320 240", "352 288", "480 320", "640 480", "720 576", "1280 720", "1920 1080"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated. The failing
  // text is printed as well and can be parsed alone.
  twin::Rng rng(0x5EED1234);
  const auto &options = GivenOptions();
  for (int round = 0; round < 3000; round++) {
    // Groups and options in any order: where a code stands does not matter.
    std::vector<std::string> items;
    const int groupCount = rng.Range(0, 3);
    // The upper bound is the last index of the 16 groups and has to follow the array when an entry
    // is added. The same group may be drawn twice, which must do no harm.
    for (int g = 0; g < groupCount; g++) items.push_back(groups[rng.Range(0, 15)]);
    std::map<std::string, std::string> expected;
    const int optionCount = rng.Range(1, 8);
    for (int o = 0; o < optionCount; o++) {
      const GivenOption &opt = options[rng.Range(0, static_cast<int>(options.size()) - 1)];
      // Skipping a repeated field means a round may use fewer options than optionCount. The first
      // one is always kept, so expected is never empty.
      if (expected.count(opt.field)) continue;  // each option once: the later of two would win
      const char *value = opt.values[rng.Range(0, static_cast<int>(opt.values.size()) - 1)];
      // The position may be anything from the front to the end, so an option can stand before,
      // between or after the groups. Code and value form one item and stay together.
      items.insert(items.begin() + rng.Range(0, static_cast<int>(items.size())),
                   std::string(opt.code) + " " + value);
      // The option is parsed alone, with no group present, to learn how its value is printed.
      // Comparing with the raw text would fail wherever Describe formats a number differently from
      // the table, and any change the parser makes to the value by itself is included as well.
      jvtLibParams one;
      // The formatted value the field shows for this option alone.
      ASSERT_EQ(ParseLibrary(std::string("352 288 ") + opt.code + " " + value, &one), kNoErr) << opt.code;
      expected[opt.field] = Describe(one)[opt.field];
    }
    // The size is placed before all items, and the bound 7 is the last index of the eight sizes.
    std::string text = sizes[rng.Range(0, 7)];
    for (const std::string &item : items) text += " " + item;
    jvtLibParams p;
    JVTLibCompParseReport report;
    // A refused text ends the test at once, since the record of a failed parse says nothing about
    // the rule. The message from the report tells why it was refused.
    ASSERT_EQ(ParseLibrary(text, &p, &report), kNoErr) << text << ": " << report.message;
    // Looks only at the fields given in this round. A mismatch means that a group in the printed
    // text has replaced a given value, or that two given options affect each other.
    EXPECT_EQ(Mismatches(expected, Describe(p)), "") << "option text: " << text;
  }
}

}  // namespace
