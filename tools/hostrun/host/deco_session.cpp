/*
 * Turns an Annex B H.264 stream into an 'avcC' record and length-prefixed samples, and drives a
 * decompressor instance over them by component requests. The order is MakeDecoStream, Open,
 * Preflight, a Decode for each sample, then Close, which the destructor runs too. Preflight fills
 * params_ and caps_, from which the pixel size, row size and destination follow; Decode draws
 * there and CroppedPicture reads it back. The per-sample results behind the accessors are reset at
 * the start of each Decode.
 */
#include "tools/hostrun/host/deco_session.h"

#include <cstring>

#include "access_units.h"
#include "component/avcc_record.h"
#include "component/deco_glob.h"
#include "component/dispatch.h"
#include "component/four_char_code.h"
#include "host/component_manager_routines.h"
#include "host/memory_routines.h"
#include "tools/common/status_meaning.h"

namespace {

constexpr int16_t kOpen = -1, kClose = -2, kPreflight = 0x200, kInitialize = 0x201, kBeginBand = 0x202,
                  kDrawBand = 0x203, kEndBand = 0x204;
constexpr uint32_t kSubCodecVersion = 27;
constexpr uint32_t kCodecType = FourCC('a', 'v', 'c', '1');

// Appends the low 32 bits, highest byte first: 300 (0x12C) becomes 00 00 01 2C.
void PutBE32(std::vector<uint8_t> *out, size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

void AppendLengthPrefixed(std::vector<uint8_t> *out, const NalUnitRef &u) {
  PutBE32(out, u.unitSize);
  out->insert(out->end(), u.unit, u.unit + u.unitSize);
}

// What a band request's status means: the decompressor's own codes, or a
// status of the library that it passes on.
const char *BandStatusMeaning(int32_t status) {
  switch (status) {
    case kDecoHostFieldOrderErr:
      return "the sample holds a single field of a stream that carries one field per sample, which the "
             "decompressor draws only as a pair of samples; it asks the host to skip this one";
    case kDecoAlphaBufferErr: return "no memory for the alpha channel's buffer";
    case kDecoSizeOverflowErr: return "a sample too large to copy";
    default: return LibraryStatusMeaning(status);
  }
}

// Builds the message Decode returns, such as "draw band of sample 3 failed with status ...",
// ending in the meaning of the status.
std::string StepFailed(const char *step, uint32_t frameNumber, int32_t status) {
  return std::string(step) + " of sample " + std::to_string(frameNumber) + " failed with status " +
         std::to_string(status) + ": " + BandStatusMeaning(status);
}

}  // namespace

// Keeps the first SPS, PPS and SPS extension for the 'avcC', then cuts the units into samples. The
// stream is usable only after true: a failed record build leaves avcC at its scratch size.
bool MakeDecoStream(const uint8_t *data, size_t size, DecoStream *stream, std::string *error) {
  std::vector<NalUnitRef> units;
  if (!SplitNalUnits(data, size, StreamFraming::kAnnexB, &units, error)) return false;
  const NalUnitRef *sps = nullptr, *pps = nullptr, *extension = nullptr;
  for (const NalUnitRef &u : units) {
    // The low five bits of the first byte are the NAL unit type: 0x67 gives 7 (SPS), 0x68 gives 8
    // (PPS), 0x6D gives 13 (SPS extension).
    const int type = u.unit[0] & 31;
    if (type == 7 && sps == nullptr) sps = &u;
    if (type == 8 && pps == nullptr) pps = &u;
    if (type == 13 && extension == nullptr) extension = &u;
  }
  if (sps == nullptr || pps == nullptr) {
    *error = "no sequence or picture parameter set: no H.264 stream";
    return false;
  }
  // The 4-byte length prefix must still fit the uint16_t sizes handed to the record builders:
  // 65531 + 4 = 65535.
  if (sps->unitSize > 0xFFFF - 4 || pps->unitSize > 0xFFFF - 4) {
    *error = "a parameter set too long for the 'avcC' record";
    return false;
  }
  std::vector<uint8_t> s, p, e;
  AppendLengthPrefixed(&s, *sps);
  AppendLengthPrefixed(&p, *pps);
  stream->avcC.resize(kAvcCMaxWrittenSize);
  uint32_t length = 0;
  // A stream with an alpha channel carries its SPS extension behind the SPS.
  constexpr uint32_t kFormat = kJVTLibCompressedDataFormat_NALU_Length4;
  int built;
  // An extension too long for a 16-bit size is not an error; the record is then built without it.
  if (extension != nullptr && extension->unitSize <= 0xFFFF - 4) {
    AppendLengthPrefixed(&e, *extension);
    built = BuildAvcCRecordWithAlpha(kFormat, s.data(), uint16_t(s.size()), e.data(), uint16_t(e.size()), p.data(),
                                     uint16_t(p.size()), kFormat, stream->avcC.data(), uint32_t(stream->avcC.size()),
                                     &length);
  } else {
    built = BuildAvcCRecord(kFormat, s.data(), uint16_t(s.size()), p.data(), uint16_t(p.size()), kFormat,
                            stream->avcC.data(), uint32_t(stream->avcC.size()), &length);
  }
  if (built != 0) {
    *error = "the parameter sets do not fit an 'avcC' record";
    return false;
  }
  // The buffer was sized for the largest record; cut it to the bytes written.
  stream->avcC.resize(length);
  stream->samples.clear();
  // Runs on across the access units, so no unit is copied twice; this relies on both lists being
  // in stream order. A range at offset 100 of 50 bytes takes the units starting at 100 to 149, and
  // earlier ones not yet taken are passed over.
  size_t next = 0;
  for (const ByteRange &au : GroupAccessUnits(units)) {
    std::vector<uint8_t> sample;
    for (; next < units.size() && units[next].whole.offset < au.offset + au.size; ++next)
      if (units[next].whole.offset >= au.offset) AppendLengthPrefixed(&sample, units[next]);
    if (!sample.empty()) stream->samples.push_back(std::move(sample));
  }
  return true;
}

std::string DecoSession::Open() {
  instance_ = harness_->createComponentInstance(FourCC('i', 'm', 'd', 'c'), kCodecType, FourCC('o', 'r', 'l', 'x'),
                                                &JVTDecoComponentDispatch);
  if (instance_ == 0) return "the host could not make a decompressor instance";
  const int32_t status = int32_t(HostComponentCallStub(kOpen, instance_, instance_));
  opened_ = true;  // a failed open leaves the record registered: close frees it
  if (status != 0) return "opening the decompressor failed with status " + std::to_string(status);
  return "";
}

void *DecoSession::instanceStorage() const { return instance_ ? harness_->componentStorage(instance_) : nullptr; }

// Needs an opened instance. The description starts as 0 x 0 because the display size is known only
// from the preflight's answer.
std::string DecoSession::Preflight(const std::vector<uint8_t> &avcC, bool argb) {
  description_ = harness_->createImageDescription(0, 0);
  if (description_ == 0) return "the host could not make an image description";
  std::memcpy(HostHandleData(description_) + kImageDescriptionCodecTypeOffset, &kCodecType, 4);
  if (harness_->addExtension(description_, kExtension_avcC, avcC.data(), avcC.size()) != 0)
    return "the host could not add the 'avcC' extension";
  params_.imageDescription = description_;
  params_.capabilities = &caps_;
  int32_t status = int32_t(HostComponentCallStub(kPreflight, instance_, &params_));
  if (status != 0) return "the preflight failed with status " + std::to_string(status);
  // CroppedPicture reads by this rectangle without further checks, so it must be non-empty and lie
  // inside the announced image.
  const DecoHostRect &r = params_.displayRect;
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || uint32_t(r.right) > params_.imageWidth ||
      uint32_t(r.bottom) > params_.imageHeight)
    return "the preflight announced an unusable picture";
  // The description tells the display size, as a host's would.
  const int16_t width = int16_t(r.right - r.left), height = int16_t(r.bottom - r.top);
  std::memcpy(HostHandleData(description_) + kImageDescriptionWidthOffset, &width, 2);
  std::memcpy(HostHandleData(description_) + kImageDescriptionHeightOffset, &height, 2);
  // The decompressor's wanted pixel size decides the format; a caller expecting the other one gets
  // an error, not a conversion.
  argb_ = caps_.wantedPixelSize == 32;
  if (argb != argb_)
    return argb ? "the stream has no alpha channel: the decompressor gives 32-bit pixels only with one"
                : "the stream has an alpha channel: the decompressor gives it as 32-bit pixels (--argb)";
  DecoSubCodecCaps sub{};
  sub.version = kSubCodecVersion;
  status = int32_t(HostComponentCallStub(kInitialize, instance_, &sub));
  if (status != 0) return "the initialisation failed with status " + std::to_string(status);
  // Decode passes its own JVTDecoFrameRecord to the decompressor, so both must agree on its size.
  if (sub.decompressRecordSize != sizeof(JVTDecoFrameRecord))
    return "the decompressor asks for a frame record of an unknown size";
  const size_t bytesPerPixel = argb_ ? 4 : 2;
  // Rounds the row up to a multiple of 16: 100 pixels of 2 bytes make 200, then 208.
  rowBytes_ = (params_.imageWidth * bytesPerPixel + 15) & ~size_t(15);
  // The 16 spare bytes leave room for Base() to move the start up by as much as 15.
  destination_.assign(rowBytes_ * params_.imageHeight + 16, 0);
  return "";
}

