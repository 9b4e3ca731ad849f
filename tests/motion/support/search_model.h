// Test pictures for the motion searches: a reference and a current picture
// of the same size, the current one random, smooth or the reference moved by
// a known quarter-sample vector; and scalar models of the partition SAD and
// of the motion cost, written from their definitions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/frame_motion_info.h"
#include "codec/inter/inter.h"
#include "codec/mb/mb_context.h"
#include "codec/motion/frame_motion.h"
#include "codec/motion/inter_search.h"
#include "tests/common/twin.h"
#include "tests/inter/support/test_frame.h"
#include "tests/mb/support/mb_record.h"

namespace searchtest {

inline int16_t X(PackedMv v) { return PackedMvX(v); }
inline int16_t Y(PackedMv v) { return PackedMvY(v); }

// Bits of the signed Exp-Golomb code of v.
inline uint32_t SeBits(int32_t v) {
  const uint32_t k = v > 0 ? 2u * static_cast<uint32_t>(v) - 1 : 2u * static_cast<uint32_t>(-v);
  uint32_t n = 0;
  while ((k + 1) >> (n + 1)) ++n;
  return 2 * n + 1;
}

inline int32_t ClampMvd(int32_t d) { return d < -2047 ? -2047 : (d > 2047 ? 2047 : d); }

// (bits of both differences and of the reference count) x lambda >> 16.
inline uint32_t ModelMvCost(uint32_t lambda, PackedMv v, PackedMv p, uint32_t numRefs) {
  const uint32_t bits = SeBits(ClampMvd(X(v) - X(p))) + SeBits(ClampMvd(Y(v) - Y(p))) + kRefIdxCodeBits[numRefs & 127];
  return (bits * lambda) >> 16;
}

// A picture of w x h samples whose luma the test writes.
struct Picture {
  intertest::TestFrame t;
  Picture(int w, int h) : t(w, h, 0, false) {}
  Frame *frame() { return t.frame.get(); }
  uint8_t &Luma(int x, int y) { return t.pic->Luma(x, y); }
  int Width() const { return static_cast<int>(t.frame->pixels.yWidthZ); }
  int Height() const { return static_cast<int>(t.frame->pixels.yHeightZ); }
  int RowBytes() const { return static_cast<int>(t.frame->pixels.yRowBytes); }
  // Luma changed: the derived planes are stale.
  void Touched() { HalfPelPlanes_MarkPending(t.frame->pixels.halfPelPlanes); }

  void FillRandom(twin::Rng &rng) {
    t.pic->FillRandom(rng);
    Touched();
  }
  // Smooth texture: a sum of slanted waves, so that the SAD falls steadily
  // toward the true motion; `stretch` lengthens the waves.
  void FillSmooth(twin::Rng &rng, double stretch = 1) {
    const double a = 0.15 + 0.1 * (rng.Next() % 100) / 100.0, b = 0.12 + 0.1 * (rng.Next() % 100) / 100.0;
    for (int y = 0; y < Height(); ++y)
      for (int x = 0; x < Width(); ++x) {
        const double u = x / stretch, v = y / stretch;
        Luma(x, y) = static_cast<uint8_t>(128 + 45 * std::sin(a * u + 0.07 * v) * std::cos(b * v - 0.05 * u) +
                                          30 * std::sin(0.4 * u - 0.3 * v) + 25 * std::cos(0.05 * u * u / 8 + 0.3 * v));
      }
    Touched();
  }
  // Random samples smoothed by a 5 x 5 box: sharp enough that every block
  // has one clear best match, smooth enough that the cost falls toward it.
  void FillTextured(twin::Rng &rng) {
    const int w = Width(), h = Height();
    std::vector<int> noise(static_cast<size_t>((w + 4) * (h + 4)));
    for (int &v : noise) v = static_cast<int>(rng.Next() & 255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int dy = 0; dy < 5; ++dy)
          for (int dx = 0; dx < 5; ++dx) sum += noise[static_cast<size_t>((y + dy) * (w + 4) + x + dx)];
        // Stretched back to about the full range of samples.
        const int v = 128 + 4 * ((sum + 12) / 25 - 128);
        Luma(x, y) = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    Touched();
  }
  // This picture = `ref` predicted at mv (quarter samples) everywhere.
  void FillMoved(Picture &ref, PackedMv mv) {
    const intertest::RefView v = intertest::FrameView(&ref.t.frame->pixels);
    for (int y = 0; y < Height(); ++y)
      for (int x = 0; x < Width(); ++x)
        Luma(x, y) = static_cast<uint8_t>(
            intertest::ModelLumaSample(v, x + (X(mv) >> 2), y + (Y(mv) >> 2), X(mv) & 3, Y(mv) & 3));
    Touched();
  }
};

// SAD of the w x h block of `cur` at (px, py) against `ref` predicted at mv
// by the standard's interpolation.
inline uint32_t ModelBlockSad(Picture &ref, Picture &cur, int px, int py, int w, int h, PackedMv mv) {
  const intertest::RefView v = intertest::FrameView(&ref.t.frame->pixels);
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = intertest::ModelLumaSample(v, px + x + (X(mv) >> 2), py + y + (Y(mv) >> 2), X(mv) & 3, Y(mv) & 3);
      sum += static_cast<uint32_t>(std::abs(p - cur.Luma(px + x, py + y)));
    }
  return sum;
}

