// The compression session of the host program and the tests.
#include "tools/hostrun/host/compress_session.h"

#include <algorithm>


#include <cstring>

#include <memory>

#include "codec/syntax/bit_reader.h"
#include "codec/syntax/param_sets.h"
#include "component/avcc_record.h"
#include "component/dispatch.h"
#include "component/four_char_code.h"
#include "component/media_keys.h"
#include "host/component_manager_routines.h"
#include "host/foundation_routines.h"
#include "host/memory_routines.h"
#include "host/pixel_buffer_routines.h"
#include "host/processor_fixed_routines.h"

namespace {

// Runs a whole compression session against the component and hands back what it emitted.
// RunCompressSession checks the settings, opens and prepares an instance, loads the pictures into
// pixel buffers and pushes them as source frames over one or more passes. It then copies out the
// avcC record and the samples before it closes the instance and releases the host objects. Fail
// keeps the first failure in the outcome, which stops the encoding steps but not the collection
// and release at the end. CompressedStreamAsAnnexB turns such an outcome into a start-code stream.
constexpr uint32_t kClass_icso = FourCC('i', 'c', 's', 'o');
constexpr uint32_t kFormat2vuy = FourCC('2', 'v', 'u', 'y');
constexpr uint32_t kFormat32ARGB = 32;
constexpr int32_t kTimeScale = 30000;
// In units of kTimeScale, so a frame lasts 1001/30000 second and frame 2 is displayed at 2002. The
// settings' frame rate does not change these times.
constexpr int64_t kFrameDuration = 1001;

struct UsageName {
  const char *name;
  int32_t usage;
};
// "multipass" shares usage 0 with "default"; the name alone, compared in RunCompressSession, sets
// it apart. The numbers have gaps, so they cannot serve as indexes into this table.
const UsageName kUsageNames[] = {{"default", 0}, {"venku", 1}, {"broadcast", 2}, {"capture", 4},
                                 {"zint", 6},    {"brevant", 7}, {"caldra", 8}, {"multipass", 0}};
// The usage whose session asks the compressor for multipass encoding.
constexpr const char *kMultipassUsage = "multipass";
// A multipass session that has not ended after this many passes is stuck.
constexpr int kMaxPasses = 16;

// One I420 picture into a '2vuy' pixel buffer (and its luma into the alpha
// plane): every 2 x 2 block of luma shares its chroma pair.
bool FillPixelBuffer(HostRef pixelBuffer, const uint8_t *i420, int width, int height, bool alpha) {
  // The base addresses are asked for only while the buffer is locked. From here on a failure
  // clears ok instead of returning, so that the unlock at the end is reached.
  if (WVPixelBufferLock(pixelBuffer, 0) != 0) return false;
  const auto *base = reinterpret_cast<uint8_t *>(alpha ? WVPixelBufferQueryPlaneBaseAddress(pixelBuffer, 0)
                                                       : WVPixelBufferQueryBaseAddress(pixelBuffer));
  const uint32_t rowBytes =
      alpha ? WVPixelBufferQueryPlaneRowBytes(pixelBuffer, 0) : WVPixelBufferQueryRowBytes(pixelBuffer);
  // '2vuy' takes two bytes per pixel. A row may be longer than that, which is why rows are
  // addressed through rowBytes rather than through the width.
  bool ok = base != nullptr && rowBytes >= uint32_t(2 * width);
  // The chroma planes round down for odd sizes: a 5 x 4 picture has 20 luma bytes and two chroma
  // planes of 2 x 2.
  const uint8_t *y = i420, *u = i420 + size_t(width) * height, *v = u + size_t(width / 2) * (height / 2);
  for (int r = 0; ok && r < height; r++) {
    uint8_t *row = const_cast<uint8_t *>(base) + size_t(r) * rowBytes;
    const int c = r / 2 < height / 2 ? r / 2 : height / 2 - 1;
    for (int x = 0; x < width; x++) {
      // Clamps to the last chroma column when the width is odd: at width 5, x = 4 would give
      // column 2, but the plane ends at column 1. The row index c is held back in the same way.
      const int cx = x / 2 < width / 2 ? x / 2 : width / 2 - 1;
      row[2 * x + 1] = y[size_t(r) * width + x];
      // Even pixels carry the U sample and odd ones the V sample, each ahead of its luma byte, so
      // a pair of pixels reads U Y V Y.
      row[2 * x] = (x & 1) ? v[size_t(c) * (width / 2) + cx] : u[size_t(c) * (width / 2) + cx];
    }
  }
  if (ok && alpha) {
    auto *plane = reinterpret_cast<uint8_t *>(WVPixelBufferQueryPlaneBaseAddress(pixelBuffer, 1));
    const uint32_t planeRow = WVPixelBufferQueryPlaneRowBytes(pixelBuffer, 1);
    ok = plane != nullptr && planeRow >= uint32_t(width);
    for (int r = 0; ok && r < height; r++) std::memcpy(plane + size_t(r) * planeRow, y + size_t(r) * width, width);
  }
  WVPixelBufferUnlock(pixelBuffer, 0);
  return ok;
}

// One picture of 32-bit pixels into a pixel buffer of them, and the gamma
// level attached as a number when one is given.
bool FillArgbPixelBuffer(HostRef pixelBuffer, const uint8_t *argb, int width, int height, double gamma) {
  // A gamma of zero or less attaches nothing.
  if (gamma > 0.0) {
    const HostRef value = WBNumberCreate(0, kWBNumberType_Double, &gamma);
    if (value == 0) return false;
    const HostRef key = WBMakeConstantKey("WVImageBufferGammaLevel");
    WVPixelBufferSetAttachment(pixelBuffer, key, value, 1);
    WBRelease(value);  // the buffer holds it
  }
  if (WVPixelBufferLock(pixelBuffer, 0) != 0) return false;
  auto *base = reinterpret_cast<uint8_t *>(WVPixelBufferQueryBaseAddress(pixelBuffer));
  const uint32_t rowBytes = WVPixelBufferQueryRowBytes(pixelBuffer);
  const size_t row = 4 * size_t(width);
  // The source rows are packed, while the buffer's may have padding at the end, so the copy goes
  // row by row.
  const bool ok = base != nullptr && rowBytes >= row;
  for (int r = 0; ok && r < height; r++) std::memcpy(base + size_t(r) * rowBytes, argb + size_t(r) * row, row);
  WVPixelBufferUnlock(pixelBuffer, 0);
  return ok;
}

// Records only the first failure, so later errors that follow from it do not hide the cause. A
// status of 0 passed in is stored as -1, because callers test outcome->status to see whether to go
// on; the message still shows the 0.
int32_t Fail(CompressOutcome *outcome, int32_t status, const std::string &what) {
  if (outcome->status == 0) {
    outcome->status = status != 0 ? status : -1;
    outcome->message = what + " (status " + std::to_string(status) + ")";
  }
  return outcome->status;
}

}  // namespace

