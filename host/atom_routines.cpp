/*
 * Gives the host's atom container and media key routines typed C++ signatures. Each function hands
 * its arguments, in the order declared, to the host call helper under its own selector, and keeps
 * no state. A container made here is filled by inserting children, read by finding an atom and
 * copying its data, and disposed by its holder.
 */
#include "host/atom_routines.h"

#include "host/stub_kinds.h"

int16_t RZAtomContainerNew(HostRef *container) {
  return HostCallRoutineAs<int16_t>(kHostSelector_RZAtomContainerNew, container);
}

// Nothing comes back, so a caller cannot learn whether the disposal worked.
void RZAtomContainerDispose(HostRef container) { HostCallRoutine(kHostSelector_RZAtomContainerDispose, container); }

HostRef RZAtomFindChildByIndex(HostRef container, HostRef parent, uint32_t type, uint32_t index, uint32_t zero) {
  return HostCallRoutineAs<HostRef>(kHostSelector_RZAtomFindChildByIndex, container, parent, type, index, zero);
}

// Takes the same argument types as the search by index; the selector alone makes the fourth one an
// id, so mixing up the two functions still compiles.
HostRef RZAtomFindChildById(HostRef container, HostRef parent, uint32_t type, uint32_t id, uint32_t zero) {
  return HostCallRoutineAs<HostRef>(kHostSelector_RZAtomFindChildById, container, parent, type, id, zero);
}

int16_t RZAtomCopyData(HostRef container, HostRef atom, uint32_t shorterAllowed, uint32_t capacity,
                       void *destination, uint32_t *size) {
  return HostCallRoutineAs<int16_t>(kHostSelector_RZAtomCopyData, container, atom, shorterAllowed, capacity,
                                    destination, size);
}

// The id comes before the index, both plain 32-bit values that the compiler cannot tell apart.
int16_t RZAtomInsertChildWithData(HostRef container, HostRef parent, uint32_t type, uint32_t id, uint32_t index,
                                  uint32_t size, const void *data, uint32_t zero) {
  return HostCallRoutineAs<int16_t>(kHostSelector_RZAtomInsertChildWithData, container, parent, type, id, index,
                                    size, data, zero);
}

int16_t MediaKeyGetContainer(const char *keyName, uint32_t one, HostRef *container) {
  return HostCallRoutineAs<int16_t>(kHostSelector_MediaKeyGetContainer, keyName, one, container);
}

int16_t MediaKeySetValue(const char *keyName, uint32_t one, HostRef value) {
  return HostCallRoutineAs<int16_t>(kHostSelector_MediaKeySetValue, keyName, one, value);
}

// Unlike setting a value, adding one reports no status. Setting replaces the earlier values, so a
// list starts with one set and continues with adds.
void MediaKeyAddValue(const char *keyName, uint32_t one, HostRef value) {
  HostCallRoutine(kHostSelector_MediaKeyAddValue, keyName, one, value);
}
