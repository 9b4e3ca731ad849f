// SSE2 kernels of the nine intra 4x4 modes (each mirrors its mode of
// IntraPred4x4 in intra_pred4x4.cpp). The edge of the block is laid out in one
// 16-byte vector,
//   e = L3 L3 L2 L1 L0 Q T0 .. T7 T7 T7
// and every two-tap average (a + b + 1) >> 1 and three-tap filter
// (a + 2b + c + 2) >> 2 of neighbouring edge samples is formed for all
// positions at once: pavgb for the first, pavgb of the floor average of the
// outer samples with the centre for the second (an exact identity). The
// sixteen predicted values are then picked by position, and the residual is
// added in 16-bit lanes and packed with unsigned saturation (the clip). The
// residual block is read with unaligned loads.
#include <emmintrin.h>

#include <array>
#include <cstring>

#include "codec/intra/intra.h"
#include "codec/intra/intra_internal.h"

namespace {

// Sources of a predicted value: 0..15 the edge e, 16..31 the averages a2,
// 32..47 the filters f3 (a2[i] of e[i], e[i+1]; f3[i] centred on e[i+1]).
constexpr int A2(int i) { return 16 + i; }
constexpr int F3(int i) { return 32 + i; }

constexpr int Pick(int mode, int x, int y) {
  switch (mode) {
    case 0: return 6 + x;
    case 1: return 4 - y;
    case 3: return F3(6 + x + y);
    case 4: return F3(4 + x - y);
    case 5: {
      const int z = 2 * x - y;
      if (z >= 0) return (z & 1) ? F3(4 + x - (y >> 1)) : A2(5 + x - (y >> 1));
      return z == -1 ? F3(4) : F3(5 - y);
    }
    case 6: {
      const int z = 2 * y - x, j = y - (x >> 1);
      if (z >= 0) return (z & 1) ? F3(4 - j) : A2(4 - j);
      return z == -1 ? F3(4) : F3(3 + x);
    }
    case 7: {
      const int j = x + (y >> 1);
      return (y & 1) ? F3(6 + j) : A2(6 + j);
    }
    case 8: {
      const int z = x + 2 * y, j = y + (x >> 1);
      if (z > 5) return 1;
      if (z == 5) return F3(0);
      return (z & 1) ? F3(2 - j) : A2(3 - j);
    }
    default: return 0;
  }
}

constexpr std::array<std::array<uint8_t, 16>, 9> BuildPicks() {
  std::array<std::array<uint8_t, 16>, 9> t{};
  for (int m = 0; m < 9; ++m)
    for (int k = 0; k < 16; ++k) t[m][k] = static_cast<uint8_t>(Pick(m, k & 3, k >> 2));
  return t;
}
constexpr auto kPicks = BuildPicks();

// Adds the residual to pred and writes the four rows.
void Store4x4(uint8_t *s, uint32_t R, const uint8_t pred[16], const int16_t *residual) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred));
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 8));
  const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), r0);
  const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), r1);
  alignas(16) uint8_t out[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(s0, s1));
  const intptr_t r = static_cast<intptr_t>(R);
  for (int y = 0; y < 4; ++y) std::memcpy(s + y * r, out + 4 * y, 4);
}

// The edge laid out in a vector, its two-tap averages and its three-tap
// filters, each 16 bytes (the sources that kPicks index).
void BuildSourcesFromEdge(__m128i v0, uint8_t src[48]) {
  const __m128i v1 = _mm_srli_si128(v0, 1), v2 = _mm_srli_si128(v0, 2);
  const __m128i avg = _mm_avg_epu8(v0, v1);
  const __m128i outerFloor = _mm_sub_epi8(_mm_avg_epu8(v0, v2), _mm_and_si128(_mm_xor_si128(v0, v2), _mm_set1_epi8(1)));
  const __m128i filt = _mm_avg_epu8(outerFloor, v1);
  _mm_store_si128(reinterpret_cast<__m128i *>(src), v0);
  _mm_store_si128(reinterpret_cast<__m128i *>(src + 16), avg);
  _mm_store_si128(reinterpret_cast<__m128i *>(src + 32), filt);
}

// All nine modes at once read a wider source: after the 48 bytes of
// BuildSources, the averages and filters interleaved (a2[0] f3[0] a2[1]
// f3[1] ..., 32 bytes), in which the rows of horizontal-down are runs.
constexpr int kWideSources = 80;

// The source in the first 48 bytes that wide source byte i repeats.
constexpr int NarrowOf(int i) { return i < 48 ? i : ((i - 48) & 1 ? F3((i - 48) >> 1) : A2((i - 48) >> 1)); }

// How a row of a mode is formed: four consecutive wide sources from `start`
// (one word copied), one source four times (`start`, spread by a multiply),
// or its four picks one by one.
struct RowForm {
  enum Kind : uint8_t { kPicked, kRun, kSame } kind;
  uint8_t start;
};

