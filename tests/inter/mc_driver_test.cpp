// Macroblock motion compensation of the encoder and the decoder against a
// scalar model of the standard's inter prediction: quarter-sample luma,
// eighth-sample chroma, default, explicit and implicit weighted prediction,
// for frame macroblocks, field pictures and field macroblocks of MBAFF
// frames, portable and SSE2 paths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/core/frame.h"
#include "codec/core/status.h"
#include "codec/inter/inter.h"
#include "codec/inter/inter_mb_sse2.h"
#include "codec/inter/mc_layout_c.h"
#include "codec/inter/mc_partitions.h"
#include "codec/mb/mb_context_c.h"
#include "tests/inter/support/test_frame.h"

using namespace intertest;

namespace {

// The numeric values go into the random seeds and the failure messages, so reordering either enum
// changes the macroblocks that are drawn.
enum class Picture { kFrame, kFieldPicture, kMbaff };
enum class Weighting { kDefault, kExplicitP, kExplicitB, kImplicit };

// The current macroblock's records.
struct MbRecords {
  // ctx points at the info block and at mbInfo, which points at motion. A copied MbRecords would
  // still refer to the old object, and its destructor would free info a second time.
  MacroBlockCtx ctx;
  MbPredInfo *info;
  MbInfo mbInfo;
  MbPartEntry motion[16];
  MbRecords() {
    std::memset(&ctx, 0, sizeof(ctx));
    std::memset(&mbInfo, 0, sizeof(mbInfo));
    // Allocated by hand for its 16-byte alignment; the aligned operator delete in the destructor
    // has to match this form.
    info = static_cast<MbPredInfo *>(operator new(sizeof(MbPredInfo), std::align_val_t(16)));
    std::memset(info, 0, sizeof(*info));
    ctx.mbPredInfoPtr = info;
    ctx.currMbInfo = &mbInfo;
    mbInfo.mbParts = motion;
  }
  ~MbRecords() { operator delete(info, std::align_val_t(16)); }
};

// The pictures a macroblock is predicted from and written to. refs and current own them, while
// list holds plain pointers, so the lists are valid only while the Scene lives.
struct Scene {
  Picture kind;
  int W, H;  // luma size of the picture (frame) in samples
  std::vector<std::unique_ptr<TestFrame>> refs;
  std::unique_ptr<TestFrame> current;
  // Entries 0 to 3 of each list are filled by the constructor; the rest stay null, which the
  // missing-reference cases rely on.
  Frame *list[2][kRefPicListSlots];
  int bottomPicture;  // field picture: the current field's parity

