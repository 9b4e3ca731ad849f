// The compressor's stored settings: 26 top-level atoms of 4 big-endian bytes
// each in the host's atom container, which the host keeps between sessions.
#pragma once

#include <cstdint>

#include "component/comp_glob.h"

enum class SettingsAtomKind : uint8_t {
  Int32,
  Fraction16,  // only the low 16 bits of the 16.16 field travel
  Float32,     // the bit pattern of an f32 field
};

struct SettingsAtom {
  uint32_t type;
  SettingsAtomKind kind;
  size_t offset;  // of the field in JVTCompGlob
};

constexpr int kSettingsAtomCount = 26;
extern const SettingsAtom kSettingsAtoms[kSettingsAtomCount];

// The 4 data bytes of an atom from the record, and the field from them.
void SettingsAtomBytes(const JVTCompGlob *glob, const SettingsAtom &atom, uint8_t bytes[4]);
void StoreSettingsAtom(JVTCompGlob *glob, const SettingsAtom &atom, const uint8_t bytes[4]);

// Selector 12: replaces the handle's bytes by a container of the 26 atoms.
// 0; -50 for a null handle; a host error while building or storing leaves
// the handle's bytes as they were and is returned.
int32_t JVTCompGetSettings(JVTCompGlob *glob, HostRef settings);
// Selector 13: restores every atom the container holds, in table order; a
// missing atom leaves its field. 0; -50 for a null handle; the first copy
// error ends the restore (earlier fields restored) and is returned.
int32_t JVTCompSetSettings(JVTCompGlob *glob, HostRef settings);