constexpr RowForm FormOfRow(int mode, int y) {
  const auto &p = kPicks[mode];
  const int k = 4 * y;
  if (p[k] == p[k + 1] && p[k] == p[k + 2] && p[k] == p[k + 3]) return {RowForm::kSame, p[k]};
  for (int start = 0; start + 4 <= kWideSources; ++start) {
    bool run = true;
    for (int x = 0; x < 4; ++x) run = run && NarrowOf(start + x) == p[k + x];
    if (run) return {RowForm::kRun, static_cast<uint8_t>(start)};
  }
  return {RowForm::kPicked, 0};
}

template <int Mode, int Y>
inline void PickRow(const uint8_t *wide, uint8_t *pred) {
  constexpr RowForm form = FormOfRow(Mode, Y);
  uint8_t *row = pred + 4 * Y;
  if constexpr (form.kind == RowForm::kRun) {
    std::memcpy(row, wide + form.start, 4);
  } else if constexpr (form.kind == RowForm::kSame) {
    const uint32_t word = uint32_t(wide[form.start]) * 0x01010101u;
    std::memcpy(row, &word, 4);
  } else {
    for (int x = 0; x < 4; ++x) row[x] = wide[kPicks[Mode][4 * Y + x]];
  }
}

template <int Mode>
inline void PickModeRows(const uint8_t *wide, uint8_t pred[16]) {
  PickRow<Mode, 0>(wide, pred);
  PickRow<Mode, 1>(wide, pred);
  PickRow<Mode, 2>(wide, pred);
  PickRow<Mode, 3>(wide, pred);
}

// The interleaved averages and filters after the 48 bytes of src.
void WidenSources(uint8_t src[kWideSources]) {
  const __m128i avg = _mm_load_si128(reinterpret_cast<const __m128i *>(src + 16));
  const __m128i filt = _mm_load_si128(reinterpret_cast<const __m128i *>(src + 32));
  _mm_store_si128(reinterpret_cast<__m128i *>(src + 48), _mm_unpacklo_epi8(avg, filt));
  _mm_store_si128(reinterpret_cast<__m128i *>(src + 64), _mm_unpackhi_epi8(avg, filt));
}

// The edge of GatherEdge4x4 laid out as the vector above in one step,
// assembled in two words straight from the samples, with the DC value. The
// same samples are read (none of an unavailable neighbour) and the same
// substitutions made.
__m128i GatherEdgeVector(const uint8_t *s, uint32_t R, const uint8_t *availability, uint8_t *dc) {
  const int left = availability[0] ? 1 : 0, top = availability[1] ? 1 : 0;
  const intptr_t r = static_cast<intptr_t>(R);
  const uint8_t *column = s - left;
  const uint64_t l0 = column[0], l1 = column[r], l2 = column[2 * r], l3 = column[3 * r];
  const uint8_t *row = s - top * r;
  uint32_t t03, t47;
  std::memcpy(&t03, row, 4);
  if (top && availability[2])
    std::memcpy(&t47, row + 4, 4);
  else
    t47 = uint32_t(row[3]) * 0x01010101u;
  const uint64_t q = (left && top && availability[3]) ? s[-r - 1] : 0;
  const uint64_t t7 = t47 >> 24;
  const uint64_t lo = l3 | l3 << 8 | l2 << 16 | l1 << 24 | l0 << 32 | q << 40 | uint64_t(t03 & 0xFFFF) << 48;
  const uint64_t hi = uint64_t(t03 >> 16) | uint64_t(t47) << 16 | t7 << 48 | t7 << 56;
  const int st = int(t03 & 0xFF) + int((t03 >> 8) & 0xFF) + int((t03 >> 16) & 0xFF) + int(t03 >> 24);
  const int sl = int(l0 + l1 + l2 + l3);
  int v = 128;
  if (left && top) v = (st + sl + 4) >> 3;
  else if (left) v = (sl + 2) >> 2;
  else if (top) v = (st + 2) >> 2;
  *dc = static_cast<uint8_t>(v);
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// True when a row of the mode is a run in the interleaved sources.
constexpr bool ReadsWideSources(int mode) {
  for (int y = 0; y < 4; ++y) {
    const RowForm form = FormOfRow(mode, y);
    if (form.kind == RowForm::kRun && form.start + 4 > 48) return true;
  }
  return false;
}

// The block of a directional mode: its edge straight into a vector, its
// rows picked by their compile-time forms, the residual added.
template <int Mode>
void PredictDirectional(uint8_t *s, uint32_t R, const int16_t *residual, const uint8_t *availability) {
  uint8_t dc;
  const __m128i edge = GatherEdgeVector(s, R, availability, &dc);
  alignas(16) uint8_t src[kWideSources];
  BuildSourcesFromEdge(edge, src);
  if constexpr (ReadsWideSources(Mode)) WidenSources(src);
  alignas(16) uint8_t pred[16];
  PickModeRows<Mode>(src, pred);
  Store4x4(s, R, pred, residual);
}

}  // namespace

