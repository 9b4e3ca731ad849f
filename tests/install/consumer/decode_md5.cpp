// A user's program built against the installed library: decodes an Annex B
// H.264 file through the public interface alone and prints one md5 line per
// output picture (cropped I420), as h264dec --md5 does.
#include <jvtlib/jvtlib.h>

#include <cstdio>
#include <vector>

#include "access_units.h"
#include "md5.h"

namespace {

// Without parsing the SPS the program cannot know how far the stream
// reorders, so it holds as many frames as a decoded-picture buffer may
// before it pulls the picture of smallest order.
constexpr uint32_t kHeldFrames = 16;

void Pull(JVTLibDecoHandle *handle, uint32_t *heldHalves, uint32_t keepHalves, std::vector<uint8_t> *buffer,
          unsigned *pictures) {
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
    buffer->resize(size_t(w) * h + 2 * (size_t(w / 2) * (h / 2)));
    if (buffer->empty() ||
        JVTLibDecoCopyFrameI420(handle, frame, buffer->data(), uint32_t(buffer->size()), &w, &h) != buffer->size())
      continue;
    Md5 m;
    Md5Init(&m);
    Md5Update(&m, buffer->data(), buffer->size());
    char hex[33];
    Md5FinalHex(&m, hex);
    std::printf("%s\n", hex);
    ++*pictures;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_md5 STREAM.264\n");
    return 1;
  }
  std::vector<uint8_t> data;
  if (FILE *f = std::fopen(argv[1], "rb")) {
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  std::vector<NalUnitRef> units;
  std::string error;
  if (data.empty() || !SplitNalUnits(data.data(), data.size(), StreamFraming::kAnnexB, &units, &error)) {
    std::fprintf(stderr, "decode_md5: cannot read %s\n", argv[1]);
    return 1;
  }
  const StreamParamSets sets = CollectParamSets(units, StreamFraming::kAnnexB);
  JVTLibDecoOptions options{};
  options.words[kDecoOptThreadCount] = 2;
  // The remaining words as h264dec sets them.
  options.words[8] = 1;
  options.words[9] = 2;
  options.words[10] = -1;
  uint32_t optionBits = 0;
  DecoOptionsSetBit16(&optionBits);
  JVTLibDecoHandle *handle = nullptr;
  if (sets.spsSizes.empty() ||
      JVTLibDecoNew(&handle, sets.spsBytes.data(), sets.spsSizes.data(), uint32_t(sets.spsSizes.size()),
                    sets.ppsBytes.data(), sets.ppsSizes.data(), uint32_t(sets.ppsSizes.size()), 0, &options,
                    optionBits, 0) != kNoErr) {
    std::fprintf(stderr, "decode_md5: no decoder for %s\n", argv[1]);
    return 1;
  }
  JVTLibDecoTimeRecord timing;
  InitTimeRecord(&timing);
  const uint32_t structureCode = JVTLibDecoGetStructureCode(handle);
  std::vector<uint8_t> picture;
  uint32_t held = 0, sampleId = 1;
  unsigned pictures = 0, failed = 0;
  for (const ByteRange &au : GroupAccessUnits(units)) {
    uint32_t fieldPicture = 0;
    if (JVTLibDecoPushCompressedPicture(sampleId++, kJVTLibCompressedDataFormat_NALU_With_StartCode,
                                        uint32_t(au.size), &timing, data.data() + au.offset, handle, structureCode,
                                        &fieldPicture, 0, 0, 0) != kNoErr)
      ++failed;
    held += fieldPicture ? 1 : 2;
    Pull(handle, &held, 2 * kHeldFrames, &picture, &pictures);
  }
  held = ~0u;
  Pull(handle, &held, 0, &picture, &pictures);
  JVTLibDecoDispose(handle);
  return failed || pictures == 0 ? 2 : 0;
}