  Scene(Picture k, twin::Rng &rng) : kind(k), W(48), H(64), bottomPicture(0) {
    const uint32_t code = k == Picture::kFrame ? kStructure_Encoder
                                               : (k == Picture::kMbaff ? kStructure_Mbaff : kStructure_FieldPictures);
    const int allocH = k == Picture::kFrame ? H : H / 2;
    for (int i = 0; i < 4; i++) {
      refs.emplace_back(new TestFrame(W, allocH, code, k != Picture::kFrame));
      refs.back()->pic->FillRandom(rng);
      Frame *f = refs.back()->frame.get();
      // Gives the counts 10, 16, 14 and 28 for i = 0 to 3. Against the current 17, three
      // references lie before and one after, at unequal distances, so implicit weights vary with
      // the pair.
      f->TopFieldOrderCnt = 2 * i * (i % 2 ? 3 : 1) + 10;
      f->BottomFieldOrderCnt = f->TopFieldOrderCnt + 1;
      f->PicOrderCnt = f->TopFieldOrderCnt;
    }
    current.reset(new TestFrame(W, allocH, code, k != Picture::kFrame));
    current->pic->FillRandom(rng);
    current->frame->TopFieldOrderCnt = 17;
    current->frame->BottomFieldOrderCnt = 18;
    current->frame->PicOrderCnt = 17;
    std::memset(list, 0, sizeof(list));
    if (k == Picture::kFieldPicture) {
      // Field records in field form: list entries alternate parity.
      bottomPicture = rng.Bit();
      current->pic->SetFieldForm(true, bottomPicture);
      // In a field picture PicOrderCnt is the count of the one field in use, so it is replaced
      // here and for the references below; the model takes its implicit weights from it.
      current->frame->PicOrderCnt = bottomPicture ? 18 : 17;
      for (int i = 0; i < 4; i++) {
        const bool bottom = (i & 1) != 0;
        refs[i]->pic->SetFieldForm(true, bottom);
        refs[i]->frame->PicOrderCnt = bottom ? refs[i]->frame->BottomFieldOrderCnt : refs[i]->frame->TopFieldOrderCnt;
      }
    }
    // List 0 is refs 0, 1, 2, 3 and list 1 is refs 3, 0, 1, 2. Index 0 of list 1 is thus the later
    // picture, and some pairs name one frame twice, as list-0 index 0 with list-1 index 1 does.
    for (int l = 0; l < 2; l++)
      for (int i = 0; i < 4; i++) list[l][i] = refs[(i + 3 * l) % 4]->frame.get();
  }
};

// The reference that list part (list, refIdx) of a macroblock reads, and
// its parity.
struct ModelRef {
  const Frame *frame;
  RefView view;
  bool bottom;
};

ModelRef RefOf(const Scene &s, const MacroBlockCtx &ctx, int list, int refIdx) {
  ModelRef r;
  if (ctx.mbFieldMode == 2) {
    // Each list entry stands for two fields here: the index without its low bit selects the frame,
    // and an odd index means the field of the other parity. Index 3 in a bottom macroblock is the
    // top field of entry 1.
    r.frame = s.list[list][refIdx >> 1];
    r.bottom = ((refIdx & 1) != 0) != (ctx.bottom_field_flag != 0);
    r.view = FieldView(&r.frame->pixels, r.bottom);
  } else {
    r.frame = s.list[list][refIdx];
    r.bottom = r.frame->pixels.isBottomField != 0;
    r.view = s.kind == Picture::kFieldPicture ? FieldView(&r.frame->pixels, r.bottom) : FrameView(&r.frame->pixels);
  }
  return r;
}

int FieldPocOf(const Frame *f, bool bottom) { return bottom ? f->BottomFieldOrderCnt : f->TopFieldOrderCnt; }

// Expected 16x16 luma and 8 rows of 16 chroma bytes of the macroblock.
void ModelMacroblock(const Scene &s, const MacroBlockCtx &ctx, uint8_t *luma, uint8_t *chroma) {
  const MbPredInfo &info = *ctx.mbPredInfoPtr;
  const PredWeightTables &t = info.predWeightTables;
  // The layout word kept in partition entry 0 selects a table row with each partition's first 4x4
  // block and size. It is not range-checked, so the model may be called with legal layouts only.
  const PartitionLayoutRecord &row = PartitionLayoutTable[info.interMbParts.uu[0].u.map4x4ToPartIdx];
  const bool mbaffField = ctx.mbFieldMode == 2;
  // For a field macroblock ctx.mby is the even frame row of its pair, and half of it counts rows
  // within the field. With mby 2 the macroblock starts at field row 16.
  const int mby = mbaffField ? ctx.mby >> 1 : ctx.mby;
  const bool fieldMb = mbaffField || s.kind == Picture::kFieldPicture;
  const bool currentBottom = ctx.bottom_field_flag != 0;
  for (uint32_t i = 0; i < info.numMbPart; i++) {
    const int b = row.firstBlockOfPart[i];
    const int bx = kBlockScanX[b], by = kBlockScanY[b], w = row.partSize[i][0], h = row.partSize[i][1];
    const MbPartEntry &e = info.interMbParts.uu[i];
    const int mode = e.mbPartPredMode;
    const bool bi = mode == kPredMode_BiPred;
    // A single-list partition uses slot 0 alone, whichever list it is; a bi-predicted one has list
    // 0 in slot 0 and list 1 in slot 1.
    const int lists[2] = {mode == kPredMode_Pred_L1 ? 1 : 0, 1};
    ModelRef refs[2];
    int mv[2][2], cmvy[2], refIdx[2];
    for (int k = 0; k < (bi ? 2 : 1); k++) {
      const int l = lists[k];
      refIdx[k] = l ? e.refIdxL1 : e.refIdxL0;
      refs[k] = RefOf(s, ctx, l, refIdx[k]);
      const int16_t *m = l ? ctx.currMbInfo->mbParts[i].mvL1 : ctx.currMbInfo->mbParts[i].mvL0;
      mv[k][0] = m[0];
      mv[k][1] = m[1];
      cmvy[k] = m[1];
      // Between fields of unlike parity the chroma rows are offset by a quarter of a chroma row,
      // so the vertical vector shifts by 2 eighths, for chroma only. When a top field reads a
      // bottom one, a vertical 1 becomes -1: one row up, at fraction 7.
      if (fieldMb && !currentBottom && refs[k].bottom) cmvy[k] -= 2;
      if (fieldMb && currentBottom && !refs[k].bottom) cmvy[k] += 2;
    }
    // Weights of the partition, per component.
    const int idc = t.weighted_bipred_idc;
    // Single-list partitions take explicit weights only; with weighted_bipred_idc 2 they pass
    // through combine unchanged.
    const bool explicitSingle = !bi && (t.weighted_pred_flag || idc == 1);
    // Explicit weights are stored by frame, so the two fields of a frame share an entry: field
    // index 5 reads entry 2.
    int wIdx[2] = {mbaffField ? refIdx[0] >> 1 : refIdx[0], bi ? (mbaffField ? refIdx[1] >> 1 : refIdx[1]) : 0};
    int implicitW0 = 32, implicitW1 = 32;
    if (bi && idc == 2) {
      int cur, p0, p1;
      // A field macroblock weighs by the counts of the fields it uses; otherwise PicOrderCnt
      // stands for the whole picture, be it a frame or a field.
      if (mbaffField) {
        cur = FieldPocOf(s.current->frame.get(), currentBottom);
        p0 = FieldPocOf(refs[0].frame, refs[0].bottom);
        p1 = FieldPocOf(refs[1].frame, refs[1].bottom);
      } else {
        cur = s.current->frame->PicOrderCnt;
        p0 = refs[0].frame->PicOrderCnt;
        p1 = refs[1].frame->PicOrderCnt;
      }
      ImplicitBiPredWeights(cur, p0, p1, 0, &implicitW0, &implicitW1);
    }
    auto combine = [&](int comp, int p0, int p1) {
      const int logWD = comp == 0 ? t.luma_log2_weight_denom : t.chroma_log2_weight_denom;
      if (!bi) {
        if (!explicitSingle) return p0;
        const bool l1 = mode == kPredMode_Pred_L1;
        const int wt = l1 ? t.weightL1[wIdx[0]][comp] : t.weightL0[wIdx[0]][comp];
        const int o = l1 ? t.offsetL1[wIdx[0]][comp] : t.offsetL0[wIdx[0]][comp];
        // The rounding term starts at logWD 1, since at 0 its shift count would be negative. With
        // logWD 2, weight 3 and offset 5, a sample of 10 gives (32 >> 2) + 5 = 13.
        return logWD >= 1 ? Clip255(((p0 * wt + (1 << (logWD - 1))) >> logWD) + o) : Clip255(p0 * wt + o);
      }
      if (idc == 0) return (p0 + p1 + 1) >> 1;
      // The implicit weights add up to 64, hence the shift by 6. With weights 40 and 24, samples
      // 100 and 200 give 8832 >> 6 = 138.
      if (idc == 2) return Clip255((p0 * implicitW0 + p1 * implicitW1 + 32) >> 6);
      const int w0 = t.weightL0[wIdx[0]][comp], w1 = t.weightL1[wIdx[1]][comp];
      // The offsets are averaged with halves rounded up, so 3 and 4 give 4, and added after the
      // shift. That shift is one larger than for a single list because two weighted samples are
      // summed.
      const int o = (t.offsetL0[wIdx[0]][comp] + t.offsetL1[wIdx[1]][comp] + 1) >> 1;
      return Clip255(((p0 * w0 + p1 * w1 + (1 << logWD)) >> (logWD + 1)) + o);
    };
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // p[1] stays 0 for a single list. The arithmetic shift and the mask below split a negative
        // vector into a floor and a positive fraction: -6 becomes -2 whole samples and fraction 2,
        // that is -1.5.
        int p[2] = {0, 0};
        for (int k = 0; k < (bi ? 2 : 1); k++)
          p[k] = ModelLumaSample(refs[k].view, 16 * ctx.mbx + bx + x + (mv[k][0] >> 2),
                                 16 * mby + by + y + (mv[k][1] >> 2), mv[k][0] & 3, mv[k][1] & 3);
        luma[16 * (by + y) + bx + x] = static_cast<uint8_t>(combine(0, p[0], p[1]));
      }
    // Chroma has half the rows and holds its two components in alternate bytes, so a row is still
    // w bytes long; x & 1 picks the component and x / 2 its column. The luma vector is reused
    // unscaled, read as eighths instead of quarters.
    for (int y = 0; y < h / 2; y++)
      for (int x = 0; x < w; x++) {
        int p[2] = {0, 0};
        for (int k = 0; k < (bi ? 2 : 1); k++)
          p[k] = ModelChromaSample(refs[k].view, x & 1, 8 * ctx.mbx + bx / 2 + x / 2 + (mv[k][0] >> 3),
                                   8 * mby + by / 2 + y + (cmvy[k] >> 3), mv[k][0] & 7, cmvy[k] & 7);
        chroma[16 * (by / 2 + y) + bx + x] = static_cast<uint8_t>(combine(1 + (x & 1), p[0], p[1]));
      }
  }
}

