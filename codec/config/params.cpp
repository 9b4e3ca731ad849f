/*
 * Fills the encoder parameter block with defaults and describes its members through one constant
 * table, so that they can be found by name and printed as text. Each entry holds a name, byte
 * offset, type tag, element count and meaning; the macros take all but the meaning from the struct
 * itself. The lookup and count calls hand out pointers into the table. The formatting calls read
 * raw bytes at the stored offsets and write them to the caller's buffer through a TextSink. A
 * block has to be initialised before it is printed, because printing follows its text pointers.
 */
#include "jvtlib/params.h"

#include <cstdio>
#include <cstring>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/core/text_sink.h"

// Members are assigned one by one and the struct is not cleared first. A member with no assignment
// below, such as pictureHeight, the crop offsets or numFrmsInRcInterval, keeps what the caller's
// memory held. A new member therefore needs its own line here as well as an entry in the field
// table. A null pointer is logged and answered with kParamErr.
int JVTLibCompSetDefaultParams(jvtLibParams *p) {
  if (p == nullptr) {
    DebugFprintf(stderr, "{JVTLibCompSetDefaultParams} ERROR: params == NULL, will bail ...\n");
    return kParamErr;
  }
  // 352 x 288 is 101376 samples, exactly the inclusive limit of the low-rate class in
  // S_SetFileRates, so an unchanged size counts as small there.
  p->width = 352;
  p->height = 288;
  p->frame_cropping_flag = 0;
  p->profile_idc = 77;
  p->profileLevel.levelMaxCpbBits = 0;
  // The letters that the field table allows here have the same numeric values as the profiles: 'B'
  // is 66, 'M' is 77 and 'X' is 88. 77 thus reads as main either way, and it has to agree with
  // profile_idc above.
  p->profileLevel.profileCode = 77;
  p->profileLevel.level_idc = 32;
  p->profileLevel.constraint_set0_flag = 0;
  p->profileLevel.constraint_set1_flag = 0;
  p->profileLevel.constraint_set2_flag = 0;
  p->outputDataFormat = 5;
  // The largest signed 32-bit value, so that in practice the input ends before this count does.
  p->numberOfFramesToEncode = 0x7FFFFFFF;
  p->slices = 1;
  p->slcCPU = 0;
  p->targetBitsPerSec = 200000;
  p->framesPerSec = 30.0f;
  p->levelFrameRate = 0.0f;
  p->currentFrameRate = 0.0f;
  p->rcMotionHint = 0;
  p->rcLinRegression = 1;
  p->rcExtraCareForSceneChange = 0;
  p->option92Flag = 0;
  p->rcAuxWord1 = 0;
  p->rcAuxWord2 = 10;
  p->rcAuxWord3 = 0;
  p->rcAuxWord4 = 0;
  p->numberOfCpbLeakageRates = 0;
  p->leakageRateRunCpb = 0;
  // Both arrays are indexed by the same pair number, so they are cleared together over their
  // common bound. The pair count above is 0 as well.
  for (int i = 0; i < kMaxCpbLeakageRates; i++) {
    p->cpbLeakageRateBits[i] = 0;
    p->cpbLeakageRateWindowInMillisecs[i] = 0;
  }
  p->cpbSizeInSecOfPlaybackTime = 0.0;
  p->cpbMaxSustainableTransmissionBandWidthInBitPerSec = 0;
  p->moreFramesBeforeStart = 0;
  p->moreFramesAfterEnd = 0;
  p->limitGopSize = 0;
  p->cpbConformanceMode = 0;
  p->cpbRcMode = 0;
  p->bufferModel = 0;
  p->rcType = 0;
  p->infGOP = 0;
  p->captureQuality = 1;
  p->numDelayFramesForRCdecision = 3;
  p->limitFactorForQpOfIdrInRC = 1.5f;
  p->realTimeRc = 0;
  // All four QPs start equal; a caller who changes only qp leaves the values per picture type at
  // 26.
  p->qp = p->iq = p->pq = p->bq = 26;
  p->dhbfLayers = 0;
  // The two counts agree for frame coding, where one B-frame is one non-reference picture.
  // S_RealTime sets the second to 2 when fields are coded, so a change to one calls for a look at
  // the other.
  p->numBframes = 1;
  p->numNonRefFrames = 1;
  p->numberOfActiveRefIdx = 1;
  p->cabac = 0;
  p->calPSNR = 1;
  // Range and refinement add up to 18 full samples. mvRangeMax bounds that sum, and its 0 leaves
  // the bound to the level instead of forbidding motion.
  p->mvRange = 16;
  p->mvRangeRefinement = 2;
  p->mvRangeMax = 0;
  p->maxSubMbRectSize = 0;
  p->lfdQp = 0;
  p->lfd = 0;
  p->alphaC0OffsetDiv2 = 0;
  p->betaOffsetDiv2 = 0;
  p->skipRemoval = 0;
  p->intraDecision = 0;
  p->interDecision = 0;
  p->intraPruning = 0;
  p->interPruning = 0;
  p->codedPruning = 0;
  p->forceIntraInPB = 0;
  p->intraRefresh = 0;
  p->intra16x16Only = 0;
  p->codeFlatIntraAs16x16 = 0;
  p->intra4x4Only = 0;
  p->intra8x8Only = 0;
  p->inter8x8TransformOnly = 0;
  p->forceInterInP = 0;
  p->forceInterInB = 0;
  p->tryPSkippedMode = 1;
  p->tryBSkippedMode = 1;
  p->tryDirectMode = 1;
  p->direct_spatial_mv_pred_flag = 1;
  p->direct_8x8_inference_flag = 0;
  p->tryBSubMode = 1;
  // 255 means that no mode is excluded, so this member cannot simply be zeroed along with its
  // neighbours.
  p->forbiddenPredModeInB = 255;
  p->onlySubMbIs8x8InP = 0;
  p->onlySubMbIs8x8InB = 0;
  p->interP16x16Only = 0;
  p->interB16x16Only = 0;
  p->nMinMCostModesForRDOpt = 23;
  p->modMbQp = 0;
  p->skipLoopFilterOnNonRef = 0;
  p->adjustSkipModeCost = 0;
  p->lambdaLimit = 65535;
  // Periodic key pictures are off by count through kNoKeyInterval. The intervals in seconds have
  // no such marker here and are just very long: 100000 seconds is nearly 28 hours.
  p->ipixIntervalInPictures = kNoKeyInterval;
  p->idrIntervalInPictures = kNoKeyInterval;
  p->ifrmIntervalInSecs = 100000.0f;
  p->idrIntervalInSecs = 100000.0f;
  p->frameAnalysisType = 0;
  p->precompOnly = 0;
  p->precompLookAhead = 0;
  p->precompExtraLookBehind = 0;
  p->precompPipeDepth = 0;
  p->precompMotion = 0;
  p->precompMotionMasking = 0;
  p->useNonRefP = 0;
  p->precompFrameTypeSelection = 0;
  p->blurFilterIterations = 0;
  p->blurFilterStrength = 0;
  p->maxShiftOfIdrAndI = 0;
  p->neloTemporalFilter = 0;
  p->neloTFOutputSharpen = 0;
  p->neloTFOutputDiffusion = 0;
  p->neloTFInputDiffusion = 0;
  p->useFasterSP = 0;
  p->encThreading = 0;
  p->precompDenseFieldFlag = 0;
  p->threadedInput = 0;
  p->precompLowDelay = 0;
  p->mpcFileName = nullptr;
  p->maxPasses = 0;
  p->mpFasterEncode = 0;
  p->numberOfThreads = 0;
  p->forceScalar = 0;
  p->realTimeUsageFlag = 0;
  p->timing = 0;
  p->fieldEncode = 0;
  p->alphaOrMonoEncode = 0;
  p->transform_8x8_mode_flag = 0;
  p->seq_scaling_matrix_present_flag = 0;
  p->allowSkipEncoding = 0;
  p->dropCycle = 0;
  p->frameSkipBetweenCodedFrames = 0;
  p->nFramesToSkipB4Encode = 0;
  // Off has to be negative, because 0 is itself a possible luma level.
  p->refLumaSadForQpAdjustment = -1;
  p->chroma_qp_index_offset = 0;
  p->limitFrameSizeInBits = 0;
  static const int32_t kRcBufferSettings[8] = {0, 2, 2, 2, 0, 0, 0, 5};
  for (int i = 0; i < 8; i++) p->rcBufferSettings[i] = kRcBufferSettings[i];
  p->rcModelSettings[0] = 0;
  p->rcModelSettings[1] = 0;
  p->rcModelSettings[4] = 0;
  p->multipassCacheInLibrary = 1;
  p->diffusionFilter = 0;
  p->usage = kUsageNone;
  for (int i = 0; i < 3; i++) p->rcRealTimeSettings[i] = 0;
  p->mpFrameSampling = 0;
  // Takes effect in automatic data-rate mode, which a target rate of 0 selects. With the default
  // target of 200000 it lies idle. On the scale of 0 to 1023 it sits at about three quarters.
  p->spatialQuality = 767;
  p->printSettings = 0;
  p->allowFrameReencode = 0;
  p->mustFitBuffer = 0;
  p->dhbfQpMod = 0;
  p->lowComplexityDecode = 0;
  p->ditherPostProcessOn = 0;
  p->deblockPostProcessOn = 0;
  p->forcePerFrameTagFlag = 0;
  p->refMbsPerSec = 36000;
  p->frameMaskingMode = 0;
  p->intraRdCostWeight = 1;
  p->interRdCostWeight = 1;
  p->alphaChannelEncoder = 0;
  p->option96Flag = 0;
  p->option191Value = 2;
  p->option192Value = 1;
  p->option193Value = 8;
  // Index 1 already stands for square samples in H.264. The explicit width and height belong to
  // the extended index 255, and 1:1 keeps them consistent with it.
  p->aspect_ratio_idc = 1;
  p->sar_width = 1;
  p->sar_height = 1;
  p->video_format = 5;
  p->video_full_range_flag = 0;
  p->colour_primaries = 1;
  p->transfer_characteristics = 1;
  p->matrix_coefficients = 1;
  p->bit_rate_scale = 0;
  p->cpb_size_scale = 10;
  // Zero in both value members asks for derived HRD values, so an explicit setting has to fill in
  // the rate and the size together.
  p->bit_rate_value_minus1 = 0;
  p->cpb_size_value_minus1 = 0;
  return kNoErr;
}

