// Framings of compressed samples: NAL units with start codes, a wrapped RBSP
// atom, or NAL units with a 1-, 2- or 4-byte big-endian length prefix.
#pragma once

#include <cstdint>

typedef uint32_t JVTLibCompressedDataFormat;
constexpr JVTLibCompressedDataFormat kJVTLibCompressedDataFormat_NALU_With_StartCode = 0;
constexpr JVTLibCompressedDataFormat kJVTLibCompressedDataFormat_WrappedRBSP_RZAtom = 2;
constexpr JVTLibCompressedDataFormat kJVTLibCompressedDataFormat_NALU_Length1 = 3;
constexpr JVTLibCompressedDataFormat kJVTLibCompressedDataFormat_NALU_Length2 = 4;
constexpr JVTLibCompressedDataFormat kJVTLibCompressedDataFormat_NALU_Length4 = 5;
