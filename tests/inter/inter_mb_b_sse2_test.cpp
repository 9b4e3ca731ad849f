#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/mb/mb_context.h"
#include "codec/mb/mb_context_b.h"
#include "codec/inter/inter_mb_b_sse2.h"
#include "codec/inter/inter_mb_b_sse2_internal.h"
#include "codec/inter/inter_mb_sse2.h"
#include "tests/common/twin.h"
#include "tests/inter/support/inter_model.h"

namespace {

using inter_model::Clip;
using inter_model::ModelChroma;
using inter_model::ModelLuma;
using inter_model::RefView;
using twin::Rng;

// A picture with exactly the margins the library's pictures keep: 32 bytes
// left and right of every row, 40 rows above row 0 and 24 below the last row
// of each plane. Each plane is its own allocation, so that a read past a
// margin is caught by the address checker.
struct Picture {
  int W, H;  // frame size, multiples of 16
  int rowBytes;
  size_t lumaBytes, chromaBytes;
  std::unique_ptr<uint8_t, decltype(&std::free)> luma{nullptr, &std::free}, chroma{nullptr, &std::free};
  uint8_t *y0, *uv0;
  Frame frame{};
  Picture(int w, int h) : W(w), H(h), rowBytes(w + 64) {
    lumaBytes = static_cast<size_t>(rowBytes) * (40 + H + 24);
    chromaBytes = static_cast<size_t>(rowBytes) * (40 + H / 2 + 24);
    luma.reset(static_cast<uint8_t *>(std::aligned_alloc(16, lumaBytes)));
    chroma.reset(static_cast<uint8_t *>(std::aligned_alloc(16, chromaBytes)));
    y0 = luma.get() + 40 * rowBytes + 32;
    uv0 = chroma.get() + 40 * rowBytes + 32;
  }
  // Noise everywhere, margins included: a prediction that reads a margin
  // instead of the clamped picture shows.
  void Randomise(Rng &rng, bool smooth) {
    for (size_t i = 0; i < lumaBytes; i++) luma.get()[i] = static_cast<uint8_t>(rng.Next());
    for (size_t i = 0; i < chromaBytes; i++) chroma.get()[i] = static_cast<uint8_t>(rng.Next());
    int v = 128;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        v = smooth ? Clip(0, 255, v + rng.Range(-8, 8)) : rng.Range(0, 255);
        y0[y * rowBytes + x] = static_cast<uint8_t>(v);
      }
  }
  // The record of the frame (field 0) or of its top (1) or bottom (2) field.
  void Describe(int field) {
    FramePixels &fp = frame.pixels;
    fp = {};
    fp.yOrigin = y0;
    fp.uvOrigin = uv0;
    fp.yRowBytes = fp.uvRowBytes = static_cast<uint32_t>(rowBytes);
    fp.yWidth = fp.yWidthZ = fp.uvWidth = fp.uvWidthZ = static_cast<uint32_t>(W);
    const int h = field ? H / 2 : H;
    fp.yHeight = fp.yHeightZ = static_cast<uint32_t>(h);
    fp.uvHeight = fp.uvHeightZ = static_cast<uint32_t>(h / 2);
    fp.isFieldForm = field != 0;
    fp.fieldCapable = 1;
    fp.isBottomField = field == 2;
  }
  RefView View(int field) const { return {y0, uv0, rowBytes, W, H, field}; }
  std::vector<uint8_t> Luma() const { return {luma.get(), luma.get() + lumaBytes}; }
  std::vector<uint8_t> Chroma() const { return {chroma.get(), chroma.get() + chromaBytes}; }
};

// One macroblock on the second layout with its pictures: two references
// in each list.
struct CaseB {
  bool field = false;  // the field build
  int curField = 0;    // 0 frame, 1 top, 2 bottom
  int refField[2][2] = {};
  std::unique_ptr<Picture> cur, ref[2][2];
  Frame *lists[2][kRefPicListEntriesB] = {};
  Frame *const *listPair[2] = {lists[0], lists[1]};
  MacroBlockCtxB ctx{};
  MbDecodeStateB state{};

  void Make(Rng &rng, int W, int H, bool fieldBuild) {
    field = fieldBuild;
    cur = std::make_unique<Picture>(W, H);
    cur->Randomise(rng, false);
    curField = field ? rng.Range(1, 2) : 0;
    cur->Describe(curField);
    for (int l = 0; l < 2; l++)
      for (int i = 0; i < 2; i++) {
        ref[l][i] = std::make_unique<Picture>(W, H);
        ref[l][i]->Randomise(rng, rng.Bit());
        SetRefField(l, i, field ? rng.Range(1, 2) : 0);
        lists[l][i] = &ref[l][i]->frame;
      }
    state.fieldDecoding = field;
    state.bottomField = curField == 2;
    state.refPicLists = listPair;
    state.curPicPixels = &cur->frame.pixels;
  }
  void SetRefField(int l, int i, int f) {
    refField[l][i] = f;
    ref[l][i]->Describe(f);
  }
  void SetCurField(int f) {
    curField = f;
    cur->Describe(f);
    state.bottomField = f == 2;
  }
  int Run() {
    return field ? ReconstructInterMacroBlockB_Field_SSE2(&ctx, &state) : ReconstructInterMacroBlockB_Frame_SSE2(&ctx, &state);
  }
  int MbRows() const { return (field ? cur->H / 2 : cur->H) / 16; }
};

