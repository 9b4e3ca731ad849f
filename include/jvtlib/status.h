// Status codes of the codec library. Functions return 0 on success and one of
// these negative codes on failure; callers pass them on unchanged.
#pragma once

enum JvtStatus : int {
  kNoErr = 0,
  kErrBadInput = -1,            // bad or missing input, syntax or consistency failure
  kErrRowTableTooSmall = -10,   // a picture's row table too small for its structure
  kErrSkipRunBeyondFrame = -20, // CAVLC B-slice skip run beyond the frame
  kParamErr = -50,              // bad parameter
  kErrMbAddrBeyondField = -88,  // macroblock address beyond the picture's motion field
  kErrNotIntraStart = -100,     // decoding started at a picture that is not intra
  kMemFullErr = -108,           // out of memory
  kErrUnsupported = -666,       // a stream feature the library does not support
  kErrNoFrameToOutput = -8967,  // no decodable frame to output
  kErrBadStream = -8969,        // malformed stream data, or a parameter set not stored
  kErrMissingRecord = -8972,    // a required record or model is missing
  kErrCodec8960 = -8960,
  kErrCodec8989 = -8989,
  kErrLoneFieldOddSample = -12346,
};
