// Decoding a whole file through JVTLibDecoNew, push and pull.
#include "decode_session.h"

#include "codec/api/decoder_output.h"
#include "codec/api/decoder_push.h"
#include "codec/core/os_services.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/syntax/bit_reader.h"
#include "codec/syntax/param_sets.h"
#include "jvtlib/decoder.h"
#include "tools/common/status_meaning.h"

namespace {

// The store hands out the smallest picture order count it holds, so a
// picture may only leave once as many later pictures have been decoded as
// the stream reorders. Counts are in frames: a field counts a half.
uint32_t ReorderDepth(const SeqParamSet &sps) {
  const VuiParams &v = sps.vui;
  if (sps.vui_parameters_present_flag && v.bitstream_restriction_flag) return v.num_reorder_frames;
  return v.max_dec_frame_buffering > 0 && v.max_dec_frame_buffering <= 16 ? v.max_dec_frame_buffering : 16;
}

// Where pulled pictures go: a primary picture to onPicture as I420, an
// auxiliary one to onAlpha as its luma plane.
struct PullTargets {
  const PictureSink &onPicture;
  const PictureSink &onAlpha;
  uint32_t alphaMode;  // 0 for a stream without alpha
  bool copy;
  const std::function<void(const Frame &)> &onFrame;  // primary pictures' records, when set
};

enum class Pulled { kNone, kNotForOutput, kPicture };

// One picture in output order.
Pulled PullOne(JVTLibDecoHandle *handle, std::vector<uint8_t> *buffer, const PullTargets &t, bool aux,
               DecodeResult *result) {
  uint32_t delivered = 0;
  Frame *frame = nullptr;
  const int status = JVTLibDecoPullDecodedFrame(nullptr, handle, 0, 0, 0, &delivered, 0, nullptr, t.alphaMode,
                                                aux ? 1 : 0, &frame, 0, 1);
  if (status != 0 && !delivered) {
    if (result->firstError == 0) result->firstError = status;
    return Pulled::kNotForOutput;
  }
  if (!delivered || !frame) return Pulled::kNone;
  uint32_t &count = aux ? result->alphaPictures : result->pictures;
  // Mode 1 decodes the auxiliary pictures alone: its primary pictures are
  // taken out of the store but hold nothing.
  const bool skip = !aux && t.alphaMode == 1;
  if (!aux && !skip && t.onFrame) t.onFrame(*frame);
  // A picture output with macroblocks filled in, or after lost reference
  // pictures, under its output number.
  const auto noteConcealment = [&] {
    if (aux) return;
    ConcealedPicture c{result->pictures, 0, 0};
    if (JVTLibDecoGetFrameConcealment(handle, frame, &c.concealedMbs, &c.totalMbs)) result->concealed.push_back(c);
    LostReferences l{result->pictures, 0, 0, 0};
    l.referencesLost = JVTLibDecoGetFrameLostReferences(handle, frame, &l.frameNumBefore, &l.frameNumAfter);
    if (l.referencesLost) result->lost.push_back(l);
  };
  if (!t.copy || skip) {
    if (!skip) {
      ++count;
      noteConcealment();
    }
    return Pulled::kPicture;
  }
  uint32_t w = 0, h = 0;
  JVTLibDecoCopyFrameI420(handle, frame, nullptr, 0, &w, &h);
  const size_t need = size_t(w) * h + 2 * (size_t(w / 2) * (h / 2));
  buffer->resize(need);
  if (need && JVTLibDecoCopyFrameI420(handle, frame, buffer->data(), uint32_t(need), &w, &h) == need) {
    if (!aux) t.onPicture(buffer->data(), need, w, h);
    else if (t.onAlpha) t.onAlpha(buffer->data(), size_t(w) * h, w, h);
    ++count;
    noteConcealment();
  }
  return Pulled::kPicture;
}

// Pulls pictures while more than `keep` frames (in half frames) wait. With
// alpha each frame is its primary picture and then its auxiliary one.
void PullReady(JVTLibDecoHandle *handle, std::vector<uint8_t> *buffer, const PullTargets &t, DecodeResult *result,
               uint32_t *pendingHalves, uint32_t keepHalves) {
  while (*pendingHalves > keepHalves) {
    const Pulled first = PullOne(handle, buffer, t, false, result);
    if (first == Pulled::kNotForOutput) continue;
    if (first == Pulled::kNone) return;
    if (t.alphaMode && PullOne(handle, buffer, t, true, result) == Pulled::kNotForOutput) continue;
    *pendingHalves = *pendingHalves >= 2 ? *pendingHalves - 2 : 0;
  }
}

// The SPS of one unit; false when it does not parse.
bool ParseSps(const NalUnitRef &unit, StreamFraming framing, SeqParamSet *sps) {
  const std::vector<uint8_t> rbsp = UnitRbsp(unit, framing);
  if (rbsp.empty()) return false;
  Bitstream bs;
  Bitstream::Init(rbsp.data(), uint32_t(rbsp.size()), &bs);
  *sps = SeqParamSet{};
  return PullParamSetSPS(&bs, sps) == 0;
}

// Whether the decoder can go on with pictures of this SPS: the same
// macroblock geometry and the same cropped picture.
bool SameGeometry(const JVTLibDecoHandle *handle, const SeqParamSet &sps) {
  if (!DecoContextAcceptsSPS(handle->decoContext, &sps)) return false;
  PictureGeometry now, next;
  ComputePictureGeometryFromSPS(&handle->store.sps[0], &now, 1);
  ComputePictureGeometryFromSPS(&sps, &next, 1);
  return now.width == next.width && now.height == next.height && now.cropLeft == next.cropLeft &&
         now.cropRight == next.cropRight && now.cropTop == next.cropTop && now.cropBottom == next.cropBottom;
}

int NewDecoder(const StreamParamSets &sets, const DecodeOptions &options, JVTLibDecoHandle **handle) {
  JVTLibDecoOptions decoOptions{};
  decoOptions.words[0] = options.threads > 0 ? options.threads : 1;
  decoOptions.words[8] = 1;
  decoOptions.words[9] = 2;
  decoOptions.words[10] = -1;
  // Bit-exact decoding: no complexity-level post-processing; the timing
  // record keeps the deblocking skip of non-reference pictures off.
  uint32_t optionBits = 0;
  DecoOptionsSetBit16(&optionBits);
  return JVTLibDecoNew(handle, sets.spsBytes.data(), sets.spsSizes.data(), uint32_t(sets.spsSizes.size()),
                       sets.ppsBytes.data(), sets.ppsSizes.data(), uint32_t(sets.ppsSizes.size()), 0, &decoOptions,
                       optionBits, 0);
}

}  // namespace

