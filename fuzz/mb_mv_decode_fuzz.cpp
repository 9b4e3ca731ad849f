// Motion-vector decoding on records filled from the input: the macroblock's
// prediction record and header, the neighbours' stored motion and the
// context's slice values. Every form must return a status without reading
// outside the records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/core/frame.h"
#include "codec/mb/mv_decode.h"

namespace {

// Reads the input front to back; once it runs out, each further byte is 0, so the set-up below
// completes for an input of any length, even an empty one.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  void Fill(void *dst, size_t n) {
    auto *d = static_cast<uint8_t *>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = Byte();
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  std::unique_ptr<MbPredInfo> predInfo(new MbPredInfo());
  // Raw bytes cover only the members laid out before numMbPart. That count is then reduced to
  // 0..19, and whatever follows it keeps its value from the initialisation above.
  in.Fill(predInfo.get(), offsetof(MbPredInfo, numMbPart));
  predInfo->numMbPart = in.Byte() % 20;
  MbHeader header{};
  in.Fill(&header, sizeof(header));
  alignas(16) static MbPartEntry neighbours[4][16];
  MbInfo infos[4] = {};
  const uint8_t present = in.Byte();
  MacroBlockCtx ctx{};
  MbInfo *slots[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < 4; ++k) {
    in.Fill(neighbours[k], sizeof(neighbours[k]));
    // The motion store keeps a layout word that matches its entries.
    neighbours[k][0].u.map4x4ToPartIdx = static_cast<uint16_t>((neighbours[k][0].u.map4x4ToPartIdx) % 260);
    // Only chosen fields of MbInfo come from the input, because filling the whole record would
    // overwrite this pointer with arbitrary bytes.
    infos[k].mbParts = neighbours[k];
    infos[k].cabacSEInfo.numMbPart = in.Byte();
    infos[k].cabacSEInfo.mb_field_decoding_flag = in.Byte() & 1;
    // Bits 0-3 of present decide which neighbours exist, bit 4 mbA2 and bit 5 colPic: 0x21 gives
    // mbA and colPic and leaves the others null.
    if (present & (1 << k)) slots[k] = &infos[k];
  }
  ctx.mbA = slots[0];
  ctx.mbB = slots[1];
  ctx.mbC = slots[2];
  ctx.mbD = slots[3];
  // Shares the record of mbB, and can be set even when mbB itself is null.
  ctx.mbA2 = (present & 16) ? &infos[1] : nullptr;
  ctx.mbFieldMode = in.Byte() % 3;
  ctx.field_pic_flag = in.Byte() & 1;
  ctx.MbaffFrameFlag = in.Byte() & 1;
  ctx.colocatedStructure = in.Byte() % 3;
  ctx.CurrMbAddr = in.Byte();
  ctx.mby = in.Byte();
  // Gives 1..8, so the width is never zero.
  ctx.PicWidthInMbs = 1 + in.Byte() % 8;
  ctx.numRefIdxL0 = in.Byte() % 40;
  ctx.numRefIdxL1 = in.Byte() % 40;
  in.Fill(ctx.refIdxToPicId, sizeof(ctx.refIdxToPicId));
  in.Fill(ctx.picIdToRefIdxL0, sizeof(ctx.picIdToRefIdxL0));
  std::unique_ptr<Frame> ref(new Frame());
  Frame *list0[kRefPicListSlots], *list1[kRefPicListSlots];
  // One Frame, owned by ref, stands in every slot of both lists, so no slot holds a null or stale
  // pointer.
  for (int i = 0; i < kRefPicListSlots; ++i) list0[i] = list1[i] = ref.get();
  ctx.refPicList0 = list0;
  ctx.refPicList1 = list1;
  ctx.colPic = (present & 32) ? ref.get() : nullptr;
  ctx.mbHeaderPtr = &header;
  ctx.mbPredInfoPtr = predInfo.get();
  MbInfo current{};
  alignas(16) MbPartEntry store[16];
  current.mbParts = store;
  ctx.currMbInfo = &current;
  int (*forms[4])(MacroBlockCtx *) = {DecodeMotionVectorDecoderOnly, DecodeMotionVectorDecoderOnly_SSE2,
                                      DecodeMotionVectorDecoderOnly_Frame_PredSlice,
                                      DecodeMotionVectorDecoderOnly_Frame_PredSlice_SSE2};
  // One form runs per input: a byte of 6 gives index 2, an exhausted input index 0. Since this
  // byte is read last, adding or removing an earlier read changes which form a stored input
  // reaches.
  forms[in.Byte() & 3](&ctx);
  return 0;
}