// A random inter macroblock of the scene: layout, modes, indices, vectors
// (some far outside the picture) and weights.
void RandomMacroblock(twin::Rng &rng, const Scene &s, Weighting weighting, MbRecords *m) {
  MacroBlockCtx &ctx = m->ctx;
  MbPredInfo &info = *m->info;
  // The context keeps pointers to the scene's own lists, so a later change to scene.list also
  // affects macroblocks already set up.
  ctx.refPicList0 = const_cast<Frame **>(s.list[0]);
  ctx.refPicList1 = const_cast<Frame **>(s.list[1]);
  ctx.currPic = s.current->frame.get();
  const int mbCols = s.W / 16;
  ctx.mbx = rng.Range(0, mbCols - 1);
  if (s.kind == Picture::kMbaff) {
    // MBAFF scenes draw field macroblocks only. mby is the even row of the pair, 0 or 2, and the
    // bottom flag says which field of the pair is filled.
    ctx.mbFieldMode = 2;
    ctx.mby = 2 * rng.Range(0, s.H / 32 - 1);
    ctx.bottom_field_flag = static_cast<uint8_t>(rng.Bit());
  } else if (s.kind == Picture::kFieldPicture) {
    ctx.field_pic_flag = 1;
    ctx.bottom_field_flag = static_cast<uint8_t>(s.bottomPicture);
    // Rows are counted within the field: 64 frame rows make 32 field rows, so mby is 0 or 1.
    ctx.mby = rng.Range(0, s.H / 32 - 1);
  } else {
    ctx.mby = rng.Range(0, s.H / 16 - 1);
  }
  // Three fixed layouts and one drawn from 0 to 255 are equally likely. The partition count then
  // comes from the table, where 255 ends a row with fewer than 16 partitions.
  const uint16_t layouts[] = {kLayout16x16, kLayout8x16, kLayout16x8, static_cast<uint16_t>(rng.Range(0, 255))};
  const uint16_t layout = layouts[rng.Range(0, 3)];
  const PartitionLayoutRecord &row = PartitionLayoutTable[layout];
  uint32_t n = 0;
  while (n < 16 && row.firstBlockOfPart[n] != 255) n++;
  info.numMbPart = n;
  // Four frames in a list offer eight fields to a field macroblock, so its indices go up to 7.
  const int maxRef = s.kind == Picture::kMbaff ? 7 : 3;
  const bool pSlice = weighting == Weighting::kExplicitP;
  for (uint32_t i = 0; i < n; i++) {
    MbPartEntry &e = info.interMbParts.uu[i];
    e.mbPartPredMode = static_cast<uint8_t>(pSlice ? kPredMode_Pred_L0 : rng.Range(4, 6));
    e.refIdxL0 = static_cast<uint8_t>(rng.Range(0, maxRef));
    e.refIdxL1 = static_cast<uint8_t>(rng.Range(0, maxRef));
    for (int k = 0; k < 2; k++) {
      // In quarter samples, 600 is 150 samples, far past the 48x64 picture, and 40 is 10 samples,
      // so both clamped and inner positions occur.
      const int range = rng.Bit() ? 600 : 40;
      m->motion[i].mvL0[k] = static_cast<int16_t>(rng.Range(-range, range));
      m->motion[i].mvL1[k] = static_cast<int16_t>(rng.Range(-range, range));
    }
  }
  info.interMbParts.uu[0].u.map4x4ToPartIdx = layout;
  PredWeightTables &t = info.predWeightTables;
  std::memset(&t, 0, sizeof(t));
  if (weighting == Weighting::kDefault) return;
  // Implicit weights total 64, which fits a denominator of 5: the bi-predictive shift is then 5 +
  // 1 = 6.
  const int lumaLogWD = weighting == Weighting::kImplicit ? 5 : rng.Range(0, 7);
  const int chromaLogWD = weighting == Weighting::kImplicit ? 5 : rng.Range(0, 7);
  SetWeightDenominators(t, lumaLogWD, chromaLogWD);
  t.weighted_pred_flag = weighting == Weighting::kExplicitP;
  t.weighted_bipred_idc = weighting == Weighting::kExplicitB ? 1 : (weighting == Weighting::kImplicit ? 2 : 0);
  for (int i = 0; i < 32; i++)
    for (int c = 0; c < 3; c++) {
      // In the implicit case the per-list weights stay 0; the pair tables below are filled from
      // the order counts instead.
      if (weighting == Weighting::kImplicit) continue;
      t.weightL0[i][c] = rng.Range(-128, 127);
      t.weightL1[i][c] = rng.Range(-128, 127);
      t.offsetL0[i][c] = rng.Range(-128, 127);
      t.offsetL1[i][c] = rng.Range(-128, 127);
      // Entries whose flag was 0 hold the default weight and no offset;
      // a pair of them (or offsets averaging to 0) predicts unweighted.
      const int logWD = c == 0 ? lumaLogWD : chromaLogWD;
      // 1 << logWD is a factor of one, 8 for logWD 3. An offset that negates the other list's
      // offset of the same index makes the average (o - o + 1) >> 1 = 0.
      if (rng.Range(0, 2) == 0) {
        t.weightL0[i][c] = 1 << logWD;
        t.offsetL0[i][c] = rng.Bit() ? 0 : -t.offsetL1[i][c];
      }
      if (rng.Range(0, 2) == 0) {
        t.weightL1[i][c] = 1 << logWD;
        t.offsetL1[i][c] = rng.Bit() ? 0 : -t.offsetL0[i][c];
      }
    }
  // The slice set-up's pair tables, from the lists as they stand.
  for (int i0 = 0; i0 < 32; i0++)
    for (int i1 = 0; i1 < 32; i1++)
      for (int c = 0; c < 3; c++) {
        int w0 = t.weightL0[i0][c], w1 = t.weightL1[i1][c];
        if (weighting == Weighting::kImplicit) {
          // Only four entries of a list hold a picture, so a higher index borrows entry 0 and no
          // null is read. The counts used are those of whole pictures, so these weights do not
          // suit MBAFF field macroblocks.
          const Frame *f0 = s.list[0][i0 < 4 ? i0 : 0], *f1 = s.list[1][i1 < 4 ? i1 : 0];
          ImplicitBiPredWeights(s.current->frame->PicOrderCnt, f0->PicOrderCnt, f1->PicOrderCnt, 0, &w0, &w1);
        }
        // The list-0 index counts in steps of 32: pair (2, 3) is entry 67.
        t.w0[i0 * 32 + i1][c] = w0;
        t.w1[i0 * 32 + i1][c] = w1;
      }
}