void IntraPred4x4_Vertical_SSE2(uint8_t *s, uint32_t R, const int16_t *res, const uint8_t *av) {
  PredictDirectional<0>(s, R, res, av);
}
void IntraPred4x4_Horizontal_SSE2(uint8_t *s, uint32_t R, const int16_t *res, const uint8_t *av) {
  PredictDirectional<1>(s, R, res, av);
}
void IntraPred4x4_DC_SSE2(uint8_t *s, uint32_t R, const int16_t *res, const uint8_t *av) {
  uint8_t dc;
  GatherEdgeVector(s, R, av, &dc);
  alignas(16) uint8_t pred[16];
  std::memset(pred, dc, sizeof(pred));
  Store4x4(s, R, pred, res);
}
void IntraPred4x4_DiagonalDownLeft_SSE2(uint8_t *s, uint32_t R, const int16_t *res, const uint8_t *av) {
  PredictDirectional<3>(s, R, res, av);
}
void IntraPred4x4_DiagonalDownRight_SSE2(uint8_t *s, uint32_t R, const int16_t *res, const uint8_t *av) {
  PredictDirectional<4>(s, R, res, av);
}
void IntraPred4x4_VerticalRight_SSE2(uint8_t *s, uint32_t R, const int16_t *res, const uint8_t *av) {
  PredictDirectional<5>(s, R, res, av);
}
void IntraPred4x4_HorizontalDown_SSE2(uint8_t *s, uint32_t R, const int16_t *res, const uint8_t *av) {
  PredictDirectional<6>(s, R, res, av);
}
void IntraPred4x4_VerticalLeft_SSE2(uint8_t *s, uint32_t R, const int16_t *res, const uint8_t *av) {
  PredictDirectional<7>(s, R, res, av);
}
void IntraPred4x4_HorizontalUp_SSE2(uint8_t *s, uint32_t R, const int16_t *res, const uint8_t *av) {
  PredictDirectional<8>(s, R, res, av);
}

void PredictModes4x4_SSE2(const uint8_t *samples, uint32_t rowBytes, const uint8_t *availability, uint32_t modeMask,
                          uint8_t prediction[9][16]) {
  uint8_t dc;
  const __m128i edge = GatherEdgeVector(samples, rowBytes, availability, &dc);
  if (modeMask & (1u << 2)) std::memset(prediction[2], dc, 16);
  if (!(modeMask & 0x1FBu)) return;
  alignas(16) uint8_t src[kWideSources];
  BuildSourcesFromEdge(edge, src);
  WidenSources(src);
  if (modeMask & (1u << 0)) PickModeRows<0>(src, prediction[0]);
  if (modeMask & (1u << 1)) PickModeRows<1>(src, prediction[1]);
  if (modeMask & (1u << 3)) PickModeRows<3>(src, prediction[3]);
  if (modeMask & (1u << 4)) PickModeRows<4>(src, prediction[4]);
  if (modeMask & (1u << 5)) PickModeRows<5>(src, prediction[5]);
  if (modeMask & (1u << 6)) PickModeRows<6>(src, prediction[6]);
  if (modeMask & (1u << 7)) PickModeRows<7>(src, prediction[7]);
  if (modeMask & (1u << 8)) PickModeRows<8>(src, prediction[8]);
}

const IntraPred4x4Kernel kIntraPred4x4Kernels_SSE2[9] = {
    IntraPred4x4_Vertical_SSE2,         IntraPred4x4_Horizontal_SSE2,       IntraPred4x4_DC_SSE2,
    IntraPred4x4_DiagonalDownLeft_SSE2, IntraPred4x4_DiagonalDownRight_SSE2, IntraPred4x4_VerticalRight_SSE2,
    IntraPred4x4_HorizontalDown_SSE2,   IntraPred4x4_VerticalLeft_SSE2,     IntraPred4x4_HorizontalUp_SSE2};

void AddResidualRow_SSE2(const uint8_t *pred, const int16_t *residual, uint8_t *dst, int n) {
  const __m128i zero = _mm_setzero_si128();
  if (n == 16) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pred));
    const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(p, zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual)));
    const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(p, zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(s0, s1));
    return;
  }
  if (n == 8) {
    // Eight samples and eight residual values are whole 8- and 16-byte loads.
    const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst),
                     _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, zero), r), zero));
    return;
  }
  // Shorter rows go through a local copy so nothing past them is read.
  alignas(16) uint8_t p8[16] = {};
  alignas(16) int16_t r8[8] = {};
  std::memcpy(p8, pred, static_cast<size_t>(n));
  std::memcpy(r8, residual, static_cast<size_t>(n) * sizeof(int16_t));
  const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p8));
  const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i *>(r8));
  const __m128i s = _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, zero), r), zero);
  alignas(16) uint8_t out[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(out), s);
  std::memcpy(dst, out, static_cast<size_t>(n));
}

void AddResidual4x4_SSE2(uint8_t *dst, uint32_t rowBytes, const uint8_t prediction[16], const int16_t residual[16]) {
  Store4x4(dst, rowBytes, prediction, residual);
}
