// Decoder sample scan and push.
#include "codec/api/decoder_push.h"

#include <algorithm>
#include <cstring>

#include "codec/api/decoder_output.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/decoder/decode_picture.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/syntax/complexity_sei.h"
#include "codec/syntax/param_sets.h"
#include "jvtlib/decoder.h"

namespace {

// Zero bytes after a copied sample, so that no reader meets foreign bytes.
constexpr uint32_t kSamplePadBytes = 16;

// The pass picks the slice type: 19 for auxiliary slices, else 1 and 5. ParsingScan drops whatever
// is neither a slice here nor a parameter set or SEI unit, so each pass over a video+alpha sample
// sees only its own picture.
bool IsSliceUnit(uint32_t t, bool auxPass) { return auxPass ? t == 19 : (t == 1 || t == 5); }

// The unit size limit reaches only the length-prefixed forms, and strip has no effect on wrapped
// atoms. An unknown format fails before the list is touched.
int PositionSample(NaluPositionList *list, uint32_t format, int32_t maxBytes, int strip) {
  switch (format) {
    case kJVTLibCompressedDataFormat_NALU_With_StartCode: return PositionRBSPsFromNALUs(list, strip);
    case kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom: return PositionRBSPsFromWrappedRBSPAtoms(list);
    case kJVTLibCompressedDataFormat_NALU_Length1: return PositionRBSPsFromWrappedNALUs_NoStartCode(list, 1, maxBytes, strip, 0);
    case kJVTLibCompressedDataFormat_NALU_Length2: return PositionRBSPsFromWrappedNALUs_NoStartCode(list, 2, maxBytes, strip, 0);
    case kJVTLibCompressedDataFormat_NALU_Length4: return PositionRBSPsFromWrappedNALUs_NoStartCode(list, 4, maxBytes, strip, 0);
    default:
      DebugFprintf(stderr, "{PositionRBSPsFromWrappedNALUs_NoStartCode} Unknown dataType, will bail ...\n");
      return kErrBadInput;
  }
}

// The distance from a unit's first byte back to the start of its framing, which
// JVTLibDecoScanSample needs to cut a sample in front of a unit.
uint32_t PrefixBytes(uint32_t format) {
  switch (format) {
    case kJVTLibCompressedDataFormat_NALU_With_StartCode: return 3;
    case kJVTLibCompressedDataFormat_NALU_Length1: return 1;
    case kJVTLibCompressedDataFormat_NALU_Length2: return 2;
    case kJVTLibCompressedDataFormat_NALU_Length4: return 4;
    default: return 8;  // the head of a wrapped RBSP atom
  }
}

int32_t MaxUnitBytes(const JVTLibDecoHandle *handle) {
  return GetMaxNumBytesInNALU(int32_t(JVTLibDecoGetWidthInMbs(handle)), int32_t(JVTLibDecoGetHeightInMapUnits(handle)));
}

// Sets the "nothing known yet" state: no frame slice seen, no second field, IDR state unknown
// (-1). The zeroed simplePair means "not ruled out", and -1 later rules it out. The analysis value
// selects the scan in ScanSampleNALUnits: 0 for the pre-scan, any other for the parsing scan.
void InitScan(SampleScan *scan, int32_t analysis) {
  std::memset(scan, 0, sizeof(*scan));
  scan->frameAbsent = 1;
  scan->analysis = analysis;
  scan->secondPartIndex = -1;
  scan->primaryIsIdr = -1;
}

// Wraps modulo 2^32, which does no harm as the sums are only compared with each other and with 0.
uint32_t ByteSum(const uint8_t *p, int32_t n) {
  uint32_t s = 0;
  for (int32_t i = 0; i < n; ++i) s += p[i];
  return s;
}

// A sample's bytes, copied so that stripping never touches the caller's
// buffer, positioned into a list that grows to as many units as it holds.
struct PositionedSample {
  // Its starts point into copy, so no unit pointer may be used after FreePositioned.
  NaluPositionList list;
  uint8_t *copy;
};

// The list and the copy pointer are set before the first return, so the caller runs FreePositioned
// after every result, failures included.
int PositionCopy(PositionedSample *s, const uint8_t *data, uint32_t size, uint32_t format, int32_t maxBytes,
                 int strip) {
  NaluPositionList::Init(&s->list);
  s->copy = nullptr;
  // The limit is 2147483631 bytes: adding the 16 pad bytes then cannot wrap, and the size still
  // fits the signed dataSize.
  if (size > 0x7fffffffu - kSamplePadBytes) return kErrBadInput;
  s->copy = static_cast<uint8_t *>(JvtMalloc(size + kSamplePadBytes));
  if (!s->copy) return kMemFullErr;
  std::memcpy(s->copy, data, size);
  std::memset(s->copy + size, 0, kSamplePadBytes);
  if (NaluPositionList::Reserve(&s->list, kMaxNumNALUsPerSample_is400) != kNoErr) return kMemFullErr;
  s->list.data = s->copy;
  s->list.dataSize = int32_t(size);
  return PositionSample(&s->list, format, maxBytes, strip);
}

void FreePositioned(PositionedSample *s) {
  NaluPositionList::Free(&s->list);
  JvtFree(s->copy);
  s->copy = nullptr;
}

bool UnitValid(const NaluPositionList *list, int32_t i) { return list->starts[i] && list->sizes[i] > 0; }

struct SliceKey {
  int32_t firstMbAddress;  // -1 for a slice whose header did not parse
  int32_t field;           // 0 frame, 1 top, 2 bottom
  // Index in the compacted list, not in the sample as it came. As the last sort key it puts the
  // earliest of several equal slices first.
  int32_t unit;
};

// Of several slices with one first macroblock and field, keeps the first in
// the sample; the units keep their order. Returns the units left.
int32_t DropRepeatedSlices(NaluPositionList *list, SliceKey *keys, int32_t count) {
  // Sorting makes slices of one area neighbours. With (address, field, unit) keys (0,0,0),
  // (40,0,1), (0,0,2) the order becomes units 0, 2, 1; unit 2 matches unit 0 and is cleared, and
  // the list closes up to the former units 0 and 1, returning 2.
  std::sort(keys, keys + count, [](const SliceKey &a, const SliceKey &b) {
    if (a.firstMbAddress != b.firstMbAddress) return a.firstMbAddress < b.firstMbAddress;
    return a.field != b.field ? a.field < b.field : a.unit < b.unit;
  });
  bool dropped = false;
  for (int32_t k = 1; k < count; ++k) {
    const SliceKey &a = keys[k - 1], &b = keys[k];
    // Comparing with the direct neighbour is enough for three or more repeats, since each equals
    // the one before it. Slices with address -1 are all kept, because their area is unknown.
    if (b.firstMbAddress >= 0 && a.firstMbAddress == b.firstMbAddress && a.field == b.field) {
      list->starts[b.unit] = nullptr;
      dropped = true;
    }
  }
  if (!dropped) return count;
  int32_t out = 0;
  // Closes the gaps in place; out never runs ahead of i, so no entry is overwritten before it is
  // read.
  for (int32_t i = 0; i < count; ++i) {
    if (!list->starts[i]) continue;
    list->starts[out] = list->starts[i];
    list->sizes[out] = list->sizes[i];
    ++out;
  }
  return out;
}

// The parsing scan of the pushes.
int ParsingScan(NaluPositionList *list, SampleScan *scan, ParamSetStore *store, int32_t mode, int32_t auxFlag) {
  // The auxiliary flag counts only in the two alpha modes; in other modes it is ignored and the
  // primary slices are read.
  const bool auxPass = (mode == 1 || mode == 3) && auxFlag;
  SliceHeader *sh = static_cast<SliceHeader *>(JvtCalloc(1, sizeof(SliceHeader)));
  if (!sh) return kMemFullErr;
  int status = kNoErr;
  bool sawSps = false, sawI = false;
  // The first macroblock and field of each kept slice, to drop repeated
  // slices of the same area after the scan, which would otherwise be decoded
  // over each other: one entry per unit, as many as the sample holds.
  SliceKey *keys = static_cast<SliceKey *>(JvtMalloc(sizeof(SliceKey) * size_t(list->count > 0 ? list->count : 1)));
  if (!keys) {
    JvtFree(sh);
    return kMemFullErr;
  }
  // Write index of the kept slices. It never exceeds i, so the list is compacted in place while it
  // is read.
  int32_t out = 0;
  scan->unitsConsidered = list->count;
  for (int32_t i = 0; i < list->count; ++i) {
    if (!UnitValid(list, i)) continue;
    uint8_t *unit = list->starts[i];
    const uint32_t size = uint32_t(list->sizes[i]);
    const uint32_t t = unit[0] & 31;
    if (IsSliceUnit(t, auxPass)) {
      // Read before the header is decoded, so that it tells the state ahead of this slice.
      const bool activeBefore = store->activeSPSIdSet != 0;
      status = DecodeSliceHeader(unit, size, store, sh, mode == 1 || mode == 3 ? mode : 0, 0,
                                 auxPass ? scan->primaryIsIdr : -1);
      // A slice whose header fails to parse can still be kept here, but only on the strength of a
      // parameter set, as its type is not known.
      bool keep = sawSps || activeBefore;
      if (status == kNoErr) {
        if (sh->slice_type == 2 || sh->slice_type == 7) sawI = true;
        keep = keep || sawI;
        // Comes last so that it overrides the other grounds for keeping: a redundant coding of an
        // area already carried by the primary slices is not decoded.
        if (sh->redundant_pic_cnt > 0) keep = false;
      }
      if (keep) {
        // Both fields of a pair begin at macroblock 0; the field number keeps the second one from
        // being taken for a repeat of the first.
        const int32_t field = sh->field_pic_flag ? 1 + sh->bottom_field_flag : 0;
        keys[out] = status == kNoErr ? SliceKey{sh->firstMbAddress, field, out} : SliceKey{-1, 0, out};
        list->starts[out] = unit;
        list->sizes[out] = int32_t(size);
        ++out;
      }
      continue;
    }
    switch (t) {
      case 7:
        status = DecodeSeqParamSet(unit, size, store, nullptr);
        if (status == kNoErr) sawSps = true;
        break;
      case 13: status = DecodeSeqParamSetExtension(unit, size, store); break;
      case 8:
        // Summed over the whole sample, and before parsing, so the sum covers each picture
        // parameter set whether or not it parses.
        scan->ppsByteSum += ByteSum(unit, int32_t(size));
        status = DecodePicParamSet(unit, size, store, nullptr);
        break;
      case 6:
        // A damaged SEI message costs only itself: the slices still decode.
        if (DecodeSEIMessages(unit, size, store, nullptr) != kNoErr)
          DebugPrintf("{ScanSampleNALUnits} SEI unit skipped after a parse error\n");
        break;
      default: break;
    }
  }
  // From here on the list holds slices only; parameter sets have gone into the store, and the SEI
  // units are no longer reachable through it.
  list->count = DropRepeatedSlices(list, keys, out);
  // A record handed to ScanSampleNALUnits again would now select the pre-scan, so a further
  // parsing scan needs InitScan with a nonzero analysis first.
  scan->analysis = 0;
  JvtFree(keys);
  JvtFree(sh);
  return status;
}

// The pre-scan analysis: field pair or frame, picture type, simple pair.
int PreScan(NaluPositionList *list, SampleScan *scan, ParamSetStore *store) {
  SliceHeader *sh = static_cast<SliceHeader *>(JvtCalloc(1, sizeof(SliceHeader)));
  if (!sh) return kMemFullErr;
  int status = kNoErr;
  for (int pass = 0; pass < 2; ++pass) {
    InitScan(scan, 0);
    scan->unitsConsidered = list->count;
    bool restart = false, considering = pass == 0, firstFieldSeen = false, secondField = false;
    int32_t firstParity = -1, refIdc = -1, firstFieldSlices = 0, secondFieldSlices = 0, lastFirstFieldUnit = -1;
    uint32_t savedPpsSum = 0, runningPpsSum = 0;
    for (int32_t i = 0; i < list->count && !restart; ++i) {
      if (!UnitValid(list, i)) continue;
      const uint8_t *unit = list->starts[i];
      const uint32_t size = uint32_t(list->sizes[i]);
      const uint32_t t = unit[0] & 31;
      if (t == 7) {
        status = DecodeSeqParamSet(unit, size, store, nullptr);
        continue;
      }
      if (t == 8) {
        // Counts the parameter set bytes since the last reset, which happens at the first field
        // slice.
        runningPpsSum += ByteSum(unit, int32_t(size));
        status = DecodePicParamSet(unit, size, store, nullptr);
        continue;
      }
      if (t != 1 && t != 5) continue;
      status = DecodeSliceHeader(unit, size, store, sh, 0, 0);
      if (pass == 0 && (status != kNoErr || (refIdc >= 0 && refIdc != sh->nal_ref_idc))) {
        restart = true;
        break;
      }
      if (status != kNoErr) continue;
      refIdc = sh->nal_ref_idc;
      if (!considering) {
        if (sh->slice_type != 2 && sh->slice_type != 7) continue;
        considering = true;
      }
      const bool bSlice = sh->slice_type == 1 || sh->slice_type == 6;
      // A pair stays simple only with CABAC, no list reordering, no adaptive reference marking,
      // two or more reference frames, no weighted prediction, at most two active references per
      // list, and B slices that are not references. One failing slice settles it, as nothing
      // within a pass sets the value back to 0.
      if (!sh->isCABAC || sh->ref_pic_list_reordering_flag_l0 || sh->ref_pic_list_reordering_flag_l1 ||
          sh->adaptive_ref_pic_marking_mode_flag || sh->numRefFrames < 2 || sh->weightedPrediction ||
          sh->num_ref_idx_l0_active_minus1 > 1 || (bSlice && sh->nal_ref_idc != 0) ||
          (bSlice && sh->num_ref_idx_l1_active_minus1 > 1))
        scan->simplePair = -1;
      // One frame slice is enough to mark the sample as holding a frame; type and reference flag
      // come from the last such slice.
      if (!sh->field_pic_flag) {
        scan->frameAbsent = 0;
        scan->sliceType = sh->slice_type;
        scan->referenceFlag = sh->nal_ref_idc != 0;
        continue;
      }
      // The first field slice fixes the parity of the first field. The bytes summed so far belong
      // to that field, and the count restarts to measure what comes between it and the second.
      if (!firstFieldSeen) {
        firstFieldSeen = true;
        firstParity = sh->bottom_field_flag;
        savedPpsSum = runningPpsSum;
        runningPpsSum = 0;
      }
      // Once a slice of the other parity has come, all later field slices count for the second
      // field, whatever their parity.
      if (sh->bottom_field_flag == firstParity && !secondField) {
        ++firstFieldSlices;
        scan->sliceType = sh->slice_type;
        scan->referenceFlag = sh->nal_ref_idc != 0;
        lastFirstFieldUnit = i;
      } else {
        ++secondFieldSlices;
        secondField = true;
        // A sum of 0 means no parameter set came in between, so the fields share theirs. With 500
        // bytes' sum before the first field, a later sum of 0 or 500 keeps the pair simple and 620
        // does not.
        if (runningPpsSum != savedPpsSum && runningPpsSum != 0) scan->simplePair = -1;
      }
    }
    if (restart) continue;
    // Cutting right after the last slice of the first field gives the units in between to the
    // second. For SPS, PPS, top slice, PPS, bottom slice, the last first-field unit is 2, so the
    // second part starts at 3 with its own PPS.
    if (secondField && lastFirstFieldUnit >= 0) scan->secondPartIndex = lastFirstFieldUnit + 1;
    // Demands exactly one slice per field, so frames and lone fields end as not simple too.
    if (!(firstFieldSlices == 1 && secondFieldSlices == 1)) scan->simplePair = -1;
    break;
  }
  JvtFree(sh);
  return status;
}

// Takes a positioned sample to the decoder: complexity level from the SEI units, parsing scan,
// filter settings, then DecodeAccessUnit on the slices left.
int PushPositioned(PositionedSample *s, uint32_t sampleId, const JVTLibDecoTimeRecord *timing,
                   JVTLibDecoHandle *handle, uint32_t structureCode, uint32_t *outFieldPicFlag, uint32_t mode,
                   uint32_t auxFlag, bool complexityLookup) {
  DecoContext *ctx = handle->decoContext;
  uint8_t postProcessing = 0, deblocking = 0, dithering = 0;
  if (complexityLookup && !ctx->optionBit16) {
    // Must run before the scan, which takes the SEI units out of the list. With several SEI units
    // the last recognised level wins.
    for (int32_t i = 0; i < s->list.count; ++i) {
      if (!UnitValid(&s->list, i) || (s->list.starts[i][0] & 31) != 6) continue;
      switch (GetComplexityLevelFromSEI(s->list.starts[i], uint32_t(s->list.sizes[i]))) {
        case 1: postProcessing = 1, deblocking = 1, dithering = 1; break;
        case 2: postProcessing = 1, deblocking = 1, dithering = 0; break;
        case 3: postProcessing = 1, deblocking = 0, dithering = 1; break;
        default: break;
      }
    }
  }
  const bool alpha = mode == 1 || mode == 3;
  SampleScan scan;
  InitScan(&scan, -1);
  // The auxiliary pass reads its slices as the primary picture decoded
  // before it asks.
  if (alpha && auxFlag) scan.primaryIsIdr = int32_t(ctx->prevPrimaryWasIdr);
  // Read and then cleared by every alpha push, and set again only after a primary pass that
  // decoded slices. One primary picture therefore admits one auxiliary pass, and a failed push
  // leaves nothing behind for the next.
  const bool primaryReady = ctx->primaryReadyForAux != 0;
  if (alpha) ctx->primaryReadyForAux = 0;
  int status = ScanSampleNALUnits(&s->list, &scan, &handle->store, alpha ? int32_t(mode) : 0,
                                  alpha ? int32_t(auxFlag) : 0);
  if (status != kNoErr) return status;
  // An auxiliary picture belongs to the primary picture of its sample: a
  // sample whose primary pass decoded none has no place for it.
  if (alpha && auxFlag && s->list.count > 0 && !primaryReady) {
    // Reached only if the scan left auxiliary slices; a sample without them goes on with an empty
    // list.
    DebugFprintf(stderr, "{PushCompressedPicture} ERROR: auxiliary picture without its primary picture, will bail ...\n");
    return kErrBadStream;
  }
  // Both settings return to their defaults on each push, so the timing of an earlier sample does
  // not linger in the context.
  ctx->nonRefDeblockSkipQp = 0;
  ctx->lfiPtr->postFilterQpThreshold = 25;
  int32_t rate = 0x10000;
  if (timing) {
    // Nonzero flags set the threshold to 0 and leave the skip QP at 0. Otherwise a time value
    // below 138 raises the skip QP: 100 gives (138 - 100) / 4 = 9, while 138 or more leaves it at
    // 0.
    if (timing->flags != 0) ctx->lfiPtr->postFilterQpThreshold = 0;
    else if (timing->timeValue < 138) ctx->nonRefDeblockSkipQp = (138 - timing->timeValue) / 4;
    rate = timing->rate;
  }
  // Without the lookup the record's rate is ignored as well, though its flags and time value have
  // already taken effect above.
  if (!complexityLookup) postProcessing = deblocking = dithering = 0, rate = 0x10000;
  status = DecodeAccessUnit(s->list.starts, s->list.sizes, uint32_t(s->list.count), sampleId, structureCode, ctx,
                            handle, outFieldPicFlag, mode, auxFlag, postProcessing, deblocking, dithering, rate);
  if (alpha && !auxFlag && status == kNoErr && s->list.count > 0) ctx->primaryReadyForAux = 1;
  return status;
}

// Shared by all pushes. The sample is copied for the length of the call only, and one in which no
// units are found returns kNoErr without reaching the decoder.
int Push(uint32_t sampleId, uint32_t format, uint32_t size, const JVTLibDecoTimeRecord *timing, const uint8_t *data,
         JVTLibDecoHandle *handle, uint32_t structureCode, uint32_t *outFieldPicFlag, uint32_t mode, uint32_t auxFlag,
         bool complexityLookup) {
  if (size == 0 || !data || !handle || !handle->decoContext) return kErrBadInput;
  PositionedSample s;
  int status = PositionCopy(&s, data, size, format, MaxUnitBytes(handle), 1);
  if (status == kNoErr && s.list.count > 0)
    status = PushPositioned(&s, sampleId, timing, handle, structureCode, outFieldPicFlag, mode, auxFlag,
                            complexityLookup);
  FreePositioned(&s);
  return status;
}

// This also wipes the kLoopFilterKeepDestination mark held in outRowBytes, so a caller that
// depends on the mark has to read it first.
void ClearLoopFilterDestination(JVTLibDecoHandle *handle) {
  LoopFilterInfo *lfi = handle->decoContext->lfiPtr;
  lfi->outBase = nullptr;
  lfi->outRowBytes = 0;
  lfi->pendingOutput = 0;
}

}  // namespace

