// The stand-in host library in-process: its routine table, call log, failure
// injection and the bounds of what it accepts from a caller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "morvatine/morvatine_control.h"

extern "C" HostResult theMorvatineDispatcher(HostSelector selector, const HostWord *args, size_t count);
extern "C" HostResult _CallComponentFunctionWithStorage(void *storage, const ComponentParamBlock *block,
                                                        ComponentHandlerAdapter handler);
extern "C" int _FileVersionInfo(uint32_t *mostSignificant, uint32_t *leastSignificant);

namespace {

// Resets the shared control around each test so that state set by one does not reach the next.
// Logging is switched on because Last reads the call log.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    control_->resetForTest();
    control_->setCallLogging(1);
  }
  void TearDown() override { control_->resetForTest(); }
  // Turns each argument, pointers included, into one HostWord. The extra array element keeps the
  // array valid for a call without arguments and is not counted.
  template <class... A>
  static HostResult Call(HostSelector selector, A... args) {
    const HostWord words[sizeof...(A) + 1] = {HostWord(args)...};
    return theMorvatineDispatcher(selector, words, sizeof...(A));
  }
  // Needs at least one logged call, since it reads the record at the count minus one.
  MorvatineCallRecord Last() {
    MorvatineCallRecord record{};
    control_->callLogGet(control_->callLogCount() - 1, &record);
    return record;
  }
  const MorvatineControl *control_ = theMorvatineControl();
};

TEST_F(StandIn, CallsItCannotServeAreFlaggedAndAnsweredWithoutRunning) {
  struct Case {
    const char *name;
    HostSelector selector;
    size_t count;
    uint32_t flags;
  };
  const HostWord args[6] = {};
  const Case cases[] = {
      {"unknown routine", 0x00340001, 1, kMorvatineCall_UnknownRoutine},
      {"unknown family", 0x12340013, 1, kMorvatineCall_UnknownRoutine},
      {"too few arguments", 0x00340013, 0, kMorvatineCall_BadArguments},
      {"too many arguments", 0x00340013, 2, kMorvatineCall_BadArguments},
      {"no arguments where some are due", 0x001E0025, 5, kMorvatineCall_BadArguments},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Five is the right count for this routine, so only the null argument pointer can cause the
    // refusal. The case is found by its name, so renaming it means changing this line too.
    const HostWord *words = std::strcmp(c.name, "no arguments where some are due") == 0 ? nullptr : args;
    EXPECT_EQ(theMorvatineDispatcher(c.selector, words, c.count), kMorvatineBadCall);
    // Refused calls are logged as well, with their selector and the reason in flags.
    EXPECT_EQ(Last().flags, c.flags);
    EXPECT_EQ(Last().selector, c.selector);
  }
}

TEST_F(StandIn, InjectedFailuresAnswerInsteadOfTheRoutine) {
  const HostRef pb = control_->createPixelBuffer(64, 32, 0x32767579, 1);
  control_->injectFailure(0x00340013, 0xFFFF, 2);
  EXPECT_EQ(Call(0x00340013, pb), 0xFFFFu);
  EXPECT_EQ(Last().flags, uint32_t(kMorvatineCall_Injected));
  EXPECT_EQ(Call(0x00340013, pb), 0xFFFFu);
  EXPECT_EQ(Call(0x00340013, pb), 64u) << "two calls only";
  // A count of -1 does not run out: the failure holds for all three calls below until
  // clearFailures.
  control_->injectFailure(0x00340014, 0, -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(0x00340014, pb), 0u);
  control_->clearFailures();
  EXPECT_EQ(Call(0x00340014, pb), 32u);
  // A routine that writes a 32-bit result slot gets the answer there too.
  control_->injectFailure(0x00340011, uint16_t(-108), 1);
  uint32_t slot = 0;
  const uint64_t flags = 0;
  // The code is widened without its sign, so both the return value and the slot hold 65428, not a
  // negative 32-bit number.
  EXPECT_EQ(Call(0x00340011, &slot, &pb, &flags), uint16_t(-108));
  EXPECT_EQ(slot, uint16_t(-108));
}

