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

// The record whose derived data a list part reads.
HalfPelPlanes *PlanesOfPart(const McListPart &p);

// Implicit weights of a bi-predicted field macroblock of an MBAFF frame
// (ctx->currPic set), from the order counts of the macroblock's field and
// of the two reference fields that the coded indices name in the frames
// ref0 and ref1 (an even index reads the field of the macroblock's own
// parity).
void MbaffFieldImplicitWeights(const MacroBlockCtx *ctx, int32_t refIdxL0, int32_t refIdxL1, const Frame *ref0,
                               const Frame *ref1, int32_t *w0, int32_t *w1);
