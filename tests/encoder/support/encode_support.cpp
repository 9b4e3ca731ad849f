/*
 * Drives the encoder for tests: it makes synthetic source clips, encodes them with or without an
 * alpha plane, and collects the stream, per-picture facts and reconstructions. Reconstructions
 * arrive in coding order and are sorted by picture order count, so they can be compared directly
 * with decoder output. The checks then decode the stream with ffmpeg and h264dec, measure PSNR, or
 * run the coded sizes through a buffer model. The encode loops take over the encoder handles they
 * are given and dispose of them.
 */
#include "tests/encoder/support/encode_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "codec/api/enc_handle.h"
#include "codec/core/frame.h"
#include "codec/core/frame_planes.h"
#include "codec/ratecontrol/dpb_model.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "tests/common/annex_c_hrd.h"
#include "tests/common/test_data.h"

namespace encodetest {

namespace {

// Collects standard output only, so callers that want error messages too add 2>&1 to the command.
// The exit code is -1 when the pipe cannot be opened or the process did not exit normally, for
// example when a signal ended it.
std::string RunCapture(const std::string &command, int *exitCode) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) {
    *exitCode = -1;
    return out;
  }
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // The pipe has been read to its end by now, so the child cannot be blocked on a full pipe while
  // pclose waits for it.
  const int status = pclose(p);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The three planes of picture f of a clip.
void PlanesOf(Clip *c, int f, uint8_t **y, uint8_t **u, uint8_t **v) {
  *y = c->i420.data() + c->PictureBytes() * size_t(f);
  *u = *y + size_t(c->width) * c->height;
  *v = *u + size_t(c->width / 2) * (c->height / 2);
}

}  // namespace


// Builds a repeatable moving scene: a still gradient, a noise texture that pans, and a bright
// rectangle that crosses it at another speed. This gives motion search both a global and a local
// movement to find.
Clip MakeSyntheticClip(int width, int height, int frames) {
  Clip c{width, height, frames, {}};
  c.i420.resize(c.PictureBytes() * size_t(frames));
  // The fixed seed makes the clip identical on each run; the generator relies on unsigned
  // wraparound. The samples keep six bits, so the noise lies in 0 to 63.
  uint32_t seed = 12345;
  std::vector<uint8_t> noise(size_t(width + 64) * (height + 64));
  for (auto &v : noise) {
    seed = seed * 1103515245u + 12345u;
    v = uint8_t((seed >> 16) & 0x3F);
  }
  for (int f = 0; f < frames; ++f) {
    uint8_t *y, *u, *v;
    PlanesOf(&c, f, &y, &u, &v);
    for (int r = 0; r < height; ++r)
      for (int x = 0; x < width; ++x) {
        // The texture is read 2 columns and 1 row further on with each picture, wrapping at the
        // edges of the noise field, which is 64 larger than the picture both ways.
        const int sx = (x + 2 * f) % (width + 64), sy = (r + f) % (height + 64);
        // Gradient and noise add at most 63 each to the base of 60, so the background stays within
        // 60 to 186.
        int val = 60 + ((x * 3 + r * 2) & 0x7F) / 2 + noise[size_t(sy) * (width + 64) + sx];
        const int bx = 8 + 5 * f, by = 12 + 3 * f;
        // The 24x20 rectangle moves 5 right and 3 down per picture. Its luma falls from 220 at the
        // left edge to 220 - 23 * 3 = 151 at the right, and it covers the background instead of
        // blending with it.
        if (x >= bx && x < bx + 24 && r >= by && r < by + 20) val = 220 - ((x - bx) * 3);
        y[size_t(r) * width + x] = uint8_t(val > 255 ? 255 : val);
      }
    for (int r = 0; r < height / 2; ++r)
      for (int x = 0; x < width / 2; ++x) {
        // The masks hold the chroma in narrow bands, U in 110 to 141 and V in 109 to 140, while
        // the ramps shift from picture to picture.
        u[size_t(r) * (width / 2) + x] = uint8_t(110 + ((x + f) & 31));
        v[size_t(r) * (width / 2) + x] = uint8_t(140 - ((r + 2 * f) & 31));
      }
  }
  return c;
}

