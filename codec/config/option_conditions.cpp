// Options that act only with another setting, and values that are taken but
// select nothing of their own. One table serves the usage text (when the
// option acts) and the notes of a parse whose final settings leave a given
// option nothing to act on.
#include <cstdio>
#include <cstring>

#include "codec/config/option_table.h"
#include "codec/config/profile_level.h"

namespace {

// Whether the rate control that keeps a buffer runs: the single-pass
// controllers 2 and 32, or multipass.
bool S_BufferControlled(const jvtLibParams &p) { return p.rcType == 2 || p.rcType == 32 || p.maxPasses > 0; }
// Looks at the size alone: "-72" with 0 seconds counts as no buffer whatever its bit rate says.
bool S_HasBuffer(const jvtLibParams &p) { return p.cpbSizeInSecOfPlaybackTime > 0; }
// Whether a picture rate control runs: a type and a bit rate to aim at.
bool S_RateControlled(const jvtLibParams &p) { return p.rcType != 0 && p.targetBitsPerSec > 0; }
// Whether the first or the second generation of the rate control runs (-30 1
// or 32): the single-pass controller of -30 2 reads less of the record.
bool S_TwoGenerationRc(const jvtLibParams &p) { return S_RateControlled(p) && ((p.rcType & 1) || p.rcType == 32); }
// A pass count of 1 is already multipass here; only "-10 0", or no count set by anything else,
// leaves the run in single pass.
bool S_Multipass(const jvtLibParams &p) { return p.maxPasses > 0; }
// Whether a multipass run has a rate to meet: its passes after the first aim
// at -20 whatever -30 says (which sets only the first pass's rate control);
// with -20 0 they keep the QPs.
bool S_MultipassRate(const jvtLibParams &p) { return p.maxPasses > 0 && p.targetBitsPerSec > 0; }
// Whether anything reads the precompressor's analysis: the frame QP masking,
// the variable frame types, the picture-based controller and multipass.
bool S_PrecompRead(const jvtLibParams &p) {
  // One reader is enough. The comparison with 0 matters for -62, whose row accepts -1: both -1 and
  // 0 mean that the frame QP masking does not read the analysis. The third test is the notes' -30
  // 2.
  return p.refLumaSadForQpAdjustment > 0 || p.precompFrameTypeSelection > 0 ||
         p.rcType == kJVTLibRcTypePictureBasedQCRC || p.maxPasses > 0;
}
// Whether the motion masking of the precompressor reaches the frame QP.
bool S_MotionMasking(const jvtLibParams &p) {
  // Both switches must be on, and then something must read the analysis. With -66 1 and -71 1 but
  // no reader this is false, so a given -71 gets its note although both of its own settings are
  // right.
  return p.precompMotion > 0 && p.precompMotionMasking > 0 && S_PrecompRead(p);
}
// Whether the multipass buffer control runs: it needs the frame QP masking
// (-62) besides a rate and a buffer.
bool S_MultipassBufferControl(const jvtLibParams &p) {
  // Adds the buffer and the masking to S_MultipassRate, which already covers the pass count and
  // the bit rate. Two passes at 1000000 bits per second with a 2 second buffer but -62 0 give
  // false. Entries use it in both directions: -137, -90 and -180 need this control, while -112 has
  // no effect when it runs.
  return S_MultipassRate(p) && S_HasBuffer(p) && p.refLumaSadForQpAdjustment > 0;
}
// Each side is rounded up to whole macroblocks of 16 samples before multiplying. 1920 by 1080
// gives 1935 / 16 = 120 across and 1095 / 16 = 68 down, so 8160. The -34 entry compares the slice
// count with this number and its note prints it, so both must keep using the same function.
int32_t S_FrameMbs(const jvtLibParams &p) {
  return ((int32_t(p.width) + 15) / 16) * ((int32_t(p.pictureHeight) + 15) / 16);
}

// What the entry's note needs: the record, the flags and the context's
// look-behind are all final.
using Unmet = bool (*)(const jvtLibParams &p, const uint8_t *given);

// Shared by the entries of -46, -88 and -66, which all test S_PrecompRead; a new reader added
// there must be named here too. As with every note, the text follows the option's code, value and
// name in one sentence, so it starts with a verb in lower case and carries no newline.
const char *const kNoPrecompReader =
    "has no effect here: the precompressor's analysis is read only by -62 above 0 (frame QP masking), -73 1, "
    "-30 2 and multipass (-10 1 or more)";
// Goes with the -71 entry, whose test is S_MotionMasking. It names the switches as well as the
// readers because any one of them missing brings up the note.
const char *const kNoMotionMasking =
    "has no effect here: it feeds the motion masking, which acts only with -66 1, -71 1 and a reader of the "
    "analysis (-62 above 0, -30 2 or multipass)";
// Shared by -65 and -77. It explains both ways their test can come true: the masking does not run,
// or it runs but precompExtraLookBehind ended at 0.
const char *const kNoLookBehind =
    "has no effect here: it lengthens the motion masking's look-behind beyond the B pictures between reference "
    "pictures (-06), and the masking acts only with -66 1, -71 1 and a reader of the analysis (-62 above 0, -30 2 "
    "or multipass)";
// Lists the four settings that S_MultipassBufferControl checks, so the two have to change
// together. The -90 and -180 entries have texts of their own because they depend on more than this
// control.
const char *const kNoBufferControl =
    "has no effect without the multipass buffer control: multipass (-10 1 or more) with a bit rate (-20), -62 (above "
    "0) and a buffer (-72)";

}  // namespace

