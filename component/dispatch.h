// The component entry points the host calls and the selector tables that
// route each request to its handler, to the delegate, or to the answer
// "not implemented".
#pragma once

#include <cstdint>

#include "component/comp_glob.h"
#include "host/host_abi.h"

// How a selector's row routes a request.
enum class SelectorRoute : uint8_t {
  Delegate,       // outside the table, or an empty row of the decompressor
  Unimplemented,  // answered with kComponentUnimplemented
  Handler,
};

struct SelectorEntry {
  SelectorRoute route;
  ComponentHandlerAdapter handler;  // Handler rows only
  // Calling descriptor of the handler: bits 4-5 the result size code, then
  // two bits per parameter (the record first) from bit 6; 0 on mark rows.
  uint32_t procInfo;
  const char *name;  // the handler's name, for logs and tests
};

// The row of a selector (a Delegate row for one outside the table).
SelectorEntry JVTCompLookupSelector(int16_t what);
SelectorEntry JVTDecoLookupSelector(int16_t what);

// Parameters after the instance record that a descriptor states.
int ProcInfoParamCount(uint32_t procInfo);

constexpr int32_t kComponentVersion = 0x40004;

// Selector -3: 1 when the own table handles the selector in the request
// word's low 16 bits, else the delegate's answer to the word as it came (0
// without a delegate). Selector -4: the version. Selector -6: stores the
// target instance.
int32_t JVTCompCanDo(JVTCompGlob *glob, HostWord request);
int32_t JVTCompVersion(JVTCompGlob *glob);
int32_t JVTCompTarget(JVTCompGlob *glob, HostRef instance);
int32_t JVTDecoCanDo(ComponentInstanceHead *glob, HostWord request);
int32_t JVTDecoVersion(ComponentInstanceHead *glob);
int32_t JVTDecoTarget(ComponentInstanceHead *glob, HostRef instance);

#define JVT_COMPONENT_EXPORT __attribute__((visibility("default")))

extern "C" {
// The dispatchers: one request of the host, with the storage the instance
// registered (its record). A block carrying fewer parameters than the
// handler reads is refused with -50.
JVT_COMPONENT_EXPORT int32_t JVTCompComponentDispatch(const ComponentParamBlock *params, void *storage);
JVT_COMPONENT_EXPORT int32_t JVTDecoComponentDispatch(const ComponentParamBlock *params, void *storage);
// The initialisation procedure: hands the host's init value back. 0.
JVT_COMPONENT_EXPORT int16_t NINI_Proc();
}
