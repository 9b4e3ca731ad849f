// A user's program built against the installed library alone: decodes an
// Annex B H.264 file through the public interface and writes the output
// pictures, cropped, as I420 to a file, as h264dec does.
//   decode_yuv STREAM.264 OUTPUT.yuv
#include <jvtlib/jvtlib.h>

#include <cstdio>
#include <vector>

namespace {

// Without parsing the SPS the program cannot know how far the stream
// reorders, so it holds as many frames as a decoded-picture buffer may
// before it pulls the picture of smallest order.
constexpr uint32_t kHeldFrames = 16;

// One NAL unit of the file: [begin, end) from its header byte to its last
// byte, and where its start code begins.
struct Unit {
  size_t code;
  size_t begin;
  size_t end;
  uint8_t Type(const std::vector<uint8_t> &file) const { return file[begin] & 31; }
};

// The units behind every 00 00 01. The zero bytes in front of a start code
// (a fourth byte of the code, trailing zeros of the unit before) belong to
// no unit.
std::vector<Unit> FindUnits(const std::vector<uint8_t> &file) {
  std::vector<Unit> units;
  size_t zeros = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == 1 && zeros >= 2) {
      if (!units.empty()) units.back().end = i - zeros;
      units.push_back(Unit{i - 2, i + 1, file.size()});
    }
    zeros = file[i] == 0 ? zeros + 1 : 0;
  }
  if (!units.empty()) units.back().end -= zeros;
  std::vector<Unit> kept;
  for (const Unit &u : units)
    if (u.end > u.begin) kept.push_back(u);
  return kept;
}

bool IsSlice(uint8_t type) { return type == 1 || type == 5; }

