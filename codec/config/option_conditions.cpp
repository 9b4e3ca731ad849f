// Options that act only with another setting, and values that are taken but
// select nothing of their own. One table serves the usage text (when the
// option acts) and the notes of a parse whose final settings leave a given
// option nothing to act on.
#include <cstdio>
#include <cstring>

#include "codec/config/option_table.h"

namespace {

// Whether the rate control that keeps a buffer runs: the single-pass
// controllers 2 and 32, or multipass.
bool S_BufferControlled(const jvtLibParams &p) { return p.rcType == 2 || p.rcType == 32 || p.maxPasses >= 2; }
bool S_HasBuffer(const jvtLibParams &p) { return p.cpbSizeInSecOfPlaybackTime > 0; }
bool S_Multipass(const jvtLibParams &p) { return p.maxPasses >= 2; }
// Whether a multipass run has a rate to meet: without one it codes one pass.
bool S_MultipassRate(const jvtLibParams &p) { return p.maxPasses >= 2 && p.rcType != 0; }
// Whether anything reads the precompressor's analysis: the frame QP masking,
// the variable frame types, the picture-based controller and multipass.
bool S_PrecompRead(const jvtLibParams &p) {
  return p.refLumaSadForQpAdjustment > 0 || p.precompFrameTypeSelection > 0 || p.rcType == kJVTLibRcTypePictureBasedQCRC ||
         p.maxPasses >= 2;
}
// Whether the motion masking of the precompressor reaches the frame QP.
bool S_MotionMasking(const jvtLibParams &p) {
  return p.precompMotion > 0 && p.precompMotionMasking > 0 && S_PrecompRead(p);
}
int32_t S_FrameMbs(const jvtLibParams &p) {
  return ((int32_t(p.width) + 15) / 16) * ((int32_t(p.pictureHeight) + 15) / 16);
}

// What the entry's note needs: the record, the flags and the context's
// look-behind are all final.
using Unmet = bool (*)(const jvtLibParams &p, const uint8_t *given);

const char *const kNoPrecompReader =
    "has no effect here: the precompressor's analysis is read only by -62 above 0 (frame QP masking), -73 1, "
    "-30 2 and multipass (-10 2 or more)";
const char *const kNoMotionMasking =
    "has no effect here: it feeds the motion masking, which acts only with -66 1, -71 1 and a reader of the "
    "analysis (-62 above 0, -30 2 or multipass)";

}  // namespace