// One partition entry: mode 4, 5 or 6; the unused list's index holds a
// value the routine must not read.
void SetPart(MbPartEntry &e, int mode, int ref0, int ref1, const int16_t mv0[2], const int16_t mv1[2]) {
  e.mbPartPredMode = static_cast<uint8_t>(mode);
  e.refIdxL0 = static_cast<uint8_t>(mode == kPredMode_Pred_L1 ? 0xEE : ref0);
  e.refIdxL1 = static_cast<uint8_t>(mode == kPredMode_Pred_L0 ? 0xEE : ref1);
  e.mvL0[0] = mv0[0];
  e.mvL0[1] = mv0[1];
  e.mvL1[0] = mv1[0];
  e.mvL1[1] = mv1[1];
}

int LayoutParts(uint16_t layout) {
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout];
  int n = 0;
  while (n < 16 && rec.firstBlockOfPart[n] != 255) n++;
  return n;
}

// The current picture's planes after the call, as the standard predicts
// and reconstructs the macroblock's partitions: every other byte as before.
void Model(const CaseB &c, std::vector<uint8_t> *luma, std::vector<uint8_t> *chroma) {
  const Picture &p = *c.cur;
  const MacroBlockCtxB &m = c.ctx;
  const uint16_t layout = m.mbParts.uu[0].u.map4x4ToPartIdx;
  const PartitionLayoutRecord &rec = PartitionLayoutTable[layout];
  const int parts = std::min<int>(m.numMbParts, LayoutParts(layout));
  const bool residual = !m.residualSuppressed;
  const int step = c.field ? 2 : 1, parity = c.curField == 2;
  auto lumaAt = [&](int x, int y) -> uint8_t & {
    return (*luma)[static_cast<size_t>((40 + (16 * m.mbY + y) * step + parity) * p.rowBytes + 32 + 16 * m.mbX + x)];
  };
  auto chromaAt = [&](int x, int y) -> uint8_t & {
    return (*chroma)[static_cast<size_t>((40 + (8 * m.mbY + y) * step + parity) * p.rowBytes + 32 + 16 * m.mbX + x)];
  };
  for (int k = 0; k < parts; k++) {
    const MbPartEntry &e = m.mbParts.uu[k];
    const int first = rec.firstBlockOfPart[k];
    const int bx = kBlockScanX[first], by = kBlockScanY[first], w = rec.partSize[k][0], h = rec.partSize[k][1];
    // The prediction of one sample: each list's value, averaged with rounding
    // when there are two.
    auto predict = [&](auto sample) {
      int sum = 0, n = 0;
      for (int l = 0; l < 2; l++) {
        if (e.mbPartPredMode != kPredMode_BiPred && e.mbPartPredMode != kPredMode_Pred_L0 + l) continue;
        const int idx = l ? e.refIdxL1 : e.refIdxL0;
        const int v = sample(c.ref[l][idx]->View(c.field ? c.refField[l][idx] : 0), l ? e.mvL1 : e.mvL0);
        sum = n ? (sum + v + 1) >> 1 : v;
        n++;
      }
      return sum;
    };
    for (int y = by; y < by + h; y++)
      for (int x = bx; x < bx + w; x++) {
        const int pred = predict([&](const RefView &r, const int16_t *mv) {
          return ModelLuma(r, 16 * m.mbX + x + (mv[0] >> 2), 16 * m.mbY + y + (mv[1] >> 2), mv[0] & 3, mv[1] & 3);
        });
        const int res = residual && m.lumaCoded ? c.state.lumaResidual[16 * y + x] : 0;
        lumaAt(x, y) = static_cast<uint8_t>(Clip(0, 255, static_cast<int16_t>(pred + res)));
      }
    for (int y = by / 2; y < (by + h) / 2; y++)
      for (int xb = bx; xb < bx + w; xb++) {
        const int pred = predict([&](const RefView &r, const int16_t *mv) {
          // The vertical chroma offset between fields of opposite parity.
          int d = 0;
          if (c.field && c.state.fieldDecoding) d = c.curField == 2 && r.field == 1 ? 2 : c.curField == 1 && r.field == 2 ? -2 : 0;
          const int mvCy = static_cast<int16_t>(mv[1] + d);
          return ModelChroma(r, xb & 1, 8 * m.mbX + xb / 2 + (mv[0] >> 3), 8 * m.mbY + y + (mvCy >> 3), mv[0] & 7,
                             mvCy & 7);
        });
        const int res = residual && m.chromaCoded ? c.state.chromaResidual[16 * y + xb] : 0;
        chromaAt(xb, y) = static_cast<uint8_t>(Clip(0, 255, static_cast<int16_t>(pred + res)));
      }
  }
}