// Whether a unit that follows a slice begins the next access unit: a slice
// whose first_mb_in_slice is 0 (its first coded bit is 1), or a unit that
// only comes before the slices of a picture (SEI, SPS, PPS, delimiter,
// types 14 to 18).
bool BeginsAccessUnit(const std::vector<uint8_t> &file, const Unit &u) {
  const uint8_t type = u.Type(file);
  if (IsSlice(type)) return u.end - u.begin > 1 && (file[u.begin + 1] & 0x80);
  return (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
}

// The first SPS and every PPS before the first slice, as JVTLibDecoNew
// takes them: back to back, emulation prevention removed.
struct ParamSets {
  std::vector<uint8_t> bytes[2];  // SPS, PPS
  std::vector<uint32_t> sizes[2];
};

ParamSets CollectParamSets(const std::vector<uint8_t> &file, const std::vector<Unit> &units) {
  ParamSets sets;
  for (const Unit &u : units) {
    const uint8_t type = u.Type(file);
    if (IsSlice(type)) break;
    if (type != 7 && type != 8) continue;
    const int k = type == 7 ? 0 : 1;
    if (k == 0 && !sets.sizes[0].empty()) continue;
    std::vector<uint8_t> rbsp(file.begin() + long(u.begin), file.begin() + long(u.end));
    rbsp.resize(StripPreventionEmulationBytes(rbsp.data(), uint32_t(rbsp.size())));
    sets.bytes[k].insert(sets.bytes[k].end(), rbsp.begin(), rbsp.end());
    sets.sizes[k].push_back(uint32_t(rbsp.size()));
  }
  return sets;
}

struct Output {
  FILE *file;
  std::vector<uint8_t> picture;
  unsigned pictures;
  bool failed;
};

// Pulls pictures in output order while more than keepHalves fields are held.
void Pull(JVTLibDecoHandle *handle, uint32_t *heldHalves, uint32_t keepHalves, Output *out) {
  while (*heldHalves > keepHalves) {
    uint32_t delivered = 0;
    Frame *frame = nullptr;
    const int status =
        JVTLibDecoPullDecodedFrame(nullptr, handle, 0, 0, 0, &delivered, 0, nullptr, 0, 0, &frame, 0, 1);
    if (status != kNoErr && !delivered) continue;
    if (!delivered || !frame) return;
    *heldHalves = *heldHalves >= 2 ? *heldHalves - 2 : 0;
    uint32_t w = 0, h = 0;
    JVTLibDecoCopyFrameI420(handle, frame, nullptr, 0, &w, &h);
    out->picture.resize(size_t(w) * h + 2 * (size_t(w / 2) * (h / 2)));
    if (out->picture.empty() ||
        JVTLibDecoCopyFrameI420(handle, frame, out->picture.data(), uint32_t(out->picture.size()), &w, &h) !=
            out->picture.size())
      continue;
    if (std::fwrite(out->picture.data(), 1, out->picture.size(), out->file) != out->picture.size())
      out->failed = true;
    ++out->pictures;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: decode_yuv STREAM.264 OUTPUT.yuv\n");
    return 1;
  }
  std::vector<uint8_t> file;
  if (FILE *f = std::fopen(argv[1], "rb")) {
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) file.insert(file.end(), buf, buf + n);
    std::fclose(f);
  }
  const std::vector<Unit> units = FindUnits(file);
  const ParamSets sets = CollectParamSets(file, units);
  if (sets.sizes[0].empty()) {
    std::fprintf(stderr, "decode_yuv: no sequence parameter set in %s\n", argv[1]);
    return 1;
  }
  JVTLibDecoOptions options{};
  options.words[kDecoOptThreadCount] = 2;
  // The remaining words as h264dec sets them.
  options.words[8] = 1;
  options.words[9] = 2;
  options.words[10] = -1;
  // Bit-exact decoding: no post-processing by complexity level.
  uint32_t optionBits = 0;
  DecoOptionsSetBit16(&optionBits);
  JVTLibDecoHandle *handle = nullptr;
  if (JVTLibDecoNew(&handle, sets.bytes[0].data(), sets.sizes[0].data(), uint32_t(sets.sizes[0].size()),
                    sets.bytes[1].data(), sets.sizes[1].data(), uint32_t(sets.sizes[1].size()), 0, &options,
                    optionBits, 0) != kNoErr) {
    std::fprintf(stderr, "decode_yuv: no decoder for %s\n", argv[1]);
    return 1;
  }
  Output out{std::fopen(argv[2], "wb"), {}, 0, false};
  if (!out.file) {
    std::fprintf(stderr, "decode_yuv: cannot write %s\n", argv[2]);
    JVTLibDecoDispose(handle);
    return 1;
  }
  JVTLibDecoTimeRecord timing;
  InitTimeRecord(&timing);
  const uint32_t structureCode = JVTLibDecoGetStructureCode(handle);
  uint32_t held = 0, sampleId = 1;
  unsigned failed = 0;
  // Each access unit is pushed from the start code of its first unit to the
  // last byte of its last unit.
  size_t first = 0;
  bool sliceSeen = false;
  for (size_t i = 0; i < units.size(); ++i) {
    sliceSeen = sliceSeen || IsSlice(units[i].Type(file));
    if (i + 1 < units.size() && !(sliceSeen && BeginsAccessUnit(file, units[i + 1]))) continue;
    const size_t begin = units[first].code, end = units[i].end;
    uint32_t fieldPicture = 0;
    if (JVTLibDecoPushCompressedPicture(sampleId++, kJVTLibCompressedDataFormat_NALU_With_StartCode,
                                        uint32_t(end - begin), &timing, file.data() + begin, handle, structureCode,
                                        &fieldPicture, 0, 0, 0) != kNoErr)
      ++failed;
    held += fieldPicture ? 1 : 2;
    Pull(handle, &held, 2 * kHeldFrames, &out);
    first = i + 1;
    sliceSeen = false;
  }
  held = ~0u;
  Pull(handle, &held, 0, &out);
  JVTLibDecoDispose(handle);
  if (std::fclose(out.file) != 0 || out.failed) {
    std::fprintf(stderr, "decode_yuv: cannot write %s\n", argv[2]);
    return 1;
  }
  return failed || out.pictures == 0 ? 2 : 0;
}
