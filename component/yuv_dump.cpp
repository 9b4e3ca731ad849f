/*
 * Names, creates and fills a raw planar 4:2:0 file. OpenYuvDumpFile stamps the name with local
 * time and leaves the open file in the caller's slot, and DumpFrameToYuvFile appends frames to it.
 * No header or size is written, so a reader must know the dimensions, and closing the file is left
 * to the slot's owner.
 */
#include "component/yuv_dump.h"

#include "component/comp_glob.h"
#include "component/frame_queue.h"
#include "jvtlib/system.h"

namespace {

// Pictures larger than this on a side are not dumped.
constexpr int32_t kMaxDumpSide = 16384;

}  // namespace

size_t YuvDumpFileName(const std::tm &when, char *name, size_t capacity) {
  char date[64];
  if (std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &when) == 0) return 0;
  const int length = std::snprintf(name, capacity, "JVTComp_%s.yuv", date);
  // snprintf returns the length it needed, so a value at or above the capacity means the name was
  // cut.
  if (length < 0 || size_t(length) >= capacity) return 0;
  for (char *c = name; *c != '\0'; ++c)
    if (*c == ' ' || *c == ':') *c = '_';
  return size_t(length);
}

int32_t OpenYuvDumpFile(FILE **fileSlot, const char *folder) {
  if (fileSlot == nullptr) return kComponentParamErr;
  if (*fileSlot != nullptr) return 0;
  if (folder == nullptr || folder[0] == '\0') return kComponentParamErr;
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  localtime_r(&now, &when);
  char name[96];
  char path[4096];
  if (YuvDumpFileName(when, name, sizeof name) == 0) return -1;
  const int length = std::snprintf(path, sizeof path, "%s/%s", folder, name);
  if (length < 0 || size_t(length) >= sizeof path) return -1;
  *fileSlot = CreateNewFileForWriting(path);
  return *fileSlot != nullptr ? 0 : -1;
}

void DumpFrameToYuvFile(const uint8_t *source, int32_t sourceRowBytes, int32_t width, int32_t height, FILE *file) {
  // '2vuy' takes two bytes a pixel. The side limit is tested first, which keeps 2 * width from
  // overflowing.
  if (file == nullptr || source == nullptr || width <= 0 || height <= 0 || width > kMaxDumpSide ||
      height > kMaxDumpSide || sourceRowBytes < 2 * width)
    return;
  // Luma, then the two chroma planes of (width / 2) x (height / 2) samples.
  const size_t bytes = size_t(width) * height + 2 * size_t(width / 2) * (height / 2);
  // A 6 x 4 frame needs 24 + 2 * 3 * 2 = 36 bytes.
  auto *planar = static_cast<uint8_t *>(AlignedAlloc16(bytes));
  if (planar == nullptr) return;
  Convert2vuyToPlanar(source, sourceRowBytes, width, height, planar, 0);
  std::fwrite(planar, 1, bytes, file);
  AlignedFree16(planar);
}