// Builds a scene unlike the synthetic one, so that joining the two gives a clear cut: a
// high-contrast check pattern of 6x5 blocks with light noise, drifting slowly over fixed chroma.
Clip MakeOtherScene(int width, int height, int frames) {
  Clip c{width, height, frames, {}};
  c.i420.resize(c.PictureBytes() * size_t(frames));
  uint32_t seed = 777;
  for (int f = 0; f < frames; ++f) {
    uint8_t *y, *u, *v;
    PlanesOf(&c, f, &y, &u, &v);
    for (int r = 0; r < height; ++r)
      for (int x = 0; x < width; ++x) {
        // The seed runs on across pictures, so the noise is new in each one and cannot be
        // predicted from the picture before.
        seed = seed * 1103515245u + 12345u;
        // The parity of the column block plus the row block picks the bright or dark level. The 64
        // keeps the column term from going negative up to f = 64.
        const bool on = (((x + 64 - f) / 6) + ((r + f) / 5)) & 1;
        y[size_t(r) * width + x] = uint8_t((on ? 200 : 30) + ((seed >> 16) & 15));
      }
    for (size_t i = 0; i < size_t(width / 2) * (height / 2); ++i) {
      u[i] = uint8_t(60 + (i % 7));
      v[i] = uint8_t(190 - (i % 5));
    }
  }
  return c;
}

namespace {

// The I420 frame of a coded field pair.
void InterleaveFields(const Frame &a, const Frame &b, int width, int height, std::vector<uint8_t> *out) {
  const int fieldRows = height / 2;
  const size_t ySize = size_t(width) * fieldRows, cSize = size_t(width / 2) * (fieldRows / 2);
  std::vector<uint8_t> field[2];
  for (const Frame *f : {&a, &b}) {
    // The slot is chosen by the field's own parity flag and not by argument order, so a pair coded
    // bottom field first is also placed correctly. The two fields must have opposite parity, or
    // one slot stays empty.
    std::vector<uint8_t> &v = field[f->pixels.isBottomField ? 1 : 0];
    v.resize(ySize + 2 * cSize);
    FramePixelsToPlanar420(&f->pixels, v.data(), v.data() + ySize, v.data() + ySize + cSize, width, fieldRows);
  }
  // The output must already have the size of a whole frame, since the rows are written through raw
  // pointers.
  uint8_t *y = out->data(), *u = y + size_t(width) * height, *v = u + size_t(width / 2) * (height / 2);
  // Even rows come from the top field and odd rows from the bottom one: frame row 5 is row 2 of
  // the bottom field.
  for (int r = 0; r < height; ++r)
    std::memcpy(y + size_t(r) * width, field[r & 1].data() + size_t(r / 2) * width, size_t(width));
  const int cw = width / 2;
  // Chroma rows alternate between the fields just as luma rows do, within the half-height planes.
  for (int r = 0; r < height / 2; ++r) {
    const std::vector<uint8_t> &f = field[r & 1];
    std::memcpy(u + size_t(r) * cw, f.data() + ySize + size_t(r / 2) * cw, size_t(cw));
    std::memcpy(v + size_t(r) * cw, f.data() + ySize + cSize + size_t(r / 2) * cw, size_t(cw));
  }
}

}  // namespace

// Both clips must have the same picture size: the result keeps the dimensions of the first, and
// the samples of the second are appended as they are.
Clip JoinClips(const Clip &a, const Clip &b) {
  Clip c = a;
  c.frames = a.frames + b.frames;
  c.i420.insert(c.i420.end(), b.i420.begin(), b.i420.end());
  return c;
}

// The cut falls at picture frames / 2, and the second scene takes the odd one: 9 frames give 4 and
// then 5.
Clip MakeCutClip(int width, int height, int frames) {
  return JoinClips(MakeSyntheticClip(width, height, frames / 2), MakeOtherScene(width, height, frames - frames / 2));
}

jvtLibParams ParamsFor(const Clip &clip, const std::vector<std::string> &options, int *status) {
  jvtLibParams params{};
  JVTLibCompSetDefaultParams(&params);
  std::vector<std::string> args = options;
  // Width and height go last, after the options, as plain arguments.
  args.push_back(std::to_string(clip.width));
  args.push_back(std::to_string(clip.height));
  std::vector<const char *> argv;
  // The pointers are taken once the list is complete, because a later push_back could move the
  // strings and leave them dangling.
  for (auto &a : args) argv.push_back(a.c_str());
  *status = JVTLibCompParseArgs(0, 0, 0, int(argv.size()), argv.data(), &params);
  return params;
}

