// The option text: numeric option codes ("-20") with their values and the
// positional frame size (the standalone encoder's form also takes the input
// and output files and a frame count), read into a jvtLibParams.
#pragma once

#include <cstddef>

#include "jvtlib/params.h"

// What a parse leaves for its caller besides the status.
struct JVTLibCompParseReport {
  int helpRequested;  // "-00" (-h) asked for the usage text
  int printUsage;     // the parse failed with printUsageOnError set
  char message[512];  // the message of the failed check, "" when none
  char notes[2048];   // lines on options taken that change nothing or that the profile drops, "" when none
};

// Reads argv[0 .. argc-1] (a null entry ends the list early) into `params`,
// then runs the presets, combos and usage settings and derives and checks the
// dependent fields. Returns 0, or -50 for a null record or a rejected option
// text; on a rejection the record keeps what was written up to the fault and
// must not be used.
//
// expectFileNames 0 is the library form: the first unmatched argument is the
// width and the next the height. Otherwise it is the standalone form
// "infile outfile width height [numFrames]", with the program's name first
// when skipProgramName is not 0. The library never prints the usage text or
// ends the process: with printUsageOnError set a failure only sets
// report->printUsage, and the caller prints JVTLibCompFormatUsage.
int JVTLibCompParseArgs(int printUsageOnError, int expectFileNames, int skipProgramName, int argc,
                        const char *const *argv, jvtLibParams *params);
int JVTLibCompParseArgsWithReport(int printUsageOnError, int expectFileNames, int skipProgramName, int argc,
                                  const char *const *argv, jvtLibParams *params, JVTLibCompParseReport *report);

// The standalone encoder's usage text: every option's name and code with the
// meaning and current value of the field it sets. Returns the length the
// whole text needs; writes at most capacity bytes, terminated.
size_t JVTLibCompFormatUsage(const jvtLibParams *params, char *buffer, size_t capacity);
