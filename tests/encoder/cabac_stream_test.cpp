// Whole CABAC slices written by the writers: an I, a P and a B picture of
// random macroblocks of every kind, in Main profile and in High profile with
// the 8x8 transform. With every residual block coded empty the pictures stay
// flat grey, which the library's decoder must show; with random levels
// ffmpeg must decode without an error to the same pictures as the library.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/core/status.h"
#include "codec/encoder/cabac_writer.h"
#include "codec/mb/mb_types.h"
#include "codec/mb/neighbours.h"
#include "codec/syntax/nal_units.h"
#include "tools/h264dec/decode_session.h"

namespace {

constexpr uint32_t kWidthMbs = 11, kHeightMbs = 9;
constexpr uint32_t kMbs = kWidthMbs * kHeightMbs;
constexpr int kSliceQp = 28;

// One RBSP in a bit writer, with its NAL header byte.
struct Unit {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 18, 0);
  BitWriter w{};
  Unit(uint32_t nal_ref_idc, uint32_t nal_unit_type) {
    BitWriter::Init(bytes.data(), bytes.size(), &w);
    PutBits(&w, (nal_ref_idc << 5) | nal_unit_type, 8);
  }
  void AppendTo(std::vector<uint8_t> *stream) {
    std::vector<uint8_t> out(MaxNALUWrittenSize(uint32_t(BitWriterBytesWritten(&w))));
    const int32_t n = WriteNALUWithStartCode(bytes.data(), uint32_t(BitWriterBytesWritten(&w)), out.data(),
                                             uint32_t(out.size()));
    ASSERT_GT(n, 0);
    stream->insert(stream->end(), out.begin(), out.begin() + n);
  }
};

// What a stream carries: Main profile with empty residual blocks, or High
// profile with the 8x8 transform and random levels.
struct StreamKind {
  bool high;
  bool levels;
};

