// Every refusal of the option parser: its status, its message, and that the
// library form neither prints nor ends the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codec/config/option_table.h"
#include "codec/core/status.h"
#include "jvtlib/options.h"
#include "tests/common/twin.h"
#include "tests/config/support/option_text.h"

namespace {

using namespace optiontest;

// A row is matched with strstr, so message may be cut off wherever the rest of the text does not
// matter. An empty message is found in every string, which leaves such a row checking the status
// and the usage flag alone.
struct ErrorCase {
  const char *text;     // the whole library-form option text
  const char *message;  // a part of the message, or "" for none
};

// Parameter numbers in the messages count words from 0: in "352 288 -186 1 2 3" the second value
// is word 4. In the -180 row with a count of 10, eight pairs fill words 4 to 19, so the 9 at word
// 20 is the first one reported. Several values guard against narrowing before the range check: cut
// to a byte, 300 would become 44 and 258 would become 2, both of which their options accept.
const ErrorCase kErrorCases[] = {
    // Arguments.
    {"352 288 -00", ""},
    {"352 288 7", "Unrecognized parameter 2: 7: no option has this code, and the width and height before it are both "
                  "given"},
    // An argument after the values of an option: what that option takes.
    {"352 288 -186 1 2 3", "Unrecognized parameter 4: 2: no option has this code, and -186 before it takes <int> "
                           "[<int> <int> after 255]"},
    {"352 288 -43 5", "Unrecognized parameter 3: 5: no option has this code, and -43 before it takes no value"},
    {"352 288 -20 100000 -5", "Unrecognized parameter 4: -5: no option has this code, and -20 before it takes <int>"},
    {"352", "expected width height"},
    {"352 288 -20", "'-20' needs a value (a whole number 0 .. 2147483647)"},
    {"352 288 -21", "'-21' needs a value (a number 0 .. 1000)"},
    {"352 288 -153", "'-153' needs a value (66, 77, 88 or 100)"},
    {"352 288 -69 1 2 3", "'-69' needs 4 args"},
    {"352 288 -24 3 1", "'-24' 3 needs 2 more args (the alpha and beta offsets, whole numbers -6 .. 6)"},
    {"352 288 -186 255 1", "'-186' needs 2 more args"},
    {"352 288 -73 1", "'-73' needs 2 args"},
    {"352 288 -127 10", "'-127' needs 2 args"},
    {"352 288 -136 1", "'-136' needs 2 args"},
    {"352 288 -72 1 1000 0 0 2", "'-72' needs 5 args:  arg5 = 2 is wrong"},
    {"352 288 -72 1 1000 0 0 01", "'-72' needs 5 args:  arg5 = 01 is wrong"},
    {"352 288 -72 1 1000 0 0", "'-72' needs 5 args:  arg5 = (missing) is wrong"},
    {"352 288 -180 2 1 2 3", "'-180' needs 2 more pairs of args"},
    {"352 288 -180 10 1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8 9 9 10 10", "Unrecognized parameter 20: 9"},
    {"352 288 -114", "'-114' needs a value"},
    {"352 288 -09", "'-09' needs a value"},
    {"352 288 -190 2", "-190 2 (-encThreading): This encoder threading method has not been implemented!!"},
    // Frame size: odd, not a multiple of 4 for fields, zero, negative, beyond the levels.
    {"351 288", "frame width & height must be even"},
    {"352 287", "frame width & height must be even"},
    {"352 290 -150 1", "If field coding, frame height must be a multiple of 4"},
    {"0 288", "0 is not a frame size"},
    {"352 -288", "-288 is not a frame size"},
    {"40000 288", "40000 is not a frame size"},
    {"70000 288", "70000 is not a frame size"},
    {"8704 16", "outside the limits of level 5.1"},
    {"4096 2320", "outside the limits of level 5.1"},
    // Values outside the ranges that index tables.
    {"352 288 -08 52", "Invalid parameter value 52 for -08"},
    {"352 288 -118 6", "-dhbfLayers 6: at most 5 layers"},
    {"352 288 -118 20", "-dhbfLayers 20: at most 5 layers"},
    {"352 288 -08 300", "Invalid parameter value 300 for -08"},
    {"352 288 -27 -1", "Invalid parameter value -1 for -27"},
    {"352 288 -63 13", "Invalid parameter value 13 for -63"},
    {"352 288 -24 3 7 0", "offsets 7 0"},
    {"352 288 -24 3 x y", "Invalid parameter value for -24 3: offsets x y (the alpha and beta offsets, whole numbers "
                          "-6 .. 6)"},
    {"352 288 -24 3 0 2147483648", "offsets 0 2147483648 (the alpha and beta offsets, whole numbers -6 .. 6)"},
    {"352 288 -32 0", "Invalid parameter value 0 for -32"},
    {"352 288 -32 17", "Invalid parameter value 17 for -32"},
    {"352 288 -34 0", "Invalid parameter value 0 for -34"},
    {"352 288 -150 3", "Invalid parameter value 3 for -150"},
    {"352 288 -25 -16", "Invalid parameter value -16 for -25"},
    {"352 288 -193 17", "Invalid parameter value 17 for -193"},
    {"352 288 -193 256", "Invalid parameter value 256 for -193"},
    {"352 288 -192 9", "Invalid parameter value 9 for -192"},
    {"352 288 -191 -1", "Invalid parameter value -1 for -191"},
    // Values that are not whole numbers, or not the numbers an option takes.
    {"352 288 -20 12abc", "Invalid parameter value 12abc for -20 (a whole number 0 .. 2147483647)"},
    {"352 288 -20 abc", "Invalid parameter value abc for -20"},
    {"352 288 -08 abc", "Invalid parameter value abc for -08 (a whole number 0 .. 51)"},
    {"352 288 -08 2.5", "Invalid parameter value 2.5 for -08"},
    {"352 288 -08 0x10", "Invalid parameter value 0x10 for -08"},
    {"352 288 -34 4x", "Invalid parameter value 4x for -34"},
    {"352 288 -35 1000", "Invalid parameter value 1000 for -35 (a whole number 0 .. 255)"},
    {"352 288 -06 100", "Invalid parameter value 100 for -06 (a whole number 0 .. 16)"},
    {"352 288 -06 258", "Invalid parameter value 258 for -06"},
    {"352 288 -111 17", "Invalid parameter value 17 for -111"},
    // Options the encoder does not carry out, refused whatever their value.
    {"352 288 -36 3", "-36 3 (-drop, drop one slice in every N): the encoder drops no slices, so the option is "
                      "refused"},
    {"352 288 -36 0", "-36 0 (-drop, drop one slice in every N): the encoder drops no slices"},
    {"352 288 -36 -3", "-36 -3 (-drop, drop one slice in every N): the encoder drops no slices"},
    {"352 288 -36", "'-36' needs a value"},
    {"352 288 -171 1", "-171 1 (-neloTemporalFilter, temporal filter): the encoder has no temporal filter, so the "
                       "option is refused"},
    {"352 288 -171 0", "-171 0 (-neloTemporalFilter, temporal filter): the encoder has no temporal filter"},
    {"352 288 -172 1", "-172 1 (-neloTFOutputSharpen, temporal filter output sharpening): the encoder has no "
                       "temporal filter, so the option is refused"},
    {"352 288 -173 1", "-173 1 (-neloTFOutputDiffusion, temporal filter output diffusion): the encoder has no "
                       "temporal filter, so the option is refused"},
    {"352 288 -174 1", "-174 1 (-neloTFInputDiffusion, temporal filter input diffusion): the encoder has no "
                       "temporal filter, so the option is refused"},
    {"352 288 -171 1 -104 1 -10 2", "-171 1 (-neloTemporalFilter"},
    {"352 288 -09 mp.txt", "-09 mp.txt (-mrc, multipass control file): control files are not supported, so the "
                           "option is refused"},
    {"352 288 -10 2 -09 mp.txt", "control files are not supported, so the option is refused"},
    // The usage is chosen by its first letter, and it must name one.
    {"352 288 -101 z", "Invalid parameter value z for -101 (its first letter: i Venku, b broadcasting, c capture, s single "
                       "pass, m multipass)"},
    {"352 288 -101 zi", "Invalid parameter value zi for -101 (its first letter: i Venku"},
    {"352 288 -101 I", "Invalid parameter value I for -101 (its first letter"},
    {"352 288 -101", "'-101' needs a value (its first letter: i Venku, b broadcasting, c capture, s single pass, m "
                     "multipass)"},
    {"352 288 -21 abc", "Invalid parameter value abc for -21 (a number 0 .. 1000)"},
    {"352 288 -21 nan", "Invalid parameter value nan for -21"},
    {"352 288 -21 -5", "Invalid parameter value -5 for -21"},
    {"352 288 -21 30fps", "Invalid parameter value 30fps for -21"},
    {"352 288 -75 1e", "Invalid parameter value 1e for -75"},
    {"352 288 -152 2", "Invalid parameter value 2 for -152 (a whole number 0 .. 1)"},
    {"352 288 -156 2", "Invalid parameter value 2 for -156 (a whole number 0 .. 1)"},
    {"352 288 -153 42", "Invalid parameter value 42 for -153 (66, 77, 88 or 100)"},
    {"352 288 -153 101", "Invalid parameter value 101 for -153 (66, 77, 88 or 100)"},
    {"352 288 -151 3", "Invalid parameter value 3 for -151 (a whole number 0 .. 2)"},
    {"352 288 -37 2", "Invalid parameter value 2 for -37"},
    {"352 288 -24 4", "Invalid parameter value 4 for -24 (a whole number 0 .. 3)"},
    {"352 288 -17 3", "Invalid parameter value 3 for -17 (0, 1, 2 or 4)"},
    {"352 288 -30 3", "Invalid parameter value 3 for -30 (0, 1, 2 or 32)"},
    {"352 288 -132 2", "Invalid parameter value 2 for -132 (0, 1 or 8)"},
    {"352 288 -14 3", "Invalid parameter value 3 for -14 (a whole number 0 .. 2)"},
    {"352 288 -110 1024", "Invalid parameter value 1024 for -110"},
    {"352 288 -22 8388609", "Invalid parameter value 8388609 for -22"},
    {"352 288 -10 256", "Invalid parameter value 256 for -10"},
    {"352 288 -62 -2", "Invalid parameter value -2 for -62"},
    {"352 288 -73 2 0", "Invalid parameter value 2 for -73"},
    {"352 288 -127 4000 1", "Invalid parameter value 4000 for -127"},
    {"352 288 -72 1 1000 2 0 0", "Invalid parameter value 2 for -72"},
    {"352 288 -72 x 1000 0 0 0", "Invalid parameter value x for -72"},
    {"352 288 -69 1 2 3 x", "Invalid parameter value x for -69"},
    {"352 288 -69 100 80 0 0", "-69 100 80 0 0 leaves nothing of the 352 x 288 frame"},
    {"352 288 -69 0 0 0 72 -150 1", "-69 0 0 0 72 leaves nothing of the 352 x 288 frame"},
    {"352 288 -180 1 1000 abc", "Invalid parameter value abc for -180"},
    {"352x 288", "352x is not a frame size"},
    // Checks after the last argument.
    {"352 288 -30 32 -20 500000", "rcType 32 requires a buffer (-72 with a size above 0 seconds)"},
    {"352 288 -30 32 -20 500000 -72 0 500000 0 0 0", "rcType 32 requires a buffer"},
    {"352 288 -33", "-fast options are no longer supported. Given: -33 (-fast)"},
    {"352 288 -14 1", "-fast options are no longer supported. Given: -14 1 (-intraDecision)"},
    {"352 288 -15 1", "-fast options are no longer supported. Given: -15 1 (-interDecision)"},
    {"352 288 -16 1", "-fast options are no longer supported. Given: -16 1 (-intraPruning)"},
    {"352 288 -17 1", "-fast options are no longer supported. Given: -17 1 (-interPruning)"},
    {"-20 100000", ""},
    {"352 288 -110 500 -08 20", "Use either spatialQuality or Qp"},
    {"352 288 -110 500 -29 20", "Use either spatialQuality or Qp"},
    {"352 288 -30 1 -20 0", "rcType 1 requires positive bps and fps"},
    {"352 288 -30 1 -21 0", "rcType 1 requires positive bps and fps"},
    {"352 288 -71 1", "-71 (precompMotionMasking) requires -66 (precompMotion)"},
    {"352 288 -66 1", "-66 (precompMotion) requires -46 (precompLookAhead) 1 or greater"},
    {"352 288 -73 0 -1", "-73 (precompFrameTypeSelection) N2 (maxShiftOfIdrAndI must be greater or equal to zero)"},
    {"352 288 -73 0 1", "-73 (precompFrameTypeSelection) with nonzero values requires -66 (precompMotion)"},
    {"352 288 -73 1 0", "-73 (precompFrameTypeSelection) with nonzero values requires -66 (precompMotion)"},
    {"352 288 -73 1 0 -66 1 -46 1 -30 1 -70 100", "-30 (rc) option in single pass does not work with variable frame type pattern (-73 1)"},
    {"352 288 -101 i -06 2", "Venku (-usage i) sets the number of B frames to zero"},
    {"352 288 -101 i -110 600", "Venku (-usage i) does not use auto data rate mode"},
};

// The checks are non-fatal, so one wrong row does not hide the rows after it, and each failure
// prints the text that caused it. A new row needs only an entry in kErrorCases, provided its
// refusal has the status kParamErr.
TEST(OptionErrors, EveryRefusalReturnsAStatusAndItsMessage) {
  for (const ErrorCase &c : kErrorCases) {
    jvtLibParams p;
    JVTLibCompParseReport report;
    EXPECT_EQ(ParseLibrary(c.text, &p, &report), kParamErr) << c.text;
    EXPECT_NE(strstr(report.message, c.message), nullptr) << c.text << " gave: " << report.message;
    // A refusal in the library form leaves this flag clear;
    // HelpIsReportedAndUsageIsLeftToTheCaller has the calls that set it.
    EXPECT_EQ(report.printUsage, 0) << c.text;
  }
}

// These texts sit just inside limits whose far side is in kErrorCases, so the two lists pin each
// such limit from both sides. When a range changes, a row in both usually has to move with it.
TEST(OptionErrors, AcceptedNeighboursOfTheRefusals) {
  // Some of the limits, worked out: 8688 is 543 macroblocks wide and passes, while 8704 is 544 and
  // is refused. Crop units are 2 samples, so 87 + 88 takes 350 of 352 columns and leaves 2, where
  // 100 + 80 would take 360. With field coding a vertical unit is 4 rows: 71 takes 284 of 288, and
  // 72 would take them all.
  const char *accepted[] = {
      "352 288 -14 2",           "352 288 -190 1",          "352 288 -110 500",         "352 288 -72 1 1000 0 0 1",
      "352 288 -72 1 1000 0 0 0", "352 292",                 "352 292 -150 0",          "352 288 -150 1",
      "8688 16",                 "3840 2160",               "2 2",                     "352 288 -08 51",
      "352 288 -08 0",           "352 288 -63 -12",         "352 288 -24 3 -6 6",      "352 288 -32 16",
      "352 288 -30 1 -20 1",     "352 288 -101 i -06 0",    "352 288 -101 s -110 600", "352 288 -20 0 -30 1 -101 s",
      "352 288 -193 16 -192 8 -191 0", "352 288 -193 0 -192 0 -191 8",
      "352 288 -20 +5000",       "352 288 -20 2147483647",  "352 288 -06 16",          "352 288 -35 255",
      "352 288 -21 29.97",       "352 288 -21 2.5e1",       "352 288 -21 0",           "352 288 -153 66",
      "352 288 -153 88",         "352 288 -153 100",        "352 288 -24 2",           "352 288 -17 4",
      "352 288 -132 8",          "352 288 -30 32 -20 500000 -72 0.5 500000 0 0 0",   "352 288 -69 87 88 0 0",
      "352 288 -69 0 0 0 71 -150 1", "352 288 -118 2 -44 0", "352 288 -118 3 -44 0 -153 66", "352 288 -69 0 0 0 143",
      "352 288 -118 5 -44 0",    "352 288 -30 0 -72 1.0 1000000 0 0 0", "352 288 -101 b",
      "352 288 -101 c",          "352 288 -101 s",          "352 288 -101 m",          "352 288 -39 -170 1",
  };
  for (const char *text : accepted) {
    jvtLibParams p;
    JVTLibCompParseReport report;
    // The report's message is printed on failure because it names the option that was refused,
    // which the status alone does not.
    EXPECT_EQ(ParseLibrary(text, &p, &report), kNoErr) << text << ": " << report.message;
  }
}

// The standalone form's positional arguments: a text after the height that
// is neither a code nor a frame count is named as the frame count it could
// have been.
TEST(OptionErrors, StandaloneMessagesNameThePositionalArgument) {
  // Word 0 is the program name here, so the two file names and the size fill words 1 to 4 and a
  // frame count would be word 5. In the third row 10 is taken as that count, which makes the 7
  // word 6. In the fourth row an option follows the height directly, so no frame count is read and
  // the surplus 2 is word 7.
  const ErrorCase cases[] = {
      {"tarvix in out 352 288 -5", "Unrecognized parameter 5: -5: no option has this code, and as the frame count "
                                   "after the height it is not a whole number 0 .. 2147483647"},
      {"tarvix in out 352 288 x", "Invalid frame count x (a whole number 0 .. 2147483647)"},
      {"tarvix in out 352 288 10 7", "Unrecognized parameter 6: 7: no option has this code, and the files, size and "
                                     "frame count before it are all given"},
      {"tarvix in out 352 288 -186 1 2 3", "Unrecognized parameter 7: 2: no option has this code, and -186 before "
                                           "it takes <int> [<int> <int> after 255]"},
      {"tarvix in out 352 288 -24 3 x y", "Invalid parameter value for -24 3: offsets x y (the alpha and beta "
                                          "offsets, whole numbers -6 .. 6)"},
  };
  for (const ErrorCase &c : cases) {
    // args has to stay alive through the parse, because argv.data() points into it.
    OptionText args(c.text);
    // This test calls the parser directly instead of through ParseLibrary, so it supplies the
    // default record itself.
    jvtLibParams p = Defaults();
    JVTLibCompParseReport report;
    EXPECT_EQ(JVTLibCompParseArgsWithReport(0, 1, 1, args.argc(), args.argv.data(), &p, &report), kParamErr)
        << c.text;
    EXPECT_NE(strstr(report.message, c.message), nullptr) << c.text << " gave: " << report.message;
  }
}

// Options that are taken but change nothing say so in the report's notes,
// one line each; other options leave the notes empty.
TEST(OptionErrors, OptionsThatChangeNothingLeaveANote) {
  // The notes field holds the start of the expected notes, not the whole of them. A row that ends
  // in a newline also fixes where its first note ends, while the row for -170 0 leaves the rest of
  // the line open.
  struct NoteCase {
    const char *text;
    const char *notes;
  } cases[] = {
      {"352 288", ""},
      {"352 288 -37 1 -34 2", ""},
      {"352 288 -39", "-39 (-force_scalar) has no effect here: every kernel gives the same stream, and -130 "
                      "(-dontUseSSE2) is what chooses the portable ones\n"},
      {"352 288 -170 1", "-170 1 (-threadedInput) has no effect here: the encoder takes its frames from its caller, "
                         "and tarvix reads them ahead on a thread of its own whatever the value\n"},
      {"352 288 -170 0", "-170 0 (-threadedInput) has no effect here"},
  };
  for (const NoteCase &c : cases) {
    jvtLibParams p;
    JVTLibCompParseReport report;
    // A fatal check, since the notes of a text that was refused would say nothing about the row.
    ASSERT_EQ(ParseLibrary(c.text, &p, &report), kNoErr) << c.text << ": " << report.message;
    // The empty case needs an exact comparison: every string starts with an empty one, so the
    // prefix test below would pass whatever the notes held.
    if (c.notes[0] == 0) {
      EXPECT_STREQ(report.notes, "") << c.text;
    } else {
      // rfind with position 0 can match only at the start of the string, which makes it a prefix
      // test.
      EXPECT_EQ(std::string(report.notes).rfind(c.notes, 0), 0u) << c.text << " gave: " << report.notes;
    }
  }
  jvtLibParams p;
  JVTLibCompParseReport report;
  // Two such options in one text must both be noted. The checks below count the lines and look for
  // -39 without fixing the order of the two notes.
  ASSERT_EQ(ParseLibrary("352 288 -170 1 -39", &p, &report), kNoErr);
  const std::string notes = report.notes;
  // Each note ends in a newline, so the number of newlines is the number of notes.
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 2) << notes;
  EXPECT_NE(notes.find("-39 (-force_scalar)"), std::string::npos) << notes;
  // A refused text after them still says why it was refused.
  ASSERT_EQ(ParseLibrary("352 288 -39 -36 2", &p, &report), kParamErr);
  // The reason for a refusal is read from message and not from notes, so the note that -39 earns
  // cannot take its place. The record and the report are the ones used by the parse before.
  EXPECT_NE(strstr(report.message, "-36 2 (-drop"), nullptr) << report.message;
}

