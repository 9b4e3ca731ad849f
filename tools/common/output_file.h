// The output file of a command-line program, opened at its first write.
//
// PrepareOutputFile checks the path and opens nothing: "-" names standard
// output; a path that names the program's input (the same file under any
// name, by device and inode) is refused, and so is one that cannot be
// written (a missing folder, a folder, no permission). A run that fails
// before its first write leaves what is at the path as it was and creates
// nothing. The first write opens the file; a regular file that was there is
// replaced, as a shell redirection replaces it: its old bytes go once the
// first new ones are in, so a first write that fails outright leaves it
// whole. A run that fails after that discards only what it made: a regular
// file it created is removed, a regular file that was there before is
// emptied, and a device, a pipe, standard output or anything else that is
// not a regular file is left as it is.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
  FILE *file = nullptr;
  std::string path;
  std::string inputPath;        // the input it must not be; "" for none
  bool standardOutput = false;  // "-": written to standard output
  bool regular = false;         // a regular file (or one to be made): one that can be rewritten and removed
  bool opened = false;          // the first write opened it (it may be closed since)
  bool created = false;         // this run made the file
  bool touched = false;         // bytes of this run reached the file
};

// Checks `path` for writing without opening it; `inputPath`, when not null,
// names the input the output must not be ("-" for standard input). "" or
// why it cannot be written.
std::string PrepareOutputFile(const char *path, const char *inputPath, OutputFile *out);

// Writes `size` bytes, opening the file at the first write; 0, or the errno
// of the failed open or write (EIO when the library left none).
int WriteOutputFile(OutputFile *out, const void *bytes, size_t size);

// Flushes and closes (standard output is flushed and left open); 0, or the
// errno of a failed flush or close.
int CloseOutputFile(OutputFile *out);

// After a failed run: closes the file when it is open and discards what the
// run made of it.
void DiscardOutputFile(OutputFile *out);
