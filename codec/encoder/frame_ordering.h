// Frame ordering of the encoder: source frames arrive in display order with
// their picture types decided; each gets its POC on arrival, and the picture
// driver takes them in an order in which every reference picture precedes
// the pictures that predict from it, with frame_num and reference lists.
//
// Frame fields used: displayIndex (input number), the three POC words,
// FrameNum and FrameNumWrap, sliceType, isIdr, isReference, isFieldPicture,
// frameClass (how many reference pictures ahead in display order the picture
// predicts from; 0 for none), isComplete (coded) and isDisplayed.
#pragma once

#include <cstdint>

#include "codec/decoder/buf_mgt.h"

struct Frame;
struct FramePool;
struct SeqParamSet;
struct SliceHeader;

// num_ref_frames and MaxFrameNum - 1 from the SPS, the B-frame count, then
// an empty picture buffer. 0, or -108 when its lock cannot be made.
int CompBufMgtInit(const SeqParamSet *sps, int bFrames, BufMgt *b);

// A new source frame: an IDR frame opens the next GOP of the ring. 0, or the
// error of a full GOP or ring.
int PushFrameForOrdering(const SeqParamSet *sps, Frame *frame, FramePool *pool, BufMgt *b);

// Field coding: the source frame becomes two field pictures from fieldPool
// (rows of one parity each, the first field's parity first), pushed in
// display order as a pair that shares its frame_num. The second field of an
// intra frame is a P field that may predict from the first. The source frame
// itself is not kept. 0, -108 without free fields, or the push's error.
int PushFieldPairForOrdering(const SeqParamSet *sps, Frame *frame, FramePool *fieldPool, BufMgt *b,
                             bool bottomFirst);

// The next picture to code with its frame_num and reference lists (the
// BufMgt's), or null when none can be coded yet.
Frame *GetNextFrameToEncode(BufMgt *b, FramePool *pool);

// The picture's reference lists for a slice (the slice header is not read).
int CompGetRefLists(const SliceHeader *sh, const BufMgt *b, BufMgtRefLists *out);

// The distance-th reference picture after POC poc (ties: the earlier in the
// list), or null.
Frame *GetRefPicSomeDistanceIntoTheFuture(int distance, int poc, int count, Frame **frames);

// The frame with the smallest POC among those neither coded nor reference
// pictures (ties: the earlier in the list), or null.
Frame *GetMinPocUncodedFrame(int count, Frame **frames);
