// The --version text of the command-line programs: the program, the
// project's version and the SIMD level the library finds on this processor.
#pragma once

#include <cstdio>

void PrintToolVersion(FILE *out, const char *program);
