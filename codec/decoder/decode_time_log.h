// The decoder's decode-time log: the decode complexity of every picture,
// gathered slice by slice and macroblock by macroblock, turned into an
// estimated decode time and fed to a decode-ahead timing model.
#pragma once

#include <cstdint>

struct DecoContext;
struct Frame;
struct SliceDec;
struct MacroBlockCtx;

// Sets the log up from the handle's option: 0 is off (a neutral model of no
// frames); any other value is the frame rate of the log (a model of 4
// frames).
void DecoInitDecodeTimeModel(DecoContext *context, uint8_t frameRate);
void DecoReleaseDecodeTimeModel(DecoContext *context);

// A slice's record: started over the unit's bytes, the header's bits added
// once it is read, and summed into the picture's record when the slice ends.
void DecoStartSliceComplexity(DecoContext *context, SliceDec *dec, uint32_t unitBytes);
void DecoAddSliceHeaderBits(DecoContext *context, SliceDec *dec, uint64_t headerBits);
void DecoFinishSliceComplexity(DecoContext *context, SliceDec *dec);
// One macroblock of mbBits bits.
void DecoAccumulateMbComplexity(DecoContext *context, SliceDec *dec, const MacroBlockCtx &mb, uint32_t mbBits);

// After a picture: the estimate of a reference picture (1000 microseconds
// for any other) enters the model with the frame's duration at the log's
// frame rate.
void DecoLogDecodeTime(DecoContext *context, const Frame *frame);