// The two scans treat the list differently: the pre-scan leaves it as it is and ignores mode and
// auxFlag, while the parsing scan reduces it to the slices to decode.
int ScanSampleNALUnits(NaluPositionList *list, SampleScan *scan, ParamSetStore *store, int32_t mode,
                       int32_t auxFlag) {
  if (!list || !scan || !store) return kParamErr;
  if (scan->analysis == 0) return PreScan(list, scan, store);
  return ParsingScan(list, scan, store, mode, auxFlag);
}

int JVTLibDecoPushCompressedPicture(uint32_t sampleId, uint32_t format, uint32_t size,
                                    const JVTLibDecoTimeRecord *timing, const uint8_t *data,
                                    JVTLibDecoHandle *handle, uint32_t structureCode, uint32_t *outFieldPicFlag,
                                    uint32_t mode, uint32_t auxFlag, uint32_t /*reusedSample*/) {
  return Push(sampleId, format, size, timing, data, handle, structureCode, outFieldPicFlag, mode, auxFlag, true);
}

// Differs from JVTLibDecoPushCompressedPicture only in skipping the complexity lookup:
// post-processing, deblocking and dithering are passed as 0 and the rate as 0x10000.
int JVTLibDecoPushCompressedPictureWhenDecodingVideoAndAlpha(uint32_t sampleId, uint32_t format, uint32_t size,
                                                             const JVTLibDecoTimeRecord *timing, const uint8_t *data,
                                                             JVTLibDecoHandle *handle, uint32_t structureCode,
                                                             uint32_t *outFieldPicFlag, uint32_t mode,
                                                             uint32_t auxFlag, uint32_t /*reusedSample*/) {
  return Push(sampleId, format, size, timing, data, handle, structureCode, outFieldPicFlag, mode, auxFlag, false);
}

