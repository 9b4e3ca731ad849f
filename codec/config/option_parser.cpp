/*
 * Turns a command line into encoder parameters, and prints the usage text from the same option
 * tables that drive the parse. The parse loop looks each argument up as an option code. The row's
 * reader takes its values through ParseContext, and text that is no code is read as file names,
 * size or frame count. The context carries the cursor, the parameters, the flags of what was given
 * and the report, so readers, presets and checks work on one state. Checks that involve several
 * options wait until the last argument has been read, because options may come in any order.
 */
#include "jvtlib/options.h"

#include <cctype>
#include <cfloat>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "codec/config/option_table.h"
#include "codec/config/presets.h"
#include "codec/config/profile_level.h"
#include "codec/config/usage_settings.h"
#include "codec/core/os_services.h"
#include "codec/core/saturating.h"
#include "codec/core/text_sink.h"

// ---------------------------------------------------------------------------
// Values

bool ParseWholeNumber(const char *text, int64_t *value) {
  // Far beyond any 32-bit value; accumulation stops growing there.
  constexpr int64_t kSaturation = int64_t{1} << 40;
  // Blanks are skipped in front of the number but not behind it, and *value is written only on
  // success, so a caller's default survives a refused text.
  const char *s = text;
  while (*s != 0 && isspace(static_cast<unsigned char>(*s))) s++;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  int64_t v = 0;
  // Digits past the ceiling are still consumed but no longer counted, so the value cannot
  // overflow. Twenty nines stop growing at 9999999999999 (13 digits, the first step at or above
  // 2^40), which is still above any 32-bit bound a caller compares with.
  for (; *s >= '0' && *s <= '9'; s++)
    if (v < kSaturation) v = v * 10 + (*s - '0');
  // The number has to fill the rest of the text: "12k", "12.5" and "12 " are refused rather than
  // read as 12.
  if (*s != 0) return false;
  *value = negative ? -v : v;
  return true;
}

// At least one digit is needed on either side of the point, so ".5" and "5." pass while "." and
// "-" do not. The result is clamped to the range of float, so it stays finite if it is later
// narrowed to one. *value is left alone on failure.
bool ParseDecimalNumber(const char *text, double *value) {
  // Copy the decimal number (sign, digits, point, exponent) and let strtod
  // convert only that: no hexadecimal, infinity or NaN forms.
  char number[64];
  size_t n = 0;
  const char *s = text;
  while (*s != 0 && isspace(static_cast<unsigned char>(*s))) s++;
  auto take = [&](char ch) {
    // One byte stays free for the terminator: n never exceeds 63, so the final number[n] = 0 is
    // within the array.
    if (n + 1 < sizeof number) number[n++] = ch;
  };
  if (*s == '+' || *s == '-') take(*s++);
  bool digits = false;
  for (; *s >= '0' && *s <= '9'; s++) take(*s), digits = true;
  if (*s == '.') {
    take(*s++);
    for (; *s >= '0' && *s <= '9'; s++) take(*s), digits = true;
  }
  if (!digits) return false;
  if (*s == 'e' || *s == 'E') {
    take(*s++);
    if (*s == '+' || *s == '-') take(*s++);
    // An exponent mark needs digits of its own, so "1e" and "1e+" are refused here instead of
    // being read as 1.
    if (*s < '0' || *s > '9') return false;
    for (; *s >= '0' && *s <= '9'; s++) take(*s);
  }
  if (*s != 0) return false;
  number[n] = 0;
  // For an exponent out of range strtod returns a huge value, so "1e999" comes out as FLT_MAX
  // after the clamp and then meets the caller's upper bound like any other number.
  const double v = strtod(number, nullptr);
  *value = v > FLT_MAX ? FLT_MAX : (v < -FLT_MAX ? -FLT_MAX : v);
  return true;
}

// Steps the cursor before reading, so i ends on the argument just consumed and the parse loop's
// own i++ moves past it. A value may start with '-': after an option that takes one, "-5" is its
// value and is not looked up as a code. With nothing left it returns null and the cursor does not
// move.
const char *ParseContext::NextText() {
  if (!HasValues(1)) return nullptr;
  return argv[++i];
}

// Looks ahead without moving the cursor. A null entry ends the arguments just as argc does, so a
// vector that ends early is not read past its null.
bool ParseContext::HasValues(int n) const {
  for (int k = 1; k <= n; k++)
    if (i + k >= argc || argv[i + k] == nullptr) return false;
  return true;
}

// Returns 0 with the number in *value, or the status of Fail, which the readers pass straight on.
// *value may already hold an out-of-range number when this fails, so callers use it only after a
// zero status.
int ParseContext::NextInt(const char *code, int64_t lo, int64_t hi, int64_t *value) {
  const char *text = NextText();
  if (text == nullptr)
    return Fail("'%s' needs a value (a whole number %lld .. %lld)\n", code, static_cast<long long>(lo),
                static_cast<long long>(hi));
  // The order of the tests matters: callers pass an uninitialised variable, and *value is compared
  // only once the parse has filled it.
  if (!ParseWholeNumber(text, value) || *value < lo || *value > hi)
    return Fail("\n***tarvix ERROR*** Invalid parameter value %.40s for %s (a whole number %lld .. %lld)\n", text, code,
                static_cast<long long>(lo), static_cast<long long>(hi));
  return 0;
}

// Both bounds are inclusive and are tested after the clamp to float range, so an oversized number
// is reported as out of range rather than as malformed.
int ParseContext::NextFrac(const char *code, double lo, double hi, double *value) {
  const char *text = NextText();
  if (text == nullptr) return Fail("'%s' needs a value (a number %g .. %g)\n", code, lo, hi);
  if (!ParseDecimalNumber(text, value) || *value < lo || *value > hi)
    return Fail("\n***tarvix ERROR*** Invalid parameter value %.40s for %s (a number %g .. %g)\n", text, code, lo, hi);
  return 0;
}

// The text in described serves the messages only and is not checked against choices, so the two
// have to be kept in step by hand. For -153, "88" matches the third choice and returns 0, while
// "90" parses but matches nothing and ends in the message below.
int ParseContext::NextChoice(const char *code, const int64_t *choices, int count, const char *described,
                             int64_t *value) {
  const char *text = NextText();
  if (text == nullptr) return Fail("'%s' needs a value (%s)\n", code, described);
  if (ParseWholeNumber(text, value))
    for (int k = 0; k < count; k++)
      if (*value == choices[k]) return 0;
  return Fail("\n***tarvix ERROR*** Invalid parameter value %.40s for %s (%s)\n", text, code, described);
}

// Formats the message once, for the log and for the report, and returns kParamErr so that a caller
// can write "return c.Fail(...)". The local buffer has exactly the size of the report's message
// field, so one copy of the whole array fits and longer text is cut to that size. A second failure
// would replace the first message.
int ParseContext::Fail(const char *format, ...) {
  char text[sizeof(JVTLibCompParseReport::message)];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The text may quote the user's argument, so it goes through "%s"; a percent sign in it would
  // otherwise be read as a format.
  DebugPrintf("%s", text);
  if (report != nullptr) memcpy(report->message, text, sizeof text);
  return kParamErr;
}

// Fails on both paths. It takes the value first so that the message can quote what was asked for,
// and so that a missing value is reported as such.
int ParseContext::Refuse(const char *code, const char *name, const char *meaning, const char *reason) {
  const char *text = NextText();
  if (text == nullptr) return Fail("'%s' needs a value\n", code);
  return Fail("\n***tarvix ERROR*** %s %.40s (%s, %s): %s, so the option is refused\n", code, text, name, meaning,
              reason);
}

