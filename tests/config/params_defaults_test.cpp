/*
 * Checks what the two default setters write, what they leave alone, and how the parameter record
 * is described as a table and as text. The setter tests fill a record with a pattern byte, call
 * the setter and then compare, so a field that was skipped shows the pattern and not a plausible
 * zero. The defaults are compared through the text form from Describe, while fields that must
 * survive are compared directly with a copy taken before the call. The later tests check the field
 * table against the memory layout of the record, and the text report against the number of table
 * entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "codec/core/status.h"
#include "jvtlib/params.h"
#include "tests/config/support/option_text.h"

namespace {

using optiontest::Describe;
using optiontest::Mismatches;
using optiontest::ParseOverrides;

// Every field with a default, as the record must hold it after
// JVTLibCompSetDefaultParams.
const char kDefaults[] =
    "width=352;height=288;frame_cropping_flag=0;profile_idc=77;levelMaxCpbBits=0;profileCode=77;level_idc=32;"
    "constraint_set0_flag=0;constraint_set1_flag=0;constraint_set2_flag=0;outputDataFormat=5;"
    "numberOfFramesToEncode=2147483647;slices=1;slcCPU=0;targetBitsPerSec=200000;framesPerSec=30;"
    "levelFrameRate=0;currentFrameRate=0;rcMotionHint=0;rcLinRegression=1;rcExtraCareForSceneChange=0;"
    "option92Flag=0;rcAuxWord1=0;rcAuxWord2=10;rcAuxWord3=0;rcAuxWord4=0;numberOfCpbLeakageRates=0;"
    "leakageRateRunCpb=0;cpbLeakageRateBits=0, 0, 0, 0, 0, 0, 0, 0;"
    "cpbLeakageRateWindowInMillisecs=0, 0, 0, 0, 0, 0, 0, 0;cpbSizeInSecOfPlaybackTime=0;"
    "cpbMaxSustainableTransmissionBandWidthInBitPerSec=0;moreFramesBeforeStart=0;moreFramesAfterEnd=0;"
    "limitGopSize=0;cpbConformanceMode=0;cpbRcMode=0;bufferModel=0;rcType=0;infGOP=0;captureQuality=1;"
    "numDelayFramesForRCdecision=3;limitFactorForQpOfIdrInRC=1.5;realTimeRc=0;qp=26;iq=26;pq=26;bq=26;"
    "dhbfLayers=0;numBframes=1;numNonRefFrames=1;numberOfActiveRefIdx=1;cabac=0;calPSNR=1;mvRange=16;"
    "mvRangeRefinement=2;mvRangeMax=0;maxSubMbRectSize=0;lfdQp=0;lfd=0;alphaC0OffsetDiv2=0;betaOffsetDiv2=0;"
    "skipRemoval=0;intraDecision=0;interDecision=0;intraPruning=0;interPruning=0;codedPruning=0;"
    "forceIntraInPB=0;intraRefresh=0;intra16x16Only=0;codeFlatIntraAs16x16=0;intra4x4Only=0;intra8x8Only=0;"
    "inter8x8TransformOnly=0;forceInterInP=0;forceInterInB=0;tryPSkippedMode=1;tryBSkippedMode=1;"
    "tryDirectMode=1;direct_spatial_mv_pred_flag=1;direct_8x8_inference_flag=0;tryBSubMode=1;"
    "forbiddenPredModeInB=255;onlySubMbIs8x8InP=0;onlySubMbIs8x8InB=0;interP16x16Only=0;interB16x16Only=0;"
    "nMinMCostModesForRDOpt=23;modMbQp=0;skipLoopFilterOnNonRef=0;adjustSkipModeCost=0;lambdaLimit=65535;"
    "ipixIntervalInPictures=8388608;idrIntervalInPictures=8388608;ifrmIntervalInSecs=100000;"
    "idrIntervalInSecs=100000;frameAnalysisType=0;precompOnly=0;precompLookAhead=0;precompExtraLookBehind=0;"
    "precompPipeDepth=0;precompMotion=0;precompMotionMasking=0;useNonRefP=0;precompFrameTypeSelection=0;"
    "blurFilterIterations=0;blurFilterStrength=0;maxShiftOfIdrAndI=0;neloTemporalFilter=0;"
    "neloTFOutputSharpen=0;neloTFOutputDiffusion=0;neloTFInputDiffusion=0;useFasterSP=0;encThreading=0;"
    "precompDenseFieldFlag=0;threadedInput=0;precompLowDelay=0;mpcFileName=(null);maxPasses=0;"
    "mpFasterEncode=0;numberOfThreads=0;forceScalar=0;realTimeUsageFlag=0;timing=0;fieldEncode=0;"
    "alphaOrMonoEncode=0;transform_8x8_mode_flag=0;seq_scaling_matrix_present_flag=0;allowSkipEncoding=0;"
    "dropCycle=0;frameSkipBetweenCodedFrames=0;nFramesToSkipB4Encode=0;refLumaSadForQpAdjustment=-1;"
    "chroma_qp_index_offset=0;limitFrameSizeInBits=0;rcBufferSettings=0, 2, 2, 2, 0, 0, 0, 5;"
    "multipassCacheInLibrary=1;diffusionFilter=0;usage=0;rcRealTimeSettings=0, 0, 0;mpFrameSampling=0;"
    "spatialQuality=767;printSettings=0;allowFrameReencode=0;mustFitBuffer=0;dhbfQpMod=0;"
    "lowComplexityDecode=0;ditherPostProcessOn=0;deblockPostProcessOn=0;forcePerFrameTagFlag=0;"
    "refMbsPerSec=36000;frameMaskingMode=0;intraRdCostWeight=1;interRdCostWeight=1;alphaChannelEncoder=0;"
    "option96Flag=0;option191Value=2;option192Value=1;option193Value=8;aspect_ratio_idc=1;sar_width=1;"
    "sar_height=1;video_format=5;video_full_range_flag=0;colour_primaries=1;transfer_characteristics=1;"
    "matrix_coefficients=1;bit_rate_scale=0;cpb_size_scale=10;bit_rate_value_minus1=0;cpb_size_value_minus1=0";

// The comparison goes by the names in kDefaults only. Fields without a default, such as
// pictureHeight, still hold the pattern here and are left to the next test. A new field with a
// default must therefore be added to the list, or its value goes unchecked.
TEST(ParamsDefaults, EveryDefaultedFieldHoldsItsDefault) {
  jvtLibParams p;
  memset(&p, 0xA5, sizeof p);
  // Texts without a default keep their pointers; make them printable.
  p.infileName = p.outfileName = p.encoderTraceFileName = nullptr;
  ASSERT_EQ(JVTLibCompSetDefaultParams(&p), kNoErr);
  EXPECT_EQ(Mismatches(ParseOverrides(kDefaults), Describe(p)), "");
}

// Pins the other half of the contract: these fields pass through the setter unchanged, so a caller
// who starts from an unset record has to fill them itself. If one of them gains a default, it
// moves from here to kDefaults.
TEST(ParamsDefaults, FieldsWithoutDefaultKeepTheirContents) {
  jvtLibParams p;
  memset(&p, 0xA5, sizeof p);
  jvtLibParams before = p;
  ASSERT_EQ(JVTLibCompSetDefaultParams(&p), kNoErr);
  EXPECT_EQ(p.pictureHeight, before.pictureHeight);
  EXPECT_EQ(p.cropLeftDiv2, before.cropLeftDiv2);
  EXPECT_EQ(p.cropRightDiv2, before.cropRightDiv2);
  EXPECT_EQ(p.cropTopDiv2, before.cropTopDiv2);
  EXPECT_EQ(p.cropBottomDiv2, before.cropBottomDiv2);
  EXPECT_EQ(p.profileLevel.constraint_set3_flag, before.profileLevel.constraint_set3_flag);
  EXPECT_EQ(p.minLevelIdc, before.minLevelIdc);
  EXPECT_EQ(p.minLevelConstraintSet3, before.minLevelConstraintSet3);
  EXPECT_EQ(p.numFrmsInRcInterval, before.numFrmsInRcInterval);
  // Compares the bytes of the pointers. They hold the fill pattern, so nothing may follow them,
  // and a failing EXPECT_EQ on char pointers would try to print the text they point to.
  EXPECT_EQ(memcmp(&p.infileName, &before.infileName, sizeof p.infileName), 0);
  EXPECT_EQ(memcmp(&p.outfileName, &before.outfileName, sizeof p.outfileName), 0);
  EXPECT_EQ(memcmp(&p.encoderTraceFileName, &before.encoderTraceFileName, sizeof p.encoderTraceFileName), 0);
  // This array is only partly defaulted: entries 0, 1 and 4 become 0, while 2, 3 and 5 keep their
  // contents. One value for the whole array in kDefaults could not express that, so it is checked
  // entry by entry.
  for (int k : {2, 3, 5}) EXPECT_EQ(p.rcModelSettings[k], before.rcModelSettings[k]) << k;
  for (int k : {0, 1, 4}) EXPECT_EQ(p.rcModelSettings[k], 0) << k;
}

TEST(ParamsDefaults, NullRecordsAreRefused) {
  EXPECT_EQ(JVTLibCompSetDefaultParams(nullptr), kParamErr);
  EXPECT_EQ(JVTLibCompSetDefaultFrameRate(nullptr), kParamErr);
}

// The setter clears the time, the three slice counts and coreValue and sets 30 frames per second.
// The two slice arrays, forceKeyFrame and compressValue keep what they held, so a caller must not
// expect zeros there.
TEST(ParamsDefaults, FrameRateRecordDefaultsLeaveTheSliceEntries) {
  FrameRateRecord r;
  memset(&r, 0x5A, sizeof r);
  const FrameRateRecord before = r;
  ASSERT_EQ(JVTLibCompSetDefaultFrameRate(&r), kNoErr);
  EXPECT_EQ(r.presentationTime, 0u);
  EXPECT_EQ(r.framesPerSec, 30.0f);
  EXPECT_EQ(r.receivedSliceCount, 0u);
  EXPECT_EQ(r.skippedSliceCount, 0u);
  EXPECT_EQ(r.duplicateSliceCount, 0u);
  EXPECT_EQ(r.coreValue, 0u);
  EXPECT_EQ(r.forceKeyFrame, before.forceKeyFrame);
  EXPECT_EQ(r.compressValue, before.compressValue);
  EXPECT_EQ(memcmp(r.receivedSlices, before.receivedSlices, sizeof r.receivedSlices), 0);
  EXPECT_EQ(memcmp(r.duplicateSlices, before.duplicateSlices, sizeof r.duplicateSlices), 0);
}

// The field table drives every record comparison of these tests and the
// settings report, so it must name every field: sorted by offset, the
// entries may leave gaps only where the next field's alignment needs them.
TEST(ParamsFieldTable, CoversTheWholeRecordInOrder) {
  int count = 0;
  const JVTLibParamField *fields = JVTLibCompParamFields(&count);
  ASSERT_GT(count, 0);
  // Size of one element, not of a whole array field. A text field counts as a pointer. A new field
  // type needs its own case here, because the result is used as a divisor below.
  auto elementSize = [](JVTLibFieldType t) -> size_t {
    switch (t) {
      case kFieldI8: case kFieldU8: return 1;
      case kFieldI16: case kFieldU16: return 2;
      case kFieldI32: case kFieldU32: case kFieldF32: return 4;
      case kFieldF64: return 8;
      case kFieldText: return sizeof(void *);
    }
    return 0;
  };
  // First byte not yet covered by the fields visited so far.
  size_t end = 0;
  for (int i = 0; i < count; i++) {
    const size_t size = elementSize(fields[i].type);
    // Rounds end up to the next multiple of the element size, which is taken as its alignment:
    // with end 5 and size 4 this gives (5+3)/4*4 = 8, and an end of 8 stays 8. A larger offset in
    // the table points to a field left out, a smaller one to an overlap or a wrong order.
    const size_t aligned = (end + size - 1) / size * size;
    EXPECT_EQ(fields[i].offset, aligned) << fields[i].name << " does not follow the field before it";
    end = fields[i].offset + size * fields[i].count;
    // The embedded profile-and-level record ends with its own padding.
    if (strcmp(fields[i].name, "constraint_set3_flag") == 0)
      end = offsetof(jvtLibParams, profileLevel) + sizeof(JVTLibProfileLevel);
    EXPECT_NE(fields[i].meaning, nullptr);
    // The lookup must return this very entry. Two entries with the same name could not both pass,
    // since one name leads to one address.
    EXPECT_EQ(JVTLibCompFindParamField(fields[i].name), &fields[i]);
  }
  // After the last field only the tail padding of the record may remain. With an alignment of 8,
  // an end of 1020 would round to 1024, and that has to equal sizeof. A field added at the end of
  // the struct but not to the table shows up here once it enlarges the struct.
  EXPECT_EQ((end + alignof(jvtLibParams) - 1) / alignof(jvtLibParams) * alignof(jvtLibParams), sizeof(jvtLibParams));
  EXPECT_EQ(JVTLibCompFindParamField("noSuchField"), nullptr);
}

TEST(ParamsDescribe, ListsEveryFieldAndMeasuresItsLength) {
  jvtLibParams p = optiontest::Defaults();
  // A null buffer of size 0 only measures. The returned length leaves out the terminator, hence
  // the extra byte in the vector below.
  const size_t length = JVTLibCompDescribeParams(&p, nullptr, 0);
  std::vector<char> text(length + 1);
  EXPECT_EQ(JVTLibCompDescribeParams(&p, text.data(), text.size()), length);
  EXPECT_EQ(strlen(text.data()), length);
  // The leading line break makes the match start at a field name, so a longer name that merely
  // ends in this one cannot satisfy it.
  EXPECT_NE(strstr(text.data(), "\nlambdaLimit = 65535\n"), nullptr);
  EXPECT_NE(strstr(text.data(), "\nrcBufferSettings = 0, 2, 2, 2, 0, 0, 0, 5\n"), nullptr);
  int count = 0;
  JVTLibCompParamFields(&count);
  // One line per table entry, arrays included, as their elements share a line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), count);

  // A short buffer is filled and terminated, never overrun.
  char small[16];
  memset(small, 'x', sizeof small);
  // With a capacity of 10 the call writes 9 characters and the terminator and still returns the
  // full length, which lets a caller notice that the text was cut. Element 10 is the first one
  // beyond the stated capacity and must keep its 'x'.
  EXPECT_EQ(JVTLibCompDescribeParams(&p, small, 10), length);
  EXPECT_EQ(strlen(small), 9u);
  EXPECT_EQ(small[10], 'x');
}

}  // namespace