// Classifies a sample before decoding and, for a field pair, splits the record in place: both
// parts then point into the same caller's buffer, so nothing new is owned.
int JVTLibDecoScanSample(BufferHolder *record, JVTLibDecoHandle *handle) {
  if (!record || !handle || !record->data[0] || record->size[0] == 0) return kErrBadInput;
  const uint32_t format = record->format;
  PositionedSample s;
  // Positioned without stripping, so that an offset in the copy is the same offset in the caller's
  // data; the split below relies on it.
  int status = PositionCopy(&s, record->data[0], record->size[0], format, MaxUnitBytes(handle), 0);
  SampleScan scan;
  InitScan(&scan, 0);
  // Parameter sets go into the scan's own store, which leaves the store used for decoding
  // unchanged until the push.
  if (status == kNoErr && s.list.count > 0) status = ScanSampleNALUnits(&s.list, &scan, &handle->scanStore, 0, 0);
  if (status == kNoErr) {
    if (scan.secondPartIndex > 0 && scan.secondPartIndex < s.list.count && s.list.starts[scan.secondPartIndex]) {
      // With start codes, a sample of 1000 bytes and a second part whose first unit lies at 603,
      // the cut falls at 600: the second part gets 1000 - 603 + 3 = 400 bytes and the first keeps
      // 600.
      const uint32_t offset = uint32_t(s.list.starts[scan.secondPartIndex] - s.copy);
      const uint32_t prefix = PrefixBytes(format);
      if (offset >= prefix && offset <= record->size[0]) {
        record->data[1] = record->data[0] + (offset - prefix);
        // Needs the full sample size, so it has to come before size[0] is shortened.
        record->size[1] = record->size[0] - offset + prefix;
        record->size[0] = offset - prefix;
        scan.frameAbsent = 0;
      }
    } else {
      // With no second part, a sample that has units but no frame slice puts the handle into
      // lone-field mode; this function sets the marker but does not clear it.
      record->data[1] = nullptr;
      record->size[1] = 0;
      if (scan.frameAbsent && scan.unitsConsidered > 0) handle->loneFieldMarker = 1;
    }
    // Lets JVTLibDecoPushAndPull skip the scan, which must not run again on a record whose first
    // size is already cut.
    record->scanned = 1;
    // A split pair has had frameAbsent cleared, so the second data pointer is what still marks it
    // as fields.
    record->fieldPicture = uint8_t(scan.frameAbsent || record->data[1] != nullptr);
    record->isI = scan.sliceType == 2 || scan.sliceType == 7;
    record->isP = scan.sliceType == 0 || scan.sliceType == 5;
    record->isB = scan.sliceType == 1 || scan.sliceType == 6;
    record->isReference = uint8_t(scan.referenceFlag);
    record->numUnitsFirstPicture = uint32_t(scan.secondPartIndex > 0 ? scan.secondPartIndex : s.list.count);
    record->simplePair = record->data[1] && scan.sliceType != 2 && scan.sliceType != 7 && scan.simplePair == 0;
  }
  FreePositioned(&s);
  return status;
}

