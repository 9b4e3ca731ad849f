#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Why(const char *what, const char *path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

}  // namespace

std::string OpenOutputFile(const char *path, const char *inputPath, OutputFile *out) {
  *out = OutputFile{};
  out->path = path;
  // A new file is made exclusively, so that "created" never claims a file
  // (or a link) that was there before. A path that exists is opened without
  // truncation: nothing is written before it is known not to be the input.
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out->created = true;
    } else if (errno == EEXIST) {
      fd = open(path, O_WRONLY | O_CLOEXEC);
      if (fd < 0 && errno != ENOENT) return Why("cannot create", path, errno);
    } else {
      return Why("cannot create", path, errno);
    }
  }
  if (fd < 0) return Why("cannot create", path, errno);
  struct stat made;
  if (fstat(fd, &made) != 0) {
    const int error = errno;
    close(fd);
    return Why("cannot examine", path, error);
  }
  struct stat input;
  if (inputPath != nullptr && stat(inputPath, &input) == 0 && input.st_dev == made.st_dev &&
      input.st_ino == made.st_ino) {
    close(fd);
    return std::string("the output ") + path + " is the input " + inputPath + ": it would be overwritten";
  }
  out->regular = S_ISREG(made.st_mode);
  if (out->regular && !out->created && ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    return Why("cannot empty", path, error);
  }
  out->file = fdopen(fd, "wb");
  if (out->file == nullptr) {
    const int error = errno;
    close(fd);
    if (out->created) unlink(path);
    return Why("cannot write", path, error);
  }
  return "";
}

int WriteOutputFile(FILE *file, const void *bytes, size_t size) {
  errno = 0;
  if (std::fwrite(bytes, 1, size, file) == size) return 0;
  return errno ? errno : EIO;
}

int CloseOutputFile(OutputFile *out) {
  if (out->file == nullptr) return 0;
  int error = 0;
  errno = 0;
  if (std::fflush(out->file) != 0) error = errno ? errno : EIO;
  errno = 0;
  if (std::fclose(out->file) != 0 && error == 0) error = errno ? errno : EIO;
  out->file = nullptr;
  return error;
}

void DiscardOutputFile(OutputFile *out) {
  if (out->regular && !out->created) {
    // Emptied through the open file where it still is; otherwise by its
    // name, which the run opened as this regular file.
    int emptied;
    if (out->file != nullptr) {
      std::fflush(out->file);
      emptied = ftruncate(fileno(out->file), 0);
    } else {
      emptied = truncate(out->path.c_str(), 0);
    }
    (void)emptied;  // a file that cannot be emptied keeps what was written
  }
  CloseOutputFile(out);
  if (out->created && out->regular) unlink(out->path.c_str());
  out->created = false;
  out->regular = false;
}
