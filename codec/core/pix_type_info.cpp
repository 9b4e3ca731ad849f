/*
 * Turns a picture-type code into a descriptor by table lookup and copies the descriptor into a
 * frame record. Set leaves auxByte0 alone, while Reset leaves plain, pixType and layer alone, so a
 * descriptor needs auxByte0 started and then Set before CopyToFrame. The class is not kept in the
 * descriptor; the copy derives it from the stored code.
 */
#include "codec/core/pix_type_info.h"

#include "codec/core/frame.h"

namespace {

// One table row per code, in the order of the initializers below. The plain column must agree with
// GetPixTypeClass: it is 1 for exactly those codes 0 to 18 whose class is 0.
struct PixTypeRow {
  uint8_t sliceType;
  uint8_t isReference;
  uint8_t idr;
  uint8_t plain;
  uint8_t converted;
};

// Codes 0..18; a code above 18 is a P picture with every flag clear.
constexpr PixTypeRow kPixTypeRows[19] = {
    {2, 1, 1, 1, 0}, {2, 1, 1, 1, 0}, {2, 1, 0, 1, 0}, {2, 0, 0, 1, 0}, {0, 1, 0, 1, 0},
    {0, 1, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, 1, 0, 0, 0},
    {1, 0, 0, 1, 0}, {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0},
    {1, 0, 0, 0, 0}, {2, 1, 0, 1, 1}, {2, 0, 0, 1, 1}, {2, 1, 1, 1, 0},
};

}  // namespace

uint8_t GetPixTypeClass(uint32_t pixType) {
  switch (pixType) {
    case 5: case 7: case 9: case 11: return 1;
    case 12: case 13: return 2;
    case 14: case 15: return 4;
    default: return 0;
  }
}

void PixTypeInfo::Set(PixTypeInfo *info, uint32_t pixType, uint32_t lowNibble, uint32_t highNibble) {
  PixTypeRow row = pixType < 19 ? kPixTypeRows[pixType] : PixTypeRow{0, 0, 0, 0, 0};
  info->sliceType = row.sliceType;
  info->idrFlagA = info->idrFlagB = row.idr;
  info->isReference = row.isReference;
  info->auxByte1 = -1;
  info->auxByte2 = 0;
  info->plain = row.plain;
  // Codes 0 and 1 have identical table rows and the same class, so storing 1 as 0 changes neither.
  info->pixType = pixType == 1 ? 0 : pixType;
  // Without the cap a low value above 15 would spill into the high nibble. Values 20 and 3 give 15
  // | (3 << 4) = 0x3F.
  uint32_t lo = lowNibble > 15 ? 15 : lowNibble;
  uint32_t hi = highNibble > 15 ? 15 : highNibble;
  info->layer = static_cast<uint8_t>(lo | (hi << 4));
  info->converted = row.converted;
}

void PixTypeInfo::CopyToFrame(Frame *frame, const PixTypeInfo *info) {
  frame->picTypeSpare = 0;
  frame->auxByte0 = info->auxByte0;
  // The cast turns the -1 left by Set into 255.
  frame->auxByte1 = static_cast<uint8_t>(info->auxByte1);
  frame->auxByte2 = info->auxByte2;
  frame->sliceType = static_cast<uint8_t>(info->sliceType);
  frame->idrFlagB = info->idrFlagB;
  frame->isIdr = info->idrFlagA;
  frame->isReference = info->isReference;
  frame->plainFlag = info->plain;
  frame->frameClass = GetPixTypeClass(info->pixType);
  frame->convertedFlag = info->converted;
  frame->layerByte = info->layer;
  frame->isLongTerm = 0;
}

void PixTypeInfo::Reset(PixTypeInfo *info) {
  info->sliceType = 0;
  info->idrFlagA = info->idrFlagB = 0;
  info->isReference = 0;
  info->auxByte0 = 0;
  info->auxByte1 = 1;
  info->auxByte2 = 0;
  info->converted = 0;
}
