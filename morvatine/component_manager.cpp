// The component manager (family 0x1) with its one built-in component, the
// base codec, the initialisation value pair (families 0x20 and 0x1) and the
// text conversions (family 0x28).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>

#include "morvatine/morvatine_internal.h"
#include "morvatine/object_store.h"

namespace {

constexpr uint32_t kBaseCodecType = 0x696D6463;     // 'imdc'
constexpr uint32_t kBaseCodecSubtype = 0x62617365;  // 'base'
constexpr uint32_t kResourceCodecInfo = 0x63646369;  // 'cdci'
constexpr int32_t kCompressorInfoId = -18061;
constexpr int32_t kDecompressorInfoId = -18060;
constexpr size_t kCodecInfoSize = 72;
// What the base codec answers a request it does not implement.
constexpr uint32_t kBaseCodecUnimplemented = 0x80008002;

struct ComponentInstance : MorvatineObject {
  uint32_t description[5] = {};  // type, subtype, manufacturer, flags, flags mask
  MorvatineComponentDispatcher dispatcher = nullptr;  // null: the base codec
  void *storage = nullptr;
  HostRef target = 0;
};

// Written by S_InitProcSetValue and read back through MorvatineInitProcValue; atomic because
// neither takes the store's lock.
std::atomic<uint32_t> gInitProcValue{0};

ComponentInstance *FindInstance(HostRef ref) { return MorvatineFind<ComponentInstance>(ref); }

// The size is given in bytes and must make whole words that fit the block: with 8-byte words, 16
// means two parameters and 12 is refused.
bool BlockIsWhole(const ComponentParamBlock *block) {
  return block && block->paramSize % sizeof(HostWord) == 0 &&
         block->paramSize / sizeof(HostWord) <= kComponentParamBlockMaxParams;
}

// The base codec: open, close, can-do, version and target; everything else
// is a request it does not implement.
HostResult BaseCodecRequest(ComponentInstance &instance, const ComponentParamBlock &block) {
  const size_t params = block.paramSize / sizeof(HostWord);
  switch (block.selector) {
    case -1:
    case -2:
      return 0;
    case -3:
      // Can-do: the parameter is narrowed to 16 signed bits, so a selector passed as 0xFFFD is
      // read as -3 whatever the upper bits hold. Without a parameter the answer is 0, and the
      // count is tested first so that an absent word is not read.
      return params >= 1 && static_cast<int16_t>(block.params[0]) >= -6 && static_cast<int16_t>(block.params[0]) <= -1;
    case -4:
      return 0x00010000;
    case -6:
      // An error travels as its low 16 bits, without sign extension: -50 would arrive as 0xFFCE,
      // or 65486.
      if (params < 1) return static_cast<uint16_t>(kMorvatineParamErr);
      instance.target = block.params[0];
      return 0;
    default:
      return kBaseCodecUnimplemented;
  }
}

HostResult S_ComponentCallEntry(HostRef ref, const ComponentParamBlock *block) {
  if (!BlockIsWhole(block)) return static_cast<uint16_t>(kMorvatineParamErr);
  MorvatineComponentDispatcher dispatcher = nullptr;
  void *storage = nullptr;
  {
    // The instance is touched only under the lock. Dispatcher and storage are copied out, because
    // another thread may release the instance once the lock is gone.
    MorvatineStoreGuard guard(MorvatineStoreLock());
    ComponentInstance *instance = FindInstance(ref);
    if (!instance) return static_cast<uint16_t>(kMorvatineParamErr);
    MorvatineNoteSeen(static_cast<uint16_t>(block->selector));
    if (block->paramSize >= sizeof(HostWord)) MorvatineNoteSeen(block->params[0]);
    // The base codec answers while the lock is still held, as it works on the instance itself and
    // makes no calls back.
    if (!instance->dispatcher) return BaseCodecRequest(*instance, *block);
    dispatcher = instance->dispatcher;
    storage = instance->storage;
  }
  // The component runs without the store's lock: it calls back into the host.
  return static_cast<uint32_t>(dispatcher(block, storage));
}

int32_t S_GetComponentInfo(HostRef ref, uint32_t *description, HostWord, HostWord, HostWord) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  ComponentInstance *instance = FindInstance(ref);
  if (!instance || !description) return kMorvatineParamErr;
  std::memcpy(description, instance->description, sizeof instance->description);
  return 0;
}

