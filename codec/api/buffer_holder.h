// The record in which the component layer collects one compressed sample
// (or the two fields of a pair) for the decoder's push operations.
#pragma once

#include <cstdint>

#include "codec/syntax/nal_units.h"

struct BufferHolder {
  uint32_t numSamples;  // host samples collected: 0, 1 or 2
  // The sample and the second part. After a pre-scan that split a field
  // pair, data[1] points inside the first sample's bytes: these are views,
  // the blocks the record owns are ownedBuffers.
  uint8_t *data[2];
  uint32_t size[2];
  uint32_t capacity[2];  // bytes of ownedBuffers
  JVTLibCompressedDataFormat format;
  uint32_t componentWords[2];
  uint32_t ppsByteSum[2];
  // Written by the pre-scan.
  uint8_t scanned;
  uint8_t fieldPicture;
  uint8_t isI;
  uint8_t isP;
  uint8_t isB;
  uint8_t isReference;
  uint8_t ownsBuffers;
  uint32_t numUnitsFirstPicture;
  uint8_t simplePair;
  uint8_t flag;
  // Blocks allocated for the samples (JvtMalloc), one per collected sample.
  uint8_t *ownedBuffers[2];
};

// An empty record that owns nothing.
void BufferHolderInit(BufferHolder *holder);
// Frees the blocks the record owns (never a view into them) and leaves it
// empty; nothing for a record that owns none.
void BufferHolderFree(BufferHolder *holder);
