/*
 * Builds small H.264 parameter sets field by field and wraps them in an 'avcC' record. Each unit
 * function starts a UnitWriter with its NAL header byte, writes the syntax elements in order and
 * ends with Finish; MakeAvcC passes the results to the record builder. The fields carry no
 * markers, so adding, dropping or resizing one shifts the meaning of all bits after it.
 */
#include "tests/component/support/deco_param_sets.h"

#include "codec/syntax/bit_writer.h"
#include "component/avcc_record.h"

namespace {

// The bit writer works directly in the vector's storage, so the vector must not grow while
// writing; 512 bytes is the limit for a unit.
struct UnitWriter {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0);
  BitWriter w{};
  explicit UnitWriter(uint32_t header) {
    BitWriter::Init(bytes.data(), bytes.size(), &w);
    PutBits(&w, header, 8);
  }
  std::vector<uint8_t> Finish() {
    // The trailing bits complete the last byte and must come before the size is read.
    WriteTrailingBits(&w);
    bytes.resize(BitWriterBytesWritten(&w));
    return bytes;
  }
};

}  // namespace

std::vector<uint8_t> SpsUnit(const SpsShape &s) {
  UnitWriter u(0x67);
  // With profile 66 no chroma format or bit depth fields follow the set's id; a High profile value
  // would require them.
  PutBits(&u.w, 66, 8);  // profile_idc
  PutBits(&u.w, 0, 8);   // constraint flags
  PutBits(&u.w, 40, 8);  // level_idc
  WriteUE(&u.w, 0);      // seq_parameter_set_id
  WriteUE(&u.w, 0);      // log2_max_frame_num_minus4
  // Type 2 needs no further order count fields, unlike types 0 and 1.
  WriteUE(&u.w, 2);      // pic_order_cnt_type
  WriteUE(&u.w, 1);      // max_num_ref_frames
  PutBits(&u.w, 0, 1);   // gaps_in_frame_num_value_allowed_flag
  // Sizes are stored less one, so both must be at least 1: a width of 176 is 11 macroblocks,
  // written as 10. Without frameMbsOnly a map unit covers 32 lines instead of 16.
  WriteUE(&u.w, s.widthMbs - 1);
  WriteUE(&u.w, s.heightMapUnits - 1);
  PutBits(&u.w, s.frameMbsOnly ? 1 : 0, 1);
  if (!s.frameMbsOnly) PutBits(&u.w, 0, 1);  // mb_adaptive_frame_field_flag
  PutBits(&u.w, 1, 1);                       // direct_8x8_inference_flag
  // A crop unit is 2 columns or 2 lines, or 4 lines without frameMbsOnly: cropBottom 4 cuts 1088
  // lines to 1080 in the frame-only case.
  const bool crop = s.cropLeft || s.cropRight || s.cropTop || s.cropBottom;
  PutBits(&u.w, crop ? 1 : 0, 1);
  if (crop) {
    WriteUE(&u.w, s.cropLeft);
    WriteUE(&u.w, s.cropRight);
    WriteUE(&u.w, s.cropTop);
    WriteUE(&u.w, s.cropBottom);
  }
  // Full range alone also brings in the VUI, since its flag has no other place.
  const bool vui = s.aspectRatioIdc != 0 || s.colour || s.fullRange;
  PutBits(&u.w, vui ? 1 : 0, 1);
  if (vui) {
    PutBits(&u.w, s.aspectRatioIdc != 0 ? 1 : 0, 1);
    if (s.aspectRatioIdc != 0) {
      PutBits(&u.w, s.aspectRatioIdc, 8);
      // 255 announces an explicit ratio: two 16-bit numbers, written here in one call with the
      // width in the upper half.
      if (s.aspectRatioIdc == 255) PutBits(&u.w, (4u << 16) | 3u, 32);  // sar 4:3
    }
    PutBits(&u.w, 0, 1);  // overscan_info_present_flag
    PutBits(&u.w, 1, 1);  // video_signal_type_present_flag
    PutBits(&u.w, 5, 3);  // video_format
    PutBits(&u.w, s.fullRange ? 1 : 0, 1);
    PutBits(&u.w, s.colour ? 1 : 0, 1);
    if (s.colour) {
      PutBits(&u.w, s.primaries, 8);
      PutBits(&u.w, s.transfer, 8);
      PutBits(&u.w, s.matrix, 8);
    }
    PutBits(&u.w, 0, 5);  // chroma_loc, timing, NAL HRD, VCL HRD, pic_struct present flags
    PutBits(&u.w, 0, 1);  // bitstream_restriction_flag
  }
  return u.Finish();
}

std::vector<uint8_t> PpsUnit() {
  UnitWriter u(0x68);
  WriteUE(&u.w, 0);     // pic_parameter_set_id
  WriteUE(&u.w, 0);     // seq_parameter_set_id
  PutBits(&u.w, 0, 2);  // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
  WriteUE(&u.w, 0);     // num_slice_groups_minus1
  WriteUE(&u.w, 0);     // num_ref_idx_l0_default_active_minus1
  WriteUE(&u.w, 0);     // num_ref_idx_l1_default_active_minus1
  PutBits(&u.w, 0, 3);  // weighted_pred_flag, weighted_bipred_idc
  WriteSE(&u.w, 0);     // pic_init_qp_minus26
  WriteSE(&u.w, 0);     // pic_init_qs_minus26
  WriteSE(&u.w, 0);     // chroma_qp_index_offset
  PutBits(&u.w, 1, 1);  // deblocking_filter_control_present_flag
  PutBits(&u.w, 0, 2);  // constrained_intra_pred_flag, redundant_pic_cnt_present_flag
  return u.Finish();
}

std::vector<uint8_t> SpsExtensionUnit() {
  UnitWriter u(0x6D);
  WriteUE(&u.w, 0);       // seq_parameter_set_id
  WriteUE(&u.w, 1);       // aux_format_idc
  WriteUE(&u.w, 0);       // bit_depth_aux_minus8
  PutBits(&u.w, 0, 1);    // alpha_incr_flag
  // The alpha values take one bit more than the alpha depth, so 9 bits for 8-bit alpha.
  PutBits(&u.w, 255, 9);  // alpha_opaque_value
  PutBits(&u.w, 0, 9);    // alpha_transparent_value
  PutBits(&u.w, 0, 1);    // additional_extension_flag
  return u.Finish();
}

std::vector<uint8_t> MakeAvcC(const SpsShape &shape, bool alpha) {
  const std::vector<uint8_t> sps = SpsUnit(shape), pps = PpsUnit(), ext = SpsExtensionUnit();
  std::vector<uint8_t> record(kAvcCMaxWrittenSize);
  uint32_t length = 0;
  const int status =
      alpha ? BuildAvcCRecordWithAlpha(kAvcCInput_BareUnit, sps.data(), uint16_t(sps.size()), ext.data(),
                                       uint16_t(ext.size()), pps.data(), uint16_t(pps.size()), 5, record.data(),
                                       uint32_t(record.size()), &length)
            : BuildAvcCRecord(kAvcCInput_BareUnit, sps.data(), uint16_t(sps.size()), pps.data(), uint16_t(pps.size()),
                              5, record.data(), uint32_t(record.size()), &length);
  // A failed build gives an empty vector.
  record.resize(status == 0 ? length : 0);
  return record;
}