int32_t S_CloseComponent(HostRef ref) {
  if (ref == 0) return 0;
  return FindInstance(ref) ? MorvatineReleaseObject(ref) : kMorvatineParamErr;
}

int32_t S_SetComponentInstanceStorage(HostRef ref, void *storage) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  ComponentInstance *instance = FindInstance(ref);
  if (!instance) return kMorvatineParamErr;
  // A dispatcher can set this during its own call, since the lock is not held then. The call under
  // way keeps the pointer it was given; the next one gets the new pointer.
  instance->storage = storage;
  return 0;
}

void S_InitProcSetValue(uint32_t value) { gInitProcValue.store(value); }

HostResult S_DelegateComponentCall(const ComponentParamBlock *block, HostRef delegate) {
  return S_ComponentCallEntry(delegate, block);
}

int32_t S_OpenDefaultComponent(uint32_t type, uint32_t subtype, HostRef *instanceOut) {
  if (!instanceOut) return kMorvatineParamErr;
  if (type != kBaseCodecType || subtype != kBaseCodecSubtype) return kMorvatineNotFoundErr;
  // The dispatcher is left null, and that is what sends later calls to BaseCodecRequest.
  auto instance = std::make_unique<ComponentInstance>();
  instance->typeId = kMorvatineType_ComponentInstance;
  instance->description[0] = type;
  instance->description[1] = subtype;
  *instanceOut = MorvatineAddObject(std::move(instance));
  return 0;
}

// The two codec information resources: 72 bytes whose first word is the
// resource number and the rest a fixed pattern.
int32_t S_GetComponentPublicResource(HostRef ref, uint32_t type, int32_t id, HostRef *handleOut) {
  if (!handleOut || !FindInstance(ref)) return kMorvatineParamErr;
  if (type != kResourceCodecInfo || (id != kCompressorInfoId && id != kDecompressorInfoId))
    return kMorvatineNotFoundErr;
  uint8_t info[kCodecInfoSize];
  // The cast keeps the low 8 bits: byte 4 becomes 29, and byte 37 would be 260 and becomes 4.
  for (size_t i = 0; i < kCodecInfoSize; ++i) info[i] = static_cast<uint8_t>(i * 7 + 1);
  // The number replaces the first four bytes of the pattern in the machine's own byte order, so it
  // has to follow the loop that fills them.
  std::memcpy(info, &id, sizeof id);
  const HostRef handle = MorvatineNewHandleFromBytes(info, sizeof info);
  if (!handle) return kMorvatineMemFullErr;
  *handleOut = handle;
  return 0;
}

uint32_t S_InitProcGetValue(uint32_t) { return 0x07000200; }

// Length-prefixed text: a length byte, then that many characters.
constexpr size_t kCStringBlock = 255;   // the destination block of a conversion to a zero-terminated text
constexpr size_t kLengthPrefixedMax = 255;

int32_t S_LengthPrefixedToCString(char *destination, const uint8_t *source) {
  if (!destination || !source) return kMorvatineParamErr;
  // One byte of the block is kept for the closing zero, so a text of 255 characters loses its
  // last. The destination needs room for the length plus 1, at most 255 bytes.
  const size_t length = std::min<size_t>(source[0], kCStringBlock - 1);
  std::memcpy(destination, source + 1, length);
  destination[length] = 0;
  return 0;
}

int32_t S_CStringToLengthPrefixed(const char *source, uint8_t *destination) {
  if (!source || !destination) return kMorvatineParamErr;
  // The count must fit one byte, so a longer text is cut at 255 characters, and strnlen does not
  // look beyond them. The text abc becomes 3, a, b, c; the destination needs up to 256 bytes.
  const size_t length = strnlen(source, kLengthPrefixedMax);
  destination[0] = static_cast<uint8_t>(length);
  std::memcpy(destination + 1, source, length);
  return 0;
}

