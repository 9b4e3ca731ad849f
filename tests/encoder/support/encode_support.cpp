#include "tests/encoder/support/encode_support.h"

#include <algorithm>
#include <utility>

#include "codec/api/enc_handle.h"
#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"

namespace encodetest {

Clip MakeSyntheticClip(int width, int height, int frames) {
  Clip c{width, height, frames, {}};
  c.i420.resize(c.PictureBytes() * size_t(frames));
  uint32_t seed = 12345;
  std::vector<uint8_t> noise(size_t(width + 64) * (height + 64));
  for (auto &v : noise) {
    seed = seed * 1103515245u + 12345u;
    v = uint8_t((seed >> 16) & 0x3F);
  }
  for (int f = 0; f < frames; ++f) {
    uint8_t *y = c.i420.data() + c.PictureBytes() * size_t(f);
    uint8_t *u = y + size_t(width) * height;
    uint8_t *v = u + size_t(width / 2) * (height / 2);
    for (int r = 0; r < height; ++r)
      for (int x = 0; x < width; ++x) {
        const int sx = (x + 2 * f) % (width + 64), sy = (r + f) % (height + 64);
        int val = 60 + ((x * 3 + r * 2) & 0x7F) / 2 + noise[size_t(sy) * (width + 64) + sx];
        const int bx = 8 + 5 * f, by = 12 + 3 * f;
        if (x >= bx && x < bx + 24 && r >= by && r < by + 20) val = 220 - ((x - bx) * 3);
        y[size_t(r) * width + x] = uint8_t(val > 255 ? 255 : val);
      }
    for (int r = 0; r < height / 2; ++r)
      for (int x = 0; x < width / 2; ++x) {
        u[size_t(r) * (width / 2) + x] = uint8_t(110 + ((x + f) & 31));
        v[size_t(r) * (width / 2) + x] = uint8_t(140 - ((r + 2 * f) & 31));
      }
  }
  return c;
}


EncodeResult Encode(const Clip &clip, const std::vector<std::string> &options, bool knownLength) {
  EncodeResult r;
  jvtLibParams params{};
  JVTLibCompSetDefaultParams(&params);
  std::vector<std::string> args = options;
  args.push_back(std::to_string(clip.width));
  args.push_back(std::to_string(clip.height));
  std::vector<const char *> argv;
  for (auto &a : args) argv.push_back(a.c_str());
  r.status = JVTLibCompParseArgs(0, 0, 0, int(argv.size()), argv.data(), &params);
  if (r.status != 0) return r;
  JVTLibCompHandle *h = nullptr;
  r.status = JVTLibCompNew(knownLength ? clip.frames : 0, &params, &h);
  if (r.status != 0) {
    JVTLibCompDispose(h);
    return r;
  }
  uint8_t ps[4096];
  uint32_t n = sizeof(ps);
  r.status = JVTLibCompWriteSPS(h, 0, &n, ps);
  if (r.status == 0) r.stream.insert(r.stream.end(), ps, ps + n);
  n = sizeof(ps);
  if (r.status == 0) r.status = JVTLibCompWriteParamSetNALU(h, 0, &n, ps);
  if (r.status == 0) r.stream.insert(r.stream.end(), ps, ps + n);
  std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(h));
  std::vector<uint8_t> picture(clip.PictureBytes());
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> byPoc;
  // After the last frame, drain until the encoder holds nothing (bounded).
  uint32_t pending = 1;
  for (int f = 0; r.status == 0 && (f < clip.frames || (pending && f < 2 * clip.frames + 2)); ++f) {
    PixelData pd{};
    const bool drain = f >= clip.frames;
    if (!drain) {
      pd.base = const_cast<uint8_t *>(clip.i420.data() + clip.PictureBytes() * size_t(f));
      pd.rowBytes = clip.width;
      pd.width = uint32_t(clip.width);
      pd.rows = uint32_t(clip.height);
      pd.height = uint32_t(clip.height);
      pd.planarSwitch = 1;
      pd.frameNumber = uint32_t(f);
    }
    uint32_t bytes = uint32_t(out.size()), infoSize = 0, skipped = 0, idr = 0;
    uint8_t info[kJVTLibCompFrameInfoBytes];
    r.status = JVTLibCompEncodeFrame(h, nullptr, drain ? nullptr : &pd, kJVTLibCompressedDataFormat_NALU_With_StartCode,
                                     &bytes, out.data(), &infoSize, info, &skipped, &pending, &idr, 0);
    if (r.status != 0 || bytes == 0) continue;
    r.stream.insert(r.stream.end(), out.begin(), out.begin() + bytes);
    int32_t sliceType = 0;
    JVTLibCompGetEncodedFrameInfo(info, 15, &sliceType);
    r.sliceTypes.push_back(sliceType);
    const Frame *rec = h->encoderCore->currPic;
    r.complexity.push_back(rec->decodeComplexityInfo);
    const size_t ySize = size_t(clip.width) * clip.height, cSize = size_t(clip.width / 2) * (clip.height / 2);
    FramePixelsToPlanar420(&rec->pixels, picture.data(), picture.data() + ySize, picture.data() + ySize + cSize,
                           clip.width, clip.height);
    int32_t poc = 0;
    JVTLibCompGetEncodedFrameInfo(info, 0, &poc);
    byPoc.emplace_back(poc, picture);
    r.pictures += 1;
  }
  JVTLibCompDispose(h);
  std::stable_sort(byPoc.begin(), byPoc.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &p : byPoc) r.recon.insert(r.recon.end(), p.second.begin(), p.second.end());
  return r;
}


}  // namespace encodetest
