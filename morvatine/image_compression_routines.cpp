// The image compression manager (family 0x3): image descriptions and their
// extensions, property bags (session options, frame options, a
// decompressor's owner), compression sessions with their source frames,
// encoded frames, emitted-frame capture list, dropped frames and pass data.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <tuple>

#include "morvatine/morvatine_internal.h"
#include "morvatine/object_store.h"

namespace {

constexpr uint32_t kClassSessionOptions = 0x6963736F;  // 'icso'
constexpr uint32_t kClassDescription = 0x69647363;     // 'idsc'
constexpr uint32_t kColourParameters = 0x6E636C63;     // 'nclc'
constexpr size_t kColourSize = 10;
// Limit checked by SetBagProperty: a value of 4096 bytes is stored, one of 4097 is refused.
constexpr size_t kMaxPropertySize = 4096;
// Serves both as the size of the handle and as the record size written into its first four bytes.
constexpr size_t kDescriptionSize = 86;

// One C++ type serves session options, frame options and owners, and only typeId tells them apart.
// Finding a PropertyBag is therefore not enough for a routine that wants one kind; it must compare
// typeId too. The flag is set when the bag is made and is separate from the property map, so
// storing a property doesn't change it.
struct PropertyBag : MorvatineObject {
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> properties;  // (class, id)
  uint8_t flag = 0;  // allows temporal compression, or forces a key frame
};

// The data pointer inside info stays null while the entry is stored; MorvatineEmittedFrameAt fills
// it in from bytes in the caller's copy.
struct EmittedFrame {
  MorvatineEmittedFrame info;
  std::vector<uint8_t> bytes;
};

struct Session : MorvatineObject {
  std::vector<EmittedFrame> emitted;
  // Recorded without a retain, and Session reports no held references, so an entry doesn't keep
  // its frame alive. Use the list for counting, not for reaching the frames.
  std::vector<HostRef> dropped;
  HostRef handsBack = 0;  // what emit leaves in the source-frame variable; 0: the frame's own
};

struct SourceFrame : MorvatineObject {
  // Stored as given, neither looked up nor retained, unlike frameOptions.
  HostRef pixelBuffer = 0;
  int64_t displayTimeStamp = 0;
  int64_t displayDuration = 0;
  int32_t timeScale = 0;
  HostRef frameOptions = 0;  // held
  uint32_t frameNumber = 0;
  // Each reference reported here must be backed by one retain, which MorvatineCreateSourceFrame
  // takes. A frame without options reports nothing.
  void HeldReferences(std::vector<HostRef> &out) const override {
    if (frameOptions) out.push_back(frameOptions);
  }
};

struct EncodedFrame : MorvatineObject {
  // Not retained; it is kept so that S_EmitEncodedFrame can refuse a frame made for another
  // session.
  HostRef session = 0;
  HostRef sourceFrame = 0;  // held
  // Sized once in S_EncodedFrameCreateMutable and not resized afterwards, which keeps the address
  // from S_EncodedFrameGetDataAddress valid for the life of the frame.
  std::vector<uint8_t> buffer;
  // Bytes in use, never above buffer.size(). It starts at 0 and is changed only by
  // S_EncodedFrameSetDataSize; the copy in S_EmitEncodedFrame relies on this bound.
  uint32_t dataSize = 0;
  uint32_t mediaSampleFlags = 0;
  uint32_t frameType = 0;
  void HeldReferences(std::vector<HostRef> &out) const override { out.push_back(sourceFrame); }
  // Checks the address against buffer, the same memory S_EncodedFrameGetDataAddress hands out.
  bool RoomAt(HostWord address, size_t *room) const override { return MorvatineRoomIn(buffer, address, room); }
};

struct PassStorage : MorvatineObject {
  std::map<std::pair<int64_t, uint32_t>, HostRef> data;  // (frame index, stream) -> held data object
  // Reports one reference per entry, to match the retain S_StorePassData takes per entry. A data
  // object stored under two keys is reported twice.
  void HeldReferences(std::vector<HostRef> &out) const override {
    for (const auto &entry : data) out.push_back(entry.second);
  }
};

// The caller picks the C++ type and the typeId separately, so the two must agree.
template <class T>
HostRef Make(uint32_t typeId) {
  auto object = std::make_unique<T>();
  object->typeId = typeId;
  return MorvatineAddObject(std::move(object));
}

// An ordinary handle gives null here, because only handles marked isDescription count. No lock is
// taken: callers hold the store guard for as long as they use the pointer.
MorvatineHandle *FindDescription(HostRef ref) {
  MorvatineHandle *handle = MorvatineFindHandle(ref);
  return handle && handle->isDescription ? handle : nullptr;
}

// The `index`th (from 1) extension of `type`.
MorvatineImageDescriptionExtension *FindExtension(MorvatineHandle *description, uint32_t type, uint32_t index,
                                                  size_t *position = nullptr) {
  uint32_t seen = 0;
  for (size_t i = 0; i < description->extensions.size(); ++i) {
    // The order of the two tests matters: seen goes up only when the type matches. With extensions
    // of types A, B, A and a request for A at index 2, seen is 1 at i = 0, B is skipped, and seen
    // reaches 2 at i = 2, which is the position returned. Index 0 finds nothing, since seen is
    // already 1 at the first match.
    if (description->extensions[i].type != type || ++seen != index) continue;
    if (position) *position = i;
    return &description->extensions[i];
  }
  return nullptr;
}

// Hands out a new handle with a copy of the bytes, so the caller owns it and later changes to the
// description don't reach it. The variable is written only on success.
int32_t S_GetExtension(HostRef description, HostRef *handleOut, uint32_t type, uint32_t index) {
  if (!handleOut) return kMorvatineParamErr;
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *desc = FindDescription(description);
  if (!desc) return kMorvatineParamErr;
  MorvatineImageDescriptionExtension *extension = FindExtension(desc, type, index);
  if (!extension) return kMorvatineNotFoundErr;
  const HostRef copy = MorvatineNewHandleFromBytes(extension->bytes.data(), extension->bytes.size());
  if (!copy) return kMorvatineMemFullErr;
  *handleOut = copy;
  return 0;
}

// Copies the handle's bytes, so the caller still owns the handle. Nothing is replaced when the
// type already exists: the new extension goes to the end and takes the highest index of its type.
int32_t S_AddExtension(HostRef description, HostRef handle, uint32_t type) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *desc = FindDescription(description);
  MorvatineHandle *bytes = MorvatineFindHandle(handle);
  if (!desc || !bytes) return kMorvatineParamErr;
  desc->extensions.push_back({type, bytes->bytes});
  return 0;
}