// Returns 1 and sets *usage for a known name; for an unknown one returns 0 and leaves *usage
// alone.
int CompressUsageNumber(const std::string &name, int32_t *usage) {
  for (const UsageName &u : kUsageNames)
    if (name == u.name) {
      *usage = u.usage;
      return 1;
    }
  return 0;
}

std::string CompressUsageNameList() {
  std::string list;
  for (const UsageName &u : kUsageNames) {
    if (!list.empty()) list += ", ";
    list += u.name;
  }
  return list;
}

// The pictures lie back to back in the caller's buffer, so this must agree with what the fill
// functions read. A 5 x 4 picture takes 20 + 2 * 2 * 2 = 28 bytes as I420 and 80 as 32-bit pixels.
size_t CompressPictureBytes(const CompressSettings &settings) {
  const size_t w = size_t(settings.width), h = size_t(settings.height);
  return settings.argb ? 4 * w * h : w * h + 2 * (w / 2) * (h / 2);
}

void RunCompressSession(const MorvatineHarness *host, const MorvatineControl *control,
                        const CompressSettings &settings, const uint8_t *pictures, CompressOutcome *outcome,
                        AfterRequestHook hook, void *hookContext) {
  *outcome = CompressOutcome{};
  int32_t usage = 0;
  // The checks down to the creation of the instance may return directly, since no host object
  // exists yet. After that a failure must run on to the releases at the end.
  if (!CompressUsageNumber(settings.usage, &usage)) {
    Fail(outcome, -50, "unknown usage \"" + settings.usage + "\"");
    return;
  }
  if (settings.argb && settings.alpha) {
    Fail(outcome, -50, "32-bit pictures carry no alpha plane of their own");
    return;
  }
  const int w = settings.width, h = settings.height;
  const bool multipass = settings.usage == kMultipassUsage;
  const HostRef instance = host->createComponentInstance(FourCC('i', 'm', 'c', 'o'), FourCC('a', 'v', 'c', '1'),
                                                         FourCC('o', 'r', 'l', 'x'), &JVTCompComponentDispatch);
  if (instance == 0) {
    Fail(outcome, -108, "the host could not make the compressor's instance");
    return;
  }
  const HostRef description = host->createImageDescription(int16_t(w), int16_t(h));
  const HostRef options = host->createSessionOptions(settings.allowTemporal ? 1 : 0);
  const HostRef session = host->createSession();
  std::vector<HostRef> pixelBuffers, sourceFrames, unreadableFrames, wrongSizeBuffers;
  const auto glob = [&]() { return static_cast<const JVTCompGlob *>(host->componentStorage(instance)); };
  // Called after each encode, complete and end-pass request, also when the request failed, so the
  // hook sees the compressor's storage and the emitted count at every such step.
  const auto afterRequest = [&]() {
    if (hook != nullptr) hook(hookContext, glob(), host->emittedCount(session));
  };

  int32_t status = int32_t(HostComponentCallStub(-1, instance, instance));
  if (status != 0) Fail(outcome, status, "the compressor did not open");
  if (outcome->status == 0) {
    status = int32_t(HostComponentCallStub(-13, instance, FourCC('h', '2', '6', '4'), FourCC('u', 's', 'a', 'g'),
                                           uint32_t(4), &usage));
    if (status != 0) Fail(outcome, status, "the compressor refused the usage");
  }
  if (outcome->status == 0) {
    // The rate is 16.16 fixed point: 30 frames per second becomes 30 * 65536 = 1966080.
    const int32_t rate = settings.framesPerSecond << 16;
    const int64_t count = settings.frames;
    host->setProperty(options, kClass_icso, FourCC('f', 'r', 'a', 'n'), &rate, sizeof rate);
    host->setProperty(options, kClass_icso, FourCC('f', 'r', 'c', 'o'), &count, sizeof count);
    if (multipass) {
      const int32_t passes = 1;
      host->setProperty(options, kClass_icso, FourCC('i', 'm', 'p', 's'), &passes, sizeof passes);
    }
    if (settings.alpha) {
      // The alpha channel is coded without frame reordering.
      const uint8_t noReordering = 0;
      host->setProperty(options, kClass_icso, FourCC('b', ' ', 'o', 'k'), &noReordering, 1);
      if (SetMediaKeyCString(kKeyEncodeAlpha, "yes") != 0) Fail(outcome, -1, "the alpha request was not stored");
    }
    HostRef attributes = 0;
    // The session attributes that come back are not used here, only released.
    status = int32_t(HostComponentCallStub(55, instance, session, options, description, HostWord(0), &attributes));
    if (status != 0) Fail(outcome, status, "preparing the compression session failed");
    if (attributes != 0) host->release(attributes);
  }
  // A pixel buffer of the session's format, `width` pixels wide, kept in
  // `buffers`; 0 (the session failed) when the host cannot make one.
  const auto newPixelBuffer = [&](int width, std::vector<HostRef> *buffers) {
    const HostRef pixelBuffer = control->createPixelBuffer(uint32_t(width), uint32_t(h),
                                                           settings.argb ? kFormat32ARGB : kFormat2vuy,
                                                           settings.alpha ? 2 : 1);
    if (pixelBuffer == 0) Fail(outcome, -108, "the host could not make a pixel buffer");
    else buffers->push_back(pixelBuffer);
    return pixelBuffer;
  };
  const size_t pictureBytes = CompressPictureBytes(settings);
  // Each picture gets its own buffer, filled before the first pass, because a multipass session
  // presents the same buffers again in every pass.
  for (int f = 0; outcome->status == 0 && f < settings.frames; f++) {
    const HostRef pixelBuffer = newPixelBuffer(w, &pixelBuffers);
    if (pixelBuffer == 0) break;
    const uint8_t *picture = pictures + pictureBytes * size_t(f);
    if (settings.argb ? !FillArgbPixelBuffer(pixelBuffer, picture, w, h, settings.gamma)
                      : !FillPixelBuffer(pixelBuffer, picture, w, h, settings.alpha)) {
      Fail(outcome, -50, "the pixel buffer could not be filled");
      break;
    }
  }
  // A multipass session brackets every pass with begin and end pass and
  // asks between passes how the next one runs, until a pass that outputs
  // the frames has run or no further pass is wanted.
  const HostRef storage = multipass ? host->createPassStorage() : 0;
  // Bit 0 marks a pass that outputs the frames. Starting from 0 makes the first pass of a
  // multipass session an analysing one; a session of another usage ignores this value.
  uint32_t passMode = 0;
  for (int pass = 0; outcome->status == 0 && pass < (multipass ? kMaxPasses : 1); pass++) {
    if (multipass) {
      status = int32_t(HostComponentCallStub(58, instance, passMode, uint32_t(0), storage));
      if (status != 0) Fail(outcome, status, "beginning pass " + std::to_string(pass) + " failed");
    }
    // sourceFrames grows over all passes, since every frame is held until the end. This index
    // marks where the current pass begins: with 10 frames the second pass starts at 10.
    const size_t firstFrame = sourceFrames.size();
    for (int f = 0; outcome->status == 0 && f < settings.frames; f++) {
      if (std::find(settings.unreadableBefore.begin(), settings.unreadableBefore.end(), f) !=
          settings.unreadableBefore.end()) {
        // Two columns wider than the session's pictures, between two frames'
        // display times.
        const HostRef wrongSize = newPixelBuffer(w + 2, &wrongSizeBuffers);
        if (wrongSize == 0) break;
        // Half a duration is 500 in integer arithmetic, so the frame before frame 3 is stamped
        // 3003 - 500 = 2503, between 2002 and 3003.
        const HostRef unreadable = host->createSourceFrame(wrongSize, f * kFrameDuration - kFrameDuration / 2,
                                                           kFrameDuration, kTimeScale, 0, 0);
        unreadableFrames.push_back(unreadable);
        status = int32_t(HostComponentCallStub(56, instance, unreadable, uint32_t(0)));
        // Refusal is the expected result, and only the low 16 bits of the status are compared with
        // -50. An accepted frame has status 0 and is recorded as -1.
        if (int16_t(status) != -50)
          Fail(outcome, status == 0 ? -1 : status,
               "the unreadable frame before frame " + std::to_string(f) + " was not refused");
        afterRequest();
        if (outcome->status != 0) break;
      }
      const bool key = std::find(settings.keyFrames.begin(), settings.keyFrames.end(), f) != settings.keyFrames.end();
      const bool maps = std::any_of(settings.sliceMaps.begin(), settings.sliceMaps.end(),
                                    [f](const CompressSettings::SliceMap &m) { return m.frame == f; });
      // Frame options are made only for a frame that is forced to be a key frame or has slice
      // maps; other frames pass 0.
      const HostRef frameOptions = key || maps ? host->createFrameOptions(key ? 1 : 0) : 0;
      for (const CompressSettings::SliceMap &m : settings.sliceMaps)
        if (m.frame == f && frameOptions != 0)
          host->setProperty(frameOptions, FourCC('h', '2', '6', '4'), m.id, m.entries.data(),
                            m.entries.size() * sizeof(uint16_t));
      const HostRef frame = host->createSourceFrame(pixelBuffers[size_t(f)], f * kFrameDuration, kFrameDuration,
                                                    kTimeScale, frameOptions, uint32_t(f));
      // The source frame holds its options.
      if (frameOptions != 0) host->release(frameOptions);
      sourceFrames.push_back(frame);
      status = int32_t(HostComponentCallStub(56, instance, frame, uint32_t(0)));
      if (status != 0)
        Fail(outcome, status, "encoding frame " + std::to_string(f) + " failed");
      afterRequest();
    }
    // The host completes every frame of a pass that outputs them, oldest
    // first; one already emitted answers at once. A pass that only analyses
    // is drained by its end.
    const bool outputs = !multipass || (passMode & 0x1) != 0;
    for (size_t f = firstFrame; outputs && outcome->status == 0 && f < sourceFrames.size(); f++) {
      // Completion follows once all the frames of the pass have been pushed, so the compressor may
      // hold frames back while it encodes.
      status = int32_t(HostComponentCallStub(57, instance, sourceFrames[f], uint32_t(0)));
      if (status != 0) Fail(outcome, status, "completing frame " + std::to_string(f - firstFrame) + " failed");
      afterRequest();
    }
    // Without multipass no pass was begun, so none is ended and the loop leaves after one round.
    if (!multipass || outcome->status != 0) break;
    status = int32_t(HostComponentCallStub(59, instance, uint32_t(0)));
    if (status != 0) Fail(outcome, status, "ending pass " + std::to_string(pass) + " failed");
    afterRequest();
    // A pass that output the frames is the last; asking for another would encode them again.
    if (outcome->status != 0 || (passMode & 0x1) != 0) break;
    uint8_t done = 0;
    uint32_t next = 0;
    status = int32_t(HostComponentCallStub(60, instance, storage, &done, &next));
    // The answer counts only when the status is 0 and done is 1.
    if (status != 0 || done != 1) Fail(outcome, status, "asking between passes failed");
    // Outputting the frames without a pass that replays them: the pass
    // that ran was the last.
    if ((next & 0x1) != 0 && (next & 0x2) == 0) break;
    // A next of 3 replays the frames with output and ends the loop after that pass, 1 has already
    // left above, and 0 or 2 runs another pass without output.
    passMode = next;
    // Reached when the sixteenth pass still asks for another.
    if (pass + 1 == kMaxPasses) Fail(outcome, -1, "the passes did not end");
  }
  if (description != 0) {
    // The first call, without a buffer, asks for the size, and the second fills the vector made to
    // fit. This happens after a failure too, so the outcome keeps whatever the session had
    // produced.
    const int64_t size = host->extensionBytes(description, FourCC('a', 'v', 'c', 'C'), 1, nullptr, 0);
    if (size > 0) {
      outcome->avcC.resize(size_t(size));
      host->extensionBytes(description, FourCC('a', 'v', 'c', 'C'), 1, outcome->avcC.data(), outcome->avcC.size());
    }
  }
  for (size_t i = 0; i < host->emittedCount(session); i++) {
    MorvatineEmittedFrame e{};
    if (!host->emittedFrame(session, i, &e)) continue;
    // The bytes are copied because the session that holds the emitted frames is released below.
    outcome->samples.push_back({std::vector<uint8_t>(e.data, e.data + e.dataSize), e.mediaSampleFlags, e.frameType,
                                e.displayTimeStamp});
  }
  outcome->dropped = host->droppedCount(session);
  status = int32_t(HostComponentCallStub(-2, instance, instance));
  if (status != 0) Fail(outcome, status, "closing the compressor failed");
  HostCloseComponent(instance);
  // A buffer that is still locked accepts one more unlock.
  for (const std::vector<HostRef> *buffers : {&pixelBuffers, &wrongSizeBuffers})
    for (HostRef pixelBuffer : *buffers)
      if (WVPixelBufferUnlock(pixelBuffer, 0) == 0) outcome->lockedPixelBuffers++;
  // The source frames are released before the pixel buffers they were made from.
  for (HostRef frame : sourceFrames) host->release(frame);
  for (HostRef frame : unreadableFrames) host->release(frame);
  for (HostRef pixelBuffer : pixelBuffers) control->disposePixelBuffer(pixelBuffer);
  for (HostRef pixelBuffer : wrongSizeBuffers) control->disposePixelBuffer(pixelBuffer);
  if (storage != 0) host->release(storage);
  host->release(session);
  host->release(options);
  host->disposeHandle(description);
  // Every frame must give exactly one sample, so a dropped frame fails the session here unless an
  // earlier failure is already recorded.
  if (outcome->status == 0 && int(outcome->samples.size()) != settings.frames)
    Fail(outcome, -1, std::to_string(outcome->samples.size()) + " samples came out of " +
                          std::to_string(settings.frames) + " frames");
}

