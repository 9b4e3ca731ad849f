// The output file of a command-line program. Opening refuses a path that
// names the program's input (the same file under any name, by device and
// inode) before anything is written. A run that fails discards only what it
// made: a regular file it created is removed, a regular file that was there
// before is emptied (it holds nothing of its old content), and a device, a
// pipe or anything else that is not a regular file is left as it is.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
  FILE *file = nullptr;
  std::string path;
  bool created = false;  // this run made the file
  bool regular = false;  // a regular file: one that can be rewritten and removed
};

// Opens `path` for writing, emptying a regular file; `inputPath`, when not
// null, names the input the output must not be. "" or why it cannot be
// opened.
std::string OpenOutputFile(const char *path, const char *inputPath, OutputFile *out);

// Writes `size` bytes; 0, or the errno of the failed write (EIO when the
// library left none).
int WriteOutputFile(FILE *file, const void *bytes, size_t size);

// Flushes and closes; 0, or the errno of a failed flush or close.
int CloseOutputFile(OutputFile *out);

// After a failed run: closes the file when it is open and discards what the
// run made of it.
void DiscardOutputFile(OutputFile *out);
