/*
 * Builds an encoder core from the caller's parameters, tears it down, and writes its parameter
 * sets and buffering period message. CompNew checks the picture size, settles the coded geometry,
 * derives the sequence and then the picture parameter set, and only afterwards creates the
 * threads, pools and buffers sized from those results. CompDispose releases everything and also
 * serves CompNew's failure path. The CompWrite functions turn the finished records in the core
 * into bytes in the caller's buffer. With field coding a picture is one field, so the core's
 * height in macroblocks is that of a field, not of the frame.
 */
#include "codec/encoder/encoder_core.h"

#include <cstring>

#include "jvtlib/params.h"
#include "codec/config/profile_level.h"
#include "codec/core/frame.h"
#include "codec/core/memory.h"
#include "codec/core/os_services.h"
#include "codec/core/status.h"
#include "codec/core/text_sink.h"
#include "codec/encoder/decision/faster_decision.h"
#include "codec/encoder/frame_ordering.h"
#include "codec/loopfilter/loop_filter.h"
#include "codec/ratecontrol/mb_class_map.h"
#include "codec/syntax/level_limits.h"
#include "codec/syntax/ps_writer.h"
#include "codec/transform/transform.h"

namespace {

// 32 is the most reference indices H.264 allows, reached only by field lists; CompNew later cuts
// the active count to what the reference frames can fill.
constexpr int32_t kMaxRefOption_is32 = 32;

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void SetUpVui(const jvtLibParams *p, SeqParamSet *sps) {
  VuiParams &v = sps->vui;
  std::memset(&v, 0, sizeof(v));
  sps->vui_parameters_present_flag = 1;
  v.aspect_ratio_info_present_flag = 1;
  v.aspect_ratio_idc = p->aspect_ratio_idc;
  v.sar_width = p->sar_width;
  v.sar_height = p->sar_height;
  v.video_signal_type_present_flag = 1;
  v.video_format = p->video_format & 7;
  v.video_full_range_flag = p->video_full_range_flag & 1;
  v.colour_description_present_flag = 1;
  v.colour_primaries = p->colour_primaries;
  v.transfer_characteristics = p->transfer_characteristics;
  v.matrix_coefficients = p->matrix_coefficients;
  v.chroma_loc_info_present_flag = 1;
  v.chroma_sample_loc_type_top_field = 2;
  v.chroma_sample_loc_type_bottom_field = 2;
  v.nal_hrd_parameters_present_flag = 1;
  HrdParams &h = v.hrd;
  h.cpb_cnt_minus1 = 0;
  // One nonzero value is enough to take all four settings from the caller. With both zero they are
  // derived: the target rate, or 1000000 bits/s without one, and the level's buffer size, or one
  // second at that rate when the level gives none.
  if (p->bit_rate_value_minus1 != 0 || p->cpb_size_value_minus1 != 0) {
    h.bit_rate_scale = p->bit_rate_scale & 15;
    h.cpb_size_scale = p->cpb_size_scale & 15;
    h.bit_rate_value_minus1[0] = p->bit_rate_value_minus1;
    h.cpb_size_value_minus1[0] = p->cpb_size_value_minus1;
  } else {
    const uint32_t rate = p->targetBitsPerSec ? p->targetBitsPerSec : 1000000u;
    SetHrdBuffer(&h, rate, p->profileLevel.levelMaxCpbBits ? p->profileLevel.levelMaxCpbBits : rate, 0);
  }
  h.cbr_flag[0] = 0;
  h.initial_cpb_removal_delay_length_minus1 = 23;
  h.cpb_removal_delay_length_minus1 = 23;
  h.dpb_output_delay_length_minus1 = 23;
  h.time_offset_length = 24;
}

}  // namespace

// Stores rate and buffer size in the HRD's coded form, rounded up so that the signalled values are
// never below the requested ones. Both inputs must be at least 1, because the stored value is the
// unit count minus 1.
void SetHrdBuffer(HrdParams *hrd, uint32_t bitRate, uint32_t cpbBits, uint8_t cbr) {
  // Scale 0: the values count 64 bits/s and 16 bits.
  hrd->bit_rate_scale = 0;
  hrd->cpb_size_scale = 0;
  // For example, 1000001 bits/s gives 15626 units of 64 and is stored as 15625. The sum is formed
  // in 64 bits so that adding 63 cannot wrap for rates near the 32-bit limit.
  hrd->bit_rate_value_minus1[0] = uint32_t((uint64_t(bitRate) + 63) / 64) - 1;
  hrd->cpb_size_value_minus1[0] = uint32_t((uint64_t(cpbBits) + 15) / 16) - 1;
  hrd->cbr_flag[0] = cbr ? 1 : 0;
}