// A request for help and a faulty text both return kParamErr and both set printUsage. Only
// helpRequested tells them apart, so a caller that wants to treat help as a success must read that
// field and not the status.
TEST(OptionErrors, HelpIsReportedAndUsageIsLeftToTheCaller) {
  OptionText args("tarvix -00");
  jvtLibParams p = Defaults();
  JVTLibCompParseReport report;
  EXPECT_EQ(JVTLibCompParseArgsWithReport(1, 1, 1, args.argc(), args.argv.data(), &p, &report), kParamErr);
  EXPECT_EQ(report.helpRequested, 1);
  EXPECT_EQ(report.printUsage, 1);

  // The same report is used again on purpose: helpRequested was 1 after the first call and must be
  // back at 0 after this one. The fault is an option at the end of the text with its value left
  // out.
  OptionText bad("tarvix in out 176 144 -20");
  EXPECT_EQ(JVTLibCompParseArgsWithReport(1, 1, 1, bad.argc(), bad.argv.data(), &p, &report), kParamErr);
  EXPECT_EQ(report.helpRequested, 0);
  EXPECT_EQ(report.printUsage, 1);
}

// The parser works from left to right and writes values as it meets them. Here -20 stores 64000,
// -190 5 is refused, and -21 25 is never reached. A caller must therefore not take the record as
// untouched after a refusal, nor as complete.
TEST(OptionErrors, ARefusalStopsAtOnceAndKeepsWhatCameBefore) {
  jvtLibParams p;
  ASSERT_EQ(ParseLibrary("352 288 -20 64000 -190 5 -21 25", &p), kParamErr);
  EXPECT_EQ(p.targetBitsPerSec, 64000u);
  // 30 is the value the record holds when no -21 has been read; 25 here would mean that parsing
  // went on past the fault.
  EXPECT_EQ(p.framesPerSec, 30.0f);  // after the fault: not read
}

