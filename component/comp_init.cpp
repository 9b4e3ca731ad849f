// Encoder initialisation of the compressor.
#include "component/comp_init.h"

#include "component/comp_headers.h"
#include "component/media_keys.h"
#include "host/diagnostics.h"
#include "host/processor_fixed_routines.h"
#include "jvtlib/encoder.h"
#include "jvtlib/stream_support.h"

// The kind is fixed at 1, so for a descriptor filled here ComputePerformanceClass gives 1 when the
// processor info is 1, and 8 otherwise.
void GetMachineDescriptor(MachineDescriptor *machine) {
  machine->machineKind = 1;
  machine->hostProcessorInfo = int32_t(HostQueryProcessorKind());
  machine->cpuMHz = GetCpuMHz();
}

// Each kind and processor pair appears once, so the order of the tests does not matter. The clock
// limits are exclusive: kind 2 with info 2 gives 7 at 951 MHz, but falls through to 8 at 950.
int32_t ComputePerformanceClass(const MachineDescriptor *m) {
  if (m->machineKind == 1 && m->hostProcessorInfo == 1) return 1;
  if (m->machineKind == 2 && m->hostProcessorInfo == 1 && m->cpuMHz > 350) return 2;
  if (m->machineKind == 2 && m->hostProcessorInfo == 2 && m->cpuMHz > 950) return 7;
  if (m->machineKind == 9 && m->hostProcessorInfo == 1 && m->cpuMHz > 1200) return 9;
  if (m->machineKind == 9 && m->hostProcessorInfo == 2 && m->cpuMHz > 1400) return 14;
  return 8;
}

// The results are the H.264 profile_idc values: 66 Baseline, 77 Main, 88 Extended, 100 High. The
// input is matched whole, not as bits, so 3 gives 0, and on 0 InitEncoder keeps the library's
// default profile.
uint8_t ProfileIdcOfProfile(int32_t profile) {
  switch (profile) {
    case 1: return 66;
    case 2: return 77;
    case 4: return 88;
    case 8: return 100;
    default: return 0;
  }
}

namespace {

// Runs only when createVUIandBufferPeriodSEI is set; otherwise these fields keep the library's
// defaults. The casts keep just the low 8 or 16 bits of the record's 32-bit values. In H.264 the
// sar_width and sar_height pair counts only when aspect_ratio_idc is 255.
void CopyUsabilityFields(const JVTCompGlob *glob, jvtLibParams *p) {
  p->option92Flag = glob->createVUIandBufferPeriodSEI;
  p->moreFramesBeforeStart = glob->drxSimpleBoundaryConditions[0];
  p->moreFramesAfterEnd = glob->drxSimpleBoundaryConditions[1];
  p->video_full_range_flag = uint8_t(glob->videoFullRange);
  p->colour_primaries = uint8_t(glob->colourPrimaries);
  p->transfer_characteristics = uint8_t(glob->transferCharacteristics);
  p->matrix_coefficients = uint8_t(glob->matrixCoefficients);
  p->aspect_ratio_idc = uint8_t(glob->pixelAspectRatio);
  p->sar_width = uint16_t(glob->aspectRatioWidth);
  p->sar_height = uint16_t(glob->aspectRatioHeight);
  p->video_format = uint8_t(glob->videoFormat);
}

// The alpha channel's pictures are auxiliary pictures of the video's
// pictures: they are read with the video's parameter sets and must take
// the places (order, frame_num, POC, IDR, marking) of their primary
// pictures. So the alpha record is the video record with what alpha coding
// changes: monochrome auxiliary coding, the faster mode decision and its
// own quality (the QPs the alpha setter derived, rate control off).
void AlignAlphaRecord(const jvtLibParams &video, jvtLibParams *alpha) {
  // Saved first, because the assignment below overwrites the whole alpha record. That copy is also
  // how the profile, key frame intervals and VUI fields, which InitEncoder sets on the video
  // record alone, reach the alpha encoder.
  const jvtLibParams own = *alpha;
  *alpha = video;
  alpha->alphaChannelEncoder = 1;
  alpha->alphaOrMonoEncode = 1;
  alpha->useFasterSP = own.useFasterSP;
  alpha->rcType = own.rcType;
  alpha->spatialQuality = own.spatialQuality;
  alpha->qp = own.qp;
  alpha->iq = own.iq;
  alpha->pq = own.pq;
  alpha->bq = own.bq;
}

}  // namespace

