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