// Runs the case and compares both planes, margins included, with the model.
void ExpectModel(CaseB &c, int status = kNoErr) {
  std::vector<uint8_t> luma = c.cur->Luma(), chroma = c.cur->Chroma();
  ASSERT_EQ(c.Run(), status);
  Model(c, &luma, &chroma);
  ASSERT_TRUE(twin::SameBytes(luma.data(), c.cur->luma.get(), luma.size())) << "luma";
  ASSERT_TRUE(twin::SameBytes(chroma.data(), c.cur->chroma.get(), chroma.size())) << "chroma";
}

int16_t RandomMv(Rng &rng) {
  switch (rng.Range(0, 5)) {
    case 0: return static_cast<int16_t>(rng.Range(-32768, 32767));
    case 1: return static_cast<int16_t>(rng.Range(-800, 800));
    default: return static_cast<int16_t>(rng.Range(-90, 90));
  }
}

// Random macroblocks of every layout kind, both builds, the four parity
// combinations of current and reference field, the residual flags and
// residuals that wrap the 16-bit sum.
TEST(InterMbB, BothBuildsEqualTheStandardsPrediction) {
  for (bool fieldBuild : {false, true}) {
    twin::ForEachCase(150, [&](Rng &rng, twin::Pattern pattern, int iteration) {
      CaseB c;
      c.Make(rng, 16 * rng.Range(2, 4), 32 * rng.Range(1, 3), fieldBuild);
      if (fieldBuild) {
        // Every parity combination in turn, the second list mixed.
        c.SetCurField(1 + (iteration & 1));
        for (int i = 0; i < 2; i++) c.SetRefField(0, i, 1 + ((iteration >> 1) & 1));
        c.state.fieldDecoding = (iteration % 5) != 0;
      }
      c.ctx.mbX = static_cast<uint32_t>(rng.Range(0, c.cur->W / 16 - 1));
      c.ctx.mbY = static_cast<uint32_t>(rng.Range(0, c.MbRows() - 1));
      const int kind = rng.Range(0, 4);
      const uint16_t layout = kind == 0 ? kLayout16x16 : kind == 1 ? kLayout8x16 : kind == 2 ? kLayout16x8
                                                                   : kind == 3 ? kLayoutIntraStored
                                                                               : static_cast<uint16_t>(rng.Range(0, 255));
      c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = layout;
      const int n = LayoutParts(layout);
      c.ctx.numMbParts = static_cast<uint8_t>(n);
      for (int k = 0; k < n; k++) {
        const int16_t mv0[2] = {RandomMv(rng), RandomMv(rng)}, mv1[2] = {RandomMv(rng), RandomMv(rng)};
        SetPart(c.ctx.mbParts.uu[k], rng.Range(4, 6), rng.Range(0, 1), rng.Range(0, 1), mv0, mv1);
      }
      c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = layout;
      c.ctx.lumaCoded = rng.Bit();
      c.ctx.chromaCoded = rng.Bit();
      c.ctx.residualSuppressed = rng.Range(0, 3) == 0;
      const bool wrap = rng.Range(0, 3) == 0;
      twin::Fill(rng, pattern, c.state.lumaResidual, 256, wrap ? -32768 : -300, wrap ? 32767 : 300);
      twin::Fill(rng, pattern, c.state.chromaResidual, 128, wrap ? -32768 : -300, wrap ? 32767 : 300);
      ExpectModel(c);
    });
  }
}

