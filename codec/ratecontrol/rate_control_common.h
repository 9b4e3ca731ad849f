// Small helpers shared by the picture rate controllers.
#pragma once

#include <cmath>
#include <cstdint>

// trunc(x) clipped to lo..hi; a value that is not finite (the controllers
// never mean to make one, but a zero rate or count could) gives `fallback`.
inline int32_t RcTruncClip(double x, int32_t lo, int32_t hi, int32_t fallback) {
  if (!std::isfinite(x)) return fallback;
  if (x <= lo) return lo;
  if (x >= hi) return hi;
  return static_cast<int32_t>(x);
}

// trunc(x) as a 64-bit integer, saturating; `fallback` for a value that is
// not finite.
inline int64_t RcTrunc64(double x, int64_t fallback) {
  if (!std::isfinite(x)) return fallback;
  if (x >= 9.2e18) return INT64_MAX;
  if (x <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// A rate (pictures or bits per second) the controllers can divide by.
inline bool RcUsableRate(double v) { return std::isfinite(v) && v > 0.0; }

inline int32_t RcClip(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline double RcClipD(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// H.264 slice_type classes (0..9).
inline bool IsIntraSliceType(int32_t t) { return t == 2 || t == 7 || t == 4 || t == 9; }
inline bool IsPLikeSliceType(int32_t t) { return t == 0 || t == 5 || t == 3 || t == 8; }
inline bool IsBSliceType(int32_t t) { return t == 1 || t == 6; }

// What a picture rate controller reads of a frame record. The encoder core
// fills it from its frame before asking for the QP.
struct RcFrameInfo {
  int32_t sliceType;       // H.264 slice_type code
  uint8_t isReference;
  uint8_t sceneChange;
  uint8_t fieldCoded;
  uint32_t frameNumber;    // pictures coded before this one
  uint32_t avgTexture;     // TextureStats avgTexture
  uint16_t motionMeasure;  // the frame's u16 motion measure
  uint32_t futureMotion;   // TextureStats futureMotion
  uint32_t nextMotion;     // TextureStats nextMotion
  int32_t qp;              // a reference frame's coded QP
  double frameRate;        // pictures per second carried by the frame
  double bitRate;          // bits per second carried by the frame
};