// Unlike Fail this does not touch the status: the parse goes on and the line is added to those
// already in the report.
void ParseContext::Note(const char *format, ...) {
  char line[sizeof(JVTLibCompParseReport::notes)];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  DebugPrintf("{JVTLibCompParseArgs} %s", line);
  if (report == nullptr) return;
  // Notes that no longer fit are left to the log.
  const size_t used = strlen(report->notes), length = strlen(line);
  // The strict comparison leaves room for the terminator that length + 1 copies. A line is added
  // whole or not at all, so a long one may be dropped while a shorter one after it still fits.
  if (used + length < sizeof report->notes) memcpy(report->notes + used, line, length + 1);
}

// ---------------------------------------------------------------------------
// General options

namespace {

// Limits of the faster search's pass counts: its walk costs time in
// proportion, and nothing is gained beyond them.
constexpr int kMaxFasterSubPelPasses = 8;
constexpr int kMaxFasterHexIterations = 16;
// B-frames between reference frames: at most 16, as the encoder's checks
// cover. Runs near 48 outgrow the picture store that frame ordering keeps
// a group in.
constexpr int kMaxBframes = 16;
// An interval of this many pictures means none.
constexpr int64_t kNoInterval = 0x800000;
constexpr double kNoIntervalSecs = 100000.0;
// Beyond the frame rates the levels' macroblock rates allow at any size.
constexpr double kMaxFramesPerSec = 1000.0;

// Returns an error status without a message. That ends the parse loop and skips the final checks,
// and helpRequested lets the caller tell a request for help from a mistake.
int S_ReadHelp(ParseContext &c) {
  if (c.report != nullptr) c.report->helpRequested = 1;
  return kParamErr;
}

// Reads four values in units of 2 samples: "-69 0 0 0 4" on a frame 1088 high discards 8 rows at
// the bottom and leaves 1080. Whether anything is left of the frame is tested in S_CheckFrameSize,
// since the size and field coding may be given after this option.
int S_ReadCrop(ParseContext &c) {
  c.p->frame_cropping_flag = 1;
  if (!c.HasValues(4)) return c.Fail("'%s' needs 4 args\n", "-69");
  int16_t *sides[4] = {&c.p->cropLeftDiv2, &c.p->cropRightDiv2, &c.p->cropTopDiv2, &c.p->cropBottomDiv2};
  for (int16_t *side : sides) {
    int64_t v;
    if (int status = c.NextInt("-69", 0, INT16_MAX, &v)) return status;
    // The range passed to NextInt ends at INT16_MAX, so the narrowing to the 16-bit field loses
    // nothing.
    StoreLowBits(*side, v);
  }
  return 0;
}

// A second code for the field of -06. Its row has no slot, so the reader marks the slot of -06
// itself; otherwise the B-frame count would not count as given by the user.
int S_ReadNumNonRef(ParseContext &c) {
  int64_t v;
  if (int status = c.NextInt("-111", 0, kMaxBframes, &v)) return status;
  StoreLowBits(c.p->numBframes, v);
  c.given[kOpt_numBframes] = 1;
  return 0;
}

int S_ReadLoopFilter(ParseContext &c) {
  // 0 the standard filter, 1 none, 2 none across slice edges, 3 with the
  // two offsets that follow.
  int64_t v;
  if (int status = c.NextInt("-24", 0, 3, &v)) return status;
  StoreLowBits(c.p->lfd, v);
  // Modes 0 to 2 take no offsets, and whatever follows them is left to the parse loop as an
  // argument of its own. "-24 3 -2 1" goes on and stores alpha -2 and beta 1.
  if (c.p->lfd != 3) return 0;
  if (!c.HasValues(2))
    return c.Fail("'%s' 3 needs 2 more args (the alpha and beta offsets, whole numbers -6 .. 6)\n", "-24");
  // The two declarations are evaluated left to right, so alpha is the first text and beta the
  // second. HasValues(2) above has made sure that neither is null.
  const char *alphaText = c.NextText(), *betaText = c.NextText();
  int64_t alpha = 0, beta = 0;
  // The slice header carries these offsets in -6 .. 6.
  if (!ParseWholeNumber(alphaText, &alpha) || !ParseWholeNumber(betaText, &beta) || alpha < -6 || alpha > 6 ||
      beta < -6 || beta > 6)
    return c.Fail("\n***tarvix ERROR*** Invalid parameter value for %s 3: offsets %.40s %.40s (the alpha and beta "
                  "offsets, whole numbers -6 .. 6)\n",
                  "-24", alphaText, betaText);
  StoreLowBits(c.p->alphaC0OffsetDiv2, alpha);
  StoreLowBits(c.p->betaOffsetDiv2, beta);
  return 0;
}

// Takes any 32-bit whole number and folds it to two levels: -5 and 0 store 0, 7 stores 1.
int S_ReadCaptureQuality(ParseContext &c) {
  int64_t v;
  if (int status = c.NextInt("-38", INT32_MIN, INT32_MAX, &v)) return status;
  c.p->captureQuality = v > 0 ? 1 : 0;
  return 0;
}

// Readers run in the order of the arguments, so the last one to write calPSNR wins: "-13 -61 1"
// leaves PSNR on, "-61 1 -13" leaves it off.
int S_ReadTime(ParseContext &c) {
  c.p->timing = 1;
  c.p->calPSNR = 0;
  return 0;
}

// The values stored here are refused later: the parse reads on to the last argument, and S_Finish
// then fails on them through S_FastOptionGiven. An error in a later argument is therefore reported
// first.
int S_ReadFast(ParseContext &c) {
  c.p->intraDecision = c.p->interDecision = c.p->intraPruning = c.p->interPruning = 1;
  return 0;
}

// Writes a process-wide setting instead of a field of the parameters. It stays in force for later
// parses in the same process, even when this one goes on to fail. Relaxed order makes the store
// itself atomic but publishes no other data with it.
int S_ReadDontUseSSE2(ParseContext &c) {
  SimdLevel.store(0, std::memory_order_relaxed);
  return 0;
}

int S_ReadEncThreading(ParseContext &c) {
  int64_t v;
  if (int status = c.NextInt("-190", 0, INT32_MAX, &v)) return status;
  StoreLowBits(c.p->encThreading, v);
  // The range given to NextInt is wide on purpose of the message: "-190 2" passes it and is
  // refused here with the explanation that the method is not implemented.
  if (c.p->encThreading > 1)
    return c.Fail("-190 %d (-encThreading): This encoder threading method has not been implemented!! "
                  "-190 takes 0 (slice-level) or 1 (picture-level threading)\n",
                  c.p->encThreading);
  return 0;
}

// The letters of -101, as its messages and the usage text list them.
#define JVT_USAGE_LETTERS "its first letter: i Venku, b broadcasting, c capture, s single pass, m multipass"

// Looks at the first character only, so "c" and "capture" mean the same. The match is
// case-sensitive, and an empty text reaches the default branch and is refused.
int S_ReadUsage(ParseContext &c) {
  const char *letter = c.NextText();
  if (letter == nullptr) return c.Fail("'%s' needs a value (" JVT_USAGE_LETTERS ")\n", "-101");
  // The first letter chooses ("interactive" is Venku); one that names no
  // usage is refused rather than taken as none.
  uint8_t usage = kUsageNone;
  switch (letter[0]) {
    case 'i': usage = kUsageVenku; break;
    case 'b': usage = kUsageBroadcasting; break;
    case 'c': usage = kUsageCapture; break;
    case 's': usage = kUsageSinglePass; break;
    case 'm': usage = kUsageMultiPass; break;
    default: break;
  }
  if (usage == kUsageNone)
    return c.Fail("\n***tarvix ERROR*** Invalid parameter value %.40s for %s (" JVT_USAGE_LETTERS ")\n", letter,
                  "-101");
  c.p->usage = usage;
  // The row has no slot, so the parse loop will not mark the option. Without this line S_Finish
  // would skip the usage settings although the field is set.
  c.given[kOpt_usage] = 1;
  return 0;
}

int S_ReadForceScalar(ParseContext &c) {
  c.p->forceScalar = 1;
  c.Note("-39 (-force_scalar) has no effect here: every kernel gives the same stream, and -130 (-dontUseSSE2) "
         "is what chooses the portable ones\n");
  return 0;
}

int S_ReadThreadedInput(ParseContext &c) {
  int64_t v;
  // The value is still held to 0 or 1 although nothing depends on it, so "-170 2" fails like any
  // other bad value.
  if (int status = c.NextInt("-170", 0, 1, &v)) return status;
  StoreLowBits(c.p->threadedInput, v);
  c.Note("-170 %d (-threadedInput) has no effect here: the encoder takes its frames from its caller, and tarvix "
         "reads them ahead on a thread of its own whatever the value\n",
         static_cast<int>(v));
  return 0;
}

// The whole effect of these options is their slot in the given flags, which the parse loop sets
// once this returns 0. The presets and combos receive those flags in S_Finish.
int S_MarkOnly(ParseContext &) { return 0; }

}  // namespace