// The same inputs through the live first-layout routines give the same
// picture.
TEST(InterMbB, EqualsTheFirstLayoutRoutines) {
  for (bool fieldBuild : {false, true}) {
    twin::ForEachCase(60, [&](Rng &rng, twin::Pattern, int) {
      CaseB c;
      c.Make(rng, 48, 64, fieldBuild);
      c.ctx.mbX = static_cast<uint32_t>(rng.Range(0, 2));
      c.ctx.mbY = static_cast<uint32_t>(rng.Range(0, c.MbRows() - 1));
      const uint16_t layout = static_cast<uint16_t>(rng.Range(0, 258));
      const int n = LayoutParts(layout);
      c.ctx.numMbParts = static_cast<uint8_t>(n);
      // The first layout keeps the final vectors apart from the entries.
      MacroBlockCtx a{};
      MbPredInfo pred{};
      MbInfo info{};
      MbPartEntry finalMvs[16]{};
      for (int k = 0; k < n; k++) {
        const int16_t mv0[2] = {RandomMv(rng), RandomMv(rng)}, mv1[2] = {RandomMv(rng), RandomMv(rng)};
        SetPart(c.ctx.mbParts.uu[k], rng.Range(4, 6), rng.Range(0, 1), rng.Range(0, 1), mv0, mv1);
        pred.interMbParts.uu[k] = c.ctx.mbParts.uu[k];
        finalMvs[k] = c.ctx.mbParts.uu[k];
      }
      c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = pred.interMbParts.uu[0].u.map4x4ToPartIdx = layout;
      pred.numMbPart = static_cast<uint32_t>(n);
      c.ctx.lumaCoded = rng.Bit();
      c.ctx.chromaCoded = rng.Bit();
      twin::Fill(rng, twin::Pattern::kRandom, c.state.lumaResidual, 256, -300, 300);
      twin::Fill(rng, twin::Pattern::kRandom, c.state.chromaResidual, 128, -300, 300);
      Frame *list0[34] = {c.lists[0][0], c.lists[0][1]}, *list1[34] = {c.lists[1][0], c.lists[1][1]};
      a.mbx = c.ctx.mbX;
      a.mby = a.mbyOwn = c.ctx.mbY;
      a.field_pic_flag = fieldBuild;
      a.bottom_field_flag = c.curField == 2;
      a.currPic = &c.cur->frame;
      a.refPicList0 = list0;
      a.refPicList1 = list1;
      a.mbPredInfoPtr = &pred;
      a.currMbInfo = &info;
      info.mbParts = finalMvs;
      const std::vector<uint8_t> lumaBefore = c.cur->Luma(), chromaBefore = c.cur->Chroma();
      ASSERT_EQ(c.Run(), kNoErr);
      const std::vector<uint8_t> lumaB = c.cur->Luma(), chromaB = c.cur->Chroma();
      std::memcpy(c.cur->luma.get(), lumaBefore.data(), lumaBefore.size());
      std::memcpy(c.cur->chroma.get(), chromaBefore.data(), chromaBefore.size());
      const int16_t *lumaRes = c.ctx.lumaCoded ? c.state.lumaResidual : nullptr;
      const int16_t *chromaRes = c.ctx.chromaCoded ? c.state.chromaResidual : nullptr;
      if (fieldBuild)
        ReconstructInterMacroBlock_Field_SSE2(&a, lumaRes, chromaRes);
      else
        ReconstructInterMacroBlock_Frame_SSE2(&a, lumaRes, chromaRes);
      ASSERT_TRUE(twin::SameBytes(lumaB.data(), c.cur->luma.get(), lumaB.size())) << "layout " << layout;
      ASSERT_TRUE(twin::SameBytes(chromaB.data(), c.cur->chroma.get(), chromaB.size())) << "layout " << layout;
    });
  }
}

// ---------------------------------------------------------------------------
// Interior and edge kernels, counted.

struct KernelCalls {
  int lumaInterior, lumaEdge, chromaInterior, chromaEdge;
};

struct CountingKernels : inter_mb::PieceKernels_SSE2 {
  using Base = inter_mb::PieceKernels_SSE2;
  static inline KernelCalls calls;
  static void Luma8(int phase, uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int rows) {
    calls.lumaInterior++;
    Base::Luma8(phase, dst, pitch, src, stride, rows);
  }
  static void Luma4(int phase, uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride) {
    calls.lumaInterior++;
    Base::Luma4(phase, dst, pitch, src, stride);
  }
  static void LumaEdge(int phase, uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride, int32_t x,
                       int32_t y, int32_t W, int32_t H) {
    calls.lumaEdge++;
    Base::LumaEdge(phase, dst, pitch, origin, stride, x, y, W, H);
  }
  static void Chroma4xN(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t rows,
                        const PredChromaWeights *weights) {
    calls.chromaInterior++;
    Base::Chroma4xN(dst, pitch, src, stride, rows, weights);
  }
  static void Chroma2x2(uint16_t *dst, int32_t pitch, const uint8_t *src, int32_t stride, int32_t dx, int32_t dy) {
    calls.chromaInterior++;
    Base::Chroma2x2(dst, pitch, src, stride, dx, dy);
  }
  static void Chroma2x2Edge(uint16_t *dst, int32_t pitch, const uint8_t *origin, int32_t stride, int32_t dx,
                            int32_t dy, int32_t xb, int32_t y, int32_t WB, int32_t H) {
    calls.chromaEdge++;
    Base::Chroma2x2Edge(dst, pitch, origin, stride, dx, dy, xb, y, WB, H);
  }
};

