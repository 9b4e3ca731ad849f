// The encoder with its analysis stage on: scene cuts, the source
// pre-filters, look-ahead and variable picture types, the caller's
// requests. Every stream goes through the encoder's own check (ffmpeg and
// h264dec decode it to the reconstruction), and ffmpeg reports the picture
// types and reference flags that the decisions gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "jvtlib/encoder.h"
#include "tests/encoder/support/encode_support.h"

using encodetest::CheckDecoders;
using encodetest::Clip;
using encodetest::Encode;
using encodetest::EncodeResult;
using encodetest::FrameRequest;
using encodetest::HaveFfmpeg;
using encodetest::JoinClips;
using encodetest::MakeOtherScene;
using encodetest::MakeSyntheticClip;

namespace {

// Display-order picture types of an encode: 'I' (an IDR picture is 'K'),
// 'P', 'B'.
std::string DisplayTypes(const EncodeResult &r) {
  std::vector<std::pair<int, char>> byPoc;
  for (size_t i = 0; i < r.sliceTypes.size(); ++i) {
    const int t = r.sliceTypes[i] % 5;
    byPoc.emplace_back(r.pocs[i], r.idr[i] ? 'K' : t == 2 ? 'I' : t == 0 ? 'P' : 'B');
  }
  std::sort(byPoc.begin(), byPoc.end());
  std::string s;
  for (const auto &p : byPoc) s += p.second;
  return s;
}

// The stream in a scratch file, and the output lines of `command` run on
// it (the file name is appended).
std::vector<std::string> RunOnStream(const EncodeResult &r, const std::string &name, const std::string &command,
                                     const std::string &after) {
  std::vector<std::string> lines;
  const std::string file = ::testing::TempDir() + "analysis_" + name + ".264";
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) return lines;
  std::fwrite(r.stream.data(), 1, r.stream.size(), f);
  std::fclose(f);
  if (FILE *p = popen((command + " " + file + " " + after).c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) lines.emplace_back(line);
    pclose(p);
  }
  std::remove(file.c_str());
  return lines;
}

// The picture types ffprobe finds, in display order ('I', 'P', 'B'; an IDR
// picture, a key frame, as 'K').
std::string ProbedTypes(const EncodeResult &r, const std::string &name) {
  std::string out;
  // "key_frame,pict_type"
  for (const std::string &l :
       RunOnStream(r, name, "ffprobe -v error -show_entries frame=key_frame,pict_type -of csv=p=0", ""))
    if (l.size() >= 3) out += l[0] == '1' ? 'K' : l[2];
  return out;
}

// Coding-order "slice type, nal_ref_idc != 0" of every picture as ffmpeg's
// header trace reads them from the stream, e.g. "2r 0r 1n".
std::string TracedPictures(const EncodeResult &r, const std::string &name) {
  std::string out;
  int refIdc = 0;
  bool pictureStart = false;
  // The value ends each trace line: "... = 5".
  const auto value = [](const std::string &l) { return std::atoi(l.substr(l.rfind('=') + 1).c_str()); };
  for (const std::string &l :
       RunOnStream(r, name, "ffmpeg -nostdin -v info -i", "-c copy -bsf:v trace_headers -f null - 2>&1")) {
    if (l.find(" nal_ref_idc ") != std::string::npos) refIdc = value(l);
    if (l.find(" first_mb_in_slice ") != std::string::npos) pictureStart = value(l) == 0;
    if (l.find(" slice_type ") != std::string::npos && pictureStart) {
      if (!out.empty()) out += ' ';
      out += std::to_string(value(l) % 5) + (refIdc ? 'r' : 'n');
    }
  }
  return out;
}

// The same from the encoder's own records.
std::string CodedPictures(const EncodeResult &r) {
  std::string out;
  for (size_t i = 0; i < r.sliceTypes.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += std::to_string(r.sliceTypes[i] % 5) + (r.reference[i] ? 'r' : 'n');
  }
  return out;
}

struct Configuration {
  const char *name;
  std::vector<std::string> options;
  char atCut;         // with two scenes joined at picture 8, the type there; else 0
  const char *types;  // display-order types the stream must have, or null
  std::vector<FrameRequest> requests;
};

void PrintTo(const Configuration &c, std::ostream *os) { *os << c.name; }

class EncodeCheckAnalysis : public ::testing::TestWithParam<Configuration> {};

