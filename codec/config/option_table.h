// The option parser's table of option codes, shared by the general options
// (option_parser.cpp) and the mode-decision, precompressor and rate-control
// options (mode_options.cpp). Internal to the option parser.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/config/given_flags.h"
#include "codec/core/saturating.h"
#include "codec/core/status.h"
#include "jvtlib/params.h"

struct JVTLibCompParseReport;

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
  bool NextInt(int64_t *value);
  bool NextFrac(double *value);
  // Logs the message, keeps it for the report, and returns -50.
  int Fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

// Leading decimal integer: optional blanks, optional sign, digits; no digits
// gives 0. Saturates far beyond 32 bits, so that narrowing keeps low bits of
// a well-defined value.
int64_t ParseLeadingInteger(const char *text);
// Leading decimal fraction ("12", "-0.5", "2.6e1"); 0.0 when none.
double ParseLeadingFraction(const char *text);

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

// Stores an integer option value into a field of any integer width, keeping
// its low-order bits.
template <typename T>
inline void StoreLowBits(T &field, int64_t value) {
  field = static_cast<T>(value);
}

// Rows for the common shapes: an integer or fraction value into one field, a
// flag that stores a constant, a value range checked before narrowing, two
// integers into two fields, and a file name.
#define JVT_INT_ROW(code, name, slot, member)                                          \
  {code, name, "<int>", #member, slot, [](ParseContext &c) {                           \
     int64_t v;                                                                        \
     if (!c.NextInt(&v)) return c.Fail("'%s' needs a value\n", code);                  \
     StoreLowBits(c.p->member, v);                                                     \
     return 0;                                                                         \
   }}
#define JVT_RANGED_INT_ROW(code, name, slot, member, lo, hi)                                        \
  {code, name, "<int>", #member, slot, [](ParseContext &c) {                                        \
     int64_t v;                                                                                     \
     if (!c.NextInt(&v)) return c.Fail("'%s' needs a value\n", code);                               \
     if (v < (lo) || v > (hi))                                                                      \
       return c.Fail("\n***tarvix ERROR*** Invalid parameter value %lld for %s (%d .. %d)\n",       \
                     static_cast<long long>(v), code, static_cast<int>(lo), static_cast<int>(hi));  \
     StoreLowBits(c.p->member, v);                                                                  \
     return 0;                                                                                      \
   }}
#define JVT_FRAC_ROW(code, name, slot, member)                                         \
  {code, name, "<real>", #member, slot, [](ParseContext &c) {                          \
     double v;                                                                         \
     if (!c.NextFrac(&v)) return c.Fail("'%s' needs a value\n", code);                 \
     c.p->member = ToFloatSaturated(v);                                                \
     return 0;                                                                         \
   }}
#define JVT_FLAG_ROW(code, name, slot, member, value)                                  \
  {code, name, "", #member, slot, [](ParseContext &c) {                                \
     c.p->member = value;                                                              \
     return 0;                                                                         \
   }}
#define JVT_INT_PAIR_ROW(code, name, values, slot, first, second)                      \
  {code, name, values, #first, slot, [](ParseContext &c) {                             \
     int64_t a, b;                                                                     \
     if (!c.NextInt(&a) || !c.NextInt(&b)) return c.Fail("'%s' needs 2 args\n", code); \
     StoreLowBits(c.p->first, a);                                                      \
     StoreLowBits(c.p->second, b);                                                     \
     return 0;                                                                         \
   }}
#define JVT_TEXT_ROW(code, name, slot, member)                                         \
  {code, name, "<file>", #member, slot, [](ParseContext &c) {                          \
     const char *text = c.NextText();                                                  \
     if (text == nullptr) return c.Fail("'%s' needs a value\n", code);                 \
     c.p->member = text;                                                               \
     return 0;                                                                         \
   }}
