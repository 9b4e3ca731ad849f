// Selector tables of both components and the two dispatchers.
#include "component/dispatch.h"

#include "component/comp_encode.h"
#include "component/comp_passes.h"
#include "component/comp_properties.h"
#include "component/comp_session.h"
#include "component/comp_settings.h"
#include "component/deco_glob.h"
#include "component/deco_properties.h"
#include "component/handler_adapter.h"
#include "host/component_manager_routines.h"
#include "host/host_tables.h"
#include "host/stub_kinds.h"
#include "host/text_routines.h"

namespace {

// The mark rows carry a null handler and a zero descriptor. Dispatch acts on their route before it
// looks at either, so those values are not used to call anything.
constexpr SelectorEntry Unimplemented() { return {SelectorRoute::Unimplemented, nullptr, 0, nullptr}; }
constexpr SelectorEntry Delegated() { return {SelectorRoute::Delegate, nullptr, 0, nullptr}; }
// The descriptor must agree with the handler's parameter list. Dispatch checks the size of a block
// against procInfo, not against the function's signature, so a descriptor that states too few
// parameters would let a short block through.
constexpr SelectorEntry Row(ComponentHandlerAdapter handler, uint32_t procInfo, const char *name) {
  return {SelectorRoute::Handler, handler, procInfo, name};
}

// Each count is also the offset from selector to index: the compressor's selector -13 lands on row
// 0 and -1 on row 12. A row added for a more negative selector goes at the front of the array, and
// the count grows with it.
constexpr int kCompNegativeCount = 13;
constexpr int kDecoNegativeCount = 12;
// The highest selector assigned in either range 0 table is 0x42, which is 66, so 67 rows reach it.
constexpr int kRange0Rows = 67;
// The rows of this range are placed by position, the selector's low byte being the index. The run
// of delegated rows at 7 to 14 therefore keeps JVTDecoDecodeBand at 0x20f; dropping one would
// shift it to another selector.
constexpr int kDecoRange2Rows = 16;

// Rows for selectors -13 .. -1.
const SelectorEntry kCompNegative[kCompNegativeCount] = {
    Row(AdaptHandler<&JVTCompSetComponentProperty>(), 0xfff0, "JVTCompSetComponentProperty"),
    Row(AdaptHandler<&JVTCompGetComponentProperty>(), 0x3fff0, "JVTCompGetComponentProperty"),
    Row(AdaptHandler<&JVTCompGetComponentPropertyInfo>(), 0x3fff0, "JVTCompGetComponentPropertyInfo"),
    Unimplemented(),
    Unimplemented(),
    Unimplemented(),
    Unimplemented(),
    Row(AdaptHandler<&JVTCompTarget>(), 0x3f0, "JVTCompTarget"),
    Unimplemented(),
    Row(AdaptHandler<&JVTCompVersion>(), 0xf0, "JVTCompVersion"),
    Row(AdaptHandler<&JVTCompCanDo>(), 0x2f0, "JVTCompCanDo"),
    Row(AdaptHandler<&JVTCompClose>(), 0x3f0, "JVTCompClose"),
    Row(AdaptHandler<&JVTCompOpen>(), 0x3f0, "JVTCompOpen"),
};

// Rows for selectors -12 .. -1.
const SelectorEntry kDecoNegative[kDecoNegativeCount] = {
    Row(AdaptHandler<&JVTDecoGetComponentProperty>(), 0x3fff0, "JVTDecoGetComponentProperty"),
    Row(AdaptHandler<&JVTDecoGetComponentPropertyInfo>(), 0x3fff0, "JVTDecoGetComponentPropertyInfo"),
    Unimplemented(),
    Unimplemented(),
    Unimplemented(),
    Unimplemented(),
    Row(AdaptHandler<&JVTDecoTarget>(), 0x3f0, "JVTDecoTarget"),
    Unimplemented(),
    Row(AdaptHandler<&JVTDecoVersion>(), 0xf0, "JVTDecoVersion"),
    Row(AdaptHandler<&JVTDecoCanDo>(), 0x2f0, "JVTDecoCanDo"),
    Row(AdaptHandler<&JVTDecoClose>(), 0x3f0, "JVTDecoClose"),
    Row(AdaptHandler<&JVTDecoOpen>(), 0x3f0, "JVTDecoOpen"),
};

// A function cannot return a bare array, so the rows are wrapped in a struct that the two builders
// can fill and return by value.
struct Range0Table {
  SelectorEntry rows[kRange0Rows];
};

// The fill has to come before the assignments, and it is needed: a value-initialised row has route
// 0, which is Delegate, so without it the gaps of the compressor's range would go to the delegate
// instead of being answered as unimplemented.
constexpr Range0Table MakeCompRange0() {
  Range0Table t{};
  for (SelectorEntry &row : t.rows) row = Unimplemented();
  t.rows[0x00] = Row(AdaptHandler<&JVTCompGetCodecInfo>(), 0x3f0, "JVTCompGetCodecInfo");
  t.rows[0x02] = Row(AdaptHandler<&JVTCompGetMaxCompressionSize>(), 0x3eff0, "JVTCompGetMaxCompressionSize");
  t.rows[0x0c] = Row(AdaptHandler<&JVTCompGetSettings>(), 0x3f0, "JVTCompGetSettings");
  t.rows[0x0d] = Row(AdaptHandler<&JVTCompSetSettings>(), 0x3f0, "JVTCompSetSettings");
  t.rows[0x37] = Row(AdaptHandler<&JVTCompPrepareToCompressFrames>(), 0x3fff0, "JVTCompPrepareToCompressFrames");
  t.rows[0x38] = Row(AdaptHandler<&JVTCompEncodeFrame>(), 0xff0, "JVTCompEncodeFrame");
  t.rows[0x39] = Row(AdaptHandler<&JVTCompCompleteFrame>(), 0xff0, "JVTCompCompleteFrame");
  t.rows[0x3a] = Row(AdaptHandler<&JVTCompBeginPass>(), 0x3ff0, "JVTCompBeginPass");
  t.rows[0x3b] = Row(AdaptHandler<&JVTCompEndPass>(), 0xf0, "JVTCompEndPass");
  t.rows[0x3c] = Row(AdaptHandler<&JVTCompProcessBetweenPasses>(), 0x3ff0, "JVTCompProcessBetweenPasses");
  t.rows[0x3d] = Row(AdaptHandler<&JVTCompExtendedFrameOptionsCreate>(), 0x3f0, "JVTCompExtendedFrameOptionsCreate");
  t.rows[0x3e] =
      Row(AdaptHandler<&JVTCompExtendedFrameOptionsDispose>(), 0x3f0, "JVTCompExtendedFrameOptionsDispose");
  t.rows[0x3f] = Row(AdaptHandler<&JVTCompExtendedFrameOptionsCopy>(), 0xff0, "JVTCompExtendedFrameOptionsCopy");
  t.rows[0x40] = Row(AdaptHandler<&JVTCompExtendedFrameOptionsGetPropertyInfo>(), 0xffff0,
                     "JVTCompExtendedFrameOptionsGetPropertyInfo");
  t.rows[0x41] = Row(AdaptHandler<&JVTCompExtendedFrameOptionsGetProperty>(), 0xffff0,
                     "JVTCompExtendedFrameOptionsGetProperty");
  t.rows[0x42] = Row(AdaptHandler<&JVTCompExtendedFrameOptionsSetProperty>(), 0x3fff0,
                     "JVTCompExtendedFrameOptionsSetProperty");
  return t;
}

// Gaps here go to the delegate, unlike those of the compressor. Selector 0x01, for example, is
// passed on by the decompressor and refused by the compressor.
constexpr Range0Table MakeDecoRange0() {
  Range0Table t{};
  for (SelectorEntry &row : t.rows) row = Delegated();
  t.rows[0x00] = Row(AdaptHandler<&JVTDecoGetCodecInfo>(), 0x3f0, "JVTDecoGetCodecInfo");
  t.rows[0x08] = Row(AdaptHandler<&JVTDecoGetCompressedImageSize>(), 0x3fff0, "JVTDecoGetCompressedImageSize");
  t.rows[0x10] = Row(AdaptHandler<&JVTDecoIsImageDescriptionEquivalent>(), 0xff0,
                       "JVTDecoIsImageDescriptionEquivalent");
  t.rows[0x28] = Row(AdaptHandler<&JVTDecoRequestGammaLevel>(), 0x3ff0, "JVTDecoRequestGammaLevel");
  t.rows[0x29] = Row(AdaptHandler<&JVTDecoGetSourceDataGammaLevel>(), 0x3f0, "JVTDecoGetSourceDataGammaLevel");
  t.rows[0x3d] = Row(AdaptHandler<&JVTDecoExtendedOptionsCreate>(), 0x3f0, "JVTDecoExtendedOptionsCreate");
  t.rows[0x3e] = Row(AdaptHandler<&JVTDecoExtendedOptionsDispose>(), 0x3f0, "JVTDecoExtendedOptionsDispose");
  t.rows[0x3f] = Row(AdaptHandler<&JVTDecoExtendedOptionsCopy>(), 0xff0, "JVTDecoExtendedOptionsCopy");
  t.rows[0x40] = Row(AdaptHandler<&JVTDecoExtendedOptionsGetPropertyInfo>(), 0xffff0, "JVTDecoExtendedOptionsGetPropertyInfo");
  t.rows[0x41] = Row(AdaptHandler<&JVTDecoExtendedOptionsGetProperty>(), 0xffff0, "JVTDecoExtendedOptionsGetProperty");
  t.rows[0x42] = Row(AdaptHandler<&JVTDecoExtendedOptionsSetProperty>(), 0x3fff0, "JVTDecoExtendedOptionsSetProperty");
  return t;
}

const Range0Table kCompRange0 = MakeCompRange0();
const Range0Table kDecoRange0 = MakeDecoRange0();

// Selectors 0x200 .. 0x20f of the decompressor.
const SelectorEntry kDecoRange2[kDecoRange2Rows] = {
    Row(AdaptHandler<&Preflight>(), 0x3f0, "Preflight"),
    Row(AdaptHandler<&JVTDecoInitialize>(), 0x3f0, "JVTDecoInitialize"),
    Row(AdaptHandler<&JVTDecoBeginBand>(), 0x3ff0, "JVTDecoBeginBand"),
    Row(AdaptHandler<&JVTDecoDrawBand>(), 0x3f0, "JVTDecoDrawBand"),
    Row(AdaptHandler<&JVTDecoEndBand>(), 0x3bf0, "JVTDecoEndBand"),
    Row(AdaptHandler<&JVTDecoQueueStarting>(), 0xf0, "JVTDecoQueueStarting"),
    Row(AdaptHandler<&JVTDecoQueueStopping>(), 0xf0, "JVTDecoQueueStopping"),
    Delegated(),
    Delegated(),
    Delegated(),
    Delegated(),
    Delegated(),
    Delegated(),
    Delegated(),
    Delegated(),
    Row(AdaptHandler<&JVTDecoDecodeBand>(), 0xff0, "JVTDecoDecodeBand"),
};

// Entry k of ranges and rangeRows serves the selectors whose high byte is k. The row count must
// not exceed the array behind the pointer, since Lookup has no other bound to go by.
struct SelectorTables {
  int negativeCount;
  const SelectorEntry *negativeEntries;
  int rangeCount;
  const SelectorEntry *ranges[3];
  int rangeRows[3];
};

// Only range 0 exists for the compressor. The other two entries are zero-initialised and stay
// unread, because Lookup stops at rangeCount.
const SelectorTables kCompTables = {kCompNegativeCount, kCompNegative, 1, {kCompRange0.rows}, {kRange0Rows}};
// Range 1 has no table. Its row count of 0 makes Lookup delegate 0x100 to 0x1ff before the null
// pointer could be indexed.
const SelectorTables kDecoTables = {kDecoNegativeCount,
                                    kDecoNegative,
                                    3,
                                    {kDecoRange0.rows, nullptr, kDecoRange2},
                                    {kRange0Rows, 0, kDecoRange2Rows}};

SelectorEntry Lookup(const SelectorTables &tables, int16_t what) {
  const int range = what >> 8;  // arithmetic: negative selectors give -1
  if (range < 0) {
    // The largest negative selector is -1, which gives the last row, so only the lower end needs a
    // check. For the decompressor, -12 gives 0 and -13 gives -1, which is delegated; selectors
    // below -256 fall out the same way.
    const int index = what + tables.negativeCount;
    if (index < 0) return Delegated();
    return tables.negativeEntries[index];
  }
  // For the decompressor 0x20f splits into range 2 and index 15, the last row, while 0x210 gives
  // index 16 and 0x300 gives range 3; both of those are delegated.
  if (range >= tables.rangeCount) return Delegated();
  const int index = what & 0xff;
  if (index >= tables.rangeRows[range]) return Delegated();
  return tables.ranges[range][index];
}

// The storage must begin with a ComponentInstanceHead, whichever component registered it. Null
// storage yields reference 0.
HostRef DelegateOf(const void *storage) {
  return storage ? static_cast<const ComponentInstanceHead *>(storage)->delegate : 0;
}

// Routes one request by its table row. Delegated requests pass the parameter block on as it came,
// without the size check, which applies to this component's own handlers only.
int32_t Dispatch(const SelectorTables &tables, const ComponentParamBlock *params, void *storage) {
  if (params == nullptr) return kComponentParamErr;
  const SelectorEntry row = Lookup(tables, params->selector);
  switch (row.route) {
    case SelectorRoute::Delegate:
      return static_cast<int32_t>(HostDelegateComponentCall(params, DelegateOf(storage)));
    case SelectorRoute::Unimplemented:
      return kComponentUnimplemented;
    case SelectorRoute::Handler:
      break;
  }
  // A zero descriptor would count as no parameters and so pass the size check below for any block;
  // it is turned away here first.
  if (row.procInfo == 0 || row.handler == nullptr) return kComponentUnimplemented;
  // The handler reads as many words as its descriptor states: a block that
  // carries fewer would have it read past the request.
  if (params->paramSize / sizeof(HostWord) < size_t(ProcInfoParamCount(row.procInfo)))
    return kComponentParamErr;
  return static_cast<int32_t>(HostCallComponentFunctionWithStorage(storage, params, row.handler));
}

// The selector is the request word's low 16 bits; the delegate is asked with
// the word itself.
int32_t CanDo(const SelectorTables &tables, const ComponentInstanceHead *head, HostWord request) {
  // The cast restores negative selectors from the low half of the word: 0xfff4 becomes -12. Rows
  // of both other routes go on to the delegate question.
  if (Lookup(tables, static_cast<int16_t>(request)).route == SelectorRoute::Handler) return 1;
  if (head == nullptr || head->delegate == 0) return 0;
  return HostComponentCanDo(head->delegate, request);
}

}  // namespace