// Builds the parameter records from the instance, lets one setter adjust them for the multipass or
// usage case, creates the encoder or encoders, and then writes the headers, which need a live
// encoder. A failure returns at once and leaves any encoder already made in the record, where
// JVTCompClose disposes it. Statuses are narrowed to 16 bits, so -50 stays -50.
int32_t InitEncoder(JVTCompGlob *glob) {
  if (glob == nullptr) return kComponentParamErr;
  FrameRateRecord rate{};
  // Fields the defaults leave alone start cleared rather than as whatever
  // the stack held.
  jvtLibParams videoParams{}, alphaParams{};
  JVTLibCompSetDefaultFrameRate(&rate);
  JVTLibCompSetDefaultParams(&videoParams);
  JVTLibCompSetDefaultParams(&alphaParams);
  alphaParams.alphaChannelEncoder = 1;

  if (const uint8_t idc = ProfileIdcOfProfile(glob->profile)) videoParams.profile_idc = idc;
  if (glob->createVUIandBufferPeriodSEI != 0)
    CopyUsabilityFields(glob, &videoParams);
  else
    JVTCompLog("{InitEncoder()}glob->createVUIandBufferPeriodSEI = 0.  It should normally be 1.\n");

  ReadNumNonReferenceFramesFromMediaKey(glob);
  ReadNumPartialSyncFramesFromMediaKey(glob);
  // The client asks for the alpha channel through its key; the rules below
  // decide whether the export can run.
  ReadEncodeAlphaFromMediaKey(glob);
  videoParams.idrIntervalInPictures = uint32_t(glob->maxKeyFrameInterval);
  videoParams.ipixIntervalInPictures = uint32_t(glob->maxPartialSyncFrameInterval);

  MachineDescriptor machine{};
  GetMachineDescriptor(&machine);
  const int32_t perfClass = ComputePerformanceClass(&machine);

  // Alpha runs only with usage 0, a single pass, no target bit rate and no frame reordering.
  // JVTCompOpen turns reordering on, so it must have been switched off since. Otherwise the
  // request is cleared and the export goes on as video only.
  if ((glob->usage != 0 || glob->multiPass != 0 || glob->targetBitsPerSec != 0 || glob->allowFrameReordering != 0) &&
      glob->encodeAlpha == 1) {
    JVTCompLog("\n\n **** WARNING * WARNING * WARNING * WARNING * WARNING * WARNING * WARNING * WARNING * WARNING  "
               "****\n");
    JVTCompLog("      {InitEncoder} Alpha Export parameters WRONG, falling back on video only export");
    JVTCompLog("\n **** WARNING * WARNING * WARNING * WARNING * WARNING * WARNING * WARNING * WARNING * WARNING  "
               "****\n\n");
    glob->encodeAlpha = 0;
  }
  JVTCompLog(glob->encodeAlpha == 1
                 ? "{InitEncoder} Alpha Export performed.  allowB=%d target=%d mpass=%d usag=%d\n"
                 : "{InitEncoder} Alpha Export NOT performed, VIDEO ONLY ENCODING.  allowB=%d target=%d mpass=%d "
                   "usag=%d\n",
             int(glob->allowFrameReordering), int(glob->targetBitsPerSec), int(glob->multiPass), int(glob->usage));

  // The alpha check above used the usage as it stood before this call, while the switch below sees
  // it afterwards. The alpha encoder's creation therefore tests for usage 0 again.
  ReadCompressorUsageFromMediaKey(glob);

  int32_t status = 0;
  // Multipass takes precedence: the usage value then selects no setter. When the session supplies
  // its own multipass storage, the library's internal cache is switched off.
  if (glob->multiPass != 0) {
    if (glob->multiPassStorage != 0) videoParams.multipassCacheInLibrary = 0;
    status = SetCompParametersForMultiPass(glob, &videoParams, &rate);
  } else {
    switch (glob->usage) {
      case 1: status = SetCompParametersForVenku(glob, &rate, &videoParams, &machine, perfClass); break;
      case 2: status = SetCompParametersForBroadcasting(glob, &rate, &videoParams, &machine, perfClass); break;
      case 4: status = SetCompParametersForCapture(glob, &rate, &videoParams, &machine, perfClass); break;
      case 6: status = SetCompParametersFor_Zint(glob, &rate, &videoParams, &machine, perfClass); break;
      case 7: status = SetCompParametersFor_BrevantSP(glob, &rate, &videoParams, &machine, perfClass); break;
      case 8: status = SetCompParametersFor_CaldraSP(glob, &rate, &videoParams, &machine, perfClass); break;
      // Takes usage 0 and every number without a case of its own, such as 3 or 5.
      default:
        status = SetCompParametersForDefaultSinglePass(glob, &rate, &videoParams, &machine, perfClass);
        if (status == 0 && glob->encodeAlpha != 0) {
          // The alpha record goes through the same setter as the video, then PrepareAlphaExport,
          // and only then is aligned, because AlignAlphaRecord keeps the QPs and rate control type
          // these two steps leave in it. `encodeAlpha` is read again since PrepareAlphaExport
          // receives the record and may change it.
          status = SetCompParametersForDefaultSinglePass(glob, &rate, &alphaParams, &machine, perfClass);
          if (status == 0) status = PrepareAlphaExport(glob, &rate, &alphaParams);
          if (status == 0 && glob->encodeAlpha != 0) AlignAlphaRecord(videoParams, &alphaParams);
        }
        break;
    }
  }
  if (status != 0) return int16_t(status);

  status = JVTLibCompNew(glob->numberOfFramesToEncode, &videoParams, &glob->encoder);
  if (status != 0) return int16_t(status);
  if (glob->encodeAlpha != 0 && glob->usage == 0) {
    status = JVTLibCompNew(glob->numberOfFramesToEncode, &alphaParams, &glob->alphaEncoder);
    if (status != 0) return int16_t(status);
  }
  // The alpha form of the 'avcC' is used only when both encoders exist; with the video encoder
  // alone the plain record is written, even if `encodeAlpha` is still set.
  if (glob->encoder != nullptr && glob->alphaEncoder != nullptr) return int16_t(CreateAndSetHeadersWithAlpha(glob));
  return int16_t(CreateAndSetHeaders(glob));
}
