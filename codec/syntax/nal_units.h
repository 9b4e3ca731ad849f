// NAL unit framing: locating the units of one compressed sample (start codes,
// 1-, 2- or 4-byte big-endian length prefixes, wrapped RBSP atoms) and turning
// them into RBSPs in place; writing units with a start code or length prefix
// and emulation prevention.
#pragma once

#include <cstdint>
#include <cstdio>

#include "jvtlib/formats.h"
#include "jvtlib/stream_support.h"

// The units a list first has room for; positioning grows it to as many units
// as the sample holds (a picture may have a slice per macroblock), bounded
// by the sample's bytes.
constexpr int kMaxNumNALUsPerSample_is400 = 400;

// Stripped unit sizes of the last length-prefixed sample this list stripped,
// so that a sample is never stripped twice; as many entries as the list has
// room for.
struct NaluSavedSizes {
  int32_t *sizes;
  int32_t valid;
};

struct NaluPositionList {
  uint8_t *data;       // the sample's bytes; positioning rewrites them in place
  int32_t dataSize;    // bytes
  int32_t scanWords[4];  // owned by the decoder's sample scan
  int32_t count;       // units found
  int32_t capacity;    // entries of sizes and starts
  int32_t *sizes;      // unit sizes in bytes (header byte included)
  uint8_t **starts;    // first byte (the NAL header byte) of each unit
  NaluSavedSizes savedSizes;

  static void Init(NaluPositionList *list);
  // Grows both arrays to n entries (old entries are not kept). 0 or -108.
  static int Reserve(NaluPositionList *list, int32_t n);
  // Room for at least n entries, keeping the entries and saved sizes there
  // are. 0 or -108.
  static int Grow(NaluPositionList *list, int32_t n);
  static void Free(NaluPositionList *list);
};

// Format 0. 0, -1, or -108 when the list cannot grow.
int PositionRBSPsFromNALUs(NaluPositionList *list, int strip);
// Formats 3, 4, 5 (lengthSize 1, 2, 4). 0, -1 or -108.
int PositionRBSPsFromWrappedNALUs_NoStartCode(NaluPositionList *list, int lengthSize,
                                              int32_t maxNumBytesInNALU, int strip,
                                              int restoreSaved);
// Format 2. 0, -1 or -108.
int PositionRBSPsFromWrappedRBSPAtoms(NaluPositionList *list);

// Largest unit (and largest sample) accepted in a length-prefixed sample.
int32_t GetMaxNumBytesInNALU(int32_t widthInMbs, int32_t heightInMapUnits);

// Upper bound of the bytes WriteNALU writes for a unit of unitSize bytes.
uint32_t MaxNALUWrittenSize(uint32_t unitSize);

// Bytes in front of the unit in an RBSP atom: its big-endian size (the head
// included) and the tag "rzjv".
constexpr uint32_t kRBSPAtomHeadBytes = 8;
// Writes one unit (header byte and RBSP, no emulation prevention) as an RBSP
// atom; the bytes written, or -1 when they do not fit or unitSize is 0.
int32_t WriteRBSPAtom(uint8_t *destination, uint32_t capacity, const uint8_t *unit, uint32_t unitSize);

// Writes one unit (header byte and RBSP) with its prefix and emulation
// prevention into destination, which holds capacity bytes; in the atom
// framing (format 2) as an RBSP atom instead. Returns the bytes written, or -1
// when they do not fit, when unitSize is 0, or when the stored unit is too
// long for a 1- or 2-byte prefix.
int32_t WriteNALU(uint8_t *destination, uint32_t capacity, const uint8_t *unit,
                  uint32_t unitSize, JVTLibCompressedDataFormat format);
// Writes every unit of the list in the framing; 0 with outSize the total, or -1.
int JVTLibCompWriteEncodedNALUs(const NaluPositionList *list, JVTLibCompressedDataFormat format,
                                int32_t *outSize, uint8_t *destination, uint32_t capacity);

// Inspection dumps (nothing in the library calls them). The dump file is
// created inside `folder`, a debug folder named by a setting, never at a fixed
// path: kind 0 "JVTDeco_<date time>.26l", 1 "JVTComp_<date time>.26l", 2
// "JVTDump.26l", blanks and colons made underscores. A file already open in
// *file is kept. 0, -50 without a folder, or -1 when it cannot be opened.
int OpenNALUDumpFile(int kind, const char *folder, FILE **file);
// Writes every unit with a start code and emulation prevention, then closes
// the file. 0, -1 or -108.
int DumpNALUData(uint8_t *const *starts, const int32_t *sizes, int32_t count, FILE *file);
