// Host component manager routines (family 0x1): the component-call entry
// through which every component request goes, the component-call stubs that
// pack a request into a parameter block, and the routines with which the
// component opens, addresses and closes instances.
#pragma once

#include <cstdint>

#include "host/host_abi.h"
#include "host/stub_kinds.h"

inline constexpr HostSelector kHostSelector_ComponentCallEntry = 0x00010000;
inline constexpr HostSelector kHostSelector_GetComponentInfo = 0x00010005;
inline constexpr HostSelector kHostSelector_CloseComponent = 0x00010008;
inline constexpr HostSelector kHostSelector_SetComponentInstanceStorage = 0x0001000D;
inline constexpr HostSelector kHostSelector_InitProcSetValue = 0x00010014;
inline constexpr HostSelector kHostSelector_DelegateComponentCall = 0x00010024;
inline constexpr HostSelector kHostSelector_OpenDefaultComponent = 0x0001002E;
inline constexpr HostSelector kHostSelector_GetComponentPublicResource = 0x00010035;

inline constexpr int16_t kComponentRequest_Target = -6;

// The host performs the block's request on the instance; its result, all
// 32 bits.
uint32_t HostComponentCallEntry(HostRef instance, const ComponentParamBlock *block);

// A component-call stub: one block of its own (flags 0, one host word per
// parameter, the request selector, the parameters in order), handed with
// the instance to the entry; the entry's result unchanged.
template <class... P>
inline uint32_t HostComponentCallStub(int16_t selector, HostRef instance, P... params) {
  static_assert(sizeof...(P) <= kComponentParamBlockMaxParams, "a block holds at most 16 parameters");
  ComponentParamBlock block{};
  block.flags = 0;
  block.paramSize = static_cast<uint8_t>(sizeof(HostWord) * sizeof...(P));
  block.selector = selector;
  const HostWord words[sizeof...(P) + 1] = {ToHostWord(params)...};
  for (size_t i = 0; i < sizeof...(P); ++i) block.params[i] = words[i];
  return HostComponentCallEntry(instance, &block);
}

// Forwards a block its caller built: block first, instance second, reaching
// the entry as (instance, block).
uint32_t HostComponentForwardBlock(const ComponentParamBlock *block, HostRef instance);

// Request -6 with one parameter: the delegate addresses `target` as its target.
uint32_t HostComponentSetTarget(HostRef delegate, HostRef target);

// The host fills the five-word component description (type, subtype,
// manufacturer, flags, flags mask).
void HostGetComponentInfo(HostRef instance, void *description, uint32_t, uint32_t, uint32_t);
void HostCloseComponent(HostRef instance);
void HostSetComponentInstanceStorage(HostRef instance, void *storage);
void HostInitProcSetValue(uint32_t value);
// The delegate performs the request of the block the host handed over.
uint32_t HostDelegateComponentCall(const ComponentParamBlock *block, HostRef delegate);
// 16-bit status; on 0 the variable holds the opened instance.
int16_t HostOpenDefaultComponent(uint32_t type, uint32_t subtype, HostRef *instance);
// 16-bit status; on 0 the handle holds the resource's bytes (72 for the
// codec information).
int16_t HostGetComponentPublicResource(HostRef instance, uint32_t type, int32_t id, HostRef *handle);
