// tarvix's settings report on standard output: a few lines that say what the
// stream will be (size, profile and level, entropy coding, picture pattern,
// QP or rate, threads), and with the tool's own switch --settings the whole
// parameter record after them.
#pragma once

#include <cstdio>

#include "codec/core/memory.h"
#include "jvtlib/params.h"

// The switch that asks for the whole record; the option parser never sees it.
constexpr char kTarvixFullSettingsSwitch[] = "--settings";

// `params` as the parser left it; the report shows the profile, level and
// options as the encoder handle will bend them.
void PrintTarvixSettings(FILE *out, const jvtLibParams &params, bool wholeRecord);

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