// Resets a frame-rate record to 30 frames per second, the same rate as the parameter defaults,
// with its time and slice counters at zero. A null record is logged and returns kParamErr without
// any write.
int JVTLibCompSetDefaultFrameRate(FrameRateRecord *record) {
  if (record == nullptr) {
    DebugFprintf(stderr, "{JVTLibCompSetDefaultFrameRate} ERROR: record == NULL, will bail ...\n");
    return kParamErr;
  }
  record->presentationTime = 0;
  record->framesPerSec = 30.0f;
  record->receivedSliceCount = 0;
  record->skippedSliceCount = 0;
  record->duplicateSliceCount = 0;
  record->coreValue = 0;
  return kNoErr;
}

// ---------------------------------------------------------------------------
// Field table

namespace {

// Maps a member's C++ type to its tag at compile time. The general template has no body, so a
// table entry whose type lacks a specialisation breaks the build instead of being printed wrongly.
// The match is exact: bool, enums, plain char and a non-const char pointer are not covered. A new
// type also needs a case in S_AppendElement and in S_ElementSize.
template <typename T>
constexpr JVTLibFieldType FieldTypeOf();
template <> constexpr JVTLibFieldType FieldTypeOf<int8_t>() { return kFieldI8; }
template <> constexpr JVTLibFieldType FieldTypeOf<uint8_t>() { return kFieldU8; }
template <> constexpr JVTLibFieldType FieldTypeOf<int16_t>() { return kFieldI16; }
template <> constexpr JVTLibFieldType FieldTypeOf<uint16_t>() { return kFieldU16; }
template <> constexpr JVTLibFieldType FieldTypeOf<int32_t>() { return kFieldI32; }
template <> constexpr JVTLibFieldType FieldTypeOf<uint32_t>() { return kFieldU32; }
template <> constexpr JVTLibFieldType FieldTypeOf<float>() { return kFieldF32; }
template <> constexpr JVTLibFieldType FieldTypeOf<double>() { return kFieldF64; }
template <> constexpr JVTLibFieldType FieldTypeOf<const char *>() { return kFieldText; }

// Splits a member type into element type and count, so that one macro serves scalars and arrays. A
// scalar gives itself and 1; an int32_t[8] picks the specialisation below and gives int32_t and 8.
// Only one dimension is removed, so a two-dimensional array would leave an array type that has no
// tag.
template <typename T>
struct ElementOf { using type = T; static constexpr int count = 1; };
template <typename T, size_t N>
struct ElementOf<T[N]> { using type = T; static constexpr int count = static_cast<int>(N); };

}  // namespace