// Each call has a single fault where it can: first a good argument list with no record, then a
// good record with a count of 2 and no list. The last call has a null list that is consistent with
// its count of 0, so it is refused for the missing size.
TEST(OptionErrors, NullArgumentsAreRefused) {
  jvtLibParams p = Defaults();
  const char *argv[] = {"352", "288"};
  EXPECT_EQ(JVTLibCompParseArgs(0, 0, 0, 2, argv, nullptr), kParamErr);
  EXPECT_EQ(JVTLibCompParseArgs(0, 0, 0, 2, nullptr, &p), kParamErr);
  // An empty text lacks the size.
  EXPECT_EQ(JVTLibCompParseArgs(0, 0, 0, 0, nullptr, &p), kParamErr);
}

// The text is made in two calls: the first, with no buffer, returns the length without the
// terminator, and the second fills a buffer of that size. Both calls must be given the same
// record, because the values printed from it affect the length.
TEST(OptionErrors, UsageTextNamesEveryOptionWithItsValue) {
  jvtLibParams p = Defaults();
  const size_t length = JVTLibCompFormatUsage(&p, nullptr, 0);
  std::string text(length, '\0');
  // The size passed is length + 1 to leave room for the terminator. It lands on the null that
  // std::string already keeps after its last character, so the string's own size stays right.
  JVTLibCompFormatUsage(&p, text.data(), length + 1);
  EXPECT_EQ(text.rfind("\n\nStandalone JVT Encoder usage:\n", 0), 0u);
  // The numbers in brackets come from the record, which holds the defaults here, so a changed
  // default bit rate or lambda limit has to be changed in this list as well.
  for (const char *line : {"-bps <int>", "-20   -bps <int>", "target bit rate", "[200000]", "-lambdaLimit", "[65535]",
                           "-cpbLeakageRate", "slcCPU", "printSettings"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The usage text offers only what the parser and the encoder do: the lines of
// options that are refused or change nothing say so, each line's code is the
// code the parser reads for it, and names that no code selects say that.
TEST(OptionErrors, UsageLinesSayWhatTheirCodeDoes) {
  // The length is asked for first and the buffer filled second, as in the test above. The defaults
  // matter here too, since some of the expected parts include a bracketed value such as [1].
  jvtLibParams p = Defaults();
  const size_t length = JVTLibCompFormatUsage(&p, nullptr, 0);
  std::string text(length, '\0');
  JVTLibCompFormatUsage(&p, text.data(), length + 1);
  // Returns the whole line that begins with the given code, without its newlines, or an empty
  // string if there is none. Searching for the newline and the two blanks of indent keeps a code
  // mentioned inside another line's description from matching.
  auto lineOf = [&](const std::string &start) {
    const size_t at = text.find("\n  " + start);
    if (at == std::string::npos) return std::string();
    const size_t end = text.find('\n', at + 1);
    // at is the newline before the line, so the text starts at at + 1 and is end - at - 1 long.
    // Were the last line to have no newline, end would be npos and substr would stop at the end of
    // the text.
    return text.substr(at + 1, end - at - 1);
  };
  // The blank at the end of each start is needed: without it "-17" would also match the line of
  // -170 or -171, whichever came first.
  const struct {
    const char *start;  // the code the line begins with
    const char *name;   // the name after it
    const char *says;   // a part of it
  } cases[] = {
      {"-33 ", "-fast", "sets -14, -15, -16 and -17 to 1: refused, -fast options are no longer supported"},
      {"-14 ", "-intraDecision", "0 RD opt, 2 fast RD opt; 1 (fast) is refused"},
      {"-15 ", "-interDecision", "1 (fast) is refused"},
      {"-16 ", "-intraPruning", "0 disable, 2 contextual, 3 contextualHD; 1 (greedy) is refused"},
      {"-17 ", "-interPruning", "1 (greedy) is refused"},
      {"-09 ", "-mrc", "refused: multipass control files are not supported"},
      {"-36 ", "-drop", "refused: the encoder drops no slices"},
      {"-171 ", "-neloTemporalFilter", "refused: the encoder has no temporal filter"},
      {"-174 ", "-neloTFInputDiffusion", "refused: the encoder has no temporal filter"},
      {"-39 ", "-force_scalar", "no effect here"},
      {"-170 ", "-threadedInput", "no effect here"},
      {"-34 ", "-slc", "slices per picture"},
      {"-06 ", "-numBframes", "B-frames between reference frames [1]"},
      {"-111 ", "-numNonRef", "the same as -06: B-frames between reference frames [1]"},
      {"-101 ", "-usage", "the first letter: i Venku, b broadcasting, c capture, s single pass, m multipass"},
      {"-00 ", "-h", "prints this text"},
      {"-24 ", "-lfd", "loop filter: 0 standard, 1 disabled, 2 not across slice edges, 3 standard with the alpha"},
      {"-113 ", "-lfdQp", "with -24 2 or 3, a picture whose QP is below this one is not deblocked"},
      {"-151 ", "-alphaOrMonoEncode", "1 alpha coding (tarvix refuses it"},
      {"-67 ", "-fastRd", "setting combo"},
      {"-118 ", "-dhbfLayers", "2^(L-1)-1 B pictures between reference pictures, in place of -06 (1 none, 2 one"},
      {"-119 ", "-dhbfQpMod", "acts with -62 above 0"},
      {"-69 ", "-crop", "with field coding (-150) a top or bottom unit is 4 rows of the frame"},
      {"-51 ", "-noPSkipped", "P skip is not tried (sets tryPSkippedMode, shown here, to 0) [1]"},
      {"-59 ", "-noBiPredInB", "no bi-prediction in B macroblocks (sets forbiddenPredModeInB, shown here, to 2"},
      {"-46 ", "-precompLookAhead", "acts with a reader of the analysis"},
  };
  for (const auto &c : cases) {
    // A line that is missing comes back empty and fails both checks, so these rows also prove that
    // the line exists. The whole text is printed because the code may have moved to a line of
    // another form.
    EXPECT_NE(lineOf(c.start).find(c.says), std::string::npos) << c.start << "\n" << text;
    EXPECT_NE(lineOf(c.start).find(c.name), std::string::npos) << c.start << "\n" << text;
  }
  // Every option line leads with a code the parser takes and says something
  // after the code, the name and the values.
  size_t at = 0;
  // Each pass finds the newline before an option line. The two blanks and the dash leave out
  // headings and other lines that do not begin with a code.
  while ((at = text.find("\n  -", at)) != std::string::npos) {
    const size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    // The two blanks of indent put the code at position 2, and it runs to the next blank. For "
    // -20   -bps <int>" that blank is at 5, so 3 characters are taken and the code is -20.
    const std::string code = line.substr(2, line.find(' ', 2) - 2);
    // The code is looked up with FindOptionRow, so a line added to the usage text without a
    // matching option row fails here.
    EXPECT_NE(FindOptionRow(code.c_str()), nullptr) << line;
    // Only the length is checked, so this catches a line with no description but not a wrong one;
    // the wording is held by the cases above.
    EXPECT_GT(line.size(), size_t{46}) << line;
    // The search goes on from the newline that ends this line, because the same newline begins the
    // match for the next one. Starting one character later would skip the line that follows
    // directly.
    at = end;
  }
  // No line names a code the parser reads as something else.
  EXPECT_EQ(text.find("\n  -102 "), std::string::npos);
  // An empty line would pass this check, but the -34 row in the cases above has already required
  // the line to be there.
  EXPECT_EQ(lineOf("-34 ").find("1 = distribute"), std::string::npos);
  // The whole text is searched, not one line. The wording for refused values, "1 (fast)" and "1
  // (greedy)", has a parenthesis after the 1 and so does not match.
  EXPECT_EQ(text.find("1 fast"), std::string::npos);
  EXPECT_EQ(text.find("1 greedy"), std::string::npos);
}

// Random texts of option codes and odd values: every one is accepted or
// refused with -50, never crashes, and an accepted record holds only sizes
// and values inside the ranges the encoder indexes with.
TEST(OptionErrors, RandomTextsGiveAStatusAndAcceptedRecordsAreInRange) {
  // The codes are read from the two option tables, so an option added to either one is drawn here
  // without a change to this test.
  std::vector<const char *> codes;
  for (int k = 0; k < kGeneralOptionRowCount; k++) codes.push_back(kGeneralOptionRows[k].code);
  for (int k = 0; k < kModeOptionRowCount; k++) codes.push_back(kModeOptionRows[k].code);
  // The values stand at or past common limits: 51 and 52, 255 and 256, 2147483648 as one more than
  // a signed 32-bit number holds, and 1e39, which is too large for a float. The empty string and
  // the single blank could not be written in a text split at blanks, which is why the words are
  // handed over as an array.
  const char *values[] = {"0", "1", "2", "3", "7", "255", "256", "-1", "-7", "51", "52", "65536", "2147483648",
                          "99999999999999999999", "1e39", "nan", "inf", "0x10", "", " ", "3.5", "-0.5", "abc",
                          "i", "m", "352", "288", "1920", "1080"};
  // The fixed seed makes each run draw the same texts, so a failure can be repeated.
  twin::Rng rng(0xC0FFEE);
  int accepted = 0;
  for (int round = 0; round < 20000; round++) {
    std::vector<std::string> words;
    // A text without a size is refused, so about half of the rounds start with one that is even
    // and within the frame limit. The largest, 2000 x 1200, is 125 x 75 = 9375 macroblocks. That
    // leaves the options to decide those rounds.
    if (rng.Bit()) {
      words.push_back(std::to_string(2 * rng.Range(1, 1000)));
      words.push_back(std::to_string(2 * rng.Range(1, 600)));
    }
    const int n = rng.Range(0, 12);
    for (int w = 0; w < n; w++) {
      // About one word in three is a value and the others are codes, so codes often meet another
      // code or an unfit value where their own value should be.
      if (rng.Range(0, 2) == 0)
        words.push_back(values[rng.Range(0, static_cast<int>(std::size(values)) - 1)]);
      else
        words.push_back(codes[rng.Range(0, static_cast<int>(codes.size()) - 1)]);
    }
    // The pointers are collected only when words is complete. A later push_back could move the
    // strings and leave earlier pointers dangling.
    std::vector<const char *> argv;
    for (const std::string &w : words) argv.push_back(w.c_str());
    // A new record for each round keeps values from an earlier text out of the range checks below.
    jvtLibParams p = Defaults();
    const int status = JVTLibCompParseArgs(0, 0, 0, static_cast<int>(argv.size()), argv.data(), &p);
    // A status other than these two ends the test at once; an ordinary refusal just goes on to the
    // next round, since its record may be half filled.
    ASSERT_TRUE(status == kNoErr || status == kParamErr) << status;
    if (status != kNoErr) continue;
    accepted++;
    // Put together only to be printed when a check below fails.
    std::string text;
    for (const std::string &w : words) text += w + " ";
    EXPECT_TRUE(p.width > 0 && p.height > 0 && p.width % 2 == 0 && p.height % 2 == 0) << text;
    // Each side is rounded up to whole macroblocks before multiplying: 1920 x 1080 gives 120 x 68
    // = 8160. Dividing without rounding up would miss the partly filled last row.
    EXPECT_LE(((p.width + 15) / 16) * ((p.height + 15) / 16), 36864) << text;
    EXPECT_LE(p.qp, 51) << text;
    EXPECT_LE(p.iq, 51) << text;
    EXPECT_LE(p.pq, 51) << text;
    EXPECT_LE(p.bq, 51) << text;
    EXPECT_TRUE(p.chroma_qp_index_offset >= -12 && p.chroma_qp_index_offset <= 12) << text;
    EXPECT_TRUE(p.numberOfActiveRefIdx >= 1 && p.numberOfActiveRefIdx <= 16) << text;
    EXPECT_GE(p.slices, 1) << text;
    EXPECT_LE(p.dhbfLayers, 5) << text;
    // The extra look-behind and the B pictures may come to 254 together: with 1 B picture the
    // limit is 253. From 254 B pictures on the limit is 0, and the condition keeps the subtraction
    // from going below it.
    EXPECT_LE(p.precompExtraLookBehind, p.numNonRefFrames < 254 ? 254 - p.numNonRefFrames : 0) << text;
    EXPECT_LE(p.numberOfCpbLeakageRates, kMaxCpbLeakageRates) << text;
    EXPECT_LE(p.fieldEncode, 2) << text;
    // The same -6 to 6 that the messages for -24 3 give, checked here on the stored numbers and
    // not on the text.
    EXPECT_TRUE(p.alphaC0OffsetDiv2 >= -6 && p.alphaC0OffsetDiv2 <= 6 && p.betaOffsetDiv2 >= -6 &&
                p.betaOffsetDiv2 <= 6)
        << text;
  }
  // The range checks run only for accepted texts, so a parser that refused everything would pass
  // them all; this count rules that out.
  EXPECT_GT(accepted, 100);
}

}  // namespace
