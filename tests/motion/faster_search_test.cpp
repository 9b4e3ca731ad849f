// The faster motion search against a scalar model of its walk, written here
// step by step (predictors, rounding to whole samples, hexagon with edge
// steps, square, half-sample passes, SATD re-cost, quarter-sample passes;
// strictly lower cost wins, earlier candidates win ties), on random and on
// shifted smooth pictures, every shape and partition, every macroblock
// position of a small picture, with and without the decode-complexity bias;
// and the candidate window case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/motion/motion_search_faster.h"
#include "codec/transform/satd.h"
#include "tests/motion/support/kernel_model.h"

namespace {

using motiontest::Mv;

// Four by three macroblocks, so that most positions touch a picture border and blocks often reach
// outside it.
constexpr int kW = 64, kH = 48;

// The packed vector holds x in the low 16 bits and y in the high 16 bits; the casts bring back the
// sign.
int MX(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int MY(uint32_t v) { return static_cast<int16_t>(v >> 16); }

// Length in bits of a signed Exp-Golomb code. Positive v maps to 2v - 1, the rest to -2v: 0 takes
// 1 bit, 1 takes 3, and -3 gives k = 6, n = 2 and 5 bits. Values beyond 2047 either way cost as
// much as 2047, which is 23 bits.
uint32_t SeBits(int32_t v) {
  if (v < -2047) v = -2047;
  if (v > 2047) v = 2047;
  const uint32_t k = v > 0 ? 2u * static_cast<uint32_t>(v) - 1 : 2u * static_cast<uint32_t>(-v);
  uint32_t n = 0;
  while ((k + 1) >> (n + 1)) ++n;
  return 2 * n + 1;
}

// A motion-cost table of the search's form: entry d at the middle + d.
struct CostTable {
  std::vector<uint32_t> t;
  // linear: lambda x |d|, a cost that falls at every step towards the
  // predictor, so that the walk runs as far as its limits let it.
  CostTable(uint32_t lambda, bool linear) : t(2 * 16384 + 1) {
    for (int d = -16384; d <= 16384; ++d) t[d + 16384] = linear ? lambda * std::abs(d) : lambda * SeBits(d);
  }
  const uint32_t *Middle() const { return t.data() + 16384; }
  // The difference must stay within -16384 to 16384; nothing here checks it.
  uint32_t At(int d) const { return t[d + 16384]; }
};

// Decode-complexity settings of the model. Without enable the other flags and the weights have no
// effect.
struct DcFlags {
  bool enable, preferIntPel, preferFastSubPel, force;
  float wInt, wHard;
};

// The stated algorithm, written plainly on the scalar sample models.
struct Model {
  intertest::RefView ref;
  const uint8_t *src;  // the macroblock, 16-byte rows
  // posX and posY place the partition in the picture, offX and offY inside the macroblock. Vectors
  // are in quarter samples throughout the model.
  int posX, posY, offX, offY, w, h;
  const CostTable *costs;
  int mvpX, mvpY;
  // The window limits only the candidates given at the start. Later steps are held by Reach and,
  // with the bias on, by OutOfRange.
  int winMin[2], winMax[2];
  uint32_t hex, hpel, qpel, rangeQpel;
  DcFlags dc;
  // All ones means that nothing has been accepted yet; since a cost must be strictly lower to win,
  // any ordinary cost replaces it.
  uint32_t best = 0xFFFFFFFFu;
  // dir is the direction of the last winning step. -2 means that no step won; -1 cannot serve for
  // this because it is a real, unwrapped hexagon direction.
  int bx = 0, by = 0, dir = -2;
  uint32_t listCost = 0;
  int lx = 0, ly = 0;
  bool cutOff = false;

  // The shift rounds down and the mask gives the remaining fraction, also for negative vectors: -3
  // reads from whole sample -1 at fraction 1.
  uint32_t Sad(int vx, int vy) const {
    uint32_t s = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        s += std::abs(intertest::ModelLumaSample(ref, posX + x + (vx >> 2), posY + y + (vy >> 2), vx & 3, vy & 3) -
                      src[16 * (offY + y) + offX + x]);
    return s > 0xFFFF ? 0xFFFF : s;
  }
  uint32_t Satd(int vx, int vy) const {
    std::vector<int32_t> d(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        d[y * w + x] = intertest::ModelLumaSample(ref, posX + x + (vx >> 2), posY + y + (vy >> 2), vx & 3, vy & 3) -
                       src[16 * (offY + y) + offX + x];
    const uint32_t s = motiontest::ModelSatd(d.data(), w, h);
    return s > 0xFFFF ? 0xFFFF : s;
  }
  // The block may start up to 19 samples before the picture and end up to 18 beyond it. Fractions
  // are rounded down first: at posX 0, a vx of -76 is reachable and -77 is not.
  bool Reach(int vx, int vy) const {
    const int x = posX + (vx >> 2), y = posY + (vy >> 2);
    return x >= -19 && y >= -19 && x + w <= kW + 18 && y + h <= kH + 18;
  }
  // 0 is a whole-sample position, 1 has a fraction in one component, 2 has quarter fractions in
  // both, and 3 has both fractional with at least one half. So (2, 0) gives 1, (1, 3) gives 2 and
  // (2, 1) gives 3.
  int Class(int vx, int vy) const {
    const int fx = vx & 3, fy = vy & 3;
    if (!fx && !fy) return 0;
    if (!fx || !fy) return 1;
    return (fx == 2 || fy == 2) ? 3 : 2;
  }
  bool OutOfRange(int vx, int vy) const {
    return static_cast<uint32_t>(std::abs(vx)) > rangeQpel || static_cast<uint32_t>(std::abs(vy)) > rangeQpel;
  }
  uint32_t MvCost(int vx, int vy) const { return costs->At(vx - mvpX) + costs->At(vy - mvpY); }
  void Accept(int vx, int vy, uint32_t d, int direction) {
    if (dc.enable && OutOfRange(vx, vy)) return;
    const uint32_t c = MvCost(vx, vy) + d;
    // Strictly lower, so on a tie the position tried first stays. The order in which positions are
    // offered is therefore part of the result.
    if (c < best) best = c, bx = vx, by = vy, dir = direction;
  }
  // Weights become 10-bit fixed point and the result is cut down: 0.75 is 768, so a cost of 1000
  // becomes 768000 >> 10 = 750.
  uint32_t Scale(uint32_t c, float weight) const { return c * static_cast<uint32_t>(weight * 1024.0) >> 10; }
  void AcceptBiased(int vx, int vy, uint32_t d, int direction) {
    if (!dc.enable) return Accept(vx, vy, d, direction);
    if (OutOfRange(vx, vy)) return;
    uint32_t c = MvCost(vx, vy) + d;
    const int k = Class(vx, vy);
    if (dc.preferIntPel && k == 0) c = Scale(c, dc.wInt);
    // Under force the cost is all ones, which can never be lower than best, so these positions are
    // ruled out. Force acts only together with preferFastSubPel.
    if (dc.preferFastSubPel && (k == 2 || k == 3)) c = dc.force ? 0xFFFFFFFFu : Scale(c, dc.wHard);
    if (c < best) best = c, bx = vx, by = vy, dir = direction;
  }

  // The stages run in a fixed order: candidates, rounding, zero vector, hexagon, square, return of
  // the candidate winner, half-sample passes by SAD, re-cost by SATD, quarter-sample passes by
  // SATD, removal of the bias. Each stage starts from the bx, by and best that the one before it
  // left.
  void Run(std::vector<std::pair<int, int>> cands, bool withQpel) {
    for (auto &c : cands) {
      // The upper limit is applied last, so it wins when the window is empty: with limits 4 and -4
      // each candidate component becomes -4.
      c.first = std::max(c.first, winMin[0]), c.second = std::max(c.second, winMin[1]);
      c.first = std::min(c.first, winMax[0]), c.second = std::min(c.second, winMax[1]);
    }
    for (size_t i = 0; i < cands.size(); ++i) {
      bool seen = false;
      // Duplicates are looked for after the clamping, because different candidates can land on the
      // same limit.
      for (size_t j = 0; j < i; ++j) seen = seen || cands[j] == cands[i];
      if (seen || !Reach(cands[i].first, cands[i].second)) continue;
      Accept(cands[i].first, cands[i].second, Sad(cands[i].first, cands[i].second), 0);
    }
    // The candidate winner is put aside with its fraction, since the walk below works on whole
    // samples and may lose a good sub-sample predictor.
    listCost = best, lx = bx, ly = by;
    // Rounds to the nearest whole sample, halves upwards: 5 becomes 4, 6 becomes 8, -2 becomes 0
    // and -3 becomes -4.
    const int rx = static_cast<int16_t>((bx + 2) & ~3), ry = static_cast<int16_t>((by + 2) & ~3);
    if (best != 0xFFFFFFFFu && (rx != bx || ry != by) && Reach(rx, ry)) {
      // The cost is reset so that the rounded position replaces the sub-sample one even when it is
      // dearer. If the rounded position is unreachable, the walk keeps the unrounded centre.
      best = 0xFFFFFFFFu;
      Accept(rx, ry, Sad(rx, ry), 0);
    }
    // No reach test is needed: with a zero vector the block lies inside the picture.
    Accept(0, 0, Sad(0, 0), 0);
    // Hexagon, directions 0..5 at entries 1..6, wrapped at both ends.
    static const int hexP[8][2] = {{-8, -4}, {-8, 4}, {0, 8}, {8, 4}, {8, -4}, {0, -8}, {-8, -4}, {-8, 4}};
    // Samples are read at the centre rounded down to a whole sample, while the vector priced and
    // stored keeps the centre's fraction. The two differ only when the centre could not be rounded
    // above.
    auto points = [&](int cx, int cy, const std::vector<std::array<int, 3>> &pts) {
      // pts: dx, dy (quarter samples), direction.
      const int ix = 4 * (cx >> 2), iy = 4 * (cy >> 2);
      for (const auto &p : pts)
        if (Reach(ix + p[0], iy + p[1])) Accept(cx + p[0], cy + p[1], Sad(ix + p[0], iy + p[1]), p[2]);
    };
    dir = -2;
    {
      std::vector<std::array<int, 3>> pts;
      for (int d = 0; d < 6; ++d) pts.push_back({hexP[d + 1][0], hexP[d + 1][1], d});
      points(bx, by, pts);
    }
    // Steps count from 1 because the full hexagon was the first, so limits of 0 and 1 both stop
    // after it. The walk also ends once no point beats the centre.
    for (uint32_t step = 1; step < hex && dir != -2; ++step) {
      // The stored direction can be -1 or 6, which wrap to 5 and 0.
      const int e = ((dir % 6) + 6) % 6;
      std::vector<std::array<int, 3>> pts;
      // After a move only the points ahead and to either side are new; the other three are the old
      // centre and two points of the previous hexagon. After direction 0 the next points are -1, 0
      // and 1, found at entries 0, 1 and 2.
      for (int d = e - 1; d <= e + 1; ++d) pts.push_back({hexP[d + 1][0], hexP[d + 1][1], d});
      dir = -2;
      points(bx, by, pts);
    }
    dir = -2;
    // The straight neighbours come before the diagonal ones and so win ties against them.
    points(bx, by, {{0, -4, 0}, {0, 4, 1}, {-4, 0, 2}, {4, 0, 3}, {-4, -4, 4}, {-4, 4, 5}, {4, -4, 6}, {4, 4, 7}});
    if (dc.enable) {
      // The walk was compared without weights, so its final cost is weighted here, and the
      // candidate winner by its own class, before the two meet.
      if (dc.preferIntPel) best = Scale(best, dc.wInt);
      const int k = Class(lx, ly);
      if (dc.preferIntPel && k == 0) listCost = Scale(listCost, dc.wInt);
      if (dc.preferFastSubPel && (k == 2 || k == 3)) listCost = dc.force ? 0xFFFFFFFFu : Scale(listCost, dc.wHard);
    }
    // A sub-sample candidate comes back only if it is strictly cheaper than the result of the
    // walk.
    if (listCost < best) best = listCost, bx = lx, by = ly;
    static const int half[4][2] = {{0, -2}, {0, 2}, {-2, 0}, {2, 0}};
    for (uint32_t pass = 0; pass < hpel; ++pass) {
      // The centre is fixed for the whole pass: a win moves bx and by, but the remaining offsets
      // still count from the old centre.
      const int cx = bx, cy = by;
      for (const auto &o : half)
        if (Reach(cx + o[0], cy + o[1])) AcceptBiased(cx + o[0], cy + o[1], Sad(cx + o[0], cy + o[1]), 0);
    }
    // SAD and SATD costs cannot be compared, so best starts afresh and the current vector is
    // priced again by SATD.
    best = 0xFFFFFFFFu;
    if (Reach(bx, by)) AcceptBiased(bx, by, Satd(bx, by), 0);
    if (withQpel) {
      static const int quarter[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
      dir = -2;
      if (qpel > 0) {
        // px and py hold the centre of the pass before. Later passes skip that point, which is one
        // of the four neighbours of the new centre and has been priced already.
        int px = bx, py = by;
        for (int i = 0; i < 4; ++i)
          if (Reach(px + quarter[i][0], py + quarter[i][1]))
            AcceptBiased(px + quarter[i][0], py + quarter[i][1], Satd(px + quarter[i][0], py + quarter[i][1]), i);
        uint32_t passes = 1;
        while (dir != -2 && passes < qpel) {
          const int cx = bx, cy = by;
          dir = -2;
          for (int i = 0; i < 4; ++i) {
            const int vx = cx + quarter[i][0], vy = cy + quarter[i][1];
            if ((vx == px && vy == py) || !Reach(vx, vy)) continue;
            AcceptBiased(vx, vy, Satd(vx, vy), i);
          }
          px = cx, py = cy, ++passes;
        }
        // Set when the last allowed pass still found something better, so the limit ended the
        // refinement and not a minimum.
        cutOff = dir != -2;
      }
    }
    // The reported cost has the weight taken out again, but both steps cut down, so it need not
    // return exactly: with weight 0.75, 1000 becomes 750, and 750 x 1365 >> 10 is 999.
    if (dc.enable) {
      const int k = Class(bx, by);
      if (dc.preferIntPel && k == 0) best = best * static_cast<uint32_t>((1.0 / dc.wInt) * 1024.0) >> 10;
      if (dc.preferFastSubPel && (k == 2 || k == 3))
        best = best * static_cast<uint32_t>((1.0 / dc.wHard) * 1024.0) >> 10;
    }
  }
};

// A reference and a current picture; the current one random, or the
// reference moved by whole samples on smooth content.
struct Pictures {
  // Declared first, so it is constructed before the two frames and destroyed after them.
  twin::SimdLevelScope simd{1};
  intertest::TestFrame ref{kW, kH, 0, false};
  intertest::TestFrame cur{kW, kH, 0, false};
  Pictures(uint64_t seed, bool shifted, int sx, int sy, bool flat = false) {
    twin::Rng rng(seed);
    ref.pic->FillRandom(rng);
    cur.pic->FillRandom(rng);
    if (flat)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ref.pic->Luma(x, y) = cur.pic->Luma(x, y) = 128;
    if (shifted) {
      // For the shifts used here the values stay between 49 and 207, so the cast to a byte loses
      // nothing. The current picture at x equals the reference at x + sx, which makes the true
      // vector (4 sx, 4 sy): shift (3, -2) is vector (12, -8).
      auto smooth = [&](int x, int y) { return 128 + (x * 7 + y * 5) % 64 + ((x * y) % 17); };
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          ref.pic->Luma(x, y) = static_cast<uint8_t>(smooth(x, y));
          cur.pic->Luma(x, y) = static_cast<uint8_t>(smooth(x + sx, y + sy));
        }
    }
    HalfPelPlanes_MarkPending(ref.frame->pixels.halfPelPlanes);
  }
};

// One setting of the search. range is in whole samples, and the model gets four times that in
// quarter samples.
struct Case {
  const char *name;
  bool shifted;
  int sx, sy;
  uint32_t hex, hpel, qpel, range;
  DcFlags dc;
  bool flat = false;  // flat pictures, linear motion cost, far predictors
};

// The flags stand in the order enable, preferIntPel, preferFastSubPel, force, followed by the two
// weights. Range 8 gives the empty candidate window, where all candidates fall on one point.
const Case kCases[] = {
    {"random, defaults", false, 0, 0, 8, 1, 2, 64, {false, false, false, false, 1, 1}},
    {"shifted, defaults", true, 3, -2, 8, 1, 2, 64, {false, false, false, false, 1, 1}},
    {"shifted far, long walk", true, -7, 5, 40, 2, 4, 64, {false, false, false, false, 1, 1}},
    {"random, no passes", false, 0, 0, 1, 0, 0, 64, {false, false, false, false, 1, 1}},
    {"random, walk limit 0", false, 0, 0, 0, 1, 1, 32, {false, false, false, false, 1, 1}},
    {"random, walk beyond the borders", false, 0, 0, 255, 3, 8, 64, {false, false, false, false, 1, 1}},
    {"shifted, decode bias", true, 2, 1, 8, 1, 2, 16, {true, true, true, false, 0.75f, 1.5f}},
    {"random, no medium or hard positions", false, 0, 0, 8, 1, 2, 24, {true, false, true, true, 1, 1}},
    {"random, force without prefer", false, 0, 0, 8, 1, 2, 24, {true, false, false, true, 1, 1}},
    {"random, small range", false, 0, 0, 8, 1, 2, 8, {false, false, false, false, 1, 1}},
    // The walk heads for a predictor far beyond the picture and stops at the
    // edge of the reachable region.
    {"flat, walk to the region's edge", false, 0, 0, 255, 4, 8, 64, {false, false, false, false, 1, 1}, true},
    {"flat, default walk", false, 0, 0, 8, 1, 2, 64, {false, false, false, false, 1, 1}, true},
};

}  // namespace

// One search object goes through all macroblocks, shapes and partitions of a case, and each
// partition is compared with a new Model. State wrongly carried over from an earlier partition
// would therefore show up as a difference.
TEST(MotionSearchFasterSP, AgreesWithTheModelOfTheWalk) {
  for (const Case &c : kCases) {
    Pictures pics(77, c.shifted, c.sx, c.sy, c.flat);
    twin::Rng rng(5);
    const uint32_t lambda = 4;
    CostTable table(lambda, c.flat);
    DecodeComplexityOptions opt{};
    opt.enable = c.dc.enable, opt.preferIntPel = c.dc.preferIntPel, opt.preferFastSubPel = c.dc.preferFastSubPel;
    opt.forceNoMediumAndHardSubPel = c.dc.force, opt.weightIntPel = c.dc.wInt;
    opt.weightSubPelMediumHard = c.dc.wHard;
    std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
    for (int mby = 0; mby < kH / 16; ++mby)
      for (int mbx = 0; mbx < kW / 16; ++mbx) {
        FasterSearchMbSetup setup{};
        setup.curPicture = pics.cur.frame.get();
        setup.reference[0] = pics.ref.frame.get();
        setup.mbX = mbx, setup.mbY = mby, setup.searchRange = c.range, setup.lambda = lambda;
        setup.mvCostTable = table.Middle();
        setup.dc = &opt;
        setup.qpelIterations = c.qpel, setup.hpelIterations = c.hpel, setup.hexIterations = c.hex;
        s->InitForMb(setup);
        // The model reads its source samples from srcMb, so that copy is first checked against the
        // picture itself.
        for (int i = 0; i < 256; ++i)
          ASSERT_EQ(s->srcMb[i], pics.cur.pic->Luma(16 * mbx + (i & 15), 16 * mby + (i >> 4)));
        // For each shape, the first partition whose quarter-sample passes were stopped by their
        // limit; 0xFF while there is none.
        uint8_t expectedCut[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        for (uint32_t shape = 0; shape < 4; ++shape)
          for (uint32_t p = 0; p < kPartitionsPerShape[shape]; ++p) {
            const uint32_t slot = static_cast<uint32_t>(kShapeResultOffset[shape]) + p;
            // 1200 quarter samples are 300 whole ones, far outside the 64x48 picture, so the
            // linear motion cost keeps pulling the walk outwards.
            const int reach = c.flat ? 1200 : 60;
            const int mvpX = rng.Range(-reach, reach), mvpY = rng.Range(-reach, reach);
            s->mvp[0][slot] = Mv(mvpX, mvpY);
            std::vector<std::pair<int, int>> cands;
            const int n = rng.Range(1, kFasterSlots);
            for (int i = 0; i < n; ++i) {
              // Candidate 0 is the predictor itself. The others mix predictors, zero vectors,
              // repeats of earlier candidates and random vectors, so that duplicates occur often.
              const int kind = rng.Range(0, 3);
              std::pair<int, int> v{rng.Range(-150, 150), rng.Range(-150, 150)};
              if (kind == 0) v = {mvpX, mvpY};
              if (kind == 1) v = {0, 0};
              if (kind == 2 && i > 0) v = cands[rng.Range(0, i - 1)];
              if (i == 0) v = {mvpX, mvpY};
              cands.push_back(v);
            }
            // Slots beyond n hold all ones, which unpacks to the vector (-1, -1); reading one as a
            // candidate could change the outcome.
            for (int i = 0; i < kFasterSlots; ++i)
              s->candidates[0][i] = i < n ? Mv(cands[i].first, cands[i].second) : 0xFFFFFFFFu;
            s->numCandidates[0] = static_cast<uint32_t>(n);
            s->shape = shape;
            const bool withQpel = rng.Bit();
            ASSERT_EQ(s->SearchPartition(0, p, withQpel), 0);

            const int k = 4 * static_cast<int>(shape) + static_cast<int>(p);
            // The window comes from the search object, so this test does not check how it is
            // derived; CandidateWindow does that. The partition tables have four entries per
            // shape, hence the index k.
            Model m{intertest::FrameView(&pics.ref.frame->pixels), s->srcMb, 16 * mbx + kPartitionOffsetX[k],
                    16 * mby + kPartitionOffsetY[k], kPartitionOffsetX[k], kPartitionOffsetY[k],
                    kShapeWidthHeight[shape][0], kShapeWidthHeight[shape][1], &table, mvpX, mvpY,
                    {s->windowMin[0], s->windowMin[1]}, {s->windowMax[0], s->windowMax[1]}, c.hex, c.hpel,
                    c.qpel, 4 * c.range, c.dc};
            m.Run(cands, withQpel);
            SCOPED_TRACE(testing::Message() << c.name << ": mb " << mbx << "," << mby << " shape " << shape
                                            << " part " << p);
            ASSERT_EQ(MX(s->resultMv[0][slot]), m.bx);
            ASSERT_EQ(MY(s->resultMv[0][slot]), m.by);
            ASSERT_EQ(s->resultCost[0][slot], m.best);
            ASSERT_EQ(s->listCost[0], m.listCost);
            // Forced positions cost all ones, so a vector with a fraction in both components must
            // not come out.
            if (c.dc.enable && c.dc.preferFastSubPel && c.dc.force) {
              ASSERT_FALSE((m.bx & 3) && (m.by & 3));
            }
            // Slot 0 is read after the search, so the check applies only where it still equals the
            // predictor. A zero predictor is left out.
            if (shape == 0 && !(cands[0].first == 0 && cands[0].second == 0) &&
                MX(s->candidates[0][0]) == mvpX && MY(s->candidates[0][0]) == mvpY) {
              // The 16x16 prediction at the predictor lands in the output buffer.
              ASSERT_EQ(s->predAtMvpWritten[0], 1);
              for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                  ASSERT_EQ(s->predBuf[0][16 * y + x],
                            intertest::ModelLumaSample(m.ref, 16 * mbx + x + (mvpX >> 2), 16 * mby + y + (mvpY >> 2),
                                                       mvpX & 3, mvpY & 3));
            }
            // Only the first such partition is kept. The comparison follows every partition, so a
            // later one overwriting the value would be noticed.
            if (m.cutOff && expectedCut[shape] == 0xFF) expectedCut[shape] = static_cast<uint8_t>(p);
            ASSERT_EQ(s->qpelCutoffPart[shape][0], expectedCut[shape]);
          }
      }
  }
}

// A B picture whose direct motion is uniform prices the predictor that equals
// the direct vector against the direct prediction it was given.
TEST(MotionSearchFasterSP, UniformDirectPredictorReadsTheDirectPrediction) {
  Pictures pics(9, false, 0, 0);
  CostTable table(2, false);
  std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
  FasterSearchMbSetup setup{};
  setup.curPicture = pics.cur.frame.get();
  // Both lists use the same frame, so only the direct prediction can make the cost at the direct
  // vector differ.
  setup.reference[0] = setup.reference[1] = pics.ref.frame.get();
  setup.mbX = 1, setup.mbY = 1, setup.searchRange = 32, setup.lambda = 2, setup.mvCostTable = table.Middle();
  setup.qpelIterations = 2, setup.hpelIterations = 1, setup.hexIterations = 8, setup.isBPicture = 1;
  s->InitForMb(setup);
  const PackedMv d = Mv(5, -3);
  PackedMv mv[4][2];
  uint32_t ref[4][2] = {};
  uint8_t mode[4];
  uint32_t cost[4] = {};
  for (int b = 0; b < 4; ++b) mv[b][0] = mv[b][1] = d, mode[b] = kPredMode_BiPred;
  s->SetDirectCandidates(mv, ref, mode, cost);
  ASSERT_EQ(s->directUniform, 1);
  // A marked prediction: its SAD differs from the reference's at d.
  std::memset(s->predBuf[1], 0, 256);
  s->mvp[1][0] = d;
  s->candidates[1][0] = d;
  s->numCandidates[1] = 1;
  s->shape = 0;
  ASSERT_EQ(s->SetUpPartition(1, 0), 0);
  // EvaluatePredictors is called directly here, so the starting cost and vector are set by hand.
  s->bestCost = 0xFFFFFFFFu;
  s->bestMv = 0;
  s->EvaluatePredictors(1, 0);
  // Against an all-zero prediction the SAD is simply the sum of the source samples.
  uint32_t sum = 0;
  for (int i = 0; i < 256; ++i) sum += s->srcMb[i];
  EXPECT_EQ(s->directSad[1][0], sum > 0xFFFF ? 0xFFFF : sum);
  // The vector equals its predictor, so each of the two components costs one bit times lambda 2: 4
  // in all on top of the SAD.
  EXPECT_EQ(s->listCost[1], std::min<uint32_t>(sum, 0xFFFF) + 2 * 2 * SeBits(0));
  // Any block differing breaks the uniform flag.
  mode[2] = kPredMode_Pred_L0;
  s->SetDirectCandidates(mv, ref, mode, cost);
  EXPECT_EQ(s->directUniform, 0);
  // The mode is put back so that the next check depends on the one differing list 1 vector alone.
  mode[2] = kPredMode_BiPred;
  mv[3][1] = Mv(0, 0);
  s->SetDirectCandidates(mv, ref, mode, cost);
  EXPECT_EQ(s->directUniform, 0);
}

// The searches of one macroblock share the SATDs they measure. An object
// that refined every partition of every shape in both lists around one
// centre, over two macroblocks at the same position of different pictures,
// finds what a fresh object finds for each refinement alone.
TEST(MotionSearchFasterSP, SharedSatdsStayWithTheirListAndMacroblock) {
  Pictures first(31, false, 0, 0), second(32, false, 0, 0);
  CostTable table(3, false);
  // The references stay the same for both macroblocks and only the current picture changes. A SATD
  // kept from the previous macroblock, or taken from the other list, would thus belong to other
  // samples.
  auto setupFor = [&](Frame *cur) {
    FasterSearchMbSetup setup{};
    setup.curPicture = cur;
    setup.reference[0] = first.ref.frame.get();
    setup.reference[1] = second.ref.frame.get();
    setup.mbX = 1, setup.mbY = 1, setup.searchRange = 32, setup.lambda = 3, setup.mvCostTable = table.Middle();
    setup.qpelIterations = 3, setup.hpelIterations = 1, setup.hexIterations = 8;
    return setup;
  };
  const PackedMv centre = Mv(5, -3);
  std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
  for (Frame *cur : {first.cur.frame.get(), second.cur.frame.get()}) {
    s->InitForMb(setupFor(cur));
    for (uint32_t shape = 0; shape < 4; ++shape)
      for (uint32_t p = 0; p < kPartitionsPerShape[shape]; ++p)
        for (uint32_t list = 0; list < 2; ++list) {
          // A fresh object has measured nothing yet, so it gives the reference result for this
          // single refinement.
          std::unique_ptr<MotionSearchFasterSP> fresh(new MotionSearchFasterSP());
          fresh->InitForMb(setupFor(cur));
          for (MotionSearchFasterSP *o : {s.get(), fresh.get()}) {
            o->shape = shape;
            o->mvp[list][kShapeResultOffset[shape] + p] = 0;
            ASSERT_EQ(o->SetUpPartition(list, p), 0);
            // The earlier stages are left out: both objects start the quarter-sample passes from
            // the same centre with no cost to beat.
            o->bestMv = centre;
            o->bestCost = 0xFFFFFFFFu;
            o->QuarterPelPasses(true);
          }
          SCOPED_TRACE(testing::Message() << "shape " << shape << " part " << p << " list " << list);
          ASSERT_EQ(s->bestMv, fresh->bestMv);
          ASSERT_EQ(s->bestCost, fresh->bestCost);
        }
  }
}

TEST(MotionSearchFasterSP, CandidateWindow) {
  struct W {
    int picW, picH, mbX, mbY;
    uint32_t range, hpel, qpel;
    bool dc;
    int16_t minX, minY, maxX, maxY;
    int32_t levelLimitY = 512;  // whole samples
  };
  // Limits are in quarter samples. The picture side lets the block lie 8 samples outside: at
  // macroblock 0 that is -32, and downwards (48 - 16 + 8) x 4 = 160. The range side with these
  // pass counts gives 4 x 64 - 36 = 220, and for range 8 it gives 32 - 36 = -4. The tighter side
  // wins.
  const W cases[] = {
      {64, 48, 0, 0, 64, 1, 2, false, -32, -32, 220, 160},       // top-left corner
      {64, 48, 3, 2, 64, 1, 2, false, -220, -160, 32, 32},       // bottom-right corner
      {64, 48, 0, 0, 8, 1, 2, false, 4, 4, -4, -4},              // empty window: limit -4
      {64, 48, 1, 1, 16, 1, 2, true, -64, -64, 64, 64},          // decode bias: the full range
      {4096, 4096, 100, 0, 1024, 1, 2, false, -1984, -32, 1984, 1984},  // 496-sample cap
      // The level's vertical range (128 samples: -512 .. 511 quarter samples).
      {4096, 4096, 100, 100, 1024, 1, 2, false, -1984, -512, 1984, 511, 128},
      {4096, 4096, 100, 100, 1024, 1, 2, true, -1984, -512, 1984, 511, 128},
  };
  std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
  for (const W &c : cases) {
    s->picWidth = c.picW, s->picHeight = c.picH, s->mbX = c.mbX, s->mbY = c.mbY;
    s->searchRange = c.range, s->searchRangeQpel = 4 * c.range, s->hpelIterations = c.hpel;
    s->qpelIterations = c.qpel, s->dcEnable = c.dc;
    // The upper limit is one quarter sample short of the full range: 128 samples give -512 to 511.
    s->mvYMin = -4 * c.levelLimitY, s->mvYMax = 4 * c.levelLimitY - 1;
    s->SetSearchWindow();
    SCOPED_TRACE(testing::Message() << c.picW << "x" << c.picH << " mb " << c.mbX << "," << c.mbY);
    EXPECT_EQ(s->windowMin[0], c.minX);
    EXPECT_EQ(s->windowMin[1], c.minY);
    EXPECT_EQ(s->windowMax[0], c.maxX);
    EXPECT_EQ(s->windowMax[1], c.maxY);
  }
  // Steps of the walk are refused beyond the level's vertical range however
  // far the picture reaches.
  s->shape = 0;
  // Position 1600 is macroblock 100 x 16, matching the last case above, whose level limits of -512
  // and 511 are still set in the object. Changing or reordering the last case changes what is
  // tested here.
  s->kernelParams.x = s->kernelParams.y = 1600;
  s->SetReachableRegion();
  struct R {
    int16_t y;
    bool reachable;
  };
  for (const R &r : {R{-512, true}, R{-513, false}, R{511, true}, R{512, false}})
    EXPECT_EQ(s->Reachable(PackMv(0, r.y)), r.reachable) << r.y;
}

// The order of the points matters as much as their values, since the earlier point wins a tie.
TEST(MotionSearchFasterSP, PatternTables) {
  const int square[8][2] = {{0, -4}, {0, 4}, {-4, 0}, {4, 0}, {-4, -4}, {-4, 4}, {4, -4}, {4, 4}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(MX(kFasterSquarePoints[i]), square[i][0]);
    EXPECT_EQ(MY(kFasterSquarePoints[i]), square[i][1]);
  }
  // The first and last entries repeat the sixth and second, so the three points around any
  // direction can be read in sequence without wrapping.
  const int hex[8][2] = {{-8, -4}, {-8, 4}, {0, 8}, {8, 4}, {8, -4}, {0, -8}, {-8, -4}, {-8, 4}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(MX(kHexagonPattern6Pt[i]), hex[i][0]);
    EXPECT_EQ(MY(kHexagonPattern6Pt[i]), hex[i][1]);
  }
  // Indexed by direction + 1: direction -1 at entry 0 gives 5, and direction 6 at entry 7 gives 0.
  const int32_t mod6[8] = {5, 0, 1, 2, 3, 4, 5, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kHexagonDirectionMod6[i], mod6[i]);
  const int32_t first[4] = {0, 4, 6, 8};
  for (int s = 0; s < 4; ++s) EXPECT_EQ(kShapeResultOffset[s], first[s]);
}

// With the vertical restriction the integer result keeps the displaced
// macroblock's 16 rows inside the band; whole-sample-only macroblocks get no
// sub-sample pass and a whole-sample vertical component.
TEST(MotionSearchFasterSP, VerticalRestrictionKeepsTheRowsInTheBand) {
  struct Band {
    const char *name;
    uint8_t limit, integerOnly;
    int sy;  // the content's vertical motion, beyond the band
    int32_t lo, hi;
  };
  // The macroblock covers rows 16 to 31. A band of 14 to 33 allows its top row to be 14 to 18,
  // while 16 to 31 leaves only row 16, so the true motion of 9 rows is out of reach in both.
  const Band bands[] = {
      {"no restriction", 0, 0, 9, 0, 0},
      {"sub-sample band, motion down", 1, 0, 9, 14, 33},
      {"sub-sample band, motion up", 1, 0, -9, 14, 33},
      {"whole-sample band, motion down", 1, 1, 9, 16, 31},
      {"whole-sample band, motion up", 1, 1, -9, 16, 31},
  };
  for (const Band &b : bands) {
    Pictures pics(3, true, 0, b.sy);
    CostTable table(1, false);
    std::unique_ptr<MotionSearchFasterSP> s(new MotionSearchFasterSP());
    FasterSearchMbSetup setup{};
    setup.curPicture = pics.cur.frame.get();
    setup.reference[0] = pics.ref.frame.get();
    setup.mbX = 1, setup.mbY = 1, setup.searchRange = 32, setup.lambda = 1, setup.mvCostTable = table.Middle();
    setup.qpelIterations = 2, setup.hpelIterations = 1, setup.hexIterations = 16;
    setup.verticalLimit = b.limit, setup.integerOnly = b.integerOnly;
    setup.subPelRowMin = setup.fullPelRowMin = b.lo;
    setup.subPelRowMax = setup.fullPelRowMax = b.hi;
    s->InitForMb(setup);
    s->shape = 0;
    // The search is offered the true motion, 36 quarter samples up or down, as its predictor. A
    // limited search has to move away from it even though the content matches there.
    s->mvp[0][0] = s->candidates[0][0] = Mv(0, 4 * b.sy);
    s->numCandidates[0] = 1;
    ASSERT_EQ(s->SetUpPartition(0, 0), 0) << b.name;
    s->bestCost = 0xFFFFFFFFu;
    s->bestMv = 0;
    s->EvaluatePredictors(0, 0);
    s->IntegerSearch(0);
    if (!b.limit) {
      // Without a band the displaced block lies inside the picture and matches exactly, so the
      // predictor must survive the walk.
      EXPECT_EQ(s->bestMv, Mv(0, 4 * b.sy)) << b.name;
      continue;
    }
    // The shift rounds a fractional vector down, which gives the first whole row of the displaced
    // block; the last is 15 rows below.
    const int top = 16 + (PackedMvY(s->bestMv) >> 2);
    EXPECT_GE(top, b.lo) << b.name;
    EXPECT_LE(top + 15, b.hi) << b.name;
    EXPECT_EQ(s->hpelIterations, b.integerOnly ? 0u : 1u) << b.name;
    EXPECT_EQ(s->qpelIterations, b.integerOnly ? 0u : 2u) << b.name;
    if (b.integerOnly) {
      EXPECT_EQ(PackedMvY(s->bestMv) & 3, 0) << b.name;
      // All ones cannot be lower than the result of the walk, so a candidate with a fraction has
      // no way back.
      EXPECT_EQ(s->listCost[0], 0xFFFFFFFFu) << b.name;
    }
  }
}
