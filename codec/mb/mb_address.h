// Chroma QP mapping and the addresses of neighbouring macroblocks in a
// picture without slice limits.
#pragma once

#include <cstdint>

// QPC of qPI = Clip3(0, 51, qp + offset).
uint8_t GetChromaQp(int8_t qp, int8_t offset);
// The packed form ((QPC mod 6) << 5 | QPC div 6) for qp + offset; sums
// outside -12..63 are clipped into that range first (qPI below 0 packs QPC 0,
// above 51 QPC 39).
uint8_t GetPackedChromaQp(int8_t qp, int8_t offset);
// QPC of every qPI 0..51.
extern const uint8_t *const kChromaQpTable;
// The packed table at qPI = 0; valid indices -12..63.
extern const uint8_t *const kPackedChromaQpAtZero;

// -1 when the neighbour lies outside the picture.
int32_t MbAddrLeft(int32_t n, int32_t PicWidthInMbs);
int32_t MbAddrAbove(int32_t n, int32_t PicWidthInMbs);
int32_t MbAddrAboveRight(int32_t n, int32_t PicWidthInMbs);
int32_t MbAddrAboveLeft(int32_t n, int32_t PicWidthInMbs);

inline uint32_t TestBit(uint8_t byte, uint32_t n) { return n < 8 ? (byte >> n) & 1u : 0u; }
