// tarvix: the standalone encoder.
//
//   tarvix infile outfile width height [numFrames] [options]
//
// Reads planar I420 frames from infile, encodes them through the library's
// encoder interface with the options the parser takes (their numeric codes,
// see "-00" / -h), and writes an H.264 Annex B byte stream to outfile. While
// it runs, stderr shows a progress line; at the end a summary of frames,
// frame types, bit rate, PSNR (with -calPSNR) and time. The settings report
// goes to stdout first.
//
// Exit status: 0 success; 1 an input that is missing, empty, shorter than
// one frame or not a whole number of frames; 2 a refused option text or
// size; 3 an output that cannot be written; 4 a failure of the encoder. On
// every failure the output file is removed: no half-written stream is left
// behind. With -pass above 0 (or -usage m) the input is read once per pass
// and the stream of the last pass is written.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/config/profile_level.h"
#include "codec/core/memory.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"

namespace {

constexpr int kExitBadInput = 1;
constexpr int kExitBadOptions = 2;
constexpr int kExitBadOutput = 3;
constexpr int kExitEncoderFailed = 4;

// Reads the frames of one pass on a thread of its own, so that reading the
// next frame overlaps the encoding of this one. Next() hands out the frames
// in order; a frame stays valid until the following Next() call. The reader
// keeps at most kAhead frames read ahead.
class FrameReader {
 public:
  FrameReader(std::FILE *in, size_t frameBytes, uint32_t count)
      : in_(in), frameBytes_(frameBytes), count_(count), slots_(kAhead + 1) {
    for (std::vector<uint8_t> &slot : slots_) slot.resize(frameBytes);
    thread_ = std::thread([this] { Run(); });
  }
  ~FrameReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  FrameReader(const FrameReader &) = delete;
  FrameReader &operator=(const FrameReader &) = delete;

  // The next frame, or null when it could not be read.
  const uint8_t *Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ > 0) ++released_;  // the frame handed out before is done with
    changed_.notify_all();
    changed_.wait(lock, [this] { return read_ > taken_ || failed_; });
    if (read_ <= taken_) return nullptr;
    return slots_[taken_++ % slots_.size()].data();
  }

 private:
  static constexpr uint32_t kAhead = 2;

  void Run() {
    for (uint32_t k = 0; k < count_; ++k) {
      {
        // A slot is free once the frame that last held it was released.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || k < released_ + slots_.size(); });
        if (stop_) return;
      }
      const bool ok = std::fread(slots_[k % slots_.size()].data(), 1, frameBytes_, in_) == frameBytes_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) ++read_;
        else failed_ = true;
      }
      changed_.notify_all();
      if (!ok) return;
    }
  }

  std::FILE *in_;
  size_t frameBytes_;
  uint32_t count_;
  std::vector<std::vector<uint8_t>> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t read_ = 0, taken_ = 0, released_ = 0;
  bool failed_ = false, stop_ = false;
  std::thread thread_;
};

// Formats text with one of the library's text routines into a heap buffer
// sized by a first measuring call, and writes it to `out`.
template <typename Format>
void PrintText(FILE *out, Format format) {
  size_t length = format(nullptr, 0);
  char *text = static_cast<char *>(JvtMalloc(length + 1));
  if (text == nullptr) {
    fprintf(stderr, "tarvix: out of memory\n");
    return;
  }
  format(text, length + 1);
  fputs(text, out);
  JvtFree(text);
}

void PrintUsage(FILE *out, const jvtLibParams *params) {
  PrintText(out, [&](char *buffer, size_t capacity) { return JVTLibCompFormatUsage(params, buffer, capacity); });
}

struct Output {
  const char *path = nullptr;
  FILE *file = nullptr;
  bool ok = true;

  bool Write(const uint8_t *data, size_t n) {
    if (ok && n > 0 && std::fwrite(data, 1, n, file) != n) ok = false;
    return ok;
  }
  // Closes the file; on failure removes it.
  bool Finish(bool success) {
    if (file && std::fclose(file) != 0) ok = false;
    file = nullptr;
    if (!success || !ok) std::remove(path);
    return success && ok;
  }
};