// Recognises a picture made of 2 to 4 equal sub-pictures stacked vertically, from its padded size
// alone. 176 x 288 matches the 176 x 144 row with n = 2 and gives two sub-pictures of 99
// macroblocks; 176 x 144 itself does not match, since n starts at 2. The widths in the table are
// distinct, so at most one row can apply.
CompositeLayout FindCompositeLayout(uint32_t width16, uint32_t height16) {
  struct Row {
    uint32_t width, subHeight, mbs;
  };
  static const Row kRows[] = {{80, 64, 20},     {160, 128, 80},   {176, 144, 99},
                              {320, 240, 300},  {352, 288, 396},  {640, 480, 1200}};
  // The result when nothing matches: the whole picture as a single sub-picture, so callers can use
  // the fields without testing composite first.
  CompositeLayout l{0, (width16 / 16) * (height16 / 16), width16, height16, 1};
  for (const Row &r : kRows) {
    if (r.width != width16) continue;
    for (uint32_t n = 2; n <= 4; ++n) {
      if (height16 != n * r.subHeight) continue;
      l.composite = 1;
      l.mbsPerSubPicture = r.mbs;
      l.subPictureWidth = r.width;
      l.subPictureHeight = r.subHeight;
      l.numSubPictures = (width16 * height16) / (r.width * r.subHeight);
    }
  }
  return l;
}

int32_t ChooseLog2MaxPocLsbMinus4(uint32_t bFrames, uint32_t dhbfLayers, uint32_t fieldCoding, uint32_t numRefFrames) {
  // POC advances by 2 per frame (1 per field). A picture lies at most
  // (bFrames + 1) frames after the reference it follows and refers back over
  // up to numRefFrames further anchors; the lsb must span twice that
  // distance so that the decoder's wrap rule never misjudges it.
  uint32_t run = bFrames;
  if (dhbfLayers > 0) {
    // The cap keeps the shift in range. A group of 3 layers counts as a run of 7 pictures, and the
    // longer of this and bFrames decides the span.
    const uint32_t layers = dhbfLayers > 16 ? 16 : dhbfLayers;
    const uint32_t gop = (1u << layers) - 1;
    if (gop > run) run = gop;
  }
  // With 2 B frames, no layers, 2 reference frames and no fields, the span is 3 x 3 x 2 = 18. The
  // lsb must then cover 36 values, so the loop stops at 6 bits (64) and the function returns 2.
  const uint64_t span = uint64_t(run + 1) * (numRefFrames + 1) * 2 * (fieldCoding ? 2 : 1);
  // The syntax element codes the width minus 4 and H.264 limits it to 12, hence a width from 4 to
  // 16 bits.
  int32_t bits = 4;
  while (bits < 16 && (uint64_t(1) << bits) < 2 * span) ++bits;
  return bits - 4;
}

