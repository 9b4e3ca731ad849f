// The decoder interface on damaged streams: byte 0 picks the thread count,
// the SIMD level, whether pictures are pulled into a '2vuy' destination and
// whether samples are decoded as video+alpha samples (the primary pass, then
// the auxiliary pass, in mode 3 or 1); the rest is an Annex B byte stream. The decoder is made from its first
// SPS and PPS, every access unit is pushed, and every picture is pulled.
//
// Pictures are kept to a few macroblocks and inputs to a few dozen access
// units, so that an input takes well under a millisecond and a run reaches
// many of them: a larger first SPS is left alone (its parser has a target of
// its own), and the decoder refuses any later SPS of another size. The seeds
// are small real streams (tools/gen_tables/gen_api_fuzz_seeds.sh), and two
// video+alpha streams of the library's own encoder (alpha_*.bin, 32x32,
// IPPP with an IDR every 3 pictures, CAVLC and CABAC).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/api/decoder_output.h"
#include "codec/api/decoder_push.h"
#include "codec/core/os_services.h"
#include "codec/syntax/bit_reader.h"
#include "codec/syntax/nal_units.h"
#include "codec/syntax/param_sets.h"
#include "jvtlib/decoder.h"

namespace {

// Frame macroblocks of the largest picture decoded, and access units pushed.
constexpr uint32_t kMaxFuzzMbs = 8;
constexpr uint32_t kMaxFuzzAccessUnits = 6;

struct Unit {
  size_t begin;  // start code included
  size_t unit;   // NAL header byte
  size_t end;
};

std::vector<Unit> SplitUnits(const uint8_t *d, size_t n) {
  std::vector<Unit> units;
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      if (!units.empty()) units.back().end = i;
      units.push_back(Unit{i, i + 3, n});
      i += 2;
    }
  }
  return units;
}

void AppendRbsp(const uint8_t *d, const Unit &u, std::vector<uint8_t> *bytes, std::vector<uint32_t> *sizes) {
  std::vector<uint8_t> copy(d + u.unit, d + u.end);
  if (copy.empty()) return;
  const uint32_t n = StripPreventionEmulationBytes(copy.data(), uint32_t(copy.size()));
  bytes->insert(bytes->end(), copy.begin(), copy.begin() + n);
  sizes->push_back(n);
}

void PullAll(JVTLibDecoHandle *handle, bool toDestination) {
  std::vector<uint8_t> pixels;
  for (int guard = 0; guard < 64; ++guard) {
    uint32_t delivered = 0;
    Frame *frame = nullptr;
    PixelData dst{};
    const uint32_t width = 16 * JVTLibDecoGetWidthInMbs(handle);
    const uint32_t height = 32 * JVTLibDecoGetHeightInMapUnits(handle);
    if (toDestination) {
      pixels.assign(size_t(width) * 2 * height, 0);
      dst.base = pixels.data();
      dst.rowBytes = int32_t(width * 2);
    }
    JVTLibDecoPullDecodedFrame(toDestination ? &dst : nullptr, handle, 0, 0, 0, &delivered, 0, nullptr, 0, 0, &frame,
                               0, 1);
    if (!delivered) return;
    if (frame) {
      uint32_t w = 0, h = 0;
      JVTLibDecoCopyFrameI420(handle, frame, nullptr, 0, &w, &h);
      std::vector<uint8_t> i420(size_t(w) * h * 3 / 2 + 16);
      JVTLibDecoCopyFrameI420(handle, frame, i420.data(), uint32_t(i420.size()), &w, &h);
    }
  }
}

}  // namespace

