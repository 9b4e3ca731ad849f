/*
 * Wraps the host's component manager calls. Most functions pass their arguments on under a fixed
 * selector and narrow the answer to the width their callers expect; forwarding a block and setting
 * a target go through another component call instead.
 */
#include "host/component_manager_routines.h"

uint32_t HostComponentCallEntry(HostRef instance, const ComponentParamBlock *block) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_ComponentCallEntry, instance, block));
}

// Same call as above with the parameters swapped: block first, instance second.
uint32_t HostComponentForwardBlock(const ComponentParamBlock *block, HostRef instance) {
  return HostComponentCallEntry(instance, block);
}

uint32_t HostComponentSetTarget(HostRef delegate, HostRef target) {
  return HostComponentCallStub(kComponentRequest_Target, delegate, target);
}

void HostGetComponentInfo(HostRef instance, void *description, uint32_t a, uint32_t b, uint32_t c) {
  HostCallRoutine(kHostSelector_GetComponentInfo, instance, description, a, b, c);
}

void HostCloseComponent(HostRef instance) { HostCallRoutine(kHostSelector_CloseComponent, instance); }

void HostSetComponentInstanceStorage(HostRef instance, void *storage) {
  HostCallRoutine(kHostSelector_SetComponentInstanceStorage, instance, storage);
}

void HostInitProcSetValue(uint32_t value) { HostCallRoutine(kHostSelector_InitProcSetValue, value); }

// Also block first, but sent under its own selector rather than the component call entry.
uint32_t HostDelegateComponentCall(const ComponentParamBlock *block, HostRef delegate) {
  return static_cast<uint32_t>(HostCallRoutine(kHostSelector_DelegateComponentCall, block, delegate));
}

// Just the low 16 bits are kept as a signed status, so an unbound host shows as -2095.
int16_t HostOpenDefaultComponent(uint32_t type, uint32_t subtype, HostRef *instance) {
  return static_cast<int16_t>(HostCallRoutine(kHostSelector_OpenDefaultComponent, type, subtype, instance));
}

// A negative id keeps its bit pattern in the cast: -1 travels as 0xFFFFFFFF.
int16_t HostGetComponentPublicResource(HostRef instance, uint32_t type, int32_t id, HostRef *handle) {
  return static_cast<int16_t>(HostCallRoutine(kHostSelector_GetComponentPublicResource, instance, type,
                                              static_cast<uint32_t>(id), handle));
}