// Creates a core and hands it out only when every step has succeeded; on failure the caller gets a
// null pointer and a status. The parameters are also written to: the re-encode flag, the crop
// values, the active reference count and the 8x8 transform settings may differ afterwards, and
// later steps rely on the changed values.
int CompNew(jvtLibParams *params, EncoderCore **out, int threads) {
  InitMemoryAlignment();
  if (!out) return kParamErr;
  *out = nullptr;
  if (!params || params->width <= 0 || params->height <= 0) return kParamErr;
  const uint32_t width16 = (uint32_t(params->width) + 15) & ~15u;
  // With field coding every picture is one field, half the frame's rows,
  // in whole macroblocks; the coded frame is two of them.
  if (params->fieldEncode > 2) return kParamErr;
  const uint32_t fieldCoding = params->fieldEncode;
  // Each field has half the rows, and its 4:2:0 chroma half of those again, so only a multiple of
  // 4 gives whole chroma rows in both fields.
  if (fieldCoding && (params->height % 4) != 0) return kParamErr;
  // The padding is applied per field: 1080 rows make fields of 540, padded to 544, and a coded
  // frame of 1088.
  const uint32_t pictureHeight16 =
      fieldCoding ? ((uint32_t(params->height) / 2 + 15) & ~15u) : ((uint32_t(params->height) + 15) & ~15u);
  const uint32_t height16 = fieldCoding ? 2 * pictureHeight16 : pictureHeight16;
  // Pictures beyond the largest level's frame size have no conforming
  // stream (and would overflow the byte counts of the slice buffers).
  if ((width16 / 16) * (height16 / 16) > uint32_t(kMaxFrameSizeInMbs_is36864) ||
      width16 / 16 > uint32_t(kMaxFrameDimInMbs_is543) || height16 / 16 > uint32_t(kMaxFrameDimInMbs_is543))
    return kParamErr;
  // The zeroed allocation matters for failures: CompDispose may run on a half-built core and must
  // find null or zero in every member not yet created.
  EncoderCore *core = static_cast<EncoderCore *>(AlignedCalloc16(sizeof(EncoderCore)));
  if (!core) return kMemFullErr;
  *out = core;
  int status = BlockPoolInit(&core->blockPool);
  // Every failure from here on must return through this, or the partly built core would leak and
  // stay visible in the caller's pointer.
  auto fail = [&](int s) {
    CompDispose(core);
    *out = nullptr;
    return s;
  };
  if (status != kNoErr) return fail(status);

  core->width = uint32_t(params->width);
  core->height = uint32_t(params->height);
  core->mustFitBuffer = params->mustFitBuffer;
  core->allowFrameReencode = params->allowFrameReencode;
  // Either option needs re-encoding to be allowed. The flag is set in both places because the core
  // took its copy just above, while the rate control is initialised from the parameters further
  // down.
  if ((params->mustFitBuffer || params->lowComplexityDecode) && !params->allowFrameReencode) {
    params->allowFrameReencode = 1;
    core->allowFrameReencode = 1;
  }
  core->lowComplexityDecode = params->lowComplexityDecode;
  core->usage = params->usage;
  core->intraRefresh = params->intraRefresh;
  core->noLoopFiltB = params->skipLoopFilterOnNonRef;
  core->useThisDirSpatialPredFlag = params->direct_spatial_mv_pred_flag;
  core->lfdQp = params->lfdQp;
  core->lfdMode = params->lfd;
  core->filterOffsetA = params->alphaC0OffsetDiv2;
  core->filterOffsetB = params->betaOffsetDiv2;
  core->slicesPerProcessor = params->slcCPU ? 1 : 0;
  core->totalFrames = uint32_t(params->numberOfFramesToEncode > 0 ? params->numberOfFramesToEncode : 0);
  core->widthInMbs = width16 / 16;
  // Height of one coded picture: 1080 rows give 68 with frame coding but 34 with field coding.
  // totalMbs and all that is sized from it follow this, and code that needs the full frame doubles
  // it.
  core->heightInMbs = pictureHeight16 / 16;
  core->fieldCoding = uint8_t(fieldCoding);
  // The slice count is settled once, before anything is sized by it.
  const uint32_t totalMbs = core->widthInMbs * core->heightInMbs;
  core->numSlices = uint32_t(params->slices < 1 ? 1 : params->slices);
  // A slice holds at least one macroblock, so more slices than macroblocks cannot be coded.
  if (core->numSlices > totalMbs) core->numSlices = totalMbs;
  core->sliceRefreshCapacity = core->numSlices;
  core->sliceRefreshPositions = static_cast<uint32_t *>(JvtCalloc(core->numSlices, sizeof(uint32_t)));
  if (!core->sliceRefreshPositions) return fail(kMemFullErr);
  // An alpha core codes monochrome auxiliary pictures (alphaOrMonoEncode 1);
  // 2 codes chroma like 0, the source chroma set to 128 on intake.
  if (params->alphaOrMonoEncode > 2) return fail(kParamErr);
  core->chromaPresent = params->alphaOrMonoEncode == 1 ? 0 : 1;
  core->bFrames = params->numBframes;
  // -95 switches the 8x8 transform on (with the High profile) for the normal
  // mode decision: the parameter sets below carry what it codes with.
  core->fasterSP = FasterModeDecision(params) ? 1 : 0;
  SwitchOnTransform8x8ForInter8x8TransformOnly(params);

  // Sequence parameter set.
  SeqParamSet &sps = core->sps;
  std::memset(&sps, 0, sizeof(sps));
  // Main profile and level 3.2 are only the starting values. TakeProfileAndLevel replaces them
  // where the caller names a profile or level, and it overwrites the constraint flags in any case.
  sps.profile_idc = 77;
  sps.level_idc = 32;
  sps.constraint_set1_flag = 1;
  sps.chroma_format_idc = 1;
  sps.pic_order_cnt_type = 0;
  sps.pic_width_in_mbs_minus1 = int32_t(core->widthInMbs) - 1;
  // When frame_mbs_only_flag is 0, a map unit spans two macroblock rows of the frame, so the field
  // height is the right count there, just as the frame height is without fields.
  sps.pic_height_in_map_units_minus1 = int32_t(core->heightInMbs) - 1;
  sps.frame_mbs_only_flag = 1;
  sps.MaxMBAddress = int32_t(totalMbs) - 1;
  // Cropping: the picture is coded in whole macroblocks and cropped back to
  // the source size; crop units are 2 samples in 4:2:0 frames.
  if (!params->frame_cropping_flag) {
    // Without the caller's cropping flag, crop values left in the parameters are cleared so that
    // only the padding is cropped below.
    params->cropLeftDiv2 = params->cropRightDiv2 = params->cropTopDiv2 = params->cropBottomDiv2 = 0;
    sps.frame_cropping_flag = (width16 > uint32_t(params->width) || height16 > uint32_t(params->height)) ? 1 : 0;
  } else {
    sps.frame_cropping_flag = 1;
  }
  if (sps.frame_cropping_flag) {
    // Vertical crop units are 4 rows when the frame is coded as fields.
    const int32_t cropUnitY = fieldCoding ? 4 : 2;
    sps.frame_crop_left_offset = params->cropLeftDiv2;
    sps.frame_crop_right_offset = int32_t(width16 - uint32_t(params->width)) / 2 + params->cropRightDiv2;
    sps.frame_crop_top_offset = params->cropTopDiv2;
    // The caller's crop is added to the padding. For 1080 rows coded as 1088, the padding is 8 / 2
    // = 4 units with frames and 8 / 4 = 2 with fields.
    sps.frame_crop_bottom_offset = int32_t(height16 - uint32_t(params->height)) / cropUnitY + params->cropBottomDiv2;
  }
  // The count is built up in steps whose order matters: the default or the layers' need, one less
  // for useNonRefP, then raised to what the active references require, and finally cut to the
  // level's picture store.
  int32_t numRefFrames = 2;
  // The sliding window must still hold a group's anchor when its last
  // pictures are coded, or the pictures that wait for it are never coded.
  if (params->dhbfLayers > 0) numRefFrames = DhbfReferenceFrames(params->dhbfLayers);
  if (params->useNonRefP && numRefFrames > 1) numRefFrames -= 1;
  sps.direct_8x8_inference_flag = params->direct_8x8_inference_flag;
  sps.frame_mbs_only_flag = fieldCoding ? 0 : 1;
  // A stream with fields must infer direct motion from 8x8 corners.
  if (fieldCoding) sps.direct_8x8_inference_flag = 1;
  const int ref = ClampInt(params->numberOfActiveRefIdx, 1, kMaxRefOption_is32);
  params->numberOfActiveRefIdx = uint8_t(ref);
  // One stored frame supplies two field references, so 3 active field indices need 2 frames.
  const int32_t refFrames = params->fieldEncode ? (ref + 1) / 2 : ref;
  if (numRefFrames < refFrames) numRefFrames = refFrames;
  // Temporal direct prediction in B pictures with several references gets one more frame.
  if (ref > 1 && !params->direct_spatial_mv_pred_flag && params->numBframes > 0) numRefFrames += 1;
  // This must come before the picture store is looked up, since the lookup depends on the level
  // and on constraint_set3_flag.
  TakeProfileAndLevel(params, &sps);
  // num_ref_frames stays within the standard's 16 and the level's DPB, and
  // MaxFrameNum above it, so that frame_num never meets a live reference.
  const int32_t dpbFrames = LevelMaxDpbFrames(uint8_t(sps.level_idc), uint8_t(sps.constraint_set3_flag),
                                              fieldCoding ? 2 * totalMbs : totalMbs);
  // Hierarchical layers in a smaller store would lose their pictures, either
  // in the encoder (waiting for a dropped anchor) or in the decoder (output
  // too early): refused, never coded with fewer pictures out than in.
  const int32_t layerFrames = DhbfPictureStoreFrames(params->dhbfLayers, params->useNonRefP != 0);
  if (layerFrames > dpbFrames) {
    DebugFprintf(stderr,
                 "{CompNew} ERROR: %u hierarchical layers need %d frames, the level's picture store holds %d, will "
                 "bail ...\n",
                 unsigned(params->dhbfLayers), layerFrames, dpbFrames);
    return fail(kParamErr);
  }
  if (numRefFrames > dpbFrames) numRefFrames = dpbFrames;
  if (numRefFrames < 1) numRefFrames = 1;
  sps.num_ref_frames = numRefFrames;
  // MaxFrameNum is at least 32 and kept above twice the reference frames: 4 frames stay at 5 bits,
  // while 16 need 6, because 32 is not greater than 2 x 16.
  int32_t log2FrameNum = 5;
  while (log2FrameNum < 16 && (1 << log2FrameNum) <= 2 * numRefFrames) ++log2FrameNum;
  sps.log2_max_frame_num_minus4 = log2FrameNum - 4;
  sps.MaxFrameNum = 1 << log2FrameNum;
  // Uses the reference count after all its limits, so a later change to numRefFrames would leave
  // the POC range sized for the wrong distance.
  sps.log2_max_pic_order_cnt_lsb_minus4 =
      ChooseLog2MaxPocLsbMinus4(params->numBframes, params->dhbfLayers, params->fieldEncode, uint32_t(numRefFrames));
  sps.MaxPicOrderCntLsb = 1 << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
  if (params->option92Flag) {
    SetUpVui(params, &sps);
    std::memset(&core->bufferingPeriod, 0, sizeof(core->bufferingPeriod));
    core->bufferingPeriod.seq_parameter_set_id = uint32_t(sps.seq_parameter_set_id);
    // Must equal the length SetUpVui puts in the HRD: a decoder parses the message's delay fields
    // with the length from the sequence parameter set.
    core->bufferingPeriod.initial_cpb_removal_delay_length_minus1 = 23;
  }
  sps.seq_scaling_matrix_present_flag = params->seq_scaling_matrix_present_flag;
  if (sps.seq_scaling_matrix_present_flag) {
    // Marking all eight lists present sends them explicitly instead of leaving them to the
    // standard's fall-back rules. The 4x4 lists are flat, so only the 8x8 transform is weighted by
    // frequency.
    for (int i = 0; i < 8; ++i) sps.seq_scaling_list_present_flag[i] = 1;
    std::memset(sps.ScalingList4x4, 16, sizeof(sps.ScalingList4x4));
    std::memcpy(sps.ScalingList8x8[0], kDefault8x8IntraRaster, 64);
    std::memcpy(sps.ScalingList8x8[1], kDefault8x8InterRaster, 64);
  }

  // Picture parameter set.
  PicParamSet &pps = core->pps;
  std::memset(&pps, 0, sizeof(pps));
  pps.pic_parameter_set_id = 0;
  pps.seq_parameter_set_id = sps.seq_parameter_set_id;
  pps.pic_order_present_flag = 1;
  // The initial QP is therefore 28, the base from which slice QP deltas are counted.
  pps.pic_init_qp_minus26 = 2;
  pps.chroma_qp_index_offset = params->chroma_qp_index_offset ? ClampInt(params->chroma_qp_index_offset, -12, 12) : 0;
  // Both chroma planes share one offset, which is also what a decoder infers when the parameter
  // set lacks the High profile fields.
  pps.second_chroma_qp_index_offset = int8_t(pps.chroma_qp_index_offset);
  // With intra refresh, intra macroblocks may predict only from intra neighbours; otherwise errors
  // in inter-coded neighbours would spread into the refreshed area.
  pps.constrained_intra_pred_flag = params->intraRefresh ? 1 : 0;
  pps.entropy_coding_mode_flag = params->cabac ? 1 : 0;
  // Every deblocking setting but the standard one is signalled in the slice
  // headers: off, not across slice edges, the offsets, and pictures left
  // undeblocked (-noLoopFiltB).
  pps.deblocking_filter_control_present_flag = (params->lfd != 0 || params->skipLoopFilterOnNonRef) ? 1 : 0;
  // A field picture's lists hold both fields of every reference frame.
  const int active = ClampInt(ref, 1, fieldCoding ? 2 * numRefFrames : numRefFrames);
  pps.num_ref_idx_l0_active_minus1 = active - 1;
  pps.num_ref_idx_l1_active_minus1 = active - 1;
  pps.transform_8x8_mode_flag = params->transform_8x8_mode_flag;
  // Video chat: a picture of equal sub-pictures stacked vertically keeps
  // its deblocking per slice (the slices at sub-picture tops switch it off
  // across their edge). Field pictures are never composites.
  core->numSubPictures = 1;
  if (params->usage == kUsageVenku && !fieldCoding) {
    const CompositeLayout layout = FindCompositeLayout(width16, height16);
    core->composite = layout.composite;
    core->mbsPerSubPicture = layout.mbsPerSubPicture;
    core->subPictureWidth = layout.subPictureWidth;
    core->subPictureHeight = layout.subPictureHeight;
    core->numSubPictures = layout.numSubPictures;
    // Without this flag the slice headers carry no deblocking fields, and the slices at
    // sub-picture tops could not switch the filter off across their edge.
    if (core->composite) pps.deblocking_filter_control_present_flag = 1;
  }
  InitSliceFeedback(&core->sliceFeedback, params);

  core->adaptiveQuant = params->modMbQp;
  core->iQp = ClampInt(params->iq, 0, 51);
  core->pQp = ClampInt(params->pq, 0, 51);
  core->bQp = ClampInt(params->bq, 0, 51);
  core->encThreading = params->encThreading;
  core->refLumaSadForQpAdjustment = params->refLumaSadForQpAdjustment;
  core->dhbfQpMod = params->dhbfQpMod;
  core->intraDecision = params->intraDecision;
  core->interDecision = params->interDecision;
  core->precompMotion = params->precompMotion > 0 ? 1 : 0;
  core->mvRange = ClampInt(params->mvRange, 1, 2047);
  core->mvRangeRefinement = params->mvRangeRefinement;
  core->mvRangeMax = params->mvRangeMax;
  core->threads = uint32_t(threads < 1 ? 1 : threads);

  core->threadPool = ThreadPoolNew(int(core->threads));
  if (!core->threadPool) return fail(kMemFullErr);
  status = CreateFasterMotionStore(core->fasterSP != 0, core->widthInMbs * core->heightInMbs, &core->fasterStore);
  if (status != kNoErr) return fail(status);
  status = EncoderSliceContextPool::Create(&core->sliceContextPool, int(core->threads), core, params);
  if (status != kNoErr) return fail(status);

  status = CompBufMgtInit(&sps, params->numBframes, &core->bufMgt);
  if (status != kNoErr) return fail(status);

  // Counts the frames that can be in use at once. A look-ahead of 10, no look-behind, 2 reference
  // frames, 2 B frames, no pipe depth and 4 threads give 10 + 0 + 2 + 4 + 1 + 3 = 20. A nonzero
  // pipe depth takes the place of the thread count in the last term.
  const uint32_t frames = uint32_t(params->precompLookAhead) + uint32_t(params->precompExtraLookBehind) +
                          uint32_t(numRefFrames) + 2 * uint32_t(params->numBframes) + 1 +
                          (params->precompPipeDepth ? uint32_t(params->precompPipeDepth) - 1 : core->threads - 1);
  status = FramePoolInit(&core->framePool, frames > kFramePoolMaxFrames ? kFramePoolMaxFrames : frames,
                         uint32_t(params->width), uint32_t(params->height), kStructure_Encoder, core->threads, 0,
                         &core->blockPool);
  // The pool's status 1 is turned into the memory error that callers of CompNew know; other codes
  // pass through unchanged.
  if (status != kNoErr) return fail(status == 1 ? kMemFullErr : status);
  // Field coding: the pictures are fields, two per source frame.
  const uint32_t pictureRows = fieldCoding ? uint32_t(params->height) / 2 : uint32_t(params->height);
  if (fieldCoding) {
    // Each source frame yields two field pictures, so this pool holds twice as many, under the
    // same upper limit.
    status = FramePoolInit(&core->fieldPool, 2 * frames > kFramePoolMaxFrames ? kFramePoolMaxFrames : 2 * frames,
                           uint32_t(params->width), pictureRows, kStructure_Encoder, core->threads, 0, &core->blockPool);
    if (status != kNoErr) return fail(status == 1 ? kMemFullErr : status);
  }
  status = FrameNew(&core->sourceCopy, uint32_t(params->width), pictureRows, kStructure_Encoder, 1, &core->blockPool);
  if (status != kNoErr) return fail(status);
  core->calPSNR = params->calPSNR;

  core->lfi = static_cast<LoopFilterInfo *>(AlignedCalloc16(sizeof(LoopFilterInfo)));
  if (!core->lfi) return fail(kMemFullErr);
  status = LoopFilter_Init(core->lfi, core->widthInMbs, core->heightInMbs);
  if (status != kNoErr) return fail(status);
  core->mbClassMap = MbClassMapNew(int32_t(core->widthInMbs), int32_t(core->heightInMbs));
  if (!core->mbClassMap) return fail(kMemFullErr);

  // 99 lies outside the QP range 0..51, so neither value can equal the QP of a coded picture.
  core->lastBQp = core->lastPQp = 99;
  core->lastIQp = 0;
  // Rate control is given the height of the whole coded frame, both fields together, unlike the
  // loop filter and the class map, which work on one picture.
  status = RcCoreInit(&core->rateControl, params, width16, height16);
  if (status != kNoErr) return fail(status);
  status = RcDpbInit(core, params);
  if (status != kNoErr) return fail(status);
  // Slice payloads of one picture: every slice buffer's worth.
  core->pictureCapacity = (SliceBufferBytesFor(totalMbs) + 64 * core->numSlices) * (fieldCoding ? 2 : 1);
  // totalMbs covers a single field, which is why the capacity is doubled for field coding: the
  // buffer takes both fields of a frame.
  core->pictureData = static_cast<uint8_t *>(AlignedAlloc16(core->pictureCapacity));
  if (!core->pictureData) return fail(kMemFullErr);
  return kNoErr;
}

