/*
 * Runs SIMD detection before loading the shared level, because the printed text depends on it; any
 * level other than 1 is reported as the portable forms.
 */
#include "tools/common/version.h"

#include "codec/core/os_services.h"

void PrintToolVersion(FILE *out, const char *program) {
  DetectSimdLevel();
  const int level = SimdLevel.load(std::memory_order_relaxed);
  std::fprintf(out, "%s %s\nSIMD level %d: %s\n", program, JVT_PROJECT_VERSION, level,
               level == 1 ? "the SSE2 forms of the kernels are in use"
                          : "the portable forms of the kernels are in use (no SSE2 on this processor)");
}