// Scans the record if that has not been done, pushes each field of a split pair as an access unit
// of its own under the same sample id, then pulls one picture into the destination.
int JVTLibDecoPushAndPull(uint32_t sampleId, BufferHolder *record, JVTLibDecoHandle *handle, PixelData *destination,
                          uint32_t structureCode, const JVTLibDecoTimeRecord *timing) {
  if (!record || !handle || !handle->decoContext) return kErrBadInput;
  // The pushes never write rows into the destination: the picture that the
  // pull delivers need not be the one just decoded, so the pull writes it,
  // deblocking it on the way when its complexity tag asks for deblocking at
  // output. With the destination words clear it does not take the picture
  // for written.
  ClearLoopFilterDestination(handle);
  int status = kNoErr;
  if (!record->scanned) status = JVTLibDecoScanSample(record, handle);
  if (status == kNoErr)
    status = Push(sampleId, record->format, record->size[0], timing, record->data[0], handle, structureCode, nullptr,
                  0, 0, true);
  if (status == kNoErr && record->fieldPicture && record->data[1])
    status = Push(sampleId, record->format, record->size[1], timing, record->data[1], handle, structureCode, nullptr,
                  0, 0, true);
  // Without a destination the call only decodes, and the picture waits for a later pull.
  if (status != kNoErr || !destination) return status;
  uint32_t delivered = 0;
  status = JVTLibDecoPullAndOutputFrame(handle, sampleId, sampleId != 0, destination, &delivered, structureCode, 0,
                                        nullptr, 1, timing && timing->rate > 0);
  // Written even when the pull fails, so the record tells whether it received a picture.
  destination->noPicture = delivered ? 0 : 1;
  return status;
}