// An empty answer means that the requests succeeded, not that a picture came out: check *drawn and
// SampleFailed() as well.
std::string DecoSession::Decode(uint32_t frameNumber, std::vector<uint8_t> &sample, bool *drawn) {
  *drawn = false;
  sampleFailed_ = false;
  skipAsked_ = false;
  concealed_ = false;
  concealedMbs_ = 0;
  lostReferences_ = frameNumBeforeGap_ = frameNumAfterGap_ = 0;
  const uint32_t dataSize = uint32_t(sample.size());
  std::memcpy(HostHandleData(description_) + kImageDescriptionDataSizeOffset, &dataSize, 4);
  // The band points at this local record and at the caller's sample, which both have to last
  // through the three requests.
  JVTDecoFrameRecord record{};
  DecoBandRecord band{};
  band.baseAddr = Base();
  band.rowBytes = int32_t(rowBytes_);
  band.data = sample.data();
  band.frameRecord = &record;
  params_.frameNumber = frameNumber;
  params_.dstPixelFormat = argb_ ? kDecoPixelFormat32ARGB : FourCC('2', 'v', 'u', 'y');
  params_.hostFeatureLevel = kDecoHostFeatureLevelTiming;
  params_.flags = askForGammaTables_ ? kDecoParams_WantsGammaTables : 0;
  int32_t status = int32_t(HostComponentCallStub(kBeginBand, instance_, &params_, &band, 0u));
  if (status != 0) return StepFailed("begin band", frameNumber, status);
  status = int32_t(HostComponentCallStub(kDrawBand, instance_, &band));
  // Noted before the failure return, so that the caller can tell a sample to skip from a real
  // failure.
  skipAsked_ = status == kDecoHostFieldOrderErr;
  if (status != 0) return StepFailed("draw band", frameNumber, status);
  // A refused sample still gives status 0 here and goes on to end band; only the record shows the
  // refusal.
  sampleFailed_ = record.skip != 0;
  concealed_ = record.drawn && record.concealed;
  concealedMbs_ = concealed_ ? record.concealedMbs : 0;
  if (record.drawn) {
    lostReferences_ = record.lostReferences;
    frameNumBeforeGap_ = record.frameNumBeforeGap;
    frameNumAfterGap_ = record.frameNumAfterGap;
  }
  status = int32_t(HostComponentCallStub(kEndBand, instance_, &band, int16_t(0), 0u));
  if (status != 0) return StepFailed("end band", frameNumber, status);
  *drawn = record.drawn != 0;
  return "";
}

