// The input file of a command-line program: "-" names standard input.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Opens `path` for reading (standard input for "-"); null with errno set
// when it cannot be opened.
FILE *OpenInputFile(const char *path);

// Closes what OpenInputFile gave (standard input stays open).
void CloseInputFile(FILE *file);

// Reads the whole input; "" or why it cannot be read.
std::string ReadWholeInput(const char *path, std::vector<uint8_t> *bytes);

// What the input is, to tell it from an output; false when it cannot be
// examined (a path that does not exist).
bool ExamineInput(const char *path, struct stat *what);
