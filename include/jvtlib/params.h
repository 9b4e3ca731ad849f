// The encoder's parameter record and its defaults.
//
// A caller fills a jvtLibParams with JVTLibCompSetDefaultParams, lets the
// option parser (jvtlib/options.h) read an option text into it, and hands it to
// the encoder handle, which works on its own copy. JVTLibCompNew
// (jvtlib/encoder.h) completes the caller's record with the profile and level
// it chooses before anything is coded.
#pragma once

#include <cstddef>
#include <cstdint>

// Profile and level as the SPS carries them; lies inside jvtLibParams and is
// also handed around as a record of its own.
struct JVTLibProfileLevel {
  uint32_t levelMaxCpbBits;  // MaxCPB of the chosen level x 1000, in bits
  uint8_t profileCode;       // 'B', 'M', 'X', or profile_idc itself (100 gives 'd')
  uint8_t level_idc;         // 10 x level number; 11 also for level 1b
  uint8_t constraint_set0_flag;
  uint8_t constraint_set1_flag;
  uint8_t constraint_set2_flag;
  uint8_t constraint_set3_flag;
};

// Text fields point at strings owned by the caller; the library never frees
// them. Sizes in luma samples, rates in bits per second, intervals in pictures
// unless the name says seconds.
struct jvtLibParams {
  int16_t width;
  int16_t pictureHeight;  // height, or height / 2 with field coding
  int16_t height;
  uint8_t frame_cropping_flag;
  int16_t cropLeftDiv2;
  int16_t cropRightDiv2;
  int16_t cropTopDiv2;
  int16_t cropBottomDiv2;
  uint8_t profile_idc;
  JVTLibProfileLevel profileLevel;
  uint8_t minLevelIdc;             // 0 = no floor for the level choice
  uint8_t minLevelConstraintSet3;  // constraint_set3_flag that goes with minLevelIdc
  int32_t outputDataFormat;        // a JVTLibCompressedDataFormat code
  int32_t numberOfFramesToEncode;
  int32_t slices;
  int32_t slcCPU;
  uint32_t targetBitsPerSec;  // 0 = automatic data rate
  float framesPerSec;
  float levelFrameRate;
  float currentFrameRate;
  int32_t rcMotionHint;
  int32_t rcLinRegression;
  int32_t rcExtraCareForSceneChange;
  int32_t numFrmsInRcInterval;
  int32_t option92Flag;
  int32_t rcAuxWord1;
  int32_t rcAuxWord2;
  int32_t rcAuxWord3;
  int32_t rcAuxWord4;
  uint8_t numberOfCpbLeakageRates;  // at most kMaxCpbLeakageRates
  uint8_t leakageRateRunCpb;
  uint32_t cpbLeakageRateBits[8];
  uint32_t cpbLeakageRateWindowInMillisecs[8];
  double cpbSizeInSecOfPlaybackTime;  // > 0 turns buffer control on
  uint32_t cpbMaxSustainableTransmissionBandWidthInBitPerSec;
  int32_t moreFramesBeforeStart;
  int32_t moreFramesAfterEnd;
  int32_t limitGopSize;
  uint8_t cpbConformanceMode;
  uint8_t cpbRcMode;
  uint8_t bufferModel;
  uint8_t rcType;
  uint8_t infGOP;
  uint8_t captureQuality;
  int32_t numDelayFramesForRCdecision;
  float limitFactorForQpOfIdrInRC;
  int32_t realTimeRc;
  uint8_t qp;
  uint8_t iq;
  uint8_t pq;
  uint8_t bq;
  uint8_t dhbfLayers;
  uint8_t numBframes;
  uint8_t numNonRefFrames;
  uint8_t numberOfActiveRefIdx;
  uint8_t cabac;
  uint8_t calPSNR;
  int32_t mvRange;            // full samples
  int32_t mvRangeRefinement;  // full samples
  int32_t mvRangeMax;         // 0 = from the level
  int32_t maxSubMbRectSize;
  uint8_t lfdQp;
  uint8_t lfd;  // 0 standard, 1 disabled, 3 custom offsets
  int8_t alphaC0OffsetDiv2;
  int8_t betaOffsetDiv2;
  uint8_t skipRemoval;
  uint8_t intraDecision;
  uint8_t interDecision;
  uint8_t intraPruning;
  uint8_t interPruning;
  uint8_t codedPruning;
  uint8_t forceIntraInPB;
  uint8_t intraRefresh;
  uint8_t intra16x16Only;
  uint8_t codeFlatIntraAs16x16;
  uint8_t intra4x4Only;
  uint8_t intra8x8Only;
  uint8_t inter8x8TransformOnly;
  uint8_t forceInterInP;
  uint8_t forceInterInB;
  uint8_t tryPSkippedMode;
  uint8_t tryBSkippedMode;
  uint8_t tryDirectMode;
  uint8_t direct_spatial_mv_pred_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t tryBSubMode;
  uint8_t forbiddenPredModeInB;  // 255 none, 2 bi-prediction
  uint8_t onlySubMbIs8x8InP;
  uint8_t onlySubMbIs8x8InB;
  uint8_t interP16x16Only;
  uint8_t interB16x16Only;
  uint8_t nMinMCostModesForRDOpt;
  uint8_t modMbQp;
  uint8_t skipLoopFilterOnNonRef;
  uint8_t adjustSkipModeCost;
  uint16_t lambdaLimit;
  uint32_t ipixIntervalInPictures;  // kNoKeyInterval = none
  uint32_t idrIntervalInPictures;   // kNoKeyInterval = none
  float ifrmIntervalInSecs;
  float idrIntervalInSecs;
  uint8_t frameAnalysisType;
  uint8_t precompOnly;
  uint8_t precompLookAhead;
  uint8_t precompExtraLookBehind;
  uint8_t precompPipeDepth;
  uint8_t precompMotion;
  uint8_t precompMotionMasking;
  uint8_t useNonRefP;
  uint8_t precompFrameTypeSelection;
  uint8_t blurFilterIterations;
  uint16_t blurFilterStrength;  // 0 off, 10 least, 2048 most
  int16_t maxShiftOfIdrAndI;
  uint8_t neloTemporalFilter;
  uint8_t neloTFOutputSharpen;
  uint8_t neloTFOutputDiffusion;
  uint8_t neloTFInputDiffusion;
  uint8_t useFasterSP;
  int32_t encThreading;
  uint8_t precompDenseFieldFlag;
  uint8_t threadedInput;
  uint8_t precompLowDelay;
  const char *mpcFileName;
  uint8_t maxPasses;
  uint8_t mpFasterEncode;
  uint8_t numberOfThreads;
  uint8_t forceScalar;
  uint8_t realTimeUsageFlag;
  uint8_t timing;
  uint8_t fieldEncode;  // 0 frames, 1 top field first, 2 bottom field first
  uint8_t alphaOrMonoEncode;
  uint8_t transform_8x8_mode_flag;
  uint8_t seq_scaling_matrix_present_flag;
  uint8_t allowSkipEncoding;
  int32_t dropCycle;
  int16_t frameSkipBetweenCodedFrames;
  int32_t nFramesToSkipB4Encode;
  int16_t refLumaSadForQpAdjustment;  // -1 off
  int16_t chroma_qp_index_offset;
  uint32_t limitFrameSizeInBits;
  int32_t rcBufferSettings[8];
  const char *infileName;
  const char *outfileName;
  const char *encoderTraceFileName;
  int32_t rcModelSettings[6];
  uint8_t multipassCacheInLibrary;
  uint8_t diffusionFilter;
  uint8_t usage;  // a JVTLibUsage value
  int32_t rcRealTimeSettings[3];
  int32_t mpFrameSampling;
  uint16_t spatialQuality;  // 0..1023
  uint8_t printSettings;
  uint8_t allowFrameReencode;
  uint8_t mustFitBuffer;
  uint8_t dhbfQpMod;
  uint8_t lowComplexityDecode;
  uint8_t ditherPostProcessOn;
  uint8_t deblockPostProcessOn;
  uint8_t forcePerFrameTagFlag;
  int32_t refMbsPerSec;
  uint8_t frameMaskingMode;
  uint8_t intraRdCostWeight;
  uint8_t interRdCostWeight;
  uint8_t alphaChannelEncoder;
  uint8_t option96Flag;
  uint8_t option191Value;
  uint8_t option192Value;
  uint8_t option193Value;
  // The video usability values the SPS carries when option92Flag asks for
  // the VUI and the buffering-period SEI (H.264 Annex E meanings).
  uint8_t aspect_ratio_idc;
  uint16_t sar_width;
  uint16_t sar_height;
  uint8_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  // The HRD's rate and buffer: (value + 1) << (6 + bit_rate_scale) bits a
  // second and (value + 1) << (4 + cpb_size_scale) bits. Both values 0: the
  // encoder derives them from the target rate and the level's buffer.
  uint8_t bit_rate_scale;
  uint8_t cpb_size_scale;
  uint32_t bit_rate_value_minus1;
  uint32_t cpb_size_value_minus1;
};