// Decodes without output, since a null destination ends JVTLibDecoPushAndPull before its pull.
int JVTLibDecoPushSample(uint32_t sampleId, uint32_t format, uint32_t size, const JVTLibDecoTimeRecord *timing,
                         const uint8_t *data, JVTLibDecoHandle *handle, uint32_t structureCode) {
  return JVTLibDecoPushSampleToDestination(sampleId, format, size, timing, data, handle, nullptr, structureCode);
}

int JVTLibDecoPushSampleToDestination(uint32_t sampleId, uint32_t format, uint32_t size,
                                      const JVTLibDecoTimeRecord *timing, const uint8_t *data,
                                      JVTLibDecoHandle *handle, PixelData *destination, uint32_t structureCode) {
  // Zeroed first: the initialisation leaves the pre-scan's bytes alone, and
  // a stale "scanned" byte would skip the scan (no field-pair split, no
  // lone-field mode) at random.
  BufferHolder record{};
  BufferHolderInit(&record);
  record.numSamples = 1;
  // The cast only fits the record's type: both the scan and the push copy the bytes before working
  // on them.
  record.data[0] = const_cast<uint8_t *>(data);
  record.size[0] = size;
  record.format = format;
  return JVTLibDecoPushAndPull(sampleId, &record, handle, destination, structureCode, timing);
}

