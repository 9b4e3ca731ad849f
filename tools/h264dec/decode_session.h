// Decoding a whole H.264 file through the library's decoder interface:
// create the decoder from the stream's first parameter sets, push every
// access unit, pull every picture in output order as cropped I420 bytes. A
// new sequence of another picture size gets a new decoder once the old one
// has given out all its pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access_units.h"
#include "jvtlib/decoder.h"

struct Frame;

struct DecodeOptions {
  int threads = 1;
  bool noSse2 = false;
  StreamFraming framing = StreamFraming::kAnnexB;
  // False when nobody looks at the samples: pictures are pulled and counted
  // but not converted to I420 (the sink is not called).
  bool copyPictures = true;
  // A stream with an alpha channel: each access unit is decoded in two
  // passes (the primary picture, then its auxiliary picture) and the
  // auxiliary pictures go to the alpha sink. 0: no alpha; 1 or 3: the pass
  // mode (1 decodes the auxiliary pictures alone).
  uint32_t alphaMode = 0;
  // When set, receives each output picture's decoded record (its motion
  // field included) before the picture goes to the sink.
  std::function<void(const Frame &)> onFrame;
  // When set, the time record of every push instead of the library's
  // default one (a record that says the picture is late lets the decoder
  // skip deblocking non-reference slices).
  std::optional<JVTLibDecoTimeRecord> timing;
};

// An output picture that the decoder concealed in part.
struct ConcealedPicture {
  uint32_t picture;       // its number in output order, from 1
  uint32_t concealedMbs;  // macroblocks filled in (0: a slice failed after covering them all)
  uint32_t totalMbs;      // macroblocks of the picture
};

// Reference pictures lost right before an output picture: a frame_num gap
// that the stream's SPS does not allow.
struct LostReferences {
  uint32_t picture;          // the output picture after the gap, from 1
  uint32_t frameNumBefore;   // frame_num of the last reference picture before it
  uint32_t frameNumAfter;    // the picture's own frame_num
  uint32_t referencesLost;
};

struct DecodeResult {
  bool created = false;       // a decoder could be made from the stream
  uint32_t pictures = 0;      // pictures output
  uint32_t alphaPictures = 0; // auxiliary pictures output (alpha decoding)
  uint32_t failedPushes = 0;  // access units whose push reported an error
  bool slices = false;        // the stream holds a slice of a primary picture
  int firstError = 0;         // the first failure of a push or a pull
  uint32_t firstErrorUnit = 0;  // the access unit (from 1) being decoded at that failure
  std::string message;        // why nothing could be decoded
  std::vector<ConcealedPicture> concealed;  // primary pictures output concealed, in output order
  std::vector<LostReferences> lost;         // gaps before primary pictures output, in output order
};

// onPicture receives each output picture: its I420 bytes, width and height.
typedef std::function<void(const uint8_t *i420, size_t size, uint32_t width, uint32_t height)> PictureSink;

// onAlpha receives each auxiliary picture's cropped plane (width x height
// bytes) when options.alphaMode is set.
DecodeResult DecodeStream(const uint8_t *data, size_t size, const DecodeOptions &options, const PictureSink &onPicture,
                          const PictureSink &onAlpha = PictureSink());