// Builds an entry from the bare member name. The # operator turns the spelling into the lookup
// name, so renaming a struct member also changes what JVTLibCompFindParamField accepts and what
// the description prints. decltype and offsetof need no object, so offset, type and count follow
// the struct when its layout changes.
#define JVT_FIELD(member, meaning)                                                                        \
  {#member, offsetof(jvtLibParams, member),                                                               \
   FieldTypeOf<ElementOf<decltype(jvtLibParams::member)>::type>(),                                        \
   ElementOf<decltype(jvtLibParams::member)>::count, meaning}
// Reaches into the nested profileLevel struct by adding two offsets. The entry carries the inner
// name alone: "level_idc" is found, "profileLevel.level_idc" is not. An inner name must therefore
// differ from the direct members' names, or the lookup would return just the first of the two. The
// count is fixed at 1, so this form suits scalars only.
#define JVT_LEVEL_FIELD(member, meaning)                                                                  \
  {#member, offsetof(jvtLibParams, profileLevel) + offsetof(JVTLibProfileLevel, member),                  \
   FieldTypeOf<decltype(JVTLibProfileLevel::member)>(), 1, meaning}

// The order of entries is the order of lines in JVTLibCompDescribeParams; it need not follow the
// struct, since each entry carries its own offset. The meaning texts are plain data: nothing in
// this table enforces the ranges they mention. A member left out here can still be used by the
// encoder, but is invisible to lookup and printing.
static const JVTLibParamField kParamFields[] = {
    JVT_FIELD(width, "frame width in luma samples"),
    JVT_FIELD(pictureHeight, "height of one coded picture"),
    JVT_FIELD(height, "frame height in luma samples"),
    JVT_FIELD(frame_cropping_flag, "1 when cropping is given"),
    JVT_FIELD(cropLeftDiv2, "samples to discard on the left, divided by 2"),
    JVT_FIELD(cropRightDiv2, "samples to discard on the right, divided by 2"),
    JVT_FIELD(cropTopDiv2, "samples to discard at the top, divided by 2"),
    JVT_FIELD(cropBottomDiv2, "samples to discard at the bottom, divided by 2"),
    JVT_FIELD(profile_idc, "requested profile: 66 baseline, 77 main, 88 extended, 100 high"),
    JVT_LEVEL_FIELD(levelMaxCpbBits, "MaxCPB of the chosen level in bits"),
    JVT_LEVEL_FIELD(profileCode, "profile letter: 'B', 'M', 'X' or profile_idc"),
    JVT_LEVEL_FIELD(level_idc, "chosen level_idc"),
    JVT_LEVEL_FIELD(constraint_set0_flag, "SPS constraint_set0_flag"),
    JVT_LEVEL_FIELD(constraint_set1_flag, "SPS constraint_set1_flag"),
    JVT_LEVEL_FIELD(constraint_set2_flag, "SPS constraint_set2_flag"),
    JVT_LEVEL_FIELD(constraint_set3_flag, "SPS constraint_set3_flag"),
    JVT_FIELD(minLevelIdc, "lowest level_idc the level choice may take; 0 = no floor"),
    JVT_FIELD(minLevelConstraintSet3, "constraint_set3_flag that goes with minLevelIdc"),
    JVT_FIELD(outputDataFormat, "NAL framing of the output (5 = 4-byte length prefix)"),
    JVT_FIELD(numberOfFramesToEncode, "frames to encode"),
    JVT_FIELD(slices, "slices per picture"),
    JVT_FIELD(slcCPU, "1 = distribute macroblocks over the slices for processor balance"),
    JVT_FIELD(targetBitsPerSec, "target bit rate in bits per second; 0 = automatic data rate"),
    JVT_FIELD(framesPerSec, "frame rate"),
    JVT_FIELD(levelFrameRate, "frame rate for level selection"),
    JVT_FIELD(currentFrameRate, "frame rate of the latest source frame"),
    JVT_FIELD(rcMotionHint, "1 = rate control uses motion information of coming pictures"),
    JVT_FIELD(rcLinRegression, "0 = rate control without linear regression on P and B pictures"),
    JVT_FIELD(rcExtraCareForSceneChange, "1 = extra care for the QP around scene changes"),
    JVT_FIELD(numFrmsInRcInterval, "length of the rate-control interval in frames"),
    JVT_FIELD(option92Flag, "option flag 92"),
    JVT_FIELD(rcAuxWord1, "rate-control setting 1"),
    JVT_FIELD(rcAuxWord2, "rate-control setting 2"),
    JVT_FIELD(rcAuxWord3, "rate-control setting 3"),
    JVT_FIELD(rcAuxWord4, "rate-control setting 4"),
    JVT_FIELD(numberOfCpbLeakageRates, "number of leakage-rate pairs, at most 8"),
    JVT_FIELD(leakageRateRunCpb, "1 = the buffer model runs with the leakage rates"),
    JVT_FIELD(cpbLeakageRateBits, "leakage rate of each pair, bits per second"),
    JVT_FIELD(cpbLeakageRateWindowInMillisecs, "window of each pair in milliseconds"),
    JVT_FIELD(cpbSizeInSecOfPlaybackTime, "coded-picture-buffer size in seconds; positive = buffer control on"),
    JVT_FIELD(cpbMaxSustainableTransmissionBandWidthInBitPerSec, "buffer input rate in bits per second"),
    JVT_FIELD(moreFramesBeforeStart, "buffer: more frames before the start"),
    JVT_FIELD(moreFramesAfterEnd, "buffer: more frames after the end"),
    JVT_FIELD(limitGopSize, "buffer: limit the GOP size"),
    JVT_FIELD(cpbConformanceMode, "1 = the stream must conform to the coded-picture buffer"),
    JVT_FIELD(cpbRcMode, "0 loose rate adherence, 1 strict"),
    JVT_FIELD(bufferModel, "0 VBR, 1 CBR"),
    JVT_FIELD(rcType, "rate-control mode: 0 none, 1 picture based, 2 QCRC single pass, 32 single-pass presets"),
    JVT_FIELD(infGOP, "1 = infinite GOP for the rate control"),
    JVT_FIELD(captureQuality, "1 good capture, 0 poor"),
    JVT_FIELD(numDelayFramesForRCdecision, "frames of delay for rate-control decisions"),
    JVT_FIELD(limitFactorForQpOfIdrInRC, "limit factor for the QP of IDR pictures"),
    JVT_FIELD(realTimeRc, "1 after the real-time rule has set the rate-control interval"),
    JVT_FIELD(qp, "nominal QP for all picture types"),
    JVT_FIELD(iq, "QP of I pictures"),
    JVT_FIELD(pq, "QP of P pictures"),
    JVT_FIELD(bq, "QP of B pictures"),
    JVT_FIELD(dhbfLayers, "layers of dyadic hierarchical B-frames, at most 5"),
    JVT_FIELD(numBframes, "B-frames between reference frames"),
    JVT_FIELD(numNonRefFrames, "non-reference frames between reference frames"),
    JVT_FIELD(numberOfActiveRefIdx, "reference pictures used by motion estimation"),
    JVT_FIELD(cabac, "entropy coding: 0 CAVLC, 1 CABAC"),
    JVT_FIELD(calPSNR, "1 = compute PSNR"),
    JVT_FIELD(mvRange, "largest motion-vector component searched, full samples"),
    JVT_FIELD(mvRangeRefinement, "half-size of the refinement window, full samples"),
    JVT_FIELD(mvRangeMax, "upper bound of mvRange + mvRangeRefinement; 0 = from the level"),
    JVT_FIELD(maxSubMbRectSize, "limit on sub-macroblock partition sizes"),
    JVT_FIELD(lfdQp, "loop-filter disable QP"),
    JVT_FIELD(lfd, "loop filter: 0 standard, 1 disabled, 3 custom offsets"),
    JVT_FIELD(alphaC0OffsetDiv2, "custom loop-filter alpha offset / 2"),
    JVT_FIELD(betaOffsetDiv2, "custom loop-filter beta offset / 2"),
    JVT_FIELD(skipRemoval, "0 disable, 1 contextual"),
    JVT_FIELD(intraDecision, "0 RD opt, 1 fast, 2 fast RD opt"),
    JVT_FIELD(interDecision, "0 RD opt, 1 fast, 2 fast RD opt, 3 coarse refinement, 4 the same for 8x8 only"),
    JVT_FIELD(intraPruning, "0 disable, 1 greedy, 2 contextual, 3 contextualHD"),
    JVT_FIELD(interPruning, "0 disable, 1 greedy, 2 contextual, 4 try 8x8 first"),
    JVT_FIELD(codedPruning, "0 disable, 1 contextual, 2 contextual with early exit after skip"),
    JVT_FIELD(forceIntraInPB, "all macroblocks of P and B pictures intra"),
    JVT_FIELD(intraRefresh, "0 none, 1 per frame, 2 per slice"),
    JVT_FIELD(intra16x16Only, "intra 16x16 only"),
    JVT_FIELD(codeFlatIntraAs16x16, "code flat intra macroblocks as 16x16"),
    JVT_FIELD(intra4x4Only, "intra 4x4 only"),
    JVT_FIELD(intra8x8Only, "intra 8x8 only; needs the 8x8 transform, High profile only (-153 100 -152 1), else no effect"),
    JVT_FIELD(inter8x8TransformOnly, "8x8 transform only for inter macroblocks (no skip or direct, no P 16x16); without the 8x8 transform it switches the transform on and the profile to High; no effect with -160"),
    JVT_FIELD(forceInterInP, "all macroblocks of P pictures inter"),
    JVT_FIELD(forceInterInB, "all macroblocks of B pictures inter"),
    JVT_FIELD(tryPSkippedMode, "try P skip"),
    JVT_FIELD(tryBSkippedMode, "try B skip"),
    JVT_FIELD(tryDirectMode, "try direct mode"),
    JVT_FIELD(direct_spatial_mv_pred_flag, "1 spatial, 0 temporal direct prediction"),
    JVT_FIELD(direct_8x8_inference_flag, "direct_8x8_inference_flag"),
    JVT_FIELD(tryBSubMode, "sub-macroblock modes in B pictures"),
    JVT_FIELD(forbiddenPredModeInB, "prediction mode excluded in B macroblocks; 255 none, 2 bi-prediction"),
    JVT_FIELD(onlySubMbIs8x8InP, "only 8x8 sub-macroblock partitions in P"),
    JVT_FIELD(onlySubMbIs8x8InB, "only 8x8 sub-macroblock partitions in B"),
    JVT_FIELD(interP16x16Only, "only 16x16 inter partitions in P"),
    JVT_FIELD(interB16x16Only, "only 16x16 inter partitions in B"),
    JVT_FIELD(nMinMCostModesForRDOpt, "RD cost only for the M modes of least motion cost"),
    JVT_FIELD(modMbQp, "1 = macroblock QP modulation without rate control"),
    JVT_FIELD(skipLoopFilterOnNonRef, "1 = do not deblock non-reference pictures"),
    JVT_FIELD(adjustSkipModeCost, "8 no distortion multiplier, 1 multiplier from lambda"),
    JVT_FIELD(lambdaLimit, "upper limit of lambda"),
    JVT_FIELD(ipixIntervalInPictures, "I picture every M pictures; 8388608 = none"),
    JVT_FIELD(idrIntervalInPictures, "IDR picture every N pictures; 8388608 = none"),
    JVT_FIELD(ifrmIntervalInSecs, "I picture every M seconds"),
    JVT_FIELD(idrIntervalInSecs, "IDR picture every N seconds"),
    JVT_FIELD(frameAnalysisType, "frame analysis mode of the precompressor"),
    JVT_FIELD(precompOnly, "run only the precompressor"),
    JVT_FIELD(precompLookAhead, "frames the precompressor looks ahead"),
    JVT_FIELD(precompExtraLookBehind, "frames held beyond 1 + numNonRefFrames"),
    JVT_FIELD(precompPipeDepth, "precompressor pipe depth; 0 = the thread count"),
    JVT_FIELD(precompMotion, "motion analysis in the precompressor"),
    JVT_FIELD(precompMotionMasking, "motion masking"),
    JVT_FIELD(useNonRefP, "non-reference P pictures in place of non-reference B"),
    JVT_FIELD(precompFrameTypeSelection, "0 fixed, 1 variable I/P/B pattern"),
    JVT_FIELD(blurFilterIterations, "blur filter runs"),
    JVT_FIELD(blurFilterStrength, "blur amount: 0 off, 10 least, 2048 most"),
    JVT_FIELD(maxShiftOfIdrAndI, "0 exact, above 0 approximate insertion of IDR and I pictures"),
    JVT_FIELD(neloTemporalFilter, "temporal filter"),
    JVT_FIELD(neloTFOutputSharpen, "temporal filter output sharpening"),
    JVT_FIELD(neloTFOutputDiffusion, "temporal filter output diffusion"),
    JVT_FIELD(neloTFInputDiffusion, "temporal filter input diffusion"),
    JVT_FIELD(useFasterSP, "the faster single-pass mode-decision path"),
    JVT_FIELD(encThreading, "0 slice-level, 1 picture-level threading"),
    JVT_FIELD(precompDenseFieldFlag, "precompressor motion-field switch"),
    JVT_FIELD(threadedInput, "input threading 0 off, 1 on"),
    JVT_FIELD(precompLowDelay, "low-delay precompressor"),
    JVT_FIELD(mpcFileName, "multipass control file name"),
    JVT_FIELD(maxPasses, "multipass: at most this many passes after the first, analysing one (which codes no frame without -30); the later passes aim at the -20 rate, also without -30 (-20 0 keeps the QPs), and the controller may end sooner and says why; 0 single pass"),
    JVT_FIELD(mpFasterEncode, "faster encode options in as many passes as possible"),
    JVT_FIELD(numberOfThreads, "encoder threads; 0 = from the processor count"),
    JVT_FIELD(forceScalar, "force scalar code"),
    JVT_FIELD(realTimeUsageFlag, "real-time usage"),
    JVT_FIELD(timing, "timing display"),
    JVT_FIELD(fieldEncode, "0 frame, 1 field coding top field first, 2 bottom field first"),
    JVT_FIELD(alphaOrMonoEncode, "0 normal, 1 alpha coding, 2 chroma set to 128"),
    JVT_FIELD(transform_8x8_mode_flag, "8x8 transform; High profile only (-153 100), other profiles drop it"),
    JVT_FIELD(seq_scaling_matrix_present_flag, "scaling matrices; High profile only (-153 100), other profiles drop them"),
    JVT_FIELD(allowSkipEncoding, "multipass may skip re-encoding frames"),
    JVT_FIELD(dropCycle, "drop one slice in every N"),
    JVT_FIELD(frameSkipBetweenCodedFrames, "input frames skipped between coded frames"),
    JVT_FIELD(nFramesToSkipB4Encode, "input frames skipped before the first coded frame"),
    JVT_FIELD(refLumaSadForQpAdjustment, "reference luma level for frame QP adjustment; -1 off"),
    JVT_FIELD(chroma_qp_index_offset, "chroma_qp_index_offset, -12..12"),
    JVT_FIELD(limitFrameSizeInBits, "largest ratio of a frame's size to the average; 0 no limit"),
    JVT_FIELD(rcBufferSettings, "rate-control and buffer settings"),
    JVT_FIELD(infileName, "input file"),
    JVT_FIELD(outfileName, "output file"),
    JVT_FIELD(encoderTraceFileName, "encoder trace file; no trace is defined, tarvix refuses it"),
    JVT_FIELD(rcModelSettings, "rate-control model settings"),
    JVT_FIELD(multipassCacheInLibrary, "1 = the multipass cache keeps per-frame data in the library"),
    JVT_FIELD(diffusionFilter, "diffusion filter runs on the source"),
    JVT_FIELD(usage, "0 none, 1 Venku, 2 broadcasting, 3 capture, 4 single pass, 5 multipass, 6 Zint single pass"),
    JVT_FIELD(rcRealTimeSettings, "real-time rate-control settings"),
    JVT_FIELD(mpFrameSampling, "1 = encode only reference frames in some intermediate passes"),
    JVT_FIELD(spatialQuality, "0..1023, the QP in automatic data-rate mode"),
    JVT_FIELD(printSettings, "1 = print the settings report"),
    JVT_FIELD(allowFrameReencode, "re-encode a frame to meet constraints"),
    JVT_FIELD(mustFitBuffer, "the stream must fit the buffer"),
    JVT_FIELD(dhbfQpMod, "frame QP modulation by hierarchical-B layer"),
    JVT_FIELD(lowComplexityDecode, "produce streams that are easy to decode"),
    JVT_FIELD(ditherPostProcessOn, "dithering post-process flag"),
    JVT_FIELD(deblockPostProcessOn, "deblocking post-process flag"),
    JVT_FIELD(forcePerFrameTagFlag, "tag every frame"),
    JVT_FIELD(refMbsPerSec, "macroblocks per second of reference for lowComplexityDecode"),
    JVT_FIELD(frameMaskingMode, "frame masking mode"),
    JVT_FIELD(intraRdCostWeight, "weight of intra RD costs"),
    JVT_FIELD(interRdCostWeight, "weight of inter RD costs"),
    JVT_FIELD(alphaChannelEncoder, "alpha-channel marker"),
    JVT_FIELD(option96Flag, "option flag 96"),
    JVT_FIELD(option191Value, "option value 191"),
    JVT_FIELD(option192Value, "option value 192"),
    JVT_FIELD(option193Value, "option value 193"),
    JVT_FIELD(aspect_ratio_idc, "VUI aspect_ratio_idc"),
    JVT_FIELD(sar_width, "VUI sar_width"),
    JVT_FIELD(sar_height, "VUI sar_height"),
    JVT_FIELD(video_format, "VUI video_format"),
    JVT_FIELD(video_full_range_flag, "VUI video_full_range_flag"),
    JVT_FIELD(colour_primaries, "VUI colour_primaries"),
    JVT_FIELD(transfer_characteristics, "VUI transfer_characteristics"),
    JVT_FIELD(matrix_coefficients, "VUI matrix_coefficients"),
    JVT_FIELD(bit_rate_scale, "HRD bit_rate_scale"),
    JVT_FIELD(cpb_size_scale, "HRD cpb_size_scale"),
    JVT_FIELD(bit_rate_value_minus1, "HRD bit_rate_value_minus1; 0 with the size value: derived"),
    JVT_FIELD(cpb_size_value_minus1, "HRD cpb_size_value_minus1; 0 with the rate value: derived"),
};

