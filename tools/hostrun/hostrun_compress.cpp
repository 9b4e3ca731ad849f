// hostrun compress [--usage NAME] [--alpha | --argb [--gamma G]] INPUT WIDTH HEIGHT OUTPUT.264
// Compresses a planar I420 clip (with --argb, a clip of 32-bit A, R, G, B
// pixels) through the compressor component and writes its samples, with the
// parameter sets of the description's avcC, as an Annex B stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/hostrun/host/compress_session.h"
#include "tools/hostrun/host/hostrun_host.h"
#include "tools/hostrun/hostrun.h"

namespace {

constexpr int kMaxSide = 4096;

void PrintUsage(FILE *to) {
  std::fprintf(to,
               "usage: hostrun compress [--usage NAME] [--alpha | --argb [--gamma G]] INPUT WIDTH HEIGHT OUTPUT.264\n"
               "  NAME: the usage preset, one of %s; multipass runs the passes the compressor asks for\n"
               "  INPUT: I420 pictures; with --argb, pictures of 32-bit A, R, G, B pixels, whose\n"
               "  buffers carry the gamma level G (above 0) when it is given\n"
               "  exit status: 0 the stream is written; 1 the input cannot be read or is not a whole number of "
               "pictures; 2 bad arguments; 3 the output cannot be written or is the input; 4 the host or the "
               "compression failed\n",
               CompressUsageNameList().c_str());
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

// Writes the whole stream to the prepared output; false with the reason
// when a write fails, after discarding what the run made of it.
bool WriteWhole(OutputFile *out, const std::vector<uint8_t> &bytes, std::string *message) {
  int error = WriteOutputFile(out, bytes.data(), bytes.size());
  if (error == 0) error = CloseOutputFile(out);
  if (error != 0) {
    *message = "cannot write " + out->path + ": " + std::strerror(error);
    DiscardOutputFile(out);
    return false;
  }
  return true;
}

bool ParseGamma(const char *text, double *gamma) {
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v > 0.0) || v > 32767.0) return false;
  *gamma = v;
  return true;
}

bool ParseSide(const char *text, int *side) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 16 || v > kMaxSide) return false;
  *side = int(v);
  return true;
}

int RunCompress(int argc, char **argv) {
  CompressSettings settings;
  std::vector<const char *> positional;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--usage") == 0 && i + 1 < argc) {
      settings.usage = argv[++i];
      int32_t number = 0;
      if (!CompressUsageNumber(settings.usage, &number)) {
        std::fprintf(stderr, "hostrun compress: unknown usage \"%s\"\n", settings.usage.c_str());
        return Usage();
      }
    } else if (std::strcmp(argv[i], "--alpha") == 0) {
      settings.alpha = true;
    } else if (std::strcmp(argv[i], "--argb") == 0) {
      settings.argb = true;
    } else if (std::strcmp(argv[i], "--gamma") == 0 && i + 1 < argc) {
      if (!ParseGamma(argv[++i], &settings.gamma)) {
        std::fprintf(stderr, "hostrun compress: the gamma level must be a number above 0\n");
        return Usage();
      }
    } else {
      positional.push_back(argv[i]);
    }
  }
  // Only 32-bit pictures go through the gamma of their buffers, and they
  // carry no alpha plane.
  if (positional.size() != 4 || (settings.argb && settings.alpha) || (settings.gamma > 0.0 && !settings.argb))
    return Usage();
  if (!ParseSide(positional[1], &settings.width) || !ParseSide(positional[2], &settings.height)) {
    std::fprintf(stderr, "hostrun compress: WIDTH and HEIGHT must be whole numbers from 16 to %d\n", kMaxSide);
    return 2;
  }
  // The output is checked first and opened when the stream is complete: a
  // run that fails before leaves what is at the path as it was.
  OutputFile out;
  std::string message = PrepareOutputFile(positional[3], positional[0], &out);
  if (!message.empty()) {
    std::fprintf(stderr, "hostrun compress: %s\n", message.c_str());
    return 3;
  }
  std::vector<uint8_t> input;
  message = ReadWholeInput(positional[0], &input);
  if (!message.empty()) {
    std::fprintf(stderr, "hostrun compress: %s\n", message.c_str());
    return 1;
  }
  const size_t pictureBytes = CompressPictureBytes(settings);
  if (input.empty() || input.size() % pictureBytes != 0) {
    std::fprintf(stderr, "hostrun compress: %s holds %zu bytes, not a whole number of %dx%d %s pictures\n",
                 positional[0], input.size(), settings.width, settings.height, settings.argb ? "32-bit" : "I420");
    return 1;
  }
  settings.frames = int(input.size() / pictureBytes);
  HostrunHost host;
  if (!HostrunLoadHost(&host, &message)) {
    std::fprintf(stderr, "hostrun compress: %s\n", message.c_str());
    return 4;
  }
  CompressOutcome outcome;
  RunCompressSession(host.harness, host.control, settings, input.data(), &outcome);
  if (outcome.status != 0) {
    std::fprintf(stderr, "hostrun compress: %s\n", outcome.message.c_str());
    return 4;
  }
  if (outcome.lockedPixelBuffers != 0) {
    std::fprintf(stderr, "hostrun compress: %zu pixel buffers were left locked\n", outcome.lockedPixelBuffers);
    return 4;
  }
  const std::string left = HostrunLeftAlive(host);
  if (!left.empty()) {
    std::fprintf(stderr, "hostrun compress: the session left %s alive in the host\n", left.c_str());
    return 4;
  }
  const std::vector<uint8_t> stream = CompressedStreamAsAnnexB(outcome);
  if (stream.empty()) {
    std::fprintf(stderr, "hostrun compress: the samples or their avcC are malformed\n");
    return 4;
  }
  if (!WriteWhole(&out, stream, &message)) {
    std::fprintf(stderr, "hostrun compress: %s\n", message.c_str());
    return 3;
  }
  return 0;
}

const HostrunRegistrar kCompress({"compress", &PrintUsage, &RunCompress});

}  // namespace