// Returns null with the status set when either the options or the creation fail. Otherwise the
// caller owns the handle until it passes it to one of the encode loops.
JVTLibCompHandle *NewEncoder(const Clip &clip, const std::vector<std::string> &options, int frames, int *status) {
  const jvtLibParams params = ParamsFor(clip, options, status);
  if (*status != 0) return nullptr;
  return NewEncoderWithParams(params, frames, status);
}

JVTLibCompHandle *NewEncoderWithParams(jvtLibParams params, int frames, int *status) {
  JVTLibCompHandle *h = nullptr;
  *status = JVTLibCompNew(frames, &params, &h);
  if (*status == 0) return h;
  JVTLibCompDispose(h);
  return nullptr;
}

int AppendParameterSets(JVTLibCompHandle *h, std::vector<uint8_t> *stream) {
  uint8_t ps[4096];
  // The size goes in as the buffer's capacity and comes back as the bytes written, so it must be
  // set again before the second call. The first failing status skips the remaining steps.
  uint32_t n = sizeof(ps);
  int status = JVTLibCompWriteSPS(h, 0, &n, ps);
  if (status == 0) stream->insert(stream->end(), ps, ps + n);
  n = sizeof(ps);
  if (status == 0) status = JVTLibCompWriteParamSetNALU(h, 0, &n, ps);
  if (status == 0) stream->insert(stream->end(), ps, ps + n);
  return status;
}

// Describes picture f in place, without copying samples, so the clip must outlive the record and
// must not be resized meanwhile. An index outside the clip gives an all-zero record, which is what
// the encode loops get while draining.
PixelData SourcePicture(const Clip &clip, int f) {
  PixelData pd{};
  if (f < 0 || f >= clip.frames) return pd;
  pd.base = const_cast<uint8_t *>(clip.i420.data() + clip.PictureBytes() * size_t(f));
  // Rows are packed without padding, so the stride equals the width and the chroma planes follow
  // the luma directly.
  pd.rowBytes = clip.width;
  pd.width = uint32_t(clip.width);
  pd.rows = uint32_t(clip.height);
  pd.height = uint32_t(clip.height);
  pd.planarSwitch = 1;
  pd.frameNumber = uint32_t(f);
  // Times as tarvix gives them: one unit per picture.
  pd.duration = 1;
  pd.elapsedTime = uint32_t(f);
  return pd;
}

// Reads the encoder's current picture, so it has to run after the call that coded the picture and
// before the next one replaces it.
void CopyReconstruction(const JVTLibCompHandle *h, const Clip &clip, std::vector<uint8_t> *picture) {
  picture->resize(clip.PictureBytes());
  const Frame *rec = h->encoderCore->currPic;
  // With a completed pair the current picture is the second field and currFirstField the first;
  // neither alone holds the full frame.
  if (rec->isFieldPicture && h->encoderCore->currFirstField) {
    // A field pair: the frame's rows of each parity come from its field.
    InterleaveFields(*h->encoderCore->currFirstField, *rec, clip.width, clip.height, picture);
    return;
  }
  const size_t ySize = size_t(clip.width) * clip.height, cSize = size_t(clip.width / 2) * (clip.height / 2);
  FramePixelsToPlanar420(&rec->pixels, picture->data(), picture->data() + ySize, picture->data() + ySize + cSize,
                         clip.width, clip.height);
}

EncodeResult Encode(const Clip &clip, const std::vector<std::string> &options, bool knownLength,
                    const std::vector<FrameRequest> &requests) {
  EncodeResult r;
  // A frame count of 0 is passed when the length is meant to be unknown to the encoder.
  JVTLibCompHandle *h = NewEncoder(clip, options, knownLength ? clip.frames : 0, &r.status);
  if (!h) return r;
  // EncodeWith fills a result of its own and disposes of the handle, so nothing is left to release
  // here.
  return EncodeWith(h, clip, requests);
}