KernelCalls RunCounted(CaseB &c, int *status) {
  CountingKernels::calls = {};
  *status = c.field ? inter_mb::ReconstructInterMacroBlockB<CountingKernels, inter_mb::FieldRowsB>(&c.ctx, &c.state)
                    : inter_mb::ReconstructInterMacroBlockB<CountingKernels, inter_mb::FrameRowsB>(&c.ctx, &c.state);
  return CountingKernels::calls;
}

// Each shape as partition 0 of a layout (only partition 0 is reconstructed).
struct ShapeCase {
  const char *name;
  uint16_t layout;
  int w, h;
};
constexpr ShapeCase kShapes[] = {{"16x16", kLayout16x16, 16, 16}, {"16x8", kLayout16x8, 16, 8},
                                 {"8x16", kLayout8x16, 8, 16},    {"8x8", 0, 8, 8},
                                 {"8x4", 2, 8, 4},                {"4x8", 1, 4, 8},
                                 {"4x4", 3, 4, 4}};

// A luma unit: its offset in the partition and its size.
struct Unit {
  int dx, dy, w, h;
};

// The units of each shape and phase: 16-wide partitions by two 8-wide
// columns, 8x4 whole at G, d, h, n and j and by two 4x4 halves otherwise,
// 4x8 by two 4x4 blocks one above the other.
std::vector<Unit> LumaUnits(int w, int h, int phase) {
  if (w == 16) return {{0, 0, 8, h}, {8, 0, 8, h}};
  if (w == 8 && h == 4) {
    if (phase <= 3 || phase == 10) return {{0, 0, 8, 4}};
    return {{0, 0, 4, 4}, {4, 0, 4, 4}};
  }
  if (w == 4 && h == 8) return {{0, 0, 4, 4}, {0, 4, 4, 4}};
  return {{0, 0, w, h}};
}

// The interior bounds of a unit, inclusive: columns xLo .. W - xHi, rows
// yLo .. H - yHi, by unit size and phase class.
struct Bounds {
  int xLo, xHi, yLo, yHi;
};
Bounds LumaBounds(const Unit &u, int phase) {
  const int dx = phase >> 2, dy = phase & 3;
  // unit: {full, vertical, horizontal, diagonal and centre}
  struct Row {
    int w, h;
    Bounds b[4];
  };
  static const Row kTable[] = {
      {8, 16, {{0, 8, 0, 16}, {0, 8, 2, 21}, {2, 11, 0, 16}, {2, 11, 2, 19}}},
      {8, 8, {{0, 8, 0, 8}, {0, 8, 2, 13}, {2, 11, 0, 8}, {2, 11, 2, 11}}},
      {8, 4, {{0, 8, 0, 4}, {0, 8, 2, 9}, {0, 0, 0, 0}, {2, 11, 2, 7}}},
      {4, 4, {{0, 4, 0, 4}, {0, 4, 2, 9}, {2, 7, 0, 4}, {2, 7, 2, 7}}},
  };
  const int cls = dx == 0 ? (dy == 0 ? 0 : 1) : (dy == 0 ? 2 : 3);
  for (const Row &r : kTable)
    if (r.w == u.w && r.h == u.h) return r.b[cls];
  ADD_FAILURE() << "no bounds for " << u.w << "x" << u.h;
  return {};
}

// Interior and edge calls expected for one list whose partition lies at
// integer position (x, y) of a W x H reference.
void ExpectedLuma(int w, int h, int phase, int x, int y, int W, int H, KernelCalls *calls) {
  for (const Unit &u : LumaUnits(w, h, phase)) {
    const Bounds b = LumaBounds(u, phase);
    const int ux = x + u.dx, uy = y + u.dy;
    if (ux >= b.xLo && ux <= W - b.xHi && uy >= b.yLo && uy <= H - b.yHi)
      calls->lumaInterior++;
    else
      calls->lumaEdge += (u.w / 4) * (u.h / 4);
  }
}

// The test positions around one bound: the bound itself, one beyond it and
// far outside, the others at a position inside.
std::vector<std::pair<int, int>> LumaPositions(int W, int H) {
  std::vector<std::pair<int, int>> out;
  const int midX = 8, midY = 4;
  for (int x : {-100, -1, 0, 1, 2, W - 20, W - 19, W - 12, W - 11, W - 10, W - 8, W - 7, W - 4, W - 3, W + 100})
    out.push_back({x, midY});
  for (int y : {-100, -1, 0, 1, 2, H - 22, H - 21, H - 20, H - 19, H - 18, H - 16, H - 15, H - 13, H - 12, H - 11,
                H - 10, H - 9, H - 8, H - 7, H - 6, H - 4, H - 3, H + 100})
    out.push_back({midX, y});
  return out;
}

