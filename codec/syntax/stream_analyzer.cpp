/*
 * Reads an H.264 stream unit by unit, from start codes or four-byte lengths, and builds a table of
 * units and a table of pictures with their byte positions and sizes. StreamAnalyzerRun drives it:
 * MarkHeaderAndSliceNALUs fetches, unescapes and decodes units into ctx->units and ctx->store,
 * S_GroupPictures folds the units into ctx->pictures, and S_CheckLevels replays the picture sizes
 * against the level buffers. Field merging and printing use those tables, so they come after the
 * run. One ctx serves one run, since numUnits and the raw parameter sets are not reset.
 */
#include "codec/syntax/stream_analyzer.h"

#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/syntax/level_limits.h"
#include "codec/syntax/nal_units.h"

namespace {

// Limit on the escaped size of an SPS or PPS; a unit of exactly 600 bytes is already refused.
constexpr int32_t kMaxParamSetUnitBytes_is600 = 600;
// Longer SEI units are cut to this length before decoding, not refused.
constexpr int32_t kMaxSEIUnitBytes_is3000 = 3000;
constexpr int32_t kFirstUnitCapacity = 256;
constexpr int32_t kFillerDataNalType = 12;

// Data partitions (types 2 to 4) do not count as slices here, so they neither open a picture nor
// add to vclSize.
bool S_IsVcl(int32_t type) { return type == 1 || type == 5 || type == 19; }

// A new picture starts at a slice whose header differs from the previous
// slice's in one of these (H.264 7.4.1.2.4).
bool S_StartsNewPicture(const SliceHeader &a, const SliceHeader &b) {
  // nal_ref_idc matters only as zero against non-zero, so 1 and 2 stay in one picture. idr_pic_id
  // is compared only between two IDR slices, as other slices do not carry it. The two fields of a
  // frame differ in bottom_field_flag and so become separate pictures.
  return a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id ||
         a.field_pic_flag != b.field_pic_flag || a.bottom_field_flag != b.bottom_field_flag ||
         ((a.nal_ref_idc == 0) != (b.nal_ref_idc == 0)) || ((a.nal_unit_type == 5) != (b.nal_unit_type == 5)) ||
         (a.nal_unit_type == 5 && b.nal_unit_type == 5 && a.idr_pic_id != b.idr_pic_id) ||
         a.pic_order_cnt_lsb != b.pic_order_cnt_lsb || a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom ||
         a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0] || a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1];
}

int S_AddPicture(StreamAnalyzer *ctx, const StreamAnalyzerPicture &picture) {
  // The table starts at 256 entries and doubles when full. The old table is released only after
  // the copy, so a failed allocation leaves ctx->pictures and its count intact.
  if (ctx->numPictures == ctx->pictureCapacity) {
    const int32_t capacity = ctx->pictureCapacity ? 2 * ctx->pictureCapacity : kFirstUnitCapacity;
    auto *grown = static_cast<StreamAnalyzerPicture *>(AlignedCalloc16(size_t(capacity) * sizeof(StreamAnalyzerPicture)));
    if (!grown) return kMemFullErr;
    if (ctx->pictures) {
      memcpy(grown, ctx->pictures, size_t(ctx->numPictures) * sizeof(StreamAnalyzerPicture));
      AlignedFree16(ctx->pictures);
    }
    ctx->pictures = grown;
    ctx->pictureCapacity = capacity;
  }
  ctx->pictures[ctx->numPictures++] = picture;
  return kNoErr;
}

// Groups the units into pictures; non-VCL units before a picture's first
// slice belong to it, those after the last slice to the last picture.
int S_GroupPictures(StreamAnalyzer *ctx) {
  // Units of types 7, 8, 5, 5, 6, 1, where the two type 5 slices agree in their headers, become
  // two pictures: units 0 to 3 and units 4 to 5. The SEI at index 4 follows the last slice of the
  // first picture, so it opens the second. A stream without slices yields no pictures and no
  // error.
  ctx->numPictures = 0;
  int32_t pictureStart = 0;  // first unit not yet in a picture
  int32_t lastSlice = -1;
  StreamAnalyzerPicture current{};
  bool open = false;
  // Finishes `current` with lastUnit as its last unit and appends it. Units lie back to back in
  // the stream, so the size is the distance from the first unit's position to the last one's end,
  // start codes or length prefixes included.
  auto close = [&](int32_t lastUnit) -> int {
    const StreamAnalyzerUnit &first = ctx->units[current.firstUnit];
    const StreamAnalyzerUnit &last = ctx->units[lastUnit];
    current.position = first.position;
    current.numUnits = lastUnit - current.firstUnit + 1;
    current.size = last.position + last.size - first.position;
    current.vclSize = 0;
    for (int32_t u = current.firstUnit; u <= lastUnit; ++u) {
      const StreamAnalyzerUnit &unit = ctx->units[u];
      if (S_IsVcl(unit.nal_unit_type) || unit.nal_unit_type == kFillerDataNalType) current.vclSize += unit.size;
    }
    return S_AddPicture(ctx, current);
  };
  for (int32_t u = 0; u < ctx->numUnits; ++u) {
    const StreamAnalyzerUnit &unit = ctx->units[u];
    if (!S_IsVcl(unit.nal_unit_type)) continue;
    // The comparison is with the latest slice, not with the first slice of the picture. `open` is
    // tested first because lastSlice is still -1 before any slice.
    if (!open || S_StartsNewPicture(ctx->units[lastSlice].sliceHeader, unit.sliceHeader)) {
      if (open) {
        // The picture ends at its last slice; the non-VCL units between that slice and this one go
        // to the new picture through pictureStart.
        int err = close(lastSlice);
        if (err) return err;
        pictureStart = lastSlice + 1;
      }
      current = StreamAnalyzerPicture{};
      current.firstUnit = pictureStart;
      current.field_pic_flag = unit.sliceHeader.field_pic_flag;
      current.bottom_field_flag = unit.sliceHeader.bottom_field_flag;
      open = true;
    }
    lastSlice = u;
  }
  // The last picture runs to the end of the unit table, which takes in trailing non-VCL units.
  return open ? close(ctx->numUnits - 1) : kNoErr;
}