void WriteSps(std::vector<uint8_t> *stream, const StreamKind &kind) {
  Unit u(3, 7);
  PutBits(&u.w, kind.high ? 100 : 77, 8);
  PutBits(&u.w, 0, 8);   // constraint flags, reserved bits
  PutBits(&u.w, 30, 8);  // level 3
  WriteUE(&u.w, 0);      // seq_parameter_set_id
  if (kind.high) {
    WriteUE(&u.w, 1);     // chroma_format_idc
    WriteUE(&u.w, 0);     // bit_depth_luma_minus8
    WriteUE(&u.w, 0);     // bit_depth_chroma_minus8
    PutBits(&u.w, 0, 2);  // qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag
  }
  WriteUE(&u.w, 0);      // log2_max_frame_num_minus4
  WriteUE(&u.w, 0);      // pic_order_cnt_type
  WriteUE(&u.w, 0);      // log2_max_pic_order_cnt_lsb_minus4
  WriteUE(&u.w, 2);      // max_num_ref_frames
  PutBits(&u.w, 0, 1);   // gaps_in_frame_num_value_allowed_flag
  WriteUE(&u.w, kWidthMbs - 1);
  WriteUE(&u.w, kHeightMbs - 1);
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
  PutBits(&u.w, 1, 1);  // entropy_coding_mode_flag
  PutBits(&u.w, 0, 1);  // bottom_field_pic_order_in_frame_present_flag
  WriteUE(&u.w, 0);     // num_slice_groups_minus1
  WriteUE(&u.w, 0);     // num_ref_idx_l0_default_active_minus1
  WriteUE(&u.w, 0);     // num_ref_idx_l1_default_active_minus1
  PutBits(&u.w, 0, 3);  // weighted_pred_flag, weighted_bipred_idc
  WriteSE(&u.w, kSliceQp - 26);
  WriteSE(&u.w, 0);     // pic_init_qs_minus26
  WriteSE(&u.w, 0);     // chroma_qp_index_offset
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

// The records a slice keeps per macroblock.
struct MbState {
  CABACSEInfo info{};
  MbPartEntry parts[16]{};
};

// Writes the slice data of one picture of random macroblocks.
// Sparse small levels, now and then one with an escape; the sums stay well
// inside 16 bits at the QPs of the walk.
void RandomLevels(std::mt19937 &rng, int16_t *levels, uint32_t n, uint32_t stride = 0) {
  for (uint32_t i = 0; i < n; ++i) {
    int16_t v = 0;
    const uint32_t r = rng() % 16;
    if (r < 3) v = int16_t(1 + rng() % 3);
    if (r == 3 && rng() % 4 == 0) v = int16_t(14 + rng() % 6);
    if (v && (rng() & 1)) v = int16_t(-v);
    levels[stride ? (i / 8) * stride + i % 8 : i] = v;
  }
}

void WriteSliceData(std::mt19937 &rng, uint32_t sliceType, const StreamKind &kind, Unit *u) {
  CabacEncoder enc{};
  CabacEncoderInit(&enc, &u->w);
  InitCabacEncoderContexts(&enc, sliceType, 0, kSliceQp);
  std::vector<MbState> mbs(kMbs);
  int qp = kSliceQp;
  const CABACSEInfo *previous = nullptr;
  for (uint32_t addr = 0; addr < kMbs; ++addr) {
    const uint32_t x = addr % kWidthMbs, y = addr / kWidthMbs;
    MbState &m = mbs[addr];
    ResetCabacSEInfo(&m.info);
    m.info.mbPartsEnc = m.parts;
    CABACSEInfo *set[3] = {x ? &mbs[addr - 1].info : nullptr, y ? &mbs[addr - kWidthMbs].info : nullptr, &m.info};
    if (addr) EndOfSliceFlag_AE_Push(&enc, 0);

    const bool isI = IsISliceType(sliceType), isB = IsBSliceType(sliceType);
    if (!isI && rng() % 6 == 0) {
      MbSkipFlag_AE_Push(&enc, set, sliceType, 1);
      MbHeader h{};
      MbPredInfo p{};
      h.mb_type_table = isB ? kMBType_B_Skip : kMBType_P_Skip;
      ASSERT_EQ(SetPredInfo(1, 1, &h, &p), kNoErr);
      m.info.mb_type_table = h.mb_type_table;
      m.info.mb_type = 0;
      m.info.numMbPart = uint8_t(p.numMbPart);
      m.parts[0].u.map4x4ToPartIdx = p.interMbParts.uu[0].u.map4x4ToPartIdx;
      m.info.mb_qp_delta = 0;
      previous = &m.info;
      continue;
    }
    if (!isI) MbSkipFlag_AE_Push(&enc, set, sliceType, 0);

    // The macroblock type: intra in every slice, inter in P and B.
    MbHeader h{};
    MbPredInfo p{};
    const bool intra = isI || rng() % 3 == 0;
    uint32_t cbp = uint32_t(rng() % 48);
    const bool top = y > 0, left = x > 0, topLeft = top && left;
    if (intra) {
      h.mb_type_table = kMBType_I;
      if (rng() % 4 == 0) {
        h.mb_type = kMBTypeIndex_I_NxN;
      } else {
        // Intra16x16 with a prediction mode its neighbours allow; a flat
        // picture predicts grey whatever the mode.
        uint32_t mode;
        do mode = rng() % 4;
        while ((mode == 0 && !top) || (mode == 1 && !left) || (mode == 3 && !topLeft));
        cbp = (rng() % 3) * 16 + (rng() & 1) * 15;
        h.mb_type = uint8_t(1 + mode + 4 * (cbp >> 4) + ((cbp & 15) ? 12 : 0));
      }
    } else if (isB) {
      h.mb_type_table = kMBType_B;
      h.mb_type = uint8_t(rng() % 23);
    } else {
      h.mb_type_table = kMBType_P_SP;
      h.mb_type = uint8_t(rng() % 5);
    }
    const bool subMb = (h.mb_type_table == kMBType_P_SP && h.mb_type >= 3) ||
                       (h.mb_type_table == kMBType_B && h.mb_type == kMBTypeIndex_B_8x8);
    if (subMb)
      for (uint32_t &t : h.sub_mb_type) t = uint32_t(rng() % (isB ? 13 : 4));
    const bool iNxN = h.mb_type_table == kMBType_I && h.mb_type == kMBTypeIndex_I_NxN;
    h.transform_size_8x8_flag = uint8_t(iNxN && kind.high && (rng() & 1));
    // An 8x8 block of the pattern must carry a level.
    if (h.transform_size_8x8_flag && !kind.levels) cbp &= 0x30;
    ASSERT_EQ(SetPredInfo(1, 1, &h, &p), kNoErr);
    const uint32_t code = h.mb_type_table == kMBType_I ? h.mb_type + (isI ? 0 : isB ? 23 : 5) : h.mb_type;
    m.info.mb_type_table = h.mb_type_table;
    m.info.mb_type = h.mb_type;
    ASSERT_EQ(MbType_AE_Push(&enc, set, sliceType, code), kNoErr);
    m.info.transform_size_8x8_flag = 0;
    if (iNxN && kind.high) TransformSize8x8Flag_AE_Push(&enc, set, h.transform_size_8x8_flag);
    m.info.numMbPart = uint8_t(p.numMbPart);
    for (int i = 0; i < 16; ++i) m.info.partPredMode[i] = p.interMbParts.uu[i].mbPartPredMode;
    m.parts[0].u.map4x4ToPartIdx = p.interMbParts.uu[0].u.map4x4ToPartIdx;

    if (intra) {
      for (uint8_t &f : p.prev_intra4x4_pred_mode_flag) f = 1;
      for (uint8_t &f : p.prev_intra8x8_pred_mode_flag) f = 1;
      uint32_t chroma;
      do chroma = rng() % 4;
      while ((chroma == 1 && !left) || (chroma == 2 && !top) || (chroma == 3 && !topLeft));
      p.intra_chroma_pred_mode = uint8_t(chroma);
    } else {
      // Small differences: the vectors stay near the picture.
      for (MbPartEntry &e : p.interMbParts.uu)
        for (int k = 0; k < 2; ++k) {
          e.mvL0[k] = int16_t(int(rng() % 9) - 4);
          e.mvL1[k] = int16_t(int(rng() % 9) - 4);
        }
    }
    if (subMb) {
      ASSERT_EQ(SubMbType_AE_Push(&enc, sliceType, h.sub_mb_type), kNoErr);
      ASSERT_EQ(SubMbPred_AE_Push(&enc, set, h.mb_type_table, h.mb_type, h.sub_mb_type, h.subMbPredMode,
                                  h.numSubMbPart, 0, 1, &p),
                kNoErr);
    } else {
      ASSERT_EQ(MbPred_AE_Push(&enc, set, 0, 1, &p), kNoErr);
    }
    const bool intra16x16 = p.mbPredMode == kPredMode_Intra_16x16;
    m.info.CodedBlockPatternLuma = uint8_t(cbp & 15);
    m.info.CodedBlockPatternChroma = uint8_t(cbp >> 4);
    if (!intra16x16) CodedBlockPattern_AE_Push(&enc, set, cbp);
    // transform_size_8x8_flag of an inter macroblock: no partition below 8x8.
    bool only8x8 = !intra;
    if (subMb)
      for (uint32_t t : h.sub_mb_type) only8x8 &= isB ? t <= 3 : t == 0;
    if (kind.high && (cbp & 15) && only8x8) TransformSize8x8Flag_AE_Push(&enc, set, kind.levels && (rng() & 1));
    if (cbp == 0 && !intra16x16) {
      m.info.mb_qp_delta = 0;
    } else {
      // A walk of the QP within 12..26.
      int delta = int(rng() % 7) - 3;
      if (qp + delta < 12 || qp + delta > 26) delta = -delta;
      qp += delta;
      ASSERT_EQ(MbQpDelta_AE_Push(&enc, previous, &m.info, delta), kNoErr);
      int16_t levels[kMbCoefLevelsCount] = {};
      if (kind.levels) {
        const uint32_t luma = cbp & 15, chroma = cbp >> 4;
        if (intra16x16) RandomLevels(rng, levels, 16);
        for (uint32_t b8 = 0; b8 < 4; ++b8) {
          if (!((luma >> b8) & 1)) continue;
          if (m.info.transform_size_8x8_flag) {
            int16_t *block = levels + 16 + 16 * 8 * (b8 >> 1) + 8 * (b8 & 1);
            RandomLevels(rng, block, 64, 16);
            block[16 * (rng() % 8) + rng() % 8] = 1;  // an 8x8 block of the pattern carries a level
          } else {
            for (uint32_t k = 0; k < 4; ++k) {
              int16_t *block = levels + 16 + 16 * (4 * b8 + k);
              RandomLevels(rng, block + (intra16x16 ? 1 : 0), intra16x16 ? 15 : 16);
            }
          }
        }
        if (chroma) RandomLevels(rng, levels + 400, 8);
        if (chroma == 2)
          for (uint32_t j = 0; j < 8; ++j) RandomLevels(rng, levels + 272 + 16 * j + 1, 15);
      }
      uint8_t counts[24] = {};
      ASSERT_EQ(Residual_AE_Push(&enc, set, 1, -1, counts, levels), kNoErr);
    }
    previous = &m.info;
  }
  EndOfSliceFlag_AE_Push(&enc, 1);
  ASSERT_EQ(CabacEncoderFlush(&enc), kNoErr);
  WriteTrailingBits(&u->w);
}

// IDR I picture (POC 0), P picture (POC 4) and a non-reference B picture
// (POC 2) between them.
std::vector<uint8_t> MakeStream(uint32_t seed, const StreamKind &kind) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> stream;
  WriteSps(&stream, kind);
  WritePps(&stream, kind);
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
    if (pic.nal_ref_idc) {
      if (pic.nal_unit_type == 5)
        PutBits(&u.w, 0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
      else
        PutBits(&u.w, 0, 1);  // adaptive_ref_pic_marking_mode_flag
    }
    if (!IsISliceType(pic.slice_type)) WriteUE(&u.w, 0);  // cabac_init_idc
    WriteSE(&u.w, 0);                                       // slice_qp_delta
    WriteUE(&u.w, 1);                                       // disable_deblocking_filter_idc
    WriteSliceData(rng, pic.slice_type, kind, &u);
    u.AppendTo(&stream);
  }
  return stream;
}