// Removal renumbers the later extensions of the same type: once index 1 is gone, the old index 2
// answers to 1. To clear a type, keep removing index 1 until kMorvatineNotFoundErr comes back.
int32_t S_RemoveExtension(HostRef description, uint32_t type, uint32_t index) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *desc = FindDescription(description);
  size_t position = 0;
  if (!desc) return kMorvatineParamErr;
  if (!FindExtension(desc, type, index, &position)) return kMorvatineNotFoundErr;
  desc->extensions.erase(desc->extensions.begin() + position);
  return 0;
}

int32_t S_DescriptionGetProperty(HostRef description, uint32_t propertyClass, uint32_t id, uint32_t size,
                                 uint8_t *buffer, uint32_t *actualSize) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *desc = FindDescription(description);
  if (!desc || !buffer) return kMorvatineParamErr;
  // Colour parameters are the one property known here, and until they have been set they are
  // reported as not found, not as zeros.
  if (propertyClass != kClassDescription || id != kColourParameters || !desc->hasColour) return kMorvatineNotFoundErr;
  // A larger buffer is fine when reading, and actualSize then says 10. S_DescriptionSetProperty is
  // stricter and takes exactly 10 bytes.
  if (size < kColourSize) return kMorvatineSizeErr;
  std::memcpy(buffer, desc->colour, kColourSize);
  if (actualSize) *actualSize = kColourSize;
  return 0;
}

int32_t S_DescriptionSetProperty(HostRef description, uint32_t propertyClass, uint32_t id, uint32_t size,
                                 const uint8_t *value) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *desc = FindDescription(description);
  if (!desc || !value) return kMorvatineParamErr;
  if (propertyClass != kClassDescription || id != kColourParameters) return kMorvatineNotFoundErr;
  if (size != kColourSize) return kMorvatineSizeErr;
  std::memcpy(desc->colour, value, kColourSize);
  // Without this mark S_DescriptionGetProperty would go on answering not found.
  desc->hasColour = true;
  return 0;
}