// Replays the picture sizes through the buffer of every level, in increasing
// order. Type I is the VCL check (VCL and filler-data units at 1000 bits per
// MaxBR unit), type II the NAL check (every unit at 1200).
void S_CheckLevels(StreamAnalyzer *ctx, bool nal, int32_t *levelIdcOut, int32_t *level1bOut) {
  *levelIdcOut = 0;
  *level1bOut = 0;
  // Both outputs stay 0 here, as they do when the stream's own level is enough or no level holds
  // it.
  if (ctx->store->numSPS < 1 || ctx->numPictures < 1) return;
  const SeqParamSet &sps = ctx->store->sps[0];
  const char *type = nal ? "Type II" : "Type I";
  // Bytes per MaxBR or MaxCPB unit: 1000 / 8 = 125 and 1200 / 8 = 150.
  const double bytesPerUnit = nal ? 150.0 : 125.0;
  double frameRate = 0;
  // One frame lasts two ticks, hence the 2: a time_scale of 60000 with num_units_in_tick of 1001
  // gives 29.97 frames per second.
  if (sps.vui.timing_info_present_flag && sps.vui.num_units_in_tick)
    frameRate = double(sps.vui.time_scale) / (2.0 * sps.vui.num_units_in_tick);
  // Also catches a time_scale of 0; the rate is a divisor below and must be positive.
  if (!(frameRate > 0)) {
    DebugPrintf("bad hrd frame rate %5.3f.  Will assume 30fps\n", frameRate);
    frameRate = 30;
  }
  // Level 1b is 11 with the caller's constraint1b, or 9 (as the High
  // profiles carry it).
  int ownRow = -1;
  // Row 1 is level 1b. A level_idc of 9 selects it directly, while for 11 constraint1b decides
  // between row 1 and the other row carrying 11. ownRow stays -1 for an unknown level_idc, which
  // skips the report on the stream's own level but not the search.
  for (int r = 0; r < kNumLevelLimits_is16; ++r) {
    const bool is1b = r == 1;
    const bool own = sps.level_idc == 9 ? is1b
                                        : kLevelLimits[r].level_idc == sps.level_idc &&
                                              (sps.level_idc != 11 || is1b == (ctx->constraint1b != 0));
    if (own) ownRow = r;
  }
  if (ownRow < 0) DebugPrintf("\n\t->->->Bad level_idc = %d  <-<-<-\n", sps.level_idc);
  int foundRow = -1;
  // The search stops at the first row that holds the stream, which is the lowest level because the
  // rows increase.
  for (int r = 0; r < kNumLevelLimits_is16 && foundRow < 0; ++r) {
    const double cpbBytes = kLevelLimits[r].MaxCPB * bytesPerUnit;
    const double bytesPerSecond = kLevelLimits[r].MaxBR * bytesPerUnit;
    double fullness = cpbBytes;
    bool holds = true;
    for (int32_t p = 0; p < ctx->numPictures && holds; ++p) {
      const StreamAnalyzerPicture &pic = ctx->pictures[p];
      const double size = double(nal ? pic.size : pic.vclSize);
      if (size > fullness) holds = false;
      fullness -= size;
      fullness += bytesPerSecond * (pic.field_pic_flag ? 0.5 : 1.0) / frameRate;
      // The cap is what makes this the variable-rate case: once the buffer is full, delivery
      // pauses and the unused rate is lost.
      if (fullness > cpbBytes) fullness = cpbBytes;
    }
    if (holds) foundRow = r;
  }
  if (ownRow >= 0) {
    const LevelLimits &own = kLevelLimits[ownRow];
    const double bytesPerSecond = own.MaxBR * bytesPerUnit;
    // Constant rate: the buffer must already hold what the pictures take
    // beyond what arrived before each of them.
    double arrived = 0, taken = 0, needed = 0;
    for (int32_t p = 0; p < ctx->numPictures; ++p) {
      const StreamAnalyzerPicture &pic = ctx->pictures[p];
      // With 12500 bytes arriving per frame, pictures of 10000 and 20000 bytes need 10000 at the
      // first and 30000 - 12500 = 17500 at the second, so 17.5 kbytes are reported. Unlike the
      // loop above, `arrived` has no cap.
      taken += double(nal ? pic.size : pic.vclSize);
      if (taken - arrived > needed) needed = taken - arrived;
      arrived += bytesPerSecond * (pic.field_pic_flag ? 0.5 : 1.0) / frameRate;
    }
    if (foundRow >= 0 && foundRow <= ownRow)
      DebugPrintf("%s: Specified level  %4.1f is OK for VBR. (level_idc = %d)\n", type, own.levelTimes10 / 10.0,
                  sps.level_idc);
    else
      DebugPrintf("%s: Specified level  %4.1f is too low for VBR. (level_idc = %d)\n", type, own.levelTimes10 / 10.0,
                  sps.level_idc);
    DebugPrintf("%s: Minimum initial buffer fullness for CBR = %5.3f kbytes\n", type, needed / 1000.0);
  }
  if (foundRow < 0) {
    DebugPrintf("%s: no level holds the stream\n", type);
    return;
  }
  // A result is stored only when the stream needs a higher level than it declares, or when its
  // declared level is unknown.
  if (ownRow >= 0 && foundRow <= ownRow) return;  // the stream's own level holds it
  *levelIdcOut = kLevelLimits[foundRow].level_idc;
  *level1bOut = foundRow == 1 ? 1 : 0;
}

}  // namespace

