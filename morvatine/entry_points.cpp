// The exported entries of the stand-in host library: the dispatcher, the two
// component entries, the file version query and the control table.
#include <atomic>

#include "morvatine/morvatine_internal.h"
#include "platform/file_version.h"

#define MORVATINE_EXPORT extern "C" __attribute__((visibility("default")))

MORVATINE_EXPORT HostResult theMorvatineDispatcher(HostSelector selector, const HostWord *args, size_t count) {
  return MorvatineServeCall(selector, args, count);
}

// The stand-in has no component manager: a component call is logged and
// answered as a call it cannot serve.
MORVATINE_EXPORT HostResult _CallComponent(const HostWord *args, size_t count) {
  MorvatineCallRecord record{};
  record.entry = kMorvatineEntry_CallComponent;
  record.argCount = static_cast<uint32_t>(count);
  for (size_t i = 0; args && i < count && i < kMorvatineLoggedArgs; ++i) record.args[i] = args[i];
  record.flags = kMorvatineCall_UnknownRoutine;
  record.result = kMorvatineBadCall;
  MorvatineLogCall(record);
  return record.result;
}

// Calls the handler with the storage and the block's parameters; a block
// whose parameter size is not a whole number of words within the block is
// refused.
MORVATINE_EXPORT HostResult _CallComponentFunctionWithStorage(void *storage, const ComponentParamBlock *block,
                                                              ComponentHandlerAdapter handler) {
  MorvatineCallRecord record{};
  record.entry = kMorvatineEntry_CallComponentFunctionWithStorage;
  record.argCount = 3;
  record.args[0] = reinterpret_cast<HostWord>(storage);
  record.args[1] = reinterpret_cast<HostWord>(block);
  record.args[2] = reinterpret_cast<HostWord>(handler);
  record.result = kMorvatineBadCall;
  if (!block || !handler || block->paramSize % sizeof(HostWord) != 0 ||
      block->paramSize / sizeof(HostWord) > kComponentParamBlockMaxParams) {
    record.flags = kMorvatineCall_BadArguments;
  } else {
    record.seen[0] = static_cast<HostWord>(static_cast<uint16_t>(block->selector));
    record.seenCount = 1;
    record.result = static_cast<uint32_t>(handler(storage, block->params));
  }
  MorvatineLogCall(record);
  return record.result;
}

namespace {
constexpr uint32_t kDefaultVersionMs = 0x00070000;  // 7.0
constexpr uint32_t kDefaultVersionLs = 0x00020000;  // .2.0
std::atomic<uint64_t> gFileVersion{(uint64_t(kDefaultVersionMs) << 32) | kDefaultVersionLs};
}  // namespace

void MorvatineSetFileVersion(uint32_t mostSignificant, uint32_t leastSignificant) {
  gFileVersion.store((uint64_t(mostSignificant) << 32) | leastSignificant);
}

MORVATINE_EXPORT int _FileVersionInfo(uint32_t *mostSignificant, uint32_t *leastSignificant) {
  const uint64_t version = gFileVersion.load();
  if (mostSignificant) *mostSignificant = static_cast<uint32_t>(version >> 32);
  if (leastSignificant) *leastSignificant = static_cast<uint32_t>(version);
  return 0;
}
static_assert(sizeof(PlatformFileVersionQuery) == sizeof(&_FileVersionInfo));

static void S_ResetForTest() {
  MorvatineCallLogReset();
  MorvatineDisposeAllPixelBuffers();
  MorvatineObjectModelReset();
  MorvatinePlatformReset();
  MorvatineSetFileVersion(kDefaultVersionMs, kDefaultVersionLs);
}

static const MorvatineControl kControl = {
    MorvatineSetCallLogging,    MorvatineCallLogCount,       MorvatineCallLogDropped,     MorvatineCallLogGet,
    MorvatineCallLogClear,      MorvatineInjectFailure,      MorvatineClearFailures,      MorvatineSetFileVersion,
    MorvatineCreatePixelBuffer, MorvatineDisposePixelBuffer, MorvatineLivePixelBuffers,   S_ResetForTest,
};

MORVATINE_EXPORT const MorvatineControl *theMorvatineControl() { return &kControl; }