// Every input runs through thousands of edges of the decoder, and the
// entropic schedule's bookkeeping of so many features costs more than the
// decoding itself: it is off unless the command line asks for it (its own
// flags come after this one and win).
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static std::vector<char *> args;
  static char entropicOff[] = "-entropic=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + (*argc > 0 ? 1 : 0), entropicOff);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint8_t *stream = data + 1;
  const size_t n = size - 1;
  const std::vector<Unit> units = SplitUnits(stream, n);
  std::vector<uint8_t> sps, pps;
  std::vector<uint32_t> spsSizes, ppsSizes;
  for (const Unit &u : units) {
    if (u.unit >= u.end) continue;
    const uint8_t t = stream[u.unit] & 31;
    if (t == 7 && spsSizes.empty()) AppendRbsp(stream, u, &sps, &spsSizes);
    if (t == 8 && ppsSizes.size() < 4) AppendRbsp(stream, u, &pps, &ppsSizes);
  }
  if (spsSizes.empty()) return 0;
  {
    Bitstream bs;
    Bitstream::Init(sps.data(), spsSizes[0], &bs);
    SeqParamSet parsed;
    if (PullParamSetSPS(&bs, &parsed) != 0) return 0;
    const uint64_t mbs = uint64_t(parsed.pic_width_in_mbs_minus1 + 1) * uint64_t(parsed.pic_height_in_map_units_minus1 + 1) *
                         (parsed.frame_mbs_only_flag ? 1 : 2);
    if (mbs > kMaxFuzzMbs) return 0;
  }
  SimdLevel.store((mode & 2) ? 0 : 1);
  JVTLibDecoOptions options{};
  options.words[0] = (mode & 1) ? 2 : 1;
  uint32_t bits = 0;
  DecoOptionsSetBit16(&bits);
  if (mode & 8) DecoOptionsSetReportRefreshedSlices(&bits), DecoOptionsSetReportSkippedSlices(&bits);
  JVTLibDecoHandle *handle = nullptr;
  if (JVTLibDecoNew(&handle, sps.data(), spsSizes.data(), uint32_t(spsSizes.size()), pps.data(), ppsSizes.data(),
                    uint32_t(ppsSizes.size()), 0, &options, bits, 0) != 0)
    return 0;
  JVTLibDecoTimeRecord timing;
  InitTimeRecord(&timing);
  const uint32_t structureCode = JVTLibDecoGetStructureCode(handle);
  // Samples: runs of units that end before a slice whose first_mb_in_slice
  // is 0 or before a parameter set that follows a slice.
  size_t sampleBegin = 0;
  bool hasSlice = false;
  uint32_t sampleId = 1;
  for (size_t i = 0; i <= units.size(); ++i) {
    const bool last = i == units.size();
    bool slice = false, cut = last;
    if (!last && units[i].unit < units[i].end) {
      const uint8_t t = stream[units[i].unit] & 31;
      slice = t == 1 || t == 5;
      const bool first = slice && units[i].unit + 1 < units[i].end && (stream[units[i].unit + 1] & 0x80);
      cut = hasSlice && (first || t == 6 || t == 7 || t == 8 || t == 9);
    }
    if (cut && i > sampleBegin) {
      if (sampleId > kMaxFuzzAccessUnits) break;
      const size_t begin = units[sampleBegin].begin;
      const size_t end = last ? n : units[i].begin;
      const uint32_t id = sampleId++;
      if (mode & 16) {
        const uint32_t alphaMode = (mode & 32) ? 1 : 3;
        for (uint32_t aux = 0; aux < 2; ++aux)
          JVTLibDecoPushCompressedPictureWhenDecodingVideoAndAlpha(id, 0, uint32_t(end - begin), &timing,
                                                                   stream + begin, handle, structureCode, nullptr,
                                                                   alphaMode, aux, aux);
      } else {
        JVTLibDecoPushCompressedPicture(id, 0, uint32_t(end - begin), &timing, stream + begin, handle, structureCode,
                                        nullptr, 0, 0, 0);
      }
      PullAll(handle, (mode & 4) != 0);
      sampleBegin = i;
      hasSlice = false;
    }
    if (slice) hasSlice = true;
  }
  PullAll(handle, (mode & 4) != 0);
  JVTLibDecoDispose(handle);
  return 0;
}
