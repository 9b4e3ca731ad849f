/*
 * Turns a jvtLibParams record and the results of multipass coding into short English text. The
 * settings report works on its own copy of the record, adjusts that copy for profile and level,
 * and then passes it to small helpers that each return one phrase as a std::string. The other
 * public functions print nothing: they return a line or a remark and leave the output to their
 * caller. Wording is chosen by tests made in a fixed order, so the first condition that holds
 * decides what the user is told.
 */
#include "tools/tarvix/tarvix_settings.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "codec/api/enc_handle.h"
#include "codec/config/profile_level.h"
#include "jvtlib/encoder.h"
#include "jvtlib/options.h"

namespace {

// Seconds at or above this mean "no periodic insertion".
constexpr float kNoIntervalSecs = 100000.0f;

// Formats into a fixed buffer, so one call yields at most 159 characters and anything longer is
// cut without notice. Longer lines are therefore joined from several std::string pieces; keep each
// single piece within that limit. The format attribute lets the compiler check the arguments
// against the format string.
__attribute__((format(printf, 1, 2))) std::string Text(const char *format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string LevelName(const JVTLibProfileLevel &pl) {
  // The record keeps level 1b as level_idc 11 with constraint_set3_flag in
  // every profile (a High-profile stream carries it as 9).
  if (pl.level_idc == 11 && pl.constraint_set3_flag) return "1b";
  // The tens digit is the major number and the units digit the minor one: 31 gives "3.1" and 40
  // gives "4.0".
  return Text("%d.%d", pl.level_idc / 10, pl.level_idc % 10);
}

// In field coding the pattern is one of frames, each a pair of fields: the
// key-picture interval counts frames, and the frame-type decision places
// numNonRefFrames (twice -06) B frames between reference frames.
std::string KeyPictures(const jvtLibParams &p) {
  const bool fields = p.fieldEncode != 0;
  std::string keys;
  // An interval counted in pictures takes precedence over one in seconds, which is looked at only
  // when the count is at or above kNoKeyInterval. With field coding an interval of 30 reads "every
  // 30 frames (60 fields)".
  if (p.idrIntervalInPictures < kNoKeyInterval)
    keys = fields ? Text("an IDR picture every %u frames (%u fields)", p.idrIntervalInPictures,
                         2 * p.idrIntervalInPictures)
                  : Text("an IDR picture every %u pictures", p.idrIntervalInPictures);
  else if (p.idrIntervalInSecs < kNoIntervalSecs)
    keys = Text("an IDR picture every %g s", p.idrIntervalInSecs);
  else
    keys = "one IDR picture at the start";
  if (p.ipixIntervalInPictures < kNoKeyInterval)
    keys += Text(", an I picture every %u pictures", p.ipixIntervalInPictures);
  else if (p.ifrmIntervalInSecs < kNoIntervalSecs)
    keys += Text(", an I picture every %g s", p.ifrmIntervalInSecs);
  return keys;
}

std::string Pattern(const jvtLibParams &p) {
  const bool fields = p.fieldEncode != 0;
  std::string pattern = !fields             ? "frames"
                        : p.fieldEncode == 1 ? "fields, top field first"
                                             : "fields, bottom field first";
  pattern += "; " + KeyPictures(p) + "; ";
  const char *unit = fields ? "frame" : "picture";
  const int between = p.numNonRefFrames;
  // numBframes decides first: at zero the layers and numNonRefFrames are ignored. Without layers
  // the count comes from numNonRefFrames, so 2 reads "2 B pictures between reference pictures", or
  // in field coding "2 B frames between reference frames (pairs of B fields)".
  if (p.numBframes == 0)
    pattern += "no B pictures";
  else if (p.dhbfLayers > 0)
    pattern += Text("hierarchical B pictures in %d layers, %d between reference %ss", p.dhbfLayers, p.numBframes,
                    unit);
  else
    pattern += Text("%d B %s%s between reference %ss%s", between, unit, between == 1 ? "" : "s", unit,
                    fields ? " (pairs of B fields)" : "");
  if (p.precompFrameTypeSelection) pattern += ", picture types chosen by the analysis";
  return pattern;
}

std::string Rate(const jvtLibParams &p) {
  std::string rate = p.rcType == 0 ? Text("QP %d (I %d, P %d, B %d)", p.qp, p.iq, p.pq, p.bq)
                                   : Text("rate control %d to %u b/s", p.rcType, p.targetBitsPerSec);
  // Multipass: the passes after the first aim at the bit rate even in QP
  // mode, where the first pass only analyses the frames.
  if (p.maxPasses > 0 && p.rcType != 0)
    rate += Text("; multipass: the first pass and up to %d more", p.maxPasses);
  else if (p.maxPasses > 0 && p.targetBitsPerSec > 0)
    rate += Text(" only as a start; multipass: a first pass that analyses the frames, then up to %d passes that aim "
                 "at %u b/s (-20)",
                 p.maxPasses, p.targetBitsPerSec);
  else if (p.maxPasses > 0)
    rate += Text("; multipass: a first pass that analyses the frames, then up to %d passes at these QPs",
                 p.maxPasses);
  if (p.precompOnly) rate += "; -45: the precompressor runs alone, no picture is coded";
  return rate;
}

}  // namespace

// Everything after the copy reads `p`, not `params`: ApplyProfileAndLevel may change the record,
// and the caller's own must stay as the parser left it. A new line in the report should read `p`
// too, or it could contradict the lines around it.
void PrintTarvixSettings(FILE *out, const jvtLibParams &params, bool wholeRecord) {
  jvtLibParams p = params;
  ApplyProfileAndLevel(&p, nullptr);
  std::fprintf(out, "tarvix: %s -> %s, %d x %d at %g fps\n", p.infileName, p.outfileName, p.width, p.height,
               p.framesPerSec);
  std::fprintf(out, "  %s profile, level %s, %s%s\n", ProfileIdcName(p.profile_idc),
               LevelName(p.profileLevel).c_str(), p.cabac ? "CABAC" : "CAVLC",
               p.transform_8x8_mode_flag ? ", 8x8 transform" : "");
  std::fprintf(out, "  %s\n", Pattern(p).c_str());
  std::fprintf(out, "  %s\n", Rate(p).c_str());
  const int threads = EncoderThreadCount(&p);
  std::fprintf(out, "  %d thread%s%s, %d slice%s a picture\n", threads, threads == 1 ? "" : "s",
               p.numberOfThreads == 0 ? " (from the processor count)" : "", p.slices, p.slices == 1 ? "" : "s");
  // The lambda is run twice, first to measure and then to fill, so it must give the same text both
  // times.
  if (wholeRecord)
    PrintLibraryText(out, [&](char *buffer, size_t capacity) { return JVTLibCompDescribeParams(&p, buffer, capacity); });
}

// A pass that coded no picture for neither of the two known causes also gets "", so an empty
// result does not prove that pictures were coded. The precompressor test comes first because it
// holds for every pass, whatever its type.
std::string PassRemark(const jvtLibParams &params, uint32_t passType, uint32_t codedPictures) {
  if (codedPictures > 0) return "";
  if (params.precompOnly) return "; no frame is coded: -45 runs the precompressor alone";
  if (passType == kJVTLibPassType_MultiPass_InitialPass && params.rcType == 0)
    return "; no frame is coded: without rate control (-30) the first pass only analyses the frames";
  return "";
}

std::string PassEndLine(const jvtLibParams &params, uint32_t lastPass, uint8_t reason, int32_t nominalQp,
                        double kbps) {
  // The target is converted from b/s to kb/s to match `kbps`. With a target of 2000000 and 1900
  // kb/s coded, `off` is -5 and the text reads "5% under". A zero target leaves `off` at 0 instead
  // of dividing by it.
  const double target = params.targetBitsPerSec / 1000.0;
  const double off = target > 0 ? 100.0 * (kbps / target - 1.0) : 0.0;
  const std::string ended = Text("multipass ends after pass %u", lastPass);
  const std::string rate = Text(" at %.2f kb/s, %.0f%% %s its target of %g kb/s", kbps, off < 0 ? -off : off,
                                off < 0 ? "under" : "over", target);
  // The reason is taken as given; the percentages in the texts are not checked against `kbps`
  // here. `rate` is built beforehand for every reason but joined only where the bit rate explains
  // the end. An unlisted value falls to the default and gives "".
  switch (reason) {
    case kJVTLibPassEnd_PassLimit:
      return ended + Text(": -10 %d allows %d pass%s after the first", params.maxPasses, params.maxPasses,
                          params.maxPasses == 1 ? "" : "es");
    case kJVTLibPassEnd_RateMet: return ended + rate + ": within 5% of it";
    case kJVTLibPassEnd_QpAtTop:
      return ended + rate + Text(": the controller's QP has reached %d and its range ends at 45, so no further "
                                 "pass would come closer",
                                 nominalQp);
    case kJVTLibPassEnd_QpAtBottom:
      return ended + rate + Text(": the controller's QP has reached %d and its range ends at 12, so no further "
                                 "pass would come closer",
                                 nominalQp);
    case kJVTLibPassEnd_NoRateTarget:
      return ended + ": without a bit-rate target (-20 0) the passes keep the QPs given, and a pass at full quality "
                     "has coded them";
    case kJVTLibPassEnd_QpSearchStuck:
      return ended + rate + ": the controller's QP search has no further QP to try";
    case kJVTLibPassEnd_FullQualityPassDone:
      return ended + rate + ": the pass at full quality after the faster ones is the last when it lands within "
                            "7.5% of the target by the controller's count";
    case kJVTLibPassEnd_BufferFits: return ended + ": the buffer (-72) holds the stream, nothing is left to correct";
    case kJVTLibPassEnd_BufferQpsAtTop:
      return ended + ": the buffer control's QPs are at the top of their range, a further pass would not fit better";
    case kJVTLibPassEnd_DpbControlDone: return ended + ": the decode-time control pass (-121) has run";
    case kJVTLibPassEnd_EndedByCaller: return ended + ": the passes were ended from outside";
    default: return "";
  }
}

// Meant for a record whose PSNR is already off: it looks for the cause and does not test calPSNR.
// An explicit -61 outranks the timing display, which outranks the usage settings; a preset or
// combo is what remains when none of these applies.
std::string PsnrOffLine(const jvtLibParams &params, int argc, const char *const *argv) {
  bool gave61 = false;
  // Starts at 1 to pass over the program name and stops before the last argument, since a switch
  // there has no value after it. With "tarvix -61 0" the switch at index 1 is found; with "tarvix
  // -61" alone it is not.
  for (int i = 1; i + 1 < argc; ++i) gave61 = gave61 || std::strcmp(argv[i], "-61") == 0;
  const char *by = gave61           ? "-61 0 turns it off"
                   : params.timing  ? "-13 (timing display) turns it off"
                   : params.usage   ? "the usage settings (-101) turn it off"
                                    : "a preset or combo turns it off";
  return Text("no PSNR: %s; -61 1 after the other options computes it", by);
}
