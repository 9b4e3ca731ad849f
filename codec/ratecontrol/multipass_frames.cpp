/*
 * Holds two per-frame stores that last from pass to pass: a plan of small bytes, and a cache of
 * coded blocks with their 64-byte records. The plan's setters go through two helpers that refuse
 * to write until AllocateRecords has run, so after Init alone the skip and re-encode flags read as
 * 0. The cache copies data in on Store and out on Fetch, so it owns what it holds and frees it in
 * Release. Both Init methods begin with Release, so the structs must be zeroed or previously
 * initialised.
 */
#include "codec/ratecontrol/multipass_frames.h"

#include <algorithm>
#include <cstring>

#include "codec/core/memory.h"
#include "codec/core/status.h"
#include "jvtlib/params.h"

void MultipassFrameTable::Init(uint32_t numFrames, const jvtLibParams *params) {
  Release();
  nFrames = numFrames;
  refLumaSad = -1;
  nominalQp = 0;
  leakageRateRunCpb = params ? params->leakageRateRunCpb : 0;
  frameMaskingMode = 0;
}

int MultipassFrameTable::AllocateRecords() {
  // A second call keeps the plan already made instead of clearing it.
  if (records) return kNoErr;
  // Keeps the byte count within 32 bits: with 4-byte records the largest nFrames accepted is
  // 1073741819, which with the 4 spare records makes 4294967292 bytes.
  if (nFrames > 0xFFFFFFFFu / sizeof(MultipassFrameRecord) - 4) return kParamErr;
  records = static_cast<MultipassFrameRecord *>(AlignedCalloc16((size_t(nFrames) + 4) * sizeof(MultipassFrameRecord)));
  return records ? kNoErr : kMemFullErr;
}

void MultipassFrameTable::Release() {
  AlignedFree16(records);
  records = nullptr;
}

namespace {

// The member pointer picks the byte to write, so all single-frame setters share one range check.
// The 4 spare records from nFrames on cannot be written through it.
int S_SetByte(MultipassFrameTable *t, uint32_t i, uint8_t MultipassFrameRecord::*field, uint8_t v) {
  if (!t->records || i >= t->nFrames) return kErrBadInput;
  t->records[i].*field = v;
  return kNoErr;
}

int S_SetAll(MultipassFrameTable *t, uint8_t MultipassFrameRecord::*field, uint8_t v) {
  if (!t->records) return kErrBadInput;
  for (uint32_t i = 0; i < t->nFrames; ++i) t->records[i].*field = v;
  return kNoErr;
}

}  // namespace

int MultipassFrameTable::SetQp(uint32_t i, uint8_t qp) { return S_SetByte(this, i, &MultipassFrameRecord::qp, qp); }
int MultipassFrameTable::SetSkipEncoding(uint32_t i) { return S_SetByte(this, i, &MultipassFrameRecord::skipEncoding, 1); }
int MultipassFrameTable::ClearSkipEncoding(uint32_t i) {
  return S_SetByte(this, i, &MultipassFrameRecord::skipEncoding, 0);
}
int MultipassFrameTable::SetAllowFrameReencode(uint32_t i) {
  return S_SetByte(this, i, &MultipassFrameRecord::allowFrameReencode, 1);
}
int MultipassFrameTable::ClearAllowFrameReencode(uint32_t i) {
  return S_SetByte(this, i, &MultipassFrameRecord::allowFrameReencode, 0);
}
int MultipassFrameTable::SetAllSkipEncoding() { return S_SetAll(this, &MultipassFrameRecord::skipEncoding, 1); }
int MultipassFrameTable::ClearAllSkipEncoding() { return S_SetAll(this, &MultipassFrameRecord::skipEncoding, 0); }
int MultipassFrameTable::ClearAllAllowFrameReencode() {
  return S_SetAll(this, &MultipassFrameRecord::allowFrameReencode, 0);
}
uint8_t MultipassFrameTable::GetSkipEncoding(uint32_t i) const {
  return records && i < nFrames ? records[i].skipEncoding : 0;
}
uint8_t MultipassFrameTable::GetAllowFrameReencode(uint32_t i) const {
  return records && i < nFrames ? records[i].allowFrameReencode : 0;
}

// ---------------------------------------------------------------------------