int IsStartCode3(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
int IsStartCode4(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

// Removes the emulation prevention bytes from bytes[begin, end) in place and returns the new end
// as an offset into `bytes`, not a length. An empty range gives `end` back unchanged.
int32_t EBSPtoRBSP(uint8_t *bytes, int32_t begin, int32_t end) {
  if (!bytes || begin < 0 || end <= begin) return end > begin ? begin : end;
  return begin + int32_t(StripPreventionEmulationBytes(bytes + begin, uint32_t(end - begin)));
}

void NALUtoRBSP(AnalyzerNALU *nalu) {
  if (!nalu) {
    DebugPrintf("{NALUtoRBSP} ERROR: nalu == NULL !\n");
    return;
  }
  // Stripping starts at offset 1, past the NAL header byte, and the returned end offset is
  // therefore the new length of the whole unit. A unit of one byte has no payload to strip.
  if (nalu->length > 1) nalu->length = EBSPtoRBSP(nalu->buffer, 1, nalu->length);
}

// Needs at least one byte in the buffer. A first byte of 0x67 splits into forbidden bit 0,
// nal_ref_idc 3 and type 7.
static void S_SplitHeader(AnalyzerNALU *nalu) {
  const uint8_t h = nalu->buffer[0];
  nalu->forbidden_zero_bit = (h >> 7) & 1;
  nalu->nal_ref_idc = (h >> 5) & 3;
  nalu->nal_unit_type = h & 31;
}

namespace {

// The last four bytes read, the newest last; 0xFF where nothing was read.
struct ByteWindow {
  // The 0xFF fill keeps a fresh window from matching a start code before three real bytes have
  // been pushed.
  uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  void Push(uint8_t v) {
    b[0] = b[1];
    b[1] = b[2];
    b[2] = b[3];
    b[3] = v;
  }
  // The bytes read end in a start code.
  bool EndsInStartCode() const { return IsStartCode3(b + 1) != 0; }
};

// Appends `zeros` zero bytes and b to the unit; false, with a report, when
// the buffer cannot hold them.
bool StoreUnitBytes(AnalyzerNALU *nalu, int32_t *length, int32_t zeros, uint8_t b) {
  // Tested before anything is written, and in 64 bits so that the sum cannot wrap. On failure
  // neither the buffer nor *length has changed.
  if (int64_t(*length) + zeros + 1 > nalu->maxSize) {
    DebugPrintf("{GetAnnexbNALU} ERROR: unit larger than %d bytes, will bail ...\n", nalu->maxSize);
    return false;
  }
  std::memset(nalu->buffer + *length, 0, size_t(zeros));
  *length += zeros;
  nalu->buffer[(*length)++] = b;
  return true;
}

}  // namespace

// Reads the next start-code-delimited unit into nalu and returns the bytes consumed, start code
// included. A return of 0 means no unit: the source ended, a seek failed or the unit did not fit
// in the buffer. The two loops first find a start code and then collect bytes up to the next one.
int32_t GetAnnexbNALU(const StreamByteSource *source, AnalyzerNALU *nalu) {
  // Everything read before the unit (any bytes before its start code, the
  // start code, units left empty) counts in the bytes consumed.
  int32_t prefix = 0;
  while (true) {
    ByteWindow window;
    bool found = false;
    while (!found && !source->atEnd(source->context)) {
      const int32_t b = source->getByte(source->context);
      if (b < 0) break;
      ++prefix;
      window.Push(uint8_t(b));
      found = window.EndsInStartCode();
    }
    if (!found) return 0;
    // The window still holds the byte before the three-byte code, so a zero there makes this a
    // four-byte code. Further zeros before it count in prefix only.
    const int32_t startCodeLength = IsStartCode4(window.b) ? 4 : 3;
    // Zeros are held back until a byte of the unit follows them: they may
    // begin the next start code, whose zeros (with any before them, a unit
    // never ending in a zero byte) belong to the next unit.
    int32_t length = 0, held = 0;
    bool nextStartCode = false;
    // A fresh window keeps the start code just consumed from combining with the unit's first
    // bytes.
    window = ByteWindow();
    while (!source->atEnd(source->context)) {
      const int32_t b = source->getByte(source->context);
      if (b < 0) break;
      window.Push(uint8_t(b));
      if (window.EndsInStartCode()) {
        // Steps back over the 1 and the held zeros so that the next call reads that start code
        // from its beginning. For bytes 65 88 00 00 00 01, held is 3 and the seek is -4, leaving a
        // unit of two bytes.
        if (source->seek(source->context, -(held + 1)) != 0) return 0;
        held = 0;
        nextStartCode = true;
        break;
      }
      if (b == 0) {
        ++held;
        continue;
      }
      // A non-zero byte proves that the held zeros belong to the unit, so they are written out
      // ahead of it.
      if (!StoreUnitBytes(nalu, &length, held, uint8_t(b))) return 0;
      held = 0;
    }
    // Zeros at the end of the source end the unit.
    if (held > 0 && !StoreUnitBytes(nalu, &length, held - 1, 0)) return 0;
    if (length > 0) {
      nalu->startCodeLength = startCodeLength;
      nalu->length = length;
      S_SplitHeader(nalu);
      return prefix + length;
    }
    // The unit was empty. If another start code follows, the outer loop reads on from it, with
    // prefix still growing so that the caller's stream position stays exact.
    if (!nextStartCode) return 0;
  }
}

// Same contract as GetAnnexbNALU for units behind a four-byte big-endian length: prefix 00 00 01
// 2C announces 300 bytes, and 304 is returned. The length is checked against maxSize before the
// read, as the read goes straight into the unit buffer.
int32_t ReadLengthPrefixedNALU(const StreamByteSource *source, AnalyzerNALU *nalu) {
  uint8_t prefix[4];
  if (source->read(source->context, prefix, 4) != 4) return 0;
  const uint32_t length = (uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) | (uint32_t(prefix[2]) << 8) | prefix[3];
  if (length == 0 || length > uint32_t(nalu->maxSize)) {
    DebugPrintf("{ReadLengthPrefixedNALU} ERROR: unit length %u out of range, will bail ...\n", length);
    return 0;
  }
  if (source->read(source->context, nalu->buffer, int32_t(length)) != int32_t(length)) return 0;
  // The prefix takes the place of a four-byte start code.
  nalu->startCodeLength = 4;
  nalu->length = int32_t(length);
  S_SplitHeader(nalu);
  return 4 + int32_t(length);
}

// Makes room for one more entry and must run before each append to ctx->units. It may move the
// table, so references to earlier units do not survive the call.
int CheckAndExtendSampleRefsBuffer(StreamAnalyzer *ctx) {
  if (ctx->numUnits < ctx->unitCapacity) return kNoErr;
  if (ctx->unitCapacity >= kAnalyzerMaxUnits) {
    DebugPrintf("{CheckAndExtendSampleRefsBuffer} ERROR: too many NALUs, will bail on err ... \n");
    return kErrBadInput;
  }
  // The table grows as the stream needs it, up to its full capacity.
  int32_t capacity = ctx->unitCapacity ? 2 * ctx->unitCapacity : kFirstUnitCapacity;
  // Doubling could overshoot the limit, so the last growth step lands exactly on
  // kAnalyzerMaxUnits.
  if (capacity > kAnalyzerMaxUnits) capacity = kAnalyzerMaxUnits;
  auto *grown = static_cast<StreamAnalyzerUnit *>(AlignedCalloc16(size_t(capacity) * sizeof(StreamAnalyzerUnit)));
  if (!grown) return kMemFullErr;
  if (ctx->units) {
    memcpy(grown, ctx->units, size_t(ctx->numUnits) * sizeof(StreamAnalyzerUnit));
    // Released only after the copy; a failed allocation above leaves the old table in place for
    // StreamAnalyzerDispose.
    AlignedFree16(ctx->units);
  }
  ctx->units = grown;
  ctx->unitCapacity = capacity;
  return kNoErr;
}

// On success the caller owns *out and ends it with StreamAnalyzerDispose; on failure *out is null
// and the context allocated here has been released. The unit and picture tables are not allocated
// here but on first use.
int StreamAnalyzerNew(StreamAnalyzer **out) {
  if (!out) return kParamErr;
  *out = nullptr;
  auto *ctx = static_cast<StreamAnalyzer *>(AlignedCalloc16(sizeof(StreamAnalyzer)));
  if (!ctx) return kMemFullErr;
  ctx->store = static_cast<ParamSetStore *>(AlignedCalloc16(sizeof(ParamSetStore)));
  if (!ctx->store) {
    AlignedFree16(ctx);
    return kMemFullErr;
  }
  *out = ctx;
  return kNoErr;
}

// The tables are tested one by one because a run that stopped early may have created only some of
// them.
void StreamAnalyzerDispose(StreamAnalyzer *ctx) {
  if (!ctx) return;
  if (ctx->units) AlignedFree16(ctx->units);
  if (ctx->pictures) AlignedFree16(ctx->pictures);
  if (ctx->store) AlignedFree16(ctx->store);
  AlignedFree16(ctx);
}

// Walks the whole source once, one reused buffer holding the current unit. Decoded parameter sets
// collect in ctx->store, where later slice headers find them, so units must be handled in stream
// order. A slice that fails to decode ends the walk with its status, while other units only record
// theirs and the walk goes on.
int MarkHeaderAndSliceNALUs(const StreamByteSource *source, int32_t lengthPrefixed, StreamAnalyzer *ctx,
                            int32_t decodeAlpha) {
  AnalyzerNALU nalu{};
  nalu.maxSize = kAnalyzerNALUBufferSize;
  nalu.buffer = static_cast<uint8_t *>(AlignedAlloc16(size_t(kAnalyzerNALUBufferSize)));
  if (!nalu.buffer) return kMemFullErr;
  ctx->streamPosition = 0;
  int err = kNoErr;
  bool haveSPS = false;
  while (true) {
    const int32_t consumed = lengthPrefixed ? ReadLengthPrefixedNALU(source, &nalu) : GetAnnexbNALU(source, &nalu);
    if (consumed <= 0) break;
    // Taken before the advance, so it points at the first consumed byte, start code or prefix
    // included.
    const int64_t position = ctx->streamPosition;
    ctx->streamPosition += consumed;
    const int32_t type = nalu.nal_unit_type;
    // This limit applies before unescaping; kAnalyzerMaxParamSetBytes below applies to the
    // unescaped bytes and guards the copies into ctx.
    if ((type == 7 || type == 8) && nalu.length >= kMaxParamSetUnitBytes_is600) {
      DebugPrintf("{MarkHeaderAndSliceNALUs} ERROR: parameter set of %d bytes, will bail ...\n", nalu.length);
      err = kErrBadStream;
      break;
    }
    // Only the decoded copy is shortened; unit.size below still uses `consumed`, so positions and
    // picture sizes remain exact.
    if (type == 6 && nalu.length > kMaxSEIUnitBytes_is3000) nalu.length = kMaxSEIUnitBytes_is3000;
    NALUtoRBSP(&nalu);
    int status = kNoErr;
    SliceHeader sliceHeader;
    memset(&sliceHeader, 0, sizeof(sliceHeader));
    // Must follow NALUtoRBSP, which shortens the unit: the decoders and the raw copies work on
    // unescaped bytes.
    const uint32_t size = uint32_t(nalu.length);
    if (S_IsVcl(type)) {
      status = DecodeSliceHeader(nalu.buffer, size, ctx->store, &sliceHeader, decodeAlpha, 0);
    } else if (type == 6) {
      status = DecodeSEIMessages(nalu.buffer, size, ctx->store, nullptr);
    } else if (type == 7) {
      if (nalu.length > kAnalyzerMaxParamSetBytes) {
        err = kErrBadStream;
        break;
      }
      status = DecodeSeqParamSet(nalu.buffer, size, ctx->store, nullptr);
      // Only the first SPS that decodes is kept raw and sets the dimensions. Later ones still go
      // to the store.
      if (status == kNoErr && !haveSPS) {
        haveSPS = true;
        memcpy(ctx->rawSPS, nalu.buffer, size);
        ctx->rawSPSSize = nalu.length;
        const SeqParamSet &sps = ctx->store->sps[0];
        // The size is that of the coded macroblocks, before cropping. A pic_width_in_mbs_minus1 of
        // 119 gives 16 * 120 = 1920.
        ctx->lumaWidth = 16 * (sps.pic_width_in_mbs_minus1 + 1);
        // In a stream that allows fields, a map unit covers two macroblock rows: 33 with
        // frame_mbs_only_flag 0 gives 16 * 34 * 2 = 1088, the same as 67 with the flag at 1.
        ctx->lumaHeight = 16 * (sps.pic_height_in_map_units_minus1 + 1) * (2 - sps.frame_mbs_only_flag);
      }
    } else if (type == 8) {
      if (nalu.length > kAnalyzerMaxParamSetBytes) {
        err = kErrBadStream;
        break;
      }
      // A PPS ahead of the first decoded SPS is not decoded, but it still gets an entry in the
      // unit table with status kNoErr.
      if (haveSPS) {
        status = DecodePicParamSet(nalu.buffer, size, ctx->store, nullptr);
        // rawPPSSize doubles as the marker that the first PPS has been kept.
        if (status == kNoErr && ctx->rawPPSSize == 0) {
          memcpy(ctx->rawPPS, nalu.buffer, size);
          ctx->rawPPSSize = nalu.length;
          ctx->rawPPSPosition = position;
        }
      }
    } else if (type == 13) {
      status = DecodeSeqParamSetExtension(nalu.buffer, size, ctx->store);
      // The extension is appended straight after the raw SPS, so rawSPS holds both units back to
      // back. One that does not fit is left out of rawSPS but stays decoded in the store.
      if (status == kNoErr && haveSPS && ctx->rawSPSSize + nalu.length <= kAnalyzerRawSPSBytes) {
        memcpy(ctx->rawSPS + ctx->rawSPSSize, nalu.buffer, size);
        ctx->rawSPSSize += nalu.length;
      }
    }
    // The reference taken below stays valid because the table grows before it, not after.
    err = CheckAndExtendSampleRefsBuffer(ctx);
    if (err != kNoErr) break;
    StreamAnalyzerUnit &unit = ctx->units[ctx->numUnits++];
    memset(&unit, 0, sizeof(unit));
    unit.position = position;
    unit.size = consumed;
    unit.status = status;
    unit.nal_unit_type = type;
    unit.nal_ref_idc = nalu.nal_ref_idc;
    if (S_IsVcl(type)) {
      unit.sliceHeader = sliceHeader;
      // Tested after the entry is filled, so the unit table also shows the slice that stopped the
      // walk.
      if (status != kNoErr) {
        err = status;
        break;
      }
    }
  }
  AlignedFree16(nalu.buffer);
  return err;
}

// A non-zero mode selects length-prefixed input, zero selects start codes. Any failure returns
// before the next stage, so pictures are grouped only from a complete walk and the level checks
// see only complete pictures.
int StreamAnalyzerRun(int32_t runLevelChecks, int32_t constraint1b, const StreamByteSource *source,
                      StreamAnalyzer *ctx, int32_t mode) {
  if (!source || !ctx) return kParamErr;
  ctx->runLevelChecks = runLevelChecks;
  ctx->constraint1b = constraint1b;
  int err = MarkHeaderAndSliceNALUs(source, mode, ctx, 0);
  if (err != kNoErr) return err;
  err = S_GroupPictures(ctx);
  if (err != kNoErr) return err;
  if (runLevelChecks) {
    // Both checks need the grouped pictures. The VCL result and the NAL result are kept apart
    // because a stream can pass one and fail the other.
    S_CheckLevels(ctx, false, &ctx->vclLevelIdc, &ctx->vclLevel1b);
    S_CheckLevels(ctx, true, &ctx->nalLevelIdc, &ctx->nalLevel1b);
  }
  return kNoErr;
}

// Turns a table of alternating top and bottom fields into one of frames, halving numPictures. It
// succeeds without change when the SPS allows frames only, and refuses macroblock-adaptive
// streams. A second call on merged pictures gives kErrBadInput, because their field flags are
// cleared.
int StreamAnalyzerMergeFieldPairs(StreamAnalyzer *ctx) {
  if (ctx->store->numSPS < 1) return kErrBadInput;
  const SeqParamSet &sps = ctx->store->sps[0];
  if (sps.frame_mbs_only_flag) return kNoErr;
  if (sps.mb_adaptive_frame_field_flag) return kErrUnsupported;
  if (ctx->numPictures < 2 || ctx->numPictures % 2) return kErrBadInput;
  // All pairs are checked before the first one is merged, so a refused stream keeps its picture
  // table unchanged. Each pair must be top field first.
  for (int32_t p = 0; p + 1 < ctx->numPictures; p += 2) {
    const StreamAnalyzerPicture &top = ctx->pictures[p], &bottom = ctx->pictures[p + 1];
    if (!top.field_pic_flag || top.bottom_field_flag || !bottom.field_pic_flag || !bottom.bottom_field_flag)
      return kErrBadInput;
  }
  for (int32_t p = 0; p < ctx->numPictures / 2; ++p) {
    // Copies, not references: the result overwrites the table in place, and for p = 0 entry 0 is
    // both source and target. For later pairs p is below 2 * p, so no unread field is overwritten:
    // fields 2 and 3 go to entry 1.
    const StreamAnalyzerPicture top = ctx->pictures[2 * p], bottom = ctx->pictures[2 * p + 1];
    StreamAnalyzerPicture &frame = ctx->pictures[p];
    frame = top;
    // Spans from the start of the top field to the end of the bottom one. position and firstUnit
    // come over from the top field.
    frame.size = bottom.position + bottom.size - top.position;
    frame.vclSize = top.vclSize + bottom.vclSize;
    frame.numUnits = top.numUnits + bottom.numUnits;
    frame.field_pic_flag = 0;
    frame.bottom_field_flag = 0;
  }
  ctx->numPictures /= 2;
  return kNoErr;
}

// Prints the first SPS, the first PPS and then the unit table, with the slice header under each
// slice. It only reads ctx, so it can also show what a walk collected before stopping.
void StreamAnalyzerPrintHeaders(const StreamAnalyzer *ctx) {
  if (!ctx) return;
  // One name and value pair, widened to 64 bits so that a single format string serves the SPS, PPS
  // and slice tables.
  struct Field {
    const char *name;
    int64_t value;
  };
  if (ctx->store->numSPS > 0) {
    const SeqParamSet &s = ctx->store->sps[0];
    const Field fields[] = {
        {"profile_idc", s.profile_idc}, {"level_idc", s.level_idc},
        {"constraint_set0_flag", s.constraint_set0_flag}, {"constraint_set1_flag", s.constraint_set1_flag},
        {"constraint_set2_flag", s.constraint_set2_flag}, {"constraint_set3_flag", s.constraint_set3_flag},
        {"seq_parameter_set_id", s.seq_parameter_set_id}, {"chroma_format_idc", s.chroma_format_idc},
        {"residual_colour_transform_flag", s.residual_colour_transform_flag},
        {"bit_depth_luma_minus8", s.bit_depth_luma_minus8}, {"bit_depth_chroma_minus8", s.bit_depth_chroma_minus8},
        {"qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag},
        {"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag},
        {"aux_format_idc", s.aux_format_idc}, {"bit_depth_aux_minus8", s.bit_depth_aux_minus8},
        {"alpha_incr_flag", s.alpha_incr_flag}, {"alpha_opaque_value", s.alpha_opaque_value},
        {"alpha_transparent_value", s.alpha_transparent_value},
        {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4}, {"pic_order_cnt_type", s.pic_order_cnt_type},
        {"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4},
        {"delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag},
        {"offset_for_non_ref_pic", s.offset_for_non_ref_pic},
        {"offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field},
        {"num_ref_frames_in_pic_order_cnt_cycle", s.num_ref_frames_in_pic_order_cnt_cycle},
        {"num_ref_frames", s.num_ref_frames}, {"gaps_in_frame_num_value_allowed_flag", s.gaps_in_frame_num_value_allowed_flag},
        {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
        {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
        {"frame_mbs_only_flag", s.frame_mbs_only_flag}, {"mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag},
        {"direct_8x8_inference_flag", s.direct_8x8_inference_flag}, {"frame_cropping_flag", s.frame_cropping_flag},
        {"frame_crop_left_offset", s.frame_crop_left_offset}, {"frame_crop_right_offset", s.frame_crop_right_offset},
        {"frame_crop_top_offset", s.frame_crop_top_offset}, {"frame_crop_bottom_offset", s.frame_crop_bottom_offset},
        {"vui_parameters_present_flag", s.vui_parameters_present_flag}, {"MaxFrameNum", s.MaxFrameNum},
        {"MaxPicOrderCntLsb", s.MaxPicOrderCntLsb}, {"MaxMBAddress", s.MaxMBAddress},
    };
    DebugPrintf("\nSPS0:\n");
    for (const Field &f : fields) DebugPrintf("\t%s\t\t\t\t\t\t\t\t= %lld\n", f.name, static_cast<long long>(f.value));
    // Clamped to 0..255 so that the loop below stays within the offsets an SPS can carry, whatever
    // count the store holds.
    const int32_t cycle = s.num_ref_frames_in_pic_order_cnt_cycle < 0     ? 0
                          : s.num_ref_frames_in_pic_order_cnt_cycle > 255 ? 255
                                                                          : s.num_ref_frames_in_pic_order_cnt_cycle;
    for (int32_t i = 0; i < cycle; ++i) DebugPrintf("\toffset_for_ref_frame[%d]\t\t\t\t\t\t\t\t= %d\n", i, s.offset_for_ref_frame[i]);
  }
  if (ctx->store->numPPS > 0) {
    const PicParamSet &p = ctx->store->pps[0];
    const Field fields[] = {
        {"pic_parameter_set_id", p.pic_parameter_set_id}, {"seq_parameter_set_id", p.seq_parameter_set_id},
        {"entropy_coding_mode_flag", p.entropy_coding_mode_flag}, {"pic_order_present_flag", p.pic_order_present_flag},
        {"num_ref_idx_l0_active_minus1", p.num_ref_idx_l0_active_minus1},
        {"num_ref_idx_l1_active_minus1", p.num_ref_idx_l1_active_minus1}, {"weighted_pred_flag", p.weighted_pred_flag},
        {"weighted_bipred_idc", p.weighted_bipred_idc}, {"pic_init_qp_minus26", p.pic_init_qp_minus26},
        {"chroma_qp_index_offset", p.chroma_qp_index_offset},
        {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
        {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
        {"num_slice_groups_minus1", p.num_slice_groups_minus1}, {"mb_slice_group_map_type", p.mb_slice_group_map_type},
        {"pic_init_qs_minus26", p.pic_init_qs_minus26},
        {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag},
        {"transform_8x8_mode_flag", p.transform_8x8_mode_flag},
        {"pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag},
        {"second_chroma_qp_index_offset", p.second_chroma_qp_index_offset},
    };
    DebugPrintf("PPS0:\n");
    for (const Field &f : fields) DebugPrintf("\t%s\t\t\t\t\t\t\t\t= %lld\n", f.name, static_cast<long long>(f.value));
  }
  for (int32_t u = 0; u < ctx->numUnits; ++u) {
    const StreamAnalyzerUnit &unit = ctx->units[u];
    DebugPrintf("###%8d,  offset: %8lld, size: %8d, naluType: %8d, nal_reference_idc: %8d\n", u,
                static_cast<long long>(unit.position), unit.size, unit.nal_unit_type, unit.nal_ref_idc);
    if (S_IsVcl(unit.nal_unit_type)) {
      const SliceHeader &h = unit.sliceHeader;
      DebugPrintf("            SliceHeader:\n");
      const Field fields[] = {
          {"first_mb_in_slice", h.first_mb_in_slice}, {"slice_type", h.slice_type},
          {"pic_parameter_set_id", h.pic_parameter_set_id}, {"frame_num", h.frame_num},
          {"field_pic_flag", h.field_pic_flag}, {"bottom_field_flag", h.bottom_field_flag},
          {"idr_pic_id", h.idr_pic_id}, {"pic_order_cnt_lsb", h.pic_order_cnt_lsb},
          {"delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom},
          {"delta_pic_order_cnt[0]", h.delta_pic_order_cnt[0]}, {"delta_pic_order_cnt[1]", h.delta_pic_order_cnt[1]},
          {"redundant_pic_cnt", h.redundant_pic_cnt}, {"direct_spatial_mv_pred_flag", h.direct_spatial_mv_pred_flag},
          {"num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag},
          {"num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active_minus1},
          {"num_ref_idx_l1_active_minus1", h.num_ref_idx_l1_active_minus1},
          {"ref_pic_list_reordering_flag_l0", h.ref_pic_list_reordering_flag_l0},
          {"ref_pic_list_reordering_flag_l1", h.ref_pic_list_reordering_flag_l1},
          {"luma_log2_weight_denom", h.luma_log2_weight_denom}, {"chroma_log2_weight_denom", h.chroma_log2_weight_denom},
          {"no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag},
          {"long_term_reference_flag", h.long_term_reference_flag},
          {"adaptive_ref_pic_marking_mode_flag", h.adaptive_ref_pic_marking_mode_flag},
          {"cabac_init_idc", h.cabac_init_idc}, {"slice_qp_delta", h.slice_qp_delta},
          {"disable_deblocking_filter_idc", h.disable_deblocking_filter_idc},
          {"slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset_div2},
          {"slice_beta_offset_div2", h.slice_beta_offset_div2},
      };
      for (const Field &f : fields) DebugPrintf("\t\t%s = %lld\n", f.name, static_cast<long long>(f.value));
      // Commands are printed up to the closing 3, which is not shown itself; the array bound ends
      // a list without one. A clear reordering flag skips the list.
      for (int l = 0; l < 2; ++l)
        for (int c = 0; c < kMaxNumReorderCmds_is33 && (l ? h.ref_pic_list_reordering_flag_l1 : h.ref_pic_list_reordering_flag_l0) &&
                        h.reordering_of_pic_nums_idc[l][c] != 3;
             ++c)
          DebugPrintf("\t\treordering l%d[%d]: reordering_of_pic_nums_idc = %d, abs_diff_pic_num_minus1 = %d, "
                      "long_term_pic_num = %d\n",
                      l, c, h.reordering_of_pic_nums_idc[l][c], h.abs_diff_pic_num_minus1[l][c], h.long_term_pic_num[l][c]);
      // The closing 0 ends the operations in the same way, with a limit of eight when it is
      // absent.
      for (int c = 0; c < kMaxNumMMCOs_is8 && h.adaptive_ref_pic_marking_mode_flag &&
                      h.memory_management_control_operation[c] != 0;
           ++c)
        DebugPrintf("\t\tmarking[%d]: memory_management_control_operation = %d, difference_of_pic_nums_minus1 = %d, "
                    "long_term_pic_num = %d, long_term_frame_idx = %d, max_long_term_frame_idx_plus1 = %d\n",
                    c, h.memory_management_control_operation[c], h.difference_of_pic_nums_minus1[c],
                    h.mmco_long_term_pic_num[c], h.long_term_frame_idx[c], h.max_long_term_frame_idx_plus1[c]);
    }
  }
}
