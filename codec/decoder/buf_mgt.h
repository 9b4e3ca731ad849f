// Decoded-picture store of the decoder (and, as a second instance, of the
// encoder core): a ring of GOP records holding Frames in decoding order, the
// picture order count state of the current GOP, the reference picture lists
// of the current picture or slice, reference marking and output order.
//
// Frames are identified by pointer. A frame listed in a GOP has its inGop
// flag set and is not reused by the FramePool until recycling clears it.
#pragma once

#include <cstdint>

#include "codec/core/frame.h"
#include "codec/core/os_services.h"
#include "codec/syntax/param_sets.h"

struct FramePool;

constexpr int kNumGopsInRing = 30;
constexpr int kMaxNumPicturesInGop = 48;
constexpr int kBufMgtRefListSlots = 34;
constexpr int kBufMgtDecoMaxNumberOfRefPics_is32 = 32;
// A POC word that holds no picture order count.
constexpr int32_t kBufMgtNoPoc = static_cast<int32_t>(0x80000001u);

// Sample field modes in which every compressed sample carries one field.
inline bool IsFieldPerSampleMode(uint32_t mode) { return mode == 1 || mode == 3; }

struct Gop {
  int32_t POC;  // PicOrderCnt of the picture most recently decoded into the GOP
  int32_t prevPicOrderCntLsb;
  int32_t prevPicOrderCntMsb;
  uint32_t numFrames;
  uint32_t PrevRefFrameNum;
  uint32_t unusedWord;
  int32_t BottomFieldOrderCnt;  // kFrameNoFieldOrderCnt for a top field
  int32_t TopFieldOrderCnt;     // kFrameNoFieldOrderCnt for a bottom field
  int32_t prevFrameNumOffset;
  uint32_t prevFrameNum;
  int32_t MaxLongTermFrameIdx;  // -1: no long-term frame index
  uint32_t adaptive_ref_pic_marking_mode_flag;
  int32_t memory_management_control_operation[kMaxNumMMCOs_is8];
  int32_t difference_of_pic_nums_minus1[kMaxNumMMCOs_is8];
  int32_t long_term_pic_num[kMaxNumMMCOs_is8];
  int32_t long_term_frame_idx[kMaxNumMMCOs_is8];
  int32_t max_long_term_frame_idx_plus1[kMaxNumMMCOs_is8];
  uint32_t mmco5Flag;  // memory_management_control_operation 5 ran in this GOP
  uint32_t index;      // position in the ring
  Frame *frames[kMaxNumPicturesInGop];  // decoding order
};

// The reference picture lists of a picture or slice. Entries are Frame
// records in the form the list needs (frame form in frame lists, field form
// in field lists); slots past the count are null, or the first list-0 entry
// once padded.
class BufMgtRefLists {
 public:
  Frame *refFrameList0[kBufMgtRefListSlots];
  Frame *refFrameList1[kBufMgtRefListSlots];
  int32_t parityList0[kBufMgtRefListSlots];  // field lists: 1 for a bottom field
  int32_t parityList1[kBufMgtRefListSlots];
  int32_t numRefIdxL0;  // active entries; reordering and slice coding may lower them
  int32_t numRefIdxL1;
  int32_t numRefIdxL0Built;  // entries of the initial lists
  int32_t numRefIdxL1Built;
  Frame *colocatedPic;  // temporal direct: the picture that list 1 starts with

  // Builds the initial lists of `current` for slice type sliceType (0..9)
  // from the GOP's frames into perSlice when given, else into lists. 0;
  // -8969 when a record cannot change form or the per-slice list 0 has no
  // first entry; -1 when the two B frame lists come out of different length.
  static int MakeRefLists(BufMgtRefLists *lists, int32_t sliceType, Frame *current, Gop *gop,
                          int32_t numRefFrames, uint32_t maxFrameNumMinus1, BufMgtRefLists *perSlice);
};

inline int32_t numberOfRefIdxInL0_of(const BufMgtRefLists *lists) { return lists->numRefIdxL0; }