#undef JVT_FIELD
#undef JVT_LEVEL_FIELD

// Returns the first entry of the table. There is no terminating entry, so a caller who wants to
// walk it needs the count; passing null for it is allowed when only the pointer matters. The
// entries are static and must not be freed.
const JVTLibParamField *JVTLibCompParamFields(int *count) {
  if (count != nullptr) *count = static_cast<int>(sizeof(kParamFields) / sizeof(kParamFields[0]));
  return kParamFields;
}

// Compares names one after another, exactly and with case, and returns the first match. A null or
// unknown name gives null, so the result has to be checked before it is used. A found entry can go
// straight to JVTLibCompFormatParamField.
const JVTLibParamField *JVTLibCompFindParamField(const char *name) {
  if (name == nullptr) return nullptr;
  for (const JVTLibParamField &f : kParamFields)
    if (strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

namespace {

// Prints one value from raw bytes. Each case copies into a local of the right type, because a cast
// pointer could break alignment or aliasing rules. The 8-bit types go through %d and %u and so
// appear as numbers, not characters. %g keeps six significant digits: 1.5 stays "1.5", but
// 1000000.0 becomes "1e+06", so the text need not give back the exact value.
void S_AppendElement(TextSink *sink, const unsigned char *at, JVTLibFieldType type) {
  switch (type) {
    case kFieldI8: { int8_t v; memcpy(&v, at, sizeof v); sink->Append("%d", v); break; }
    case kFieldU8: { uint8_t v; memcpy(&v, at, sizeof v); sink->Append("%u", v); break; }
    case kFieldI16: { int16_t v; memcpy(&v, at, sizeof v); sink->Append("%d", v); break; }
    case kFieldU16: { uint16_t v; memcpy(&v, at, sizeof v); sink->Append("%u", v); break; }
    case kFieldI32: { int32_t v; memcpy(&v, at, sizeof v); sink->Append("%d", v); break; }
    case kFieldU32: { uint32_t v; memcpy(&v, at, sizeof v); sink->Append("%u", v); break; }
    case kFieldF32: { float v; memcpy(&v, at, sizeof v); sink->Append("%g", v); break; }
    case kFieldF64: { double v; memcpy(&v, at, sizeof v); sink->Append("%g", v); break; }
    case kFieldText: {
      const char *v;
      // The member holds a pointer, so the pointer is copied and the string is read where it
      // lives. It must be null or point to a terminated string that is still alive. Null is
      // replaced because %s does not define it.
      memcpy(&v, at, sizeof v);
      sink->Append("%s", v != nullptr ? v : "(null)");
      break;
    }
  }
}

// Gives the distance between array elements in bytes. It must agree with the types in FieldTypeOf,
// or every element after the first would be read from the wrong place. Text uses sizeof, since
// pointer width depends on the platform.
size_t S_ElementSize(JVTLibFieldType type) {
  switch (type) {
    case kFieldI8: case kFieldU8: return 1;
    case kFieldI16: case kFieldU16: return 2;
    case kFieldI32: case kFieldU32: case kFieldF32: return 4;
    case kFieldF64: return 8;
    case kFieldText: return sizeof(const char *);
  }
  // Reached only by a tag that has no case above.
  return 1;
}

// Prints a whole member, with its elements separated by a comma and a space. Element i is read at
// offset + i * element size. The default rcBufferSettings come out as "0, 2, 2, 2, 0, 0, 0, 5",
// while a scalar has count 1 and gets no separator.
void S_AppendField(TextSink *sink, const jvtLibParams *params, const JVTLibParamField &field) {
  const unsigned char *base = reinterpret_cast<const unsigned char *>(params) + field.offset;
  for (int i = 0; i < field.count; i++) {
    if (i > 0) sink->Append(", ");
    S_AppendElement(sink, base + i * S_ElementSize(field.type), field.type);
  }
}

}  // namespace

// Formats one member's value, without its name. The buffer is made an empty string before the null
// checks, so a caller who ignores the return value of 0 still has valid text. With capacity 0 that
// write is skipped. The entry must describe jvtLibParams, since its offset is applied to params
// unchecked.
size_t JVTLibCompFormatParamField(const jvtLibParams *params, const JVTLibParamField *field, char *buffer,
                                  size_t capacity) {
  TextSink sink{buffer, capacity};
  if (capacity > 0) buffer[0] = 0;
  if (params == nullptr || field == nullptr) return 0;
  S_AppendField(&sink, params, *field);
  return sink.length;
}

// Writes one "name = value" line per table entry, in table order; after the defaults the first
// line is "width = 352". An array stays on a single line. Null params give an empty string and 0.
// Every text member is followed, so those that the defaults leave alone must be set before this
// call.
size_t JVTLibCompDescribeParams(const jvtLibParams *params, char *buffer, size_t capacity) {
  TextSink sink{buffer, capacity};
  if (capacity > 0) buffer[0] = 0;
  if (params == nullptr) return 0;
  for (const JVTLibParamField &f : kParamFields) {
    sink.Append("%s = ", f.name);
    S_AppendField(&sink, params, f);
    sink.Append("\n");
  }
  return sink.length;
}