SelectorEntry JVTCompLookupSelector(int16_t what) { return Lookup(kCompTables, what); }
SelectorEntry JVTDecoLookupSelector(int16_t what) { return Lookup(kDecoTables, what); }

// Counts the non-zero two-bit codes above bit 5, whatever their value, then takes one off for the
// record. 0x3eff0 shifts to 0xfbf, six non-zero codes, hence 5 parameters; 0xf0 gives 0. The
// result is held at 0 because Dispatch converts it to size_t, where -1 would become a huge count.
int ProcInfoParamCount(uint32_t procInfo) {
  int count = 0;
  for (uint32_t bits = procInfo >> 6; bits != 0; bits >>= 2) {
    if ((bits & 3) != 0) count++;
  }
  return count > 0 ? count - 1 : 0;
}

// A null record still gets an answer from the compressor's own table; only the question to the
// delegate is dropped.
int32_t JVTCompCanDo(JVTCompGlob *glob, HostWord request) {
  return CanDo(kCompTables, glob ? &glob->head : nullptr, request);
}
int32_t JVTCompVersion(JVTCompGlob *) { return kComponentVersion; }
// Replaces any earlier target with the reference as given, and refuses a null record instead of
// writing through it.
int32_t JVTCompTarget(JVTCompGlob *glob, HostRef instance) {
  if (glob == nullptr) return kComponentParamErr;
  glob->head.target = instance;
  return 0;
}

int32_t JVTDecoCanDo(ComponentInstanceHead *head, HostWord request) { return CanDo(kDecoTables, head, request); }
// The record is not touched, so the version can be asked for without an instance.
int32_t JVTDecoVersion(ComponentInstanceHead *) { return kComponentVersion; }
int32_t JVTDecoTarget(ComponentInstanceHead *head, HostRef instance) {
  if (head == nullptr) return kComponentParamErr;
  head->target = instance;
  return 0;
}

extern "C" {

int32_t JVTCompComponentDispatch(const ComponentParamBlock *params, void *storage) {
  return Dispatch(kCompTables, params, storage);
}

int32_t JVTDecoComponentDispatch(const ComponentParamBlock *params, void *storage) {
  return Dispatch(kDecoTables, params, storage);
}

// The value read is set again unchanged, and the procedure reports 0 whatever it was.
int16_t NINI_Proc() {
  HostInitProcSetValue(HostInitProcGetValue(1));
  return 0;
}
}