// Copies a property of the bag; never more than `size` bytes and never more
// than the value holds, and the actual size written is what was copied.
int32_t GetBagProperty(HostRef ref, uint32_t typeId, uint32_t propertyClass, uint32_t id, uint32_t size,
                       uint8_t *buffer, uint32_t *actualSize) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  PropertyBag *bag = MorvatineFind<PropertyBag>(ref);
  // A bag of another kind is treated like a bad reference, so frame options can't be read through
  // the session options routine.
  if (!bag || bag->typeId != typeId || !buffer) return kMorvatineParamErr;
  auto it = bag->properties.find({propertyClass, id});
  if (it == bag->properties.end()) return kMorvatineNotFoundErr;
  // There are no partial copies: a 12-byte value asked for with size 8 fails, leaving both the
  // buffer and actualSize untouched.
  if (it->second.size() > size) return kMorvatineSizeErr;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!it->second.empty()) std::memcpy(buffer, it->second.data(), it->second.size());
  if (actualSize) *actualSize = static_cast<uint32_t>(it->second.size());
  return 0;
}

// Works on any kind of bag; a caller that wants only one kind must check typeId first. Size 0 with
// a null value is allowed and stores an empty value, which later reads find with size 0 instead of
// reporting it missing.
int32_t SetBagProperty(HostRef ref, uint32_t propertyClass, uint32_t id, const void *value, size_t size) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  PropertyBag *bag = MorvatineFind<PropertyBag>(ref);
  if (!bag || (size > 0 && !value)) return kMorvatineParamErr;
  if (size > kMaxPropertySize) return kMorvatineSizeErr;
  const uint8_t *bytes = static_cast<const uint8_t *>(value);
  // Creates the entry or replaces the whole old value, so a shorter value leaves no tail of the
  // longer one.
  bag->properties[{propertyClass, id}].assign(bytes, bytes + size);
  return 0;
}

int32_t S_PropertyGetFromOwner(HostRef owner, uint32_t propertyClass, uint32_t id, uint32_t size, uint8_t *value,
                               uint32_t *actualSize) {
  return GetBagProperty(owner, kMorvatineType_Owner, propertyClass, id, size, value, actualSize);
}

int32_t S_PropertySetOnOwner(HostRef owner, uint32_t propertyClass, uint32_t id, uint32_t size,
                             const uint8_t *value) {
  // The guard covers the kind check and the write together. SetBagProperty takes the same lock
  // again while it is held, so the lock has to be one that a thread can take twice.
  MorvatineStoreGuard guard(MorvatineStoreLock());
  PropertyBag *bag = MorvatineFind<PropertyBag>(owner);
  if (!bag || bag->typeId != kMorvatineType_Owner) return kMorvatineParamErr;
  return SetBagProperty(owner, propertyClass, id, value, size);
}

// Options references may be null: retaining or releasing null does nothing.
int32_t S_OptionsRetain(HostRef options) { return options ? MorvatineRetainObject(options) : 0; }
int32_t S_OptionsRelease(HostRef options) { return options ? MorvatineReleaseObject(options) : 0; }

int32_t S_SessionOptionsGetProperty(HostRef options, uint32_t propertyClass, uint32_t id, uint32_t size,
                                    uint8_t *buffer, uint32_t *actualSize) {
  // Checked before the reference is looked up, so a foreign class gives not found even when
  // options is null. The frame options getter has no such check and passes the class straight to
  // the lookup.
  if (propertyClass != kClassSessionOptions) return kMorvatineNotFoundErr;
  return GetBagProperty(options, kMorvatineType_SessionOptions, propertyClass, id, size, buffer, actualSize);
}

// Without options a session allows temporal compression.
uint8_t BagFlag(HostRef ref, uint32_t typeId, uint8_t fallback) {
  // The fallback covers a null reference, an unknown one and a bag of the wrong kind alike, so
  // callers can't tell these from a stored flag.
  MorvatineStoreGuard guard(MorvatineStoreLock());
  PropertyBag *bag = MorvatineFind<PropertyBag>(ref);
  return bag && bag->typeId == typeId ? bag->flag : fallback;
}

uint8_t S_AllowTemporal(HostRef options) { return BagFlag(options, kMorvatineType_SessionOptions, 1); }
uint8_t S_ForceKeyFrame(HostRef options) { return BagFlag(options, kMorvatineType_FrameOptions, 0); }