DecodeResult DecodeStream(const uint8_t *data, size_t size, const DecodeOptions &options, const PictureSink &onPicture,
                          const PictureSink &onAlpha) {
  DecodeResult result;
  std::vector<NalUnitRef> units;
  std::string error;
  if (!SplitNalUnits(data, size, options.framing, &units, &error)) {
    result.message = "cannot split the stream: " + error;
    return result;
  }
  // Data with no unit that H.264 streams are made of (a parameter set or a
  // slice, with its forbidden bit clear) is not H.264 at all: an empty file,
  // text, an image, a stream in another framing.
  bool anyH264 = false;
  for (const NalUnitRef &u : units) {
    const uint8_t t = u.unit[0] & 31;
    if (!(u.unit[0] & 0x80) && u.unitSize > 1 && (t == 1 || t == 5 || t == 7 || t == 8)) anyH264 = true;
    if (t == 1 || t == 5) result.slices = true;
  }
  if (!anyH264) {
    result.message = size == 0 ? "the file is empty: no H.264 data found"
                               : "no H.264 data found (no parameter set or slice unit)";
    return result;
  }
  if (options.noSse2) SimdLevel.store(0);
  JVTLibDecoTimeRecord timing;
  const uint32_t format = FramingFormatCode(options.framing);
  std::vector<uint8_t> picture;
  const PullTargets targets{onPicture, onAlpha, options.alphaMode, options.copyPictures, options.onFrame};
  // A decoder is bound to one picture size. A sequence of another size (a
  // new SPS with its IDR picture: streams of different sizes joined) gets a
  // decoder of its own once the pictures of the old one have all left.
  JVTLibDecoHandle *handle = nullptr;
  uint32_t structureCode = 0, keepHalves = 0, pendingHalves = 0;
  uint32_t sampleId = 1;
  size_t unit = 0;
  for (const ByteRange &au : GroupAccessUnits(units)) {
    const size_t firstUnit = unit;
    const SeqParamSet *newSps = nullptr;
    SeqParamSet sps;
    for (; unit < units.size() && units[unit].whole.offset < au.offset + au.size; ++unit)
      if (!newSps && handle && (units[unit].unit[0] & 31) == 7 && ParseSps(units[unit], options.framing, &sps) &&
          !SameGeometry(handle, sps))
        newSps = &sps;
    if (!handle || newSps) {
      if (handle) {
        pendingHalves = ~0u;
        PullReady(handle, &picture, targets, &result, &pendingHalves, 0);
        JVTLibDecoDispose(handle);
        handle = nullptr;
      }
      // The decoder is created from the sequence's first SPS and the PPS
      // units seen before its first slice; later ones arrive with the
      // samples.
      const std::vector<NalUnitRef> rest(units.begin() + ptrdiff_t(firstUnit), units.end());
      const StreamParamSets sets = CollectParamSets(rest, options.framing);
      if (sets.spsSizes.empty()) {
        if (!result.created) result.message = "no sequence parameter set before the first slice";
        break;
      }
      const int status = NewDecoder(sets, options, &handle);
      if (status != 0 || !handle) {
        if (!result.created) {
          result.message =
              "decoder creation failed with status " + std::to_string(status) + ": " + LibraryStatusMeaning(status);
        } else if (result.firstError == 0) {
          result.firstError = status;
          result.firstErrorUnit = sampleId;
        }
        handle = nullptr;
        break;
      }
      result.created = true;
      InitTimeRecord(&timing);
      if (options.timing) timing = *options.timing;
      structureCode = JVTLibDecoGetStructureCode(handle);
      keepHalves = 2 * ReorderDepth(handle->store.sps[0]);
      pendingHalves = 0;
    }
    uint32_t fieldPicture = 0;
    const uint32_t id = sampleId++;
    int push;
    if (options.alphaMode) {
      // The primary picture, then the auxiliary picture of the same sample.
      push = JVTLibDecoPushCompressedPictureWhenDecodingVideoAndAlpha(id, format, uint32_t(au.size), &timing,
                                                                      data + au.offset, handle, structureCode,
                                                                      &fieldPicture, options.alphaMode, 0, 0);
      if (push == 0)
        push = JVTLibDecoPushCompressedPictureWhenDecodingVideoAndAlpha(id, format, uint32_t(au.size), &timing,
                                                                        data + au.offset, handle, structureCode,
                                                                        nullptr, options.alphaMode, 1, 1);
    } else {
      push = JVTLibDecoPushCompressedPicture(id, format, uint32_t(au.size), &timing, data + au.offset, handle,
                                             structureCode, &fieldPicture, 0, 0, 0);
    }
    if (push != 0) {
      ++result.failedPushes;
      if (result.firstError == 0) result.firstError = push;
    }
    pendingHalves += fieldPicture ? 1 : 2;
    PullReady(handle, &picture, targets, &result, &pendingHalves, keepHalves);
    if (result.firstError != 0 && result.firstErrorUnit == 0) result.firstErrorUnit = id;
  }
  if (handle) {
    pendingHalves = ~0u;
    PullReady(handle, &picture, targets, &result, &pendingHalves, 0);
    JVTLibDecoDispose(handle);
  }
  if (result.firstError != 0 && result.firstErrorUnit == 0) result.firstErrorUnit = sampleId - 1;
  if (options.noSse2) SimdLevel.store(kSimdLevelUnknown), DetectSimdLevel();
  return result;
}