TEST_F(StandIn, NothingIsLoggedUntilLoggingIsOn) {
  control_->setCallLogging(0);
  Call(0x00310001);
  EXPECT_EQ(control_->callLogCount(), 0u);
  control_->setCallLogging(1);
  // The earlier call was made with logging off and is not added later, so the count below is 1.
  EXPECT_EQ(Call(0x00310001), 2u);
  EXPECT_EQ(control_->callLogCount(), 1u);
  EXPECT_EQ(Last().result, 2u);
  control_->callLogClear();
  EXPECT_EQ(control_->callLogCount(), 0u);
  MorvatineCallRecord record;
  EXPECT_EQ(control_->callLogGet(0, &record), 0);
}

TEST_F(StandIn, PixelBuffersAreKnownOnlyWhileAlive) {
  // Zero width, a width of 16385 and a last argument of 3 are each refused with reference 0.
  EXPECT_EQ(control_->createPixelBuffer(0, 16, 0x32767579, 1), 0u);
  EXPECT_EQ(control_->createPixelBuffer(16385, 16, 0x32767579, 1), 0u);
  EXPECT_EQ(control_->createPixelBuffer(16, 16, 0x32767579, 3), 0u);
  const HostRef pb = control_->createPixelBuffer(1366, 768, 0x32767579, 1);
  ASSERT_NE(pb, 0u);
  uint32_t right = 99, bottom = 99;
  EXPECT_EQ(Call(0x0034001F, pb, 0, &right, 0, &bottom), 0u) << "null cells are skipped";
  // Ten extra columns take 1366 to 1376, a multiple of 16; 768 already is one, so no rows are
  // added.
  EXPECT_EQ(right, 10u);
  EXPECT_EQ(bottom, 0u);
  EXPECT_EQ(Call(0x0034001B, pb, 0), 0u) << "an interleaved buffer has no planes";
  control_->disposePixelBuffer(pb);
  EXPECT_EQ(control_->livePixelBuffers(), 0u);
  // A stale or made-up reference is never dereferenced.
  for (HostRef ref : {pb, HostRef(0), HostRef(0x10)}) {
    EXPECT_EQ(Call(0x00340013, ref), 0u);
    EXPECT_EQ(Call(0x00340016, ref), 0u);
    // Error codes sit in the low 16 bits, so the cast to int16_t brings the sign back.
    EXPECT_EQ(int16_t(Call(0x00340003, ref, 1, 2, 1)), -50);
    uint32_t slot = 0;
    const uint64_t flags = 0;
    Call(0x00340011, &slot, &ref, &flags);
    EXPECT_EQ(int16_t(slot), -50);
  }
}

TEST_F(StandIn, AttachmentsReplaceByKeyAndAreBounded) {
  const HostRef pb = control_->createPixelBuffer(16, 16, 0x32767579, 1);
  EXPECT_EQ(Call(0x00340003, pb, 1, 10, 1), 0u);
  // The same key again replaces both the value, 10 by 11, and the mode, 1 by 0.
  EXPECT_EQ(Call(0x00340003, pb, 1, 11, 0), 0u);
  // Starts at 7 so that the 0 expected below must have been written by the call.
  uint32_t mode = 7;
  EXPECT_EQ(Call(0x00340004, pb, 1, &mode), 11u);
  EXPECT_EQ(mode, 0u);
  // Keys 2 to 16 join key 1 to make 16 attachments, so the next new key finds no room.
  for (int key = 2; key <= 16; ++key) EXPECT_EQ(Call(0x00340003, pb, key, key, 1), 0u);
  EXPECT_EQ(int16_t(Call(0x00340003, pb, 17, 17, 1)), -108) << "full";
  EXPECT_EQ(Call(0x00340004, pb, 16, 0), 16u);
}

