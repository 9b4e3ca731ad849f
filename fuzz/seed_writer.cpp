// Writes the seeds of the fuzz targets whose inputs are records of our own:
// stored compressor settings, 'avcC' records and atom containers, each made by
// the writers that make them in use (the compressor's settings request, the
// encoder's parameter sets and the component's record writers, the stand-in
// host's atom and media-key routines), and the settings bytes of the
// precompressor target.
//
//   write_fuzz_seeds SEED_FOLDER
//
// writes SEED_FOLDER/<target>/<seed> for the targets component_settings,
// component_avcc, morvatine_atoms and ratecontrol_precompressor. Built with
// the fuzz flavour beside the targets (build-fuzz/fuzz/write_fuzz_seeds).
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "component/avcc_record.h"
#include "component/comp_glob.h"
#include "component/comp_settings.h"
#include "component/dispatch.h"
#include "component/four_char_code.h"
#include "fuzz/fuzz_words.h"
#include "host/atom_routines.h"
#include "host/binding_slots.h"
#include "host/memory_routines.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"
#include "jvtlib/params.h"
#include "morvatine/morvatine_harness.h"

extern "C" HostResult theMorvatineDispatcher(HostSelector selector, const HostWord *args, size_t count);

namespace {

using Bytes = std::vector<uint8_t>;

bool gFailed = false;

void Fail(const std::string &what) {
  std::fprintf(stderr, "write_fuzz_seeds: %s\n", what.c_str());
  gFailed = true;
}

bool MakeFolder(const std::string &path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  Fail("cannot make " + path);
  return false;
}

// A seed that could not be made (its failure already told) is not written.
void WriteSeed(const std::string &folder, const char *name, const Bytes &bytes) {
  if (bytes.empty()) return;
  const std::string path = folder + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) Fail("cannot write " + path);
  if (f && std::fclose(f) != 0) Fail("cannot close " + path);
}

Bytes HandleBytes(HostRef handle) {
  const int32_t size = HostHandleGetSize(handle);
  return size > 0 ? Bytes(HostHandleData(handle), HostHandleData(handle) + size) : Bytes();
}

// The bytes of an atom container, which is disposed.
Bytes TakeContainerBytes(HostRef container) {
  const Bytes bytes = HandleBytes(container);
  RZAtomContainerDispose(container);
  return bytes;
}

// ---------------------------------------------------------------------------
// Stored compressor settings

// The container that the compressor's settings request writes for a fresh
// instance whose record `change` has edited.
template <class F>
Bytes StoredSettings(F change) {
  const MorvatineHarness *host = theMorvatineHarness();
  const HostRef instance = host->createComponentInstance(FourCC('i', 'm', 'c', 'o'), FourCC('a', 'v', 'c', '1'),
                                                         FourCC('o', 'r', 'l', 'x'), &JVTCompComponentDispatch);
  // The delegate base codec may be missing; the record keeps its defaults.
  JVTCompOpen(nullptr, instance);
  auto *glob = static_cast<JVTCompGlob *>(host->componentStorage(instance));
  Bytes bytes;
  if (!glob) {
    Fail("no compressor record");
    return bytes;
  }
  change(glob);
  const HostRef settings = HostNewHandle(0, 0);
  if (JVTCompGetSettings(glob, settings) != 0) Fail("settings not stored");
  bytes = HandleBytes(settings);
  HostDisposeHandle(settings);
  JVTCompClose(glob, instance);
  return bytes;
}

// A container of the settings atoms of a fresh instance as `atomSize`
// answers their data sizes (0 leaves an atom out): the containers of earlier
// versions and damaged ones.
template <class F>
Bytes EditedSettings(F atomSize) {
  JVTCompGlob glob{};
  const Bytes defaults = StoredSettings([&](JVTCompGlob *g) { glob = *g; });
  HostRef container = 0;
  if (defaults.empty() || RZAtomContainerNew(&container) != 0) {
    Fail("no settings container");
    return {};
  }
  for (const SettingsAtom &atom : kSettingsAtoms) {
    uint8_t data[4];
    SettingsAtomBytes(&glob, atom, data);
    const uint32_t size = atomSize(atom.type);
    if (size > 0 && RZAtomInsertChildWithData(container, 0, atom.type, 1, 0, size, data, 0) != 0)
      Fail("settings atom not inserted");
  }
  return TakeContainerBytes(container);
}

