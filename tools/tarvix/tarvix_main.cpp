// tarvix: the standalone encoder.
//
//   tarvix infile outfile width height [numFrames] [options] [--settings]
//   tarvix -h | --help | --version
//
// Reads planar I420 frames from infile, encodes them through the library's
// encoder interface with the options the parser takes (their numeric codes,
// see "-00" / -h), and writes an H.264 Annex B byte stream to outfile. "-"
// is standard input or output. The input frames skipped before the first
// coded frame (-11) and between coded frames (-01) are never read from a
// file; a pipe's are read and thrown away. Standard output carries the
// stream alone (outfile "-") or nothing; every message goes to stderr: a few
// lines of settings first (the whole parameter record with --settings), a
// progress line while it runs, at the end a summary of frames, frame types,
// bit rate, PSNR and time. -h prints the usage on stdout.
//
// Exit status: 0 success; 1 an input that is missing, not a file (standard
// input may be a pipe), empty, shorter than one frame or not a whole number
// of frames; 2 a refused option text or size (multipass from a pipe among
// them); 3 an output that cannot be written (or that is the input); 4 a
// failure of the encoder. The output is opened at the first coded picture:
// a run that fails before leaves it as it was. A run that fails after leaves
// no half-written stream: an output file it created is removed, one that was
// there before is emptied, and a device, a pipe or standard output is left
// alone. With -pass above 0 (or -usage m) the input is read once per pass
// and the stream of the last pass is written.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/common/version.h"
#include "tools/tarvix/tarvix_settings.h"

namespace {

constexpr int kExitBadInput = 1;
constexpr int kExitBadOptions = 2;
constexpr int kExitBadOutput = 3;
constexpr int kExitEncoderFailed = 4;

// Which input frames are coded: the first after `first` skipped ones, then
// every `step`-th (step - 1 skipped between coded frames).
struct FrameSelection {
  uint64_t first = 0;
  uint64_t step = 1;
};

// Reads the frames of one pass on a thread of its own, so that reading the
// next frame overlaps the encoding of this one. Next() hands out the frames
// in order; a frame stays valid until the following Next() call. The reader
// keeps at most kAhead frames read ahead. In a file each frame is read from
// its place, so skipped frames are never read; a stream (standard input
// that is not a file) is read as it comes, the skipped frames read and
// thrown away, until `count` frames or its end.
class FrameReader {
 public:
  // Why Next() gave no frame.
  enum class Stop { kFailed, kEnd, kPartialFrame };

  FrameReader(std::FILE *in, bool stream, size_t frameBytes, uint32_t count, FrameSelection selection)
      : in_(in), stream_(stream), frameBytes_(frameBytes), count_(count), selection_(selection), slots_(kAhead + 1) {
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

  // The next frame, or null when there is none (see stop()).
  const uint8_t *Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ > 0) ++released_;  // the frame handed out before is done with
    changed_.notify_all();
    changed_.wait(lock, [this] { return read_ > taken_ || ended_; });
    if (read_ <= taken_) return nullptr;
    return slots_[taken_++ % slots_.size()].data();
  }
  // Valid once Next() has given null: why, and for a stream the bytes and
  // the whole frames it held.
  Stop stop() const { return stopReason_; }
  uint64_t streamBytes() const { return streamBytes_; }
  uint64_t streamFrames() const { return streamBytes_ / frameBytes_; }

 private:
  static constexpr uint32_t kAhead = 2;

  // Reads one frame into `into`; false, with the reason kept, when it
  // cannot.
  bool ReadFrame(uint8_t *into) {
    const size_t got = std::fread(into, 1, frameBytes_, in_);
    streamBytes_ += got;
    if (got == frameBytes_) return true;
    stopReason_ = !stream_ || std::ferror(in_) ? Stop::kFailed : got == 0 ? Stop::kEnd : Stop::kPartialFrame;
    return false;
  }

  void Run() {
    uint64_t position = 0;  // the next input frame of a stream
    for (uint32_t k = 0; k < count_; ++k) {
      {
        // A slot is free once the frame that last held it was released.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || k < released_ + slots_.size(); });
        if (stop_) return;
      }
      const uint64_t frame = selection_.first + k * selection_.step;
      uint8_t *const slot = slots_[k % slots_.size()].data();
      bool ok = true;
      if (stream_) {
        for (; ok && position < frame; ++position) ok = ReadFrame(slot);
        ok = ok && ReadFrame(slot);
        ++position;
      } else {
        ok = fseeko(in_, off_t(frame * frameBytes_), SEEK_SET) == 0 && ReadFrame(slot);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) ++read_;
        else ended_ = true;
      }
      changed_.notify_all();
      if (!ok) return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stopReason_ = Stop::kEnd;
    ended_ = true;
    changed_.notify_all();
  }

