// Partition records of the current macroblock (internal to inter
// prediction): shared by the tile-based drivers and the SSE2 encoder
// prediction from the separate planes.
#pragma once

#include "codec/inter/inter.h"

enum McUser { kUserEncoder, kUserDecoFrame, kUserDecoField };
// Which derived data of the references the caller reads.
enum McPlanesNeeded { kNeedTiles, kNeedPlanes };

struct PartitionGroups {
  McPartitionRecord records[2][16];  // [0] bi-predicted, [1] single-list, each in partition order
  int counts[2];
};

// Builds the records of every partition, with the references of the lists,
// the chroma vectors' field-parity correction and the references' derived
// data made ready. Returns 0, kErrBadStream for partitions or references
// that do not exist, or kMemFullErr.
int CollectPartitions(const MacroBlockCtx *ctx, McUser user, McPlanesNeeded needed, PartitionGroups *groups);

// The same for partition entries, a count and final vectors held outside
// the context (the context gives the lists, the position and the weights).
int CollectPartitionsOf(const MacroBlockCtx *ctx, McUser user, McPlanesNeeded needed, const InterMbParts &parts,
                        uint32_t n, const MbPartEntry *motion, PartitionGroups *g);

// Predicts the collected partitions into dest: the bi-predicted group
// through the work buffers, then the single-list group straight into dest;
// SSE2 kernels for the unweighted fetches when sse2 is set.
void MotionCompPartitionGroups(const MacroBlockCtx *ctx, const PartitionGroups &g, const MbPredDest *dest, bool sse2);

// The place of macroblock (mbx, mby) in a picture: frame rows, or field
// rows (row mby of the field of a record in field form, the pair whose top
// row is mby of a record in frame form; one row down for the bottom field)
// with doubled row bytes.
MbPredDest MbFramePosition(const FramePixels &fp, int32_t mbx, int32_t mby);
MbPredDest MbFieldPosition(const FramePixels &fp, int32_t mbx, int32_t mby, bool bottom);
// The macroblock (both of its pair for field rows of a frame record) lies
// inside the picture.
bool MbInsidePicture(const FramePixels &fp, int64_t mbx, int64_t mby, bool field);
// Adds each residual that is not null (luma 16 rows, chroma 8) with
// clipping to the prediction at dest.
void AddMbResidual(bool sse2, const MbPredDest &dest, const int16_t *lumaResidual, const int16_t *chromaResidual);

// The record whose derived data a list part reads.
HalfPelPlanes *PlanesOfPart(const McListPart &p);

// Implicit weights of a bi-predicted field macroblock of an MBAFF frame
// (ctx->currPic set), from the order counts of the macroblock's field and
// of the two reference fields that the coded indices name in the frames
// ref0 and ref1 (an even index reads the field of the macroblock's own
// parity).
void MbaffFieldImplicitWeights(const MacroBlockCtx *ctx, int32_t refIdxL0, int32_t refIdxL1, const Frame *ref0,
                               const Frame *ref1, int32_t *w0, int32_t *w1);