void WriteSettingsSeeds(const std::string &top) {
  const std::string folder = top + "/component_settings";
  if (!MakeFolder(folder)) return;
  WriteSeed(folder, "defaults", StoredSettings([](JVTCompGlob *) {}));
  WriteSeed(folder, "session", StoredSettings([](JVTCompGlob *g) {
              g->level = -1;
              g->usage = 3;
              g->multiPass = 1;
              g->quality = 1023;
              g->expectedFrameRate = 0x1DF852;  // 29.97 in 16.16
              g->maxKeyFrameInterval = 30;
              g->targetBitsPerSec = 2000000;
              g->dataRateLimit.dataSize = 250000;
              g->dataRateLimit.dataDuration = 1.5f;
              g->numberOfNonReferenceFrames = 2;
              g->pixelAspectRatio = 1;
              g->aspectRatioWidth = 16;
              g->aspectRatioHeight = 9;
            }));
  WriteSeed(folder, "without_slgs",
            EditedSettings([](uint32_t type) { return type == FourCC('s', 'l', 'g', 's') ? 0u : 4u; }));
  WriteSeed(folder, "short_snfr",
            EditedSettings([](uint32_t type) { return type == FourCC('s', 'n', 'f', 'r') ? 2u : 4u; }));
}

// ---------------------------------------------------------------------------
// 'avcC' records

struct AvcCSeed {
  const char *name;
  const char *options;  // option words of the library's form (the options' codes)
  int width, height;
  int profile;  // 0: as the options leave it
  bool highTools;  // the 8x8 transform and scaling matrices
  bool alpha;  // the SPS extension behind the SPS
  int lengthCode;  // 3, 4, 5: 1-, 2- or 4-byte sample prefixes
};

const AvcCSeed kAvcCSeeds[] = {
    {"baseline", "-32 3", 48, 32, 66, false, false, 5},                // three references
    {"main_vui", "-37 1 -06 2 -92", 64, 48, 0, false, false, 4},       // CABAC, two B pictures, VUI
    {"high_8x8", "-37 1", 48, 48, 100, true, false, 5},                // CABAC
    {"fields", "-150 1", 48, 64, 0, false, false, 3},                  // field coding
    {"cropped", "", 50, 38, 0, false, false, 5},
    {"alpha", "", 32, 32, 0, false, true, 5},
};

Bytes AvcCRecord(const AvcCSeed &seed) {
  std::vector<std::string> words =
      SplitFuzzWords(reinterpret_cast<const uint8_t *>(seed.options), std::strlen(seed.options), 100);
  words.push_back(std::to_string(seed.width));
  words.push_back(std::to_string(seed.height));
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  jvtLibParams p;
  std::memset(&p, 0, sizeof p);
  JVTLibCompSetDefaultParams(&p);
  if (JVTLibCompParseArgs(0, 0, 0, int(argv.size()), argv.data(), &p) != 0) {
    Fail(std::string("options refused: ") + seed.options);
    return {};
  }
  if (seed.profile) p.profile_idc = seed.profile;
  if (seed.highTools) p.transform_8x8_mode_flag = p.seq_scaling_matrix_present_flag = 1;
  p.numberOfThreads = 1;
  JVTLibCompHandle *h = nullptr;
  Bytes record(kAvcCMaxWrittenSize);
  uint32_t length = 0;
  if (JVTLibCompNew(0, &p, &h) == 0) {
    uint8_t sps[kAvcCSpsBufferSize], extension[kAvcCSpsBufferSize], pps[kAvcCPpsBufferSize];
    uint32_t spsLength = sizeof sps, extensionLength = sizeof extension, ppsLength = sizeof pps;
    const int spsStatus = seed.alpha ? JVTLibCompWriteSPSAndExtension(h, 0, &spsLength, sps, &extensionLength, extension)
                                     : JVTLibCompWriteSPS(h, 0, &spsLength, sps);
    const int status =
        spsStatus != 0 || JVTLibCompWriteParamSetNALU(h, 0, &ppsLength, pps) != 0 ? -1
        : seed.alpha ? BuildAvcCRecordWithAlpha(kAvcCInput_StartCode, sps, uint16_t(spsLength), extension,
                                                uint16_t(extensionLength), pps, uint16_t(ppsLength), seed.lengthCode,
                                                record.data(), uint32_t(record.size()), &length)
                     : BuildAvcCRecord(kAvcCInput_StartCode, sps, uint16_t(spsLength), pps, uint16_t(ppsLength),
                                       seed.lengthCode, record.data(), uint32_t(record.size()), &length);
    if (status != 0) length = 0;
  }
  JVTLibCompDispose(h);
  if (length == 0) Fail(std::string("no record for ") + seed.name);
  record.resize(length);
  return record;
}

void WriteAvcCSeeds(const std::string &top) {
  const std::string folder = top + "/component_avcc";
  if (!MakeFolder(folder)) return;
  for (const AvcCSeed &seed : kAvcCSeeds) WriteSeed(folder, seed.name, AvcCRecord(seed));
}

// ---------------------------------------------------------------------------
// Atom containers

