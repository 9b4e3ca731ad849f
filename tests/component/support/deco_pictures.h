// The library's rule for 4:2:0 pictures as '2vuy' rows, against which the
// decompressor's output is compared.
#pragma once

#include <cstdint>
#include <vector>

// Cropped I420 (width x height luma, then the Cb and Cr planes) as '2vuy'
// rows of 2 x width bytes.
std::vector<uint8_t> I420To2vuy(const uint8_t *i420, uint32_t width, uint32_t height);
// The same for a picture coded as two fields: each field's luma rows with
// that field's own chroma rows (chroma is sampled per field), the fields'
// rows interleaved again.
std::vector<uint8_t> I420FieldsTo2vuy(const uint8_t *i420, uint32_t width, uint32_t height);