// The total is set even when nothing was concealed: a 1920 x 1088 image gives 120 * 68 = 8160
// macroblocks.
bool DecoSession::Concealed(uint32_t *concealedMbs, uint32_t *totalMbs) const {
  *concealedMbs = concealedMbs_;
  // The announced image is the coded picture, whole macroblocks.
  *totalMbs = (params_.imageWidth / 16) * (params_.imageHeight / 16);
  return concealed_;
}

uint32_t DecoSession::LostReferences(uint32_t *frameNumBefore, uint32_t *frameNumAfter) const {
  *frameNumBefore = frameNumBeforeGap_;
  *frameNumAfter = frameNumAfterGap_;
  return lostReferences_;
}

// Needs a successful Preflight. The rows come out packed, without the alignment padding of
// rowBytes_: 100 pixels of 2 bytes take 200 bytes, not 208.
std::vector<uint8_t> DecoSession::CroppedPicture() const {
  const DecoHostRect &r = params_.displayRect;
  const size_t bytesPerPixel = argb_ ? 4 : 2;
  const size_t rowBytes = size_t(r.right - r.left) * bytesPerPixel;
  std::vector<uint8_t> picture;
  picture.reserve(rowBytes * size_t(r.bottom - r.top));
  for (int y = r.top; y < r.bottom; ++y) {
    const uint8_t *row = Base() + size_t(y) * rowBytes_ + size_t(r.left) * bytesPerPixel;
    picture.insert(picture.end(), row, row + rowBytes);
  }
  return picture;
}

// The close request goes out while the instance still exists, and only if the open request was
// sent. Each member is cleared once released, so a second call, as from the destructor, does
// nothing.
void DecoSession::Close() {
  if (opened_) HostComponentCallStub(kClose, instance_, instance_);
  opened_ = false;
  if (instance_ != 0) HostCloseComponent(instance_);
  instance_ = 0;
  if (description_ != 0) harness_->disposeHandle(description_);
  description_ = 0;
}

// 16-byte aligned rows, as the library's fast output wants them.
uint8_t *DecoSession::Base() const {
  // Rounds up to the next multiple of 16: 0x1009 becomes 0x1010, and an aligned address stays.
  const uintptr_t p = reinterpret_cast<uintptr_t>(destination_.data());
  return reinterpret_cast<uint8_t *>((p + 15) & ~uintptr_t(15));
}
