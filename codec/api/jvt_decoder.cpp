// The decoder handle: creation, options, disposal and the sample queries.
#include "jvtlib/decoder.h"

#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/decoder/decode_time_log.h"
#include "codec/decoder/deco_context.h"
#include "codec/decoder/deco_handle.h"
#include "codec/syntax/bit_reader.h"
#include "codec/syntax/nal_units.h"
#include "codec/syntax/param_sets.h"

void InitTimeRecord(JVTLibDecoTimeRecord *record) {
  record->timeValue = 0x7fffffff;
  record->flags = 1;
  record->rate = 0x10000;
}

namespace {

// An alpha stream's configuration record carries the SPS extension right
// behind the SPS, in the same entry; an entry without one is left as it is.
void StoreExtensionBehindSps(const uint8_t *data, uint32_t size, ParamSetStore *store) {
  // A scratch SPS, needed only to find where the SPS ends; its contents are thrown away. Without
  // memory for it the extension is skipped and creation goes on.
  SeqParamSet *sps = static_cast<SeqParamSet *>(JvtCalloc(1, sizeof(SeqParamSet)));
  if (!sps) return;
  Bitstream bs;
  Bitstream::Init(data, size, &bs);
  // The extension is tried only if the SPS parses, ends on a byte boundary and leaves bytes over.
  // In a 20-byte entry whose SPS takes 12 bytes, 12 < 20 and the reader goes on from byte 12.
  if (PullParamSetSPS(&bs, sps) == kNoErr && bs.bitOffset == 0 && uint32_t(bs.current - bs.start) < size)
    PullParamSetSPSExtension(&bs, store);
  JvtFree(sps);
}

// Works on the caller's own record, so the caller sees the values in use after creation.
void SetOptionDefaults(JVTLibDecoOptions *options) {
  int32_t *w = options->words;
  if (w[kDecoOptThreadCount] <= 0) w[kDecoOptThreadCount] = GetNumberOfProcessors() > 0 ? GetNumberOfProcessors() : 1;
  // Only an exact 0 takes the default here, unlike the thread and frame counts, where negative
  // values do too.
  if (w[kDecoOptWord4] == 0) w[kDecoOptWord4] = 2;
  if (w[kDecoOptWord4] > 16) w[kDecoOptWord4] = 16;
  if (w[kDecoOptInitialFrames] <= 0) w[kDecoOptInitialFrames] = 1;
  if (w[kDecoOptInitialFrames] > int32_t(kFramePoolMaxFrames)) w[kDecoOptInitialFrames] = kFramePoolMaxFrames;
  if (w[kDecoOptWord6] == 0) w[kDecoOptWord6] = 8;
}

// The frames-only flag is tested first because H.264 codes the adaptive flag only when it is 0.
// Flags 0 and 1 give MBAFF, 0 and 0 field pictures.
uint32_t StructureCodeOf(const SeqParamSet &sps) {
  if (sps.frame_mbs_only_flag) return kStructure_FramesOnly;
  return sps.mb_adaptive_frame_field_flag ? kStructure_Mbaff : kStructure_FieldPictures;
}

}  // namespace