// Pushes one sample and pulls at once, carrying state between calls for field samples: an
// undelivered first field leaves a mark in the loop filter's row bytes, and the next call hands it
// to its pull. The timing record is required here, as its rate is read for the pull.
int JVTLibDecoPushAndOutput(uint32_t sampleId, uint32_t format, uint32_t size, const JVTLibDecoTimeRecord *timing,
                            const uint8_t *data, JVTLibDecoHandle *handle, PixelData *destination,
                            uint32_t *outDelivered, uint32_t /*reserved*/, uint32_t structureCode, uint32_t outputArgA,
                            const void *outputArgB) {
  if (!handle || !handle->decoContext || !timing) return kErrBadInput;
  LoopFilterInfo *lfi = handle->decoContext->lfiPtr;
  // Must be read before the clearing below, which would erase the mark left by the previous call.
  const bool keep = lfi->outRowBytes == kLoopFilterKeepDestination;
  ClearLoopFilterDestination(handle);
  int status = Push(sampleId, format, size, timing, data, handle, structureCode, nullptr, 0, 0, true);
  if (status != kNoErr) return status;
  uint32_t delivered = 0;
  if (keep) {
    // Put back only after the push, so that decoding never meets the mark as a row byte count.
    lfi->outRowBytes = kLoopFilterKeepDestination;
    lfi->pendingOutput = 1;
  }
  status = JVTLibDecoPullAndOutputFrame(handle, sampleId, sampleId > 0, destination, &delivered, structureCode,
                                        outputArgA, outputArgB, 1, timing->rate > 0);
  // Reported even when the pull returns an error.
  if (outDelivered) *outDelivered = delivered;
  // A first field that could not be shown yet: the next pull leaves the
  // destination alone and the whole frame is copied out once it is there.
  if (!delivered && destination && destination->fieldFlag && !destination->secondField)
    lfi->outRowBytes = kLoopFilterKeepDestination;
  else
    ClearLoopFilterDestination(handle);
  return status;
}

