// Host atom container and media key routines (family 0x2). A container is a
// handle whose bytes are its whole stored form, so a handle holding a copy
// of those bytes is a container with the same children. An atom names one
// child of the container it was found in; 0 is no child. Statuses are
// 16-bit. Key names are zero-terminated texts.
#pragma once

#include <cstdint>

#include "host/host_abi.h"

inline constexpr HostSelector kHostSelector_RZAtomContainerNew = 0x0002020C;
inline constexpr HostSelector kHostSelector_RZAtomContainerDispose = 0x0002020D;
inline constexpr HostSelector kHostSelector_RZAtomFindChildByIndex = 0x00020210;
inline constexpr HostSelector kHostSelector_RZAtomCopyData = 0x00020213;
inline constexpr HostSelector kHostSelector_RZAtomInsertChildWithData = 0x00020218;
inline constexpr HostSelector kHostSelector_RZAtomFindChildById = 0x0002021D;
inline constexpr HostSelector kHostSelector_MediaKeyGetContainer = 0x000202B3;
inline constexpr HostSelector kHostSelector_MediaKeySetValue = 0x000202B4;
inline constexpr HostSelector kHostSelector_MediaKeyAddValue = 0x000202B5;

// The type of the children through which a media key's values are read.
inline constexpr uint32_t kMediaKeyValueAtomType = 0x61636B79;  // 'acky'

int16_t RZAtomContainerNew(HostRef *container);
// A container of 0 is accepted.
void RZAtomContainerDispose(HostRef container);
// (container, 0, type, index from 1, 0): the atom, or 0.
HostRef RZAtomFindChildByIndex(HostRef container, HostRef parent, uint32_t type, uint32_t index, uint32_t zero);
// (container, 0, type, id, 0): the atom, or 0.
HostRef RZAtomFindChildById(HostRef container, HostRef parent, uint32_t type, uint32_t id, uint32_t zero);
// Copies no more than `capacity` bytes of the child's data. With
// `shorterAllowed` 0 the data must be exactly `capacity` bytes; with 1 they
// may be shorter and the count copied goes to `size` when it is not null.
int16_t RZAtomCopyData(HostRef container, HostRef atom, uint32_t shorterAllowed, uint32_t capacity,
                       void *destination, uint32_t *size);
// (container, 0, type, id, 0, size, data, 0): a new child with a copy of the data.
int16_t RZAtomInsertChildWithData(HostRef container, HostRef parent, uint32_t type, uint32_t id, uint32_t index,
                                  uint32_t size, const void *data, uint32_t zero);

// (key name, 1, container variable): on 0 a new container holding the key's
// values as 'acky' children, the first at index 1.
int16_t MediaKeyGetContainer(const char *keyName, uint32_t one, HostRef *container);
// The key's values become one copy of the handle's bytes.
int16_t MediaKeySetValue(const char *keyName, uint32_t one, HostRef value);
// One more value, a copy of the handle's bytes.
void MediaKeyAddValue(const char *keyName, uint32_t one, HostRef value);
