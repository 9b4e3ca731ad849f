// Foundation objects (family 0x32): numbers, arrays, dictionaries, data
// objects and interned keys. A container keeps its own reference to every
// value put into it and gives it up when it goes.
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "morvatine/morvatine_internal.h"
#include "morvatine/object_store.h"

namespace {

constexpr int32_t kNumberCodeInt32 = 3;
constexpr int32_t kNumberCodeDouble = 13;
constexpr size_t kMaxKeyText = 255;

// The f64 member is filled for both codes; i32 holds the value only when the code is the 32-bit
// one.
struct Number : MorvatineObject {
  int32_t code = 0;
  int32_t i32 = 0;
  double f64 = 0;
};

struct Array : MorvatineObject {
  std::vector<HostRef> values;
  void HeldReferences(std::vector<HostRef> &out) const override { out = values; }
};

struct Dictionary : MorvatineObject {
  // A plain list in order of first insertion, searched from the front; S_DictionarySetValue keeps
  // each key to one entry.
  std::vector<std::pair<HostRef, HostRef>> entries;  // key, value
  void HeldReferences(std::vector<HostRef> &out) const override {
    // Values alone are reported, to match S_DictionarySetValue, which takes a reference to the
    // value and none to the key.
    for (const auto &entry : entries) out.push_back(entry.second);
  }
};

struct Data : MorvatineObject {
  std::vector<uint8_t> bytes;
  bool RoomAt(HostWord address, size_t *room) const override { return MorvatineRoomIn(bytes, address, room); }
};

template <class T>
HostRef Make(uint32_t typeId) {
  auto object = std::make_unique<T>();
  // The type id has to be set before the object is moved into the store, as the pointer is empty
  // afterwards.
  object->typeId = typeId;
  return MorvatineAddObject(std::move(object));
}

// The callback tables a container creation names; their contents are the
// stand-in's own and nothing reads through them.
const HostWord kArrayCallBacks[4] = {1, 0, 0, 0};
const HostWord kDictionaryKeyCallBacks[4] = {2, 0, 0, 0};
const HostWord kDictionaryValueCallBacks[4] = {3, 0, 0, 0};

uint32_t S_GetTypeID(HostRef ref) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineObject *object = MorvatineFindObject(ref);
  return object ? object->typeId : 0;
}

int32_t S_Release(HostRef ref) { return MorvatineReleaseObject(ref); }

HostRef S_ArrayCreateMutable(uint32_t, uint32_t, const HostWord *) { return Make<Array>(kMorvatineType_Array); }

int32_t S_ArrayAppendValue(HostRef array, HostRef value) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Array *target = MorvatineFind<Array>(array);
  // The reference is taken before the value goes in, so a value that cannot be retained is refused
  // and the array does not list a reference it has not counted.
  if (!target || MorvatineRetainObject(value) != 0) return kMorvatineParamErr;
  target->values.push_back(value);
  return 0;
}

HostRef S_DataCreateMutable(uint32_t, uint32_t) { return Make<Data>(kMorvatineType_Data); }

HostWord S_DataGetBytePtr(HostRef data) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Data *object = MorvatineFind<Data>(data);
  // The address leads into the live buffer and the lock ends with this call. Callers must ask
  // again once the length or the bytes have changed, as the buffer may have moved.
  return object ? reinterpret_cast<HostWord>(object->bytes.data()) : 0;
}

uint32_t S_DataGetLength(HostRef data) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Data *object = MorvatineFind<Data>(data);
  return object ? static_cast<uint32_t>(object->bytes.size()) : 0;
}

int32_t S_DataSetLength(HostRef data, uint32_t length) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Data *object = MorvatineFind<Data>(data);
  if (!object) return kMorvatineParamErr;
  if (length > kMorvatineMaxAllocation) return kMorvatineMemFullErr;
  // Growing keeps the old bytes and adds zeros; shrinking cuts the tail.
  object->bytes.resize(length);
  return 0;
}