// A picture with its frame-motion record, every entry "no motion".
struct Analysed : Picture {
  Analysed(int w, int h) : Picture(w, h) {
    if (frame()->motionInfo.Init(static_cast<uint32_t>(w), static_cast<uint32_t>(h)) == 0)
      for (uint32_t n = 0; n < fmi().numMbs; ++n) ResetMbMotionInfo(&fmi().mbMotion[n]);
  }
  ~Analysed() { frame()->motionInfo.Release(); }
  FrameMotionInfo &fmi() { return frame()->motionInfo; }
  MbMotionInfo &At(int x, int y) { return fmi().mbMotion[y * static_cast<int>(fmi().widthInMbs) + x]; }
};

// A picture with its frame-level candidate records.
struct Searched : Picture {
  Searched(int w, int h) : Picture(w, h) {
    frame()->motionCandidates.Init(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  }
  ~Searched() { frame()->motionCandidates.Release(); }
  FrameMbMotionCandidates &set() { return frame()->motionCandidates; }
};

// The full-search window table of a search type.
struct OffsetTable {
  uint32_t radius = 0, count = 0, padded = 0;
  int16_t *xs = nullptr, *ys = nullptr;
  OffsetTable(uint32_t type, uint32_t mvr, uint32_t refine) {
    BuildFullSearchOffsets(type, mvr, refine, &radius, &count, &padded, &xs, &ys);
  }
  ~OffsetTable() { FreeFullSearchOffsets(xs, ys); }
  std::pair<int, int> At(uint32_t i) const { return {xs[i], ys[i]}; }
  OffsetTable(const OffsetTable &) = delete;
  OffsetTable &operator=(const OffsetTable &) = delete;
};

// A macroblock without neighbours (its predictors start at zero) at (x, y)
// of `cur`, P with list 0, or B with list 1 too; reference index i of a
// list has picture id i + 1.
struct MbFixture : mbtest::MbRecord {
  MbFixture(Picture &cur, Frame *const *refs0, uint32_t count0, Frame *const *refs1, uint32_t count1, int x, int y) {
    ctx.mbHeaderPtr = &header;
    ctx.mbPredInfoPtr = predInfo.get();
    ctx.currMbInfo = &current;
    current.mbParts = store;
    predInfo->chroma_format_idc = 1;
    predInfo->num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(count0 ? count0 - 1 : 0);
    header.mb_type_table = count1 ? kMBType_B : kMBType_P_SP;
    ctx.slice_type = count1 ? 1 : 0;
    ctx.currPic = cur.frame();
    ctx.mbx = x;
    ctx.mby = y;
    ctx.PicWidthInMbs = static_cast<uint32_t>(cur.Width() / 16);
    ctx.PicHeightInMbs = static_cast<uint32_t>(cur.Height() / 16);
    ctx.CurrMbAddr = y * static_cast<int>(ctx.PicWidthInMbs) + x;
    for (uint32_t i = 0; i < count0; ++i) list0[i] = refs0[i];
    for (uint32_t i = 0; i < count1; ++i) list1[i] = refs1[i];
    ctx.refPicList0 = list0;
    ctx.refPicList1 = list1;
    ctx.numRefIdxL0 = count0;
    ctx.numRefIdxL1 = count1;
    ctx.lambda = 4.0;
    for (int i = 0; i < 66; ++i) ctx.refIdxToPicId[i] = static_cast<uint8_t>(i + 1);
    ctx.refIdxToPicId[32] = ctx.refIdxToPicId[65] = 0;
    for (uint32_t i = 0; i < count0; ++i) ctx.picIdToFrame[i + 1] = refs0[i];
  }
  const MbPartEntry &Part(int q) const { return predInfo->interMbParts.uu[q]; }
  PackedMv StoredMv(int q) const { return PackMv(store[q].mvL0[0], store[q].mvL0[1]); }
};

}  // namespace searchtest
