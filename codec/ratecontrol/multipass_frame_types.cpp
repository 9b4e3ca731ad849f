// Picture types of the passes after the initial one, decided from what the
// initial pass measured: high-intra frames become IDR pictures, long groups
// are cut by the IDR interval, and the B pattern is laid out between them.
#include <algorithm>

#include "codec/core/pix_type_info.h"
#include "codec/core/texture_stats.h"
#include "codec/ratecontrol/multipass_comp.h"
#include "codec/ratecontrol/texture_analysis.h"
#include "jvtlib/params.h"

namespace {

bool IsGroupOpening(uint8_t t) { return t == 0 || t == 1 || t == 2 || t == 16; }
// Codes 3 and 17 count as intra but do not open a group, so they neither start nor end the spans
// laid out below.
bool IsICode(uint8_t t) { return t <= 3 || t == 16 || t == 17; }

constexpr uint8_t kLayerOneOne = 0x11;

}  // namespace

// Makes three sweeps over one type array, each reading what the sweep before wrote, so their order
// matters. The intra percentages must already have been reported by a pass.
void MultiPassComp::DetermineFrameTypesAndSceneChanges_() {
  MPMetaData &m = metaData;
  const uint32_t n = std::min(nFrames, m.nFrames_);
  if (n == 0 || !m.pixTypeByDisplay || !m.sceneFlagByDisplay || !m.layerByDisplay || !m.intraPercentByDisplay) return;
  uint8_t *T = m.pixTypeByDisplay, *F = m.sceneFlagByDisplay, *L = m.layerByDisplay;
  const uint8_t *P = m.intraPercentByDisplay;
  F[0] = 1;
  T[0] = 0;
  // Intra sweep.
  int64_t runStart = -1;
  for (uint32_t i = 1; i < n; i++) {
    const uint8_t old = T[i];
    if (P[i] > 85) {
      if (runStart < 0) runStart = i > 1 ? i : 0;
      F[i] = 1;
      T[i] = 0;
      L[i] = 0;
      // In a run of high-intra frames starting after frame 1, only the first and last keep type 0,
      // and the flag stays on the first two: frames 5 to 8 end as types 0, 3, 3, 0 with flags 1,
      // 1, 0, 0.
      if (i > 1 && T[i - 1] == 0 && static_cast<int64_t>(i - 1) > runStart) {
        F[i] = 0;
        T[i - 1] = 3;
        L[i - 1] = kLayerOneOne;
      }
    } else {
      runStart = -1;
      F[i] = 0;
      T[i] = 4;
      L[i] = 0;
    }
    if (old == 18) {  // a forced IDR request
      F[i] = 1;
      T[i] = 0;
      L[i] = 0;
    }
  }
  // IDR cycle: a group longer than the interval is cut into nearly equal parts.
  const uint32_t D = idrIntervalInPictures;
  int64_t start = -1;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t c = T[i], nx = i + 1 < n ? T[i + 1] : 0;
    if (start < 0) {
      if (IsGroupOpening(c) && !IsGroupOpening(nx)) start = i;
      continue;
    }
    if (i + 1 == n || IsGroupOpening(nx)) {
      const uint32_t d = i - static_cast<uint32_t>(start);
      if (D >= 1 && D < d) {
        // With interval 100 and a group of frames 0 to 249, d is 249, k = 349 / 100 = 3 parts and
        // s = 252 / 3 = 84, so cuts fall at 84 and 168.
        const uint32_t k = static_cast<uint32_t>((static_cast<uint64_t>(D) + d) / D);
        const uint32_t s = (k + d) / k;
        for (uint64_t j = static_cast<uint64_t>(start) + s; j <= i; j += s) {
          T[j] = 1;
          L[j] = 0;
        }
      }
      start = -1;
    }
  }
  // B pattern between the I pictures.
  const uint32_t nB = numBframes;
  start = -1;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t c = T[i], nx = i + 1 < n ? T[i + 1] : 0;
    if (start < 0) {
      if (IsGroupOpening(c) && !IsICode(nx)) start = i;
      continue;
    }
    if (i + 1 == n || IsGroupOpening(nx)) {
      int64_t anchor = -1;
      uint32_t cnt = 0;
      for (uint32_t j = static_cast<uint32_t>(start); j <= i; j++) {
        // With nB = 2, frames 0 to 6 become 0, 11, 11, 4, 11, 11, 4 when useNonRefP is off. Frames
        // left over at the end, too few to fill a pattern, keep their type.
        if (anchor < 0) {
          anchor = j;
          cnt = 0;
          if (j > start) {
            T[j] = 4;
            L[j] = 0;
          }
        } else if (cnt + 1 < nB) {
          cnt += 1;
        } else {
          for (uint32_t k = static_cast<uint32_t>(anchor) + 1; k <= j; k++) {
            if (IsICode(T[k])) continue;
            // A pattern that ends on the group's last frame has no anchor after it in the group,
            // so it gets 6 instead of 11.
            T[k] = useNonRefP ? 6 : (j < i ? 11 : 6);
            L[k] = kLayerOneOne;
          }
          anchor = -1;
        }
      }
      start = -1;
    }
  }
}