EncodeResult EncodeWithParams(const Clip &clip, const jvtLibParams &params, bool knownLength,
                              const std::vector<FrameRequest> &requests) {
  EncodeResult r;
  JVTLibCompHandle *h = NewEncoderWithParams(params, knownLength ? clip.frames : 0, &r.status);
  if (!h) return r;
  return EncodeWith(h, clip, requests);
}

EncodeResult EncodeWithEditedParams(const Clip &clip, const std::vector<std::string> &options,
                                    void (*edit)(jvtLibParams *)) {
  EncodeResult r;
  jvtLibParams params = ParamsFor(clip, options, &r.status);
  if (r.status != 0) return r;
  // The edit comes after parsing, so it can set values that the options gave otherwise; a null
  // edit leaves them as parsed.
  if (edit) edit(&params);
  return EncodeWithParams(clip, params);
}

namespace {

// The count is the list's length; the record holds its first entries.
void SetSliceList(const std::vector<uint16_t> &list, uint32_t *count, uint16_t *entries) {
  *count = uint32_t(list.size());
  for (size_t i = 0; i < list.size() && i < size_t(kMaxNumSlicesForVenku); ++i) entries[i] = list[i];
}

}  // namespace

// Encodes the whole clip and then drains the encoder, taking ownership of the handle. A failing
// status ends the loop, yet the handle is still disposed of and whatever was gathered so far is
// returned.
EncodeResult EncodeWith(JVTLibCompHandle *h, const Clip &clip, const std::vector<FrameRequest> &requests,
                        const PictureObserver &observe) {
  EncodeResult r;
  r.status = AppendParameterSets(h, &r.stream);
  std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(h));
  std::vector<uint8_t> picture(clip.PictureBytes());
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> byPoc;
  // After the last frame, drain until the encoder holds nothing (bounded:
  // the precompressor pipe and window hold up to a few hundred frames).
  uint32_t pending = 1;
  // The bound stops a drain that never reports empty: a 30-frame clip makes at most 2 * 30 + 600 =
  // 660 calls.
  for (int f = 0; r.status == 0 && (f < clip.frames || (pending && f < 2 * clip.frames + 600)); ++f) {
    PixelData pd = SourcePicture(clip, f);
    const bool drain = f >= clip.frames;
    FrameRateRecord frameOptions{};
    // Pictures beyond the end of the request list get these defaults. With no requests at all the
    // record is not passed to the encoder.
    JVTLibCompSetDefaultFrameRate(&frameOptions);
    frameOptions.framesPerSec = h->params.framesPerSec;
    if (!drain && size_t(f) < requests.size()) {
      const FrameRequest &q = requests[size_t(f)];
      pd.requestByte = q.request;
      frameOptions.forceKeyFrame = q.forceKeyFrame;
      SetSliceList(q.receivedSlices, &frameOptions.receivedSliceCount, frameOptions.receivedSlices);
      SetSliceList(q.skippedSlices, &frameOptions.skippedSliceCount, frameOptions.skippedSlices);
      SetSliceList(q.duplicateSlices, &frameOptions.duplicateSliceCount, frameOptions.duplicateSlices);
    }
    // This is the buffer's capacity going in and the coded size coming out, so it is set afresh
    // for each call.
    uint32_t bytes = uint32_t(out.size()), infoSize = 0, skipped = 0, idr = 0;
    uint8_t info[kJVTLibCompFrameInfoBytes];
    r.status = JVTLibCompEncodeFrame(h, requests.empty() ? nullptr : &frameOptions, drain ? nullptr : &pd, kJVTLibCompressedDataFormat_NALU_With_StartCode,
                                     &bytes, out.data(), &infoSize, info, &skipped, &pending, &idr, 0);
    // A call can succeed without output, as when the encoder holds the picture back. Skipping it
    // here keeps the per-picture lists aligned with the coded pictures, not with the calls.
    if (r.status != 0 || bytes == 0) continue;
    r.stream.insert(r.stream.end(), out.begin(), out.begin() + bytes);
    int32_t sliceType = 0;
    JVTLibCompGetEncodedFrameInfo(info, 15, &sliceType);
    r.sliceTypes.push_back(sliceType);
    int32_t isIdr = 0;
    JVTLibCompGetEncodedFrameInfo(info, 1, &isIdr);
    r.idr.push_back(isIdr);
    int32_t nonReference = 0;
    JVTLibCompGetEncodedFrameInfo(info, 4, &nonReference);
    // The info value says non-reference, so it is inverted to store 1 for a reference picture.
    r.reference.push_back(nonReference ? 0 : 1);
    r.percentIntra.push_back(h->output.info.percentIntra);
    r.percentSkipped.push_back(h->output.info.percentSkipped);
    const Frame *rec = h->encoderCore->currPic;
    r.complexity.push_back(rec->decodeComplexityInfo);
    r.restriction.push_back(rec->decodeComplexityOptions);
    // This list stays empty for an encoder without a dpb model, so it may be shorter than the
    // others.
    if (h->encoderCore->dpb) r.decodeAheadUsec.push_back(h->encoderCore->dpb->uSecAhead_);
    r.frameInfo.emplace_back(info, info + kJVTLibCompFrameInfoBytes);
    CopyReconstruction(h, clip, &picture);
    // The observer runs while the handle still holds the state of the picture just coded.
    if (observe) observe(h);
    int32_t poc = 0;
    JVTLibCompGetEncodedFrameInfo(info, 0, &poc);
    r.pocs.push_back(poc);
    // The pair stores a copy of the picture, because the buffer is reused for the next one.
    byPoc.emplace_back(poc, picture);
    r.pictures += 1;
  }
  JVTLibCompDispose(h);
  // Turns coding order into output order: pictures coded with counts 0, 8, 4 are stored as 0, 4,
  // 8. The stable sort leaves equal counts in coding order.
  std::stable_sort(byPoc.begin(), byPoc.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &p : byPoc) r.recon.insert(r.recon.end(), p.second.begin(), p.second.end());
  return r;
}