// An entry holds the option's code, its slot, the usage text, the test, the note and, for -23, a
// closing flag that drops the value from the note. The test returns true when the given option has
// nothing to act on, the reverse of what the usage text describes. "-103 5" without -30 makes
// S_RateControlled false, the test true, and the note is printed. A null test means no note at
// all, as for -91 and -126. Code and slot must name the same option, since the lookup goes by code
// and the notes by slot. Notes come out in table order.
const OptionCondition kOptionConditions[] = {
    {"-20", kOpt_bps,
     "acts with rate control (-30 1, 2 or 32, or a -101 usage), in multipass (-10) and as the HRD bit rate of -92's "
     "VUI",
     [](const jvtLibParams &p, const uint8_t *) { return p.rcType == 0 && p.maxPasses == 0 && p.option92Flag == 0; },
     "has no effect without -30 (rate control), -10 (multipass) or -92 (VUI): in a single pass at fixed QPs "
     "nothing reads the bit rate"},
    {"-21", kOpt_fps,
     "the stream carries no frame rate: it sets the level's macroblock rate, the intervals in seconds and the rate "
     "control's bits per picture; 0 = none (the level as for 30)",
     [](const jvtLibParams &p, const uint8_t *) { return p.framesPerSec == 0; },
     "means no frame rate: the level is chosen as for 30 frames per second, and intervals in seconds and rate "
     "control have no rate to work from"},
    {"-38", kOpt_cq,
     "0 acts with -30 1 and -31, on the I pictures after the first (-22), where the I QP it lowers by 2 stays above "
     "the least I QP of the bit rate's class (a low bit rate)",
     [](const jvtLibParams &p, const uint8_t *) { return !((p.rcType & 1) && p.infGOP) || p.captureQuality != 0; },
     "has no effect here: only -30 1 with -31 reads it, and of its values only 0 (poor capture) changes a stream, "
     "on the I pictures after the first"},
    {"-110", kOpt_spatialQuality, "acts with a -101 usage and neither -20 nor -30 (automatic data rate)",
     [](const jvtLibParams &p, const uint8_t *given) { return !given[kOpt_usage] || p.rcType != 0; },
     "has no effect without -101 in automatic data rate (no -20, no -30): the QP comes from -08 otherwise"},
    {"-119", kOpt_dhbfQpMod, "acts with -62 above 0, on B pictures by their layer",
     [](const jvtLibParams &p, const uint8_t *) { return p.refLumaSadForQpAdjustment <= 0; },
     "has no effect without -62 (above 0): the QP step by layer is part of the frame QP masking that -62 turns on"},
    {"-121", kOpt_lowComplexityDecode,
     "acts in multipass (-10 1 or more), or with -62 above 0, -46, -66 1 and -71 1: it lowers the masking "
     "complexity of pictures whose motion is at least their texture, and multipass models the decode time",
     [](const jvtLibParams &p, const uint8_t *) {
       // Not the same as S_MotionMasking: this one also wants a look-ahead above 0 and leaves the
       // reader out, because the return below tests -62 itself.
       const bool motionMasking = p.precompMotion > 0 && p.precompMotionMasking > 0 && p.precompLookAhead > 0;
       // Two separate ways to act, and the note needs both to be closed. Multipass is enough
       // alone. In single pass, -62 1 with -66 1 and -71 1 still brings the note while
       // precompLookAhead is 0.
       return !S_Multipass(p) && !(p.refLumaSadForQpAdjustment > 0 && motionMasking);
     },
     "has no effect without multipass (-10 1 or more) or the motion masking (-62 above 0, -46, -66 1, -71 1): "
     "only the masking complexity and the multipass decode-time model read it"},
    {"-122", kOpt_refMbsPerSec,
     "no effect: the decode-time restriction starts at level 0 without a target whatever the rate",
     [](const jvtLibParams &, const uint8_t *) { return true; },
     "changes no stream: the decode-time restriction of -121 starts at level 0 without a target whatever the rate"},
    {"-26", kOpt_mvrRefine, "acts with -15 2 to 5 (the full-search window)",
     [](const jvtLibParams &p, const uint8_t *) { return p.interDecision < 2 || p.interDecision > 5; },
     "has no effect without -15 2, 3, 4 or 5: only the full search sizes its window by it"},
    {"-19", kOpt_skipRemoval, "acts with -18 2, on a skip whose distortion is too high",
     [](const jvtLibParams &p, const uint8_t *) { return p.codedPruning != 2; },
     "has no effect without -18 2: it removes only the skips that the early exit after skip finds too distorted"},
    {"-91", kOpt_codeFlatIntraAs16x16, "acts only on flat macroblocks that would be coded intra NxN", nullptr,
     nullptr},
    {"-137", kOpt_cpbRcMode,
     "acts in multipass (-10 1 or more) with a bit rate (-20), -62 above 0 and -72, once a pass leaves the buffer "
     "underflowing (a tight buffer)",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MultipassBufferControl(p); }, kNoBufferControl},
    {"-90", kOpt_bufferModel,
     "acts with -72 and -30 2 or -30 32, or in multipass with a bit rate (-20) and -62 above 0, where the buffer "
     "underflows (a tight buffer)",
     [](const jvtLibParams &p, const uint8_t *) {
       // The buffer is required first, then any one controller that keeps it. A 1 second buffer
       // with -30 1 in single pass passes the first test but has no such controller, so the note
       // is given; with -30 32 it is not.
       return !S_HasBuffer(p) || !(p.rcType == 2 || p.rcType == 32 || S_MultipassBufferControl(p));
     },
     "has no effect without a buffer (-72) that -30 2, -30 32 or the multipass buffer control (a bit rate and "
     "-62 above 0) controls"},
    {"-180", kOpt_cpbLeakageRate,
     "acts with -181 1 in multipass (-10 1 or more) with a bit rate (-20), -62 above 0 and -72, where the buffer "
     "underflows",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MultipassBufferControl(p) || !p.leakageRateRunCpb; },
     "has no effect without -181 1 and the multipass buffer control: multipass (-10 1 or more) with a bit rate (-20), "
     "-62 (above 0) and a buffer (-72)"},
    {"-115", kOpt_allowFrameReencode, "acts with -138 1, -121 1 or -30 2 (which re-encode a picture that misses)",
     [](const jvtLibParams &p, const uint8_t *) {
       // Any one of the three is enough to keep the note away. mustFitBuffer is taken from the
       // final record, so it counts here even when the parse set it and not the text.
       return !p.mustFitBuffer && !p.lowComplexityDecode && p.rcType != kJVTLibRcTypePictureBasedQCRC;
     },
     "has no effect without -138 1, -121 1 or -30 2: only their checks ask for a picture to be coded again"},
    {"-104", kOpt_allowSkipEncoding,
     "in multipass (-10 1 or more) with a bit rate (-20), a pass does not code again the pictures it keeps from the "
     "pass before (the non-reference ones of -112 1's reference-only passes, the groups a buffer-control pass "
     "leaves): it saves coding time",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MultipassRate(p); },
     "has no effect without multipass (-10 1 or more) with a bit rate (-20): with -20 0 the passes keep the QPs"},
    {"-112", kOpt_mpFrameSampling,
     "acts in multipass (-10 1 or more) with a bit rate (-20) and without its buffer control (-62 with -72): after a "
     "pass within 10 to 36 % of the rate, the next one codes only the reference pictures",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MultipassRate(p) || S_MultipassBufferControl(p); },
     "has no effect without multipass (-10 1 or more) with a bit rate (-20), or with the buffer control of -62 and "
     "-72: with -20 0 the passes keep the QPs, and the buffer control plans its passes itself"},
    {"-106", kOpt_rcMotionHint,
     "acts with -30 1 or -30 32: the motion of the pictures to come moves the P QP and the bits of an interval",
     [](const jvtLibParams &p, const uint8_t *) { return !S_TwoGenerationRc(p); },
     "has no effect without -30 1 or -30 32 (with -20 above 0): only those rate controls read the motion hint"},
    {"-108", kOpt_rcLinRegression, "acts with -30 1, from the fourth P picture on",
     [](const jvtLibParams &p, const uint8_t *) { return !(S_RateControlled(p) && (p.rcType & 1)); },
     "has no effect without -30 1 (with -20 above 0): only that rate control fits its P and B QPs by regression"},
    {"-109", kOpt_rcExtraCareForSceneChange,
     "acts around the scene changes that the precompressor (-46) finds, with -30 1 or -30 32, or with -30 2 and "
     "-06 1 on a P picture before a scene change: content without a scene change codes as without it",
     [](const jvtLibParams &p, const uint8_t *) {
       // The controllers of -30 1 and 32 count with any number of B pictures, the one of -30 2
       // only with exactly one, and all of them need a bit rate above 0.
       const bool reads = S_TwoGenerationRc(p) || (S_RateControlled(p) && p.rcType == 2 && p.numBframes == 1);
       // A reader without look-ahead has no scene changes to react to, so both are required. With
       // a bit rate, -30 2 and -46 10, the note appears at -06 2 and stays away at -06 1.
       return !reads || p.precompLookAhead == 0;
     },
     "has no effect without the precompressor (-46), which finds the scene changes, and a rate control that reads "
     "it: -30 1 or -30 32, or -30 2 with -06 1 (with -20 above 0)"},
    {"-103", kOpt_limitFrameSizeInBits,
     "acts with rate control (-30 1, 2 or 32): a picture over N pictures' worth of the rate has its QP raised",
     [](const jvtLibParams &p, const uint8_t *) { return !S_RateControlled(p); },
     "has no effect without rate control (-30 1, 2 or 32 with -20 above 0): the limit is N pictures' worth of the "
     "rate"},
    {"-31", kOpt_infGOP,
     "acts with -30 1 or -30 32 (with -30 2 it only holds the first picture's frame rate, which a constant frame "
     "rate never changes); with -30 32 where an interval's P or B pictures run out before the next I picture",
     [](const jvtLibParams &p, const uint8_t *) { return !S_TwoGenerationRc(p); },
     "has no effect without -30 1 or -30 32 (with -20 above 0): -30 2 reads it only to hold the first picture's "
     "frame rate, which a constant frame rate never changes"},
    {"-138", kOpt_mustFitBuffer,
     "acts with -72 and -30 32 or multipass (-10 1 or more), where a picture would underflow the buffer (a tight "
     "buffer): the picture is coded again at a higher QP; -30 2 with -72 sets it itself",
     [](const jvtLibParams &p, const uint8_t *) {
       // The parse sets it for -30 2 with a buffer in single pass.
       const bool setAlready = p.rcType == 2 && p.maxPasses == 0;
       // Three grounds for the note: no buffer, a setting the parse makes anyway, or nothing that
       // keeps the buffer. With a 2 second buffer and a bit rate, -30 32 gives no note in single
       // pass while -30 1 does. -30 2 is noted in single pass but not with -10 1, where setAlready
       // is false and multipass keeps the buffer.
       return !S_HasBuffer(p) || setAlready || !(S_Multipass(p) || (S_RateControlled(p) && p.rcType == 32));
     },
     "has no effect without a buffer (-72) that -30 32 or multipass (-10 1 or more) keeps; with -30 2 and -72 every "
     "picture must fit the buffer already"},
    {"-89", kOpt_mpFasterEncode,
     "acts in multipass (-10 1 or more) with a rate (-20 above 0), on the passes after a fast one while the file "
     "size is off the rate: a run whose passes meet the rate soon may code as without it",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MultipassRate(p); },
     "has no effect without multipass (-10 1 or more) and a rate (-20 above 0): only passes that aim at a rate "
     "keep the faster options"},
    {"-132", kOpt_adjustSkipModeCost,
     "8 codes as 0; 1 acts where the lambda is above 50 (QP 31 and above, in non-reference pictures 28 and above) "
     "and with -160 also on static areas",
     [](const jvtLibParams &p, const uint8_t *) { return p.adjustSkipModeCost == 8; },
     "codes as -132 0: of its values only 1 (the skip cost from the lambda) changes the decision"},
    {"-113", kOpt_lfdQp, nullptr,
     [](const jvtLibParams &p, const uint8_t *) { return p.lfd != 2 && p.lfd != 3; },
     "has no effect without -24 2 or 3: with -24 0 every picture is deblocked, with -24 1 none"},
    {"-127", kOpt_blurFilter,
     "a blur run moves a sample by strength/32768 of each neighbour's difference, rounded: 10 moves only a sample "
     "about 200 levels from all eight neighbours, 20 one about 100 levels from them",
     [](const jvtLibParams &p, const uint8_t *) {
       // In multipass a strength of 0 with runs lets the encoder choose one.
       const bool automatic = S_Multipass(p) && p.blurFilterStrength == 0 && p.blurFilterIterations > 0;
       // The automatic case has to be taken out first, since its strength of 0 would otherwise
       // fall under the limit of 10. "-127 0 3" is quiet in multipass and noted in single pass;
       // "-127 20 0" is noted in both because it has no runs.
       return !automatic && (p.blurFilterStrength < 10 || p.blurFilterIterations == 0);
     },
     "blurs nothing: a strength below 10 or no runs is off"},
    {"-72", kOpt_cpb,
     "sets the level's buffer; the buffer control acts with -30 2, -30 32 or multipass",
     [](const jvtLibParams &p, const uint8_t *) { return p.rcType != 0 && !S_BufferControlled(p); },
     "sets only the level's buffer size with -30 1: that rate control keeps no buffer (-30 2, -30 32 and "
     "multipass do)"},
    {"-17", kOpt_interPruning, "2 codes as 0: only 4 changes the search",
     [](const jvtLibParams &p, const uint8_t *) { return p.interPruning == 2; },
     "codes as -17 0: of its values only 4 (try 8x8 first) changes the search"},
    {"-18", kOpt_codedPruning, "1 codes as 0: only 2 changes the decision",
     [](const jvtLibParams &p, const uint8_t *) { return p.codedPruning == 1; },
     "codes as -18 0: of its values only 2 (early exit after skip) changes the decision"},
    {"-131", kOpt_lambdaLimit, "-1 and everything above 65535 mean 65535, no limit",
     [](const jvtLibParams &p, const uint8_t *) { return p.lambdaLimit == 65535; },
     "is the largest (-1 and every value above 65535 give it): lambda has no limit, as without -131"},
    // The precompressor: its analysis reaches the stream only through its
    // readers.
    {"-46", kOpt_precompLookAhead, "acts with a reader of the analysis (-62 above 0, -73 1, -30 2, multipass)",
     [](const jvtLibParams &p, const uint8_t *) { return !S_PrecompRead(p); }, kNoPrecompReader},
    {"-88", kOpt_precompLookAheadInSecs, "acts as -46 does",
     [](const jvtLibParams &p, const uint8_t *) { return !S_PrecompRead(p); }, kNoPrecompReader},
    {"-66", kOpt_precompMotion, "acts with a reader of the analysis (-62 above 0, -73 1, -30 2, multipass)",
     [](const jvtLibParams &p, const uint8_t *) { return !S_PrecompRead(p); }, kNoPrecompReader},
    {"-123", kOpt_precompDenseFieldFlag,
     "1 every macroblock, 0 every fourth, for the faster motion analysis: acts with -160 (not with -130) and a "
     "reader of its motion costs: the motion masking (-66 1, -71 1 with -62 above 0, -30 2 or multipass), the "
     "layers of -118, the IDR shifts of -73 or the analysis of -102 1",
     [](const jvtLibParams &p, const uint8_t *) {
       // Any one consumer of the motion costs is enough. The shift limit may be negative in its
       // row, and only a value above 0 counts as a consumer here.
       const bool read = S_MotionMasking(p) || p.dhbfLayers > 0 || p.maxShiftOfIdrAndI > 0 || p.frameAnalysisType == 1;
       // precompMotion is tested on its own because the layers, the IDR shifts and the frame
       // analysis do not imply it. With -160 and -118 2 active, -66 1 keeps the note away and -66
       // 0 brings it.
       return !FasterModeDecision(&p) || p.precompMotion == 0 || !read;
     },
     "has no effect without -160 (and its SSE2 kernels: not with -130), -66 1 and a reader of the motion costs "
     "(-71 1 with -62 above 0, -30 2 or multipass; -118; -73 with IDR shifts; -102 1): only the faster motion "
     "analysis picks its macroblocks by it"},
    {"-71", kOpt_precompMotionMasking, "acts with -66 1 and -62 above 0, -30 2 or multipass",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MotionMasking(p); }, kNoMotionMasking},
    {"-65", kOpt_precompLookBehind,
     "acts with -71 1 (motion masking) and more frames than the B pictures between reference pictures (-06), where "
     "the motion rises: the past it adds caps the motion estimate",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MotionMasking(p) || p.precompExtraLookBehind == 0; },
     kNoLookBehind},
    {"-77", kOpt_precompLookBehindInSecs, "acts as -65 does",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MotionMasking(p) || p.precompExtraLookBehind == 0; },
     kNoLookBehind},
    {"-125", kOpt_frameMaskingMode, "no effect: the multipass frame table keeps it and no decision reads it",
     [](const jvtLibParams &, const uint8_t *) { return true; },
     "changes no stream: the multipass frame table keeps it, and no decision reads it"},
    {"-126", kOpt_precompPipeDepth, "spreads the work over threads; the stream stays the same", nullptr, nullptr},
    {"-160", kOpt_fasterSP, "needs the SSE2 kernels: with -130 the default path codes",
     // -130 has set the SSE2 level to 0 by the end of the parse.
     [](const jvtLibParams &p, const uint8_t *) { return p.useFasterSP && !FasterModeDecision(&p); },
     "has no effect with -130 (-dontUseSSE2): the faster path needs the SSE2 kernels, and the encoder clears it "
     "without them"},
    {"-40", kOpt_intraRefresh, nullptr,
     [](const jvtLibParams &p, const uint8_t *) { return p.intraRefresh == 2 && p.slices <= 1; },
     "codes as -40 1: with one slice the refresh per slice is the refresh per frame (-34 sets more slices)"},
    // Field coding keeps only the IDR interval in pictures (as 2 + 4k).
    {"-23", kOpt_ipixIntervalInPictures, "frame coding only: with field coding (-150) I pictures come only at the IDR "
                                         "pictures -22 places",
     [](const jvtLibParams &p, const uint8_t *) { return p.fieldEncode != 0; },
     "has no effect with field coding (-150): a field stream has I pictures only at the IDR pictures -22 places",
     true},
    {"-75", kOpt_idrIntervalInSecs, "frame coding only: with field coding (-150) -22 sets the IDR interval",
     [](const jvtLibParams &p, const uint8_t *) { return p.fieldEncode != 0; },
     "has no effect with field coding (-150): there the IDR interval is -22's (62 frames when not given)"},
    {"-34", kOpt_slc, "at most one slice a macroblock",
     [](const jvtLibParams &p, const uint8_t *) { return p.slices > S_FrameMbs(p); }, nullptr},
};