// Every shape, phase and path, at each interior bound of its units, one
// beyond and far outside: the units take the interior or the edge kernels as
// the bounds say, a bi-predicted list is tested against its own reference
// alone, and the samples are the standard's either way.
TEST(InterMbB, LumaUnitsTakeTheInteriorKernelExactlyInsideTheirBounds) {
  for (bool fieldBuild : {false, true}) {
    Rng rng(fieldBuild ? 71 : 70);
    CaseB c;
    c.Make(rng, 48, 64, fieldBuild);
    const int W = 48, H = fieldBuild ? 32 : 64;
    c.state.fieldDecoding = 0;
    for (const ShapeCase &s : kShapes) {
      c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = s.layout;
      c.ctx.numMbParts = 1;
      for (int phase = 0; phase < 16; phase++)
        for (auto [x, y] : LumaPositions(W, H))
          for (int mode : {kPredMode_Pred_L0, kPredMode_Pred_L1, kPredMode_BiPred}) {
            const int16_t at[2] = {static_cast<int16_t>(4 * x + (phase >> 2)), static_cast<int16_t>(4 * y + (phase & 3))};
            // The other list of a bi-predicted partition lies inside.
            const int16_t inside[2] = {static_cast<int16_t>(4 * 8 + 1), static_cast<int16_t>(4 * 4 + 2)};
            const bool listOneAt = mode == kPredMode_Pred_L1;
            SetPart(c.ctx.mbParts.uu[0], mode, 0, 1, listOneAt ? inside : at, listOneAt ? at : inside);
            c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = s.layout;
            KernelCalls want{};
            ExpectedLuma(s.w, s.h, phase, x, y, W, H, &want);
            if (mode == kPredMode_BiPred) ExpectedLuma(s.w, s.h, 6, 8, 4, W, H, &want);
            std::vector<uint8_t> luma = c.cur->Luma(), chroma = c.cur->Chroma();
            int status;
            const KernelCalls got = RunCounted(c, &status);
            ASSERT_EQ(status, kNoErr);
            ASSERT_EQ(got.lumaInterior, want.lumaInterior)
                << s.name << " phase " << phase << " at (" << x << ", " << y << ") mode " << mode << " field " << fieldBuild;
            ASSERT_EQ(got.lumaEdge, want.lumaEdge)
                << s.name << " phase " << phase << " at (" << x << ", " << y << ") mode " << mode << " field " << fieldBuild;
            Model(c, &luma, &chroma);
            ASSERT_TRUE(twin::SameBytes(luma.data(), c.cur->luma.get(), luma.size()))
                << s.name << " phase " << phase << " at (" << x << ", " << y << ")";
            ASSERT_TRUE(twin::SameBytes(chroma.data(), c.cur->chroma.get(), chroma.size()));
          }
    }
  }
}

// The chroma units of each shape: (offset in bytes, offset in rows, pairs,
// rows), with the column bound CW - xHi and the row bound CH - yHi.
struct ChromaUnit {
  int dx, dy, pairs, rows, xHi, yHi;
};
std::vector<ChromaUnit> ChromaUnits(int w, int h) {
  if (w == 16) return {{0, 0, 4, h / 2, 12, h / 2 + 1}, {8, 0, 4, h / 2, 12, h / 2 + 1}};
  if (w == 8) return {{0, 0, 4, h / 2, 12, h / 2 + 1}};
  if (h == 8) return {{0, 0, 2, 2, 6, 3}, {0, 2, 2, 2, 6, 3}};
  return {{0, 0, 2, 2, 6, 3}};
}

// Interior and edge chroma calls of a partition whose lists lie at chroma
// positions pos[l] (byte column, row) of references CW x CH: a unit is
// interior only when it is inside for every list, and then each list makes
// one call; otherwise each list makes one call per 2 x 2 piece.
void ExpectedChroma(int w, int h, int lists, const int pos[2][2], int CW, int CH, KernelCalls *calls) {
  for (const ChromaUnit &u : ChromaUnits(w, h)) {
    bool interior = true;
    for (int l = 0; l < lists; l++) {
      const int x = pos[l][0] + u.dx, y = pos[l][1] + u.dy;
      interior = interior && x >= 0 && x <= CW - u.xHi && y >= 0 && y <= CH - u.yHi;
    }
    if (interior)
      calls->chromaInterior += lists;
    else
      calls->chromaEdge += lists * (u.pairs / 2) * (u.rows / 2);
  }
}