// The first `frames` pictures of a shared conformance stream, decoded to
// I420 by ffmpeg; an empty clip when the stream or ffmpeg is missing.
Clip DecodeSharedClip(const std::string &stream, int width, int height, int frames) {
  Clip c{width, height, frames, {}};
  const std::string path = testdata::SharedPath("conformance/streams/" + stream);
  if (path.empty()) return c;
  const std::string yuv = ::testing::TempDir() + "encode_check_source_" + std::to_string(getpid()) + ".yuv";
  const std::string cmd = "ffmpeg -nostdin -v error -i " + path + " -frames:v " + std::to_string(frames) +
                          " -f rawvideo -pix_fmt yuv420p -y " + yuv;
  std::vector<unsigned char> bytes;
  // The size must match exactly, so a stream with fewer pictures than asked for also gives a clip
  // without samples. Callers should test i420, since the frames field is set either way.
  if (std::system(cmd.c_str()) == 0 && testdata::ReadFile(yuv, &bytes) && bytes.size() == c.PictureBytes() * frames)
    c.i420.assign(bytes.begin(), bytes.end());
  std::remove(yuv.c_str());
  return c;
}

// GoogleTest finds this overload by name and prints the configuration's name in its messages
// instead of the raw bytes.
void PrintTo(const Configuration &c, std::ostream *os) { *os << c.name; }

// A failed status or picture count returns before the decoders run, as their comparison would say
// nothing useful then.
void EncodeAndCheck(const Configuration &cfg) {
  const Clip clip = MakeSyntheticClip(cfg.width, cfg.height, cfg.frames);
  const EncodeResult r = Encode(clip, cfg.options);
  ASSERT_EQ(r.status, 0) << cfg.name;
  ASSERT_EQ(r.pictures, cfg.frames) << cfg.name;
  CheckDecoders(clip, r, cfg.name);
}

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// Pools the squared error over all compared luma samples instead of averaging one PSNR per
// picture. An error of 2 in each sample gives 10 * log10(65025 / 4), about 42.1 dB.
double LumaPsnr(const Clip &clip, const std::vector<uint8_t> &recon) {
  double sse = 0;
  size_t count = 0;
  for (int f = 0; f < clip.frames; ++f) {
    const size_t at = size_t(f) * clip.PictureBytes();
    // Offsets step by whole pictures, which passes over the chroma. Pictures missing from a short
    // reconstruction are left out of the count as well as the error.
    if (at + size_t(clip.width) * clip.height > recon.size()) break;
    for (size_t i = 0; i < size_t(clip.width) * clip.height; ++i) {
      const double d = double(clip.i420[at + i]) - double(recon[at + i]);
      sse += d * d;
      ++count;
    }
  }
  if (count == 0) return 0.0;
  // An exact match would divide by zero, so it reports 99; 0 means that nothing was compared.
  return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(count) / sse);
}

