/*
 * Treats "-" as standard input in opening, closing and examining alike, so callers need no special
 * case.
 */
#include "tools/common/input_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

FILE *OpenInputFile(const char *path) {
  if (std::strcmp(path, "-") == 0) return stdin;
  return std::fopen(path, "rb");
}

void CloseInputFile(FILE *file) {
  if (file != nullptr && file != stdin) std::fclose(file);
}

// Appends to `bytes` without clearing it; after a failed read the part already read stays there.
std::string ReadWholeInput(const char *path, std::vector<uint8_t> *bytes) {
  FILE *file = OpenInputFile(path);
  if (file == nullptr) return std::string("cannot read ") + path + ": " + std::strerror(errno);
  uint8_t chunk[1 << 16];
  size_t n;
  errno = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  // Taken before the close, which may change errno; EIO stands in when the failed read set none.
  const int error = std::ferror(file) ? (errno ? errno : EIO) : 0;
  CloseInputFile(file);
  if (error != 0) return std::string("cannot read ") + path + ": " + std::strerror(error);
  return "";
}

bool ExamineInput(const char *path, struct stat *what) {
  if (std::strcmp(path, "-") == 0) return fstat(STDIN_FILENO, what) == 0;
  return stat(path, what) == 0;
}
