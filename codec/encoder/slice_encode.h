// Slice encoding: the slice header, the macroblock loop (mode decision,
// reconstruction into the picture, entropy coding, loop-filter bookkeeping)
// and the end of the slice.
#pragma once

#include <cstdint>

#include "codec/encoder/slice_jobs.h"

class BufMgtRefLists;
struct LoopFilterInfo;
struct PicParamSet;
struct SeqParamSet;

// NAL unit types of the encoder's slices.
constexpr int kNalUnitTypeSlice = 1;
constexpr int kNalUnitTypeIdrSlice = 5;
constexpr int kNalUnitTypeAuxSlice = 19;

// Codes a run of macroblocks of the picture in coding; gives the context back
// to the pool before it returns. 0 or the failing step's status.
int EncodeSlice(const SliceJobParams *p);
int EncodeSliceMbs(const SliceJobParams *p, int sliceIndex, int contextSlot);

// auxOfIdrPicture: an auxiliary slice (nalUnitType 19) of an IDR picture.
int SetUpSliceHeader(EncoderSliceContext *ctx, const SeqParamSet *sps, const PicParamSet *pps,
                     const BufMgtRefLists *lists, int sliceType, int frameNum, int poc, int nalUnitType, int firstMb,
                     int fieldPic, int bottomField, int frameIndex, bool auxOfIdrPicture = false);

// Adaptive quantisation (-modMbQp): the QP of macroblock mbAddr is the
// picture QP moved by 4 x (v - n) / n, v the macroblock's texture root and n
// the picture's average, by at most a quarter of the QP, then clipped to
// 12..51. Without it the picture QP unchanged.
int8_t GetMbQp(const EncoderCore *core, int mbAddr, int8_t pictureQp);
// The slice QP: the QP of the slice's first macroblock.
int8_t GetSliceQp(const EncoderCore *core, int firstMb, int8_t pictureQp);

// Schedule state of macroblocks [first, end) under the loop filter's lock.
void SetLoopFilterMbStates(LoopFilterInfo *lfi, int first, int end, uint8_t value);