  std::FILE *in_;
  bool stream_;
  size_t frameBytes_;
  uint32_t count_;
  FrameSelection selection_;
  std::vector<std::vector<uint8_t>> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t read_ = 0, taken_ = 0, released_ = 0;
  bool ended_ = false, stop_ = false;
  Stop stopReason_ = Stop::kFailed;
  uint64_t streamBytes_ = 0;
  std::thread thread_;
};

void PrintUsage(FILE *out, const jvtLibParams *params) {
  PrintLibraryText(out, [&](char *buffer, size_t capacity) { return JVTLibCompFormatUsage(params, buffer, capacity); });
  std::fprintf(out,
               "The tool's own switches: --settings adds the whole parameter record to the settings lines; --help "
               "is -h; --version prints the version and the SIMD level and stops.\n");
}

// The stream being written, opened at its first write. In multipass every
// pass writes the stream anew: a regular file is rewound and emptied at the
// start of a pass, while for a device, a pipe or standard output, which
// cannot be rewound, each pass's stream is kept here and only the last one
// is written, when the run ends well.
struct Output {
  OutputFile out;
  bool keepPasses = false;
  std::vector<uint8_t> pass;
  int error = 0;  // errno of the first failed write

  bool ok() const { return error == 0; }
  void Write(const uint8_t *data, size_t n) {
    if (!ok() || n == 0) return;
    if (keepPasses) {
      pass.insert(pass.end(), data, data + n);
      return;
    }
    error = WriteOutputFile(&out, data, n);
  }
  void StartPass() {
    if (keepPasses) {
      pass.clear();
      return;
    }
    if (out.file == nullptr) return;  // nothing written yet
    errno = 0;
    if (std::fflush(out.file) != 0 || ftruncate(fileno(out.file), 0) != 0) error = errno ? errno : EIO;
    std::rewind(out.file);
  }
  // Closes the output; a failed run discards what it made of it. True when
  // the run succeeded and every byte was written.
  bool Finish(bool success) {
    if (success && keepPasses) {
      keepPasses = false;
      Write(pass.data(), pass.size());
    }
    if (success && ok()) error = CloseOutputFile(&out);
    if (!success || !ok()) DiscardOutputFile(&out);
    return success && ok();
  }
};

struct CloseFile {
  void operator()(FILE *f) const { CloseInputFile(f); }
};

// Says what keeps an input of `bytes` bytes from being coded: less than
// one frame, not a whole number of frames, or no frame left after the
// frames skipped first. False when it can be coded.
bool InputSizeRefused(const jvtLibParams &params, size_t frameBytes, uint64_t bytes) {
  if (bytes < frameBytes) {
    fprintf(stderr, "tarvix: the input %s holds less than one %d x %d I420 frame (%zu bytes)\n", params.infileName,
            params.width, params.height, frameBytes);
    return true;
  }
  if (bytes % frameBytes != 0) {
    fprintf(stderr, "tarvix: the input %s is not a whole number of %d x %d I420 frames (%llu bytes, %zu per frame)\n",
            params.infileName, params.width, params.height, static_cast<unsigned long long>(bytes), frameBytes);
    return true;
  }
  if (bytes / frameBytes <= uint64_t(params.nFramesToSkipB4Encode)) {
    fprintf(stderr, "tarvix: the input %s holds %llu frames, and -11 %d skips them all\n", params.infileName,
            static_cast<unsigned long long>(bytes / frameBytes), params.nFramesToSkipB4Encode);
    return true;
  }
  return false;
}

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

// A message of the option parser without the blank lines around it.
void PrintParserMessage(const char *message) {
  while (*message == '\n') ++message;
  size_t n = std::strlen(message);
  while (n > 0 && message[n - 1] == '\n') --n;
  if (n > 0) std::fprintf(stderr, "%.*s\n", int(n), message);
}

}  // namespace

