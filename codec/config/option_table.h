// The option parser's table of option codes, shared by the general options
// (option_parser.cpp) and the mode-decision, precompressor and rate-control
// options (mode_options.cpp). Internal to the option parser.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "codec/config/given_flags.h"
#include "codec/core/saturating.h"
#include "codec/core/status.h"
#include "jvtlib/params.h"

struct JVTLibCompParseReport;
struct OptionRow;

// The state of one parse.
struct ParseContext {
  int argc;
  const char *const *argv;
  int i;  // the argument being read; values are taken from i + 1 on
  jvtLibParams *p;
  uint8_t *given;
  int lookBehindFrames;
  float lookAheadSecs;
  float lookBehindSecs;
  JVTLibCompParseReport *report;

  // The next value argument, or null (and i unchanged) when there is none.
  const char *NextText();
  // Whether n more value arguments follow.
  bool HasValues(int n) const;
  // The next value as a whole number in lo .. hi, or as a decimal number in
  // lo .. hi. A missing value, a text that is not such a number and a value
  // outside the range are refused with a message naming the option; the
  // result is 0 or -50.
  int NextInt(const char *code, int64_t lo, int64_t hi, int64_t *value);
  int NextFrac(const char *code, double lo, double hi, double *value);
  // The next value as one of `choices`, which `described` lists for the
  // message ("66, 77, 88 or 100").
  int NextChoice(const char *code, const int64_t *choices, int count, const char *described, int64_t *value);
  // Logs the message, keeps it for the report, and returns -50.
  int Fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // Refuses an option the encoder does not carry out, whatever its value:
  // `meaning` says what it asks for, `reason` why it cannot be done.
  int Refuse(const char *code, const char *name, const char *meaning, const char *reason);
  // Logs one line on an option that is taken but changes nothing, and adds
  // it to the report's notes.
  void Note(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // What came just before the argument being read, for the message on an
  // argument that matches no code: the option row whose values ended there,
  // or null after the positional arguments.
  const OptionRow *lastRow;
  // Whether the positional group took a frame count.
  bool tookFrameCount;
  // The given flags as the option text left them, before the presets and
  // usage settings marked the fields they set; null until the text is read.
  const uint8_t *textGiven;
};

// A whole decimal number: optional leading blanks, an optional sign, digits
// and nothing after them. Saturates far beyond 32 bits, so that a range check
// refuses a huge value instead of seeing its low bits. False for any other
// text.
bool ParseWholeNumber(const char *text, int64_t *value);
// A decimal number ("12", "-0.5", "2.6e1") and nothing after it; no
// hexadecimal, infinity or NaN forms. False for any other text.
bool ParseDecimalNumber(const char *text, double *value);

struct OptionRow {
  const char *code;    // the argument text that selects the option
  const char *name;    // its name in the usage text, or null
  const char *values;  // what follows it, for the usage text
  const char *field;   // the field whose meaning and value the usage text shows, or null
  int slot;            // given slot set on a match, or kNoGivenSlot
  int (*read)(ParseContext &c);  // reads the values and sets the fields; 0 or -50
};

constexpr int kNoGivenSlot = -1;

extern const OptionRow kGeneralOptionRows[];
extern const int kGeneralOptionRowCount;
extern const OptionRow kModeOptionRows[];
extern const int kModeOptionRowCount;

// The row of an option code, or null.
const OptionRow *FindOptionRow(const char *code);

// An option that acts only with other settings, or a value that selects
// nothing of its own.
struct OptionCondition {
  const char *code;
  int slot;            // the given slot that says the option text gave it
  const char *usage;   // when it acts, for its usage line; null when the line says it already
  // Whether the final record and flags leave the given option nothing to act
  // on; null when only the content decides (the usage line says what).
  bool (*unmet)(const jvtLibParams &p, const uint8_t *given);
  const char *note;    // what the note says after the option and its name
  // The final record no longer holds the value given (field coding replaces
  // it), so the note names the option alone.
  bool valueReplaced = false;
};

extern const OptionCondition kOptionConditions[];
extern const int kOptionConditionCount;
const OptionCondition *FindOptionCondition(const char *code);

// Adds a note for every option the text gave whose condition the final
// settings do not meet. Runs after the presets, the usage settings and the
// derived fields.
void NoteOptionsWithoutEffect(ParseContext &c);

// Stores an integer option value into a field of any integer width, keeping
// its low-order bits.
template <typename T>
inline void StoreLowBits(T &field, int64_t value) {
  field = static_cast<T>(value);
}

// Rows for the common shapes: an integer in its range, or one of a few
// values, or a fraction in its range, into one field; a flag that stores a
// constant; two integers into two fields; and a file name.
#define JVT_INT_ROW(code, name, slot, member, lo, hi)                                  \
  {code, name, "<int>", #member, slot, [](ParseContext &c) {                           \
     int64_t v;                                                                        \
     if (int status = c.NextInt(code, lo, hi, &v)) return status;                      \
     StoreLowBits(c.p->member, v);                                                     \
     return 0;                                                                         \
   }}
#define JVT_CHOICE_ROW(code, name, slot, member, described, ...)                                  \
  {code, name, "<" described ">", #member, slot, [](ParseContext &c) {                            \
     static constexpr int64_t kChoices[] = {__VA_ARGS__};                                         \
     int64_t v;                                                                                   \
     if (int status = c.NextChoice(code, kChoices, int(std::size(kChoices)), described, &v))      \
       return status;                                                                             \
     StoreLowBits(c.p->member, v);                                                                \
     return 0;                                                                                    \
   }}
#define JVT_FRAC_ROW(code, name, slot, member, lo, hi)                                 \
  {code, name, "<real>", #member, slot, [](ParseContext &c) {                          \
     double v;                                                                         \
     if (int status = c.NextFrac(code, lo, hi, &v)) return status;                     \
     c.p->member = static_cast<float>(v);                                              \
     return 0;                                                                         \
   }}
#define JVT_FLAG_ROW(code, name, slot, member, value)                                  \
  {code, name, "", #member, slot, [](ParseContext &c) {                                \
     c.p->member = value;                                                              \
     return 0;                                                                         \
   }}
#define JVT_INT_PAIR_ROW(code, name, values, slot, first, lo1, hi1, second, lo2, hi2)  \
  {code, name, values, #first, slot, [](ParseContext &c) {                             \
     int64_t a, b;                                                                     \
     if (!c.HasValues(2)) return c.Fail("'%s' needs 2 args\n", code);                  \
     if (int status = c.NextInt(code, lo1, hi1, &a)) return status;                    \
     if (int status = c.NextInt(code, lo2, hi2, &b)) return status;                    \
     StoreLowBits(c.p->first, a);                                                      \
     StoreLowBits(c.p->second, b);                                                     \
     return 0;                                                                         \
   }}
// An option the encoder does not carry out: every value is refused.
#define JVT_REFUSED_ROW(code, name, values, slot, member, meaning, reason)             \
  {code, name, values, #member, slot,                                                  \
   [](ParseContext &c) { return c.Refuse(code, name, meaning, reason); }}
#define JVT_TEXT_ROW(code, name, slot, member)                                         \
  {code, name, "<file>", #member, slot, [](ParseContext &c) {                          \
     const char *text = c.NextText();                                                  \
     if (text == nullptr) return c.Fail("'%s' needs a value\n", code);                 \
     c.p->member = text;                                                               \
     return 0;                                                                         \
   }}
