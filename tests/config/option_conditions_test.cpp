// Options that act only with another setting: each run without that setting
// leaves exactly one note naming the option, and the same option with the
// setting leaves none. The setting may come before or after the option.
#include <gtest/gtest.h>

#include <string>

#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "jvtlib/options.h"
#include "tests/config/support/option_text.h"

namespace {

using namespace optiontest;

struct ConditionCase {
  const char *option;  // the option alone, after "352 288"
  const char *with;    // the setting that lets it act
  const char *note;    // the start of its note without that setting
};

const ConditionCase kCases[] = {
    {"-20 300000", "-30 1", "-20 300000 (-bps) has no effect without -30 (rate control), -10 (multipass) or -92 (VUI)"},
    {"-20 300000", "-92", "-20 300000 (-bps) has no effect without -30"},
    {"-38 0", "-30 1 -20 300000 -31", "-38 0 (-cq) has no effect here: only -30 1 with -31 reads it"},
    {"-110 100", "-101 s", "-110 100 (-spatialQuality) has no effect without -101 in automatic data rate"},
    {"-119 2", "-62 800", "-119 2 (-dhbfQpMod) has no effect without -62 (above 0)"},
    {"-121 1", "-10 2", "-121 1 (-lowComplexityDecode) has no effect without multipass (-10 1 or more) or the motion"},
    {"-121 1", "-62 800 -46 4 -66 1 -71 1", "-121 1 (-lowComplexityDecode) has no effect without multipass"},
    {"-26 8", "-15 2", "-26 8 (-mvrRefine) has no effect without -15 2, 3, 4 or 5"},
    {"-19 1", "-18 2", "-19 1 (-skipRemoval) has no effect without -18 2"},
    {"-137 1", "-10 2 -30 1 -20 300000 -62 800 -72 1 300000 0 0 0",
     "-137 1 (-cpbRcMode) has no effect without the multipass buffer control: multipass (-10 1 or more) with a"},
    {"-137 1 -10 2 -30 1 -20 300000 -72 1 300000 0 0 0", "-62 800", "-137 1 (-cpbRcMode) has no effect without"},
    {"-90 1", "-30 2 -20 300000 -72 1 300000 0 0 0", "-90 1 (-bufferModel) has no effect without a buffer (-72)"},
    {"-90 1 -10 2 -30 1 -20 300000 -72 1 300000 0 0 0", "-62 800", "-90 1 (-bufferModel) has no effect without"},
    {"-180 1 100000 1000", "-10 2 -30 1 -20 300000 -62 800 -181 1 -72 1 300000 0 0 0",
     "-180 1 (-cpbLeakageRate) has no effect without -181 1 and the multipass buffer control"},
    {"-180 1 100000 1000 -10 2 -30 1 -20 300000 -62 800 -72 1 300000 0 0 0", "-181 1",
     "-180 1 (-cpbLeakageRate) has no effect without -181 1"},
    {"-115", "-138 1", "-115 (-allowFrameReencode) has no effect without -138 1, -121 1 or -30 2"},
    {"-115", "-30 2 -20 300000", "-115 (-allowFrameReencode) has no effect"},
    {"-104 1", "-10 2 -30 1 -20 300000", "-104 1 (-allowSkipEncoding) has no effect without multipass"},
    {"-112 1", "-10 3 -30 1 -20 300000", "-112 1 (-mpFrameSampling) has no effect without multipass"},
    {"-72 1 300000 0 0 0 -30 1 -20 300000", "-10 2", "-72 1 (-cpb) sets only the level's buffer size with -30 1"},
    {"-46 4", "-62 800", "-46 4 (-precompLookAhead) has no effect here: the precompressor's analysis is read only by"},
    {"-88 0.5", "-62 800", "-88 (-precompLookAheadInSecs) has no effect here"},
    {"-46 4 -66 1", "-73 1 0", "-46 4 (-precompLookAhead) has no effect here"},
    {"-123 1 -46 4 -66 1", "-62 800 -71 1 -160", "-123 1 (-precompDenseFieldFlag) has no effect without -160"},
    {"-123 1 -46 4 -66 1 -71 1 -62 800", "-160", "-123 1 (-precompDenseFieldFlag) has no effect without -160"},
    {"-123 1 -46 4 -66 1 -62 800 -160", "-71 1", "-123 1 (-precompDenseFieldFlag) has no effect without -160"},
    {"-71 1 -46 4 -66 1", "-62 800", "-71 1 (-precompMotionMasking) has no effect here: it feeds the motion masking"},
    {"-65 3 -71 1 -46 4 -66 1", "-62 800", "-65 (-precompLookBehind) has no effect here"},
    // A look-behind of one frame holds nothing beyond the B picture of the
    // default -06 1; without B pictures it holds one frame more.
    {"-65 1 -71 1 -46 4 -66 1 -62 800", "-06 0", "-65 (-precompLookBehind) has no effect here"},
    {"-77 0.2 -71 1 -46 4 -66 1", "-62 800", "-77 (-precompLookBehindInSecs) has no effect here"},
    {"-40 2", "-34 4", "-40 2 (-intraRefresh) codes as -40 1: with one slice"},
    // The rate-control options, by the controllers that read them.
    {"-106 1", "-30 1 -20 300000", "-106 1 (-rcMotionHint) has no effect without -30 1 or -30 32"},
    {"-106 1 -72 1 300000 0 0 0", "-30 32", "-106 1 (-rcMotionHint) has no effect without -30 1 or -30 32"},
    {"-108 0", "-30 1", "-108 0 (-rcLinRegression) has no effect without -30 1"},
    {"-109 1 -46 4", "-30 1", "-109 1 (-rcExtraCareForSceneChange) has no effect without the precompressor (-46)"},
    {"-109 1 -46 4", "-30 2", "-109 1 (-rcExtraCareForSceneChange) has no effect"},
    {"-109 1 -30 1", "-46 4", "-109 1 (-rcExtraCareForSceneChange) has no effect without the precompressor (-46)"},
    {"-103 2", "-30 2", "-103 2 (-limitFrameSizeInBits) has no effect without rate control"},
    {"-31", "-30 1", "-31 (-infGOP) has no effect without -30 1 or -30 32"},
    {"-138 1 -72 1 300000 0 0 0", "-30 32", "-138 1 (-mustFitBuffer) has no effect without a buffer (-72)"},
    {"-138 1 -72 1 300000 0 0 0", "-10 2", "-138 1 (-mustFitBuffer) has no effect without a buffer (-72)"},
    {"-89", "-10 2", "-89 (-mpFasterEncode) has no effect without multipass (-10 1 or more) and a rate"},
    {"-113 30", "-24 2", "-113 30 (-lfdQp) has no effect without -24 2 or 3"},
    {"-113 30", "-24 3 0 0", "-113 30 (-lfdQp) has no effect without -24 2 or 3"},
};

std::string NotesOf(const std::string &text) {
  jvtLibParams p;
  JVTLibCompParseReport report;
  EXPECT_EQ(ParseLibrary(text, &p, &report), kNoErr) << text << ": " << report.message;
  return report.notes;
}

size_t CountOf(const std::string &notes, const std::string &start) {
  size_t n = 0;
  for (size_t at = 0; at < notes.size();) {
    const size_t end = notes.find('\n', at);
    if (notes.compare(at, start.size(), start) == 0) n++;
    at = end == std::string::npos ? notes.size() : end + 1;
  }
  return n;
}

TEST(OptionConditions, ANoteExactlyWhenTheConditionIsUnmet) {
  for (const ConditionCase &c : kCases) {
    const std::string alone = std::string("352 288 ") + c.option;
    const std::string code = std::string(c.option).substr(0, std::string(c.option).find(' ')) + " ";
    const std::string notes = NotesOf(alone);
    EXPECT_EQ(CountOf(notes, c.note), 1u) << alone << " gave: " << notes;
    // With the condition, before or after the option: no note on it.
    for (const std::string &text :
         {alone + " " + c.with, std::string("352 288 ") + c.with + " " + c.option}) {
      const std::string met = NotesOf(text);
      EXPECT_EQ(CountOf(met, code), 0u) << text << " gave: " << met;
    }
  }
}

// Values that are taken but select nothing of their own.
TEST(OptionConditions, ValuesThatMeanNothingSaySo) {
  const struct {
    const char *text;
    const char *note;  // "" for no note
  } cases[] = {
      {"352 288 -34 500", "-34 500 (-slc): the picture has 396 macroblocks, so the stream has 396 slices"},
      {"352 288 -34 396", ""},
      {"352 288 -150 1 -34 500", "-34 500 (-slc): the picture has 198 macroblocks, so the stream has 198 slices"},
      {"352 288 -131 -1",
       "-131 65535 (-lambdaLimit) is the largest (-1 and every value above 65535 give it): lambda has no limit"},
      {"352 288 -131 500", ""},
      {"352 288 -21 0", "-21 0 (-fps) means no frame rate: the level is chosen as for 30 frames per second"},
      {"352 288 -21 25", ""},
      // Field coding keeps only the IDR interval in pictures.
      {"352 288 -150 1 -23 4", "-23 (-ipixIntervalInPictures) has no effect with field coding (-150)"},
      {"352 288 -23 4", ""},
      {"352 288 -75 0.2 -150 2", "-75 0.2 (-idrIntervalInSecs) has no effect with field coding (-150)"},
      {"352 288 -75 0.2", ""},
      {"352 288 -17 2", "-17 2 (-interPruning) codes as -17 0"},
      {"352 288 -17 4", ""},
      {"352 288 -18 1", "-18 1 (-codedPruning) codes as -18 0"},
      {"352 288 -18 2", ""},
      // The faster path needs SSE2, in either order of the options.
      {"352 288 -160 -130", "-160 (-fasterSP) has no effect with -130 (-dontUseSSE2)"},
      {"352 288 -130 -160", "-160 (-fasterSP) has no effect with -130 (-dontUseSSE2)"},
      {"352 288 -160", ""},
      {"352 288 -160 -123 1 -46 4 -66 1 -71 1 -62 800", ""},
      // Options that change no stream in any configuration.
      {"352 288 -125 1 -10 2 -30 1 -20 300000", "-125 1 (-frameMaskingMode) changes no stream"},
      {"352 288 -122 1000 -10 2 -121 1", "-122 1000 (-refMbsPerSec) changes no stream"},
      // -38 1 is the default: it changes nothing where -38 0 acts.
      {"352 288 -38 1 -30 1 -20 300000 -31", "-38 1 (-cq) has no effect here"},
      // The buffer control of -62 with -72 plans the passes itself.
      {"352 288 -112 1 -10 3 -30 1 -20 300000 -62 800 -72 1 300000 0 0 0",
       "-112 1 (-mpFrameSampling) has no effect without multipass (-10 1 or more) with a bit rate (-20), or with"},
      // -118 replaces -06, in either order.
      {"352 288 -118 3 -06 2", "-118 3 (-dhbfLayers) replaces -06 (-numBframes): 3 B pictures between reference"},
      {"352 288 -06 2 -118 2", "-118 2 (-dhbfLayers) replaces -06 (-numBframes): 1 B picture between reference"},
      {"352 288 -06 2 -118 0", "-06 2 (-numBframes) stands: -118 0 (-dhbfLayers) sets no layers"},
      {"352 288 -118 3", ""},
      // The single-pass controller reads the scene care only with one B
      // picture between reference pictures (the default -06 1).
      {"352 288 -109 1 -46 4 -30 2 -06 2", "-109 1 (-rcExtraCareForSceneChange) has no effect without the"},
      {"352 288 -109 1 -46 4 -30 2", ""},
      {"352 288 -106 1 -30 2", "-106 1 (-rcMotionHint) has no effect without -30 1 or -30 32"},
      {"352 288 -108 0 -30 32 -72 1 300000 0 0 0", "-108 0 (-rcLinRegression) has no effect without -30 1"},
      {"352 288 -31 -30 2", "-31 (-infGOP) has no effect without -30 1 or -30 32"},
      // -30 2 with a buffer in single pass makes every picture fit it.
      {"352 288 -138 1 -30 2 -72 1 300000 0 0 0", "-138 1 (-mustFitBuffer) has no effect without a buffer (-72)"},
      {"352 288 -138 1 -30 2 -72 1 300000 0 0 0 -10 2", ""},
      {"352 288 -132 8", "-132 8 (-adjustSkipModeCost) codes as -132 0"},
      {"352 288 -132 1", ""},
      // The blur runs from strength 10 and one run; in multipass a strength
      // of 0 with runs lets the encoder choose one.
      {"352 288 -127 5 1", "-127 5 (-blurFilter) blurs nothing: a strength below 10 or no runs is off"},
      {"352 288 -127 2048 0", "-127 2048 (-blurFilter) blurs nothing"},
      {"352 288 -127 10 1", ""},
      {"352 288 -127 0 1 -10 2", ""},
      // Presets that set a field do not make a note of it: only the text's
      // options are noted.
      {"352 288 -74", ""},
  };
  for (const auto &c : cases) {
    const std::string notes = NotesOf(c.text);
    // -130 switches the SSE2 kernels off for the rest of the process.
    SimdLevel_ResetForTest();
    DetectSimdLevel();
    if (c.note[0] == 0) {
      EXPECT_EQ(notes, "") << c.text;
    } else {
      EXPECT_EQ(notes.rfind(c.note, 0), 0u) << c.text << " gave: " << notes;
      EXPECT_EQ(CountOf(notes, "-"), 1u) << c.text << " gave: " << notes;
    }
  }
}

// -130 leaves the encoder without the SSE2 kernels that the faster path
// needs: the motion-field switch that only the faster path reads is noted
// beside -160.
TEST(OptionConditions, WithoutSse2TheFasterPathAndItsSwitchAreNoted) {
  const std::string notes = NotesOf("352 288 -160 -123 1 -46 4 -66 1 -71 1 -62 800 -130");
  SimdLevel_ResetForTest();
  DetectSimdLevel();
  EXPECT_EQ(CountOf(notes, "-160 (-fasterSP) has no effect with -130"), 1u) << notes;
  EXPECT_EQ(CountOf(notes, "-123 1 (-precompDenseFieldFlag) has no effect without -160"), 1u) << notes;
}

}  // namespace
