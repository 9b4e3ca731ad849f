// An encoder handle made from one of the compressor's option texts, as the
// compressor makes one.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "component/usage_presets.h"
#include "jvtlib/encoder.h"
#include "jvtlib/params.h"

// Fills in default parameters, builds the option text for the kind and size, parses it over those
// defaults and creates the encoder from the result. The defaults must come first, since the text
// is applied on top of them. The first step that fails ends the run with a message naming it, and
// *out is handed on only in the last step.
inline ::testing::AssertionResult NewEncoderFromOptionText(OptionTextKind kind, int32_t width, int32_t height,
                                                           int32_t numberOfFrames, JVTLibCompHandle **out) {
  jvtLibParams params{};
  if (JVTLibCompSetDefaultParams(&params) != 0) return ::testing::AssertionFailure() << "no default parameters";
  char text[kOptionTextSize];
  const int length = BuildOptionText(kind, width, height, 0, text, sizeof text);
  if (length <= 0) return ::testing::AssertionFailure() << "no option text";
  if (GetJVTLibCompParametersFromTextSettingsAnySize(text, size_t(length), &params) != 0)
    return ::testing::AssertionFailure() << "the option text was refused: " << text;
  const int status = JVTLibCompNew(numberOfFrames, &params, out);
  if (status != 0) return ::testing::AssertionFailure() << "JVTLibCompNew gave " << status;
  return ::testing::AssertionSuccess();
}