::testing::AssertionResult SameMacroblock(const uint8_t *luma, int lumaPitch, const uint8_t *chroma, int chromaPitch,
                                          const uint8_t *wantLuma, const uint8_t *wantChroma) {
  // Stops at the first differing sample and reports its position. The expected buffers have a
  // fixed pitch of 16; the given pitches belong to the tested samples, which may therefore lie
  // inside a picture.
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      if (luma[y * lumaPitch + x] != wantLuma[16 * y + x])
        return ::testing::AssertionFailure() << "luma (" << x << ", " << y << "): " << int(luma[y * lumaPitch + x])
                                             << " != " << int(wantLuma[16 * y + x]);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++)
      if (chroma[y * chromaPitch + x] != wantChroma[16 * y + x])
        return ::testing::AssertionFailure() << "chroma (" << x << ", " << y
                                             << "): " << int(chroma[y * chromaPitch + x])
                                             << " != " << int(wantChroma[16 * y + x]);
  return ::testing::AssertionSuccess();
}

struct DriverCase {
  Picture picture;
  Weighting weighting;
};

const DriverCase kDriverCases[] = {
    {Picture::kFrame, Weighting::kDefault},        {Picture::kFrame, Weighting::kExplicitP},
    {Picture::kFrame, Weighting::kExplicitB},      {Picture::kFrame, Weighting::kImplicit},
    {Picture::kFieldPicture, Weighting::kDefault}, {Picture::kFieldPicture, Weighting::kExplicitP},
    {Picture::kFieldPicture, Weighting::kExplicitB},
    {Picture::kFieldPicture, Weighting::kImplicit}, {Picture::kMbaff, Weighting::kDefault},
    {Picture::kMbaff, Weighting::kExplicitB},      {Picture::kMbaff, Weighting::kImplicit},
};

}  // namespace

// The decoder's reconstruction writes the model's prediction (plus the
// residual) into the macroblock's place: frame rows, the rows of a field
// picture, or the field rows of an MBAFF pair.
TEST(MacroblockMc, DecoderReconstructionEqualsTheModel) {
  for (const DriverCase &c : kDriverCases)
    for (int level = 0; level < 2; level++) {
      twin::SimdLevelScope simd(level);
      // Picture, weighting and level all enter the seed, so each combination draws its own
      // repeatable sequence.
      twin::Rng rng(1000 + static_cast<int>(c.picture) * 10 + static_cast<int>(c.weighting) + 100 * level);
      Scene scene(c.picture, rng);
      for (int iteration = 0; iteration < 60; iteration++) {
        MbRecords m;
        RandomMacroblock(rng, scene, c.weighting, &m);
        alignas(16) uint8_t wantLuma[256], wantChroma[128];
        ModelMacroblock(scene, m.ctx, wantLuma, wantChroma);
        // 256 luma residuals are followed by 128 for chroma. They are drawn even when unused, and
        // values up to 300 either way can push a sample past 0 or 255.
        alignas(16) int16_t residual[384];
        const bool withResidual = rng.Bit();
        for (int16_t &v : residual) v = static_cast<int16_t>(rng.Range(-300, 300));
        if (withResidual) {
          for (int i = 0; i < 256; i++) wantLuma[i] = static_cast<uint8_t>(Clip255(wantLuma[i] + residual[i]));
          for (int i = 0; i < 128; i++)
            wantChroma[i] = static_cast<uint8_t>(Clip255(wantChroma[i] + residual[256 + i]));
        }
        const bool field = c.picture != Picture::kFrame;
        const int status = field ? ReconstructInterMacroBlock_Field(&m.ctx, withResidual ? residual : nullptr,
                                                                    withResidual ? residual + 256 : nullptr)
                                 : ReconstructInterMacroBlock_Frame(&m.ctx, withResidual ? residual : nullptr,
                                                                    withResidual ? residual + 256 : nullptr);
        ASSERT_EQ(status, 0);
        const FramePixels &fp = scene.current->frame->pixels;
        const int R = static_cast<int>(fp.yRowBytes);
        // In MBAFF mby is a frame row as well, so this is also the first row of the pair. Luma and
        // chroma share the row size R.
        const uint8_t *luma = fp.yOrigin + 16 * m.ctx.mby * R + 16 * m.ctx.mbx;
        const uint8_t *chroma = fp.uvOrigin + 8 * m.ctx.mby * R + 16 * m.ctx.mbx;
        int pitch = R;
        if (c.picture == Picture::kFieldPicture) {
          // mby counts field rows here, so one step covers 32 frame rows. Macroblock row 1 of a
          // bottom field starts at frame row 32 + 1 = 33 and, with the doubled pitch, fills every
          // second row.
          luma = fp.yOrigin + 32 * m.ctx.mby * R + 16 * m.ctx.mbx;
          chroma = fp.uvOrigin + 16 * m.ctx.mby * R + 16 * m.ctx.mbx;
        }
        if (field) {
          if (m.ctx.bottom_field_flag) {
            luma += R;
            chroma += R;
          }
          pitch = 2 * R;
        }
        ASSERT_TRUE(SameMacroblock(luma, pitch, chroma, pitch, wantLuma, wantChroma))
            << "picture " << static_cast<int>(c.picture) << " weighting " << static_cast<int>(c.weighting)
            << " level " << level << " iteration " << iteration << " mb " << m.ctx.mbx << "," << m.ctx.mby;
        // The SSE2 inter-macroblock routine serves every macroblock, with
        // its weights, and must write the same samples.
        {
          uint8_t *lumaOut = const_cast<uint8_t *>(luma), *chromaOut = const_cast<uint8_t *>(chroma);
          // Clearing the macroblock first, at the same pitch, keeps the first routine's samples
          // from passing for those of the second.
          for (int y = 0; y < 16; y++) std::memset(lumaOut + y * pitch, 0, 16);
          for (int y = 0; y < 8; y++) std::memset(chromaOut + y * pitch, 0, 16);
          if (field)
            ReconstructInterMacroBlock_Field_SSE2(&m.ctx, withResidual ? residual : nullptr,
                                                  withResidual ? residual + 256 : nullptr);
          else
            ASSERT_EQ(ReconstructInterMacroBlock_Frame_SSE2(&m.ctx, withResidual ? residual : nullptr,
                                                            withResidual ? residual + 256 : nullptr),
                      0);
          ASSERT_TRUE(SameMacroblock(luma, pitch, chroma, pitch, wantLuma, wantChroma))
              << "fast path, picture " << static_cast<int>(c.picture) << " iteration " << iteration;
        }
      }
    }
}