// Pushes the same sample twice, first for the primary slices and then for the auxiliary ones. The
// order is binding, because the second push is accepted only after the first has set
// primaryReadyForAux.
int JVTLibDecoPushVideoAndAlpha(uint32_t sampleId, uint32_t format, uint32_t size, const JVTLibDecoTimeRecord *timing,
                                const uint8_t *data, JVTLibDecoHandle *handle, PixelData *destination,
                                PixelData *alphaDestination, uint32_t *outDelivered, uint32_t structureCode,
                                uint32_t outputArgA, const void *outputArgB) {
  if (!handle || !handle->decoContext) return kErrBadInput;
  ClearLoopFilterDestination(handle);
  // A failed primary picture is reported at once: the auxiliary picture of
  // the sample cannot be shown without it.
  int status = Push(sampleId, format, size, timing, data, handle, structureCode, nullptr, 3, 0, false);
  if (status != kNoErr) return status;
  status = Push(sampleId, format, size, timing, data, handle, structureCode, nullptr, 3, 1, false);
  if (status != kNoErr) return status;
  status = JVTLibDecoPullAndOutputFrameWithAlpha(handle, sampleId, sampleId != 0, destination, alphaDestination,
                                                 alphaDestination ? alphaDestination->rowBytes : 0, outDelivered,
                                                 structureCode, outputArgA, outputArgB, 3);
  ClearLoopFilterDestination(handle);
  return status;
}