struct BufMgt {
  MutexRecord *mutex;  // guards everything below (decoder instance only)
  int32_t num_ref_frames;
  int32_t encoderWord;  // the encoder core's B-frame count; not read here
  Gop gops[kNumGopsInRing];
  Gop *inputGop;   // receives new pictures; null before the first picture
  Gop *outputGop;  // oldest GOP with pictures to output; null before the first
  uint32_t unusedWord0;
  uint32_t picturePending;  // set by picture decoding before BufMgtDecoPerPic
  BufMgtRefLists bufMgtRefLists;
  Frame *lastRefPic;
  uint32_t unusedWord1;
  uint32_t maxFrameNumMinus1;  // MaxFrameNum is a power of two
  uint32_t lastRefFrameNum;
  uint32_t recoveryFlag;  // decoding started at a non-IDR picture or after a disallowed gap
  int32_t recoveryPoc;    // kBufMgtNoPoc: none yet
  int32_t largestPoc;     // of the current GOP; kBufMgtNoPoc when none
  int32_t secondLargestPoc;
  int32_t thirdPoc;
  int32_t pocWord;
  uint32_t largestPocSampleID;
  uint32_t secondLargestPocSampleID;
  // A reference picture has given the input GOP its PrevRefFrameNum (an
  // IDR picture, or any reference since decoding began): a frame_num gap
  // after it is reference pictures lost, not a stream that starts late.
  uint32_t prevRefFrameNumKnown;
  // After a non-reference picture that followed such a gap, the frame_num
  // of the lost reference picture it follows, until the next reference
  // picture: the gap is counted once, however many pictures repeat the
  // frame_num after it. -1 for none.
  int32_t lostRefFrameNum;
};

// --- Store, GOP ring and output order ----------------------------------------

int BufMgtInit(const SeqParamSet *sps, BufMgt *bm);
int BufMgtDispose(BufMgt *bm);
int BufMgtReset(BufMgt *bm);
// Prepares the current picture before its slices are decoded; only when
// picturePending is set (it is cleared). 0 or an error; *currentOut holds the
// frame whenever one was taken (else null).
int BufMgtDecoPerPic(const SeqParamSet *sps, const SliceHeader *sh, FramePool *pool, BufMgt *bm,
                     Frame **currentOut, uint32_t structureCode, uint32_t sampleFieldMode,
                     uint32_t fieldPosition, uint32_t sampleID);
int BufMgtStartNewGop(uint32_t idr, BufMgt *bm, uint32_t sampleFieldMode, uint32_t fieldPosition);
int BufMgtPushFrame(Frame *frame, BufMgt *bm);
int PushFrameToGop(Gop *gop, Frame *frame);
int GopRingNext(Gop **gop, Gop *ring, int32_t ringSize);
Gop *NextGopWithUndisplayedFrame(Gop *from, Gop *stop, Gop *ring);
int GopHasUndisplayedFrame(const Gop *gop);
int BufMgtWrapAllFrameNumbers(uint32_t maxFrameNum, uint32_t count, Frame **frames);
// FrameNumWrap of every frame of the list relative to the frame_num of the
// current picture: FrameNum - MaxFrameNum for a FrameNum above it.
int BufMgtUpdateFrameNumWrap(uint32_t maxFrameNum, uint32_t currFrameNum, uint32_t count, Frame **frames);
// After a change of a record's current heights: vertical reference-window
// limits, derived planes stale, macroblock tables rebuilt. 0, or -10 when
// the row table is too small.
int BufMgtRefreshPixelTables(FramePixels *fp);
int BufMgtSetUpPicture(Frame *frame, int32_t field_pic_flag, int32_t bottom_field_flag, const SeqParamSet *sps,
                       const SliceHeader *sh, uint32_t gopCount, Frame **gopList, FramePool *pool, BufMgt *bm,
                       uint32_t structureCode);
// Method 0: by POC; 1: by sampleID. Null when nothing is ready.
Frame *BufMgtGetDecodedPicturePtr(BufMgt *bm, uint32_t sampleID, uint32_t method, uint32_t sampleFieldMode,
                                  uint32_t fieldPosition, uint32_t parity);
Frame *GetMinPocUndisplayedFrame(Gop *gop, uint32_t sampleFieldMode, uint32_t fieldPosition);
Frame *GetFramePtrBySampleID(Gop *gop, uint32_t sampleID, uint32_t sampleFieldMode, uint32_t fieldPosition,
                             uint32_t parity);
Frame *GetFramePtrBySampleIDFromAllNonEmptyGops(BufMgt *bm, uint32_t sampleID, uint32_t sampleFieldMode,
                                                uint32_t fieldPosition, uint32_t parity);

// --- Reference lists ----------------------------------------------------------