// Arguments by address: the data object, the range (location, then length,
// two 32-bit words), the address of the replacement bytes and their count.
// A range outside the data is refused.
int32_t S_DataReplaceBytes(const HostRef *data, const uint32_t *range, const uint8_t *const *bytes,
                           const uint32_t *count) {
  if (!data || !range || !bytes || !count) return kMorvatineParamErr;
  // The call's logged arguments are mere addresses, so the values behind them are noted. This
  // comes before the object and the range are checked, so that a call refused for those shows them
  // too.
  MorvatineNoteSeen(*data);
  MorvatineNoteSeen(range[0]);
  MorvatineNoteSeen(range[1]);
  MorvatineNoteSeen(*count);
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Data *object = MorvatineFind<Data>(*data);
  if (!object) return kMorvatineParamErr;
  // Held in 64 bits so that the sum cannot wrap: location 4294967295 and length 2 give 4294967297
  // and are refused, where 32 bits would give 1.
  const uint64_t location = range[0], length = range[1];
  // The range test must come first, since the later subtraction of the length relies on it. A
  // location at the very end with length 0 passes and appends.
  if (location + length > object->bytes.size() || *count > kMorvatineMaxAllocation ||
      object->bytes.size() - length + *count > kMorvatineMaxAllocation || !MorvatineCanRead(*bytes, *count))
    return kMorvatineSizeErr;
  // Put together apart from the old bytes, as the replacement may point into them. With bytes
  // ABCDE, location 1, length 2 and replacement xyz, the result is A, xyz and DE: 5 - 2 + 3 = 6
  // bytes.
  std::vector<uint8_t> replaced(object->bytes.begin(), object->bytes.begin() + location);
  replaced.insert(replaced.end(), *bytes, *bytes + *count);
  replaced.insert(replaced.end(), object->bytes.begin() + location + length, object->bytes.end());
  object->bytes = std::move(replaced);
  return 0;
}

HostRef S_DictionaryCreateMutable(uint32_t, uint32_t, const HostWord *, const HostWord *) {
  return Make<Dictionary>(kMorvatineType_Dictionary);
}

// A key set again replaces its value.
int32_t S_DictionarySetValue(HostRef dictionary, HostRef key, HostRef value) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Dictionary *target = MorvatineFind<Dictionary>(dictionary);
  // The new value is retained before the old one is released. If both are the same object and the
  // dictionary holds its last reference, the count goes 1, 2, 1; the other order would reach 0 and
  // lose the object.
  if (!target || MorvatineRetainObject(value) != 0) return kMorvatineParamErr;
  for (auto &entry : target->entries) {
    // Keys are compared as references, not as text, so equal texts match because they are
    // interned.
    if (entry.first == key) {
      MorvatineReleaseObject(entry.second);
      entry.second = value;
      return 0;
    }
  }
  target->entries.emplace_back(key, value);
  return 0;
}

HostRef S_NumberCreate(uint32_t, int32_t code, const void *value) {
  if (!value || (code != kNumberCodeInt32 && code != kNumberCodeDouble)) return 0;
  auto number = std::make_unique<Number>();
  number->typeId = kMorvatineType_Number;
  number->code = code;
  if (code == kNumberCodeInt32) {
    // Copied as bytes, since the address is untyped and need not be aligned.
    std::memcpy(&number->i32, value, sizeof number->i32);
    // The double form is kept as well, so that S_NumberGetValue can answer either code; a double
    // holds each 32-bit integer exactly.
    number->f64 = number->i32;
  } else {
    std::memcpy(&number->f64, value, sizeof number->f64);
  }
  return MorvatineAddObject(std::move(number));
}

// 1 when the value was stored in the form the code names.
uint8_t S_NumberGetValue(HostRef ref, int32_t code, void *out) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Number *number = MorvatineFind<Number>(ref);
  if (!number || !out) return 0;
  if (code == kNumberCodeDouble) {
    std::memcpy(out, &number->f64, sizeof number->f64);
    return 1;
  }
  // An integer may be read as a double but not the other way round: a stored 2.5 asked for as a
  // 32-bit integer gives 0 and leaves the output as it was.
  if (code == kNumberCodeInt32 && number->code == kNumberCodeInt32) {
    std::memcpy(out, &number->i32, sizeof number->i32);
    return 1;
  }
  return 0;
}

HostRef S_MakeConstantKey(const char *text) {
  size_t length = 0;
  return MorvatineReadText(text, kMaxKeyText, &length) ? MorvatineInternKey(text, length) : 0;
}

uint32_t S_NumberGetTypeID() { return kMorvatineType_Number; }

