// h264dec [--threads N] [--no-sse2] [--md5] [--framing annexb|len1|len2|len4|atom]
//         [--alpha ALPHA.y [--alpha-mode 1|3]] INPUT [OUTPUT.yuv]
//
// Decodes an H.264 file with the codec library and writes the output
// pictures, cropped, as I420 to OUTPUT; with --md5 one line per output
// picture, the lowercase hex md5 of its I420 bytes, on standard output.
// With --alpha the stream's auxiliary (alpha) pictures are decoded too and
// written to ALPHA.y, one cropped 8-bit plane per picture; --alpha-mode 1
// decodes them alone (no primary pictures), 3 (the default) both.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "decode_session.h"
#include "md5.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/common/status_meaning.h"

namespace {

void Usage(FILE *to) {
  std::fprintf(to,
               "usage: h264dec [--threads N] [--no-sse2] [--md5] [--framing annexb|len1|len2|len4|atom] "
               "[--alpha ALPHA.y [--alpha-mode 1|3]] INPUT [OUTPUT.yuv]\n"
               "exit status: 0 every picture decoded whole; 1 the input cannot be read, no decoder can be made "
               "or an output cannot be written; 2 an access unit failed to decode, a picture was concealed (the "
               "decoder filled in macroblocks that its slices did not give: a slice lost, cut short or failing) "
               "or no picture came out; the pictures that decoded are written all the same\n");
}

// One line for each output picture the decoder concealed in part, then
// their count.
void ReportConcealed(const char *input, const DecodeResult &result) {
  if (result.concealed.empty()) return;
  for (const ConcealedPicture &c : result.concealed) {
    if (c.concealedMbs > 0) {
      std::fprintf(stderr, "h264dec: %s: output picture %u is concealed: %u of its %u macroblocks filled in\n",
                   input, c.picture, c.concealedMbs, c.totalMbs);
    } else {
      std::fprintf(stderr,
                   "h264dec: %s: output picture %u is concealed: a slice of it failed to decode after its "
                   "macroblocks were decoded\n",
                   input, c.picture);
    }
  }
  std::fprintf(stderr, "h264dec: %s: %u pictures output, %zu of them concealed\n", input, result.pictures,
               result.concealed.size());
}

// Whether the path names the null device: pictures written there are not
// converted at all.
bool IsNullDevice(const char *path) {
  struct stat s, null;
  return path && stat(path, &s) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(s.st_mode) &&
         s.st_rdev == null.st_rdev;
}

}  // namespace

int main(int argc, char **argv) {
  DecodeOptions options;
  bool printMd5 = false;
  const char *input = nullptr, *output = nullptr, *alphaOutput = nullptr;
  uint32_t alphaMode = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      char *end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (!end || *end || n < 1 || n > 64) {
        std::fprintf(stderr, "h264dec: --threads takes 1 to 64\n");
        return 1;
      }
      options.threads = int(n);
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--no-sse2") {
      options.noSse2 = true;
    } else if (arg == "--md5") {
      printMd5 = true;
    } else if (arg == "--alpha" && i + 1 < argc) {
      alphaOutput = argv[++i];
    } else if (arg == "--alpha-mode" && i + 1 < argc) {
      const std::string m = argv[++i];
      if (m != "1" && m != "3") {
        std::fprintf(stderr, "h264dec: --alpha-mode takes 1 or 3\n");
        return 1;
      }
      alphaMode = uint32_t(m[0] - '0');
    } else if (arg == "--framing" && i + 1 < argc) {
      if (!ParseFraming(argv[++i], &options.framing)) {
        std::fprintf(stderr, "h264dec: unknown framing %s\n", argv[i]);
        return 1;
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      Usage(stderr);
      return 1;
    } else if (!input) {
      input = argv[i];
    } else if (!output) {
      output = argv[i];
    } else {
      Usage(stderr);
      return 1;
    }
  }
  if (!input) {
    Usage(stderr);
    return 1;
  }
  // "-" is standard output, which carries one thing only.
  const auto isStdout = [](const char *path) { return path && std::strcmp(path, "-") == 0; };
  if (isStdout(output) + isStdout(alphaOutput) + printMd5 > 1) {
    std::fprintf(stderr, "h264dec: %s cannot both go to standard output: write one of them to a file\n",
                 printMd5 ? "the md5 lines and the pictures" : "the pictures and the alpha planes");
    return 1;
  }
  // Both outputs are checked before anything is read, and neither may be
  // the input; each is opened at its first picture, so a stream that gives
  // none leaves the paths as they were. A failed write keeps its errno and
  // the rest of that file's pictures are not written. What was written
  // stays, also after a failed access unit.
  struct Output {
    explicit Output(const char *name) : path(name) {}
    const char *path;
    OutputFile out;
    int error = 0;
    void Write(const uint8_t *bytes, size_t size) {
      if (!path || error) return;
      error = WriteOutputFile(&out, bytes, size);
    }
    void Close() {
      const int closed = CloseOutputFile(&out);
      if (!error) error = closed;
    }
  };
  Output out(output), alphaOut(alphaOutput);
  for (Output *o : {&out, &alphaOut}) {
    if (!o->path) continue;
    const std::string prepared = PrepareOutputFile(o->path, input, &o->out);
    if (!prepared.empty()) {
      std::fprintf(stderr, "h264dec: %s\n", prepared.c_str());
      return 1;
    }
  }
  std::vector<uint8_t> data;
  const std::string read = ReadWholeInput(input, &data);
  if (!read.empty()) {
    std::fprintf(stderr, "h264dec: %s\n", read.c_str());
    return 1;
  }
  options.copyPictures = (output && !IsNullDevice(output)) || alphaOutput || printMd5;
  options.alphaMode = alphaOutput ? alphaMode : 0;
  const DecodeResult result = DecodeStream(
      data.data(), data.size(), options,
      [&](const uint8_t *i420, size_t size, uint32_t, uint32_t) {
        out.Write(i420, size);
        if (printMd5) std::printf("%s\n", Md5Hex(i420, size).c_str());
      },
      [&](const uint8_t *plane, size_t size, uint32_t, uint32_t) { alphaOut.Write(plane, size); });
  out.Close();
  alphaOut.Close();
  if (!result.created) {
    std::fprintf(stderr, "h264dec: %s: %s\n", input, result.message.c_str());
    return 1;
  }
  for (const Output *o : {&out, &alphaOut}) {
    if (o->error) {
      std::fprintf(stderr, "h264dec: writing %s failed: %s\n", o->path, std::strerror(o->error));
      return 1;
    }
  }
  ReportConcealed(input, result);
  if (alphaOutput && result.alphaPictures == 0) {
    std::fprintf(stderr, "h264dec: %s: no auxiliary (alpha) picture decoded\n", input);
    return 2;
  }
  if (result.failedPushes || (result.pictures == 0 && !(alphaOutput && alphaMode == 1))) {
    if (result.firstError == 0) {
      std::fprintf(stderr, "h264dec: %s: every access unit decoded, but no picture came out%s\n", input,
                   result.slices ? "" : ": the stream holds no picture (no slice)");
      return 2;
    }
    std::fprintf(stderr,
                 "h264dec: %s: %u access units failed to decode, %u pictures output; the first failure, at access "
                 "unit %u, has status %d: %s\n",
                 input, result.failedPushes, result.pictures, result.firstErrorUnit, result.firstError,
                 LibraryStatusMeaning(result.firstError));
    return 2;
  }
  return result.concealed.empty() ? 0 : 2;
}
