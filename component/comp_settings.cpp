// Storing and restoring the compressor's settings atoms.
#include "component/comp_settings.h"

#include <cstddef>
#include <cstring>

#include "component/four_char_code.h"
#include "host/atom_routines.h"
#include "host/memory_routines.h"

// Moves compressor settings between a JVTCompGlob and a host atom container, driven by one table
// that pairs an atom type with a kind and a field offset. Saving walks the table, turns the fields
// into big-endian bytes in a new container and then swaps that into the caller's handle. Restoring
// looks the same types up in the handle and writes their bytes back into the fields.
// SettingsAtomBytes and StoreSettingsAtom must agree on the byte layout, or stored settings come
// back changed.
#define JVT_ATOM(a, b, c, d, kind, field) \
  { FourCC(a, b, c, d), SettingsAtomKind::kind, offsetof(JVTCompGlob, field) }

// A field named here must be four bytes wide, since the copy functions move four bytes whatever
// the kind. An entry too many for kSettingsAtomCount does not compile, but one too few leaves a
// zeroed entry that points at offset 0.
const SettingsAtom kSettingsAtoms[kSettingsAtomCount] = {
    JVT_ATOM('s', 'p', 'r', 'f', Int32, profile),
    JVT_ATOM('s', 'l', 'e', 'v', Int32, level),
    JVT_ATOM('s', 'u', 's', 'g', Int32, usage),
    JVT_ATOM('s', 'a', 'l', 't', Int32, allowTemporalCompression),
    JVT_ATOM('s', 'a', 'l', 'b', Int32, allowFrameReordering),
    JVT_ATOM('s', 'm', 'l', 't', Int32, multiPass),
    JVT_ATOM('s', 'q', 'l', 't', Int32, quality),
    JVT_ATOM('s', 'e', 'p', 'f', Fraction16, expectedFrameRate),
    JVT_ATOM('s', 'm', 'x', 'k', Int32, maxKeyFrameInterval),
    JVT_ATOM('s', 'm', 'x', 'p', Int32, maxPartialSyncFrameInterval),
    JVT_ATOM('s', 'n', 'f', 'r', Int32, numberOfFramesToEncode),
    JVT_ATOM('s', 'b', 'p', 's', Int32, targetBitsPerSec),
    JVT_ATOM('s', 'd', 'r', 's', Int32, dataRateLimit.dataSize),
    JVT_ATOM('s', 'd', 'r', 'd', Float32, dataRateLimit.dataDuration),
    JVT_ATOM('s', 'c', 'r', 't', Int32, createVUIandBufferPeriodSEI),
    JVT_ATOM('s', 'r', 'f', 'n', Int32, numberOfReferenceFrames),
    JVT_ATOM('s', 'n', 'r', 'n', Int32, numberOfNonReferenceFrames),
    JVT_ATOM('s', 'v', 'f', 'r', Int32, videoFullRange),
    JVT_ATOM('s', 'c', 'p', 'm', Int32, colourPrimaries),
    JVT_ATOM('s', 't', 'f', 'c', Int32, transferCharacteristics),
    JVT_ATOM('s', 'm', 't', 'c', Int32, matrixCoefficients),
    JVT_ATOM('s', 'p', 'a', 'r', Int32, pixelAspectRatio),
    JVT_ATOM('a', 'r', 'w', 'd', Int32, aspectRatioWidth),
    JVT_ATOM('a', 'r', 'h', 't', Int32, aspectRatioHeight),
    JVT_ATOM('s', 'v', 'f', 't', Int32, videoFormat),
    JVT_ATOM('s', 'l', 'g', 's', Int32, limitGopSizeInBufferControl),
};

#undef JVT_ATOM

void SettingsAtomBytes(const JVTCompGlob *glob, const SettingsAtom &atom, uint8_t bytes[4]) {
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const uint8_t *>(glob) + atom.offset, 4);
  // A field of 0x001DF852 becomes 0xF8520000 and is stored as F8 52 00 00.
  if (atom.kind == SettingsAtomKind::Fraction16) word <<= 16;  // the low half, first
  for (int i = 0; i < 4; i++) bytes[i] = uint8_t(word >> (24 - 8 * i));
}

void StoreSettingsAtom(JVTCompGlob *glob, const SettingsAtom &atom, const uint8_t bytes[4]) {
  uint32_t word = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  // F8 52 00 00 comes back as 0x0000F852. The copy below covers the whole field, so its upper 16
  // bits become 0.
  if (atom.kind == SettingsAtomKind::Fraction16) word >>= 16;
  std::memcpy(reinterpret_cast<uint8_t *>(glob) + atom.offset, &word, 4);
}

namespace {

// Puts the container's bytes in place of the settings handle's data. A host
// failure leaves the handle's data as they were: they are copied aside first
// and put back when the container's bytes cannot be appended.
int32_t ReplaceSettings(HostRef container, HostRef settings) {
  const HostRef kept = HostNewHandle(0, 0);
  if (kept == 0) return kComponentMemFullErr;
  int32_t status = HostHandleAppendHandle(settings, kept);
  if (status == 0) {
    // The append adds to what the handle holds, so the old data must go first.
    HostHandleSetSizeZero(settings, 0);
    status = HostHandleAppendHandle(container, settings);
    if (status != 0) {
      HostHandleSetSizeZero(settings, 0);
      HostHandleAppendHandle(kept, settings);
    }
  }
  HostDisposeHandle(kept);
  return status;
}

}  // namespace

int32_t JVTCompGetSettings(JVTCompGlob *glob, HostRef settings) {
  if (settings == 0 || glob == nullptr) return kComponentParamErr;
  HostRef container = 0;
  int32_t status = RZAtomContainerNew(&container);
  // The first failed insert ends the loop; the container is still disposed of below.
  for (int i = 0; status == 0 && i < kSettingsAtomCount; i++) {
    uint8_t bytes[4];
    SettingsAtomBytes(glob, kSettingsAtoms[i], bytes);
    status = RZAtomInsertChildWithData(container, 0, kSettingsAtoms[i].type, 1, 0, 4, bytes, 0);
  }
  // A failed build leaves the caller's stored settings as they were.
  if (status == 0) status = ReplaceSettings(container, settings);
  RZAtomContainerDispose(container);
  return status;
}

int32_t JVTCompSetSettings(JVTCompGlob *glob, HostRef settings) {
  if (settings == 0 || glob == nullptr) return kComponentParamErr;
  int32_t status = 0;
  // An empty handle is no error: the status the size call left is returned and no field changes.
  if (HostHandleGetDataSize(settings, &status) <= 0) return status;
  for (const SettingsAtom &atom : kSettingsAtoms) {
    const HostRef child = RZAtomFindChildById(settings, 0, atom.type, 1, 0);
    if (child == 0) continue;
    uint8_t bytes[4];
    const int16_t copied = RZAtomCopyData(settings, child, 0, 4, bytes, nullptr);
    if (copied != 0) return copied;
    StoreSettingsAtom(glob, atom, bytes);
  }
  return 0;
}