HostWord S_LookupNamedConstant(const char *name) {
  size_t length = 0;
  if (!MorvatineReadText(name, kMaxKeyText, &length)) return 0;
  const std::string text(name, length);
  // The address of a constant table, the same on each lookup; a name other than these three gives
  // 0.
  if (text == "kWBTypeArrayCallBacks") return reinterpret_cast<HostWord>(kArrayCallBacks);
  if (text == "kWBTypeDictionaryKeyCallBacks") return reinterpret_cast<HostWord>(kDictionaryKeyCallBacks);
  if (text == "kWBTypeDictionaryValueCallBacks") return reinterpret_cast<HostWord>(kDictionaryValueCallBacks);
  return 0;
}

const MorvatineRoutine kRoutines[] = {
    MORVATINE_ROUTINE(0x00320069, "WBGetTypeID", S_GetTypeID, false),
    MORVATINE_ROUTINE(0x0032006C, "WBRelease", S_Release, false),
    MORVATINE_ROUTINE(0x0032007B, "WBArrayCreateMutable", S_ArrayCreateMutable, false),
    MORVATINE_ROUTINE(0x00320086, "WBArrayAppendValue", S_ArrayAppendValue, false),
    MORVATINE_ROUTINE(0x003200BF, "WBDataCreateMutable", S_DataCreateMutable, false),
    MORVATINE_ROUTINE(0x003200C1, "WBDataGetLength", S_DataGetLength, false),
    MORVATINE_ROUTINE(0x003200C2, "WBDataGetBytePtr", S_DataGetBytePtr, false),
    MORVATINE_ROUTINE(0x003200C5, "WBDataSetLength", S_DataSetLength, false),
    MORVATINE_ROUTINE(0x003200C8, "WBDataReplaceBytes", S_DataReplaceBytes, false),
    MORVATINE_ROUTINE(0x003200CC, "WBDictionaryCreateMutable", S_DictionaryCreateMutable, false),
    MORVATINE_ROUTINE(0x003200D7, "WBDictionarySetValue", S_DictionarySetValue, false),
    MORVATINE_ROUTINE(0x0032010A, "WBNumberCreate", S_NumberCreate, false),
    MORVATINE_ROUTINE(0x0032010E, "WBNumberGetValue", S_NumberGetValue, false),
    MORVATINE_ROUTINE(0x00320222, "WBMakeConstantKey", S_MakeConstantKey, false),
    MORVATINE_ROUTINE(0x0032025A, "WBNumberGetTypeID", S_NumberGetTypeID, false),
    MORVATINE_ROUTINE(0x0032028A, "WBLookupNamedConstant", S_LookupNamedConstant, false),
};

}  // namespace

MorvatineRoutineTable MorvatineFoundationRoutines() { return {kRoutines, std::size(kRoutines)}; }

// Harness readers.
HostRef MorvatineDictionaryValue(HostRef dictionary, const char *keyText) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Dictionary *object = MorvatineFind<Dictionary>(dictionary);
  size_t length = 0;
  if (!object || !MorvatineReadText(keyText, kMaxKeyText, &length)) return 0;
  // The text is turned into its interned key first, since the entries can be matched by reference
  // alone. The value found is lent: its count is not raised.
  const HostRef key = MorvatineInternKey(keyText, length);
  for (const auto &entry : object->entries)
    if (entry.first == key) return entry.second;
  return 0;
}

size_t MorvatineDictionaryCount(HostRef dictionary) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Dictionary *object = MorvatineFind<Dictionary>(dictionary);
  return object ? object->entries.size() : 0;
}

size_t MorvatineArrayCount(HostRef array) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Array *object = MorvatineFind<Array>(array);
  return object ? object->values.size() : 0;
}

HostRef MorvatineArrayValue(HostRef array, size_t index) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Array *object = MorvatineFind<Array>(array);
  // The reference is lent, not retained, so it is good only as long as something else, such as the
  // array, keeps the value.
  return object && index < object->values.size() ? object->values[index] : 0;
}

int MorvatineNumberValue(HostRef ref, int32_t *code, double *value) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Number *number = MorvatineFind<Number>(ref);
  if (!number) return 0;
  if (code) *code = number->code;
  // Good for either code, as S_NumberCreate fills the double in both cases.
  if (value) *value = number->f64;
  return 1;
}

int32_t MorvatineRefCount(HostRef ref) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineObject *object = MorvatineFindObject(ref);
  // An answer of 0 means that the reference is not in the store.
  return object ? object->refs : 0;
}