// Columns are the code that is matched, the name and the value text for the usage lines, the field
// whose meaning and current value are shown, the slot to mark, and the reader. A null name keeps a
// row out of the usage text but it still parses. An empty value text also tells the error messages
// that the option takes no value. Codes must be unique, as the first match wins, and the row order
// is the order of the usage lines.
const OptionRow kGeneralOptionRows[] = {
    {"-00", "-h", "", nullptr, kNoGivenSlot, S_ReadHelp},
    JVT_INT_ROW("-20", "-bps", kOpt_bps, targetBitsPerSec, 0, INT32_MAX),
    JVT_FRAC_ROW("-21", "-fps", kOpt_fps, framesPerSec, 0.0, kMaxFramesPerSec),
    {"-34", "-slc", "<int>", "slices", kOpt_slc, [](ParseContext &c) {
       // Not a plain integer row, because a slice count given by hand must also clear slcCPU.
       int64_t v;
       if (int status = c.NextInt("-34", 1, INT32_MAX, &v)) return status;
       StoreLowBits(c.p->slices, v);
       c.p->slcCPU = 0;
       return 0;
     }},
    JVT_INT_ROW("-35", "-threads", kOpt_threads, numberOfThreads, 0, UINT8_MAX),
    JVT_REFUSED_ROW("-36", "-drop", "<int>", kOpt_drop, dropCycle, "drop one slice in every N",
                    "the encoder drops no slices"),
    JVT_INT_ROW("-70", "-total", kOpt_total, numberOfFramesToEncode, 0, INT32_MAX),
    JVT_INT_ROW("-01", "-fs", kOpt_fs, frameSkipBetweenCodedFrames, 0, INT16_MAX),
    JVT_INT_ROW("-11", "-skip", kOpt_skip, nFramesToSkipB4Encode, 0, INT32_MAX),
    {"-69", "-crop", "<left> <right> <top> <bottom>", "cropLeftDiv2", kOpt_crop, S_ReadCrop},
    JVT_INT_ROW("-118", "-dhbfLayers", kOpt_dhbfLayers, dhbfLayers, 0, UINT8_MAX),
    JVT_INT_ROW("-119", "-dhbfQpMod", kOpt_dhbfQpMod, dhbfQpMod, 0, 51),
    JVT_INT_ROW("-06", "-numBframes", kOpt_numBframes, numBframes, 0, kMaxBframes),
    {"-111", "-numNonRef", "<int>", "numBframes", kNoGivenSlot, S_ReadNumNonRef},
    {"-24", "-lfd", "<int> [<alpha> <beta> after 3]", "lfd", kOpt_lfd, S_ReadLoopFilter},
    JVT_INT_ROW("-113", "-lfdQp", kOpt_lfdQp, lfdQp, 0, 51),
    JVT_INT_ROW("-135", "-deblockPostProcessOn", kOpt_deblockPostProcessOn, deblockPostProcessOn, 0, 1),
    JVT_INT_ROW("-134", "-ditherPostProcessOn", kOpt_ditherPostProcessOn, ditherPostProcessOn, 0, 1),
    JVT_FLAG_ROW("-43", "-noLoopFiltB", kOpt_noLoopFiltB, skipLoopFilterOnNonRef, 1),
    JVT_INT_ROW("-37", "-cabac", kOpt_cabac, cabac, 0, 1),
    {"-38", "-cq", "<int>", "captureQuality", kOpt_cq, S_ReadCaptureQuality},
    JVT_INT_ROW("-110", "-spatialQuality", kOpt_spatialQuality, spatialQuality, 0, 1023),
    // QPs index the quantiser tables: 0 .. 51 for 8-bit video.
    JVT_INT_ROW("-08", "-qp", kOpt_qp, qp, 0, 51),
    JVT_INT_ROW("-27", "-iq", kOpt_iq, iq, 0, 51),
    JVT_INT_ROW("-28", "-pq", kOpt_pq, pq, 0, 51),
    JVT_INT_ROW("-29", "-bq", kOpt_bq, bq, 0, 51),
    JVT_INT_ROW("-63", "-qpc", kOpt_qpc, chroma_qp_index_offset, -12, 12),
    JVT_INT_ROW("-22", "-idrIntervalInPictures", kOpt_idrIntervalInPictures, idrIntervalInPictures, 0, kNoInterval),
    JVT_INT_ROW("-23", "-ipixIntervalInPictures", kOpt_ipixIntervalInPictures, ipixIntervalInPictures, 0, kNoInterval),
    JVT_FRAC_ROW("-75", "-idrIntervalInSecs", kOpt_idrIntervalInSecs, idrIntervalInSecs, 0.0, kNoIntervalSecs),
    JVT_FRAC_ROW("-76", "-ifrmIntervalInSecs", kOpt_ifrmIntervalInSecs, ifrmIntervalInSecs, 0.0, kNoIntervalSecs),
    JVT_INT_ROW("-150", "-fieldEncode", kOpt_fieldEncode, fieldEncode, 0, 2),
    JVT_INT_ROW("-151", "-alphaOrMonoEncode", kOpt_alphaOrMonoEncode, alphaOrMonoEncode, 0, 2),
    JVT_INT_ROW("-152", "-transform_8x8_mode_flag", kOpt_transform_8x8_mode_flag, transform_8x8_mode_flag, 0, 1),
    JVT_INT_ROW("-156", "-seq_scaling_matrix_present_flag", kOpt_seq_scaling_matrix_present_flag,
                seq_scaling_matrix_present_flag, 0, 1),
    JVT_CHOICE_ROW("-153", "-profile_idc", kOpt_profile_idc, profile_idc, "66, 77, 88 or 100", 66, 77, 88, 100),
    {"-130", "-dontUseSSE2", "", nullptr, kNoGivenSlot, S_ReadDontUseSSE2},
    {"-13", "-time", "", "timing", kOpt_time, S_ReadTime},
    {"-33", "-fast", "", "intraDecision", kOpt_fast, S_ReadFast},
    {"-39", "-force_scalar", "", "forceScalar", kOpt_force_scalar, S_ReadForceScalar},
    JVT_INT_ROW("-61", "-calPSNR", kOpt_calPSNR, calPSNR, 0, 1),
    JVT_TEXT_ROW("-114", "-encoderTraceFile", kNoGivenSlot, encoderTraceFileName),
    JVT_INT_ROW("-121", "-lowComplexityDecode", kOpt_lowComplexityDecode, lowComplexityDecode, 0, 1),
    JVT_INT_ROW("-122", "-refMbsPerSec", kOpt_refMbsPerSec, refMbsPerSec, 1, INT32_MAX),
    JVT_INT_ROW("-133", "-forcePerFrameTagFlag", kOpt_forcePerFrameTagFlag, forcePerFrameTagFlag, 0, 1),
    {"-190", "-encThreading", "<int>", "encThreading", kOpt_encThreading, S_ReadEncThreading},
    {"-170", "-threadedInput", "<int>", "threadedInput", kNoGivenSlot, S_ReadThreadedInput},
    // The faster search's quarter-sample passes, half-sample passes and
    // hexagon steps; each step walks up to 2 samples further from the centre.
    JVT_INT_ROW("-191", nullptr, kNoGivenSlot, option191Value, 0, kMaxFasterSubPelPasses),
    JVT_INT_ROW("-192", nullptr, kNoGivenSlot, option192Value, 0, kMaxFasterSubPelPasses),
    JVT_INT_ROW("-193", nullptr, kNoGivenSlot, option193Value, 0, kMaxFasterHexIterations),
    {"-67", "-fastRd", "", nullptr, kOpt_fastRd, S_MarkOnly},
    {"-68", "-realTime", "", nullptr, kOpt_realTime, S_MarkOnly},
    {"-74", "-offline", "", nullptr, kOpt_offline, S_MarkOnly},
    {"-116", "-ZintSP", "", nullptr, kOpt_ZintSP, S_MarkOnly},
    {"-129", "-ZintSP2", "", nullptr, kOpt_ZintSP2, S_MarkOnly},
    {"-117", "-ZintMP", "", nullptr, kOpt_ZintMP, S_MarkOnly},
    {"-128", "-ZintMP2", "", nullptr, kOpt_ZintMP2, S_MarkOnly},
    {"-139", "-BrevantSP", "", nullptr, kOpt_BrevantSP, S_MarkOnly},
    {"-140", "-BrevantMP", "", nullptr, kOpt_BrevantMP, S_MarkOnly},
    {"-141", "-CaldraSP", "", nullptr, kOpt_CaldraSP, S_MarkOnly},
    {"-142", "-CaldraMP", "", nullptr, kOpt_CaldraMP, S_MarkOnly},
    {"-101", "-usage", "<i|b|c|s|m>", "usage", kNoGivenSlot, S_ReadUsage},
    JVT_FLAG_ROW("-160", "-fasterSP", kOpt_fasterSP, useFasterSP, 1),
};