int32_t S_FrameOptionsGetProperty(HostRef options, uint32_t propertyClass, uint32_t id, uint32_t size,
                                  uint8_t *buffer, uint32_t *actualSize) {
  return GetBagProperty(options, kMorvatineType_FrameOptions, propertyClass, id, size, buffer, actualSize);
}

// Accepts any reference, null included, and has no effect.
int32_t S_NotifyBeforeEmit(HostRef options) { return 0; }

// The lookup comes first so that an object of another type is refused and its count stays
// unchanged.
int32_t S_SourceFrameRetain(HostRef frame) {
  return MorvatineFind<SourceFrame>(frame) ? MorvatineRetainObject(frame) : kMorvatineParamErr;
}

int32_t S_SourceFrameRelease(HostRef frame) {
  return MorvatineFind<SourceFrame>(frame) ? MorvatineReleaseObject(frame) : kMorvatineParamErr;
}

// R is deduced from the fallback, not from what the function returns. That is why callers write
// HostRef(0) or 0u: a bare 0 would make the result an int.
template <class R, class F>
R WithSourceFrame(HostRef ref, R fallback, F use) {
  return MorvatineWithObject<SourceFrame>(ref, fallback, use);
}

HostRef S_SourceFrameGetPixelBuffer(HostRef frame) {
  return WithSourceFrame(frame, HostRef(0), [](SourceFrame &f) { return f.pixelBuffer; });
}

uint32_t S_SourceFrameGetFrameNumber(HostRef frame) {
  return WithSourceFrame(frame, 0u, [](SourceFrame &f) { return f.frameNumber; });
}

// The reference is lent without a retain. The frame holds the options, so a caller that needs them
// after the frame is released must retain them itself.
HostRef S_SourceFrameGetFrameOptions(HostRef frame) {
  return WithSourceFrame(frame, HostRef(0), [](SourceFrame &f) { return f.frameOptions; });
}

int32_t S_GetDisplayTimeStampAndDuration(HostRef frame, int64_t *timeStamp, int64_t *duration, int32_t *timeScale,
                                         uint32_t *fifth) {
  // Tested before the lookup so that a failing call writes nothing. The fifth output is optional
  // and is set to 0 when given.
  if (!timeStamp || !duration || !timeScale) return kMorvatineParamErr;
  return WithSourceFrame(frame, kMorvatineParamErr, [&](SourceFrame &f) {
    *timeStamp = f.displayTimeStamp;
    *duration = f.displayDuration;
    *timeScale = f.timeScale;
    if (fifth) *fifth = 0;
    return 0;
  });
}

int32_t S_DropFrame(HostRef session, HostRef frame) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Session *target = MorvatineFind<Session>(session);
  if (!target || !MorvatineFind<SourceFrame>(frame)) return kMorvatineParamErr;
  // Dropping the same frame twice adds two entries, and MorvatineDroppedCount counts both.
  target->dropped.push_back(frame);
  return 0;
}

int32_t S_EncodedFrameCreateMutable(HostRef session, HostRef source, uint32_t bufferSize, HostRef *frameOut) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  if (!frameOut || !MorvatineFind<Session>(session) || !MorvatineFind<SourceFrame>(source))
    return kMorvatineParamErr;
  // Zero is refused too, so every encoded frame has a buffer with a real address.
  if (bufferSize == 0 || bufferSize > kMorvatineMaxAllocation) return kMorvatineMemFullErr;
  auto frame = std::make_unique<EncodedFrame>();
  frame->typeId = kMorvatineType_EncodedFrame;
  frame->session = session;
  frame->sourceFrame = source;
  frame->buffer.assign(bufferSize, 0);
  // Backs the reference that EncodedFrame::HeldReferences reports, and keeps the source frame
  // alive until its times are read on emit.
  MorvatineRetainObject(source);
  *frameOut = MorvatineAddObject(std::move(frame));
  return 0;
}

template <class R, class F>
R WithEncodedFrame(HostRef ref, R fallback, F use) {
  return MorvatineWithObject<EncodedFrame>(ref, fallback, use);
}

// The bytes are written straight through this address, and their length is then given with
// S_EncodedFrameSetDataSize. That call must come before the emit: until then dataSize is 0 and the
// capture would be empty.
HostWord S_EncodedFrameGetDataAddress(HostRef frame) {
  return WithEncodedFrame(frame, HostWord(0), [](EncodedFrame &f) { return reinterpret_cast<HostWord>(f.buffer.data()); });
}

