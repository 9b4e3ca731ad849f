// The option parser's "given" bookkeeping: one byte per option slot, 1 when
// the option text set that option. Presets, combos and usage settings write a
// field only while the slot of the option that sets it is 0, so an option
// given in the text always outlives them.
#pragma once

#include <cstdint>

// One slot per option that marks itself given, named after the option's name
// in the usage text (the code is in the comment).
enum GivenSlot : int {
  kGivenFileNames,  // the positional file names of the standalone form
  kGivenSize,       // the positional width and height
  kOpt_bps,                    // -20
  kOpt_fps,                    // -21
  kOpt_slc,                    // -34
  kOpt_slcCPU,                 // set only by presets
  kOpt_threads,                // -35
  kOpt_drop,                   // -36
  kOpt_total,                  // -70
  kOpt_fs,                     // -01
  kOpt_skip,                   // -11
  kOpt_crop,                   // -69
  kOpt_dhbfLayers,             // -118
  kOpt_dhbfQpMod,              // -119
  kOpt_numBframes,             // -06, -111
  kOpt_lfd,                    // -24
  kOpt_lfdQp,                  // -113
  kOpt_deblockPostProcessOn,   // -135
  kOpt_ditherPostProcessOn,    // -134
  kOpt_noLoopFiltB,            // -43
  kOpt_cabac,                  // -37
  kOpt_cq,                     // -38
  kOpt_spatialQuality,         // -110
  kOpt_qp,                     // -08
  kOpt_iq,                     // -27
  kOpt_pq,                     // -28
  kOpt_bq,                     // -29
  kOpt_qpc,                    // -63
  kOpt_idrIntervalInPictures,  // -22
  kOpt_ipixIntervalInPictures, // -23
  kOpt_idrIntervalInSecs,      // -75
  kOpt_ifrmIntervalInSecs,     // -76
  kOpt_fieldEncode,            // -150
  kOpt_alphaOrMonoEncode,      // -151
  kOpt_transform_8x8_mode_flag,          // -152
  kOpt_seq_scaling_matrix_present_flag,  // -156
  kOpt_profile_idc,            // -153
  kOpt_time,                   // -13
  kOpt_fast,                   // -33
  kOpt_force_scalar,           // -39
  kOpt_calPSNR,                // -61
  kOpt_lowComplexityDecode,    // -121
  kOpt_refMbsPerSec,           // -122
  kOpt_forcePerFrameTagFlag,   // -133
  kOpt_encThreading,           // -190
  kOpt_fastRd,                 // -67
  kOpt_realTime,               // -68
  kOpt_offline,                // -74
  kOpt_ZintSP,                 // -116
  kOpt_ZintSP2,                // -129
  kOpt_ZintMP,                 // -117
  kOpt_ZintMP2,                // -128
  kOpt_BrevantSP,              // -139
  kOpt_BrevantMP,              // -140
  kOpt_CaldraSP,               // -141
  kOpt_CaldraMP,               // -142
  kOpt_usage,                  // -101
  kOpt_printSettings,          // set only by presets
  kOpt_mvr,                    // -25
  kOpt_mvrRefine,              // -26
  kOpt_mvrMax,                 // -105
  kOpt_ref,                    // -32
  kOpt_intraDecision,          // -14
  kOpt_interDecision,          // -15
  kOpt_intraPruning,           // -16
  kOpt_interPruning,           // -17
  kOpt_codedPruning,           // -18
  kOpt_skipRemoval,            // -19
  kOpt_92,                     // -92
  kOpt_intra16x16Only,         // -41
  kOpt_intra4x4Only,           // -42
  kOpt_intra8x8Only,           // -93
  kOpt_inter8x8TransformOnly,  // -95
  kOpt_codeFlatIntraAs16x16,   // -91
  kOpt_forceIntraInPB,         // -48
  kOpt_forceInterInP,          // -49
  kOpt_forceInterInB,          // -50
  kOpt_noPSkipped,             // -51
  kOpt_noBSkipped,             // -52
  kOpt_noDirect,               // -53
  kOpt_noBSubMb,               // -54
  kOpt_onlySubMbIs8x8InP,      // -55
  kOpt_onlySubMbIs8x8InB,      // -56
  kOpt_interP16x16Only,        // -57
  kOpt_interB16x16Only,        // -58
  kOpt_noBiPredInB,            // -59
  kOpt_96,                     // -96
  kOpt_nMinMCostModesForRDOpt, // -60
  kOpt_useThisDirSpatialPredFlag,  // -44
  kOpt_dir8x8InferFlag,        // -47
  kOpt_lambdaLimit,            // -131
  kOpt_adjustSkipModeCost,     // -132
  kOpt_intraRefresh,           // -40
  kOpt_intraInterRdCostWeighting,  // -136
  kOpt_modMbQp,                // -64
  kOpt_frameAnalysisType,      // -102
  kOpt_precompOnly,            // -45
  kOpt_precompLookAhead,       // -46
  kOpt_precompLookBehind,      // -65
  kOpt_precompLookAheadInSecs, // -88
  kOpt_precompLookBehindInSecs,  // -77
  kOpt_precompDenseFieldFlag,  // -123
  kOpt_precompMotion,          // -66
  kOpt_precompMotionMasking,   // -71
  kOpt_precompFrameTypeSelection,  // -73
  kOpt_useNonRefP,             // -120
  kOpt_neloTemporalFilter,     // -171
  kOpt_neloTFOutputSharpen,    // -172
  kOpt_neloTFOutputDiffusion,  // -173
  kOpt_neloTFInputDiffusion,   // -174
  kOpt_diffusionFilter,        // -124
  kOpt_blurFilter,             // -127
  kOpt_frameMaskingMode,       // -125
  kOpt_precompPipeDepth,       // -126
  kOpt_rc,                     // -30
  kOpt_infGOP,                 // -31
  kOpt_rcMotionHint,           // -106
  kOpt_rcLinRegression,        // -108
  kOpt_rcExtraCareForSceneChange,  // -109
  kOpt_limitFrameSizeInBits,   // -103
  kOpt_allowFrameReencode,     // -115
  kOpt_mustFitBuffer,          // -138
  kOpt_cpbRcMode,              // -137
  kOpt_cpb,                    // -72
  kOpt_bufferModel,            // -90
  kOpt_leakageRateRunCpb,      // -181
  kOpt_cpbLeakageRate,         // -180
  kOpt_refLumaSadForQpAdjustment,  // -62
  kOpt_pass,                   // -10
  kOpt_allowSkipEncoding,      // -104
  kOpt_mpFasterEncode,         // -89
  kOpt_mpFrameSampling,        // -112
  kOpt_fasterSP,               // -160
  // Guards of two rate-control fields that no option sets; always 0 in a parse.
  kGivenRcDecisionDelay,
  kGivenIdrQpLimitFactor,
  kGivenSlotCount
};

typedef uint8_t GivenFlags[kGivenSlotCount];

// field = value unless the option of `slot` was given.
template <typename T, typename V>
inline void SetUnlessGiven(const uint8_t *given, int slot, T &field, V value) {
  if (!given[slot]) field = static_cast<T>(value);
}

// As SetUnlessGiven, and marks the slot given so that later presets and the
// usage settings keep the value.
template <typename T, typename V>
inline void SetAndMarkGiven(uint8_t *given, int slot, T &field, V value) {
  if (!given[slot]) {
    field = static_cast<T>(value);
    given[slot] = 1;
  }
}
