// hostrun decompress [--argb] INPUT.264 OUTPUT.2vuy: plays the host's
// decompression of an H.264 stream. The stream's first parameter sets become
// the image description's 'avcC' and each access unit a sample of NAL units
// with 4-byte lengths; the decompressor is opened through the stand-in host,
// preflighted, initialised, and every sample goes through begin, draw and
// end band. Each drawn picture is written as it comes (in decoding order),
// cropped to the picture's display rectangle: '2vuy' rows, or with --argb
// 32-bit A, R, G, B pixels, which the decompressor gives for a stream with an
// alpha channel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access_units.h"
#include "component/avcc_record.h"
#include "component/deco_glob.h"
#include "component/dispatch.h"
#include "component/four_char_code.h"
#include "host/component_manager_routines.h"
#include "host/memory_routines.h"
#include "tools/hostrun/hostrun.h"
#include "tools/hostrun/hostrun_host.h"

namespace {

constexpr int16_t kOpen = -1, kClose = -2, kPreflight = 0x200, kInitialize = 0x201, kBeginBand = 0x202,
                  kDrawBand = 0x203, kEndBand = 0x204;
constexpr uint32_t kSubCodecVersion = 27;

struct Options {
  bool argb = false;
  const char *input = nullptr;
  const char *output = nullptr;
};

int Fail(const std::string &message) {
  std::fprintf(stderr, "hostrun decompress: %s\n", message.c_str());
  return 1;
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

void PutBE32(std::vector<uint8_t> *out, size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

// The record of the stream's first SPS and first PPS, with 4-byte sample
// lengths.
bool BuildStreamAvcC(const std::vector<NalUnitRef> &units, std::vector<uint8_t> *record, std::string *error) {
  const NalUnitRef *sps = nullptr, *pps = nullptr;
  for (const NalUnitRef &u : units) {
    const int type = u.unit[0] & 31;
    if (type == 7 && sps == nullptr) sps = &u;
    if (type == 8 && pps == nullptr) pps = &u;
  }
  if (sps == nullptr || pps == nullptr) {
    *error = "the stream has no sequence or picture parameter set";
    return false;
  }
  if (sps->unitSize > 0xFFFF - 4 || pps->unitSize > 0xFFFF - 4) {
    *error = "a parameter set is too long for the 'avcC' record";
    return false;
  }
  std::vector<uint8_t> s, p;
  PutBE32(&s, sps->unitSize);
  s.insert(s.end(), sps->unit, sps->unit + sps->unitSize);
  PutBE32(&p, pps->unitSize);
  p.insert(p.end(), pps->unit, pps->unit + pps->unitSize);
  record->resize(kAvcCMaxWrittenSize);
  uint32_t length = 0;
  if (BuildAvcCRecord(kJVTLibCompressedDataFormat_NALU_Length4, s.data(), uint16_t(s.size()), p.data(),
                      uint16_t(p.size()), kJVTLibCompressedDataFormat_NALU_Length4, record->data(),
                      uint32_t(record->size()), &length) != 0) {
    *error = "the parameter sets do not fit an 'avcC' record";
    return false;
  }
  record->resize(length);
  return true;
}

// Each access unit as a sample: its NAL units, each after a 4-byte length.
std::vector<std::vector<uint8_t>> BuildSamples(const std::vector<NalUnitRef> &units) {
  std::vector<std::vector<uint8_t>> samples;
  size_t next = 0;
  for (const ByteRange &au : GroupAccessUnits(units)) {
    std::vector<uint8_t> sample;
    for (; next < units.size() && units[next].whole.offset < au.offset + au.size; ++next) {
      if (units[next].whole.offset < au.offset) continue;
      PutBE32(&sample, units[next].unitSize);
      sample.insert(sample.end(), units[next].unit, units[next].unit + units[next].unitSize);
    }
    if (!sample.empty()) samples.push_back(std::move(sample));
  }
  return samples;
}

// One decompression through the stand-in: what a host does with a stream.
class Session {
 public:
  explicit Session(const HostrunHost &host) : host_(host) {}
  ~Session() { Close(); }

  std::string Open() {
    instance_ = host_.harness->createComponentInstance(FourCC('i', 'm', 'd', 'c'), FourCC('a', 'v', 'c', '1'),
                                                       FourCC('o', 'r', 'l', 'x'), &JVTDecoComponentDispatch);
    if (instance_ == 0) return "the host could not make a decompressor instance";
    const int32_t status = int32_t(HostComponentCallStub(kOpen, instance_, instance_));
    if (status != 0) return "opening the decompressor failed with status " + std::to_string(status);
    opened_ = true;
    return "";
  }

  std::string Preflight(const std::vector<uint8_t> &avcC, bool argb) {
    description_ = host_.harness->createImageDescription(0, 0);
    if (description_ == 0) return "the host could not make an image description";
    const uint32_t codecType = FourCC('a', 'v', 'c', '1');
    std::memcpy(HostHandleData(description_) + kImageDescriptionCodecTypeOffset, &codecType, 4);
    if (host_.harness->addExtension(description_, kExtension_avcC, avcC.data(), avcC.size()) != 0)
      return "the host could not add the 'avcC' extension";
    params_.imageDescription = description_;
    params_.capabilities = &caps_;
    int32_t status = int32_t(HostComponentCallStub(kPreflight, instance_, &params_));
    if (status != 0) return "the preflight failed with status " + std::to_string(status);
    const DecoHostRect &r = params_.displayRect;
    if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || uint32_t(r.right) > params_.imageWidth ||
        uint32_t(r.bottom) > params_.imageHeight)
      return "the preflight announced an unusable picture";
    // The description tells the display size, as a host's would.
    const int16_t width = int16_t(r.right - r.left), height = int16_t(r.bottom - r.top);
    std::memcpy(HostHandleData(description_) + kImageDescriptionWidthOffset, &width, 2);
    std::memcpy(HostHandleData(description_) + kImageDescriptionHeightOffset, &height, 2);
    argb_ = caps_.wantedPixelSize == 32;
    if (argb != argb_)
      return argb ? "the stream has no alpha channel: the decompressor gives 32-bit pixels only with one"
                  : "the stream has an alpha channel: the decompressor gives it as 32-bit pixels (use --argb)";
    DecoSubCodecCaps sub{};
    sub.version = kSubCodecVersion;
    status = int32_t(HostComponentCallStub(kInitialize, instance_, &sub));
    if (status != 0) return "the initialisation failed with status " + std::to_string(status);
    if (sub.decompressRecordSize < sizeof(JVTDecoFrameRecord))
      return "the decompressor asks for a frame record of an unknown size";
    const size_t bytesPerPixel = argb_ ? 4 : 2;
    rowBytes_ = (params_.imageWidth * bytesPerPixel + 15) & ~size_t(15);
    destination_.assign(rowBytes_ * params_.imageHeight + 16, 0);
    return "";
  }

  // Decodes one sample; on success *drawn tells whether a picture came out.
  std::string Decode(uint32_t frameNumber, std::vector<uint8_t> &sample, bool *drawn) {
    const uint32_t dataSize = uint32_t(sample.size());
    std::memcpy(HostHandleData(description_) + kImageDescriptionDataSizeOffset, &dataSize, 4);
    JVTDecoFrameRecord record{};
    DecoBandRecord band{};
    band.baseAddr = Base();
    band.rowBytes = int32_t(rowBytes_);
    band.data = sample.data();
    band.frameRecord = &record;
    params_.frameNumber = frameNumber;
    params_.dstPixelFormat = argb_ ? kDecoPixelFormat32ARGB : FourCC('2', 'v', 'u', 'y');
    params_.hostFeatureLevel = kDecoHostFeatureLevelTiming;
    int32_t status = int32_t(HostComponentCallStub(kBeginBand, instance_, &params_, &band, 0u));
    if (status != 0) return "begin band of sample " + std::to_string(frameNumber) + " failed with status " +
                            std::to_string(status);
    status = int32_t(HostComponentCallStub(kDrawBand, instance_, &band));
    if (status != 0) return "draw band of sample " + std::to_string(frameNumber) + " failed with status " +
                            std::to_string(status);
    status = int32_t(HostComponentCallStub(kEndBand, instance_, &band, int16_t(0), 0u));
    if (status != 0) return "end band of sample " + std::to_string(frameNumber) + " failed with status " +
                            std::to_string(status);
    *drawn = record.drawn != 0;
    return "";
  }

  // The drawn picture's display rectangle.
  bool Write(FILE *file) const {
    const DecoHostRect &r = params_.displayRect;
    const size_t bytesPerPixel = argb_ ? 4 : 2;
    const size_t rowBytes = (r.right - r.left) * bytesPerPixel;
    for (int y = r.top; y < r.bottom; ++y) {
      const uint8_t *row = Base() + size_t(y) * rowBytes_ + size_t(r.left) * bytesPerPixel;
      if (std::fwrite(row, 1, rowBytes, file) != rowBytes) return false;
    }
    return true;
  }

  void Close() {
    if (opened_) HostComponentCallStub(kClose, instance_, instance_);
    opened_ = false;
    if (instance_ != 0) HostCloseComponent(instance_);
    instance_ = 0;
    if (description_ != 0) host_.harness->disposeHandle(description_);
    description_ = 0;
  }

 private:
  // 16-byte aligned rows, as the library's fast output wants them.
  uint8_t *Base() const {
    const uintptr_t p = reinterpret_cast<uintptr_t>(destination_.data());
    return reinterpret_cast<uint8_t *>((p + 15) & ~uintptr_t(15));
  }

  const HostrunHost &host_;
  HostRef instance_ = 0;
  bool opened_ = false;
  HostRef description_ = 0;
  DecoDecompressParams params_{};
  DecoCapabilities caps_{};
  bool argb_ = false;
  size_t rowBytes_ = 0;
  std::vector<uint8_t> destination_;
};

int Run(const Options &options) {
  std::string error;
  std::vector<uint8_t> stream;
  if (!ReadFile(options.input, &stream, &error)) return Fail(error);
  std::vector<NalUnitRef> units;
  if (!SplitNalUnits(stream.data(), stream.size(), StreamFraming::kAnnexB, &units, &error))
    return Fail(std::string(options.input) + ": " + error);
  std::vector<uint8_t> avcC;
  if (!BuildStreamAvcC(units, &avcC, &error)) return Fail(std::string(options.input) + ": " + error);
  std::vector<std::vector<uint8_t>> samples = BuildSamples(units);

  HostrunHost host;
  if (!HostrunLoadHost(&host, &error)) return Fail(error);
  FILE *out = std::fopen(options.output, "wb");
  if (out == nullptr) return Fail(std::string("cannot create ") + options.output + ": " + std::strerror(errno));
  size_t pictures = 0;
  {
    Session session(host);
    error = session.Open();
    if (error.empty()) error = session.Preflight(avcC, options.argb);
    for (size_t i = 0; error.empty() && i < samples.size(); ++i) {
      bool drawn = false;
      error = session.Decode(uint32_t(i + 1), samples[i], &drawn);
      if (error.empty() && !drawn) error = "sample " + std::to_string(i + 1) + " gave no picture";
      if (error.empty() && !session.Write(out))
        error = std::string("cannot write ") + options.output + ": " + std::strerror(errno);
      if (error.empty()) ++pictures;
    }
  }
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
      return Fail(std::string("unknown option ") + argv[i]), 2;
    } else if (positional == 0) {
      options.input = argv[i], ++positional;
    } else if (positional == 1) {
      options.output = argv[i], ++positional;
    } else {
      return Fail("too many arguments"), 2;
    }
  }
  if (positional != 2) {
    std::fprintf(stderr, "usage: hostrun decompress [--argb] INPUT.264 OUTPUT.2vuy\n");
    return 2;
  }
  return Run(options);
}

const HostrunRegistrar kRegistrar({"decompress", "[--argb] INPUT.264 OUTPUT.2vuy", &Main});

}  // namespace