// A size beyond the frame's buffer is refused.
int32_t S_EncodedFrameSetDataSize(HostRef frame, uint32_t size) {
  return WithEncodedFrame(frame, kMorvatineParamErr, [&](EncodedFrame &f) {
    // For a buffer of 4096 bytes, 4096 is accepted and 4097 refused, with the earlier size kept.
    if (size > f.buffer.size()) return kMorvatineSizeErr;
    f.dataSize = size;
    return 0;
  });
}

// The flags are stored unchecked and only matter at the emit, which copies them; changing them
// later doesn't alter a frame already captured.
int32_t S_EncodedFrameSetMediaSampleFlags(HostRef frame, uint32_t flags) {
  return WithEncodedFrame(frame, kMorvatineParamErr, [&](EncodedFrame &f) {
    f.mediaSampleFlags = flags;
    return 0;
  });
}

int32_t S_EncodedFrameSetFrameType(HostRef frame, uint32_t type) {
  return WithEncodedFrame(frame, kMorvatineParamErr, [&](EncodedFrame &f) {
    f.frameType = type;
    return 0;
  });
}

// Emitting doesn't release the encoded frame, so its creator still has to call this afterwards.
int32_t S_EncodedFrameRelease(HostRef frame) {
  return MorvatineFind<EncodedFrame>(frame) ? MorvatineReleaseObject(frame) : kMorvatineParamErr;
}

// Appends the frame's bytes, flags, type and its source frame's times to the
// session's capture list, and writes the source frame into the variable.
int32_t S_EmitEncodedFrame(HostRef session, HostRef frame, uint32_t, HostRef *sourceFrameVariable) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Session *target = MorvatineFind<Session>(session);
  EncodedFrame *encoded = MorvatineFind<EncodedFrame>(frame);
  // The frame must have been created for this very session; one that belongs to another session is
  // refused before anything is captured.
  if (!target || !encoded || encoded->session != session || !sourceFrameVariable) return kMorvatineParamErr;
  const SourceFrame *source = MorvatineFind<SourceFrame>(encoded->sourceFrame);
  EmittedFrame emitted{};
  // Copies only the used part: with a buffer of 4096 and a data size of 1200, the capture has 1200
  // bytes. The copy lets the capture outlive the encoded frame.
  emitted.bytes.assign(encoded->buffer.begin(), encoded->buffer.begin() + encoded->dataSize);
  // The times fall back to 0 if the source frame can't be found. The last member, the data
  // pointer, is left null for MorvatineEmittedFrameAt to fill.
  emitted.info = {encoded->sourceFrame, encoded->mediaSampleFlags, encoded->frameType,
                  source ? source->displayTimeStamp : 0, source ? source->displayDuration : 0,
                  source ? source->timeScale : 0, encoded->dataSize, nullptr};
  target->emitted.push_back(std::move(emitted));
  *sourceFrameVariable = target->handsBack != 0 ? target->handsBack : encoded->sourceFrame;
  return 0;
}

// Pass data, by address: the result slot, the pass storage, the 64-bit frame
// index, the stream index and the data object (store) or the address of the
// caller's data-object variable (fetch). A fetch hands over a reference.
void S_StorePassData(uint32_t *slot, const HostRef *storage, const int64_t *frameIndex, const uint32_t *stream,
                     const HostRef *data) {
  // Starts as the parameter error, so a null address, an unknown storage or an object that isn't
  // data all report it without a branch of their own.
  int32_t status = kMorvatineParamErr;
  if (storage && frameIndex && stream && data) {
    MorvatineNoteSeen(*storage);
    MorvatineNoteSeen(static_cast<HostWord>(*frameIndex));
    MorvatineNoteSeen(*stream);
    MorvatineNoteSeen(*data);
    MorvatineStoreGuard guard(MorvatineStoreLock());
    PassStorage *target = MorvatineFind<PassStorage>(*storage);
    MorvatineObject *object = MorvatineFindObject(*data);
    if (target && object && object->typeId == kMorvatineType_Data) {
      // The new object is retained before the old one is released. Storing the same object again
      // under its key would otherwise drop what may be its last reference before it is kept.
      MorvatineRetainObject(*data);
      // For a new key the map creates an entry of 0, so the test below releases only a reference
      // that was really there.
      HostRef &entry = target->data[{*frameIndex, *stream}];
      if (entry) MorvatineReleaseObject(entry);
      entry = *data;
      status = 0;
    }
  }
  if (slot) *slot = static_cast<uint32_t>(status);
}