// The container through which a media key's values are read back: one 'acky'
// child per value, ids from 1.
Bytes MediaKeyContainer(const char *key, const std::vector<Bytes> &values) {
  for (size_t i = 0; i < values.size(); ++i) {
    HostRef value = 0;
    if (HostNewHandleFromBytes(values[i].data(), &value, uint32_t(values[i].size())) != 0) {
      Fail("no media-key value");
      return {};
    }
    if (i == 0) MediaKeySetValue(key, 1, value);
    else MediaKeyAddValue(key, 1, value);
    HostDisposeHandle(value);
  }
  HostRef container = 0;
  if (MediaKeyGetContainer(key, 1, &container) != 0) {
    Fail("no media-key container");
    return {};
  }
  return TakeContainerBytes(container);
}

void WriteAtomSeeds(const std::string &top) {
  const std::string folder = top + "/morvatine_atoms";
  if (!MakeFolder(folder)) return;
  // A usage value, an empty value and one longer than the target's copy
  // buffer.
  WriteSeed(folder, "media_key", MediaKeyContainer("pH264_CompressorUsage", {{0, 0, 0, 3}, {}, Bytes(300, 0x5A)}));
  WriteSeed(folder, "settings", StoredSettings([](JVTCompGlob *) {}));
}

// ---------------------------------------------------------------------------
// Precompressor settings

// The bytes of fuzz/ratecontrol_precompressor_fuzz.cpp in its reading order;
// values index that target's tables of choices.
struct PrecompSeed {
  const char *name;
  uint8_t mode;  // bit 0: 32 wide, bit 1: 32 high, bit 2: portable kernels, bit 3: two threads
  uint8_t rate, idrInterval, ipixInterval, idrSecs, ifrmSecs;
  uint8_t dhbfLayers, numBframes, fieldEncode, useNonRefP;
  uint8_t lookAhead, extraLookBehind, pipeDepth;
  uint8_t motion, masking, frameTypeSelection, maxShift;
  uint8_t diffusion, blurIterations, blurStrength;
  uint8_t frames;  // within what the target's work budget allows for the other choices
  uint8_t forcedIdrAt, sceneCutAt;  // frame numbers (0: none)
};

const PrecompSeed kPrecompSeeds[] = {
    // Three hierarchical B pictures a group, an I picture every 8, a forced
    // IDR picture, motion masking.
    {"layers3", 0, 0, 0, 6, 0, 0, 3, 0, 0, 1, 4, 2, 2, 1, 1, 0, 0, 0, 0, 0, 20, 9, 0},
    // Frame types chosen by the motion analysis on 32 x 32 pictures, with a
    // scene cut.
    {"variable", 3, 0, 0, 7, 0, 0, 0, 2, 0, 0, 5, 16, 2, 1, 1, 1, 2, 0, 0, 0, 5, 0, 3},
    // Field coding, one B picture, the filters.
    {"fields", 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 0, 1, 1, 0, 0, 0, 1, 1, 40, 6, 0, 0},
};

Bytes PrecompSettings(const PrecompSeed &s) {
  Bytes b = {s.mode, s.rate, s.idrInterval, s.ipixInterval, s.idrSecs, s.ifrmSecs, s.dhbfLayers};
  if (s.dhbfLayers == 0) b.push_back(s.numBframes);
  b.insert(b.end(), {s.fieldEncode, s.useNonRefP, s.lookAhead, s.extraLookBehind, s.pipeDepth, s.motion, s.masking});
  uint8_t lookAhead = s.lookAhead;
  if (s.motion) {
    b.push_back(s.frameTypeSelection);
    if (s.frameTypeSelection && lookAhead < 2) lookAhead = 2;
    if (lookAhead > 0) b.push_back(s.maxShift);
  }
  b.insert(b.end(), {s.diffusion, s.blurIterations, s.blurStrength, uint8_t(s.frames - 1)});
  uint8_t content = 0x31;
  for (uint8_t i = 0; i < s.frames; ++i) {
    if (s.sceneCutAt && i == s.sceneCutAt) content = 0xC6;
    // The source's own rate, the request flags (1: forced IDR), the content.
    b.insert(b.end(), {1, uint8_t(s.forcedIdrAt && i == s.forcedIdrAt ? 1 : 0), uint8_t(content + 2 * i)});
  }
  return b;
}

void WritePrecompSeeds(const std::string &top) {
  const std::string folder = top + "/ratecontrol_precompressor";
  if (!MakeFolder(folder)) return;
  for (const PrecompSeed &seed : kPrecompSeeds) WriteSeed(folder, seed.name, PrecompSettings(seed));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_fuzz_seeds SEED_FOLDER\n");
    return 2;
  }
  HostBinderHookSlot.store(nullptr);
  HostDispatcherSlot.store(&theMorvatineDispatcher);
  const std::string top = argv[1];
  if (!MakeFolder(top)) return 1;
  WriteSettingsSeeds(top);
  WriteAvcCSeeds(top);
  WriteAtomSeeds(top);
  WritePrecompSeeds(top);
  const MorvatineHarness *host = theMorvatineHarness();
  if (host->liveHandles() != 0 || host->liveBlocks() != 0) Fail("host objects left behind");
  return gFailed ? 1 : 0;
}