// A decimal number with an optional sign, saturated to the 32-bit range;
// -50 and 0 stored for a text without digits or with anything after them.
int32_t S_LengthPrefixedToNumber(const uint8_t *text, int32_t *number) {
  if (!text || !number) return kMorvatineParamErr;
  const size_t length = text[0];
  size_t i = 1;
  bool negative = false;
  if (i <= length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  const size_t digitsFrom = i;
  // The cap of 2^32 after each digit keeps the next multiplication by 10 far from overflow. It
  // lies outside the 32-bit range with either sign, so the clamp still sees the excess:
  // -9999999999 stops at 4294967296, turns negative and ends as -2147483648.
  for (; i <= length && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(1) << 32);
  // The first test catches an empty text or a lone sign, the second a leftover: for 12a the loop
  // stops at position 3, which is not past the length of 3.
  if (i == digitsFrom || i <= length) {
    *number = 0;
    return kMorvatineParamErr;
  }
  // Negated before the clamp, because -2147483648 has no positive counterpart in 32 bits and would
  // otherwise lose 1.
  if (negative) value = -value;
  value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  *number = static_cast<int32_t>(value);
  return 0;
}

const MorvatineRoutine kRoutines[] = {
    MORVATINE_ROUTINE(0x00010000, "HostComponentCallEntry", S_ComponentCallEntry, false),
    MORVATINE_ROUTINE(0x00010005, "HostGetComponentInfo", S_GetComponentInfo, false),
    MORVATINE_ROUTINE(0x00010008, "HostCloseComponent", S_CloseComponent, false),
    MORVATINE_ROUTINE(0x0001000D, "HostSetComponentInstanceStorage", S_SetComponentInstanceStorage, false),
    MORVATINE_ROUTINE(0x00010014, "HostInitProcSetValue", S_InitProcSetValue, false),
    MORVATINE_ROUTINE(0x00010024, "HostDelegateComponentCall", S_DelegateComponentCall, false),
    MORVATINE_ROUTINE(0x0001002E, "HostOpenDefaultComponent", S_OpenDefaultComponent, false),
    MORVATINE_ROUTINE(0x00010035, "HostGetComponentPublicResource", S_GetComponentPublicResource, false),
    MORVATINE_ROUTINE(0x00200005, "HostInitProcGetValue", S_InitProcGetValue, false),
    MORVATINE_ROUTINE(0x0028001A, "HostLengthPrefixedToCString", S_LengthPrefixedToCString, false),
    MORVATINE_ROUTINE(0x00280024, "HostCStringToLengthPrefixed", S_CStringToLengthPrefixed, false),
    MORVATINE_ROUTINE(0x00280025, "HostLengthPrefixedToNumber", S_LengthPrefixedToNumber, false),
};

}  // namespace

MorvatineRoutineTable MorvatineComponentRoutines() { return {kRoutines, std::size(kRoutines)}; }

HostRef MorvatineCreateComponentInstance(uint32_t type, uint32_t subtype, uint32_t manufacturer,
                                         MorvatineComponentDispatcher dispatcher) {
  // Null marks the base codec, so an instance made with it would be answered by BaseCodecRequest.
  if (!dispatcher) return 0;
  auto instance = std::make_unique<ComponentInstance>();
  instance->typeId = kMorvatineType_ComponentInstance;
  instance->description[0] = type;
  instance->description[1] = subtype;
  instance->description[2] = manufacturer;
  instance->dispatcher = dispatcher;
  return MorvatineAddObject(std::move(instance));
}

void *MorvatineComponentStorage(HostRef ref) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  ComponentInstance *instance = FindInstance(ref);
  // Null stands for an unknown instance as well as for one whose storage was not set.
  return instance ? instance->storage : nullptr;
}

HostRef MorvatineComponentTarget(HostRef ref) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  ComponentInstance *instance = FindInstance(ref);
  return instance ? instance->target : 0;
}

uint32_t MorvatineInitProcValue() { return gInitProcValue.load(); }
// Open instances live in the object store and are not touched here.
void MorvatineComponentsReset() { gInitProcValue.store(0); }