// Every shape at each chroma bound, one pair or row beyond and far outside,
// one list and two (the second inside), over all 64 chroma fractions.
TEST(InterMbB, ChromaUnitsTakeTheInteriorKernelExactlyInsideTheirBounds) {
  for (bool fieldBuild : {false, true}) {
    Rng rng(fieldBuild ? 81 : 80);
    CaseB c;
    c.Make(rng, 48, 64, fieldBuild);
    const int CW = 48, CH = fieldBuild ? 16 : 32;
    c.state.fieldDecoding = 0;
    int fraction = 0;
    for (const ShapeCase &s : kShapes) {
      std::vector<std::pair<int, int>> positions;
      for (int x : {-100, -2, 0, 2, CW - 22, CW - 20, CW - 14, CW - 12, CW - 10, CW - 8, CW - 6, CW - 4, CW + 100})
        positions.push_back({x, 2});
      for (int y : {-100, -1, 0, 1, CH - 10, CH - 9, CH - 8, CH - 6, CH - 5, CH - 4, CH - 3, CH - 2, CH + 100})
        positions.push_back({8, y});
      for (auto [x, y] : positions)
        for (int mode : {kPredMode_Pred_L0, kPredMode_BiPred}) {
          const int cdx = fraction & 7, cdy = (fraction >> 3) & 7;
          fraction = (fraction + 1) & 63;
          const int16_t at[2] = {static_cast<int16_t>(8 * (x / 2) + cdx), static_cast<int16_t>(8 * y + cdy)};
          const int16_t inside[2] = {static_cast<int16_t>(8 * 4 + 3), static_cast<int16_t>(8 * 2 + 5)};
          // Bi-prediction: list 0 inside, list 1 at the position.
          const bool bi = mode == kPredMode_BiPred;
          SetPart(c.ctx.mbParts.uu[0], mode, 1, 0, bi ? inside : at, at);
          c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = s.layout;
          c.ctx.numMbParts = 1;
          const int pos[2][2] = {{bi ? 8 : x, bi ? 2 : y}, {x, y}};
          KernelCalls want{};
          ExpectedChroma(s.w, s.h, bi ? 2 : 1, pos, CW, CH, &want);
          std::vector<uint8_t> luma = c.cur->Luma(), chroma = c.cur->Chroma();
          int status;
          const KernelCalls got = RunCounted(c, &status);
          ASSERT_EQ(status, kNoErr);
          ASSERT_EQ(got.chromaInterior, want.chromaInterior)
              << s.name << " at (" << x << ", " << y << ") mode " << mode << " field " << fieldBuild;
          ASSERT_EQ(got.chromaEdge, want.chromaEdge)
              << s.name << " at (" << x << ", " << y << ") mode " << mode << " field " << fieldBuild;
          Model(c, &luma, &chroma);
          ASSERT_TRUE(twin::SameBytes(luma.data(), c.cur->luma.get(), luma.size()));
          ASSERT_TRUE(twin::SameBytes(chroma.data(), c.cur->chroma.get(), chroma.size()))
              << s.name << " at (" << x << ", " << y << ") fraction " << cdx << "," << cdy;
        }
    }
  }
}

// ---------------------------------------------------------------------------
// Records that do not describe a macroblock the routines can reconstruct.

TEST(InterMbB, MalformedRecordsGiveAStatusAndWriteNothing) {
  struct Bad {
    const char *what;
    bool field;
    void (*spoil)(CaseB &);
  };
  const Bad kCases[] = {
      {"more than 16 partitions", false, [](CaseB &c) { c.ctx.numMbParts = 17; }},
      {"layout word beyond the table", false, [](CaseB &c) { c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = 260; }},
      {"mode 0", false, [](CaseB &c) { c.ctx.mbParts.uu[2].mbPartPredMode = 0; }},
      {"mode 0, field build", true, [](CaseB &c) { c.ctx.mbParts.uu[3].mbPartPredMode = 0; }},
      {"an intra mode", true, [](CaseB &c) { c.ctx.mbParts.uu[0].mbPartPredMode = kPredMode_Intra_8x8; }},
      {"reference index past the list", false, [](CaseB &c) { c.ctx.mbParts.uu[1].refIdxL0 = 32; }},
      {"reference index without a picture", true, [](CaseB &c) { c.ctx.mbParts.uu[1].refIdxL1 = 5; }},
      {"no list pair", true, [](CaseB &c) { c.state.refPicLists = nullptr; }},
      {"no current picture", false, [](CaseB &c) { c.state.curPicPixels = nullptr; }},
      {"field build on a frame record", true, [](CaseB &c) { c.cur->Describe(0); }},
      {"macroblock column outside the picture", false, [](CaseB &c) { c.ctx.mbX = 3; }},
      {"macroblock row outside the field", true, [](CaseB &c) { c.ctx.mbY = 2; }},
      {"macroblock row far outside", false, [](CaseB &c) { c.ctx.mbY = 0xFFFFFFFFu; }},
  };
  for (const Bad &b : kCases) {
    Rng rng(9);
    CaseB c;
    c.Make(rng, 48, 64, b.field);
    c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = kLayoutDirect8x8;
    c.ctx.numMbParts = 4;
    for (int k = 0; k < 4; k++) {
      const int16_t mv[2] = {static_cast<int16_t>(rng.Range(-40, 40)), static_cast<int16_t>(rng.Range(-40, 40))};
      SetPart(c.ctx.mbParts.uu[k], kPredMode_BiPred, 1, 0, mv, mv);
    }
    c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = kLayoutDirect8x8;
    b.spoil(c);
    const std::vector<uint8_t> luma = c.cur->Luma(), chroma = c.cur->Chroma();
    EXPECT_EQ(c.Run(), kErrBadInput) << b.what;
    EXPECT_EQ(luma, c.cur->Luma()) << b.what;
    EXPECT_EQ(chroma, c.cur->Chroma()) << b.what;
  }
}