void MultiPassComp::RetypePicturesWithoutFutureReferences_() {
  MPMetaData &m = metaData;
  const uint32_t n = std::min(nFrames, m.nFrames_);
  uint8_t *T = m.pixTypeByDisplay;
  if (!T) return;
  for (uint32_t i = 0; i < n; i++) {
    // The class serves as the number of later reference pictures this frame needs. The scan stops
    // at an IDR or a forced request, and a frame still short of references is retyped to 4 or 6.
    uint32_t waiting = GetPixTypeClass(T[i]);
    for (uint32_t j = i + 1; j < n && waiting > 0; j++) {
      if (IsIdrPixType(T[j]) || T[j] == 18) break;
      if (IsReferencePixType(T[j]) || T[j] == 16) waiting--;
    }
    if (waiting > 0) T[i] = IsReferencePixType(T[i]) ? 4 : 6;
  }
}

void MultiPassComp::TweakFrameTypesForComplexityReduction_() {
  MPMetaData &m = metaData;
  const uint32_t n = std::min(nFrames, m.nFrames_);
  if (!m.pixTypeByDisplay || !m.intraPercentByDisplay) return;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t &t = m.pixTypeByDisplay[i];
    // The limit of 86 picks the same frames as the > 85 test in the first typing.
    if (IsICode(t) || m.intraPercentByDisplay[i] < 86) continue;
    t = (t == 4 || t == 5 || t == 8 || t == 9) ? 16 : 17;
  }
}

void MultiPassComp::GatherTextureStats(const jvtLibParams *params) {
  MPMetaData &m = metaData;
  const uint32_t n = std::min(nFrames, m.nFrames_);
  if (n == 0 || !(params->precompMotion > 0 && params->precompMotionMasking > 0 && params->precompLookAhead > 0)) return;
  if (!m.sceneFlagByDisplay || !m.complexityByDisplay || !m.pixTypeByDisplay) return;
  const uint32_t lookBehind =
      static_cast<uint8_t>(params->precompExtraLookBehind + params->numNonRefFrames + 1);
  for (uint32_t i = 0; i < n; i++) {
    // Frames i, i - 1, ... before the nearest scene cut, and the frames ahead
    // up to and including the next cut.
    uint32_t past = 0;
    while (past < lookBehind && past <= i && !m.GetSceneFlag(i - past)) past++;
    // A frame that is itself a cut has no past. With cuts at 10 and 16, frame 13 counts 13, 12, 11
    // as past and 14, 15, 16 as future, if both limits allow 3.
    uint32_t future = 0;
    for (uint32_t j = i + 1; j <= i + params->precompLookAhead && j < n; j++) {
      future++;
      if (m.GetSceneFlag(j)) break;
    }
    TextureStats stats{};
    stats.textureMeasure = m.GetTextureMeasure(i);
    TextureStats_EstimateFrameComplexity(&stats, m.frameMotionCost ? m.frameMotionCost + i : nullptr,
                                         m.sceneFlagByDisplay + i, future, past, params->lowComplexityDecode);
    uint32_t c = stats.complexity;
    // Complexity 1000 becomes 750, which lowers the masked QP. Turning the type into 0 also keeps
    // a second call from applying the cut again.
    if (m.pixTypeByDisplay[i] == 1) {  // a picture the IDR cycle inserted
      c = (3 * c) >> 2;
      m.pixTypeByDisplay[i] = 0;
    }
    m.complexityByDisplay[i] = static_cast<uint16_t>(std::min<uint32_t>(c, 32766));
  }
}
