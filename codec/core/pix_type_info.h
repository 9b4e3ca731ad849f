// Picture-type descriptors: the encoder's pixType code (0..18) turned into
// slice type, reference and IDR flags, class and layers, and copied into the
// picture-type block of a frame record.
#pragma once

#include <cstdint>

struct Frame;

struct PixTypeInfo {
  uint32_t sliceType;  // 2 I, 0 P, 1 B
  uint8_t idrFlagA;
  uint8_t idrFlagB;
  uint8_t isReference;
  uint8_t auxByte0;  // not written by Set; callers start it at 0
  int8_t auxByte1;   // -1 after Set; callers start it at 1
  uint8_t auxByte2;
  uint8_t plain;     // set for the codes of class 0
  uint32_t pixType;  // the code, 1 stored as 0
  uint8_t layer;     // low nibble dhbfLayer, high nibble the second value
  uint8_t converted;

  // Fills the descriptor from a code; both layer values are capped at 15.
  static void Set(PixTypeInfo *info, uint32_t pixType, uint32_t lowNibble, uint32_t highNibble);
  // Writes the descriptor into the frame's picture-type block and derives
  // the class; clears the long-term flag.
  static void CopyToFrame(Frame *frame, const PixTypeInfo *info);
  // Slice type 0, flags cleared, auxByte1 1.
  static void Reset(PixTypeInfo *info);
};

// Later reference pictures a picture of this code needs: 1 for 5, 7, 9, 11;
// 2 for 12, 13; 4 for 14, 15; else 0.
uint8_t GetPixTypeClass(uint32_t pixType);
