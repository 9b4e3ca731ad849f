// Options that steer mode decision and motion search, the precompressor, rate
// control, the coded-picture buffer and multipass encoding.
#include <cstdint>
#include <cstring>

#include "codec/config/option_table.h"
#include "codec/core/os_services.h"

namespace {

// Largest motion-vector component of H.264 below level 6, in full samples.
constexpr int kMaxMvComponent = 2048;
// Look-ahead and look-behind windows, and buffer sizes, in seconds.
constexpr double kMaxWindowSecs = 60.0;
constexpr double kMaxCpbSecs = 1000.0;
// Strength of the blur filter at its most.
constexpr int kMaxBlurStrength = 2048;
// Why the temporal filter's options are refused.
constexpr const char *kNoTemporalFilter = "the encoder has no temporal filter";

// The value is read into 64 bits so that both negative numbers and values up to 4294967295 fit,
// then folded to 32 unsigned bits and capped for the 16-bit field. 500 is stored as 500, 70000 as
// 65535, and -1 becomes 4294967295 and so also 65535. The cap is the value that the "-131" entry
// of the option conditions reports as no limit.
int S_ReadLambdaLimit(ParseContext &c) {
  int64_t v;
  if (int status = c.NextInt("-131", INT32_MIN, UINT32_MAX, &v)) return status;
  // Read as an unsigned 32-bit value: -1 is above the limit too.
  uint32_t u = static_cast<uint32_t>(v);
  // The cap has to come before the narrowing cast: the cast alone keeps the low 16 bits, so 65536
  // would be stored as 0, the tightest limit instead of the loosest.
  c.p->lambdaLimit = static_cast<uint16_t>(u > 65535 ? 65535 : u);
  return 0;
}

// The frame count goes to the parse context and not to the record, as the seconds of "-88" and
// "-77" do, which is why the rows of these three options name no record field.
int S_ReadLookBehind(ParseContext &c) {
  int64_t v;
  if (int status = c.NextInt("-65", 0, INT32_MAX, &v)) return status;
  StoreLowBits(c.lookBehindFrames, v);
  return 0;
}

// A look-ahead or look-behind in seconds, kept until the frame rate is known.
int S_ReadSeconds(ParseContext &c, const char *code, float *seconds) {
  double v;
  // Written only after the read has succeeded, so a refused value leaves the number already in the
  // context as it was.
  if (int status = c.NextFrac(code, 0.0, kMaxWindowSecs, &v)) return status;
  *seconds = static_cast<float>(v);
  return 0;
}

// A table row's reader receives nothing but the context, so these two wrappers supply the option
// code and the context field that the shared reader needs.
int S_ReadLookAheadSecs(ParseContext &c) { return S_ReadSeconds(c, "-88", &c.lookAheadSecs); }
int S_ReadLookBehindSecs(ParseContext &c) { return S_ReadSeconds(c, "-77", &c.lookBehindSecs); }

// Takes five values in a fixed order and writes the record as it goes, so a nonzero status can
// leave the earlier values stored. "-72 1.5 4000000 1 0 1" gives 1.5 seconds, 4000000 bits per
// second, moreFramesBeforeStart 1, moreFramesAfterEnd 0 and limitGopSize 1. The first check for
// two values comes before any write, so a bare "-72" changes nothing in the record.
int S_ReadCpb(ParseContext &c) {
  double seconds;
  int64_t rate, before, after;
  if (!c.HasValues(2)) return c.Fail("'%s' needs 5 args:  arg5 = %s is wrong\n", "-72", "(missing)");
  if (int status = c.NextFrac("-72", 0.0, kMaxCpbSecs, &seconds)) return status;
  c.p->cpbSizeInSecOfPlaybackTime = seconds;
  if (int status = c.NextInt("-72", 0, INT32_MAX, &rate)) return status;
  StoreLowBits(c.p->cpbMaxSustainableTransmissionBandWidthInBitPerSec, rate);
  // Set here by hand because the row carries kNoGivenSlot. From this point SetUnlessGiven and
  // SetAndMarkGiven leave a field guarded by this slot alone, even if one of the last three values
  // is then refused.
  c.given[kOpt_cpb] = 1;
  if (!c.HasValues(2)) return c.Fail("'%s' needs 5 args:  arg5 = %s is wrong\n", "-72", "(missing)");
  if (int status = c.NextInt("-72", 0, 1, &before)) return status;
  if (int status = c.NextInt("-72", 0, 1, &after)) return status;
  // Both flags are read into locals before either is stored, so a bad fourth value leaves the two
  // fields unchanged.
  StoreLowBits(c.p->moreFramesBeforeStart, before);
  StoreLowBits(c.p->moreFramesAfterEnd, after);
  // Read as text, not as a number, so that the message can quote what was typed. The null test
  // must stay ahead of strcmp, which needs a valid string. The match is exact: "01" and "2" are
  // refused.
  const char *fifth = c.NextText();
  if (fifth == nullptr || (strcmp(fifth, "0") != 0 && strcmp(fifth, "1") != 0))
    return c.Fail("'%s' needs 5 args:  arg5 = %s is wrong\n", "-72", fifth != nullptr ? fifth : "(missing)");
  // The check above has left just "0" or "1", so subtracting the character '0' gives the number 0
  // or 1.
  c.p->limitGopSize = fifth[0] - '0';
  return 0;
}

// Reads a count and then that many pairs of bits and milliseconds. With a limit of at least 2,
// "-180 2 1000000 500 2000000 1000" fills entry 0 with 1000000 and 500 and entry 1 with 2000000
// and 1000. A count of 0 is valid and reads no pairs.
int S_ReadLeakageRates(ParseContext &c) {
  int64_t v;
  if (int status = c.NextInt("-180", 0, UINT8_MAX, &v)) return status;
  uint8_t n = static_cast<uint8_t>(v);
  // The cap comes before both the store and the loop, so the count in the record and the highest
  // index written below stay within kMaxCpbLeakageRates.
  if (n > kMaxCpbLeakageRates) n = kMaxCpbLeakageRates;
  c.p->numberOfCpbLeakageRates = n;
  DebugPrintf("{JVTLibCompParseArgs} jvtLibParams->numberOfCpbLeakageRates =%d \n", n);
  for (int k = 0; k < n; k++) {
    int64_t bits, window;
    // Checked anew for each pair, so a list that breaks off is refused before its incomplete pair
    // is read; the pairs before it are already in the record.
    if (!c.HasValues(2)) return c.Fail("'%s' needs %d more pairs of args\n", "-180", n);
    if (int status = c.NextInt("-180", 0, INT32_MAX, &bits)) return status;
    if (int status = c.NextInt("-180", 0, INT32_MAX, &window)) return status;
    StoreLowBits(c.p->cpbLeakageRateBits[k], bits);
    StoreLowBits(c.p->cpbLeakageRateWindowInMillisecs[k], window);
    DebugPrintf("{JVTLibCompParseArgs} cpbLeakageRateBits[%d] = %d, cpbLeakageRateWindowInMillisecs[%d] = %d\n", k,
                static_cast<int>(c.p->cpbLeakageRateBits[k]), k,
                static_cast<int>(c.p->cpbLeakageRateWindowInMillisecs[k]));
  }
  return 0;
}

// The first value lands in element 4 and decides how many more are read: 255 asks for two, which
// go to elements 5 and 6. After another value those two elements keep what they held, and the next
// argument is left for the parser.
int S_ReadRcBufferSettings(ParseContext &c) {
  int64_t v;
  if (int status = c.NextInt("-186", INT32_MIN, INT32_MAX, &v)) return status;
  StoreLowBits(c.p->rcBufferSettings[4], v);
  // The test looks at the stored element and not at v, so what counts is the value the record ends
  // up holding.
  if (c.p->rcBufferSettings[4] == 255) {
    int64_t sixth, seventh;
    if (!c.HasValues(2)) return c.Fail("'%s' needs 2 more args\n", "-186");
    if (int status = c.NextInt("-186", INT32_MIN, INT32_MAX, &sixth)) return status;
    if (int status = c.NextInt("-186", INT32_MIN, INT32_MAX, &seventh)) return status;
    // Both extra values have been read by now, so a failure on either one leaves elements 5 and 6
    // untouched, though element 4 already holds 255.
    StoreLowBits(c.p->rcBufferSettings[5], sixth);
    StoreLowBits(c.p->rcBufferSettings[6], seventh);
  }
  return 0;
}

}  // namespace