const OptionCondition kOptionConditions[] = {
    {"-20", kOpt_bps, "acts with rate control (-30 1, 2 or 32, or a -101 usage) and as the HRD bit rate of -92's VUI",
     [](const jvtLibParams &p, const uint8_t *) { return p.rcType == 0 && p.option92Flag == 0; },
     "has no effect without -30 (rate control) or -92 (VUI): in QP mode nothing reads the bit rate"},
    {"-21", kOpt_fps,
     "the stream carries no frame rate: it sets the level's macroblock rate, the intervals in seconds and the rate "
     "control's bits per picture; 0 = none (the level as for 30)",
     [](const jvtLibParams &p, const uint8_t *) { return p.framesPerSec == 0; },
     "means no frame rate: the level is chosen as for 30 frames per second, and intervals in seconds and rate "
     "control have no rate to work from"},
    {"-38", kOpt_cq, "acts with -30 1 and -31, on an I picture after the first (a scene change)",
     [](const jvtLibParams &p, const uint8_t *) { return !((p.rcType & 1) && p.infGOP); },
     "has no effect without -30 1 and -31: only that rate control reads it, for the I pictures after the first"},
    {"-110", kOpt_spatialQuality, "acts with a -101 usage and neither -20 nor -30 (automatic data rate)",
     [](const jvtLibParams &p, const uint8_t *given) { return !given[kOpt_usage] || p.rcType != 0; },
     "has no effect without -101 in automatic data rate (no -20, no -30): the QP comes from -08 otherwise"},
    {"-119", kOpt_dhbfQpMod, "acts with -62 above 0, on B pictures by their layer",
     [](const jvtLibParams &p, const uint8_t *) { return p.refLumaSadForQpAdjustment <= 0; },
     "has no effect without -62 (above 0): the QP step by layer is part of the frame QP masking that -62 turns on"},
    {"-121", kOpt_lowComplexityDecode,
     "acts only on pictures whose estimated decode time is above the target that -122 sets", nullptr, nullptr},
    {"-122", kOpt_refMbsPerSec, "acts with -121 1",
     [](const jvtLibParams &p, const uint8_t *) { return p.lowComplexityDecode == 0; },
     "has no effect without -121 1: only the decode-time control reads it"},
    {"-26", kOpt_mvrRefine, "acts with -15 2 to 5 (the full-search window)",
     [](const jvtLibParams &p, const uint8_t *) { return p.interDecision < 2 || p.interDecision > 5; },
     "has no effect without -15 2, 3, 4 or 5: only the full search sizes its window by it"},
    {"-19", kOpt_skipRemoval, "acts with -18 2, on a skip whose distortion is too high",
     [](const jvtLibParams &p, const uint8_t *) { return p.codedPruning != 2; },
     "has no effect without -18 2: it removes only the skips that the early exit after skip finds too distorted"},
    {"-91", kOpt_codeFlatIntraAs16x16, "acts only on flat macroblocks that would be coded intra NxN", nullptr,
     nullptr},
    {"-137", kOpt_cpbRcMode, "acts in multipass (-10 2 or more) with rate control and -72",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MultipassRate(p) || !S_HasBuffer(p); },
     "has no effect without multipass (-10 2 or more) with rate control and a buffer (-72)"},
    {"-90", kOpt_bufferModel, "acts with -72 and -30 2, -30 32 or multipass",
     [](const jvtLibParams &p, const uint8_t *) { return !S_HasBuffer(p) || !S_BufferControlled(p); },
     "has no effect without a buffer (-72) that -30 2, -30 32 or multipass controls"},
    {"-180", kOpt_cpbLeakageRate, "acts in multipass (-10 2 or more) with -72",
     [](const jvtLibParams &p, const uint8_t *) { return !S_Multipass(p) || !S_HasBuffer(p); },
     "has no effect without multipass (-10 2 or more) and a buffer (-72)"},
    {"-115", kOpt_allowFrameReencode, "acts with -138 1, -121 1 or -30 2 (which re-encode a picture that misses)",
     [](const jvtLibParams &p, const uint8_t *) {
       return !p.mustFitBuffer && !p.lowComplexityDecode && p.rcType != kJVTLibRcTypePictureBasedQCRC;
     },
     "has no effect without -138 1, -121 1 or -30 2: only their checks ask for a picture to be coded again"},
    {"-104", kOpt_allowSkipEncoding, "acts in multipass (-10 2 or more) with rate control",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MultipassRate(p); },
     "has no effect without multipass (-10 2 or more) and rate control: in QP mode multipass codes one pass"},
    {"-112", kOpt_mpFrameSampling, "acts in multipass (-10 2 or more) with rate control and no buffer control",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MultipassRate(p); },
     "has no effect without multipass (-10 2 or more) and rate control: in QP mode multipass codes one pass"},
    {"-72", kOpt_cpb,
     "sets the level's buffer; the buffer control acts with -30 2, -30 32 or multipass",
     [](const jvtLibParams &p, const uint8_t *) { return p.rcType != 0 && !S_BufferControlled(p); },
     "sets only the level's buffer size with -30 1: that rate control keeps no buffer (-30 2, -30 32 and "
     "multipass do)"},
    {"-17", kOpt_interPruning, nullptr,
     [](const jvtLibParams &p, const uint8_t *) { return p.interPruning == 2; },
     "codes as -17 0: of its values only 4 (try 8x8 first) changes the search"},
    {"-18", kOpt_codedPruning, nullptr,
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
    {"-123", kOpt_precompDenseFieldFlag, "acts with -66 1 and a reader of the analysis",
     [](const jvtLibParams &p, const uint8_t *) { return p.precompMotion == 0 || !S_PrecompRead(p); },
     "has no effect without -66 1 and a reader of the analysis (-62 above 0, -73 1, -30 2 or multipass)"},
    {"-71", kOpt_precompMotionMasking, "acts with -66 1 and -62 above 0, -30 2 or multipass",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MotionMasking(p); }, kNoMotionMasking},
    {"-65", kOpt_precompLookBehind, "acts with -71 1 (motion masking)",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MotionMasking(p); }, kNoMotionMasking},
    {"-77", kOpt_precompLookBehindInSecs, "acts as -65 does",
     [](const jvtLibParams &p, const uint8_t *) { return !S_MotionMasking(p); }, kNoMotionMasking},
    {"-125", kOpt_frameMaskingMode, "acts in multipass (-10 2 or more)",
     [](const jvtLibParams &p, const uint8_t *) { return !S_Multipass(p); },
     "has no effect without multipass (-10 2 or more): only the multipass frame table keeps it"},
    {"-126", kOpt_precompPipeDepth, "spreads the work over threads; the stream stays the same", nullptr, nullptr},
    {"-34", kOpt_slc, "at most one slice a macroblock",
     [](const jvtLibParams &p, const uint8_t *) { return p.slices > S_FrameMbs(p); }, nullptr},
};

const int kOptionConditionCount = static_cast<int>(sizeof(kOptionConditions) / sizeof(kOptionConditions[0]));

const OptionCondition *FindOptionCondition(const char *code) {
  for (const OptionCondition &condition : kOptionConditions)
    if (strcmp(condition.code, code) == 0) return &condition;
  return nullptr;
}

void NoteOptionsWithoutEffect(ParseContext &c) {
  const jvtLibParams &p = *c.p;
  for (const OptionCondition &condition : kOptionConditions) {
    if (condition.unmet == nullptr || !c.textGiven[condition.slot] || !condition.unmet(p, c.textGiven)) continue;
    const OptionRow *row = FindOptionRow(condition.code);
    // The option as the final record holds it: "-119 2 (-dhbfQpMod)".
    char value[64] = "";
    const JVTLibParamField *field = row->values[0] != 0 ? JVTLibCompFindParamField(row->field) : nullptr;
    if (field != nullptr) {
      value[0] = ' ';
      JVTLibCompFormatParamField(c.p, field, value + 1, sizeof value - 1);
    }
    if (condition.slot == kOpt_slc) {
      c.Note("%s%s (%s): the picture has %d macroblocks, so the stream has %d slices, one a macroblock\n",
             condition.code, value, row->name, S_FrameMbs(p), S_FrameMbs(p));
      continue;
    }
    c.Note("%s%s (%s) %s\n", condition.code, value, row->name, condition.note);
  }
  // -118 replaces -06: say which one stands when both are given.
  if (c.textGiven[kOpt_dhbfLayers] && c.textGiven[kOpt_numBframes]) {
    if (p.dhbfLayers > 0)
      c.Note("-118 %d (-dhbfLayers) replaces -06 (-numBframes): %d B picture%s between reference pictures\n",
             p.dhbfLayers, p.numBframes, p.numBframes == 1 ? "" : "s");
    else
      c.Note("-06 %d (-numBframes) stands: -118 0 (-dhbfLayers) sets no layers\n", p.numBframes);
  }
}