// Decodes `stream` with ffmpeg and with h264dec and compares both outputs
// with the reconstruction.
void CheckDecoders(const Clip &clip, const EncodeResult &r, const std::string &name) {
  // The process id keeps runs of the same test on one machine apart.
  const std::string dir = ::testing::TempDir() + "encode_check_" + std::to_string(getpid()) + "_";
  const std::string file = dir + name + ".264";
  FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(r.stream.data(), 1, r.stream.size(), f);
  std::fclose(f);
  int code = 0;
  const std::string ffYuv = dir + name + "_ff.yuv";
  // With errors merged into the captured text, a stream that ffmpeg decodes with complaints fails
  // even though its exit code is 0.
  const std::string messages =
      RunCapture("ffmpeg -nostdin -v error -i " + file + " -f rawvideo -pix_fmt yuv420p -y " + ffYuv + " 2>&1", &code);
  EXPECT_EQ(code, 0) << name;
  EXPECT_EQ(messages, "") << name;
  std::vector<unsigned char> decoded;
  ASSERT_TRUE(testdata::ReadFile(ffYuv, &decoded)) << name;
  EXPECT_EQ(decoded.size(), size_t(clip.frames) * clip.PictureBytes()) << name;
  EXPECT_EQ(r.recon.size(), size_t(clip.frames) * clip.PictureBytes()) << name;
  // The loop stops at the last whole decoded picture, so short output is reported by the size
  // check and not read past its end.
  for (int p = 0; p < clip.frames && size_t(p + 1) * clip.PictureBytes() <= decoded.size(); ++p) {
    const size_t at = size_t(p) * clip.PictureBytes();
    ASSERT_TRUE(std::equal(r.recon.begin() + at, r.recon.begin() + at + clip.PictureBytes(), decoded.begin() + at))
        << name << ": picture " << p << " differs from the reconstruction";
  }
  const std::string ownYuv = dir + name + "_own.yuv";
  RunCapture(std::string(H264DEC_PATH) + " " + file + " " + ownYuv + " 2>&1", &code);
  EXPECT_EQ(code, 0) << name;
  std::vector<unsigned char> own;
  ASSERT_TRUE(testdata::ReadFile(ownYuv, &own)) << name;
  // The ffmpeg output has already matched the reconstruction picture by picture, so equality here
  // ties h264dec to it too.
  EXPECT_TRUE(own == decoded) << name << ": h264dec and ffmpeg differ";
  // A failed ASSERT above returns before this point, which leaves the files in the temporary
  // directory.
  std::remove(file.c_str());
  std::remove(ffYuv.c_str());
  std::remove(ownYuv.c_str());
}

// Creates two encoders from the same options, the alpha one with an extra option pair, and hands
// both to the shared loop.
AlphaEncodeResult EncodeWithAlpha(const Clip &clip, const std::vector<std::string> &options,
                                  const std::vector<uint8_t> &alphaPlanes) {
  AlphaEncodeResult r;
  std::vector<std::string> alphaOptions = options;
  alphaOptions.insert(alphaOptions.end(), {"-151", "1"});
  JVTLibCompHandle *video = NewEncoder(clip, options, clip.frames, &r.status);
  if (!video) return r;
  JVTLibCompHandle *alpha = NewEncoder(clip, alphaOptions, clip.frames, &r.status);
  if (!alpha) {
    // The loop that would dispose of the video encoder is not reached on this path, so it is
    // released here.
    JVTLibCompDispose(video);
    return r;
  }
  return EncodeWithAlphaHandles(video, alpha, clip, alphaPlanes);
}

