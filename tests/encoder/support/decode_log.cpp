/*
 * Runs a stream through the decoder one access unit at a time and keeps, for each picture
 * delivered, its I420 samples beside the decoder's complexity and decode-time figures. Parameter
 * sets found ahead of the first slice create the decoder, then access units are pushed and pulled
 * in turn under the same sample id. The figures are read from the decoder context after the pull,
 * so they belong to the picture just returned.
 */
#include "tests/encoder/support/decode_log.h"

#include <gtest/gtest.h>

#include "access_units.h"
#include "codec/api/decoder_output.h"
#include "codec/api/decoder_push.h"
#include "codec/core/frame.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "jvtlib/decoder.h"
#include "tests/common/test_data.h"

namespace encodetest {

namespace {

// The low five bits of the first byte are nal_unit_type: 1 is a slice of a non-IDR picture, 5 a
// slice of an IDR picture.
bool IsSliceUnit(const NalUnitRef &u) { return (u.unit[0] & 31) == 1 || (u.unit[0] & 31) == 5; }

}  // namespace

// Decodes a stream access unit by access unit with the given option for the
// log; one record per delivered picture.
bool DecodeWithLog(const std::vector<unsigned char> &bytes, uint8_t logFrameRate, std::vector<DecodedPictureLog> *out) {
  std::vector<NalUnitRef> units;
  std::string error;
  if (!SplitNalUnits(bytes.data(), bytes.size(), StreamFraming::kAnnexB, &units, &error)) return false;
  std::vector<uint8_t> sps, pps;
  std::vector<uint32_t> spsSizes, ppsSizes;
  for (const NalUnitRef &u : units) {
    const uint8_t t = u.unit[0] & 31;
    if (IsSliceUnit(u)) break;
    // Keeps the first SPS but all PPSs before the first slice. Their bytes are joined without
    // separators, so the size lists are what tells them apart.
    if ((t == 7 && spsSizes.empty()) || t == 8) {
      std::vector<uint8_t> rbsp = UnitRbsp(u, StreamFraming::kAnnexB);
      (t == 7 ? sps : pps).insert((t == 7 ? sps : pps).end(), rbsp.begin(), rbsp.end());
      (t == 7 ? spsSizes : ppsSizes).push_back(uint32_t(rbsp.size()));
    }
  }
  JVTLibDecoOptions options{};
  options.words[0] = 2;
  JVTLibDecoHandle *handle = nullptr;
  if (JVTLibDecoNew(&handle, sps.data(), spsSizes.data(), uint32_t(spsSizes.size()), pps.data(), ppsSizes.data(),
                    uint32_t(ppsSizes.size()), 0, &options, kDecoOptionBit16, logFrameRate) != 0)
    return false;
  const DecoContext *ctx = handle->decoContext;
  EXPECT_EQ(logFrameRate ? 4u : 0u, ctx->decodeTimeModel.dpbSizeInFrames_);
  uint32_t id = 1;
  for (const ByteRange &au : GroupAccessUnits(units)) {
    std::vector<uint8_t> sample(bytes.begin() + long(au.offset), bytes.begin() + long(au.offset + au.size));
    DecodedPictureLog log;
    // A unit belongs to the access unit when its start offset lies in the half-open range, so one
    // starting at the end counts for the next.
    for (const NalUnitRef &u : units)
      if (u.whole.offset >= au.offset && u.whole.offset < au.offset + au.size && IsSliceUnit(u)) {
        log.sliceBits += uint32_t(UnitRbsp(u, StreamFraming::kAnnexB).size()) * 8;
        ++log.sliceCount;
      }
    // Access units without a slice are not pushed and use up no sample id.
    if (log.sliceCount == 0) continue;
    JVTLibDecoTimeRecord timing;
    InitTimeRecord(&timing);
    const uint32_t sampleId = id++;
    JVTLibDecoPushCompressedPicture(sampleId, 0, uint32_t(sample.size()), &timing, sample.data(), handle,
                                    JVTLibDecoGetStructureCode(handle), nullptr, 0, 0, 0);
    uint32_t got = 0;
    Frame *frame = nullptr;
    JVTLibDecoPullDecodedFrame(nullptr, handle, sampleId, 1, 0, &got, 0, nullptr, 0, 0, &frame, 0, 1);
    if (!got || !frame) continue;
    uint32_t w = 0, h = 0;
    // The first call has no destination and only fetches the size; the second fills the buffer. A
    // 176x144 picture needs 176 * 144 * 3 / 2 = 38016 bytes.
    JVTLibDecoCopyFrameI420(handle, frame, nullptr, 0, &w, &h);
    log.i420.resize(size_t(w) * h * 3 / 2);
    JVTLibDecoCopyFrameI420(handle, frame, log.i420.data(), uint32_t(log.i420.size()), nullptr, nullptr);
    log.complexity = ctx->complexityInfo;
    log.sliceType = frame->sliceType;
    log.framesAdded = ctx->decodeTimeModel.numFramesAdded_;
    log.lastIFrame = ctx->decodeTimeModel.lastIFrame_;
    log.uSecAhead = ctx->decodeTimeModel.uSecAhead_;
    log.broken = ctx->decodeTimeModel.broken_;
    out->push_back(log);
  }
  JVTLibDecoDispose(handle);
  return true;
}

bool DecodeWithLog(const std::string &file, uint8_t logFrameRate, std::vector<DecodedPictureLog> *out) {
  std::vector<unsigned char> bytes;
  return testdata::ReadFile(testdata::SharedPath("conformance/streams/" + file), &bytes) &&
         DecodeWithLog(bytes, logFrameRate, out);
}

}  // namespace encodetest
