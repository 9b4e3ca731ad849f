// A synthetic encoder for closed-loop tests of the picture rate controllers:
// a picture of complexity c coded at qp takes C x c / qscale(qp) bits, with
// noise, scene cuts that change the content, and a fixed GOP pattern.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

struct SimPicture {
  uint32_t displayIdx;
  int32_t sliceType;  // 2 I, 0 P, 1 B
  uint8_t isReference;
  uint8_t sceneChange;
  uint32_t texture;  // avgTexture-like measure
  uint16_t motion;   // motion measure
  int32_t ref0 = -1, ref1 = -1;  // display indices of the references, -1 none
};

struct SimSequence {
  std::vector<SimPicture> codingOrder;
};

// numB B pictures between references, an I picture every idrPeriod frames
// and at every scene cut; scene cuts every 60..140 frames.
inline SimSequence MakeSimSequence(uint32_t frames, uint32_t numB, uint32_t idrPeriod, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<SimPicture> display(frames);
  uint32_t nextCut = 60 + rng() % 80;
  uint32_t texture = 800, motion = 300;
  for (uint32_t i = 0; i < frames; i++) {
    SimPicture &p = display[i];
    p.displayIdx = i;
    p.sceneChange = 0;
    if (i == nextCut) {
      p.sceneChange = 1;
      nextCut += 60 + rng() % 80;
      texture = 200 + rng() % 3000;
      motion = static_cast<uint16_t>(50 + rng() % 1500);
    }
    p.texture = texture + rng() % 50;
    p.motion = static_cast<uint16_t>(motion + rng() % 30);
  }
  SimSequence s;
  uint32_t lastRef = 0;
  uint32_t i = 0;
  while (i < frames) {
    // The next reference: numB frames on, earlier at a key frame.
    uint32_t r = i == 0 ? 0 : std::min(i + numB, frames - 1);
    for (uint32_t k = i; k < r; k++)
      if (display[k].sceneChange || k % idrPeriod == 0) r = k;
    SimPicture ref = display[r];
    const bool key = r == 0 || ref.sceneChange || r % idrPeriod == 0;
    ref.sliceType = key ? 2 : 0;
    ref.isReference = 1;
    if (!key) ref.ref0 = static_cast<int32_t>(lastRef);
    s.codingOrder.push_back(ref);
    for (uint32_t k = i; k < r; k++) {
      SimPicture b = display[k];
      b.sliceType = 1;
      b.isReference = 0;
      b.ref0 = static_cast<int32_t>(lastRef);
      b.ref1 = static_cast<int32_t>(r);
      s.codingOrder.push_back(b);
    }
    lastRef = r;
    i = r + 1;
  }
  return s;
}

struct SimEncoder {
  std::mt19937 rng{7};
  double c = 2600.0;
  // Bits of a picture at qp, qscale = 2^((qp - 12) / 6).
  uint32_t Code(const SimPicture &p, int32_t qp) {
    std::uniform_real_distribution<double> noise(0.8, 1.25);
    const double qscale = std::pow(2.0, (qp - 12) / 6.0);
    const double complexity = p.sliceType == 2 ? 6.0 * std::sqrt(p.texture) * 40.0
                                               : std::sqrt(p.motion) * 40.0 * (p.sliceType == 1 ? 0.6 : 1.0);
    const double bits = c * complexity / qscale * noise(rng) / 10.0;
    return static_cast<uint32_t>(std::min(bits, 4.0e9));
  }
};

// A luma plane with noise of the given amplitude around mid-grey.
inline std::vector<uint8_t> Plane(uint32_t w, uint32_t h, int amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  for (uint8_t &s : v) s = static_cast<uint8_t>(128 + static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude);
  return v;
}