TEST_F(StandIn, FixedPointArithmetic) {
  struct RatioCase {
    int32_t a, b, ratio;
  };
  // Values are 16.16 fixed point: 0x10000 / 0x20000 is 1.0 / 2.0, giving 0x8000 or 0.5. Division
  // by zero and overflow go to the limit with the sign of the true result or of the numerator.
  const RatioCase ratios[] = {
      {0x10000, 0x20000, 0x8000},
      {0x238E4, 0x23333, 0x10296},
      {-0x30000, 0x20000, -0x18000},
      {0x10000, 0, std::numeric_limits<int32_t>::max()},
      {-1, 0, std::numeric_limits<int32_t>::min()},
      {0x7FFF0000, 0x100, std::numeric_limits<int32_t>::max()},
  };
  for (const RatioCase &c : ratios) EXPECT_EQ(int32_t(Call(0x00100009, c.a, c.b)), c.ratio) << c.a << "/" << c.b;
  struct ToFixedCase {
    double value;
    int32_t fixed;
  };
  // 1.0 / 131072 is half of the smallest step and rounds away from zero, to 1 or -1. Values out of
  // range stop at the 32-bit limits, and NaN becomes 0.
  const ToFixedCase toFixed[] = {
      {1.5, 0x18000},         {-2.25, -0x24000},          {1.0 / 131072, 1},  {-1.0 / 131072, -1},
      {40000.0, 0x7FFFFFFF},  {-40000.0, INT32_MIN},      {std::nan(""), 0},  {0.0, 0},
  };
  for (const ToFixedCase &c : toFixed) {
    uint32_t slot = 0;
    Call(0x00100011, &slot, &c.value);
    EXPECT_EQ(int32_t(slot), c.fixed) << c.value;
  }
  double out = 0;
  const int32_t fixed = -0x8000;
  Call(0x00100010, &out, &fixed);
  EXPECT_EQ(out, -0.5);
}

TEST_F(StandIn, TheRectangleSaturatesEachCoordinate) {
  int16_t rect[4] = {};
  EXPECT_EQ(Call(0x001E0025, rect, -5, 40000, 1919, -40000), 0u);
  EXPECT_EQ(rect[0], -5);
  EXPECT_EQ(rect[1], 32767);
  EXPECT_EQ(rect[2], 1919);
  EXPECT_EQ(rect[3], -32768);
  // A null rectangle is answered with -50 instead of being written to.
  EXPECT_EQ(int16_t(Call(0x001E0025, 0, 1, 2, 3, 4)), -50);
}

TEST_F(StandIn, PlatformUseIsCounted) {
  EXPECT_EQ(Call(0x001D0059), 0u);
  EXPECT_EQ(Call(0x001D0008, 0), 0u);
  EXPECT_EQ(Call(0x001D0008, 0), 0u);
  Call(0x001D0009);
  // Two calls of 0x001D0008 and one of 0x001D0009 leave one use open.
  EXPECT_EQ(Call(0x001D0059), 1u);
  Call(0x001D0009);
  Call(0x001D0009);
  EXPECT_EQ(Call(0x001D0059), 0u) << "never below 0";
}

TEST_F(StandIn, AComponentBlockIsCheckedBeforeTheHandlerRuns) {
  // The handler captures nothing, so its call counter has to be static, and it is cleared here in
  // case the test runs more than once in a process.
  static int calls;
  calls = 0;
  const ComponentHandlerAdapter handler = [](void *, const HostWord *params) -> int32_t {
    ++calls;
    return int32_t(params[15]);
  };
  ComponentParamBlock block{};
  block.paramSize = 16 * sizeof(HostWord);
  block.params[15] = 42;
  EXPECT_EQ(_CallComponentFunctionWithStorage(nullptr, &block, handler), 42u);
  // 9 bytes is not a whole number of words, and 17 words is one more than the full block of 16
  // accepted above.
  for (uint8_t size : {uint8_t(9), uint8_t(17 * sizeof(HostWord))}) {
    block.paramSize = size;
    EXPECT_EQ(_CallComponentFunctionWithStorage(nullptr, &block, handler), kMorvatineBadCall);
    EXPECT_EQ(Last().flags, uint32_t(kMorvatineCall_BadArguments));
  }
  EXPECT_EQ(_CallComponentFunctionWithStorage(nullptr, nullptr, handler), kMorvatineBadCall);
  EXPECT_EQ(_CallComponentFunctionWithStorage(nullptr, &block, nullptr), kMorvatineBadCall);
  // Only the first, valid block reached the handler; the four refused calls did not.
  EXPECT_EQ(calls, 1);
}

TEST_F(StandIn, TheFileVersion) {
  uint32_t ms = 0, ls = 0;
  EXPECT_EQ(_FileVersionInfo(&ms, &ls), 0);
  EXPECT_EQ(ms, 0x00070000u);
  EXPECT_EQ(ls, 0x00020000u);
  // The high word stays the same, so only ls is checked again.
  control_->setFileVersion(0x00070000, 0x00010003);
  _FileVersionInfo(&ms, &ls);
  EXPECT_EQ(ls, 0x00010003u);
}

}  // namespace