void S_FetchPassData(uint32_t *slot, const HostRef *storage, const int64_t *frameIndex, const uint32_t *stream,
                     HostRef *const *dataVariable) {
  int32_t status = kMorvatineParamErr;
  // The argument is the address of a pointer that itself points to the caller's variable, so both
  // levels are tested before the write.
  if (storage && frameIndex && stream && dataVariable && *dataVariable) {
    MorvatineNoteSeen(*storage);
    MorvatineNoteSeen(static_cast<HostWord>(*frameIndex));
    MorvatineNoteSeen(*stream);
    MorvatineStoreGuard guard(MorvatineStoreLock());
    PassStorage *target = MorvatineFind<PassStorage>(*storage);
    if (target) {
      auto it = target->data.find({*frameIndex, *stream});
      if (it == target->data.end()) {
        // Told apart from the parameter error, so a caller can see that the storage is valid but
        // has nothing for this frame and stream. The variable is left as it was.
        status = kMorvatineNotFoundErr;
      } else {
        // The storage keeps its own reference and the caller gets another, which the caller must
        // release.
        MorvatineRetainObject(it->second);
        **dataVariable = it->second;
        status = 0;
      }
    }
  }
  // The status is the routine's only result, and it is lost if the caller gives no slot.
  if (slot) *slot = static_cast<uint32_t>(status);
}

// The last argument is true for just the two pass data routines, which return nothing and report
// through a result slot. The numbers aren't in ascending order, so a search that expects a sorted
// table would miss entries.
const MorvatineRoutine kRoutines[] = {
    MORVATINE_ROUTINE(0x00030020, "DRXImageDescriptionGetExtension", S_GetExtension, false),
    MORVATINE_ROUTINE(0x00030021, "DRXImageDescriptionAddExtension", S_AddExtension, false),
    MORVATINE_ROUTINE(0x0003003A, "DRXImageDescriptionRemoveExtension", S_RemoveExtension, false),
    MORVATINE_ROUTINE(0x000300AE, "DRXImageDescriptionGetProperty", S_DescriptionGetProperty, false),
    MORVATINE_ROUTINE(0x000300AF, "DRXImageDescriptionSetProperty", S_DescriptionSetProperty, false),
    MORVATINE_ROUTINE(0x000300CA, "DRXComponentPropertyGetFromOwner", S_PropertyGetFromOwner, false),
    MORVATINE_ROUTINE(0x000300CB, "DRXComponentPropertySetOnOwner", S_PropertySetOnOwner, false),
    MORVATINE_ROUTINE(0x000300E1, "DRXCompressionSessionOptionsRetain", S_OptionsRetain, false),
    MORVATINE_ROUTINE(0x000300E2, "DRXCompressionSessionOptionsRelease", S_OptionsRelease, false),
    MORVATINE_ROUTINE(0x000300E5, "DRXCompressionSessionOptionsGetProperty", S_SessionOptionsGetProperty, false),
    MORVATINE_ROUTINE(0x000300E8, "DRXCompressionSessionOptionsAllowTemporal", S_AllowTemporal, false),
    MORVATINE_ROUTINE(0x00030124, "DRXCompressorSourceFrameGetFrameOptions", S_SourceFrameGetFrameOptions, false),
    MORVATINE_ROUTINE(0x000300FF, "DRXFrameOptionsForceKeyFrame", S_ForceKeyFrame, false),
    MORVATINE_ROUTINE(0x000300FC, "DRXFrameOptionsGetProperty", S_FrameOptionsGetProperty, false),
    MORVATINE_ROUTINE(0x00030101, "DRXFrameOptionsNotifyBeforeEmit", S_NotifyBeforeEmit, false),
    MORVATINE_ROUTINE(0x0003011E, "DRXCompressorSourceFrameRetain", S_SourceFrameRetain, false),
    MORVATINE_ROUTINE(0x0003011F, "DRXCompressorSourceFrameRelease", S_SourceFrameRelease, false),
    MORVATINE_ROUTINE(0x00030121, "DRXCompressorSourceFrameGetPixelBuffer", S_SourceFrameGetPixelBuffer, false),
    MORVATINE_ROUTINE(0x00030122, "DRXCompressorSourceFrameGetFrameNumber", S_SourceFrameGetFrameNumber, false),
    MORVATINE_ROUTINE(0x00030123, "DRXCompressorSourceFrameGetDisplayTimeStampAndDuration",
                      S_GetDisplayTimeStampAndDuration, false),
    MORVATINE_ROUTINE(0x00030125, "DRXCompressorSessionDropFrame", S_DropFrame, false),
    MORVATINE_ROUTINE(0x00030127, "DRXEncodedFrameCreateMutable", S_EncodedFrameCreateMutable, false),
    MORVATINE_ROUTINE(0x00030105, "DRXEncodedFrameGetDataAddress", S_EncodedFrameGetDataAddress, false),
    MORVATINE_ROUTINE(0x00030108, "DRXEncodedFrameSetDataSize", S_EncodedFrameSetDataSize, false),
    MORVATINE_ROUTINE(0x00030118, "DRXEncodedFrameSetMediaSampleFlags", S_EncodedFrameSetMediaSampleFlags, false),
    MORVATINE_ROUTINE(0x0003011A, "DRXEncodedFrameSetFrameType", S_EncodedFrameSetFrameType, false),
    MORVATINE_ROUTINE(0x00030126, "DRXCompressorSessionEmitEncodedFrame", S_EmitEncodedFrame, false),
    MORVATINE_ROUTINE(0x00030103, "DRXEncodedFrameRelease", S_EncodedFrameRelease, false),
    MORVATINE_ROUTINE(0x00030128, "DRXCompressorSessionStorePassData", S_StorePassData, true),
    MORVATINE_ROUTINE(0x0003012A, "DRXCompressorSessionFetchPassData", S_FetchPassData, true),
};

}  // namespace