// The encoder's portable driver, and its SSE2 twin from the separate planes
// when no weighting is asked for.
TEST(MacroblockMc, EncoderPredictionEqualsTheModel) {
  for (Weighting weighting : {Weighting::kDefault, Weighting::kExplicitP, Weighting::kExplicitB, Weighting::kImplicit})
    for (int form = 0; form < 3; form++) {
      // Forms 0 and 1 are MotionCompMacroblock at SIMD levels 0 and 1; form 2 is the SSE2 entry
      // point, compared for default prediction only.
      if (form == 2 && weighting != Weighting::kDefault) continue;
      twin::SimdLevelScope simd(form == 1 ? 1 : 0);
      twin::Rng rng(500 + static_cast<int>(weighting) * 3 + form);
      Scene scene(Picture::kFrame, rng);
      for (int iteration = 0; iteration < 80; iteration++) {
        MbRecords m;
        RandomMacroblock(rng, scene, weighting, &m);
        alignas(16) uint8_t wantLuma[256], wantChroma[128], luma[256], chroma[128];
        ModelMacroblock(scene, m.ctx, wantLuma, wantChroma);
        const MbPredDest dest = {luma, 16, chroma, 16};
        ASSERT_EQ(form == 2 ? MotionCompMacroblock_SSE2(&m.ctx, &dest) : MotionCompMacroblock(&m.ctx, &dest), 0);
        ASSERT_TRUE(SameMacroblock(luma, 16, chroma, 16, wantLuma, wantChroma))
            << "weighting " << static_cast<int>(weighting) << " form " << form << " iteration " << iteration;
      }
    }
}

// The encoder's prediction wrappers on pitch-16 buffers, both SIMD levels:
// prediction alone or with each residual added and clipped, and the sum of
// squares of the residual against the macroblock's own place in the
// current picture.
TEST(MacroblockMc, EncoderWrappersEqualTheModel) {
  for (int level = 0; level < 2; level++) {
    twin::SimdLevelScope simd(level);
    twin::Rng rng(6202 + level);
    Scene scene(Picture::kFrame, rng);
    const FramePixels &fp = scene.current->frame->pixels;
    const int R = static_cast<int>(fp.yRowBytes);
    for (int iteration = 0; iteration < 40; iteration++) {
      MbRecords m;
      RandomMacroblock(rng, scene, Weighting::kDefault, &m);
      alignas(16) uint8_t want[384], luma[256], chroma[128];
      ModelMacroblock(scene, m.ctx, want, want + 256);
      alignas(16) int16_t residual[384];
      // Residuals that reach both clipping ends.
      for (int16_t &v : residual) v = static_cast<int16_t>(rng.Range(-300, 300));
      // Four iterations cover the combinations of the two residuals. A null pointer stands for an
      // absent one, and its component must come out as the bare prediction.
      const int parts = iteration % 4;  // bit 0: luma residual, bit 1: chroma residual
      ASSERT_EQ(MotionCompMbAndAddResidual(&m.ctx, parts & 1 ? residual : nullptr,
                                           parts & 2 ? residual + 256 : nullptr, luma, chroma),
                0);
      for (int i = 0; i < 384; i++) {
        const bool added = i < 256 ? (parts & 1) != 0 : (parts & 2) != 0;
        const int got = i < 256 ? luma[i] : chroma[i - 256];
        ASSERT_EQ(got, added ? Clip255(want[i] + residual[i]) : want[i])
            << "level " << level << " iteration " << iteration << " sample " << i;
      }
      const uint8_t *srcLuma = fp.yOrigin + 16 * m.ctx.mby * R + 16 * m.ctx.mbx;
      const uint8_t *srcChroma = fp.uvOrigin + 8 * m.ctx.mby * R + 16 * m.ctx.mbx;
      // The current picture still holds the Scene's random samples, since the call above wrote to
      // local buffers. The sum covers 256 luma and 128 chroma bytes.
      int64_t ssd = 0;
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
          const int d = srcLuma[y * R + x] - want[16 * y + x];
          ssd += d * d;
        }
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
          const int d = srcChroma[y * R + x] - want[256 + 16 * y + x];
          ssd += d * d;
        }
      ASSERT_EQ(MotionCompMbAtOwnPositionAndGetSsd(&m.ctx), ssd) << "level " << level << " iteration " << iteration;
    }
    // A prediction equal to the source has no energy; a missing reference or
    // picture gives -1.
    MbRecords m;
    RandomMacroblock(rng, scene, Weighting::kDefault, &m);
    m.info->numMbPart = 1;
    m.info->interMbParts.uu[0].u.map4x4ToPartIdx = kLayout16x16;
    m.info->interMbParts.uu[0].mbPartPredMode = kPredMode_Pred_L0;
    m.info->interMbParts.uu[0].refIdxL0 = 0;
    m.motion[0].mvL0[0] = m.motion[0].mvL0[1] = 0;
    // The current picture becomes its own reference: with one list and a zero vector, prediction
    // and source are the same samples. The scene is rebuilt for the next level, so the change goes
    // no further.
    scene.list[0][0] = scene.current->frame.get();
    EXPECT_EQ(MotionCompMbAtOwnPositionAndGetSsd(&m.ctx), 0);
    m.info->interMbParts.uu[0].refIdxL0 = 9;
    EXPECT_EQ(MotionCompMbAtOwnPositionAndGetSsd(&m.ctx), -1);
    // The valid index is put back so that the null picture alone causes the failure.
    m.info->interMbParts.uu[0].refIdxL0 = 0;
    m.ctx.currPic = nullptr;
    EXPECT_EQ(MotionCompMbAtOwnPositionAndGetSsd(&m.ctx), -1);
  }
}

TEST(MacroblockMc, MissingReferencesAreReportedNotRead) {
  twin::Rng rng(3);
  Scene scene(Picture::kFrame, rng);
  MbRecords m;
  RandomMacroblock(rng, scene, Weighting::kDefault, &m);
  m.info->interMbParts.uu[0].mbPartPredMode = kPredMode_Pred_L0;
  m.info->interMbParts.uu[0].refIdxL0 = 9;  // no picture in that slot
  alignas(16) uint8_t luma[256], chroma[128];
  const MbPredDest dest = {luma, 16, chroma, 16};
  EXPECT_EQ(MotionCompMacroblock(&m.ctx, &dest), kErrBadStream);
  m.info->interMbParts.uu[0].refIdxL0 = 200;
  EXPECT_EQ(MotionCompMacroblock_SSE2(&m.ctx, &dest), kErrBadStream);
  m.info->interMbParts.uu[0].refIdxL0 = 0;
  // Reference index 0 is valid again, so the error now comes from the layout word.
  m.info->interMbParts.uu[0].u.map4x4ToPartIdx = 300;
  EXPECT_EQ(MotionCompMacroblock(&m.ctx, &dest), kErrBadStream);
  // With zero partitions there is nothing to predict, so the bad layout word, still in place, is
  // no error.
  m.info->numMbPart = 0;
  EXPECT_EQ(MotionCompMacroblock(&m.ctx, &dest), 0);
  // A macroblock outside the current picture is refused, not written.
  m.ctx.mbx = 3;
  // The 48x64 picture has macroblock columns 0 to 2 and rows 0 to 3, so column 3 here and row 4
  // below are the first ones outside.
  EXPECT_EQ(ReconstructInterMacroBlock_Frame(&m.ctx, nullptr, nullptr), kErrBadStream);
  m.ctx.mbx = 0;
  m.ctx.mby = 4;
  EXPECT_EQ(ReconstructInterMacroBlock_Frame(&m.ctx, nullptr, nullptr), kErrBadStream);
  // Row 3 is legal for a frame macroblock, but 16 rows taken from frame row 48 at every second row
  // would run past row 63.
  m.ctx.mby = 3;
  EXPECT_EQ(ReconstructInterMacroBlock_Field(&m.ctx, nullptr, nullptr), kErrBadStream);
  // Column 0 and row 3 are legal in a frame, so only the null picture is left to fail, with a
  // status of its own.
  m.ctx.currPic = nullptr;
  EXPECT_EQ(ReconstructInterMacroBlock_Frame(&m.ctx, nullptr, nullptr), kErrMissingRecord);
}