AlphaEncodeResult EncodeWithAlphaHandles(JVTLibCompHandle *video, JVTLibCompHandle *alpha, const Clip &clip,
                                         const std::vector<uint8_t> &alphaPlanes,
                                         const std::vector<FrameRequest> &requests) {
  AlphaEncodeResult r;
  const size_t planeBytes = size_t(clip.width) * clip.height;
  // A wrong alpha size sets a status that skips all the coding below, so the plane pointers never
  // run past the data; both handles are still released at the end.
  if (alphaPlanes.size() != planeBytes * size_t(clip.frames)) r.status = -50;
  uint8_t ps[4096], ext[256];
  uint32_t n = sizeof(ps), extBytes = sizeof(ext);
  if (r.status == 0) r.status = JVTLibCompWriteSPSAndExtension(video, 0, &n, ps, &extBytes, ext);
  if (r.status == 0) {
    // The stream opens with the SPS, its extension and then the PPS, all written by the video
    // encoder.
    r.stream.insert(r.stream.end(), ps, ps + n);
    r.stream.insert(r.stream.end(), ext, ext + extBytes);
    n = sizeof(ps);
    r.status = JVTLibCompWriteParamSetNALU(video, 0, &n, ps);
    if (r.status == 0) r.stream.insert(r.stream.end(), ps, ps + n);
  }
  // One call returns the units of both pictures in a single buffer, so it has room for the largest
  // output of the two encoders together.
  std::vector<uint8_t> out(JVTLibCompGetOutputBufferSize(video) + JVTLibCompGetOutputBufferSize(alpha));
  std::vector<uint8_t> picture(clip.PictureBytes());
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> byPoc, alphaByPoc;
  uint32_t pending = 1;
  for (int f = 0; r.status == 0 && (f < clip.frames || (pending && f < 2 * clip.frames + 600)); ++f) {
    const bool drain = f >= clip.frames;
    PixelData pd = SourcePicture(clip, f);
    // The alpha record as a host gives it: an 8-bit plane, no pixel format,
    // the chroma-grey switch set.
    if (!drain && size_t(f) < requests.size()) pd.requestByte = requests[size_t(f)].request;
    // Starting from a copy gives the alpha picture the same size, times and request as its video
    // picture.
    PixelData ad = pd;
    if (!drain) {
      ad.base = const_cast<uint8_t *>(alphaPlanes.data() + planeBytes * size_t(f));
      ad.planarSwitch = 0;
      ad.pixFormat = 0;
      ad.chromaGrey = 1;
    }
    // One call codes the picture and its alpha plane: the primary picture's
    // units, then the auxiliary picture's.
    uint32_t bytes = uint32_t(out.size()), infoSize = 0, alphaInfoSize = 0, skipped = 0, idr = 0;
    uint8_t info[kJVTLibCompFrameInfoBytes], alphaInfo[kJVTLibCompFrameInfoBytes];
    r.status = JVTLibCompEncodeFrameWithAlpha(video, alpha, nullptr, drain ? nullptr : &pd, drain ? nullptr : &ad,
                                              kJVTLibCompressedDataFormat_NALU_With_StartCode, &bytes, out.data(),
                                              &infoSize, info, &alphaInfoSize, alphaInfo, &skipped, &pending, &idr);
    if (r.status != 0) break;
    r.stream.insert(r.stream.end(), out.begin(), out.begin() + bytes);
    // A nonzero info size marks a coded picture. Video and alpha are tested separately, so each
    // list grows by its own pictures.
    if (infoSize > 0) {
      int32_t value = 0;
      JVTLibCompGetEncodedFrameInfo(info, 15, &value);
      r.sliceTypes.push_back(value);
      JVTLibCompGetEncodedFrameInfo(info, 1, &value);
      r.idr.push_back(value);
      JVTLibCompGetEncodedFrameInfo(info, 0, &value);
      r.pocs.push_back(value);
      CopyReconstruction(video, clip, &picture);
      byPoc.emplace_back(value, picture);
      r.pictures += 1;
    }
    if (alphaInfoSize > 0) {
      int32_t poc = 0;
      JVTLibCompGetEncodedFrameInfo(alphaInfo, 0, &poc);
      r.alphaPocs.push_back(poc);
      int32_t isIdr = 0;
      JVTLibCompGetEncodedFrameInfo(alphaInfo, 1, &isIdr);
      r.alphaIdr.push_back(isIdr);
      CopyReconstruction(alpha, clip, &picture);
      // Alpha is carried in luma, so the chroma of the reconstruction is dropped.
      alphaByPoc.emplace_back(poc, std::vector<uint8_t>(picture.begin(), picture.begin() + planeBytes));
      r.alphaPictures += 1;
    }
  }
  JVTLibCompDispose(video);
  JVTLibCompDispose(alpha);
  for (auto *list : {&byPoc, &alphaByPoc})
    std::stable_sort(list->begin(), list->end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &p : byPoc) r.recon.insert(r.recon.end(), p.second.begin(), p.second.end());
  for (const auto &p : alphaByPoc) r.alphaRecon.insert(r.alphaRecon.end(), p.second.begin(), p.second.end());
  return r;
}