const int kGeneralOptionRowCount = static_cast<int>(sizeof(kGeneralOptionRows) / sizeof(kGeneralOptionRows[0]));

// ---------------------------------------------------------------------------
// The parse

namespace {

// Largest frame of the highest level the encoder signals (level 5.1): 36864
// macroblocks, and at most sqrt(8 x 36864) = 543 macroblocks on either side.
constexpr int64_t kMaxFrameMbs = 36864;
// In samples this is 543 x 16 = 8688, the limit that the messages print.
constexpr int64_t kMaxFrameSideMbs = 543;

}  // namespace

// Compares whole codes and searches the general table first, so a code present in both tables
// would take its general row. Names are not matched: "-qp" returns null and is then handled as a
// positional argument. The argument must not be null, which the parse loop ensures.
const OptionRow *FindOptionRow(const char *argument) {
  for (int k = 0; k < kGeneralOptionRowCount; k++)
    if (strcmp(argument, kGeneralOptionRows[k].code) == 0) return &kGeneralOptionRows[k];
  for (int k = 0; k < kModeOptionRowCount; k++)
    if (strcmp(argument, kModeOptionRows[k].code) == 0) return &kModeOptionRows[k];
  return nullptr;
}

namespace {

// A positional width or height: refused, not narrowed, outside 1 .. 32767
// (the frame size check then holds it to the largest level's limits).
int S_ReadFrameSide(ParseContext &c, const char *text, int16_t *side) {
  int64_t v = 0;
  // A side of 1 passes here and is refused later as odd. 40000 has to stop here, because it would
  // not fit the 16-bit field.
  if (!ParseWholeNumber(text, &v) || v < 1 || v > INT16_MAX)
    return c.Fail("\n***tarvix ERROR*** frame width & height must be whole numbers from 2 to %lld: %s is not a "
                  "frame size\n",
                  static_cast<long long>(16 * kMaxFrameSideMbs), text);
  *side = static_cast<int16_t>(v);
  return 0;
}

// Reads the positional arguments that start at c.i.
int S_ReadPositional(ParseContext &c) {
  // What the argument means depends on what is still missing: first the group of files and size,
  // then a bare width and height, and once both are given it can only be an error. As with the
  // option readers, c.i is left on the last argument consumed.
  jvtLibParams *p = c.p;
  // Help asked for by the name the usage text gives it.
  if (strcmp(c.argv[c.i], "-h") == 0 || strcmp(c.argv[c.i], "--help") == 0) return S_ReadHelp(c);
  if (!c.given[kGivenFileNames]) {
    // For "tarvix a.yuv b.264 1280 720 300 -08 26" with the program name skipped, i is 1: files at
    // 1 and 2, size at 3 and 4, frame count at 5. The cursor ends on 5, and the loop steps to -08.
    const int i = c.i;
    if (i + 3 >= c.argc || c.argv[i + 1] == nullptr || c.argv[i + 2] == nullptr || c.argv[i + 3] == nullptr)
      return c.Fail("\n***tarvix ERROR*** expected infile outfile width height [numFrames]\n");
    // The names point into argv and are not copied here, so the argument strings must live as long
    // as the parameters are used.
    p->infileName = c.argv[i];
    p->outfileName = c.argv[i + 1];
    if (S_ReadFrameSide(c, c.argv[i + 2], &p->width) != 0 || S_ReadFrameSide(c, c.argv[i + 3], &p->height) != 0)
      return kParamErr;
    c.given[kGivenFileNames] = c.given[kGivenSize] = 1;
    // 0 stands for the whole input. The reset also overrides a -70 read earlier, so a -70 that is
    // meant to count must follow the files and size.
    p->numberOfFramesToEncode = 0;
    c.i = i + 3;
    // The frame count is optional, and a leading '-' marks the next argument as an option instead.
    // Any other text here has to be a valid count, so "abc" fails rather than being skipped. A
    // text with a blank before its minus sign gets past this test, hence the check for a negative
    // number.
    if (i + 4 < c.argc && c.argv[i + 4] != nullptr && c.argv[i + 4][0] != '-') {
      int64_t frames = 0;
      if (!ParseWholeNumber(c.argv[i + 4], &frames) || frames < 0 || frames > INT32_MAX)
        return c.Fail("\n***tarvix ERROR*** Invalid frame count %.40s (a whole number 0 .. %d)\n", c.argv[i + 4],
                      INT32_MAX);
      StoreLowBits(p->numberOfFramesToEncode, frames);
      c.i = i + 4;
      c.tookFrameCount = true;
    }
    return 0;
  }
  // Reached when the caller expects no file names: the parse then starts with the names marked as
  // given and the size not. The group above marks both at once.
  if (!c.given[kGivenSize]) {
    const int i = c.i;
    if (i + 1 >= c.argc || c.argv[i + 1] == nullptr) return c.Fail("\n***tarvix ERROR*** expected width height\n");
    if (S_ReadFrameSide(c, c.argv[i], &p->width) != 0 || S_ReadFrameSide(c, c.argv[i + 1], &p->height) != 0)
      return kParamErr;
    c.given[kGivenSize] = 1;
    c.i = i + 1;
    return 0;
  }
  // Say what the argument was taken for: none of the codes, and not a value
  // of what stands before it.
  const char *const argument = c.argv[c.i];
  // A row is remembered while the argument just before was an option with its values, so the
  // surplus text can be explained by it. "-13 5" reports that -13 takes no value; "-101 i 7"
  // reports what -101 takes.
  if (c.lastRow != nullptr) {
    const OptionRow &row = *c.lastRow;
    if (row.values[0] == 0)
      return c.Fail("\n***tarvix ERROR*** Unrecognized parameter %d: %.40s: no option has this code, and %s before "
                    "it takes no value\n\n",
                    c.i, argument, row.code);
    return c.Fail("\n***tarvix ERROR*** Unrecognized parameter %d: %.40s: no option has this code, and %s before "
                  "it takes %s\n\n",
                  c.i, argument, row.code, row.values);
  }
  // No row is remembered after a positional group. With files given and no count taken, the
  // argument began with '-' and matched no code, as in "a.yuv b.264 1280 720 -5", so it is
  // reported as a bad frame count as well.
  if (c.p->infileName != nullptr && !c.tookFrameCount)
    return c.Fail("\n***tarvix ERROR*** Unrecognized parameter %d: %.40s: no option has this code, and as the frame "
                  "count after the height it is not a whole number 0 .. %d\n\n",
                  c.i, argument, INT32_MAX);
  return c.Fail("\n***tarvix ERROR*** Unrecognized parameter %d: %.40s: no option has this code, and the %s before "
                "it %s\n\n",
                c.i, argument, c.p->infileName != nullptr ? "files, size and frame count" : "width and height",
                c.p->infileName != nullptr ? "are all given" : "are both given");
}

// Needs the final size, cropping and field coding, so it runs after the presets. It must also come
// before S_DeriveFieldCoding, which halves the height and relies on the multiple of 4 tested here.
int S_CheckFrameSize(ParseContext &c) {
  const jvtLibParams *p = c.p;
  if ((p->width & 1) || (p->height & 1) || (p->fieldEncode != 0 && (p->height & 3)))
    return c.Fail(
        "\n***frame width & height must be even.  If field coding, frame height must be a multiple of 4: %d x %d "
        "given%s\n",
        p->width, p->height, p->fieldEncode != 0 ? " with field coding (-150)" : "");
  // Partly covered macroblocks count in full: 1920 x 1080 gives 120 x 68 = 8160. Both limits are
  // needed, as a square of 543 macroblocks a side passes the side test but has 294849 in all.
  const int64_t widthMbs = (p->width + 15) / 16, heightMbs = (p->height + 15) / 16;
  if (p->width < 1 || p->height < 1 || widthMbs > kMaxFrameSideMbs || heightMbs > kMaxFrameSideMbs ||
      widthMbs * heightMbs > kMaxFrameMbs)
    return c.Fail("\n***tarvix ERROR*** frame size %d x %d is outside the limits of level 5.1: at most %lld samples "
                  "on a side and %lld macroblocks of 16 x 16 in a frame\n",
                  p->width, p->height, static_cast<long long>(16 * kMaxFrameSideMbs),
                  static_cast<long long>(kMaxFrameMbs));
  // Crop units are 2 samples, and 4 rows when the frame is coded as fields.
  const int cropUnitY = p->fieldEncode != 0 ? 4 : 2;
  // The sums are computed as int, so four 16-bit values cannot overflow them. Equality is refused
  // too: left 160 and right 160 on a width of 640 discard 2 x 320 = 640 samples, the whole row.
  if (p->frame_cropping_flag &&
      (2 * (p->cropLeftDiv2 + p->cropRightDiv2) >= p->width ||
       cropUnitY * (p->cropTopDiv2 + p->cropBottomDiv2) >= p->height))
    return c.Fail("\n***tarvix ERROR*** -69 %d %d %d %d leaves nothing of the %d x %d frame\n", p->cropLeftDiv2,
                  p->cropRightDiv2, p->cropTopDiv2, p->cropBottomDiv2, p->width, p->height);
  return 0;
}

// Converts frame counts to picture counts. Without field coding a picture is a frame and the
// values are copied. With it each frame is two pictures of half the height: 3 B-frames become 6
// non-reference pictures, and a height of 1088 becomes 544.
void S_DeriveFieldCoding(jvtLibParams *p) {
  if (p->fieldEncode == 0) {
    p->pictureHeight = p->height;
    p->numNonRefFrames = p->numBframes;
    return;
  }
  p->numNonRefFrames = static_cast<uint8_t>(2 * p->numBframes);
  p->pictureHeight = static_cast<int16_t>(p->height / 2);
  if (p->numberOfActiveRefIdx < 4) {
    p->numberOfActiveRefIdx = 4;
    DebugPrintf("\n{JVTLibCompParseArgs} Increasing the number of ref pics to 4 for field coding\n");
  }
  uint32_t n = p->idrIntervalInPictures;
  // With fields even "no interval" gets a period: 63 is taken and the rounding below lowers it to
  // 62, since (63 - 2) % 4 is 1. A period of 1 is exempt from that rounding.
  if (n == 0 || n == kNoKeyInterval) n = 63;
  // An IDR period of 2 + 4k fields keeps the field pairs of each GOP whole.
  if (n != 1 && n < kNoKeyInterval && (n - 2) % 4 != 0) {
    n -= (n - 2) % 4;
    // Rounding goes down, so 32 becomes 30, and 3, 4 and 5 would all become 2; those are raised to
    // 6. A period given as 2 already fits the pattern, does not enter this branch and stays 2. As
    // n is at least 2 here, the unsigned subtraction cannot wrap.
    if (n < 6) n = 6;
    DebugPrintf("\n{JVTLibCompParseArgs} ********* For field coding, adjusting idrIntervalInPictures to %d fields*******\n\n",
                static_cast<int>(n));
  }
  p->idrIntervalInPictures = n;
  if (p->ipixIntervalInPictures < kNoKeyInterval) {
    p->ipixIntervalInPictures = kNoKeyInterval;
    DebugPrintf("\n*********For field coding, adjusting ipixIntervalInPictures to %d fields*******\n\n",
                static_cast<int>(kNoKeyInterval));
  }
}

// Checks how the precompressor options depend on each other. It reads the look-ahead and motion
// settings, so S_Finish calls it after a look-ahead in seconds has been converted and after rate
// control may have switched motion on.
int S_CheckPrecompressor(ParseContext &c) {
  jvtLibParams *p = c.p;
  if (p->precompMotionMasking > 0 && p->precompMotion == 0)
    return c.Fail("\n***tarvix ERROR*** -71 (precompMotionMasking) requires -66 (precompMotion)\n");
  if (p->precompMotion > 0 && p->precompLookAhead < 1)
    return c.Fail("\n***tarvix ERROR*** -66 (precompMotion) requires -46 (precompLookAhead) 1 or greater\n");
  if (p->maxShiftOfIdrAndI < 0)
    return c.Fail(
        "\n***tarvix ERROR*** Invalid parameter value of -73 (precompFrameTypeSelection) N2 (maxShiftOfIdrAndI must "
        "be greater or equal to zero)\n");
  if (p->maxShiftOfIdrAndI > 0 && p->precompMotion == 0)
    return c.Fail("\n***tarvix ERROR*** -73 (precompFrameTypeSelection) with nonzero values requires -66 (precompMotion)\n");
  if (p->maxShiftOfIdrAndI > 0 && p->precompLookAhead < 1)
    return c.Fail(
        "\n***tarvix ERROR*** -73 (precompFrameTypeSelection) with nonzero values requires -46 (precompLookAhead) 1 "
        "or greater\n");
  if (p->precompFrameTypeSelection > 0 && p->precompMotion == 0)
    return c.Fail("\n***tarvix ERROR*** -73 (precompFrameTypeSelection) with nonzero values requires -66 (precompMotion)\n");
  // One requirement that is met by adjusting instead of refusing: a look-ahead of 1 is raised to 2
  // and logged. The settings that would leave motion off have already failed above.
  if (p->precompFrameTypeSelection > 0 && p->precompLookAhead < 2) {
    p->precompLookAhead = 2;
    DebugPrintf("\n***Using -precompLookAhead 2 because -precompFrameTypeSelection > 0 requires -precompLookAhead 2 or greater!\n\n");
  }
  if (p->precompFrameTypeSelection > 0 && p->rcType != 0 && p->maxPasses == 0)
    return c.Fail(
        "\n***tarvix ERROR*** -30 (rc) option in single pass does not work with variable frame type pattern (-73 1) "
        "... disable rate control first!\n");
  return 0;
}

// The option that asked for one of the fast decisions that are no longer
// supported ("-15 1 (-interDecision)"), or null. Presets never set them to 1.
const char *S_FastOptionGiven(const ParseContext &c) {
  // Tested first because -33 sets all four fields below to 1; otherwise the message would name
  // -14, which the user may not have typed.
  if (c.given[kOpt_fast]) return "-33 (-fast)";
  const jvtLibParams *p = c.p;
  if (p->intraDecision == 1) return "-14 1 (-intraDecision)";
  if (p->interDecision == 1) return "-15 1 (-interDecision)";
  if (p->intraPruning == 1) return "-16 1 (-intraPruning)";
  if (p->interPruning == 1) return "-17 1 (-interPruning)";
  return nullptr;
}

// Everything after the last argument: presets and usage settings, then the
// derived fields and the checks, in this order.
int S_Finish(ParseContext &c) {
  jvtLibParams *p = c.p;
  uint8_t *given = c.given;

  // Presets come before everything else here, so the checks below see the settled values whether
  // they came from an option or a preset. Both calls also get the address of the look-behind
  // count, which is turned into precompExtraLookBehind further down.
  JVTLibCompRunPresetsAndCombos(p, given, &c.lookBehindFrames);
  if (given[kOpt_usage]) JVTLibCompRunUsageSettings(p, given, &c.lookBehindFrames);

  // The level follows the frame rate only when -21 was typed; a rate that merely stands in the
  // parameters leaves levelFrameRate as it is.
  if (given[kOpt_fps]) p->levelFrameRate = p->framesPerSec;
  p->minLevelIdc = 0;
  p->minLevelConstraintSet3 = 0;

  if (S_CheckFrameSize(c) != 0) return kParamErr;
  S_DeriveFieldCoding(p);

  if (p->onlySubMbIs8x8InB == 1 && (p->direct_spatial_mv_pred_flag == 1 || p->onlySubMbIs8x8InP == 1))
    p->direct_8x8_inference_flag = 1;

  if (p->neloTemporalFilter && p->allowSkipEncoding && p->maxPasses > 1 &&
      p->cpbMaxSustainableTransmissionBandWidthInBitPerSec == 0) {
    p->neloTemporalFilter = 0;
    DebugPrintf("\n{JVTLibCompParseArgs} ***WARNING*** Forced off neloTemporalFiltering because skipEncoding is on and we're expecting more than 1 pass\n");
  }

  // The row for -118 accepts up to 255, so the real limit is applied here, where a value that came
  // from elsewhere is covered too. It has to precede the call below, which works from the layer
  // count.
  if (p->dhbfLayers > kMaxDhbfLayers)
    return c.Fail("\n***tarvix ERROR*** -dhbfLayers %d: at most %d layers (-118 takes 0 .. %d)\n", p->dhbfLayers,
                  kMaxDhbfLayers, kMaxDhbfLayers);
  // The layer count takes precedence over -06. By the formula in the usage text, 3 layers give 2^2
  // - 1 = 3 B pictures between reference pictures.
  if (p->dhbfLayers > 0) p->numBframes = p->numNonRefFrames = DhbfBFramesBetweenReferences(p->dhbfLayers);
  if (const char *fast = S_FastOptionGiven(c))
    return c.Fail("\n{JVTLibCompParseArgs} ***ERROR*** -fast options are no longer supported. Given: %s\n", fast);

  if (!given[kGivenFileNames]) return c.Fail("\n***tarvix ERROR*** expected infile outfile width height [numFrames]\n");
  if (!given[kGivenSize]) return c.Fail("\n***tarvix ERROR*** expected width height\n");

  // The fallback depends on the given flags, not on the values: "-08 30 -28 32" gives iq 30, pq 32
  // and bq 30. It belongs after the presets, when qp has its final value.
  if (!given[kOpt_iq]) p->iq = p->qp;
  if (!given[kOpt_pq]) p->pq = p->qp;
  if (!given[kOpt_bq]) p->bq = p->qp;
  if (given[kOpt_spatialQuality] && (given[kOpt_qp] || given[kOpt_iq] || given[kOpt_pq] || given[kOpt_bq]))
    return c.Fail("\n***tarvix ERROR*** Use either spatialQuality or Qp for auto data rate mode (i.e., no bps)\n");

  // The option table admits 0 for both rates, because they may stay unset without rate control.
  // "-20 0" thus parses and fails here when rcType is not 0.
  if (p->rcType != 0 && !(p->targetBitsPerSec > 0 && p->framesPerSec > 0))
    return c.Fail("\n***tarvix ERROR*** rcType %d requires positive bps and fps\n", p->rcType);
  // The single-pass buffer rate control has nothing to steer by without a
  // buffer.
  if (p->rcType == 32 && !(p->cpbSizeInSecOfPlaybackTime > 0))
    return c.Fail("\n***tarvix ERROR*** rcType 32 requires a buffer (-72 with a size above 0 seconds)\n");

  if (p->rcType == kJVTLibRcTypePictureBasedQCRC) {
    if (p->cpbSizeInSecOfPlaybackTime > 0 && p->maxPasses == 0) {
      p->mustFitBuffer = 1;
      DebugPrintf("{JVTLibCompParseArgs} kJVTLibRcTypePictureBasedQCRC single-pass with buffer constraint: turning on mustFitBuffer\n");
    }
    if (given[kOpt_realTime]) {
      p->rcType = 0;
      DebugPrintf("{JVTLibCompParseArgs} new rate control is on when it shouldn't be (gotRealTime=%d,usage=%d: force rate control off\n",
                  given[kOpt_realTime], p->usage);
    } else if (p->precompMotion == 0) {
      // Supplies what S_CheckPrecompressor will ask for, motion together with a look-ahead of at
      // least 1, so this has to happen before that call. It replaces a look-ahead given without
      // motion, while one given in seconds is still applied afterwards.
      p->precompMotion = 1;
      p->precompLookAhead = 1;
      DebugPrintf("{JVTLibCompParseArgs} kJVTLibRcTypePictureBasedQCRC needs elements of precompMotion: force it on\n");
    }
  }

  if (p->framesPerSec > 0) {
    // Seconds can be converted only now that the frame rate is settled, and they replace a count
    // given in frames. Fractions are dropped: 0.5 s at 25 frames per second is 12.5 and becomes
    // 12.
    if (c.lookAheadSecs > 0) StoreLowBits(p->precompLookAhead, TruncToInt64Saturated(static_cast<double>(c.lookAheadSecs) * p->framesPerSec));
    if (c.lookBehindSecs > 0) StoreLowBits(c.lookBehindFrames, TruncToInt64Saturated(static_cast<double>(c.lookBehindSecs) * p->framesPerSec));
  }
  // The look-behind (non-reference pictures + extra + 1) stays within one
  // byte.
  {
    // Only the part beyond the non-reference pictures is stored: a look-behind of 10 with 3 of
    // those gives 7 extra. With 250 non-reference pictures room is 4, and 250 + 4 + 1 = 255 just
    // fits a byte. Both differences are guarded, so neither goes below zero.
    const int32_t extra = c.lookBehindFrames > p->numNonRefFrames ? c.lookBehindFrames - p->numNonRefFrames : 0;
    const int32_t room = p->numNonRefFrames < 254 ? 254 - int32_t(p->numNonRefFrames) : 0;
    p->precompExtraLookBehind = static_cast<uint8_t>(extra < room ? extra : room);
  }

  if (S_CheckPrecompressor(c) != 0) return kParamErr;

  // Every picture a key picture: nothing to predict B-frames from.
  if (p->numberOfFramesToEncode == 2 || p->idrIntervalInSecs == 0.0f || p->ipixIntervalInPictures == 1 ||
      (p->framesPerSec != 0 && p->ifrmIntervalInSecs == 1.0f / p->framesPerSec)) {
    // The settings that lead to B-frames are cleared together, so that neither the layers nor the
    // variable pattern contradicts the zero count. One of the cases is an I-picture interval of
    // exactly one frame time, such as 0.5 s at 2 frames per second.
    p->numBframes = p->numNonRefFrames = 0;
    p->dhbfLayers = 0;
    p->precompFrameTypeSelection = 0;
  }
  if (p->precompFrameTypeSelection == 1 && p->numberOfFramesToEncode < 6) {
    p->precompFrameTypeSelection = 0;
    DebugPrintf("\n***Variable frame type selection being turned off! Not enough frames ...\n\n");
  }

  // Tested this late on purpose of the order above: a B-frame count that was just cleared because
  // each picture is a key picture does not fail here.
  if (p->usage == kUsageVenku && p->numBframes != 0)
    return c.Fail("\n***tarvix ERROR*** Venku (-usage i) sets the number of B frames to zero. Remove -numB from cmd line.\n");
  if (p->usage == kUsageVenku && given[kOpt_spatialQuality])
    return c.Fail(
        "\n***tarvix ERROR*** Venku (-usage i) does not use auto data rate mode (with -spatialQuality). Use a different -usage or remove -spatialQuality.\n");

  if (p->onlySubMbIs8x8InB != 0 && !given[kOpt_noBSubMb]) p->tryBSubMode = 1;

  // The notes and the settings report come last so that they describe the settled parameters. None
  // of these calls changes the status, so from here on the parse succeeds.
  NoteOptionsWithoutEffect(c);
  if (given[kOpt_printSettings] && p->printSettings != 0) JVTLibCompPrintUsageInStandalone(p, p->usage);
  NoteOptionsTheProfileAndLevelDrop(c);
  return kNoErr;
}

}  // namespace

