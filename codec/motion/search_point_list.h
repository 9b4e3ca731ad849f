// Candidate offsets of the normal-path motion search: the zero offset, then
// square rings of growing radius, as a full grid or as an inner grid with
// eight points on each outer ring. Offsets are PackedMv values in quarter
// samples (every component a multiple of 4).
#pragma once

#include <cstdint>

struct SearchPointList {
  uint16_t countForList0;  // both equal count
  uint16_t countForList1;
  uint32_t range;  // radius in whole samples
  uint32_t step;   // grid spacing in whole samples
  uint32_t count;
  uint32_t *points;
  uint32_t type;  // 1 inner grid and eight-point rings, 2 full grid, 3 the zero offset only

  // points null, type 0.
  void Init();
  // Fills the list (after Init; an earlier list is freed). Returns 0; -108
  // when the points cannot be allocated (points is then null); -50, with the
  // list unchanged, for step 0, a type other than 1..3, a range whose offsets
  // do not fit 16-bit components (above 8191) or a list longer than the
  // 16-bit counts hold.
  int Build(uint32_t type, uint32_t range, uint32_t step);
  // Frees the points; count 0. Returns 0.
  int Free();
  // Frees the points when there are any; then type 0.
  void Clear();
  uint32_t GetCount() const { return count; }
  uint32_t GetStep() const { return step; }

  // Writes the square-ring grid of radius max(range, 1) into out; returns the
  // number of points written, (2k + 1)^2 with k = max(range, 1) / step.
  static uint32_t FillGrid(uint32_t range, uint32_t step, uint32_t *out);
  // The same, with the radius of the last ring written (0 when only the
  // centre is) in *lastRadius.
  static uint32_t FillGrid(uint32_t range, uint32_t step, uint32_t *out, uint32_t *lastRadius);
};
