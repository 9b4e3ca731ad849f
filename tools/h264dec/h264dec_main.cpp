// h264dec [--threads N] [--no-sse2] [--md5] [--framing annexb|len1|len2|len4|atom]
//         [--alpha ALPHA.y [--alpha-mode 1|3]] INPUT [OUTPUT.yuv]
// h264dec --help | --version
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
#include "tools/common/version.h"

namespace {

void Usage(FILE *to) {
  std::fprintf(to,
               "usage: h264dec [--threads N] [--no-sse2] [--md5] [--framing annexb|len1|len2|len4|atom] "
               "[--alpha ALPHA.y [--alpha-mode 1|3]] INPUT [OUTPUT.yuv]\n"
               "       h264dec --help | --version\n"
               "exit status: 0 every picture decoded whole; 1 bad arguments, the input cannot be read, no decoder "
               "can be made or an output cannot be written; 2 an access unit failed to decode, a picture was concealed (the "
               "decoder filled in macroblocks that its slices did not give: a slice lost, cut short or failing), "
               "reference pictures were lost (frame_num skips values its stream does not allow it to skip) "
               "or no picture came out; the pictures that decoded are written all the same\n");
}

// A command line that cannot be run: what is wrong, then where the usage
// is.
int BadArguments(const std::string &problem) {
  std::fprintf(stderr, "h264dec: %s\nh264dec: run h264dec --help for the usage\n", problem.c_str());
  return 1;
}

// One line for each gap in frame_num that lost reference pictures, naming
// the output picture after it.
void ReportLostReferences(const char *input, const DecodeResult &result) {
  for (const LostReferences &l : result.lost)
    std::fprintf(stderr, "h264dec: %s: frame_num jumps from %u to %u before output picture %u: %u reference %s lost\n",
                 input, l.frameNumBefore, l.frameNumAfter, l.picture, l.referencesLost,
                 l.referencesLost == 1 ? "picture" : "pictures");
}

// One line for each output picture the decoder concealed in part, then
// their count and that of the lost reference pictures.
void ReportConcealed(const char *input, const DecodeResult &result) {
  if (result.concealed.empty() && result.lost.empty()) return;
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
  std::string summary = std::to_string(result.pictures) + " pictures output";
  if (!result.concealed.empty()) summary += ", " + std::to_string(result.concealed.size()) + " of them concealed";
  uint32_t lost = 0;
  for (const LostReferences &l : result.lost) lost += l.referencesLost;
  if (lost)
    summary += ", " + std::to_string(lost) + (lost == 1 ? " reference picture" : " reference pictures") +
               " lost before them";
  std::fprintf(stderr, "h264dec: %s: %s\n", input, summary.c_str());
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
  if (argc < 2) {
    Usage(stderr);
    return 1;
  }
  DecodeOptions options;
  bool printMd5 = false;
  const char *input = nullptr, *output = nullptr, *alphaOutput = nullptr;
  uint32_t alphaMode = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takesValue = arg == "--threads" || arg == "--alpha" || arg == "--alpha-mode" || arg == "--framing";
    if (takesValue && i + 1 == argc) return BadArguments(arg + " needs a value");
    if (arg == "--threads") {
      char *end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end || n < 1 || n > 64)
        return BadArguments("--threads takes a number from 1 to 64, not \"" + std::string(argv[i]) + "\"");
      options.threads = int(n);
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--version") {
      PrintToolVersion(stdout, "h264dec");
      return 0;
    } else if (arg == "--no-sse2") {
      options.noSse2 = true;
    } else if (arg == "--md5") {
      printMd5 = true;
    } else if (arg == "--alpha") {
      alphaOutput = argv[++i];
    } else if (arg == "--alpha-mode") {
      const std::string m = argv[++i];
      if (m != "1" && m != "3") return BadArguments("--alpha-mode takes 1 or 3, not \"" + m + "\"");
      alphaMode = uint32_t(m[0] - '0');
    } else if (arg == "--framing") {
      if (!ParseFraming(argv[++i], &options.framing))
        return BadArguments("--framing takes annexb, len1, len2, len4 or atom, not \"" + std::string(argv[i]) +
                            "\"");
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return BadArguments("unknown option " + arg);
    } else if (!input) {
      input = argv[i];
    } else if (!output) {
      output = argv[i];
    } else {
      return BadArguments("one argument too many: " + arg + " (the input and the output are " + input + " and " +
                          output + ")");
    }
  }
  if (!input) return BadArguments("no input file given");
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
  ReportLostReferences(input, result);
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
  return result.concealed.empty() && result.lost.empty() ? 0 : 2;
}
