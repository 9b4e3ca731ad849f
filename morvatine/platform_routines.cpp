// The platform start and stop routines (family 0x1D), the processor kind
// (family 0x31), 16.16 fixed-point arithmetic (family 0x10) and the rectangle
// routine (family 0x1E).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "morvatine/morvatine_internal.h"

namespace {

// Initialisations not yet ended by a termination.
std::atomic<int32_t> gPlatformUses{0};

int16_t S_PlatformInitialize(uint32_t flags) {
  gPlatformUses.fetch_add(1);
  return 0;
}

void S_PlatformTerminate() {
  int32_t uses = gPlatformUses.load();
  while (uses > 0 && !gPlatformUses.compare_exchange_weak(uses, uses - 1)) {
  }
}

uint8_t S_PlatformIsInitialized() { return gPlatformUses.load() > 0 ? 1 : 0; }

// Processor kind codes: 1 a single processor of the older kind, 2 the newer.
uint32_t S_QueryProcessorKind() { return 2; }

int32_t Saturate32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// a / b in 16.16, truncated toward zero; a zero divisor saturates.
int32_t S_FixedRatio(int32_t a, int32_t b) {
  if (b == 0) return a < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  return Saturate32((int64_t(a) * 65536) / b);
}

void S_FixedToDouble(double *slot, const int32_t *value) {
  if (!slot || !value) return;
  MorvatineNoteSeen(static_cast<HostWord>(static_cast<uint32_t>(*value)));
  *slot = *value / 65536.0;
}

// Rounded to the nearest 1/65536, halves away from zero; saturating; NaN 0.
void S_DoubleToFixed(uint32_t *slot, const double *value) {
  if (!slot || !value) return;
  uint64_t bits;
  static_assert(sizeof bits == sizeof *value);
  __builtin_memcpy(&bits, value, sizeof bits);
  MorvatineNoteSeen(static_cast<HostWord>(bits));
  const double scaled = *value * 65536.0;
  int32_t fixed = 0;
  if (std::isnan(scaled)) fixed = 0;
  else if (scaled >= 2147483647.0) fixed = std::numeric_limits<int32_t>::max();
  else if (scaled <= -2147483648.0) fixed = std::numeric_limits<int32_t>::min();
  else fixed = static_cast<int32_t>(std::lround(scaled));
  *slot = static_cast<uint32_t>(fixed);
}

// The stand-in's 8-byte rectangle: four 16-bit coordinates in argument order.
struct MorvatineRect {
  int16_t left, top, right, bottom;
};

int16_t Saturate16(int32_t value) {
  return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

int32_t S_RectAssign(MorvatineRect *rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!rect) return -50;
  *rect = {Saturate16(left), Saturate16(top), Saturate16(right), Saturate16(bottom)};
  return 0;
}

const MorvatineRoutine kRoutines[] = {
    MORVATINE_ROUTINE(0x001D0008, "HostPlatformInitialize", S_PlatformInitialize, false),
    MORVATINE_ROUTINE(0x001D0009, "HostPlatformTerminate", S_PlatformTerminate, false),
    MORVATINE_ROUTINE(0x001D0059, "HostPlatformIsInitialized", S_PlatformIsInitialized, false),
    MORVATINE_ROUTINE(0x00310001, "HostQueryProcessorKind", S_QueryProcessorKind, false),
    MORVATINE_ROUTINE(0x00100009, "HostFixedRatio", S_FixedRatio, false),
    MORVATINE_ROUTINE(0x00100010, "HostFixedToDouble", S_FixedToDouble, false),
    MORVATINE_ROUTINE(0x00100011, "HostDoubleToFixed", S_DoubleToFixed, true),
    MORVATINE_ROUTINE(0x001E0025, "HostRectAssign", S_RectAssign, false),
};

}  // namespace

MorvatineRoutineTable MorvatinePlatformRoutines() { return {kRoutines, std::size(kRoutines)}; }

void MorvatinePlatformReset() { gPlatformUses.store(0); }