// Returns h264dec's exit code, or -1 when the input file cannot be written or the process did not
// exit normally. The planes stay empty if no alpha file was produced.
int DecodeAlphaWithH264dec(const std::vector<uint8_t> &stream, int mode, const std::string &name,
                           std::vector<uint8_t> *planes) {
  planes->clear();
  const std::string dir = ::testing::TempDir() + "encode_check_" + std::to_string(getpid()) + "_";
  const std::string file = dir + name + "_alpha.264", alphaFile = dir + name + "_alpha.y";
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) return -1;
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  int code = 0;
  RunCapture(std::string(H264DEC_PATH) + " --alpha " + alphaFile + " --alpha-mode " + std::to_string(mode) + " " +
                 file + " 2>&1",
             &code);
  std::vector<unsigned char> bytes;
  if (testdata::ReadFile(alphaFile, &bytes)) planes->assign(bytes.begin(), bytes.end());
  std::remove(file.c_str());
  std::remove(alphaFile.c_str());
  return code;
}

// Measures the slice data of each coded picture in an Annex B stream. Start codes, parameter sets
// and SEI are left out, while the NAL header byte and any emulation prevention bytes are counted.
std::vector<uint32_t> AccessUnitBits(const std::vector<uint8_t> &s) {
  std::vector<uint32_t> bits;
  std::vector<size_t> starts;  // first byte after each start code
  // Adding to i instead of subtracting from the size avoids unsigned underflow on streams shorter
  // than three bytes.
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;  // a zero_byte of the next start code
    const size_t at = starts[k];
    // A unit of one byte has no slice header to look at.
    if (end <= at + 1) continue;
    const int type = s[at] & 0x1F;
    if (type < 1 || type > 5) continue;
    const bool firstMbZero = (s[at + 1] & 0x80) != 0;  // first_mb_in_slice ue(v) = 0
    // A slice starting at macroblock 0 opens a new entry and later slices add to it: slices of 100
    // and 60 bytes give one entry of 1280 bits. Two fields of a frame get separate entries.
    if (firstMbZero || bits.empty()) bits.push_back(0);
    bits.back() += uint32_t(end - at) * 8;
  }
  return bits;
}

// Runs the coded sizes through a constant-rate buffer that is filled completely before the first
// removal, and reports late units and the lowest fullness as a share of the buffer.
BufferRun CheckBuffer(const std::vector<uint32_t> &bits, uint32_t bitRate, double seconds, double fps) {
  const int64_t size = int64_t(bitRate * seconds + 0.5);
  // The initial delay is the time to fill the buffer, in 90 kHz ticks: 1,000,000 bit/s over 1.5 s
  // is 1,500,000 bits and 135,000 ticks.
  const int64_t delayTicks = (size * 90000 + bitRate / 2) / bitRate;
  // Each picture lasts one rounded frame period, 3600 ticks at 25 fps.
  const std::vector<int32_t> durations(bits.size(), int32_t(90000 / fps + 0.5));
  const std::vector<annexc::HrdUnit> hrd = annexc::RunHrd(bits, durations, bitRate, true, delayTicks, 0, false);
  BufferRun r;
  for (size_t n = 0; n < hrd.size(); ++n) {
    r.underflow = r.underflow || hrd[n].late;
    // Fullness is lowest just after a removal, so the picture's own bits are subtracted from the
    // level at its removal time.
    const double after = annexc::FullnessAt(hrd, bits, hrd[n].trn) - bits[n];
    r.worstFullness = std::min(r.worstFullness, after / double(size));
  }
  return r;
}

}  // namespace encodetest