// Accepts null and a core that CompNew left half built. The block pool must outlive the frame
// pools and the source copy, which were created on it, so it is freed after them, and the core's
// own memory goes last.
void CompDispose(EncoderCore *core) {
  if (!core) return;
  RcCoreDispose(&core->rateControl);
  RcDpbDispose(core);
  FramePoolDispose(&core->framePool);
  FramePoolDispose(&core->fieldPool);
  FrameDispose(core->sourceCopy);
  if (core->lfi) {
    LoopFilter_Dispose(core->lfi);
    AlignedFree16(core->lfi);
  }
  MbClassMapDispose(core->mbClassMap);
  if (core->threadPool) ThreadPoolDispose(core->threadPool);
  FreeSliceJobs(&core->sliceJobs);
  EncoderSliceContextPool::Dispose(&core->sliceContextPool, core);
  DisposeFasterMotionStore(&core->fasterStore);
  BufMgtDispose(&core->bufMgt);
  JvtFree(core->sliceRefreshPositions);
  JvtFree(core->sliceWords);
  AlignedFree16(core->pictureData);
  BlockPoolFree(&core->blockPool);
  AlignedFree16(core);
}

namespace {

// Runs one writer function over the caller's buffer. On entry bytes holds the capacity, on success
// the size written; after a failure it keeps the capacity, and the buffer may hold a partial unit.
int WriteUnit(uint8_t *buffer, uint32_t *bytes, int (*write)(EncoderCore *, BitWriter *), EncoderCore *core) {
  if (!core || !buffer || !bytes || *bytes == 0) return kParamErr;
  BitWriter w;
  BitWriter::Init(buffer, *bytes, &w);
  const int status = write(core, &w);
  if (status != kNoErr) return status;
  // The writer records running out of room in this flag rather than in the status, so a kNoErr
  // from the write alone does not prove that the unit fitted.
  if (w.overflow) return kParamErr;
  *bytes = uint32_t(BitWriterBytesWritten(&w));
  return kNoErr;
}

}  // namespace