// The extended form for skipped and direct macroblocks: the same bytes as
// the plain SSE2 form, the caller's 16x16 luma kept when it says so, and
// the two lists' predictions left in its scratch in macroblock layout.
TEST(MacroblockMc, ExtendedFormForSkippedAndDirectMacroblocks) {
  twin::Rng rng(808);
  Scene scene(Picture::kFrame, rng);
  const uint16_t layouts[] = {kLayout16x16, kLayoutDirect8x8, kLayoutDirect4x4};
  for (int iteration = 0; iteration < 90; iteration++) {
    MbRecords m;
    RandomMacroblock(rng, scene, Weighting::kDefault, &m);
    const uint16_t layout = layouts[iteration % 3];
    // The layout changes with each iteration and the mode with every third, so nine iterations
    // cover the pairs and 90 cover them ten times.
    const int mode = 4 + (iteration / 3) % 3;
    const uint32_t n = layout == kLayout16x16 ? 1 : (layout == kLayoutDirect8x8 ? 4 : 16);
    m.info->numMbPart = n;
    for (uint32_t i = 0; i < n; i++) m.info->interMbParts.uu[i].mbPartPredMode = static_cast<uint8_t>(mode);
    m.info->interMbParts.uu[0].u.map4x4ToPartIdx = layout;
    alignas(16) uint8_t wantLuma[256], wantChroma[128], luma[256], chroma[128], plainLuma[256], plainChroma[128];
    alignas(16) uint8_t scratch[512];
    ModelMacroblock(scene, m.ctx, wantLuma, wantChroma);
    const MbPredDest plain = {plainLuma, 16, plainChroma, 16};
    ASSERT_EQ(MotionCompMacroblock_SSE2(&m.ctx, &plain), 0);
    ASSERT_TRUE(SameMacroblock(plainLuma, 16, plainChroma, 16, wantLuma, wantChroma));
    const MbPredDest dest = {luma, 16, chroma, 16};
    // The pattern shows whether the scratch was written: it must stay intact unless the macroblock
    // is bi-predicted in 16x16 or 8x8 partitions.
    std::memset(scratch, 0x5C, sizeof(scratch));
    ASSERT_EQ(MotionCompMacroblockEx_SSE2(&m.ctx, &dest, 0, scratch), 0);
    ASSERT_TRUE(SameMacroblock(luma, 16, chroma, 16, wantLuma, wantChroma)) << "layout " << layout << " mode " << mode;
    if (mode == kPredMode_BiPred && layout != kLayoutDirect4x4) {
      // The scratch holds each list's prediction alone.
      for (int list = 0; list < 2; list++) {
        // The modes are switched to one list at a time so that the model yields that list's share,
        // which default weighting leaves unscaled. BiPred has to be restored before the next
        // driver call, which reads the same records.
        for (uint32_t i = 0; i < n; i++)
          m.info->interMbParts.uu[i].mbPartPredMode = static_cast<uint8_t>(list ? kPredMode_Pred_L1 : kPredMode_Pred_L0);
        alignas(16) uint8_t listLuma[256], listChroma[128];
        ModelMacroblock(scene, m.ctx, listLuma, listChroma);
        EXPECT_TRUE(twin::SameBytes(scratch + 256 * list, listLuma, 256)) << "list " << list;
        for (uint32_t i = 0; i < n; i++) m.info->interMbParts.uu[i].mbPartPredMode = kPredMode_BiPred;
      }
    } else {
      for (uint8_t b : scratch) ASSERT_EQ(b, 0x5C);
    }
    // A ready 16x16 luma prediction of a single-list macroblock is kept.
    std::memset(luma, 0x33, sizeof(luma));
    // The argument 1 asks for the luma already in the buffer to be kept. That holds only for a
    // single-list 16x16 partition; in the other cases luma is predicted over the fill.
    ASSERT_EQ(MotionCompMacroblockEx_SSE2(&m.ctx, &dest, 1, scratch), 0);
    const bool keeps = layout == kLayout16x16 && mode != kPredMode_BiPred;
    for (int i = 0; i < 256; i++) ASSERT_EQ(luma[i], keeps ? 0x33 : wantLuma[i]) << i;
    ASSERT_TRUE(twin::SameBytes(chroma, wantChroma, 128));
  }
}