int BufMgtPatchRefLists(BufMgtRefLists *lists);
int makeItAFrame(Frame *frame);
int makeItAField(Frame *frame);
// Builds, reorders and completes the lists of one slice.
int BufMgtDecoPerSlice(const SliceHeader *sh, BufMgt *bm, BufMgtRefLists *lists, Frame *current);
// Applies the slice's reordering commands of list `listIdx` (0 or 1) to
// the list, whose count *count grows and is cut to numActive. 0 or -8969.
int ReorderRefPicList(const SliceHeader *sh, int32_t listIdx, Frame **list, int32_t *parities, int32_t *count,
                      int32_t numActive, const Frame *current, uint32_t maxFrameNum);

// --- Marking, gaps, error resilience and recycling ---------------------------

int SlidingWindowRefFrames(BufMgt *bm, Gop *gop);
// words: the GOP's marking commands (Gop::memory_management_control_operation
// onwards). 0, 1 when too many references remain, or -8969.
int BufMgtAdaptiveMarking(const Gop *words, uint32_t frame_num, const SeqParamSet *sps, BufMgt *bm,
                          Frame *current);
// memory_management_control_operation 5 (BufMgtAdaptiveMarking runs it
// after setting the GOP's flag): every complete reference of inputGop ends;
// the current picture (the GOP's first that has not completed) and its dummy
// field leave it, as do pictures that never completed; inputGop moves to the
// next GOP of the ring, an earlier outputGop loses its references and its
// shown pictures, and the current picture opens the new GOP with
// FrameNumWrap, FrameNum and POC 0 (its field counts shifted by its POC).
// 0; -1 for no BufMgt, input GOP or current picture, or when the ring
// refuses a new GOP (the current picture then stays in the old one).
int BufMgtMmco5(BufMgt *bm);
// Memory-management operation 3 in one call: frees LongTermFrameIdx
// longTermFrameIdx (except from the other field of the picture that takes
// it) and gives it to the first complete short-term reference of the GOP
// whose PicNum, seen from the current picture, is picNumX. 0 (also when no
// picture has that PicNum), -1 for a null GOP or picture.
int AssignLongTermFrameIdx(Gop *gop, const Frame *current, int64_t picNumX, int32_t longTermFrameIdx);
// Sets the complete flag of every frame of the input and output GOPs. 0, or
// -1 for a null BufMgt.
int MarkAllFramesComplete(BufMgt *bm);
void DropStaleShortTermRefs(const Frame *current, Gop *gop);
// Reference pictures lost before this picture: the frame_num values it
// skips after the last reference picture when the SPS allows no gap in
// frame_num (0 without a gap, for an IDR picture, or before the first
// reference picture), with that reference picture's frame_num in
// *frameNumBefore (0 without a gap). Across frame_num 0 the count is at
// most frame_num itself, as for a restart at a lost IDR picture. Changes
// nothing that fixNormalGapsInframe_num or the pictures read.
uint32_t BufMgtLostRefFrames(const SliceHeader *sh, const SeqParamSet *sps, BufMgt *bm, uint32_t *frameNumBefore);
int fixNormalGapsInframe_num(const SliceHeader *sh, const SeqParamSet *sps, FramePool *pool, BufMgt *bm);
int BufMgtErrorResilience(const SeqParamSet *sps, const SliceHeader *sh, Frame *current, FramePool *pool,
                          uint32_t structureCode, BufMgt *bm);
int GopRecycle(uint32_t all, Gop *gop);
uint32_t GopCompactList(Frame **frames, uint32_t count);
int BufMgtRecycleDisplayedFrames(BufMgt *bm);
int BufMgtRecycleDisplayedFrames_Comp(BufMgt *bm);
int BufMgtRecycleAll(BufMgt *bm);
Frame *BufMgtReinstate(BufMgt *bm, uint32_t sampleID);
// The decoder handle's lone-field marker is passed in place of the handle.
int TossDanglingFieldsAndSetNonRef(BufMgt *bm, uint32_t loneFieldMarker, uint32_t sampleID);
int GopMarkDisplayedOutsideWindow(Gop *gop, uint32_t sampleID);
// Unmarks a reference (and its dummy paired field); long-term state cleared.
void BufMgtUnmarkRef(Frame *frame);

// --- Picture order count -------------------------------------------------------

int DecodePicOrderCount(const SeqParamSet *sps, Gop *gop, const SliceHeader *sh);
int DecodePicOrderCountType0(const SeqParamSet *sps, Gop *gop, const SliceHeader *sh);
int DecodePicOrderCountType1(const SeqParamSet *sps, Gop *gop, const SliceHeader *sh);
int DecodePicOrderCountType2(const SeqParamSet *sps, Gop *gop, const SliceHeader *sh);