// A profile or level of 0 keeps what the record already holds, so defaults must be set before the
// call. The constraint flags have no such rule and are replaced every time. The level is looked up
// with the profile just chosen, as its coding depends on both.
void TakeProfileAndLevel(const jvtLibParams *params, SeqParamSet *sps) {
  if (params->profile_idc) sps->profile_idc = params->profile_idc;
  const JVTLibProfileLevel &pl = params->profileLevel;
  const SpsLevelSyntax level = SpsLevelOfProfile(uint32_t(sps->profile_idc), pl);
  if (level.level_idc) sps->level_idc = level.level_idc;
  sps->constraint_set0_flag = pl.constraint_set0_flag;
  sps->constraint_set1_flag = pl.constraint_set1_flag;
  sps->constraint_set2_flag = pl.constraint_set2_flag;
  sps->constraint_set3_flag = level.constraint_set3_flag;
}

int CompWriteSPS(EncoderCore *core, uint8_t *buffer, uint32_t *bytes) {
  return WriteUnit(buffer, bytes, [](EncoderCore *c, BitWriter *w) { return WriteParamSetSPS(&c->sps, w); }, core);
}

int CompWriteSPSAndExtension(EncoderCore *core, uint8_t *spsBuffer, uint32_t *spsBytes, uint8_t *extBuffer,
                             uint32_t *extBytes) {
  // If the extension fails after this succeeded, spsBytes already holds the written size and the
  // first buffer is complete.
  const int status = CompWriteSPS(core, spsBuffer, spsBytes);
  if (status != kNoErr) return status;
  return WriteUnit(extBuffer, extBytes,
                   [](EncoderCore *c, BitWriter *w) { return WriteParamSetSPSExtension(&c->sps, w); }, core);
}