// The count comes from the array itself, so adding a routine to kRoutines is enough.
MorvatineRoutineTable MorvatineImageCompressionRoutines() { return {kRoutines, std::size(kRoutines)}; }

// Harness side.
void MorvatineSetEmitHandsBack(HostRef session, HostRef sourceFrame) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  // The new reference is neither checked nor retained, and it affects later emits only. Passing 0
  // goes back to the frame's own source frame; an unknown session is ignored.
  if (Session *target = MorvatineFind<Session>(session)) target->handsBack = sourceFrame;
}

HostRef MorvatineCreateImageDescription(int16_t width, int16_t height) {
  const HostRef ref = MorvatineNewHandle(kDescriptionSize);
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *handle = MorvatineFindHandle(ref);
  // Also covers a failed allocation, since the reference from MorvatineNewHandle is not tested
  // separately.
  if (!handle) return 0;
  // Must be set, or FindDescription would reject the handle and no extension or property routine
  // would work on it.
  handle->isDescription = true;
  const int32_t recordSize = kDescriptionSize;
  // The fields are copied in the host's byte order: the record size 86 in bytes 0 to 3, the width
  // in bytes 32 and 33, and the height in bytes 34 and 35.
  std::memcpy(handle->data, &recordSize, 4);
  std::memcpy(handle->data + 32, &width, 2);
  std::memcpy(handle->data + 34, &height, 2);
  return ref;
}

// Does the work of S_AddExtension from plain memory, without a handle. Null bytes are allowed only
// with size 0, which adds an empty extension.
int32_t MorvatineAddExtension(HostRef description, uint32_t type, const void *bytes, size_t size) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *desc = FindDescription(description);
  if (!desc || size > kMorvatineMaxAllocation || (size > 0 && !bytes)) return kMorvatineParamErr;
  const uint8_t *from = static_cast<const uint8_t *>(bytes);
  desc->extensions.push_back({type, std::vector<uint8_t>(from, from + size)});
  return 0;
}

size_t MorvatineExtensionCount(HostRef description, uint32_t type) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *desc = FindDescription(description);
  size_t count = 0;
  if (desc)
    for (const auto &extension : desc->extensions) count += extension.type == type;
  return count;
}

// Returns the full length even if less was copied: a 20-byte extension with size 8 copies 8 bytes
// and returns 20. A null buffer just asks for the length, and -1 means there is no such extension,
// which keeps it apart from an empty one.
int64_t MorvatineExtensionBytes(HostRef description, uint32_t type, uint32_t index, void *buffer, size_t size) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  MorvatineHandle *desc = FindDescription(description);
  MorvatineImageDescriptionExtension *extension = desc ? FindExtension(desc, type, index) : nullptr;
  if (!extension) return -1;
  if (buffer) std::memcpy(buffer, extension->bytes.data(), std::min(size, extension->bytes.size()));
  return static_cast<int64_t>(extension->bytes.size());
}