// Fields that no option, preset or derivation touches keep the caller's values, so params must
// hold its defaults before the call. After a failure it may be partly changed. The first argument
// read is argv[1] when file names are expected and the program name is to be skipped, and argv[0]
// otherwise. A null report is allowed.
int JVTLibCompParseArgsWithReport(int printUsageOnError, int expectFileNames, int skipProgramName, int argc,
                                  const char *const *argv, jvtLibParams *params, JVTLibCompParseReport *report) {
  // Cleared before the arguments are checked, so the caller finds no text from an earlier parse
  // even when this call returns at once. In that case the message stays empty and the error goes
  // to the log alone.
  if (report != nullptr) {
    report->helpRequested = 0;
    report->printUsage = 0;
    report->message[0] = 0;
    report->notes[0] = 0;
  }
  if (params == nullptr || (argc > 0 && argv == nullptr)) {
    DebugFprintf(stderr, "{JVTLibCompParseArgs} ERROR: params == NULL or argv == NULL, will bail ...\n");
    return kParamErr;
  }
  // The context refers to this array instead of holding its own, so marks made by a reader, by the
  // loop and by the presets all land in one place.
  GivenFlags given = {};
  ParseContext c{argc, argv, 0, params, given, 0, 0.0f, 0.0f, report, nullptr, false, nullptr};

  params->encoderTraceFileName = nullptr;
  // Without file names the names count as given, so the first positional argument is taken as the
  // width. skipProgramName has no influence in this case.
  if (expectFileNames == 0) {
    given[kGivenFileNames] = 1;
    params->infileName = params->outfileName = nullptr;
  } else if (skipProgramName == 0) {
    // The standalone form without a program name takes its size from the
    // positional group only.
    given[kGivenSize] = 1;
  } else {
    c.i = 1;
  }

  int status = kNoErr;
  // Readers leave c.i on the last argument they used, and the increment here moves to the next
  // one. The loop ends at argc, at a null entry or at the first failure.
  for (; status == kNoErr && c.i < argc && argv[c.i] != nullptr; c.i++) {
    const OptionRow *row = FindOptionRow(argv[c.i]);
    if (row == nullptr) {
      status = S_ReadPositional(c);
      c.lastRow = nullptr;
      continue;
    }
    status = row->read(c);
    // An option is marked only after its reader has succeeded. Rows without a slot are skipped,
    // and some of their readers mark a flag themselves.
    if (status == kNoErr && row->slot != kNoGivenSlot) given[row->slot] = 1;
    c.lastRow = row;
  }
  GivenFlags textGiven;
  // The presets get the given flags through a writable pointer in S_Finish. This copy, taken
  // before, keeps what the arguments themselves set. It lives in this function because the context
  // points to it until S_Finish returns.
  memcpy(textGiven, given, sizeof textGiven);
  c.textGiven = textGiven;
  if (status == kNoErr) status = S_Finish(c);
  // Nothing is printed here; the flag leaves that to the caller. A request for help also ends with
  // an error status, so it sets this flag as well.
  if (status != kNoErr && report != nullptr && printUsageOnError) report->printUsage = 1;
  return status;
}

