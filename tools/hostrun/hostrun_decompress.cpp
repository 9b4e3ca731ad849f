// hostrun decompress [--argb] INPUT.264 OUTPUT.2vuy: plays the host's
// decompression of an H.264 stream through the stand-in host. Each drawn
// picture is written as it comes (in decoding order), cropped to its display
// rectangle: '2vuy' rows, or with --argb 32-bit A, R, G, B pixels, which the
// decompressor gives for a stream with an alpha channel. The sample of a
// first field, which the decompressor asks the host to skip, and a sample
// without a slice draw nothing and the run goes on; a sample that fails or
// gives no picture ends the run with a message and a non-zero exit, and the
// pictures drawn before it stay in the output. A picture drawn with part of
// it concealed (macroblocks the decoder filled in for slices lost, cut short
// or failing) is named on stderr, and so is a picture drawn after reference
// pictures were lost (frame_num skips values the stream does not allow it to
// skip); the run then exits with a status of its own.
#include <cerrno>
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
// arguments, 3 every sample drawn but some pictures concealed or reference
// pictures lost.
constexpr int kExitFailed = 1;
constexpr int kExitArguments = 2;
constexpr int kExitConcealed = 3;

void PrintUsage(FILE *to) {
  std::fprintf(to,
               "usage: hostrun decompress [--argb] INPUT.264 OUTPUT.2vuy\n"
               "  OUTPUT: the pictures in decoding order as '2vuy' rows; with --argb, for a stream with an alpha "
               "channel, as 32-bit A, R, G, B pixels\n"
               "  exit status: 0 every picture drawn whole; 1 the run failed (a sample that fails or gives no "
               "picture ends it, the pictures drawn before it stay in the output); 2 bad arguments; 3 every sample "
               "drawn, but the decoder concealed part of some pictures (it filled in macroblocks that their slices "
               "did not give) or reference pictures were lost (frame_num skips values the stream does not "
               "allow it to skip)\n");
}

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
  size_t lostReferences = 0;  // reference pictures lost before the pictures drawn
};

// Names the gap in frame_num before a drawn picture, if there is one, and
// counts the reference pictures it lost.
void ReportLostReferences(const DecoSession &session, size_t picture, size_t sample, Outcome *outcome) {
  uint32_t before = 0, after = 0;
  const uint32_t lost = session.LostReferences(&before, &after);
  if (lost == 0) return;
  outcome->lostReferences += lost;
  std::fprintf(stderr,
               "hostrun decompress: frame_num jumps from %u to %u before picture %zu (sample %zu): %u reference %s "
               "lost\n",
               before, after, picture, sample, lost, lost == 1 ? "picture" : "pictures");
}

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

// Why the decompressor drew no picture for a sample that holds a slice and
// that it took without a failure status.
std::string NoPicture(const DecoSession &session, size_t sample) {
  const std::string what = "sample " + std::to_string(sample) + " gave no picture: ";
  if (session.SampleFailed())
    return what +
           "the decoder could not decode it (the decompressor passes no status on; JVTLIB_LOG=1 in the environment "
           "shows the decoder's reason)";
  return what + "the decoder took it but had no picture ready to draw for it";
}

// Decodes every sample into `out`, which its first picture opens.
Outcome Decompress(const HostrunHost &host, DecoStream &stream, bool argb, OutputFile *out, size_t *pictures) {
  DecoSession session(host.harness);
  Outcome outcome;
  outcome.error = session.Open();
  if (outcome.error.empty()) outcome.error = session.Preflight(stream.avcC, argb);
  // The first field of a pair that the decompressor asked to skip, whose
  // frame the next sample draws; 0 when none waits.
  size_t waitingField = 0;
  bool anySlice = false;
  for (size_t i = 0; outcome.error.empty() && i < stream.samples.size(); ++i) {
    bool drawn = false;
    outcome.error = session.Decode(uint32_t(i + 1), stream.samples[i], &drawn);
    if (!outcome.error.empty() && session.SkipAsked()) {
      outcome.error.clear();
      waitingField = i + 1;
      anySlice = true;
      continue;
    }
    const bool holdsSlice = HoldsSlice(stream.samples[i]);
    anySlice = anySlice || holdsSlice;
    // A sample of parameter sets or other units without a slice draws
    // nothing; the decoder takes what it carries.
    if (outcome.error.empty() && !drawn && !holdsSlice && !session.SampleFailed()) continue;
    if (outcome.error.empty() && !drawn) outcome.error = NoPicture(session, i + 1);
    if (!outcome.error.empty()) {
      outcome.sampleFailed = true;
      break;
    }
    waitingField = 0;
    const std::vector<uint8_t> picture = session.CroppedPicture();
    if (const int error = WriteOutputFile(out, picture.data(), picture.size())) {
      outcome.error = "cannot write " + out->path + ": " + std::strerror(error);
      break;
    }
    ++*pictures;
    ReportLostReferences(session, *pictures, i + 1, &outcome);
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
  if (outcome.error.empty() && !anySlice) {
    outcome.error = "the stream holds no picture (no slice)";
  } else if (outcome.error.empty() && waitingField != 0) {
    outcome.error = "sample " + std::to_string(waitingField) +
                    " gave no picture: it holds a first field, and the stream ends before the sample that would "
                    "draw its frame";
    outcome.sampleFailed = true;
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
  std::string ofThem = outcome.concealed ? ", " + std::to_string(outcome.concealed) + " of them concealed" : "";
  if (outcome.lostReferences)
    ofThem += ", " + std::to_string(outcome.lostReferences) +
              (outcome.lostReferences == 1 ? " reference picture" : " reference pictures") + " lost before them";
  if (keep) {
    return Fail(outcome.error + "; the " + std::to_string(pictures) + " pictures before it are written to " +
                options.output + ofThem);
  }
  if (!outcome.error.empty()) {
    DiscardOutputFile(&out);
    return Fail(outcome.error);
  }
  std::fprintf(stderr, "hostrun decompress: %zu pictures%s\n", pictures, ofThem.c_str());
  return outcome.concealed || outcome.lostReferences ? kExitConcealed : 0;
}

int Main(int argc, char **argv) {
  Options options;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--argb") == 0) {
      options.argb = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      Fail(std::string("unknown option ") + argv[i]);
      PrintUsage(stderr);
      return kExitArguments;
    } else if (positional == 0) {
      options.input = argv[i], ++positional;
    } else if (positional == 1) {
      options.output = argv[i], ++positional;
    } else {
      Fail("too many arguments");
      PrintUsage(stderr);
      return kExitArguments;
    }
  }
  if (positional != 2) {
    PrintUsage(stderr);
    return kExitArguments;
  }
  return Run(options);
}

const HostrunRegistrar kRegistrar({"decompress", &PrintUsage, &Main});

}  // namespace