// Builds the handle in order of need: parameter sets, decoder context, buffer management, then the
// frame pool, which takes its picture size from the context and its structure code from the first
// SPS.
int JVTLibDecoNew(JVTLibDecoHandle **outHandle, const uint8_t *spsBytes, const uint32_t *spsSizes, uint32_t spsCount,
                  const uint8_t *ppsBytes, const uint32_t *ppsSizes, uint32_t ppsCount, uint32_t /*reserved*/,
                  JVTLibDecoOptions *options, uint32_t optionBits, uint8_t dpbModelFlag) {
  if (!outHandle) return kParamErr;
  *outHandle = nullptr;
  // Null arrays are accepted as long as their count is 0; the options record is always required.
  if (!options || (spsCount && (!spsBytes || !spsSizes)) || (ppsCount && (!ppsBytes || !ppsSizes))) return kParamErr;
  InitMemoryAlignment();
  SetOptionDefaults(options);
  // The memory must start zeroed: a later failure disposes of a half-built handle, and Dispose
  // tells from empty fields which parts were never made.
  JVTLibDecoHandle *h = static_cast<JVTLibDecoHandle *>(AlignedCalloc16(sizeof(JVTLibDecoHandle)));
  if (!h) return kMemFullErr;
  *outHandle = h;
  // Failures from here on leave through this helper, so the handle is released and the caller is
  // not left with a pointer to freed memory.
  auto fail = [&](int status) {
    JVTLibDecoDispose(h);
    *outHandle = nullptr;
    return status;
  };
  // Comes first because the frame pool is given this pool's address further down.
  if (BlockPoolInit(&h->blockPool) != kNoErr) return fail(kMemFullErr);
  h->optionWord2 = options->words[2];
  h->optionWord3 = options->words[3];
  h->store.numSPS = h->store.numPPS = 0;
  const uint8_t *p = spsBytes;
  for (uint32_t i = 0; i < spsCount; ++i) {
    const int status = DecodeSeqParamSet(p, spsSizes[i], &h->store, nullptr);
    if (status != kNoErr) return fail(status);
    StoreExtensionBehindSps(p, spsSizes[i], &h->store);
    // The sizes are the only separators between units: with sizes 12 and 9 the second SPS starts
    // at offset 12.
    p += spsSizes[i];
  }
  p = ppsBytes;
  for (uint32_t i = 0; i < ppsCount; ++i) {
    const int status = DecodePicParamSet(p, ppsSizes[i], &h->store, nullptr);
    if (status != kNoErr) return fail(status);
    p += ppsSizes[i];
  }
  // Without an SPS nothing can be sized.
  if (h->store.numSPS < 1) return fail(kErrBadStream);
  h->scanStore.numSPS = h->store.numSPS;
  h->scanStore.numPPS = h->store.numPPS;
  // The sets are packed at the front of the store; the rest stays zero.
  std::memcpy(h->scanStore.sps, h->store.sps, size_t(h->store.numSPS) * sizeof(h->store.sps[0]));
  std::memcpy(h->scanStore.pps, h->store.pps, size_t(h->store.numPPS) * sizeof(h->store.pps[0]));
  h->loneFieldMarker = 0;
  h->lastOutputSampleId = 0;
  int status = DecoNew(&h->decoContext, h, optionBits, options, 0);
  if (status != kNoErr) return fail(status);
  status = BufMgtInit(&h->store.sps[0], &h->bufMgt);
  if (status != kNoErr) return fail(status);
  const DecoContext *ctx = h->decoContext;
  // A macroblock is 16 luma samples on a side, so 120 x 68 macroblocks ask for frames of 1920 x
  // 1088.
  status = FramePoolInit(&h->framePool, uint32_t(options->words[kDecoOptInitialFrames]), 16 * ctx->PicWidthInMbs,
                         16 * ctx->PicHeightInMbs, StructureCodeOf(h->store.sps[0]),
                         uint32_t(options->words[kDecoOptThreadCount]), 1, &h->blockPool);
  // Positive results of the pool are reported as a memory failure; negative ones are passed on
  // unchanged.
  if (status != kNoErr) return fail(status > 0 ? kMemFullErr : status);
  DecoInitDecodeTimeModel(h->decoContext, dpbModelFlag);
  return kNoErr;
}

// Also cleans up after a failed creation. The timing model goes while its context still exists,
// the frame pool before the block pool it was built on, and the handle last because the pools are
// members of it.
void JVTLibDecoDispose(JVTLibDecoHandle *handle) {
  if (!handle) return;
  if (handle->decoContext) {
    DecoReleaseDecodeTimeModel(handle->decoContext);
    // A failure here is only logged, so that the remaining parts are still released.
    if (DecoDispose(handle->decoContext) != kNoErr) DebugPrintf("{JVTLibDecoDispose} DecoDispose returned err.\n");
    handle->decoContext = nullptr;
  }
  FramePoolDispose(&handle->framePool);
  // An unset mutex means creation stopped before buffer management was set up.
  if (handle->bufMgt.mutex) BufMgtDispose(&handle->bufMgt);
  BlockPoolFree(&handle->blockPool);
  AlignedFree16(handle);
}

uint32_t JVTLibDecoGetWidthInMbs(const JVTLibDecoHandle *handle) {
  return handle && handle->decoContext ? handle->decoContext->PicWidthInMbs : 0;
}

uint32_t JVTLibDecoGetHeightInMapUnits(const JVTLibDecoHandle *handle) {
  return handle && handle->decoContext ? handle->decoContext->PicHeightInMbs : 0;
}

// A result of 0 also covers a null handle or an empty store, whereas JVTLibDecoGetStructureCode
// answers frames only in those cases.
uint32_t JVTLibDecoGetFrameMbsOnlyFlag(const JVTLibDecoHandle *handle) {
  return handle && handle->store.numSPS > 0 ? uint32_t(handle->store.sps[0].frame_mbs_only_flag) : 0;
}