enum JVTLibUsage : uint8_t {
  kUsageNone = 0,
  kUsageVenku = 1,
  kUsageBroadcasting = 2,
  kUsageCapture = 3,
  kUsageSinglePass = 4,
  kUsageMultiPass = 5,
  kUsageZintSinglePass = 6,
};

constexpr uint32_t kNoKeyInterval = 0x800000;
constexpr int kMaxCpbLeakageRates = 8;
constexpr int kMaxNumSlicesForVenku = 8;
constexpr uint8_t kJVTLibRcTypePictureBasedQCRC = 2;

// The per-frame options that the component layer hands to the encoder with
// every source frame. The slice lists (the far end's received, skipped and
// duplicate slices, video chat) name each slice by its first macroblock.
struct FrameRateRecord {
  uint32_t presentationTime;
  float framesPerSec;
  uint32_t forceKeyFrame;  // nonzero: the frame is coded as a key (IDR) picture
  uint32_t compressValue;  // frame flags: nonzero asks the next P picture to be coded intra
  uint32_t receivedSliceCount;
  uint16_t receivedSlices[kMaxNumSlicesForVenku];
  uint32_t skippedSliceCount;
  uint16_t skippedSlices[kMaxNumSlicesForVenku];
  uint32_t duplicateSliceCount;
  uint16_t duplicateSlices[kMaxNumSlicesForVenku];
  uint16_t coreValue;
};

