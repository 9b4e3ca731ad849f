// The per-frame plan of a multipass pass that the encoder core reads, and the
// cache in which the library keeps each frame's coded data between passes.
#pragma once

#include <cstdint>

struct jvtLibParams;

// One frame's plan for the coming pass, by display index.
struct MultipassFrameRecord {
  uint8_t qp;
  uint8_t skipEncoding;        // 1: the frame keeps its result of the previous pass
  uint8_t allowFrameReencode;  // 1: the core may code the frame again within the pass
  uint8_t unused;
};

struct MultipassFrameTable {
  uint32_t nFrames;
  int32_t refLumaSad;  // of the coming pass; -1 without masking
  uint8_t nominalQp;
  uint8_t leakageRateRunCpb;
  uint32_t frameMaskingMode;
  MultipassFrameRecord *records;  // nFrames + 4 records once the initial pass has ended

  void Init(uint32_t numFrames, const jvtLibParams *params);
  int AllocateRecords();
  void Release();
  // -1 without records or for a frame beyond the count.
  int SetQp(uint32_t i, uint8_t qp);
  int SetSkipEncoding(uint32_t i);
  int ClearSkipEncoding(uint32_t i);
  int SetAllowFrameReencode(uint32_t i);
  int ClearAllowFrameReencode(uint32_t i);
  int SetAllSkipEncoding();
  int ClearAllSkipEncoding();
  int ClearAllAllowFrameReencode();
  // 0 for a frame beyond the count or without records.
  uint8_t GetSkipEncoding(uint32_t i) const;
  uint8_t GetAllowFrameReencode(uint32_t i) const;
  uint8_t GetNominalQp() const { return nominalQp; }
  void SetNominalQp(uint8_t v) { nominalQp = v; }
  int32_t GetRefLumaSad() const { return refLumaSad; }
  void SetRefLumaSad(int32_t v) { refLumaSad = v; }
};

// The encoder's 64-byte encoded-frame record as the cache keeps it; its
// word 8 (byte 32) holds the frame's display index, words 11 and 12 (bytes
// 44 and 48) the low (unsigned) and high (signed) word of its 64-bit time.
constexpr uint32_t kFrameRecordBytes = 64;
constexpr uint32_t kFrameRecordDisplayIndexWord = 8;
constexpr uint32_t kFrameRecordTimeLowWord = 11;
constexpr uint32_t kFrameRecordTimeHighWord = 12;

struct MultipassFrameCache {
  uint32_t enabled;
  uint32_t capacity;  // frames + 2
  uint32_t count;     // stores since the initial pass began
  uint32_t **records;
  uint8_t **blocks;
  uint32_t *blockSizes;
  uint32_t *indexOfDisplay;

  int Init(uint32_t nFrames, uint8_t enable);
  // -1 when not enabled; -50 when i, or the record's display index, lies
  // beyond the capacity; -108 when a copy cannot be made.
  int Store(uint32_t i, const uint8_t *data, int32_t size, const uint32_t *record);
  int Fetch(uint32_t i, uint8_t *data, uint32_t *size, uint32_t *record, uint32_t *recordSize) const;
  void Release();
};

// Layer bytes: low nibble the hierarchical layer, high nibble a second value.
uint8_t SetLayerLowNibble(uint8_t layerByte, uint32_t value);
uint8_t SetLayerHighNibble(uint8_t layerByte, uint32_t value);

// pixType predicates: IDR (0, 1); codes 0, 1, 2 and 16; reference pictures
// (0, 1, 2, 4, 5, 8, 9).
bool IsIdrPixType(uint8_t pixType);
bool IsIntraRefreshPixType(uint8_t pixType);
bool IsReferencePixType(uint8_t pixType);
