// A scalar model of the standard's scaling and inverse transforms
// (clauses 8.5.6 to 8.5.13 of H.264), written from the clauses with plain
// integers. Each routine reports whether every intermediate value stayed in
// the 16-bit range that conforming streams keep to.
#pragma once

#include <cstdint>

namespace model {

// Inverse scans, index -> (row, column), from the standard's tables.
struct Pos {
  int i, j;
};
Pos Zigzag4x4(int k);
Pos Field4x4(int k);
Pos Zigzag8x8(int k);
Pos Field8x8(int k);

// A raster weight matrix (n = 16 or 64) in the order of a block's scan, as
// the decoder keeps a scaling list: out[k] is the weight of scan index k.
void WeightsInScan(const int *raster, bool field, int n, uint8_t *out);

int NormAdjust4x4(int m, int i, int j);
int NormAdjust8x8(int m, int i, int j);

// Residual of one 4x4 block (clause 8.5.12) from unweighted levels c[k] in
// scan order and the weight matrix w (raster, 16 for flat lists). When dc is
// not null its value is the block's DC coefficient, already scaled (Intra16x16
// and chroma). r in raster order.
bool Residual4x4(const int c[16], bool field, const int w[16], int qp, const int *dc, int r[16]);
// The 4x4 inverse transform of coefficients d (raster; rows, then columns,
// (x + 32) >> 6) into r; d is overwritten. False when a value leaves 16 bits.
bool InverseTransform4x4(long d[16], int r[16]);
// Residual of one 8x8 block (clause 8.5.13).
bool Residual8x8(const int c[64], bool field, const int w[64], int qp, int r[64]);
// Intra16x16 dcY (clause 8.5.10): c in scan order, out[i][j] for block row i,
// column j of the grid.
bool LumaDc(const int c[16], bool field, int w00, int qp, int out[4][4]);
// Chroma dcC (clause 8.5.11.2, 4:2:0): c in raster order of the 2x2 block.
bool ChromaDc(const int c[4], int w00, int qpc, int out[4]);

}  // namespace model
