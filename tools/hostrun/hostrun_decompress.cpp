// hostrun decompress [--argb] INPUT.264 OUTPUT.2vuy: plays the host's
// decompression of an H.264 stream through the stand-in host. Each drawn
// picture is written as it comes (in decoding order), cropped to its display
// rectangle: '2vuy' rows, or with --argb 32-bit A, R, G, B pixels, which the
// decompressor gives for a stream with an alpha channel.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/hostrun/host/deco_session.h"
#include "tools/hostrun/host/hostrun_host.h"
#include "tools/hostrun/hostrun.h"

namespace {

struct Options {
  bool argb = false;
  const char *input = nullptr;
  const char *output = nullptr;
};

int Fail(const std::string &message, int code = 1) {
  std::fprintf(stderr, "hostrun decompress: %s\n", message.c_str());
  return code;
}

bool ReadFile(const char *path, std::vector<uint8_t> *bytes, std::string *error) {
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr) {
    *error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  const bool ok = !std::ferror(file);
  if (!ok) *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
  std::fclose(file);
  return ok;
}

// Decodes every sample into `out`; "" or what failed.
std::string Decompress(const HostrunHost &host, DecoStream &stream, bool argb, FILE *out, const char *outName,
                       size_t *pictures) {
  DecoSession session(host.harness);
  std::string error = session.Open();
  if (error.empty()) error = session.Preflight(stream.avcC, argb);
  for (size_t i = 0; error.empty() && i < stream.samples.size(); ++i) {
    bool drawn = false;
    error = session.Decode(uint32_t(i + 1), stream.samples[i], &drawn);
    if (!error.empty()) break;
    if (!drawn) return "sample " + std::to_string(i + 1) + " gave no picture";
    const std::vector<uint8_t> picture = session.CroppedPicture();
    if (std::fwrite(picture.data(), 1, picture.size(), out) != picture.size())
      return std::string("cannot write ") + outName + ": " + std::strerror(errno);
    ++*pictures;
  }
  return error;
}

int Run(const Options &options) {
  std::string error;
  std::vector<uint8_t> bytes;
  if (!ReadFile(options.input, &bytes, &error)) return Fail(error);
  DecoStream stream;
  if (!MakeDecoStream(bytes.data(), bytes.size(), &stream, &error))
    return Fail(std::string(options.input) + ": " + error);
  HostrunHost host;
  if (!HostrunLoadHost(&host, &error)) return Fail(error);
  FILE *out = std::fopen(options.output, "wb");
  if (out == nullptr) return Fail(std::string("cannot create ") + options.output + ": " + std::strerror(errno));
  size_t pictures = 0;
  error = Decompress(host, stream, options.argb, out, options.output, &pictures);
  if (std::fclose(out) != 0 && error.empty())
    error = std::string("cannot write ") + options.output + ": " + std::strerror(errno);
  if (error.empty()) {
    const std::string left = HostrunLeftAlive(host);
    if (!left.empty()) error = "the host still holds " + left + " after the decompressor closed";
  }
  if (!error.empty()) {
    std::remove(options.output);
    return Fail(error);
  }
  std::fprintf(stderr, "hostrun decompress: %zu pictures\n", pictures);
  return 0;
}

int Main(int argc, char **argv) {
  Options options;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--argb") == 0) {
      options.argb = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Fail(std::string("unknown option ") + argv[i], 2);
    } else if (positional == 0) {
      options.input = argv[i], ++positional;
    } else if (positional == 1) {
      options.output = argv[i], ++positional;
    } else {
      return Fail("too many arguments", 2);
    }
  }
  if (positional != 2) return Fail("usage: hostrun decompress [--argb] INPUT.264 OUTPUT.2vuy", 2);
  return Run(options);
}

const HostrunRegistrar kRegistrar({"decompress", "[--argb] INPUT.264 OUTPUT.2vuy", &Main});

}  // namespace