int main(int argc, char **argv) {
  // The tool's own switches are taken out before the option parser reads
  // the rest.
  std::vector<char *> args;
  bool wholeRecord = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--version") == 0) {
      PrintToolVersion(stdout, "tarvix");
      return EXIT_SUCCESS;
    }
    if (i > 0 && std::strcmp(argv[i], kTarvixFullSettingsSwitch) == 0) wholeRecord = true;
    else args.push_back(argv[i]);
  }
  jvtLibParams params{};
  JVTLibCompSetDefaultParams(&params);
  if (args.size() == 1) {
    PrintUsage(stderr, &params);
    return kExitBadOptions;
  }
  JVTLibCompParseReport report{};
  int status = JVTLibCompParseArgsWithReport(1, 1, 1, int(args.size()), args.data(), &params, &report);
  // The usage text shows each field as the options before the stop left it.
  if (report.helpRequested) {
    PrintUsage(stdout, &params);
    return EXIT_SUCCESS;
  }
  // Options taken that change nothing, one line each.
  for (const char *note = report.notes; *note != 0;) {
    const char *end = std::strchr(note, '\n');
    const size_t n = end != nullptr ? size_t(end - note) : std::strlen(note);
    fprintf(stderr, "tarvix: %.*s\n", int(n), note);
    note += n + (end != nullptr ? 1 : 0);
  }
  if (status != 0) {
    PrintParserMessage(report.message);
    fprintf(stderr, "tarvix: the option text was refused (status %d); tarvix -h shows the usage\n", status);
    return kExitBadOptions;
  }
  if (params.alphaOrMonoEncode == 1) {
    // The alpha channel would come as a plane of its own beside each
    // picture; an I420 file has none.
    fprintf(stderr, "tarvix: -151 1 (alpha coding) needs an alpha plane, which I420 input does not carry\n");
    return kExitBadOptions;
  }
  if (params.encoderTraceFileName != nullptr) {
    // Nothing defines what a trace would hold: the file would stay empty.
    fprintf(stderr, "tarvix: -114 %s (encoder trace file): the encoder writes no trace, so the option is refused\n",
            params.encoderTraceFileName);
    return kExitBadOptions;
  }
  // Every message goes to standard error: standard output may carry the
  // stream.
  PrintTarvixSettings(stderr, params, wholeRecord);
  const int width = params.width, height = params.height;
  const size_t frameBytes = size_t(width) * height + 2 * size_t(width / 2) * (height / 2);

  // The input is closed when main returns, after the reader below has
  // stopped (it is destroyed first).
  const std::unique_ptr<FILE, CloseFile> input(OpenInputFile(params.infileName));
  FILE *const in = input.get();
  if (!in) {
    fprintf(stderr, "tarvix: cannot open the input %s: %s\n", params.infileName, std::strerror(errno));
    return kExitBadInput;
  }
  // A file's size tells how many frames it holds, and the frames to code
  // are read from their places. Standard input that is not a file is a
  // stream: read once, in order, as many frames as it holds (or the count
  // given); its size is known at its end.
  struct stat inputStat;
  if (fstat(fileno(in), &inputStat) != 0) {
    fprintf(stderr, "tarvix: cannot examine the input %s: %s\n", params.infileName, std::strerror(errno));
    return kExitBadInput;
  }
  const bool stream = in == stdin && !S_ISREG(inputStat.st_mode);
  if (!stream && !S_ISREG(inputStat.st_mode)) {
    fprintf(stderr, "tarvix: the input %s is %s, not a file of I420 frames\n", params.infileName,
            S_ISDIR(inputStat.st_mode) ? "a folder" : "a device or a pipe");
    return kExitBadInput;
  }
  if (stream && params.maxPasses > 0) {
    fprintf(stderr,
            "tarvix: multipass (-10 above 0, or -101 m) reads the input once per pass, and standard input can be "
            "read only once: give the input as a file\n");
    return kExitBadOptions;
  }
  FrameSelection selection;
  selection.first = uint64_t(params.nFramesToSkipB4Encode);
  selection.step = 1 + uint64_t(params.frameSkipBetweenCodedFrames);
  // The frames to code; for a stream without a count, as many as it holds.
  uint32_t total = stream ? uint32_t(INT32_MAX) : 0;
  if (!stream) {
    if (InputSizeRefused(params, frameBytes, uint64_t(inputStat.st_size))) return kExitBadInput;
    const uint64_t available = 1 + (uint64_t(inputStat.st_size) / frameBytes - selection.first - 1) / selection.step;
    total = available > INT32_MAX ? uint32_t(INT32_MAX) : uint32_t(available);
  }
  if (params.numberOfFramesToEncode > 0 && uint32_t(params.numberOfFramesToEncode) < total)
    total = uint32_t(params.numberOfFramesToEncode);
  // A stream's count is not known before its end.
  const bool totalKnown = !stream || params.numberOfFramesToEncode > 0;

  // The first frames are read while the encoder handle is made.
  std::optional<FrameReader> reader;
  reader.emplace(in, stream, frameBytes, total, selection);
  JVTLibCompHandle *handle = nullptr;
  status = JVTLibCompNew(totalKnown ? int32_t(total) : 0, &params, &handle);
  if (status != 0) {
    fprintf(stderr,
            "tarvix: the encoder refused the settings (status %d); JVTLIB_LOG=1 in the environment shows the "
            "library's reason\n",
            status);
    JVTLibCompDispose(handle);
    return kExitBadOptions;
  }

  Output out;
  const std::string prepared = PrepareOutputFile(params.outfileName, params.infileName, &out.out);
  if (!prepared.empty()) {
    fprintf(stderr, "tarvix: %s\n", prepared.c_str());
    JVTLibCompDispose(handle);
    return kExitBadOutput;
  }

  // Multipass: every pass reads the input again and writes the stream anew;
  // the stream of the last pass stays. A picture a pass keeps from the pass
  // before comes from the handle's frame cache, by its place in the stream.
  uint8_t firstPass = 0;
  JVTLibCompGetPassType(handle, &firstPass);
  const bool multipass = firstPass != 0;
  out.keepPasses = multipass && !out.out.regular;
  uint32_t passType = multipass ? kJVTLibPassType_MultiPass_InitialPass : 0;
  std::vector<uint8_t> unit(4096);
  // The output buffer is sized for the largest picture the level allows; it
  // is left uninitialised so that only the pages a picture writes are used.
  const uint32_t codedCapacity = JVTLibCompGetOutputBufferSize(handle);
  std::unique_ptr<uint8_t[]> coded(new uint8_t[codedCapacity ? codedCapacity : 1]);
  const auto start = std::chrono::steady_clock::now();
  const double fps = params.framesPerSec > 0 ? params.framesPerSec : 30.0;
  uint32_t submitted = 0, codedPictures = 0, typeCount[3] = {0, 0, 0};
  uint64_t totalBytes = 0, parameterSetBytes = 0;
  int failure = 0;
  // The parameter sets of the pass: they go out with its first coded
  // picture, or at the end of a run whose last pass codes none, so that a
  // run that fails before leaves the output as it was.
  std::vector<uint8_t> head;
  for (uint32_t pass = 1; status == 0 && out.ok() && failure == 0; ++pass) {
    if (multipass) {
      status = JVTLibCompBeginPass(handle, 0, passType);
      if (status != 0) break;
      out.StartPass();
      if (pass > 1) {
        // The reader of the pass before has handed out all its frames.
        reader.reset();
        reader.emplace(in, stream, frameBytes, total, selection);
      }
    }
    submitted = codedPictures = 0;
    typeCount[0] = typeCount[1] = typeCount[2] = 0;
    totalBytes = parameterSetBytes = 0;
    head.clear();
    uint32_t n = uint32_t(unit.size());
    status = JVTLibCompWriteSPS(handle, 0, &n, unit.data());
    if (status == 0) head.insert(head.end(), unit.data(), unit.data() + n);
    n = uint32_t(unit.size());
    if (status == 0) status = JVTLibCompWriteParamSetNALU(handle, 0, &n, unit.data());
    if (status == 0) head.insert(head.end(), unit.data(), unit.data() + n);
    parameterSetBytes = head.size();
    // Draining takes a call per picture held and per stage of the analysis
    // pipe; an encoder that still holds pictures after that many calls is
    // stuck, and fails instead of hanging.
    uint32_t drainCalls = 0;
    bool inputEnded = false;  // a stream ended before `total` frames
    // The progress line is printed when its count moves, not at every call
    // (most calls of a filling pipe code nothing).
    int64_t shownPictures = -1;
    for (bool drained = false; !drained && status == 0 && out.ok();) {
      PixelData pd{};
      const uint8_t *picture = submitted < total && !inputEnded ? reader->Next() : nullptr;
      if (picture == nullptr && submitted < total && !inputEnded) {
        // A stream that ends after a whole frame ends the input; one cut
        // inside a frame is refused as a file would be.
        const FrameReader::Stop stop = reader->stop();
        inputEnded = stop == FrameReader::Stop::kEnd && submitted > 0;
        if (!inputEnded) {
          fprintf(stderr, "\n");
          if (stop == FrameReader::Stop::kFailed || !InputSizeRefused(params, frameBytes, reader->streamBytes()))
            fprintf(stderr, "tarvix: reading frame %llu of %s failed\n",
                    static_cast<unsigned long long>(selection.first + submitted * selection.step), params.infileName);
          failure = kExitBadInput;
          break;
        }
      }
      const bool drain = picture == nullptr;
      if (!drain) {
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
        out.Write(head.data(), head.size());
        head.clear();
        out.Write(coded.get(), bytes);
        totalBytes += bytes;
        ++codedPictures;
        int32_t sliceType = 0;
        JVTLibCompGetEncodedFrameInfo(info, 15, &sliceType);
        const char t = TypeLetter(sliceType);
        ++typeCount[t == 'I' ? 0 : (t == 'P' ? 1 : 2)];
      }
      if (drain && pending == 0) drained = true;
      if (drain && !drained && ++drainCalls > submitted + 512) {
        fprintf(stderr, "\ntarvix: the encoder still holds pictures after the input ended\n");
        status = -1;
        break;
      }
      if (int64_t(codedPictures) == shownPictures) continue;
      shownPictures = codedPictures;
      const double elapsed = Seconds(start);
      const double rate = elapsed > 0 ? codedPictures / elapsed : 0.0;
      const double kbps = codedPictures ? totalBytes * 8.0 * fps / codedPictures / 1000.0 : 0.0;
      const double left = rate > 0 ? (total - codedPictures) / rate : 0.0;
      if (multipass)
        fprintf(stderr, "\rtarvix: pass %u: %u/%u frames, %.1f kb/s   ", pass, codedPictures, total, kbps);
      else if (totalKnown)
        fprintf(stderr, "\rtarvix: %u/%u frames, %.1f fps, %.1f kb/s, %.1f s left   ", codedPictures, total, rate,
                kbps, left);
      else
        fprintf(stderr, "\rtarvix: %u frames, %.1f fps, %.1f kb/s   ", codedPictures, rate, kbps);
    }
    if (!multipass || status != 0 || failure != 0) break;
    const double seconds = codedPictures / fps;
    const double passKbps = seconds > 0 ? totalBytes * 8.0 / seconds / 1000.0 : 0.0;
    fprintf(stderr, "\rtarvix: pass %u (type %u): %u frames, %.2f kb/s, %.2f s%s\n", pass, passType, codedPictures,
            passKbps, Seconds(start), PassRemark(params, passType, codedPictures).c_str());
    status = JVTLibCompBetweenPass(int32_t(codedPictures), handle, &passType);
    if (passType == kJVTLibPassType_MultiPass_NoFurtherPass) {
      uint8_t reason = 0;
      int32_t qp = 0;
      JVTLibCompGetPassEndReason(handle, &reason, &qp);
      const std::string end = PassEndLine(params, pass, reason, qp, passKbps);
      if (!end.empty()) fprintf(stderr, "tarvix: %s\n", end.c_str());
      break;
    }
  }
  if (status == 0 && failure == 0) out.Write(head.data(), head.size());
  fprintf(stderr, "\n");
  if (status != 0) {
    fprintf(stderr, "tarvix: encoding failed at frame %u (status %d)\n", submitted, status);
    failure = kExitEncoderFailed;
  }
  if (!out.Finish(failure == 0) && failure == 0) failure = kExitBadOutput;
  if (!out.ok()) fprintf(stderr, "tarvix: writing %s failed: %s\n", params.outfileName, std::strerror(out.error));
  const double elapsed = Seconds(start);
  if (failure == 0 && codedPictures == 0 && params.precompOnly) {
    fprintf(stderr,
            "tarvix: no picture was coded: -45 runs the precompressor alone; it took %u frames, and the stream holds "
            "only the parameter sets (%s)\n",
            submitted, params.outfileName);
  } else if (failure == 0) {
    const double seconds = codedPictures / fps;
    fprintf(stderr, "tarvix: %u frames (I %u, P %u, B %u), %.2f kb/s at %.3f fps, %llu bytes, %.2f s (%.1f fps)\n",
            codedPictures, typeCount[0], typeCount[1], typeCount[2], seconds > 0 ? totalBytes * 8.0 / seconds / 1000.0 : 0.0,
            fps, static_cast<unsigned long long>(parameterSetBytes + totalBytes), elapsed,
            elapsed > 0 ? codedPictures / elapsed : 0.0);
    double last[3], average[3];
    if (JVTLibCompGetPsnr(handle, last, average) == 0) {
      if (params.alphaOrMonoEncode == 2)
        fprintf(stderr, "tarvix: PSNR Y %.2f dB; no chroma PSNR: -151 2 codes no chroma, only flat grey\n",
                average[0]);
      else
        fprintf(stderr, "tarvix: PSNR Y %.2f dB, U %.2f dB, V %.2f dB\n", average[0], average[1], average[2]);
    } else if (!params.calPSNR) {
      fprintf(stderr, "tarvix: %s\n", PsnrOffLine(params, int(args.size()), args.data()).c_str());
    }
  }
  JVTLibCompDispose(handle);
  return failure;
}
