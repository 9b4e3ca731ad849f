// The encoder on arbitrary option texts and frame sizes: the first two bytes
// choose an even picture size of up to 48 x 48 (three macroblocks a side
// give every neighbour arrangement and a macroblock inside its slice; larger
// pictures only cost time), the rest is split at blanks into option words;
// an accepted record makes an encoder handle that codes two frames (made
// from the input bytes) and is disposed.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_words.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int width = 2 + 2 * (data[0] % 24), height = 2 + 2 * (data[1] % 24);
  std::vector<std::string> words = SplitFuzzWords(data + 2, size - 2, 100);
  words.push_back(std::to_string(width));
  words.push_back(std::to_string(height));
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  jvtLibParams p;
  std::memset(&p, 0, sizeof p);
  JVTLibCompSetDefaultParams(&p);
  if (JVTLibCompParseArgs(0, 0, 0, static_cast<int>(argv.size()), argv.data(), &p) != 0) return 0;
  // Keep each input cheap: one thread, a small picture, and search windows
  // (whose cost grows with the square of their radius) of at most 8 samples
  // a side; a picture of one macroblock keeps windows up to the largest the
  // encoder takes, whose copied area fills its buffer.
  p.numberOfThreads = 1;
  if (p.width > 48 || p.height > 48) return 0;
  const int32_t radius = p.width <= 16 && p.height <= 16 ? 32 : 8;
  if (p.mvRange > radius) p.mvRange = radius;
  if (p.mvRangeRefinement > radius) p.mvRangeRefinement = radius;
  JVTLibCompHandle *h = nullptr;
  if (JVTLibCompNew(2, &p, &h) == 0) {
    uint8_t unit[4096];
    uint32_t n = sizeof unit;
    JVTLibCompWriteSPS(h, 0, &n, unit);
    n = sizeof unit;
    JVTLibCompWriteParamSetNALU(h, 0, &n, unit);
    const size_t frameBytes = size_t(p.width) * p.height * 3 / 2;
    std::vector<uint8_t> picture(frameBytes);
    for (size_t i = 0; i < frameBytes; ++i) picture[i] = data[i % size] ^ uint8_t(i * 31);
    std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(h));
    for (int f = 0; f < 3; ++f) {
      PixelData pd{};
      pd.base = picture.data();
      pd.rowBytes = p.width;
      pd.width = uint32_t(p.width);
      pd.height = pd.rows = uint32_t(p.height);
      pd.planarSwitch = 1;
      pd.frameNumber = uint32_t(f);
      uint32_t bytes = uint32_t(out.size()), infoSize = 0, skipped = 0, pending = 0, idr = 0;
      uint8_t info[kJVTLibCompFrameInfoBytes];
      JVTLibCompEncodeFrame(h, nullptr, f < 2 ? &pd : nullptr, kJVTLibCompressedDataFormat_NALU_Length4, &bytes,
                            out.data(), &infoSize, info, &skipped, &pending, &idr, 0);
      if (bytes > out.size()) __builtin_trap();
      picture[size_t(f) % frameBytes] ^= 0x55;
    }
  }
  JVTLibCompDispose(h);
  return 0;
}