// A count above the layout's partitions reconstructs the layout's and
// reports the rest; a count of 0 writes nothing.
TEST(InterMbB, PartitionCountsAroundTheLayouts) {
  for (bool fieldBuild : {false, true}) {
    Rng rng(fieldBuild ? 13 : 12);
    CaseB c;
    c.Make(rng, 32, 64, fieldBuild);
    for (int k = 0; k < 16; k++) {
      const int16_t mv[2] = {static_cast<int16_t>(rng.Range(-40, 40)), static_cast<int16_t>(rng.Range(-40, 40))};
      // Entries past the layout hold a mode and references that must not be read.
      SetPart(c.ctx.mbParts.uu[k], k < 4 ? kPredMode_Pred_L0 : 0, k < 4 ? 1 : 200, 200, mv, mv);
    }
    struct Count {
      uint16_t layout;
      uint8_t count;
      int status;
    };
    for (const Count &n : {Count{kLayout16x16, 4, kErrBadInput}, Count{kLayout8x16, 16, kErrBadInput},
                           Count{kLayoutDirect8x8, 4, kNoErr}, Count{kLayoutDirect8x8, 3, kNoErr},
                           Count{kLayout16x8, 0, kNoErr}}) {
      c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = n.layout;
      c.ctx.numMbParts = n.count;
      ExpectModel(c, n.status);
    }
  }
}

// A reference described as a frame, read by the field build: its field of
// the record's parity, with a field's heights, so that no row below the
// frame is read.
TEST(InterMbB, FieldBuildReadsAFrameRecordAsItsTopField) {
  Rng rng(21);
  CaseB c;
  c.Make(rng, 32, 64, true);
  c.ref[0][0]->Describe(0);
  c.refField[0][0] = 1;
  c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = kLayout16x16;
  c.ctx.numMbParts = 1;
  for (int16_t mvy : {0, 4 * 40, 4 * 200 + 3}) {
    const int16_t mv[2] = {5, mvy};
    SetPart(c.ctx.mbParts.uu[0], kPredMode_Pred_L0, 0, 0, mv, mv);
    c.ctx.mbParts.uu[0].u.map4x4ToPartIdx = kLayout16x16;
    ExpectModel(c);
  }
}

// The luma step alone, for every shape and phase, inside and far outside.
TEST(InterMbB, PartitionLumaEqualsTheStandardsSamples) {
  Rng rng(33);
  Picture ref(48, 48);
  ref.Randomise(rng, false);
  ref.Describe(0);
  const RefView view = ref.View(0);
  for (int shape = kPartShape16x16; shape <= kPartShape4x4; shape++)
    for (int phase = 0; phase < 16; phase++)
      for (int i = 0; i < 24; i++) {
        const int w = kInterPartShapeSize[shape][0], h = kInterPartShapeSize[shape][1];
        const int X = 4 * rng.Range(0, 8), Y = 4 * rng.Range(0, 8);
        const int reach = i < 16 ? 40 : 2000;
        const int16_t mvx = static_cast<int16_t>(4 * rng.Range(-reach, reach) + (phase >> 2));
        const int16_t mvy = static_cast<int16_t>(4 * rng.Range(-reach, reach) + (phase & 3));
        alignas(16) uint16_t dst[256];
        std::memset(dst, 0xFF, sizeof dst);
        MotionCompPartitionLumaB_SSE2(&ref.frame.pixels, X, Y, static_cast<InterPartShape>(shape), mvx, mvy, dst);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++)
            ASSERT_EQ(dst[y * w + x], ModelLuma(view, X + x + (mvx >> 2), Y + y + (mvy >> 2), mvx & 3, mvy & 3))
                << "shape " << shape << " phase " << phase << " sample " << x << "," << y;
        for (int k = w * h; k < 256; k++) ASSERT_EQ(dst[k], 0xFFFF) << "written past the partition";
      }
}

}  // namespace