int MultipassFrameCache::Init(uint32_t nFrames, uint8_t enable) {
  Release();
  if (!enable) return kNoErr;
  if (nFrames > 0xFFFFFFFFu / sizeof(void *) - 2) return kParamErr;
  const uint32_t slots = nFrames + 2;
  records = static_cast<uint32_t **>(AlignedCalloc16(size_t(slots) * sizeof(uint32_t *)));
  blocks = static_cast<uint8_t **>(AlignedCalloc16(size_t(slots) * sizeof(uint8_t *)));
  blockSizes = static_cast<uint32_t *>(AlignedCalloc16(size_t(slots) * sizeof(uint32_t)));
  indexOfDisplay = static_cast<uint32_t *>(AlignedCalloc16(size_t(slots) * sizeof(uint32_t)));
  // capacity is still 0 here, so Release frees the arrays that were obtained without walking their
  // slots.
  if (!records || !blocks || !blockSizes || !indexOfDisplay) {
    Release();
    return kMemFullErr;
  }
  enabled = 1;
  capacity = slots;
  return kNoErr;
}

int MultipassFrameCache::Store(uint32_t i, const uint8_t *data, int32_t size, const uint32_t *record) {
  if (!enabled) return kErrBadInput;
  if (i >= capacity) return kParamErr;
  // Checked before anything changes, since this index later selects the slot written in
  // indexOfDisplay.
  if (record && record[kFrameRecordDisplayIndexWord] >= capacity) return kParamErr;
  // A size of 0 or less keeps the old block allocated but sets its length to 0, so Fetch copies no
  // bytes from it.
  if (size > 0) {
    AlignedFree16(blocks[i]);
    blocks[i] = static_cast<uint8_t *>(AlignedAlloc16(size_t(size)));
    if (!blocks[i]) {
      blockSizes[i] = 0;
      return kMemFullErr;
    }
    std::memcpy(blocks[i], data, size_t(size));
  }
  blockSizes[i] = size > 0 ? uint32_t(size) : 0;
  AlignedFree16(records[i]);
  records[i] = nullptr;
  if (record) {
    records[i] = static_cast<uint32_t *>(AlignedAlloc16(kFrameRecordBytes));
    if (!records[i]) return kMemFullErr;
    std::memcpy(records[i], record, kFrameRecordBytes);
    indexOfDisplay[record[kFrameRecordDisplayIndexWord]] = i;
  }
  ++count;
  return kNoErr;
}

// A return of 1 means only that i is in range; a slot without a block or record leaves the
// matching size at 0. data must have room for the whole block, as no capacity is passed in.
int MultipassFrameCache::Fetch(uint32_t i, uint8_t *data, uint32_t *size, uint32_t *record,
                               uint32_t *recordSize) const {
  if (size) *size = 0;
  if (recordSize) *recordSize = 0;
  if (!enabled || i >= count || i >= capacity) return 0;
  if (data && size && blocks[i]) {
    *size = blockSizes[i];
    std::memcpy(data, blocks[i], blockSizes[i]);
  }
  if (record && records[i]) {
    std::memcpy(record, records[i], kFrameRecordBytes);
    if (recordSize) *recordSize = kFrameRecordBytes;
  }
  return 1;
}

void MultipassFrameCache::Release() {
  for (uint32_t i = 0; i < capacity; ++i) {
    if (records) AlignedFree16(records[i]);
    if (blocks) AlignedFree16(blocks[i]);
  }
  AlignedFree16(records);
  AlignedFree16(blocks);
  AlignedFree16(blockSizes);
  AlignedFree16(indexOfDisplay);
  *this = MultipassFrameCache{};
}

// Values above 15 saturate instead of spilling into the other nibble: layer byte 0x23 with value
// 20 becomes 0x2F.
uint8_t SetLayerLowNibble(uint8_t layerByte, uint32_t value) {
  return static_cast<uint8_t>((layerByte & 0xF0) | std::min<uint32_t>(value, 15));
}

// Layer byte 0x23 with value 5 becomes 0x53.
uint8_t SetLayerHighNibble(uint8_t layerByte, uint32_t value) {
  return static_cast<uint8_t>((layerByte & 0x0F) | (std::min<uint32_t>(value, 15) << 4));
}

bool IsIdrPixType(uint8_t pixType) { return pixType == 0 || pixType == 1; }
bool IsIntraRefreshPixType(uint8_t pixType) { return pixType <= 2 || pixType == 16; }
// Code 16 is left out, so a caller that counts it as a reference tests for it separately, as
// RetypeRecordedAsP does.
bool IsReferencePixType(uint8_t pixType) {
  switch (pixType) {
    case 0: case 1: case 2: case 4: case 5: case 8: case 9:
      return true;
    default:
      return false;
  }
}