// Codes: -66 the precompressor's motion analysis, -46 look-ahead, -65
// look-behind, -71 motion masking, -73 the picture-type selection (fixed 0
// or variable 1) and the approximate insertion of IDR and I pictures (above
// 0: in the fixed pattern a scene cut starts an IDR picture; the variable
// pattern puts a reference P picture on it), -124 diffusion passes, -127
// blur strength and passes, -22 the IDR interval, -06 B pictures, -118
// hierarchical layers, -08 the QP.
TEST_P(EncodeCheckAnalysis, DecodersGiveTheReconstructionAndTheDecidedTypes) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Configuration &cfg = GetParam();
  const Clip clip = cfg.atCut ? JoinClips(MakeSyntheticClip(176, 144, 8), MakeOtherScene(176, 144, 8))
                                 : MakeSyntheticClip(176, 144, 12);
  const EncodeResult r = Encode(clip, cfg.options, true, cfg.requests);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.pictures, clip.frames);
  CheckDecoders(clip, r, std::string("analysis_") + cfg.name);
  const std::string types = DisplayTypes(r);
  EXPECT_EQ(ProbedTypes(r, cfg.name), types);
  EXPECT_EQ(TracedPictures(r, cfg.name), CodedPictures(r));
  if (cfg.types) {
    EXPECT_EQ(types, cfg.types);
  }
  if (cfg.atCut) {
    EXPECT_EQ(types[8], cfg.atCut) << types;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, EncodeCheckAnalysis,
    ::testing::Values(
        Configuration{"fixed_ibbp", {"-06", "2"}, 0, "KBBPBBPBBPPP", {}},
        Configuration{"fixed_look_ahead", {"-06", "2", "-46", "3", "-66", "1", "-71", "1"}, 0, "KBBPBBPBBPPP", {}},
        Configuration{"look_behind_masking", {"-06", "2", "-46", "2", "-66", "1", "-71", "1", "-65", "8"}, 0,
                      "KBBPBBPBBPPP", {}},
        Configuration{"dyadic_look_ahead", {"-118", "3", "-46", "2", "-66", "1"}, 0, "KBBBPBBBPBPP", {}},
        Configuration{"scene_cut_fixed", {"-06", "2", "-46", "2", "-66", "1", "-73", "0", "3"}, 'K', nullptr, {}},
        Configuration{"scene_cut_ippp", {"-06", "0", "-46", "2", "-66", "1", "-73", "0", "1"}, 'K', nullptr, {}},
        Configuration{"scene_cut_variable", {"-06", "2", "-46", "3", "-66", "1", "-73", "1", "2"}, 'P', nullptr, {}},
        // A periodic IDR picture at 6 and the cut at 8: both start a GOP.
        Configuration{"scene_cut_and_idr_period", {"-06", "2", "-46", "3", "-66", "1", "-73", "0", "3", "-22", "6"},
                      'K', nullptr, {}},
        Configuration{"variable_types", {"-06", "3", "-46", "4", "-66", "1", "-73", "1", "0"}, 0, nullptr, {}},
        Configuration{"variable_types_cabac", {"-06", "2", "-46", "2", "-66", "1", "-73", "1", "0", "-37", "1"},
                      0, nullptr, {}},
        Configuration{"diffusion_filter", {"-06", "1", "-124", "3"}, 0, nullptr, {}},
        Configuration{"blur_filter", {"-06", "1", "-127", "400", "2"}, 0, nullptr, {}},
        Configuration{"both_filters_look_ahead", {"-06", "2", "-124", "2", "-127", "300", "1", "-46", "2", "-66", "1"},
                      0, nullptr, {}},
        // The caller asks for an IDR picture at picture 5: the picture before
        // it becomes a P picture, so that no B picture waits across it.
        Configuration{"forced_idr", {"-06", "2"}, 0, "KBBPPKBBPBBP",
                      {{}, {}, {}, {}, {}, {1, 0}, {}, {}, {}, {}, {}, {}}},
        // The caller's key frames at pictures 3 and 7 are IDR pictures (the
        // picture before each becomes P).
        Configuration{"key_frame_requests", {"-06", "1", "-08", "30"}, 0, "KBPKBPPKBPBP",
                      {{}, {}, {}, {0, 1}, {}, {}, {}, {0, 1}}}),
    [](const ::testing::TestParamInfo<Configuration> &info) { return std::string(info.param.name); });

}  // namespace