// The same parse without a report: messages and notes reach the log only, and the caller sees
// nothing but the status.
int JVTLibCompParseArgs(int printUsageOnError, int expectFileNames, int skipProgramName, int argc,
                        const char *const *argv, jvtLibParams *params) {
  return JVTLibCompParseArgsWithReport(printUsageOnError, expectFileNames, skipProgramName, argc, argv, params,
                                       nullptr);
}

// ---------------------------------------------------------------------------
// Usage text

namespace {

// What a line says of its option where the meaning of the field it sets
// does not say it: an option that sets no field or several, one that is
// refused or changes nothing, and the "no" flags that clear a field.
struct UsageRemark {
  const char *code;
  const char *text;
};

// Looked up by code, so the order is free but the code must match its row exactly. A text here
// replaces the field's own meaning. Where an option sets several fields, the end of the text names
// the one whose value follows in brackets: "the left one" for -69, whose row shows cropLeftDiv2.
const UsageRemark kUsageRemarks[] = {
    {"-00", "prints this text"},
    {"-36", "refused: the encoder drops no slices"},
    {"-69", "samples to discard on the left, right, top and bottom, in units of 2 samples; with field coding (-150) "
            "a top or bottom unit is 4 rows of the frame, 2 of each field; the left one"},
    {"-118", "L layers of hierarchical B pictures: 2^(L-1)-1 B pictures between reference pictures, in place of -06 "
             "(1 none, 2 one, 3 three); 0 = -06 decides; at most 5 layers"},
    {"-111", "the same as -06: B-frames between reference frames"},
    {"-24", "loop filter: 0 standard, 1 disabled, 2 not across slice edges, 3 standard with the alpha and beta "
            "offsets / 2 that follow (-6 .. 6)"},
    {"-113", "with -24 2 or 3, a picture whose QP is below this one is not deblocked"},
    {"-38", "0 poor capture, above 0 good (1, the default)"},
    {"-151", "0 normal, 1 alpha coding (tarvix refuses it: I420 input has no alpha plane), 2 chroma set to 128"},
    {"-130", "the portable kernels in place of the SSE2 ones for the rest of the process"},
    {"-13", "timing display; PSNR is not computed"},
    {"-33", "sets -14, -15, -16 and -17 to 1: refused, -fast options are no longer supported"},
    {"-39", "no effect here: every kernel gives the same stream, -130 chooses the portable ones"},
    {"-170", "no effect here: the encoder takes its frames from its caller, and tarvix reads them ahead on a thread "
             "of its own"},
    {"-67", "setting combo: fast rate-distortion decisions"},
    {"-68", "setting combo: real-time encoding"},
    {"-74", "setting combo: offline encoding"},
    {"-116", "Zint single-pass device preset"},
    {"-129", "second Zint single-pass device preset"},
    {"-117", "Zint multipass device preset"},
    {"-128", "second Zint multipass device preset"},
    {"-139", "Brevant single-pass device preset"},
    {"-140", "Brevant multipass device preset"},
    {"-141", "Caldra single-pass device preset"},
    {"-142", "Caldra multipass device preset"},
    {"-101", "the first letter: i Venku, b broadcasting, c capture, s single pass, m multipass; the usage, 0 none .. 5 "
             "multipass"},
    {"-14", "0 RD opt, 2 fast RD opt; 1 (fast) is refused"},
    {"-15", "0 RD opt, 2 fast RD opt, 3 fast RD opt with coarse refinement, 4 the same for 8x8 only, 5 the value the "
            "Venku settings set; 1 (fast) is refused"},
    {"-16", "0 disable, 2 contextual, 3 contextualHD; 1 (greedy) is refused"},
    {"-17", "0 disable, 2 contextual, 4 try 8x8 first; 1 (greedy) is refused"},
    {"-51", "P skip is not tried (sets tryPSkippedMode, shown here, to 0)"},
    {"-52", "B skip is not tried (sets tryBSkippedMode, shown here, to 0)"},
    {"-53", "direct mode is not tried (sets tryDirectMode, shown here, to 0)"},
    {"-54", "no sub-macroblock modes in B pictures (sets tryBSubMode, shown here, to 0)"},
    {"-59", "no bi-prediction in B macroblocks (sets forbiddenPredModeInB, shown here, to 2; 255 = every mode "
            "allowed)"},
    {"-40", "0 off, 1 per frame, 2 per slice (differs from 1 only with several slices, -34), 3 per frame over half "
            "the picture"},
    {"-136", "weights of the intra and the inter RD costs in the final decision; the intra one"},
    {"-65", "frames the precompressor looks behind"},
    {"-88", "precompressor look-ahead in seconds; above 0 it replaces -46"},
    {"-77", "precompressor look-behind in seconds; above 0 it replaces -65"},
    {"-73", "N1: 0 fixed, 1 variable I/P/B pattern; N2: 0 exact, above 0 approximate insertion of IDR and I "
            "pictures; N1"},
    {"-171", "refused: the encoder has no temporal filter"},
    {"-172", "refused: the encoder has no temporal filter"},
    {"-173", "refused: the encoder has no temporal filter"},
    {"-174", "refused: the encoder has no temporal filter"},
    {"-127", "blur amount 0 off, 10 least, 2048 most, then the blur filter runs; the amount"},
    {"-72", "buffer size in seconds (above 0 the buffer control is on), its input rate in bits per second, frames "
            "before the start and after the end, limit of the GOP size (0 or 1); the size"},
    {"-180", "n leakage-rate pairs (at most 8) of bits per second and window in milliseconds; n"},
    {"-09", "refused: multipass control files are not supported"},
};

const char *S_UsageRemark(const char *code) {
  for (const UsageRemark &remark : kUsageRemarks)
    if (strcmp(remark.code, code) == 0) return remark.text;
  return nullptr;
}

// "  -08  -qp <int>   nominal QP for all picture types [26]": the code that
// selects the option leads, its name and values follow.
void S_AppendUsageLine(TextSink *sink, const jvtLibParams *params, const char *name, const char *code,
                       const char *values, const char *fieldName) {
  char option[64];
  snprintf(option, sizeof option, "%s %s", name, values);
  // The widths are minimums, so a name and value text longer than 36 characters pushes the meaning
  // to the right instead of being cut.
  sink->Append("  %-5s %-36s", code, option);
  const char *remark = S_UsageRemark(code);
  const JVTLibParamField *field = JVTLibCompFindParamField(fieldName);
  // At most one description is printed, the remark before the field's meaning. The condition and
  // the current value are added independently, so an option with a remark and a field shows both,
  // and one with neither description is still listed.
  if (remark != nullptr) sink->Append(" %s", remark);
  else if (field != nullptr) sink->Append(" %s", field->meaning);
  const OptionCondition *condition = FindOptionCondition(code);
  if (condition != nullptr && condition->usage != nullptr) sink->Append("; %s", condition->usage);
  if (field != nullptr) {
    char value[160];
    JVTLibCompFormatParamField(params, field, value, sizeof value);
    sink->Append(" [%s]", value);
  }
  sink->Append("\n");
}

}  // namespace

