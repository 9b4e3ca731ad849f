// A compression session played through the stand-in host as the host's
// image compression manager would: the compressor opened through its
// dispatcher, the usage chosen, the session prepared, every I420 picture
// handed over as a '2vuy' pixel buffer (or every picture of 32-bit pixels as
// a pixel buffer of them), the frames completed and the instance closed;
// then the emitted samples with the description's avcC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "component/comp_glob.h"
#include "morvatine/morvatine_control.h"
#include "morvatine/morvatine_harness.h"

struct CompressSettings {
  int width = 0;
  int height = 0;
  int frames = 0;  // pictures in the input
  std::string usage = "default";
  bool alpha = false;  // a second plane made from luma, the alpha channel asked for
  // The input holds pictures of 32-bit pixels (alpha, R, G, B bytes, width x
  // 4 bytes a row) instead of I420 ones; not with alpha.
  bool argb = false;
  double gamma = 0.0;  // above 0: the gamma level attached to every pixel buffer of 32-bit pixels
  bool allowTemporal = true;  // the session options allow temporal compression
  int32_t framesPerSecond = 30;
  std::vector<int> keyFrames;  // frames whose frame options ask for a key frame
  // Slice maps of the far end a frame's options carry (class 'h264', id
  // 'fmbs', 'fmss' or 'fmds', 16-bit first macroblocks).
  struct SliceMap {
    int frame;
    uint32_t id;
    std::vector<uint16_t> entries;
  };
  std::vector<SliceMap> sliceMaps;
  // Frames whose encode request follows one for a source frame that the
  // compressor cannot read (its pixel buffer is not the session's size):
  // that request must fail with -50, and the session goes on.
  std::vector<int> unreadableBefore;
};

struct CompressedSample {
  std::vector<uint8_t> data;  // NAL units with 4-byte big-endian lengths
  uint32_t flags;
  uint32_t frameType;
  int64_t displayTimeStamp;
};

struct CompressOutcome {
  int32_t status = 0;
  std::string message;  // what failed, "" on success
  std::vector<uint8_t> avcC;
  std::vector<CompressedSample> samples;
  size_t dropped = 0;
  // Pixel buffers still locked after the instance closed.
  size_t lockedPixelBuffers = 0;
};

// Called after every request that may have emitted a frame, with the
// instance's record (tests read the encoder's reconstruction through it).
using AfterRequestHook = void (*)(void *context, const JVTCompGlob *glob, size_t emittedSoFar);

// The usage names: default, venku, broadcast, capture, zint, brevant, caldra,
// and multipass (the default usage encoded in several passes).
// 1 when the name is known, with the number of the compressor's 'usag'.
int CompressUsageNumber(const std::string &name, int32_t *usage);
// Every usage name CompressUsageNumber takes, ", " between them.
std::string CompressUsageNameList();

// Bytes of one input picture of the settings.
size_t CompressPictureBytes(const CompressSettings &settings);

// Plays the session on a bound stand-in host. The outcome's status is 0, or
// the first failing request's.
void RunCompressSession(const MorvatineHarness *host, const MorvatineControl *control,
                        const CompressSettings &settings, const uint8_t *pictures, CompressOutcome *outcome,
                        AfterRequestHook hook = nullptr, void *hookContext = nullptr);

// The samples as an Annex B stream with the avcC's parameter sets in front.
// Empty when the avcC or a sample is malformed.
std::vector<uint8_t> CompressedStreamAsAnnexB(const CompressOutcome &outcome);