// Sets the flag before the bag goes into the store, which Make can't do because it hands back only
// a reference.
static HostRef MakeBag(uint32_t typeId, uint8_t flag) {
  auto bag = std::make_unique<PropertyBag>();
  bag->typeId = typeId;
  bag->flag = flag;
  return MorvatineAddObject(std::move(bag));
}

HostRef MorvatineCreateSessionOptions(uint8_t allowTemporal) {
  return MakeBag(kMorvatineType_SessionOptions, allowTemporal);
}
HostRef MorvatineCreateFrameOptions(uint8_t forceKeyFrame) { return MakeBag(kMorvatineType_FrameOptions, forceKeyFrame); }
// The flag has no meaning for an owner: BagFlag is asked only about the two options kinds.
HostRef MorvatineCreateOwner() { return MakeBag(kMorvatineType_Owner, 0); }

// Takes all three kinds of bag. Session and frame options have getters in kRoutines but no setter,
// so this is how a test gives them properties.
int32_t MorvatineSetProperty(HostRef bag, uint32_t propertyClass, uint32_t id, const void *bytes, size_t size) {
  return SetBagProperty(bag, propertyClass, id, bytes, size);
}

// Unlike GetBagProperty, this ignores the kind of bag and cuts a long value to fit instead of
// failing. Compare the result with size to notice a cut; -1 means no bag or no such property.
int64_t MorvatineGetProperty(HostRef ref, uint32_t propertyClass, uint32_t id, void *buffer, size_t size) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  PropertyBag *bag = MorvatineFind<PropertyBag>(ref);
  if (!bag) return -1;
  auto it = bag->properties.find({propertyClass, id});
  if (it == bag->properties.end()) return -1;
  if (buffer && !it->second.empty()) std::memcpy(buffer, it->second.data(), std::min(size, it->second.size()));
  return static_cast<int64_t>(it->second.size());
}

HostRef MorvatineCreateSession() { return Make<Session>(kMorvatineType_Session); }

HostRef MorvatineCreateSourceFrame(HostRef pixelBuffer, int64_t displayTimeStamp, int64_t displayDuration,
                                   int32_t timeScale, HostRef frameOptions, uint32_t frameNumber) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  // Null options are fine, but a reference that isn't a property bag makes the creation fail with
  // 0 before anything is retained.
  if (frameOptions && !MorvatineFind<PropertyBag>(frameOptions)) return 0;
  auto frame = std::make_unique<SourceFrame>();
  frame->typeId = kMorvatineType_SourceFrame;
  frame->pixelBuffer = pixelBuffer;
  frame->displayTimeStamp = displayTimeStamp;
  frame->displayDuration = displayDuration;
  frame->timeScale = timeScale;
  frame->frameOptions = frameOptions;
  frame->frameNumber = frameNumber;
  // This retain belongs to the frame, so the caller keeps its own reference to the options and
  // still has to release it.
  if (frameOptions) MorvatineRetainObject(frameOptions);
  return MorvatineAddObject(std::move(frame));
}

size_t MorvatineEmittedCount(HostRef session) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Session *target = MorvatineFind<Session>(session);
  return target ? target->emitted.size() : 0;
}

int MorvatineEmittedFrameAt(HostRef session, size_t index, MorvatineEmittedFrame *out) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Session *target = MorvatineFind<Session>(session);
  // Indexes start at 0 here, unlike extension indexes. On failure the result is 0 and out is left
  // untouched.
  if (!target || !out || index >= target->emitted.size()) return 0;
  *out = target->emitted[index].info;
  // Points into the session's own copy, so the caller must not free it or use it after the session
  // is gone.
  out->data = target->emitted[index].bytes.data();
  return 1;
}

size_t MorvatineDroppedCount(HostRef session) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  Session *target = MorvatineFind<Session>(session);
  return target ? target->dropped.size() : 0;
}

HostRef MorvatineCreatePassStorage() { return Make<PassStorage>(kMorvatineType_PassStorage); }

// Counts keys, not stores: storing again for the same frame index and stream replaces the entry
// and leaves the count as it was.
size_t MorvatinePassDataCount(HostRef storage) {
  MorvatineStoreGuard guard(MorvatineStoreLock());
  PassStorage *target = MorvatineFind<PassStorage>(storage);
  return target ? target->data.size() : 0;
}