// The rate-control interval from the key-frame interval, in the ordinary and
// in the real-time form.
void SetRcIntervalFromKeyFrameInterval(jvtLibParams *params);
void SetRcIntervalFromKeyFrameInterval_RealTime(jvtLibParams *params);
// Ends every preset of the component's usages; it changes nothing.
void JVTLibCompPresetNoOp();
// The QP of a spatial quality (0..1023); anchors a, b, c, d are the QPs at
// qualities 1023, 768, 512 and 0.
int SpatialQualityToQp(int quality, int a, int b, int c, int d);

// -50 for a null record; else 0 with every field that has a default set to it.
// pictureHeight, the crop values, constraint_set3_flag, minLevelIdc,
// minLevelConstraintSet3, numFrmsInRcInterval, the three file names and
// rcModelSettings[2], [3], [5] keep their contents.
int JVTLibCompSetDefaultParams(jvtLibParams *params);

// -50 for a null record; else 0 after setting the presentation time to 0, the
// rate to 30.0, the three slice counts and coreValue to 0.
int JVTLibCompSetDefaultFrameRate(FrameRateRecord *record);

// One line "name = value" per field of the record, in declaration order, for
// settings reports and record comparisons. Writes at most capacity bytes
// (always terminated when capacity > 0) and returns the length the whole text
// needs, as snprintf does.
size_t JVTLibCompDescribeParams(const jvtLibParams *params, char *buffer, size_t capacity);

// What the description and the usage text know about each field.
enum JVTLibFieldType : uint8_t { kFieldI8, kFieldU8, kFieldI16, kFieldU16, kFieldI32, kFieldU32, kFieldF32, kFieldF64, kFieldText };

struct JVTLibParamField {
  const char *name;
  size_t offset;
  JVTLibFieldType type;
  int count;  // elements of an array field, 1 otherwise
  const char *meaning;
};

// The field table, in declaration order; *count receives its length.
const JVTLibParamField *JVTLibCompParamFields(int *count);
// The entry of a field by name, or null.
const JVTLibParamField *JVTLibCompFindParamField(const char *name);
// Formats one field's value ("1, 2, 3" for arrays, "(null)" for an unset text).
size_t JVTLibCompFormatParamField(const jvtLibParams *params, const JVTLibParamField *field, char *buffer,
                                  size_t capacity);
