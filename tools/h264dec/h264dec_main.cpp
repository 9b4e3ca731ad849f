// h264dec [--threads N] [--no-sse2] [--md5] [--framing annexb|len1|len2|len4|atom] INPUT [OUTPUT.yuv]
//
// Decodes an H.264 file with the codec library and writes the output
// pictures, cropped, as I420 to OUTPUT; with --md5 one line per output
// picture, the lowercase hex md5 of its I420 bytes, on standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode_session.h"
#include "md5.h"

namespace {

void Usage(FILE *to) {
  std::fprintf(to,
               "usage: h264dec [--threads N] [--no-sse2] [--md5] [--framing annexb|len1|len2|len4|atom] INPUT "
               "[OUTPUT.yuv]\n");
}

bool ReadFile(const char *path, std::vector<uint8_t> *out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  DecodeOptions options;
  bool printMd5 = false;
  const char *input = nullptr, *output = nullptr;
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
  std::vector<uint8_t> data;
  if (!ReadFile(input, &data)) {
    std::fprintf(stderr, "h264dec: cannot read %s: %s\n", input, std::strerror(errno));
    return 1;
  }
  FILE *out = nullptr;
  if (output) {
    out = std::fopen(output, "wb");
    if (!out) {
      std::fprintf(stderr, "h264dec: cannot create %s: %s\n", output, std::strerror(errno));
      return 1;
    }
  }
  // The first failed write's errno; the rest of the pictures are not written.
  int writeError = 0;
  options.copyPictures = out != nullptr || printMd5;
  const DecodeResult result =
      DecodeStream(data.data(), data.size(), options, [&](const uint8_t *i420, size_t size, uint32_t, uint32_t) {
        if (out && !writeError) {
          errno = 0;
          if (std::fwrite(i420, 1, size, out) != size) writeError = errno ? errno : EIO;
        }
        if (printMd5) std::printf("%s\n", Md5Hex(i420, size).c_str());
      });
  if (out) {
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    if (!flushed && !writeError) writeError = errno ? errno : EIO;
    errno = 0;
    if (std::fclose(out) != 0 && !writeError) writeError = errno ? errno : EIO;
  }
  if (!result.created) {
    std::fprintf(stderr, "h264dec: %s: %s\n", input, result.message.c_str());
    return 1;
  }
  if (writeError) {
    std::fprintf(stderr, "h264dec: writing %s failed: %s\n", output, std::strerror(writeError));
    return 1;
  }
  if (result.failedPushes || result.pictures == 0) {
    std::fprintf(stderr, "h264dec: %s: %u access units failed to decode (first status %d), %u pictures output\n",
                 input, result.failedPushes, result.firstError, result.pictures);
    return 2;
  }
  return 0;
}