// Field macroblocks of MBAFF frames: a vector far below the field reads the
// field's own last rows (the block is clamped to the field, not the frame),
// and implicit bi-prediction weighs the two reference fields by the field
// order counts of the current and the referenced fields.
TEST(MacroblockMc, MbaffFieldMacroblockClampAndImplicitWeights) {
  twin::Rng rng(4711);
  Scene scene(Picture::kMbaff, rng);
  // Field counts: current top 4; list-0 index 1 is the bottom field (1) of
  // a frame, list-1 index 1 the bottom field (9) of another. The frame
  // counts (0 and 8) give 32 / 32, the field counts 40 / 24.
  Frame *f0 = scene.list[0][0], *f1 = scene.list[1][0];
  // The counts must be set before RandomMacroblock runs, because it builds the pair tables from
  // PicOrderCnt.
  f0->TopFieldOrderCnt = f0->PicOrderCnt = 0;
  f0->BottomFieldOrderCnt = 1;
  f1->TopFieldOrderCnt = f1->PicOrderCnt = 8;
  f1->BottomFieldOrderCnt = 9;
  scene.current->frame->TopFieldOrderCnt = scene.current->frame->PicOrderCnt = 4;
  scene.current->frame->BottomFieldOrderCnt = 5;
  for (int farBelow = 0; farBelow < 2; farBelow++) {
    MbRecords m;
    RandomMacroblock(rng, scene, Weighting::kImplicit, &m);
    m.ctx.mbx = 1;
    m.ctx.mby = 2;
    m.ctx.bottom_field_flag = 0;
    m.info->numMbPart = 1;
    MbPartEntry &e = m.info->interMbParts.uu[0];
    e.u.map4x4ToPartIdx = kLayout16x16;
    // Implicit weighting leaves a single list unweighted, so the far vector tests the clamp alone
    // and the other pass tests the weights.
    e.mbPartPredMode = farBelow ? kPredMode_Pred_L0 : kPredMode_BiPred;
    e.refIdxL0 = 1;
    e.refIdxL1 = 1;
    m.motion[0].mvL0[0] = 3;
    // 2000 quarter samples are 500 rows, far past the 32 rows of a field, so the fetched rows are
    // all copies of the field's last one.
    m.motion[0].mvL0[1] = static_cast<int16_t>(farBelow ? 2000 : 5);
    m.motion[0].mvL1[0] = -6;
    m.motion[0].mvL1[1] = 2;
    int32_t w0, w1;
    // The current count 4 lies 3 after the first reference and 5 before the second. List 1 gets 3
    // / 8 of 64, which is 24, and list 0 the remaining 40, so the nearer field weighs more.
    ImplicitBiPredWeights(4, 1, 9, 0, &w0, &w1);
    ASSERT_EQ(w0, 40);
    ASSERT_EQ(w1, 24);
    EXPECT_EQ(m.info->predWeightTables.w0[0][0], 32);  // the frame pair table
    alignas(16) uint8_t wantLuma[256], wantChroma[128];
    ModelMacroblock(scene, m.ctx, wantLuma, wantChroma);
    const FramePixels &fp = scene.current->frame->pixels;
    const int R = static_cast<int>(fp.yRowBytes);
    for (int sse2 = 0; sse2 < 2; sse2++) {
      // mby 2 puts the pair at luma row 32 and chroma row 16, and the top field takes every second
      // row from there. Clearing them removes what the previous pass wrote.
      for (int y = 0; y < 16; y++) std::memset(fp.yOrigin + (32 + 2 * y) * R + 16, 0, 16);
      for (int y = 0; y < 8; y++) std::memset(fp.uvOrigin + (16 + 2 * y) * R + 16, 0, 16);
      if (sse2)
        ReconstructInterMacroBlock_Field_SSE2(&m.ctx, nullptr, nullptr);
      else
        ASSERT_EQ(ReconstructInterMacroBlock_Field(&m.ctx, nullptr, nullptr), 0);
      EXPECT_TRUE(SameMacroblock(fp.yOrigin + 16 * 2 * R + 16, 2 * R, fp.uvOrigin + 8 * 2 * R + 16, 2 * R, wantLuma,
                                 wantChroma))
          << (farBelow ? "far below the field" : "implicit field weights") << (sse2 ? ", SSE2" : "");
    }
  }
}

// Skipped and direct macroblocks may name any reference: the extended form
// computes pending planes of every reference it reads, not only index 0.
TEST(MacroblockMc, ExtendedFormComputesPendingPlanesOfAnyReference) {
  twin::Rng rng(99);
  Scene scene(Picture::kFrame, rng);
  MbRecords m;
  RandomMacroblock(rng, scene, Weighting::kDefault, &m);
  m.info->numMbPart = 4;
  for (int i = 0; i < 4; i++) {
    m.info->interMbParts.uu[i].mbPartPredMode = kPredMode_BiPred;
    m.info->interMbParts.uu[i].refIdxL0 = 2;
    m.info->interMbParts.uu[i].refIdxL1 = 3;
  }
  m.info->interMbParts.uu[0].u.map4x4ToPartIdx = kLayoutDirect8x8;
  // The test means something only if planes are still uncomputed before the driver call, so that
  // is asserted first.
  ASSERT_NE(scene.list[0][2]->pixels.halfPelPlanes->planesPending.load(), 0u);
  alignas(16) uint8_t wantLuma[256], wantChroma[128], luma[256], chroma[128], scratch[512];
  ModelMacroblock(scene, m.ctx, wantLuma, wantChroma);
  const MbPredDest dest = {luma, 16, chroma, 16};
  ASSERT_EQ(MotionCompMacroblockEx_SSE2(&m.ctx, &dest, 0, scratch), 0);
  EXPECT_TRUE(SameMacroblock(luma, 16, chroma, 16, wantLuma, wantChroma));
  EXPECT_EQ(scene.list[0][2]->pixels.halfPelPlanes->planesPending.load(), 0u);
  EXPECT_EQ(scene.list[1][3]->pixels.halfPelPlanes->planesPending.load(), 0u);
}

// Partition records as a damaged stream could leave them (any layout word,
// count, mode, index and vector; legal weights): every driver returns a
// status and reads nothing outside the references.
TEST(MacroblockMc, MalformedPartitionsNeverReadOutOfBounds) {
  twin::Rng rng(2024);
  for (Picture kind : {Picture::kFrame, Picture::kFieldPicture, Picture::kMbaff}) {
    Scene scene(kind, rng);
    for (int iteration = 0; iteration < 300; iteration++) {
      MbRecords m;
      RandomMacroblock(rng, scene, static_cast<Weighting>(rng.Range(0, 3)), &m);
      // Counts of 17 to 20 exceed the 16 partition entries. Below, modes 0 to 8 surround the
      // ordinary 4 to 6, and about half of the indices may take any byte value.
      m.info->numMbPart = static_cast<uint32_t>(rng.Range(0, 20));
      for (int i = 0; i < 16; i++) {
        MbPartEntry &e = m.info->interMbParts.uu[i];
        e.mbPartPredMode = static_cast<uint8_t>(rng.Range(0, 8));
        e.refIdxL0 = static_cast<uint8_t>(rng.Bit() ? rng.Range(0, 255) : rng.Range(0, 7));
        e.refIdxL1 = static_cast<uint8_t>(rng.Bit() ? rng.Range(0, 255) : rng.Range(0, 7));
        for (int k = 0; k < 2; k++) {
          m.motion[i].mvL0[k] = static_cast<int16_t>(rng.Range(-32768, 32767));
          m.motion[i].mvL1[k] = static_cast<int16_t>(rng.Range(-32768, 32767));
        }
      }
      m.info->interMbParts.uu[0].u.map4x4ToPartIdx = static_cast<uint16_t>(rng.Range(0, 400));
      if (rng.Range(0, 9) == 0) m.ctx.refPicList1 = nullptr;
      alignas(16) uint8_t luma[256], chroma[128], scratch[512];
      const MbPredDest dest = {luma, 16, chroma, 16};
      const int expected[] = {0, kErrBadStream};
      // A random record may happen to be legal, so success and kErrBadStream are both accepted.
      auto valid = [&](int status) { return status == expected[0] || status == expected[1]; };
      if (kind == Picture::kFrame) {
        EXPECT_TRUE(valid(MotionCompMacroblock(&m.ctx, &dest)));
        EXPECT_TRUE(valid(MotionCompMacroblock_SSE2(&m.ctx, &dest)));
        EXPECT_TRUE(valid(MotionCompMacroblockEx_SSE2(&m.ctx, &dest, rng.Bit(), scratch)));
        EXPECT_TRUE(valid(ReconstructInterMacroBlock_Frame(&m.ctx, nullptr, nullptr)));
      } else {
        EXPECT_TRUE(valid(ReconstructInterMacroBlock_Field(&m.ctx, nullptr, nullptr)));
      }
    }
  }
}