namespace {

// The bytes of the SPS at the head of an SPS entry. An alpha stream's entry
// holds the SPS and its extension back to back; the SPS ends where its parse
// ends, on the extension's header byte.
uint32_t SpsUnitLength(const uint8_t *entry, uint32_t size) {
  auto sps = std::make_unique<SeqParamSet>();
  Bitstream bs;
  Bitstream::Init(entry, size, &bs);
  // When the parse fails or stops inside a byte, the whole entry is taken as one unit.
  if (PullParamSetSPS(&bs, sps.get()) != 0 || bs.bitOffset != 0) return size;
  const uint32_t at = uint32_t(bs.current - bs.start);
  // The low five bits of a NAL header are its type, and 13 is the SPS extension. Bytes of another
  // type, or none, leave the entry whole.
  return at > 0 && at < size && (entry[at] & 0x1F) == 13 ? at : size;
}

}  // namespace

// Writes the parameter sets first, since a decoder needs them before the first slice, then the
// samples in the order they were emitted. Returns an empty vector, not a partial stream, when the
// avcC record or a sample is malformed or the record's length fields are not 4 bytes.
std::vector<uint8_t> CompressedStreamAsAnnexB(const CompressOutcome &outcome) {
  std::vector<uint8_t> stream;
  uint32_t lengthSize = 0, spsCount = 0, ppsCount = 0;
  uint8_t sps[kAvcCSpsBufferSize], pps[kAvcCPpsBufferSize];
  uint16_t spsLengths[kAvcCMaxSpsCount], ppsLengths[kAvcCMaxPpsCount];
  if (outcome.avcC.empty() ||
      ParseAvcCRecord(outcome.avcC.data(), uint32_t(outcome.avcC.size()), &lengthSize, sps, spsLengths, &spsCount,
                      pps, ppsLengths, &ppsCount, nullptr) != 0 ||
      lengthSize != 4)
    return {};
  const auto putUnits = [&stream, &sps](const uint8_t *units, const uint16_t *lengths, uint32_t count) {
    uint8_t out[2 * kAvcCPpsBufferSize];
    // at advances before i does, so it moves by the length of the entry just written.
    for (uint32_t i = 0, at = 0; i < count; at += lengths[i], i++) {
      // An SPS entry may carry the SPS extension behind the SPS.
      const uint32_t first = units == sps ? SpsUnitLength(units + at, lengths[i]) : lengths[i];
      // Runs once for a plain entry and twice for one with an extension: a 20-byte entry whose SPS
      // takes 14 bytes is written as bytes 0 to 13, then 14 to 19.
      for (uint32_t part = at, end = at + first; part < at + lengths[i]; part = end, end = at + lengths[i]) {
        const int32_t n = WriteNALUWithStartCode(units + part, end - part, out, sizeof out);
        if (n < 0) return false;
        stream.insert(stream.end(), out, out + n);
      }
    }
    return true;
  };
  if (!putUnits(sps, spsLengths, spsCount) || !putUnits(pps, ppsLengths, ppsCount)) return {};
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  for (const CompressedSample &s : outcome.samples) {
    for (size_t at = 0; at < s.data.size();) {
      if (s.data.size() - at < 4) return {};
      // The length is big-endian: 00 00 01 2C announces a unit of 300 bytes.
      const uint32_t n = uint32_t(s.data[at]) << 24 | uint32_t(s.data[at + 1]) << 16 |
                         uint32_t(s.data[at + 2]) << 8 | s.data[at + 3];
      at += 4;
      // Comparing with the bytes that remain, instead of adding n to at, keeps an oversized length
      // from running past the sample.
      if (n == 0 || n > s.data.size() - at) return {};
      stream.insert(stream.end(), kStartCode, kStartCode + 4);
      // Only the length prefix is replaced by a start code; the unit's own bytes are copied
      // unchanged.
      stream.insert(stream.end(), s.data.begin() + at, s.data.begin() + at + n);
      at += n;
    }
  }
  return stream;
}
