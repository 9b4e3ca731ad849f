/*
 * Turns a status number into a fixed phrase through one switch, with a default for unlisted
 * values. The phrases are string literals, so the pointer stays valid for the whole run and must
 * not be freed. They have no capital or full stop because callers put them after a colon, as
 * DecodeStream does after "decoder creation failed with status N".
 */
#include "tools/common/status_meaning.h"

#include "jvtlib/status.h"

const char *LibraryStatusMeaning(int status) {
  switch (status) {
    case kNoErr: return "no failure";
    case kErrBadInput:
      return "a slice whose macroblocks cannot be parsed, or a unit that does not fit the stream before it";
    case kErrRowTableTooSmall: return "a picture whose row table is too small for its structure";
    case kErrSkipRunBeyondFrame: return "a B-slice skip run that goes beyond the end of the picture";
    case kParamErr: return "a bad parameter";
    case kErrMbAddrBeyondField: return "a macroblock address beyond the picture";
    case kErrNotIntraStart:
      return "decoding started at a picture that is not intra (the stream must begin with an IDR or I picture)";
    case kMemFullErr: return "out of memory";
    case kErrUnsupported: return "a stream feature the decoder does not support (slice groups, SP or SI slices)";
    case kErrNoFrameToOutput: return "no decoded picture to output";
    case kErrBadStream:
      return "a parameter set or slice header that cannot be parsed, or a slice that names a parameter set the "
             "decoder does not hold";
    case kErrMissingRecord: return "a record the decoder needs is missing";
    case kErrLoneFieldOddSample: return "the odd sample of a stream that carries one field per sample";
    // Keeps the result non-null, so it can be appended to a std::string unchecked.
    default: return "a status the library does not name";
  }
}