// Each row ties an option's code and long name to its record field, its given slot and the way its
// values are read. The macros cover plain numbers, fixed choices, flags and refused options; a row
// in braces names one of the readers above for the rest. A flag row's last argument is the value
// stored, which need not be 1: "-51" stores 0 in tryPSkippedMode and "-59" stores 2. Rows with
// kNoGivenSlot have no slot marked through the table.
const OptionRow kModeOptionRows[] = {
    // Mode decision and motion search.
    JVT_INT_ROW("-25", "-mvr", kOpt_mvr, mvRange, 0, kMaxMvComponent),
    JVT_INT_ROW("-26", "-mvrRefine", kOpt_mvrRefine, mvRangeRefinement, 0, kMaxMvComponent),
    JVT_INT_ROW("-105", "-mvrMax", kOpt_mvrMax, mvRangeMax, 0, kMaxMvComponent),
    JVT_INT_ROW("-32", "-ref", kOpt_ref, numberOfActiveRefIdx, 1, 16),
    JVT_INT_ROW("-14", "-intraDecision", kOpt_intraDecision, intraDecision, 0, 2),
    JVT_INT_ROW("-15", "-interDecision", kOpt_interDecision, interDecision, 0, 5),
    JVT_INT_ROW("-16", "-intraPruning", kOpt_intraPruning, intraPruning, 0, 3),
    JVT_CHOICE_ROW("-17", "-interPruning", kOpt_interPruning, interPruning, "0, 1, 2 or 4", 0, 1, 2, 4),
    JVT_INT_ROW("-18", "-codedPruning", kOpt_codedPruning, codedPruning, 0, 2),
    JVT_INT_ROW("-19", "-skipRemoval", kOpt_skipRemoval, skipRemoval, 0, 1),
    JVT_FLAG_ROW("-92", nullptr, kOpt_92, option92Flag, 1),
    JVT_FLAG_ROW("-41", "-intra16x16Only", kOpt_intra16x16Only, intra16x16Only, 1),
    JVT_FLAG_ROW("-42", "-intra4x4Only", kOpt_intra4x4Only, intra4x4Only, 1),
    JVT_FLAG_ROW("-93", "-intra8x8Only", kOpt_intra8x8Only, intra8x8Only, 1),
    JVT_FLAG_ROW("-95", "-inter8x8TransformOnly", kOpt_inter8x8TransformOnly, inter8x8TransformOnly, 1),
    JVT_FLAG_ROW("-91", "-codeFlatIntraAs16x16", kOpt_codeFlatIntraAs16x16, codeFlatIntraAs16x16, 1),
    JVT_FLAG_ROW("-48", "-forceIntraInPB", kOpt_forceIntraInPB, forceIntraInPB, 1),
    JVT_FLAG_ROW("-49", "-forceInterInP", kOpt_forceInterInP, forceInterInP, 1),
    JVT_FLAG_ROW("-50", "-forceInterInB", kOpt_forceInterInB, forceInterInB, 1),
    JVT_FLAG_ROW("-51", "-noPSkipped", kOpt_noPSkipped, tryPSkippedMode, 0),
    JVT_FLAG_ROW("-52", "-noBSkipped", kOpt_noBSkipped, tryBSkippedMode, 0),
    JVT_FLAG_ROW("-53", "-noDirect", kOpt_noDirect, tryDirectMode, 0),
    JVT_FLAG_ROW("-54", "-noBSubMb", kOpt_noBSubMb, tryBSubMode, 0),
    JVT_FLAG_ROW("-55", "-onlySubMbIs8x8InP", kOpt_onlySubMbIs8x8InP, onlySubMbIs8x8InP, 1),
    JVT_FLAG_ROW("-56", "-onlySubMbIs8x8InB", kOpt_onlySubMbIs8x8InB, onlySubMbIs8x8InB, 1),
    JVT_FLAG_ROW("-57", "-interP16x16Only", kOpt_interP16x16Only, interP16x16Only, 1),
    JVT_FLAG_ROW("-58", "-interB16x16Only", kOpt_interB16x16Only, interB16x16Only, 1),
    JVT_FLAG_ROW("-59", "-noBiPredInB", kOpt_noBiPredInB, forbiddenPredModeInB, 2),
    JVT_FLAG_ROW("-96", nullptr, kOpt_96, option96Flag, 1),
    JVT_INT_ROW("-60", "-nMinMCostModesForRDOpt", kOpt_nMinMCostModesForRDOpt, nMinMCostModesForRDOpt, 1, INT8_MAX),
    JVT_INT_ROW("-44", "-useThisDirSpatialPredFlag", kOpt_useThisDirSpatialPredFlag, direct_spatial_mv_pred_flag, 0, 1),
    JVT_FLAG_ROW("-47", "-dir8x8InferFlag", kOpt_dir8x8InferFlag, direct_8x8_inference_flag, 1),
    {"-131", "-lambdaLimit", "<int>", "lambdaLimit", kOpt_lambdaLimit, S_ReadLambdaLimit},
    JVT_CHOICE_ROW("-132", "-adjustSkipModeCost", kOpt_adjustSkipModeCost, adjustSkipModeCost, "0, 1 or 8", 0, 1, 8),
    JVT_INT_ROW("-40", "-intraRefresh", kOpt_intraRefresh, intraRefresh, 0, 3),
    JVT_INT_PAIR_ROW("-136", "-intraInterRdCostWeighting", "<intra> <inter>", kOpt_intraInterRdCostWeighting,
                     intraRdCostWeight, 0, UINT8_MAX, interRdCostWeight, 0, UINT8_MAX),
    JVT_INT_ROW("-64", "-modMbQp", kOpt_modMbQp, modMbQp, 0, 1),

    // Precompressor.
    JVT_INT_ROW("-102", nullptr, kOpt_frameAnalysisType, frameAnalysisType, 0, 1),
    JVT_FLAG_ROW("-45", "-precompOnly", kOpt_precompOnly, precompOnly, 1),
    JVT_INT_ROW("-46", "-precompLookAhead", kOpt_precompLookAhead, precompLookAhead, 0, UINT8_MAX),
    {"-65", "-precompLookBehind", "<frames>", nullptr, kOpt_precompLookBehind, S_ReadLookBehind},
    {"-88", "-precompLookAheadInSecs", "<seconds>", nullptr, kOpt_precompLookAheadInSecs, S_ReadLookAheadSecs},
    {"-77", "-precompLookBehindInSecs", "<seconds>", nullptr, kOpt_precompLookBehindInSecs, S_ReadLookBehindSecs},
    JVT_INT_ROW("-123", "-precompDenseFieldFlag", kOpt_precompDenseFieldFlag, precompDenseFieldFlag, 0, 1),
    JVT_INT_ROW("-66", "-precompMotion", kOpt_precompMotion, precompMotion, 0, 1),
    JVT_INT_ROW("-71", "-precompMotionMasking", kOpt_precompMotionMasking, precompMotionMasking, 0, 1),
    JVT_INT_PAIR_ROW("-73", "-precompFrameTypeSelection", "<N1> <N2>", kOpt_precompFrameTypeSelection,
                     precompFrameTypeSelection, 0, 1, maxShiftOfIdrAndI, INT16_MIN, INT16_MAX),
    JVT_INT_ROW("-120", "-useNonRefP", kOpt_useNonRefP, useNonRefP, 0, 1),
    JVT_REFUSED_ROW("-171", "-neloTemporalFilter", "<int>", kOpt_neloTemporalFilter, neloTemporalFilter,
                    "temporal filter", kNoTemporalFilter),
    JVT_REFUSED_ROW("-172", "-neloTFOutputSharpen", "<int>", kOpt_neloTFOutputSharpen, neloTFOutputSharpen,
                    "temporal filter output sharpening", kNoTemporalFilter),
    JVT_REFUSED_ROW("-173", "-neloTFOutputDiffusion", "<int>", kOpt_neloTFOutputDiffusion, neloTFOutputDiffusion,
                    "temporal filter output diffusion", kNoTemporalFilter),
    JVT_REFUSED_ROW("-174", "-neloTFInputDiffusion", "<int>", kOpt_neloTFInputDiffusion, neloTFInputDiffusion,
                    "temporal filter input diffusion", kNoTemporalFilter),
    JVT_INT_ROW("-124", "-diffusionFilter", kOpt_diffusionFilter, diffusionFilter, 0, UINT8_MAX),
    JVT_INT_PAIR_ROW("-127", "-blurFilter", "<strength> <iterations>", kOpt_blurFilter, blurFilterStrength, 0,
                     kMaxBlurStrength, blurFilterIterations, 0, UINT8_MAX),
    JVT_INT_ROW("-125", "-frameMaskingMode", kOpt_frameMaskingMode, frameMaskingMode, 0, 1),
    JVT_INT_ROW("-126", "-precompPipeDepth", kOpt_precompPipeDepth, precompPipeDepth, 0, UINT8_MAX),

    // Rate control, buffer and multipass.
    JVT_CHOICE_ROW("-30", "-rc", kOpt_rc, rcType, "0, 1, 2 or 32", 0, 1, 2, 32),
    JVT_FLAG_ROW("-31", "-infGOP", kOpt_infGOP, infGOP, 1),
    JVT_INT_ROW("-106", "-rcMotionHint", kOpt_rcMotionHint, rcMotionHint, 0, 1),
    JVT_INT_ROW("-108", "-rcLinRegression", kOpt_rcLinRegression, rcLinRegression, 0, 1),
    JVT_INT_ROW("-109", "-rcExtraCareForSceneChange", kOpt_rcExtraCareForSceneChange, rcExtraCareForSceneChange, 0, 1),
    JVT_INT_ROW("-103", "-limitFrameSizeInBits", kOpt_limitFrameSizeInBits, limitFrameSizeInBits, 0, INT32_MAX),
    JVT_FLAG_ROW("-115", "-allowFrameReencode", kOpt_allowFrameReencode, allowFrameReencode, 1),
    JVT_INT_ROW("-138", "-mustFitBuffer", kOpt_mustFitBuffer, mustFitBuffer, 0, 1),
    JVT_INT_ROW("-137", "-cpbRcMode", kOpt_cpbRcMode, cpbRcMode, 0, 1),
    // "-72" marks itself given once its first two values are read.
    {"-72", "-cpb", "<seconds> <bps> <before> <after> <0|1>", "cpbSizeInSecOfPlaybackTime", kNoGivenSlot, S_ReadCpb},
    JVT_INT_ROW("-90", "-bufferModel", kOpt_bufferModel, bufferModel, 0, 1),
    JVT_INT_ROW("-181", nullptr, kOpt_leakageRateRunCpb, leakageRateRunCpb, 0, 1),
    {"-180", "-cpbLeakageRate", "<n> <bits> <ms> ...", "numberOfCpbLeakageRates", kOpt_cpbLeakageRate,
     S_ReadLeakageRates},
    {"-186", nullptr, "<int> [<int> <int> after 255]", "rcBufferSettings", kNoGivenSlot, S_ReadRcBufferSettings},
    JVT_INT_ROW("-62", "-refLumaSadForQpAdjustment", kOpt_refLumaSadForQpAdjustment, refLumaSadForQpAdjustment, -1, INT16_MAX),
    JVT_INT_ROW("-10", "-pass", kOpt_pass, maxPasses, 0, UINT8_MAX),
    // Control files are not supported: the name is refused before anything
    // could open it.
    JVT_REFUSED_ROW("-09", "-mrc", "<file>", kNoGivenSlot, mpcFileName, "multipass control file",
                    "control files are not supported"),
    JVT_INT_ROW("-104", "-allowSkipEncoding", kOpt_allowSkipEncoding, allowSkipEncoding, 0, 1),
    JVT_FLAG_ROW("-89", "-mpFasterEncode", kOpt_mpFasterEncode, mpFasterEncode, 1),
    JVT_INT_ROW("-112", "-mpFrameSampling", kOpt_mpFrameSampling, mpFrameSampling, 0, 1),
};

// Computed here, where the array's full type is known, so adding or removing a row needs no second
// edit.
const int kModeOptionRowCount = static_cast<int>(sizeof(kModeOptionRows) / sizeof(kModeOptionRows[0]));
