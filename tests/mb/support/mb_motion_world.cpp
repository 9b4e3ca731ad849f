/*
 * Builds random pictures of macroblock motion, lays them out as the row arrays a macroblock
 * context expects, and computes reference motion-vector predictions. Randomise fills the picture
 * and must come first; Attach and Mvp then work on one macroblock of it. Mvp asks Neighbour for
 * the motion around a partition, and Neighbour relies on the picture's Locate for the position and
 * on PartitionAt for the partition there. Layout words connect these steps: they are stored with
 * the first partition entry and expanded by PartitionRects.
 */
#include "tests/mb/support/mb_motion_world.h"

#include <algorithm>
#include <cstring>

#include "codec/mb/neighbours.h"

namespace oracle {

std::vector<Rect> PartitionRects(int layout) {
  if (layout == 256 || layout == 259) return {{0, 0, 16, 16}};
  if (layout == 257) return {{0, 0, 8, 16}, {8, 0, 8, 16}};
  if (layout == 258) return {{0, 0, 16, 8}, {0, 8, 16, 8}};
  std::vector<Rect> r;
  for (int k = 0; k < 4; ++k) {
    const int sx = (k & 1) * 8, sy = (k >> 1) * 8;
    // Layouts below 256 hold two bits for each 8x8 quadrant, lowest bits first. Layout 6 splits
    // quadrant 0 into two 8x4 and quadrant 1 into two 4x8 and leaves the others whole, six
    // rectangles in all.
    switch ((layout >> (2 * k)) & 3) {
      case 0: r.push_back({sx, sy, 8, 8}); break;
      case 1: r.push_back({sx, sy, 4, 8}); r.push_back({sx + 4, sy, 4, 8}); break;
      case 2: r.push_back({sx, sy, 8, 4}); r.push_back({sx, sy + 4, 8, 4}); break;
      default:
        for (int j = 0; j < 4; ++j) r.push_back({sx + (j & 1) * 4, sy + (j >> 1) * 4, 4, 4});
    }
  }
  return r;
}

int PartitionAt(int layout, int x, int y) {
  const auto rects = PartitionRects(layout);
  for (size_t i = 0; i < rects.size(); ++i) {
    const Rect &r = rects[i];
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return static_cast<int>(i);
  }
  // Reached for positions outside 0..15, as the rectangles tile the whole macroblock.
  return -1;
}

namespace {
int RandomLayout(twin::Rng &rng) {
  switch (rng.Range(0, 3)) {
    case 0: return 256;
    case 1: return 257;
    case 2: return 258;
    default: return rng.Range(0, 255);
  }
}
}  // namespace

void MotionWorld::Randomise(twin::Rng &rng, bool mbaff, int maxRef) {
  pic.mbaff = mbaff;
  pic.widthMbs = rng.Range(1, 4);
  heightMbs = rng.Range(1, 3);
  // In MBAFF heightMbs counts pair rows, hence the factor 2.
  const int count = pic.widthMbs * heightMbs * (mbaff ? 2 : 1);
  // Clearing the low bit makes an MBAFF slice start on the top macroblock of a pair.
  pic.firstMbAddress = rng.Bit() ? 0 : rng.Range(0, count - 1) & (mbaff ? ~1 : ~0);
  pic.fieldFlag.assign(count, 0);
  if (mbaff) {
    // Both macroblocks of a pair share one field flag.
    for (int p = 0; p < count / 2; ++p) pic.fieldFlag[2 * p] = pic.fieldFlag[2 * p + 1] = rng.Bit();
  }
  info.assign(count, MbInfo{});
  parts.assign(count, {});
  intra.assign(count, 0);
  for (int n = 0; n < count; ++n) {
    MbInfo &m = info[n];
    m.mbAddr = n;
    m.cabacSEInfo.mb_field_decoding_flag = static_cast<uint8_t>(pic.fieldFlag[n]);
    auto &e = parts[n];
    memset(e.data(), 0, sizeof(MbPartEntry) * 16);
    intra[n] = rng.Range(0, 5) == 0;
    // A field macroblock refers to single fields, so its index range doubles: maxRef 1 allows 0..1
    // in frame mode and 0..3 in field mode.
    const int fieldScale = mbaff && pic.fieldFlag[n] ? 2 : 1;
    if (intra[n]) {
      e[0].refIdxL0 = e[0].refIdxL1 = kRefIdxNone;
      e[0].u.map4x4ToPartIdx = kLayoutIntraStored;
      m.cabacSEInfo.numMbPart = 0;
    } else {
      const int layout = RandomLayout(rng);
      const int np = static_cast<int>(PartitionRects(layout).size());
      for (int i = 0; i < np; ++i) {
        const int mode = rng.Range(kPredMode_Pred_L0, kPredMode_BiPred);
        e[i].mbPartPredMode = static_cast<uint8_t>(mode);
        e[i].refIdxL0 = kRefIdxNone;
        e[i].refIdxL1 = kRefIdxNone;
        if (mode != kPredMode_Pred_L1) {
          e[i].refIdxL0 = static_cast<uint8_t>(rng.Range(0, (maxRef + 1) * fieldScale - 1));
          e[i].mvL0[0] = static_cast<int16_t>(rng.Range(-40, 40));
          e[i].mvL0[1] = static_cast<int16_t>(rng.Range(-40, 40));
        }
        if (mode != kPredMode_Pred_L0) {
          e[i].refIdxL1 = static_cast<uint8_t>(rng.Range(0, (maxRef + 1) * fieldScale - 1));
          e[i].mvL1[0] = static_cast<int16_t>(rng.Range(-40, 40));
          e[i].mvL1[1] = static_cast<int16_t>(rng.Range(-40, 40));
        }
        // An odd negative vertical component exercises the halving in Neighbour, where -3 / 2
        // truncates to -1.
        if (rng.Range(0, 9) == 0) e[i].mvL0[1] = static_cast<int16_t>(-3);
      }
      e[0].u.map4x4ToPartIdx = static_cast<uint16_t>(layout);
      m.cabacSEInfo.numMbPart = static_cast<uint8_t>(np);
    }
    // 0 means no MBAFF, 1 a frame macroblock and 2 a field macroblock.
    e[0].fieldFlag = static_cast<uint8_t>(mbaff ? 1 + pic.fieldFlag[n] : 0);
    // Points into this object's parts, so a copied MotionWorld would still refer to the source's
    // entries.
    m.mbParts = e.data();
  }
}

void MotionWorld::Attach(int n, MacroBlockCtx *ctx, MbInfo *current) {
  const int w = pic.widthMbs;
  // Fills the slots that hold no decoded neighbour. Its motion is a recognisable pattern under a
  // valid 16x16 layout, so a wrong read gives odd vectors instead of an empty record.
  MbInfo stale{};
  stale.mbAddr = 0xDEAD;
  stale.cabacSEInfo.numMbPart = 1;
  static MbPartEntry garbage[16];
  memset(garbage, 0x55, sizeof(garbage));
  garbage[0].u.map4x4ToPartIdx = 256;
  stale.mbParts = garbage;
  ctx->PicWidthInMbs = w;
  ctx->CurrMbAddr = n;
  ctx->currMbInfo = current;
  if (!pic.mbaff) {
    const int x = n % w, y = n / w;
    above.assign(w + 1, stale);
    cur.assign(w + 1, stale);
    for (int i = 0; i < w; ++i) {
      // The row above is copied in full, while the current row stops left of the macroblock,
      // matching what has been decoded by then.
      if (y > 0) above[i] = info[(y - 1) * w + i];
      if (i < x) cur[i] = info[y * w + i];
    }
    ctx->mbx = x;
    ctx->mby = y;
    ctx->mbFieldMode = 0;
    SetNeighbourMbPtrs_Frame(pic.firstMbAddress, above.data(), cur.data(), ctx);
  } else {
    const int p = n / 2, px = p % w, py = p / w;
    const bool top = n % 2 == 0;
    above.assign(2 * (w + 1), stale);
    cur.assign(2 * (w + 1), stale);
    for (int i = 0; i < w; ++i) {
      for (int b = 0; b < 2; ++b) {
        if (py > 0) above[2 * i + b] = info[2 * ((py - 1) * w + i) + b];
        // The bottom macroblock of a pair also sees its own top macroblock; the top one sees
        // nothing of its pair.
        if (i < px || (i == px && b == 0 && !top)) cur[2 * i + b] = info[2 * (py * w + i) + b];
      }
    }
    ctx->mbx = px;
    // Both macroblocks of a field pair start on the pair's first row. With two pairs per row, n =
    // 5 is in pair 2, giving mby 3 in frame mode and 2 in field mode.
    ctx->mby = 2 * py + (pic.fieldFlag[n] ? 0 : (n & 1));
    ctx->mbFieldMode = static_cast<uint8_t>(1 + pic.fieldFlag[n]);
    SetNeighbourMbPtrs_Mbaff(pic.firstMbAddress, above.data(), cur.data(), ctx, 2 * px + (top ? 0 : 1));
  }
}

Motion MotionWorld::Neighbour(int curr, const MbPartEntry *own, int layout, int p, int xN, int yN) const {
  Motion m;
  int xW, yW;
  const int addr = pic.Locate(curr, xN, yN, &xW, &yW);
  if (addr < 0) return m;
  const MbPartEntry *e;
  if (addr == curr) {
    const int q = PartitionAt(layout, xW, yW);
    // Partitions are decoded in order, so p itself and later ones count as unavailable.
    if (q < 0 || q >= p) return m;  // not decoded yet
    e = &own[q];
  } else {
    m.avail = true;
    // Intra neighbours are available but keep reference -1 and zero vectors, which Mvp treats
    // differently from a missing neighbour.
    if (intra[addr]) return m;
    e = &parts[addr][PartitionAt(parts[addr][0].u.map4x4ToPartIdx, xW, yW)];
  }
  m.avail = true;
  const int refs[2] = {e->refIdxL0, e->refIdxL1};
  for (int l = 0; l < 2; ++l) {
    if (refs[l] == kRefIdxNone) continue;
    m.ref[l] = refs[l];
    m.mv[l][0] = l == 0 ? e->mvL0[0] : e->mvL1[0];
    m.mv[l][1] = l == 0 ? e->mvL0[1] : e->mvL1[1];
    if (pic.mbaff && addr != curr) {
      const bool curField = pic.fieldFlag[curr], nField = pic.fieldFlag[addr];
      // Converts to the current macroblock's units. A frame neighbour with vertical 6 and
      // reference 1 becomes 3 and 2 for a field macroblock; the other direction doubles the vector
      // and halves the index.
      if (curField && !nField) {
        m.mv[l][1] = m.mv[l][1] / 2;
        m.ref[l] = m.ref[l] * 2;
      } else if (!curField && nField) {
        m.mv[l][1] = m.mv[l][1] * 2;
        m.ref[l] = m.ref[l] / 2;
      }
    }
  }
  return m;
}

void MotionWorld::Mvp(int curr, const MbPartEntry *own, int layout, int p, int predPartWidth, bool directional,
                      int out[2][2]) const {
  const auto rects = PartitionRects(layout);
  const Rect r = rects[p];
  Motion a = Neighbour(curr, own, layout, p, r.x - 1, r.y);
  Motion b = Neighbour(curr, own, layout, p, r.x, r.y - 1);
  Motion c = Neighbour(curr, own, layout, p, r.x + predPartWidth, r.y - 1);
  // The corner above left stands in when the one above right is unavailable. This must precede the
  // next test, which looks at the replaced c.
  if (!c.avail) c = Neighbour(curr, own, layout, p, r.x - 1, r.y - 1);
  // With A alone available, all three become A, so the median below returns A's vector whatever
  // its reference.
  if (!b.avail && !c.avail && a.avail) b = c = a;
  for (int l = 0; l < 2; ++l) {
    const int refIdx = l == 0 ? own[p].refIdxL0 : own[p].refIdxL1;
    // An unused list becomes -1, the value Motion uses for no reference, so the comparisons below
    // work on one scale.
    const int want = refIdx == kRefIdxNone ? -1 : refIdx;
    const Motion *pick = nullptr;
    // Two-part layouts first try one favoured neighbour: left then above right for 8x16, above
    // then left for 16x8. If its reference differs, the general rule below decides.
    if (directional && r.w == 8 && r.h == 16) {
      if (p == 0 && a.ref[l] == want) pick = &a;
      if (p == 1 && c.ref[l] == want) pick = &c;
    } else if (directional && r.w == 16 && r.h == 8) {
      if (p == 0 && b.ref[l] == want) pick = &b;
      if (p == 1 && a.ref[l] == want) pick = &a;
    }
    if (pick == nullptr) {
      // Exactly one neighbour with the wanted reference wins outright. With references 0, 1 and -1
      // and 0 wanted, A's vector is taken; no match or several lead to the median.
      const int matches = (a.ref[l] == want) + (b.ref[l] == want) + (c.ref[l] == want);
      if (matches == 1) pick = a.ref[l] == want ? &a : (b.ref[l] == want ? &b : &c);
    }
    for (int k = 0; k < 2; ++k) {
      if (pick != nullptr) {
        out[l][k] = pick->mv[l][k];
      } else {
        int v[3] = {a.mv[l][k], b.mv[l][k], c.mv[l][k]};
        // The median is taken per component, so the result may mix neighbours. Missing ones count
        // as 0: 4, -2 and 0 give 0.
        std::sort(v, v + 3);
        out[l][k] = v[1];
      }
    }
  }
}

}  // namespace oracle