uint32_t JVTLibDecoGetStructureCode(const JVTLibDecoHandle *handle) {
  return handle && handle->store.numSPS > 0 ? StructureCodeOf(handle->store.sps[0]) : kStructure_FramesOnly;
}

// Needs no decoder handle: it locates the units according to the framing and reads one header byte
// of the first slice unit. A sample without such a unit succeeds with both outputs 0.
int JVTLibDecoCheckFrameType(uint32_t widthInMbs, uint32_t heightInMapUnits, uint32_t format, uint32_t size,
                             uint8_t *data, uint32_t *outIsIdr, uint32_t *outRefBits) {
  if (!outIsIdr || !outRefBits) return kParamErr;
  *outIsIdr = *outRefBits = 0;
  // Tested before the data pointer, so an empty sample may come with a null pointer.
  if (size < 1) return kNoErr;
  if (!data) return kErrBadInput;
  NaluPositionList list;
  NaluPositionList::Init(&list);
  if (NaluPositionList::Reserve(&list, kMaxNumNALUsPerSample_is400) != kNoErr) return kMemFullErr;
  list.data = data;
  list.dataSize = int32_t(size > 0x7fffffffu ? 0x7fffffffu : size);
  const int32_t maxBytes = GetMaxNumBytesInNALU(int32_t(widthInMbs), int32_t(heightInMapUnits));
  int status;
  switch (format) {
    case kJVTLibCompressedDataFormat_NALU_With_StartCode: status = PositionRBSPsFromNALUs(&list, 0); break;
    case kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom: status = PositionRBSPsFromWrappedRBSPAtoms(&list); break;
    case kJVTLibCompressedDataFormat_NALU_Length1:
    case kJVTLibCompressedDataFormat_NALU_Length2:
    case kJVTLibCompressedDataFormat_NALU_Length4: {
      const uint32_t lengthSize = format == 3 ? 1 : (format == 4 ? 2 : 4);
      uint32_t naluBytes = 0;
      if (size < lengthSize) {
        // A sample shorter than its length field gets the largest value, which is sure to fail the
        // size test below.
        naluBytes = 0xffffffffu;
      } else {
        // The length is big-endian: bytes 00 00 01 2C give 300.
        for (uint32_t i = 0; i < lengthSize; ++i) naluBytes = (naluBytes << 8) | data[i];
      }
      if (naluBytes > size || naluBytes > uint32_t(maxBytes)) {
        DebugFprintf(stderr, "{JVTLibDecoCheckFrameType} naluBytes > dataSize || naluBytes > maxNumBytesInNALU, will "
                             "bail ...\n");
        status = kErrBadInput;
      } else {
        status = PositionRBSPsFromWrappedNALUs_NoStartCode(&list, int(lengthSize), maxBytes, 0, 0);
      }
      break;
    }
    default:
      DebugFprintf(stderr, "{PositionRBSPsFromWrappedNALUs_NoStartCode} Unknown dataType, will bail ...\n");
      status = kErrBadInput;
  }
  if (status == kNoErr) {
    for (int32_t i = 0; i < list.count; ++i) {
      if (!list.starts[i] || list.sizes[i] < 1) continue;
      // The low five bits are the unit type; 0x60 masks nal_ref_idc, which is returned unshifted.
      // Header 0x65 gives type 5 (IDR) and 0x60, header 0x41 gives type 1 and 0x40.
      const uint8_t header = list.starts[i][0];
      const uint32_t type = header & 31;
      if (type == 5 || type == 1 || type == 19) {
        *outIsIdr = type == 5;
        *outRefBits = header & 0x60;
        // The first slice unit decides; parameter sets and SEI in front of it are passed over.
        break;
      }
    }
  }
  // The cases above set a status instead of returning, so that the list is freed on failure too.
  NaluPositionList::Free(&list);
  return status;
}

int JVTLibDecoReinstatePossiblyAlreadyDisplayedFrame(JVTLibDecoHandle *handle, uint32_t sampleId) {
  if (!handle) {
    DebugFprintf(stderr, "{JVTLibDecoReinstatePossiblyAlreadyDisplayedFrame} ERROR: decPtr == NULL, will bail ... \n");
    return kErrBadInput;
  }
  // A refusal by the buffer management gives the same status as a null handle; only the log
  // message tells them apart.
  return BufMgtReinstate(&handle->bufMgt, sampleId) ? kNoErr : kErrBadInput;
}
