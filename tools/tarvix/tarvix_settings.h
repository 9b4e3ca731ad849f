// tarvix's settings report on standard output: a few lines that say what the
// stream will be (size, profile and level, entropy coding, picture pattern,
// QP or rate, threads), and with the tool's own switch --settings the whole
// parameter record after them.
#pragma once

#include <cstdio>
#include <string>

#include "codec/core/memory.h"
#include "jvtlib/params.h"

// The switch that asks for the whole record; the option parser never sees it.
constexpr char kTarvixFullSettingsSwitch[] = "--settings";

// `params` as the parser left it; the report shows the profile, level and
// options as the encoder handle will bend them.
void PrintTarvixSettings(FILE *out, const jvtLibParams &params, bool wholeRecord);

// What follows a multipass pass line: why the pass coded no frame, or ""
// when it coded some.
std::string PassRemark(const jvtLibParams &params, uint32_t passType, uint32_t codedPictures);

// The line on the end of the passes after `lastPass`, which coded at `kbps`,
// from the controller's reason and nominal QP (JVTLibCompGetPassEndReason);
// "" for no reason.
std::string PassEndLine(const jvtLibParams &params, uint32_t lastPass, uint8_t reason, int32_t nominalQp,
                        double kbps);

// The summary's line when PSNR is off (calPSNR 0): what turned it off, as
// far as the record and the arguments tell.
std::string PsnrOffLine(const jvtLibParams &params, int argc, const char *const *argv);

// Formats text with one of the library's text routines, format(buffer,
// capacity) returning the length the whole text needs, into a heap buffer
// sized by a first measuring call, and writes it to `out`.
template <typename Format>
void PrintLibraryText(FILE *out, Format format) {
  const size_t length = format(nullptr, 0);
  char *text = static_cast<char *>(JvtMalloc(length + 1));
  if (text == nullptr) {
    std::fprintf(stderr, "tarvix: out of memory\n");
    return;
  }
  format(text, length + 1);
  std::fputs(text, out);
  JvtFree(text);
}