// The profile is passed along because the 8x8 transform flag and the second chroma offset exist
// only in the High profile form of this syntax.
int CompWritePPS(EncoderCore *core, uint8_t *buffer, uint32_t *bytes) {
  return WriteUnit(
      buffer, bytes,
      [](EncoderCore *c, BitWriter *w) { return WriteParamSetPPS(&c->pps, 1, c->sps.profile_idc, w); }, core);
}

int CompWriteBufferingPeriodSEI(EncoderCore *core, uint8_t *buffer, uint32_t *bytes, int32_t initialCpbRemovalDelay,
                                int32_t initialCpbRemovalDelayOffset) {
  if (!core || !buffer || !bytes || *bytes == 0) return kParamErr;
  // One negative value resets both, so a delay is never paired with an offset that belongs to
  // another.
  if (initialCpbRemovalDelay < 0 || initialCpbRemovalDelayOffset < 0) initialCpbRemovalDelay = initialCpbRemovalDelayOffset = 0;
  BufferingPeriodSEIRecord &r = core->bufferingPeriod;
  r.initial_cpb_removal_delay[0] = uint32_t(initialCpbRemovalDelay);
  r.initial_cpb_removal_delay_offset[0] = uint32_t(initialCpbRemovalDelayOffset);
  uint32_t size = 0;
  BitWriter w;
  BitWriter::Init(buffer, *bytes, &w);
  // The message is written twice because its size field comes before the payload: this pass finds
  // the size, and the next starts again at the beginning of the buffer with the size known.
  int status = WriteBufferingPeriodSEI(&r, &w, &size);
  if (status != kNoErr) return status;
  BitWriter::Init(buffer, *bytes, &w);
  status = WriteBufferingPeriodSEI(&r, &w, &size);
  if (status != kNoErr) return status;
  if (w.overflow) return kParamErr;
  *bytes = uint32_t(BitWriterBytesWritten(&w));
  return kNoErr;
}

// A null frame counts as nothing to do and succeeds even without a core. With field coding the
// frame is queued as a pair of fields from the field pool, otherwise as it is.
int CompAddFrameForOrdering(EncoderCore *core, Frame *frame) {
  if (!frame) return kNoErr;
  if (!core) return kParamErr;
  if (core->fieldCoding)
    return PushFieldPairForOrdering(&core->sps, frame, &core->fieldPool, &core->bufMgt, core->fieldCoding == 2);
  return PushFrameForOrdering(&core->sps, frame, &core->framePool, &core->bufMgt);
}

// The field pool is created only with field coding, so this choice must stay the same as the one
// in CompAddFrameForOrdering.
FramePool *CodedPicturePool(EncoderCore *core) { return core->fieldCoding ? &core->fieldPool : &core->framePool; }
