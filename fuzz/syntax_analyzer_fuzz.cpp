// The stream analyser over a whole stream: the first byte picks start codes
// or 4-byte length prefixes and whether the level checks run.
#include <cstdint>
#include <cstring>

#include "codec/syntax/stream_analyzer.h"

namespace {

// Cursor shared by the four callbacks, which receive it as `c`. `pos` stays within 0..`size`, and
// `pos == size` means the stream is used up.
struct Memory {
  const uint8_t *data;
  size_t size, pos;
};

int32_t Read(void *c, uint8_t *buffer, int32_t count) {
  auto *m = static_cast<Memory *>(c);
  // A request that runs past the end is cut short and the count copied is returned, 0 once nothing
  // is left.
  int32_t n = 0;
  while (n < count && m->pos < m->size) buffer[n++] = m->data[m->pos++];
  return n;
}
int32_t GetByte(void *c) {
  auto *m = static_cast<Memory *>(c);
  return m->pos < m->size ? m->data[m->pos++] : -1;
}
int32_t Seek(void *c, int32_t offset) {
  auto *m = static_cast<Memory *>(c);
  // The offset is relative to `pos` and summed in 64 bits, so a move before the start shows as
  // negative: from 3, an offset of -4 gives -1 and is refused with `pos` unchanged. Landing
  // exactly on `size` is allowed.
  const int64_t to = int64_t(m->pos) + offset;
  if (to < 0 || to > int64_t(m->size)) return -1;
  m->pos = size_t(to);
  return 0;
}
int32_t AtEnd(void *c) {
  auto *m = static_cast<Memory *>(c);
  return m->pos >= m->size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Memory memory{data + 1, size - 1, 0};
  StreamByteSource source{&memory, Read, GetByte, Seek, AtEnd};
  StreamAnalyzer *ctx = nullptr;
  if (StreamAnalyzerNew(&ctx) != 0) return 0;
  StreamAnalyzerRun((data[0] >> 1) & 1, (data[0] >> 2) & 1, &source, ctx, data[0] & 1);
  // The run's result is not looked at, so merging and printing also work on what a broken stream
  // left in the analyser.
  StreamAnalyzerMergeFieldPairs(ctx);
  StreamAnalyzerPrintHeaders(ctx);
  StreamAnalyzerDispose(ctx);
  return 0;
}