constexpr size_t kPictureBytes = kMbs * 384;

// The pictures of the library's decoder, in output order.
std::vector<uint8_t> DecodeWithLibrary(const std::vector<uint8_t> &stream, DecodeResult *result) {
  std::vector<uint8_t> out;
  *result = DecodeStream(stream.data(), stream.size(), DecodeOptions{},
                         [&](const uint8_t *i420, size_t size, uint32_t, uint32_t) {
                           out.insert(out.end(), i420, i420 + size);
                         });
  return out;
}

// The pictures of ffmpeg, and what it said on its error stream.
std::vector<uint8_t> DecodeWithFfmpeg(const std::vector<uint8_t> &stream, const std::string &dir, std::string *errors) {
  const std::string path = dir + "/stream.264", errPath = dir + "/err.txt";
  std::vector<uint8_t> out;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return out;
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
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

const struct {
  const char *name;
  StreamKind kind;
} kKinds[] = {{"Main, empty blocks", {false, false}},
              {"High with the 8x8 transform, empty blocks", {true, false}},
              {"Main, random levels", {false, true}},
              {"High with the 8x8 transform, random levels", {true, true}}};

TEST(CabacStream, EmptyResidualsDecodeToGreyInTheLibrary) {
  for (const auto &k : kKinds) {
    if (k.kind.levels) continue;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      DecodeResult r;
      const std::vector<uint8_t> out = DecodeWithLibrary(MakeStream(seed, k.kind), &r);
      EXPECT_TRUE(r.created) << r.message;
      EXPECT_EQ(r.failedPushes, 0u) << k.name << " seed " << seed << " error " << r.firstError;
      EXPECT_EQ(r.pictures, 3u) << k.name << " seed " << seed;
      ASSERT_EQ(out.size(), 3 * kPictureBytes) << k.name << " seed " << seed;
      size_t notGrey = 0;
      for (uint8_t v : out) notGrey += v != 128;
      EXPECT_EQ(notGrey, 0u) << k.name << " seed " << seed;
    }
  }
}

// ffmpeg decodes every stream without a word and to the same pictures as
// the library's decoder.
TEST(CabacStream, FfmpegAndTheLibraryDecodeTheSamePictures) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  char dir[] = "/tmp/cabac_stream_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const auto &k : kKinds) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const std::vector<uint8_t> stream = MakeStream(seed, k.kind);
      std::string errors;
      const std::vector<uint8_t> theirs = DecodeWithFfmpeg(stream, dir, &errors);
      DecodeResult r;
      const std::vector<uint8_t> ours = DecodeWithLibrary(stream, &r);
      EXPECT_EQ(errors, "") << k.name << " seed " << seed;
      EXPECT_EQ(r.failedPushes, 0u) << k.name << " seed " << seed;
      ASSERT_EQ(theirs.size(), 3 * kPictureBytes) << k.name << " seed " << seed;
      EXPECT_TRUE(theirs == ours) << k.name << " seed " << seed;
      if (!k.kind.levels) {
        size_t notGrey = 0;
        for (uint8_t v : theirs) notGrey += v != 128;
        EXPECT_EQ(notGrey, 0u) << k.name << " seed " << seed;
      }
    }
  }
  rmdir(dir);
}

}  // namespace
