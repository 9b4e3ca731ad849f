/*
 * Builds a three-picture H.264 byte stream field by field and reads it back with two decoders. A
 * Unit holds one NAL unit: its constructor writes the header byte, further fields go through its
 * BitWriter, and AppendTo wraps the finished bytes onto the stream. The optional fields and field
 * widths of a slice header follow from what the SPS and PPS declare, so a change in one needs the
 * matching change in the other. The random helpers choose macroblock types and prediction syntax
 * that stay decodable beside the given neighbours.
 */
#include "tests/encoder/support/hand_made_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "codec/mb/mb_types.h"
#include "codec/syntax/nal_units.h"

namespace handmade {

// The header byte is the reference importance above a five-bit type: (3 << 5) | 7 gives 0x67 for
// the SPS.
Unit::Unit(uint32_t nal_ref_idc, uint32_t nal_unit_type) {
  BitWriter::Init(bytes.data(), bytes.size(), &w);
  PutBits(&w, (nal_ref_idc << 5) | nal_unit_type, 8);
}

void Unit::AppendTo(std::vector<uint8_t> *stream) {
  std::vector<uint8_t> out(MaxNALUWrittenSize(uint32_t(BitWriterBytesWritten(&w))));
  const int32_t n =
      WriteNALUWithStartCode(bytes.data(), uint32_t(BitWriterBytesWritten(&w)), out.data(), uint32_t(out.size()));
  // A failed assertion returns from this function only, so the stream stays as it was and the
  // caller runs on.
  ASSERT_GT(n, 0);
  stream->insert(stream->end(), out.begin(), out.begin() + n);
}

void WriteSps(std::vector<uint8_t> *stream, const StreamKind &kind) {
  Unit u(3, 7);
  PutBits(&u.w, kind.high ? 100 : 77, 8);
  PutBits(&u.w, 0, 8);   // constraint flags, reserved bits
  PutBits(&u.w, 30, 8);  // level 3
  WriteUE(&u.w, 0);      // seq_parameter_set_id
  // Only the High profile has these fields; in a Main SPS a decoder would take them for the ones
  // that follow.
  if (kind.high) {
    WriteUE(&u.w, 1);     // chroma_format_idc
    WriteUE(&u.w, 0);     // bit_depth_luma_minus8
    WriteUE(&u.w, 0);     // bit_depth_chroma_minus8
    PutBits(&u.w, 0, 2);  // qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag
  }
  // 0 here and for the POC below means 4-bit fields, the width the slice headers use for frame_num
  // and poc.
  WriteUE(&u.w, 0);      // log2_max_frame_num_minus4
  WriteUE(&u.w, 0);      // pic_order_cnt_type
  WriteUE(&u.w, 0);      // log2_max_pic_order_cnt_lsb_minus4
  WriteUE(&u.w, 2);      // max_num_ref_frames
  PutBits(&u.w, 0, 1);   // gaps_in_frame_num_value_allowed_flag
  WriteUE(&u.w, kind.widthMbs - 1);
  WriteUE(&u.w, kind.heightMbs - 1);
  PutBits(&u.w, 1, 1);  // frame_mbs_only_flag
  PutBits(&u.w, 1, 1);  // direct_8x8_inference_flag
  PutBits(&u.w, 0, 1);  // frame_cropping_flag
  PutBits(&u.w, 0, 1);  // vui_parameters_present_flag
  WriteTrailingBits(&u.w);
  u.AppendTo(stream);
}

void WritePps(std::vector<uint8_t> *stream, const StreamKind &kind) {
  Unit u(3, 8);
  WriteUE(&u.w, 0);     // pic_parameter_set_id
  WriteUE(&u.w, 0);     // seq_parameter_set_id
  PutBits(&u.w, kind.cabac ? 1 : 0, 1);  // entropy_coding_mode_flag
  PutBits(&u.w, 0, 1);  // bottom_field_pic_order_in_frame_present_flag
  WriteUE(&u.w, 0);     // num_slice_groups_minus1
  WriteUE(&u.w, 0);     // num_ref_idx_l0_default_active_minus1
  WriteUE(&u.w, 0);     // num_ref_idx_l1_default_active_minus1
  PutBits(&u.w, 0, 3);  // weighted_pred_flag, weighted_bipred_idc
  // Slice headers send a QP delta of 0, so the whole QP is set here: sliceQp 30 is written as 4.
  WriteSE(&u.w, kind.sliceQp - 26);
  WriteSE(&u.w, 0);     // pic_init_qs_minus26
  WriteSE(&u.w, 0);     // chroma_qp_index_offset
  // With this flag set, a slice header must carry disable_deblocking_filter_idc.
  PutBits(&u.w, 1, 1);  // deblocking_filter_control_present_flag
  PutBits(&u.w, 0, 2);  // constrained_intra_pred_flag, redundant_pic_cnt_present_flag
  if (kind.high) {
    PutBits(&u.w, 1, 1);  // transform_8x8_mode_flag
    PutBits(&u.w, 0, 1);  // pic_scaling_matrix_present_flag
    WriteSE(&u.w, 0);     // second_chroma_qp_index_offset
  }
  WriteTrailingBits(&u.w);
  u.AppendTo(stream);
}

std::vector<uint8_t> MakeThreePictureStream(const StreamKind &kind, const SliceDataWriter &writeSliceData) {
  std::vector<uint8_t> stream;
  WriteSps(&stream, kind);
  WritePps(&stream, kind);
  // Pictures in coding order: B comes last because it predicts from both others, although POC 2
  // displays it between them. Slice types from 5 up say that the whole picture has that type: 7 is
  // I, 5 is P, 6 is B. The B picture's frame_num is one past that of the P reference.
  const struct {
    uint32_t nal_ref_idc, nal_unit_type, slice_type, frame_num, poc;
  } pictures[] = {{3, 5, 7, 0, 0}, {2, 1, 5, 1, 4}, {0, 1, 6, 2, 2}};
  for (const auto &pic : pictures) {
    Unit u(pic.nal_ref_idc, pic.nal_unit_type);
    WriteUE(&u.w, 0);  // first_mb_in_slice
    WriteUE(&u.w, pic.slice_type);
    WriteUE(&u.w, 0);  // pic_parameter_set_id
    PutBits(&u.w, pic.frame_num, 4);
    if (pic.nal_unit_type == 5) WriteUE(&u.w, 0);  // idr_pic_id
    PutBits(&u.w, pic.poc, 4);
    if (IsBSliceType(pic.slice_type)) PutBits(&u.w, 1, 1);  // direct_spatial_mv_pred_flag
    if (!IsISliceType(pic.slice_type)) {
      PutBits(&u.w, 0, 1);                                    // num_ref_idx_active_override_flag
      PutBits(&u.w, 0, 1);                                    // ref_pic_list_modification_flag_l0
      if (IsBSliceType(pic.slice_type)) PutBits(&u.w, 0, 1);  // ..._l1
    }
    // A non-reference picture has no marking syntax, so the B header goes without it.
    if (pic.nal_ref_idc) {
      if (pic.nal_unit_type == 5)
        PutBits(&u.w, 0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
      else
        PutBits(&u.w, 0, 1);  // adaptive_ref_pic_marking_mode_flag
    }
    if (kind.cabac && !IsISliceType(pic.slice_type)) WriteUE(&u.w, 0);  // cabac_init_idc
    WriteSE(&u.w, 0);                                                   // slice_qp_delta
    // The value 1 turns deblocking off, and no filter offsets follow it.
    WriteUE(&u.w, 1);                                                   // disable_deblocking_filter_idc
    writeSliceData(pic.slice_type, &u);
    u.AppendTo(&stream);
  }
  return stream;
}

std::vector<uint8_t> DecodeWithLibrary(const std::vector<uint8_t> &stream, DecodeResult *result) {
  std::vector<uint8_t> out;
  *result = DecodeStream(stream.data(), stream.size(), DecodeOptions{},
                         [&](const uint8_t *i420, size_t size, uint32_t, uint32_t) {
                           out.insert(out.end(), i420, i420 + size);
                         });
  return out;
}

std::vector<uint8_t> DecodeWithFfmpeg(const std::vector<uint8_t> &stream, const std::string &dir,
                                      std::string *errors) {
  // The file names are fixed, so runs at the same time need different folders.
  const std::string path = dir + "/stream.264", errPath = dir + "/err.txt";
  std::vector<uint8_t> out;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return out;
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  // The pipe carries the pictures from standard output, so messages go to a file, read after
  // pclose has waited for ffmpeg to end.
  const std::string command = "ffmpeg -nostdin -v error -i " + path + " -f rawvideo -pix_fmt yuv420p - 2>" + errPath;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.insert(out.end(), buf, buf + n);
  if (pclose(p) != 0) errors->append("ffmpeg failed\n");
  if (FILE *e = std::fopen(errPath.c_str(), "r")) {
    while ((n = std::fread(buf, 1, sizeof(buf), e)) > 0) errors->append(reinterpret_cast<char *>(buf), n);
    std::fclose(e);
  }
  std::remove(path.c_str());
  std::remove(errPath.c_str());
  return out;
}

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

uint32_t RandomMbType(std::mt19937 &rng, uint32_t slice_type, bool top, bool left, uint32_t nxnOneIn, MbHeader *h) {
  const bool isI = IsISliceType(slice_type), isB = IsBSliceType(slice_type);
  const bool intra = isI || rng() % 3 == 0;
  // 0..47 covers chroma 0..2 times 16 plus luma 0..15.
  uint32_t cbp = uint32_t(rng() % 48);
  if (intra) {
    h->mb_type_table = kMBType_I;
    if (rng() % nxnOneIn == 0) {
      h->mb_type = kMBTypeIndex_I_NxN;
    } else {
      uint32_t mode;
      // Mode 2, DC, needs no neighbour, so the loop can end even for the first macroblock.
      do mode = rng() % 4;
      while ((mode == 0 && !top) || (mode == 1 && !left) || (mode == 3 && !(top && left)));
      // Intra16x16 codes luma as all or nothing, and its mb_type carries the pattern: mode 2 with
      // chroma 1 and luma 15 gives 1 + 2 + 4 + 12 = 19.
      cbp = (rng() % 3) * 16 + (rng() & 1) * 15;
      h->mb_type = uint8_t(1 + mode + 4 * (cbp >> 4) + ((cbp & 15) ? 12 : 0));
    }
  } else if (isB) {
    h->mb_type_table = kMBType_B;
    // 0..22 are the inter types, the last being B_8x8.
    h->mb_type = uint8_t(rng() % 23);
  } else {
    h->mb_type_table = kMBType_P_SP;
    h->mb_type = uint8_t(rng() % 5);
  }
  // Only types split into 8x8 parts get sub types; for the others sub_mb_type keeps its old
  // values.
  const bool subMb = (h->mb_type_table == kMBType_P_SP && h->mb_type >= 3) ||
                     (h->mb_type_table == kMBType_B && h->mb_type == kMBTypeIndex_B_8x8);
  if (subMb)
    for (uint32_t &t : h->sub_mb_type) t = uint32_t(rng() % (isB ? 13 : 4));
  return cbp;
}

void RandomPredictionSyntax(std::mt19937 &rng, bool intra, bool top, bool left, MbPredInfo *p) {
  if (intra) {
    // Predicted modes are always allowed where they are predicted.
    for (uint8_t &f : p->prev_intra4x4_pred_mode_flag) f = 1;
    for (uint8_t &f : p->prev_intra8x8_pred_mode_flag) f = 1;
    uint32_t chroma;
    // Chroma numbers its modes differently from Intra16x16: 0 is DC, allowed everywhere, 1
    // horizontal and 2 vertical.
    do chroma = rng() % 4;
    while ((chroma == 1 && !left) || (chroma == 2 && !top) || (chroma == 3 && !(top && left)));
    p->intra_chroma_pred_mode = uint8_t(chroma);
    return;
  }
  for (MbPartEntry &e : p->interMbParts.uu)
    for (int k = 0; k < 2; ++k) {
      // The cast precedes the subtraction because rng() is unsigned; the result is -4..4, at most
      // one luma sample in quarter-sample units.
      e.mvL0[k] = int16_t(int(rng() % 9) - 4);
      e.mvL1[k] = int16_t(int(rng() % 9) - 4);
    }
}

}  // namespace handmade
