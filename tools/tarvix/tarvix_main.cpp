// tarvix: the standalone encoder's command line.
//
//   tarvix infile outfile width height [numFrames] [options]
//
// Reads the option text into an encoder parameter record and reports the
// settings it gives. "-00" (-h) prints the usage text; a rejected option text
// prints its message and the usage text and exits with status 2.
#include <cstdio>
#include <cstdlib>

#include "codec/config/profile_level.h"
#include "codec/core/memory.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"

namespace {

constexpr int kExitBadOptions = 2;

// Formats text with one of the library's text routines into a heap buffer
// sized by a first measuring call, and writes it to `out`.
template <typename Format>
void PrintText(FILE *out, Format format) {
  size_t length = format(nullptr, 0);
  char *text = static_cast<char *>(JvtMalloc(length + 1));
  if (text == nullptr) {
    fprintf(stderr, "tarvix: out of memory\n");
    return;
  }
  format(text, length + 1);
  fputs(text, out);
  JvtFree(text);
}

void PrintUsage(FILE *out, const jvtLibParams *params) {
  PrintText(out, [&](char *buffer, size_t capacity) { return JVTLibCompFormatUsage(params, buffer, capacity); });
}

}  // namespace

int main(int argc, char **argv) {
  jvtLibParams params{};
  JVTLibCompSetDefaultParams(&params);
  JVTLibCompParseReport report{};
  int status = JVTLibCompParseArgsWithReport(1, 1, 1, argc, argv, &params, &report);
  // The usage text shows each field as the options before the stop left it.
  if (report.helpRequested) {
    PrintUsage(stdout, &params);
    return EXIT_SUCCESS;
  }
  if (status != 0) {
    if (report.message[0] != 0) fputs(report.message, stderr);
    fprintf(stderr, "tarvix: the option text was refused (status %d)\n", status);
    PrintUsage(stderr, &params);
    return kExitBadOptions;
  }

  // The level the stream would carry, as the encoder handle determines it.
  JVTLibCompDetermineProfileAndLevel(&params, &params.profileLevel);
  int changed = 0;
  ValidateEncOptionsBasedOnProfileAndLevel(&params.profileLevel, &params, &changed);

  printf("tarvix settings for %s -> %s, %d x %d\n", params.infileName, params.outfileName, params.width,
         params.height);
  PrintText(stdout, [&](char *buffer, size_t capacity) { return JVTLibCompDescribeParams(&params, buffer, capacity); });
  printf("encoding is not available in this build; settings checked only\n");
  return EXIT_SUCCESS;
}