struct CloseFile {
  void operator()(FILE *f) const { std::fclose(f); }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

char TypeLetter(int sliceType) {
  switch (sliceType % 5) {
    case 2: return 'I';
    case 1: return 'B';
    default: return 'P';
  }
}

}  // namespace

int main(int argc, char **argv) {
  jvtLibParams params{};
  JVTLibCompSetDefaultParams(&params);
  JVTLibCompParseReport report{};
  int status = JVTLibCompParseArgsWithReport(1, 1, 1, argc, argv, &params, &report);
  // The usage text shows each field as the options before the stop left it.
  if (report.helpRequested) {
    PrintUsage(stdout, &params);
    return EXIT_SUCCESS;
  }
  if (status != 0) {
    if (report.message[0] != 0) fputs(report.message, stderr);
    fprintf(stderr, "tarvix: the option text was refused (status %d)\n", status);
    PrintUsage(stderr, &params);
    return kExitBadOptions;
  }
  if (params.alphaOrMonoEncode == 1) {
    // The alpha channel would come as a plane of its own beside each
    // picture; an I420 file has none.
    fprintf(stderr, "tarvix: -151 1 (alpha coding) needs an alpha plane, which I420 input does not carry\n");
    return kExitBadOptions;
  }
  {
    // The settings report, with the level the stream will carry as the
    // encoder handle determines it.
    jvtLibParams report = params;
    JVTLibCompDetermineProfileAndLevel(&report, &report.profileLevel);
    int changed = 0;
    ValidateEncOptionsBasedOnProfileAndLevel(&report.profileLevel, &report, &changed);
    printf("tarvix settings for %s -> %s, %d x %d\n", report.infileName, report.outfileName, report.width,
           report.height);
    PrintText(stdout, [&](char *buffer, size_t capacity) { return JVTLibCompDescribeParams(&report, buffer, capacity); });
  }
  const int width = params.width, height = params.height;
  const size_t frameBytes = size_t(width) * height + 2 * size_t(width / 2) * (height / 2);

  // The input is closed when main returns, after the reader below has
  // stopped (it is destroyed first).
  const std::unique_ptr<FILE, CloseFile> input(std::fopen(params.infileName, "rb"));
  FILE *const in = input.get();
  if (!in) {
    fprintf(stderr, "tarvix: cannot open the input %s\n", params.infileName);
    return kExitBadInput;
  }
  std::fseek(in, 0, SEEK_END);
  const long inputBytes = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  if (inputBytes < 0 || size_t(inputBytes) < frameBytes) {
    fprintf(stderr, "tarvix: the input %s holds less than one %d x %d I420 frame (%zu bytes)\n", params.infileName,
            width, height, frameBytes);
    return kExitBadInput;
  }
  if (size_t(inputBytes) % frameBytes != 0) {
    fprintf(stderr, "tarvix: the input %s is not a whole number of %d x %d I420 frames (%ld bytes, %zu per frame)\n",
            params.infileName, width, height, inputBytes, frameBytes);
    return kExitBadInput;
  }
  const uint32_t available = uint32_t(size_t(inputBytes) / frameBytes);
  uint32_t total = available;
  if (params.numberOfFramesToEncode > 0 && uint32_t(params.numberOfFramesToEncode) < available)
    total = uint32_t(params.numberOfFramesToEncode);

  // The first frames are read while the encoder handle is made.
  std::optional<FrameReader> reader;
  reader.emplace(in, frameBytes, total);
  JVTLibCompHandle *handle = nullptr;
  status = JVTLibCompNew(int32_t(total), &params, &handle);
  if (status != 0) {
    fprintf(stderr,
            "tarvix: the encoder refused the settings (status %d); JVTLIB_LOG=1 in the environment shows the "
            "library's reason\n",
            status);
    JVTLibCompDispose(handle);
    return kExitBadOptions;
  }

  Output out;
  out.path = params.outfileName;
  out.file = std::fopen(params.outfileName, "wb");
  if (!out.file) {
    fprintf(stderr, "tarvix: cannot write the output %s\n", params.outfileName);
    JVTLibCompDispose(handle);
    return kExitBadOutput;
  }

  // Multipass: every pass reads the input again and writes the stream anew;
  // the stream of the last pass stays. A picture a pass keeps from the pass
  // before comes from the handle's frame cache, by its place in the stream.
  uint8_t firstPass = 0;
  JVTLibCompGetPassType(handle, &firstPass);
  const bool multipass = firstPass != 0;
  uint32_t passType = multipass ? kJVTLibPassType_MultiPass_InitialPass : 0;
  std::vector<uint8_t> unit(4096);
  // The output buffer is sized for the largest picture the level allows; it
  // is left uninitialised so that only the pages a picture writes are used.
  const uint32_t codedCapacity = JVTLibCompGetOutputBufferSize(handle);
  std::unique_ptr<uint8_t[]> coded(new uint8_t[codedCapacity ? codedCapacity : 1]);
  const auto start = std::chrono::steady_clock::now();
  const double fps = params.framesPerSec > 0 ? params.framesPerSec : 30.0;
  uint32_t submitted = 0, codedPictures = 0, typeCount[3] = {0, 0, 0};
  uint64_t totalBytes = 0;
  int failure = 0;
  for (uint32_t pass = 1; status == 0 && out.ok && failure == 0; ++pass) {
    if (multipass) {
      status = JVTLibCompBeginPass(handle, 0, passType);
      if (status != 0) break;
      std::fflush(out.file);
      if (ftruncate(fileno(out.file), 0) != 0) out.ok = false;
      std::rewind(out.file);
      if (pass > 1) {
        // The reader of the pass before has handed out all its frames.
        reader.reset();
        std::fseek(in, 0, SEEK_SET);
        reader.emplace(in, frameBytes, total);
      }
    }
    submitted = codedPictures = 0;
    typeCount[0] = typeCount[1] = typeCount[2] = 0;
    totalBytes = 0;
    uint32_t n = uint32_t(unit.size());
    status = JVTLibCompWriteSPS(handle, 0, &n, unit.data());
    if (status == 0) out.Write(unit.data(), n);
    n = uint32_t(unit.size());
    if (status == 0) status = JVTLibCompWriteParamSetNALU(handle, 0, &n, unit.data());
    if (status == 0) out.Write(unit.data(), n);
    // Draining takes a call per picture held and per stage of the analysis
    // pipe; an encoder that still holds pictures after that many calls is
    // stuck, and fails instead of hanging.
    uint32_t drainCalls = 0;
    for (bool drained = false; !drained && status == 0 && out.ok;) {
      PixelData pd{};
      const bool drain = submitted >= total;
      if (!drain) {
        const uint8_t *picture = reader->Next();
        if (!picture) {
          fprintf(stderr, "\ntarvix: reading frame %u of %s failed\n", submitted, params.infileName);
          failure = kExitBadInput;
          break;
        }
        pd.base = const_cast<uint8_t *>(picture);
        pd.rowBytes = width;
        pd.width = uint32_t(width);
        pd.height = uint32_t(height);
        pd.rows = uint32_t(height);
        pd.planarSwitch = 1;
        pd.frameNumber = submitted;
        pd.duration = 1;
        pd.elapsedTime = submitted;
      }
      uint32_t bytes = codedCapacity, infoSize = 0, skipped = 0, pending = 0, idr = 0;
      uint8_t info[kJVTLibCompFrameInfoBytes];
      status = JVTLibCompEncodeFrame(handle, nullptr, drain ? nullptr : &pd,
                                     kJVTLibCompressedDataFormat_NALU_With_StartCode, &bytes, coded.get(), &infoSize,
                                     info, &skipped, &pending, &idr, 0);
      if (status != 0) break;
      if (!drain) ++submitted;
      if (skipped) {
        uint32_t recordSize = 0;
        bytes = codedCapacity;
        if (JVTLibMultipassGetCachedPerFrameData(handle, codedPictures, &bytes, coded.get(), &recordSize, info) != 1 ||
            recordSize == 0) {
          fprintf(stderr, "\ntarvix: picture %u of the pass before is missing\n", codedPictures);
          status = -1;
          break;
        }
      } else if (multipass && bytes > 0) {
        status = JVTLibMultipassCachePerFrameData(handle, codedPictures, int32_t(bytes), coded.get(), 0, info);
        if (status != 0) break;
      }
      if (bytes > 0) {
        out.Write(coded.get(), bytes);
        totalBytes += bytes;
        ++codedPictures;
        int32_t sliceType = 0;
        JVTLibCompGetEncodedFrameInfo(info, 15, &sliceType);
        const char t = TypeLetter(sliceType);
        ++typeCount[t == 'I' ? 0 : (t == 'P' ? 1 : 2)];
      }
      if (drain && pending == 0) drained = true;
      if (drain && !drained && ++drainCalls > total + 512) {
        fprintf(stderr, "\ntarvix: the encoder still holds pictures after the input ended\n");
        status = -1;
        break;
      }
      const double elapsed = Seconds(start);
      const double rate = elapsed > 0 ? codedPictures / elapsed : 0.0;
      const double kbps = codedPictures ? totalBytes * 8.0 * fps / codedPictures / 1000.0 : 0.0;
      const double left = rate > 0 ? (total - codedPictures) / rate : 0.0;
      if (multipass)
        fprintf(stderr, "\rtarvix: pass %u: %u/%u frames, %.1f kb/s   ", pass, codedPictures, total, kbps);
      else
        fprintf(stderr, "\rtarvix: %u/%u frames, %.1f fps, %.1f kb/s, %.1f s left   ", codedPictures, total, rate,
                kbps, left);
    }
    if (!multipass || status != 0 || failure != 0) break;
    const double seconds = codedPictures / fps;
    fprintf(stderr, "\rtarvix: pass %u (type %u): %u frames, %.2f kb/s, %.2f s\n", pass, passType, codedPictures,
            seconds > 0 ? totalBytes * 8.0 / seconds / 1000.0 : 0.0, Seconds(start));
    status = JVTLibCompBetweenPass(int32_t(codedPictures), handle, &passType);
    if (passType == kJVTLibPassType_MultiPass_NoFurtherPass) break;
  }
  fprintf(stderr, "\n");
  if (status != 0) {
    fprintf(stderr, "tarvix: encoding failed at frame %u (status %d)\n", submitted, status);
    failure = kExitEncoderFailed;
  }
  if (!out.ok) {
    fprintf(stderr, "tarvix: writing %s failed\n", params.outfileName);
    failure = kExitBadOutput;
  }
  if (!out.Finish(failure == 0)) {
    if (failure == 0) {
      fprintf(stderr, "tarvix: writing %s failed\n", params.outfileName);
      failure = kExitBadOutput;
    }
  }
  const double elapsed = Seconds(start);
  if (failure == 0) {
    const double seconds = codedPictures / fps;
    fprintf(stderr, "tarvix: %u frames (I %u, P %u, B %u), %.2f kb/s at %.3f fps, %llu bytes, %.2f s (%.1f fps)\n",
            codedPictures, typeCount[0], typeCount[1], typeCount[2], seconds > 0 ? totalBytes * 8.0 / seconds / 1000.0 : 0.0,
            fps, static_cast<unsigned long long>(totalBytes), elapsed, elapsed > 0 ? codedPictures / elapsed : 0.0);
    double last[3], average[3];
    if (JVTLibCompGetPsnr(handle, last, average) == 0)
      fprintf(stderr, "tarvix: PSNR Y %.2f dB, U %.2f dB, V %.2f dB\n", average[0], average[1], average[2]);
  }
  JVTLibCompDispose(handle);
  return failure;
}