// Follows the table by itself when an entry is added or removed.
const int kOptionConditionCount = static_cast<int>(sizeof(kOptionConditions) / sizeof(kOptionConditions[0]));

// Compares the numeric code exactly, so a long name such as "-cpb" finds nothing. The result
// points into the constant table and needs no release. Many options have no entry, so a caller
// must be ready for a null result.
const OptionCondition *FindOptionCondition(const char *code) {
  for (const OptionCondition &condition : kOptionConditions)
    if (strcmp(condition.code, code) == 0) return &condition;
  return nullptr;
}

// Meant for the end of a parse, once presets and derived settings are in the record: a test run
// earlier could judge a value that still changes. It goes by textGiven and not by given, because
// SetAndMarkGiven also marks slots in the latter for values the user never typed. There is no
// status to return, so a note does not refuse the options.
void NoteOptionsWithoutEffect(ParseContext &c) {
  const jvtLibParams &p = *c.p;
  for (const OptionCondition &condition : kOptionConditions) {
    // The order of the three checks matters: entries without a test must drop out before the
    // pointer is called, and the test is worth running only for an option that was given.
    if (condition.unmet == nullptr || !c.textGiven[condition.slot] || !condition.unmet(p, c.textGiven)) continue;
    // The row is used below without a null check, so every code in the conditions table that has a
    // test needs a row in the option tables, and that row needs a long name for the message.
    const OptionRow *row = FindOptionRow(condition.code);
    // The option as the final record holds it: "-119 2 (-dhbfQpMod)".
    char value[64] = "";
    // A value is shown only if the row describes one and the entry does not say that the parse
    // replaced it, as for -23, where the record would show a number the user did not type. An
    // option with several values shows just the field its row names: for -72 that is the buffer
    // size in seconds.
    const JVTLibParamField *field =
        row->values[0] != 0 && !condition.valueReplaced ? JVTLibCompFindParamField(row->field) : nullptr;
    if (field != nullptr) {
      // The blank is part of the value text, so a message without a value has no double space
      // between code and name. The formatter starts one character in and gets one byte less of the
      // buffer.
      value[0] = ' ';
      JVTLibCompFormatParamField(c.p, field, value + 1, sizeof value - 1);
    }
    // The -34 note contains numbers worked out from the picture size, so it cannot be a fixed
    // text, and its entry holds a null note. A 64 by 48 picture has 4 * 3 = 12 macroblocks: 20
    // slices exceed that, and the message says that the stream has 12.
    if (condition.slot == kOpt_slc) {
      c.Note("%s%s (%s): the picture has %d macroblocks, so the stream has %d slices, one a macroblock\n",
             condition.code, value, row->name, S_FrameMbs(p), S_FrameMbs(p));
      // Keeps the null note of this entry from reaching the general message below, which prints it
      // as a string.
      continue;
    }
    c.Note("%s%s (%s) %s\n", condition.code, value, row->name, condition.note);
  }
  // -118 replaces -06: say which one stands when both are given.
  if (c.textGiven[kOpt_dhbfLayers] && c.textGiven[kOpt_numBframes]) {
    // Handled outside the table because it depends on two given options at once. numBframes comes
    // from the final record, so the first message gives the count that the layers led to, and the
    // second the one that -06 keeps.
    if (p.dhbfLayers > 0)
      c.Note("-118 %d (-dhbfLayers) replaces -06 (-numBframes): %d B picture%s between reference pictures\n",
             p.dhbfLayers, p.numBframes, p.numBframes == 1 ? "" : "s");
    else
      c.Note("-06 %d (-numBframes) stands: -118 0 (-dhbfLayers) sets no layers\n", p.numBframes);
  }
}