// The third-layout drivers and wrappers, given the same macroblock in one
// record, write the model's prediction plus residual, portable or not.
TEST(MacroblockMc, ThirdLayoutReconstructionEqualsTheModel) {
  for (const DriverCase &c : kDriverCases) {
    // The record below receives the field picture flag and the parity but no field macroblock
    // mode, so MBAFF scenes are passed over.
    if (c.picture == Picture::kMbaff) continue;
    for (int level = 0; level < 2; level++) {
      twin::SimdLevelScope simd(level);
      twin::Rng rng(3000 + static_cast<int>(c.picture) * 10 + static_cast<int>(c.weighting) + 100 * level);
      Scene scene(c.picture, rng);
      // The records point to this array of two list pointers, so it has to outlive them.
      Frame **lists[2] = {scene.list[0], scene.list[1]};
      for (int iteration = 0; iteration < 30; iteration++) {
        MbRecords m;
        RandomMacroblock(rng, scene, c.weighting, &m);
        alignas(16) uint8_t wantLuma[256], wantChroma[128];
        ModelMacroblock(scene, m.ctx, wantLuma, wantChroma);
        alignas(16) int16_t residual[384];
        for (int16_t &v : residual) v = static_cast<int16_t>(rng.Range(-300, 300));
        const bool withLuma = rng.Bit(), withChroma = rng.Bit();
        if (withLuma)
          for (int i = 0; i < 256; i++) wantLuma[i] = static_cast<uint8_t>(Clip255(wantLuma[i] + residual[i]));
        if (withChroma)
          for (int i = 0; i < 128; i++) wantChroma[i] = static_cast<uint8_t>(Clip255(wantChroma[i] + residual[256 + i]));
        MacroBlockCtxC cc{};
        cc.mbX = static_cast<uint32_t>(m.ctx.mbx);
        cc.mbY = static_cast<uint32_t>(m.ctx.mby);
        cc.fieldPic = m.ctx.field_pic_flag;
        cc.bottomField = m.ctx.bottom_field_flag;
        cc.refPicLists = lists;
        // The partition entries are copied into the record, while vectors and weights are reached
        // through pointers into m, which must live until the call returns.
        cc.mbParts = m.info->interMbParts;
        cc.numMbParts = m.info->numMbPart;
        cc.mbMotion = m.motion;
        cc.mbPredInfo = m.info;
        cc.curPicPixels = &scene.current->frame->pixels;
        cc.lumaResidual = withLuma ? residual : nullptr;
        cc.chromaResidual = withChroma ? residual + 256 : nullptr;
        const bool field = c.picture == Picture::kFieldPicture;
        ASSERT_EQ(field ? ReconstructInterMacroBlockC_Field(&cc) : ReconstructInterMacroBlockC_Frame(&cc), 0);
        const FramePixels &fp = scene.current->frame->pixels;
        const MbPredDest d = field ? MbFieldPosition(fp, m.ctx.mbx, m.ctx.mby, m.ctx.bottom_field_flag != 0)
                                   : MbFramePosition(fp, m.ctx.mbx, m.ctx.mby);
        ASSERT_TRUE(SameMacroblock(d.luma, d.lumaPitch, d.chroma, d.chromaPitch, wantLuma, wantChroma))
            << "picture " << static_cast<int>(c.picture) << " weighting " << static_cast<int>(c.weighting)
            << " level " << level << " iteration " << iteration;
      }
    }
  }
}

// Records the third-layout builds cannot reconstruct give a status and
// leave the picture alone.
TEST(MacroblockMc, ThirdLayoutMalformedRecords) {
  twin::Rng rng(3100);
  Scene scene(Picture::kFrame, rng);
  Frame **lists[2] = {scene.list[0], scene.list[1]};
  // Each case starts from a legal record, spoils one thing in it through a captureless lambda and
  // names the status that must result.
  struct Bad {
    const char *what;
    int status;
    void (*spoil)(MacroBlockCtxC &);
  };
  // Missing pointers and positions outside the picture count as bad input, faulty partition data
  // as a bad stream; missing vectors belong to the second group. Row 0x80000000 times 16 wraps to
  // 0 in 32 bits, so a check made after that product would take it for row 0.
  const Bad kCases[] = {
      {"no weighting state", kErrBadInput, [](MacroBlockCtxC &c) { c.mbPredInfo = nullptr; }},
      {"no lists", kErrBadInput, [](MacroBlockCtxC &c) { c.refPicLists = nullptr; }},
      {"no picture", kErrBadInput, [](MacroBlockCtxC &c) { c.curPicPixels = nullptr; }},
      {"column outside the picture", kErrBadInput, [](MacroBlockCtxC &c) { c.mbX = 3; }},
      {"row far outside", kErrBadInput, [](MacroBlockCtxC &c) { c.mbY = 0x80000000u; }},
      {"17 partitions", kErrBadStream, [](MacroBlockCtxC &c) { c.numMbParts = 17; }},
      {"more partitions than the layout", kErrBadStream, [](MacroBlockCtxC &c) { c.numMbParts = 2; }},
      {"mode 0", kErrBadStream, [](MacroBlockCtxC &c) { c.mbParts.uu[0].mbPartPredMode = 0; }},
      {"no final vectors", kErrBadStream, [](MacroBlockCtxC &c) { c.mbMotion = nullptr; }},
      {"index past the lists", kErrBadStream, [](MacroBlockCtxC &c) { c.mbParts.uu[0].refIdxL0 = 200; }},
  };
  for (const Bad &b : kCases) {
    MbRecords m;
    RandomMacroblock(rng, scene, Weighting::kDefault, &m);
    // One 16x16 list-0 partition makes the base record legal whatever was drawn, so each failure
    // has a single cause.
    m.info->interMbParts.uu[0].u.map4x4ToPartIdx = kLayout16x16;
    m.info->interMbParts.uu[0].mbPartPredMode = kPredMode_Pred_L0;
    m.info->interMbParts.uu[0].refIdxL0 = 0;
    MacroBlockCtxC cc{};
    cc.refPicLists = lists;
    cc.mbParts = m.info->interMbParts;
    cc.numMbParts = 1;
    cc.mbMotion = m.motion;
    cc.mbPredInfo = m.info;
    cc.curPicPixels = &scene.current->frame->pixels;
    b.spoil(cc);
    const FramePixels &fp = scene.current->frame->pixels;
    // Keeps the first 16 luma rows, where a macroblock at column 0 and row 0 would land, to show
    // that the refused call changed nothing there.
    const std::vector<uint8_t> before(fp.yOrigin, fp.yOrigin + 16 * fp.yRowBytes);
    EXPECT_EQ(ReconstructInterMacroBlockC_Frame(&cc), b.status) << b.what;
    EXPECT_EQ(before, std::vector<uint8_t>(fp.yOrigin, fp.yOrigin + 16 * fp.yRowBytes)) << b.what;
  }
}
