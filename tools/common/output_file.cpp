#include "tools/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/common/input_file.h"

namespace {

std::string Why(const char *what, const char *path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Whether `what` is the input's regular file. Only a regular file can be
// overwritten: a terminal or a pipe may be both ends of a run.
bool IsTheInput(const struct stat &what, const std::string &inputPath) {
  struct stat input;
  return !inputPath.empty() && S_ISREG(what.st_mode) && ExamineInput(inputPath.c_str(), &input) &&
         input.st_dev == what.st_dev && input.st_ino == what.st_ino;
}

std::string Refusal(const OutputFile &out) {
  return "the output " + out.path + " is the input " + out.inputPath + ": it would be overwritten";
}

// The folder a new file at `path` would be made in.
std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes all of it to the descriptor; the errno of a failure, and in
// `done` the bytes that reached the file.
int WriteAll(int fd, const uint8_t *bytes, size_t size, size_t *done) {
  *done = 0;
  while (*done < size) {
    const ssize_t n = write(fd, bytes + *done, size - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    *done += size_t(n);
  }
  return 0;
}

// The first write: opens the file, writes the bytes and takes off what is
// left of a file that was there before.
int OpenAndWrite(OutputFile *out, const uint8_t *bytes, size_t size) {
  // A new file is made exclusively, so that "created" never claims a file
  // (or a link) that was there before. A path that exists is opened without
  // truncation: its bytes stay until the first new ones are written.
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = open(out->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      out->created = true;
    } else if (errno == EEXIST) {
      fd = open(out->path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 && errno != ENOENT) return errno;
    } else {
      return errno;
    }
  }
  if (fd < 0) return errno;
  out->opened = true;
  struct stat made;
  if (fstat(fd, &made) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  // The path may have been replaced by the input since it was checked.
  if (IsTheInput(made, out->inputPath)) {
    close(fd);
    out->opened = false;
    return EEXIST;
  }
  out->regular = S_ISREG(made.st_mode);
  size_t done = 0;
  int error = WriteAll(fd, bytes, size, &done);
  if (done > 0) out->touched = true;
  if (error == 0 && out->regular && !out->created && ftruncate(fd, off_t(size)) != 0) error = errno;
  if (error == 0) {
    out->file = fdopen(fd, "wb");
    if (out->file == nullptr) error = errno;
  }
  if (error != 0 && out->file == nullptr) {
    close(fd);
    if (out->created) {
      unlink(out->path.c_str());
      out->created = false;
    }
  }
  return error;
}

}  // namespace

std::string PrepareOutputFile(const char *path, const char *inputPath, OutputFile *out) {
  *out = OutputFile{};
  out->path = path;
  if (inputPath != nullptr) out->inputPath = inputPath;
  // A write past the file-size limit fails with EFBIG instead of ending the
  // program, which can then discard what it wrote.
  signal(SIGXFSZ, SIG_IGN);
  struct stat what;
  if (std::strcmp(path, "-") == 0) {
    // Standard output is the shell's: never rewound, emptied or removed.
    out->standardOutput = true;
    if (fstat(STDOUT_FILENO, &what) != 0) return Why("cannot write", "standard output", errno);
    if (IsTheInput(what, out->inputPath)) return Refusal(*out);
    return "";
  }
  if (stat(path, &what) == 0) {
    if (IsTheInput(what, out->inputPath)) return Refusal(*out);
    if (S_ISDIR(what.st_mode)) return Why("cannot create", path, EISDIR);
    if (access(path, W_OK) != 0) return Why("cannot create", path, errno);
    out->regular = S_ISREG(what.st_mode);
    return "";
  }
  if (errno != ENOENT) return Why("cannot create", path, errno);
  // A new file: its folder must be there and writable.
  const std::string folder = FolderOf(path);
  struct stat in;
  if (stat(folder.c_str(), &in) != 0) return Why("cannot create", path, errno);
  if (!S_ISDIR(in.st_mode)) return Why("cannot create", path, ENOTDIR);
  if (access(folder.c_str(), W_OK | X_OK) != 0) return Why("cannot create", path, errno);
  out->regular = true;
  return "";
}

int WriteOutputFile(OutputFile *out, const void *bytes, size_t size) {
  if (out->file == nullptr) {
    if (size == 0) return 0;  // nothing to write yet: the file stays as it is
    if (out->opened) return EBADF;  // written to after it was closed
    if (out->standardOutput) {
      out->file = stdout;
      out->opened = true;
    } else {
      return OpenAndWrite(out, static_cast<const uint8_t *>(bytes), size);
    }
  }
  errno = 0;
  if (std::fwrite(bytes, 1, size, out->file) == size) return 0;
  return errno ? errno : EIO;
}

int CloseOutputFile(OutputFile *out) {
  if (out->file == nullptr) return 0;
  int error = 0;
  errno = 0;
  if (std::fflush(out->file) != 0) error = errno ? errno : EIO;
  if (!out->standardOutput) {
    errno = 0;
    if (std::fclose(out->file) != 0 && error == 0) error = errno ? errno : EIO;
  }
  out->file = nullptr;
  return error;
}

void DiscardOutputFile(OutputFile *out) {
  if (out->regular && !out->created && (out->touched || out->file != nullptr)) {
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
