// hostrun decompress [--argb] INPUT.264 OUTPUT.2vuy: plays the host's
// decompression of an H.264 stream through the stand-in host. Each drawn
// picture is written as it comes (in decoding order), cropped to its display
// rectangle: '2vuy' rows, or with --argb 32-bit A, R, G, B pixels, which the
// decompressor gives for a stream with an alpha channel. A sample that fails
// ends the run with a message and a non-zero exit, and the pictures drawn
// before it stay in the output. A picture drawn with part of it concealed
// (macroblocks the decoder filled in for slices lost, cut short or failing)
// is named on stderr, and the run exits with a status of its own.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/hostrun/host/deco_session.h"
#include "tools/hostrun/host/hostrun_host.h"
#include "tools/hostrun/hostrun.h"

namespace {

// Exit statuses: 0 every picture drawn whole, 1 a failed run, 2 bad
// arguments, 3 every sample drawn but some pictures concealed.
constexpr int kExitFailed = 1;
constexpr int kExitArguments = 2;
constexpr int kExitConcealed = 3;
constexpr const char *kUsage =
    "usage: hostrun decompress [--argb] INPUT.264 OUTPUT.2vuy\n"
    "exit status: 0 every picture drawn whole; 1 the run failed (a sample that fails or gives no picture ends it, "
    "the pictures drawn before it stay in the output); 2 bad arguments; 3 every sample drawn, but the decoder "
    "concealed part of some pictures (it filled in macroblocks that their slices did not give)";

struct Options {
  bool argb = false;
  const char *input = nullptr;
  const char *output = nullptr;
};

int Fail(const std::string &message, int code = kExitFailed) {
  std::fprintf(stderr, "hostrun decompress: %s\n", message.c_str());
  return code;
}

// How a decompression ended: "" or what failed. A failure of one sample
// ends the run there, and the pictures drawn before it stay in the output;
// any other failure leaves nothing of the output.
struct Outcome {
  std::string error;
  bool sampleFailed = false;
  size_t concealed = 0;  // pictures drawn with part of them concealed
};

// Whether a sample (NAL units after 4-byte lengths) holds a slice of a
// primary picture.
bool HoldsSlice(const std::vector<uint8_t> &sample) {
  for (size_t pos = 0; pos + 4 < sample.size();) {
    const size_t n = size_t(sample[pos]) << 24 | size_t(sample[pos + 1]) << 16 | size_t(sample[pos + 2]) << 8 |
                     sample[pos + 3];
    if (n == 0 || n > sample.size() - pos - 4) return false;
    const int type = sample[pos + 4] & 31;
    if (type == 1 || type == 5) return true;
    pos += 4 + n;
  }
  return false;
}

// Why the decompressor drew no picture for a sample it took without a
// failure status.
std::string NoPicture(const DecoSession &session, const DecoStream &stream, size_t sample) {
  const std::string what = "sample " + std::to_string(sample) + " gave no picture: ";
  if (session.SampleFailed())
    return what +
           "the decoder could not decode it (the decompressor passes no status on; JVTLIB_LOG=1 in the environment "
           "shows the decoder's reason)";
  if (!HoldsSlice(stream.samples[sample - 1])) {
    for (const std::vector<uint8_t> &s : stream.samples)
      if (HoldsSlice(s)) return what + "it holds no slice";
    return what + "the stream holds no picture (no slice)";
  }
  return what + "the decoder took it but had no picture ready to draw for it";
}

// Decodes every sample into `out`, which its first picture opens.
Outcome Decompress(const HostrunHost &host, DecoStream &stream, bool argb, OutputFile *out, size_t *pictures) {
  DecoSession session(host.harness);
  Outcome outcome;
  outcome.error = session.Open();
  if (outcome.error.empty()) outcome.error = session.Preflight(stream.avcC, argb);
  for (size_t i = 0; outcome.error.empty() && i < stream.samples.size(); ++i) {
    bool drawn = false;
    outcome.error = session.Decode(uint32_t(i + 1), stream.samples[i], &drawn);
    if (outcome.error.empty() && !drawn) outcome.error = NoPicture(session, stream, i + 1);
    if (!outcome.error.empty()) {
      outcome.sampleFailed = true;
      break;
    }
    const std::vector<uint8_t> picture = session.CroppedPicture();
    if (const int error = WriteOutputFile(out, picture.data(), picture.size())) {
      outcome.error = "cannot write " + out->path + ": " + std::strerror(error);
      break;
    }
    ++*pictures;
    uint32_t concealedMbs = 0, totalMbs = 0;
    if (session.Concealed(&concealedMbs, &totalMbs)) {
      ++outcome.concealed;
      if (concealedMbs > 0)
        std::fprintf(stderr,
                     "hostrun decompress: picture %zu (sample %zu) is concealed: %u of its %u macroblocks filled in\n",
                     *pictures, i + 1, concealedMbs, totalMbs);
      else
        std::fprintf(stderr,
                     "hostrun decompress: picture %zu (sample %zu) is concealed: a slice of it failed to decode after "
                     "its macroblocks were decoded\n",
                     *pictures, i + 1);
    }
  }
  return outcome;
}

int Run(const Options &options) {
  // The output is checked first and opened at the first picture drawn: a
  // run that fails before it leaves what is at the path as it was.
  OutputFile out;
  std::string error = PrepareOutputFile(options.output, options.input, &out);
  if (!error.empty()) return Fail(error);
  std::vector<uint8_t> bytes;
  error = ReadWholeInput(options.input, &bytes);
  if (!error.empty()) return Fail(error);
  DecoStream stream;
  if (!MakeDecoStream(bytes.data(), bytes.size(), &stream, &error))
    return Fail(std::string(options.input) + ": " + error);
  HostrunHost host;
  if (!HostrunLoadHost(&host, &error)) return Fail(error);
  size_t pictures = 0;
  Outcome outcome = Decompress(host, stream, options.argb, &out, &pictures);
  bool keep = outcome.sampleFailed && pictures > 0;
  if (outcome.error.empty() || keep) {
    const int closed = CloseOutputFile(&out);
    if (closed != 0) {
      outcome.error = (outcome.error.empty() ? "" : outcome.error + "; ") + "cannot write " + options.output + ": " +
                      std::strerror(closed);
      keep = false;
    }
  }
  if (outcome.error.empty()) {
    const std::string left = HostrunLeftAlive(host);
    if (!left.empty()) outcome.error = "the host still holds " + left + " after the decompressor closed";
  }
  const std::string ofThem = outcome.concealed ? ", " + std::to_string(outcome.concealed) + " of them concealed" : "";
  if (keep) {
    return Fail(outcome.error + "; the " + std::to_string(pictures) + " pictures before it are written to " +
                options.output + ofThem);
  }
  if (!outcome.error.empty()) {
    DiscardOutputFile(&out);
    return Fail(outcome.error);
  }
  std::fprintf(stderr, "hostrun decompress: %zu pictures%s\n", pictures, ofThem.c_str());
  return outcome.concealed ? kExitConcealed : 0;
}

int Main(int argc, char **argv) {
  Options options;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--argb") == 0) {
      options.argb = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Fail(std::string("unknown option ") + argv[i] + "\n" + kUsage, kExitArguments);
    } else if (positional == 0) {
      options.input = argv[i], ++positional;
    } else if (positional == 1) {
      options.output = argv[i], ++positional;
    } else {
      return Fail(std::string("too many arguments\n") + kUsage, kExitArguments);
    }
  }
  if (positional != 2) {
    std::fprintf(stderr, "%s\n", kUsage);
    return kExitArguments;
  }
  return Run(options);
}

const HostrunRegistrar kRegistrar({"decompress", "[--argb] INPUT.264 OUTPUT.2vuy", &Main});

}  // namespace