// Returns 1 when the first slice kept by the scan is a field slice. The 0 for a frame is also the
// answer for bad input, lack of memory or an unreadable header.
uint32_t JVTLibDecoCheckFieldSample(uint32_t size, uint8_t *data, JVTLibDecoHandle *handle, BufferHolder *record) {
  if (!data || size == 0 || !handle) return 0;
  // Classified on a copy: stripping the sample itself would leave it
  // unfit for the push that follows.
  PositionedSample s;
  uint32_t result = 0;
  // The sample must be framed with start codes; the unit size limit of 0 is not used for that
  // format.
  if (PositionCopy(&s, data, size, kJVTLibCompressedDataFormat_NALU_With_StartCode, 0, 1) == kNoErr) {
    SampleScan scan;
    InitScan(&scan, -1);
    ScanSampleNALUnits(&s.list, &scan, &handle->scanStore, 0, 0);
    if (record) {
      // A first sum of 0 marks the slot as free, which is why BufferHolderAddSample clears both
      // sums when a new pair begins.
      if (record->ppsByteSum[0] == 0) record->ppsByteSum[0] = scan.ppsByteSum;
      else record->ppsByteSum[1] = scan.ppsByteSum;
    }
    if (s.list.count > 0 && s.list.starts[0]) {
      SliceHeader *sh = static_cast<SliceHeader *>(JvtCalloc(1, sizeof(SliceHeader)));
      if (sh) {
        Bitstream bs;
        Bitstream::Init(s.list.starts[0], uint32_t(s.list.sizes[0]), &bs);
        // Parsed again because the scan keeps its slice header to itself; the parameter sets it
        // needs are in the scan store by now.
        if (PullSliceHeader(&bs, &handle->scanStore, sh, 0, nullptr, 0, nullptr, 0, nullptr) == kNoErr)
          result = sh->field_pic_flag == 1;
        JvtFree(sh);
      }
    }
  }
  FreePositioned(&s);
  return result;
}

// Gathers up to two samples, such as the two fields of a picture, in buffers the holder owns and
// reuses. A third sample is refused.
int BufferHolderAddSample(BufferHolder *holder, const uint8_t *data, uint32_t size, JVTLibDecoHandle *handle) {
  if (!holder || !data || size == 0) return kParamErr;
  const uint32_t k = holder->numSamples;
  if (k >= 2) return kParamErr;
  // Keeps size + 16 from wrapping in 32 bits, which would make the allocation smaller than the
  // copy.
  if (size > 0xffffffffu - 16) return kParamErr;
  // A buffer is replaced only when too small: 1000 bytes allocate 1016, and a later sample of 900
  // needs 916 and reuses it. The old bytes are not needed, so it is freed first.
  if (holder->capacity[k] < size + 16 || !holder->ownedBuffers[k]) {
    JvtFree(holder->ownedBuffers[k]);
    holder->ownedBuffers[k] = static_cast<uint8_t *>(JvtMalloc(size + 16));
    // Zero after a failed allocation, so that the next call does not count on a buffer that is
    // gone.
    holder->capacity[k] = holder->ownedBuffers[k] ? size + 16 : 0;
    if (!holder->ownedBuffers[k]) return kMemFullErr;
    holder->ownsBuffers = 1;
  }
  holder->data[k] = holder->ownedBuffers[k];
  holder->size[k] = size;
  std::memcpy(holder->data[k], data, size);
  holder->numSamples = k + 1;
  // Has to come before the field check, which stores this sample's parameter set sum.
  if (holder->numSamples == 1) {
    holder->simplePair = 1;
    holder->ppsByteSum[0] = holder->ppsByteSum[1] = 0;
  }
  holder->fieldPicture = uint8_t(JVTLibDecoCheckFieldSample(size, holder->data[k], handle, holder));
  // Fields that come with differing parameter set sums are not treated as a simple pair.
  if (holder->numSamples == 2 && holder->ppsByteSum[0] != holder->ppsByteSum[1]) holder->simplePair = 0;
  return kNoErr;
}