// Values in brackets come from params, so the text shows defaults or parsed settings depending on
// when it is called. The buffer is made an empty string before params is tested, so with null
// params the caller still gets a terminated text and a length of 0. With a capacity of 0 this line
// does not write to the buffer.
size_t JVTLibCompFormatUsage(const jvtLibParams *params, char *buffer, size_t capacity) {
  TextSink sink{buffer, capacity};
  if (capacity > 0) buffer[0] = 0;
  if (params == nullptr) return 0;
  sink.Append("\n\nStandalone JVT Encoder usage:\n");
  sink.Append("  tarvix infile outfile width height [numFrames] [options] [--settings]\n");
  sink.Append("  numFrames 0 or left out: every frame of the input.\n");
  sink.Append("  An option is given by the code that leads its line; the name after it is not taken (of the names "
              "only -h is). Values in brackets are the current ones.\n");
  // These are the two tables that FindOptionRow searches, in the same order, so a new row is
  // parsed and listed without any change here.
  const OptionRow *tables[2] = {kGeneralOptionRows, kModeOptionRows};
  const int counts[2] = {kGeneralOptionRowCount, kModeOptionRowCount};
  for (int t = 0; t < 2; t++)
    for (int k = 0; k < counts[t]; k++) {
      const OptionRow &row = tables[t][k];
      // Rows without a name, such as -191 to -193, are accepted on the command line but left out
      // of the listing.
      if (row.name != nullptr) S_AppendUsageLine(&sink, params, row.name, row.code, row.values, row.field);
    }
  // Settings that no code selects: the presets and combos set them.
  sink.Append("  Set only by the presets and combos, by no option: slcCPU, 1 = distribute macroblocks over the "
              "slices for processor balance (-34 clears it) [%d]; printSettings, 1 = print the settings report "
              "[%d]\n",
              params->slcCPU, params->printSettings);
  return sink.length;
}
